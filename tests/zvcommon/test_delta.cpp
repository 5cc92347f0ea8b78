// Entity-state and user-command delta writers against their exact wire
// bytes, the user-command reader, the entity-number checks, event masking
// and the move check value.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/support/fakes.h"
#include "tests/zvcommon/delta_vectors.h"
#include "zvcommon/common.h"

using deltavec::Bytes;
using deltavec::Ent;
using deltavec::Hex;
using deltavec::Msg;
using deltavec::With;

// A fresh Msg is taken for each vector, so Written() holds that one record alone. Both sides go
// through Hex, so a mismatch prints as readable bytes, and the trace names the vector that failed.
TEST(DeltaVectors, EntityWriterProducesExactBytes) {
    for (const auto &v : deltavec::EntityVectors()) {
        SCOPED_TRACE(v.name);
        Msg m;
        MSG_WriteDeltaEntity(&v.from, &v.to, &m.buf, v.force, v.newentity);
        EXPECT_EQ(Hex(m.Written()), Hex(v.bytes));
    }
}

// Each vector is checked in both directions: the bytes the writer makes, then what the reader
// recovers from those same bytes against the same "from" record.
TEST(DeltaVectors, UsercmdWriterAndReaderMatchTheBytes) {
    for (const auto &v : deltavec::UsercmdVectors()) {
        SCOPED_TRACE(v.name);
        Msg m;
        MSG_WriteDeltaUsercmd(&m.buf, &v.from, &v.to);
        EXPECT_EQ(Hex(m.Written()), Hex(v.bytes));

        MSG_BeginReading(&m.buf);
        UserCmd out;
        // The filler makes a field that the reader leaves unset show up as 0xA5 bytes. A zeroed
        // record would hide that wherever the expected value is 0.
        std::memset(&out, 0xA5, sizeof out);
        MSG_ReadDeltaUsercmd(&m.buf, &v.from, &out);
        deltavec::ExpectUsercmdEq(out, v.to);
        // The reader must use up exactly what the writer produced. A byte too few or too many
        // would shift the start of the next command in a longer message.
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

TEST(UsercmdDelta, ChainOfCommandsRoundTrips) {
    // As in a move message: each command against the previous one, the first
    // against zeros, read back in place over the same record.
    std::mt19937 rng(4242);
    // pick gives 0 to 3, so a line such as "pick(rng) ? 400 : any16(rng)" keeps the constant about
    // three times in four. Neighbouring commands then often share a field, which mixes unchanged
    // and changed fields in one chain.
    std::uniform_int_distribution<int> any16(-32768, 32767), any8(0, 255), pick(0, 3);
    UserCmd cmds[64];
    for (UserCmd &c : cmds) {
        c = UserCmd{};
        c.msec = static_cast<std::uint8_t>(any8(rng));
        c.buttons = static_cast<std::uint8_t>(pick(rng) ? 0 : any8(rng));
        for (auto &a : c.angles)
            a = static_cast<std::int16_t>(pick(rng) ? 100 : any16(rng));
        c.forwardmove = static_cast<std::int16_t>(pick(rng) ? 400 : any16(rng));
        c.sidemove = static_cast<std::int16_t>(pick(rng) ? 0 : any16(rng));
        c.upmove = static_cast<std::int16_t>(any16(rng));
    }
    Msg m;
    UserCmd prev{};
    for (const UserCmd &c : cmds) {
        MSG_WriteDeltaUsercmd(&m.buf, &prev, &c);
        prev = c;
    }
    MSG_BeginReading(&m.buf);
    UserCmd cur{};
    for (const UserCmd &c : cmds) {
        // Source and target are the same record, so a field left out of the message must keep the
        // value of the previous command. cur has to start from zeros, as prev did on the writing
        // side, or the first delta would be applied to the wrong base.
        MSG_ReadDeltaUsercmd(&m.buf, &cur, &cur);
        deltavec::ExpectUsercmdEq(cur, c);
    }
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
}

// Reading past the end does not stop the reader: the fields before the cut still decode, and the
// overrun shows only as readcount passing cursize. A caller has to compare the two before using
// the command.
TEST(UsercmdDelta, TruncatedMessageIsDetectedByReadPosition) {
    UserCmd to{};
    to.angles[0] = 7;
    to.msec = 9;
    const UserCmd zero{};
    Msg m;
    MSG_WriteDeltaUsercmd(&m.buf, &zero, &to);
    m.buf.cursize -= 1;  // drop the msec byte
    MSG_BeginReading(&m.buf);
    UserCmd out;
    MSG_ReadDeltaUsercmd(&m.buf, &zero, &out);
    EXPECT_EQ(out.angles[0], 7);
    EXPECT_GT(m.buf.readcount, m.buf.cursize);
}

TEST(EntityDelta, WriterNeverSetsTheRemovalBit) {
    // Whatever changes, bit 0x40 of the first mask byte stays clear: only the
    // snapshot writer marks removals.
    std::mt19937 rng(7);
    // The full int range makes large and negative differences as likely as small ones, so many
    // different mask bits get set over the 200 rounds.
    std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 200; i++) {
        EntityState from = Ent(1 + i % 1023), to = from;
        to.frame = any(rng);
        to.skin = any(rng);
        to.effects = any(rng);
        to.render_flags = any(rng);
        to.light = any(rng);
        // The value stays within 1 to 127 (i = 126 gives 127, i = 127 gives 1 again), so no event
        // is masked away. A nonzero event also gives the writer something to send even if the
        // random fields matched.
        to.events[0] = 1 + i % 127;
        Msg m;
        MSG_WriteDeltaEntity(&from, &to, &m.buf, false, (i & 1) != 0);
        // This has to stop the test on an empty message, because storage[0] would then not be a
        // mask byte that the writer produced.
        ASSERT_GT(m.buf.cursize, 0);
        EXPECT_EQ(m.storage[0] & U_REMOVE, 0u);
    }
}

// The writer ends the process on a bad number, so each case runs in a child process that must exit
// with code 1 and print the message. MAX_EDICTS is the first value past the range and 0 the first
// one below it; the other two lie further out.
TEST(EntityDeltaDeathTest, EntityNumbersOutsideOneTo1023AreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int number;
        const char *message;
    };
    const Case cases[] = {
        {0, "Sys_Error: Unset entity number"},
        {-3, "Sys_Error: Unset entity number"},
        {MAX_EDICTS, "Sys_Error: Entity number >= MAX_EDICTS"},
        {70000, "Sys_Error: Entity number >= MAX_EDICTS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EXIT(
            {
                const EntityState from = Ent(1);
                const EntityState to = Ent(c.number);
                Msg m;
                MSG_WriteDeltaEntity(&from, &to, &m.buf, true, false);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

TEST(EntityDeltaDeathTest, BadNumberIsCaughtBeforeAnyByteIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A buffer too small for even the header would overflow first if the
    // writer began writing before the check.
    EXPECT_EXIT(
        {
            byte one[1];
            SizeBuf b;
            SZ_Init(&b, one, 0);
            const EntityState from = Ent(1);
            const EntityState to = Ent(0);
            MSG_WriteDeltaEntity(&from, &to, &b, true, false);
        },
        ::testing::ExitedWithCode(1), "Sys_Error: Unset entity number");
}

// ---------------------------------------------------------------------------
// Events outside 1..127

TEST(EntityDelta, EventsOutsideSevenBitsAreMaskedAndWarned) {
    struct Case {
        int event;
        int param;
        Bytes bytes;  // after mask and number
    };
    // The low seven bits carry the event and bit 0x80 says that a parameter byte follows. So -1
    // without a parameter is sent as 0x7F, while 255 with parameter 9 becomes 0x7F | 0x80 = 0xFF
    // and then 0x09.
    const Case cases[] = {
        {200, 0, {0x48}},        // 200 & 0x7F; unmasked it would read as 72 with a parameter
        {200, 3, {0xC8, 0x03}},  // 72 with parameter 3
        {-1, 0, {0x7F}},
        {255, 9, {0xFF, 0x09}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        // The console text is shared and keeps growing, so it is emptied before each case.
        // Otherwise a warning from an earlier case could satisfy the search below.
        fake::ConsoleText().clear();
        const EntityState from = Ent(5);
        const EntityState to = With(from, [&](EntityState &s) {
            s.events[0] = c.event;
            s.event_params[0] = c.param;
        });
        Msg m;
        MSG_WriteDeltaEntity(&from, &to, &m.buf, false, false);
        EXPECT_EQ(Hex(m.Written()), Hex(deltavec::Cat({{0x20, 0x05}, c.bytes})));
        // The warning must name the event as it was given, not the masked value: 200 is reported
        // as 200 although 72 is sent.
        EXPECT_NE(fake::ConsoleText().find("MSG_WriteDeltaEntity: entity 5 event " + std::to_string(c.event) +
                                           " out of range\n"),
                  std::string::npos)
            << fake::ConsoleText();
    }
}

// 128 & 0x7F is 0, which means no event, so its parameter 4 is dropped along with it. With nothing
// else changed and force off, the message stays empty, but the warning is still printed.
TEST(EntityDelta, EventThatMasksToZeroIsDropped) {
    fake::ConsoleText().clear();
    const EntityState from = Ent(5);
    const EntityState to = With(from, [](EntityState &s) {
        s.events[1] = 128;
        s.event_params[1] = 4;
    });
    Msg m;
    MSG_WriteDeltaEntity(&from, &to, &m.buf, false, false);
    EXPECT_EQ(m.buf.cursize, 0);
    EXPECT_NE(fake::ConsoleText().find("event 128 out of range"), std::string::npos);
}

TEST(EntityDelta, EventsInRangeAreNotWarned) {
    fake::ConsoleText().clear();
    const EntityState from = Ent(5);
    const EntityState to = With(from, [](EntityState &s) {
        s.events[0] = 1;
        s.events[1] = 127;
        s.event_params[1] = 255;
    });
    Msg m;
    MSG_WriteDeltaEntity(&from, &to, &m.buf, false, false);
    // Bit 0x80 in each of the first three mask bytes announces another mask byte. Bit 0x20 marks
    // the first event in byte one and the second event in byte four. After entity number 5 come
    // event 1 without a parameter, then 127 | 0x80 = 0xFF with parameter 255.
    EXPECT_EQ(Hex(m.Written()), Hex({0xA0, 0x80, 0x80, 0x20, 0x05, 0x01, 0xFF, 0xFF}));
    EXPECT_EQ(fake::ConsoleText(), "");
}

// ---------------------------------------------------------------------------
// Move check value

TEST(MoveChecksum, IsCrc8OverSequenceThenBytes) {
    // With sequence 0 the four leading zero bytes leave the CRC at 0, so the
    // value is the plain CRC-8 (polynomial 0x07) of the bytes: 0xF4 for the
    // standard check string.
    const char *check = "123456789";
    EXPECT_EQ(Com_MoveChecksum(reinterpret_cast<const byte *>(check), 9, 0), 0xF4);
    EXPECT_EQ(Com_MoveChecksum(nullptr, 0, 0), 0x00);
}

TEST(MoveChecksum, DependsOnSequenceAndOnEveryBit) {
    byte move[40];
    for (int i = 0; i < 40; i++)
        move[i] = static_cast<byte>(i * 37 + 11);
    const byte base = Com_MoveChecksum(move, 40, 1234);
    EXPECT_EQ(Com_MoveChecksum(move, 40, 1234), base);

    int same_for_other_sequence = 0;
    // The range runs from 1235 to 1490 and so leaves out 1234 itself. Its last value, 1234 + 256,
    // has the same low byte as the base sequence and differs only higher up.
    for (int seq = 1235; seq < 1235 + 256; seq++)
        same_for_other_sequence += Com_MoveChecksum(move, 40, seq) == base;
    EXPECT_LT(same_for_other_sequence, 4);  // a byte-wide value collides now and then, rarely

    // Unlike the sequence loop, this one allows no collision: a CRC detects every single-bit
    // change, so all 320 flips must give a different value.
    for (int bit = 0; bit < 40 * 8; bit++) {
        byte flipped[40];
        std::memcpy(flipped, move, sizeof move);
        flipped[bit / 8] ^= static_cast<byte>(1u << (bit % 8));
        EXPECT_NE(Com_MoveChecksum(flipped, 40, 1234), base) << "bit " << bit;
    }
}
