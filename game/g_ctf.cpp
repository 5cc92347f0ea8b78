// Capture the flag: the mode's cvars and game record, teams and their
// skins and spawn points, the flags (taken, dropped, returned, captured),
// the score bonuses, carrier and team glow, the HUD slots and the
// identification display; and the four techs.

#include <cstring>

#include "game/g_local.h"

CTFGame ctfgame;

Cvar *ctf_forcejoin;
Cvar *competition;
Cvar *matchlock;
Cvar *electpercentage;
Cvar *matchtime;
Cvar *matchsetuptime;
Cvar *matchstarttime;
Cvar *admin_password;
Cvar *allow_admin;
Cvar *warn_unbalanced;

namespace {

constexpr int STAT_CTF_TEAM1_PIC = 17;
constexpr int STAT_CTF_TEAM1_CAPS = 18;
constexpr int STAT_CTF_TEAM2_PIC = 19;
constexpr int STAT_CTF_TEAM2_CAPS = 20;
constexpr int STAT_CTF_FLAG_PIC = 21;
constexpr int STAT_CTF_JOINED_TEAM1_PIC = 22;
constexpr int STAT_CTF_JOINED_TEAM2_PIC = 23;
constexpr int STAT_CTF_TEAM1_HEADER = 24;
constexpr int STAT_CTF_TEAM2_HEADER = 25;
constexpr int STAT_CTF_TECH = 26;
constexpr int STAT_CTF_ID_VIEW = 27;
constexpr int STAT_CTF_MATCH = 28;
constexpr int STAT_CTF_ID_VIEW_COLOR = 29;
constexpr int STAT_CTF_TEAMINFO = 30;

constexpr float CTF_CAPTURE_BONUS = 15;
constexpr int CTF_TEAM_BONUS = 10;
constexpr int CTF_RECOVERY_BONUS = 1;
constexpr int CTF_FLAG_BONUS = 0;
constexpr int CTF_FRAG_CARRIER_BONUS = 2;
constexpr float CTF_FLAG_RETURN_TIME = 30.0f;
constexpr int CTF_CARRIER_DANGER_PROTECT_BONUS = 2;
constexpr int CTF_CARRIER_PROTECT_BONUS = 1;
constexpr int CTF_FLAG_DEFENSE_BONUS = 1;
constexpr int CTF_RETURN_FLAG_ASSIST_BONUS = 1;
constexpr int CTF_FRAG_CARRIER_ASSIST_BONUS = 2;
constexpr float CTF_TARGET_PROTECT_RADIUS = 400.0f;
constexpr float CTF_ATTACKER_PROTECT_RADIUS = 400.0f;
constexpr float CTF_CARRIER_DANGER_PROTECT_TIMEOUT = 8.0f;
constexpr float CTF_FRAG_CARRIER_ASSIST_TIMEOUT = 10.0f;
constexpr float CTF_RETURN_FLAG_ASSIST_TIMEOUT = 10.0f;
constexpr float CTF_DROPPER_LOCKOUT = 2.0f;   // of the 30 s before a dropped flag returns
constexpr float CTF_TECH_TIMEOUT = 60.0f;
constexpr int CTF_TECH_REGEN_MAX = 150;
constexpr int EVENT_ITEM_RESPAWN = 1;
constexpr const char *CTF_DEFAULT_MODEL = "drennik";

Item *flag1_item;
Item *flag2_item;

constexpr const char *tech_classnames[] = {"item_tech1", "item_tech2", "item_tech3", "item_tech4"};
constexpr int NUM_TECHS = 4;
Item *tech_items[NUM_TECHS];
bool tech_items_found;

struct CvarRow {
    Cvar **var;
    const char *name;
    const char *value;
    int flags;
};

const CvarRow ctf_cvar_rows[] = {
    {&ctf_forcejoin, "ctf_forcejoin", "", 0},
    {&competition, "competition", "0", CVAR_SERVERINFO},
    {&matchlock, "matchlock", "1", CVAR_SERVERINFO},
    {&electpercentage, "electpercentage", "66", 0},
    {&matchtime, "matchtime", "20", CVAR_SERVERINFO},
    {&matchsetuptime, "matchsetuptime", "10", 0},
    {&matchstarttime, "matchstarttime", "20", 0},
    {&admin_password, "admin_password", "", 0},
    {&allow_admin, "allow_admin", "1", 0},
    {&warn_unbalanced, "warn_unbalanced", "1", 0},
};

std::int16_t G_Stat(int value) {
    if (value > 32767)
        return 32767;
    if (value < -32768)
        return -32768;
    return static_cast<std::int16_t>(value);
}

void CTFFindFlagItems() {
    if (!flag1_item)
        flag1_item = G_FindItemByClassname("team_CTF_redflag");
    if (!flag2_item)
        flag2_item = G_FindItemByClassname("team_CTF_blueflag");
}

Item *CTFTechItem(int i) {
    if (!tech_items_found) {
        for (int n = 0; n < NUM_TECHS; n++)
            tech_items[n] = G_FindItemByClassname(tech_classnames[n]);
        tech_items_found = true;
    }
    return tech_items[i];
}

Item *CTFFlagItem(int team) {
    CTFFindFlagItems();
    if (team == CTF_TEAM1)
        return flag1_item;
    if (team == CTF_TEAM2)
        return flag2_item;
    return nullptr;
}

const char *CTFFlagClassname(int team) {
    if (team == CTF_TEAM1)
        return "team_CTF_redflag";
    if (team == CTF_TEAM2)
        return "team_CTF_blueflag";
    return nullptr;
}

int CTFHolds(const Edict *ent, const Item *item) {
    const GameClient *client = G_ClientOf(ent);
    if (!client || !item)
        return 0;
    return client->lasting.inventory[G_ItemIndex(item)];
}

std::int32_t &CTFScore(Edict *ent) { return G_ClientOf(ent)->level_data.score; }

const char *CTFName(Edict *ent) { return G_ClientOf(ent)->lasting.name; }

float CTFDistance(const Edict *a, const Edict *b) {
    vec3_t d;
    VectorSubtract(a->shared.s.origin, b->shared.s.origin, d);
    return VectorLength(d);
}

Edict *CTFPlayer(int n) { return &game.edicts[n]; }

bool CTFInUsePlayer(const Edict *ent) { return ent->shared.inuse && ent->shared.client; }

// The base flag of a team: the first of its class that is not a dropped one.
Edict *CTFBaseFlag(int team) {
    const char *classname = CTFFlagClassname(team);
    if (!classname)
        return nullptr;
    for (Edict *e = nullptr; (e = G_FindByFieldString(e, &Edict::classname, classname));)
        if (!(e->spawnflags & CTF_FLAG_DROPPED))
            return e;
    return nullptr;
}

int CTFSilencedVolumeIsLow(const Edict *ent) {
    const GameClient *client = G_ClientOf(ent);
    return client && client->silenced_shots > 0;
}

void CTFPlayFlagSound(const char *red, const char *blue, int team) {
    G_WorldSound(CHAN_AUTO, GI_SoundIndex(team == CTF_TEAM1 ? red : blue));
}

// ---------------------------------------------------------------------------
// Techs

Edict *CTFPickTechSpot() {
    Edict *spot = nullptr;
    for (int n = G_Rand() % 16; n > 0; n--)
        spot = G_FindByFieldString(spot, &Edict::classname, "info_player_deathmatch");
    if (!spot)
        spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_deathmatch");
    return spot;
}

void CTFPlaceTech(Item *item, Edict *spot) {
    Edict *ent = ED_Alloc();
    ent->classname = item->classname;
    ent->item = item;
    ent->spawnflags = CTF_FLAG_DROPPED;
    ent->shared.s.effects = item->world_model_effects;
    VectorSet(ent->shared.mins, -15.0f, -15.0f, -15.0f);
    VectorSet(ent->shared.maxs, 15.0f, 15.0f, 15.0f);
    std::int32_t *models[3] = {&ent->shared.s.model_index, &ent->shared.s.model_index2, &ent->shared.s.model_index3};
    for (int i = 0; i < 3; i++)
        if (item->world_model[i])
            *models[i] = GI_ModelIndex(item->world_model[i]);
    ent->shared.solid = SOLID_TRIGGER;
    ent->movetype = MOVETYPE_TOSS;
    ent->touch = G_TouchItem;
    ent->shared.owner = &ent->shared;

    vec3_t angles = {0.0f, static_cast<float>(G_Rand() % 360), 0.0f};
    vec3_t forward;
    AngleVectors(angles, forward, nullptr, nullptr);
    VectorCopy(spot->shared.s.origin, ent->shared.s.origin);
    ent->shared.s.origin[2] += 16.0f;
    VectorScale(forward, 100.0f, ent->velocity);
    ent->velocity[2] = 300.0f;

    ent->next_think = level.time + CTF_TECH_TIMEOUT;
    ent->think = CTFTechWander;
    GI_LinkEntity(ent);
}

void CTFHasTech(Edict *player) {
    GameClient *client = G_ClientOf(player);
    if (level.time - client->last_tech_message > 2.0f) {
        G_CenterPrintMsg(player, "%s", "You already have a TECH powerup.");
        client->last_tech_message = level.time;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Cvars, the level and team names

void CTFRegisterCvars() {
    ctf = GI_CvarGet("ctf", "0", CVAR_SERVERINFO);
    for (const CvarRow &row : ctf_cvar_rows)
        *row.var = GI_CvarGet(row.name, row.value, row.flags);
}

void CTFPrecacheHudPics() {
    static constexpr const char *pics[] = {"pics/i_ctf1",  "pics/i_ctf2",  "pics/i_ctf1d", "pics/i_ctf2d",
                                           "pics/i_ctf1t", "pics/i_ctf2t", "pics/i_ctfj",  "pics/sbfctf1",
                                           "pics/sbfctf2", "pics/ctfsb1",  "pics/ctfsb2"};
    for (const char *pic : pics)
        GI_ImageIndex(pic);
}

void CTFLevelInit() {
    flag1_item = nullptr;
    flag2_item = nullptr;
    CTFFindFlagItems();
    std::memset(&ctfgame, 0, sizeof ctfgame);
    CTFScheduleTechs();
    if (competition && competition->value > 1.0f) {
        ctfgame.match_state = CTF_MATCH_SETUP;
        ctfgame.match_time = level.time + 60.0f * (matchsetuptime ? matchsetuptime->value : 10.0f);
    }
}

void CTFForgetEntities() {
    ctfgame.election = ELECTION_NONE;
    ctfgame.elector = nullptr;
    for (CTFGhost &ghost : ctfgame.ghosts)
        ghost.ent = nullptr;
}

const char *CTFNameOfTeam(int team) {
    switch (team) {
    case CTF_TEAM1:
        return "RED";
    case CTF_TEAM2:
        return "BLUE";
    default:
        return "UNKNOWN";
    }
}

const char *CTFOpposingTeamName(int team) {
    switch (team) {
    case CTF_TEAM1:
        return "BLUE";
    case CTF_TEAM2:
        return "RED";
    default:
        return "UNKNOWN";
    }
}

int CTFOpposingTeam(int team) {
    switch (team) {
    case CTF_TEAM1:
        return CTF_TEAM2;
    case CTF_TEAM2:
        return CTF_TEAM1;
    default:
        return -1;
    }
}

int CTFTeamOf(const Edict *ent) {
    const GameClient *client = ent ? G_ClientOf(ent) : nullptr;
    if (!client)
        return 0;
    const int side = client->level_data.ctf_side;
    return side == CTF_TEAM1 || side == CTF_TEAM2 ? side : 0;
}

// ---------------------------------------------------------------------------
// Teams, skins and spawn points

void CTFChooseTeam(GameClient *client) {
    client->level_data.ctf_spawned = 0;
    if (!(G_CvarInt(dmflags) & DF_CTF_FORCEJOIN)) {
        client->level_data.ctf_side = 0;
        return;
    }
    int team1 = 0;
    int team2 = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        const Edict *player = CTFPlayer(i);
        if (!player->shared.inuse || &game.clients[i - 1] == client)
            continue;
        switch (game.clients[i - 1].level_data.ctf_side) {
        case CTF_TEAM1:
            team1++;
            break;
        case CTF_TEAM2:
            team2++;
            break;
        default:
            break;
        }
    }
    if (team1 < team2)
        client->level_data.ctf_side = CTF_TEAM1;
    else if (team2 < team1)
        client->level_data.ctf_side = CTF_TEAM2;
    else
        client->level_data.ctf_side = (G_Rand() & 1) ? CTF_TEAM2 : CTF_TEAM1;
}

void CTFSetPlayerSkin(Edict *ent, const char *skin) {
    GameClient *client = G_ClientOf(ent);
    const int playernum = G_EntityNumber(ent) - 1;
    if (!client || playernum < 0 || playernum >= MAX_CLIENTS)
        return;
    char text[MAX_INFO_STRING];
    const int team = CTFTeamOf(ent);
    if (!team) {
        Com_sprintf(text, sizeof text, "%s\\%i\\%s", client->lasting.name, client->lasting.hand, skin);
    } else {
        char model[MAX_INFO_STRING];
        const char *slash = std::strchr(skin, '/');
        if (slash) {
            const std::size_t n = static_cast<std::size_t>(slash - skin) + 1;
            Zv_strncpyz(model, skin, n + 1 < sizeof model ? n + 1 : sizeof model);
        } else {
            Com_sprintf(model, sizeof model, "%s/", CTF_DEFAULT_MODEL);
        }
        Com_sprintf(text, sizeof text, "%s\\%i\\%s%s", client->lasting.name, client->lasting.hand, model,
                    team == CTF_TEAM1 ? "red" : "blue");
    }
    GI_ConfigString(CS_PLAYERSKINS + playernum, text);
}

Edict *CTFSelectTeamSpawn(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    const int team = CTFTeamOf(ent);
    if (!client || !team) {
        // Capture-the-flag maps often keep their deathmatch starts for the
        // other modes only ("notteam"); an observer then stands at a team
        // marker rather than ending the server for want of a spot.
        if (Edict *spot = G_SelectSpotAwayFromPlayers("info_player_deathmatch"))
            return spot;
        for (const char *marker : TEAM_SPAWN_MARKERS)
            if (Edict *spot = G_FindByFieldString(nullptr, &Edict::classname, marker))
                return spot;
        return nullptr;
    }

    const char *classname;
    if (!client->level_data.ctf_spawned) {
        client->level_data.ctf_spawned = 1;
        classname = team == CTF_TEAM1 ? "team_CTF_redspawn" : "team_CTF_bluespawn";
    } else {
        classname = team == CTF_TEAM1 ? "team_CTF_redplayer" : "team_CTF_blueplayer";
    }

    if (Edict *spot = G_SelectSpotAwayFromPlayers(classname))
        return spot;
    return G_SelectRandomSpawnPoint();
}

// ---------------------------------------------------------------------------
// Flags

void CTFFlagSetup(Edict *ent) {
    VectorSet(ent->shared.mins, -15.0f, -15.0f, -15.0f);
    VectorSet(ent->shared.maxs, 15.0f, 15.0f, 15.0f);
    if (ent->model) {
        GI_SetModel(ent, ent->model);
    } else if (ent->item) {
        std::int32_t *models[3] = {&ent->shared.s.model_index, &ent->shared.s.model_index2,
                                   &ent->shared.s.model_index3};
        for (int i = 0; i < 3; i++)
            if (ent->item->world_model[i])
                *models[i] = GI_ModelIndex(ent->item->world_model[i]);
    }
    ent->shared.solid = SOLID_TRIGGER;
    ent->movetype = MOVETYPE_TOSS;
    ent->touch = G_TouchItem;

    vec3_t dest;
    VectorCopy(ent->shared.s.origin, dest);
    dest[2] -= 128.0f;
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, dest, ent, MASK_SOLID);
    if (tr.startsolid) {
        G_Print("CTFFlagSetup: %s startsolid at %s\n", ent->classname ? ent->classname : "(null)",
                VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    VectorCopy(tr.endpos, ent->shared.s.origin);
    GI_LinkEntity(ent);
    ent->next_think = 0.0f;
    ent->think = nullptr;
}

void CTFReturnFlagToBase(int team) {
    const char *classname = CTFFlagClassname(team);
    if (!classname)
        return;
    for (Edict *e = nullptr; (e = G_FindByFieldString(e, &Edict::classname, classname));) {
        if (e->spawnflags & CTF_FLAG_DROPPED) {
            G_FreeEntity(e);
            continue;
        }
        e->shared.svflags &= ~SVF_NOCLIENT;
        e->shared.solid = SOLID_TRIGGER;
        GI_LinkEntity(e);
        G_AddEntityEvent(e, EVENT_ITEM_RESPAWN, 0, 1);
    }
}

void CTFReturnBothFlags() {
    CTFReturnFlagToBase(CTF_TEAM1);
    CTFReturnFlagToBase(CTF_TEAM2);
}

int CTFPickupFlag(Edict *flag, Edict *player) {
    int flag_team;
    if (flag->classname && !std::strcmp(flag->classname, "team_CTF_redflag")) {
        flag_team = CTF_TEAM1;
    } else if (flag->classname && !std::strcmp(flag->classname, "team_CTF_blueflag")) {
        flag_team = CTF_TEAM2;
    } else {
        G_PrintMsg(player, PRINT_HIGH, "Don't know what team the flag is on.\n");
        return 0;
    }
    GameClient *client = G_ClientOf(player);
    const int team = CTFTeamOf(player);
    // Observers take nothing.
    if (!client || !team)
        return 0;
    Item *enemy_flag_item = CTFFlagItem(CTFOpposingTeam(flag_team));
    Item *own_flag_item = CTFFlagItem(flag_team);

    if (flag_team == team) {
        if (flag->spawnflags & CTF_FLAG_DROPPED) {
            G_PrintMsg(nullptr, PRINT_HIGH, "%s%s returned the %s flag!\n", CTFName(player), "^7",
                       CTFNameOfTeam(team));
            CTFScore(player) += CTF_RECOVERY_BONUS;
            client->level_data.last_return_flag = level.time;
            CTFPlayFlagSound("sound/teamplay/flagret_red.wav", "sound/teamplay/flagret_blu.wav", team);
            CTFReturnFlagToBase(team);
            return 0;
        }
        // Only a flag at home takes a capture.
        if (!CTFHolds(player, enemy_flag_item) || flag->shared.solid == SOLID_NOT)
            return 0;

        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s captured the %s flag!\n", CTFName(player), "^7",
                   CTFOpposingTeamName(team));
        client->lasting.inventory[G_ItemIndex(enemy_flag_item)] = 0;
        ctfgame.last_capture_time = level.time;
        ctfgame.last_capturing_team = team;
        if (team == CTF_TEAM1)
            ctfgame.team1_captures++;
        else
            ctfgame.team2_captures++;
        CTFPlayFlagSound("sound/teamplay/flagcap_red.wav", "sound/teamplay/flagcap_blu.wav", team);

        CTFScore(player) += static_cast<int>(CTF_CAPTURE_BONUS);
        if (CTFGhost *ghost = client->level_data.ghost)
            ghost->captures++;

        for (int i = 1; i <= game.maxclients; i++) {
            Edict *other = CTFPlayer(i);
            if (!CTFInUsePlayer(other))
                continue;
            GameClient *oc = G_ClientOf(other);
            if (oc->level_data.ctf_side != team) {
                oc->level_data.last_hurt_carrier = -5.0f;
                continue;
            }
            if (other != player)
                CTFScore(other) += CTF_TEAM_BONUS;
            if (oc->level_data.last_return_flag + CTF_RETURN_FLAG_ASSIST_TIMEOUT > level.time) {
                G_PrintMsg(nullptr, PRINT_HIGH, "%s%s gets an assist for returning the flag!\n", CTFName(other),
                           "^7");
                CTFScore(other) += CTF_RETURN_FLAG_ASSIST_BONUS;
            }
            if (oc->level_data.last_frag_carrier + CTF_FRAG_CARRIER_ASSIST_TIMEOUT > level.time) {
                G_PrintMsg(nullptr, PRINT_HIGH, "%s%s gets an assist for fragging the flag carrier!\n",
                           CTFName(other), "^7");
                CTFScore(other) += CTF_FRAG_CARRIER_ASSIST_BONUS;
            }
        }
        CTFReturnBothFlags();
        return 0;
    }

    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s got the %s flag!\n", CTFName(player), "^7", CTFNameOfTeam(flag_team));
    CTFScore(player) += CTF_FLAG_BONUS;
    client->lasting.inventory[G_ItemIndex(own_flag_item)] = 1;
    CTFPlayFlagSound("sound/teamplay/flagtk_red.wav", "sound/teamplay/flagtk_blu.wav", flag_team);
    if (!(flag->spawnflags & CTF_FLAG_DROPPED)) {
        flag->flags |= FL_RESPAWN;
        flag->shared.svflags |= SVF_NOCLIENT;
        flag->shared.solid = SOLID_NOT;
        GI_LinkEntity(flag);
    }
    return 1;
}

void CTFDroppedFlagTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // The dropper cannot take it straight back.
    if (&other->shared == ent->shared.owner && ent->next_think - level.time > CTF_FLAG_RETURN_TIME - CTF_DROPPER_LOCKOUT)
        return;
    G_TouchItem(ent, other, plane, surface_flags);
}

void CTFDroppedFlagThink(Edict *ent) {
    int team = 0;
    if (ent->classname && !std::strcmp(ent->classname, "team_CTF_redflag"))
        team = CTF_TEAM1;
    else if (ent->classname && !std::strcmp(ent->classname, "team_CTF_blueflag"))
        team = CTF_TEAM2;
    CTFReturnFlagToBase(team);
    G_PrintMsg(nullptr, PRINT_HIGH, "The %s flag has returned!\n", CTFNameOfTeam(team));
}

void CTFDropCarriedFlag(Edict *player) {
    GameClient *client = G_ClientOf(player);
    if (!client)
        return;
    Item *item = nullptr;
    int team = 0;
    if (CTFHolds(player, CTFFlagItem(CTF_TEAM1))) {
        item = CTFFlagItem(CTF_TEAM1);
        team = CTF_TEAM1;
    } else if (CTFHolds(player, CTFFlagItem(CTF_TEAM2))) {
        item = CTFFlagItem(CTF_TEAM2);
        team = CTF_TEAM2;
    }
    if (!item)
        return;
    Edict *dropped = G_DropItem(player, item);
    client->lasting.inventory[G_ItemIndex(item)] = 0;
    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s lost the %s flag!\n", CTFName(player), "^7", CTFNameOfTeam(team));
    if (dropped) {
        dropped->spawnflags |= CTF_FLAG_DROPPED;
        dropped->think = CTFDroppedFlagThink;
        dropped->next_think = level.time + CTF_FLAG_RETURN_TIME;
        dropped->touch = CTFDroppedFlagTouch;
    }
}

void CTFRefuseFlagDrop(Edict *player, Item *item) {
    if (G_Rand() & 1)
        G_PrintMsg(player, PRINT_HIGH, "Only lusers drop flags.\n");
    else
        G_PrintMsg(player, PRINT_HIGH, "Winners don't drop flags.\n");
}

// ---------------------------------------------------------------------------
// Scoring

void CTFPlayerHurt(Edict *victim, Edict *attacker) {
    if (!victim || !attacker || !victim->shared.client || !attacker->shared.client || victim == attacker)
        return;
    const int team = CTFTeamOf(victim);
    if (!team || !CTFHolds(victim, CTFFlagItem(CTFOpposingTeam(team))))
        return;
    if (G_ClientOf(attacker)->level_data.ctf_side == G_ClientOf(victim)->level_data.ctf_side)
        return;
    G_ClientOf(attacker)->level_data.last_hurt_carrier = level.time;
}

void CTFAwardFragBonuses(Edict *victim, Edict *inflictor, Edict *attacker) {
    if (!victim || !attacker || !victim->shared.client || !attacker->shared.client)
        return;
    GameClient *vc = G_ClientOf(victim);
    GameClient *ac = G_ClientOf(attacker);
    if (attacker != victim && ac->level_data.ghost)
        ac->level_data.ghost->kills++;
    if (vc->level_data.ghost)
        vc->level_data.ghost->deaths++;

    const int victim_team = CTFTeamOf(victim);
    if (attacker == victim || !victim_team)
        return;
    const int other_team = CTFOpposingTeam(victim_team);
    Item *own_flag = CTFFlagItem(victim_team);
    Item *enemy_flag = CTFFlagItem(other_team);

    if (CTFHolds(victim, enemy_flag)) {
        ac->level_data.last_frag_carrier = level.time;
        CTFScore(attacker) += CTF_FRAG_CARRIER_BONUS;
        G_PrintMsg(attacker, PRINT_MEDIUM, "BONUS: %d points for fragging enemy flag carrier.\n",
                   CTF_FRAG_CARRIER_BONUS);
        for (int i = 1; i <= game.maxclients; i++) {
            Edict *other = CTFPlayer(i);
            if (CTFInUsePlayer(other) && G_ClientOf(other)->level_data.ctf_side == other_team)
                G_ClientOf(other)->level_data.last_hurt_carrier = 0.0f;
        }
        return;
    }

    const float hurt = vc->level_data.last_hurt_carrier;
    if (hurt != 0.0f && level.time - hurt < CTF_CARRIER_DANGER_PROTECT_TIMEOUT && !CTFHolds(attacker, own_flag)) {
        CTFScore(attacker) += CTF_CARRIER_DANGER_PROTECT_BONUS;
        G_PrintMsg(nullptr, PRINT_MEDIUM, "%s%s defends %s's flag carrier against an aggressive enemy\n",
                   CTFName(attacker), "^7", CTFNameOfTeam(ac->level_data.ctf_side));
        if (ac->level_data.ghost)
            ac->level_data.ghost->carrier_defences++;
        return;
    }

    const int attacker_side = ac->level_data.ctf_side;
    Edict *flag = CTFBaseFlag(attacker_side);
    if (!flag)
        return;
    Edict *carrier = nullptr;
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *other = CTFPlayer(i);
        if (CTFInUsePlayer(other) && CTFHolds(other, own_flag)) {
            carrier = other;
            break;
        }
    }

    if ((CTFDistance(victim, flag) < CTF_TARGET_PROTECT_RADIUS ||
         CTFDistance(attacker, flag) < CTF_TARGET_PROTECT_RADIUS || CTFCanSee(flag, victim) ||
         CTFCanSee(flag, attacker)) &&
        attacker_side != vc->level_data.ctf_side) {
        CTFScore(attacker) += CTF_FLAG_DEFENSE_BONUS;
        if (flag->shared.solid == SOLID_NOT)
            G_PrintMsg(nullptr, PRINT_MEDIUM, "%s%s defends the %s base.\n", CTFName(attacker), "^7",
                       CTFNameOfTeam(attacker_side));
        else
            G_PrintMsg(nullptr, PRINT_MEDIUM, "%s%s defends the %s flag.\n", CTFName(attacker), "^7",
                       CTFNameOfTeam(attacker_side));
        if (ac->level_data.ghost)
            ac->level_data.ghost->base_defences++;
        return;
    }

    if (carrier && carrier != attacker) {
        if (CTFDistance(carrier, victim) < CTF_ATTACKER_PROTECT_RADIUS ||
            CTFDistance(carrier, attacker) < CTF_ATTACKER_PROTECT_RADIUS || CTFCanSee(carrier, victim) ||
            CTFCanSee(carrier, attacker)) {
            CTFScore(attacker) += CTF_CARRIER_PROTECT_BONUS;
            G_PrintMsg(nullptr, PRINT_MEDIUM, "%s%s defends the %s's flag carrier.\n", CTFName(attacker), "^7",
                       CTFNameOfTeam(attacker_side));
            if (ac->level_data.ghost)
                ac->level_data.ghost->carrier_defences++;
        }
    }
}

int CTFCanSee(Edict *target, Edict *viewer) {
    if (target->movetype == MOVETYPE_PUSH)
        return 0;
    vec3_t points[8];
    vec3_t p0, p4;
    VectorAdd(target->shared.s.origin, target->shared.mins, p0);
    VectorAdd(target->shared.s.origin, target->shared.maxs, p4);
    for (int i = 0; i < 4; i++) {
        VectorCopy(p0, points[i]);
        VectorCopy(p4, points[i + 4]);
    }
    points[1][0] -= target->shared.mins[0];
    points[2][1] -= target->shared.mins[1];
    points[3][0] -= target->shared.mins[0];
    points[3][1] -= target->shared.mins[1];
    points[5][0] -= target->shared.maxs[0];
    points[6][1] -= target->shared.maxs[1];
    points[7][0] -= target->shared.maxs[0];
    points[7][1] -= target->shared.maxs[1];

    vec3_t eye;
    VectorCopy(viewer->shared.s.origin, eye);
    eye[2] += static_cast<float>(viewer->view_height);
    for (const vec3_t &point : points) {
        TraceResult tr;
        GI_Trace(&tr, eye, nullptr, nullptr, point, viewer, MASK_SOLID);
        if (tr.fraction == 1.0f)
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Glow, totals and the HUD

void CTFSetCarrierEffects(Edict *ent) {
    EntityState &s = ent->shared.s;
    s.effects &= ~(EF_FLAG1 | EF_FLAG2);
    const bool red = CTFHolds(ent, CTFFlagItem(CTF_TEAM1)) != 0;
    const bool blue = CTFHolds(ent, CTFFlagItem(CTF_TEAM2)) != 0;
    if (ent->health > 0) {
        if (red)
            s.effects |= EF_FLAG1;
        if (blue)
            s.effects |= EF_FLAG2;
    }
    if (red)
        s.model_index3 = GI_ModelIndex(CTFFlagItem(CTF_TEAM1)->world_model[0]);
    else if (blue)
        s.model_index3 = GI_ModelIndex(CTFFlagItem(CTF_TEAM2)->world_model[0]);
    else
        s.model_index3 = 0;
}

void CTFSetTeamEffects(Edict *ent, int effect) {
    switch (CTFTeamOf(ent)) {
    case CTF_TEAM1:
        ent->shared.s.effects |= EF_TEAM1;
        break;
    case CTF_TEAM2:
        ent->shared.s.effects |= EF_TEAM2;
        break;
    default:
        ent->shared.s.effects |= effect;
        break;
    }
}

void CTFSumTeamScores() {
    ctfgame.team1_total = 0;
    ctfgame.team2_total = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *player = CTFPlayer(i);
        if (!CTFInUsePlayer(player))
            continue;
        const GameClient *client = G_ClientOf(player);
        if (client->level_data.ctf_side == CTF_TEAM1)
            ctfgame.team1_total += client->level_data.score;
        else if (client->level_data.ctf_side == CTF_TEAM2)
            ctfgame.team2_total += client->level_data.score;
    }
}

namespace {

int CTFFlagPicture(int team) {
    const bool red = team == CTF_TEAM1;
    int pic = GI_ImageIndex(red ? "pics/i_ctf1" : "pics/i_ctf2");
    const Edict *e = G_FindByFieldString(nullptr, &Edict::classname, CTFFlagClassname(team));
    if (!e)
        return pic;
    if (e->shared.solid == SOLID_NOT) {
        pic = GI_ImageIndex(red ? "pics/i_ctf1d" : "pics/i_ctf2d");
        for (int i = 1; i <= game.maxclients; i++) {
            const Edict *player = CTFPlayer(i);
            if (CTFInUsePlayer(player) && CTFHolds(player, CTFFlagItem(team))) {
                pic = GI_ImageIndex(red ? "pics/i_ctf1t" : "pics/i_ctf2t");
                break;
            }
        }
    } else if (e->spawnflags & CTF_FLAG_DROPPED) {
        pic = GI_ImageIndex(red ? "pics/i_ctf1d" : "pics/i_ctf2d");
    }
    return pic;
}

}  // namespace

void CTFSetHudStats(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    std::int16_t *stats = client->shared.ps.stats;
    const bool blink = (level.framenum & 8) != 0;

    stats[STAT_CTF_MATCH] = static_cast<std::int16_t>(ctfgame.match_state > CTF_MATCH_NONE ? CS_MATCHCLOCK : 0);
    stats[STAT_CTF_TEAMINFO] = static_cast<std::int16_t>(ctfgame.warned ? CS_TEAMBALANCE : 0);

    if (CTFGhost *ghost = client->level_data.ghost) {
        ghost->score = client->level_data.score;
        Zv_strncpyz(ghost->name, client->lasting.name, sizeof ghost->name);
        ghost->number = G_EntityNumber(ent);
    }

    stats[STAT_CTF_TEAM1_HEADER] = G_Stat(GI_ImageIndex("pics/ctfsb1"));
    stats[STAT_CTF_TEAM2_HEADER] = G_Stat(GI_ImageIndex("pics/ctfsb2"));
    if (level.intermission_time != 0.0f && blink) {
        if (ctfgame.team1_captures > ctfgame.team2_captures)
            stats[STAT_CTF_TEAM1_HEADER] = 0;
        else if (ctfgame.team2_captures > ctfgame.team1_captures)
            stats[STAT_CTF_TEAM2_HEADER] = 0;
        else if (ctfgame.team1_total > ctfgame.team2_total)
            stats[STAT_CTF_TEAM1_HEADER] = 0;
        else if (ctfgame.team2_total > ctfgame.team1_total)
            stats[STAT_CTF_TEAM2_HEADER] = 0;
        else
            stats[STAT_CTF_TEAM1_HEADER] = stats[STAT_CTF_TEAM2_HEADER] = 0;
    }

    stats[STAT_CTF_TECH] = 0;
    for (int i = 0; i < NUM_TECHS; i++) {
        const Item *tech = CTFTechItem(i);
        if (tech && CTFHolds(ent, tech)) {
            stats[STAT_CTF_TECH] = G_Stat(tech->icon ? GI_ImageIndex(tech->icon) : 0);
            break;
        }
    }

    int p1 = CTFFlagPicture(CTF_TEAM1);
    int p2 = CTFFlagPicture(CTF_TEAM2);
    if (ctfgame.last_capture_time != 0.0f && level.time - ctfgame.last_capture_time < 5.0f && !blink) {
        if (ctfgame.last_capturing_team == CTF_TEAM1)
            p1 = 0;
        else if (ctfgame.last_capturing_team == CTF_TEAM2)
            p2 = 0;
    }
    stats[STAT_CTF_TEAM1_PIC] = G_Stat(p1);
    stats[STAT_CTF_TEAM2_PIC] = G_Stat(p2);
    stats[STAT_CTF_TEAM1_CAPS] = G_Stat(ctfgame.team1_captures);
    stats[STAT_CTF_TEAM2_CAPS] = G_Stat(ctfgame.team2_captures);

    stats[STAT_CTF_FLAG_PIC] = 0;
    const int team = CTFTeamOf(ent);
    if (blink) {
        if (team == CTF_TEAM1 && CTFHolds(ent, CTFFlagItem(CTF_TEAM2)))
            stats[STAT_CTF_FLAG_PIC] = G_Stat(GI_ImageIndex("pics/i_ctf2"));
        else if (team == CTF_TEAM2 && CTFHolds(ent, CTFFlagItem(CTF_TEAM1)))
            stats[STAT_CTF_FLAG_PIC] = G_Stat(GI_ImageIndex("pics/i_ctf1"));
    }

    stats[STAT_CTF_JOINED_TEAM1_PIC] = 0;
    stats[STAT_CTF_JOINED_TEAM2_PIC] = 0;
    if (team == CTF_TEAM1)
        stats[STAT_CTF_JOINED_TEAM1_PIC] = G_Stat(GI_ImageIndex("pics/i_ctfj"));
    else if (team == CTF_TEAM2)
        stats[STAT_CTF_JOINED_TEAM2_PIC] = G_Stat(GI_ImageIndex("pics/i_ctfj"));

    if (client->level_data.id_view_on) {
        CTFUpdateIdView(ent);
    } else {
        stats[STAT_CTF_ID_VIEW] = 0;
        stats[STAT_CTF_ID_VIEW_COLOR] = 0;
    }
}

void CTFUpdateIdView(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (level.time - client->level_data.last_id_time < 0.25f)
        return;
    client->level_data.last_id_time = level.time;
    std::int16_t *stats = client->shared.ps.stats;
    stats[STAT_CTF_ID_VIEW] = 0;
    stats[STAT_CTF_ID_VIEW_COLOR] = 0;

    vec3_t forward;
    AngleVectors(client->aim_angles, forward, nullptr, nullptr);
    vec3_t end;
    VectorMA(ent->shared.s.origin, 1024.0f, forward, end);
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, nullptr, nullptr, end, ent, MASK_SOLID);

    Edict *best = nullptr;
    if (tr.fraction < 1.0f && tr.ent > 0 && tr.ent < game.num_edicts && game.edicts[tr.ent].shared.client) {
        best = &game.edicts[tr.ent];
    } else {
        float bd = 0.0f;
        for (int i = 1; i <= game.maxclients; i++) {
            Edict *who = CTFPlayer(i);
            if (!CTFInUsePlayer(who) || who == ent || who->shared.solid == SOLID_NOT)
                continue;
            vec3_t dir;
            VectorSubtract(who->shared.s.origin, ent->shared.s.origin, dir);
            VectorNormalize(dir);
            const float d = DotProduct(forward, dir);
            if (d > bd && CTFCanSee(ent, who)) {
                bd = d;
                best = who;
            }
        }
        if (bd < 0.90f)
            best = nullptr;
    }
    if (!best)
        return;
    stats[STAT_CTF_ID_VIEW] = G_Stat(CS_PLAYERNAMES - 1 + G_EntityNumber(best));
    const int side = CTFTeamOf(best);
    if (side == CTF_TEAM1)
        stats[STAT_CTF_ID_VIEW_COLOR] = G_Stat(GI_ImageIndex("pics/sbfctf1"));
    else if (side == CTF_TEAM2)
        stats[STAT_CTF_ID_VIEW_COLOR] = G_Stat(GI_ImageIndex("pics/sbfctf2"));
}

void Cmd_Id_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    if (client->level_data.id_view_on) {
        G_PrintMsg(ent, PRINT_HIGH, "Disabling player identication display.\n");
        client->level_data.id_view_on = 0;
    } else {
        G_PrintMsg(ent, PRINT_HIGH, "Activating player identication display.\n");
        client->level_data.id_view_on = 1;
    }
}

// ---------------------------------------------------------------------------
// Spawn markers: positions only

void Spawn_team_CTF_redspawn(Edict *ent) {}
void Spawn_team_CTF_bluespawn(Edict *ent) {}
void Spawn_team_CTF_redplayer(Edict *ent) {}
void Spawn_team_CTF_blueplayer(Edict *ent) {}

// ---------------------------------------------------------------------------
// Techs

void CTFScheduleTechs() {
    if (G_CvarInt(dmflags) & DF_CTF_NO_TECH)
        return;
    Edict *placer = ED_Alloc();
    placer->think = CTFPlaceAllTechs;
    placer->next_think = level.time + 2.0f;
}

void CTFPlaceAllTechs(Edict *placer) {
    if (G_CvarOn(ctf)) {
        for (int i = 0; i < NUM_TECHS; i++) {
            Item *tech = CTFTechItem(i);
            if (!tech)
                continue;
            if (Edict *spot = CTFPickTechSpot())
                CTFPlaceTech(tech, spot);
        }
    }
    if (placer)
        G_FreeEntity(placer);
}

void CTFTechWander(Edict *tech) {
    Edict *spot = tech->item ? CTFPickTechSpot() : nullptr;
    if (spot) {
        CTFPlaceTech(tech->item, spot);
        G_FreeEntity(tech);
        return;
    }
    tech->next_think = level.time + CTF_TECH_TIMEOUT;
    tech->think = CTFTechWander;
}

void CTFRespawnTech(Edict *tech) {
    if (tech->item)
        if (Edict *spot = CTFPickTechSpot())
            CTFPlaceTech(tech->item, spot);
    G_FreeEntity(tech);
}

void CTFRespawnAllTechs() {
    for (int i = 1; i < game.num_edicts; i++) {
        Edict *e = &game.edicts[i];
        if (e->shared.inuse && e->item && (e->item->flags & ITEM_TECH))
            G_FreeEntity(e);
    }
    CTFPlaceAllTechs(nullptr);
}

int CTFPickupTech(Edict *item, Edict *player) {
    GameClient *client = G_ClientOf(player);
    if (!client || !item->item)
        return 0;
    for (int i = 0; i < NUM_TECHS; i++) {
        if (CTFHolds(player, CTFTechItem(i))) {
            CTFHasTech(player);
            return 0;
        }
    }
    client->lasting.inventory[G_ItemIndex(item->item)]++;
    client->tech_regen_time = level.time;
    return 1;
}

void CTFDropTech(Edict *player, Item *item) {
    GameClient *client = G_ClientOf(player);
    if (!client || !item)
        return;
    Edict *tech = G_DropItem(player, item);
    if (tech) {
        tech->next_think = level.time + CTF_TECH_TIMEOUT;
        tech->think = CTFTechWander;
    }
    client->lasting.inventory[G_ItemIndex(item)] = 0;
}

Item *CTFCarriedTech(Edict *player) {
    for (int i = 0; i < NUM_TECHS; i++) {
        Item *tech = CTFTechItem(i);
        if (tech && CTFHolds(player, tech))
            return tech;
    }
    return nullptr;
}

Edict *CTFDropCarriedTech(Edict *player) {
    GameClient *client = G_ClientOf(player);
    Item *tech = client ? CTFCarriedTech(player) : nullptr;
    if (!tech)
        return nullptr;
    Edict *dropped = G_DropItem(player, tech);
    client->lasting.inventory[G_ItemIndex(tech)] = 0;
    if (!dropped)
        return nullptr;
    dropped->velocity[0] = static_cast<float>(G_Rand() % 600 - 300);
    dropped->velocity[1] = static_cast<float>(G_Rand() % 600 - 300);
    dropped->next_think = level.time + CTF_TECH_TIMEOUT;
    dropped->think = CTFTechWander;
    dropped->shared.owner = nullptr;
    return dropped;
}

int CTFResistDamage(Edict *target, int damage) {
    if (!damage || !target || !target->shared.client)
        return damage;
    const Item *tech = CTFTechItem(0);
    if (!tech || !CTFHolds(target, tech))
        return damage;
    G_EntitySound(target, CHAN_VOICE, GI_SoundIndex("sound/ctf/tech1.wav"),
                  CTFSilencedVolumeIsLow(target) ? 0.2f : 1.0f, ATTN_IDLE);
    return damage / 2;
}

int CTFStrengthenDamage(Edict *attacker, int damage) {
    if (!damage || !attacker || !attacker->shared.client)
        return damage;
    const Item *tech = CTFTechItem(1);
    if (!tech || !CTFHolds(attacker, tech))
        return damage;
    return damage * 2;
}

int CTFHasRegenTech(Edict *player) {
    const Item *tech = CTFTechItem(3);
    return tech && player && CTFHolds(player, tech) ? 1 : 0;
}

void CTFTechRegenerate(Edict *player) {
    GameClient *client = G_ClientOf(player);
    if (!client || !CTFHasRegenTech(player) || !(client->tech_regen_time < level.time))
        return;
    bool noise = false;
    client->tech_regen_time = level.time;
    if (player->health < CTF_TECH_REGEN_MAX) {
        player->health += 5;
        if (player->health > CTF_TECH_REGEN_MAX)
            player->health = CTF_TECH_REGEN_MAX;
        client->tech_regen_time += 0.5f;
        noise = true;
    }
    const int armor = G_ArmorIndex(player);
    if (armor && client->lasting.inventory[armor] < CTF_TECH_REGEN_MAX) {
        client->lasting.inventory[armor] += 5;
        if (client->lasting.inventory[armor] > CTF_TECH_REGEN_MAX)
            client->lasting.inventory[armor] = CTF_TECH_REGEN_MAX;
        client->tech_regen_time += 0.5f;
        noise = true;
    }
    if (noise && client->tech_sound_time < level.time) {
        client->tech_sound_time = level.time + 1.0f;
        G_EntitySound(player, CHAN_VOICE, GI_SoundIndex("sound/ctf/tech4.wav"),
                      CTFSilencedVolumeIsLow(player) ? 0.2f : 1.0f, ATTN_IDLE);
    }
}
