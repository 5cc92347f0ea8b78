// Capture the flag on a real map: a dedicated corvan process with the real
// game module runs oa_bases3cl of the OpenArena pack with "ctf" 1. Four
// scripted clients arrive as observers with the join menu, two choose red
// and two blue from it with the menu commands, and each then stands at one
// of its team's spawn spots in the team's skin, while both flags stand at
// their bases where the map put them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>


#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "tests/support/openarena.h"

namespace {

// Checks what four scripted clients see of a team game against positions read straight from the
// map file. MapMarkers turns the entity text into markers, which the test later searches for flag
// bases and spawn spots. Client sockets open before the server's port is picked, and the server
// starts before the clients run. Their final state is copied and the server's log read before any
// of it is judged. An even client index means red and an odd one blue, both when scripts are
// handed out and when results are checked.
constexpr const char *kPack = kOpenArenaPack;
constexpr const char *kMap = "oa_bases3cl";
constexpr int kClients = 4;
constexpr int kRunMsec = 9000;

// Red: the join menu opens on "Join Red Team". Blue: one step down first.
TcScript JoinScript(bool blue) {
    TcScript s{};
    s.name = blue ? "join-blue" : "join-red";
    if (blue) {
        // The step down has to come 300 before the use, or the use would act on the entry the menu
        // opens on, which is red.
        s.commands[s.num_commands++] = {1000, "weapnext"};
        s.commands[s.num_commands++] = {1300, "invuse"};
    } else {
        s.commands[s.num_commands++] = {1000, "invuse"};
    }
    return s;
}
const TcScript kJoinRed = JoinScript(false);
const TcScript kJoinBlue = JoinScript(true);

struct Marker {
    std::string classname;
    float origin[3];
};

// The entity lump of a map in the pack, as class and origin pairs.
std::vector<Marker> MapMarkers(const std::string &map) {
    std::vector<Marker> out;
    std::vector<unsigned char> bsp;
    if (!OpenArenaMapFile(map, &bsp))
        return out;
    const std::string text = BspEntities(bsp);
    const char *p = text.c_str();
    Marker m{};
    bool has_origin = false;
    for (;;) {
        std::string token = COM_Parse(&p, true);
        if (!p)
            break;
        if (token == "{") {
            // Starts afresh so that a class or origin from the previous entity can't leak into one
            // that lacks it.
            m = Marker{};
            has_origin = false;
        } else if (token == "}") {
            if (has_origin)
                out.push_back(m);
        } else {
            const std::string value = COM_Parse(&p, true);
            if (!p)
                break;
            if (token == "classname")
                m.classname = value;
            else if (token == "origin")
                has_origin = std::sscanf(value.c_str(), "%f %f %f", &m.origin[0], &m.origin[1], &m.origin[2]) == 3;
        }
    }
    return out;
}

// Leaves out height, so only the position on the ground plan is compared.
float Horizontal(const float *a, const float *b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

TEST(CtfOnARealMap, PlayersJoinBothTeamsFromTheMenuAndSpawnAtTheirBases) {
    ASSERT_TRUE(std::filesystem::exists(kPack)) << kPack << " is missing: install openarena-081-maps";
    TC_InitCore();
    const std::vector<Marker> markers = MapMarkers(kMap);
    ASSERT_FALSE(markers.empty());

    testutil::TempDir dir;
    LinkGameFolder(dir.path, RULEMOD_SO, kPack);

    // The port stays zero here and is filled in once a free one is known, then copied to each
    // client.
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    auto clients = std::make_unique<TestClient[]>(kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Init(&clients[i], i, &adr, i % 2 ? &kJoinBlue : &kJoinRed, 0);
        ASSERT_TRUE(TC_OpenSocket(&clients[i]));
    }
    // Asked for only now, while the client sockets hold their own ports, so the server can't be
    // given one of those.
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    adr.port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < kClients; i++)
        clients[i].server = adr;

    ServerProcess server;
    ASSERT_TRUE(server.Start(dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                        std::to_string(port), "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+set", "ctf",
                                        "1", "+set", "sv_maxclients", "8", "+map", kMap}));
    TC_RunClients(clients.get(), kClients, kRunMsec, nullptr);

    std::string report;
    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        report += std::string(line) + "\n";
    }
    // Has to be read before Stop, after which it would say nothing about how the server fared
    // during play.
    const bool running = server.Running();

    // What the clients saw, read before they go.
    struct Seen {
        bool spawned;
        float origin[3];
        std::string skin;
    };
    std::vector<Seen> seen(kClients);
    bool flag_at_base[2] = {false, false};
    for (int i = 0; i < kClients; i++) {
        const TestClient &cl = clients[i];
        seen[i].spawned = cl.state == TC_SPAWNED;
        // The player origin comes in sixteenths of a unit: 1608 becomes 100.5, comparable with the
        // map's numbers.
        for (int k = 0; k < 3; k++)
            seen[i].origin[k] = static_cast<float>(cl.frame.ps.move.origin[k]) / 16.0f;
        if (cl.playernum >= 0 && cl.playernum < MAX_CLIENTS)
            seen[i].skin = cl.configstrings[CS_PLAYERSKINS + cl.playernum];
        for (int n = 1; n < MAX_EDICTS; n++) {
            if (!TC_IsEntityInView(&cl, n))
                continue;
            const EntityState &s = cl.entities[n];
            if (s.model_index <= 0 || s.model_index >= MAX_MODELS)
                continue;
            const std::string model = cl.configstrings[CS_MODELS + s.model_index];
            // 0 is red and 1 is blue, the index into flag_at_base; -1 skips other models.
            const int team = model == "models/flags/r_flag.md3" ? 0 : model == "models/flags/b_flag.md3" ? 1 : -1;
            if (team < 0)
                continue;
            for (const Marker &m : markers)
                if (m.classname == (team ? "team_CTF_blueflag" : "team_CTF_redflag") &&
                    Horizontal(m.origin, s.origin) < 1.0f && s.origin[2] <= m.origin[2] + 1.0f &&
                    s.origin[2] >= m.origin[2] - 129.0f)
                    flag_at_base[team] = true;
        }
    }
    for (int i = 0; i < kClients; i++) {
        TC_Disconnect(&clients[i]);
        TC_CloseSocket(&clients[i]);
    }
    server.Stop();
    const std::string log = testutil::ReadFile(server.log);

    EXPECT_TRUE(running) << log;
    EXPECT_EQ(log.find("Game Error"), std::string::npos) << log;
    for (int i = 0; i < kClients; i++) {
        SCOPED_TRACE(i);
        const bool red = i % 2 == 0;
        const std::string team = red ? "RED" : "BLUE";
        EXPECT_TRUE(seen[i].spawned) << report;
        // The server console shows names without their colour codes.
        EXPECT_NE(log.find("bot" + std::to_string(i) + " joined the " + team + " team."), std::string::npos)
            << log;
        // Client 0 should show bot0\0\drennik/red and client 1 bot1\0\drennik/blue.
        EXPECT_EQ(seen[i].skin, "bot" + std::to_string(i) + "\\0\\drennik/" + (red ? "red" : "blue"));
        // Starts huge so that a map with no spot for the team fails the check below. Either of the
        // team's two spot classes counts.
        float nearest = 1e9f;
        for (const Marker &m : markers)
            if (m.classname == (red ? "team_CTF_redspawn" : "team_CTF_bluespawn") ||
                m.classname == (red ? "team_CTF_redplayer" : "team_CTF_blueplayer"))
                nearest = std::fmin(nearest, Horizontal(m.origin, seen[i].origin));
        EXPECT_LT(nearest, 1.0f) << "(" << seen[i].origin[0] << " " << seen[i].origin[1] << " " << seen[i].origin[2]
                                 << ")\n"
                                 << report;
    }
    EXPECT_TRUE(flag_at_base[0]) << report;
    EXPECT_TRUE(flag_at_base[1]) << report;
}

}  // namespace
