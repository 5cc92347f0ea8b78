// Wire vectors of the entity-state and user-command deltas, worked out by
// hand from the coding rules. The writer tests check that each record
// produces exactly these bytes; the client-reader tests check that the bytes
// read back into the expected record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "game/zv_state.h"
#include "zvcommon/common.h"

namespace deltavec {

using Bytes = std::vector<byte>;

// Each byte becomes two uppercase digits and a space, so {0x04, 0x05} gives "04 05 " with the
// trailing space kept. Those three characters and the terminator fill the four bytes of tmp
// exactly, so a longer format needs a larger array.
inline std::string Hex(const Bytes &b) {
    std::string s;
    char tmp[4];
    for (byte c : b) {
        std::snprintf(tmp, sizeof tmp, "%02X ", c);
        s += tmp;
    }
    return s;
}

// Joins the parts in argument order; empty parts add nothing, and no parts at all give an empty
// result.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A message over its own storage.
struct Msg {
    // buf is set up over storage's own memory, so storage must not be resized or reallocated while
    // buf is in use.
    explicit Msg(int size = 16384) : storage(static_cast<std::size_t>(size)) {
        SZ_Init(&buf, storage.data(), size);
    }
    // Copies only the first cursize bytes, so unused space in storage never enters a comparison.
    Bytes Written() const { return Bytes(storage.begin(), storage.begin() + buf.cursize); }
    // Replaces the contents with b and starts reading at its first byte. The clear has to come
    // first, or b would land behind whatever was written earlier.
    void Load(const Bytes &b) {
        SZ_Clear(&buf);
        // An empty vector's data() may be null, so nothing is written for it and the message
        // simply stays empty.
        if (!b.empty())
            SZ_Write(&buf, b.data(), static_cast<int>(b.size()));
        MSG_BeginReading(&buf);
    }
    std::vector<byte> storage;
    SizeBuf buf{};
};

// All fields but the number are zero, so a vector built on this state differs from it only where
// it says so.
inline EntityState Ent(int number) {
    EntityState s{};
    s.number = number;
    return s;
}

// Takes the state by value, so a shared base such as e5 stays unchanged and can serve as both ends
// of a vector.
template <class F>
EntityState With(EntityState s, F change) {
    change(s);
    return s;
}

// The checks are non-fatal, so one run reports every field that differs. Floats are compared
// exactly, which works because the vectors use whole-number origins and angles that are multiples
// of 90, which lose nothing on the wire.
inline void ExpectEntityEq(const EntityState &got, const EntityState &want) {
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.type, want.type);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got.origin[i], want.origin[i]) << "origin " << i;
        EXPECT_EQ(got.angles[i], want.angles[i]) << "angles " << i;
        EXPECT_EQ(got.origin2[i], want.origin2[i]) << "origin2 " << i;
    }
    EXPECT_EQ(got.model_index, want.model_index);
    EXPECT_EQ(got.model_index2, want.model_index2);
    EXPECT_EQ(got.model_index3, want.model_index3);
    EXPECT_EQ(got.frame, want.frame);
    EXPECT_EQ(got.skin, want.skin);
    EXPECT_EQ(got.weapon, want.weapon);
    EXPECT_EQ(got.effects, want.effects);
    EXPECT_EQ(got.render_flags, want.render_flags);
    EXPECT_EQ(got.solid, want.solid);
    EXPECT_EQ(got.sound, want.sound);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(got.events[i], want.events[i]) << "events " << i;
        EXPECT_EQ(got.event_params[i], want.event_params[i]) << "event_params " << i;
    }
    EXPECT_EQ(got.light, want.light);
}

struct EntityVector {
    const char *name;
    EntityState from;
    EntityState to;
    // Asks for the header even when nothing differs: number 5 unchanged gives no bytes without it
    // and 00 05 with it.
    bool force;
    bool newentity;
    Bytes bytes;  // empty: nothing is written
    // What a reader rebuilds from the bytes against `from`, where the wire
    // does not carry `to` exactly; unset means `to` itself.
    std::optional<EntityState> decoded;
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references into it.
inline const std::vector<EntityVector> &EntityVectors() {
    static const std::vector<EntityVector> v = [] {
        std::vector<EntityVector> t;
        const EntityState e5 = Ent(5);
        // A record is a mask, the number, then the changed fields. Here 04 is the mask bit for
        // origin z, 05 the number, and 0A 00 00 the value 10 as 24 bits, low byte first.
        t.push_back({"origin z only", e5, With(e5, [](EntityState &s) { s.origin[2] = 10; }), false, false,
                     {0x04, 0x05, 0x0A, 0x00, 0x00}, {}});
        // Numbers above 255 take two bytes, 300 being 2C 01, and are flagged by bit 01 of the
        // second mask byte. Bit 80 in a mask byte says another follows. The flag alone makes the
        // mask nonzero, so the header goes out unforced.
        t.push_back({"number 300 unchanged still sends its header", Ent(300), Ent(300), false, false,
                     {0x80, 0x01, 0x2C, 0x01}, {}});
        t.push_back({"number 256 unchanged", Ent(256), Ent(256), false, false, {0x80, 0x01, 0x00, 0x01}, {}});
        t.push_back({"number 5 unchanged writes nothing", e5, e5, false, false, {}, {}});
        t.push_back({"number 5 unchanged forced", e5, e5, true, false, {0x00, 0x05}, {}});
        // 255 is the last number that fits one byte; 256 above is the first that needs two.
        t.push_back({"number 255 unchanged forced", Ent(255), Ent(255), true, false, {0x00, 0xFF}, {}});
        // Two mask bits choose the width: 40 in the second byte alone means a byte, 04 in the
        // third alone a short, and both together a long. 0x8000 is the first value that needs the
        // long.
        t.push_back({"effects to 0x8000 is long", e5, With(e5, [](EntityState &s) { s.effects = 0x8000; }), false,
                     false, {0x80, 0xC0, 0x04, 0x05, 0x00, 0x80, 0x00, 0x00}, {}});
        t.push_back({"effects to 0x7FFF is short", e5, With(e5, [](EntityState &s) { s.effects = 0x7FFF; }), false,
                     false, {0x80, 0x80, 0x04, 0x05, 0xFF, 0x7F}, {}});
        t.push_back({"effects 200 is byte", e5, With(e5, [](EntityState &s) { s.effects = 200; }), false, false,
                     {0x80, 0x40, 0x05, 0xC8}, {}});
        // All four bytes are sent, so -1 survives the trip, unlike the negative render flags and
        // frame below.
        t.push_back({"negative effects count as large", e5, With(e5, [](EntityState &s) { s.effects = -1; }),
                     false, false, {0x80, 0xC0, 0x04, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, {}});
        // The skin uses the same scheme with bit 01 of the third mask byte and bit 01 of the
        // fourth, so its wider forms need a four-byte mask.
        t.push_back({"skin 0x9000 is long", e5, With(e5, [](EntityState &s) { s.skin = 0x9000; }), false, false,
                     {0x80, 0x80, 0x81, 0x01, 0x05, 0x00, 0x90, 0x00, 0x00}, {}});
        t.push_back({"skin 0x7000 is short", e5, With(e5, [](EntityState &s) { s.skin = 0x7000; }), false, false,
                     {0x80, 0x80, 0x80, 0x01, 0x05, 0x00, 0x70}, {}});
        t.push_back({"skin 200 is byte", e5, With(e5, [](EntityState &s) { s.skin = 200; }), false, false,
                     {0x80, 0x80, 0x01, 0x05, 0xC8}, {}});
        // -1 goes out as the single byte FF and reads back as 255, so this vector sets decoded.
        t.push_back({"negative render flags travel as their low byte", e5,
                     With(e5, [](EntityState &s) { s.render_flags = -1; }), false, false, {0x80, 0x10, 0x05, 0xFF},
                     With(e5, [](EntityState &s) { s.render_flags = 255; })});
        t.push_back({"render flags 0x100 is short", e5, With(e5, [](EntityState &s) { s.render_flags = 0x100; }),
                     false, false, {0x80, 0x80, 0x10, 0x05, 0x00, 0x01}, {}});
        t.push_back({"render flags 0x8000 is long", e5, With(e5, [](EntityState &s) { s.render_flags = 0x8000; }),
                     false, false, {0x80, 0x90, 0x10, 0x05, 0x00, 0x80, 0x00, 0x00}, {}});
        // 300 is 0x012C, sent as 2C 01 under bit 02 of the third mask byte; the byte form below
        // uses bit 02 of the second.
        t.push_back({"frame 300 is short", e5, With(e5, [](EntityState &s) { s.frame = 300; }), false, false,
                     {0x80, 0x80, 0x02, 0x05, 0x2C, 0x01}, {}});
        t.push_back({"negative frame travels as its low byte", e5, With(e5, [](EntityState &s) { s.frame = -1; }),
                     false, false, {0x80, 0x02, 0x05, 0xFF}, With(e5, [](EntityState &s) { s.frame = 255; })});
        const EntityState brush = With(e5, [](EntityState &s) { s.solid = SOLID_PACKED_BMODEL; });
        // A quarter turn of 65536 steps is 0x4000, sent as 00 40.
        t.push_back({"brush model yaw is a 16-bit angle", brush,
                     With(brush, [](EntityState &s) { s.angles[1] = 90; }), false, false, {0x08, 0x05, 0x00, 0x40},
                     {}});
        const EntityState box = With(e5, [](EntityState &s) { s.solid = 30; });
        // A quarter turn of 256 steps is 0x40. The mask bit is the same 08 as for the brush model,
        // so a reader must know the solid value to tell the angle's width.
        t.push_back({"other solids send a byte angle", box, With(box, [](EntityState &s) { s.angles[1] = 90; }),
                     false, false, {0x08, 0x05, 0x40}, {}});
        // The width follows the new solid, not the base's. Solid 1F 00 therefore has to precede
        // the angle in the message.
        t.push_back({"solid becoming 31 sends its angles in 16 bits", e5, With(brush, [](EntityState &s) {
                         s.angles[1] = 90;
                     }),
                     false, false, {0x88, 0x80, 0x20, 0x05, 0x1F, 0x00, 0x00, 0x40}, {}});
        const EntityState ev12 = With(e5, [](EntityState &s) { s.events[0] = 12; });
        // Events are not compared with the base: a nonzero event is sent again even when both
        // states hold it.
        t.push_back({"event without parameter; same event in the base", ev12, ev12, false, false,
                     {0x20, 0x05, 0x0C}, {}});
        // Bit 80 of the event byte announces a parameter byte: 12 with 3 becomes 8C 03.
        t.push_back({"event with parameter", e5, With(ev12, [](EntityState &s) { s.event_params[0] = 3; }), false,
                     false, {0x20, 0x05, 0x8C, 0x03}, {}});
        t.push_back({"second event", e5, With(e5, [](EntityState &s) { s.events[1] = 5; }), false, false,
                     {0x80, 0x80, 0x80, 0x20, 0x05, 0x05}, {}});
        // Each coordinate is a 24-bit two's complement value, so -3 becomes FD FF FF.
        t.push_back({"new entity sends origin2", e5, With(e5, [](EntityState &s) {
                         s.origin2[0] = 1;
                         s.origin2[1] = 2;
                         s.origin2[2] = -3;
                     }),
                     false, true,
                     {0x80, 0x80, 0x40, 0x05, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0xFD, 0xFF, 0xFF}, {}});
        // 1023 is 0x03FF, sent as FF 03. The second mask byte 09 joins 01 for the wide number and
        // 08 for the model.
        t.push_back({"number 1023 with a model", Ent(1023), With(Ent(1023), [](EntityState &s) { s.model_index = 7; }),
                     false, false, {0x80, 0x09, 0xFF, 0x03, 0x07}, {}});
        t.push_back({"light is a long", e5, With(e5, [](EntityState &s) { s.light = 0x11223344; }), false, false,
                     {0x80, 0x80, 0x80, 0x08, 0x05, 0x44, 0x33, 0x22, 0x11}, {}});
        // Pins the order of the fields. Solid takes two bytes even for 5, and since it is not 31
        // the three angles take one byte each.
        t.push_back({"every field, in the writing order", e5, With(e5, [](EntityState &s) {
                         s.solid = 5;
                         s.model_index = 1;
                         s.model_index2 = 2;
                         s.model_index3 = 3;
                         s.frame = 7;
                         s.skin = 9;
                         s.effects = 3;
                         s.render_flags = 4;
                         s.origin[0] = 1;
                         s.origin[1] = 2;
                         s.origin[2] = 3;
                         s.angles[0] = 90;
                         s.angles[1] = 180;
                         s.angles[2] = 270;
                         s.origin2[0] = 4;
                         s.origin2[1] = 5;
                         s.origin2[2] = 6;
                         s.type = 2;
                         s.sound = 6;
                         s.events[0] = 1;
                         s.events[1] = 2;
                         // Only the second event has a parameter, so the events come out as 01 and
                         // then 82 07.
                         s.event_params[1] = 7;
                         s.weapon = 3;
                         s.light = 0x11223344;
                     }),
                     false, true,
                     {0xBF, 0xDE, 0xE9, 0x7E, 0x05,                          // mask, number
                      0x05, 0x00, 0x01, 0x02, 0x03, 0x07, 0x09, 0x03, 0x04,  // solid .. render flags
                      0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00,  // origin
                      0x40, 0x80, 0xC0,                                      // angles
                      0x04, 0x00, 0x00, 0x05, 0x00, 0x00, 0x06, 0x00, 0x00,  // origin2
                      0x02, 0x06, 0x01, 0x82, 0x07, 0x03,                    // type .. weapon
                      0x44, 0x33, 0x22, 0x11},                               // light
                     {}});
        return t;
    }();
    return v;
}

struct UsercmdVector {
    const char *name;
    UserCmd from;
    UserCmd to;
    Bytes bytes;
};

// A command is one mask byte, the changed fields in bit order, and msec as the last byte.
inline const std::vector<UsercmdVector> &UsercmdVectors() {
    static const std::vector<UsercmdVector> v = [] {
        std::vector<UsercmdVector> t;
        UserCmd zero{};
        UserCmd m16{};
        m16.msec = 16;
        // msec differs here, yet the mask is 00: msec has no bit of its own and is sent
        // regardless.
        t.push_back({"identical: mask and msec", zero, m16, {0x00, 0x10}});
        UserCmd buttons = m16;
        buttons.buttons = 0x81;
        buttons.msec = 5;
        t.push_back({"buttons only", zero, buttons, {0x40, 0x81, 0x05}});
        UserCmd all{};
        all.msec = 50;
        all.buttons = 3;
        all.angles[0] = 1;
        all.angles[1] = -1;
        // Command angles travel as raw 16-bit integers, low byte first, so this one is 34 12 and
        // the -1 above is FF FF.
        all.angles[2] = 0x1234;
        all.forwardmove = 400;
        all.sidemove = -400;
        all.upmove = 200;
        t.push_back({"every field in bit order",
                     zero,
                     all,
                     {0x7F, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x90, 0x01, 0x70, 0xFE, 0xC8, 0x00, 0x03, 0x32}});
        UserCmd base{};
        base.msec = 10;
        base.buttons = 1;
        base.angles[0] = 5;
        base.angles[1] = 6;
        base.angles[2] = 7;
        base.forwardmove = 1;
        base.sidemove = 2;
        base.upmove = 3;
        UserCmd side = base;
        // The new value is sent, not the difference: going from 2 to -2 gives FE FF, where a
        // difference of -4 would give FC FF.
        side.sidemove = -2;
        side.msec = 12;
        t.push_back({"against a base: side move only", base, side, {0x10, 0xFE, 0xFF, 0x0C}});
        UserCmd later = base;
        // 255 is the largest msec its single byte can carry.
        later.msec = 255;
        t.push_back({"against a base: msec only", base, later, {0x00, 0xFF}});
        return t;
    }();
    return v;
}

inline void ExpectUsercmdEq(const UserCmd &got, const UserCmd &want) {
    EXPECT_EQ(got.msec, want.msec);
    EXPECT_EQ(got.buttons, want.buttons);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(got.angles[i], want.angles[i]) << "angles " << i;
    EXPECT_EQ(got.forwardmove, want.forwardmove);
    EXPECT_EQ(got.sidemove, want.sidemove);
    EXPECT_EQ(got.upmove, want.upmove);
}

}  // namespace deltavec
