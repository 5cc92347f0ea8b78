// Readers of the entity-state and player-state deltas of a snapshot, the
// merge of a frame's entity list with its base frame's, the move message.

#include "client/cl_ents.h"

#include <cstring>

namespace {

// Mask or flag word of one to four bytes, lowest first; bit 7 of each byte
// announces the next.
unsigned CL_ReadMaskBytes(SizeBuf *msg) {
    // The masks drop the sign bits of a read that returns -1. The announcing bits stay in the
    // result: bytes 0x81 0x02 give 0x0281, so bits 7, 15 and 23 can't stand for fields.
    unsigned bits = static_cast<unsigned>(MSG_ReadByte(msg)) & 0xFF;
    if (bits & 0x80) {
        bits |= (static_cast<unsigned>(MSG_ReadByte(msg)) & 0xFF) << 8;
        if (bits & 0x8000) {
            bits |= (static_cast<unsigned>(MSG_ReadByte(msg)) & 0xFF) << 16;
            if (bits & 0x800000)
                bits |= (static_cast<unsigned>(MSG_ReadByte(msg)) & 0xFF) << 24;
        }
    }
    return bits;
}

// Two flag bits cover four cases: both set mean a long, one alone a byte or a short, and neither
// reads nothing and gives back the kept value. The test for both must come first, or a long would
// be read as a byte.
inline std::int32_t CL_ReadThreeWay(SizeBuf *msg, unsigned bits, unsigned small, unsigned medium,
                                    std::int32_t kept) {
    if ((bits & (small | medium)) == (small | medium))
        return MSG_ReadLong(msg);
    if (bits & small)
        return MSG_ReadByte(msg);
    if (bits & medium)
        return MSG_ReadShort(msg);
    return kept;
}

// The two forms differ in length, so the choice has to match the sender's or every later field is
// read from the wrong place.
inline float CL_ReadAngleFor(SizeBuf *msg, bool precise) {
    return precise ? MSG_ReadAngle16(msg) : MSG_ReadAngle(msg);
}

// Event byte: the low seven bits are the event, bit 7 announces a parameter.
inline void CL_ReadEvent(SizeBuf *msg, std::int32_t *event, std::int32_t *param) {
    // 0x85 is event 5 with a parameter byte after it; 0x05 is event 5 with parameter 0.
    const int b = MSG_ReadByte(msg) & 0xFF;
    *event = b & 0x7F;
    *param = (b & 0x80) ? MSG_ReadByte(msg) : 0;
}

// Signed bytes in quarter units, from -32 to 31.75: a byte of -6 gives -1.5.
void CL_ReadQuarters(SizeBuf *msg, vec3_t v) {
    for (int i = 0; i < 3; i++)
        v[i] = static_cast<float>(MSG_ReadChar(msg)) * 0.25f;
}

}  // namespace

// The mask comes before the number because it tells the number's width. Number 0 ends the entity
// list in CL_MergePacketEntities.
int CL_ParseEntityBits(SizeBuf *msg, unsigned *bits) {
    const unsigned b = CL_ReadMaskBytes(msg);
    *bits = b;
    return (b & U_NUMBER16) ? MSG_ReadShort(msg) : MSG_ReadByte(msg);
}

// Fields without their bit keep the base's value. The order of the reads is the message format
// itself, so no two of them may be swapped.
void CL_ParseDelta(SizeBuf *msg, const EntityState *from, EntityState *to, int number, unsigned bits) {
    if (to != from)
        *to = *from;
    // By default the old position is where the base stood. It is taken before the new origin is
    // read, since from and to may be the same state; U_OLDORIGIN can still replace it below.
    to->origin2[0] = from->origin[0];
    to->origin2[1] = from->origin[1];
    to->origin2[2] = from->origin[2];
    to->number = number;

    // Read ahead of the angles, whose width depends on it. The test there uses the merged value,
    // so a brush model whose solid did not change still gets 16-bit angles.
    if (bits & U_SOLID)
        to->solid = MSG_ReadShort(msg);
    if (bits & U_MODEL)
        to->model_index = MSG_ReadByte(msg);
    if (bits & U_MODEL2)
        to->model_index2 = MSG_ReadByte(msg);
    if (bits & U_MODEL3)
        to->model_index3 = MSG_ReadByte(msg);
    // With both frame bits set both values are read, and the 16-bit one stays.
    if (bits & U_FRAME8)
        to->frame = MSG_ReadByte(msg);
    if (bits & U_FRAME16)
        to->frame = MSG_ReadShort(msg);
    to->skin = CL_ReadThreeWay(msg, bits, U_SKIN8, U_SKIN16, to->skin);
    to->effects = CL_ReadThreeWay(msg, bits, U_EFFECTS8, U_EFFECTS16, to->effects);
    to->render_flags = CL_ReadThreeWay(msg, bits, U_RENDERFX8, U_RENDERFX16, to->render_flags);

    if (bits & U_ORIGIN1)
        to->origin[0] = MSG_ReadCoord(msg);
    if (bits & U_ORIGIN2)
        to->origin[1] = MSG_ReadCoord(msg);
    if (bits & U_ORIGIN3)
        to->origin[2] = MSG_ReadCoord(msg);

    // Brush models turn smoothly, so their angles carry 16 bits.
    const bool precise = static_cast<std::int16_t>(to->solid) == SOLID_PACKED_BMODEL;
    if (bits & U_ANGLE1)
        to->angles[0] = CL_ReadAngleFor(msg, precise);
    if (bits & U_ANGLE2)
        to->angles[1] = CL_ReadAngleFor(msg, precise);
    if (bits & U_ANGLE3)
        to->angles[2] = CL_ReadAngleFor(msg, precise);

    if (bits & U_OLDORIGIN)
        MSG_ReadPos(msg, to->origin2);
    if (bits & U_TYPE)
        to->type = MSG_ReadByte(msg);
    if (bits & U_SOUND)
        to->sound = MSG_ReadByte(msg);

    // Events last one snapshot: they are never carried over from the base.
    to->events[0] = to->event_params[0] = 0;
    to->events[1] = to->event_params[1] = 0;
    if (bits & U_EVENT)
        CL_ReadEvent(msg, &to->events[0], &to->event_params[0]);
    if (bits & U_EVENT2)
        CL_ReadEvent(msg, &to->events[1], &to->event_params[1]);

    if (bits & U_WEAPON)
        to->weapon = MSG_ReadByte(msg);
    if (bits & U_LIGHT)
        to->light = MSG_ReadLong(msg);
}

// A null base means a delta against all zeros. As with entities, each field is read in message
// order, and one without its flag keeps the base's value.
void CL_ParsePlayerstate(SizeBuf *msg, const PlayerState *from, PlayerState *to) {
    if (!from)
        std::memset(to, 0, sizeof *to);
    else if (to != from)
        *to = *from;
    MoveState &m = to->move;

    const unsigned flags = CL_ReadMaskBytes(msg);

    if (flags & PS_M_TYPE)
        m.type = MSG_ReadByte(msg);
    if (flags & PS_M_ORIGIN0)
        m.origin[0] = MSG_ReadLong(msg);
    if (flags & PS_M_ORIGIN1)
        m.origin[1] = MSG_ReadLong(msg);
    if (flags & PS_M_ORIGIN2)
        m.origin[2] = MSG_ReadLong(msg);
    if (flags & PS_M_VELOCITY0)
        m.velocity[0] = MSG_ReadLong(msg);
    if (flags & PS_M_VELOCITY1)
        m.velocity[1] = MSG_ReadLong(msg);
    if (flags & PS_M_VELOCITY2)
        m.velocity[2] = MSG_ReadLong(msg);
    if (flags & PS_M_HOLD_TIME)
        m.hold_time = static_cast<std::uint8_t>(MSG_ReadByte(msg));
    if (flags & PS_M_FLAGS)
        m.flags = static_cast<std::uint16_t>(MSG_ReadShort(msg));
    if (flags & PS_M_GRAVITY)
        m.gravity = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (flags & PS_M_DELTA_ANGLES0)
        m.delta_angles[0] = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (flags & PS_M_DELTA_ANGLES1)
        m.delta_angles[1] = static_cast<std::int16_t>(MSG_ReadShort(msg));
    if (flags & PS_M_DELTA_ANGLES2)
        m.delta_angles[2] = static_cast<std::int16_t>(MSG_ReadShort(msg));

    if (flags & PS_VIEWOFFSET)
        CL_ReadQuarters(msg, to->view_offset);
    // One flag stands for all three angles, unlike origin and velocity with a flag for each axis.
    if (flags & PS_VIEWANGLES) {
        to->view_angles[0] = MSG_ReadAngle16(msg);
        to->view_angles[1] = MSG_ReadAngle16(msg);
        to->view_angles[2] = MSG_ReadAngle16(msg);
    }
    if (flags & PS_KICKANGLES)
        CL_ReadQuarters(msg, to->kick_angles);
    if (flags & PS_WEAPONINDEX)
        to->gun_index = MSG_ReadByte(msg);
    if (flags & PS_WEAPONFRAME)
        to->gun_frame = MSG_ReadShort(msg);
    if (flags & PS_EXTRAOFFSET)
        CL_ReadQuarters(msg, to->extra_offset);
    if (flags & PS_BLEND) {
        // Maps 0..255 to 0..1: a byte of 51 gives 0.2.
        for (int i = 0; i < 4; i++)
            to->blend[i] = static_cast<float>(MSG_ReadByte(msg)) / 255.0f;
    }
    if (flags & PS_FOV)
        to->fov = static_cast<float>(MSG_ReadByte(msg));
    // All slots come together, weapon and ammo count in turn, so both arrays must be filled in one
    // loop.
    if (flags & PS_INVENTORY) {
        for (int i = 0; i < MAX_WEAPON_COUNTS; i++) {
            to->weapon_counts[i] = static_cast<std::int16_t>(MSG_ReadShort(msg));
            to->ammo_counts[i] = static_cast<std::int16_t>(MSG_ReadShort(msg));
        }
    }
    if (flags & PS_M_TIMERS) {
        m.jump_timer = static_cast<std::int16_t>(MSG_ReadShort(msg));
        m.walljump_count = static_cast<std::int16_t>(MSG_ReadShort(msg));
        m.shock_timer = static_cast<std::int16_t>(MSG_ReadShort(msg));
        m.knockback_timer = static_cast<std::int16_t>(MSG_ReadShort(msg));
    }

    // This mask is in the message even when no flag is set. Bit i announces stat i: a mask of 5 is
    // followed by stats 0 and 2. The unsigned shift keeps bit 31 usable, and MAX_STATS can't go
    // above 32.
    const auto statbits = static_cast<std::uint32_t>(MSG_ReadLong(msg));
    for (int i = 0; i < MAX_STATS; i++)
        if (statbits & (1u << i))
            to->stats[i] = static_cast<std::int16_t>(MSG_ReadShort(msg));
}

namespace {

// It has to stay above every valid entity number: that is what stops the catch-up loop when the
// base list runs out.
constexpr int CL_NO_ENTITY = 99999;   // the number of an exhausted base list

// Takes the next ring slot and reads one state into it.
const EntityState *CL_StoreEntity(SizeBuf *msg, const ClEntityMerge *m, int *num, ClEntitySource source,
                                  const EntityState *from, int number, unsigned bits) {
    // The count only grows and the mask turns it into a slot, which needs a ring size that is a
    // power of two: with a mask of 255, count 300 takes slot 44.
    EntityState *to = &m->ring[*m->ring_count & m->ring_mask];
    ++*m->ring_count;
    ++*num;
    // With bits 0 this reads nothing from the message, yet still moves origin2 to the base's
    // origin and clears the events.
    CL_ParseDelta(msg, from, to, number, bits);
    if (m->stored)
        m->stored(m->ctx, source, to);
    return to;
}

}  // namespace

// Walks two lists in ascending number order, the base frame's and the message's, and stores the
// new frame in the ring. num counts the states stored so far, also when the merge stops early;
// bad_number is set only with CL_MERGE_BAD_NUMBER.
ClMergeResult CL_MergePacketEntities(SizeBuf *msg, const ClEntityMerge *m, int *num, int *bad_number) {
    *num = 0;
    // The base's states are copied before their slot can be taken: a state
    // read against its own slot's old contents stays right.
    int oldindex = 0;
    EntityState oldstate{};
    int oldnum = CL_NO_ENTITY;
    auto next_old = [&] {
        if (oldindex < m->old_count) {
            oldstate = m->ring[(m->old_first + oldindex) & m->ring_mask];
            oldnum = oldstate.number;
            oldindex++;
        } else {
            oldnum = CL_NO_ENTITY;
        }
    };
    next_old();

    // Starting at 0 and demanding a larger number each time also refuses duplicates.
    int last = 0;
    for (;;) {
        unsigned bits;
        const int newnum = CL_ParseEntityBits(msg, &bits);
        // Tested before the number is used, because a read past the end gives no real number.
        if (msg->readcount > msg->cursize)
            return CL_MERGE_END_OF_MESSAGE;
        if (newnum == 0)
            break;
        // Out of order, the merge would double entities and a frame could
        // outgrow the ring.
        if (newnum < 0 || newnum >= MAX_EDICTS || newnum <= last) {
            *bad_number = newnum;
            return CL_MERGE_BAD_NUMBER;
        }
        last = newnum;

        // Base entities the message passed over are unchanged. With 3, 5 and 9 in the base and 7
        // in the message, 3 and 5 are copied, 9 waits and 7 is read against its baseline.
        while (oldnum < newnum) {
            CL_StoreEntity(msg, m, num, CL_ENTITY_UNCHANGED, &oldstate, oldnum, 0);
            next_old();
        }
        // A removed entity is not stored, which is all it takes to leave it out of the new frame.
        if (bits & U_REMOVE) {
            if (m->removed)
                m->removed(m->ctx, newnum);
            if (oldnum != newnum && m->stray_removal)
                m->stray_removal(m->ctx, oldnum, newnum);
            if (oldnum != CL_NO_ENTITY)
                next_old();
            continue;
        }
        if (oldnum == newnum) {
            CL_StoreEntity(msg, m, num, CL_ENTITY_DELTA, &oldstate, newnum, bits);
            next_old();
        } else {
            CL_StoreEntity(msg, m, num, CL_ENTITY_BASELINE, &m->baselines[newnum], newnum, bits);
        }
        // An entity cut short has already been stored and counted here; only the result tells the
        // caller.
        if (msg->readcount > msg->cursize)
            return CL_MERGE_END_OF_MESSAGE;
    }
    // The message ended with base entities left over; they are unchanged too.
    while (oldnum != CL_NO_ENTITY) {
        CL_StoreEntity(msg, m, num, CL_ENTITY_UNCHANGED, &oldstate, oldnum, 0);
        next_old();
    }
    return CL_MERGE_DONE;
}

// Each message repeats the two commands before the newest, so two lost packets in a row lose no
// input.
void CL_WriteMoveMessage(SizeBuf *msg, const UserCmd *cmds, int sequence, int delta_base) {
    constexpr int mask = MOVE_CMD_BACKUP - 1;
    // The mask also handles the first sequences, where the index goes negative: with 64 slots,
    // sequence 1 finds its oldest command in slot 63.
    static_assert((MOVE_CMD_BACKUP & mask) == 0);
    static const UserCmd nullcmd{};
    MSG_WriteByte(msg, 2);   // clc_move
    const int check_at = msg->cursize;
    // Holds the place of the checksum, which can't be known until the rest is written.
    MSG_WriteByte(msg, 0);
    MSG_WriteLong(msg, delta_base);
    const UserCmd *oldest = &cmds[(sequence - 2) & mask];
    const UserCmd *old = &cmds[(sequence - 1) & mask];
    // A chain of deltas: the oldest against zeros, each later one against the one before. The
    // reader must decode them in this order.
    MSG_WriteDeltaUsercmd(msg, &nullcmd, oldest);
    MSG_WriteDeltaUsercmd(msg, oldest, old);
    MSG_WriteDeltaUsercmd(msg, old, &cmds[sequence & mask]);
    if (msg->overflowed || check_at >= msg->cursize)
        return;
    // Covers everything after its own byte up to the end, so nothing may be added to the move
    // afterwards.
    msg->data[check_at] = Com_MoveChecksum(msg->data + check_at + 1, msg->cursize - check_at - 1, sequence);
}
