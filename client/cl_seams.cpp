// Stand-ins for the client's neighbours that are not built yet, grouped by
// the piece that will replace them: each group goes when its owner lands.
// They do nothing, or the least the client's own behaviour needs, so the
// engine runs as a client without a window, a renderer or sound.

#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "client/client.h"

// ---------------------------------------------------------------------------
// Client-game and user-interface module bindings (client/cl_game.h,
// client/cl_ui.h)

void CL_GameModule_Init() {}
void CL_GameModule_Shutdown() {}
void CL_GameModule_ServerCommand() {}
void CL_GameModule_SetLayout(const char *) {}
void CL_GameModule_NewFrameSnapshot() {}
void CL_GameModule_PacketEntitiesDone() {}
void CL_GameModule_NewPacketEntityState(int, const EntityState *) {}
void CL_UIModule_Init() {}
void CL_UIModule_Shutdown() {}
void CL_UIModule_AddToServerList(const char *, const char *) {}
