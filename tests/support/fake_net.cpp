// Stand-in for the network layer: packets sent are recorded, packets
// received come from per-side queues the test fills.

#include <cstdio>
#include <cstring>

#include "tests/support/fakes.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

// Replaces sockets with in-memory lists, so a test plays the remote side. A sent packet goes to
// the hook if one is set, otherwise to the sent list; a receive takes the oldest packet from the
// queue of its socket side. Setup and sleep calls only leave a trace of their arguments. Address
// parsing, printing and comparing do real work on NetAdr values, whose port is held with its two
// bytes swapped, so parser and printer must swap alike.
void NET_Init() { fake::Record("NET_Init"); }

// ---------------------------------------------------------------------------
// Network

namespace fake {

// A function-local static is built on first use, so initialisers in other sources can reach it
// too. Nothing here empties it between tests.
std::vector<NetPacket> &SentPackets() {
    static std::vector<NetPacket> sent;
    return sent;
}

// While set, this takes the place of recording: SentPackets stays unchanged. The data pointer is
// the sender's own buffer, so a hook that keeps the bytes must copy them.
std::function<void(int sock, const NetAdr &to, const unsigned char *data, int length)> net_send_hook;
// -1 means not called yet; NET_Config stores 0 or 1.
int net_config = -1;
int net_sleep_msec = -1;

std::vector<NetPacket> &QueuedPackets(int sock) {
    static std::vector<NetPacket> queues[2];
    // The mask keeps the index within the two queues; socket 2 would share queue 0.
    return queues[sock & 1];
}

void QueuePacket(int sock, const NetAdr &from, const void *data, int length) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    QueuedPackets(sock).push_back(NetPacket{sock, from, std::vector<unsigned char>(bytes, bytes + length)});
}

}  // namespace fake

void NET_Config(bool multiplayer) {
    fake::net_config = multiplayer ? 1 : 0;
    fake::Record(multiplayer ? "NET_Config 1" : "NET_Config 0");
}

void NET_SendPacket(int sock, int length, const void *data, NetAdr to) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (fake::net_send_hook) {
        fake::net_send_hook(sock, to, bytes, length);
        return;
    }
    fake::SentPackets().push_back(fake::NetPacket{sock, to, std::vector<unsigned char>(bytes, bytes + length)});
}

// Returns false with message untouched once the queue is empty. An oversize packet is dropped and
// the next one tried, though its sender has already been written to from.
bool NET_GetPacket(int sock, NetAdr *from, SizeBuf *message) {
    auto &queue = fake::QueuedPackets(sock);
    while (!queue.empty()) {
        fake::NetPacket p = queue.front();
        queue.erase(queue.begin());
        *from = p.adr;
        const int length = static_cast<int>(p.data.size());
        // A packet must be smaller than the buffer: with maxsize 1400, 1399 bytes pass and 1400
        // are dropped.
        if (length >= message->maxsize) {
            Com_Printf("Oversize packet from %s\n", NET_AdrToString(from));
            continue;
        }
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (length)
            std::memcpy(message->data, p.data.data(), p.data.size());
        message->cursize = length;
        return true;
    }
    return false;
}

void NET_Sleep(int msec) { fake::net_sleep_msec = msec; }

bool NET_CompareBaseAdr(const NetAdr *a, const NetAdr *b) {
    if (a->kind != b->kind)
        return false;
    if (a->kind == ADR_LOOPBACK)
        return true;
    if (a->kind == ADR_IP)
        return std::memcmp(a->ip, b->ip, sizeof a->ip) == 0;
    if (a->kind == ADR_IPX)
        return std::memcmp(a->ipx, b->ipx, sizeof a->ipx) == 0;
    // Other kinds match nothing, not even themselves.
    return false;
}

// Ports count only for IP and IPX; two loopback addresses are equal whatever their ports.
bool NET_CompareAdr(const NetAdr *a, const NetAdr *b) {
    if (a->kind == ADR_IP || a->kind == ADR_IPX)
        return NET_CompareBaseAdr(a, b) && a->port == b->port;
    return NET_CompareBaseAdr(a, b);
}

const char *NET_AdrToString(const NetAdr *a) {
    // Each call overwrites this buffer, so copy the text before converting a second address.
    static char text[64];
    const unsigned port = static_cast<unsigned>((a->port >> 8) | ((a->port & 0xff) << 8));
    if (a->kind == ADR_LOOPBACK)
        std::snprintf(text, sizeof text, "loopback");
    else if (a->kind == ADR_IP)
        std::snprintf(text, sizeof text, "%i.%i.%i.%i:%u", a->ip[0], a->ip[1], a->ip[2], a->ip[3], port);
    else
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%u", a->ipx[0], a->ipx[1],
                      a->ipx[2], a->ipx[3], a->ipx[4], a->ipx[5], a->ipx[6], a->ipx[7], a->ipx[8], a->ipx[9], port);
    return text;
}

namespace {

// Moves s past the digits, leaving it at the first other character. Checking max after each digit
// stops long input before v can overflow: with max 255, "256" fails at its third digit.
bool FakeNumber(const char *&s, unsigned long max, unsigned long *out) {
    if (*s < '0' || *s > '9')
        return false;
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + static_cast<unsigned long>(*s++ - '0');
        if (v > max)
            return false;
    }
    *out = v;
    return true;
}

int FakeHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Port 27910 is 0x6d06 and is stored as 0x066d.
std::uint16_t FakeNetPort(unsigned long port) {
    return static_cast<std::uint16_t>(((port & 0xff) << 8) | ((port >> 8) & 0xff));
}

}  // namespace

bool NET_StringToAdr(const char *text, NetAdr *a) {
    if (std::strcmp(text, "localhost") == 0) {
        std::memset(a, 0, sizeof *a);
        return true;
    }
    // Eight hex digits, a colon, twelve hex digits, a colon and a required port. Text of this
    // shape that fails to parse is not retried as IPv4.
    if (std::strlen(text) > 22 && text[8] == ':' && text[21] == ':') {
        NetAdr r{};
        r.kind = ADR_IPX;
        for (int i = 0, at = 0; i < 10; i++, at += 2) {
            // Steps over the first colon after four bytes.
            if (at == 8) at = 9;
            const int hi = FakeHex(text[at]), lo = FakeHex(text[at + 1]);
            if (hi < 0 || lo < 0) return false;
            r.ipx[i] = static_cast<byte>(hi * 16 + lo);
        }
        const char *p = text + 22;
        unsigned long port;
        if (!FakeNumber(p, 65535, &port) || *p) return false;
        r.port = FakeNetPort(port);
        *a = r;
        return true;
    }
    // Dotted IPv4 with an optional port; no name resolution here.
    const char *p = text;
    byte ip[4];
    for (int i = 0; i < 4; i++) {
        unsigned long v;
        if (!FakeNumber(p, 255, &v)) return false;
        ip[i] = static_cast<byte>(v);
        // Dots are consumed only between numbers, so p ends at the colon or the terminator.
        if (i < 3 && *p++ != '.') return false;
    }
    unsigned long port = 0;
    if (*p == ':') {
        p++;
        if (!FakeNumber(p, 65535, &port)) return false;
    }
    // Trailing text rejects the address before anything is written to a.
    if (*p) return false;
    a->kind = ADR_IP;
    std::memcpy(a->ip, ip, sizeof ip);
    a->port = FakeNetPort(port);
    return true;
}

bool NET_IsLocalAddress(const NetAdr *a) { return a->kind == ADR_LOOPBACK; }

const char *NET_ErrorString() { return "NO ERROR"; }
