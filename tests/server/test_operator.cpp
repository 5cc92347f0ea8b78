// Operator commands on a dedicated server with the stub module: the client
// table, finding clients for kick and dumpuser, console chat, the map and
// demo commands' refusals, server demo recording, killserver and "sv".

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

// Feeds operator commands to a server with a level running and compares the exact text they print,
// the client table, the packets sent and the reliable messages queued for clients. Start has to
// come first: it loads the level and then clears the output and packets this caused. Slot then
// fills entries of svs.clients by hand, so that commands meet clients without a connection
// handshake. Run returns just what its one command printed, while peer::TakeReliable empties a
// client's queue, so each read shows what was added since the one before.
class Operator : public ::testing::Test {
protected:
    void Start(const std::vector<std::string> &args = {}) {
        svh::StartServer(args);
        peer::WriteMap("arena");
        svh::Exec("map arena");
        ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
        svh::TakeOutput();
        fake::SentPackets().clear();
    }

    // A slot as an accepted connection leaves it.
    static ServerClient *Slot(int i, ClientConnState state, const char *name, const NetAdr &adr, int zvport) {
        ServerClient *cl = &svs.clients[i];
        cl->state = state;
        Zv_strncpyz(cl->name, name, sizeof cl->name);
        // The userinfo repeats the name and adds a rate; these two pairs are what dumpuser is
        // expected to list.
        Zv_strncpyz(cl->userinfo, (std::string("\\name\\") + name + "\\rate\\5000").c_str(), sizeof cl->userinfo);
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, zvport);
        SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
        cl->datagram.allowoverflow = true;
        // Taken from the current server time, so a test that wants a certain idle time sets
        // svs.realtime before it calls Slot.
        cl->lastmessage = svs.realtime;
        return cl;
    }

    // Output left from earlier steps is thrown away first, which lets callers compare the result
    // with the full expected text.
    static std::string Run(const std::string &command) {
        svh::TakeOutput();
        svh::Exec(command);
        return svh::TakeOutput();
    }
};

TEST_F(Operator, StatusListsEverySlotInUseInFixedColumns) {
    Start({"+set", "sv_maxclients", "4"});
    EXPECT_EQ(Run("status"),
              "map              : arena\n"
              "num score ping name            lastmsg address               zvport \n"
              "--- ----- ---- --------------- ------- --------------------- ------\n"
              "\n");

    // The lastmsg column is this time minus the client's lastmessage: 10000 - 9900 gives 100 for
    // alpha and 10000 - 8000 gives 2000 for the zombie. gamma keeps the value Slot gave it and
    // shows 0.
    svs.realtime = 10000;
    ServerClient *a = Slot(0, CLIENT_CONNECTED, "alpha", peer::IpAdr(10, 0, 0, 1, 27901), 1111);
    a->lastmessage = 9900;
    ServerClient *z = Slot(1, CLIENT_ZOMBIE, "", peer::IpAdr(10, 0, 0, 2, 5), 7);
    z->lastmessage = 8000;
    // Slot 2 stays free, so the list has to skip from 1 to 3 and keep the real slot numbers. This
    // row also fills the address and port columns to their full width.
    ServerClient *g = Slot(3, CLIENT_SPAWNED, "gamma", peer::IpAdr(192, 168, 100, 200, 65535), 65535);
    g->ping = 45;
    // The score is read from the module's side of the entity, not from the server's client record.
    g->edict->client->score = 7;
    EXPECT_EQ(Run("status"),
              "map              : arena\n"
              "num score ping name            lastmsg address               zvport \n"
              "--- ----- ---- --------------- ------- --------------------- ------\n"
              "  0     0 CNCT alpha               100 10.0.0.1:27901         1111\n"
              "  1     0 ZMBI                    2000 10.0.0.2:5                7\n"
              "  3     7   45 gamma                 0 192.168.100.200:65535 65535\n"
              "\n");

    // Pings beyond four digits are capped.
    g->ping = 123456;
    EXPECT_NE(Run("status").find("  3     7 9999 gamma"), std::string::npos);

    svh::Exec("killserver");
    EXPECT_EQ(Run("status"), "No server running.\n");
}

TEST_F(Operator, KickAndDumpuserFindClientsBySlotOrExactName) {
    Start();
    Slot(0, CLIENT_SPAWNED, "alpha", peer::IpAdr(10, 0, 0, 1, 1), 1);
    ServerClient *other = Slot(1, CLIENT_SPAWNED, "beta", peer::IpAdr(10, 0, 0, 2, 1), 2);
    Slot(2, CLIENT_CONNECTED, "7up", peer::IpAdr(10, 0, 0, 3, 1), 3);
    struct Case {
        const char *command;
        const char *printed;
    };
    // An argument that starts with a digit is taken as a slot number, so "7up" asks for slot 7
    // although a player of that name sits in slot 2; that player is reached as "dumpuser 2". Slots
    // 3, 5 and 7 exist but are free, while 12 lies outside the table, which gives a different
    // message.
    const Case cases[] = {
        {"kick", "Usage: kick <userid>\n"},
        {"kick alpha beta", "Usage: kick <userid>\n"},
        {"kick 3", "Client 3 is not active\n"},
        {"kick 12", "Bad client slot: 12\n"},
        {"kick nobody", "Userid nobody is not on the server\n"},
        {"kick Alpha", "Userid Alpha is not on the server\n"},   // names match exactly
        {"kick 7up", "Client 7 is not active\n"},                // a digit means a slot
        {"dumpuser", "Usage: info <userid>\n"},
        {"dumpuser 5", "Client 5 is not active\n"},
        {"dumpuser beta", "userinfo\n--------\nname                beta\nrate                5000\n"},
        {"dumpuser 2", "userinfo\n--------\nname                7up\nrate                5000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), c.printed);
    }
    // The failed "kick 7up" must not have touched the player with that name.
    EXPECT_EQ(svs.clients[2].state, CLIENT_CONNECTED);

    // Moves the clock away from the time Slot stored, so that the lastmessage check below proves
    // the kick renewed it.
    svs.realtime = 4321;
    svh::TakeOutput();
    // The module is told the entity number, which is the slot plus one.
    EXPECT_EQ(Run("kick alpha"), "alpha was kicked\nstub: ClientDisconnect 1\n");
    ServerClient *a = &svs.clients[0];
    // The slot is not freed at once: the client stays as a zombie, with the messages below still
    // queued for it.
    EXPECT_EQ(a->state, CLIENT_ZOMBIE);
    EXPECT_EQ(a->lastmessage, 4321);
    // The order counts: the public and the private text stand before "disconnect", so the client
    // gets both before it is told to leave.
    EXPECT_EQ(peer::TakeReliable(a), (std::vector<std::string>{"servercmd pr 2 \"alpha was kicked\n\"",
                                                               "servercmd pr 2 \"You were kicked from the game\n\"",
                                                               "disconnect"}));
    // The other player gets the public line alone and no disconnect.
    EXPECT_EQ(peer::TakeReliable(other), std::vector<std::string>{"servercmd pr 2 \"alpha was kicked\n\""});

    svh::Exec("killserver");
    EXPECT_EQ(Run("kick 1"), "No server running.\n");
}

TEST_F(Operator, SayDropsItsQuotesOnlyInPairsAndReachesSpawnedClients) {
    Start();
    ServerClient *spawned = Slot(0, CLIENT_SPAWNED, "a", peer::IpAdr(10, 0, 0, 1, 1), 1);
    ServerClient *connecting = Slot(1, CLIENT_CONNECTED, "b", peer::IpAdr(10, 0, 0, 2, 1), 2);
    struct Case {
        const char *command;
        const char *text;   // what follows "console: "
    };
    // An opening quote is dropped even when nothing closes it, but a closing quote goes only if
    // there was an opening one. Quotes that remain are sent as apostrophes, because the print
    // command itself is framed in double quotes: a "b" c arrives as a 'b' c.
    const Case cases[] = {
        {"say hello world", "hello world"},
        {"say \"hello world\"", "hello world"},
        {"say \"hello world", "hello world"},
        {"say \"", ""},            // a lone quote: nothing after it to drop
        {"say \"\"", ""},
        {"say hello\"", "hello'"},  // no opening quote: the closing one stays (framed as ')
        {"say a \"b\" c", "a 'b' c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // Straight to the command: the console refuses odd quotes before it.
        svh::TakeOutput();
        Cmd_ExecuteStringNoExpand(c.command);
        EXPECT_EQ(svh::TakeOutput(), "");   // nothing on the server's own console
        EXPECT_EQ(peer::TakeReliable(spawned),
                  std::vector<std::string>{std::string("servercmd pr 3 \"console: ") + c.text + "\n\""});
        // A client that is connected but not yet spawned gets no chat.
        EXPECT_TRUE(peer::TakeReliable(connecting).empty());
    }
    // Without any text nothing is sent, whereas an empty pair of quotes above still sends a bare
    // "console: " line.
    Run("say");
    EXPECT_TRUE(peer::TakeReliable(spawned).empty());

    // A text longer than a print holds is cut, not run past its buffer.
    svh::Exec("say " + std::string(1200, 'y'));
    const auto lines = peer::TakeReliable(spawned);
    // The long text is sent as one shortened message, not spread over several.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("servercmd pr 3 \"console: yyy", 0), 0u);
    EXPECT_LT(lines[0].size(), 1100u);
}

TEST_F(Operator, MapAndDemoCommandsRefuseWhatTheyCannotStart) {
    Start();
    struct Case {
        const char *command;
        const char *printed;
    };
    // map and devmap look for the file before anything is started, and the name check comes with
    // its own message. Demo names may not contain a folder, not even one below demos.
    const Case cases[] = {
        {"map nothere", "Can't find maps/nothere.bsp\n"},
        {"devmap nothere", "Can't find maps/nothere.bsp\n"},
        {"map \"a;b\"", "Bad map name \"a;b\"\n"},
        {"map ../arena", "Bad map name \"../arena\"\n"},
        {"gamemap", "USAGE: gamemap <map>\n"},
        {"gamemap \"a b\"", "Bad map name \"a b\"\n"},
        {"demo", "usage: demo <filename>\n"},
        {"demo one two", "usage: demo <filename>\n"},
        {"demo missing", "Can't find demos/missing.dmt\n"},
        {"demo ../escape", "Bad demo name \"../escape\"\n"},
        {"demo sub/intro", "Bad demo name \"sub/intro\"\n"},
        {"demo \"\"", "Bad demo name \"\"\n"},
    };
    const int spawncount = svs.spawncount;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), c.printed);
        EXPECT_EQ(sv.state, SS_GAME);
        // A refused command must leave the running level alone; a restart of the same map would
        // show as a higher spawncount.
        EXPECT_EQ(svs.spawncount, spawncount);
    }

    // A dot skips the file check, so cinematics and demos start this way.
    Run("map intro.roq");
    // No file of this name was written, and the server enters the cinematic state all the same.
    EXPECT_EQ(sv.state, SS_CINEMATIC);
    EXPECT_STREQ(sv.name, "intro.roq");

    // Unlike the cinematic, a demo has to exist on disk, as the "demo missing" row shows.
    testutil::WriteFile("basecrv/demos/intro.dmt", std::string("\xff\xff\xff\xff", 4));
    // The extension is added only when it is absent, so both spellings lead to intro.dmt.
    for (const char *command : {"demo intro", "demo intro.dmt"}) {
        SCOPED_TRACE(command);
        Run(command);
        EXPECT_EQ(sv.state, SS_DEMO);
        EXPECT_STREQ(sv.name, "intro.dmt");
        EXPECT_EQ(sv.attractloop, 1);
    }
    // Also shows that a normal level can be started from a running demo.
    Run("devmap arena");
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(Cvar_VariableString("sv_cheats"), "1");
}

TEST_F(Operator, ServerRecordWritesSignonBlocksThatPlaybackTakes) {
    Start();
    EXPECT_EQ(Run("serverrecord"), "serverrecord <demoname>\n");
    EXPECT_EQ(Run("serverstop"), "Not doing a serverrecord.\n");
    for (const char *bad : {"serverrecord ../x", "serverrecord a/b", "serverrecord \"\""}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Run(bad).find("Bad demo name"), std::string::npos);
        EXPECT_EQ(svs.demofile, nullptr);
    }
    // The state is forced by hand to reach the refusal without loading a cinematic, and put back
    // at once because the recording below needs a level.
    sv.state = SS_CINEMATIC;
    EXPECT_EQ(Run("serverrecord rec"), "You must be in a level to record.\n");
    sv.state = SS_GAME;

    // Forty strings of 61 or 62 characters, which still fit a config string, are together too much
    // for one message buffer. They force the recording into several blocks, which the block count
    // below relies on.
    for (int i = 0; i < 40; i++)
        Zv_strncpyz(sv.configstrings[1600 + i], (std::to_string(i) + std::string(60, 'r')).c_str(),
                    MAX_CONFIGSTRING_CHARS);
    const std::string path = std::string(FS_Gamedir()) + "/demos/rec.dmt";
    EXPECT_EQ(Run("serverrecord rec"), "recording to " + path + ".\n");
    EXPECT_EQ(Run("serverrecord again"), "Already recording.\n");
    EXPECT_EQ(Run("serverstop"), "Recording completed.\n");
    EXPECT_EQ(svs.demofile, nullptr);

    // Blocks: a little-endian length, then at most one message buffer of
    // messages; the server data first, then every config string in order.
    const std::string file = testutil::ReadFile(path);
    std::vector<std::string> lines;
    std::size_t at = 0;
    int blocks = 0;
    // Continues while a whole length field is left; fewer than four stray bytes at the end would
    // end the loop and then fail the size check after it.
    while (at + 4 <= file.size()) {
        const auto *b = reinterpret_cast<const unsigned char *>(file.data() + at);
        // The bytes 2c 01 00 00 give 0x2c + 1 * 256 = 300. They are read as unsigned char because
        // a signed byte of 0x80 or more would turn negative and spoil the sum.
        const std::uint32_t len = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        ASSERT_LE(len, static_cast<std::uint32_t>(MAX_MSGLEN));
        // Checked before the body is read, since a wrong length would otherwise lead past the end
        // of the file data.
        ASSERT_LE(at + 4 + len, file.size());
        // Each block is parsed on its own, so a message may not begin in one block and end in the
        // next.
        const auto part = peer::ReadReliable(b + 4, static_cast<int>(len));
        lines.insert(lines.end(), part.begin(), part.end());
        at += 4 + len;
        blocks++;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_GE(blocks, 2);
    std::vector<std::string> expect = {"serverdata 40 " + std::to_string(svs.spawncount) + " 2 " +
                                       Cvar_VariableString("fs_gamedir") + " -1 arena"};
    // Empty strings are not recorded. The comparison covers the full list, so a string lost or
    // written twice where one block ends and the next begins would be noticed.
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (sv.configstrings[i][0])
            expect.push_back("servercmd cs " + std::to_string(i) + " \"" + sv.configstrings[i] + "\"");
    EXPECT_EQ(lines, expect);
}

TEST_F(Operator, KillserverEndsTheGameAndSvNeedsAModule) {
    Start();
    // The stub shows both views of the command line: the single words, with "sv" as the first, and
    // the joined text after it.
    EXPECT_EQ(Run("sv args x"), "stub: args -> 3 [sv] [args] [x] [args x]\n");
    // One client is enough for the packet count below: one receiver times two sends.
    Slot(0, CLIENT_CONNECTED, "a", peer::IpAdr(10, 0, 0, 1, 1), 1);
    fake::SentPackets().clear();
    Run("killserver");
    EXPECT_EQ(svs.initialized, 0);
    EXPECT_EQ(ge, nullptr);
    EXPECT_EQ(fake::net_config, 0);
    EXPECT_EQ(sv.state, SS_DEAD);
    EXPECT_EQ(fake::SentPackets().size(), 2u);   // the final message, twice
    EXPECT_EQ(Run("sv args x"), "No game loaded.\n");
    fake::SentPackets().clear();
    // With no game running the command prints nothing and sends nothing, so repeating it does no
    // harm.
    EXPECT_EQ(Run("killserver"), "");
    EXPECT_TRUE(fake::SentPackets().empty());
}

}  // namespace
