// Linux platform layer: the pieces of the system services that the program
// entry and the tests reach beyond the core's own declarations.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Dedicated console line editor. Pure: it sees bytes and writes its echo
// through a function, so the same code serves the terminal and the tests.

constexpr int CONSOLE_LINE_SIZE = 256;
constexpr int CONSOLE_LINE_MAX = 254;   // longest line an operator can type

using ConsoleWriteFn = void (*)(void *ctx, const char *data, std::size_t length);

struct ConsoleLine {
    char text[CONSOLE_LINE_SIZE];       // the line being typed
    int length;                         // 0..CONSOLE_LINE_MAX
    char finished[CONSOLE_LINE_SIZE];   // the last line handed out
    bool echo;                          // we draw what is typed (raw terminal)
    bool after_cr;                      // last byte was CR: a LF now ends nothing more
    ConsoleWriteFn write;               // where echo and redraws go
    void *write_ctx;
};

void Sys_ConsoleLineInit(ConsoleLine *line, bool echo, ConsoleWriteFn write, void *write_ctx);

// Runs bytes through the editor. Stops right after the byte that ends a
// non-empty line and returns that line (valid until the next line is
// finished); returns null when every byte was used without finishing one.
// *used receives the number of bytes taken.
const char *Sys_ConsoleFeed(ConsoleLine *line, const char *bytes, std::size_t count, std::size_t *used);

// End of input: hands out a partly typed line once, else null.
const char *Sys_ConsoleFlush(ConsoleLine *line);

// Writes text so that a partly typed line stays below it: the typed line is
// blanked first and drawn again afterwards (only while we echo).
void Sys_ConsoleWriteAround(ConsoleLine *line, const char *text);

// Reading side of the system console: bytes from a descriptor that is never
// waited on, run through a line editor.
struct ConsoleReader {
    ConsoleLine line;
    int fd;
    bool is_tty;             // check for being the foreground job before reading
    bool ended;              // end of input seen: never read again
    char pending[256];       // bytes read but not yet edited
    std::size_t pending_start;
    std::size_t pending_end;
};

void Sys_ConsoleReaderInit(ConsoleReader *reader, int fd, bool echo, ConsoleWriteFn write, void *write_ctx);

// The next finished line, or null when none is complete yet. Never blocks.
// At the end of input a partly typed line comes out once, then null for
// good. A read error is fatal ("Error reading console input").
const char *Sys_ConsoleRead(ConsoleReader *reader);

// Writes all of data to a descriptor, retrying short writes and EINTR, with a
// bounded wait when the descriptor is non-blocking; errors (EPIPE included)
// are dropped silently.
void Sys_WriteAll(int fd, const char *data, std::size_t length);

// ---------------------------------------------------------------------------
// Process

// SIGINT, SIGTERM and SIGHUP ask for an orderly quit; a second one while the
// first is pending ends the process at once (terminal restored).
void Sys_InstallSignalHandlers();
// Nonzero (the signal number) once a quit was asked for by a signal.
int Sys_QuitSignalled();
// Puts the terminal settings back if the dedicated console changed them.
// Safe to call from a signal handler and more than once.
void Sys_ConsoleRestore();

// ---------------------------------------------------------------------------
// Processor report

struct CPUInfo {
    char vendor[13];   // empty when the processor cannot identify itself
    int family;
    bool mmx;
    bool mmx_extended;
    bool amd3dnow;
    bool amd3dnow_extended;
    bool sse;
    bool tsc;
};

// Fills the record from the identification instruction (zeroed first).
void Sys_DetectCPU(CPUInfo *cpu);

// Speed in MHz from a time-stamp difference measured over counter_diff ticks
// of a counter running at frequency ticks per second; 0 when no tick passed.
std::int64_t Sys_CPUSpeedMHz(std::uint64_t tsc_diff, std::int64_t counter_diff, std::int64_t frequency);

// The report after the speed line: vendor, family and extension lines.
void Sys_FormatCPUReport(const CPUInfo *cpu, char *out, std::size_t outsize);
