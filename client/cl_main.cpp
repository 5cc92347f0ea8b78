// Client state, frame and connection. Only the dedicated engine exists so
// far: the client never starts, so its frame and shutdown have nothing to do.

#include "client/client.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

void CL_Init() {}

void CL_Frame(int msec) {}

void CL_Shutdown() {}

void CL_Drop() {
    if (Com_ClientState() <= ca_disconnected)
        return;
    Com_SetClientState(ca_disconnected);
}

void Cmd_ForwardToServer() {
    const char *cmd = Cmd_Argv(0);
    if (Com_ClientState() < ca_active || *cmd == '-' || *cmd == '+') {
        Com_Printf("Unknown command \"%s\"\n", cmd);
        return;
    }
    // No connection can be active before the client exists.
}
