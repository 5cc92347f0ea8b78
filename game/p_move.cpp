// Player movement (p_move.h). Client prediction runs this same code on the
// same integer state, so every float step below keeps its order of
// operations and stays in single precision; a changed threshold or a
// reordered sum shows as prediction error on every client.

#include "game/p_move.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/g_local.h"

// Turns one player command into a new position and velocity. PlayerMove unpacks the integer state
// into the floats of pml, settles view, box, ground and water, runs the timers, then either the
// water jump or the jumps, friction and one kind of move, and packs the result with
// PlayerMove_SnapToGrid. The steps talk through pm, pml and pmc, which are file-wide, so one move
// must finish before another starts. Their order matters: traces need the box, friction and
// acceleration need the ground found before them, and a jump removes that ground for the steps
// after it.
const MoveTunable move_tunables[NUM_MOVE_TUNABLES] = {
    {"dev_pm_stopspeed", "100", 100.0f},
    {"dev_pm_maxspeed", "320", 320.0f},
    {"dev_pm_duckspeed", "100", 100.0f},
    {"dev_pm_accelerate", "15", 15.0f},
    {"dev_pm_airaccelerate", "10", 10.0f},
    {"dev_pm_wateraccelerate", "10", 10.0f},
    {"dev_pm_friction", "8", 8.0f},
    {"dev_pm_waterfriction", "1", 1.0f},
    {"dev_pm_waterspeed", "400", 400.0f},
    {"dev_cpm_pm_airstopaccelerate", "2.5", 2.5f},
    {"dev_cpm_pm_aircontrol", "150", 150.0f},
    {"dev_cpm_pm_strafeaccelerate", "70", 70.0f},
    {"dev_cpm_pm_wishspeed", "30", 30.0f},
    {"dev_pm_jump_velocity", "280", 280.0f},
    {"dev_cpm_pm_jump_z", "100", 100.0f},
    {"dev_dash_height", "170", 170.0f},
    {"dev_dash_ups", "400", 400.0f},
    {"dev_wj_height", "200", 200.0f},
    {"dev_wj_angle", "75.0", 75.0f},
    {"dev_wj_cooldown", "700", 700.0f},
};

// Indexed like move_tunables. An entry may stay null; that tunable is then looked up by name on
// each move.
Cvar *move_cvars[NUM_MOVE_TUNABLES];

namespace {

constexpr float kStepHeight = 18.0f;
constexpr float kGroundProbe = 0.25f;
constexpr float kMaxGroundRise = 180.0f;   // rising faster than this is never on ground
constexpr float kMinWalkNormal = 0.7f;
constexpr int kMaxBumps = 4;
constexpr int kMaxClipPlanes = 5;
// Takes slightly more than the speed into a plane, so the result points a little away from it and
// the next trace does not start by hitting it again.
constexpr float kOverbounce = 1.01f;
constexpr float kStunSpeed = 320.0f;
constexpr float kToUnits = 0.0625f;   // 1/16: the state's fixed point
constexpr float kToState = 16.0f;

constexpr int kContentsSolid = 0x01;
constexpr int kContentsLiquid = 0x38;
constexpr int kSurfaceSlick = 2;
constexpr int kSurfaceLadder = 8;

// A second jump made while this time still runs is flagged as a double jump.
constexpr int kJumpWindow = 400;   // milliseconds
constexpr int kJumpUpmove = 10;
constexpr float kWallJumpSpeed = 320.0f;
constexpr float kWallJumpUp = 370.0f;
constexpr float kWallPushOff = 0.5f;
constexpr int kWallProbeCount = 12;
constexpr float kWallProbeMaxZ = 0.3f;
constexpr int kMaxWallJumps = 2;
// A dash direction whose horizontal part is below this share of its length
// is rounding left over from a vertical view (the smallest real share, a
// pitch one angle unit off 90 degrees, is 1e-4).
constexpr float kNoDirection = 1e-6f;

// Largest float below 2^31 - 1: the state's integers are range-checked
// against it, with room left for the snap's +-1 nudges.
constexpr float kStateLimit = 2147483520.0f;

// The move in progress.
MoveRecord *pm;
// Zeroed at the start of each move; nothing in it lasts from one command to the next. What must
// last lives in pm->state.
MoveLocals pml;
MoveConstants pmc;

bool FlagSet(std::uint16_t flag) { return (pm->state.flags & flag) != 0; }
void SetFlag(std::uint16_t flag) { pm->state.flags = static_cast<std::uint16_t>(pm->state.flags | flag); }
void ClearFlag(std::uint16_t flag) { pm->state.flags = static_cast<std::uint16_t>(pm->state.flags & ~flag); }

// Flags and time go together: a hold_time left without its flags would still shut out the ladder
// check and make PlayerMove_Slide restore the old speed.
void ClearTimedFlags() {
    ClearFlag(MOVEFLAG_TIMED);
    pm->state.hold_time = 0;
}

// Touches beyond the limit are dropped, and an entity hit twice is listed twice.
void AddTouch(int ent) {
    if (pm->num_touch < MAX_MOVE_TOUCH)
        pm->touch_ents[pm->num_touch++] = ent;
}

void Trace(TraceResult *tr, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end) {
    pm->trace(tr, start, mins, maxs, end);
}

// Truncation toward zero of a value already known to fit.
std::int32_t Truncate(float value) { return static_cast<std::int32_t>(value); }

// The velocity's conversion: out-of-range values saturate, NaN gives 0, so
// a broken tunable can never make the conversion itself undefined.
std::int32_t SaturateToState(float value) {
    // NaN has to go first: it fails both range tests below and would reach the cast.
    if (!(value == value))
        return 0;
    if (value >= kStateLimit)
        return 2147483520;
    if (value <= -kStateLimit)
        return -2147483520;
    return Truncate(value);
}

std::int32_t ClampSum(std::int32_t base, int offset) {
    // Summed in 64 bits, because a coordinate near the end of the 32-bit range would overflow
    // before it could be clamped.
    const std::int64_t sum = static_cast<std::int64_t>(base) + offset;
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

// ---------------------------------------------------------------------------
// Tunables

void PlayerMove_CopyConstants() {
    // Filled in table order and copied over pmc as raw bytes, so MoveConstants must hold just
    // these floats in this order. A tunable added to one side has to be added to the other at the
    // same place.
    float values[NUM_MOVE_TUNABLES];
    for (int i = 0; i < NUM_MOVE_TUNABLES; i++) {
        const Cvar *var = move_cvars[i];
        if (!var)
            var = GI_CvarGet(move_tunables[i].name, move_tunables[i].value, 0);
        float value = var ? var->value : move_tunables[i].number;
        // A tunable set to "nan" or "inf" would poison every player's state.
        if (!std::isfinite(value))
            value = move_tunables[i].number;
        values[i] = value;
    }
    std::memcpy(&pmc, values, sizeof pmc);
}

// ---------------------------------------------------------------------------
// Angles and bounds

void PlayerMove_ClampAngles() {
    const UserCmd &cmd = pm->cmd;
    const std::int16_t *delta = pm->state.delta_angles;
    // After a teleport the view is level: pitch and roll from the command are ignored and yaw
    // alone is kept.
    if (FlagSet(MOVEFLAG_TELEPORTED)) {
        const int yaw = cmd.angles[YAW] + delta[YAW];
        pm->view_angles[PITCH] = 0.0f;
        pm->view_angles[YAW] = static_cast<float>(yaw) * 360.0f / 65536.0f;
        pm->view_angles[ROLL] = 0.0f;
    } else {
        for (int i = 0; i < 3; i++) {
            // The cast wraps the sum into half a turn either way: 16384 is 90 degrees, and 49152
            // becomes -16384, which is -90.
            const auto a = static_cast<std::int16_t>(cmd.angles[i] + delta[i]);
            pm->view_angles[i] = static_cast<float>(a) * 360.0f / 65536.0f;
        }
        if (pm->view_angles[PITCH] > 89.0f)
            pm->view_angles[PITCH] = 89.0f;
    }
    // The direction vectors must exist before the ladder check, the dash and the spectator's
    // flight, which all read them.
    AngleVectors(pm->view_angles, pml.forward, pml.right, pml.up);
}

void PlayerMove_SetBounds() {
    // The box is 30 units wide and its feet are 24 below the origin. PlayerMove_GroundAndWater
    // measures from these values, so this runs before it.
    VectorSet(pm->mins, -15.0f, -15.0f, -24.0f);
    pm->maxs[0] = 15.0f;
    pm->maxs[1] = 15.0f;

    // A corpse keeps 16 units of height, from -24 to -8, and takes no part in ducking.
    if (pm->state.type == PM_DEAD || pm->state.type == PM_GIBBED) {
        pm->maxs[2] = -8.0f;
        pm->view_height = 8.0f;
        return;
    }

    // The ground flag is the one saved by the previous move; this move has not looked for ground
    // yet. In the air the key therefore starts no duck.
    if (pm->cmd.upmove < 0 && FlagSet(MOVEFLAG_ON_GROUND)) {
        SetFlag(MOVEFLAG_DUCKED);
    } else if (FlagSet(MOVEFLAG_DUCKED)) {
        // Stand up only where the full box fits above the current one.
        vec3_t end;
        VectorCopy(pml.origin, end);
        // The distance is what the present top lacks to 32: from 14 the box is swept 18 units up.
        // If anything is in the way, the player stays ducked.
        end[2] += 32.0f - pm->maxs[2];
        TraceResult tr;
        Trace(&tr, pml.origin, pm->mins, pm->maxs, end);
        if (tr.fraction == 1.0f) {
            pm->maxs[2] = 32.0f;
            ClearFlag(MOVEFLAG_DUCKED);
        }
    }

    if (FlagSet(MOVEFLAG_DUCKED)) {
        pm->maxs[2] = 14.0f;
        pm->view_height = 12.0f;
    } else {
        pm->maxs[2] = 32.0f;
        pm->view_height = 26.0f;
    }
}

// ---------------------------------------------------------------------------
// Ground, water, ladders

void PlayerMove_GroundAndWater() {
    // A fresh jump leaves at 280 by default. Without this limit the short probe below would find
    // the floor again and cancel the jump.
    if (pml.velocity[2] > kMaxGroundRise) {
        ClearFlag(MOVEFLAG_ON_GROUND);
        pm->ground_entity = -1;
    } else {
        vec3_t point;
        VectorCopy(pml.origin, point);
        point[2] -= kGroundProbe;
        TraceResult tr;
        Trace(&tr, pml.origin, pm->mins, pm->maxs, point);
        pml.ground_plane = tr.plane;
        pml.ground_surface_flags = tr.surface_flags;
        pml.ground_contents = tr.contents;
        // A normal z of 0.7 is a slope of about 45 degrees; steeper planes do not carry the
        // player. A box that starts in solid counts as standing even when the plane is steep.
        if (tr.fraction == 1.0f || (tr.plane.normal[2] < kMinWalkNormal && !tr.startsolid)) {
            pm->ground_entity = -1;
            ClearFlag(MOVEFLAG_ON_GROUND);
        } else {
            pm->ground_entity = tr.ent;
            // Landing ends a water jump early, and the player gets his controls back.
            if (FlagSet(MOVEFLAG_WATER_JUMP))
                ClearTimedFlags();
            SetFlag(MOVEFLAG_ON_GROUND);
        }
        // A slope too steep to stand on is still reported as touched.
        if (tr.fraction < 1.0f)
            AddTouch(tr.ent);
    }

    pm->water_level = 0;
    pm->water_type = 0;
    // Standing gives 26 + 24 = 50 and half of it 25, ducked 36 and 18. The samples lie at the
    // feet, the middle and the eyes, and each is taken only when the one below it was in liquid.
    const int h2 = static_cast<int>(pm->view_height - pm->mins[2]);
    const int h1 = h2 / 2;
    vec3_t point;
    point[0] = pml.origin[0];
    point[1] = pml.origin[1];
    point[2] = pml.origin[2] + pm->mins[2] + 1.0f;
    int contents = pm->point_contents(point);
    if (contents & kContentsLiquid) {
        pm->water_type = contents;
        pm->water_level = 1;
        point[2] = pml.origin[2] + pm->mins[2] + static_cast<float>(h1);
        contents = pm->point_contents(point);
        if (contents & kContentsLiquid) {
            pm->water_level = 2;
            point[2] = pml.origin[2] + pm->mins[2] + static_cast<float>(h2);
            contents = pm->point_contents(point);
            if (contents & kContentsLiquid)
                pm->water_level = 3;
        }
    }

    if (pm->state.shock_timer > 0) {
        // The velocity is now a unit vector and s its old horizontal speed, so scaling back caps
        // it: 400 becomes 320, 200 stays. Vertical speed is untouched. This function runs before
        // and after the move, so both speeds are held.
        float s = PlayerMove_Normalize2D(pml.velocity);
        if (s > kStunSpeed)
            s = kStunSpeed;
        pml.velocity[0] *= s;
        pml.velocity[1] *= s;
    }
}

// Uses the water level just found. While a timed state runs it does nothing, and on_ladder keeps
// the 0 it was given at the start of the move.
void PlayerMove_CheckLadderAndWaterJump() {
    if (pm->state.hold_time != 0)
        return;

    pml.on_ladder = 0;
    vec3_t flat = {pml.forward[0], pml.forward[1], 0.0f};
    VectorNormalize(flat);
    vec3_t spot;
    // One unit ahead along the level view: the player must face the ladder and nearly touch it.
    VectorAdd(pml.origin, flat, spot);
    TraceResult tr;
    Trace(&tr, pml.origin, pm->mins, pm->maxs, spot);
    if (tr.fraction < 1.0f && (tr.surface_flags & kSurfaceLadder))
        pml.on_ladder = 1;

    if (pm->water_level != 2)
        return;
    // At middle depth, looks for a bank to climb: 30 units ahead there must be solid 4 units up
    // and nothing at all 20 units up.
    VectorMA(pml.origin, 30.0f, flat, spot);
    spot[2] += 4.0f;
    if (!(pm->point_contents(spot) & kContentsSolid))
        return;
    spot[2] += 16.0f;
    if (pm->point_contents(spot) != 0)
        return;
    // Replaces the whole velocity with a fixed hop: 50 forward and 350 up.
    VectorScale(flat, 50.0f, pml.velocity);
    pml.velocity[2] = 350.0f;
    SetFlag(MOVEFLAG_WATER_JUMP);
    // Counted in steps of 8 milliseconds, so about two seconds at most; the jump normally ends
    // sooner, when the player starts to fall.
    pm->state.hold_time = 255;
}

// ---------------------------------------------------------------------------
// Friction and acceleration

void PlayerMove_Friction() {
    float *vel = pml.velocity;
    // Below one unit a second the horizontal drift stops, but vertical speed is kept so that a
    // fall can begin.
    if (DotProduct(vel, vel) < 1.0f) {
        vel[0] = 0.0f;
        vel[1] = 0.0f;
        return;
    }

    const float speed = VectorLength(vel);
    float drop = 0.0f;
    const bool ground = pm->ground_entity != -1 && !(pml.ground_surface_flags & kSurfaceSlick) &&
                        pm->water_level < 2;
    if (pm->state.knockback_timer <= 0 && (ground || pml.on_ladder)) {
        // Slow speeds lose as much as the stop speed would. At 50 with the defaults and 10 ms, the
        // drop is 100 * 8 * 0.01 = 8, leaving 42; a purely proportional drop would fade without
        // reaching zero.
        const float control = speed < pmc.dev_pm_stopspeed ? pmc.dev_pm_stopspeed : speed;
        drop += control * pmc.dev_pm_friction * pml.frame_time;
    }
    // Added to any friction above and growing with depth: level 3 brakes three times as hard as
    // the factor alone.
    if (pm->water_level >= 2 && !pml.on_ladder)
        drop += speed * pmc.dev_pm_waterfriction * static_cast<float>(pm->water_level) * pml.frame_time;

    const float newspeed = speed - drop;
    // A drop larger than the speed stops the player instead of reversing him.
    if (newspeed <= 0.0f) {
        VectorClear(vel);
        return;
    }
    VectorScale(vel, newspeed / speed, vel);
}

// Limits the speed along wishdir, not the total speed. With wishspeed 320, accel 15 and 10 ms the
// step is 48, but at 300 along wishdir only 20 is added. Speed across wishdir does not count, so a
// turning player can exceed wishspeed.
void PlayerMove_Accelerate(const vec3_t wishdir, float wishspeed, float accel) {
    const float current = DotProduct(pml.velocity, wishdir);
    const float add = wishspeed - current;
    if (add <= 0.0f)
        return;
    float a = accel * pml.frame_time * wishspeed;
    if (a > add)
        a = add;
    VectorMA(pml.velocity, a, wishdir, pml.velocity);
}

// Rewrites the wish in place while on a ladder. The view decides first: looking up or down by 15
// degrees or more with the forward key climbs or descends. Otherwise the up and down keys do. A z
// of 0 is what makes PlayerMove_Walk hang on.
void PlayerMove_LadderWish(vec3_t wishvel) {
    if (!pml.on_ladder || std::fabs(pml.velocity[2]) > 200.0f)
        return;
    const float pitch = pm->view_angles[PITCH];
    if (pitch <= -15.0f && pm->cmd.forwardmove > 0)
        wishvel[2] = 200.0f;
    else if (pitch >= 15.0f && pm->cmd.forwardmove > 0)
        wishvel[2] = -200.0f;
    else if (pm->cmd.upmove > 0)
        wishvel[2] = 200.0f;
    else if (pm->cmd.upmove < 0)
        wishvel[2] = -200.0f;
    else
        wishvel[2] = 0.0f;
    // Sideways wishes are kept small, so that climbing outweighs drifting off the ladder.
    for (int i = 0; i < 2; i++) {
        if (wishvel[i] < -25.0f)
            wishvel[i] = -25.0f;
        else if (wishvel[i] > 25.0f)
            wishvel[i] = 25.0f;
    }
}

// ---------------------------------------------------------------------------
// Sliding

int PlayerMove_Slide() {
    // Result bits: 2 when a vertical surface was hit, 3 when the box was stuck in solid.
    // PlayerMove_StepSlide reads the 2.
    int blocked = 0;
    vec3_t primal;
    VectorCopy(pml.velocity, primal);
    vec3_t planes[kMaxClipPlanes];
    int numplanes = 0;
    float time_left = pml.frame_time;

    for (int bump = 0; bump < kMaxBumps; bump++) {
        vec3_t end;
        VectorMA(pml.origin, time_left, pml.velocity, end);
        TraceResult tr;
        Trace(&tr, pml.origin, pm->mins, pm->maxs, end);

        // Stuck: no move is possible, and the vertical speed is cleared so that falling speed does
        // not build up.
        if (tr.allsolid) {
            pml.velocity[2] = 0.0f;
            return 3;
        }
        // The box has moved, so planes met at the earlier place no longer constrain it.
        if (tr.fraction > 0.0f) {
            VectorCopy(tr.endpos, pml.origin);
            numplanes = 0;
        }
        if (tr.fraction == 1.0f)
            break;

        AddTouch(tr.ent);
        if (tr.plane.normal[2] == 0.0f)
            blocked |= 2;
        // Time left for the next leg: of 16 ms, a hit at fraction 0.25 leaves 12.
        time_left -= time_left * tr.fraction;

        if (numplanes >= kMaxClipPlanes) {
            VectorClear(pml.velocity);
            break;
        }
        VectorCopy(tr.plane.normal, planes[numplanes]);
        numplanes++;

        int i = 0;
        // Looks for a plane whose clipping also keeps the velocity out of all the others. Clips
        // add up, since each starts from the last result.
        for (; i < numplanes; i++) {
            PlayerMove_ClipVelocity(pml.velocity, planes[i], pml.velocity, kOverbounce);
            int j = 0;
            for (; j < numplanes; j++)
                if (j != i && DotProduct(pml.velocity, planes[j]) < 0.0f)
                    break;
            if (j == numplanes)
                break;
        }
        if (i == numplanes) {
            // Three or more planes that all block form a corner with no way out, so the player
            // stops.
            if (numplanes != 2) {
                VectorClear(pml.velocity);
                break;
            }
            // Along the crease of the two planes.
            vec3_t dir;
            // A floor with normal (0, 0, 1) and a wall with normal (1, 0, 0) give (0, 1, 0), the
            // direction along the wall. Only the speed along it is kept.
            CrossProduct(planes[0], planes[1], dir);
            VectorNormalize(dir);
            VectorScale(dir, DotProduct(dir, pml.velocity), pml.velocity);
        }
        // A result that points against the velocity at the start would make the player shake in a
        // corner, so he stops instead.
        if (DotProduct(pml.velocity, primal) <= 0.0f) {
            VectorClear(pml.velocity);
            break;
        }
    }

    // The timed states keep their speed through collisions.
    if (pm->state.hold_time != 0)
        VectorCopy(primal, pml.velocity);
    return blocked;
}

// Makes the move twice, once along the floor and once from a step higher, and keeps the one that
// got farther horizontally. Both begin from the same origin and velocity, which is why these are
// saved first.
void PlayerMove_StepSlide() {
    vec3_t start_o, start_v;
    VectorCopy(pml.origin, start_o);
    VectorCopy(pml.velocity, start_v);
    const int blocked = PlayerMove_Slide();

    vec3_t down_o, down_v;
    VectorCopy(pml.origin, down_o);
    VectorCopy(pml.velocity, down_v);

    vec3_t up;
    VectorCopy(start_o, up);
    up[2] += kStepHeight;
    TraceResult tr;
    // A trace with no length asks only whether the box fits a step higher. If it does not, the
    // first slide's result is already in pml and stands.
    Trace(&tr, up, pm->mins, pm->maxs, up);
    if (tr.allsolid)
        return;

    VectorCopy(up, pml.origin);
    VectorCopy(start_v, pml.velocity);
    PlayerMove_Slide();

    vec3_t down;
    VectorCopy(pml.origin, down);
    // Back down by the height that was added. On a 16 unit stair the box rises 18, slides forward
    // and stops after 2, standing 16 higher.
    down[2] -= kStepHeight;
    Trace(&tr, pml.origin, pm->mins, pm->maxs, down);
    if (!tr.allsolid)
        VectorCopy(tr.endpos, pml.origin);

    const float ddx = down_o[0] - start_o[0];
    const float ddy = down_o[1] - start_o[1];
    const float udx = pml.origin[0] - start_o[0];
    const float udy = pml.origin[1] - start_o[1];
    const float dd = ddx * ddx + ddy * ddy;
    const float ud = udx * udx + udy * udy;
    // Squared distances are enough for the comparison. The first slide also wins when the step
    // ended on ground too steep to walk on; otherwise a player could climb steep slopes step by
    // step.
    if (dd > ud || tr.plane.normal[2] < kMinWalkNormal) {
        VectorCopy(down_o, pml.origin);
        VectorCopy(down_v, pml.velocity);
        return;
    }
    if ((blocked & 2) || tr.plane.normal[2] == 1.0f)
        pm->stepped = 1;
    // The vertical speed comes from the first slide, so stepping does not alter a jump or a fall.
    pml.velocity[2] = down_v[2];
}

// ---------------------------------------------------------------------------
// Moves

void PlayerMove_AirControl(const vec3_t wishdir, float wishspeed) {
    // Bends the flight toward the wish direction without adding speed. It works only with no side
    // key held.
    if (pm->cmd.sidemove != 0 || wishspeed == 0.0f)
        return;
    float *vel = pml.velocity;
    const float zs = vel[2];
    vel[2] = 0.0f;
    const float speed = VectorNormalize(vel);
    const float d = DotProduct(vel, wishdir);
    // The pull grows with the square of the alignment: full along the flight, none at a right
    // angle, and skipped for wishes pointing back. Aligned, with the defaults and 10 ms, k is 32 *
    // 150 * 0.01 = 48.
    const float k = 32.0f * pmc.dev_cpm_pm_aircontrol * d * d * pml.frame_time;
    if (d > 0.0f) {
        vel[0] = vel[0] * speed + wishdir[0] * k;
        vel[1] = vel[1] * speed + wishdir[1] * k;
        VectorNormalize(vel);
    }
    // The vector has length one on both paths here, so this restores the speed measured above, and
    // the vertical part returns untouched.
    vel[0] *= speed;
    vel[1] *= speed;
    vel[2] = zs;
}

// Covers ladder, ground and air, tried in that order. The direction vectors it reads were rebuilt
// by PlayerMove from a reduced pitch.
void PlayerMove_Walk() {
    const float fmove = pm->cmd.forwardmove;
    const float smove = pm->cmd.sidemove;
    vec3_t wishvel;
    for (int i = 0; i < 2; i++)
        wishvel[i] = pml.forward[i] * fmove + pml.right[i] * smove;
    wishvel[2] = 0.0f;
    PlayerMove_LadderWish(wishvel);

    vec3_t wishdir;
    VectorCopy(wishvel, wishdir);
    float wishspeed = VectorNormalize(wishdir);
    const float cap = FlagSet(MOVEFLAG_DUCKED) ? pmc.dev_pm_duckspeed : pmc.dev_pm_maxspeed;
    if (wishspeed > cap) {
        VectorScale(wishvel, cap / wishspeed, wishvel);
        wishspeed = cap;
    }

    const float fall = static_cast<float>(pm->state.gravity) * pml.frame_time;
    float *vel = pml.velocity;

    if (pml.on_ladder) {
        PlayerMove_Accelerate(wishdir, wishspeed, pmc.dev_pm_accelerate);
        if (wishvel[2] == 0.0f) {
            // Hang on the ladder: vertical speed runs down to 0, never past it.
            if (vel[2] > 0.0f) {
                vel[2] -= fall;
                if (vel[2] < 0.0f)
                    vel[2] = 0.0f;
            } else {
                vel[2] += fall;
                if (vel[2] > 0.0f)
                    vel[2] = 0.0f;
            }
        }
        PlayerMove_StepSlide();
        return;
    }

    if (pm->ground_entity != -1) {
        if (vel[2] > 0.0f)
            vel[2] = 0.0f;
        PlayerMove_Accelerate(wishdir, wishspeed, pmc.dev_pm_accelerate);
        // On the ground, normal gravity adds no falling speed. With negative gravity the
        // subtraction lifts the player off.
        if (pm->state.gravity > 0) {
            if (vel[2] > 0.0f)
                vel[2] = 0.0f;
        } else {
            vel[2] -= fall;
        }
        // A player at rest skips the traces.
        if (vel[0] == 0.0f && vel[1] == 0.0f)
            return;
        PlayerMove_StepSlide();
        return;
    }

    const bool wall_jumping = FlagSet(MOVEFLAG_WALL_JUMPING);
    const float w0 = wishspeed;
    // A wish against the flight brakes harder than one along it pushes. During a wall jump the
    // forward and back keys have no effect, so the push from the wall is not undone.
    float accel = (DotProduct(vel, wishdir) < 0.0f && !wall_jumping) ? pmc.dev_cpm_pm_airstopaccelerate : 1.0f;
    if (wall_jumping)
        accel = 0.0f;
    // A side key alone gets strong acceleration toward a small speed: at 10 ms the step is 70 *
    // 0.01 * 30 = 21, and it ends at 30 along the wish. This holds during a wall jump too.
    if (smove != 0.0f && fmove == 0.0f) {
        if (wishspeed > pmc.dev_cpm_pm_wishspeed)
            wishspeed = pmc.dev_cpm_pm_wishspeed;
        accel = pmc.dev_cpm_pm_strafeaccelerate;
    }
    PlayerMove_Accelerate(wishdir, wishspeed, accel);
    // Takes the wish speed from before the strafe limit.
    if (pmc.dev_cpm_pm_aircontrol != 0.0f && !wall_jumping)
        PlayerMove_AirControl(wishdir, w0);
    vel[2] -= fall;
    PlayerMove_StepSlide();
}

// Uses the full view direction, so the player swims where he looks, and applies no gravity. With
// no key held the wish is 60 downward, halved below to a sinking speed of 30.
void PlayerMove_Water() {
    const float fmove = pm->cmd.forwardmove;
    const float smove = pm->cmd.sidemove;
    vec3_t wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * fmove + pml.right[i] * smove;
    if (pm->cmd.forwardmove == 0 && pm->cmd.sidemove == 0 && pm->cmd.upmove == 0)
        wishvel[2] -= 60.0f;   // sink
    else
        wishvel[2] += static_cast<float>(pm->cmd.upmove);
    PlayerMove_LadderWish(wishvel);

    vec3_t wishdir;
    VectorCopy(wishvel, wishdir);
    float wishspeed = VectorNormalize(wishdir);
    if (wishspeed > pmc.dev_pm_maxspeed) {
        VectorScale(wishvel, pmc.dev_pm_maxspeed / wishspeed, wishvel);
        wishspeed = pmc.dev_pm_maxspeed;
    }
    // Halved after the cap, so swimming reaches at most 160 with the default maximum of 320.
    wishspeed *= 0.5f;
    PlayerMove_Accelerate(wishdir, wishspeed, pmc.dev_pm_wateraccelerate);
    PlayerMove_StepSlide();
}

// Spectator flight. It makes no traces and adds to the origin directly, so walls do not stop it.
void PlayerMove_Fly() {
    pm->view_height = 26.0f;
    float *vel = pml.velocity;

    const float speed = VectorLength(vel);
    if (speed < 1.0f) {
        VectorClear(vel);
    } else {
        const float control = speed < pmc.dev_pm_stopspeed ? pmc.dev_pm_stopspeed : speed;
        const float drop = control * pmc.dev_pm_friction * 1.5f * pml.frame_time;
        float newspeed = speed - drop;
        if (newspeed < 0.0f)
            newspeed = 0.0f;
        // The branch above took speeds below 1, so the division is by at least 1.
        VectorScale(vel, newspeed / speed, vel);
    }

    VectorNormalize(pml.forward);
    VectorNormalize(pml.right);
    const float fmove = pm->cmd.forwardmove;
    const float smove = pm->cmd.sidemove;
    vec3_t wishvel;
    for (int i = 0; i < 3; i++)
        wishvel[i] = pml.forward[i] * fmove + pml.right[i] * smove;
    wishvel[2] += static_cast<float>(pm->cmd.upmove);

    vec3_t wishdir;
    VectorCopy(wishvel, wishdir);
    float wishspeed = VectorNormalize(wishdir);
    const float cap = pmc.dev_pm_maxspeed * 1.5f;
    if (wishspeed > cap) {
        VectorScale(wishvel, cap / wishspeed, wishvel);
        wishspeed = cap;
    }

    const float add = wishspeed - DotProduct(vel, wishdir);
    if (add <= 0.0f)
        return;
    float a = pmc.dev_pm_accelerate * pml.frame_time * wishspeed;
    if (a > add)
        a = add;
    VectorMA(vel, a, wishdir, vel);
    VectorMA(pml.origin, pml.frame_time, vel, pml.origin);
}

// Takes a fixed 20 off the speed per move, whatever the command's length: 50 becomes 30, then 10,
// then 0. In the air a corpse keeps its speed.
void PlayerMove_DeadFriction() {
    if (pm->ground_entity == -1)
        return;
    const float s = VectorLength(pml.velocity) - 20.0f;
    if (s <= 0.0f) {
        VectorClear(pml.velocity);
        return;
    }
    VectorNormalize(pml.velocity);
    VectorScale(pml.velocity, s, pml.velocity);
}

// ---------------------------------------------------------------------------
// Jumps, dashes and wall jumps

void PlayerMove_CheckJump() {
    // The key must be released before it can jump again; holding it down gives a single jump.
    if (pm->cmd.upmove < kJumpUpmove) {
        ClearFlag(MOVEFLAG_JUMP_HELD);
        return;
    }
    if (FlagSet(MOVEFLAG_JUMP_HELD) || pm->state.type == PM_DEAD)
        return;
    if (pm->water_level >= 2) {
        pm->ground_entity = -1;   // swimming: the water step takes the key
        return;
    }
    if (pm->ground_entity == -1)
        return;

    SetFlag(MOVEFLAG_JUMP_HELD);
    pm->ground_entity = -1;
    // Upward speed adds to the jump, a fall does not weaken it: 100 becomes 380, -50 becomes 280.
    // With ground_entity cleared above, friction and PlayerMove_Walk already treat this move as
    // airborne.
    if (pml.velocity[2] > 0.0f)
        pml.velocity[2] += pmc.dev_pm_jump_velocity;
    else
        pml.velocity[2] = pmc.dev_pm_jump_velocity;
    if (pm->state.jump_timer > 0)
        SetFlag(MOVEFLAG_DOUBLE_JUMP);
    pm->state.jump_timer = kJumpWindow;
}

void PlayerMove_CheckDash() {
    // The held flag is shared with the wall jump, so one press gives one action. Because a jump
    // clears ground_entity first, pressing both keys on the ground jumps and does not dash.
    const bool special = (pm->cmd.buttons & MOVE_BUTTON_SPECIAL) != 0;
    if (!special)
        ClearFlag(MOVEFLAG_SPECIAL_HELD);
    if (pm->state.type == PM_DEAD || pm->state.shock_timer > 0)
        return;

    if (special && pm->ground_entity != -1) {
        if (FlagSet(MOVEFLAG_SPECIAL_HELD))
            return;
        SetFlag(MOVEFLAG_DASHING | MOVEFLAG_SPECIAL_HELD);
        pm->ground_entity = -1;
        // Read before the velocity is replaced below.
        const float lift = pmc.dev_dash_height + pml.velocity[2];

        const float fmove = pm->cmd.forwardmove;
        const float smove = pm->cmd.sidemove;
        vec3_t dir;
        for (int i = 0; i < 3; i++)
            dir[i] = pml.forward[i] * fmove + pml.right[i] * smove;
        // Taken in three dimensions before z is dropped, since the test below compares the
        // horizontal part with it. With no key held the dash goes forward.
        float length = VectorLength(dir);
        if (length == 0.0f) {
            VectorCopy(pml.forward, dir);
            length = 1.0f;
        }
        dir[2] = 0.0f;
        // Looking straight up or down the view has no horizontal direction,
        // but the cosine of the float nearest 90 degrees is 4e-8, not 0:
        // normalised, that rounding would dash backwards at full speed.
        if (std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]) <= length * kNoDirection) {
            dir[0] = 0.0f;
            dir[1] = 0.0f;
        }
        VectorNormalize(dir);

        const float s = PlayerMove_Normalize2D(pml.velocity);
        // A dash never slows the player: 500 stays 500, while 300 is raised to 400. The scaling
        // also sets z to 0, so the lift has to follow it.
        VectorScale(dir, s > pmc.dev_dash_ups ? s : pmc.dev_dash_ups, pml.velocity);
        pml.velocity[2] = lift;
    } else if (pm->ground_entity == -1) {
        // The dashing flag lasts through the move that started the dash and goes in the next
        // airborne one.
        ClearFlag(MOVEFLAG_DASHING);
    }
}

// The probe keeps three oddities on purpose: the bearing is an integer
// number of degrees used as radians, the end point's absolute coordinates
// (not its offset) are scaled by 1.002, and the plane's normal z is
// truncated to an integer before the test. Client prediction runs this same
// probe, so "fixing" any of them here would make every wall jump mispredict.
void PlayerMove_ProbeWalls(int count, float max_z, vec3_t normal_out) {
    if (count <= 0)
        return;
    float best = 1.0f;
    // A box without height, so walls are looked for at the level of the origin only.
    const vec3_t mins = {pm->mins[0], pm->mins[1], 0.0f};
    const vec3_t maxs = {pm->maxs[0], pm->maxs[1], 0.0f};
    for (int i = 0; i < count; i++) {
        const float a = static_cast<float>((360 / count) * i);   // radians, as above
        vec3_t end;
        end[0] = pml.origin[0] + std::cos(a) * pm->maxs[0];
        end[1] = pml.origin[1] + std::sin(a) * pm->maxs[1];
        end[2] = pml.origin[2];
        for (int k = 0; k < 3; k++)
            end[k] *= 1.002f;

        TraceResult tr;
        Trace(&tr, pml.origin, mins, maxs, end);
        // Inside solid the probe ends, keeping the best wall found so far. With none found
        // normal_out is untouched, so the caller has to zero it first.
        if (tr.allsolid)
            break;
        if (tr.fraction == 1.0f)
            continue;
        // The nearest wall wins. After truncation a normal z of 0.9 counts as 0 and passes, so
        // only flat floors and ceilings, with 1 or -1, are refused.
        if (tr.fraction > 0.0f && tr.fraction < best && std::fabs(std::trunc(tr.plane.normal[2])) < max_z) {
            best = tr.fraction;
            VectorCopy(tr.plane.normal, normal_out);
        }
    }
}

void PlayerMove_CheckWallJump() {
    const bool special = (pm->cmd.buttons & MOVE_BUTTON_SPECIAL) != 0;
    if (!special)
        ClearFlag(MOVEFLAG_SPECIAL_HELD);
    // Touching ground gives both wall jumps back.
    if (pm->ground_entity != -1) {
        ClearFlag(MOVEFLAG_WALL_JUMPING);
        pm->state.walljump_count = 0;
    }
    // Once the player falls the wall jump is over, which frees the next one and the normal air
    // control.
    if (FlagSet(MOVEFLAG_WALL_JUMPING) && pml.velocity[2] < 0.0f)
        ClearFlag(MOVEFLAG_WALL_JUMPING);
    if (pm->state.type == PM_DEAD || pm->state.shock_timer > 0 || pm->state.walljump_count >= kMaxWallJumps)
        return;

    if (pm->ground_entity == -1 && special) {
        vec3_t normal = {0.0f, 0.0f, 0.0f};
        PlayerMove_ProbeWalls(kWallProbeCount, kWallProbeMaxZ, normal);
        if (VectorLength(normal) == 0.0f)
            return;
        // Right after a dash the player is airborne with the button down; the held flag keeps that
        // press from also being a wall jump.
        if (FlagSet(MOVEFLAG_SPECIAL_HELD) || FlagSet(MOVEFLAG_WALL_JUMPING))
            return;

        float *vel = pml.velocity;
        vel[2] = 0.0f;
        float s = PlayerMove_Normalize2D(vel);
        if (s < kWallJumpSpeed)
            s = kWallJumpSpeed;
        // The velocity has length one here, so the push of 0.5 weighs heavily. Running straight
        // into a wall, 1 is clipped to -0.01 and pushed to -0.51; normalised and scaled, the
        // player flies straight back at no less than 320.
        PlayerMove_ClipVelocity(vel, normal, vel, kOverbounce);
        VectorMA(vel, kWallPushOff, normal, vel);
        VectorNormalize(vel);
        VectorScale(vel, s, vel);
        vel[2] = kWallJumpUp;
        SetFlag(MOVEFLAG_WALL_JUMPING | MOVEFLAG_SPECIAL_HELD);
        pm->state.walljump_count = static_cast<std::int16_t>(pm->state.walljump_count + 1);
    } else {
        // Reached on the ground or with the button up, so letting go in the air also ends the wall
        // jump.
        ClearFlag(MOVEFLAG_WALL_JUMPING);
    }
}

// ---------------------------------------------------------------------------
// Snapping to the 1/16 grid

bool PlayerMove_GoodPosition() {
    if (pm->state.type == PM_SPECTATOR)
        return true;
    vec3_t point;
    // Tests the integer state and not the working floats, because that is the position the next
    // move starts from.
    for (int i = 0; i < 3; i++)
        point[i] = static_cast<float>(pm->state.origin[i]) * kToUnits;
    TraceResult tr;
    Trace(&tr, point, pm->mins, pm->maxs, point);
    return !tr.allsolid;
}

// Truncates the result to the state's integers and looks for a nearby grid point where the box
// fits. The box and trace function must still be those of this move.
void PlayerMove_SnapToGrid() {
    for (int i = 0; i < 3; i++)
        pm->state.velocity[i] = SaturateToState(pml.velocity[i] * kToState);

    // A working origin the state cannot hold (only broken tunables get
    // here) is treated like a position with no good snap.
    bool representable = true;
    for (int i = 0; i < 3; i++) {
        const float scaled = pml.origin[i] * kToState;
        // Written as a negated test so that NaN fails it too.
        if (!(scaled > -kStateLimit && scaled < kStateLimit))
            representable = false;
    }

    if (representable) {
        int sign[3];
        for (int i = 0; i < 3; i++) {
            // The nudge points away from zero, opposite to the truncation: 10.1 is stored as 161
            // and may become 162, and -10.1 as -161 may become -162. A coordinate already on the
            // grid is not nudged.
            sign[i] = pml.origin[i] >= 0.0f ? 1 : -1;
            pm->state.origin[i] = Truncate(pml.origin[i] * kToState);
            if (static_cast<float>(pm->state.origin[i]) * kToUnits == pml.origin[i])
                sign[i] = 0;
        }
        std::int32_t base[3];
        std::memcpy(base, pm->state.origin, sizeof base);

        // Each number is a set of axes to nudge: 1 is x, 2 is y, 4 is z. The plain position comes
        // first, then z alone, which often frees a box from the floor; all three come last.
        static constexpr int kJitterBits[8] = {0, 4, 1, 2, 3, 5, 6, 7};
        for (const int bits : kJitterBits) {
            for (int i = 0; i < 3; i++)
                pm->state.origin[i] = (bits & (1 << i)) ? base[i] + sign[i] : base[i];
            if (PlayerMove_GoodPosition())
                return;
        }
    }

    for (int i = 0; i < 3; i++) {
        // Back to where the move began. entry_origin is kept in the state's own units, so unlike
        // the working origin it is not multiplied by 16.
        pm->state.origin[i] = SaturateToState(pml.entry_origin[i]);
        pm->state.velocity[i] = 0;
    }
}

// Tries the 27 grid points around the given position, the unmoved one first and z changing
// slowest. If none is free the state is put back and the move goes on from there.
void PlayerMove_FindStartSpot() {
    static constexpr int kOffsets[3] = {0, -1, 1};
    std::int32_t base[3];
    std::memcpy(base, pm->state.origin, sizeof base);
    for (const int z : kOffsets) {
        for (const int y : kOffsets) {
            for (const int x : kOffsets) {
                pm->state.origin[0] = ClampSum(base[0], x);
                pm->state.origin[1] = ClampSum(base[1], y);
                pm->state.origin[2] = ClampSum(base[2], z);
                if (PlayerMove_GoodPosition()) {
                    // Working and entry origin must follow the state, or the move would start at
                    // the blocked place and fall back to it.
                    for (int i = 0; i < 3; i++) {
                        pml.origin[i] = static_cast<float>(pm->state.origin[i]) * kToUnits;
                        pml.entry_origin[i] = static_cast<float>(pm->state.origin[i]);
                    }
                    return;
                }
            }
        }
    }
    std::memcpy(pm->state.origin, base, sizeof base);
}

}  // namespace

// Returns the old horizontal length and leaves z alone. A zero vector stays as it is and gives 0.
float PlayerMove_Normalize2D(vec3_t v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (length != 0.0f) {
        const float ilength = 1.0f / length;
        v[0] *= ilength;
        v[1] *= ilength;
    }
    return length;
}

// Falling at -100 on a flat floor, b becomes -101 and z ends at 1, just off the plane. Speed
// leaving the plane is divided instead, so a small part remains. In and out may be the same
// vector: b is finished before the loop, and each component reads only itself.
void PlayerMove_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce) {
    float b = DotProduct(in, normal);
    if (b < 0.0f)
        b *= overbounce;
    else
        b /= overbounce;
    for (int i = 0; i < 3; i++)
        out[i] = in[i] - normal[i] * b;
}

// The record is both input and output, and its trace and contents functions must be set. The
// caller's command is changed too: dead and frozen types lose their movement keys.
void PlayerMove(MoveRecord *move) {
    pm = move;
    PlayerMove_CopyConstants();

    // Cleared first because the spectator and frozen types return early, and the caller would
    // otherwise read an older move's touches and ground.
    pm->num_touch = 0;
    VectorClear(pm->view_angles);
    pm->view_height = 0.0f;
    pm->ground_entity = -1;
    pm->water_type = 0;
    pm->water_level = 0;
    pm->stepped = 0;

    std::memset(&pml, 0, sizeof pml);
    for (int i = 0; i < 3; i++) {
        pml.origin[i] = static_cast<float>(pm->state.origin[i]) * kToUnits;
        pml.velocity[i] = static_cast<float>(pm->state.velocity[i]) * kToUnits;
        pml.entry_origin[i] = static_cast<float>(pm->state.origin[i]);
    }
    pml.frame_time = static_cast<float>(pm->cmd.msec) * 0.001f;

    PlayerMove_ClampAngles();

    if (pm->state.type == PM_SPECTATOR) {
        PlayerMove_Fly();
        PlayerMove_SnapToGrid();
        return;
    }

    // Compares by order, so a type added to the enum at or after PM_DEAD loses its keys as well.
    if (pm->state.type >= PM_DEAD) {
        pm->cmd.forwardmove = 0;
        pm->cmd.sidemove = 0;
        pm->cmd.upmove = 0;
    }
    if (pm->state.type == PM_FROZEN)
        return;

    PlayerMove_SetBounds();
    // After the bounds, because the search tests the box at each place.
    if (pm->snap_initial)
        PlayerMove_FindStartSpot();
    PlayerMove_GroundAndWater();
    if (pm->state.type == PM_DEAD)
        PlayerMove_DeadFriction();
    PlayerMove_CheckLadderAndWaterJump();

    if (pm->state.hold_time != 0) {
        // 16 ms takes 2 from the hold time. Commands under 8 ms still take 1, so that it runs out.
        int d = pm->cmd.msec / 8;
        if (d < 1)
            d = 1;
        if (d >= pm->state.hold_time)
            ClearTimedFlags();
        else
            pm->state.hold_time = static_cast<std::uint8_t>(pm->state.hold_time - d);
    }

    // The timer may end below 0, which is why the tests ask for more than 0. The double jump flag
    // goes in the first move that finds it run out.
    if (pm->state.jump_timer > 0)
        pm->state.jump_timer = static_cast<std::int16_t>(pm->state.jump_timer - pm->cmd.msec);
    else
        ClearFlag(MOVEFLAG_DOUBLE_JUMP);
    if (pm->state.shock_timer > 0)
        pm->state.shock_timer = static_cast<std::int16_t>(pm->state.shock_timer - pm->cmd.msec);
    if (pm->state.knockback_timer > 0)
        pm->state.knockback_timer = static_cast<std::int16_t>(pm->state.knockback_timer - pm->cmd.msec);

    if (FlagSet(MOVEFLAG_WATER_JUMP)) {
        pml.velocity[2] -= static_cast<float>(pm->state.gravity) * pml.frame_time;
        // Cleared before the slide, so in the move where the fall begins collisions change the
        // velocity again.
        if (pml.velocity[2] < 0.0f)
            ClearTimedFlags();
        PlayerMove_StepSlide();
    } else {
        // Jump, dash and wall jump come before friction: each clears or checks ground_entity, and
        // a player who just left the ground keeps his full speed.
        PlayerMove_CheckJump();
        PlayerMove_CheckDash();
        PlayerMove_CheckWallJump();
        PlayerMove_Friction();
        if (pm->water_level >= 2) {
            PlayerMove_Water();
        } else {
            vec3_t angles;
            VectorCopy(pm->view_angles, angles);
            const float p = angles[PITCH] > 180.0f ? angles[PITCH] - 360.0f : angles[PITCH];
            // A third of the pitch, so looking down costs little walking speed: at 60 degrees the
            // forward vector keeps 0.94 of its length horizontally instead of 0.5.
            angles[PITCH] = p / 3.0f;
            AngleVectors(angles, pml.forward, pml.right, pml.up);
            PlayerMove_Walk();
        }
    }

    // Repeated at the new place, so that ground, water and touches given to the caller, and the
    // ground flag for the next duck, belong to the end of the move.
    PlayerMove_GroundAndWater();
    PlayerMove_SnapToGrid();
}
