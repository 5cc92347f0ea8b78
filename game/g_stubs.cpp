// Stand-ins for the rules the module does not have yet (g_stubs.h).

#include "game/g_stubs.h"

namespace {

void G_StubFree(const char *function, Edict *ent) {
    G_DPrint("%s: %s freed, no behaviour yet\n", function, ent->classname ? ent->classname : "(null)");
    G_FreeEntity(ent);
}

struct CvarRow {
    const char *name;
    const char *value;
    int flags;
};

void G_RegisterCvarRows(const CvarRow *rows, int count) {
    for (int i = 0; i < count; i++)
        GI_CvarGet(rows[i].name, rows[i].value, rows[i].flags);
}

constexpr CvarRow match_cvars[] = {
    {"tdm", "0", CVAR_SERVERINFO},
    {"dowarmup", "1", 0},
    {"readypercent", "100", 0},
    {"warmup", "0", 0},
    {"teams", "2", 0},
    {"ref_password", "none", 0},
    {"vote_allowvote", "1", 0},
    {"vote_allow_referee", "1", 0},
    {"vote_limit", "5", 0},
    {"vote_time_limit", "60", 0},
    {"vote_percent", "51", 0},
    {"vote_allow_map", "1", 0},
    {"vote_allow_mode", "1", 0},
    {"vote_allow_timelimit", "1", 0},
    {"vote_allow_limit", "1", 0},
    {"vote_allow_restart", "1", 0},
    {"vote_allow_kick", "1", 0},
    {"vote_allow_teams", "1", 0},
};

constexpr CvarRow ctf_cvars[] = {
    {"ctf_forcejoin", "", 0},
    {"competition", "0", CVAR_SERVERINFO},
    {"matchlock", "1", CVAR_SERVERINFO},
    {"electpercentage", "66", 0},
    {"matchtime", "20", CVAR_SERVERINFO},
    {"matchsetuptime", "10", 0},
    {"matchstarttime", "20", 0},
    {"admin_password", "", 0},
    {"allow_admin", "1", 0},
    {"warn_unbalanced", "1", 0},
};

}  // namespace

// ---------------------------------------------------------------------------
// Export entries

void WriteGame(const char *path, int autosave) {}
void ReadGame(const char *path) {}
void WriteLevel(const char *path) {}
void ReadLevel(const char *path) {}

int G_OnClientConnect(SharedEdict *shared, char *userinfo) {
    Edict *ent = G_EntityFor(shared);
    const int slot = G_EntityNumber(ent) - 1;
    if (slot < 0 || slot >= game.maxclients)
        return 0;
    ent->shared.client = &game.clients[slot].shared;
    game.clients[slot].lasting.connected = 1;
    return 1;
}

void G_OnClientBegin(SharedEdict *shared) {}
void G_OnClientUserinfo(SharedEdict *shared, char *userinfo) {}
void G_OnClientDisconnect(SharedEdict *shared) { GI_UnlinkEntity(G_EntityFor(shared)); }
void G_OnClientCommand(SharedEdict *shared) {}
void G_OnClientThink(SharedEdict *shared, UserCmd *cmd) {}
void G_ServerCommand() {}

// ---------------------------------------------------------------------------
// Frame, level and client helpers

void AI_PickSightClient() {}
void G_CheckGround(Edict *ent) {}
void G_ClientPreFrame(Edict *ent) {}

void SV_Physics(Edict *ent) {
    if (ent->next_think <= 0.0f || ent->next_think > level.time + 0.001f)
        return;
    ent->next_think = 0.0f;
    if (ent->think)
        ent->think(ent);
}

void G_ClientEndFrame(Edict *ent) {}

void G_StartIntermission(Edict *changelevel) {
    if (level.intermission_time != 0.0f)
        return;
    level.intermission_time = level.time;
    level.exit_map = changelevel->map;
}

int CTFResetAfterMatch() { return 0; }
void G_SaveClientHealth() {}

void G_InitBodyQueue() {
    level.corpse_queue = 0;
    for (int i = 0; i < BODY_QUEUE_SIZE; i++)
        ED_Alloc()->classname = "bodyque";
}

void G_TrailInit() {}
void G_TakeDamage(Edict *targ, Edict *inflictor, Edict *attacker, vec3_t dir, const vec3_t point,
                  const vec3_t normal, int damage, int knockback, int dflags, int mod) {}

void G_Match_RegisterCvars() {
    G_RegisterCvarRows(match_cvars, static_cast<int>(sizeof match_cvars / sizeof match_cvars[0]));
}

void CTFRegisterCvars() {
    ctf = GI_CvarGet("ctf", "0", CVAR_SERVERINFO);
    G_RegisterCvarRows(ctf_cvars, static_cast<int>(sizeof ctf_cvars / sizeof ctf_cvars[0]));
}

void G_Match_Think() {}
void G_Match_Reset() {}
void CTFLevelInit() {}
void CTFPrecacheHudPics() {}

// ---------------------------------------------------------------------------
// Items

void G_PublishItemNames() {}
void PrecacheItem(Item *item) {}
void G_SpawnItem(Edict *ent, Item *item) { G_StubFree("G_SpawnItem", ent); }

int G_PickupArmor(Edict *item_ent, Edict *toucher) { return 0; }
int G_PickupPowerArmor(Edict *item_ent, Edict *toucher) { return 0; }
void G_UsePowerArmor(Edict *player, Item *item) {}
void G_DropPowerArmor(Edict *player, Item *item) {}
int G_PickupWeapon(Edict *item_ent, Edict *toucher) { return 0; }
void G_UseWeapon(Edict *player, Item *item) {}
void G_DropWeapon(Edict *player, Item *item) {}
int G_PickupAmmo(Edict *item_ent, Edict *toucher) { return 0; }
void G_DropAmmo(Edict *player, Item *item) {}
int G_PickupPowerup(Edict *item_ent, Edict *toucher) { return 0; }
void G_UseQuad(Edict *player, Item *item) {}
void G_UseInvulnerability(Edict *player, Item *item) {}
void G_UseSilencer(Edict *player, Item *item) {}
void G_UseBreather(Edict *player, Item *item) {}
void G_UseEnviro(Edict *player, Item *item) {}
void G_DropGeneral(Edict *player, Item *item) {}
int G_PickupAncientHead(Edict *item_ent, Edict *toucher) { return 0; }
int G_PickupMedkit(Edict *item_ent, Edict *toucher) { return 0; }
int G_PickupPack(Edict *item_ent, Edict *toucher) { return 0; }
int G_PickupHealth(Edict *item_ent, Edict *toucher) { return 0; }
int CTFPickupFlag(Edict *item_ent, Edict *toucher) { return 0; }
void CTFRefuseFlagDrop(Edict *player, Item *item) {}
int CTFPickupTech(Edict *item_ent, Edict *toucher) { return 0; }
void CTFDropTech(Edict *player, Item *item) {}
void G_Think_Gunblade(Edict *player) {}
void G_Think_Shockwave(Edict *player) {}
void G_Think_Riotgun(Edict *player) {}
void G_Think_GrenadeLauncher(Edict *player) {}
void G_Think_RocketLauncher(Edict *player) {}
void G_Think_Plasmagun(Edict *player) {}
void G_Think_Electrobolt(Edict *player) {}
void G_Think_Lasergun(Edict *player) {}

// ---------------------------------------------------------------------------
// Spawn functions

#define G_DEFINE_STUB_SPAWN(name) \
    void Spawn_##name(Edict *ent) { G_StubFree("Spawn_" #name, ent); }
G_STUB_SPAWN_NAMES(G_DEFINE_STUB_SPAWN)
#undef G_DEFINE_STUB_SPAWN
