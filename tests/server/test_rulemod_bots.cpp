// End to end with the real game module: scripted clients connect to a
// dedicated corvan process on the built-in map, are let in by the module,
// spawn and decode every frame.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"

namespace {


// A client has to be spawned and have counted this many frames before it stops holding up the run.
constexpr int kFrames = 20;

// The stop condition handed to TC_RunClients. One client that is not spawned, or has counted only
// 19 frames, keeps it false for the whole group.
bool AllSpawned(const TestClient *clients, int count) {
    for (int i = 0; i < count; i++)
        if (clients[i].state != TC_SPAWNED || clients[i].count.frames < kFrames)
            return false;
    return true;
}

TEST(RulemodBots, ClientsJoinAndFollowFramesOnTheBuiltInMap) {
    TC_InitCore();
    testutil::TempDir dir;
    LinkGameFolder(dir.path, RULEMOD_SO);
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    ServerProcess server;
    // The build directory goes in as fs_cdpath because the built-in map is found there, not in the
    // temporary folder.
    ASSERT_TRUE(server.Start(dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                        std::to_string(port), "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+map",
                                        "crvdm1"}));

    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    // Socket addresses hold the port in network byte order, hence htons.
    adr.port = htons(static_cast<std::uint16_t>(port));
    constexpr int kClients = 2;
    auto clients = std::make_unique<TestClient[]>(kClients);
    for (int i = 0; i < kClients; i++) {
        // Client 0 walks and client 1 circles, so two movement scripts run against the same
        // server.
        TC_Init(&clients[i], i, &adr, TC_FindScript(i ? "circle" : "walk"), 0);
        ASSERT_TRUE(TC_OpenSocket(&clients[i]));
    }
    // The result is only kept here: an ASSERT would return at once, skipping the disconnects and
    // the log that explains a failure.
    const bool done = TC_RunClients(clients.get(), kClients, 20000, AllSpawned);

    std::string report;
    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        report += std::string(line) + "\n";
    }
    // Both states are sampled before the disconnects and Stop(), since afterwards they would
    // reflect the teardown instead of the run.
    const bool running = server.Running();
    const bool good = TC_AllGood(clients.get(), kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Disconnect(&clients[i]);
        TC_CloseSocket(&clients[i]);
    }
    server.Stop();
    // Read after Stop(), so messages from the shutdown are searched for "Game Error" too.
    const std::string log = testutil::ReadFile(server.log);

    EXPECT_TRUE(running) << log;
    EXPECT_TRUE(done) << report << "\n" << log;
    EXPECT_TRUE(good) << report;
    EXPECT_NE(log.find("==== G_Init ===="), std::string::npos) << log;
    EXPECT_EQ(log.find("Game Error"), std::string::npos) << log;
}

}  // namespace
