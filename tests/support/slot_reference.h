// Entity allocation as it stood before the index of free slots: a reference
// that ED_Alloc is compared with, slot for slot. Over the module's own
// array (game, level), so it links with the module's sources.
#pragma once

#include "game/g_local.h"

namespace slotref {

// The slot ED_Alloc hands out in the array's present state, without taking
// it: its number (game.num_edicts for a new one), or -1 when none is left.
int Predict();
// The allocation itself, word for word.
Edict *Alloc();
// As G_EntitySlotsFree: at least count slots that ED_Alloc would hand out now.
bool SlotsFree(int count);

}  // namespace slotref
