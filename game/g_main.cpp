// Module entry, the import wrappers, module start and stop, the game frame,
// the level exit and the choice of the next map, and the module's prints.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/g_local.h"
#include "game/p_move.h"

// Joins the game module to the engine: GetGameAPI takes the engine's function table and returns
// the module's own, and from then on the module's calls to the engine go through the GI_ wrappers.
// G_Init must run before a frame can, because it creates the two pools, registers the cvars and
// allocates the edict and client arrays that the frame loops walk. G_RunFrame advances the clock,
// runs the entities, steps the match and then closes the frame for the clients. A level ends in
// two stages: G_EndDeathmatchLevel picks a map and starts the intermission, and a later frame that
// finds exit_intermission set calls G_ExitLevel, which queues the map change.
GameLocals game;
LevelLocals level;
SpawnTemp spawn_temp;
MemPool *game_pool;
MemPool *level_pool;

GameImport game_import;
GameExport game_export;

Cvar *sv_rollspeed;
Cvar *sv_rollangle;
Cvar *sv_maxvelocity;
Cvar *sv_gravity;
Cvar *sv_airaccelerate;
Cvar *developer;
Cvar *dedicated;
Cvar *sv_cheats;
Cvar *gamename;
Cvar *gamedate;
Cvar *sv_maxclients;
Cvar *deathmatch;
Cvar *skill;
Cvar *maxentities;
Cvar *dmflags;
Cvar *fraglimit;
Cvar *timelimit;
Cvar *capturelimit;
Cvar *instantweap;
Cvar *password;
Cvar *filterban;
Cvar *g_select_empty;
Cvar *run_pitch;
Cvar *run_roll;
Cvar *bob_up;
Cvar *bob_pitch;
Cvar *bob_roll;
Cvar *flood_msgs;
Cvar *flood_persecond;
Cvar *flood_waitdelay;
Cvar *sv_maplist;
Cvar *ctf;

namespace {

// The state of the module's random sequence. G_SeedRandom sets it, and G_Rand hands its address to
// Zv_rand.
std::int32_t g_random_seed;

// The row holds the address of a global pointer, not the pointer itself, so the tables can be
// constants while the pointers are filled in at run time.
struct CvarRow {
    Cvar **var;   // null for cvars the module only publishes
    const char *name;
    const char *value;
    int flags;
};

// Registered in this order; "ctf" is forced between maxentities and dmflags.
constexpr CvarRow cvars_before_ctf[] = {
    {&sv_rollspeed, "sv_rollspeed", "200", 0},
    {&sv_rollangle, "sv_rollangle", "2", 0},
    {&sv_maxvelocity, "sv_maxvelocity", "2000", 0},
    {&sv_gravity, "sv_gravity", "800", 0},
    {&sv_airaccelerate, "sv_airaccelerate", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {&developer, "developer", "0", 0},
    {&dedicated, "dedicated", "0", CVAR_NOSET},
    {&sv_cheats, "sv_cheats", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {&gamename, "gamename", "corvan", CVAR_SERVERINFO | CVAR_LATCH},
    {&gamedate, "gamedate", "Feb 13 2005", CVAR_SERVERINFO | CVAR_LATCH},
    {&sv_maxclients, "sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH},
    {&deathmatch, "deathmatch", "1", CVAR_LATCH},
    {&skill, "skill", "1", CVAR_LATCH},
    {&maxentities, "maxentities", "1024", CVAR_LATCH},
};

// The movement rows are bound by their index into move_cvars, not by their place in this table.
// Rows may be reordered, but an index must keep its cvar.
constexpr CvarRow cvars_after_ctf[] = {
    {&dmflags, "dmflags", "16", CVAR_SERVERINFO},
    {&fraglimit, "fraglimit", "0", CVAR_SERVERINFO},
    {&timelimit, "timelimit", "0", CVAR_SERVERINFO},
    {&capturelimit, "capturelimit", "0", CVAR_SERVERINFO},
    {&instantweap, "instantweap", "0", CVAR_SERVERINFO},
    {&password, "password", "", CVAR_USERINFO},
    {&filterban, "filterban", "1", 0},
    {&g_select_empty, "g_select_empty", "0", CVAR_ARCHIVE},
    {&run_pitch, "run_pitch", "0", 0},
    {&run_roll, "run_roll", "0", 0},
    {&bob_up, "bob_up", "0", 0},
    {&bob_pitch, "bob_pitch", "0", 0},
    {&bob_roll, "bob_roll", "0", 0},
    {&flood_msgs, "flood_msgs", "4", 0},
    {&flood_persecond, "flood_persecond", "4", 0},
    {&flood_waitdelay, "flood_waitdelay", "10", 0},
    {&sv_maplist, "sv_maplist", "", 0},
    // Movement tunables, read by player movement at every command.
    {&move_cvars[0], "dev_pm_stopspeed", "100", 0},
    {&move_cvars[1], "dev_pm_maxspeed", "320", 0},
    {&move_cvars[2], "dev_pm_duckspeed", "100", 0},
    {&move_cvars[3], "dev_pm_accelerate", "15", 0},
    {&move_cvars[4], "dev_pm_airaccelerate", "10", 0},
    {&move_cvars[5], "dev_pm_wateraccelerate", "10", 0},
    {&move_cvars[6], "dev_pm_friction", "8", 0},
    {&move_cvars[7], "dev_pm_waterfriction", "1", 0},
    {&move_cvars[8], "dev_pm_waterspeed", "400", 0},
    {&move_cvars[9], "dev_cpm_pm_airstopaccelerate", "2.5", 0},
    {&move_cvars[10], "dev_cpm_pm_aircontrol", "150", 0},
    {&move_cvars[11], "dev_cpm_pm_strafeaccelerate", "70", 0},
    {&move_cvars[12], "dev_cpm_pm_wishspeed", "30", 0},
    {&move_cvars[13], "dev_pm_jump_velocity", "280", 0},
    {&move_cvars[14], "dev_cpm_pm_jump_z", "100", 0},
    {&move_cvars[15], "dev_dash_height", "170", 0},
    {&move_cvars[16], "dev_dash_ups", "400", 0},
    {&move_cvars[17], "dev_wj_height", "200", 0},
    {&move_cvars[18], "dev_wj_angle", "75.0", 0},
    {&move_cvars[19], "dev_wj_cooldown", "700", 0},
};

// A row with a null var is still registered with the engine; its result is dropped.
void G_RegisterCvars(const CvarRow *rows, int count) {
    for (int i = 0; i < count; i++) {
        Cvar *var = GI_CvarGet(rows[i].name, rows[i].value, rows[i].flags);
        if (rows[i].var)
            *rows[i].var = var;
    }
}

// vsnprintf into a buffer, cut to fit: prints never fail on long text.
void G_FormatCut(char *out, std::size_t size, const char *fmt, va_list ap) ZV_PRINTF(3, 0);
// A negative result means a formatting failure that leaves the buffer unspecified, so it becomes
// an empty string. Text that is too long is no failure: ten characters into a size of 8 keep the
// first seven and a terminator. The size must be at least 1.
void G_FormatCut(char *out, std::size_t size, const char *fmt, va_list ap) {
    if (std::vsnprintf(out, size, fmt, ap) < 0)
        out[0] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Import wrappers

void GI_Print(const char *text) { game_import.Print(text); }
void GI_Error(const char *text) {
    game_import.Error(text);
    // The engine never returns from its error service; should one ever do,
    // the module must not carry on.
    std::abort();
}
// The engine is given the shared part of an Edict. A null entity is passed on as null by an
// explicit test, so that no member address is formed from a null pointer; the other wrappers that
// accept a null entity do the same.
void GI_Sound(const float *origin, Edict *ent, int channel, int soundindex, float volume, float attenuation) {
    game_import.Sound(origin, ent ? &ent->shared : nullptr, channel, soundindex, volume, attenuation);
}
void GI_ServerCmd(Edict *ent, const char *text) { game_import.ServerCmd(ent ? &ent->shared : nullptr, text); }
void GI_ConfigString(int index, const char *text) { game_import.ConfigString(index, text); }
void GI_Layout(Edict *ent, const char *text) { game_import.Layout(ent ? &ent->shared : nullptr, text); }
void GI_StuffCmd(Edict *ent, const char *text) { game_import.StuffCmd(ent ? &ent->shared : nullptr, text); }
int GI_ModelIndex(const char *name) { return game_import.ModelIndex(name); }
int GI_SoundIndex(const char *name) { return game_import.SoundIndex(name); }
int GI_ImageIndex(const char *name) { return game_import.ImageIndex(name); }
// There is no null test here, nor in the link, unlink and area portal wrappers: the entity must
// exist.
void GI_SetModel(Edict *ent, const char *name) { game_import.SetModel(&ent->shared, name); }
void GI_Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
              Edict *passent, int contentmask) {
    game_import.Trace(out, start, mins, maxs, end, passent ? &passent->shared : nullptr, contentmask);
}
int GI_PointContents(const float *point) { return game_import.PointContents(point); }
int GI_InPVS(const float *p1, const float *p2) { return game_import.InPVS(p1, p2); }
int GI_InPHS(const float *p1, const float *p2) { return game_import.InPHS(p1, p2); }
void GI_SetAreaPortalState(Edict *ent, int open) { game_import.SetAreaPortalState(&ent->shared, open); }
int GI_AreasConnected(int area1, int area2) { return game_import.CM_AreasConnected(area1, area2); }
void GI_LinkEntity(Edict *ent) { game_import.LinkEntity(&ent->shared); }
void GI_UnlinkEntity(Edict *ent) { game_import.UnlinkEntity(&ent->shared); }
// The cast holds only while shared is the first member of Edict. A field placed before it would
// shift each pointer the caller reads from the list. The list must have room for maxcount entries.
int GI_BoxEdicts(const float *mins, const float *maxs, Edict **list, int maxcount, int areatype) {
    // Edict begins with its SharedEdict, so the engine's list is ours.
    return game_import.BoxEdicts(mins, maxs, reinterpret_cast<SharedEdict **>(list), maxcount, areatype);
}
MemPool *GI_MemAllocPool(const char *name, const char *file, int line) {
    return game_import.Mem_AllocPool(name, file, line);
}
void *GI_MemAlloc(MemPool *pool, int size, const char *file, int line) {
    return game_import.Mem_Alloc(pool, size, file, line);
}
void GI_MemFree(void *data, const char *file, int line) { game_import.Mem_Free(data, file, line); }
// Takes the address of the pool pointer, unlike GI_MemEmptyPool, which takes the pointer itself.
void GI_MemFreePool(MemPool **pool, const char *file, int line) { game_import.Mem_FreePool(pool, file, line); }
void GI_MemEmptyPool(MemPool *pool, const char *file, int line) { game_import.Mem_EmptyPool(pool, file, line); }
Cvar *GI_CvarGet(const char *name, const char *value, int flags) { return game_import.Cvar_Get(name, value, flags); }
Cvar *GI_CvarSet(const char *name, const char *value) { return game_import.Cvar_Set(name, value); }
Cvar *GI_CvarForceSet(const char *name, const char *value) { return game_import.Cvar_ForceSet(name, value); }
int GI_CmdArgc() { return game_import.Cmd_Argc(); }
const char *GI_CmdArgv(int arg) { return game_import.Cmd_Argv(arg); }
const char *GI_CmdArgs() { return game_import.Cmd_Args(); }
void GI_AddCommandString(const char *text) { game_import.Cbuf_AddText(text); }
bool GI_FileExists(const char *name) { return game_import.FS_FileExists(name) != 0; }
// edict_size is the stride from one entity to the next. It has to be the size of the whole Edict,
// since the engine's own type covers just the front of it.
void GI_LocateEntities(Edict *edicts, int edict_size, int num_edicts, int max_edicts) {
    game_import.LocateEntities(edicts, edict_size, num_edicts, max_edicts);
}

// ---------------------------------------------------------------------------
// Entry

extern "C" GameExport *GetGameAPI(GameImport *import) {
    // The table is copied by value, so the wrappers don't depend on how long the engine keeps its
    // own. No wrapper may be called before this line has run.
    game_import = *import;

    // Storing these addresses runs nothing: pools, cvars and entities don't exist until the engine
    // calls Init.
    game_export.GetAPIVersion = G_GetAPIVersion;
    game_export.Init = G_Init;
    game_export.Shutdown = G_Shutdown;
    game_export.SpawnEntities = ED_LoadFromFile;
    game_export.WriteGame = WriteGame;
    game_export.ReadGame = ReadGame;
    game_export.WriteLevel = WriteLevel;
    game_export.ReadLevel = ReadLevel;
    game_export.ClientConnect = G_OnClientConnect;
    game_export.ClientBegin = G_OnClientBegin;
    game_export.ClientUserinfoChanged = G_OnClientUserinfo;
    game_export.ClientDisconnect = G_OnClientDisconnect;
    game_export.ClientCommand = G_OnClientCommand;
    game_export.ClientThink = G_OnClientThink;
    game_export.RunFrame = G_RunFrame;
    game_export.ServerCommand = G_ServerCommand;
    // The table has static storage, so the pointer stays good after the return.
    return &game_export;
}

int G_GetAPIVersion() { return GAME_API_VERSION; }

// ---------------------------------------------------------------------------
// Prints and errors

void G_Print(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than the buffer is printed cut, without a warning.
    G_FormatCut(text, sizeof text, fmt, ap);
    va_end(ap);
    GI_Print(text);
}

void G_DPrint(const char *fmt, ...) {
    // Tested before any formatting, so a quiet server pays little for debug prints. Until the
    // cvars are registered the pointer is null, which reads as off.
    if (!G_CvarOn(developer))
        return;
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    G_FormatCut(text, sizeof text, fmt, ap);
    va_end(ap);
    GI_Print(text);
}

void G_Error(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    // Calls vsnprintf directly because the length is needed: G_FormatCut would hide that the text
    // was cut.
    const int len = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The length excludes the terminator, so a result equal to the buffer size has already lost
    // its last character. GI_Error does not return, so the call below is reached only with a
    // complete text.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof text)
        GI_Error("G_Error: Buffer overflow");
    GI_Error(text);
}

namespace {

// What the shared utilities print or raise, cut to fit.
void G_SharedPrintV(const char *fmt, va_list ap) ZV_PRINTF(1, 0);
// Takes a va_list so that both variadic print functions can share it; the caller keeps the duty to
// call va_end.
void G_SharedPrintV(const char *fmt, va_list ap) {
    char text[MAX_STRING_CHARS];
    G_FormatCut(text, sizeof text, fmt, ap);
    // Passed as an argument and not as the format, so a percent sign in the finished text isn't
    // read as a conversion a second time.
    G_Print("%s", text);
}

// The promise not to return rests on G_Error, which ends in GI_Error and, at the latest, in its
// abort.
[[noreturn]] void G_SharedErrorV(const char *fmt, va_list ap) ZV_PRINTF(1, 0);
void G_SharedErrorV(const char *fmt, va_list ap) {
    char text[MAX_STRING_CHARS];
    G_FormatCut(text, sizeof text, fmt, ap);
    // The text was cut to the same size as G_Error's own buffer, so it fits there and cannot turn
    // into the overflow message.
    G_Error("%s", text);
}

}  // namespace

void G_SharedPrint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    G_SharedPrintV(fmt, ap);
    va_end(ap);
}

void G_SharedError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // No va_end follows because this call does not return.
    G_SharedErrorV(fmt, ap);
}

// The shared utilities compiled into the module report through these.
void Zv_SharedPrint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    G_SharedPrintV(fmt, ap);
    va_end(ap);
}

void Zv_SharedError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    G_SharedErrorV(fmt, ap);
}

// ---------------------------------------------------------------------------
// Random numbers and cvars

void G_SeedRandom(unsigned seed) { g_random_seed = static_cast<std::int32_t>(seed); }
int G_Rand() { return Zv_rand(&g_random_seed); }
// A result of 0 gives 0.0 and one of 32767 gives exactly 1.0, so a caller that scales this to an
// array index has to allow for the top end.
float G_random() { return static_cast<float>(G_Rand()) / 32767.0f; }
// Stretches 0..1 to -1..1: 0.25 becomes -0.5.
float G_crandom() { return 2.0f * G_random() - 1.0f; }

// A null cvar is off, which makes this usable before registration. Any value other than zero is
// on, negative ones and fractions included.
bool G_CvarOn(const Cvar *var) { return var && var->value != 0.0f; }
int G_CvarInt(const Cvar *var) { return var ? Zv_TruncToInt(var->value) : 0; }

// ---------------------------------------------------------------------------
// Start and stop

void G_Init(unsigned seed) {
    G_Print("==== G_Init ====\n");
    G_SeedRandom(seed);

    // The pools come first because the allocations further down draw on game_pool.
    game_pool = GI_MemAllocPool("Game", __FILE__, __LINE__);
    level_pool = GI_MemAllocPool("Level", __FILE__, __LINE__);

    G_RegisterCvars(cvars_before_ctf, static_cast<int>(sizeof cvars_before_ctf / sizeof cvars_before_ctf[0]));
    // Needs deathmatch registered by the table above. With the pointer still null the test would
    // read as off and force "ctf" to 0 in a deathmatch game too.
    if (!G_CvarOn(deathmatch))
        GI_CvarForceSet("ctf", "0");
    G_RegisterCvars(cvars_after_ctf, static_cast<int>(sizeof cvars_after_ctf / sizeof cvars_after_ctf[0]));

    G_CountItems();

    game.help_text1[0] = '\0';
    game.help_text2[0] = '\0';

    // The engine numbers at most MAX_CLIENTS players and MAX_EDICTS entities;
    // the world, every player slot and the corpse slots must fit.
    int clients = G_CvarInt(sv_maxclients);
    // The cvar is free text from outside, so it is brought into 1..MAX_CLIENTS before it sizes an
    // array.
    if (clients < 1)
        clients = 1;
    if (clients > MAX_CLIENTS)
        clients = MAX_CLIENTS;
    int entities = G_CvarInt(maxentities);
    // With 4 clients the least is 4 + 1 + BODY_QUEUE_SIZE. The upper limit is applied after this
    // one, so MAX_EDICTS has the last word.
    if (entities < clients + 1 + BODY_QUEUE_SIZE)
        entities = clients + 1 + BODY_QUEUE_SIZE;
    if (entities > MAX_EDICTS)
        entities = MAX_EDICTS;

    // The limited numbers are stored, not written back to the cvars. Loops over the arrays must
    // use these fields, since the cvars may ask for more than was allocated.
    game.maxentities = entities;
    game.edicts = static_cast<Edict *>(G_Alloc(game_pool, game.maxentities * static_cast<int>(sizeof(Edict))));
    game.maxclients = clients;
    game.clients =
        static_cast<GameClient *>(G_Alloc(game_pool, game.maxclients * static_cast<int>(sizeof(GameClient))));

    // Slot 0 is the world and slots 1 to maxclients belong to the players, so 4 clients give 5
    // edicts in use from the start. Other entities come after them.
    game.num_edicts = game.maxclients + 1;
    // Must follow the allocation and the count, as it hands both to the engine.
    GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
    G_EntitySlotsChanged();

    CTFRegisterCvars();
    G_Match_RegisterCvars();
}

void G_Shutdown() {
    G_Print("==== G_Shutdown ====\n");
    // Freeing a pool releases what was allocated from it, the edict and client arrays included.
    GI_MemFreePool(&game_pool, __FILE__, __LINE__);
    GI_MemFreePool(&level_pool, __FILE__, __LINE__);
    // The pointers would otherwise dangle. The counts keep their values, so no frame may run until
    // G_Init has filled these again.
    game.edicts = nullptr;
    game.clients = nullptr;
}

// ---------------------------------------------------------------------------
// The frame

void G_EndClientFrames() {
    for (int i = 0; i < game.maxclients; i++) {
        // Client number i lives in edict i + 1, because edict 0 is the world.
        Edict *ent = &game.edicts[i + 1];
        if (ent->shared.inuse && ent->shared.client)
            G_ClientEndFrame(ent);
    }
}

void G_RunFrame() {
    level.framenum++;
    // Computed from the frame number and not by adding FRAMETIME each time, so rounding errors
    // don't pile up over a long level.
    level.time = static_cast<float>(level.framenum) * FRAMETIME;

    // The engine cleared the events it sent: open both slots again, and
    // retire the carriers whose event went out.
    for (int i = 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        // A first slot that is still non-zero means the event has not been cleared yet; the entity
        // keeps it, and a carrier lives on for another frame.
        if (!ent->shared.inuse || ent->shared.s.events[0] != 0)
            continue;
        ent->event_count = 0;
        ent->event_priority[0] = 0;
        ent->event_priority[1] = 0;
        if (ent->free_after_event)
            G_FreeEntity(ent);
    }

    AI_PickSightClient();

    // Checked before the entities run, so a frame that leaves the level moves nobody. The exit
    // flag is cleared inside G_ExitLevel.
    if (level.exit_intermission) {
        G_ExitLevel();
        return;
    }

    // num_edicts may grow while entities run; the new ones run too.
    for (int i = 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        // Carriers waiting for their event to go out exist for that event alone and are not
        // simulated.
        if (!ent->shared.inuse || ent->free_after_event)
            continue;
        level.current_entity = ent;
        // Copied before the entity moves, so origin2 holds the position from which this frame's
        // movement began. A hearable entity keeps its own origin2.
        if (!(ent->shared.svflags & SVF_HEARABLE))
            VectorCopy(ent->shared.s.origin, ent->shared.s.origin2);

        // A different link count means the ground was linked again since this entity came to stand
        // on it, so the contact can't be relied on. Walking monsters look for ground at once;
        // flyers, swimmers and entities that are not monsters go on without any.
        if (ent->ground_entity && ent->ground_entity->shared.linkcount != ent->ground_linkcount) {
            ent->ground_entity = nullptr;
            if (!(ent->flags & (FL_FLY | FL_SWIM)) && (ent->shared.svflags & SVF_MONSTER))
                G_CheckGround(ent);
        }

        // The player slots go through the client path, and the world and the remaining entities
        // through physics.
        if (i >= 1 && i <= game.maxclients)
            G_ClientPreFrame(ent);
        else
            SV_Physics(ent);
    }

    // Runs after movement and before the clients' end of frame, so a spawn or a switch to
    // spectator made by the match is already in place when G_ClientEndFrame builds on it.
    G_Match_Think();
    G_EndClientFrames();

    for (int i = 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse || ent->free_after_event)
            continue;
        // Done in a pass of its own at the end, because take_damage can change late: G_Match_End
        // clears it in the match step above. The bit is set or cleared anew each frame.
        if (ent->take_damage)
            ent->shared.s.type |= ET_TAKEDAMAGE_BIT;
        else
            ent->shared.s.type &= ~ET_TAKEDAMAGE_BIT;
    }
}

// ---------------------------------------------------------------------------
// Level exit and the next map

bool G_ValidMapName(const char *name) {
    if (!name)
        return false;
    const char *c = name;
    // One leading star is skipped and needn't be followed by anything special, but it still counts
    // towards the length tested at the end.
    if (*c == '*')
        c++;
    // A map name before an optional "$" and spawn point, both non-empty.
    bool dollar = false;
    // Tells whether the current side of the "$" has a character yet. In "dm1$start" it turns true
    // on "dm1", is reset at the "$" and turns true again; "$start" fails at the "$" and "dm1$" at
    // the end.
    bool part = false;
    for (; *c; c++) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (*c == '$') {
            if (dollar || !part)
                return false;
            dollar = true;
            part = false;
            continue;
        }
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                             u == '_' || u == '.' || u == '/' || u == '-';
        if (!allowed)
            return false;
        // Single dots pass, two in a row don't. Reading one character ahead is fine, as that is
        // the terminator at the latest.
        if (c[0] == '.' && c[1] == '.')
            return false;
        part = true;
    }
    return part && std::strlen(name) < MAX_QPATH;
}

void G_ExitLevel() {
    // Cleared before anything can return, so a refused map name doesn't bring the module back here
    // on the next frame.
    level.exit_intermission = 0;
    level.intermission_time = 0.0f;

    // A true result ends the exit here, with no map command queued.
    if (CTFResetAfterMatch())
        return;

    // The name goes into the command buffer: one that could carry another
    // command, a quote or a path out of the game folder stays out.
    char command[256];
    const char *map = level.exit_map;
    // A null name is refused by the same test, hence the empty string in the warning.
    if (!G_ValidMapName(map)) {
        G_Print("WARNING: refused to change to map \"%s\", staying on %s\n", map ? map : "", level.mapname);
        level.exit_map = nullptr;
        return;
    }
    // The quotes keep the name a single argument and the newline ends the command. It is merely
    // queued, so the code below still works on the present level.
    Com_sprintf(command, sizeof command, "gamemap \"%s\"\n", map);
    GI_AddCommandString(command);

    G_EndClientFrames();
    level.exit_map = nullptr;

    for (int i = 0; i < game.maxclients; i++) {
        Edict *ent = &game.edicts[i + 1];
        if (!ent->shared.inuse || !ent->shared.client)
            continue;
        const GameClient *client = G_ClientOf(ent);
        // Health above the maximum isn't carried to the next map: 150 with a maximum of 100
        // becomes 100, while 40 stays 40.
        if (ent->health > client->lasting.max_health)
            ent->health = client->lasting.max_health;
    }
}

Edict *G_MakeChangelevelEntity(const char *mapname) {
    // The name may be level.nextmap itself.
    char name[MAX_QPATH];
    // A null name becomes an empty one. The local copy is needed because formatting a buffer from
    // itself is undefined.
    Zv_strncpyz(name, mapname ? mapname : "", sizeof name);
    Edict *ent = ED_Alloc();
    ent->classname = "target_changelevel";
    Com_sprintf(level.nextmap, sizeof level.nextmap, "%s", name);
    // Points into level.nextmap and is no copy of its own, so a later call also changes the map of
    // an entity made earlier.
    ent->map = level.nextmap;
    return ent;
}

namespace {

bool G_IsMapListSeparator(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r'; }

// The map after the current one in sv_maplist, or null when the current
// map is not in the list.
Edict *G_ChooseFromMapList() {
    const std::size_t len = std::strlen(sv_maplist->string);
    // The loop writes terminators between the names, so it works on a copy and leaves the cvar's
    // string whole. The caller has already made sure that the string exists.
    char *list = static_cast<char *>(G_Alloc(level_pool, static_cast<int>(len + 1)));
    std::memcpy(list, sv_maplist->string, len + 1);

    const char *first_other = nullptr;
    bool take_next = false;
    Edict *chosen = nullptr;
    for (char *c = list; *c && !chosen;) {
        while (*c && G_IsMapListSeparator(*c))
            c++;
        if (!*c)
            break;
        char *name = c;
        while (*c && !G_IsMapListSeparator(*c))
            c++;
        // At the last name the character is already the terminator; stepping over it would run
        // past the copy.
        if (*c)
            *c++ = '\0';

        // Reached with the name that follows the current map. For "a b c" on b, the pass for b
        // sets take_next and the pass for c ends the search.
        if (take_next) {
            chosen = G_MakeChangelevelEntity(name);
            break;
        }
        // Case doesn't matter. A map listed twice is matched at its first place, so the choice is
        // the name after that one.
        if (Zv_stricmp(name, level.mapname) == 0)
            take_next = true;
        else if (!first_other)
            first_other = name;
    }
    // The current map was the last name, so the list wraps: "a b c" on c gives a. A list that
    // holds just the current map gives that map again.
    if (!chosen && take_next)
        chosen = G_MakeChangelevelEntity(first_other ? first_other : level.mapname);
    // The choice is copied into level.nextmap before the list goes.
    G_Free(list);
    return chosen;
}

}  // namespace

void G_EndDeathmatchLevel() {
    // The sources are tried in a fixed order: the same-level flag, the forced map, the map list,
    // level.nextmap, a changelevel entity in the map, and last the current map again.
    if (G_CvarInt(dmflags) & DF_SAME_LEVEL) {
        G_StartIntermission(G_MakeChangelevelEntity(level.mapname));
        return;
    }
    if (level.forcemap[0]) {
        G_StartIntermission(G_MakeChangelevelEntity(level.forcemap));
        return;
    }
    if (sv_maplist && sv_maplist->string && sv_maplist->string[0]) {
        // A list without the current map returns null, and the search goes on below as if there
        // were no list.
        if (Edict *ent = G_ChooseFromMapList()) {
            G_StartIntermission(ent);
            return;
        }
    }
    if (level.nextmap[0]) {
        G_StartIntermission(G_MakeChangelevelEntity(level.nextmap));
        return;
    }
    // An entity placed in the map is used as it stands, with its own map field.
    Edict *ent = G_FindByFieldString(nullptr, &Edict::classname, "target_changelevel");
    if (!ent)
        ent = G_MakeChangelevelEntity(level.mapname);
    G_StartIntermission(ent);
}
