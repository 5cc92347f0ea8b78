// The string commands players send: the dispatcher in its fixed order, chat
// with its flood protection, the player list, items and the inventory,
// weapon and fire-mode selection, gestures, suicide and the cheats. Words
// of other areas are only dispatched from here.

#include <algorithm>
#include <cstring>

#include "game/g_local.h"

namespace {

// Carries out the text commands of players. G_OnClientCommand looks the first word up in
// command_table and runs the matching handler, or speaks the line as chat when no row matches.
// Handlers read their arguments back from the GI_Cmd calls and work on the player's GameClient,
// where an item's row in item_table is also its index in the inventory. Several keys serve more
// than one purpose: an open menu takes them first, then the chase camera, and only then the
// inventory or weapons. Chat is put together in full before the flood check decides whether anyone
// gets it.
constexpr int CHAT_MAX_CHARS = 150;
constexpr int CHAT_RING = 10;
constexpr int PLAYERS_TEXT_MAX = 1180;
constexpr int PLAYERS_LINE_MAX = 63;
constexpr int MAX_PLAYERS_LISTED = 256;
// A reply of one print carries at most this much of a player's text, so
// the format around it always fits the print's 1024 bytes.
constexpr int ECHO_MAX_CHARS = 900;
// Long replies go out in pieces of whole lines, each one print.
constexpr std::size_t PRINT_PIECE_MAX = 1000;
constexpr int KILL_DELAY = 5;
constexpr int EVENT_WAVE = 45;
constexpr int EVENT_DROP = 46;
constexpr int TORSO_RANK = 1;
// The first three kinds have sections of their own in the give command, and flags are not given at
// all.
constexpr int ITEM_NOT_GIVEN_WITH_ALL = ITEM_WEAPON | ITEM_AMMO | ITEM_ARMOR | ITEM_FLAG;
constexpr int INVENTORY_COMMAND_MAX = 1024;
constexpr int NUM_NUMBERED_WEAPONS = 8;
constexpr int STAT_FRAGS_SLOT = 13;   // the score in a player's statistics

// Every slot beyond the item table stays zero, so the longest answer is
// every item row at eleven characters and the rest at one.
static_assert(6 + NUM_ITEM_TABLE_ROWS * 11 + (MAX_ITEM_ROWS - NUM_ITEM_TABLE_ROWS) + (MAX_ITEM_ROWS - 1) <
              INVENTORY_COMMAND_MAX);

// The position is the number a player types, less one: weapon 3 is entry 2, the Riotgun. The names
// are looked up with G_FindItem, so they have to match the item table.
const char *const numbered_weapons[NUM_NUMBERED_WEAPONS] = {
    "Gunblade", "Shockwave", "Riotgun", "Grenade Launcher", "Rocket Launcher", "Plasmagun", "Electrobolt", "Lasergun",
};

// Shared by all calls of G_SkinTeamKey: each call overwrites the last answer, so a caller that
// needs two keys must copy the first.
char skin_team_key[MAX_INFO_STRING];

int G_CmdSlots() {
    int slots = G_CvarInt(sv_maxclients);
    if (slots > game.maxclients)
        slots = game.maxclients;
    return slots;
}

// Appends as much of text as fits, always terminated.
void G_AppendCut(char *out, std::size_t size, const char *text) {
    // With size 8 and 5 characters present, 3 bytes are left: two more characters and the
    // terminator. A full buffer is left as it is.
    const std::size_t used = std::strlen(out);
    if (used + 1 >= size)
        return;
    Zv_strncpyz(out + used, text, size - used);
}

// Sends a text of whole lines in prints of at most PRINT_PIECE_MAX bytes;
// a single line longer than that is cut.
void G_PrintPieces(Edict *ent, int print_level, const char *text) {
    char piece[PRINT_PIECE_MAX + 1];
    std::size_t used = 0;
    piece[0] = '\0';
    const char *c = text;
    while (*c) {
        const char *end = std::strchr(c, '\n');
        std::size_t len = end ? static_cast<std::size_t>(end - c) + 1 : std::strlen(c);
        // Taken before the length is cut, so the rest of an overlong line is skipped and does not
        // turn up as a line of its own.
        const char *next = c + len;
        if (len > PRINT_PIECE_MAX)
            len = PRINT_PIECE_MAX;
        // Lines of 600 and 500 bytes do not fit together, so the first is sent alone. A cut line
        // is exactly 1000 long and fits an empty piece, so an empty piece is never printed here.
        if (used + len > PRINT_PIECE_MAX) {
            // The text goes through %s because it can hold player names, and a percent sign in one
            // must not be read as a format.
            G_PrintMsg(ent, print_level, "%s", piece);
            used = 0;
            piece[0] = '\0';
        }
        std::memcpy(piece + used, c, len);
        used += len;
        piece[used] = '\0';
        c = next;
    }
    if (used)
        G_PrintMsg(ent, print_level, "%s", piece);
}

// Outside deathmatch cheats are open whatever sv_cheats says. The refusal is printed here, so
// callers just return on true.
bool G_CheatsRefused(Edict *ent) {
    if (G_CvarOn(deathmatch) && !G_CvarOn(sv_cheats)) {
        G_PrintMsg(ent, PRINT_HIGH, "Cheats are not enabled on this server.\n");
        return true;
    }
    return false;
}

// Row 0 and rows beyond the inventory give null, which callers have to test before they read or
// write the count.
std::int32_t *G_InventorySlot(GameClient *client, const Item *item) {
    const int row = G_ItemIndex(item);
    return row > 0 && row < MAX_ITEM_ROWS ? &client->lasting.inventory[row] : nullptr;
}

// ---------------------------------------------------------------------------
// Cheats

void Cmd_Give_f(Edict *ent) {
    if (G_CheatsRefused(ent))
        return;
    GameClient *client = G_ClientOf(ent);
    const char *name = GI_CmdArgs();
    // With "all" each section below runs in turn without returning; a single word returns after
    // its own section.
    const bool all = !Zv_stricmp(name, "all");

    // Health compares the first word only, since a number may follow it. The other sections
    // compare the whole argument text.
    if (all || !Zv_stricmp(GI_CmdArgv(1), "health")) {
        ent->health = GI_CmdArgc() == 3 ? Zv_ParseInt(GI_CmdArgv(2)) : ent->max_health;
        if (!all)
            return;
    }
    if (all || !Zv_stricmp(name, "weapons")) {
        for (int row = 1; row < game.num_items; row++) {
            Item *item = &item_table[row];
            if (!item->pickup || !(item->flags & ITEM_WEAPON))
                continue;
            client->lasting.inventory[row] = WEAPON_OWNED;
            G_AddWeaponAmmo(ent, item, 1000);
        }
        if (!all)
            return;
    }
    if (all || !Zv_stricmp(name, "ammo")) {
        for (int row = 1; row < game.num_items; row++) {
            Item *item = &item_table[row];
            if (item->pickup && (item->flags & ITEM_AMMO))
                G_AddAmmo(ent, item, 1000);
        }
        if (!all)
            return;
    }
    if (all || !Zv_stricmp(name, "armor")) {
        // The two lesser armors are emptied and the red one is set to its maximum, so a single
        // kind remains.
        if (std::int32_t *slot = G_InventorySlot(client, G_FindItem("Green Armor")))
            *slot = 0;
        if (std::int32_t *slot = G_InventorySlot(client, G_FindItem("Yellow Armor")))
            *slot = 0;
        Item *red = G_FindItem("Red Armor");
        if (std::int32_t *slot = G_InventorySlot(client, red))
            *slot = red->info ? red->info->max_count : 0;
        if (!all)
            return;
    }
    if (all) {
        for (int row = 1; row < game.num_items; row++) {
            const Item *item = &item_table[row];
            if (item->pickup && !(item->flags & ITEM_NOT_GIVEN_WITH_ALL))
                client->lasting.inventory[row] = 1;
        }
        return;
    }

    // The whole text comes first so that names with spaces are found; the first word alone is for
    // a name followed by a count.
    Item *item = G_FindItem(name);
    if (!item)
        item = G_FindItem(GI_CmdArgv(1));
    if (!item) {
        G_PrintMsg(ent, PRINT_HIGH, "unknown item\n");
        return;
    }
    if (!item->pickup || (item->flags & ITEM_FLAG)) {
        G_PrintMsg(ent, PRINT_HIGH, "non-pickup (givable) item\n");
        return;
    }
    if (item->flags & ITEM_AMMO) {
        std::int32_t *slot = G_InventorySlot(client, item);
        if (!slot)
            return;
        // A third word replaces the stock; without one, the item's usual quantity is added to it.
        if (GI_CmdArgc() == 3) {
            *slot = Zv_ParseInt(GI_CmdArgv(2));
        } else {
            // Added in 64 bits and then capped: 2147483640 plus 50 would overflow 32 bits and
            // becomes 2147483647 instead.
            const long long sum = static_cast<long long>(*slot) + item->quantity;
            *slot = static_cast<std::int32_t>(std::min<long long>(sum, INT32_MAX));
        }
        return;
    }

    // Other items are given by spawning a real one and letting the player touch it, so the usual
    // pickup code runs.
    Edict *given = ED_Alloc();
    given->classname = item->classname;
    G_SpawnItem(given, item);
    // The spawn refuses some items (by dmflags, say) and frees them.
    if (!given->shared.inuse)
        return;
    G_TouchItem(given, ent, nullptr, 0);
    // A touch that did not use the item up leaves it in the world, and it must not stay there.
    if (given->shared.inuse)
        G_FreeEntity(given);
}

void Cmd_God_f(Edict *ent) {
    if (G_CheatsRefused(ent))
        return;
    ent->flags ^= FL_GODMODE;
    G_PrintMsg(ent, PRINT_HIGH, (ent->flags & FL_GODMODE) ? "godmode ON\n" : "godmode OFF\n");
}

void Cmd_Notarget_f(Edict *ent) {
    if (G_CheatsRefused(ent))
        return;
    // AI_SightCandidate tests this flag, so AI_PickSightClient passes over a player who has it.
    ent->flags ^= FL_NOTARGET;
    G_PrintMsg(ent, PRINT_HIGH, (ent->flags & FL_NOTARGET) ? "notarget ON\n" : "notarget OFF\n");
}

void Cmd_Noclip_f(Edict *ent) {
    if (G_CheatsRefused(ent))
        return;
    // A body keeps its movement type when it becomes a corpse, and a corpse
    // that walks or flies through walls has no physics: the level would end.
    if (ent->dead_state)
        return;
    // Switching off sets walking, whatever the movement type was before noclip.
    if (ent->movetype == MOVETYPE_NOCLIP) {
        ent->movetype = MOVETYPE_WALK;
        G_PrintMsg(ent, PRINT_HIGH, "noclip OFF\n");
    } else {
        ent->movetype = MOVETYPE_NOCLIP;
        G_PrintMsg(ent, PRINT_HIGH, "noclip ON\n");
    }
}

// ---------------------------------------------------------------------------
// Items and the inventory

void G_DropGesture(Edict *ent) {
    // A torso animation of rank 2 or more is not interrupted; the drop itself goes ahead without
    // the gesture.
    if (G_ClientOf(ent)->anim_rank[TORSO_RANK] <= 1)
        G_AddEntityEvent(ent, EVENT_DROP, 0, 0);
}

void Cmd_Use_f(Edict *ent) {
    const char *name = GI_CmdArgs();
    Item *item = G_FindItem(name);
    if (!item) {
        G_PrintMsg(ent, PRINT_HIGH, "unknown item: %.*s\n", ECHO_MAX_CHARS, name);
        return;
    }
    // The order of the tests decides the answer: an item that cannot be used is reported as such
    // even when the player has none.
    if (!item->use) {
        G_PrintMsg(ent, PRINT_HIGH, "Item is not usable.\n");
        return;
    }
    const std::int32_t *slot = G_InventorySlot(G_ClientOf(ent), item);
    if (!slot || !*slot) {
        G_PrintMsg(ent, PRINT_HIGH, "Out of item: %.*s\n", ECHO_MAX_CHARS, name);
        return;
    }
    item->use(ent, item);
}

void Cmd_Drop_f(Edict *ent) {
    const char *name = GI_CmdArgs();
    // "tech" stands for whichever tech the player carries. If there is none, the word goes on to
    // the ordinary lookup by name.
    if (!Zv_stricmp(name, "tech")) {
        if (Item *tech = CTFCarriedTech(ent)) {
            if (tech->drop)
                tech->drop(ent, tech);
            return;
        }
    }
    Item *item = G_FindItem(name);
    if (!item) {
        G_PrintMsg(ent, PRINT_HIGH, "unknown item: %.*s\n", ECHO_MAX_CHARS, name);
        return;
    }
    if (!item->drop) {
        G_PrintMsg(ent, PRINT_HIGH, "Item is not dropable.\n");
        return;
    }
    const std::int32_t *slot = G_InventorySlot(G_ClientOf(ent), item);
    if (!slot || !*slot) {
        G_PrintMsg(ent, PRINT_HIGH, "Out of item: %.*s\n", ECHO_MAX_CHARS, name);
        return;
    }
    G_DropGesture(ent);
    item->drop(ent, item);
}

// One key closes or opens, whichever applies first: an open menu is closed, a shown inventory is
// hidden, a CTF player without a side gets the join menu, and only then does the inventory open.
// The scoreboard and help are turned off in every case.
void Cmd_Inven_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    client->show_layout = 0;
    client->help_shown = 0;
    if (client->menu) {
        Menu_Close(ent);
        client->chase_layout_dirty = 1;
        return;
    }
    if (client->inventory_shown) {
        client->inventory_shown = 0;
        return;
    }
    if (G_CvarOn(ctf) && client->level_data.ctf_side <= 0) {
        CTFShowJoinMenu(ent);
        return;
    }
    client->inventory_shown = 1;

    char command[INVENTORY_COMMAND_MAX];
    // Builds one quoted list of counts separated by spaces, such as inv "0 3 0", where the
    // position of a number is its item row.
    std::size_t used = static_cast<std::size_t>(Com_sprintf(command, sizeof command, "inv \""));
    for (int i = 0; i < MAX_ITEM_ROWS; i++) {
        char number[16];
        const int n = Com_sprintf(number, sizeof number, i ? " %i" : "%i", client->lasting.inventory[i]);
        // Cannot happen while only item rows count; never overflows if it did.
        if (used + static_cast<std::size_t>(n) + 2 > sizeof command)
            break;
        std::memcpy(command + used, number, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
    }
    // The loop kept two bytes free for this quote and the terminator.
    command[used++] = '"';
    command[used] = '\0';
    GI_ServerCmd(ent, command);
}

void Cmd_InvUse_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (client->menu) {
        Menu_Select(ent);
        return;
    }
    if (client->chased_player) {
        G_ChaseCam_ToggleMode(ent);
        return;
    }
    // The selected item may have run out since it was chosen. Afterwards the row is -1 or has a
    // nonzero count, which is why no count is tested below, unlike in Cmd_Use_f.
    G_Inventory_ValidateSelection(ent);
    const int row = client->lasting.selected_row;
    if (row < 0) {
        G_PrintMsg(ent, PRINT_HIGH, "No item to use.\n");
        return;
    }
    Item *item = G_ItemByIndex(row);
    if (!item || !item->use) {
        G_PrintMsg(ent, PRINT_HIGH, "Item is not usable.\n");
        return;
    }
    item->use(ent, item);
}

void Cmd_InvDrop_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    // Moves the selection off a row that has run out, so that the drop does not act on an item the
    // player no longer has.
    G_Inventory_ValidateSelection(ent);
    const int row = client->lasting.selected_row;
    if (row < 0) {
        G_PrintMsg(ent, PRINT_HIGH, "No item to drop.\n");
        return;
    }
    Item *item = G_ItemByIndex(row);
    if (!item || !item->drop) {
        G_PrintMsg(ent, PRINT_HIGH, "Item is not dropable.\n");
        return;
    }
    G_DropGesture(ent);
    item->drop(ent, item);
}

// ---------------------------------------------------------------------------
// Weapons and fire modes

bool G_IsWeaponRow(int row) { return row > 0 && row < game.num_items && (item_table[row].flags & ITEM_WEAPON); }

// Steps through the block of weapon rows around the current weapon, one
// row at a time, wrapping at its ends, and uses the first owned one. Only
// owned rows are used: a use of any other would bring up a weapon the
// player does not have.
void G_CycleWeapon(Edict *ent, int step) {
    GameClient *client = G_ClientOf(ent);
    const int current = G_ItemIndex(client->lasting.weapon);
    if (!G_IsWeaponRow(current))
        return;
    // The block is found from the flags of neighbouring rows, so weapons have to stand together in
    // item_table to be reached by cycling.
    int first = current;
    while (G_IsWeaponRow(first - 1))
        first--;
    int last = current;
    while (G_IsWeaponRow(last + 1))
        last++;
    // With a block of rows 5 to 8 and row 7 current, stepping up tries 8, 5 and 6. Back at 7 there
    // is no other owned weapon and nothing changes.
    for (int row = current;;) {
        row += step;
        if (row > last)
            row = first;
        else if (row < first)
            row = last;
        if (row == current)
            return;
        Item *item = &item_table[row];
        if (!item->use || client->lasting.inventory[row] < WEAPON_OWNED)
            continue;
        item->use(ent, item);
        return;
    }
}

void Cmd_WeapPrev_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (client->menu)
        Menu_Prev(ent);
    else if (client->chased_player)
        G_ChaseCam_Prev(ent);
    else
        G_CycleWeapon(ent, -1);
}

void Cmd_WeapNext_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (client->menu)
        Menu_Next(ent);
    else if (client->chased_player)
        G_ChaseCam_Next(ent);
    else
        G_CycleWeapon(ent, 1);
}

void Cmd_Weapon_f(Edict *ent) {
    const int n = Zv_ParseInt(GI_CmdArgv(1));
    // The range test has to come before the lookup, because the number indexes the name table
    // directly.
    if (n < 1 || n > NUM_NUMBERED_WEAPONS)
        return;
    Item *item = G_FindItem(numbered_weapons[n - 1]);
    GameClient *client = G_ClientOf(ent);
    // A weapon that is missing from the item table or not owned is ignored without a message. The
    // change is only requested here, through pending_weapon.
    const std::int32_t *slot = item ? G_InventorySlot(client, item) : nullptr;
    if (slot && *slot >= WEAPON_OWNED)
        client->pending_weapon = item;
}

void Cmd_Switch_f(Edict *ent) {
    std::uint8_t &mode = G_ClientOf(ent)->shared.ps.fire_mode;
    // Gives 2 for mode 1 and 1 for mode 2; an unset mode of 0 becomes 1.
    mode = static_cast<std::uint8_t>((mode & 1) + 1);
}
void Cmd_WeakSwitch_f(Edict *ent) { G_ClientOf(ent)->shared.ps.fire_mode = 1; }
void Cmd_StrongSwitch_f(Edict *ent) { G_ClientOf(ent)->shared.ps.fire_mode = 2; }

// ---------------------------------------------------------------------------
// Displays, gestures, suicide, the player list

void Cmd_Kill_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    // Someone who is not solid has no body to kill, and the 5 seconds after a respawn stop a
    // player from dying over and over.
    if (ent->shared.solid == SOLID_NOT || level.time - client->respawn_at < static_cast<float>(KILL_DELAY))
        return;
    ent->flags &= ~FL_GODMODE;
    ent->health = 0;
    // Set before the die call, so that the death code finds suicide as the cause.
    means_of_death = MOD_SUICIDE;
    DieFn die = ent->die ? ent->die : Player_Die;
    // The player is passed as victim, inflictor and attacker alike.
    die(ent, ent, ent, 100000, vec3_origin);
}

void Cmd_PutAway_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    client->show_layout = 0;
    client->help_shown = 0;
    client->inventory_shown = 0;
    if (client->menu)
        Menu_Close(ent);
    // Asks for the chase caption at the next camera update instead of waiting for its 32-frame
    // turn.
    client->chase_layout_dirty = 1;
}

void Cmd_Wave_f(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    // A wave has rank 1, so it can restart a wave but does not break into anything of higher rank.
    if (client->anim_rank[TORSO_RANK] >= 2)
        return;
    client->anim_rank[TORSO_RANK] = 1;
    G_AddEntityEvent(ent, EVENT_WAVE, 0, 0);
}

void Cmd_Players_f(Edict *ent) {
    int numbers[MAX_PLAYERS_LISTED];
    int count = 0;
    const int slots = G_CmdSlots();
    // These are indexes into game.clients and start at 0, while player entities start at 1.
    for (int i = 0; i < slots && count < MAX_PLAYERS_LISTED; i++)
        if (game.clients[i].lasting.connected)
            numbers[count++] = i;
    // Ascending, so scores of 7, 3 and 10 are listed as 3, 7, 10. Players with equal scores come
    // in no fixed order.
    std::sort(numbers, numbers + count, [](int a, int b) {
        return game.clients[a].shared.ps.stats[STAT_FRAGS_SLOT] < game.clients[b].shared.ps.stats[STAT_FRAGS_SLOT];
    });

    // The 8 extra bytes leave room for the closing dots, their newline and the terminator even
    // when the list is full to the limit.
    char text[PLAYERS_TEXT_MAX + 8];
    text[0] = '\0';
    std::size_t used = 0;
    for (int k = 0; k < count; k++) {
        const GameClient *client = &game.clients[numbers[k]];
        char line[PLAYERS_LINE_MAX + 1];
        Com_sprintf(line, sizeof line, "%3i %s\n", client->shared.ps.stats[STAT_FRAGS_SLOT], client->lasting.name);
        const std::size_t len = std::strlen(line);
        if (used + len > PLAYERS_TEXT_MAX) {
            G_AppendCut(text, sizeof text, "...\n");
            break;
        }
        // The terminator is copied along, since G_AppendCut measures the text with strlen.
        std::memcpy(text + used, line, len + 1);
        used += len;
    }
    char whole[sizeof text + 32];
    // The total counts the listed players and also those left out after the dots. The whole can
    // exceed one print, hence G_PrintPieces.
    Com_sprintf(whole, sizeof whole, "%s\n%i players\n", text, count);
    G_PrintPieces(ent, PRINT_HIGH, whole);
}

// ---------------------------------------------------------------------------
// Dispatch

void Cmd_SayAll_f(Edict *ent) { Cmd_Say_f(ent, 0, 0); }

void Cmd_SayTeam_f(Edict *ent) {
    char text[MAX_STRING_CHARS];
    Zv_strncpyz(text, GI_CmdArgs(), sizeof text);
    CTFTeamSay(ent, text);
}

void Cmd_Team_f(Edict *ent) {
    if (GI_CmdArgc() >= 2)
        G_Match_JoinTeam(ent, Zv_ParseInt(GI_CmdArgv(1)));
    else
        G_Match_TeamMenu(ent);
}

void Cmd_Ready_f(Edict *ent) { G_Match_SetReady(ent, 1); }
void Cmd_NotReady_f(Edict *ent) { G_Match_SetReady(ent, 0); }

void Cmd_Chase_f(Edict *ent) {
    // G_ChaseCam_Start returns early for someone already chasing, before it would close the menu,
    // so the menu is closed here for both cases.
    Menu_Close(ent);
    G_ChaseCam_Start(ent);
}

using CommandFn = void (*)(Edict *ent);

// Each row with a word needs a handler, because the dispatcher calls it without a test.
struct CommandRow {
    const char *word;   // null: the intermission gate
    CommandFn run;
};

// In this order; the first match runs. Below the gate nothing runs while an
// intermission is shown, the chat fallback included.
const CommandRow command_table[] = {
    {"players", Cmd_Players_f},
    {"say", Cmd_SayAll_f},
    {"say_team", Cmd_SayTeam_f},
    {"steam", Cmd_SayTeam_f},
    {"score", G_ToggleScoreboard},
    {"help", G_ToggleHelp},
    {nullptr, nullptr},
    {"use", Cmd_Use_f},
    {"drop", Cmd_Drop_f},
    {"give", Cmd_Give_f},
    {"god", Cmd_God_f},
    {"notarget", Cmd_Notarget_f},
    {"noclip", Cmd_Noclip_f},
    {"inven", Cmd_Inven_f},
    {"invuse", Cmd_InvUse_f},
    {"invdrop", Cmd_InvDrop_f},
    {"weapprev", Cmd_WeapPrev_f},
    {"weapnext", Cmd_WeapNext_f},
    {"kill", Cmd_Kill_f},
    {"putaway", Cmd_PutAway_f},
    {"wave", Cmd_Wave_f},
    {"team", Cmd_Team_f},
    {"id", Cmd_Id_f},
    {"ready", Cmd_Ready_f},
    {"notready", Cmd_NotReady_f},
    {"ghost", Cmd_Ghost_f},
    {"admin", Cmd_Admin_f},
    {"stats", Cmd_Stats_f},
    {"boot", Cmd_Boot_f},
    {"playerlist", Cmd_PlayerList_f},
    {"observer", G_Match_BecomeSpectator},
    {"chasecam", Cmd_Chase_f},
    {"chase", Cmd_Chase_f},
    {"switch", Cmd_Switch_f},
    {"wswitch", Cmd_WeakSwitch_f},
    {"sswitch", Cmd_StrongSwitch_f},
    {"weapon", Cmd_Weapon_f},
    {"ref", Cmd_Ref_f},
    {"unreferee", Cmd_Unreferee_f},
    {"callvote", Cmd_CallVote_f},
    {"vote", Cmd_Vote_f},
    {"yes", CTFElectionYes},
    {"no", CTFElectionNo},
};

}  // namespace

// Runs the first row whose word matches, ignoring case. During an intermission the search ends at
// the gate, so "score" still works while "use" is dropped without a reply.
void G_OnClientCommand(SharedEdict *shared) {
    // A client between a map change and its begin is not in the world yet,
    // and what it held of the last level (its menu) went with that level.
    if (!shared || !shared->client || !shared->inuse)
        return;
    Edict *ent = G_EntityFor(shared);
    const char *word = GI_CmdArgv(0);
    for (const CommandRow &row : command_table) {
        if (!row.word) {
            if (level.intermission_time != 0.0f)
                return;
            continue;
        }
        if (!Zv_stricmp(word, row.word)) {
            row.run(ent);
            return;
        }
    }
    // The last argument marks the fallback: the command word is itself part of the message, so an
    // unknown "hello there" is said in full.
    Cmd_Say_f(ent, 0, 1);
}

// ---------------------------------------------------------------------------
// Chat

const char *G_SkinTeamKey(Edict *ent) {
    skin_team_key[0] = '\0';
    if (!ent || !ent->shared.client)
        return skin_team_key;
    Zv_strncpyz(skin_team_key, Info_ValueForKey(G_ClientOf(ent)->lasting.userinfo, "skin"), sizeof skin_team_key);
    char *slash = std::strchr(skin_team_key, '/');
    if (!slash)
        return skin_team_key;
    if (G_CvarInt(dmflags) & DF_MODELTEAMS)
        *slash = '\0';
    else
        std::memmove(skin_team_key, slash + 1, std::strlen(slash + 1) + 1);
    return skin_team_key;
}

int G_SameSkinTeam(Edict *a, Edict *b) {
    if (!(G_CvarInt(dmflags) & (DF_SKINTEAMS | DF_MODELTEAMS)))
        return 0;
    char key_a[MAX_INFO_STRING];
    // Copied because the second call writes to the same buffer; without the copy the key would be
    // compared with itself and every pair would match.
    Zv_strncpyz(key_a, G_SkinTeamKey(a), sizeof key_a);
    return std::strcmp(key_a, G_SkinTeamKey(b)) == 0;
}

// Returns 1 when the message must be dropped, after telling the player why. Only accepted messages
// enter the ring, so talking while locked out does not lengthen the lock.
int G_ChatFloodCheck(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !flood_msgs || flood_msgs->value == 0.0f)
        return 0;
    if (level.time < client->chat_locked_until) {
        G_PrintMsg(ent, PRINT_HIGH, "You can't talk for %d more seconds\n",
                   Zv_TruncToInt(client->chat_locked_until - level.time));
        return 1;
    }
    // The ring holds ten times: more messages than that cannot be looked back on.
    float msgs = flood_msgs->value;
    if (msgs < 1.0f)
        msgs = 1.0f;
    else if (msgs > static_cast<float>(CHAT_RING))
        msgs = static_cast<float>(CHAT_RING);
    // chat_ring_next is the slot of the latest message. With a limit of 4 and the latest in slot
    // 6, this finds slot 3, the fourth message back; if even that one is too recent, the new
    // message is one too many.
    int i = Zv_TruncToInt(static_cast<float>(client->chat_ring_next) - msgs + 1.0f);
    // The second remainder handles negative values: with the latest in slot 1 and a limit of 4 the
    // sum is -2, which becomes slot 8.
    i = ((i % CHAT_RING) + CHAT_RING) % CHAT_RING;
    const float per_second = flood_persecond ? flood_persecond->value : 0.0f;
    // A time of zero marks a slot not used yet, so a player's first messages are not held against
    // the limit.
    if (client->chat_times[i] != 0.0f && level.time - client->chat_times[i] < per_second) {
        const float wait = flood_waitdelay ? flood_waitdelay->value : 0.0f;
        client->chat_locked_until = level.time + wait;
        G_PrintMsg(ent, PRINT_CHAT, "Flood protection:  You can't talk for %d seconds.\n", Zv_TruncToInt(wait));
        return 1;
    }
    client->chat_ring_next = (((client->chat_ring_next + 1) % CHAT_RING) + CHAT_RING) % CHAT_RING;
    client->chat_times[client->chat_ring_next] = level.time;
    return 0;
}

void Cmd_Say_f(Edict *ent, int team, int fallback) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    if (GI_CmdArgc() < 2 && !fallback)
        return;
    // Without either team flag G_SameSkinTeam answers 0 for everyone and nobody would hear the
    // message, so it goes to all players instead.
    const bool team_only = team && (G_CvarInt(dmflags) & (DF_SKINTEAMS | DF_MODELTEAMS));

    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof text, "%s%c%c: ", client->lasting.name, '^', team_only ? '6' : '2');
    if (fallback) {
        // The word was split off as the command and is missing from GI_CmdArgs, so it is put back
        // in front.
        G_AppendCut(text, sizeof text, GI_CmdArgv(0));
        G_AppendCut(text, sizeof text, " ");
        G_AppendCut(text, sizeof text, GI_CmdArgs());
    } else {
        char said[MAX_STRING_CHARS];
        Zv_strncpyz(said, GI_CmdArgs(), sizeof said);
        const char *p = said;
        if (said[0] == '"') {
            // Drop the opening quote and the last character; a lone quote
            // leaves nothing.
            const std::size_t len = std::strlen(said);
            said[len - 1] = '\0';
            p = len > 1 ? said + 1 : said;
        }
        G_AppendCut(text, sizeof text, p);
    }
    // The limit covers the name and colour code as well as the words. The newline is added after
    // the cut, so a shortened message still ends its line.
    if (std::strlen(text) > CHAT_MAX_CHARS)
        text[CHAT_MAX_CHARS] = '\0';
    G_AppendCut(text, sizeof text, "\n");

    // Checked last because passing it records the message; an empty say returns earlier and does
    // not count towards the limit.
    if (G_ChatFloodCheck(ent))
        return;
    if (G_CvarOn(dedicated))
        G_Print("%s", text);
    const int slots = G_CmdSlots();
    for (int i = 1; i <= slots; i++) {
        Edict *other = &game.edicts[i];
        // The sender is not left out, so players see their own messages come back.
        if (!other->shared.inuse || !other->shared.client)
            continue;
        if (team_only && !G_SameSkinTeam(ent, other))
            continue;
        G_PrintMsg(other, PRINT_CHAT, "%s", text);
    }
}

// ---------------------------------------------------------------------------
// Inventory selection

void G_Inventory_SelectNext(Edict *ent, int mask) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    if (client->menu) {
        Menu_Next(ent);
        return;
    }
    if (client->chased_player) {
        G_ChaseCam_Next(ent);
        return;
    }
    ClientLasting &l = client->lasting;
    // Starts one past the selection and ends on the selection itself, so a single suitable item
    // stays selected. From -1 the first row tried is 0.
    for (int i = 1; i <= MAX_ITEM_ROWS; i++) {
        const int row = ((l.selected_row + i) % MAX_ITEM_ROWS + MAX_ITEM_ROWS) % MAX_ITEM_ROWS;
        const Item *item = G_ItemByIndex(row);
        if (l.inventory[row] && item && item->use && (item->flags & mask)) {
            l.selected_row = row;
            return;
        }
    }
    l.selected_row = -1;
}

// Keeps the selection as long as its count is nonzero, even if the item cannot be used; otherwise
// it moves on.
void G_Inventory_ValidateSelection(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return;
    const ClientLasting &l = client->lasting;
    if (l.selected_row >= 0 && l.selected_row < MAX_ITEM_ROWS && l.inventory[l.selected_row])
        return;
    // A mask of -1 has every bit set, so any item with at least one flag qualifies.
    G_Inventory_SelectNext(ent, -1);
}
