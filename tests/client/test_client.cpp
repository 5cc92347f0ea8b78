// What a dedicated engine's client half does: nothing, except refuse
// commands that would go to a server.

#include <gtest/gtest.h>

#include "client/client.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

// Each test starts its own engine, most of them dedicated, then puts the client into a chosen
// state and checks the state or the console text that results. The state is kept in cls.state and
// also reported by Com_ClientState, and the drop test expects both to agree. The last test needs
// no client state: it checks how start-up settings and registered defaults combine.
TEST(ClientDedicated, UnknownWordsAreRefusedUntilConnected) {
    testutil::StartEngine({"+set", "dedicated", "1"});
    struct Case {
        int state;
        const char *line;
        const char *printed;
    };
    // The message names just the first word, so "say hi there" reports "say". CA_CONNECTED still
    // refuses it.
    const Case cases[] = {
        {CA_DISCONNECTED, "kill", "Unknown command \"kill\"\n"},
        {CA_CONNECTED, "say hi there", "Unknown command \"say\"\n"},
        // Button words never travel, even while active.
        {CA_ACTIVE, "+attack", "Unknown command \"+attack\"\n"},
        {CA_ACTIVE, "-attack", "Unknown command \"-attack\"\n"},
    };
    for (const auto &c : cases) {
        cls.state = static_cast<ClientState>(c.state);
        // Emptied for each row because the comparison is exact.
        fake::ConsoleText().clear();
        Cmd_ExecuteString(c.line);
        EXPECT_EQ(fake::ConsoleText(), c.printed) << c.line;
    }
}

TEST(ClientDedicated, DropOnlyLeavesConnectedStates) {
    testutil::StartEngine({"+set", "dedicated", "1"});
    // Below CA_CONNECTING a drop changes nothing; an uninitialized client must not turn into a
    // disconnected one.
    for (int state : {CA_UNINITIALIZED, CA_DISCONNECTED}) {
        CL_SetClientState(state);
        CL_Drop();
        EXPECT_EQ(cls.state, state);
        EXPECT_EQ(Com_ClientState(), state);
    }
    for (int state : {CA_CONNECTING, CA_CONNECTED, CA_ACTIVE}) {
        CL_SetClientState(state);
        CL_Drop();
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
        EXPECT_EQ(Com_ClientState(), CA_DISCONNECTED);
    }
}

TEST(ClientDedicated, FrameAndShutdownDoNothing) {
    testutil::StartEngine({"+set", "dedicated", "1"});
    fake::ConsoleText().clear();
    CL_Frame(10);
    CL_Shutdown();
    // A second shutdown must be as harmless as the first.
    CL_Shutdown();
    EXPECT_EQ(fake::ConsoleText(), "");
}

TEST(ClientConfig, MovementTunablesRegisteredWithGameDefaults) {
    testutil::StartEngine({"+set", "dev_pm_maxspeed", "400"});
    // Runs after the command line has set 400, so registration meets an existing cvar.
    Dev_InitMovementCvars();
    struct Expect {
        const char *name;
        const char *value;
    };
    const Expect expected[] = {
        {"dev_pm_stopspeed", "100"}, {"dev_pm_maxspeed", "400"},   // the command line still wins
        {"dev_cpm_pm_airstopaccelerate", "2.5"}, {"dev_wj_angle", "75.0"}, {"dev_wj_cooldown", "700"},
    };
    for (const auto &e : expected) {
        Cvar *v = Cvar_FindVar(e.name);
        ASSERT_NE(v, nullptr) << e.name;
        EXPECT_STREQ(v->string, e.value) << e.name;
        EXPECT_EQ(v->flags, 0) << e.name;
    }
    // Registration keeps the value 400 but still records its own default.
    EXPECT_STREQ(Cvar_FindVar("dev_pm_maxspeed")->default_string, "320");
}
