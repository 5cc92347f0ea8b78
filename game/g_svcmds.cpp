// The operator's "sv" words and the address filter that decides which
// client addresses may connect.

#include <cstdio>
#include <cstring>

#include "game/g_local.h"

// Entries below num_ip_filters are in use or marked free by a compare of IP_FILTER_FREE; entries
// above the count are stale and must not be read. Byte 0 of each word is the first part of the
// address, so 192.168 is stored as compare 0x0000A8C0 with mask 0x0000FFFF.
IpFilter ip_filters[MAX_IP_FILTERS];
int num_ip_filters;

namespace {

constexpr int MAX_FILTER_DIGITS = 127;   // one part of a filter text

std::uint8_t G_FilterByte(std::uint32_t word, int i) { return static_cast<std::uint8_t>(word >> (8 * i)); }

// Only slots below the count are searched, so -1 means that no hole is left, not that the array is
// full. Svcmd_AddIp_f tells the two apart.
int G_FreeFilterSlot() {
    for (int i = 0; i < num_ip_filters; i++)
        if (ip_filters[i].compare == IP_FILTER_FREE)
            return i;
    return -1;
}

void Svcmd_Dispatch(const char *word);

}  // namespace

// Accepts four decimal parts of one to three digits, each at most 255, with an optional colon and
// port of one to five digits up to 65535. The digit limits also keep value and port far from
// overflow.
bool G_AddressWellFormed(const char *text) {
    const char *c = text;
    for (int part = 0; part < 4; part++) {
        // The pointer moves past a dot only from the second part on, since the test of part stops
        // the expression first.
        if (part > 0 && *c++ != '.')
            return false;
        int digits = 0;
        int value = 0;
        while (*c >= '0' && *c <= '9') {
            value = value * 10 + (*c - '0');
            if (++digits > 3)
                return false;
            c++;
        }
        if (!digits || value > 255)
            return false;
    }
    if (!*c)
        return true;
    if (*c++ != ':')
        return false;
    int digits = 0;
    long port = 0;
    while (*c >= '0' && *c <= '9') {
        port = port * 10 + (*c - '0');
        if (++digits > 5)
            return false;
        c++;
    }
    return digits && !*c && port <= 65535;
}

// Returns 1 and fills out, or returns 0 and leaves out untouched. The text may stop after any
// part, and parts not given stay 0 in both words and so match anything.
int G_ParseIpFilter(const char *text, IpFilter *out) {
    std::uint8_t mask[4] = {0, 0, 0, 0};
    std::uint8_t compare[4] = {0, 0, 0, 0};
    const char *c = text ? text : "";
    for (int i = 0; i < 4; i++) {
        const char *part = c;
        if (*c < '0' || *c > '9') {
            G_Print("Bad filter address: %.512s\n", part);
            return 0;
        }
        char digits[MAX_FILTER_DIGITS + 1];
        int n = 0;
        while (*c >= '0' && *c <= '9') {
            // A run that does not fit is no address, never a cut one.
            if (n == MAX_FILTER_DIGITS) {
                G_Print("Bad filter address: %.512s\n", part);
                return 0;
            }
            digits[n++] = *c++;
        }
        digits[n] = '\0';
        compare[i] = static_cast<std::uint8_t>(Zv_ParseInt(digits) & 0xFF);
        mask[i] = compare[i] ? 0xFF : 0;
        if (!*c)
            break;
        c++;
    }
    out->mask = static_cast<std::uint32_t>(mask[0]) | static_cast<std::uint32_t>(mask[1]) << 8 |
                static_cast<std::uint32_t>(mask[2]) << 16 | static_cast<std::uint32_t>(mask[3]) << 24;
    out->compare = static_cast<std::uint32_t>(compare[0]) | static_cast<std::uint32_t>(compare[1]) << 8 |
                   static_cast<std::uint32_t>(compare[2]) << 16 | static_cast<std::uint32_t>(compare[3]) << 24;
    return 1;
}

// Returns non-zero to refuse the address. With filterban 1 a match is refused and the rest are let
// in; with filterban 0 only a match is let in.
int G_FilterPacket(const char *address) {
    // What does not read as an address is refused, whatever the filters say.
    if (!address || !G_AddressWellFormed(address))
        return 1;
    std::uint8_t m[4] = {0, 0, 0, 0};
    const char *p = address;
    int i = 0;
    while (*p && i < 4) {
        m[i] = 0;
        while (*p >= '0' && *p <= '9') {
            m[i] = static_cast<std::uint8_t>(m[i] * 10 + (*p - '0'));
            p++;
        }
        // The port takes no part in the match, so a filter covers a client whatever port it uses.
        if (!*p || *p == ':')
            break;
        i++;
        p++;
    }
    const std::uint32_t in = static_cast<std::uint32_t>(m[0]) | static_cast<std::uint32_t>(m[1]) << 8 |
                             static_cast<std::uint32_t>(m[2]) << 16 | static_cast<std::uint32_t>(m[3]) << 24;
    const int ban = G_CvarInt(filterban);
    for (int n = 0; n < num_ip_filters; n++)
        if ((in & ip_filters[n].mask) == ip_filters[n].compare)
            return ban;
    return ban == 0 ? 1 : 0;
}

void Svcmd_Test_f() { G_Print("Svcmd_Test_f()\n"); }

void Svcmd_AddIp_f() {
    if (GI_CmdArgc() < 3) {
        G_Print("Usage:  addip <ip-mask>\n");
        return;
    }
    // Holes are reused before the list grows, so a list that has reached MAX_IP_FILTERS can still
    // take a filter if one of its slots is free.
    int slot = G_FreeFilterSlot();
    if (slot < 0) {
        if (num_ip_filters >= MAX_IP_FILTERS) {
            G_Print("IP filter list is full\n");
            return;
        }
        // The slot is claimed before the text is parsed. A bad text therefore marks it free for
        // the next addip and leaves the count alone.
        slot = num_ip_filters++;
    }
    if (!G_ParseIpFilter(GI_CmdArgv(2), &ip_filters[slot]))
        ip_filters[slot].compare = IP_FILTER_FREE;
}

void Svcmd_RemoveIp_f() {
    if (GI_CmdArgc() < 3) {
        G_Print("Usage:  sv removeip <ip-mask>\n");
        return;
    }
    IpFilter f;
    if (!G_ParseIpFilter(GI_CmdArgv(2), &f))
        return;
    for (int i = 0; i < num_ip_filters; i++) {
        // Mask and compare must both agree, so removeip needs the same parts addip was given. Only
        // the first match goes; a filter added twice has to be removed twice.
        if (ip_filters[i].mask == f.mask && ip_filters[i].compare == f.compare) {
            for (int j = i + 1; j < num_ip_filters; j++)
                ip_filters[j - 1] = ip_filters[j];
            num_ip_filters--;
            G_Print("Removed.\n");
            return;
        }
    }
    G_Print("Didn't find %.512s.\n", GI_CmdArgv(2));
}

void Svcmd_ListIp_f() {
    G_Print("Filter list:\n");
    for (int i = 0; i < num_ip_filters; i++) {
        const std::uint32_t c = ip_filters[i].compare;
        G_Print("%3i.%3i.%3i.%3i\n", G_FilterByte(c, 0), G_FilterByte(c, 1), G_FilterByte(c, 2), G_FilterByte(c, 3));
    }
}

void Svcmd_WriteIp_f() {
    const Cvar *game_dir = GI_CvarGet("fs_game", "", 0);
    const char *folder = game_dir && game_dir->string ? game_dir->string : "";
    // With no game folder set, the list goes to the base directory.
    if (!folder[0]) {
        const Cvar *base = GI_CvarGet("fs_basedir", "", 0);
        folder = base && base->string ? base->string : "";
    }
    char name[MAX_OSPATH];
    const int length = std::snprintf(name, sizeof name, "%s/listip.cfg", folder);
    // snprintf returns the length it wanted, so a value at or above the buffer size means the path
    // was cut and must not be opened.
    if (length < 0 || length >= static_cast<int>(sizeof name)) {
        G_Print("Couldn't open %s/listip.cfg\n", folder);
        return;
    }
    G_Print("Writing %s.\n", name);
    std::FILE *f = std::fopen(name, "wb");
    if (!f) {
        G_Print("Couldn't open %s\n", name);
        return;
    }
    bool ok = std::fprintf(f, "set filterban %d\n", G_CvarInt(filterban)) > 0;
    for (int i = 0; i < num_ip_filters && ok; i++) {
        const std::uint32_t c = ip_filters[i].compare;
        // A free slot would come back as a ban of 255.255.255.255.
        if (c == IP_FILTER_FREE)
            continue;
        ok = std::fprintf(f, "sv addip %i.%i.%i.%i\n", G_FilterByte(c, 0), G_FilterByte(c, 1), G_FilterByte(c, 2),
                          G_FilterByte(c, 3)) > 0;
    }
    // fclose stands first so that the file is closed even after a failed write. Its own result
    // counts too, because buffered text may fail only when it is flushed here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A half-written list would restore fewer bans than the operator set.
        std::remove(name);
        G_Print("Couldn't write %s\n", name);
    }
}

namespace {

struct ServerCommandRow {
    const char *word;
    void (*run)();
};

constexpr ServerCommandRow server_commands[] = {
    {"test", Svcmd_Test_f},         {"addip", Svcmd_AddIp_f},   {"removeip", Svcmd_RemoveIp_f},
    {"listip", Svcmd_ListIp_f},     {"writeip", Svcmd_WriteIp_f},
};

// Word 1 picks the row and the handlers read their own argument as word 2, which is why they ask
// for an argument count of at least 3.
void Svcmd_Dispatch(const char *word) {
    for (const ServerCommandRow &row : server_commands) {
        if (!Zv_stricmp(word, row.word)) {
            row.run();
            return;
        }
    }
    G_Print("Unknown server command \"%.512s\"\n", word);
}

}  // namespace

void G_ServerCommand() { Svcmd_Dispatch(GI_CmdArgv(1)); }

void G_ResetIpFilters() {
    std::memset(ip_filters, 0, sizeof ip_filters);
    // A zeroed entry has mask 0 and compare 0, which would match every address. The count of 0 is
    // what keeps these entries out of G_FilterPacket.
    num_ip_filters = 0;
}
