// Network layer: addresses (parse, print, compare), the loopback queues, and
// UDP sockets on 127.0.0.1 only: every socket here binds the loopback
// interface and nothing is ever sent anywhere else.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "unix/net_udp.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

using Bytes = std::vector<byte>;

// Everything the engine prints ends up here: CaptureFlush appends what the redirect hands over,
// and Printed() moves in what still waits in redirect_buffer. It grows until somebody clears it,
// so a second Printed() in one test returns the earlier lines again together with the new ones.
std::string captured;
// StartNetwork gives this buffer and its size to Com_BeginRedirect. It has static storage and so
// starts as an empty string.
char redirect_buffer[4096];

void CaptureFlush(int, char *buffer) { captured += buffer; }

std::string Printed() {
    // The waiting text is moved, not copied: without the reset on the next line the same text
    // would be appended again by the following call.
    captured += redirect_buffer;
    redirect_buffer[0] = 0;
    return captured;
}

// The pieces of the engine the network layer stands on, with everything
// printed captured instead of reaching a console.
void StartNetwork(bool dedicated) {
    // The order matters: the cvar system has to be up before "dedicated" is created, and
    // "dedicated" has to hold its value before the network code runs. The redirect starts before
    // NET_Init so that its start-up line is captured too.
    Memory_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_Get("dedicated", dedicated ? "1" : "0", CVAR_NOSET);
    Com_BeginRedirect(1, redirect_buffer, sizeof redirect_buffer, CaptureFlush);
    NET_Init();
    EXPECT_EQ(Printed(), "Winsock Initialized\n");
    // The start-up line has been checked, so it is dropped here and the tests can compare
    // Printed() with their own output alone.
    captured.clear();
}

// Both sides on 127.0.0.1, each on a free port of the system's choosing.
void LocalPorts() {
    // Call this after StartNetwork, which sets up the cvars, and before NET_Config, which opens
    // the sockets from them.
    Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
    Cvar_FullSet("port", "-1", CVAR_NOSET);
    Cvar_FullSet("ip_clientport", "-1", CVAR_NOSET);
}

// Reads back the address a side is really bound to, which is the only way to learn a port the
// system chose. The port in the result is in network order. On failure the test is marked failed,
// with the side's number, but goes on.
NetAdr Local(int sock) {
    NetAdr a{};
    EXPECT_TRUE(NET_GetLocalAddress(sock, &a)) << sock;
    return a;
}

// A message buffer with its own memory. msg writes into storage, so a copied Buffer would have a
// msg that still points into the first one's memory; pass &buf.msg around instead.
struct Buffer {
    explicit Buffer(int size) : storage(static_cast<std::size_t>(size)) {
        SZ_Init(&msg, storage.data(), size);
    }
    // Only the first cursize bytes belong to the last packet; the rest of storage may hold
    // anything left from before.
    Bytes Data() const { return Bytes(storage.begin(), storage.begin() + msg.cursize); }
    Bytes storage;
    SizeBuf msg;
};

// Waits (bounded) until one packet arrives on the side.
bool WaitPacket(int sock, NetAdr *from, SizeBuf *msg) {
    // NET_GetPacket returns at once when nothing is there, so it is polled: 200 tries with 5 ms
    // between them give a packet about one second to arrive.
    for (int i = 0; i < 200; i++) {
        if (NET_GetPacket(sock, from, msg))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A plain socket of the test's own on 127.0.0.1.
struct TestSocket {
    TestSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // sin_port stays 0 from the initialisation, which asks the system for any free port;
        // getsockname then tells which one it was.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
        // Kept in host order, ready for printing and for cvar text, unlike NetAdr::port, which is
        // in network order.
        port = ntohs(sa.sin_port);
    }
    // Closing frees the port again. PortsFallBackInOrder uses this to find a port number nobody
    // holds.
    ~TestSocket() { close(fd); }
    void SendTo(const NetAdr &to, const void *data, std::size_t length) const {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        std::memcpy(&sa.sin_addr, to.ip, 4);
        // No htons here: a NetAdr already carries its port in network order, and swapping it again
        // would send to another port.
        sa.sin_port = to.port;
        sendto(fd, data, length, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    int fd;
    int port;
};

// For text that must be valid. A refusal marks the test failed and names the text.
NetAdr Parse(const char *text) {
    NetAdr a{};
    EXPECT_TRUE(NET_StringToAdr(text, &a)) << text;
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Addresses

TEST(NetAddress, ParseAndPrint) {
    StartNetwork(false);
    struct Case {
        const char *text;
        bool ok;
        // Only compared when ok is true; in the refused rows it has no effect.
        NetAdrType kind;
        const char *printed;
    };
    // Only the bare word "localhost" gives the loopback kind, which prints without a port. With a
    // port behind it the same word is looked up as a host and becomes 127.0.0.1. A missing port
    // reads as 0, and IPX digits come back in lower case.
    const Case cases[] = {
        {"localhost", true, ADR_LOOPBACK, "loopback"},
        {"LOCALHOST", true, ADR_IP, "127.0.0.1:0"},   // only the exact word is the loopback
        {"localhost:27910", true, ADR_IP, "127.0.0.1:27910"},
        {"192.168.4.20:27910", true, ADR_IP, "192.168.4.20:27910"},
        {"192.168.4.20", true, ADR_IP, "192.168.4.20:0"},
        {"255.255.255.255:27910", true, ADR_IP, "255.255.255.255:27910"},
        {"0a0b0c0d:0102030405ff:27910", true, ADR_IPX, "0a0b0c0d:0102030405ff:27910"},
        {"0A0B0C0D:0102030405FF:1", true, ADR_IPX, "0a0b0c0d:0102030405ff:1"},
        // Mistyped text never turns into an address, least of all a broadcast one.
        {"300.1.2.3", false, ADR_IP, nullptr},
        {"1.2.3", false, ADR_IP, nullptr},
        {"1.2.3.4x", false, ADR_IP, nullptr},
        {"1.2.3.4.5", false, ADR_IP, nullptr},
        {"999.999.999.999", false, ADR_IP, nullptr},
        {"10.0.0.1:70000", false, ADR_IP, nullptr},
        {"10.0.0.1:5:27911", false, ADR_IP, nullptr},   // the host is all before the last colon
        {"10.0.0.1:27a", false, ADR_IP, nullptr},
        {"10.0.0.1:", false, ADR_IP, nullptr},
        {":27910", false, ADR_IP, nullptr},
        {"", false, ADR_IP, nullptr},
        {"0g0b0c0d:010203040506:1", false, ADR_IPX, nullptr},
        {"0a0b0c0d:010203040506:x", false, ADR_IPX, nullptr},
    };
    // Text too long for the parser is refused, not cut into another address.
    const std::string long_text = "127.0.0.1:27910" + std::string(200, ' ');
    {
        NetAdr a;
        // The text is 215 characters long, a valid 15-character address followed by 200 spaces. A
        // parser that only looked at the front would accept it.
        EXPECT_FALSE(NET_StringToAdr(long_text.c_str(), &a));
    }
    for (const Case &c : cases) {
        NetAdr a;
        // A known pattern in every byte makes any write show: a refused text must leave the
        // caller's address exactly as it was.
        std::memset(&a, 0x5A, sizeof a);
        const NetAdr untouched = a;
        ASSERT_EQ(NET_StringToAdr(c.text, &a), c.ok) << '"' << c.text << '"';
        if (!c.ok) {
            EXPECT_EQ(std::memcmp(&a, &untouched, sizeof a), 0) << c.text;
            continue;
        }
        EXPECT_EQ(a.kind, c.kind) << c.text;
        EXPECT_STREQ(NET_AdrToString(&a), c.printed) << c.text;
        EXPECT_EQ(NET_IsLocalAddress(&a), c.kind == ADR_LOOPBACK) << c.text;
    }

    const NetAdr ip = Parse("1.2.3.4:27910");
    EXPECT_EQ(ip.ip[0], 1);
    EXPECT_EQ(ip.ip[3], 4);
    // 27910 is 0x6D06, so the two bytes lie in memory as 6D 06 whatever the machine's own order.
    EXPECT_EQ(ip.port, htons(27910));   // network order

    NetAdr broadcast{};
    broadcast.kind = ADR_BROADCAST;
    broadcast.port = htons(27910);
    // A broadcast address has neither the loopback nor the IP form, so it prints in the IPX
    // layout, here with zero net and node and only the port filled in.
    EXPECT_STREQ(NET_AdrToString(&broadcast), "00000000:000000000000:27910");
}

TEST(NetAddress, Compare) {
    StartNetwork(false);
    // A zeroed NetAdr is a loopback address; the tests below rely on that when they send to
    // NetAdr{}. The port of 99 shows that ports do not count between loopbacks.
    NetAdr loop_a{}, loop_b{};
    loop_b.port = 99;
    NetAdr bcast{};
    bcast.kind = ADR_BROADCAST;
    NetAdr ipxb{};
    ipxb.kind = ADR_IPX_BROADCAST;
    struct Case {
        const char *name;
        NetAdr a, b;
        // same is the answer expected from NET_CompareAdr, port included; base is the one from
        // NET_CompareBaseAdr, which looks at the host alone. Broadcast kinds match nothing in
        // either call, not even themselves.
        bool same, base;
    };
    const Case cases[] = {
        {"same address", Parse("10.0.0.1:27910"), Parse("10.0.0.1:27910"), true, true},
        {"other port", Parse("10.0.0.1:27910"), Parse("10.0.0.1:27911"), false, true},
        {"other host", Parse("10.0.0.1:27910"), Parse("10.0.0.2:27910"), false, false},
        {"loopbacks", loop_a, loop_b, true, true},
        {"loopback and IP", loop_a, Parse("127.0.0.1:0"), false, false},
        {"IPX other port", Parse("0a0b0c0d:010203040506:1"), Parse("0a0b0c0d:010203040506:2"), false, true},
        {"IPX other node", Parse("0a0b0c0d:010203040506:1"), Parse("0a0b0c0d:010203040507:1"), false, false},
        {"broadcast with itself", bcast, bcast, false, false},
        {"IPX broadcast with itself", ipxb, ipxb, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NET_CompareAdr(&c.a, &c.b), c.same) << c.name;
        EXPECT_EQ(NET_CompareBaseAdr(&c.a, &c.b), c.base) << c.name;
    }
}

TEST(NetError, NamesOfErrors) {
    EXPECT_STREQ(NET_ErrorName(ECONNABORTED), "WSAECONNABORTED");
    EXPECT_STREQ(NET_ErrorName(EWOULDBLOCK), "WSAEWOULDBLOCK");
    EXPECT_STREQ(NET_ErrorName(0), "NO ERROR");
    // An error without an entry gives the same text as no error at all.
    EXPECT_STREQ(NET_ErrorName(ENOENT), "NO ERROR");
    // NET_ErrorString takes no argument and names whatever errno holds, so errno is set right
    // before the call.
    errno = EADDRINUSE;
    EXPECT_STREQ(NET_ErrorString(), "WSAEADDRINUSE");
}

// ---------------------------------------------------------------------------
// Loopback

TEST(NetLoopback, KeepsTheLastFourPacketsPerSide) {
    StartNetwork(false);
    const NetAdr loop{};
    // Five packets go into a queue that holds four. The oldest is overwritten, so the server reads
    // 2, 3, 4, 5 and never sees 1.
    for (byte i = 1; i <= 5; i++) {
        const byte data[3] = {i, i, i};
        NET_SendPacket(NS_CLIENT, 3, data, loop);
    }
    // Goes the other way, into the client's queue. It must survive the overflow on the server's
    // side and must not show up there.
    NET_SendPacket(NS_SERVER, 1, "s", loop);

    Buffer buf(1400);
    NetAdr from;
    // Filled with a pattern so that the loopback sender seen below can only come from
    // NET_GetPacket writing it.
    std::memset(&from, 0x77, sizeof from);
    for (byte i = 2; i <= 5; i++) {
        ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &buf.msg)) << int(i);
        EXPECT_EQ(buf.Data(), (Bytes{i, i, i}));
        EXPECT_TRUE(NET_IsLocalAddress(&from));
        EXPECT_STREQ(NET_AdrToString(&from), "loopback");
    }
    EXPECT_FALSE(NET_GetPacket(NS_SERVER, &from, &buf.msg));
    ASSERT_TRUE(NET_GetPacket(NS_CLIENT, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), (Bytes{'s'}));
    EXPECT_FALSE(NET_GetPacket(NS_CLIENT, &from, &buf.msg));
}

TEST(NetLoopback, OversizePacketsAreDroppedOnBothEnds) {
    StartNetwork(false);
    const NetAdr loop{};
    const Bytes big(LOOPBACK_PACKET_SIZE + 1, 1), full(LOOPBACK_PACKET_SIZE, 2), small(10, 3);
    // One byte over the limit is refused while sending: the line is printed before anybody has
    // read a packet.
    NET_SendPacket(NS_CLIENT, static_cast<int>(big.size()), big.data(), loop);
    EXPECT_EQ(Printed(), "Oversize packet from loopback\n");

    // This one is within the queue's limit, so the send takes it, but it is larger than the
    // 1400-byte buffer it is read into and is dropped there.
    NET_SendPacket(NS_CLIENT, static_cast<int>(full.size()), full.data(), loop);
    NET_SendPacket(NS_CLIENT, static_cast<int>(small.size()), small.data(), loop);
    Buffer buf(1400);
    NetAdr from;
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &buf.msg));   // the small one, after dropping the other
    EXPECT_EQ(buf.Data(), small);
    // Printed() accumulates: the first line is from the send above, the second from the read.
    EXPECT_EQ(Printed(), "Oversize packet from loopback\nOversize packet from loopback\n");

    // A loopback packet may fill the buffer to the last byte. UDP differs, see
    // DatagramThatFillsTheBufferIsDropped.
    Buffer exact(LOOPBACK_PACKET_SIZE);
    NET_SendPacket(NS_CLIENT, static_cast<int>(full.size()), full.data(), loop);
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &exact.msg));
    EXPECT_EQ(exact.Data(), full);
}

// ---------------------------------------------------------------------------
// UDP on 127.0.0.1

TEST(NetUdp, ClientAndServerExchangeDatagrams) {
    StartNetwork(false);
    LocalPorts();
    NET_Config(true);
    const NetAdr server = Local(NS_SERVER), client = Local(NS_CLIENT);
    EXPECT_EQ(server.ip[0], 127);
    // Both sides have the same IP, so it is the port that tells them apart.
    EXPECT_FALSE(NET_CompareAdr(&server, &client));

    NET_SendPacket(NS_CLIENT, 5, "hello", server);
    Buffer buf(1400);
    NetAdr from{};
    ASSERT_TRUE(WaitPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // The sender is the client's bound port, so a reply to from reaches the client's socket.
    EXPECT_TRUE(NET_CompareAdr(&from, &client)) << NET_AdrToString(&from);

    // The reply uses the address as received; the wait after it then overwrites from with the
    // server's.
    NET_SendPacket(NS_SERVER, 2, "ok", from);
    ASSERT_TRUE(WaitPacket(NS_CLIENT, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), (Bytes{'o', 'k'}));
    EXPECT_TRUE(NET_CompareAdr(&from, &server));
    EXPECT_FALSE(NET_GetPacket(NS_CLIENT, &from, &buf.msg));

    // The loopback still runs beside the sockets.
    NET_SendPacket(NS_CLIENT, 1, "L", NetAdr{});
    // No waiting needed: a loopback packet is in the queue as soon as the send returns.
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_TRUE(NET_IsLocalAddress(&from));
}

TEST(NetUdp, DatagramThatFillsTheBufferIsDropped) {
    StartNetwork(false);
    LocalPorts();
    NET_Config(true);
    const NetAdr server = Local(NS_SERVER);
    TestSocket peer;
    Buffer buf(100);
    // A read into 100 bytes reports 100 both for a datagram of exactly 100 and for a longer one
    // that was cut, so a full buffer counts as oversize. 99 is the largest size that gets through.
    const Bytes exact(100, 'e'), longer(300, 'l'), fits(99, 'f');
    peer.SendTo(server, exact.data(), exact.size());
    peer.SendTo(server, longer.data(), longer.size());
    peer.SendTo(server, fits.data(), fits.size());

    // One call skips both oversize datagrams and returns the one behind them.
    NetAdr from{};
    ASSERT_TRUE(WaitPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), fits);
    // The port is in host order here, as the message prints it.
    const std::string line = "Oversize packet from 127.0.0.1:" + std::to_string(peer.port) + "\n";
    EXPECT_EQ(Printed(), line + line);
}

TEST(NetUdp, FailedSendPrintsAndGoesOn) {
    StartNetwork(false);
    LocalPorts();
    NET_Config(true);
    const NetAdr server = Local(NS_SERVER);
    // Too large for any datagram: the system refuses it.
    const Bytes huge(70000, 0);
    // A UDP datagram over IPv4 carries at most 65507 bytes, so sendto fails with EMSGSIZE. That
    // must neither throw nor end the program.
    EXPECT_NO_THROW(NET_SendPacket(NS_CLIENT, static_cast<int>(huge.size()), huge.data(), server));
    EXPECT_EQ(Printed(), std::string("NET_SendPacket ERROR: WSAEMSGSIZE to ") + NET_AdrToString(&server) + "\n");

    // The socket stays open and usable after the failed send.
    NET_SendPacket(NS_CLIENT, 3, "abc", server);
    Buffer buf(1400);
    NetAdr from{};
    EXPECT_TRUE(WaitPacket(NS_SERVER, &from, &buf.msg));
}

TEST(NetUdp, BroadcastGoesWhereItIsPointedAndIpxGoesNowhere) {
    StartNetwork(false);
    LocalPorts();
    const byte loopback_ip[4] = {127, 0, 0, 1};
    NET_SetBroadcastAddress(loopback_ip);
    NET_Config(true);
    NetAdr to{};
    to.kind = ADR_BROADCAST;
    // Copied as it is, since both sides keep the port in network order.
    to.port = Local(NS_SERVER).port;
    NET_SendPacket(NS_CLIENT, 4, "ping", to);
    Buffer buf(1400);
    NetAdr from{};
    ASSERT_TRUE(WaitPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), (Bytes{'p', 'i', 'n', 'g'}));

    // The port still names the server, so an IPX packet sent by mistake over UDP could arrive and
    // be noticed.
    to.kind = ADR_IPX;
    NET_SendPacket(NS_CLIENT, 4, "ipx!", to);
    to.kind = ADR_IPX_BROADCAST;
    NET_SendPacket(NS_CLIENT, 4, "ipx!", to);
    // Gives such a stray datagram time to arrive; without the pause an empty read would prove
    // little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(NET_GetPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_EQ(Printed(), "");
}

TEST(NetUdp, ConfigOpensAndClosesOnChangeOnly) {
    StartNetwork(false);
    LocalPorts();
    NetAdr a{};
    // Setting the cvars opens nothing; the sockets appear with NET_Config(true).
    EXPECT_FALSE(NET_GetLocalAddress(NS_SERVER, &a));
    NET_Config(true);
    const NetAdr first = Local(NS_SERVER);
    NET_Config(true);   // unchanged: the same sockets stay
    const NetAdr again = Local(NS_SERVER);
    // The port was chosen by the system, so sockets closed and opened again would most likely have
    // another one.
    EXPECT_TRUE(NET_CompareAdr(&first, &again));
    NET_Config(false);
    EXPECT_FALSE(NET_GetLocalAddress(NS_SERVER, &a));
    EXPECT_FALSE(NET_GetLocalAddress(NS_CLIENT, &a));
    // Sending without a socket drops the packet quietly.
    NET_SendPacket(NS_CLIENT, 3, "abc", first);
    EXPECT_EQ(Printed(), "");

    // Set while the sockets are closed, so the next NET_Config(true) is the one that reads it and
    // opens none.
    Cvar_FullSet("noudp", "1", CVAR_NOSET);
    NET_Config(true);
    EXPECT_FALSE(NET_GetLocalAddress(NS_SERVER, &a));
    EXPECT_FALSE(NET_GetLocalAddress(NS_CLIENT, &a));
}

TEST(NetUdp, PortsFallBackInOrder) {
    StartNetwork(false);
    Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
    // Holds its port until the test ends, so a bind to it fails with EADDRINUSE.
    TestSocket taken;
    const std::string taken_port = std::to_string(taken.port);
    // A free port for the server: find one, then hand it over through "hostport".
    int free_port;
    {
        // Lives only inside this block: its destructor frees the port, and the number is used
        // below.
        TestSocket probe;
        free_port = probe.port;
    }
    Cvar_FullSet("port", taken_port.c_str(), CVAR_NOSET);
    Cvar_FullSet("hostport", std::to_string(free_port).c_str(), CVAR_NOSET);
    Cvar_FullSet("clientport", taken_port.c_str(), CVAR_NOSET);   // taken: any free port instead
    NET_Config(true);
    // "port" names the taken port, yet the server has to come up on the one from "hostport".
    EXPECT_EQ(ntohs(Local(NS_SERVER).port), free_port);
    const int client_port = ntohs(Local(NS_CLIENT).port);
    EXPECT_NE(client_port, taken.port);
    EXPECT_NE(client_port, 0);
    // The client's try at the taken port leaves this warning. It is searched for, not compared as
    // a whole, so other output may stand beside it.
    EXPECT_NE(Printed().find("WARNING: UDP_OpenSocket: bind: WSAEADDRINUSE\n"), std::string::npos);
}

TEST(NetUdp, ListenServerGoesOnWithoutItsPort) {
    StartNetwork(false);
    Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
    Cvar_FullSet("ip_clientport", "-1", CVAR_NOSET);
    TestSocket taken;
    Cvar_FullSet("port", std::to_string(taken.port).c_str(), CVAR_NOSET);
    NET_Config(true);
    NetAdr a{};
    // Off a dedicated server a missing server port is no fatal error: that side stays closed while
    // the client's socket opens as usual.
    EXPECT_FALSE(NET_GetLocalAddress(NS_SERVER, &a));
    EXPECT_TRUE(NET_GetLocalAddress(NS_CLIENT, &a));
}

TEST(NetUdpDeath, DedicatedServerWithoutItsPortIsFatal) {
    // In this style the child process runs the test from its beginning in a fresh copy of the
    // program, so the network set up inside the statement starts from nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartNetwork(true);
            Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
            TestSocket taken;
            Cvar_FullSet("port", std::to_string(taken.port).c_str(), CVAR_NOSET);
            NET_Config(true);
        },
        ::testing::ExitedWithCode(1), "Couldn't allocate dedicated server IP port");
}

TEST(NetUdpDeath, UnknownAddressKindIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // StartNetwork redirects printing, but the fatal message still has to reach stderr, where
    // EXPECT_EXIT looks for it.
    EXPECT_EXIT(
        {
            StartNetwork(false);
            NetAdr bad{};
            bad.kind = static_cast<NetAdrType>(7);
            NET_SendPacket(NS_CLIENT, 1, "x", bad);
        },
        ::testing::ExitedWithCode(1), "NET_SendPacket: bad address type");
}

// ---------------------------------------------------------------------------
// Idle wait

TEST(NetSleep, DedicatedServerWakesOnAPacket) {
    StartNetwork(true);
    LocalPorts();
    NET_Config(true);
    NetAdr a{};
    EXPECT_FALSE(NET_GetLocalAddress(NS_CLIENT, &a));   // a dedicated server has no client side
    const NetAdr server = Local(NS_SERVER);

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    NET_Sleep(60);
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Nothing arrives, so the sleep has to last its full time; 55 instead of 60 leaves room for
    // timer rounding.
    EXPECT_GE(idle, 55);

    TestSocket peer;
    // Sends while the main thread is inside the long sleep below. It uses peer and server by
    // reference; both outlive it because of the join.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        peer.SendTo(server, "wake", 4);
    });
    start = Clock::now();
    NET_Sleep(10000);
    const auto woke = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Joined before the ASSERT below, which can leave the test early: destroying a thread that is
    // still joinable ends the program.
    sender.join();
    // The full sleep would take 10000 ms, so anything under 5000 means the packet ended it.
    EXPECT_LT(woke, 5000);
    Buffer buf(1400);
    NetAdr from{};
    // Read without waiting: the sleep only notices the packet and leaves it in the socket.
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &buf.msg));
    EXPECT_EQ(buf.Data(), (Bytes{'w', 'a', 'k', 'e'}));
}

TEST(NetSleep, ReturnsAtOnceOffADedicatedServer) {
    StartNetwork(false);
    LocalPorts();
    NET_Config(true);
    const auto start = std::chrono::steady_clock::now();
    // The sockets are open as in the test above, so it is the "dedicated" setting that makes the
    // difference. Two seconds is far below the ten asked for and still generous to a slow machine.
    NET_Sleep(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
