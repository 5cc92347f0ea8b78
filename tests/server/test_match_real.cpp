// Match play on a real map: a dedicated corvan process with the real game
// module runs a map of the OpenArena pack with the warm-up on and a small
// frag limit. Four scripted fighters chat, spectate and chase, join two
// teams, call and pass a vote on the time limit and get ready during the
// warm-up; the countdown starts the match, they fight to the frag limit,
// and five seconds after its end the next warm-up begins on the same map
// with everybody back in it. Every reply is read where the players read
// it: in the prints, centre prints and layouts their clients receive.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"
#include "tests/support/openarena.h"

namespace {

constexpr const char *kPack = kOpenArenaPack;
constexpr const char *kMap = "aggressor";
constexpr int kClients = 4;
constexpr int kFragLimit = 2;
constexpr int kTimeScale = 10;
constexpr int kWallLimitMsec = 25000;     // the whole run, however slow the machine
constexpr int kGameLimitMsec = 240000;    // four minutes of game time
// Players spawn where nobody is, so the restart's respawns, one after the
// other, never land on each other.
constexpr int kDmflags = 0x200;
constexpr int kSettleGameMsec = 1000;     // after the last client saw the next warm-up

// What a client received, in order, with the game time it came at.
struct Received {
    int game_msec;
    char kind;   // 'p' print, 'c' centre print, 'l' layout
    std::string text;
    std::string own_skin;   // the client's own skin config string at that moment
};

std::vector<Received> received[kClients];
int current_game_msec;

void Record(const TestClient *cl, char kind, const char *text) {
    if (cl->index < 0 || cl->index >= kClients)
        return;
    std::string skin;
    if (cl->playernum >= 0 && cl->playernum < MAX_CLIENTS)
        skin = cl->configstrings[CS_PLAYERSKINS + cl->playernum];
    received[cl->index].push_back(Received{current_game_msec, kind, text, skin});
}

// The index of the first entry at or after `from` of that kind whose text
// holds `part`; -1 when none.
int Find(int client, char kind, const std::string &part, int from = 0) {
    const std::vector<Received> &r = received[client];
    for (int i = std::max(from, 0); i < static_cast<int>(r.size()); i++)
        if (r[i].kind == kind && r[i].text.find(part) != std::string::npos)
            return i;
    return -1;
}

std::string Dump(int client) {
    std::string out;
    for (const Received &r : received[client]) {
        std::string text = r.text;
        std::replace(text.begin(), text.end(), '\n', '|');
        std::replace(text.begin(), text.end(), '\r', '>');
        out += std::to_string(r.game_msec) + " " + r.kind + " " + text + "\n";
    }
    return out;
}

// Everybody chats and joins a team (even clients red, odd ones blue); the
// last one first spectates and chases somebody, until joining puts it back
// into the world. The first calls the vote once calling is allowed, the
// others vote for it; all get ready twice, since a death in the warm-up
// makes a player not ready again.
constexpr int kChaser = kClients - 1;
struct ScriptSet {
    std::string say[kClients];
    TcScript scripts[kClients];
};

void BuildScripts(ScriptSet *set) {
    for (int i = 0; i < kClients; i++) {
        set->say[i] = "say hello from bot" + std::to_string(i);
        TcScript &s = set->scripts[i];
        s = *TC_FindScript("match");
        s.num_commands = 0;
        s.commands[s.num_commands++] = {1000, set->say[i].c_str()};
        if (i == kChaser)
            s.commands[s.num_commands++] = {1500, "chase"};
        s.commands[s.num_commands++] = {2000, i % 2 ? "team 2" : "team 1"};
        if (i == 0) {
            s.commands[s.num_commands++] = {7000, "callvote timelimit 20"};
        } else {
            s.commands[s.num_commands++] = {8000, "vote yes"};
            s.commands[s.num_commands++] = {9500, "vote yes"};
        }
        s.commands[s.num_commands++] = {11000, "ready"};
        s.commands[s.num_commands++] = {12500, "ready"};
    }
}

void ReadClient(TestClient *cl, int now) {
    for (int reads = 0; reads < 64 && TC_ReadPacket(cl, now); reads++) {
    }
}

// The next warm-up reached the client: after the end of the match, the
// note that every player who comes back into the warm-up gets.
constexpr const char *kEndNote = "End of the match !\n";
constexpr const char *kWarmupNote = "4 players are connected.\nMatch starts when at least 2 players are ready\n";

bool SawTheNextWarmup(int client) {
    const int end = Find(client, 'c', kEndNote);
    return end >= 0 && Find(client, 'c', kWarmupNote, end) >= 0;
}

TEST(MatchOnARealMap, FourPlayersChatVoteReadyUpPlayToTheFragLimitAndGetTheNextWarmup) {
    ASSERT_TRUE(std::filesystem::exists(kPack)) << kPack << " is missing: install openarena-081-maps";
    ASSERT_NE(TC_FindScript("match"), nullptr);
    TC_InitCore();
    for (auto &r : received)
        r.clear();
    ScriptSet set;
    BuildScripts(&set);

    testutil::TempDir dir;
    LinkGameFolder(dir.path, RULEMOD_SO, kPack);

    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    auto clients = std::make_unique<TestClient[]>(kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Init(&clients[i], i, &adr, &set.scripts[i], 0);
        ASSERT_TRUE(TC_OpenSocket(&clients[i]));
    }
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    adr.port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < kClients; i++)
        clients[i].server = adr;

    // Warm-up on, half the players enough to start; votes may be called
    // from 6 s of level time and run for 6 s.
    ServerProcess server;
    ASSERT_TRUE(server.Start(
        dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port), "+set",
                   "fs_cdpath", CORVAN_BINARY_DIR, "+set", "sv_maxclients", "8", "+set", "deathmatch", "1", "+set",
                   "dmflags", std::to_string(kDmflags), "+set", "dowarmup", "1", "+set", "readypercent", "50", "+set",
                   "fraglimit", std::to_string(kFragLimit), "+set", "timelimit", "0", "+set", "vote_time_limit", "6",
                   "+set", "timescale", std::to_string(kTimeScale), "+map", kMap}));

    // The clients' clock runs as fast as the server's game time.
    tc_text_hook = Record;
    const auto start = std::chrono::steady_clock::now();
    const int base = Sys_Milliseconds();
    int settled_at = -1;
    // Each player as the first frame after its warm-up note shows it.
    long long note_frames[kClients];
    int back_frags[kClients], back_move_type[kClients];
    // Each player's score in the post-match, when nobody can score, and the
    // highest score any frame of the match showed before its end.
    int end_score[kClients];
    int best_before_end = 0;
    for (int i = 0; i < kClients; i++) {
        end_score[i] = -1000;
        note_frames[i] = -1;
        back_frags[i] = back_move_type[i] = -1;
    }
    std::vector<pollfd> fds;
    std::vector<TestClient *> owner;
    while (testutil::MsecSince(start) < kWallLimitMsec && current_game_msec < kGameLimitMsec) {
        current_game_msec = testutil::MsecSince(start) * kTimeScale;
        const int now = base + current_game_msec;
        for (int i = 0; i < kClients; i++)
            TC_Frame(&clients[i], now);
        fds.clear();
        owner.clear();
        for (int i = 0; i < kClients; i++) {
            if (clients[i].fd < 0 || clients[i].state == TC_DISCONNECTED)
                continue;
            fds.push_back(pollfd{clients[i].fd, POLLIN, 0});
            owner.push_back(&clients[i]);
        }
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 1) > 0) {
            current_game_msec = testutil::MsecSince(start) * kTimeScale;
            for (std::size_t k = 0; k < fds.size(); k++)
                if (fds[k].revents & (POLLIN | POLLERR))
                    ReadClient(owner[k], base + current_game_msec);
        }
        bool all = true;
        for (int i = 0; i < kClients; i++) {
            const TestClient &cl = clients[i];
            const int started = Find(i, 'c', "Match started !\n");
            const int end = Find(i, 'c', kEndNote);
            if (started >= 0 && end < 0)
                best_before_end = std::max(best_before_end, cl.frags);
            else if (Find(i, 'c', kWarmupNote, end) < 0)
                end_score[i] = cl.frags;
            if (note_frames[i] < 0 && SawTheNextWarmup(i))
                note_frames[i] = cl.count.frames;
            else if (note_frames[i] >= 0 && back_move_type[i] < 0 && cl.count.frames > note_frames[i]) {
                back_frags[i] = cl.frags;
                back_move_type[i] = cl.last_move_type;
            }
            all = all && back_move_type[i] >= 0;
        }
        if (all && settled_at < 0)
            settled_at = current_game_msec;
        if (settled_at >= 0 && current_game_msec - settled_at >= kSettleGameMsec)
            break;
    }
    tc_text_hook = nullptr;

    std::string report;
    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        const TestClient &cl = clients[i];
        report += std::string(line) + " frags=" + std::to_string(cl.frags) + " ended=" +
                  std::to_string(cl.ended ? 1 : 0) + " end_frags=" + std::to_string(cl.end_frags) +
                  " end_score=" + std::to_string(end_score[i]) + " back_frags=" + std::to_string(back_frags[i]) +
                  " back_move_type=" + std::to_string(back_move_type[i]) + "\n";
    }
    const bool running = server.Running();
    const bool good = TC_AllGood(clients.get(), kClients);
    // The vote's effect, asked of the server's console before it goes.
    server.Command("timelimit\n");
    for (int i = 0; i < kClients; i++) {
        TC_Disconnect(&clients[i]);
        TC_CloseSocket(&clients[i]);
    }
    server.Stop();
    const std::string log = testutil::ReadFile(server.log);

    EXPECT_TRUE(running) << log;
    EXPECT_EQ(log.find("Game Error"), std::string::npos) << log;
    EXPECT_TRUE(good) << report;
    ASSERT_GE(settled_at, 0) << "the next warm-up did not come\n" << report << Dump(0) << log;

    // The vote passed (its result goes to the server console only) and set
    // the time limit.
    EXPECT_NE(log.find("Vote passed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Vote failed"), std::string::npos) << log;
    EXPECT_NE(log.find("\"timelimit\" is \"20"), std::string::npos) << log;

    int best = 0;
    for (int i = 0; i < kClients; i++) {
        SCOPED_TRACE("client " + std::to_string(i));
        const std::string dump = Dump(i);
        const TestClient &cl = clients[i];

        // Everybody's chat line and team announcement reached everybody.
        for (int j = 0; j < kClients; j++) {
            const std::string n = std::to_string(j);
            EXPECT_GE(Find(i, 'p', "bot" + n + "^2: hello from bot" + n + "\n"), 0) << dump;
            EXPECT_GE(Find(i, 'p', "bot" + n + "^7 joined the " + (j % 2 ? "blue" : "red") + " team.\n"), 0) << dump;
        }
        // The chaser saw whom it followed, before it joined its team.
        if (i == kChaser) {
            const int chased = std::max(Find(i, 'l', "xv 0 yb -68 string \"^3Chasing bot"),
                                        Find(i, 'l', "xv 0 yb -68 string \"^3In Eyes of bot"));
            EXPECT_GE(chased, 0) << dump;
            EXPECT_LT(chased, Find(i, 'p', "bot" + std::to_string(i) + "^7 joined the blue team.\n")) << dump;
        }
        // Ready, or too late to be: the countdown had begun.
        EXPECT_TRUE(Find(i, 'l', "\"^2READY\"") >= 0 ||
                    Find(i, 'c', "You must wait for the end of the current match\n") >= 0)
            << dump;

        // The countdown, whole seconds from 5 down to 1, then the match,
        // in its team skin.
        int at = -1;
        for (int left = 5; left >= 1; left--) {
            const int next = Find(i, 'c', "Get Ready ! Match starts in " + std::to_string(left) + " seconds\n",
                                  at + 1);
            EXPECT_GT(next, at) << left << "\n" << dump;
            at = std::max(at, next);
        }
        const int started = Find(i, 'c', "Match started !\n", at);
        ASSERT_GE(started, 0) << dump;
        EXPECT_EQ(received[i][started].own_skin,
                  "bot" + std::to_string(i) + "\\0\\drennik/" + (i % 2 ? "blue" : "red"));

        // The end of the match, then the next warm-up on the same map: teams
        // and scores gone, the player in the world again and not ready.
        const int ended = Find(i, 'c', kEndNote, started);
        ASSERT_GE(ended, 0) << dump;
        EXPECT_GE(Find(i, 'c', kWarmupNote, ended), 0) << dump;
        EXPECT_GE(Find(i, 'l', "\"^1NOT READY\"", ended), 0) << dump;
        EXPECT_EQ(back_frags[i], 0) << report;
        EXPECT_EQ(back_move_type[i], 0) << report;
        EXPECT_EQ(cl.count.signons, 1) << "no map change follows";
        best = std::max(best, end_score[i]);
    }
    EXPECT_EQ(best, kFragLimit) << "the match ended at the frag limit\n" << report;
    EXPECT_LE(best_before_end, kFragLimit) << report;
    std::printf("%s", report.c_str());
}

}  // namespace
