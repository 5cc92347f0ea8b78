// Player movement with arbitrary user commands (they arrive in every client
// packet) and arbitrary stored states and tunables, on a small world of
// brushes of the recording engine stand-in. Every output is a defined
// number; a player that started in a free position ends in one; the same
// command on the same state gives the same bits.
//
// Input: a world byte (bit i adds brush i of the world below), a tunables
// byte (bit 0: twenty awkward floats follow, else the defaults), the state
// (type, origin, velocity, flags, timers, hold time, gravity, delta angles,
// the start-spot request), then 14-byte user commands to the end (at most
// 32), each run on the state the previous one left.

#include <cmath>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "game/p_move.h"
#include "tests/support/fake_game_import.h"

namespace {

Cvar tunables[NUM_MOVE_TUNABLES];

void Fuzz_BuildWorld(std::uint8_t bits) {
    fgi::Engine &engine = fgi::State();
    engine.brushes.clear();
    const auto add = [&](float x0, float y0, float z0, float x1, float y1, float z1, int contents, int surface) {
        const vec3_t mins = {x0, y0, z0};
        const vec3_t maxs = {x1, y1, z1};
        engine.brushes.push_back(fgi::BoxBrush(mins, maxs, contents, surface));
    };
    if (bits & 0x01)
        add(-1024, -1024, -64, 1024, 1024, 0, 1, 0);         // floor
    if (bits & 0x02)
        add(64, -128, 0, 256, 128, 18, 1, 0);                // step
    if (bits & 0x04)
        add(300, -512, 0, 340, 512, 256, 1, 8);              // ladder wall
    if (bits & 0x08)
        add(-512, -512, -256, 0, 512, 40, 0x20, 0);          // water
    if (bits & 0x10)
        add(-300, -1024, 0, -260, 1024, 256, 1, 2);          // slick wall
    if (bits & 0x20)
        add(-1024, -1024, 120, 1024, 1024, 160, 1, 0);       // ceiling
    if (bits & 0x40) {                                        // ramp of normal z 0.69
        const vec3_t mins = {-512, 200, 0};
        const vec3_t maxs = {-256, 456, 256};
        fgi::WorldBrush ramp = fgi::BoxBrush(mins, maxs);
        ramp.sides.push_back(fgi::BrushSide{{0, -0.7238f, 0.69f}, -0.7238f * 200.0f, 0});
        engine.brushes.push_back(ramp);
    }
    if (bits & 0x80) {                                        // a wedge: a crease with the floor
        const vec3_t mins = {-200, -600, 0};
        const vec3_t maxs = {200, -400, 200};
        fgi::WorldBrush wedge = fgi::BoxBrush(mins, maxs);
        wedge.sides.push_back(fgi::BrushSide{{0.7071f, 0.7071f, 0}, -400.0f * 0.7071f, 0});
        engine.brushes.push_back(wedge);
    }
}

void Fuzz_Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    fgi::TraceWorld(out, start, mins, maxs, end, nullptr, MASK_PLAYERSOLID);
}
int Fuzz_Contents(const float *point) { return fgi::PointContentsWorld(point); }

bool Fuzz_Fits(const std::int32_t origin16[3], const vec3_t mins, const vec3_t maxs) {
    vec3_t p;
    for (int i = 0; i < 3; i++)
        p[i] = static_cast<float>(origin16[i]) * 0.0625f;
    TraceResult tr;
    Fuzz_Trace(&tr, p, mins, maxs, p);
    return !tr.allsolid;
}

bool Fuzz_SameState(const MoveState &a, const MoveState &b) {
    for (int i = 0; i < 3; i++)
        if (a.origin[i] != b.origin[i] || a.velocity[i] != b.velocity[i] || a.delta_angles[i] != b.delta_angles[i])
            return false;
    return a.type == b.type && a.flags == b.flags && a.jump_timer == b.jump_timer &&
           a.walljump_count == b.walljump_count && a.shock_timer == b.shock_timer &&
           a.knockback_timer == b.knockback_timer && a.hold_time == b.hold_time && a.gravity == b.gravity;
}

bool Fuzz_SameOutputs(const MoveRecord &a, const MoveRecord &b) {
    if (!Fuzz_SameState(a.state, b.state) || a.num_touch != b.num_touch || a.stepped != b.stepped ||
        a.ground_entity != b.ground_entity || a.water_type != b.water_type || a.water_level != b.water_level)
        return false;
    for (int i = 0; i < a.num_touch; i++)
        if (a.touch_ents[i] != b.touch_ents[i])
            return false;
    // Bit patterns, so that a NaN would differ too.
    return std::memcmp(a.view_angles, b.view_angles, sizeof a.view_angles) == 0 &&
           std::memcmp(&a.view_height, &b.view_height, sizeof a.view_height) == 0 &&
           std::memcmp(a.mins, b.mins, sizeof a.mins) == 0 && std::memcmp(a.maxs, b.maxs, sizeof a.maxs) == 0;
}

bool Fuzz_Finite3(const vec3_t v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    Fuzz_BuildWorld(Fuzz_Byte(&r));

    const bool awkward = (Fuzz_Byte(&r) & 1) != 0;
    for (int i = 0; i < NUM_MOVE_TUNABLES; i++) {
        tunables[i].value = awkward ? Fuzz_Float(&r) : move_tunables[i].number;
        move_cvars[i] = &tunables[i];
    }

    MoveState state{};
    state.type = static_cast<std::int8_t>(Fuzz_Byte(&r));
    for (int i = 0; i < 3; i++)
        state.origin[i] = static_cast<std::int32_t>(Fuzz_U32(&r));
    for (int i = 0; i < 3; i++)
        state.velocity[i] = static_cast<std::int32_t>(Fuzz_U32(&r));
    state.flags = Fuzz_U16(&r);
    state.jump_timer = static_cast<std::int16_t>(Fuzz_U16(&r));
    state.walljump_count = static_cast<std::int16_t>(Fuzz_U16(&r));
    state.shock_timer = static_cast<std::int16_t>(Fuzz_U16(&r));
    state.knockback_timer = static_cast<std::int16_t>(Fuzz_U16(&r));
    state.hold_time = Fuzz_Byte(&r);
    state.gravity = static_cast<std::int16_t>(Fuzz_U16(&r));
    for (int i = 0; i < 3; i++)
        state.delta_angles[i] = static_cast<std::int16_t>(Fuzz_U16(&r));
    int snap_initial = Fuzz_Byte(&r) & 1;

    for (int n = 0; n < 32 && Fuzz_Left(&r) > 0; n++) {
        UserCmd cmd{};
        std::size_t got = 0;
        const std::uint8_t *bytes = Fuzz_Take(&r, sizeof cmd, &got);
        std::memcpy(&cmd, bytes, got);

        MoveRecord rec{};
        rec.state = state;
        rec.cmd = cmd;
        rec.snap_initial = snap_initial;
        rec.trace = Fuzz_Trace;
        rec.point_contents = Fuzz_Contents;
        MoveRecord again = rec;
        PlayerMove(&rec);
        PlayerMove(&again);

        FUZZ_CHECK(Fuzz_SameOutputs(rec, again));
        FUZZ_CHECK(Fuzz_Finite3(rec.view_angles) && std::isfinite(rec.view_height));
        FUZZ_CHECK(Fuzz_Finite3(rec.mins) && Fuzz_Finite3(rec.maxs));
        FUZZ_CHECK(rec.num_touch >= 0 && rec.num_touch <= MAX_MOVE_TOUCH);
        FUZZ_CHECK(rec.water_level >= 0 && rec.water_level <= 3);
        FUZZ_CHECK(rec.ground_entity == -1 || rec.ground_entity == 0);
        FUZZ_CHECK(rec.view_angles[PITCH] <= 89.0f);
        if (state.type == PM_FROZEN)
            FUZZ_CHECK(Fuzz_SameState(rec.state, state));
        // Never into a solid: a player that fits where it starts fits where
        // it ends (spectators go anywhere).
        if (state.type != PM_SPECTATOR && Fuzz_Fits(state.origin, rec.mins, rec.maxs))
            FUZZ_CHECK(Fuzz_Fits(rec.state.origin, rec.mins, rec.maxs));

        state = rec.state;
        snap_initial = 0;
    }

    for (Cvar *&var : move_cvars)
        var = nullptr;
    return 0;
}
