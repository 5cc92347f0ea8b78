// Start-up order, the engine frame, printing, redirection, the log file,
// error levels and the argument table.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

using testutil::StartEngine;
using testutil::WriteFile;

namespace {

// Tests call this several times to place more than one file and count on each call giving the same
// directory, so that the engine started afterwards finds all of them.
std::string GameFile(const std::string &rel) { return testutil::EnterTempGameDir() + "/basecrv/" + rel; }

// Returns the recorded calls from the first one equal to the argument onwards, that call included,
// so a test can ignore what start-up logs before it. If the call was never made the result is
// empty, and comparing it with an expected list fails.
std::vector<std::string> CallsFrom(const std::string &first) {
    std::vector<std::string> out;
    bool on = false;
    for (const auto &c : fake::Calls()) {
        if (c == first)
            on = true;
        if (on)
            out.push_back(c);
    }
    return out;
}

// Offsets of each needle in text, in the order given; npos when missing.
std::vector<std::size_t> Positions(const std::string &text, const std::vector<std::string> &needles) {
    std::vector<std::size_t> pos;
    // Each search starts at the beginning of the text, so a position does not depend on the order
    // of the needles. That lets the caller compare the positions to prove the order.
    for (const auto &n : needles)
        pos.push_back(text.find(n));
    return pos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

TEST(ComInit, RunsSubsystemsAndConfigsInOrder) {
    WriteFile(GameFile("default.cfg"), "echo marker-default\nset order_probe d\n");
    WriteFile(GameFile("profile.cfg"), "echo marker-profile\n");
    // The late "+echo" matters twice: it is the marker to look for, and its presence keeps the
    // command buffer waiting for the first frame. A dedicated start without late commands runs the
    // buffer before start-up ends.
    StartEngine({"+set", "dedicated", "1", "+echo", "marker-late"});

    const std::string &out = fake::ConsoleText();
    auto pos = Positions(out, {"marker-default", "marker-profile", "====== Corvan Initialized ======\n\n"});
    // Checked before the comparisons because npos is the largest size_t: a missing last marker
    // would otherwise pass as coming after everything else.
    for (auto p : pos)
        ASSERT_NE(p, std::string::npos) << out;
    EXPECT_LT(pos[0], pos[1]);
    EXPECT_LT(pos[1], pos[2]);
    // The late "+" commands run with the first frame's console step.
    EXPECT_EQ(out.find("marker-late"), std::string::npos);

    // The whole tail of the call log is compared, so an extra, missing or reordered call fails.
    // SCR_LoadingPlaqueOff is expected twice.
    const std::vector<std::string> expected = {"Key_Init", "Sys_Init", "NET_Init", "SV_Init", "CL_Init",
                                               "Sys_PrintCPUInfo", "SCR_LoadingPlaqueOff", "SCR_LoadingPlaqueOff"};
    EXPECT_EQ(CallsFrom("Key_Init"), expected);
    EXPECT_TRUE(Com_Initialized());

    Com_Frame(10);
    EXPECT_NE(fake::ConsoleText().find("marker-late"), std::string::npos);
}

// The command line must win although both config files set the same variable during start-up. The
// only_default check shows that default.cfg really ran, so the win is not just a file that was
// never read.
TEST(ComInit, CommandLineSetOverridesBothConfigFiles) {
    WriteFile(GameFile("default.cfg"), "set probe from-default\nset only_default d\n");
    WriteFile(GameFile("profile.cfg"), "set probe from-profile\n");
    StartEngine({"+set", "probe", "from-command-line"});
    EXPECT_STREQ(Cvar_VariableString("probe"), "from-command-line");
    EXPECT_STREQ(Cvar_VariableString("only_default"), "d");
}

// Write protection applies to a "set" typed at the console but not to "+set" on the command line.
// The later command leaves the value at 1 and prints a refusal.
TEST(ComInit, CommandLineSetsWriteProtectedDedicated) {
    StartEngine({"+set", "dedicated", "1"});
    EXPECT_EQ(Cvar_VariableValue("dedicated"), 1.0f);
    EXPECT_TRUE(Cmd_Exists("quit"));
    // Start-up text is dropped so that the refusal found below can only come from the command that
    // follows.
    fake::ConsoleText().clear();
    Cmd_ExecuteString("set dedicated 0");
    EXPECT_EQ(Cvar_VariableValue("dedicated"), 1.0f);
    EXPECT_NE(fake::ConsoleText().find("dedicated is write protected.\n"), std::string::npos);
}

// The quit command is tied to dedicated mode: with dedicated set it exists, and here, with no
// arguments, it does not.
TEST(ComInit, ListenEngineHasNoQuitOfItsOwn) {
    StartEngine({});
    EXPECT_FALSE(Cmd_Exists("quit"));
    EXPECT_TRUE(Cmd_Exists("error"));
    EXPECT_TRUE(Cmd_Exists("memlist"));
}

struct ProfileCase {
    const char *profile;   // nullptr: not given
    bool runs_capitalised_file;
    // False in every row: the name "default", whether given, left unset or fallen back to, runs no
    // config file of its own.
    bool runs_default_file;
};

class ComInitProfile : public ::testing::TestWithParam<ProfileCase> {};

// Default.cfg and default.cfg differ only in case, so this needs a file system that keeps them
// apart. The echoed markers differ in the same letter, and the searches are case-sensitive, so
// each result shows which file ran.
TEST_P(ComInitProfile, RunsOnlyTheNamedProfile) {
    WriteFile(GameFile("configs/Default.cfg"), "echo ran-Default\n");
    WriteFile(GameFile("configs/default.cfg"), "echo ran-default\n");
    WriteFile(GameFile("configs/x.cfg"), "echo ran-x\n");
    std::vector<std::string> args;
    // A null profile leaves the argument list empty, which tests the engine's own starting value
    // rather than an explicit one.
    if (GetParam().profile)
        args = {"+set", "profile", GetParam().profile};
    StartEngine(args);
    const std::string &out = fake::ConsoleText();
    EXPECT_EQ(out.find("ran-Default") != std::string::npos, GetParam().runs_capitalised_file) << out;
    EXPECT_EQ(out.find("ran-default") != std::string::npos, GetParam().runs_default_file) << out;
    EXPECT_EQ(out.find("ran-x"), std::string::npos);
}

// The row "../configs/x" would build configs/../configs/x.cfg, which is the x.cfg written by the
// test, so ran-x would appear if that name got through.
INSTANTIATE_TEST_SUITE_P(Cases, ComInitProfile,
                         ::testing::Values(ProfileCase{nullptr, false, false}, ProfileCase{"default", false, false},
                                           ProfileCase{"Default", true, false},
                                           // A profile names one file; anything else falls back to "default".
                                           ProfileCase{"../configs/x", false, false},
                                           ProfileCase{"configs/x", false, false},
                                           ProfileCase{"c:x", false, false}));

// The refused name is also replaced in the variable itself, so later readers of "profile" see
// "default" and not the path.
TEST(ComInit, PathLikeProfileFallsBackToDefault) {
    StartEngine({"+set", "profile", "../../etc/passwd"});
    EXPECT_STREQ(Cvar_VariableString("profile"), "default");
}

// A name that would change the line "exec configs/<name>.cfg" (split it,
// quote, expand or cut the word) is refused like a path.
struct BadProfileCase {
    const char *name;
    // With this set, the name travels through the config file's own parsing. For x"y" the line is:
    // set profile x"y", and the warning is expected to show the name with both quotes still
    // inside.
    bool from_profile_cfg;   // set by profile.cfg rather than "+set"
};

class ComInitBadProfile : public ::testing::TestWithParam<BadProfileCase> {};

// Shows that a refused name is reported, replaced and never reaches exec. Let through, "x;echo
// injected;" would turn the line into three commands: exec configs/x, then echo injected, then
// .cfg.
TEST_P(ComInitBadProfile, FallsBackToDefaultAndRunsNothing) {
    WriteFile(GameFile("configs/x.cfg"), "echo ran-x\n");
    std::vector<std::string> args;
    if (GetParam().from_profile_cfg)
        WriteFile(GameFile("profile.cfg"), std::string("set profile ") + GetParam().name + "\n");
    else
        args = {"+set", "profile", GetParam().name};
    StartEngine(args);
    const std::string &out = fake::ConsoleText();
    EXPECT_STREQ(Cvar_VariableString("profile"), "default");
    // The warning must quote the name whole. For "x echo injected" this also proves that the
    // spaces arrived inside one argument and the name was not shortened before the check.
    EXPECT_NE(out.find(std::string("Invalid profile name \"") + GetParam().name + "\", using \"default\"\n"),
              std::string::npos)
        << out;
    // The leading newline matters: the warning itself contains the word injected in the middle of
    // a line, while an echo that ran would print it at the start of one.
    EXPECT_EQ(out.find("\ninjected"), std::string::npos) << out;   // what an injected "echo" prints
    EXPECT_EQ(out.find("ran-x"), std::string::npos) << out;
    // This is exec's usage text, which would appear if the name changed the number of words, as "x
    // echo injected" does.
    EXPECT_EQ(out.find("exec <filename>"), std::string::npos) << out;
    // Even a failed attempt to open a profile file counts as a failure here, since exec should not
    // be tried at all.
    EXPECT_EQ(out.find("couldn't exec configs/"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComInitBadProfile,
                         ::testing::Values(BadProfileCase{"x;echo injected;", false},
                                           BadProfileCase{"x;echo injected", false},
                                           BadProfileCase{"x echo injected", false},
                                           BadProfileCase{"x\techo", false},
                                           BadProfileCase{"x\x01y", false},
                                           BadProfileCase{"x\x7fy", false},
                                           BadProfileCase{"j\xc3\xb6rg", false},   // bytes the tokenizer splits at
                                           BadProfileCase{"$x", false},
                                           BadProfileCase{"x\"y\"", true}),
                         [](const ::testing::TestParamInfo<BadProfileCase> &param) {
                             // Tests are named by index, Name0, Name1 and so on, because
                             // GoogleTest names may hold only letters, digits and underscores, and
                             // these profile names contain spaces, quotes and control bytes.
                             return "Name" + std::to_string(param.index);
                         });

TEST(ComInit, ProfileTooLongForItsPathFallsBackToDefault) {
    // "exec configs/<name>.cfg\n" must fit whole; a cut line would name another file.
    const std::string name(120, 'p');
    // The full line takes 13 + 120 + 5 = 138 characters. The planted file has 110 letters and no
    // ".cfg", which is what a line cut after 123 characters would name, so its echo would reveal a
    // cut.
    WriteFile(GameFile("configs/" + name.substr(0, 110)), "echo ran-cut-name\n");
    StartEngine({"+set", "profile", name});
    EXPECT_STREQ(Cvar_VariableString("profile"), "default");
    EXPECT_NE(fake::ConsoleText().find("Invalid profile name"), std::string::npos);
    EXPECT_EQ(fake::ConsoleText().find("ran-cut-name"), std::string::npos);
}

TEST(ComInit, DedicatedWithoutLateCommandsRunsBufferAtStartUp) {
    // "wait" ends the current pass over the command buffer and leaves the echo queued. No frame is
    // run in this test, so the echo can only appear if start-up itself drains the buffer.
    WriteFile(GameFile("profile.cfg"), "wait\necho after-wait\n");
    StartEngine({"+set", "dedicated", "1"});
    // The wait stopped the config pass; the end of start-up ran the rest.
    EXPECT_NE(fake::ConsoleText().find("after-wait"), std::string::npos);
}

TEST(ComInit, TooManyArgumentsIsFatal) {
    // In this style the child process starts the test program again and runs the test from its
    // beginning up to the exit statement, so everything before that statement must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::string> args(50, "x");   // 51 with the program name
    EXPECT_EXIT(StartEngine(args), ::testing::ExitedWithCode(1), "Sys_Error: argc > MAX_NUM_ARGVS");
}

// ---------------------------------------------------------------------------
// Argument table

TEST(ComArgv, StoresLimitsAndClears) {
    Memory_Init();
    // These two lengths sit on either side of the limit: 1023 characters are kept, while 1024 make
    // the argument read as an empty string.
    std::string w1023(1023, 'a'), w1024(1024, 'b');
    // The casts only satisfy the char * type. Literals must not be modified, so this relies on the
    // table never writing through the pointers it is given.
    std::vector<char *> argv = {const_cast<char *>("corvan"), w1023.data(), w1024.data(), nullptr,
                                const_cast<char *>("+set")};
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(COM_Argc(), 5);
    // Compares addresses, not text. Since the table keeps the caller's pointers, the strings must
    // live as long as the table is read.
    EXPECT_EQ(COM_Argv(1), w1023.data());   // stored as given, not copied
    // Unusable entries, here one too long and one null, read as empty strings but keep their
    // slots, which is why "+set" is still found at index 4. Indexes outside the table read as
    // empty too.
    EXPECT_STREQ(COM_Argv(2), "");
    EXPECT_STREQ(COM_Argv(3), "");
    EXPECT_STREQ(COM_Argv(-1), "");
    EXPECT_STREQ(COM_Argv(5), "");
    // The result is an index and 0 means not found, so argument 0 could not be reported anyway.
    // The match is case-sensitive.
    EXPECT_EQ(COM_CheckParm("+set"), 4);
    EXPECT_EQ(COM_CheckParm("+SET"), 0);
    EXPECT_EQ(COM_CheckParm("corvan"), 0);   // argument 0 is never a parameter
    // Clearing empties the slot without shortening the table: the count stays at 5, so the
    // argument added below lands at index 5.
    COM_ClearArgv(4);
    EXPECT_STREQ(COM_Argv(4), "");
    COM_ClearArgv(99);   // harmless
    COM_AddParm("extra");
    EXPECT_STREQ(COM_Argv(5), "extra");
}

TEST(ComArgv, AddParmPastLimitIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<char *> argv(MAX_NUM_ARGVS, const_cast<char *>("x"));
    // A table filled exactly to MAX_NUM_ARGVS is accepted. Only going beyond it is fatal, either
    // at once through argc or by adding one more.
    COM_InitArgv(MAX_NUM_ARGVS, argv.data());
    EXPECT_EXIT(COM_AddParm("y"), ::testing::ExitedWithCode(1), "Sys_Error: COM_AddParm: MAX_NUM_ARGVS");
}

// ---------------------------------------------------------------------------
// Frame

struct FrameTimeCase {
    int msec;
    // 0 means no fixed time. Any other value replaces msec and may give 0: 0.5 is cut to 0, 30.9
    // to 30, and -5 is raised to 0.
    float fixed;
    // 0 leaves msec alone. Any other value multiplies it, the fraction is dropped and the result
    // is at least 1: 10 * 0.25 = 2.5 gives 2, while 10 * 0.0001 gives 1.
    float scale;
    int expected;
};

class FrameTime : public ::testing::TestWithParam<FrameTimeCase> {};

TEST_P(FrameTime, AdjustsByFixedtimeAndTimescale) {
    const auto &c = GetParam();
    EXPECT_EQ(Com_AdjustFrameTime(c.msec, c.fixed, c.scale), c.expected);
}

// The largest expected value is the int maximum. Huge and infinite results must be clamped before
// conversion, because converting an out-of-range float or a NaN to int is undefined in C++. A NaN
// scale gives 1 and a NaN fixed time gives 0, the lower bound of each path.
INSTANTIATE_TEST_SUITE_P(Table, FrameTime,
                         ::testing::Values(FrameTimeCase{10, 0, 1, 10}, FrameTimeCase{10, 0, 0.0001f, 1},
                                           FrameTimeCase{10, 0, 0, 10}, FrameTimeCase{10, 0, 2, 20},
                                           FrameTimeCase{10, 0, 0.25f, 2}, FrameTimeCase{10, 0, -1, 1},
                                           // Scaled in single precision: 10 * 0.7f is 7 there, 6.99... in double.
                                           FrameTimeCase{10, 0, 0.7f, 7}, FrameTimeCase{10, 0, 0.9f, 9},
                                           FrameTimeCase{100, 0, 0.07f, 7}, FrameTimeCase{3, 0, 1.5f, 4},
                                           FrameTimeCase{2147483647, 0, 2, 2147483647},
                                           FrameTimeCase{10, 0, std::numeric_limits<float>::infinity(), 2147483647},
                                           FrameTimeCase{10, 0, -std::numeric_limits<float>::infinity(), 1},
                                           FrameTimeCase{10, 0, std::numeric_limits<float>::quiet_NaN(), 1},
                                           FrameTimeCase{10, std::numeric_limits<float>::infinity(), 1, 2147483647},
                                           FrameTimeCase{10, std::numeric_limits<float>::quiet_NaN(), 1, 0},
                                           FrameTimeCase{10, 0.5f, 1, 0}, FrameTimeCase{10, 30, 1, 30},
                                           FrameTimeCase{10, 30.9f, 1, 30}, FrameTimeCase{10, -5, 1, 0},
                                           FrameTimeCase{10, 1e20f, 1, 2147483647},
                                           FrameTimeCase{1000, 0, 1e30f, 2147483647}));

TEST(ComFrame, TimescaleOfPointSevenGivesSevenOfTen) {
    StartEngine({"+set", "dedicated", "1", "+set", "timescale", "0.7"});
    // Start-up has already logged calls, so the log is emptied to let the whole list be compared
    // with what one frame does.
    fake::ClearCalls();
    Com_Frame(10);
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"SV_Frame 7", "CL_Frame 7"}));
}

TEST(ComFrame, AppliesTimescaleAndFeedsConsoleLines) {
    StartEngine({"+set", "dedicated", "1", "+set", "timescale", "0.5"});
    fake::ClearCalls();
    // Both lines are taken and executed within a single frame, as the checks after it show.
    fake::ConsoleInput() = {"echo typed-one", "set typed_var 7"};
    Com_Frame(10);
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"SV_Frame 5", "CL_Frame 5"}));
    EXPECT_NE(fake::ConsoleText().find("typed-one"), std::string::npos);
    EXPECT_EQ(Cvar_VariableValue("typed_var"), 7.0f);
}

// A drop error leaves the frame at the point where it is raised: the server is shut down with the
// formatted message, the client is dropped and CL_Frame is not reached. The engine itself
// survives, and the next frame runs normally.
TEST(ComFrame, DropErrorSkipsClientFrameAndNextFrameRuns) {
    StartEngine({});
    // Counts the calls so that only the first frame fails. The hook holds this local by reference
    // and must not run after the test returns.
    int sv_calls = 0;
    fake::sv_frame_hook = [&](int) {
        if (sv_calls++ == 0)
            Com_Error(ERR_DROP, "boom %d", 7);
    };
    fake::ClearCalls();
    fake::ConsoleText().clear();
    Com_Frame(10);
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"SV_Frame 10", "SV_Shutdown Server crashed: boom 7\n", "CL_Drop"}));
    EXPECT_NE(fake::ConsoleText().find("********************\nERROR: boom 7\n********************\n"), std::string::npos);

    fake::ClearCalls();
    Com_Frame(10);
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"SV_Frame 10", "CL_Frame 10"}));
}

// A disconnect is the mildest error: no server shutdown and no banner on the console, just the
// client drop.
TEST(ComFrame, DisconnectErrorOnlyDropsClient) {
    StartEngine({});
    fake::cl_frame_hook = [](int) { Com_Error(ERR_DISCONNECT, "bye"); };
    fake::ClearCalls();
    fake::ConsoleText().clear();
    Com_Frame(10);
    EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"SV_Frame 10", "CL_Frame 10", "CL_Drop"}));
    EXPECT_EQ(fake::ConsoleText(), "");
    // The error mark was cleared: another error is handled, not taken for a recursion.
    Com_Frame(10);
    // The log was not cleared, but the second frame adds SV_Frame and CL_Frame after the first
    // CL_Drop. The last entry can be CL_Drop only if the second error was handled too.
    EXPECT_EQ(fake::Calls().back(), "CL_Drop");
}

TEST(ComFrame, GameTimersResetBeforeEachServerFrame) {
    StartEngine({"+set", "host_speeds", "1"});
    // An empty hook stands for a server frame in which the game sets no times.
    fake::sv_frame_hook = [](int) {};
    // Left-over times 60 apart: without the reset they would be reported as "gm: 60".
    time_before_game = 100;
    time_after_game = 160;
    fake::ConsoleText().clear();
    Com_Frame(10);
    EXPECT_NE(fake::ConsoleText().find("gm:  0"), std::string::npos) << fake::ConsoleText();
}

// The hooks move the fake clock by hand, so every figure is exact. Game time is taken out of the
// server's share and renderer time out of the client's, so the four parts add up to the total.
TEST(ComFrame, HostSpeedsReportsSplit) {
    StartEngine({"+set", "host_speeds", "1"});
    fake::msec_now = 1000;
    fake::sv_frame_hook = [](int) {
        time_before_game = 1001;
        time_after_game = 1004;
        fake::msec_now = 1010;
    };
    fake::cl_frame_hook = [](int) {
        time_before_ref = 1011;
        time_after_ref = 1013;
        fake::msec_now = 1020;
    };
    fake::ConsoleText().clear();
    Com_Frame(10);
    // all = 1020 - 1000 = 20, gm = 1004 - 1001 = 3, sv = 1010 - 1000 - 3 = 7, rf = 1013 - 1011 =
    // 2, cl = 1020 - 1010 - 2 = 8.
    EXPECT_EQ(fake::ConsoleText(), "all: 20 sv:  7 gm:  3 cl:  8 rf:  2\n");
}

TEST(ComFrame, StatsLogOpensWithHeaderAndCloses) {
    StartEngine({});
    // Changing the variable does not touch the file by itself; the next frame opens or closes it.
    Cvar_Set("log_stats", "1");
    Com_Frame(10);
    ASSERT_NE(log_stats_file, nullptr);
    Cvar_Set("log_stats", "0");
    Com_Frame(10);
    EXPECT_EQ(log_stats_file, nullptr);
    // Read after the close, when buffered text has reached the disk. The exact match also shows
    // that neither frame added a row.
    EXPECT_EQ(testutil::ReadFile("stats.log"), "entities,dlights,parts,frame time\n");
}

// ---------------------------------------------------------------------------
// Errors

class ErrorLevels : public ::testing::TestWithParam<int> {};

TEST_P(ErrorLevels, FatalShutsDownAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartEngine({});
    // The exit happens in a child process whose call log the test cannot read. Echoing each call
    // in brackets puts it in the output, where the pattern can check that server and client shut
    // down, in that order, before Sys_Error.
    fake::echo_calls = true;
    EXPECT_EXIT(Com_Error(GetParam(), "boom"), ::testing::ExitedWithCode(1),
                "\\[SV_Shutdown Server fatal crashed: boom\n\\]\n\\[CL_Shutdown\\]\nSys_Error: boom");
}

// 0 is ERR_FATAL; every value other than 1 and 2 behaves the same.
INSTANTIATE_TEST_SUITE_P(Levels, ErrorLevels, ::testing::Values(ERR_FATAL, 3, -1));

// StartEngine is left out on purpose: with no running engine to return to, the two recoverable
// levels end the program just like a fatal error.
TEST(ComError, DropAndDisconnectBeforeStartUpEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Com_Error(ERR_DROP, "early drop"), ::testing::ExitedWithCode(1), "Sys_Error: early drop");
    EXPECT_EXIT(Com_Error(ERR_DISCONNECT, "early disconnect"), ::testing::ExitedWithCode(1),
                "Sys_Error: early disconnect");
}

TEST(ComError, ErrorDuringShutdownIsRecursive) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartEngine({});
    // Raises a second error while the first is still shutting the server down. The program then
    // ends at once, and the message keeps the text of the first error, not the second.
    fake::sv_shutdown_hook = [](const char *) { Com_Error(ERR_DROP, "second"); };
    EXPECT_EXIT(Com_Error(ERR_FATAL, "first"), ::testing::ExitedWithCode(1), "Sys_Error: recursive error after: first");
}

TEST(ComError, ErrorCommandIsFatalWithItsArgument) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartEngine({});
    EXPECT_EXIT(Cmd_ExecuteString("error \"it broke\""), ::testing::ExitedWithCode(1), "Sys_Error: it broke");
}

// ---------------------------------------------------------------------------
// Printing and redirection

namespace {

std::vector<std::string> flushed;
// Copies the text into a string at once, because the caller's buffer is filled again after a
// flush. An entry reads "target:text", such as "1:partial".
void RecordFlush(int target, char *buffer) {
    flushed.push_back(std::to_string(target) + ":" + buffer);
}

}  // namespace

TEST(ComPrintf, LongTextIsCutTo4095) {
    Memory_Init();
    std::string big(5000, 'x');
    // The limit applies to the expanded text: the format is two characters long, and 5000
    // characters come out as 4095.
    Com_Printf("%s", big.c_str());
    EXPECT_EQ(fake::ConsoleText().size(), 4095u);
}

TEST(ComPrintf, RedirectFlushesWhenFullAndOnEnd) {
    Memory_Init();
    // The size is chosen so that the first text fits and both together do not: 1900 + 100 = 2000
    // is more than 1984. The second print therefore flushes the first text and then starts the
    // buffer afresh.
    char buffer[1984];
    Com_BeginRedirect(1, buffer, sizeof buffer, RecordFlush);
    std::string first(1900, 'a'), second(100, 'b');
    Com_Printf("%s", first.c_str());
    EXPECT_TRUE(flushed.empty());
    Com_Printf("%s", second.c_str());
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0], "1:" + first);
    // The text that did not fit is kept whole in the emptied buffer, not split across the two
    // flushes.
    EXPECT_EQ(std::string(buffer), second);
    Com_EndRedirect();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[1], "1:" + second);
    EXPECT_EQ(fake::ConsoleText(), "");   // redirected text reaches nothing else

    // Empty buffer: still one flush. Not active: nothing.
    Com_BeginRedirect(2, buffer, sizeof buffer, RecordFlush);
    Com_EndRedirect();
    Com_EndRedirect();
    // Three in all: two from the first redirection and one from the empty one. The second end call
    // added nothing.
    EXPECT_EQ(flushed.size(), 3u);
    EXPECT_EQ(flushed[2], "2:");

    // Text longer than the whole buffer is cut to fit.
    char small[8];
    Com_BeginRedirect(3, small, sizeof small, RecordFlush);
    Com_Printf("0123456789");
    // Eight bytes hold seven characters and the terminator, so "789" is lost.
    EXPECT_STREQ(small, "0123456");
    Com_EndRedirect();

    // Any missing setting leaves redirection off.
    Com_BeginRedirect(0, buffer, sizeof buffer, RecordFlush);
    // A target of 0 counts as a missing setting, so this text goes straight to the console.
    Com_Printf("visible");
    EXPECT_EQ(fake::ConsoleText(), "visible");
}

TEST(ComPrintf, ErrorWhileRedirectedEndsRedirection) {
    StartEngine({});
    // Static because the hook is left through the error without ending the redirection; the buffer
    // must still be valid whenever the pending text is flushed.
    static char buffer[64];
    fake::sv_frame_hook = [](int) {
        Com_BeginRedirect(1, buffer, sizeof buffer, RecordFlush);
        Com_Printf("partial");
        Com_Error(ERR_DROP, "mid-command");
    };
    fake::ConsoleText().clear();
    Com_Frame(10);
    ASSERT_EQ(flushed.size(), 1u);
    // Text gathered before the error is handed to the flush function and not lost.
    EXPECT_EQ(flushed[0], "1:partial");
    // The banner and later prints reach the console again.
    EXPECT_NE(fake::ConsoleText().find("ERROR: mid-command"), std::string::npos);
    fake::sv_frame_hook = nullptr;
    Com_Printf("after");
    EXPECT_NE(fake::ConsoleText().find("after"), std::string::npos);
}

TEST(ComDPrintf, OnlyWithDeveloper) {
    // Called before start-up, when the developer variable does not exist yet. That counts as off
    // and must not fail.
    Com_DPrintf("unregistered\n");
    EXPECT_EQ(fake::ConsoleText(), "");
    StartEngine({});
    fake::ConsoleText().clear();
    Com_DPrintf("off\n");
    EXPECT_EQ(fake::ConsoleText(), "");
    Cvar_Set("developer", "1");
    Com_DPrintf("on %d\n", 1);
    EXPECT_EQ(fake::ConsoleText(), "on 1\n");
}

TEST(ComLogFile, Mode2CreatesAndFlushesEachPrint) {
    const std::string log = GameFile("zvconsole.log");
    // The old file has to exist before the engine starts; otherwise its missing text would not
    // prove that mode 2 begins a new log.
    WriteFile(log, "old contents\n");
    StartEngine({"+set", "logfile", "2"});
    Com_Printf("line one\n");
    EXPECT_EQ(testutil::ReadFile(log).find("old contents"), std::string::npos);
    // The file is read while the engine still has it open, so the line is there only if the print
    // was flushed straight away.
    EXPECT_NE(testutil::ReadFile(log).find("line one\n"), std::string::npos);
    Com_Printf("line two\n");
    EXPECT_NE(testutil::ReadFile(log).find("line two\n"), std::string::npos);
}

TEST(ComLogFile, Mode3Appends) {
    const std::string log = GameFile("zvconsole.log");
    WriteFile(log, "old contents\n");
    StartEngine({"+set", "logfile", "3"});
    Com_Printf("appended\n");
    const std::string text = testutil::ReadFile(log);
    // Searching backwards from position 0 can match only at the start, so this checks that the old
    // text is still the beginning of the file.
    EXPECT_EQ(text.rfind("old contents\n", 0), 0u);
    EXPECT_NE(text.find("appended\n"), std::string::npos);
}

TEST(ComLogFile, PathTooLongIsRefusedNotCut) {
    // A base path that fits the game folder but not the log file's name.
    std::string base = testutil::EnterTempGameDir() + "/";
    // The base is padded to at least 110 characters. "/basecrv" brings that to 118, and
    // "/zvconsole.log" brings it to 132.
    while (base.size() < 110)
        base += "d";
    // The folder is created up front so that a missing log cannot be explained by a missing
    // directory.
    std::filesystem::create_directories(base + "/basecrv");
    StartEngine({"+set", "fs_basepath", base, "+set", "logfile", "2"});
    Com_Printf("never logged\n");
    EXPECT_FALSE(std::filesystem::exists(base + "/basecrv/zvconsole.log"));
    // Nothing was written under a cut name either.
    for (const auto &e : std::filesystem::directory_iterator(base + "/basecrv"))
        ADD_FAILURE() << "unexpected file " << e.path();
}

// ---------------------------------------------------------------------------
// Message buffers

TEST(SizeBuf, OverflowRules) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Memory_Init();
    byte data[10];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof data);
    // With overflow allowed, a write that does not fit discards the old content: 8 + 4 = 12
    // exceeds 10, so the buffer is emptied, marked as overflowed, and "abcd" is stored from the
    // start.
    buf.allowoverflow = true;
    SZ_Write(&buf, "12345678", 8);
    SZ_Write(&buf, "abcd", 4);
    EXPECT_EQ(buf.cursize, 4);
    EXPECT_TRUE(buf.overflowed);
    EXPECT_EQ(std::memcmp(data, "abcd", 4), 0);
    EXPECT_NE(fake::ConsoleText().find("SZ_GetSpace: overflow\n"), std::string::npos);

    SizeBuf strict;
    SZ_Init(&strict, data, sizeof data);
    // Asking for 11 of 10 bytes breaks both rules, and the message shows that the missing
    // allowoverflow is reported first. With overflow allowed, the same request fails because even
    // an empty buffer could not hold it.
    EXPECT_EXIT(SZ_GetSpace(&strict, 11), ::testing::ExitedWithCode(1),
                "Sys_Error: SZ_GetSpace: overflow without allowoverflow set");
    EXPECT_EXIT(SZ_GetSpace(&buf, 11), ::testing::ExitedWithCode(1), "Sys_Error: SZ_GetSpace: 11 is > full buffer size");
    EXPECT_EXIT(SZ_GetSpace(&buf, -1), ::testing::ExitedWithCode(1), "Sys_Error: SZ_GetSpace: negative length");
}

TEST(SizeBuf, PrintJoinsStrings) {
    byte data[16];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof data);
    SZ_Print(&buf, "ab");
    SZ_Print(&buf, "cd");
    // Each print stores its terminator, and the next one overwrites it: "ab" takes 3 bytes, then
    // "cd" starts at offset 2 and ends at 2 + 3 = 5.
    EXPECT_EQ(buf.cursize, 5);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "abcd");
    SZ_Clear(&buf);
    // Now the content ends without a terminator. The print must append at offset 2 and not step
    // back over the "b", which again gives 5 bytes.
    SZ_Write(&buf, "ab", 2);
    SZ_Print(&buf, "cd");
    EXPECT_EQ(buf.cursize, 5);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "abcd");
}
