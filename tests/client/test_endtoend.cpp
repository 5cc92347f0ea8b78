// The whole engine in this process on the real platform layer, headless:
// SDL's offscreen window with Mesa's OpenGL, the real packs of the game
// data, the fixture client-game and interface modules in the game folder.
// A listen server of oa_dm1 and, apart, a dedicated server process joined
// over UDP: the screen shows the world from the player's view with the
// client-game module's corner picture, a key bound to +forward walks the
// player, the console opens with its key and runs what is typed, ESCAPE
// opens the menu and hands the keys back, and "screenshot" writes the
// picture.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "tests/fixtures/fixture_api.h"
#include "tests/support/openarena.h"
#include "tests/support/server_process.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kWallLimitMsec = 90000;   // a loaded machine draws slowly

// The game folder: the map pack, the data packs the renderer and the models
// need, the game module and the two fixtures.
void MakeGameFolder(const std::string &root) {
    ASSERT_TRUE(fs::exists(kOpenArenaPack)) << kOpenArenaPack << " is missing: install openarena-081-maps";
    LinkGameFolder(root, RULEMOD_SO, kOpenArenaPack);
    for (const char *pack : kOpenArenaDataPacks) {
        const std::string path = std::string(kOpenArenaDir) + "/" + pack;
        ASSERT_TRUE(fs::exists(path)) << path << " is missing: install openarena-data";
        fs::create_symlink(path, root + "/basecrv/" + pack);
    }
    LinkClientModules(root, CORVAN_BINARY_DIR "/fixtures");
    // The shipped scripts: the interface's plain fill among them.
    fs::create_directory_symlink(std::string(CORVAN_SOURCE_DIR) + "/basecrv/scripts", root + "/basecrv/scripts");
}

int last_frame_time;

// One pass of the main loop: events, then a frame of the time since the last.
void Pump() {
    ASSERT_TRUE(Sys_PumpMessages());
    int now = Sys_Milliseconds();
    if (now - last_frame_time < 1) {
        SDL_Delay(1);
        now = Sys_Milliseconds();
    }
    Com_Frame(now - last_frame_time);
    last_frame_time = now;
}

// Frames until done() or the wall limit.
bool RunUntil(const std::function<bool()> &done, int limit_msec = kWallLimitMsec) {
    const auto end = Clock::now() + std::chrono::milliseconds(limit_msec);
    while (Clock::now() < end) {
        Pump();
        if (::testing::Test::HasFatalFailure())
            return false;
        if (done())
            return true;
    }
    return false;
}

void RunFor(int msec) {
    const auto end = Clock::now() + std::chrono::milliseconds(msec);
    RunUntil([&] { return Clock::now() >= end; }, msec + 1000);
}

void Key(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.windowID = vid_main_window ? SDL_GetWindowID(vid_main_window) : 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void Tap(SDL_Scancode code) {
    Key(code, true);
    Pump();
    Key(code, false);
    Pump();
}

SDL_Scancode ScancodeOf(char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9')
        return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    if (c == '0')
        return SDL_SCANCODE_0;
    if (c == ' ')
        return SDL_SCANCODE_SPACE;
    if (c == '_')
        return SDL_SCANCODE_MINUS;   // typed with shift
    return SDL_SCANCODE_UNKNOWN;
}

void Type(const std::string &text) {
    for (char c : text) {
        const bool shift = c == '_';
        if (shift)
            Key(SDL_SCANCODE_LSHIFT, true);
        Tap(ScancodeOf(c));
        if (shift)
            Key(SDL_SCANCODE_LSHIFT, false);
    }
    Tap(SDL_SCANCODE_RETURN);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;   // rows from the top
    const unsigned char *At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// An uncompressed true-colour TGA as the renderer writes it.
Picture ReadTga(const std::string &path) {
    Picture p;
    const std::string data = testutil::ReadFile(path);
    if (data.size() < 18 || data[2] != 2)
        return p;
    const auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    p.width = u8(12) | u8(13) << 8;
    p.height = u8(14) | u8(15) << 8;
    const int bytes = u8(16) / 8;
    const bool top_first = (u8(17) & 0x20) != 0;
    const std::size_t start = 18 + u8(0);
    if (bytes < 3 || data.size() < start + static_cast<std::size_t>(p.width) * p.height * bytes)
        return Picture{};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; y++) {
        const int row = top_first ? y : p.height - 1 - y;
        for (int x = 0; x < p.width; x++) {
            const std::size_t s = start + (static_cast<std::size_t>(row) * p.width + x) * bytes;
            unsigned char *d = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
            d[0] = u8(s + 2);
            d[1] = u8(s + 1);
            d[2] = u8(s);
        }
    }
    return p;
}

bool Near(const unsigned char *px, const float *colour) {
    for (int k = 0; k < 3; k++)
        if (std::abs(px[k] - static_cast<int>(colour[k] * 255.0f)) > 24)
            return false;
    return true;
}

// The share of the pixels in the rectangle that have the colour.
double Share(const Picture &p, int x0, int y0, int x1, int y1, const float *colour) {
    int hits = 0, all = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, all++)
            hits += Near(p.At(x, y), colour) ? 1 : 0;
    return all ? static_cast<double>(hits) / all : 0.0;
}

// Distinct colours (to 1/8 of each channel) in the view outside the corner.
int Colours(const Picture &p) {
    std::vector<bool> seen(512);
    int count = 0;
    for (int y = fx::kCornerSize; y < p.height; y += 3)
        for (int x = 0; x < p.width; x += 3) {
            const unsigned char *px = p.At(x, y);
            const int key = (px[0] >> 5) << 6 | (px[1] >> 5) << 3 | (px[2] >> 5);
            if (!seen[static_cast<std::size_t>(key)]) {
                seen[static_cast<std::size_t>(key)] = true;
                count++;
            }
        }
    return count;
}

// A screenshot of the next frames ("screenshot" takes the first free
// corvanNNN name), kept as name.tga and read back.
Picture Shoot(const std::string &name) {
    const fs::path dir = "basecrv/screenshots";
    std::error_code ec;
    fs::remove_all(dir, ec);
    // A few frames first: the screen presents the frame before it draws.
    RunFor(300);
    Cbuf_AddText("screenshot\n");
    const fs::path shot = dir / "corvan000.tga";
    RunUntil([&] { return fs::exists(shot); }, 10000);
    RunFor(100);
    const fs::path kept = fs::path("basecrv") / (name + ".tga");
    fs::rename(shot, kept, ec);
    return ReadTga(kept.string());
}

void StartEngine(const std::vector<std::string> &extra) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> args = {"+set", "dedicated", "0", "+set", "fixture_log", "0", "+set", "r_mode", "3",
                                     "+set", "vid_fullscreen", "0", "+set", "r_screenshot_jpeg", "0", "+set",
                                     "ip", "127.0.0.1", "+set", "cl_maxfps", "60", "+set", "s_initsound", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    testutil::StartEngine(args);
    last_frame_time = Sys_Milliseconds();
}

float Origin(int axis) { return cl.frame.playerstate.move.origin[axis] / 16.0f; }

// What both games check once the client plays: the view, walking, the
// console, the menu.
void PlayAndCheck(const char *shot) {
    ASSERT_TRUE(RunUntil([] { return cls.state == CA_ACTIVE && cl.media_ready; })) << "never entered the game";
    EXPECT_EQ(vid_size.width, kWidth);
    EXPECT_EQ(vid_size.height, kHeight);
    RunFor(1500);   // the player lands

    // The world from the player's eye, the corner picture over it.
    const Picture view = Shoot(shot);
    ASSERT_EQ(view.width, kWidth);
    ASSERT_EQ(view.height, kHeight);
    EXPECT_GT(Share(view, 2, 2, fx::kCornerSize - 2, fx::kCornerSize - 2, fx::kCornerColour), 0.95);
    EXPECT_LT(Share(view, fx::kCornerSize, fx::kCornerSize, kWidth, kHeight, fx::kCornerColour), 0.01);
    EXPECT_GT(Colours(view), 12) << "the view holds no world";
    EXPECT_LT(Share(view, 0, 0, kWidth, kHeight, fx::kMenuColour), 0.05);

    // A key bound to +forward walks the player along its view.
    Cbuf_AddText("bind w +forward\n");
    RunFor(100);
    const float yaw = cl.frame.playerstate.view_angles[1] * 3.14159265f / 180.0f;
    const float x0 = Origin(0), y0 = Origin(1);
    Key(SDL_SCANCODE_W, true);
    RunFor(1200);
    Key(SDL_SCANCODE_W, false);
    RunFor(300);
    const float along = (Origin(0) - x0) * std::cos(yaw) + (Origin(1) - y0) * std::sin(yaw);
    EXPECT_GT(along, 64.0f) << "the player did not walk forward";

    // The console opens with its key and runs a typed command.
    Tap(SDL_SCANCODE_GRAVE);
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    Type("set e2e_typed 7");
    RunFor(100);
    EXPECT_EQ(Cvar_VariableValue("e2e_typed"), 7.0f);
    Tap(SDL_SCANCODE_GRAVE);
    EXPECT_EQ(cls.key_dest, KEY_GAME);

    // ESCAPE opens the menu, whose box shows over the game; ESCAPE again
    // hands the keys back.
    Tap(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    const Picture menu = Shoot(std::string(shot) + "_menu");
    EXPECT_GT(Share(menu, kWidth / 4 + 8, kHeight / 4 + 8, kWidth * 3 / 4 - 8, kHeight * 3 / 4 - 8,
                    fx::kMenuBoxColour),
              0.95);
    Tap(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
}

TEST(EndToEnd, AListenServerOfOaDm1IsDrawnWalkedTypedIntoAndShot) {
    const std::string &root = testutil::EnterTempGameDir();
    MakeGameFolder(root);
    int ports[2];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, 2));
    StartEngine({"+set", "port", std::to_string(ports[0]), "+set", "clientport", std::to_string(ports[1]), "+map",
                 "oa_dm1"});
    ASSERT_NO_FATAL_FAILURE(PlayAndCheck("listen"));
    EXPECT_TRUE(Com_ServerState() != 0);
    // For a person to look at.
    const char *pics = std::getenv("CORVAN_E2E_PICTURES");
    if (pics)
        fs::copy_file("basecrv/listen.tga", std::string(pics) + "/client-oa_dm1.tga",
                      fs::copy_options::overwrite_existing);
}

TEST(EndToEnd, ADedicatedServerProcessIsJoinedDrawnWalkedTypedIntoAndShot) {
    ASSERT_TRUE(fs::exists(kOpenArenaPack)) << kOpenArenaPack << " is missing: install openarena-081-maps";
    testutil::TempDir server_dir;
    LinkGameFolder(server_dir.path, RULEMOD_SO, kOpenArenaPack);
    int ports[3];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, 3));
    ServerProcess server;
    ASSERT_TRUE(server.Start(server_dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                               std::to_string(ports[0]), "+map", "oa_dm1"}));
    const std::string &root = testutil::EnterTempGameDir();
    MakeGameFolder(root);
    StartEngine({"+set", "port", std::to_string(ports[1]), "+set", "clientport", std::to_string(ports[2]),
                 "+connect", "127.0.0.1:" + std::to_string(ports[0])});
    ASSERT_NO_FATAL_FAILURE(PlayAndCheck("joined"));
    EXPECT_EQ(Com_ServerState(), 0);
    server.Stop();
}

}  // namespace
