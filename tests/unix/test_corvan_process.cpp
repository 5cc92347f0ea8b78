// The real corvan binary, started as operators start it: exit codes, the
// dedicated console on a pipe and on a terminal, and the terminal restored.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace {

struct Proc {
    pid_t pid = -1;
    int in = -1;    // what we write to the child's stdin (or the pty master)
    int out = -1;   // what the child writes (stdout and stderr together)
    bool pty = false;
    termios initial{};   // the terminal's settings before the child ran
};

void ExecCorvan(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    static std::string exe = CORVAN_EXE;
    argv.push_back(exe.data());
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

// Starts corvan in dir with stdin and stdout/stderr on pipes.
Proc Spawn(const std::string &dir, const std::vector<std::string> &args) {
    int inpipe[2], outpipe[2];
    EXPECT_EQ(pipe(inpipe), 0);
    EXPECT_EQ(pipe(outpipe), 0);
    Proc p;
    p.pid = fork();
    if (p.pid == 0) {
        dup2(inpipe[0], 0);
        dup2(outpipe[1], 1);
        dup2(outpipe[1], 2);
        close(inpipe[1]);
        close(outpipe[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        ExecCorvan(args);
    }
    close(inpipe[0]);
    close(outpipe[1]);
    p.in = inpipe[1];
    p.out = outpipe[0];
    return p;
}

// Starts corvan in dir on a new terminal.
Proc SpawnOnTerminal(const std::string &dir, const std::vector<std::string> &args) {
    Proc p;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return p;
    // Read before the child starts: once it runs it may switch the terminal
    // to raw mode at any moment.
    tcgetattr(slave, &p.initial);
    p.pid = fork();
    if (p.pid == 0) {
        close(master);
        if (login_tty(slave) != 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        ExecCorvan(args);
    }
    close(slave);
    p.in = p.out = master;
    p.pty = true;
    return p;
}

// Reads until needle shows up in what was read, the child closes its output,
// or the deadline passes.
bool ReadUntil(Proc &p, std::string &text, const std::string &needle, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (needle.empty() || text.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{p.out, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(p.out, buf, sizeof buf);
        if (n <= 0)
            return !needle.empty() && text.find(needle) != std::string::npos;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits for the child to end; returns its exit code, or -1 after killing it
// at the deadline.
int WaitExit(Proc &p, std::string &text, int timeout_ms = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (true) {
        ReadUntil(p, text, "\x01never", 50);
        const pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            return -1;
        }
    }
    ReadUntil(p, text, "\x01never", 100);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Close(Proc &p) {
    if (p.in >= 0)
        close(p.in);
    if (p.out >= 0 && p.out != p.in)
        close(p.out);
    p.in = p.out = -1;
}

void Write(Proc &p, const std::string &s) { ASSERT_EQ(write(p.in, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

struct GameDir {
    GameDir() { testutil::WriteFile(dir.File("basecrv/default.cfg"), "set from_default 1\n"); }
    testutil::TempDir dir;
};

}  // namespace

TEST(CorvanProcess, QuitOnCommandLineExitsZero) {
    GameDir g;
    Proc p = Spawn(g.dir.path, {"+set", "dedicated", "1", "+quit"});
    close(p.in);
    std::string text;
    EXPECT_EQ(WaitExit(p, text), 0) << text;
    EXPECT_NE(text.find("====== Corvan Initialized ======"), std::string::npos) << text;
    // Input never started, so its shutdown has no commands to remove.
    EXPECT_EQ(text.find("not added"), std::string::npos) << text;
    Close(p);
}

TEST(CorvanProcess, FatalErrorPrintsAndExitsOneWithoutBlocking) {
    GameDir g;
    // stdin stays open: the error must not wait for anything.
    Proc p = Spawn(g.dir.path, {"+set", "dedicated", "1", "+error", "boom"});
    std::string text;
    EXPECT_EQ(WaitExit(p, text), 1) << text;
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    Close(p);
}

TEST(CorvanProcess, ConsoleLinesFromPipeRunAsCommands) {
    GameDir g;
    Proc p = Spawn(g.dir.path, {"+set", "dedicated", "1"});
    std::string text;
    ASSERT_TRUE(ReadUntil(p, text, "Initialized")) << text;
    Write(p, "echo hello-from-console\nset probe 5;echo probe=$probe\n");
    ASSERT_TRUE(ReadUntil(p, text, "probe=5")) << text;
    EXPECT_NE(text.find("hello-from-console"), std::string::npos);
    Write(p, "quit\n");
    EXPECT_EQ(WaitExit(p, text), 0) << text;
    Close(p);
}

TEST(CorvanProcess, EndOfInputStopsConsoleButServerRuns) {
    GameDir g;
    Proc p = Spawn(g.dir.path, {"+set", "dedicated", "1"});
    std::string text;
    // A last line without its line end still runs.
    Write(p, "echo last-words");
    close(p.in);
    p.in = -1;
    ASSERT_TRUE(ReadUntil(p, text, "last-words")) << text;
    // Still alive after input ended, and it ends cleanly when asked to.
    usleep(300 * 1000);
    ASSERT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << text;
    kill(p.pid, SIGTERM);
    EXPECT_EQ(WaitExit(p, text), 0) << text;
    Close(p);
}

struct TerminalExit {
    const char *name;
    std::vector<std::string> extra_args;
    std::string typed;   // what the operator types once the engine is up
    bool sigterm;
    int exit_code;
};

void PrintTo(const TerminalExit &t, std::ostream *os) { *os << t.name; }

class CorvanTerminal : public ::testing::TestWithParam<TerminalExit> {};

TEST_P(CorvanTerminal, TerminalIsRestoredOnExit) {
    GameDir g;
    std::vector<std::string> args = {"+set", "dedicated", "1"};
    args.insert(args.end(), GetParam().extra_args.begin(), GetParam().extra_args.end());
    Proc p = SpawnOnTerminal(g.dir.path, args);
    ASSERT_GT(p.pid, 0);
    const termios before = p.initial;
    std::string text;
    if (!GetParam().typed.empty() || GetParam().sigterm) {
        ASSERT_TRUE(ReadUntil(p, text, "Initialized")) << text;
        // Raw mode while the console is live.
        termios live{};
        ASSERT_EQ(tcgetattr(p.in, &live), 0);
        EXPECT_EQ(live.c_lflag & (ICANON | ECHO), 0u);
        if (!GetParam().typed.empty())
            Write(p, GetParam().typed);
        if (GetParam().sigterm)
            kill(p.pid, SIGTERM);
    }
    // Read what the child wrote before it exits, so it never blocks on a full terminal.
    ReadUntil(p, text, "\x01never", 1500);
    EXPECT_EQ(WaitExit(p, text), GetParam().exit_code) << text;
    termios after{};
    if (tcgetattr(p.in, &after) == 0) {
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO)) << text;
    }
    Close(p);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CorvanTerminal,
    ::testing::Values(TerminalExit{"quit_typed", {}, "quit\r", false, 0},
                      TerminalExit{"error_typed", {}, "error typed-boom\r", false, 1},
                      TerminalExit{"error_on_command_line", {"+error", "cmdline-boom"}, "", false, 1},
                      TerminalExit{"sigterm", {}, "", true, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(CorvanTerminalEditing, TypedLineIsEchoedEditedAndRun) {
    GameDir g;
    Proc p = SpawnOnTerminal(g.dir.path, {"+set", "dedicated", "1"});
    std::string text;
    ASSERT_TRUE(ReadUntil(p, text, "Initialized")) << text;
    text.clear();
    // Backspace (DEL, as terminals send it) removes the typo before Enter.
    Write(p, "echo tyx\x7fped-ok\r");
    ASSERT_TRUE(ReadUntil(p, text, "typed-ok")) << text;
    EXPECT_NE(text.find("\b \b"), std::string::npos) << text;
    Write(p, "quit\r");
    EXPECT_EQ(WaitExit(p, text), 0) << text;
    Close(p);
}
