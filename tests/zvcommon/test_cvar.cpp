// Console variables: registration, the set rules per flag, the set commands,
// latching, cheats, info strings, the config writer and number reading.

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

// Counts the runs of the vid_restart command that SetUp registers. SetRulesTable zeroes it for
// each row and compares it exactly, so nothing else may touch it.
int vid_restarts;
void VidRestart_f() { vid_restarts++; }

// The rewind is needed because the caller has just written to f, so the position stands at the
// end. It is also the repositioning that C requires between writing and reading the same stream.
// The last block is usually short, so only the n bytes read are appended.
std::string ReadAll(std::FILE *f) {
    std::rewind(f);
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// Gives the config writer's output as text, for exact comparison. If no temporary file can be
// made, the marker text equals no expected output, so the comparison fails and shows the reason.
// Closing the file also deletes it.
std::string Written() {
    std::FILE *f = std::tmpfile();
    if (!f)
        return "<no tmpfile>";
    Cvar_WriteVariables(f);
    std::string s = ReadAll(f);
    std::fclose(f);
    return s;
}

// Puts each test in the same starting state: server state 0, client state 1, no video restarts
// counted and userinfo not marked. Tests that need a running server or a connection set those
// states themselves. The console text is cleared last, so output from the set-up can't get into
// the exact comparisons.
class CvarTest : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::InitCore();
        Cmd_AddCommand("vid_restart", VidRestart_f);
        vid_restarts = 0;
        Com_SetServerState(0);
        Com_SetClientState(1);
        userinfo_modified = false;
        fake::ConsoleText().clear();
    }

    // Executes the text before returning, so a test can check the result on the next line. The
    // added newline ends the last command; text may hold several commands separated by semicolons.
    static void Run(const std::string &text) {
        Cbuf_AddText(text.c_str());
        Cbuf_AddText("\n");
        Cbuf_Execute();
    }

    // Returns a reference so that tests can clear the text as well as read it. Output piles up
    // until cleared, which is why many checks have a clear() before them.
    static std::string &Out() { return fake::ConsoleText(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Registration

TEST_F(CvarTest, SetBeforeRegistrationKeepsTheValue) {
    // Setting an unknown name creates a variable without flags. The lookup in capitals below shows
    // that names are matched without regard to case.
    Run("set later 5");
    Cvar *v = Cvar_FindVar("LATER");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->flags, 0);
    EXPECT_STREQ(v->string, "5");

    // Registering an existing variable returns the same object. The value "5" given earlier wins
    // over the "1" here, which becomes only the default, and the new flags are added.
    Cvar *again = Cvar_Get("later", "1", CVAR_ARCHIVE | CVAR_NOSET);
    EXPECT_EQ(again, v);
    EXPECT_STREQ(v->string, "5");
    EXPECT_STREQ(v->default_string, "1");
    EXPECT_EQ(v->flags, CVAR_ARCHIVE | CVAR_NOSET);
    EXPECT_FLOAT_EQ(v->value, 5.0f);

    // a null default leaves the default alone and finds nothing new
    Cvar_Get("later", nullptr, 0);
    EXPECT_STREQ(v->default_string, "1");
    EXPECT_EQ(Cvar_Get("absent", nullptr, 0), nullptr);
}

// The name and value checks apply only when an info flag is asked for. A refusal returns null,
// prints one message and creates no variable, as the lookup of "ok" confirms.
TEST_F(CvarTest, GetRefusesInvalidInfoNamesAndValues) {
    EXPECT_EQ(Cvar_Get("bad;name", "1", CVAR_USERINFO), nullptr);
    EXPECT_EQ(Cvar_Get("co^lor", "1", CVAR_SERVERINFO), nullptr);
    EXPECT_EQ(Out(), "invalid info cvar name\ninvalid info cvar name\n");
    Out().clear();
    EXPECT_EQ(Cvar_Get("ok", "a\\b", CVAR_USERINFO), nullptr);
    EXPECT_EQ(Out(), "invalid info cvar value\n");
    EXPECT_EQ(Cvar_FindVar("ok"), nullptr);
    // without an info flag anything goes
    EXPECT_NE(Cvar_Get("co^lor", "a;b", 0), nullptr);
}

// What counts is the flag being newly added. The first call has no info flag and marks nothing,
// the second adds the flag and marks, and the third finds it already there and marks nothing.
TEST_F(CvarTest, GetAddingUserinfoMarksUserinfoModified) {
    Cvar *v = Cvar_Get("name", "Bob", 0);
    EXPECT_TRUE(v->modified);
    EXPECT_FALSE(userinfo_modified);
    Cvar_Get("name", "x", CVAR_USERINFO);
    EXPECT_TRUE(userinfo_modified);
    userinfo_modified = false;
    Cvar_Get("name", "x", CVAR_USERINFO);
    EXPECT_FALSE(userinfo_modified);
}

TEST_F(CvarTest, LatchedUserinfoSetWithNoServerMarksUserinfoModified) {
    Cvar_Get("skin", "male", CVAR_USERINFO | CVAR_LATCH);
    // Clears any mark left by registration, so that the final check sees only the effect of
    // Cvar_Set.
    userinfo_modified = false;
    Cvar_Set("skin", "female");   // no server: applied at once
    EXPECT_STREQ(Cvar_VariableString("skin"), "female");
    EXPECT_TRUE(userinfo_modified);
}

// ---------------------------------------------------------------------------
// The set rules

TEST_F(CvarTest, SetRulesTable) {
    // SET obeys the write, cheat and latch rules. FORCE passes all three, yet still refuses a bad
    // info value, as "userinfo bad forced" shows. FULL is tried here only on a write-protected
    // variable.
    enum Way { SET, FORCE, FULL };
    struct Case {
        const char *what;
        int flags;
        // The rows use 0 for no server and 2 for a running one. With 2, a latched variable keeps
        // its value and the new one waits.
        int server;
        // With 3 or 4 a cheat variable refuses a change even when sv_cheats is "1". With 2 and no
        // server the change is accepted.
        int client;
        const char *sv_cheats;
        Way way;
        const char *next;
        const char *string;    // resulting value
        // Null means that nothing is pending: EXPECT_STREQ takes two null pointers as equal, and
        // null as different from any string, even an empty one.
        const char *latched;   // resulting pending value or null
        const char *message;   // "%s" is the variable's name
        bool modified;
        int vid_restarts;
    };
    // The two video rows differ only in the server state. Without a server the new value is held
    // and vid_restart runs once, within the set itself; with one, the value is held, the message
    // is the general one and no restart runs.
    const Case cases[] = {
        {"plain", 0, 0, 1, "0", SET, "b", "b", nullptr, "", true, 0},
        {"plain same", 0, 0, 1, "0", SET, "a", "a", nullptr, "", false, 0},
        {"noset", CVAR_NOSET, 0, 1, "0", SET, "b", "a", nullptr, "%s is write protected.\n", false, 0},
        {"noset forced", CVAR_NOSET, 0, 1, "0", FORCE, "b", "b", nullptr, "", true, 0},
        {"noset full", CVAR_NOSET, 0, 1, "0", FULL, "b", "b", nullptr, "", true, 0},
        {"latch idle", CVAR_LATCH, 0, 1, "0", SET, "b", "b", nullptr, "", true, 0},
        {"latch server", CVAR_LATCH, 2, 1, "0", SET, "b", "a", "b", "%s will be changed upon restarting.\n", false, 0},
        {"latch same", CVAR_LATCH, 2, 1, "0", SET, "a", "a", nullptr, "", false, 0},
        {"latch forced", CVAR_LATCH, 2, 1, "0", FORCE, "b", "b", nullptr, "", true, 0},
        {"video idle", CVAR_LATCH_VIDEO, 0, 1, "0", SET, "b", "a", "b", "%s will be changed upon restarting video.\n", false, 1},
        {"video server", CVAR_LATCH_VIDEO, 2, 1, "0", SET, "b", "a", "b", "%s will be changed upon restarting.\n", false, 0},
        {"cheat server", CVAR_CHEAT, 2, 1, "0", SET, "b", "a", nullptr, "%s is cheat protected.\n", false, 0},
        {"cheat server cheats", CVAR_CHEAT, 2, 1, "1", SET, "b", "b", nullptr, "", true, 0},
        {"cheat connected", CVAR_CHEAT, 0, 3, "1", SET, "b", "a", nullptr, "%s is cheat protected.\n", false, 0},
        {"cheat active", CVAR_CHEAT, 0, 4, "1", SET, "b", "a", nullptr, "%s is cheat protected.\n", false, 0},
        {"cheat offline", CVAR_CHEAT, 0, 2, "0", SET, "b", "b", nullptr, "", true, 0},
        {"cheat forced", CVAR_CHEAT, 2, 3, "0", FORCE, "b", "b", nullptr, "", true, 0},
        {"userinfo bad", CVAR_USERINFO, 0, 1, "0", SET, "x;y", "a", nullptr, "invalid info cvar value\n", false, 0},
        {"userinfo bad forced", CVAR_USERINFO, 0, 1, "0", FORCE, "x\"y", "a", nullptr, "invalid info cvar value\n", false, 0},
        {"serverinfo bad", CVAR_SERVERINFO, 0, 1, "0", SET, "x\\y", "a", nullptr, "invalid info cvar value\n", false, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        // A new name for each row (v0, v1 and so on) keeps flags and pending values of earlier
        // rows from reaching later ones.
        const std::string name = "v" + std::to_string(n++);
        Cvar_FullSet("sv_cheats", c.sv_cheats, 0);
        Com_SetServerState(c.server);
        Com_SetClientState(c.client);
        Cvar *v = Cvar_Get(name.c_str(), "a", c.flags);
        ASSERT_NE(v, nullptr) << c.what;
        // Registration leaves modified set, so it is cleared here, together with the counter and
        // the console text, to make the checks see the one set below and nothing earlier.
        v->modified = false;
        vid_restarts = 0;
        Out().clear();
        switch (c.way) {
        case SET: Cvar_Set(name.c_str(), c.next); break;
        case FORCE: Cvar_ForceSet(name.c_str(), c.next); break;
        case FULL: Cvar_FullSet(name.c_str(), c.next, 0); break;
        }
        // Fills in the row's variable name: the third row, "noset", expects "v2 is write
        // protected.\n". Messages without a placeholder stay as they are.
        std::string msg = c.message;
        if (const auto at = msg.find("%s"); at != std::string::npos)
            msg.replace(at, 2, name);
        EXPECT_STREQ(v->string, c.string) << c.what;
        EXPECT_STREQ(v->latched, c.latched) << c.what;
        EXPECT_EQ(Out(), msg) << c.what;
        EXPECT_EQ(v->modified != 0, c.modified) << c.what;
        EXPECT_EQ(vid_restarts, c.vid_restarts) << c.what;
    }
}

TEST_F(CvarTest, CheatVariableAcceptsItsDefaultAlways) {
    Com_SetClientState(4);
    Cvar *v = Cvar_Get("cheaty", "1", CVAR_CHEAT);
    // Moves the value away from the default past the cheat rule, so the Cvar_Set that follows is a
    // real change from "5" back to "1" and not a set to the same value.
    Cvar_FullSet("cheaty", "5", CVAR_CHEAT);
    Cvar_Set("cheaty", "1");
    EXPECT_STREQ(v->string, "1");
    EXPECT_EQ(Out(), "");
}

TEST_F(CvarTest, LatchedValueWaitsForTheRestart) {
    // With a server running, both kinds of latch hold the new value and print the same message;
    // the video variable causes no restart of its own.
    Com_SetServerState(2);
    Cvar *v = Cvar_Get("maxclients", "1", CVAR_LATCH | CVAR_ARCHIVE);
    Cvar *vid = Cvar_Get("gl_mode", "3", CVAR_LATCH_VIDEO);
    Run("maxclients 8");
    Run("gl_mode 4");
    EXPECT_EQ(Out(), "maxclients will be changed upon restarting.\ngl_mode will be changed upon restarting.\n");

    Out().clear();
    Run("maxclients 8");   // the same pending value again: nothing
    EXPECT_EQ(Out(), "");
    Run("cvarlist");
    // The list shows the value in force, "1", not the pending "8". The star stands for the archive
    // flag and L for a latch.
    EXPECT_NE(Out().find("*  L maxclients \"1\"\n"), std::string::npos) << Out();
    Out().clear();
    Run("maxclients");
    EXPECT_EQ(Out(), "\"maxclients\" is \"1^7\" default: \"1^7\"\nlatched: \"8^7\"\n");
    // The writer saves the pending value rather than the current one, so the choice isn't lost if
    // the program ends before the restart. gl_mode is not archived and so is absent.
    EXPECT_EQ(Written(), "seta maxclients \"8\"\n");

    v->modified = false;
    // maxclients has the archive flag, but matching on that is not enough: the mask must hold a
    // latch bit for a pending value to be applied.
    Cvar_GetLatchedVars(CVAR_ARCHIVE | CVAR_NOSET);   // no latch bit: nothing
    EXPECT_STREQ(v->string, "1");
    Cvar_GetLatchedVars(CVAR_LATCH);
    EXPECT_STREQ(v->string, "8");
    EXPECT_FLOAT_EQ(v->value, 8.0f);
    EXPECT_EQ(v->latched, nullptr);
    // Applying a pending value updates the string and the number and drops the pending copy, but
    // doesn't mark the variable as modified.
    EXPECT_FALSE(v->modified);
    // gl_mode has only the video latch flag, so the CVAR_LATCH call left it waiting. The next call
    // names its flag, and the extra userinfo bit does no harm.
    EXPECT_STREQ(vid->string, "3");
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO | CVAR_USERINFO);
    EXPECT_STREQ(vid->string, "4");
    EXPECT_EQ(vid->latched, nullptr);
}

TEST_F(CvarTest, UserinfoChangeMarksUserinfoModified) {
    Cvar *v = Cvar_Get("name", "Bob", CVAR_USERINFO);
    userinfo_modified = false;
    // Setting the value it already has is no change, so userinfo is not marked.
    Cvar_Set("name", "Bob");
    EXPECT_FALSE(userinfo_modified);
    Cvar_Set("name", "Ann");
    EXPECT_TRUE(userinfo_modified);
    EXPECT_STREQ(v->string, "Ann");
}

TEST_F(CvarTest, FixCheatVars) {
    Cvar *v = Cvar_Get("cl_cheat", "0", CVAR_CHEAT);
    Cvar *plain = Cvar_Get("cl_plain", "0", 0);
    Cvar_Set("cl_cheat", "7");   // offline: accepted
    Cvar_Set("cl_plain", "7");
    v->modified = false;

    Cvar_FixCheatVars();   // offline and not connected: left alone
    EXPECT_STREQ(v->string, "7");

    Com_SetClientState(3);
    // When connected, cheat variables go back to their defaults, string and number together,
    // without being marked as modified. Variables without the cheat flag keep their values.
    Cvar_FixCheatVars();
    EXPECT_STREQ(v->string, "0");
    EXPECT_FLOAT_EQ(v->value, 0.0f);
    EXPECT_FALSE(v->modified);
    EXPECT_STREQ(plain->string, "7");

    // a local server resets them too, whatever sv_cheats says
    Com_SetClientState(1);
    Com_SetServerState(2);
    // Needed to get "9" past the cheat rule while a server runs; without it the set would be
    // refused and the reset would have nothing to undo.
    Cvar_FullSet("sv_cheats", "1", 0);
    Cvar_Set("cl_cheat", "9");
    EXPECT_STREQ(v->string, "9");
    Cvar_FixCheatVars();
    EXPECT_STREQ(v->string, "0");
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(CvarTest, SetCommandUsage) {
    // Each command prints its own name in the usage line, and a name without a value changes
    // nothing else on the console.
    for (const char *cmd : {"set", "seta", "sets", "setu"}) {
        Out().clear();
        Run(std::string(cmd) + " onlyname");
        EXPECT_EQ(Out(), std::string("usage: ") + cmd + " <variable> <value>\n");
    }
    Out().clear();
    Run("set hostname My Server");   // unquoted: too many words
    EXPECT_EQ(Out(), "usage: set <variable> <value>\n");
    Run("set hostname \"My Server\"");
    EXPECT_STREQ(Cvar_VariableString("hostname"), "My Server");
}

// The flag is added only if the value is accepted or held as pending. A refused set leaves the
// flags as they were, so seta can't make a write-protected variable archived.
TEST_F(CvarTest, SetaSetsSetuMakeTheChecksOfSet) {
    Cvar *dedicated = Cvar_Get("dedicated", "0", CVAR_NOSET);
    Run("seta dedicated 1");
    EXPECT_EQ(Out(), "dedicated is write protected.\n");
    EXPECT_STREQ(dedicated->string, "0");
    EXPECT_EQ(dedicated->flags, CVAR_NOSET);

    Out().clear();
    Com_SetClientState(3);
    Cvar *cheat = Cvar_Get("r_cheat", "0", CVAR_CHEAT);
    Run("sets r_cheat 1");
    EXPECT_EQ(Out(), "r_cheat is cheat protected.\n");
    EXPECT_EQ(cheat->flags, CVAR_CHEAT);
    Com_SetClientState(1);

    Out().clear();
    Com_SetServerState(2);
    Cvar *lat = Cvar_Get("deathmatch", "0", CVAR_LATCH);
    Run("seta deathmatch 1");
    EXPECT_EQ(Out(), "deathmatch will be changed upon restarting.\n");
    EXPECT_STREQ(lat->string, "0");
    EXPECT_STREQ(lat->latched, "1");
    EXPECT_EQ(lat->flags, CVAR_LATCH | CVAR_ARCHIVE);   // flag added, latch kept
    // The archive flag has just been added, so the variable is now saved, again with its pending
    // "1" and not the current "0".
    EXPECT_EQ(Written(), "seta deathmatch \"1\"\n");
    Com_SetServerState(0);

    Out().clear();
    Cvar *name = Cvar_Get("name", "Bob", CVAR_ARCHIVE);
    // The value is checked as an info value although the variable isn't userinfo yet, because setu
    // would make it so. The quotes keep the semicolon from ending the command.
    Run("setu name \"a;b\"");
    EXPECT_EQ(Out(), "invalid info cvar value\n");
    EXPECT_EQ(name->flags, CVAR_ARCHIVE);
    userinfo_modified = false;
    Run("setu name Ann");
    EXPECT_STREQ(name->string, "Ann");
    EXPECT_EQ(name->flags, CVAR_ARCHIVE | CVAR_USERINFO);
    EXPECT_TRUE(userinfo_modified);

    userinfo_modified = false;
    // Creating variables through sets and seta doesn't mark userinfo; creating one through setu
    // does. Each new variable gets just the flag of its command.
    Run("sets fresh 3;seta fresh3 5");
    EXPECT_FALSE(userinfo_modified);
    Run("setu fresh2 4");
    EXPECT_TRUE(userinfo_modified);
    EXPECT_EQ(Cvar_FindVar("fresh")->flags, CVAR_SERVERINFO);
    EXPECT_EQ(Cvar_FindVar("fresh2")->flags, CVAR_USERINFO);
    EXPECT_EQ(Cvar_FindVar("fresh3")->flags, CVAR_ARCHIVE);
    EXPECT_STREQ(Cvar_VariableString("fresh3"), "5");
}

TEST_F(CvarTest, Toggle) {
    Cvar_Get("t5", "5", 0);
    Cvar_Get("t0", "0", 0);
    Cvar_Get("tabc", "abc", 0);
    // A nonzero number becomes "0" and zero becomes "1". "abc" reads as 0, so it becomes "1" too.
    Run("toggle t5;toggle t0;toggle tabc");
    EXPECT_STREQ(Cvar_VariableString("t5"), "0");
    EXPECT_STREQ(Cvar_VariableString("t0"), "1");
    EXPECT_STREQ(Cvar_VariableString("tabc"), "1");
    Run("toggle nope");
    Run("toggle");
    EXPECT_EQ(Out(), "no such variable: \"nope\"\nusage: toggle <variable>\n");
}

// The list runs from the newest variable to the oldest. Its four mark columns are * for archive, U
// for userinfo, S for serverinfo, and a last one shared by - for write protection and L for either
// latch. The dash wins there: "si" has both flags and shows only the dash. The cheat flag has no
// mark.
TEST_F(CvarTest, CvarlistText) {
    Cvar_Get("plain", "1", 0);
    Cvar_Get("arch", "2", CVAR_ARCHIVE);
    Cvar_Get("ui", "3", CVAR_USERINFO | CVAR_ARCHIVE);
    Cvar_Get("si", "4", CVAR_SERVERINFO | CVAR_NOSET | CVAR_LATCH);
    Cvar_Get("lat", "5", CVAR_LATCH_VIDEO | CVAR_CHEAT);
    Run("cvarlist");
    EXPECT_EQ(Out(),
              "   L lat \"5\"\n"
              "  S- si \"4\"\n"
              "*U   ui \"3\"\n"
              "*    arch \"2\"\n"
              "     plain \"1\"\n"
              "5 cvars\n");
}

// Keys also appear newest first. "skin" has both info flags and is in both strings, while "other"
// has neither and is in none.
TEST_F(CvarTest, InfoStrings) {
    Cvar_Get("name", "Bob", CVAR_USERINFO);
    Cvar_Get("hostname", "srv", CVAR_SERVERINFO);
    Cvar_Get("skin", "male/grunt", CVAR_USERINFO | CVAR_SERVERINFO);
    Cvar_Get("other", "x", 0);
    EXPECT_STREQ(Cvar_Userinfo(), "\\skin\\male/grunt\\name\\Bob");
    EXPECT_STREQ(Cvar_Serverinfo(), "\\skin\\male/grunt\\hostname\\srv");
    Cvar_Set("name", "");   // an empty value leaves the key out
    EXPECT_STREQ(Cvar_Userinfo(), "\\skin\\male/grunt");
}

// ---------------------------------------------------------------------------
// Config writer

TEST_F(CvarTest, WriterOutputAndSkippedUnsafeLines) {
    Cvar_Get("sensitivity", "3.5", CVAR_ARCHIVE);
    Cvar_Get("unarchived", "1", 0);
    Cvar_Get("cycle", "map dm1;set next vstr c2", CVAR_ARCHIVE);   // ';' inside quotes is one value
    Cvar_Get("a;b", "1", CVAR_ARCHIVE);
    // Written between quotes, this value would close them early, and reading the file back would
    // run quit as a command. The line break in the next value would do the same by ending the
    // line.
    Cvar_Get("quoted", "x\";quit;\"", CVAR_ARCHIVE);
    Cvar_Get("broken", "1\nquit", CVAR_ARCHIVE);
    Cvar_Get("sp ace", "1", CVAR_ARCHIVE);
    Cvar_Get("$x", "1", CVAR_ARCHIVE);
    Cvar_Get("long", std::string(1100, 'l').c_str(), CVAR_ARCHIVE);
    // Cleared before writing, so that the "not saved" messages checked below come from the writer.
    Out().clear();

    const std::string written = Written();
    // Only the two archived variables that can be read back unchanged are written, newest first.
    // The rest are skipped one by one, without stopping the writer.
    EXPECT_EQ(written, "seta cycle \"map dm1;set next vstr c2\"\nseta sensitivity \"3.5\"\n");
    for (const char *name : {"a;b", "quoted", "broken", "sp ace", "$x", "long"})
        EXPECT_NE(Out().find(std::string("Cvar_WriteVariables: ") + name + " not saved"), std::string::npos)
            << name << "\n" << Out();

    // Reading the lines back sets exactly those two variables.
    Cvar_Set("cycle", "changed");
    // Both values are changed first, or the check after reading back would pass even if the lines
    // did nothing.
    Cvar_Set("sensitivity", "1");
    Run(written);
    EXPECT_STREQ(Cvar_VariableString("cycle"), "map dm1;set next vstr c2");
    EXPECT_STREQ(Cvar_VariableString("sensitivity"), "3.5");
}

// ---------------------------------------------------------------------------
// Numbers

TEST_F(CvarTest, SetValueFormatsSafely) {
    struct Case {
        float in;
        const char *text;
    };
    const Case cases[] = {
        {2.0f, "2"},
        {-7.0f, "-7"},
        {0.5f, "0.500000"},
        {-0.0f, "0"},
        {-2147483648.0f, "-2147483648"},
        {2147483648.0f, "2147483648.000000"},
        {3e9f, "3000000000.000000"},
        {1e30f, "1000000015047466219876688855040.000000"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    Cvar *v = Cvar_Get("num", "0", 0);
    for (const auto &c : cases) {
        Cvar_SetValue("num", c.in);
        EXPECT_STREQ(v->string, c.text) << c.in;
    }
    // The text for this value has 31 digits before the point. Reading it back must give the same
    // float, so no digit may be cut off.
    Cvar_SetValue("num", 1e30f);
    EXPECT_FLOAT_EQ(v->value, 1e30f);
    Cvar_SetValue("num", std::numeric_limits<float>::quiet_NaN());
    // Searches for "nan" instead of comparing the whole text, because the C library may print a
    // sign in front of it.
    EXPECT_NE(std::string(v->string).find("nan"), std::string::npos) << v->string;
    EXPECT_EQ(v->value, 0.0f);   // "nan" is not a decimal number
    // The largest float is the longest finite text: 39 digits, the point and six decimals, 46
    // characters in all.
    Cvar_SetValue("num", std::numeric_limits<float>::max());
    EXPECT_FLOAT_EQ(v->value, std::numeric_limits<float>::max());
}

// Reading skips leading spaces, takes a sign, digits, a point and an exponent, and stops at the
// first character that doesn't fit. So "3,7" gives 3, "0x10" gives 0 from its first digit, and
// "1e" gives 1 because an exponent without digits is ignored. Text with no number at the start
// gives 0.
TEST_F(CvarTest, ValuesReadAsPlainDecimalsInAnyLocale) {
    struct Case {
        const char *text;
        float value;
    };
    const Case cases[] = {
        {"5", 5.0f},        {"  -2.5", -2.5f},  {"+3", 3.0f},        {"1e3", 1000.0f},  {"1e", 1.0f},
        {"2E-2x", 0.02f},   {".5", 0.5f},       {"5.", 5.0f},        {"3,7", 3.0f},     {"0x10", 0.0f},
        {"1.5abc", 1.5f},   {"abc", 0.0f},      {"", 0.0f},          {"-", 0.0f},       {".", 0.0f},
        {"nan", 0.0f},      {"inf", 0.0f},      {"1e-400", 0.0f},    {"0.1", 0.1f},
    };
    // Run once for each locale. The second run finds "loc" already registered with the value of
    // the first, so each step sets the value it checks.
    auto check = [&](const char *where) {
        for (const auto &c : cases)
            EXPECT_FLOAT_EQ(Cvar_StringToValue(c.text), c.value) << where << ": " << c.text;
        // Numbers too large become infinity with their sign. 1e400 is beyond even a double, while
        // -1e39 fits a double and is too large only for a float.
        EXPECT_EQ(Cvar_StringToValue("1e400"), std::numeric_limits<float>::infinity());
        EXPECT_EQ(Cvar_StringToValue("-1e39"), -std::numeric_limits<float>::infinity());
        Cvar *v = Cvar_Get("loc", "0", 0);
        Cvar_Set("loc", "2.5");
        EXPECT_FLOAT_EQ(v->value, 2.5f) << where;
        Cvar_SetValue("loc", 0.25f);
        EXPECT_STREQ(v->string, "0.250000") << where;
        EXPECT_FLOAT_EQ(Cvar_VariableValue("loc"), 0.25f) << where;
    };
    check("C locale");
    // German number format uses a comma as the decimal point, which would change the results of
    // the usual C conversions. setlocale returns null if that locale isn't installed, and the
    // second run is then left out. The locale belongs to the whole process, so it must be set back
    // for the tests that follow.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        check("de_DE");
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST_F(CvarTest, VariableValueAndStringOfMissingAndText) {
    Cvar *v = Cvar_Get("txt", "abc", 0);
    EXPECT_EQ(Cvar_VariableValue("txt"), 0.0f);
    EXPECT_EQ(Cvar_VariableValue("missing"), 0.0f);
    // A missing variable gives an empty string, not null, so the result can be used without a
    // check.
    EXPECT_STREQ(Cvar_VariableString("missing"), "");
    // reads the string, not the cached number
    v->value = 42.0f;
    EXPECT_EQ(Cvar_VariableValue("TXT"), 0.0f);
}

// ---------------------------------------------------------------------------
// Completion

TEST_F(CvarTest, Completion) {
    // The order of registration matters: "abd" is the newest, so it is what "a" completes to and
    // what comes first in the list.
    Cvar_Get("ab", "1", 0);
    Cvar_Get("abc", "1", 0);
    Cvar_Get("abd", "1", 0);
    EXPECT_STREQ(Cvar_CompleteVariable("AB"), "ab");    // the equal name wins
    EXPECT_STREQ(Cvar_CompleteVariable("abc"), "abc");
    EXPECT_STREQ(Cvar_CompleteVariable("a"), "abd");    // else the newest match
    EXPECT_EQ(Cvar_CompleteVariable(""), nullptr);
    EXPECT_EQ(Cvar_CompleteVariable("zz"), nullptr);
    // The count takes in the equal name "ab" itself along with "abc" and "abd". An empty prefix
    // matches nothing rather than everything.
    EXPECT_EQ(Cvar_CompleteCountPossible("ab"), 3);
    EXPECT_EQ(Cvar_CompleteCountPossible(""), 0);

    // The list ends with a null pointer and belongs to the caller, who must release it with
    // Mem_Free. This holds for an empty list too, which has just the null.
    const char **list = Cvar_CompleteBuildList("ab");
    EXPECT_STREQ(list[0], "abd");
    EXPECT_STREQ(list[1], "abc");
    EXPECT_STREQ(list[2], "ab");
    EXPECT_EQ(list[3], nullptr);
    Mem_Free(list);
    list = Cvar_CompleteBuildList("");
    EXPECT_EQ(list[0], nullptr);
    Mem_Free(list);
}

// A video-latched set runs the buffer from inside a line; an alias loop built
// on that must still end (the nested runs neither reset the alias count nor
// nest without bound).
TEST_F(CvarTest, VideoRestartLoopThroughNestedRunsEnds) {
    Cvar_Get("r_mode", "0", CVAR_LATCH_VIDEO);
    // The two sets use different values because setting the value already pending does nothing, so
    // a single value would cause no restart after the first round. The quotes keep all three
    // commands in the alias.
    Run("alias spin \"set r_mode 1;set r_mode 2;spin\"");
    Out().clear();
    Run("spin");
    EXPECT_GT(vid_restarts, 0);
    EXPECT_NE(Out().find("ALIAS_LOOP_COUNT\n"), std::string::npos);
    // The last set to take effect is the second of a round, so the loop ends at a call of the
    // alias and not between the two sets.
    EXPECT_STREQ(Cvar_FindVar("r_mode")->latched, "2");
}

// ---------------------------------------------------------------------------
// Text from a server

TEST_F(CvarTest, ServerTextCannotChooseTheGlDriver) {
    // exists_before tells whether gl_driver is registered before the line runs, as the rule must
    // hold for creating the variable as well as for changing it.
    struct Case {
        const char *line;
        bool exists_before;
    };
    for (const Case &c : {Case{"set gl_driver evil.so", false}, Case{"seta gl_driver evil.so", false},
                          Case{"set GL_DRIVER evil.so", true}, Case{"gl_driver evil.so", true},
                          Case{"toggle gl_driver", true}, Case{"alias x \"set gl_driver evil.so\"; x", true}}) {
        SCOPED_TRACE(c.line);
        // Starts afresh for each line, so that a gl_driver registered for one case doesn't exist
        // in the next.
        testutil::InitCore();
        if (c.exists_before)
            Cvar_Get("gl_driver", "libGL.so.1", CVAR_ARCHIVE);
        Out().clear();
        // Text added this way counts as coming from a server, unlike the Cbuf_AddText used by Run.
        // The mark must also survive an alias: the last case defines one and calls it, and the set
        // inside is still refused.
        Cbuf_AddTextNoExpand(c.line);
        Cbuf_AddTextNoExpand("\n");
        Cbuf_Execute();
        // A refused set must not create the variable either, hence the empty string where it
        // didn't exist before.
        EXPECT_STREQ(Cvar_VariableString("gl_driver"), c.exists_before ? "libGL.so.1" : "");
        EXPECT_NE(Out().find("gl_driver may not be set by a server\n"), std::string::npos) << Out();
    }
    // The user and the engine still can.
    Run("set gl_driver libGL.so.1");
    EXPECT_STREQ(Cvar_VariableString("gl_driver"), "libGL.so.1");
    Cvar_Set("gl_driver", "other.so.1");
    EXPECT_STREQ(Cvar_VariableString("gl_driver"), "other.so.1");
}
