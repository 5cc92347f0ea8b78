// The platform of programs made of scripted test clients: one UDP socket
// per client, a monotonic clock, and quiet stand-ins for the rest of what
// the core calls (no server, no client of the engine's own, no files).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_client.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

// Carries datagrams between the scripted clients and a server, and keeps the clock they run by.
// TC_RunClients is the centre: each pass gives every client its timers, asks the caller's `done`
// test, then polls the open sockets and drains the readable ones through TC_ReadPacket, which
// hands datagrams to TC_ReceivePacket. Replies come back through NET_SendPacket, which finds its
// socket through the shared tc_current, so that must point at the sending client first. Ports
// inside a NetAdr stay in network byte order throughout. A client needs its server address set
// before TC_OpenSocket, which picks the local address from it.
TcSendHook tc_send_hook;
std::FILE *tc_record;
int sys_current_time;

namespace {

// Datagrams read from one socket per wake-up, so one busy client cannot
// hold up the others.
constexpr int TC_MAX_READS = 64;

// errno of the last failed socket, bind, getsockname or send, kept because later calls may
// overwrite errno; NET_ErrorString turns it into text.
int sys_last_errno;

// Port text: one to five decimal digits, 1..65535.
bool TC_ParsePort(const char *text, unsigned *out) {
    unsigned v = 0;
    int digits = 0;
    for (; *text; text++) {
        // The digit limit is checked before the sum grows, so v never passes 99999 and cannot
        // overflow. "65535" passes, "65536" fails the range test below, and "123456" stops at its
        // sixth digit.
        if (*text < '0' || *text > '9' || ++digits > 5)
            return false;
        v = v * 10 + static_cast<unsigned>(*text - '0');
    }
    // An empty text, as after the colon in "host:", has no digits and fails; `out` is written only
    // on success.
    if (!digits || v < 1 || v > 65535)
        return false;
    *out = v;
    return true;
}

bool TC_ResolveHost(const char *host, byte ip[4]) {
    if (!*host)
        return false;
    if (std::strcmp(host, "localhost") == 0) {
        const byte loopback[4] = {127, 0, 0, 1};
        std::memcpy(ip, loopback, 4);
        return true;
    }
    in_addr addr;
    // Numeric addresses are settled here without a name lookup; inet_pton already yields network
    // byte order, so the four bytes are copied as they are.
    if (inet_pton(AF_INET, host, &addr) == 1) {
        std::memcpy(ip, &addr, 4);
        return true;
    }
    if (*host >= '0' && *host <= '9')
        return false;   // a malformed dotted address is not a name
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    bool found = false;
    // The first IPv4 result wins. The list is freed only after the address has been copied out of
    // it.
    for (const addrinfo *r = res; r && !found; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(ip, &reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr, 4);
            found = true;
        }
    }
    freeaddrinfo(res);
    return found;
}

bool TC_ParseAddressWithPort(const char *text, NetAdr *out, unsigned default_port) {
    char copy[128];
    if (std::strlen(text) >= sizeof copy)
        return false;   // cut, it would name another host
    Zv_strncpyz(copy, text, sizeof copy);
    unsigned port = default_port;
    // Splits at the last colon: "localhost:8080" gives host "localhost" and port 8080. Without a
    // colon the default port stays, and ":8080" fails later because its host is empty.
    if (char *colon = std::strrchr(copy, ':')) {
        if (!TC_ParsePort(colon + 1, &port))
            return false;
        *colon = 0;
    }
    // Built in a local so that a host that does not resolve leaves the caller's address untouched.
    NetAdr a{};
    a.kind = ADR_IP;
    if (!TC_ResolveHost(copy, a.ip))
        return false;
    a.port = htons(static_cast<std::uint16_t>(port));
    *out = a;
    return true;
}

void TC_Record(int way, const void *data, int length) {
    if (!tc_record || length < 0 || length > 0xffff)
        return;
    // Two length bytes hold at most 65535, hence the limit above. A length of 300 is written as 44
    // then 1, since 1 * 256 + 44 = 300.
    const byte head[3] = {static_cast<byte>(way), static_cast<byte>(length), static_cast<byte>(length >> 8)};
    std::fwrite(head, 1, sizeof head, tc_record);
    std::fwrite(data, 1, static_cast<std::size_t>(length), tc_record);
}

// Stops when the socket is drained or the read limit is reached; datagrams left over make the next
// poll report the socket readable again. The clock is read anew for each datagram.
void TC_ReadSocket(TestClient *cl) {
    for (int i = 0; i < TC_MAX_READS && TC_ReadPacket(cl, Sys_Milliseconds()); i++) {
    }
}

}  // namespace

bool TC_ParseAddress(const char *text, NetAdr *out) { return TC_ParseAddressWithPort(text, out, PORT_SERVER); }

bool TC_ReadPacket(TestClient *cl, int now) {
    for (;;) {
        if (cl->fd < 0)
            return false;
        byte data[NET_MESSAGE_SIZE];
        sockaddr_in sa{};
        socklen_t salen = sizeof sa;
        // With MSG_TRUNC the return value is the datagram's real length even when the buffer cut
        // it, which is how the test below notices an oversize one.
        const ssize_t n = recvfrom(cl->fd, data, sizeof data, MSG_TRUNC, reinterpret_cast<sockaddr *>(&sa), &salen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;   // drained, or an error to leave for the next wake-up
        }
        // As the engine's own layer: a datagram that fills the buffer is oversize.
        if (n >= static_cast<ssize_t>(sizeof data) || sa.sin_family != AF_INET)
            return true;
        NetAdr from{};
        from.kind = ADR_IP;
        std::memcpy(from.ip, &sa.sin_addr, 4);
        from.port = sa.sin_port;
        TC_Record(TC_RECORD_FROM_SERVER, data, static_cast<int>(n));
        TC_ReceivePacket(cl, &from, data, static_cast<int>(n), now);
        return true;
    }
}

bool TC_OpenSocket(TestClient *cl) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        sys_last_errno = errno;
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const bool loopback_net = cl->server.kind == ADR_IP && cl->server.ip[0] == 127;
    // The INADDR constants are in host order, so htonl is needed. A socket bound to the loopback
    // address could not reach a server on another host, hence the wider choice for those.
    a.sin_addr.s_addr = htonl(loopback_net ? INADDR_LOOPBACK : INADDR_ANY);
    a.sin_port = 0;
    socklen_t alen = sizeof a;
    // Binding to port 0 lets the system choose; getsockname then overwrites `a` with the port it
    // chose, which zvport may take below.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen) != 0) {
        sys_last_errno = errno;
        close(fd);
        return false;
    }
    cl->fd = fd;
    if (cl->zvport == 0)
        cl->zvport = ntohs(a.sin_port);
    return true;
}

void TC_CloseSocket(TestClient *cl) {
    if (cl->fd >= 0)
        close(cl->fd);
    cl->fd = -1;
}

bool TC_RunClients(TestClient *clients, int count, int msec, TcDoneFn done) {
    // The two arrays below have TC_MAX_CLIENTS slots, so clients past that number are not run.
    if (count > TC_MAX_CLIENTS)
        count = TC_MAX_CLIENTS;
    const int start = Sys_Milliseconds();
    pollfd fds[TC_MAX_CLIENTS];
    int owner[TC_MAX_CLIENTS];
    while (true) {
        const int now = Sys_Milliseconds();
        // Timers and `done` come before the time check, so even msec 0 gives each client one
        // TC_Frame and `done` one look.
        for (int i = 0; i < count; i++)
            TC_Frame(&clients[i], now);
        if (done && done(clients, count))
            return true;
        const int left = msec - Com_MsecDelta(now, start);
        if (left <= 0)
            return false;

        int nfds = 0;
        for (int i = 0; i < count; i++) {
            if (clients[i].fd < 0 || clients[i].state == TC_FREE || clients[i].state == TC_DISCONNECTED)
                continue;
            // Skipped clients leave no gap in fds, so owner maps back: with client 0 disconnected
            // and 1 and 2 live, fds[0] belongs to client 1.
            fds[nfds] = pollfd{clients[i].fd, POLLIN, 0};
            owner[nfds] = i;
            nfds++;
        }
        // Short waits keep the moves near their 33 ms beat.
        const int wait = left < 4 ? left : 4;
        const int ready = poll(fds, static_cast<nfds_t>(nfds), wait);
        // A timeout or an interrupted poll just starts the next pass, where the timers run again.
        if (ready <= 0)
            continue;
        for (int k = 0; k < nfds; k++)
            if (fds[k].revents & (POLLIN | POLLERR))
                TC_ReadSocket(&clients[owner[k]]);
    }
}

// ---------------------------------------------------------------------------
// Process, console and clock

void Sys_Error(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "Sys_Error: %s\n", text);
    std::fflush(stderr);
    std::_Exit(1);
}

void Sys_Quit() {
    // _Exit need not flush open streams, so buffered output such as the tc_record stream is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void Sys_Init() {}
char *Sys_ConsoleInput() { return nullptr; }

void Sys_ConsoleOutput(const char *text) {
    if (tc_verbose)
        std::fputs(text, stderr);
}

void Sys_PrintCPUInfo() {}

int Sys_Milliseconds() {
    // Set on the first call, so time counts from about 0 there. Each call also refreshes
    // sys_current_time.
    static const auto base = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base).count();
    // Stamps wrap like the engine's; differences go through Com_MsecDelta.
    sys_current_time = static_cast<int>(static_cast<std::uint32_t>(ms));
    return sys_current_time;
}

void Sys_Mkdir(const char *) {}
char *Sys_BeginFind(const char *, unsigned, unsigned) { return nullptr; }
char *Sys_FindNext(unsigned, unsigned) { return nullptr; }
void Sys_FindClose() {}
char *Sys_GetHomeDirectory() { return nullptr; }
void *Sys_LoadLibrary(int, void *) { return nullptr; }
void Sys_UnloadLibrary(int) {}

// ---------------------------------------------------------------------------
// Network

void NET_Init() {}
void NET_Config(bool) {}

void NET_SendPacket(int sock, int length, const void *data, NetAdr to) {
    if (length < 0)
        return;
    // Counted before the hook and the socket checks, so bytes_out also grows for packets that a
    // hook takes or that have no socket to leave by.
    if (sock == NS_CLIENT && tc_current)
        tc_current->count.bytes_out += length;
    if (tc_send_hook) {
        tc_send_hook(sock, &to, static_cast<const byte *>(data), length);
        return;
    }
    if (sock != NS_CLIENT || !tc_current || tc_current->fd < 0 || to.kind != ADR_IP)
        return;
    // Recorded before the send, so a datagram whose sendto fails is in the record as well.
    TC_Record(TC_RECORD_TO_SERVER, data, length);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, to.ip, 4);
    sa.sin_port = to.port;
    if (sendto(tc_current->fd, data, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr *>(&sa),
               sizeof sa) < 0) {
        sys_last_errno = errno;
        if (tc_verbose)
            std::fprintf(stderr, "client %i: send: %s\n", tc_current->index, std::strerror(errno));
    }
}

// Every client reads its own socket: the core's packet loop is not used.
bool NET_GetPacket(int, NetAdr *, SizeBuf *) { return false; }
void NET_Sleep(int) {}

// Compares the host part only, ignoring ports. Kinds other than the three handled here never
// match, not even themselves.
bool NET_CompareBaseAdr(const NetAdr *a, const NetAdr *b) {
    if (a->kind != b->kind)
        return false;
    if (a->kind == ADR_LOOPBACK)
        return true;
    if (a->kind == ADR_IP)
        return std::memcmp(a->ip, b->ip, sizeof a->ip) == 0;
    if (a->kind == ADR_IPX)
        return std::memcmp(a->ipx, b->ipx, sizeof a->ipx) == 0;
    return false;
}

bool NET_CompareAdr(const NetAdr *a, const NetAdr *b) {
    if (!NET_CompareBaseAdr(a, b))
        return false;
    return a->kind == ADR_LOOPBACK || a->port == b->port;
}

const char *NET_AdrToString(const NetAdr *a) {
    // One buffer shared by all calls: use or copy the text before the next call overwrites it.
    static char text[64];
    if (a->kind == ADR_LOOPBACK)
        Com_sprintf(text, sizeof text, "loopback");
    else
        Com_sprintf(text, sizeof text, "%i.%i.%i.%i:%u", a->ip[0], a->ip[1], a->ip[2], a->ip[3],
                    static_cast<unsigned>(ntohs(a->port)));
    return text;
}

// Default port 0 marks a text without a port, as a written ":0" is refused by TC_ParsePort.
bool NET_StringToAdr(const char *text, NetAdr *a) { return TC_ParseAddressWithPort(text, a, 0); }
bool NET_IsLocalAddress(const NetAdr *a) { return a->kind == ADR_LOOPBACK; }
const char *NET_ErrorString() { return std::strerror(sys_last_errno); }

// ---------------------------------------------------------------------------
// No server and no engine client in these programs

void SV_Init() {}
void SV_Frame(int) {}
void SV_Shutdown(const char *, bool) {}
void CL_Init() {}
void CL_Frame(int) {}
void CL_Shutdown() {}
void CL_Drop() {}
void Con_Print(const char *) {}
void Key_Init() {}
void SCR_LoadingPlaqueOff() {}
void SCR_BeginLoading() {}
void Cmd_ForwardToServer() {}
void Dev_InitMovementCvars() {}
