// Brush movers moved by the real entity physics on the recording engine
// stand-in: the planned linear, accelerated and angular moves, plats,
// rotating brushes, buttons, doors with chains, blocking, messages and
// portals, secret doors, trains along path corners, elevators, timers,
// conveyors, kill boxes, bobbing and pendulum brushes.

#include <cmath>
#include <functional>

#include "tests/game/world_fixture.h"

namespace {

// Fixture for brush movers. A test gives the boxes of the brush models first, since the entities
// spawned by Begin refer to them as "*1" or "*2", then runs the level in frames of 0.1 s and reads
// the entity's position and state between frames. Loops that need several levels call TearDown and
// SetUp themselves.
class Movers : public World {
protected:
    // A bare brush mover with its own box, outside any map.
    static Edict *BareMover(float speed, float accel, float decel) {
        Edict *m = ED_Alloc();
        m->movetype = MOVETYPE_PUSH;
        m->shared.solid = SOLID_BSP;
        VectorSet(m->shared.mins, -8, -8, -8);
        VectorSet(m->shared.maxs, 8, 8, 8);
        // Linked last, because linking works out the world bounds from the box and solidity set
        // above.
        GI_LinkEntity(m);
        m->mover.speed = speed;
        m->mover.accel = accel;
        m->mover.decel = decel;
        return m;
    }
};

// Written by RecordDone, which movers call through a plain function pointer and which therefore
// has only globals to report to. Nothing resets them between tests, so a test that counts must
// zero done_count first.
float done_at;
int done_count;
// Completion callback for the planned moves: notes the level time and counts the calls, so a
// callback run twice shows up.
void RecordDone(Edict *) {
    done_at = level.time;
    done_count++;
}

// ---------------------------------------------------------------------------
// The planned moves

TEST_F(Movers, LinearMoveRunsWholeFramesThenTheRestAndEndsOnItsPoint) {
    Begin({});
    // With acceleration and deceleration equal to the speed the move has no ramps and takes the
    // constant-speed path.
    Edict *m = BareMover(400, 400, 400);
    done_count = 0;
    // No entity's frame is running, so Mover_Start has to put the beginning off to the next frame.
    level.current_entity = nullptr;
    const vec3_t dest = {100, 0, 0};
    Mover_Start(m, dest, RecordDone);
    EXPECT_TRUE(VectorCompare(m->velocity, vec3_origin)) << "begins next frame";

    Frame();   // begin: two whole frames of 40, 20 left
    const float begin = level.time;
    EXPECT_FLOAT_EQ(m->velocity[0], 400.0f);
    EXPECT_FLOAT_EQ(m->mover.remaining_distance, 20.0f);
    // At 400 units a second a frame covers 40. The distance 100 is two such frames and a rest of
    // 20, which gets a slower frame of its own so that the mover stops on the point instead of
    // passing it.
    const float expected[] = {40, 80, 100};
    for (const float x : expected) {
        Frame();
        EXPECT_FLOAT_EQ(m->shared.s.origin[0], x);
    }
    EXPECT_EQ(done_count, 1);
    // Three frames of travel; the frame that only began the move is not counted.
    EXPECT_NEAR(done_at - begin, 0.3f, 1e-4f);
    EXPECT_TRUE(VectorCompare(m->velocity, vec3_origin));
}

// A move may start at once only when the frame being run belongs to the mover itself or, for a
// team slave, to its master. Otherwise it waits in Mover_Begin for its own turn, which keeps the
// members of a team in step.
TEST_F(Movers, MoveBeginsThisFrameOnlyForTheTeamTheFrameIsRunning) {
    Begin({});
    Edict *master = BareMover(400, 400, 400);
    Edict *slave = BareMover(400, 400, 400);
    Edict *other = BareMover(400, 400, 400);
    slave->flags |= FL_TEAMSLAVE;
    slave->team_master = master;
    const vec3_t dest = {0, 0, 100};
    struct Case {
        Edict *mover;
        Edict *current;
        bool now;
    };
    // The slave starts at once under either its master or itself. The last case reuses the master,
    // whose velocity is still set from the first one, so it also shows that Mover_Start clears the
    // old velocity before waiting.
    const Case cases[] = {
        {master, master, true}, {slave, master, true}, {slave, slave, true}, {other, master, false},
        {master, nullptr, false},
    };
    for (const Case &c : cases) {
        level.current_entity = c.current;
        // Back to the start, so that the cases have the same 100 units to go.
        VectorClear(c.mover->shared.s.origin);
        Mover_Start(c.mover, dest, RecordDone);
        EXPECT_EQ(c.mover->velocity[2] != 0.0f, c.now) << G_EntityNumber(c.mover);
        EXPECT_EQ(c.mover->think == Mover_Begin, !c.now);
    }
}

TEST_F(Movers, ShortAndEmptyMovesTakeOneFrameOrNone) {
    Begin({});
    // Its speed is 40 a frame, so the 30 units below are less than one frame's travel.
    Edict *m = BareMover(400, 400, 400);
    level.current_entity = m;
    done_count = 0;
    const vec3_t near = {30, 0, 0};
    Mover_Start(m, near, RecordDone);   // less than one frame's travel
    // The speed is lowered to cover exactly 30 units in one 0.1 s frame, and Mover_Done follows
    // directly without a whole-frame stage.
    EXPECT_FLOAT_EQ(m->velocity[0], 300.0f);
    EXPECT_EQ(m->think, Mover_Done);
    Frame();
    EXPECT_FLOAT_EQ(m->shared.s.origin[0], 30.0f);
    EXPECT_EQ(done_count, 1);

    // Set again because running a frame changes the current entity.
    level.current_entity = m;
    // The destination is the mover's own origin, so the distance is zero and no direction can be
    // formed. The callback must run inside this call, without waiting for a frame.
    Mover_Start(m, m->shared.s.origin, RecordDone);
    EXPECT_EQ(done_count, 2) << "nothing to go: done at once";
}

TEST_F(Movers, AcceleratedPlatTooShortForFullSpeedStillEndsExactly) {
    // The brush is 8 deep, but the height key below sets the travel to 30.
    Model(1, -64, -64, -8, 64, 64, 0);
    Begin({{{"classname", "func_plat"}, {"model", "*1"}, {"targetname", "p"}, {"height", "30"}}});
    Edict *plat = Named("p");
    ASSERT_NE(plat, nullptr);
    // For plats the speed and acceleration count per frame: up to 20 units a frame, gained 5 at a
    // time.
    EXPECT_FLOAT_EQ(plat->mover.speed, 20.0f);
    EXPECT_FLOAT_EQ(plat->mover.accel, 5.0f);
    EXPECT_EQ(plat->mover.state, MOVER_UP) << "a named plat waits at the top";
    Use(plat);

    std::vector<float> steps;
    float last = plat->shared.s.origin[2];
    float peak = 0.0f;
    FramesUntil(40, [&] {
        const float z = plat->shared.s.origin[2];
        // Frames without movement are left out, so the list holds just the steps of the ride. The
        // plat sinks, which makes the last height minus the new one positive.
        if (z != last)
            steps.push_back(last - z);
        last = z;
        peak = std::fmax(peak, plat->mover.current_speed);
        return plat->mover.state == MOVER_BOTTOM;
    });
    // The steps add up to 30. Reaching 20 a frame would need more room for speeding up and slowing
    // down, so the plan peaks lower and mirrors the ramp.
    const std::vector<float> expected = {5, 10, 10, 5};
    EXPECT_EQ(steps, expected);
    EXPECT_LT(peak, 20.0f);
    EXPECT_FLOAT_EQ(plat->shared.s.origin[2], -30.0f);
    EXPECT_EQ(plat->mover.state, MOVER_BOTTOM);
}

TEST_F(Movers, AngularMoveTurnsToItsEndAtItsSpeed) {
    Begin({});
    Edict *m = BareMover(90, 90, 90);
    // Mover_AngleStart is given no target; it takes the end from the entity, here end_angles with
    // the state set to moving up.
    VectorSet(m->mover.end_angles, 0, 45, 0);
    m->mover.state = MOVER_UP;
    done_count = 0;
    level.current_entity = nullptr;
    Mover_AngleStart(m, RecordDone);
    // 90 degrees a second is 9 a frame, so 45 degrees take five frames after the one that begins
    // the turn.
    const int frames = FramesUntil(20, [] { return done_count > 0; });
    EXPECT_EQ(frames, 6);   // begin, 5 frames of 9 degrees
    EXPECT_NEAR(m->shared.s.angles[YAW], 45.0f, 1e-3f);
    EXPECT_TRUE(VectorCompare(m->angular_velocity, vec3_origin));
}

// ---------------------------------------------------------------------------
// Plats

TEST_F(Movers, NamedPlatIgnoresItsTriggerUntilUsedThenRidesUpAndComesDown) {
    // No height key, so the travel comes from the brush: 64 deep less a lip of 8 gives 56, the
    // value seen in position2.
    Model(1, -64, -64, -64, 64, 64, 0);
    Begin({{{"classname", "func_plat"}, {"model", "*1"}, {"targetname", "p"}}});
    Edict *plat = Named("p");
    Edict *trigger = nullptr;
    // The trigger is a separate entity without a name; it is recognised by its touch function and
    // by enemy pointing at the plat.
    for (int i = FirstFree(); i < game.num_edicts && !trigger; i++)
        if (Ent(i)->touch && Ent(i)->enemy == plat)
            trigger = Ent(i);
    ASSERT_NE(trigger, nullptr);
    // Its box: 25 in from the sides, from its travel below the top up to 8 above.
    EXPECT_FLOAT_EQ(trigger->shared.mins[0], -39.0f);
    EXPECT_FLOAT_EQ(trigger->shared.maxs[1], 39.0f);
    EXPECT_FLOAT_EQ(trigger->shared.maxs[2], 8.0f);
    EXPECT_FLOAT_EQ(trigger->shared.mins[2], -56.0f);
    EXPECT_FLOAT_EQ(plat->position2[2], -56.0f);

    Edict *player = Player(0, 0, 40);
    Frame();
    // The touch function is called directly, so the result does not depend on the player really
    // standing in the box. MOVER_UP here is the waiting state of a named plat, not a movement, and
    // the touch must leave it alone.
    trigger->touch(trigger, player, nullptr, 0);
    Frames(10);
    EXPECT_EQ(plat->mover.state, MOVER_UP);
    EXPECT_FLOAT_EQ(plat->shared.s.origin[2], 0.0f);

    // The first use releases the plat: it goes down to its low place and from then on answers its
    // trigger like an unnamed one.
    Use(plat, player);
    FramesUntil(50, [&] { return plat->mover.state == MOVER_BOTTOM; });
    ASSERT_EQ(plat->mover.state, MOVER_BOTTOM);
    EXPECT_NEAR(plat->shared.s.origin[2], -56.0f, 1.0f);   // per-frame moves go by sixteenths

    trigger->touch(trigger, player, nullptr, 0);
    EXPECT_EQ(plat->mover.state, MOVER_UP);
    FramesUntil(50, [&] { return plat->mover.state == MOVER_TOP; });
    EXPECT_NEAR(plat->shared.s.origin[2], 0.0f, 1.0f);
    // Someone on it keeps it up; then it waits 3 s and goes down.
    const float up_at = level.time;
    trigger->touch(trigger, player, nullptr, 0);
    // A touch at the top moves the next think to one second from now, replacing the longer wait
    // set on arrival. The plat therefore leaves 1 s after the last touch, which the time since
    // up_at confirms.
    EXPECT_NEAR(plat->next_think, level.time + 1.0f, 1e-4f);
    FramesUntil(60, [&] { return plat->mover.state == MOVER_DOWN; });
    EXPECT_NEAR(level.time - up_at, 1.0f, 0.05f);
}

TEST_F(Movers, PlatTriggerOfANarrowPlatIsOneUnitAtItsMiddle) {
    // The brush is 30 wide in x and 200 long in y, so only the x side is too narrow for the usual
    // inset.
    Model(1, 0, -100, -8, 30, 100, 0);
    Begin({{{"classname", "func_plat"}, {"model", "*1"}, {"spawnflags", "1"}}});
    Edict *plat = OfClass("func_plat");
    Edict *trigger = nullptr;
    for (int i = FirstFree(); i < game.num_edicts && !trigger; i++)
        if (Ent(i)->enemy == plat)
            trigger = Ent(i);
    ASSERT_NE(trigger, nullptr);
    // Going 25 in from both sides of 0 to 30 would give 25 to 5, a box turned inside out. The
    // trigger falls back to the middle, 15, and one unit beyond it. In y there is room, so -100
    // becomes -75.
    EXPECT_FLOAT_EQ(trigger->shared.mins[0], 15.0f);
    EXPECT_FLOAT_EQ(trigger->shared.maxs[0], 16.0f);
    EXPECT_FLOAT_EQ(trigger->shared.mins[1], -75.0f);
    EXPECT_FLOAT_EQ(trigger->shared.maxs[2] - trigger->shared.mins[2], 8.0f) << "low trigger";
}

TEST_F(Movers, PlatBlockedByAPlayerHurtsAndTurnsBack) {
    Model(1, -64, -64, -8, 64, 64, 0);
    Wall(-512, -512, 30, 512, 512, 100);   // a ceiling too low to ride under
    Begin({{{"classname", "func_plat"}, {"model", "*1"}, {"height", "60"}}});
    Edict *plat = OfClass("func_plat");
    // Without a name the plat starts at the bottom, ready for its trigger.
    ASSERT_EQ(plat->mover.state, MOVER_BOTTOM);
    EXPECT_FLOAT_EQ(plat->shared.s.origin[2], -60.0f);
    // The top of the lowered plat is at -60 and the player's feet are 24 below its origin, so it
    // stands half a unit clear of the brush.
    Edict *player = Player(0, 0, -60 + 24.5f);
    // Cleared so that the crush seen later must come from this ride.
    means_of_death = 0;
    level.current_entity = nullptr;
    Edict *trigger = nullptr;
    for (int i = FirstFree(); i < game.num_edicts && !trigger; i++)
        if (Ent(i)->enemy == plat)
            trigger = Ent(i);
    // Starts the ride up. The player is carried until the ceiling at 30 stops it, which blocks the
    // plat.
    trigger->touch(trigger, player, nullptr, 0);
    FramesUntil(60, [&] { return plat->mover.state == MOVER_DOWN; });
    // Blocked on the way up, the plat hurts the player and reverses; the crush is recorded by
    // then, and the last check shows the head was not pushed into the ceiling.
    EXPECT_EQ(plat->mover.state, MOVER_DOWN) << "turned back at the player";
    EXPECT_EQ(means_of_death, MOD_CRUSH);
    EXPECT_LE(player->shared.s.origin[2] + player->shared.maxs[2], 30.0f);
}

// ---------------------------------------------------------------------------
// Rotating brushes and buttons

TEST_F(Movers, RotatingBrushStartsAtSpawnAndAUseStopsIt) {
    Model(1, -32, -32, -32, 32, 32, 32);
    Begin({{{"classname", "func_rotating"}, {"model", "*1"}, {"speed", "90"}}});
    Edict *r = OfClass("func_rotating");
    // No acceleration is given, so the brush has its full speed as soon as it has spawned, 9
    // degrees a frame.
    EXPECT_FLOAT_EQ(r->angular_velocity[YAW], 90.0f);
    Frame();
    EXPECT_FLOAT_EQ(r->shared.s.angles[YAW], 9.0f);
    // The use works as a switch: at full speed it stops the brush and at rest it starts it again
    // from the angle it has.
    r->use(r, nullptr, nullptr);
    EXPECT_TRUE(VectorCompare(r->angular_velocity, vec3_origin));
    Frame();
    EXPECT_FLOAT_EQ(r->shared.s.angles[YAW], 9.0f);
    r->use(r, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r->angular_velocity[YAW], 90.0f);
}

TEST_F(Movers, RotatingBrushRampsUpAndDownOnItsAxis) {
    struct Case {
        Keys keys;
        int axis;
        float sign;
    };
    // Flag 4 turns the brush about its roll axis, flag 8 about pitch, neither about yaw, and flag
    // 2 reverses the direction.
    const Case cases[] = {
        {{{"spawnflags", "4"}}, ROLL, 1.0f},
        {{{"spawnflags", "8"}}, PITCH, 1.0f},
        {{{"spawnflags", "2"}}, YAW, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.axis);
        Model(1, -32, -32, -32, 32, 32, 32);
        // An acceleration of 300 adds 30 degrees a second in each 0.1 s frame, so 90 is reached in
        // steps over several frames. The state goes from 1 while speeding up to 2 at full speed,
        // then from 3 while slowing down to 0 at rest.
        Keys keys = {{"classname", "func_rotating"}, {"model", "*1"}, {"speed", "90"}, {"accel", "300"},
                     {"decel", "300"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        Begin({keys});
        Edict *r = OfClass("func_rotating");
        EXPECT_TRUE(VectorCompare(r->angular_velocity, vec3_origin)) << "speeds up from standstill";
        const int up = FramesUntil(20, [&] { return r->mover.state == 2; });
        EXPECT_GT(up, 2);
        EXPECT_FLOAT_EQ(r->angular_velocity[c.axis], c.sign * 90.0f);
        r->use(r, nullptr, nullptr);
        const int down = FramesUntil(20, [&] { return r->mover.state == 0; });
        EXPECT_GT(down, 2);
        EXPECT_TRUE(VectorCompare(r->angular_velocity, vec3_origin));
        // A new engine and level for the next case; without it the brushes of this one would still
        // be there.
        TearDown();
        SetUp();
    }
}

TEST_F(Movers, RotatingBrushUsedAgainMidRampStopsOrRunsWithoutAStaleThink) {
    // Speeding up without a way to slow down: a second use stops it at once.
    Model(1, -32, -32, -32, 32, 32, 32);
    // At 30 the ramp gains 3 a frame and would need about 30 frames, so the uses below all fall in
    // the middle of it.
    Begin({{{"classname", "func_rotating"}, {"model", "*1"}, {"speed", "90"}, {"accel", "30"}}});
    Edict *r = OfClass("func_rotating");
    r->use(r, nullptr, nullptr);   // on: the spawn started it, so this stops it
    r->use(r, nullptr, nullptr);   // on again, speeding up
    ASSERT_EQ(r->mover.state, 1);
    r->use(r, nullptr, nullptr);
    EXPECT_EQ(r->mover.state, 0);
    // Had the ramp's think survived the stop, it would turn the brush again or raise an error
    // during these frames.
    EXPECT_EQ(ErrorOf([&] { Frames(5); }), "");
    EXPECT_TRUE(VectorCompare(r->angular_velocity, vec3_origin));
    TearDown();
    SetUp();

    // Slowing down without a way to speed up: a use runs it at full speed, and
    // the slow-down under way does not carry on.
    Model(1, -32, -32, -32, 32, 32, 32);
    Begin({{{"classname", "func_rotating"}, {"model", "*1"}, {"speed", "90"}, {"decel", "30"}}});
    r = OfClass("func_rotating");
    r->use(r, nullptr, nullptr);
    // State 3 is slowing down; at 3 a frame it would take about 30 frames to reach rest.
    ASSERT_EQ(r->mover.state, 3);
    r->use(r, nullptr, nullptr);
    EXPECT_EQ(r->mover.state, 2);
    EXPECT_EQ(ErrorOf([&] { Frames(5); }), "");
    // Still the full 90 after five frames. A slow-down left running would have taken about 15 off
    // by now.
    EXPECT_FLOAT_EQ(r->angular_velocity[YAW], 90.0f);
    EXPECT_EQ(r->mover.state, 2);
}

TEST_F(Movers, RotatingBrushWithoutAccelStillSlowsDownToAStop) {
    Model(1, -32, -32, -32, 32, 32, 32);
    Begin({{{"classname", "func_rotating"}, {"model", "*1"}, {"speed", "90"}, {"decel", "300"}}});
    Edict *r = OfClass("func_rotating");
    EXPECT_FLOAT_EQ(r->angular_velocity[YAW], 90.0f);
    r->use(r, nullptr, nullptr);
    // 90 at 30 a frame needs about three frames; more than one shows a ramp rather than a sudden
    // stop, and five leaves a little room for the start.
    const int frames = FramesUntil(30, [&] { return VectorCompare(r->angular_velocity, vec3_origin); });
    EXPECT_GT(frames, 1);
    EXPECT_LE(frames, 5);
    // The loop above ends on the velocity, so two more frames let the state follow to 0.
    Frames(2);
    EXPECT_EQ(r->mover.state, 0);
    EXPECT_TRUE(VectorCompare(r->angular_velocity, vec3_origin));
}

TEST_F(Movers, ButtonPressesFiresWaitsAndReturnsOrStaysIn) {
    // With wait 0 the button returns by itself, with -1 it stays in. Both go through the same
    // press, and the end of the loop tells them apart.
    for (const char *wait : {"0", "-1"}) {
        SCOPED_TRACE(wait);
        Model(1, 0, 0, 0, 8, 32, 32);
        Begin({{{"classname", "func_button"}, {"model", "*1"}, {"angle", "0"}, {"target", "t"}, {"wait", wait}}});
        Edict *b = OfClass("func_button");
        Listener("t");
        Edict *player = Player(100, 0, 0);
        b->touch(b, player, nullptr, 0);
        // Enough for the beginning of the move and the 4 units of travel, 8 deep less a lip of 4.
        // The target fires on arrival, not on the touch.
        Frames(3);
        EXPECT_EQ(b->mover.state, MOVER_TOP);
        EXPECT_FLOAT_EQ(b->shared.s.origin[0], 4.0f);   // its depth less the lip
        EXPECT_EQ(b->shared.s.frame, 1);
        ASSERT_EQ(Uses().activators.size(), 1u);
        // The player who touched the button is handed on as the activator of its targets.
        EXPECT_EQ(Uses().activators[0], player);
        b->touch(b, player, nullptr, 0);   // pressed already
        // Five seconds, long enough for the button with wait 0 to come back. The second touch must
        // not have fired the target again, hence still one use.
        Frames(50);
        EXPECT_EQ(Uses().times.size(), 1u);
        if (std::string(wait) == "-1") {
            EXPECT_EQ(b->mover.state, MOVER_TOP);
            EXPECT_EQ(b->shared.s.frame, 1);
        } else {
            EXPECT_EQ(b->mover.state, MOVER_BOTTOM);
            EXPECT_EQ(b->shared.s.frame, 0);
            EXPECT_FLOAT_EQ(b->shared.s.origin[0], 0.0f);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(Movers, ShotButtonResetsItsHealthAndANamedOneIgnoresTouch) {
    Model(1, 0, 0, 0, 8, 32, 32);
    Begin({{{"classname", "func_button"}, {"model", "*1"}, {"health", "30"}},
           {{"classname", "func_button"}, {"model", "*1"}, {"targetname", "b"}}});
    Edict *shot = OfClass("func_button");
    Edict *named = Named("b");
    EXPECT_EQ(shot->take_damage, 1);
    // Neither button reacts to touch: the first is worked by damage, the second by its name.
    EXPECT_EQ(shot->touch, nullptr);
    EXPECT_EQ(named->touch, nullptr);
    // Health 30 less 35 damage is -5. The die function is called directly, as the damage code
    // would after such a hit.
    shot->health = -5;
    shot->die(shot, nullptr, nullptr, 35, shot->shared.s.origin);
    // Health is refilled at the moment of the press, but damage is switched off while the button
    // is in, so further shots cannot press it twice.
    EXPECT_EQ(shot->health, 30);
    EXPECT_EQ(shot->take_damage, 0);
    EXPECT_EQ(shot->mover.state, MOVER_UP);
    Frames(60);
    EXPECT_EQ(shot->take_damage, 1) << "armed again on the way back";
}

TEST_F(Movers, ButtonThatRemovesItselfLeavesNothingInItsSlot) {
    Model(1, 0, 0, 0, 8, 32, 32);
    // The button's killtarget is its own name, so firing its targets frees the button while its
    // own arrival code is still running.
    Begin({{{"classname", "func_button"}, {"model", "*1"}, {"targetname", "b"}, {"killtarget", "b"}}});
    Edict *b = Named("b");
    const int slot = G_EntityNumber(b);
    b->use(b, nullptr, nullptr);
    Frames(3);
    EXPECT_FALSE(Ent(slot)->shared.inuse);
    Edict *next = ED_Alloc();
    // The checks below mean something only if the new entity got the very slot the button had,
    // hence the assert.
    ASSERT_EQ(G_EntityNumber(next), slot);
    // A think, a think time or a pressed frame written after the button was freed would be
    // inherited by the next owner of the slot.
    EXPECT_EQ(next->think, nullptr);
    EXPECT_EQ(next->next_think, 0.0f);
    EXPECT_EQ(next->shared.s.frame, 0);
}

// ---------------------------------------------------------------------------
// Doors

TEST_F(Movers, ChainedDoorsOfTwoLengthsArriveTogether) {
    // Travel is the width less a lip of 8: 72 gives 64 here, and 136 gives 128 for the second
    // door.
    Model(1, 0, 0, 0, 72, 8, 96);
    Model(2, 0, 16, 0, 136, 24, 96);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"team", "d"}, {"speed", "100"},
            {"targetname", "dd"}},
           {{"classname", "func_door"}, {"model", "*2"}, {"angle", "0"}, {"team", "d"}, {"speed", "100"}}});
    Edict *shorter = Named("dd");
    // The first door of the team in the map is its master and links to the others through
    // team_chain.
    Edict *longer = shorter->team_chain;
    ASSERT_NE(longer, nullptr);
    Frame();   // the chain speeds
    EXPECT_FLOAT_EQ(shorter->mover.distance, 64.0f);
    EXPECT_FLOAT_EQ(longer->mover.distance, 128.0f);
    EXPECT_FLOAT_EQ(shorter->mover.speed, 100.0f);
    // The shortest travel sets the time for the team: 64 at 100 is 0.64 s. The longer door must do
    // 128 in that time, so its speed becomes 200, and its acceleration is scaled by the same
    // factor to keep the move linear.
    EXPECT_FLOAT_EQ(longer->mover.speed, 200.0f);
    EXPECT_FLOAT_EQ(longer->mover.accel, 200.0f);

    // Only the master opens the team. A slave that opened by itself would break the common timing.
    Use(longer);   // a slave ignores uses
    Frame();
    EXPECT_EQ(shorter->mover.state, MOVER_BOTTOM);

    Use(shorter);
    int short_frames = -1, long_frames = -1;
    float short_x = 0, long_x = 0;
    for (int i = 1; i <= 20; i++) {
        Frame();
        // Keeps the first frame in which the door is at the top, since later frames would match as
        // well.
        if (short_frames < 0 && shorter->mover.state == MOVER_TOP) {
            short_frames = i;
            short_x = shorter->shared.s.origin[0];
        }
        if (long_frames < 0 && longer->mover.state == MOVER_TOP) {
            long_frames = i;
            long_x = longer->shared.s.origin[0];
        }
    }
    EXPECT_EQ(short_frames, long_frames);
    // Begun next frame, six whole frames, then the rest in one.
    EXPECT_EQ(short_frames, 8);
    EXPECT_FLOAT_EQ(short_x, 64.0f);
    EXPECT_FLOAT_EQ(long_x, 128.0f);
}

TEST_F(Movers, ChainThatMovesNowhereKeepsItsSpeeds) {
    Model(1, 0, 0, 0, 8, 8, 96);   // travel 8 less lip 8: nothing
    Model(2, 0, 16, 0, 72, 24, 96);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"team", "z"}, {"targetname", "z"}},
           {{"classname", "func_door"}, {"model", "*2"}, {"angle", "0"}, {"team", "z"}}});
    Edict *master = Named("z");
    // The frame in which the team speeds are worked out. The shortest travel is zero, so the
    // common time would be zero and dividing by it would give speeds that are not finite; the
    // doors keep the 400 they had.
    Frame();
    EXPECT_FLOAT_EQ(master->mover.speed, 400.0f);
    EXPECT_FLOAT_EQ(master->team_chain->mover.speed, 400.0f);
    Use(master);
    // The second door still covers its full 64 although its master has nowhere to go.
    Frames(10);
    EXPECT_TRUE(AllFinite());
    EXPECT_FLOAT_EQ(master->team_chain->shared.s.origin[0], 64.0f);
}

TEST_F(Movers, ADoorTeamWithAMemberThatIsNoDoorOpensAndClosesWithoutEndingTheLevel) {
    // Team names are shared by whatever carries them; here a point entity of
    // an unknown class joins the door's team.
    Model(1, 0, -32, 0, 64, 32, 128);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"speed", "200"}, {"team", "d"},
            {"targetname", "dd"}, {"wait", "1"}},
           {{"classname", "misc_unknown"}, {"team", "d"}, {"origin", "0 200 0"}}});
    Edict *door = Named("dd");
    // The point entity really is in the chain; without this check the rest of the test could pass
    // without trying the case.
    ASSERT_NE(door->team_chain, nullptr);
    // Each round has 3 s to open, wait one second and close, so the walk along the team runs in
    // both directions three times.
    for (int round = 0; round < 3; round++) {
        Use(door);
        EXPECT_EQ(ErrorOf([&] { Frames(30); }), "") << round;
    }
    EXPECT_EQ(door->mover.state, MOVER_BOTTOM);
}

TEST_F(Movers, DoorOpensDrivesItsPortalWaitsAndCloses) {
    Model(1, 0, -32, 0, 64, 32, 128);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"speed", "200"}}});
    Edict *door = OfClass("func_door");
    // The engine records portal calls by number, and a door uses its own entity number for them.
    const int n = G_EntityNumber(door);
    Frame();   // spawns its trigger
    Edict *trigger = nullptr;
    // The trigger made in the first frame is recognised by its owner. Owner holds the shared part
    // of the entity, so it is converted before the comparison.
    for (int i = FirstFree(); i < game.num_edicts && !trigger; i++)
        if (Ent(i)->touch && G_EntityFor(Ent(i)->shared.owner) == door)
            trigger = Ent(i);
    ASSERT_NE(trigger, nullptr);
    // The trigger reaches 60 units beyond the door to the sides, but its top stays level with the
    // door.
    EXPECT_FLOAT_EQ(trigger->shared.mins[0], door->shared.absmin[0] - 60.0f);
    EXPECT_FLOAT_EQ(trigger->shared.maxs[2], door->shared.absmax[2]);

    Edict *player = Player(-100, 0, 24);
    Engine().calls.clear();
    trigger->touch(trigger, player, nullptr, 0);
    EXPECT_EQ(door->mover.state, MOVER_UP);
    // The portal opens as the door begins to move. Opened only at the end, it would hide what can
    // already be seen through the gap.
    EXPECT_EQ(fgi::CountCalls("SetAreaPortalState " + std::to_string(n) + " 1"), 1);
    FramesUntil(20, [&] { return door->mover.state == MOVER_TOP; });
    EXPECT_FLOAT_EQ(door->shared.s.origin[0], 56.0f);

    // A touch while open starts the wait again (after the trigger's second).
    const float first_close = door->next_think;
    Frames(12);
    trigger->touch(trigger, player, nullptr, 0);
    EXPECT_GT(door->next_think, first_close);
    // The new wait is 2 s from this touch, so the door stays open as long as it is touched often
    // enough.
    EXPECT_NEAR(door->next_think, level.time + 2.0f, 1e-4f);

    // Not closed yet while the door stands open; the call for closing comes only when the door has
    // reached the bottom, as checked below.
    EXPECT_EQ(fgi::CountCalls("SetAreaPortalState " + std::to_string(n) + " 0"), 0);
    FramesUntil(60, [&] { return door->mover.state == MOVER_BOTTOM; });
    EXPECT_FLOAT_EQ(door->shared.s.origin[0], 0.0f);
    EXPECT_EQ(fgi::CountCalls("SetAreaPortalState " + std::to_string(n) + " 0"), 1);
}

TEST_F(Movers, MonstersOpenDoorsThroughTheirTriggersUnlessTheDoorSaysNo) {
    Model(1, 0, -32, 0, 64, 32, 128);
    // The two doors differ only in flag 8, which refuses monsters. Their team names serve to look
    // them up without giving them a targetname.
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"team", "open"}},
           {{"classname", "func_door"}, {"model", "*1"}, {"team", "shut"}, {"spawnflags", "8"}}});
    Frame();
    for (const char *team : {"open", "shut"}) {
        SCOPED_TRACE(team);
        Edict *door = G_FindByFieldString(nullptr, &Edict::team, team);
        Edict *trigger = nullptr;
        for (int i = FirstFree(); i < game.num_edicts && !trigger; i++)
            if (Ent(i)->touch && G_EntityFor(Ent(i)->shared.owner) == door)
                trigger = Ent(i);
        ASSERT_NE(trigger, nullptr);
        Edict *monster = ED_Alloc();
        monster->shared.svflags |= SVF_MONSTER;
        monster->health = 20;
        Edict *dead = ED_Alloc();
        dead->shared.svflags |= SVF_MONSTER;
        // The dead monster, with health 0, is tried first: after the living one the door may
        // already be moving and would prove nothing.
        trigger->touch(trigger, dead, nullptr, 0);
        EXPECT_EQ(door->mover.state, MOVER_BOTTOM);
        trigger->touch(trigger, monster, nullptr, 0);
        EXPECT_EQ(door->mover.state, std::string(team) == "open" ? MOVER_UP : MOVER_BOTTOM);
    }
}

TEST_F(Movers, DoorThatNeverReturnsStaysOpenAndToggleDoorClosesOnUse) {
    Model(1, 0, -32, 0, 64, 32, 128);
    // Wait -1 keeps the first door open for good. Flag 32 makes the second a toggle, which has no
    // timed return either and needs a second use to close.
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"targetname", "a"}, {"wait", "-1"}},
           {{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"targetname", "b"}, {"spawnflags", "32"}}});
    Edict *stays = Named("a");
    Edict *toggle = Named("b");
    Frame();
    Use(stays);
    Use(toggle);
    // Ten seconds, well beyond an ordinary door's wait, so a timer running by mistake would have
    // closed one of them.
    Frames(100);
    EXPECT_EQ(stays->mover.state, MOVER_TOP);
    EXPECT_EQ(toggle->mover.state, MOVER_TOP);
    Use(toggle);
    EXPECT_EQ(toggle->mover.state, MOVER_DOWN);
    Frames(10);
    EXPECT_EQ(toggle->mover.state, MOVER_BOTTOM);
}

// A door closing onto a player pinned against a wall.
class BlockedDoor : public Movers {
protected:
    Edict *door = nullptr;
    Edict *player = nullptr;

    // Opens the door, puts a player in the doorway and returns when the door starts to close. The
    // open door covers x 56 to 120, and its edge then travels back toward 0. The player is 32 wide
    // and can retreat to the wall at -0.5, that is to origin 15.5, which jams the door near 31.5.
    void Close(const Keys &extra) {
        Model(1, 0, -32, 0, 64, 32, 128);
        Wall(-64, -64, -64, -0.5f, 64, 256);
        Keys keys = {{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"targetname", "d"},
                     {"speed", "100"}, {"wait", "1"}};
        // The caller's keys come last, after the common ones.
        keys.insert(keys.end(), extra.begin(), extra.end());
        Begin({keys});
        door = Named("d");
        Frame();
        Use(door);
        FramesUntil(30, [&] { return door->mover.state == MOVER_TOP; });
        // Placed only once the door is open; before that x 20 lies inside the closed brush.
        player = Player(20, 0, 24);
        means_of_death = 0;
        FramesUntil(40, [&] { return door->mover.state == MOVER_DOWN; });
    }
};

TEST_F(BlockedDoor, OrdinaryDoorHurtsAndReverses) {
    Close({});
    // Leaving the closing state is the sign of a reversal, and the state must then be moving up
    // again.
    FramesUntil(40, [&] { return door->mover.state != MOVER_DOWN; });
    EXPECT_EQ(door->mover.state, MOVER_UP);
    EXPECT_EQ(means_of_death, MOD_CRUSH);
    // 15.5 is the wall face plus the player's half width of 16, so the door did not push the
    // player into the wall.
    EXPECT_GE(player->shared.s.origin[0], 15.5f);
}

TEST_F(BlockedDoor, CrusherKeepsPushingAndHurting) {
    // Flag 4 makes the door a crusher, which does not turn back.
    Close({{"spawnflags", "4"}});
    int hurt_frames = 0;
    for (int i = 0; i < 20; i++) {
        // Cleared before each frame, so that a hit is counted for the frame in which it happened.
        means_of_death = 0;
        Frame();
        if (means_of_death == MOD_CRUSH)
            hurt_frames++;
        EXPECT_EQ(door->mover.state, MOVER_DOWN);
    }
    // The first few of the 20 frames go by before the door has pinned the player, which is why not
    // all of them are expected to hurt.
    EXPECT_GE(hurt_frames, 15) << "damaged in every blocked frame";
    // A loss of more than 28 confirms that the hits add up and are not merely reported.
    EXPECT_LT(player->health, 100 - 2 * 14);
}

TEST_F(BlockedDoor, CrusherHurtsItsVictimToDeath) {
    Close({{"spawnflags", "4"}, {"dmg", "30"}});
    // At 30 a hit four hits are enough for 100 health, so 30 frames leave ample room. The door
    // must still be closing after the death.
    FramesUntil(30, [&] { return player->health <= 0; });
    EXPECT_LE(player->health, 0);
    EXPECT_EQ(door->mover.state, MOVER_DOWN);
}

TEST_F(Movers, DoorThatNeverReturnsKeepsOpeningIntoWhatBlocksIt) {
    Model(1, 0, -32, 0, 64, 32, 128);
    // The open door ends at x 120, half a unit short of this wall, so there is no room for a
    // player between them.
    Wall(120.5f, -64, -64, 200, 64, 256);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"targetname", "d"}, {"speed", "100"},
            {"wait", "-1"}}});
    Edict *door = Named("d");
    Frame();
    Player(90, 0, 24);
    Use(door);
    int hurt_frames = 0;
    // The door reaches the player after a frame or two and pins it against the wall. An ordinary
    // door would reverse now, but one with wait -1 has no return move, so it stays in its opening
    // state and hurts on.
    for (int i = 0; i < 30; i++) {
        means_of_death = 0;
        Frame();
        if (means_of_death == MOD_CRUSH)
            hurt_frames++;
        EXPECT_EQ(door->mover.state, MOVER_UP);
    }
    EXPECT_GE(hurt_frames, 20);
}

TEST_F(Movers, ObstacleThatIsNoPlayerIsCrushedAndBlownUp) {
    Model(1, 0, -32, 0, 64, 32, 128);
    Wall(-64, -64, -64, -0.5f, 64, 256);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"angle", "0"}, {"targetname", "d"}, {"speed", "100"},
            {"wait", "1"}}});
    Edict *door = Named("d");
    Frame();
    Use(door);
    FramesUntil(30, [&] { return door->mover.state == MOVER_TOP; });
    Edict *crate = ED_Alloc();
    crate->movetype = MOVETYPE_TOSS;
    // Marks the crate as resting on the world, with the link count the physics compares, so that
    // it stays in the doorway instead of falling.
    crate->ground_entity = Ent(0);
    crate->ground_linkcount = Ent(0)->shared.linkcount;
    crate->shared.solid = SOLID_BBOX;
    VectorSet(crate->shared.mins, -16, -16, -16);
    VectorSet(crate->shared.maxs, 16, 16, 16);
    VectorSet(crate->shared.s.origin, 20, 0, 40);
    GI_LinkEntity(crate);
    const int slot = G_EntityNumber(crate);
    // The crushed crate is not freed on the spot. It becomes a carrier for the explosion event and
    // is marked to be freed once the event has gone out.
    FramesUntil(60, [&] { return crate->free_after_event != 0; });
    EXPECT_TRUE(HasEvent(crate, EV_EXPLOSION));
    // No longer solid, so the door can go on although the entity still exists.
    EXPECT_EQ(crate->shared.solid, SOLID_NOT);
    // Sending the events is what lets the marked entity be freed, so its slot can be checked after
    // the door has closed.
    SendEvents();
    FramesUntil(60, [&] { return door->mover.state == MOVER_BOTTOM; });
    EXPECT_FALSE(Ent(slot)->shared.inuse);
    EXPECT_EQ(door->mover.state, MOVER_BOTTOM) << "goes on closing";
}

TEST_F(Movers, MessageDoorSpeaksEveryFiveSecondsUntilUsed) {
    Model(1, 0, -32, 0, 64, 32, 128);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"targetname", "d"}, {"message", "Locked"}}});
    Edict *door = Named("d");
    Edict *player = Player(-100, 0, 24);
    // Two touches in the same moment give one message. The third comes after 51 frames, 5.1 s,
    // just past the pause, which makes two prints and two sounds.
    door->touch(door, player, nullptr, 0);
    door->touch(door, player, nullptr, 0);
    Frames(51);
    door->touch(door, player, nullptr, 0);
    EXPECT_EQ(CenterPrints(1), (std::vector<std::string>{"Locked", "Locked"}));
    EXPECT_EQ(SoundsOn(1, "sound/misc/talk1.wav"), 2);
    Use(door, player);
    // Once used, the door drops its message and its touch function, so it stops calling itself
    // locked.
    EXPECT_EQ(door->touch, nullptr);
    EXPECT_EQ(door->message, nullptr);
}

TEST_F(Movers, RotatingDoorTurnsOnItsAxisAndWarnsWithoutDistance) {
    Model(1, 0, 0, 0, 8, 64, 128);
    // The first door has no distance and gets 90 degrees along with the warning. The second has
    // flags 66, that is 64 for the roll axis and 2 for the reverse direction, so its 45 becomes
    // -45. The roll flag differs from the 4 used by func_rotating.
    Begin({{{"classname", "func_door_rotating"}, {"model", "*1"}, {"targetname", "r"}, {"speed", "90"}},
           {{"classname", "func_door_rotating"}, {"model", "*1"}, {"targetname", "s"}, {"distance", "45"},
            {"spawnflags", "66"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("func_door_rotating at (0 0 0) with no distance set\n"));
    Edict *r = Named("r");
    Edict *s = Named("s");
    Frame();
    Use(r);
    Use(s);
    // Waits for both, since the two doors have different angles and speeds and do not arrive
    // together.
    FramesUntil(30, [&] { return r->mover.state == MOVER_TOP && s->mover.state == MOVER_TOP; });
    EXPECT_NEAR(r->shared.s.angles[YAW], 90.0f, 1e-3f);
    EXPECT_NEAR(s->shared.s.angles[ROLL], -45.0f, 1e-3f);
    EXPECT_FLOAT_EQ(s->shared.s.angles[YAW], 0.0f);
}

TEST_F(Movers, WaterVolumeTogglesAsASlidingDoor) {
    Model(1, 0, 0, 0, 64, 64, 64);
    // Angle -1 means straight up. No lip is taken off for water, so the travel is the full 64.
    Begin({{{"classname", "func_water"}, {"model", "*1"}, {"angle", "-1"}, {"targetname", "w"}, {"sounds", "1"}}});
    Edict *water = Named("w");
    // Spawning turns the volume into a door, so a search by its original class name no longer
    // finds it. Flag 0x20 is the door's toggle flag.
    EXPECT_STREQ(water->classname, "func_door");
    EXPECT_EQ(water->spawnflags & 0x20, 0x20);
    EXPECT_FLOAT_EQ(water->mover.speed, 25.0f);
    EXPECT_EQ(water->team_master, water);
    Use(water);
    // 64 units at 25 a second take about 26 frames. Having arrived, the water stays until the
    // second use.
    FramesUntil(60, [&] { return water->mover.state == MOVER_TOP; });
    EXPECT_FLOAT_EQ(water->shared.s.origin[2], 64.0f);
    Use(water);
    FramesUntil(60, [&] { return water->mover.state == MOVER_BOTTOM; });
    EXPECT_FLOAT_EQ(water->shared.s.origin[2], 0.0f);
}

// ---------------------------------------------------------------------------
// Secret doors

TEST_F(Movers, SecretDoorMovesAsideThenAlongAndComesHome) {
    struct Case {
        const char *spawnflags;
        vec3_t first;
    };
    // The first step is as long as the brush is in that direction: 16 thick to either side, 128
    // tall downward. The second step then goes 64 forward, the brush's width.
    const Case cases[] = {
        {"0", {0, -16, 0}},     // to its right
        {"2", {0, 16, 0}},      // to its left
        {"4", {0, 0, -128}},    // down
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spawnflags);
        Model(1, -32, -8, 0, 32, 8, 128);
        Begin({{{"classname", "func_door_secret"}, {"model", "*1"}, {"spawnflags", c.spawnflags}, {"wait", "1"}}});
        // Looked up as func_door because the spawn changes the class name.
        Edict *door = OfClass("func_door");
        ASSERT_NE(door, nullptr);
        EXPECT_EQ(door->take_damage, 1) << "an unnamed one opens when shot";
        EXPECT_EQ(door->team_master, door);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(door->position1[k], c.first[k]);
        // The second place is measured from the first, not from the closed one, so the path has a
        // corner in it.
        EXPECT_FLOAT_EQ(door->position2[0], c.first[0] + 64.0f);

        const int n = G_EntityNumber(door);
        // The shot starts the sequence, and further damage is off until the door is home again.
        door->die(door, nullptr, nullptr, 10, door->shared.s.origin);
        EXPECT_EQ(door->take_damage, 0);
        EXPECT_EQ(fgi::CountCalls("SetAreaPortalState " + std::to_string(n) + " 1"), 1);
        // Both stops are compared exactly; the planned moves end on their points without a
        // rounding rest.
        FramesUntil(60, [&] { return VectorCompare(door->shared.s.origin, door->position1); });
        EXPECT_TRUE(VectorCompare(door->shared.s.origin, door->position1));
        FramesUntil(60, [&] { return VectorCompare(door->shared.s.origin, door->position2); });
        EXPECT_TRUE(VectorCompare(door->shared.s.origin, door->position2));
        // Moving, it ignores uses.
        Frame();
        Use(door);
        // Waits for damage to be on again as well as for the position, because the origin is also
        // zero before the door has moved.
        FramesUntil(200, [&] { return VectorCompare(door->shared.s.origin, vec3_origin) && door->take_damage; });
        EXPECT_TRUE(VectorCompare(door->shared.s.origin, vec3_origin));
        EXPECT_EQ(door->take_damage, 1);
        // Closed once, at the end of the way home and not at the stops on the way.
        EXPECT_EQ(fgi::CountCalls("SetAreaPortalState " + std::to_string(n) + " 0"), 1);
        TearDown();
        SetUp();
    }
}

TEST_F(Movers, NamedSecretDoorWithHealthRunsItsOwnSequenceWhenShot) {
    Model(1, -32, -8, 0, 32, 8, 128);
    // A name normally means the door is opened by use; the health key makes it open by damage as
    // well.
    Begin({{{"classname", "func_door_secret"}, {"model", "*1"}, {"targetname", "s"}, {"health", "50"}}});
    Edict *door = Named("s");
    EXPECT_EQ(door->max_health, 50);
    EXPECT_EQ(door->take_damage, 1);
    door->health = 0;
    door->die(door, nullptr, nullptr, 50, door->shared.s.origin);
    // Arrival at position1 shows that the shot ran the sideways sequence of a secret door and not
    // the straight slide of an ordinary one.
    FramesUntil(30, [&] { return VectorCompare(door->shared.s.origin, door->position1); });
    EXPECT_TRUE(VectorCompare(door->shared.s.origin, door->position1));
}

TEST_F(Movers, SecretDoorPlacedAwayFromTheOriginIgnoresUses) {
    Model(1, -32, -8, 0, 32, 8, 128);
    Begin({{{"classname", "func_door_secret"}, {"model", "*1"}, {"targetname", "s"}, {"origin", "0 0 1"}}});
    Edict *door = Named("s");
    // The door starts only while its origin is (0 0 0). At height 1 it counts as being under way
    // and a use has no effect.
    Use(door);
    Frames(20);
    EXPECT_FLOAT_EQ(door->shared.s.origin[1], 0.0f);
    EXPECT_FLOAT_EQ(door->shared.s.origin[2], 1.0f);
}

TEST_F(Movers, EveryDoorKindOutsideATeamIsItsOwnMaster) {
    Model(1, 0, 0, 0, 64, 64, 64);
    Begin({{{"classname", "func_door"}, {"model", "*1"}, {"targetname", "a"}},
           {{"classname", "func_door_rotating"}, {"model", "*1"}, {"targetname", "b"}},
           {{"classname", "func_water"}, {"model", "*1"}, {"targetname", "c"}},
           {{"classname", "func_door_secret"}, {"model", "*1"}, {"targetname", "d"}}});
    // The doors act through team_master, so a single door needs it to point to itself just as the
    // first door of a team does.
    for (const char *name : {"a", "b", "c", "d"}) {
        Edict *door = Named(name);
        ASSERT_NE(door, nullptr) << name;
        EXPECT_EQ(door->team_master, door) << name;
    }
}

// ---------------------------------------------------------------------------
// Non-positive speeds from map keys

TEST_F(Movers, UnusableSpeedsTakeTheClassDefault) {
    struct Case {
        const char *classname;
        Keys keys;
        // Reads the field the class moves by, since some keep their speed in the mover plan and
        // others in the entity's own speed field.
        std::function<float(const Edict *)> read;
        float expected;
    };
    const auto mover_speed = [](const Edict *e) { return e->mover.speed; };
    const auto mover_accel = [](const Edict *e) { return e->mover.accel; };
    const auto mover_decel = [](const Edict *e) { return e->mover.decel; };
    const auto speed = [](const Edict *e) { return e->speed; };
    // Negative and non-numeric values fall back to a default. For a door's acceleration and
    // deceleration that is the door's speed, here the given 200, while a plat has its own default
    // of 5. The conveyor needs flag 1 to run from the start, because otherwise its speed reads 0
    // until it is used.
    const Case cases[] = {
        {"func_door", {{"speed", "-5"}}, mover_speed, 400.0f},
        {"func_door", {{"speed", "200"}, {"accel", "-1"}}, mover_accel, 200.0f},
        {"func_door", {{"speed", "200"}, {"decel", "-1"}}, mover_decel, 200.0f},
        {"func_door_rotating", {{"speed", "-5"}}, mover_speed, 100.0f},
        {"func_plat", {{"speed", "-50"}}, mover_speed, 20.0f},
        {"func_plat", {{"accel", "-3"}}, mover_accel, 5.0f},
        {"func_plat", {{"decel", "nan"}}, mover_decel, 5.0f},
        {"func_button", {{"speed", "-1"}}, mover_speed, 40.0f},
        {"func_train", {{"speed", "-1"}}, mover_speed, 100.0f},
        {"func_water", {{"speed", "-1"}}, mover_speed, 25.0f},
        {"func_rotating", {{"speed", "-1"}}, speed, 100.0f},
        {"func_bobbing", {{"speed", "-1"}}, speed, 4.0f},
        {"func_pendulum", {{"speed", "-1"}}, speed, 30.0f},
        {"func_conveyor", {{"speed", "-1"}, {"spawnflags", "1"}}, speed, 100.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classname + std::string(" ") + c.keys[0].first);
        // The brush reaches 64 below its origin, which gives the pendulum a length to swing with.
        Model(1, 0, 0, -64, 64, 64, 64);
        Keys keys = {{"classname", c.classname}, {"model", "*1"}, {"targetname", "x"}};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        Begin({keys});
        Edict *e = Named("x");
        ASSERT_NE(e, nullptr);
        EXPECT_FLOAT_EQ(c.read(e), c.expected);
        // A bad value may spoil the arithmetic only once the entity moves, so the level runs on
        // for three seconds before the check.
        Frames(30);
        EXPECT_TRUE(AllFinite());
        TearDown();
        SetUp();
    }
}

TEST_F(Movers, BrushEntityWithoutAModelIsDroppedNotFatal) {
    for (const char *cls : {"func_plat", "func_door", "func_door_rotating", "func_door_secret", "func_water",
                            "func_button", "func_rotating", "func_train", "func_conveyor", "func_killbox",
                            "func_bobbing", "func_pendulum", "trigger_multiple", "trigger_hurt", "trigger_push",
                            "func_wall", "func_object", "func_static", "func_explosive", "target_character"}) {
        SCOPED_TRACE(cls);
        // Developer output is on because the warning checked below goes there.
        Start({{"deathmatch", "0"}, {"developer", "1"}});
        // The level must load without an error while the single bad entity is dropped with a
        // warning that names its class and place.
        EXPECT_EQ(ErrorOf([&] { Spawn(Block({{"classname", "worldspawn"}}) + Block({{"classname", cls}})); }), "");
        EXPECT_EQ(OfClass(cls), nullptr);
        EXPECT_TRUE(Printed(std::string(cls) + " without a model at (0 0 0)\n"));
        TearDown();
        SetUp();
    }
}

// ---------------------------------------------------------------------------
// Trains

class Trains : public Movers {
protected:
    // Filled in by Track, or by the test itself where it lays out its own corners.
    Edict *train = nullptr;

    // A train with mins (-16 -16 -4) over corners c1 (100 0 0) -> c2 (200 0 0) -> c3 (200 100 0) -> c1.
    void Track(const Keys &train_keys, const Keys &c2_keys = {}) {
        Model(1, -16, -16, -4, 16, 16, 4);
        Keys t = {{"classname", "func_train"}, {"model", "*1"}, {"target", "c1"}, {"speed", "100"}};
        // The caller's keys are added after the common ones, here and for the second corner.
        t.insert(t.end(), train_keys.begin(), train_keys.end());
        Keys c2 = {{"classname", "path_corner"}, {"targetname", "c2"}, {"target", "c3"}, {"origin", "200 0 0"}};
        c2.insert(c2.end(), c2_keys.begin(), c2_keys.end());
        // The corners form a closed loop, so without a stop the train runs on for as long as the
        // level does.
        Begin({t,
               {{"classname", "path_corner"}, {"targetname", "c1"}, {"target", "c2"}, {"origin", "100 0 0"}},
               c2,
               {{"classname", "path_corner"}, {"targetname", "c3"}, {"target", "c1"}, {"origin", "200 100 0"}}});
        train = OfClass("func_train");
    }

    // Where the train stands at a corner: its minimum corner on it.
    static float AtX(float corner_x) { return corner_x + 16.0f; }
};

TEST_F(Trains, UnnamedTrainStandsOnItsFirstCornerAndStartsTwoThinksIn) {
    Track({});
    Frame();
    // The train puts its minimum corner on the path point, so its origin is the point less the
    // mins: 100 + 16, 0 + 16 and 0 + 4.
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(100));
    EXPECT_FLOAT_EQ(train->shared.s.origin[1], 16.0f);
    EXPECT_FLOAT_EQ(train->shared.s.origin[2], 4.0f);
    EXPECT_TRUE(VectorCompare(train->velocity, vec3_origin));
    Frame();   // 0.2 s: sets off
    EXPECT_FLOAT_EQ(train->velocity[0], 100.0f);
    // While moving, the train's target is the corner it is heading for, so a change of target
    // marks an arrival.
    EXPECT_EQ(train->target_entity, Named("c2"));
    Frame();
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(100) + 10.0f);
    FramesUntil(30, [&] { return train->target_entity == Named("c3"); });
    // In the frame in which it aims at c3 it still stands exactly on c2.
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(200));
}

TEST_F(Trains, NamedTrainWaitsOnItsFirstCornerUntilUsed) {
    Track({{"targetname", "t"}});
    // Two seconds, ten times what an unnamed train needs to set off.
    Frames(20);
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(100));
    EXPECT_TRUE(VectorCompare(train->velocity, vec3_origin));
    Use(train);
    // One frame begins the move and the next shows the first travel.
    Frames(2);
    EXPECT_GT(train->shared.s.origin[0], AtX(100));
}

TEST_F(Trains, CornerThatWaitsForEverStopsAnOrdinaryTrain) {
    Track({}, {{"wait", "-1"}});
    // Ten seconds are far more than the one second from c1 to c2, so the train has long been
    // standing there.
    Frames(100);
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(200));
    EXPECT_FLOAT_EQ(train->shared.s.origin[1], 16.0f);
    Use(train);   // moving flag still set: a use does nothing
    Frames(30);
    EXPECT_FLOAT_EQ(train->shared.s.origin[1], 16.0f);
}

TEST_F(Trains, ToggleTrainWaitsAtSuchACornerForTheNextUse) {
    Track({{"spawnflags", "2"}}, {{"wait", "-1"}});
    Frames(100);
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(200));
    // Flag 1 says that the train is running. A toggle train clears it at this stop, so the next
    // use starts it, while an ordinary train keeps it set.
    EXPECT_EQ(train->spawnflags & 1, 0);
    EXPECT_EQ(train->target_entity, Named("c3")) << "aimed at the next corner";
    Use(train);
    FramesUntil(30, [&] { return train->target_entity == Named("c1"); });
    // Arrived at c3: y 100 plus the offset of 16.
    EXPECT_FLOAT_EQ(train->shared.s.origin[1], 116.0f);
}

TEST_F(Trains, ToggleTrainStopsWhereItIsAndResumesToTheSameCorner) {
    Track({{"spawnflags", "2"}});
    // The train sets off in the second frame, so after six it is between c1 and c2.
    Frames(6);
    const float x = train->shared.s.origin[0];
    EXPECT_GT(x, AtX(100));
    Use(train);
    // The use cuts the move short. After a second the train must not have drifted, and the second
    // use sends it on to c2, the corner it was heading for.
    Frames(10);
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], x);
    Use(train);
    FramesUntil(30, [&] { return train->target_entity == Named("c3"); });
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(200));
}

TEST_F(Trains, CornersAtOnePointStepOneCornerAFrameInsteadOfRecursing) {
    Model(1, -16, -16, -4, 16, 16, 4);
    // One train runs between two corners on the same spot, the other has a corner that leads back
    // to itself. A move of no length finishes inside the call that starts it, so going straight on
    // to the next corner would never return.
    Begin({{{"classname", "func_train"}, {"model", "*1"}, {"target", "a"}},
           {{"classname", "path_corner"}, {"targetname", "a"}, {"target", "b"}, {"origin", "50 0 0"}},
           {{"classname", "path_corner"}, {"targetname", "b"}, {"target", "a"}, {"origin", "50 0 0"}},
           {{"classname", "func_train"}, {"model", "*1"}, {"target", "self"}},
           {{"classname", "path_corner"}, {"targetname", "self"}, {"target", "self"}, {"origin", "-50 0 0"}}});
    Edict *loop = OfClass("func_train");
    Edict *own = OfClass("func_train", loop);
    Frames(3);
    Edict *seen = loop->target_entity;
    // Counting the changes of target shows that the train still goes through its path and was not
    // simply stopped.
    int changes = 0;
    for (int i = 0; i < 40; i++) {
        Frame();
        if (loop->target_entity != seen)
            changes++;
        seen = loop->target_entity;
    }
    // About one change in two frames at the least over the 40 frames.
    EXPECT_GE(changes, 19);
    EXPECT_EQ(own->target_entity, Named("self"));
    EXPECT_FLOAT_EQ(loop->shared.s.origin[0], 66.0f);
    EXPECT_TRUE(AllFinite());
}

TEST_F(Trains, TeleportCornerIsJumpedToAndTwoInARowStopTheTrain) {
    Model(1, -16, -16, -4, 16, 16, 4);
    // Flag 1 on a corner makes the train appear there instead of travelling to it. The corner
    // named jump is followed by an ordinary one, while j2 leads straight to j3, two jumps in a
    // row.
    Begin({{{"classname", "func_train"}, {"model", "*1"}, {"target", "a"}},
           {{"classname", "path_corner"}, {"targetname", "a"}, {"target", "jump"}, {"origin", "0 0 0"}},
           {{"classname", "path_corner"}, {"targetname", "jump"}, {"target", "far"}, {"origin", "500 0 0"},
            {"spawnflags", "1"}},
           {{"classname", "path_corner"}, {"targetname", "far"}, {"target", "j2"}, {"origin", "600 0 0"}},
           {{"classname", "path_corner"}, {"targetname", "j2"}, {"target", "j3"}, {"spawnflags", "1"}},
           {{"classname", "path_corner"}, {"targetname", "j3"}, {"target", "a"}, {"spawnflags", "1"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    train = OfClass("func_train");
    Frames(2);
    // 500 plus the offset of 16, reached in the frame the train sets off, which 10 units a frame
    // could not do.
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], 516.0f) << "jumped";
    EXPECT_TRUE(HasEvent(train, EV_TELEPORT));
    EXPECT_EQ(train->target_entity, Named("far"));
    // The pair of jumps is met only after the ride to the corner named far. The warning gives the
    // place of the offending corner, which has no origin key and so stands at zero.
    FramesUntil(40, [&] { return Printed("connected teleport path_corners"); });
    EXPECT_TRUE(Printed("connected teleport path_corners, see path_corner at (0 0 0)\n"));
}

TEST_F(Trains, ElevatorSendsItsTrainToTheUsersPathTarget) {
    Model(1, -16, -16, -4, 16, 16, 4);
    Begin({{{"classname", "func_train"}, {"model", "*1"}, {"target", "c1"}, {"targetname", "t"}},
           {{"classname", "path_corner"}, {"targetname", "c1"}, {"target", "c2"}, {"origin", "100 0 0"}},
           {{"classname", "path_corner"}, {"targetname", "c2"}, {"origin", "200 0 0"}},
           {{"classname", "trigger_elevator"}, {"targetname", "e"}, {"target", "t"}},
           {{"classname", "func_button"}, {"model", "*1"}, {"target", "e"}, {"pathtarget", "c2"}}});
    train = Named("t");
    Edict *elevator = Named("e");
    // The elevator looks up its train after spawning, which also lets the train settle on c1.
    // Until then it has no use function, hence the assert.
    Frames(2);
    ASSERT_NE(elevator->use, nullptr);
    EXPECT_EQ(elevator->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    Edict *button = OfClass("func_button");
    level.current_entity = nullptr;
    // The corner to go to comes from the pathtarget of the button passed in, not from the
    // elevator, so several buttons can send one train to different places.
    elevator->use(elevator, button, button);
    FramesUntil(30, [&] { return train->shared.s.origin[0] == AtX(200); });
    EXPECT_FLOAT_EQ(train->shared.s.origin[0], AtX(200));
}

TEST_F(Trains, ElevatorWhoseTrainWasRemovedLeavesTheSlotAlone) {
    Model(1, -16, -16, -4, 16, 16, 4);
    Begin({{{"classname", "func_train"}, {"model", "*1"}, {"target", "c1"}, {"targetname", "t"}},
           {{"classname", "path_corner"}, {"targetname", "c1"}, {"origin", "100 0 0"}},
           {{"classname", "trigger_elevator"}, {"targetname", "e"}, {"target", "t"}},
           {{"classname", "func_button"}, {"model", "*1"}, {"pathtarget", "c1"}}});
    Frames(2);
    Edict *elevator = Named("e");
    train = Named("t");
    const int slot = G_EntityNumber(train);
    // The elevator found its train two frames ago and still holds the pointer, which now leads to
    // a freed slot.
    G_FreeEntity(train);
    Edict *button = OfClass("func_button");
    elevator->use(elevator, button, button);
    // Starting the removed train would have written a target, a think or a position into the free
    // slot.
    EXPECT_EQ(Ent(slot)->target_entity, nullptr);
    EXPECT_EQ(Ent(slot)->think, nullptr);
    EXPECT_TRUE(VectorCompare(Ent(slot)->shared.s.origin, vec3_origin));
}

TEST_F(Trains, BlockedTrainHurtsPlayersEveryHalfSecondAndNeverReverses) {
    Track({{"dmg", "7"}});
    Frames(2);
    // The train's front is at 132 and the player fills 133 to 165, one unit ahead. The wall at 176
    // leaves 11 units to be pushed before the player is pinned.
    Wall(AtX(100) + 60, -256, -256, AtX(100) + 100, 256, 256);
    Edict *player = Player(AtX(100) + 16 + 17, 0, 0);
    int hurt = 0;
    for (int i = 0; i < 20; i++) {
        means_of_death = 0;
        Frame();
        if (means_of_death == MOD_CRUSH)
            hurt++;
        // The velocity in x may fall to zero but must not turn negative, as it would if the train
        // turned back like a door.
        EXPECT_GE(train->velocity[0], 0.0f);
    }
    // One hit every half second makes about four in these 2 s; the bounds leave one either way for
    // the start and the rounding to frames.
    EXPECT_GE(hurt, 3);
    EXPECT_LE(hurt, 5);
    (void)player;
}

// ---------------------------------------------------------------------------
// Timers, conveyors, kill boxes

TEST_F(Movers, TimerWithoutWaitOrRandomFiresEveryOneSecondGiveOrTakePointNine) {
    // Neither wait nor random is given, so both start out at 1. A random part as large as the wait
    // could give a delay of zero, so it is cut to 0.1 less than the wait, 0.9.
    Begin({{{"classname", "func_timer"}, {"target", "t"}, {"spawnflags", "1"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("func_timer at (0 0 0) has random >= wait\n"));
    Edict *timer = OfClass("func_timer");
    EXPECT_NEAR(timer->random, 0.9f, 1e-6f);
    Listener("t");
    Frames(600);
    // A reference, so it grows with later uses; that is why the count is copied before the timer
    // is switched off.
    const std::vector<float> &t = Uses().times;
    ASSERT_GT(t.size(), 20u);
    // The first firing has one second added: 1 + 1 - 0.9 is 1.1 and 1 + 1 + 0.9 is 2.9. The extra
    // 0.1 at the upper end is one frame of rounding.
    EXPECT_GE(t[0], 1.1f - 1e-3f);
    EXPECT_LE(t[0], 2.9f + 0.1f);
    float shortest = 10, longest = 0;
    for (std::size_t i = 1; i < t.size(); i++) {
        shortest = std::fmin(shortest, t[i] - t[i - 1]);
        longest = std::fmax(longest, t[i] - t[i - 1]);
    }
    EXPECT_GE(shortest, 0.1f - 1e-3f);
    EXPECT_LE(longest, 1.9f + 0.1f);
    // Over some fifty intervals both ends of the range should turn up, which shows that the random
    // part works in both directions.
    EXPECT_LT(shortest, 0.6f);
    EXPECT_GT(longest, 1.4f);

    Use(timer);   // off
    const std::size_t fired = t.size();
    Frames(50);
    EXPECT_EQ(Uses().times.size(), fired);
}

TEST_F(Movers, ConveyorGetsItsSpeedOnlyOnItsFirstStartUnlessItToggles) {
    Model(1, 0, 0, 0, 64, 64, 8);
    Begin({{{"classname", "func_conveyor"}, {"model", "*1"}, {"targetname", "once"}, {"speed", "150"}},
           {{"classname", "func_conveyor"}, {"model", "*1"}, {"targetname", "tog"}, {"spawnflags", "2"}}});
    for (const char *name : {"once", "tog"}) {
        SCOPED_TRACE(name);
        Edict *c = Named(name);
        // The toggling conveyor has no speed key and gets the default of 100.
        const float full = std::string(name) == "once" ? 150.0f : 100.0f;
        const bool toggles = c->spawnflags & 2;
        // The speed waits elsewhere until the first use starts the belt.
        EXPECT_FLOAT_EQ(c->speed, 0.0f);
        c->use(c, nullptr, nullptr);
        EXPECT_FLOAT_EQ(c->speed, full);
        c->use(c, nullptr, nullptr);
        EXPECT_FLOAT_EQ(c->speed, 0.0f);
        c->use(c, nullptr, nullptr);
        // Stopping gives up the speed unless flag 2 is set, so a conveyor without that flag has
        // nothing to start with the third time.
        EXPECT_FLOAT_EQ(c->speed, toggles ? full : 0.0f);
    }
}

TEST_F(Movers, KillBoxClearsItsBrushWhenUsed) {
    Model(1, -64, -64, 0, 64, 64, 128);
    Begin({{{"classname", "func_killbox"}, {"model", "*1"}, {"targetname", "k"}}});
    Edict *box = Named("k");
    // Neither solid nor sent to clients: the brush has no effect on the player standing in it
    // until it is used.
    EXPECT_EQ(box->shared.solid, SOLID_NOT);
    EXPECT_EQ(box->shared.svflags, SVF_NOCLIENT);
    Player(0, 0, 40);
    means_of_death = 0;
    // The use kills what is inside the brush in the manner of a telefrag.
    Use(box);
    EXPECT_EQ(means_of_death, MOD_TELEFRAG);
}

// ---------------------------------------------------------------------------
// Bobbing and pendulum brushes

TEST_F(Movers, BobbingBrushLagsBehindItsSineAndStaysShortOfItsHeight) {
    Model(1, -16, -16, -16, 16, 16, 16);
    Begin({{{"classname", "func_bobbing"}, {"model", "*1"}},
           {{"classname", "func_bobbing"}, {"model", "*1"}, {"targetname", "nan"}, {"phase", "1e999"}}});
    Edict *bob = OfClass("func_bobbing");
    float highest = 0;
    for (int i = 0; i < 80; i++) {
        Frame();
        highest = std::fmax(highest, bob->shared.s.origin[2]);
        // The curve the brush aims at: 32 units high with a period of 4 s, so the 80 frames cover
        // two full swings.
        const float sine = 32.0f * std::sin(level.time / 4.0f * static_cast<float>(2.0 * ZV_PI));
        if (i == 10) {   // rising: behind the sine
            EXPECT_LT(bob->shared.s.origin[2], sine);
        }
    }
    EXPECT_GT(highest, 10.0f);
    // The brush moves by a velocity worked out a frame before, so it trails the curve and turns
    // round a little below the full 32.
    EXPECT_LT(highest, 31.0f);
    EXPECT_TRUE(AllFinite()) << "an unusable phase stays at rest";
}

TEST_F(Movers, PendulumSwingsByGravityAndDepthAndHangsWithoutGravity) {
    Model(1, -8, -8, -128, 8, 8, 0);
    Begin({{{"classname", "func_pendulum"}, {"model", "*1"}}});
    Edict *p = OfClass("func_pendulum");
    // The swing rate is the square root of gravity over three times the depth below the origin,
    // divided by two pi: 800 / (3 * 128) is about 2.08, its root 1.44, and the result about 0.23
    // swings a second.
    EXPECT_NEAR(p->mover.cycle, std::sqrt(800.0f / 384.0f) / (2.0f * static_cast<float>(ZV_PI)), 1e-5f);
    EXPECT_NEAR(p->mover.cycle, 0.23f, 0.005f);
    int crossings = 0;
    float last = 0, widest = 0;
    for (int i = 0; i < 200; i++) {
        Frame();
        const float roll = p->shared.s.angles[ROLL];
        // A change of sign is one pass through the middle. The first frame is skipped because
        // there is no earlier angle to compare it with.
        if ((roll > 0) != (last > 0) && i > 0)
            crossings++;
        last = roll;
        widest = std::fmax(widest, std::fabs(roll));
    }
    // Two passes a swing over 20 s at 0.23 swings a second give about 9.
    EXPECT_NEAR(crossings, 2.0f * 20.0f * p->mover.cycle, 1.5f);
    EXPECT_LT(widest, 30.0f);
    EXPECT_GT(widest, 5.0f);

    // Zero gravity gives no rate and negative gravity has no real root, so in both cases the rate
    // must be 0.
    for (const char *gravity : {"0", "-800"}) {
        SCOPED_TRACE(gravity);
        TearDown();
        SetUp();
        Model(1, -8, -8, -128, 8, 8, 0);
        // Started and spawned by hand because the gravity is a key of the world entity. The phase
        // of 0.5 would show as an angle if it were still used at rate 0.
        Start({{"deathmatch", "1"}});
        Spawn(Block({{"classname", "worldspawn"}, {"gravity", gravity}}) +
              Block({{"classname", "func_pendulum"}, {"model", "*1"}, {"phase", "0.5"}}));
        p = OfClass("func_pendulum");
        EXPECT_EQ(p->mover.cycle, 0.0f);
        Frames(30);
        EXPECT_TRUE(AllFinite());
        EXPECT_EQ(p->shared.s.angles[ROLL], 0.0f);
    }
}

TEST_F(Movers, OscillatorUsedFiresItsMastersTargets) {
    Model(1, -16, -16, -16, 16, 16, 16);
    Begin({{{"classname", "func_bobbing"}, {"model", "*1"}, {"team", "b"}, {"target", "t"}},
           {{"classname", "func_pendulum"}, {"model", "*1"}, {"team", "b"}}});
    Edict *master = OfClass("func_bobbing");
    Edict *slave = OfClass("func_pendulum");
    // The bobbing brush comes first in the map and leads the team; it is also the only one with a
    // target.
    ASSERT_EQ(slave->team_master, master);
    Listener("t");
    Edict *player = Player(300, 0, 0);
    // The slave passes the use on to its master's targets, with the player still as the activator.
    slave->use(slave, player, player);
    ASSERT_EQ(Uses().activators.size(), 1u);
    EXPECT_EQ(Uses().activators[0], player);
}

}  // namespace
