// The player trail: outside deathmatch, a ring of the last eight places
// where a player went out of sight of the newest marker, for chasing
// monsters to follow.

#include <cstring>

#include "game/g_local.h"

namespace {

constexpr int TRAIL_LENGTH = 8;
constexpr int TRAIL_MASK = TRAIL_LENGTH - 1;
static_assert((TRAIL_LENGTH & TRAIL_MASK) == 0);

Edict *trail[TRAIL_LENGTH];
int trail_head;
int trail_active;

// The markers belong to the entity array of the level that laid them; a
// trail left from another array is no trail.
bool G_TrailUsable() {
    if (!trail_active || !game.edicts)
        return false;
    for (Edict *marker : trail)
        if (marker < game.edicts || marker >= game.edicts + game.maxentities || !marker->shared.inuse)
            return false;
    return true;
}

int G_TrailNext(int n) { return (n + 1) & TRAIL_MASK; }
int G_TrailPrev(int n) { return (n - 1) & TRAIL_MASK; }

}  // namespace

void G_TrailInit() {
    for (Edict *&marker : trail)
        marker = nullptr;
    trail_head = 0;
    trail_active = 0;
    if (G_CvarOn(deathmatch))
        return;
    for (Edict *&marker : trail) {
        marker = ED_Alloc();
        marker->classname = "player_trail";
    }
    trail_active = 1;
}

void G_TrailAdd(const vec3_t spot) {
    if (!G_TrailUsable())
        return;
    Edict *marker = trail[trail_head];
    VectorCopy(spot, marker->shared.s.origin);
    marker->timestamp = level.time;
    vec3_t dir;
    VectorSubtract(spot, trail[G_TrailPrev(trail_head)]->shared.s.origin, dir);
    marker->shared.s.angles[YAW] = G_DirToYaw(dir);
    trail_head = G_TrailNext(trail_head);
}

Edict *G_TrailLastSpot() {
    if (!G_TrailUsable())
        return nullptr;
    return trail[G_TrailPrev(trail_head)];
}

Edict *G_TrailPickNext(Edict *monster) {
    if (!G_TrailUsable())
        return nullptr;
    int marker = trail_head;
    for (int n = TRAIL_LENGTH; n; n--) {
        if (trail[marker]->timestamp > monster->monster.trail_time)
            break;
        marker = G_TrailNext(marker);
    }
    return trail[marker];
}

Edict *G_TrailPickFirst(Edict *monster) {
    if (!G_TrailUsable())
        return nullptr;
    int marker = trail_head;
    for (int n = TRAIL_LENGTH; n; n--) {
        if (trail[marker]->timestamp > monster->monster.trail_time)
            break;
        marker = G_TrailNext(marker);
    }
    if (AI_IsVisible(monster, trail[marker]))
        return trail[marker];
    const int previous = G_TrailPrev(marker);
    if (AI_IsVisible(monster, trail[previous]))
        return trail[previous];
    return trail[marker];
}

void G_TrailRelocate() {
    for (Edict *&marker : trail)
        marker = nullptr;
    trail_head = 0;
    trail_active = 0;
    if (G_CvarOn(deathmatch))
        return;
    // The markers come back in index order; the ring restarts with the
    // oldest stamp first so the newest stays the last laid.
    int found = 0;
    for (int i = game.maxclients + 1; i < game.num_edicts && found < TRAIL_LENGTH; i++) {
        Edict *e = &game.edicts[i];
        if (e->shared.inuse && e->classname && std::strcmp(e->classname, "player_trail") == 0) {
            GI_UnlinkEntity(e);
            trail[found++] = e;
        }
    }
    if (found != TRAIL_LENGTH) {
        // A level saved without a whole trail gets a fresh one.
        for (int i = 0; i < found; i++)
            G_FreeEntity(trail[i]);
        G_TrailInit();
        return;
    }
    for (int i = 1; i < TRAIL_LENGTH; i++)
        for (int j = i; j > 0 && trail[j]->timestamp < trail[j - 1]->timestamp; j--) {
            Edict *swap = trail[j];
            trail[j] = trail[j - 1];
            trail[j - 1] = swap;
        }
    trail_active = 1;
}
