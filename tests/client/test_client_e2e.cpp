// End to end with real processes: a corvan client (no window yet) joins a
// dedicated corvan server with the real game module on a real map over
// UDP on 127.0.0.1, walks by the button commands of a script it execs,
// records a demo, and disconnects; all driven by the command line and a
// file of commands the client runs again and again. The demo holds what
// the server sent: its blocks parse, its frames decode against their
// bases and show the player walking, and a dedicated server starts it
// with "demomap".

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/openarena.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kMap = "oa_dm1";
constexpr int kWallLimitMsec = 90000;   // the whole run, however slow the machine
constexpr int kRecordMsec = 6000;       // walking while recording

bool Contains(const std::string &path, const std::string &text) {
    return testutil::ReadFile(path).find(text) != std::string::npos;
}

using testutil::WaitFor;

// Replaces the file the client runs at every poll, never half written.
void Control(const std::string &dir, const std::string &commands) {
    testutil::WriteFile(dir + "/basecrv/control.tmp", commands);
    fs::rename(dir + "/basecrv/control.tmp", dir + "/basecrv/control.cfg");
}


// The game folder that comes with the project is enough for the renderer to
// start: its shader script gives the built-in map's surfaces, and a shot
// taken at once is written.
TEST(ClientProcess, StartsOnTheShippedGameFolderAndWritesAScreenshot) {
    std::signal(SIGPIPE, SIG_IGN);
    testutil::TempDir dir;
    fs::create_directories(dir.File("basecrv"));
    fs::create_directory_symlink(std::string(CORVAN_SOURCE_DIR) + "/basecrv/scripts", dir.File("basecrv/scripts"));
    LinkClientModules(dir.path, CORVAN_BINARY_DIR "/fixtures");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ServerProcess client;
    ASSERT_TRUE(client.Start(dir.path, {"+set", "dedicated", "0", "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set",
                                        "logfile", "2", "+screenshot", "+quit"}));
    EXPECT_TRUE(WaitFor([&] { return !client.Running(); }, kWallLimitMsec / 3)) << testutil::ReadFile(client.log);
    const std::string log = testutil::ReadFile(client.log);
    EXPECT_EQ(log.find("Could not find any shaders"), std::string::npos) << log;
    const std::string shot = dir.File("basecrv/screenshots/corvan000.jpg");
    ASSERT_TRUE(fs::exists(shot)) << log;
    EXPECT_GT(fs::file_size(shot), 100u);
}

// With the game data's character sheet beside it, the shipped folder's
// pictures draw the console: its panel slides down over the top of the
// screen in the panel's colour, and the rest stays the clear colour.
TEST(ClientProcess, TheShippedFolderDrawsTheConsolePanel) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string data = std::string(kOpenArenaDir) + "/pak0.pk3";
    ASSERT_TRUE(fs::exists(data)) << data << " is missing: install openarena-data";
    testutil::TempDir dir;
    fs::create_directories(dir.File("basecrv"));
    fs::create_directory_symlink(std::string(CORVAN_SOURCE_DIR) + "/basecrv/scripts", dir.File("basecrv/scripts"));
    fs::create_symlink(data, dir.File("basecrv/pak0.pk3"));
    LinkClientModules(dir.path, CORVAN_BINARY_DIR "/fixtures");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ServerProcess client;
    // The menu module draws nothing here, so the clear colour shows.
    ASSERT_TRUE(client.Start(dir.path, {"+set", "dedicated", "0", "+set", "fixture_draw", "0", "+set", "fs_cdpath",
                                        CORVAN_BINARY_DIR, "+set",
                                        "logfile", "2", "+set", "r_screenshot_jpeg", "0", "+toggleconsole", "+wait",
                                        "+wait", "+wait", "+screenshot", "+wait", "+quit"}));
    EXPECT_TRUE(WaitFor([&] { return !client.Running(); }, kWallLimitMsec / 3)) << testutil::ReadFile(client.log);
    const std::string shot = testutil::ReadFile(dir.File("basecrv/screenshots/corvan000.tga"));
    ASSERT_GT(shot.size(), 18u) << testutil::ReadFile(client.log);
    const auto *b = reinterpret_cast<const unsigned char *>(shot.data());
    const int w = b[12] | b[13] << 8, h = b[14] | b[15] << 8, bytes = b[16] / 8;
    ASSERT_GE(bytes, 3);
    ASSERT_GE(shot.size(), 18u + b[0] + static_cast<std::size_t>(w) * h * bytes);
    const bool top_down = (b[17] & 0x20) != 0;
    // BGR(A) of a pixel counted from the top row.
    auto at = [&](int x, int y) {
        const int row = top_down ? y : h - 1 - y;
        return b + 18 + b[0] + (static_cast<std::size_t>(row) * w + x) * bytes;
    };
    const unsigned char *panel = at(w / 2, 2), *below = at(w / 2, h - 2);
    EXPECT_GT(panel[0], panel[2]) << "the panel is blue-grey";
    EXPECT_GT(panel[0], 20);
    EXPECT_EQ(below[0] + below[1] + below[2], 0) << "the panel covers only the top";
}

TEST(ClientProcess, JoinsWalksRecordsAndLeavesADedicatedServer) {
    ASSERT_TRUE(fs::exists(kOpenArenaPack)) << kOpenArenaPack << " is missing: install openarena-081-maps";
    TC_InitCore();
    // The client ends by itself: the console pipe to it may be gone.
    std::signal(SIGPIPE, SIG_IGN);
    int ports[5];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, 5));

    testutil::TempDir server_dir;
    LinkGameFolder(server_dir.path, RULEMOD_SO, kOpenArenaPack);
    ServerProcess server;
    ASSERT_TRUE(server.Start(server_dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                               std::to_string(ports[0]), "+set", "fs_cdpath", CORVAN_BINARY_DIR,
                                               "+map", kMap}));

    // The client's game folder: the maps, the walking script, the poll.
    testutil::TempDir client_dir;
    fs::create_directories(client_dir.File("basecrv"));
    fs::create_symlink(kOpenArenaPack, client_dir.File("basecrv/pak1-maps.pk3"));
    LinkClientModules(client_dir.path, CORVAN_BINARY_DIR "/fixtures");
    // The renderer's shader scripts; a window drawn into memory, sound into nothing.
    const std::string data = std::string(kOpenArenaDir) + "/pak0.pk3";
    ASSERT_TRUE(fs::exists(data)) << data << " is missing: install openarena-data";
    fs::create_symlink(data, client_dir.File("basecrv/pak0.pk3"));
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testutil::WriteFile(client_dir.File("basecrv/walk.cfg"),
                        "+forward\n+right\n"
                        "alias w5 \"wait;wait;wait;wait;wait\"\n"
                        "alias w20 \"w5;w5;w5;w5\"\n"
                        "alias poll \"exec control.cfg; w20; poll\"\n");
    Control(client_dir.path, "record e2e\n");
    ServerProcess client;
    ASSERT_TRUE(client.Start(client_dir.path,
                             {"+set", "fixture_log", "0", "+set", "dedicated", "0", "+set", "ip", "127.0.0.1",
                              "+set", "port", std::to_string(ports[1]), "+set", "clientport", std::to_string(ports[2]), "+set",
                              "logfile", "2", "+set", "allow_download", "0", "+set", "name", "walker", "+exec",
                              "walk.cfg", "+connect", "127.0.0.1:" + std::to_string(ports[0]), "+poll"}));
    const std::string client_log = client_dir.File("basecrv/zvconsole.log");
    const std::string demo = client_dir.File("basecrv/demos/e2e.dmt");
    auto report = [&] {
        return "client:\n" + testutil::ReadFile(client_log) + "\nserver:\n" + testutil::ReadFile(server.log);
    };

    ASSERT_TRUE(WaitFor([&] { return Contains(server.log, "walker entered the game"); }, kWallLimitMsec / 3))
        << report();
    ASSERT_TRUE(WaitFor([&] { return Contains(client_log, "recording to "); }, kWallLimitMsec / 3)) << report();
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecordMsec));
    Control(client_dir.path, "stop\ndisconnect\n");
    ASSERT_TRUE(WaitFor([&] { return Contains(server.log, "walker disconnected"); }, kWallLimitMsec / 3))
        << report();
    Control(client_dir.path, "quit\n");
    EXPECT_TRUE(WaitFor([&] { return !client.Running(); }, 20000)) << report();
    EXPECT_TRUE(server.Running()) << report();
    EXPECT_TRUE(Contains(client_log, "Stopped demo.\n")) << report();
    // The server saw a goodbye, not a time-out.
    EXPECT_FALSE(Contains(server.log, "timed out")) << report();

    // The demo: server data, the level, then frames that walk.
    const auto blocks = testutil::DemoBlocks(testutil::ReadFile(demo));
    ASSERT_GE(blocks.size(), 4u) << report();
    EXPECT_EQ(blocks.back().length, -1);
    auto tc = std::make_unique<TestClient>();
    NetAdr nowhere{};
    TC_Init(tc.get(), 0, &nowhere, nullptr, 1);
    tc->state = TC_CONNECTED;
    bool first = true;
    std::int32_t start[2] = {0, 0};
    double farthest = 0.0;
    for (std::size_t i = 0; i + 1 < blocks.size(); i++) {
        ASSERT_GT(blocks[i].length, 0) << "block " << i;
        ASSERT_LE(blocks[i].length, MAX_MSGLEN) << "block " << i;
        ASSERT_NE(blocks[i].data[0], 0) << "block " << i;
        std::vector<byte> copy = blocks[i].data;
        SizeBuf msg;
        SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
        msg.cursize = static_cast<int>(copy.size());
        const long long frames = tc->count.frames;
        ASSERT_TRUE(TC_ParseServerMessage(tc.get(), &msg, 0)) << "block " << i << ": " << tc->last_error;
        if (tc->count.frames == frames)
            continue;
        const std::int32_t *origin = tc->frame.ps.move.origin;
        if (first) {
            first = false;
            start[0] = origin[0];
            start[1] = origin[1];
        }
        const double dx = (origin[0] - start[0]) / 16.0, dy = (origin[1] - start[1]) / 16.0;
        farthest = std::max(farthest, std::sqrt(dx * dx + dy * dy));
    }
    EXPECT_EQ(tc->count.bad, 0) << tc->last_error;
    EXPECT_EQ(tc->count.signons, 1);
    EXPECT_STREQ(tc->levelname, kMap);
    EXPECT_GE(tc->count.frames, 10);
    EXPECT_GT(farthest, 64.0) << report();

    // A dedicated server plays it.
    testutil::TempDir play_dir;
    LinkGameFolder(play_dir.path, RULEMOD_SO, kOpenArenaPack);
    fs::create_directories(play_dir.File("basecrv/demos"));
    fs::copy_file(demo, play_dir.File("basecrv/demos/e2e.dmt"));
    ServerProcess player;
    ASSERT_TRUE(player.Start(play_dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                             std::to_string(ports[3]), "+demomap", "e2e.dmt"}));
    EXPECT_TRUE(WaitFor([&] { return Contains(player.log, "-------------------------------------"); }, 20000))
        << testutil::ReadFile(player.log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(player.Running()) << testutil::ReadFile(player.log);
    EXPECT_FALSE(Contains(player.log, "ERROR")) << testutil::ReadFile(player.log);
    player.Stop();
    server.Stop();
}

}  // namespace
