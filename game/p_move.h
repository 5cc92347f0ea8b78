// Player movement: one user command applied to one player's movement state.
// The same code runs in the client's prediction, so the result depends only
// on the record, the answers of its two callbacks and the twenty tunables,
// in single-precision arithmetic in a fixed order of operations.
#pragma once

#include <cstdint>

#include "game/game_api.h"
#include "game/zv_math.h"
#include "game/zv_state.h"

// Movement types (MoveState.type), set by the caller.
constexpr int PM_NORMAL = 0;
constexpr int PM_SPECTATOR = 1;   // flies through everything
constexpr int PM_DEAD = 2;
constexpr int PM_GIBBED = 3;
constexpr int PM_FROZEN = 4;

// Movement flags (MoveState.flags).
constexpr std::uint16_t MOVEFLAG_DUCKED = 0x0001;
constexpr std::uint16_t MOVEFLAG_JUMP_HELD = 0x0002;
constexpr std::uint16_t MOVEFLAG_ON_GROUND = 0x0004;
constexpr std::uint16_t MOVEFLAG_WATER_JUMP = 0x0008;   // timed
constexpr std::uint16_t MOVEFLAG_TIMED_SPARE = 0x0010;  // timed, nothing sets it
constexpr std::uint16_t MOVEFLAG_TELEPORTED = 0x0020;   // timed
constexpr std::uint16_t MOVEFLAG_DASHING = 0x0100;
constexpr std::uint16_t MOVEFLAG_SPECIAL_HELD = 0x0200;
constexpr std::uint16_t MOVEFLAG_WALL_JUMPING = 0x0400;
constexpr std::uint16_t MOVEFLAG_DOUBLE_JUMP = 0x1000;
// The three timed bits, cleared together when hold_time runs out.
constexpr std::uint16_t MOVEFLAG_TIMED = 0x0038;

// Button bit of the special move (dash on ground, wall jump in the air).
constexpr int MOVE_BUTTON_SPECIAL = 8;

constexpr int MAX_MOVE_TOUCH = 32;
constexpr int NUM_MOVE_TUNABLES = 20;

// Sweeps the box mins..maxs from start to end; start == end tests a fit.
using MoveTraceFn = void (*)(TraceResult *out, const float *start, const float *mins, const float *maxs,
                             const float *end);
// Contents bits at a point.
using MovePointContentsFn = int (*)(const float *point);

// What the caller builds for one move, cleared to zeros first.
struct MoveRecord {
    MoveState state;                       // in, out
    UserCmd cmd;                           // in
    std::int32_t snap_initial;             // in: state changed outside the movement
    std::int32_t num_touch;                // out
    std::int32_t touch_ents[MAX_MOVE_TOUCH];  // out: entity numbers, in hit order
    std::int32_t stepped;                  // out: climbed a step
    vec3_t view_angles;                    // out: degrees
    float view_height;                     // out: eyes above the origin
    vec3_t mins, maxs;                     // in, out: the player's box
    std::int32_t ground_entity;            // out: -1 when none
    std::int32_t water_type;               // out
    std::int32_t water_level;              // out: 0 dry .. 3 eyes under
    float air_accelerate;                  // in: carried for the caller
    MoveTraceFn trace;                     // in
    MovePointContentsFn point_contents;    // in
};

// Working state of the move in progress; cleared at the start of every move.
struct MoveLocals {
    vec3_t origin;     // units
    vec3_t velocity;   // units per second
    vec3_t forward, right, up;
    float frame_time;  // seconds
    std::int32_t ground_surface_flags;
    Plane ground_plane;
    std::int32_t ground_contents;
    vec3_t entry_origin;   // state.origin as it came in, 1/16 units, unscaled
    std::int32_t on_ladder;
};

// The twenty tunables, copied from their cvars at the start of every move.
struct MoveConstants {
    float dev_pm_stopspeed;
    float dev_pm_maxspeed;
    float dev_pm_duckspeed;
    float dev_pm_accelerate;
    float dev_pm_airaccelerate;
    float dev_pm_wateraccelerate;
    float dev_pm_friction;
    float dev_pm_waterfriction;
    float dev_pm_waterspeed;
    float dev_cpm_pm_airstopaccelerate;
    float dev_cpm_pm_aircontrol;
    float dev_cpm_pm_strafeaccelerate;
    float dev_cpm_pm_wishspeed;
    float dev_pm_jump_velocity;
    float dev_cpm_pm_jump_z;
    float dev_dash_height;
    float dev_dash_ups;
    float dev_wj_height;
    float dev_wj_angle;
    float dev_wj_cooldown;
};
static_assert(sizeof(MoveConstants) == NUM_MOVE_TUNABLES * sizeof(float));

// Names and defaults of the tunables, in MoveConstants order.
struct MoveTunable {
    const char *name;
    const char *value;
    float number;   // the default as a number, for a cvar that cannot be had
};
extern const MoveTunable move_tunables[NUM_MOVE_TUNABLES];

// The tunables' cvars in MoveConstants order, set when the module registers
// them. A null entry is looked up by name at each move instead.
extern Cvar *move_cvars[NUM_MOVE_TUNABLES];

// Runs one command. Not re-entrant: the callbacks must not start a move.
void PlayerMove(MoveRecord *move);

// Normalises x and y in place (z untouched), returns their former length;
// x and y both 0 are left alone and give 0.
float PlayerMove_Normalize2D(vec3_t v);
// out = in - normal * b with b = in . normal, multiplied by overbounce when
// negative, divided by it otherwise; out may be in.
void PlayerMove_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
