// Program entry: start the engine, then run engine frames for ever.

#include <csignal>
#include <ctime>

#include "unix/sys_unix.h"
#include "unix/vid.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {
constexpr int MAX_SYS_ARGS = 128;

void Sys_SleepNanoseconds(long ns) {
    timespec ts{0, ns};
    nanosleep(&ts, nullptr);
}

// Sleeps until the millisecond clock can have moved on, instead of spinning
// a core on it: frames still start on the millisecond they are due.
void Sys_WaitForNextMillisecond() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    Sys_SleepNanoseconds(1000000L - now.tv_nsec % 1000000L);
}
}  // namespace

int main(int argc, char **argv) {
    // A dead peer on a socket or a closed stdout must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    Sys_InstallSignalHandlers();

    // The system has split the command line already; extra arguments are dropped.
    if (argc > MAX_SYS_ARGS) argc = MAX_SYS_ARGS;
    Com_Init(argc, argv);

    // Registered by start-up and never removed, so the pointer stays valid.
    const Cvar *dedicated = Cvar_FindVar("dedicated");
    int oldtime = Sys_Milliseconds();
    for (;;) {
        if (Sys_QuitSignalled()) Com_Quit();

        // A dedicated server has no frame rate to keep up: give the CPU away
        // until a packet arrives or a millisecond has passed. Nor has a
        // minimised window.
        if (dedicated && dedicated->value != 0.0f) NET_Sleep(1);
        else if (vid_minimized) Sys_SleepNanoseconds(1000000L);

        if (!Sys_PumpMessages()) Com_Quit();

        int newtime;
        int msec;
        for (;;) {
            newtime = Sys_Milliseconds();
            msec = Com_MsecDelta(newtime, oldtime);
            if (msec >= 1) break;
            Sys_WaitForNextMillisecond();
        }

        // No floating-point precision switch: x86_64 does its float maths in SSE.
        Com_Frame(msec);
        oldtime = newtime;
    }
}
