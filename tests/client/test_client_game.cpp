// The real client in the real engine with the real server and game module
// on a real map: the client of a listen server joins over the loopback,
// every snapshot it reads matches what the server built for it, its moves
// pass the server's check and walk the player, it records a demo, and the
// same engine plays the demo back to the same client, which follows it to
// the end without an error. Then the client joins a dedicated server
// process over UDP on 127.0.0.1, and finds it through a test master that
// lists it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

// The server's header first: its parameters named cl come before the client's global.
#include "server/server.h"
#include "client/client.h"
#include "zvcommon/cmodel.h"
#include "tests/support/fakes.h"
#include "tests/support/openarena.h"
#include "tests/support/server_harness.h"
#include "tests/support/server_process.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kMap = "oa_dm1";
constexpr int kStepMsec = 10;

float AngleDiff(float a, float b) {
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return d > 180.0f ? 360.0f - d : d;
}

// The real pack and module in the game folder, ports of our own, then the
// engine as a listen server of kMap.
void StartListenServer(const std::vector<std::string> &extra = {}) {
    ASSERT_TRUE(fs::exists(kOpenArenaPack)) << kOpenArenaPack << " is missing: install openarena-081-maps";
    const std::string &root = testutil::EnterTempGameDir();
    LinkGameFolder(root, RULEMOD_SO, kOpenArenaPack);
    LinkClientModules(root, CORVAN_BINARY_DIR "/fixtures");
    int ports[2];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, 2));
    // No renderer runs here: the client-game module draws nothing.
    std::vector<std::string> args = {"+set", "fixture_log", "0", "+set", "fixture_draw", "0",
                                     "+set", "dedicated", "0", "+set", "ip", "127.0.0.1", "+set", "port",
                                     std::to_string(ports[0]), "+set", "clientport", std::to_string(ports[1]),
                                     "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set", "deathmatch", "1",
                                     "+set", "sv_maxclients", "4", "+set", "allow_download", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", kMap});
    testutil::StartEngine(args);
}

// Frames until the condition holds or limit_msec of game time passed.
template <class F>
bool RunUntil(F done, int limit_msec) {
    for (int t = 0; t < limit_msec; t += kStepMsec) {
        fake::Frame(kStepMsec);
        if (done())
            return true;
    }
    return done();
}

// The client's frame against the one the server built for it.
void ExpectFrameMatchesTheServers(const ClientFrame &f) {
    const ServerClient *sc = &svs.clients[0];
    const ServerClientFrame &sf = sc->frames[f.serverframe & UPDATE_MASK];
    ASSERT_EQ(sf.num_entities, f.num_entities) << "frame " << f.serverframe;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(f.playerstate.move.origin[i], sf.ps.move.origin[i]);
        EXPECT_EQ(f.playerstate.move.velocity[i], sf.ps.move.velocity[i]);
        EXPECT_EQ(f.playerstate.move.delta_angles[i], sf.ps.move.delta_angles[i]);
        EXPECT_LE(AngleDiff(f.playerstate.view_angles[i], sf.ps.view_angles[i]), 360.0f / 65536.0f);
    }
    EXPECT_EQ(f.playerstate.move.type, sf.ps.move.type);
    EXPECT_EQ(f.playerstate.gun_index, sf.ps.gun_index);
    for (int s = 0; s < MAX_STATS; s++)
        EXPECT_EQ(f.playerstate.stats[s], sf.ps.stats[s]) << "stat " << s;
    for (int k = 0; k < f.num_entities; k++) {
        const EntityState &c = cl_parse_entities[(f.parse_entities + k) & CL_PARSE_MASK];
        const EntityState &s = svs.client_entities[(sf.first_entity + k) % svs.num_client_entities];
        SCOPED_TRACE("entity " + std::to_string(s.number));
        ASSERT_EQ(c.number, s.number);
        for (int i = 0; i < 3; i++) {
            EXPECT_LE(std::fabs(c.origin[i] - s.origin[i]), 1.0f);
            // Brush models turn in 16 bits, everything else in 8.
            EXPECT_LE(AngleDiff(c.angles[i], s.angles[i]), s.solid == SOLID_PACKED_BMODEL ? 0.01f : 1.41f);
        }
        EXPECT_EQ(c.model_index, s.model_index);
        EXPECT_EQ(c.model_index2, s.model_index2);
        EXPECT_EQ(c.frame, s.frame);
        EXPECT_EQ(c.skin, s.skin);
        EXPECT_EQ(c.effects, s.effects);
        EXPECT_EQ(c.render_flags, s.render_flags);
        EXPECT_EQ(c.solid, s.solid);
        EXPECT_EQ(c.sound, s.sound);
        EXPECT_EQ(c.events[0], s.events[0] & 0x7f);
        EXPECT_EQ(c.weapon, s.weapon);
    }
}

std::string DemoPath(const char *name) { return std::string(FS_Gamedir()) + "/demos/" + name; }

TEST(ClientListenServer, JoinsWalksRecordsAndFollowsItsDemoBack) {
    StartListenServer();
    // A server of this engine: the client joins at once over the loopback.
    ASSERT_TRUE(RunUntil([] { return cls.state == CA_ACTIVE; }, 20000)) << fake::Output();
    EXPECT_STREQ(cls.servername, "localhost");
    EXPECT_EQ(cls.netchan.remote_address.kind, ADR_LOOPBACK);
    EXPECT_TRUE(CM_ClientLoad());
    ASSERT_EQ(svs.clients[0].state, CLIENT_SPAWNED);

    // Every frame read matches the server's; the frames are delta-coded
    // against the ones acknowledged.
    int compared = 0, delta_coded = 0, last = -1;
    fake::TakeOutput();
    const std::int32_t walk_start[2] = {cl.frame.playerstate.move.origin[0], cl.frame.playerstate.move.origin[1]};
    double walked = 0.0;   // the farthest from the start: running in circles comes back
    Cmd_ExecuteString("record walk");
    Cbuf_AddText("+forward\n+right\n");
    ASSERT_TRUE(RunUntil(
        [&] {
            if (cl.frame.serverframe != last && cl.frame.valid) {
                last = cl.frame.serverframe;
                ExpectFrameMatchesTheServers(cl.frame);
                const double fx = (cl.frame.playerstate.move.origin[0] - walk_start[0]) / 16.0;
                const double fy = (cl.frame.playerstate.move.origin[1] - walk_start[1]) / 16.0;
                walked = std::max(walked, std::sqrt(fx * fx + fy * fy));
                compared++;
                delta_coded += cl.frame.deltaframe > 0;
            }
            return compared >= 50 || ::testing::Test::HasFailure();
        },
        20000));
    EXPECT_GT(delta_coded, 40);
    EXPECT_EQ(cls.demo_waiting, 0);

    // The moves passed the server's check: the player went somewhere.
    EXPECT_GT(walked, 64.0);
    Cmd_ExecuteString("-forward");
    Cmd_ExecuteString("stop");
    const std::string out = fake::TakeOutput();
    EXPECT_NE(out.find("Stopped demo.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    ASSERT_TRUE(fs::exists(DemoPath("walk.dmt")));

    // The same engine plays the demo; its client follows it as a game.
    Cbuf_AddText("killserver\n");
    ASSERT_TRUE(RunUntil([] { return Com_ServerState() == 0 && cls.state == CA_DISCONNECTED; }, 2000));
    fake::TakeOutput();
    Cbuf_AddText("demomap walk.dmt\n");
    std::int32_t demo_start[2] = {0, 0};
    double demo_walked = 0.0;
    int demo_frames = 0;
    last = -1;
    const bool ended = RunUntil(
        [&] {
            if (cls.state == CA_ACTIVE && cl.attractloop && cl.frame.valid && cl.frame.serverframe != last) {
                last = cl.frame.serverframe;
                const std::int32_t *o = cl.frame.playerstate.move.origin;
                if (!demo_frames++) {
                    demo_start[0] = o[0];
                    demo_start[1] = o[1];
                }
                const double fx = (o[0] - demo_start[0]) / 16.0, fy = (o[1] - demo_start[1]) / 16.0;
                demo_walked = std::max(demo_walked, std::sqrt(fx * fx + fy * fy));
            }
            return demo_frames > 0 && Com_ServerState() == 0;
        },
        30000);
    const std::string played = fake::TakeOutput();
    EXPECT_TRUE(ended) << played;
    EXPECT_EQ(played.find("ERROR"), std::string::npos) << played;
    EXPECT_GE(demo_frames, 40) << played;
    // The server's end reaches the client, and the level goes with it.
    EXPECT_TRUE(RunUntil([] { return cls.state == CA_DISCONNECTED; }, 2000));
    EXPECT_EQ(cl.attractloop, 0);
    // The player walked in the demo as in the game.
    EXPECT_GT(demo_walked, 64.0) << played;
}

// ---------------------------------------------------------------------------
// Over UDP to a dedicated server process

struct Master {
    int fd = -1;
    int port = 0;
    ~Master() {
        if (fd >= 0)
            close(fd);
    }
};

bool OpenMaster(Master *m) {
    m->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m->fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(m->fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    m->port = ntohs(a.sin_port);
    return true;
}

// Answers one "getservers" with the list given; false when none came.
bool AnswerGetServers(const Master &m, const std::vector<std::pair<int, int>> &servers, int wait_msec) {
    pollfd p{m.fd, POLLIN, 0};
    if (poll(&p, 1, wait_msec) <= 0)
        return false;
    char buf[1500];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(m.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 4 || std::string(buf + 4, static_cast<std::size_t>(n - 4)).rfind("getservers 40", 0) != 0)
        return false;
    std::string reply = "\xff\xff\xff\xffgetserversResponse\\";
    for (const auto &[last_byte, port] : servers) {
        reply += std::string{'\x7f', '\0', '\0', static_cast<char>(last_byte), static_cast<char>(port >> 8),
                             static_cast<char>(port & 0xff), '\\'};
    }
    reply += "EOT";
    return sendto(m.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len) ==
           static_cast<ssize_t>(reply.size());
}

TEST(ClientUdp, JoinsADedicatedServerProcessFoundThroughAMasterAndWalks) {
    ASSERT_TRUE(fs::exists(kOpenArenaPack)) << kOpenArenaPack << " is missing: install openarena-081-maps";
    testutil::TempDir server_dir;
    LinkGameFolder(server_dir.path, RULEMOD_SO, kOpenArenaPack);
    int ports[3];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, 3));
    ServerProcess server;
    ASSERT_TRUE(server.Start(server_dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                               std::to_string(ports[0]), "+set", "fs_cdpath", CORVAN_BINARY_DIR,
                                               "+set", "sv_hostname", "udp-test", "+map", kMap}));
    Master master;
    ASSERT_TRUE(OpenMaster(&master));

    // The client in this process, its clock the wall clock.
    const std::string &root = testutil::EnterTempGameDir();
    fs::create_directories(root + "/basecrv");
    fs::create_symlink(kOpenArenaPack, root + "/basecrv/pak1-maps.pk3");
    LinkClientModules(root, CORVAN_BINARY_DIR "/fixtures");
    testutil::StartEngine({"+set", "fixture_log", "0", "+set", "fixture_draw", "0",
                           "+set", "dedicated", "0", "+set", "ip", "127.0.0.1", "+set", "port",
                           std::to_string(ports[1]), "+set", "clientport", std::to_string(ports[2]), "+set",
                           "cl_masterServer", "127.0.0.1:" + std::to_string(master.port), "+set", "allow_download",
                           "0"});
    const auto start = std::chrono::steady_clock::now();
    auto wall_frame = [&] {
        const int now = testutil::MsecSince(start);
        const int msec = now - fake::msec_now > 0 ? now - fake::msec_now : 1;
        fake::Frame(msec);
        usleep(2000);
    };

    Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(ports[0]) + "\n").c_str());
    for (int i = 0; i < 10000 && cls.state != CA_ACTIVE && testutil::MsecSince(start) < 30000; i++)
        wall_frame();
    ASSERT_EQ(cls.state, CA_ACTIVE) << fake::Output() << testutil::ReadFile(server.log);
    EXPECT_EQ(cls.netchan.remote_address.kind, ADR_IP);

    const PlayerState first = cl.frame.playerstate;
    Cbuf_AddText("+forward\n+left\n");
    double farthest = 0.0;
    for (int i = 0; i < 10000 && farthest < 64.0 && testutil::MsecSince(start) < 45000; i++) {
        wall_frame();
        const double dx = (cl.frame.playerstate.move.origin[0] - first.move.origin[0]) / 16.0;
        const double dy = (cl.frame.playerstate.move.origin[1] - first.move.origin[1]) / 16.0;
        farthest = std::max(farthest, std::sqrt(dx * dx + dy * dy));
    }
    EXPECT_GE(farthest, 64.0) << testutil::ReadFile(server.log);
    EXPECT_EQ(cls.state, CA_ACTIVE);
    // The master lists this machine's servers only; each is asked for its info,
    // and the one with a player in it answers.
    fake::TakeOutput();
    Cbuf_AddText("pingservers\n");
    for (int i = 0; i < 100 && fake::Output().find("pinging broadcast...\n") == std::string::npos; i++)
        wall_frame();
    ASSERT_TRUE(AnswerGetServers(master, {{1, ports[0]}, {9, 1}}, 5000)) << fake::Output();
    std::string out;
    for (int i = 0; i < 500 && out.find("udp-test") == std::string::npos; i++) {
        wall_frame();
        out += fake::TakeOutput();
    }
    EXPECT_NE(out.find("127.0.0.1:" + std::to_string(ports[0]) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.0.9:1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("udp-test"), std::string::npos) << out;

    Cbuf_AddText("disconnect\n");
    for (int i = 0; i < 100 && cls.state != CA_DISCONNECTED; i++)
        wall_frame();
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    // The server saw the player leave at once, not by its time-out.
    bool left = false;
    for (int i = 0; i < 200 && !left; i++) {
        usleep(10000);
        left = testutil::ReadFile(server.log).find("disconnected") != std::string::npos;
    }
    EXPECT_TRUE(left) << testutil::ReadFile(server.log);
    server.Stop();
}

}  // namespace
