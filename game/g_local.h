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
constexpr int FL_PARTIALGROUND = 0x00000100;   // stands only partly on ground
constexpr int FL_NO_KNOCKBACK = 0x00000800;
constexpr int FL_POWER_ARMOR = 0x00001000;
constexpr int FL_RESPAWN = static_cast<int>(0x80000000u);

// svflags bits the module sets beside the engine's.
constexpr int SVF_MONSTER = 0x10;

// Monster AI flag: steps of one unit only.
constexpr int AI_NOSTEP = 0x400;
// Monster AI flag: a monster on the players' side.
constexpr int AI_GOOD_GUY_FLAG = 0x100;

// Entity-state type bit: the entity can be damaged.
constexpr int ET_TAKEDAMAGE_BIT = 0x80;
constexpr int ET_EVENT = 4;                   // a one-frame event carrier

// Trace masks.
constexpr int MASK_PLAYERSOLID = 0x2010001;
constexpr int MASK_DEADSOLID = 0x10001;
constexpr int MASK_MONSTERSOLID = 0x2020001;
constexpr int MASK_SOLID = 0x1;
constexpr int MASK_LIQUID = 0x38;                             // lava, slime, water
constexpr int CONTENTS_NO_DROP = static_cast<int>(0x80000000u);  // no corpses, no dropped items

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
constexpr int DF_SPAWN_FARTHEST = 0x200;
constexpr int DF_FORCE_RESPAWN = 0x400;
constexpr int DF_QUAD_DROP = 0x4000;
constexpr int DF_FIXED_FOV = 0x8000;

// Sound channel.
constexpr int CHAN_AUTO = 0;
constexpr float ATTN_NONE = 0.0f;
constexpr float ATTN_NORM = 1.0f;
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
// Damage flags, means of death and weapon phases

constexpr int DFLAG_SPLASH = 0x1;          // no surprise doubling
constexpr int DFLAG_IGNORE_ARMOR = 0x2;
constexpr int DFLAG_NO_PUSH = 0x8;
constexpr int DFLAG_SLASH = 0x10;
constexpr int DFLAG_PELLET_STRONG = 0x40;
constexpr int DFLAG_PELLET_WEAK = 0x80;
constexpr int DFLAG_ELECTRO = 0x100;       // any armor takes three quarters

constexpr int MOD_GUNBLADE_SLASH = 0;
constexpr int MOD_GUNBLADE_SWEEP = 2;
constexpr int MOD_RIOTGUN_WEAK = 3;
constexpr int MOD_RIOTGUN_STRONG = 4;
constexpr int MOD_GRENADE_WEAK = 5;
constexpr int MOD_GRENADE_STRONG = 6;
constexpr int MOD_ROCKET_WEAK = 7;
constexpr int MOD_ROCKET_STRONG = 8;
constexpr int MOD_PLASMA_WEAK = 9;
constexpr int MOD_PLASMA_STRONG = 10;
constexpr int MOD_ELECTRO_WEAK = 11;
constexpr int MOD_ELECTRO_STRONG = 12;
constexpr int MOD_GRENADE_SPLASH_WEAK = 13;
constexpr int MOD_GRENADE_SPLASH_STRONG = 14;
constexpr int MOD_ROCKET_SPLASH_WEAK = 15;
constexpr int MOD_ROCKET_SPLASH_STRONG = 16;
constexpr int MOD_PLASMA_SPLASH_WEAK = 17;
constexpr int MOD_PLASMA_SPLASH_STRONG = 18;
constexpr int MOD_WATER = 19;
constexpr int MOD_SLIME = 20;
constexpr int MOD_LAVA = 21;
constexpr int MOD_FALLING = 24;
constexpr int MOD_SUICIDE = 25;
constexpr int MOD_FRIENDLY_FIRE = 0x8000000;   // added to team damage that is not blocked

constexpr int WEAPON_READY = 0;
constexpr int WEAPON_RAISING = 1;
constexpr int WEAPON_FIRING = 3;

// A weapon's inventory slot: owned from 0xF00 up, its weak rounds below.
constexpr int WEAPON_OWNED = 0xF00;

// ---------------------------------------------------------------------------
// Item entities, pickups, uses and drops (g_items.cpp)

// Frames of quad a dropped quad carries into its next use, 0 none.
extern int quad_drop_frames;
extern int green_armor_index;
extern int yellow_armor_index;
extern int red_armor_index;
extern int power_screen_index;
extern int power_shield_index;

inline int G_ItemIndex(const Item *item) { return item ? static_cast<int>(item - item_table) : 0; }

void G_SpawnItem(Edict *ent, Item *item);
void droptofloor(Edict *ent);
void G_TouchItem(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void G_SetItemRespawn(Edict *ent, float delay);
void G_ItemRespawnThink(Edict *ent);
Edict *G_DropItem(Edict *player, Item *item);
void G_DropItemTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void G_DropItemMakeTouchable(Edict *ent);
void PrecacheItem(Item *item);
void G_PublishItemNames();

int G_AddWeaponAmmo(Edict *player, Item *weapon, int count);
int G_AddAmmo(Edict *player, Item *ammo, int count);
int G_ArmorIndex(const Edict *player);
int G_PowerArmorType(const Edict *player);
// The power armor's fuel: the count of the row named "cells", 0 without one.
int G_PowerArmorCells(const Edict *player);
// The most weak rounds a weapon of the tag holds, 0 for one that takes none.
int G_WeaponWeakMaximum(int tag);

int G_PickupArmor(Edict *item_ent, Edict *toucher);
int G_PickupPowerArmor(Edict *item_ent, Edict *toucher);
void G_UsePowerArmor(Edict *player, Item *item);
void G_DropPowerArmor(Edict *player, Item *item);
int G_PickupAmmo(Edict *item_ent, Edict *toucher);
void G_DropAmmo(Edict *player, Item *item);
int G_PickupPowerup(Edict *item_ent, Edict *toucher);
void G_UseQuad(Edict *player, Item *item);
void G_UseInvulnerability(Edict *player, Item *item);
void G_UseSilencer(Edict *player, Item *item);
void G_UseBreather(Edict *player, Item *item);
void G_UseEnviro(Edict *player, Item *item);
void G_DropGeneral(Edict *player, Item *item);
int G_PickupAncientHead(Edict *item_ent, Edict *toucher);
int G_PickupMedkit(Edict *item_ent, Edict *toucher);
int G_PickupPack(Edict *item_ent, Edict *toucher);
int G_PickupHealth(Edict *item_ent, Edict *toucher);
void G_MegaHealthThink(Edict *ent);

// ---------------------------------------------------------------------------
// Damage (g_combat.cpp)

// The means of death of the last G_TakeDamage.
extern int means_of_death;

void G_TakeDamage(Edict *targ, Edict *inflictor, Edict *attacker, vec3_t dir, const vec3_t point,
                  const vec3_t normal, int damage, int knockback, int dflags, int mod);
void G_RadiusDamage(Edict *inflictor, Edict *attacker, float damage, Edict *ignore, float radius, int min_damage,
                    int mod);
int G_DamageReaches(Edict *targ, Edict *inflictor);
void G_KillEntity(Edict *targ, Edict *inflictor, Edict *attacker, int damage, const vec3_t point);
void G_SpawnDamageEvent(int event, const vec3_t point, const vec3_t normal, int damage);
int G_PowerArmorAbsorb(Edict *targ, const vec3_t point, const vec3_t normal, int damage, int dflags);
int G_ArmorAbsorb(Edict *targ, const vec3_t point, const vec3_t normal, int damage, int event, int dflags);
// Two different players on the same side of capture the flag.
int G_SameCTFTeam(const Edict *a, const Edict *b);
void G_MonsterDamageReaction(Edict *targ, Edict *attacker);

// ---------------------------------------------------------------------------
// Player weapons (p_weapon.cpp)

// Set for the weapon being run: quad damage on, and the silencer's muzzle bit.
extern int frame_quad;
extern int frame_silenced;

using FireFn = void (*)(Edict *player, int mode);

void G_ProjectFireSource(const GameClient *client, const vec3_t point, const vec3_t offset, const vec3_t forward,
                         const vec3_t right, vec3_t result);
void G_MakePlayerNoise(Edict *ent, const vec3_t point, int kind);
int G_PickupWeapon(Edict *item_ent, Edict *toucher);
void G_UseWeapon(Edict *player, Item *item);
void G_DropWeapon(Edict *player, Item *item);
void G_SwitchWeapon(Edict *player);
void G_RunHeldWeapon(Edict *player);
void G_RunWeapon(Edict *player, int weak_delay, int strong_delay, FireFn fire);
void G_Think_Gunblade(Edict *player);
void G_Think_Shockwave(Edict *player);
void G_Think_Riotgun(Edict *player);
void G_Think_GrenadeLauncher(Edict *player);
void G_Think_RocketLauncher(Edict *player);
void G_Think_Plasmagun(Edict *player);
void G_Think_Electrobolt(Edict *player);
void G_Think_Lasergun(Edict *player);

// ---------------------------------------------------------------------------
// Weapon fire and projectiles (g_weapon.cpp)

void G_FireGunblade(Edict *player, int mode);
void G_FireShockwave(Edict *player, int mode);
void G_FireRiotgun(Edict *player, int mode);
void G_FireGrenadeLauncher(Edict *player, int mode);
void G_FireRocketLauncher(Edict *player, int mode);
void G_FirePlasmagun(Edict *player, int mode);
void G_FireElectrobolt(Edict *player, int mode);
void G_GunbladeStrongSweep(Edict *player);

void G_FireBullet(Edict *shooter, const vec3_t start, const vec3_t aim, const vec3_t forward, const vec3_t right,
                  const vec3_t up, int damage, int knockback, int hspread, int vspread, int dflags, int mod);
void G_GunbladeSlash(Edict *shooter, const vec3_t start, const vec3_t aim, int damage);
void G_FirePellets(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int knockback, int hspread,
                   int vspread, int count, int dflags, int mod);
void G_ShockwaveStun(Edict *shooter, const vec3_t start, const vec3_t aim, int msec);
void G_FireBolt(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int mode);
void G_LaunchGrenade(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float fuse,
                     int splash, float radius, int mode);
void G_GrenadeTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void G_GrenadeExplode(Edict *ent);
void G_LaunchRocket(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float radius,
                    int splash, int mode);
void G_RocketTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void G_LaunchPlasma(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, int mode);
void G_PlasmaTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void G_ObituaryText(Edict *victim, int gender, Edict *attacker, int means, char *message, char *message2);

// ---------------------------------------------------------------------------
// Gibs, debris and explosions (g_gibs.cpp)

void G_GibVelocity(int damage, vec3_t out);
void G_ClampGibVelocity(Edict *gib);
void G_ThrowGib(Edict *self, const char *model, int damage, int metallic);
void G_TurnIntoGib(Edict *self, const char *model, int damage, int metallic);
void G_BecomeHeadGib(Edict *self, int damage);
void G_SpawnDebris(Edict *self, const char *model, float speed, const vec3_t origin);
void G_GibLandTouch(Edict *self, Edict *other, Plane *plane, int surface_flags);
void G_GibAnimateThink(Edict *self);
// Free the piece: any damage destroys gibs and debris.
void G_GibDie(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point);
void G_DebrisDie(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point);
void G_ExplodeAndFree(Edict *self);
void G_ExplodeAndFreeAlt(Edict *self);

// ---------------------------------------------------------------------------
// End-of-frame player view and animation (p_view.cpp)

void G_ClientEndFrame(Edict *ent);
void G_SetPlayerAnimation(Edict *ent);
void G_AddBlend(float r, float g, float b, float a, vec4_t blend);
// "sounds/players/<model>/<name>" for a name beginning with '*', else null;
// in a buffer the next call reuses.
const char *G_PlayerSoundPath(const Edict *ent, const char *name);
float G_ViewRoll(const vec3_t velocity, const vec3_t right);

// ---------------------------------------------------------------------------
// Intermission, scoreboard and HUD statistics (p_hud.cpp)

void G_StartIntermission(Edict *changelevel);
void G_MoveToIntermission(Edict *ent);
// The layout text, in a buffer the next build overwrites.
const char *G_BuildScoreboard(Edict *viewer, Edict *killer);
void G_SendScoreboard(Edict *ent);
void G_ToggleScoreboard(Edict *ent);
void G_ShowHelpScreen(Edict *ent);
void G_ToggleHelp(Edict *ent);
void G_UpdateHudStats(Edict *ent);

// ---------------------------------------------------------------------------
// Capture the flag: flags, teams, scoring and techs (g_ctf.cpp), team chat
// (g_ctf_chat.cpp), match mode, menus and lists (g_ctf_match.cpp)

struct MenuEntry;

constexpr int CTF_TEAM1 = 1;                  // red
constexpr int CTF_TEAM2 = 2;                  // blue
constexpr int CTF_FLAG_DROPPED = 0x10000;     // spawnflag of a dropped flag or a loose tech
// Where team maps put their players: first spawns and later ones, per team.
constexpr const char *TEAM_SPAWN_MARKERS[] = {"team_CTF_redspawn", "team_CTF_bluespawn", "team_CTF_redplayer",
                                              "team_CTF_blueplayer"};
constexpr int DF_CTF_FORCEJOIN = 0x20000;
constexpr int DF_CTF_NO_TECH = 0x80000;
constexpr int EF_FLAG1 = 0x1000;
constexpr int EF_FLAG2 = 0x2000;
constexpr int EF_TEAM1 = 0x800;
constexpr int EF_TEAM2 = 0x400;

constexpr int CTF_MATCH_NONE = 0;
constexpr int CTF_MATCH_SETUP = 1;
constexpr int CTF_MATCH_PREGAME = 2;
constexpr int CTF_MATCH_GAME = 3;
constexpr int CTF_MATCH_POST = 4;

constexpr int ELECTION_NONE = 0;
constexpr int ELECTION_MATCH = 1;
constexpr int ELECTION_ADMIN = 2;

constexpr int MAX_CTF_GHOSTS = 256;
constexpr int CTF_ELECTION_TEXT = 256;

// A player's match record, reachable again by its ghost code.
struct CTFGhost {
    char name[16];
    std::int32_t number;
    std::int32_t deaths;
    std::int32_t kills;
    std::int32_t captures;
    std::int32_t base_defences;
    std::int32_t carrier_defences;
    std::int32_t code;
    std::int32_t team;
    std::int32_t score;
    Edict *ent;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(CTFGhost) == 56);
#endif

// Cleared at every map start.
struct CTFGame {
    std::int32_t team1_captures;
    std::int32_t team2_captures;
    std::int32_t team1_total;
    std::int32_t team2_total;
    float last_capture_time;
    std::int32_t last_capturing_team;
    std::int32_t match_state;
    float match_time;
    std::int32_t election;
    Edict *elector;
    std::int32_t election_votes;
    std::int32_t election_needed;
    float election_time;
    char election_text[CTF_ELECTION_TEXT];
    std::int32_t warned;
    CTFGhost ghosts[MAX_CTF_GHOSTS];
};

extern CTFGame ctfgame;

extern Cvar *ctf_forcejoin;
extern Cvar *competition;
extern Cvar *matchlock;
extern Cvar *electpercentage;
extern Cvar *matchtime;
extern Cvar *matchsetuptime;
extern Cvar *matchstarttime;
extern Cvar *admin_password;
extern Cvar *allow_admin;
extern Cvar *warn_unbalanced;

// Team spawn markers: positions only.
void Spawn_team_CTF_redspawn(Edict *ent);
void Spawn_team_CTF_bluespawn(Edict *ent);
void Spawn_team_CTF_redplayer(Edict *ent);
void Spawn_team_CTF_blueplayer(Edict *ent);

void CTFRegisterCvars();
void CTFPrecacheHudPics();
void CTFLevelInit();
const char *CTFNameOfTeam(int team);
const char *CTFOpposingTeamName(int team);
int CTFOpposingTeam(int team);
void CTFChooseTeam(GameClient *client);
Edict *CTFSelectTeamSpawn(Edict *ent);
void CTFSetPlayerSkin(Edict *ent, const char *skin);
int CTFPickupFlag(Edict *flag, Edict *player);
void CTFRefuseFlagDrop(Edict *player, Item *item);
void CTFFlagSetup(Edict *ent);
void CTFDroppedFlagThink(Edict *ent);
void CTFDroppedFlagTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags);
void CTFDropCarriedFlag(Edict *player);
void CTFReturnFlagToBase(int team);
void CTFReturnBothFlags();
void CTFAwardFragBonuses(Edict *victim, Edict *inflictor, Edict *attacker);
void CTFPlayerHurt(Edict *victim, Edict *attacker);
int CTFCanSee(Edict *target, Edict *viewer);
void CTFSetCarrierEffects(Edict *ent);
void CTFSetTeamEffects(Edict *ent, int effect);
void CTFSumTeamScores();
void CTFSetHudStats(Edict *ent);
void CTFUpdateIdView(Edict *ent);
void Cmd_Id_f(Edict *ent);
// The player's team, 0 for none or a team number that is neither.
int CTFTeamOf(const Edict *ent);
// After a level was read from a save: entity pointers of the mode go.
void CTFForgetEntities();

void CTFScheduleTechs();
void CTFPlaceAllTechs(Edict *placer);
void CTFRespawnAllTechs();
void CTFTechWander(Edict *tech);
int CTFPickupTech(Edict *item, Edict *player);
void CTFDropTech(Edict *player, Item *item);
Item *CTFCarriedTech(Edict *player);
Edict *CTFDropCarriedTech(Edict *player);
void CTFRespawnTech(Edict *tech);
int CTFResistDamage(Edict *target, int damage);
int CTFStrengthenDamage(Edict *attacker, int damage);
void CTFTechRegenerate(Edict *player);
int CTFHasRegenTech(Edict *player);

void CTFTeamSay(Edict *ent, const char *text);
void CTFMacroLocation(Edict *ent, char *out, int size);
void CTFMacroArmor(Edict *ent, char *out, int size);
void CTFMacroHealth(Edict *ent, char *out, int size);
void CTFMacroTech(Edict *ent, char *out, int size);
void CTFMacroWeapon(Edict *ent, char *out, int size);
void CTFMacroNearby(Edict *ent, char *out, int size);

int CTFMatchInSetup();
int CTFMatchInProgress();
void CTFResetMatch();
int CTFResetAfterMatch();
int CTFStartElection(Edict *elector, int kind, const char *text);
void CTFElectionYes(Edict *ent);
void CTFElectionNo(Edict *ent);
void CTFElectionPassed();
void CTFGiveGhostRecord(Edict *ent);
void CTFShowAdminMenu(Edict *ent);
void Cmd_Admin_f(Edict *ent);
void Cmd_Boot_f(Edict *ent);
void Cmd_Ghost_f(Edict *ent);
// A player left: an election it asked for ends.
void CTFClientDisconnected(Edict *ent);

int CTFSetupNewClient(Edict *ent);
void CTFShowJoinMenu(Edict *ent);
void CTFRefreshJoinMenu(Edict *ent);
void CTFEnterTeam(Edict *ent, int team);
void CTFSetLevelNameEntry(MenuEntry *entry);
const char *CTFScoreboardLayout(Edict *ent, Edict *killer);
void Cmd_PlayerList_f(Edict *ent);
void Cmd_Stats_f(Edict *ent);

// ---------------------------------------------------------------------------
// Server commands and the address filter (g_svcmds.cpp)

constexpr int MAX_IP_FILTERS = 1024;
constexpr std::uint32_t IP_FILTER_FREE = 0xFFFFFFFFu;

// Four address bytes each, the first written part in the lowest byte.
struct IpFilter {
    std::uint32_t mask;
    std::uint32_t compare;
};

extern IpFilter ip_filters[MAX_IP_FILTERS];
extern int num_ip_filters;

void G_ServerCommand();
// "a.b.c.d" or "a.b.c.d:port", decimal, each part in range.
bool G_AddressWellFormed(const char *text);
// Non-zero when the address must be refused; anything that is not
// "a.b.c.d[:port]" is.
int G_FilterPacket(const char *address);
int G_ParseIpFilter(const char *text, IpFilter *out);
void Svcmd_Test_f();
void Svcmd_AddIp_f();
void Svcmd_RemoveIp_f();
void Svcmd_ListIp_f();
void Svcmd_WriteIp_f();
// Empties the filter table (it otherwise lives as long as the module).
void G_ResetIpFilters();

// ---------------------------------------------------------------------------
// Game save files (g_save.cpp)

void WriteGame(const char *path, int autosave);
void ReadGame(const char *path);
void WriteLevel(const char *path);
void ReadLevel(const char *path);
// Every byte of every saved record is in its field table, and no callback
// is listed twice; why not, when not.
bool G_SaveTablesCoverRecords(char *why, int size);
int G_SaveCallbackCount();
// The file's layout, for tools that check it: the bytes of a record's fixed
// part (field null), or where a field of the record begins in it; -1 when
// there is no such record or field. Records: "Edict", "GameClient",
// "LevelLocals", "GameLocals" and their parts.
int G_SaveLayout(const char *record, const char *field);
constexpr int SAVE_LEVEL_HEADER = 36;   // stamp, two record sizes, callback list, slot counts
constexpr int SAVE_GAME_HEADER = 24;    // stamp, two record sizes

// ---------------------------------------------------------------------------
// Monster perception (g_ai.cpp) and the player trail (p_trail.cpp)

void AI_PickSightClient();
// The line between the two entities' eyes is clear (a point trace, mask 25).
int AI_IsVisible(Edict *self, Edict *other);
void AI_OnTargetFound(Edict *self);
void AI_HuntTarget(Edict *self);

void G_TrailInit();
void G_TrailAdd(const vec3_t spot);
// The newest marker; null while no trail is laid (deathmatch).
Edict *G_TrailLastSpot();
Edict *G_TrailPickFirst(Edict *monster);
Edict *G_TrailPickNext(Edict *monster);
// After a level was read from a save: the markers are found again.
void G_TrailRelocate();

// ---------------------------------------------------------------------------
// Menus (p_menu.cpp)

using MenuSelectFn = void (*)(Edict *ent, Menu *menu);

constexpr int MENU_LAYOUT_SIZE = 1024;

// One line of a menu. flags: bits 0-1 the alignment (0 left, 1 centred,
// 2 right), flags / 16 the colour code. A null or empty text is a blank
// line; a leading '*' is not drawn but counts in the width.
struct MenuEntry {
    const char *text;
    std::int32_t flags;
    MenuSelectFn select;   // null: the line cannot be selected
};

// The open menu of one client, with its own copies of the entries.
struct Menu {
    MenuEntry *entries;
    std::int32_t cursor;   // -1 when no entry is selectable
    std::int32_t num_entries;
    std::int32_t x;
    std::int32_t y;
    void *arg;
};

Menu *Menu_Open(Edict *ent, const MenuEntry *entries, int cursor, int num_entries, int x, int y, void *arg);
void Menu_Close(Edict *ent);
void Menu_SetEntry(MenuEntry *entry, const char *text, int flags, MenuSelectFn select);
// In a buffer the next build overwrites; null without an open menu.
const char *Menu_BuildLayout(Edict *ent);
void Menu_Refresh(Edict *ent);
void Menu_Next(Edict *ent);
void Menu_Prev(Edict *ent);
void Menu_Select(Edict *ent);
char Menu_ColourDigit(int flags);

// ---------------------------------------------------------------------------
// Chase camera (g_chase.cpp)

void G_ChaseCam_Start(Edict *ent);
void G_ChaseCam_Update(Edict *ent);
void G_ChaseCam_Input(Edict *ent, UserCmd *cmd);
void G_ChaseCam_Next(Edict *ent);
void G_ChaseCam_Prev(Edict *ent);
void G_ChaseCam_ToggleMode(Edict *ent);
void G_ChaseCam_FirstPerson(Edict *ent);
void G_ChaseCam_ThirdPerson(Edict *ent);

// ---------------------------------------------------------------------------
// Teams, warm-up, match and votes (g_match.cpp)

constexpr int MATCH_STATE_WARMUP = 1;
constexpr int MATCH_STATE_COUNTDOWN = 2;
constexpr int MATCH_STATE_PLAYING = 3;
constexpr int MATCH_STATE_POSTMATCH = 4;

constexpr int VOTE_NONE = 0;
constexpr int VOTE_MAP = 1;
constexpr int VOTE_MODE = 2;
constexpr int VOTE_TIMELIMIT = 3;
constexpr int VOTE_LIMIT = 4;
constexpr int VOTE_RESTART = 5;
constexpr int VOTE_KICK = 6;
constexpr int VOTE_CLIENTKICK = 7;
constexpr int VOTE_REFEREE = 8;
constexpr int VOTE_TEAMS = 9;

constexpr int MATCH_NUM_TEAMS = 4;
constexpr int TEAM_MENU_ENTRIES = 13;

struct MatchRecord {
    std::int32_t state;
    float warmup_start;   // the "warmup" limit counts from here
    float start_time;     // countdown: when the match starts; match: when it started
    float end_time;
};

struct VoteRecord {
    std::int32_t vote_kind;   // VOTE_NONE when none runs
    float vote_start_time;
    char vote_arg[256];
    Edict *referee;
};

extern MatchRecord match_record;
extern VoteRecord vote_record;
extern const char *const team_names[MATCH_NUM_TEAMS + 1];
extern const MenuEntry TeamMenu[TEAM_MENU_ENTRIES];
extern const MenuEntry ReadyMenu[2];
extern const MenuEntry NotReadyMenu[2];

void G_Match_RegisterCvars();
void G_Match_Reset();
void G_Match_Think();
void G_Match_ClientSpawned(Edict *ent);
// Ends the referee status of a player who leaves.
void G_Match_ClientDisconnected(Edict *ent);
void G_Match_Start();
void G_Match_End();
void G_Match_WarmupLoadout(Edict *ent);
void G_Match_SetReady(Edict *ent, int ready);
void G_Match_BecomeSpectator(Edict *ent);
int G_Match_JoinTeam(Edict *ent, int team);
// The skin a player of the team wears: the skin's model folder (or the
// default one) and the team word.
void G_Match_TeamSkin(const char *skin, int team, char *out, int size);
void G_Match_TeamMenu(Edict *ent);
void G_Match_MenuJoinTeam1(Edict *ent, Menu *menu);
void G_Match_MenuJoinTeam2(Edict *ent, Menu *menu);
void G_Match_MenuJoinTeam3(Edict *ent, Menu *menu);
void G_Match_MenuJoinTeam4(Edict *ent, Menu *menu);
void G_Match_MenuSpectator(Edict *ent, Menu *menu);
void Cmd_CallVote_f(Edict *ent);
void G_Vote_Begin(Edict *ent, int kind, const char *arg);
void Cmd_Vote_f(Edict *ent);
void Cmd_Ref_f(Edict *ent);
void Cmd_Unreferee_f(Edict *ent);
// [A-Za-z0-9_-] segments joined by single '/', short enough for a map path.
bool G_VoteMapNameValid(const char *name);

// ---------------------------------------------------------------------------
// Client commands (g_cmds.cpp)

void G_OnClientCommand(SharedEdict *ent);
void Cmd_Say_f(Edict *ent, int team, int fallback);
int G_ChatFloodCheck(Edict *ent);
// In a buffer the next call overwrites.
const char *G_SkinTeamKey(Edict *ent);
// Both players have the same team key of their skins (dmflags 0x40: the
// skin, 0x80: the model).
int G_SameSkinTeam(Edict *a, Edict *b);
void G_Inventory_SelectNext(Edict *ent, int mask);
void G_Inventory_ValidateSelection(Edict *ent);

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
bool GI_FileExists(const char *name);
void GI_LocateEntities(Edict *edicts, int edict_size, int num_edicts, int max_edicts);

#define G_Alloc(pool, size) GI_MemAlloc((pool), (size), __FILE__, __LINE__)
#define G_Free(block) GI_MemFree((block), __FILE__, __LINE__)

// ---------------------------------------------------------------------------
// Entities and utilities (g_utils.cpp)

inline int G_EntityNumber(const Edict *ent) { return static_cast<int>(ent - game.edicts); }
inline Edict *G_EntityFor(SharedEdict *ent) { return reinterpret_cast<Edict *>(ent); }
inline GameClient *G_ClientOf(const Edict *ent) { return reinterpret_cast<GameClient *>(ent->shared.client); }

Edict *ED_Alloc();
// The last quarter of the entity array is kept for what the map and the
// players need: gibs and debris never take it, and dropped items give way
// in it (G_DropItem).
int G_RulesReserve();
// At least count slots that ED_Alloc would hand out now.
bool G_EntitySlotsFree(int count);
void G_InitEntitySlot(Edict *ent);
void G_FreeEntity(Edict *ent);
// Slots were set free or taken other than through ED_Alloc and G_FreeEntity
// (a map start, a load, a record cleared whole): ED_Alloc looks at the
// whole array again before it hands out the next one.
void G_EntitySlotsChanged();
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
// Clients (p_client.cpp)

// Export entries.
int G_OnClientConnect(SharedEdict *ent, char *userinfo);
void G_OnClientBegin(SharedEdict *ent);
void G_OnClientUserinfo(SharedEdict *ent, char *userinfo);
void G_OnClientDisconnect(SharedEdict *ent);
void G_OnClientThink(SharedEdict *ent, UserCmd *cmd);

void G_ClientPreFrame(Edict *ent);
void G_SpawnClient(Edict *ent);
void G_RespawnClient(Edict *ent);
void G_SelectSpawnPoint(Edict *ent, vec3_t origin, vec3_t angles);
// The spots a deathmatch spawn walks: the deathmatch starts, or, on a map
// that has none (as team maps of this format mark their spawns), its player
// starts without a targetname and its team spawn markers.
Edict *G_NextSpawnSpot(Edict *from, const char *classname);   // classname null: the fallback spots
const char *G_DeathmatchSpotClass();   // "info_player_deathmatch", or null when the map has none
// A random spot of the class (null: the fallback spots), leaving out the two
// nearest to a living player when there are more than two; null when the
// map has none.
Edict *G_SelectSpotAwayFromPlayers(const char *classname);
Edict *G_SelectRandomSpawnPoint();
Edict *G_SelectFarthestSpawnPoint();
float G_NearestPlayerDistance(const Edict *spot);
void G_InitClientInventory(GameClient *client);
void G_ResetLevelData(GameClient *client);
void G_SaveClientHealth();
void G_RestoreClientHealth(Edict *ent);
void G_InitBodyQueue();
void G_CopyToCorpse(Edict *ent);
void Player_Die(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point);
void G_PlayerPain(Edict *self, Edict *other, float kick, int damage);
void G_DropDeathItems(Edict *self);
void G_FaceKiller(Edict *self, Edict *inflictor, Edict *attacker);
void G_ReportDeath(Edict *self, Edict *inflictor, Edict *attacker);
void G_PlayerTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end);

void Spawn_info_player_start(Edict *ent);
void Spawn_info_player_deathmatch(Edict *ent);
void Spawn_info_player_coop(Edict *ent);
void Spawn_info_player_intermission(Edict *ent);

// ---------------------------------------------------------------------------
// Entity physics (g_phys.cpp)

void SV_Physics(Edict *ent);
void SV_AddGravity(Edict *ent);
bool SV_ThinkIfDue(Edict *ent);
void SV_ClampVelocity(Edict *ent);
int SV_ClipEntityVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
int SV_SlideEntity(Edict *ent, float time, int mask);
// The entity that stopped the last push that failed.
Edict *SV_PushObstacle();

// ---------------------------------------------------------------------------
// Step movement and ground (g_monster.cpp)

void G_CheckGround(Edict *ent);
void G_CategorizeWater(Edict *ent);
void Monster_DropToFloor(Edict *ent);
void G_SetAttackFinished(Edict *ent, float seconds);
int Monster_CheckBottom(Edict *ent);
int Monster_MoveStep(Edict *ent, const vec3_t move, int relink);
int Monster_WalkMove(Edict *ent, float yaw, float dist);
void G_MonsterDeathUse(Edict *self);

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

// ---------------------------------------------------------------------------
// Movers (g_func.cpp)

// MoverInfo.state: for plats the top is the start; for doors and buttons
// the top is open (pressed).
constexpr int MOVER_TOP = 0;
constexpr int MOVER_BOTTOM = 1;
constexpr int MOVER_UP = 2;
constexpr int MOVER_DOWN = 3;

// Sound channels beside CHAN_AUTO, and the attenuation of mover sounds.
constexpr int CHAN_VOICE = 2;
constexpr int CHAN_ITEM = 3;
constexpr int CHAN_BODY = 4;
constexpr float ATTN_STATIC = 3.0f;

// Damage flag and means of death of the world's own damage.
constexpr int DFLAG_ENERGY = 0x4;
constexpr int MOD_CRUSH = 22;
constexpr int MOD_TARGET_EXPLOSION = 26;
constexpr int MOD_BARREL = 27;
constexpr int MOD_BOMB = 28;
constexpr int MOD_EXIT = 29;
constexpr int MOD_SPLASH = 30;
constexpr int MOD_TARGET_LASER = 31;
constexpr int MOD_TRIGGER_HURT = 32;

// Entity events raised by the world.
constexpr int EV_JUMP_PAD = 8;
constexpr int EV_PLAYER_TELEPORT_IN = 12;
constexpr int EV_PLAYER_TELEPORT_OUT = 13;
constexpr int EV_EXPLOSION = 15;
constexpr int EV_EXPLOSION_GROUND = 16;
constexpr int EV_SPLASH = 23;
constexpr int EV_TELEPORT = 44;

// A team slave plays no sound of its own and is moved by its master.
inline bool G_IsTeamSlave(const Edict *ent) { return (ent->flags & FL_TEAMSLAVE) != 0; }

void Mover_Start(Edict *ent, const vec3_t dest, ThinkFn end);
void Mover_Begin(Edict *ent);
void Mover_Final(Edict *ent);
void Mover_Done(Edict *ent);
void Mover_AccelThink(Edict *ent);
void Mover_PlanAccel(MoverInfo *mover);
void Mover_Accelerate(MoverInfo *mover);
void Mover_AngleStart(Edict *ent, ThinkFn end);
void Mover_AngleBegin(Edict *ent);
void Mover_AngleFinal(Edict *ent);
void Mover_AngleDone(Edict *ent);

// A brush entity without a model is dropped with a developer message
// instead of ending the level; true when it was.
bool G_DropModelless(Edict *ent);

void Spawn_func_plat(Edict *ent);
void Spawn_func_rotating(Edict *ent);
void Spawn_func_button(Edict *ent);
void Spawn_func_door(Edict *ent);
void Spawn_func_door_rotating(Edict *ent);
void Spawn_func_water(Edict *ent);
void Spawn_func_door_secret(Edict *ent);
void Spawn_func_train(Edict *ent);
void Spawn_trigger_elevator(Edict *ent);
void Spawn_func_timer(Edict *ent);
void Spawn_func_conveyor(Edict *ent);
void Spawn_func_killbox(Edict *ent);
void Spawn_func_bobbing(Edict *ent);
void Spawn_func_pendulum(Edict *ent);

// Trains; the decorative ships ride their corners with these too.
void train_next(Edict *train);
void train_find(Edict *train);
void train_resume(Edict *train);
void train_on_use(Edict *train, Edict *other, Edict *activator);

// ---------------------------------------------------------------------------
// Triggers (g_trigger.cpp)

void G_InitTrigger(Edict *ent);

void Spawn_trigger_multiple(Edict *ent);
void Spawn_trigger_once(Edict *ent);
void Spawn_trigger_relay(Edict *ent);
void Spawn_trigger_counter(Edict *ent);
void Spawn_trigger_always(Edict *ent);
void Spawn_trigger_push(Edict *ent);
void Spawn_trigger_hurt(Edict *ent);
void Spawn_trigger_gravity(Edict *ent);
void Spawn_trigger_monsterjump(Edict *ent);
void Spawn_trigger_teleport(Edict *ent);
void Spawn_info_teleport_destination(Edict *ent);

// ---------------------------------------------------------------------------
// Targets (g_target.cpp)

void Spawn_target_temp_entity(Edict *ent);
void Spawn_target_speaker(Edict *ent);
void Spawn_target_help(Edict *ent);
void Spawn_target_secret(Edict *ent);
void Spawn_target_goal(Edict *ent);
void Spawn_target_explosion(Edict *ent);
void Spawn_target_changelevel(Edict *ent);
void Spawn_target_splash(Edict *ent);
void Spawn_target_spawner(Edict *ent);
void Spawn_target_blaster(Edict *ent);
void Spawn_target_crosslevel_trigger(Edict *ent);
void Spawn_target_crosslevel_target(Edict *ent);
void Spawn_target_laser(Edict *ent);
void Spawn_target_earthquake(Edict *ent);
void Spawn_target_position(Edict *ent);
void Spawn_target_location(Edict *ent);
void Spawn_target_print(Edict *ent);

// ---------------------------------------------------------------------------
// Map utility, breakable and decorative entities (g_misc.cpp)

void Spawn_info_null(Edict *ent);
void Spawn_light(Edict *ent);
void Spawn_misc_model(Edict *ent);
void Spawn_info_notnull(Edict *ent);
void Spawn_info_camp(Edict *ent);
// Keeps the entity as an unlinked marker; deathmatch starts become these.
void Spawn_misc_teleporter_dest(Edict *ent);
void Spawn_path_corner(Edict *ent);
void Spawn_point_combat(Edict *ent);
void Spawn_viewthing(Edict *ent);
void Spawn_func_wall(Edict *ent);
void Spawn_func_static(Edict *ent);
void Spawn_func_object(Edict *ent);
void Spawn_func_explosive(Edict *ent);
void Spawn_misc_explobox(Edict *ent);
void Spawn_target_character(Edict *ent);
void Spawn_target_string(Edict *ent);
void Spawn_func_clock(Edict *ent);
void Spawn_misc_portal_surface(Edict *ent);
void Spawn_misc_portal_camera(Edict *ent);

void Spawn_misc_banner(Edict *ent);
void Spawn_misc_blackhole(Edict *ent);
void Spawn_misc_eastertank(Edict *ent);
void Spawn_misc_easterchick(Edict *ent);
void Spawn_misc_easterchick2(Edict *ent);
void Spawn_misc_bigviper(Edict *ent);
void Spawn_misc_satellite_dish(Edict *ent);
void Spawn_light_mine1(Edict *ent);
void Spawn_light_mine2(Edict *ent);
void Spawn_misc_deadsoldier(Edict *ent);
void Spawn_misc_viper(Edict *ent);
void Spawn_misc_kelvar_ship(Edict *ent);
void Spawn_misc_viper_bomb(Edict *ent);
void Spawn_misc_gib_arm(Edict *ent);
void Spawn_misc_gib_leg(Edict *ent);
void Spawn_misc_gib_head(Edict *ent);
