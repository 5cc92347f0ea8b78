// The wire formats every reader of server messages shares (the client, the
// scripted test clients, the demo tools): the entity-state and player-state
// delta readers, the merge of a frame's entity list with its base, and the
// move message. They work on any message buffer and plain records.
#pragma once

#include "game/zv_state.h"
#include "zvcommon/common.h"

// Reads the entity delta mask into *bits and returns the entity number
// (16 bits when U_NUMBER16 is set). Past the end of the message the values
// are junk and msg->readcount exceeds msg->cursize.
int CL_ParseEntityBits(SizeBuf *msg, unsigned *bits);

// Reads one entity delta: `to` becomes `from` with the fields of `bits`
// replaced, origin2 set to from's origin, the number set, and any event whose
// bit is clear cleared. `from` and `to` may be the same record.
void CL_ParseDelta(SizeBuf *msg, const EntityState *from, EntityState *to, int number, unsigned bits);

// Reads the player-state delta that follows the svc_playerinfo opcode:
// `to` becomes `from` (or all zeros when `from` is null) with the sent
// fields replaced. `from` and `to` may be the same record.
void CL_ParsePlayerstate(SizeBuf *msg, const PlayerState *from, PlayerState *to);

// How a state of a merged entity list came about.
enum ClEntitySource : int {
    CL_ENTITY_UNCHANGED = 0,   // carried over from the base frame
    CL_ENTITY_DELTA = 1,       // the base frame's state with a delta
    CL_ENTITY_BASELINE = 2,    // new: the baseline with a delta
};

// Where a reader of entity lists keeps what it read, and what it is told.
struct ClEntityMerge {
    EntityState *ring;              // the states of the frames received
    int ring_mask;                  // ring size - 1; the size is a power of two
    int *ring_count;                // running index of the next state; only grows
    const EntityState *baselines;   // MAX_EDICTS states by entity number
    int old_first;                  // the base frame's states in the ring
    int old_count;                  // 0 without a base
    // Each state just stored (may be null).
    void (*stored)(void *ctx, ClEntitySource source, const EntityState *state);
    // Each removal read (may be null).
    void (*removed)(void *ctx, int number);
    // A removal for newnum while the base's next entity is oldnum (99999
    // when the base has none left): the base's entity is dropped.
    void (*stray_removal)(void *ctx, int oldnum, int newnum);
    void *ctx;
};

enum ClMergeResult : int {
    CL_MERGE_DONE = 0,
    CL_MERGE_BAD_NUMBER,        // outside 0..MAX_EDICTS-1, or not above the one before
    CL_MERGE_END_OF_MESSAGE,    // the message ended inside the list
};

// Reads the entity list of a frame (after svc_packetentities) and merges it
// with the base frame's list, both in ascending entity order: entities the
// message does not name are carried over, named ones are read against the
// base's state or, when new, against their baseline, removals are left
// out. A frame thus holds at most MAX_EDICTS - 1 states. *num counts the
// states stored from the ring count on entry; *bad_number is the number
// that stopped a CL_MERGE_BAD_NUMBER.
ClMergeResult CL_MergePacketEntities(SizeBuf *msg, const ClEntityMerge *merge, int *num, int *bad_number);

// Commands a sender keeps for its move messages, by sequence.
constexpr int MOVE_CMD_BACKUP = 64;

// The move message for outgoing sequence `sequence`: opcode, check value,
// delta base (-1: a complete frame, please) and the commands of the last
// three sequences from cmds (MOVE_CMD_BACKUP of them, by sequence), each coded against the
// one before, the first against an all-zero command.
void CL_WriteMoveMessage(SizeBuf *msg, const UserCmd *cmds, int sequence, int delta_base);
