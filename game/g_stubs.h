// Stand-ins for the rules the module does not have yet: export entries,
// frame and spawn helpers, spawn functions and item handlers, each named as
// the code that replaces it will be. A stand-in spawn function frees its
// entity and says so under developer; the others do the least the rest of
// the module relies on (noted at each).
#pragma once

#include "game/g_local.h"

// ---------------------------------------------------------------------------
// Export entries

void WriteGame(const char *path, int autosave);
void ReadGame(const char *path);
void WriteLevel(const char *path);
void ReadLevel(const char *path);
// Accepts every connection and points the entity at its client.
int G_OnClientConnect(SharedEdict *ent, char *userinfo);
void G_OnClientBegin(SharedEdict *ent);
void G_OnClientUserinfo(SharedEdict *ent, char *userinfo);
void G_OnClientDisconnect(SharedEdict *ent);
void G_OnClientCommand(SharedEdict *ent);
void G_OnClientThink(SharedEdict *ent, UserCmd *cmd);
void G_ServerCommand();

// ---------------------------------------------------------------------------
// Frame, level and client helpers

void AI_PickSightClient();
void G_CheckGround(Edict *ent);
void G_ClientPreFrame(Edict *ent);
// Runs the entity's think when it is due, as a mover-less entity would.
void SV_Physics(Edict *ent);
void G_ClientEndFrame(Edict *ent);
// Sets the intermission time and the map to leave for.
void G_StartIntermission(Edict *changelevel);
int CTFResetAfterMatch();
void G_SaveClientHealth();
// Allocates the corpse slots, so later slots never land among them.
void G_InitBodyQueue();
void G_TrailInit();
void G_TakeDamage(Edict *targ, Edict *inflictor, Edict *attacker, vec3_t dir, const vec3_t point,
                  const vec3_t normal, int damage, int knockback, int dflags, int mod);

// Registering the cvars is all these do yet.
void G_Match_RegisterCvars();
void CTFRegisterCvars();
void G_Match_Think();
void G_Match_Reset();
void CTFLevelInit();
void CTFPrecacheHudPics();

// ---------------------------------------------------------------------------
// Items

void G_PublishItemNames();
void PrecacheItem(Item *item);
void G_SpawnItem(Edict *ent, Item *item);

int G_PickupArmor(Edict *item_ent, Edict *toucher);
int G_PickupPowerArmor(Edict *item_ent, Edict *toucher);
void G_UsePowerArmor(Edict *player, Item *item);
void G_DropPowerArmor(Edict *player, Item *item);
int G_PickupWeapon(Edict *item_ent, Edict *toucher);
void G_UseWeapon(Edict *player, Item *item);
void G_DropWeapon(Edict *player, Item *item);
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
int CTFPickupFlag(Edict *item_ent, Edict *toucher);
void CTFRefuseFlagDrop(Edict *player, Item *item);
int CTFPickupTech(Edict *item_ent, Edict *toucher);
void CTFDropTech(Edict *player, Item *item);
void G_Think_Gunblade(Edict *player);
void G_Think_Shockwave(Edict *player);
void G_Think_Riotgun(Edict *player);
void G_Think_GrenadeLauncher(Edict *player);
void G_Think_RocketLauncher(Edict *player);
void G_Think_Plasmagun(Edict *player);
void G_Think_Electrobolt(Edict *player);
void G_Think_Lasergun(Edict *player);

// ---------------------------------------------------------------------------
// Spawn functions of the spawn table

#define G_STUB_SPAWN_NAMES(X)                                                                              \
    X(info_player_start) X(info_player_deathmatch) X(info_player_coop) X(info_player_intermission)         \
    X(team_CTF_redspawn) X(team_CTF_bluespawn) X(team_CTF_redplayer) X(team_CTF_blueplayer)                \
    X(func_plat) X(func_button) X(func_door) X(func_door_secret) X(func_door_rotating) X(func_rotating)    \
    X(func_train) X(func_water) X(func_conveyor) X(func_timer) X(func_killbox) X(func_bobbing)             \
    X(func_pendulum) X(trigger_elevator)                                                                   \
    X(trigger_always) X(trigger_once) X(trigger_multiple) X(trigger_relay) X(trigger_push)                 \
    X(trigger_hurt) X(trigger_counter) X(trigger_gravity) X(trigger_monsterjump) X(trigger_teleport)       \
    X(info_teleport_destination)                                                                           \
    X(target_temp_entity) X(target_speaker) X(target_explosion) X(target_changelevel) X(target_secret)     \
    X(target_goal) X(target_splash) X(target_spawner) X(target_blaster) X(target_crosslevel_trigger)       \
    X(target_crosslevel_target) X(target_laser) X(target_help) X(target_earthquake) X(target_location)     \
    X(target_position) X(target_print)                                                                     \
    X(func_clock) X(func_wall) X(func_object) X(func_explosive) X(func_static) X(viewthing) X(light)       \
    X(info_null) X(info_notnull) X(info_camp) X(path_corner) X(point_combat) X(misc_explobox)              \
    X(misc_teleporter_dest) X(misc_model) X(misc_portal_surface) X(misc_portal_camera)                     \
    X(target_character) X(target_string)                                                                   \
    X(light_mine1) X(light_mine2) X(misc_banner) X(misc_satellite_dish) X(misc_gib_arm) X(misc_gib_leg)    \
    X(misc_gib_head) X(misc_deadsoldier) X(misc_viper) X(misc_viper_bomb) X(misc_bigviper)                 \
    X(misc_kelvar_ship) X(misc_blackhole) X(misc_eastertank) X(misc_easterchick) X(misc_easterchick2)

#define G_DECLARE_STUB_SPAWN(name) void Spawn_##name(Edict *ent);
G_STUB_SPAWN_NAMES(G_DECLARE_STUB_SPAWN)
#undef G_DECLARE_STUB_SPAWN
