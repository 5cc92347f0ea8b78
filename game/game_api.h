// The boundary between the server and the game module: the trace result,
// the heads of the module's entity and client records that the engine reads
// and writes, and the two function tables. Both sides include this header;
// nothing else crosses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_cvar.h"
#include "game/zv_math.h"
#include "game/zv_state.h"
#include "game/zv_types.h"

constexpr int GAME_API_VERSION = 1;

// The result of a box trace. `ent` is an entity number (0 the world), never
// a pointer, so the record means the same on both sides.
struct TraceResult {
    std::int32_t allsolid;      // the whole move lies inside one solid brush
    std::int32_t startsolid;    // the start lies inside a solid brush
    float fraction;             // 0..1; 1 when nothing was hit
    vec3_t endpos;
    Plane plane;                // the plane hit (fraction below 1)
    std::int32_t surface_flags;
    std::int32_t contents;
    std::int32_t ent;
};
static_assert(sizeof(TraceResult) == 56);

// Solid kinds of an entity.
constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_BSP = 3;

// svflags bits the engine reads.
constexpr int SVF_NOCLIENT = 0x01;      // never sent to clients
constexpr int SVF_PORTAL = 0x02;        // a portal entity (may open a remote view)
constexpr int SVF_NOBASELINE = 0x04;    // entering a view is coded without origin2
constexpr int SVF_HEARABLE = 0x08;      // sent to those who can hear it; origin2 always sent
constexpr int SVF_FAKECLIENT = 0x20;    // nothing is sent to it, nothing accepted from its address

// Box-query kinds.
constexpr int AREA_SOLID = 1;
constexpr int AREA_TRIGGERS = 2;

// Content-mask bit that lets traces stop on corpses.
constexpr int CONTENTS_CORPSE = 0x4000000;
// Entity effects bit of a corpse.
constexpr int EF_CORPSE = 0x4000;

constexpr int MAX_ENT_CLUSTERS = 16;

struct SharedEdict;

// Membership of an entity in an area-node list; a list head points to itself
// when empty, an unlinked entity has both pointers null.
struct AreaLink {
    AreaLink *prev;
    AreaLink *next;
};

// The first fields of the module's client record.
struct SharedClient {
    PlayerState ps;             // module: copied into every snapshot
    std::int32_t ping;          // engine: written every frame
    std::int32_t health;        // module
    std::int32_t score;         // module
};

// The first fields of every game entity; the engine steps through the
// module's array by the entity size the module announced.
struct SharedEdict {
    EntityState s;
    SharedClient *client;       // null for entities that are not players
    std::int32_t inuse;
    std::int32_t linkcount;     // engine: incremented by every link
    AreaLink area;              // engine
    std::int32_t num_clusters;  // engine: -1 when too many
    std::int32_t clusternums[MAX_ENT_CLUSTERS];
    std::int32_t headnode;      // engine: enclosing node when num_clusters is -1
    std::int32_t areanum;       // engine
    std::int32_t areanum2;      // engine
    std::int32_t svflags;
    SharedEdict *send_only_to;
    vec3_t mins, maxs;
    vec3_t absmin, absmax;      // engine: world box widened by 1
    vec3_t size;                // engine
    std::int32_t solid;
    std::int32_t clipmask;      // the module's own; the engine does not read it
    SharedEdict *owner;
};
static_assert(offsetof(SharedEdict, s) == 0);
static_assert(offsetof(SharedClient, ps) == 0);

struct MemPool;

// The engine's services, slot by slot. Filled by value by the server and
// copied whole by the module.
struct GameImport {
    void (*Print)(const char *text);
    void (*Error)(const char *text);    // does not return
    void (*Sound)(const float *origin, SharedEdict *ent, int channel, int soundindex, float volume,
                  float attenuation);
    void (*ServerCmd)(SharedEdict *ent, const char *text);
    void (*ConfigString)(int index, const char *text);
    void (*Layout)(SharedEdict *ent, const char *text);
    void (*StuffCmd)(SharedEdict *ent, const char *text);
    int (*ModelIndex)(const char *name);
    int (*SoundIndex)(const char *name);
    int (*ImageIndex)(const char *name);
    void (*SetModel)(SharedEdict *ent, const char *name);
    void (*Trace)(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
                  SharedEdict *passent, int contentmask);
    int (*PointContents)(const float *point);
    int (*InPVS)(const float *p1, const float *p2);
    int (*InPHS)(const float *p1, const float *p2);
    void (*SetAreaPortalState)(SharedEdict *ent, int open);
    int (*CM_AreasConnected)(int area1, int area2);
    void (*LinkEntity)(SharedEdict *ent);
    void (*UnlinkEntity)(SharedEdict *ent);
    int (*BoxEdicts)(const float *mins, const float *maxs, SharedEdict **list, int maxcount, int areatype);
    MemPool *(*Mem_AllocPool)(const char *name, const char *file, int line);
    void *(*Mem_Alloc)(MemPool *pool, int size, const char *file, int line);
    void (*Mem_Free)(void *data, const char *file, int line);
    void (*Mem_FreePool)(MemPool **pool, const char *file, int line);
    void (*Mem_EmptyPool)(MemPool *pool, const char *file, int line);
    Cvar *(*Cvar_Get)(const char *name, const char *value, int flags);
    Cvar *(*Cvar_Set)(const char *name, const char *value);
    Cvar *(*Cvar_ForceSet)(const char *name, const char *value);
    int (*Cmd_Argc)();
    const char *(*Cmd_Argv)(int arg);
    const char *(*Cmd_Args)();
    void (*Cbuf_AddText)(const char *text);
    void (*LocateEntities)(void *edicts, int edict_size, int num_edicts, int max_edicts);
    // Non-zero when any search path (a pack included) holds the file; lets a
    // map vote refuse a map the server does not have.
    int (*FS_FileExists)(const char *name);
};
static_assert(sizeof(GameImport) == 34 * sizeof(void *));

// The module's entry points, slot by slot.
struct GameExport {
    int (*GetAPIVersion)();
    void (*Init)(unsigned seed);
    void (*Shutdown)();
    void (*SpawnEntities)(const char *mapname, const char *entities, const char *spawnpoint);
    void (*WriteGame)(const char *path, int autosave);
    void (*ReadGame)(const char *path);
    void (*WriteLevel)(const char *path);
    void (*ReadLevel)(const char *path);
    int (*ClientConnect)(SharedEdict *ent, char *userinfo);
    void (*ClientBegin)(SharedEdict *ent);
    void (*ClientUserinfoChanged)(SharedEdict *ent, char *userinfo);
    void (*ClientDisconnect)(SharedEdict *ent);
    void (*ClientCommand)(SharedEdict *ent);
    void (*ClientThink)(SharedEdict *ent, UserCmd *cmd);
    void (*RunFrame)();
    void (*ServerCommand)();
};
static_assert(sizeof(GameExport) == 16 * sizeof(void *));

// The module's single export.
using GetGameAPIFn = GameExport *(*)(GameImport *import);
