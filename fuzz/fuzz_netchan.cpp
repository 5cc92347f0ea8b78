// Netchan_Process over arbitrary datagrams, as a server's or a client's
// channel receives them: an accepted packet's header and payload fit the
// buffer it was decoded into, its sequence moves the channel on no farther
// than a live peer could have got, its acknowledgement names a packet the
// channel sent, and a refused packet leaves the channel exactly as it was.
//
// Input: a flags byte (side, out-buffer room, the showpackets/showdrop
// prints, and in its high four bits how many packets the channel sends
// first), then packets, each a two-byte length and its bytes.

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int kMaxPackets = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    FuzzReader r = Fuzz_Reader(data, size);
    const int flags = Fuzz_Byte(&r);
    const int sock = (flags & 1) ? NS_SERVER : NS_CLIENT;
    Cvar_Set("showpackets", (flags & 2) ? "1" : "0");
    Cvar_Set("showdrop", (flags & 4) ? "1" : "0");
    // Mostly the shared receive buffer's size, sometimes less than a packet.
    const int room = (flags & 8) ? static_cast<int>(Fuzz_U16(&r) % (NET_RECV_SIZE + 1)) : NET_RECV_SIZE;

    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    adr.port = 0x6d6d;
    NetChan chan;
    Netchan_Setup(sock, &chan, adr, 0x1234);
    for (int sent = flags >> 4; sent > 0; sent--)
        Netchan_Transmit(&chan, 0, nullptr);
    const int header = sock == NS_SERVER ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER;

    for (int n = 0; n < kMaxPackets && Fuzz_Left(&r) > 0; n++) {
        std::size_t length;
        const std::uint8_t *bytes = Fuzz_Take(&r, Fuzz_U16(&r) % (NET_MESSAGE_SIZE + 1), &length);
        // Each datagram and the decode buffer in blocks of exactly their size.
        std::vector<byte> datagram(bytes, bytes + length);
        SizeBuf msg;
        SZ_Init(&msg, datagram.data(), static_cast<int>(datagram.size()));
        msg.cursize = static_cast<int>(datagram.size());
        std::vector<byte> decoded(static_cast<std::size_t>(room));
        SizeBuf out;
        SZ_Init(&out, decoded.data(), room);

        const NetChan before = chan;
        if (!Netchan_Process(&chan, &msg, &out)) {
            FUZZ_CHECK(std::memcmp(&before, &chan, sizeof chan) == 0);
            continue;
        }
        FUZZ_CHECK(out.cursize >= header && out.cursize <= out.maxsize);
        FUZZ_CHECK(out.cursize - header <= MAX_MSGLEN);
        FUZZ_CHECK(out.readcount == header);
        FUZZ_CHECK(std::memcmp(out.data, datagram.data(), static_cast<std::size_t>(header)) == 0);
        FUZZ_CHECK(chan.incoming_sequence > before.incoming_sequence);
        FUZZ_CHECK(chan.dropped == chan.incoming_sequence - before.incoming_sequence - 1);
        const std::int64_t silent = std::max(0, Com_MsecDelta(sys_current_time, before.last_received));
        FUZZ_CHECK(chan.incoming_sequence - before.incoming_sequence <=
                   NETCHAN_AHEAD_SLACK + silent * NETCHAN_AHEAD_PER_MSEC);
        FUZZ_CHECK(chan.incoming_acknowledged >= before.incoming_acknowledged);
        FUZZ_CHECK(chan.incoming_acknowledged < chan.outgoing_sequence);
        // The payload reads like any message, up to its end and no further.
        while (out.readcount < out.cursize)
            MSG_ReadByte(&out);
        FUZZ_CHECK(MSG_ReadByte(&out) == -1);
    }
    Fuzz_ClearRecords();
    return 0;
}
