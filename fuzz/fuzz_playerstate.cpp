// The client's player-state reader over arbitrary bytes, from no base (all
// zeros) or a base the input gives: the fields the game keeps to itself are
// never touched, the result is the same written in place or into another
// record, and the message is never read beyond what the flags ask for.
//
// Input: a flags byte, a base's raw bytes when asked for, then messages.

#include <cstring>
#include <vector>

#include "client/cl_ents.h"
#include "fuzz/fuzz_support.h"
#include "zvcommon/common.h"

namespace {

constexpr int kMaxStates = 8;

#define SAME_FIELD(a, b, f) (std::memcmp(&(a).f, &(b).f, sizeof (a).f) == 0)

// Field by field: the records have padding that copies need not keep.
bool SameState(const PlayerState &a, const PlayerState &b) {
    const MoveState &m = a.move;
    const MoveState &n = b.move;
    return SAME_FIELD(m, n, type) && SAME_FIELD(m, n, origin) && SAME_FIELD(m, n, velocity) &&
           SAME_FIELD(m, n, flags) && SAME_FIELD(m, n, jump_timer) && SAME_FIELD(m, n, walljump_count) &&
           SAME_FIELD(m, n, shock_timer) && SAME_FIELD(m, n, knockback_timer) && SAME_FIELD(m, n, hold_time) &&
           SAME_FIELD(m, n, gravity) && SAME_FIELD(m, n, delta_angles) && SAME_FIELD(a, b, view_angles) &&
           SAME_FIELD(a, b, view_offset) && SAME_FIELD(a, b, kick_angles) && SAME_FIELD(a, b, extra_offset) &&
           SAME_FIELD(a, b, gun_index) && SAME_FIELD(a, b, gun_frame) && SAME_FIELD(a, b, fire_mode) &&
           SAME_FIELD(a, b, weapon_counts) && SAME_FIELD(a, b, ammo_counts) && SAME_FIELD(a, b, last_fire_frame) &&
           SAME_FIELD(a, b, blend) && SAME_FIELD(a, b, fov) && SAME_FIELD(a, b, stats);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    const int flags = Fuzz_Byte(&r);
    PlayerState base;
    std::memset(&base, 0, sizeof base);
    if (flags & 1) {
        std::size_t n;
        const std::uint8_t *raw = Fuzz_Take(&r, sizeof base, &n);
        std::memcpy(&base, raw, n);
    }

    std::vector<byte> bytes(r.data + r.pos, r.data + r.size);
    SizeBuf msg;
    SZ_Init(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading(&msg);

    PlayerState from = base;
    for (int n = 0; n < kMaxStates && msg.readcount < msg.cursize; n++) {
        const bool no_base = (flags & 2) && n == 0;
        const int at = msg.readcount;
        PlayerState to;
        std::memset(&to, 0x5a, sizeof to);
        CL_ParsePlayerstate(&msg, no_base ? nullptr : &from, &to);
        const int after = msg.readcount;
        FUZZ_CHECK(after > at);

        const PlayerState &kept = no_base ? PlayerState{} : from;
        FUZZ_CHECK(to.fire_mode == kept.fire_mode);
        FUZZ_CHECK(to.last_fire_frame == kept.last_fire_frame);

        msg.readcount = at;
        PlayerState same = from;
        if (no_base)
            std::memset(&same, 0, sizeof same);
        CL_ParsePlayerstate(&msg, &same, &same);
        FUZZ_CHECK(msg.readcount == after);
        FUZZ_CHECK(SameState(same, to));
        from = to;
    }
    return 0;
}
