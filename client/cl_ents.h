// Readers of the entity-state and player-state deltas of a snapshot. They
// read from any message buffer into plain records, so the snapshot parser,
// the baselines and the demo player share them.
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
