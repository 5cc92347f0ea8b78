// Game start, map start and the config-string indexes.

#include <cstdlib>
#include <cstring>

#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/files.h"

#include "server/server.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Turns a level string into a running level. SV_Map parses the string, starts a game through
// SV_InitGame when the server is dead, and passes the parts to SV_SpawnServer, which clears the
// old level, loads the collision map, lets the game module spawn its entities and records their
// baselines. Names of models, sounds and images become small numbers by their place in ranges of
// sv.configstrings. The value of sv.state decides whether a changed string is multicast at once or
// left for the signon.
void SV_SetConfigString(int index, const char *text) {
    char *cs = sv.configstrings[index];
    Zv_strncpyz(cs, text, MAX_CONFIGSTRING_CHARS);
    // Clients read it back from inside a quoted command.
    for (char *c = cs; *c; c++)
        if (*c == '"')
            *c = '\'';
    if (sv.state == SS_LOADING)
        return;   // the signon carries it
    MSG_WriteByte(&sv.multicast, svc_servercmd);
    MSG_WriteString(&sv.multicast, Com_FormatTemp("cs %i \"%s\"", index, cs));
    SV_Multicast(nullptr, MULTICAST_ALL_R);
}

// The result is relative to start, and 0 means "no name" or "not found". Slots fill without gaps,
// so the first empty one ends the search and is where a new name goes. With names in start + 1 and
// start + 2, an unknown third name stops at i = 3, is stored there and returns 3.
int SV_FindIndex(const char *name, int start, int max, bool create) {
    if (!name || !name[0])
        return 0;

    // Names are stored cut, so compare what would be stored.
    char stored[MAX_CONFIGSTRING_CHARS];
    Zv_strncpyz(stored, name, sizeof stored);
    for (char *c = stored; *c; c++)
        if (*c == '"')
            *c = '\'';

    int i;
    for (i = 1; i < max && sv.configstrings[start + i][0]; i++)
        if (std::strcmp(sv.configstrings[start + i], stored) == 0)
            return i;

    if (!create)
        return 0;
    // Reached with create set only, so a plain lookup in a full table returns 0 instead of
    // dropping the game. With a max of 4 the usable indexes are 1 to 3.
    if (i == max)
        Com_Error(ERR_DROP, "*Index: overflow");
    SV_SetConfigString(start + i, stored);
    return i;
}

int SV_ModelIndex(const char *name) { return SV_FindIndex(name, CS_MODELS, MAX_MODELS, true); }
int SV_SoundIndex(const char *name) { return SV_FindIndex(name, CS_SOUNDS, MAX_SOUNDS, true); }
int SV_ImageIndex(const char *name) { return SV_FindIndex(name, CS_IMAGES, MAX_IMAGES, true); }

// Both branches apply the latched settings before anything is sized from them: SV_Shutdown does so
// on a restart, the other branch does it here.
void SV_InitGame() {
    if (svs.initialized) {
        SV_Shutdown("Server restarted\n", true);
    } else {
        CL_Drop();
        SCR_BeginLoading();
        Cvar_GetLatchedVars(CVAR_LATCH);
    }
    // Set after the branches, since SV_Shutdown zeroes all of svs.
    svs.initialized = 1;

    if (Cvar_VariableValue("dedicated") != 0.0f)
        Cvar_FullSet("deathmatch", "1", CVAR_SERVERINFO | CVAR_LATCH);

    // In deathmatch a count of 1 becomes 8, a count of 5 stays, and one above MAX_CLIENTS becomes
    // 256. Without deathmatch there is exactly one slot.
    if (Cvar_VariableValue("deathmatch") != 0.0f) {
        if (sv_maxclients->value <= 1.0f)
            Cvar_FullSet("sv_maxclients", "8", CVAR_SERVERINFO | CVAR_LATCH);
        else if (sv_maxclients->value > static_cast<float>(MAX_CLIENTS))
            Cvar_FullSet("sv_maxclients", "256", CVAR_SERVERINFO | CVAR_LATCH);
    } else {
        Cvar_FullSet("sv_maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH);
    }
    // A fractional count would leave slots half made.
    const int clients = SV_MaxClients();
    if (static_cast<float>(clients) != sv_maxclients->value)
        Cvar_FullSet("sv_maxclients", Com_FormatTemp("%i", clients), CVAR_SERVERINFO | CVAR_LATCH);

    svs.spawncount = std::rand();
    // Both arrays come from sv_mempool and are given back together when SV_Shutdown empties that
    // pool.
    svs.clients = static_cast<ServerClient *>(Mem_Alloc(sv_mempool, static_cast<int>(sizeof(ServerClient)) * clients));
    svs.num_client_entities = clients * UPDATE_BACKUP * 64;
    svs.client_entities = static_cast<EntityState *>(
        Mem_Alloc(sv_mempool, static_cast<int>(sizeof(EntityState)) * svs.num_client_entities));

    NET_Config(clients > 1);
    svs.last_heartbeat = -99999;

    SV_InitGameProgs();
    if (!sv.edicts)
        Com_Error(ERR_DROP, "SV_InitGame: the game module located no entities");

    // Client slot i is bound to edict i + 1 for the whole game, so edict 0 belongs to no client.
    // This needs the edict array that SV_InitGameProgs has just set up.
    for (int i = 0; i < clients; i++) {
        SharedEdict *ent = EDICT_NUM(i + 1);
        ent->s.number = i + 1;
        svs.clients[i].edict = ent;
        svs.clients[i].lastcmd = UserCmd{};
    }
}

// Refuses characters that could end a quoted command or leave the maps directory. The marks '*',
// '$' and '+' pass, because SV_Map gives them a meaning. The pointer must not be null.
bool SV_ValidLevelString(const char *level) {
    if (!level[0] || level[0] == '/' || std::strstr(level, ".."))
        return false;
    for (const char *c = level; *c; c++) {
        // Unsigned, so bytes from 0x80 up compare as greater than a space; as negative chars they
        // would be refused.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u <= ' ' || u == 0x7f || *c == '"' || *c == ';' || *c == '\\' || *c == ':')
            return false;
    }
    return true;
}

namespace {

void SV_CreateBaselines() {
    for (int e = 1; e < sv.num_edicts; e++) {
        SharedEdict *ent = EDICT_NUM(e);
        if (!ent->inuse)
            continue;
        // An entity with nothing to see or hear keeps the zeroed baseline left by SV_ClearLevel.
        if (!ent->s.model_index && !ent->s.sound && !ent->s.effects)
            continue;
        ent->s.number = e;
        VectorCopy(ent->s.origin, ent->s.origin2);
        sv.baselines[e] = ent->s;
    }
}

void SV_SetServerState(ServerStateKind state) {
    sv.state = state;
    Com_SetServerState(state);
}

// The state goes from SS_DEAD through SS_LOADING to the requested one. The name and spawnpoint
// must not point into sv, which is wiped before they are used.
void SV_SpawnServer(const char *name, const char *spawnpoint, ServerStateKind state, bool attractloop, bool loadgame,
                    bool devmap) {
    if (attractloop)
        Cvar_Set("paused", "0");
    if (devmap)
        Cvar_ForceSet("sv_cheats", "1");
    Cvar_FixCheatVars();

    Com_Printf("------- Server Initialization -------\n");
    Com_DPrintf("SpawnServer: %s\n", name);
    // Closed before SV_ClearLevel zeroes the handle.
    if (sv.demofile)
        FS_FCloseFile(sv.demofile);
    svs.spawncount++;

    SV_SetServerState(SS_DEAD);
    SV_ClearLevel();
    // Real time starts again; connect times move with it, or a client's
    // reconnect would count as too soon for as long as the last level ran.
    for (int i = 0; i < SV_MaxClients(); i++)
        svs.clients[i].lastconnect -= svs.realtime;
    // A client that connected at 58000, with realtime at 60000, now holds -2000: still two seconds
    // ago against the new zero.
    svs.realtime = 0;
    // SV_Map stored these two as well, but SV_ClearLevel has wiped them since.
    sv.loadgame = loadgame;
    sv.attractloop = attractloop;
    Zv_strncpyz(sv.name, name, sizeof sv.name);

    for (int i = 0; i < SV_MaxClients(); i++) {
        if (svs.clients[i].state == CLIENT_SPAWNED)
            svs.clients[i].state = CLIENT_CONNECTED;
        svs.clients[i].lastframe = -1;
    }

    sv.time = 1000;

    unsigned checksum = 0;
    if (state == SS_GAME) {
        Com_sprintf(sv.configstrings[CS_MODELS + 1], MAX_CONFIGSTRING_CHARS, "maps/%s.bsp", name);
        CMod_LoadBrushModel(sv.configstrings[CS_MODELS + 1], false, &checksum);
        // An inline model "*n" is model index n: its slot is taken, so no
        // other model is handed the same number (index 1 is the map itself).
        for (int i = 2; i < CM_NumInlineModels() && i < MAX_MODELS; i++)
            Com_sprintf(sv.configstrings[CS_MODELS + i], MAX_CONFIGSTRING_CHARS, "*%i", i);
        SV_ClearWorld();
    } else {
        CMod_LoadBrushModel("", false, &checksum);
    }
    // Printed as a signed number, so a checksum of 0xffffffff reads "-1".
    Com_sprintf(sv.configstrings[CS_MAPCHECKSUM], MAX_CONFIGSTRING_CHARS, "%i", static_cast<int>(checksum));

    // Config strings set while spawning reach clients in the signon.
    SV_SetServerState(SS_LOADING);
    ge->SpawnEntities(sv.name, CM_EntityString(), spawnpoint);
    // Both frames run before the baselines are taken, so what the entities do in them is already
    // included.
    ge->RunFrame();
    ge->RunFrame();

    SV_SetServerState(state);
    SV_CreateBaselines();
    SV_CheckForSavegame();

    Cvar_FullSet("mapname", sv.name, CVAR_SERVERINFO | CVAR_NOSET);
    Com_Printf("-------------------------------------\n");
}

}  // namespace

void SV_Map(bool attractloop, const char *levelstring, bool loadgame, bool devmap) {
    // The level string reaches the command buffer again through "nextserver".
    if (!SV_ValidLevelString(levelstring) || std::strlen(levelstring) >= MAX_QPATH) {
        Com_Printf("Bad map name \"%s\"\n", levelstring);
        return;
    }

    // "map$spawnpoint+nextmap": the '+' is cut first, then the '$'.
    char level[MAX_QPATH];
    Zv_strncpyz(level, levelstring, sizeof level);
    // Cutting the '+' first lets the next map keep its own spawn point: "a$b+c$d" gives level "a",
    // spawnpoint "b" and next map "c$d".
    const char *nextmap = nullptr;
    if (char *plus = std::strchr(level, '+')) {
        *plus = 0;
        nextmap = plus + 1;
    }
    char spawnpoint[MAX_QPATH] = {};
    if (char *dollar = std::strchr(level, '$')) {
        *dollar = 0;
        Zv_strncpyz(spawnpoint, dollar + 1, sizeof spawnpoint);
    }

    const char *name = level[0] == '*' ? level + 1 : level;
    const std::size_t len = std::strlen(name);
    ServerStateKind state = SS_GAME;
    if (len > 4 && Zv_stricmp(name + len - 4, ".roq") == 0)
        state = SS_CINEMATIC;
    else if (len > 4 && Zv_stricmp(name + len - 4, ".dmt") == 0)
        state = SS_DEMO;
    // A game level's file name must fit its config string whole.
    constexpr std::size_t map_path_extra = sizeof "maps/.bsp" - 1;
    if (!name[0] || name[0] == '/' || (state == SS_GAME && len + map_path_extra >= MAX_CONFIGSTRING_CHARS)) {
        Com_Printf("Bad map name \"%s\"\n", levelstring);
        return;
    }

    sv.loadgame = loadgame;
    sv.attractloop = attractloop;
    // When loading, SV_ReadServerFile has already run SV_InitGame; a second run would throw away
    // the game state just read.
    if (sv.state == SS_DEAD && !loadgame)
        SV_InitGame();

    if (nextmap)
        Cvar_Set("nextserver", Com_FormatTemp("gamemap \"%s\"", nextmap));
    else
        Cvar_Set("nextserver", "");

    SCR_BeginLoading();
    SV_BroadcastCommand("changing\n");
    SV_SendClientMessages();
    SV_SpawnServer(name, spawnpoint, state, attractloop, loadgame, devmap);
    if (state == SS_GAME)
        Cbuf_CopyToDefer();

    SV_BroadcastCommand("reconnect\n");
}
