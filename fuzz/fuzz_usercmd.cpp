// The server's user-command reader over arbitrary bytes, three commands in
// a chain as a move message holds them: each read is the same in place as
// into another record, and written back against the same base it reads back
// identically (every field travels whole).
//
// Input: a base command's 14 raw bytes, then the message.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zvcommon/common.h"

namespace {

constexpr int kCommandsPerMove = 3;

bool SameCmd(const UserCmd &a, const UserCmd &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    UserCmd base;
    std::memset(&base, 0, sizeof base);
    std::size_t n;
    const std::uint8_t *raw = Fuzz_Take(&r, sizeof base, &n);
    std::memcpy(&base, raw, n);

    std::vector<byte> bytes(r.data + r.pos, r.data + r.size);
    SizeBuf msg;
    SZ_Init(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading(&msg);

    UserCmd from = base;
    for (int i = 0; i < kCommandsPerMove; i++) {
        const int at = msg.readcount;
        UserCmd cmd;
        std::memset(&cmd, 0x77, sizeof cmd);
        MSG_ReadDeltaUsercmd(&msg, &from, &cmd);
        const int after = msg.readcount;
        FUZZ_CHECK(after > at);

        msg.readcount = at;
        UserCmd same = from;
        MSG_ReadDeltaUsercmd(&msg, &same, &same);
        FUZZ_CHECK(msg.readcount == after);
        FUZZ_CHECK(SameCmd(same, cmd));

        byte storage[64];
        SizeBuf out;
        SZ_Init(&out, storage, sizeof storage);
        MSG_WriteDeltaUsercmd(&out, &from, &cmd);
        MSG_BeginReading(&out);
        UserCmd back;
        MSG_ReadDeltaUsercmd(&out, &from, &back);
        FUZZ_CHECK(out.readcount == out.cursize);
        FUZZ_CHECK(SameCmd(back, cmd));
        from = cmd;
    }
    return 0;
}
