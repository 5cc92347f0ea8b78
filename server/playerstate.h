// The player-state delta of svc_playerinfo, as the server writes it.
#pragma once

#include "game/zv_state.h"
#include "zvcommon/common.h"

// Writes svc_playerinfo with `to` coded against `from`, or against an
// all-zero state when `from` is null.
void SV_WritePlayerState(const PlayerState *from, const PlayerState *to, SizeBuf *msg);
