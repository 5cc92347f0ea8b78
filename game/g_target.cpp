// Targets: point entities that act when fired. Sounds, events, help texts,
// secrets and goals, explosions, level exits, splashes, spawners,
// cross-level bits, the damaging laser, earthquakes, reference points and
// prints.

#include <cmath>
#include <cstring>

#include "game/g_local.h"

namespace {

// Either looped bit turns use into an on/off switch; they differ only in whether the sound is
// already running when the map starts.
constexpr int SPEAKER_LOOPED_ON = 0x01;
constexpr int SPEAKER_LOOPED_OFF = 0x02;
constexpr int SPEAKER_RELIABLE = 0x04;
constexpr int CHAN_RELIABLE_VOICE = CHAN_VOICE | CHAN_RELIABLE;

constexpr int HELP_FIRST = 0x01;
constexpr int DF_ALLOW_EXIT = 0x1000;

// Serves as the map's "start on" setting and afterwards as the running state that G_UseTargetLaser
// flips.
constexpr int LASER_ON = 0x0001;
constexpr int LASER_WIDE = 0x0040;
constexpr int LASER_SPARKS = static_cast<int>(0x80000000u);   // the next wall hit shows sparks
constexpr int ET_BEAM = 2;
constexpr int FL_IMMUNE_LASER = 0x4;
constexpr int MASK_SHOT = 0x6000001;                            // solid, bodies, corpses
constexpr float LASER_RANGE = 2048.0f;
// Bodies a beam goes through in one think; more are out of its reach.
constexpr int LASER_MAX_HITS = 32;

constexpr int PRINT_ACTIVATOR_ONLY = 0x04;

// The table is searched in order and the first flag found wins, so a laser with 0x02 and 0x08 both
// set takes the skin of 0x02.
struct LaserColour {
    int spawnflag;
    std::uint32_t skin;
};
constexpr LaserColour laser_colours[] = {
    {0x02, 0x4C0000DCu}, {0x04, 0x4C00DC00u}, {0x08, 0x4CDC0000u}, {0x10, 0x4C00DCDCu}, {0x20, 0x4C00FFFFu},
};

// Assigns svflags and does not add to them, so any flag that must survive has to be set after this
// call.
void G_Hide(Edict *ent) { ent->shared.svflags = SVF_NOCLIENT; }

}  // namespace

// ---------------------------------------------------------------------------
// Events and sounds

void G_UseTargetTempEntity(Edict *ent, Edict *other, Edict *activator) {
    // The map's style value is sent as the event number itself.
    G_SpawnEventEntity(ent->style, 0, ent->shared.s.origin);
}

void Spawn_target_temp_entity(Edict *ent) { ent->use = G_UseTargetTempEntity; }

void G_UseTargetSpeaker(Edict *ent, Edict *other, Edict *activator) {
    if (ent->spawnflags & (SPEAKER_LOOPED_ON | SPEAKER_LOOPED_OFF)) {
        // The entity's own sound field is the state: non-zero means playing, and each use swaps it
        // between 0 and the stored index.
        ent->shared.s.sound = ent->shared.s.sound ? 0 : ent->noise_sound;
        return;
    }
    const int channel = (ent->spawnflags & SPEAKER_RELIABLE) ? CHAN_RELIABLE_VOICE : CHAN_VOICE;
    G_SoundAt(ent->shared.s.origin, ent, channel, ent->noise_sound, ent->volume, ent->attenuation);
}

void Spawn_target_speaker(Edict *ent) {
    if (!spawn_temp.noise) {
        G_DPrint("target_speaker with no noise set at %s\n", VectorToString(ent->shared.s.origin));
        return;
    }
    char name[MAX_QPATH];
    // A name with ".wav" anywhere in it is taken as it is; otherwise the ending is added, so
    // "world/hum" becomes "world/hum.wav".
    if (std::strstr(spawn_temp.noise, ".wav"))
        Zv_strncpyz(name, spawn_temp.noise, sizeof name);
    else
        Com_sprintf(name, sizeof name, "%s.wav", spawn_temp.noise);
    ent->noise_sound = GI_SoundIndex(name);
    if (!ent->volume)
        ent->volume = 1.0f;
    // The other looped flag leaves the sound field alone, so that speaker stays silent until its
    // first use.
    if (ent->spawnflags & SPEAKER_LOOPED_ON)
        ent->shared.s.sound = ent->noise_sound;
    ent->use = G_UseTargetSpeaker;
    // A looping speaker is sent to clients; one that plays once is not.
    if (!(ent->spawnflags & (SPEAKER_LOOPED_ON | SPEAKER_LOOPED_OFF)))
        ent->shared.svflags |= SVF_NOCLIENT;
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Help, secrets and goals

void G_UseTargetHelp(Edict *ent, Edict *other, Edict *activator) {
    char *text = (ent->spawnflags & HELP_FIRST) ? game.help_text1 : game.help_text2;
    // The size of help_text1 bounds the copy into either text, so the two buffers must stay
    // equally large.
    Zv_strncpyz(text, ent->message, sizeof game.help_text1);
    game.help_changed++;
}

void Spawn_target_help(Edict *ent) {
    if (!ent->message)
        G_DPrint("%s with no message at %s\n", ent->classname, VectorToString(ent->shared.s.origin));
    // An entity without a message is dropped here, so G_UseTargetHelp can copy ent->message
    // without a test.
    if (G_CvarOn(deathmatch) || !ent->message) {
        G_FreeEntity(ent);
        return;
    }
    ent->use = G_UseTargetHelp;
}

namespace {

// Shared end of secrets and goals: each counts once, because the entity is freed after its first
// use. The targets are fired before that, while its fields can still be read.
void G_UseFoundTarget(Edict *ent, Edict *activator, int *found) {
    G_EntitySound(ent, CHAN_VOICE, ent->noise_sound, 1.0f, ATTN_IDLE);
    (*found)++;
    G_FireTargets(ent, activator);
    if (ent->shared.inuse)
        G_FreeEntity(ent);
}

// Secrets and goals count only in single-player games.
bool G_SpawnFoundTarget(Edict *ent, int *total) {
    // False tells the caller that the entity is already freed and must not be given a use
    // function.
    if (G_CvarOn(deathmatch)) {
        G_FreeEntity(ent);
        return false;
    }
    ent->noise_sound = GI_SoundIndex(spawn_temp.noise ? spawn_temp.noise : "sound/misc/secret.wav");
    G_Hide(ent);
    (*total)++;
    return true;
}

}  // namespace

void G_UseTargetSecret(Edict *ent, Edict *other, Edict *activator) {
    // The found counter paired here with level.total_secrets must be of the same kind as the total
    // raised at spawn, or the level's tally goes wrong.
    G_UseFoundTarget(ent, activator, &level.found_secrets);
}

void G_UseTargetGoal(Edict *ent, Edict *other, Edict *activator) {
    G_UseFoundTarget(ent, activator, &level.found_goals);
}

void Spawn_target_secret(Edict *ent) {
    if (G_SpawnFoundTarget(ent, &level.total_secrets))
        ent->use = G_UseTargetSecret;
}

void Spawn_target_goal(Edict *ent) {
    if (G_SpawnFoundTarget(ent, &level.total_goals))
        ent->use = G_UseTargetGoal;
}

// ---------------------------------------------------------------------------
// Explosions, splashes

void G_TargetExplosionExplode(Edict *ent) {
    G_SpawnEventEntity(EV_EXPLOSION, 0, ent->shared.s.origin);
    const float damage = static_cast<float>(ent->dmg);
    // The blast reaches 40 units further than its damage figure: a dmg of 100 gives a radius of
    // 140. The stored activator is credited as the attacker.
    G_RadiusDamage(ent, ent->activator, damage, nullptr, damage + 40.0f, 1, MOD_TARGET_EXPLOSION);
    // Its targets fire now: the delay was spent before the blast.
    const float delay = ent->delay;
    ent->delay = 0.0f;
    G_FireTargets(ent, ent->activator);
    // The delay is put back so that a later use waits again, unless firing the targets freed this
    // entity.
    if (ent->shared.inuse)
        ent->delay = delay;
}

void G_UseTargetExplosion(Edict *ent, Edict *other, Edict *activator) {
    // Stored because a delayed blast runs as a think, which gets no activator argument. A second
    // use before the blast replaces the activator and starts the delay again.
    ent->activator = activator;
    if (ent->delay == 0.0f) {
        G_TargetExplosionExplode(ent);
        return;
    }
    ent->think = G_TargetExplosionExplode;
    ent->next_think = level.time + ent->delay;
}

void Spawn_target_explosion(Edict *ent) {
    ent->use = G_UseTargetExplosion;
    G_Hide(ent);
}

void G_UseTargetSplash(Edict *ent, Edict *other, Edict *activator) {
    Edict *splash = G_SpawnEventEntity(EV_SPLASH, DirToByte(ent->move_dir), ent->shared.s.origin);
    splash->shared.s.render_flags = ent->count;
    // Black means that no colour was set and sends skin 0, which a real colour cannot produce
    // because its top byte is 0xFF.
    if (VectorCompare(ent->color, vec3_origin)) {
        splash->shared.s.skin = 0;
    } else {
        // Packs the colour with red in the lowest byte: (1, 0.5, 0) becomes 255, 127 and 0, giving
        // 0xFF007FFF. The mask keeps an out-of-range part from spilling into its neighbours.
        std::uint32_t skin = 0xFF000000u;
        for (int k = 0; k < 3; k++)
            skin |= (static_cast<std::uint32_t>(Zv_TruncToInt(ent->color[k] * 255.0f)) & 0xffu) << (8 * k);
        splash->shared.s.skin = static_cast<std::int32_t>(skin);
    }
    // With no dmg the splash is only an effect.
    if (ent->dmg) {
        const float damage = static_cast<float>(ent->dmg);
        G_RadiusDamage(ent, activator, damage, nullptr, damage + 40.0f, 1, MOD_SPLASH);
    }
}

void Spawn_target_splash(Edict *ent) {
    ent->use = G_UseTargetSplash;
    G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    // A count of 0 counts as unset. The value is what G_UseTargetSplash sends in render_flags.
    if (!ent->count)
        ent->count = 32;
    G_Hide(ent);
}

// ---------------------------------------------------------------------------
// Level exits

void G_UseTargetChangelevel(Edict *ent, Edict *other, Edict *activator) {
    // Once an intermission has begun, further touches of the exit must not start it again.
    if (level.intermission_time != 0.0f)
        return;
    const bool dm = G_CvarOn(deathmatch);
    // Slot 1 is the first client, the only player here outside deathmatch; a dead player cannot
    // leave the level.
    if (!dm && game.edicts[1].health <= 0)
        return;
    if (dm && !(G_CvarInt(dmflags) & DF_ALLOW_EXIT)) {
        // No leaving: the exit kills whoever walks into it.
        if (other && other != game.edicts) {
            vec3_t dir = {0.0f, 0.0f, 0.0f};
            // Ten times full health, so 1000 damage for a max_health of 100.
            G_TakeDamage(other, ent, ent, dir, other->shared.s.origin, vec3_origin, 10 * other->max_health, 1000,
                         0, MOD_EXIT);
        }
        return;
    }
    if (dm && activator && activator->shared.client)
        G_PrintMsg(nullptr, 2, "%s exited the level.\n", G_ClientOf(activator)->lasting.name);
    // A star in the map name starts afresh: the low eight cross-level bits are cleared, the same
    // eight that G_TargetCrosslevelThink reads.
    if (ent->map && std::strchr(ent->map, '*'))
        game.cross_level_flags &= ~0xff;
    G_StartIntermission(ent);
}

void Spawn_target_changelevel(Edict *ent) {
    // G_StartIntermission is handed this entity as the exit, so one without a map is dropped
    // before it can be used.
    if (!ent->map) {
        G_DPrint("target_changelevel with no map at %s\n", VectorToString(ent->shared.s.origin));
        G_FreeEntity(ent);
        return;
    }
    ent->use = G_UseTargetChangelevel;
    G_Hide(ent);
}

// ---------------------------------------------------------------------------
// Spawners and blasters

void G_UseTargetSpawner(Edict *ent, Edict *other, Edict *activator) {
    Edict *spawned = ED_Alloc();
    // The target text names the class to spawn, not an entity to fire. The pointer is shared with
    // the spawner, not copied.
    spawned->classname = ent->target;
    VectorCopy(ent->shared.s.origin, spawned->shared.s.origin);
    VectorCopy(ent->shared.s.angles, spawned->shared.s.angles);
    // What a spawn function reads besides the entity belongs to the map's
    // last block, not to this one.
    spawn_temp = SpawnTemp{};
    ED_CallSpawn(spawned);
    if (!spawned->shared.inuse)   // its spawn function refused it
        return;
    // The spawn function may already have linked the entity. It is taken out while G_TelefragBox
    // clears its place, then linked at its final position.
    GI_UnlinkEntity(spawned);
    G_TelefragBox(spawned);
    GI_LinkEntity(spawned);
    // move_dir was already scaled at spawn, so it is the full velocity: a speed of 300 gives a
    // vector 300 long.
    if (ent->speed)
        VectorCopy(ent->move_dir, spawned->velocity);
}

void Spawn_target_spawner(Edict *ent) {
    ent->use = G_UseTargetSpawner;
    G_Hide(ent);
    if (ent->speed) {
        G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
        // From here on move_dir is a velocity and no longer a unit direction. Without a speed it
        // is neither set nor read.
        VectorScale(ent->move_dir, ent->speed, ent->move_dir);
    }
}

void G_UseTargetBlaster(Edict *ent, Edict *other, Edict *activator) {}

void Spawn_target_blaster(Edict *ent) {
    ent->use = G_UseTargetBlaster;
    G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
    ent->noise_sound = GI_SoundIndex("sound/weapons/laser2.wav");
    if (!ent->dmg)
        ent->dmg = 15;
    if (!ent->speed)
        ent->speed = 1000.0f;
    G_Hide(ent);
}

// ---------------------------------------------------------------------------
// Cross-level bits

void G_UseTargetCrosslevelTrigger(Edict *ent, Edict *other, Edict *activator) {
    // The bits live in game, not level, so a target on a later map can test them. The trigger
    // works once and is then freed.
    game.cross_level_flags |= ent->spawnflags;
    G_FreeEntity(ent);
}

void Spawn_target_crosslevel_trigger(Edict *ent) {
    G_Hide(ent);
    ent->use = G_UseTargetCrosslevelTrigger;
}

void G_TargetCrosslevelThink(Edict *ent) {
    // All the bits asked for must be set. With spawnflags 5, stored flags of 7 pass because 7 & 5
    // is 5, while 4 fails. Nothing here schedules another look, so the test is not repeated.
    if (ent->spawnflags != (game.cross_level_flags & 0xff & ent->spawnflags))
        return;
    G_FireTargets(ent, ent);
    if (ent->shared.inuse)
        G_FreeEntity(ent);
}

void Spawn_target_crosslevel_target(Edict *ent) {
    // The test runs by think, not by use, and needs a delay; an unset one becomes one second after
    // spawning.
    if (!ent->delay)
        ent->delay = 1.0f;
    G_Hide(ent);
    ent->think = G_TargetCrosslevelThink;
    ent->next_think = level.time + ent->delay;
}

// ---------------------------------------------------------------------------
// Lasers

void G_TargetLaserThink(Edict *ent) {
    // For a timed beam, wait holds the moment it ends, set by G_TargetLaserOn. A delay of 0 means
    // no limit, and wait is then ignored.
    if (ent->delay != 0.0f && ent->wait < level.time) {
        // A timed beam is spent: it tells its owner and goes.
        Edict *owner = G_EntityFor(ent->shared.owner);
        if (owner && owner->shared.inuse && owner->use)
            owner->use(owner, ent, ent->activator);
        G_FreeEntity(ent);
        return;
    }

    // Read before the aim below can raise the flag. A beam just switched on gives 8 sparks, while
    // one whose flag is raised by this think's turn gives 4.
    const int sparks = (ent->spawnflags & LASER_SPARKS) ? 8 : 4;
    // A beam with an enemy is aimed anew each think at the centre of the enemy's box. When the
    // enemy is gone, it keeps its last direction.
    if (ent->enemy && ent->enemy->shared.inuse) {
        vec3_t last, point;
        VectorCopy(ent->move_dir, last);
        for (int k = 0; k < 3; k++)
            point[k] = (ent->enemy->shared.absmin[k] + ent->enemy->shared.absmax[k]) * 0.5f;
        VectorSubtract(point, ent->shared.s.origin, ent->move_dir);
        VectorNormalize(ent->move_dir);
        // A moved beam meets the wall at a new point, so the next wall hit shows sparks again.
        if (!VectorCompare(ent->move_dir, last))
            ent->spawnflags |= LASER_SPARKS;
    }

    vec3_t start, end;
    VectorCopy(ent->shared.s.origin, start);
    VectorMA(start, LASER_RANGE, ent->move_dir, end);
    Edict *ignore = ent;
    TraceResult tr{};
    tr.fraction = 1.0f;
    VectorCopy(start, tr.endpos);
    // Through bodies, damaging each, until a wall or another entity stops
    // it; bounded, and ended when two bodies in a row give no headway (two
    // boxes that overlap would otherwise hand the beam to each other).
    int stalled = 0;
    for (int hits = 0; hits < LASER_MAX_HITS; hits++) {
        GI_Trace(&tr, start, nullptr, nullptr, end, ignore, MASK_SHOT);
        // Nothing was in the way, and endpos is the full range of the beam.
        if (tr.fraction == 1.0f)
            break;
        // Checked before the number is used as an index into game.edicts.
        if (tr.ent < 0 || tr.ent >= game.num_edicts)
            break;
        Edict *hit = &game.edicts[tr.ent];
        // Immunity and team only spare the body its damage; whether the beam goes on is decided
        // separately below.
        if (hit->take_damage && !(hit->flags & FL_IMMUNE_LASER) && !G_SameCTFTeam(hit, ent->activator)) {
            vec3_t dir;
            VectorCopy(ent->move_dir, dir);
            // count carries the means of death, stored there by Spawn_target_laser, and not a
            // quantity.
            G_TakeDamage(hit, ent, ent->activator, dir, tr.endpos, vec3_origin, ent->dmg, 1, DFLAG_ENERGY,
                         ent->count);
        }
        // Only monsters and clients let the beam through. Anything else stops it, but has already
        // taken its damage above if it can be hurt.
        if (!(hit->shared.svflags & SVF_MONSTER) && !hit->shared.client) {
            if (ent->spawnflags & LASER_SPARKS) {
                // Cleared after one burst, so a steady beam does not spawn an event entity on
                // every think.
                ent->spawnflags &= ~LASER_SPARKS;
                Edict *burst = G_SpawnEventEntity(EV_SPLASH, DirToByte(tr.plane.normal), tr.endpos);
                burst->shared.s.render_flags = sparks;
                burst->shared.s.skin = ent->shared.s.skin;
            }
            break;
        }
        if (VectorCompare(tr.endpos, start)) {
            if (++stalled >= 2)
                break;
        } else {
            stalled = 0;
        }
        // The next trace starts at the point of impact and skips this body, or it would hit the
        // same one again at once.
        ignore = hit;
        VectorCopy(tr.endpos, start);
    }
    // origin2 is the far end of the beam, where the last trace stopped.
    VectorCopy(tr.endpos, ent->shared.s.origin2);
    ent->next_think = level.time + FRAMETIME;
}

void G_TargetLaserOn(Edict *ent) {
    // A laser that starts on has had no use call, so it stands as its own activator for the damage
    // and team checks.
    if (!ent->activator)
        ent->activator = ent;
    ent->spawnflags |= LASER_SPARKS | LASER_ON;
    ent->shared.svflags &= ~SVF_NOCLIENT;
    ent->wait = level.time + ent->delay;
    // Run at once so that origin2 is valid as soon as the beam is visible. The call also schedules
    // the thinks that follow.
    G_TargetLaserThink(ent);
}

void G_TargetLaserOff(Edict *ent) {
    ent->spawnflags &= ~LASER_ON;
    ent->shared.svflags |= SVF_NOCLIENT;
    // A next_think of 0 stops the think cycle, and with it both the damage and the countdown of a
    // timed beam.
    ent->next_think = 0.0f;
}

void G_UseTargetLaser(Edict *ent, Edict *other, Edict *activator) {
    ent->activator = activator;
    if (ent->spawnflags & LASER_ON)
        G_TargetLaserOff(ent);
    else
        G_TargetLaserOn(ent);
}

// Runs as a think one second after spawning. It settles the look and the aim, then replaces itself
// with G_TargetLaserThink.
void G_TargetLaserStart(Edict *ent) {
    ent->movetype = MOVETYPE_NONE;
    ent->shared.solid = SOLID_NOT;
    ent->shared.s.type = ET_BEAM;
    ent->shared.s.model_index = 1;
    // Assigned whole, so it must come before the on and off calls at the end, which only add or
    // clear SVF_NOCLIENT.
    ent->shared.svflags = SVF_HEARABLE;
    ent->shared.s.frame = (ent->spawnflags & LASER_WIDE) ? 16 : 4;
    for (const LaserColour &colour : laser_colours) {
        if (ent->spawnflags & colour.spawnflag) {
            ent->shared.s.skin = static_cast<std::int32_t>(colour.skin);
            break;
        }
    }

    // The aim comes from an enemy already set, else from the entity named by target, else from the
    // angles. Only the last gives a fixed direction here; an enemy is followed by the think.
    if (!ent->enemy) {
        if (ent->target) {
            ent->enemy = G_FindByFieldString(nullptr, &Edict::targetname, ent->target);
            if (!ent->enemy)
                G_DPrint("%s at %s: %s is a bad target\n", ent->classname, VectorToString(ent->shared.s.origin),
                         ent->target);
        } else {
            G_AnglesToMoveDir(ent->shared.s.angles, ent->move_dir);
        }
    }
    ent->use = G_UseTargetLaser;
    ent->think = G_TargetLaserThink;
    if (!ent->dmg)
        ent->dmg = 1;
    VectorSet(ent->shared.mins, -8.0f, -8.0f, -8.0f);
    VectorSet(ent->shared.maxs, 8.0f, 8.0f, 8.0f);
    GI_LinkEntity(ent);
    // G_TargetLaserOn runs a full think and so needs the enemy, direction, damage and skin set
    // above.
    if (ent->spawnflags & LASER_ON)
        G_TargetLaserOn(ent);
    else
        G_TargetLaserOff(ent);
}

void Spawn_target_laser(Edict *ent) {
    // Its target may spawn later in the map.
    ent->think = G_TargetLaserStart;
    ent->next_think = level.time + 1.0f;
    // Lasers do not count anything, so the field holds the means of death that G_TargetLaserThink
    // passes on.
    ent->count = MOD_TARGET_LASER;
}

// ---------------------------------------------------------------------------
// Earthquakes

void G_TargetEarthquakeThink(Edict *ent) {
    // The rumble repeats every half second, while the shaking below goes on at each think.
    if (ent->sound_debounce < level.time) {
        G_EntitySound(ent, CHAN_AUTO, ent->noise_sound, 1.0f, ATTN_NONE);
        ent->sound_debounce = level.time + 0.5f;
    }
    // At least 1, because it divides below. Lift falls as mass grows: a speed of 200 with a mass
    // of 200 throws players up at 100.
    const int mass = ent->mass < 1 ? 1 : ent->mass;
    for (int i = 1; i < game.num_edicts; i++) {
        Edict *e = &game.edicts[i];
        // Only players on the ground are shaken; one thrown up is left alone until it lands.
        if (!e->shared.inuse || !e->shared.client || !e->ground_entity)
            continue;
        // The player must leave the ground for the upward velocity to take hold. Sideways speed is
        // added to what the player had, while upward speed is replaced.
        e->ground_entity = nullptr;
        e->velocity[0] += G_crandom() * 150.0f;
        e->velocity[1] += G_crandom() * 150.0f;
        e->velocity[2] = ent->speed * (100.0f / static_cast<float>(mass));
    }
    if (level.time < ent->timestamp)
        ent->next_think = level.time + FRAMETIME;
}

void G_UseTargetEarthquake(Edict *ent, Edict *other, Edict *activator) {
    // count is the length in seconds. Using it again during a quake sets a new end time from now.
    ent->timestamp = level.time + static_cast<float>(ent->count);
    ent->next_think = level.time + FRAMETIME;
    ent->activator = activator;
    // Makes the first think play the sound without waiting out an earlier debounce.
    ent->sound_debounce = 0.0f;
}

void Spawn_target_earthquake(Edict *ent) {
    if (!ent->targetname)
        G_DPrint("untargeted %s at %s\n", ent->classname, VectorToString(ent->shared.s.origin));
    if (!ent->count)
        ent->count = 5;
    if (!ent->speed)
        ent->speed = 200.0f;
    G_Hide(ent);
    // No next_think is set, so the quake stays still until it is used.
    ent->think = G_TargetEarthquakeThink;
    ent->use = G_UseTargetEarthquake;
    ent->noise_sound = GI_SoundIndex("sound/world/quake.wav");
}

// ---------------------------------------------------------------------------
// Reference points and prints

void Spawn_target_position(Edict *ent) { G_Hide(ent); }

void Spawn_target_location(Edict *ent) {
    G_Hide(ent);
    // A colour index for location texts.
    if (ent->count) {
        // Keeps the value within 0 to 7: -3 becomes 0 and 12 becomes 7.
        if (ent->count < 0)
            ent->count = 0;
        else if (ent->count > 7)
            ent->count = 7;
    }
}

void G_UseTargetPrint(Edict *ent, Edict *other, Edict *activator) {
    // The flag narrows the message only when the activator is a client. Otherwise control goes on
    // to the test and the broadcast below.
    if (activator && activator->shared.client && (ent->spawnflags & PRINT_ACTIVATOR_ONLY)) {
        G_CenterPrintMsg(activator, "%s", ent->message);
        return;
    }
    if (ent->spawnflags & 3)
        return;
    // Client entities sit in slots 1 to maxclients, after the world in slot 0. Slots not in use
    // are passed over.
    for (int i = 1; i <= game.maxclients; i++) {
        Edict *player = &game.edicts[i];
        if (player->shared.inuse && player->shared.client)
            G_CenterPrintMsg(player, "%s", ent->message);
    }
}

void Spawn_target_print(Edict *ent) {
    // G_UseTargetPrint hands the message to "%s" unchecked, so an entity without one must not get
    // that far.
    if (!ent->message) {
        G_FreeEntity(ent);
        return;
    }
    ent->use = G_UseTargetPrint;
}
