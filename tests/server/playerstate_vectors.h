// Wire vectors of the player-state delta (svc_playerinfo), worked out by
// hand from the coding rules. The server tests check that the writer
// produces exactly these bytes; the client tests read them back.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "game/zv_state.h"
#include "tests/zvcommon/delta_vectors.h"

namespace psvec {

using deltavec::Bytes;
using deltavec::Cat;

// Gives a changed copy: s is taken by value, so the caller's base stays as it was and one base can
// serve several vectors.
template <class F>
PlayerState With(PlayerState s, F change) {
    change(s);
    return s;
}

// Compares field by field with EXPECT, so one wrong decode reports all the fields that differ
// here, with the index for arrays. Fields that are not sent, such as fire_mode, are compared too,
// so want must hold what the reader should have left in them.
inline void ExpectPlayerStateEq(const PlayerState &got, const PlayerState &want) {
    const MoveState &g = got.move, &w = want.move;
    EXPECT_EQ(g.type, w.type);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(g.origin[i], w.origin[i]) << "origin " << i;
        EXPECT_EQ(g.velocity[i], w.velocity[i]) << "velocity " << i;
        EXPECT_EQ(g.delta_angles[i], w.delta_angles[i]) << "delta_angles " << i;
    }
    EXPECT_EQ(g.flags, w.flags);
    EXPECT_EQ(g.jump_timer, w.jump_timer);
    EXPECT_EQ(g.walljump_count, w.walljump_count);
    EXPECT_EQ(g.shock_timer, w.shock_timer);
    EXPECT_EQ(g.knockback_timer, w.knockback_timer);
    EXPECT_EQ(g.hold_time, w.hold_time);
    EXPECT_EQ(g.gravity, w.gravity);
    for (int i = 0; i < 3; i++) {
        // Equal within 4 units in the last place, which absorbs float rounding when a reader
        // scales wire values back, but not an error of a whole wire step.
        EXPECT_FLOAT_EQ(got.view_angles[i], want.view_angles[i]) << "view_angles " << i;
        EXPECT_FLOAT_EQ(got.view_offset[i], want.view_offset[i]) << "view_offset " << i;
        EXPECT_FLOAT_EQ(got.kick_angles[i], want.kick_angles[i]) << "kick_angles " << i;
        EXPECT_FLOAT_EQ(got.extra_offset[i], want.extra_offset[i]) << "extra_offset " << i;
    }
    EXPECT_EQ(got.gun_index, want.gun_index);
    EXPECT_EQ(got.gun_frame, want.gun_frame);
    EXPECT_EQ(got.fire_mode, want.fire_mode);
    for (int i = 0; i < MAX_WEAPON_COUNTS; i++) {
        EXPECT_EQ(got.weapon_counts[i], want.weapon_counts[i]) << "weapon_counts " << i;
        EXPECT_EQ(got.ammo_counts[i], want.ammo_counts[i]) << "ammo_counts " << i;
    }
    EXPECT_EQ(got.last_fire_frame, want.last_fire_frame);
    for (int i = 0; i < 4; i++)
        EXPECT_FLOAT_EQ(got.blend[i], want.blend[i]) << "blend " << i;
    EXPECT_FLOAT_EQ(got.fov, want.fov);
    for (int i = 0; i < MAX_STATS; i++)
        EXPECT_EQ(got.stats[i], want.stats[i]) << "stats " << i;
}

// One delta from `from` to `to` and its exact encoding. A vector whose values survive the wire
// leaves decoded empty; one that loses precision or changes an unsent field must fill it.
struct PlayerStateVector {
    const char *name;
    PlayerState from;
    PlayerState to;
    Bytes bytes;  // svc_playerinfo onwards
    // What a reader rebuilds against `from` where the wire quantises; unset means `to`.
    std::optional<PlayerState> decoded;
};

// The stats mask, 32 bits with the low byte first, is present even when no stat changed. The
// values of the stats whose bits are set come after the whole mask, 16 bits each.
inline const Bytes kNoStats = {0x00, 0x00, 0x00, 0x00};

inline const std::vector<PlayerStateVector> &PlayerStateVectors() {
    // Built once by the lambda on the first call; later calls share the same table.
    static const std::vector<PlayerStateVector> v = [] {
        std::vector<PlayerStateVector> t;
        const PlayerState zero{};
        // Nothing differs, yet one zero flag byte and the mask still go out, six bytes in all.
        t.push_back({"equal to its base", zero, zero, Cat({{0x0B, 0x00}, kNoStats}), {}});
        // Stat 5 sets bit 5 of the mask, 0x20, and its 7 follows the mask as 07 00.
        t.push_back({"only stats 5", zero, With(zero, [](PlayerState &p) { p.stats[5] = 7; }),
                     {0x0B, 0x00, 0x20, 0x00, 0x00, 0x00, 0x07, 0x00}, {}});
        // 0x80 in a flag byte says another follows. gun_frame is bit 0x20 of the third, so the
        // first two carry nothing but 0x80; 300 is 0x012C, low byte first.
        t.push_back({"only gun_frame: three flag bytes", zero, With(zero, [](PlayerState &p) { p.gun_frame = 300; }),
                     Cat({{0x0B, 0x80, 0x80, 0x20, 0x2C, 0x01}, kNoStats}), {}});
        t.push_back({"origin x is a long", zero, With(zero, [](PlayerState &p) { p.move.origin[0] = -16; }),
                     Cat({{0x0B, 0x02, 0xF0, 0xFF, 0xFF, 0xFF}, kNoStats}), {}});
        // Truncation is toward zero: -1.3 * 4 = -5.2 gives -5 (FB), where a floor would give -6,
        // and 22.3 * 4 = 89.2 gives 89 (59). The three components share one flag, so the unchanged
        // middle one is sent as 0. Dividing by 4 gives the decoded -1.25 and 22.25.
        t.push_back({"view offset in truncated quarters", zero, With(zero, [](PlayerState &p) {
                         p.view_offset[0] = -1.3f;
                         p.view_offset[2] = 22.3f;
                     }),
                     Cat({{0x0B, 0x80, 0x40, 0xFB, 0x00, 0x59}, kNoStats}), With(zero, [](PlayerState &p) {
                         p.view_offset[0] = -1.25f;
                         p.view_offset[2] = 22.25f;
                     })});
        // 0.5 * 255 = 127.5 drops to 7F and 0.25 * 255 = 63.75 to 3F; rounding would give 80 and
        // 40. All four channels go together, the unchanged third as 0.
        t.push_back({"blend in truncated 1/255 steps", zero, With(zero, [](PlayerState &p) {
                         p.blend[0] = 1.0f;
                         p.blend[1] = 0.5f;
                         p.blend[3] = 0.25f;
                     }),
                     Cat({{0x0B, 0x80, 0x80, 0x04, 0xFF, 0x7F, 0x00, 0x3F}, kNoStats}), With(zero, [](PlayerState &p) {
                         p.blend[0] = 1.0f;
                         p.blend[1] = 127.0f / 255.0f;
                         p.blend[3] = 63.0f / 255.0f;
                     })});
        t.push_back({"fov truncated to a byte", zero, With(zero, [](PlayerState &p) { p.fov = 90.7f; }),
                     Cat({{0x0B, 0x80, 0x80, 0x08, 0x5A}, kNoStats}),
                     With(zero, [](PlayerState &p) { p.fov = 90.0f; })});
        // The inventory bit is 0x01 of the fourth flag byte, reached through three continuation
        // bits.
        Bytes inventory = {0x0B, 0x80, 0x80, 0x80, 0x01};
        for (int i = 0; i < MAX_WEAPON_COUNTS; i++) {
            // Each slot sends its weapon count, then its ammo count, 16 bits each, so one changed
            // slot costs the whole table. The 1 lands in slot 2 and the 50 in slot 7, which shows
            // up swapped columns.
            const Bytes pair = {static_cast<byte>(i == 2 ? 1 : 0), 0x00, static_cast<byte>(i == 7 ? 50 : 0), 0x00};
            inventory = Cat({inventory, pair});
        }
        t.push_back({"inventory as eight pairs", zero, With(zero, [](PlayerState &p) {
                         p.weapon_counts[2] = 1;
                         p.ammo_counts[7] = 50;
                     }),
                     Cat({inventory, kNoStats}), {}});
        // Bit 0x02 of the fourth flag byte covers jump_timer, walljump_count, shock_timer and
        // knockback_timer, in that order, 16 bits each; 100 is 64 00 and the other three go out as
        // zeros.
        t.push_back({"one timer sends all four", zero, With(zero, [](PlayerState &p) { p.move.jump_timer = 100; }),
                     Cat({{0x0B, 0x80, 0x80, 0x80, 0x02, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kNoStats}),
                     {}});
        // The bytes are those of an unchanged state. decoded is given as zero because the reader
        // cannot learn of the 3 and the 99.
        t.push_back({"fields the game keeps to itself are not sent", zero, With(zero, [](PlayerState &p) {
                         p.fire_mode = 3;
                         p.last_fire_frame = 99;
                     }),
                     Cat({{0x0B, 0x00}, kNoStats}), zero});
        // A base with several non-zero fields, so a reader that starts from zero instead of its
        // base fails the next vector. fire_mode is among them: it is not sent and must come
        // through from the base.
        const PlayerState moving = With(zero, [](PlayerState &p) {
            p.move.origin[0] = 1600;
            p.move.velocity[2] = 20;
            p.fov = 90;
            p.stats[3] = 100;
            p.fire_mode = 1;
        });
        // The new value travels, not the difference: -20 is EC FF FF FF, where a difference of -40
        // would start with D8.
        t.push_back({"against a base: velocity z only", moving,
                     With(moving, [](PlayerState &p) { p.move.velocity[2] = -20; }),
                     Cat({{0x0B, 0x40, 0xEC, 0xFF, 0xFF, 0xFF}, kNoStats}), {}});
        // FF is seven field bits plus the continuation bit; 03 is inventory and timers. The
        // payload does not follow the order of the flag bits: gun frame, 0x20 of the third byte,
        // comes before blend, 0x04 of the same byte.
        Bytes full = {0x0B, 0xFF, 0xFF, 0xFF, 0x03,
                      0x04,                                                  // type
                      0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,        // origin x y
                      0xD0, 0xFF, 0xFF, 0xFF,                                // origin z
                      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,        // velocity x y
                      0x03, 0x00, 0x00, 0x00,                                // velocity z
                      0x09, 0x01, 0x80, 0x20, 0x03,                          // hold time, flags, gravity
                      0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00,                    // delta angles
                      0x00, 0x00, 0x58,                                      // view offset
                      0x00, 0x40, 0x00, 0x00, 0x00, 0xC0,                    // view angles
                      0x04, 0xFC, 0x02,                                      // kick angles
                      0x07, 0x03, 0x00,                                      // gun index, frame
                      0x01, 0x00, 0x00,                                      // extra offset
                      0x00, 0x00, 0x00, 0xFF,                                // blend
                      0x5A,                                                  // fov
                      0x01, 0x00, 0x02, 0x00};                               // first inventory pair
        // Seven pairs of four bytes make the 28 zeros, so this vector holds only while
        // MAX_WEAPON_COUNTS is 8.
        full = Cat({full, Bytes(28, 0x00),                                   // the other seven pairs
                    {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00},        // timers
                    {0x01, 0x00, 0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF}});      // stats 0 and 31
        t.push_back({"every field, in the writing order", zero, With(zero, [](PlayerState &p) {
                         p.move.type = 4;
                         p.move.origin[0] = 16;
                         p.move.origin[1] = 32;
                         p.move.origin[2] = -48;
                         p.move.velocity[0] = 1;
                         p.move.velocity[1] = 2;
                         p.move.velocity[2] = 3;
                         p.move.hold_time = 9;
                         p.move.flags = 0x8001;
                         p.move.gravity = 800;
                         p.move.delta_angles[0] = 1;
                         p.move.delta_angles[1] = -1;
                         p.move.delta_angles[2] = 2;
                         p.view_offset[2] = 22;
                         // Angles are 16 bits with 65536 steps to the circle: 90 is 0x4000 and -90
                         // is 0xC000, which must read back as -90 and not 270.
                         p.view_angles[0] = 90;
                         p.view_angles[2] = -90;
                         // Kick angles go in quarters like the view offset: 1 is 04, -1 is FC and
                         // 0.5 is 02. The values in this vector are exact on the wire, so decoded
                         // stays empty.
                         p.kick_angles[0] = 1;
                         p.kick_angles[1] = -1;
                         p.kick_angles[2] = 0.5f;
                         p.gun_index = 7;
                         p.gun_frame = 3;
                         p.extra_offset[0] = 0.25f;
                         p.blend[3] = 1;
                         p.fov = 90;
                         p.weapon_counts[0] = 1;
                         p.ammo_counts[0] = 2;
                         p.move.jump_timer = 1;
                         p.move.walljump_count = 2;
                         p.move.shock_timer = 3;
                         p.move.knockback_timer = 4;
                         // The first and the last bit of the mask, which catches a mask cut short;
                         // -1 goes out as FF FF and must come back signed.
                         p.stats[0] = 1;
                         p.stats[31] = -1;
                     }),
                     full, {}});
        return t;
    }();
    return v;
}

}  // namespace psvec
