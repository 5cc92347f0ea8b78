// Entity physics: one fixed frame of every entity that is not a player, by
// its movement type. Brush movers push and carry what is in their way,
// projectiles and dropped items fly, bounce and land, walkers fall and
// slide, noclip entities glide; thinks run when they are due.

#include <cmath>
#include <cstring>

#include "game/g_local.h"

namespace {

// Handled as MOVETYPE_BOUNCE; nothing in the module sets it.
constexpr int MOVETYPE_BOUNCE_OTHER = 10;

// A velocity component that a clip leaves between -0.1 and 0.1 becomes exactly 0, so a body
// pressed against a plane does not creep along on a rounding residue.
constexpr float STOP_EPSILON = 0.1f;
constexpr float FLOOR_NORMAL_Z = 0.7f;
// A factor of 1 takes away just the speed into the plane; 1.5 also gives half of it back. Falling
// at 200 onto a level floor, a bouncing entity leaves it at 100 upward.
constexpr float BOUNCE_OVERBOUNCE = 1.5f;
constexpr float BOUNCE_STOP_SPEED = 60.0f;
constexpr float ANGULAR_FRICTION = 60.0f;   // degrees per second, per frame
// Friction is computed from at least this speed. A body slower than 100 loses as much per frame as
// one at 100, so it reaches a full stop instead of slowing by ever smaller steps.
constexpr float STOP_SPEED = 100.0f;
constexpr float STEP_FRICTION = 6.0f;
constexpr float FLY_FRICTION = 2.0f;
constexpr float WATER_FRICTION = 1.0f;
constexpr int MAX_SLIDE_BUMPS = 4;
constexpr int MAX_SLIDE_PLANES = 5;

// What a push moved, to put back when it fails.
struct PushedEntry {
    Edict *ent;
    vec3_t origin;
    vec3_t angles;
    float delta_yaw;   // the player's delta_angles yaw, for a client
};

// The list spans a whole team chain: SV_RunPusher empties it once and the parts append in turn, so
// a blocked part can also undo what the parts before it moved.
PushedEntry pushed[MAX_EDICTS];
int num_pushed;
// Set when a push fails and kept until the next failure, so a successful push does not clear it.
Edict *push_obstacle;

const vec3_t zero_vector = {0.0f, 0.0f, 0.0f};

bool IsBounce(int movetype) { return movetype == MOVETYPE_BOUNCE || movetype == MOVETYPE_BOUNCE_OTHER; }

int SV_Mask(const Edict *ent) { return ent->shared.clipmask ? ent->shared.clipmask : MASK_SOLID; }

// An index outside the entities in use yields entity 0, so callers can dereference the result
// without a null check.
Edict *SV_TraceEntity(const TraceResult &tr) {
    if (tr.ent < 0 || tr.ent >= game.num_edicts)
        return game.edicts;
    return &game.edicts[tr.ent];
}

// The list is checked before every append: an overrun would already have
// written past the array.
void SV_PushedAppend(Edict *ent) {
    // Must run before the entity is moved, since the entry is the state a failed push returns to.
    // The 16-bit yaw fits a float exactly, so it comes back unchanged.
    if (num_pushed >= MAX_EDICTS)
        G_Error("pushed_p > &pushed[MAX_EDICTS], memory corrupted");
    PushedEntry &p = pushed[num_pushed++];
    p.ent = ent;
    VectorCopy(ent->shared.s.origin, p.origin);
    VectorCopy(ent->shared.s.angles, p.angles);
    p.delta_yaw = ent->shared.client ? static_cast<float>(G_ClientOf(ent)->shared.ps.move.delta_angles[YAW]) : 0.0f;
}

// A trace of no length at the entity's present origin tells whether it is stuck there. The result
// is a yes or no: entity 0 stands for "stuck" and does not name what is in the way.
Edict *SV_TestPosition(Edict *ent) {
    TraceResult tr;
    GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, ent->shared.s.origin, ent, SV_Mask(ent));
    return tr.startsolid ? game.edicts : nullptr;
}

// The moving entity's touch gets the plane and surface flags, the other one's gets a null plane
// and 0, so touch functions must cope with both. Either call may free an entity; the movers here
// test inuse afterwards.
void SV_TouchBoth(Edict *ent, TraceResult &tr) {
    Edict *other = SV_TraceEntity(tr);
    if (ent->touch && ent->shared.solid != SOLID_NOT)
        ent->touch(ent, other, &tr.plane, tr.surface_flags);
    if (other->touch && other->shared.solid != SOLID_NOT)
        other->touch(other, ent, nullptr, 0);
}

// Moves by a trace, links, then runs touches and triggers. The returned trace is the last one
// made, and the entity may have been freed by then, so callers check inuse before using it.
TraceResult SV_MoveEntity(Edict *ent, const vec3_t push) {
    vec3_t start, end;
    VectorCopy(ent->shared.s.origin, start);
    VectorAdd(start, push, end);
    TraceResult tr;
    for (;;) {
        GI_Trace(&tr, start, ent->shared.mins, ent->shared.maxs, end, ent, SV_Mask(ent));
        VectorCopy(tr.endpos, ent->shared.s.origin);
        GI_LinkEntity(ent);
        if (tr.fraction == 1.0f)
            break;
        SV_TouchBoth(ent, tr);
        // What was hit went away: the way may be free now.
        if (!SV_TraceEntity(tr)->shared.inuse && ent->shared.inuse) {
            // The retry starts from the original position and not from the point of impact, so the
            // fresh trace covers the whole push again.
            VectorCopy(start, ent->shared.s.origin);
            GI_LinkEntity(ent);
            continue;
        }
        break;
    }
    if (ent->shared.inuse)
        G_TouchTriggerEntities(ent);
    return tr;
}

// Moves one part and carries or shoves what it meets. On success the new positions stand; on
// failure everything in the list, earlier parts included, goes back and push_obstacle names the
// culprit. The caller's move is rounded in place: 1.03 becomes 16.48 sixteenths, cut to 16, so
// 1.0.
bool SV_PushTeamMember(Edict *pusher, vec3_t move, const vec3_t amove) {
    // Whole sixteenths, as clients see positions.
    for (int i = 0; i < 3; i++)
        move[i] = static_cast<float>(Zv_TruncToInt(static_cast<double>(move[i]) * 16.0)) * 0.0625f;

    vec3_t mins, maxs;
    VectorAdd(pusher->shared.absmin, move, mins);
    VectorAdd(pusher->shared.absmax, move, maxs);

    vec3_t inverse;
    VectorNegate(amove, inverse);
    mat3_t axis;
    AnglesToAxis(inverse, axis);

    // The pusher is saved, moved and linked before others are looked at, because SV_TestPosition
    // has to find it at its new place.
    SV_PushedAppend(pusher);
    VectorAdd(pusher->shared.s.origin, move, pusher->shared.s.origin);
    VectorAdd(pusher->shared.s.angles, amove, pusher->shared.s.angles);
    GI_LinkEntity(pusher);

    Edict *obstacle = nullptr;
    // Slot 0, the world, is left out. The loop ends at the first obstacle, since one is enough to
    // fail the push.
    for (int e = 1; e < game.num_edicts && !obstacle; e++) {
        Edict *check = &game.edicts[e];
        if (!check->shared.inuse)
            continue;
        if (check->movetype == MOVETYPE_PUSH || check->movetype == MOVETYPE_STOP ||
            check->movetype == MOVETYPE_NONE || check->movetype == MOVETYPE_NOCLIP)
            continue;
        if (!check->shared.area.prev)
            continue;   // not in the world

        // What stands on the pusher goes along without further tests. Anything else is involved
        // just when its box overlaps the pusher's moved box and it is really stuck; the cheap box
        // test spares most traces, and boxes that merely touch do not overlap.
        const bool rider = check->ground_entity == pusher;
        if (!rider) {
            bool outside = false;
            for (int k = 0; k < 3; k++)
                outside = outside || check->shared.absmin[k] >= maxs[k] || check->shared.absmax[k] <= mins[k];
            if (outside || !SV_TestPosition(check))
                continue;
        }
        // A MOVETYPE_STOP part carries its riders but shoves nobody: a non-rider in its way blocks
        // it at once.
        if (pusher->movetype == MOVETYPE_STOP && !rider) {
            obstacle = check;
            break;
        }

        SV_PushedAppend(check);
        VectorAdd(check->shared.s.origin, move, check->shared.s.origin);
        if (check->shared.client) {
            // The view turns with what the player stands on.
            std::int16_t &yaw = G_ClientOf(check)->shared.ps.move.delta_angles[YAW];
            // The yaw is kept in 65536ths of a circle, so 90 degrees add 16384. Keeping the low 16
            // bits wraps it: 30000 + 16384 = 46384 is stored as -19152, the same direction.
            const float turned = static_cast<float>(yaw) + amove[YAW] * (65536.0f / 360.0f);
            yaw = static_cast<std::int16_t>(static_cast<std::uint16_t>(Zv_TruncToInt(turned) & 0xffff));
        }
        vec3_t offset, rotated;
        // The offset is taken from the pusher's new origin after both have moved, so it is the old
        // offset. Adding the difference between its turned and unturned form swings the entity
        // around the pusher's origin.
        VectorSubtract(check->shared.s.origin, pusher->shared.s.origin, offset);
        Matrix_TransformVector(axis, offset, rotated);
        for (int k = 0; k < 3; k++)
            check->shared.s.origin[k] += rotated[k] - offset[k];
        // A shoved entity may have lost its footing, so it has to find its ground again.
        if (!rider)
            check->ground_entity = nullptr;

        if (!SV_TestPosition(check)) {
            GI_LinkEntity(check);
            continue;
        }
        // Back by the move only (the turn stays): free there, it stays behind.
        VectorSubtract(check->shared.s.origin, move, check->shared.s.origin);
        if (!SV_TestPosition(check)) {
            // Its entry is the last one appended, so dropping the count takes exactly that one out
            // of the undo list and the trigger pass.
            num_pushed--;
            continue;
        }
        obstacle = check;
    }

    if (obstacle) {
        push_obstacle = obstacle;
        // Undone newest first. An entity moved by two parts of a chain has two entries, and the
        // older one, written last, holds where it stood before the frame.
        for (int i = num_pushed - 1; i >= 0; i--) {
            PushedEntry &p = pushed[i];
            VectorCopy(p.origin, p.ent->shared.s.origin);
            VectorCopy(p.angles, p.ent->shared.s.angles);
            if (p.ent->shared.client)
                G_ClientOf(p.ent)->shared.ps.move.delta_angles[YAW] =
                    static_cast<std::int16_t>(static_cast<std::uint16_t>(Zv_TruncToInt(p.delta_yaw) & 0xffff));
            GI_LinkEntity(p.ent);
        }
        return false;
    }

    // Triggers wait until the part and all it carried are in place. The list still holds what
    // earlier parts moved, so those are checked again too.
    for (int i = num_pushed - 1; i >= 0; i--)
        G_TouchTriggerEntities(pushed[i].ent);
    return true;
}

// The team master moves the whole chain, slaves return at once. Parts either all move or all stay,
// and thinks run only after a frame in which nothing was blocked.
void SV_RunPusher(Edict *ent) {
    if (ent->flags & FL_TEAMSLAVE)
        return;

    num_pushed = 0;
    Edict *failed = nullptr;
    for (Edict *part = ent; part; part = part->team_chain) {
        if (VectorCompare(part->velocity, zero_vector) && VectorCompare(part->angular_velocity, zero_vector))
            continue;
        vec3_t move, amove;
        VectorScale(part->velocity, FRAMETIME, move);
        VectorScale(part->angular_velocity, FRAMETIME, amove);
        if (!SV_PushTeamMember(part, move, amove)) {
            failed = part;
            break;
        }
    }

    // Delaying pending thinks by the lost frame keeps a think timed for the end of a move in step
    // with the distance really travelled.
    if (failed) {
        // The whole chain waits a frame; the blocked callback decides.
        for (Edict *part = ent; part; part = part->team_chain)
            if (part->next_think > 0.0f)
                part->next_think += FRAMETIME;
        if (failed->blocked)
            failed->blocked(failed, push_obstacle);
        return;
    }
    for (Edict *part = ent; part; part = part->team_chain)
        SV_ThinkIfDue(part);
}

// A think that runs uses up the frame: SV_ThinkIfDue then returns false and the entity does not
// glide until the next one. There is no trace, so nothing stops it.
void SV_RunNoclip(Edict *ent) {
    if (!SV_ThinkIfDue(ent))
        return;
    VectorMA(ent->shared.s.angles, FRAMETIME, ent->angular_velocity, ent->shared.s.angles);
    VectorMA(ent->shared.s.origin, FRAMETIME, ent->velocity, ent->shared.s.origin);
    GI_LinkEntity(ent);
}

// An item that fell into a no-drop volume: flags go home, techs are placed
// anew, anything else goes.
void SV_ItemInNoDrop(Edict *ent) {
    // Needs a non-null item, which SV_RunToss has checked. The entity may be gone afterwards, so
    // the caller returns without touching it again.
    if (ent->classname && std::strcmp(ent->classname, "team_CTF_redflag") == 0) {
        CTFReturnFlagToBase(1);
        G_PrintMsg(nullptr, PRINT_HIGH, "The %s flag has returned!\n", CTFNameOfTeam(1));
    } else if (ent->classname && std::strcmp(ent->classname, "team_CTF_blueflag") == 0) {
        CTFReturnFlagToBase(2);
        G_PrintMsg(nullptr, PRINT_HIGH, "The %s flag has returned!\n", CTFNameOfTeam(2));
    } else if (ent->item->flags & ITEM_TECH) {
        CTFRespawnTech(ent);
    } else {
        G_FreeEntity(ent);
    }
}

void SV_RunToss(Edict *ent) {
    SV_ThinkIfDue(ent);
    // A think that freed the entity ends its frame: a freed slot is never moved or linked.
    if (!ent->shared.inuse)
        return;
    if (ent->flags & FL_TEAMSLAVE)
        return;

    // Upward speed lifts the entity off its ground, and a freed ground no longer holds it. What
    // still rests after both tests skips gravity, movement and the water check.
    if (ent->velocity[2] > 0.0f)
        ent->ground_entity = nullptr;
    if (ent->ground_entity && !ent->ground_entity->shared.inuse)
        ent->ground_entity = nullptr;
    if (ent->ground_entity)
        return;

    vec3_t old_origin;
    VectorCopy(ent->shared.s.origin, old_origin);
    SV_ClampVelocity(ent);
    if (ent->movetype != MOVETYPE_FLY && ent->movetype != MOVETYPE_FLYMISSILE)
        SV_AddGravity(ent);

    VectorMA(ent->shared.s.angles, FRAMETIME, ent->angular_velocity, ent->shared.s.angles);
    vec3_t move;
    VectorScale(ent->velocity, FRAMETIME, move);
    const TraceResult tr = SV_MoveEntity(ent, move);
    if (!ent->shared.inuse)
        return;

    if (tr.fraction < 1.0f) {
        const float overbounce = IsBounce(ent->movetype) ? BOUNCE_OVERBOUNCE : 1.0f;
        SV_ClipEntityVelocity(ent->velocity, tr.plane.normal, ent->velocity, overbounce);
        // Landing clears all motion. A bouncing entity rests once its rebound is below 60: a fall
        // at 100 onto level floor rebounds at 50 and stops, one at 200 rebounds at 100 and flies
        // on. Others settle on first floor contact.
        if (tr.plane.normal[2] > FLOOR_NORMAL_Z &&
            (ent->velocity[2] < BOUNCE_STOP_SPEED || !IsBounce(ent->movetype))) {
            Edict *ground = SV_TraceEntity(tr);
            ent->ground_entity = ground;
            ent->ground_linkcount = ground->shared.linkcount;
            VectorClear(ent->velocity);
            VectorClear(ent->angular_velocity);
        }
    }

    const bool was_in_liquid = (ent->water_type & MASK_LIQUID) != 0;
    ent->water_type = GI_PointContents(ent->shared.s.origin);
    const bool in_liquid = (ent->water_type & MASK_LIQUID) != 0;

    if (ent->item && (ent->water_type & CONTENTS_NO_DROP)) {
        SV_ItemInNoDrop(ent);
        return;
    }

    ent->water_level = in_liquid ? 1 : 0;
    if (!was_in_liquid && in_liquid)
        G_SoundAt(old_origin, game.edicts, CHAN_AUTO, GI_SoundIndex("sound/misc/h2ohit1.wav"), 1.0f, ATTN_NORM);
    else if (was_in_liquid && !in_liquid)
        G_SoundAt(ent->shared.s.origin, game.edicts, CHAN_AUTO, GI_SoundIndex("sound/misc/h2ohit1.wav"), 1.0f,
                  ATTN_NORM);

    // Slaves returned early from their own frame, so the master places them at its origin here.
    for (Edict *slave = ent->team_chain; slave; slave = slave->team_chain) {
        VectorCopy(ent->shared.s.origin, slave->shared.s.origin);
        GI_LinkEntity(slave);
    }
}

// Turns the entity, then takes a fixed 60 off each axis per call without scaling by the frame
// time: 150 goes to 90, 30, then 0. The clamps keep a spin from reversing.
void SV_AngularFriction(Edict *ent) {
    VectorMA(ent->shared.s.angles, FRAMETIME, ent->angular_velocity, ent->shared.s.angles);
    for (int i = 0; i < 3; i++) {
        float &v = ent->angular_velocity[i];
        if (v > 0.0f) {
            v -= ANGULAR_FRICTION;
            if (v < 0.0f)
                v = 0.0f;
        } else {
            v += ANGULAR_FRICTION;
            if (v > 0.0f)
                v = 0.0f;
        }
    }
}

// Vertical friction of fliers and swimmers.
void SV_VerticalFriction(Edict *ent, float friction) {
    // Divides by the vertical speed, so callers make sure it is not 0.
    const float speed = std::fabs(ent->velocity[2]);
    const float control = speed < STOP_SPEED ? STOP_SPEED : speed;
    float newspeed = speed - FRAMETIME * control * friction;
    if (newspeed < 0.0f)
        newspeed = 0.0f;
    ent->velocity[2] *= newspeed / speed;
}

void SV_RunStep(Edict *ent) {
    if (!ent->ground_entity)
        G_CheckGround(ent);
    // Remembered now because SV_SlideEntity clears ground_entity; comparing before and after shows
    // a landing.
    const bool on_ground = ent->ground_entity != nullptr;
    SV_ClampVelocity(ent);

    if (!VectorCompare(ent->angular_velocity, zero_vector))
        SV_AngularFriction(ent);

    const float gravity = sv_gravity ? sv_gravity->value : 0.0f;
    bool hitsound = false;
    if (!on_ground && !(ent->flags & FL_FLY) && !((ent->flags & FL_SWIM) && ent->water_level > 2)) {
        // The landing sound needs a fall faster than a tenth of gravity, below -80 at a gravity of
        // 800, measured before the slide takes that speed away.
        hitsound = ent->velocity[2] < gravity * -0.1f;
        if (ent->water_level == 0)
            SV_AddGravity(ent);
    }

    if ((ent->flags & FL_FLY) && ent->velocity[2] != 0.0f)
        SV_VerticalFriction(ent, FLY_FRICTION);
    if ((ent->flags & FL_SWIM) && ent->velocity[2] != 0.0f)
        SV_VerticalFriction(ent, WATER_FRICTION * static_cast<float>(ent->water_level));

    if (!VectorCompare(ent->velocity, zero_vector)) {
        // A dead body with nothing under one corner slides off the ledge.
        if ((on_ground || (ent->flags & (FL_SWIM | FL_FLY))) && !(ent->health <= 0 && !Monster_CheckBottom(ent))) {
            const float speed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
            if (speed != 0.0f) {
                const float control = speed < STOP_SPEED ? STOP_SPEED : speed;
                float newspeed = speed - FRAMETIME * control * STEP_FRICTION;
                if (newspeed < 0.0f)
                    newspeed = 0.0f;
                newspeed /= speed;
                ent->velocity[0] *= newspeed;
                ent->velocity[1] *= newspeed;
            }
        }

        const int mask = (ent->shared.svflags & SVF_MONSTER) ? MASK_MONSTERSOLID : MASK_SOLID;
        SV_SlideEntity(ent, FRAMETIME, mask);
        GI_LinkEntity(ent);
        G_TouchTriggerEntities(ent);
        // A touch or trigger may have freed the entity, and its think must not run then.
        if (!ent->shared.inuse)
            return;

        if (ent->ground_entity && !on_ground && hitsound)
            G_EntitySound(ent, CHAN_AUTO, GI_SoundIndex("sound/world/land.wav"), 1.0f, ATTN_IDLE);
    }

    SV_ThinkIfDue(ent);
}

}  // namespace

// ---------------------------------------------------------------------------

Edict *SV_PushObstacle() { return push_obstacle; }

void SV_AddGravity(Edict *ent) {
    const float gravity = sv_gravity ? sv_gravity->value : 0.0f;
    ent->velocity[2] -= ent->gravity_scale * gravity * FRAMETIME;
}

// Returns true when no think ran. False means one did, and the entity may have been freed by it.
// The small tolerance absorbs rounding in the level time, and a next_think of 0 or less means none
// is set.
bool SV_ThinkIfDue(Edict *ent) {
    const float thinktime = ent->next_think;
    if (thinktime <= 0.0f || thinktime > level.time + 0.001f)
        return true;
    // Cleared before the call, so that the think can schedule its successor.
    ent->next_think = 0.0f;
    if (!ent->think)
        G_Error("NULL ent->think");
    ent->think(ent);
    return false;
}

// The whole vector is scaled, which keeps its direction: 3000 against a limit of 2000 is cut to
// two thirds on each axis.
void SV_ClampVelocity(Edict *ent) {
    const float limit = sv_maxvelocity ? sv_maxvelocity->value : 2000.0f;
    const float speed = VectorLength(ent->velocity);
    if (speed > limit && speed != 0.0f)
        VectorScale(ent->velocity, limit / speed, ent->velocity);
}

// Bit 1 reports a plane facing up, bit 2 a vertical one; a ceiling sets neither. in and out may be
// the same vector, since backoff is computed before anything is written.
int SV_ClipEntityVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce) {
    int blocked = 0;
    if (normal[2] > 0.0f)
        blocked |= 1;
    if (normal[2] == 0.0f)
        blocked |= 2;
    const float backoff = DotProduct(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON)
            out[i] = 0.0f;
    }
    return blocked;
}

// Moves for the given time, turning along what it hits. The result joins bit 1 for floor and 2 for
// wall; 3 also means stuck in solid, and 7 that three or more planes left no way on. The entity
// may be freed by a touch.
int SV_SlideEntity(Edict *ent, float time, int mask) {
    vec3_t planes[MAX_SLIDE_PLANES];
    int numplanes = 0;
    vec3_t primal, base;
    VectorCopy(ent->velocity, primal);
    VectorCopy(ent->velocity, base);
    float time_left = time;
    int blocked = 0;
    ent->ground_entity = nullptr;

    for (int bump = 0; bump < MAX_SLIDE_BUMPS; bump++) {
        vec3_t end;
        VectorMA(ent->shared.s.origin, time_left, ent->velocity, end);
        TraceResult tr;
        GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, end, ent, mask);

        if (tr.allsolid) {
            VectorClear(ent->velocity);
            return 3;
        }
        // After real movement the planes met earlier no longer confine the entity, so the list
        // starts anew from the current velocity.
        if (tr.fraction > 0.0f) {
            VectorCopy(tr.endpos, ent->shared.s.origin);
            VectorCopy(ent->velocity, base);
            numplanes = 0;
        }
        if (tr.fraction == 1.0f)
            break;

        Edict *hit = SV_TraceEntity(tr);
        if (tr.plane.normal[2] > FLOOR_NORMAL_Z) {
            blocked |= 1;
            // A floor sets bit 1 whatever it belongs to, but just a SOLID_BSP entity becomes the
            // ground stood on.
            if (hit->shared.solid == SOLID_BSP) {
                ent->ground_entity = hit;
                ent->ground_linkcount = hit->shared.linkcount;
            }
        }
        if (tr.plane.normal[2] == 0.0f)
            blocked |= 2;

        SV_TouchBoth(ent, tr);
        if (!ent->shared.inuse)
            break;

        time_left -= time_left * tr.fraction;

        if (numplanes >= MAX_SLIDE_PLANES) {
            VectorClear(ent->velocity);
            return 3;
        }
        VectorCopy(tr.plane.normal, planes[numplanes]);
        numplanes++;

        vec3_t new_velocity;
        int i = 0;
        // Looks for one plane whose clip of base does not run into another collected plane. i ends
        // below numplanes when such a velocity was found.
        for (; i < numplanes; i++) {
            SV_ClipEntityVelocity(base, planes[i], new_velocity, 1.0f);
            int j = 0;
            for (; j < numplanes; j++)
                if (j != i && DotProduct(new_velocity, planes[j]) < 0.0f)
                    break;
            if (j == numplanes)
                break;
        }
        if (i != numplanes) {
            VectorCopy(new_velocity, ent->velocity);
        } else {
            if (numplanes != 2) {
                VectorClear(ent->velocity);
                return 7;
            }
            // Two planes that exclude each other leave their crease: the velocity is projected
            // onto the line where they meet.
            vec3_t dir;
            CrossProduct(planes[0], planes[1], dir);
            VectorNormalize(dir);
            VectorScale(dir, DotProduct(dir, ent->velocity), ent->velocity);
        }

        // Once the velocity no longer points along the original one, the entity stops, which
        // prevents jitter in corners.
        if (DotProduct(ent->velocity, primal) <= 0.0f) {
            VectorClear(ent->velocity);
            return blocked;
        }
    }
    return blocked;
}

// prethink comes before the dispatch and runs each frame, whether or not a think is due. An
// unlisted movetype is a fatal error.
void SV_Physics(Edict *ent) {
    if (ent->prethink)
        ent->prethink(ent);
    switch (ent->movetype) {
    case MOVETYPE_NONE:
        SV_ThinkIfDue(ent);
        break;
    case MOVETYPE_NOCLIP:
        SV_RunNoclip(ent);
        break;
    case MOVETYPE_PUSH:
    case MOVETYPE_STOP:
        SV_RunPusher(ent);
        break;
    case MOVETYPE_STEP:
        SV_RunStep(ent);
        break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLYMISSILE:
    case MOVETYPE_BOUNCE:
    case MOVETYPE_BOUNCE_OTHER:
        SV_RunToss(ent);
        break;
    default:
        G_Error("SV_Physics: bad movetype %i", ent->movetype);
    }
}
