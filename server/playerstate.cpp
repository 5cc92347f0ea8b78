// The player-state delta of svc_playerinfo, as the server writes it.

#include "server/playerstate.h"

#include <cstring>

#include "zvcommon/protocol.h"

namespace {

// Writes what changed between two player states: first a mask of changed groups, then the values
// of those groups in a fixed order, then a second mask for the stats with its own values. Without
// an earlier state this all-zero one is the base, so a full update is simply a difference from
// zero. The reader has only the masks to tell which values follow, so the write order is part of
// the protocol.
const PlayerState null_playerstate{};

bool Snap_VecDiffers(const float *a, const float *b, int n) {
    for (int i = 0; i < n; i++)
        if (a[i] != b[i])
            return true;
    return false;
}

// View offsets and kicks travel as signed bytes in quarter units.
void Snap_WriteQuarters(SizeBuf *msg, const vec3_t v) {
    // Rounds toward zero: 22.3 gives 89, which stands for 22.25. A signed byte in quarters covers
    // -32 to 31.75.
    for (int i = 0; i < 3; i++)
        MSG_WriteChar(msg, Zv_TruncToInt(v[i] * 4.0));
}

}  // namespace

// Appends one svc_playerinfo message to msg. A null from gives a full update, while to must be
// valid.
void SV_WritePlayerState(const PlayerState *from, const PlayerState *to, SizeBuf *msg) {
    if (!from)
        from = &null_playerstate;
    const MoveState &fm = from->move;
    const MoveState &tm = to->move;

    // All bits are gathered before anything is written, because the mask goes ahead of the values.
    // A set bit here needs its matching write below.
    unsigned flags = 0;
    if (tm.type != fm.type)
        flags |= PS_M_TYPE;
    if (tm.origin[0] != fm.origin[0])
        flags |= PS_M_ORIGIN0;
    if (tm.origin[1] != fm.origin[1])
        flags |= PS_M_ORIGIN1;
    if (tm.origin[2] != fm.origin[2])
        flags |= PS_M_ORIGIN2;
    if (tm.velocity[0] != fm.velocity[0])
        flags |= PS_M_VELOCITY0;
    if (tm.velocity[1] != fm.velocity[1])
        flags |= PS_M_VELOCITY1;
    if (tm.velocity[2] != fm.velocity[2])
        flags |= PS_M_VELOCITY2;
    if (tm.hold_time != fm.hold_time)
        flags |= PS_M_HOLD_TIME;
    if (tm.flags != fm.flags)
        flags |= PS_M_FLAGS;
    if (tm.gravity != fm.gravity)
        flags |= PS_M_GRAVITY;
    if (tm.delta_angles[0] != fm.delta_angles[0])
        flags |= PS_M_DELTA_ANGLES0;
    if (tm.delta_angles[1] != fm.delta_angles[1])
        flags |= PS_M_DELTA_ANGLES1;
    if (tm.delta_angles[2] != fm.delta_angles[2])
        flags |= PS_M_DELTA_ANGLES2;
    if (Snap_VecDiffers(to->view_offset, from->view_offset, 3))
        flags |= PS_VIEWOFFSET;
    if (Snap_VecDiffers(to->view_angles, from->view_angles, 3))
        flags |= PS_VIEWANGLES;
    if (Snap_VecDiffers(to->kick_angles, from->kick_angles, 3))
        flags |= PS_KICKANGLES;
    if (Snap_VecDiffers(to->blend, from->blend, 4))
        flags |= PS_BLEND;
    if (to->fov != from->fov)
        flags |= PS_FOV;
    if (to->gun_index != from->gun_index)
        flags |= PS_WEAPONINDEX;
    if (to->gun_frame != from->gun_frame)
        flags |= PS_WEAPONFRAME;
    if (Snap_VecDiffers(to->extra_offset, from->extra_offset, 3))
        flags |= PS_EXTRAOFFSET;
    // Both tables share one bit, so a change to a single count sends them all.
    if (std::memcmp(to->weapon_counts, from->weapon_counts, sizeof to->weapon_counts) != 0 ||
        std::memcmp(to->ammo_counts, from->ammo_counts, sizeof to->ammo_counts) != 0)
        flags |= PS_INVENTORY;
    // Four counters under one bit: if one changes, all four are sent.
    if (tm.jump_timer != fm.jump_timer || tm.walljump_count != fm.walljump_count ||
        tm.shock_timer != fm.shock_timer || tm.knockback_timer != fm.knockback_timer)
        flags |= PS_M_TIMERS;

    // Has to follow the last change to flags, since its result decides how many bytes of the mask
    // are sent.
    const int flag_bytes = MSG_MaskBytes(&flags);

    MSG_WriteByte(msg, svc_playerinfo);
    // Lowest byte first: with two bytes, 0x0123 goes out as 0x23 and then 0x01.
    for (int i = 0; i < flag_bytes; i++)
        MSG_WriteByte(msg, static_cast<int>((flags >> (8 * i)) & 0xFF));

    // Movement values are sent as the integers they are stored as, so unlike the view values below
    // they need no scaling.
    if (flags & PS_M_TYPE)
        MSG_WriteByte(msg, tm.type);
    if (flags & PS_M_ORIGIN0)
        MSG_WriteLong(msg, tm.origin[0]);
    if (flags & PS_M_ORIGIN1)
        MSG_WriteLong(msg, tm.origin[1]);
    if (flags & PS_M_ORIGIN2)
        MSG_WriteLong(msg, tm.origin[2]);
    if (flags & PS_M_VELOCITY0)
        MSG_WriteLong(msg, tm.velocity[0]);
    if (flags & PS_M_VELOCITY1)
        MSG_WriteLong(msg, tm.velocity[1]);
    if (flags & PS_M_VELOCITY2)
        MSG_WriteLong(msg, tm.velocity[2]);
    if (flags & PS_M_HOLD_TIME)
        MSG_WriteByte(msg, tm.hold_time);
    if (flags & PS_M_FLAGS)
        MSG_WriteShort(msg, tm.flags);
    if (flags & PS_M_GRAVITY)
        MSG_WriteShort(msg, tm.gravity);
    if (flags & PS_M_DELTA_ANGLES0)
        MSG_WriteShort(msg, tm.delta_angles[0]);
    if (flags & PS_M_DELTA_ANGLES1)
        MSG_WriteShort(msg, tm.delta_angles[1]);
    if (flags & PS_M_DELTA_ANGLES2)
        MSG_WriteShort(msg, tm.delta_angles[2]);

    if (flags & PS_VIEWOFFSET)
        Snap_WriteQuarters(msg, to->view_offset);
    // All three angles go out even if one changed, at 16 bits each, finer than the quarter steps
    // of the kick angles.
    if (flags & PS_VIEWANGLES) {
        MSG_WriteAngle16(msg, to->view_angles[0]);
        MSG_WriteAngle16(msg, to->view_angles[1]);
        MSG_WriteAngle16(msg, to->view_angles[2]);
    }
    if (flags & PS_KICKANGLES)
        Snap_WriteQuarters(msg, to->kick_angles);
    if (flags & PS_WEAPONINDEX)
        MSG_WriteByte(msg, to->gun_index);
    if (flags & PS_WEAPONFRAME)
        MSG_WriteShort(msg, to->gun_frame);
    if (flags & PS_EXTRAOFFSET)
        Snap_WriteQuarters(msg, to->extra_offset);
    if (flags & PS_BLEND) {
        // Scales 0 to 1 onto 0 to 255 and drops the fraction, so 0.5 becomes 127.
        for (int i = 0; i < 4; i++)
            MSG_WriteByte(msg, Zv_TruncToInt(to->blend[i] * 255.0));
    }
    // Whole degrees only: 90.7 is sent as 90.
    if (flags & PS_FOV)
        MSG_WriteByte(msg, Zv_TruncToInt(to->fov));
    if (flags & PS_INVENTORY) {
        // Weapon and ammo counts alternate, one pair for each index, and a reader must take them
        // in the same order.
        for (int i = 0; i < MAX_WEAPON_COUNTS; i++) {
            MSG_WriteShort(msg, to->weapon_counts[i]);
            MSG_WriteShort(msg, to->ammo_counts[i]);
        }
    }
    if (flags & PS_M_TIMERS) {
        MSG_WriteShort(msg, tm.jump_timer);
        MSG_WriteShort(msg, tm.walljump_count);
        MSG_WriteShort(msg, tm.shock_timer);
        MSG_WriteShort(msg, tm.knockback_timer);
    }

    // The status values always follow, as a mask and the changed entries.
    unsigned statbits = 0;
    // One bit for each stat in a 32-bit mask, so MAX_STATS can't exceed 32.
    for (int i = 0; i < MAX_STATS; i++)
        if (to->stats[i] != from->stats[i])
            statbits |= 1u << i;
    // Written even when it is zero, as no bit in flags announces it. If stats 1 and 5 changed, the
    // mask is 0x22 and two shorts follow, lowest index first.
    MSG_WriteLong(msg, static_cast<int>(statbits));
    for (int i = 0; i < MAX_STATS; i++)
        if (statbits & (1u << i))
            MSG_WriteShort(msg, to->stats[i]);
}
