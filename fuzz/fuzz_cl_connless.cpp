// The client's connectionless packets: whatever comes in from whoever, the
// connection moves only on the answers of the server being connected to
// and only in the state that asks for them, a server list is taken only
// from the master asked, and every packet sent fits one datagram.
//
// Input: one byte of mode (bits 0-1: the client's state, connecting,
// connected or active; bits 2-3: the sender, the server, another host,
// this machine or the master on another port), then the packet's bytes
// after the leading -1.

#include <cstring>

#include "fuzz/fuzz_cl_support.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"

namespace {

NetAdr Sender(int which) {
    NetAdr a = FuzzCl_ServerAddress();
    switch (which) {
    case 1:
        a.ip[3] ^= 1;
        break;
    case 2:
        a = NetAdr{};   // loopback
        break;
    case 3:
        a.port ^= 0x0100;
        break;
    default:
        break;
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    const int mode = Fuzz_Byte(&r);
    static const ClientState states[] = {CA_CONNECTING, CA_CONNECTED, CA_ACTIVE, CA_CONNECTING};
    const ClientState state = states[mode & 3];
    FuzzCl_Setup(state);
    const int sender = (mode >> 2) & 3;
    net_from = Sender(sender);

    std::size_t length = Fuzz_Left(&r);
    if (length > static_cast<std::size_t>(MAX_PACKETLEN - 5))
        length = MAX_PACKETLEN - 5;
    const std::uint8_t *bytes = Fuzz_Take(&r, length, &length);
    SZ_Clear(&net_message);
    const byte oob[4] = {0xff, 0xff, 0xff, 0xff};
    SZ_Write(&net_message, oob, sizeof oob);
    if (length)
        SZ_Write(&net_message, bytes, static_cast<int>(length));

    const NetChan before = cls.netchan;
    fake::Catching([] { CL_ConnectionlessPacket(); });
    FuzzCl_CheckInvariants();

    // Only the server connected to moves the connection on.
    if (sender != 0) {
        FUZZ_CHECK(cls.state == state);
        FUZZ_CHECK(std::memcmp(&before.remote_address, &cls.netchan.remote_address, sizeof before.remote_address) == 0);
        // No connect request to the server (an echo goes back to its sender).
        const NetAdr server = FuzzCl_ServerAddress();
        for (const auto &p : fake::SentPackets())
            FUZZ_CHECK(p.data.size() < 12 || std::memcmp(p.data.data() + 4, "connect ", 8) != 0 ||
                       !NET_CompareAdr(&p.adr, &server));
    }
    // A server list from anyone but the master asked asks nobody anything.
    if (sender != 0)
        for (const auto &p : fake::SentPackets())
            FUZZ_CHECK(p.data.size() < 11 || std::memcmp(p.data.data() + 4, "info 40", 7) != 0 ||
                       std::memcmp(&p.adr, &net_from, sizeof p.adr) == 0);
    fake::Catching([] { Cbuf_Execute(); });
    FuzzCl_CheckInvariants();
    FuzzCl_Finish();
    return 0;
}
