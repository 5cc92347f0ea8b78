// The client-game module binding: loading, checking and unloading viewmod,
// the import services that are the client's own, and the null-safe
// wrappers of its exports.

#include "client/cl_game.h"

#include <cstring>

#include "client/cl_module.h"
#include "client/keys.h"
#include "client/snd.h"
#include "game/zv_math.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace {

// Binds one client-game module to the engine. This record is the state shared by the code below:
// its exports pointer is null while no module is loaded, and each wrapper reads it afresh before
// calling in. Init fills the import table, loads the module, checks its version and only then runs
// its Init; Shutdown undoes that. Calls into the module are made while a ClModuleCall for this
// record is in scope.
ClModule cl_game_module = {MODULE_CGAME, "Client Game Progs", MEMPOOL_CLIENTGAME, nullptr, nullptr, 0, false, nullptr};
// Static storage keeps this address good after CL_GameModule_Init returns, should the module hold
// on to the pointer it is given.
CGameImport cl_game_import;

CGameExport *CL_GameExports() { return static_cast<CGameExport *>(cl_game_module.exports); }

// The text goes through "%s" so that percent signs in a module's message are not read as format
// directives.
void CL_GameModule_Error(const char *text) { Com_Error(ERR_DROP, "%s", text ? text : ""); }

void CL_GameModule_Print(const char *text) {
    if (text)
        Com_Printf("%s", text);
}

void CL_GameModule_GetConfigString(int index, char *buffer, int size) {
    CL_ModuleConfigString("CL_GameModule_GetConfigString", index, buffer, size);
}

// The mask wraps the sequence onto a ring, and the age is not checked: with a mask of 63,
// sequences 6 and 70 both read slot 6. Callers must ask only for recent sequences.
void CL_GameModule_GetUserCmd(int sequence, UserCmd *out) {
    if (out)
        *out = cl.cmds[sequence & CMD_MASK];
}

void CL_GameModule_GetCurrentUserCmd(UserCmd *out) {
    if (out)
        *out = cl.cmd;
}

void CL_GameModule_GetCurrentState(int *incoming_acknowledged, int *outgoing_sequence) {
    if (incoming_acknowledged)
        *incoming_acknowledged = cls.netchan.incoming_acknowledged;
    if (outgoing_sequence)
        *outgoing_sequence = cls.netchan.outgoing_sequence;
}

void CL_GameModule_StartSound(const vec3_t origin, int entity, int channel, int sample, float volume,
                              int attenuation) {
    S_StartSound(origin, entity, channel, sample, volume, attenuation);
}

// Slots are assigned by name, so the order here is free; the order in CGameImport is what the
// module depends on. Clearing first leaves null in a slot added there but forgotten here.
void CL_GameModule_FillImport(CGameImport *gi) {
    *gi = CGameImport{};
    gi->Error = CL_GameModule_Error;
    gi->Print = CL_GameModule_Print;
    gi->Cvar_Get = Cvar_Get;
    gi->Cvar_Set = Cvar_Set;
    gi->Cvar_SetValue = Cvar_SetValue;
    gi->Cvar_ForceSet = Cvar_ForceSet;
    gi->Cvar_VariableValue = Cvar_VariableValue;
    gi->Cvar_VariableString = Cvar_VariableString;
    gi->Cmd_Argc = Cmd_Argc;
    gi->Cmd_Argv = Cmd_Argv;
    gi->Cmd_Args = Cmd_Args;
    gi->Cmd_AddCommand = Cmd_AddCommand;
    gi->Cmd_RemoveCommand = Cmd_RemoveCommand;
    gi->Cbuf_ExecuteText = Cbuf_ExecuteText;
    gi->Cbuf_Execute = Cbuf_Execute;
    gi->FS_LoadFile = FS_LoadFile;
    gi->FS_FreeFile = FS_FreeFile;
    gi->FS_FileExists = FS_FileExists;
    gi->FS_GetFileList = FS_GetFileList;
    gi->FS_Gamedir = FS_Gamedir;
    gi->Key_GetBindingBuf = Key_GetBindingBuf;
    gi->Key_KeynumToString = Key_KeynumToString;
    gi->GetConfigString = CL_GameModule_GetConfigString;
    gi->GetUserCmd = CL_GameModule_GetUserCmd;
    gi->GetCurrentUserCmd = CL_GameModule_GetCurrentUserCmd;
    gi->GetCurrentState = CL_GameModule_GetCurrentState;
    gi->SCR_UpdateScreen = SCR_UpdateScreen;
    gi->R_GetClippedFragments = R_GetClippedFragments;
    gi->R_RenderScene = R_RenderScene;
    gi->R_RegisterWorldModel = R_RegisterWorldModel;
    gi->R_ModelBounds = R_ModelBounds;
    gi->R_RegisterModel = R_RegisterModel;
    gi->R_RegisterPic = R_RegisterPic;
    gi->R_RegisterSkin = R_RegisterSkin;
    gi->R_RegisterSkinFile = R_RegisterSkinFile;
    gi->R_LerpTag = R_LerpTag;
    gi->Draw_ScaledPic = Draw_ScaledPic;
    gi->CM_NumInlineModels = CM_NumInlineModels;
    gi->CM_InlineModel = CM_InlineModel;
    gi->CM_ModelForBBox = CM_ModelForBBox;
    gi->CM_BoxTrace = CM_BoxTrace;
    gi->CM_TransformedBoxTrace = CM_TransformedBoxTrace;
    gi->CM_PointContents = CM_PointContents;
    gi->CM_TransformedPointContents = CM_TransformedPointContents;
    gi->CM_InlineModelBounds = CM_InlineModelBounds;
    gi->S_RegisterSound = S_RegisterSound;
    gi->S_StartSound = CL_GameModule_StartSound;
    gi->S_Update = S_Update;
    // A plain function pointer carries no context, so the owning module is fixed as a template
    // argument.
    gi->Mem_AllocPool = CL_ModuleMemAllocPool<&cl_game_module>;
    gi->Mem_Alloc = CL_ModuleMemAlloc<&cl_game_module>;
    gi->Mem_Free = CL_ModuleMemFree<&cl_game_module>;
    gi->Mem_FreePool = CL_ModuleMemFreePool<&cl_game_module>;
    gi->Mem_EmptyPool = CL_ModuleMemEmptyPool<&cl_game_module>;
}

}  // namespace

bool CL_GameModule_Loaded() { return cl_game_module.exports != nullptr; }

// Shutdown comes first so that a repeated Init replaces the loaded module.
void CL_GameModule_Init() {
    CL_GameModule_Shutdown();
    CL_GameModule_FillImport(&cl_game_import);
    CGameExport *ce = static_cast<CGameExport *>(
        CL_ModuleLoad(&cl_game_module, &cl_game_import, "failed to load client game DLL"));

    int version;
    {
        // The inner braces end this object's life before a version mismatch unloads the module.
        ClModuleCall call(&cl_game_module);
        version = ce->GetAPIVersion();
    }
    if (version != CGAME_API_VERSION) {
        // Unloads directly, without offering the module's Shutdown, because its Init has not run.
        // This must precede Com_Error, which does not come back here.
        CL_ModuleUnload(&cl_game_module);
        Com_Error(ERR_DROP, "client game is version %i, not %i", version, CGAME_API_VERSION);
    }

    // A module whose Init raised an error is not left loaded, whatever the
    // error's own unwinding did.
    try {
        // Being inside the try block, this object is destroyed before the handler shuts the module
        // down.
        ClModuleCall call(&cl_game_module);
        ce->Init(cl.playernum, cl.attractloop, vid_size.width, vid_size.height);
    } catch (...) {
        CL_GameModule_Shutdown();
        // Passes the original exception on unchanged.
        throw;
    }
}

// With nothing loaded a null entry point is handed over, so this may be called at any time, even
// twice.
void CL_GameModule_Shutdown() {
    CGameExport *ce = CL_GameExports();
    CL_ModuleShutdown(&cl_game_module, ce ? ce->Shutdown : nullptr);
}

void CL_GameModule_ServerCommand() {
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        ce->ServerCommand();
    }
}

void CL_GameModule_SetLayout(const char *layout) {
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        ce->SetLayout(layout);
    }
}

// CL_ParsePacketEntities calls this after the player state is read but before the entity merge, so
// the copied frame still has num_entities at 0.
void CL_GameModule_NewFrameSnapshot() {
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        ce->NewFrameSnapshot(cl.frame);
    }
}

// By now the merge has written the count into cl.frame: three entities carried over and one new
// give 4, and removals do not count. An error during the merge skips this call, so a snapshot can
// begin without being completed.
void CL_GameModule_PacketEntitiesDone() {
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        ce->PacketEntitiesDone(cl.frame.num_entities);
    }
}

// Runs once for each state the merge stores, unchanged ones included. The module gets a copy, not
// a pointer into the ring.
void CL_GameModule_NewPacketEntityState(int number, const EntityState *state) {
    if (CGameExport *ce = CL_GameExports(); ce && state) {
        ClModuleCall call(&cl_game_module);
        ce->NewPacketEntityState(number, *state);
    }
}

void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin) {
    if (!origin)
        return;
    // Without a module no entity has a place: the listener's origin.
    VectorClear(origin);
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        ce->GetEntitySoundOrigin(entity, origin);
    }
}

// The order is start, mins, maxs, end, unlike CM_BoxTrace, which takes end second. Without a
// module, out keeps its old contents, so a caller must preset it or check CL_GameModule_Loaded.
void CL_GameModule_Trace(TraceResult *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                         const vec3_t end, int ignore, int mask) {
    if (CGameExport *ce = CL_GameExports(); ce && out) {
        ClModuleCall call(&cl_game_module);
        ce->Trace(out, start, mins, maxs, end, ignore, mask);
    }
}

void CL_GameModule_RenderView(float stereo_separation) {
    if (CGameExport *ce = CL_GameExports()) {
        ClModuleCall call(&cl_game_module);
        // CL_ParseFrame sets force_refresh when the first valid frame makes the client active; it
        // is only passed on here, not cleared.
        ce->RenderView(cls.view_frametime, cls.realtime, stereo_separation, cl.force_refresh);
    }
}
