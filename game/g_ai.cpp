// Monster perception: the player monsters check for sight this frame, the
// eye-to-eye line of sight, and what a monster does on taking an enemy.

#include <cstring>

#include "game/g_local.h"

namespace {

constexpr int MASK_SIGHT = 25;            // solid, lava and slime stop the eye
constexpr int AI_STAND_GROUND = 0x1;
constexpr int AI_COMBAT_POINT = 0x1000;
constexpr int SEEN_LIGHT_FOUND = 128;

bool AI_SightCandidate(const Edict *ent) {
    return ent->shared.inuse && ent->health > 0 && !(ent->flags & FL_NOTARGET);
}

}  // namespace

void AI_PickSightClient() {
    const int clients = game.maxclients;
    if (clients < 1 || !game.edicts) {
        level.sight_client = nullptr;
        return;
    }
    int start = 1;
    if (level.sight_client) {
        const int n = G_EntityNumber(level.sight_client);
        if (n >= 1 && n <= clients)
            start = n;
    }
    // The current one is tested last, so the role passes round the players.
    int check = start;
    for (;;) {
        check++;
        if (check > clients)
            check = 1;
        Edict *ent = &game.edicts[check];
        if (AI_SightCandidate(ent)) {
            level.sight_client = ent;
            return;
        }
        if (check == start) {
            level.sight_client = nullptr;
            return;
        }
    }
}

int AI_IsVisible(Edict *self, Edict *other) {
    vec3_t from, to;
    VectorCopy(self->shared.s.origin, from);
    from[2] += static_cast<float>(self->view_height);
    VectorCopy(other->shared.s.origin, to);
    to[2] += static_cast<float>(other->view_height);
    TraceResult tr;
    GI_Trace(&tr, from, nullptr, nullptr, to, self, MASK_SIGHT);
    return tr.fraction == 1.0f;
}

void AI_HuntTarget(Edict *self) {
    self->goal_entity = self->enemy;
    // Only real monsters have behaviour entry points; a body part has none.
    if (self->monster.ai_flags & AI_STAND_GROUND) {
        if (self->monster.stand)
            self->monster.stand(self);
    } else if (self->monster.run) {
        self->monster.run(self);
    }
    if (self->enemy) {
        vec3_t dir;
        VectorSubtract(self->enemy->shared.s.origin, self->shared.s.origin, dir);
        self->wanted_yaw = G_DirToYaw(dir);
    }
    if (!(self->monster.ai_flags & AI_STAND_GROUND))
        G_SetAttackFinished(self, 1.0f);
}

void AI_OnTargetFound(Edict *self) {
    Edict *enemy = self->enemy;
    if (!enemy)
        return;
    if (enemy->shared.client) {
        level.sight_entity = self;
        level.sight_entity_frame = level.framenum;
        enemy->seen_light = SEEN_LIGHT_FOUND;
    }
    self->hostile_time = level.time + 1.0f;
    VectorCopy(enemy->shared.s.origin, self->monster.last_sighting);
    self->monster.trail_time = level.time;

    if (!self->combattarget) {
        AI_HuntTarget(self);
        return;
    }
    Edict *point = G_PickTarget(self->combattarget);
    self->goal_entity = self->move_target = point;
    if (point) {
        // A combat point is used once.
        self->combattarget = nullptr;
        self->monster.ai_flags |= AI_COMBAT_POINT;
        point->targetname = nullptr;
        self->monster.pause_time = 0.0f;
        if (self->monster.run)
            self->monster.run(self);
        return;
    }
    self->goal_entity = self->move_target = enemy;
    AI_HuntTarget(self);
    G_Print("%s at %s, combattarget %s not found\n", self->classname ? self->classname : "(null)",
            VectorToString(self->shared.s.origin), self->combattarget);
}
