// Triggers on the recording engine stand-in: touch volumes that fire their
// targets, relays and counters, jump pads and their arcs, hurting, gravity,
// monster jumps and teleporters.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/game/world_fixture.h"

namespace {

class Triggers : public World {
protected:
    void SetUp() override {
        World::SetUp();
        // The box is 64 by 64 units and 16 high, so its centre is (0 0 8). The jump pad numbers
        // further down are worked out from that centre, so changing the box changes the expected
        // speeds.
        Model(1, -32, -32, 0, 32, 32, 16);
    }

    // Builds just enough of a walking monster for the triggers to recognise. It sets no ground
    // entity, and the monster jump test relies on that for its airborne case.
    static Edict *Monster(float x, float y, float z) {
        Edict *m = ED_Alloc();
        m->classname = "monster";
        m->shared.svflags |= SVF_MONSTER;
        m->health = 50;
        m->take_damage = 1;
        m->movetype = MOVETYPE_STEP;
        m->shared.solid = SOLID_BBOX;
        VectorSet(m->shared.mins, -16, -16, -24);
        VectorSet(m->shared.maxs, 16, 16, 32);
        VectorSet(m->shared.s.origin, x, y, z);
        // Linking comes last because the engine derives the absolute bounds from the origin and
        // box set above.
        GI_LinkEntity(m);
        return m;
    }
};

// ---------------------------------------------------------------------------
// Touch volumes

TEST_F(Triggers, FacingTriggerIgnoresPlayersLookingAway) {
    // An angle of 90 becomes the direction (0 1 0), which makes this a trigger that cares where
    // the toucher looks.
    Begin({{{"classname", "trigger_multiple"}, {"model", "*1"}, {"angle", "90"}, {"target", "t"}}});
    Edict *trigger = OfClass("trigger_multiple");
    EXPECT_FLOAT_EQ(trigger->move_dir[1], 1.0f);
    EXPECT_EQ(trigger->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    Listener("t");
    Edict *player = Player(0, 0, 24);
    struct Case {
        float yaw;
        bool fires;
    };
    // What counts is the dot product of the player's forward vector with (0 1 0). Yaw 45 gives
    // about 0.71 and fires, yaw 225 gives about -0.71 and does not. The perpendicular yaws, where
    // the product is 0, are not in the table.
    const Case cases[] = {{270, false}, {180 + 45, false}, {45, true}, {90, true}, {135, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaw);
        Uses() = UseLog{};
        VectorSet(player->shared.s.angles, 0, c.yaw, 0);
        // A firing leaves the trigger waiting, and no time passes in this loop. Without this reset
        // the touch at yaw 90 would be swallowed by the wait begun at yaw 45.
        trigger->next_think = 0;
        trigger->touch(trigger, player, nullptr, 0);
        EXPECT_EQ(Uses().times.size(), c.fires ? 1u : 0u);
    }
}

TEST_F(Triggers, MultipleTriggerWaitsBeforeFiringAgainAndChoosesWhoMayTouch) {
    // The two triggers differ in who may touch them: the first takes players, while spawnflags 3
    // makes the second refuse players and accept monsters.
    Begin({{{"classname", "trigger_multiple"}, {"model", "*1"}, {"target", "t"}, {"wait", "1"}},
           {{"classname", "trigger_multiple"}, {"model", "*1"}, {"target", "m"}, {"spawnflags", "3"}}});
    Edict *players = OfClass("trigger_multiple");
    // Both triggers share a class name and have no targetname, so the second is found by searching
    // on from the first, in spawn order.
    Edict *monsters = OfClass("trigger_multiple", players);
    Listener("t");
    Edict *heard_monsters = Listener("m");
    (void)heard_monsters;
    Edict *player = Player(0, 0, 24);
    Edict *monster = Monster(100, 0, 24);
    Edict *crate = ED_Alloc();

    players->touch(players, player, nullptr, 0);
    players->touch(players, player, nullptr, 0);
    players->touch(players, monster, nullptr, 0);
    players->touch(players, crate, nullptr, 0);
    EXPECT_EQ(Uses().times.size(), 1u);
    // A frame is 0.1 s, so eleven of them carry the clock past the wait of 1 s.
    Frames(11);
    players->touch(players, player, nullptr, 0);
    EXPECT_EQ(Uses().times.size(), 2u);

    Uses() = UseLog{};
    monsters->touch(monsters, player, nullptr, 0);   // players may not
    EXPECT_EQ(Uses().times.size(), 0u);
    // This trigger has just refused the player, and it still fires at once: a refused touch does
    // not start the wait.
    monsters->touch(monsters, monster, nullptr, 0);
    ASSERT_EQ(Uses().activators.size(), 1u);
    EXPECT_EQ(Uses().activators[0], monster);
}

TEST_F(Triggers, OnceTriggerStartsOffIsEnabledByUseFiresOnceAndGoes) {
    Begin({{{"classname", "trigger_once"}, {"model", "*1"}, {"target", "t"}, {"spawnflags", "1"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("fixed TRIGGERED flag on trigger_once at (0 0 0)\n"));
    Edict *trigger = OfClass("trigger_once");
    // The spawn function turns flag 1 into flag 4, and it is flag 4 that makes the trigger start
    // switched off.
    EXPECT_EQ(trigger->spawnflags, 4);
    EXPECT_EQ(trigger->shared.solid, SOLID_NOT);
    Listener("t");
    Use(trigger);
    EXPECT_EQ(trigger->shared.solid, SOLID_TRIGGER);
    EXPECT_EQ(Uses().times.size(), 0u) << "the first use only enables it";
    Edict *player = Player(0, 0, 24);
    trigger->touch(trigger, player, nullptr, 0);
    EXPECT_EQ(Uses().times.size(), 1u);
    // The callback is cleared during the touch itself, so a second contact in the same frame
    // cannot fire it again. The entity is freed only when the next frame runs.
    EXPECT_EQ(trigger->touch, nullptr);
    // The slot number is taken while the entity is still alive, so that the slot can be looked up
    // again after the frame has freed it.
    const int slot = G_EntityNumber(trigger);
    Frame();
    EXPECT_FALSE(Ent(slot)->shared.inuse);
}

TEST_F(Triggers, CounterCountsDownAloudAndFiresOnce) {
    Begin({{{"classname", "trigger_counter"}, {"targetname", "c"}, {"target", "t"}, {"count", "3"}},
           {{"classname", "trigger_counter"}, {"targetname", "quiet"}, {"target", "t"}, {"spawnflags", "1"}}});
    Edict *counter = Named("c");
    Listener("t");
    Edict *player = Player(0, 0, 24);
    // With a count of 3 the uses leave 2, 1 and 0, and reaching 0 fires the target. The fourth use
    // comes before the entity is freed and must neither print, sound nor fire.
    for (int i = 0; i < 4; i++)
        Use(counter, player);
    // The 1 here and in the sound check is an entity number: the player in client slot 0 is entity
    // 1.
    EXPECT_EQ(CenterPrints(1), (std::vector<std::string>{"2 more to go...", "1 more to go...", "Sequence completed!"}));
    EXPECT_EQ(SoundsOn(1, "sound/misc/talk1.wav"), 3);
    EXPECT_EQ(Uses().times.size(), 1u);
    EXPECT_EQ(Uses().activators[0], player);
    const int slot = G_EntityNumber(counter);
    Frame();
    EXPECT_FALSE(Ent(slot)->shared.inuse);

    Edict *quiet = Named("quiet");
    // The count key was left out for this counter, so it gets the default of 2.
    EXPECT_EQ(quiet->count, 2);
    // Drops the center prints of the first counter, so the check below sees those of the quiet one
    // alone. The use log is kept, which is why its size goes from 1 to 2.
    Engine().server_cmds.clear();
    Use(quiet, player);
    Use(quiet, player);
    EXPECT_TRUE(CenterPrints(1).empty());
    EXPECT_EQ(Uses().times.size(), 2u);
}

TEST_F(Triggers, RelayPassesItsActivatorAndAlwaysFiresAfterTheMapSpawned) {
    Begin({{{"classname", "trigger_relay"}, {"targetname", "r"}, {"target", "t"}},
           {{"classname", "trigger_always"}, {"target", "a"}}});
    Listener("t");
    Edict *player = Player(0, 0, 24);
    Use(Named("r"), player);
    ASSERT_EQ(Uses().activators.size(), 1u);
    EXPECT_EQ(Uses().activators[0], player);

    Listener("a");
    // The firing is put off until 0.2 s, so a listener added after the map has spawned still hears
    // it. Three frames reach 0.3 s and would also show a second firing.
    Frames(3);
    ASSERT_EQ(Uses().times.size(), 1u);
    EXPECT_NEAR(Uses().times[0], 0.2f, 1e-4f);
}

// ---------------------------------------------------------------------------
// Jump pads

class JumpPad : public Triggers {
protected:
    Edict *pad = nullptr;

    // A pad whose box centre is (0 0 8) and a target at the given point.
    void Pad(const char *target_origin, const Keys &extra = {}, const char *gravity = "800") {
        // Start and Spawn are used here in place of Begin because the worldspawn block has to
        // carry a gravity of its own. The pad looks for its target when the first frame runs, so a
        // test must call Frame before it can expect a launch.
        Keys keys = {{"classname", "trigger_push"}, {"model", "*1"}, {"target", "top"}};
        keys.insert(keys.end(), extra.begin(), extra.end());
        Start({{"deathmatch", "1"}});
        Spawn(Block({{"classname", "worldspawn"}, {"gravity", gravity}}) + Block(keys) +
              Block({{"classname", "target_position"}, {"targetname", "top"}, {"origin", target_origin}}));
        pad = OfClass("trigger_push");
    }
};

TEST_F(JumpPad, LaunchPeaksAtTheTargetsHeightAboveIt) {
    Pad("300 400 264");
    EXPECT_EQ(pad->shared.s.type, 5);
    EXPECT_EQ(pad->shared.svflags & SVF_NOCLIENT, 0) << "sent to clients";
    Edict *player = Player(0, 0, 24);
    // The pad already has its touch callback but no move_target yet, and a touch in that state
    // must leave the player alone.
    pad->touch(pad, player, nullptr, 0);   // before it found its target
    EXPECT_TRUE(VectorCompare(player->velocity, vec3_origin));
    Frame();
    ASSERT_EQ(pad->move_target, Named("top"));

    pad->touch(pad, player, nullptr, 0);
    // dz 256 at gravity 800: 0.8 s up; 500 units across in that time.
    EXPECT_NEAR(player->velocity[2], 640.0f, 1e-3f);
    // Sideways speed is distance over rise time on each axis: 300 / 0.8 = 375 and 400 / 0.8 = 500.
    // The vertical speed is gravity times that time, 800 x 0.8 = 640.
    EXPECT_NEAR(player->velocity[0], 375.0f, 1e-3f);
    EXPECT_NEAR(player->velocity[1], 500.0f, 1e-3f);
    GameClient *client = G_ClientOf(player);
    // Landings are judged by prev_velocity, as the view tests show. Overwriting it with the launch
    // keeps the fall onto the pad from being counted as a hard landing.
    EXPECT_TRUE(VectorCompare(client->prev_velocity, player->velocity));
    EXPECT_FLOAT_EQ(client->jump_pad_time, level.time);
    int parm = -1;
    EXPECT_TRUE(HasEvent(player, EV_JUMP_PAD, &parm));
    EXPECT_EQ(parm, G_EntityNumber(pad));

    // Re-arms after 0.2 s.
    VectorClear(player->velocity);
    pad->touch(pad, player, nullptr, 0);
    Frame();
    pad->touch(pad, player, nullptr, 0);
    EXPECT_TRUE(VectorCompare(player->velocity, vec3_origin));
    // The two refused touches came 0 and 0.1 s after the launch. Two more frames make it 0.3 s,
    // beyond the re-arm time.
    Frames(2);
    pad->touch(pad, player, nullptr, 0);
    EXPECT_NEAR(player->velocity[2], 640.0f, 1e-3f);
}

TEST_F(JumpPad, PadWithoutAnArcIsDisabledAndNothingUnusableIsLaunched) {
    struct Case {
        const char *target;
        const char *gravity;
    };
    // The rise time is the square root of 2 x height / gravity, with the height measured from the
    // pad's centre at z 8. A target at z -200 gives 2 x -208 / 800, which has no real root. A
    // level target gives a time of 0, by which the distance cannot be divided, and zero or
    // negative gravity gives no usable time either.
    const Case cases[] = {
        {"100 0 -200", "800"},   // below
        {"100 0 8", "800"},      // level with the centre
        {"100 0 264", "0"},      // no gravity: no arc
        {"100 0 264", "-800"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " at " + c.gravity);
        Pad(c.target, {}, c.gravity);
        Frame();
        Edict *player = Player(0, 0, 24);
        pad->touch(pad, player, nullptr, 0);
        EXPECT_TRUE(VectorCompare(player->velocity, vec3_origin));
        // The callback was still there after the frame that found the target. It is the touch that
        // discovers there is no arc, clears the callback and leaves the freeing to the next frame.
        EXPECT_EQ(pad->touch, nullptr);
        const int slot = G_EntityNumber(pad);
        Frame();
        EXPECT_FALSE(Ent(slot)->shared.inuse);
        TearDown();
        // Each case needs a fresh world inside one test. Ending on SetUp leaves a live world for
        // the TearDown that the test framework runs afterwards.
        SetUp();
    }
}

TEST_F(JumpPad, TargetStraightAboveLaunchesStraightUp) {
    Pad("0 0 208");
    Frame();
    Edict *player = Player(0, 0, 24);
    pad->touch(pad, player, nullptr, 0);
    // The sideways distance is 0, so normalising it must give exactly 0. These comparisons would
    // also fail on a value that is not a number.
    EXPECT_EQ(player->velocity[0], 0.0f);
    EXPECT_EQ(player->velocity[1], 0.0f);
    EXPECT_NEAR(player->velocity[2], std::sqrt(2.0f * 200.0f * 800.0f), 1e-2f);
}

TEST_F(JumpPad, OneShotPadGoesAfterItsLaunchAndOnlyNormalPlayersFly) {
    Pad("300 400 264", {{"spawnflags", "1"}});
    Frame();
    Edict *player = Player(0, 0, 24);
    // A dead player and then a monster are refused first, and neither may use up the single
    // launch, which the normal player gets below.
    G_ClientOf(player)->shared.ps.move.type = PM_DEAD;
    pad->touch(pad, player, nullptr, 0);
    EXPECT_TRUE(VectorCompare(player->velocity, vec3_origin));
    Edict *monster = Monster(0, 0, 24);
    pad->touch(pad, monster, nullptr, 0);
    EXPECT_TRUE(VectorCompare(monster->velocity, vec3_origin));

    G_ClientOf(player)->shared.ps.move.type = PM_NORMAL;
    pad->touch(pad, player, nullptr, 0);
    EXPECT_NEAR(player->velocity[2], 640.0f, 1e-3f);
    EXPECT_EQ(pad->touch, nullptr);
}

TEST_F(JumpPad, PadWhoseTargetIsMissingGoes) {
    Start({{"deathmatch", "1"}});
    // Pad is not used here because it adds the target_position itself.
    Spawn(Block({{"classname", "worldspawn"}}) + Block({{"classname", "trigger_push"}, {"model", "*1"}, {"target", "x"}}));
    Edict *p = OfClass("trigger_push");
    const int slot = G_EntityNumber(p);
    Frame();
    EXPECT_FALSE(Ent(slot)->shared.inuse);
}

// ---------------------------------------------------------------------------
// Hurting

TEST_F(Triggers, HurtTriggerTakesOneVictimPerPeriod) {
    Begin({{{"classname", "trigger_hurt"}, {"model", "*1"}}});
    Edict *hurt = OfClass("trigger_hurt");
    EXPECT_EQ(hurt->dmg, 5);
    Edict *first = Player(0, 0, 24, 0);
    Edict *second = Player(10, 0, 24, 1);
    // The hurt sound plays on frames whose number divides by ten, so the test lines up with one
    // first. At most ten frames are needed, and the limit of 20 leaves room.
    FramesUntil(20, [] { return level.framenum % 10 == 0; });
    means_of_death = 0;
    hurt->touch(hurt, first, nullptr, 0);
    EXPECT_EQ(means_of_death, MOD_TRIGGER_HURT);
    hurt->touch(hurt, second, nullptr, 0);
    EXPECT_EQ(SoundsOn(1, "sound/world/electro.wav"), 1);
    EXPECT_EQ(SoundsOn(2, "sound/world/electro.wav"), 0) << "the second waits for the next period";
    EXPECT_EQ(first->health, 95);
    EXPECT_EQ(second->health, 100);
    // The timestamp is the next moment at which the trigger may hurt, and it is shared by all who
    // touch it. That is why the second player was spared in this frame.
    EXPECT_NEAR(hurt->timestamp, level.time + 0.1f, 1e-4f);

    Frame();
    const float stamp = hurt->timestamp;
    hurt->touch(hurt, second, nullptr, 0);
    EXPECT_GT(hurt->timestamp, stamp);
    EXPECT_EQ(second->health, 95);
    EXPECT_EQ(SoundsOn(2, "sound/world/electro.wav"), 0) << "sounds only on every tenth frame";
}

TEST_F(Triggers, HurtTriggerFlagsForSlowSilentOffAndToggled) {
    // Flags 20 are 16 and 4, slow and silent together. Flags 3 are 1 and 2, starting off and able
    // to toggle, while 1 alone starts off for good.
    Begin({{{"classname", "trigger_hurt"}, {"model", "*1"}, {"targetname", "slow"}, {"spawnflags", "20"}},
           {{"classname", "trigger_hurt"}, {"model", "*1"}, {"targetname", "tog"}, {"spawnflags", "3"}},
           {{"classname", "trigger_hurt"}, {"model", "*1"}, {"targetname", "off"}, {"spawnflags", "1"}}});
    Edict *slow = Named("slow");
    Edict *player = Player(0, 0, 24);
    // The frame is again one on which the sound would play, so the silence below comes from the
    // flag and not from the frame number.
    FramesUntil(20, [] { return level.framenum % 10 == 0; });
    slow->touch(slow, player, nullptr, 0);
    EXPECT_NEAR(slow->timestamp, level.time + 1.0f, 1e-4f);
    EXPECT_EQ(SoundsOn(1, "sound/world/electro.wav"), 0);

    Edict *tog = Named("tog");
    EXPECT_EQ(tog->shared.solid, SOLID_NOT);
    Use(tog);
    EXPECT_EQ(tog->shared.solid, SOLID_TRIGGER);
    Use(tog);
    EXPECT_EQ(tog->shared.solid, SOLID_NOT);

    Edict *off = Named("off");
    EXPECT_EQ(off->shared.solid, SOLID_NOT);
    EXPECT_EQ(off->use, nullptr) << "off without toggle never turns on";
}

// ---------------------------------------------------------------------------
// Gravity and monster jumps

TEST_F(Triggers, GravityTriggerReadsItsValueAsAnInteger) {
    Begin({{{"classname", "trigger_gravity"}, {"model", "*1"}, {"gravity", "0.5"}, {"targetname", "half"}},
           {{"classname", "trigger_gravity"}, {"model", "*1"}, {"gravity", "3"}, {"targetname", "three"}},
           {{"classname", "trigger_gravity"}, {"model", "*1"}, {"targetname", "none"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_EQ(Named("none"), nullptr);
    EXPECT_TRUE(Printed("trigger_gravity without gravity set at (0 0 0)\n"));
    Edict *player = Player(0, 0, 24);
    Edict *half = Named("half");
    // Reading "0.5" as an integer cuts it to 0, so this trigger takes gravity away instead of
    // halving it.
    EXPECT_EQ(half->gravity_scale, 0.0f);
    Edict *three = Named("three");
    three->touch(three, player, nullptr, 0);
    EXPECT_EQ(player->gravity_scale, 3.0f);
    // Going from 3 to 0 shows that a scale of 0 is written to the player like any other value.
    half->touch(half, player, nullptr, 0);
    EXPECT_EQ(player->gravity_scale, 0.0f);
}

TEST_F(Triggers, MonsterJumpLaunchesStandingWalkersOnly) {
    Begin({{{"classname", "trigger_monsterjump"}, {"model", "*1"}}});
    Edict *jump = OfClass("trigger_monsterjump");
    EXPECT_NEAR(jump->move_dir[0], 1.0f, 1e-6f);
    // Without keys the defaults apply. The vector is not a unit direction: x and y say which way
    // to go, and z holds the upward speed of 200 itself.
    EXPECT_FLOAT_EQ(jump->move_dir[2], 200.0f);
    Edict *standing = Monster(0, 0, 24);
    standing->ground_entity = Ent(0);
    Edict *flying = Monster(0, 0, 24);
    flying->flags |= FL_FLY;
    // The flier is given ground as well, so its flag is the one thing that can keep it from being
    // launched.
    flying->ground_entity = Ent(0);
    Edict *corpse = Monster(0, 0, 24);
    corpse->shared.s.effects |= EF_CORPSE;
    Edict *airborne = Monster(0, 0, 24);
    Edict *player = Player(0, 0, 24);
    for (Edict *e : {standing, flying, corpse, airborne, player})
        jump->touch(jump, e, nullptr, 0);
    EXPECT_NEAR(standing->velocity[0], 200.0f, 1e-3f);
    EXPECT_FLOAT_EQ(standing->velocity[2], 200.0f);
    EXPECT_EQ(standing->ground_entity, nullptr);
    EXPECT_TRUE(VectorCompare(flying->velocity, vec3_origin));
    EXPECT_TRUE(VectorCompare(corpse->velocity, vec3_origin));
    // A monster off the ground gets the sideways push but no lift; the upward speed goes to one
    // that stands, which then loses its ground entity.
    EXPECT_NEAR(airborne->velocity[0], 200.0f, 1e-3f);
    EXPECT_EQ(airborne->velocity[2], 0.0f);
    EXPECT_TRUE(VectorCompare(player->velocity, vec3_origin));
}

// ---------------------------------------------------------------------------
// Teleporters

class Teleporter : public Triggers {
protected:
    Edict *tele = nullptr;
    Edict *player = nullptr;

    // The destination sits away from the origin on all three axes, so a player still at x 0 has
    // plainly not been moved. A test that calls Build again gets a new tele and player, and the
    // earlier pointers are no longer valid.
    void Build(const Keys &extra = {}, const char *dest_angles = "0 90 0") {
        Keys keys = {{"classname", "trigger_teleport"}, {"model", "*1"}, {"target", "dest"}};
        keys.insert(keys.end(), extra.begin(), extra.end());
        Begin({keys,
               {{"classname", "misc_teleporter_dest"}, {"targetname", "dest"}, {"origin", "500 100 30"},
                {"angles", dest_angles}}},
              {{"deathmatch", "1"}, {"developer", "1"}});
        tele = OfClass("trigger_teleport");
        player = Player(0, 0, 24);
    }
};

TEST_F(Teleporter, PlayerArrivesFacingTheDestinationAndMovingOut) {
    Build();
    GameClient *client = G_ClientOf(player);
    tele->touch(tele, player, nullptr, 0);
    EXPECT_FLOAT_EQ(player->shared.s.origin[0], 500.0f);
    EXPECT_FLOAT_EQ(player->shared.s.origin[1], 100.0f);
    EXPECT_FLOAT_EQ(player->shared.s.origin[2], 30.0f);
    EXPECT_TRUE(VectorCompare(player->shared.s.origin2, player->shared.s.origin));
    EXPECT_NEAR(player->velocity[0], 0.0f, 1e-3f);
    // The exit speed of 200 points along the destination's yaw, and yaw 90 is the +y axis.
    EXPECT_NEAR(player->velocity[1], 200.0f, 1e-3f);
    EXPECT_FLOAT_EQ(player->shared.s.angles[YAW], 90.0f);
    EXPECT_FLOAT_EQ(client->shared.ps.view_angles[YAW], 90.0f);
    EXPECT_FLOAT_EQ(client->aim_angles[YAW], 90.0f);
    EXPECT_EQ(client->shared.ps.move.hold_time, 20);
    EXPECT_TRUE(client->shared.ps.move.flags & MOVEFLAG_TELEPORTED);
    EXPECT_TRUE(HasEvent(player, EV_TELEPORT));
    const std::vector<Edict *> out = Carriers(EV_PLAYER_TELEPORT_OUT);
    const std::vector<Edict *> in = Carriers(EV_PLAYER_TELEPORT_IN);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(out[0]->shared.s.frame, 1);
    EXPECT_EQ(in[0]->shared.s.frame, 1);
    EXPECT_EQ(in[0]->shared.svflags & 4, 4);
    EXPECT_FLOAT_EQ(in[0]->shared.s.origin[0], 500.0f);
    // Entity 1 is the player, who has to be linked for the engine to know the new place.
    EXPECT_NE(std::find(Engine().linked.begin(), Engine().linked.end(), 1), Engine().linked.end());
}

TEST_F(Teleporter, ViewTurnIsRoundedToTheNearestAngleUnit) {
    constexpr float kHalfUnit = 0.00274658203125f;   // 0.5 x 360 / 65536
    struct Case {
        float dest_yaw;
        float command_yaw;
        int delta;
    };
    // Both yaws are turned into units of 360 / 65536 degrees and subtracted. The half-unit rows
    // pin down ties, which go away from zero: 0.5 becomes 1, and -1.5 becomes -2 where rounding up
    // would give -1. In the last row 359 degrees is 65354 units, so the difference wraps to 182,
    // the same as a turn of 1 degree.
    const Case cases[] = {
        {90, 0, 16384},
        {kHalfUnit, 0, 1},
        {0, kHalfUnit, -1},
        {3 * kHalfUnit, 0, 2},
        {-3 * kHalfUnit, 0, -2},
        {1, 0, 182},           // 182.04
        {270, 0, -16384},      // 49152 wrapped into 16 bits
        {0, 359, -65354 + 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest_yaw);
        char angles[64];
        // Fourteen decimals write the half unit out exactly. With fewer, the tie would be lost on
        // the way through the text key.
        std::snprintf(angles, sizeof angles, "0 %.14f 0", static_cast<double>(c.dest_yaw));
        Build({}, angles);
        GameClient *client = G_ClientOf(player);
        client->level_data.command_angles[YAW] = c.command_yaw;
        tele->touch(tele, player, nullptr, 0);
        EXPECT_EQ(client->shared.ps.move.delta_angles[YAW], static_cast<std::int16_t>(c.delta));
        EXPECT_EQ(client->shared.ps.move.delta_angles[PITCH], 0);
        TearDown();
        SetUp();
    }
}

TEST_F(Teleporter, SpectatorTeleporterAndTheDeadAndAMissingDestination) {
    Build({{"spawnflags", "1"}});
    GameClient *client = G_ClientOf(player);
    tele->touch(tele, player, nullptr, 0);
    EXPECT_FLOAT_EQ(player->shared.s.origin[0], 0.0f) << "players pass";
    client->shared.ps.move.type = PM_SPECTATOR;
    tele->touch(tele, player, nullptr, 0);
    EXPECT_FLOAT_EQ(player->shared.s.origin[0], 500.0f);
    TearDown();
    SetUp();

    Build();
    G_ClientOf(player)->shared.ps.move.type = PM_DEAD;
    tele->touch(tele, player, nullptr, 0);
    EXPECT_FLOAT_EQ(player->shared.s.origin[0], 0.0f);
    G_ClientOf(player)->shared.ps.move.type = PM_NORMAL;
    // Renaming the destination after the spawn works because the teleporter looks it up by name
    // when touched. The failed lookup prints a message and leaves the player in place.
    Named("dest")->targetname = "elsewhere";
    tele->touch(tele, player, nullptr, 0);
    EXPECT_TRUE(Printed("Couldn't find destination.\n"));
    EXPECT_FLOAT_EQ(player->shared.s.origin[0], 0.0f);
}

TEST_F(Triggers, TeleporterWithoutTargetGoesAndDestinationsRiseBySixteen) {
    Begin({{{"classname", "trigger_teleport"}, {"model", "*1"}},
           {{"classname", "info_teleport_destination"}, {"targetname", "d"}, {"origin", "0 0 100"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("teleporter without a target.\n"));
    EXPECT_EQ(OfClass("trigger_teleport"), nullptr);
    EXPECT_FLOAT_EQ(Named("d")->shared.s.origin[2], 116.0f);
}

}  // namespace
