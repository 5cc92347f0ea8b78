// The console-host link: the switches, each request served on a buffer,
// the host's screen, the worker thread in this process, and a test host
// driving a real dedicated server through a memory file and two eventfds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "unix/sys_host.h"
#include "unix/sys_unix.h"

namespace {

// The buffer starts as all 0xEE, so a byte the server writes stands out from one it left alone.
// The code takes bytes 0 to 3 and the arguments follow, cut to what fits. The size must be at
// least 4, or size - 4 wraps round to a huge length.
std::vector<unsigned char> Request(std::int32_t code, const std::string &args = "", std::size_t size = 4096) {
    std::vector<unsigned char> b(size, 0xEE);
    std::memcpy(b.data(), &code, 4);
    std::memcpy(b.data() + 4, args.data(), std::min(args.size(), size - 4));
    return b;
}
// The packed bytes may well be zero, so the result has to be handled by its size and not as C
// text.
std::string Ints(std::int32_t a, std::int32_t b) {
    std::string s(8, '\0');
    std::memcpy(&s[0], &a, 4);
    std::memcpy(&s[4], &b, 4);
    return s;
}
std::int32_t IntAt(const std::vector<unsigned char> &b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Text longer than CONHOST_COLUMNS would make the subtraction wrap, so callers pass at most one
// row.
std::string Row(const std::string &text) { return text + std::string(CONHOST_COLUMNS - text.size(), ' '); }

// What ConHost_Init writes on stdout.
std::string InitOutput(const std::vector<const char *> &argv) {
    testutil::TempDir dir;
    const int saved = dup(STDOUT_FILENO);
    const int out = open(dir.File("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    ConHost_Init(static_cast<int>(argv.size()), argv.data());
    // Stdout goes back before the file is read, so what a worker prints after ConHost_Init has
    // returned is not caught here.
    dup2(saved, STDOUT_FILENO);
    close(out);
    close(saved);
    return testutil::ReadFile(dir.File("out"));
}

class ConHostRequests : public ::testing::Test {
protected:
    // The tests count on a blank screen, the default number of rows and an empty input queue.
    void SetUp() override { ConHost_Reset(); }
};

TEST(ConHostSwitches, AllThreeValuesAreNeeded) {
    const std::vector<std::vector<const char *>> absent = {
        {"corvan"},
        {"corvan", "-HPARENT", "5", "-HCHILD", "6", "-HFILE"},            // the last one has no value
        {"corvan", "-hfile", "4", "-HPARENT", "5", "-HCHILD", "6"},       // case counts
        {"corvan", "-HFILE", "x4", "-HPARENT", "5", "-HCHILD", "6"},      // not a number: 0
        {"corvan", "-HFILE", "0", "-HPARENT", "5", "-HCHILD", "6"},
        {"-HFILE", "4", "-HPARENT", "5", "-HCHILD", "6"},                 // argument 0 is never searched
    };
    for (const auto &argv : absent) {
        EXPECT_EQ(InitOutput(argv), "Zvhost not present.\n") << argv.size();
        EXPECT_FALSE(ConHost_Active());
    }
}

TEST_F(ConHostRequests, WriteTextTypesIntoTheConsole) {
    // The explicit length of 23 keeps the zero inside the text: 17 bytes to type, the zero, and 5
    // more that must be left alone.
    auto b = Request(CONHOST_WRITE_TEXT, std::string("status\nmap q2dm1\n\0after", 23));
    ConHost_ServeRequest(b.data(), b.size());
    EXPECT_EQ(IntAt(b, 0), 1);
    // Newlines are turned into carriage returns in the buffer itself. The text begins at byte 4,
    // so the second one lands on 4 + 16 = 20, and the tail starts at 22.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data() + 4), 16), "status\rmap q2dm1");
    EXPECT_EQ(b[20], '\r');
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data() + 22), 5), "after");   // past the end: untouched

    // The dedicated console's editor takes the typed bytes line by line.
    ConsoleLine line;
    Sys_ConsoleLineInit(&line, false, nullptr, nullptr);
    // Gives the editor a look at the queue and then drops just the bytes it used, so the second
    // line is still waiting for the next call.
    auto feed = [&]() -> std::string {
        char typed[CONHOST_INPUT_QUEUE];
        const std::size_t n = ConHost_PeekInput(typed, sizeof typed);
        std::size_t used = 0;
        const char *done = Sys_ConsoleFeed(&line, typed, n, &used);
        ConHost_DropInput(used);
        return done ? done : "<none>";
    };
    EXPECT_EQ(feed(), "status");
    EXPECT_EQ(feed(), "map q2dm1");
    EXPECT_EQ(feed(), "<none>");

    // Text running to the end of the buffer: the scan stops there.
    auto open_ended = Request(CONHOST_WRITE_TEXT, std::string(60, 'x'), 64);
    ConHost_ServeRequest(open_ended.data(), open_ended.size());
    EXPECT_EQ(IntAt(open_ended, 0), 1);
    // No carriage return came, so the editor holds the 60 characters as an unfinished line until
    // the flush. The feed has to come first, since it moves them out of the queue.
    EXPECT_EQ(feed(), "<none>");
    EXPECT_STREQ(Sys_ConsoleFlush(&line), std::string(60, 'x').c_str());
}

TEST_F(ConHostRequests, ReadTextGivesRowsCutToTheScreenAndTheBuffer) {
    ConHost_ScreenWrite("hello\nworld\n", 12);
    struct Case {
        std::int32_t first, last;
        std::size_t size;
        int result;
        int rows;   // rows given back
    };
    // An answer needs 4 bytes for the result, 80 for each row and 1 for the zero: 165 bytes hold
    // two rows, 84 bytes hold none. The arguments end at byte 12, so a size of 11 is one short.
    const Case cases[] = {
        {0, 1, 4096, 1, 2},
        {0, 0, 4096, 1, 1},
        {1, 1000, 4096, 1, CONHOST_DEFAULT_ROWS - 1},   // clamped to the screen
        {0, 24, 4 + 2 * 80 + 1, 1, 2},                  // clamped to the buffer
        {0, 24, 4 + 80, 0, 0},                          // not one row and its zero fit
        {1, 0, 4096, 0, 0},                             // last before first
        {-1, 3, 4096, 0, 0},
        {CONHOST_DEFAULT_ROWS, CONHOST_DEFAULT_ROWS, 4096, 0, 0},
        {0, 1, 11, 0, 0},                               // no room for the arguments
    };
    for (const auto &c : cases) {
        auto b = Request(CONHOST_READ_TEXT, Ints(c.first, c.last), c.size);
        ConHost_ServeRequest(b.data(), b.size());
        EXPECT_EQ(IntAt(b, 0), c.result) << c.first << ".." << c.last << " in " << c.size;
        if (c.result == 0)
            continue;
        // Reading up to the first zero makes the size check prove where the zero stands: the
        // filler bytes are not zero, so a late one would give a longer text.
        const std::string text(reinterpret_cast<char *>(b.data() + 4));
        EXPECT_EQ(text.size(), static_cast<std::size_t>(c.rows * CONHOST_COLUMNS)) << c.first << ".." << c.last;
        if (c.first == 0) {
            EXPECT_EQ(text.substr(0, 80), Row("hello"));
        }
        if (c.first == 0 && c.rows > 1) {
            EXPECT_EQ(text.substr(80, 80), Row("world"));
        }
    }
}

TEST_F(ConHostRequests, LinesAreReadAndSetWithinTheLimits) {
    auto get = Request(CONHOST_GET_LINES);
    ConHost_ServeRequest(get.data(), get.size());
    EXPECT_EQ(IntAt(get, 0), 1);
    EXPECT_EQ(IntAt(get, 4), CONHOST_DEFAULT_ROWS);

    struct Case {
        std::int32_t asked;
        int result, rows;
    };
    // The cases run on one console, so a refused request must show the count left by the one
    // before it: 0 and -5 leave the maximum that 100000 was cut to.
    const Case cases[] = {{40, 1, 40}, {100000, 1, CONHOST_MAX_ROWS}, {0, 0, CONHOST_MAX_ROWS}, {-5, 0, CONHOST_MAX_ROWS},
                          {3, 1, 3}};
    for (const auto &c : cases) {
        auto set = Request(CONHOST_SET_LINES, Ints(c.asked, 0));
        ConHost_ServeRequest(set.data(), set.size());
        EXPECT_EQ(IntAt(set, 0), c.result) << c.asked;
        EXPECT_EQ(ConHost_ConsoleRows(), c.rows) << c.asked;
    }

    // Requests the buffer has no room for, and codes that mean nothing.
    auto small = Request(CONHOST_GET_LINES, "", 6);
    ConHost_ServeRequest(small.data(), small.size());
    EXPECT_EQ(IntAt(small, 0), 0);
    for (std::int32_t code : {0, 1, 6, -2, 0x7fffffff}) {
        auto other = Request(code, "abc");
        const auto before = other;
        ConHost_ServeRequest(other.data(), other.size());
        EXPECT_EQ(other, before) << code;
    }
    // Built with 4 bytes because Request writes a whole code, then cut to 3 so that not even the
    // code is complete.
    auto tiny = Request(CONHOST_WRITE_TEXT, "", 4);
    tiny.resize(3);
    ConHost_ServeRequest(tiny.data(), tiny.size());
}

TEST_F(ConHostRequests, TheScreenWrapsScrollsAndKeepsTheCursorsRowsWhenShrunk) {
    ConHost_ScreenWrite(std::string(85, 'a').c_str(), 85);   // wraps after 80
    // The wrap left five letters on the second row. The return goes to its first column, b lands
    // there, the backspace steps back onto it and c replaces it.
    ConHost_ScreenWrite("\rb\bc\n", 5);
    char rows[5 * CONHOST_COLUMNS];
    ASSERT_TRUE(ConHost_ReadRows(0, 3, rows));
    EXPECT_EQ(std::string(rows, 80), std::string(80, 'a'));
    EXPECT_EQ(std::string(rows + 80, 80), Row("caaaa"));
    EXPECT_EQ(std::string(rows + 160, 80), Row(""));

    for (int i = 0; i < 40; i++) {
        const std::string line = "line " + std::to_string(i) + "\n";
        ConHost_ScreenWrite(line.c_str(), line.size());
    }
    ASSERT_TRUE(ConHost_ReadRows(CONHOST_DEFAULT_ROWS - 2, 2, rows));
    EXPECT_EQ(std::string(rows, 80), Row("line 39"));
    EXPECT_EQ(std::string(rows + 80, 80), Row(""));   // the cursor's row

    ASSERT_TRUE(ConHost_SetConsoleSize(CONHOST_COLUMNS, 5));
    ASSERT_TRUE(ConHost_ReadRows(0, 5, rows));
    EXPECT_EQ(std::string(rows, 80), Row("line 36"));
    EXPECT_EQ(std::string(rows + 3 * 80, 80), Row("line 39"));
    EXPECT_FALSE(ConHost_ReadRows(4, 2, rows));
}

// A host's descriptors: a memory file and two eventfds, inheritable.
struct HostEnds {
    HostEnds() {
        // None of the three descriptors is marked close-on-exec, so they keep their numbers in a
        // server started with exec.
        file = memfd_create("conhost", 0);
        parent = eventfd(0, 0);
        child = eventfd(0, 0);
        // The file needs its length before the map is touched: access to a page past the end of a
        // file raises SIGBUS.
        EXPECT_EQ(ftruncate(file, 4096), 0);
        map = static_cast<unsigned char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
    }
    ~HostEnds() {
        munmap(map, 4096);
        close(file);
        close(parent);
        close(child);
    }
    std::vector<std::string> Args() const {
        return {"-HFILE", std::to_string(file), "-HPARENT", std::to_string(parent), "-HCHILD", std::to_string(child)};
    }
    // Puts a request in, signals it and waits for the answer.
    bool Ask(std::int32_t code, const std::string &args, int timeout_ms = 10000) {
        // The request must be complete before the parent event is raised, since the worker may
        // read it at once. Bytes past the arguments keep what the last exchange left, so text has
        // to bring its own zero.
        std::memcpy(map, &code, 4);
        std::memcpy(map + 4, args.data(), args.size());
        const std::uint64_t one = 1;
        if (write(parent, &one, 8) != 8)
            return false;
        pollfd p{child, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return false;
        std::uint64_t n;
        // Reading sets the event's count back to zero, so the next poll waits for the next answer.
        return read(child, &n, 8) == 8;
    }
    std::string Text() const { return reinterpret_cast<const char *>(map + 4); }
    std::int32_t Result() const {
        std::int32_t v;
        std::memcpy(&v, map, 4);
        return v;
    }
    // Reads the whole screen until it shows the text.
    bool ScreenShows(const std::string &needle, std::string *screen) {
        const auto start = std::chrono::steady_clock::now();
        while (testutil::MsecSince(start) < 20000) {
            // Rows come back joined without line breaks, so a text that wrapped at the screen's
            // edge is found too.
            if (!Ask(CONHOST_READ_TEXT, Ints(0, CONHOST_MAX_ROWS)))
                return false;
            *screen = Text();
            if (screen->find(needle) != std::string::npos)
                return true;
            usleep(20 * 1000);
        }
        return false;
    }
    int file, parent, child;
    unsigned char *map;
};

TEST(ConHostThread, ServesRequestsUntilShutDown) {
    ConHost_Reset();
    HostEnds h;
    const auto args = h.Args();
    std::vector<const char *> argv = {"corvan"};
    for (const auto &a : args)
        argv.push_back(a.c_str());
    EXPECT_EQ(InitOutput(argv), "Initializing for zvhost.\n");
    ASSERT_TRUE(ConHost_Active());

    ASSERT_TRUE(h.Ask(CONHOST_GET_LINES, ""));
    EXPECT_EQ(h.Result(), 1);
    std::int32_t rows;
    std::memcpy(&rows, h.map + 4, 4);
    EXPECT_EQ(rows, CONHOST_DEFAULT_ROWS);
    ASSERT_TRUE(h.Ask(CONHOST_READ_TEXT, Ints(0, 0)));
    EXPECT_EQ(h.Text(), Row("Initializing for zvhost."));
    ASSERT_TRUE(h.Ask(99, ""));   // answered all the same
    // No result is written for an unknown code, so its own value is read back.
    EXPECT_EQ(h.Result(), 99);

    ConHost_Shutdown();
    EXPECT_FALSE(h.Ask(CONHOST_GET_LINES, "", 300)) << "the worker still answers";
}

TEST(ConHostThread, AMemoryFileThatCannotBeMappedEndsTheWorker) {
    ConHost_Reset();
    HostEnds h;
    // With the file emptied, touching the host's own map would fault as well, which is why the
    // request below is signalled by hand and not through Ask.
    ASSERT_EQ(ftruncate(h.file, 0), 0);
    const auto args = h.Args();
    std::vector<const char *> argv = {"corvan"};
    for (const auto &a : args)
        argv.push_back(a.c_str());
    testutil::TempDir dir;
    // InitOutput would put stdout back too early: the worker prints its message after it has been
    // woken, so the redirection lasts until the message is in the file.
    const int saved = dup(STDOUT_FILENO);
    const int out = open(dir.File("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    ConHost_Init(static_cast<int>(argv.size()), argv.data());
    const std::uint64_t one = 1;
    ASSERT_EQ(write(h.parent, &one, 8), 8);
    const auto start = std::chrono::steady_clock::now();
    while (testutil::ReadFile(dir.File("out")).find("Invalid") == std::string::npos && testutil::MsecSince(start) < 10000)
        usleep(10 * 1000);
    pollfd p{h.child, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "answered without a buffer";
    dup2(saved, STDOUT_FILENO);
    close(out);
    close(saved);
    EXPECT_EQ(testutil::ReadFile(dir.File("out")), "Initializing for zvhost.\nInvalid hfileBuffer\n");
}

// A real dedicated server started by a test host: it types commands into the
// console and reads what the server printed from the screen.
TEST(ConHostProcess, ATestHostDrivesADedicatedServer) {
    testutil::TempDir game;
    testutil::WriteFile(game.File("basecrv/default.cfg"), "set from_default 1\n");
    HostEnds h;
    int in[2], out[2];
    // Close-on-exec keeps the spare pipe ends out of the server. The copies dup2 makes do not
    // carry the flag and stay open as 0, 1 and 2.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = {CORVAN_EXE, "+set", "dedicated", "1"};
    for (const auto &a : h.Args())
        args.push_back(a);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (chdir(game.path.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);

    std::string screen;
    EXPECT_TRUE(h.ScreenShows("Initialized", &screen)) << screen;
    // The length of 20 counts the zero, without which the rest of the last screen answer would
    // follow the command.
    ASSERT_TRUE(h.Ask(CONHOST_WRITE_TEXT, std::string("echo typed-by-host\n\0", 20)));
    EXPECT_EQ(h.Result(), 1);
    EXPECT_TRUE(h.ScreenShows("typed-by-host", &screen)) << screen;
    ASSERT_TRUE(h.Ask(CONHOST_SET_LINES, Ints(50, 0)));
    ASSERT_TRUE(h.Ask(CONHOST_GET_LINES, ""));
    std::int32_t rows;
    std::memcpy(&rows, h.map + 4, 4);
    EXPECT_EQ(rows, 50);

    ASSERT_TRUE(h.Ask(CONHOST_WRITE_TEXT, std::string("quit\n\0", 6)));
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    // waitpid gives 0 while the server runs. One killed after 20 s is reaped too and then fails
    // the exit check, as a killed process has not exited.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (testutil::MsecSince(start) > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        char drain[4096];
        // The output is drained meanwhile, since a full pipe would block the server's writes and
        // keep it from ending.
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) == 1 && read(out[0], drain, sizeof drain) < 0)
            break;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Held open until now, so the server met no end of file on its input.
    close(in[1]);
    close(out[0]);
}

}  // namespace
