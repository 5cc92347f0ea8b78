// Program entry: start the engine, then run engine frames for ever.

#include <csignal>
#include <ctime>

#include "unix/sys_unix.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {
constexpr int MAX_SYS_ARGS = 128;

void Sys_SleepOneMsec() {
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);   // an early wake by a signal is fine
}
}  // namespace

int main(int argc, char **argv) {
    // A dead peer on a socket or a closed stdout must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);
    Sys_InstallSignalHandlers();

    // The system has split the command line already; extra arguments are dropped.
    if (argc > MAX_SYS_ARGS) argc = MAX_SYS_ARGS;
    Com_Init(argc, argv);

    int oldtime = Sys_Milliseconds();
    for (;;) {
        if (Sys_QuitSignalled()) Com_Quit();

        // A dedicated server has no frame rate to keep up: give the CPU away.
        if (Cvar_VariableValue("dedicated") != 0.0f) Sys_SleepOneMsec();

        int newtime;
        int msec;
        do {
            newtime = Sys_Milliseconds();
            msec = Com_MsecDelta(newtime, oldtime);
        } while (msec < 1);

        // No floating-point precision switch: x86_64 does its float maths in SSE.
        Com_Frame(msec);
        oldtime = newtime;
    }
}
