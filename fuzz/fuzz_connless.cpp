// Server packet intake over arbitrary datagrams: out-of-band requests (ping,
// info, getinfo, getchallenge, connect, rcon, anything else) and sequenced
// packets that reach a client's channel and message parser. A game runs on
// the fake network with the fuzz targets' built-in module, so nothing loads
// from disk. Whatever comes in, every reply fits one datagram, out-of-band
// replies keep within their limit, and no output redirection outlives the
// packet.
//
// Input: one byte of mode (bit 0: sequenced packet, else out-of-band text;
// bits 1-2: the sender), then the packet's bytes.

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_sv_module.h"
#include "server/server.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

NetAdr Sender(int which) {
    if (which == 3)
        return NetAdr{};   // loopback
    return FuzzSv_Address(which);
}

// The same server for every input: two clients in the game, the rest free,
// answering master-server queries.
void Setup() {
    FuzzSv_Setup();
    Cvar_Set("sv_public", "1");
    std::memset(svs.challenges, 0, sizeof svs.challenges);
    ServerClient *a = FuzzSv_Client(0, CLIENT_CONNECTED);
    Zv_strncpyz(a->name, "alpha", sizeof a->name);
    ServerClient *b = FuzzSv_Client(1, CLIENT_SPAWNED);
    Zv_strncpyz(b->name, "beta", sizeof b->name);
    sv_client = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];
    const std::uint8_t *body = data + 1;
    std::size_t len = size - 1;

    byte packet[MAX_PACKETLEN];
    std::size_t plen = 0;
    if (!(mode & 1)) {
        std::memset(packet, 0xff, 4);
        plen = 4;
    }
    if (len > sizeof packet - 1 - plen)
        len = sizeof packet - 1 - plen;   // a full buffer counts as oversize and is dropped unread
    std::memcpy(packet + plen, body, len);
    plen += len;

    fake::QueuePacket(NS_SERVER, Sender((mode >> 1) & 3), packet, static_cast<int>(plen));
    try {
        SV_ReadPackets();
    } catch (const ComAbortFrame &e) {
        FUZZ_CHECK(e.level == ERR_DROP || e.level == ERR_DISCONNECT);
    }

    for (const auto &p : fake::SentPackets()) {
        FUZZ_CHECK(p.data.size() <= static_cast<std::size_t>(MAX_PACKETLEN));
        if (p.data.size() >= 4 && std::memcmp(p.data.data(), "\xff\xff\xff\xff", 4) == 0)
            FUZZ_CHECK(p.data.size() <= static_cast<std::size_t>(4 + MAX_OOB_DATA));
    }
    // A redirection left active would swallow this.
    fake::ConsoleText().clear();
    Com_Printf("fuzz: after the packet\n");
    FUZZ_CHECK(fake::ConsoleText() == "fuzz: after the packet\n");

    Fuzz_ClearRecords();
    return 0;
}
