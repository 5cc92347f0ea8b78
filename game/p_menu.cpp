// Text menus a player steers with ordinary commands: each client has at most
// one open menu, kept with its cursor on the server and sent to that client
// as a layout program. Cursor moves are throttled: at most one immediate
// send a second, the last state always following 0.2 s later.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/g_local.h"

namespace {

constexpr float MENU_IMMEDIATE_GAP = 1.0f;   // seconds between two immediate sends
constexpr float MENU_RESEND_DELAY = 0.2f;    // the coalesced resend after a change

char menu_layout[MENU_LAYOUT_SIZE];

// Texts the menu owns are the non-empty ones; blank lines keep the caller's
// pointer (null or a literal "").
bool Menu_OwnsText(const char *text) { return text && text[0]; }

const char *Menu_CopyText(const char *text) { return Menu_OwnsText(text) ? G_StringCopy(text) : text; }

void Menu_FreeText(const char *text) {
    if (Menu_OwnsText(text))
        G_Free(const_cast<char *>(text));
}

bool Menu_Selectable(const Menu *menu, int i) {
    return i >= 0 && i < menu->num_entries && menu->entries[i].select != nullptr;
}

// Appends a formatted piece only when the whole of it fits with its
// terminator; false when it did not, the buffer then unchanged.
bool Menu_Append(std::size_t *used, const char *fmt, ...) ZV_PRINTF(2, 3);
bool Menu_Append(std::size_t *used, const char *fmt, ...) {
    const std::size_t room = sizeof menu_layout - *used;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(menu_layout + *used, room, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<std::size_t>(n) >= room) {
        menu_layout[*used] = '\0';
        return false;
    }
    *used += static_cast<std::size_t>(n);
    return true;
}

// Walks from the cursor in steps of +1 or -1, wrapping, to the next entry
// with a select function; back at the start it stays there.
void Menu_Step(Edict *ent, int step) {
    GameClient *client = G_ClientOf(ent);
    Menu *menu = client ? client->menu : nullptr;
    if (!menu) {
        G_Print("warning:  ent has no menu\n");
        return;
    }
    if (menu->cursor < 0)
        return;
    const int start = menu->cursor;
    int i = start;
    do {
        i += step;
        if (i >= menu->num_entries)
            i = 0;
        else if (i < 0)
            i = menu->num_entries - 1;
    } while (i != start && !Menu_Selectable(menu, i));
    menu->cursor = i;
    Menu_Refresh(ent);
}

}  // namespace

char Menu_ColourDigit(int flags) {
    switch (flags >> 4) {
    case 1: return '7';
    case 2: return '1';
    case 3: return '4';
    case 4: return '2';
    case 5: return '3';
    case 6: return '5';
    case 7: return '3';
    case 8: return '0';
    default: return '7';
    }
}

Menu *Menu_Open(Edict *ent, const MenuEntry *entries, int cursor, int num_entries, int x, int y, void *arg) {
    GameClient *client = G_ClientOf(ent);
    if (!client)
        return nullptr;
    if (client->menu) {
        G_Print("warning, ent already has a menu\n");
        Menu_Close(ent);
    }
    if (num_entries < 0 || !entries)
        num_entries = 0;

    Menu *menu = static_cast<Menu *>(G_Alloc(level_pool, static_cast<int>(sizeof(Menu))));
    menu->entries = static_cast<MenuEntry *>(G_Alloc(level_pool, num_entries * static_cast<int>(sizeof(MenuEntry))));
    for (int i = 0; i < num_entries; i++) {
        menu->entries[i] = entries[i];
        menu->entries[i].text = Menu_CopyText(entries[i].text);
    }
    menu->num_entries = num_entries;
    menu->x = x;
    menu->y = y;
    menu->arg = arg;

    if (!Menu_Selectable(menu, cursor)) {
        cursor = -1;
        for (int i = 0; i < num_entries && cursor < 0; i++)
            if (Menu_Selectable(menu, i))
                cursor = i;
    }
    menu->cursor = cursor;

    client->show_layout = 1;
    client->menu = menu;
    GI_Layout(ent, Menu_BuildLayout(ent));
    return menu;
}

void Menu_Close(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !client->menu)
        return;
    Menu *menu = client->menu;
    for (int i = 0; i < menu->num_entries; i++)
        Menu_FreeText(menu->entries[i].text);
    G_Free(menu->entries);
    G_Free(menu);
    client->menu = nullptr;
    client->show_layout = 0;
}

void Menu_SetEntry(MenuEntry *entry, const char *text, int flags, MenuSelectFn select) {
    Menu_FreeText(entry->text);
    entry->text = Menu_CopyText(text ? text : "");
    entry->flags = flags;
    entry->select = select;
}

const char *Menu_BuildLayout(Edict *ent) {
    const GameClient *client = G_ClientOf(ent);
    const Menu *menu = client ? client->menu : nullptr;
    if (!menu) {
        G_Print("warning:  ent has no menu\n");
        return nullptr;
    }

    int longest = 0;
    for (int i = 0; i < menu->num_entries; i++) {
        const char *text = menu->entries[i].text;
        if (text && text[0]) {
            const int len = static_cast<int>(std::strlen(text));
            if (len > longest)
                longest = len;
        }
    }
    const int width = 8 * longest + 24;
    const int height = 24 * menu->num_entries + 24;

    std::size_t used = 0;
    menu_layout[0] = '\0';
    if (!Menu_Append(&used, "size %d %d xv %d yv %d picn gfx/ui/jointeam ", width, height, menu->x, menu->y))
        return menu_layout;

    for (int i = 0; i < menu->num_entries; i++) {
        const MenuEntry &entry = menu->entries[i];
        if (!entry.text || !entry.text[0])
            continue;
        const char *t = entry.text[0] == '*' ? entry.text + 1 : entry.text;
        const int len = static_cast<int>(std::strlen(t));
        int column;
        switch (entry.flags & 3) {
        case 1: column = menu->x + width / 2 - 4 * len; break;
        case 2: column = menu->x + width - 8 * len - 12; break;
        default: column = menu->x + 12; break;
        }
        const bool at_cursor = i == menu->cursor;
        if (at_cursor)
            column -= 8;
        const char digit = Menu_ColourDigit(entry.flags);
        // A line goes in whole or not at all; the lines after one that
        // does not fit are left out.
        if (!Menu_Append(&used, "yv %d xv %d string \"^%c%s%s\" ", menu->y + 24 * i + 12, column, digit,
                         at_cursor ? "\r" : "", t))
            break;
    }
    return menu_layout;
}

void Menu_Refresh(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    if (!client || !client->menu) {
        G_Print("warning:  ent has no menu\n");
        return;
    }
    if (level.time - client->menu_time >= MENU_IMMEDIATE_GAP) {
        GI_Layout(ent, Menu_BuildLayout(ent));
        client->menu_time = level.time;
        client->menu_dirty = 0;
    }
    client->menu_time = level.time + MENU_RESEND_DELAY;
    client->menu_dirty = 1;
}

void Menu_Next(Edict *ent) { Menu_Step(ent, 1); }
void Menu_Prev(Edict *ent) { Menu_Step(ent, -1); }

void Menu_Select(Edict *ent) {
    GameClient *client = G_ClientOf(ent);
    Menu *menu = client ? client->menu : nullptr;
    if (!menu) {
        G_Print("warning:  ent has no menu\n");
        return;
    }
    if (!Menu_Selectable(menu, menu->cursor))
        return;
    // The select function may close this menu or open another.
    menu->entries[menu->cursor].select(ent, menu);
}
