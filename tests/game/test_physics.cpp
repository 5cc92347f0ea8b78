// Entity physics and step movement on the recording engine stand-in: think
// timing, the velocity limit, tossing and bouncing onto a floor, pushers
// with riders and blockers, no-drop volumes, and the ground, liquid and
// step helpers of walking entities.

#include <cmath>
#include <string>

#include "tests/game/rulemod_fixture.h"

namespace {

// Each test starts on an empty level at one second, with no map boxes of its own yet. Tests add
// boxes and entities, then step one entity at a time through SV_Physics, so no other entity moves
// unless a pusher or a team chain moves it.
class Physics : public Rulemod {
protected:
    // The base fixture has to be set up before the game starts, and the world must be spawned
    // before the clock is set. Frame 10 and time 1.0 agree at a tenth of a second per frame, the
    // step behind the distances expected below: velocity 100 gives a move of 10 units.
    void SetUp() override {
        Rulemod::SetUp();
        Start({{"deathmatch", "1"}, {"dedicated", "1"}});
        Spawn("{ \"classname\" \"worldspawn\" }");
        level.framenum = 10;
        level.time = 1.0f;
        // Drops the text printed while starting and spawning, so that a later look at the output
        // sees what the test itself caused.
        Engine().printed.clear();
    }

    // Takes the low corner, then the high corner. The default contents of 1 is solid; liquid and
    // no-drop volumes pass their own bits. Boxes stay in the list until a test clears it, so a
    // later box adds to the earlier ones.
    static void AddWorldBox(float x0, float y0, float z0, float x1, float y1, float z1, int contents = 1) {
        fgi::WorldBox box{{x0, y0, z0}, {x1, y1, z1}, contents};
        Engine().world.push_back(box);
    }

    // A small box entity in the world.
    static Edict *Box(int movetype, float x, float y, float z, float half = 8.0f) {
        // The origin is at the centre of the box, so one resting on a floor at height 0 has its
        // origin at the half size: 8 by default.
        Edict *ent = ED_Alloc();
        ent->movetype = movetype;
        ent->shared.solid = SOLID_BBOX;
        ent->shared.clipmask = MASK_SOLID;
        VectorSet(ent->shared.mins, -half, -half, -half);
        VectorSet(ent->shared.maxs, half, half, half);
        VectorSet(ent->shared.s.origin, x, y, z);
        // Linking comes last, because the bounds in the world are built from the origin, mins and
        // maxs set above. Code that changes these afterwards works on the entity's own fields and
        // relies on the physics step to link it again.
        GI_LinkEntity(ent);
        return ent;
    }

    // A brush mover: a solid box of the given half extents about its origin.
    static Edict *Pusher(int movetype, float hx, float hy, float hz, float x = 0, float y = 0, float z = 0) {
        Edict *ent = ED_Alloc();
        ent->movetype = movetype;
        // SOLID_BSP marks it as a brush, although its shape is still given by mins and maxs. The
        // default origin of 0 is the usual closed position of a mover, so an expected origin reads
        // directly as the distance moved.
        ent->shared.solid = SOLID_BSP;
        VectorSet(ent->shared.mins, -hx, -hy, -hz);
        VectorSet(ent->shared.maxs, hx, hy, hz);
        VectorSet(ent->shared.s.origin, x, y, z);
        GI_LinkEntity(ent);
        return ent;
    }
};

// Shared by all tests that use CountThink, so each of them sets it to 0 before the step it
// measures.
int thinks;
void CountThink(Edict *) { thinks++; }

// Filled by RecordBlocked. Tests clear these before a push, so a null afterwards means that the
// blocked callback did not run.
Edict *blocked_self;
Edict *blocked_by;
void RecordBlocked(Edict *self, Edict *other) {
    blocked_self = self;
    blocked_by = other;
}

// ---------------------------------------------------------------------------
// Thinks

TEST_F(Physics, ThinkRunsWhenDueWithinAMillisecondAndNeverWhenUnset) {
    struct Case {
        float offset;   // next_think - level time; NaN for 0, -inf for negative
        bool runs;
    };
    // The limit lies between 0.0005 and 0.002 seconds ahead. The first case is overdue: 1.0 - 0.5
    // gives 0.5, which is still a positive time and so counts as set, unlike the zero and negative
    // times tested further down.
    const Case cases[] = {
        {-0.5f, true}, {0.0f, true}, {0.0005f, true}, {0.002f, false}, {0.1f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        Edict *ent = ED_Alloc();
        ent->think = CountThink;
        ent->next_think = level.time + c.offset;
        thinks = 0;
        SV_Physics(ent);
        EXPECT_EQ(thinks, c.runs ? 1 : 0);
        // Running a think clears its time, so the callback must set a new one to run again. A
        // think that is not yet due keeps its time.
        EXPECT_EQ(ent->next_think == 0.0f, c.runs);
        G_FreeEntity(ent);
    }
    // Zero and negative times are both earlier than the level time, yet they mean that no think is
    // set. Five steps check that such a think does not run late, and that the stored value is left
    // alone.
    for (const float never : {0.0f, -1.0f}) {
        Edict *ent = ED_Alloc();
        ent->think = CountThink;
        ent->next_think = never;
        thinks = 0;
        for (int frame = 0; frame < 5; frame++)
            SV_Physics(ent);
        EXPECT_EQ(thinks, 0) << never;
        EXPECT_EQ(ent->next_think, never);
    }
}

TEST_F(Physics, DueThinkWithoutCallbackAndUnknownMovetypeEndTheLevel) {
    Edict *ent = ED_Alloc();
    ent->next_think = level.time;
    // A due time with no callback is a fatal error and not a silent skip. ErrorOf gives back the
    // message with which the level ended.
    EXPECT_EQ(ErrorOf([&] { SV_Physics(ent); }), "NULL ent->think");
    // MOVETYPE_WALK is a valid type for players, but SV_Physics does not move it and treats it
    // like a number out of range. The message carries the offending value.
    for (const int bad : {MOVETYPE_WALK, 11, -1}) {
        ent->movetype = bad;
        EXPECT_EQ(ErrorOf([&] { SV_Physics(ent); }), "SV_Physics: bad movetype " + std::to_string(bad));
    }
}

TEST_F(Physics, NoclipGlidesThroughWallsButNotInTheFrameItThinks) {
    AddWorldBox(20, -100, -100, 40, 100, 100);
    Edict *ent = Box(MOVETYPE_NOCLIP, 0, 0, 0);
    VectorSet(ent->velocity, 500, 0, 0);
    VectorSet(ent->angular_velocity, 0, 90, 0);
    SV_Physics(ent);
    // 500 units a second over a tenth of a second is 50, which lands past the wall spanning 20 to
    // 40. The turn of 90 degrees a second gives 9 in the same step.
    EXPECT_FLOAT_EQ(ent->shared.s.origin[0], 50.0f);
    EXPECT_FLOAT_EQ(ent->shared.s.angles[YAW], 9.0f);

    ent->think = CountThink;
    ent->next_think = level.time;
    thinks = 0;
    SV_Physics(ent);
    EXPECT_EQ(thinks, 1);
    // The velocity is still 500, so a second glide would have reached 100. Staying at 50 shows
    // that the frame of the think skips the move.
    EXPECT_FLOAT_EQ(ent->shared.s.origin[0], 50.0f);
}

// ---------------------------------------------------------------------------
// Velocity limit, tossing and bouncing

TEST_F(Physics, VelocityLimitScalesTheLengthNotEachComponent) {
    struct Case {
        vec3_t in;
        vec3_t out;
    };
    // In the second case the length is about 2121.3, so both parts are scaled by 2000 / 2121.3 to
    // 1414.2, although neither exceeds 2000 alone. The fourth has length 1732 and passes
    // unchanged. The zero vector must come through without a division by its length.
    const Case cases[] = {
        {{3000, 0, 0}, {2000, 0, 0}},
        {{1500, 1500, 0}, {1414.2136f, 1414.2136f, 0}},
        {{0, 0, -2500}, {0, 0, -2000}},
        {{1000, 1000, 1000}, {1000, 1000, 1000}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    Edict *ent = ED_Alloc();
    for (const Case &c : cases) {
        VectorCopy(c.in, ent->velocity);
        SV_ClampVelocity(ent);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(ent->velocity[k], c.out[k], 0.01f) << c.in[0] << " " << c.in[1] << " axis " << k;
    }
    // The limit is read from the cvar at the time of the call. The vector 300, 400 has length
    // exactly 500 and is left as it is; 600, 800 has length 1000 and is halved, which keeps its
    // direction.
    fgi::SetCvar("sv_maxvelocity", "500");
    VectorSet(ent->velocity, 300, 400, 0);
    SV_ClampVelocity(ent);
    EXPECT_FLOAT_EQ(ent->velocity[0], 300.0f);
    VectorSet(ent->velocity, 600, 800, 0);
    SV_ClampVelocity(ent);
    EXPECT_NEAR(ent->velocity[0], 300.0f, 0.01f);
    EXPECT_NEAR(ent->velocity[1], 400.0f, 0.01f);
}

TEST_F(Physics, FallingOntoAFloorLandsOrBouncesByTheClippedSpeed) {
    AddWorldBox(-256, -256, -64, 256, 256, 0);
    struct Case {
        int movetype;
        float vz;
        bool lands;
        float after_vz;   // when it bounces
    };
    const Case cases[] = {
        {MOVETYPE_BOUNCE, -100.0f, true, 0.0f},     // leaves the 1.5 clip with 50, below 60
        {MOVETYPE_BOUNCE, -200.0f, false, 100.0f},  // 100: bounces on
        {10, -200.0f, false, 100.0f},               // the unnamed type bounces alike
        {MOVETYPE_TOSS, -200.0f, true, 0.0f},
        {MOVETYPE_FLYMISSILE, -200.0f, true, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "movetype " << c.movetype << " vz " << c.vz);
        // The bottom of the box starts 4 units above the floor. Even the slowest case falls 10
        // units in a frame, so every case hits the floor within the single step.
        Edict *ent = Box(c.movetype, 0, 0, 12);
        ent->gravity_scale = 0.0f;   // the speed at impact is the one given
        VectorSet(ent->velocity, 0, 0, c.vz);
        VectorSet(ent->angular_velocity, 0, 45, 0);
        SV_Physics(ent);
        EXPECT_NEAR(ent->shared.s.origin[2], 8.0f, 0.01f);
        // Entity 0 is the world. A bounce leaves the ground unset, which is what lets the next
        // frame move the entity again.
        EXPECT_EQ(ent->ground_entity == Ent(0), c.lands);
        if (c.lands) {
            EXPECT_EQ(ent->velocity[2], 0.0f);
            EXPECT_EQ(ent->angular_velocity[YAW], 0.0f);
            // Resting: it stays put, think apart, until the ground goes.
            VectorSet(ent->shared.s.origin, 0, 0, 30);
            // The entity was lifted to 30 by hand but still has a ground entity, so the step
            // returns before moving it. A toss entity whose ground is still set does not notice
            // that it hangs in the air.
            SV_Physics(ent);
            EXPECT_EQ(ent->shared.s.origin[2], 30.0f);
        } else {
            EXPECT_NEAR(ent->velocity[2], c.after_vz, 0.01f);
        }
        G_FreeEntity(ent);
    }
}

TEST_F(Physics, GravityPullsTossButNotFlyingMissiles) {
    // One frame of gravity takes 80 units a second off a toss entity. The start at 500 is clear of
    // anything it could hit, so the speed read back is gravity alone.
    for (const int movetype : {MOVETYPE_TOSS, MOVETYPE_FLY, MOVETYPE_FLYMISSILE}) {
        Edict *ent = Box(movetype, 0, 0, 500);
        SV_Physics(ent);
        EXPECT_FLOAT_EQ(ent->velocity[2], movetype == MOVETYPE_TOSS ? -80.0f : 0.0f) << movetype;
        G_FreeEntity(ent);
    }
}

TEST_F(Physics, ThinkThatFreesATossedEntityEndsItsFrame) {
    Edict *ent = Box(MOVETYPE_TOSS, 0, 0, 500);
    // The think frees the very entity being stepped. The toss code has to look at inuse after the
    // think and stop, or it would go on to move and link a slot that is already free.
    ent->think = G_FreeEntity;
    ent->next_think = level.time;
    SV_Physics(ent);
    EXPECT_FALSE(ent->shared.inuse);
    // Linking sets the area pointers, so a null here shows that the slot is in no area list after
    // the step.
    EXPECT_FALSE(ent->shared.area.prev) << "a freed slot was linked again";
}

TEST_F(Physics, EnteringAndLeavingLiquidSplashes) {
    constexpr int kWater = 0x20;
    AddWorldBox(-256, -256, -256, 256, 256, 0, kWater);
    Edict *ent = Box(MOVETYPE_FLY, 0, 0, 5);
    VectorSet(ent->velocity, 0, 0, -100);
    // Moves the origin from 5 to -5, through the water surface at 0. A flying entity has no
    // gravity, so the depths can be added up from the velocity alone.
    SV_Physics(ent);
    EXPECT_EQ(ent->water_level, 1);
    ASSERT_EQ(Engine().sounds.size(), 1u);
    // The splash is a sound at a position, owned by the world and not by the entity.
    EXPECT_EQ(Engine().sounds[0].ent, 0);
    EXPECT_FLOAT_EQ(Engine().sounds[0].origin[2], 5.0f);   // where it was before the move
    // Sound indices start at 1, so the name is found one place lower in the list.
    EXPECT_EQ(Engine().sound_names[Engine().sounds[0].soundindex - 1], "sound/misc/h2ohit1.wav");
    // Goes on from -5 to -15. It was in water before and after the step, so no second splash is
    // added: the sound comes from the change, not from being in the liquid.
    SV_Physics(ent);
    EXPECT_EQ(Engine().sounds.size(), 1u);

    // Rises 20 units from -15 to 5 and leaves the water. On the way out the sound is placed at the
    // new origin, on the way in it was the old one, so both splashes are heard above the surface.
    VectorSet(ent->velocity, 0, 0, 200);
    SV_Physics(ent);
    EXPECT_EQ(ent->water_level, 0);
    ASSERT_EQ(Engine().sounds.size(), 2u);
    EXPECT_FLOAT_EQ(Engine().sounds[1].origin[2], ent->shared.s.origin[2]);
}

TEST_F(Physics, ItemsInANoDropVolumeGoOrGoHome) {
    AddWorldBox(-256, -256, -256, 256, 256, 0, CONTENTS_NO_DROP);
    struct Case {
        const char *classname;
        const char *item;
        bool freed;
        const char *message;
    };
    // All three carry the same item, so the classname alone decides the outcome. An ordinary item
    // is freed; a flag is announced as returned, and its entity is still in use afterwards.
    const Case cases[] = {
        {"item_quad", "Quad Damage", true, nullptr},
        {"team_CTF_redflag", "Quad Damage", false, "The RED flag has returned!\n"},
        {"team_CTF_blueflag", "Quad Damage", false, "The BLUE flag has returned!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classname);
        Engine().printed.clear();
        Edict *ent = Box(MOVETYPE_TOSS, 0, 0, -20);
        ent->classname = c.classname;
        ent->item = G_FindItem(c.item);
        ASSERT_NE(ent->item, nullptr);
        SV_Physics(ent);
        EXPECT_EQ(!ent->shared.inuse, c.freed);
        if (c.message) {
            EXPECT_TRUE(Printed(c.message)) << Engine().printed;
        }
        if (ent->shared.inuse)
            G_FreeEntity(ent);
    }
    // Without an item nothing happens to it there.
    Edict *rock = Box(MOVETYPE_TOSS, 0, 0, -20);
    SV_Physics(rock);
    EXPECT_TRUE(rock->shared.inuse);
}

// ---------------------------------------------------------------------------
// Pushers

TEST_F(Physics, TurningPlatformCarriesItsRiderAndTurnsTheView) {
    Edict *platform = Pusher(MOVETYPE_PUSH, 128, 128, 8, 0, 0, -8);
    VectorSet(platform->angular_velocity, 0, 90, 0);   // 9 degrees a frame

    // Slot 1 belongs to a client, which gives the rider a player state whose view can be turned.
    // The feet are at 24 - 24 = 0, exactly the top of the platform at -8 + 8, and ground_entity is
    // what makes it a rider.
    Edict *rider = Ent(1);
    G_InitEntitySlot(rider);
    rider->movetype = MOVETYPE_WALK;
    rider->shared.solid = SOLID_BBOX;
    rider->shared.clipmask = MASK_PLAYERSOLID;
    VectorSet(rider->shared.mins, -15, -15, -24);
    VectorSet(rider->shared.maxs, 15, 15, 32);
    VectorSet(rider->shared.s.origin, 100, 0, 24);
    rider->ground_entity = platform;
    GI_LinkEntity(rider);
    GameClient *client = G_ClientOf(rider);
    client->shared.ps.move.delta_angles[YAW] = 0;

    SV_Physics(platform);
    EXPECT_FLOAT_EQ(platform->shared.s.angles[YAW], 9.0f);
    const float a = DEG2RAD(9.0f);
    // The rider circles the platform's origin: from 100, 0 it goes to about 98.77, 15.64 after 9
    // degrees. Its height is unchanged.
    EXPECT_NEAR(rider->shared.s.origin[0], 100.0f * std::cos(a), 0.01f);
    EXPECT_NEAR(rider->shared.s.origin[1], 100.0f * std::sin(a), 0.01f);
    EXPECT_FLOAT_EQ(rider->shared.s.origin[2], 24.0f);
    // The view offset is kept in units of 65536 to the full circle, so 9 degrees is 9 * 65536 /
    // 360. Without this the player would be carried round while still looking the old way.
    EXPECT_EQ(client->shared.ps.move.delta_angles[YAW], 1638);   // 1638.4 truncated
    EXPECT_EQ(rider->ground_entity, platform);

    // The offset adds up from frame to frame: 1638 + 1638 = 3276.
    SV_Physics(platform);
    EXPECT_EQ(client->shared.ps.move.delta_angles[YAW], 3276);
}

TEST_F(Physics, StopPusherFailsAtOnceAtABoxItCouldHavePushed) {
    for (const int movetype : {MOVETYPE_PUSH, MOVETYPE_STOP}) {
        SCOPED_TRACE(movetype);
        Edict *door = Pusher(movetype, 16, 64, 64);
        VectorSet(door->velocity, 100, 0, 0);
        door->blocked = RecordBlocked;
        door->think = CountThink;
        door->next_think = level.time + 5.0f;
        // The crate spans 22 to 38. The door's front goes from 16 to 26, so it overlaps the crate
        // by 4 units, yet a push carries the crate the full 10 units of the move.
        Edict *crate = Box(MOVETYPE_STEP, 30, 0, 0);
        blocked_self = blocked_by = nullptr;

        SV_Physics(door);
        if (movetype == MOVETYPE_PUSH) {
            EXPECT_FLOAT_EQ(door->shared.s.origin[0], 10.0f);
            EXPECT_FLOAT_EQ(crate->shared.s.origin[0], 40.0f);
            EXPECT_EQ(blocked_self, nullptr);
            EXPECT_FLOAT_EQ(door->next_think, level.time + 5.0f);
        } else {
            EXPECT_EQ(door->shared.s.origin[0], 0.0f);
            EXPECT_EQ(crate->shared.s.origin[0], 30.0f);
            EXPECT_EQ(blocked_self, door);
            EXPECT_EQ(blocked_by, crate);
            // The obstacle stays readable after the push has failed, and is the same entity the
            // callback was given.
            EXPECT_EQ(SV_PushObstacle(), crate);
            EXPECT_FLOAT_EQ(door->next_think, level.time + 5.1f);   // the chain waits a frame
        }
        G_FreeEntity(door);
        G_FreeEntity(crate);
    }
}

TEST_F(Physics, BlockedChainIsPutBackWholeAndWaitsAFrame) {
    // The crate spans 18 to 34. The slave's front wants to go from 16 to 26, which would move the
    // crate to 28 to 44 and into the wall at 36. Its old place is no escape either, since the
    // slave would overlap it there.
    AddWorldBox(36, -256, -256, 100, 256, 256);   // a wall behind the crate
    Edict *master = Pusher(MOVETYPE_PUSH, 16, 16, 16, 0, 200, 0);
    Edict *slave = Pusher(MOVETYPE_PUSH, 16, 64, 64);
    // The master comes first in the chain and stands clear at y = 200, so it has already moved
    // when the slave is blocked. That is the case in which an undo limited to the failing part
    // would tear the team apart.
    master->team_chain = slave;
    slave->flags |= FL_TEAMSLAVE;
    for (Edict *part : {master, slave}) {
        VectorSet(part->velocity, 100, 0, 0);
        part->think = CountThink;
        part->next_think = level.time;
    }
    slave->blocked = RecordBlocked;
    Edict *crate = Box(MOVETYPE_STEP, 26, 0, 0);
    blocked_self = blocked_by = nullptr;
    thinks = 0;

    SV_Physics(slave);   // a slave is moved by its master only
    EXPECT_EQ(slave->shared.s.origin[0], 0.0f);
    SV_Physics(master);
    EXPECT_EQ(master->shared.s.origin[0], 0.0f) << "the part that moved is put back too";
    EXPECT_EQ(slave->shared.s.origin[0], 0.0f);
    EXPECT_EQ(crate->shared.s.origin[0], 26.0f);
    // The callback runs on the part that was blocked, not on the master that started the move.
    EXPECT_EQ(blocked_self, slave);
    EXPECT_EQ(blocked_by, crate);
    // Both thinks were due, but a blocked chain does not run them. Their times are put back by a
    // frame instead, so a mover timed to stop at its end does not stop short.
    EXPECT_EQ(thinks, 0);
    EXPECT_FLOAT_EQ(master->next_think, level.time + 0.1f);
    EXPECT_FLOAT_EQ(slave->next_think, level.time + 0.1f);

    Engine().world.clear();
    SV_Physics(master);
    EXPECT_FLOAT_EQ(master->shared.s.origin[0], 10.0f);
    EXPECT_FLOAT_EQ(slave->shared.s.origin[0], 10.0f);
    EXPECT_EQ(thinks, 0);   // due a frame later now
    // The thinks of the whole chain run from the master's step, so one call accounts for both.
    level.time += 0.1f;
    SV_Physics(master);
    EXPECT_EQ(thinks, 2);
}

TEST_F(Physics, RiderThatCannotBePushedButFitsWhereItWasStaysBehind) {
    // A low ledge stops the rider, not the platform sliding under it.
    AddWorldBox(9, -100, 1, 100, 100, 100);
    Edict *platform = Pusher(MOVETYPE_PUSH, 64, 64, 8, 0, 0, -8);
    VectorSet(platform->velocity, 100, 0, 0);
    platform->blocked = RecordBlocked;
    Edict *crate = Box(MOVETYPE_STEP, 0, 0, 8);
    crate->ground_entity = platform;
    blocked_self = nullptr;
    // When the pushed position is solid, the old one is tried before the move counts as blocked.
    // Here it fits, so the platform slides on and the crate is left behind.
    SV_Physics(platform);
    EXPECT_FLOAT_EQ(platform->shared.s.origin[0], 10.0f);
    EXPECT_EQ(crate->shared.s.origin[0], 0.0f);
    EXPECT_EQ(blocked_self, nullptr);
}

TEST_F(Physics, PushedListFullEndsTheLevelCleanly) {
    // Two parts that both carry every box: each box is listed twice.
    Edict *master = Pusher(MOVETYPE_PUSH, 4, 4, 4, 0, 0, -1000);
    Edict *sweeper = Pusher(MOVETYPE_PUSH, 5, 512, 512, 5, 0, 0);
    master->team_chain = sweeper;
    sweeper->flags |= FL_TEAMSLAVE;
    VectorSet(master->velocity, 100, 0, 0);
    VectorSet(sweeper->velocity, 100, 0, 0);
    // Counted after both pushers exist, so the boxes use up the remaining entity slots. The
    // assertion makes sure that two entries per box and one per pusher exceed the list; with a
    // smaller entity limit the test would prove nothing.
    const int boxes = game.maxentities - game.num_edicts;
    ASSERT_GT(2 * boxes + 2, MAX_EDICTS);
    for (int i = 0; i < boxes; i++) {
        Edict *box = Box(MOVETYPE_STEP, 3, 0, 0, 1);
        box->ground_entity = master;
    }
    EXPECT_EQ(ErrorOf([&] { SV_Physics(master); }), "pushed_p > &pushed[MAX_EDICTS], memory corrupted");
}

// ---------------------------------------------------------------------------
// Walking entities: ground, liquids, steps

TEST_F(Physics, GroundIsFoundUnlessRisingFast) {
    AddWorldBox(-256, -256, -64, 256, 256, 0);
    // The bottom is an eighth of a unit above the floor: near enough to count as standing, but far
    // enough to show that finding ground also snaps the origin down to 8.
    Edict *barrel = Box(MOVETYPE_STEP, 0, 0, 8.125f);
    barrel->shared.clipmask = MASK_MONSTERSOLID;
    struct Case {
        float vz;
        bool ground;
    };
    // A rise of exactly 100 still finds ground and has its upward speed cleared. Only above that
    // does the entity count as leaving the floor, which lets a jump or a blast lift it.
    for (const Case c : {Case{0.0f, true}, Case{100.0f, true}, Case{100.5f, false}, Case{-300.0f, true}}) {
        SCOPED_TRACE(c.vz);
        VectorSet(barrel->shared.s.origin, 0, 0, 8.125f);
        barrel->velocity[2] = c.vz;
        barrel->ground_entity = nullptr;
        G_CheckGround(barrel);
        EXPECT_EQ(barrel->ground_entity != nullptr, c.ground);
        if (c.ground) {
            EXPECT_FLOAT_EQ(barrel->shared.s.origin[2], 8.0f);
            EXPECT_EQ(barrel->velocity[2], 0.0f);
        }
    }
    // The barrel is still on the floor and its last speed was downward, so the flag alone keeps
    // the ground unset.
    barrel->flags |= FL_FLY;
    barrel->ground_entity = nullptr;
    G_CheckGround(barrel);
    EXPECT_EQ(barrel->ground_entity, nullptr);
}

TEST_F(Physics, LiquidDepthByFeetWaistAndHead) {
    constexpr int kWater = 0x20;
    AddWorldBox(-256, -256, -256, 256, 256, 0, kWater);
    Edict *body = Box(MOVETYPE_STEP, 0, 0, 0);
    VectorSet(body->shared.mins, -16, -16, -24);
    VectorSet(body->shared.maxs, 16, 16, 32);
    struct Case {
        float z;
        int level;
    };
    // The surface is at 0. At 22 the bottom is at -2, so just the feet are wet. At -30 the box
    // still reaches up to 2, yet the depth is 3: the head is tested at a point below the top of
    // the box.
    for (const Case c : {Case{50, 0}, Case{22, 1}, Case{-4, 2}, Case{-30, 3}}) {
        body->shared.s.origin[2] = c.z;
        G_CategorizeWater(body);
        EXPECT_EQ(body->water_level, c.level) << c.z;
        EXPECT_EQ(body->water_type & MASK_LIQUID, c.level ? kWater : 0) << c.z;
    }
}

TEST_F(Physics, DropToFloorSettlesWithin256Units) {
    AddWorldBox(-256, -256, -64, 256, 256, 0);
    // From 100 the floor is in reach, and the origin settles at the half size of 16. From 300 the
    // bottom is at 284, further than the 256 units searched, so no floor is found and no ground is
    // set.
    for (const float z : {100.0f, 300.0f}) {
        Edict *barrel = Box(MOVETYPE_STEP, 0, 0, z, 16);
        barrel->shared.clipmask = MASK_MONSTERSOLID;
        Monster_DropToFloor(barrel);
        if (z < 256.0f) {
            EXPECT_FLOAT_EQ(barrel->shared.s.origin[2], 16.0f);
            EXPECT_EQ(barrel->ground_entity, Ent(0));
        } else {
            EXPECT_FLOAT_EQ(barrel->shared.s.origin[2], z + 1.0f);   // hangs where it was, a unit up
        }
        G_FreeEntity(barrel);
    }
}

TEST_F(Physics, StepsClimbSmallStairsAndRefuseLedgesAndLiquids) {
    AddWorldBox(-512, -512, -64, 64, 512, 0);   // floor up to x = 64
    AddWorldBox(40, -512, 0, 512, 512, 10);     // a 10-unit step from x = 40
    Edict *barrel = Box(MOVETYPE_STEP, 0, 0, 16, 16);
    barrel->shared.clipmask = MASK_MONSTERSOLID;
    // Puts the origin at the feet, so the height read back is the height of the surface stood on.
    VectorSet(barrel->shared.mins, -16, -16, 0);
    VectorSet(barrel->shared.maxs, 16, 16, 32);

    // A walker climbs the step; one that steps a unit at a time stops at it.
    for (const int ai : {0, AI_NOSTEP}) {
        SCOPED_TRACE(ai);
        VectorSet(barrel->shared.s.origin, 0, 0, 0);
        barrel->monster.ai_flags = ai;
        barrel->ground_entity = Ent(0);
        // Ten steps of 4 units ask for 40 in all. The front edge starts at 16 and meets the stair
        // after 24, which leaves enough steps to be well up on it or clearly held back.
        for (int i = 0; i < 10; i++)
            Monster_WalkMove(barrel, 0.0f, 4.0f);
        if (ai) {
            EXPECT_LT(barrel->shared.s.origin[0] + 16.0f, 40.5f);
        } else {
            EXPECT_NEAR(barrel->shared.s.origin[2], 10.0f, 0.001f);
        }
    }

    // Nothing under the far side of the step: a ledge deeper than 18 units
    // is refused before any corner stands over it.
    VectorSet(barrel->shared.s.origin, 0, -200, 0);
    barrel->monster.ai_flags = AI_NOSTEP;
    Engine().world.clear();
    AddWorldBox(-512, -512, -64, 64, 512, 0);
    // Asks for 160 units, far more than the 48 between the front edge and the end of the floor.
    // The two bounds below show that it went close to the edge and was then refused.
    for (int i = 0; i < 40; i++)
        Monster_WalkMove(barrel, 0.0f, 4.0f);
    EXPECT_LE(barrel->shared.s.origin[0] + 16.0f, 64.0f);
    EXPECT_GT(barrel->shared.s.origin[0] + 16.0f, 56.0f);

    // Never into a liquid: water over the floor beyond y = 100.
    AddWorldBox(-512, 100, 0, 512, 512, 20, 0x20);
    VectorSet(barrel->shared.s.origin, 0, 0, 0);
    // Yaw 90 walks towards positive y. The origin stops short of 100 while the front edge, 16
    // units ahead, is already over the water, so the refusal goes by the middle of the box and not
    // by its edge.
    for (int i = 0; i < 40; i++)
        Monster_WalkMove(barrel, 90.0f, 4.0f);
    EXPECT_LT(barrel->shared.s.origin[1], 100.0f);
    EXPECT_GT(barrel->shared.s.origin[1], 90.0f);

    // No ground and no flight: no step at all.
    barrel->ground_entity = nullptr;
    EXPECT_EQ(Monster_WalkMove(barrel, 0.0f, 4.0f), 0);
}

TEST_F(Physics, StepEntityFallsSlidesWithFrictionAndLandsWithASound) {
    AddWorldBox(-512, -512, -64, 512, 512, 0);
    Edict *barrel = Box(MOVETYPE_STEP, 0, 0, 100, 16);
    barrel->shared.clipmask = MASK_MONSTERSOLID;
    barrel->health = 10;
    // The ground entity ends the loop, and the limit of 40 frames keeps a fall that finds no floor
    // from running for ever; the assertion below then reports it.
    for (int frame = 0; frame < 40 && !barrel->ground_entity; frame++)
        SV_Physics(barrel);
    ASSERT_EQ(barrel->ground_entity, Ent(0)) << "slides make a brush their ground";
    EXPECT_NEAR(barrel->shared.s.origin[2], 16.0f, 0.001f);
    ASSERT_FALSE(Engine().sounds.empty());
    EXPECT_EQ(Engine().sound_names[Engine().sounds.back().soundindex - 1], "sound/world/land.wav");
    EXPECT_EQ(Engine().sounds.back().attenuation, 2.0f);

    // On ground: friction takes 60 units per frame off 300.
    barrel->velocity[0] = 300.0f;
    SV_Physics(barrel);
    EXPECT_NEAR(barrel->velocity[0], 120.0f, 0.01f);
}

Edict *death_activator;
int death_uses;
void RecordDeathUse(Edict *, Edict *, Edict *activator) {
    death_uses++;
    death_activator = activator;
}

TEST_F(Physics, AMonsterDyingFallsDropsItsItemAndCallsItsDeathTargets) {
    Edict *monster = Box(MOVETYPE_STEP, 0, 0, 100);
    monster->classname = "monster_test";
    monster->flags = FL_FLY | FL_SWIM | FL_NOTARGET;
    // Carries one flag that has to survive death and one that has to go, as the flags above do
    // with FL_NOTARGET against flying and swimming. A corpse that kept FL_FLY would not fall.
    monster->monster.ai_flags = AI_GOOD_GUY_FLAG | AI_NOSTEP;
    monster->item = G_FindItem("Rockets");
    ASSERT_NE(monster->item, nullptr);
    monster->target = "walk";
    monster->deathtarget = "mourn";
    Edict *killer = Box(MOVETYPE_WALK, 200, 0, 100);
    monster->enemy = killer;
    Edict *mourner = Box(MOVETYPE_NONE, 0, 300, 100);
    mourner->targetname = "mourn";
    mourner->use = RecordDeathUse;
    death_uses = 0;
    death_activator = nullptr;

    // A dropped item is an entity of its own. The slots added from here on are searched for it,
    // since the monster gives up its own item pointer.
    const int before = game.num_edicts;
    G_MonsterDeathUse(monster);
    EXPECT_EQ(monster->flags, FL_NOTARGET);
    EXPECT_EQ(monster->monster.ai_flags, AI_GOOD_GUY_FLAG);
    EXPECT_EQ(monster->item, nullptr);
    bool dropped = false;
    for (int i = before; i < game.num_edicts; i++)
        dropped |= Ent(i)->shared.inuse && Ent(i)->item == G_FindItem("Rockets");
    EXPECT_TRUE(dropped);
    // The death target replaces the walking one, and the killer is the activator.
    EXPECT_EQ(death_uses, 1);
    EXPECT_EQ(death_activator, killer);

    // Without targets or an item nothing is dropped or called.
    Edict *plain = Box(MOVETYPE_STEP, 0, -300, 100);
    const int count = game.num_edicts;
    G_MonsterDeathUse(plain);
    EXPECT_EQ(game.num_edicts, count);
    // The count is still 1 from the first monster, so the one without a death target called
    // nothing.
    EXPECT_EQ(death_uses, 1);
}

}  // namespace
