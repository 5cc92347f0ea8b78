// The client-game module binding through the fixture viewmod and its broken
// builds, on the real module loader: loading and its failures, shutdown,
// the reload with the level's media, every wrapper without a module, the
// records that cross by value, and the import slots the client provides.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_game.h"
#include "client/keys.h"
#include "tests/client/client_fixture.h"
#include "tests/client/module_fixture.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

using namespace clt;
using namespace clmod;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Taking the output also empties it, so each call gives the module's lines since the last one,
// without the client's own prints.
std::vector<std::string> TakeViewLog() { return LogLines(fake::TakeOutput(), "viewmod"); }

// A console line handed to the module as a server command.
std::vector<std::string> ModuleCommand(const std::string &line) {
    // Older output is dropped first, so the result holds only what this command caused. The
    // wrapper takes no arguments: the module reads the command through the tokenizer, which
    // therefore has to be filled before the call.
    fake::TakeOutput();
    Cmd_TokenizeString(line.c_str(), false);
    CL_GameModule_ServerCommand();
    return TakeViewLog();
}

// Gives an empty string if the module wrote nothing, so a silent command fails a comparison
// instead of reading past an empty list.
std::string LastLog(const std::string &line) {
    const std::vector<std::string> log = ModuleCommand(line);
    return log.empty() ? "" : log.back();
}

// ---------------------------------------------------------------------------
// Loading, unloading and their failures

TEST(ClientGameModule, LoadsWithTheLevelAndShutsDownOnceWhenShutDownTwice) {
    StartWithFixtures();
    // The size has to be set before the module loads, because it is handed over once, in Init, and
    // appears there as 640 480.
    vid_size = {640, 480};
    fake::TakeOutput();
    ConnectWithModule();
    EXPECT_TRUE(CL_GameModule_Loaded());
    // Asked apart from the binding's own flag: the flag tells what the client believes, this
    // whether the library is really in the process.
    EXPECT_TRUE(LibraryLoaded(FixturePath("viewmod")));
    EXPECT_THAT(TakeViewLog(), ElementsAre("Init 0 0 640 480"));
    EXPECT_THAT(PoolList(), HasSubstr("Client Game Progs"));

    // The second call finds no module and returns without calling into it, so the log holds a
    // single Shutdown.
    CL_GameModule_Shutdown();
    CL_GameModule_Shutdown();
    EXPECT_THAT(TakeViewLog(), ElementsAre("Shutdown"));
    EXPECT_FALSE(CL_GameModule_Loaded());
    EXPECT_FALSE(LibraryLoaded(FixturePath("viewmod")));
    EXPECT_THAT(PoolList(), Not(HasSubstr("Client Game Progs")));
}

TEST(ClientGameModule, EveryConnectionChangeUnloadsItAndTheNextMediaRestartLoadsAFreshOne) {
    StartWithFixtures();
    ConnectWithModule();
    fake::TakeOutput();
    // The old module is shut down before the new one starts, as the order of the two lines shows.
    // No video size was set in this test, hence the zeros in Init.
    CL_RestartMedia();
    EXPECT_THAT(TakeViewLog(), ElementsAre("Shutdown", "Init 0 0 0 0"));
    EXPECT_EQ(cl.media_ready, 1);
    // The loading mark must be down again after the reload, not only after a first load.
    EXPECT_EQ(cl.cgame_loading, 0);

    // Without a map the media restart unloads it.
    cl.configstrings[CS_MODELS + 1][0] = 0;
    CL_RestartMedia();
    EXPECT_FALSE(CL_GameModule_Loaded());
    EXPECT_THAT(TakeViewLog(), ElementsAre("Shutdown"));

    // "changing", "reconnect" and a disconnect all let it go.
    for (const char *change : {"changing", "reconnect", "disconnect"}) {
        SCOPED_TRACE(change);
        // The change made in the round before has unloaded the module, so each round needs a fresh
        // connection with one.
        ConnectWithModule();
        ASSERT_TRUE(CL_GameModule_Loaded());
        // The disconnect is a direct call, while the other two words arrive as a message from the
        // server and pass through the parser.
        if (std::string(change) == "disconnect")
            Catching([] { CL_Disconnect(); });
        else
            Parse(StringCommand(std::string(change) + "\n"));
        EXPECT_FALSE(CL_GameModule_Loaded());
    }
}

// The variant picks the build of the fixture that gets loaded. The message is the text expected
// after "ERROR: ".
struct LoadFailure {
    const char *variant;
    const char *message;
};

class ClientGameModuleFailure : public ::testing::TestWithParam<LoadFailure> {};

// A failed load must undo as much as it had done, whichever step failed: library, pool and binding
// are all checked. The load at the end shows that nothing left over blocks the next one.
TEST_P(ClientGameModuleFailure, EndsTheConnectionLeavesNothingLoadedAndALaterLoadWorks) {
    const LoadFailure &c = GetParam();
    StartWithFixtures();
    Connect();
    // The first model string names the map. Without it a media restart would unload the module
    // instead of loading it, so it is filled in by hand for this connection without a module.
    Zv_strncpyz(cl.configstrings[CS_MODELS + 1], "maps/test.bsp", sizeof cl.configstrings[0]);
    UseFixture("viewmod", c.variant);
    fake::TakeOutput();
    // Catching returns false when the call was left through an error instead of returning.
    EXPECT_FALSE(Catching([] { CL_GameModule_Init(); }));
    const std::string out = fake::TakeOutput();
    EXPECT_THAT(out, HasSubstr(std::string("ERROR: ") + c.message));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_FALSE(CL_GameModule_Loaded());
    // For the missing variant nothing was loaded that could have stayed behind.
    if (std::string(c.variant) != "missing") {
        EXPECT_FALSE(LibraryLoaded(FixturePath("viewmod", c.variant)));
    }
    EXPECT_THAT(PoolList(), Not(HasSubstr("Client Game Progs")));

    // The loader's slot is free again: no second-load error.
    UseFixture("viewmod");
    ConnectWithModule();
    EXPECT_TRUE(CL_GameModule_Loaded());
}

// The first three share one text although they are different builds. The v2 build gets as far as
// the comparison of versions. With initerror the module is already running and raises the error
// from its own Init, so the cleanup has to deal with a module that was only half started.
INSTANTIATE_TEST_SUITE_P(Variants, ClientGameModuleFailure,
                         ::testing::Values(LoadFailure{"missing", "failed to load client game DLL"},
                                           LoadFailure{"noentry", "failed to load client game DLL"},
                                           LoadFailure{"null", "failed to load client game DLL"},
                                           LoadFailure{"v2", "client game is version 2, not 1"},
                                           LoadFailure{"initerror", "viewmod: Init failed on purpose"}),
                         [](const auto &param_info) { return std::string(param_info.param.variant); });

// The path runs from the parser to the module and back out through the error. The module's own
// code raises it, and still the library must be gone by the time Parse returns.
TEST(ClientGameModule, ItsErrorEndsTheConnectionWithItsTextAndUnloadsIt) {
    StartWithFixtures();
    ConnectWithModule();
    fake::TakeOutput();
    EXPECT_FALSE(Parse(clt::ServerCommand("vmtest error \"bad thing\"")));
    EXPECT_THAT(fake::Output(), HasSubstr("ERROR: bad thing"));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_FALSE(CL_GameModule_Loaded());
    EXPECT_FALSE(LibraryLoaded(FixturePath("viewmod")));
}

// ---------------------------------------------------------------------------
// Wrappers

TEST(ClientGameModule, EveryWrapperDoesNothingWithoutAModule) {
    StartWithFixtures();
    // The test means something only if no module is there, so this is checked before the calls.
    ASSERT_FALSE(CL_GameModule_Loaded());
    fake::TakeOutput();
    EntityState s{};
    CL_GameModule_ServerCommand();
    CL_GameModule_SetLayout("layout");
    CL_GameModule_NewFrameSnapshot();
    CL_GameModule_PacketEntitiesDone();
    CL_GameModule_NewPacketEntityState(1, &s);
    CL_GameModule_RenderView(0.0f);
    TraceResult tr{};
    // The 0.5 is a mark. Without a module Trace must leave the caller's result as it was, and a
    // wrapper that cleared or filled it would change this value.
    tr.fraction = 0.5f;
    const vec3_t zero = {0, 0, 0};
    CL_GameModule_Trace(&tr, zero, zero, zero, zero, -1, 1);
    EXPECT_EQ(tr.fraction, 0.5f);
    // The listener's own place: a sound never plays from stale coordinates.
    vec3_t origin = {5, 6, 7};
    CL_GameModule_GetEntitySoundOrigin(3, origin);
    EXPECT_EQ(origin[0], 0.0f);
    EXPECT_EQ(origin[1], 0.0f);
    EXPECT_EQ(origin[2], 0.0f);
    EXPECT_THAT(TakeViewLog(), ElementsAre());
}

TEST(ClientGameModule, WrappersPassTheClientsRecordsAndTimes) {
    StartWithFixtures();
    ConnectWithModule();
    fake::TakeOutput();
    // RenderView gets these from the client's records and not as arguments. The log line gives
    // them in the order frametime 0.25, realtime 1234, the argument -0.2 and the refresh flag 1.
    cls.view_frametime = 0.25f;
    cls.realtime = 1234;
    cl.force_refresh = 1;
    CL_GameModule_RenderView(-0.2f);
    CL_GameModule_SetLayout("xv 32 yv 8 picn help");
    // The nines are marks: a zero afterwards shows that the origin was written and not just left
    // alone.
    vec3_t origin = {9, 9, 9};
    CL_GameModule_GetEntitySoundOrigin(7, origin);
    EXPECT_EQ(origin[0], 0.0f);   // the module knows no entity 7 yet
    TraceResult tr{};
    const vec3_t start = {0, 0, 64}, end = {0, 0, -64}, zero = {0, 0, 0};
    // Trace is called twice but logged once, so a call with nowhere to put the result does not
    // reach the module.
    CL_GameModule_Trace(nullptr, start, zero, zero, end, -1, 1);
    CL_GameModule_Trace(&tr, start, zero, zero, end, -1, 1);
    EXPECT_THAT(TakeViewLog(), ElementsAre("RenderView 0.25 1234 -0.2 1", "SetLayout xv 32 yv 8 picn help",
                                           "GetEntitySoundOrigin 7", "Trace 64 -64 -1 1"));
}

// Snapshots reach the module whole, by value: the last field of each record
// is checked as well as the first.
TEST(ClientGameModule, SnapshotsAndEntityStatesArriveByValue) {
    StartWithFixtures();
    ConnectWithModule();
    fake::TakeOutput();
    FramePlan f{};
    f.serverframe = 12;
    f.deltaframe = -1;
    f.ps.move.origin[0] = 160;
    f.ps.move.origin[1] = -32;
    f.ps.view_angles[1] = 90.0f;
    f.ps.stats[31] = 77;
    EntityState a{}, b{};
    a.number = 3;
    a.model_index = 2;
    a.origin[0] = 8;
    // The four bytes all differ, so a lost or swapped byte would show. In decimal the value is
    // 287454020, the last number of the line for entity 3.
    a.light = 0x11223344;
    b.number = 900;
    b.model_index = 2;
    b.origin[2] = -24.0f;
    f.entities = {a, b};
    ASSERT_TRUE(Parse(FrameMessage(f, nullptr)));
    // The snapshot line reads valid 1, frame 12, time 1200 (12 times 100 ms), delta -1, then x
    // 160, y -32, yaw 90 and stat 31. It comes before the entities, and the closing call comes
    // after the last of them.
    EXPECT_THAT(TakeViewLog(),
                ElementsAre("NewFrameSnapshot 1 12 1200 -1 160 -32 90 77", "NewPacketEntityState 3 3 2 8 0 0 287454020",
                            "NewPacketEntityState 900 900 2 0 0 -24 0", "PacketEntitiesDone 2 2"));
}

// ---------------------------------------------------------------------------
// Import slots

TEST(ClientGameModule, ConfigStringsReadUpToTheLastAndRefuseBeyond) {
    StartWithFixtures();
    ConnectWithModule();
    // The last index is 1823, as MAX_CONFIGSTRINGS is 1824. Reading it shows that the range check
    // does not stop one short.
    Zv_strncpyz(cl.configstrings[MAX_CONFIGSTRINGS - 1], "last one", sizeof cl.configstrings[0]);
    EXPECT_EQ(LastLog("vmtest cs 1823"), "cs 1823 [last one]");
    // The size counts the terminator: 5 leaves room for the four letters of "last", and 1 leaves
    // room for none, which gives an empty string.
    EXPECT_EQ(LastLog("vmtest cs 1823 5"), "cs 1823 [last]");
    EXPECT_EQ(LastLog("vmtest cs 1823 1"), "cs 1823 []");

    struct Bad {
        const char *line;
        const char *message;
    };
    // 1824 is the first index past the end, and a negative index gets the same message. Index 33
    // is in range, so there it is the size of 0 that is refused.
    for (const Bad &bad : {Bad{"vmtest cs 1824", "CL_GameModule_GetConfigString: i > MAX_CONFIGSTRINGS"},
                           Bad{"vmtest cs -1", "CL_GameModule_GetConfigString: i > MAX_CONFIGSTRINGS"},
                           Bad{"vmtest cs 33 0", "CL_GameModule_GetConfigString: NULL string"}}) {
        SCOPED_TRACE(bad.line);
        // Each refusal ends the connection and takes the module with it, so every round loads it
        // again.
        ConnectWithModule();
        fake::TakeOutput();
        // ModuleCommand is not used here because the error leaves the call before a log could be
        // returned. Only the wrapper itself runs under Catching.
        Cmd_TokenizeString(bad.line, false);
        EXPECT_FALSE(Catching([] { CL_GameModule_ServerCommand(); }));
        EXPECT_THAT(fake::TakeOutput(), HasSubstr(std::string("ERROR: ") + bad.message));
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
    }
}

TEST(ClientGameModule, CvarCommandAndFileSlotsReachTheirServices) {
    StartWithFixtures();
    ConnectWithModule();
    EXPECT_EQ(LastLog("vmtest cvar"), "cvar set 2.5 forced fresh vm_get");
    // The count of 4 includes both leading words. The quoted pair is one argument without its
    // quotes, while the text of all arguments after the first word keeps them.
    EXPECT_EQ(LastLog("vmtest args \"two words\" more"), "args 4 [two words] [args \"two words\" more]");
    testutil::WriteFile("basecrv/vmtest.txt", "12345");
    // The 5 is the length of the file just written. A file that is not there gives -1 and no data.
    EXPECT_EQ(LastLog("vmtest files vmtest.txt"), "files 5 1 ./basecrv");
    EXPECT_EQ(LastLog("vmtest files nothing.txt"), "files -1 0 ./basecrv");
    Key_SetBinding('w', "+forward");
    // 119 is the code of w, which was just bound. 59 is the semicolon, which has no binding and
    // gives an empty string.
    EXPECT_EQ(LastLog("vmtest keys 119"), "keys w [+forward]");
    EXPECT_EQ(LastLog("vmtest keys 59"), "keys ; []");
    // Set to 0 first, so the 7 read at the end can only come from the text the module handed over.
    Cvar_Set("vm_exec", "0");
    EXPECT_EQ(LastLog("vmtest exec \"set vm_exec 7\""), "exec done");
    EXPECT_EQ(Cvar_VariableValue("vm_exec"), 7.0f);
}

TEST(ClientGameModule, UserCommandSlotsGiveTheRingTheCurrentCommandAndTheChannel) {
    StartWithFixtures();
    ConnectWithModule();
    // Command 70 is looked up through the mask, and its values differ from those of the current
    // command below, so the log shows which of the two records each slot returned.
    cl.cmds[70 & CMD_MASK].msec = 16;
    cl.cmds[70 & CMD_MASK].forwardmove = 200;
    cl.cmds[70 & CMD_MASK].angles[1] = -1000;
    cl.cmd.msec = 9;
    cl.cmd.sidemove = -100;
    // The two channel numbers are unequal, 68 and 71, so a mix-up would be seen.
    cls.netchan.incoming_acknowledged = 68;
    cls.netchan.outgoing_sequence = 71;
    EXPECT_EQ(LastLog("vmtest cmds 70"), "cmds 16 200 -1000 9 -100 ack 68 seq 71");
}

TEST(ClientGameModule, ItsPoolsLieUnderTheRootPoolWithTheClientGameFlag) {
    StartWithFixtures();
    ConnectWithModule();
    const std::string line = LastLog("vmtest pool");
    // Searching back from position 0 tests for a prefix. It must hold before the address after the
    // five characters of "pool " is read as hex.
    ASSERT_EQ(line.rfind("pool ", 0), 0u) << line;
    auto *pool = reinterpret_cast<MemPool *>(std::strtoull(line.c_str() + 5, nullptr, 16));
    ASSERT_NE(pool, nullptr);
    // The module's pool carries the flag and its parent does not. This difference is what lets the
    // core refuse the module's calls on the root pool, which the misuse tests below rely on.
    EXPECT_EQ(pool->flags, MEMPOOL_CLIENTGAME);
    ASSERT_NE(pool->parent, nullptr);
    EXPECT_STREQ(pool->parent->name, "Client Game Progs");
    EXPECT_EQ(pool->parent->flags, 0);
    EXPECT_EQ(pool->parent->parent, nullptr);
    EXPECT_EQ(LastLog("vmtest block"), "block done");
}

// The first field is both the fixture's command and the name of the case. The second is a pattern,
// not plain text.
struct PoolMisuse {
    const char *what;
    const char *message;
};

class ClientGameModulePoolMisuse : public ::testing::TestWithParam<PoolMisuse> {};

// The root pool and pools of other owners lack the flag: the core stops.
TEST_P(ClientGameModulePoolMisuse, OnTheRootPoolStopsTheProgram) {
    const PoolMisuse &c = GetParam();
    // The statement runs in a process of its own, since the core ends the program here. The client
    // has to be started and connected inside it, and the pool's address is only good there.
    EXPECT_EXIT(
        {
            StartWithFixtures();
            ConnectWithModule();
            const std::string line = LastLog("vmtest pool");
            auto *pool = reinterpret_cast<MemPool *>(std::strtoull(line.c_str() + 5, nullptr, 16));
            char text[64];
            std::snprintf(text, sizeof text, "vmtest %s %p", c.what, static_cast<void *>(pool->parent));
            ModuleCommand(text);
        },
        ::testing::ExitedWithCode(1), c.message);
}

// The message is matched as a regular expression, so its parentheses are escaped. Each of the
// three calls makes the check for itself and puts its own name in front.
INSTANTIATE_TEST_SUITE_P(Calls, ClientGameModulePoolMisuse,
                         ::testing::Values(PoolMisuse{"alloc", "Mem_Alloc: bad pool flags \\(musthave\\)"},
                                           PoolMisuse{"empty", "Mem_EmptyPool: bad pool flags \\(musthave\\)"},
                                           PoolMisuse{"freepool", "Mem_FreePool: bad pool flags \\(musthave\\)"}),
                         [](const auto &param_info) { return std::string(param_info.param.what); });

}  // namespace
