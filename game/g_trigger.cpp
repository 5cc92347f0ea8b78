// Triggers: brush volumes that fire their targets when touched, relays and
// counters fired by use, and volumes with an effect of their own: jump pads,
// hurting, gravity, monster jumps and teleporters.

#include <cmath>

#include "game/g_local.h"
#include "game/p_move.h"

namespace {

// trigger_multiple and trigger_once.
constexpr int MULTIPLE_MONSTERS = 0x01;
// The two filters work in opposite ways: monsters need their flag to get in, players need this one
// to be kept out. With neither set, only players fire the trigger.
constexpr int MULTIPLE_NOT_PLAYER = 0x02;
constexpr int MULTIPLE_TRIGGERED = 0x04;

constexpr int COUNTER_NO_MESSAGE = 0x01;
constexpr int PUSH_ONCE = 0x01;

constexpr int HURT_START_OFF = 0x01;
constexpr int HURT_TOGGLE = 0x02;
constexpr int HURT_SILENT = 0x04;
constexpr int HURT_NO_PROTECTION = 0x08;
constexpr int HURT_SLOW = 0x10;

constexpr int TELEPORT_SPECTATOR = 0x01;

constexpr int ET_PUSH_TRIGGER = 5;    // a jump pad is sent to clients as this
constexpr int SVF_EVENT_ONLY = 0x04;  // an event carrier that enters views without origin2
constexpr int TELEPORT_HOLD_TIME = 20;
constexpr float TELEPORT_EXIT_SPEED = 200.0f;

// Frees the trigger one frame later, since callers may still be inside its touch. Clearing touch
// stops it meanwhile, and the non-zero next_think makes G_TriggerFire refuse too.
void G_DisableTrigger(Edict *ent) {
    ent->touch = nullptr;
    ent->next_think = level.time + FRAMETIME;
    ent->think = G_FreeEntity;
}

// Degrees to the 65536 units per turn of delta_angles, to the nearest
// (halves away from zero), wrapped into 16 bits; unusable angles give 0.
std::int16_t G_AngleToShortRounded(float degrees) {
    // Multiplied before the division, so a half unit comes out exactly half.
    double units = static_cast<double>(degrees) * 65536.0 / 360.0;
    // An infinite or NaN angle would pass through fmod as NaN, and converting that to an integer
    // is undefined.
    if (!std::isfinite(units))
        return 0;
    units = std::round(std::fmod(units, 65536.0));
    // fmod has brought the value within one turn, so it fits a long. An angle of 270 gives 49152,
    // stored as -16384, the same value that -90 gives.
    const long wrapped = static_cast<long>(units) & 0xffff;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(wrapped));
}

}  // namespace

// Angles of zero leave move_dir alone, which means "no direction". Solid and svflags are assigned
// here, so a spawn function that wants other values must set them after this call.
void G_InitTrigger(Edict *ent) {
    if (!VectorCompare(ent->shared.s.angles, vec3_origin))
        G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    ent->shared.solid = SOLID_TRIGGER;
    ent->movetype = MOVETYPE_NONE;
    GI_SetModel(ent, ent->model);
    ent->shared.svflags = SVF_NOCLIENT;
}

// ---------------------------------------------------------------------------
// trigger_multiple, trigger_once

void G_TriggerRearm(Edict *ent) { ent->next_think = 0.0f; }

// next_think doubles as the busy mark: non-zero means that the trigger is waiting to re-arm or to
// be freed, and a new firing is ignored.
void G_TriggerFire(Edict *ent) {
    if (ent->next_think != 0.0f)   // still waiting
        return;
    G_FireTargets(ent, ent->activator);
    // Firing can free the trigger itself, for instance when it is among its own targets; its
    // fields must not be written after that.
    if (!ent->shared.inuse)
        return;
    // A positive wait re-arms the trigger after that many seconds. A negative one, as trigger_once
    // and trigger_counter set, makes this firing the last.
    if (ent->wait > 0.0f) {
        ent->think = G_TriggerRearm;
        ent->next_think = level.time + ent->wait;
    } else {
        // Fired once: the slot goes a moment later, not under its own touch.
        G_DisableTrigger(ent);
    }
}

// Fired by another entity, so the player, monster and facing tests of the touch path do not apply.
void G_UseTriggerMultiple(Edict *ent, Edict *other, Edict *activator) {
    ent->activator = activator;
    G_TriggerFire(ent);
}

void G_TouchTriggerMultiple(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (other->shared.client) {
        if (ent->spawnflags & MULTIPLE_NOT_PLAYER)
            return;
    } else if (other->shared.svflags & SVF_MONSTER) {
        if (!(ent->spawnflags & MULTIPLE_MONSTERS))
            return;
    } else {
        return;
    }
    // With a direction set, the toucher must face within 90 degrees of it; a negative dot product
    // means that it looks the other way.
    if (!VectorCompare(ent->move_dir, vec3_origin)) {
        vec3_t forward;
        AngleVectors(other->shared.s.angles, forward, nullptr, nullptr);
        if (DotProduct(forward, ent->move_dir) < 0.0f)
            return;
    }
    ent->activator = other;
    G_TriggerFire(ent);
}

// The first use only arms the volume, and later uses fire it. It is linked again so that the new
// solid type takes effect.
void G_UseTriggerEnable(Edict *ent, Edict *other, Edict *activator) {
    ent->shared.solid = SOLID_TRIGGER;
    ent->use = G_UseTriggerMultiple;
    GI_LinkEntity(ent);
}

void Spawn_trigger_multiple(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    if (ent->sounds) {
        // Only the first character counts, and anything but 1, 2 or 3 leaves the trigger silent.
        switch (ent->sounds[0]) {
        case '1': ent->noise_sound = GI_SoundIndex("sound/misc/secret.wav"); break;
        case '2': ent->noise_sound = GI_SoundIndex("sound/misc/talk.wav"); break;
        case '3': ent->noise_sound = GI_SoundIndex("sound/misc/trigger1.wav"); break;
        default: break;
        }
    }
    // Only an exact 0 counts as unset, so the -1 from Spawn_trigger_once gets through.
    if (!ent->wait)
        ent->wait = 0.2f;
    ent->touch = G_TouchTriggerMultiple;
    ent->movetype = MOVETYPE_NONE;
    ent->shared.svflags |= SVF_NOCLIENT;
    if (ent->spawnflags & MULTIPLE_TRIGGERED) {
        ent->shared.solid = SOLID_NOT;
        ent->use = G_UseTriggerEnable;
    } else {
        ent->shared.solid = SOLID_TRIGGER;
        ent->use = G_UseTriggerMultiple;
    }
    if (!VectorCompare(ent->shared.s.angles, vec3_origin))
        G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    GI_SetModel(ent, ent->model);
    GI_LinkEntity(ent);
}

void Spawn_trigger_once(Edict *ent) {
    // Its 1 means "triggered", which the multiple trigger spells 4.
    if (ent->spawnflags & 1) {
        vec3_t centre;
        VectorMA(ent->shared.mins, 0.5f, ent->shared.size, centre);
        // Left set, this bit would be read as MULTIPLE_MONSTERS and let monsters fire the trigger.
        ent->spawnflags &= ~1;
        ent->spawnflags |= MULTIPLE_TRIGGERED;
        G_DPrint("fixed TRIGGERED flag on %s at %s\n", ent->classname, VectorToString(centre));
    }
    // Set before the shared spawn code, which would turn an unset wait into 0.2 and make the
    // trigger repeat.
    ent->wait = -1.0f;
    Spawn_trigger_multiple(ent);
}

// ---------------------------------------------------------------------------
// Relays, counters, always

void G_UseTriggerRelay(Edict *ent, Edict *other, Edict *activator) { G_FireTargets(ent, activator); }

void Spawn_trigger_relay(Edict *ent) { ent->use = G_UseTriggerRelay; }

void G_UseTriggerCounter(Edict *ent, Edict *other, Edict *activator) {
    // Already completed; uses that arrive before the entity is freed change nothing.
    if (ent->count == 0)
        return;
    ent->count--;
    // A count of 3 shows "2 more to go...", then "1 more to go...", and the third use completes
    // the sequence and fires.
    if (ent->count) {
        if (!(ent->spawnflags & COUNTER_NO_MESSAGE)) {
            G_CenterPrintMsg(activator, "%i more to go...", ent->count);
            G_EntitySound(activator, CHAN_AUTO, GI_SoundIndex("sound/misc/talk1.wav"), 1.0f, ATTN_IDLE);
        }
        return;
    }
    if (!(ent->spawnflags & COUNTER_NO_MESSAGE)) {
        G_CenterPrintMsg(activator, "Sequence completed!");
        G_EntitySound(activator, CHAN_AUTO, GI_SoundIndex("sound/misc/talk1.wav"), 1.0f, ATTN_IDLE);
    }
    ent->activator = activator;
    // The wait of -1 set at spawn makes G_TriggerFire fire the targets and then retire the
    // counter.
    G_TriggerFire(ent);
}

void Spawn_trigger_counter(Edict *ent) {
    ent->wait = -1.0f;
    if (!ent->count)
        ent->count = 2;
    ent->use = G_UseTriggerCounter;
}

void Spawn_trigger_always(Edict *ent) {
    // The delay lets the rest of the map spawn first.
    if (ent->delay < 0.2f)
        ent->delay = 0.2f;
    // There is no player at map start, so the entity acts as its own activator.
    G_FireTargets(ent, ent);
}

// ---------------------------------------------------------------------------
// Jump pads

void G_FindJumpPadTarget(Edict *ent) {
    // Runs as a think one frame after the pad spawned, so that a target later in the map exists by
    // then. Until it has run, G_TouchJumpPad finds no target and does nothing.
    ent->move_target = G_PickTarget(ent->target);
    if (!ent->move_target)
        G_FreeEntity(ent);
}

void G_TouchJumpPad(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // On a jump pad, wait is the time until which it rests, not a length in seconds.
    if (ent->wait >= level.time)   // re-arming
        return;
    if (!other->shared.client)
        return;
    GameClient *client = G_ClientOf(other);
    if (client->shared.ps.move.type != PM_NORMAL)
        return;
    const Edict *target = ent->move_target;
    if (!target || !target->shared.inuse)   // not found yet, or gone
        return;

    const float gravity = sv_gravity ? sv_gravity->value : 800.0f;
    vec3_t centre;
    for (int k = 0; k < 3; k++)
        centre[k] = (ent->shared.absmin[k] + ent->shared.absmax[k]) * 0.5f;
    const float dz = target->shared.s.origin[2] - centre[2];
    // The time to fall from the target's height, which is also the time to rise to it. A height of
    // 400 under gravity 800 gives 1 second. A target below gives NaN and zero gravity infinity,
    // both caught by the next test.
    const float t = std::sqrt(dz / (0.5f * gravity));
    // A target not above the pad, or no gravity to bring the player down,
    // has no arc: the pad goes.
    if (!(t > 0.0f) || !std::isfinite(t)) {
        G_DisableTrigger(ent);
        return;
    }

    vec3_t launch;
    VectorSubtract(target->shared.s.origin, centre, launch);
    // Height is dropped so that the normalised vector and dist cover level ground only.
    launch[2] = 0.0f;
    const float dist = VectorNormalize(launch);   // straight above stays zero
    VectorScale(launch, dist / t, launch);
    // Rising at t times gravity brings the player to the top of the arc just at the target. In the
    // example that is 800 up, and a target 300 away adds 300 sideways. Set after the scaling,
    // which would otherwise change it.
    launch[2] = t * gravity;
    if (!std::isfinite(launch[0]) || !std::isfinite(launch[1]) || !std::isfinite(launch[2])) {
        G_DisableTrigger(ent);
        return;
    }

    client->jump_pad_time = level.time;
    VectorCopy(launch, other->velocity);
    // Kept equal to the new velocity, so that comparing the two shows no sudden change from the
    // launch.
    VectorCopy(launch, client->prev_velocity);
    G_AddEntityEvent(other, EV_JUMP_PAD, G_EntityNumber(ent), 1);

    if (ent->spawnflags & PUSH_ONCE)
        G_DisableTrigger(ent);
    else
        ent->wait = level.time + 0.2f;
}

void Spawn_trigger_push(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitTrigger(ent);
    GI_SoundIndex("sound/world/jumppad.wav");
    ent->touch = G_TouchJumpPad;
    ent->think = G_FindJumpPadTarget;
    // The search for the target waits a frame, as the entities of the map are still being spawned.
    ent->next_think = level.time + FRAMETIME;
    // Undoes what G_InitTrigger set, because clients need to see the pad; it has to follow that
    // call.
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->shared.s.type = ET_PUSH_TRIGGER;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Hurting

void G_TouchTriggerHurt(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (!other->take_damage)
        return;
    // Rate-limited per trigger, not per victim.
    if (ent->timestamp > level.time)
        return;
    // One victim's hit holds off the others until the time is up: a frame normally, a second with
    // HURT_SLOW.
    ent->timestamp = level.time + ((ent->spawnflags & HURT_SLOW) ? 1.0f : FRAMETIME);
    // Damage can come every frame, so the sound is limited to frames whose number divides by ten.
    if (!(ent->spawnflags & HURT_SILENT) && level.framenum % 10 == 0)
        G_EntitySound(other, CHAN_AUTO, ent->noise_sound, 1.0f, ATTN_IDLE);
    vec3_t dir = {0.0f, 0.0f, 0.0f};
    G_TakeDamage(other, ent, ent, dir, other->shared.s.origin, vec3_origin, ent->dmg, ent->dmg,
                 (ent->spawnflags & HURT_NO_PROTECTION) ? DFLAG_UNSTOPPABLE : 0, MOD_TRIGGER_HURT);
}

void G_UseTriggerHurt(Edict *ent, Edict *other, Edict *activator) {
    // Each use flips the volume between solid and not; linking it again makes the change take
    // effect.
    ent->shared.solid = ent->shared.solid == SOLID_NOT ? SOLID_TRIGGER : SOLID_NOT;
    GI_LinkEntity(ent);
    if (!(ent->spawnflags & HURT_TOGGLE))
        ent->use = nullptr;
}

void Spawn_trigger_hurt(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    G_InitTrigger(ent);
    ent->noise_sound = GI_SoundIndex("sound/world/electro.wav");
    ent->touch = G_TouchTriggerHurt;
    if (!ent->dmg)
        ent->dmg = 5;
    // Must follow G_InitTrigger, which makes every trigger solid.
    ent->shared.solid = (ent->spawnflags & HURT_START_OFF) ? SOLID_NOT : SOLID_TRIGGER;
    if (ent->spawnflags & HURT_TOGGLE)
        ent->use = G_UseTriggerHurt;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Gravity and monster jumps

void G_TouchTriggerGravity(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    // The scale stays with the entity after it leaves the volume, as nothing here restores the old
    // one.
    other->gravity_scale = ent->gravity_scale;
}

void Spawn_trigger_gravity(Edict *ent) {
    if (!spawn_temp.gravity) {
        G_DPrint("trigger_gravity without gravity set at %s\n", VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    if (G_DropModelless(ent))
        return;
    G_InitTrigger(ent);
    // Read as an integer: "0.5" gives 0.
    ent->gravity_scale = static_cast<float>(Zv_ParseInt(spawn_temp.gravity));
    ent->touch = G_TouchTriggerGravity;
}

void G_TouchMonsterJump(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (other->flags & (FL_FLY | FL_SWIM))
        return;
    if (other->shared.s.effects & EF_CORPSE)
        return;
    if (!(other->shared.svflags & SVF_MONSTER))
        return;
    // Sideways speed is set on each touch, even in the air. The upward push below is given only
    // from the ground, so a monster still inside the volume is not lifted again and again.
    other->velocity[0] = ent->move_dir[0] * ent->speed;
    other->velocity[1] = ent->move_dir[1] * ent->speed;
    if (!other->ground_entity)
        return;
    other->ground_entity = nullptr;
    // The third part of move_dir is the jump speed from the map's height key, not part of a
    // direction.
    other->velocity[2] = ent->move_dir[2];
}

void Spawn_trigger_monsterjump(Edict *ent) {
    if (G_DropModelless(ent))
        return;
    if (!ent->speed)
        ent->speed = 200.0f;
    const int height = spawn_temp.height ? spawn_temp.height : 200;
    // All-zero angles mean "no direction" to G_InitTrigger. 360 degrees points the same way as 0
    // but passes its test.
    if (ent->shared.s.angles[YAW] == 0.0f)
        ent->shared.s.angles[YAW] = 360.0f;   // so that the direction is taken
    G_InitTrigger(ent);
    ent->touch = G_TouchMonsterJump;
    // Written after G_InitTrigger, which would overwrite it with the vertical part of the
    // direction.
    ent->move_dir[2] = static_cast<float>(height);
}

// ---------------------------------------------------------------------------
// Teleporters

void G_TouchTeleporter(Edict *ent, Edict *other, Plane *plane, int surface_flags) {
    if (!other->shared.client)
        return;
    GameClient *client = G_ClientOf(other);
    MoveState &move = client->shared.ps.move;
    // A spectator teleporter takes spectators only; an ordinary one takes every client but the
    // dead.
    if (ent->spawnflags & TELEPORT_SPECTATOR) {
        if (move.type != PM_SPECTATOR)
            return;
    } else if (move.type == PM_DEAD) {
        return;
    }

    // Looked up at each touch, so the destination may spawn after the teleporter.
    const Edict *dest = G_FindByFieldString(nullptr, &Edict::targetname, ent->target);
    if (!dest) {
        G_DPrint("Couldn't find destination.\n");
        return;
    }

    // Taken out of the world before the origin changes, and linked again only at the end, once the
    // place is cleared.
    GI_UnlinkEntity(other);
    VectorCopy(dest->shared.s.origin, other->shared.s.origin);
    // Both origins are set to the destination, so nothing is left pointing back at the old place.
    VectorCopy(dest->shared.s.origin, other->shared.s.origin2);
    G_AddEntityEvent(other, EV_TELEPORT, 0, 1);
    VectorClear(other->velocity);
    move.hold_time = TELEPORT_HOLD_TIME;
    move.flags |= MOVEFLAG_TELEPORTED;

    const int number = G_EntityNumber(other);
    // The departure effect sits at the teleporter's own origin. The arrival effect uses the
    // player's, which is already the destination by now. Both carry the player's number in frame.
    Edict *out = G_SpawnEventEntity(EV_PLAYER_TELEPORT_OUT, 0, ent->shared.s.origin);
    out->shared.svflags |= SVF_EVENT_ONLY;
    out->shared.s.frame = number;
    Edict *in = G_SpawnEventEntity(EV_PLAYER_TELEPORT_IN, 0, other->shared.s.origin);
    in->shared.svflags |= SVF_EVENT_ONLY;
    in->shared.s.frame = number;

    // View angles are the client's command angles plus this delta, so it holds the difference:
    // facing 90 with a command of 30 needs 60 degrees, or 10923 units.
    for (int i = 0; i < 3; i++)
        move.delta_angles[i] = G_AngleToShortRounded(dest->shared.s.angles[i] - client->level_data.command_angles[i]);

    // The body turns only about the vertical axis and stays upright; pitch and roll go to the view
    // alone.
    VectorSet(other->shared.s.angles, 0.0f, dest->shared.s.angles[YAW], 0.0f);
    VectorCopy(dest->shared.s.angles, client->shared.ps.view_angles);
    VectorCopy(dest->shared.s.angles, client->aim_angles);
    vec3_t forward;
    AngleVectors(dest->shared.s.angles, forward, nullptr, nullptr);
    // The player leaves at 200 units a second along the destination's view, whatever the speed on
    // entering.
    VectorScale(forward, TELEPORT_EXIT_SPEED, other->velocity);

    // Clears the arrival point of other bodies before the player is linked there.
    G_TelefragBox(other);
    GI_LinkEntity(other);
}

void Spawn_trigger_teleport(Edict *ent) {
    if (!ent->target) {
        G_DPrint("teleporter without a target.\n");
        G_FreeEntity(ent);
        return;
    }
    if (G_DropModelless(ent))
        return;
    G_InitTrigger(ent);
    // Both keys have been checked by now: the touch function looks up ent->target without testing
    // it.
    ent->touch = G_TouchTeleporter;
}

// Players are placed exactly on this origin, so raising it by 16 makes them arrive above the point
// set in the map.
void Spawn_info_teleport_destination(Edict *ent) { ent->shared.s.origin[2] += 16.0f; }
