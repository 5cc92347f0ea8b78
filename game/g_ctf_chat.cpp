// Team chat: a line to the sender's side, its "%" macros expanded into
// where the sender is, what it carries and who is near.

#include <cctype>
#include <cstring>

#include "game/g_local.h"

namespace {

// An expanded line holds at most 254 characters, which leaves the 256-byte buffer room for the
// terminator on both ways of writing to it in CTFTeamSay. With TEAM_LINE_MAX at 256, the
// single-character writes would put that terminator one byte past the end.
constexpr int TEAM_LINE_SIZE = 256;
constexpr int TEAM_LINE_MAX = 254;       // characters of the expanded line
constexpr int MACRO_SIZE = 256;
constexpr int NEARBY_SIZE = 1024;
constexpr int MAX_LOCATION_COLOUR = 7;

// Appends src while the whole stays below limit characters; false when it
// would not fit (nothing is then appended).
bool G_AppendWithin(char *dest, int dest_size, const char *src, int limit) {
    const std::size_t have = std::strlen(dest);
    const std::size_t add = std::strlen(src);
    // The sums leave out the terminator, so reaching the limit already counts as too long. With a
    // limit of 254 and 250 characters present, 3 more are appended and 4 more are refused.
    if (have + add >= static_cast<std::size_t>(limit) || have + add >= static_cast<std::size_t>(dest_size))
        return false;
    std::memcpy(dest + have, src, add + 1);
    return true;
}

void G_CopyOut(char *out, int size, const char *text) {
    // A size of zero or less is turned away here, because the cast would make a huge buffer length
    // of a negative one.
    if (size > 0)
        Zv_strncpyz(out, text, static_cast<std::size_t>(size));
}

}  // namespace

void CTFMacroLocation(Edict *ent, char *out, int size) {
    G_CopyOut(out, size, "");
    Edict *best = nullptr;
    float best_distance = 0.0f;
    for (Edict *loc = nullptr; (loc = G_FindByFieldString(loc, &Edict::classname, "target_location"));) {
        // A location without a message names no place.
        if (!loc->message || !loc->message[0] || !GI_InPVS(ent->shared.s.origin, loc->shared.s.origin))
            continue;
        vec3_t d;
        VectorSubtract(loc->shared.s.origin, ent->shared.s.origin, d);
        const float distance = VectorLength(d);
        // On equal distances the later one wins.
        if (!best || distance <= best_distance) {
            best = loc;
            best_distance = distance;
        }
    }
    if (!best)
        return;
    // Counts from 1 to 7 give a single colour digit: a count of 2 with the message "Bridge"
    // becomes "^2Bridge^7". With other counts the message goes out plain.
    if (best->count >= 1 && best->count <= MAX_LOCATION_COLOUR)
        Com_sprintf(out, static_cast<std::size_t>(size), "%c%c%s^7", '^', '0' + best->count, best->message);
    else
        G_CopyOut(out, size, best->message);
}

void CTFMacroArmor(Edict *ent, char *out, int size) {
    G_CopyOut(out, size, "");
    const int power = G_PowerArmorType(ent);
    const int cells = G_PowerArmorCells(ent);
    if (power && cells) {
        Com_sprintf(out, static_cast<std::size_t>(size), "%s with %i cells ",
                    power == 1 ? "Power Screen" : "Power Shield", cells);
    }
    const int armor = G_ArmorIndex(ent);
    if (armor) {
        const Item *item = G_ItemByIndex(armor);
        char part[MACRO_SIZE];
        // When power armor has already been written, "and " joins the two parts, as in "Power
        // Screen with 40 cells and 50 units of" plus the item's name. An empty out means there is
        // nothing to join.
        Com_sprintf(part, sizeof part, "%s%i units of %s", out[0] ? "and " : "",
                    G_ClientOf(ent)->lasting.inventory[armor], item && item->pickup_name ? item->pickup_name : "");
        G_AppendWithin(out, size, part, size);
    }
    if (!out[0])
        G_CopyOut(out, size, "no armor");
}

void CTFMacroHealth(Edict *ent, char *out, int size) {
    if (ent->health <= 0)
        G_CopyOut(out, size, "dead");
    else
        Com_sprintf(out, static_cast<std::size_t>(size), "%i health", ent->health);
}

void CTFMacroTech(Edict *ent, char *out, int size) {
    const Item *tech = CTFCarriedTech(ent);
    if (tech)
        Com_sprintf(out, static_cast<std::size_t>(size), "the %s", tech->pickup_name ? tech->pickup_name : "");
    else
        G_CopyOut(out, size, "no powerup");
}

void CTFMacroWeapon(Edict *ent, char *out, int size) {
    const GameClient *client = G_ClientOf(ent);
    const Item *weapon = client ? client->lasting.weapon : nullptr;
    G_CopyOut(out, size, weapon && weapon->pickup_name ? weapon->pickup_name : "none");
}

// Names are written one step late: a visible player waits in pending until another turns up, so
// that the last can be joined with " and ". Players A, B and C build up as "A", "A, B" and "A, B
// and C"; one player alone gives just "A".
void CTFMacroNearby(Edict *ent, char *out, int size) {
    char list[NEARBY_SIZE];
    list[0] = '\0';
    const char *pending = nullptr;
    int named = 0;
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *who = &game.edicts[i];
        if (!who->shared.inuse || !who->shared.client || who == ent)
            continue;
        if (!CTFCanSee(who, ent))
            continue;
        if (pending) {
            // The 3 covers ", " and the terminator; the closing join further down needs 6 for "
            // and " and the terminator. A name that does not fit is left out whole.
            const std::size_t need = std::strlen(list) + std::strlen(pending) + 3;
            if (need < sizeof list) {
                if (named)
                    G_AppendWithin(list, sizeof list, ", ", sizeof list);
                G_AppendWithin(list, sizeof list, pending, sizeof list);
            }
            named++;
        }
        pending = G_ClientOf(who)->lasting.name;
    }
    if (!pending) {
        G_CopyOut(out, size, "no one");
        return;
    }
    const std::size_t need = std::strlen(list) + std::strlen(pending) + 6;
    if (need < sizeof list) {
        if (named)
            G_AppendWithin(list, sizeof list, " and ", sizeof list);
        G_AppendWithin(list, sizeof list, pending, sizeof list);
    }
    G_CopyOut(out, size, list);
}

void CTFTeamSay(Edict *ent, const char *text) {
    GameClient *client = ent ? G_ClientOf(ent) : nullptr;
    if (!client || !text)
        return;
    // Refused chat ends here, before any macro searches the entities or the client list.
    if (G_ChatFloodCheck(ent))
        return;

    char said[MAX_STRING_CHARS];
    Zv_strncpyz(said, text, sizeof said);
    const char *msg = said;
    if (said[0] == '"') {
        // The quotes go; a lone one leaves nothing.
        const std::size_t len = std::strlen(said);
        if (len >= 2)
            said[len - 1] = '\0';
        msg = said + 1;
    }

    char line[TEAM_LINE_SIZE];
    int length = 0;
    line[0] = '\0';
    for (const char *p = msg; *p && length < TEAM_LINE_MAX; p++) {
        if (*p != '%') {
            line[length++] = *p;
            line[length] = '\0';
            continue;
        }
        // The character after the sign picks the macro. One that names none is copied without the
        // sign, so "%%" gives a single "%", and a "%" at the very end of the text is dropped.
        p++;
        if (!*p)
            break;
        char expansion[MACRO_SIZE];
        expansion[0] = '\0';
        bool macro = true;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // above 127 can have. Upper and lower case pick the same macro.
        switch (std::tolower(static_cast<unsigned char>(*p))) {
        case 'l':
            CTFMacroLocation(ent, expansion, sizeof expansion);
            // This continue belongs to the for loop, not the switch: without a known location the
            // macro vanishes from the line and the text goes on after it.
            if (!expansion[0])
                continue;
            break;
        case 'a':
            CTFMacroArmor(ent, expansion, sizeof expansion);
            break;
        case 'h':
            CTFMacroHealth(ent, expansion, sizeof expansion);
            break;
        case 't':
            CTFMacroTech(ent, expansion, sizeof expansion);
            break;
        case 'w':
            CTFMacroWeapon(ent, expansion, sizeof expansion);
            break;
        case 'n':
            CTFMacroNearby(ent, expansion, sizeof expansion);
            break;
        default:
            macro = false;
            break;
        }
        if (!macro) {
            line[length++] = *p;
            line[length] = '\0';
            continue;
        }
        // An expansion goes in whole or not at all, and shorter text after a refused one can still
        // be added. length must follow the string here, since the single-character writes use it
        // as their index.
        if (G_AppendWithin(line, sizeof line, expansion, TEAM_LINE_MAX))
            length = static_cast<int>(std::strlen(line));
    }

    const int side = client->level_data.ctf_side;
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *who = &game.edicts[i];
        if (!who->shared.inuse || !who->shared.client)
            continue;
        // The sender's own slot passes this test too, so senders see their own line. Players on
        // side 0 likewise reach the others on side 0.
        if (G_ClientOf(who)->level_data.ctf_side != side)
            continue;
        G_PrintMsg(who, PRINT_CHAT, "%s%s: %s\n", client->lasting.name, "^6", line);
    }
}
