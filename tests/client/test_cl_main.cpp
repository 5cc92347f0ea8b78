// The client's frame, connection and level sequence on the test stand-ins:
// the frame cap, the challenge and connect exchange, the time-out, the
// precache walk, the cheat lock, reconnects, disconnecting, forwarding and
// the profile saved at shutdown.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/client/client_fixture.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

using namespace clt;

namespace {

// Matches whole strings only, so a caller looking for "cmd:begin 77\n" has to include the newline;
// a part of an op is not found.
bool Contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The room spans -128 to 128 in x and y and 0 to 128 in z. MakeLoadable has to run before the
// write, as the file holds the map as it stands then. The result is that of the write, so callers
// assert it before they load the map.
bool WriteRoomMap(const std::string &path) {
    bspw::Map map = bspw::MakeRoomMap({-128, -128, 0}, {128, 128, 128});
    bspw::MakeLoadable(map);
    return bspw::WriteFile(map, path);
}

// Works on a copy of the pending reliable message and leaves the message itself as it is. Ops
// therefore pile up from one call to the next, and a test that wants only the new ones calls
// SZ_Clear first.
std::vector<std::string> ReliableOps() {
    return ClientOps(Bytes(cls.netchan.message.data, cls.netchan.message.data + cls.netchan.message.cursize));
}

// ---------------------------------------------------------------------------
// The frame cap

struct CapCase {
    const char *name;
    // Command line words handed to StartClient, three for one setting: "+set", the name, the
    // value.
    std::vector<std::string> settings;
    // A ClientState held as a plain int; the test casts it back before it stores it in cls.state.
    int state;
    std::vector<int> msecs;        // engine frames
    int frames;                    // client frames they give
    // Rows that expect no client frame give 0 for both, since nothing has set the times yet.
    float frametime, view_frametime;   // of the last client frame
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of CapCase.
// Failures then show the row's name instead of its raw bytes.
void PrintTo(const CapCase &c, std::ostream *os) { *os << c.name; }

class FrameCap : public ::testing::TestWithParam<CapCase> {};

// The state is written straight into cls, so the loading rows need no connection. Times are read
// once after the loop and belong to the last client frame that ran, even when later engine frames
// were too short: {50, 10} still shows the 0.049 of its first frame.
TEST_P(FrameCap, AccumulatesUntilTheMinimumAndCapsTheFrameTime) {
    const CapCase &c = GetParam();
    StartClient(c.settings);
    cls.state = static_cast<ClientState>(c.state);
    // Only the difference counts, so frames run before the loop do not matter.
    const int before = cls.framecount;
    for (int msec : c.msecs)
        CL_Frame(msec);
    EXPECT_EQ(cls.framecount - before, c.frames);
    EXPECT_NEAR(cls.frametime, c.frametime, 1e-6);
    EXPECT_NEAR(cls.view_frametime, c.view_frametime, 1e-6);
}

// In the fifty_ms row 1 ms is held back and 49 ms are used. Ten more make 11 ms, or 0.011 s, below
// 1/90 s = 0.0111 s; the twelfth millisecond passes it. A 12 ms frame is reported as 1/90 s, not
// as 0.011. With 300 ms the view gets 0.299 s while the input time stops at 0.2 s. While loading,
// 50 + 49 = 99 ms give no frame and 100 ms give one of 0.1 s.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameCap,
    ::testing::Values(
        // 1/90 s at least: the rest stays for the next frame.
        CapCase{"twelve_ms_at_90_fps", {}, CA_DISCONNECTED, {12}, 1, 1.0f / 90, 1.0f / 90},
        CapCase{"eleven_ms_is_too_short", {}, CA_DISCONNECTED, {11}, 0, 0.0f, 0.0f},
        CapCase{"fifty_ms_leaves_one", {}, CA_DISCONNECTED, {50}, 1, 0.049f, 0.049f},
        // The millisecond left and ten more still fall short of 1/90 s; one more does not.
        CapCase{"the_rest_counts", {}, CA_DISCONNECTED, {50, 10}, 1, 0.049f, 0.049f},
        CapCase{"the_rest_counts_on", {}, CA_DISCONNECTED, {50, 10, 1}, 2, 1.0f / 90, 1.0f / 90},
        CapCase{"long_frame_capped_for_input", {}, CA_DISCONNECTED, {300}, 1, 0.2f, 0.299f},
        // Ten frames a second while loading.
        CapCase{"loading_waits_a_tenth", {}, CA_CONNECTED, {50, 49}, 0, 0.0f, 0.0f},
        CapCase{"loading_frame", {}, CA_CONNECTED, {50, 50}, 1, 0.1f, 0.1f},
        CapCase{"timedemo_uncapped", {"+set", "timedemo", "1"}, CA_DISCONNECTED, {1, 1}, 2, 0.001f, 0.001f},
        CapCase{"maxfps_zero_uncapped", {"+set", "cl_maxfps", "0"}, CA_DISCONNECTED, {3}, 1, 0.002f, 0.002f}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Starts the engine through testutil instead of StartClient, with dedicated set on the command
// line. CL_Frame must then return without counting a frame or moving the state on from
// CA_UNINITIALIZED, even for 100 ms, which is long enough for a client frame in any row of the
// table above.
TEST(ClientFrame, DedicatedEngineRunsNoClientFrame) {
    testutil::StartEngine({"+set", "dedicated", "1"});
    CL_Frame(100);
    EXPECT_EQ(cls.framecount, 0);
    EXPECT_EQ(cls.state, CA_UNINITIALIZED);
}

// ---------------------------------------------------------------------------
// Connecting

TEST(ClientConnect, ChallengeEveryThreeSecondsThenTheConnectText) {
    StartClient();
    Exec("connect 10.20.30.40");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    Frame(20);
    auto sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "getchallenge\n");
    // Has to name the same host as the connect text above, since the request's target and later
    // the channel's remote address are compared with it.
    const NetAdr server = ServerAdr();
    EXPECT_TRUE(NET_CompareAdr(&sent[0].to, &server));
    EXPECT_NE(TakeOutput().find("Connecting to 10.20.30.40...\n"), std::string::npos);
    EXPECT_EQ(cls.connect_count, 1);

    // Nothing until three seconds have passed, then the next request.
    Frames(20, 2960);
    // 2960 ms after the first request is 40 ms short of the limit; the single 40 ms frame below
    // brings the wait to 3000 ms and the second request with it.
    EXPECT_TRUE(TakeOutOfBand().empty());
    Frame(40);
    sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "getchallenge\n");
    EXPECT_EQ(cls.connect_count, 2);

    // Queued packets are read during a frame, so the reply to the challenge shows only after the
    // Frame below.
    QueueOutOfBand(ServerAdr(), "challenge 4321");
    Frame(20);
    sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    // The fields are the protocol 40, this client's zvport, the challenge echoed back and the
    // quoted userinfo. Port and userinfo are read from the cvars at this point, so the text
    // follows whatever values the engine start gave them.
    const std::string expected = "connect 40 " + std::to_string(static_cast<int>(Cvar_VariableValue("zvport"))) +
                                 " 4321 \"" + Cvar_Userinfo() + "\"\n";
    EXPECT_EQ(sent[0].text, expected);
    // The expected text above takes its userinfo from the same function as the client, so an empty
    // userinfo would match too. This check makes sure that a name is really in it.
    EXPECT_NE(sent[0].text.find("\\name\\unnamed"), std::string::npos);
    EXPECT_EQ(cls.challenge, 4321);

    // The server's acceptance. It moves the state from connecting to connected and sets up the
    // channel towards the sender, which is why the remote address is checked next.
    QueueOutOfBand(ServerAdr(), "client_connect");
    Frame(20);
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_TRUE(NET_CompareAdr(&cls.netchan.remote_address, &server));
    // "new" goes out reliably with the next packet.
    Frame(100);
    const auto ops = TakeClientOps();
    // An assertion rather than an expectation, because ops[0] below must not be read from an empty
    // vector.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0], "cmd:new");
}

// No connect command is given: a server state of 2 is enough for the next frame to pick
// "localhost" and send over the loopback address. The challenge is set to 99 beforehand so that
// the connect text can be seen to carry the value already held, with no getchallenge sent first.
TEST(ClientConnect, AServerOfThisEngineIsJoinedAtOnceWithoutAChallenge) {
    StartClient();
    cls.challenge = 99;
    Com_SetServerState(2);
    Frame(20);
    EXPECT_EQ(cls.state, CA_CONNECTING);
    EXPECT_STREQ(cls.servername, "localhost");
    const auto sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to.kind, ADR_LOOPBACK);
    // rfind with position 0 tests for a prefix: it can match only at the start of the text.
    EXPECT_EQ(sent[0].text.rfind("connect 40 ", 0), 0u) << sent[0].text;
    // The space and the quote around 99 tie the match to the whole challenge field; a port or
    // another number that merely contains 99 would not do.
    EXPECT_NE(sent[0].text.find(" 99 \""), std::string::npos) << sent[0].text;
}

// 300 does not fit in one byte of an IPv4 address. The command is accepted as text, and one frame
// later the client has given up with a message and without having sent a packet.
TEST(ClientConnect, BadAddressDisconnects) {
    StartClient();
    Exec("connect 300.1.2.3");
    Frame(20);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_NE(TakeOutput().find("Bad server address\n"), std::string::npos);
    EXPECT_TRUE(TakeOutOfBand().empty());
}

// The command must leave the state alone when it prints its usage.
TEST(ClientConnect, UsageWithoutOneArgument) {
    StartClient();
    Exec("connect");
    EXPECT_NE(TakeOutput().find("usage: connect <server>\n"), std::string::npos);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// ---------------------------------------------------------------------------
// Time-out

TEST(ClientTimeout, FiveSilentFramesKeepTheConnectionTheSixthDropsIt) {
    // The limit of 0.05 s is shorter than one 100 ms frame, so the count of silent frames alone
    // decides here. 100 ms is also the least a loading client waits between frames, so each Frame
    // call runs exactly one client frame.
    StartClient({"+set", "cl_timeout", "0.05"});
    Connect();
    for (int i = 0; i < 5; i++) {
        Frame(100);
        // An assertion, so the loop stops at the first frame that drops the connection and the
        // message names it.
        ASSERT_EQ(cls.state, CA_CONNECTED) << "silent frame " << i + 1;
    }
    Frame(100);
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_NE(TakeOutput().find("\nServer connection timed out.\n"), std::string::npos);
}

// Three rounds of five silent frames make fifteen, well over the six that drop a connection. The
// client outlives them only because one packet per round sets the count back to 0.
TEST(ClientTimeout, AFrameThatHearsTheServerStartsTheCountAgain) {
    StartClient({"+set", "cl_timeout", "0.15"});
    Connect();
    NetChan server;
    // Set up once, outside the loop, so that its sequence numbers go on from round to round. The
    // address given here does not matter to the client: the packet is taken out of the sent list
    // and queued again under ServerAdr().
    Netchan_Setup(NS_SERVER, &server, Adr("10.9.9.9:27901"), 0);
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 5; i++)
            Frame(100);
        ASSERT_EQ(cls.state, CA_CONNECTED) << "round " << round;
        // One packet from the server, heard in the next frame.
        fake::SentPackets().clear();
        // Zero length and a null pointer mean no unreliable data. The bare packet is still enough
        // to count as hearing the server.
        Netchan_Transmit(&server, 0, nullptr);
        const auto packet = fake::SentPackets().back();
        // The sender must be ServerAdr(), the address the client's channel was set up with.
        fake::QueuePacket(NS_CLIENT, ServerAdr(), packet.data.data(), static_cast<int>(packet.data.size()));
        Frame(100);
        ASSERT_EQ(cl.timeout_count, 0);
    }
}

// A 6000 ms frame is six times the limit, and six of them would be enough to drop the connection
// if each counted as a silent frame. The connection must survive, because the time passed inside
// the engine and not while waiting for packets.
TEST(ClientTimeout, AnEngineStallIsNoSilence) {
    StartClient({"+set", "cl_timeout", "1"});
    Connect();
    for (int i = 0; i < 6; i++)
        Frame(6000);
    EXPECT_EQ(cls.state, CA_CONNECTED);
}

// ---------------------------------------------------------------------------
// The precache walk

struct PrecacheCase {
    const char *name;
    std::vector<std::string> settings;
    // Slot and text, sent as "cs" commands after the map's own strings, in this order.
    std::vector<std::pair<int, std::string>> configstrings;
    // Written with the content "x"; for the walk it matters only that the files exist.
    std::vector<std::string> files;   // present in the game folder
    std::string first_request;        // "" when none before "begin"
    bool begins;
    // Sends the map's checksum plus one, so the row expects the connection to drop.
    bool checksum_differs;
};

void PrintTo(const PrecacheCase &c, std::ostream *os) { *os << c.name; }

class PrecacheWalk : public ::testing::TestWithParam<PrecacheCase> {};

// The map is loaded once to learn its checksum, which is then sent to the client as the server's
// value. The string command "precache 77" starts the walk, and its number has to come back in
// "begin 77". Rows with a missing file see one download request first and answer requests with
// "not here" until the walk reaches its end.
TEST_P(PrecacheWalk, FetchesWhatIsMissingThenChecksTheMapAndBegins) {
    const PrecacheCase &c = GetParam();
    StartClient(c.settings);
    const std::string game = std::filesystem::current_path().string() + "/basecrv/";
    // Written for every row, so the map itself is never the missing file, also with
    // allow_download_maps set.
    ASSERT_TRUE(WriteRoomMap(game + "maps/room.bsp"));
    for (const std::string &f : c.files)
        testutil::WriteFile(game + f, "x");
    unsigned checksum = 0;
    ASSERT_TRUE(Catching([&] { CMod_LoadBrushModel("maps/room.bsp", false, &checksum); })) << TakeOutput();
    Connect();
    // Must come before the "cs" commands: server data starts the level state afresh and would wipe
    // config strings sent earlier.
    ASSERT_TRUE(Parse(ServerData(7, "", 0, "room")));
    std::vector<Bytes> parts;
    parts.push_back(ServerCommand("cs 30 \"8\""));
    // The checksum is cast to int because it travels as signed decimal text; one with the top bit
    // set is sent as a negative number. The message checked below prints it in the same form.
    parts.push_back(ServerCommand("cs 31 \"" + std::to_string(static_cast<int>(checksum) + (c.checksum_differs ? 1 : 0)) +
                                  "\""));
    parts.push_back(ServerCommand("cs 33 \"maps/room.bsp\""));
    for (const auto &[index, text] : c.configstrings)
        parts.push_back(ServerCommand("cs " + std::to_string(index) + " \"" + text + "\""));
    for (const Bytes &p : parts)
        ASSERT_TRUE(Parse(p));
    TakeOutput();
    // Leaves the message empty, so that the ops read later are only those the walk queued.
    SZ_Clear(&cls.netchan.message);

    const bool ok = Parse(StringCommand("precache 77"));
    const std::string out = TakeOutput();
    // The message names the local value first and the server's in quotes: a local 1000 gives "1000
    // != '1001'". The connection is gone after that, so the rest of the test does not apply.
    if (c.checksum_differs) {
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("Local map version differs from server: " + std::to_string(static_cast<int>(checksum)) +
                           " != '" + std::to_string(static_cast<int>(checksum) + 1) + "'"),
                  std::string::npos)
            << out;
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
        return;
    }
    ASSERT_TRUE(ok) << out;
    const auto ops = ReliableOps();
    if (!c.first_request.empty()) {
        // Exactly one op: the walk stops at its first missing file and asks for nothing else until
        // that request is answered.
        ASSERT_EQ(ops.size(), 1u) << out;
        EXPECT_EQ(ops[0], "cmd:download " + c.first_request);
        // The server has none of it: the walk goes on to the end.
        SZ_Clear(&cls.netchan.message);
        // Each answer moves the walk on, either to another request or to "begin". The bound of 16
        // ends the loop if "begin" never comes, and the expectation below then fails instead of
        // the test hanging.
        for (int guard = 0; guard < 16 && !Contains(ReliableOps(), "cmd:begin 77\n"); guard++) {
            SZ_Clear(&cls.netchan.message);
            // 0xff 0xff is the 16-bit size -1, by which a server says that it has no such file;
            // the last byte is the percentage.
            ASSERT_TRUE(Parse({svc_download, 0xff, 0xff, 0}));
        }
    }
    EXPECT_EQ(Contains(ReliableOps(), "cmd:begin 77\n"), c.begins) << out;
    // The collision map has to be loaded by the end of the walk, whether or not anything was
    // requested.
    EXPECT_TRUE(CM_ClientLoad());
}

// In skipped_names slot 290 is empty, so the walk ends the sounds there and "after.wav" in 291 is
// not requested; in stops_at_the_first_empty the gap at 35 does the same for the model in 36.
// Refused names do not end a range: slots 34 to 37 are passed one by one and "begin" still
// follows.
INSTANTIATE_TEST_SUITE_P(
    Table, PrecacheWalk,
    ::testing::Values(
        PrecacheCase{"everything_present", {}, {{34, "models/a.md2"}, {289, "x.wav"}}, {"models/a.md2", "x.wav"}, "",
                     true, false},
        PrecacheCase{"missing_model_fetched", {}, {{34, "models/a.md2"}}, {}, "models/a.md2", true, false},
        // Inline models, '#' names and sound slot 288 are never fetched; the first empty string ends a range.
        PrecacheCase{"skipped_names",
                     {},
                     {{34, "*1"}, {35, "#weapon"}, {288, "nothere.wav"}, {289, "*male.wav"}, {291, "after.wav"}},
                     {},
                     "",
                     true,
                     false},
        PrecacheCase{"stops_at_the_first_empty", {}, {{34, "models/b.md2"}, {36, "models/c.md2"}}, {}, "models/b.md2",
                     true, false},
        PrecacheCase{"missing_sound_by_its_plain_name", {}, {{289, "pain.wav"}}, {}, "pain.wav", true, false},
        PrecacheCase{"missing_map_fetched", {"+set", "allow_download_maps", "1"}, {}, {}, "", true, false},
        PrecacheCase{"no_downloads_at_all", {"+set", "allow_download", "0"}, {{34, "models/a.md2"}}, {}, "", true,
                     false},
        PrecacheCase{"models_not_allowed", {"+set", "allow_download_models", "0"}, {{34, "models/a.md2"}}, {}, "",
                     true, false},
        PrecacheCase{"sounds_not_allowed", {"+set", "allow_download_sounds", "0"}, {{289, "a.wav"}}, {}, "", true,
                     false},
        PrecacheCase{"refused_names_are_passed_over",
                     {},
                     {{34, "../evil.md2"}, {35, "models/x.so"}, {36, "/etc/passwd"}, {37, "lib.so.1"}},
                     {},
                     "",
                     true,
                     false},
        PrecacheCase{"checksum_mismatch_drops", {}, {}, {}, "", false, true}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The same walk without its number. The map must load, but neither a download request nor "begin"
// may be queued, which is why the message is cleared just before and must still be empty after.
TEST(ClientPrecache, WithoutANumberTheMapLoadsAndNothingIsSent) {
    StartClient();
    const std::string game = std::filesystem::current_path().string() + "/basecrv/";
    ASSERT_TRUE(WriteRoomMap(game + "maps/room.bsp"));
    Connect();
    ASSERT_TRUE(Parse(ServerData(7, "", 0, "room")));
    ASSERT_TRUE(Parse(ServerCommand("cs 33 \"maps/room.bsp\"")));
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(StringCommand("precache")));
    EXPECT_TRUE(CM_ClientLoad());
    EXPECT_EQ(cls.netchan.message.cursize, 0);
}

// ---------------------------------------------------------------------------
// Cheat lock, reconnect, changing

TEST(ClientCheats, AMultiplayerServerKeepsTheFourSettingsAtTheirValues) {
    struct Case {
        // The expected value of paused follows from this one: "1" means the lock was applied and
        // paused is back at 0, "2" means both settings were left as typed.
        const char *maxclients;
        const char *timescale_after;
    };
    StartClient();
    // Only a count above one makes a multiplayer server. An empty string, as before the server has
    // sent its count, locks nothing, just like "1".
    for (const Case &c : {Case{"8", "1"}, Case{"1", "2"}, Case{"", "2"}}) {
        SCOPED_TRACE(c.maxclients);
        Connect();
        // Written straight into the slot after Connect, in place of a "cs" command from the
        // server.
        Zv_strncpyz(cl.configstrings[CS_MAXCLIENTS], c.maxclients, MAX_CONFIGSTRING_CHARS);
        Exec("set timescale 2; set paused 1");
        // The client is still loading and runs a frame only after 100 ms; a shorter step would
        // leave the settings unchecked.
        Frame(100);
        EXPECT_STREQ(Cvar_VariableString("timescale"), c.timescale_after);
        EXPECT_STREQ(Cvar_VariableString("paused"), std::string(c.timescale_after) == "1" ? "0" : "1");
        // Put back by hand because the unlocked rounds leave timescale at 2 and paused at 1, which
        // would carry over into the next round.
        Cvar_Set("timescale", "1");
        Cvar_Set("paused", "0");
        CL_Disconnect();
    }
}

// An open cls.download file is what counts as downloading. Both the console's "reconnect" and the
// server's "changing" must then leave the state and the reliable message alone.
TEST(ClientReconnect, WhileDownloadingNothingHappens) {
    StartClient();
    Connect();
    std::FILE *f = std::tmpfile();
    cls.download = f;
    Exec("reconnect");
    ASSERT_TRUE(Parse(StringCommand("changing")));
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(cls.netchan.message.cursize, 0);
    // Cleared before the file is closed, so that no later clean-up finds a handle that is already
    // closed.
    cls.download = nullptr;
    std::fclose(f);
}

// No file is open yet here, only the request is out. That state alone must hold back both
// commands, and the request must still stand afterwards.
TEST(ClientReconnect, WhileADownloadIsAskedForNothingHappensEither) {
    StartClient();
    Connect();
    EXPECT_EQ(CL_CheckOrDownloadFile("models/wanted.md2"), 0);
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(Cat({StringCommand("reconnect"), StringCommand("changing")})));
    EXPECT_EQ(cls.netchan.message.cursize, 0);
    EXPECT_EQ(cls.download_requested, 1);
}

TEST(ClientReconnect, LoadingAsksForTheLevelAgainOverTheSameChannel) {
    StartClient();
    Connect();
    // A mark in the level state; its slot is empty again once the reconnect has cleared that
    // state.
    Zv_strncpyz(cl.configstrings[5], "x", MAX_CONFIGSTRING_CHARS);
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(StringCommand("reconnect")));
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:new"}));
    EXPECT_EQ(cl.configstrings[5][0], 0);
    EXPECT_NE(TakeOutput().find("reconnecting...\n"), std::string::npos);
}

TEST(ClientReconnect, InTheGameTheChallengeGoesOutHalfASecondLater) {
    StartClient();
    Connect();
    // Setting the state directly skips the loading steps; "reconnect" then takes its path for a
    // running game, which gives up the channel and starts connecting again.
    cls.state = CA_ACTIVE;
    Exec("reconnect");
    EXPECT_EQ(cls.state, CA_CONNECTING);
    // Drops anything sent out of band up to here, so the checks below see only what the waiting
    // brings.
    TakeOutOfBand();
    Frames(20, 1400);
    // Still quiet after 1400 ms. The next 200 ms bring the request, so it falls due between 1400
    // and 1600 ms after the command.
    EXPECT_TRUE(TakeOutOfBand().empty());
    Frames(20, 200);
    const auto sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "getchallenge\n");
}

// Unlike the console command in a running game, this opcode leaves no wait: one 20 ms frame is
// enough for the request.
TEST(ClientReconnect, ServerOpcodeReconnectAsksForAChallengeNextFrame) {
    StartClient();
    Connect();
    ASSERT_TRUE(Parse({svc_reconnect}));
    EXPECT_EQ(cls.state, CA_CONNECTING);
    Frame(20);
    const auto sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "getchallenge\n");
}

TEST(ClientChanging, GameGoesBackToLoading) {
    StartClient();
    Connect();
    cls.state = CA_ACTIVE;
    Zv_strncpyz(cl.configstrings[40], "m", MAX_CONFIGSTRING_CHARS);
    // The newline at the end belongs to the command text and must not keep the handler from being
    // found.
    ASSERT_TRUE(Parse(StringCommand("changing\n")));
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(cl.configstrings[40][0], 0);
    EXPECT_NE(TakeOutput().find("\nChanging map...\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Disconnecting

TEST(ClientDisconnect, ThreeUnterminatedDisconnectsGoOut) {
    StartClient();
    Connect();
    // Throws away what Connect sent, so that exactly the three farewell packets are counted.
    TakeSequenced();
    Exec("disconnect");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    const auto packets = TakeSequenced();
    ASSERT_EQ(packets.size(), 3u);
    // Two literals, because a hex escape takes in all hex digits that follow and the "d" of
    // "disconnect" is one. The tail is 11 bytes: the opcode, the ten letters and no closing zero.
    static const std::string tail = "\x04" "disconnect";
    for (const auto &p : packets) {
        // Checked first, as stepping back 11 bytes from the end of a shorter payload would leave
        // its range.
        ASSERT_GE(p.payload.size(), tail.size());
        EXPECT_EQ(std::string(p.payload.end() - static_cast<long>(tail.size()), p.payload.end()), tail);
    }
    EXPECT_NE(TakeOutput().find("ERROR: Disconnected from server"), std::string::npos);
}

// After the first "disconnect" the channel to the earlier server is still in memory. While the new
// connection waits for its challenge that channel must not be used, so the second "disconnect"
// sends nothing.
TEST(ClientDisconnect, WhileConnectingNothingGoesOutOnTheOldChannel) {
    StartClient();
    Connect();
    Exec("disconnect");
    Exec("connect 10.20.30.40");
    // Removes the packets of the first "disconnect".
    TakeSequenced();
    Exec("disconnect");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_TRUE(TakeSequenced().empty());
}

// Catching returns false when the call left through an error instead of returning. Callers of
// CL_Disconnect_f can thus count on not getting control back, connected or not.
TEST(ClientDisconnect, WhileDisconnectedTheErrorStillUnwinds) {
    StartClient();
    EXPECT_FALSE(Catching([] { CL_Disconnect_f(); }));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// ---------------------------------------------------------------------------
// Forwarding

TEST(ClientForward, UnknownWordsReachTheServerOnlyInTheGame) {
    StartClient();
    Connect();
    ASSERT_EQ(cls.state, CA_CONNECTED);
    Exec("callvote map x");
    EXPECT_NE(TakeOutput().find("Unknown command \"callvote\"\n"), std::string::npos);
    EXPECT_TRUE(ReliableOps().empty());
    // The module's own words are registered to go through "cmd", which
    // works while loading too.
    Exec("say hello there");
    Exec("cmd configstrings 5 0");
    // "cmd" drops its own name and forwards the rest, while "say" is sent with its name. The order
    // is that of the commands.
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:say hello there", "cmd:configstrings 5 0"}));

    SZ_Clear(&cls.netchan.message);
    cls.state = CA_ACTIVE;
    Exec("callvote map x");
    Exec("ready");
    Exec("+attack");
    Exec("-klook");
    // "+attack" and "-klook" are missing although the client is in the game: words starting with +
    // or - are not forwarded.
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:callvote map x", "cmd:ready"}));
}

TEST(ClientForward, CmdWhileNotConnectedIsRefused) {
    StartClient();
    Exec("cmd x");
    EXPECT_NE(TakeOutput().find("Can't \"cmd\", not connected\n"), std::string::npos);
}

TEST(ClientForward, TheReliableMessageNeverOutgrowsOnePacket) {
    StartClient();
    Connect();
    cls.state = CA_ACTIVE;
    // 204 characters; twenty such lines come to over 4000 bytes, which has to be more than
    // NETCHAN_SURE_PAYLOAD for the notice below to appear.
    const std::string line = "say " + std::string(200, 'z');
    for (int i = 0; i < 20; i++)
        Exec(line);
    // A line that no longer fits is left out with a notice instead of being written, so the size
    // stays within the limit and the overflow flag is never raised.
    EXPECT_LE(cls.netchan.message.cursize, NETCHAN_SURE_PAYLOAD);
    EXPECT_FALSE(cls.netchan.message.overflowed);
    EXPECT_NE(TakeOutput().find("Reliable message full"), std::string::npos);
    // And it goes out: no overflow, no fatal error.
    Frame(20);
    EXPECT_FALSE(cls.netchan.fatal_error);
}

// ---------------------------------------------------------------------------
// Shutdown

struct ProfileCase {
    const char *profile;
    // True when CL_Shutdown is expected to write the name to profile.cfg.
    bool written;
};

class ClientShutdownProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ClientShutdownProfile, SavesOnlyAPlainShortName) {
    StartClient();
    Cvar_Set("profile", GetParam().profile);
    const std::string path = std::filesystem::current_path().string() + "/basecrv/profile.cfg";
    // An earlier file would make a refused name look saved, so only CL_Shutdown may be the one to
    // create it.
    std::filesystem::remove(path);
    CL_Shutdown();
    if (GetParam().written) {
        // Compared as a whole. The name stands between quotes in a config line, which is why a
        // name with a quote in it is among those refused.
        EXPECT_EQ(testutil::ReadFile(path), std::string("// generated by Corvan, do not modify\n\nset profile \"") +
                                                GetParam().profile + "\"\n");
    } else {
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_NE(TakeOutput().find("not saved"), std::string::npos);
    }
    CL_Shutdown();   // once only
}

// The limit lies between the 15 and the 16 character names. Letters, digits, "_", "." and "-"
// pass; a space, a quote, a slash, ".." and the empty name do not.
INSTANTIATE_TEST_SUITE_P(Names, ClientShutdownProfile,
                         ::testing::Values(ProfileCase{"default", true}, ProfileCase{"alice_1.x-y", true},
                                           ProfileCase{"fifteen_chars_x", true}, ProfileCase{"sixteen_chars_xy", false},
                                           ProfileCase{"a b", false}, ProfileCase{"a\"b", false},
                                           ProfileCase{"..", false}, ProfileCase{"a/b", false},
                                           ProfileCase{"", false}));

}  // namespace
