// Records that cross the boundary between the engine and the game module and
// travel on the wire: entity state, user command, player state. Every field
// is fixed-width so the layouts are the same in the engine, the module and
// on the network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

// Entity numbers run from 0 (the world, never sent) to MAX_EDICTS - 1.
constexpr int MAX_EDICTS = 1024;

// Packed `solid` of an entity whose shape is an inline model of the map.
constexpr int SOLID_PACKED_BMODEL = 31;

// Networked state of one entity; the first member of every game entity.
struct EntityState {
    std::int32_t number;
    std::int32_t type;
    vec3_t origin;
    vec3_t angles;
    vec3_t origin2;  // previous position (or a second point for some types)
    std::int32_t model_index;
    std::int32_t model_index2;
    std::int32_t model_index3;
    std::int32_t frame;
    std::int32_t skin;
    std::int32_t weapon;
    std::int32_t effects;
    std::int32_t render_flags;
    std::int32_t solid;
    std::int32_t sound;
    std::int32_t events[2];
    std::int32_t event_params[2];
    std::int32_t light;  // red, green, blue low bytes; intensity / 4 in the top byte
};
static_assert(sizeof(EntityState) == 104);
static_assert(offsetof(EntityState, origin) == 8);
static_assert(offsetof(EntityState, origin2) == 32);
static_assert(offsetof(EntityState, model_index) == 44);
static_assert(offsetof(EntityState, events) == 84);
static_assert(offsetof(EntityState, light) == 100);

// One user command as the client sends it.
struct UserCmd {
    std::uint8_t msec;
    std::uint8_t buttons;
    std::int16_t angles[3];  // 65536 units per turn
    std::int16_t forwardmove;
    std::int16_t sidemove;
    std::int16_t upmove;
};
static_assert(sizeof(UserCmd) == 14);
static_assert(offsetof(UserCmd, angles) == 2);
static_assert(offsetof(UserCmd, forwardmove) == 8);
static_assert(offsetof(UserCmd, upmove) == 12);

// Input and output of player movement, in integer units so it survives the wire.
struct MoveState {
    std::int32_t type;
    std::int32_t origin[3];    // 1/16 units
    std::int32_t velocity[3];  // 1/16 units per second
    std::uint16_t flags;
    std::int16_t jump_timer;  // milliseconds
    std::int16_t walljump_count;
    std::int16_t shock_timer;      // milliseconds
    std::int16_t knockback_timer;  // milliseconds
    std::uint8_t hold_time;        // timer of the timed flags
    std::int16_t gravity;  // or the followed player's number in the chase view
    std::int16_t delta_angles[3];  // 65536 units per turn
};
static_assert(sizeof(MoveState) == 48);
static_assert(offsetof(MoveState, flags) == 28);
static_assert(offsetof(MoveState, hold_time) == 38);
static_assert(offsetof(MoveState, gravity) == 40);
static_assert(offsetof(MoveState, delta_angles) == 42);

constexpr int MAX_STATS = 32;
constexpr int MAX_WEAPON_COUNTS = 8;

// Networked state of one player; the first member of the game's client record.
struct PlayerState {
    MoveState move;
    vec3_t view_angles;
    vec3_t view_offset;
    vec3_t kick_angles;
    vec3_t extra_offset;
    std::int32_t gun_index;
    std::int32_t gun_frame;
    std::uint8_t fire_mode;  // game module only, not sent
    std::int16_t weapon_counts[MAX_WEAPON_COUNTS];
    std::int16_t ammo_counts[MAX_WEAPON_COUNTS];
    std::int32_t last_fire_frame;  // game module only, not sent
    vec4_t blend;
    float fov;
    std::int16_t stats[MAX_STATS];
};
static_assert(sizeof(PlayerState) == 228);
static_assert(offsetof(PlayerState, view_angles) == 48);
static_assert(offsetof(PlayerState, gun_index) == 96);
static_assert(offsetof(PlayerState, fire_mode) == 104);
static_assert(offsetof(PlayerState, weapon_counts) == 106);
static_assert(offsetof(PlayerState, ammo_counts) == 122);
static_assert(offsetof(PlayerState, last_fire_frame) == 140);
static_assert(offsetof(PlayerState, blend) == 144);
static_assert(offsetof(PlayerState, fov) == 160);
static_assert(offsetof(PlayerState, stats) == 164);
