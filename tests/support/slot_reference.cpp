// Entity allocation as it stood before the index of free slots: the walk
// past every slot in use. Do not speed it up: it is what ED_Alloc and
// G_EntitySlotsFree must equal.

#include "tests/support/slot_reference.h"

namespace slotref {

int Predict() {
    int i = game.maxclients + 1;
    for (; i < game.num_edicts; i++) {
        const Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse && (ent->freed_time < 2.0f || level.time - ent->freed_time > 0.5f))
            return i;
    }
    if (i >= game.maxentities) {
        const Edict *oldest = nullptr;
        for (int k = game.maxclients + 1; k < game.num_edicts; k++) {
            const Edict *ent = &game.edicts[k];
            if (!ent->shared.inuse && (!oldest || ent->freed_time < oldest->freed_time))
                oldest = ent;
        }
        return oldest ? G_EntityNumber(oldest) : -1;
    }
    return game.num_edicts;
}

Edict *Alloc() {
    // A slot freed a moment ago is left alone for half a second, so clients
    // do not lerp a new entity from the old one's place; during the first
    // two seconds of a level there is nothing on screen to confuse.
    int i = game.maxclients + 1;
    for (; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse && (ent->freed_time < 2.0f || level.time - ent->freed_time > 0.5f)) {
            G_InitEntitySlot(ent);
            return ent;
        }
    }
    if (i >= game.maxentities) {
        // A full array with slots freed only a moment ago: the longest-free
        // one serves, a lerp on screen being better than an ended level.
        Edict *oldest = nullptr;
        for (int k = game.maxclients + 1; k < game.num_edicts; k++) {
            Edict *ent = &game.edicts[k];
            if (!ent->shared.inuse && (!oldest || ent->freed_time < oldest->freed_time))
                oldest = ent;
        }
        if (!oldest)
            G_Error("ED_Alloc: no free edicts");
        G_InitEntitySlot(oldest);
        return oldest;
    }

    Edict *ent = &game.edicts[game.num_edicts++];
    GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
    G_InitEntitySlot(ent);
    return ent;
}

bool SlotsFree(int count) {
    int room = game.maxentities - game.num_edicts;
    for (int i = game.maxclients + 1; i < game.num_edicts && room < count; i++) {
        const Edict *ent = &game.edicts[i];
        // Only a slot the allocator would hand out now.
        if (!ent->shared.inuse && (ent->freed_time < 2.0f || level.time - ent->freed_time > 0.5f))
            room++;
    }
    return room >= count;
}

}  // namespace slotref
