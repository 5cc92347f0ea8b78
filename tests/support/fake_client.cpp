// Stand-ins for the client's entry points.

#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

// Passes calls to the client on to fake::Record, so that tests can check which ones ran and in
// what order. Con_Print and Dev_InitMovementCvars do nothing.
void CL_Init() { fake::Record("CL_Init"); }

void CL_Frame(int msec) {
    fake::Record("CL_Frame " + std::to_string(msec));
    // Optional; runs after the frame has been recorded.
    if (fake::cl_frame_hook)
        fake::cl_frame_hook(msec);
}

void CL_Shutdown() { fake::Record("CL_Shutdown"); }
void CL_Drop() { fake::Record("CL_Drop"); }
void Con_Print(const char *text) {}
void Key_Init() { fake::Record("Key_Init"); }
void SCR_LoadingPlaqueOff() { fake::Record("SCR_LoadingPlaqueOff"); }
void SCR_BeginLoading() { fake::Record("SCR_BeginLoading"); }
void Dev_InitMovementCvars() {}

void Cmd_ForwardToServer() {
    fake::Record(std::string("Cmd_ForwardToServer ") + Cmd_Argv(0));
    Com_Printf("Unknown command \"%s\"\n", Cmd_Argv(0));
}
