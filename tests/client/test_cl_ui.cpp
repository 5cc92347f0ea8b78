// The interface module binding through the fixture menumod and its broken
// builds, on the real module loader: loaded at start-up and kept while
// disconnected, reloaded with every media restart, fatal when it fails, the
// wrappers without a module, keys and the menu, and its import slots.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_ui.h"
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
using ::testing::StartsWith;

namespace {

std::vector<std::string> TakeMenuLog() { return LogLines(fake::TakeOutput(), "menumod"); }

// One of the fixture's test commands; its log.
std::vector<std::string> MenuTest(const std::string &what) {
    Cvar_Set("mmtest", what.c_str());
    fake::TakeOutput();
    Exec("mmtest");
    return TakeMenuLog();
}

std::string LastMenuLog(const std::string &what) {
    const std::vector<std::string> log = MenuTest(what);
    return log.empty() ? "" : log.back();
}

TEST(UIModule, LoadsAtStartUpAndTheMediaRestartOfTheMenuReloadsItAndOpensTheMenu) {
    UseFixture("viewmod");
    UseFixture("menumod");
    std::vector<std::string> args = {"+set", "dedicated", "0", "+set", "s_initsound", "0", "+set", "fixture_log", "1",
                                     "+set", "fixture_draw", "0"};
    testutil::StartEngine(args);
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Init 0 0", "Shutdown", "Init 0 0", "MenuMain"));
    EXPECT_TRUE(CL_UIModule_Loaded());
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    EXPECT_THAT(PoolList(), HasSubstr("User Iterface"));

    vid_size = {800, 600};
    CL_RestartMedia();
    // The screen update that ends the restart draws the menu alone.
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Shutdown", "Init 800 600", "MenuMain", StartsWith("Refresh ")));
    EXPECT_TRUE(LibraryLoaded(FixturePath("menumod")));

    CL_UIModule_Shutdown();
    CL_UIModule_Shutdown();
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Shutdown"));
    EXPECT_FALSE(LibraryLoaded(FixturePath("menumod")));
    EXPECT_THAT(PoolList(), Not(HasSubstr("User Iterface")));
}

TEST(UIModule, StaysLoadedThroughAConnectionAndTheLevelsMediaRestartReloadsIt) {
    StartWithFixtures();
    fake::TakeOutput();
    ConnectWithModule();
    // Then the screen update that ends it draws the connection screen.
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Shutdown", "Init 0 0", StartsWith("DrawConnectScreen 10.20.30.40 ")));
    EXPECT_TRUE(CL_UIModule_Loaded());
}

TEST(UIModule, WrappersPassTheClientsStateAndKeysReachIt) {
    StartWithFixtures();
    fake::TakeOutput();
    cls.realtime = 4321;
    CL_UIModule_Refresh(1);
    Zv_strncpyz(cls.servername, "10.0.0.1:27910", sizeof cls.servername);
    cls.connect_count = 3;
    CL_UIModule_DrawConnectScreen(0);
    CL_UIModule_MouseMove(5, -7);
    CL_UIModule_AddToServerList("10.0.0.2:27910", "\\hostname\\x");
    CL_UIModule_Keydown(K_ENTER);
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Refresh 4321 1 0 1", "DrawConnectScreen 10.0.0.1:27910 3 0",
                                           "MouseMove 5 -7", "AddToServerList 10.0.0.2:27910 \\hostname\\x",
                                           "Keydown 13"));
    EXPECT_EQ(cls.key_dest, KEY_MENU);

    // ESCAPE hands the keys back to the game.
    CL_UIModule_Keydown(K_ESCAPE);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    CL_UIModule_MenuMain();
    EXPECT_EQ(cls.key_dest, KEY_MENU);
}

TEST(UIModule, EveryWrapperDoesNothingWithoutAModule) {
    StartWithFixtures();
    CL_UIModule_Shutdown();
    fake::TakeOutput();
    cls.key_dest = KEY_GAME;
    CL_UIModule_Refresh(1);
    CL_UIModule_DrawConnectScreen(1);
    CL_UIModule_Keydown(K_ESCAPE);
    CL_UIModule_MouseMove(1, 1);
    CL_UIModule_MenuMain();
    CL_UIModule_AddToServerList("a", "b");
    EXPECT_THAT(TakeMenuLog(), ElementsAre());
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    // A server-list answer while disconnected is dropped silently.
    QueueOutOfBand(ServerAdr(), "info\n\\hostname\\quiet");
    Frame(20);
    EXPECT_THAT(TakeMenuLog(), ElementsAre());
}

// The menu's own "disconnect" ends the connection while the menu's call
// runs: the media restart of the menu reloads the module it is inside,
// which keeps its library and serves again.
TEST(UIModule, ADisconnectFromInsideTheMenuReloadsItWithoutLettingItsLibraryGo) {
    StartWithFixtures();
    Connect();
    Cvar_Set("mmtest", "disconnect");
    fake::TakeOutput();
    Exec("mmtest");
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Shutdown", "Init 0 0", "MenuMain", StartsWith("Refresh ")));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_TRUE(CL_UIModule_Loaded());
    EXPECT_EQ(cls.key_dest, KEY_MENU);
    // Whole again: a later reload lets the library go and loads it anew.
    CL_RestartMedia();
    EXPECT_THAT(TakeMenuLog(), ElementsAre("Shutdown", "Init 0 0", "MenuMain", StartsWith("Refresh ")));
    CL_UIModule_Shutdown();
    EXPECT_FALSE(LibraryLoaded(FixturePath("menumod")));
}

struct Fatal {
    const char *variant;
    const char *message;
};

class UIModuleFailure : public ::testing::TestWithParam<Fatal> {};

// Without a working menu module the client cannot run: start-up ends.
TEST_P(UIModuleFailure, AtStartUpEndsTheProgram) {
    const Fatal &c = GetParam();
    EXPECT_EXIT(
        {
            UseFixture("viewmod");
            UseFixture("menumod", c.variant);
            StartClient();
        },
        ::testing::ExitedWithCode(1), std::string("Sys_Error: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(Variants, UIModuleFailure,
                         ::testing::Values(Fatal{"missing", "Failed to load UI dll"},
                                           Fatal{"noentry", "Failed to load UI dll"},
                                           Fatal{"null", "Failed to load UI dll"},
                                           Fatal{"v2", "ui version is 2, not 1"},
                                           Fatal{"initerror", "menumod: Init failed on purpose"}),
                         [](const auto &param_info) { return std::string(param_info.param.variant); });

// Once running, a reload that meets a module of another version ends the
// program, after letting that module go.
TEST(UIModule, AWrongVersionAtAMediaRestartIsFatal) {
    EXPECT_EXIT(
        {
            StartWithFixtures();
            UseFixture("menumod", "v2");
            CL_RestartMedia();
        },
        ::testing::ExitedWithCode(1), "Sys_Error: ui version is 2, not 1");
}

TEST(UIModule, ItsErrorIsFatalWithItsText) {
    EXPECT_EXIT(
        {
            StartWithFixtures();
            MenuTest("error");
        },
        ::testing::ExitedWithCode(1), "Sys_Error: menumod: failed on purpose");
}

TEST(UIModule, ConfigStringsReadUpToTheLastAndRefuseBeyond) {
    StartWithFixtures();
    Zv_strncpyz(cl.configstrings[MAX_CONFIGSTRINGS - 1], "menu end", sizeof cl.configstrings[0]);
    Cvar_Set("mmtest_index", "1823");
    EXPECT_EQ(LastMenuLog("cs"), "cs [menu end]");
    for (const char *index : {"1824", "-1"}) {
        SCOPED_TRACE(index);
        Cvar_Set("mmtest_index", index);
        fake::TakeOutput();
        Exec("mmtest");
        EXPECT_THAT(fake::TakeOutput(), HasSubstr("ERROR: CL_UIModule_GetConfigString: i > MAX_CONFIGSTRINGS"));
    }
}

TEST(UIModule, CvarKeyAndClientSlotsReachTheirServices) {
    StartWithFixtures();
    EXPECT_EQ(LastMenuLog("cvar"), "cvar forced 4.5 set");
    Cvar_Set("mmtest_key", "120");
    EXPECT_EQ(LastMenuLog("keys"), "keys x [+mmtest] 0");
    EXPECT_STREQ(Key_GetBindingBuf('x'), "+mmtest");
    cl.servercount = 5;
    EXPECT_EQ(LastMenuLog("servercount"), "servercount reset");
    EXPECT_EQ(cl.servercount, -1);
    Cvar_Set("mmtest_dest", "1");
    EXPECT_EQ(LastMenuLog("keydest"), "keydest set");
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    testutil::WriteFile("basecrv/menu.txt", "m");
    Cvar_Set("mmtest_file", "menu.txt");
    EXPECT_EQ(LastMenuLog("files"), "files 1 ./basecrv");
}

MemPool *MenuPool() {
    const std::string line = LastMenuLog("pool");
    return reinterpret_cast<MemPool *>(std::strtoull(line.c_str() + 5, nullptr, 16));
}

TEST(UIModule, ItsPoolsLieUnderTheRootPoolWithTheInterfaceFlagAndEmptyThroughItsSlot) {
    StartWithFixtures();
    MemPool *pool = MenuPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->flags, MEMPOOL_UI);
    ASSERT_NE(pool->parent, nullptr);
    EXPECT_STREQ(pool->parent->name, "User Iterface");
    EXPECT_EQ(pool->parent->flags, 0);
    EXPECT_NE(pool->chain, nullptr);   // the block of its Init
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void *>(pool));
    Cvar_Set("mmtest_pool", text);
    EXPECT_EQ(LastMenuLog("empty"), "emptied");
    EXPECT_EQ(pool->chain, nullptr);
}

TEST(UIModule, EmptyingAPoolWithoutTheInterfaceFlagStopsTheProgram) {
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root pool" : "zone pool");
        EXPECT_EXIT(
            {
                StartWithFixtures();
                MemPool *pool = root ? MenuPool()->parent : zoneMemPool;
                char text[32];
                std::snprintf(text, sizeof text, "%p", static_cast<void *>(pool));
                Cvar_Set("mmtest_pool", text);
                MenuTest("empty");
            },
            ::testing::ExitedWithCode(1), "Mem_EmptyPool: bad pool flags \\(musthave\\)");
    }
}

}  // namespace
