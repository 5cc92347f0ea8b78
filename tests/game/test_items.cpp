// Items on the recording engine stand-in: the pickup rules (ammunition and
// weak-ammunition caps, armor salvage, health and its 250 rule, the mega
// health's drain), powerups by skill, the quad that a death drops, respawn
// delays and teams, the precache lists, the dmflags that keep items out,
// and the uses and drops that spend what they should.

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

namespace {

// Runs item code the way the game does, through the function pointers on each entity and item row:
// a test places an item with SpawnItem, calls its touch, think, use or drop by hand, then compares
// inventory slots, visibility and timers. SetUp builds an arena and joins one player, whose
// inventory carries over from row to row of a table, so the loops put back whatever the next row
// depends on. Cvars are set before the spawn or touch that obeys them. Many checks compare
// next_think with level.time and hold only while no frame passes between the call and the check.
class Items : public Combat {
protected:
    void SetUp() override {
        Combat::SetUp();
        Arena();
        // Client slot 0 is entity 1, which is why later checks ask ToldTo and SoundsOn about 1.
        player = Join(0, 0, 0);
    }

    // The item entity's touch as a player's move would run it.
    static void Touch(Edict *item, Edict *toucher) { item->touch(item, toucher, nullptr, 0); }

    // A print the player was sent.
    static bool ToldTo(int n, const char *text) {
        // The recipient must match exactly, but the text may stand anywhere in the recorded
        // command, so callers need not spell out how a print is wrapped.
        for (const auto &c : Engine().server_cmds)
            if (c.ent == n && c.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Set by SetUp and not owned here. The team test rebuilds the level without joining anyone, so
    // this pointer must not be used there.
    Edict *player = nullptr;
};

// ---------------------------------------------------------------------------
// Pickups

TEST_F(Items, AmmunitionStopsAtTheCapOfItsTag) {
    // The name is the inventory key of the ammunition and the cap is the most that slot may hold;
    // the classname is what the map would spawn.
    struct Case {
        const char *classname;
        const char *name;
        int cap;
    };
    const Case cases[] = {
        {"ammo_gunblade", "Bullets", 25}, {"ammo_shockwave", "Waves", 5},  {"ammo_riotgun", "Shells", 5},
        {"ammo_grenadelauncher", "Grenades", 5}, {"ammo_rocketlauncher", "Rockets", 5},
        {"ammo_plasmagun", "Plasma", 25}, {"ammo_electrobolt", "Bolts", 5}, {"ammo_lasergun", "Lasers", 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classname);
        // One below the cap leaves room for a single round, so the box has to be clipped: Bullets
        // go from 24 to 25 however many it holds.
        Inv(player, c.name) = c.cap - 1;
        Edict *box = SpawnItem(c.classname, 0, 0);
        Touch(box, player);
        EXPECT_EQ(Inv(player, c.name), c.cap);
        // An item placed by the map is hidden when taken, not freed, because the same entity comes
        // back later.
        EXPECT_TRUE(Hidden(box)) << "taken";
        // A second box at the cap is refused and stays.
        Edict *again = SpawnItem(c.classname, 0, 0);
        Touch(again, player);
        EXPECT_EQ(Inv(player, c.name), c.cap);
        EXPECT_FALSE(Hidden(again));
    }
}

TEST_F(Items, PickedUpWeaponsAreOwnedWithFullWeakRounds) {
    // A weapon's slot packs two facts into one number: WEAPON_OWNED for having it, plus the weak
    // rounds on top. A full Riotgun therefore reads WEAPON_OWNED + 10.
    struct Case {
        const char *classname;
        const char *name;
        int weak_cap;
    };
    const Case cases[] = {{"weapon_shockwave", "Shockwave", 10}, {"weapon_riotgun", "Riotgun", 10},
                          {"weapon_grenadelauncher", "Grenade Launcher", 10},
                          {"weapon_rocketlauncher", "Rocket Launcher", 10}, {"weapon_plasmagun", "Plasmagun", 50},
                          {"weapon_electrobolt", "Electrobolt", 10}, {"weapon_lasergun", "Lasergun", 80}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classname);
        // The slot must start empty, or the full count below would not prove that the pickup
        // filled it.
        EXPECT_EQ(Inv(player, c.name), 0);
        Touch(SpawnItem(c.classname, 0, 0), player);
        EXPECT_EQ(Inv(player, c.name), WEAPON_OWNED + c.weak_cap);
        // Rounds added beyond the cap stop at it; a full slot takes none.
        Inv(player, c.name) = WEAPON_OWNED + 1;
        // The return value says whether anything was added, not how much: with 1 of 10 rounds
        // held, asking for 1000 gives 1 and clips the slot, and asking again at the cap gives 0.
        EXPECT_EQ(G_AddWeaponAmmo(player, G_FindItem(c.name), 1000), 1);
        EXPECT_EQ(Inv(player, c.name), WEAPON_OWNED + c.weak_cap);
        EXPECT_EQ(G_AddWeaponAmmo(player, G_FindItem(c.name), 1), 0);
    }
    // Rounds alone never make a weapon owned.
    Inv(player, "Riotgun") = 0;
    EXPECT_EQ(G_AddWeaponAmmo(player, G_FindItem("Riotgun"), 1000), 1);
    // The bare 10 has no WEAPON_OWNED in it, so code that wants to know about ownership must
    // compare with WEAPON_OWNED and not with zero.
    EXPECT_EQ(Inv(player, "Riotgun"), 10);
    // For the Gunblade the call answers 0, the same answer a full slot gives.
    EXPECT_EQ(G_AddWeaponAmmo(player, G_FindItem("Gunblade"), 10), 0);
}

// Picking up armor either tops up the better kind already worn or replaces a weaker kind and
// salvages part of it. Green armor is worth 50 to a player with none, but adds only 25 to one
// wearing yellow: 100 becomes 125. Yellow stops at 150, so at 125 a yellow suit still gives 25 and
// at 150 it is refused. Shards add 2 to whatever is worn, or start green armor at 2.
TEST_F(Items, ArmorSalvagesWhatTheBetterArmorProtects) {
    // The held pair is the state before the touch, the after pair the kind and count expected once
    // it is done; for a refused pickup both pairs are the same.
    struct Case {
        const char *held;        // null: none
        int held_count;
        const char *picked;
        bool taken;
        const char *after;
        int after_count;
    };
    const Case cases[] = {
        {nullptr, 0, "item_armor_shard", true, "Green Armor", 2},
        {"Yellow Armor", 30, "item_armor_shard", true, "Yellow Armor", 32},
        {nullptr, 0, "item_armor_ga", true, "Green Armor", 50},
        {"Yellow Armor", 100, "item_armor_ga", true, "Yellow Armor", 125},
        {"Yellow Armor", 125, "item_armor_ya", true, "Yellow Armor", 150},
        {"Yellow Armor", 150, "item_armor_ya", false, "Yellow Armor", 150},
        {"Green Armor", 100, "item_armor_ra", true, "Red Armor", 200},
        {"Green Armor", 40, "item_armor_ya", true, "Yellow Armor", 120},
        {"Red Armor", 200, "item_armor_ga", false, "Red Armor", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.picked) + " over " + (c.held ? c.held : "none"));
        // All three kinds are cleared first, because armor left from the row before would be
        // salvaged into this row's result.
        for (const char *name : {"Green Armor", "Yellow Armor", "Red Armor"})
            Inv(player, name) = 0;
        if (c.held)
            Inv(player, c.held) = c.held_count;
        Edict *armor = SpawnItem(c.picked, 0, 0);
        Touch(armor, player);
        EXPECT_EQ(Inv(player, c.after), c.after_count);
        EXPECT_EQ(Hidden(armor), c.taken);
        // Counts the kinds with something left. It catches a switch that forgets the old kind:
        // after 40 green turns into 120 yellow, green has to read 0.
        int worn = 0;
        for (const char *name : {"Green Armor", "Yellow Armor", "Red Armor"})
            worn += Inv(player, name) > 0;
        EXPECT_EQ(worn, 1) << "one kind of armor at a time";
    }
}

// The kinds of health obey different limits. Medium stops at the player's maximum, so 90 becomes
// 100 and 100 is refused. Mega goes past the maximum but stops at 250, so 240 gains only 10. Small
// ignores both, so 250 becomes 255, which shows that 250 is no general ceiling.
TEST_F(Items, HealthRespectsTheMaximumAndThe250Rule) {
    struct Case {
        const char *classname;
        int health;
        bool taken;
        int after;
    };
    const Case cases[] = {
        {"item_health_medium", 100, false, 100}, {"item_health_medium", 90, true, 100},
        {"item_health_large", 30, true, 80},     {"item_health_small", 100, true, 105},
        {"item_health_mega", 100, true, 200},    {"item_health_mega", 240, true, 250},
        {"item_health_mega", 250, false, 250},   {"item_health_small", 250, true, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.classname) + " at " + std::to_string(c.health));
        // Health is written straight to the entity, so a row does not depend on what the rows
        // before it healed.
        player->health = c.health;
        Edict *box = SpawnItem(c.classname, 0, 0);
        Touch(box, player);
        EXPECT_EQ(player->health, c.after);
        EXPECT_EQ(Hidden(box), c.taken);
    }
}

// The whole life of one mega health: the touch hands its think to G_MegaHealthThink, which waits,
// drains the taker down to the maximum and then starts the respawn delay.
TEST_F(Items, MegaHealthDrainsItsTakerAndComesBackTwentySecondsLater) {
    Edict *mega = SpawnItem("item_health_mega", 0, 0);
    Touch(mega, player);
    ASSERT_EQ(player->health, 200);
    // The hidden item is itself the timer for the drain, so it has to stay allocated while its
    // taker is still above the maximum.
    EXPECT_EQ(mega->think, G_MegaHealthThink);
    EXPECT_TRUE(Hidden(mega));

    // Five seconds of grace, then a point a second down to the maximum.
    EXPECT_NEAR(FramesUntil(60, [&] { return player->health < 200; }), 50, 1);
    // Counting starts with the first point already gone: from 199 down to 100 are 99 points at 10
    // frames each, 990 frames. The limit of 1200 leaves room for a slow drain to fail on the range
    // check and not on the limit.
    const int drained_at = FramesUntil(1200, [&] { return player->health == 100; });
    ASSERT_GT(drained_at, 0);
    EXPECT_NEAR(drained_at, 99 * 10, 15) << "one point a second";
    // The last drain frame finds nothing above the maximum, then 20 s to go.
    const int back = FramesUntil(400, [&] { return !Hidden(mega); });
    // The 10 frames are the wait for that last think, the 200 are the twenty seconds of the
    // respawn delay.
    EXPECT_NEAR(back, 10 + 200, 2);
    EXPECT_TRUE(HasEvent(mega, 1));
    EXPECT_EQ(player->health, 100);
}

// The limit is on how many of a powerup the player holds at once. At skill 1 the first two boxes
// are taken and the third stays; skills 2 and 3 both stop at one.
TEST_F(Items, PowerupsAreRefusedByHowManyTheSkillAllows) {
    struct Case {
        const char *skill;
        int allowed;
    };
    const Case cases[] = {{"0", 3}, {"1", 2}, {"2", 1}, {"3", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("skill ") + c.skill);
        fgi::SetCvar("skill", c.skill);
        // Emptied for each skill, since what the last one left would count against this limit.
        Inv(player, "Invulnerability") = 0;
        int taken = 0;
        for (int i = 0; i < 3; i++) {
            Edict *box = SpawnItem("item_invulnerability", 0, 0);
            Touch(box, player);
            // Hidden counts as one taken box, so the sum has to agree with the inventory checked
            // afterwards.
            taken += Hidden(box);
        }
        EXPECT_EQ(taken, c.allowed);
        EXPECT_EQ(Inv(player, "Invulnerability"), c.allowed);
    }
}

TEST_F(Items, InstantItemsAreUsedAtOnceAndLengthenARunningPowerup) {
    // With dmflags 16 the pickup also uses the item, so a quad never stays in the inventory.
    fgi::SetCvar("dmflags", "16");
    fgi::SetCvar("skill", "0");
    Touch(SpawnItem("item_quad", 0, 0), player);
    EXPECT_EQ(Inv(player, "Quad Damage"), 0) << "used, and the use spends it";
    // quad_until is the number of the frame in which the quad ends, kept as a float, hence the
    // cast. A fresh quad lasts 300 frames.
    EXPECT_FLOAT_EQ(Cl(player)->quad_until, static_cast<float>(level.framenum + 300));
    Touch(SpawnItem("item_quad", 0, 0), player);
    // The second touch comes in the same frame and adds 300 to the end already set. Starting over
    // from the current frame would give 300, not 600.
    EXPECT_FLOAT_EQ(Cl(player)->quad_until, static_cast<float>(level.framenum + 600));
    EXPECT_EQ(SoundsOn(1, "sound/items/damage.wav"), 2);
}

TEST_F(Items, AQuadDroppedAtDeathKeepsTheFramesItsCarrierHadLeft) {
    // With dmflags 0x4000 a player who dies with a quad running leaves it behind as an item.
    fgi::SetCvar("dmflags", std::to_string(0x4000));
    Edict *other = Join(1, 400, 0);
    // A hundred frames are left, ten seconds.
    Cl(player)->quad_until = static_cast<float>(level.framenum + 100);

    vec3_t dir = {0, 0, 0};
    // The drop happens inside this call: no frame runs before the quads are counted.
    G_TakeDamage(player, Ent(0), Ent(0), dir, player->shared.s.origin, vec3_origin, 500, 0, DFLAG_UNSTOPPABLE, 0);
    ASSERT_LE(player->health, 0);
    const std::vector<Edict *> quads = OfClassAll("item_quad");
    ASSERT_EQ(quads.size(), 1u);
    Edict *quad = quads[0];
    EXPECT_TRUE(quad->spawnflags & 0x20000);
    EXPECT_NEAR(quad->next_think - level.time, 10.0f, 0.001f) << "it goes when the quad would have ended";

    // Thirty of the hundred frames go by on the ground, so the taker may get only the remaining
    // 70.
    Advance(30);
    Touch(quad, other);
    EXPECT_FLOAT_EQ(Cl(other)->quad_until, static_cast<float>(level.framenum + 70)) << "70 frames, not 300";
    EXPECT_FALSE(quad->shared.inuse) << "a dropped item goes once taken";
    // This global must be zero again after the take, so that the next ordinary quad gets its full
    // 300 frames.
    EXPECT_EQ(quad_drop_frames, 0);
}

// ---------------------------------------------------------------------------
// Respawns

TEST_F(Items, TakenItemsComeBackAfterTheirRowsDelay) {
    struct Case {
        const char *classname;
        float delay;
        int dmflags;
    };
    const Case cases[] = {
        {"ammo_riotgun", 15, 0},       {"item_armor_ga", 25, 0},          {"item_armor_shard", 25, 0},
        {"item_health_medium", 30, 0}, {"weapon_rocketlauncher", 5, 0},   {"item_quad", 60, 0},
        {"item_invulnerability", 300, 0}, {"item_silencer", 60, 0},       {"holdable_medkit", 60, 0},
        {"item_ancient_head", 60, 0},  {"item_power_screen", 60, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classname);
        fgi::SetCvar("skill", "0");
        // At full health the medium health would be refused and the item would never be hidden.
        player->health = 50;
        Edict *item = SpawnItem(c.classname, 0, 0);
        Touch(item, player);
        ASSERT_TRUE(Hidden(item));
        EXPECT_TRUE(item->flags & FL_RESPAWN);
        EXPECT_EQ(item->think, G_ItemRespawnThink);
        // The delay is in seconds and next_think is an absolute time, so the difference is exact
        // only because no frame has passed since the touch.
        EXPECT_FLOAT_EQ(item->next_think - level.time, c.delay);
        // Running the think by hand saves waiting out the delay, which is 3000 frames for the
        // invulnerability.
        item->think(item);
        EXPECT_FALSE(Hidden(item));
        EXPECT_TRUE(HasEvent(item, 1));
    }
    // The ammo pack stays where it is.
    Edict *pack = SpawnItem("item_pack", 0, 0);
    Touch(pack, player);
    EXPECT_FALSE(Hidden(pack));
}

TEST_F(Items, ATeamOfItemsShowsOneMemberAtATimeDrawnAtRandom) {
    // Three members of one team, spawned and linked as a map would.
    TearDown();
    // The fixture two levels down is set up again, without the arena and player of this one,
    // because teams are linked when a level loads and so have to be in its entity list.
    Rulemod::SetUp();
    Arena({{"deathmatch", "1"}, {"dmflags", "0"}}, {{{"classname", "item_armor_ra"}, {"team", "armors"}, {"origin", "0 0 16"}},
                                  {{"classname", "item_armor_ya"}, {"team", "armors"}, {"origin", "64 0 16"}},
                                  {{"classname", "item_armor_ga"}, {"team", "armors"}, {"origin", "128 0 16"}}});
    std::vector<Edict *> members;
    for (const char *c : {"item_armor_ra", "item_armor_ya", "item_armor_ga"})
        members.push_back(OfClass(c));
    Frames(5);   // they land, and the master draws the first to show
    // Collects the members now visible. They keep the order of the list, though the checks need
    // only their number and the first one.
    auto shown = [&] {
        std::vector<Edict *> out;
        for (Edict *m : members)
            if (!Hidden(m))
                out.push_back(m);
        return out;
    };
    ASSERT_EQ(shown().size(), 1u);
    std::set<Edict *> drawn;
    // Sixty draws make a miss very unlikely: if each of three members is equally likely, the
    // chance that a given one never comes up is (2/3)^60, about 3 in 100 billion.
    for (int i = 0; i < 60; i++) {
        // Puts the whole team into the state of taken items. Without this the member shown last
        // time would still be visible and the count would be two.
        for (Edict *m : members) {
            m->shared.svflags |= SVF_NOCLIENT;
            m->shared.solid = SOLID_NOT;
        }
        // The member passed in is only the way into the team; the one that appears may be another.
        G_ItemRespawnThink(members[0]);
        const std::vector<Edict *> now = shown();
        ASSERT_EQ(now.size(), 1u);
        drawn.insert(now[0]);
    }
    EXPECT_EQ(drawn.size(), 3u) << "every member gets its turn";
}

TEST_F(Items, WithWeaponsStayAWeaponStaysAndIsNotTakenTwice) {
    // With dmflags 4 a taken weapon stays in view for the next player.
    fgi::SetCvar("dmflags", "4");
    Edict *gun = SpawnItem("weapon_riotgun", 0, 0);
    Touch(gun, player);
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 10);
    EXPECT_FALSE(Hidden(gun)) << "never hidden";
    EXPECT_TRUE(gun->flags & FL_RESPAWN);
    // Three rounds differ from both an empty and a full slot, so a second pickup would show as a
    // jump to 10.
    Inv(player, "Riotgun") = WEAPON_OWNED + 3;
    Touch(gun, player);
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 3) << "owned: nothing happens";
}

// ---------------------------------------------------------------------------
// Touch, uses and drops

// A pickup that frees its own item, as a flag's may.
int G_PickupThatFreesTheItem(Edict *item_ent, Edict *toucher) {
    G_FreeEntity(item_ent);
    return 1;
}

TEST_F(Items, ATouchWritesNothingToAnItemItsPickupFreed) {
    // A copy of the row, so that the shared item table keeps its own pickup function. It must
    // outlive the touch, because the entity points at it.
    Item freeing = *G_FindItem("Ammo Pack");
    freeing.pickup = G_PickupThatFreesTheItem;
    // The target gives the touch something to fire; without one the empty list of uses would prove
    // nothing.
    Edict *item = SpawnItem("item_pack", 0, 0, {{"target", "nowhere"}});
    item->item = &freeing;
    Edict *listener = Listener("nowhere");
    G_TouchItem(item, player, nullptr, 0);
    EXPECT_FALSE(item->shared.inuse);
    // A freed slot may be handed out again, and whatever was written to it late could pass to its
    // next owner.
    EXPECT_EQ(item->spawnflags, 0) << "no mark written to the freed slot";
    EXPECT_TRUE(Uses().times.empty()) << "a freed item fires no targets";
    // The pickup flash is kept on the client and not on the item, so it does not depend on the
    // entity still being there.
    EXPECT_FLOAT_EQ(Cl(player)->pickup_alpha, 0.25f) << "the taker still sees it";
    (void)listener;
}

TEST_F(Items, APickupShowsItsIconAndFiresTheTargetsOnce) {
    Edict *item = SpawnItem("ammo_riotgun", 0, 0, {{"target", "door"}});
    Listener("door");
    Touch(item, player);
    EXPECT_EQ(Uses().times.size(), 1u);
    EXPECT_EQ(Cl(player)->shared.ps.stats[6], GI_ImageIndex("gfx/hud/icons/weapon/riot"));
    // This stat carries a config string number, CS_ITEMS plus the item's row, from which the
    // client finds the name.
    EXPECT_EQ(Cl(player)->shared.ps.stats[7], CS_ITEMS + G_ItemIndex(G_FindItem("Shells")));
    EXPECT_FLOAT_EQ(Cl(player)->pickup_alpha, 0.25f);
    EXPECT_EQ(SoundsOn(1, "sounds/items/ammo_pickup.ogg"), 1);
    item->think(item);   // back again
    Touch(item, player);
    EXPECT_EQ(Uses().times.size(), 1u) << "targets fire once";
}

TEST_F(Items, OnlyPowerupUsesAndDropsSpendTheInventory) {
    Item *quad = G_FindItem("Quad Damage");
    Item *riotgun = G_FindItem("Riotgun");
    Item *screen = G_FindItem("Power Screen");
    // Two quads, so that one use and one drop each show as a step: 2, then 1, then 0.
    Inv(player, "Quad Damage") = 2;
    Inv(player, "Riotgun") = WEAPON_OWNED + 5;
    Inv(player, "Power Screen") = 1;

    riotgun->use(player, riotgun);
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 5);
    // A weapon's use only asks for the change of weapon and leaves its slot as it was.
    EXPECT_EQ(Cl(player)->pending_weapon, riotgun);
    // Without cells the screen cannot start; the player is told so and keeps it.
    screen->use(player, screen);
    EXPECT_EQ(Inv(player, "Power Screen"), 1);
    EXPECT_TRUE(ToldTo(1, "No cells for power armor."));

    quad->use(player, quad);
    EXPECT_EQ(Inv(player, "Quad Damage"), 1);
    EXPECT_FLOAT_EQ(Cl(player)->quad_until, static_cast<float>(level.framenum + 300));
    quad->drop(player, quad);
    EXPECT_EQ(Inv(player, "Quad Damage"), 0);
    EXPECT_EQ(OfClassAll("item_quad").size(), 1u);
}

// The touch also tries to switch the power armor on. The taker has no cells, so the flag stays
// clear, but the screen itself is kept.
TEST_F(Items, PickingUpAPowerScreenInDeathmatchFindsNoCells) {
    Touch(SpawnItem("item_power_screen", 0, 0), player);
    EXPECT_EQ(Inv(player, "Power Screen"), 1);
    EXPECT_FALSE(player->flags & FL_POWER_ARMOR);
    EXPECT_TRUE(ToldTo(1, "No cells for power armor."));
}

TEST_F(Items, DroppedAmmoGivesWhatWasHeldAndNeverLessThanNothing) {
    Item *shells = G_FindItem("Shells");
    Inv(player, "Shells") = 4;
    shells->drop(player, shells);
    std::vector<Edict *> boxes = OfClassAll("ammo_riotgun");
    ASSERT_EQ(boxes.size(), 1u);
    // The box carries the number dropped in its own count, so whoever takes it gets 4 and not the
    // usual load.
    EXPECT_EQ(boxes[0]->count, 4);
    EXPECT_EQ(Inv(player, "Shells"), 0);

    // The Gunblade may leave Bullets below zero: no box takes rounds away.
    Item *bullets = G_FindItem("Bullets");
    Inv(player, "Bullets") = -3;
    bullets->drop(player, bullets);
    EXPECT_TRUE(OfClassAll("ammo_gunblade").empty());
    // The debt has to stay as well: resetting it to zero would give the player three rounds.
    EXPECT_EQ(Inv(player, "Bullets"), -3);
}

TEST_F(Items, ADroppedItemIsNotTheDroppersForASecondAndGoesAfterThirty) {
    Inv(player, "Shells") = 5;
    Item *shells = G_FindItem("Shells");
    shells->drop(player, shells);
    Edict *box = OfClassAll("ammo_riotgun").at(0);
    // Called through the entity's pointer because that pointer is what changes: for the first
    // second it is not yet G_TouchItem.
    box->touch(box, player, nullptr, 0);
    EXPECT_TRUE(box->shared.inuse) << "the dropper cannot take it back at once";
    EXPECT_EQ(Inv(player, "Shells"), 0);
    // Runs the think that is due after one second. The clock has not moved, so the 29 seconds set
    // here plus that first one make the thirty.
    box->think(box);
    EXPECT_EQ(box->touch, G_TouchItem);
    EXPECT_FLOAT_EQ(box->next_think - level.time, 29.0f);
    EXPECT_EQ(box->think, G_FreeEntity);
}

// A kill rate that drops faster than drops go cannot end the level: once
// only the rules' reserve of the array is left, each new drop makes the
// oldest one give way. What the map placed, projectiles, a dropped flag and
// a loose tech stay whatever their age.
TEST_F(Items, OnceOnlyTheReserveIsLeftTheOldestDropGivesWayToTheNew) {
    Item *shells = G_FindItem("Shells");
    // The flag and the tech come from the same G_DropItem as the shells and are older than any of
    // them, so only their kind can spare them.
    Edict *flag = G_DropItem(player, G_FindItemByClassname("team_CTF_redflag"));
    Edict *tech = G_DropItem(player, G_FindItemByClassname("item_tech2"));
    // Same item as the drops but placed like a map's: it shows that giving way depends on having
    // been dropped, not on the item.
    Edict *placed = SpawnItem("ammo_riotgun", 100, 0);
    Edict *rocket = ED_Alloc();
    rocket->classname = "rocket";
    std::vector<Edict *> map_entities;
    // Filler entities use up the array until just five slots remain above the reserve.
    while (game.maxentities - game.num_edicts > G_RulesReserve() + 5) {
        map_entities.push_back(ED_Alloc());
        map_entities.back()->classname = "func_wall";
    }

    // Five drops still fit above the reserve; then every drop takes the
    // place of the oldest, for as long as the fight goes on.
    std::vector<Edict *> drops;
    std::string error;
    // One drop a frame for 3000 frames. With a life of thirty seconds about 300 drops would be
    // lying about at once, far more than the five slots left.
    for (int n = 0; n < 3000 && error.empty(); n++) {
        Advance(1);
        error = ErrorOf([&] { drops.push_back(G_DropItem(player, shells)); });
        ASSERT_LE(game.num_edicts, game.maxentities);
    }
    EXPECT_EQ(error, "");
    for (Edict *kept : {flag, tech, placed, rocket}) {
        EXPECT_TRUE(kept->shared.inuse);
        // Being in use is not enough: a slot that was freed and handed out again would be in use
        // too, but under another classname.
        EXPECT_EQ(kept->classname, kept == rocket ? std::string("rocket") : std::string(kept->item->classname));
    }
    for (Edict *e : map_entities)
        ASSERT_TRUE(e->shared.inuse && !std::strcmp(e->classname, "func_wall"));

    // The drops left are the newest ones, each made at its own frame.
    std::set<float> ages;
    int in_use = 0;
    for (int i = 1; i < game.num_edicts; i++) {
        const Edict *e = Ent(i);
        if (e->shared.inuse && e->item == shells && e != placed) {
            in_use++;
            ages.insert(e->timestamp);
        }
    }
    EXPECT_EQ(static_cast<int>(ages.size()), in_use);
    EXPECT_GE(in_use, 5);
    EXPECT_LE(in_use, 5 + 10) << "slots freed within half a second wait before they are handed out again";
    // At most 15 drops remain and one is made each frame, so the oldest of them can be no more
    // than 1.5 seconds old.
    EXPECT_GE(*ages.begin(), level.time - 1.5f);
    EXPECT_EQ(*ages.rbegin(), level.time);
}

// ---------------------------------------------------------------------------
// Precache and the dmflags filter

TEST_F(Items, EveryRowPrecachesAndBadNamesEndTheLevel) {
    // Row 0 is left out, since the items start at row 1 with the Green Armor.
    for (int row = 1; row <= 40; row++) {
        SCOPED_TRACE(item_table[row].classname);
        EXPECT_EQ(ErrorOf([&] { PrecacheItem(&item_table[row]); }), "");
    }
    // Row 18's list ends in a blank: all five sounds are there.
    for (const char *s : {"sound/weapons/hgrent1a.wav", "sound/weapons/hgrena1b.wav", "sound/weapons/hgrenc1b.wav",
                          "sound/weapons/hgrenb1a.wav", "sound/weapons/hgrenb2a.wav"})
        EXPECT_GT(SoundIndexOf(s), 0) << s;

    struct Case {
        std::string list;
        bool fails;
    };
    // The shortest name that passes has 5 characters and the longest 63: 59 letters and .wav pass,
    // 60 and .wav make 64 and fail. Two blanks in a row are allowed, and a name without an
    // extension raises no error.
    const Case cases[] = {
        {"a.wav", false},                          {"abcd", true},
        {std::string(59, 'x') + ".wav", false},    {std::string(60, 'x') + ".wav", true},
        {"one.wav  two.ogg", false},               {"pics/thing.pcx models/x.md3 noext", false},
    };
    // A copy of the row, so the table keeps its own list. Its classname is the one the error text
    // names.
    Item row = item_table[25];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        row.precaches = c.list.c_str();
        const std::string err = ErrorOf([&] { PrecacheItem(&row); });
        EXPECT_EQ(err, c.fails ? "PrecacheItem: item_silencer has bad precache string" : "");
    }
    // Found behind a double blank, which shows that the list is read to its end.
    EXPECT_GT(SoundIndexOf("two.ogg"), 0);
    EXPECT_FALSE(Engine().images.empty());
}

// Each bit covers more than the obvious kind: 0x800 takes the power shield along with armor, and
// 0x1 takes the medkit and the ancient head along with health. The flag stays out even with no bit
// set.
TEST_F(Items, DmflagsKeepTheirKindsOfItemOutOfTheLevel) {
    struct Case {
        int dmflags;
        const char *classname;
        bool kept;
    };
    const Case cases[] = {
        {0x800, "item_armor_ga", false},    {0x800, "item_power_shield", false}, {0x800, "item_quad", true},
        {0x2, "item_quad", false},          {0x2, "item_breather", false},       {0x2, "item_armor_ra", true},
        {0x1, "item_health_small", false},  {0x1, "holdable_medkit", false},     {0x1, "item_ancient_head", false},
        {0x1, "item_health_mega", false},   {0x1, "ammo_riotgun", true},         {0x2000, "ammo_riotgun", false},
        {0x2000, "weapon_riotgun", true},   {0, "item_health_mega", true},       {0, "team_CTF_redflag", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.classname) + " with " + std::to_string(c.dmflags));
        fgi::SetCvar("dmflags", std::to_string(c.dmflags));
        Edict *ent = ED_Alloc();
        ent->classname = c.classname;
        G_SpawnItem(ent, G_FindItemByClassname(c.classname));
        // A refused item is freed during the spawn call, so inuse alone tells the two outcomes
        // apart.
        EXPECT_EQ(ent->shared.inuse != 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(ent->think, droptofloor);
        }
    }
}

TEST_F(Items, AnItemLandsOnTheFloorOrGoesWhenItStartsInSolid) {
    Edict *armor = SpawnItem("item_armor_ya", 300, 0);
    // The floor is at 0, the item's box reaches 15 units below its origin, and a trace stops 1/32
    // of a unit short of the surface.
    EXPECT_FLOAT_EQ(armor->shared.s.origin[2], 15.0f + 0.03125f) << "its box rests on the floor";
    EXPECT_EQ(armor->shared.solid, SOLID_TRIGGER);
    EXPECT_EQ(armor->shared.s.model_index, GI_ModelIndex("models/items/armor/ya/ya.md3"));
    EXPECT_EQ(armor->shared.s.effects, 3);
    Edict *gun = SpawnItem("weapon_plasmagun", 300, 300);
    EXPECT_EQ(gun->shared.s.render_flags, 1024);
    Edict *floating = SpawnItem("item_armor_ya", 300, 300, {{"spawnflags", "1"}});
    // Spawnflag 1 leaves the item hanging at the height where it was placed, with no gravity to
    // pull it down later.
    EXPECT_FLOAT_EQ(floating->shared.s.origin[2], 16.0f);
    EXPECT_EQ(floating->gravity_scale, 0.0f);

    Edict *buried = ED_Alloc();
    buried->classname = "item_armor_ga";
    VectorSet(buried->shared.s.origin, 0, 0, -40);
    G_SpawnItem(buried, G_FindItemByClassname("item_armor_ga"));
    // The spawn only schedules the landing; this think is where the start in solid is noticed and
    // the item removed.
    buried->think(buried);
    EXPECT_FALSE(buried->shared.inuse);
}

TEST_F(Items, ItemNamesArePublishedAsConfigStrings) {
    // A name sits at CS_ITEMS plus the row of its item, so the order of the table is part of what
    // clients rely on. The armor and shield indices below are rows of the same table.
    EXPECT_EQ(Engine().configstrings[CS_ITEMS + 1], "Green Armor");
    EXPECT_EQ(Engine().configstrings[CS_ITEMS + 40], "AutoDoc");
    EXPECT_EQ(green_armor_index, 1);
    EXPECT_EQ(red_armor_index, 3);
    EXPECT_EQ(power_shield_index, 6);
}

}  // namespace
