// Message buffers and the primitive encodings: exact bytes of every writer,
// what the readers give back, reading past the end, strings at the 2047-
// character limit, and the overflow rules of SZ_GetSpace and SZ_Print.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/zv_math.h"
#include "tests/support/fakes.h"
#include "tests/zvcommon/delta_vectors.h"
#include "zvcommon/common.h"

namespace {

using deltavec::Bytes;
using deltavec::Hex;
using deltavec::Msg;

// One primitive: the writer with its argument, the exact wire bytes, the
// reader and the value it must return for those bytes.
struct PrimCase {
    const char *name;
    // Takes just the buffer: the value to write is already bound inside by the Wr helpers below,
    // so writers with int and float arguments share one table.
    std::function<void(SizeBuf *)> write;
    Bytes bytes;
    // Returns double because it holds each 32-bit integer and each float exactly, so one
    // comparison serves all the readers.
    std::function<double(SizeBuf *)> read;
    // What the wire bytes decode to, which can differ from the written argument: char 200 is
    // stored as 0xC8 and reads back as 200 - 256 = -56.
    double readback;
};

// The Rd wrappers widen the result to double without loss and give readers of different return
// types the one signature the tables need.
double RdChar(SizeBuf *b) { return MSG_ReadChar(b); }
double RdByte(SizeBuf *b) { return MSG_ReadByte(b); }
double RdShort(SizeBuf *b) { return MSG_ReadShort(b); }
double RdInt3(SizeBuf *b) { return MSG_ReadInt3(b); }
double RdLong(SizeBuf *b) { return MSG_ReadLong(b); }
double RdFloat(SizeBuf *b) { return MSG_ReadFloat(b); }
double RdCoord(SizeBuf *b) { return MSG_ReadCoord(b); }
double RdAngle(SizeBuf *b) { return MSG_ReadAngle(b); }
double RdAngle16(SizeBuf *b) { return MSG_ReadAngle16(b); }

// The Wr helpers capture their argument by value, so a table entry stays valid after the helper
// has returned.
auto WrChar(int v) { return [v](SizeBuf *b) { MSG_WriteChar(b, v); }; }
auto WrByte(int v) { return [v](SizeBuf *b) { MSG_WriteByte(b, v); }; }
auto WrShort(int v) { return [v](SizeBuf *b) { MSG_WriteShort(b, v); }; }
// Three bytes go out, low byte first, and bit 23 acts as the sign on reading: 8388608 is 0x800000
// and comes back as -8388608.
auto WrInt3(int v) { return [v](SizeBuf *b) { MSG_WriteInt3(b, v); }; }
auto WrLong(int v) { return [v](SizeBuf *b) { MSG_WriteLong(b, v); }; }
auto WrFloat(float v) { return [v](SizeBuf *b) { MSG_WriteFloat(b, v); }; }
auto WrCoord(float v) { return [v](SizeBuf *b) { MSG_WriteCoord(b, v); }; }
// One byte holds the angle in steps of 360/256 = 1.40625 degrees. 359.9 is 255.93 steps, rounds to
// 256 and keeps only the low byte, 0. -90 is -64 steps, stored as 0xC0 = 192, and since the byte
// is read unsigned it returns as 270.
auto WrAngle(float v) { return [v](SizeBuf *b) { MSG_WriteAngle(b, v); }; }
// Two bytes hold steps of 360/65536 degrees, but here the reader is signed: 270 is 49152 steps
// (0xC000), read as -16384, which gives -90. The results therefore run from -180 to just below
// 180, unlike the one-byte angle.
auto WrAngle16(float v) { return [v](SizeBuf *b) { MSG_WriteAngle16(b, v); }; }

// The table is a function-local static, built on the first call and then shared by reference.
const std::vector<PrimCase> &PrimCases() {
    static const std::vector<PrimCase> cases = {
        {"char 65", WrChar(65), {0x41}, RdChar, 65},
        {"char -1", WrChar(-1), {0xFF}, RdChar, -1},
        {"char 200 sign-extends", WrChar(200), {0xC8}, RdChar, -56},
        {"char -128", WrChar(-128), {0x80}, RdChar, -128},
        {"byte 255", WrByte(255), {0xFF}, RdByte, 255},
        {"byte -1 keeps low bits", WrByte(-1), {0xFF}, RdByte, 255},
        {"byte 256 keeps low bits", WrByte(256), {0x00}, RdByte, 0},
        {"short -1", WrShort(-1), {0xFF, 0xFF}, RdShort, -1},
        {"short 0x1234 little-endian", WrShort(0x1234), {0x34, 0x12}, RdShort, 0x1234},
        {"short 32768 sign-extends", WrShort(32768), {0x00, 0x80}, RdShort, -32768},
        {"short 65535", WrShort(65535), {0xFF, 0xFF}, RdShort, -1},
        {"int3 -1", WrInt3(-1), {0xFF, 0xFF, 0xFF}, RdInt3, -1},
        {"int3 0x123456", WrInt3(0x123456), {0x56, 0x34, 0x12}, RdInt3, 0x123456},
        {"int3 max", WrInt3(8388607), {0xFF, 0xFF, 0x7F}, RdInt3, 8388607},
        {"int3 2^23 wraps", WrInt3(8388608), {0x00, 0x00, 0x80}, RdInt3, -8388608},
        {"int3 keeps low 24 bits", WrInt3(0x7F000001), {0x01, 0x00, 0x00}, RdInt3, 1},
        {"long 0x12345678", WrLong(0x12345678), {0x78, 0x56, 0x34, 0x12}, RdLong, 0x12345678},
        {"long -2", WrLong(-2), {0xFE, 0xFF, 0xFF, 0xFF}, RdLong, -2},
        {"long min", WrLong(INT32_MIN), {0x00, 0x00, 0x00, 0x80}, RdLong, INT32_MIN},
        {"float 1", WrFloat(1.0f), {0x00, 0x00, 0x80, 0x3F}, RdFloat, 1.0},
        {"float -2.5", WrFloat(-2.5f), {0x00, 0x00, 0x20, 0xC0}, RdFloat, -2.5},
        {"coord 100.5 rounds up", WrCoord(100.5f), {0x65, 0x00, 0x00}, RdCoord, 101},
        {"coord -100.5 rounds away", WrCoord(-100.5f), {0x9B, 0xFF, 0xFF}, RdCoord, -101},
        {"coord 2.5", WrCoord(2.5f), {0x03, 0x00, 0x00}, RdCoord, 3},
        {"coord -2.5", WrCoord(-2.5f), {0xFD, 0xFF, 0xFF}, RdCoord, -3},
        {"coord -0.4 is 0", WrCoord(-0.4f), {0x00, 0x00, 0x00}, RdCoord, 0},
        {"coord 0.49 is 0", WrCoord(0.49f), {0x00, 0x00, 0x00}, RdCoord, 0},
        {"coord 2^23 wraps", WrCoord(8388608.0f), {0x00, 0x00, 0x80}, RdCoord, -8388608},
        {"coord -8388608", WrCoord(-8388608.0f), {0x00, 0x00, 0x80}, RdCoord, -8388608},
        {"angle 90", WrAngle(90), {0x40}, RdAngle, 90},
        {"angle 180", WrAngle(180), {0x80}, RdAngle, 180},
        {"angle 359.9 wraps to 0", WrAngle(359.9f), {0x00}, RdAngle, 0},
        {"angle 360 is 0", WrAngle(360), {0x00}, RdAngle, 0},
        {"angle -90 is 192", WrAngle(-90), {0xC0}, RdAngle, 270},
        {"angle half step rounds up", WrAngle(0.703125f), {0x01}, RdAngle, 1.40625},
        {"angle below half step", WrAngle(0.70f), {0x00}, RdAngle, 0},
        {"angle -0.703125 rounds away", WrAngle(-0.703125f), {0xFF}, RdAngle, 255 * 1.40625},
        {"angle16 90", WrAngle16(90), {0x00, 0x40}, RdAngle16, 90},
        {"angle16 270 reads -90", WrAngle16(270), {0x00, 0xC0}, RdAngle16, -90},
        {"angle16 -90", WrAngle16(-90), {0x00, 0xC0}, RdAngle16, -90},
        {"angle16 180 reads -180", WrAngle16(180), {0x00, 0x80}, RdAngle16, -180},
        {"angle16 360 is 0", WrAngle16(360), {0x00, 0x00}, RdAngle16, 0},
        {"angle16 half step", WrAngle16(0.00274658203125f), {0x01, 0x00}, RdAngle16, 0.0054931640625},
        {"angle16 just below 180", WrAngle16(179.997f), {0xFF, 0x7F}, RdAngle16, 32767 * 0.0054931640625},
    };
    return cases;
}

}  // namespace

TEST(MsgPrimitives, GoldenBytesAndReadBack) {
    for (const PrimCase &c : PrimCases()) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, so cursize counts this case's bytes alone.
        Msg m;
        c.write(&m.buf);
        // Comparing hex text makes a failure print both byte sequences in readable form.
        EXPECT_EQ(Hex(m.Written()), Hex(c.bytes));

        MSG_BeginReading(&m.buf);
        EXPECT_DOUBLE_EQ(c.read(&m.buf), c.readback);
        // Catches a reader that returns the right value but consumes the wrong number of bytes,
        // which would shift whatever follows in a real message.
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

// The minus one is the raw value before scaling. The angle readers still multiply it by their
// step, so they return -1.40625 and -360/65536 instead of -1.
TEST(MsgPrimitives, EveryReaderPastTheEndGivesMinusOneAndAdvances) {
    // Each reader gets one byte fewer than it needs (or none at all).
    struct Short {
        const char *name;
        std::function<double(SizeBuf *)> read;
        // Full width of the encoding. It bounds the lengths tried and is also how far readcount
        // must move on a failed read.
        int size;
        double expect;
    };
    const std::vector<Short> cases = {
        {"char", RdChar, 1, -1},       {"byte", RdByte, 1, -1},
        {"short", RdShort, 2, -1},     {"int3", RdInt3, 3, -1},
        {"long", RdLong, 4, -1},       {"float", RdFloat, 4, -1.0},
        {"coord", RdCoord, 3, -1.0},   {"angle", RdAngle, 1, -1.40625},
        {"angle16", RdAngle16, 2, -360.0 / 65536},
    };
    for (const Short &c : cases) {
        // Tries every short length from zero to size - 1; for a long that is 0, 1, 2 and 3 bytes.
        for (int have = 0; have < c.size; have++) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(have) + " bytes");
            Msg m;
            // The filler is not 0xFF, so a value pieced together from the bytes present would not
            // pass for the expected -1.
            m.Load(Bytes(static_cast<std::size_t>(have), 0x11));
            EXPECT_DOUBLE_EQ(c.read(&m.buf), c.expect);
            EXPECT_EQ(m.buf.readcount, c.size);
            // A readcount beyond cursize is how a caller can tell a failed read from a genuine -1
            // in the data.
            EXPECT_GT(m.buf.readcount, m.buf.cursize);
        }
    }
}

// Of three bytes the first short takes two. The second finds one left, returns -1 and still
// advances by two, so readcount is 4 against a cursize of 3.
TEST(MsgPrimitives, ShortWithOneByteLeftOvershootsByOne) {
    Msg m;
    m.Load({0x01, 0x02, 0x03});
    EXPECT_EQ(MSG_ReadShort(&m.buf), 0x0201);
    EXPECT_EQ(MSG_ReadShort(&m.buf), -1);
    EXPECT_EQ(m.buf.readcount, m.buf.cursize + 1);
    // Reading on stays past the end and keeps counting.
    EXPECT_EQ(MSG_ReadByte(&m.buf), -1);
    EXPECT_EQ(m.buf.readcount, m.buf.cursize + 2);
}

// Each component is rounded as a coordinate of its own: 1.5 becomes 2, -2 stays, and 300.4 becomes
// 300 = 0x12C, sent as 2C 01 00. Nine bytes in all.
TEST(MsgPrimitives, PositionIsThreeCoordinatesInOrder) {
    Msg m;
    const vec3_t p = {1.5f, -2.0f, 300.4f};
    MSG_WritePos(&m.buf, p);
    EXPECT_EQ(Hex(m.Written()), Hex({0x02, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0x2C, 0x01, 0x00}));
    MSG_BeginReading(&m.buf);
    vec3_t out;
    MSG_ReadPos(&m.buf, out);
    // Exact float comparison is fine here because the decoded values are small whole numbers.
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], 300.0f);
}

TEST(MsgPrimitives, DirectionTravelsAsNormalIndex) {
    Msg m;
    MSG_WriteDir(&m.buf, bytedirs[77]);
    // A null direction is accepted and written as index 0, so the message keeps its length.
    MSG_WriteDir(&m.buf, nullptr);
    EXPECT_EQ(Hex(m.Written()), Hex({77, 0}));
    MSG_BeginReading(&m.buf);
    vec3_t out;
    MSG_ReadDir(&m.buf, out);
    // The reader hands back the table entry itself, hence exact equality. A direction that is not
    // in the table would come back only as the entry chosen for it.
    EXPECT_EQ(out[0], bytedirs[77][0]);
    EXPECT_EQ(out[1], bytedirs[77][1]);
    EXPECT_EQ(out[2], bytedirs[77][2]);
}

TEST(MsgPrimitives, ReadDataPastTheEndFillsWithFF) {
    Msg m;
    m.Load({0x10, 0x20});
    // Starts as zeros, so a byte the reader left untouched would show as 00 and not FF.
    byte out[5] = {};
    MSG_ReadData(&m.buf, out, 5);
    EXPECT_EQ(Hex(Bytes(out, out + 5)), Hex({0x10, 0x20, 0xFF, 0xFF, 0xFF}));
    // The count moves by the full five bytes requested, though only two were there.
    EXPECT_EQ(m.buf.readcount, 5);
}

// ---------------------------------------------------------------------------
// Strings

TEST(MsgStrings, WriteAndReadBack) {
    Msg m;
    MSG_WriteString(&m.buf, "hi");
    // Null and the empty string are both sent as a lone NUL, so the reader cannot tell them apart.
    MSG_WriteString(&m.buf, nullptr);
    MSG_WriteString(&m.buf, "");
    EXPECT_EQ(Hex(m.Written()), Hex({'h', 'i', 0, 0, 0}));
    MSG_BeginReading(&m.buf);
    EXPECT_STREQ(MSG_ReadString(&m.buf), "hi");
    EXPECT_STREQ(MSG_ReadString(&m.buf), "");
    EXPECT_STREQ(MSG_ReadString(&m.buf), "");
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    // At the end: an empty string, one byte further.
    EXPECT_STREQ(MSG_ReadString(&m.buf), "");
    EXPECT_EQ(m.buf.readcount, m.buf.cursize + 1);
}

TEST(MsgStrings, UnterminatedStringEndsAtTheData) {
    Msg m;
    m.Load({'a', 'b', 'c'});
    EXPECT_STREQ(MSG_ReadString(&m.buf), "abc");
    // Three characters plus the failed read that ended the string: readcount is 4, one past the
    // data.
    EXPECT_EQ(m.buf.readcount, 4);
}

TEST(MsgStrings, LengthLimitAt2047) {
    struct Case {
        std::size_t length;
        std::size_t first;   // characters the first read returns
        std::size_t second;  // characters the next read returns
    };
    // 2046 characters and the NUL fit; at 2047 reading stops before the NUL,
    // which the next read then takes as an empty string.
    const Case cases[] = {{2046, 2046, 0}, {2047, 2047, 0}, {2048, 2047, 1}, {3000, 2047, 953}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string text(c.length, 'x');
        // A repeating alphabet in place of one letter, so a character dropped or read twice at the
        // split changes the text and fails the comparison.
        for (std::size_t i = 0; i < c.length; i++)
            text[i] = static_cast<char>('a' + i % 26);
        // Must hold the longest case, 3000 characters, with its NUL and the marker.
        Msg m(8192);
        MSG_WriteString(&m.buf, text.c_str());
        MSG_WriteByte(&m.buf, 0x7A);  // a marker after the string
        MSG_BeginReading(&m.buf);

        // Copied into a std::string because the next MSG_ReadString reuses the same static buffer.
        const std::string first = MSG_ReadString(&m.buf);
        EXPECT_EQ(first, text.substr(0, c.first));
        // At 2046 the first read has already taken the NUL, so a second read would swallow the
        // marker. From 2047 on the NUL, and any remaining text, is still waiting: for 3000 that is
        // 3000 - 2047 = 953 characters.
        if (c.length >= 2047) {
            const std::string second = MSG_ReadString(&m.buf);
            EXPECT_EQ(second, text.substr(c.first));
            EXPECT_EQ(second.size(), c.second);
        }
        // Reaching the marker shows that the reads above used up the string and its NUL exactly.
        EXPECT_EQ(MSG_ReadByte(&m.buf), 0x7A);
        EXPECT_EQ(m.buf.readcount, m.buf.cursize);
    }
}

TEST(MsgStrings, StringLineStopsAtNewlineAndKeepsItsOwnBuffer) {
    Msg m;
    const char text[] = "first\nsecond";
    MSG_WriteString(&m.buf, text);
    // The same text twice: one copy for the whole-string reader, one for the line reader.
    MSG_WriteString(&m.buf, text);
    MSG_BeginReading(&m.buf);

    const char *whole = MSG_ReadString(&m.buf);
    const char *line = MSG_ReadStringLine(&m.buf);
    // Each reader has its own static buffer: the line did not overwrite the string.
    EXPECT_STREQ(whole, "first\nsecond");
    // Has to be checked before the next MSG_ReadStringLine, which overwrites the buffer that line
    // points to.
    EXPECT_STREQ(line, "first");
    EXPECT_STREQ(MSG_ReadStringLine(&m.buf), "second");
    // The newline was consumed by the first line read and the NUL by the second, so nothing is
    // left over.
    EXPECT_EQ(m.buf.readcount, m.buf.cursize);
}

// ---------------------------------------------------------------------------
// Buffers

TEST(SizeBufTest, InitClearsEverythingAndClearKeepsReadPosition) {
    byte data[16];
    SizeBuf b;
    // Fills the struct with garbage first; otherwise a field that SZ_Init forgot could be zero by
    // chance.
    std::memset(&b, 0x55, sizeof b);
    SZ_Init(&b, data, 16);
    EXPECT_EQ(b.allowoverflow, 0);
    EXPECT_EQ(b.overflowed, 0);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.maxsize, 16);
    EXPECT_EQ(b.cursize, 0);
    EXPECT_EQ(b.readcount, 0);

    MSG_WriteLong(&b, 1);
    b.readcount = 3;
    b.overflowed = true;
    SZ_Clear(&b);
    EXPECT_EQ(b.cursize, 0);
    EXPECT_EQ(b.overflowed, 0);
    // Clearing resets the write side only. Code that reuses a buffer for reading has to rewind it
    // with MSG_BeginReading.
    EXPECT_EQ(b.readcount, 3);
}

TEST(SizeBufTest, OverflowWithAllowOverflowKeepsOnlyTheNewItem) {
    // The captured console text is shared, so it is emptied to make sure the message found below
    // comes from this overflow.
    fake::ConsoleText().clear();
    byte data[10];
    SizeBuf b;
    SZ_Init(&b, data, 10);
    b.allowoverflow = true;
    SZ_Write(&b, "12345678", 8);
    // 8 + 4 = 12 bytes do not fit in 10. The eight old bytes are dropped, the long lands at the
    // start of the storage, and overflowed stays set as the only trace of the loss.
    MSG_WriteLong(&b, 0x44332211);
    EXPECT_EQ(b.cursize, 4);
    EXPECT_TRUE(b.overflowed);
    EXPECT_EQ(Hex(Bytes(data, data + 4)), Hex({0x11, 0x22, 0x33, 0x44}));
    EXPECT_NE(fake::ConsoleText().find("SZ_GetSpace: overflow\n"), std::string::npos);
}

// Filling the buffer to the last byte is allowed; overflow begins when cursize plus the request
// exceeds maxsize.
TEST(SizeBufTest, ExactFitIsNoOverflow) {
    byte data[4];
    SizeBuf b;
    SZ_Init(&b, data, 4);
    MSG_WriteLong(&b, -1);
    EXPECT_EQ(b.cursize, 4);
    EXPECT_FALSE(b.overflowed);
}

// The DeathTest suffix makes googletest run this suite ahead of the ordinary ones.
TEST(SizeBufDeathTest, FatalOverflows) {
    // In this style the child process re-executes the test binary instead of continuing from a
    // bare fork, which is more reliable if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        bool allow;
        int length;
        const char *message;
    };
    // Eight of ten bytes are in use. Asking for 4 overflows without permission; 20 would not fit
    // even an emptied buffer, so allowoverflow cannot help; -1 would give 8 - 1 = 7 and pass a
    // plain size check, so it needs a test of its own.
    const Case cases[] = {
        {"without allowoverflow", false, 4, "Sys_Error: SZ_GetSpace: overflow without allowoverflow set"},
        {"larger than the buffer", true, 20, "Sys_Error: SZ_GetSpace: 20 is > full buffer size"},
        {"negative length", true, -1, "Sys_Error: SZ_GetSpace: negative length -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in the child, which must exit with status 1; the message is matched as a
        // regular expression against its stderr.
        EXPECT_EXIT(
            {
                byte data[10];
                SizeBuf b;
                SZ_Init(&b, data, 10);
                b.allowoverflow = c.allow;
                SZ_Write(&b, "12345678", 8);
                SZ_GetSpace(&b, c.length);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// A print overlays a NUL that ends the buffer and otherwise appends, so the result has a single
// terminator. After raw "ab" there is no NUL to replace; an empty print after text replaces the
// NUL with another, leaving the size unchanged; an empty buffer has no last byte to look at.
TEST(SizeBufTest, PrintJoinsTextIntoOneString) {
    struct Case {
        const char *name;
        std::function<void(SizeBuf *)> fill;
        Bytes expect;
    };
    const std::vector<Case> cases = {
        {"two prints", [](SizeBuf *b) { SZ_Print(b, "ab"); SZ_Print(b, "cd"); }, {'a', 'b', 'c', 'd', 0}},
        {"raw bytes then print", [](SizeBuf *b) { SZ_Write(b, "ab", 2); SZ_Print(b, "cd"); }, {'a', 'b', 'c', 'd', 0}},
        {"empty print on empty buffer", [](SizeBuf *b) { SZ_Print(b, ""); }, {0}},
        {"empty print after text", [](SizeBuf *b) { SZ_Print(b, "ab"); SZ_Print(b, ""); }, {'a', 'b', 0}},
        {"string then print", [](SizeBuf *b) { MSG_WriteString(b, "x"); SZ_Print(b, "yz"); }, {'x', 'y', 'z', 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Msg m(64);
        c.fill(&m.buf);
        EXPECT_EQ(Hex(m.Written()), Hex(c.expect));
    }
}

TEST(SizeBufTest, PrintThatOverflowsStartsTheStorageAgain) {
    byte data[8];
    SizeBuf b;
    SZ_Init(&b, data, 8);
    // Without this the second print would end in Sys_Error, not in a restart.
    b.allowoverflow = true;
    SZ_Print(&b, "abcdef");  // 7 bytes with its NUL
    SZ_Print(&b, "xyz");     // needs 3 more: overflow
    // 7 + 3 = 10 exceeds the 8 bytes available.
    EXPECT_TRUE(b.overflowed);
    EXPECT_EQ(b.cursize, 3);
    // Read from the start of data, so the new text must have replaced "abcdef" there and brought
    // its own NUL.
    EXPECT_STREQ(reinterpret_cast<const char *>(data), "xyz");
}
