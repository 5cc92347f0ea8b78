// Entity slots: handing out a free slot, freeing one, counting the free
// ones, and the index of free slots that spares ED_Alloc the walk past every
// slot in use.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "game/g_local.h"

namespace {

// A slot the walk of ED_Alloc takes: free, and freed before level time 2
// (nothing on screen to confuse yet) or more than half a second ago, so
// clients do not lerp a new entity from the old one's place.
bool G_SlotReady(const Edict *ent) {
    return !ent->shared.inuse && (ent->freed_time < 2.0f || level.time - ent->freed_time > 0.5f);
}

// The free slots, so that ED_Alloc takes the lowest ready one at once: a
// bitmap of slots ready now, and the slots still waiting out their half
// second in the order they were freed. Level time only grows within a
// level, so the waiting slots become ready in that order, and a ready slot
// stays ready. Every slot ED_Alloc takes from the index is checked first;
// the index is made again from the array after a map start, a load, a slot
// cleared outside G_FreeEntity (G_EntitySlotsChanged), and whenever level
// time went back or the array moved, so it answers as the walk would.
struct Waiting {
    int slot;
    float freed_time;
};

struct SlotIndex {
    std::uint64_t ready[MAX_EDICTS / 64];
    std::uint32_t ready_words;           // bit w: ready[w] has a bit set
    Waiting waiting[MAX_EDICTS];         // a ring, oldest first
    int first, count;
    bool valid;
    const Edict *edicts;                 // the array it was made for
    int num_edicts;                      // and its count of slots then
    float time;                          // level time of the last look
};
static_assert(MAX_EDICTS % 64 == 0 && MAX_EDICTS / 64 <= 32);

SlotIndex slot_index;

void G_SetReady(int slot) {
    slot_index.ready[slot >> 6] |= 1ull << (slot & 63);
    slot_index.ready_words |= 1u << (slot >> 6);
}

void G_ClearReady(int slot) {
    std::uint64_t &word = slot_index.ready[slot >> 6];
    word &= ~(1ull << (slot & 63));
    if (!word)
        slot_index.ready_words &= ~(1u << (slot >> 6));
}

// The lowest ready slot, or -1.
int G_LowestReady() {
    if (!slot_index.ready_words)
        return -1;
    const int w = __builtin_ctz(slot_index.ready_words);
    return (w << 6) + __builtin_ctzll(slot_index.ready[w]);
}

void G_AddWaiting(int slot, float freed_time) {
    SlotIndex &x = slot_index;
    // Level time went back, or the ring is full: made again at the next look.
    if (x.count == MAX_EDICTS || (x.count && freed_time < x.waiting[(x.first + x.count - 1) % MAX_EDICTS].freed_time)) {
        x.valid = false;
        return;
    }
    x.waiting[(x.first + x.count) % MAX_EDICTS] = {slot, freed_time};
    x.count++;
}

void G_RebuildSlotIndex() {
    SlotIndex &x = slot_index;
    std::memset(x.ready, 0, sizeof x.ready);
    x.ready_words = 0;
    x.first = x.count = 0;
    Waiting waiting[MAX_EDICTS];
    int n = 0;
    for (int i = game.maxclients + 1; i < game.num_edicts; i++) {
        const Edict *ent = &game.edicts[i];
        if (ent->shared.inuse)
            continue;
        if (G_SlotReady(ent))
            G_SetReady(i);
        else
            waiting[n++] = {i, ent->freed_time};
    }
    std::stable_sort(waiting, waiting + n, [](const Waiting &a, const Waiting &b) { return a.freed_time < b.freed_time; });
    std::memcpy(x.waiting, waiting, sizeof waiting[0] * static_cast<std::size_t>(n));
    x.count = n;
    x.valid = true;
    x.edicts = game.edicts;
    x.num_edicts = game.num_edicts;
    x.time = level.time;
}

// The index as the array and level time stand now.
void G_SyncSlotIndex() {
    SlotIndex &x = slot_index;
    if (!x.valid || x.edicts != game.edicts || game.num_edicts < x.num_edicts || level.time < x.time)
        G_RebuildSlotIndex();
    x.num_edicts = game.num_edicts;
    x.time = level.time;
    // The half second of the oldest waiting ones is over.
    while (x.count) {
        const Waiting &w = x.waiting[x.first];
        const Edict *ent = &game.edicts[w.slot];
        if (!(w.freed_time < 2.0f || level.time - w.freed_time > 0.5f))
            break;
        // One taken and freed again since is listed again behind.
        if (!ent->shared.inuse && ent->freed_time == w.freed_time)
            G_SetReady(w.slot);
        x.first = (x.first + 1) % MAX_EDICTS;
        x.count--;
    }
}

// Whether a slot of the ready bitmap is ready indeed; one that is not (taken
// since by other means) leaves the bitmap.
bool G_CheckReady(int slot) {
    if (slot < game.num_edicts && G_SlotReady(&game.edicts[slot]))
        return true;
    G_ClearReady(slot);
    return false;
}

// The lowest slot the walk would take now, or -1 when there is none.
int G_TakeReadySlot() {
    G_SyncSlotIndex();
    for (int slot; (slot = G_LowestReady()) >= 0;) {
        if (G_CheckReady(slot)) {
            G_ClearReady(slot);
            return slot;
        }
    }
    return -1;
}

}  // namespace

void G_InitEntitySlot(Edict *ent) {
    ent->shared.inuse = 1;
    ent->classname = "noclass";
    ent->gravity_scale = 1.0f;
    ent->shared.s.number = G_EntityNumber(ent);
}

void G_EntitySlotsChanged() { slot_index.valid = false; }

int G_RulesReserve() { return game.maxentities / 4; }

bool G_EntitySlotsFree(int count) {
    // New slots at the end, then the ready ones the walk would take.
    int room = game.maxentities - game.num_edicts;
    if (room >= count)
        return true;
    G_SyncSlotIndex();
    const SlotIndex &x = slot_index;
    for (std::uint32_t words = x.ready_words; words && room < count; words &= words - 1) {
        const int w = __builtin_ctz(words);
        for (std::uint64_t bits = x.ready[w]; bits && room < count; bits &= bits - 1) {
            const int slot = (w << 6) + __builtin_ctzll(bits);
            room += G_CheckReady(slot);
        }
    }
    return room >= count;
}

Edict *ED_Alloc() {
    // The first ready slot of the walk from the first slot after the
    // players'; failing that, a new slot at the end of the array.
    const int slot = G_TakeReadySlot();
    if (slot >= 0) {
        Edict *ent = &game.edicts[slot];
        G_InitEntitySlot(ent);
        return ent;
    }
    if (game.num_edicts >= game.maxentities) {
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

void G_FreeEntity(Edict *ent) {
    GI_UnlinkEntity(ent);
    // The world, the player slots and the corpse slots keep their records.
    if (G_EntityNumber(ent) <= game.maxclients + BODY_QUEUE_SIZE)
        return;
    std::memset(ent, 0, sizeof *ent);
    ent->classname = "freed";
    ent->freed_time = level.time;
    ent->shared.inuse = 0;
    G_AddWaiting(G_EntityNumber(ent), ent->freed_time);
}
