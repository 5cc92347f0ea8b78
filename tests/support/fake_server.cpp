// Stand-ins for the server's entry points.

#include "tests/support/fakes.h"
#include "zvcommon/subsystems.h"

void SV_Init() { fake::Record("SV_Init"); }

void SV_Frame(int msec) {
    // Recorded before the hook runs, so the entry is there even when the hook throws out of the
    // frame.
    fake::Record("SV_Frame " + std::to_string(msec));
    if (fake::sv_frame_hook)
        fake::sv_frame_hook(msec);
}

void SV_Shutdown(const char *finalmsg, bool reconnect) {
    // Only the message is recorded; reconnect leaves no trace.
    fake::Record(std::string("SV_Shutdown ") + finalmsg);
    if (fake::sv_shutdown_hook)
        fake::sv_shutdown_hook(finalmsg);
}
