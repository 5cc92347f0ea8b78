// The end of a level and what players see of the game beside the world:
// the intermission with its camera spot, the deathmatch scoreboard and the
// single-player help screen as layout programs, their toggles, and the HUD
// statistics filled for every player every frame.

#include <cstdio>
#include <cstring>

#include "game/g_local.h"
#include "game/p_move.h"

namespace {

// Ends a level and fills the numbers and layouts a player's screen draws. G_StartIntermission
// stores the exit map and one camera place in level, then G_MoveToIntermission freezes the players
// there, so the place must be chosen before they are moved. The plain scoreboard and the help
// screen are built in one static buffer and handed to GI_Layout at once. The toggles change the
// client's shown flags and send a layout; G_UpdateHudStats later turns those flags into the bits
// of STAT_LAYOUTS, so both sides must agree.
constexpr int STAT_HEALTH = 0;
constexpr int STAT_AMMO_ICON = 1;
constexpr int STAT_AMMO = 2;
constexpr int STAT_ARMOR_ICON = 3;
constexpr int STAT_ARMOR = 4;
constexpr int STAT_SELECTED_ICON = 5;
constexpr int STAT_PICKUP_ICON = 6;
constexpr int STAT_PICKUP_STRING = 7;
constexpr int STAT_TIMER_ICON = 8;
constexpr int STAT_TIMER = 9;
constexpr int STAT_HELPICON = 10;
constexpr int STAT_WEAPON = 11;
constexpr int STAT_LAYOUTS = 12;
constexpr int STAT_FRAGS = 13;
constexpr int STAT_FIRE_MODE = 15;

// Bytes with the terminator, so a layout program holds at most 1023 characters.
constexpr int LAYOUT_BUFFER = 1024;
constexpr int SCOREBOARD_ROWS = 12;
constexpr int SCOREBOARD_COLUMN_ROWS = 6;
// Ten frames a second, the rate by which the power-up timers are also turned into seconds.
constexpr int FRAMES_PER_MINUTE = 600;

// The HUD's weapon list: each weapon with its strong ammunition.
constexpr const char *hud_weapons[][2] = {
    {"Gunblade", "Bullets"},         {"Shockwave", "Waves"},      {"Riotgun", "Shells"},
    {"Grenade Launcher", "Grenades"}, {"Rocket Launcher", "Rockets"}, {"Plasmagun", "Plasma"},
    {"Electrobolt", "Bolts"},
};
// 7 with the present table. G_UpdateHudStats writes one weapon and one ammunition count per row,
// so both arrays in the player state must be at least this long.
constexpr int NUM_HUD_WEAPONS = static_cast<int>(sizeof hud_weapons / sizeof hud_weapons[0]);

// Rows of the list, looked up once the table has its rows.
int hud_rows[NUM_HUD_WEAPONS][2];
// Stays false while a name has no row yet, so the lookup runs again at the next HUD update.
bool hud_rows_found;

// Whether the level has a camera spot; without one the players keep their places.
bool intermission_spot;

// Shared by the scoreboard and the help screen: each build overwrites the last, so a text must be
// sent before another is made.
char layout_text[LAYOUT_BUFFER];

void G_FindHudRows() {
    if (hud_rows_found)
        return;
    bool all = true;
    for (int i = 0; i < NUM_HUD_WEAPONS; i++) {
        for (int k = 0; k < 2; k++) {
            hud_rows[i][k] = G_ItemIndex(G_FindItem(hud_weapons[i][k]));
            // Index 0 counts as not found, and one missing row keeps the whole list off the HUD.
            all = all && hud_rows[i][k] > 0;
        }
    }
    hud_rows_found = all;
}

// The smaller of the cvar and the allocated client count, because callers index game.edicts with
// it: a cvar of 16 with 8 clients allocated gives 8.
int G_PlayerSlotCount() {
    int slots = G_CvarInt(sv_maxclients);
    if (slots > game.maxclients)
        slots = game.maxclients;
    return slots;
}

// Stats are 16 bits wide, so a value of 40000 wraps to -25536.
std::int16_t G_Stat(int value) { return static_cast<std::int16_t>(value); }

int G_IconIndex(const Item *item) { return item && item->icon ? GI_ImageIndex(item->icon) : 0; }

// A model index, not an image index: the armor stats carry this one. 0 stands for no item or no
// model.
int G_WorldModelIndex(const Item *item) { return item && item->world_model[0] ? GI_ModelIndex(item->world_model[0]) : 0; }

// The end time is a pointer to member, so one loop can read a different client field for each row.
// It is counted in frames.
struct TimerLook {
    float GameClient::*until;
    const char *icon;
};

// The order is the priority: the first timer still running is shown, so quad hides a rebreather
// that runs beside it.
constexpr TimerLook timer_looks[] = {
    {&GameClient::quad_until, "icons/quad"},
    {&GameClient::invincible_until, "pics/p_invulnerability"},
    {&GameClient::enviro_until, "icons/envirosuit"},
    {&GameClient::breather_until, "pics/p_rebreather"},
};

}  // namespace

void G_StartIntermission(Edict *changelevel) {
    // A nonzero time means the intermission has begun; a second call must not change the exit map
    // or the camera.
    if (level.intermission_time != 0.0f)
        return;
    if (G_CvarOn(deathmatch) && G_CvarOn(ctf))
        CTFSumTeamScores();
    game.last_save_auto = 0;

    const int slots = G_PlayerSlotCount();
    for (int i = 0; i < slots; i++) {
        Edict *ent = &game.edicts[i + 1];
        // Slot i owns edict i + 1. The dead are respawned before the move loop below, so the
        // frozen state set there is written last.
        if (ent->shared.inuse && ent->health <= 0)
            G_RespawnClient(ent);
    }

    level.intermission_time = level.time;
    level.exit_map = changelevel->map;
    const char *map = level.exit_map ? level.exit_map : "";
    // In single player a map name without '*', or no name at all, leaves at once with no camera.
    // With '*' in the name, or in deathmatch, the intermission is held.
    if (!std::strchr(map, '*') && !G_CvarOn(deathmatch)) {
        level.exit_intermission = 1;
        return;
    }
    level.exit_intermission = 0;

    Edict *spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_intermission");
    if (spot) {
        // Zero to three steps onward, wrapping at the end of the list. With two spots, three steps
        // from the first end on the second; the first search succeeded, so the wrap finds a spot
        // too.
        for (int r = G_Rand() & 3; r > 0; r--) {
            spot = G_FindByFieldString(spot, &Edict::classname, "info_player_intermission");
            if (!spot)
                spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_intermission");
        }
    } else {
        spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_start");
        if (!spot)
            spot = G_FindByFieldString(nullptr, &Edict::classname, "info_player_deathmatch");
    }
    intermission_spot = spot != nullptr;
    if (spot) {
        VectorCopy(spot->shared.s.origin, level.intermission_origin);
        VectorCopy(spot->shared.s.angles, level.intermission_angles);
    }

    for (int n = 1; n <= slots; n++) {
        Edict *ent = &game.edicts[n];
        if (ent->shared.inuse && ent->shared.client)
            G_MoveToIntermission(ent);
    }
}

// Needs intermission_spot and the level's camera place to be set already. Edicts without a client
// are left alone.
void G_MoveToIntermission(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    PlayerState &ps = client->shared.ps;
    const bool dm = G_CvarOn(deathmatch);
    if (dm)
        client->show_layout = 1;

    if (intermission_spot) {
        VectorCopy(level.intermission_origin, ent->shared.s.origin);
        // The movement state counts in sixteenths of a unit, so 100.5 becomes 1608. Both origins
        // are set to keep the entity and its movement state together.
        for (int i = 0; i < 3; i++)
            ps.move.origin[i] = Zv_TruncToInt(static_cast<double>(level.intermission_origin[i]) * 16.0);
        VectorCopy(level.intermission_angles, ps.view_angles);
    }
    // PlayerMove returns early for this type, before any physics or snapping, so the place set
    // above holds.
    ps.move.type = PM_FROZEN;
    ps.gun_index = 0;
    ps.blend[3] = 0.0f;

    // With the end times at 0 the HUD finds no running timer and shows no power-up icon.
    client->quad_until = 0.0f;
    client->invincible_until = 0.0f;
    client->breather_until = 0.0f;
    client->enviro_until = 0.0f;
    client->reserved4[0] = 0;
    client->reserved4[1] = 0;

    // The eye then adds no height of its own to the camera spot.
    ent->view_height = 0;
    EntityState &s = ent->shared.s;
    s.model_index = 0;
    s.model_index2 = 0;
    s.model_index3 = 0;
    s.effects = 0;
    s.sound = 0;
    s.light = 0;
    ent->shared.solid = SOLID_NOT;
    // Relinked: the frozen player is seen where the camera stands, and blocks nothing.
    GI_LinkEntity(ent);

    if (dm)
        GI_Layout(ent, G_BuildScoreboard(ent, nullptr));
}

// Returns a pointer that stays valid until the next layout is built. The killer may be null; then
// no row gets his tag.
const char *G_BuildScoreboard(Edict *viewer, Edict *killer) {
    if (G_CvarOn(ctf))
        return CTFScoreboardLayout(viewer, killer);

    // Highest score first; a new slot goes before the first strictly lower
    // one, so equal scores stay in slot order.
    int sorted[MAX_CLIENTS];
    int count = 0;
    for (int i = 0; i < game.maxclients && i < MAX_CLIENTS; i++) {
        if (!game.edicts[i + 1].shared.inuse)
            continue;
        const int score = game.clients[i].level_data.score;
        int at = 0;
        // Scores 5, 9, 5 in slots 0, 1, 2 give the order 1, 0, 2: the last 5 passes the 9 and the
        // equal 5. memmove is needed because the shifted ranges overlap.
        while (at < count && game.clients[sorted[at]].level_data.score >= score)
            at++;
        std::memmove(&sorted[at + 1], &sorted[at], static_cast<std::size_t>(count - at) * sizeof sorted[0]);
        sorted[at] = i;
        count++;
    }
    // Cut after sorting, so the rows left out are the lowest scores.
    if (count > SCOREBOARD_ROWS)
        count = SCOREBOARD_ROWS;

    layout_text[0] = '\0';
    std::size_t length = 0;
    for (int k = 0; k < count; k++) {
        const int i = sorted[k];
        const Edict *ent = &game.edicts[i + 1];
        const GameClient *client = &game.clients[i];
        const int x = k < SCOREBOARD_COLUMN_ROWS ? 0 : 160;
        // Row 7 is the second of the right column: x 160, y 96.
        const int y = (k % SCOREBOARD_COLUMN_ROWS) * 64 + 32;
        // The viewer is tested first, so a player who is his own killer gets tag 0.
        const int tag = ent == viewer ? 0 : ent == killer ? 1 : 2;
        GI_ImageIndex("pics/i_fixme");
        char row[128];
        // The last number is whole minutes since entry: 1250 frames give 2. Seven integers keep a
        // row within 91 characters, so it fits the 128.
        const int n = std::snprintf(row, sizeof row, "client %i %i %i %i %i %i %i ", x, y, tag, i,
                                    client->level_data.score, client->shared.ping,
                                    (level.framenum - client->level_data.entry_frame) / FRAMES_PER_MINUTE);
        // A row goes in whole or ends the list, which keeps the program well formed.
        if (n < 0 || length + static_cast<std::size_t>(n) > LAYOUT_BUFFER - 1)
            break;
        std::memcpy(layout_text + length, row, static_cast<std::size_t>(n) + 1);
        length += static_cast<std::size_t>(n);
    }
    return layout_text;
}

void G_SendScoreboard(Edict *ent) { GI_Layout(ent, G_BuildScoreboard(ent, ent->enemy)); }

void G_ToggleScoreboard(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    client->inventory_shown = 0;
    client->help_shown = 0;
    // Menu_Close also clears show_layout, so in deathmatch a press with a menu open brings up the
    // scoreboard instead of hiding it.
    if (client->menu)
        Menu_Close(ent);
    if (!G_CvarOn(deathmatch))
        return;
    if (client->show_layout) {
        client->show_layout = 0;
        client->chase_layout_dirty = 1;
        return;
    }
    client->show_layout = 1;
    G_SendScoreboard(ent);
}

void G_ShowHelpScreen(Edict *ent) {
    const char *word;
    switch (G_CvarInt(skill)) {
    case 0: word = "easy"; break;
    case 1: word = "medium"; break;
    case 2: word = "hard"; break;
    default: word = "hard+"; break;
    }
    Com_sprintf(layout_text, sizeof layout_text,
                "size 32 32 xv 32 yv 8 picn pics/help xv 202 yv 12 string \"^2%s\" xv 0 yv 24 cstring \"^2%s\" "
                "xv 0 yv 54 cstring \"^2%s\" xv 0 yv 110 cstring \"^2%s\" xv 50 yv 164 string "
                "\"^2 kills     goals    secrets\" xv 50 yv 172 string \"^2%3i/%3i     %i/%i       %i/%i\" ",
                word, level.level_name, game.help_text1, game.help_text2, level.killed_monsters, level.total_monsters,
                level.found_goals, level.total_goals, level.found_secrets, level.total_secrets);
    GI_Layout(ent, layout_text);
}

void G_ToggleHelp(Edict *ent) {
    if (G_CvarOn(deathmatch)) {
        G_ToggleScoreboard(ent);
        return;
    }
    GameClient *client = G_ClientOf(ent);
    client->inventory_shown = 0;
    client->show_layout = 0;
    // While the two counters differ, a press shows the screen again with the new text instead of
    // closing it.
    if (client->help_shown && client->level_data.help_seen == game.help_changed) {
        client->help_shown = 0;
        return;
    }
    client->help_shown = 1;
    client->level_data.help_blink = 0;
    G_ShowHelpScreen(ent);
}

void G_UpdateHudStats(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    PlayerState &ps = client->shared.ps;
    std::int16_t *stats = ps.stats;
    const std::int32_t *inventory = client->lasting.inventory;

    G_FindHudRows();
    if (hud_rows_found) {
        for (int i = 0; i < NUM_HUD_WEAPONS; i++) {
            const int weapon_row = hud_rows[i][0];
            ps.weapon_counts[i] = G_Stat(inventory[weapon_row] & 0xffff);
            ps.ammo_counts[i] = G_Stat(inventory[hud_rows[i][1]] & 0xffff);
            // A weapon outside the list leaves STAT_WEAPON at its earlier value.
            if (G_ItemIndex(client->lasting.weapon) == weapon_row)
                stats[STAT_WEAPON] = G_Stat(i);
        }
    }

    stats[STAT_HEALTH] = G_Stat(ent->health);
    client->shared.health = stats[STAT_HEALTH];
    client->shared.score = stats[STAT_FRAGS];

    const Item *ammo = G_ItemByIndex(client->ammo_row);
    stats[STAT_AMMO_ICON] = G_Stat(ammo ? G_IconIndex(ammo) : 0);
    stats[STAT_AMMO] = G_Stat(ammo ? inventory[client->ammo_row] : 0);

    int power_type = G_PowerArmorType(ent);
    const int cells = G_PowerArmorCells(ent);
    // Power armor without cells is switched off here. Clearing the local type as well lets
    // ordinary armor show in this same frame.
    if (power_type && !cells) {
        ent->flags &= ~FL_POWER_ARMOR;
        G_EntitySound(ent, CHAN_ITEM, GI_SoundIndex("sound/misc/power2.wav"), 1.0f, ATTN_IDLE);
        power_type = 0;
    }
    const int armor = G_ArmorIndex(ent);
    // With both kinds worn the display changes every 8 frames: power armor in frames 8 to 15,
    // ordinary armor in 16 to 23.
    if (power_type && (!armor || (level.framenum & 8))) {
        stats[STAT_ARMOR_ICON] = G_Stat(G_WorldModelIndex(G_ItemByIndex(power_shield_index)));
        stats[STAT_ARMOR] = G_Stat(cells);
    } else if (armor) {
        stats[STAT_ARMOR_ICON] = G_Stat(G_WorldModelIndex(G_ItemByIndex(armor)));
        stats[STAT_ARMOR] = G_Stat(inventory[armor]);
    } else {
        stats[STAT_ARMOR_ICON] = 0;
        stats[STAT_ARMOR] = 0;
    }

    // In seconds, unlike the power-up timers below, which count frames.
    if (level.time > client->pickup_until) {
        stats[STAT_PICKUP_ICON] = 0;
        stats[STAT_PICKUP_STRING] = 0;
    }

    stats[STAT_TIMER_ICON] = 0;
    stats[STAT_TIMER] = 0;
    for (const TimerLook &look : timer_looks) {
        const float until = client->*look.until;
        if (static_cast<float>(level.framenum) < until) {
            stats[STAT_TIMER_ICON] = G_Stat(GI_ImageIndex(look.icon));
            // Whole seconds left: an end at 1250 seen in frame 1000 gives 25, and the last nine
            // frames show 0 beside the icon.
            stats[STAT_TIMER] = G_Stat(Zv_TruncToInt((until - static_cast<float>(level.framenum)) / 10.0f));
            break;
        }
    }

    const int selected = client->lasting.selected_row;
    stats[STAT_SELECTED_ICON] = G_Stat(selected == -1 ? 0 : G_IconIndex(G_ItemByIndex(selected)));
    stats[STAT_FIRE_MODE] = G_Stat(ps.fire_mode);

    int layouts = 0;
    if (G_CvarOn(deathmatch)) {
        // Bit 1 shows the layout, bit 2 the inventory. In deathmatch, death and intermission force
        // the layout on without touching the player's own toggle.
        if (client->lasting.health <= 0 || level.intermission_time != 0.0f || client->show_layout)
            layouts |= 1;
    } else if (client->show_layout || client->help_shown) {
        layouts |= 1;
    }
    if (client->inventory_shown && client->lasting.health > 0)
        layouts |= 2;
    stats[STAT_LAYOUTS] = G_Stat(layouts);

    stats[STAT_FRAGS] = G_Stat(client->level_data.score);

    // In the off phase of the blink the next test still applies, so the help icon can alternate
    // with the weapon's.
    if (client->level_data.help_blink && (level.framenum & 8))
        stats[STAT_HELPICON] = G_Stat(GI_ImageIndex("pics/i_help"));
    else if ((client->lasting.hand == 2 || ps.fov > 91.0f) && client->lasting.weapon)
        stats[STAT_HELPICON] = G_Stat(G_IconIndex(client->lasting.weapon));
    else
        stats[STAT_HELPICON] = 0;

    // Last, so that any stat it sets replaces the value above.
    CTFSetHudStats(ent);
}
