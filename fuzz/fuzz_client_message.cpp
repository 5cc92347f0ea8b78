// One accepted channel packet of a client through SV_ReadClientMessage: a
// client in its signon and one in the game, with the module built into the
// target. Whatever the packet holds, no error ends the server, every reply
// stays within the client's reliable message and can be sent in one packet
// (or the message is marked overflowed, which drops the client), and at
// most one move and seven string commands run.
//
// Input: one byte of mode (bit 0: the client in the game, else the one in
// its signon; bits 1-5: packets lost before this one; bit 6: paused; bit 7:
// sv_enforcetime), then the payload. The packet's sequence is 1, which the
// move's check value covers.

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_sv_module.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/cvar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzSv_Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];
    FuzzSv_Client(0, CLIENT_CONNECTED);
    FuzzSv_Client(1, CLIENT_SPAWNED);
    ServerClient *cl = &svs.clients[mode & 1];
    cl->netchan.incoming_sequence = 1;
    cl->netchan.dropped = (mode >> 1) & 31;
    Cvar_Set("paused", (mode & 0x40) ? "1" : "0");
    Cvar_Set("sv_enforcetime", (mode & 0x80) ? "1" : "0");

    // As Netchan_Process leaves it: the header, then the payload.
    std::size_t len = size - 1;
    if (len > static_cast<std::size_t>(MAX_MSGLEN))
        len = MAX_MSGLEN;
    std::memset(net_recv.data, 0, NETCHAN_HEADER_CLIENT);
    net_recv.data[0] = 1;
    std::memcpy(net_recv.data + NETCHAN_HEADER_CLIENT, data + 1, len);
    net_recv.cursize = NETCHAN_HEADER_CLIENT + static_cast<int>(len);
    net_recv.readcount = NETCHAN_HEADER_CLIENT;
    net_recv.overflowed = false;

    try {
        SV_ReadClientMessage(cl);
    } catch (const ComAbortFrame &e) {
        Fuzz_Fail("a client packet raised error level %d: %s", e.level, fake::ConsoleText().c_str());
    }
    FUZZ_CHECK(fuzzsv_calls.think <= (cl->netchan.dropped < 20 ? cl->netchan.dropped + 1 : 1));
    FUZZ_CHECK(fuzzsv_calls.command <= 7);
    FuzzSv_CheckClients();

    // What the replies queued really goes out, in one datagram.
    for (int i = 0; i < 2; i++) {
        ServerClient *c = &svs.clients[i];
        if (c->state == CLIENT_FREE || c->netchan.message.overflowed)
            continue;
        fake::SentPackets().clear();
        Netchan_Transmit(&c->netchan, 0, nullptr);
        for (const auto &p : fake::SentPackets())
            FUZZ_CHECK(p.data.size() <= static_cast<std::size_t>(MAX_PACKETLEN));
    }
    Fuzz_ClearRecords();
    return 0;
}
