// UDP sockets and the in-process loopback.
//
// Two socket sides, client and server, each with one non-blocking UDP
// socket while the engine is in multiplayer mode; the loopback carries
// packets between the two sides of one engine and always works. IPX
// addresses parse and print, but this system has no IPX sockets.

#include "unix/net_udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

// One queued packet. NET_SendLoopPacket keeps datalen within 0..LOOPBACK_PACKET_SIZE, so the
// reader can cast it to an unsigned size without a further check.
struct LoopbackPacket {
    byte data[LOOPBACK_PACKET_SIZE];
    int datalen;
};

// The queue of packets waiting for one side: side n reads loopbacks[n], and the opposite side
// writes to it. There is no lock around the counts or the slots.
struct Loopback {
    LoopbackPacket msgs[LOOPBACK_SLOTS];
    // Both counts only ever grow and wrap in unsigned arithmetic (a listen
    // server runs for weeks); the slot is the count mod 4.
    std::uint32_t get;
    // The count of packets ever queued. send - get is the backlog, and it stays right across the
    // wrap: get 0xFFFFFFFE with send 1 gives 3.
    std::uint32_t send;
};
// Masking equals the modulo only for a power of two: 5 & 3 is slot 1, as is 5 mod 4. It also keeps
// the slot sequence unbroken when the counts wrap at 2^32.
static_assert((LOOPBACK_SLOTS & (LOOPBACK_SLOTS - 1)) == 0, "slot index is a mask");

Loopback loopbacks[2];
int ip_sockets[2] = {-1, -1};   // -1: not open
// The mode last set through NET_Config. It starts false, so a first NET_Config(false) does
// nothing.
bool net_multiplayer;
// Held in network byte order, so NET_NetadrToSockadr copies it into the socket address without
// swapping.
byte broadcast_ip[4] = {255, 255, 255, 255};

Cvar *noudp;
Cvar *noipx;
Cvar *net_shownet;

// Datagrams dropped in one NET_GetPacket call before it stops reading the
// socket, so junk cannot starve the packets behind it nor hold the frame.
constexpr int NET_MAX_DISCARDS = 64;

// The variable is looked up on each call rather than cached; while it does not exist the engine
// counts as not dedicated.
bool NET_Dedicated() {
    const Cvar *d = Cvar_FindVar("dedicated");
    return d && d->value != 0;
}

int NET_CvarInt(const char *name, const char *def) {
    return static_cast<int>(Cvar_Get(name, def, CVAR_NOSET)->value);
}

// Keeps the low 16 bits, then swaps to network order. NetAdr ports are stored in that order, so
// they must go through here when they come from a number.
std::uint16_t NET_HostToNetShort(unsigned port) { return htons(static_cast<std::uint16_t>(port)); }

// NetAdr already holds address and port in network order, so both are copied as they are. A
// broadcast takes its address from broadcast_ip and ignores a->ip, but still uses its own port.
void NET_NetadrToSockadr(const NetAdr *a, sockaddr_in *s) {
    std::memset(s, 0, sizeof *s);
    s->sin_family = AF_INET;
    if (a->kind == ADR_BROADCAST)
        std::memcpy(&s->sin_addr, broadcast_ip, 4);
    else
        std::memcpy(&s->sin_addr, a->ip, 4);
    s->sin_port = a->port;
}

// Clearing first leaves the IPX bytes zero, so that addresses built from the same sender have the
// same contents.
void NET_SockadrToNetadr(const sockaddr_in *s, NetAdr *a) {
    std::memset(a, 0, sizeof *a);
    a->kind = ADR_IP;
    std::memcpy(a->ip, &s->sin_addr, 4);
    a->port = s->sin_port;
}

// Port text: one to five decimal digits, at most 65535.
bool NET_ParsePort(const char *text, unsigned *out) {
    unsigned v = 0;
    int digits = 0;
    for (; *text; text++) {
        // The digit limit is tested before the arithmetic, so v never exceeds 99999 and cannot
        // overflow; the range check after the loop then refuses 65536 to 99999. Leading zeros
        // count as digits, so "000080" is refused.
        if (*text < '0' || *text > '9' || ++digits > 5)
            return false;
        v = v * 10 + static_cast<unsigned>(*text - '0');
    }
    // Empty text ends here, which makes "host:" an error rather than port 0. *out is written only
    // on success.
    if (!digits || v > 65535)
        return false;
    *out = v;
    return true;
}

int NET_HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "nnnnnnnn:hhhhhhhhhhhh:port", where the first 8 hex digits fill ipx[0..3] and the next 12
// fill ipx[4..9]. The caller must already have checked the length and both colons, because the
// port is taken from offset 22 without looking.
bool NET_ParseIPX(const char *text, NetAdr *a) {
    NetAdr r{};
    r.kind = ADR_IPX;
    int at = 0;
    for (int i = 0; i < 10; i++) {
        // Four bytes use offsets 0 to 7, so the fifth finds at == 8 and steps over the colon. The
        // tenth byte then reads offsets 19 and 20, just before the second colon.
        if (at == 8)
            at = 9;   // the colon between network and node
        const int hi = NET_HexDigit(text[at]);
        // The second digit is read only if the first was valid, so a terminator in the first place
        // is never stepped over.
        const int lo = hi < 0 ? -1 : NET_HexDigit(text[at + 1]);
        if (lo < 0)
            return false;
        r.ipx[i] = static_cast<byte>(hi * 16 + lo);
        at += 2;
    }
    unsigned port;
    if (!NET_ParsePort(text + 22, &port))
        return false;
    // The address is built in a local and copied out at the end, so a failed parse leaves the
    // caller's value alone.
    r.port = NET_HostToNetShort(port);
    *a = r;
    return true;
}

// Host text into an IPv4 address: a dotted address when it begins with a
// digit (nothing else is tried then), otherwise the first IPv4 address the
// name resolves to.
bool NET_ResolveHost(const char *host, byte ip[4]) {
    // An empty host fails here, so text such as ":27910" is not an address.
    if (!*host)
        return false;
    if (*host >= '0' && *host <= '9') {
        in_addr addr;
        if (inet_pton(AF_INET, host, &addr) != 1)
            return false;
        std::memcpy(ip, &addr, 4);
        return true;
    }
    addrinfo hints{};
    // Asking for IPv4 alone matches the 4-byte address field; the loop below still checks family
    // and length before it reads an entry as a sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    bool found = false;
    for (const addrinfo *r = res; r; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(ip, &reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr, 4);
            found = true;
            // Leaves the loop instead of returning, so the list is freed on both outcomes, after
            // the address has been copied out of it.
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

// "host[:port]" with the port after the last colon; no colon leaves port 0.
bool NET_ParseIP(const char *text, NetAdr *a) {
    char copy[128];
    // Cut text would name another host: refuse it.
    if (std::strlen(text) >= sizeof copy)
        return false;
    Zv_strncpyz(copy, text, sizeof copy);
    unsigned port = 0;
    if (char *last = std::strrchr(copy, ':')) {
        if (!NET_ParsePort(last + 1, &port))
            return false;
        *last = 0;
    }
    NetAdr r{};
    r.kind = ADR_IP;
    if (!NET_ResolveHost(copy, r.ip))
        return false;
    r.port = NET_HostToNetShort(port);
    *a = r;
    return true;
}

// Returns a bound, non-blocking, broadcast-capable descriptor, or -1 with nothing left open. A
// port of -1 asks the system to choose a free one.
int UDP_OpenSocket(const char *net_interface, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        // A system without IPv4 support is not worth a warning; the caller sees just the -1.
        if (errno != EAFNOSUPPORT)
            Com_Printf("WARNING: UDP_OpenSocket: socket: %s\n", NET_ErrorString());
        return -1;
    }
    int on = 1;
    // NET_GetPacket reads until the socket reports that it would block, so a blocking socket would
    // stall the frame there.
    if (ioctl(fd, FIONBIO, &on) == -1) {
        // The message is printed before close, which could change the errno that NET_ErrorString
        // reads.
        Com_Printf("WARNING: UDP_OpenSocket: ioctl FIONBIO: %s\n", NET_ErrorString());
        close(fd);
        return -1;
    }
    // Without this option the system refuses sends to a broadcast address with EACCES.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == -1) {
        Com_Printf("WARNING: UDP_OpenSocket: setsockopt SO_BROADCAST: %s\n", NET_ErrorString());
        close(fd);
        return -1;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The default is all interfaces. It also stays in force for an empty name, for "localhost",
    // and for an interface that cannot be parsed or resolved.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (net_interface && *net_interface && Zv_stricmp(net_interface, "localhost") != 0) {
        // Only the address is used; a port written in the interface text is parsed but ignored in
        // favour of the port argument.
        NetAdr a;
        if (NET_ParseIP(net_interface, &a))
            std::memcpy(&address.sin_addr, a.ip, 4);
    }
    address.sin_port = port == -1 ? 0 : NET_HostToNetShort(static_cast<unsigned>(port));

    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == -1) {
        Com_Printf("WARNING: UDP_OpenSocket: bind: %s\n", NET_ErrorString());
        close(fd);
        return -1;
    }
    return fd;
}

// Opens whichever sockets are not open yet, so a repeated call keeps the existing descriptors.
// Failing to get the server socket is fatal for a dedicated server; otherwise the side stays at -1
// and only the loopback serves it.
void NET_OpenUDPSockets() {
    const Cvar *ip = Cvar_Get("ip", "localhost", CVAR_NOSET);
    const bool dedicated = NET_Dedicated();

    if (ip_sockets[NS_SERVER] < 0) {
        // The first non-zero value wins: ip_hostport, then hostport, then port.
        int port = NET_CvarInt("ip_hostport", "0");
        if (!port)
            port = NET_CvarInt("hostport", "0");
        if (!port)
            port = NET_CvarInt("port", "27910");
        ip_sockets[NS_SERVER] = UDP_OpenSocket(ip->string, port);
        if (ip_sockets[NS_SERVER] < 0 && dedicated)
            Com_Error(ERR_FATAL, "Couldn't allocate dedicated server IP port");
    }

    // A dedicated server has no client side.
    if (dedicated)
        return;

    if (ip_sockets[NS_CLIENT] < 0) {
        int port = NET_CvarInt("ip_clientport", "0");
        if (!port) {
            // The default client port is random in 5000..15999, so several clients on one machine
            // seldom ask for the same one. A rand() of 32767 leaves 10767 after the modulo and
            // gives 15767.
            std::srand(static_cast<unsigned>(Sys_Milliseconds()));
            char def[16];
            Com_sprintf(def, sizeof def, "%i", std::rand() % 11000 + 5000);
            port = NET_CvarInt("clientport", def);
            if (!port)
                port = -1;
        }
        ip_sockets[NS_CLIENT] = UDP_OpenSocket(ip->string, port);
        // The chosen port may be taken, so the client tries once more with any free port. The
        // server has no such fallback, as its clients need to know the port.
        if (ip_sockets[NS_CLIENT] < 0)
            ip_sockets[NS_CLIENT] = UDP_OpenSocket(ip->string, -1);
    }
}

void NET_CloseSockets() {
    for (int &fd : ip_sockets) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Takes the oldest packet still held for this side. Packets too large for the message are consumed
// and skipped, and the search goes on with the next.
bool NET_GetLoopPacket(int sock, NetAdr *from, SizeBuf *message) {
    Loopback *loop = &loopbacks[sock];
    // The sender never waits, so more than four unread packets means the oldest were overwritten.
    // With get 3 and send 10, get moves to 6 and packets 6 to 9 are read from slots 2, 3, 0 and 1.
    if (loop->send - loop->get > LOOPBACK_SLOTS)
        loop->get = loop->send - LOOPBACK_SLOTS;
    while (loop->get != loop->send) {
        const LoopbackPacket *p = &loop->msgs[loop->get & (LOOPBACK_SLOTS - 1)];
        // Advanced before the size check, so a packet that is refused cannot be met again.
        loop->get++;
        std::memset(from, 0, sizeof *from);
        if (p->datalen > message->maxsize) {
            Com_Printf("Oversize packet from %s\n", NET_AdrToString(from));
            continue;
        }
        std::memcpy(message->data, p->data, static_cast<std::size_t>(p->datalen));
        message->cursize = p->datalen;
        return true;
    }
    return false;
}

// Queues for the opposite side: sock ^ 1 turns 0 into 1 and 1 into 0, so sock must be 0 or 1. A
// full queue loses its oldest packet rather than this one.
void NET_SendLoopPacket(int sock, int length, const void *data) {
    if (length < 0 || length > LOOPBACK_PACKET_SIZE) {
        Com_Printf("Oversize packet from loopback\n");
        return;
    }
    Loopback *loop = &loopbacks[sock ^ 1];
    LoopbackPacket *p = &loop->msgs[loop->send & (LOOPBACK_SLOTS - 1)];
    loop->send++;
    // With length 0 the data pointer is not touched, and an empty packet is still queued.
    if (length)
        std::memcpy(p->data, data, static_cast<std::size_t>(length));
    p->datalen = length;
}

struct ErrorName {
    int code;
    const char *name;
};

// Maps errno values to the Winsock names used in messages. NET_ErrorName searches in order, so the
// first entry with a given code wins.
const ErrorName error_names[] = {
    {EINTR, "WSAEINTR"},
    {EBADF, "WSAEBADF"},
    {EACCES, "WSAEACCES"},
    {EFAULT, "WSAEFAULT"},
    {EINVAL, "WSAEINVAL"},
    {EMFILE, "WSAEMFILE"},
    {EWOULDBLOCK, "WSAEWOULDBLOCK"},
    {EINPROGRESS, "WSAEINPROGRESS"},
    {EALREADY, "WSAEALREADY"},
    {ENOTSOCK, "WSAENOTSOCK"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ"},
    {EMSGSIZE, "WSAEMSGSIZE"},
    {EPROTOTYPE, "WSAEPROTOTYPE"},
    {ENOPROTOOPT, "WSAENOPROTOOPT"},
    {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {EPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {EADDRINUSE, "WSAEADDRINUSE"},
    {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {ENETDOWN, "WSAENETDOWN"},
    {ENETUNREACH, "WSAENETUNREACH"},
    {ENETRESET, "WSAENETRESET"},
    {ECONNABORTED, "WSAECONNABORTED"},
    {ECONNRESET, "WSAECONNRESET"},
    {ENOBUFS, "WSAENOBUFS"},
    {EISCONN, "WSAEISCONN"},
    {ENOTCONN, "WSAENOTCONN"},
    {ESHUTDOWN, "WSAESHUTDOWN"},
    {ETOOMANYREFS, "WSAETOOMANYREFS"},
    {ETIMEDOUT, "WSAETIMEDOUT"},
    {ECONNREFUSED, "WSAECONNREFUSED"},
    {ELOOP, "WSAELOOP"},
    {ENAMETOOLONG, "WSAENAMETOOLONG"},
    {EHOSTDOWN, "WSAEHOSTDOWN"},
};

}  // namespace

// ---------------------------------------------------------------------------
// Addresses

bool NET_CompareBaseAdr(const NetAdr *a, const NetAdr *b) {
    // The port takes no part here. Addresses of different kinds are never equal.
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case ADR_LOOPBACK:
        return true;
    case ADR_IP:
        return std::memcmp(a->ip, b->ip, sizeof a->ip) == 0;
    case ADR_IPX:
        return std::memcmp(a->ipx, b->ipx, sizeof a->ipx) == 0;
    default:
        return false;   // broadcasts are never equal, not even to themselves
    }
}

bool NET_CompareAdr(const NetAdr *a, const NetAdr *b) {
    if (!NET_CompareBaseAdr(a, b))
        return false;
    // Loopback addresses match whatever their ports hold. Otherwise both ports are in network
    // order and can be compared without conversion.
    return a->kind == ADR_LOOPBACK || a->port == b->port;
}

bool NET_IsLocalAddress(const NetAdr *a) { return a->kind == ADR_LOOPBACK; }

const char *NET_AdrToString(const NetAdr *a) {
    // The result lives in one shared buffer that the next call overwrites. Copy it before
    // formatting a second address, and do not pass two results to one print call.
    static char text[64];
    const unsigned port = ntohs(a->port);
    if (a->kind == ADR_LOOPBACK)
        Com_sprintf(text, sizeof text, "loopback");
    else if (a->kind == ADR_IP)
        Com_sprintf(text, sizeof text, "%i.%i.%i.%i:%u", a->ip[0], a->ip[1], a->ip[2], a->ip[3], port);
    else
        Com_sprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%u", a->ipx[0], a->ipx[1],
                    a->ipx[2], a->ipx[3], a->ipx[4], a->ipx[5], a->ipx[6], a->ipx[7], a->ipx[8], a->ipx[9], port);
    return text;
}

bool NET_StringToAdr(const char *text, NetAdr *a) {
    // Exact and case-sensitive: "localhost" gives an all-zero address, while "localhost:27910"
    // goes to NET_ParseIP and is resolved as a host name.
    if (std::strcmp(text, "localhost") == 0) {
        std::memset(a, 0, sizeof *a);
        return true;
    }
    // The length test comes first so that offsets 8 and 21 are within the string. Text of this
    // shape is tried as IPX only, with no second attempt as a host name.
    if (std::strlen(text) > 22 && text[8] == ':' && text[21] == ':')
        return NET_ParseIPX(text, a);
    return NET_ParseIP(text, a);
}

// ---------------------------------------------------------------------------
// Packets

bool NET_GetPacket(int sock, NetAdr *from, SizeBuf *message) {
    // Reduces any value to a valid index, which the loopback and socket arrays rely on.
    sock &= 1;
    // The loopback is emptied before the socket is looked at, and it works even when no socket is
    // open.
    if (NET_GetLoopPacket(sock, from, message))
        return true;

    const int fd = ip_sockets[sock];
    if (fd < 0)
        return false;
    // Errors, interrupted reads and oversize datagrams each use up one try. After 64 the call
    // reports no packet and leaves the rest in the socket for the next call.
    for (int tries = 0; tries < NET_MAX_DISCARDS; tries++) {
        sockaddr_in sa{};
        socklen_t salen = sizeof sa;
        const ssize_t n = recvfrom(fd, message->data, static_cast<std::size_t>(message->maxsize > 0 ? message->maxsize : 0),
                                   0, reinterpret_cast<sockaddr *>(&sa), &salen);
        if (n < 0) {
            // Saved at once, since the calls below may change errno before it is reported.
            const int err = errno;
            if (err == EWOULDBLOCK || err == EAGAIN)
                return false;
            if (err == EINTR)
                continue;
            NetAdr who{};
            // A failed read need not fill in a sender. sa was cleared beforehand, so without an
            // AF_INET family the address stays zero.
            if (salen >= sizeof sa && sa.sin_family == AF_INET)
                NET_SockadrToNetadr(&sa, &who);
            Com_DPrintf("NET_GetPacket: %s from %s\n", NET_ErrorName(err), NET_AdrToString(&who));
            continue;
        }
        NET_SockadrToNetadr(&sa, from);
        // A datagram that fills the buffer may have been cut short.
        if (n >= message->maxsize) {
            Com_Printf("Oversize packet from %s\n", NET_AdrToString(from));
            continue;
        }
        message->cursize = static_cast<int>(n);
        return true;
    }
    return false;
}

void NET_SendPacket(int sock, int length, const void *data, NetAdr to) {
    sock &= 1;
    // Loopback comes before the socket check, so local play needs no open socket.
    if (to.kind == ADR_LOOPBACK) {
        NET_SendLoopPacket(sock, length, data);
        return;
    }
    if (to.kind == ADR_IPX || to.kind == ADR_IPX_BROADCAST)
        return;   // no IPX sockets on this system
    if (to.kind != ADR_IP && to.kind != ADR_BROADCAST)
        Com_Error(ERR_FATAL, "NET_SendPacket: bad address type");

    const int fd = ip_sockets[sock];
    if (fd < 0 || length < 0)
        return;

    sockaddr_in sa;
    NET_NetadrToSockadr(&to, &sa);
    if (sendto(fd, data, static_cast<std::size_t>(length), 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != -1)
        return;

    // A failed send loses this packet only; it never ends the game.
    const int err = errno;
    // A full send buffer drops the packet quietly; waiting would hold up the frame.
    if (err == EWOULDBLOCK || err == EAGAIN)
        return;
    if (err == EADDRNOTAVAIL && to.kind == ADR_BROADCAST)
        return;
    if (!NET_Dedicated() && err == EADDRNOTAVAIL)
        Com_DPrintf("NET_SendPacket Warning: %s : %s\n", NET_ErrorName(err), NET_AdrToString(&to));
    else
        Com_Printf("NET_SendPacket ERROR: %s to %s\n", NET_ErrorName(err), NET_AdrToString(&to));
}

void NET_Sleep(int msec) {
    if (!NET_Dedicated())
        return;
    // Waits until the server socket has data or the time is up. With no socket open, count is 0
    // and poll simply sleeps. A negative msec is raised to 0, because poll would take it as
    // waiting forever.
    pollfd fds[1];
    nfds_t count = 0;
    if (ip_sockets[NS_SERVER] >= 0) {
        fds[count].fd = ip_sockets[NS_SERVER];
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        count++;
    }
    // An interrupted wait just returns early, like a packet would.
    poll(fds, count, msec > 0 ? msec : 0);
}

// ---------------------------------------------------------------------------
// Sockets

void NET_Config(bool multiplayer) {
    // Only a change of mode acts, so repeating a call neither reopens nor closes sockets. Sockets
    // that failed to open are therefore retried only after switching multiplayer off and on again.
    if (multiplayer == net_multiplayer)
        return;
    net_multiplayer = multiplayer;
    if (!multiplayer) {
        NET_CloseSockets();
        return;
    }
    if (!noudp || noudp->value == 0)
        NET_OpenUDPSockets();
    // IPX has no sockets here: "noipx" is kept for configurations only.
}

bool NET_GetLocalAddress(int sock, NetAdr *out) {
    const int fd = ip_sockets[sock & 1];
    if (fd < 0)
        return false;
    // Asks the system rather than the variables, so a port that the system chose is reported with
    // its real number. A socket bound to all interfaces gives 0.0.0.0.
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return false;
    NET_SockadrToNetadr(&sa, out);
    return true;
}

void NET_SetBroadcastAddress(const byte ip[4]) { std::memcpy(broadcast_ip, ip, sizeof broadcast_ip); }

const char *NET_ErrorName(int err) {
    for (const ErrorName &e : error_names)
        if (e.code == err)
            return e.name;
    return "NO ERROR";
}

const char *NET_ErrorString() { return NET_ErrorName(errno); }

void NET_Init() {
    Com_Printf("Winsock Initialized\n");
    noudp = Cvar_Get("noudp", "0", CVAR_NOSET);
    noipx = Cvar_Get("noipx", "0", CVAR_NOSET);
    net_shownet = Cvar_Get("net_shownet", "0", 0);
}
