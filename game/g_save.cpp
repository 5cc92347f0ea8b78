// The game's own save files: "game.ssv" (the game-wide record and every
// client) and "<map>.sav" (the level record and every entity in use).
//
// Records are written field by field, little-endian, from the tables below,
// never as memory images: the files mean the same whatever this compiler
// does with pointers and padding. Pointers travel as indexes (entities,
// clients, item rows) and callbacks as ids into one registry, so a file can
// name only code that the registry lists, and only in a slot of its kind.
// Everything read back is range-checked before it is used.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/g_local.h"

// Callbacks of the map's entities, defined with them and named here only
// so that the save registry can list them.
using ThinkSig = void(Edict *self);
using BlockedSig = void(Edict *self, Edict *other);
using TouchSig = void(Edict *self, Edict *other, Plane *plane, int surface_flags);
using UseSig = void(Edict *self, Edict *other, Edict *activator);
using DieSig = void(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point);
// Naming a function type here declares functions, not variables. The registry takes their
// addresses, so the signature has to agree with the one each function is defined with.
BlockedSig bobbing_on_blocked, door_on_blocked, pendulum_on_blocked, plat_on_blocked, rotating_on_blocked,
           secret_door_on_blocked, train_on_blocked;
DieSig button_on_killed, door_on_killed, secret_door_on_killed;
ThinkSig bobbing_think, button_pressed, button_ready, button_release, door_close, door_reached_bottom,
         door_reached_top, door_spawn_trigger, door_team_speeds, elevator_init, pendulum_think, plat_lower,
         plat_reached_bottom, plat_reached_top, rotating_slow_down, rotating_speed_up, secret_door_done,
         secret_door_move1, secret_door_move2, secret_door_move3, secret_door_move4, secret_door_move5,
         secret_door_move6, timer_fire, train_reached_corner;
TouchSig button_on_touch, door_on_touch, door_trigger_touch, plat_trigger_touch, rotating_on_touch;
UseSig bobbing_on_use, button_on_use, conveyor_on_use, door_on_use, elevator_on_use, killbox_on_use,
       pendulum_on_use, plat_on_use, rotating_on_use, secret_door_on_use, timer_on_use;
ThinkSig G_FindJumpPadTarget, G_TriggerRearm;
TouchSig G_TouchJumpPad, G_TouchMonsterJump, G_TouchTeleporter, G_TouchTriggerGravity, G_TouchTriggerHurt,
         G_TouchTriggerMultiple;
UseSig G_UseTriggerCounter, G_UseTriggerEnable, G_UseTriggerHurt, G_UseTriggerMultiple, G_UseTriggerRelay;
ThinkSig G_TargetCrosslevelThink, G_TargetEarthquakeThink, G_TargetExplosionExplode, G_TargetLaserStart,
         G_TargetLaserThink;
UseSig G_UseTargetBlaster, G_UseTargetChangelevel, G_UseTargetCrosslevelTrigger, G_UseTargetEarthquake,
       G_UseTargetExplosion, G_UseTargetGoal, G_UseTargetHelp, G_UseTargetLaser, G_UseTargetPrint,
       G_UseTargetSecret, G_UseTargetSpawner, G_UseTargetSpeaker, G_UseTargetSplash, G_UseTargetTempEntity;
DieSig G_BarrelDelay, G_BurstFuncExplosive, G_DeadSoldierDie;
ThinkSig G_BannerThink, G_BarrelExplode, G_BlackholeThink, G_BombTumble, G_ClockThink, G_DishThink,
         G_Easterchick2Think, G_EasterchickThink, G_EastertankThink, G_PortalSurfaceFindCamera,
         G_PortalSurfaceThink, G_ReleaseFuncObject, G_ViewthingThink;
TouchSig G_BarrelPush, G_BombHit, G_TouchFuncObject, G_TouchPathCorner, G_TouchPointCombat;
UseSig G_AppearFuncExplosive, G_DropBomb, G_LaunchShip, G_UseBlackhole, G_UseClock, G_UseDish,
       G_UseFuncExplosive, G_UseFuncObject, G_UseFuncWall, G_UseTargetString;

namespace {

// "game.ssv" and "<map>.sav" begin with these (16 bytes, zero-padded).
constexpr int SAVE_STAMP_SIZE = 16;
// The array's unused tail is zero, and all 16 bytes are written and compared, padding included.
constexpr char GAME_STAMP[SAVE_STAMP_SIZE] = "corvan game 1";
constexpr char LEVEL_STAMP[SAVE_STAMP_SIZE] = "corvan level 1";
// Checked when writing and again when reading, so the longest text that can be saved has 4095
// characters.
constexpr int MAX_SAVED_STRING = 4096;   // terminator included
// Bounds the reader's list of strings for one record, sub-records included. The largest user is
// Edict, which has 13 string fields.
constexpr int MAX_RECORD_STRINGS = 32;

// ---------------------------------------------------------------------------
// Callbacks

enum CallbackKind : std::uint8_t {
    // The numeric values go into the fingerprint, so reordering this list makes existing level
    // files unreadable. CB_THINK also fills the unused callback slot of table rows that are not
    // functions.
    CB_THINK,
    CB_BLOCKED,
    CB_TOUCH,
    CB_USE,
    CB_PAIN,
    CB_DIE,
    CB_SIGHT,
    CB_CHECK_ATTACK,
};

using AnyFn = void (*)();

// One registry row. The name feeds the fingerprint and the duplicate check, and kind and fn
// together identify a callback when an entity is written.
struct Callback {
    const char *name;
    CallbackKind kind;
    AnyFn fn;
};

template <typename Fn>
AnyFn G_AnyFn(Fn fn) {
    // A function pointer may be converted to another function pointer type and back without loss,
    // which is enough to store and compare it here. It must not be called through AnyFn.
    return reinterpret_cast<AnyFn>(fn);
}

// Each macro names the slot's pointer type explicitly, so a function with the wrong signature
// fails to compile instead of landing in a slot of another kind. The stringized name keeps text
// and address in one place.
#define SAVE_THINK(f) {#f, CB_THINK, G_AnyFn<ThinkFn>(f)}
#define SAVE_BLOCKED(f) {#f, CB_BLOCKED, G_AnyFn<BlockedFn>(f)}
#define SAVE_TOUCH(f) {#f, CB_TOUCH, G_AnyFn<TouchFn>(f)}
#define SAVE_USE(f) {#f, CB_USE, G_AnyFn<UseFn>(f)}
#define SAVE_PAIN(f) {#f, CB_PAIN, G_AnyFn<PainFn>(f)}
#define SAVE_DIE(f) {#f, CB_DIE, G_AnyFn<DieFn>(f)}

// Every callback a saved entity may hold. Appending keeps no old file
// readable: the fingerprint of the whole list is in every level file.
const Callback save_callbacks[] = {
    // Entities and items.
    SAVE_THINK(G_FreeEntity),
    SAVE_THINK(Think_Delay),
    SAVE_THINK(droptofloor),
    SAVE_THINK(G_ItemRespawnThink),
    SAVE_THINK(G_MegaHealthThink),
    SAVE_THINK(G_DropItemMakeTouchable),
    SAVE_TOUCH(G_TouchItem),
    SAVE_TOUCH(G_DropItemTouch),
    // Players.
    SAVE_PAIN(G_PlayerPain),
    SAVE_DIE(Player_Die),
    // Movers.
    SAVE_THINK(Mover_Begin),
    SAVE_THINK(Mover_Final),
    SAVE_THINK(Mover_Done),
    SAVE_THINK(Mover_AccelThink),
    SAVE_THINK(Mover_AngleBegin),
    SAVE_THINK(Mover_AngleFinal),
    SAVE_THINK(Mover_AngleDone),
    SAVE_THINK(train_next),
    SAVE_THINK(train_find),
    SAVE_THINK(train_resume),
    SAVE_USE(train_on_use),
    SAVE_THINK(Monster_DropToFloor),
    // Weapons, gibs and debris.
    SAVE_THINK(G_GrenadeExplode),
    SAVE_TOUCH(G_GrenadeTouch),
    SAVE_TOUCH(G_RocketTouch),
    SAVE_TOUCH(G_PlasmaTouch),
    SAVE_TOUCH(G_GibLandTouch),
    SAVE_THINK(G_GibAnimateThink),
    SAVE_DIE(G_GibDie),
    SAVE_DIE(G_DebrisDie),
    SAVE_THINK(G_ExplodeAndFree),
    SAVE_THINK(G_ExplodeAndFreeAlt),
    // Capture the flag.
    SAVE_THINK(CTFFlagSetup),
    SAVE_THINK(CTFDroppedFlagThink),
    SAVE_TOUCH(CTFDroppedFlagTouch),
    SAVE_THINK(CTFPlaceAllTechs),
    SAVE_THINK(CTFTechWander),
    // Movers and their triggers.
    SAVE_BLOCKED(bobbing_on_blocked),
    SAVE_BLOCKED(door_on_blocked),
    SAVE_BLOCKED(pendulum_on_blocked),
    SAVE_BLOCKED(plat_on_blocked),
    SAVE_BLOCKED(rotating_on_blocked),
    SAVE_BLOCKED(secret_door_on_blocked),
    SAVE_BLOCKED(train_on_blocked),
    SAVE_DIE(button_on_killed),
    SAVE_DIE(door_on_killed),
    SAVE_DIE(secret_door_on_killed),
    SAVE_THINK(bobbing_think),
    SAVE_THINK(button_pressed),
    SAVE_THINK(button_ready),
    SAVE_THINK(button_release),
    SAVE_THINK(door_close),
    SAVE_THINK(door_reached_bottom),
    SAVE_THINK(door_reached_top),
    SAVE_THINK(door_spawn_trigger),
    SAVE_THINK(door_team_speeds),
    SAVE_THINK(elevator_init),
    SAVE_THINK(pendulum_think),
    SAVE_THINK(plat_lower),
    SAVE_THINK(plat_reached_bottom),
    SAVE_THINK(plat_reached_top),
    SAVE_THINK(rotating_slow_down),
    SAVE_THINK(rotating_speed_up),
    SAVE_THINK(secret_door_done),
    SAVE_THINK(secret_door_move1),
    SAVE_THINK(secret_door_move2),
    SAVE_THINK(secret_door_move3),
    SAVE_THINK(secret_door_move4),
    SAVE_THINK(secret_door_move5),
    SAVE_THINK(secret_door_move6),
    SAVE_THINK(timer_fire),
    SAVE_THINK(train_reached_corner),
    SAVE_TOUCH(button_on_touch),
    SAVE_TOUCH(door_on_touch),
    SAVE_TOUCH(door_trigger_touch),
    SAVE_TOUCH(plat_trigger_touch),
    SAVE_TOUCH(rotating_on_touch),
    SAVE_USE(bobbing_on_use),
    SAVE_USE(button_on_use),
    SAVE_USE(conveyor_on_use),
    SAVE_USE(door_on_use),
    SAVE_USE(elevator_on_use),
    SAVE_USE(killbox_on_use),
    SAVE_USE(pendulum_on_use),
    SAVE_USE(plat_on_use),
    SAVE_USE(rotating_on_use),
    SAVE_USE(secret_door_on_use),
    SAVE_USE(timer_on_use),
    // Triggers.
    SAVE_THINK(G_FindJumpPadTarget),
    SAVE_THINK(G_TriggerRearm),
    SAVE_TOUCH(G_TouchJumpPad),
    SAVE_TOUCH(G_TouchMonsterJump),
    SAVE_TOUCH(G_TouchTeleporter),
    SAVE_TOUCH(G_TouchTriggerGravity),
    SAVE_TOUCH(G_TouchTriggerHurt),
    SAVE_TOUCH(G_TouchTriggerMultiple),
    SAVE_USE(G_UseTriggerCounter),
    SAVE_USE(G_UseTriggerEnable),
    SAVE_USE(G_UseTriggerHurt),
    SAVE_USE(G_UseTriggerMultiple),
    SAVE_USE(G_UseTriggerRelay),
    // Targets.
    SAVE_THINK(G_TargetCrosslevelThink),
    SAVE_THINK(G_TargetEarthquakeThink),
    SAVE_THINK(G_TargetExplosionExplode),
    SAVE_THINK(G_TargetLaserStart),
    SAVE_THINK(G_TargetLaserThink),
    SAVE_USE(G_UseTargetBlaster),
    SAVE_USE(G_UseTargetChangelevel),
    SAVE_USE(G_UseTargetCrosslevelTrigger),
    SAVE_USE(G_UseTargetEarthquake),
    SAVE_USE(G_UseTargetExplosion),
    SAVE_USE(G_UseTargetGoal),
    SAVE_USE(G_UseTargetHelp),
    SAVE_USE(G_UseTargetLaser),
    SAVE_USE(G_UseTargetPrint),
    SAVE_USE(G_UseTargetSecret),
    SAVE_USE(G_UseTargetSpawner),
    SAVE_USE(G_UseTargetSpeaker),
    SAVE_USE(G_UseTargetSplash),
    SAVE_USE(G_UseTargetTempEntity),
    // Other map entities.
    SAVE_DIE(G_BarrelDelay),
    SAVE_DIE(G_BurstFuncExplosive),
    SAVE_DIE(G_DeadSoldierDie),
    SAVE_THINK(G_BannerThink),
    SAVE_THINK(G_BarrelExplode),
    SAVE_THINK(G_BlackholeThink),
    SAVE_THINK(G_BombTumble),
    SAVE_THINK(G_ClockThink),
    SAVE_THINK(G_DishThink),
    SAVE_THINK(G_Easterchick2Think),
    SAVE_THINK(G_EasterchickThink),
    SAVE_THINK(G_EastertankThink),
    SAVE_THINK(G_PortalSurfaceFindCamera),
    SAVE_THINK(G_PortalSurfaceThink),
    SAVE_THINK(G_ReleaseFuncObject),
    SAVE_THINK(G_ViewthingThink),
    SAVE_TOUCH(G_BarrelPush),
    SAVE_TOUCH(G_BombHit),
    SAVE_TOUCH(G_TouchFuncObject),
    SAVE_TOUCH(G_TouchPathCorner),
    SAVE_TOUCH(G_TouchPointCombat),
    SAVE_USE(G_AppearFuncExplosive),
    SAVE_USE(G_DropBomb),
    SAVE_USE(G_LaunchShip),
    SAVE_USE(G_UseBlackhole),
    SAVE_USE(G_UseClock),
    SAVE_USE(G_UseDish),
    SAVE_USE(G_UseFuncExplosive),
    SAVE_USE(G_UseFuncObject),
    SAVE_USE(G_UseFuncWall),
    SAVE_USE(G_UseTargetString),
};
// Ids in a file run from 1 to this number, since 0 means no callback.
constexpr int NUM_SAVE_CALLBACKS = static_cast<int>(sizeof save_callbacks / sizeof save_callbacks[0]);

// FNV-1a over the kinds and names in order: what a level file's callback
// ids mean.
std::uint32_t G_CallbackFingerprint() {
    // Any row added, removed, renamed, moved or given another kind changes the result, and
    // ReadLevel then refuses the file. Without this an id could silently select a different
    // function.
    std::uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    for (const Callback &cb : save_callbacks) {
        mix(static_cast<unsigned char>(cb.kind));
        for (const char *c = cb.name; *c; c++)
            mix(static_cast<unsigned char>(*c));
        // Marks the end of a row, so that characters cannot shift from one name to the next and
        // hash alike.
        mix('\n');
    }
    return h;
}

// 0 for none, row + 1 for a listed one, -1 for one the registry lacks.
int G_CallbackId(AnyFn fn, CallbackKind kind) {
    // The kind has to match as well as the address: a function registered for another kind of slot
    // counts as unlisted, and the save fails instead of writing an id that the reader would
    // reject.
    if (!fn)
        return 0;
    for (int i = 0; i < NUM_SAVE_CALLBACKS; i++)
        if (save_callbacks[i].fn == fn && save_callbacks[i].kind == kind)
            return i + 1;
    return -1;
}

// ---------------------------------------------------------------------------
// Field tables

enum SaveKind : std::uint8_t {
    // The kind decides both the width in memory and the form in the file. A new kind needs a case
    // in G_WriteFields and G_ReadFields, and has to be right in G_EncodedSize, G_FieldBytes,
    // G_FieldAlign and G_SaveLayout, whose defaults would otherwise apply.
    SK_I32,
    SK_F32,
    SK_U8,
    SK_I16,
    SK_U16,
    SK_CHARS,          // a fixed char array, count bytes, terminated on reading
    SK_STRING,         // const char *, in the level pool
    SK_ENTITY,         // Edict *
    SK_SHARED_ENTITY,  // SharedEdict *
    SK_CLIENT,         // SharedClient *
    SK_ITEM,           // Item *
    SK_FUNCTION,       // a callback of `callback` kind
    SK_DATA,           // monster animation data
    SK_RESET,          // count bytes not saved: cleared on reading
    SK_RECORD,         // a sub-record
};

// Declared ahead because fields point to sub-record tables while tables point to their fields.
struct SaveTable;

// One member of a record. callback has meaning for SK_FUNCTION alone and record for SK_RECORD
// alone; the other rows carry fillers there.
struct SaveField {
    const char *name;
    std::size_t offset;
    SaveKind kind;
    int count;                 // elements; bytes for SK_CHARS and SK_RESET
    CallbackKind callback;
    const SaveTable *record;
};

// Describes a record in memory order. size and align are those of the C++ type: size clears the
// record before reading, and both let G_SaveTablesCoverRecords tell trailing padding from a member
// that is not listed.
struct SaveTable {
    const char *name;
    std::size_t size;
    std::size_t align;
    const SaveField *fields;
    int num_fields;
};

// The field count is deduced from the array, so it cannot drift from the list when rows are added.
template <std::size_t N>
constexpr SaveTable G_Table(const char *name, std::size_t size, std::size_t align, const SaveField (&fields)[N]) {
    return SaveTable{name, size, align, fields, static_cast<int>(N)};
}

// Offsets come from the compiler, so moving a member inside its struct needs no new number here,
// but the row has to move too: rows must stay in memory order, which is also the order in the
// file.
#define SF(rec, f, kind, count) {#f, offsetof(rec, f), kind, count, CB_THINK, nullptr}
#define SF_I32(rec, f) SF(rec, f, SK_I32, 1)
#define SF_I32N(rec, f, n) SF(rec, f, SK_I32, n)
#define SF_F32(rec, f) SF(rec, f, SK_F32, 1)
#define SF_F32N(rec, f, n) SF(rec, f, SK_F32, n)
#define SF_VEC(rec, f) SF(rec, f, SK_F32, 3)
// The count is the array's size in bytes, so enlarging the array also changes the record's encoded
// size, and older files are then refused by the size check.
#define SF_CHARS(rec, f) SF(rec, f, SK_CHARS, static_cast<int>(sizeof(rec::f)))
#define SF_STR(rec, f) SF(rec, f, SK_STRING, 1)
#define SF_ENT(rec, f) SF(rec, f, SK_ENTITY, 1)
#define SF_ITEM(rec, f) SF(rec, f, SK_ITEM, 1)
#define SF_RESET(rec, f) SF(rec, f, SK_RESET, static_cast<int>(sizeof(rec::f)))
// Records which kind of callback the slot takes. Writer and reader both hold the registered kind
// against it.
#define SF_FN(rec, f, cb) {#f, offsetof(rec, f), SK_FUNCTION, 1, cb, nullptr}
#define SF_REC(rec, f, table) {#f, offsetof(rec, f), SK_RECORD, 1, CB_THINK, &table}

// In the file this record takes 104 bytes: 26 values of four bytes each, with the vectors counted
// as three and the two event arrays as two.
constexpr SaveField entity_state_fields[] = {
    SF_I32(EntityState, number),       SF_I32(EntityState, type),         SF_VEC(EntityState, origin),
    SF_VEC(EntityState, angles),       SF_VEC(EntityState, origin2),      SF_I32(EntityState, model_index),
    SF_I32(EntityState, model_index2), SF_I32(EntityState, model_index3), SF_I32(EntityState, frame),
    SF_I32(EntityState, skin),         SF_I32(EntityState, weapon),       SF_I32(EntityState, effects),
    SF_I32(EntityState, render_flags), SF_I32(EntityState, solid),        SF_I32(EntityState, sound),
    SF_I32N(EntityState, events, 2),   SF_I32N(EntityState, event_params, 2), SF_I32(EntityState, light),
};
constexpr SaveTable entity_state_table =
    G_Table("EntityState", sizeof(EntityState), alignof(EntityState), entity_state_fields);

// The engine's own parts of the head (area links, clusters, world box) are
// made again by the link that follows every read.
constexpr SaveField shared_edict_fields[] = {
    SF_REC(SharedEdict, s, entity_state_table),
    SF(SharedEdict, client, SK_CLIENT, 1),
    SF_I32(SharedEdict, inuse),
    SF_RESET(SharedEdict, linkcount),
    SF_RESET(SharedEdict, area),
    SF_RESET(SharedEdict, num_clusters),
    SF_RESET(SharedEdict, clusternums),
    SF_RESET(SharedEdict, headnode),
    SF_RESET(SharedEdict, areanum),
    SF_RESET(SharedEdict, areanum2),
    SF_I32(SharedEdict, svflags),
    SF(SharedEdict, send_only_to, SK_SHARED_ENTITY, 1),
    SF_VEC(SharedEdict, mins),
    SF_VEC(SharedEdict, maxs),
    SF_RESET(SharedEdict, absmin),
    SF_RESET(SharedEdict, absmax),
    SF_RESET(SharedEdict, size),
    SF_I32(SharedEdict, solid),
    SF_I32(SharedEdict, clipmask),
    SF(SharedEdict, owner, SK_SHARED_ENTITY, 1),
};
// Encoded this is 156 bytes: 104 for the entity state, 28 for seven single values and 24 for mins
// and maxs. The reset members add nothing.
constexpr SaveTable shared_edict_table =
    G_Table("SharedEdict", sizeof(SharedEdict), alignof(SharedEdict), shared_edict_fields);

// end_callback is written as a registry id like the callbacks of Edict itself, so a mover saved
// halfway still knows what to run on arrival.
constexpr SaveField mover_fields[] = {
    SF_VEC(MoverInfo, start_origin),
    SF_VEC(MoverInfo, start_angles),
    SF_VEC(MoverInfo, end_origin),
    SF_VEC(MoverInfo, end_angles),
    SF_I32(MoverInfo, sound_start),
    SF_I32(MoverInfo, sound_middle),
    SF_I32(MoverInfo, sound_end),
    SF_F32(MoverInfo, accel),
    SF_F32(MoverInfo, speed),
    SF_F32(MoverInfo, decel),
    SF_F32(MoverInfo, distance),
    SF_F32(MoverInfo, wait),
    SF_F32(MoverInfo, cycle),
    SF_I32(MoverInfo, state),
    SF_VEC(MoverInfo, dir),
    SF_F32(MoverInfo, current_speed),
    SF_F32(MoverInfo, move_speed),
    SF_F32(MoverInfo, next_speed),
    SF_F32(MoverInfo, remaining_distance),
    SF_F32(MoverInfo, decel_distance),
    SF_FN(MoverInfo, end_callback, CB_THINK),
};
constexpr SaveTable mover_table = G_Table("MoverInfo", sizeof(MoverInfo), alignof(MoverInfo), mover_fields);

// current_move can be saved only while it is null; an entity with an animation set makes the whole
// level save fail. The callback slots may be null too, and what they hold otherwise must be in the
// registry.
constexpr SaveField monster_fields[] = {
    SF(MonsterInfo, current_move, SK_DATA, 1),
    SF_I32(MonsterInfo, ai_flags),
    SF_I32(MonsterInfo, next_frame),
    SF_F32(MonsterInfo, scale),
    SF_FN(MonsterInfo, stand, CB_THINK),
    SF_FN(MonsterInfo, idle, CB_THINK),
    SF_FN(MonsterInfo, search, CB_THINK),
    SF_FN(MonsterInfo, walk, CB_THINK),
    SF_FN(MonsterInfo, run, CB_THINK),
    SF_FN(MonsterInfo, dodge, CB_THINK),
    SF_FN(MonsterInfo, attack, CB_THINK),
    SF_FN(MonsterInfo, melee, CB_THINK),
    SF_FN(MonsterInfo, sight, CB_SIGHT),
    SF_FN(MonsterInfo, check_attack, CB_CHECK_ATTACK),
    SF_F32(MonsterInfo, pause_time),
    SF_F32(MonsterInfo, attack_finished),
    SF_VEC(MonsterInfo, saved_goal),
    SF_F32(MonsterInfo, search_time),
    SF_F32(MonsterInfo, trail_time),
    SF_VEC(MonsterInfo, last_sighting),
    SF_I32(MonsterInfo, attack_state),
    SF_I32(MonsterInfo, slide_side),
    SF_F32(MonsterInfo, idle_time),
    SF_I32(MonsterInfo, last_linkcount),
    SF_I32(MonsterInfo, power_armor_type),
    SF_I32(MonsterInfo, power_armor_power),
};
constexpr SaveTable monster_table = G_Table("MonsterInfo", sizeof(MonsterInfo), alignof(MonsterInfo), monster_fields);

// Entity pointers here travel as slot numbers, so links such as team_chain or enemy may name an
// entity that comes later in the file. Strings leave just their length in this part; the text
// follows the record.
constexpr SaveField edict_fields[] = {
    SF_REC(Edict, shared, shared_edict_table),
    SF_I32(Edict, movetype),
    SF_I32(Edict, flags),
    SF_STR(Edict, model),
    SF_STR(Edict, model2),
    SF_F32(Edict, freed_time),
    SF_I32(Edict, event_count),
    SF_I32N(Edict, event_priority, 2),
    SF_I32(Edict, free_after_event),
    SF_STR(Edict, message),
    SF_STR(Edict, classname),
    SF_I32(Edict, spawnflags),
    SF_F32(Edict, timestamp),
    SF_F32(Edict, reserved_float),
    SF_STR(Edict, target),
    SF_STR(Edict, targetname),
    SF_STR(Edict, killtarget),
    SF_STR(Edict, team),
    SF_STR(Edict, pathtarget),
    SF_STR(Edict, deathtarget),
    SF_STR(Edict, combattarget),
    SF_ENT(Edict, target_entity),
    SF_F32(Edict, speed),
    SF_F32(Edict, accel),
    SF_F32(Edict, decel),
    SF_VEC(Edict, move_dir),
    SF_VEC(Edict, position1),
    SF_VEC(Edict, position2),
    SF_VEC(Edict, velocity),
    SF_VEC(Edict, angular_velocity),
    SF_I32(Edict, mass),
    SF_F32(Edict, air_out_time),
    SF_F32(Edict, gravity_scale),
    SF_ENT(Edict, goal_entity),
    SF_ENT(Edict, move_target),
    SF_F32(Edict, turn_rate),
    SF_F32(Edict, wanted_yaw),
    SF_F32(Edict, next_think),
    SF_FN(Edict, prethink, CB_THINK),
    SF_FN(Edict, think, CB_THINK),
    SF_FN(Edict, blocked, CB_BLOCKED),
    SF_FN(Edict, touch, CB_TOUCH),
    SF_FN(Edict, use, CB_USE),
    SF_FN(Edict, pain, CB_PAIN),
    SF_FN(Edict, die, CB_DIE),
    SF_F32(Edict, touch_debounce),
    SF_F32(Edict, pain_debounce),
    SF_F32(Edict, damage_debounce),
    SF_F32(Edict, sound_debounce),
    SF_I32(Edict, health),
    SF_I32(Edict, max_health),
    SF_I32(Edict, gib_threshold),
    SF_I32(Edict, dead_state),
    SF_F32(Edict, hostile_time),
    SF_F32(Edict, power_armor_time),
    SF_STR(Edict, map),
    SF_I32(Edict, view_height),
    SF_I32(Edict, take_damage),
    SF_I32(Edict, dmg),
    SF_I32(Edict, radius_damage),
    SF_F32(Edict, damage_radius),
    SF(Edict, fire_mode, SK_U8, 1),
    SF_STR(Edict, sounds),
    SF_I32(Edict, count),
    SF_ENT(Edict, chain),
    SF_ENT(Edict, enemy),
    SF_ENT(Edict, old_enemy),
    SF_ENT(Edict, activator),
    SF_ENT(Edict, ground_entity),
    SF_I32(Edict, ground_linkcount),
    SF_ENT(Edict, team_chain),
    SF_ENT(Edict, team_master),
    SF_ENT(Edict, noise_entity1),
    SF_ENT(Edict, noise_entity2),
    SF_I32(Edict, noise_sound),
    SF_I32(Edict, noise_sound2),
    SF_F32(Edict, volume),
    SF_F32(Edict, attenuation),
    SF_F32(Edict, wait),
    SF_F32(Edict, delay),
    SF_F32(Edict, random),
    SF_F32(Edict, last_noise_time),
    SF_I32(Edict, water_type),
    SF_I32(Edict, water_level),
    SF_VEC(Edict, move_origin),
    SF_VEC(Edict, move_angles),
    SF_I32(Edict, seen_light),
    SF_I32(Edict, style),
    SF_F32(Edict, light),
    SF_VEC(Edict, color),
    SF_ITEM(Edict, item),
    SF_REC(Edict, mover, mover_table),
    SF_REC(Edict, monster, monster_table),
};
constexpr SaveTable edict_table = G_Table("Edict", sizeof(Edict), alignof(Edict), edict_fields);

// The values are packed without gaps: 28 bytes of integers, 10 for five 16-bit values, 1 for
// hold_time, 2 for gravity and 6 for the angles make 47 in the file. In memory gravity needs even
// alignment, so a padding byte sits before it.
constexpr SaveField move_state_fields[] = {
    SF_I32(MoveState, type),
    SF_I32N(MoveState, origin, 3),
    SF_I32N(MoveState, velocity, 3),
    SF(MoveState, flags, SK_U16, 1),
    SF(MoveState, jump_timer, SK_I16, 1),
    SF(MoveState, walljump_count, SK_I16, 1),
    SF(MoveState, shock_timer, SK_I16, 1),
    SF(MoveState, knockback_timer, SK_I16, 1),
    SF(MoveState, hold_time, SK_U8, 1),
    SF(MoveState, gravity, SK_I16, 1),
    SF(MoveState, delta_angles, SK_I16, 3),
};
constexpr SaveTable move_state_table = G_Table("MoveState", sizeof(MoveState), alignof(MoveState), move_state_fields);

// The array lengths are the module's own constants, so changing MAX_STATS or MAX_WEAPON_COUNTS
// changes the encoded size, and files written before that are refused.
constexpr SaveField player_state_fields[] = {
    SF_REC(PlayerState, move, move_state_table),
    SF_VEC(PlayerState, view_angles),
    SF_VEC(PlayerState, view_offset),
    SF_VEC(PlayerState, kick_angles),
    SF_VEC(PlayerState, extra_offset),
    SF_I32(PlayerState, gun_index),
    SF_I32(PlayerState, gun_frame),
    SF(PlayerState, fire_mode, SK_U8, 1),
    SF(PlayerState, weapon_counts, SK_I16, MAX_WEAPON_COUNTS),
    SF(PlayerState, ammo_counts, SK_I16, MAX_WEAPON_COUNTS),
    SF_I32(PlayerState, last_fire_frame),
    SF_F32N(PlayerState, blend, 4),
    SF_F32(PlayerState, fov),
    SF(PlayerState, stats, SK_I16, MAX_STATS),
};
constexpr SaveTable player_state_table =
    G_Table("PlayerState", sizeof(PlayerState), alignof(PlayerState), player_state_fields);

constexpr SaveField shared_client_fields[] = {
    SF_REC(SharedClient, ps, player_state_table),
    SF_I32(SharedClient, ping),
    SF_I32(SharedClient, health),
    SF_I32(SharedClient, score),
};
constexpr SaveTable shared_client_table =
    G_Table("SharedClient", sizeof(SharedClient), alignof(SharedClient), shared_client_fields);

// The weapons are saved as rows of the item table and the inventory by position, so both depend on
// the order of items. ReadGame compares the number of items before it reads a client.
constexpr SaveField lasting_fields[] = {
    SF_CHARS(ClientLasting, userinfo),
    SF_CHARS(ClientLasting, name),
    SF_I32(ClientLasting, hand),
    SF_I32(ClientLasting, message_level),
    SF_I32(ClientLasting, connected),
    SF_I32(ClientLasting, health),
    SF_I32(ClientLasting, max_health),
    SF_I32(ClientLasting, carried_flags),
    SF_I32(ClientLasting, selected_row),
    SF_I32N(ClientLasting, inventory, MAX_ITEM_ROWS),
    SF_I32(ClientLasting, weapon_delay),
    SF_ITEM(ClientLasting, weapon),
    SF_ITEM(ClientLasting, last_weapon),
};
constexpr SaveTable lasting_table = G_Table("ClientLasting", sizeof(ClientLasting), alignof(ClientLasting), lasting_fields);

// The statistics record lives in the level's capture-the-flag game.
constexpr SaveField level_data_fields[] = {
    SF_I32(ClientLevelData, entry_frame),
    SF_I32(ClientLevelData, score),
    SF_I32(ClientLevelData, match_team),
    SF_I32(ClientLevelData, ctf_side),
    SF_I32(ClientLevelData, ctf_spawned),
    SF_F32(ClientLevelData, last_hurt_carrier),
    SF_F32(ClientLevelData, last_return_flag),
    SF_I32(ClientLevelData, ctf_word),
    SF_F32(ClientLevelData, last_frag_carrier),
    SF_I32(ClientLevelData, id_view_on),
    SF_F32(ClientLevelData, last_id_time),
    SF_I32(ClientLevelData, vote),
    SF_I32(ClientLevelData, ready),
    SF_I32(ClientLevelData, reserved),
    SF_I32(ClientLevelData, is_admin),
    SF_RESET(ClientLevelData, ghost),
    SF_VEC(ClientLevelData, command_angles),
    SF_I32(ClientLevelData, help_seen),
    SF_I32(ClientLevelData, help_blink),
};
constexpr SaveTable level_data_table =
    G_Table("ClientLevelData", sizeof(ClientLevelData), alignof(ClientLevelData), level_data_fields);

// The open menu and the chased player belong to the running level: they
// are cleared, never restored.
constexpr SaveField client_fields[] = {
    SF_REC(GameClient, shared, shared_client_table),
    SF_REC(GameClient, lasting, lasting_table),
    SF_REC(GameClient, level_data, level_data_table),
    SF_REC(GameClient, old_move_state, move_state_table),
    SF_I32(GameClient, show_layout),
    SF_I32(GameClient, menu_opened),
    SF_RESET(GameClient, menu),
    SF_I32(GameClient, inventory_shown),
    SF_I32(GameClient, help_shown),
    SF_I32(GameClient, reserved1),
    SF_I32(GameClient, ammo_row),
    SF_I32(GameClient, buttons),
    SF_I32(GameClient, previous_buttons),
    SF_I32(GameClient, pressed_buttons),
    SF_I32(GameClient, weapon_thought),
    SF_ITEM(GameClient, pending_weapon),
    SF_I32(GameClient, hit_armor),
    SF_I32(GameClient, hit_power_armor),
    SF_I32(GameClient, hit_health),
    SF_I32(GameClient, hit_knockback),
    SF_VEC(GameClient, hit_from),
    SF_F32(GameClient, death_yaw),
    SF_I32(GameClient, weapon_phase),
    SF_VEC(GameClient, recoil_angles),
    SF_VEC(GameClient, recoil_offset),
    SF_F32(GameClient, hurt_roll),
    SF_F32(GameClient, hurt_pitch),
    SF_F32(GameClient, hurt_until),
    SF_F32(GameClient, landing_until),
    SF_F32(GameClient, landing_dip),
    SF_F32(GameClient, hurt_alpha),
    SF_F32(GameClient, pickup_alpha),
    SF_VEC(GameClient, hurt_colour),
    SF_VEC(GameClient, aim_angles),
    SF_F32(GameClient, reserved2),
    SF_VEC(GameClient, prev_view_angles),
    SF_VEC(GameClient, prev_velocity),
    SF_F32(GameClient, drown_next),
    SF_I32(GameClient, prev_water_level),
    SF_I32(GameClient, breath_toggle),
    SF_I32(GameClient, reserved3),
    SF_I32(GameClient, anim_jumping),
    SF_I32(GameClient, anim_jump_applied),
    SF_I32(GameClient, anim_landing),
    SF_I32(GameClient, jump_style),
    SF_I32(GameClient, move_flags),
    SF_I32(GameClient, old_move_flags),
    SF_I32N(GameClient, anim, 3),
    SF_I32N(GameClient, anim_rank, 3),
    SF_F32(GameClient, quad_until),
    SF_F32(GameClient, invincible_until),
    SF_F32(GameClient, breather_until),
    SF_F32(GameClient, enviro_until),
    SF_F32(GameClient, shell_until),
    SF_I32N(GameClient, reserved4, 2),
    SF_I32(GameClient, silenced_shots),
    SF_I32(GameClient, weapon_loop_sound),
    SF_I32(GameClient, reserved5),
    SF_F32(GameClient, pickup_until),
    SF_F32(GameClient, chat_locked_until),
    SF_F32N(GameClient, chat_times, 10),
    SF_I32(GameClient, chat_ring_next),
    SF_F32(GameClient, respawn_at),
    SF_I32(GameClient, reserved6),
    SF_RESET(GameClient, reserved7),
    SF_I32(GameClient, reserved8),
    SF_F32(GameClient, reserved9),
    SF_F32(GameClient, last_tech_message),
    SF_F32(GameClient, tech_regen_time),
    SF_F32(GameClient, tech_sound_time),
    SF_RESET(GameClient, chased_player),
    SF_I32(GameClient, chase_layout_dirty),
    SF_F32(GameClient, menu_time),
    SF_I32(GameClient, menu_dirty),
    SF_F32(GameClient, jump_pad_time),
    SF_I32(GameClient, chase_first_person),
    SF_I32(GameClient, chase_distance),
    SF_I32(GameClient, chase_input),
    SF_I32(GameClient, chase_input_time),
    SF_I32(GameClient, reserved10),
    SF_I32(GameClient, votes_called),
};
constexpr SaveTable client_table = G_Table("GameClient", sizeof(GameClient), alignof(GameClient), client_fields);

// The sight client and the entity being run are found again each frame.
constexpr SaveField level_fields[] = {
    SF_I32(LevelLocals, framenum),
    SF_F32(LevelLocals, time),
    SF_CHARS(LevelLocals, level_name),
    SF_CHARS(LevelLocals, mapname),
    SF_CHARS(LevelLocals, nextmap),
    SF_CHARS(LevelLocals, forcemap),
    SF_F32(LevelLocals, intermission_time),
    SF_STR(LevelLocals, exit_map),
    SF_I32(LevelLocals, exit_intermission),
    SF_VEC(LevelLocals, intermission_origin),
    SF_VEC(LevelLocals, intermission_angles),
    SF_RESET(LevelLocals, sight_client),
    SF_ENT(LevelLocals, sight_entity),
    SF_I32(LevelLocals, sight_entity_frame),
    SF_ENT(LevelLocals, sound_entity),
    SF_I32(LevelLocals, sound_entity_frame),
    SF_ENT(LevelLocals, sound2_entity),
    SF_I32(LevelLocals, sound2_entity_frame),
    SF_I32(LevelLocals, reserved),
    SF_I32(LevelLocals, total_secrets),
    SF_I32(LevelLocals, found_secrets),
    SF_I32(LevelLocals, total_goals),
    SF_I32(LevelLocals, found_goals),
    SF_I32(LevelLocals, total_monsters),
    SF_I32(LevelLocals, killed_monsters),
    SF_RESET(LevelLocals, current_entity),
    SF_I32(LevelLocals, corpse_queue),
};
constexpr SaveTable level_table = G_Table("LevelLocals", sizeof(LevelLocals), alignof(LevelLocals), level_fields);

// The two arrays stay where they are: a game is read only into a module
// with the same numbers of slots.
constexpr SaveField game_fields[] = {
    SF_CHARS(GameLocals, help_text1),
    SF_CHARS(GameLocals, help_text2),
    SF_I32(GameLocals, help_changed),
    SF_RESET(GameLocals, edicts),
    SF_RESET(GameLocals, clients),
    SF_CHARS(GameLocals, spawn_spot),
    SF_I32(GameLocals, maxclients),
    SF_I32(GameLocals, maxentities),
    SF_I32(GameLocals, num_edicts),
    SF_I32(GameLocals, cross_level_flags),
    SF_I32(GameLocals, num_items),
    SF_I32(GameLocals, last_save_auto),
};
// This record goes into the game file ahead of the clients, because their number and the item
// count have to be checked before a client is read.
constexpr SaveTable game_table = G_Table("GameLocals", sizeof(GameLocals), alignof(GameLocals), game_fields);

// G_SaveTablesCoverRecords and G_SaveLayout look at the tables listed here and no others, so a new
// table has to be added to be checked or found by name.
const SaveTable *const all_tables[] = {
    &entity_state_table, &shared_edict_table, &mover_table,    &monster_table,    &edict_table,
    &move_state_table,   &player_state_table, &shared_client_table, &lasting_table, &level_data_table,
    &client_table,       &level_table,        &game_table,
};

// Indexes, callback ids and string lengths fall under the default with integers and floats: each
// takes four bytes in the file whatever a pointer takes in memory. Character arrays, reset members
// and sub-records are handled by the callers.
int G_KindBytes(SaveKind kind) {
    switch (kind) {
    case SK_U8:
        return 1;
    case SK_I16:
    case SK_U16:
        return 2;
    default:
        return 4;
    }
}

// Bytes of the record's fixed part in the file.
int G_EncodedSize(const SaveTable &table) {
    // Recurses into sub-records. A string counts as its four-byte length alone, as its text
    // varies. The sum is written at the head of a file and compared on reading, so a table that
    // grew or shrank is noticed before any record is read.
    int n = 0;
    for (int i = 0; i < table.num_fields; i++) {
        const SaveField &f = table.fields[i];
        switch (f.kind) {
        case SK_CHARS:
            n += f.count;
            break;
        case SK_RESET:
            break;
        case SK_RECORD:
            n += G_EncodedSize(*f.record);
            break;
        default:
            n += G_KindBytes(f.kind) * f.count;
            break;
        }
    }
    return n;
}

// Memory bytes of one field.
std::size_t G_FieldBytes(const SaveField &f) {
    // Unlike the encoded size this follows the compiler's layout: pointers and callbacks take the
    // size of a pointer, a sub-record its full size with padding, and reset members count although
    // the file does not hold them.
    switch (f.kind) {
    case SK_CHARS:
    case SK_RESET:
        return static_cast<std::size_t>(f.count);
    case SK_RECORD:
        return f.record->size;
    case SK_U8:
        return static_cast<std::size_t>(f.count);
    case SK_I16:
    case SK_U16:
        return 2u * static_cast<std::size_t>(f.count);
    case SK_I32:
    case SK_F32:
        return 4u * static_cast<std::size_t>(f.count);
    default:
        return sizeof(void *);
    }
}

// Alignment of one field, for telling padding from a field the table lacks.
std::size_t G_FieldAlign(const SaveField &f) {
    switch (f.kind) {
    case SK_U8:
    case SK_CHARS:
        return 1;
    case SK_I16:
    case SK_U16:
        return 2;
    case SK_I32:
    case SK_F32:
        return 4;
    case SK_RESET:
        // The type of a reset member is not known, so its size stands in, capped at that of a
        // pointer: a 4-byte member gives 4, a 16-byte one gives 8 where pointers have 8 bytes.
        return static_cast<std::size_t>(f.count) < sizeof(void *) ? static_cast<std::size_t>(f.count) : sizeof(void *);
    case SK_RECORD:
        return f.record->align;
    default:
        return sizeof(void *);
    }
}

// ---------------------------------------------------------------------------
// Writing

struct SaveWriter {
    // ok must be set to true by whoever creates the writer. Once it is false the remaining writes
    // do nothing, so callers can write a series of values and leave the verdict to G_FinishWrite.
    std::FILE *f;
    bool ok;
    char why[256];
};

void W_Fail(SaveWriter &w, const char *fmt, ...) ZV_PRINTF(2, 3);
void W_Fail(SaveWriter &w, const char *fmt, ...) {
    // The first failure is kept, because it is the cause and later ones would merely hide it.
    if (!w.ok)
        return;
    w.ok = false;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(w.why, sizeof w.why, fmt, ap);
    va_end(ap);
}

void W_Bytes(SaveWriter &w, const void *data, std::size_t n) {
    // The data is written as one element, so the result is 1 or a failure. A length of 0 is left
    // out, since fwrite would return 0 for it and look like an error.
    if (w.ok && n && std::fwrite(data, n, 1, w.f) != 1)
        W_Fail(w, "the file could not be written");
}

// Taking the value apart by shifts gives the low byte first on any processor: 0x01020304 is
// written as 04 03 02 01.
void W_U32(SaveWriter &w, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    W_Bytes(w, b, 4);
}

// Conversion to unsigned is defined modulo 2 to the 32nd, so -1 becomes four bytes of FF and R_I32
// turns them back into -1.
void W_I32(SaveWriter &w, std::int32_t v) { W_U32(w, static_cast<std::uint32_t>(v)); }

void W_U16(SaveWriter &w, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    W_Bytes(w, b, 2);
}

// Turns a pointer into an element number. -1 means null and -2 a pointer that is not the start of
// an element in the array, whether before it, past its end or in the middle of one. The caller has
// to treat -2 as an error.
int G_PointerIndex(const void *p, const void *base, std::size_t stride, int count) {
    if (!p)
        return -1;
    const auto *c = static_cast<const unsigned char *>(p);
    const auto *b = static_cast<const unsigned char *>(base);
    if (!b || c < b)
        return -2;
    const std::size_t offset = static_cast<std::size_t>(c - b);
    if (offset % stride != 0 || offset / stride >= static_cast<std::size_t>(count))
        return -2;
    return static_cast<int>(offset / stride);
}

void W_Index(SaveWriter &w, int index, const char *field) {
    // After the failure the W_I32 below writes nothing, so -2 does not reach a file.
    if (index == -2)
        W_Fail(w, "%s points outside its array", field);
    W_I32(w, index);
}

// Writes the fixed part of a record in table order, without padding. G_ReadFields must consume
// exactly the same bytes for each kind, so the two switches have to change together. The loop
// stops at the first failure.
void G_WriteFields(SaveWriter &w, const SaveTable &table, const unsigned char *rec) {
    for (int i = 0; i < table.num_fields && w.ok; i++) {
        const SaveField &f = table.fields[i];
        const unsigned char *p = rec + f.offset;
        switch (f.kind) {
        case SK_I32:
        case SK_F32:
            for (int n = 0; n < f.count; n++) {
                std::uint32_t v;
                // Copied through memcpy because the member may be an int or a float: the bits are
                // passed on unchanged, so a float comes back exactly as it was.
                std::memcpy(&v, p + 4 * n, 4);
                W_U32(w, v);
            }
            break;
        case SK_U8:
            W_Bytes(w, p, static_cast<std::size_t>(f.count));
            break;
        case SK_I16:
        case SK_U16:
            for (int n = 0; n < f.count; n++) {
                std::uint16_t v;
                std::memcpy(&v, p + 2 * n, 2);
                W_U16(w, v);
            }
            break;
        case SK_CHARS: {
            // Terminated in the file whatever the record holds.
            char chars[1024];
            const std::size_t n = static_cast<std::size_t>(f.count);
            // Checked before the copy, so an array larger than the local buffer fails the save and
            // does not overrun it.
            if (n > sizeof chars) {
                W_Fail(w, "%s is too long", f.name);
                break;
            }
            std::memcpy(chars, p, n);
            chars[n - 1] = '\0';
            W_Bytes(w, chars, n);
            break;
        }
        case SK_STRING: {
            const char *s;
            std::memcpy(&s, p, sizeof s);
            // The length includes the terminator, which keeps null and empty apart: null is 0, an
            // empty string 1, "door" 5. The text itself is left to G_WriteStrings.
            const std::size_t len = s ? std::strlen(s) + 1 : 0;
            if (len > static_cast<std::size_t>(MAX_SAVED_STRING))
                W_Fail(w, "%s holds %zu characters", f.name, len - 1);
            W_U32(w, static_cast<std::uint32_t>(len));
            break;
        }
        case SK_ENTITY: {
            const Edict *e;
            std::memcpy(&e, p, sizeof e);
            W_Index(w, G_PointerIndex(e, game.edicts, sizeof(Edict), game.maxentities), f.name);
            break;
        }
        case SK_SHARED_ENTITY: {
            const SharedEdict *e;
            std::memcpy(&e, p, sizeof e);
            // A SharedEdict pointer can be measured in steps of Edict because shared lies at the
            // very start of it. Client pointers below rely on the same placement inside
            // GameClient.
            W_Index(w, G_PointerIndex(e, game.edicts, sizeof(Edict), game.maxentities), f.name);
            break;
        }
        case SK_CLIENT: {
            const SharedClient *c;
            std::memcpy(&c, p, sizeof c);
            W_Index(w, G_PointerIndex(c, game.clients, sizeof(GameClient), game.maxclients), f.name);
            break;
        }
        case SK_ITEM: {
            const Item *it;
            std::memcpy(&it, p, sizeof it);
            W_Index(w, G_PointerIndex(it, item_table, sizeof(Item), NUM_ITEM_TABLE_ROWS), f.name);
            break;
        }
        case SK_FUNCTION: {
            AnyFn fn;
            std::memcpy(&fn, p, sizeof fn);
            // An unlisted function fails the save here, where the field can still be named, and
            // not when the file is loaded.
            const int id = G_CallbackId(fn, f.callback);
            if (id < 0)
                W_Fail(w, "%s holds a callback the save cannot name", f.name);
            W_I32(w, id);
            break;
        }
        case SK_DATA: {
            const void *d;
            std::memcpy(&d, p, sizeof d);
            // Animation data has no registry, so just null can be written, as 0. The reader
            // accepts nothing else either.
            if (d)
                W_Fail(w, "%s holds data the save cannot name", f.name);
            W_I32(w, 0);
            break;
        }
        case SK_RESET:
            break;
        case SK_RECORD:
            G_WriteFields(w, *f.record, p);
            break;
        }
    }
}

// A second walk over the same table, descending into sub-records at the same points, so the texts
// follow in the order of the lengths already written. Null strings are skipped, matching their
// length of 0.
void G_WriteStrings(SaveWriter &w, const SaveTable &table, const unsigned char *rec) {
    for (int i = 0; i < table.num_fields && w.ok; i++) {
        const SaveField &f = table.fields[i];
        if (f.kind == SK_RECORD) {
            G_WriteStrings(w, *f.record, rec + f.offset);
        } else if (f.kind == SK_STRING) {
            const char *s;
            std::memcpy(&s, rec + f.offset, sizeof s);
            if (s)
                W_Bytes(w, s, std::strlen(s) + 1);
        }
    }
}

// The fixed part comes first and then all texts of the record, so the reader knows how many
// strings to expect, and how long they are, before the first one arrives.
void G_WriteRecord(SaveWriter &w, const SaveTable &table, const void *rec) {
    G_WriteFields(w, table, static_cast<const unsigned char *>(rec));
    G_WriteStrings(w, table, static_cast<const unsigned char *>(rec));
}

// Taking the array by reference with its size lets through a stamp of exactly 16 bytes and nothing
// shorter.
void W_Stamp(SaveWriter &w, const char (&stamp)[SAVE_STAMP_SIZE]) { W_Bytes(w, stamp, SAVE_STAMP_SIZE); }

// A save that was not written whole is no save: the partial file goes and
// the game runs on.
void G_FinishWrite(SaveWriter &w, const char *path, const char *who) {
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // result therefore counts like that of any other write.
    if (std::fclose(w.f) != 0)
        W_Fail(w, "the file could not be closed");
    w.f = nullptr;
    if (w.ok)
        return;
    std::remove(path);
    G_Print("%s: couldn't write %s: %s\n", who, path, w.why);
}

// ---------------------------------------------------------------------------
// Reading

struct SaveReader {
    // State of one file being read. path and who are kept as pointers for messages and have to
    // outlive the reader. Unlike the writer it has no failure flag, because a failed read ends in
    // R_Fail and does not come back.
    std::FILE *f;
    const char *path;
    const char *who;
    MemPool *pool;
    // Strings of the record being read, in table order: where each goes and
    // how many bytes it takes.
    char **string_slots[MAX_RECORD_STRINGS];
    // Filled by G_ReadFields and used up by G_ReadStrings; entry i belongs to slot i above.
    std::uint32_t string_lengths[MAX_RECORD_STRINGS];
    int num_strings;
};

[[noreturn]] void R_Fail(SaveReader &r, const char *fmt, ...) ZV_PRINTF(2, 3);
[[noreturn]] void R_Fail(SaveReader &r, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The file is closed before G_Error, because control does not return to the caller that would
    // have closed it.
    if (r.f)
        std::fclose(r.f);
    r.f = nullptr;
    G_Error("%s", text);
}

void R_Bytes(SaveReader &r, void *out, std::size_t n) {
    // A record that ends early is fatal, so callers may use the buffer without checking. A length
    // of 0 is skipped for the same reason as in W_Bytes.
    if (n && std::fread(out, n, 1, r.f) != 1)
        R_Fail(r, "%s: %s is cut short", r.who, r.path);
}

std::uint32_t R_U32(SaveReader &r) {
    unsigned char b[4];
    R_Bytes(r, b, 4);
    // Each byte is widened to unsigned before its shift; as a plain int, a high byte of 128 or
    // more shifted by 24 would not fit.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int32_t R_I32(SaveReader &r) { return static_cast<std::int32_t>(R_U32(r)); }

std::uint16_t R_U16(SaveReader &r) {
    unsigned char b[2];
    R_Bytes(r, b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// -1 for none; anything else must lie in 0 .. count - 1.
int R_Index(SaveReader &r, const SaveField &f, int count) {
    // The writer's -2 is refused here like any other negative number, so a result is either -1 or
    // a valid element number.
    const std::int32_t index = R_I32(r);
    if (index == -1)
        return -1;
    if (index < 0 || index >= count)
        R_Fail(r, "%s: %s index %d out of range", r.who, f.name, index);
    return index;
}

// Copies the bytes of the pointer itself, not what it points to, so one function serves members of
// any object pointer type.
void G_StorePointer(unsigned char *p, const void *value) { std::memcpy(p, &value, sizeof value); }

// Mirror of G_WriteFields. Pointers are rebuilt as addresses inside the running module's arrays,
// so those must be allocated and the counts in game set before this runs.
void G_ReadFields(SaveReader &r, const SaveTable &table, unsigned char *rec) {
    for (int i = 0; i < table.num_fields; i++) {
        const SaveField &f = table.fields[i];
        unsigned char *p = rec + f.offset;
        switch (f.kind) {
        case SK_I32:
        case SK_F32:
            for (int n = 0; n < f.count; n++) {
                const std::uint32_t v = R_U32(r);
                std::memcpy(p + 4 * n, &v, 4);
            }
            break;
        case SK_U8:
            R_Bytes(r, p, static_cast<std::size_t>(f.count));
            break;
        case SK_I16:
        case SK_U16:
            for (int n = 0; n < f.count; n++) {
                const std::uint16_t v = R_U16(r);
                std::memcpy(p + 2 * n, &v, 2);
            }
            break;
        case SK_CHARS:
            R_Bytes(r, p, static_cast<std::size_t>(f.count));
            // Forced even though the writer ends the array too, so a damaged file cannot leave
            // text that runs on into the next member.
            p[f.count - 1] = '\0';
            break;
        case SK_STRING: {
            const std::uint32_t len = R_U32(r);
            // The limit is checked before the length is used for an allocation in G_ReadStrings.
            if (len > static_cast<std::uint32_t>(MAX_SAVED_STRING))
                R_Fail(r, "%s: %s of %u bytes", r.who, f.name, len);
            // The member stays null until G_ReadStrings fills it; with a length of 0 it stays so
            // for good.
            G_StorePointer(p, nullptr);
            if (len) {
                if (r.num_strings == MAX_RECORD_STRINGS)
                    R_Fail(r, "%s: too many strings in one record", r.who);
                // The address of the member inside the record is remembered, so the record must
                // not be moved or copied before G_ReadStrings has run.
                r.string_slots[r.num_strings] = reinterpret_cast<char **>(p);
                r.string_lengths[r.num_strings] = len;
                r.num_strings++;
            }
            break;
        }
        case SK_ENTITY: {
            const int n = R_Index(r, f, game.maxentities);
            // The slot pointed to may not have been read yet. That does no harm, because the array
            // does not move and just the address is needed.
            G_StorePointer(p, n < 0 ? nullptr : &game.edicts[n]);
            break;
        }
        case SK_SHARED_ENTITY: {
            const int n = R_Index(r, f, game.maxentities);
            G_StorePointer(p, n < 0 ? nullptr : &game.edicts[n].shared);
            break;
        }
        case SK_CLIENT: {
            const int n = R_Index(r, f, game.maxclients);
            G_StorePointer(p, n < 0 ? nullptr : &game.clients[n].shared);
            break;
        }
        case SK_ITEM: {
            // The limit is the running game's item count. ReadGame takes over a saved count only
            // after finding it equal.
            const int n = R_Index(r, f, game.num_items);
            G_StorePointer(p, n < 0 ? nullptr : &item_table[n]);
            break;
        }
        case SK_FUNCTION: {
            const std::int32_t id = R_I32(r);
            AnyFn fn = nullptr;
            if (id != 0) {
                // The range is tested first, since the kind is looked up with the id as index. An
                // id of 1 selects row 0. A listed function of another kind is refused, because it
                // would be called with the wrong arguments.
                if (id < 0 || id > NUM_SAVE_CALLBACKS || save_callbacks[id - 1].kind != f.callback)
                    R_Fail(r, "%s: %s holds unknown callback %d", r.who, f.name, id);
                fn = save_callbacks[id - 1].fn;
            }
            std::memcpy(p, &fn, sizeof fn);
            break;
        }
        case SK_DATA: {
            const std::int32_t id = R_I32(r);
            if (id != 0)
                R_Fail(r, "%s: %s holds unknown data %d", r.who, f.name, id);
            G_StorePointer(p, nullptr);
            break;
        }
        case SK_RESET:
            // Nothing is taken from the file; zero bytes make pointers null and numbers 0 until
            // the owner sets them again.
            std::memset(p, 0, static_cast<std::size_t>(f.count));
            break;
        case SK_RECORD:
            G_ReadFields(r, *f.record, p);
            break;
        }
    }
}

// Each recorded length is at least 1, so len - 1 is a valid position. The text goes into the
// reader's pool and lives as long as that pool does, and the pointer is stored only once the
// terminator has been found.
void G_ReadStrings(SaveReader &r) {
    for (int i = 0; i < r.num_strings; i++) {
        const std::uint32_t len = r.string_lengths[i];
        char *s = static_cast<char *>(G_Alloc(r.pool, static_cast<int>(len)));
        R_Bytes(r, s, len);
        if (s[len - 1] != '\0')
            R_Fail(r, "%s: unterminated string", r.who);
        *r.string_slots[i] = s;
    }
    r.num_strings = 0;
}

// Clearing first also zeroes the padding, and resetting the count keeps a string list from
// spilling over from the record before. Fields must precede strings, as they supply the slots and
// lengths.
void G_ReadRecord(SaveReader &r, const SaveTable &table, void *rec) {
    std::memset(rec, 0, table.size);
    r.num_strings = 0;
    G_ReadFields(r, table, static_cast<unsigned char *>(rec));
    G_ReadStrings(r);
}

// Has to be the first read, as it settles whether the rest of the file can be understood. The
// caller supplies the message.
void R_Stamp(SaveReader &r, const char (&stamp)[SAVE_STAMP_SIZE], const char *message) {
    char got[SAVE_STAMP_SIZE];
    R_Bytes(r, got, sizeof got);
    if (std::memcmp(got, stamp, sizeof got) != 0)
        R_Fail(r, "%s", message);
}

// Strings go to the level pool unless the caller changes that. A file that cannot be opened is
// fatal here, whereas the writers just print a message and let the game go on.
SaveReader G_OpenForReading(const char *path, const char *who) {
    SaveReader r{};
    r.path = path;
    r.who = who;
    r.pool = level_pool;
    r.f = std::fopen(path, "rb");
    if (!r.f)
        G_Error("Couldn't open %s", path);
    return r;
}

// After a level is read: what points at the running level and is not in
// the files is found again or dropped.
void G_ForgetLevelPointers() {
    // Clients are not part of a level file, so their pointers still date from before the read.
    // Those into the emptied level pool have to go before anything follows them.
    level.sight_client = nullptr;
    level.current_entity = nullptr;
    for (int i = 0; i < game.maxclients; i++) {
        GameClient *client = &game.clients[i];
        // The level pool held the menu; it is gone.
        client->menu = nullptr;
        client->chased_player = nullptr;
        client->level_data.ghost = nullptr;
    }
    CTFForgetEntities();
    G_TrailRelocate();
}

}  // namespace

// ---------------------------------------------------------------------------
// The four export entries

void WriteGame(const char *path, int autosave) {
    // An autosave skips this step; the flag also goes into the saved record as last_save_auto.
    if (!autosave)
        G_SaveClientHealth();
    SaveWriter w{};
    w.ok = true;
    w.f = std::fopen(path, "wb");
    if (!w.f) {
        G_Print("Couldn't open %s\n", path);
        return;
    }
    W_Stamp(w, GAME_STAMP);
    W_I32(w, G_EncodedSize(game_table));
    W_I32(w, G_EncodedSize(client_table));
    // The flag is set in a copy, so saving does not alter the running game.
    GameLocals copy = game;
    copy.last_save_auto = autosave;
    G_WriteRecord(w, game_table, &copy);
    // One record for each player slot, connected or not. The reader takes the same number of them
    // without a count in between, which is why maxclients must be equal on both sides.
    for (int i = 0; i < game.maxclients && w.ok; i++)
        G_WriteRecord(w, client_table, &game.clients[i]);
    G_FinishWrite(w, path, "WriteGame");
}

void ReadGame(const char *path) {
    SaveReader r = G_OpenForReading(path, "ReadGame");
    // Set before any record is read. ReadLevel empties the level pool, so text that belongs to the
    // whole game must not live there.
    r.pool = game_pool;
    R_Stamp(r, GAME_STAMP, "Savegame from an older version.\n");
    // The two sizes are read in order, since || evaluates its left side first. If the first
    // differs, the second is not read, which does not matter because R_Fail ends the load.
    if (R_I32(r) != G_EncodedSize(game_table) || R_I32(r) != G_EncodedSize(client_table))
        R_Fail(r, "ReadGame: mismatched record size");

    // Read into a local record, so the checks below can reject the file before anything in game
    // has changed.
    GameLocals saved{};
    G_ReadRecord(r, game_table, &saved);
    if (saved.maxclients != game.maxclients || saved.maxentities != game.maxentities)
        R_Fail(r, "ReadGame: saved with %d player slots and %d entities, running with %d and %d", saved.maxclients,
               saved.maxentities, game.maxclients, game.maxentities);
    if (saved.num_items != game.num_items)
        R_Fail(r, "Savegame from an older version.\n");
    // The count covers at least the world and one slot for each player: with 8 players the
    // smallest valid number is 9.
    if (saved.num_edicts < game.maxclients + 1 || saved.num_edicts > game.maxentities)
        R_Fail(r, "ReadGame: entity count %d out of range", saved.num_edicts);

    // The saved record comes back with both array pointers cleared, so the running module's own
    // are carried across the assignment.
    Edict *edicts = game.edicts;
    GameClient *clients = game.clients;
    game = saved;
    game.edicts = edicts;
    game.clients = clients;
    // After this no entity is in use; they come back with the level. The engine is told of the
    // restored count before the clients are read.
    std::memset(game.edicts, 0, static_cast<std::size_t>(game.maxentities) * sizeof(Edict));
    GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
    G_EntitySlotsChanged();

    for (int i = 0; i < game.maxclients; i++)
        G_ReadRecord(r, client_table, &game.clients[i]);
    std::fclose(r.f);
}

void WriteLevel(const char *path) {
    SaveWriter w{};
    w.ok = true;
    w.f = std::fopen(path, "wb");
    if (!w.f) {
        G_Print("Couldn't open %s\n", path);
        return;
    }
    // The head holds all that ReadLevel tests before it changes anything: stamp, two record sizes,
    // fingerprint and the numbers of slots. Then come the level record and the entities, each
    // behind its slot number.
    W_Stamp(w, LEVEL_STAMP);
    W_I32(w, G_EncodedSize(edict_table));
    W_I32(w, G_EncodedSize(level_table));
    W_U32(w, G_CallbackFingerprint());
    W_I32(w, game.maxclients);
    W_I32(w, game.maxentities);
    G_WriteRecord(w, level_table, &level);
    for (int i = 0; i < game.num_edicts && w.ok; i++) {
        const Edict *ent = &game.edicts[i];
        // Free slots are left out, which is why each record needs its number. The reader clears
        // the array first, so a slot that is not in the file stays free.
        if (!ent->shared.inuse)
            continue;
        W_I32(w, i);
        G_WriteRecord(w, edict_table, ent);
        if (!w.ok) {
            // The reason is copied first because it is both the source and the target of the new
            // text, and formatting a buffer into itself is undefined.
            char why[sizeof w.why];
            Zv_strncpyz(why, w.why, sizeof why);
            Com_sprintf(w.why, sizeof w.why, "entity %d (%s): %s", i, ent->classname ? ent->classname : "noclass",
                        why);
        }
    }
    // Marks the end of the entities; -1 cannot be a slot number. After a failure this writes
    // nothing.
    W_I32(w, -1);
    G_FinishWrite(w, path, "WriteLevel");
}

void ReadLevel(const char *path) {
    SaveReader r = G_OpenForReading(path, "ReadLevel");
    R_Stamp(r, LEVEL_STAMP, "ReadLevel: not a level of this version");
    // From here to the comparison of slot numbers the order is the one WriteLevel uses. Up to that
    // point the running level is untouched.
    if (R_I32(r) != G_EncodedSize(edict_table))
        R_Fail(r, "ReadLevel: mismatched edict size");
    if (R_I32(r) != G_EncodedSize(level_table))
        R_Fail(r, "ReadLevel: mismatched level size");
    if (R_U32(r) != G_CallbackFingerprint())
        R_Fail(r, "ReadLevel: function pointers have moved");
    const int clients = R_I32(r);
    const int entities = R_I32(r);
    if (clients != game.maxclients || entities != game.maxentities)
        R_Fail(r, "ReadLevel: saved with %d player slots and %d entities, running with %d and %d", clients, entities,
               game.maxclients, game.maxentities);

    // Frees the text of the old level in one go. The entities that pointed to it are cleared right
    // after, so none keeps a stale string.
    GI_MemEmptyPool(level_pool, __FILE__, __LINE__);
    std::memset(game.edicts, 0, static_cast<std::size_t>(game.maxentities) * sizeof(Edict));
    // Starts with the world and the player slots and grows as higher slots turn up. With 8 players
    // it begins at 9, and an entity in slot 20 raises it to 21.
    game.num_edicts = game.maxclients + 1;
    GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
    G_EntitySlotsChanged();

    // Its entity pointers name slots whose records follow later; at this moment those slots are
    // still empty.
    G_ReadRecord(r, level_table, &level);

    for (;;) {
        unsigned char b[4];
        // Read by hand and not through R_I32, so that a file ending between two entities gets its
        // own message.
        if (std::fread(b, sizeof b, 1, r.f) != 1)
            R_Fail(r, "ReadLevel: failed to read entnum");
        const std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) |
                                                         static_cast<std::uint32_t>(b[1]) << 8 |
                                                         static_cast<std::uint32_t>(b[2]) << 16 |
                                                         static_cast<std::uint32_t>(b[3]) << 24);
        if (n == -1)
            break;
        if (n < 0 || n >= game.maxentities)
            R_Fail(r, "ReadLevel: entity index %d out of range", n);
        if (n >= game.num_edicts) {
            game.num_edicts = n + 1;
            // The engine learns the higher count before the entity is linked below.
            GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
        }
        Edict *ent = &game.edicts[n];
        G_ReadRecord(r, edict_table, ent);
        // The slot number comes from the position in the array, whatever the record holds.
        ent->shared.s.number = n;
        // Linking has to follow the read: it needs the origin, box and solidity, and works out
        // anew the engine's members that were reset.
        GI_LinkEntity(ent);
    }
    std::fclose(r.f);
    G_EntitySlotsChanged();

    // Every player reconnects.
    for (int i = 0; i < game.maxclients; i++) {
        // Player slots start at 1, after the world, so client i belongs to entity i + 1. The
        // pointer is set even for a slot that was not in the file.
        game.edicts[i + 1].shared.client = &game.clients[i].shared;
        game.clients[i].lasting.connected = 0;
    }
    for (int i = 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        // These entities start their delay again from the restored level time, so the think comes
        // that long after the level is loaded. Both values must have been read by now.
        if (ent->shared.inuse && ent->classname && std::strcmp(ent->classname, "target_crosslevel_target") == 0)
            ent->next_think = level.time + ent->delay;
    }
    G_ForgetLevelPointers();
}

// ---------------------------------------------------------------------------
// Checks of the tables themselves

bool G_SaveTablesCoverRecords(char *why, int size) {
    // Walks each table with end as the first byte not yet accounted for. An overlap, a row out of
    // memory order or an unlisted member makes it return false with the reason in why. On success
    // why is left as it was.
    for (const SaveTable *t : all_tables) {
        std::size_t end = 0;
        for (int i = 0; i < t->num_fields; i++) {
            const SaveField &f = t->fields[i];
            if (f.offset < end) {
                Com_sprintf(why, static_cast<std::size_t>(size), "%s.%s overlaps the field before it", t->name, f.name);
                return false;
            }
            // A gap wider than the alignment of what follows is a field
            // the table lacks.
            if (f.offset - end >= G_FieldAlign(f)) {
                Com_sprintf(why, static_cast<std::size_t>(size), "%s: %zu bytes before %s are not saved", t->name,
                            f.offset - end, f.name);
                return false;
            }
            end = f.offset + G_FieldBytes(f);
        }
        // The same test at the end of the record: bytes left over may be padding only while they
        // are fewer than the record's own alignment.
        if (end > t->size || t->size - end >= t->align) {
            Com_sprintf(why, static_cast<std::size_t>(size), "%s: the last %zu bytes are not saved", t->name,
                        t->size - end);
            return false;
        }
    }
    // Each pair is compared once. With a function listed twice G_CallbackId would find one row and
    // the other would be dead; a repeated name would make the list ambiguous.
    for (int i = 0; i < NUM_SAVE_CALLBACKS; i++)
        for (int j = i + 1; j < NUM_SAVE_CALLBACKS; j++)
            if (save_callbacks[i].fn == save_callbacks[j].fn || !std::strcmp(save_callbacks[i].name, save_callbacks[j].name)) {
                Com_sprintf(why, static_cast<std::size_t>(size), "callback %s is listed twice", save_callbacks[i].name);
                return false;
            }
    return true;
}

int G_SaveCallbackCount() { return NUM_SAVE_CALLBACKS; }

// Gives the encoded size of a record when field is null, otherwise the field's distance from the
// start of the record in the file. In MoveState, gravity is at 39. Unknown names give -1.
int G_SaveLayout(const char *record, const char *field) {
    for (const SaveTable *t : all_tables) {
        if (std::strcmp(t->name, record) != 0)
            continue;
        if (!field)
            return G_EncodedSize(*t);
        int position = 0;
        // Adds up the encoded widths of the rows before the wanted one, by the same rules as
        // G_EncodedSize. Members of a sub-record are not searched; they are asked for under their
        // own record's name. A reset member yields the position where the next saved one begins.
        for (int i = 0; i < t->num_fields; i++) {
            const SaveField &f = t->fields[i];
            if (!std::strcmp(f.name, field))
                return position;
            switch (f.kind) {
            case SK_CHARS:
                position += f.count;
                break;
            case SK_RESET:
                break;
            case SK_RECORD:
                position += G_EncodedSize(*f.record);
                break;
            default:
                position += G_KindBytes(f.kind) * f.count;
                break;
            }
        }
    }
    return -1;
}
