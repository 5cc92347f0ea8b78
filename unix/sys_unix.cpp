// System services: fatal-error and quit exits, start-up checks and the text
// console of a dedicated server on the process's standard input and output.

#include "unix/sys_unix.h"
#include "unix/sys_host.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <poll.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

// 1 while Sys_Quit runs, 2 while Sys_Error runs: a second exit inside the
// shutdown of the first must not run the shutdown again.
volatile std::sig_atomic_t sys_exiting = 0;
volatile std::sig_atomic_t sys_quit_signal = 0;

struct SystemConsole {
    ConsoleReader reader;
    bool opened;
    termios saved;   // terminal settings before we changed them
};
SystemConsole con;
volatile std::sig_atomic_t con_raw = 0;   // terminal is in our mode, saved is valid

std::terminate_handler sys_previous_terminate = nullptr;

// Every print asks this: keep the cvar once it exists (cvars are never removed).
bool Sys_Dedicated() {
    static const Cvar *dedicated;
    if (!dedicated)
        dedicated = Cvar_FindVar("dedicated");
    return dedicated && dedicated->value != 0.0f;
}

void Sys_WriteStdout(void *, const char *data, std::size_t length) {
    Sys_WriteAll(STDOUT_FILENO, data, length);
    // A console host reads the console from its own copy of the screen.
    if (ConHost_Active())
        ConHost_ScreenWrite(data, length);
}

void Sys_WriteErrorText(const char *text) {
    std::size_t len = std::strlen(text);
    Sys_WriteAll(STDERR_FILENO, text, len);
    if (len == 0 || text[len - 1] != '\n') Sys_WriteAll(STDERR_FILENO, "\n", 1);
}

// True when fd is our controlling terminal and another job holds its
// foreground: reading it would stop us (SIGTTIN), changing it too (SIGTTOU).
// A terminal that is not our controlling one cannot stop us.
bool Sys_BackgroundJob(int fd) {
    pid_t foreground = tcgetpgrp(fd);
    return foreground != -1 && foreground != getpgrp();
}

void Sys_QuitSignal(int sig) {
    if (sys_quit_signal != 0) {
        // Asked twice: the main loop is stuck somewhere, end now.
        Sys_ConsoleRestore();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    sys_quit_signal = sig;
}

// A crash while the terminal is ours must not leave it without echo.
void Sys_CrashSignal(int sig) {
    Sys_ConsoleRestore();
    std::raise(sig);   // SA_RESETHAND: the default action runs now
}

void Sys_TerminateRestore() {
    Sys_ConsoleRestore();
    if (sys_previous_terminate) sys_previous_terminate();
    std::abort();
}

void Sys_AtExitRestore() {
    Sys_ConsoleRestore();
}

void Sys_InstallCrashRestore() {
    struct sigaction sa {};
    sa.sa_handler = Sys_CrashSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    static constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    for (int sig : crash_signals) sigaction(sig, &sa, nullptr);
    sys_previous_terminate = std::set_terminate(Sys_TerminateRestore);
    std::atexit(Sys_AtExitRestore);
}

// Opens the system console on stdin/stdout. We edit the line ourselves only
// when both ends are our terminal and we are its foreground job; otherwise
// (pipes, files, a redirected stdout, a background job) the terminal keeps
// its own line editing and we just split what arrives into lines.
void Sys_ConsoleOpen() {
    if (con_raw) return;   // already ours: saving again would save our own mode
    bool stdin_tty = isatty(STDIN_FILENO) != 0;
    bool echo = false;
    if (stdin_tty && isatty(STDOUT_FILENO) && !Sys_BackgroundJob(STDIN_FILENO)) {
        if (tcgetattr(STDIN_FILENO, &con.saved) != 0) Sys_Error("Couldn't create dedicated server console");
        termios raw = con.saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);   // keep ISIG: Ctrl+C quits
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) Sys_Error("Couldn't create dedicated server console");
        con_raw = 1;
        echo = true;
        static bool restore_installed = false;
        if (!restore_installed) {
            restore_installed = true;
            Sys_InstallCrashRestore();
        }
    }
    Sys_ConsoleReaderInit(&con.reader, STDIN_FILENO, echo, Sys_WriteStdout, nullptr);
    con.opened = true;
}

// Without Sys_Init's console the lines still come and go, just unechoed.
void Sys_ConsoleEnsure() {
    if (con.opened) return;
    Sys_ConsoleReaderInit(&con.reader, STDIN_FILENO, false, Sys_WriteStdout, nullptr);
    con.opened = true;
}

// Reads whatever the descriptor holds now into the pending bytes. Returns
// false when nothing is there; at the end of input *eof_line gets a partly
// typed line, if any.
bool Sys_ConsoleReadMore(ConsoleReader *reader, const char **eof_line) {
    *eof_line = nullptr;
    // A background job reading its terminal would be stopped by SIGTTIN.
    if (reader->is_tty && Sys_BackgroundJob(reader->fd)) return false;

    pollfd pfd{reader->fd, POLLIN, 0};
    int ready = poll(&pfd, 1, 0);
    if (ready < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        Sys_Error("Error reading console input");
    }
    if (ready == 0) return false;
    if (pfd.revents & POLLNVAL) {   // the descriptor is closed
        reader->ended = true;
        *eof_line = Sys_ConsoleFlush(&reader->line);
        return false;
    }

    ssize_t n = read(reader->fd, reader->pending, sizeof reader->pending);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
        Sys_Error("Error reading console input");
    }
    if (n == 0) {
        reader->ended = true;
        *eof_line = Sys_ConsoleFlush(&reader->line);
        return false;
    }
    reader->pending_start = 0;
    reader->pending_end = static_cast<std::size_t>(n);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line editor

void Sys_ConsoleLineInit(ConsoleLine *line, bool echo, ConsoleWriteFn write, void *write_ctx) {
    std::memset(line, 0, sizeof *line);
    line->echo = echo;
    line->write = write;
    line->write_ctx = write_ctx;
}

static void Sys_ConsoleEcho(ConsoleLine *line, const char *data, std::size_t length) {
    if (line->echo && line->write) line->write(line->write_ctx, data, length);
}

static const char *Sys_ConsoleFinish(ConsoleLine *line) {
    std::memcpy(line->finished, line->text, static_cast<std::size_t>(line->length));
    line->finished[line->length] = 0;
    line->length = 0;
    line->text[0] = 0;
    return line->finished;
}

const char *Sys_ConsoleFeed(ConsoleLine *line, const char *bytes, std::size_t count, std::size_t *used) {
    for (std::size_t i = 0; i < count; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // CR LF is one line end.
        const bool lf_after_cr = c == '\n' && line->after_cr;
        line->after_cr = c == '\r';
        if (lf_after_cr)
            continue;
        if (c == '\r' || c == '\n') {
            Sys_ConsoleEcho(line, "\n", 1);
            if (line->length > 0) {
                *used = i + 1;
                return Sys_ConsoleFinish(line);
            }
        } else if (c == 8 || c == 127) {   // Linux terminals send DEL for Backspace
            if (line->length > 0) {
                line->length--;
                line->text[line->length] = 0;
                Sys_ConsoleEcho(line, "\b \b", 3);
            }
        } else if (c >= 32 && c < 127) {
            if (line->length < CONSOLE_LINE_MAX) {
                Sys_ConsoleEcho(line, reinterpret_cast<const char *>(&bytes[i]), 1);
                line->text[line->length++] = static_cast<char>(c);
                line->text[line->length] = 0;
            }
        }
        // control bytes and bytes 128..255 are ignored
    }
    *used = count;
    return nullptr;
}

const char *Sys_ConsoleFlush(ConsoleLine *line) {
    if (line->length == 0) return nullptr;
    return Sys_ConsoleFinish(line);
}

void Sys_ConsoleWriteAround(ConsoleLine *line, const char *text) {
    if (!line->write) return;
    bool redraw = line->echo && line->length > 0;
    if (redraw) {
        char blank[CONSOLE_LINE_SIZE + 2];
        blank[0] = '\r';
        std::memset(blank + 1, ' ', static_cast<std::size_t>(line->length));
        blank[line->length + 1] = '\r';
        line->write(line->write_ctx, blank, static_cast<std::size_t>(line->length) + 2);
    }
    line->write(line->write_ctx, text, std::strlen(text));
    if (redraw) line->write(line->write_ctx, line->text, static_cast<std::size_t>(line->length));
}

void Sys_ConsoleReaderInit(ConsoleReader *reader, int fd, bool echo, ConsoleWriteFn write, void *write_ctx) {
    std::memset(reader, 0, sizeof *reader);
    Sys_ConsoleLineInit(&reader->line, echo, write, write_ctx);
    reader->fd = fd;
    reader->is_tty = isatty(fd) != 0;
}

const char *Sys_ConsoleRead(ConsoleReader *reader) {
    if (reader->ended) return nullptr;
    // Bounded per call so an endless stream of junk cannot hold up the frame.
    for (int reads = 0; reads < 64;) {
        if (reader->pending_start < reader->pending_end) {
            std::size_t used = 0;
            const char *done = Sys_ConsoleFeed(&reader->line, reader->pending + reader->pending_start,
                                               reader->pending_end - reader->pending_start, &used);
            reader->pending_start += used;
            if (done) return done;
            continue;
        }
        const char *eof_line = nullptr;
        if (!Sys_ConsoleReadMore(reader, &eof_line)) return eof_line;
        reads++;
    }
    return nullptr;
}

void Sys_WriteAll(int fd, const char *data, std::size_t length) {
    int stalls = 0;
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls < 10) {
            // someone else made the descriptor non-blocking: wait a little
            stalls++;
            pollfd pfd{fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        return;   // EPIPE, a full disk, a closed descriptor: console text is not worth dying for
    }
}

// ---------------------------------------------------------------------------
// Process

void Sys_InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = Sys_QuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    static constexpr int quit_signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : quit_signals) sigaction(sig, &sa, nullptr);
}

int Sys_QuitSignalled() {
    return sys_quit_signal;
}

void Sys_ConsoleRestore() {
    if (con_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &con.saved);
        con_raw = 0;
    }
}

void Sys_Error(const char *fmt, ...) {
    // Format first: the shutdown below may free what the arguments point at.
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    if (sys_exiting != 0) {
        // An error inside the shutdown of an exit already under way.
        Sys_WriteErrorText(text);
        Sys_ConsoleRestore();
        std::fflush(nullptr);
        _exit(1);
    }
    sys_exiting = 2;

    try {
        CL_Shutdown();
    } catch (...) {
    }
    // No message box: the text goes to stderr and nothing waits for a key.
    Sys_WriteErrorText(text);
    ConHost_Shutdown();
    Sys_ConsoleRestore();
    try {
        Com_Shutdown();
    } catch (...) {
    }
    std::exit(1);
}

void Sys_Quit() {
    if (sys_exiting != 0) {
        Sys_ConsoleRestore();
        std::fflush(nullptr);
        _exit(sys_exiting == 2 ? 1 : 0);
    }
    sys_exiting = 1;

    try {
        CL_Shutdown();
    } catch (...) {
    }
    Sys_ConsoleRestore();
    ConHost_Shutdown();
    try {
        Com_Shutdown();
    } catch (...) {
    }
    std::exit(0);
}

void Sys_Init() {
    // Any kernel that runs this binary is new enough; we only make sure the
    // system answers. The process priority stays as it is: raising it needs
    // privileges that a player's account does not have.
    utsname info;
    if (uname(&info) != 0) Sys_Error("Couldn't get OS info");

    if (Sys_Dedicated()) {
        Sys_ConsoleOpen();
        const char *argv[MAX_NUM_ARGVS];
        const int argc = COM_Argc() < MAX_NUM_ARGVS ? COM_Argc() : MAX_NUM_ARGVS;
        for (int i = 0; i < argc; i++)
            argv[i] = COM_Argv(i);
        ConHost_Init(argc, argv);
    }
}

char *Sys_ConsoleInput() {
    if (!Sys_Dedicated()) return nullptr;
    Sys_ConsoleEnsure();
    // The editor's buffer is ours and stays put until the next call. What a
    // console host typed goes through the same editor.
    char typed[CONHOST_INPUT_QUEUE];
    if (const std::size_t n = ConHost_PeekInput(typed, sizeof typed)) {
        std::size_t used = 0;
        const char *line = Sys_ConsoleFeed(&con.reader.line, typed, n, &used);
        ConHost_DropInput(used);
        if (line)
            return const_cast<char *>(line);
    }
    return const_cast<char *>(Sys_ConsoleRead(&con.reader));
}

void Sys_ConsoleOutput(const char *text) {
    if (!Sys_Dedicated()) return;
    Sys_ConsoleEnsure();
    Sys_ConsoleWriteAround(&con.reader.line, text);
}

char *Sys_GetHomeDirectory() {
    // Everything is written into the game folder.
    return nullptr;
}
