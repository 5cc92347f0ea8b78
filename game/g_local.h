// The game module's own records and the functions its files share: the
// entity and client records past their engine-visible heads, the game-wide
// and level-wide locals, the spawn-only keys, the item row, and the
// wrappers through which every engine service is called.
//
// Field order and widths of Edict, GameClient, GameLocals and LevelLocals
// are also the layout the game's save files store, so fields are never
// reordered. The sizes asserted below for 4-byte pointers are the save
// format's; with 8-byte pointers each pointer widens and is aligned, and
// those sizes are pinned so a moved or resized field still shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/game_api.h"
#include "game/zv_math.h"
#include "game/zv_shared.h"
#include "zvcommon/protocol.h"

struct Edict;
struct GameClient;
struct Item;
struct Menu;
struct CTFGhost;

// ---------------------------------------------------------------------------
// Constants

constexpr float FRAMETIME = 0.1f;
constexpr int MAX_ENT_KEY_CHARS = 256;       // a key is kept to 255 characters
constexpr int BODY_QUEUE_SIZE = 8;            // corpse slots after the player slots
constexpr int MAX_FIRE_DEPTH = 32;            // nested G_FireTargets without a delay
constexpr int MAX_PICK_TARGETS = 8;
constexpr int MAX_TOUCH_LIST = 1024;
constexpr int MAX_ITEM_ROWS = 256;            // inventory rows of a client

// Movement types used by the spawner and the frame.
constexpr int MOVETYPE_NONE = 0;
constexpr int MOVETYPE_NOCLIP = 1;
constexpr int MOVETYPE_PUSH = 2;
constexpr int MOVETYPE_STOP = 3;
constexpr int MOVETYPE_WALK = 4;
constexpr int MOVETYPE_STEP = 5;
constexpr int MOVETYPE_FLY = 6;
constexpr int MOVETYPE_TOSS = 7;
constexpr int MOVETYPE_FLYMISSILE = 8;
constexpr int MOVETYPE_BOUNCE = 9;

// Entity flag bits (Edict.flags).
constexpr int FL_FLY = 0x00000001;
constexpr int FL_SWIM = 0x00000002;
constexpr int FL_INWATER = 0x00000008;
constexpr int FL_GODMODE = 0x00000010;
constexpr int FL_NOTARGET = 0x00000020;
constexpr int FL_TEAMSLAVE = 0x00000400;
constexpr int FL_NO_KNOCKBACK = 0x00000800;
constexpr int FL_POWER_ARMOR = 0x00001000;
constexpr int FL_RESPAWN = static_cast<int>(0x80000000u);

// svflags bits the module sets beside the engine's.
constexpr int SVF_MONSTER = 0x10;

// Entity-state type bit: the entity can be damaged.
constexpr int ET_TAKEDAMAGE_BIT = 0x80;
constexpr int ET_EVENT = 4;                   // a one-frame event carrier

// Trace masks.
constexpr int MASK_PLAYERSOLID = 0x2010001;
constexpr int MASK_DEADSOLID = 0x10001;
constexpr int MASK_MONSTERSOLID = 0x2020001;

// Damage flag and means of death of a telefrag.
constexpr int DFLAG_UNSTOPPABLE = 0x200;
constexpr int MOD_TELEFRAG = 23;

// Inhibit spawnflags of map entities.
constexpr int SPAWNFLAG_NOT_EASY = 0x100;
constexpr int SPAWNFLAG_NOT_MEDIUM = 0x200;
constexpr int SPAWNFLAG_NOT_HARD = 0x400;
constexpr int SPAWNFLAG_NOT_DEATHMATCH = 0x800;

// dmflags bits read here.
constexpr int DF_SKINTEAMS = 0x40;
constexpr int DF_MODELTEAMS = 0x80;
constexpr int DF_SAME_LEVEL = 0x20;

// Sound channel.
constexpr int CHAN_AUTO = 0;
constexpr float ATTN_NONE = 0.0f;
constexpr float ATTN_IDLE = 2.0f;

// ---------------------------------------------------------------------------
// Callbacks

using ThinkFn = void (*)(Edict *self);
using BlockedFn = void (*)(Edict *self, Edict *other);
using TouchFn = void (*)(Edict *self, Edict *other, Plane *plane, int surface_flags);
using UseFn = void (*)(Edict *self, Edict *other, Edict *activator);
using PainFn = void (*)(Edict *self, Edict *other, float kick, int damage);
using DieFn = void (*)(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point);

// ---------------------------------------------------------------------------
// Sub-records of every entity

// Mover state.
struct MoverInfo {
    vec3_t start_origin;
    vec3_t start_angles;
    vec3_t end_origin;
    vec3_t end_angles;
    std::int32_t sound_start;
    std::int32_t sound_middle;
    std::int32_t sound_end;
    float accel;
    float speed;
    float decel;
    float distance;
    float wait;
    float cycle;
    std::int32_t state;
    vec3_t dir;
    float current_speed;
    float move_speed;
    float next_speed;
    float remaining_distance;
    float decel_distance;
    ThinkFn end_callback;
};

struct MonsterFrame {
    void (*step)(Edict *self, float distance);
    float distance;
    ThinkFn think;
};

struct MonsterMove {
    std::int32_t first_frame;
    std::int32_t last_frame;
    MonsterFrame *frames;
    ThinkFn end;
};

// Monster state.
struct MonsterInfo {
    MonsterMove *current_move;
    std::int32_t ai_flags;
    std::int32_t next_frame;
    float scale;
    ThinkFn stand;
    ThinkFn idle;
    ThinkFn search;
    ThinkFn walk;
    ThinkFn run;
    ThinkFn dodge;
    ThinkFn attack;
    ThinkFn melee;
    void (*sight)(Edict *self, Edict *other);
    int (*check_attack)(Edict *self);
    float pause_time;
    float attack_finished;
    vec3_t saved_goal;
    float search_time;
    float trail_time;
    vec3_t last_sighting;
    std::int32_t attack_state;
    std::int32_t slide_side;
    float idle_time;
    std::int32_t last_linkcount;
    std::int32_t power_armor_type;
    std::int32_t power_armor_power;
};

// ---------------------------------------------------------------------------
// Entity

struct Edict {
    SharedEdict shared;         // first: what the engine reads and writes

    std::int32_t movetype;
    std::int32_t flags;
    const char *model;
    const char *model2;
    float freed_time;
    std::int32_t event_count;
    std::int32_t event_priority[2];
    std::int32_t free_after_event;
    const char *message;
    const char *classname;
    std::int32_t spawnflags;
    float timestamp;
    float reserved_float;
    const char *target;
    const char *targetname;
    const char *killtarget;
    const char *team;
    const char *pathtarget;
    const char *deathtarget;
    const char *combattarget;
    Edict *target_entity;
    float speed;
    float accel;
    float decel;
    vec3_t move_dir;
    vec3_t position1;
    vec3_t position2;
    vec3_t velocity;
    vec3_t angular_velocity;
    std::int32_t mass;
    float air_out_time;
    float gravity_scale;
    Edict *goal_entity;
    Edict *move_target;
    float turn_rate;
    float wanted_yaw;
    float next_think;
    ThinkFn prethink;
    ThinkFn think;
    BlockedFn blocked;
    TouchFn touch;
    UseFn use;
    PainFn pain;
    DieFn die;
    float touch_debounce;
    float pain_debounce;
    float damage_debounce;
    float sound_debounce;
    std::int32_t health;
    std::int32_t max_health;
    std::int32_t gib_threshold;
    std::int32_t dead_state;
    float hostile_time;
    float power_armor_time;
    const char *map;
    std::int32_t view_height;
    std::int32_t take_damage;
    std::int32_t dmg;
    std::int32_t radius_damage;
    float damage_radius;
    std::uint8_t fire_mode;
    const char *sounds;
    std::int32_t count;
    Edict *chain;
    Edict *enemy;
    Edict *old_enemy;
    Edict *activator;
    Edict *ground_entity;
    std::int32_t ground_linkcount;
    Edict *team_chain;
    Edict *team_master;
    Edict *noise_entity1;
    Edict *noise_entity2;
    std::int32_t noise_sound;
    std::int32_t noise_sound2;
    float volume;
    float attenuation;
    float wait;
    float delay;
    float random;
    float last_noise_time;
    std::int32_t water_type;
    std::int32_t water_level;
    vec3_t move_origin;
    vec3_t move_angles;
    std::int32_t seen_light;
    std::int32_t style;
    float light;
    vec3_t color;
    Item *item;
    MoverInfo mover;
    MonsterInfo monster;
};
static_assert(offsetof(Edict, shared) == 0);

// ---------------------------------------------------------------------------
// Client

// Kept for the whole connection, across respawns and level changes.
struct ClientLasting {
    char userinfo[MAX_INFO_STRING];
    char name[16];
    std::int32_t hand;
    std::int32_t message_level;
    std::int32_t connected;
    std::int32_t health;
    std::int32_t max_health;
    std::int32_t carried_flags;
    std::int32_t selected_row;
    std::int32_t inventory[MAX_ITEM_ROWS];
    std::int32_t weapon_delay;
    Item *weapon;
    Item *last_weapon;
};

// Kept across respawns within a level.
struct ClientLevelData {
    std::int32_t entry_frame;
    std::int32_t score;
    std::int32_t match_team;
    std::int32_t ctf_side;
    std::int32_t ctf_spawned;
    float last_hurt_carrier;
    float last_return_flag;
    std::int32_t ctf_word;
    float last_frag_carrier;
    std::int32_t id_view_on;
    float last_id_time;
    std::int32_t vote;          // a byte in a 32-bit slot
    std::int32_t ready;
    std::int32_t reserved;
    std::int32_t is_admin;
    CTFGhost *ghost;
    vec3_t command_angles;
    std::int32_t help_seen;
    std::int32_t help_blink;
};

struct GameClient {
    SharedClient shared;        // first: what the engine reads and writes
    ClientLasting lasting;
    ClientLevelData level_data;

    // Per life: cleared at every spawn.
    MoveState old_move_state;
    std::int32_t show_layout;
    std::int32_t menu_opened;
    Menu *menu;
    std::int32_t inventory_shown;
    std::int32_t help_shown;
    std::int32_t reserved1;
    std::int32_t ammo_row;
    std::int32_t buttons;
    std::int32_t previous_buttons;
    std::int32_t pressed_buttons;
    std::int32_t weapon_thought;
    Item *pending_weapon;
    std::int32_t hit_armor;
    std::int32_t hit_power_armor;
    std::int32_t hit_health;
    std::int32_t hit_knockback;
    vec3_t hit_from;
    float death_yaw;
    std::int32_t weapon_phase;
    vec3_t recoil_angles;
    vec3_t recoil_offset;
    float hurt_roll;
    float hurt_pitch;
    float hurt_until;
    float landing_until;
    float landing_dip;
    float hurt_alpha;
    float pickup_alpha;
    vec3_t hurt_colour;
    vec3_t aim_angles;
    float reserved2;
    vec3_t prev_view_angles;
    vec3_t prev_velocity;
    float drown_next;
    std::int32_t prev_water_level;
    std::int32_t breath_toggle;
    std::int32_t reserved3;
    std::int32_t anim_jumping;
    std::int32_t anim_jump_applied;
    std::int32_t anim_landing;
    std::int32_t jump_style;
    std::int32_t move_flags;
    std::int32_t old_move_flags;
    std::int32_t anim[3];
    std::int32_t anim_rank[3];
    float quad_until;
    float invincible_until;
    float breather_until;
    float enviro_until;
    float shell_until;
    std::int32_t reserved4[2];
    std::int32_t silenced_shots;
    std::int32_t weapon_loop_sound;
    std::int32_t reserved5;
    float pickup_until;
    float chat_locked_until;
    float chat_times[10];
    std::int32_t chat_ring_next;
    float respawn_at;
    std::int32_t reserved6;
    void *reserved7;
    std::int32_t reserved8;
    float reserved9;
    float last_tech_message;
    float tech_regen_time;
    float tech_sound_time;
    Edict *chased_player;
    std::int32_t chase_layout_dirty;
    float menu_time;
    std::int32_t menu_dirty;
    float jump_pad_time;
    std::int32_t chase_first_person;
    std::int32_t chase_distance;
    std::int32_t chase_input;
    std::int32_t chase_input_time;
    std::int32_t reserved10;
    std::int32_t votes_called;
};
static_assert(offsetof(GameClient, shared) == 0);

// ---------------------------------------------------------------------------
// Level and game

// Cleared at every map start.
struct LevelLocals {
    std::int32_t framenum;
    float time;
    char level_name[MAX_QPATH];
    char mapname[MAX_QPATH];
    char nextmap[MAX_QPATH];
    char forcemap[MAX_QPATH];
    float intermission_time;
    const char *exit_map;
    std::int32_t exit_intermission;
    vec3_t intermission_origin;
    vec3_t intermission_angles;
    Edict *sight_client;
    Edict *sight_entity;
    std::int32_t sight_entity_frame;
    Edict *sound_entity;
    std::int32_t sound_entity_frame;
    Edict *sound2_entity;
    std::int32_t sound2_entity_frame;
    std::int32_t reserved;
    std::int32_t total_secrets;
    std::int32_t found_secrets;
    std::int32_t total_goals;
    std::int32_t found_goals;
    std::int32_t total_monsters;
    std::int32_t killed_monsters;
    Edict *current_entity;
    std::int32_t corpse_queue;
};

// Lives from G_Init to G_Shutdown.
struct GameLocals {
    char help_text1[512];
    char help_text2[512];
    std::int32_t help_changed;
    Edict *edicts;
    GameClient *clients;
    char spawn_spot[512];
    std::int32_t maxclients;
    std::int32_t maxentities;
    std::int32_t num_edicts;
    std::int32_t cross_level_flags;
    std::int32_t num_items;
    std::int32_t last_save_auto;
};

// The spawn-only keys of the entity being parsed.
struct SpawnTemp {
    const char *sky;
    float skyrotate;
    vec3_t skyaxis;
    const char *nextmap;
    const char *music;
    std::int32_t lip;
    std::int32_t distance;
    std::int32_t height;
    float roll;
    float radius;
    float phase;
    const char *noise;
    float pausetime;
    const char *item;
    const char *gravity;
    float minyaw;
    float maxyaw;
    float minpitch;
    float maxpitch;
    std::int32_t notsingle;
    std::int32_t notteam;
    std::int32_t notfree;
};

// The save format's record sizes, with 4-byte pointers; an 8-byte pointer build
// is checked against the same layout widened.
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(MoverInfo) == 124);
static_assert(sizeof(MonsterInfo) == 120);
static_assert(sizeof(Edict) == 956);
static_assert(sizeof(GameClient) == 2384);
static_assert(sizeof(LevelLocals) == 364);
static_assert(sizeof(GameLocals) == 1572);
#else
static_assert(sizeof(MoverInfo) == 128);
static_assert(sizeof(MonsterInfo) == 168);
static_assert(sizeof(Edict) == 1192);
static_assert(sizeof(GameClient) == 2424);
static_assert(sizeof(LevelLocals) == 408);
static_assert(sizeof(GameLocals) == 1584);
#endif

// ---------------------------------------------------------------------------
// Items

struct ArmorInfo {
    std::int32_t base_count;
    std::int32_t max_count;
    float normal_protection;
    float energy_protection;
    std::int32_t armor_kind;
    std::int32_t unused;
};

// One row of the item table.
struct Item {
    const char *classname;
    int (*pickup)(Edict *item_ent, Edict *toucher);
    void (*use)(Edict *player, Item *item);
    void (*drop)(Edict *player, Item *item);
    ThinkFn weapon_think;
    const char *pickup_sound;
    const char *world_model[3];
    std::int32_t world_model_effects;
    const char *view_model;
    const char *icon;
    const char *pickup_name;
    std::int32_t quantity;
    const char *ammo;
    std::int32_t flags;
    std::int32_t weapon_number;
    ArmorInfo *info;
    std::int32_t tag;
    const char *precaches;
};

constexpr int ITEM_WEAPON = 1;
constexpr int ITEM_AMMO = 2;
constexpr int ITEM_ARMOR = 4;
constexpr int ITEM_MARK8 = 8;
constexpr int ITEM_POWERUP = 16;
constexpr int ITEM_TECH = 64;
constexpr int ITEM_FLAG = 128;
constexpr int ITEM_HEALTH = 256;

constexpr int NUM_ITEM_TABLE_ROWS = 42;   // row 0 empty, 1..40 items, 41 all zero
extern Item item_table[NUM_ITEM_TABLE_ROWS];

// g_items.cpp
void G_CountItems();
Item *G_ItemByIndex(int index);
Item *G_FindItemByClassname(const char *classname);
Item *G_FindItem(const char *pickup_name);

// ---------------------------------------------------------------------------
// Module state (g_main.cpp)

extern GameLocals game;
extern LevelLocals level;
extern SpawnTemp spawn_temp;
extern MemPool *game_pool;
extern MemPool *level_pool;

extern Cvar *sv_rollspeed;
extern Cvar *sv_rollangle;
extern Cvar *sv_maxvelocity;
extern Cvar *sv_gravity;
extern Cvar *sv_airaccelerate;
extern Cvar *developer;
extern Cvar *dedicated;
extern Cvar *sv_cheats;
extern Cvar *gamename;
extern Cvar *gamedate;
extern Cvar *sv_maxclients;
extern Cvar *deathmatch;
extern Cvar *skill;
extern Cvar *maxentities;
extern Cvar *dmflags;
extern Cvar *fraglimit;
extern Cvar *timelimit;
extern Cvar *capturelimit;
extern Cvar *instantweap;
extern Cvar *password;
extern Cvar *filterban;
extern Cvar *g_select_empty;
extern Cvar *run_pitch;
extern Cvar *run_roll;
extern Cvar *bob_up;
extern Cvar *bob_pitch;
extern Cvar *bob_roll;
extern Cvar *flood_msgs;
extern Cvar *flood_persecond;
extern Cvar *flood_waitdelay;
extern Cvar *sv_maplist;
extern Cvar *ctf;   // registered with the capture-the-flag cvars

// The import table as copied by GetGameAPI, and the export table.
extern GameImport game_import;
extern GameExport game_export;

// ---------------------------------------------------------------------------
// Entry and frame (g_main.cpp)

// The module's only export.
extern "C" __attribute__((visibility("default"))) GameExport *GetGameAPI(GameImport *import);

int G_GetAPIVersion();
void G_Init(unsigned seed);
void G_Shutdown();
void G_RunFrame();
void G_EndClientFrames();
void G_ExitLevel();
void G_EndDeathmatchLevel();
Edict *G_MakeChangelevelEntity(const char *mapname);
bool G_ValidMapName(const char *name);

void G_Print(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void G_Error(const char *fmt, ...) ZV_PRINTF(1, 2);
void G_DPrint(const char *fmt, ...) ZV_PRINTF(1, 2);   // only with developer set
void G_SharedPrint(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void G_SharedError(const char *fmt, ...) ZV_PRINTF(1, 2);

// The module's 15-bit generator, seeded by G_Init.
void G_SeedRandom(unsigned seed);
int G_Rand();                  // 0..32767
float G_random();              // 0..1
float G_crandom();             // -1..1

// True when a cvar (null counts as unset) is non-zero.
bool G_CvarOn(const Cvar *var);
int G_CvarInt(const Cvar *var);

// Import wrappers, one per GameImport slot in slot order.
void GI_Print(const char *text);
[[noreturn]] void GI_Error(const char *text);
void GI_Sound(const float *origin, Edict *ent, int channel, int soundindex, float volume, float attenuation);
void GI_ServerCmd(Edict *ent, const char *text);
void GI_ConfigString(int index, const char *text);
void GI_Layout(Edict *ent, const char *text);
void GI_StuffCmd(Edict *ent, const char *text);
int GI_ModelIndex(const char *name);
int GI_SoundIndex(const char *name);
int GI_ImageIndex(const char *name);
void GI_SetModel(Edict *ent, const char *name);
void GI_Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
              Edict *passent, int contentmask);
int GI_PointContents(const float *point);
int GI_InPVS(const float *p1, const float *p2);
int GI_InPHS(const float *p1, const float *p2);
void GI_SetAreaPortalState(Edict *ent, int open);
int GI_AreasConnected(int area1, int area2);
void GI_LinkEntity(Edict *ent);
void GI_UnlinkEntity(Edict *ent);
int GI_BoxEdicts(const float *mins, const float *maxs, Edict **list, int maxcount, int areatype);
MemPool *GI_MemAllocPool(const char *name, const char *file, int line);
void *GI_MemAlloc(MemPool *pool, int size, const char *file, int line);
void GI_MemFree(void *data, const char *file, int line);
void GI_MemFreePool(MemPool **pool, const char *file, int line);
void GI_MemEmptyPool(MemPool *pool, const char *file, int line);
Cvar *GI_CvarGet(const char *name, const char *value, int flags);
Cvar *GI_CvarSet(const char *name, const char *value);
Cvar *GI_CvarForceSet(const char *name, const char *value);
int GI_CmdArgc();
const char *GI_CmdArgv(int arg);
const char *GI_CmdArgs();
void GI_AddCommandString(const char *text);
void GI_LocateEntities(Edict *edicts, int edict_size, int num_edicts, int max_edicts);

#define G_Alloc(pool, size) GI_MemAlloc((pool), (size), __FILE__, __LINE__)
#define G_Free(block) GI_MemFree((block), __FILE__, __LINE__)

// ---------------------------------------------------------------------------
// Entities and utilities (g_utils.cpp)

inline int G_EntityNumber(const Edict *ent) { return static_cast<int>(ent - game.edicts); }
inline Edict *G_EntityFor(SharedEdict *ent) { return reinterpret_cast<Edict *>(ent); }
inline GameClient *G_ClientOf(const Edict *ent) { return reinterpret_cast<GameClient *>(ent->shared.client); }

Edict *ED_Alloc();
void G_InitEntitySlot(Edict *ent);
void G_FreeEntity(Edict *ent);
void G_AddEntityEvent(Edict *ent, int event, int parm, int high_priority);
Edict *G_SpawnEventEntity(int event, int parm, const vec3_t point);
void G_TurnEntityIntoEvent(Edict *ent, int event, int parm);

using EdictStringField = const char *Edict::*;
Edict *G_FindByFieldString(Edict *from, EdictStringField field, const char *text);
Edict *G_FindInRadius(Edict *from, const vec3_t point, float radius);
Edict *G_PickTarget(const char *targetname);
void G_FireTargets(Edict *ent, Edict *activator);
void Think_Delay(Edict *ent);
void G_AnglesToMoveDir(vec3_t angles, vec3_t movedir);
float G_DirToYaw(const vec3_t vec);
void G_ProjectOffset(const vec3_t point, const vec3_t offset, const vec3_t forward, const vec3_t right, vec3_t out);
char *G_StringCopy(const char *text);

void G_TouchTriggerEntities(Edict *ent);
void G_InitMover(Edict *ent);
bool G_TelefragBox(Edict *ent);
int G_ClientGender(const Edict *ent);

void G_PrintMsg(Edict *ent, int print_level, const char *fmt, ...) ZV_PRINTF(3, 4);
void G_CenterPrintMsg(Edict *ent, const char *fmt, ...) ZV_PRINTF(2, 3);
void G_Obituary(Edict *victim, Edict *attacker, int means);
void G_EntitySound(Edict *ent, int channel, int soundindex, float volume, float attenuation);
void G_SoundAt(const float *point, Edict *ent, int channel, int soundindex, float volume, float attenuation);
void G_WorldSound(int channel, int soundindex);

// ---------------------------------------------------------------------------
// Spawning (g_spawn.cpp)

// Field descriptions: the entity key table, and the save tables after it.
enum FieldType : std::int32_t {
    FIELD_INT = 0,
    FIELD_FLOAT = 1,
    FIELD_LEVEL_STRING = 2,
    FIELD_GAME_STRING = 3,
    FIELD_VECTOR = 4,
    FIELD_YAW = 5,
    FIELD_ENTITY = 6,
    FIELD_ITEM = 7,
    FIELD_CLIENT = 8,
    FIELD_FUNCTION = 9,
    FIELD_DATA = 10,
    FIELD_IGNORE = 11,
};
constexpr int FFL_SPAWNTEMP = 1;   // the value goes to spawn_temp, not the entity

struct FieldDesc {
    const char *name;     // null in rows only the save files use
    std::size_t offset;   // in Edict, or in SpawnTemp with FFL_SPAWNTEMP
    FieldType type;
    int flags;
};
extern const FieldDesc entity_fields[];

void ED_LoadFromFile(const char *mapname, const char *entities, const char *spawnpoint);
const char *ED_ParseEntity(const char *data, Edict *ent);
void ED_SetKey(const char *key, const char *value, Edict *ent);
char *ED_CopyString(const char *text);
void ED_CallSpawn(Edict *ent);
void G_LinkTeamChains();
void Spawn_worldspawn(Edict *ent);

// Index of the animated gib model, stored by the world's precache.
extern int gib4_model_index;

struct SpawnRow {
    const char *classname;
    ThinkFn spawn;
};
extern const SpawnRow spawn_table[];
extern const int num_spawn_rows;   // without the closing null row
