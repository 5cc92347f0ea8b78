// The client's readers of the entity-state and player-state deltas: the
// hand-worked wire vectors read back, seeded random chains through the real
// writers and readers, the removal marker, events and short messages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "client/cl_ents.h"
#include "server/playerstate.h"
#include "tests/server/playerstate_vectors.h"
#include "tests/zvcommon/delta_vectors.h"
#include "zvcommon/common.h"

using deltavec::Bytes;
using deltavec::Ent;
using deltavec::Msg;
using deltavec::With;

// ---------------------------------------------------------------------------
// Wire vectors

TEST(ClEntsVectors, EntityVectorsReadBack) {
    for (const auto &v : deltavec::EntityVectors()) {
        // A vector without bytes is a case where nothing is sent, so there is nothing to read
        // back.
        if (v.bytes.empty())
            continue;
        SCOPED_TRACE(v.name);
        Msg m;
        m.Load(v.bytes);
        unsigned bits = 0;
        const int number = CL_ParseEntityBits(&m.buf, &bits);
        EXPECT_EQ(number, v.to.number);
        EXPECT_EQ(bits & U_REMOVE, 0u);
        EntityState out;
        // The filler makes a field that the reader forgets to set stand out, where zeroed memory
        // could pass for a correct value.
        std::memset(&out, 0x5A, sizeof out);
        CL_ParseDelta(&m.buf, &v.from, &out, number, bits);
        // decoded is set where the value read back differs from the one written, for example after
        // rounding; otherwise the target state itself must come back.
        deltavec::ExpectEntityEq(out, v.decoded ? *v.decoded : v.to);
        // Reading must end exactly at the last byte. A field read too wide or too narrow would put
        // whatever follows in a message out of step.
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

TEST(ClEntsVectors, PlayerStateVectorsReadBack) {
    for (const auto &v : psvec::PlayerStateVectors()) {
        SCOPED_TRACE(v.name);
        Msg m;
        m.Load(v.bytes);
        // The type byte is taken off here because CL_ParsePlayerstate starts with the byte after
        // it.
        ASSERT_EQ(MSG_ReadByte(&m.buf), 11);  // svc_playerinfo
        PlayerState out;
        std::memset(&out, 0x5A, sizeof out);
        CL_ParsePlayerstate(&m.buf, &v.from, &out);
        psvec::ExpectPlayerStateEq(out, v.decoded ? *v.decoded : v.to);
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

TEST(ClParsePlayerstate, NullBaseIsAllZeros) {
    // Picked by position, so the order of the vector table matters to this test.
    const auto &v = psvec::PlayerStateVectors()[1];  // only stats 5, against zeros
    Msg m;
    m.Load(v.bytes);
    MSG_ReadByte(&m.buf);
    PlayerState out;
    std::memset(&out, 0x5A, sizeof out);
    CL_ParsePlayerstate(&m.buf, nullptr, &out);
    psvec::ExpectPlayerStateEq(out, v.to);
}

TEST(ClParsePlayerstate, EmptyStatsMaskKeepsTheBaseStatsInPlace) {
    PlayerState ps{};
    // Runs -40, -37, -34 and so on. 40 is not a multiple of 3, so no stat is zero and one that got
    // cleared would show.
    for (int i = 0; i < MAX_STATS; i++)
        ps.stats[i] = static_cast<std::int16_t>(i * 3 - 40);
    // These two are not part of the message, so they have to survive from the base.
    ps.fire_mode = 2;
    ps.last_fire_frame = 77;
    const PlayerState before = ps;
    Msg m;
    m.Load({0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // origin x = 16, no stats
    // Base and output are the same object, so the reader must not clear the output before it has
    // taken the base from it.
    CL_ParsePlayerstate(&m.buf, &ps, &ps);
    psvec::ExpectPlayerStateEq(ps, psvec::With(before, [](PlayerState &p) { p.move.origin[0] = 16; }));
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
}

// ---------------------------------------------------------------------------
// Entity reader details

TEST(ClParseEntityBits, RemovalMarker) {
    struct Case {
        Bytes bytes;
        int number;
    };
    // 9 fits in one byte, while 300 (0x12C) and 1023 (0x3FF) need a two-byte number.
    const Case cases[] = {
        {{0x40, 0x09}, 9},
        {{0xC0, 0x01, 0x2C, 0x01}, 300},
        {{0xC0, 0x01, 0xFF, 0x03}, 1023},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        Msg m;
        m.Load(c.bytes);
        unsigned bits = 0;
        EXPECT_EQ(CL_ParseEntityBits(&m.buf, &bits), c.number);
        EXPECT_NE(bits & U_REMOVE, 0u);
        // A removal has no delta behind it: the mask and the number are the whole record.
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

TEST(ClParseEntityBits, EndOfListAndShortMessage) {
    Msg m;
    m.Load({0x00, 0x00});  // end of an entity list: mask 0, number 0
    // Starts nonzero, so the zero expected below must have been stored by the call.
    unsigned bits = 7;
    EXPECT_EQ(CL_ParseEntityBits(&m.buf, &bits), 0);
    EXPECT_EQ(bits, 0u);

    m.Load({0x80});  // a second mask byte announced, then nothing
    CL_ParseEntityBits(&m.buf, &bits);
    // A read past the end still moves readcount on. readcount greater than cursize is therefore
    // the sign of a short message, and callers have to check it.
    EXPECT_GT(m.buf.readcount, m.buf.cursize);
}

TEST(ClParseDelta, UnchangedEntityClearsEventsAndTakesOldOrigin) {
    // origin2 starts at 99 and both events are set, so a plain copy of the old record would fail
    // the comparison.
    const EntityState old = With(Ent(42), [](EntityState &s) {
        s.origin[0] = 10;
        s.origin[1] = -20;
        s.origin[2] = 30;
        s.origin2[0] = 99;
        s.events[0] = 7;
        s.event_params[0] = 2;
        s.events[1] = 8;
        s.event_params[1] = 3;
        s.model_index = 4;
    });
    EntityState out;
    Msg m;
    // Mask 0 means no field follows, so an empty buffer is enough and readcount must stay at 0.
    CL_ParseDelta(&m.buf, &old, &out, 42, 0);
    EXPECT_EQ(m.buf.readcount, 0);
    deltavec::ExpectEntityEq(out, With(old, [](EntityState &s) {
        s.origin2[0] = 10;
        s.origin2[1] = -20;
        s.origin2[2] = 30;
        s.events[0] = s.event_params[0] = 0;
        s.events[1] = s.event_params[1] = 0;
    }));

    // The same, in place over the base record.
    EntityState inplace = old;
    // With base and output the same, the old origin and the other fields must still come through
    // as they did with separate records.
    CL_ParseDelta(&m.buf, &inplace, &inplace, 42, 0);
    deltavec::ExpectEntityEq(inplace, out);
}

TEST(ClParseDelta, MaskedEventKeepsTheNextEntityInStep) {
    // Unmasked, event 200 would travel as 0xC8 and its bit 7 would make the
    // reader take the next entity's first byte as a parameter.
    const EntityState base5 = Ent(5), base6 = Ent(6);
    const EntityState bad = With(base5, [](EntityState &s) { s.events[0] = 200; });
    const EntityState next = With(base6, [](EntityState &s) { s.origin[0] = 64; });
    Msg m;
    // Both entities go into one buffer, because the second one is what shows a wrong length in the
    // first.
    MSG_WriteDeltaEntity(&base5, &bad, &m.buf, false, false);
    MSG_WriteDeltaEntity(&base6, &next, &m.buf, false, false);
    MSG_BeginReading(&m.buf);

    unsigned bits;
    EntityState out;
    int n = CL_ParseEntityBits(&m.buf, &bits);
    CL_ParseDelta(&m.buf, &base5, &out, n, bits);
    EXPECT_EQ(out.number, 5);
    // 200 is 0xC8; without bit 7 that is 0x48, or 72.
    EXPECT_EQ(out.events[0], 200 & 0x7F);
    // Bit 7 is clear on the wire, so no parameter byte follows and the parameter reads as 0.
    EXPECT_EQ(out.event_params[0], 0);

    n = CL_ParseEntityBits(&m.buf, &bits);
    CL_ParseDelta(&m.buf, &base6, &out, n, bits);
    // The second entity comes back whole only if the first one used up exactly its own bytes.
    deltavec::ExpectEntityEq(out, next);
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
}

TEST(ClParseDelta, TruncatedDeltaNeverReadsBeyondTheData) {
    const EntityState from = Ent(5);
    // The light and skin values are too big for 16 bits, so cuts also fall inside wide fields.
    const EntityState to = With(from, [](EntityState &s) {
        s.origin[0] = 1000;
        s.light = 0x01020304;
        s.skin = 0x12345;
    });
    Msg full;
    // The last argument marks a new entity, which adds origin2 to the record and gives more places
    // to cut.
    MSG_WriteDeltaEntity(&from, &to, &full.buf, false, true);
    // Stops one short of the full size, so each cut lacks at least the last byte.
    for (int cut = 1; cut < full.buf.cursize; cut++) {
        SCOPED_TRACE(cut);
        // Storage only as large as the cut, so a read past it shows under ASan.
        std::vector<byte> exact(full.storage.begin(), full.storage.begin() + cut);
        SizeBuf b;
        SZ_Init(&b, exact.data(), cut);
        b.cursize = cut;
        unsigned bits;
        EntityState out;
        const int n = CL_ParseEntityBits(&b, &bits);
        CL_ParseDelta(&b, &from, &out, n, bits);
        // Wherever the cut falls, the missing bytes must show as an overrun.
        EXPECT_GT(b.readcount, b.cursize);
    }
}

// ---------------------------------------------------------------------------
// Seeded random chains: server-side states through the writer, the client's
// copies through the reader. Each state is coded against the previous one on
// both sides, as snapshots are; what a field reads back is its quantised
// value when it changed and the client's previous value otherwise.

namespace {

// A coordinate after the wire: rounded to a whole number, cut to 24 bits and sign-extended by the
// XOR and subtraction. -20 becomes 0xFFFFEC, the XOR gives 0x7FFFEC, and taking off 0x800000 gives
// -20 again. Values beyond the 24-bit range wrap: 8388608 comes back as -8388608.
float QCoord(float v) {
    const auto r = static_cast<std::int64_t>(std::round(static_cast<double>(v)));
    return static_cast<float>(((r & 0xFFFFFF) ^ 0x800000) - 0x800000);
}

// An angle after the wire. The precise form is a signed 16-bit fraction of a turn: 270 becomes
// 49152, as int16 -16384, so it reads back as -90. The short form is one unsigned byte: -90
// becomes -64, masked to 192, so it reads back as 270.
float QAngle(float v, bool precise) {
    if (precise) {
        const auto r = static_cast<std::int64_t>(std::round(static_cast<double>(v) * 65536.0 / 360.0));
        return static_cast<float>(static_cast<std::int16_t>(r & 0xFFFF)) * (360.0f / 65536.0f);
    }
    const auto r = static_cast<std::int64_t>(std::round(static_cast<double>(v) * 256.0 / 360.0));
    return static_cast<float>(r & 0xFF) * (360.0f / 256.0f);
}

// Random source with a given seed, so a failing round can be run again. Every draw moves the
// generator on, so adding or reordering one changes all later values. The standard fixes the
// output of mt19937 but not that of the distributions, so values may differ between standard
// libraries.
struct Rng {
    explicit Rng(unsigned seed) : gen(seed) {}
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    float Real(double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(gen)); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    // A value from one of the encodings' ranges: byte, short, long, negative.
    int Ranged() {
        // Picks the range first. One uniform draw over all ints would hardly ever give a value
        // that fits a byte or a short.
        switch (Int(0, 3)) {
        case 0: return Int(0, 255);
        case 1: return Int(256, 0x7FFF);
        case 2: return Int(0x8000, INT32_MAX);
        default: return Int(INT32_MIN, -1);
        }
    }
    std::mt19937 gen;
};

// Makes the server's next state from its last one. Most fields usually stay as they are, so the
// masks differ from round to round.
EntityState MutateEntity(Rng &r, EntityState s) {
    for (int i = 0; i < 3; i++) {
        // Whole numbers come back exact. The real ones need rounding, and those beyond 8388607 on
        // either side also wrap in 24 bits.
        if (r.Chance(40))
            s.origin[i] = r.Chance(80) ? static_cast<float>(r.Int(-8000, 8000)) : r.Real(-9.0e6, 9.0e6);
        if (r.Chance(30))
            s.angles[i] = r.Real(-720, 720);
    }
    // Half of the changes pick the packed value because it switches the angles to 16 bits. The
    // others go past the int16 range on purpose.
    if (r.Chance(10))
        s.solid = r.Chance(50) ? SOLID_PACKED_BMODEL : r.Int(-40000, 40000);
    // Goes past 255 so that the cut to one byte is tried: 300 reads back as 44.
    if (r.Chance(20))
        s.model_index = r.Int(0, 300);
    if (r.Chance(10))
        s.model_index2 = r.Int(0, 255);
    if (r.Chance(10))
        s.model_index3 = r.Int(0, 255);
    if (r.Chance(30))
        s.frame = r.Ranged();
    if (r.Chance(20))
        s.skin = r.Ranged();
    if (r.Chance(20))
        s.effects = r.Ranged();
    if (r.Chance(20))
        s.render_flags = r.Ranged();
    if (r.Chance(10))
        s.type = r.Int(0, 255);
    if (r.Chance(10))
        s.sound = r.Int(0, 255);
    if (r.Chance(10))
        s.weapon = r.Int(0, 8);
    if (r.Chance(10))
        s.light = r.Ranged();
    for (int i = 0; i < 2; i++) {
        // Drawn afresh and not kept from the last state, since an event belongs to one state only.
        // Staying within 1 to 127 keeps the 7-bit mask from altering it.
        s.events[i] = r.Chance(25) ? r.Int(1, 127) : 0;
        // A parameter may be drawn without an event; ExpectedEntity then wants 0.
        s.event_params[i] = r.Chance(50) ? r.Int(0, 255) : 0;
    }
    for (int i = 0; i < 3; i++)
        s.origin2[i] = r.Real(-5000, 5000);
    return s;
}

// The client's record after reading `to` coded against `from`, given the
// client's own copy `seen` of `from`.
EntityState ExpectedEntity(const EntityState &seen, const EntityState &from, const EntityState &to, bool newentity) {
    // Starts from the client's copy, not the server's state: a field that is not sent keeps the
    // rounded value the client already had. Whether a field is sent is decided by comparing from
    // and to, the unrounded server states.
    EntityState e = seen;
    e.number = to.number;
    // Only a new entity carries origin2. For the others the client puts its own previous origin
    // there.
    for (int i = 0; i < 3; i++)
        e.origin2[i] = newentity ? QCoord(to.origin2[i]) : seen.origin[i];
    for (int i = 0; i < 3; i++)
        if (to.origin[i] != from.origin[i])
            e.origin[i] = QCoord(to.origin[i]);
    // Kept as a signed 16-bit value: 40000 comes back as -25536.
    if (to.solid != from.solid)
        e.solid = static_cast<std::int16_t>(to.solid);
    // Must follow the solid update, because the solid value after this delta decides how wide the
    // angles are. An angle that is not sent keeps its old value even if the width changes.
    const bool precise = e.solid == SOLID_PACKED_BMODEL;
    for (int i = 0; i < 3; i++)
        if (to.angles[i] != from.angles[i])
            e.angles[i] = QAngle(to.angles[i], precise);
    auto low8 = [](int v) { return v & 0xFF; };
    if (to.model_index != from.model_index)
        e.model_index = low8(to.model_index);
    if (to.model_index2 != from.model_index2)
        e.model_index2 = low8(to.model_index2);
    if (to.model_index3 != from.model_index3)
        e.model_index3 = low8(to.model_index3);
    // The comparison is signed, so negative frames also go as one byte: -1 reads back as 255. From
    // 256 up the value is a signed short, and 40000 becomes -25536.
    if (to.frame != from.frame)
        e.frame = to.frame < 256 ? low8(to.frame) : static_cast<std::int16_t>(to.frame);
    if (to.skin != from.skin)
        e.skin = to.skin;
    if (to.effects != from.effects)
        e.effects = to.effects;
    // Negative values take the one-byte form here too, but from 256 up all 32 bits arrive
    // unchanged.
    if (to.render_flags != from.render_flags)
        e.render_flags = to.render_flags < 256 ? low8(to.render_flags) : to.render_flags;
    if (to.type != from.type)
        e.type = low8(to.type);
    if (to.sound != from.sound)
        e.sound = low8(to.sound);
    if (to.weapon != from.weapon)
        e.weapon = low8(to.weapon);
    if (to.light != from.light)
        e.light = to.light;
    for (int i = 0; i < 2; i++) {
        // Not compared with from: the same event in two states running is sent twice, and a state
        // without one reads back as 0.
        e.events[i] = to.events[i];
        e.event_params[i] = to.events[i] ? to.event_params[i] : 0;
    }
    return e;
}

}  // namespace

TEST(ClEntsRoundTrip, SeededEntityChains) {
    Rng r(20240611);
    constexpr int kEntities = 24;
    struct Chain {
        EntityState raw;   // the server's state
        EntityState seen;  // the client's copy
    };
    Chain chains[kEntities];
    for (int k = 0; k < kEntities; k++) {
        // Numbers on both sides of 256, in ascending order as in a snapshot.
        const int number = k < 12 ? 1 + k * 20 : 250 + (k - 12) * 64;
        // The first twelve run from 1 to 221, the rest from 250 to 954. raw and seen start equal,
        // as both sides of a delta must.
        chains[k].raw = Ent(number);
        chains[k].seen = Ent(number);
    }

    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        Msg m;
        EntityState next[kEntities];
        bool newent[kEntities], written[kEntities];
        for (int k = 0; k < kEntities; k++) {
            next[k] = MutateEntity(r, chains[k].raw);
            newent[k] = r.Chance(10);
            // The writer may leave out an unchanged entity. Growth of the buffer is how the loop
            // learns whether there is a record to read for it.
            const int before = m.buf.cursize;
            MSG_WriteDeltaEntity(&chains[k].raw, &next[k], &m.buf, r.Chance(10), newent[k]);
            written[k] = m.buf.cursize > before;
        }
        // All entities are written before any is read, so the reads below must go in the same
        // order and skip those that were not written.
        MSG_BeginReading(&m.buf);
        for (int k = 0; k < kEntities; k++) {
            SCOPED_TRACE(k);
            EntityState got;
            if (written[k]) {
                unsigned bits;
                const int number = CL_ParseEntityBits(&m.buf, &bits);
                // Once the numbers disagree the reader is out of step and later fields would mean
                // nothing, so the test ends here.
                ASSERT_EQ(number, next[k].number);
                ASSERT_EQ(bits & U_REMOVE, 0u);
                // Decoded against the client's own copy, since a real client does not have the
                // server's unrounded state.
                CL_ParseDelta(&m.buf, &chains[k].seen, &got, number, bits);
            } else {
                // Nothing sent: the client carries its copy over unchanged.
                CL_ParseDelta(&m.buf, &chains[k].seen, &got, chains[k].seen.number, 0);
            }
            // The new flag counts only if a record was written; otherwise origin2 was never sent
            // and comes from the old origin.
            const EntityState want = ExpectedEntity(chains[k].seen, chains[k].raw, next[k], newent[k] && written[k]);
            deltavec::ExpectEntityEq(got, want);
            // The copies feed the next round, so one mismatch would be reported again and again.
            if (::testing::Test::HasFailure())
                return;
            // raw moves on unrounded and seen as decoded, so rounding error that built up along
            // the chain would be caught.
            chains[k].raw = next[k];
            chains[k].seen = got;
        }
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

namespace {

float QQuarter(float v) {
    return static_cast<float>(static_cast<std::int8_t>(static_cast<int>(std::trunc(static_cast<double>(v) * 4.0)))) *
           0.25f;
}

PlayerState MutatePlayer(Rng &r, PlayerState p) {
    MoveState &m = p.move;
    if (r.Chance(10))
        m.type = r.Int(0, 6);
    for (int i = 0; i < 3; i++) {
        // Well outside the 16-bit range, so these have to travel as wider integers.
        if (r.Chance(50))
            m.origin[i] = r.Int(-131072, 131072);
        if (r.Chance(50))
            m.velocity[i] = r.Int(-16000, 16000);
        if (r.Chance(10))
            m.delta_angles[i] = static_cast<std::int16_t>(r.Int(-32768, 32767));
    }
    if (r.Chance(20))
        m.flags = static_cast<std::uint16_t>(r.Int(0, 0xFFFF));
    if (r.Chance(20))
        m.hold_time = static_cast<std::uint8_t>(r.Int(0, 255));
    if (r.Chance(10))
        m.gravity = static_cast<std::int16_t>(r.Int(-32768, 32767));
    if (r.Chance(15))
        m.jump_timer = static_cast<std::int16_t>(r.Int(-1000, 1000));
    if (r.Chance(5))
        m.walljump_count = static_cast<std::int16_t>(r.Int(0, 3));
    if (r.Chance(5))
        m.shock_timer = static_cast<std::int16_t>(r.Int(0, 3000));
    if (r.Chance(5))
        m.knockback_timer = static_cast<std::int16_t>(r.Int(0, 3000));
    for (int i = 0; i < 3; i++) {
        if (r.Chance(30))
            p.view_angles[i] = r.Real(-360, 360);
        if (r.Chance(10))
            p.view_offset[i] = r.Real(-31, 31);
        if (r.Chance(10))
            p.kick_angles[i] = r.Real(-31, 31);
        if (r.Chance(5))
            p.extra_offset[i] = r.Real(-31, 31);
    }
    for (int i = 0; i < 4; i++)
        if (r.Chance(10))
            p.blend[i] = r.Real(0, 1);
    if (r.Chance(5))
        p.fov = r.Real(1, 179);
    if (r.Chance(10))
        p.gun_index = r.Int(0, 255);
    // Stops at 32767, the largest value that the signed short in ExpectedPlayer leaves unchanged.
    if (r.Chance(30))
        p.gun_frame = r.Int(0, 32767);
    // Touches one slot at a time, so the mask of changed slots varies. The draw may also repeat
    // the value already there, which is no change.
    if (r.Chance(10))
        p.weapon_counts[r.Int(0, 7)] = static_cast<std::int16_t>(r.Int(0, 1));
    if (r.Chance(10))
        p.ammo_counts[r.Int(0, 7)] = static_cast<std::int16_t>(r.Int(0, 999));
    for (int i = 0; i < MAX_STATS; i++)
        if (r.Chance(5))
            p.stats[i] = static_cast<std::int16_t>(r.Int(-32768, 32767));
    // Kept by the game, never sent.
    p.fire_mode = static_cast<std::uint8_t>(r.Int(0, 2));
    p.last_fire_frame = r.Int(0, 100000);
    return p;
}

// Exact comparison of whole vectors: one changed component is enough to have all of them sent,
// unlike entity origins and angles, which are checked one by one.
bool Differs(const float *a, const float *b, int n) {
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return true;
    return false;
}

PlayerState ExpectedPlayer(const PlayerState &seen, const PlayerState &from, const PlayerState &to) {
    // fire_mode and last_fire_frame stay as the client has them. Its copy started at zero, so they
    // stay zero here while the server's values keep changing.
    PlayerState e = seen;
    e.move = to.move;  // integers: exact, or equal to what the client holds
    e.move.type = to.move.type & 0xFF;
    if (Differs(to.view_angles, from.view_angles, 3))
        for (int i = 0; i < 3; i++)
            e.view_angles[i] = QAngle(to.view_angles[i], true);
    if (Differs(to.view_offset, from.view_offset, 3))
        for (int i = 0; i < 3; i++)
            e.view_offset[i] = QQuarter(to.view_offset[i]);
    if (Differs(to.kick_angles, from.kick_angles, 3))
        for (int i = 0; i < 3; i++)
            e.kick_angles[i] = QQuarter(to.kick_angles[i]);
    if (Differs(to.extra_offset, from.extra_offset, 3))
        for (int i = 0; i < 3; i++)
            e.extra_offset[i] = QQuarter(to.extra_offset[i]);
    // Each channel is one byte, cut towards zero: 0.5 * 255 = 127.5 becomes 127 and reads back as
    // about 0.498.
    if (Differs(to.blend, from.blend, 4))
        for (int i = 0; i < 4; i++)
            e.blend[i] = static_cast<float>(static_cast<int>(std::trunc(static_cast<double>(to.blend[i]) * 255.0)) & 0xFF) /
                         255.0f;
    // Whole degrees in one byte, the fraction dropped: 90.7 reads back as 90.
    if (to.fov != from.fov)
        e.fov = static_cast<float>(static_cast<int>(std::trunc(to.fov)) & 0xFF);
    e.gun_index = to.gun_index & 0xFF;
    e.gun_frame = static_cast<std::int16_t>(to.gun_frame);
    // Integer counts and stats lose nothing on the wire, so the server's values hold whether or
    // not they were sent this time.
    std::memcpy(e.weapon_counts, to.weapon_counts, sizeof e.weapon_counts);
    std::memcpy(e.ammo_counts, to.ammo_counts, sizeof e.ammo_counts);
    std::memcpy(e.stats, to.stats, sizeof e.stats);
    return e;
}

}  // namespace

TEST(ClEntsRoundTrip, SeededPlayerStateChain) {
    Rng r(777);
    // Both start at zero, which is also what a null base stands for, so ExpectedPlayer needs no
    // special case for the first state.
    PlayerState raw{}, seen{};
    for (int i = 0; i < 2000; i++) {
        SCOPED_TRACE(i);
        const PlayerState next = MutatePlayer(r, raw);
        Msg m;
        // The first state goes without a base, as after a connect.
        SV_WritePlayerState(i == 0 ? nullptr : &raw, &next, &m.buf);
        MSG_BeginReading(&m.buf);
        ASSERT_EQ(MSG_ReadByte(&m.buf), 11);
        PlayerState got;
        // Must use a null base exactly when the writer did, or the fields left out would be filled
        // from the wrong state.
        CL_ParsePlayerstate(&m.buf, i == 0 ? nullptr : &seen, &got);
        // Checked before the fields, because a wrong length explains wrong values better than the
        // comparison would.
        ASSERT_EQ(m.buf.readcount, m.buf.cursize);
        psvec::ExpectPlayerStateEq(got, ExpectedPlayer(seen, raw, next));
        if (::testing::Test::HasFailure())
            return;
        raw = next;
        seen = got;
    }
}
