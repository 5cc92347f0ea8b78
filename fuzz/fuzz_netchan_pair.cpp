// A client's and a server's channel over a link the input controls: packets
// are sent, lost, duplicated and delivered in any order. Every packet the
// receiver accepts carries exactly the payload its sender put in it, and the
// reliable messages arrive each exactly once, in the order they were queued.
//
// Input: a script of one-byte operations with their arguments.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int kMaxOps = 256;
constexpr int kMaxInFlight = 32;
// Reliable text queued at once stays where it always compresses into one
// packet; more is the caller's fault (a fatal error), not the channel's.
constexpr int kMaxReliableQueued = 1024;

struct Flight {
    int to;                       // index of the receiving end
    std::vector<byte> datagram;
    std::vector<byte> payload;    // what the receiver must read from it
    int reliable_id;              // reliable message it carries, or -1
};

struct End {
    NetChan chan;
    int taken;        // reliable messages moved into flight so far
    int delivered;    // reliable messages accepted from the peer so far
};

struct Link {
    End ends[2];      // 0: the client (NS_CLIENT), 1: the server (NS_SERVER)
    std::vector<Flight> flights;
    std::vector<byte> sent;   // the datagram NET_SendPacket was handed last
    bool got_packet;
};

Link *net_link;

void Link_Capture(int, const NetAdr &, const unsigned char *bytes, int length) {
    net_link->sent.assign(bytes, bytes + length);
    net_link->got_packet = true;
}

void Link_Queue(FuzzReader *r, End *end) {
    std::size_t n;
    const std::uint8_t *bytes = Fuzz_Take(r, Fuzz_Byte(r) % 97, &n);
    SizeBuf *m = &end->chan.message;
    if (m->cursize + static_cast<int>(n) > kMaxReliableQueued)
        return;
    SZ_Write(m, bytes, static_cast<int>(n));
}

void Link_Transmit(FuzzReader *r, int from) {
    End *end = &net_link->ends[from];
    std::size_t n;
    const std::uint8_t *bytes = Fuzz_Take(r, Fuzz_U16(r) % (MAX_MSGLEN + 64), &n);
    const std::vector<byte> unreliable(bytes, bytes + n);

    const int sequence_before = end->chan.reliable_sequence;
    net_link->got_packet = false;
    fake::ConsoleText().clear();
    Netchan_Transmit(&end->chan, static_cast<int>(unreliable.size()), unreliable.data());
    FUZZ_CHECK(net_link->got_packet);
    FUZZ_CHECK(static_cast<int>(net_link->sent.size()) <= MAX_PACKETLEN);
    if (end->chan.reliable_sequence != sequence_before)
        end->taken++;

    Flight f;
    f.to = 1 - from;
    f.datagram = net_link->sent;
    f.reliable_id = -1;
    const std::uint32_t w1 = static_cast<std::uint32_t>(f.datagram[0]) | f.datagram[1] << 8 | f.datagram[2] << 16 |
                             static_cast<std::uint32_t>(f.datagram[3]) << 24;
    if (w1 & 0x80000000u) {
        f.reliable_id = end->taken - 1;
        f.payload.assign(end->chan.reliable_buf, end->chan.reliable_buf + end->chan.reliable_length);
    }
    if (fake::ConsoleText().find("dumped unreliable") == std::string::npos)
        f.payload.insert(f.payload.end(), unreliable.begin(), unreliable.end());
    if (static_cast<int>(net_link->flights.size()) < kMaxInFlight)
        net_link->flights.push_back(std::move(f));
}

void Link_Deliver(FuzzReader *r, bool keep) {
    if (net_link->flights.empty())
        return;
    const std::size_t at = Fuzz_Byte(r) % net_link->flights.size();
    const Flight f = net_link->flights[at];
    if (!keep)
        net_link->flights.erase(net_link->flights.begin() + static_cast<std::ptrdiff_t>(at));

    End *end = &net_link->ends[f.to];
    std::vector<byte> datagram = f.datagram;
    SizeBuf msg;
    SZ_Init(&msg, datagram.data(), static_cast<int>(datagram.size()));
    msg.cursize = static_cast<int>(datagram.size());
    std::vector<byte> decoded(NET_RECV_SIZE);
    SizeBuf out;
    SZ_Init(&out, decoded.data(), NET_RECV_SIZE);
    const NetChan before = end->chan;
    if (!Netchan_Process(&end->chan, &msg, &out)) {
        FUZZ_CHECK(std::memcmp(&before, &end->chan, sizeof before) == 0);
        return;
    }
    const std::vector<byte> payload(out.data + out.readcount, out.data + out.cursize);
    if (payload != f.payload)
        Fuzz_Fail("accepted payload of %zu bytes differs from the %zu sent", payload.size(), f.payload.size());
    if (f.reliable_id >= 0) {
        if (f.reliable_id != end->delivered)
            Fuzz_Fail("reliable message %d accepted after %d others", f.reliable_id, end->delivered);
        end->delivered++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    static Link storage;
    net_link = &storage;
    net_link->flights.clear();
    NetAdr client_adr{};
    client_adr.kind = ADR_IP;
    client_adr.ip[0] = 127;
    client_adr.ip[3] = 2;
    NetAdr server_adr = client_adr;
    server_adr.ip[3] = 1;
    Netchan_Setup(NS_CLIENT, &net_link->ends[0].chan, server_adr, 0);
    Netchan_Setup(NS_SERVER, &net_link->ends[1].chan, client_adr, 0x4242);
    for (End &e : net_link->ends)
        e.taken = e.delivered = 0;
    sys_current_time = 0;
    fake::net_send_hook = Link_Capture;

    FuzzReader r = Fuzz_Reader(data, size);
    for (int n = 0; n < kMaxOps && Fuzz_Left(&r) > 0; n++) {
        const int op = Fuzz_Byte(&r);
        switch (op % 6) {
        case 0: Link_Queue(&r, &net_link->ends[(op >> 3) & 1]); break;
        case 1: Link_Transmit(&r, (op >> 3) & 1); break;
        case 2: Link_Deliver(&r, false); break;
        case 3: Link_Deliver(&r, true); break;   // the datagram stays in flight: a duplicate later
        case 4:                                    // lost
            if (!net_link->flights.empty())
                net_link->flights.erase(net_link->flights.begin() +
                                    static_cast<std::ptrdiff_t>(Fuzz_Byte(&r) % net_link->flights.size()));
            break;
        default: sys_current_time += Fuzz_Byte(&r); break;
        }
    }
    // Whatever was in flight at the end may still arrive: deliver it all.
    while (!net_link->flights.empty()) {
        const std::uint8_t first = 0;
        FuzzReader none = Fuzz_Reader(&first, 1);
        Link_Deliver(&none, false);
    }
    for (const End &e : net_link->ends)
        FUZZ_CHECK(e.chan.fatal_error == 0);
    fake::net_send_hook = nullptr;
    Fuzz_ClearRecords();
    return 0;
}
