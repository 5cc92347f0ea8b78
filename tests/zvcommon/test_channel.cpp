// Network channel: packet layout, the reliable message with its one-bit
// acknowledgement, refusal of damaged packets, out-of-band packets, and a
// pair of channels over a lossy, reordering, duplicating link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"

namespace {

using Bytes = std::vector<byte>;

// Reads a little-endian word: bytes 01 00 00 80 give 0x80000001. Each byte is widened to unsigned
// before the shift, so a high bit in the last one never lands in a signed int's sign. The index is
// not checked, so p must hold at least at + 4 bytes.
std::uint32_t Long(const Bytes &p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

// The inverse of Long: appends the lowest byte first, whatever the byte order of the host.
void PutLong(Bytes &p, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        p.push_back(static_cast<byte>(v >> (8 * i)));
}

// A packet as a peer would send it: header words, zvport on a client's
// packet, compression byte and payload.
Bytes Packet(int from_sock, std::uint32_t w1, std::uint32_t w2, bool compressed, const Bytes &payload) {
    // The two words, the optional port bytes and the flag make a header of 4 + 4 + 1 = 9 bytes
    // from a server and 11 from a client. The payload goes in as given, so a caller that passes
    // compressed = true must supply an already encoded stream.
    Bytes p;
    PutLong(p, w1);
    PutLong(p, w2);
    if (from_sock == NS_CLIENT) {
        // The port bytes are fixed at 0x1234, low byte first. Tests that set up a server channel
        // with 0 still have such packets accepted.
        p.push_back(0x34);
        p.push_back(0x12);
    }
    p.push_back(compressed ? 1 : 0);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

NetAdr IpAdr(byte last, std::uint16_t port) {
    NetAdr a{};
    a.kind = ADR_IP;
    a.ip[0] = 10;
    a.ip[3] = last;
    a.port = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    return a;
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::StartEngine({});
        // The printing switches outlive an engine start; a test sets its own.
        Cvar_Set("showpackets", "0");
        Cvar_Set("showdrop", "0");
        // Cleared after the engine start, so that tests see only their own packets and text.
        fake::SentPackets().clear();
        fake::ConsoleText().clear();
        recv_.resize(NET_RECV_SIZE);
        // out_ points into recv_, so recv_ must not be resized after this.
        SZ_Init(&out_, recv_.data(), static_cast<int>(recv_.size()));
    }

    // Hands bytes to the channel as a received datagram.
    bool Receive(NetChan *chan, const Bytes &packet) {
        // The buffer handed to the channel needs writable storage, and the caller's packet is
        // const, so the channel works on a copy.
        Bytes copy = packet;
        SizeBuf msg;
        SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
        // The bytes are already in place and were not written through SZ_Write, so the used length
        // has to be set by hand.
        msg.cursize = static_cast<int>(copy.size());
        return Netchan_Process(chan, &msg, &out_);
    }

    // An accepted packet leaves its header in out_ as well, with readcount just past it; the
    // payload is what remains up to cursize. Meaningful only after Receive returned true.
    Bytes Payload() const { return Bytes(out_.data + out_.readcount, out_.data + out_.cursize); }

    // Needs at least one recorded packet, because back() on an empty list is undefined.
    const Bytes &LastSent() const { return fake::SentPackets().back().data; }

    NetChan chan_{};
    std::vector<byte> recv_;
    SizeBuf out_{};
};

}  // namespace

// ---------------------------------------------------------------------------
// Sending

TEST_F(Channel, EmptyFirstPacketPerSide) {
    struct Case {
        int sock;
        std::size_t size;
    };
    for (const Case c : {Case{NS_SERVER, 9}, Case{NS_CLIENT, 11}}) {
        fake::SentPackets().clear();
        // Set before Netchan_Setup, which stamps last_received with the clock; Netchan_Transmit
        // then stamps last_sent the same way.
        sys_current_time = 4321;
        Netchan_Setup(c.sock, &chan_, IpAdr(1, 27910), 77);
        EXPECT_EQ(chan_.last_received, 4321);
        Netchan_Transmit(&chan_, 0, nullptr);
        ASSERT_EQ(fake::SentPackets().size(), 1u);
        const fake::NetPacket &p = fake::SentPackets()[0];
        EXPECT_EQ(p.sock, c.sock);
        EXPECT_TRUE(NET_CompareAdr(&p.adr, &chan_.remote_address));
        ASSERT_EQ(p.data.size(), c.size) << c.sock;
        EXPECT_EQ(Long(p.data, 0), 1u);   // sequence 1, no reliable part
        EXPECT_EQ(Long(p.data, 4), 0u);   // acknowledges nothing yet
        EXPECT_EQ(p.data.back(), 0);      // nothing to compress
        EXPECT_EQ(chan_.outgoing_sequence, 2);
        EXPECT_EQ(chan_.last_sent, 4321);
    }
}

TEST_F(Channel, ClientPacketCarriesZvportAndCompressesWhenSmaller) {
    Cvar_FullSet("zvport", "4660", CVAR_NOSET);   // 0x1234
    Netchan_Setup(NS_CLIENT, &chan_, IpAdr(1, 27910), 4660);

    // A zero byte has a 2-bit code, so ten take 20 bits, or three stream bytes with 4 bits left
    // over. The leading 0x04 is that leftover count, each 0x55 holds four zeros and 0x05 the last
    // two. Four bytes beat ten, so the flag is 1.
    const Bytes zeros(10, 0);
    Netchan_Transmit(&chan_, 10, zeros.data());
    const Bytes expected_zeros = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 1, 0x04, 0x55, 0x55, 0x05};
    EXPECT_EQ(LastSent(), expected_zeros);

    // Ten 11-bit codes are 110 bits, which need 14 bytes plus the leading count byte. That is
    // longer than the 10 raw bytes, so the payload goes out unchanged with flag 0.
    const Bytes rare(10, 0xD9);   // an 11-bit code: no gain
    Netchan_Transmit(&chan_, 10, rare.data());
    Bytes expected_rare = {0x02, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0};
    expected_rare.insert(expected_rare.end(), rare.begin(), rare.end());
    EXPECT_EQ(LastSent(), expected_rare);
}

TEST_F(Channel, ReliableMessageWaitsForTheAcknowledgement) {
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(2, 5000), 0);
    EXPECT_FALSE(Netchan_NeedReliable(&chan_));
    SZ_Write(&chan_.message, "first", 5);
    EXPECT_TRUE(Netchan_NeedReliable(&chan_));
    Netchan_Transmit(&chan_, 3, reinterpret_cast<const byte *>("uuu"));
    // The top bit of the first word marks a packet that carries reliable data; the lower 31 bits
    // are the sequence.
    EXPECT_EQ(Long(LastSent(), 0), 0x80000001u);
    EXPECT_EQ(chan_.reliable_length, 5);
    // The one-bit reliable sequence flips from 0 to 1 when a new message is taken, and the peer
    // must echo this value to confirm it.
    EXPECT_EQ(chan_.reliable_sequence, 1);
    // The message has moved to the in-flight buffer, which frees this one for new writes before
    // the acknowledgement comes.
    EXPECT_EQ(chan_.message.cursize, 0);
    EXPECT_FALSE(Netchan_CanReliable(&chan_));

    // A second message waits while the first is in flight and not lost.
    SZ_Write(&chan_.message, "second", 6);
    EXPECT_FALSE(Netchan_NeedReliable(&chan_));
    Netchan_Transmit(&chan_, 0, nullptr);
    EXPECT_EQ(Long(LastSent(), 0), 2u);

    // The peer acknowledges packet 2 without the reliable bit: the message was lost.
    ASSERT_TRUE(Receive(&chan_, Packet(NS_CLIENT, 1, 2, false, {})));
    EXPECT_TRUE(Netchan_NeedReliable(&chan_));
    Netchan_Transmit(&chan_, 0, nullptr);
    EXPECT_EQ(Long(LastSent(), 0), 0x80000003u);
    // Skips the 9-byte server header. The resend carries "first" alone; "second" stays queued,
    // since mixing it in would change a message the peer may already have been sent.
    EXPECT_EQ(Bytes(LastSent().begin() + 9, LastSent().end()), (Bytes{'f', 'i', 'r', 's', 't'}));
    EXPECT_EQ(chan_.last_reliable_sequence, 3);

    // Now the bit comes back: delivered, and the waiting message goes next.
    ASSERT_TRUE(Receive(&chan_, Packet(NS_CLIENT, 2, 3u | 0x80000000u, false, {})));
    EXPECT_EQ(chan_.reliable_length, 0);
    EXPECT_TRUE(Netchan_NeedReliable(&chan_));
    Netchan_Transmit(&chan_, 0, nullptr);
    EXPECT_EQ(Long(LastSent(), 0), 0x80000004u);
    EXPECT_EQ(Bytes(LastSent().begin() + 9, LastSent().end()), (Bytes{'s', 'e', 'c', 'o', 'n', 'd'}));
    // A new message flips the bit again, from 1 back to 0, which is how the peer tells it from a
    // repeat of "first".
    EXPECT_EQ(chan_.reliable_sequence, 0);
}

TEST_F(Channel, UnreliableThatDoesNotFitIsDumped) {
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(3, 5000), 0);
    // The reliable part alone fills the 2000-byte payload limit, so not one unreliable byte can be
    // added. As zeros it compresses to 501 bytes and still fits a packet.
    const Bytes reliable(2000, 0);
    SZ_Write(&chan_.message, reliable.data(), 2000);
    const Bytes unreliable(100, 0);
    Netchan_Transmit(&chan_, 100, unreliable.data());
    EXPECT_NE(fake::ConsoleText().find("Netchan_Transmit: dumped unreliable\n"), std::string::npos);
    // The packet has a server's header, without port bytes, so only a channel set up as the client
    // can parse it.
    NetChan peer{};
    Netchan_Setup(NS_CLIENT, &peer, IpAdr(9, 27910), 0);
    ASSERT_TRUE(Receive(&peer, LastSent()));
    EXPECT_EQ(Payload(), reliable);
}

TEST_F(Channel, UnreliableThatDoesNotCompressIntoTheLimitIsDumped) {
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(3, 5000), 0);
    const Bytes reliable(1000, 0x40);   // 6-bit codes: 751 bytes compressed
    SZ_Write(&chan_.message, reliable.data(), 1000);
    // Raw, the two parts come to 1900 bytes and pass the 2000-byte limit. Random bytes hardly
    // compress, so it is the compressed size that forces the unreliable part out; the reliable
    // part is then sent by itself.
    std::mt19937 rng(5);
    Bytes noise(900);
    for (auto &b : noise)
        b = static_cast<byte>(rng());
    Netchan_Transmit(&chan_, static_cast<int>(noise.size()), noise.data());
    EXPECT_NE(fake::ConsoleText().find("Netchan_Transmit: dumped unreliable\n"), std::string::npos);
    EXPECT_LE(LastSent().size(), static_cast<std::size_t>(MAX_PACKETLEN - 1));
    NetChan peer{};
    Netchan_Setup(NS_CLIENT, &peer, IpAdr(9, 27910), 0);
    ASSERT_TRUE(Receive(&peer, LastSent()));
    EXPECT_EQ(Payload(), reliable);
}

TEST_F(Channel, OverflowedMessageSendsNothing) {
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(4, 27910), 0);
    // One write of 1500 bytes fits and the second does not, so the overflow flag comes from the
    // second write alone.
    const Bytes big(1500, 1);
    SZ_Write(&chan_.message, big.data(), 1500);
    fake::ConsoleText().clear();
    SZ_Write(&chan_.message, big.data(), 1500);
    ASSERT_TRUE(chan_.message.overflowed);
    // Once the buffer has overflowed, reliable data is lost and the stream cannot be continued.
    // The channel is therefore marked dead and not even an empty packet goes out.
    Netchan_Transmit(&chan_, 0, nullptr);
    EXPECT_TRUE(chan_.fatal_error);
    EXPECT_TRUE(fake::SentPackets().empty());
    EXPECT_NE(fake::ConsoleText().find("10.0.0.4:27910:Outgoing message overflow\n"), std::string::npos);
}

TEST(ChannelDeath, ReliableMessageThatCannotBeCompressedIsFatal) {
    // In this style the child process runs the test again from its start, so the setup below
    // happens there too; the fixed seed gives both runs the same bytes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testutil::StartEngine({});
    NetChan chan{};
    Netchan_Setup(NS_SERVER, &chan, IpAdr(5, 27910), 0);
    std::mt19937 rng(11);
    Bytes noise(1800);
    for (auto &b : noise)
        b = static_cast<byte>(rng());
    SZ_Write(&chan.message, noise.data(), static_cast<int>(noise.size()));
    // The unreliable part can be dropped to make room, but reliable data cannot, so a reliable
    // message too big for a packet even after compression ends the process.
    EXPECT_EXIT(Netchan_Transmit(&chan, 0, nullptr), ::testing::ExitedWithCode(1),
                "Sys_Error: Netchan_Transmit: buffer overflow");
}

TEST_F(Channel, ShowPacketsPrintsEachPacket) {
    Cvar_Set("showpackets", "1");
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(6, 27910), 0);
    SZ_Write(&chan_.message, "r", 1);
    Netchan_Transmit(&chan_, 0, nullptr);
    Netchan_Transmit(&chan_, 0, nullptr);
    Receive(&chan_, Packet(NS_CLIENT, 5u | 0x80000000u, 2u | 0x80000000u, false, {'x', 'y'}));
    Receive(&chan_, Packet(NS_CLIENT, 6, 2, false, {}));
    // Lengths include the header: 9 + 1 and 9 for the server's own packets, 11 + 2 and 11 for the
    // client's. Packet 5 also skips four sequences, but with showdrop at 0 no line about that may
    // appear in this exact comparison.
    EXPECT_EQ(fake::ConsoleText(),
              "send   10 : s=1 reliable=1 ack=0 rack=0\n"
              "send    9 : s=2 ack=0 rack=0\n"
              "recv   13 : s=5 reliable=1 ack=2 rack=1\n"
              "recv   11 : s=6 ack=2 rack=0\n");
}

// ---------------------------------------------------------------------------
// Receiving

TEST_F(Channel, SequenceGapsAndOldPackets) {
    Cvar_Set("showdrop", "1");
    Netchan_Setup(NS_CLIENT, &chan_, IpAdr(7, 27910), 0);
    ASSERT_TRUE(Receive(&chan_, Packet(NS_SERVER, 4, 0, false, {'a'})));
    // A fresh channel has seen sequence 0, so packet 4 means that 1, 2 and 3 are missing: 4 - (0 +
    // 1) = 3. Packet 7 after 4 gives 7 - (4 + 1) = 2.
    EXPECT_EQ(chan_.dropped, 3);
    sys_current_time = 999;
    ASSERT_TRUE(Receive(&chan_, Packet(NS_SERVER, 7, 0, false, {'b', 'c'})));
    EXPECT_EQ(chan_.dropped, 2);
    EXPECT_EQ(chan_.incoming_sequence, 7);
    EXPECT_EQ(chan_.last_received, 999);
    EXPECT_EQ(out_.readcount, NETCHAN_HEADER_SERVER);
    EXPECT_EQ(Payload(), (Bytes{'b', 'c'}));
    EXPECT_EQ(Bytes(out_.data, out_.data + 9), Packet(NS_SERVER, 7, 0, false, {}));

    // The whole struct is compared byte by byte later, so a refused packet may not touch even the
    // clock stamp; the time is moved on to make such a change visible.
    const NetChan before = chan_;
    sys_current_time = 2000;
    // 4 is older than the last accepted packet and 7 is a repeat of it. A sequence must be
    // strictly greater to be taken.
    for (std::uint32_t seq : {4u, 7u})
        EXPECT_FALSE(Receive(&chan_, Packet(NS_SERVER, seq, 0, false, {'z'}))) << seq;
    EXPECT_EQ(std::memcmp(&before, &chan_, sizeof chan_), 0);
    const std::string &text = fake::ConsoleText();
    EXPECT_NE(text.find("10.0.0.7:27910:Dropped 3 packets at 4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.0.7:27910:Dropped 2 packets at 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.0.7:27910:Out of order packet 4 at 7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("10.0.0.7:27910:Out of order packet 7 at 7\n"), std::string::npos) << text;
}

TEST_F(Channel, DecompressesIntoOut) {
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(8, 27910), 0);
    ASSERT_TRUE(Receive(&chan_, Packet(NS_CLIENT, 1, 0, true, {0x04, 0x55, 0x55, 0x05})));
    EXPECT_EQ(out_.readcount, NETCHAN_HEADER_CLIENT);
    EXPECT_EQ(Payload(), Bytes(10, 0));
    EXPECT_FALSE(out_.overflowed);
}

// Damaged or oversized packets are refused quietly and change nothing.
TEST_F(Channel, RefusesPacketsThatCannotBeRead) {
    Bytes long_stream = {0x00};
    long_stream.resize(1 + 1300, 0x55);   // 4 zero bytes per stream byte: 5200 bytes decoded
    // One byte over the compressed limit, counting the leading byte. That byte is 0 in all three
    // streams, meaning that every bit of the last byte is used.
    Bytes too_long(MAX_COMPRESSED_LEN + 1, 0x55);
    too_long[0] = 0;
    Bytes fits(MAX_COMPRESSED_LEN, 0x55);
    fits[0] = 0;
    // Cuts the stream to the leading byte and 500 data bytes of four zeros each.
    fits.resize(1 + 500);   // 2000 zero bytes exactly
    struct Case {
        const char *name;
        Bytes packet;
        int outsize;
        bool accepted;
    };
    // The output must hold header and payload together: 11 + 2000 does not fit 2000, nor 11 + 100
    // fit 100. The first case is 10 bytes, one short of a client's header.
    const Case cases[] = {
        {"header cut short", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, NET_RECV_SIZE, false},
        {"decodes past the payload limit", Packet(NS_CLIENT, 1, 0, true, long_stream), NET_RECV_SIZE, false},
        {"compressed payload over the limit", Packet(NS_CLIENT, 1, 0, true, too_long), NET_RECV_SIZE, false},
        {"largest payload", Packet(NS_CLIENT, 1, 0, true, fits), NET_RECV_SIZE, true},
        {"largest payload into a smaller out", Packet(NS_CLIENT, 1, 0, true, fits), 2000, false},
        {"raw payload larger than out", Packet(NS_CLIENT, 1, 0, false, Bytes(100, 1)), 100, false},
        {"out smaller than the header", Packet(NS_CLIENT, 1, 0, false, {}), 8, false},
    };
    for (const Case &c : cases) {
        // A fresh channel for each case, because every full packet here has sequence 1 and would
        // count as old after one was accepted.
        Netchan_Setup(NS_SERVER, &chan_, IpAdr(8, 27910), 0);
        SZ_Init(&out_, recv_.data(), c.outsize);
        const NetChan before = chan_;
        bool accepted = false;
        // A throw is reported as a failure of this case, and accepted keeps its false value.
        EXPECT_NO_THROW(accepted = Receive(&chan_, c.packet)) << c.name;
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (!c.accepted)
            EXPECT_EQ(std::memcmp(&before, &chan_, sizeof chan_), 0) << c.name;
        else
            EXPECT_EQ(out_.cursize, NETCHAN_HEADER_CLIENT + MAX_MSGLEN) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Packets no live peer sends: the forger's guesses

// The channel of either side after it sent packets 1..5 and accepted the
// peer's packet 10, which acknowledged our 3; then a packet comes `silent`
// ms later with a sequence `ahead` of 10 and the acknowledgement `ack`.
TEST_F(Channel, RefusesSequencesBeyondWhatThePeerCouldSendAndAcknowledgementsOfNothingSent) {
    Cvar_Set("developer", "1");
    // Large enough that the case with the clock 5000 ms back still has a positive time.
    constexpr int kStart = 100000;
    constexpr std::int64_t kRate = NETCHAN_AHEAD_PER_MSEC;
    struct Case {
        const char *name;
        int silent;
        std::int64_t ahead;
        std::uint32_t ack;
        bool accepted;
    };
    // The largest accepted step is the slack plus the rate times the milliseconds since the last
    // accepted packet, with negative silence counted as 0. Acknowledgements may run from 3, the
    // last one received, to 5, the last packet sent; 6 is the next number to be used, so nobody
    // can have received it.
    const Case cases[] = {
        {"the next one", 0, 1, 5, true},
        {"a gap at the slack", 0, NETCHAN_AHEAD_SLACK, 5, true},
        {"one past the slack", 0, NETCHAN_AHEAD_SLACK + 1, 5, false},
        {"after a second's silence, as far as the rate goes", 1000, NETCHAN_AHEAD_SLACK + 1000 * kRate, 5, true},
        {"one past that", 1000, NETCHAN_AHEAD_SLACK + 1000 * kRate + 1, 5, false},
        {"the highest sequence after a time-out's silence", 125000, 0x7fffffff - 10, 5, false},
        {"a clock behind the last packet counts no silence", -5000, NETCHAN_AHEAD_SLACK + 1, 5, false},
        {"the same acknowledgement again", 0, 1, 3, true},
        {"an acknowledgement of a packet never sent", 0, 1, 6, false},
        {"an acknowledgement far ahead", 0, 1, 0x7fffffff, false},
        {"an acknowledgement older than the last one", 0, 1, 2, false},
        {"reliable bits on an acknowledgement never sent", 0, 1, 6u | 0x80000000u, false},
    };
    for (int sock : {NS_SERVER, NS_CLIENT}) {
        // The two socket values are 0 and 1, so the xor gives the other side.
        const int peer_sock = sock ^ 1;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sock == NS_SERVER ? " (server)" : " (client)"));
            sys_current_time = kStart;
            Netchan_Setup(sock, &chan_, IpAdr(30, 27910), 0x1234);
            for (int i = 0; i < 5; i++)
                Netchan_Transmit(&chan_, 0, nullptr);
            // Sets the baseline: incoming sequence 10, acknowledgement 3 and a last-received time
            // of kStart, from which the silence is counted.
            ASSERT_TRUE(Receive(&chan_, Packet(peer_sock, 10, 3, false, {})));

            sys_current_time = kStart + c.silent;
            const NetChan before = chan_;
            // The counter is global and runs on across channels and cases, so only its change is
            // checked.
            const unsigned refused = netchan_refused;
            fake::ConsoleText().clear();
            const std::uint32_t sequence = static_cast<std::uint32_t>(10 + c.ahead);
            const bool accepted = Receive(&chan_, Packet(peer_sock, sequence, c.ack, false, {0x5a, 0x17}));
            EXPECT_EQ(accepted, c.accepted);
            if (c.accepted) {
                EXPECT_EQ(chan_.incoming_sequence, static_cast<int>(sequence));
                EXPECT_EQ(netchan_refused, refused);
                continue;
            }
            EXPECT_EQ(std::memcmp(&before, &chan_, sizeof chan_), 0);
            EXPECT_EQ(netchan_refused, refused + 1);
            const std::string printed = fake::ConsoleText();
            const std::string head = "10.0.0.30:27910:Refused packet " + std::to_string(sequence);
            EXPECT_EQ(printed.rfind(head, 0), 0u) << printed;
            EXPECT_NE(printed.find(" (" + std::to_string(refused + 1) + " refused)\n"), std::string::npos) << printed;
            // The genuine next packet still goes through.
            EXPECT_TRUE(Receive(&chan_, Packet(peer_sock, 11, 5, false, {})));
        }
    }
    // The notes are the developer's only.
    Cvar_Set("developer", "0");
    fake::ConsoleText().clear();
    sys_current_time = kStart;
    Netchan_Setup(NS_SERVER, &chan_, IpAdr(30, 27910), 0x1234);
    EXPECT_FALSE(Receive(&chan_, Packet(NS_CLIENT, 0x7fffffff, 0, false, {})));
    EXPECT_EQ(fake::ConsoleText(), "");
}

// A peer sending at the engine's top rate, one packet a millisecond, through
// an outage, and to a receiver that stalled and then lost what piled up: the
// first is taken at once, the second after a while, never refused for good.
TEST_F(Channel, PeerAtTheTopRateIsAlwaysCaughtUp) {
    std::vector<Bytes> sent;
    fake::net_send_hook = [&](int, const NetAdr &, const unsigned char *data, int length) {
        sent.emplace_back(data, data + length);
    };
    struct Case {
        const char *name;
        int last_read_at;   // when the receiver took the packet of time 0
        int lost_until;     // every packet sent before this is lost
        int caught_up_by;   // the first packet taken again comes no later
    };
    // The packet sent at time t has sequence t + 1 and the receiver holds 1, so the step is t
    // while the allowance is slack + (t - last_read_at) * rate. In the second case t = 600 is a
    // step of 600 after only 100 ms of silence, so some packets may be refused until the
    // allowance, growing faster than the sender, catches up by 900.
    const Case cases[] = {
        {"three seconds of outage", 0, 3000, 3000},
        {"a receiver half a second late that lost 600 packets", 500, 600, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetChan sender{}, receiver{};
        sys_current_time = 0;
        Netchan_Setup(NS_CLIENT, &sender, IpAdr(31, 27910), 7);
        Netchan_Setup(NS_SERVER, &receiver, IpAdr(32, 27901), 7);
        sent.clear();
        Netchan_Transmit(&sender, 0, nullptr);
        // The clock moves before the read, so the receiver stamps the late time although the
        // packet was sent at 0.
        sys_current_time = c.last_read_at;
        ASSERT_TRUE(Receive(&receiver, sent.back()));

        int first_taken = -1, refused_after = 0;
        for (int t = 1; t <= 4000; t++) {
            sys_current_time = t;
            Netchan_Transmit(&sender, 0, nullptr);
            // Packets sent during the loss, or before the receiver's late read, are never handed
            // over, but they still use up sequence numbers.
            if (t < c.lost_until || t < c.last_read_at)
                continue;
            const bool taken = Receive(&receiver, sent.back());
            if (taken && first_taken < 0)
                first_taken = t;
            if (!taken && first_taken >= 0)
                refused_after++;
        }
        EXPECT_GE(first_taken, c.lost_until);
        EXPECT_LE(first_taken, c.caught_up_by);
        // Once one packet is taken, the following steps are 1 each, so none may be refused again.
        EXPECT_EQ(refused_after, 0);
        EXPECT_EQ(receiver.incoming_sequence, sender.outgoing_sequence - 1);
    }
    // The hook refers to the local vector, so it must be removed before the function returns.
    fake::net_send_hook = nullptr;
}

// ---------------------------------------------------------------------------
// Out-of-band packets

TEST_F(Channel, OutOfBandPrintIsCutToFitTheReceiveBuffer) {
    const NetAdr to = IpAdr(20, 27910);
    Netchan_OutOfBandPrint(NS_SERVER, to, "print\n%s", "hello");
    // A first word of all ones marks a packet outside the sequenced stream; the text follows
    // directly, with no acknowledgement word and no terminating zero.
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF};
    for (char ch : std::string("print\nhello"))
        expected.push_back(static_cast<byte>(ch));
    EXPECT_EQ(LastSent(), expected);

    const std::string text(2000, 'x');
    Netchan_OutOfBandPrint(NS_CLIENT, to, "%s", text.c_str());
    // The 2000 characters are cut to the data limit, and the strict comparison below keeps the
    // whole packet under the receive buffer's size.
    ASSERT_EQ(LastSent().size(), static_cast<std::size_t>(4 + MAX_OOB_DATA));
    EXPECT_LT(LastSent().size(), static_cast<std::size_t>(NET_MESSAGE_SIZE));
    EXPECT_EQ(Long(LastSent(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(LastSent().back(), 'x');

    const Bytes data(3000, 7);
    Netchan_OutOfBand(NS_CLIENT, to, 3000, data.data());
    EXPECT_EQ(LastSent().size(), static_cast<std::size_t>(4 + MAX_OOB_DATA));

    // Round trip through the fake network into the engine's own receive buffer.
    fake::QueuePacket(NS_SERVER, to, LastSent().data(), static_cast<int>(LastSent().size()));
    NetAdr from{};
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &net_message));
    EXPECT_EQ(net_message.cursize, 4 + MAX_OOB_DATA);
}

// ---------------------------------------------------------------------------
// A pair of channels over a bad link

namespace {

// Delivers packets late, out of order, twice or never, from a fixed seed.
struct LossyLink {
    struct InFlight {
        int due;
        int to_sock;
        Bytes data;
    };
    // One generator decides every fate and the shuffling, so a run repeats exactly; an added or
    // moved draw changes everything after it.
    std::mt19937 rng;
    double loss, duplicate, reorder;
    std::vector<InFlight> flight;

    LossyLink(unsigned seed, double loss_rate, double dup_rate, double reorder_rate)
        : rng(seed), loss(loss_rate), duplicate(dup_rate), reorder(reorder_rate) {}

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    void Send(int now, int from_sock, const unsigned char *data, int length) {
        // Each copy is lost and delayed on its own, so a doubled packet can arrive twice, once or
        // not at all.
        const int copies = Chance(duplicate) ? 2 : 1;
        for (int i = 0; i < copies; i++) {
            if (Chance(loss))
                continue;
            // One tick normally, or 1 to 6 when reordering strikes, which lets later packets
            // overtake. It is never 0, so nothing arrives in the tick it was sent.
            const int delay = 1 + (Chance(reorder) ? static_cast<int>(rng() % 6) : 0);
            flight.push_back({now + delay, from_sock ^ 1, Bytes(data, data + length)});
        }
    }

    // Packets due by now, in a shuffled order.
    std::vector<InFlight> Due(int now) {
        std::vector<InFlight> due;
        // Packets still travelling are moved to the front and those due to the back; the back part
        // is then moved out before it is erased.
        auto split = std::stable_partition(flight.begin(), flight.end(), [&](const InFlight &f) { return f.due > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(flight.end()));
        flight.erase(split, flight.end());
        std::shuffle(due.begin(), due.end(), rng);
        return due;
    }
};

// Messages are self-delimiting records, so the reader can walk a payload
// without knowing where the reliable part ends.
constexpr byte REC_RELIABLE = 1;
constexpr byte REC_UNRELIABLE = 2;

// A record is 6 bytes (kind, four of id, filler length) plus the filler. The length is a single
// byte, so filler must stay within 0 to 255.
void AppendRecord(Bytes &out, byte kind, std::uint32_t id, int filler, std::mt19937 &rng) {
    out.push_back(kind);
    PutLong(out, id);
    out.push_back(static_cast<byte>(filler));
    // About two thirds of the filler is zero and the rest random, so payloads compress partly and
    // both packet forms can occur.
    for (int i = 0; i < filler; i++)
        out.push_back(rng() % 3 ? 0 : static_cast<byte>(rng()));
}

struct End {
    NetChan chan;
    std::uint32_t next_reliable = 0;       // next id to write
    std::uint32_t expect_reliable = 0;     // next id the peer's stream must deliver
    // Starts at 1 because last_unreliable = 0 means none seen yet, and an id of 0 would count as a
    // repeat.
    std::uint32_t next_unreliable = 1;
    std::uint32_t last_unreliable = 0;
    int unreliable_seen = 0;
    int errors = 0;
};

void ReadRecords(End &e, const byte *p, int length) {
    int at = 0;
    while (at < length) {
        if (length - at < 6) {
            e.errors++;
            return;
        }
        const byte kind = p[at];
        const std::uint32_t id = static_cast<std::uint32_t>(p[at + 1]) | static_cast<std::uint32_t>(p[at + 2]) << 8 |
                                 static_cast<std::uint32_t>(p[at + 3]) << 16 | static_cast<std::uint32_t>(p[at + 4]) << 24;
        // A damaged length can carry the position past the end; the loop then stops and the final
        // check counts the error.
        at += 6 + p[at + 5];
        if (kind == REC_RELIABLE) {
            if (id != e.expect_reliable)
                e.errors++;
            // Continues from the id just read, so one gap counts once and not again for every
            // later record.
            e.expect_reliable = id + 1;
        } else if (kind == REC_UNRELIABLE) {
            if (id <= e.last_unreliable)
                e.errors++;   // twice, or older than one already seen
            e.last_unreliable = id;
            e.unreliable_seen++;
        } else {
            e.errors++;
        }
    }
    if (at != length)
        e.errors++;
}

}  // namespace

TEST_F(Channel, PairOverALossyLinkDeliversReliableExactlyOnceInOrder) {
    constexpr std::uint32_t kMessages = 10000;
    LossyLink link(0xC0FFEE, 0.30, 0.10, 0.25);
    int now = 0;
    fake::net_send_hook = [&](int sock, const NetAdr &, const unsigned char *data, int length) {
        ASSERT_LT(length, NET_MESSAGE_SIZE);
        link.Send(now, sock, data, length);
    };

    End ends[2];
    NetAdr server_adr = IpAdr(1, 27910), client_adr = IpAdr(2, 27901);
    Netchan_Setup(NS_CLIENT, &ends[NS_CLIENT].chan, server_adr, 1234);
    Netchan_Setup(NS_SERVER, &ends[NS_SERVER].chan, client_adr, 1234);
    // Separate from the link's generator, so the traffic drawn here does not shift the link's
    // losses.
    std::mt19937 rng(42);

    int ticks = 0;
    for (; ticks < 200000; ticks++) {
        now = ticks;
        // Each tick is 10 ms of engine time.
        sys_current_time = ticks * 10;
        if (ends[0].next_reliable >= kMessages && ends[1].next_reliable >= kMessages &&
            ends[0].expect_reliable >= kMessages && ends[1].expect_reliable >= kMessages)
            break;
        for (int s = 0; s < 2; s++) {
            End &e = ends[s];
            // Queue a few reliable records whenever there is room; they batch
            // into the next reliable message.
            const int burst = static_cast<int>(rng() % 4);
            for (int i = 0; i < burst && e.next_reliable < kMessages; i++) {
                Bytes rec;
                AppendRecord(rec, REC_RELIABLE, e.next_reliable, static_cast<int>(rng() % 40), rng);
                // Leaves the record unsent without using up its id, so the next tick tries that id
                // again. With at most 600 reliable bytes and 125 unreliable ones, the payload
                // stays far below the limit and nothing should be dumped.
                if (e.chan.message.cursize + static_cast<int>(rec.size()) > 600)
                    break;
                SZ_Write(&e.chan.message, rec.data(), static_cast<int>(rec.size()));
                e.next_reliable++;
            }
            Bytes unreliable;
            AppendRecord(unreliable, REC_UNRELIABLE, e.next_unreliable++, static_cast<int>(rng() % 120), rng);
            // Sent in every tick, even with nothing reliable queued, so acknowledgements keep
            // flowing and a lost message is noticed.
            Netchan_Transmit(&e.chan, static_cast<int>(unreliable.size()), unreliable.data());
            ASSERT_FALSE(e.chan.fatal_error);
        }
        for (auto &packet : link.Due(now)) {
            End &to = ends[packet.to_sock];
            // Both ends share out_, so the records must be read before the next Receive overwrites
            // them. Old and repeated packets are refused here and never reach the reader.
            if (Receive(&to.chan, packet.data))
                ReadRecords(to, out_.data + out_.readcount, out_.cursize - out_.readcount);
        }
    }
    fake::net_send_hook = nullptr;

    // Reaching the tick limit means that some reliable message was never confirmed or delivered.
    EXPECT_LT(ticks, 200000) << "reliable stream stalled";
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(ends[s].errors, 0) << s;
        EXPECT_EQ(ends[s].expect_reliable, kMessages) << s;
        // Lost, late and doubled ones are missing; none arrives twice (counted in errors).
        EXPECT_GT(ends[s].unreliable_seen, ticks / 3) << s;
        // Each side sends one unreliable record per tick, so with losses fewer than ticks must
        // arrive.
        EXPECT_LT(ends[s].unreliable_seen, ticks) << s;
    }
    EXPECT_EQ(fake::ConsoleText().find("dumped"), std::string::npos);
}
