// Weapon fire: the seven fire routines, the instant-hit trace with its
// seeded spread and the re-aim at water, pellet bursts, the Shockwave stun,
// and the three projectiles (grenade, rocket, plasma) with their touches,
// explosions and the events clients draw them from.

#include <cstdio>

#include "game/g_local.h"

namespace {

// These numbers travel in the entity state and select what a client draws, so a change here must
// be matched where they are read.
constexpr int EVENT_MUZZLE_FLASH = 11;
constexpr int EVENT_SWEEP_WALL = 24;
constexpr int EVENT_GUNBLADE_SLASH = 25;
constexpr int EVENT_RIOTGUN_BURST = 26;
constexpr int EVENT_GRENADE_BOUNCE = 27;
constexpr int EVENT_GRENADE_EXPLOSION = 28;
constexpr int EVENT_ROCKET_WEAK = 29;
constexpr int EVENT_ROCKET_STRONG = 30;
constexpr int EVENT_PLASMA_WEAK = 31;
constexpr int EVENT_PLASMA_STRONG = 32;
constexpr int EVENT_ELECTRO_BEAM = 33;
constexpr int EVENT_SHOT_WEAK = 47;
constexpr int EVENT_SHOT_STRONG = 48;

// Sent as the parameter of the shot events, to tell which weapon fired.
constexpr int TAG_GUNBLADE = 101;
constexpr int TAG_RIOTGUN = 103;
constexpr int TAG_GRENADE_LAUNCHER = 104;
constexpr int TAG_ROCKET_LAUNCHER = 105;
constexpr int TAG_PLASMAGUN = 106;
constexpr int TAG_ELECTROBOLT = 107;

constexpr int MASK_SHOT_BODIES = 0x6000001;   // solid, player bodies and corpses
// The bodies mask with the bits 0x38 added. G_FireBullet takes MASK_LIQUID out of it again for a
// shot that begins in liquid.
constexpr int MASK_SHOT_WATER = 0x6000039;
constexpr int SURF_NO_IMPACT = 0x10;          // sky: shots vanish, nothing is heard
constexpr int MOVETYPE_GRENADE = 10;          // the second bouncing type
constexpr int EF_GRENADE = 0x20;
constexpr int EF_ROCKET = 0x10;
constexpr int EF_PLASMA = 0x40;
constexpr int RF_PROJECTILE = 0x200;
constexpr int NOISE_IMPACT = 2;
constexpr int NOISE_WEAPON_FIRED = 1;
constexpr float BULLET_RANGE = 8192.0f;
constexpr float BEAM_RANGE = 4096.0f;
constexpr float SWEEP_RANGE = 96.0f;
constexpr float LAUNCH_CLEARANCE = 14.0f;
// Unit directions are stretched by this before they go into origin2: (0.6, 0.8, 0) is sent as
// (2457.6, 3276.8, 0). A reader has to normalise to get the direction back.
constexpr float EVENT_DIR_SCALE = 4096.0f;
constexpr float BACK_OFF = 0.02f;             // seconds of flight an impact steps back

// The spread's own generator: the same seed gives the same pattern on the
// clients that draw it.
float G_SeededCrandom(std::int32_t *seed) {
    // Fifteen bits are mapped onto -1 to 1: 0 gives -1 and 32767 gives 1. Each call moves the seed
    // on, so the order of the calls is part of the pattern.
    return static_cast<float>(Zv_rand(seed) & 0x7fff) / 32767.0f * 2.0f - 1.0f;
}

// A trace that names no valid entity is credited to the world, so callers can use the result
// without a null test.
Edict *G_TraceEntity(const TraceResult &tr) {
    if (tr.ent < 0 || tr.ent >= game.num_edicts)
        return game.edicts;
    return &game.edicts[tr.ent];
}

// The owner field points at the shared part of an entity, so it has to be mapped back to the full
// one. A projectile without an owner is credited to the world.
Edict *G_OwnerOf(const Edict *ent) { return ent->shared.owner ? G_EntityFor(ent->shared.owner) : game.edicts; }

// The aim of a player: forward and right from the aim angles, the recoil of
// the shot, and the fire source at the weapon's offset.
void G_AimShot(Edict *player, float forward_offset, float right_offset, float up_offset, float recoil_pitch,
               vec3_t forward, vec3_t right, vec3_t start) {
    GameClient *client = G_ClientOf(player);
    AngleVectors(client->aim_angles, forward, right, nullptr);
    // The view is kicked two units back along the aim, while the pitch of the kick is each
    // weapon's own.
    VectorScale(forward, -2.0f, client->recoil_offset);
    client->recoil_angles[PITCH] = recoil_pitch;
    // The height offset is relative to the eyes: a view height of 30 with -8 puts the weapon 22
    // above the origin.
    const vec3_t offset = {forward_offset, right_offset, static_cast<float>(player->view_height) + up_offset};
    G_ProjectFireSource(client, player->shared.s.origin, offset, forward, right, start);
}

bool G_UnderWater(const Edict *player) { return player->water_level == 3; }

int G_UnderWaterDamage(const Edict *player, int damage) {
    // Four fifths of the damage, truncated: 20 becomes 16 and 5 becomes 4.
    return G_UnderWater(player) ? Zv_TruncToInt(static_cast<float>(damage) * 0.8f) : damage;
}

void G_ShotEvents(Edict *player, int mode, int parm) {
    // These two high-priority events fill both event slots of the player, so another one added
    // before they are read out replaces the flash. frame_silenced and frame_quad are shared state
    // rather than arguments, and must already be right for this player when a fire routine runs.
    G_AddEntityEvent(player, EVENT_MUZZLE_FLASH, frame_silenced, 1);
    G_AddEntityEvent(player, mode == 2 ? EVENT_SHOT_STRONG : EVENT_SHOT_WEAK, parm, 1);
}

// A carrier of a shot's look: heard where it is, with a direction or an end
// point in origin2.
Edict *G_ShotEventEntity(int event, int parm, const vec3_t start, const Edict *shooter) {
    Edict *carrier = G_SpawnEventEntity(event, parm, start);
    carrier->shared.svflags |= SVF_HEARABLE;
    // The frame field carries the shooter's number here. The callers fill in origin2 on the
    // returned entity.
    carrier->shared.s.frame = G_EntityNumber(shooter);
    return carrier;
}

// The launch point: the fire source, or where a wall right in front stops it.
void G_LaunchPoint(Edict *player, const vec3_t start, const vec3_t forward, vec3_t out) {
    vec3_t end;
    VectorMA(start, LAUNCH_CLEARANCE, forward, end);
    TraceResult tr;
    GI_Trace(&tr, start, nullptr, nullptr, end, player, MASK_SOLID);
    // The end of the trace is used whether or not it hit. In the open the projectile starts 14
    // units ahead of the fire source; with a wall 5 units away it starts at the wall and not
    // behind it.
    VectorCopy(tr.endpos, out);
}

// Sets what the three projectiles share and does not link. The launcher adds velocity, touch,
// think and damage first and links last.
void G_InitProjectile(Edict *shot, Edict *shooter, const vec3_t start, const char *classname, int mode) {
    VectorCopy(start, shot->shared.s.origin);
    VectorCopy(start, shot->shared.s.origin2);
    // Empty bounds make the projectile fly as a point.
    VectorClear(shot->shared.mins);
    VectorClear(shot->shared.maxs);
    shot->shared.solid = SOLID_BBOX;
    shot->shared.clipmask = MASK_SHOT_BODIES;
    shot->shared.s.render_flags |= RF_PROJECTILE;
    // The touch functions compare against this pointer to let a shot pass its own shooter, and
    // G_OwnerOf uses it to credit the damage.
    shot->shared.owner = &shooter->shared;
    shot->classname = classname;
    shot->fire_mode = static_cast<std::uint8_t>(mode);
}

// An exploded projectile is only its event from now on, shown where it went
// off: a fuse ends before the frame's move, which must not carry the blast
// on. Resting on the world, it moves, touches and thinks no more.
void G_ProjectileToEvent(Edict *shot, int event, int parm) {
    // The step back needs the velocity, so it is taken before the velocity is cleared, and before
    // G_TurnEntityIntoEvent links the entity at its final place. A rocket at 1100 units a second
    // moves back 22 units.
    vec3_t back;
    VectorScale(shot->velocity, -BACK_OFF, back);
    VectorAdd(shot->shared.s.origin, back, shot->shared.s.origin);
    G_TurnEntityIntoEvent(shot, event, parm);
    shot->ground_entity = game.edicts;
    shot->movetype = MOVETYPE_NONE;
    VectorClear(shot->velocity);
    VectorClear(shot->angular_velocity);
    // With touch and think gone, neither a late contact nor the old timer can set the projectile
    // off a second time.
    shot->touch = nullptr;
    shot->think = nullptr;
    shot->next_think = 0.0f;
    shot->shared.s.sound = 0;
}

// What differs between the rocket and plasma impacts, weak and strong. The tables are filled by
// position and all fields are integers, so reordering them would mix up values without a compile
// error.
struct Impact {
    int knockback;
    int mod;
    int splash_min;
    int splash_mod;
    int event;
};

// Deals the direct hit first, then the splash, and turns the projectile into its event last. That
// order matters: G_PlasmaTouch passes the projectile's own velocity as hit_dir, and the last step
// clears it.
void G_ProjectileImpact(Edict *shot, Edict *other, const Plane *plane, const vec3_t hit_dir, const Impact &impact) {
    Edict *owner = G_OwnerOf(shot);
    // Only a player's shot makes a noise, and it is reported where the projectile hit, not where
    // the player stands.
    if (owner->shared.client)
        G_MakePlayerNoise(owner, shot->shared.s.origin, NOISE_IMPACT);
    static const vec3_t no_normal = {0.0f, 0.0f, 0.0f};
    const float *normal = plane ? plane->normal : no_normal;
    if (other->take_damage) {
        vec3_t dir;
        VectorCopy(hit_dir, dir);
        G_TakeDamage(other, shot, owner, dir, shot->shared.s.origin, normal, shot->dmg, impact.knockback, 0,
                     impact.mod);
    }
    // The entity struck directly is handed along, with or without having taken damage above.
    G_RadiusDamage(shot, owner, static_cast<float>(shot->radius_damage), other, shot->damage_radius,
                   impact.splash_min, impact.splash_mod);
    // The surface direction is packed into the one event parameter. A touch without a plane passes
    // null on.
    G_ProjectileToEvent(shot, impact.event, DirToByte(plane ? plane->normal : nullptr));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared routines

void G_FireBullet(Edict *shooter, const vec3_t start, const vec3_t aim, const vec3_t forward, const vec3_t right,
                  const vec3_t up, int damage, int knockback, int hspread, int vspread, int dflags, int mod) {
    std::int32_t seed = G_Rand() & 255;
    int mask = MASK_SHOT_WATER;
    TraceResult tr;
    // A fire source beyond a wall hits the wall.
    GI_Trace(&tr, shooter->shared.s.origin, nullptr, nullptr, start, shooter, MASK_SHOT_BODIES);
    // Only a clear line from the shooter to the fire source lets the shot go out. Otherwise tr
    // already holds the obstacle and the damage code below works on that.
    if (tr.fraction == 1.0f) {
        // Spread is an offset at the far end of the 8192 units, so it grows with distance: a
        // spread of 1000 is at most 125 units sideways at a range of 1024.
        float r = G_SeededCrandom(&seed) * static_cast<float>(hspread);
        float u = G_SeededCrandom(&seed) * static_cast<float>(vspread);
        vec3_t end;
        VectorMA(start, BULLET_RANGE, forward, end);
        VectorMA(end, r, right, end);
        VectorMA(end, u, up, end);

        // A shot that begins in liquid must not stop at the liquid around it, so those bits are
        // removed from the mask.
        if (GI_PointContents(start) & MASK_LIQUID)
            mask &= ~MASK_LIQUID;
        GI_Trace(&tr, start, nullptr, nullptr, end, shooter, mask);

        if (tr.contents & MASK_LIQUID) {
            // Into the water: the shot goes on from the surface, spread twice as wide.
            vec3_t water_start;
            VectorCopy(tr.endpos, water_start);
            // If the surface lies exactly at the start there is no first stretch to re-aim from,
            // and the shot keeps its first end point.
            if (!VectorCompare(start, water_start)) {
                vec3_t dir, angles, f, rt, upv;
                // The new axes follow the line already spread, so the second spread adds to the
                // first instead of replacing it.
                VectorSubtract(end, start, dir);
                VecToAngles(dir, angles);
                AngleVectors(angles, f, rt, upv);
                r = G_SeededCrandom(&seed) * static_cast<float>(hspread) * 2.0f;
                u = G_SeededCrandom(&seed) * static_cast<float>(vspread) * 2.0f;
                VectorMA(water_start, BULLET_RANGE, f, end);
                VectorMA(end, r, rt, end);
                VectorMA(end, u, upv, end);
            }
            // Traced without the water bits, so the surface just reached does not stop the shot
            // again. The result replaces the water hit, and from here on both paths are handled
            // alike.
            GI_Trace(&tr, water_start, nullptr, nullptr, end, shooter, MASK_SHOT_BODIES);
        }
    }

    if (tr.fraction >= 1.0f)
        return;
    Edict *hit = G_TraceEntity(tr);
    if (hit->take_damage) {
        vec3_t dir;
        // The push follows the shooter's aim, not the spread line of this bullet. The copy gives
        // G_TakeDamage a vector of its own.
        VectorCopy(aim, dir);
        G_TakeDamage(hit, shooter, shooter, dir, tr.endpos, tr.plane.normal, damage, knockback, dflags, mod);
    } else if (!(tr.surface_flags & SURF_NO_IMPACT) && shooter->shared.client) {
        G_MakePlayerNoise(shooter, tr.endpos, NOISE_IMPACT);
    }
}

void G_GunbladeSlash(Edict *shooter, const vec3_t start, const vec3_t aim, int damage) {
    const int seed = G_Rand() & 255;
    vec3_t angles, forward, right, up;
    VecToAngles(aim, angles);
    AngleVectors(angles, forward, right, up);
    Edict *carrier = G_ShotEventEntity(EVENT_GUNBLADE_SLASH, seed, start, shooter);
    carrier->shared.s.render_flags = 1;
    // The carrier holds a direction in origin2, not an end point as the electro beam does.
    VectorScale(forward, EVENT_DIR_SCALE, carrier->shared.s.origin2);
    // With both spreads 0 the random draws cancel out, and the slash goes exactly along forward.
    G_FireBullet(shooter, start, aim, forward, right, up, damage, 4, 0, 0, DFLAG_SLASH, MOD_GUNBLADE_SLASH);
}

void G_FirePellets(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int knockback, int hspread,
                   int vspread, int count, int dflags, int mod) {
    const int seed = G_Rand() & 255;
    vec3_t angles, forward, right, up;
    VecToAngles(aim, angles);
    AngleVectors(angles, forward, right, up);
    Edict *carrier = G_ShotEventEntity(EVENT_RIOTGUN_BURST, seed, start, shooter);
    // One carrier stands for the whole burst, with the number of pellets in its render_flags,
    // instead of one event for each pellet.
    carrier->shared.s.render_flags = count;
    VectorScale(forward, EVENT_DIR_SCALE, carrier->shared.s.origin2);
    // Each pellet is a full bullet with its own spread, trace and damage. When all connect, the
    // weak burst of 15 at 5 damage adds up to 75 and the strong one of 30 to 150.
    for (int i = 0; i < count; i++)
        G_FireBullet(shooter, start, aim, forward, right, up, damage, knockback, hspread, vspread, dflags, mod);
}

void G_ShockwaveStun(Edict *shooter, const vec3_t start, const vec3_t aim, int msec) {
    vec3_t end;
    // The aim must have unit length for the reach to be 4096 units; the electrobolt relies on the
    // same.
    VectorMA(start, BEAM_RANGE, aim, end);
    TraceResult tr;
    GI_Trace(&tr, start, nullptr, nullptr, end, shooter, MASK_SHOT_BODIES);
    if (tr.fraction >= 1.0f)
        return;
    Edict *hit = G_TraceEntity(tr);
    // Only living targets with a client have a movement state to stun. The timer is set and not
    // added to, so a second hit restarts it, and msec must fit in 16 bits.
    if (hit->take_damage && hit->shared.client)
        G_ClientOf(hit)->shared.ps.move.shock_timer = static_cast<std::int16_t>(msec);
}

void G_FireBolt(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int mode) {
    vec3_t end;
    VectorMA(start, BEAM_RANGE, aim, end);
    TraceResult tr;
    GI_Trace(&tr, start, nullptr, nullptr, end, shooter, MASK_SHOT_BODIES);
    if (tr.fraction < 1.0f) {
        Edict *hit = G_TraceEntity(tr);
        if (hit->take_damage) {
            vec3_t dir;
            VectorCopy(aim, dir);
            const bool strong = mode == 2;
            G_TakeDamage(hit, shooter, shooter, dir, tr.endpos, tr.plane.normal, damage, 0,
                         strong ? DFLAG_ENERGY : DFLAG_ELECTRO, strong ? MOD_ELECTRO_STRONG : MOD_ELECTRO_WEAK);
        } else if (shooter->shared.client && !(tr.surface_flags & SURF_NO_IMPACT)) {
            G_MakePlayerNoise(shooter, tr.endpos, NOISE_IMPACT);
        }
    }
    // The beam is spawned whether or not something was hit. On a miss tr.endpos is the full range,
    // so the beam is drawn that far. The shooter's number travels as the event parameter here.
    Edict *beam = G_SpawnEventEntity(EVENT_ELECTRO_BEAM, G_EntityNumber(shooter), start);
    beam->shared.svflags |= SVF_HEARABLE;
    VectorCopy(tr.endpos, beam->shared.s.origin2);
    VectorCopy(shooter->shared.s.angles, beam->shared.s.angles);
}

// ---------------------------------------------------------------------------
// Projectiles

void G_LaunchGrenade(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float fuse,
                     int splash, float radius, int mode) {
    Edict *grenade = ED_Alloc();
    G_InitProjectile(grenade, shooter, start, "grenade", mode);
    vec3_t angles, right, up;
    VecToAngles(aim, angles);
    AngleVectors(angles, nullptr, right, up);
    VectorScale(aim, static_cast<float>(speed), grenade->velocity);
    // The upward toss shrinks as the aim tilts: a level shot has up[2] of 1 and gains 200, one at
    // 45 degrees about 141, and a vertical one nothing. A little random lift is added.
    grenade->velocity[2] += 200.0f * up[2] + 10.0f * G_crandom();
    // A fresh random number is drawn for each axis, so the sideways scatter is not strictly along
    // right.
    for (int i = 0; i < 3; i++)
        grenade->velocity[i] += 10.0f * G_crandom() * right[i];
    VectorSet(grenade->angular_velocity, 300.0f, 300.0f, 300.0f);
    grenade->movetype = MOVETYPE_GRENADE;
    grenade->shared.s.effects |= EF_GRENADE;
    grenade->shared.s.model_index = GI_ModelIndex(mode == 2 ? "models/objects/projectile/glauncher/grenadestrong.md3"
                                                            : "models/objects/projectile/glauncher/grenadeweak.md3");
    grenade->touch = G_GrenadeTouch;
    // The fuse runs out into the same function that a direct hit calls. Only the enemy field tells
    // the two apart.
    grenade->think = G_GrenadeExplode;
    grenade->next_think = level.time + fuse;
    grenade->dmg = damage;
    grenade->radius_damage = splash;
    grenade->damage_radius = radius;
    GI_LinkEntity(grenade);
}

void G_GrenadeTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // The owner pointer refers to the shared part, so that address is compared. Without this test
    // a grenade could go off against the player who threw it.
    if (&other->shared == ent->shared.owner)
        return;
    // Against the sky the grenade disappears without a blast or an event.
    if (surface_flags & SURF_NO_IMPACT) {
        G_FreeEntity(ent);
        return;
    }
    if (other->take_damage) {
        // Must be set before the call: G_GrenadeExplode deals direct damage only to an enemy, and
        // a fuse that runs out leaves none.
        ent->enemy = other;
        G_GrenadeExplode(ent);
        return;
    }
    // Other surfaces only make the bounce heard; the flight itself is left to the movetype and the
    // fuse keeps running.
    G_AddEntityEvent(ent, EVENT_GRENADE_BOUNCE, ent->fire_mode, 1);
}

void G_GrenadeExplode(Edict *ent) {
    Edict *owner = G_OwnerOf(ent);
    const bool strong = ent->fire_mode == 2;
    if (owner->shared.client)
        G_MakePlayerNoise(owner, ent->shared.s.origin, NOISE_IMPACT);
    if (ent->enemy) {
        vec3_t dir;
        // The push points from the grenade to the enemy's origin, since a tumbling grenade's
        // velocity says little about where the blast lies. The damage value serves as knockback
        // too.
        VectorSubtract(ent->enemy->shared.s.origin, ent->shared.s.origin, dir);
        G_TakeDamage(ent->enemy, ent, owner, dir, ent->shared.s.origin, vec3_origin, ent->dmg, ent->dmg, 0,
                     strong ? MOD_GRENADE_STRONG : MOD_GRENADE_WEAK);
    }
    // Kept as written: the blast's radius is the launcher's damage value.
    G_RadiusDamage(ent, owner, static_cast<float>(ent->dmg), ent->enemy, ent->damage_radius, 1,
                   strong ? MOD_GRENADE_SPLASH_STRONG : MOD_GRENADE_SPLASH_WEAK);
    // Last, because the damage calls above still need the grenade's position as it was when it
    // went off.
    G_ProjectileToEvent(ent, EVENT_GRENADE_EXPLOSION, ent->fire_mode);
}

void G_LaunchRocket(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, float radius,
                    int splash, int mode) {
    Edict *rocket = ED_Alloc();
    G_InitProjectile(rocket, shooter, start, "rocket", mode);
    VectorCopy(aim, rocket->move_dir);
    VecToAngles(aim, rocket->shared.s.angles);
    // The aim is scaled as it comes, so the rocket has the given speed only when aim has unit
    // length.
    VectorScale(aim, static_cast<float>(speed), rocket->velocity);
    rocket->movetype = MOVETYPE_FLYMISSILE;
    rocket->shared.s.effects |= EF_ROCKET;
    rocket->shared.s.model_index = GI_ModelIndex(mode == 2 ? "models/objects/projectile/rlauncher/rocket_strong.md3"
                                                           : "models/objects/projectile/rlauncher/rocket_weak.md3");
    rocket->touch = G_RocketTouch;
    // A rocket that hits nothing is removed when its time is up, without exploding. The lifetime
    // below is a whole-number division, so at the halved underwater speeds of 550 and 600 it is 14
    // and 13 seconds.
    rocket->think = G_FreeEntity;
    // Whole seconds: 7 at 1100 units a second, 6 at 1200.
    rocket->next_think = level.time + static_cast<float>(8000 / (speed > 0 ? speed : 1));
    rocket->dmg = damage;
    rocket->radius_damage = splash;
    rocket->damage_radius = radius;
    rocket->shared.s.sound = GI_SoundIndex(mode == 2 ? "sounds/weapons/rocket_strong_fly.ogg"
                                                     : "sounds/weapons/rocket_weak_fly.ogg");
    GI_LinkEntity(rocket);
}

void G_RocketTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (&other->shared == ent->shared.owner)
        return;
    if (surface_flags & SURF_NO_IMPACT) {
        G_FreeEntity(ent);
        return;
    }
    const Impact strong = {150, MOD_ROCKET_STRONG, 50, MOD_ROCKET_SPLASH_STRONG, EVENT_ROCKET_STRONG};
    const Impact weak = {75, MOD_ROCKET_WEAK, 1, MOD_ROCKET_SPLASH_WEAK, EVENT_ROCKET_WEAK};
    vec3_t dir;
    // The push runs from the rocket to the origin of what it struck, so an off-centre hit shoves
    // sideways.
    VectorSubtract(other->shared.s.origin, ent->shared.s.origin, dir);
    G_ProjectileImpact(ent, other, plane, dir, ent->fire_mode == 2 ? strong : weak);
}

void G_LaunchPlasma(Edict *shooter, const vec3_t start, const vec3_t aim, int damage, int speed, int mode) {
    vec3_t dir;
    // The direction is normalised here, so the bolt keeps its speed whatever length aim has.
    VectorNormalize2(aim, dir);
    Edict *plasma = ED_Alloc();
    G_InitProjectile(plasma, shooter, start, "plasma", mode);
    VecToAngles(dir, plasma->shared.s.angles);
    VectorScale(dir, static_cast<float>(speed), plasma->velocity);
    plasma->movetype = MOVETYPE_FLYMISSILE;
    plasma->shared.s.effects |= EF_PLASMA;
    plasma->shared.s.model_index = GI_ModelIndex("models/objects/projectile/plasmagun/proj_plasmagun2.md3");
    plasma->touch = G_PlasmaTouch;
    // After two seconds without a hit the bolt is freed with no blast. At the 2000 units a second
    // G_FirePlasmagun asks for, that is about 4000 units.
    plasma->think = G_FreeEntity;
    plasma->next_think = level.time + 2.0f;
    plasma->dmg = damage;
    // Kept as written: the strong bolt flies with the weak sound and the weak one with the strong.
    plasma->shared.s.sound = GI_SoundIndex(mode == 2 ? "sounds/weapons/plasmagun_weak_fly.ogg"
                                                     : "sounds/weapons/plasmagun_strong_fly.ogg");
    GI_LinkEntity(plasma);
}

void G_PlasmaTouch(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (&other->shared == ent->shared.owner)
        return;
    if (surface_flags & SURF_NO_IMPACT) {
        G_FreeEntity(ent);
        return;
    }
    // The knockback follows the bolt's damage, so a strong hit of 25 also pushes harder than a
    // weak one of 18.
    const Impact strong = {ent->dmg, MOD_PLASMA_STRONG, 20, MOD_PLASMA_SPLASH_STRONG, EVENT_PLASMA_STRONG};
    const Impact weak = {ent->dmg, MOD_PLASMA_WEAK, 20, MOD_PLASMA_SPLASH_WEAK, EVENT_PLASMA_WEAK};
    // The push follows the flight direction. This is the projectile's own velocity array, which
    // stays valid until the impact is turned into its event.
    G_ProjectileImpact(ent, other, plane, ent->velocity, ent->fire_mode == 2 ? strong : weak);
}

// ---------------------------------------------------------------------------
// Player fire routines

void G_FireGunblade(Edict *player, int mode) {
    vec3_t forward, right, start;
    G_AimShot(player, 0.0f, 0.0f, 0.0f, -2.0f, forward, right, start);
    G_ShotEvents(player, mode, TAG_GUNBLADE);
    int damage = frame_quad ? 80 : 20;
    // Quad is applied before the water: 80 becomes 64 and 20 becomes 16. The sweep works out its
    // own damage, so this value reaches only the slash.
    damage = G_UnderWaterDamage(player, damage);
    if (mode == 1)
        G_GunbladeSlash(player, start, forward, damage);
    else
        G_GunbladeStrongSweep(player);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

// Strikes the first client in entity order that is near enough and in front, then returns, so one
// swing hurts one player. If there is none, a short trace looks for a wall to mark.
void G_GunbladeStrongSweep(Edict *player) {
    GameClient *client = G_ClientOf(player);
    int damage = frame_quad ? 200 : 50;
    const int knockback = frame_quad ? 48 : 12;
    damage = G_UnderWaterDamage(player, damage);
    vec3_t forward, right;
    AngleVectors(client->aim_angles, forward, right, nullptr);

    // Kept as written: the sweep reaches through walls, with no line-of-sight test.
    int slots = G_CvarInt(sv_maxclients);
    // Entities past game.maxclients are not clients, so a larger cvar value must not stretch the
    // loop.
    if (slots > game.maxclients)
        slots = game.maxclients;
    for (int n = 1; n <= slots; n++) {
        Edict *other = &game.edicts[n];
        if (other == player || !other->shared.inuse || !other->shared.client)
            continue;
        vec3_t to_other;
        VectorSubtract(other->shared.s.origin, player->shared.s.origin, to_other);
        // Near means origins less than 96 units apart. In front means the half-space ahead: a
        // player exactly to the side has a dot product of 0 and still counts, one behind is
        // negative and is skipped.
        if (VectorLength(to_other) >= SWEEP_RANGE || DotProduct(to_other, forward) < 0.0f || !other->take_damage)
            continue;
        client->shared.ps.last_fire_frame = 0;
        char sound[MAX_QPATH];
        // The remainder plus one picks one of the sounds numbered 1 to 3.
        std::snprintf(sound, sizeof sound, "sounds/weapons/gunblade_strong_hitflesh%i.ogg", G_Rand() % 3 + 1);
        G_EntitySound(player, CHAN_AUTO, GI_SoundIndex(sound), 1.0f, ATTN_NORM);
        vec3_t dir;
        VectorCopy(forward, dir);
        G_TakeDamage(other, player, player, dir, other->shared.s.origin, G_ClientOf(other)->aim_angles, damage,
                     knockback, 0, MOD_GUNBLADE_SWEEP);
        return;
    }

    const vec3_t offset = {0.0f, 0.0f, static_cast<float>(player->view_height) - 8.0f};
    vec3_t start, end;
    G_ProjectFireSource(client, player->shared.s.origin, offset, forward, right, start);
    VectorMA(start, SWEEP_RANGE, forward, end);
    TraceResult tr;
    GI_Trace(&tr, start, nullptr, nullptr, end, player, MASK_SHOT_BODIES);
    // Only the world, entity 0, gets the wall mark; another body in the way produces no event.
    if (tr.fraction < 1.0f && tr.ent == 0) {
        client->shared.ps.last_fire_frame = 0;
        vec3_t angles, dir;
        VecToAngles(forward, angles);
        AngleVectors(angles, dir, nullptr, nullptr);
        Edict *carrier = G_ShotEventEntity(EVENT_SWEEP_WALL, 0, start, player);
        carrier->shared.s.render_flags = 96;
        VectorScale(dir, EVENT_DIR_SCALE, carrier->shared.s.origin2);
    }
}

void G_FireShockwave(Edict *player, int mode) {
    vec3_t forward, right, start;
    G_AimShot(player, 0.0f, 8.0f, -8.0f, -2.0f, forward, right, start);
    G_ShotEvents(player, mode, frame_silenced);
    // Only the strong shot stuns, for 750 in the timer's units, and a new hit replaces what was
    // left.
    if (mode == 2)
        G_ShockwaveStun(player, start, forward, 750);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

void G_FireRiotgun(Edict *player, int mode) {
    vec3_t forward, right, start;
    G_AimShot(player, 0.0f, 0.0f, 0.0f, -2.0f, forward, right, start);
    G_ShotEvents(player, mode, TAG_RIOTGUN);
    // This is the damage of a single pellet: 5 becomes 4 under water, and 20 becomes 16 with quad.
    // Knockback is not reduced by water.
    const int damage = G_UnderWaterDamage(player, frame_quad ? 20 : 5);
    const int knockback = frame_quad ? 48 : 12;
    if (mode == 2)
        G_FirePellets(player, start, forward, damage, knockback, 2000, 2000, 30, DFLAG_PELLET_STRONG,
                      MOD_RIOTGUN_STRONG);
    else
        G_FirePellets(player, start, forward, damage, knockback, 1000, 1000, 15, DFLAG_PELLET_WEAK, MOD_RIOTGUN_WEAK);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

void G_FireGrenadeLauncher(Edict *player, int mode) {
    vec3_t forward, right, start, from;
    G_AimShot(player, 0.0f, 0.0f, 0.0f, -1.0f, forward, right, start);
    // Ends up as the blast radius. Quad therefore widens the blast from 100 to 400, while the
    // damage stays at 150.
    const int value = frame_quad ? 400 : 100;
    const int speed = G_UnderWater(player) ? 1000 / 2 : 1000;
    const float fuse = mode == 2 ? 1.5f : 3.0f;
    G_AddEntityEvent(player, EVENT_MUZZLE_FLASH, frame_silenced, 1);
    // The grenade leaves from the checked point, while the noise below is still reported at the
    // fire source.
    G_LaunchPoint(player, start, forward, from);
    G_LaunchGrenade(player, from, forward, 150, speed, fuse, 150, static_cast<float>(value), mode);
    G_AddEntityEvent(player, mode == 2 ? EVENT_SHOT_STRONG : EVENT_SHOT_WEAK, TAG_GRENADE_LAUNCHER, 1);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

void G_FireRocketLauncher(Edict *player, int mode) {
    vec3_t forward, right, start, from;
    G_AimShot(player, 8.0f, 0.0f, 0.0f, -1.0f, forward, right, start);
    int speed = mode == 2 ? 1200 : 1100;
    // Halving the speed also lengthens the flight, since G_LaunchRocket derives the lifetime from
    // it.
    if (G_UnderWater(player))
        speed /= 2;
    // Here quad raises the splash damage from 100 to 400, while the radius stays at 150; the
    // grenade launcher does it the other way round.
    const int splash = frame_quad ? 400 : 100;
    G_LaunchPoint(player, start, forward, from);
    G_LaunchRocket(player, from, forward, 150, speed, 150.0f, splash, mode);
    G_AddEntityEvent(player, mode == 2 ? EVENT_SHOT_STRONG : EVENT_SHOT_WEAK, TAG_ROCKET_LAUNCHER, 1);
    G_AddEntityEvent(player, EVENT_MUZZLE_FLASH, frame_silenced, 1);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

void G_FirePlasmagun(Edict *player, int mode) {
    GameClient *client = G_ClientOf(player);
    // The withheld frames return before any aiming, so they cause no recoil, event or noise. The
    // weak mode has no such pattern and fires on each call.
    if (mode == 2) {
        // A held strong trigger fires at press frames +0, +4, +7, +9 and
        // every frame after; the frames between give the round back.
        const int since = level.framenum - client->shared.ps.last_fire_frame;
        if (since == 1 || since == 2 || since == 3 || since == 5 || since == 6 || since == 8) {
            // Only what was spent: with infinite ammunition nothing was.
            if (!(G_CvarInt(dmflags) & 0x2000) && client->ammo_row > 0)
                client->lasting.inventory[client->ammo_row] += 1;
            return;
        }
    }
    vec3_t forward, right, start;
    G_AimShot(player, 24.0f, 0.0f, 0.0f, -1.0f, forward, right, start);
    // The bolt starts right at the fire source, 24 units ahead of the player, without going
    // through G_LaunchPoint.
    G_LaunchPlasma(player, start, forward, mode == 2 ? 25 : 18, 2000, mode);
    G_AddEntityEvent(player, mode == 2 ? EVENT_SHOT_STRONG : EVENT_SHOT_WEAK, TAG_PLASMAGUN, 1);
    G_AddEntityEvent(player, EVENT_MUZZLE_FLASH, frame_silenced, 1);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

void G_FireElectrobolt(Edict *player, int mode) {
    vec3_t forward, right, start;
    G_AimShot(player, 0.0f, 0.0f, 0.0f, -2.0f, forward, right, start);
    G_ShotEvents(player, mode, TAG_ELECTROBOLT);
    // The strong bolt does 100 and the weak one 75, with neither quad nor water applied.
    // G_FireBolt also picks the damage type from the mode.
    G_FireBolt(player, start, forward, mode == 2 ? 100 : 75, mode);
    G_MakePlayerNoise(player, start, NOISE_WEAPON_FIRED);
}

// The clients compose obituaries from the means of death themselves.
void G_ObituaryText(Edict *victim, int gender, Edict *attacker, int means, char *message, char *message2) {
    // Both buffers are still terminated, so a caller that prints them gets empty strings. Each
    // needs room for at least one character.
    message[0] = '\0';
    message2[0] = '\0';
}
