// Map utility, breakable and decorative entities: reference points and
// placeholders, walls that appear, falling and bursting brushes, barrels,
// digit displays and their clock, portal views, animated models, ships that
// ride path corners like trains, the bomb they drop, loose body parts.

#include <cmath>
#include <cstring>
#include <ctime>

#include "game/g_local.h"

namespace {

// A spawn flag on a path_corner: a monster sent to that corner is moved there at once instead of
// walking. G_TouchPathCorner tests it on the next corner, not on the one just touched.
constexpr int CORNER_TELEPORT = 0x01;
constexpr int AI_GOOD_GUY = 0x100;
constexpr int AI_COMBAT_POINT = 0x1000;
constexpr int DEAD_DEAD = 2;
constexpr int EF_ROTATE = 0x10;
constexpr int EF_GIB = 0x4;
constexpr int RF_FRAMELERP = 32;
constexpr int ET_PORTAL_SURFACE = 3;
// Display frames 0 to 9 are the digits, 10 is the minus sign, 11 the colon and this one the empty
// cell. G_UseTargetString relies on that order.
constexpr int CHARACTER_BLANK = 12;
// Both the allocation in Spawn_func_clock and the Com_sprintf calls use this size, so they must
// change together. The longest ordinary text, "hh:mm:ss", takes 8 characters and the terminator.
constexpr int CLOCK_TEXT_SIZE = 16;

constexpr const char *DEBRIS1 = "models/objects/debris1/tris.md2";
constexpr const char *DEBRIS2 = "models/objects/debris2/tris.md2";
constexpr const char *DEBRIS3 = "models/objects/debris3/tris.md2";

void G_SetBox(Edict *ent, float x0, float y0, float z0, float x1, float y1, float z1) {
    VectorSet(ent->shared.mins, x0, y0, z0);
    VectorSet(ent->shared.maxs, x1, y1, z1);
}

// Schedules one call of think, at an absolute level time. A think function that wants to go on has
// to call this again; returning without it is how the dish, the clock and others stop.
void G_NextFrameIn(Edict *ent, float seconds) { ent->next_think = level.time + seconds; }

// A point of the box around `centre`, each axis spread by `spread` times a
// random value in -1..1.
void G_RandomPointAround(const vec3_t centre, const vec3_t spread, vec3_t out) {
    for (int k = 0; k < 3; k++)
        out[k] = centre[k] + G_crandom() * spread[k];
}

}  // namespace

// ---------------------------------------------------------------------------
// Points and placeholders

void Spawn_info_null(Edict *ent) { G_FreeEntity(ent); }
// The slot is given back during spawning, so nothing can find this entity by name once the level
// runs.
void Spawn_light(Edict *ent) { G_FreeEntity(ent); }
void Spawn_misc_model(Edict *ent) { G_FreeEntity(ent); }

// The entity is kept as a bare position. Its absolute box is collapsed onto the origin by hand,
// because it is never linked here.
void Spawn_info_notnull(Edict *ent) {
    VectorCopy(ent->shared.s.origin, ent->shared.absmin);
    VectorCopy(ent->shared.s.origin, ent->shared.absmax);
}

// Nothing is set up, but unlike the freed placeholders above, the entity stays in the list and can
// still be looked up as a target.
void Spawn_info_camp(Edict *ent) {}
void Spawn_misc_teleporter_dest(Edict *ent) {}

// Only the monster layer points a move_target at a corner; trains keep
// theirs in target_entity and pass through.
void G_TouchPathCorner(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // Brushing against a corner that is not the current goal does nothing, and neither does
    // reaching one while fighting. Without the first test a monster crossing another path would be
    // pulled onto it.
    if (other->move_target != ent || other->enemy)
        return;
    // G_FireTargets works from target, so pathtarget is put in its place for the call and the
    // route's own target is put back afterwards.
    if (ent->pathtarget) {
        const char *target = ent->target;
        ent->target = ent->pathtarget;
        G_FireTargets(ent, other);
        // The fired targets may have removed this corner. Its fields must not be touched after
        // that, and the monster keeps its old goal.
        if (!ent->shared.inuse)
            return;
        ent->target = target;
    }
    // A null next marks the end of the route, whether the corner has no target or its target
    // cannot be found.
    Edict *next = ent->target ? G_PickTarget(ent->target) : nullptr;
    if (next && (next->spawnflags & CORNER_TELEPORT)) {
        vec3_t spot;
        VectorCopy(next->shared.s.origin, spot);
        // Lines up the bottom of the monster's box with the bottom of the corner's box. With the
        // corner's -8 and a monster whose box starts at -24, the origin ends 16 units above the
        // corner's.
        spot[2] += next->shared.mins[2];
        spot[2] -= other->shared.mins[2];
        VectorCopy(spot, other->shared.s.origin);
        G_AddEntityEvent(other, EV_TELEPORT, 0, 1);
        // The monster already stands on the teleport corner, so its goal becomes the corner after
        // that one. The teleport corner's own touch is thus not needed to carry the route on.
        next = next->target ? G_PickTarget(next->target) : nullptr;
    }
    other->goal_entity = other->move_target = next;
    // With no wait and a further corner the monster walks on without a break. At the end of the
    // route the pause is so long that it stands there for good, unless something else wakes it.
    if (ent->wait != 0.0f || !next) {
        other->monster.pause_time = level.time + (next ? ent->wait : 100000000.0f);
        if (other->monster.stand)
            other->monster.stand(other);
    }
}

// Walks a monster along a chain of combat points. A point with a target hands the monster on; a
// point without one ends the chain. In both cases pathtarget is fired last, after the monster's
// new goal is set.
void G_TouchPointCombat(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (other->move_target != ent)
        return;
    if (ent->target) {
        other->target = ent->target;
        other->goal_entity = other->move_target = G_PickTarget(ent->target);
        // When the named point is missing, this point stays the move_target. The target is cleared
        // below, so the next touch takes the other branch and releases the monster.
        if (!other->goal_entity) {
            G_DPrint("%s at %s target %s does not exist\n", ent->classname, VectorToString(ent->shared.s.origin),
                     ent->target);
            other->move_target = ent;
        }
        // The link serves one monster only: the next one to arrive here finds no target and is
        // released at this point.
        ent->target = nullptr;
    } else {
        // The last point: the monster is let go to fight.
        other->monster.ai_flags &= ~AI_COMBAT_POINT;
        // An absolute level time here, not an offset from now as in G_TouchPathCorner. It lies far
        // beyond the length of a game, so the monster holds its place.
        other->monster.pause_time = 100000000.0f;
        other->goal_entity = other->move_target = nullptr;
        other->target = nullptr;
        if (other->monster.stand)
            other->monster.stand(other);
    }
    if (ent->pathtarget) {
        const char *target = ent->target;
        ent->target = ent->pathtarget;
        // The monster's enemy, if it has one, counts as the activator, so the targets act on
        // whoever it is fighting; otherwise the monster itself does.
        G_FireTargets(ent, other->enemy ? other->enemy : other);
        // The old target, null by now if the point had one, is put back only when firing has not
        // freed the point.
        if (ent->shared.inuse)
            ent->target = target;
    }
}

void Spawn_path_corner(Edict *ent) {
    // Monsters reach a corner by name through G_PickTarget, so one without a name could never
    // become a goal and is dropped.
    if (!ent->targetname) {
        G_DPrint("path_corner with no targetname at %s\n", VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    ent->shared.solid = SOLID_TRIGGER;
    ent->touch = G_TouchPathCorner;
    G_SetBox(ent, -8.0f, -8.0f, -8.0f, 8.0f, 8.0f, 8.0f);
    ent->shared.svflags |= SVF_NOCLIENT;
    GI_LinkEntity(ent);
}

// These points only guide monsters, so deathmatch does without them. The box is 32 units high,
// twice that of a path corner.
void Spawn_point_combat(Edict *ent) {
    if (G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return;
    }
    ent->shared.solid = SOLID_TRIGGER;
    ent->touch = G_TouchPointCombat;
    G_SetBox(ent, -8.0f, -8.0f, -16.0f, 8.0f, 8.0f, 16.0f);
    ent->shared.svflags = SVF_NOCLIENT;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// The model viewer

namespace {

// The models it cycles through with spawnflags set; each slot holds the one
// model it has, so the model stays in view when the frame wraps.
int viewthing_models[4];

}  // namespace

// Steps through frames 0 to 6 and changes the model slot only when the frame wraps to 0, and only
// if spawnflags is not zero.
void G_ViewthingThink(Edict *ent) {
    ent->shared.s.frame = (ent->shared.s.frame + 1) % 7;
    if (ent->shared.s.frame == 0 && ent->spawnflags) {
        // 1..4 whatever the map's flags were, so slot 0..3.
        ent->spawnflags = static_cast<int>((static_cast<unsigned>(ent->spawnflags) + 1u) % 4u + 1u);
        ent->shared.s.model_index = viewthing_models[ent->spawnflags - 1];
    }
    G_NextFrameIn(ent, FRAMETIME);
}

void Spawn_viewthing(Edict *ent) {
    G_DPrint("viewthing spawned\n");
    ent->movetype = MOVETYPE_NONE;
    ent->shared.solid = SOLID_BBOX;
    ent->shared.s.render_flags = RF_FRAMELERP;
    G_SetBox(ent, -16.0f, -16.0f, -24.0f, 16.0f, 16.0f, 32.0f);
    ent->shared.s.model_index = GI_ModelIndex("models/objects/banner/tris.md2");
    // The slots are filled at spawn because model indices belong to the current level, and
    // G_ViewthingThink may read whichever slot its counter lands on.
    for (int &slot : viewthing_models)
        slot = ent->shared.s.model_index;
    GI_LinkEntity(ent);
    G_NextFrameIn(ent, 0.5f);
    ent->think = G_ViewthingThink;
}

// ---------------------------------------------------------------------------
// Walls, statics, falling and bursting brushes

void G_UseFuncWall(Edict *ent, Edict *other, Edict *activator) {
    // The solid state is the wall's only record of being shown or hidden, so solidity and
    // SVF_NOCLIENT have to change together.
    if (ent->shared.solid == SOLID_NOT) {
        ent->shared.solid = SOLID_BSP;
        ent->shared.svflags &= ~SVF_NOCLIENT;
        // The wall turns solid around whatever stands in its space, so occupants are killed rather
        // than left stuck inside the brush.
        G_TelefragBox(ent);
    } else {
        ent->shared.solid = SOLID_NOT;
        ent->shared.svflags |= SVF_NOCLIENT;
    }
    GI_LinkEntity(ent);
    // Without the toggle flag (2) the wall answers a single use and then ignores later ones.
    if (!(ent->spawnflags & 2))
        ent->use = nullptr;
}

void Spawn_func_wall(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    ent->movetype = MOVETYPE_PUSH;
    GI_SetModel(ent, ent->model);
    // Flag 1 makes the wall wait for a use, 2 lets it toggle and 4 starts it visible. With none of
    // them it is plain solid brushwork and gets no use function.
    if (!(ent->spawnflags & 7)) {
        ent->shared.solid = SOLID_BSP;
        GI_LinkEntity(ent);
        return;
    }
    // Any of the three makes it a wall that appears on use.
    ent->spawnflags |= 1;
    // A wall that starts visible and is used once would vanish for good, so toggling is forced on.
    // A map value of 4 ends up as 7.
    if ((ent->spawnflags & 4) && !(ent->spawnflags & 2)) {
        G_DPrint("func_wall START_ON without TOGGLE\n");
        ent->spawnflags |= 2;
    }
    ent->use = G_UseFuncWall;
    if (ent->spawnflags & 4) {
        ent->shared.solid = SOLID_BSP;
    } else {
        ent->shared.solid = SOLID_NOT;
        ent->shared.svflags |= SVF_NOCLIENT;
    }
    GI_LinkEntity(ent);
}

void Spawn_func_static(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    // Set after G_InitMover so that this value stands whatever movement type the mover setup
    // chose.
    ent->movetype = MOVETYPE_NONE;
    GI_LinkEntity(ent);
}

void G_TouchFuncObject(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // Only landing flat on top of something hurts it.
    if (!plane || plane->normal[2] < 1.0f || !other->take_damage)
        return;
    vec3_t dir = {0.0f, 0.0f, 0.0f};
    G_TakeDamage(other, ent, ent, dir, ent->shared.s.origin, vec3_origin, ent->dmg, 1, 0, MOD_CRUSH);
}

// Serves both as the think of an object that starts visible and as a direct call from
// G_UseFuncObject. Until it runs, the object hangs in place and has no touch function.
void G_ReleaseFuncObject(Edict *ent) {
    ent->movetype = MOVETYPE_TOSS;
    ent->touch = G_TouchFuncObject;
}

void G_UseFuncObject(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.solid = SOLID_BSP;
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->use = nullptr;
    // Clears the space while the object is still held by its push movement; only then is it let go
    // to fall.
    G_TelefragBox(ent);
    G_ReleaseFuncObject(ent);
}

void Spawn_func_object(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    GI_SetModel(ent, ent->model);
    // Has to follow GI_SetModel, which sets the box from the brush model. Pulling each side in by
    // one unit keeps the falling object from being flush with the brushes around it.
    for (int k = 0; k < 3; k++) {
        ent->shared.mins[k] += 1.0f;
        ent->shared.maxs[k] -= 1.0f;
    }
    if (!ent->dmg)
        ent->dmg = 100;
    ent->movetype = MOVETYPE_PUSH;
    if (ent->spawnflags & 1) {
        ent->shared.solid = SOLID_NOT;
        ent->shared.svflags |= SVF_NOCLIENT;
        ent->use = G_UseFuncObject;
    } else {
        // The visible kind drops by itself after two frames, which gives the rest of the map time
        // to spawn beneath it.
        ent->shared.solid = SOLID_BSP;
        ent->think = G_ReleaseFuncObject;
        G_NextFrameIn(ent, 2.0f * FRAMETIME);
    }
    ent->shared.clipmask = MASK_MONSTERSOLID;
    GI_LinkEntity(ent);
}

// Runs either as the die function or from G_UseFuncExplosive. It moves the origin to the middle,
// does the blast, throws the chunks, fires the targets and removes the brush last, since each
// earlier step still needs the entity.
void G_BurstFuncExplosive(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    vec3_t half, size;
    VectorSubtract(ent->shared.maxs, ent->shared.mins, size);
    VectorScale(size, 0.5f, half);
    // A brush entity's origin need not lie inside it, so the centre of its box takes over as the
    // origin. The blast, the push direction and the chunks are all measured from there.
    VectorAdd(ent->shared.absmin, half, ent->shared.s.origin);
    // Must come before G_RadiusDamage, or the brush's own blast could kill it again and re-enter
    // this function.
    ent->take_damage = 0;

    if (ent->dmg) {
        const float blast = static_cast<float>(ent->dmg);
        G_RadiusDamage(ent, attacker, blast, nullptr, blast + 40.0f, 1, MOD_TARGET_EXPLOSION);
    }

    if (inflictor) {
        // Pushes away from the inflictor at 150 units per second. When the brush bursts on use it
        // is its own inflictor, so the difference is zero and it gets no push.
        VectorSubtract(ent->shared.s.origin, inflictor->shared.s.origin, ent->velocity);
        VectorNormalize(ent->velocity);
        VectorScale(ent->velocity, 150.0f, ent->velocity);
    }

    vec3_t quarter, chunk;
    VectorScale(half, 0.5f, quarter);
    // The default of 75 gives no large chunks and 75 / 25 = 3 small ones. A mass of 1000 asks for
    // 10 large and 40 small, which the limits cut to 8 and 16.
    const int mass = ent->mass ? ent->mass : 75;
    if (mass >= 100) {
        int count = mass / 100;
        if (count > 8)
            count = 8;
        for (int i = 0; i < count; i++) {
            // The spread is half of the half size, so chunks start in the middle of the box and
            // not at its surface.
            G_RandomPointAround(ent->shared.s.origin, quarter, chunk);
            G_SpawnDebris(ent, DEBRIS1, 1.0f, chunk);
        }
    }
    int count = mass / 25;
    if (count > 16)
        count = 16;
    for (int i = 0; i < count; i++) {
        G_RandomPointAround(ent->shared.s.origin, quarter, chunk);
        G_SpawnDebris(ent, DEBRIS2, 2.0f, chunk);
    }

    // The targets can remove this entity, so the check below keeps it from being freed or exploded
    // a second time.
    G_FireTargets(ent, attacker);
    if (!ent->shared.inuse)
        return;
    if (ent->dmg)
        G_ExplodeAndFree(ent);
    else
        G_FreeEntity(ent);
}

void G_UseFuncExplosive(Edict *ent, Edict *other, Edict *activator) {
    G_BurstFuncExplosive(ent, ent, other, ent->health, vec3_origin);
}

// First use of a hidden explosive: it becomes solid but does not burst. Health, die and
// take_damage were already set at spawn, so from here on it can be shot.
void G_AppearFuncExplosive(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.solid = SOLID_BSP;
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->use = nullptr;
    G_TelefragBox(ent);
    GI_LinkEntity(ent);
}

void Spawn_func_explosive(Edict *ent) {
    if (G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return;
    }
    if (G_DropModelless(ent))
        return;
    ent->movetype = MOVETYPE_PUSH;
    GI_ModelIndex(DEBRIS1);
    GI_ModelIndex(DEBRIS2);
    GI_SetModel(ent, ent->model);
    // Flag 1 hides the brush until it is used. Otherwise a name makes a use burst it, and one with
    // neither can only be shot.
    if (ent->spawnflags & 1) {
        ent->shared.svflags |= SVF_NOCLIENT;
        ent->shared.solid = SOLID_NOT;
        ent->use = G_AppearFuncExplosive;
    } else {
        ent->shared.solid = SOLID_BSP;
        if (ent->targetname)
            ent->use = G_UseFuncExplosive;
    }
    // One that bursts on use cannot be shot.
    if (ent->use != G_UseFuncExplosive) {
        if (!ent->health)
            ent->health = 100;
        ent->die = G_BurstFuncExplosive;
        ent->take_damage = 1;
    }
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Barrels

void G_BarrelExplode(Edict *ent) {
    // The damage also sets the size and the debris speeds: the default 150 reaches 190 units, and
    // the debris speeds below are proportional to it.
    const float dmg = static_cast<float>(ent->dmg);
    G_RadiusDamage(ent, ent->activator, dmg, nullptr, dmg + 40.0f, 1, MOD_BARREL);

    vec3_t saved, size, spot;
    VectorCopy(ent->shared.s.origin, saved);
    VectorSubtract(ent->shared.maxs, ent->shared.mins, size);
    // The barrel's origin is at its base, so it is moved to the middle for the debris and put back
    // before the final explosion is made.
    VectorMA(ent->shared.absmin, 0.5f, size, ent->shared.s.origin);

    // At the default damage this is 1.5 * 150 / 200 = 1.125.
    const float big = 1.5f * dmg / 200.0f;
    for (int i = 0; i < 2; i++) {
        G_RandomPointAround(ent->shared.s.origin, size, spot);
        G_SpawnDebris(ent, DEBRIS1, big, spot);
    }
    const float corner_speed = 1.75f * dmg / 200.0f;
    // The two low bits of i choose the x and y side, so the four pieces start at the bottom
    // corners: 0 is the minimum corner, 3 the one opposite.
    for (int i = 0; i < 4; i++) {
        VectorCopy(ent->shared.absmin, spot);
        if (i & 1)
            spot[0] += size[0];
        if (i & 2)
            spot[1] += size[1];
        G_SpawnDebris(ent, DEBRIS3, corner_speed, spot);
    }
    // The division is done in whole numbers before the cast: a damage of 150 gives 300 / 200 = 1,
    // not 1.5, and anything below 100 gives 0.
    const float small = static_cast<float>((2 * ent->dmg) / 200);
    for (int i = 0; i < 8; i++) {
        G_RandomPointAround(ent->shared.s.origin, size, spot);
        G_SpawnDebris(ent, DEBRIS2, small, spot);
    }

    VectorCopy(saved, ent->shared.s.origin);
    // A barrel resting on something and one in the air end in different explosion calls; both of
    // them free the entity.
    if (ent->ground_entity)
        G_ExplodeAndFreeAlt(ent);
    else
        G_ExplodeAndFree(ent);
}

// The blast waits two frames instead of happening inside the damage call. Barrels that set each
// other off therefore go one after another and do not nest calls. The attacker is kept in
// activator so that G_BarrelExplode can credit the right one.
void G_BarrelDelay(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    ent->take_damage = 0;
    ent->activator = attacker;
    ent->think = G_BarrelExplode;
    G_NextFrameIn(ent, 2.0f * FRAMETIME);
}

void G_BarrelPush(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // Someone in the air cannot push, and someone standing on top must not shove the barrel from
    // under their own feet.
    if (!other->ground_entity || other->ground_entity == ent)
        return;
    // The spawn function replaces a zero mass with 400, which keeps this division valid. A pusher
    // of mass 200 gives 0.5, or 1 unit per touch with a 0.1 s frame.
    const float ratio = static_cast<float>(other->mass) / static_cast<float>(ent->mass);
    vec3_t v;
    // Points from the pusher to the barrel, so the barrel moves away from whoever touches it.
    VectorSubtract(ent->shared.s.origin, other->shared.s.origin, v);
    Monster_WalkMove(ent, G_DirToYaw(v), 20.0f * ratio * FRAMETIME);
}

void Spawn_misc_explobox(Edict *ent) {
    if (G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return;
    }
    GI_ModelIndex(DEBRIS1);
    GI_ModelIndex(DEBRIS2);
    GI_ModelIndex(DEBRIS3);
    ent->shared.solid = SOLID_BBOX;
    ent->movetype = MOVETYPE_STEP;
    ent->model = "models/objects/barrels/tris.md2";
    ent->shared.s.model_index = GI_ModelIndex(ent->model);
    G_SetBox(ent, -16.0f, -16.0f, 0.0f, 16.0f, 16.0f, 40.0f);
    if (!ent->mass)
        ent->mass = 400;
    if (!ent->health)
        ent->health = 10;
    if (!ent->dmg)
        ent->dmg = 150;
    ent->die = G_BarrelDelay;
    ent->take_damage = 1;
    ent->monster.ai_flags = AI_NOSTEP;
    ent->touch = G_BarrelPush;
    // The barrel is dropped to the floor two frames later, once the brushes under it exist.
    // G_BarrelDelay replaces this think when the barrel is destroyed.
    ent->think = Monster_DropToFloor;
    G_NextFrameIn(ent, 2.0f * FRAMETIME);
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Digit displays and the clock

void Spawn_target_character(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    ent->movetype = MOVETYPE_PUSH;
    GI_SetModel(ent, ent->model);
    ent->shared.solid = SOLID_BSP;
    ent->shared.s.frame = CHARACTER_BLANK;
    GI_LinkEntity(ent);
}

// Spreads the message over the team of character entities. Each one shows the letter at its own
// count, which starts at 1: with "12:34", count 3 gets the colon, frame 11.
void G_UseTargetString(Edict *ent, Edict *other, Edict *activator) {
    const char *text = ent->message ? ent->message : "";
    const long long length = static_cast<long long>(std::strlen(text));
    for (Edict *e = ent->team_master; e; e = e->team_chain) {
        // Team members without a count have no place in the text and keep their frame.
        if (!e->count)
            continue;
        const long long n = static_cast<long long>(e->count) - 1;
        // The blank is the starting point, so a position past the end of the text, a space and an
        // unknown letter all clear the cell. That wipes digits left over from a longer text.
        int frame = CHARACTER_BLANK;
        if (n >= 0 && n < length) {
            const char c = text[n];
            if (c >= '0' && c <= '9')
                frame = c - '0';
            else if (c == '-')
                frame = 10;
            else if (c == ':')
                frame = 11;
        }
        e->shared.s.frame = frame;
    }
}

void Spawn_target_string(Edict *ent) {
    if (!ent->message)
        ent->message = "";
    ent->use = G_UseTargetString;
}

namespace {

constexpr int CLOCK_TIMER_UP = 0x01;
constexpr int CLOCK_TIMER_DOWN = 0x02;
constexpr int CLOCK_START_OFF = 0x04;
constexpr int CLOCK_MULTI_USE = 0x08;

// The clock's own text, in the Level pool.
char *G_ClockText(Edict *ent) { return const_cast<char *>(ent->message); }

// health is the running value and wait the limit it is compared with. Clearing activator is what
// allows G_UseClock to start the clock again. A clock without a timer flag shows the time of day
// and needs neither number.
void G_ClockReset(Edict *ent) {
    ent->activator = nullptr;
    if (ent->spawnflags & CLOCK_TIMER_UP) {
        ent->health = 0;
        ent->wait = static_cast<float>(ent->count);
    } else if (ent->spawnflags & CLOCK_TIMER_DOWN) {
        ent->health = ent->count;
        ent->wait = 0.0f;
    }
}

void G_ZeroBlank(char *text, int at) {
    if (text[at] == ' ')
        text[at] = '0';
}

// Writes the seconds in health by style: plain seconds, minutes and seconds, or hours too. For
// 3725 in style 2 the fields are 1, 2 and 5, giving " 1: 2: 5" and then " 1:02:05". An unknown
// style leaves the text as it was.
void G_ClockFormatValue(Edict *ent, char *text) {
    const int value = ent->health;
    switch (ent->style) {
    case 0:
        Com_sprintf(text, CLOCK_TEXT_SIZE, "%2i", value);
        break;
    case 1:
        Com_sprintf(text, CLOCK_TEXT_SIZE, "%2i:%2i", value / 60, value % 60);
        // Index 3 is the tens place of the second field, and index 6 that of the third. The first
        // field keeps its leading blank.
        G_ZeroBlank(text, 3);
        break;
    case 2:
        Com_sprintf(text, CLOCK_TEXT_SIZE, "%2i:%2i:%2i", value / 3600, (value % 3600) / 60, value % 60);
        G_ZeroBlank(text, 3);
        G_ZeroBlank(text, 6);
        break;
    default:
        break;
    }
}

void G_ClockFormatWallTime(char *text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, the text from the previous tick stays on show.
    if (!localtime_r(&now, &local))
        return;
    Com_sprintf(text, CLOCK_TEXT_SIZE, "%2i:%2i:%2i", local.tm_hour, local.tm_min, local.tm_sec);
    G_ZeroBlank(text, 3);
    G_ZeroBlank(text, 6);
}

}  // namespace

// One tick per second: format the value, step it, hand the text to the display, then see whether
// the limit was passed. The value is written before the step, so the limit itself is still shown:
// a count of 3 upward shows 0, 1, 2, 3.
void G_ClockThink(Edict *ent) {
    if (!ent->enemy) {
        // The display is looked up on the first tick, since it may not have spawned when the clock
        // did, and is remembered in enemy.
        ent->enemy = G_FindByFieldString(nullptr, &Edict::targetname, ent->target);
        if (!ent->enemy)   // no display: stops for good
            return;
    }
    // The buffer allocated at spawn, so writing through the pointer does not alter a string from
    // the map.
    char *text = G_ClockText(ent);
    if (ent->spawnflags & CLOCK_TIMER_UP) {
        G_ClockFormatValue(ent, text);
        ent->health++;
    } else if (ent->spawnflags & CLOCK_TIMER_DOWN) {
        G_ClockFormatValue(ent, text);
        ent->health--;
    } else {
        G_ClockFormatWallTime(text);
    }

    Edict *display = ent->enemy;
    // The display gets a pointer to the clock's buffer, not a copy. Its use function has to run
    // after each rewrite for the new digits to appear.
    display->message = text;
    if (display->use)
        display->use(display, ent, ent);
    if (!ent->shared.inuse)
        return;

    // Counting down from 3 shows 3, 2, 1, 0 and then leaves health at -1, below the limit of 0. A
    // time-of-day clock meets neither test and keeps ticking.
    if (((ent->spawnflags & CLOCK_TIMER_UP) && static_cast<float>(ent->health) > ent->wait) ||
        ((ent->spawnflags & CLOCK_TIMER_DOWN) && static_cast<float>(ent->health) < ent->wait)) {
        if (ent->pathtarget) {
            const char *target = ent->target;
            const char *message = ent->message;
            ent->target = ent->pathtarget;
            // The message is hidden during the firing, so that G_FireTargets does not take the
            // clock's digits for a text of its own. It has to come back, as it is the only pointer
            // to the buffer.
            ent->message = nullptr;
            G_FireTargets(ent, ent->activator);
            if (!ent->shared.inuse)
                return;
            ent->target = target;
            ent->message = message;
        }
        // Without the multi-use flag the clock ends here, as no further think is scheduled.
        if (!(ent->spawnflags & CLOCK_MULTI_USE))
            return;
        G_ClockReset(ent);
        // A clock that starts off waits for the next use after its reset; the others begin the new
        // run one second later.
        if (ent->spawnflags & CLOCK_START_OFF)
            return;
    }
    G_NextFrameIn(ent, 1.0f);
}

void G_UseClock(Edict *ent, Edict *other, Edict *activator) {
    if (!(ent->spawnflags & CLOCK_MULTI_USE))
        ent->use = nullptr;
    // An activator means that a run is under way. A second use must not add an extra tick or
    // change who gets the credit.
    if (ent->activator)
        return;
    ent->activator = activator;
    // Called directly, so the first value appears at once and not a second later.
    ent->think(ent);
}

void Spawn_func_clock(Edict *ent) {
    if (!ent->target) {
        G_DPrint("%s with no target at %s\n", ent->classname, VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    // A countdown from zero has nothing to count, so it is refused, while an upward clock without
    // a count gets an hour.
    if ((ent->spawnflags & CLOCK_TIMER_DOWN) && !ent->count) {
        G_DPrint("%s with no count at %s\n", ent->classname, VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    if ((ent->spawnflags & CLOCK_TIMER_UP) && !ent->count)
        ent->count = 60 * 60;
    // Comes after the default count is filled in, because the reset copies count into the limit or
    // the running value.
    G_ClockReset(ent);
    ent->message = static_cast<char *>(G_Alloc(level_pool, CLOCK_TEXT_SIZE));
    ent->think = G_ClockThink;
    if (ent->spawnflags & CLOCK_START_OFF)
        ent->use = G_UseClock;
    else
        G_NextFrameIn(ent, 1.0f);
}

// ---------------------------------------------------------------------------
// Portal views

void G_PortalSurfaceThink(Edict *ent) {
    VectorCopy(ent->move_origin, ent->shared.s.origin2);
    G_NextFrameIn(ent, FRAMETIME);
}

void G_PortalSurfaceFindCamera(Edict *ent) {
    Edict *camera = G_PickTarget(ent->target);
    if (!camera) {
        G_Print("Couldn't find target for misc_partal_surface\n");
        G_FreeEntity(ent);
        return;
    }
    // For a portal the model fields of the state carry view data: here the camera's entity number,
    // not a model.
    ent->shared.s.model_index = G_EntityNumber(camera);
    if (camera->spawnflags & 1)
        ent->shared.s.model_index2 = 25;
    else if (camera->spawnflags & 2)
        ent->shared.s.model_index2 = 75;
    ent->shared.s.model_index3 = (camera->spawnflags & 4) ? 0 : 1;
    VectorCopy(camera->shared.s.origin, ent->move_origin);

    vec3_t dir;
    // A camera with a target looks at it; without one, or when the target is missing, its own
    // angles give the direction.
    Edict *aim = camera->target ? G_PickTarget(camera->target) : nullptr;
    if (aim) {
        VectorSubtract(aim->shared.s.origin, camera->shared.s.origin, dir);
        VectorNormalize(dir);
    } else {
        G_AnglesToMoveDir(camera->shared.s.angles, dir);
    }
    // The direction is packed into one byte and sent as the skin, and the camera's roll byte
    // travels as the frame.
    ent->shared.s.skin = DirToByte(dir);
    ent->shared.s.frame = camera->count;
    ent->think = G_PortalSurfaceThink;
    G_NextFrameIn(ent, FRAMETIME);
}

void Spawn_misc_portal_surface(Edict *ent) {
    VectorClear(ent->shared.mins);
    VectorClear(ent->shared.maxs);
    GI_LinkEntity(ent);
    ent->shared.s.type = ET_PORTAL_SURFACE;
    ent->shared.s.model_index = 1;
    ent->shared.svflags = SVF_PORTAL | SVF_HEARABLE;
    if (!ent->target) {
        // A mirror: its own origin is the view point.
        VectorCopy(ent->shared.s.origin, ent->move_origin);
        ent->think = G_PortalSurfaceThink;
        G_NextFrameIn(ent, FRAMETIME);
    } else {
        ent->think = G_PortalSurfaceFindCamera;
        G_NextFrameIn(ent, 1.0f);
    }
}

void Spawn_misc_portal_camera(Edict *ent) {
    VectorClear(ent->shared.mins);
    VectorClear(ent->shared.maxs);
    GI_LinkEntity(ent);
    ent->shared.svflags = SVF_NOCLIENT;
    // The roll as a byte angle.
    ent->count = Zv_TruncToInt(spawn_temp.roll / 360.0f * 256.0f);
}

// ---------------------------------------------------------------------------
// Static and looping models

namespace {

void G_ModelEntity(Edict *ent, int solid, const char *model) {
    ent->movetype = MOVETYPE_NONE;
    ent->shared.solid = solid;
    ent->shared.s.model_index = GI_ModelIndex(model);
}

// Frames first..last, one every 0.1 s, the first step after 0.2 s.
struct FrameLoop {
    int first;
    int last;
};

}  // namespace

void G_BannerThink(Edict *ent) {
    ent->shared.s.frame = (ent->shared.s.frame + 1) % 16;
    G_NextFrameIn(ent, FRAMETIME);
}

void Spawn_misc_banner(Edict *ent) {
    G_ModelEntity(ent, SOLID_NOT, "models/objects/banner/tris.md2");
    // A random first frame keeps neighbouring banners from waving in step.
    ent->shared.s.frame = G_Rand() % 16;
    GI_LinkEntity(ent);
    ent->think = G_BannerThink;
    G_NextFrameIn(ent, FRAMETIME);
}

namespace {

// The range includes both ends: a loop of 0 to 18 shows 19 frames, and stepping past 18 returns to
// 0.
void G_LoopFrames(Edict *ent, const FrameLoop &loop) {
    if (++ent->shared.s.frame > loop.last)
        ent->shared.s.frame = loop.first;
    G_NextFrameIn(ent, FRAMETIME);
}

constexpr FrameLoop blackhole_frames = {0, 18};
constexpr FrameLoop eastertank_frames = {254, 292};
constexpr FrameLoop easterchick_frames = {208, 246};
constexpr FrameLoop easterchick2_frames = {248, 286};

// Each caller passes the loop twice, once as data and once inside its think function, so the two
// have to name the same range. The box is set beforehand, because this function links the entity.
void G_SpawnLooping(Edict *ent, int solid, const char *model, const FrameLoop &loop, ThinkFn think) {
    G_ModelEntity(ent, solid, model);
    ent->shared.s.frame = loop.first;
    ent->think = think;
    G_NextFrameIn(ent, 2.0f * FRAMETIME);
    GI_LinkEntity(ent);
}

}  // namespace

void G_BlackholeThink(Edict *ent) { G_LoopFrames(ent, blackhole_frames); }
void G_EastertankThink(Edict *ent) { G_LoopFrames(ent, eastertank_frames); }
void G_EasterchickThink(Edict *ent) { G_LoopFrames(ent, easterchick_frames); }
void G_Easterchick2Think(Edict *ent) { G_LoopFrames(ent, easterchick2_frames); }

void G_UseBlackhole(Edict *ent, Edict *other, Edict *activator) { G_FreeEntity(ent); }

void Spawn_misc_blackhole(Edict *ent) {
    G_SetBox(ent, -64.0f, -64.0f, 0.0f, 64.0f, 64.0f, 8.0f);
    ent->use = G_UseBlackhole;
    G_SpawnLooping(ent, SOLID_NOT, "models/objects/black/tris.md2", blackhole_frames, G_BlackholeThink);
}

void Spawn_misc_eastertank(Edict *ent) {
    G_SetBox(ent, -32.0f, -32.0f, -16.0f, 32.0f, 32.0f, 32.0f);
    G_SpawnLooping(ent, SOLID_BBOX, "models/monsters/tank/tris.md2", eastertank_frames, G_EastertankThink);
}

void Spawn_misc_easterchick(Edict *ent) {
    G_SetBox(ent, -32.0f, -32.0f, 0.0f, 32.0f, 32.0f, 32.0f);
    G_SpawnLooping(ent, SOLID_BBOX, "models/monsters/bitch/tris.md2", easterchick_frames, G_EasterchickThink);
}

void Spawn_misc_easterchick2(Edict *ent) {
    G_SetBox(ent, -32.0f, -32.0f, 0.0f, 32.0f, 32.0f, 32.0f);
    G_SpawnLooping(ent, SOLID_BBOX, "models/monsters/bitch/tris.md2", easterchick2_frames, G_Easterchick2Think);
}

void Spawn_misc_bigviper(Edict *ent) {
    G_ModelEntity(ent, SOLID_BBOX, "models/ships/bigviper/tris.md2");
    G_SetBox(ent, -176.0f, -120.0f, -24.0f, 176.0f, 120.0f, 72.0f);
    GI_LinkEntity(ent);
}

// Plays once and stops: at frame 38 no new think is scheduled, so the dish rests in its last
// position.
void G_DishThink(Edict *ent) {
    ent->shared.s.frame++;
    if (ent->shared.s.frame < 38)
        G_NextFrameIn(ent, FRAMETIME);
}

// Starts the sweep from frame 0 again, even while one is running.
void G_UseDish(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.s.frame = 0;
    ent->think = G_DishThink;
    G_NextFrameIn(ent, FRAMETIME);
}

void Spawn_misc_satellite_dish(Edict *ent) {
    G_ModelEntity(ent, SOLID_BBOX, "models/objects/satellite/tris.md2");
    G_SetBox(ent, -64.0f, -64.0f, 0.0f, 64.0f, 64.0f, 128.0f);
    ent->use = G_UseDish;
    GI_LinkEntity(ent);
}

void Spawn_light_mine1(Edict *ent) {
    G_ModelEntity(ent, SOLID_BBOX, "models/objects/minelite/light1/tris.md2");
    GI_LinkEntity(ent);
}

void Spawn_light_mine2(Edict *ent) {
    G_ModelEntity(ent, SOLID_BBOX, "models/objects/minelite/light2/tris.md2");
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// The dead body

void G_DeadSoldierDie(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    // The body takes damage but stays whole until its health is down to -80. Then it throws four
    // pieces of meat and itself becomes the head.
    if (ent->health > -80)
        return;
    G_EntitySound(ent, CHAN_BODY, GI_SoundIndex("sound/misc/udeath.wav"), 1.0f, ATTN_IDLE);
    for (int i = 0; i < 4; i++)
        G_ThrowGib(ent, "models/objects/gibs/sm_meat/tris.md2", damage, 0);
    G_TurnIntoGib(ent, "models/objects/gibs/head2/tris.md2", damage, 0);
}

void Spawn_misc_deadsoldier(Edict *ent) {
    if (G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return;
    }
    G_ModelEntity(ent, SOLID_BBOX, "models/deadbods/dude/tris.md2");
    // The first pose flag that is set wins.
    static constexpr int poses[] = {2, 4, 8, 16, 32};
    ent->shared.s.frame = 0;
    // Frame i + 1 belongs to the i-th flag: 8 alone gives frame 3, and 2 and 8 together give frame
    // 1. With no pose flag it stays at 0.
    for (int i = 0; i < 5; i++) {
        if (ent->spawnflags & poses[i]) {
            ent->shared.s.frame = i + 1;
            break;
        }
    }
    G_SetBox(ent, -16.0f, -16.0f, 0.0f, 16.0f, 16.0f, 16.0f);
    ent->dead_state = DEAD_DEAD;
    ent->take_damage = 1;
    ent->shared.svflags = SVF_MONSTER;
    ent->shared.s.effects = EF_CORPSE;
    ent->monster.ai_flags |= AI_GOOD_GUY;
    ent->die = G_DeadSoldierDie;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Ships and their bomb

void G_LaunchShip(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->use = train_on_use;
    train_on_use(ent, other, activator);
}

namespace {

void G_SpawnShip(Edict *ent, const char *model) {
    // Written as a negated test so that zero, negative and not-a-number speeds all fall back to
    // 300.
    if (!(ent->speed > 0.0f))
        ent->speed = 300.0f;
    ent->movetype = MOVETYPE_PUSH;
    ent->shared.solid = SOLID_NOT;
    ent->shared.s.model_index = GI_ModelIndex(model);
    G_SetBox(ent, -16.0f, -16.0f, 0.0f, 16.0f, 16.0f, 32.0f);
    // The ship finds its first path corner a frame later, since the corner may spawn after it. It
    // stays hidden until used.
    ent->think = train_find;
    G_NextFrameIn(ent, FRAMETIME);
    ent->use = G_LaunchShip;
    ent->shared.svflags |= SVF_NOCLIENT;
    // Acceleration equals the speed, so the train code has equal values for starting, cruising and
    // braking.
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
    GI_LinkEntity(ent);
}

}  // namespace

void Spawn_misc_viper(Edict *ent) {
    if (!ent->target) {
        G_DPrint("misc_viper without a target at %s\n", VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    G_SpawnShip(ent, "models/ships/viper/tris.md2");
}

void Spawn_misc_kelvar_ship(Edict *ent) {
    if (!ent->target) {
        G_DPrint("%s without a target at %s\n", ent->classname, VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    G_SpawnShip(ent, "models/ships/kelvar1/tris.md2");
}

// Turns the nose from the flight direction to straight down during the first second. fall runs
// from 0 to -1: after 0.25 s the direction is scaled by 0.75 and z is -0.25, and after 1 s only z
// = -1 is left.
void G_BombTumble(Edict *ent) {
    ent->ground_entity = nullptr;
    float fall = ent->timestamp - level.time;
    if (fall < -1.0f)
        fall = -1.0f;
    vec3_t v;
    VectorScale(ent->mover.dir, 1.0f + fall, v);
    v[2] = fall;
    // VecToAngles overwrites all three angles, so the roll is saved first and then advanced by 10
    // degrees per call.
    const float roll = ent->shared.s.angles[ROLL];
    VecToAngles(v, ent->shared.s.angles);
    ent->shared.s.angles[ROLL] = roll + 10.0f;
}

void G_BombHit(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // The targets go first, while the bomb still exists; if they remove it, there is no blast.
    G_FireTargets(ent, ent->activator);
    if (!ent->shared.inuse)
        return;
    // Lifts the blast point to one unit above the bottom of the box, so that it does not start
    // inside the floor.
    ent->shared.s.origin[2] = ent->shared.absmin[2] + 1.0f;
    const float dmg = static_cast<float>(ent->dmg);
    G_RadiusDamage(ent, ent, dmg, nullptr, dmg + 40.0f, 1, MOD_BOMB);
    G_ExplodeAndFreeAlt(ent);
}

void G_DropBomb(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.solid = SOLID_BBOX;
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->shared.s.effects |= EF_ROTATE;
    ent->use = nullptr;
    ent->movetype = MOVETYPE_TOSS;
    ent->prethink = G_BombTumble;
    ent->touch = G_BombHit;
    ent->activator = activator;

    // Without its ship it has no speed to inherit: it simply falls.
    const Edict *ship = G_FindByFieldString(nullptr, &Edict::classname, "misc_viper");
    if (ship) {
        VectorScale(ship->mover.dir, ship->mover.speed, ent->velocity);
        VectorCopy(ship->mover.dir, ent->mover.dir);
    } else {
        VectorClear(ent->velocity);
        VectorClear(ent->mover.dir);
    }
    // The moment of release, from which G_BombTumble measures how far the nose has dropped.
    ent->timestamp = level.time;
}

void Spawn_misc_viper_bomb(Edict *ent) {
    G_ModelEntity(ent, SOLID_NOT, "models/objects/bomb/tris.md2");
    G_SetBox(ent, -8.0f, -8.0f, -8.0f, 8.0f, 8.0f, 8.0f);
    if (!ent->dmg)
        ent->dmg = 1000;
    ent->use = G_DropBomb;
    ent->shared.svflags |= SVF_NOCLIENT;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Loose body parts

namespace {

// The part is not solid but can still take damage, and G_GibDie handles its end. If nothing
// destroys it, it frees itself after 30 seconds, so loose parts do not pile up.
void G_SpawnBodyPart(Edict *ent, const char *model) {
    ent->shared.s.model_index = GI_ModelIndex(model);
    ent->shared.solid = SOLID_NOT;
    ent->shared.s.effects |= EF_GIB;
    ent->take_damage = 1;
    ent->die = G_GibDie;
    ent->movetype = MOVETYPE_TOSS;
    ent->shared.svflags |= SVF_MONSTER;
    ent->dead_state = DEAD_DEAD;
    // Each axis gets its own spin, so parts of the same kind tumble differently.
    for (int k = 0; k < 3; k++)
        ent->angular_velocity[k] = G_random() * 200.0f;
    ent->think = G_FreeEntity;
    G_NextFrameIn(ent, 30.0f);
    GI_LinkEntity(ent);
}

}  // namespace

void Spawn_misc_gib_arm(Edict *ent) { G_SpawnBodyPart(ent, "models/objects/gibs/arm/tris.md2"); }
void Spawn_misc_gib_leg(Edict *ent) { G_SpawnBodyPart(ent, "models/objects/gibs/leg/tris.md2"); }
void Spawn_misc_gib_head(Edict *ent) { G_SpawnBodyPart(ent, "models/objects/gibs/head/tris.md2"); }
