// The screen of a real corvan process with no display (SDL's offscreen
// driver, Mesa's llvmpipe): the console opened over the menu, with the
// lines it printed, its version text and its input line, read back from a
// screenshot. The game folder has pictures of known colours for the
// screen's three pictures; the character set's glyphs are solid blocks, so
// a glyph shows as a filled 8 x 16 cell in its colour.

#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/image_writer.h"
#include "tests/support/server_process.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWallLimitMsec = 60000;

imgw::Rgba Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    imgw::Rgba img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = 255;
    }
    return img;
}

// 16 x 16 cells of 16 texels: white and opaque for every glyph but the
// blanks (32 and 160, which are never drawn) and glyph 0; transparent there.
imgw::Rgba BlockCharacters() {
    imgw::Rgba img{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            const int glyph = (y / 16) * 16 + x / 16;
            const std::uint8_t on = (glyph & 127) == ' ' || glyph == 0 ? 0 : 255;
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * 256 + x) * 4];
            p[0] = p[1] = p[2] = on;
            p[3] = on;
        }
    }
    return img;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;   // top row first
    const std::uint8_t *At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// An uncompressed 24- or 32-bit TGA as the renderer writes it.
bool ReadTga(const std::string &path, Shot *shot) {
    const std::string data = testutil::ReadFile(path);
    if (data.size() < 18 || data[2] != 2)
        return false;
    const auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
    shot->width = u8(12) | u8(13) << 8;
    shot->height = u8(14) | u8(15) << 8;
    const int bytes = u8(16) / 8;
    const bool top_down = (u8(17) & 0x20) != 0;
    const std::size_t start = 18 + u8(0);
    if (bytes < 3 || data.size() < start + static_cast<std::size_t>(shot->width) * shot->height * bytes)
        return false;
    shot->rgb.resize(static_cast<std::size_t>(shot->width) * shot->height * 3);
    for (int y = 0; y < shot->height; y++) {
        const int row = top_down ? y : shot->height - 1 - y;
        for (int x = 0; x < shot->width; x++) {
            const std::size_t from = start + (static_cast<std::size_t>(row) * shot->width + x) * bytes;
            std::uint8_t *to = &shot->rgb[(static_cast<std::size_t>(y) * shot->width + x) * 3];
            to[0] = u8(from + 2);   // stored as BGR
            to[1] = u8(from + 1);
            to[2] = u8(from);
        }
    }
    return true;
}

::testing::AssertionResult Near(const Shot &shot, int x, int y, int r, int g, int b) {
    const std::uint8_t *p = shot.At(x, y);
    if (std::abs(p[0] - r) <= 24 && std::abs(p[1] - g) <= 24 && std::abs(p[2] - b) <= 24)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1])
                                         << " " << int(p[2]) << ", not " << r << " " << g << " " << b;
}

TEST(ScreenProcess, TheOpenConsoleShowsItsTextOverTheMenu) {
    std::signal(SIGPIPE, SIG_IGN);
    testutil::TempDir dir;
    fs::create_directories(dir.File("basecrv/gfx/ui"));
    // Only the built-in map's script: the shipped pictures' script would
    // take the place of the pictures written here.
    fs::create_directories(dir.File("basecrv/scripts"));
    fs::create_symlink(std::string(CORVAN_SOURCE_DIR) + "/basecrv/scripts/crvdm1.shader",
                       dir.File("basecrv/scripts/crvdm1.shader"));
    testutil::WriteFile(dir.File("basecrv/gfx/ui/white.tga"), imgw::Tga(Solid(8, 8, 255, 255, 255)));
    testutil::WriteFile(dir.File("basecrv/gfx/ui/console.tga"), imgw::Tga(Solid(8, 8, 0, 0, 128)));
    testutil::WriteFile(dir.File("basecrv/gfx/ui/conchars.tga"), imgw::Tga(BlockCharacters()));
    LinkClientModules(dir.path, CORVAN_BINARY_DIR "/fixtures");
    // Printed lines, the console opened at once, a typed line, then the
    // shot a few frames later: the swap comes first in a frame, so what
    // was drawn last is still in the buffer the shot reads.
    testutil::WriteFile(dir.File("basecrv/shot.cfg"),
                        "clear\necho ^1IIIIIIII\necho MMMM\ntoggleconsole\n"
                        "wait\nwait\nwait\nwait\nwait\nwait\nwait\nwait\nscreenshot\nquit\n");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ServerProcess client;
    // 640x480, a TGA shot, a console that opens at once, and no overbright
    // pass, so the pictures' colours come out as written.
    ASSERT_TRUE(client.Start(dir.path, {"+set", "dedicated", "0", "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set",
                                        "s_initsound", "0", "+set", "r_mode", "3", "+set", "r_screenshot_jpeg", "0",
                                        "+set", "scr_conspeed", "1000", "+set", "r_overbrightbits", "0", "+set",
                                        "logfile", "2", "+exec", "shot.cfg"}));
    EXPECT_TRUE(testutil::WaitFor([&] { return !client.Running(); }, kWallLimitMsec)) << testutil::ReadFile(client.log);
    Shot shot;
    ASSERT_TRUE(ReadTga(dir.File("basecrv/screenshots/corvan000.tga"), &shot)) << testutil::ReadFile(client.log);
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);

    // The panel: its picture over the top half, left of the text column.
    EXPECT_TRUE(Near(shot, 3, 10, 0, 0, 128));
    EXPECT_TRUE(Near(shot, 3, 230, 0, 0, 128));
    // Below it, no panel.
    EXPECT_FALSE(Near(shot, 3, 300, 0, 0, 128));
    // The version text in red at the panel's bottom right: "Corvan v3.05"
    // starts at 640 - 8 * 12 - 4; its glyphs are 16 rows high from 220.
    EXPECT_TRUE(Near(shot, 540 + 4, 228, 255, 0, 0));
    EXPECT_TRUE(Near(shot, 540 + 8 * 6 + 4, 228, 0, 0, 128));   // the blank before 'v'
    // The input line's prompt in white at (8, 210).
    EXPECT_TRUE(Near(shot, 12, 218, 255, 255, 255));
    // The newest lines from y = 194 up: the echoed commands end the text;
    // "MMMM" in white two rows above the bottom, "IIIIIIII" in red above it.
    bool red = false, white = false;
    for (int y = 2; y <= 194; y += 16) {
        red |= Near(shot, 8 + 4, y + 8, 255, 0, 0) && Near(shot, 8 + 8 * 7 + 4, y + 8, 255, 0, 0);
        white |= Near(shot, 8 + 4, y + 8, 255, 255, 255) && Near(shot, 8 + 8 * 3 + 4, y + 8, 255, 255, 255) &&
                 Near(shot, 8 + 8 * 4 + 4, y + 8, 0, 0, 128);
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(white);
}

}  // namespace
