// The client's reading of server messages: a run of messages as the
// channel hands them over, parsed by the real client from a connected or
// active state, the text they queue run as server text (only the commands
// that end the program removed). Whatever a server sends, a fault is a
// drop or disconnect error, the client's records keep their sizes, its
// reliable message stays within one packet, and nothing sent chooses a
// game folder outside the game or the OpenGL driver library.
//
// Input: one byte of start state (bit 0: active, else connected), then
// messages, each a little-endian 16-bit length and that many bytes.

#include <cstring>

#include "fuzz/fuzz_cl_support.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    FuzzCl_Setup((Fuzz_Byte(&r) & 1) ? CA_ACTIVE : CA_CONNECTED);

    for (int messages = 0; Fuzz_Left(&r) > 0 && messages < 64; messages++) {
        std::size_t length = Fuzz_U16(&r) % (MAX_MSGLEN + 1);
        const std::uint8_t *bytes = Fuzz_Take(&r, length, &length);
        SZ_Clear(&net_recv);
        const byte header[NETCHAN_HEADER_SERVER] = {};
        SZ_Write(&net_recv, header, sizeof header);
        if (length)
            SZ_Write(&net_recv, bytes, static_cast<int>(length));
        net_recv.readcount = NETCHAN_HEADER_SERVER;
        const bool parsed = fake::Catching([] { CL_ParseServerMessage(); });
        FuzzCl_CheckInvariants();
        fake::Catching([] { Cbuf_Execute(); });
        FuzzCl_CheckInvariants();
        if (!parsed || cls.state < CA_CONNECTED)
            break;
    }
    FuzzCl_Finish();
    return 0;
}
