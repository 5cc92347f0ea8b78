// The life of a player: the player starts and the choice of a spawn spot,
// connecting, userinfo, entering and leaving, putting a client into the
// world and respawning it, death with the obituary and the corpse queue,
// and the per-command think with the per-frame pre-think.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/g_local.h"
#include "game/p_move.h"

namespace {

// Entity events raised here, all with high priority.
constexpr int EVENT_DEATH = 5;
constexpr int EVENT_GIB = 6;
constexpr int EVENT_JUMP = 7;
constexpr int EVENT_WALL_JUMP = 9;
constexpr int EVENT_DASH = 10;
constexpr int EVENT_PLAYER_ENTER = 12;
constexpr int EVENT_PLAYER_LEAVE = 13;
constexpr int EVENT_RESPAWN = 44;

constexpr int PLAYER_MODEL = 255;            // the clients draw the player's own model
constexpr int GUNBLADE_START = 0xF19;        // owned, 25 weak rounds
// Larger than SPOT_FAR by design of the spot search: on a server with nobody alive every spot
// reports this distance, which fails the "range < range1" test, so no spot is left out of the
// draw.
constexpr float NO_PLAYER_DISTANCE = 9999999.0f;
constexpr float SPOT_FAR = 99999.0f;
// The tests use "less than", so a body at exactly -40 still holds together and one at -41 comes
// apart.
constexpr int GIB_HEALTH = -40;              // below it a body comes apart
constexpr int BUTTON_ATTACK = 1;
constexpr int BUTTON_ANY = 0x80;
constexpr int TAKE_DAMAGE_YES = 1;
constexpr int TAKE_DAMAGE_AIM = 2;
constexpr int DEAD_DEAD = 2;
// EF_CORPSE (0x4000) together with bit 0x200, which a queued body carries in addition to the
// corpse bit.
constexpr int EF_CORPSE_QUEUE = 0x4200;
// The same bit as SVF_NOBASELINE in game/game_api.h, so an event carrier entering a view is coded
// without origin2.
constexpr int SVF_EVENT_CARRIER = 0x04;
// A flag bit mixed into means_of_death. G_ReportDeath splits it off before it looks up the
// obituary, since the plain value is what names the cause.
constexpr int MEANS_FRIENDLY_FIRE = 0x8000000;
// Counts characters without the terminator; buffers for it need one byte more.
constexpr int MAX_PLAYER_NAME = 15;
constexpr const char *FALLBACK_SKIN_MODEL = "drennik";
constexpr const char *FALLBACK_SKIN = "default";

// The weapons whose inventory a fresh life starts at zero.
constexpr const char *start_empty_weapons[] = {
    "Shockwave", "Riotgun", "Grenade Launcher", "Rocket Launcher", "Plasmagun", "Electrobolt", "Lasergun",
};

// Death animations cycle over all deaths in the module.
int death_anim_counter;

// The player whose move is running: its traces pass through it.
Edict *move_passent;

// Entity 0 is the world, so players start at entity 1 and clients at 0: entity 3 belongs to client
// 2. The result is an index into game.clients only when G_IsPlayerSlot holds.
int G_ClientNumber(const Edict *ent) { return G_EntityNumber(ent) - 1; }

// Guards the entry points the engine calls: entities 1 to maxclients are player slots, and a
// number outside them would index past game.clients. Before the entity array exists there are no
// slots at all.
bool G_IsPlayerSlot(const Edict *ent) {
    if (!game.edicts)
        return false;
    const int n = G_EntityNumber(ent);
    return n >= 1 && n <= game.maxclients;
}

// Finds the record by slot number and not through ent->shared.client, so it also works while that
// pointer is not yet set, as on connecting. The entity must be a player slot.
GameClient *G_SlotClient(Edict *ent) { return &game.clients[G_ClientNumber(ent)]; }

// Degrees to the 16-bit angle units of delta_angles, rounded half away from zero.
std::int16_t G_AngleToShort(float degrees) {
    // Whole turns first: a map's angle may be any float.
    const double wrapped = std::isfinite(degrees) ? std::fmod(static_cast<double>(degrees), 360.0) : 0.0;
    // 65536 units make a full turn, so 90 degrees gives 16384. 270 gives 49152, which the mask and
    // the signed cast below turn into -16384, the same direction as -90. The mask also folds a
    // result of 65536 to 0.
    const long units = std::lround(wrapped * 65536.0 / 360.0);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned long>(units) & 0xffffu));
}

// The way back from G_AngleToShort, giving -180 up to just below 180: -16384 becomes -90.
float G_ShortToAngle(std::int16_t units) { return static_cast<float>(units) * (360.0f / 65536.0f); }

// The move state keeps origin and velocity in sixteenths of a unit: 10.5 becomes 168.
// G_OnClientThink multiplies by 0.0625 to get back. The product is formed in double so the scaling
// itself loses nothing.
std::int32_t G_ToSixteenths(float units) { return Zv_TruncToInt(static_cast<double>(units) * 16.0); }

// An item's row in item_table is also its index in the inventory. Null gives row 0, which is a
// real index, so callers test the item first when null would mean "not found".
int G_ItemRow(const Item *item) { return item ? static_cast<int>(item - item_table) : 0; }

// The cvar may ask for more slots than game.maxclients; loops over entities 1 to this value must
// not run on into the entities behind the player slots.
int G_PlayerSlots() {
    int slots = G_CvarInt(sv_maxclients);
    if (slots > game.maxclients)
        slots = game.maxclients;
    return slots;
}

// A part of a skin name: one or more of [A-Za-z0-9_-].
bool G_SkinPartValid(const char *begin, const char *end) {
    // An empty part is refused, which rules out "/skin", "model/" and an empty skin value.
    if (begin == end)
        return false;
    for (const char *c = begin; c < end; c++) {
        const char u = *c;
        // Explicit ranges do not depend on the locale, as isalnum would. Dots, backslashes and
        // spaces fall outside them, so neither ".." nor a new userinfo pair can be formed from a
        // skin name.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// "model" or "model/skin". The skin names a config string and the player's
// sound folder: nothing else may reach either.
bool G_SkinValid(const char *skin) {
    // The split is at the first slash. Any later slash ends up inside the second part and fails
    // there, so "a/b/c" is refused.
    const char *slash = std::strchr(skin, '/');
    if (!slash)
        return G_SkinPartValid(skin, skin + std::strlen(skin));
    return G_SkinPartValid(skin, slash) && G_SkinPartValid(slash + 1, slash + 1 + std::strlen(slash + 1));
}

// The address check fails closed: what does not parse is refused. The one
// client without a network address is the listen server's own.
bool G_AddressAllowed(const char *ip) {
    // The listen server's own player is let in here without a filter lookup. A dedicated server
    // has no local player, so the same text is refused there.
    if (std::strcmp(ip, "loopback") == 0)
        return !G_CvarOn(dedicated);
    if (!G_AddressWellFormed(ip))
        return false;
    return !G_FilterPacket(ip);
}

// Every pair of the key goes, not only the first: a second one would show
// once the first was gone.
void G_RemoveAllPairs(char *userinfo, const char *key) {
    for (;;) {
        // The length tells whether a pair went. Once a removal changes nothing, no pair of the key
        // is left and the loop ends.
        const std::size_t before = std::strlen(userinfo);
        Info_RemoveKey(userinfo, key);
        if (std::strlen(userinfo) == before)
            return;
    }
}

void G_RemovePassword(char *userinfo) { G_RemoveAllPairs(userinfo, "password"); }

void G_SetBadInfo(char *userinfo) {
    // Replaces the entire text, so any other pair in it is lost. The buffer must hold
    // MAX_INFO_STRING bytes, which is why the userinfo passed to the callers must be that large
    // too.
    Com_sprintf(userinfo, MAX_INFO_STRING, "\\name\\badinfo\\hand\\0\\skin\\%s/%s", FALLBACK_SKIN_MODEL,
                FALLBACK_SKIN);
}

// The stored userinfo is what sound paths and teams read later: its one
// skin pair is safe. A text too full to take the fallback is bad info.
void G_MakeSkinSafe(char *userinfo) {
    if (G_SkinValid(Info_ValueForKey(userinfo, "skin")))
        return;
    char skin[MAX_INFO_VALUE];
    Com_sprintf(skin, sizeof skin, "%s/%s", FALLBACK_SKIN_MODEL, FALLBACK_SKIN);
    // All old pairs go before the new one is added; a leftover second pair could otherwise still
    // carry the bad skin.
    G_RemoveAllPairs(userinfo, "skin");
    Info_SetValueForKey(userinfo, "skin", skin);
    // Reads the value back, because adding a pair can fail when the text is full. In that case the
    // whole userinfo gives way to the fallback.
    if (std::strcmp(Info_ValueForKey(userinfo, "skin"), skin) != 0)
        G_SetBadInfo(userinfo);
}

// The refusal text for the engine to show. A userinfo too full or too
// broken to take another pair gives way to the reason alone: it is not
// kept anyway.
void G_Refuse(char *userinfo, const char *reason) {
    // The reason travels back to the engine inside the caller's own userinfo buffer, so this
    // writes to it even though the client is turned away.
    Info_SetValueForKey(userinfo, "rejmsg", reason);
    if (std::strcmp(Info_ValueForKey(userinfo, "rejmsg"), reason) != 0)
        Com_sprintf(userinfo, MAX_INFO_STRING, "\\rejmsg\\%s", reason);
}

// Writes into the player state, so it has to run again whenever that state is cleared, as
// G_SpawnClient does.
void G_ApplyFov(GameClient *client, const char *userinfo) {
    if (G_CvarOn(deathmatch) && (G_CvarInt(dmflags) & DF_FIXED_FOV)) {
        client->shared.ps.fov = 90.0f;
        return;
    }
    // Values below 1 fall back to 90 and are not raised to 1, which also covers 0 and negative
    // input. Examples: 0 gives 90, 110 stays, 200 gives 160.
    int fov = Zv_ParseInt(Info_ValueForKey(userinfo, "fov"));
    if (fov < 1)
        fov = 90;
    else if (fov > 160)
        fov = 160;
    client->shared.ps.fov = static_cast<float>(fov);
}

// Puts the event on an entity of its own, so it does not depend on the player's entity, which is
// unlinked right after a leaving event. The frame field is free on such a carrier and holds the
// caller's number instead of an animation.
void G_SpawnPlayerEvent(int event, int frame, const vec3_t origin) {
    Edict *carrier = G_SpawnEventEntity(event, 0, origin);
    carrier->shared.s.frame = frame;
    carrier->shared.svflags |= SVF_EVENT_CARRIER;
}

int G_PackAnimation(const GameClient *client) {
    // Packs three animation numbers into 16 bits: 6 bits, 6 bits and 4 bits. The starting set 23,
    // 12, 0 gives 23 + 12 * 64 = 791. The masks keep a value too large for its field from spilling
    // into the next one.
    return (client->anim[0] & 63) | (client->anim[1] & 63) << 6 | (client->anim[2] & 15) << 12;
}

void G_FormatGibName(char *out, std::size_t size, int n) {
    Com_sprintf(out, size, "models/objects/gibs/gib%d/gib%d.md3", n, n);
}

// Throws the five models gib1 to gib5 from where the body is now, so callers run it before they
// move the body or turn it into a head.
void G_ThrowBodyGibs(Edict *self, int damage) {
    char model[MAX_QPATH];
    for (int n = 1; n <= 5; n++) {
        G_FormatGibName(model, sizeof model, n);
        G_ThrowGib(self, model, damage, 0);
    }
}

// Field by field: the record has a padding byte that a copy need not keep.
bool G_MoveStatesDiffer(const MoveState &a, const MoveState &b) {
    if (a.type != b.type || a.flags != b.flags || a.jump_timer != b.jump_timer ||
        a.walljump_count != b.walljump_count || a.shock_timer != b.shock_timer ||
        a.knockback_timer != b.knockback_timer || a.hold_time != b.hold_time || a.gravity != b.gravity)
        return true;
    for (int i = 0; i < 3; i++)
        if (a.origin[i] != b.origin[i] || a.velocity[i] != b.velocity[i] || a.delta_angles[i] != b.delta_angles[i])
            return true;
    return false;
}

// An unknown classname answers false here; going on with a null item would test row 0 of the
// inventory instead.
bool G_HoldsItem(const GameClient *client, const char *classname) {
    const Item *item = G_FindItemByClassname(classname);
    return item && client->lasting.inventory[G_ItemRow(item)] != 0;
}

// The die callback of a queued body. It does nothing until the damage has brought health below
// GIB_HEALTH, so a corpse can be hit several times before it comes apart.
void G_CorpseDie(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    if (self->health >= GIB_HEALTH)
        return;
    G_ThrowBodyGibs(self, damage);
    G_AddEntityEvent(self, EVENT_GIB, 0, 1);
    // Lowered after the gibs are thrown, so that they still start from the body's own height.
    self->shared.s.origin[2] -= 48.0f;
    G_BecomeHeadGib(self, damage);
}

// The think callback set by G_CopyToCorpse. It empties the body but does not free the entity: the
// queue is addressed by entity number, and a freed slot could be handed to something else.
void G_CorpseExpire(Edict *self) {
    self->health = GIB_HEALTH - 1;
    // A body that no longer shows the player model has already come apart and gets no second burst
    // of gibs.
    if (self->shared.s.model_index == PLAYER_MODEL) {
        G_AddEntityEvent(self, EVENT_GIB, 0, 1);
        for (int i = 0; i < 4; i++)
            G_ThrowGib(self, "models/objects/gibs/sm_meat/tris.md2", 25, 0);
    }
    self->shared.s.model_index = 0;
    self->take_damage = 0;
    self->shared.solid = SOLID_NOT;
    self->shared.s.sound = 0;
    self->flags |= FL_NO_KNOCKBACK;
    // Solid changed above, so the entity is linked again for the engine to see it.
    GI_LinkEntity(self);
}

// In deathmatch every player enters the same way, level restored or not.
void G_BeginMatchClient(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    G_InitEntitySlot(ent);
    // Must come before the spawn: in deathmatch G_SpawnClient carries level_data across its
    // clearing of the record, and in CTF the team chosen here is what the choice of spot goes by.
    G_ResetLevelData(client);
    G_SpawnClient(ent);
    if (level.intermission_time != 0.0f)
        G_MoveToIntermission(ent);
    else
        G_SpawnPlayerEvent(EVENT_PLAYER_ENTER, G_EntityNumber(ent), ent->shared.s.origin);
    G_PrintMsg(nullptr, PRINT_HIGH, "%s %sentered the game\n", client->lasting.name, "^7");
    G_ClientEndFrame(ent);
}

// The order of the tests matters. A gibbed player is also dead, so the model is looked at before
// dead_state; a noclip player counts as a spectator whatever its model or state.
int G_MoveType(const Edict *ent) {
    if (ent->movetype == MOVETYPE_NOCLIP)
        return PM_SPECTATOR;
    if (ent->shared.s.model_index != PLAYER_MODEL)
        return PM_GIBBED;
    if (ent->dead_state)
        return PM_DEAD;
    return PM_NORMAL;
}

int G_MoveFlagsForAnimation(const UserCmd *cmd, int xyspeed, const MoveState &state) {
    // Bits 1 and 2 are forward and back, 8 and 4 the positive and negative side move, 0x10 and
    // 0x20 slow and fast, 0x40 ducked. Moves of -1 to 1 count as none. Running forward at speed
    // 320 while ducked gives 1 + 0x20 + 0x40 = 0x61.
    int flags = 0;
    if (cmd->forwardmove > 1)
        flags |= 1;
    else if (cmd->forwardmove < -1)
        flags |= 2;
    if (cmd->sidemove > 1)
        flags |= 8;
    else if (cmd->sidemove < -1)
        flags |= 4;
    if (xyspeed > 240)
        flags |= 0x20;
    else if (xyspeed != 0)
        flags |= 0x10;
    if (state.flags & MOVEFLAG_DUCKED)
        flags |= 0x40;
    return flags;
}

// Alternates between the two moving jumps: 0 and 1 lead to 2, and 2 leads back to 1. Style 0 is
// the jump from standing and is set by the caller.
int G_NextJumpStyle(int style) { return style < 2 ? 2 : 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Player starts

void Spawn_info_player_start(Edict *ent) {}

// Needs no setup: the entity stays in the list as a marker with a position.
void Spawn_info_player_intermission(Edict *ent) {}

// Outside deathmatch the marker is freed, as G_SelectSpawnPoint then looks at info_player_start
// alone.
void Spawn_info_player_deathmatch(Edict *ent) {
    if (!G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return;
    }
    Spawn_misc_teleporter_dest(ent);
}

// Freed in every game mode, so these markers take no part in choosing a spot.
void Spawn_info_player_coop(Edict *ent) { G_FreeEntity(ent); }

// ---------------------------------------------------------------------------
// Lasting and level data

void G_InitClientInventory(GameClient *client) {
    // Wipes all lasting data, the name and the stored userinfo included. Whoever needs those
    // afterwards has to save the userinfo first and run it through G_OnClientUserinfo again, as
    // G_SpawnClient does in deathmatch.
    std::memset(&client->lasting, 0, sizeof client->lasting);
    Item *gunblade = G_FindItem("Gunblade");
    if (gunblade) {
        client->lasting.inventory[G_ItemRow(gunblade)] = GUNBLADE_START;
        client->lasting.weapon = gunblade;
        client->lasting.last_weapon = gunblade;
    }
    for (const char *name : start_empty_weapons)
        if (const Item *item = G_FindItem(name))
            client->lasting.inventory[G_ItemRow(item)] = 0;
    client->lasting.health = 100;
    client->lasting.max_health = 100;
    client->lasting.connected = 1;
}

// Clears the per-level record except for the team and the id view setting, which the player keeps
// from level to level.
void G_ResetLevelData(GameClient *client) {
    const std::int32_t ctf_side = client->level_data.ctf_side;
    const std::int32_t id_view_on = client->level_data.id_view_on;
    std::memset(&client->level_data, 0, sizeof client->level_data);
    client->level_data.ctf_side = ctf_side;
    client->level_data.id_view_on = id_view_on;
    client->level_data.entry_frame = level.framenum;
    // A side of 0 or less means no team yet. G_OnClientConnect sets -1 for a fresh client, so that
    // this picks a team for it in CTF.
    if (G_CvarOn(ctf) && client->level_data.ctf_side <= 0)
        CTFChooseTeam(client);
}

// Copies health and a few flags from the entities into the lasting client data, from which
// G_RestoreClientHealth puts them back at the next spawn. Entity i + 1 belongs to client i; slots
// not in use keep what they had.
void G_SaveClientHealth() {
    if (!game.edicts)
        return;
    for (int i = 0; i < game.maxclients; i++) {
        const Edict *ent = &game.edicts[i + 1];
        if (!ent->shared.inuse)
            continue;
        GameClient *client = &game.clients[i];
        client->lasting.health = ent->health;
        client->lasting.max_health = ent->max_health;
        // The mask leaves out the flags that belong to the current body or level, so they do not
        // come back with the player.
        client->lasting.carried_flags = ent->flags & (FL_GODMODE | FL_NOTARGET | FL_POWER_ARMOR);
    }
}

void G_RestoreClientHealth(Edict *ent) {
    const GameClient *client = G_ClientOf(ent);
    ent->health = client->lasting.health;
    ent->max_health = client->lasting.max_health;
    // Adds the carried flags to those the entity has; flags already set on it are not removed.
    ent->flags |= client->lasting.carried_flags;
}

// ---------------------------------------------------------------------------
// Spawn spots

float G_NearestPlayerDistance(const Edict *spot) {
    // Stays the result when no living player is found. Dead players do not count, so a spot beside
    // a corpse is as good as an empty one.
    float best = NO_PLAYER_DISTANCE;
    const int slots = G_PlayerSlots();
    for (int n = 1; n <= slots; n++) {
        const Edict *player = &game.edicts[n];
        if (!player->shared.inuse || player->health <= 0)
            continue;
        vec3_t d;
        VectorSubtract(spot->shared.s.origin, player->shared.s.origin, d);
        const float distance = VectorLength(d);
        if (distance < best)
            best = distance;
    }
    return best;
}

// One step of a walk over the spawn spots: null starts it, the last result continues it, null ends
// it. With a classname it visits that class; without one it visits unnamed player starts and the
// team markers, for maps that have no deathmatch spots.
Edict *G_NextSpawnSpot(Edict *from, const char *classname) {
    if (classname)
        return G_FindByFieldString(from, &Edict::classname, classname);
    for (int i = from ? G_EntityNumber(from) + 1 : 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse || !ent->classname)
            continue;
        // A start with a targetname is skipped here; those are reached by name through
        // game.spawn_spot.
        if (!ent->targetname && !Zv_stricmp(ent->classname, "info_player_start"))
            return ent;
        for (const char *marker : TEAM_SPAWN_MARKERS)
            if (!Zv_stricmp(ent->classname, marker))
                return ent;
    }
    return nullptr;
}

// Null tells G_NextSpawnSpot to use its wider set of markers, so a map without deathmatch spots
// can still be played.
const char *G_DeathmatchSpotClass() {
    return G_FindByFieldString(nullptr, &Edict::classname, "info_player_deathmatch") ? "info_player_deathmatch"
                                                                                     : nullptr;
}

// Draws a random spot in two walks: the first measures the spots and notes up to two near players
// to leave out, the second steps to the chosen one among the rest. Returns null when there is no
// spot at all.
Edict *G_SelectSpotAwayFromPlayers(const char *classname) {
    Edict *spot1 = nullptr;
    Edict *spot2 = nullptr;
    float range1 = SPOT_FAR;
    float range2 = SPOT_FAR;
    int count = 0;
    for (Edict *spot = nullptr; (spot = G_NextSpawnSpot(spot, classname));) {
        count++;
        const float range = G_NearestPlayerDistance(spot);
        if (range < range1) {
            range1 = range;
            spot1 = spot;
        } else if (range < range2) {
            range2 = range;
            spot2 = spot;
        }
    }
    if (!count)
        return nullptr;
    // With one or two spots, leaving out two would leave nothing to choose from and make the
    // modulo below divide by zero. From three spots on at least one remains.
    if (count <= 2) {
        spot1 = nullptr;
        spot2 = nullptr;
    } else {
        // Brings count down to the spots that may be drawn: five spots with two left out give 3,
        // so the selection is 0 to 2.
        if (spot1)
            count--;
        if (spot2 && spot2 != spot1)
            count--;
    }

    // The walk ends with the list whatever the skipped spots were, so it
    // never runs past the last spot.
    int selection = G_Rand() % count;
    Edict *last_taken = nullptr;
    for (Edict *spot = nullptr; (spot = G_NextSpawnSpot(spot, classname));) {
        if (spot == spot1 || spot == spot2)
            continue;
        last_taken = spot;
        // Compared before it is decremented, so 0 takes the first spot that is not skipped and 2
        // takes the third.
        if (selection-- == 0)
            return spot;
    }
    return last_taken ? last_taken : spot1;
}

Edict *G_SelectRandomSpawnPoint() { return G_SelectSpotAwayFromPlayers(G_DeathmatchSpotClass()); }

Edict *G_SelectFarthestSpawnPoint() {
    const char *classname = G_DeathmatchSpotClass();
    Edict *best = nullptr;
    // The test below is strict, so a spot right on top of a living player is not picked in the
    // loop. With nobody alive all spots tie at NO_PLAYER_DISTANCE and the first one wins.
    float best_distance = 0.0f;
    for (Edict *spot = nullptr; (spot = G_NextSpawnSpot(spot, classname));) {
        const float distance = G_NearestPlayerDistance(spot);
        if (distance > best_distance) {
            best_distance = distance;
            best = spot;
        }
    }
    if (best)
        return best;
    // Reached when every spot had distance 0, where the first spot is taken after all, or when
    // there is none, which gives null.
    return G_NextSpawnSpot(nullptr, classname);
}

// Deathmatch rules choose first. If they find nothing, or the game is not deathmatch, the player
// starts are searched; if that fails too the game stops with an error, so callers always get a
// usable place back.
void G_SelectSpawnPoint(Edict *ent, vec3_t origin, vec3_t angles) {
    Edict *spot = nullptr;
    if (G_CvarOn(deathmatch)) {
        if (G_CvarOn(ctf))
            spot = CTFSelectTeamSpawn(ent);
        else if (G_CvarInt(dmflags) & DF_SPAWN_FARTHEST)
            spot = G_SelectFarthestSpawnPoint();
        else
            spot = G_SelectRandomSpawnPoint();
    }

    if (!spot) {
        for (Edict *start = nullptr; (start = G_FindByFieldString(start, &Edict::classname, "info_player_start"));) {
            // With a spawn spot named, the start must carry that name, case ignored. Without one,
            // starts that have a name are passed over.
            const bool matches = game.spawn_spot[0] ? start->targetname && !Zv_stricmp(game.spawn_spot, start->targetname)
                                                    : !start->targetname;
            if (matches) {
                spot = start;
                break;
            }
        }
        // With no name asked for, any start will do as a last resort. A named spot that is missing
        // is not replaced this way and ends in the error.
        if (!spot && !game.spawn_spot[0])
            spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_start");
        if (!spot)
            G_Error("Couldn't find spawn point %s\n", game.spawn_spot);
    }

    VectorCopy(spot->shared.s.origin, origin);
    // Lifts the player off the marker. G_SpawnClient adds one more unit to the entity, so a marker
    // at height 24 puts the entity at 34.
    origin[2] += 9.0f;
    VectorCopy(spot->shared.s.angles, angles);
}

// ---------------------------------------------------------------------------
// Corpse queue

void G_InitBodyQueue() {
    level.corpse_queue = 0;
    // G_CopyToCorpse finds these entities by number, right behind the player slots, so they must
    // be the first ones allocated there.
    for (int i = 0; i < BODY_QUEUE_SIZE; i++)
        ED_Alloc()->classname = "bodyque";
}

void G_CopyToCorpse(Edict *ent) {
    // Unlinked before the test below, so the old body leaves the world even where no corpse may
    // stay.
    GI_UnlinkEntity(ent);
    if (GI_PointContents(ent->shared.s.origin) & CONTENTS_NO_DROP)
        return;

    // The queue is a ring behind the player slots: with maxclients 8 the first body is entity 9.
    // When all bodies are in use the oldest one is overwritten.
    Edict *body = &game.edicts[game.maxclients + 1 + level.corpse_queue];
    level.corpse_queue = (level.corpse_queue + 1) % BODY_QUEUE_SIZE;
    // Taken out of its old place before its box and origin change; it is linked again at the end.
    GI_UnlinkEntity(body);

    // The state copy below would also bring the player's entity number, and a body must keep its
    // own. The remaining shared fields are copied one by one, so the area links and the client
    // pointer of the player stay out of the body.
    const int number = body->shared.s.number;
    body->shared.s = ent->shared.s;
    body->shared.s.number = number;
    VectorCopy(ent->shared.mins, body->shared.mins);
    VectorCopy(ent->shared.maxs, body->shared.maxs);
    VectorCopy(ent->shared.absmin, body->shared.absmin);
    VectorCopy(ent->shared.absmax, body->shared.absmax);
    VectorCopy(ent->shared.size, body->shared.size);
    body->shared.solid = ent->shared.solid;
    body->shared.owner = ent->shared.owner;
    body->movetype = ent->movetype;
    body->shared.clipmask = MASK_DEADSOLID;
    body->shared.s.effects |= EF_CORPSE_QUEUE;
    // The corpse has no client record to animate it, so the player's last animations are frozen
    // into its frame.
    if (const GameClient *client = G_ClientOf(ent))
        body->shared.s.frame = G_PackAnimation(client);

    body->think = G_CorpseExpire;
    body->next_think = level.time + 40.0f;
    // Both checks work on the body's new position and must come after the copy; water_level is
    // read right below.
    G_CheckGround(body);
    G_CategorizeWater(body);
    // In deeper water a body sinks slowly and keeps its pitch; elsewhere it lies flat and falls
    // normally.
    if (body->water_level > 1) {
        body->gravity_scale = 0.1f;
    } else {
        body->shared.s.angles[PITCH] = 0.0f;
        body->gravity_scale = 1.0f;
    }
    body->die = G_CorpseDie;
    body->take_damage = TAKE_DAMAGE_YES;
    GI_LinkEntity(body);
}

// ---------------------------------------------------------------------------
// Connecting, userinfo, entering, leaving

int G_OnClientConnect(SharedEdict *shared, char *userinfo) {
    Edict *ent = G_EntityFor(shared);
    if (!G_IsPlayerSlot(ent))
        return 0;

    // Read once: the password is never stored, shown or sent on, refused or not.
    char given[MAX_INFO_STRING];
    Zv_strncpyz(given, Info_ValueForKey(userinfo, "password"), sizeof given);
    G_RemovePassword(userinfo);

    // The address is judged first, so a banned client is not told whether its password was right.
    if (!G_AddressAllowed(Info_ValueForKey(userinfo, "ip"))) {
        G_Refuse(userinfo, "Banned.");
        return 0;
    }

    const char *pass = password ? password->string : "";
    // An empty cvar or the word "none", in lower case, means that no password is asked for.
    const bool needs_password = pass[0] && std::strcmp(pass, "none") != 0;
    if (needs_password && std::strcmp(pass, given) != 0) {
        G_Refuse(userinfo, "Password required or incorrect.");
        return 0;
    }

    GameClient *client = G_SlotClient(ent);
    ent->shared.client = &client->shared;
    // A slot already in use belongs to a restored level and keeps its data. A fresh one starts
    // over.
    if (!ent->shared.inuse) {
        // Both values are set before the reset because G_ResetLevelData carries them over and acts
        // on the side.
        client->level_data.ctf_side = -1;
        client->level_data.id_view_on = 1;
        G_ResetLevelData(client);
        // After an autosave the client may bring its weapons along from the previous level;
        // without a weapon there is nothing to bring and it starts anew.
        if (!game.last_save_auto || !client->lasting.weapon)
            G_InitClientInventory(client);
    }

    // Must follow the inventory reset, which wipes the name, and come before the message, which
    // prints it.
    G_OnClientUserinfo(shared, userinfo);
    if (game.maxclients > 1)
        G_Print("%s %sconnected\n", client->lasting.name, "^7");

    // Drops bits left by the slot's last user, such as SVF_NOCLIENT, which would keep the new
    // player unseen.
    ent->shared.svflags = 0;
    client->lasting.connected = 1;
    return 1;
}

// Runs on connecting, on a change by the client and at each deathmatch spawn. It cleans the
// userinfo in place first, then takes the values from the cleaned text, so the order of the steps
// matters.
void G_OnClientUserinfo(SharedEdict *shared, char *userinfo) {
    Edict *ent = G_EntityFor(shared);
    if (!G_IsPlayerSlot(ent))
        return;
    GameClient *client = G_SlotClient(ent);
    ent->shared.client = &client->shared;
    const int n = G_ClientNumber(ent);

    if (!Info_Validate(userinfo))
        G_SetBadInfo(userinfo);
    G_RemovePassword(userinfo);
    G_MakeSkinSafe(userinfo);

    char name[MAX_PLAYER_NAME + 1];
    // Going through the short buffer cuts the name to 15 characters, whatever the size of the
    // stored field.
    Zv_strncpyz(name, Info_ValueForKey(userinfo, "name"), sizeof name);
    Zv_strncpyz(client->lasting.name, name, sizeof client->lasting.name);
    const char *hand = Info_ValueForKey(userinfo, "hand");
    // A missing hand keeps the earlier setting; the message level below works the same way.
    if (hand[0])
        client->lasting.hand = Zv_ParseInt(hand);

    char skin[MAX_INFO_VALUE];
    Zv_strncpyz(skin, Info_ValueForKey(userinfo, "skin"), sizeof skin);
    // In CTF the team decides the look, so the skin config string is left to the team code.
    if (G_CvarOn(ctf)) {
        CTFSetPlayerSkin(ent, skin);
    } else {
        char text[MAX_INFO_STRING];
        // Name, hand and skin are joined by backslashes into one string, such as
        // "Ann\0\drennik/default".
        Com_sprintf(text, sizeof text, "%s\\%i\\%s", client->lasting.name, client->lasting.hand, skin);
        GI_ConfigString(CS_PLAYERSKINS + n, text);
    }
    GI_ConfigString(CS_PLAYERNAMES + n, client->lasting.name);

    G_ApplyFov(client, userinfo);

    const char *msg = Info_ValueForKey(userinfo, "msg");
    if (msg[0])
        client->lasting.message_level = Zv_ParseInt(msg);

    // Stored last, so that the kept copy holds neither the password nor an unsafe skin.
    // G_SpawnClient reads it again.
    Zv_strncpyz(client->lasting.userinfo, userinfo, sizeof client->lasting.userinfo);
}

void G_OnClientBegin(SharedEdict *shared) {
    Edict *ent = G_EntityFor(shared);
    if (!G_IsPlayerSlot(ent))
        return;
    GameClient *client = G_SlotClient(ent);
    ent->shared.client = &client->shared;

    // Deathmatch takes its own path and ignores whether the entity was restored.
    if (G_CvarOn(deathmatch)) {
        G_BeginMatchClient(ent);
        return;
    }

    // An entity in use came with a saved level: spawning it again would lose its place and state,
    // so only the view offset is set.
    if (ent->shared.inuse) {
        // A level restored from a save: the view stays where it was.
        for (int i = 0; i < 3; i++)
            client->shared.ps.move.delta_angles[i] = G_AngleToShort(client->shared.ps.view_angles[i]);
    } else {
        G_InitEntitySlot(ent);
        ent->classname = "player";
        G_ResetLevelData(client);
        G_SpawnClient(ent);
    }

    if (level.intermission_time != 0.0f) {
        G_MoveToIntermission(ent);
    } else if (game.maxclients > 1) {
        G_SpawnPlayerEvent(EVENT_PLAYER_ENTER, G_EntityNumber(ent), ent->shared.s.origin);
        G_PrintMsg(nullptr, PRINT_HIGH, "%s %sentered the game\n", client->lasting.name, "^7");
    }
    G_ClientEndFrame(ent);
}

// Everything that needs the player's place or inventory comes first; the entity is taken out of
// the world afterwards.
void G_OnClientDisconnect(SharedEdict *shared) {
    Edict *ent = G_EntityFor(shared);
    if (!ent->shared.client || !G_IsPlayerSlot(ent))
        return;
    GameClient *client = G_ClientOf(ent);
    G_PrintMsg(nullptr, PRINT_HIGH, "%s %sdisconnected\n", client->lasting.name, "^7");
    // Dropped while the entity is still in place, so that a leaving player does not take the flag
    // or tech out of the game.
    CTFDropCarriedFlag(ent);
    CTFDropCarriedTech(ent);
    CTFClientDisconnected(ent);   // an election it called goes with it
    G_SpawnPlayerEvent(EVENT_PLAYER_LEAVE, G_ClientNumber(ent), ent->shared.s.origin);

    GI_UnlinkEntity(ent);
    ent->shared.s.model_index = 0;
    ent->shared.solid = SOLID_NOT;
    // Marks the slot as free, so the next G_OnClientConnect on it starts with fresh data.
    ent->shared.inuse = 0;
    ent->classname = "disconnected";
    client->lasting.connected = 0;
    GI_ConfigString(CS_PLAYERSKINS + G_ClientNumber(ent), "");
}

// ---------------------------------------------------------------------------
// Into the world

void G_PlayerPain(Edict *self, Edict *other, float kick, int damage) {}

// Builds a new life in the player's slot: it picks a spot, saves what must survive, clears the
// client record, puts the saved parts back, then sets up entity and player state. It serves the
// first entry as well as respawning, so no field may rely on its old value.
void G_SpawnClient(Edict *ent) {
    vec3_t spawn_origin, spawn_angles;
    // Chosen before the client record is cleared, as the choice may depend on the player, such as
    // its team in CTF.
    G_SelectSpawnPoint(ent, spawn_origin, spawn_angles);

    GameClient *client = G_SlotClient(ent);
    ClientLevelData level_copy;
    if (G_CvarOn(deathmatch)) {
        // Every life in deathmatch starts with the starting weapons.
        level_copy = client->level_data;
        char userinfo[MAX_INFO_STRING];
        // A copy is needed because G_InitClientInventory wipes the stored text. Replaying it
        // restores the name, hand and message level.
        Zv_strncpyz(userinfo, client->lasting.userinfo, sizeof userinfo);
        G_InitClientInventory(client);
        G_OnClientUserinfo(&ent->shared, userinfo);
    } else {
        std::memset(&level_copy, 0, sizeof level_copy);
    }

    // These parts outlive the clearing of the record below. votes_called is among them so that
    // dying does not give a player new votes.
    const ClientLasting lasting = client->lasting;
    const std::int32_t votes_called = client->votes_called;
    // The record is cleared below, its menu with it: free the menu's
    // memory too, or every spawn with a menu open would keep one more.
    Menu_Close(ent);
    std::memset(client, 0, sizeof *client);
    client->lasting = lasting;
    client->votes_called = votes_called;
    // A stored health of zero or less would put the player into the world dead. In deathmatch the
    // inventory was just reset to health 100, so this does not apply there.
    if (client->lasting.health <= 0)
        G_InitClientInventory(client);
    client->level_data = level_copy;
    ent->shared.client = &client->shared;
    // Reads through ent->shared.client, so it must follow the line that sets that pointer.
    G_RestoreClientHealth(ent);

    ent->ground_entity = nullptr;
    ent->take_damage = TAKE_DAMAGE_AIM;
    ent->movetype = MOVETYPE_WALK;
    ent->view_height = 22;
    ent->shared.inuse = 1;
    ent->classname = "player";
    ent->mass = 200;
    ent->shared.solid = SOLID_BBOX;
    ent->dead_state = 0;
    ent->air_out_time = level.time + 12.0f;
    ent->shared.clipmask = MASK_PLAYERSOLID;
    ent->pain = G_PlayerPain;
    ent->die = Player_Die;
    ent->water_level = 0;
    ent->water_type = 0;
    ent->flags &= ~FL_NO_KNOCKBACK;
    // Death lowers the top of this box to -8, so it must be set again for each life.
    VectorSet(ent->shared.mins, -15.0f, -15.0f, -24.0f);
    VectorSet(ent->shared.maxs, 15.0f, 15.0f, 32.0f);
    VectorClear(ent->velocity);
    ent->shared.s.type = 1;
    ent->shared.s.model_index = PLAYER_MODEL;
    ent->shared.s.model_index2 = PLAYER_MODEL;
    // The client number, by which the clients find the matching CS_PLAYERSKINS string.
    ent->shared.s.skin = G_ClientNumber(ent);

    PlayerState &ps = client->shared.ps;
    std::memset(&ps, 0, sizeof ps);
    // Taken before the entity is raised by one unit below. The next command starts from the
    // entity's origin again, not from this value.
    for (int i = 0; i < 3; i++)
        ps.move.origin[i] = G_ToSixteenths(spawn_origin[i]);
    ps.move.flags &= static_cast<std::uint16_t>(~0x40u);

    // The player state was cleared above, and with it the field of view that G_OnClientUserinfo
    // had set.
    G_ApplyFov(client, client->lasting.userinfo);

    if (client->lasting.weapon && client->lasting.weapon->view_model)
        ps.gun_index = GI_ModelIndex(client->lasting.weapon->view_model);
    ent->shared.s.effects = 0;
    ent->shared.s.light = 0;
    ent->shared.s.frame = 0;
    client->anim[0] = 23;
    client->anim[1] = 12;
    client->anim[2] = 0;
    client->anim_rank[0] = client->anim_rank[1] = client->anim_rank[2] = 0;

    VectorCopy(spawn_origin, ent->shared.s.origin);
    ent->shared.s.origin[2] += 1.0f;
    VectorCopy(ent->shared.s.origin, ent->shared.s.origin2);

    // The view is the command's angles plus this offset, so the offset turns whatever the client
    // is sending toward the spot. If it sends yaw 30 and the spot faces 90, the offset is 60
    // degrees, or 10923 units.
    for (int i = 0; i < 3; i++)
        ps.move.delta_angles[i] = G_AngleToShort(spawn_angles[i] - client->level_data.command_angles[i]);
    // The body takes over just the yaw, so a tilted marker does not tilt the player.
    VectorSet(ent->shared.s.angles, 0.0f, spawn_angles[YAW], 0.0f);
    VectorCopy(ent->shared.s.angles, ps.view_angles);
    VectorCopy(ent->shared.s.angles, client->aim_angles);

    // True means the CTF code has dealt with the new client itself, and the match hook is skipped.
    if (G_CvarOn(ctf) && CTFSetupNewClient(ent))
        return;
    G_Match_ClientSpawned(ent);
}

void G_RespawnClient(Edict *ent) {
    // Outside deathmatch there is no second life: the player is offered a saved game instead.
    if (!G_CvarOn(deathmatch)) {
        GI_AddCommandString("menu_loadgame\n");
        return;
    }
    // Must come before the spawn, which overwrites the pose and place the corpse is copied from. A
    // noclip player has no body to leave behind.
    if (ent->movetype != MOVETYPE_NOCLIP)
        G_CopyToCorpse(ent);
    ent->shared.svflags &= ~SVF_NOCLIENT;
    G_SpawnClient(ent);
    G_AddEntityEvent(ent, EVENT_RESPAWN, 0, 1);
    G_SpawnPlayerEvent(EVENT_PLAYER_ENTER, G_EntityNumber(ent), ent->shared.s.origin);
    GameClient *client = G_ClientOf(ent);
    // Assigned and not added: the flags of the new life start from this one alone.
    client->shared.ps.move.flags = MOVEFLAG_TELEPORTED;
    client->shared.ps.move.hold_time = 14;
    client->respawn_at = level.time;
}

// ---------------------------------------------------------------------------
// Death

void G_FaceKiller(Edict *self, Edict *inflictor, Edict *attacker) {
    GameClient *client = G_ClientOf(self);
    const Edict *world = game.edicts;
    vec3_t dir;
    if (attacker && attacker != world && attacker != self) {
        VectorSubtract(attacker->shared.s.origin, self->shared.s.origin, dir);
    } else if (inflictor && inflictor != world && inflictor != self) {
        VectorSubtract(inflictor->shared.s.origin, self->shared.s.origin, dir);
    } else {
        client->death_yaw = self->shared.s.angles[YAW];
        return;
    }
    float yaw;
    // The zero case is handled apart, so a killer straight above or below gives 0. One due south
    // gives -90, which becomes 270 below.
    if (dir[0] != 0.0f)
        yaw = RAD2DEG(std::atan2(dir[1], dir[0]));
    else if (dir[1] > 0.0f)
        yaw = 90.0f;
    else if (dir[1] < 0.0f)
        yaw = -90.0f;
    else
        yaw = 0.0f;
    if (yaw < 0.0f)
        yaw += 360.0f;
    client->death_yaw = yaw;
}

void G_ReportDeath(Edict *self, Edict *inflictor, Edict *attacker) {
    if (!G_CvarOn(deathmatch))
        return;
    GameClient *victim = G_ClientOf(self);
    // The flag decides the score and the remaining value decides the text, so the two are taken
    // apart first.
    const bool friendly = (means_of_death & MEANS_FRIENDLY_FIRE) != 0;
    const int means = means_of_death & ~MEANS_FRIENDLY_FIRE;
    char message[MAX_STRING_CHARS];
    char message2[MAX_STRING_CHARS];
    G_ObituaryText(self, G_ClientGender(self), attacker, means, message, message2);

    if (attacker && attacker != self && attacker->shared.client) {
        GameClient *killer = G_ClientOf(attacker);
        // A team kill costs the killer a point where another kill earns one. The victim's score
        // stays as it is in both cases.
        killer->level_data.score += friendly ? -1 : 1;
        self->enemy = attacker;
        if (G_CvarOn(dedicated))
            G_Print("%s %s %s%s\n", victim->lasting.name, message, killer->lasting.name, message2);
        G_Obituary(self, attacker, means);
        return;
    }
    // Reached for suicides, the world and attackers without a client: the victim itself loses the
    // point.
    victim->level_data.score -= 1;
    self->enemy = nullptr;
    if (G_CvarOn(dedicated))
        G_Print("%s %s\n", victim->lasting.name, message);
    // Anyone but the victim is reported as the world here, and a null attacker is covered by the
    // same case.
    G_Obituary(self, attacker == self ? self : game.edicts, means);
}

// Must run before Player_Die clears the inventory and the quad timer, since both decide what is
// dropped.
void G_DropDeathItems(Edict *self) {
    if (!G_CvarOn(deathmatch))
        return;
    GameClient *client = G_ClientOf(self);
    Item *weapon = client->lasting.weapon;
    if (weapon) {
        // A weapon is dropped when its ammo is known and some is left. One that names no ammo is
        // not dropped at all.
        const Item *ammo = weapon->ammo ? G_FindItem(weapon->ammo) : nullptr;
        if (!ammo || !client->lasting.inventory[G_ItemRow(ammo)])
            weapon = nullptr;
    }
    // quad_until counts in frames, not seconds: with 500 against frame 380, 120 frames are left.
    // Ten or fewer are not worth a drop.
    const float quad_frames_left = client->quad_until - static_cast<float>(level.framenum);
    const bool quad = (G_CvarInt(dmflags) & DF_QUAD_DROP) && quad_frames_left > 10.0f;
    // With two items the weapon goes 22.5 degrees to one side and the quad as far to the other, 45
    // degrees apart. A single item goes straight ahead.
    const float spread = weapon && quad ? 22.5f : 0.0f;

    if (weapon) {
        // The drop direction comes from aim_angles, so they are turned for the call and turned
        // back after it.
        client->aim_angles[YAW] -= spread;
        Edict *drop = G_DropItem(self, weapon);
        client->aim_angles[YAW] += spread;
        if (drop)
            drop->spawnflags = 0x20000;
    }
    if (quad) {
        client->aim_angles[YAW] += spread;
        Edict *drop = G_DropItem(self, G_FindItemByClassname("item_quad"));
        client->aim_angles[YAW] -= spread;
        if (drop) {
            drop->spawnflags |= 0x20000;
            drop->touch = G_TouchItem;
            // The dropped quad lasts as long as its owner would still have had it, and is then
            // freed.
            drop->next_think = level.time + quad_frames_left * FRAMETIME;
            drop->think = G_FreeEntity;
        }
    }
}

// Also runs when a body that is already dead is hit again, since it still takes damage. Scoring,
// drops and the death animation belong to the first call and stand behind dead_state; the gib part
// can happen later too.
void Player_Die(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    GameClient *client = G_ClientOf(self);
    VectorClear(self->angular_velocity);
    self->take_damage = TAKE_DAMAGE_YES;
    self->movetype = MOVETYPE_TOSS;
    self->shared.s.model_index2 = 0;
    self->shared.s.model_index3 = 0;
    self->shared.s.angles[PITCH] = 0.0f;
    self->shared.s.angles[ROLL] = 0.0f;
    self->shared.s.sound = 0;
    client->weapon_loop_sound = 0;
    // The box shrinks to the height of a lying body, from 56 units to 16, until the next spawn.
    self->shared.maxs[2] = -8.0f;
    self->shared.s.effects = EF_CORPSE;

    const int contents = GI_PointContents(self->shared.s.origin);
    const bool corpses_allowed = !(contents & CONTENTS_NO_DROP);

    if (!self->dead_state) {
        // One second holds for a death in pieces; a death with an animation raises it to three
        // further down.
        client->respawn_at = level.time + 1.0f;
        G_FaceKiller(self, inflictor, attacker);
        client->shared.ps.move.type = PM_DEAD;
        G_ReportDeath(self, inflictor, attacker);

        if (G_CvarOn(ctf) && means_of_death == MOD_TELEFRAG && client->level_data.ctf_spawned < 2 && attacker &&
            attacker->shared.client && G_ClientOf(attacker)->level_data.ctf_side == client->level_data.ctf_side) {
            G_ClientOf(attacker)->level_data.score -= 1;
            client->level_data.ctf_spawned = 0;
        }
        CTFAwardFragBonuses(self, inflictor, attacker);

        if (corpses_allowed) {
            // These three read the inventory, which is cleared below, so they cannot be moved
            // after that.
            G_DropDeathItems(self);
            CTFDropCarriedFlag(self);
            CTFDropCarriedTech(self);
        } else {
            // Where nothing may be dropped, a tech or flag would be lost to both teams. The tech
            // is spawned anew and the flag goes back to its base.
            if (Edict *tech = CTFDropCarriedTech(self))
                CTFRespawnTech(tech);
            if (G_HoldsItem(client, "team_CTF_redflag"))
                CTFReturnFlagToBase(1);
            else if (G_HoldsItem(client, "team_CTF_blueflag"))
                CTFReturnFlagToBase(2);
        }
        // The call toggles, so it is skipped when a layout is already up; otherwise death would
        // close it.
        if (G_CvarOn(deathmatch) && !client->show_layout)
            G_ToggleHelp(self);
    }

    client->quad_until = 0.0f;
    client->invincible_until = 0.0f;
    client->breather_until = 0.0f;
    client->enviro_until = 0.0f;
    self->flags &= ~FL_POWER_ARMOR;
    std::memset(client->lasting.inventory, 0, sizeof client->lasting.inventory);

    if (self->health < GIB_HEALTH) {
        if (corpses_allowed)
            G_ThrowBodyGibs(self, damage);
        G_AddEntityEvent(self, EVENT_GIB, 0, 1);
        G_BecomeHeadGib(self, damage);
        for (int i = 0; i < 3; i++) {
            client->anim_rank[i] = 6;
            client->anim[i] = 0;
        }
        self->shared.s.frame = 0;
    } else if (!self->dead_state) {
        // The counter runs through 0, 1 and 2 and gives the animations 2, 4 and 6, so deaths in a
        // row look different. The event carries the counter, so clients can show the same one.
        death_anim_counter = (death_anim_counter + 1) % 3;
        const int anim = 2 + 2 * death_anim_counter;
        client->anim[0] = anim;
        client->anim[1] = anim;
        client->anim[2] = 0;
        client->respawn_at = level.time + 3.0f;
        G_AddEntityEvent(self, EVENT_DEATH, death_anim_counter, 1);
        for (int i = 0; i < 3; i++)
            client->anim_rank[i] = 6;
        if (self->health == GIB_HEALTH)
            self->health = GIB_HEALTH + 1;
    }

    // Set after the tests above, which need the value from before this call.
    self->dead_state = DEAD_DEAD;
    // The box and movement changed, so the engine needs the entity linked again.
    GI_LinkEntity(self);
}

// ---------------------------------------------------------------------------
// Frames and commands

void G_ClientPreFrame(Edict *ent) {
    if (level.intermission_time != 0.0f)
        return;
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;

    // weapon_thought is set when G_OnClientThink has already run the weapon for a fresh press of
    // the attack button. The flag then skips this run once, so the weapon does not act twice in a
    // frame.
    if (!client->weapon_thought && ent->movetype != MOVETYPE_NOCLIP)
        G_RunHeldWeapon(ent);
    else
        client->weapon_thought = 0;

    if (ent->dead_state) {
        // Presses made during the wait are not cleared on this path, so one made early still
        // brings the player back once the time has passed.
        if (level.time > client->respawn_at) {
            const bool dm = G_CvarOn(deathmatch);
            // In deathmatch the attack button is needed; elsewhere any button will do, as all bits
            // of -1 are set.
            const int mask = dm ? BUTTON_ATTACK : -1;
            if ((client->pressed_buttons & mask) || (dm && (G_CvarInt(dmflags) & DF_FORCE_RESPAWN)) ||
                CTFMatchInProgress()) {
                G_RespawnClient(ent);
                // Outside deathmatch the client record is not cleared by the call above, so
                // without this the load menu would be asked for again on the next frame.
                client->pressed_buttons = 0;
            }
        }
        return;
    }

    if (!G_CvarOn(deathmatch)) {
        Edict *last = G_TrailLastSpot();
        // A new trail point is added when the last one can no longer be seen from the player,
        // which keeps the trail followable from point to point.
        if (!last || !AI_IsVisible(ent, last))
            G_TrailAdd(ent->shared.s.origin2);
    }
    client->pressed_buttons = 0;
}

// The trace callback has no argument for the moving entity, so it is taken from move_passent,
// which must be set before PlayerMove runs. Dead players use the mask for dead bodies.
void G_PlayerTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    const int mask = move_passent && move_passent->health > 0 ? MASK_PLAYERSOLID : MASK_DEADSOLID;
    GI_Trace(out, start, mins, maxs, end, move_passent, mask);
}

// Handles one command: the move itself, the events that follow from it, touches, buttons, the
// weapon and the views of those watching. It can run several times between two calls of
// G_ClientPreFrame, which is why presses are collected with "or" further down.
void G_OnClientThink(SharedEdict *shared, UserCmd *cmd) {
    Edict *ent = G_EntityFor(shared);
    if (!G_IsPlayerSlot(ent) || !ent->shared.client)
        return;
    GameClient *client = G_ClientOf(ent);

    level.current_entity = ent;
    // With no event in the first slot, the count and priorities left from earlier ones no longer
    // apply.
    if (ent->shared.s.events[0] == 0) {
        ent->event_count = 0;
        ent->event_priority[0] = 0;
        ent->event_priority[1] = 0;
    }

    if (level.intermission_time != 0.0f) {
        client->shared.ps.move.type = PM_FROZEN;
        // The scores stay up for at least five seconds; after that any button ends the
        // intermission.
        if (level.time > level.intermission_time + 5.0f && (cmd->buttons & BUTTON_ANY))
            level.exit_intermission = 1;
        return;
    }

    move_passent = ent;

    // A player watching another does not move itself. The angles are still noted, since the next
    // spawn computes its view offset from them.
    if (client->chased_player) {
        for (int i = 0; i < 3; i++)
            client->level_data.command_angles[i] = G_ShortToAngle(cmd->angles[i]);
        G_ChaseCam_Input(ent, cmd);
        return;
    }

    MoveRecord pm{};
    MoveState &ms = client->shared.ps.move;
    ms.type = G_MoveType(ent);
    // Clamped before the cast to 16 bits, where 40000 would otherwise wrap to -25536 and pull
    // players upward.
    int gravity = G_CvarInt(sv_gravity);
    if (gravity > 32767)
        gravity = 32767;
    else if (gravity < -32768)
        gravity = -32768;
    ms.gravity = static_cast<std::int16_t>(gravity);
    pm.state = ms;
    for (int i = 0; i < 3; i++) {
        // Taken from the entity and not from the last move, so that a push or teleport since then
        // takes effect.
        pm.state.origin[i] = G_ToSixteenths(ent->shared.s.origin[i]);
        pm.state.velocity[i] = G_ToSixteenths(ent->velocity[i]);
    }
    // True when something other than the last move changed the state. Sixteenths convert to float
    // and back without loss at ordinary sizes, so an untouched player compares equal.
    pm.snap_initial = G_MoveStatesDiffer(client->old_move_state, pm.state);
    pm.cmd = *cmd;
    pm.trace = G_PlayerTrace;
    pm.point_contents = GI_PointContents;
    pm.air_accelerate = sv_airaccelerate ? sv_airaccelerate->value : 0.0f;

    PlayerMove(&pm);

    ms = pm.state;
    client->old_move_state = pm.state;
    for (int i = 0; i < 3; i++) {
        ent->shared.s.origin[i] = static_cast<float>(pm.state.origin[i]) * 0.0625f;
        ent->velocity[i] = static_cast<float>(pm.state.velocity[i]) * 0.0625f;
    }
    // The move decides the size of the box, so it must be stored before the entity is linked
    // below.
    VectorCopy(pm.mins, ent->shared.mins);
    VectorCopy(pm.maxs, ent->shared.maxs);
    for (int i = 0; i < 3; i++)
        client->level_data.command_angles[i] = G_ShortToAngle(cmd->angles[i]);

    const int xyspeed =
        Zv_TruncToInt(std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]));

    // The button fields still hold the previous command's values.
    if ((pm.state.flags & MOVEFLAG_WALL_JUMPING) &&
        ((client->buttons | client->pressed_buttons) & MOVE_BUTTON_SPECIAL) &&
        !(client->previous_buttons & MOVE_BUTTON_SPECIAL))
        G_AddEntityEvent(ent, EVENT_WALL_JUMP, 0, 1);
    if ((pm.state.flags & MOVEFLAG_DASHING) && ent->velocity[2] > 0.0f)
        G_AddEntityEvent(ent, EVENT_DASH, 0, 1);

    // ent->ground_entity still holds the state before this move, so this catches the step from
    // ground to air. It must stay above the lines that update that field. The upward command tells
    // a jump from walking off an edge.
    if (ent->ground_entity && pm.ground_entity == -1 && cmd->upmove >= 10 && pm.water_level == 0) {
        G_AddEntityEvent(ent, EVENT_JUMP, 0, 1);
        G_MakePlayerNoise(ent, ent->shared.s.origin, 0);
        // A player already in a jump and still rising at 5500 sixteenths, about 344 units a
        // second, keeps its running animation.
        if (!(pm.state.velocity[2] >= 5500 && client->anim_jumping)) {
            // Speeds up to 50 give the standing jump, style 0. When the last jump was already
            // shown the forward key is not asked for; otherwise it is needed for a moving jump.
            if (client->anim_jumping && client->anim_jump_applied)
                client->jump_style = xyspeed > 50 ? G_NextJumpStyle(client->jump_style) : 0;
            else
                client->jump_style = cmd->forwardmove >= 20 && xyspeed > 50 ? G_NextJumpStyle(client->jump_style) : 0;
            client->anim_jump_applied = 0;
            client->anim_jumping = 1;
        }
    }

    ent->view_height = Zv_TruncToInt(pm.view_height);
    ent->water_level = pm.water_level;
    ent->water_type = pm.water_type;
    // The move reports -1 for no ground. The range check keeps any other stray number from
    // indexing outside the entity array.
    if (pm.ground_entity >= 0 && pm.ground_entity < game.num_edicts) {
        ent->ground_entity = &game.edicts[pm.ground_entity];
        ent->ground_linkcount = ent->ground_entity->shared.linkcount;
    } else {
        ent->ground_entity = nullptr;
    }

    // A dead player's view is fixed: tilted and turned to death_yaw, whatever the client sends.
    if (ent->dead_state) {
        VectorSet(client->shared.ps.view_angles, -15.0f, client->death_yaw, 40.0f);
    } else {
        VectorCopy(pm.view_angles, client->aim_angles);
        VectorCopy(pm.view_angles, client->shared.ps.view_angles);
    }

    // Must come before the trigger search, so that it works with the box at the new position.
    GI_LinkEntity(ent);
    if (ent->movetype != MOVETYPE_NOCLIP)
        G_TouchTriggerEntities(ent);

    int num_touch = pm.num_touch;
    if (num_touch > MAX_MOVE_TOUCH)
        num_touch = MAX_MOVE_TOUCH;
    for (int i = 0; i < num_touch; i++) {
        const int n = pm.touch_ents[i];
        if (n < 0 || n >= game.num_edicts)
            continue;
        bool seen = false;
        // The move may list an entity more than once; with 5, 9, 5 the second 5 is skipped, so a
        // touch callback runs once per command.
        for (int j = 0; j < i && !seen; j++)
            seen = pm.touch_ents[j] == n;
        if (seen)
            continue;
        Edict *other = &game.edicts[n];
        if (other->touch)
            other->touch(other, ent, nullptr, 0);
    }

    client->previous_buttons = client->buttons;
    client->buttons = cmd->buttons;
    // Keeps the buttons that went down with this command. Holding one adds nothing new, and a
    // short press between two frames is not lost, because the bits stay until G_ClientPreFrame
    // clears them.
    client->pressed_buttons |= client->buttons & ~client->previous_buttons;

    client->move_flags = G_MoveFlagsForAnimation(cmd, xyspeed, pm.state);

    // Fires within the command instead of waiting for the next frame. The flag is set first and
    // tells G_ClientPreFrame that the weapon has had its turn.
    if ((client->pressed_buttons & BUTTON_ATTACK) && ent->movetype != MOVETYPE_NOCLIP && !client->weapon_thought) {
        client->weapon_thought = 1;
        G_RunHeldWeapon(ent);
    }

    CTFTechRegenerate(ent);

    // The cameras following this player are moved after its own move is complete, so they see the
    // new position.
    const int slots = G_PlayerSlots();
    for (int n = 1; n <= slots; n++) {
        Edict *other = &game.edicts[n];
        if (other->shared.inuse && other->shared.client && G_ClientOf(other)->chased_player == ent)
            G_ChaseCam_Update(other);
    }

    // A changed menu is sent when its time has come, not at each change. The mark is cleared even
    // if there was no layout to send.
    if (client->menu_dirty && client->menu_time <= level.time) {
        if (const char *layout = Menu_BuildLayout(ent))
            GI_Layout(ent, layout);
        client->menu_time = level.time;
        client->menu_dirty = 0;
    }
}
