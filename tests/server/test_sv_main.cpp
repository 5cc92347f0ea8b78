// The server frame: cadence and clamps, timeouts and zombies, pings, the
// command budget, entity events, packet intake and the final message.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "zvcommon/channel.h"

namespace {

// Counts the stub log lines that begin with the prefix. Searching backwards from position 0 can
// match only at position 0, so a line that merely contains the prefix further along does not
// count.
int CountStub(const std::string &prefix) {
    int n = 0;
    for (const auto &line : svh::StubLines())
        if (line.rfind(prefix, 0) == 0)
            n++;
    return n;
}

using peer::IpAdr;

// A client slot as an accepted connection leaves it.
ServerClient *Connect(int slot, const NetAdr &adr, int zvport, ClientConnState state = CLIENT_CONNECTED) {
    // Writes straight into the slot array, with no handshake. The server must already be started,
    // and the slot must lie within the client array, since nothing here checks it.
    ServerClient *cl = &svs.clients[slot];
    cl->state = state;
    Zv_strncpyz(cl->name, Com_FormatTemp("player%i", slot), sizeof cl->name);
    // The address and zvport stored here are what incoming packets are later matched against, so
    // tests that put several clients on one host must give them different zvports.
    Netchan_Setup(NS_SERVER, &cl->netchan, adr, zvport);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    cl->datagram.allowoverflow = true;
    // Timeouts are measured from this stamp, so a slot made here counts as heard from at the
    // current server time.
    cl->lastmessage = svs.realtime;
    return cl;
}

class ServerFrame : public ::testing::Test {
protected:
    // The ASSERT inside ends only this helper, not the test that called it. Startup text is
    // dropped at the end, so later searches of the output see just what the test caused.
    void Start(const std::vector<std::string> &args = {}) {
        svh::StartServer(args);
        ASSERT_TRUE(svh::StartGame()) << svh::Output();
        svh::TakeOutput();
    }
};

// Feeds 300 calls of 30 ms, which is 9000 ms, and predicts before each call whether it must run a
// frame. At 100 ms of game time a frame that gives about 90 frames, with one either way allowed
// for where the clocks start.
TEST_F(ServerFrame, ThirtyMillisecondStepsRunOneGameFrameEachTimeRealTimeReachesGameTime) {
    Start();
    int frames = 0;
    for (int call = 0; call < 300; call++) {
        // A frame runs exactly on the calls where real time reaches game time.
        const bool due = svs.realtime + 30 >= sv.time;
        const int before = sv.framenum;
        svh::Frame(30);
        const bool ran = sv.framenum != before;
        EXPECT_EQ(ran, due) << "call " << call;
        if (ran) {
            EXPECT_EQ(sv.framenum, before + 1);
            EXPECT_EQ(sv.time, static_cast<std::int64_t>(sv.framenum) * 100);
            frames++;
        }
    }
    // 9 s of real time: 10 frames a second on average.
    EXPECT_GE(frames, 89);
    EXPECT_LE(frames, 91);
    // The module must have been run once for each frame counted, so a frame that advances the
    // number without calling the module fails here.
    EXPECT_EQ(CountStub("RunFrame"), frames);
}

// A single call of 2000 ms is worth twenty frames but may run just one. Real time is then set back
// to game time, so the other nineteen are dropped instead of being run in a burst.
TEST_F(ServerFrame, LongStallRunsOneFrameAndPullsRealTimeDown) {
    Start({"+set", "sv_showclamp", "1"});
    svh::Frames(30, 600);
    const int before = sv.framenum;
    svh::TakeOutput();
    svh::Frame(2000);
    EXPECT_EQ(sv.framenum, before + 1);
    EXPECT_EQ(svs.realtime, sv.time);
    EXPECT_NE(svh::TakeOutput().find("sv highclamp\n"), std::string::npos);
    // Game time does not catch up: from here on frames come at the usual rate.
    svh::Frames(30, 990);
    // Counted from before the stall: one frame for the stalled call, plus about ten for the 990 ms
    // that follow.
    EXPECT_GE(sv.framenum - before, 10);
    EXPECT_LE(sv.framenum - before, 12);
}

// Covers the opposite clamp. With game time at 1000, real time is lifted to one frame behind it,
// 1000 - 100 = 900, and the call sleeps for the remaining 100 ms without running a frame.
TEST_F(ServerFrame, GameAheadOfRealTimeSleepsOnTheSocketsAndClampsLow) {
    Start({"+set", "sv_showclamp", "1"});
    sv.time = 1000;   // as a map start leaves it
    svh::Frame(1);
    EXPECT_EQ(sv.framenum, 0);
    EXPECT_EQ(svs.realtime, 900);
    EXPECT_EQ(fake::net_sleep_msec, 100);
    EXPECT_NE(svh::TakeOutput().find("sv lowclamp\n"), std::string::npos);
    svh::Frame(40);
    // Real time is now 900 + 40 = 940, so 60 ms are left until 1000. It lies within one frame of
    // game time, so no clamp is reported.
    EXPECT_EQ(fake::net_sleep_msec, 60);
    EXPECT_EQ(svh::TakeOutput().find("sv lowclamp"), std::string::npos);
}

// With timedemo set the clocks do not hold frames back: twenty calls of 1 ms give twenty frames.
// Other tests here rely on this to make one call equal one frame.
TEST_F(ServerFrame, TimedemoRunsAGameFrameEveryCall) {
    Start({"+set", "timedemo", "1"});
    for (int i = 1; i <= 20; i++) {
        svh::Frame(1);
        EXPECT_EQ(sv.framenum, i);
    }
}

TEST_F(ServerFrame, PauseHoldsOnlyASinglePlayerGame) {
    struct Case {
        const char *dedicated;
        const char *deathmatch;
        int maxclients;
        bool module_runs;
    };
    // The first case is a local game for one player, where the pause holds the module. The second
    // is a dedicated deathmatch for eight, where the same cvar must have no effect.
    for (const Case c : {Case{"0", "0", 1, false}, Case{"1", "1", 8, true}}) {
        SCOPED_TRACE(c.maxclients);
        // Each case runs in a child process, so the server it starts and the cvars it sets do not
        // reach the next one. Exit code 2 means the setup was wrong, 3 that the pause behaved
        // wrongly, and 0 is a pass.
        EXPECT_EXIT(
            {
                svh::StartServer({"+set", "dedicated", c.dedicated, "+set", "deathmatch", c.deathmatch, "+set",
                                  "paused", "1"});
                if (!svh::StartGame() || SV_MaxClients() != c.maxclients)
                    std::_Exit(2);
                svh::TakeOutput();
                svh::Frames(100, 1000);
                // Game time advances either way; the module runs only when not held.
                const bool ran = CountStub("RunFrame") > 0;
                std::_Exit(sv.framenum >= 9 && ran == c.module_runs ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Timeline from the moment of connecting: at 2.0 s the zombie still holds its slot, by 2.2 s it is
// freed, and by 3.2 s both silent clients have passed the 3 s timeout. The zombie limit has to be
// exceeded, not just reached.
TEST_F(ServerFrame, SilentClientsTimeOutAndZombiesFreeTheirSlots) {
    Start({"+set", "sv_timeout", "3", "+set", "sv_zombietime", "2"});
    const NetAdr adr = IpAdr(10, 0, 0, 1, 27901);
    ServerClient *active = Connect(0, adr, 1);
    ServerClient *spawned = Connect(1, adr, 2, CLIENT_SPAWNED);
    ServerClient *zombie = Connect(2, adr, 3);
    zombie->state = CLIENT_ZOMBIE;

    svh::Frames(100, 2000);
    EXPECT_EQ(active->state, CLIENT_CONNECTED);
    EXPECT_EQ(zombie->state, CLIENT_ZOMBIE);
    svh::Frames(100, 200);
    EXPECT_EQ(zombie->state, CLIENT_FREE);
    svh::TakeOutput();
    svh::Frames(100, 1000);
    // Timed out: straight to free, announced to all; the spawned one also
    // left the game through the module.
    EXPECT_EQ(active->state, CLIENT_FREE);
    EXPECT_EQ(spawned->state, CLIENT_FREE);
    EXPECT_NE(svh::Output().find("player0 timed out\n"), std::string::npos);
    EXPECT_NE(svh::Output().find("player1 timed out\n"), std::string::npos);
    // One call, for the spawned client. The one that was merely connected had not entered the
    // game, so the module is not told about it.
    EXPECT_EQ(CountStub("ClientDisconnect"), 1);
}

// Zero and negative samples are left out of both the sum and the count: (50 + 70 + 90) / 3 = 70. A
// client without a positive sample gets 0, so the empty count must not be divided by.
TEST_F(ServerFrame, PingIsTheMeanOfThePositiveLatencies) {
    Start();
    ServerClient *cl = Connect(0, IpAdr(10, 0, 0, 2, 1), 1, CLIENT_SPAWNED);
    ServerClient *none = Connect(1, IpAdr(10, 0, 0, 3, 1), 1, CLIENT_SPAWNED);
    const int samples[LATENCY_COUNTS] = {50, 0, -3, 70, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(cl->frame_latency, samples, sizeof samples);
    for (int &l : none->frame_latency)
        l = -5;
    SV_CalcPings();
    EXPECT_EQ(cl->ping, 70);
    EXPECT_EQ(none->ping, 0);
    // The ping is also copied into the game's own client record, which the module reads, so that
    // record has to exist before the last check.
    ASSERT_NE(cl->edict->client, nullptr);
    EXPECT_EQ(cl->edict->client->ping, 70);
}

// The refill depends on the frame number as it stands before the frame runs. Frame 0 refills,
// frames 1 to 15 leave the budget alone, and frame 16 refills again. Zombies get the budget too.
TEST_F(ServerFrame, CommandBudgetIsRefilledEverySixteenFrames) {
    Start({"+set", "timedemo", "1"});
    ServerClient *cl = Connect(0, IpAdr(10, 0, 0, 2, 1), 1, CLIENT_SPAWNED);
    ServerClient *zombie = Connect(1, IpAdr(10, 0, 0, 3, 1), 1);
    zombie->state = CLIENT_ZOMBIE;
    cl->commandMsec = zombie->commandMsec = 0;
    svh::Frame(1);   // framenum 0 before the frame: refill
    EXPECT_EQ(cl->commandMsec, 1800);
    EXPECT_EQ(zombie->commandMsec, 1800);
    // A marker value: any refill during the next fifteen frames would overwrite it with 1800.
    cl->commandMsec = 5;
    for (int i = 0; i < 15; i++)
        svh::Frame(1);
    EXPECT_EQ(cl->commandMsec, 5);
    svh::Frame(1);   // framenum 16
    EXPECT_EQ(cl->commandMsec, 1800);
}

TEST_F(ServerFrame, EntityEventsLastOneFrame) {
    Start({"+set", "timedemo", "1"});
    // The world, the first client and the last entity in use are the ends of the range that has to
    // be cleared, so a loop that starts late or stops early is noticed.
    for (int n : {0, 1, sv.num_edicts - 1}) {
        EntityState &s = EDICT_NUM(n)->s;
        s.events[0] = 7;
        s.events[1] = 9;
        s.event_params[0] = 3;
        s.event_params[1] = 4;
    }
    svh::Frame(1);
    for (int n : {0, 1, sv.num_edicts - 1}) {
        const EntityState &s = EDICT_NUM(n)->s;
        // The OR is zero only when all four fields are, so one comparison covers both events and
        // both parameters.
        EXPECT_EQ(s.events[0] | s.events[1] | s.event_params[0] | s.event_params[1], 0) << n;
    }
}

TEST_F(ServerFrame, RealTimeKeepsCountingPastThirtyTwoBits) {
    Start();
    // This is 4294967046. Dividing by 100 gives frame 42949670, whose game time is 4294967000, or
    // 46 ms behind real time. The clocks therefore start within one frame of each other, and the
    // 1000 ms below carry real time across 2^32.
    svs.realtime = (std::int64_t{1} << 32) - 250;
    sv.framenum = static_cast<int>(svs.realtime / 100);
    sv.time = static_cast<std::int64_t>(sv.framenum) * 100;
    const int before = sv.framenum;
    svh::Frames(50, 1000);
    EXPECT_GT(svs.realtime, std::int64_t{1} << 32);
    EXPECT_GE(sv.framenum - before, 9);
    EXPECT_LE(svs.realtime - sv.time, 100);
}

// Packets are matched to a slot by host and zvport, never by the port alone.
TEST_F(ServerFrame, PacketsFindTheirSlotByHostAndZvport) {
    Start();
    const NetAdr home = IpAdr(192, 168, 1, 5, 30000);
    ServerClient *a = Connect(0, home, 1111);
    ServerClient *b = Connect(1, home, 2222);
    ServerClient *fakecl = Connect(2, IpAdr(192, 168, 1, 9, 30000), 3333);
    fakecl->edict->svflags |= SVF_FAKECLIENT;

    // A client-side channel writing to the server, as a real client would.
    auto packet_from = [](int zvport, int sequence) {
        // Header layout: bytes 0 to 3 hold the sequence, 4 to 7 the acknowledgement, 8 and 9 the
        // zvport with its low byte first, and 10 the compression flag. Only the low sequence byte
        // is filled, so sequences must stay below 256.
        std::vector<unsigned char> p(11);
        p[0] = static_cast<unsigned char>(sequence);
        p[8] = static_cast<unsigned char>(zvport & 0xff);
        p[9] = static_cast<unsigned char>(zvport >> 8);
        p[10] = 0;   // not compressed, empty payload
        return p;
    };
    // An accepted packet stamps its client with real time, so 5000 means accepted and 4000 means
    // untouched in the checks below.
    svs.realtime = 5000;
    a->lastmessage = b->lastmessage = fakecl->lastmessage = 4000;

    NetAdr moved = home;
    moved.port = IpAdr(0, 0, 0, 0, 30001).port;
    auto p = packet_from(2222, 1);
    fake::QueuePacket(NS_SERVER, moved, p.data(), static_cast<int>(p.size()));
    auto q = packet_from(3333, 1);
    fake::QueuePacket(NS_SERVER, IpAdr(192, 168, 1, 9, 30000), q.data(), static_cast<int>(q.size()));
    auto r = packet_from(4444, 1);
    fake::QueuePacket(NS_SERVER, home, r.data(), static_cast<int>(r.size()));
    svh::TakeOutput();
    // One call drains all three packets: the first matches b from a new port, the second matches a
    // fake client, which is passed over, and the third carries a zvport no slot has.
    SV_ReadPackets();

    EXPECT_EQ(a->lastmessage, 4000);
    EXPECT_EQ(b->lastmessage, 5000);
    EXPECT_EQ(b->netchan.remote_address.port, moved.port);
    EXPECT_NE(svh::Output().find("SV_ReadPackets: fixing up a translated port\n"), std::string::npos);
    EXPECT_EQ(fakecl->lastmessage, 4000);
    // A zvport above 32767 is the same unsigned value on both ends.
    ServerClient *high = Connect(3, IpAdr(192, 168, 1, 7, 1), 0xfffe);
    high->lastmessage = 4000;
    // 0xfffe is 65534. Read back as a signed 16-bit number it would be -2 and match no slot.
    auto h = packet_from(0xfffe, 1);
    fake::QueuePacket(NS_SERVER, IpAdr(192, 168, 1, 7, 1), h.data(), static_cast<int>(h.size()));
    SV_ReadPackets();
    EXPECT_EQ(high->lastmessage, 5000);
}

// From the client's host with its zvport but from another port, packets the
// channel refuses (old, too far ahead, acknowledging what the server never
// sent) neither move the client to that port nor reach the parser; the next
// real packet, from a translated port, still does.
TEST_F(ServerFrame, RefusedPacketsNeitherMoveTheClientNorReachTheParser) {
    Start();
    const NetAdr home = IpAdr(192, 168, 1, 5, 30000);
    ServerClient *cl = Connect(0, home, 1111);
    auto packet = [](std::uint32_t sequence, std::uint32_t ack, int zvport, byte op) {
        std::vector<unsigned char> p(11);
        for (int i = 0; i < 4; i++) {
            p[i] = static_cast<unsigned char>(sequence >> (8 * i));
            p[4 + i] = static_cast<unsigned char>(ack >> (8 * i));
        }
        p[8] = static_cast<unsigned char>(zvport & 0xff);
        p[9] = static_cast<unsigned char>(zvport >> 8);
        p[10] = 0;
        p.push_back(op);
        return p;
    };
    auto from = [](int port) { return IpAdr(192, 168, 1, 5, port); };
    // Reads after queuing each packet, so every packet is judged against the state the one before
    // it left behind.
    auto arrive = [](const NetAdr &adr, const std::vector<unsigned char> &p) {
        fake::QueuePacket(NS_SERVER, adr, p.data(), static_cast<int>(p.size()));
        SV_ReadPackets();
    };
    svs.realtime = 5000;
    arrive(home, packet(1, 0, 1111, clc_nop));
    ASSERT_EQ(cl->lastmessage, 5000);
    ASSERT_EQ(cl->netchan.incoming_sequence, 1);

    svs.realtime = 6000;
    svh::TakeOutput();
    // The last sequence taken is 1, so this lies one past the permitted lead.
    const std::uint32_t far = 1 + NETCHAN_AHEAD_SLACK + 1;
    const std::vector<unsigned char> forged[] = {
        packet(1, 0, 1111, 0xee),            // the sequence already taken
        packet(far, 0, 1111, 0xee),          // farther ahead than the client can be
        packet(0x7fffffff, 0, 1111, 0xee),
        packet(2, 1, 1111, 0xee),            // acknowledges a packet the server never sent
        packet(2, 0x7fffffff, 1111, 0xee),
    };
    for (const auto &p : forged)
        arrive(from(30001), p);
    EXPECT_EQ(cl->netchan.remote_address.port, home.port);
    EXPECT_EQ(cl->state, CLIENT_CONNECTED);
    EXPECT_EQ(cl->lastmessage, 5000);
    EXPECT_EQ(cl->netchan.incoming_sequence, 1);
    EXPECT_EQ(svh::Output().find("fixing up a translated port"), std::string::npos) << svh::Output();
    EXPECT_EQ(svh::Output().find("SV_ReadClientMessage"), std::string::npos) << svh::Output();

    // Sequence 2 is still free because the refused packets that carried it were not recorded. It
    // acknowledges 0, which agrees with a server that has sent nothing.
    arrive(from(30002), packet(2, 0, 1111, clc_nop));
    EXPECT_EQ(cl->netchan.remote_address.port, from(30002).port);
    EXPECT_EQ(cl->lastmessage, 6000);
    EXPECT_NE(svh::Output().find("SV_ReadPackets: fixing up a translated port\n"), std::string::npos);
}

TEST_F(ServerFrame, ShutdownSendsTheFinalMessageTwiceToConnectedClientsOnly) {
    Start();
    Connect(0, IpAdr(10, 1, 1, 1, 5000), 1);
    Connect(1, IpAdr(10, 1, 1, 2, 5000), 2, CLIENT_SPAWNED);
    ServerClient *zombie = Connect(2, IpAdr(10, 1, 1, 3, 5000), 3);
    zombie->state = CLIENT_ZOMBIE;
    fake::SentPackets().clear();

    SV_Shutdown("Server \"restarted\"\n", true);

    std::vector<std::string> payloads[2];
    for (const auto &p : fake::SentPackets()) {
        ASSERT_EQ(p.sock, NS_SERVER);
        const int who = p.adr.ip[3] - 1;
        ASSERT_TRUE(who == 0 || who == 1) << "sent to " << who;
        // Decode it as the client's end of the channel would.
        NetChan chan{};
        // A fresh channel for each packet keeps one copy's sequence from affecting how the other
        // is decoded.
        Netchan_Setup(NS_CLIENT, &chan, p.adr, 0);
        byte raw[NET_MESSAGE_SIZE];
        SizeBuf in;
        SZ_Init(&in, raw, sizeof raw);
        SZ_Write(&in, p.data.data(), static_cast<int>(p.data.size()));
        byte out_buf[NET_RECV_SIZE];
        SizeBuf out;
        SZ_Init(&out, out_buf, sizeof out_buf);
        ASSERT_TRUE(Netchan_Process(&chan, &in, &out));
        payloads[who].emplace_back(reinterpret_cast<char *>(out.data + out.readcount), out.cursize - out.readcount);
    }
    std::string expected;
    expected += static_cast<char>(svc_servercmd);
    // The message travels inside double quotes, so its own double quotes have to arrive as single
    // ones or they would end the argument early.
    expected += "pr 2 \"Server 'restarted'\n\"";
    expected += '\0';
    // Follows from the true passed to SV_Shutdown, which asks the clients to reconnect.
    expected += static_cast<char>(svc_reconnect);
    for (auto &sent : payloads) {
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], expected);
        EXPECT_EQ(sent[1], expected);
    }
    EXPECT_EQ(svs.initialized, 0);
    EXPECT_EQ(svs.clients, nullptr);
    EXPECT_EQ(ge, nullptr);
}

}  // namespace
