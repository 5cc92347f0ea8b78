// The user-interface module binding: the two function tables between the
// engine and menumod, and the wrappers the rest of the client calls. Each
// wrapper does nothing while no module is loaded.
#pragma once

#include "game/zv_cvar.h"
#include "game/zv_scene.h"

constexpr int UI_API_VERSION = 1;

struct MemPool;

// The engine's services, slot by slot. The order differs from
// CGameImport's: the module relies on this one.
struct UIImport {
    void (*Error)(const char *text);   // fatal
    void (*Print)(const char *text);
    Cvar *(*Cvar_Get)(const char *name, const char *value, int flags);
    Cvar *(*Cvar_Set)(const char *name, const char *value);
    Cvar *(*Cvar_ForceSet)(const char *name, const char *value);
    void (*Cvar_SetValue)(const char *name, float value);
    float (*Cvar_VariableValue)(const char *name);
    const char *(*Cvar_VariableString)(const char *name);
    void (*Cmd_AddCommand)(const char *name, void (*handler)());
    void (*Cmd_RemoveCommand)(const char *name);
    void (*Cbuf_ExecuteText)(int when, const char *text);
    void (*Cbuf_Execute)();
    void (*R_RenderScene)(const RefDef *refdef);
    void (*GLimp_EndFrame)();
    void (*R_ModelBounds)(Model *model, vec3_t mins, vec3_t maxs);
    Model *(*R_RegisterModel)(const char *name);
    Shader *(*R_RegisterSkin)(const char *name);
    Shader *(*R_RegisterPic)(const char *name);
    SkinFile *(*R_RegisterSkinFile)(const char *name);
    int (*R_LerpTag)(Orientation *out, Model *model, int old_frame, int frame, float lerp, const char *tag);
    void (*S_StartLocalSound)(const char *name);
    void (*CL_Quit)();
    void (*CL_SetKeyDest)(int key_dest);
    void (*CL_ResetServerCount)();
    void (*CL_GetClipboardData)(char *buffer, int size);
    const char *(*Key_GetBindingBuf)(int key);
    void (*Key_ClearStates)();
    const char *(*Key_KeynumToString)(int key);
    void (*Key_SetBinding)(int key, const char *binding);
    int (*Key_IsDown)(int key);
    void (*GetConfigString)(int index, char *buffer, int size);
    int (*FS_LoadFile)(const char *path, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    int (*FS_FileExists)(const char *path);
    int (*FS_GetFileList)(const char *dir, const char *extension, char *buffer, int size);
    const char *(*FS_Gamedir)();
    MemPool *(*Mem_AllocPool)(const char *name, const char *file, int line);
    void *(*Mem_Alloc)(MemPool *pool, int size, const char *file, int line);
    void (*Mem_Free)(void *data, const char *file, int line);
    void (*Mem_FreePool)(MemPool **pool, const char *file, int line);
    void (*Mem_EmptyPool)(MemPool *pool, const char *file, int line);
    void (*Draw_ScaledPic)(int x, int y, int w, int h, float s1, float t1, float s2, float t2,
                           const float colour[4], Shader *shader);
};
static_assert(sizeof(UIImport) == 42 * sizeof(void *));

// The module's entry points, slot by slot.
struct UIExport {
    int (*GetAPIVersion)();
    void (*Init)(int video_width, int video_height);
    void (*Shutdown)();
    void (*Refresh)(int real_time, int client_state, int server_state, int background);
    void (*DrawConnectScreen)(const char *server_name, int connect_count, int background);
    void (*Keydown)(int key);
    void (*MouseMove)(int dx, int dy);
    void (*MenuMain)();
    void (*Reserved)();   // never called
    void (*AddToServerList)(const char *address, const char *info);
};
static_assert(sizeof(UIExport) == 10 * sizeof(void *));

void CL_UIModule_Init();
void CL_UIModule_Shutdown();
// The menu layer over the frame (background 0) or alone (1); passes
// realtime and the core's client and server states.
void CL_UIModule_Refresh(int background);
// Passes servername and connect_count.
void CL_UIModule_DrawConnectScreen(int background);
void CL_UIModule_Keydown(int key);
// Mouse motion while the menu has the keys.
void CL_UIModule_MouseMove(int dx, int dy);
void CL_UIModule_MenuMain();
void CL_UIModule_AddToServerList(const char *address, const char *info);
// True while a module is loaded.
bool CL_UIModule_Loaded();
