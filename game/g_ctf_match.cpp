// Capture the flag's competition side: the match states, administrators
// and their menus, elections, ghost records and "boot"; and the observer's
// side: the join, chase and credits menus, joining a team, the scoreboard,
// "playerlist" and "stats".

#include <cstdio>
#include <cstring>

#include "game/g_local.h"

namespace {

constexpr int MENU_LEFT = 0;
constexpr int MENU_CENTER = 1;
constexpr int MENU_RIGHT = 2;
constexpr float ELECTION_SECONDS = 20.0f;
constexpr int SCOREBOARD_SIZE = 1024;
// Player and spectator rows are added only while the layout stays below 1000 characters. The
// closing "..and N more" texts are checked against the full 1024 bytes instead.
constexpr int SCOREBOARD_ROOM = 1000;
constexpr int SCOREBOARD_ROWS = 16;
// The player rows may fill up to 1350 characters. The buffer in Cmd_PlayerList_f is 64 bytes
// larger, so the "And more..." line still fits behind the last row.
constexpr int PLAYERLIST_ROOM = 1350;
constexpr int STATS_ROOM = 974;
constexpr int PRINT_PIECE = 1000;   // one print carries at most this much of a long list
// Counts the characters of the title alone; level_line is two bytes longer for the leading '*' and
// the terminator.
constexpr int LEVEL_LINE_CHARS = 31;
constexpr int EV_RESPAWN_FLASH = 44;
constexpr int EV_PLAYER_TELEPORT_ARRIVE = 12;
constexpr std::uint16_t MOVEFLAG_TIME_TELEPORT = 0x20;
constexpr std::uint16_t MOVEFLAG_CHASED = 0x40;
constexpr std::uint8_t TELEPORT_HOLD = 14;
// These three are masks within the dmflags value. The settings menu tests and changes them bit by
// bit, so the other bits of dmflags pass through unchanged.
constexpr int DF_WEAPONS_STAY = 0x4;
constexpr int DF_INSTANT_ITEMS = 0x10;
constexpr int DF_QUAD_DROP_BIT = 0x4000;

// The settings menu's working copy.
struct CTFSettings {
    // matchlen and matchsetuplen are in minutes while matchstartlen is in seconds, which is why
    // applying them scales only the first two by 60. The remaining fields are yes or no, held as 1
    // or 0.
    std::int32_t matchlen;
    std::int32_t matchsetuplen;
    std::int32_t matchstartlen;
    std::int32_t weaponsstay;
    std::int32_t instantitems;
    std::int32_t quaddrop;
    std::int32_t instantweap;
    std::int32_t matchlock;
};
// The open menu reaches this object through its arg pointer, so it has to outlive the function
// that opens the menu. CTFMenuAdminSettings refills it from the cvars at each opening, and nothing
// reaches the cvars before "Apply".
CTFSettings settings;

// Who asked for the running election, so a later player in the same slot
// is never mistaken for the elector.
int elector_entry_frame;

// Menu entries are given pointers into these text buffers, so they cannot be locals of the
// functions that fill them. Each new fill overwrites the text of the one before.
char level_line[LEVEL_LINE_CHARS + 2];
char red_count_text[32];
char blue_count_text[32];
// CTFScoreboardLayout returns a pointer to this buffer, so a layout stays valid only until the
// next call builds another.
char scoreboard[SCOREBOARD_SIZE];

void CTFMenuJoinRed(Edict *ent, Menu *menu);
void CTFMenuJoinBlue(Edict *ent, Menu *menu);
void CTFMenuChaseCam(Edict *ent, Menu *menu);
void CTFMenuCredits(Edict *ent, Menu *menu);
void CTFMenuReturnToMain(Edict *ent, Menu *menu);
void CTFMenuRequestMatch(Edict *ent, Menu *menu);
void CTFMenuAdminSettings(Edict *ent, Menu *menu);
void CTFMenuAdminCancel(Edict *ent, Menu *menu);
void CTFAdminStart(Edict *ent, Menu *menu);
void CTFAdminSwitchToMatch(Edict *ent, Menu *menu);
void CTFAdminEndMatchMode(Edict *ent, Menu *menu);
void CTFMenuSettingsApply(Edict *ent, Menu *menu);
void CTFMenuSettingsCancel(Edict *ent, Menu *menu);
void CTFSettingMatchLen(Edict *ent, Menu *menu);
void CTFSettingSetupLen(Edict *ent, Menu *menu);
void CTFSettingStartLen(Edict *ent, Menu *menu);
void CTFSettingWeaponsStay(Edict *ent, Menu *menu);
void CTFSettingInstantItems(Edict *ent, Menu *menu);
void CTFSettingQuadDrop(Edict *ent, Menu *menu);
void CTFSettingInstantWeap(Edict *ent, Menu *menu);
void CTFSettingMatchLock(Edict *ent, Menu *menu);

// Row numbers within join_menu_template; moving a row there means changing its number here.
// JMENU_LEVEL is also used for the chase menu, so both templates must keep their level name row at
// index 2.
constexpr int JMENU_LEVEL = 2;
constexpr int JMENU_MATCH = 3;
constexpr int JMENU_RED = 5;
constexpr int JMENU_RED_COUNT = 6;
constexpr int JMENU_BLUE = 7;
constexpr int JMENU_BLUE_COUNT = 8;
constexpr int JMENU_CHASE = 9;
constexpr int JMENU_REQMATCH = 11;
constexpr int JOIN_MENU_LINES = 18;

// This stays a constant pattern. CTFFillJoinMenu copies it and then sets the rows that depend on
// the match, which is why the two join rows carry no handler yet.
const MenuEntry join_menu_template[JOIN_MENU_LINES] = {
    {"*corvan", MENU_CENTER, nullptr},
    {"*Capture the Flag", MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {"Join Red Team", MENU_LEFT, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {"Join Blue Team", MENU_LEFT, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {"Chase Camera", MENU_LEFT, CTFMenuChaseCam},
    {"Credits", MENU_LEFT, CTFMenuCredits},
    {nullptr, MENU_LEFT, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {"Use [ and ] to move cursor", MENU_LEFT, nullptr},
    {"ENTER to select", MENU_LEFT, nullptr},
    {"ESC to Exit Menu", MENU_LEFT, nullptr},
    {"(TAB to Return)", MENU_LEFT, nullptr},
    {"v1", MENU_RIGHT, nullptr},
};

constexpr int CHASE_MENU_LINES = 7;
const MenuEntry chase_menu_template[CHASE_MENU_LINES] = {
    {"*corvan", MENU_CENTER, nullptr},
    {"*Capture the Flag", MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {"No one to chase", MENU_LEFT, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {"Return to Main Menu", MENU_LEFT, CTFMenuReturnToMain},
};

constexpr int CREDITS_MENU_LINES = 18;
const MenuEntry credits_menu_template[CREDITS_MENU_LINES] = {
    {"*corvan", MENU_CENTER, nullptr},
    {"*Capture the Flag", MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {"*Programming", MENU_CENTER, nullptr},
    {"The corvan team", MENU_CENTER, nullptr},
    {"*Level Design", MENU_CENTER, nullptr},
    {"OpenArena mappers", MENU_CENTER, nullptr},
    {"The corvan team", MENU_CENTER, nullptr},
    {"Guest mappers", MENU_CENTER, nullptr},
    {"*Art", MENU_CENTER, nullptr},
    {"OpenArena artists", MENU_CENTER, nullptr},
    {"The corvan team", MENU_CENTER, nullptr},
    {"*Sound", MENU_CENTER, nullptr},
    {"OpenArena sound team", MENU_CENTER, nullptr},
    {"*Original CTF Art Design", MENU_CENTER, nullptr},
    {"The corvan team", MENU_CENTER, nullptr},
    {nullptr, MENU_CENTER, nullptr},
    {"Return to Main Menu", MENU_LEFT, CTFMenuReturnToMain},
};

constexpr int ADMIN_MENU_LINES = 7;
const MenuEntry admin_menu_template[ADMIN_MENU_LINES] = {
    {"*Administration Menu", MENU_CENTER, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {"Settings", MENU_LEFT, CTFMenuAdminSettings},
    {nullptr, MENU_LEFT, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {"Cancel", MENU_LEFT, CTFMenuAdminCancel},
    {nullptr, MENU_LEFT, nullptr},
};

constexpr int SETTINGS_MENU_LINES = 13;
// The settings start at this row and must keep the order in which CTFUpdateSettingsMenu rewrites
// them, since it finds them by their offset from here.
constexpr int SETTINGS_FIRST = 2;
const MenuEntry settings_menu_template[SETTINGS_MENU_LINES] = {
    {"*Settings Menu", MENU_CENTER, nullptr},
    {nullptr, MENU_LEFT, nullptr},
    {nullptr, MENU_LEFT, CTFSettingMatchLen},
    {nullptr, MENU_LEFT, CTFSettingSetupLen},
    {nullptr, MENU_LEFT, CTFSettingStartLen},
    {nullptr, MENU_LEFT, CTFSettingWeaponsStay},
    {nullptr, MENU_LEFT, CTFSettingInstantItems},
    {nullptr, MENU_LEFT, CTFSettingQuadDrop},
    {nullptr, MENU_LEFT, CTFSettingInstantWeap},
    {nullptr, MENU_LEFT, CTFSettingMatchLock},
    {nullptr, MENU_LEFT, nullptr},
    {"Apply", MENU_LEFT, CTFMenuSettingsApply},
    {"Cancel", MENU_LEFT, CTFMenuSettingsCancel},
};

GameClient *CTFClient(Edict *ent) { return ent ? G_ClientOf(ent) : nullptr; }

const char *CTFName(Edict *ent) { return G_ClientOf(ent)->lasting.name; }

int CTFCvarInt(const Cvar *var) { return G_CvarInt(var); }

bool CTFInUsePlayer(const Edict *ent) { return ent->shared.inuse && ent->shared.client; }

int CTFPing(const Edict *ent) {
    const int ping = G_ClientOf(ent)->shared.ping;
    // The cap keeps a very high ping to three digits in the scoreboard and the player list.
    return ping > 999 ? 999 : ping;
}

void CTFSetCvarInt(const char *name, int value) {
    char text[32];
    Com_sprintf(text, sizeof text, "%d", value);
    GI_CvarSet(name, text);
}

// "competition" becomes 2 unless it already asks for more.
void CTFRaiseCompetition() {
    // A missing cvar or a value below 3 ends up as 2, so 1 is raised to 2. A value of 3 or more is
    // left as it stands.
    if (!competition || competition->value < 3.0f)
        GI_CvarSet("competition", "2");
}

// The cvar holds minutes and match_time counts in seconds. Without the cvar ten minutes apply,
// which gives 600.
float CTFSetupSeconds() { return 60.0f * (matchsetuptime ? matchsetuptime->value : 10.0f); }

// Prints a long text in pieces that each fit one print, cut at line ends.
void CTFPrintLong(Edict *ent, const char *text) {
    // Each pass takes at most 1000 characters and then steps back to just behind the last line end
    // among them. A text of 1350 characters whose last line end within reach is the 980th
    // character goes out as 980 and then 370 characters.
    const char *p = text;
    while (*p) {
        std::size_t n = std::strlen(p);
        if (n > static_cast<std::size_t>(PRINT_PIECE)) {
            n = PRINT_PIECE;
            const char *cut = p + n;
            while (cut > p && cut[-1] != '\n')
                cut--;
            // Without a line end in reach, n stays at the full 1000 and the line is split. Either
            // way n is at least 1, so every pass moves forward and the loop ends.
            if (cut > p)
                n = static_cast<std::size_t>(cut - p);
        }
        char piece[PRINT_PIECE + 1];
        std::memcpy(piece, p, n);
        piece[n] = '\0';
        G_PrintMsg(ent, PRINT_HIGH, "%s", piece);
        p += n;
    }
}

// Appends text only when the whole fits below limit characters.
bool CTFAppend(char *dest, std::size_t size, std::size_t limit, const char *text) {
    const std::size_t have = std::strlen(dest);
    const std::size_t add = std::strlen(text);
    // The terminator is not part of the sum, so a total equal to the limit is refused. Callers
    // that want to use the limit itself pass it plus one, as with PLAYERLIST_ROOM + 1.
    if (have + add >= limit || have + add >= size)
        return false;
    std::memcpy(dest + have, text, add + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Menus of the observer

void CTFMenuJoinRed(Edict *ent, Menu *) { CTFEnterTeam(ent, CTF_TEAM1); }
void CTFMenuJoinBlue(Edict *ent, Menu *) { CTFEnterTeam(ent, CTF_TEAM2); }

// Works as a switch: a player who is already chasing someone stops, and the flag that marks the
// chase is cleared with the pointer. Otherwise the first solid player by slot number becomes the
// target, and a small menu says so when there is none.
void CTFMenuChaseCam(Edict *ent, Menu *) {
    GameClient *client = CTFClient(ent);
    if (client->chased_player) {
        client->chased_player = nullptr;
        client->shared.ps.move.flags &= static_cast<std::uint16_t>(~MOVEFLAG_CHASED);
        Menu_Close(ent);
        return;
    }
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *other = &game.edicts[i];
        // Observers are set to SOLID_NOT by CTFSetupNewClient, so this test passes over them, the
        // caller's own slot included.
        if (other->shared.inuse && other->shared.solid != SOLID_NOT) {
            client->chased_player = other;
            Menu_Close(ent);
            client->chase_layout_dirty = 1;
            return;
        }
    }
    MenuEntry entries[CHASE_MENU_LINES];
    // The template is constant, so the level name goes into a local copy.
    std::memcpy(entries, chase_menu_template, sizeof entries);
    CTFSetLevelNameEntry(&entries[JMENU_LEVEL]);
    Menu_Close(ent);
    Menu_Open(ent, entries, -1, CHASE_MENU_LINES, 0, 0, nullptr);
}

void CTFMenuCredits(Edict *ent, Menu *) {
    Menu_Close(ent);
    Menu_Open(ent, credits_menu_template, -1, CREDITS_MENU_LINES, 0, 0, nullptr);
}

void CTFMenuReturnToMain(Edict *ent, Menu *) {
    Menu_Close(ent);
    CTFShowJoinMenu(ent);
}

void CTFMenuRequestMatch(Edict *ent, Menu *) {
    Menu_Close(ent);
    char text[CTF_ELECTION_TEXT];
    Com_sprintf(text, sizeof text, "%s%s has requested to switch to competition mode.", CTFName(ent), "^7");
    CTFStartElection(ent, ELECTION_MATCH, text);
}

// Starts from the template and settles the rows in order: the join rows by match state and lock,
// then the forced team, then the head counts, then the status and request rows. The count rows
// depend on the join rows, so they have to come after the forced team.
void CTFFillJoinMenu(Edict *ent, MenuEntry (&entries)[JOIN_MENU_LINES]) {
    std::memcpy(entries, join_menu_template, sizeof entries);
    const int state = ctfgame.match_state;
    // The test by size relies on the numeric order of the match states. With the match locked both
    // rows lose their handlers, so no team can be picked from this menu.
    if (state >= CTF_MATCH_PREGAME && G_CvarOn(matchlock)) {
        entries[JMENU_RED] = {"MATCH IS LOCKED", MENU_LEFT, nullptr};
        entries[JMENU_BLUE] = {"  (entry is not permitted)", MENU_LEFT, nullptr};
    } else if (state >= CTF_MATCH_PREGAME) {
        entries[JMENU_RED] = {"Join Red MATCH Team", MENU_LEFT, CTFMenuJoinRed};
        entries[JMENU_BLUE] = {"Join Blue MATCH Team", MENU_LEFT, CTFMenuJoinBlue};
    } else {
        entries[JMENU_RED] = {"Join Red Team", MENU_LEFT, CTFMenuJoinRed};
        entries[JMENU_BLUE] = {"Join Blue Team", MENU_LEFT, CTFMenuJoinBlue};
    }

    // Forcing "red" blanks the blue row and forcing "blue" blanks the red one, handler included.
    // An unset cvar is read as an empty string and blanks neither.
    const char *force = ctf_forcejoin && ctf_forcejoin->string ? ctf_forcejoin->string : "";
    if (!Zv_stricmp(force, "red")) {
        entries[JMENU_BLUE].text = nullptr;
        entries[JMENU_BLUE].select = nullptr;
    } else if (!Zv_stricmp(force, "blue")) {
        entries[JMENU_RED].text = nullptr;
        entries[JMENU_RED].select = nullptr;
    }

    entries[JMENU_CHASE].text = CTFClient(ent)->chased_player ? "Leave Chase Camera" : "Chase Camera";
    CTFSetLevelNameEntry(&entries[JMENU_LEVEL]);

    int red = 0;
    int blue = 0;
    // Entity 0 is the world and the client slots are 1 to maxclients, the range used by the other
    // player loops here as well.
    for (int i = 1; i <= game.maxclients; i++) {
        const Edict *player = &game.edicts[i];
        if (!CTFInUsePlayer(player))
            continue;
        const int side = G_ClientOf(player)->level_data.ctf_side;
        if (side == CTF_TEAM1)
            red++;
        else if (side == CTF_TEAM2)
            blue++;
    }
    Com_sprintf(red_count_text, sizeof red_count_text, "  (%d players)", red);
    Com_sprintf(blue_count_text, sizeof blue_count_text, "  (%d players)", blue);
    // A join row blanked by the forced team takes its count row with it. A locked row still has
    // text, so its head count is shown.
    entries[JMENU_RED_COUNT].text = entries[JMENU_RED].text ? red_count_text : nullptr;
    entries[JMENU_BLUE_COUNT].text = entries[JMENU_BLUE].text ? blue_count_text : nullptr;

    switch (state) {
    case CTF_MATCH_SETUP:
        entries[JMENU_MATCH].text = "*MATCH SETUP IN PROGRESS";
        break;
    case CTF_MATCH_PREGAME:
        entries[JMENU_MATCH].text = "*MATCH STARTING";
        break;
    case CTF_MATCH_GAME:
        entries[JMENU_MATCH].text = "*MATCH IN PROGRESS";
        break;
    default:
        entries[JMENU_MATCH].text = nullptr;
        break;
    }
    // A match can be requested only while competition is on and no match state is active. In other
    // cases the handler is cleared with the text, so the blank row starts nothing.
    if (G_CvarOn(competition) && state == CTF_MATCH_NONE) {
        entries[JMENU_REQMATCH].text = "Request Match";
        entries[JMENU_REQMATCH].select = CTFMenuRequestMatch;
    } else {
        entries[JMENU_REQMATCH].text = nullptr;
        entries[JMENU_REQMATCH].select = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Administration menus

void CTFMenuAdminCancel(Edict *ent, Menu *) { Menu_Close(ent); }

// One handler serves both "Force start match" and "Cancel match", and the current state decides
// what happens. From setup it moves to the pregame countdown, 20 seconds if the cvar is missing;
// from a running game it goes back to setup and resets the players.
void CTFAdminStart(Edict *ent, Menu *) {
    Menu_Close(ent);
    if (ctfgame.match_state == CTF_MATCH_SETUP) {
        G_PrintMsg(nullptr, PRINT_CHAT, "Match has been forced to start.\n");
        ctfgame.match_state = CTF_MATCH_PREGAME;
        ctfgame.match_time = level.time + (matchstarttime ? matchstarttime->value : 20.0f);
        G_WorldSound(CHAN_AUTO, GI_SoundIndex("sound/misc/talk1.wav"));
    } else if (ctfgame.match_state == CTF_MATCH_GAME) {
        G_PrintMsg(nullptr, PRINT_CHAT, "Match has been forced to terminate.\n");
        // The state has to be changed before CTFResetMatch runs, because that function starts the
        // setup clock only if it finds the setup state.
        ctfgame.match_state = CTF_MATCH_SETUP;
        ctfgame.match_time = level.time + CTFSetupSeconds();
        CTFResetMatch();
    }
}

void CTFAdminSwitchToMatch(Edict *ent, Menu *) {
    Menu_Close(ent);
    // In setup already, a second choice from a menu that was still open changes nothing and resets
    // no one.
    if (ctfgame.match_state == CTF_MATCH_SETUP)
        return;
    CTFRaiseCompetition();
    // No end time is set here: CTFResetMatch sets it, but only because the state is already setup
    // when it is called.
    ctfgame.match_state = CTF_MATCH_SETUP;
    CTFResetMatch();
}

void CTFAdminEndMatchMode(Edict *ent, Menu *) {
    Menu_Close(ent);
    G_PrintMsg(nullptr, PRINT_CHAT, "Match mode has been terminated, reseting to normal game.\n");
    // With the state at none, the reset below returns the players to side 0 without starting a
    // setup clock. competition goes to 1, undoing the raise to 2 made when match mode began.
    ctfgame.match_state = CTF_MATCH_NONE;
    GI_CvarSet("competition", "1");
    CTFResetMatch();
}

void CTFUpdateSettingsMenu(Edict *ent, Menu *menu) {
    const CTFSettings *s = static_cast<const CTFSettings *>(menu->arg);
    char text[64];
    // e + 0 is entry 2 of the menu and e + 7 is entry 9, the match lock. A row added to the
    // template in between shifts the later offsets here too.
    MenuEntry *e = menu->entries + SETTINGS_FIRST;
    Com_sprintf(text, sizeof text, "Match Len:       %2d mins", s->matchlen);
    Menu_SetEntry(e + 0, text, MENU_LEFT, CTFSettingMatchLen);
    Com_sprintf(text, sizeof text, "Match Setup Len: %2d mins", s->matchsetuplen);
    Menu_SetEntry(e + 1, text, MENU_LEFT, CTFSettingSetupLen);
    Com_sprintf(text, sizeof text, "Match Start Len: %2d secs", s->matchstartlen);
    Menu_SetEntry(e + 2, text, MENU_LEFT, CTFSettingStartLen);
    Com_sprintf(text, sizeof text, "Weapons Stay:    %s", s->weaponsstay ? "Yes" : "No");
    Menu_SetEntry(e + 3, text, MENU_LEFT, CTFSettingWeaponsStay);
    Com_sprintf(text, sizeof text, "Instant Items:   %s", s->instantitems ? "Yes" : "No");
    Menu_SetEntry(e + 4, text, MENU_LEFT, CTFSettingInstantItems);
    Com_sprintf(text, sizeof text, "Quad Drop:       %s", s->quaddrop ? "Yes" : "No");
    Menu_SetEntry(e + 5, text, MENU_LEFT, CTFSettingQuadDrop);
    Com_sprintf(text, sizeof text, "Instant Weapons: %s", s->instantweap ? "Yes" : "No");
    Menu_SetEntry(e + 6, text, MENU_LEFT, CTFSettingInstantWeap);
    Com_sprintf(text, sizeof text, "Match Lock:      %s", s->matchlock ? "Yes" : "No");
    Menu_SetEntry(e + 7, text, MENU_LEFT, CTFSettingMatchLock);
    Menu_Refresh(ent);
}

CTFSettings *CTFSettingsOf(Menu *menu) { return static_cast<CTFSettings *>(menu->arg); }

void CTFSettingMatchLen(Edict *ent, Menu *menu) {
    CTFSettings *s = CTFSettingsOf(menu);
    // Steps upward by 5 and wraps after 60: 20 becomes 25, 55 becomes 60, and 60 % 60 + 5 gives 5
    // again. A cvar value off the grid keeps its offset, so 58 becomes 63 and then 8. Negative
    // values keep their sign under % and are lifted to 5 by the next test.
    s->matchlen = s->matchlen % 60 + 5;
    if (s->matchlen < 5)
        s->matchlen = 5;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingSetupLen(Edict *ent, Menu *menu) {
    CTFSettings *s = CTFSettingsOf(menu);
    // The same cycle as for the match length, in minutes from 5 to 60 when the start value is a
    // multiple of 5.
    s->matchsetuplen = s->matchsetuplen % 60 + 5;
    if (s->matchsetuplen < 5)
        s->matchsetuplen = 5;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingStartLen(Edict *ent, Menu *menu) {
    CTFSettings *s = CTFSettingsOf(menu);
    // Here the unit is seconds and the step is 10: 590 becomes 600, and 600 wraps to 10, which the
    // lower bound then raises to 20. The usual cycle is therefore 20 to 600.
    s->matchstartlen = s->matchstartlen % 600 + 10;
    if (s->matchstartlen < 20)
        s->matchstartlen = 20;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingWeaponsStay(Edict *ent, Menu *menu) {
    // The logical not turns any nonzero value into 0 and 0 into 1, so the field stays a clean yes
    // or no for the menu text and for Apply.
    CTFSettingsOf(menu)->weaponsstay = !CTFSettingsOf(menu)->weaponsstay;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingInstantItems(Edict *ent, Menu *menu) {
    CTFSettingsOf(menu)->instantitems = !CTFSettingsOf(menu)->instantitems;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingQuadDrop(Edict *ent, Menu *menu) {
    CTFSettingsOf(menu)->quaddrop = !CTFSettingsOf(menu)->quaddrop;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingInstantWeap(Edict *ent, Menu *menu) {
    CTFSettingsOf(menu)->instantweap = !CTFSettingsOf(menu)->instantweap;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFSettingMatchLock(Edict *ent, Menu *menu) {
    CTFSettingsOf(menu)->matchlock = !CTFSettingsOf(menu)->matchlock;
    CTFUpdateSettingsMenu(ent, menu);
}

void CTFMenuAdminSettings(Edict *ent, Menu *) {
    Menu_Close(ent);
    const int df = G_CvarInt(dmflags);
    settings.matchlen = CTFCvarInt(matchtime);
    settings.matchsetuplen = CTFCvarInt(matchsetuptime);
    settings.matchstartlen = CTFCvarInt(matchstarttime);
    // The comparison with 0 reduces the masked bit to 1 or 0. Without it the quad drop field would
    // hold 0x4000 instead of 1.
    settings.weaponsstay = (df & DF_WEAPONS_STAY) != 0;
    settings.instantitems = (df & DF_INSTANT_ITEMS) != 0;
    settings.quaddrop = (df & DF_QUAD_DROP_BIT) != 0;
    settings.instantweap = G_CvarOn(instantweap);
    settings.matchlock = G_CvarOn(matchlock);
    // The template rows for the settings have handlers but no text, so the menu has to be filled
    // once after it opens. If no menu comes back, there is nothing to fill.
    if (Menu *menu = Menu_Open(ent, settings_menu_template, -1, SETTINGS_MENU_LINES, 0, 0, &settings))
        CTFUpdateSettingsMenu(ent, menu);
}

void CTFApplyFlag(Edict *ent, int *df, int bit, int want, const char *what) {
    // Both sides are reduced to true or false, so a set bit such as 0x4000 counts as equal to a
    // wanted value of 1. An unchanged flag is neither announced nor touched.
    if (((*df & bit) != 0) == (want != 0))
        return;
    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s turned %s %s.\n", CTFName(ent), "^7", want ? "on" : "off", what);
    if (want)
        *df |= bit;
    else
        *df &= ~bit;
}

// Compares each setting with the cvar as it is now, not as it was when the menu opened, and
// announces and stores only the differences. Changed lengths also move the clock of the phase they
// belong to, so a running phase feels the new length at once.
void CTFMenuSettingsApply(Edict *ent, Menu *menu) {
    const CTFSettings *s = CTFSettingsOf(menu);
    const char *name = CTFName(ent);

    const int matchlen = CTFCvarInt(matchtime);
    if (s->matchlen != matchlen) {
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s changed the match length to %d minutes.\n", name, "^7", s->matchlen);
        // Moves the end by the difference instead of restarting the clock. Going from 20 to 30
        // minutes adds (30 - 20) * 60 = 600 seconds, and a shorter length takes time away. In
        // another state match_time belongs to a different phase and must be left alone.
        if (ctfgame.match_state == CTF_MATCH_GAME)
            ctfgame.match_time += static_cast<float>((s->matchlen - matchlen) * 60);
        CTFSetCvarInt("matchtime", s->matchlen);
    }
    const int setuplen = CTFCvarInt(matchsetuptime);
    if (s->matchsetuplen != setuplen) {
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s changed the match setup time to %d minutes.\n", name, "^7",
                   s->matchsetuplen);
        if (ctfgame.match_state == CTF_MATCH_SETUP)
            ctfgame.match_time += static_cast<float>((s->matchsetuplen - setuplen) * 60);
        CTFSetCvarInt("matchsetuptime", s->matchsetuplen);
    }
    const int startlen = CTFCvarInt(matchstarttime);
    if (s->matchstartlen != startlen) {
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s changed the match start time to %d seconds.\n", name, "^7",
                   s->matchstartlen);
        // This length is already in seconds, so its difference is added without the factor of 60.
        if (ctfgame.match_state == CTF_MATCH_PREGAME)
            ctfgame.match_time += static_cast<float>(s->matchstartlen - startlen);
        CTFSetCvarInt("matchstarttime", s->matchstartlen);
    }

    const int old_df = G_CvarInt(dmflags);
    // The three flags are collected in a local copy, so dmflags is written at most once, and not
    // at all if no bit changed.
    int df = old_df;
    CTFApplyFlag(ent, &df, DF_WEAPONS_STAY, s->weaponsstay, "weapons stay");
    CTFApplyFlag(ent, &df, DF_INSTANT_ITEMS, s->instantitems, "instant items");
    CTFApplyFlag(ent, &df, DF_QUAD_DROP_BIT, s->quaddrop, "quad drop");
    if (df != old_df)
        CTFSetCvarInt("dmflags", df);

    if ((s->instantweap != 0) != G_CvarOn(instantweap)) {
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s turned %s instant weapons.\n", name, "^7",
                   s->instantweap ? "on" : "off");
        CTFSetCvarInt("instantweap", s->instantweap ? 1 : 0);
    }
    if ((s->matchlock != 0) != G_CvarOn(matchlock)) {
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s turned %s match lock.\n", name, "^7", s->matchlock ? "on" : "off");
        CTFSetCvarInt("matchlock", s->matchlock ? 1 : 0);
    }
    // The settings menu must be closed here, since CTFShowAdminMenu opens its own without closing
    // the current one.
    Menu_Close(ent);
    CTFShowAdminMenu(ent);
}

void CTFMenuSettingsCancel(Edict *ent, Menu *) {
    Menu_Close(ent);
    CTFShowAdminMenu(ent);
}

void CTFBecomeAdmin(Edict *ent) {
    // The flag lives in the client's level data, where the "admin" and "boot" commands look for
    // it.
    G_ClientOf(ent)->level_data.is_admin = 1;
    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s has become an admin.\n", CTFName(ent), "^7");
    G_PrintMsg(ent, PRINT_HIGH, "Type 'admin' to access the adminstration menu.\n");
}

// The fraction is cut off, so 19.9 seconds left are shown as 19.
int CTFElectionSecondsLeft() { return Zv_TruncToInt(ctfgame.election_time - level.time); }

// The elector of the running election is still the player who asked.
bool CTFElectorPresent() {
    Edict *e = ctfgame.elector;
    // Only client slots can hold an elector: the world is entity 0, and entities above maxclients
    // are not players.
    if (!e || G_EntityNumber(e) < 1 || G_EntityNumber(e) > game.maxclients)
        return false;
    const GameClient *client = G_ClientOf(e);
    // The slot being in use is not enough, since another player may have taken it over. The entry
    // frame saved when the election began tells the two apart.
    return e->shared.inuse && client && client->lasting.connected &&
           client->level_data.entry_frame == elector_entry_frame;
}

// Clears only what marks an election as running. The text and the vote counts stay behind, and
// CTFStartElection sets them anew.
void CTFEndElection() {
    ctfgame.election = ELECTION_NONE;
    ctfgame.elector = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Match states

int CTFMatchInSetup() {
    // The pregame countdown counts as setup as well, so the player list still shows who is ready
    // during it.
    return ctfgame.match_state == CTF_MATCH_SETUP || ctfgame.match_state == CTF_MATCH_PREGAME;
}

int CTFMatchInProgress() { return ctfgame.match_state == CTF_MATCH_GAME; }

// Puts all players back to side 0 and respawns them, then restores techs, flags and items, and
// last starts the setup clock if the state is setup. Callers therefore set match_state first. The
// ghost records are not touched.
void CTFResetMatch() {
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *ent = &game.edicts[i];
        if (!CTFInUsePlayer(ent))
            continue;
        GameClient *client = G_ClientOf(ent);
        Menu_Close(ent);
        // What a player carries is dropped while the player still has a side and a body in the old
        // game; the side is cleared and the respawn done only afterwards.
        CTFDropCarriedFlag(ent);
        CTFDropCarriedTech(ent);
        client->level_data.ctf_side = 0;
        client->level_data.ready = 0;
        ent->shared.svflags = 0;
        ent->flags &= ~FL_GODMODE;
        G_SpawnClient(ent);
    }
    CTFRespawnAllTechs();
    CTFReturnBothFlags();
    for (int i = game.maxclients + 1; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        // Picks out items that were taken and wait to come back: not solid, with the respawn
        // function as their think and a time that has not passed yet. The loop starts behind the
        // client slots, so no player is tested.
        if (ent->shared.inuse && ent->shared.solid == SOLID_NOT && ent->think == G_ItemRespawnThink &&
            ent->next_think >= level.time) {
            // The timer is cleared before the direct call, so the wait that was pending does not
            // bring the item back a second time.
            ent->next_think = 0.0f;
            G_ItemRespawnThink(ent);
        }
    }
    // Other states keep the match_time they had; only setup gets a new end from here.
    if (ctfgame.match_state == CTF_MATCH_SETUP)
        ctfgame.match_time = level.time + CTFSetupSeconds();
}

// Moves on from a finished match to a new setup. The result is 1 if players were reset and 0 if
// the state was something else and nothing was done.
int CTFResetAfterMatch() {
    if (ctfgame.match_state != CTF_MATCH_POST)
        return 0;
    ctfgame.match_state = CTF_MATCH_SETUP;
    CTFResetMatch();
    return 1;
}

// ---------------------------------------------------------------------------
// Elections

int CTFStartElection(Edict *elector, int kind, const char *text) {
    // Returns 1 when an election was started and 0 when it was refused, in which case the asking
    // player has been told why.
    if (!G_CvarOn(electpercentage)) {
        G_PrintMsg(elector, PRINT_HIGH, "Elections are disabled, only an admin can process this action.\n");
        return 0;
    }
    // An admin election whose elector left is over; it blocks no other.
    if (ctfgame.election == ELECTION_ADMIN && !CTFElectorPresent())
        CTFEndElection();
    if (ctfgame.election != ELECTION_NONE) {
        G_PrintMsg(elector, PRINT_HIGH, "Election already in progress.\n");
        return 0;
    }
    int count = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        // Old votes are wiped for every client slot, used or not, since a leftover mark would make
        // CTFElectionVote refuse a player in the new election.
        game.clients[i - 1].level_data.vote = 0;
        if (game.edicts[i].shared.inuse)
            count++;
    }
    // The elector is counted too but may not vote, so with one player no vote could ever be cast.
    if (count <= 1) {
        G_PrintMsg(elector, PRINT_HIGH, "Not enough players for election.\n");
        return 0;
    }
    ctfgame.elector = elector;
    // Kept beside the elector pointer because the pointer names only a slot; CTFElectorPresent
    // compares the two later.
    elector_entry_frame = G_ClientOf(elector)->level_data.entry_frame;
    ctfgame.election = kind;
    ctfgame.election_votes = 0;
    // The share is cut down to a whole number: 5 players at 66 percent give 3.3, so 3 votes are
    // needed. The elector is part of the 5.
    ctfgame.election_needed = Zv_TruncToInt(static_cast<double>(count) * electpercentage->value / 100.0);
    ctfgame.election_time = level.time + ELECTION_SECONDS;
    Zv_strncpyz(ctfgame.election_text, text ? text : "", sizeof ctfgame.election_text);

    G_PrintMsg(nullptr, PRINT_CHAT, "%s\n", ctfgame.election_text);
    G_PrintMsg(nullptr, PRINT_HIGH, "Type YES or NO to vote on this request.\n");
    G_PrintMsg(nullptr, PRINT_HIGH, "Votes: %d  Needed: %d  Time left: %ds\n", ctfgame.election_votes,
               ctfgame.election_needed, CTFElectionSecondsLeft());
    return 1;
}

// Runs the action that was voted for. Kind, elector and presence are read first, because
// CTFEndElection clears the first two and the presence test depends on the elector pointer.
void CTFElectionPassed() {
    const int kind = ctfgame.election;
    Edict *elector = ctfgame.elector;
    const bool present = CTFElectorPresent();
    CTFEndElection();
    switch (kind) {
    case ELECTION_MATCH:
        CTFRaiseCompetition();
        // The state comes before the reset, which then sets the end of the setup phase.
        ctfgame.match_state = CTF_MATCH_SETUP;
        CTFResetMatch();
        break;
    case ELECTION_ADMIN:
        // Rights go only to the player who asked, while still here.
        if (present)
            CTFBecomeAdmin(elector);
        break;
    default:
        break;
    }
}

namespace {

void CTFElectionVote(Edict *ent, bool yes) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    if (ctfgame.election != ELECTION_NONE && ctfgame.election == ELECTION_ADMIN && !CTFElectorPresent())
        CTFEndElection();
    // This comes after the test for an elector who has gone, so a vote on such an admin election
    // is answered as if none were running.
    if (ctfgame.election == ELECTION_NONE) {
        G_PrintMsg(ent, PRINT_HIGH, "No election is in progress.\n");
        return;
    }
    if (client->level_data.vote) {
        G_PrintMsg(ent, PRINT_HIGH, "You already voted.\n");
        return;
    }
    if (ctfgame.elector == ent) {
        G_PrintMsg(ent, PRINT_HIGH, "You can't vote for yourself.\n");
        return;
    }
    // The mark is set for a NO as well, so nobody can change their mind later in the same
    // election. A NO adds nothing to the count; it only uses up the vote.
    client->level_data.vote = 1;
    if (yes) {
        ctfgame.election_votes++;
        // Votes rise one at a time, so the match is exact on the vote that reaches the number
        // needed. The election ends there, and the return skips printing a tally for it.
        if (ctfgame.election_votes == ctfgame.election_needed) {
            CTFElectionPassed();
            return;
        }
    }
    G_PrintMsg(nullptr, PRINT_HIGH, "%s\n", ctfgame.election_text);
    G_PrintMsg(nullptr, PRINT_CHAT, "Votes: %d  Needed: %d  Time left: %ds\n", ctfgame.election_votes,
               ctfgame.election_needed, CTFElectionSecondsLeft());
}

}  // namespace

void CTFElectionYes(Edict *ent) { CTFElectionVote(ent, true); }
void CTFElectionNo(Edict *ent) { CTFElectionVote(ent, false); }

void CTFClientDisconnected(Edict *ent) {
    // An election of either kind ends when its elector leaves; a player leaving who is not the
    // elector does not disturb it.
    if (ctfgame.election != ELECTION_NONE && ctfgame.elector == ent)
        CTFEndElection();
}

// ---------------------------------------------------------------------------
// Administration

void Cmd_Admin_f(Edict *ent) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    if (!G_CvarOn(allow_admin)) {
        G_PrintMsg(ent, PRINT_HIGH, "Administration is disabled\n");
        return;
    }
    const char *pass = admin_password && admin_password->string ? admin_password->string : "";
    // An empty password matches nothing, so leaving the cvar unset closes this way in. An argument
    // that does not match falls through to the cases below: the menu for an admin, an election for
    // anyone else.
    if (GI_CmdArgc() > 1 && pass[0] && !client->level_data.is_admin && !std::strcmp(GI_CmdArgv(1), pass)) {
        CTFBecomeAdmin(ent);
        return;
    }
    if (client->level_data.is_admin) {
        Menu_Close(ent);
        CTFShowAdminMenu(ent);
        return;
    }
    char text[CTF_ELECTION_TEXT];
    Com_sprintf(text, sizeof text, "%s%s has requested admin rights.", client->lasting.name, "^7");
    // If the vote succeeds, CTFElectionPassed grants the rights, provided the same player is still
    // connected.
    CTFStartElection(ent, ELECTION_ADMIN, text);
}

void CTFShowAdminMenu(Edict *ent) {
    MenuEntry entries[ADMIN_MENU_LINES];
    std::memcpy(entries, admin_menu_template, sizeof entries);
    entries[3] = {nullptr, MENU_LEFT, nullptr};
    entries[4] = {nullptr, MENU_LEFT, nullptr};
    // Rows 3 and 4 offer only what makes sense in the current state and stay blank otherwise.
    // CTFAdminStart stands behind two different labels because it looks at the state again when it
    // is chosen.
    switch (ctfgame.match_state) {
    case CTF_MATCH_SETUP:
        entries[3] = {"Force start match", MENU_LEFT, CTFAdminStart};
        entries[4] = {"Reset to pickup mode", MENU_LEFT, CTFAdminEndMatchMode};
        break;
    case CTF_MATCH_PREGAME:
    case CTF_MATCH_GAME:
        entries[3] = {"Cancel match", MENU_LEFT, CTFAdminStart};
        break;
    default:
        if (ctfgame.match_state == CTF_MATCH_NONE && G_CvarOn(competition))
            entries[3] = {"Switch to match mode", MENU_LEFT, CTFAdminSwitchToMatch};
        break;
    }
    Menu_Open(ent, entries, -1, ADMIN_MENU_LINES, 0, 0, nullptr);
}

void Cmd_Boot_f(Edict *ent) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    if (!client->level_data.is_admin) {
        G_PrintMsg(ent, PRINT_HIGH, "You are not an admin.\n");
        return;
    }
    if (GI_CmdArgc() < 2) {
        G_PrintMsg(ent, PRINT_HIGH, "Who do you want to kick?\n");
        return;
    }
    const char *arg = GI_CmdArgv(1);
    // Only a number is accepted, not a name. The first character decides, which also turns away a
    // minus sign and an empty argument.
    if (*arg < '0' || *arg > '9') {
        G_PrintMsg(ent, PRINT_HIGH, "Specify the player number to kick.\n");
        return;
    }
    const int n = Zv_ParseInt(arg);
    // The number is used as an index into game.edicts right after this, so it must lie within the
    // client slots; 0 would be the world.
    if (n < 1 || n > G_CvarInt(sv_maxclients) || n > game.maxclients) {
        G_PrintMsg(ent, PRINT_HIGH, "Invalid player number.\n");
        return;
    }
    if (!game.edicts[n].shared.inuse) {
        G_PrintMsg(ent, PRINT_HIGH, "That player number is not connected.\n");
        return;
    }
    char text[32];
    // Players are numbered from 1 here, as in the player list, while the kick command counts
    // clients from 0. Booting player 3 therefore sends "kick 2".
    Com_sprintf(text, sizeof text, "kick %d\n", n - 1);
    GI_AddCommandString(text);
}

// ---------------------------------------------------------------------------
// Ghost records

void CTFGiveGhostRecord(Edict *ent) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    CTFGhost *ghost = nullptr;
    for (CTFGhost &g : ctfgame.ghosts) {
        // A code of 0 marks a free record. When none is free the player gets no record and no
        // message, and play goes on without one.
        if (!g.code) {
            ghost = &g;
            break;
        }
    }
    if (!ghost)
        return;
    ghost->team = client->level_data.ctf_side;
    ghost->score = 0;
    for (;;) {
        // For a random value that is not negative this gives five digits from 10000 to 99999:
        // 123456 % 90000 is 33456, and the code is 43456. It can never be 0, so the record no
        // longer counts as free.
        ghost->code = 10000 + G_Rand() % 90000;
        bool unique = true;
        // The record being filled is skipped, since it would always match itself. A clash with
        // another record sends the outer loop back for a new number, as codes must tell players
        // apart.
        for (const CTFGhost &g : ctfgame.ghosts)
            if (&g != ghost && g.code == ghost->code)
                unique = false;
        if (unique)
            break;
    }
    ghost->ent = ent;
    Zv_strncpyz(ghost->name, client->lasting.name, sizeof ghost->name);
    // The link runs both ways: the record knows its entity and the client knows its record.
    // Cmd_Ghost_f and CTFEnterTeam have to keep both ends in step.
    client->level_data.ghost = ghost;
    G_PrintMsg(ent, PRINT_CHAT, "Your ghost code is **** %d ****\n", ghost->code);
    G_PrintMsg(ent, PRINT_HIGH,
               "If you lose connection, you can rejoin with your score intact by typing \"ghost %d\".\n",
               ghost->code);
}

void Cmd_Ghost_f(Edict *ent) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    if (GI_CmdArgc() < 2) {
        G_PrintMsg(ent, PRINT_HIGH, "Usage:  ghost <code>\n");
        return;
    }
    // A player already on a team cannot take over a record; only someone who is still an observer
    // can.
    if (CTFTeamOf(ent)) {
        G_PrintMsg(ent, PRINT_HIGH, "You are already in the game.\n");
        return;
    }
    if (ctfgame.match_state != CTF_MATCH_GAME) {
        G_PrintMsg(ent, PRINT_HIGH, "No match is in progress.\n");
        return;
    }
    const int code = Zv_ParseInt(GI_CmdArgv(1));
    for (CTFGhost &ghost : ctfgame.ghosts) {
        // Free records have code 0 and are skipped, so typing 0 cannot claim one.
        if (!ghost.code || ghost.code != code)
            continue;
        G_PrintMsg(ent, PRINT_HIGH, "Ghost code accepted, your position has been reinstated.\n");
        if (Edict *previous = ghost.ent) {
            GameClient *pc = G_ClientOf(previous);
            // The former holder's slot may belong to someone else by now, so its link is cleared
            // only if it still points at this record. Otherwise two clients could share one
            // record.
            if (pc && pc->level_data.ghost == &ghost)
                pc->level_data.ghost = nullptr;
        }
        // Side, record and score are restored before G_SpawnClient, so the player enters the game
        // as a member of the old team.
        client->level_data.ctf_side = ghost.team;
        client->level_data.ghost = &ghost;
        client->level_data.score = ghost.score;
        client->level_data.ctf_spawned = 0;
        ghost.ent = ent;
        ent->shared.svflags = 0;
        ent->flags &= ~FL_GODMODE;
        G_SpawnClient(ent);
        G_PrintMsg(nullptr, PRINT_HIGH, "%s%s has been reinstated to %s team.\n", client->lasting.name, "^7",
                   CTFNameOfTeam(ghost.team));
        return;
    }
    G_PrintMsg(ent, PRINT_HIGH, "Invalid ghost code.\n");
}

// ---------------------------------------------------------------------------
// Observers and the join menu

int CTFSetupNewClient(Edict *ent) {
    GameClient *client = CTFClient(ent);
    // The result tells the caller whether the player was made an observer: 1 means the join menu
    // is up, 0 means nothing was changed, for example because the player already has a team.
    if (!client || CTFTeamOf(ent))
        return 0;
    // Forced joining keeps new players out of the observer state only in ordinary play. Once a
    // match state is active they still get the menu and choose a side themselves.
    if ((G_CvarInt(dmflags) & DF_CTF_FORCEJOIN) && ctfgame.match_state == CTF_MATCH_NONE)
        return 0;
    // As an observer the player flies through walls, blocks nothing, is not sent to others and
    // shows no weapon. The entity is linked again after the change so that the server works with
    // its new solidity.
    ent->movetype = MOVETYPE_NOCLIP;
    ent->shared.solid = SOLID_NOT;
    ent->shared.svflags |= SVF_NOCLIENT;
    client->level_data.ctf_side = 0;
    client->shared.ps.gun_index = 0;
    GI_LinkEntity(ent);
    CTFShowJoinMenu(ent);
    return 1;
}

void CTFSetLevelNameEntry(MenuEntry *entry) {
    // Entity 0 is the world, and its message is the level's title. If that is missing or empty the
    // map's file name is shown instead.
    const char *title = game.edicts && game.edicts[0].message && game.edicts[0].message[0] ? game.edicts[0].message
                                                                                            : level.mapname;
    level_line[0] = '*';
    // The size counts from the second byte: up to 31 characters plus the terminator. A title
    // "Base" gives "*Base", and a longer one is cut to 31 characters.
    Zv_strncpyz(level_line + 1, title, LEVEL_LINE_CHARS + 1);
    entry->text = level_line;
}

void CTFRefreshJoinMenu(Edict *ent) {
    GameClient *client = CTFClient(ent);
    if (!client)
        return;
    MenuEntry entries[JOIN_MENU_LINES];
    CTFFillJoinMenu(ent, entries);
    // An open menu is closed and a new one opened, so the head counts and the match status are
    // those of this moment.
    Menu_Close(ent);
    Menu_Open(ent, entries, -1, JOIN_MENU_LINES, 0, 0, nullptr);
}

void CTFShowJoinMenu(Edict *ent) { CTFRefreshJoinMenu(ent); }

// Puts the player on a side and into the game: the side and skin come first, then the ghost
// record, then the spawn, and only then the effects and announcements. A team other than the two
// sides is ignored.
void CTFEnterTeam(Edict *ent, int team) {
    GameClient *client = CTFClient(ent);
    if (!client || (team != CTF_TEAM1 && team != CTF_TEAM2))
        return;
    Menu_Close(ent);
    ent->shared.svflags &= ~SVF_NOCLIENT;
    client->level_data.ctf_side = team;
    client->level_data.ctf_spawned = 0;
    char skin[MAX_INFO_VALUE];
    Zv_strncpyz(skin, Info_ValueForKey(client->lasting.userinfo, "skin"), sizeof skin);
    CTFSetPlayerSkin(ent, skin);

    if (ctfgame.match_state == CTF_MATCH_GAME) {
        if (client->level_data.ghost) {
            // Setting the code to 0 frees the old record, so a player who changes teams during a
            // game does not hold two. The old code stops working and a new one is issued just
            // below.
            client->level_data.ghost->code = 0;
            client->level_data.ghost = nullptr;
        }
        // Must follow the change of side, because the record stores the client's current team.
        CTFGiveGhostRecord(ent);
    }

    G_SpawnClient(ent);
    G_AddEntityEvent(ent, EV_RESPAWN_FLASH, 0, 1);
    // The effects come after the spawn, so the event uses the origin of the new spawn point and
    // not the place where the observer was floating.
    G_SpawnEventEntity(EV_PLAYER_TELEPORT_ARRIVE, G_EntityNumber(ent), ent->shared.s.origin);
    client->shared.ps.move.flags |= MOVEFLAG_TIME_TELEPORT;
    client->shared.ps.move.hold_time = TELEPORT_HOLD;

    G_PrintMsg(nullptr, PRINT_HIGH, "%s%s joined the %s team.\n", client->lasting.name, "^7", CTFNameOfTeam(team));
    if (ctfgame.match_state == CTF_MATCH_SETUP)
        G_CenterPrintMsg(ent, "%s",
                         "***********************\nType \"ready\" in console\nto ready up.\n***********************");
}

// ---------------------------------------------------------------------------
// Scoreboard and lists

const char *CTFScoreboardLayout(Edict *ent, Edict *killer) {
    // Builds the layout text in four steps: sort both teams, write the heading, add up to 16 rows
    // a side, then add spectators and the counts of rows left out. Each piece goes in whole or is
    // dropped, so the client never receives half a command.
    int sorted[2][MAX_CLIENTS];
    int sorted_score[2][MAX_CLIENTS];
    int total[2] = {0, 0};
    int totalscore[2] = {0, 0};
    for (int i = 1; i <= game.maxclients; i++) {
        const Edict *player = &game.edicts[i];
        if (!CTFInUsePlayer(player))
            continue;
        const GameClient *client = G_ClientOf(player);
        int team;
        if (client->level_data.ctf_side == CTF_TEAM1)
            team = 0;
        else if (client->level_data.ctf_side == CTF_TEAM2)
            team = 1;
        else
            continue;
        const int score = client->level_data.score;
        int j = 0;
        // Insertion into a list that falls by score. Because equal scores are stepped over, ties
        // stay in slot order: scores 5, 9 and 5 in slots 1, 2 and 3 give the order 2, 1, 3.
        while (j < total[team] && score <= sorted_score[team][j])
            j++;
        // Shifts from the end towards j, so each entry is moved on before it is overwritten.
        for (int k = total[team]; k > j; k--) {
            sorted[team][k] = sorted[team][k - 1];
            sorted_score[team][k] = sorted_score[team][k - 1];
        }
        sorted[team][j] = i;
        sorted_score[team][j] = score;
        totalscore[team] += score;
        total[team]++;
    }

    Com_sprintf(scoreboard, sizeof scoreboard,
                "size 32 32 if 23 xv 8 yv 8 23 endif xv 40 yv 28 string \"%4d/%-3d\" xv 98 yv 12 num 2 17 "
                "if 24 xv 168 yv 8 pic 24 endif xv 200 yv 28 string \"%4d/%-3d\" xv 256 yv 12 num 2 19 ",
                totalscore[0], total[0], totalscore[1], total[1]);
    std::size_t len = std::strlen(scoreboard);
    // Holds the index of the last row that really fitted for each team. The place of the
    // spectators and the "..and N more" counts are worked out from it.
    int last[2] = {0, 0};
    char entry[256];

    for (int i = 0; i < SCOREBOARD_ROWS; i++) {
        // The rows of both teams are written in step, so the loop goes on until the longer list
        // has ended. The shorter team is skipped in the inner loop.
        if (i >= total[0] && i >= total[1])
            break;
        const int y = 42 + 16 * i;
        for (int team = 0; team < 2; team++) {
            if (i >= total[team])
                continue;
            const Edict *player = &game.edicts[sorted[team][i]];
            const GameClient *client = G_ClientOf(player);
            Com_sprintf(entry, sizeof entry, "ctf %d %d %d %d %d ", team ? 160 : 0, y, sorted[team][i] - 1,
                        client->level_data.score, CTFPing(player));
            // Index 0 is CTF_TEAM1 and looks for the blue flag, index 1 for the red one. A player
            // holding the other side's flag gets its picture added to the same entry, so row and
            // picture are kept or dropped together.
            const Item *enemy_flag = G_FindItemByClassname(team ? "team_CTF_redflag" : "team_CTF_blueflag");
            if (enemy_flag && client->lasting.inventory[G_ItemIndex(enemy_flag)]) {
                const std::size_t n = std::strlen(entry);
                Com_sprintf(entry + n, sizeof entry - n, "xv %d yv %d picn %s ", team ? 216 : 56, y,
                            team ? "pics/sbfctf1" : "pics/sbfctf2");
            }
            // len stays below SCOREBOARD_ROOM through this very test, which keeps the unsigned
            // subtraction from wrapping around.
            if (SCOREBOARD_ROOM - len > std::strlen(entry)) {
                Zv_strncpyz(scoreboard + len, entry, sizeof scoreboard - len);
                len = std::strlen(scoreboard);
                last[team] = i;
            }
        }
    }

    if (SCOREBOARD_ROOM - len > 50) {
        // Starts two rows below the longer list. With the last row at index 3, drawn at 90, the
        // heading comes at 16 * 5 + 42 = 122 and leaves one row empty.
        int y = 16 * ((last[0] > last[1] ? last[0] : last[1]) + 2) + 42;
        int n = 0;
        bool titled = false;
        for (int i = 1; i <= game.maxclients; i++) {
            const Edict *player = &game.edicts[i];
            // Being not solid is not enough to count as a spectator; the player must have no team
            // either, so a team member who is not solid at the moment stays out of this list.
            if (!CTFInUsePlayer(player) || player->shared.solid != SOLID_NOT || CTFTeamOf(player))
                continue;
            if (!titled) {
                titled = true;
                Com_sprintf(entry, sizeof entry, "xv 0 yv %d string \"%sSpectators\" ", y, "^3");
                if (SCOREBOARD_ROOM - len > std::strlen(entry)) {
                    Zv_strncpyz(scoreboard + len, entry, sizeof scoreboard - len);
                    len = std::strlen(scoreboard);
                }
                y += 16;
            }
            // Spectators stand two to a line: an even n goes to the left column, an odd one to the
            // right, after which y moves down. n counts on even when an entry did not fit.
            Com_sprintf(entry, sizeof entry, "ctf %d %d %d %d %d ", (n & 1) ? 160 : 0, y, i - 1,
                        G_ClientOf(player)->level_data.score, CTFPing(player));
            if (SCOREBOARD_ROOM - len > std::strlen(entry)) {
                Zv_strncpyz(scoreboard + len, entry, sizeof scoreboard - len);
                len = std::strlen(scoreboard);
            }
            if (n & 1)
                y += 16;
            n++;
        }
    }

    for (int team = 0; team < 2; team++) {
        // last is an index, so total - last - 1 rows come after it. With 18 players and the last
        // row at 15, 2 more are reported; with 16 players the difference is 1 and nothing is
        // written.
        if (total[team] - last[team] <= 1)
            continue;
        Com_sprintf(entry, sizeof entry, "xv %d yv %d string \"..and %d more\" ", team ? 168 : 8,
                    8 * last[team] + 50, total[team] - last[team] - 1);
        if (len + std::strlen(entry) < sizeof scoreboard) {
            Zv_strncpyz(scoreboard + len, entry, sizeof scoreboard - len);
            len = std::strlen(scoreboard);
        }
    }
    return scoreboard;
}

void Cmd_PlayerList_f(Edict *ent) {
    if (!CTFClient(ent))
        return;
    char text[PLAYERLIST_ROOM + 64];
    text[0] = '\0';
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *player = &game.edicts[i];
        if (!CTFInUsePlayer(player))
            continue;
        const GameClient *client = G_ClientOf(player);
        const int frames = level.framenum - client->level_data.entry_frame;
        const char *readiness = "";
        if (CTFMatchInSetup())
            readiness = client->level_data.ready ? " (ready)" : " (notready)";
        char line[80];
        // The time works out at ten frames a second: 4275 frames are 7 minutes and 75 frames left
        // over, shown as 07:07. The name is cut and padded to 16 characters to keep the columns
        // straight.
        Com_sprintf(line, sizeof line, "%3d %-16.16s%s %02d:%02d %4d %3d%s%s\n", i, client->lasting.name, "^7",
                    frames / 600, (frames % 600) / 10, CTFPing(player), client->level_data.score, readiness,
                    client->level_data.is_admin ? " (admin)" : "");
        // The plus one lets the rows reach exactly PLAYERLIST_ROOM characters. The first row that
        // does not fit ends the list, and the text that replaces it goes into the extra 64 bytes.
        if (!CTFAppend(text, sizeof text, PLAYERLIST_ROOM + 1, line)) {
            Zv_strncpyz(text + std::strlen(text), "And more...\n", sizeof text - std::strlen(text));
            break;
        }
    }
    // The list can be longer than one print may carry, so it is sent in pieces cut at line ends.
    CTFPrintLong(ent, text);
}

void Cmd_Stats_f(Edict *ent) {
    if (!CTFClient(ent))
        return;
    char text[STATS_ROOM + 64];
    text[0] = '\0';
    char line[160];
    if (ctfgame.match_state == CTF_MATCH_SETUP) {
        for (int i = 1; i <= game.maxclients; i++) {
            Edict *player = &game.edicts[i];
            // Only players who have a team and are not ready are named; observers do not hold up
            // the start and are left out.
            if (!CTFInUsePlayer(player) || !CTFTeamOf(player) || G_ClientOf(player)->level_data.ready)
                continue;
            Com_sprintf(line, sizeof line, "%s%s is not ready.\n", G_ClientOf(player)->lasting.name, "^7");
            if (!CTFAppend(text, sizeof text, STATS_ROOM, line))
                break;
        }
    }

    bool any = false;
    for (const CTFGhost &ghost : ctfgame.ghosts)
        if (ghost.ent) {
            any = true;
            break;
        }
    // The table needs at least one record that was given to a player. Without one, the names of
    // those not ready are still printed before the message.
    if (!any) {
        if (text[0])
            G_PrintMsg(ent, PRINT_HIGH, "%s", text);
        G_PrintMsg(ent, PRINT_HIGH, "No statistics available.\n");
        return;
    }

    CTFAppend(text, sizeof text, sizeof text, "  #|Name            |Score|Kills|Death|BasDf|CarDf|Effcy|\n");
    for (const CTFGhost &ghost : ctfgame.ghosts) {
        if (!ghost.name[0])
            continue;
        const int sum = ghost.kills + ghost.deaths;
        // Kills as a share of kills and deaths, so 7 kills and 3 deaths give 70. The product is
        // made in long long because kills * 100 could overflow an int, and a player with neither
        // gets 50, which also avoids dividing by zero.
        const int efficiency = sum > 0 ? static_cast<int>(static_cast<long long>(ghost.kills) * 100 / sum) : 50;
        Com_sprintf(line, sizeof line, "%3d|%-16.16s|%5d|%5d|%5d|%5d|%5d|%4d%%|\n", ghost.number, ghost.name,
                    ghost.score, ghost.kills, ghost.deaths, ghost.base_defences, ghost.carrier_defences, efficiency);
        if (!CTFAppend(text, sizeof text, STATS_ROOM + 1, line)) {
            Zv_strncpyz(text + std::strlen(text), "And more...\n", sizeof text - std::strlen(text));
            break;
        }
    }
    G_PrintMsg(ent, PRINT_HIGH, "%s", text);
}
