// Brush movers: the planned linear, accelerated and angular moves that stop
// exactly at their ends, plats, rotating brushes, buttons, doors with their
// chains, trigger volumes and area portals, trains along path corners,
// elevators, timers, conveyors, kill boxes, bobbing and pendulum brushes.
// The entity physics moves them by their velocities; everything here only
// plans those velocities, one think per planned step.

#include <cmath>
#include <cstring>

#include "game/g_local.h"

namespace {

constexpr float TWO_PI = static_cast<float>(2.0 * ZV_PI);
constexpr int CRUSH_DAMAGE = 100000;

// Door spawnflags.
constexpr int DOOR_START_OPEN = 0x01;
constexpr int DOOR_REVERSE = 0x02;
constexpr int DOOR_CRUSHER = 0x04;
constexpr int DOOR_NOMONSTER = 0x08;
constexpr int DOOR_TOGGLE = 0x20;
constexpr int DOOR_X_AXIS = 0x40;
constexpr int DOOR_Y_AXIS = 0x80;

// Secret door spawnflags.
constexpr int SECRET_ALWAYS_SHOOT = 0x01;
constexpr int SECRET_FIRST_LEFT = 0x02;
constexpr int SECRET_FIRST_DOWN = 0x04;

// Train spawnflags, and the path corner's teleport flag.
constexpr int TRAIN_START_ON = 0x01;
constexpr int TRAIN_TOGGLE = 0x02;
constexpr int TRAIN_BLOCK_STOPS = 0x04;
constexpr int CORNER_TELEPORT = 0x01;

// Rotating spawnflags.
constexpr int ROTATING_REVERSE = 0x02;
constexpr int ROTATING_X_AXIS = 0x04;
constexpr int ROTATING_Y_AXIS = 0x08;
constexpr int ROTATING_TOUCH_PAIN = 0x10;
constexpr int ROTATING_STOP = 0x20;

// Rotating brush states (MoverInfo.state).
constexpr int ROTATING_OFF = 0;
constexpr int ROTATING_SPEEDING_UP = 1;
constexpr int ROTATING_FULL_SPEED = 2;
constexpr int ROTATING_SLOWING_DOWN = 3;

// Health plays no part, so a dead player or monster still counts as living. Callers that care
// about that test health themselves, as door_trigger_touch does. For the blocked callbacks it
// decides between hurting the obstacle and destroying it.
bool G_IsLiving(const Edict *ent) { return ent->shared.client || (ent->shared.svflags & SVF_MONSTER); }

// Map keys give speeds; zero, negative or not-a-number ones take the
// class's default, so no move divides by them.
float G_PositiveOr(float value, float fallback) { return value > 0.0f ? value : fallback; }

// Team slaves stay silent, so a chain that starts or stops together is heard once, from its
// master. A sound index of 0 means no sound. Mover_SetLoop follows the same team rule but accepts
// 0, which is how a loop is switched off.
void Mover_PlaySound(Edict *ent, int sound) {
    if (sound && !G_IsTeamSlave(ent))
        G_EntitySound(ent, CHAN_VOICE, sound, 1.0f, ATTN_STATIC);
}

void Mover_SetLoop(Edict *ent, int sound) {
    if (!G_IsTeamSlave(ent))
        ent->shared.s.sound = sound;
}

void Mover_Damage(Edict *mover, Edict *victim, int damage) {
    vec3_t dir = {0.0f, 0.0f, 0.0f};
    G_TakeDamage(victim, mover, mover, dir, victim->shared.s.origin, vec3_origin, damage, 1, 0, MOD_CRUSH);
}

// What blocks a mover and is neither a player nor a monster goes: crushed,
// then blown up if the blow left it.
void Mover_Destroy(Edict *mover, Edict *obstacle) {
    Mover_Damage(mover, obstacle, CRUSH_DAMAGE);
    // The damage may run a die callback that frees the obstacle, so it has to be checked before it
    // is touched again.
    if (obstacle->shared.inuse)
        G_ExplodeAndFree(obstacle);
}

// The begin of a constant-speed move comes in this frame when the frame is
// running the mover's team (its pusher has already moved), else next frame.
bool Mover_BeginsNow(const Edict *ent) {
    const Edict *runner = G_IsTeamSlave(ent) ? ent->team_master : ent;
    return level.current_entity == ent || (runner && level.current_entity == runner);
}

// Distance covered while the speed climbs from 0 to v in steps of a per frame, with the last step
// counted at full speed. For v 20 and a 5 the frames cover 5 + 10 + 15 + 20 = 50, and the formula
// gives 20 * (4 + 1) / 2 = 50. A slow-down from v to 0 covers the same distance.
float Mover_Ramp(float v, float a) { return v * (v / a + 1.0f) / 2.0f; }

void G_SizeOf(const Edict *ent, vec3_t size) { VectorSubtract(ent->shared.maxs, ent->shared.mins, size); }

// Travel of a brush along its direction: its extent on that direction, less the lip.
float G_TravelAlong(const Edict *ent, const vec3_t dir, int lip) {
    // The absolute values make the result independent of which way dir points. A brush 100 high
    // moving straight down with a lip of 8 travels 92. A lip larger than the brush gives a
    // negative travel, which carries the brush against dir.
    vec3_t size;
    G_SizeOf(ent, size);
    return std::fabs(dir[0]) * size[0] + std::fabs(dir[1]) * size[1] + std::fabs(dir[2]) * size[2] -
           static_cast<float>(lip);
}

// For brushes that slide: both ends share the current angles and differ in origin. Call it once
// position1 and position2 are final, after any swap for a door that starts open, because the moves
// read the copies in mover and not the positions.
void G_CopyMoverEnds(Edict *ent) {
    VectorCopy(ent->position1, ent->mover.start_origin);
    VectorCopy(ent->shared.s.angles, ent->mover.start_angles);
    VectorCopy(ent->position2, ent->mover.end_origin);
    VectorCopy(ent->shared.s.angles, ent->mover.end_angles);
}

void G_CopyMoverSpeeds(Edict *ent) {
    ent->mover.speed = ent->speed;
    ent->mover.accel = ent->accel;
    ent->mover.decel = ent->decel;
    ent->mover.wait = ent->wait;
}

// Plat, door and button speeds: a missing or unusable accel or decel
// follows the speed (a constant-speed move).
void G_DefaultSpeeds(Edict *ent, float speed) {
    // Speed has to be settled first, as the other two fall back to it. A button with no keys gets
    // 40, 40 and 40, and that equality is what makes Mover_Start choose the constant-speed plan.
    ent->speed = G_PositiveOr(ent->speed, speed);
    ent->accel = G_PositiveOr(ent->accel, ent->speed);
    ent->decel = G_PositiveOr(ent->decel, ent->speed);
}

}  // namespace

// Returns true when the entity has been freed. The spawn functions call it first and return at
// once on true, since nothing of ent may be used after that.
bool G_DropModelless(Edict *ent) {
    if (ent->model && ent->model[0])
        return false;
    G_DPrint("%s without a model at %s\n", ent->classname ? ent->classname : "(null)",
             VectorToString(ent->shared.s.origin));
    G_FreeEntity(ent);
    return true;
}

// ---------------------------------------------------------------------------
// Linear moves

void Mover_Done(Edict *ent) {
    // The velocity is cleared before the callback because the callback may start the next move,
    // which can set a new velocity at once. Clearing afterwards would stop that move.
    VectorClear(ent->velocity);
    if (ent->mover.end_callback)
        ent->mover.end_callback(ent);
}

void Mover_Final(Edict *ent) {
    MoverInfo &m = ent->mover;
    // Nothing left to cover ends the move inside this call, so the end callback can run before
    // Mover_Start has returned. Callers must have their state in place before they start a move.
    if (m.remaining_distance == 0.0f) {
        Mover_Done(ent);
        return;
    }
    // The speed is chosen so that one frame covers exactly what is left: 5 units in a frame of 0.1
    // seconds need a velocity of 50. This is what puts the brush on its end instead of near it.
    VectorScale(m.dir, m.remaining_distance / FRAMETIME, ent->velocity);
    ent->think = Mover_Done;
    ent->next_think = level.time + FRAMETIME;
}

// Plans the whole run as one think: as many full frames at constant speed as fit, then Mover_Final
// for the rest. For 95 units at speed 100 and frames of 0.1 seconds, 9.5 frames round down to 9,
// which cover 90, and the last 5 are left to Mover_Final. A distance that one frame can cover goes
// there directly.
void Mover_Begin(Edict *ent) {
    MoverInfo &m = ent->mover;
    if (m.speed * FRAMETIME >= m.remaining_distance) {
        Mover_Final(ent);
        return;
    }
    VectorScale(m.dir, m.speed, ent->velocity);
    const float frames = std::floor(m.remaining_distance / m.speed / FRAMETIME);
    m.remaining_distance -= frames * m.speed * FRAMETIME;
    ent->next_think = level.time + frames * FRAMETIME;
    ent->think = Mover_Final;
}

// Entry point for straight moves. The direction and distance are taken from where the brush stands
// now, so a move may be started in the middle of another one, as a blocked plat does. The earlier
// plan is replaced, because the think and the end callback are both overwritten.
void Mover_Start(Edict *ent, const vec3_t dest, ThinkFn end) {
    MoverInfo &m = ent->mover;
    VectorClear(ent->velocity);
    VectorSubtract(dest, ent->shared.s.origin, m.dir);
    m.remaining_distance = VectorNormalize(m.dir);
    m.end_callback = end;
    // Exact equality of the three marks a constant-speed move, where speed is in units per second.
    // Anything else goes to the accelerated plan, which reads the same fields per frame.
    if (m.speed == m.accel && m.speed == m.decel) {
        if (Mover_BeginsNow(ent)) {
            Mover_Begin(ent);
        } else {
            ent->think = Mover_Begin;
            ent->next_think = level.time + FRAMETIME;
        }
        return;
    }
    // A current speed of 0 tells Mover_AccelThink to plan the ramps before its first step.
    m.current_speed = 0.0f;
    ent->think = Mover_AccelThink;
    ent->next_think = level.time + FRAMETIME;
}

// ---------------------------------------------------------------------------
// Accelerated moves: speeds in units per frame

void Mover_PlanAccel(MoverInfo *mover) {
    MoverInfo &m = *mover;
    m.move_speed = m.speed;
    if (m.remaining_distance < m.accel) {
        m.current_speed = m.remaining_distance;
        return;
    }
    // With speed 20 and both rates 5 the two ramps take 50 each, so a move of 200 cruises for the
    // 100 between them. The slow-down starts when 50 remain, and that mark is kept in
    // decel_distance.
    const float accel_dist = Mover_Ramp(m.speed, m.accel);
    float decel_dist = Mover_Ramp(m.speed, m.decel);
    if (m.remaining_distance - accel_dist - decel_dist < 0.0f) {
        // Too short for full speed: the peak where the two ramps meet.
        const float f = (m.accel + m.decel) / (m.accel * m.decel);
        // Solves Mover_Ramp(v, accel) + Mover_Ramp(v, decel) = distance for v, with f standing for
        // 1/accel + 1/decel. For a distance of 60 and both rates 5, f is 0.4 and the root is 14,
        // so v is (14 - 2) / 0.8 = 15. Each ramp at 15 then takes 30, which adds up to the 60.
        m.move_speed = (std::sqrt(4.0f + 8.0f * f * m.remaining_distance) - 2.0f) / (2.0f * f);
        decel_dist = Mover_Ramp(m.move_speed, m.decel);
    }
    m.decel_distance = decel_dist;
}

// Chooses the distance to cover in the coming frame, from what remains. The tests run in order:
// slowing down, a cruise that reaches the slow-down mark in this frame, then speeding up. When
// none applies the speed stays as it is, which is the plain cruise.
void Mover_Accelerate(MoverInfo *mover) {
    MoverInfo &m = *mover;
    if (m.remaining_distance <= m.decel_distance) {
        // With exactly decel_distance left the speed holds for one more frame, because Mover_Ramp
        // counts a frame at full speed. With 50 left at speed 20 and decel 5, the frames cover 20,
        // 15, 10 and 5.
        if (m.remaining_distance < m.decel_distance) {
            // The frame that crossed the mark has already worked out the speed to follow it. That
            // value takes the place of one deceleration step and is then cleared, as 0 means
            // nothing is pending.
            if (m.next_speed != 0.0f) {
                m.current_speed = m.next_speed;
                m.next_speed = 0.0f;
                return;
            }
            // The speed is not stepped down to 0: once it is at or below decel it stays there
            // until Mover_Final takes the rest. A speed of 0 would make Mover_AccelThink plan the
            // move again from a standstill.
            if (m.current_speed > m.decel)
                m.current_speed -= m.decel;
        }
        return;
    }

    if (m.current_speed == m.move_speed && m.remaining_distance - m.current_speed < m.decel_distance) {
        // Deceleration starts within this frame.
        const float p1 = m.remaining_distance - m.decel_distance;
        // p1 is the part of this frame before the mark and p2 the part after it. At speed 20 with
        // decel 5, 62 left and the mark at 50, p1 is 12 and p2 is 8. This frame still runs at 20,
        // and the next gets 20 - 5 * 8 / 20 = 18, since deceleration applied for 8/20 of the
        // frame.
        const float p2 = m.move_speed * (1.0f - p1 / m.move_speed);
        const float d = p1 + p2;
        m.current_speed = m.move_speed;
        m.next_speed = m.move_speed - m.decel * p2 / d;
        return;
    }

    if (m.current_speed < m.speed) {
        const float old = m.current_speed;
        m.current_speed += m.accel;
        if (m.current_speed > m.speed)
            m.current_speed = m.speed;
        if (m.remaining_distance - m.current_speed >= m.decel_distance)
            return;
        // The frame crosses into deceleration: blend the two parts.
        const float p1 = m.remaining_distance - m.decel_distance;
        // Before the mark the brush is still speeding up, so that part is taken at the average of
        // the old speed and the peak. If p1 is 6 and s1 is 12, it uses half the frame, and p2
        // becomes half a frame at the peak speed. The two speeds are then weighted by the distance
        // covered at each.
        const float s1 = (old + m.move_speed) / 2.0f;
        const float p2 = m.move_speed * (1.0f - p1 / s1);
        const float d = p1 + p2;
        m.current_speed = s1 * p1 / d + m.move_speed * p2 / d;
        m.next_speed = m.move_speed - m.decel * p2 / d;
    }
}

// Runs once a frame for the whole accelerated move, unlike the constant-speed plan, which thinks
// only at its turning points. The subtraction comes first because current_speed still holds what
// the previous frame covered.
void Mover_AccelThink(Edict *ent) {
    MoverInfo &m = ent->mover;
    m.remaining_distance -= m.current_speed;
    if (m.current_speed == 0.0f)   // starting, or stopped by a block
        Mover_PlanAccel(&m);
    Mover_Accelerate(&m);
    // The coming step would reach or pass the end, so Mover_Final takes over with a velocity
    // fitted to the exact remainder.
    if (m.remaining_distance <= m.current_speed) {
        Mover_Final(ent);
        return;
    }
    // The plan counts units per frame while velocity is per second, hence the factor of ten for
    // frames of 0.1 seconds.
    VectorScale(m.dir, m.current_speed * 10.0f, ent->velocity);
    ent->next_think = level.time + FRAMETIME;
    ent->think = Mover_AccelThink;
}

// ---------------------------------------------------------------------------
// Angular moves

namespace {

// The state picks the goal: MOVER_UP turns towards end_angles, any other state towards
// start_angles. It must therefore be set before Mover_AngleStart, as door_open and door_close do.
// The thinks call this afresh, so the final frame corrects what the earlier ones missed.
void Mover_AngleDelta(const Edict *ent, vec3_t delta) {
    const float *target = ent->mover.state == MOVER_UP ? ent->mover.end_angles : ent->mover.start_angles;
    VectorSubtract(target, ent->shared.s.angles, delta);
}

}  // namespace

void Mover_AngleDone(Edict *ent) {
    VectorClear(ent->angular_velocity);
    if (ent->mover.end_callback)
        ent->mover.end_callback(ent);
}

void Mover_AngleFinal(Edict *ent) {
    vec3_t delta;
    Mover_AngleDelta(ent, delta);
    if (VectorCompare(delta, vec3_origin)) {
        Mover_AngleDone(ent);
        return;
    }
    VectorScale(delta, 1.0f / FRAMETIME, ent->angular_velocity);
    ent->think = Mover_AngleDone;
    ent->next_think = level.time + FRAMETIME;
}

// The angular counterpart of Mover_Begin, at constant speed; accel and decel are not read. For 95
// degrees at speed 100 the turn takes 0.95 seconds, so 9 whole frames run at 100 degrees a second
// and Mover_AngleFinal turns the last 5.
void Mover_AngleBegin(Edict *ent) {
    vec3_t delta;
    Mover_AngleDelta(ent, delta);
    const float t = VectorLength(delta) / ent->mover.speed;
    // Written as a negation so that a time that is not a number also goes to the final step and
    // not into the frame count.
    if (!(t >= FRAMETIME)) {
        Mover_AngleFinal(ent);
        return;
    }
    const float frames = std::floor(t / FRAMETIME);
    VectorScale(delta, 1.0f / t, ent->angular_velocity);
    ent->next_think = level.time + frames * FRAMETIME;
    ent->think = Mover_AngleFinal;
}

void Mover_AngleStart(Edict *ent, ThinkFn end) {
    VectorClear(ent->angular_velocity);
    ent->mover.end_callback = end;
    if (Mover_BeginsNow(ent)) {
        Mover_AngleBegin(ent);
    } else {
        ent->think = Mover_AngleBegin;
        ent->next_think = level.time + FRAMETIME;
    }
}

// ---------------------------------------------------------------------------
// Plats: the top is start_origin

void plat_reached_bottom(Edict *ent);
void plat_lower(Edict *ent);

// The think set here brings the plat down after 3 seconds unless plat_trigger_touch moves that
// time. Lowering ends in plat_reached_bottom, which sets no think, so the plat then rests until it
// is called.
void plat_reached_top(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_end);
    Mover_SetLoop(ent, 0);
    ent->mover.state = MOVER_TOP;
    ent->think = plat_lower;
    ent->next_think = level.time + 3.0f;
}

void plat_reached_bottom(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_end);
    Mover_SetLoop(ent, 0);
    ent->mover.state = MOVER_BOTTOM;
}

void plat_raise(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_start);
    Mover_SetLoop(ent, ent->mover.sound_middle);
    ent->mover.state = MOVER_UP;
    Mover_Start(ent, ent->mover.start_origin, plat_reached_top);
}

void plat_lower(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_start);
    Mover_SetLoop(ent, ent->mover.sound_middle);
    ent->mover.state = MOVER_DOWN;
    Mover_Start(ent, ent->mover.end_origin, plat_reached_bottom);
}

void plat_on_blocked(Edict *ent, Edict *other) {
    if (!other)
        return;
    // Objects are destroyed and the plat keeps its course. Living obstacles are hurt and the plat
    // turns back, with the reverse move measured from where it was stopped.
    if (!G_IsLiving(other)) {
        Mover_Destroy(ent, other);
        return;
    }
    Mover_Damage(ent, other, ent->dmg);
    if (ent->mover.state == MOVER_UP)
        plat_lower(ent);
    else if (ent->mover.state == MOVER_DOWN)
        plat_raise(ent);
}

void plat_on_use(Edict *ent, Edict *other, Edict *activator) {
    // A think that is due means the plat is moving or waiting at the top, and a use is then
    // ignored. This mainly serves a named plat, which sits at the top after spawning with no think
    // set.
    if (ent->next_think != 0.0f)
        return;
    plat_lower(ent);
}

void plat_trigger_touch(Edict *trigger, Edict *other, Plane *plane, int surface_flags) {
    if (!other->shared.client || other->health <= 0)
        return;
    Edict *plat = trigger->enemy;
    if (!plat || !plat->shared.inuse)
        return;
    // At the top a touch puts the descent one second from now, replacing the 3 seconds set on
    // arrival. A plat that arrived at 10.0 and is touched last at 10.1 leaves at 11.1. A plat that
    // is moving is in neither state and ignores the touch.
    if (plat->mover.state == MOVER_BOTTOM)
        plat_raise(plat);
    else if (plat->mover.state == MOVER_TOP)
        plat->next_think = level.time + 1.0f;   // stays up while someone stands on it
}

void plat_spawn_trigger(Edict *ent, int lip) {
    Edict *trigger = ED_Alloc();
    trigger->touch = plat_trigger_touch;
    trigger->movetype = MOVETYPE_NONE;
    trigger->shared.solid = SOLID_TRIGGER;
    trigger->enemy = ent;

    vec3_t tmin, tmax;
    tmin[0] = ent->shared.mins[0] + 25.0f;
    tmin[1] = ent->shared.mins[1] + 25.0f;
    tmax[0] = ent->shared.maxs[0] - 25.0f;
    tmax[1] = ent->shared.maxs[1] - 25.0f;
    tmax[2] = ent->shared.maxs[2] + 8.0f;
    // The box reaches from the surface of the lowered plat to 8 above the raised one. With a plat
    // from 0 to 128 and a lip of 8 the travel is 120, so tmax is 136 and tmin is 136 - 128 = 8,
    // which is where the top stands when lowered. position1 and position2 must be set before this
    // call.
    tmin[2] = tmax[2] - (ent->position1[2] - ent->position2[2] + static_cast<float>(lip));
    if (ent->spawnflags & 1)   // low trigger
        tmax[2] = tmin[2] + 8.0f;
    // The inset of 25 on both sides leaves nothing of a plat 50 wide or less. Such an axis gets a
    // strip one unit wide from its middle: a width of 48 would give 25 to 23 and becomes 24 to 25.
    for (int k = 0; k < 2; k++) {
        if (tmax[k] - tmin[k] <= 0.0f) {
            tmin[k] = (ent->shared.mins[k] + ent->shared.maxs[k]) * 0.5f;
            tmax[k] = tmin[k] + 1.0f;
        }
    }
    VectorCopy(tmin, trigger->shared.mins);
    VectorCopy(tmax, trigger->shared.maxs);
    GI_LinkEntity(trigger);
}

void Spawn_func_plat(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    VectorClear(ent->shared.s.angles);
    G_InitMover(ent);
    ent->blocked = plat_on_blocked;

    // Given per second, planned per frame.
    ent->speed = ent->speed > 0.0f ? ent->speed * 0.1f : 20.0f;
    ent->accel = ent->accel > 0.0f ? ent->accel * 0.1f : 5.0f;
    ent->decel = ent->decel > 0.0f ? ent->decel * 0.1f : 5.0f;
    if (!ent->dmg)
        ent->dmg = 2;
    const int lip = spawn_temp.lip ? spawn_temp.lip : 8;

    VectorCopy(ent->shared.s.origin, ent->position1);
    VectorCopy(ent->shared.s.origin, ent->position2);
    // A height key sets the travel outright. Without one the plat sinks by its own height less the
    // lip, which leaves the lip showing. The brush is placed in the map at its top position, so
    // position1 is where it stands now.
    if (spawn_temp.height)
        ent->position2[2] -= static_cast<float>(spawn_temp.height);
    else
        ent->position2[2] -= (ent->shared.maxs[2] - ent->shared.mins[2]) - static_cast<float>(lip);

    ent->use = plat_on_use;
    plat_spawn_trigger(ent, lip);

    // A named plat stays at the top with the state MOVER_UP and no think. plat_trigger_touch
    // ignores that state, so the plat stays put until a use lowers it, and from then on it behaves
    // like the others. An unnamed plat is moved to the bottom at once.
    if (ent->targetname) {
        ent->mover.state = MOVER_UP;
    } else {
        VectorCopy(ent->position2, ent->shared.s.origin);
        GI_LinkEntity(ent);
        ent->mover.state = MOVER_BOTTOM;
    }

    G_CopyMoverSpeeds(ent);
    G_CopyMoverEnds(ent);
    ent->mover.sound_start = GI_SoundIndex("sound/movers/plats/pt1_strt.wav");
    ent->mover.sound_end = GI_SoundIndex("sound/movers/plats/pt1_end.wav");
}

// ---------------------------------------------------------------------------
// Rotating brushes

void rotating_speed_up(Edict *ent) {
    // Adds one step of accel per frame until the target is reached. The last step may pass it, and
    // the next think then sets the velocity back: for speed 100 and steps of 30 it turns at 30,
    // 60, 90 and 120, then at 100.
    MoverInfo &m = ent->mover;
    if (m.current_speed >= ent->speed) {
        if (m.current_speed > ent->speed)
            VectorScale(ent->move_dir, ent->speed, ent->angular_velocity);
        ent->think = nullptr;
        m.state = ROTATING_FULL_SPEED;
        return;
    }
    m.current_speed += ent->accel;
    VectorScale(ent->move_dir, m.current_speed, ent->angular_velocity);
    ent->next_think = level.time + FRAMETIME;
}

void rotating_slow_down(Edict *ent) {
    MoverInfo &m = ent->mover;
    if (m.current_speed > 0.0f) {
        m.current_speed -= ent->decel;
        VectorScale(ent->move_dir, m.current_speed, ent->angular_velocity);
        ent->next_think = level.time + FRAMETIME;
        return;
    }
    // A speed that stepped below zero left a turn the other way for one frame, and it is cleared
    // here. One that landed on exactly zero has already scaled the velocity to nothing.
    if (m.current_speed < 0.0f) {
        VectorClear(ent->angular_velocity);
        m.current_speed = 0.0f;
    }
    ent->think = nullptr;
    m.state = ROTATING_OFF;
}

void rotating_on_blocked(Edict *ent, Edict *other) {
    if (other)
        Mover_Damage(ent, other, ent->dmg);
}

void rotating_on_touch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (!VectorCompare(ent->angular_velocity, vec3_origin))
        Mover_Damage(ent, other, ent->dmg);
}

void rotating_on_use(Edict *ent, Edict *other, Edict *activator) {
    MoverInfo &m = ent->mover;
    // A use toggles the brush. Off or slowing down counts as off, so a use during the slow-down
    // speeds it up again from its present speed. Without an accel or decel the change happens in
    // this call and needs no think.
    if (m.state != ROTATING_SPEEDING_UP && m.state != ROTATING_FULL_SPEED) {
        Mover_SetLoop(ent, m.sound_middle);
        if (ent->accel != 0.0f) {
            ent->think = rotating_speed_up;
            ent->next_think = level.time + FRAMETIME;
            m.state = ROTATING_SPEEDING_UP;
        } else {
            VectorScale(ent->move_dir, ent->speed, ent->angular_velocity);
            // At full speed at once: a later slow-down starts from there,
            // and one still under way is over.
            m.current_speed = ent->speed;
            m.state = ROTATING_FULL_SPEED;
            ent->think = nullptr;
            ent->next_think = 0.0f;
        }
    } else if (ent->decel != 0.0f) {
        ent->think = rotating_slow_down;
        ent->next_think = level.time + FRAMETIME;
        m.state = ROTATING_SLOWING_DOWN;
    } else {
        Mover_SetLoop(ent, 0);
        VectorClear(ent->angular_velocity);
        m.current_speed = 0.0f;
        ent->touch = nullptr;
        // A speed-up under way stops with it: a think left due without its
        // callback would end the level.
        ent->think = nullptr;
        ent->next_think = 0.0f;
        m.state = ROTATING_OFF;
    }
    // Set after a use in either direction, so it also puts back the touch that an instant stop has
    // just cleared. rotating_on_touch checks for itself that the brush is turning.
    if (ent->spawnflags & ROTATING_TOUCH_PAIN)
        ent->touch = rotating_on_touch;
}

void Spawn_func_rotating(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    ent->movetype = (ent->spawnflags & ROTATING_STOP) ? MOVETYPE_STOP : MOVETYPE_PUSH;
    ent->mover.state = ROTATING_OFF;

    VectorClear(ent->move_dir);
    if (ent->spawnflags & ROTATING_X_AXIS)
        ent->move_dir[ROLL] = 1.0f;
    else if (ent->spawnflags & ROTATING_Y_AXIS)
        ent->move_dir[PITCH] = 1.0f;
    else
        ent->move_dir[YAW] = 1.0f;
    if (ent->spawnflags & ROTATING_REVERSE)
        VectorNegate(ent->move_dir, ent->move_dir);

    ent->speed = G_PositiveOr(ent->speed, 100.0f);
    if (!ent->dmg)
        ent->dmg = 2;
    // The keys are per second squared and the thinks run once a frame, so a tenth is kept. A
    // negative or unusable key becomes 0, which rotating_on_use takes as an instant change.
    ent->accel = ent->accel >= 0.0f ? ent->accel * 0.1f : 0.0f;
    ent->decel = ent->decel >= 0.0f ? ent->decel * 0.1f : 0.0f;
    ent->mover.current_speed = 0.0f;

    ent->use = rotating_on_use;
    if (ent->dmg)
        ent->blocked = rotating_on_blocked;
    // The brush is switched on as part of spawning, so it turns from the start. The direction,
    // speed, rates and state must all be set before this line.
    ent->use(ent, nullptr, nullptr);
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Buttons: the top is end_origin (pressed)

void button_ready(Edict *ent) { ent->mover.state = MOVER_BOTTOM; }

void button_release(Edict *ent) {
    ent->mover.state = MOVER_DOWN;
    Mover_Start(ent, ent->mover.start_origin, button_ready);
    ent->shared.s.frame = 0;
    // A button that is shot takes damage again as soon as it starts to move back. button_press
    // accepts the MOVER_DOWN state, so a hit can send it in again before it is fully out.
    if (ent->health)
        ent->take_damage = 1;
}

void button_pressed(Edict *ent) {
    ent->mover.state = MOVER_TOP;
    G_FireTargets(ent, ent->activator);
    if (!ent->shared.inuse)   // its targets removed it
        return;
    ent->shared.s.frame = 1;
    // A negative wait sets no think, so the button stays pressed for good: button_press ignores
    // the MOVER_TOP state.
    if (ent->mover.wait >= 0.0f) {
        ent->think = button_release;
        ent->next_think = level.time + ent->mover.wait;
    }
}

void button_press(Edict *ent) {
    if (ent->mover.state == MOVER_UP || ent->mover.state == MOVER_TOP)
        return;
    ent->mover.state = MOVER_UP;
    Mover_PlaySound(ent, ent->mover.sound_start);
    Mover_Start(ent, ent->mover.end_origin, button_pressed);
}

// The activator is stored even when button_press then ignores the press. If a second user presses
// while the button is still going in, its targets fire in the name of that second user.
void button_on_use(Edict *ent, Edict *other, Edict *activator) {
    ent->activator = activator;
    button_press(ent);
}

void button_on_touch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (!other->shared.client || other->health <= 0)
        return;
    ent->activator = other;
    button_press(ent);
}

void button_on_killed(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    ent->activator = attacker;
    // The health is put back because button_release checks it to decide whether the button can be
    // shot again. Damage stays off until then, so further hits cannot reach a button that is
    // already pressed.
    ent->health = ent->max_health;
    ent->take_damage = 0;
    button_press(ent);
}

void Spawn_func_button(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    ent->mover.sound_start = GI_SoundIndex("sound/movers/switches/butn2.wav");

    G_DefaultSpeeds(ent, 40.0f);
    if (!ent->wait)
        ent->wait = 3.0f;
    const int lip = spawn_temp.lip ? spawn_temp.lip : 4;

    VectorCopy(ent->shared.s.origin, ent->position1);
    const float distance = G_TravelAlong(ent, ent->move_dir, lip);
    VectorMA(ent->position1, distance, ent->move_dir, ent->position2);

    ent->use = button_on_use;
    // The keys choose how the button is worked. With health it has to be shot, without health or a
    // name it reacts to a player's touch, and with a name alone it waits for a use. The use
    // callback is set in all three cases.
    if (ent->health) {
        ent->max_health = ent->health;
        ent->die = button_on_killed;
        ent->take_damage = 1;
    } else if (!ent->targetname) {
        ent->touch = button_on_touch;
    }

    ent->mover.state = MOVER_BOTTOM;
    G_CopyMoverSpeeds(ent);
    G_CopyMoverEnds(ent);
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Doors: the top is open, start_origin and start_angles are closed

namespace {

bool G_IsClass(const Edict *ent, const char *classname) {
    return ent->classname && Zv_stricmp(ent->classname, classname) == 0;
}

// The chain walked from its master; a door out of any chain is its own.
Edict *G_ChainMaster(Edict *ent) { return ent->team_master ? ent->team_master : ent; }

void G_DoorMoveSounds(Edict *ent) {
    if (spawn_temp.noise)
        ent->mover.sound_middle = GI_SoundIndex(spawn_temp.noise);
    ent->mover.sound_start = GI_SoundIndex("sound/movers/doors/dr1_strt.wav");
    ent->mover.sound_end = GI_SoundIndex("sound/movers/doors/dr1_end.wav");
}

}  // namespace

void door_close(Edict *ent);
void door_on_use(Edict *ent, Edict *other, Edict *activator);

// The area portal goes with the master alone, so a chain of several leaves switches it once. It is
// opened when the doors start to open and closed once they are fully shut, so the area behind is
// not cut off while a gap shows.
void door_set_portal(Edict *ent, int open) {
    if (!G_IsTeamSlave(ent))
        GI_SetAreaPortalState(ent, open);
}

void door_reached_top(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_end);
    Mover_SetLoop(ent, 0);
    ent->mover.state = MOVER_TOP;
    if (ent->spawnflags & DOOR_TOGGLE)
        return;
    if (ent->mover.wait >= 0.0f) {
        ent->think = door_close;
        ent->next_think = level.time + ent->mover.wait;
    }
}

void door_reached_bottom(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_end);
    Mover_SetLoop(ent, 0);
    ent->mover.state = MOVER_BOTTOM;
    door_set_portal(ent, 0);
}

void door_close(Edict *ent) {
    Mover_PlaySound(ent, ent->mover.sound_start);
    Mover_SetLoop(ent, ent->mover.sound_middle);
    // Doors that can be shot get their health back when closing starts, which undoes what
    // door_on_killed did to the chain.
    if (ent->max_health) {
        ent->take_damage = 1;
        ent->health = ent->max_health;
    }
    ent->mover.state = MOVER_DOWN;
    // The class name decides how the door moves, which is why Spawn_func_water renames its brush.
    // A chain member of any other class gets the state and sounds but no move.
    if (G_IsClass(ent, "func_door"))
        Mover_Start(ent, ent->mover.start_origin, door_reached_bottom);
    else if (G_IsClass(ent, "func_door_rotating"))
        Mover_AngleStart(ent, door_reached_bottom);
}

void door_open(Edict *ent, Edict *activator) {
    if (ent->mover.state == MOVER_UP)
        return;
    if (ent->mover.state == MOVER_TOP) {
        // Open already: the wait starts again. A team member that is no
        // door has no close to wait for, and a think due without its
        // callback would end the level.
        if (ent->mover.wait >= 0.0f && ent->think)
            ent->next_think = level.time + ent->mover.wait;
        return;
    }
    Mover_PlaySound(ent, ent->mover.sound_start);
    Mover_SetLoop(ent, ent->mover.sound_middle);
    ent->mover.state = MOVER_UP;
    if (G_IsClass(ent, "func_door"))
        Mover_Start(ent, ent->mover.end_origin, door_reached_top);
    else if (G_IsClass(ent, "func_door_rotating"))
        Mover_AngleStart(ent, door_reached_top);
    // Targets are fired after the move has been planned, since firing them may remove the door.
    // The portal is touched only if the door is still there.
    G_FireTargets(ent, activator);
    if (ent->shared.inuse)
        door_set_portal(ent, 1);
}

void door_on_use(Edict *ent, Edict *other, Edict *activator) {
    if (G_IsTeamSlave(ent))
        return;
    // Decided once from the master before the loop, because the loop changes the states and all
    // leaves have to go the same way. Without the toggle flag a use opens, or restarts the wait of
    // a door that is already open.
    const bool close = (ent->spawnflags & DOOR_TOGGLE) &&
                       (ent->mover.state == MOVER_UP || ent->mover.state == MOVER_TOP);
    // A message door speaks only until it is first used.
    for (Edict *door = ent; door; door = door->team_chain) {
        door->message = nullptr;
        door->touch = nullptr;
        if (close)
            door_close(door);
        else
            door_open(door, activator);
    }
}

// Makes all leaves of a chain arrive together. The time is what the shortest travel takes at the
// master's speed, and the others are sped up to match. With travels of 64 and 128 and a master
// speed of 100 the time is 0.64 seconds, which gives speeds of 100 and 200.
void door_team_speeds(Edict *ent) {
    if (G_IsTeamSlave(ent))
        return;
    float shortest = std::fabs(ent->mover.distance);
    for (Edict *door = ent->team_chain; door; door = door->team_chain)
        shortest = std::fmin(shortest, std::fabs(door->mover.distance));
    const float duration = shortest / ent->mover.speed;
    // A chain that moves nowhere, or in no time, keeps its own speeds.
    if (!(duration > 0.0f) || !std::isfinite(duration))
        return;
    for (Edict *door = ent; door; door = door->team_chain) {
        MoverInfo &m = door->mover;
        const float speed = std::fabs(m.distance) / duration;
        const float ratio = speed / m.speed;
        // Skips a member that has no travel, whose speed would become 0, or that has no speed of
        // its own, which would divide by zero.
        if (!std::isfinite(ratio) || !(speed > 0.0f))
            continue;
        // A rate equal to the old speed is set to the new one directly. Scaling it could miss by a
        // rounding error, and Mover_Start would then take the door for an accelerated one. Both
        // rates must be compared before m.speed changes.
        m.accel = m.accel == m.speed ? speed : m.accel * ratio;
        m.decel = m.decel == m.speed ? speed : m.decel * ratio;
        m.speed = speed;
    }
}

void door_trigger_touch(Edict *trigger, Edict *other, Plane *plane, int surface_flags) {
    if (other->health <= 0 || !G_IsLiving(other))
        return;
    Edict *door = G_EntityFor(trigger->shared.owner);
    if (!door || !door->shared.inuse)
        return;
    if ((other->shared.svflags & SVF_MONSTER) && (door->spawnflags & DOOR_NOMONSTER))
        return;
    // Touches can repeat frame after frame while someone stands in the box, so the door is used at
    // most once a second. Without this a toggled door would flip back and forth.
    if (level.time < trigger->touch_debounce)
        return;
    trigger->touch_debounce = level.time + 1.0f;
    door_on_use(door, other, other);
}

void door_spawn_trigger(Edict *ent) {
    if (G_IsTeamSlave(ent))
        return;
    vec3_t mins, maxs;
    // The box covers the whole chain where it rests, widened by 60 on the two horizontal axes but
    // not in height. The absolute bounds come from linking the doors, so this runs as a think one
    // frame after they were linked.
    VectorCopy(ent->shared.absmin, mins);
    VectorCopy(ent->shared.absmax, maxs);
    for (Edict *door = ent->team_chain; door; door = door->team_chain) {
        AddPointToBounds(door->shared.absmin, mins, maxs);
        AddPointToBounds(door->shared.absmax, mins, maxs);
    }
    for (int k = 0; k < 2; k++) {
        mins[k] -= 60.0f;
        maxs[k] += 60.0f;
    }

    Edict *trigger = ED_Alloc();
    VectorCopy(mins, trigger->shared.mins);
    VectorCopy(maxs, trigger->shared.maxs);
    trigger->shared.owner = &ent->shared;
    trigger->shared.solid = SOLID_TRIGGER;
    trigger->movetype = MOVETYPE_NONE;
    trigger->touch = door_trigger_touch;
    GI_LinkEntity(trigger);

    // A door that starts open rests with the way clear although its state is MOVER_BOTTOM, so its
    // portal is opened here.
    if (ent->spawnflags & DOOR_START_OPEN)
        door_set_portal(ent, 1);
    door_team_speeds(ent);
}

void door_on_blocked(Edict *ent, Edict *other) {
    if (!other)
        return;
    if (!G_IsLiving(other)) {
        Mover_Destroy(ent, other);
        return;
    }
    Mover_Damage(ent, other, ent->dmg);
    // A crusher, or a door that never returns, keeps pushing.
    if ((ent->spawnflags & DOOR_CRUSHER) || ent->mover.wait < 0.0f)
        return;
    // Read before the loop, as door_open changes the state of the very door that was blocked. A
    // closing chain opens again and any other closes, all leaves together even though just one was
    // blocked.
    const bool reopen = ent->mover.state == MOVER_DOWN;
    for (Edict *door = G_ChainMaster(ent); door; door = door->team_chain) {
        if (reopen)
            door_open(door, door->activator);
        else
            door_close(door);
    }
}

void door_on_killed(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    // Hitting any leaf works the whole chain. All of them are healed and protected so that one
    // burst does not trigger the door twice, and the use goes to the master because door_on_use
    // ignores slaves.
    Edict *master = G_ChainMaster(ent);
    for (Edict *door = master; door; door = door->team_chain) {
        door->health = door->max_health;
        door->take_damage = 0;
    }
    door_on_use(master, attacker, attacker);
}

void door_on_touch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (!other->shared.client || !ent->message)
        return;
    if (level.time < ent->touch_debounce)
        return;
    ent->touch_debounce = level.time + 5.0f;
    G_CenterPrintMsg(other, "%s", ent->message);
    G_EntitySound(other, CHAN_AUTO, GI_SoundIndex("sound/misc/talk1.wav"), 1.0f, ATTN_IDLE);
}

namespace {

// The door's first think, one frame after spawn, when its chain is whole.
void G_DoorFinishSpawn(Edict *ent) {
    if (!ent->team)
        ent->team_master = ent;
    GI_LinkEntity(ent);
    ent->next_think = level.time + FRAMETIME;
    // A door with health or a name is opened by a shot or a use, so it gets no trigger and just
    // matches its team speeds. The others get the walk-up trigger, and door_spawn_trigger calls
    // door_team_speeds itself.
    ent->think = (ent->health || ent->targetname) ? door_team_speeds : door_spawn_trigger;
}

void G_DoorMessageTouch(Edict *ent) {
    if (ent->targetname && ent->message) {
        GI_SoundIndex("sound/misc/talk.wav");
        ent->touch = door_on_touch;
    }
}

}  // namespace

void Spawn_func_door(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    G_DoorMoveSounds(ent);
    ent->blocked = door_on_blocked;
    ent->use = door_on_use;

    G_DefaultSpeeds(ent, 400.0f);
    if (!ent->wait)
        ent->wait = 2.0f;
    const int lip = spawn_temp.lip ? spawn_temp.lip : 8;
    if (!ent->dmg)
        ent->dmg = 2;

    VectorCopy(ent->shared.s.origin, ent->position1);
    ent->mover.distance = G_TravelAlong(ent, ent->move_dir, lip);
    VectorMA(ent->position1, ent->mover.distance, ent->move_dir, ent->position2);
    // Swaps the ends for a door that starts open, with the origin serving as the spare variable,
    // so the order of the copies matters. Ends at 0 and 92 become 92 and 0, and the door stands at
    // 92. The rest of the code still treats that place as the closed one.
    if (ent->spawnflags & DOOR_START_OPEN) {
        VectorCopy(ent->position2, ent->shared.s.origin);
        VectorCopy(ent->position1, ent->position2);
        VectorCopy(ent->shared.s.origin, ent->position1);
    }

    ent->mover.state = MOVER_BOTTOM;
    if (ent->health) {
        ent->take_damage = 1;
        ent->die = door_on_killed;
        ent->max_health = ent->health;
    } else {
        G_DoorMessageTouch(ent);
    }

    G_CopyMoverSpeeds(ent);
    G_CopyMoverEnds(ent);
    G_DoorFinishSpawn(ent);
}

void Spawn_func_door_rotating(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    VectorClear(ent->shared.s.angles);

    VectorClear(ent->move_dir);
    if (ent->spawnflags & DOOR_X_AXIS)
        ent->move_dir[ROLL] = 1.0f;
    else if (ent->spawnflags & DOOR_Y_AXIS)
        ent->move_dir[PITCH] = 1.0f;
    else
        ent->move_dir[YAW] = 1.0f;
    if (ent->spawnflags & DOOR_REVERSE)
        VectorNegate(ent->move_dir, ent->move_dir);

    float distance = static_cast<float>(spawn_temp.distance);
    if (!spawn_temp.distance) {
        G_DPrint("%s at %s with no distance set\n", ent->classname, VectorToString(ent->shared.s.origin));
        distance = 90.0f;
    }
    // For this door the two positions hold angles, not origins. They are copied to start_angles
    // and end_angles further down by hand, as G_CopyMoverEnds would put them into the origins.
    VectorCopy(ent->shared.s.angles, ent->position1);
    VectorMA(ent->shared.s.angles, distance, ent->move_dir, ent->position2);
    ent->mover.distance = distance;

    ent->blocked = door_on_blocked;
    ent->use = door_on_use;
    G_DefaultSpeeds(ent, 100.0f);
    if (!ent->wait)
        ent->wait = 3.0f;
    if (!ent->dmg)
        ent->dmg = 2;
    G_DoorMoveSounds(ent);

    // The same swap as for the sliding door, done on the angles, with the turning direction
    // reversed to match.
    if (ent->spawnflags & DOOR_START_OPEN) {
        VectorCopy(ent->position2, ent->shared.s.angles);
        VectorCopy(ent->position1, ent->position2);
        VectorCopy(ent->shared.s.angles, ent->position1);
        VectorNegate(ent->move_dir, ent->move_dir);
    }

    if (ent->health) {
        ent->take_damage = 1;
        ent->die = door_on_killed;
        ent->max_health = ent->health;
    }
    G_DoorMessageTouch(ent);

    ent->mover.state = MOVER_BOTTOM;
    G_CopyMoverSpeeds(ent);
    VectorCopy(ent->shared.s.origin, ent->mover.start_origin);
    VectorCopy(ent->shared.s.origin, ent->mover.end_origin);
    VectorCopy(ent->position1, ent->mover.start_angles);
    VectorCopy(ent->position2, ent->mover.end_angles);
    G_DoorFinishSpawn(ent);
}

void Spawn_func_water(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);

    if (ent->sounds && (ent->sounds[0] == '1' || ent->sounds[0] == '2')) {
        ent->mover.sound_start = GI_SoundIndex("sound/world/mov_watr.wav");
        ent->mover.sound_end = GI_SoundIndex("sound/world/stp_watr.wav");
    }

    VectorCopy(ent->shared.s.origin, ent->position1);
    ent->mover.distance = G_TravelAlong(ent, ent->move_dir, spawn_temp.lip);
    VectorMA(ent->position1, ent->mover.distance, ent->move_dir, ent->position2);
    if (ent->spawnflags & DOOR_START_OPEN) {
        VectorCopy(ent->position2, ent->shared.s.origin);
        VectorCopy(ent->position1, ent->position2);
        VectorCopy(ent->shared.s.origin, ent->position1);
    }
    G_CopyMoverEnds(ent);
    ent->mover.state = MOVER_BOTTOM;

    ent->speed = G_PositiveOr(ent->speed, 25.0f);
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
    // Without a wait key the water stays where a use sends it, and the toggle flag lets the next
    // use bring it back. A wait of 0 or more returns it by itself, unless the map sets that flag.
    // No trigger is made, so walking up to it does nothing.
    if (!ent->wait)
        ent->wait = -1.0f;
    ent->mover.wait = ent->wait;
    if (ent->wait == -1.0f)
        ent->spawnflags |= DOOR_TOGGLE;

    ent->use = door_on_use;
    ent->classname = "func_door";   // opens and closes as a sliding door
    if (!ent->team)
        ent->team_master = ent;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Secret doors: aside to position1, along to position2, back, home at (0 0 0)

void secret_door_move1(Edict *ent);
void secret_door_move2(Edict *ent);
void secret_door_move3(Edict *ent);
void secret_door_move4(Edict *ent);
void secret_door_move5(Edict *ent);
void secret_door_move6(Edict *ent);
void secret_door_done(Edict *ent);

void secret_door_on_use(Edict *ent, Edict *other, Edict *activator) {
    // Only from rest: a door that moves, or was placed elsewhere, ignores it.
    if (!VectorCompare(ent->shared.s.origin, vec3_origin))
        return;
    // Starts a chain of steps in which a finished move calls the next function and that one sets a
    // think or a new move. It runs aside, pauses a second, goes along, waits, comes back to
    // position1, pauses a second and goes home. The portal opened here is closed in
    // secret_door_done.
    Mover_Start(ent, ent->position1, secret_door_move1);
    door_set_portal(ent, 1);
}

void secret_door_move1(Edict *ent) {
    ent->next_think = level.time + 1.0f;
    ent->think = secret_door_move2;
}

void secret_door_move2(Edict *ent) { Mover_Start(ent, ent->position2, secret_door_move3); }

void secret_door_move3(Edict *ent) {
    // A wait of -1 ends the sequence with the door open. As it is then away from its rest
    // position, secret_door_on_use ignores it from there on.
    if (ent->mover.wait == -1.0f)
        return;
    ent->next_think = level.time + ent->mover.wait;
    ent->think = secret_door_move4;
}

void secret_door_move4(Edict *ent) { Mover_Start(ent, ent->position1, secret_door_move5); }

void secret_door_move5(Edict *ent) {
    ent->next_think = level.time + 1.0f;
    ent->think = secret_door_move6;
}

void secret_door_move6(Edict *ent) { Mover_Start(ent, vec3_origin, secret_door_done); }

void secret_door_done(Edict *ent) {
    if (!ent->targetname || (ent->spawnflags & SECRET_ALWAYS_SHOOT)) {
        ent->health = 0;
        ent->take_damage = 1;
    }
    door_set_portal(ent, 0);
}

void secret_door_on_blocked(Edict *ent, Edict *other) {
    if (!other)
        return;
    if (!G_IsLiving(other)) {
        Mover_Destroy(ent, other);
        return;
    }
    // The door does not turn back when blocked: it keeps pushing and hurts the obstacle at most
    // twice a second.
    if (level.time < ent->touch_debounce)
        return;
    ent->touch_debounce = level.time + 0.5f;
    Mover_Damage(ent, other, ent->dmg);
}

void secret_door_on_killed(Edict *ent, Edict *inflictor, Edict *attacker, int damage, const float *point) {
    ent->take_damage = 0;
    secret_door_on_use(ent, attacker, attacker);
}

void Spawn_func_door_secret(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    G_DoorMoveSounds(ent);

    ent->blocked = secret_door_on_blocked;
    ent->use = secret_door_on_use;
    if (!ent->targetname || (ent->spawnflags & SECRET_ALWAYS_SHOOT)) {
        ent->health = 0;
        ent->take_damage = 1;
        ent->die = secret_door_on_killed;
    }
    if (!ent->dmg)
        ent->dmg = 2;
    if (!ent->wait)
        ent->wait = 5.0f;
    // All three are equal, so Mover_Start plans constant-speed moves. The speed is fixed here and
    // the map's speed key is not read.
    ent->mover.accel = ent->mover.decel = ent->mover.speed = 50.0f;
    ent->mover.wait = ent->wait;

    vec3_t forward, right, up;
    // The angles key gives the direction of the second move. It is read before the angles are
    // cleared, since the brush itself must not be turned by it.
    AngleVectors(ent->shared.s.angles, forward, right, up);
    VectorClear(ent->shared.s.angles);
    vec3_t size;
    G_SizeOf(ent, size);
    const float side = (ent->spawnflags & SECRET_FIRST_LEFT) ? -1.0f : 1.0f;
    // For directions along the axes the absolute dot product picks out one extent of the brush. A
    // door of 64 by 16 by 128 with angles of 0 has a width of 16 and a length of 64, so it moves
    // 16 to the right and then 64 forward. The down flag takes the height instead and makes the
    // left flag meaningless.
    const float width = std::fabs(DotProduct((ent->spawnflags & SECRET_FIRST_DOWN) ? up : right, size));
    const float length = std::fabs(DotProduct(forward, size));
    if (ent->spawnflags & SECRET_FIRST_DOWN)
        VectorMA(ent->shared.s.origin, -width, up, ent->position1);
    else
        VectorMA(ent->shared.s.origin, side * width, right, ent->position1);
    VectorMA(ent->position1, length, forward, ent->position2);

    if (ent->health) {
        // Shot, it runs its own sequence: the sliding door's would move it
        // to an end it never had.
        ent->take_damage = 1;
        ent->die = secret_door_on_killed;
        ent->max_health = ent->health;
    } else {
        G_DoorMessageTouch(ent);
    }

    ent->classname = "func_door";
    if (!ent->team)
        ent->team_master = ent;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Trains along path corners

void train_reached_corner(Edict *train);

namespace {

// Where the train stands at a corner: its minimum corner on the corner.
void G_TrainSpotAt(const Edict *train, const Edict *corner, vec3_t spot) {
    // The brush keeps its map coordinates in mins, so the origin is only an offset. With mins at x
    // 100 and a corner at x 300 the origin becomes 200, which puts the minimum corner at 300.
    VectorSubtract(corner->shared.s.origin, train->shared.mins, spot);
}

// Both ends must be stored before Mover_Start, because a move of no length calls
// train_reached_corner before it returns, and that compares them. TRAIN_START_ON doubles as the
// mark of a running train, which train_on_use reads.
void G_TrainMoveTo(Edict *train, const Edict *corner) {
    vec3_t dest;
    G_TrainSpotAt(train, corner, dest);
    train->mover.state = MOVER_TOP;
    VectorCopy(train->shared.s.origin, train->mover.start_origin);
    VectorCopy(dest, train->mover.end_origin);
    Mover_Start(train, dest, train_reached_corner);
    train->spawnflags |= TRAIN_START_ON;
}

}  // namespace

// Takes the next corner and heads for it. target_entity is the corner being approached, while
// target already names the one after it. A teleport corner moves the train there and the loop goes
// on to the next, but two in a row stop the search, so a ring of them cannot loop forever.
void train_next(Edict *train) {
    Edict *corner = nullptr;
    for (bool first = true;;) {
        if (!train->target)
            return;
        corner = G_PickTarget(train->target);
        if (!corner) {
            G_DPrint("train_next: bad target %s\n", train->target);
            return;
        }
        train->target = corner->target;
        if (!(corner->spawnflags & CORNER_TELEPORT))
            break;
        if (!first) {
            G_DPrint("connected teleport path_corners, see %s at %s\n", corner->classname,
                     VectorToString(corner->shared.s.origin));
            return;
        }
        first = false;
        G_TrainSpotAt(train, corner, train->shared.s.origin);
        VectorCopy(train->shared.s.origin, train->shared.s.origin2);
        GI_LinkEntity(train);
        G_AddEntityEvent(train, EV_TELEPORT, 0, 1);
    }

    train->mover.wait = corner->wait;
    train->target_entity = corner;
    Mover_PlaySound(train, train->mover.sound_start);
    Mover_SetLoop(train, train->mover.sound_middle);
    G_TrainMoveTo(train, corner);
}

void train_reached_corner(Edict *train) {
    Edict *corner = train->target_entity;
    if (corner && corner->shared.inuse && corner->pathtarget) {
        const char *target = corner->target;
        // G_FireTargets works from the entity's target, which on a corner names the next stop. The
        // pathtarget is put in its place for the call and the route restored afterwards. Both the
        // corner and the train may be removed by what was fired, so both are checked.
        corner->target = corner->pathtarget;
        G_FireTargets(corner, train->activator);
        if (corner->shared.inuse)
            corner->target = target;
        if (!train->shared.inuse)
            return;
    }

    const float wait = train->mover.wait;
    if (wait == 0.0f) {
        // A move that covered nothing ended at once; stepping on at once
        // again would recurse without end through corners at one point.
        if (VectorCompare(train->mover.start_origin, train->mover.end_origin)) {
            train->think = train_next;
            train->next_think = level.time + FRAMETIME;
        } else {
            train_next(train);
        }
        return;
    }
    // A positive wait continues by itself. A negative one without the toggle flag sets no think,
    // and since TRAIN_START_ON stays set, train_on_use ignores the train as well. An elevator can
    // still send it on.
    if (wait > 0.0f) {
        train->think = train_next;
        train->next_think = level.time + wait;
    } else if (train->spawnflags & TRAIN_TOGGLE) {
        // Aims at the next corner and waits here for a use.
        train_next(train);
        // Cancels the move that train_next has just planned but keeps its target_entity. The next
        // use finds the train stopped and train_resume plans the same move again.
        train->spawnflags &= ~TRAIN_START_ON;
        VectorClear(train->velocity);
        train->next_think = 0.0f;
    }
    Mover_PlaySound(train, train->mover.sound_end);
    Mover_SetLoop(train, 0);
}

// Plans the move anew from where the train stands, so one stopped between two corners carries on
// to the corner it was heading for.
void train_resume(Edict *train) {
    if (train->target_entity)
        G_TrainMoveTo(train, train->target_entity);
}

void train_find(Edict *train) {
    if (!train->target) {
        G_DPrint("train_find: no target\n");
        return;
    }
    Edict *corner = G_PickTarget(train->target);
    if (!corner) {
        G_DPrint("train_find: target %s not found\n", train->target);
        return;
    }
    // The train is placed on its first corner without a move, so its target is advanced to the
    // following one. train_next would otherwise send it to the corner it already stands on.
    train->target = corner->target;
    G_TrainSpotAt(train, corner, train->shared.s.origin);
    GI_LinkEntity(train);

    // A train without a name cannot be started by a use, so it is set running here and acts as its
    // own activator.
    if (!train->targetname)
        train->spawnflags |= TRAIN_START_ON;
    if (train->spawnflags & TRAIN_START_ON) {
        train->next_think = level.time + FRAMETIME;
        train->think = train_next;
        train->activator = train;
    }
}

void train_on_use(Edict *train, Edict *other, Edict *activator) {
    train->activator = activator;
    if (train->spawnflags & TRAIN_START_ON) {
        if (!(train->spawnflags & TRAIN_TOGGLE))
            return;
        train->spawnflags &= ~TRAIN_START_ON;
        VectorClear(train->velocity);
        train->next_think = 0.0f;
        return;
    }
    if (train->target_entity)
        train_resume(train);
    else
        train_next(train);
}

void train_on_blocked(Edict *train, Edict *other) {
    if (!other)
        return;
    if (!G_IsLiving(other)) {
        Mover_Destroy(train, other);
        return;
    }
    // A blocked train does not turn back. It hurts the obstacle at most twice a second, or not at
    // all when dmg is 0, which is what TRAIN_BLOCK_STOPS sets at spawn.
    if (level.time < train->touch_debounce || !train->dmg)
        return;
    train->touch_debounce = level.time + 0.5f;
    Mover_Damage(train, other, train->dmg);
}

void Spawn_func_train(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    VectorClear(ent->shared.s.angles);
    ent->blocked = train_on_blocked;
    if (ent->spawnflags & TRAIN_BLOCK_STOPS)
        ent->dmg = 0;
    else if (!ent->dmg)
        ent->dmg = 100;
    if (spawn_temp.noise)
        ent->mover.sound_middle = GI_SoundIndex(spawn_temp.noise);

    ent->speed = G_PositiveOr(ent->speed, 100.0f);
    ent->mover.speed = ent->mover.accel = ent->mover.decel = ent->speed;
    ent->use = train_on_use;
    GI_LinkEntity(ent);

    if (ent->target) {
        // Its corners exist by then.
        ent->next_think = level.time + FRAMETIME;
        ent->think = train_find;
    } else {
        G_DPrint("func_train without a target at %s\n", VectorToString(ent->shared.absmin));
    }
}

// ---------------------------------------------------------------------------
// Elevators: send a train to the user's path target

void elevator_on_use(Edict *ent, Edict *other, Edict *activator) {
    Edict *train = ent->move_target;
    // A think that is due means the train is moving or waiting to leave, and the call is dropped,
    // not queued.
    if (!train || !train->shared.inuse || train->next_think != 0.0f)
        return;
    // The destination comes from the entity that did the using, such as a button, and not from the
    // elevator. Several buttons can thus share one elevator and send the train to different
    // corners.
    if (!other || !other->pathtarget) {
        G_DPrint("elevator used with no pathtarget\n");
        return;
    }
    Edict *corner = G_PickTarget(other->pathtarget);
    if (!corner) {
        G_DPrint("elevator used with bad pathtarget: %s\n", other->pathtarget);
        return;
    }
    train->target_entity = corner;
    train_resume(train);
}

// The use callback is set last, after the train has been found and checked, so an elevator with a
// bad target keeps no use from here. It runs one frame after spawning because the train may come
// later in the map.
void elevator_init(Edict *ent) {
    if (!ent->target) {
        G_DPrint("trigger_elevator has no target\n");
        return;
    }
    ent->move_target = G_PickTarget(ent->target);
    if (!ent->move_target) {
        G_DPrint("trigger_elevator unable to find target %s\n", ent->target);
        return;
    }
    if (!G_IsClass(ent->move_target, "func_train")) {
        G_DPrint("trigger_elevator target %s is not a train\n", ent->target);
        return;
    }
    ent->use = elevator_on_use;
    ent->shared.svflags |= SVF_NOCLIENT;
}

void Spawn_trigger_elevator(Edict *ent) {
    ent->think = elevator_init;
    ent->next_think = level.time + FRAMETIME;
}

// ---------------------------------------------------------------------------
// Timers: on exactly while next_think is set

void timer_fire(Edict *ent) {
    G_FireTargets(ent, ent->activator);
    // G_crandom gives a value from -1 to 1, so a wait of 5 with a random of 2 fires every 3 to 7
    // seconds. The check comes first because the targets may have removed the timer.
    if (ent->shared.inuse)
        ent->next_think = level.time + ent->wait + G_crandom() * ent->random;
}

void timer_on_use(Edict *ent, Edict *other, Edict *activator) {
    ent->activator = activator;
    if (ent->next_think != 0.0f) {
        ent->next_think = 0.0f;
        return;
    }
    // The delay applies to the first firing after the timer is switched on; later ones follow wait
    // and random. Without a delay the first firing happens inside this use.
    if (ent->delay != 0.0f)
        ent->next_think = level.time + ent->delay;
    else
        timer_fire(ent);
}

void Spawn_func_timer(Edict *ent) {
    if (!ent->random)
        ent->random = 1.0f;
    if (!ent->wait)
        ent->wait = 1.0f;
    ent->use = timer_on_use;
    ent->think = timer_fire;
    // Keeps random below wait so that the interval between firings stays above zero. With neither
    // key set both are 1, random drops to 0.9 and the timer fires every 0.1 to 1.9 seconds.
    if (ent->random >= ent->wait) {
        ent->random = ent->wait - FRAMETIME;
        G_DPrint("func_timer at %s has random >= wait\n", VectorToString(ent->shared.s.origin));
    }
    if (ent->spawnflags & 1) {
        ent->next_think =
            level.time + 1.0f + spawn_temp.pausetime + ent->delay + ent->wait + G_crandom() * ent->random;
        ent->activator = ent;
    }
    ent->shared.svflags |= SVF_NOCLIENT;
}

// ---------------------------------------------------------------------------
// Conveyors: speed holds the state; nothing here moves by it

void conveyor_on_use(Edict *ent, Edict *other, Edict *activator) {
    if (ent->spawnflags & 1) {
        ent->speed = 0.0f;
        ent->spawnflags &= ~1;
    } else {
        ent->speed = static_cast<float>(ent->count);
        ent->spawnflags |= 1;
    }
    // count keeps the speed while the belt is off. Without flag 2 it is cleared after the first
    // use, so a later switch-on sets a speed of 0; with the flag the belt can be switched again
    // and again.
    if (!(ent->spawnflags & 2))
        ent->count = 0;
}

void Spawn_func_conveyor(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    ent->speed = G_PositiveOr(ent->speed, 100.0f);
    if (!(ent->spawnflags & 1)) {
        // A belt that starts off stores its speed as a whole number, so 150.7 comes back as 150.
        ent->count = Zv_TruncToInt(ent->speed);
        ent->speed = 0.0f;
    }
    ent->use = conveyor_on_use;
}

// ---------------------------------------------------------------------------
// Kill boxes

void killbox_on_use(Edict *ent, Edict *other, Edict *activator) { G_TelefragBox(ent); }

void Spawn_func_killbox(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    GI_SetModel(ent, ent->model);
    ent->use = killbox_on_use;
    // The brush is neither sent to clients nor solid, so it has no effect in play until a use
    // makes it act on its box.
    ent->shared.svflags = SVF_NOCLIENT;
    ent->shared.solid = SOLID_NOT;
}

// ---------------------------------------------------------------------------
// Bobbing and pendulum brushes

namespace {

// A sine of unusable phase keys stays at the rest position.
float G_FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// A use does not start or stop the motion, it fires targets. A slave passes it to its master, so
// the master's targets fire whichever part was used. The test against ent keeps an entity that is
// its own master from calling itself without end.
void G_OscillatorOnUse(Edict *ent, Edict *other, Edict *activator) {
    if (G_IsTeamSlave(ent)) {
        Edict *master = ent->team_master;
        if (master && master != ent && master->use)
            master->use(master, other, activator);
        return;
    }
    ent->activator = activator;
    G_FireTargets(ent, activator);
}

void G_OscillatorOnBlocked(Edict *ent, Edict *other) {
    if (other)
        Mover_Damage(ent, other, CRUSH_DAMAGE);
}

}  // namespace

void bobbing_think(Edict *ent) {
    const MoverInfo &m = ent->mover;
    // Here speed is the length of a full cycle in seconds and cycle a fraction of it. With speed 4
    // and a phase of 0.25, the sine is 0 at time 1 and reaches its peak at time 2. The position is
    // worked out from the clock, so errors do not add up.
    const float s = G_FiniteOrZero(std::sin((level.time - ent->speed * m.cycle) / ent->speed * TWO_PI));
    vec3_t goal;
    VectorMA(m.start_origin, s, m.dir, goal);
    // A tenth of the gap each frame: the brush lags behind the sine.
    VectorSubtract(goal, ent->shared.s.origin, ent->velocity);
    ent->next_think = level.time + FRAMETIME;
}

void bobbing_on_blocked(Edict *ent, Edict *other) { G_OscillatorOnBlocked(ent, other); }
void bobbing_on_use(Edict *ent, Edict *other, Edict *activator) { G_OscillatorOnUse(ent, other, activator); }

void Spawn_func_bobbing(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    ent->speed = G_PositiveOr(ent->speed, 4.0f);
    if (!ent->dmg)
        ent->dmg = 2;
    const float height = static_cast<float>(spawn_temp.height ? spawn_temp.height : 32);
    ent->mover.cycle = spawn_temp.phase;
    // Unlike in the planned moves, dir is not of length 1 here: it holds the full swing on one
    // axis, which the think multiplies by the sine.
    VectorClear(ent->mover.dir);
    if (ent->spawnflags & 1)
        ent->mover.dir[0] = height;
    else if (ent->spawnflags & 2)
        ent->mover.dir[1] = height;
    else
        ent->mover.dir[2] = height;
    VectorClear(ent->shared.s.angles);
    VectorCopy(ent->shared.s.origin, ent->mover.start_origin);
    ent->think = bobbing_think;
    ent->next_think = level.time + FRAMETIME;
    ent->blocked = bobbing_on_blocked;
    ent->use = bobbing_on_use;
    GI_LinkEntity(ent);
}

void pendulum_think(Edict *ent) {
    const MoverInfo &m = ent->mover;
    // cycle is in swings per second and wait is the phase turned into seconds. A cycle of 0 marks
    // a pendulum that hangs still, and the sine is skipped.
    const float s = m.cycle > 0.0f ? G_FiniteOrZero(std::sin((level.time + m.wait) * m.cycle * TWO_PI)) : 0.0f;
    vec3_t goal;
    VectorMA(m.start_angles, s, m.dir, goal);
    VectorSubtract(goal, ent->shared.s.angles, ent->angular_velocity);
    ent->next_think = level.time + FRAMETIME;
}

void pendulum_on_blocked(Edict *ent, Edict *other) { G_OscillatorOnBlocked(ent, other); }
void pendulum_on_use(Edict *ent, Edict *other, Edict *activator) { G_OscillatorOnUse(ent, other, activator); }

void Spawn_func_pendulum(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitMover(ent);
    ent->speed = G_PositiveOr(ent->speed, 30.0f);
    if (!ent->dmg)
        ent->dmg = 2;
    // The length is how far the brush reaches below its origin. The minimum of 8 keeps the
    // division below from running into zero.
    float length = std::fabs(ent->shared.mins[2]);
    if (length < 8.0f)
        length = 8.0f;
    const float gravity = sv_gravity ? sv_gravity->value : 800.0f;
    MoverInfo &m = ent->mover;
    // The frequency of a rod swinging from one end. With gravity 800 and a length of 96 the root
    // of 800 / 288 is 1.667, which gives 0.265 swings a second, or about 3.8 seconds each. A phase
    // of 0.5 then becomes a wait of about 1.9 seconds. Gravity is read once, so a later change
    // does not alter the swing.
    m.cycle = std::sqrt(gravity / (3.0f * length)) / TWO_PI;
    m.wait = spawn_temp.phase / m.cycle;
    // No gravity (or a sky that pulls up) and the pendulum hangs still.
    if (!(m.cycle > 0.0f) || !std::isfinite(m.cycle) || !std::isfinite(m.wait)) {
        m.cycle = 0.0f;
        m.wait = 0.0f;
    }
    VectorCopy(ent->shared.s.angles, m.start_angles);
    // The speed key is the size of the swing in degrees to either side, applied to the roll angle,
    // and has no bearing on how fast the brush moves back and forth.
    VectorSet(m.dir, 0.0f, 0.0f, ent->speed);
    ent->think = pendulum_think;
    ent->next_think = level.time + FRAMETIME;
    ent->blocked = pendulum_on_blocked;
    ent->use = pendulum_on_use;
    GI_LinkEntity(ent);
}
