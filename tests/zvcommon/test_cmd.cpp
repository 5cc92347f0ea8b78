// Command buffer splitting, dispatch, aliases, '$' expansion, the no-expand
// queue, built-in commands, completion, the alias writer and the
// command-line passes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

using Args = std::vector<std::string>;

// Holds one entry per handler run, in execution order, so a test reads the dispatch order straight
// from the list. The static lives as long as the process and is shared by the tests, which is why
// SetUp empties it.
std::vector<Args> &Recorded() {
    static std::vector<Args> calls;
    return calls;
}

// Runs parallel to Recorded while Rec_f is the only handler that ran: entry i is the Cmd_Args text
// of run i. Outer_f adds to Recorded alone, so after it the two lists no longer line up by index.
std::vector<std::string> &RecordedArgs() {
    static std::vector<std::string> args;
    return args;
}

// Records its argument list and Cmd_Args.
void Rec_f() {
    // Index 0 is the command word as it was typed, so "REC upper" is recorded as REC, upper. The
    // strings are copied because Cmd_Argv speaks for the command that is running now.
    Args a;
    for (int i = 0; i < Cmd_Argc(); i++)
        a.push_back(Cmd_Argv(i));
    Recorded().push_back(a);
    RecordedArgs().push_back(Cmd_Args());
}

// The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
// gives 2. An empty needle would match at each position and at the end, giving the length plus
// one.
std::size_t Count(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        n++;
    return n;
}

// Rewinds first because the writer has left the position at the end of what it wrote. A short last
// block is appended by its real length, and the next read returns 0 and ends the loop. The caller
// still owns f and closes it.
std::string ReadAll(std::FILE *f) {
    std::rewind(f);
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

class CmdTest : public ::testing::Test {
protected:
    // The console text is cleared last, so nothing printed while starting up or registering "rec"
    // reaches the tests that compare Out() exactly. Since "rec" is added after the built-in
    // commands, "cmdlist" shows it first.
    void SetUp() override {
        testutil::InitCore();
        Cmd_AddCommand("rec", Rec_f);
        Recorded().clear();
        RecordedArgs().clear();
        fake::ConsoleText().clear();
    }

    // Executes everything queued, including text an earlier call left in the buffer. The text
    // needs no final line end: the last line runs without one.
    static void Run(const std::string &text) {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }

    static std::string &Out() { return fake::ConsoleText(); }
};

// Owns an argument table for COM_InitArgv.
struct ArgTable {
    // The pointers are taken after storage is complete, because growing the vector would move its
    // strings and leave them dangling. For the same reason storage must not change later and the
    // object must not be copied. The closing null is not part of the count passed on.
    explicit ArgTable(std::vector<std::string> a) : storage(std::move(a)) {
        for (auto &s : storage)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        COM_InitArgv(static_cast<int>(storage.size()), ptrs.data());
    }
    std::vector<std::string> storage;
    std::vector<char *> ptrs;
};

}  // namespace

// ---------------------------------------------------------------------------
// Splitting into lines and tokens, with '$' expansion

TEST_F(CmdTest, BufferTextGivesTheseArgumentLists) {
    // The value of "outer" holds a reference of its own, which shows that expanded text is scanned
    // again: "$outer" becomes "$inner x" and then "deep x", so two arguments arrive.
    Cvar_Get("name", "Bob", 0);
    Cvar_Get("outer", "$inner x", 0);
    Cvar_Get("inner", "deep", 0);
    Cvar_Get("empty", "", 0);
    struct Case {
        const char *text;
        std::vector<Args> expect;
    };
    // An expected list holds one entry per line that ran. A missing or empty variable expands to
    // nothing and leaves no argument behind, while a quoted "" stays as an empty one. A ';' inside
    // quotes does not split the line, and a '$' inside quotes is not expanded.
    const Case cases[] = {
        {"rec a;rec b", {{"rec", "a"}, {"rec", "b"}}},
        {"rec \"a;b\"", {{"rec", "a;b"}}},
        {"rec \"a;b\";rec c", {{"rec", "a;b"}, {"rec", "c"}}},
        {"rec a\nrec b\n", {{"rec", "a"}, {"rec", "b"}}},
        {";;\n\nrec a;", {{"rec", "a"}}},
        {"rec  a\t b   c  ", {{"rec", "a", "b", "c"}}},
        {"rec \"x y\" z", {{"rec", "x y", "z"}}},
        {"rec a // rest is a comment", {{"rec", "a"}}},
        {"REC upper", {{"REC", "upper"}}},
        {"rec $name", {{"rec", "Bob"}}},
        {"rec \"$name\"", {{"rec", "$name"}}},
        {"rec a$", {{"rec", "a$"}}},
        {"rec $", {{"rec", "$"}}},
        {"rec $name $name", {{"rec", "Bob", "Bob"}}},
        {"rec $name$name", {{"rec"}}},   // the name runs to the next blank: "name$name"
        {"rec $outer", {{"rec", "deep", "x"}}},
        {"rec $missing y", {{"rec", "y"}}},
        {"rec $empty", {{"rec"}}},
        {"rec \"unclosed", {}},
        {"rec \"\" end", {{"rec", "", "end"}}},
    };
    for (const auto &c : cases) {
        Recorded().clear();
        Run(c.text);
        EXPECT_EQ(Recorded(), c.expect) << "text: " << c.text;
    }
    // The console text is not cleared between rows, so the count covers the whole table: only the
    // row with the unclosed quote may print this.
    EXPECT_EQ(Count(Out(), "Line has unmatched quote, discarded.\n"), 1u);
}

// Blanks and quotes between the arguments come through as typed; just the blanks at both ends go.
// The second run adds a second entry, hence index 1, and an argument number out of range gives an
// empty string, not a null pointer.
TEST_F(CmdTest, ArgsIsTheTextAfterTheCommandWord) {
    Run("rec  a  \"b c\"   ");
    ASSERT_EQ(RecordedArgs().size(), 1u);
    EXPECT_EQ(RecordedArgs()[0], "a  \"b c\"");
    Run("rec");
    EXPECT_EQ(RecordedArgs()[1], "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
}

// args is the text from the second word on, without trailing blanks, taken
// before a comment ends the tokens: "say // gg" says "// gg".
TEST_F(CmdTest, ArgsKeepsACommentThatEndsTheTokens) {
    struct Case {
        const char *line;
        Args argv;
        const char *args;
    };
    const Case cases[] = {
        {"rec //hi", {"rec"}, "//hi"},
        {"rec // gg \t ", {"rec"}, "// gg"},
        {"rec\t  //", {"rec"}, "//"},
        {"rec a // gg", {"rec", "a"}, "a // gg"},
        {"rec /* c */ b", {"rec", "b"}, "/* c */ b"},
    };
    for (const auto &c : cases) {
        Recorded().clear();
        RecordedArgs().clear();
        Cmd_ExecuteString(c.line);
        // Must stop the test on failure, since the next two lines index entry 0.
        ASSERT_EQ(Recorded().size(), 1u) << c.line;
        EXPECT_EQ(Recorded()[0], c.argv) << c.line;
        EXPECT_EQ(RecordedArgs()[0], c.args) << c.line;
    }
    // A line that is all comment has no tokens.
    Recorded().clear();
    Cmd_ExecuteString("  // rec x");
    EXPECT_TRUE(Recorded().empty());
    // The comment still ends the tokens at its line: the next line's words
    // never become arguments.
    Cmd_TokenizeString("rec //c\nmore words", false);
    // The tokenizer is called directly here, because the buffer would have split this text at its
    // line end. The argument count stays 1, yet Cmd_Args still returns the whole rest, second line
    // included.
    EXPECT_EQ(Cmd_Argc(), 1);
    EXPECT_STREQ(Cmd_Args(), "//c\nmore words");
}

// The line has 301 tokens, and the limit of 256 counts the command word, so 255 of the 300
// arguments remain. At 603 characters it stays well below the line limit, so that check cannot
// interfere.
TEST_F(CmdTest, TokensBeyond256AreDropped) {
    std::string line = "rec";
    for (int i = 0; i < 300; i++)
        line += " t";
    Cmd_ExecuteString(line.c_str());
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].size(), 256u);
}

// "wait" ends the first Cbuf_Execute but leaves the rest of the text queued, so the second call
// goes on with "rec 2" and does not repeat "rec 1".
TEST_F(CmdTest, WaitSplitsTheRunAcrossTwoExecutes) {
    Cbuf_AddText("rec 1\nwait\nrec 2\n");
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "1"}}));
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "1"}, {"rec", "2"}}));
}

TEST_F(CmdTest, LineLengthLimits) {
    // Cmd_ExecuteString: 1023 characters run, 1024 are discarded.
    const std::string ok = "rec " + std::string(1019, 'x');
    // "rec " takes 4 characters, so 1019 more make exactly 1023; this one has 1024.
    const std::string tooLong = ok + "x";
    Cmd_ExecuteString(ok.c_str());
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0][1].size(), 1019u);
    Cmd_ExecuteString(tooLong.c_str());
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_NE(Out().find("Line exceeded 1024 chars, discarded.\n"), std::string::npos);

    // Through the buffer a long line is cut to 1023 and the next line still runs.
    Recorded().clear();
    // Of the 1504 characters the first 1023 are kept, which leaves 1019 of the 'y'. The cut-off
    // tail is dropped up to the ';' and does not run as a command of its own, so exactly two
    // entries are recorded.
    Run("rec " + std::string(1500, 'y') + ";rec next");
    ASSERT_EQ(Recorded().size(), 2u);
    EXPECT_EQ(Recorded()[0][1], std::string(1019, 'y'));
    EXPECT_EQ(Recorded()[1], (Args{"rec", "next"}));
}

TEST_F(CmdTest, ExpandedLineOverflowIsDiscarded) {
    // "rec $b" is 6 characters: the running length is 6 + the value's length.
    Cvar_Get("b", std::string(1017, 'b').c_str(), 0);
    // 6 + 1017 = 1023 still passes, and one more byte in the value makes 1024 and is refused. The
    // two characters of "$b" are not taken off again, so the limit bites although the finished
    // text would be two shorter.
    Cmd_ExecuteString("rec $b");
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0][1].size(), 1017u);

    Cvar_Set("b", std::string(1018, 'b').c_str());
    Cmd_ExecuteString("rec $b");
    EXPECT_EQ(Recorded().size(), 1u);
    EXPECT_NE(Out().find("Expanded line exceeded 1024 chars, discarded.\n"), std::string::npos);
}

TEST_F(CmdTest, MacroExpansionLoopIsDiscardedAtTheHundredth) {
    Cvar_Get("loop", "$loop", 0);
    Cmd_ExecuteString("rec $loop");
    // The value is its own reference, so each replacement yields another one to replace. Only the
    // count of expansions ends this, and the line is then dropped whole instead of running half
    // expanded.
    EXPECT_TRUE(Recorded().empty());
    EXPECT_EQ(Out(), "Macro expansion loop, discarded.\n");

    Cvar_Get("e", "", 0);
    std::string refs;
    for (int i = 0; i < 99; i++)
        refs += " $e";
    // The empty value makes the references vanish, so length plays no part: 99 of them still run
    // the line, as plain "rec".
    Cmd_ExecuteString(("rec " + refs).c_str());
    EXPECT_EQ(Recorded().size(), 1u);
    Cmd_ExecuteString(("rec $e" + refs).c_str());   // the 100th
    EXPECT_EQ(Recorded().size(), 1u);
    // One message comes from "$loop" and one from the hundredth "$e"; the line with 99 printed
    // none.
    EXPECT_EQ(Count(Out(), "Macro expansion loop, discarded.\n"), 2u);
}

// ---------------------------------------------------------------------------
// Text queued without expansion (what a server sends)

TEST_F(CmdTest, NoExpandQueueNeverExpands) {
    Cvar_Get("rcon_password", "secret", 0);
    Cvar_Get("name", "Bob", 0);

    // The three lines put the reference on its own, inside a word and inside quotes. The normal
    // line queued behind them still expands, so the mark belongs to the text it came with and not
    // to the buffer as a whole.
    Cbuf_AddTextNoExpand("rec $rcon_password;rec x$rcon_password\nrec \"$rcon_password\"\n");
    Cbuf_AddText("rec $name\n");
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$rcon_password"},
                                             {"rec", "x$rcon_password"},
                                             {"rec", "$rcon_password"},
                                             {"rec", "Bob"}}));

    // A line made of normal and no-expand text counts as no-expand.
    Recorded().clear();
    Cbuf_AddText("rec ");
    Cbuf_AddTextNoExpand("$rcon_password\n");
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$rcon_password"}}));

    // The mark survives insertion in front and the trip through the defer buffer.
    Recorded().clear();
    Cbuf_AddTextNoExpand("rec $rcon_password\n");
    // The queue now reads: no-expand "$name", normal "$name", no-expand "$rcon_password". After
    // the trip through the defer buffer these three go in front of the line added meanwhile, which
    // gives $name, Bob, $rcon_password, Bob.
    Cbuf_InsertText("rec $name\n");
    Cbuf_InsertTextNoExpand("rec $name\n");
    Cbuf_CopyToDefer();
    Cbuf_Execute();
    // Nothing runs here because copying to the defer buffer also empties the command buffer.
    EXPECT_TRUE(Recorded().empty());
    Cbuf_AddText("rec $name\n");
    Cbuf_InsertFromDefer();
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$name"}, {"rec", "Bob"}, {"rec", "$rcon_password"}, {"rec", "Bob"}}));

    Recorded().clear();
    Cmd_ExecuteStringNoExpand("rec $rcon_password");
    Cmd_ExecuteString("rec $rcon_password");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$rcon_password"}, {"rec", "secret"}}));
}

TEST_F(CmdTest, NoExpandCarriesIntoWhatTheLineRuns) {
    Cvar_Get("rcon_password", "secret", 0);
    Cvar_Get("script", "rec $rcon_password", 0);
    Cmd_AddCommand("cmd", Rec_f);        // stands in for the client's forwarding command
    Cmd_AddCommand("fwd", nullptr);      // forwarded to the server

    // An alias the server defines and runs, "vstr" (refused: it would read a
    // variable), and a forwarded command.
    fake::ConsoleText().clear();
    Cbuf_AddTextNoExpand("alias leak \"rec $rcon_password\";leak\nvstr script\nvstr rcon_password\nfwd $rcon_password\n");
    Cbuf_Execute();
    // Two entries for four lines: the alias ran with its text untouched, both "vstr" lines were
    // refused, and the forwarded command reached "cmd" with the '$' still in place.
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$rcon_password"},
                                             {"cmd", "fwd", "$rcon_password"}}));
    EXPECT_NE(fake::ConsoleText().find("vstr rcon_password refused"), std::string::npos);
    EXPECT_EQ(fake::ConsoleText().find("secret"), std::string::npos);

    // The alias it defined stays unexpanded when the user runs it later.
    Recorded().clear();
    // The mark is kept with the alias, not with the line that calls it, so "leak" still yields the
    // raw text. The other two commands come from the user's own line and expand as usual.
    Run("leak;fwd $rcon_password;vstr script");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "$rcon_password"},
                                             {"cmd", "fwd", "secret"},
                                             {"rec", "secret"}}));
}

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(CmdTest, DispatchOrderIsCommandAliasCvarForward) {
    Cvar_Get("thing", "", 0);          // empty value: a command may take the name
    // The alias exists before the command of the same name, yet the command wins; removing the
    // command uncovers the alias again.
    Run("alias thing \"rec from-alias\"");
    Cmd_AddCommand("thing", Rec_f);
    Run("thing");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"thing"}}));

    Cmd_RemoveCommand("thing");
    Recorded().clear();
    Run("thing");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "from-alias"}}));

    Cvar_Get("level", "7", 0);
    Out().clear();
    Run("level");
    EXPECT_EQ(Out(), "\"level\" is \"7^7\" default: \"7^7\"\n");
    // With neither command nor alias of that name the word is taken as a variable: alone it prints
    // the value, with an argument it sets it. Only the first argument counts.
    Run("level 9 ignored");
    EXPECT_STREQ(Cvar_VariableString("level"), "9");

    Out().clear();
    // Earlier calls are forgotten first, so the check below can match only the forwarding caused
    // by this line. An unknown word is both reported and forwarded.
    fake::ClearCalls();
    Run("zzz 1");
    EXPECT_EQ(Out(), "Unknown command \"zzz\"\n");
    EXPECT_TRUE(fake::Called("Cmd_ForwardToServer zzz"));
}

TEST_F(CmdTest, AddCommandRefusals) {
    Cvar_Get("zero", "0", 0);
    Cvar_Get("blank", "", 0);
    // A variable blocks the name as soon as its value is not empty, and "0" counts as a value.
    Cmd_AddCommand("zero", Rec_f);
    EXPECT_EQ(Out(), "Cmd_AddCommand: zero already defined as a var\n");
    EXPECT_FALSE(Cmd_Exists("zero"));

    Out().clear();
    Cmd_AddCommand("blank", Rec_f);
    EXPECT_EQ(Out(), "");
    // Lookup ignores case, which is also why "REC" below collides with the "rec" added by SetUp.
    EXPECT_TRUE(Cmd_Exists("BLANK"));

    Cmd_AddCommand("REC", Rec_f);
    EXPECT_EQ(Out(), "Cmd_AddCommand: REC already defined\n");

    Out().clear();
    Cmd_RemoveCommand("nope");
    EXPECT_EQ(Out(), "Cmd_RemoveCommand: nope not added\n");
}

// A handler that runs another line still sees its own arguments after it.
void Outer_f() {
    // Copies are needed: a kept pointer would follow whatever the nested lines do to the
    // arguments, and the comparison at the end could not fail.
    const std::string before = Cmd_Argv(1);
    const std::string args = Cmd_Args();
    const int argc = Cmd_Argc();
    Cmd_ExecuteString("rec inner a b c");
    Cmd_ExecuteString(Cmd_Args());   // the caller's own text may be passed on
    // The three comparisons are stored as "1" or "0", so one expected list covers the order of the
    // runs and the restored state together.
    Recorded().push_back({"outer-after", std::to_string(argc == Cmd_Argc()), std::to_string(before == Cmd_Argv(1)),
                          std::to_string(args == Cmd_Args())});
}

TEST_F(CmdTest, NestedExecuteKeepsTheCallersArguments) {
    Cmd_AddCommand("outer", Outer_f);
    Run("outer rec x");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "inner", "a", "b", "c"},
                                             {"rec", "x"},
                                             {"outer-after", "1", "1", "1"}}));
}

// EXEC_NOW runs its line at once and leaves the queued text alone, EXEC_INSERT goes in front of it
// and EXEC_APPEND behind it. Though queued after "last", "first" therefore runs before "appended".
TEST_F(CmdTest, ExecuteTextWays) {
    Cbuf_AddText("rec appended\n");
    Cbuf_ExecuteText(EXEC_NOW, "rec now");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "now"}}));
    Cbuf_ExecuteText(EXEC_APPEND, "rec last\n");
    Cbuf_ExecuteText(EXEC_INSERT, "rec first\n");
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "now"}, {"rec", "first"}, {"rec", "appended"}, {"rec", "last"}}));
}

TEST_F(CmdTest, ExecuteTextBadWayIsFatal) {
    // The threadsafe style starts the test program anew for the child process instead of only
    // forking it, so threads running in the parent do no harm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Cbuf_ExecuteText(7, "rec"), ::testing::ExitedWithCode(1), "Sys_Error: Cbuf_ExecuteText: bad exec_when");
}

// ---------------------------------------------------------------------------
// Buffer limits

TEST_F(CmdTest, AddTextAcceptsAtMost16383Bytes) {
    // 4095 lines of 4 bytes are 16380, and the last "rec" makes 16383. The refused "x" must not
    // damage what is queued, hence the 4096 runs afterwards.
    std::string text;
    for (int i = 0; i < 4095; i++)
        text += "rec\n";
    text += "rec";   // 16383 bytes
    Cbuf_AddText(text.c_str());
    EXPECT_EQ(Out(), "");
    Cbuf_AddText("x");
    EXPECT_EQ(Out(), "Cbuf_AddText: overflow\n");
    Cbuf_Execute();
    EXPECT_EQ(Recorded().size(), 4096u);

    Out().clear();
    // The same limit holds for a single text offered to an empty buffer.
    Cbuf_AddText(std::string(16384, 'a').c_str());
    EXPECT_EQ(Out(), "Cbuf_AddText: overflow\n");
}

// "exec" takes a file as large as Cbuf_AddText would (16383 bytes); the line
// end it adds may use the buffer's last byte, and a file already ending in
// one gets none. What follows "exec" in the buffer stays in either case.
TEST_F(CmdTest, ExecTakesFilesUpTo16383Bytes) {
    testutil::EnterTempGameDir();
    Cmd_AddCommand("q", Rec_f);
    std::string noEnd;
    for (int i = 0; i < 4095; i++)
        noEnd += "rec\n";
    noEnd += "rec";   // 16383 bytes, 4096 lines
    std::string withEnd;
    for (int i = 0; i < 4094; i++)
        withEnd += "rec\n";
    withEnd += "rec 12\n";   // 16383 bytes, 4095 lines
    ASSERT_EQ(noEnd.size(), 16383u);
    ASSERT_EQ(withEnd.size(), 16383u);
    struct Case {
        std::string contents;
        const char *after;         // left in the buffer behind the exec line
        const char *overflow;      // message after "execing", or ""
        std::size_t file_lines;    // of the file's lines, how many ran
    };
    // The sums that decide: 16383 bytes plus the added line end fill all 16384. A file with its
    // own line end leaves that byte for the held "q". Without one, file, line end and "q" would
    // need 16385, so the insertion is refused.
    const Case cases[] = {
        {noEnd, "", "", 4096},
        {withEnd, ";q", "", 4095},        // file and held text fill the buffer
        {noEnd + "\n", "", "Cbuf_AddText: overflow\n", 0},
        {noEnd, ";q", "Cbuf_InsertText: overflow\n", 0},   // its line end no longer fits
        {std::string(20000, 'x'), "", "Cbuf_AddText: overflow\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contents.size());
        SCOPED_TRACE(c.after);
        testutil::WriteFile("basecrv/big.cfg", c.contents);
        Recorded().clear();
        Out().clear();
        Run(std::string("exec big.cfg") + c.after);
        EXPECT_EQ(Out(), std::string("execing big.cfg\n") + c.overflow);
        // Runs of "q" are counted apart from the file's own lines, which shows that the held text
        // ran even when the file was refused.
        std::size_t recs = 0, qs = 0;
        for (const Args &a : Recorded())
            (a[0] == "q" ? qs : recs)++;
        EXPECT_EQ(recs, c.file_lines);
        EXPECT_EQ(qs, c.after[0] ? 1u : 0u);
        // The file goes in front of the held text, so "q" has to be the last run.
        if (c.after[0]) {
            EXPECT_EQ(Recorded().back(), Args{"q"});
        }
    }
}

// A buffer filled to its last byte by an insertion goes through the defer
// buffer and back whole.
TEST_F(CmdTest, FullBufferSurvivesTheDeferTrip) {
    std::string text;
    for (int i = 0; i < 4095; i++)
        text += "rec\n";
    text += "q \n";   // 16383 bytes
    Cmd_AddCommand("q", Rec_f);
    Cbuf_AddText("rec");
    Cbuf_InsertText(text.c_str());   // 16386 bytes: too many
    EXPECT_EQ(Out(), "Cbuf_InsertText: overflow\n");
    // Runs the "rec" that the refused insertion left in place, so the second half starts with an
    // empty buffer.
    Cbuf_Execute();
    Recorded().clear();
    Out().clear();

    Cbuf_AddText("q");
    Cbuf_InsertText(text.c_str());   // 16384 bytes
    EXPECT_EQ(Out(), "");
    Cbuf_CopyToDefer();
    Cbuf_Execute();
    EXPECT_TRUE(Recorded().empty());
    Cbuf_InsertFromDefer();
    Cbuf_Execute();
    // 4095 times "rec", then the "q" that ends the inserted text, then the "q" that was queued
    // first. Index 4095 marks the seam between the two.
    EXPECT_EQ(Recorded().size(), 4097u);
    EXPECT_EQ(Recorded()[4095], Args{"q"});
    EXPECT_EQ(Recorded().back(), Args{"q"});
}

TEST_F(CmdTest, InsertOverflowDropsTheNewTextAndKeepsTheHeld) {
    std::string held;
    for (int i = 0; i < 4000; i++)
        held += "rec\n";   // 16000 bytes
    Cbuf_AddText(held.c_str());
    // 16000 + 400 bytes exceed the buffer. The refused text is dropped whole, and the ten bytes
    // inserted next still fit in front of the 4000 held lines.
    Cbuf_InsertText(std::string(400, ';').c_str());
    EXPECT_EQ(Out(), "Cbuf_InsertText: overflow\n");
    Cbuf_InsertText("rec first\n");
    Cbuf_Execute();
    ASSERT_EQ(Recorded().size(), 4001u);
    EXPECT_EQ(Recorded()[0], (Args{"rec", "first"}));
}

// ---------------------------------------------------------------------------
// Aliases

TEST_F(CmdTest, SelfAliasStopsAtTheSixteenthExpansion) {
    Run("alias a a");
    Out().clear();
    Run("a");
    EXPECT_EQ(Out(), "ALIAS_LOOP_COUNT\n");

    // Each expansion runs one "rec" before it calls itself again. The sixteenth is refused, which
    // leaves 15 runs.
    Run("alias b \"rec;b\"");
    Out().clear();
    Run("b");
    EXPECT_EQ(Recorded().size(), 15u);
    EXPECT_EQ(Out(), "ALIAS_LOOP_COUNT\n");
}

TEST_F(CmdTest, DoublingAliasEndsWithTheBufferBounded) {
    // Each expansion queues two more calls of itself, so the pending text would grow without end
    // if nothing but the buffer size limited it.
    Run("alias a \"rec;a;a\"");
    Out().clear();
    Run("a");
    // The cap ends the run: a bounded number of expansions, and the buffer
    // never came near overflowing.
    EXPECT_LT(Recorded().size(), static_cast<std::size_t>(ALIAS_EXPANSION_CAP));
    EXPECT_GT(Recorded().size(), 100u);
    EXPECT_EQ(Out().find("overflow"), std::string::npos) << Out();
    EXPECT_EQ(Count(Out(), "ALIAS_LOOP_COUNT\n"), 2u);

    // The next run starts a new count.
    Recorded().clear();
    Run("alias c \"rec again\";c");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "again"}}));
}

TEST_F(CmdTest, AliasDefinitionRules) {
    Run("alias");
    EXPECT_EQ(Out(), "usage: alias <name> <command>\n");

    Out().clear();
    Run("alias " + std::string(32, 'n') + " rec");
    EXPECT_EQ(Out(), "Alias name is too long\n");
    // 31 characters is the longest name accepted; the 32 above are refused and define nothing.
    Run("alias " + std::string(31, 'n') + " rec long");
    Run(std::string(31, 'n'));
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "long"}}));

    // The value is the words joined with single blanks, then a line end.
    Recorded().clear();
    Run("alias two rec   x    y;two;rec z");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "x", "y"}, {"rec", "z"}}));

    Out().clear();
    Run("aliasa Arch rec 1;alias arch rec 2;alias plain rec 3");
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Only aliases made with "aliasa" are written. Names match without regard to case, so "arch"
    // replaced "Arch" instead of adding a second alias.
    Cmd_WriteAliases(f);
    // redefined with "alias", it stays archived, and takes the new spelling
    EXPECT_EQ(ReadAll(f), "aliasa arch \"rec 2\"\n");
    std::fclose(f);

    Out().clear();
    Run("aliaslist");
    // Newest first. A stored value already ends in a line end and the listing adds another, hence
    // the blank lines.
    EXPECT_EQ(Out(), "Current alias commands:\nplain : rec 3\n\narch : rec 2\n\ntwo : rec x y\n\n" + std::string(31, 'n') +
                         " : rec long\n\n");
}

TEST_F(CmdTest, AliasWriterSkipsLinesThatWouldNotReadBack) {
    Run("aliasa multi \"rec 1;rec 2\"");
    // The direct call takes its text as one line and does not expand it. Queued as usual, a bare
    // ';' would split the line, and the '$' in the name would be replaced before the alias saw it.
    Cmd_ExecuteStringNoExpand("aliasa quote x\";rec;\"");   // a quote inside the value
    Cmd_ExecuteStringNoExpand("aliasa \"semi;rec\" v");     // a ';' in the name
    Cmd_ExecuteStringNoExpand("aliasa \"sp ace\" v");
    Cmd_ExecuteStringNoExpand("aliasa $dollar v");
    Out().clear();

    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Cmd_WriteAliases(f);
    const std::string written = ReadAll(f);
    std::fclose(f);
    EXPECT_EQ(written, "aliasa multi \"rec 1;rec 2\"\n");
    for (const char *name : {"quote", "semi;rec", "sp ace", "$dollar"})
        EXPECT_NE(Out().find(std::string("Cmd_WriteAliases: alias ") + name + " not saved"), std::string::npos)
            << name << "\n" << Out();

    // The written line reads back as the one alias, ';' and all.
    testutil::EnterTempGameDir();
    testutil::WriteFile("basecrv/aliases.cfg", written);
    // "multi" is redefined first, so the expected runs can only come from the file that was read
    // back. If the value were written without quotes, its ';' would split the line there.
    Run("alias multi rec other;exec aliases.cfg;multi");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "1"}, {"rec", "2"}}));
}

// ---------------------------------------------------------------------------
// Built-in commands

TEST_F(CmdTest, EchoAndCmdlist) {
    // Each argument is followed by one blank, the last one too, and the quotes are gone.
    Run("echo a \"b c\"");
    EXPECT_EQ(Out(), "a b c \n");

    Out().clear();
    Run("cmdlist");
    // newest first: rec, then Cvar_Init's, then Cmd_Init's in reverse
    EXPECT_EQ(Out(), "rec\ncvarlist\ntoggle\nsets\nsetu\nseta\nset\nvstr\nwait\nalias\naliasa\naliaslist\necho\nexec\ncmdlist\n"
                     "15 commands\n");
}

TEST_F(CmdTest, VstrRunsTheValueAsItsOwnLine) {
    Cvar_Get("v", "rec a;rec b", 0);
    // The value goes in front of the rest of the buffer, so both of its commands run before "rec
    // after".
    Run("vstr v;rec after");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "a"}, {"rec", "b"}, {"rec", "after"}}));
    Run("vstr");
    EXPECT_EQ(Out(), "vstr <variable> : execute a variable command\n");
}

TEST_F(CmdTest, ExecRunsAFileInFrontOfTheBuffer) {
    testutil::EnterTempGameDir();
    // Without the line end that "exec" adds, the second line would run together with the text
    // waiting behind it.
    testutil::WriteFile("basecrv/x.cfg", "rec one\nrec two");   // no final line end
    Run("exec x.cfg;rec after");
    EXPECT_EQ(Out(), "execing x.cfg\n");
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "one"}, {"rec", "two"}, {"rec", "after"}}));

    Out().clear();
    Run("exec missing.cfg");
    EXPECT_EQ(Out(), "couldn't exec missing.cfg\n");
    Out().clear();
    Run("exec");
    EXPECT_EQ(Out(), "exec <filename> : execute a script file\n");
}

// A variable or file that runs itself ends within one run of the buffer,
// and the next run starts counting afresh.
TEST_F(CmdTest, SelfRunningVstrAndExecEnd) {
    testutil::EnterTempGameDir();
    testutil::WriteFile("basecrv/self.cfg", "rec f\nexec self.cfg\n");
    Cvar_Get("loop", "rec v;vstr loop", 0);
    struct Case {
        const char *line;
        const char *word;
    };
    for (const Case &c : {Case{"vstr loop", "v"}, Case{"exec self.cfg", "f"}}) {
        SCOPED_TRACE(c.line);
        Recorded().clear();
        Out().clear();
        Run(c.line);
        // Running a variable or a file counts against the same cap as an alias. Each counted run
        // but the refused last one gets to its "rec", which makes the cap less one.
        EXPECT_EQ(Recorded().size(), static_cast<std::size_t>(ALIAS_EXPANSION_CAP - 1));
        EXPECT_NE(Out().find("ALIAS_LOOP_COUNT\n"), std::string::npos);
        Recorded().clear();
        Run("rec still");
        EXPECT_EQ(Recorded(), (std::vector<Args>{{"rec", "still"}}));
    }
}

// ---------------------------------------------------------------------------
// Completion

TEST_F(CmdTest, Completion) {
    EXPECT_STREQ(Cmd_CompleteCommand("cmdl"), "cmdlist");
    EXPECT_STREQ(Cmd_CompleteCommand("ALIASL"), "aliaslist");
    EXPECT_EQ(Cmd_CompleteCommand(""), nullptr);
    EXPECT_EQ(Cmd_CompleteCommand("nothing"), nullptr);

    // Aliases are searched newest first: gob, go, gox. Cmd_CompleteAlias takes the first that
    // begins with the partial, so "go" gives gob there, while Cmd_CompleteCommand prefers the
    // exact name.
    Run("alias gox rec;alias go rec;alias gob rec");
    // an alias equal to the partial wins over one that only begins with it
    EXPECT_STREQ(Cmd_CompleteCommand("go"), "go");
    EXPECT_STREQ(Cmd_CompleteCommand("gox"), "gox");
    EXPECT_STREQ(Cmd_CompleteAlias("go"), "gob");
    EXPECT_EQ(Cmd_CompleteAlias(""), nullptr);

    EXPECT_EQ(Cmd_CompleteCountPossible("al"), 3);
    EXPECT_EQ(Cmd_CompleteCountPossible(""), 0);
    EXPECT_EQ(Cmd_CompleteAliasCountPossible("go"), 3);

    // The list ends with a null pointer, and the caller frees it with Mem_Free. An empty partial
    // matches nothing but still returns a list holding just that end, which has to be freed as
    // well.
    const char **list = Cmd_CompleteBuildList("al");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "alias");
    EXPECT_STREQ(list[1], "aliasa");
    EXPECT_STREQ(list[2], "aliaslist");
    EXPECT_EQ(list[3], nullptr);
    Mem_Free(list);

    list = Cmd_CompleteAliasBuildList("go");
    EXPECT_STREQ(list[0], "gob");
    EXPECT_STREQ(list[1], "go");
    EXPECT_STREQ(list[2], "gox");
    EXPECT_EQ(list[3], nullptr);
    Mem_Free(list);

    list = Cmd_CompleteBuildList("");
    EXPECT_EQ(list[0], nullptr);
    Mem_Free(list);
}

// ---------------------------------------------------------------------------
// Command-line passes

TEST_F(CmdTest, EarlyAndLatePasses) {
    Cmd_AddCommand("map", Rec_f);
    ArgTable args({"corvan", "+set", "fs_game", "mymod", "+map", "dm-1"});
    // With false the pass runs the "+set" but leaves the arguments in place, so it can be
    // repeated. With true it blanks the three it used, and the late pass then finds only "+map
    // dm-1".
    Cbuf_AddEarlyCommands(false);
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("fs_game"), "mymod");
    EXPECT_STREQ(COM_Argv(1), "+set");

    Cvar_Set("fs_game", "other");
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("fs_game"), "mymod");
    EXPECT_STREQ(COM_Argv(1), "");
    EXPECT_STREQ(COM_Argv(3), "");

    EXPECT_TRUE(Cbuf_AddLateCommands());
    Cbuf_Execute();
    EXPECT_EQ(Recorded(), (std::vector<Args>{{"map", "dm-1"}}));
}

TEST_F(CmdTest, EarlyPassQuotesTheValue) {
    ArgTable args({"corvan", "+set", "hostname", "My Server", "+SET", "semi", "a;b", "+set", "empty", ""});
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("hostname"), "My Server");
    EXPECT_STREQ(Cvar_VariableString("semi"), "a;b");
    // An unknown variable may also read as empty, so its existence is checked separately.
    ASSERT_NE(Cvar_FindVar("empty"), nullptr);
    EXPECT_STREQ(Cvar_VariableString("empty"), "");
    EXPECT_EQ(Out(), "");
    EXPECT_FALSE(Cbuf_AddLateCommands());
}

TEST_F(CmdTest, EarlyPassRefusesArgumentsThatCouldInjectCommands) {
    // Each pair is refused for one thing: a quote or a line end in the value, a ';', a blank or a
    // '$' in the name, and at last a "+set" with nothing after it. The valid pair between them
    // shows that a refusal does not end the pass.
    ArgTable args({"corvan",
                   "+set", "a", "1\"; rec injected; set b \"2",
                   "+set", "c", "1\nrec injected",
                   "+set", "d;rec", "1",
                   "+set", "e f", "1",
                   "+set", "$g", "1",
                   "+set", "ok", "fine",
                   "+set"});
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();
    EXPECT_TRUE(Recorded().empty());
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "", "1"})
        EXPECT_EQ(Cvar_FindVar(name), nullptr) << name;
    EXPECT_STREQ(Cvar_VariableString("ok"), "fine");
    EXPECT_EQ(Count(Out(), "+set refused"), 6u) << Out();
    // Refused arguments are used up too, so the late pass does not pick them up as commands.
    EXPECT_FALSE(Cbuf_AddLateCommands());
}

TEST_F(CmdTest, EarlySetReachesAWriteProtectedVariable) {
    ArgTable args({"corvan", "+set", "dedicated", "1"});
    // The early pass creates the variable before any code has registered it. Cvar_Get then keeps
    // the value "1", takes "0" as the default and adds the protection, so the later "set" is
    // refused.
    Cbuf_AddEarlyCommands(false);
    Cbuf_Execute();
    Cvar *dedicated = Cvar_Get("dedicated", "0", CVAR_NOSET);
    EXPECT_STREQ(dedicated->string, "1");
    EXPECT_STREQ(dedicated->default_string, "0");
    Run("set dedicated 0");
    EXPECT_EQ(Out(), "dedicated is write protected.\n");
    EXPECT_STREQ(dedicated->string, "1");
}

TEST_F(CmdTest, LatePassStartsCommandsOnlyAtArgumentStarts) {
    Cmd_AddCommand("map", Rec_f);
    Cmd_AddCommand("connect", Rec_f);
    struct Case {
        std::vector<std::string> argv;
        bool added;
        std::vector<Args> expect;
    };
    // A '+' at the start of an argument begins a command, and one inside a word such as "a+b" is
    // plain text. An argument starting with '-' ends the command and is skipped with its value. A
    // lone '+' takes the next argument as the command word, and empty arguments are dropped.
    const Case cases[] = {
        {{"corvan"}, false, {}},
        {{"corvan", "-HFILE", "12", "-HPARENT", "7"}, false, {}},
        {{"corvan", "+map", "dm-1", "+rec", "a+b", "c-d"}, true, {{"map", "dm-1"}, {"rec", "a+b", "c-d"}}},
        {{"corvan", "-HFILE", "12", "+connect", "host", "-HCHILD", "3", "+rec"}, true, {{"connect", "host"}, {"rec"}}},
        {{"corvan", "+", "rec", "x", "", "y"}, true, {{"rec", "x", "y"}}},
    };
    for (const auto &c : cases) {
        Recorded().clear();
        ArgTable args(c.argv);
        EXPECT_EQ(Cbuf_AddLateCommands(), c.added) << c.argv.size();
        Cbuf_Execute();
        EXPECT_EQ(Recorded(), c.expect) << c.argv.size();
    }
}
