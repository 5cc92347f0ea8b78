// The game-module binding: loading and unloading the module, and the engine
// services behind every slot of its import table.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

GameExport *ge;

namespace {

MemPool *sv_gameprogs_pool;
GameImport game_import;
// A module shut down by an error is still on the stack the error unwinds
// through; its library is let go at the next safe point.
bool sv_unload_pending;

// The client slot an entity stands for, or null (not a player entity, or a
// fake client that nothing is sent to).
ServerClient *PF_ClientForEdict(const SharedEdict *ent) {
    if (!ent || (ent->svflags & SVF_FAKECLIENT) || !svs.clients)
        return nullptr;
    const int n = NUM_FOR_EDICT(ent);
    if (n < 1 || n > SV_MaxClients())
        return nullptr;
    return &svs.clients[n - 1];
}

void PF_Print(const char *text) {
    if (!text)
        return;
    char msg[MAX_STRING_CHARS];
    SV_StripColors(text, msg, sizeof msg);
    Com_Printf("%s", msg);
}

void PF_Error(const char *text) {
    if (!text)
        Com_Error(ERR_DROP, "Game Error: unknown error");
    char msg[MAX_STRING_CHARS];
    SV_StripColors(text, msg, sizeof msg);
    Com_Error(ERR_DROP, "Game Error: %s", msg);
}

void PF_ServerCmd(SharedEdict *ent, const char *text) {
    if (!text || !*text)
        return;
    if (!ent) {
        MSG_WriteByte(&sv.multicast, svc_servercmd);
        MSG_WriteString(&sv.multicast, text);
        SV_Multicast(nullptr, MULTICAST_ALL_R);
        return;
    }
    if (ServerClient *cl = PF_ClientForEdict(ent))
        SV_ReliableCommand(cl, svc_servercmd, text);
}

int PF_FileExists(const char *name) { return name && name[0] && FS_FileExists(name); }

void PF_Layout(SharedEdict *ent, const char *text) {
    if (!text || !*text)
        return;
    if (ServerClient *cl = PF_ClientForEdict(ent)) {
        MSG_WriteByte(&cl->datagram, svc_layout);
        MSG_WriteString(&cl->datagram, text);
    }
}

void PF_StuffCmd(SharedEdict *ent, const char *text) {
    if (!text || !*text)
        return;
    if (ServerClient *cl = PF_ClientForEdict(ent))
        SV_ReliableCommand(cl, svc_stufftext, text);
}

void PF_ConfigString(int index, const char *text) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "configstring: bad index %i", index);
    SV_SetConfigString(index, text ? text : "");
}

void PF_SetModel(SharedEdict *ent, const char *name) {
    if (!name)
        Com_Error(ERR_DROP, "PF_setmodel: NULL");
    if (!*name) {
        ent->s.model_index = 0;
        return;
    }
    if (name[0] == '*') {
        // An inline model of the map: its box, and linked at once.
        const long number = std::strtol(name + 1, nullptr, 10);
        CModel *mod = CM_InlineModel(number > 0 && number < MAX_MODELS ? static_cast<int>(number) : -1);
        ent->s.model_index = static_cast<int>(number);
        CM_InlineModelBounds(mod, ent->mins, ent->maxs);
        SV_LinkEdict(ent);
        return;
    }
    ent->s.model_index = SV_ModelIndex(name);
}

// Both points must stand in a cluster (a point outside the map sees
// nothing), the row of the first must hold the second, and their areas must
// be joined through open portals.
int PF_InVisSet(const float *p1, const float *p2, const byte *(*row_for)(int)) {
    const int leaf1 = CM_PointLeafnum(p1);
    const int leaf2 = CM_PointLeafnum(p2);
    const int cluster1 = CM_LeafCluster(leaf1);
    const int cluster2 = CM_LeafCluster(leaf2);
    if (cluster1 < 0 || cluster2 < 0)
        return 0;
    const byte *row = row_for(cluster1);
    if (row && !(row[cluster2 >> 3] & (1 << (cluster2 & 7))))
        return 0;
    return CM_AreasConnected(CM_LeafArea(leaf1), CM_LeafArea(leaf2)) ? 1 : 0;
}

int PF_InPVS(const float *p1, const float *p2) { return PF_InVisSet(p1, p2, CM_ClusterPVS); }
int PF_InPHS(const float *p1, const float *p2) { return PF_InVisSet(p1, p2, CM_ClusterPHS); }

int PF_AreasConnected(int area1, int area2) { return CM_AreasConnected(area1, area2) ? 1 : 0; }

// Module memory lives in pools under "Game Progs" that carry the game flag,
// and every service refuses a block or pool without it.
MemPool *PF_MemAllocPool(const char *name, const char *file, int line) {
    return Mem_AllocPool(sv_gameprogs_pool, name, MEMPOOL_GAME, file, line);
}
void *PF_MemAlloc(MemPool *pool, int size, const char *file, int line) {
    return Mem_Alloc(pool, size, MEMPOOL_GAME, 0, file, line);
}
void PF_MemFree(void *data, const char *file, int line) { Mem_Free(data, MEMPOOL_GAME, 0, file, line); }
void PF_MemFreePool(MemPool **pool, const char *file, int line) { Mem_FreePool(pool, MEMPOOL_GAME, 0, file, line); }
void PF_MemEmptyPool(MemPool *pool, const char *file, int line) { Mem_EmptyPool(pool, MEMPOOL_GAME, 0, file, line); }

}  // namespace

void SV_StripColors(const char *text, char *out, int outsize) {
    int o = 0;
    for (int i = 0; text[i] && i < outsize - 1;) {
        if (text[i] == '^' && text[i + 1] && text[i + 1] != '^') {
            i += 2;
            continue;
        }
        const char c = static_cast<char>(text[i++] & 0x7f);
        if (c)
            out[o++] = c;
    }
    out[o] = 0;
}

void SV_LocateEntities(void *edicts, int edict_size, int num_edicts, int max_edicts) {
    if (!edicts || edict_size < static_cast<int>(sizeof(SharedEdict)))
        Com_Error(ERR_DROP, "SV_LocateEntities: bad edicts");
    // Every client slot needs its entity, and nothing may exceed what the
    // wire numbers.
    const int clients = sv_maxclients ? SV_MaxClients() : 0;
    if (num_edicts < clients + 1 || num_edicts > max_edicts || max_edicts > MAX_EDICTS)
        Com_Error(ERR_DROP, "SV_LocateEntities: bad edict count %i of %i", num_edicts, max_edicts);

    sv.edicts = static_cast<byte *>(edicts);
    sv.edict_size = edict_size;
    sv.num_edicts = num_edicts;
    sv.max_edicts = max_edicts;

    // The array may have moved: point the client slots at it again.
    if (svs.clients)
        for (int i = 0; i < clients; i++)
            svs.clients[i].edict = EDICT_NUM(i + 1);
}

void SV_FillGameImport(GameImport *gi) {
    *gi = GameImport{};
    gi->Print = PF_Print;
    gi->Error = PF_Error;
    gi->Sound = SV_StartSound;
    gi->ServerCmd = PF_ServerCmd;
    gi->ConfigString = PF_ConfigString;
    gi->Layout = PF_Layout;
    gi->StuffCmd = PF_StuffCmd;
    gi->ModelIndex = SV_ModelIndex;
    gi->SoundIndex = SV_SoundIndex;
    gi->ImageIndex = SV_ImageIndex;
    gi->SetModel = PF_SetModel;
    gi->Trace = SV_Trace;
    gi->PointContents = SV_PointContents;
    gi->InPVS = PF_InPVS;
    gi->InPHS = PF_InPHS;
    gi->SetAreaPortalState = PF_SetAreaPortalState;
    gi->CM_AreasConnected = PF_AreasConnected;
    gi->LinkEntity = SV_LinkEdict;
    gi->UnlinkEntity = SV_UnlinkEdict;
    gi->BoxEdicts = SV_AreaEdictsQuery;
    gi->Mem_AllocPool = PF_MemAllocPool;
    gi->Mem_Alloc = PF_MemAlloc;
    gi->Mem_Free = PF_MemFree;
    gi->Mem_FreePool = PF_MemFreePool;
    gi->Mem_EmptyPool = PF_MemEmptyPool;
    gi->Cvar_Get = Cvar_Get;
    gi->Cvar_Set = Cvar_Set;
    gi->Cvar_ForceSet = Cvar_ForceSet;
    gi->Cmd_Argc = Cmd_Argc;
    gi->Cmd_Argv = Cmd_Argv;
    gi->Cmd_Args = Cmd_Args;
    gi->Cbuf_AddText = Cbuf_AddText;
    gi->LocateEntities = SV_LocateEntities;
    gi->FS_FileExists = PF_FileExists;
}

void SV_ReleaseGameLibrary() {
    if (!sv_unload_pending)
        return;
    sv_unload_pending = false;
    Sys_UnloadLibrary(MODULE_GAME);
}

void SV_ShutdownGameProgs() {
    if (!ge)
        return;
    ge->Shutdown();
    Mem_FreePool(&sv_gameprogs_pool);
    ge = nullptr;
    sv_unload_pending = true;
    if (!Com_ErrorInProgress())
        SV_ReleaseGameLibrary();
}

void SV_InitGameProgs() {
    if (ge)
        SV_ShutdownGameProgs();
    SV_ReleaseGameLibrary();

    sv_gameprogs_pool = Mem_AllocPool(nullptr, "Game Progs", 0);
    SV_FillGameImport(&game_import);

    ge = static_cast<GameExport *>(Sys_LoadLibrary(MODULE_GAME, &game_import));
    if (!ge) {
        Mem_FreePool(&sv_gameprogs_pool);
        Com_Error(ERR_DROP, "failed to load game DLL");
    }

    // A module of another version is let go before anything else of it runs.
    const int version = ge->GetAPIVersion();
    if (version != GAME_API_VERSION) {
        ge = nullptr;
        Sys_UnloadLibrary(MODULE_GAME);
        Mem_FreePool(&sv_gameprogs_pool);
        Com_Error(ERR_DROP, "game is version %i, not %i", version, GAME_API_VERSION);
    }

    ge->Init(static_cast<unsigned>(std::time(nullptr)));
}
