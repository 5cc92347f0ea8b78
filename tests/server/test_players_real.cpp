// Players on real maps: sixteen scripted clients walk, turn and jump for a
// minute of game time on each of five maps of the OpenArena pack, each map
// on a dedicated corvan process of its own with the real game module, all
// five at once. The servers run ten times faster than the clock
// ("timescale" 10) and the clients' clock runs as fast, so a minute of
// game time takes six seconds. Every origin a client's frames give its
// player is then tested against the map's collision model, loaded here from
// the same pack: no player is ever inside solid, and every player moves.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"
#include "tests/support/openarena.h"

namespace {

constexpr const char *kPack = kOpenArenaPack;
constexpr const char *kMaps[] = {"oa_dm1", "oa_dm2", "oa_dm4", "aggressor", "kaos"};
constexpr int kMapCount = static_cast<int>(sizeof kMaps / sizeof kMaps[0]);
constexpr int kClientsPerMap = 16;
constexpr int kTimeScale = 10;
constexpr int kGameFrames = 600;              // 60 s of 0.1 s frames after spawning
constexpr int kWallLimitMsec = 60000;         // the whole run, however slow the machine
constexpr int kMaskPlayerWorld = 0x10001;     // what of the world stops a player
constexpr std::uint16_t kDucked = 0x0001;
constexpr std::uint16_t kTeleported = 0x0020;
constexpr int kTypeNormal = 0;
constexpr int kTypeDeadOrGibbed = 2;
constexpr int kJoinGapMsec = 400;             // game time between two clients' first packets
constexpr int kDmflags = 0x10 | 0x200 | 0x400;   // instant items, farthest start, forced respawn

// One origin a client's frame gave its own player.
struct Sample {
    int client;
    int serverframe;
    std::int32_t origin[3];   // 1/16 units
    std::int32_t type;
    std::uint16_t flags;
};

struct MapRun {
    const char *map;
    std::unique_ptr<testutil::TempDir> dir;
    ServerProcess server;
    int port = -1;
    TestClient *clients = nullptr;    // kClientsPerMap of the shared array
    int spawn_frame[kClientsPerMap];
    long long frames_seen[kClientsPerMap];
    std::vector<Sample> samples;
};

void ReadClient(TestClient *cl, MapRun &run, int index, int now) {
    for (int reads = 0; reads < 64; reads++) {
        const long long before = cl->count.frames;
        if (!TC_ReadPacket(cl, now))
            return;
        if (cl->count.frames == before || cl->state != TC_SPAWNED)
            continue;
        // A frame read completely: where the player is in it.
        if (run.spawn_frame[index] < 0)
            run.spawn_frame[index] = cl->frame.serverframe;
        run.frames_seen[index]++;
        const MoveState &m = cl->frame.ps.move;
        run.samples.push_back(Sample{index, cl->frame.serverframe, {m.origin[0], m.origin[1], m.origin[2]}, m.type,
                                     m.flags});
    }
}

bool WalkedLongEnough(const MapRun &run) {
    for (int i = 0; i < kClientsPerMap; i++) {
        const TestClient &cl = run.clients[i];
        if (cl.state != TC_SPAWNED || run.spawn_frame[i] < 0 ||
            cl.frame.serverframe - run.spawn_frame[i] < kGameFrames)
            return false;
    }
    return true;
}

std::string Report(const MapRun &run) {
    std::string report = std::string(run.map) + ":\n";
    char line[512];
    for (int i = 0; i < kClientsPerMap; i++) {
        TC_ClientLine(&run.clients[i], line, sizeof line);
        const TestClient &cl = run.clients[i];
        char where[160];
        std::snprintf(where, sizeof where, " seen=%lld first=(%.1f %.1f %.1f) now=(%.1f %.1f %.1f) farthest=%.1f",
                      run.frames_seen[i], cl.first_origin[0] / 16.0, cl.first_origin[1] / 16.0,
                      cl.first_origin[2] / 16.0, cl.frame.ps.move.origin[0] / 16.0, cl.frame.ps.move.origin[1] / 16.0,
                      cl.frame.ps.move.origin[2] / 16.0, static_cast<double>(cl.farthest));
        report += std::string(line) + where + "\n";
    }
    TC_TotalLine(run.clients, kClientsPerMap, line, sizeof line);
    return report + line + "\n";
}

TEST(PlayersOnRealMaps, SixteenWalkersOnFiveMapsNeverStandInSolidAndAllMove) {
    ASSERT_TRUE(std::filesystem::exists(kPack)) << kPack << " is missing: install openarena-081-maps";
    TC_InitCore();

    // The maps for the collision model of this process.
    testutil::TempDir cm_root;
    std::filesystem::create_directories(cm_root.File("basecrv/maps"));
    for (const char *map : kMaps) {
        std::vector<unsigned char> bsp;
        ASSERT_TRUE(OpenArenaMapFile(map, &bsp)) << "cannot read " << map << " from " << kPack;
        testutil::WriteFile(cm_root.File(std::string("basecrv/maps/") + map + ".bsp"),
                            std::string(bsp.begin(), bsp.end()));
    }

    // Every client socket first, so no server port picked below can be
    // handed to a client, then one free port per server, all different.
    auto clients = std::make_unique<TestClient[]>(kMapCount * kClientsPerMap);
    std::vector<MapRun> runs(kMapCount);
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    for (int m = 0; m < kMapCount; m++) {
        MapRun &run = runs[m];
        run.map = kMaps[m];
        run.clients = &clients[m * kClientsPerMap];
        for (int i = 0; i < kClientsPerMap; i++) {
            TC_Init(&run.clients[i], i, &adr, TC_FindScript("walk"), 0);
            ASSERT_TRUE(TC_OpenSocket(&run.clients[i]));
            run.spawn_frame[i] = -1;
            run.frames_seen[i] = 0;
        }
    }
    int ports[kMapCount];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, kMapCount));
    for (int m = 0; m < kMapCount; m++)
        runs[m].port = ports[m];

    // One dedicated server per map, all at once. Players spawn where nobody
    // is (the farthest start) and come back by themselves once dead.
    for (MapRun &run : runs) {
        run.dir = std::make_unique<testutil::TempDir>();
        LinkGameFolder(run.dir->path, RULEMOD_SO, kPack);
        ASSERT_TRUE(run.server.Start(
            run.dir->path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                            std::to_string(run.port), "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set", "sv_maxclients",
                            std::to_string(kClientsPerMap), "+set", "deathmatch", "1", "+set", "dmflags",
                            std::to_string(kDmflags), "+set", "timescale", std::to_string(kTimeScale), "+map",
                            run.map}));
        for (int i = 0; i < kClientsPerMap; i++)
            run.clients[i].server.port = htons(static_cast<std::uint16_t>(run.port));
    }

    // The clients' clock runs as fast as the servers' game time.
    const auto start = std::chrono::steady_clock::now();
    const int base = Sys_Milliseconds();
    bool done = false;
    std::vector<pollfd> fds;
    std::vector<std::pair<int, int>> owner;
    while (!done && testutil::MsecSince(start) < kWallLimitMsec) {
        const int game_msec = testutil::MsecSince(start) * kTimeScale;
        const int now = base + game_msec;
        // One after the other: each finds the others gone from the starts.
        for (MapRun &run : runs)
            for (int i = 0; i < kClientsPerMap && i * kJoinGapMsec <= game_msec; i++)
                TC_Frame(&run.clients[i], now);
        fds.clear();
        owner.clear();
        for (int m = 0; m < kMapCount; m++) {
            for (int i = 0; i < kClientsPerMap; i++) {
                const TestClient &cl = runs[m].clients[i];
                if (cl.fd < 0 || cl.state == TC_DISCONNECTED)
                    continue;
                fds.push_back(pollfd{cl.fd, POLLIN, 0});
                owner.emplace_back(m, i);
            }
        }
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 1) > 0) {
            const int later = base + testutil::MsecSince(start) * kTimeScale;
            for (std::size_t k = 0; k < fds.size(); k++)
                if (fds[k].revents & (POLLIN | POLLERR))
                    ReadClient(&runs[owner[k].first].clients[owner[k].second], runs[owner[k].first],
                               owner[k].second, later);
        }
        done = true;
        for (const MapRun &run : runs)
            done = done && WalkedLongEnough(run);
    }

    std::vector<std::string> reports;
    std::vector<bool> running, good;
    for (MapRun &run : runs) {
        reports.push_back(Report(run));
        running.push_back(run.server.Running());
        good.push_back(TC_AllGood(run.clients, kClientsPerMap));
        for (int i = 0; i < kClientsPerMap; i++) {
            TC_Disconnect(&run.clients[i]);
            TC_CloseSocket(&run.clients[i]);
        }
        run.server.Stop();
    }
    std::string all_reports;
    for (const std::string &r : reports)
        all_reports += r;
    EXPECT_TRUE(done) << "not a minute of game time for everybody in " << testutil::MsecSince(start) << " ms\n" << all_reports;

    // The collision model of each map in turn, from the same pack.
    Cvar_Get("fs_basepath", cm_root.path.c_str(), CVAR_NOSET);
    FS_InitFilesystem();
    const vec3_t mins = {-15.0f, -15.0f, -24.0f};
    for (int m = 0; m < kMapCount; m++) {
        const MapRun &run = runs[m];
        SCOPED_TRACE(run.map);
        const std::string log = testutil::ReadFile(run.server.log);
        EXPECT_TRUE(running[m]) << log;
        EXPECT_EQ(log.find("Game Error"), std::string::npos) << log;
        EXPECT_TRUE(good[m]) << reports[m];
        for (int i = 0; i < kClientsPerMap; i++) {
            EXPECT_TRUE(run.clients[i].own_entity_seen) << "client " << i << "\n" << reports[m];
            EXPECT_TRUE(TC_Moved(&run.clients[i])) << "client " << i << "\n" << reports[m];
        }

        unsigned checksum = 0;
        CModel *world = CMod_LoadBrushModel((std::string("maps/") + run.map + ".bsp").c_str(), false, &checksum);
        ASSERT_NE(world, nullptr);
        ASSERT_GT(CM_NumBrushes(), 0);
        int tested = 0;
        int in_solid = 0;
        std::string first_bad;
        std::uint16_t last_flags[kClientsPerMap] = {};
        for (const Sample &s : run.samples) {
            // The frame of a teleport shows the destination as the map put
            // it, before the next move settles the player there; some maps
            // place it a little into the floor.
            const bool arrived = (s.flags & kTeleported) && !(last_flags[s.client] & kTeleported);
            last_flags[s.client] = s.flags;
            if (arrived || (s.type != kTypeNormal && s.type != kTypeDeadOrGibbed))
                continue;
            vec3_t origin, maxs = {15.0f, 15.0f, 32.0f};
            for (int k = 0; k < 3; k++)
                origin[k] = static_cast<float>(s.origin[k]) * 0.0625f;
            if (s.type == kTypeDeadOrGibbed)
                maxs[2] = -8.0f;
            else if (s.flags & kDucked)
                maxs[2] = 14.0f;
            TraceResult tr;
            CM_BoxTrace(&tr, origin, origin, mins, maxs, nullptr, kMaskPlayerWorld);
            tested++;
            if (tr.startsolid || tr.allsolid) {
                if (!in_solid++)
                    first_bad = "client " + std::to_string(s.client) + " frame " + std::to_string(s.serverframe) +
                                " at " + VectorToString(origin);
            }
        }
        EXPECT_GE(tested, kClientsPerMap * kGameFrames / 2) << reports[m];

        // The test can fail: a box dropped onto the floor and pushed 8 units
        // into it is inside solid.
        bool sees_solid = false;
        for (std::size_t k = 0; k < run.samples.size() && k < 200 && !sees_solid; k++) {
            const Sample &s = run.samples[k];
            vec3_t origin, below;
            const vec3_t maxs = {15.0f, 15.0f, 32.0f};
            for (int a = 0; a < 3; a++)
                origin[a] = below[a] = static_cast<float>(s.origin[a]) * 0.0625f;
            below[2] -= 4096.0f;
            TraceResult down;
            CM_BoxTrace(&down, origin, below, mins, maxs, nullptr, kMaskPlayerWorld);
            if (down.fraction == 1.0f || down.plane.normal[2] < 0.99f)
                continue;
            vec3_t sunk = {down.endpos[0], down.endpos[1], down.endpos[2] - 8.0f};
            TraceResult tr;
            CM_BoxTrace(&tr, sunk, sunk, mins, maxs, nullptr, kMaskPlayerWorld);
            sees_solid = tr.startsolid != 0;
        }
        EXPECT_TRUE(sees_solid) << "the position test never finds solid";
        EXPECT_EQ(in_solid, 0) << in_solid << " of " << tested << " origins inside solid, first " << first_bad;
        std::printf("%s: %d origins tested, %d inside solid\n%s", run.map, tested, in_solid, reports[m].c_str());
    }
}

}  // namespace
