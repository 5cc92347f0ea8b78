// Client connections on the fake network with the stub module on a
// writer-made map: connect and its refusals, userinfo and the "ip" key, the
// signon in rounds, moves with their replays and budget, string commands,
// downloads, dropping, and "nextserver".

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

using peer::Payload;
using peer::Peer;

// Drives the server through hand-made client packets and checks what comes back in four places:
// the out-of-band replies, the client's slot, the reliable queue and the lines the stub module
// prints. A test calls Start first, since slots are looked up in the running server's client
// array, then Join for a connected client or Spawn for one in the game. The server reads a packet
// inside the call that sends it, so a check can follow directly. Output and reliable data pile up
// until they are taken, so tests empty them before a step whose results they compare exactly.
class Connect : public ::testing::Test {
protected:
    // Extra arguments go after the developer setting, and the map file must be on disk before "map
    // arena" runs. Output and sent packets are cleared last, so a test sees nothing of the
    // startup. The two origins give the level two entities with baselines, which the signon test
    // counts on. Tests may call it again to begin with a new server.
    void Start(const std::vector<std::string> &args = {}) {
        std::vector<std::string> all = {"+set", "developer", "1"};
        all.insert(all.end(), args.begin(), args.end());
        svh::StartServer(all);
        peer::WriteMap("arena", {{0, 0, 64}, {100, 0, 64}});
        svh::Exec("map arena");
        ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
        svh::TakeOutput();
        fake::SentPackets().clear();
    }

    // Read from the server at each call, because a level change raises the count and a string
    // saved earlier then names the old level.
    static std::string Sc() { return std::to_string(svs.spawncount); }

    // Connected, with the signon left to the test.
    static ServerClient *Join(Peer &p, const std::string &userinfo = "\\name\\tester") {
        // Checks in the helpers that return a value are EXPECT, as ASSERT works only in functions
        // returning void. A failed join can therefore return null, and callers test the pointer
        // themselves.
        const auto replies = p.Connect(userinfo);
        EXPECT_EQ(replies, std::vector<std::string>{"client_connect"});
        ServerClient *cl = p.Slot();
        EXPECT_NE(cl, nullptr);
        return cl;
    }

    // Through the whole signon into the game.
    static ServerClient *Spawn(Peer &p, const std::string &userinfo = "\\name\\tester") {
        ServerClient *cl = Join(p, userinfo);
        if (!cl)
            return nullptr;
        // The server accepts "begin" straight after the connect as long as the spawn count is the
        // current one, so the configstring and baseline rounds can be left out here.
        p.Cmd("begin " + Sc());
        EXPECT_EQ(cl->state, CLIENT_SPAWNED);
        // Empties the queue so that later reads of the reliable stream hold only replies to the
        // test's own commands.
        peer::TakeReliable(cl);
        // Moves are charged against this budget in milliseconds. A fixed, ample value keeps the
        // number of commands run independent of how much time the server has handed out.
        cl->commandMsec = 1800;
        svh::TakeOutput();
        return cl;
    }

    // A move in the next packet after `lost` lost ones.
    static void SendMove(Peer &p, int lost = 0, int msec = 10, bool bad_check = false, const std::string &after = "") {
        Payload m;
        // The check value depends on the number the packet will carry, and Send adds 1 + lost to
        // the sequence afterwards. With sequence 5 and two packets lost, the move has to be built
        // for 8. Text in `after` follows the checked bytes, so it doesn't disturb the check value.
        m.Move(p.sequence + 1 + lost, 0, msec, bad_check);
        if (!after.empty())
            m.StringCmd(after);
        p.Send(m, lost);
    }

    // One line per user command the module ran, in order. In "ClientThink 1 10 3 0 0 0" the 1 is
    // the player's entity number, 10 the command's msec and 3 its forwardmove, which tells the
    // newest of a move's three commands from the older two.
    static std::vector<std::string> Thinks() {
        std::vector<std::string> out;
        for (const auto &l : svh::StubLines())
            if (l.rfind("ClientThink", 0) == 0)
                out.push_back(l);
        return out;
    }
};

// ---------------------------------------------------------------------------
// Connect

TEST_F(Connect, RefusalsReplyWithTheirTexts) {
    // Two slots, so that two joins fill the server further down. Those joins also show that none
    // of the refused connects before them kept a slot.
    Start({"+set", "sv_maxclients", "2"});
    struct Case {
        const char *what;
        int protocol;
        int challenge_delta;   // added to the right challenge; 1000 = ask none
        const char *userinfo;
        const char *reply;
    };
    // The rows differ in how far the connect gets. Protocol, challenge and userinfo are settled by
    // the server alone; the "game refuses" row passes all of these, and its reply carries the text
    // given under "stub_reject".
    const Case cases[] = {
        {"old protocol", 39, 0, "\\name\\a", "print\nServer is version 3.05.\n"},
        {"no challenge", 40, 1000, "\\name\\a", "print\nNo challenge for address.\n"},
        {"bad challenge", 40, 1, "\\name\\a", "print\nBad challenge.\n"},
        {"game refuses", 40, 0, "\\name\\a\\stub_reject\\go away", "print\ngo away\nConnection refused.\n"},
        {"semicolon", 40, 0, "\\name\\a;quit", "print\nInvalid userinfo.\nConnection refused.\n"},
        {"no room for ip", 40, 0, nullptr, "print\nUserinfo too long.\nConnection refused.\n"},
    };
    int host = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new address for each case, so a challenge handed out in one row can't serve another.
        // The "no challenge" row depends on an address that has never asked.
        Peer p(peer::IpAdr(10, 0, 1, host++, 27901));
        // 500 characters: valid, but "\ip\<address>" no longer fits.
        const std::string userinfo = c.userinfo ? c.userinfo : "\\name\\a\\pad\\" + std::string(489, 'p');
        int challenge = 0;
        if (c.challenge_delta != 1000) {
            p.Oob("getchallenge");
            // The reply reads "challenge <number>", and 10 characters cover the word and its
            // space. A delta of 0 sends the right number back; 1 sends one that is off by one. An
            // absent reply makes at() throw, which fails the test.
            challenge = std::stoi(p.Replies().at(0).substr(10)) + c.challenge_delta;
        }
        EXPECT_EQ(p.ConnectWith(challenge, userinfo, c.protocol), std::vector<std::string>{c.reply});
        EXPECT_EQ(p.Slot(), nullptr);
    }
    EXPECT_EQ(peer::Count(svh::StubLines(), "ClientConnect"), 1);   // only the one the game refused

    // Full: two slots taken, the third is turned away.
    Peer a(peer::IpAdr(10, 0, 2, 1, 1)), b(peer::IpAdr(10, 0, 2, 2, 1)), c(peer::IpAdr(10, 0, 2, 3, 1));
    // The three peers share the default zvport and port 1, so their IP addresses alone keep them
    // apart.
    Join(a);
    Join(b);
    EXPECT_EQ(c.Connect("\\name\\c"), std::vector<std::string>{"print\nServer is full.\n"});

    // A demo or cinematic running takes no remote players.
    sv.attractloop = 1;
    Peer d(peer::IpAdr(10, 0, 2, 4, 1));
    svh::TakeOutput();
    // Both slots are still taken here, yet the reply isn't "Server is full.", so the attract loop
    // check comes before the search for a slot. The challenge itself is still answered in this
    // state.
    EXPECT_EQ(d.Connect("\\name\\d"), std::vector<std::string>{"print\nConnection refused.\n"});
    EXPECT_NE(svh::Output().find("Remote connect in attract loop.  Ignored.\n"), std::string::npos);
}

TEST_F(Connect, AcceptedClientGetsItsChannelAndTheGameSeesItsRealAddress) {
    Start();
    Peer p(peer::IpAdr(10, 0, 0, 7, 27901), 4321);
    // The userinfo claims an "ip" of its own. The server has to replace that value with the
    // packet's source address before it stores the string or hands it to the module.
    ServerClient *cl = Join(p, "\\name\\bob\\ip\\1.2.3.4\\rate\\9000");
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->state, CLIENT_CONNECTED);
    EXPECT_EQ(cl - svs.clients, 0);
    // Client slots and entities are offset by one, because entity 0 is the world: slot 0 owns
    // entity 1, and the stub's lines name the client by that entity number.
    EXPECT_EQ(cl->edict, EDICT_NUM(1));
    EXPECT_EQ(cl->netchan.zvport, 4321);
    EXPECT_TRUE(cl->datagram.allowoverflow);
    EXPECT_EQ(cl->datagram.maxsize, MAX_MSGLEN);
    // The time of the connect is kept because a remote client's next connect is measured against
    // it.
    EXPECT_EQ(cl->lastconnect, svs.realtime);
    EXPECT_STREQ(cl->name, "bob");
    EXPECT_EQ(cl->rate, 9000);
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "10.0.0.7:27901");
    // The module saw the real address in both calls, never the claimed one.
    const auto lines = svh::StubLines();
    // The space after the 1 keeps the prefix from matching entity numbers such as 10.
    ASSERT_EQ(peer::Count(lines, "ClientConnect 1 "), 1);
    ASSERT_EQ(peer::Count(lines, "ClientUserinfoChanged 1 "), 1);
    for (const auto &l : lines) {
        if (l.rfind("Client", 0) == 0) {
            EXPECT_NE(l.find("\\ip\\10.0.0.7:27901"), std::string::npos) << l;
            EXPECT_EQ(l.find("1.2.3.4"), std::string::npos) << l;
        }
    }

    // A later userinfo is checked the same way.
    svh::TakeOutput();
    p.Send(Payload().Userinfo("\\name\\carol\\ip\\6.6.6.6"));
    EXPECT_STREQ(cl->name, "carol");
    EXPECT_STREQ(Info_ValueForKey(cl->userinfo, "ip"), "10.0.0.7:27901");
    // One line only: a userinfo message from a connected client reaches the module as a change and
    // isn't another connect.
    ASSERT_EQ(svh::StubLines().size(), 1u);
    EXPECT_EQ(svh::StubLines()[0], "ClientUserinfoChanged 1 \\name\\carol\\ip\\10.0.0.7:27901");

    // What a client could not have made, or what leaves no room for the
    // address, is ignored: the old userinfo stays and the module hears nothing.
    const std::string longinfo = "\\name\\dave\\pad\\" + std::string(490, 'p');
    for (const std::string &bad : {std::string("\\name\\da\"ve"), std::string("\\name\\da;ve"), longinfo}) {
        svh::TakeOutput();
        p.Send(Payload().Userinfo(bad));
        EXPECT_STREQ(cl->name, "carol");
        EXPECT_TRUE(svh::StubLines().empty());
    }
}

TEST_F(Connect, UserinfoSetsRateNameAndMessageLevel) {
    Start();
    Peer p;
    ServerClient *cl = Join(p);
    ASSERT_NE(cl, nullptr);
    struct Case {
        const char *userinfo;
        int rate;
        int messagelevel;
        const char *name;
    };
    // The rows run in order on one client, and some rely on the row before: "msg" is left at 2 by
    // the fourth row, still 2 in the fifth, which has no such key, and set back by the sixth. Rate
    // is held between 100 and 15000 and becomes 5000 when the key is absent. Names keep 31
    // characters. Masking turns 0xc1 into 0x41, "A", and 0xe2 into 0x62, "b".
    const Case cases[] = {
        {"\\name\\a\\rate\\50", 100, 0, "a"},
        {"\\name\\a\\rate\\20000", 15000, 0, "a"},
        {"\\name\\a", 5000, 0, "a"},
        {"\\name\\a\\rate\\3000\\msg\\2", 3000, 2, "a"},
        {"\\name\\a\\rate\\fast", 100, 2, "a"},              // no number: 0, raised to 100; "msg" unchanged
        {"\\name\\a\\msg\\0", 5000, 0, "a"},
        {"\\name\\0123456789012345678901234567890123456789", 5000, 0, "0123456789012345678901234567890"},
        {"\\name\\\xc1\xe2z", 5000, 0, "Abz"},              // masked to 7 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userinfo);
        p.Send(Payload().Userinfo(c.userinfo));
        EXPECT_EQ(cl->rate, c.rate);
        EXPECT_EQ(cl->messagelevel, c.messagelevel);
        EXPECT_STREQ(cl->name, c.name);
    }
}

TEST_F(Connect, LoopbackNeedsNoChallengeAndRemoteReconnectsWaitTheirLimit) {
    Start();
    Peer local(peer::Loopback(), 7);
    ServerClient *l = Join(local);
    ASSERT_NE(l, nullptr);
    // No time has passed since the first connect, and the challenge is a plain 0. A remote address
    // would be turned away on either count, while loopback is accepted and gets its old slot back.
    EXPECT_EQ(local.ConnectWith(0, "\\name\\again"), std::vector<std::string>{"client_connect"});
    EXPECT_EQ(local.Slot(), l);

    // Set before the join, which records it as the connect time. The large value matters later:
    // when the level change puts real time back to 0, a recorded time left at 600000 would lie far
    // in the future.
    svs.realtime = 600000;
    Peer p(peer::IpAdr(10, 0, 0, 9, 27901), 55);
    ServerClient *cl = Join(p);
    ASSERT_NE(cl, nullptr);
    svh::TakeOutput();
    // Too soon: not even a reply, and the slot is left as it was.
    svs.realtime += 2999;
    p.Oob("getchallenge");
    // The same challenge is used for all three attempts below, so it has to stay valid across the
    // refusal and the level change.
    const int challenge = std::stoi(p.Replies().at(0).substr(10));
    EXPECT_TRUE(p.ConnectWith(challenge, "\\name\\hasty").empty());
    EXPECT_NE(svh::Output().find("10.0.0.9:27901:reconnect rejected : too soon\n"), std::string::npos);
    EXPECT_STREQ(cl->name, "tester");

    // A level change resets real time; the limit still counts from the connect.
    svh::Exec("gamemap arena");
    // Real time is 0 again, but the 2999 ms already waited still count. The attempt at 0 is
    // therefore refused as too soon, and at 1 the wait reaches 3000 and the connect is accepted.
    ASSERT_EQ(svs.realtime, 0);
    EXPECT_TRUE(p.ConnectWith(challenge, "\\name\\hasty").empty());
    svs.realtime = 1;
    svh::TakeOutput();
    EXPECT_EQ(p.ConnectWith(challenge, "\\name\\later"), std::vector<std::string>{"client_connect"});
    EXPECT_NE(svh::Output().find("10.0.0.9:27901:reconnect\n"), std::string::npos);
    // A reconnect from the same address and zvport takes over its old slot, now with the new
    // userinfo, and doesn't use up a second one.
    EXPECT_EQ(p.Slot(), cl);
    EXPECT_STREQ(cl->name, "later");
}

TEST_F(Connect, ZvportIsOneUnsignedShortFromTheConnectLineToThePackets) {
    Start();
    struct Case {
        const char *on_line;
        int header;   // what the client's packet header carries
    };
    int host = 1;
    // The header has two bytes for the zvport, so the number on the connect line must be reduced
    // to the same 16 bits or later packets won't find their slot. "-2" and "65534" both become
    // 0xfffe, and 70000 becomes 70000 - 65536 = 4464.
    for (const Case c : {Case{"65534", 0xfffe}, Case{"-2", 0xfffe}, Case{"70000", 70000 & 0xffff}, Case{"0", 0}}) {
        SCOPED_TRACE(c.on_line);
        Peer p(peer::IpAdr(10, 0, 3, host++, 27901), c.header);
        p.Oob("getchallenge");
        const std::string challenge = p.Replies().at(0).substr(10);
        // Written by hand, since the peer's own connect would put the already reduced header value
        // on the line.
        p.Oob(std::string("connect 40 ") + c.on_line + " " + challenge + " \"\\name\\z\"");
        ASSERT_EQ(p.Replies(), std::vector<std::string>{"client_connect"});
        ServerClient *cl = p.Slot();
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(cl->netchan.zvport, c.header);
        svh::TakeOutput();
        p.Cmd("stubword");
        // The module hears the word only if the packet was matched to the slot, which is what
        // proves that header and connect line agree.
        EXPECT_EQ(peer::Count(svh::StubLines(), "ClientCommand"), 1);
    }
}

// ---------------------------------------------------------------------------
// Signon

TEST_F(Connect, SignonTranscriptRunsInRoundsWithinTheBudget) {
    Start();
    // Enough config strings and baselines for several rounds each.
    for (int i = 0; i < 40; i++)
        Zv_strncpyz(sv.configstrings[1600 + i], (std::to_string(i) + std::string(60, 'c')).c_str(),
                    MAX_CONFIGSTRING_CHARS);
    // Origins that differ from entity to entity make each baseline's bytes different, and the
    // reader compares these with the server's table. A baseline sent under the wrong number would
    // not pass.
    for (int e = 200; e < 300; e++) {
        sv.baselines[e].number = e;
        sv.baselines[e].model_index = 3;
        sv.baselines[e].origin[0] = static_cast<float>(e);
        sv.baselines[e].origin2[0] = static_cast<float>(e);
    }
    sv.baselines[300].number = 300;
    sv.baselines[300].sound = 9;   // a sound alone gives a baseline too
    // The expected lists come from the server's own tables, in index order and including what the
    // map load put there, so the test doesn't depend on how many strings a level sets.
    std::vector<int> expect_cs;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (sv.configstrings[i][0])
            expect_cs.push_back(i);
    std::vector<int> expect_bl;
    for (int e = 0; e < MAX_EDICTS; e++)
        if (sv.baselines[e].model_index || sv.baselines[e].sound || sv.baselines[e].effects)
            expect_bl.push_back(e);
    // 100 from the loop, one with a sound alone, and the map's two.
    ASSERT_GE(expect_bl.size(), 103u);   // the map's two entities too

    Peer p;
    ServerClient *cl = Join(p);
    ASSERT_NE(cl, nullptr);
    const std::string sc = Sc();

    p.Cmd("new");
    // The reply ends with the client's next step: text after "cmd" is what a client sends back to
    // the server. The test plays that part and follows these lines from round to round.
    EXPECT_EQ(peer::TakeReliable(cl),
              (std::vector<std::string>{"serverdata 40 " + sc + " 0 " + Cvar_VariableString("fs_gamedir") + " 0 arena",
                                        "stringcmd cmd configstrings " + sc + " 0"}));

    // Each round stops adding once 1000 bytes are queued.
    std::vector<int> got_cs;
    std::string next = "configstrings " + sc + " 0";
    int rounds = 0;
    // The limit of 20 ends the test if the server keeps asking for one more round.
    for (; rounds < 20; rounds++) {
        p.Cmd(next);
        // Taken before TakeReliable, which clears the message.
        const int size = cl->netchan.message.cursize;
        const auto lines = peer::TakeReliable(cl);
        ASSERT_FALSE(lines.empty());
        int before_last = 0;
        // Stops short of the last line, which is the follow-up command and not a config string.
        for (std::size_t i = 0; i + 1 < lines.size(); i++) {
            ASSERT_EQ(lines[i].rfind("servercmd cs ", 0), 0u) << lines[i];
            // 13 is the length of "servercmd cs ", and stoi stops at the space after the index.
            const int index = std::stoi(lines[i].substr(13));
            got_cs.push_back(index);
            EXPECT_EQ(lines[i], "servercmd cs " + std::to_string(index) + " \"" + sv.configstrings[index] + "\"");
            // Sums the size of every config string in the round but the last. The reader's
            // "servercmd " (10 characters) isn't on the wire, while an opcode and a terminating
            // zero are: "cs 1610" with its 62 characters of text is 72 long and takes 74 bytes.
            if (i + 2 < lines.size())
                before_last += static_cast<int>(lines[i].size()) - 10 + 2;   // opcode, text, terminator
        }
        // The string that crosses 1000 is the last one added, so what came before it must be
        // below. The whole message may exceed 1000 by that one string and the follow-up command,
        // which the next check allows for.
        EXPECT_LT(before_last, 1000);
        EXPECT_LE(size, 1000 + 80 + 40);
        const std::string &last = lines.back();
        if (last == "stringcmd cmd baselines " + sc + " 0")
            break;
        ASSERT_EQ(last.rfind("stringcmd cmd configstrings " + sc + " ", 0), 0u) << last;
        // A round that asks for another must have used up its budget; stopping early would cost
        // needless round trips.
        EXPECT_GE(size, 1000);
        // Drops "stringcmd cmd ", 14 characters, which leaves the command with the index to go on
        // from.
        next = last.substr(14);
    }
    EXPECT_GE(rounds, 2);
    // Equal lists mean that nothing was skipped, repeated or reordered where one round ends and
    // the next begins.
    EXPECT_EQ(got_cs, expect_cs);

    std::vector<int> got_bl;
    next = "baselines " + sc + " 0";
    rounds = 0;
    // The same walk for baselines. It ends when the server sends "precache" in place of another
    // "baselines" step.
    for (; rounds < 20; rounds++) {
        p.Cmd(next);
        const auto lines = peer::TakeReliable(cl);
        ASSERT_FALSE(lines.empty());
        for (std::size_t i = 0; i + 1 < lines.size(); i++) {
            ASSERT_EQ(lines[i].rfind("baseline ", 0), 0u) << lines[i];
            got_bl.push_back(std::stoi(lines[i].substr(9)));
        }
        const std::string &last = lines.back();
        if (last == "stringcmd precache " + sc)
            break;
        ASSERT_EQ(last.rfind("stringcmd cmd baselines " + sc + " ", 0), 0u) << last;
        next = last.substr(14);
    }
    EXPECT_GE(rounds, 1);
    EXPECT_EQ(got_bl, expect_bl);

    svh::TakeOutput();
    p.Cmd("begin " + sc);
    EXPECT_EQ(cl->state, CLIENT_SPAWNED);
    // The single line shows that the module isn't called during the rounds' last step except to
    // begin the player.
    EXPECT_EQ(svh::StubLines(), std::vector<std::string>{"ClientBegin 1"});
    EXPECT_TRUE(peer::TakeReliable(cl).empty());
}

TEST_F(Connect, OutOfOrderOrStaleSignonStepsChangeNothingOrRestart) {
    Start();
    Peer p;
    ServerClient *cl = Join(p);
    ASSERT_NE(cl, nullptr);
    const int sc = svs.spawncount;
    struct Case {
        std::string command;
        const char *message;
    };
    // Counts below and above the current one are both stale, and so is a missing argument.
    const Case stale[] = {
        {"configstrings " + std::to_string(sc - 1) + " 0", "SV_Configstrings_f from different level\n"},
        {"baselines " + std::to_string(sc + 1) + " 0", "SV_Baselines_f from different level\n"},
        {"begin " + std::to_string(sc + 7), "SV_Begin_f from different level\n"},
        {"begin", "SV_Begin_f from different level\n"},
    };
    for (const Case &c : stale) {
        SCOPED_TRACE(c.command);
        svh::TakeOutput();
        p.Cmd(c.command);
        EXPECT_NE(svh::Output().find(c.message), std::string::npos) << svh::Output();
        const auto lines = peer::TakeReliable(cl);
        // A stale step is answered as "new" would be: the serverdata with the current count, then
        // the first configstrings step. A client that missed a level change thus starts over with
        // valid numbers.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("serverdata 40 " + std::to_string(sc) + " ", 0), 0u);
        EXPECT_EQ(lines[1], "stringcmd cmd configstrings " + std::to_string(sc) + " 0");
        EXPECT_EQ(cl->state, CLIENT_CONNECTED);
        EXPECT_TRUE(svh::StubLines().empty());
    }

    // Start indexes outside the tables read nothing outside them.
    p.Cmd("configstrings " + std::to_string(sc) + " 0");
    const auto from_zero = peer::TakeReliable(cl);
    p.Cmd("configstrings " + std::to_string(sc) + " -5");
    // A negative start is treated as 0, so the round is the same as the one from the beginning.
    EXPECT_EQ(peer::TakeReliable(cl), from_zero);
    p.Cmd("configstrings " + std::to_string(sc) + " 99999");
    // A start past the end leaves nothing to send, and the reply goes straight on to the next
    // stage.
    EXPECT_EQ(peer::TakeReliable(cl), std::vector<std::string>{"stringcmd cmd baselines " + std::to_string(sc) + " 0"});
    p.Cmd("baselines " + std::to_string(sc) + " 5000");
    EXPECT_EQ(peer::TakeReliable(cl), std::vector<std::string>{"stringcmd precache " + std::to_string(sc)});

    p.Cmd("begin " + std::to_string(sc));
    ASSERT_EQ(cl->state, CLIENT_SPAWNED);
    peer::TakeReliable(cl);
    for (const char *word : {"new", "configstrings", "baselines"}) {
        SCOPED_TRACE(word);
        svh::TakeOutput();
        p.Cmd(std::string(word) + " " + std::to_string(sc) + " 0");
        // The server's message spells this one word with a capital. The comparison goes through
        // std::string because `word` is a pointer, and == on two pointers would not compare the
        // text.
        EXPECT_NE(svh::Output().find(std::string(word == std::string("new") ? "New" : word) +
                                     " not valid -- already spawned\n"),
                  std::string::npos)
            << svh::Output();
        EXPECT_TRUE(peer::TakeReliable(cl).empty());
        EXPECT_EQ(cl->state, CLIENT_SPAWNED);
    }
}

// ---------------------------------------------------------------------------
// Client messages

TEST_F(Connect, OnlyTheFirstMoveOfAPacketRunsAndNothingAfterTheSecondIsRead) {
    Start();
    Peer p;
    ServerClient *cl = Spawn(p);
    ASSERT_NE(cl, nullptr);
    Payload m;
    // Both moves carry a valid check value for this packet, so the second is turned down for being
    // second. Reading stops there, which is why the string command behind it has no effect
    // although it is well formed.
    m.Move(p.sequence + 1, 0).Move(p.sequence + 1, 0).StringCmd("stubword");
    p.Send(m);
    // No packet was lost, so of the move's three commands just the newest, with forwardmove 3, is
    // run.
    EXPECT_EQ(Thinks(), std::vector<std::string>{"ClientThink 1 10 3 0 0 0"});
    EXPECT_EQ(peer::Count(svh::StubLines(), "ClientCommand"), 0);
    EXPECT_EQ(cl->state, CLIENT_SPAWNED);
}

TEST_F(Connect, TenStringCommandsInOnePacketRunSeven) {
    Start();
    Peer p;
    ASSERT_NE(Spawn(p), nullptr);
    Payload m;
    for (int i = 0; i < 10; i++)
        m.StringCmd("stubword " + std::to_string(i));
    // The commands share one packet because the limit is counted per packet. The first seven run
    // in the order they were written.
    p.Send(m);
    std::vector<std::string> expect;
    for (int i = 0; i < 7; i++)
        expect.push_back("ClientCommand 1 stubword " + std::to_string(i));
    EXPECT_EQ(svh::StubLines(), expect);
}

TEST_F(Connect, LostPacketsAreMadeUpFromTheStoredCommandsOnlyWhileFewerThanTwenty) {
    struct Case {
        int lost;
        int thinks;   // then the last three are oldest, old, new as far as run
    };
    // One loss is covered by the packet's old command, two by oldest and old. Beyond that the
    // stored command fills in: 5 lost gives 3 replays and the 3 fresh commands, 6 in all, and 19
    // lost gives 17 and 3. From 20 on nothing is made up and the newest command runs alone.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{5, 6}, Case{19, 20}, Case{20, 1}, Case{25, 1}}) {
        SCOPED_TRACE(c.lost);
        Start();
        Peer p;
        ServerClient *cl = Spawn(p);
        ASSERT_NE(cl, nullptr);
        SendMove(p);   // stores a last command: forwardmove 3
        svh::TakeOutput();
        cl->commandMsec = 1800;
        // 7 ms here against 10 ms in the stored command, so each think line shows which of the two
        // it came from.
        SendMove(p, c.lost, 7);
        const auto thinks = Thinks();
        ASSERT_EQ(static_cast<int>(thinks.size()), c.thinks);
        const int replays = c.thinks > 3 ? c.thinks - 3 : 0;
        for (int i = 0; i < replays; i++)
            EXPECT_EQ(thinks[i], "ClientThink 1 10 3 0 0 0") << i;   // the stored command
        // What isn't a replay comes from this packet, counted back from the newest. With one
        // packet lost there are 2 fresh commands, and the loop expects forwardmove 2, then 3.
        const int fresh = c.thinks - replays;
        for (int i = 0; i < fresh; i++)
            EXPECT_EQ(thinks[replays + i], "ClientThink 1 7 " + std::to_string(3 - fresh + 1 + i) + " 0 0 0");
        // The newest command replaces the stored one however many were run, ready for the next
        // gap.
        EXPECT_EQ(cl->lastcmd.forwardmove, 3);
        EXPECT_EQ(cl->lastcmd.msec, 7);
    }
}

TEST_F(Connect, MovesThatMustNotRun) {
    Start({"+set", "sv_enforcetime", "0"});
    Peer p;
    ServerClient *cl = Spawn(p);
    ASSERT_NE(cl, nullptr);

    // A bad check value: nothing of the packet runs, the stored command stays.
    SendMove(p, 0, 10, true, "stubword");
    // Not even the string command after the move has run: a wrong check value ends the reading of
    // the packet. The client keeps its slot, as the steps below go on using it.
    EXPECT_TRUE(svh::StubLines().empty());
    EXPECT_EQ(cl->lastcmd.forwardmove, 0);

    // Paused: the command is kept but the module hears nothing.
    Cvar_Set("paused", "1");
    SendMove(p, 2);
    EXPECT_TRUE(Thinks().empty());
    // The command is stored while paused, so a gap after the pause is filled from the latest input
    // and not from an old one.
    EXPECT_EQ(cl->lastcmd.forwardmove, 3);
    Cvar_Set("paused", "0");

    // The time budget: only enforced when asked; the overdrawn command is not run.
    for (const char *enforce : {"0", "1"}) {
        SCOPED_TRACE(enforce);
        Cvar_Set("sv_enforcetime", enforce);
        cl->commandMsec = 25;
        svh::TakeOutput();
        SendMove(p, 2, 10);   // oldest, old, new: 10 ms each
        // The budget goes 25, 15, 5, -5. The third command is the one that overdraws it: it is
        // skipped when the limit is enforced and run when it isn't. The amount is charged both
        // times, so the budget ends at -5 either way.
        EXPECT_EQ(Thinks().size(), enforce[0] == '1' ? 2u : 3u);
        EXPECT_EQ(svh::Output().find("commandMsec underflow from tester\n") != std::string::npos, enforce[0] == '1');
        EXPECT_EQ(cl->commandMsec, -5);
    }

    // A client still in its signon runs no moves and asks for a full frame.
    Peer q(peer::IpAdr(10, 0, 0, 2, 27901), 99);
    ServerClient *connecting = Join(q);
    ASSERT_NE(connecting, nullptr);
    // Planted so that the change to -1 shows. The move names frame 9, and neither number may
    // remain while the client is still signing on.
    connecting->lastframe = 4;
    svh::TakeOutput();
    Payload m;
    m.Move(q.sequence + 1, 9);
    q.Send(m);
    EXPECT_EQ(connecting->lastframe, -1);
    EXPECT_TRUE(Thinks().empty());
}

TEST_F(Connect, MalformedMessagesDropTheClient) {
    struct Case {
        const char *what;
        std::vector<int> bytes;
        bool then_command;   // a string command follows that must not run
        const char *message;
    };
    // In the first row clc_nop is accepted and the 7 after it is not. The cut move has its check
    // byte but two of the four bytes of the frame number, so the read runs past the end. No
    // command follows it, because those bytes would be taken as the missing part of the move.
    const Case cases[] = {
        {"unknown opcode", {clc_nop, 7}, true, "SV_ReadClientMessage: unknown command char\n"},
        {"opcode 0", {0}, true, "SV_ReadClientMessage: unknown command char\n"},
        {"cut move", {clc_move, 0x12, 1, 0}, false, "SV_ReadClientMessage: badread\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Peer p;
        ServerClient *cl = Spawn(p);
        ASSERT_NE(cl, nullptr);
        Payload m;
        for (int b : c.bytes)
            m.Byte(b);
        if (c.then_command)
            m.StringCmd("stubword");
        p.Send(m);
        EXPECT_NE(svh::Output().find(c.message), std::string::npos) << svh::Output();
        EXPECT_EQ(cl->state, CLIENT_ZOMBIE);
        EXPECT_STREQ(cl->name, "");
        // The client is told before it goes: the message waits in its channel while the slot is a
        // zombie. The name is already empty by then.
        EXPECT_EQ(peer::TakeReliable(cl), std::vector<std::string>{"disconnect"});
        // The module hears of the disconnect and nothing else, so the string command behind the
        // bad bytes was not run.
        EXPECT_EQ(svh::StubLines(), std::vector<std::string>{"ClientDisconnect 1"});
    }
}

TEST_F(Connect, DisconnectEndsThePacketAndOtherWordsGoToTheModuleInAGameOnly) {
    Start();
    Peer p;
    ServerClient *cl = Spawn(p);
    ASSERT_NE(cl, nullptr);
    svh::TakeOutput();
    p.Cmd("info");
    // "info" is a word the engine handles itself. The listing goes to the server's output and the
    // client is sent nothing.
    EXPECT_NE(svh::Output().find("sv_maxclients"), std::string::npos) << svh::Output();
    EXPECT_TRUE(peer::TakeReliable(cl).empty());

    // All three are in one packet. The first shows that commands ahead of the disconnect still
    // run, the last that reading stops at it.
    p.Send(Payload().StringCmd("stubword one").StringCmd("disconnect").StringCmd("stubword two"));
    EXPECT_EQ(svh::StubLines(),
              (std::vector<std::string>{"ClientCommand 1 stubword one", "ClientDisconnect 1"}));
    EXPECT_EQ(cl->state, CLIENT_ZOMBIE);

    // Outside a game level words the engine does not know are dropped.
    Peer q(peer::IpAdr(10, 0, 0, 3, 27901), 5);
    ASSERT_NE(Join(q), nullptr);
    sv.state = SS_CINEMATIC;
    svh::TakeOutput();
    q.Cmd("stubword");
    EXPECT_TRUE(svh::StubLines().empty());
}

// ---------------------------------------------------------------------------
// Downloads

class Download : public Connect {
protected:
    ServerClient *cl = nullptr;
    Peer p;
    std::string media;   // models/box.md2, 2500 bytes that do not compress

    void SetUp() override {
        // The files are there before the file system indexes its packs.
        testutil::EnterTempGameDir();
        // A fixed pattern, so each run gets the same bytes and a chunk can be compared with its
        // place in the file.
        for (int i = 0; i < 2500; i++)
            media += static_cast<char>((i * 7919 + (i >> 3) * 104729) & 0xff);
        testutil::WriteFile("basecrv/models/box.md2", media);
        testutil::WriteFile("basecrv/players/male/tris.md2", "player");
        testutil::WriteFile("basecrv/sound/a.wav", "wave");
        // This file and models/x.cfg exist so that their refusal comes from the rules and not from
        // a missing file. The same holds for the packed map and the player model.
        testutil::WriteFile("basecrv/server.cfg", "rcon_password secret\n");
        testutil::WriteFile("basecrv/models/x.cfg", "bind x quit\n");
        zipw::Write("basecrv/pak0.pk3", {zipw::Stored("maps/packed.bsp", "IBSP"), zipw::Stored("models/packed.md2", "pk")});
        Start();
        cl = Join(p);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `cl`
        // without checking it.
        ASSERT_NE(cl, nullptr);
        svh::TakeOutput();
    }

    // Sends one command in its own packet and takes all that it queued, which leaves the reliable
    // message empty for the next request.
    std::vector<std::string> Ask(const std::string &command) {
        p.Cmd(command);
        return peer::TakeReliable(cl);
    }
};

TEST_F(Download, OnlyMediaInItsFoldersIsServed) {
    // A refusal is a download message with size -1 and percent 0. The reader takes a negative size
    // as no data, hence the last 0.
    const std::vector<std::string> refused = {"download -1 0 0"};
    const char *names[] = {
        "",                          // no name
        "box.md2",                   // no folder
        "../basecrv/models/box.md2", // climbs
        "models/../server.cfg",
        ".models/box.md2",           // leading dot
        "/models/box.md2",           // absolute
        "models//box.md2",
        "models\\box.md2",
        "models/c:box.md2",
        "models/box\x7f.md2",
        "models/x.cfg",              // configuration, whatever the folder
        "server.cfg",
        "maps/arena.txt",            // maps are .bsp only
        "maps/a.sav", "maps/a.sv2", "sound/a.log", "models/rulemod.so", "players/rulemod.dll", "textures/x.ssv",
        "rulemod.so",
        "config/box.md2",            // no media folder
        "MODELS/box.md2",            // folders match case-sensitively
        "players/male/tris.md2",     // players are off by default
        "models/missing.md2",
        "maps/packed.bsp",           // a map from a pack
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Quoted, so that the empty name still arrives as an argument.
        EXPECT_EQ(Ask(std::string("download \"") + name + "\""), refused);
        EXPECT_EQ(cl->download, nullptr);
    }
    // Allowed: a map on disk, media from a pack, players once switched on.
    const auto map = Ask("download maps/arena.bsp");
    ASSERT_EQ(map.size(), 1u);
    // The map is larger than one chunk, so the first reply is a full 1024 bytes. Its percent
    // depends on the file's size and isn't checked.
    EXPECT_EQ(map[0].rfind("download 1024 ", 0), 0u) << map[0];
    EXPECT_EQ(Ask("download models/packed.md2"), std::vector<std::string>{"download 2 100 2"});
    Cvar_Set("allow_download_players", "1");
    EXPECT_EQ(Ask("download players/male/tris.md2"), std::vector<std::string>{"download 6 100 6"});
    EXPECT_EQ(Ask("download sound/a.wav"), std::vector<std::string>{"download 4 100 4"});

    // Each switch turns its folder off; the main one everything.
    struct Toggle {
        const char *cvar;
        const char *name;
    };
    for (const Toggle t : {Toggle{"allow_download_models", "models/packed.md2"},
                           Toggle{"allow_download_sounds", "sound/a.wav"},
                           Toggle{"allow_download_players", "players/male/tris.md2"},
                           Toggle{"allow_download_maps", "maps/arena.bsp"}, Toggle{"allow_download", "sound/a.wav"}}) {
        SCOPED_TRACE(t.cvar);
        Cvar_Set(t.cvar, "0");
        EXPECT_EQ(Ask(std::string("download ") + t.name), refused);
        // Switched back on before the next row, so each refusal is due to one switch alone.
        // "allow_download" comes last and refuses a sound whose own switch is on.
        Cvar_Set(t.cvar, "1");
        EXPECT_NE(Ask(std::string("download ") + t.name), refused);
    }
}

TEST_F(Download, ChunksOf1024Then452WithTheirPercents) {
    // Percents count the bytes sent so far, rounded down: 1024 * 100 / 2500 = 40.96 gives 40, and
    // 2048 gives 81. The third chunk holds the remaining 2500 - 2048 = 452 bytes.
    EXPECT_EQ(Ask("download models/box.md2"), std::vector<std::string>{"download 1024 40 1024"});
    EXPECT_EQ(Ask("nextdl"), std::vector<std::string>{"download 1024 81 1024"});
    p.Cmd("nextdl");
    // Four bytes come before the data: the opcode, a two-byte size and the percent. The message is
    // examined here before it is taken, because the text lines don't carry the file's bytes.
    ASSERT_EQ(cl->netchan.message.cursize, 4 + 452);
    EXPECT_EQ(std::memcmp(cl->netchan.message.data + 4, media.data() + 2048, 452), 0);
    EXPECT_EQ(peer::TakeReliable(cl), std::vector<std::string>{"download 452 100 452"});
    // The last chunk closes the download, so a further "nextdl" has nothing to continue and gets
    // no reply.
    EXPECT_EQ(cl->download, nullptr);
    EXPECT_TRUE(Ask("nextdl").empty());

    // An offset resumes, is capped at the size, and is never negative.
    EXPECT_EQ(Ask("download models/box.md2 2000"), std::vector<std::string>{"download 500 100 500"});
    EXPECT_EQ(Ask("download models/box.md2 999999"), std::vector<std::string>{"download 0 100 0"});
    EXPECT_EQ(Ask("download models/box.md2 -300"), std::vector<std::string>{"download 1024 40 1024"});
    // A new request replaces the one under way.
    EXPECT_EQ(Ask("download sound/a.wav"), std::vector<std::string>{"download 4 100 4"});
    EXPECT_EQ(cl->download, nullptr);
}

TEST_F(Download, ChunksLeaveTheReliableMessageSendableInOnePacket) {
    // Other reliable data already queued shrinks the chunk; file data that
    // does not compress still goes out whole.
    for (int i = 0; i < 30; i++)
        SV_ClientPrintf(cl, PRINT_HIGH, "%s", std::string(20, 'q').c_str());
    const int queued = cl->netchan.message.cursize;
    ASSERT_GT(queued, 700);
    p.Cmd("download models/box.md2");
    // The chunk is appended behind the queued prints, so its header starts where they end. The
    // size is stored low byte first.
    const byte *at = cl->netchan.message.data + queued;
    ASSERT_EQ(at[0], svc_download);
    const int size = at[1] | (at[2] << 8);
    // The whole message may reach MAX_COMPRESSED_LEN + 1 bytes. What is queued and the chunk's 4
    // header bytes come off that, and the rest is filled with file data to the last byte.
    EXPECT_EQ(size, MAX_COMPRESSED_LEN + 1 - queued - 4);
    EXPECT_EQ(cl->netchan.message.cursize, MAX_COMPRESSED_LEN + 1);
    EXPECT_EQ(at[3], static_cast<byte>(size * 100 / 2500));

    fake::SentPackets().clear();
    Netchan_Transmit(&cl->netchan, 0, nullptr);   // must not be the fatal overflow
    ASSERT_EQ(fake::SentPackets().size(), 1u);
    EXPECT_LE(fake::SentPackets()[0].data.size(), static_cast<std::size_t>(MAX_PACKETLEN));

    // A message with no room left gets an empty chunk, not more data.
    SZ_Clear(&cl->netchan.message);
    // Leaves exactly 4 bytes, enough for a chunk's header and none of its data.
    const std::string junk(MAX_COMPRESSED_LEN + 1 - 4, '\x9c');
    SZ_Write(&cl->netchan.message, junk.data(), static_cast<int>(junk.size()));
    const int count = cl->downloadcount;
    p.Cmd("nextdl");
    // The position in the file doesn't move, so the client's next request gets the bytes this one
    // could not carry.
    EXPECT_EQ(cl->downloadcount, count);
    EXPECT_EQ(cl->netchan.message.cursize, MAX_COMPRESSED_LEN + 1);
    EXPECT_EQ(cl->netchan.message.data[junk.size() + 1], 0);   // chunk size 0
    EXPECT_FALSE(cl->netchan.message.overflowed);
}

TEST_F(Download, PercentOfALargeFileDoesNotWrap) {
    // 24 MB in: the count times 100 is past the 32-bit range.
    std::vector<byte> big(25000000);
    // The server's download fields are pointed at the test's own buffer. This chunk moves the
    // count to 24001024; times 100 that is 2400102400, above the signed 32-bit limit of
    // 2147483647, and divided by 25000000 it gives 96.
    cl->download = big.data();
    cl->downloadsize = 25000000;
    cl->downloadcount = 24000000;
    EXPECT_EQ(Ask("nextdl"), std::vector<std::string>{"download 1024 96 1024"});
    // The buffer belongs to the vector and goes away with it, so the server must not keep the
    // pointer.
    cl->download = nullptr;
}

// ---------------------------------------------------------------------------
// No client can end the server

TEST_F(Connect, RepliesBeyondOnePacketWaitTheirTurnAndAFullBacklogDropsTheClient) {
    Start();
    for (int i = 0; i < 40; i++)
        Zv_strncpyz(sv.configstrings[1600 + i],
                    ("players/Visor" + std::to_string(i * 7919) + "/Gauntlet-Xq_jz.Wk" + std::to_string(i)).c_str(),
                    MAX_CONFIGSTRING_CHARS);
    Peer p, q(peer::IpAdr(10, 0, 0, 2, 27901), 8);
    ServerClient *cl = Join(p);
    ServerClient *other = Join(q);
    ASSERT_NE(cl, nullptr);
    ASSERT_NE(other, nullptr);

    // One packet whose replies no packet can carry, compressed or not: a
    // signon round, a download chunk, then more signon text. They wait
    // behind the channel's message, whole and in order.
    std::string media;
    for (int i = 0; i < 3000; i++)
        media += static_cast<char>((i * 7919 + (i >> 3) * 104729) & 0xff);
    testutil::WriteFile("basecrv/models/box.md2", media);
    Payload m;
    // With the download and five "new" after it, the packet holds seven string commands, just as
    // many as the server runs from one packet.
    m.StringCmd("configstrings " + Sc() + " 0");
    m.StringCmd("download models/box.md2");
    for (int i = 0; i < 5; i++)
        m.StringCmd("new");
    p.Send(m);
    EXPECT_FALSE(cl->netchan.message.overflowed);
    EXPECT_GT(cl->backlog_used, 0);
    // The channel's own message has to stay small enough for one packet at all times; the rest is
    // held in the backlog and moved over once there is room.
    EXPECT_TRUE(SV_ReliableSendable(&cl->netchan));
    svh::TakeOutput();
    SV_SendClientMessages();
    EXPECT_EQ(svh::Output().find("overflowed"), std::string::npos) << svh::Output();
    EXPECT_EQ(cl->state, CLIENT_CONNECTED);

    // What went out in the first packet, then what still waits.
    std::vector<std::string> lines = peer::ReadReliable(cl->netchan.reliable_buf, cl->netchan.reliable_length);
    // Sent reliable data stays in this buffer until it is acknowledged, and the peer sends no
    // packet after it, so the first part can still be read here. It must come before the rest in
    // `lines` for the order check to mean anything.
    EXPECT_GT(cl->netchan.reliable_length, 0);
    const std::vector<std::string> rest = peer::TakeReliable(cl);
    lines.insert(lines.end(), rest.begin(), rest.end());
    int download_at = -1, first_serverdata = -1, serverdata = 0, downloads = 0;
    for (int i = 0; i < static_cast<int>(lines.size()); i++) {
        // The counter goes up only when the prefix matches, and the index is taken at the first
        // match.
        if (lines[i].rfind("download ", 0) == 0 && downloads++ == 0)
            download_at = i;
        if (lines[i].rfind("serverdata ", 0) == 0 && serverdata++ == 0)
            first_serverdata = i;
    }
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(serverdata, 5);
    // Above 0 because lines of the signon round have to come first, as they did in the packet.
    ASSERT_GT(download_at, 0);
    EXPECT_LT(download_at, first_serverdata) << "the replies keep their order";
    // A message cut in two or joined wrongly between channel and backlog would leave the reader at
    // a byte it doesn't know.
    EXPECT_EQ(peer::Count(lines, "op "), 0);

    // More than the backlog holds: the client goes as overflowed at the
    // next send, and nobody else notices.
    const std::string text(1000, 'x');
    for (int i = 0; i < 40; i++)
        SV_ClientPrintf(cl, PRINT_HIGH, "%s", text.c_str());
    // 40 prints of 1000 characters are over 40000 bytes. Queuing them just marks the message as
    // overflowed; the client is dropped later, when the server next sends.
    EXPECT_TRUE(cl->netchan.message.overflowed);
    svh::TakeOutput();
    SV_SendClientMessages();
    EXPECT_NE(svh::Output().find("tester overflowed\n"), std::string::npos) << svh::Output();
    EXPECT_EQ(cl->state, CLIENT_ZOMBIE);
    EXPECT_EQ(other->state, CLIENT_CONNECTED);
    EXPECT_EQ(svs.initialized, 1);
    EXPECT_FALSE(other->netchan.message.overflowed);
}

// ---------------------------------------------------------------------------
// Next server

TEST_F(Connect, NextserverMovesOnOnlyOutsideAGameAndRunsOneCommand) {
    Start();
    peer::WriteMap("second");
    Peer p;
    ServerClient *cl = Join(p);
    ASSERT_NE(cl, nullptr);

    // In a game level nothing happens, even with the right count.
    const int sc = svs.spawncount;
    Cvar_Set("nextserver", "gamemap second");
    p.Cmd("nextserver " + std::to_string(sc));
    // A next-server command would run from the command buffer, so the buffer is executed before
    // checking that the level hasn't changed.
    Cbuf_Execute();
    EXPECT_EQ(svs.spawncount, sc);
    EXPECT_STREQ(sv.name, "arena");

    sv.state = SS_CINEMATIC;
    svh::TakeOutput();
    p.Cmd("nextserver " + std::to_string(sc + 1));
    EXPECT_NE(svh::Output().find("Nextserver() from wrong level, from tester\n"), std::string::npos);
    EXPECT_EQ(svs.spawncount, sc);

    p.Cmd("nextserver " + std::to_string(sc));
    // The count rises at once, before the queued command has run, and the cvar is emptied. A
    // second request with the old count, from this client or another, then no longer matches and
    // can't advance the server twice.
    EXPECT_EQ(svs.spawncount, sc + 1);
    EXPECT_STREQ(Cvar_VariableString("nextserver"), "");
    // The new map starts here, when the buffered "gamemap second" is executed.
    Cbuf_Execute();
    EXPECT_STREQ(sv.name, "second");
    EXPECT_EQ(sv.state, SS_GAME);

    // A value that would run more than one command ends the game instead.
    sv.state = SS_CINEMATIC;
    Cvar_Set("nextserver", "gamemap second; set injected 1");
    svh::TakeOutput();
    SV_Nextserver();
    Cbuf_Execute();
    EXPECT_NE(svh::Output().find("Bad nextserver"), std::string::npos);
    // Still empty, so the part after the semicolon was never executed.
    EXPECT_STREQ(Cvar_VariableString("injected"), "");
    EXPECT_EQ(svs.initialized, 0);

    // Nothing to go to: the game ends.
    Start();
    sv.state = SS_DEMO;
    Cvar_Set("nextserver", "");
    // Called directly, with no client connected to the new server. With an empty cvar there is no
    // level to go to, and the server is shut down.
    SV_Nextserver();
    Cbuf_Execute();
    EXPECT_EQ(svs.initialized, 0);
}

}  // namespace
