// The connectionless protocol over real UDP sockets on 127.0.0.1: requests
// from plain sockets of the test, replies read back byte for byte.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/server_harness.h"
#include "unix/net_udp.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

// A UDP socket of the test on 127.0.0.1 with a port the system picks.
struct Peer {
    // Stays -1 if no socket could be opened, and the destructor then closes nothing.
    int fd = -1;
    // After construction this holds the bound address, with the port in network byte order.
    sockaddr_in self{};

    // Binding to port 0 lets the system choose, and getsockname then writes the chosen port into
    // self. The checks are EXPECT because ASSERT returns from its function, which a constructor
    // does not allow.
    Peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(fd, 0);
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        self.sin_port = 0;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
        socklen_t len = sizeof self;
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len), 0);
    }
    ~Peer() {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time.
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // In host byte order, for texts and comparisons; self.sin_port is the form for socket calls.
    int Port() const { return ntohs(self.sin_port); }
};

// The server starts in Start rather than in SetUp, so that a test can pass its own cvars. Start
// must come first, since Send and Receive use the address it fills in.
class ServerUdp : public ::testing::Test {
protected:
    sockaddr_in server{};

    void Start(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"+set", "port", "-1", "+set", "ip", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        svh::StartServer(args);
        ASSERT_TRUE(svh::StartGame()) << svh::Output();
        // The name that the info reply prints as the map.
        Zv_strncpyz(sv.name, "arena1", sizeof sv.name);
        NetAdr local{};
        // The port is not known beforehand, so it is read back from the server's open socket.
        ASSERT_TRUE(NET_GetLocalAddress(NS_SERVER, &local));
        ASSERT_NE(local.port, 0);
        server.sin_family = AF_INET;
        std::memcpy(&server.sin_addr, local.ip, 4);
        // Copied without conversion, because the port in a NetAdr is already in network byte
        // order.
        server.sin_port = local.port;
        EXPECT_EQ(ntohl(server.sin_addr.s_addr), INADDR_LOOPBACK);
        svh::TakeOutput();
    }

    void Send(const Peer &from, const std::string &text) {
        // Four 0xff bytes, the sequence number -1, mark a packet as connectionless. The length is
        // given so that exactly these four are taken.
        std::string packet("\xff\xff\xff\xff", 4);
        packet += text;
        ASSERT_EQ(sendto(from.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&server),
                         sizeof server),
                  static_cast<ssize_t>(packet.size()));
    }

    // Runs server frames until `want` datagrams have reached the peer or
    // the frames run out; every datagram must come from the server.
    std::vector<std::string> Receive(const Peer &at, std::size_t want, int frames = 40) {
        std::vector<std::string> got;
        for (int f = 0; f < frames && got.size() < want; f++) {
            // The server reads and answers only inside a frame, so each round runs one before it
            // polls.
            svh::Frame(100);
            pollfd p{at.fd, POLLIN, 0};
            // With no reply at all, the default 40 frames wait 20 + 39 * 50 = 1970 ms before
            // giving up.
            while (got.size() < want && poll(&p, 1, f == 0 ? 20 : 50) > 0) {
                char buf[2048];
                sockaddr_in src{};
                socklen_t len = sizeof src;
                const ssize_t n =
                    recvfrom(at.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&src), &len);
                // Leaves the inner loop only; the next frame tries again.
                if (n < 0)
                    break;
                EXPECT_EQ(src.sin_addr.s_addr, server.sin_addr.s_addr);
                EXPECT_EQ(src.sin_port, server.sin_port);
                got.emplace_back(buf, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    // The text of the one reply, after checking its -1 header.
    std::string Reply(const Peer &at) {
        // Stops at the first datagram. A second one would stay queued in the socket for the next
        // call.
        const auto got = Receive(at, 1);
        EXPECT_EQ(got.size(), 1u);
        // Gives the caller a text that fails its comparison readably, instead of indexing an empty
        // vector.
        if (got.empty())
            return "<none>";
        EXPECT_EQ(got[0].compare(0, 4, "\xff\xff\xff\xff", 4), 0);
        return got[0].substr(4);
    }
};

TEST_F(ServerUdp, PingGetsExactlyTheHeaderAndAck) {
    Start();
    Peer peer;
    Send(peer, "ping");
    const auto got = Receive(peer, 1);
    ASSERT_EQ(got.size(), 1u);
    // Four header bytes and three letters, with no terminator. The literal is split because the
    // 'a' of "ack" would otherwise be read as a further hex digit of the escape.
    EXPECT_EQ(got[0], std::string("\xff\xff\xff\xff" "ack", 7));
}

TEST_F(ServerUdp, InfoAndGetinfoReplies) {
    Start({"+set", "sv_public", "1"});
    // The players' frames go to a socket of the test that nobody reads.
    Peer sink;
    NetAdr sink_adr{};
    sink_adr.kind = ADR_IP;
    std::memcpy(sink_adr.ip, &sink.self.sin_addr, 4);
    sink_adr.port = sink.self.sin_port;
    // Fills three client slots by hand as spawned players, without a connect handshake. Each needs
    // a channel and a datagram buffer, because server frames run while the replies are awaited.
    for (int i = 0; i < 3; i++) {
        ServerClient *cl = &svs.clients[i];
        Netchan_Setup(NS_SERVER, &cl->netchan, sink_adr, i + 1);
        SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
        cl->datagram.allowoverflow = true;
        cl->lastmessage = svs.realtime;
        svs.clients[i].state = CLIENT_SPAWNED;
        Zv_strncpyz(svs.clients[i].name, Com_FormatTemp("p%i", i), sizeof svs.clients[i].name);
        // Frames recompute the ping from these.
        for (int &latency : svs.clients[i].frame_latency)
            latency = 20;
        // Three different scores show that each row of the reply belongs to its own player.
        svs.clients[i].edict->client->score = i;
    }
    Peer peer;
    Send(peer, "info 40");
    // Columns have fixed widths: "noname" is padded to 16 characters, and the counts to two each,
    // for 3 players of 8.
    EXPECT_EQ(Reply(peer), "info\n          noname   arena1  3/ 8\n");
    // Only the number differs from the request above, and it alone turns the answer into a
    // refusal.
    Send(peer, "info 41");
    EXPECT_EQ(Reply(peer), "info\nnoname: wrong version\n");

    // The reply repeats this text, then the player count, one row of score, ping and name per
    // player, and last the number sent with the request.
    const std::string info = Cvar_Serverinfo();
    Send(peer, "getinfo 9876");
    EXPECT_EQ(Reply(peer), "infoResponse\n" + info + "\\clients\\3\n0 20 \"p0\"\n1 20 \"p1\"\n2 20 \"p2\"\n" +
                               "\\challenge\\9876");
}

TEST_F(ServerUdp, ChallengeIsTheSameFromAnyPortOfTheHost) {
    Start();
    Peer a, b;
    // With equal ports the test would prove nothing.
    ASSERT_NE(a.Port(), b.Port());
    Send(a, "getchallenge");
    const std::string first = Reply(a);
    ASSERT_EQ(first.rfind("challenge ", 0), 0u) << first;
    Send(b, "getchallenge");
    // The whole text is compared, so the number itself must be the same for both ports.
    EXPECT_EQ(Reply(b), first);
}

// A global, because the command function takes no arguments.
int udp_spew_lines;
void UdpSpew_f() {
    // A row is 8 + 60 + 1 = 69 bytes, so 100 rows make 6900, and the row numbers reveal a lost or
    // swapped piece.
    for (int i = 0; i < udp_spew_lines; i++)
        Com_Printf("row %03i %s\n", i, std::string(60, 'y').c_str());
}

TEST_F(ServerUdp, RconOutputArrivesWholeInDatagramsThatFit) {
    Start({"+set", "rcon_password", "pw"});
    Cmd_AddCommand("udpspew", UdpSpew_f);
    udp_spew_lines = 100;
    std::string expect;
    for (int i = 0; i < udp_spew_lines; i++)
        expect += Com_FormatTemp("row %03i %s\n", i, std::string(60, 'y').c_str());

    Peer peer;
    Send(peer, "rcon pw udpspew");
    // Division rounded up: each piece carries at most SV_OUTPUTBUF_LENGTH - 1 characters. This is
    // a lower bound, as the server may cut earlier.
    const std::size_t pieces = (expect.size() + (SV_OUTPUTBUF_LENGTH - 2)) / (SV_OUTPUTBUF_LENGTH - 1);
    // More datagrams are asked for than expected, so reading goes on through all ten frames and
    // leaves none for the next check.
    const auto got = Receive(peer, 64, 10);
    ASSERT_GE(got.size(), pieces);
    std::string joined;
    for (const std::string &d : got) {
        EXPECT_LE(d.size(), static_cast<std::size_t>(4 + MAX_OOB_DATA));
        // Every datagram repeats the 4-byte header and the 6 bytes of "print\n". They are stripped
        // so that the rest joins without a gap.
        ASSERT_EQ(d.compare(0, 10, std::string("\xff\xff\xff\xff" "print\n", 10)), 0);
        joined += d.substr(10);
    }
    EXPECT_EQ(joined, expect);

    Send(peer, "rcon wrong udpspew");
    // An exact match, so no row of the command may appear with the refusal.
    EXPECT_EQ(Reply(peer), "print\nBad rcon_password.\n");
}

TEST_F(ServerUdp, HeartbeatReachesAMasterSetByCommand) {
    Start();
    // A plain socket plays the master. It sends nothing, so what arrives is the server's own
    // doing.
    Peer master;
    svh::Exec("setmaster 127.0.0.1:" + std::to_string(master.Port()));
    EXPECT_NE(svh::TakeOutput().find("Master server at 127.0.0.1:" + std::to_string(master.Port()) + "\n"),
              std::string::npos);
    EXPECT_EQ(Reply(master), "heartbeat Corvan\n");
}

TEST_F(ServerUdp, BadPacketsGetNoReply) {
    Start();
    Peer peer;
    Send(peer, "PING");
    Send(peer, "ping");
    // Only the good one is answered; the bad one is logged.
    const auto got = Receive(peer, 2, 5);
    // Two were asked for, so the wait lasted all five frames and a late second reply would have
    // been counted.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string("\xff\xff\xff\xff" "ack", 7));
    // Commands are case-sensitive, and the log names the sender's port and repeats the text.
    EXPECT_NE(svh::TakeOutput().find("bad connectionless packet from 127.0.0.1:" + std::to_string(peer.Port()) +
                                     ":\nPING\n"),
              std::string::npos);
}

}  // namespace
