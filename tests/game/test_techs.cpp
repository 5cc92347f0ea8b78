// Techs on the recording engine stand-in: one at a time with its message
// throttle, the damage halving and doubling, regeneration steps and their
// sound, the placer at map start, drops and the minute a loose tech waits.

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/game/ctf_fixture.h"

namespace {

// Exercises the life of a tech: picked up by touch, counted in the player's inventory, applied to
// damage or health, then dropped and moved on by its think function. Tech puts one on the floor
// without the map placer, TechCount reads or grants a carried one, and LooseTechs lists those
// lying in the world. A carried tech is just an inventory count and a loose one is an entity, so a
// test checks both sides of a pickup or drop. The clock is set by hand, and think functions are
// mostly called directly instead of waiting for their time.
class Techs : public Ctf {
protected:
    static Edict *Tech(int n, float x, float y) {
        // The entity keeps the classname pointer, which stays valid because it points at a string
        // literal. n runs from 1 to 4.
        static const char *names[] = {"item_tech1", "item_tech2", "item_tech3", "item_tech4"};
        Edict *ent = ED_Alloc();
        ent->classname = names[n - 1];
        ent->item = G_FindItemByClassname(ent->classname);
        ent->spawnflags = CTF_FLAG_DROPPED;
        ent->touch = G_TouchItem;
        ent->shared.solid = SOLID_TRIGGER;
        VectorSet(ent->shared.s.origin, x, y, 16.0f);
        // Linking comes last because the engine files the entity by the origin and solidity it has
        // at that moment.
        GI_LinkEntity(ent);
        return ent;
    }

    // Returns a reference into the inventory, so a test can grant a tech by assigning 1 as well as
    // read the count.
    static std::int32_t &TechCount(const Edict *ent, int n) {
        return Cl(ent)->lasting.inventory[G_ItemIndex(G_FindItemByClassname(("item_tech" + std::to_string(n)).c_str()))];
    }

    static std::vector<Edict *> LooseTechs() {
        std::vector<Edict *> out;
        // Starts at 1 to pass over the world. Freed entities keep their slot in the array, hence
        // the inuse check.
        for (int i = 1; i < game.num_edicts; i++) {
            Edict *e = Ent(i);
            if (e->shared.inuse && e->item && (e->item->flags & ITEM_TECH))
                out.push_back(e);
        }
        return out;
    }
};

TEST_F(Techs, ASecondTechIsRefusedWithAMessageAtMostEveryTwoSeconds) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    AtTime(10.0f);
    Edict *shield = Tech(1, 100, 0);
    Touch(shield, red);
    EXPECT_EQ(TechCount(red, 1), 1);
    EXPECT_FALSE(shield->shared.inuse) << "a taken tech goes";
    // Picking up a tech sets the regeneration clock to the present time, here 10.
    EXPECT_FLOAT_EQ(Cl(red)->tech_regen_time, 10.0f);

    Edict *regen = Tech(4, 200, 0);
    const std::string message = "You already have a TECH powerup.";
    // The message shows at 10.5, stays silent at 11.0 and 12.4 (0.5 and 1.9 seconds later), shows
    // again at 12.6 after 2.1 seconds, and is silent at 13.0.
    for (float t : {10.5f, 11.0f, 12.4f, 12.6f, 13.0f}) {
        AtTime(t);
        Touch(regen, red);
    }
    EXPECT_EQ(TechCount(red, 4), 0);
    EXPECT_TRUE(regen->shared.inuse) << "the touched tech stays on the floor";
    const std::vector<std::string> shown = CenterPrints(1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), message), 2) << "at 10.5 and 12.6";
}

TEST_F(Techs, TheShieldHalvesDamageAndTheAmplifierDoublesIt) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 100, 0);
    struct Case {
        int damage, resisted;
    };
    EXPECT_EQ(CTFResistDamage(red, 25), 25) << "no tech";
    TechCount(red, 1) = 1;
    // The halving is in whole numbers and rounds down: 25 gives 12, and a single point of damage
    // disappears.
    for (const Case c : {Case{25, 12}, Case{1, 0}, Case{0, 0}, Case{100, 50}})
        EXPECT_EQ(CTFResistDamage(red, c.damage), c.resisted) << c.damage;
    EXPECT_GE(SoundsOn(1, "sound/ctf/tech1.wav"), 1);
    EXPECT_EQ(CTFStrengthenDamage(blue, 30), 30);
    TechCount(blue, 2) = 1;
    EXPECT_EQ(CTFStrengthenDamage(blue, 30), 60);
    EXPECT_EQ(CTFStrengthenDamage(blue, 0), 0);
    EXPECT_EQ(CTFStrengthenDamage(Ent(0), 30), 30) << "the world has no techs";
}

TEST_F(Techs, RegenerationStepsEveryHalfSecondForOneAndEverySecondForBoth) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    TechCount(red, 4) = 1;
    // A step adds 5, so 148 would reach 153; the cap holds it at 150.
    red->health = 148;
    AtTime(20.0f);
    // A step is due once this time has passed. The next one is counted from the present, 20.0 +
    // 0.5, not from 19.9.
    Cl(red)->tech_regen_time = 19.9f;
    const int before = SoundsOn(1, "sound/ctf/tech4.wav");
    CTFTechRegenerate(red);
    EXPECT_EQ(red->health, 150);
    EXPECT_FLOAT_EQ(Cl(red)->tech_regen_time, 20.5f);
    EXPECT_EQ(SoundsOn(1, "sound/ctf/tech4.wav"), before + 1);
    // At the cap nothing more happens, and no sound plays.
    AtTime(20.6f);
    CTFTechRegenerate(red);
    EXPECT_EQ(red->health, 150);
    // With nothing to regain the clock is only brought up to the present, without the half second,
    // so a later wound can heal at once.
    EXPECT_FLOAT_EQ(Cl(red)->tech_regen_time, 20.6f);
    EXPECT_EQ(SoundsOn(1, "sound/ctf/tech4.wav"), before + 1);

    // Health and armour both regain: a step a second.
    red->health = 100;
    Inv(red, "Green Armor") = 50;
    AtTime(20.7f);
    CTFTechRegenerate(red);
    EXPECT_EQ(red->health, 105);
    EXPECT_EQ(Inv(red, "Green Armor"), 55);
    // Each of the two gains adds half a second: 20.7 + 0.5 + 0.5.
    EXPECT_FLOAT_EQ(Cl(red)->tech_regen_time, 21.7f);
    AtTime(21.6f);
    CTFTechRegenerate(red);
    EXPECT_EQ(red->health, 105) << "not due yet";
    // Asks only whether the tech is carried, so it holds even between steps.
    EXPECT_EQ(CTFHasRegenTech(red), 1);
}

TEST_F(Techs, TheMapStartPlacerIsFreedAndPlacesTechsOnlyInCaptureTheFlag) {
    for (const char *mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        // Restarts the fixture by hand so nothing of one mode is left for the next. The pairs stay
        // balanced, since the framework sets up before the test body and tears down after it.
        TearDown();
        SetUp();
        Arena({{"deathmatch", "1"}, {"ctf", mode}, {"dmflags", "0"}});
        Edict *placer = nullptr;
        for (int i = 1; i < game.num_edicts; i++)
            if (Ent(i)->shared.inuse && Ent(i)->think == CTFPlaceAllTechs)
                placer = Ent(i);
        // The placer exists in both modes; whether techs are placed is decided only when it
        // thinks.
        ASSERT_NE(placer, nullptr);
        EXPECT_FLOAT_EQ(placer->next_think, level.time + 2.0f);
        // 21 frames of a tenth of a second pass the two second delay.
        Frames(21);
        // The freed slot may be taken by another entity, so being in use alone would not show that
        // the placer is still there.
        EXPECT_FALSE(placer->shared.inuse && placer->think == CTFPlaceAllTechs);
        EXPECT_EQ(LooseTechs().size(), mode[0] == '1' ? 4u : 0u);
    }
    // With dmflags 0x80000 no placer at all.
    TearDown();
    SetUp();
    Arena({{"deathmatch", "1"}, {"ctf", "1"}, {"dmflags", std::to_string(DF_CTF_NO_TECH)}});
    for (int i = 1; i < game.num_edicts; i++)
        EXPECT_FALSE(Ent(i)->shared.inuse && Ent(i)->think == CTFPlaceAllTechs);
}

TEST_F(Techs, AThrownTechWaitsAMinuteThenAppearsAtADeathmatchStart) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    TechCount(red, 3) = 1;
    ASSERT_EQ(CTFCarriedTech(red), G_FindItemByClassname("item_tech3"));
    AtTime(5.0f);
    CTFDropTech(red, CTFCarriedTech(red));
    EXPECT_EQ(TechCount(red, 3), 0);
    EXPECT_EQ(CTFCarriedTech(red), nullptr);
    std::vector<Edict *> loose = LooseTechs();
    ASSERT_EQ(loose.size(), 1u);
    Edict *thrown = loose[0];
    EXPECT_EQ(thrown->think, CTFTechWander);
    // Thrown at 5, plus 60 seconds.
    EXPECT_FLOAT_EQ(thrown->next_think, 65.0f);
    CTFTechWander(thrown);
    EXPECT_FALSE(thrown->shared.inuse);
    // The list has to be read again, because the wander replaces the entity instead of moving it
    // and the old pointer is to a freed one.
    loose = LooseTechs();
    ASSERT_EQ(loose.size(), 1u);
    EXPECT_STREQ(loose[0]->classname, "item_tech3");
    EXPECT_EQ(loose[0]->shared.owner, &loose[0]->shared);
    EXPECT_FLOAT_EQ(loose[0]->velocity[2], 300.0f);
    // Whichever start was chosen is accepted. The tech must sit exactly above it, 16 units higher.
    bool at_start = false;
    for (Edict *s = nullptr; (s = OfClass("info_player_deathmatch", s));)
        if (std::fabs(s->shared.s.origin[0] - loose[0]->shared.s.origin[0]) < 0.01f &&
            std::fabs(s->shared.s.origin[1] - loose[0]->shared.s.origin[1]) < 0.01f &&
            std::fabs(s->shared.s.origin[2] + 16.0f - loose[0]->shared.s.origin[2]) < 0.01f)
            at_start = true;
    EXPECT_TRUE(at_start);
}

TEST_F(Techs, ADeathDropsTheTechOwnerlessAndWithoutStartsItStaysAway) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    TechCount(red, 2) = 1;
    Edict *dropped = CTFDropCarriedTech(red);
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->shared.owner, nullptr);
    EXPECT_EQ(dropped->think, CTFTechWander);
    // The sideways push is only bounded here, not tied to one value.
    EXPECT_LE(std::fabs(dropped->velocity[0]), 300.0f);
    EXPECT_EQ(CTFDropCarriedTech(red), nullptr) << "nothing more to drop";

    // Without deathmatch starts a wandering tech tries again in a minute and
    // a re-created one just goes.
    for (Edict *s = nullptr; (s = OfClass("info_player_deathmatch", s));)
        G_FreeEntity(s);
    AtTime(30.0f);
    CTFTechWander(dropped);
    EXPECT_TRUE(dropped->shared.inuse);
    // With no start to go to, the same entity is kept and waits again, 30 + 60.
    EXPECT_FLOAT_EQ(dropped->next_think, 90.0f);
    // Unlike the wander, this frees the old entity even when no new one can be placed, so the tech
    // is gone from the level.
    CTFRespawnTech(dropped);
    EXPECT_FALSE(dropped->shared.inuse);
    EXPECT_TRUE(LooseTechs().empty());
}

}  // namespace
