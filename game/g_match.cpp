// The match around the game rules: warm-up with a full loadout, a five
// second countdown once enough players are ready (or the warm-up time is
// up), the match until the time or frag limit, and five seconds later the
// next warm-up on the same map. Beside it: four cosmetic colour teams, a
// referee, and votes on a map change or a new time limit.

#include <cstring>

#include "game/g_local.h"
#include "game/p_move.h"

// Steps a match through warm-up, countdown, play and post-match, once a frame from G_Match_Think,
// with match_record holding the state and its times. G_Match_Start and G_Match_End each serve two
// transitions: the first call opens the countdown or the post-match pause, the second completes
// it, so calling one twice in a frame would skip a stage. Readiness, team, score and vote are kept
// in each client's level_data, while vote_record holds the vote in progress and the referee.
// Player commands just record a choice; the next think step counts it and acts.
MatchRecord match_record;
VoteRecord vote_record;

// Indexed by match_team, with 0 for no team. The words are also used as skin names by
// G_Match_TeamSkin, so changing one changes the skin a player asks for.
const char *const team_names[MATCH_NUM_TEAMS + 1] = {"observer", "red", "blue", "green", "yellow"};

const MenuEntry TeamMenu[TEAM_MENU_ENTRIES] = {
    {"-- TEAM SELECTION-- ", 0x61, nullptr},
    {nullptr, 0, nullptr},
    {nullptr, 0, nullptr},
    {"1) Join Red Team", 0, G_Match_MenuJoinTeam1},
    {nullptr, 0x20, nullptr},
    {"2) Join Blue Team", 0, G_Match_MenuJoinTeam2},
    {nullptr, 0x30, nullptr},
    {"3) Join Green Team", 0, G_Match_MenuJoinTeam3},
    {nullptr, 0x40, nullptr},
    {"4) Join Yellow Team", 0, G_Match_MenuJoinTeam4},
    {nullptr, 0x50, nullptr},
    {nullptr, 0, nullptr},
    {"Spectator", 0, G_Match_MenuSpectator},
};

// A status display with no callbacks. It must keep the same number of lines as NotReadyMenu, as
// G_Match_SetReady opens either with a count of 2.
const MenuEntry ReadyMenu[2] = {
    {"YOU ARE :", 1, nullptr},
    {"READY", 0x41, nullptr},
};

const MenuEntry NotReadyMenu[2] = {
    {"YOU ARE :", 1, nullptr},
    {"NOT READY", 0x21, nullptr},
};

namespace {

constexpr float MATCH_COUNTDOWN = 5.0f;
constexpr float MATCH_RESTART_DELAY = 5.0f;
constexpr int EVENT_RESPAWN = 44;
constexpr int EVENT_PLAYER_ENTER = 12;
constexpr int SVF_EVENT_CARRIER = 0x04;
constexpr int MENU_COLOUR_OUT_OF_PLAY = 0x80;
constexpr const char *DEFAULT_SKIN_MODEL = "drennik";
// A map name's file, "maps/<name>.bsp", must fit the engine's paths.
constexpr int VOTE_MAP_NAME_MAX = MAX_QPATH - 10;
// Nine digits at most make 999999999, which still fits a 32-bit int; ten digits might not.
constexpr int MAX_TIMELIMIT_DIGITS = 9;

// These are null until G_Match_RegisterCvars has run. Code here reads them through helpers that
// take null as off or zero.
Cvar *tdm;
Cvar *dowarmup;
Cvar *readypercent;
Cvar *warmup;
Cvar *teams;
Cvar *ref_password;
Cvar *vote_allowvote;
Cvar *vote_allow_referee;
Cvar *vote_limit;
Cvar *vote_time_limit;
Cvar *vote_percent;
Cvar *vote_allow_map;
Cvar *vote_allow_mode;
Cvar *vote_allow_timelimit;
Cvar *vote_allow_limit;
Cvar *vote_allow_restart;
Cvar *vote_allow_kick;
Cvar *vote_allow_teams;

// A separate type from the row of the same name in g_main.cpp, kept apart by the unnamed
// namespace. Here var may not be null, because the registration loop writes through it untested.
struct CvarRow {
    Cvar **var;
    const char *name;
    const char *value;
    int flags;
};

constexpr CvarRow match_cvars[] = {
    {&tdm, "tdm", "0", CVAR_SERVERINFO},
    {&dowarmup, "dowarmup", "1", 0},
    {&readypercent, "readypercent", "100", 0},
    {&warmup, "warmup", "0", 0},
    {&teams, "teams", "2", 0},
    {&ref_password, "ref_password", "none", 0},
    {&vote_allowvote, "vote_allowvote", "1", 0},
    {&vote_allow_referee, "vote_allow_referee", "1", 0},
    {&vote_limit, "vote_limit", "5", 0},
    {&vote_time_limit, "vote_time_limit", "60", 0},
    {&vote_percent, "vote_percent", "51", 0},
    {&vote_allow_map, "vote_allow_map", "1", 0},
    {&vote_allow_mode, "vote_allow_mode", "1", 0},
    {&vote_allow_timelimit, "vote_allow_timelimit", "1", 0},
    {&vote_allow_limit, "vote_allow_limit", "1", 0},
    {&vote_allow_restart, "vote_allow_restart", "1", 0},
    {&vote_allow_kick, "vote_allow_kick", "1", 0},
    {&vote_allow_teams, "vote_allow_teams", "1", 0},
};

float G_CvarValue(const Cvar *var) { return var ? var->value : 0.0f; }

int G_MatchSlots() {
    // The cvar holds the number asked for and game.maxclients the number allocated. Taking the
    // smaller keeps the loops inside the edict array.
    int slots = G_CvarInt(sv_maxclients);
    if (slots > game.maxclients)
        slots = game.maxclients;
    return slots;
}

bool G_IsMatchPlayer(const Edict *ent) { return ent->shared.inuse && ent->shared.client; }

int G_CountPlayers() {
    int n = 0;
    const int slots = G_MatchSlots();
    // The test yields 0 or 1, so the sum is the number of players.
    for (int i = 1; i <= slots; i++)
        n += G_IsMatchPlayer(&game.edicts[i]);
    return n;
}

// The engine would send a centre-print without an entity to every client
// slot, connected or not: everybody here is every player in use.
void G_CenterPrintAll(const char *text) {
    const int slots = G_MatchSlots();
    for (int i = 1; i <= slots; i++)
        if (G_IsMatchPlayer(&game.edicts[i]))
            G_CenterPrintMsg(&game.edicts[i], "%s", text);
}

// What G_RespawnClient adds to a spawn: the teleport effect, the entry
// carrier, and the short hold of a teleported player.
void G_RespawnEffects(Edict *ent) {
    // Meant to follow the spawn, as at both places that call it.
    G_AddEntityEvent(ent, EVENT_RESPAWN, 0, 1);
    // The entry effect gets an entity of its own at the player's origin; the player's number
    // travels in its frame field, so the effect can be tied to the player.
    Edict *carrier = G_SpawnEventEntity(EVENT_PLAYER_ENTER, 0, ent->shared.s.origin);
    carrier->shared.s.frame = G_EntityNumber(ent);
    carrier->shared.svflags |= SVF_EVENT_CARRIER;
    MoveState &ms = G_ClientOf(ent)->shared.ps.move;
    // Assigned, not added: other movement flags the player had are dropped.
    ms.flags = MOVEFLAG_TELEPORTED;
    ms.hold_time = 14;
}

// Back into the world as a visible player: a spectator's "not sent" flag
// would otherwise stay on a solid, damageable body.
void G_MatchSpawn(Edict *ent) {
    ent->shared.svflags &= ~SVF_NOCLIENT;
    G_SpawnClient(ent);
}

bool G_TeamWordsOnly(char c) {
    // Neither dots, slashes, spaces, quotes nor semicolons pass. G_VoteMapNameValid builds on
    // this, which is why it needs no separate test for "..".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool G_VoteDigitsOnly(const char *text) {
    if (!text || !text[0])
        return false;
    // n counts the characters already accepted, so the tenth one fails. "0" is accepted, and as a
    // time limit it means none, since the play state tests G_CvarOn first.
    int n = 0;
    for (const char *c = text; *c; c++, n++)
        if (*c < '0' || *c > '9' || n >= MAX_TIMELIMIT_DIGITS)
            return false;
    return true;
}

// A kind without a case prints nothing. The fixed texts go through "%s", so they are never read as
// formats themselves.
void G_PrintUsage(Edict *ent, int kind) {
    switch (kind) {
    case VOTE_MAP:
        G_PrintMsg(ent, PRINT_HIGH, "Usage: callvote map <map_name>\nLoads a new map.\n\nCurrent map is : %s\n",
                   level.mapname);
        break;
    case VOTE_MODE:
        G_PrintMsg(ent, PRINT_HIGH, "%s",
                   "Usage: callvote mode <mode_name>\nChanges the current game mode.\nValid modes are : FFA  1v1  "
                   "TP  DA  CA\n\nCurrent mode is : <map_name>\n");
        break;
    case VOTE_TIMELIMIT:
        G_PrintMsg(ent, PRINT_HIGH, "%s",
                   "Usage: callvote timelimit <minutes>\nChanges the current timelimit.\n\nCurrent timelimit is : "
                   "<minutes>\n");
        break;
    case VOTE_LIMIT:
        G_PrintMsg(ent, PRINT_HIGH, "%s",
                   "Usage: callvote limit <points>\nChanges the current point limit.\n\nCurrent limit is : "
                   "<points>\n");
        break;
    case VOTE_RESTART:
        G_PrintMsg(ent, PRINT_HIGH, "%s", "Usage: callvote restart\nRestarts the match.\n");
        break;
    case VOTE_KICK:
        G_PrintMsg(ent, PRINT_HIGH, "%s", "Usage: callvote kick <player_name>\nKicks a player from the server.\n");
        break;
    case VOTE_CLIENTKICK:
        G_PrintMsg(ent, PRINT_HIGH, "%s", "Usage: callvote kick <player_id>\nKicks a player from the server.\n");
        break;
    case VOTE_REFEREE:
        G_PrintMsg(ent, PRINT_HIGH, "%s",
                   "Usage: callvote referee <player_name>\nPromotes a player to referee status.\n");
        break;
    case VOTE_TEAMS:
        G_PrintMsg(ent, PRINT_HIGH,
                   "Usage: callvote teams <teams_number>\nLimits the game to a specific amount of teams.\n\nCurrent "
                   "teams are : %d\n",
                   G_CvarInt(teams));
        break;
    default:
        break;
    }
}

// allow is the address of the cvar pointer, since the pointers are still null when this table is
// set up. It is followed at the time of the call and so sees the current setting.
struct VoteOption {
    const char *word;
    int kind;
    Cvar **allow;
};

// "kick" and "clientkick" share one switch. The words must stay unique, because the search in
// Cmd_CallVote_f keeps the last match.
const VoteOption vote_options[] = {
    {"map", VOTE_MAP, &vote_allow_map},
    {"mode", VOTE_MODE, &vote_allow_mode},
    {"timelimit", VOTE_TIMELIMIT, &vote_allow_timelimit},
    {"limit", VOTE_LIMIT, &vote_allow_limit},
    {"restart", VOTE_RESTART, &vote_allow_restart},
    {"kick", VOTE_KICK, &vote_allow_kick},
    {"clientkick", VOTE_CLIENTKICK, &vote_allow_kick},
    {"referee", VOTE_REFEREE, &vote_allow_referee},
    {"teams", VOTE_TEAMS, &vote_allow_teams},
};

void G_VoteEnd(const char *result) {
    G_SharedPrint("%s", result);
    // This is what stops the tally in G_Match_Think. The players' own votes are left as they are;
    // G_Vote_Begin clears them when the next vote opens.
    vote_record.vote_kind = VOTE_NONE;
}

void G_VotePassed() {
    // The argument is checked again in its stored form, which is what goes into the command
    // buffer, and not just as it was typed.
    if (vote_record.vote_kind == VOTE_MAP && G_VoteMapNameValid(vote_record.vote_arg)) {
        // "map ", the newline and the terminator take 6 characters and a valid name is at most
        // MAX_QPATH - 10 long, so the command always fits.
        char command[MAX_QPATH + 8];
        Com_sprintf(command, sizeof command, "map %s\n", vote_record.vote_arg);
        GI_AddCommandString(command);
    } else if (vote_record.vote_kind == VOTE_TIMELIMIT && G_VoteDigitsOnly(vote_record.vote_arg)) {
        // The tally runs after the match state has been stepped, so a new limit is first tested on
        // the next frame.
        GI_CvarSet("timelimit", vote_record.vote_arg);
    }
    G_VoteEnd("Vote passed\n");
}

void G_VoteTally() {
    int n = 0;
    int yes = 0;
    bool everyone_voted = true;
    int referee_vote = 0;
    const int slots = G_MatchSlots();
    for (int i = 1; i <= slots; i++) {
        Edict *ent = &game.edicts[i];
        if (!G_IsMatchPlayer(ent))
            continue;
        const GameClient *client = G_ClientOf(ent);
        n++;
        // A vote is 0 for none yet, 1 for yes and 2 for no. Players who haven't voted still count
        // in n, so silence weighs against the vote.
        if (client->level_data.vote == 1)
            yes++;
        if (client->level_data.vote == 0)
            everyone_voted = false;
        if (ent == vote_record.referee)
            referee_vote = client->level_data.vote;
    }
    // With nobody left nobody can vote yes: the vote fails.
    if (n == 0) {
        G_VoteEnd("Vote failed\n");
        return;
    }
    // The percentage is cut to a whole number and must exceed the setting. At 51, two yes votes of
    // three give 66 and pass, one of two gives 50 and doesn't, and exactly 51 isn't enough either.
    // A yes from the referee passes the vote alone.
    if (static_cast<float>(yes * 100 / n) > G_CvarValue(vote_percent) || referee_vote == 1) {
        G_VotePassed();
        return;
    }
    // Tested after the pass, so a majority wins over a referee's no and also on the frame in which
    // time runs out. Otherwise the vote fails once everybody has voted, the time is up or the
    // referee says no.
    if (everyone_voted || level.time - vote_record.vote_start_time > G_CvarValue(vote_time_limit) ||
        referee_vote == 2)
        G_VoteEnd("Vote failed\n");
}

void G_JoinMenuTeam(Edict *ent, int team) {
    if (G_Match_JoinTeam(ent, team))
        Menu_Close(ent);
}

}  // namespace

bool G_VoteMapNameValid(const char *name) {
    // A name is one or more non-empty segments joined by single slashes: "dm/arena1" passes, while
    // "/dm", "dm//a" and "dm/" are refused.
    if (!name || !name[0] || name[0] == '/')
        return false;
    int length = 0;
    bool segment = false;
    for (const char *c = name; *c; c++) {
        // Counted before the test, so a name of exactly VOTE_MAP_NAME_MAX characters is still
        // accepted.
        if (++length > VOTE_MAP_NAME_MAX)
            return false;
        if (*c == '/') {
            if (!segment)
                return false;
            segment = false;
            continue;
        }
        if (!G_TeamWordsOnly(*c))
            return false;
        segment = true;
    }
    // False after a trailing slash, where the last segment is empty.
    return segment;
}

// ---------------------------------------------------------------------------
// Start, map start and the frame

void G_Match_RegisterCvars() {
    for (const CvarRow &row : match_cvars)
        *row.var = GI_CvarGet(row.name, row.value, row.flags);
    // Module start is also where the vote and the referee are cleared; G_Match_Reset leaves both
    // alone, so they outlast a match.
    vote_record.referee = nullptr;
    vote_record.vote_kind = VOTE_NONE;
}

void G_Match_Reset() {
    // Wipes the times as well as the state. warmup_start becomes 0, so a caller that wants the
    // warm-up to be timed from now has to set it afterwards, as G_Match_End does.
    match_record = MatchRecord{};
    if (G_CvarOn(dowarmup)) {
        match_record.state = MATCH_STATE_WARMUP;
    } else {
        match_record.state = MATCH_STATE_PLAYING;
        // Without a warm-up there is no countdown either: play begins at once and the time limit
        // counts from here.
        match_record.start_time = level.time;
    }
}

void G_Match_Think() {
    int n = 0;
    int ready = 0;
    int highest = 0;
    const int slots = G_MatchSlots();
    for (int i = 1; i <= slots; i++) {
        const Edict *ent = &game.edicts[i];
        if (!G_IsMatchPlayer(ent))
            continue;
        const GameClient *client = G_ClientOf(ent);
        // The first player's score is taken whatever it is, so when everyone is below zero the
        // highest is the least negative score and not the initial 0.
        if (n == 0 || client->level_data.score > highest)
            highest = client->level_data.score;
        n++;
        ready += client->level_data.ready != 0;
    }

    switch (match_record.state) {
    case MATCH_STATE_WARMUP:
        // Both ways out of the warm-up lead to the countdown. The ready share is a whole
        // percentage: two of three give 66, so a setting of 100 needs every player. The test on n
        // comes first and guards the division.
        if (G_CvarOn(warmup) && match_record.warmup_start + G_CvarValue(warmup) < level.time)
            G_Match_Start();
        else if (n > 0 && static_cast<float>(ready * 100 / n) >= G_CvarValue(readypercent))
            G_Match_Start();
        break;
    case MATCH_STATE_COUNTDOWN:
        // The countdown was entered on an earlier frame, so this first runs with a little under
        // five seconds left. The fraction is dropped and 1 added: 4.9 shows as 5 and 0.4 as 1,
        // never 0.
        if (match_record.start_time > level.time) {
            char text[64];
            Com_sprintf(text, sizeof text, "Get Ready ! Match starts in %d seconds\n",
                        Zv_TruncToInt(match_record.start_time - level.time) + 1);
            G_CenterPrintAll(text);
        } else {
            G_CenterPrintAll("Match started !\n");
            // The state is still COUNTDOWN, so this second call is the one that spawns the players
            // and starts play.
            G_Match_Start();
        }
        break;
    case MATCH_STATE_PLAYING:
        // The limit is in minutes: 10 ends the match 600 seconds after start_time, which the
        // countdown set to the planned start. A null cvar is caught by G_CvarOn before the pointer
        // is read.
        if (G_CvarOn(timelimit) && match_record.start_time + 60.0f * timelimit->value < level.time)
            G_Match_End();
        // The state is tested again because the time limit may just have ended the match. A second
        // G_Match_End in the same frame would take the post-match branch and skip the pause and
        // the final scoreboard.
        if (match_record.state == MATCH_STATE_PLAYING && G_CvarOn(fraglimit) && n > 0 &&
            highest >= G_CvarInt(fraglimit))
            G_Match_End();
        break;
    case MATCH_STATE_POSTMATCH:
        // Called in POSTMATCH, this resets the match and begins the next warm-up.
        if (level.time > match_record.end_time + MATCH_RESTART_DELAY)
            G_Match_End();
        break;
    default:
        break;
    }

    // Kept outside the switch, so votes run in every state.
    if (vote_record.vote_kind != VOTE_NONE)
        G_VoteTally();
}

void G_Match_ClientDisconnected(Edict *ent) {
    // The record points at a player slot, not a person: left in place, it would make the next
    // player in that slot the referee.
    if (vote_record.referee == ent)
        vote_record.referee = nullptr;
}

// ---------------------------------------------------------------------------
// The cycle

void G_Match_Start() {
    // Called from any other state, this just opens the countdown; players keep moving and scoring
    // until the second call.
    if (match_record.state != MATCH_STATE_COUNTDOWN) {
        match_record.state = MATCH_STATE_COUNTDOWN;
        match_record.start_time = level.time + MATCH_COUNTDOWN;
        return;
    }
    const int slots = G_MatchSlots();
    for (int i = 1; i <= slots; i++) {
        Edict *ent = &game.edicts[i];
        if (!G_IsMatchPlayer(ent))
            continue;
        Menu_Close(ent);
        // Points from the warm-up are dropped here, before the spawn.
        G_ClientOf(ent)->level_data.score = 0;
        G_MatchSpawn(ent);
        G_RespawnEffects(ent);
    }
    // Looks past the player slots for items that are hidden and waiting to come back. A think time
    // already in the past is left alone.
    for (int i = game.maxclients + 1; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse || ent->shared.client || ent->shared.solid != SOLID_NOT ||
            ent->think != G_ItemRespawnThink || ent->next_think < level.time)
            continue;
        // Cleared before the call, so that a new think time set by the function itself survives.
        // Running it now puts the items back for the start of the match.
        ent->next_think = 0.0f;
        ent->think(ent);
    }
    // Set last, so code that runs during the spawns above still sees the countdown.
    match_record.state = MATCH_STATE_PLAYING;
}

void G_Match_End() {
    const int slots = G_MatchSlots();
    if (match_record.state == MATCH_STATE_PLAYING) {
        for (int i = 1; i <= slots; i++) {
            Edict *ent = &game.edicts[i];
            if (!G_IsMatchPlayer(ent))
                continue;
            // The dead come back first, as for an intermission: a corpse made
            // a spectator would rise at its next attack and play on.
            if (ent->health <= 0)
                G_RespawnClient(ent);
            // Players become untouchable, free-moving onlookers for the pause. The link call
            // afterwards passes the changed solidity on to the engine.
            ent->take_damage = 0;
            ent->movetype = MOVETYPE_NOCLIP;
            ent->shared.solid = SOLID_NOT;
            GI_LinkEntity(ent);
            G_SendScoreboard(ent);
        }
        G_CenterPrintAll("End of the match !\n");
        match_record.state = MATCH_STATE_POSTMATCH;
        // The restart delay in G_Match_Think counts from here.
        match_record.end_time = level.time;
        return;
    }
    // Must come before the players are spawned, because G_Match_ClientSpawned reads the new state
    // to decide on the warm-up loadout.
    G_Match_Reset();
    // The reset left this at 0; without the line a timed warm-up could be over as soon as it
    // began.
    if (match_record.state == MATCH_STATE_WARMUP)
        match_record.warmup_start = level.time;
    for (int i = 1; i <= slots; i++) {
        Edict *ent = &game.edicts[i];
        if (!G_IsMatchPlayer(ent))
            continue;
        GameClient *client = G_ClientOf(ent);
        client->shared.ps.gun_index = 0;
        client->level_data.score = 0;
        client->level_data.ready = 0;
        // Team 0 counts as not chosen yet, so with team play on G_Match_ClientSpawned takes the
        // player back to the team menu.
        client->level_data.match_team = 0;
        G_MatchSpawn(ent);
    }
}

void G_Match_ClientSpawned(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    client->level_data.ready = 0;

    // A player who already has a team skips the menu, the loadout and the messages and goes
    // straight to the linking below.
    if (client->level_data.match_team == 0) {
        if (G_CvarOn(tdm)) {
            // Comes before the menu because it resets the player's score, readiness and team.
            G_Match_BecomeSpectator(ent);
            G_Match_TeamMenu(ent);
        } else if (match_record.state == MATCH_STATE_WARMUP) {
            G_Match_SetReady(ent, 0);
        }
        const int n = G_CountPlayers();
        // The warm-up clock starts again while no more than two are present. With a warm-up of 60
        // and a second player arriving at 50, the countdown opens after 110 and not 60.
        if (n <= 2 && match_record.state == MATCH_STATE_WARMUP)
            match_record.warmup_start = level.time;
        if (match_record.state == MATCH_STATE_WARMUP) {
            G_Match_WarmupLoadout(ent);
            const int w = G_CvarInt(warmup);
            const int needed = G_CvarInt(readypercent) * n / 100;
            const bool on = G_CvarOn(dowarmup);
            char text[MAX_STRING_CHARS];
            text[0] = '\0';
            // Null stands for everybody. With two players both are told, as the first one's
            // message said he was alone; from the third on just the new player is.
            Edict *to = ent;
            if (n == 1 && on) {
                Com_sprintf(text, sizeof text, "You're alone on the server.\nMode is warmup with no limit\n");
            } else if (n == 2 && on) {
                to = nullptr;
                if (w)
                    Com_sprintf(text, sizeof text,
                                "2 players are connected.\nMatch starts in %d seconds\nor when at least %d players "
                                "are ready\n",
                                w, needed);
                else
                    Com_sprintf(text, sizeof text,
                                "2 players are connected.\nMatch starts when at least %d players are ready\n", needed);
            } else if (n > 2 && on) {
                if (w)
                    Com_sprintf(text, sizeof text,
                                "%d players are connected.\nMatch starts in %d seconds\nor when at least %d players "
                                "are ready\n",
                                n, w, needed);
                else
                    Com_sprintf(text, sizeof text,
                                "%d players are connected.\nMatch starts when at least %d players are ready\n", n,
                                needed);
            }
            // The text stays empty when the warm-up setting is off, and then nothing is shown.
            if (text[0]) {
                if (to)
                    G_CenterPrintMsg(to, "%s", text);
                else
                    G_CenterPrintAll(text);
            }
        }
    }

    // A spectator clears no box: it would kill whoever stands on its spot.
    if (ent->shared.solid != SOLID_NOT)
        G_TelefragBox(ent);
    // Linked once the position, solidity and visibility are final, whichever path was taken above.
    GI_LinkEntity(ent);
    // Queues the weapon the player already holds as the next one, so that G_SwitchWeapon brings it
    // up afresh.
    client->pending_weapon = client->lasting.weapon;
    G_SwitchWeapon(ent);
}

void G_Match_WarmupLoadout(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    ent->health = ent->max_health;
    // Starts at row 1, so row 0 is never handed out.
    for (int row = 1; row < game.num_items; row++) {
        Item *item = &item_table[row];
        // Rows without a pickup function or a class name can't be given to a player and are passed
        // over.
        if (!item->pickup || !item->classname)
            continue;
        if (item->flags & ITEM_WEAPON) {
            // These two weapons are held back, and the ammo branch below leaves out their ammo
            // too; the two tests have to be kept in step.
            if (!std::strcmp(item->classname, "weapon_shockwave") || !std::strcmp(item->classname, "weapon_lasergun"))
                continue;
            // A weapon's inventory slot holds a mark for ownership, not a count.
            client->lasting.inventory[row] = WEAPON_OWNED;
            G_AddWeaponAmmo(ent, item, 1000);
        } else if (item->flags & ITEM_AMMO) {
            if (!std::strcmp(item->classname, "ammo_shockwave") || !std::strcmp(item->classname, "ammo_lasergun"))
                continue;
            G_AddAmmo(ent, item, 1000);
        }
    }
    // Skipped without a word if the item table has no such name.
    if (Item *armor = G_FindItem("Yellow Armor"))
        client->lasting.inventory[G_ItemIndex(armor)] = 1;
}

// ---------------------------------------------------------------------------
// Readiness and teams

void G_Match_SetReady(Edict *ent, int ready) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    // Readiness is frozen once the countdown runs, so a player can't withdraw and stop it. The old
    // value is kept.
    if (match_record.state == MATCH_STATE_COUNTDOWN || match_record.state == MATCH_STATE_PLAYING) {
        G_CenterPrintMsg(ent, "You must wait for the end of the current match\n");
        return;
    }
    // With team play on, a player has to pick a team before being ready counts.
    if (G_CvarOn(tdm) && client->level_data.match_team == 0)
        return;
    // The old display is closed first, so the new one takes its place.
    Menu_Close(ent);
    if (ready)
        Menu_Open(ent, ReadyMenu, -1, 2, 128, -270, nullptr);
    else
        Menu_Open(ent, NotReadyMenu, -1, 2, 128, -270, nullptr);
    client->level_data.ready = ready;
}

void G_Match_BecomeSpectator(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    ent->take_damage = 0;
    ent->movetype = MOVETYPE_NOCLIP;
    ent->shared.solid = SOLID_NOT;
    // Keeps the spectator from being sent to other clients. G_MatchSpawn and G_Match_JoinTeam
    // clear the flag again when the player comes back.
    ent->shared.svflags |= SVF_NOCLIENT;
    client->level_data.ctf_side = 0;
    client->shared.ps.gun_index = 0;
    client->level_data.score = 0;
    client->level_data.ready = 0;
    client->level_data.match_team = 0;
    char userinfo[MAX_INFO_STRING];
    // Set aside before the inventory call works on the client's data, and fed back through the
    // normal userinfo path. The player's settings are so applied again, and the source doesn't
    // overlap the field it came from.
    Zv_strncpyz(userinfo, client->lasting.userinfo, sizeof userinfo);
    G_InitClientInventory(client);
    G_OnClientUserinfo(&ent->shared, userinfo);
    GI_LinkEntity(ent);
}

// Keeps the model and replaces the skin: "drennik/default" for team 1 becomes "drennik/red". A
// null skin, or one without a slash, gets the default model. A team outside the table leaves the
// part after the slash empty.
void G_Match_TeamSkin(const char *skin, int team, char *out, int size) {
    char model[MAX_INFO_VALUE];
    Zv_strncpyz(model, skin ? skin : "", sizeof model);
    // Cuts just behind the slash; if nothing follows it, that place is already the terminator.
    if (char *slash = std::strchr(model, '/'))
        slash[1] = '\0';
    else
        Com_sprintf(model, sizeof model, "%s/", DEFAULT_SKIN_MODEL);
    const char *word = team >= 0 && team <= MATCH_NUM_TEAMS ? team_names[team] : "";
    Com_sprintf(out, static_cast<std::size_t>(size), "%s%s", model, word);
}

int G_Match_JoinTeam(Edict *ent, int team) {
    GameClient *client = G_ClientOf(ent);
    if (!client || team < 1 || team > MATCH_NUM_TEAMS)
        return 0;
    ent->shared.svflags &= ~SVF_NOCLIENT;
    // Has to be set before the spawn. With team play on, G_Match_ClientSpawned would otherwise
    // find team 0 and make the player a spectator again.
    client->level_data.match_team = team;

    char skin[MAX_INFO_VALUE];
    G_Match_TeamSkin(Info_ValueForKey(client->lasting.userinfo, "skin"), team, skin, sizeof skin);
    // Written before the spawn, so the player comes in with the team's skin recorded.
    Info_SetValueForKey(client->lasting.userinfo, "skin", skin);

    G_SpawnClient(ent);
    G_RespawnEffects(ent);
    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s joined the %s team.\n", client->lasting.name, "^7", team_names[team]);
    // Comes after the team is set, or the team test in G_Match_SetReady would turn it down. During
    // a countdown or a match it just shows the waiting notice, and the player has joined all the
    // same.
    G_Match_SetReady(ent, 0);
    return 1;
}

void G_Match_TeamMenu(Edict *ent) {
    if (!G_CvarOn(tdm) || !G_ClientOf(ent))
        return;
    // Starts at zero and is indexed by team number, so entry 0 goes unused and players without a
    // team aren't counted.
    int counts[MATCH_NUM_TEAMS + 1] = {};
    const int slots = G_MatchSlots();
    for (int i = 1; i <= slots; i++) {
        const Edict *other = &game.edicts[i];
        if (!G_IsMatchPlayer(other))
            continue;
        const int team = G_ClientOf(other)->level_data.match_team;
        if (team >= 1 && team <= MATCH_NUM_TEAMS)
            counts[team]++;
    }
    // The menu table is constant, so the counts and colours go into a local copy.
    MenuEntry entries[TEAM_MENU_ENTRIES];
    std::memcpy(entries, TeamMenu, sizeof entries);
    char count_text[MATCH_NUM_TEAMS + 1][32];
    for (int team = 1; team <= MATCH_NUM_TEAMS; team++) {
        Com_sprintf(count_text[team], sizeof count_text[team], "  (%d players)", counts[team]);
        // Team 1 fills entry 4 and team 4 entry 10, the blank lines under the join lines.
        entries[2 + 2 * team].text = count_text[team];
    }
    const int active = G_CvarInt(teams);
    // Begins at 3, so the first two teams are never dimmed, however low the setting is.
    for (int team = 3; team <= MATCH_NUM_TEAMS; team++) {
        if (active >= team)
            continue;
        // Covers the join line and the count line, entries 7 and 8 for team 3. The low two flag
        // bits are kept and the rest is replaced by the out-of-play colour.
        for (int line = 1 + 2 * team; line <= 2 + 2 * team; line++)
            entries[line].flags = (entries[line].flags & 3) | MENU_COLOUR_OUT_OF_PLAY;
    }
    Menu_Open(ent, entries, 4, TEAM_MENU_ENTRIES, 128, -256, nullptr);
}

// A menu callback gets no team number, so each team has a small function of its own that supplies
// it.
void G_Match_MenuJoinTeam1(Edict *ent, Menu *menu) { G_JoinMenuTeam(ent, 1); }
void G_Match_MenuJoinTeam2(Edict *ent, Menu *menu) { G_JoinMenuTeam(ent, 2); }
void G_Match_MenuJoinTeam3(Edict *ent, Menu *menu) { G_JoinMenuTeam(ent, 3); }
void G_Match_MenuJoinTeam4(Edict *ent, Menu *menu) { G_JoinMenuTeam(ent, 4); }

void G_Match_MenuSpectator(Edict *ent, Menu *menu) {
    Menu_Close(ent);
    G_Match_BecomeSpectator(ent);
}

// ---------------------------------------------------------------------------
// Votes and the referee

void Cmd_CallVote_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    // The referee may call votes even while voting is switched off for the players, as long as the
    // referee setting is on.
    const bool referee = vote_record.referee == ent && G_CvarOn(vote_allow_referee);
    if (!G_CvarOn(vote_allowvote) && !referee) {
        G_PrintMsg(ent, PRINT_HIGH, "You're not allowed to call a vote\n");
        return;
    }

    const VoteOption *option = nullptr;
    const char *word = GI_CmdArgv(1);
    // An option that is switched off is treated like an unknown word, so the caller gets the
    // general help for both.
    for (const VoteOption &o : vote_options)
        if (!Zv_stricmp(word, o.word) && G_CvarOn(*o.allow))
            option = &o;

    if (!option) {
        G_PrintMsg(ent, PRINT_HIGH, "Usage : callvote <option>\nAvailable options are :\n");
        G_PrintMsg(ent, PRINT_HIGH, "mode\ntimelimit\nlimit\nrestart\nkick\nclientkick\nreferee\nteams\nHelp : "
                                    "callvote <option> ?\n");
    } else if (option->kind == VOTE_RESTART) {
        // A restart takes no argument, so the question mark is the one word looked for here.
        if (!std::strcmp(GI_CmdArgv(2), "?"))
            G_PrintUsage(ent, VOTE_RESTART);
        else
            G_Vote_Begin(ent, VOTE_RESTART, nullptr);
    } else {
        const char *arg = GI_CmdArgc() > 2 ? GI_CmdArgv(2) : "";
        if (!arg[0] || !std::strcmp(arg, "?"))
            G_PrintUsage(ent, option->kind);
        else
            G_Vote_Begin(ent, option->kind, arg);
    }
    // The caller counts as a yes. This has to stay behind G_Vote_Begin, which sets every player's
    // vote back to 0.
    client->level_data.vote = 1;
}

void G_Vote_Begin(Edict *ent, int kind, const char *arg) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    if (vote_record.vote_kind != VOTE_NONE) {
        G_PrintMsg(ent, PRINT_HIGH, "A vote is already in process\n");
        return;
    }
    // level.time begins anew with a level, so the setting doubles as a waiting time after a map
    // start. With 60 seconds, a call at 12 is told to wait 48.
    if (level.time < G_CvarValue(vote_time_limit)) {
        G_PrintMsg(ent, PRINT_HIGH, "You must wait %d secondes before calling a vote\n",
                   Zv_TruncToInt(G_CvarValue(vote_time_limit) - level.time));
        return;
    }
    // The count goes up only when a vote really opens, so refused calls cost the player nothing.
    if (client->votes_called >= G_CvarInt(vote_limit)) {
        G_PrintMsg(ent, PRINT_HIGH, "No more vote allowed on this map\n");
        return;
    }
    // Only these two act, and the map name goes into the command buffer:
    // nothing but a plain name, or digits, is taken.
    if ((kind == VOTE_MAP && !G_VoteMapNameValid(arg)) || (kind == VOTE_TIMELIMIT && !G_VoteDigitsOnly(arg))) {
        G_PrintUsage(ent, kind);
        return;
    }
    // A vote for a map the server lacks would pass and change nothing.
    if (kind == VOTE_MAP) {
        // "maps/", ".bsp" and the terminator take 10 characters, the amount VOTE_MAP_NAME_MAX
        // leaves free, so the path isn't cut and the file tested is the one named.
        char path[MAX_QPATH];
        Com_sprintf(path, sizeof path, "maps/%s.bsp", arg);
        if (!GI_FileExists(path)) {
            G_PrintUsage(ent, kind);
            return;
        }
    }

    const int slots = G_MatchSlots();
    // Old answers must go before the new vote opens, or the next tally would count them for it.
    for (int i = 1; i <= slots; i++)
        if (G_IsMatchPlayer(&game.edicts[i]))
            G_ClientOf(&game.edicts[i])->level_data.vote = 0;
    client->votes_called++;
    vote_record.vote_kind = kind;
    vote_record.vote_start_time = level.time;
    // The argument is copied, because it is needed many frames after the command's own text is
    // gone.
    Zv_strncpyz(vote_record.vote_arg, arg ? arg : "", sizeof vote_record.vote_arg);
}

void Cmd_Vote_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    if (vote_record.vote_kind == VOTE_NONE) {
        G_PrintMsg(ent, PRINT_HIGH, "No vote in progress\n");
        return;
    }
    const char *word = GI_CmdArgv(1);
    // A player may change the answer as often as he likes while the vote runs; the tally reads
    // whatever stands at that frame.
    if (!Zv_stricmp(word, "yes"))
        client->level_data.vote = 1;
    else if (!Zv_stricmp(word, "no"))
        client->level_data.vote = 2;
    else
        G_PrintMsg(ent, PRINT_HIGH, "Please type vote yes or vote no\n");
}

void Cmd_Ref_f(Edict *ent) {
    if (!G_ClientOf(ent) || !ref_password)
        return;
    const char *secret = ref_password->string ? ref_password->string : "";
    // An empty password or the word "none" turns the command off. "none" is the default, so nobody
    // can become referee until the server sets another word.
    if (!secret[0] || !Zv_stricmp(secret, "none"))
        return;
    // There is one referee at a time, so a correct word takes the role from whoever held it. A
    // wrong one gets no reply.
    if (!Zv_stricmp(GI_CmdArgv(1), secret))
        vote_record.referee = ent;
}

void Cmd_Unreferee_f(Edict *ent) {
    // Has an effect only for the player who holds the role, so nobody can remove another referee
    // with it.
    if (vote_record.referee == ent)
        vote_record.referee = nullptr;
}
