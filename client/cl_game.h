// The client-game module binding: the two function tables between the
// engine and viewmod, and the wrappers the rest of the client calls. Each
// wrapper does nothing while no module is loaded.
#pragma once

#include "client/client.h"
#include "game/game_api.h"
#include "game/zv_cvar.h"
#include "game/zv_scene.h"
#include "game/zv_state.h"
#include "game/zv_types.h"

constexpr int CGAME_API_VERSION = 1;

struct CModel;
struct MemPool;

// The engine's services, slot by slot: the module relies on the order.
struct CGameImport {
    void (*Error)(const char *text);   // does not return
    void (*Print)(const char *text);
    Cvar *(*Cvar_Get)(const char *name, const char *value, int flags);
    Cvar *(*Cvar_Set)(const char *name, const char *value);
    void (*Cvar_SetValue)(const char *name, float value);
    Cvar *(*Cvar_ForceSet)(const char *name, const char *value);
    float (*Cvar_VariableValue)(const char *name);
    const char *(*Cvar_VariableString)(const char *name);
    int (*Cmd_Argc)();
    const char *(*Cmd_Argv)(int arg);
    const char *(*Cmd_Args)();
    void (*Cmd_AddCommand)(const char *name, void (*handler)());
    void (*Cmd_RemoveCommand)(const char *name);
    void (*Cbuf_ExecuteText)(int when, const char *text);
    void (*Cbuf_Execute)();
    int (*FS_LoadFile)(const char *path, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    int (*FS_FileExists)(const char *path);
    int (*FS_GetFileList)(const char *dir, const char *extension, char *buffer, int size);
    const char *(*FS_Gamedir)();
    const char *(*Key_GetBindingBuf)(int key);
    const char *(*Key_KeynumToString)(int key);
    void (*GetConfigString)(int index, char *buffer, int size);
    void (*GetUserCmd)(int sequence, UserCmd *out);
    void (*GetCurrentUserCmd)(UserCmd *out);
    void (*GetCurrentState)(int *incoming_acknowledged, int *outgoing_sequence);
    void (*SCR_UpdateScreen)();
    int (*R_GetClippedFragments)(const vec3_t origin, float radius, const vec3_t axis[3], int max_verts,
                                 vec3_t *verts, int max_fragments, ClippedFragment *fragments);
    void (*R_RenderScene)(const RefDef *refdef);
    void (*R_RegisterWorldModel)(const char *name);
    void (*R_ModelBounds)(Model *model, vec3_t mins, vec3_t maxs);
    Model *(*R_RegisterModel)(const char *name);
    Shader *(*R_RegisterPic)(const char *name);
    Shader *(*R_RegisterSkin)(const char *name);
    SkinFile *(*R_RegisterSkinFile)(const char *name);
    int (*R_LerpTag)(Orientation *out, Model *model, int old_frame, int frame, float lerp, const char *tag);
    void (*Draw_ScaledPic)(int x, int y, int w, int h, float s1, float t1, float s2, float t2,
                           const float colour[4], Shader *shader);
    int (*CM_NumInlineModels)();
    CModel *(*CM_InlineModel)(int number);
    CModel *(*CM_ModelForBBox)(const vec3_t mins, const vec3_t maxs);
    void (*CM_BoxTrace)(TraceResult *out, const vec3_t start, const vec3_t end, const vec3_t mins,
                        const vec3_t maxs, const CModel *model, int mask);
    void (*CM_TransformedBoxTrace)(TraceResult *out, const vec3_t start, const vec3_t end, const vec3_t mins,
                                   const vec3_t maxs, const CModel *model, int mask, const vec3_t origin,
                                   const vec3_t angles);
    int (*CM_PointContents)(const vec3_t point, const CModel *model);
    int (*CM_TransformedPointContents)(const vec3_t point, const CModel *model, const vec3_t origin,
                                       const vec3_t angles);
    void (*CM_InlineModelBounds)(const CModel *model, vec3_t mins, vec3_t maxs);
    int (*S_RegisterSound)(const char *name);
    void (*S_StartSound)(const vec3_t origin, int entity, int channel, int sample, float volume, int attenuation);
    void (*S_Update)(const vec3_t origin, const vec3_t velocity, const vec3_t right, const vec3_t up);
    MemPool *(*Mem_AllocPool)(const char *name, const char *file, int line);
    void *(*Mem_Alloc)(MemPool *pool, int size, const char *file, int line);
    void (*Mem_Free)(void *data, const char *file, int line);
    void (*Mem_FreePool)(MemPool **pool, const char *file, int line);
    void (*Mem_EmptyPool)(MemPool *pool, const char *file, int line);
};
static_assert(sizeof(CGameImport) == 53 * sizeof(void *));

// The module's entry points, slot by slot.
struct CGameExport {
    int (*GetAPIVersion)();
    void (*Init)(int player_num, int attract_loop, int video_width, int video_height);
    void (*Shutdown)();
    void (*ServerCommand)();   // reads the tokenised command through Cmd_Argc/Argv/Args
    void (*SetLayout)(const char *layout);
    void (*NewFrameSnapshot)(ClientFrame frame);
    void (*PacketEntitiesDone)(int num_entities);
    void (*NewPacketEntityState)(int number, EntityState state);
    void (*GetEntitySoundOrigin)(int entity, vec3_t origin);
    void (*Trace)(TraceResult *out, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int ignore, int mask);
    void (*RenderView)(float frame_time, int real_time, float stereo_separation, int refresh);
};
static_assert(sizeof(CGameExport) == 11 * sizeof(void *));

void CL_GameModule_Init();
void CL_GameModule_Shutdown();
void CL_GameModule_ServerCommand();
void CL_GameModule_SetLayout(const char *layout);
// Passes the current frame of the level state.
void CL_GameModule_NewFrameSnapshot();
// Passes the current frame's entity count.
void CL_GameModule_PacketEntitiesDone();
void CL_GameModule_NewPacketEntityState(int number, const EntityState *state);
// The point an entity's sounds come from; the origin without a module.
void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin);
// The module's trace (ignore: an entity number, -1 for none); nothing when
// out is null or no module is loaded.
void CL_GameModule_Trace(TraceResult *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                         const vec3_t end, int ignore, int mask);
// The module draws the game view of this frame.
void CL_GameModule_RenderView(float stereo_separation);
// True while a module is loaded.
bool CL_GameModule_Loaded();
