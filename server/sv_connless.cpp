// Out-of-band requests on the server socket (ping, info, challenges, remote
// console), the remote console's output redirection, and master heartbeats.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <ctime>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/subsystems.h"

const char *sv_random_device = "/dev/urandom";

namespace {

constexpr std::int64_t HEARTBEAT_MSEC = 300 * 1000;
constexpr std::int64_t HEARTBEAT_NOW = -9999999;     // forces one on the next frame
constexpr int INFO_LINE_CHARS = 63;
constexpr int RCON_COMMAND_SIZE = 1024;              // joined command text, terminator included

// A getinfo reply is one datagram: header, status text, then the echoed
// challenge. The echo is cut to this many characters so the tail always
// fits (masters send short numbers); the status text takes what is left.
constexpr const char GETINFO_HEADER[] = "infoResponse\n";
constexpr const char GETINFO_TAIL[] = "\\challenge\\";
constexpr int GETINFO_ECHO_CHARS = 127;
constexpr int GETINFO_FRAME_CHARS =
    (static_cast<int>(sizeof GETINFO_HEADER) - 1) + (static_cast<int>(sizeof GETINFO_TAIL) - 1);
static_assert(MAX_OOB_DATA - GETINFO_FRAME_CHARS - GETINFO_ECHO_CHARS >= MAX_INFO_STRING,
              "the server info always fits a getinfo reply");

// Each flushed piece of rcon output travels as "print\n" + text in one datagram.
constexpr const char RD_PACKET_HEADER[] = "print\n";
static_assert(static_cast<int>(sizeof RD_PACKET_HEADER) - 1 + SV_OUTPUTBUF_LENGTH - 1 <= MAX_OOB_DATA,
              "a full redirect buffer fits one out-of-band packet");

char sv_outputbuf[SV_OUTPUTBUF_LENGTH];

std::uint16_t SV_NetPort(int port) {
    return static_cast<std::uint16_t>(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

// Formats into out, cutting what does not fit: the replies that use it are
// meant to be cut.
void SV_FormatCut(char *out, std::size_t outsize, const char *fmt, ...) ZV_PRINTF(3, 4);
void SV_FormatCut(char *out, std::size_t outsize, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (std::vsnprintf(out, outsize, fmt, ap) < 0)
        out[0] = 0;
    va_end(ap);
}

int SV_CountPlayers() {
    int count = 0;
    if (!svs.clients)
        return 0;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state == CLIENT_CONNECTED || svs.clients[i].state == CLIENT_SPAWNED)
            count++;
    return count;
}

bool SV_IsPublicDedicated() {
    return Cvar_VariableValue("dedicated") != 0.0f && sv_public && sv_public->value != 0.0f;
}

// ---------------------------------------------------------------------------
// Challenge randomness

// getrandom(2), retried when a signal interrupts it.
bool SV_RandomFromSystem(void *out, std::size_t len) {
    auto *p = static_cast<unsigned char *>(out);
    while (len > 0) {
        const ssize_t got = getrandom(p, len, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SV_RandomFromDevice(void *out, std::size_t len) {
    const int fd = open(sv_random_device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto *p = static_cast<unsigned char *>(out);
    bool ok = true;
    while (len > 0) {
        const ssize_t got = read(fd, p, len);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = false;
            break;
        }
        p += got;
        len -= static_cast<std::size_t>(got);
    }
    close(fd);
    return ok;
}

std::uint64_t SV_Mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Last resort: clocks, addresses and a counter, so that two calls differ
// and a host cannot read the value off the time alone.
std::uint64_t SV_RandomFromClockAndAddress() {
    static std::uint64_t counter;
    timespec mono{}, wall{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    int local = 0;
    std::uint64_t h = SV_Mix64(++counter);
    h = SV_Mix64(h ^ (static_cast<std::uint64_t>(mono.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(mono.tv_nsec)));
    h = SV_Mix64(h ^ (static_cast<std::uint64_t>(wall.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(wall.tv_nsec)));
    h = SV_Mix64(h ^ reinterpret_cast<std::uintptr_t>(&local));
    h = SV_Mix64(h ^ reinterpret_cast<std::uintptr_t>(&counter));
    h = SV_Mix64(h ^ static_cast<std::uint64_t>(static_cast<unsigned>(Sys_Milliseconds())));
    std::uint64_t from = 0;
    std::memcpy(&from, net_from.ip, sizeof net_from.ip);
    return SV_Mix64(h ^ from ^ (static_cast<std::uint64_t>(net_from.port) << 32));
}

// ---------------------------------------------------------------------------
// Requests

void SVC_Ping() { Netchan_OutOfBandPrint(NS_SERVER, net_from, "ack"); }

void SVC_Ack() { Com_Printf("Ping acknowledge from %s\n", NET_AdrToString(&net_from)); }

// One line for server lists; nothing for single-player servers, and
// nothing for a full or an empty server unless the request asks for those.
void SVC_Info() {
    if (SV_MaxClients() == 1)
        return;

    char line[INFO_LINE_CHARS + 1];
    if (Zv_ParseInt(Cmd_Argv(1)) != PROTOCOL_VERSION) {
        SV_FormatCut(line, sizeof line, "%s: wrong version\n", sv_hostname->string);
    } else {
        const int count = SV_CountPlayers();
        const bool wantfull = std::strcmp(Cmd_Argv(2), "full") == 0 || std::strcmp(Cmd_Argv(3), "full") == 0;
        const bool wantempty = std::strcmp(Cmd_Argv(2), "empty") == 0 || std::strcmp(Cmd_Argv(3), "empty") == 0;
        if (count == SV_MaxClients() && !wantfull)
            return;
        if (count == 0 && !wantempty)
            return;
        SV_FormatCut(line, sizeof line, "%16s %8s %2i/%2i\n", sv_hostname->string, sv.name, count, SV_MaxClients());
    }
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "info\n%s", line);
}

// The server info and the player list for masters and browsers, in one
// datagram: the list stops at the first player that would not fit.
void SVC_GetInfo() {
    if (!SV_IsPublicDedicated())
        return;

    char echo[GETINFO_ECHO_CHARS + 1];
    Zv_strncpyz(echo, Cmd_Argv(1), sizeof echo);
    const std::size_t room = static_cast<std::size_t>(MAX_OOB_DATA - GETINFO_FRAME_CHARS) - std::strlen(echo);

    char status[MAX_OOB_DATA + 1];
    Zv_strncpyz(status, Cvar_Serverinfo(), room + 1);
    std::size_t len = std::strlen(status);

    char piece[MAX_STRING_CHARS];
    const int count = SV_CountPlayers();
    std::snprintf(piece, sizeof piece, "\\clients\\%i\n", count);
    if (len + std::strlen(piece) <= room) {
        std::memcpy(status + len, piece, std::strlen(piece) + 1);
        len += std::strlen(piece);
        for (int i = 0; svs.clients && i < SV_MaxClients(); i++) {
            const ServerClient *cl = &svs.clients[i];
            if (cl->state != CLIENT_CONNECTED && cl->state != CLIENT_SPAWNED)
                continue;
            const int score = cl->edict && cl->edict->client ? cl->edict->client->score : 0;
            const int n = std::snprintf(piece, sizeof piece, "%i %i \"%s\"\n", score, cl->ping, cl->name);
            if (n < 0 || len + static_cast<std::size_t>(n) > room)
                break;
            std::memcpy(status + len, piece, static_cast<std::size_t>(n) + 1);
            len += static_cast<std::size_t>(n);
        }
    }
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "%s%s%s%s", GETINFO_HEADER, status, GETINFO_TAIL, echo);
}

// One record per host, whatever its port. Records fill from the front and
// are never emptied while a game runs, so the first unused one ends the
// search; with none left the oldest is taken (ages are wrap-safe).
void SVC_GetChallenge() {
    const int now = Sys_Milliseconds();
    int found = -1;
    int oldest = 0;
    int oldest_age = INT_MIN;
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        const Challenge *c = &svs.challenges[i];
        // Challenges are never 0, so 0 marks a record never filled.
        if (c->challenge == 0) {
            oldest = i;
            break;
        }
        if (NET_CompareBaseAdr(&net_from, &c->adr)) {
            found = i;
            break;
        }
        const int age = Com_MsecDelta(now, c->time);
        if (age > oldest_age) {
            oldest = i;
            oldest_age = age;
        }
    }
    if (found < 0) {
        found = oldest;
        svs.challenges[found].challenge = SV_NewChallenge();
        svs.challenges[found].adr = net_from;
        svs.challenges[found].time = now;
    }
    Netchan_OutOfBandPrint(NS_SERVER, net_from, "challenge %i", svs.challenges[found].challenge);
}

// No early exit, so the time tells nothing of how much of a guess was
// right: the whole of the longer text is compared, and a length difference
// counts as a mismatch.
bool SV_RconPasswordMatches(const char *guess, const char *password) {
    const std::size_t glen = std::strlen(guess), plen = std::strlen(password);
    const std::size_t n = glen > plen ? glen : plen;
    unsigned diff = glen != plen ? 1u : 0u;
    for (std::size_t i = 0; i < n; i++) {
        const unsigned a = i < glen ? static_cast<unsigned char>(guess[i]) : 0u;
        const unsigned b = i < plen ? static_cast<unsigned char>(password[i]) : 0u;
        diff |= a ^ b;
    }
    return diff == 0;
}

// The command for the log: whatever follows the word rcon_password (in any
// letter case, as cvar names are) is hidden, since it may be a new password.
void SV_MaskRconCommand(const char *command, char *out, std::size_t outsize) {
    constexpr const char key[] = "rcon_password";
    constexpr std::size_t keylen = sizeof key - 1;
    Zv_strncpyz(out, command, outsize);
    for (std::size_t at = 0; out[at]; at++) {
        if (Zv_strnicmp(out + at, key, keylen) != 0)
            continue;
        const std::size_t end = at + keylen;
        std::size_t rest = end;
        while (out[rest] == ' ' || out[rest] == '\t')
            rest++;
        if (!out[rest])
            return;
        out[end] = 0;
        const std::size_t len = std::strlen(out);
        std::snprintf(out + len, outsize - len, " ********");
        return;
    }
}

// A word the tokenizer empties for its length (every byte up to a space
// and above 0x7f counts as a blank there).
bool SV_LineHasOverlongWord(const char *line) {
    int run = 0;
    for (const char *c = line; *c; c++) {
        run = static_cast<signed char>(*c) <= ' ' ? 0 : run + 1;
        if (run >= MAX_TOKEN_CHARS)
            return true;
    }
    return false;
}

void SVC_RemoteCommand(const char *line) {
    const bool valid = rcon_password->string[0] && SV_RconPasswordMatches(Cmd_Argv(1), rcon_password->string);

    // Arguments from the second on, each followed by a space. A text that
    // does not fit is refused rather than run cut, and so is a line the
    // tokenizer already cut: more words than it keeps, or a word it emptied
    // (a quoted one it shortened leaves too long a text).
    char command[RCON_COMMAND_SIZE];
    std::size_t len = 0;
    bool toolong = Cmd_Argc() >= MAX_STRING_TOKENS || SV_LineHasOverlongWord(line);
    command[0] = 0;
    for (int i = 2; i < Cmd_Argc() && !toolong; i++) {
        const char *arg = Cmd_Argv(i);
        const std::size_t arglen = std::strlen(arg);
        if (len + arglen + 1 >= sizeof command) {
            toolong = true;
            break;
        }
        std::memcpy(command + len, arg, arglen);
        command[len + arglen] = ' ';
        len += arglen + 1;
        command[len] = 0;
    }

    char logged[RCON_COMMAND_SIZE + 16];
    SV_MaskRconCommand(command, logged, sizeof logged);
    Com_Printf(valid ? "Rcon from %s:\n%s\n" : "Bad rcon from %s:\n%s\n", NET_AdrToString(&net_from), logged);

    Com_BeginRedirect(RD_PACKET, sv_outputbuf, SV_OUTPUTBUF_LENGTH, SV_FlushRedirect);
    if (!valid)
        Com_Printf("Bad rcon_password.\n");
    else if (toolong)
        Com_Printf("Rcon command too long: not run.\n");
    else
        Cmd_ExecuteString(command);
    Com_EndRedirect();
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

std::int32_t SV_NewChallenge() {
    std::uint32_t bits = 0;
    if (!SV_RandomFromSystem(&bits, sizeof bits) && !SV_RandomFromDevice(&bits, sizeof bits))
        bits = static_cast<std::uint32_t>(SV_RandomFromClockAndAddress() >> 16);
    // 1..0x7fffffff: travels as non-negative text, and 0 marks an unused record.
    return static_cast<std::int32_t>(bits % 0x7fffffffu + 1u);
}

void SV_ConnectionlessPacket() {
    MSG_BeginReading(&net_message);
    MSG_ReadLong(&net_message);   // the -1

    char line[MAX_PACKETLEN];
    Zv_strncpyz(line, MSG_ReadStringLine(&net_message), sizeof line);
    Cmd_TokenizeString(line, false);

    const char *c = Cmd_Argv(0);
    Com_DPrintf("Packet %s : %s\n", NET_AdrToString(&net_from), c);

    if (std::strcmp(c, "ping") == 0)
        SVC_Ping();
    else if (std::strcmp(c, "ack") == 0)
        SVC_Ack();
    else if (std::strcmp(c, "info") == 0)
        SVC_Info();
    else if (std::strcmp(c, "getinfo") == 0)
        SVC_GetInfo();
    else if (std::strcmp(c, "getchallenge") == 0)
        SVC_GetChallenge();
    else if (std::strcmp(c, "connect") == 0)
        SVC_DirectConnect();
    else if (std::strcmp(c, "rcon") == 0)
        SVC_RemoteCommand(line);
    else
        Com_Printf("bad connectionless packet from %s:\n%s\n", NET_AdrToString(&net_from), line);
}

void SV_FlushRedirect(int kind, char *text) {
    if (kind == RD_PACKET) {
        Netchan_OutOfBandPrint(NS_SERVER, net_from, "%s%s", RD_PACKET_HEADER, text);
        return;
    }
    if (kind != RD_CLIENT || !sv_client || SV_IsFakeClient(sv_client))
        return;
    // Quotes become apostrophes so the command keeps its framing.
    char command[SV_OUTPUTBUF_LENGTH + 16];
    int len = std::snprintf(command, sizeof command, "pr %i \"", PRINT_HIGH);
    for (const char *p = text; *p && len < static_cast<int>(sizeof command) - 2; p++)
        command[len++] = *p == '"' ? '\'' : *p;
    command[len++] = '"';
    command[len] = 0;
    SV_ReliableCommand(sv_client, svc_servercmd, command);
}

void SV_SendHeartbeat() {
    if (!SV_IsPublicDedicated())
        return;
    // A map start resets the time base.
    if (svs.realtime < svs.last_heartbeat)
        svs.last_heartbeat = svs.realtime;
    if (svs.realtime - svs.last_heartbeat < HEARTBEAT_MSEC)
        return;
    svs.last_heartbeat = svs.realtime;
    for (const NetAdr &master : master_adr) {
        if (!master.port)
            continue;
        Com_Printf("Sending heartbeat to %s\n", NET_AdrToString(&master));
        Netchan_OutOfBandPrint(NS_SERVER, master, "heartbeat %s\n", ENGINE_NAME);
    }
}

void SV_SetMaster_f() {
    if (Cvar_VariableValue("dedicated") == 0.0f) {
        Com_Printf("Only dedicated servers use masters.\n");
        return;
    }
    Cvar_Set("sv_public", "1");
    for (int i = 1; i < MAX_MASTERS; i++)
        std::memset(&master_adr[i], 0, sizeof master_adr[i]);

    int slot = 1;
    for (int i = 1; i < Cmd_Argc() && slot < MAX_MASTERS; i++) {
        NetAdr adr{};
        if (!NET_StringToAdr(Cmd_Argv(i), &adr)) {
            Com_Printf("Bad address: %s\n", Cmd_Argv(i));
            continue;
        }
        if (adr.port == 0)
            adr.port = SV_NetPort(PORT_MASTER);
        master_adr[slot++] = adr;
        Com_Printf("Master server at %s\n", NET_AdrToString(&adr));
    }
    svs.last_heartbeat = HEARTBEAT_NOW;
}

void SV_Heartbeat_f() { svs.last_heartbeat = HEARTBEAT_NOW; }
