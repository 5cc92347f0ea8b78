// What the client registers at start-up, and its small commands: "pause",
// "setenv", "userinfo" and "writeconfig".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/client/client_fixture.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

using namespace clt;

namespace {

// Drives a started client through its console and checks what is left behind: cvars, printed text,
// environment variables and files in the game directory. Each test calls StartClient first, feeds
// command lines through Exec and collects the console text with TakeOutput. Taking the text also
// empties it, so a check sees only what was printed since the last take, and the order of takes
// matters. The table-driven tests name the failing row in their messages.
TEST(ClientSettings, EveryCvarWithItsDefaultAndFlags) {
    StartClient();
    struct Row {
        const char *name;
        const char *value;
        int flags;
    };
    // The flags are independent bits: CVAR_ARCHIVE marks a value for the written config,
    // CVAR_USERINFO one for the string sent to the server. "rate" carries both, "password" only
    // the second, so a join password is sent but not marked for saving.
    const Row rows[] = {
        {"cl_stereo_separation", "0.4", CVAR_ARCHIVE}, {"cl_stereo", "0", 0}, {"cl_maxfps", "90", 0},
        {"cl_upspeed", "200", 0}, {"cl_forwardspeed", "200", 0}, {"cl_sidespeed", "200", 0},
        {"cl_yawspeed", "140", 0}, {"cl_pitchspeed", "150", 0}, {"cl_anglespeedkey", "1.5", 0},
        {"cl_run", "1", CVAR_ARCHIVE}, {"cl_freelook", "1", CVAR_ARCHIVE}, {"lookspring", "0", CVAR_ARCHIVE},
        {"lookstrafe", "0", CVAR_ARCHIVE}, {"sensitivity", "3", CVAR_ARCHIVE}, {"m_pitch", "0.022", CVAR_ARCHIVE},
        {"m_yaw", "0.022", 0}, {"m_forward", "1", 0}, {"m_side", "1", 0},
        {"cl_masterServer", "master.corvan.net:27900", CVAR_ARCHIVE}, {"cl_shownet", "0", 0},
        {"cl_timeout", "120", 0}, {"paused", "0", 0}, {"timedemo", "0", 0}, {"cl_avidemo", "0", 0},
        {"rcon_password", "", 0}, {"rcon_address", "", 0}, {"password", "", CVAR_USERINFO},
        {"spectator", "0", CVAR_USERINFO}, {"rate", "25000", CVAR_USERINFO | CVAR_ARCHIVE},
        {"msg", "1", CVAR_USERINFO | CVAR_ARCHIVE}, {"name", "unnamed", CVAR_USERINFO | CVAR_ARCHIVE},
        {"skin", "drennik/default", CVAR_USERINFO | CVAR_ARCHIVE}, {"gender", "male", CVAR_USERINFO | CVAR_ARCHIVE},
        {"hand", "0", CVAR_USERINFO | CVAR_ARCHIVE}, {"fov", "90", CVAR_USERINFO | CVAR_ARCHIVE},
        {"cg_showfps", "0", CVAR_ARCHIVE}, {"cl_nodelta", "0", 0},
    };
    for (const Row &r : rows) {
        // The assertion stops the whole test at a missing cvar, because the lines below
        // dereference v; rows after it then go unchecked.
        const Cvar *v = Cvar_FindVar(r.name);
        ASSERT_NE(v, nullptr) << r.name;
        EXPECT_STREQ(v->string, r.value) << r.name;
        // The engine's own start-up may add flags of its own, never take ours away.
        EXPECT_EQ(v->flags & r.flags, r.flags) << r.name;
        // For a row with no flags the mask test above compares 0 with 0 and passes whatever is
        // set, so the exact value is checked here. "timedemo" and "paused" are exempt and may
        // carry flags. The std::string wrapper compares text; two plain char pointers would
        // compare addresses.
        if (r.flags == 0 && std::string(r.name) != "timedemo" && std::string(r.name) != "paused") {
            EXPECT_EQ(v->flags, 0) << r.name;
        }
    }
}

TEST(ClientSettings, CommandsAndTheWordsForTheServer) {
    StartClient();
    for (const char *name : {"cmd", "pause", "pingservers", "userinfo", "disconnect", "record", "stop", "quit",
                             "connect", "reconnect", "rcon", "setenv", "download", "writeconfig", "centerview",
                             "+forward", "-forward", "+special", "-special", "+use", "-use"})
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    for (const char *name : {"wave", "inven", "kill", "use", "weapon", "drop", "say", "say_team", "info", "prog",
                             "give", "god", "notarget", "noclip", "invuse", "invprev", "invnext", "invdrop",
                             "weapnext", "weapprev", "switch", "wswitch", "sswitch"})
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    // A name registered twice would show up as this phrase in the console text, so the two lists
    // must not collide with each other or with other commands.
    EXPECT_EQ(TakeOutput().find("already defined"), std::string::npos);
}

TEST(ClientSettings, MovementTunablesAreThere) {
    StartClient();
    // Nothing in this test registers the tunables itself, so finding the default here shows that
    // client start-up did it.
    EXPECT_STREQ(Cvar_VariableString("dev_pm_maxspeed"), "320");
}

// ---------------------------------------------------------------------------
// pause

TEST(ClientPause, TogglesOnlyOnAServerOfThisEngineForOnePlayer) {
    struct Case {
        int server_state;
        const char *maxclients;
        const char *before;
        const char *after;
    };
    // Only server state 2 with one client slot toggles: 0 becomes 1 and 1 becomes 0. In the other
    // rows the command does not leave the value alone but clears it: with two slots, or with
    // server state 0, a "paused" of 1 ends as 0.
    const Case cases[] = {
        {2, "1", "0", "1"}, {2, "1", "1", "0"}, {2, "2", "0", "0"}, {2, "2", "1", "0"}, {0, "1", "1", "0"},
        {0, "1", "0", "0"},
    };
    // One engine serves all rows, so each row sets all three inputs again; "paused" would
    // otherwise still hold the result of the row before.
    StartClient();
    for (const Case &c : cases) {
        Com_SetServerState(c.server_state);
        Cvar_Set("sv_maxclients", c.maxclients);
        Cvar_Set("paused", c.before);
        Exec("pause");
        EXPECT_STREQ(Cvar_VariableString("paused"), c.after)
            << "server " << c.server_state << " maxclients " << c.maxclients << " before " << c.before;
    }
    // Puts the state back whichever row came last, so it cannot carry over into a later test in
    // the same process.
    Com_SetServerState(0);
}

// ---------------------------------------------------------------------------
// setenv

TEST(ClientSetenv, SetsLooksUpAndRefusesWhatDoesNotFit) {
    StartClient();
    // The environment belongs to the process, not the engine, so a value inherited from the shell
    // would spoil the "undefined" answer below.
    unsetenv("CORVAN_TEST_VAR");
    Exec("setenv CORVAN_TEST_VAR");
    EXPECT_NE(TakeOutput().find("CORVAN_TEST_VAR undefined\n"), std::string::npos);
    Exec("setenv CORVAN_TEST_VAR a b");
    ASSERT_NE(std::getenv("CORVAN_TEST_VAR"), nullptr);
    // Every argument after the name is followed by a space, the last one too: a and b give "a b "
    // with four characters.
    EXPECT_STREQ(std::getenv("CORVAN_TEST_VAR"), "a b ");
    Exec("setenv CORVAN_TEST_VAR");
    EXPECT_NE(TakeOutput().find("CORVAN_TEST_VAR=a b \n"), std::string::npos);
    // The environment holds its own copy: later commands change nothing.
    Exec("echo " + std::string(900, 'z'));
    EXPECT_STREQ(std::getenv("CORVAN_TEST_VAR"), "a b ");

    // Two words of 600 letters make over 1200 characters. The command refuses the value as a
    // whole, so the old one survives instead of being replaced by a shortened one.
    Exec("setenv CORVAN_TEST_VAR " + std::string(600, 'q') + " " + std::string(600, 'r'));
    EXPECT_STREQ(std::getenv("CORVAN_TEST_VAR"), "a b ");
    EXPECT_NE(TakeOutput().find("setenv: value too long\n"), std::string::npos);
    Exec("setenv");
    // With no arguments the command is silent. The exact comparison works because the take above
    // already removed the "too long" message.
    EXPECT_EQ(TakeOutput(), "");
    unsetenv("CORVAN_TEST_VAR");
}

// ---------------------------------------------------------------------------
// userinfo

TEST(ClientUserinfo, PrintsEveryKeyAndMasksTheJoinPassword) {
    StartClient({"+set", "password", "letmein", "+set", "name", "Ranger"});
    Exec("userinfo");
    const std::string out = TakeOutput();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(out.rfind("User info settings:\n", 0), 0u) << out;
    EXPECT_NE(out.find("Ranger"), std::string::npos);
    // The password has seven letters and the mask at least eight stars, so the printout does not
    // give its length away.
    EXPECT_NE(out.find("********"), std::string::npos);
    EXPECT_EQ(out.find("letmein"), std::string::npos) << out;
    // Still sent to the server as it is.
    EXPECT_NE(std::string(Cvar_Userinfo()).find("\\password\\letmein"), std::string::npos);
}

// ---------------------------------------------------------------------------
// writeconfig

TEST(ClientWriteConfig, WritesTheSettingsAndAliasesUnderItsName) {
    StartClient({"+set", "name", "Ranger"});
    // Two kinds of alias are defined so that the file can show the difference: only the one made
    // with "aliasa" is saved.
    Exec("alias go \"+forward\"");
    Exec("aliasa jump \"+moveup\"");
    Exec("writeconfig mine");
    EXPECT_NE(TakeOutput().find("Writing mine.cfg\n"), std::string::npos);
    const std::string text = testutil::ReadFile(std::string(FS_Gamedir()) + "/mine.cfg");
    // The bindings heading is followed directly by the variables heading, so this prefix also
    // shows that no key is bound after StartClient.
    EXPECT_EQ(text.rfind("// generated by vorak, do not modify\n\n// key bindings\n\n// variables\n", 0), 0u) << text;
    EXPECT_NE(text.find("seta name \"Ranger\"\n"), std::string::npos);
    EXPECT_NE(text.find("\n// aliases\naliasa jump \"+moveup\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("alias go"), std::string::npos);

    // A name that already has an extension is kept as it is, while "mine" above gained ".cfg".
    Exec("writeconfig other.txt");
    EXPECT_TRUE(std::filesystem::exists(std::string(FS_Gamedir()) + "/other.txt"));
}

TEST(ClientWriteConfig, OneFileNameOnlyAndNeverACutOne) {
    StartClient();
    const std::string long_name(60, 'n');
    // Covers a parent directory, a subdirectory, an absolute path, a backslash, a drive colon and
    // excess length. Sixty letters plus ".cfg" make 64 characters and are refused, not cut.
    for (const std::string &name : {std::string("../escape"), std::string("sub/dir"), std::string("/abs"),
                                    std::string("a\\b"), std::string("c:x"), long_name}) {
        SCOPED_TRACE(name);
        Exec("writeconfig \"" + name + "\"");
        EXPECT_NE(TakeOutput().find("writeconfig: bad file name"), std::string::npos);
    }
    // Has to run before the valid name below is written, since that file would make the directory
    // non-empty.
    EXPECT_TRUE(std::filesystem::is_empty(FS_Gamedir()));
    Exec("writeconfig");
    EXPECT_NE(TakeOutput().find("usage: writeconfig <filename>\n"), std::string::npos);
    // 55 characters and ".cfg" fit.
    Exec("writeconfig " + std::string(55, 'k'));
    EXPECT_TRUE(std::filesystem::exists(std::string(FS_Gamedir()) + "/" + std::string(55, 'k') + ".cfg"));
}

TEST(ClientWriteConfig, AValueThatWouldNotReadBackIsSkippedWithAWarning) {
    StartClient();
    // Written between quotes, this value would end at its inner quote and read back as just a.
    Cvar_Get("quoted", "a\"b", CVAR_ARCHIVE);
    Exec("writeconfig q");
    const std::string text = testutil::ReadFile(std::string(FS_Gamedir()) + "/q.cfg");
    // The whole entry is left out, name included, while the rest of the file is still written.
    EXPECT_EQ(text.find("quoted"), std::string::npos);
    EXPECT_NE(TakeOutput().find("quoted not saved"), std::string::npos);
}

TEST(ClientWriteConfig, AnUnwritablePathIsReported) {
    StartClient();
    // A directory holding the target's name makes opening it for writing fail, even for a user
    // whom file permissions would not stop.
    std::filesystem::create_directories(std::string(FS_Gamedir()) + "/taken.cfg");
    Exec("writeconfig taken");
    EXPECT_NE(TakeOutput().find("Couldn't write taken.cfg.\n"), std::string::npos);
}

}  // namespace
