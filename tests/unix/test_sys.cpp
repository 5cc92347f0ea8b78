// Platform layer: the dedicated console's line editor and reader, the
// directory search, the millisecond clock and the processor report.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unix/sys_unix.h"
#include "zvcommon/subsystems.h"

namespace {

// Output callback for the editor tests: ctx is the std::string that collects what would go to the
// terminal. The length is passed on, so data need not end in a zero byte.
void AppendTo(void *ctx, const char *data, std::size_t length) {
    static_cast<std::string *>(ctx)->append(data, length);
}

// ---------------------------------------------------------------------------
// Line editor

struct EditorCase {
    const char *name;
    std::string input;
    bool echo;
    // The lines the editor must hand out. Empty ones are absent, since the editor never returns
    // them.
    std::vector<std::string> lines;
    // The exact bytes expected from the output callback, in order.
    std::string written;
};

// Feeds all of input, collecting every line handed out.
std::vector<std::string> FeedAll(ConsoleLine *line, const std::string &input) {
    // Sys_ConsoleFeed stops behind each finished line and reports in used how far it came, so the
    // rest is fed again until nothing is left. Each line is copied, which keeps it whatever later
    // calls do with the editor's memory.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::size_t used = 0;
        const char *done = Sys_ConsoleFeed(line, input.data() + pos, input.size() - pos, &used);
        // Every call has to take at least one byte, or this loop would stay in place.
        EXPECT_GT(used, 0u);
        pos += used;
        // A null result means that no line was finished, and that is only right once all the input
        // has been used.
        if (done) lines.emplace_back(done);
        else EXPECT_EQ(pos, input.size());
    }
    return lines;
}

TEST(ConsoleEditor, EditsLinesAndEchoesExactly) {
    const std::string full(254, 'x');
    // A rubout is echoed as "\b \b": step back, blank the character, step back again. So "ab\bc\r"
    // writes "ab", then the rubout, then "c\n". An LF right behind a CR is swallowed, so
    // "\r\n\r\n" echoes two line ends, not four. Characters past the 254th are neither stored nor
    // echoed. Some literals are split because a hex escape takes in every hex digit after it:
    // "\x7fcd" would be one escape, not DEL and "cd".
    const EditorCase cases[] = {
        {"line", "status\r", true, {"status"}, "status\n"},
        {"lf ends a line too", "status\n", true, {"status"}, "status\n"},
        {"empty lines return nothing", "\r\r\n\n", true, {}, "\n\n\n"},
        {"crlf gives one line end", "map dm1\r\n\r\n", true, {"map dm1"}, "map dm1\n\n"},
        {"lf after cr only", "a\rb\n", true, {"a", "b"}, "a\nb\n"},
        {"several lines", "one\ntwo\n", true, {"one", "two"}, "one\ntwo\n"},
        {"backspace", "ab\bc\r", true, {"ac"}, "ab\b \bc\n"},
        {"del is backspace", "ab\x7f\x7f" "cd\r", true, {"cd"}, "ab\b \b\b \bcd\n"},
        {"backspace on empty line writes nothing", "\b\x7f", true, {}, ""},
        {"erased line is empty", "a\b\r", true, {}, "a\b \b\n"},
        {"high bytes ignored", "a\xc3\xa9\xff" "b\n", true, {"ab"}, "ab\n"},
        {"control bytes ignored", "a\tb\x01\x1b\x04" "c\n", true, {"abc"}, "abc\n"},
        {"no echo off a terminal", "ab\bc\nrcon\n", false, {"ac", "rcon"}, ""},
        {"254 chars fit, the 255th does not", full + "yz\n", true, {full}, full + "\n"},
        {"room again after backspace", full + "\bz\n", true, {full.substr(0, 253) + "z"},
         full + "\b \bz\n"},
    };
    for (const EditorCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        ConsoleLine line;
        Sys_ConsoleLineInit(&line, c.echo, AppendTo, &written);
        EXPECT_EQ(FeedAll(&line, c.input), c.lines);
        EXPECT_EQ(written, c.written);
    }
}

TEST(ConsoleEditor, StopsAfterTheFinishedLineAndKeepsIt) {
    ConsoleLine line;
    // With echo off the editor has nothing to write, so no callback is needed.
    Sys_ConsoleLineInit(&line, false, nullptr, nullptr);
    const std::string input = "first\nsec";
    std::size_t used = 0;
    const char *done = Sys_ConsoleFeed(&line, input.data(), input.size(), &used);
    ASSERT_NE(done, nullptr);
    EXPECT_STREQ(done, "first");
    // Five letters and the line end; "sec" is left for the next call.
    EXPECT_EQ(used, 6u);
    // Typing on does not disturb the line handed out.
    EXPECT_EQ(Sys_ConsoleFeed(&line, input.data() + used, input.size() - used, &used), nullptr);
    // The finished line is kept apart from the one being typed, so done is still valid after the
    // feed above has taken in "sec".
    EXPECT_STREQ(done, "first");
    // End of input hands the partial line out once.
    const char *last = Sys_ConsoleFlush(&line);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last, "sec");
    // The first flush emptied the line, so there is nothing to hand out twice.
    EXPECT_EQ(Sys_ConsoleFlush(&line), nullptr);
}

TEST(ConsoleEditor, OutputRedrawsTheTypedLine) {
    struct Case {
        const char *name;
        bool echo;
        std::string typed;
        std::string expected;
    };
    // With "abc" on the screen the editor returns to column one, writes three blanks, returns
    // again, prints the message and writes "abc" anew. With nothing visible to protect, the
    // message goes out alone.
    const Case cases[] = {
        {"three typed chars are blanked and redrawn", true, "abc", "\r   \rserver says hi\nabc"},
        {"nothing typed", true, "", "server says hi\n"},
        {"typed but not echoed", false, "abc", "server says hi\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        ConsoleLine line;
        Sys_ConsoleLineInit(&line, c.echo, AppendTo, &written);
        // The typed text has no line end, so it stays pending in the editor and no line comes
        // back.
        FeedAll(&line, c.typed);
        // Drops the echo of the typing so that only the output of the next call is compared.
        written.clear();
        Sys_ConsoleWriteAround(&line, "server says hi\n");
        EXPECT_EQ(written, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Console reader over a pipe

struct ConsolePipe : ::testing::Test {
    // -1 marks an end that is closed or was never opened; TearDown skips those.
    int fds[2] = {-1, -1};
    ConsoleReader reader;
    void SetUp() override {
        ASSERT_EQ(pipe(fds), 0);
        // The reader gets the read end only, with no echo and no output callback; the test plays
        // the typist on fds[1].
        Sys_ConsoleReaderInit(&reader, fds[0], false, nullptr, nullptr);
    }
    void TearDown() override {
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    // The texts are far smaller than a pipe's buffer, so the write finishes at once although
    // nobody is reading yet.
    void Send(const std::string &text) { ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    void CloseWriter() {
        close(fds[1]);
        // Keeps TearDown from closing the same number a second time.
        fds[1] = -1;
    }
    // Turns a null result into visible text, so each step can be checked with a plain string
    // comparison.
    std::string Next() {
        const char *line = Sys_ConsoleRead(&reader);
        return line ? std::string(line) : std::string("<null>");
    }
};

TEST_F(ConsolePipe, HandsOutLinesWithoutBlocking) {
    EXPECT_EQ(Next(), "<null>");   // nothing written yet: must not block
    // Holds one full line, one empty line and the start of another. The empty line is passed over
    // and "map " waits inside the reader.
    Send("status\n\nmap ");
    EXPECT_EQ(Next(), "status");
    EXPECT_EQ(Next(), "<null>");
    Send("base1\n");
    // The beginning from the first write and the end from the second are joined into one line.
    EXPECT_EQ(Next(), "map base1");
    EXPECT_EQ(Next(), "<null>");
    // An empty pipe whose writer is still open is not the end of input.
    EXPECT_FALSE(reader.ended);
}

TEST_F(ConsolePipe, EndOfInputGivesThePartialLineOnceThenStops) {
    Send("kick 3\nsay bye");
    // Once the write end is closed, read() still delivers what is in the pipe and then returns 0,
    // which is the end of input.
    CloseWriter();
    EXPECT_EQ(Next(), "kick 3");
    EXPECT_EQ(Next(), "say bye");
    // Already set when the partial line comes out, and from then on every call returns null.
    EXPECT_TRUE(reader.ended);
    EXPECT_EQ(Next(), "<null>");
    EXPECT_EQ(Next(), "<null>");
}

TEST_F(ConsolePipe, EndOfInputRightAfterALineEnd) {
    Send("quit\n");
    CloseWriter();
    EXPECT_EQ(Next(), "quit");
    // The last line was complete, so the end of input finds nothing pending and gives null, not an
    // empty line.
    EXPECT_EQ(Next(), "<null>");
    EXPECT_TRUE(reader.ended);
}

TEST(ConsoleReader, ReadErrorIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern asks for the message at the start of a line, so it may follow other output but
    // not be glued to it.
    EXPECT_EXIT(
        {
            // A directory polls readable, and read() on it fails with EISDIR.
            int fd = open("/", O_RDONLY | O_DIRECTORY);
            ConsoleReader reader;
            Sys_ConsoleReaderInit(&reader, fd, false, nullptr, nullptr);
            Sys_ConsoleRead(&reader);
        },
        ::testing::ExitedWithCode(1), "(^|\n)Error reading console input\n");
}

TEST(ConsoleWrite, ClosedPipeIsNotAnError) {
    // By default a write to a pipe without a reader kills the process with SIGPIPE; ignored, the
    // signal turns into a plain EPIPE error from write().
    std::signal(SIGPIPE, SIG_IGN);   // as the program entry does
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Sys_WriteAll(fds[1], "lost\n", 5);   // returns instead of failing or hanging
    close(fds[1]);
}

// ---------------------------------------------------------------------------
// Directory search

struct TempTree {
    // The directory without a slash at its end; Path() adds the one in between.
    std::string root;
    TempTree() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/corvan_find_XXXXXX";
        char *made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        // With an empty root, Path() would give paths right under "/". The fallback names a
        // directory that should not exist, so later steps fail instead.
        root = made ? made : "/nonexistent";
    }
    ~TempTree() {
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // A copy would remove the same tree a second time, and the first destructor would take the
    // files away from the other object.
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;
    std::string Path(const std::string &rel) const { return root + "/" + rel; }
    void File(const std::string &rel, mode_t mode = 0644) const {
        int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
        // The mode given to open() is reduced by the process's umask; chmod sets exactly the bits
        // the read-only test depends on.
        ASSERT_EQ(chmod(Path(rel).c_str(), mode), 0);
    }
    void Dir(const std::string &rel) const { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }
};

// Every result of one search, closed afterwards.
std::vector<std::string> FindAll(const std::string &pattern, unsigned musthave, unsigned canthave) {
    std::vector<std::string> found;
    // Begin returns the first match and each Sys_FindNext another one, with the same masks passed
    // to every call. Null ends the search.
    for (char *p = Sys_BeginFind(pattern.c_str(), musthave, canthave); p; p = Sys_FindNext(musthave, canthave))
        found.emplace_back(p);
    EXPECT_EQ(Sys_FindNext(musthave, canthave), nullptr);   // stays at the end
    // Needed even after an empty result: a new Sys_BeginFind without it is fatal, as
    // DirectorySearchDeath shows.
    Sys_FindClose();
    // A directory is listed in no fixed order, so the results are sorted here and the expected
    // names in In().
    std::sort(found.begin(), found.end());
    return found;
}

struct DirectorySearch : ::testing::Test {
    TempTree tree;
    void SetUp() override {
        tree.File("pak0.pk3");
        tree.File("PAK1.Pk3");
        tree.File("notes.txt");
        tree.File("readme");
        // The leading dot is what makes an entry hidden; "." and ".." are not counted as such.
        tree.File(".hidden.pk3");
        // No write permission for anybody makes it read-only for the search.
        tree.File("locked.pk3", 0444);
        tree.Dir("maps");
        tree.Dir("maps.pk3");   // a directory that looks like a pack
        tree.Dir(".git");
        tree.File("maps/base1.bsp");
        // A named pipe is neither a regular file nor a directory and stands for the "system" kind
        // in the cases.
        ASSERT_EQ(mkfifo(tree.Path("pipe.pk3").c_str(), 0644), 0);
    }
    // Turns bare names into the full paths the search returns, in the sorted order FindAll uses.
    std::vector<std::string> In(std::vector<std::string> names) const {
        for (std::string &n : names) n = tree.root + "/" + n;
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DirectorySearch, MasksSelectEntries) {
    struct Case {
        const char *name;
        const char *pattern;
        // An entry is returned if it has all the attributes in musthave and none of those in
        // canthave. The same bit in both therefore matches nothing.
        unsigned musthave;
        unsigned canthave;
        std::vector<std::string> expected;
    };
    // Names match without regard to case but come back as the file system spells them.
    // FIND_ARCHIVE selects the regular files, the read-only one included, and leaves out
    // directories and the pipe. "*.*" also matches names without a dot, such as "maps".
    const Case cases[] = {
        {"packs as the file system lists them", "*.pk3", 0, FIND_HIDDEN | FIND_SYSTEM | FIND_SUBDIR,
         {"PAK1.Pk3", "locked.pk3", "pak0.pk3"}},
        {"upper-case pattern, real names back", "*.PK3", 0, FIND_HIDDEN | FIND_SYSTEM | FIND_SUBDIR | FIND_READONLY,
         {"PAK1.Pk3", "pak0.pk3"}},
        {"visible directories with . and ..", "*", FIND_SUBDIR, FIND_HIDDEN | FIND_SYSTEM,
         {".", "..", "maps", "maps.pk3"}},
        {"no filters", "*.pk3", 0, 0,
         {".hidden.pk3", "PAK1.Pk3", "locked.pk3", "maps.pk3", "pak0.pk3", "pipe.pk3"}},
        {"hidden only", "*", FIND_HIDDEN, 0, {".git", ".hidden.pk3"}},
        {"read-only only", "*", FIND_READONLY, 0, {"locked.pk3"}},
        {"system only", "*", FIND_SYSTEM, 0, {"pipe.pk3"}},
        {"plain visible files", "*", FIND_ARCHIVE, FIND_HIDDEN,
         {"PAK1.Pk3", "locked.pk3", "notes.txt", "pak0.pk3", "readme"}},
        {"*.* means everything", "*.*", FIND_SUBDIR, FIND_HIDDEN, {".", "..", "maps", "maps.pk3"}},
        {"question mark", "pak?.pk3", 0, 0, {"PAK1.Pk3", "pak0.pk3"}},
        {"nothing matches", "*.bsp", 0, 0, {}},
        {"must and can't clash", "*", FIND_SUBDIR, FIND_SUBDIR, {}},
        {"bits outside the table are ignored", "*.txt", 0x20, 0x40, {"notes.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindAll(tree.Path(c.pattern), c.musthave, c.canthave), In(c.expected));
    }
    // The wildcard applies to the last part of the path, and the directory in front of it is put
    // back into each result.
    EXPECT_EQ(FindAll(tree.Path("maps/*.BSP"), 0, 0), In({"maps/base1.bsp"}));
}

TEST_F(DirectorySearch, FindsNothingInAMissingDirectory) {
    EXPECT_EQ(Sys_BeginFind(tree.Path("absent/*").c_str(), 0, 0), nullptr);
    // Asking on after a failed begin is allowed and keeps giving null.
    EXPECT_EQ(Sys_FindNext(0, 0), nullptr);
    Sys_FindClose();
    // Closed: a new search may begin.
    EXPECT_EQ(FindAll(tree.Path("*.txt"), 0, 0), In({"notes.txt"}));
}

TEST_F(DirectorySearch, PatternWithoutSlashGivesSlashAndName) {
    char saved[4096];
    // The working directory belongs to the whole process, so it is remembered and set back before
    // the result is checked and before the tree is removed.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(tree.root.c_str()), 0);
    std::vector<std::string> found = FindAll("*.TXT", 0, 0);
    ASSERT_EQ(chdir(saved), 0);
    // Without a slash the directory part is empty, and the result is that empty part, a slash and
    // the name. It reads like a path from the root although the file is in the working directory.
    EXPECT_EQ(found, std::vector<std::string>{"/notes.txt"});
}

TEST_F(DirectorySearch, PathsThatDoNotFitArePassedOverNotCut) {
    // A directory path of 100 chars: a 26-char name makes 127 chars and fits,
    // a 40-char one (141 in full) would be cut into another name.
    std::string dir = tree.root + "/";
    // Pads to a fixed length: the root has 23 characters, 24 with the slash, so 76 d's make 100.
    dir += std::string(100 - dir.size(), 'd');
    ASSERT_EQ(dir.size(), 100u);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const std::string &name : {std::string(40, 'n'), std::string(26, 'f')}) {
        int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The long name has to be missing altogether, not present in a shortened form. FIND_SUBDIR in
    // canthave keeps "." and ".." out of the list.
    EXPECT_EQ(FindAll(dir + "/*", 0, FIND_SUBDIR), (std::vector<std::string>{dir + "/" + std::string(26, 'f')}));
}

TEST(DirectorySearchDeath, SecondBeginWithoutCloseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Even when the first search found nothing.
    EXPECT_EXIT(
        {
            Sys_BeginFind("/nonexistent_corvan_dir/*", 0, 0);
            Sys_BeginFind("/tmp/*", 0, 0);
        },
        ::testing::ExitedWithCode(1), "(^|\n)Sys_BeginFind without close\n");
    // The same rule after a search that did open a directory and has results left.
    EXPECT_EXIT(
        {
            Sys_BeginFind("/*", 0, 0);
            Sys_BeginFind("/*", 0, 0);
        },
        ::testing::ExitedWithCode(1), "(^|\n)Sys_BeginFind without close\n");
}

TEST(DirectoryCreate, MakesOneLevelAndIgnoresFailures) {
    TempTree tree;
    Sys_Mkdir(tree.Path("save").c_str());
    struct stat st;
    ASSERT_EQ(stat(tree.Path("save").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Sys_Mkdir reports nothing, so these two calls only have to return; what they did is seen
    // through stat().
    Sys_Mkdir(tree.Path("save").c_str());          // already there
    Sys_Mkdir(tree.Path("no/parents").c_str());    // parent missing
    // "no" was not created on the way to "no/parents": only the last part of a path is ever made.
    EXPECT_NE(stat(tree.Path("no").c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// Clock

TEST(Clock, StartsLowGrowsAndKeepsTheCurrentTime) {
    int first = Sys_Milliseconds();
    EXPECT_GE(first, 0);
    // 65536 ms is a little over a minute, so the count starts from a base near the program's start
    // and not from the system's epoch.
    EXPECT_LT(first, 65536);
    EXPECT_EQ(sys_current_time, first);

    int last = first;
    for (int i = 0; i < 10000; i++) {
        int now = Sys_Milliseconds();
        // Many of these calls fall within the same millisecond, so equal values are fine and only
        // a step back is an error.
        ASSERT_GE(now, last);
        ASSERT_EQ(sys_current_time, now);
        last = now;
    }

    timespec pause{0, 20 * 1000000};
    nanosleep(&pause, nullptr);
    int later = Sys_Milliseconds();
    // nanosleep waits at least the time asked for, and cutting both readings to whole milliseconds
    // cannot lose one: 5.9 and 25.9 give 5 and 25, still 20 apart.
    EXPECT_GE(later - last, 20);
    EXPECT_EQ(sys_current_time, later);
}

// ---------------------------------------------------------------------------
// Processor report

TEST(CPUReport, FormatsTheRecord) {
    struct Case {
        const char *name;
        CPUInfo cpu;
        const char *expected;
    };
    // The records are filled by position, so the order of CPUInfo's fields matters here. The
    // report lists 3DNow! first, then MMX, then SSE, each followed by a space. "(extended)"
    // appears only behind a feature that is itself present, and the last flag has no text of its
    // own.
    const Case cases[] = {
        {"no identification", {"", 0, false, false, false, false, false, false},
         "CPU Vendor: \nCPU Family: 0\nDetecting CPU extensions:\n\n"},
        {"mmx and sse", {"GenuineIntel", 6, true, false, false, false, true, true},
         "CPU Vendor: GenuineIntel\nCPU Family: 6\nDetecting CPU extensions:\nMMX SSE \n"},
        {"everything", {"AuthenticAMD", 15, true, true, true, true, true, true},
         "CPU Vendor: AuthenticAMD\nCPU Family: 15\nDetecting CPU extensions:\n3DNow!(extended) MMX(extended) SSE \n"},
        {"3dnow without extended", {"AuthenticAMD", 5, false, false, true, false, false, true},
         "CPU Vendor: AuthenticAMD\nCPU Family: 5\nDetecting CPU extensions:\n3DNow! \n"},
        {"extended bit alone shows nothing", {"AuthenticAMD", 5, false, true, false, true, false, false},
         "CPU Vendor: AuthenticAMD\nCPU Family: 5\nDetecting CPU extensions:\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[256];
        Sys_FormatCPUReport(&c.cpu, out, sizeof out);
        EXPECT_STREQ(out, c.expected);
    }
    // A short buffer is cut, never overrun.
    char small[8];
    Sys_FormatCPUReport(&cases[1].cpu, small, sizeof small);
    // Eight bytes hold seven characters and the closing zero.
    EXPECT_STREQ(small, "CPU Ven");
}

TEST(CPUReport, SpeedArithmetic) {
    struct Case {
        std::uint64_t tsc;
        std::int64_t counter;
        std::int64_t frequency;
        std::int64_t mhz;
    };
    // The result is tsc * frequency / counter / 1000000. In the second row 2999999 ticks in
    // 1000000 counts at 1000000000 counts a second are 2999999000 Hz, cut to 2999. In the third
    // the product is 4e21, beyond the 1.8e19 that 64 bits can hold. A counter of zero or less
    // gives 0 instead of a division.
    const Case cases[] = {
        {3000000000ull, 1000000000, 1000000000, 3000},
        {2999999ull, 1000000, 1000000000, 2999},               // divisions truncate
        {4000000000000ull, 1000000000000, 1000000000, 4000},   // tsc * frequency needs more than 64 bits
        {123456789ull, 0, 1000000000, 0},                      // no elapsed count
        {123456789ull, -5, 1000000000, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(Sys_CPUSpeedMHz(c.tsc, c.counter, c.frequency), c.mhz) << c.tsc;
}

TEST(CPUReport, DetectsThisProcessor) {
    // Every x86_64 processor identifies itself and has MMX, SSE and a time-stamp counter.
    CPUInfo cpu;
    Sys_DetectCPU(&cpu);
    // The processor gives its vendor name as twelve bytes in three registers; strlen also shows
    // that a closing zero was added.
    EXPECT_EQ(std::strlen(cpu.vendor), 12u);
    EXPECT_GT(cpu.family, 0);
    EXPECT_TRUE(cpu.mmx);
    EXPECT_TRUE(cpu.sse);
    EXPECT_TRUE(cpu.tsc);
}

}  // namespace
