// Stand-ins for the client's neighbours that are not built yet, grouped by
// the piece that will replace them: each group goes when its owner lands.
// They do nothing, or the least the client's own behaviour needs, so the
// engine runs as a client without a window, a renderer or sound.

#include <cstdio>

#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/snd.h"
#include "zvcommon/cmd.h"
#include "zvcommon/subsystems.h"

// ---------------------------------------------------------------------------
// Screen (client/screen.h)

void SCR_Init() {}
void SCR_UpdateScreen() {}
void SCR_BeginLoading() { S_StopAllSounds(); }
void SCR_LoadingPlaqueOff() {
    cls.disable_screen = 0.0f;
    Con_ClearNotify();
}
void CL_AddNetgraph() {}

// The level's media: only the client-game module, which stays a stand-in.
void CL_RestartMedia() {
    if (!cl.configstrings[CS_MODELS + 1][0]) {
        CL_GameModule_Shutdown();
        return;
    }
    cl.media_ready = 0;
    cl.cgame_loading = 1;
    CL_GameModule_Init();
    cl.media_ready = 1;
    cl.cgame_loading = 0;
}

// ---------------------------------------------------------------------------
// Console (client/console.h)

float con_height;

void Con_Init() {}
void Con_Print(const char *) {}
void Con_ClearNotify() {}
void SCR_UpdateConsoleFade() {}

// ---------------------------------------------------------------------------
// Keys (client/keys.h; the bindings themselves are stand-ins in snd_seams.cpp)

int key_any_down;

void Key_Init() {}

// A binding that would not read back as that one binding is left out.
void Key_WriteBindings(std::FILE *f) {
    for (int key = 0; key < MAX_KEYS; key++) {
        const char *binding = Key_GetBindingBuf(key);
        if (!binding || !binding[0])
            continue;
        const char *name = Key_KeynumToString(key);
        if (!Cmd_ConfigLineSafe(name, binding)) {
            Com_Printf("Key_WriteBindings: binding of %s not saved, it would not read back as one binding\n", name);
            continue;
        }
        std::fprintf(f, "bind %s \"%s\"\n", name, binding);
    }
}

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
