// The RoQ decoder over files written cell by cell: codebooks, the colour
// conversion, every block code, motion, the frame exchange, DPCM audio,
// damaged input, and the real video of the game data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/cin.h"
#include "tests/support/openarena.h"
#include "tests/support/roq_writer.h"
#include "tests/support/test_util.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

using roqw::Cell2;
using roqw::Cell4;

struct AudioBatch {
    int samples, rate, width, channels;
    std::vector<std::int16_t> data;
};
std::vector<AudioBatch> heard;

void Listen(int samples, int rate, int width, int channels, const byte *data) {
    AudioBatch b{samples, rate, width, channels, {}};
    b.data.resize(static_cast<std::size_t>(samples * channels));
    std::memcpy(b.data.data(), data, b.data.size() * 2);
    heard.push_back(std::move(b));
}

class RoQ : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::InitCore();
        heard.clear();
        cin.audio = Listen;
        cin.sound_rate = ROQ_CLIENT_SOUND_RATE;
    }
    void TearDown() override { RoQ_Close(&cin); }

    // Opens the bytes and checks the signature, as a player does.
    void Open(const std::string &body) {
        file = roqw::Signature() + body;
        RoQ_OpenMemory(&cin, reinterpret_cast<const byte *>(file.data()), file.size());
        RoQ_ReadChunk(&cin);
        ASSERT_TRUE(RoQ_IsSignature(&cin));
    }
    std::array<int, 4> Pixel(const byte *frame, int x, int y) const {
        const byte *p = frame + (y * cin.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    static std::array<int, 4> Grey(int y) { return {y, y, y, 255}; }

    CinematicDecoder cin{};
    std::string file;
};

// 256 grey cells: cell i has luma i; 4x4 cell i is four of 2x2 cell i.
std::string GreyBooks() {
    std::vector<Cell2> c2;
    std::vector<Cell4> c4;
    for (int i = 0; i < 256; i++) {
        c2.push_back(roqw::Grey(static_cast<std::uint8_t>(i)));
        c4.push_back(roqw::Same(static_cast<std::uint8_t>(i)));
    }
    return roqw::Codebook(c2, c4);
}

// A 32x32 frame in which the 2x2 cell at (cx, cy) has luma cy * 16 + cx,
// drawn with subdivided blocks of four 2x2 cells each.
std::string GradientFrame() {
    roqw::Video v;
    for (int i = 0; i < 16; i++) {
        int x, y;
        roqw::BlockPosition(32, i, &x, &y);
        v.Code(3);
        for (int q = 0; q < 4; q++) {
            const int sx = x + (q & 1) * 4, sy = y + (q >> 1) * 4;
            v.Code(3);
            for (int c = 0; c < 4; c++)
                v.Byte(static_cast<std::uint8_t>(((sy + (c >> 1) * 2) / 2) * 16 + (sx + (c & 1) * 2) / 2));
        }
    }
    return v.Chunk();
}
int GradientAt(int x, int y) { return (y / 2) * 16 + x / 2; }

TEST_F(RoQ, CodebookCountsFromTheArgument) {
    struct Case {
        std::uint16_t argument;
        std::size_t size;
        int cells2, cells4;
        bool failed;
    };
    const Case cases[] = {
        {0, 1536, 256, 0, false},     // a full 2x2 book fills the chunk: no 4x4 cells
        {0, 2560, 256, 256, false},   // room left: 256 of each
        {0x0203, 24, 2, 3, false},
        {0x0203, 30, 2, 3, false},    // bytes past the cells are skipped
        {0x0203, 20, 0, 0, true},     // too short for what it claims
    };
    for (const auto &c : cases) {
        std::string payload;
        for (std::size_t i = 0; i < c.size; i++)
            payload += static_cast<char>(i % 251 + 1);
        Open(roqw::Chunk(ROQ_ID_CODEBOOK, c.argument, payload) + roqw::Info(16, 16));
        std::memset(cin.cells2, 0, sizeof cin.cells2);
        std::memset(cin.cells4, 0, sizeof cin.cells4);
        RoQ_ReadChunk(&cin);
        RoQ_ReadCodebook(&cin);
        EXPECT_EQ(cin.failed != 0, c.failed) << c.argument << " " << c.size;
        if (c.failed)
            continue;
        EXPECT_EQ(cin.bytes_left, static_cast<std::int32_t>(file.size() - 16 - c.size));
        const auto *raw2 = reinterpret_cast<const byte *>(cin.cells2);
        const auto *raw4 = reinterpret_cast<const byte *>(cin.cells4);
        EXPECT_EQ(raw2[c.cells2 * 6 - 1], static_cast<byte>((c.cells2 * 6 - 1) % 251 + 1));
        if (c.cells2 < 256) {
            EXPECT_EQ(raw2[c.cells2 * 6], 0);
        }
        if (c.cells4 > 0) {
            EXPECT_EQ(raw4[0], static_cast<byte>(c.cells2 * 6 % 251 + 1));
        }
        if (c.cells4 < 256) {
            EXPECT_EQ(raw4[c.cells4 * 4], 0);
        }
        // The next chunk is read from where it starts.
        RoQ_ReadChunk(&cin);
        EXPECT_EQ(cin.chunk_id, ROQ_ID_INFO);
    }
}

TEST_F(RoQ, CellsConvertWithTheFullRangeTable) {
    struct Case {
        Cell2 cell;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {{100, 100, 100, 100, 128, 128}, {100, 100, 100, 255}},
        {{0, 0, 0, 0, 255, 255}, {178, 0, 225, 255}},       // 1.402*127, clamped green, 1.772*127
        {{255, 255, 255, 255, 0, 0}, {76, 255, 29, 255}},
        {{128, 128, 128, 128, 64, 200}, {228, 99, 15, 255}},   // green -29.39 truncates to -29
    };
    for (const auto &c : cases) {
        Open(roqw::Info(16, 16) + roqw::Codebook({c.cell}, {roqw::Same(0)}) +
             roqw::SolidFrame(16, 16, [](int, int) -> std::uint8_t { return 0; }));
        const byte *frame = RoQ_ReadFrame(&cin, true);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Pixel(frame, 0, 0), c.rgba);
        EXPECT_EQ(Pixel(frame, 15, 15), c.rgba);
    }
}

TEST_F(RoQ, EveryBlockCodeDrawsWhereItShould) {
    // Cell i is grey i, except the four-luma cell 200 that tells its corners apart.
    std::vector<Cell2> c2;
    std::vector<Cell4> c4;
    for (int i = 0; i < 256; i++) {
        c2.push_back(roqw::Grey(static_cast<std::uint8_t>(i)));
        c4.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 2),
                      static_cast<std::uint8_t>(i + 3)});
    }
    c2[200] = {10, 20, 30, 40, 128, 128};
    roqw::Video v;
    v.Code(0);                 // block (0,0): skip
    v.Code(2);                 // block (8,0): 4x4 cell 50 doubled
    v.Byte(50);
    v.Code(3);                 // block (0,8): subdivided
    v.Code(0);                 //   (0,8) skip
    v.Code(2);                 //   (4,8) 4x4 cell 60 natural size
    v.Byte(60);
    v.Code(3);                 //   (0,12) four 2x2 cells
    for (std::uint8_t b : {200, 101, 102, 103})
        v.Byte(b);
    v.Code(1);                 //   (4,12) motion from frame B
    v.Byte(0x88);
    v.Code(2);                 // block (8,8)
    v.Byte(70);
    Open(roqw::Info(16, 16) + roqw::Codebook(c2, c4) + v.Chunk());
    const byte *f = RoQ_ReadFrame(&cin, true);
    ASSERT_NE(f, nullptr);

    EXPECT_EQ(Pixel(f, 3, 3), Grey(255));          // skipped: the fresh buffer
    EXPECT_EQ(Pixel(f, 8, 0), Grey(50));           // doubled: 4x4 pixels per 2x2 cell
    EXPECT_EQ(Pixel(f, 11, 3), Grey(50));
    EXPECT_EQ(Pixel(f, 12, 0), Grey(51));
    EXPECT_EQ(Pixel(f, 8, 4), Grey(52));
    EXPECT_EQ(Pixel(f, 15, 7), Grey(53));
    EXPECT_EQ(Pixel(f, 1, 9), Grey(255));
    EXPECT_EQ(Pixel(f, 4, 8), Grey(60));           // natural: 2x2 pixels per cell
    EXPECT_EQ(Pixel(f, 6, 8), Grey(61));
    EXPECT_EQ(Pixel(f, 5, 10), Grey(62));
    EXPECT_EQ(Pixel(f, 7, 11), Grey(63));
    EXPECT_EQ(Pixel(f, 0, 12), Grey(10));          // the four lumas of cell 200
    EXPECT_EQ(Pixel(f, 1, 12), Grey(20));
    EXPECT_EQ(Pixel(f, 0, 13), Grey(30));
    EXPECT_EQ(Pixel(f, 1, 13), Grey(40));
    EXPECT_EQ(Pixel(f, 2, 12), Grey(101));
    EXPECT_EQ(Pixel(f, 1, 15), Grey(102));
    EXPECT_EQ(Pixel(f, 3, 15), Grey(103));
    EXPECT_EQ(Pixel(f, 5, 13), Grey(255));         // motion (0x88: no offset) from the fresh buffer
    EXPECT_EQ(Pixel(f, 12, 12), Grey(73));
    EXPECT_EQ(cin.frame_count, 1);
}

TEST_F(RoQ, MotionUsesTheSignedMeanAndTheLastFrame) {
    struct Case {
        int mx, my;
        byte arg;
        int block_size;
        int sx, sy;   // where the block at (8, 8) comes from
    };
    const Case cases[] = {
        {0, 0, 0x88, 8, 8, 8},     // no move
        {-2, 3, 0x5A, 8, 13, 3},   // 8 + 8 - 5 + 2, 8 + 8 - 10 - 3
        {5, -4, 0xF0, 8, -4, 20},  // off the left edge: the edge repeats
        {1, 1, 0x33, 4, 12, 12},   // a quarter of a subdivided block
    };
    for (const auto &c : cases) {
        roqw::Video v;
        for (int i = 0; i < 16; i++) {
            int x, y;
            roqw::BlockPosition(32, i, &x, &y);
            if (x == 8 && y == 8 && c.block_size == 8) {
                v.Code(1);
                v.Byte(c.arg);
            } else if (x == 8 && y == 8) {
                v.Code(3);
                v.Code(1);
                v.Byte(c.arg);
                for (int q = 1; q < 4; q++)
                    v.Code(0);
            } else {
                v.Code(0);
            }
        }
        Open(roqw::Info(32, 32) + GreyBooks() + GradientFrame() + v.Chunk(c.mx, c.my));
        ASSERT_NE(RoQ_ReadFrame(&cin, true), nullptr);
        const byte *f = RoQ_ReadFrame(&cin, true);
        ASSERT_NE(f, nullptr);
        for (int dy = 0; dy < c.block_size; dy++)
            for (int dx = 0; dx < c.block_size; dx++) {
                const int sx = std::clamp(c.sx + dx, 0, 31), sy = std::clamp(c.sy + dy, 0, 31);
                ASSERT_EQ(Pixel(f, 8 + dx, 8 + dy), Grey(GradientAt(sx, sy)))
                    << "mean " << c.mx << "," << c.my << " pixel " << dx << "," << dy;
            }
        // Blocks that were skipped show the first frame.
        EXPECT_EQ(Pixel(f, 0, 0), Grey(GradientAt(0, 0)));
        EXPECT_EQ(Pixel(f, 31, 31), Grey(GradientAt(31, 31)));
        RoQ_Close(&cin);
    }
}

std::uint8_t Ten(int, int) { return 10; }
std::uint8_t Twenty(int, int) { return 20; }
std::uint8_t Thirty(int, int) { return 30; }

TEST_F(RoQ, FramesAlternateSoSkipsShowTheFrameFromTwoBack) {
    roqw::Video skips;
    for (int i = 0; i < 4; i++)
        skips.Code(0);
    Open(roqw::Info(16, 16) + GreyBooks() + roqw::SolidFrame(16, 16, Ten) + skips.Chunk() +
         roqw::SolidFrame(16, 16, Twenty) + roqw::SolidFrame(16, 16, Thirty) + skips.Chunk());
    // The first frame is in both buffers, so the skip after it shows it
    // again; the later skip shows 20, not the 30 decoded just before.
    const int expected[] = {10, 10, 20, 30, 20};
    for (int want : expected) {
        const byte *f = RoQ_ReadFrame(&cin, true);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Pixel(f, 7, 7), Grey(want)) << "frame " << cin.frame_count;
    }
    EXPECT_EQ(cin.frame_count, 5);
    EXPECT_EQ(RoQ_ReadFrame(&cin, true), nullptr);   // the end
    EXPECT_EQ(cin.failed, 0);
}

TEST_F(RoQ, DpcmAudio) {
    std::string long_codes;
    for (int i = 0; i < 20000; i++)
        long_codes += static_cast<char>(i % 3 ? 1 : 129);
    Open(roqw::Audio(false, 0, "\x03\x03\x83") + roqw::Audio(true, 0x0102, std::string("\x01\x82\x02\x00\x00\x81", 6)) +
         roqw::Audio(false, 0xFFFF, long_codes) + roqw::Info(16, 16) + GreyBooks() + roqw::SolidFrame(16, 16, Ten));
    ASSERT_NE(RoQ_ReadFrame(&cin, true), nullptr);
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[0].samples, 3);
    EXPECT_EQ(heard[0].channels, 1);
    EXPECT_EQ(heard[0].rate, ROQ_CLIENT_SOUND_RATE);
    EXPECT_EQ(heard[0].width, 2);
    EXPECT_EQ(heard[0].data, (std::vector<std::int16_t>{9, 18, 9}));
    // Stereo: left from the high byte * 256, right from the low byte * 256.
    EXPECT_EQ(heard[1].samples, 3);
    EXPECT_EQ(heard[1].channels, 2);
    EXPECT_EQ(heard[1].data, (std::vector<std::int16_t>{256 + 1, 512 - 4, 256 + 1 + 4, 512 - 4, 256 + 5, 512 - 5}));
    // A long chunk comes in pieces; the predictor runs on through them and
    // wraps at 16 bits.
    std::vector<std::int16_t> all;
    for (std::size_t i = 2; i < heard.size(); i++)
        all.insert(all.end(), heard[i].data.begin(), heard[i].data.end());
    ASSERT_EQ(all.size(), 20000u);
    std::int16_t p = -1;
    for (int i = 0; i < 20000; i++) {
        p = static_cast<std::int16_t>(p + (i % 3 ? 1 : -1));
        ASSERT_EQ(all[static_cast<std::size_t>(i)], p) << i;
    }

    // Without audio (a video texture) the chunks are passed over.
    heard.clear();
    Open(roqw::Audio(true, 0, "\x01\x01") + roqw::Info(16, 16) + GreyBooks() + roqw::SolidFrame(16, 16, Ten));
    EXPECT_NE(RoQ_ReadFrame(&cin, false), nullptr);
    EXPECT_TRUE(heard.empty());
}

TEST_F(RoQ, ChunksTheLoopPassesOver) {
    // Video before any info, an unknown chunk and an empty one: skipped.
    Open(roqw::SolidFrame(16, 16, Twenty) + roqw::Chunk(0x1234, 7, "ignored") + roqw::Chunk(0x1011, 0, "") +
         roqw::Info(16, 16) + GreyBooks() + roqw::SolidFrame(16, 16, Ten));
    const byte *f = RoQ_ReadFrame(&cin, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Pixel(f, 0, 0), Grey(10));
    EXPECT_EQ(cin.frame_count, 1);
    EXPECT_EQ(cin.failed, 0);
}

TEST_F(RoQ, DamagedInputEndsThePlayNotTheProgram) {
    struct Case {
        const char *what;
        std::string body;
        int frames;   // frames given before the end
        bool failed;
    };
    const std::string books = GreyBooks();
    const std::string frame = roqw::SolidFrame(16, 16, Ten);
    std::string cut_frame = frame.substr(0, 8 + 3);
    cut_frame[2] = 3;   // a video chunk whose payload holds half a block
    cut_frame[3] = 0;
    const Case cases[] = {
        {"width 0", roqw::Info(0, 16) + books + frame, 0, true},
        {"negative height", roqw::Info(16, -16) + books + frame, 0, true},
        {"too wide", roqw::Info(ROQ_MAX_DIMENSION + 16, 16) + books + frame, 0, true},
        {"short info", roqw::Chunk(ROQ_ID_INFO, 0, "\x10\x00") + frame, 0, true},
        {"chunk longer than the file", roqw::Info(16, 16) + books + roqw::Header(ROQ_ID_VIDEO, 5000, 0) + "xx", 0,
         false},
        {"header cut short", roqw::Info(16, 16) + books + frame + "\x11\x10\x00", 1, true},
        {"payload cut inside a block", roqw::Info(16, 16) + books + cut_frame + frame, 2, false},
        {"codebook longer than claimed", roqw::Info(16, 16) + roqw::Chunk(ROQ_ID_CODEBOOK, 0x0100, "abc") + frame, 0,
         true},
    };
    for (const auto &c : cases) {
        Open(c.body);
        int frames = 0;
        while (RoQ_ReadFrame(&cin, true))
            frames++;
        EXPECT_EQ(frames, c.frames) << c.what;
        EXPECT_EQ(cin.failed != 0, c.failed) << c.what;
        RoQ_Close(&cin);
    }
}

TEST_F(RoQ, FramesThatAreNoMultipleOfSixteenAreClipped) {
    // 20x12: the second column of macroblocks and the lower blocks reach past
    // the edges; motion from past the edges repeats them.
    roqw::Video first, second;
    for (int i = 0; i < 8; i++) {
        first.Code(2);
        first.Byte(static_cast<std::uint8_t>(i * 10));
        second.Code(1);
        second.Byte(0x00);   // from (x + 8, y + 8)
    }
    Open(roqw::Info(20, 12) + GreyBooks() + first.Chunk() + second.Chunk());
    const byte *f = RoQ_ReadFrame(&cin, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Pixel(f, 0, 0), Grey(0));
    EXPECT_EQ(Pixel(f, 8, 0), Grey(10));
    EXPECT_EQ(Pixel(f, 19, 0), Grey(40));
    EXPECT_EQ(Pixel(f, 19, 11), Grey(60));
    f = RoQ_ReadFrame(&cin, true);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Pixel(f, 0, 0), Grey(30));     // from (8..15, 8..11)
    EXPECT_EQ(Pixel(f, 16, 0), Grey(60));    // from the corner, repeated
    EXPECT_EQ(Pixel(f, 19, 11), Grey(60));
    EXPECT_EQ(cin.failed, 0);
}

// The game data's own video decodes to its end with sane frames.
TEST(RoQReal, TheIdLogoDecodesToItsEnd) {
    const std::string game = testutil::EnterTempGameDir();
    const std::string pack = std::string(kOpenArenaDir) + "/pak6-misc.pk3";
    ASSERT_EQ(symlink(pack.c_str(), (game + "/basecrv/pak6-misc.pk3").c_str()), 0) << pack;
    testutil::StartEngine({"+set", "dedicated", "1"});

    CinematicDecoder cin{};
    heard.clear();
    cin.audio = Listen;
    cin.sound_rate = ROQ_CLIENT_SOUND_RATE;
    // Names that leave the game folders, and missing or empty files, open nothing.
    testutil::WriteFile(game + "/basecrv/video/empty.roq", "");
    for (const char *bad : {"../basecrv/video/idlogo.RoQ", "/etc/passwd", "video/missing.roq", "video/empty.roq"}) {
        EXPECT_EQ(RoQ_OpenFile(&cin, bad), -1) << bad;
        EXPECT_EQ(cin.file, 0) << bad;
    }
    ASSERT_GT(RoQ_OpenFile(&cin, "video/idlogo.RoQ"), 0) << "video/idlogo.RoQ (the openarena-data package)";
    RoQ_ReadChunk(&cin);
    ASSERT_TRUE(RoQ_IsSignature(&cin));
    int frames = 0;
    int varied = 0;
    while (const byte *f = RoQ_ReadFrame(&cin, true)) {
        frames++;
        ASSERT_EQ(cin.frame_count, frames);
        int lo = 255, hi = 0;
        for (int i = 0; i < cin.width * cin.height; i++) {
            ASSERT_EQ(f[i * 4 + 3], 255);
            lo = std::min<int>(lo, f[i * 4 + 1]);
            hi = std::max<int>(hi, f[i * 4 + 1]);
        }
        if (hi - lo > 64)
            varied++;
    }
    EXPECT_EQ(cin.failed, 0);
    EXPECT_EQ(cin.bytes_left, 0);
    EXPECT_EQ(cin.width, 512);
    EXPECT_EQ(cin.height, 512);
    EXPECT_EQ(frames, 124);
    // A logo: most frames show a picture, not one flat colour.
    EXPECT_GT(varied, frames / 2);
    // About as much stereo sound as video time.
    long samples = 0;
    for (const auto &b : heard) {
        EXPECT_EQ(b.channels, 2);
        samples += b.samples;
    }
    EXPECT_NEAR(static_cast<double>(samples) / ROQ_CLIENT_SOUND_RATE, frames / 30.0, 1.0);
    RoQ_Close(&cin);
}

}  // namespace
