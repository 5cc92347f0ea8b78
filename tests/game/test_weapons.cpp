// Weapons on the recording engine stand-in: the cadence of every weapon by
// button and ammunition, the mode change and the Gunblade's free strong
// attack, the stun that stops fire, picking up, selecting and dropping, and
// each fire routine: its traces, events in order, projectiles, splash and
// the numbers of its hits.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

namespace {

// The values are separate bits, so one frame can hold several buttons at once: the Lasergun row
// below ORs all three into 7.
constexpr int kFire = 1;
constexpr int kWeak = 2;
constexpr int kStrong = 4;

// SetUp gives each test an arena and one player at the origin. The tests arm that player with Hold
// and drive the weapon one frame at a time through WeaponFrame, so a cadence can be checked to the
// exact frame.
class Weapons : public Combat {
protected:
    void SetUp() override {
        Combat::SetUp();
        Arena();
        player = Join(0, 0, 0);
    }

    // The frames (1-based) of n in which the held weapon shot.
    std::vector<int> FiringFrames(int frames, int buttons) {
        // The events are cleared before each frame, so 47 (weak shot) or 48 (strong shot) found
        // afterwards was raised by that very frame. Weapon state carries over between calls: a
        // second call goes on with the refire delay left by the first.
        std::vector<int> shots;
        for (int f = 1; f <= frames; f++) {
            ClearEvents(player);
            WeaponFrame(player, buttons);
            if (HasEvent(player, 47) || HasEvent(player, 48))
                shots.push_back(f);
        }
        return shots;
    }

    // The last frame is included when a step lands on it: Every(1, 8, 40) gives 1, 9, 17, 25, 33.
    // The step must be positive or the loop would not end.
    static std::vector<int> Every(int first, int step, int last) {
        std::vector<int> out;
        for (int f = first; f <= last; f += step)
            out.push_back(f);
        return out;
    }

    // Set by SetUp and null before it; the class keeps only the pointer and does not free the
    // entity.
    Edict *player = nullptr;
};

std::string Listed(const std::vector<int> &v) {
    // The space after every number keeps different lists apart: {1, 9} becomes "1 9 " and {19}
    // becomes "19 ". An empty list gives an empty string.
    std::string s;
    for (const int f : v)
        s += std::to_string(f) + " ";
    return s;
}

// ---------------------------------------------------------------------------
// The state machine

TEST_F(Weapons, CadenceByWeaponButtonAndAmmunition) {
    // Here weak and strong are the rounds at the start, and the two _after fields the rounds left
    // once 40 frames have run. weak_after is counted on top of WEAPON_OWNED.
    struct Case {
        const char *weapon;
        int buttons;
        int weak, strong;
        std::vector<int> frames;
        int weak_after, strong_after;
    };
    // The list holds 3 frames of spinning up and the 31 frames from 10 to 40, 34 shots in all, so
    // 50 strong rounds end at 16.
    std::vector<int> plasma_strong = {1, 5, 8};
    for (int f = 10; f <= 40; f++)
        plasma_strong.push_back(f);
    // The wait after a shot belongs to the mode just fired, not to the next one. With 2 weak and 3
    // strong Riotgun rounds, frame 17 fires strong 8 frames after the last weak shot, and the next
    // comes 15 later at 32.
    const Case cases[] = {
        {"Riotgun", kFire, 10, 0, Every(1, 8, 40), 5, 0},
        // Weak rounds run out: the same button fires strong, every 15 frames.
        {"Riotgun", kFire, 2, 3, {1, 9, 17, 32}, 0, 1},
        // Strong rounds run out: back to weak.
        {"Riotgun", kStrong, 10, 1, {1, 16, 24, 32, 40}, 6, 0},
        {"Riotgun", kFire, 0, 0, {}, 0, 0},
        // The Gunblade's strong attack needs no Bullets and spends them anyway.
        {"Gunblade", kStrong, 25, 0, {1, 16, 31}, 25, -3},
        {"Gunblade", kWeak, 25, 0, Every(1, 8, 40), 20, 0},
        {"Shockwave", kWeak, 10, 0, Every(1, 10, 40), 6, 0},
        {"Shockwave", kStrong, 0, 10, Every(1, 5, 40), 0, 2},
        {"Grenade Launcher", kFire, 10, 0, Every(1, 6, 40), 3, 0},
        {"Rocket Launcher", kStrong, 0, 5, Every(1, 8, 40), 0, 0},
        {"Plasmagun", kWeak, 50, 0, Every(1, 1, 40), 10, 0},
        // A held strong trigger fires at +0, +4, +7, +9 and every frame after.
        {"Plasmagun", kStrong, 0, 50, plasma_strong, 0, 50 - static_cast<int>(plasma_strong.size())},
        {"Electrobolt", kStrong, 0, 10, Every(1, 12, 40), 0, 6},
        {"Lasergun", kFire | kWeak | kStrong, 80, 10, {}, 80, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.weapon) + " buttons " + std::to_string(c.buttons) + " rounds " +
                     std::to_string(c.weak) + "/" + std::to_string(c.strong));
        Hold(player, c.weapon, c.weak, c.strong);
        const Item *item = G_FindItem(c.weapon);
        const std::vector<int> shots = FiringFrames(40, c.buttons);
        EXPECT_EQ(Listed(shots), Listed(c.frames));
        // A weapon's own inventory slot holds ownership and weak rounds as one sum, while strong
        // rounds lie in the slot of its ammo item.
        EXPECT_EQ(Inv(player, c.weapon), WEAPON_OWNED + c.weak_after);
        EXPECT_EQ(Inv(player, item->ammo), c.strong_after);
    }
}

TEST_F(Weapons, InfiniteAmmunitionSpendsNothingButTheGunbladesBullets) {
    fgi::SetCvar("dmflags", std::to_string(0x2000));
    Hold(player, "Riotgun", 3, 2);
    // Five shots is the normal weak cadence. Without this check, the unchanged count below would
    // also pass for a weapon that never fired.
    EXPECT_EQ(FiringFrames(40, kFire).size(), 5u);
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 3);
    Hold(player, "Plasmagun", 0, 20);
    FiringFrames(20, kStrong);
    EXPECT_EQ(Inv(player, "Plasma"), 20) << "skipped frames give back nothing that was not spent";
    Hold(player, "Gunblade", 25, 0);
    // Twenty frames hold the strong attacks of frames 1 and 16, which take the count from 0 to -2
    // even with the flag set.
    FiringFrames(20, kStrong);
    EXPECT_EQ(Inv(player, "Bullets"), -2);
}

TEST_F(Weapons, AStunnedPlayerCannotFireUntilTheTimerRunsOut) {
    Hold(player, "Riotgun", 10, 0);
    // The timer is set by hand to the value a strong Shockwave hit leaves on a player. WeaponFrame
    // alone does not bring it to zero within these five frames.
    Cl(player)->shared.ps.move.shock_timer = 750;
    EXPECT_TRUE(FiringFrames(5, kFire).empty());
    Cl(player)->shared.ps.move.shock_timer = 0;
    // A single frame is enough to shoot, so the blocked frames left no refire delay behind.
    EXPECT_EQ(FiringFrames(1, kFire).size(), 1u);
}

TEST_F(Weapons, ASwitchRaisesTheWeaponAndAPendingOneIsTakenAtTheNextRun) {
    Hold(player, "Riotgun", 10, 0);
    const Item *riotgun = G_FindItem("Riotgun");
    EXPECT_EQ(player->shared.s.weapon, 3);
    EXPECT_EQ(Cl(player)->ammo_row, G_ItemIndex(G_FindItem("Shells")));
    EXPECT_EQ(Cl(player)->shared.ps.gun_index, GI_ModelIndex(riotgun->view_model));
    EXPECT_EQ(Cl(player)->weapon_phase, WEAPON_RAISING);
    EXPECT_EQ(Cl(player)->anim[1], 12);

    Inv(player, "Electrobolt") = WEAPON_OWNED;
    Item *bolt = G_FindItem("Electrobolt");
    // Using a weapon only records it as pending; the one in hand changes when the weapon code next
    // runs.
    bolt->use(player, bolt);
    EXPECT_EQ(Cl(player)->pending_weapon, bolt);
    WeaponFrame(player, kFire);
    EXPECT_EQ(Cl(player)->lasting.weapon, bolt) << "applied instead of firing";
    EXPECT_EQ(Cl(player)->lasting.last_weapon, riotgun);
    // All ten rounds are still there, which proves that the held fire button did not get a last
    // Riotgun shot out before the switch.
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 10);

    // The raise sound only once a second.
    ClearEvents(player);
    Cl(player)->pending_weapon = G_FindItem("Riotgun");
    G_SwitchWeapon(player);
    int parm = -1;
    // The event goes out on both switches; its parameter tells them apart. It is 0 for a switch
    // right after the previous one and 1 once ten frames have passed.
    EXPECT_TRUE(HasEvent(player, 50, &parm));
    EXPECT_EQ(parm, 0);
    Advance(10);
    ClearEvents(player);
    Cl(player)->pending_weapon = bolt;
    G_SwitchWeapon(player);
    EXPECT_TRUE(HasEvent(player, 50, &parm));
    EXPECT_EQ(parm, 1);

    // A dead player puts the weapon away.
    player->health = 0;
    // The weapon code is run directly on a player whose health is 0, and it clears both the weapon
    // and the view model index.
    G_RunHeldWeapon(player);
    EXPECT_EQ(Cl(player)->lasting.weapon, nullptr);
    EXPECT_EQ(Cl(player)->shared.ps.gun_index, 0);
}

// ---------------------------------------------------------------------------
// Picking up, using and dropping

TEST_F(Weapons, APickedUpWeaponReplacesTheOneInHandOnlyByTheRules) {
    struct Case {
        const char *deathmatch;
        const char *in_hand;
        bool switches;
    };
    // In deathmatch the Gunblade stays in hand while the Shockwave gives way; outside deathmatch
    // the Gunblade gives way too.
    const Case cases[] = {{"1", "Gunblade", false}, {"1", "Shockwave", true}, {"0", "Gunblade", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("deathmatch ") + c.deathmatch + " holding " + c.in_hand);
        fgi::SetCvar("deathmatch", c.deathmatch);
        Hold(player, c.in_hand, 5, 0);
        // Earlier rows leave the launcher owned with rounds, so the slot is emptied first;
        // otherwise the exact sum of ownership and 10 rounds could not be checked.
        Inv(player, "Rocket Launcher") = 0;
        Edict *gun = SpawnItem("weapon_rocketlauncher", 0, 0);
        // The touch callback is called directly, so no movement or collision is needed. No weapon
        // frame follows, which leaves a pending switch in place to be read.
        gun->touch(gun, player, nullptr, 0);
        EXPECT_EQ(Inv(player, "Rocket Launcher"), WEAPON_OWNED + 10);
        EXPECT_EQ(Cl(player)->pending_weapon, c.switches ? G_FindItem("Rocket Launcher") : nullptr);
    }
}

TEST_F(Weapons, ADroppedWeaponIsNoLongerOwned) {
    Hold(player, "Riotgun", 4, 0);
    Inv(player, "Plasmagun") = WEAPON_OWNED + 20;
    Item *riotgun = G_FindItem("Riotgun");
    Item *plasmagun = G_FindItem("Plasmagun");
    // The Riotgun is in hand, so the drop is refused with a message and its slot keeps both
    // ownership and rounds.
    riotgun->drop(player, riotgun);
    bool told = false;
    for (const auto &c : Engine().server_cmds)
        told = told || c.text.find("Can't drop current weapon") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(Inv(player, "Riotgun"), WEAPON_OWNED + 4);

    plasmagun->drop(player, plasmagun);
    // Ownership and the 20 rounds share one slot, so a drop must bring it to zero and not just
    // take WEAPON_OWNED off.
    EXPECT_EQ(Inv(player, "Plasmagun"), 0);
    const std::vector<Edict *> dropped = OfClassAll("weapon_plasmagun");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]->shared.s.render_flags, 1024);
    EXPECT_TRUE(dropped[0]->spawnflags & 0x10000);

    // With weapons stay nothing is dropped.
    fgi::SetCvar("dmflags", "4");
    // The Electrobolt is owned but not in hand, so the rule about the current weapon cannot be
    // what stops this drop.
    Inv(player, "Electrobolt") = WEAPON_OWNED + 1;
    Item *bolt = G_FindItem("Electrobolt");
    bolt->drop(player, bolt);
    EXPECT_EQ(Inv(player, "Electrobolt"), WEAPON_OWNED + 1);
}

// ---------------------------------------------------------------------------
// Fire routines

TEST_F(Weapons, EveryRoutineSendsItsEventsInItsOrder) {
    // The fields first and second are the events expected in slots 0 and 1, and parm belongs to
    // whichever of them is the shot.
    struct Case {
        const char *weapon;
        int mode;
        int first, second;
        int parm;
    };
    const Case cases[] = {
        {"Gunblade", 1, 11, 47, 101},         {"Gunblade", 2, 11, 48, 101},   {"Shockwave", 1, 11, 47, 0},
        {"Riotgun", 2, 11, 48, 103},          {"Grenade Launcher", 1, 11, 47, 104},
        {"Rocket Launcher", 2, 48, 11, 105},  {"Plasmagun", 1, 47, 11, 106},  {"Electrobolt", 1, 11, 47, 107},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.weapon) + " mode " + std::to_string(c.mode));
        Hold(player, c.weapon, 10, 10);
        WeaponFrame(player, c.mode == 2 ? kStrong : kWeak);
        EXPECT_EQ(player->shared.s.events[0], c.first);
        EXPECT_EQ(player->shared.s.events[1], c.second);
        // Event 11 comes before the shot for some weapons and after it for others. The shot is in
        // slot 0 when the first event is not 11, as for the Rocket Launcher (48, 11), and
        // otherwise in slot 1.
        const int shot_slot = player->shared.s.events[0] == c.first && c.first != 11 ? 0 : 1;
        EXPECT_EQ(player->shared.s.event_params[shot_slot], c.parm);
        EXPECT_NE(Cl(player)->recoil_angles[PITCH], 0.0f);
        // Cleared so that the next weapon must set its own recoil and cannot pass on what this one
        // left.
        Cl(player)->recoil_angles[PITCH] = 0.0f;
    }
}

TEST_F(Weapons, TheStrongRiotgunShotIsThirtyPelletsUnderOneEvent) {
    // With 10000 health the box survives every pellet, so the loss of health is the whole damage
    // dealt.
    Edict *target = Target(64, 0, 46, 10000);
    Hold(player, "Riotgun", 0, 10);
    Cl(player)->quad_until = static_cast<float>(level.framenum + 100);
    // The mark and the entity count below are taken before the shot, so only traces and event
    // carriers that the shot adds are counted.
    const std::size_t mark = Engine().calls.size();
    const int first = game.num_edicts;
    WeaponFrame(player, kStrong);
    EXPECT_EQ(CallsSince(mark, "Trace 1 " + std::to_string(0x6000039)), 30);
    const std::vector<Edict *> bursts = CarriersFrom(first, 26);
    ASSERT_EQ(bursts.size(), 1u);
    // The single event carries the pellet count in render_flags, which is how thirty traces need
    // just one entity.
    EXPECT_EQ(bursts[0]->shared.s.render_flags, 30);
    EXPECT_EQ(bursts[0]->shared.s.frame, 1);
    EXPECT_TRUE(bursts[0]->shared.svflags & SVF_HEARABLE);
    const int damage = 10000 - target->health;
    // Pellets that miss are allowed for: the damage may be any multiple of 20 from 20 for one hit
    // to 600 for thirty.
    EXPECT_GT(damage, 0);
    EXPECT_LE(damage, 30 * 20);
    EXPECT_EQ(damage % 20, 0) << "20 a pellet with quad";
    EXPECT_EQ(means_of_death, MOD_RIOTGUN_STRONG);
}

TEST_F(Weapons, BulletsIntoWaterGoOnFromTheSurface) {
    const vec3_t mins = {200, -500, -64};
    const vec3_t maxs = {1000, 500, 200};
    // The water starts 200 units in front of the shooter and holds the target at 400, so the
    // bullet has to cross the surface.
    Engine().brushes.push_back(fgi::BoxBrush(mins, maxs, 0x20));
    Target(400, 0, 46, 1000);
    Hold(player, "Gunblade", 25, 0);
    Advance(10);   // past the sweep that follows the switch
    const std::size_t mark = Engine().calls.size();
    WeaponFrame(player, kWeak);
    // The mask 0x6000039 contains the brush's bit 0x20, so this trace stops at the water.
    // 0x6000001 lacks that bit and passes through it.
    EXPECT_EQ(CallsSince(mark, "Trace 1 " + std::to_string(0x6000039)), 1);
    EXPECT_EQ(CallsSince(mark, "Trace 1 " + std::to_string(0x6000001)), 2) << "to the source, then on from the water";
    EXPECT_EQ(OfClass("target_box")->health, 1000 - 20);
}

TEST_F(Weapons, GrenadesSplashAsFarAsTheirDamageValue) {
    struct Case {
        bool quad;
        float radius;
    };
    // Quad makes the radius four times as large but leaves dmg at 150, so the blast reaches
    // farther without a higher peak.
    for (const Case c : {Case{false, 100.0f}, Case{true, 400.0f}}) {
        SCOPED_TRACE(c.quad ? "quad" : "plain");
        Hold(player, "Grenade Launcher", 10, 0);
        Cl(player)->quad_until = c.quad ? static_cast<float>(level.framenum + 100) : 0.0f;
        WeaponFrame(player, kWeak);
        std::vector<Edict *> grenades = OfClassAll("grenade");
        ASSERT_FALSE(grenades.empty());
        Edict *grenade = grenades.back();
        EXPECT_EQ(grenade->damage_radius, c.radius);
        EXPECT_EQ(grenade->dmg, 150);
        EXPECT_FLOAT_EQ(grenade->next_think - level.time, 3.0f);
        EXPECT_EQ(grenade->movetype, 10);
        EXPECT_EQ(grenade->shared.clipmask, 0x6000001);

        // Gone off 50 units from a body.
        Edict *box = Target(0, 0, 16, 1000);
        VectorSet(grenade->shared.s.origin, 50, 0, 16);
        // A blast is placed a little back along the flight; with no velocity it stays exactly 50
        // units from the box.
        VectorClear(grenade->velocity);
        grenade->think(grenade);
        // Plain: 1 + 149 x 0.5 = 75.5, so 75. Quad: 1 + 149 x 0.875 = 131.375, so 131. The
        // fraction is dropped.
        const int expected = static_cast<int>(1.0f + 149.0f * (1.0f - 50.0f / c.radius));
        EXPECT_EQ(1000 - box->health, expected);
        EXPECT_EQ(grenade->shared.s.type, ET_EVENT);
        EXPECT_TRUE(HasEvent(grenade, 28));
        // An exploded grenade lives on as an event entity, so it and the box are freed by hand
        // before the next row looks for its own.
        G_FreeEntity(box);
        G_FreeEntity(grenade);
    }
}

TEST_F(Weapons, AGrenadeWhoseFuseEndsInFlightGoesOffWhereItIs) {
    Edict *box = Target(300, 0, 16, 1000);
    Hold(player, "Grenade Launcher", 10, 0);
    Cl(player)->aim_angles[PITCH] = 0.0f;
    WeaponFrame(player, kStrong);
    Release(player);
    Edict *grenade = OfClass("grenade");
    ASSERT_NE(grenade, nullptr);
    // The fuse ends in the frame that would carry it into the box.
    VectorSet(grenade->shared.s.origin, 240, 0, 16);
    VectorSet(grenade->velocity, 1000, 0, 0);
    grenade->next_think = level.time + FRAMETIME;
    Frames(1);
    // 60 units off: 1 + 149 x (1 - 60 / 100).
    EXPECT_EQ(1000 - box->health, 60);
    EXPECT_TRUE(HasEvent(grenade, 28));
    // The blast is shown where it went off, stepped back by 0.02 s of flight,
    // not where the rest of the frame's move would have carried it.
    EXPECT_NEAR(grenade->shared.s.origin[0], 220.0f, 0.01f);
    EXPECT_NEAR(grenade->shared.s.origin[2], 16.0f, 0.01f);
    // Two more frames must add no second blast and no drift of the event entity.
    Frames(2);
    EXPECT_EQ(1000 - box->health, 60);
    EXPECT_NEAR(grenade->shared.s.origin[0], 220.0f, 0.01f);
}

TEST_F(Weapons, RocketsLiveByTheirSpeedInAndOutOfWater) {
    struct Case {
        int mode;
        int water;
        float speed;
        float life;
    };
    // The speed halves in water, and the lives fit 8000 divided by the speed and truncated: 8000 /
    // 1200 = 6.67 gives 6, 8000 / 600 = 13.33 gives 13.
    const Case cases[] = {{1, 0, 1100, 7}, {2, 0, 1200, 6}, {1, 3, 550, 14}, {2, 3, 600, 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " in water " + std::to_string(c.water));
        Hold(player, "Rocket Launcher", 10, 10);
        // Only the player's water level is set and no water brush is added, so the launch speed
        // follows from the shooter's own state.
        player->water_level = c.water;
        WeaponFrame(player, c.mode == 2 ? kStrong : kWeak);
        Edict *rocket = OfClassAll("rocket").back();
        EXPECT_NEAR(VectorLength(rocket->velocity), c.speed, 0.01f);
        EXPECT_FLOAT_EQ(rocket->next_think - level.time, c.life);
        EXPECT_EQ(rocket->radius_damage, 100);
        EXPECT_EQ(rocket->shared.s.sound, GI_SoundIndex(c.mode == 2 ? "sounds/weapons/rocket_strong_fly.ogg"
                                                                  : "sounds/weapons/rocket_weak_fly.ogg"));
        G_FreeEntity(rocket);
    }
}

TEST_F(Weapons, ARocketHitsDirectlyAndSplashesItsShooterAtHalf) {
    Edict *box = Target(200, 0, 46, 1000);
    Hold(player, "Rocket Launcher", 0, 5);
    WeaponFrame(player, kStrong);
    Release(player);
    Edict *rocket = OfClass("rocket");
    ASSERT_NE(rocket, nullptr);
    Frames(3);
    EXPECT_EQ(rocket->shared.s.type, ET_EVENT);
    EXPECT_TRUE(HasEvent(rocket, 30));
    EXPECT_EQ(1000 - box->health, 150) << "the direct hit; the box itself is left out of the splash";
    EXPECT_GT(box->velocity[0], 0.0f);

    // Next to its shooter: half the splash, the whole push, harder.
    Place(player, 0, 0, 24);
    player->health = 1000;
    // The rocket is built by hand instead of fired, which puts it exactly 30 units from the
    // player. Its owner must be the player for the halved self damage to apply.
    Edict *near = ED_Alloc();
    G_InitEntitySlot(near);
    near->classname = "rocket";
    VectorSet(near->shared.s.origin, 0, 30, 24);
    near->shared.owner = &player->shared;
    near->radius_damage = 100;
    near->damage_radius = 150.0f;
    near->fire_mode = 1;
    near->dmg = 150;
    G_RocketTouch(near, Ent(0), nullptr, 0);
    // The factor 0.8 is 1 - 30 / 150, giving 80.2 points. Half of that is 40 damage, while the
    // push uses the full 80: 1500 x 80 / 200 = 600.
    const float points = 1.0f + 99.0f * 0.8f;
    EXPECT_EQ(1000 - player->health, static_cast<int>(points * 0.5f));
    EXPECT_NEAR(VectorLength(player->velocity), 1500.0f * static_cast<int>(points) / 200.0f, 0.5f);
}

TEST_F(Weapons, APlasmaBoltDealsItsDirectDamageAndNoSplash) {
    Edict *box = Target(200, 0, 46, 1000);
    // Standing 40 units to the side of the box, this one would lose health if the bolt had any
    // splash of that reach.
    Edict *bystander = Target(200, 40, 46, 1000);
    Hold(player, "Plasmagun", 10, 0);
    WeaponFrame(player, kWeak);
    // The weak Plasmagun fires on every frame, so a button still held could add bolts to the
    // damage measured below.
    Release(player);
    Edict *plasma = OfClass("plasma");
    ASSERT_NE(plasma, nullptr);
    EXPECT_EQ(plasma->shared.s.sound, GI_SoundIndex("sounds/weapons/plasmagun_strong_fly.ogg")) << "kept swapped";
    Frames(2);
    EXPECT_EQ(1000 - box->health, 18);
    EXPECT_EQ(bystander->health, 1000);
    EXPECT_TRUE(HasEvent(plasma, 31));
    EXPECT_EQ(means_of_death, MOD_PLASMA_WEAK);
}

TEST_F(Weapons, TheElectroboltBeamStopsAtTheFirstThingAndSaysWhere) {
    Edict *victim = Join(1, 300, 0);
    Inv(victim, "Green Armor") = 100;
    Hold(player, "Electrobolt", 10, 10);
    const int first = game.num_edicts;
    WeaponFrame(player, kWeak);
    // The shot deals 75: armor takes 56 of the 56.25 that make three quarters, and health takes
    // the other 19.
    EXPECT_EQ(Inv(victim, "Green Armor"), 100 - 56) << "three quarters, truncated";
    EXPECT_EQ(victim->health, 100 - 19);
    EXPECT_EQ(means_of_death, MOD_ELECTRO_WEAK);
    const std::vector<Edict *> beams = CarriersFrom(first, 33);
    ASSERT_EQ(beams.size(), 1u);
    EXPECT_EQ(beams[0]->shared.s.event_params[0], 1);
    // The beam carries its end point in origin2: the near face of the victim, 15 units before its
    // centre.
    EXPECT_NEAR(beams[0]->shared.s.origin2[0], 300.0f - 15.0f, 0.1f);
    EXPECT_TRUE(beams[0]->shared.svflags & SVF_HEARABLE);
}

TEST_F(Weapons, TheShockwaveStunsPlayersAndNothingElse) {
    Edict *box = Target(200, 0, 38, 1000);
    Hold(player, "Shockwave", 0, 10);
    WeaponFrame(player, kStrong);
    EXPECT_EQ(box->health, 1000);
    // The box stands in the line of fire at 200, so it has to go before a shot can reach the
    // player at 300.
    G_FreeEntity(box);
    Edict *victim = Join(1, 300, 0);
    // The shot above was frame 1 of a cadence of five, so these are frames 2 to 7 and only frame 6
    // fires.
    EXPECT_EQ(FiringFrames(6, kStrong).size(), 1u);
    EXPECT_EQ(Cl(victim)->shared.ps.move.shock_timer, 750);
    EXPECT_EQ(victim->health, 100);
}

TEST_F(Weapons, TheStrongGunbladeSweepReachesThroughAWall) {
    Edict *victim = Join(1, 90, 0);
    // The wall fills x from 40 to 50, between the player at 0 and the victim at 90, and still the
    // victim takes the full 50.
    Wall(40, -100, -64, 50, 100, 200);
    Hold(player, "Gunblade", 25, 0);
    Advance(10);   // past the sweep that follows the switch
    WeaponFrame(player, kStrong);
    EXPECT_EQ(victim->health, 100 - 50);
    EXPECT_EQ(means_of_death, MOD_GUNBLADE_SWEEP);
    EXPECT_EQ(Cl(player)->shared.ps.last_fire_frame, 0) << "a hit ends the sweep";
    // Behind the player nothing is swept.
    Place(victim, -60, 0, 24);
    // These are frames 2 to 21 of the strong cadence, so one new attack starts at frame 16. It has
    // time to sweep, and the victim behind keeps its 50 health.
    EXPECT_EQ(FiringFrames(20, kStrong).size(), 1u);
    EXPECT_EQ(victim->health, 50);
}

}  // namespace
