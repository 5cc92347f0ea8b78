// The scripted test client. Without a server: its decoding of hand-made
// server messages (frames against their bases, removal records, baselines,
// unusable bases, malformed messages) and its side of the connection, the
// signon and the move messages, with the test playing the server over the
// core's channel. End to end: two clients against a real dedicated corvan
// process on the built-in map, and eight fighters on each of three real
// maps with the real game module.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/playerstate.h"
#include "tests/support/server_process.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "tests/support/openarena.h"

namespace {

NetAdr Loopback(int port) {
    NetAdr a{};
    a.kind = ADR_IP;
    a.ip[0] = 127;
    a.ip[3] = 1;
    a.port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Every packet of the process while a test plays the server.
struct Packet {
    int sock;
    NetAdr to;
    std::vector<byte> data;
};

std::vector<Packet> &Sent() {
    static std::vector<Packet> sent;
    return sent;
}

void Capture(int sock, const NetAdr *to, const byte *data, int length) {
    Sent().push_back(Packet{sock, *to, std::vector<byte>(data, data + length)});
}

bool IsOutOfBand(const std::vector<byte> &d) {
    return d.size() >= 4 && d[0] == 0xff && d[1] == 0xff && d[2] == 0xff && d[3] == 0xff;
}

// A message the test writes as a server would.
struct Msg {
    byte data[16384];
    SizeBuf sb;
    Msg() { SZ_Init(&sb, data, sizeof data); }
    Msg(const Msg &) = delete;
    Msg &operator=(const Msg &) = delete;
};

EntityState Ent(int number, int model, float x, float y = 0, float z = 0) {
    EntityState s{};
    s.number = number;
    s.model_index = model;
    s.origin[0] = x;
    s.origin[1] = y;
    s.origin[2] = z;
    return s;
}

// What the reader makes of an entity carried over from the base unchanged.
EntityState Carried(EntityState s) {
    for (int i = 0; i < 3; i++)
        s.origin2[i] = s.origin[i];
    s.events[0] = s.events[1] = s.event_params[0] = s.event_params[1] = 0;
    return s;
}

const EntityState kZeroState{};

void WriteBaseline(SizeBuf *m, const EntityState &s) {
    MSG_WriteByte(m, svc_spawnbaseline);
    MSG_WriteDeltaEntity(&kZeroState, &s, m, true, true);
}

void WriteFrameHead(SizeBuf *m, int frame, int delta, int areabytes = 1) {
    MSG_WriteByte(m, svc_frame);
    MSG_WriteLong(m, frame);
    MSG_WriteLong(m, delta);
    MSG_WriteByte(m, 0);
    MSG_WriteByte(m, areabytes);
    for (int i = 0; i < areabytes; i++)
        MSG_WriteByte(m, 0xff);
}

// The player state and the opcode of the entity list that follows it.
void WritePlayer(SizeBuf *m, const PlayerState *from, const PlayerState *to) {
    SV_WritePlayerState(from, to, m);
    MSG_WriteByte(m, svc_packetentities);
}

// Removal records, byte for byte.
void WriteRemove(SizeBuf *m, int number) {
    if (number < 256) {
        MSG_WriteByte(m, 0x40);
        MSG_WriteByte(m, number);
    } else {
        MSG_WriteByte(m, 0xc0);
        MSG_WriteByte(m, 0x01);
        MSG_WriteShort(m, number);
    }
}

void WriteEnd(SizeBuf *m) { MSG_WriteShort(m, 0); }

std::string Describe(const EntityState &s) {
    return std::string(Com_FormatTemp("#%i model %i frame %i origin %g %g %g origin2 %g %g %g events %i %i", s.number,
                                      s.model_index, s.frame, s.origin[0], s.origin[1], s.origin[2], s.origin2[0],
                                      s.origin2[1], s.origin2[2], s.events[0], s.events[1]));
}

::testing::AssertionResult SameState(const EntityState &got, const EntityState &want) {
    if (std::memcmp(&got, &want, sizeof got) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got  " << Describe(got) << "\nwant " << Describe(want);
}

std::vector<int> InView(const TestClient &c) {
    std::vector<int> v;
    for (int n = 0; n < MAX_EDICTS; n++)
        if (TC_IsEntityInView(&c, n))
            v.push_back(n);
    return v;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int n = first; n <= last; n++)
        v.push_back(n);
    return v;
}

// The server's states in frame tests: entity n stands at x = n.
EntityState Numbered(int n) { return Ent(n, 1, static_cast<float>(n)); }

// A frame of entities 1..count; against a base of 1..base_count, the
// common ones are unchanged and so not written.
void WriteNumberedFrame(SizeBuf *m, int frame, int delta, int count, int base_count) {
    static const PlayerState ps{};
    WriteFrameHead(m, frame, delta);
    WritePlayer(m, delta > 0 ? &ps : nullptr, &ps);
    const int common = delta > 0 ? base_count : 0;
    for (int n = 1; n <= (count > common ? count : common); n++) {
        if (n > count) {
            WriteRemove(m, n);
        } else if (n > common) {
            const EntityState e = Numbered(n);
            MSG_WriteDeltaEntity(&kZeroState, &e, m, true, false);
        }
    }
    WriteEnd(m);
}

class Bots : public ::testing::Test {
protected:
    static constexpr int kZvport = 4321;
    const NetAdr server_adr = Loopback(27999);
    const NetAdr client_adr = Loopback(40001);
    std::unique_ptr<TestClient> cl = std::make_unique<TestClient>();
    NetChan srv{};   // the server's side of the channel
    int now = 5000;

    void SetUp() override {
        TC_InitCore();
        tc_send_hook = Capture;
        Sent().clear();
        TC_Init(cl.get(), 3, &server_adr, TC_FindScript("idle"), kZvport);
    }
    void TearDown() override {
        tc_send_hook = nullptr;
        tc_current = nullptr;
    }

    bool Parse(Msg &m) {
        MSG_BeginReading(&m.sb);
        return TC_ParseServerMessage(cl.get(), &m.sb, now);
    }

    std::vector<Packet> Take(int sock) {
        std::vector<Packet> taken, kept;
        for (auto &p : Sent())
            (p.sock == sock ? taken : kept).push_back(p);
        Sent() = kept;
        return taken;
    }

    // The client's out-of-band texts since the last look.
    std::vector<std::string> ClientOutOfBand() {
        std::vector<std::string> texts;
        for (auto &p : Take(NS_CLIENT)) {
            EXPECT_TRUE(IsOutOfBand(p.data));
            EXPECT_EQ(std::memcmp(&p.to, &server_adr, sizeof p.to), 0);
            texts.emplace_back(p.data.begin() + 4, p.data.end());
        }
        return texts;
    }

    void ServerSays(TestClient *c, const std::string &text) {
        const std::string packet = std::string("\xff\xff\xff\xff", 4) + text;
        TC_ReceivePacket(c, &server_adr, reinterpret_cast<const byte *>(packet.data()), static_cast<int>(packet.size()),
                         now);
    }

    // Through challenge and connect, with the server's side of the channel set up.
    void Connect() {
        TC_Frame(cl.get(), now);
        ServerSays(cl.get(), "challenge 77");
        ServerSays(cl.get(), "client_connect");
        ASSERT_EQ(cl->state, TC_CONNECTED);
        Netchan_Setup(NS_SERVER, &srv, client_adr, cl->zvport);
        Sent().clear();
    }

    // One server packet with this reliable and unreliable data, delivered.
    void ServerSends(Msg *reliable, Msg *unreliable) {
        if (reliable)
            SZ_Write(&srv.message, reliable->data, reliable->sb.cursize);
        sys_current_time = now;
        Netchan_Transmit(&srv, unreliable ? unreliable->sb.cursize : 0, unreliable ? unreliable->data : nullptr);
        for (auto &p : Take(NS_SERVER))
            TC_ReceivePacket(cl.get(), &server_adr, p.data.data(), static_cast<int>(p.data.size()), now);
    }

    struct Move {
        bool check_ok;
        int acknowledged;
        UserCmd cmds[3];   // oldest, old, new
    };
    struct Traffic {
        std::vector<std::string> commands;
        std::vector<Move> moves;
    };

    // The client's sequenced packets, read as the server reads them.
    Traffic ClientTraffic() {
        Traffic t;
        for (auto &p : Take(NS_CLIENT)) {
            if (IsOutOfBand(p.data))
                continue;
            EXPECT_GE(p.data.size(), static_cast<std::size_t>(NETCHAN_HEADER_CLIENT));
            SizeBuf in;
            SZ_Init(&in, p.data.data(), static_cast<int>(p.data.size()));
            in.cursize = static_cast<int>(p.data.size());
            byte decoded[NET_RECV_SIZE];
            SizeBuf msg;
            SZ_Init(&msg, decoded, sizeof decoded);
            if (!Netchan_Process(&srv, &in, &msg)) {
                ADD_FAILURE() << "the server's channel refused a packet";
                continue;
            }
            while (true) {
                const int op = MSG_ReadByte(&msg);
                if (op == -1)
                    break;
                if (op == clc_stringcmd) {
                    t.commands.emplace_back(MSG_ReadString(&msg));
                } else if (op == clc_move) {
                    Move m{};
                    const int at = msg.readcount;
                    const int check = MSG_ReadByte(&msg);
                    m.acknowledged = MSG_ReadLong(&msg);
                    static const UserCmd nullcmd{};
                    MSG_ReadDeltaUsercmd(&msg, &nullcmd, &m.cmds[0]);
                    MSG_ReadDeltaUsercmd(&msg, &m.cmds[0], &m.cmds[1]);
                    MSG_ReadDeltaUsercmd(&msg, &m.cmds[1], &m.cmds[2]);
                    m.check_ok = Com_MoveChecksum(msg.data + at + 1, msg.readcount - at - 1, srv.incoming_sequence) ==
                                 check;
                    t.moves.push_back(m);
                } else if (op != clc_nop) {
                    ADD_FAILURE() << "client opcode " << op;
                    break;
                }
            }
            EXPECT_LE(msg.readcount, msg.cursize + 1);
        }
        return t;
    }

    void Tick(int msec, int step = 5) {
        for (int t = 0; t < msec; t += step) {
            now += step;
            TC_Frame(cl.get(), now);
        }
    }

    // The whole signon as the server runs it, up to the first frame.
    void Spawn() {
        Connect();
        Tick(5);
        ASSERT_EQ(ClientTraffic().commands, std::vector<std::string>{"new"});

        Msg data;
        MSG_WriteByte(&data.sb, svc_serverdata);
        MSG_WriteLong(&data.sb, PROTOCOL_VERSION);
        MSG_WriteLong(&data.sb, 7);
        MSG_WriteByte(&data.sb, 0);
        MSG_WriteString(&data.sb, "basecrv");
        MSG_WriteShort(&data.sb, 2);
        MSG_WriteString(&data.sb, "crvdm1");
        MSG_WriteByte(&data.sb, svc_stringcmd);
        MSG_WriteString(&data.sb, "cmd configstrings 7 0\n");
        ServerSends(&data, nullptr);
        Tick(5);
        ASSERT_EQ(ClientTraffic().commands, std::vector<std::string>{"configstrings 7 0"});
        EXPECT_EQ(cl->spawncount, 7);
        EXPECT_EQ(cl->playernum, 2);
        EXPECT_STREQ(cl->levelname, "crvdm1");

        Msg strings;
        MSG_WriteByte(&strings.sb, svc_servercmd);
        MSG_WriteString(&strings.sb, "cs 33 \"maps/crvdm1.bsp\"");
        MSG_WriteByte(&strings.sb, svc_stringcmd);
        MSG_WriteString(&strings.sb, "cmd baselines 7 0\n");
        ServerSends(&strings, nullptr);
        Tick(5);
        ASSERT_EQ(ClientTraffic().commands, std::vector<std::string>{"baselines 7 0"});
        EXPECT_STREQ(cl->configstrings[33], "maps/crvdm1.bsp");

        Msg baselines;
        WriteBaseline(&baselines.sb, Ent(3, 5, 64));
        MSG_WriteByte(&baselines.sb, svc_stringcmd);
        MSG_WriteString(&baselines.sb, "precache 7\n");
        ServerSends(&baselines, nullptr);
        Tick(5);
        Traffic begin = ClientTraffic();
        ASSERT_EQ(begin.commands, std::vector<std::string>{"begin 7"});
        EXPECT_EQ(cl->state, TC_CONNECTED);   // until a frame comes
        ASSERT_FALSE(begin.moves.empty());
        EXPECT_EQ(begin.moves[0].acknowledged, -1);

        Msg frame;
        PlayerState ps{};
        ps.move.origin[0] = 64 * 16;
        WriteFrameHead(&frame.sb, 1, -1);
        WritePlayer(&frame.sb, nullptr, &ps);
        MSG_WriteDeltaEntity(&cl->baselines[3], &cl->baselines[3], &frame.sb, true, true);
        WriteEnd(&frame.sb);
        ServerSends(nullptr, &frame);
        ASSERT_EQ(cl->state, TC_SPAWNED) << cl->last_error;
        EXPECT_EQ(cl->frame.ps.move.origin[0], 64 * 16);
    }
};

// ---------------------------------------------------------------------------
// Frames

TEST_F(Bots, FramesDecodeAgainstTheirBaseWithRemovalsAndBaselines) {
    const EntityState b1 = Ent(1, 1, 10), b5 = Ent(5, 2, 50), b20 = Ent(20, 3, 0, 20), b300 = Ent(300, 4, 0, 0, 300);
    Msg base;
    for (const EntityState *b : {&b1, &b5, &b20, &b300})
        WriteBaseline(&base.sb, *b);
    ASSERT_TRUE(Parse(base)) << cl->last_error;
    EXPECT_TRUE(SameState(cl->baselines[300], b300));

    // Frame 10, complete: 1 (with an event), 5 and 300 enter from their baselines.
    EntityState s1 = b1;
    s1.origin[0] = 11;
    s1.events[0] = 7;
    PlayerState ps10{};
    ps10.move.origin[0] = 160;
    ps10.stats[3] = 100;
    Msg f10;
    WriteFrameHead(&f10.sb, 10, -1, 2);
    WritePlayer(&f10.sb, nullptr, &ps10);
    MSG_WriteDeltaEntity(&b1, &s1, &f10.sb, true, true);
    MSG_WriteDeltaEntity(&b5, &b5, &f10.sb, true, true);
    MSG_WriteDeltaEntity(&b300, &b300, &f10.sb, true, true);
    WriteEnd(&f10.sb);
    ASSERT_TRUE(Parse(f10)) << cl->last_error;
    EXPECT_EQ(InView(*cl), (std::vector<int>{1, 5, 300}));
    EXPECT_TRUE(SameState(cl->entities[1], s1));
    EXPECT_EQ(cl->frame.areabytes, 2);

    // Frame 11 against 10: 1 moves (its event is over), 5 leaves, 20 enters
    // from its baseline, 300 is not written and carries over.
    EntityState s1b = s1;
    s1b.origin[0] = 12;
    s1b.events[0] = 0;
    EntityState s20 = b20;
    s20.frame = 3;
    PlayerState ps11 = ps10;
    ps11.move.origin[0] = 176;
    Msg f11;
    WriteFrameHead(&f11.sb, 11, 10);
    WritePlayer(&f11.sb, &ps10, &ps11);
    MSG_WriteDeltaEntity(&s1, &s1b, &f11.sb, false, false);
    WriteRemove(&f11.sb, 5);
    MSG_WriteDeltaEntity(&b20, &s20, &f11.sb, true, true);
    WriteEnd(&f11.sb);
    ASSERT_TRUE(Parse(f11)) << cl->last_error;

    EXPECT_EQ(InView(*cl), (std::vector<int>{1, 20, 300}));
    EXPECT_EQ(cl->num_entities, 3);
    EntityState want1 = s1b;
    want1.origin2[0] = 11;   // where it was in the base
    EXPECT_TRUE(SameState(cl->entities[1], want1));
    EXPECT_TRUE(SameState(cl->entities[20], s20));
    EXPECT_TRUE(SameState(cl->entities[300], Carried(b300)));
    EXPECT_EQ(cl->frame.ps.move.origin[0], 176);
    EXPECT_EQ(cl->frame.ps.stats[3], 100);

    // Frame 12 against 11: 300 leaves, as the bytes c0 01 2c 01.
    Msg f12;
    WriteFrameHead(&f12.sb, 12, 11);
    WritePlayer(&f12.sb, &ps11, &ps11);
    const int at = f12.sb.cursize;
    WriteRemove(&f12.sb, 300);
    EXPECT_EQ(std::vector<byte>(f12.data + at, f12.data + f12.sb.cursize), (std::vector<byte>{0xc0, 0x01, 0x2c, 0x01}));
    WriteEnd(&f12.sb);
    ASSERT_TRUE(Parse(f12)) << cl->last_error;
    EXPECT_EQ(InView(*cl), (std::vector<int>{1, 20}));

    EXPECT_EQ(cl->acknowledged, 12);
    EXPECT_EQ(cl->count.frames, 3);
    EXPECT_EQ(cl->count.bad, 0);
}

struct FrameStep {
    int frame, delta, count, base_count;
};

struct BaseCase {
    const char *name;
    std::vector<FrameStep> steps;
    long long bad;
    int acknowledged;   // the last frame read completely
    int delta_base;     // what the next move acknowledges
    int in_view;        // entities 1..in_view of that frame
};

void PrintTo(const BaseCase &c, std::ostream *os) { *os << c.name; }

class UnusableBase : public Bots, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(UnusableBase, FrameIsBadAndTheLastGoodOneStaysAcknowledged) {
    const BaseCase &c = GetParam();
    for (const FrameStep &s : c.steps) {
        Msg m;
        WriteNumberedFrame(&m.sb, s.frame, s.delta, s.count, s.base_count);
        EXPECT_TRUE(Parse(m)) << s.frame << ": " << cl->last_error;
    }
    EXPECT_EQ(cl->count.bad, c.bad) << cl->last_error;
    EXPECT_EQ(cl->acknowledged, c.acknowledged);
    EXPECT_EQ(TC_DeltaBase(cl.get()), c.delta_base);
    EXPECT_EQ(InView(*cl), Range(1, c.in_view));
    EXPECT_NE(cl->last_error[0], 0);

    // The complete frame the server sends next is good again.
    Msg full;
    WriteNumberedFrame(&full.sb, 40, -1, 3, 0);
    ASSERT_TRUE(Parse(full)) << cl->last_error;
    EXPECT_EQ(cl->acknowledged, 40);
    EXPECT_EQ(TC_DeltaBase(cl.get()), 40);
    EXPECT_EQ(cl->count.bad, c.bad);
    EXPECT_EQ(InView(*cl), Range(1, 3));
    EXPECT_TRUE(SameState(cl->entities[2], Numbered(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, UnusableBase,
    ::testing::Values(
        BaseCase{"never_received", {{10, -1, 2, 0}, {12, 11, 2, 2}}, 1, 10, 10, 2},
        BaseCase{"slot_holds_a_newer_frame", {{10, -1, 2, 0}, {26, -1, 2, 0}, {27, 10, 2, 2}}, 1, 26, 26, 2},
        BaseCase{"base_itself_bad", {{10, -1, 2, 0}, {12, 11, 2, 2}, {13, 12, 2, 2}}, 2, 10, 10, 2},
        // 1201 states since frame 10: the ring has room for 1024 more behind it.
        BaseCase{"states_overwritten", {{10, -1, 1, 0}, {11, -1, 600, 0}, {12, -1, 600, 0}, {13, 10, 1, 1}}, 1, 12,
                 12, 600},
        BaseCase{"base_not_older", {{10, -1, 2, 0}, {10, 10, 2, 2}}, 1, 10, -1, 2},
        // The bad frame takes the slot of the last good one: ask for a complete frame.
        BaseCase{"bad_frame_in_the_acknowledged_slot", {{10, -1, 2, 0}, {26, 25, 2, 2}}, 1, 10, -1, 2}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

struct BadMessage {
    const char *name;
    void (*write)(SizeBuf *m);
    bool stops;   // the client gives up on the server
};

void PrintTo(const BadMessage &c, std::ostream *os) { *os << c.name; }

void FrameElevenHead(SizeBuf *m, int delta) {
    static const PlayerState ps{};
    WriteFrameHead(m, 11, delta);
    WritePlayer(m, delta > 0 ? &ps : nullptr, &ps);
}

const BadMessage kBadMessages[] = {
    {"opcode_0", [](SizeBuf *m) { MSG_WriteByte(m, 0); }, false},
    {"opcode_15", [](SizeBuf *m) { MSG_WriteByte(m, 15); }, false},
    {"player_state_outside_a_frame", [](SizeBuf *m) { MSG_WriteByte(m, svc_playerinfo); }, false},
    {"frame_without_player_state",
     [](SizeBuf *m) {
         WriteFrameHead(m, 11, 10);
         MSG_WriteByte(m, svc_packetentities);
         WriteEnd(m);
     },
     false},
    {"frame_without_entities",
     [](SizeBuf *m) {
         static const PlayerState ps{};
         WriteFrameHead(m, 11, 10);
         SV_WritePlayerState(&ps, &ps, m);
         MSG_WriteByte(m, svc_nop);
     },
     false},
    {"33_area_bytes",
     [](SizeBuf *m) {
         static const PlayerState ps{};
         WriteFrameHead(m, 11, 10, 33);
         WritePlayer(m, &ps, &ps);
         WriteEnd(m);
     },
     false},
    {"entity_number_1024",
     [](SizeBuf *m) {
         FrameElevenHead(m, 10);
         MSG_WriteByte(m, 0x80);
         MSG_WriteByte(m, 0x01);
         MSG_WriteShort(m, 1024);
         WriteEnd(m);
     },
     false},
    {"entities_out_of_order",
     [](SizeBuf *m) {
         FrameElevenHead(m, -1);
         const EntityState a = Numbered(5), b = Numbered(3);
         MSG_WriteDeltaEntity(&kZeroState, &a, m, true, false);
         MSG_WriteDeltaEntity(&kZeroState, &b, m, true, false);
         WriteEnd(m);
     },
     false},
    {"entity_twice",
     [](SizeBuf *m) {
         FrameElevenHead(m, -1);
         const EntityState a = Numbered(5);
         MSG_WriteDeltaEntity(&kZeroState, &a, m, true, false);
         MSG_WriteDeltaEntity(&kZeroState, &a, m, true, false);
         WriteEnd(m);
     },
     false},
    {"message_ends_in_the_entity_list",
     [](SizeBuf *m) {
         FrameElevenHead(m, -1);
         const EntityState e = Numbered(5);
         MSG_WriteDeltaEntity(&kZeroState, &e, m, true, false);
     },
     false},
    {"removal_in_a_complete_frame",
     [](SizeBuf *m) {
         FrameElevenHead(m, -1);
         WriteRemove(m, 7);
         WriteEnd(m);
     },
     false},
    // Counted once although the base is missing too.
    {"missing_base_and_a_bad_number",
     [](SizeBuf *m) {
         FrameElevenHead(m, 9);
         MSG_WriteByte(m, 0x80);
         MSG_WriteByte(m, 0x01);
         MSG_WriteShort(m, 2000);
         WriteEnd(m);
     },
     false},
    {"config_string_1824",
     [](SizeBuf *m) {
         MSG_WriteByte(m, svc_servercmd);
         MSG_WriteString(m, "cs 1824 \"x\"");
     },
     false},
    {"sound_of_entity_1024",
     [](SizeBuf *m) {
         MSG_WriteByte(m, svc_sound);
         MSG_WriteByte(m, 0);
         MSG_WriteByte(m, 1);
         MSG_WriteShort(m, 1024 * 8);
         for (int i = 0; i < 3; i++)
             MSG_WriteInt3(m, 0);
     },
     false},
    {"baseline_of_entity_0",
     [](SizeBuf *m) {
         MSG_WriteByte(m, svc_spawnbaseline);
         MSG_WriteByte(m, 0);
         MSG_WriteByte(m, 0);
     },
     false},
    {"download_chunk_of_minus_2",
     [](SizeBuf *m) {
         MSG_WriteByte(m, svc_download);
         MSG_WriteShort(m, -2);
         MSG_WriteByte(m, 0);
     },
     false},
    {"server_data_of_protocol_39",
     [](SizeBuf *m) {
         MSG_WriteByte(m, svc_serverdata);
         MSG_WriteLong(m, 39);
         MSG_WriteLong(m, 1);
         MSG_WriteByte(m, 0);
         MSG_WriteString(m, "basecrv");
         MSG_WriteShort(m, 0);
         MSG_WriteString(m, "crvdm1");
     },
     true},
};

class MalformedMessage : public Bots, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(MalformedMessage, CountsBadOnceAndKeepsTheLastGoodFrame) {
    Msg good;
    WriteNumberedFrame(&good.sb, 10, -1, 2, 0);
    ASSERT_TRUE(Parse(good)) << cl->last_error;
    const TcState before = cl->state;

    Msg bad;
    GetParam().write(&bad.sb);
    EXPECT_FALSE(Parse(bad));
    EXPECT_EQ(cl->count.bad, 1);
    EXPECT_NE(cl->last_error[0], 0);
    EXPECT_EQ(cl->acknowledged, 10);
    EXPECT_EQ(cl->count.frames, 1);
    EXPECT_EQ(InView(*cl), (std::vector<int>{1, 2}));
    EXPECT_EQ(cl->state, GetParam().stops ? TC_DISCONNECTED : before);
}

INSTANTIATE_TEST_SUITE_P(Messages, MalformedMessage, ::testing::ValuesIn(kBadMessages),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Connection, signon and moves

TEST_F(Bots, ChallengeAndConnectAreResentUntilAnswered) {
    TC_Frame(cl.get(), now);
    EXPECT_EQ(ClientOutOfBand(), std::vector<std::string>{"getchallenge\n"});
    Tick(990);
    EXPECT_TRUE(ClientOutOfBand().empty());
    Tick(20);
    EXPECT_EQ(ClientOutOfBand(), std::vector<std::string>{"getchallenge\n"});

    ServerSays(cl.get(), "challenge 77");
    ServerSays(cl.get(), "challenge 78");   // a late second reply changes nothing
    EXPECT_EQ(ClientOutOfBand(), std::vector<std::string>{"connect 40 4321 77 \"\\name\\bot3\\rate\\15000\"\n"});
    EXPECT_EQ(cl->state, TC_CONNECTING);

    // A refusal is kept; with no client_connect, a fresh challenge after a second.
    ServerSays(cl.get(), "print\nServer is full.\n");
    EXPECT_STREQ(cl->last_print, "Server is full.\n");
    EXPECT_EQ(cl->count.refusals, 1);
    Tick(1010);
    EXPECT_EQ(ClientOutOfBand(), std::vector<std::string>{"getchallenge\n"});
    EXPECT_EQ(cl->state, TC_CHALLENGING);

    // Replies from another address are not the server's.
    const NetAdr other = Loopback(28000);
    const std::string packet = std::string("\xff\xff\xff\xff", 4) + "challenge 5";
    TC_ReceivePacket(cl.get(), &other, reinterpret_cast<const byte *>(packet.data()), static_cast<int>(packet.size()),
                     now);
    EXPECT_EQ(cl->state, TC_CHALLENGING);
    EXPECT_TRUE(ClientOutOfBand().empty());
}

TEST_F(Bots, SignonFollowsTheServerAndMovesAcknowledgeFrames) {
    Spawn();
    if (HasFatalFailure())
        return;

    // Moves every 33 ms, each acknowledging frame 1, each command sent three times.
    Tick(200, 1);
    Traffic t = ClientTraffic();
    ASSERT_GE(t.moves.size(), 5u);
    EXPECT_LE(t.moves.size(), 7u);
    for (std::size_t i = 0; i < t.moves.size(); i++) {
        EXPECT_TRUE(t.moves[i].check_ok) << i;
        EXPECT_EQ(t.moves[i].acknowledged, 1) << i;
        if (i > 0) {
            EXPECT_EQ(t.moves[i].cmds[2].msec, TC_MOVE_MSEC) << i;
            EXPECT_EQ(std::memcmp(&t.moves[i].cmds[1], &t.moves[i - 1].cmds[2], sizeof(UserCmd)), 0) << i;
            EXPECT_EQ(std::memcmp(&t.moves[i].cmds[0], &t.moves[i - 1].cmds[1], sizeof(UserCmd)), 0) << i;
        }
    }

    // A level change: "changing" and "reconnect" start the signon again at "new".
    Msg change;
    MSG_WriteByte(&change.sb, svc_stringcmd);
    MSG_WriteString(&change.sb, "changing\n");
    MSG_WriteByte(&change.sb, svc_stringcmd);
    MSG_WriteString(&change.sb, "reconnect\n");
    ServerSends(&change, nullptr);
    EXPECT_EQ(cl->state, TC_CONNECTED);
    EXPECT_EQ(cl->acknowledged, -1);
    EXPECT_FALSE(TC_IsEntityInView(cl.get(), 3));
    Tick(5);
    t = ClientTraffic();
    EXPECT_EQ(t.commands, std::vector<std::string>{"new"});
    Tick(500);
    EXPECT_TRUE(ClientTraffic().moves.empty());

    // Disconnected by the server: the client stops and sends nothing more.
    Msg bye;
    MSG_WriteByte(&bye.sb, svc_disconnect);
    ServerSends(&bye, nullptr);
    EXPECT_EQ(cl->state, TC_DISCONNECTED);
    Tick(2000);
    EXPECT_TRUE(Take(NS_CLIENT).empty());
    EXPECT_EQ(cl->count.bad, 0) << cl->last_error;
}

TEST_F(Bots, ServerRestartStartsOverWithAChallenge) {
    Spawn();
    if (HasFatalFailure())
        return;
    Msg restart;
    MSG_WriteByte(&restart.sb, svc_reconnect);
    ServerSends(&restart, nullptr);
    EXPECT_EQ(cl->state, TC_CHALLENGING);
    Tick(5);
    EXPECT_EQ(ClientOutOfBand(), std::vector<std::string>{"getchallenge\n"});
}

TEST_F(Bots, EachClientSendsWithItsOwnZvport) {
    auto other = std::make_unique<TestClient>();
    TC_Init(other.get(), 4, &server_adr, TC_FindScript("idle"), 2222);
    // The same challenge for both: the server keeps one per host.
    for (TestClient *c : {cl.get(), other.get()}) {
        TC_Frame(c, now);
        ServerSays(c, "challenge 77");
        ServerSays(c, "client_connect");
    }
    std::vector<std::string> texts = ClientOutOfBand();
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[1].find("connect 40 4321 77 "), std::string::npos) << texts[1];
    EXPECT_NE(texts[3].find("connect 40 2222 77 "), std::string::npos) << texts[3];

    // Interleaved sends: every packet's header carries its own client's zvport.
    for (int round = 0; round < 3; round++) {
        for (TestClient *c : {cl.get(), other.get(), other.get(), cl.get()}) {
            now += 1100;   // past the keep-alive interval
            TC_Frame(c, now);
            std::vector<Packet> sent = Take(NS_CLIENT);
            ASSERT_EQ(sent.size(), 1u);
            ASSERT_GE(sent[0].data.size(), static_cast<std::size_t>(NETCHAN_HEADER_CLIENT));
            EXPECT_EQ(sent[0].data[8] | sent[0].data[9] << 8, c->zvport);
        }
    }
}

struct ScriptCase {
    const char *name;
    int forwardmove;
    float degrees_per_second;
    std::vector<std::string> commands;   // in the first 1.5 s after "begin"
    int upmove;                          // held from 1.8 s to 2 s after "begin"
};

void PrintTo(const ScriptCase &c, std::ostream *os) { *os << c.name; }

class Scripts : public Bots, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(Scripts, MoveJumpAndSpeakOnTime) {
    const ScriptCase &c = GetParam();
    TC_Init(cl.get(), 3, &server_adr, TC_FindScript(c.name), kZvport);
    ASSERT_NE(cl->script, nullptr);
    ASSERT_STREQ(cl->script->name, c.name);
    Spawn();
    if (HasFatalFailure())
        return;
    ClientTraffic();

    // Nothing said before the first second is up, everything after.
    const int begin = cl->begin_time;
    Tick(Com_MsecDelta(begin + 990, now), 1);
    Traffic early = ClientTraffic();
    Tick(Com_MsecDelta(begin + 1500, now), 1);
    Traffic late = ClientTraffic();
    EXPECT_TRUE(early.commands.empty());
    EXPECT_EQ(late.commands, c.commands);

    std::vector<Move> moves = early.moves;
    moves.insert(moves.end(), late.moves.begin(), late.moves.end());
    ASSERT_GE(moves.size(), 40u);
    for (const Move &m : moves) {
        EXPECT_TRUE(m.check_ok);
        EXPECT_EQ(m.cmds[2].forwardmove, c.forwardmove);
        EXPECT_EQ(m.cmds[2].sidemove, 0);
        EXPECT_EQ(m.cmds[2].upmove, 0);
    }
    // The yaw turns at the script's rate, in 65536 units per turn.
    const double turned = static_cast<std::uint16_t>(moves.back().cmds[2].angles[1] - moves.front().cmds[2].angles[1]);
    const double seconds = (moves.size() - 1) * TC_MOVE_MSEC / 1000.0;
    EXPECT_NEAR(turned, c.degrees_per_second * seconds * 65536.0 / 360.0, 2.0 * moves.size());

    // A jump is the up move held for a moment, then let go.
    Tick(Com_MsecDelta(begin + 1790, now), 1);
    Traffic before = ClientTraffic();
    Tick(Com_MsecDelta(begin + 1995, now), 1);
    Traffic jump = ClientTraffic();
    Tick(Com_MsecDelta(begin + 2300, now), 1);
    Traffic after = ClientTraffic();
    for (const Move &m : before.moves)
        EXPECT_EQ(m.cmds[2].upmove, 0);
    ASSERT_GE(jump.moves.size(), 4u);
    for (const Move &m : jump.moves)
        EXPECT_EQ(m.cmds[2].upmove, c.upmove);
    ASSERT_GE(after.moves.size(), 4u);
    EXPECT_EQ(after.moves.back().cmds[2].upmove, 0);
}

INSTANTIATE_TEST_SUITE_P(Builtin, Scripts,
                         ::testing::Values(ScriptCase{"idle", 0, 0.0f, {}, 0}, ScriptCase{"walk", 400, 30.0f, {}, 200},
                                           ScriptCase{"circle", 200, 90.0f, {}, 0},
                                           ScriptCase{"chat", 0, 0.0f, {"say hello"}, 0},
                                           // Nobody in view: it looks for a fight.
                                           ScriptCase{"fight", 400, 45.0f, {}, 0},
                                           ScriptCase{"match", 400, 45.0f, {"say hello"}, 0}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(Bots, OwnEntityAndHowFarThePlayerGotFollowTheFrames) {
    Spawn();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(cl->own_entity_seen);   // entity 3 of player 2 was in the first frame
    EXPECT_FALSE(TC_Moved(cl.get()));

    // The first origin was x = 64: exactly 64 units on is not yet a move.
    struct Step {
        int x;
        bool moved;
    };
    const Step steps[] = {{128, false}, {64 + 65, true}, {64, true}};
    int serverframe = 2;
    for (const Step &step : steps) {
        Msg frame;
        PlayerState ps{};
        ps.move.origin[0] = step.x * 16;
        WriteFrameHead(&frame.sb, serverframe++, -1);
        WritePlayer(&frame.sb, nullptr, &ps);
        WriteEnd(&frame.sb);
        ServerSends(nullptr, &frame);
        EXPECT_EQ(TC_Moved(cl.get()), step.moved) << step.x;
    }
    EXPECT_NEAR(cl->farthest, 65.0f, 0.001f);

    // A new level starts the count from its own first origin.
    Msg changing;
    MSG_WriteByte(&changing.sb, svc_stringcmd);
    MSG_WriteString(&changing.sb, "changing\n");
    ServerSends(&changing, nullptr);
    EXPECT_FALSE(cl->has_first_origin);
}

// Frames of a fight, each complete in itself: the player state and the
// entities in view.
class Fight : public Bots {
protected:
    void SetUp() override {
        Bots::SetUp();
        TC_Init(cl.get(), 3, &server_adr, TC_FindScript("fight"), kZvport);
    }

    void SendFrame(const PlayerState &ps, const std::vector<EntityState> &ents) {
        Msg frame;
        WriteFrameHead(&frame.sb, next_frame++, -1);
        WritePlayer(&frame.sb, nullptr, &ps);
        for (const EntityState &e : ents)
            MSG_WriteDeltaEntity(&kZeroState, &e, &frame.sb, true, false);
        WriteEnd(&frame.sb);
        ServerSends(nullptr, &frame);
        ASSERT_EQ(cl->frame.serverframe, next_frame - 1) << cl->last_error;
    }

    // A reliable server command, and the client's moves that acknowledge it.
    void ServerCommand(const char *text) {
        Msg m;
        MSG_WriteByte(&m.sb, svc_servercmd);
        MSG_WriteString(&m.sb, text);
        ServerSends(&m, nullptr);
        Tick(40, 1);
        ClientTraffic();
    }

    int next_frame = 2;
};

TEST_F(Fight, AimsAtTheNearestPlayerClosesInAndFiresWithFreshPresses) {
    Spawn();
    if (HasFatalFailure())
        return;
    Zv_strncpyz(cl->configstrings[CS_MAXCLIENTS], "8", sizeof cl->configstrings[CS_MAXCLIENTS]);
    PlayerState ps{};
    ps.move.delta_angles[0] = 300;
    ps.move.delta_angles[1] = 1000;
    // The nearest player is 5, straight behind; 4 is no player model, 20
    // is past the player slots (a corpse), 3 is this client's own.
    SendFrame(ps, {Ent(1, 255, 400, 400), Ent(3, 255, 0), Ent(4, 1, 10), Ent(5, 255, -100), Ent(20, 255, 5)});
    ClientTraffic();
    Tick(400, 1);
    const std::vector<Move> moves = ClientTraffic().moves;
    ASSERT_GE(moves.size(), 8u);
    int fired = 0;
    for (const Move &m : moves) {
        const UserCmd &c = m.cmds[2];
        EXPECT_EQ(c.angles[1], static_cast<std::int16_t>((32768 - 1000) & 0xffff));
        // 12 units down over 100: a little under 7 degrees, pitch down positive.
        const float pitch = static_cast<float>(static_cast<std::int16_t>(c.angles[0] + 300)) * 360.0f / 65536.0f;
        EXPECT_NEAR(pitch, std::atan2(12.0f, 100.0f) * 180.0f / 3.14159265f, 0.02f);
        EXPECT_EQ(c.forwardmove, 100) << "close: only steps in";
        EXPECT_NE(c.sidemove, 0) << "dodges";
        fired += c.buttons & 1;
    }
    EXPECT_GT(fired, 0);
    EXPECT_LT(fired, static_cast<int>(moves.size())) << "let go now and then, so presses come again";

    // Far away: runs at it.
    SendFrame(ps, {Ent(3, 255, 0), Ent(5, 255, 1000)});
    Tick(100, 1);
    const std::vector<Move> far = ClientTraffic().moves;
    ASSERT_FALSE(far.empty());
    EXPECT_EQ(far.back().cmds[2].forwardmove, 400);
    EXPECT_EQ(far.back().cmds[2].angles[1], static_cast<std::int16_t>((0 - 1000) & 0xffff));

    // Dead: stands still and presses attack every other command to come back.
    ps.move.type = 2;
    SendFrame(ps, {Ent(3, 255, 0), Ent(5, 255, -100)});
    Tick(300, 1);
    const std::vector<Move> dead = ClientTraffic().moves;
    ASSERT_GE(dead.size(), 4u);
    int pressed = 0;
    for (const Move &m : dead) {
        EXPECT_EQ(m.cmds[2].forwardmove, 0);
        pressed += m.cmds[2].buttons & 1;
    }
    EXPECT_GE(pressed, static_cast<int>(dead.size()) / 2 - 1);
    EXPECT_LE(pressed, static_cast<int>(dead.size()) / 2 + 1);
}

TEST_F(Fight, AsksForAnotherWeaponNowAndThen) {
    Spawn();
    if (HasFatalFailure())
        return;
    ClientTraffic();
    const int begin = cl->begin_time;
    Tick(Com_MsecDelta(begin + TC_WEAPON_SWITCH_MSEC - 10, now), 5);
    EXPECT_TRUE(ClientTraffic().commands.empty());
    // One a period, each after the server took the one before.
    for (const char *expected : {"weapon 5", "weapon 6", "weapon 7"}) {
        Tick(Com_MsecDelta(begin + (cl->weapon_switches + 1) * TC_WEAPON_SWITCH_MSEC + 100, now), 5);
        EXPECT_EQ(ClientTraffic().commands, std::vector<std::string>{expected});
        ServerSends(nullptr, nullptr);
    }
    EXPECT_EQ(cl->weapon_switches, 3);
}

TEST_F(Fight, DeathsRespawnsScoresAndTheIntermissionCome) {
    Spawn();
    if (HasFatalFailure())
        return;
    Zv_strncpyz(cl->configstrings[CS_MAXCLIENTS], "8", sizeof cl->configstrings[CS_MAXCLIENTS]);
    // Move types: 0 playing, 1 spectator, 2 dead, 3 gibbed, 4 frozen.
    struct Step {
        int type;
        int frags;
        int layouts;
        int died, respawned;
        bool ended;
    };
    const Step steps[] = {{0, 0, 0, 0, 0, false}, {2, 0, 1, 1, 0, false}, {2, 0, 1, 1, 0, false},
                          {3, 0, 1, 1, 0, false}, {0, 1, 0, 1, 1, false}, {4, 2, 0, 1, 1, false},
                          {0, 2, 0, 1, 1, false}, {2, 2, 1, 2, 1, false}, {4, 3, 1, 2, 1, true},
                          {4, 4, 1, 2, 1, true}};
    for (const Step &step : steps) {
        PlayerState ps{};
        ps.move.type = step.type;
        ps.stats[13] = static_cast<std::int16_t>(step.frags);
        ps.stats[12] = static_cast<std::int16_t>(step.layouts);
        SendFrame(ps, {Ent(3, 255, 0)});
        EXPECT_EQ(cl->died, step.died);
        EXPECT_EQ(cl->respawned, step.respawned);
        EXPECT_EQ(cl->ended, step.ended);
        EXPECT_EQ(cl->frags, step.frags);
    }
    EXPECT_EQ(cl->end_frags, 3) << "the score when it began";
    EXPECT_TRUE(cl->dead_at_end) << "the intermission found the player dead";

    // Obituaries name this player as the victim; a killer is another player.
    ServerCommand("obry 3 5 4");
    ServerCommand("obry 3 3 25");
    ServerCommand("obry 3 0 32");
    ServerCommand("obry 3 9 2");   // past the player slots: not a player
    EXPECT_EQ(cl->deaths, 4);
    EXPECT_EQ(cl->deaths_by_players, 1);
    EXPECT_EQ(cl->count.bad, 0);
    ServerCommand("obry 3 x 2");
    EXPECT_EQ(cl->deaths, 4);
    EXPECT_EQ(cl->count.bad, 1);

    // The end of a match makes a playing fighter a spectator.
    TC_Init(cl.get(), 3, &server_adr, TC_FindScript("fight"), kZvport);
    next_frame = 2;
    Spawn();
    if (HasFatalFailure())
        return;
    for (const int type : {0, 0, 1, 1}) {
        PlayerState ps{};
        ps.move.type = type;
        ps.stats[13] = 5;
        SendFrame(ps, {Ent(3, 255, 0)});
    }
    EXPECT_TRUE(cl->ended);
    EXPECT_EQ(cl->end_frags, 5);
    EXPECT_FALSE(cl->dead_at_end);
}

TEST(BotScripts, UnknownNameHasNoScript) { EXPECT_EQ(TC_FindScript("dance"), nullptr); }

TEST(BotAddress, ServerAddressText) {
    TC_InitCore();
    struct Case {
        const char *text;
        bool ok;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:27960", true, 27960}, {"127.0.0.1", true, PORT_SERVER}, {"localhost:5", true, 5},
        {"127.0.0.1:0", false, 0},        {"127.0.0.1:65536", false, 0},   {"127.0.0:5", false, 0},
        {"127.0.0.1:", false, 0},         {":27910", false, 0},            {"127.0.0.1:27x", false, 0},
    };
    for (const Case &c : cases) {
        NetAdr a{};
        EXPECT_EQ(TC_ParseAddress(c.text, &a), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(a.kind, ADR_IP) << c.text;
        EXPECT_EQ(a.ip[0], 127) << c.text;
        EXPECT_EQ(a.ip[3], 1) << c.text;
        EXPECT_EQ(ntohs(a.port), c.port) << c.text;
    }
}

TEST(BotReport, LinesKeepTheirForm) {
    TC_InitCore();
    const NetAdr server = Loopback(27910);
    auto clients = std::make_unique<TestClient[]>(2);
    TC_Init(&clients[0], 0, &server, nullptr, 1);
    TC_Init(&clients[1], 1, &server, nullptr, 2);
    clients[0].state = TC_SPAWNED;
    clients[0].count.frames = 30;
    clients[1].state = TC_SPAWNED;
    clients[1].count.frames = 12;
    char line[256];
    TC_TotalLine(clients.get(), 2, line, sizeof line);
    EXPECT_STREQ(line, "total clients=2 connected=2 frames=42 bad=0 spawned=0 moved=0 frags=0 deaths=0");
    EXPECT_TRUE(TC_AllGood(clients.get(), 2));
    clients[0].own_entity_seen = true;
    clients[1].own_entity_seen = true;
    clients[0].farthest = 64.5f;
    clients[1].farthest = 64.0f;   // not more than 64
    TC_TotalLine(clients.get(), 2, line, sizeof line);
    EXPECT_STREQ(line, "total clients=2 connected=2 frames=42 bad=0 spawned=2 moved=1 frags=0 deaths=0");
    // Scores and obituaries add up over the clients; a score may be negative.
    clients[0].frags = 4;
    clients[1].frags = -1;
    clients[0].deaths = 2;
    clients[1].deaths = 5;
    TC_TotalLine(clients.get(), 2, line, sizeof line);
    EXPECT_STREQ(line, "total clients=2 connected=2 frames=42 bad=0 spawned=2 moved=1 frags=3 deaths=7");
    clients[0].frags = clients[1].frags = clients[0].deaths = clients[1].deaths = 0;
    clients[1].own_entity_seen = false;

    clients[1].count.bad = 1;
    EXPECT_FALSE(TC_AllGood(clients.get(), 2));
    clients[1].count.bad = 0;
    clients[1].state = TC_CONNECTED;
    TC_TotalLine(clients.get(), 2, line, sizeof line);
    EXPECT_STREQ(line, "total clients=2 connected=1 frames=42 bad=0 spawned=1 moved=1 frags=0 deaths=0");
    EXPECT_FALSE(TC_AllGood(clients.get(), 2));

    // A client that never got in says why, on its one line.
    clients[1].state = TC_CONNECTING;
    clients[1].count.frames = 0;
    Zv_strncpyz(clients[1].last_print, "Server is full.\n", sizeof clients[1].last_print);
    TC_ClientLine(&clients[1], line, sizeof line);
    EXPECT_STREQ(line, "client 1 state=connecting frames=0 bad=0 entities=0 bytes=0 last_print=\"Server is full.\"");
    char small[24];
    TC_ClientLine(&clients[1], small, sizeof small);
    EXPECT_STREQ(small, "client 1 state=connecti");
}

// ---------------------------------------------------------------------------
// End to end: a real dedicated server


constexpr int kEndToEndFrames = 20;   // two seconds of snapshots each

// The origin and model of the last "sv edict" answer in the server's output.
bool LastEdictAnswer(const std::string &log, float origin[3], int *model) {
    const std::string head = "stub: edict -> inuse ";
    const std::size_t at = log.rfind(head);
    if (at == std::string::npos)
        return false;
    const std::size_t o = log.find(" origin ", at);
    const std::size_t m = log.find(" model ", at);
    const std::size_t end = log.find('\n', at);
    if (o == std::string::npos || m == std::string::npos || m > end)
        return false;
    const char *p = log.data() + o + 8;
    const char *last = log.data() + m;
    for (int i = 0; i < 3; i++) {
        const auto r = std::from_chars(p, last, origin[i]);
        if (r.ec != std::errc())
            return false;
        p = r.ptr + (r.ptr < last ? 1 : 0);
    }
    const char *mp = log.data() + m + 7;
    return std::from_chars(mp, log.data() + end, *model).ec == std::errc();
}

bool AllSpawnedWithFrames(const TestClient *clients, int count) {
    for (int i = 0; i < count; i++)
        if (clients[i].state != TC_SPAWNED || clients[i].count.frames < kEndToEndFrames)
            return false;
    return true;
}

TEST(ZvbotsEndToEnd, TwoClientsDecodeEveryFrameFromADedicatedServer) {
    TC_InitCore();
    testutil::TempDir dir;
    std::filesystem::create_directories(dir.File("basecrv"));
    std::filesystem::create_symlink(STUB_GAME_SO, dir.File("basecrv/rulemod.so"));
    const std::string map = std::string(CORVAN_BINARY_DIR) + "/basecrv/maps/crvdm1.bsp";
    ASSERT_TRUE(std::filesystem::exists(map)) << map << " is not built";

    const int port = FreeUdpPort();
    ASSERT_GT(port, 0);
    ServerProcess server;
    ASSERT_TRUE(server.Start(dir.path, {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port",
                                        std::to_string(port), "+set", "fs_cdpath", CORVAN_BINARY_DIR, "+map",
                                        "crvdm1"}));

    const NetAdr adr = Loopback(port);
    constexpr int kClients = 2;
    auto clients = std::make_unique<TestClient[]>(kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Init(&clients[i], i, &adr, TC_FindScript(i ? "circle" : "walk"), 0);
        ASSERT_TRUE(TC_OpenSocket(&clients[i]));
    }
    const bool done = TC_RunClients(clients.get(), kClients, 20000, AllSpawnedWithFrames);

    // One entity both see is moved by the module and stopped again: both
    // follow it through the deltas to exactly where the module put it.
    int moved = 0;
    for (int n = 1; n < MAX_EDICTS && !moved && done; n++)
        if (TC_IsEntityInView(&clients[0], n) && TC_IsEntityInView(&clients[1], n))
            moved = n;
    float start_x = moved ? clients[0].entities[moved].origin[0] : 0;
    float origin[3] = {};
    int model = -1;
    bool answered = false;
    if (moved) {
        ASSERT_TRUE(server.Command("sv velocity " + std::to_string(moved) + " 10 0 0\n"));
        TC_RunClients(clients.get(), kClients, 1000, nullptr);
        ASSERT_TRUE(server.Command("sv velocity " + std::to_string(moved) + " 0 0 0\n"));
        TC_RunClients(clients.get(), kClients, 500, nullptr);
        ASSERT_TRUE(server.Command("sv edict " + std::to_string(moved) + "\n"));
        TC_RunClients(clients.get(), kClients, 500, nullptr);
        answered = LastEdictAnswer(testutil::ReadFile(server.log), origin, &model);
    }

    std::string report;
    char line[512];
    for (int i = 0; i < kClients; i++) {
        TC_ClientLine(&clients[i], line, sizeof line);
        report += std::string(line) + "\n";
    }
    TC_TotalLine(clients.get(), kClients, line, sizeof line);
    report += line;
    const bool running = server.Running();
    const bool good = TC_AllGood(clients.get(), kClients);
    for (int i = 0; i < kClients; i++) {
        TC_Disconnect(&clients[i]);
        TC_CloseSocket(&clients[i]);
    }
    server.Stop();

    EXPECT_TRUE(running) << testutil::ReadFile(server.log);
    EXPECT_TRUE(done) << report << "\n" << testutil::ReadFile(server.log);
    EXPECT_TRUE(good) << report;
    EXPECT_NE(report.find("connected=2 "), std::string::npos) << report;
    EXPECT_NE(report.find(" bad=0"), std::string::npos) << report;
    for (int i = 0; i < kClients; i++) {
        EXPECT_GT(clients[i].count.frames, 0) << report;
        EXPECT_NE(clients[i].zvport, clients[1 - i].zvport);
    }

    ASSERT_GT(moved, 0) << "no entity in both views\n" << report;
    ASSERT_TRUE(answered) << testutil::ReadFile(server.log);
    EXPECT_GE(origin[0] - start_x, 5.0f);
    for (int i = 0; i < kClients; i++) {
        const EntityState &e = clients[i].entities[moved];
        EXPECT_TRUE(TC_IsEntityInView(&clients[i], moved)) << i;
        EXPECT_EQ(e.model_index, model) << i;
        for (int k = 0; k < 3; k++)   // coordinates travel in whole units
            EXPECT_NEAR(e.origin[k], origin[k], 0.5f) << i << " axis " << k;
    }
}


// ---------------------------------------------------------------------------
// End to end: fights on real maps

constexpr const char *kMapPack = kOpenArenaPack;
// oa_ctf4ish has no deathmatch starts: its players spawn at its player start
// and team markers. (delta has none either, but its fall into space costs a
// fighter a point so often that the frag limit is a matter of luck; the bases
// of oa_bases5 lie so far apart that fighters seldom meet.)
constexpr const char *kFightMaps[] = {"oa_dm3", "oa_dm5", "oa_dm6", "oa_ctf4ish"};
constexpr int kFightMapCount = static_cast<int>(sizeof kFightMaps / sizeof kFightMaps[0]);
constexpr int kFighters = 8;
constexpr int kFragLimit = 5;
constexpr int kFightTimeScale = 10;
constexpr int kFightGameMsec = 360000;       // six minutes of game time
constexpr int kFightWallLimitMsec = 60000;   // however slow the machine
constexpr int kFightJoinGapMsec = 400;       // game time between two fighters' first packets
constexpr int kSettleGameMsec = 1000;        // frames after the intermission began, for the last obituaries

struct FightRun {
    const char *map;
    std::unique_ptr<testutil::TempDir> dir;
    ServerProcess server;
    int port = -1;
    TestClient *clients = nullptr;
    int best_before = 0;   // the highest score any fighter saw while all still played
    int ended_msec = -1;   // game time when every fighter had seen the play stop
    // Left alone from then on: the next match would start the scores anew.
    bool frozen = false;
    int ended_at[kFighters];   // game time each fighter saw the play stop, -1 not yet
};

void ReadFighter(TestClient *cl, int now) {
    for (int reads = 0; reads < 64 && TC_ReadPacket(cl, now); reads++) {
    }
}

bool AllEnded(const FightRun &run) {
    for (int i = 0; i < kFighters; i++)
        if (!run.clients[i].ended)
            return false;
    return true;
}

std::string FightReport(const FightRun &run) {
    std::string report = std::string(run.map) + ":\n";
    char line[512];
    for (int i = 0; i < kFighters; i++) {
        const TestClient &cl = run.clients[i];
        TC_ClientLine(&cl, line, sizeof line);
        char combat[240];
        std::snprintf(combat, sizeof combat,
                      " frags=%d deaths=%d by_players=%d died=%d respawned=%d ended=%d at_msec=%d at_frags=%d dead=%d "
                      "weapons=%d",
                      cl.frags, cl.deaths, cl.deaths_by_players, cl.died, cl.respawned, cl.ended ? 1 : 0,
                      run.ended_at[i], cl.end_frags, cl.dead_at_end ? 1 : 0, cl.weapon_switches);
        report += std::string(line) + combat + "\n";
    }
    TC_TotalLine(run.clients, kFighters, line, sizeof line);
    return report + line + "\n";
}

// The frag limit ends the match (no map change follows in deathmatch): the
// fighters become spectators with the scores they reached, and that stops
// the run.
TEST(ZvbotsFight, EightFightersOnFourRealMapsKillRespawnAndStopAtTheFragLimit) {
    ASSERT_TRUE(std::filesystem::exists(kMapPack)) << kMapPack << " is missing: install openarena-081-maps";
    TC_InitCore();

    // Every client socket first, so no server port picked below is one of
    // theirs, then a free port per server, all different.
    auto clients = std::make_unique<TestClient[]>(kFightMapCount * kFighters);
    std::vector<FightRun> runs(kFightMapCount);
    const NetAdr nowhere = Loopback(0);
    for (int m = 0; m < kFightMapCount; m++) {
        runs[m].map = kFightMaps[m];
        runs[m].clients = &clients[m * kFighters];
        for (int &at : runs[m].ended_at)
            at = -1;
        for (int i = 0; i < kFighters; i++) {
            TC_Init(&runs[m].clients[i], i, &nowhere, TC_FindScript("fight"), 0);
            ASSERT_TRUE(TC_OpenSocket(&runs[m].clients[i]));
        }
    }
    int ports[kFightMapCount];
    ASSERT_TRUE(DistinctFreeUdpPorts(ports, kFightMapCount));
    for (int m = 0; m < kFightMapCount; m++)
        runs[m].port = ports[m];

    // A deathmatch to the frag limit on each map, played from the start (no
    // warm-up), ten times faster than the clock; the dead come back only
    // when they press attack.
    for (FightRun &run : runs) {
        run.dir = std::make_unique<testutil::TempDir>();
        LinkGameFolder(run.dir->path, RULEMOD_SO, kMapPack);
        ASSERT_TRUE(run.server.Start(
            run.dir->path,
            {"+set", "dedicated", "1", "+set", "ip", "127.0.0.1", "+set", "port", std::to_string(run.port), "+set",
             "fs_cdpath", CORVAN_BINARY_DIR, "+set", "sv_maxclients", std::to_string(kFighters), "+set",
             "deathmatch", "1", "+set", "dowarmup", "0", "+set", "fraglimit", std::to_string(kFragLimit), "+set",
             "timescale",
             std::to_string(kFightTimeScale), "+map", run.map}));
        const NetAdr adr = Loopback(run.port);
        for (int i = 0; i < kFighters; i++)
            run.clients[i].server = adr;
    }

    // The clients' clock runs as fast as the servers' game time.
    const auto start = std::chrono::steady_clock::now();
    const int base = Sys_Milliseconds();
    std::vector<pollfd> fds;
    std::vector<TestClient *> owner;
    bool done = false;
    int game_msec = 0;
    while (!done && testutil::MsecSince(start) < kFightWallLimitMsec && game_msec < kFightGameMsec) {
        game_msec = testutil::MsecSince(start) * kFightTimeScale;
        const int now = base + game_msec;
        for (FightRun &run : runs)
            for (int i = 0; i < kFighters && i * kFightJoinGapMsec <= game_msec && !run.frozen; i++)
                TC_Frame(&run.clients[i], now);
        fds.clear();
        owner.clear();
        for (FightRun &run : runs) {
            for (int i = 0; i < kFighters && !run.frozen; i++) {
                TestClient *cl = &run.clients[i];
                if (cl->fd < 0 || cl->state == TC_DISCONNECTED)
                    continue;
                fds.push_back(pollfd{cl->fd, POLLIN, 0});
                owner.push_back(cl);
            }
        }
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 1) > 0) {
            const int later = base + testutil::MsecSince(start) * kFightTimeScale;
            for (std::size_t k = 0; k < fds.size(); k++)
                if (fds[k].revents & (POLLIN | POLLERR))
                    ReadFighter(owner[k], later);
        }
        done = true;
        for (FightRun &run : runs) {
            bool any = false;
            for (int i = 0; i < kFighters; i++)
                any = any || run.clients[i].ended;
            // Until the first fighter sees the play stop, no score may have
            // gone past the limit. (The frame that reaches it may still show
            // play: a player becomes a spectator at its next move.)
            if (!any)
                for (int i = 0; i < kFighters; i++)
                    run.best_before = std::max(run.best_before, run.clients[i].frags);
            for (int i = 0; i < kFighters; i++)
                if (run.ended_at[i] < 0 && run.clients[i].ended)
                    run.ended_at[i] = game_msec;
            if (run.ended_msec < 0 && AllEnded(run))
                run.ended_msec = game_msec;
            if (run.ended_msec >= 0 && game_msec - run.ended_msec >= kSettleGameMsec)
                run.frozen = true;
            done = done && run.frozen;
        }
    }

    std::vector<std::string> reports;
    std::vector<bool> running, good;
    for (FightRun &run : runs) {
        reports.push_back(FightReport(run));
        running.push_back(run.server.Running());
        good.push_back(TC_AllGood(run.clients, kFighters));
        for (int i = 0; i < kFighters; i++) {
            TC_Disconnect(&run.clients[i]);
            TC_CloseSocket(&run.clients[i]);
        }
        run.server.Stop();
    }

    for (int m = 0; m < kFightMapCount; m++) {
        const FightRun &run = runs[m];
        SCOPED_TRACE(run.map);
        const std::string log = testutil::ReadFile(run.server.log);
        EXPECT_TRUE(running[m]) << log;
        EXPECT_EQ(log.find("Game Error"), std::string::npos) << log;
        EXPECT_TRUE(good[m]) << reports[m];

        int frags = 0, deaths = 0, by_players = 0, best = 0, unseen = 0;
        for (int i = 0; i < kFighters; i++) {
            const TestClient &cl = run.clients[i];
            frags += cl.frags;
            deaths += cl.deaths;
            by_players += cl.deaths_by_players;
            best = std::max(best, cl.end_frags);
            // Every death seen in the frames came with its obituary, and
            // every obituary was followed by a frame of the player alive
            // again, but for one the end of the play found. (A client can
            // miss frames at ten times the clock, so the frames' own count
            // of deaths may fall short; the victims of the frame that ends a
            // match are put back at once and never show dead.)
            EXPECT_GE(cl.deaths, cl.died) << "fighter " << i << "\n" << reports[m];
            EXPECT_LE(cl.deaths_pending, 1) << "fighter " << i << "\n" << reports[m];
            unseen += cl.deaths_pending;
            EXPECT_GE(cl.respawned, cl.died - 1) << "fighter " << i << "\n" << reports[m];
            EXPECT_TRUE(cl.ended) << "fighter " << i << "\n" << reports[m];
            EXPECT_GT(cl.weapon_switches, 0);
        }
        EXPECT_LT(unseen, kFighters) << reports[m];
        EXPECT_GT(by_players, 0) << "no kills\n" << reports[m];
        // A kill scores one for the killer; a death by oneself or the world
        // costs the victim one.
        EXPECT_EQ(frags, by_players - (deaths - by_players)) << reports[m];
        EXPECT_LE(run.best_before, kFragLimit) << reports[m];
        EXPECT_EQ(best, kFragLimit) << "the play stopped at the frag limit\n" << reports[m];
        std::printf("%s", reports[m].c_str());
    }
    EXPECT_TRUE(done) << "the play did not stop for all after " << game_msec << " ms of game time";
}
}  // namespace
