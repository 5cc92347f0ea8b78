// Player movement on a synthetic world of brushes: floors, steps, slopes, a
// ladder face, a slick floor, water, creases and corners, plus scripted
// collision answers where a test needs one exact sequence of hits.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "game/g_local.h"
#include "game/p_move.h"
#include "tests/support/fake_game_import.h"

namespace {

constexpr int kWater = 0x20;
constexpr int kSlick = 2;
constexpr int kLadder = 8;
constexpr std::int16_t kGravity = 800;
constexpr std::int32_t kStandZ = 385;   // 24 + 1/16: resting on a floor whose top is z 0

int traces;

void WorldTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    traces++;
    fgi::TraceWorld(out, start, mins, maxs, end, nullptr, MASK_PLAYERSOLID);
}
int WorldContents(const float *point) { return fgi::PointContentsWorld(point); }

std::int16_t Angle(float degrees) { return static_cast<std::int16_t>(std::lround(degrees * 65536.0 / 360.0)); }

UserCmd Cmd(int msec, int forward = 0, int side = 0, int up = 0, float pitch = 0.0f, float yaw = 0.0f,
            int buttons = 0) {
    UserCmd c{};
    c.msec = static_cast<std::uint8_t>(msec);
    c.buttons = static_cast<std::uint8_t>(buttons);
    c.angles[PITCH] = Angle(pitch);
    c.angles[YAW] = Angle(yaw);
    c.forwardmove = static_cast<std::int16_t>(forward);
    c.sidemove = static_cast<std::int16_t>(side);
    c.upmove = static_cast<std::int16_t>(up);
    return c;
}

// A state at (x, y, z) in 1/16 units with velocity in units per second.
MoveState State(std::int32_t x16, std::int32_t y16, std::int32_t z16, float vx = 0, float vy = 0, float vz = 0) {
    MoveState s{};
    s.origin[0] = x16;
    s.origin[1] = y16;
    s.origin[2] = z16;
    s.velocity[0] = static_cast<std::int32_t>(vx * 16.0f);
    s.velocity[1] = static_cast<std::int32_t>(vy * 16.0f);
    s.velocity[2] = static_cast<std::int32_t>(vz * 16.0f);
    s.gravity = kGravity;
    return s;
}

float Units(std::int32_t v16) { return static_cast<float>(v16) / 16.0f; }

class PlayerMoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fgi::Reset();
        game_import = fgi::Import();
        for (Cvar *&var : move_cvars)
            var = nullptr;
        traces = 0;
    }
    void TearDown() override {
        for (Cvar *&var : move_cvars)
            var = nullptr;
        fgi::Reset();
    }

    static fgi::WorldBrush &Box(float x0, float y0, float z0, float x1, float y1, float z1, int contents = 1,
                                int surface_flags = 0, int ent = 0) {
        const vec3_t mins = {x0, y0, z0};
        const vec3_t maxs = {x1, y1, z1};
        fgi::State().brushes.push_back(fgi::BoxBrush(mins, maxs, contents, surface_flags));
        fgi::State().brushes.back().ent = ent;
        return fgi::State().brushes.back();
    }
    static void Floor(int surface_flags = 0) { Box(-4096, -4096, -64, 4096, 4096, 0, 1, surface_flags); }

    // A ramp rising toward +x from the line x = 0, z = 0, its top plane's
    // normal z being nz; the player at x = 256 rests 0.1 to 0.15 above it.
    static MoveState OnRamp(float nz) {
        const float s = std::sqrt(1.0f - nz * nz);
        const vec3_t mins = {0, -256, -64};
        const vec3_t maxs = {512, 256, 512 * s / nz};
        fgi::WorldBrush brush = fgi::BoxBrush(mins, maxs);
        brush.sides.push_back(fgi::BrushSide{{-s, 0, nz}, 0.0f, 0});
        fgi::State().brushes.push_back(brush);
        const double z = (0.1 + s * 256.0 + 15.0 * s + 24.0 * nz) / nz;
        return State(256 * 16, 0, static_cast<std::int32_t>(std::ceil(z * 16.0)));
    }

    static MoveRecord Run(const MoveState &s, const UserCmd &c, int snap_initial = 0) {
        MoveRecord rec{};
        rec.state = s;
        rec.cmd = c;
        rec.snap_initial = snap_initial;
        rec.trace = WorldTrace;
        rec.point_contents = WorldContents;
        PlayerMove(&rec);
        return rec;
    }

    // n commands, each on a fresh record as the module's caller builds it.
    static MoveRecord RunFor(MoveState s, const UserCmd &c, int n, bool *stepped = nullptr) {
        MoveRecord rec{};
        for (int i = 0; i < n; i++) {
            rec = Run(s, c);
            s = rec.state;
            if (stepped && rec.stepped)
                *stepped = true;
        }
        return rec;
    }
};

// ---------------------------------------------------------------------------
// Timers, frozen players, angles

TEST_F(PlayerMoveTest, ZeroMillisecondCommandStillCountsDownHoldTime) {
    Floor();
    MoveState s = State(0, 0, kStandZ);
    s.flags = MOVEFLAG_TELEPORTED;
    s.hold_time = 14;
    MoveRecord rec = Run(s, Cmd(0));
    EXPECT_EQ(rec.state.hold_time, 13);
    EXPECT_TRUE(rec.state.flags & MOVEFLAG_TELEPORTED);
    EXPECT_EQ(rec.state.origin[2], kStandZ);

    // The last unit clears all three timed bits together.
    s.flags = MOVEFLAG_TELEPORTED | 0x10;
    s.hold_time = 1;
    rec = Run(s, Cmd(0));
    EXPECT_EQ(rec.state.hold_time, 0);
    EXPECT_EQ(rec.state.flags & MOVEFLAG_TIMED, 0);

    // Longer commands take msec / 8 off.
    s.flags = MOVEFLAG_TELEPORTED;
    s.hold_time = 20;
    EXPECT_EQ(Run(s, Cmd(50)).state.hold_time, 14);
}

TEST_F(PlayerMoveTest, FrozenStateComesBackBitForBit) {
    Floor();
    MoveState s = State(1003, -77, 2001, 123.5f, -40.25f, 300);
    s.type = PM_FROZEN;
    s.flags = MOVEFLAG_DUCKED | MOVEFLAG_DASHING | 0x40;
    s.jump_timer = 200;
    s.walljump_count = 1;
    s.shock_timer = 90;
    s.knockback_timer = 30;
    s.hold_time = 7;
    s.delta_angles[YAW] = 1000;
    MoveRecord rec{};
    rec.state = s;
    rec.cmd = Cmd(40, 127, 127, 127, 10, 45, MOVE_BUTTON_SPECIAL | 1);
    rec.snap_initial = 1;
    VectorSet(rec.mins, -1, -2, -3);
    VectorSet(rec.maxs, 4, 5, 6);
    rec.num_touch = 9;
    rec.trace = WorldTrace;
    rec.point_contents = WorldContents;
    PlayerMove(&rec);

    EXPECT_EQ(std::memcmp(&rec.state, &s, sizeof s), 0);
    EXPECT_EQ(traces, 0);
    EXPECT_EQ(rec.mins[0], -1.0f);
    EXPECT_EQ(rec.maxs[2], 6.0f);
    EXPECT_EQ(rec.num_touch, 0);
    EXPECT_EQ(rec.ground_entity, -1);
    EXPECT_EQ(rec.view_height, 0.0f);
    EXPECT_FLOAT_EQ(rec.view_angles[YAW], static_cast<float>(Angle(45) + 1000) * 360.0f / 65536.0f);
    EXPECT_EQ(rec.cmd.forwardmove, 0);   // move amounts are zeroed, the buttons stay
    EXPECT_EQ(rec.cmd.buttons, MOVE_BUTTON_SPECIAL | 1);
}

TEST_F(PlayerMoveTest, ViewAnglesWrapClampAndTeleport) {
    struct Case {
        std::int16_t pitch, yaw, delta_pitch, delta_yaw;
        bool teleported;
        float want_pitch, want_yaw;
    };
    const Case cases[] = {
        {Angle(-120), 0, 0, 0, false, static_cast<float>(Angle(-120)) * 360.0f / 65536.0f, 0},   // looking up: kept
        {Angle(120), 0, 0, 0, false, 89.0f, 0},                                                   // looking down: 89
        {Angle(88), 0, 0, 0, false, static_cast<float>(Angle(88)) * 360.0f / 65536.0f, 0},
        {16202, 0, 0, 0, false, 89.0f, 0},   // 89.0002
        {20000, 0, 20000, 0, false, static_cast<float>(40000 - 65536) * 360.0f / 65536.0f, 0},   // sum wraps to 16 bits
        {0, 30000, 0, 30000, false, 0, static_cast<float>(60000 - 65536) * 360.0f / 65536.0f},
        {Angle(60), 30000, 0, 30000, true, 0, static_cast<float>(60000) * 360.0f / 65536.0f},    // no wrap, pitch 0
        {Angle(-120), Angle(90), 0, 0, true, 0, static_cast<float>(Angle(90)) * 360.0f / 65536.0f},
    };
    Floor();
    for (const Case &c : cases) {
        MoveState s = State(0, 0, kStandZ);
        s.delta_angles[PITCH] = c.delta_pitch;
        s.delta_angles[YAW] = c.delta_yaw;
        if (c.teleported) {
            s.flags = MOVEFLAG_TELEPORTED;
            s.hold_time = 14;
        }
        UserCmd cmd = Cmd(0);
        cmd.angles[PITCH] = c.pitch;
        cmd.angles[YAW] = c.yaw;
        cmd.angles[ROLL] = static_cast<std::int16_t>(c.teleported ? 5000 : 0);
        const MoveRecord rec = Run(s, cmd);
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw << " tele " << c.teleported);
        EXPECT_EQ(rec.view_angles[PITCH], c.want_pitch);
        EXPECT_EQ(rec.view_angles[YAW], c.want_yaw);
        EXPECT_EQ(rec.view_angles[ROLL], 0.0f);
    }
}

TEST_F(PlayerMoveTest, TimersCountDownAndDoubleJumpFlagClearsAtZero) {
    Floor();
    MoveState s = State(0, 0, kStandZ);
    s.jump_timer = 10;
    s.shock_timer = 5;
    s.knockback_timer = 100;
    s.flags = MOVEFLAG_DOUBLE_JUMP;
    MoveRecord rec = Run(s, Cmd(16));
    EXPECT_EQ(rec.state.jump_timer, -6);   // may end below 0
    EXPECT_EQ(rec.state.shock_timer, -11);
    EXPECT_EQ(rec.state.knockback_timer, 84);
    EXPECT_TRUE(rec.state.flags & MOVEFLAG_DOUBLE_JUMP);   // the timer was still running
    rec = Run(rec.state, Cmd(16));
    EXPECT_EQ(rec.state.jump_timer, -6);
    EXPECT_FALSE(rec.state.flags & MOVEFLAG_DOUBLE_JUMP);
}

// ---------------------------------------------------------------------------
// Snapping to the grid and the start-spot search

// Sweeps pass freely; fit tests (start == end) answer from `solid_fit`, and
// each fit test's position is recorded in 1/16 units.
bool solid_fit;
std::vector<std::tuple<int, int, int>> fits;
void FitTrace(TraceResult *out, const float *start, const float *, const float *, const float *end) {
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;
    std::memcpy(out->endpos, end, sizeof out->endpos);
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
        fits.emplace_back(static_cast<int>(start[0] * 16), static_cast<int>(start[1] * 16),
                          static_cast<int>(start[2] * 16));
        if (solid_fit) {
            out->allsolid = out->startsolid = 1;
            out->fraction = 0.0f;
        }
    }
}
int NoContents(const float *) { return 0; }

TEST_F(PlayerMoveTest, ExactGridAxisIsNeverNudgedAndNoGoodSnapReturnsToStart) {
    MoveRecord rec{};
    rec.state = State(160, 320, 4800, 16, 0, 0);   // x moves off the grid, y and z stay on it
    rec.state.gravity = 0;
    rec.cmd = Cmd(50);
    rec.trace = FitTrace;
    rec.point_contents = NoContents;

    solid_fit = false;
    fits.clear();
    PlayerMove(&rec);
    EXPECT_EQ(rec.state.origin[0], 172);   // 10.8 units, truncated, first pattern fits
    EXPECT_EQ(rec.state.origin[1], 320);
    EXPECT_EQ(rec.state.origin[2], 4800);
    EXPECT_EQ(rec.state.velocity[0], 256);

    rec = MoveRecord{};
    rec.state = State(160, 320, 4800, 16, 0, 0);
    rec.state.gravity = 0;
    rec.cmd = Cmd(50);
    rec.trace = FitTrace;
    rec.point_contents = NoContents;
    solid_fit = true;
    fits.clear();
    PlayerMove(&rec);
    // The step slide's fit test 18 up, then eight patterns of which only x
    // has a direction to try.
    ASSERT_EQ(fits.size(), 9u);
    EXPECT_EQ(fits[0], std::make_tuple(160, 320, 4800 + 18 * 16));
    const std::set<std::tuple<int, int, int>> tried(fits.begin() + 1, fits.end());
    const std::set<std::tuple<int, int, int>> want = {{172, 320, 4800}, {173, 320, 4800}};
    EXPECT_EQ(tried, want);
    EXPECT_EQ(rec.state.origin[0], 160);
    EXPECT_EQ(rec.state.origin[1], 320);
    EXPECT_EQ(rec.state.origin[2], 4800);
    EXPECT_EQ(rec.state.velocity[0], 0);
    EXPECT_EQ(rec.state.velocity[1], 0);
    EXPECT_EQ(rec.state.velocity[2], 0);
    solid_fit = false;
}

TEST_F(PlayerMoveTest, SnapTriesTheEightPatternsZFirst) {
    MoveRecord rec{};
    rec.state = State(0, 0, 0, 17, -17, 17);   // every axis leaves the grid
    rec.state.gravity = 0;
    rec.cmd = Cmd(50);
    rec.trace = FitTrace;
    rec.point_contents = NoContents;
    solid_fit = true;
    fits.clear();
    PlayerMove(&rec);
    solid_fit = false;
    // 0.85, -0.85, 0.85 units: truncated to 13, -13, 13, nudged away from 0.
    const std::vector<std::tuple<int, int, int>> want = {
        {13, -13, 13}, {13, -13, 14}, {14, -13, 13}, {13, -14, 13},
        {14, -14, 13}, {14, -13, 14}, {13, -14, 14}, {14, -14, 14},
    };
    ASSERT_EQ(fits.size(), 9u);   // after the step slide's fit test
    const std::vector<std::tuple<int, int, int>> tried(fits.begin() + 1, fits.end());
    EXPECT_EQ(tried, want);
}

TEST_F(PlayerMoveTest, SnapNudgesUpFirstOffASurface) {
    Floor();
    // Falling onto the floor ends 1/32 above it: 24.03125 truncates onto the
    // surface (solid), and z + 1/16 is the first pattern that fits.
    const MoveRecord rec = RunFor(State(0, 0, 30 * 16), Cmd(16), 20);
    EXPECT_EQ(rec.state.origin[2], kStandZ);
    EXPECT_EQ(rec.ground_entity, 0);
    EXPECT_TRUE(rec.state.flags & MOVEFLAG_ON_GROUND);
}

TEST_F(PlayerMoveTest, StartSpotSearchFreesAPlayerTouchingTheFloor) {
    Floor();
    const MoveState s = State(8, -8, 384);   // box bottom exactly on the floor: solid
    MoveRecord rec = Run(s, Cmd(0), 1);
    EXPECT_EQ(rec.state.origin[0], 8);
    EXPECT_EQ(rec.state.origin[1], -8);
    EXPECT_EQ(rec.state.origin[2], 385);
    EXPECT_EQ(rec.ground_entity, 0);

    // Without the search the snap finds nothing and keeps the start, still.
    rec = Run(State(8, -8, 384, 0, 0, -50), Cmd(0), 0);
    EXPECT_EQ(rec.state.origin[2], 384);
    EXPECT_EQ(rec.state.velocity[2], 0);
}

// ---------------------------------------------------------------------------
// Ground

TEST_F(PlayerMoveTest, NoGroundWhileRisingFasterThan180) {
    Floor();
    struct Case {
        float vz;
        int ground;
        int touches;
    };
    for (const Case &c : {Case{181, -1, 0}, Case{180, 0, 2}}) {
        const MoveRecord rec = Run(State(0, 0, kStandZ, 0, 0, c.vz), Cmd(0));
        SCOPED_TRACE(c.vz);
        EXPECT_EQ(rec.ground_entity, c.ground);
        EXPECT_EQ(rec.num_touch, c.touches);
        EXPECT_EQ((rec.state.flags & MOVEFLAG_ON_GROUND) != 0, c.ground == 0);
    }
}

TEST_F(PlayerMoveTest, SlopesWalkableFromNormalZ07) {
    struct Case {
        float nz;
        int ground;
    };
    for (const Case &c : {Case{0.69f, -1}, Case{0.71f, 0}}) {
        fgi::State().brushes.clear();
        const MoveState s = OnRamp(c.nz);
        SCOPED_TRACE(c.nz);
        const MoveRecord still = Run(s, Cmd(0));
        EXPECT_EQ(still.ground_entity, c.ground);
        EXPECT_EQ(still.state.origin[2], s.origin[2]);

        // A second of standing still: the steep ramp slides the player down
        // and back (-x); the walkable one holds it.
        const MoveRecord later = RunFor(s, Cmd(20), 50);
        if (c.ground == -1) {
            EXPECT_LT(later.state.origin[0], s.origin[0] - 16 * 16);
            EXPECT_LT(later.state.origin[2], s.origin[2] - 16 * 16);
        } else {
            EXPECT_EQ(later.state.origin[0], s.origin[0]);
            EXPECT_EQ(later.state.origin[2], s.origin[2]);
            EXPECT_EQ(later.ground_entity, 0);
        }
    }
}

TEST_F(PlayerMoveTest, StepsUpTo18UnitsAreClimbed) {
    struct Case {
        float height;
        bool climbs;
    };
    for (const Case &c : {Case{18, true}, Case{19, false}}) {
        fgi::State().brushes.clear();
        Floor();
        Box(64, -128, 0, 256, 128, c.height);
        SCOPED_TRACE(c.height);
        bool stepped = false;
        const MoveRecord rec = RunFor(State(0, 0, kStandZ), Cmd(16, 320), 30, &stepped);
        EXPECT_EQ(stepped, c.climbs);
        if (c.climbs) {
            EXPECT_GT(Units(rec.state.origin[0]), 80.0f);
            EXPECT_NEAR(Units(rec.state.origin[2]), 24.0f + c.height, 0.1f);
            EXPECT_EQ(rec.ground_entity, 0);
        } else {
            EXPECT_LT(Units(rec.state.origin[0]), 64.0f - 15.0f);
            EXPECT_GT(Units(rec.state.origin[0]), 64.0f - 15.2f);
            EXPECT_NEAR(Units(rec.state.origin[2]), 24.0f, 0.1f);
        }
    }
}

TEST_F(PlayerMoveTest, TouchListNamesTheEntitiesHit) {
    Floor();
    Box(40, -64, 0, 80, 64, 128, 1, 0, 7);   // a wall that reports entity 7
    const MoveRecord rec = RunFor(State(0, 0, kStandZ, 320, 0, 0), Cmd(50, 320), 3);
    ASSERT_GT(rec.num_touch, 2);
    bool wall = false;
    for (int i = 0; i < rec.num_touch; i++)
        wall = wall || rec.touch_ents[i] == 7;
    EXPECT_TRUE(wall);
    EXPECT_EQ(rec.touch_ents[0], 0);   // the first ground test
    EXPECT_EQ(rec.touch_ents[rec.num_touch - 1], 0);   // and the last
}

// ---------------------------------------------------------------------------
// Friction, ladders, water

TEST_F(PlayerMoveTest, GroundFrictionOffOnSlickAndDuringKnockback) {
    struct Case {
        int surface;
        std::int16_t knockback;
        float want;
    };
    // 200 u/s for 50 ms: drop = max(200, 100) * 8 * 0.05 = 80. A knockback
    // timer that this command runs out no longer holds friction off.
    for (const Case &c : {Case{0, 0, 120}, Case{kSlick, 0, 200}, Case{0, 51, 200}, Case{0, 50, 120}}) {
        fgi::State().brushes.clear();
        Floor(c.surface);
        MoveState s = State(0, 0, kStandZ, 200, 0, 0);
        s.knockback_timer = c.knockback;
        const MoveRecord rec = Run(s, Cmd(50));
        SCOPED_TRACE(c.surface + c.knockback);
        EXPECT_NEAR(Units(rec.state.velocity[0]), c.want, 0.07f);
        EXPECT_EQ(rec.ground_entity, 0);
    }
}

TEST_F(PlayerMoveTest, SlowVelocityLosesOnlyItsHorizontalPart) {
    Floor(kSlick);
    MoveState s = State(0, 0, kStandZ);
    s.velocity[0] = 8;   // 0.5 u/s
    s.velocity[1] = -8;
    s.velocity[2] = -8;
    const MoveRecord rec = Run(s, Cmd(0));
    EXPECT_EQ(rec.state.velocity[0], 0);
    EXPECT_EQ(rec.state.velocity[1], 0);
    EXPECT_EQ(rec.state.velocity[2], -8);
}

TEST_F(PlayerMoveTest, LadderClimbsWhenLookingUpAndHoldsWithoutInput) {
    struct Case {
        int ladder_flag;
        float pitch;
        int up;
        float vz_in;
        float want_vz_min, want_vz_max;
    };
    const Case cases[] = {
        {kLadder, -30, 0, 0, 140, 160},     // forward looking up: climb (wish z 200)
        {kLadder, -15, 0, 0, 140, 160},
        {kLadder, -14, 0, 0, 0, 0},         // not quite up: no vertical wish, hangs
        {kLadder, 30, 0, 0, -160, -140},    // forward looking down: descend
        {kLadder, 0, 100, 0, 140, 160},     // up move on the ladder
        {kLadder, 0, 0, -100, -21, -19},    // no input: friction 40, then pulled toward 0 by 40
        {kLadder, 0, 0, 30, 0, 0},          // and never past it
        {0, -30, 0, 0, -41, -39},           // the same wall without the flag: a fall
    };
    for (const Case &c : cases) {
        fgi::State().brushes.clear();
        Box(100, -64, -512, 132, 64, 512, 1, c.ladder_flag);
        // Half a unit from the face, in the air.
        const MoveRecord rec = Run(State(84 * 16 + 8, 0, 0, 0, 0, c.vz_in), Cmd(50, c.pitch == 0 ? 0 : 100, 0, c.up, c.pitch));
        SCOPED_TRACE(testing::Message() << "flag " << c.ladder_flag << " pitch " << c.pitch << " up " << c.up);
        EXPECT_GE(Units(rec.state.velocity[2]), c.want_vz_min);
        EXPECT_LE(Units(rec.state.velocity[2]), c.want_vz_max);
    }
}

TEST_F(PlayerMoveTest, LadderFrictionActsInTheAir) {
    Box(100, -64, -512, 132, 64, 512, 1, kLadder);
    const MoveRecord rec = Run(State(84 * 16 + 8, 0, 0, 0, 200, 0), Cmd(50));
    EXPECT_NEAR(Units(rec.state.velocity[1]), 120.0f, 0.07f);   // 200 - 200 * 8 * 0.05
}

TEST_F(PlayerMoveTest, WaterLevelsAndTheWaterJumpAtWaistDepthOnly) {
    struct Case {
        float z;
        int level;
        bool jumps;
    };
    for (const Case &c : {Case{10, 1, false}, Case{-10, 2, true}, Case{-40, 3, false}}) {
        // Water below z 0 left of x 100; right of it a ledge whose top is 10
        // above the player, so the ledge test would pass at any depth.
        fgi::State().brushes.clear();
        Box(-512, -512, -512, 100, 512, 0, kWater);
        Box(100, -512, -512, 400, 512, c.z + 10);
        const MoveRecord rec = Run(State(84 * 16, 0, static_cast<std::int32_t>(c.z * 16)), Cmd(0));
        SCOPED_TRACE(c.z);
        EXPECT_EQ(rec.water_level, c.level);
        EXPECT_EQ(rec.water_type, kWater);
        EXPECT_EQ((rec.state.flags & MOVEFLAG_WATER_JUMP) != 0, c.jumps);
        if (c.jumps) {
            EXPECT_EQ(rec.state.hold_time, 254);   // 255, less the 0 ms command's one unit
            EXPECT_EQ(rec.state.velocity[0], 50 * 16);
            EXPECT_EQ(rec.state.velocity[2], 350 * 16);
        }
    }
    // Facing away from the ledge, or a ledge too high to climb: no jump.
    const MoveRecord away = Run(State(84 * 16, 0, -160), Cmd(0, 0, 0, 0, 0, 180));
    EXPECT_FALSE(away.state.flags & MOVEFLAG_WATER_JUMP);
    Box(100, -512, -512, 400, 512, 30);
    EXPECT_FALSE(Run(State(84 * 16, 0, -160), Cmd(0)).state.flags & MOVEFLAG_WATER_JUMP);
}

TEST_F(PlayerMoveTest, WaterJumpFallsOutOfItsTimedState) {
    Box(100, -512, -512, 400, 512, 5);
    MoveState s = State(0, 0, 0, 50, 0, 10);
    s.flags = MOVEFLAG_WATER_JUMP;
    s.hold_time = 200;
    const MoveRecord rec = Run(s, Cmd(50));   // 10 - 800 * 0.05 < 0
    EXPECT_EQ(rec.state.flags & MOVEFLAG_TIMED, 0);
    EXPECT_EQ(rec.state.hold_time, 0);
    EXPECT_NEAR(Units(rec.state.velocity[2]), -30.0f, 0.07f);
}

TEST_F(PlayerMoveTest, SwimmingAcceleratesToHalfTheWishSpeed) {
    Box(-512, -512, -512, 512, 512, 200, kWater);
    // From rest: 10 * 0.1 * 160 reaches the halved wish of 160 at once, and
    // water friction (3 * speed * 0.1 a command) never lets it pass.
    MoveRecord rec = Run(State(0, 0, 800), Cmd(100, 320));
    EXPECT_NEAR(Units(rec.state.velocity[0]), 160.0f, 0.07f);
    rec = RunFor(rec.state, Cmd(100, 320), 5);
    EXPECT_NEAR(Units(rec.state.velocity[0]), 160.0f, 0.07f);
    EXPECT_EQ(rec.water_level, 3);
}

TEST_F(PlayerMoveTest, SwimmingSinksWithoutInputAndJumpOnlyLeavesTheGround) {
    Box(-512, -512, -512, 512, 512, 200, kWater);
    Floor();
    MoveRecord rec = Run(State(0, 0, 800, 0, 0, 0), Cmd(100));
    EXPECT_EQ(rec.water_level, 3);
    EXPECT_LT(rec.state.velocity[2], 0);   // wish z -60

    rec = Run(State(0, 0, kStandZ), Cmd(0, 0, 0, 100));
    EXPECT_EQ(rec.state.velocity[2], 0);   // no jump in water
    EXPECT_FALSE(rec.state.flags & MOVEFLAG_JUMP_HELD);
}

// ---------------------------------------------------------------------------
// Sliding: creases and corners, with scripted hits

// Fit tests and short probes pass; the slide sweeps (longer than 1.5 units)
// hit the scripted planes in order at fraction 0, then pass.
std::vector<std::array<float, 3>> script;
std::size_t script_at;
void ScriptTrace(TraceResult *out, const float *start, const float *, const float *, const float *end) {
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;
    std::memcpy(out->endpos, end, sizeof out->endpos);
    vec3_t d;
    VectorSubtract(end, start, d);
    if (VectorLength(d) > 1.5f && script_at < script.size()) {
        const auto &n = script[script_at++];
        out->fraction = 0.0f;
        std::memcpy(out->endpos, start, sizeof out->endpos);
        VectorSet(out->plane.normal, n[0], n[1], n[2]);
        out->ent = 3;
    }
}

TEST_F(PlayerMoveTest, CreaseAndUnsatisfiableCorner) {
    struct Case {
        std::vector<std::array<float, 3>> planes;
        float want[3];
    };
    const std::array<float, 3> a = {-0.5f, 0.8660254f, 0.0f};
    const std::array<float, 3> b = {-0.5f, -0.8660254f, 0.0f};
    const std::array<float, 3> c = {0.0f, 0.6f, -0.8f};
    const Case cases[] = {
        {{a}, {0, 0, 0}},            // one wall: slides along it (checked below)
        {{a, b}, {0, 0, 50}},        // two walls: along their crease, here straight up
        {{a, b, c}, {0, 0, 0}},      // three planes no velocity satisfies: stop
    };
    for (const Case &k : cases) {
        script = k.planes;
        script_at = 0;
        MoveRecord rec{};
        rec.state = State(0, 0, 0, 300, 0, 50);
        rec.state.gravity = 0;
        rec.cmd = Cmd(50);
        rec.trace = ScriptTrace;
        rec.point_contents = NoContents;
        PlayerMove(&rec);
        SCOPED_TRACE(k.planes.size());
        if (k.planes.size() == 1) {
            // 300 along x against the 60-degree wall: b = -150 * 1.01.
            EXPECT_NEAR(Units(rec.state.velocity[0]), 300.0f - 0.5f * 151.5f, 0.1f);
            EXPECT_NEAR(Units(rec.state.velocity[1]), 0.8660254f * 151.5f, 0.1f);
            continue;
        }
        EXPECT_EQ(rec.state.velocity[0], static_cast<std::int32_t>(k.want[0] * 16));
        EXPECT_EQ(rec.state.velocity[1], static_cast<std::int32_t>(k.want[1] * 16));
        EXPECT_NEAR(Units(rec.state.velocity[2]), k.want[2], 0.07f);
        EXPECT_EQ(rec.num_touch, static_cast<int>(k.planes.size()));
    }
    script.clear();
}

TEST_F(PlayerMoveTest, HeadOnHitStopsInsteadOfBouncingBack) {
    // Against (-1, 0, 0) the overbounce clip gives -3: turned back, so 0.
    script = {{-1.0f, 0.0f, 0.0f}};
    script_at = 0;
    MoveRecord rec{};
    rec.state = State(0, 0, 0, 300, 0, 0);
    rec.state.gravity = 0;
    rec.cmd = Cmd(50);
    rec.trace = ScriptTrace;
    rec.point_contents = NoContents;
    PlayerMove(&rec);
    EXPECT_EQ(rec.state.velocity[0], 0);
    script.clear();
}

TEST_F(PlayerMoveTest, TimedStatesKeepTheirSpeedThroughWalls) {
    Box(40, -512, -512, 80, 512, 512);
    MoveState s = State(0, 0, 0, 300, 100, 0);
    s.gravity = 0;
    s.flags = MOVEFLAG_TELEPORTED;
    s.hold_time = 20;
    MoveRecord rec = Run(s, Cmd(100));
    EXPECT_NEAR(Units(rec.state.origin[0]), 25.0f, 0.2f);   // stopped at the wall
    EXPECT_EQ(rec.state.velocity[0], 300 * 16);             // yet still at 300
    s.flags = 0;
    s.hold_time = 0;
    rec = Run(s, Cmd(100));
    EXPECT_LE(rec.state.velocity[0], 0);
    EXPECT_EQ(rec.state.velocity[1], 100 * 16);
}

TEST_F(PlayerMoveTest, RealCreaseAndCornerHoldThePlayerOutside) {
    // Two walls meeting at a right angle at (100, 100) and a floor: running
    // diagonally into the corner ends in it, never in a wall.
    Floor();
    Box(100, -512, 0, 200, 512, 256);
    Box(-512, 100, 0, 512, 200, 256);
    const MoveRecord rec = RunFor(State(0, 0, kStandZ, 300, 300, 0), Cmd(16, 320, 0, 0, 0, 45), 40);
    EXPECT_NEAR(Units(rec.state.origin[0]), 85.0f, 0.2f);
    EXPECT_NEAR(Units(rec.state.origin[1]), 85.0f, 0.2f);
    EXPECT_LE(Units(rec.state.origin[0]), 85.0f);
    EXPECT_LE(Units(rec.state.origin[1]), 85.0f);
    EXPECT_EQ(rec.ground_entity, 0);

    // The same corner with a ceiling, jumping into it: three planes.
    Box(-512, -512, 60, 512, 512, 100);
    const MoveRecord up = RunFor(State(0, 0, kStandZ, 300, 300, 0), Cmd(16, 320, 0, 20, 0, 45), 40);
    EXPECT_LE(Units(up.state.origin[0]), 85.0f);
    EXPECT_LE(Units(up.state.origin[1]), 85.0f);
    EXPECT_LE(Units(up.state.origin[2]), 60.0f - 32.0f);
}

// ---------------------------------------------------------------------------
// Other movement types

TEST_F(PlayerMoveTest, SpectatorFliesThroughWallsWithItsOwnBox) {
    Box(40, -512, -512, 60, 512, 512);
    MoveRecord rec{};
    rec.state = State(0, 0, 0);
    rec.state.type = PM_SPECTATOR;
    rec.trace = WorldTrace;
    rec.point_contents = WorldContents;
    for (int i = 0; i < 20; i++) {
        rec.cmd = Cmd(50, 400);
        PlayerMove(&rec);
    }
    EXPECT_GT(Units(rec.state.origin[0]), 100.0f);
    EXPECT_EQ(rec.mins[0], 0.0f);
    EXPECT_EQ(rec.maxs[2], 0.0f);
    EXPECT_EQ(rec.view_height, 26.0f);
    EXPECT_EQ(rec.ground_entity, -1);
}

TEST_F(PlayerMoveTest, SpectatorAtItsWishSpeedStaysPut) {
    MoveRecord rec{};
    rec.state = State(0, 0, 0, 400, 0, 0);
    rec.state.type = PM_SPECTATOR;
    rec.cmd = Cmd(50, 100);   // friction leaves 160, above the wish of 100
    rec.trace = WorldTrace;
    rec.point_contents = WorldContents;
    PlayerMove(&rec);
    EXPECT_EQ(rec.state.origin[0], 0);
    EXPECT_NEAR(Units(rec.state.velocity[0]), 160.0f, 0.07f);
}

TEST_F(PlayerMoveTest, DeadBodiesLoseTwentyPerCommandAndShrink) {
    Floor();
    MoveState s = State(0, 0, kStandZ, 100, 0, 0);
    s.type = PM_DEAD;
    const MoveRecord rec = Run(s, Cmd(0, 300));
    EXPECT_EQ(rec.state.velocity[0], 80 * 16);
    EXPECT_EQ(rec.maxs[2], -8.0f);
    EXPECT_EQ(rec.view_height, 8.0f);
    EXPECT_EQ(rec.state.origin[0], 0);
}

TEST_F(PlayerMoveTest, CrouchingAndStandingUpUnderACeiling) {
    Floor();
    MoveState s = State(0, 0, kStandZ);
    s.flags = MOVEFLAG_ON_GROUND;
    MoveRecord rec = Run(s, Cmd(16, 0, 0, -100));
    EXPECT_TRUE(rec.state.flags & MOVEFLAG_DUCKED);
    EXPECT_EQ(rec.maxs[2], 14.0f);
    EXPECT_EQ(rec.view_height, 12.0f);

    // Up move released: stands where there is room...
    MoveRecord stand = Run(rec.state, Cmd(16));
    EXPECT_FALSE(stand.state.flags & MOVEFLAG_DUCKED);
    EXPECT_EQ(stand.maxs[2], 32.0f);
    EXPECT_EQ(stand.view_height, 26.0f);

    // ...and stays down under a ceiling 50 units up.
    Box(-512, -512, 50, 512, 512, 80);
    stand = Run(rec.state, Cmd(16));
    EXPECT_TRUE(stand.state.flags & MOVEFLAG_DUCKED);
    EXPECT_EQ(stand.maxs[2], 14.0f);
}

TEST_F(PlayerMoveTest, StunCapsHorizontalSpeed) {
    Floor(kSlick);
    MoveState s = State(0, 0, kStandZ, 300, 400, 0);
    s.shock_timer = 100;
    const MoveRecord rec = Run(s, Cmd(0));
    EXPECT_NEAR(Units(rec.state.velocity[0]), 192.0f, 0.07f);
    EXPECT_NEAR(Units(rec.state.velocity[1]), 256.0f, 0.07f);
}

// ---------------------------------------------------------------------------
// Tunables

TEST_F(PlayerMoveTest, TunablesAreReadAtEveryMove) {
    Floor();
    const MoveState s = State(0, 0, kStandZ);
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 100)).state.velocity[2], 280 * 16);
    fgi::SetCvar("dev_pm_jump_velocity", "300");
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 100)).state.velocity[2], 300 * 16);

    // A bound cvar is read directly; a non-finite value keeps the default.
    Cvar bound{};
    bound.value = 123.0f;
    move_cvars[13] = &bound;
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 100)).state.velocity[2], 123 * 16);
    bound.value = std::nanf("");
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 100)).state.velocity[2], 280 * 16);
    bound.value = INFINITY;
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 100)).state.velocity[2], 280 * 16);
}

// ---------------------------------------------------------------------------
// Jumps, dashes, wall jumps

TEST_F(PlayerMoveTest, JumpSpeedAddsToRisingVelocityOnly) {
    Floor();
    struct Case {
        float vz_in, vz_out;
    };
    for (const Case &c : {Case{100, 380}, Case{0, 280}, Case{-50, 280}, Case{180, 460}}) {
        const MoveRecord rec = Run(State(0, 0, kStandZ, 0, 0, c.vz_in), Cmd(0, 0, 0, 10));
        SCOPED_TRACE(c.vz_in);
        EXPECT_EQ(rec.state.velocity[2], static_cast<std::int32_t>(c.vz_out * 16));
        EXPECT_TRUE(rec.state.flags & MOVEFLAG_JUMP_HELD);
        EXPECT_EQ(rec.state.jump_timer, 400);
        EXPECT_EQ(rec.ground_entity, -1);
    }
    // Below 10 no jump; a held key jumps once.
    EXPECT_EQ(Run(State(0, 0, kStandZ), Cmd(0, 0, 0, 9)).state.velocity[2], 0);
    MoveState held = State(0, 0, kStandZ);
    held.flags = MOVEFLAG_JUMP_HELD;
    EXPECT_EQ(Run(held, Cmd(0, 0, 0, 100)).state.velocity[2], 0);
    EXPECT_FALSE(Run(held, Cmd(0, 0, 0, 0)).state.flags & MOVEFLAG_JUMP_HELD);
    // Dead players do not jump.
    MoveState dead = State(0, 0, kStandZ);
    dead.type = PM_DEAD;
    EXPECT_EQ(Run(dead, Cmd(0, 0, 0, 100)).state.velocity[2], 0);
}

TEST_F(PlayerMoveTest, DoubleJumpWindow) {
    Floor();
    struct Case {
        std::int16_t timer;
        int msec;
        bool twice;
    };
    for (const Case &c : {Case{150, 16, true}, Case{17, 16, true}, Case{16, 16, false}, Case{0, 16, false}}) {
        MoveState s = State(0, 0, kStandZ);
        s.jump_timer = c.timer;
        const MoveRecord rec = Run(s, Cmd(c.msec, 0, 0, 100));
        SCOPED_TRACE(c.timer);
        EXPECT_EQ((rec.state.flags & MOVEFLAG_DOUBLE_JUMP) != 0, c.twice);
        EXPECT_EQ(rec.state.jump_timer, 400);
        EXPECT_NEAR(Units(rec.state.velocity[2]), 280.0f - 800.0f * 0.016f, 0.07f);   // same speed either way
    }
}

TEST_F(PlayerMoveTest, DashAlongTheViewAtLeastAtDashSpeed) {
    Floor();
    struct Case {
        float pitch, yaw;
        int forward, side;
        float vx_in, vz_in;
        float want[3];
    };
    const float r = 400.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, {400, 0, 170}},          // looking level, no keys
        {-90, 0, 0, 0, 0, 0, {0, 0, 170}},          // straight up: no horizontal speed
        {-90, 0, 100, 0, 0, 0, {0, 0, 170}},        // straight up with forward: still none
        {0, 90, 0, 0, 0, 0, {0, 400, 170}},
        {0, 0, 100, 100, 0, 0, {r, -r, 170}},       // forward and right
        {0, 0, 0, 0, 600, 0, {600, 0, 170}},        // faster already: keeps its speed
        {0, 0, 0, 0, 0, 100, {400, 0, 270}},        // lift adds to the vertical speed
    };
    for (const Case &c : cases) {
        const MoveRecord rec = Run(State(0, 0, kStandZ, c.vx_in, 0, c.vz_in),
                                   Cmd(0, c.forward, c.side, 0, c.pitch, c.yaw, MOVE_BUTTON_SPECIAL));
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(Units(rec.state.velocity[k]), c.want[k], 0.07f) << k;
        EXPECT_TRUE(rec.state.flags & MOVEFLAG_DASHING);
        EXPECT_TRUE(rec.state.flags & MOVEFLAG_SPECIAL_HELD);
    }
}

TEST_F(PlayerMoveTest, DashNeedsAFreshPressGroundLifeAndNoStun) {
    Floor();
    MoveState s = State(0, 0, kStandZ);
    s.flags = MOVEFLAG_SPECIAL_HELD;
    MoveRecord rec = Run(s, Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL));
    EXPECT_EQ(rec.state.velocity[0], 0);
    rec = Run(s, Cmd(0));
    EXPECT_FALSE(rec.state.flags & MOVEFLAG_SPECIAL_HELD);

    s = State(0, 0, kStandZ);
    s.shock_timer = 50;
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL)).state.velocity[0], 0);

    s = State(0, 0, kStandZ);
    s.type = PM_DEAD;
    EXPECT_EQ(Run(s, Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL)).state.velocity[0], 0);

    // Gibbed players have no move keys but still dash.
    s = State(0, 0, kStandZ);
    s.type = PM_GIBBED;
    rec = Run(s, Cmd(0, 0, 127, 0, 0, 0, MOVE_BUTTON_SPECIAL));
    EXPECT_EQ(rec.state.velocity[0], 400 * 16);
    EXPECT_EQ(rec.state.velocity[1], 0);

    // The dashing flag lasts until a dash check finds the player in the air.
    s = State(0, 0, kStandZ + 320);
    s.flags = MOVEFLAG_DASHING;
    EXPECT_FALSE(Run(s, Cmd(0)).state.flags & MOVEFLAG_DASHING);
    s = State(0, 0, kStandZ);
    s.flags = MOVEFLAG_DASHING;
    EXPECT_TRUE(Run(s, Cmd(0)).state.flags & MOVEFLAG_DASHING);
}

class WallJumpTest : public PlayerMoveTest {
protected:
    void SetUp() override {
        PlayerMoveTest::SetUp();
        Box(100, -512, -512, 200, 512, 512);   // a wall facing -x, 5 units from the box
    }
    static MoveState Beside(float vx, float vy, float vz = 0) { return State(80 * 16, 0, 0, vx, vy, vz); }
    static UserCmd Press(int msec = 0) { return Cmd(msec, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL); }
};

TEST_F(WallJumpTest, LeavesTheWallAtLeastAtWallJumpSpeed) {
    struct Case {
        float vx, vy;
        float want[3];
    };
    const float k = 320.0f / std::sqrt(1.25f);
    const Case cases[] = {
        {0, 0, {-320, 0, 370}},              // straight out along the normal
        {0, 100, {-0.5f * k, k, 370}},       // slow along the wall: 320, turned away
        {0, 640, {-0.5f * 640.0f / std::sqrt(1.25f), 640.0f / std::sqrt(1.25f), 370}},
    };
    for (const Case &c : cases) {
        const MoveRecord rec = Run(Beside(c.vx, c.vy), Press());
        SCOPED_TRACE(c.vy);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(Units(rec.state.velocity[i]), c.want[i], 0.1f) << i;
        EXPECT_TRUE(rec.state.flags & MOVEFLAG_WALL_JUMPING);
        EXPECT_TRUE(rec.state.flags & MOVEFLAG_SPECIAL_HELD);
        EXPECT_EQ(rec.state.walljump_count, 1);
    }
}

TEST_F(WallJumpTest, TwoPerAirtimeAndAFreshPressEach) {
    MoveState s = Beside(0, 0);
    s.walljump_count = 1;
    MoveRecord rec = Run(s, Press());
    EXPECT_EQ(rec.state.walljump_count, 2);
    EXPECT_EQ(rec.state.velocity[2], 370 * 16);

    s = Beside(0, 0);
    s.walljump_count = 2;   // a third before landing
    rec = Run(s, Press());
    EXPECT_EQ(rec.state.walljump_count, 2);
    EXPECT_EQ(rec.state.velocity[0], 0);

    s = Beside(0, 0);
    s.flags = MOVEFLAG_SPECIAL_HELD;
    EXPECT_EQ(Run(s, Press()).state.velocity[0], 0);

    s = Beside(0, 0);
    s.shock_timer = 10;
    EXPECT_EQ(Run(s, Press()).state.velocity[0], 0);

    // Landing gives two more.
    Floor();
    s = State(80 * 16, 0, kStandZ);
    s.walljump_count = 2;
    s.flags = MOVEFLAG_WALL_JUMPING;
    rec = Run(s, Cmd(0));
    EXPECT_EQ(rec.state.walljump_count, 0);
    EXPECT_FALSE(rec.state.flags & MOVEFLAG_WALL_JUMPING);
}

TEST_F(WallJumpTest, WallJumpingEndsWhenFallingOrReleased) {
    MoveState s = Beside(0, 0, -1);
    s.flags = MOVEFLAG_WALL_JUMPING | MOVEFLAG_SPECIAL_HELD;
    EXPECT_FALSE(Run(s, Press()).state.flags & MOVEFLAG_WALL_JUMPING);
    s = Beside(0, 0, 100);
    s.flags = MOVEFLAG_WALL_JUMPING | MOVEFLAG_SPECIAL_HELD;
    EXPECT_TRUE(Run(s, Press()).state.flags & MOVEFLAG_WALL_JUMPING);
    EXPECT_FALSE(Run(s, Cmd(0)).state.flags & MOVEFLAG_WALL_JUMPING);
}

TEST_F(WallJumpTest, NoWallNoJump) {
    fgi::State().brushes.clear();
    const MoveRecord rec = Run(Beside(0, 0), Press());
    EXPECT_EQ(rec.state.velocity[0], 0);
    EXPECT_EQ(rec.state.walljump_count, 0);
}

// Probe traces (a box of zero height) hit a plane of the given normal at
// fraction 0.5; everything else passes.
vec3_t probe_normal;
float probe_fraction;
int probe_traces;
bool probe_allsolid;
void ProbeTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;
    std::memcpy(out->endpos, end, sizeof out->endpos);
    if (mins[2] == 0.0f && maxs[2] == 0.0f) {
        probe_traces++;
        if (probe_allsolid) {
            out->allsolid = out->startsolid = 1;
            out->fraction = 0.0f;
            return;
        }
        out->fraction = probe_fraction;
        VectorCopy(probe_normal, out->plane.normal);
    }
}

TEST_F(PlayerMoveTest, WallProbeRejectsOnlyExactlyHorizontalPlanes) {
    struct Case {
        float nz;
        float fraction;
        bool allsolid;
        bool jumps;
        int probes;
    };
    const Case cases[] = {
        {1.0f, 0.5f, false, false, 12},  {-1.0f, 0.5f, false, false, 12}, {0.99f, 0.5f, false, true, 12},
        {-0.99f, 0.5f, false, true, 12}, {0.0f, 0.5f, false, true, 12},   {0.0f, 0.5f, true, false, 1},
        {0.0f, 0.0f, false, false, 12},   // touching already: fraction 0 is no hit
    };
    for (const Case &c : cases) {
        VectorSet(probe_normal, -std::sqrt(1.0f - c.nz * c.nz), 0.0f, c.nz);
        probe_fraction = c.fraction;
        probe_allsolid = c.allsolid;
        probe_traces = 0;
        MoveRecord rec{};
        rec.state = State(0, 0, 0);
        rec.cmd = Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL);
        rec.trace = ProbeTrace;
        rec.point_contents = NoContents;
        PlayerMove(&rec);
        SCOPED_TRACE(testing::Message() << "nz " << c.nz << " allsolid " << c.allsolid);
        EXPECT_EQ(probe_traces, c.probes);
        EXPECT_EQ(rec.state.walljump_count, c.jumps ? 1 : 0);
        EXPECT_EQ(rec.state.velocity[2], c.jumps ? 370 * 16 : 0);
    }
    probe_allsolid = false;
}

// The probe's twelve bearings are whole degrees read as radians, and its
// end points are the absolute coordinates scaled by 1.002.
std::vector<std::array<float, 3>> probe_ends;
void RecordProbeTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;
    std::memcpy(out->endpos, end, sizeof out->endpos);
    if (mins[2] == 0.0f && maxs[2] == 0.0f)
        probe_ends.push_back({end[0], end[1], end[2]});
}

TEST_F(PlayerMoveTest, WallProbeBearingsAndScaledEndPoints) {
    const float table[12][2] = {{1, 0},           {0.1543f, -0.9880f}, {-0.9524f, -0.3048f}, {-0.4481f, 0.8940f},
                                {0.8142f, 0.5806f}, {0.6993f, -0.7149f}, {-0.5985f, -0.8012f}, {-0.8839f, 0.4677f},
                                {0.3258f, 0.9454f}, {0.9844f, -0.1760f}, {-0.0221f, -0.9998f}, {-0.9912f, -0.1324f}};
    const float at[3] = {1000, -2000, 4000};
    probe_ends.clear();
    MoveRecord rec{};
    rec.state = State(1000 * 16, -2000 * 16, 4000 * 16);
    rec.cmd = Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL);
    rec.trace = RecordProbeTrace;
    rec.point_contents = NoContents;
    PlayerMove(&rec);
    ASSERT_EQ(probe_ends.size(), 12u);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(probe_ends[i][0], (at[0] + table[i][0] * 15.0f) * 1.002f, 0.01f);
        EXPECT_NEAR(probe_ends[i][1], (at[1] + table[i][1] * 15.0f) * 1.002f, 0.01f);
        EXPECT_NEAR(probe_ends[i][2], at[2] * 1.002f, 0.01f);   // 8 units up, too
    }
}

TEST_F(PlayerMoveTest, WallProbeReachGrowsWithTheCoordinates) {
    // A wall 20 units beyond the box: out of the 15-unit reach near the
    // world's origin, within it around x 4000.
    struct Case {
        float x;
        bool jumps;
    };
    for (const Case &c : {Case{0, false}, Case{4000, true}}) {
        fgi::State().brushes.clear();
        Box(c.x + 35, -512, -512, c.x + 100, 512, 512);
        const MoveRecord rec = Run(State(static_cast<std::int32_t>(c.x * 16), 0, 0), Cmd(0, 0, 0, 0, 0, 0, MOVE_BUTTON_SPECIAL));
        SCOPED_TRACE(c.x);
        EXPECT_EQ(rec.state.walljump_count, c.jumps ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Air movement

TEST_F(PlayerMoveTest, RisingFromAWallJumpGivesNoAirAccelerationButStrafe) {
    struct Case {
        std::uint16_t flags;
        int forward, side;
        bool changes;
    };
    const Case cases[] = {
        {MOVEFLAG_WALL_JUMPING, 320, 0, false},
        {MOVEFLAG_WALL_JUMPING, 0, 320, true},   // side move only: strafe acceleration
        {0, 320, 0, true},
    };
    for (const Case &c : cases) {
        // The special button still held: the wall-jumping state lasts.
        MoveState s = State(0, 0, 0, 0, 100, 300);
        s.gravity = 0;
        s.flags = static_cast<std::uint16_t>(c.flags | MOVEFLAG_SPECIAL_HELD);
        const MoveRecord rec = Run(s, Cmd(16, c.forward, c.side, 0, 0, 0, MOVE_BUTTON_SPECIAL));
        EXPECT_EQ(rec.state.flags & MOVEFLAG_WALL_JUMPING, c.flags);
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.forward << " " << c.side);
        const bool changed = rec.state.velocity[0] != 0 || rec.state.velocity[1] != 100 * 16;
        EXPECT_EQ(changed, c.changes);
    }
}

TEST_F(PlayerMoveTest, AirControlTurnsWithoutChangingSpeed) {
    // Flying +x at 300, wishing 60 degrees left: the acceleration is the same
    // with and without air control, which then only turns the velocity.
    const auto run = [](const char *aircontrol) {
        fgi::SetCvar("dev_cpm_pm_aircontrol", aircontrol);
        MoveState s = State(0, 0, 0, 300, 0, 0);
        s.gravity = 0;
        return Run(s, Cmd(16, 320, 0, 0, 0, 60)).state;
    };
    const MoveState off = run("0");
    const MoveState on = run("150");
    const float speed_off = std::hypot(Units(off.velocity[0]), Units(off.velocity[1]));
    const float speed_on = std::hypot(Units(on.velocity[0]), Units(on.velocity[1]));
    EXPECT_NEAR(speed_on, speed_off, 0.15f);
    const float turn_off = std::atan2(Units(off.velocity[1]), Units(off.velocity[0]));
    const float turn_on = std::atan2(Units(on.velocity[1]), Units(on.velocity[0]));
    EXPECT_GT(turn_on, turn_off + 0.01f);
    EXPECT_LT(turn_on, 60.0f * 3.14159265f / 180.0f);
}

// ---------------------------------------------------------------------------
// Extreme input: no NaN, no undefined conversion, a defined state

TEST_F(PlayerMoveTest, ExtremeStatesAndTunablesGiveDefinedResults) {
    Floor();
    Box(100, -512, -512, 200, 512, 512);
    fgi::SetCvar("dev_pm_accelerate", "1e38");
    fgi::SetCvar("dev_pm_maxspeed", "3e38");
    const std::int32_t big[] = {INT32_MAX, INT32_MIN, 0, 385, -1};
    for (const std::int32_t o : big) {
        for (const std::int32_t v : big) {
            for (int type = 0; type <= 4; type++) {
                MoveState s{};
                s.type = type;
                s.origin[0] = o;
                s.origin[1] = o == INT32_MIN ? INT32_MAX : -o;
                s.origin[2] = o;
                s.velocity[0] = v;
                s.velocity[1] = v;
                s.velocity[2] = v == INT32_MIN ? INT32_MAX : -v;
                s.gravity = INT16_MIN;
                s.flags = 0xffff;
                s.hold_time = 255;
                s.jump_timer = INT16_MAX;
                MoveRecord rec = Run(s, Cmd(255, 32767, -32768, 32767, 0, 0, 0xff), type & 1);
                for (int k = 0; k < 3; k++) {
                    EXPECT_TRUE(std::isfinite(rec.view_angles[k]));
                    EXPECT_TRUE(std::isfinite(rec.mins[k]) && std::isfinite(rec.maxs[k]));
                }
                EXPECT_TRUE(std::isfinite(rec.view_height));
            }
        }
    }
}

TEST_F(PlayerMoveTest, OutOfRangeResultsSaturateOrFallBack) {
    // Far from the world, flying at the largest velocity the state holds:
    // 2^31 sixteenths does not fit back, so it saturates.
    MoveState s = State(0, 0, 1 << 20);
    s.velocity[0] = INT32_MAX;
    s.gravity = 0;
    MoveRecord rec = Run(s, Cmd(16));
    EXPECT_EQ(rec.state.velocity[0], 2147483520);
    EXPECT_EQ(rec.state.origin[0], static_cast<std::int32_t>(2147483648.0f * 0.0625f * 0.016f * 16.0f));

    // At the edge of the range the same move leaves it: treated as a
    // position with no good snap, the player stays with zero velocity.
    s.origin[0] = INT32_MAX - 1000;
    rec = Run(s, Cmd(16));
    EXPECT_EQ(rec.state.origin[0], static_cast<std::int32_t>(static_cast<float>(INT32_MAX - 1000)));   // the start, as a float
    EXPECT_EQ(rec.state.velocity[0], 0);
}

// ---------------------------------------------------------------------------
// Golden runs: the exact integers of scripted runs, so that a reordered
// float expression (which client prediction would see as error) shows here.

struct Golden {
    const char *name;
    std::int32_t origin[3];
    std::int32_t velocity[3];
    std::uint16_t flags;
};

TEST_F(PlayerMoveTest, GoldenRuns) {
    Floor();
    Box(200, -512, 0, 400, 512, 18);           // a step
    Box(600, -512, 0, 700, 512, 256);          // a wall beyond it
    Box(-512, 300, 0, 512, 340, 256, 1, kLadder);   // a ladder face toward -y
    const auto run = [](MoveState s, const std::vector<UserCmd> &cmds) {
        for (const UserCmd &c : cmds)
            s = Run(s, c).state;
        return s;
    };
    std::vector<UserCmd> walk, strafe_jump, dash_wall, climb, air_turn;
    for (int i = 0; i < 60; i++)
        walk.push_back(Cmd(16, 320, 0, 0, 0, 0));
    for (int i = 0; i < 60; i++)
        strafe_jump.push_back(Cmd(13, 320, i % 20 < 10 ? 320 : -320, i % 15 == 0 ? 100 : 0, -10, static_cast<float>(i)));
    for (int i = 0; i < 40; i++)
        dash_wall.push_back(Cmd(16, 200, 0, 0, 0, 0, (i == 0 || i == 28) ? MOVE_BUTTON_SPECIAL : 0));
    for (int i = 0; i < 40; i++)
        climb.push_back(Cmd(16, 200, 0, 0, -40, 90));
    for (int i = 0; i < 45; i++)
        air_turn.push_back(Cmd(8, 320, 0, i == 0 ? 100 : 0, 0, static_cast<float>(2 * i)));

    const MoveState results[] = {
        run(State(0, 0, kStandZ), walk),
        run(State(0, 0, kStandZ), strafe_jump),
        run(State(0, 0, kStandZ), dash_wall),
        run(State(0, 200 * 16, kStandZ), climb),
        run(State(0, 0, kStandZ, 320, 0, 0), air_turn),
    };
    const Golden want[] = {
        {"walk", {4700, 0, 673}, {5120, 0, 0}, 0x4},          // up the step, on it at 320
        {"strafe_jump", {896, 477, 385}, {55, 5291, 0}, 0x4},
        {"dash_wall", {3620, 0, 673}, {3200, 0, 0}, 0x4},
        {"climb", {0, 4559, 787}, {0, 0, 3243}, 0x0},         // against the ladder, rising
        {"air_turn", {1543, 871, 1124}, {2082, 5115, -153}, 0x0},   // jumped, turning by air control
    };
    for (std::size_t i = 0; i < std::size(want); i++) {
        const MoveState &s = results[i];
        SCOPED_TRACE(want[i].name);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(s.origin[k], want[i].origin[k]) << k;
            EXPECT_EQ(s.velocity[k], want[i].velocity[k]) << k;
        }
        EXPECT_EQ(s.flags, want[i].flags);
    }
}

}  // namespace
