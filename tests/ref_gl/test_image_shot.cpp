// Screenshot files: automatic numbering, named shots, the TGA layout, and
// the JPEG writer read back through the engine's own reader.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<byte>;

class ShotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::StartEngine({});
        // Shots left by an earlier test would shift the automatic numbers. The directory itself
        // goes too, so opening a shot has to create it.
        fs::remove_all(Dir());
        fake::ConsoleText().clear();
    }
    static std::string Dir() { return "basecrv/screenshots"; }
    // Opens and closes a shot; the name it took, or "" when none.
    static std::string Take(const char *name, bool jpeg) {
        // Take leaves its file on disk, which is what makes the name count as taken for the next
        // call.
        char shot[128] = "";
        std::FILE *f = R_OpenScreenShotFile(name, jpeg, shot, sizeof shot);
        if (!f)
            return "";
        std::fputs("x", f);
        std::fclose(f);
        return shot;
    }
};

TEST_F(ShotFiles, AutomaticNamesTakeTheFirstFreeNumberPerExtension) {
    EXPECT_EQ(Take(nullptr, true), "corvan000.jpg");
    EXPECT_TRUE(fs::is_regular_file(Dir() + "/corvan000.jpg"));
    for (const char *want : {"corvan001.jpg", "corvan002.jpg", "corvan003.jpg", "corvan004.jpg"})
        EXPECT_EQ(Take(nullptr, true), want);
    // The search starts from 000 each time and does not continue from the last number: the gap at
    // 002 is filled first, then 003 and 004 are passed over for 005.
    fs::remove(Dir() + "/corvan002.jpg");
    EXPECT_EQ(Take(nullptr, true), "corvan002.jpg");
    EXPECT_EQ(Take(nullptr, true), "corvan005.jpg");
    // TGA shots count on their own.
    EXPECT_EQ(Take(nullptr, false), "corvan000.tga");
    // 006 follows 005, so the TGA shot in between used up no JPEG number.
    EXPECT_EQ(Take(nullptr, true), "corvan006.jpg");
}

TEST_F(ShotFiles, AllThousandNamesTakenIsRefused) {
    fs::create_directories(Dir());
    char file[32];
    // Three digits give 000 to 999. The files are empty, so a name is taken by existing, whatever
    // its size.
    for (int i = 0; i < 1000; i++) {
        std::snprintf(file, sizeof file, "/corvan%03d.tga", i);
        testutil::WriteFile(Dir() + file, "");
    }
    EXPECT_EQ(Take(nullptr, false), "");
    EXPECT_NE(fake::ConsoleText().find("R_ScreenShot: Couldn't create a file\n"), std::string::npos);
    // Only the TGA numbers are used up; the JPEG ones still start at 000.
    EXPECT_EQ(Take(nullptr, true), "corvan000.jpg");
}

TEST_F(ShotFiles, NamedShotsGetTheExtensionWhenTheyHaveNone) {
    EXPECT_EQ(Take("avidemo007", true), "avidemo007.jpg");
    EXPECT_EQ(Take("avidemo008", false), "avidemo008.tga");
    // An extension already in the name is kept, even when it does not match the format asked for.
    EXPECT_EQ(Take("keep.png", true), "keep.png");
    EXPECT_TRUE(fs::is_regular_file(Dir() + "/avidemo007.jpg"));
    // A name that does not fit the path is refused, not cut.
    const std::string longName(140, 'a');
    // 140 characters are more than even the 128 byte name buffer in Take can hold.
    EXPECT_EQ(Take(longName.c_str(), true), "");
    EXPECT_NE(fake::ConsoleText().find("R_ScreenShot: Couldn't create a file\n"), std::string::npos);
}

TEST_F(ShotFiles, TgaHeaderOfA640By480Shot) {
    byte header[TGA_SHOT_HEADER];
    // The filler makes a header byte that the function leaves unwritten show up in the comparison.
    std::memset(header, 0xEE, sizeof header);
    R_TgaShotHeader(header, 640, 480);
    // Type 2 is uncompressed true colour. The size is little-endian: 640 is 0x0280, stored as 80
    // 02, and 480 is 0x01E0, stored as E0 01. Then come 24 bits a pixel and a descriptor of 0,
    // which puts the first row at the bottom.
    EXPECT_EQ(Bytes(header, header + 18), (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xE0, 0x01, 24, 0}));
    // The engine's own reader takes such a file, bottom row first, as written.
    Bytes file(header, header + 18);
    R_TgaShotHeader(file.data(), 3, 2);
    // 3 x 2 pixels of 3 bytes, 18 in all, each byte different so that any misplaced one is seen.
    const Bytes bottomUpBgr{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    file.insert(file.end(), bottomUpBgr.begin(), bottomUpBgr.end());
    byte *pixels = nullptr;
    int w = 0, h = 0;
    R_DecodeTGA(file.data(), file.size(), "shot.tga", &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    // The second row of the file comes out first, and its first pixel, BGR 10, 11, 12, becomes
    // RGBA 12, 11, 10, 255.
    EXPECT_EQ(Bytes(pixels, pixels + 24), (Bytes{12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255,   // top
                                                 3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
    Mem_Free(pixels);
}

TEST_F(ShotFiles, SwapRedAndBlue) {
    Bytes rgb{1, 2, 3, 4, 5, 6};
    // The count is in pixels, not bytes: 2 covers all six bytes.
    R_SwapRedAndBlue(rgb.data(), 2);
    EXPECT_EQ(rgb, (Bytes{3, 2, 1, 6, 5, 4}));
}

TEST_F(ShotFiles, JpegShotIsWrittenTopRowFirst) {
    // Odd widths too: rows are width * 3 bytes with no padding.
    for (int width : {7, 64, 641}) {
        SCOPED_TRACE(width);
        const int height = 9;
        Bytes rgb(static_cast<std::size_t>(width) * height * 3);
        // Bottom half red, top half blue, as the frame buffer gives it (bottom row first).
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                byte *p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                // With height 9, rows 0 to 3 are red and rows 4 to 8 blue; green keeps the zero
                // from the vector.
                p[0] = y < height / 2 ? 255 : 0;
                p[2] = y < height / 2 ? 0 : 255;
            }
        const std::string path = testutil::EnterTempGameDir() + "/shot.jpg";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        // The file is read back next with no fclose here, so the data must have reached it by the
        // time the writer returns.
        ASSERT_TRUE(R_WriteScreenShotJPEG(f, rgb.data(), width, height, 90));
        const std::string file = testutil::ReadFile(path);
        byte *pixels = nullptr;
        int w = 0, h = 0;
        R_DecodeJPEG(reinterpret_cast<const byte *>(file.data()), file.size(), "shot.jpg", &pixels, &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        // Both samples are from the middle column, in four byte pixels. For width 7 that is column
        // 3: offset 12 in the top row and (8 x 7 + 3) x 4 = 236 in the bottom one.
        const byte *top = pixels + (static_cast<std::size_t>(width) / 2) * 4;
        const byte *bottom = pixels + ((static_cast<std::size_t>(height) - 1) * width + width / 2) * 4;
        // JPEG is lossy, so each component may be off by nearly 40 from 0 or 255. Blue on top
        // proves that the writer turned the rows over.
        EXPECT_LT(top[0], 40);
        EXPECT_GT(top[2], 215);
        EXPECT_GT(bottom[0], 215);
        EXPECT_LT(bottom[2], 40);
        Mem_Free(pixels);
    }
}

TEST_F(ShotFiles, JpegWriterFailureReturnsInsteadOfEndingTheProgram) {
    // A file opened for reading only: the library's writes fail.
    const std::string path = testutil::EnterTempGameDir() + "/readonly.jpg";
    // The file has to exist before it can be opened with "rb".
    testutil::WriteFile(path, "");
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f);
    Bytes rgb(64 * 64 * 3, 100);
    // An error handler that ended the process would stop the whole test program, so reaching this
    // check matters as much as the false result.
    EXPECT_FALSE(R_WriteScreenShotJPEG(f, rgb.data(), 64, 64, 85));
}

}  // namespace
