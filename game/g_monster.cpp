// What walking entities share: the ground under them, how deep they stand
// in a liquid, settling on the floor at spawn, and moving one step at a
// time so that they climb small stairs, refuse ledges and keep out of
// liquids.

#include <cmath>

#include "game/g_local.h"

namespace {

// The same limit serves for climbing in Monster_MoveStep and for how far a corner of the box may
// hang in Monster_CheckBottom.
constexpr float STEP_SIZE = 18.0f;
constexpr float GROUND_PROBE = 0.25f;
// The upward part of a unit normal: a slope of up to about 45 degrees counts as ground, anything
// steeper does not.
constexpr float GROUND_NORMAL_Z = 0.7f;
constexpr float DROP_REACH = 256.0f;

// An index outside the entity table falls back to entry 0, so callers can follow the returned
// pointer without a null check.
Edict *G_TraceEntity(const TraceResult &tr) {
    if (tr.ent < 0 || tr.ent >= game.num_edicts)
        return game.edicts;
    return &game.edicts[tr.ent];
}

// The link count is stored along with the pointer, so that both describe the ground as it was at
// this contact.
void G_SetGround(Edict *ent, const TraceResult &tr) {
    ent->ground_entity = G_TraceEntity(tr);
    ent->ground_linkcount = ent->ground_entity->shared.linkcount;
}

// Whether the point one unit above the box bottom at the trace end holds a liquid.
bool G_LiquidAtFeet(const Edict *ent, const vec3_t endpos) {
    const vec3_t test = {endpos[0], endpos[1], endpos[2] + ent->shared.mins[2] + 1.0f};
    return (GI_PointContents(test) & MASK_LIQUID) != 0;
}

// Steps write the origin directly, so with relink at 0 the caller has to link the entity itself.
// Linking comes first so that the trigger check works from the new position.
void G_RelinkAfterStep(Edict *ent, int relink) {
    if (!relink)
        return;
    GI_LinkEntity(ent);
    G_TouchTriggerEntities(ent);
}

// With an enemy, the first attempt adds a height correction of at most 8 units towards the goal.
// If that path is blocked, the second attempt tries the plain move. The origin changes only on
// success.
int Monster_FlyOrSwimStep(Edict *ent, const vec3_t move, int relink) {
    for (int attempt = 0; attempt < 2; attempt++) {
        vec3_t neworg;
        VectorAdd(ent->shared.s.origin, move, neworg);
        if (attempt == 0 && ent->enemy) {
            if (!ent->goal_entity)
                ent->goal_entity = ent->enemy;
            const float dz = ent->shared.s.origin[2] - ent->goal_entity->shared.s.origin[2];
            // Against a client the mover aims for a band 30 to 40 units above it: at dz 50 it
            // sinks by 8, at dz 20 it rises by 8, at dz 35 it holds its height. A swimmer with
            // water_level below 2 is not raised.
            if (ent->goal_entity->shared.client) {
                if (dz > 40.0f)
                    neworg[2] -= 8.0f;
                if (!((ent->flags & FL_SWIM) && ent->water_level < 2) && dz < 30.0f)
                    neworg[2] += 8.0f;
            } else if (dz > 8.0f) {
                neworg[2] -= 8.0f;
            } else if (dz > 0.0f) {
                // Closer than a full 8 units, it sinks by just the difference: dz 5 lowers it by 5
                // and ends level with the goal.
                neworg[2] -= dz;
            } else if (dz < -8.0f) {
                neworg[2] += 8.0f;
            } else {
                neworg[2] += dz;
            }
        }

        TraceResult tr;
        GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, neworg, ent, MASK_MONSTERSOLID);
        // A dry flyer may not enter a liquid, and a swimmer may not step out of one. Either
        // refusal ends the move at once, without the second attempt.
        if ((ent->flags & FL_FLY) && ent->water_level == 0 && G_LiquidAtFeet(ent, tr.endpos))
            return 0;
        if ((ent->flags & FL_SWIM) && ent->water_level < 2 && !G_LiquidAtFeet(ent, tr.endpos))
            return 0;
        if (tr.fraction == 1.0f) {
            VectorCopy(tr.endpos, ent->shared.s.origin);
            G_RelinkAfterStep(ent, relink);
            return 1;
        }
        // Without an enemy the first attempt was already the plain move, so a second would only
        // repeat the same trace.
        if (!ent->enemy)
            break;
    }
    return 0;
}

}  // namespace

void G_CheckGround(Edict *ent) {
    if (ent->flags & (FL_SWIM | FL_FLY))
        return;
    // Something rising this fast is leaving the ground, even while the floor is still within reach
    // of the probe below.
    if (ent->velocity[2] > 100.0f) {
        ent->ground_entity = nullptr;
        return;
    }
    vec3_t point;
    VectorCopy(ent->shared.s.origin, point);
    point[2] -= GROUND_PROBE;
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, point, ent, MASK_MONSTERSOLID);
    if (tr.plane.normal[2] < GROUND_NORMAL_Z && !tr.startsolid) {
        ent->ground_entity = nullptr;
        return;
    }
    // A trace that starts in solid gives no usable contact, so origin, velocity and ground all
    // stay as they were.
    if (!tr.startsolid && !tr.allsolid) {
        VectorCopy(tr.endpos, ent->shared.s.origin);
        G_SetGround(ent, tr);
        ent->velocity[2] = 0.0f;
    }
}

// Samples three heights, each only if the one below was wet. With mins[2] at -24 they lie at -23,
// +3 and +25 from the origin, giving levels 1, 2 and 3. water_type keeps the full contents found
// at the lowest point.
void G_CategorizeWater(Edict *ent) {
    vec3_t point = {ent->shared.s.origin[0], ent->shared.s.origin[1],
                    ent->shared.s.origin[2] + ent->shared.mins[2] + 1.0f};
    const int contents = GI_PointContents(point);
    if (!(contents & MASK_LIQUID)) {
        ent->water_level = 0;
        ent->water_type = 0;
        return;
    }
    ent->water_type = contents;
    ent->water_level = 1;
    point[2] += 26.0f;
    if (!(GI_PointContents(point) & MASK_LIQUID))
        return;
    ent->water_level = 2;
    point[2] += 22.0f;
    if (GI_PointContents(point) & MASK_LIQUID)
        ent->water_level = 3;
}

void Monster_DropToFloor(Edict *ent) {
    // Lifted by one unit so that a box placed flush with the floor does not start its trace inside
    // it.
    ent->shared.s.origin[2] += 1.0f;
    vec3_t end;
    VectorCopy(ent->shared.s.origin, end);
    end[2] -= DROP_REACH;
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, end, ent, MASK_MONSTERSOLID);
    if (tr.fraction == 1.0f || tr.allsolid)
        return;
    VectorCopy(tr.endpos, ent->shared.s.origin);
    GI_LinkEntity(ent);
    // The ground check may still shift the origin, so the water level is sampled after it.
    G_CheckGround(ent);
    G_CategorizeWater(ent);
}

void G_SetAttackFinished(Edict *ent, float seconds) { ent->monster.attack_finished = level.time + seconds; }

// Works from the entity's current origin, so the caller must already have put it where it is to
// stand.
int Monster_CheckBottom(Edict *ent) {
    vec3_t mins, maxs;
    VectorAdd(ent->shared.s.origin, ent->shared.mins, mins);
    VectorAdd(ent->shared.s.origin, ent->shared.maxs, maxs);

    // Solid under all four corners: supported, no trace needed.
    bool all_solid = true;
    for (int x = 0; x <= 1 && all_solid; x++) {
        for (int y = 0; y <= 1 && all_solid; y++) {
            const vec3_t corner = {x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], mins[2] - 1.0f};
            all_solid = GI_PointContents(corner) == MASK_SOLID;
        }
    }
    if (all_solid)
        return 1;

    // The centre sets the reference height, searched down to 36 units below the box. No floor
    // there means no support.
    vec3_t start = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, mins[2]};
    vec3_t stop = {start[0], start[1], start[2] - 2.0f * STEP_SIZE};
    TraceResult tr;
    GI_Trace(&tr, start, nullptr, nullptr, stop, ent, MASK_MONSTERSOLID);
    if (tr.fraction == 1.0f)
        return 0;
    const float mid = tr.endpos[2];
    float bottom = mid;

    for (int x = 0; x <= 1; x++) {
        for (int y = 0; y <= 1; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            GI_Trace(&tr, start, nullptr, nullptr, stop, ent, MASK_MONSTERSOLID);
            if (tr.fraction != 1.0f && tr.endpos[2] > bottom)
                bottom = tr.endpos[2];
            // With the centre floor at 100, a corner floor at 82 still passes and one at 81 fails,
            // as does a corner with no floor at all.
            if (tr.fraction == 1.0f || mid - tr.endpos[2] > STEP_SIZE)
                return 0;
        }
    }
    return 1;
}

// The box is traced downwards at the destination, from one step above the current height to one
// step below. From height 100 that is 118 down to 82, so stopping at 110 climbs a stair of 10, and
// reaching 82 unhindered means a ledge.
int Monster_MoveStep(Edict *ent, const vec3_t move, int relink) {
    if (ent->flags & (FL_SWIM | FL_FLY))
        return Monster_FlyOrSwimStep(ent, move, relink);

    const float stepsize = (ent->monster.ai_flags & AI_NOSTEP) ? 1.0f : STEP_SIZE;
    vec3_t oldorg, neworg, end;
    VectorCopy(ent->shared.s.origin, oldorg);
    VectorAdd(ent->shared.s.origin, move, neworg);
    VectorCopy(neworg, end);
    end[2] -= stepsize;
    neworg[2] += stepsize;

    TraceResult tr;
    GI_Trace(&tr, neworg, ent->shared.mins, ent->shared.maxs, end, ent, MASK_MONSTERSOLID);
    if (tr.allsolid)
        return 0;
    // The raised start can be stuck under a low ceiling, so try again from the current height,
    // which still allows level or downward steps.
    if (tr.startsolid) {
        neworg[2] -= stepsize;
        GI_Trace(&tr, neworg, ent->shared.mins, ent->shared.maxs, end, ent, MASK_MONSTERSOLID);
        if (tr.allsolid || tr.startsolid)
            return 0;
    }
    // Only a dry walker is refused; one already in a liquid may keep moving through it. The origin
    // is still untouched here, so nothing needs restoring.
    if (ent->water_level == 0 && G_LiquidAtFeet(ent, tr.endpos))
        return 0;

    if (tr.fraction == 1.0f) {
        // Over a ledge: only what already hangs partly over one goes on.
        if (ent->flags & FL_PARTIALGROUND) {
            VectorAdd(ent->shared.s.origin, move, ent->shared.s.origin);
            G_RelinkAfterStep(ent, relink);
            // With no ground, Monster_WalkMove refuses further steps until a ground entity is set
            // again.
            ent->ground_entity = nullptr;
            return 1;
        }
        return 0;
    }

    // Set before the check because Monster_CheckBottom reads the origin; oldorg puts it back on
    // refusal.
    VectorCopy(tr.endpos, ent->shared.s.origin);
    if (!Monster_CheckBottom(ent)) {
        if (ent->flags & FL_PARTIALGROUND) {
            G_RelinkAfterStep(ent, relink);
            return 1;
        }
        VectorCopy(oldorg, ent->shared.s.origin);
        return 0;
    }
    // Full support ends the partial state, so from here on ledges are refused again.
    ent->flags &= ~FL_PARTIALGROUND;
    G_SetGround(ent, tr);
    G_RelinkAfterStep(ent, relink);
    return 1;
}

int Monster_WalkMove(Edict *ent, float yaw, float dist) {
    // A walker in the air cannot push itself along; flyers and swimmers need no ground.
    if (!ent->ground_entity && !(ent->flags & (FL_FLY | FL_SWIM)))
        return 0;
    // Yaw is in degrees: yaw 90 with dist 10 gives a move of about (0, 10, 0).
    const float radians = yaw * static_cast<float>(M_PI) / 180.0f;
    const vec3_t move = {std::cos(radians) * dist, std::sin(radians) * dist, 0.0f};
    return Monster_MoveStep(ent, move, 1);
}

// A monster's last act: it falls, gives up its carried item and calls the
// entities waiting for its death.
void G_MonsterDeathUse(Edict *self) {
    // Without these flags G_CheckGround no longer skips the entity, so it can come to rest on a
    // floor.
    self->flags &= ~(FL_FLY | FL_SWIM);
    // Keeps this one flag if it was set and clears all other AI flags.
    self->monster.ai_flags &= AI_GOOD_GUY_FLAG;
    if (self->item) {
        G_DropItem(self, self->item);
        // Cleared so that a second call does not drop the item again.
        self->item = nullptr;
    }
    // A death target replaces the ordinary target for good, so only one of the two is fired here.
    if (self->deathtarget)
        self->target = self->deathtarget;
    if (self->target)
        G_FireTargets(self, self->enemy);
}
