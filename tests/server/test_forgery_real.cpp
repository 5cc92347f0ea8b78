// Forged channel packets at a dedicated server: eight scripted clients walk
// on a real map while a program on their host sends, from a port of its own,
// channel packets with every zvport in turn (first with a sequence already
// taken, then with random ones far ahead), and with each client's own zvport
// sequences far ahead and the next sequence with acknowledgements of nothing
// the server sent. Each round of forgeries ends with a "ping" whose answer
// shows the server read them all. Nobody is dropped, moved to the forger's
// port or stalled, the server refuses and notes every forgery that reached a
// client's channel, and none of them reaches the parser.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/openarena.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"

namespace {

constexpr const char *kPack = kOpenArenaPack;
constexpr const char *kMap = "oa_dm1";
constexpr int kClients = 8;
constexpr int kSpawnFrames = 20;
constexpr int kRound = 64;               // forgeries between two pings: far below what a socket holds
constexpr int kPingWaitMsec = 5000;
constexpr int kAfterMsec = 3000;         // play after the forgeries
constexpr int kWallLimitMsec = 80000;    // however slow the machine

// The forger: a UDP socket of its own on the clients' host.
struct Forger {
    int fd = -1;
    sockaddr_in server{};
    long long sent = 0;

    bool Open(int port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server = self;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        return bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0;
    }
    ~Forger() {
        if (fd >= 0)
            close(fd);
    }

    void Send(const std::vector<byte> &datagram) {
        while (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&server), sizeof server) < 0) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
        sent++;
    }

    // A client's channel packet: raw payload of junk whose first byte is no
    // client opcode, so a server that parsed it would drop the client.
    void Channel(std::uint32_t sequence, std::uint32_t ack, int zvport, std::mt19937 &rng) {
        std::vector<byte> p;
        for (std::uint32_t word : {sequence, ack})
            for (int i = 0; i < 4; i++)
                p.push_back(static_cast<byte>(word >> (8 * i)));
        p.push_back(static_cast<byte>(zvport));
        p.push_back(static_cast<byte>(zvport >> 8));
        p.push_back(0);
        p.push_back(0xee);
        for (int i = 0; i < 15; i++)
            p.push_back(static_cast<byte>(rng()));
        Send(p);
    }
};

// Sends "ping" and runs the clients until the server answers: it has read
// everything the forger sent before.
bool Settle(Forger *f, TestClient *clients) {
    const std::string ping = std::string("\xff\xff\xff\xff", 4) + "ping";
    f->Send(std::vector<byte>(ping.begin(), ping.end()));
    const auto start = std::chrono::steady_clock::now();
    while (testutil::MsecSince(start) < kPingWaitMsec) {
        TC_RunClients(clients, kClients, 1, nullptr);
        byte reply[64];
        for (;;) {
            const ssize_t n = recv(f->fd, reply, sizeof reply, MSG_DONTWAIT);
            if (n < 0)
                break;
            if (n == 7 && std::memcmp(reply, "\xff\xff\xff\xff" "ack", 7) == 0)
                return true;
        }
    }
    return false;
}

bool AllSpawned(const TestClient *clients, int count) {
    for (int i = 0; i < count; i++)
        if (clients[i].state != TC_SPAWNED || clients[i].count.frames < kSpawnFrames)
            return false;
    return true;
}

int CountOf(const std::string &text, const std::string &part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(ForgedPackets, EveryZvportFromAnotherPortAndSequencesFarAheadDropNobody) {
    ASSERT_TRUE(std::filesystem::exists(kPack)) << kPack << " is missing: install openarena-081-maps";
    TC_InitCore();
    const auto start = std::chrono::steady_clock::now();

    // Every client socket and the forger's first, so the server's port is none of theirs.
    auto clients = std::make_unique<TestClient[]>(kClients);
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    for (int i = 0; i < kClients; i++) {
        TC_Init(&clients[i], i, &adr, TC_FindScript("walk"), 0);
        ASSERT_TRUE(TC_OpenSocket(&clients[i]));
    }
    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    Forger forger;
    ASSERT_TRUE(forger.Open(port));
    adr.port = htons(static_cast<std::uint16_t>(port));
    for (int i = 0; i < kClients; i++)
        clients[i].server = adr;

    testutil::TempDir dir;
    LinkGameFolder(dir.path, RULEMOD_SO, kPack);
    ServerProcess server;
    ASSERT_TRUE(server.Start(dir.path, {"+set", "dedicated", "1", "+set", "developer", "1", "+set", "ip",
                                        "127.0.0.1", "+set", "port", std::to_string(port), "+set", "fs_cdpath",
                                        CORVAN_BINARY_DIR, "+set", "sv_maxclients", std::to_string(kClients), "+set",
                                        "deathmatch", "1", "+set", "dmflags", "512", "+map", kMap}));
    ASSERT_TRUE(TC_RunClients(clients.get(), kClients, 30000, AllSpawned)) << testutil::ReadFile(server.log);

    std::mt19937 rng(28);
    // The notes the server must print, with how often: one for every
    // forgery that reaches a client's channel.
    std::map<std::string, int> notes;
    auto too_far = [&](int zvport, std::uint32_t sequence) {
        notes[Com_FormatTemp("127.0.0.1:%i:Refused packet %u, too far ahead", zvport, sequence)]++;
    };
    auto is_client_port = [&](int zvport) {
        for (int i = 0; i < kClients; i++)
            if (clients[i].zvport == zvport)
                return true;
        return false;
    };
    bool settled = true;
    // Every zvport from the forger's port: a sequence already taken, then
    // random ones far ahead with random acknowledgements.
    for (int pass = 0; pass < 2 && settled; pass++) {
        for (int zvport = 0; zvport < 65536 && settled; zvport++) {
            std::uint32_t sequence = 1;
            if (pass == 1) {
                sequence = (1u << 24) + rng() % (0x7fffffffu - (1u << 24));
                if (is_client_port(zvport))
                    too_far(zvport, sequence);
            }
            forger.Channel(sequence, pass ? rng() : 0, zvport, rng);
            if (zvport % kRound == kRound - 1)
                settled = Settle(&forger, clients.get());
        }
    }
    // Each client's own zvport: sequences far ahead of its own, and its next
    // sequence acknowledging nothing the server sent or less than before.
    for (int round = 0; round < 4 && settled; round++) {
        for (int i = 0; i < kClients; i++) {
            const TestClient &cl = clients[i];
            const std::uint32_t next = static_cast<std::uint32_t>(cl.netchan.outgoing_sequence);
            const std::uint32_t ack = static_cast<std::uint32_t>(cl.netchan.incoming_sequence);
            for (std::uint32_t sequence : {next + 100000u, next + (1u << 24), 0x7fffffffu}) {
                forger.Channel(sequence, ack, cl.zvport, rng);
                too_far(cl.zvport, sequence);
            }
            // Sent before the client's own packet of that sequence, which
            // goes out only when the clients run again.
            for (std::uint32_t bad_ack : {ack + 1000u, 0x7fffffffu, 0u}) {
                forger.Channel(next, bad_ack, cl.zvport, rng);
                notes[Com_FormatTemp("127.0.0.1:%i:Refused packet %u acknowledging %u,", cl.zvport, next, bad_ack)]++;
            }
        }
        settled = Settle(&forger, clients.get());
    }
    const int attack_msec = testutil::MsecSince(start);

    // Play on: every client still gets frames, and the server still takes
    // its moves (the frames are deltas from what the client acknowledged).
    long long frames_before[kClients];
    for (int i = 0; i < kClients; i++)
        frames_before[i] = clients[i].count.frames;
    TC_RunClients(clients.get(), kClients, kAfterMsec, nullptr);

    std::string report;
    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        report += std::string(line) + Com_FormatTemp(" delta=%i of %i\n", clients[i].frame.deltaframe,
                                                     clients[i].frame.serverframe);
    }
    const bool running = server.Running();
    const bool good = TC_AllGood(clients.get(), kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Disconnect(&clients[i]);
        TC_CloseSocket(&clients[i]);
    }
    server.Stop();
    const std::string log = testutil::ReadFile(server.log);

    EXPECT_TRUE(settled) << "the server did not answer a ping after " << forger.sent << " forgeries";
    EXPECT_LT(attack_msec, kWallLimitMsec);
    EXPECT_TRUE(running) << log;
    EXPECT_TRUE(good) << report;
    for (int i = 0; i < kClients; i++) {
        SCOPED_TRACE("client " + std::to_string(i));
        const TestClient &cl = clients[i];
        EXPECT_GE(cl.count.frames - frames_before[i], kAfterMsec / 100 / 2) << report;
        EXPECT_GT(cl.frame.deltaframe, 0) << report;
        EXPECT_LT(cl.frame.serverframe - cl.frame.deltaframe, UPDATE_BACKUP) << report;
    }
    for (const char *never : {"fixing up a translated port", "SV_ReadClientMessage", "timed out", " overflowed\n",
                              "Game Error"})
        EXPECT_EQ(log.find(never), std::string::npos) << never << "\n" << log;
    // Every forgery that reached a client's channel was refused and noted.
    for (const auto &[note, count] : notes)
        EXPECT_EQ(CountOf(log, note), count) << note;
}

}  // namespace
