// Stand-ins for the platform layer: a settable clock, a scripted console and
// a Sys_Error that ends the process the way death tests expect.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

namespace fake {

std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

bool echo_calls;

void Record(const std::string &call) {
    Calls().push_back(call);
    if (echo_calls) {
        std::fprintf(stderr, "[%s]\n", call.c_str());
        std::fflush(stderr);
    }
}

bool Called(const std::string &prefix) {
    // rfind from position 0 can match only at the start of an entry, which makes it a prefix test.
    for (const auto &c : Calls())
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

void ClearCalls() { Calls().clear(); }

std::string &ConsoleText() {
    static std::string text;
    return text;
}

// The console is cleared first so that an older banner can't be taken for this one. With "ERROR:
// boom\n" at 0, the newline is at 11 and 11 - 0 - 7 = 4 characters, "boom", are returned. Without
// a newline the rest of the text is returned. Other exception types pass through.
std::string DropError(const std::function<void()> &f) {
    ConsoleText().clear();
    try {
        f();
    } catch (const ComAbortFrame &) {
        const std::string &out = ConsoleText();
        const auto at = out.find("ERROR: ");
        if (at == std::string::npos)
            return "<drop without banner>";
        const auto end = out.find('\n', at);
        return out.substr(at + 7, end - at - 7);
    }
    return "";
}

std::vector<std::string> &ConsoleInput() {
    static std::vector<std::string> lines;
    return lines;
}

int msec_now;
std::function<void(int)> sv_frame_hook;
std::function<void(int)> cl_frame_hook;
std::function<void(const char *)> sv_shutdown_hook;

bool Catching(const std::function<void()> &fn) {
    try {
        fn();
        return true;
    } catch (const ComAbortFrame &) {
        return false;
    }
}

void Frame(int msec) {
    msec_now += msec;
    // Called for its side effect: it copies the advanced msec_now into sys_current_time before the
    // engine frame starts.
    Sys_Milliseconds();
    Com_Frame(msec);
}

// Whole frames only, so the clock may overshoot: msec 30 with total 100 runs four frames, 120 ms.
// msec must be positive for the loop to end.
void Frames(int msec, int total) {
    for (int t = 0; t < total; t += msec)
        Frame(msec);
}

void Exec(const std::string &text) {
    Cbuf_AddText(text.c_str());
    Cbuf_AddText("\n");
    Cbuf_Execute();
}

std::string TakeOutput() {
    std::string out;
    out.swap(ConsoleText());
    return out;
}

const std::string &Output() { return ConsoleText(); }

}  // namespace fake

int sys_current_time;

void Sys_Error(const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters.
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "Sys_Error: %s\n", msg);
    std::fflush(stderr);
    testutil::RemoveOwnTempGameDir();
    // _Exit runs no destructors or atexit handlers, so the flush and the removal of the temporary
    // directory have to come before it.
    std::_Exit(1);
}

void Sys_Quit() {
    std::fflush(nullptr);
    testutil::RemoveOwnTempGameDir();
    std::_Exit(0);
}

void Sys_Init() { fake::Record("Sys_Init"); }

char *Sys_ConsoleInput() {
    // Keeps the line alive after it is erased from the queue; the returned pointer holds until the
    // next line is handed out.
    static std::string current;
    auto &lines = fake::ConsoleInput();
    if (lines.empty())
        return nullptr;
    current = lines.front();
    lines.erase(lines.begin());
    return current.data();
}

void Sys_ConsoleOutput(const char *text) { fake::ConsoleText() += text; }

void Sys_PrintCPUInfo() { fake::Record("Sys_PrintCPUInfo"); }

int Sys_Milliseconds() {
    sys_current_time = fake::msec_now;
    return fake::msec_now;
}

char *Sys_GetHomeDirectory() { return nullptr; }
