// Gibs, debris and explosions: pieces thrown from a body or a bursting
// object and left to the toss physics until they time out, a body turned
// into a gib or a bouncing head, and the explode-and-vanish of movers'
// obstacles and breakables.

#include "game/g_local.h"

namespace {

// Both spawned gibs and converted bodies carry this effect bit. G_BecomeHeadGib assigns it alone,
// which wipes the other effects, while the other two functions or it in.
constexpr int EF_GIB_PIECE = 0x4;
constexpr int EF_CLEARED_BY_GIB = 0x200;
constexpr int ANIMATED_GIB_FRAMES = 10;

// The scale comes from G_GibKind, so that has to run first: 1 for a metallic piece, 0.5 for one
// that lies still.
void G_ScaledGibVelocity(int damage, float scale, vec3_t out) {
    G_GibVelocity(damage, out);
    VectorScale(out, scale, out);
}

// Kind 0 lands and lies still; a metallic piece keeps bouncing.
float G_GibKind(Edict *gib, int metallic) {
    // The return value is the throw scale the caller applies. A metallic piece gets no landing
    // handler, so whatever touch the entity had before stays in place.
    if (metallic) {
        gib->movetype = MOVETYPE_BOUNCE;
        return 1.0f;
    }
    gib->movetype = MOVETYPE_TOSS;
    gib->touch = G_GibLandTouch;
    return 0.5f;
}

// The world, player slots and corpse slots keep their records: one of them
// that must vanish shows the explosion from a carrier of its own and is
// taken out of the world, never made a carrier that would stay one.
bool G_ExplodeReservedSlot(Edict *self, int event) {
    // Slot 0 is the world, 1 to maxclients are players, and the next BODY_QUEUE_SIZE slots are
    // corpses. Any higher number returns false, which tells the caller to turn the entity itself
    // into the event.
    if (G_EntityNumber(self) > game.maxclients + BODY_QUEUE_SIZE)
        return false;
    if (self == game.edicts)
        return true;
    G_SpawnEventEntity(event, 0, self->shared.s.origin);
    // A player stays in the game; a corpse goes.
    if (G_EntityNumber(self) > game.maxclients) {
        // The corpse's slot is not freed. It only loses its model, its collision and its ability
        // to be hurt, and unlinking comes last.
        self->shared.s.model_index = 0;
        self->shared.solid = SOLID_NOT;
        self->take_damage = 0;
        GI_UnlinkEntity(self);
    }
    return true;
}

void G_ReturnFlag(int team) {
    CTFReturnFlagToBase(team);
    G_PrintMsg(nullptr, PRINT_HIGH, "The %s flag has returned!\n", CTFNameOfTeam(team));
}

// Gibs and debris are decoration: they never take the slots kept for the
// rules, so a crowded fight cannot end the level for want of entities.
bool G_RoomForDecoration() { return G_EntitySlotsFree(G_RulesReserve()); }

}  // namespace

// Damage of 50 or more gives up to 120 units sideways and 240 to 360 upward; less gives up to 70
// sideways and 140 to 210 upward.
void G_GibVelocity(int damage, vec3_t out) {
    out[0] = 100.0f * G_crandom();
    out[1] = 100.0f * G_crandom();
    out[2] = 200.0f + 100.0f * G_random();
    VectorScale(out, damage >= 50 ? 1.2f : 0.7f, out);
}

// Applied after the body's own velocity is added, so a fast body cannot fling its pieces
// arbitrarily far. The floor of 200 on the vertical part means a gib starts upward even when the
// body was falling.
void G_ClampGibVelocity(Edict *gib) {
    float *v = gib->velocity;
    for (int i = 0; i < 2; i++) {
        if (v[i] < -300.0f)
            v[i] = -300.0f;
        else if (v[i] > 300.0f)
            v[i] = 300.0f;
    }
    if (v[2] < 200.0f)
        v[2] = 200.0f;
    else if (v[2] > 500.0f)
        v[2] = 500.0f;
}

void G_ThrowGib(Edict *self, const char *model, int damage, int metallic) {
    if (!G_RoomForDecoration())
        return;
    Edict *gib = ED_Alloc();
    // Picks a random point inside the body's box: with absmin 100 and size 32 on an axis, the
    // result is 116 plus or minus 16, so 100 to 132.
    for (int i = 0; i < 3; i++) {
        const float half = self->shared.size[i] * 0.5f;
        gib->shared.s.origin[i] = self->shared.absmin[i] + half + G_crandom() * half;
    }
    gib->shared.s.model_index = GI_ModelIndex(model);
    gib->shared.solid = SOLID_NOT;
    gib->shared.s.effects |= EF_GIB_PIECE;
    gib->flags |= FL_NO_KNOCKBACK;
    gib->take_damage = 1;
    gib->die = G_GibDie;

    const float scale = G_GibKind(gib, metallic);
    vec3_t v;
    G_ScaledGibVelocity(damage, scale, v);
    VectorAdd(self->velocity, v, gib->velocity);
    G_ClampGibVelocity(gib);
    for (float &spin : gib->angular_velocity)
        spin = G_random() * 600.0f;

    gib->think = G_FreeEntity;
    // The piece frees itself 10 to 20 seconds from now, unless landing starts the frame animation,
    // which replaces this timer.
    gib->next_think = level.time + 10.0f + G_random() * 10.0f;
    GI_LinkEntity(gib);
}

// Reuses the body's own entity, so its velocity carries on and no free slot is needed. The entity
// frees itself at the end, so it must not be one whose record has to persist.
void G_TurnIntoGib(Edict *self, const char *model, int damage, int metallic) {
    EntityState &s = self->shared.s;
    s.skin = 0;
    s.frame = 0;
    VectorClear(self->shared.mins);
    VectorClear(self->shared.maxs);
    s.model_index2 = 0;
    s.model_index = GI_ModelIndex(model);
    self->shared.solid = SOLID_NOT;
    s.effects |= EF_GIB_PIECE;
    s.effects &= ~EF_CLEARED_BY_GIB;
    s.sound = 0;
    self->flags |= FL_NO_KNOCKBACK;
    // Without this the remains would still be flagged as a monster.
    self->shared.svflags &= ~SVF_MONSTER;
    self->take_damage = 1;
    self->die = G_GibDie;

    const float scale = G_GibKind(self, metallic);
    vec3_t v;
    G_ScaledGibVelocity(damage, scale, v);
    VectorAdd(self->velocity, v, self->velocity);
    G_ClampGibVelocity(self);
    self->angular_velocity[YAW] = G_crandom() * 600.0f;

    self->think = G_FreeEntity;
    self->next_think = level.time + 10.0f + G_random() * 10.0f;
    GI_LinkEntity(self);
}

// Unlike the other gibs this one schedules no freeing and takes no damage, so a player's entity
// can pass through it. The velocity is not clamped either.
void G_BecomeHeadGib(Edict *self, int damage) {
    EntityState &s = self->shared.s;
    s.skin = 1;
    s.origin[2] += 32.0f;
    s.frame = 0;
    // A player's head is drawn from the player's own model.
    s.model_index = self->shared.client ? 0 : GI_ModelIndex("models/objects/gibs/gib6.md3");
    VectorSet(self->shared.mins, -16.0f, -16.0f, 0.0f);
    VectorSet(self->shared.maxs, 16.0f, 16.0f, 16.0f);
    self->take_damage = 0;
    self->shared.solid = SOLID_NOT;
    s.effects = EF_GIB_PIECE;
    s.sound = 0;
    self->flags |= FL_NO_KNOCKBACK;
    self->movetype = MOVETYPE_BOUNCE;
    vec3_t v;
    G_GibVelocity(damage, v);
    VectorAdd(self->velocity, v, self->velocity);
    GI_LinkEntity(self);
}

void G_GibLandTouch(Edict *self, Edict *other, Plane *plane, int surface_flags) {
    // While the piece is still in the air the handler stays armed. Once it rests on something the
    // handler is removed, so the sound and the turn happen once.
    if (!self->ground_entity)
        return;
    self->touch = nullptr;
    if (!plane)
        return;
    G_EntitySound(self, CHAN_VOICE, GI_SoundIndex("sound/misc/fhit3.wav"), 1.0f, ATTN_IDLE);
    vec3_t angles, right;
    // The right vector of the surface normal lies in the surface, so taking the angles from it
    // lays the piece flat against what it landed on.
    VecToAngles(plane->normal, angles);
    AngleVectors(angles, nullptr, right, nullptr);
    VecToAngles(right, self->shared.s.angles);
    // A zero index means the model was not registered. Landing shows frame 1, and
    // G_GibAnimateThink then steps on to frame 10.
    if (gib4_model_index && self->shared.s.model_index == gib4_model_index) {
        self->shared.s.frame++;
        self->think = G_GibAnimateThink;
        self->next_think = level.time + FRAMETIME;
    }
}

void G_GibAnimateThink(Edict *self) {
    self->shared.s.frame++;
    self->next_think = level.time + FRAMETIME;
    // At the last frame the piece stops animating and stays for another 8 to 18 seconds.
    if (self->shared.s.frame >= ANIMATED_GIB_FRAMES) {
        self->think = G_FreeEntity;
        self->next_think = level.time + 8.0f + G_random() * 10.0f;
    }
}

void G_GibDie(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point) { G_FreeEntity(self); }

void G_DebrisDie(Edict *self, Edict *inflictor, Edict *attacker, int damage, const float *point) { G_FreeEntity(self); }

void G_SpawnDebris(Edict *self, const char *model, float speed, const vec3_t origin) {
    if (!G_RoomForDecoration())
        return;
    Edict *chunk = ED_Alloc();
    VectorCopy(origin, chunk->shared.s.origin);
    chunk->shared.s.model_index = GI_ModelIndex(model);
    const float x = G_crandom();
    const float y = G_crandom();
    const float z = G_crandom();
    // The vertical part is 0 to 200 before scaling, so debris never starts downward relative to
    // its source. With speed 2 it gets up to 200 sideways and 0 to 400 upward.
    const vec3_t v = {100.0f * x, 100.0f * y, 100.0f * z + 100.0f};
    VectorMA(self->velocity, speed, v, chunk->velocity);
    chunk->movetype = MOVETYPE_BOUNCE;
    chunk->shared.solid = SOLID_NOT;
    for (float &spin : chunk->angular_velocity)
        spin = G_random() * 600.0f;
    chunk->think = G_FreeEntity;
    chunk->next_think = level.time + 5.0f + G_random() * 5.0f;
    chunk->shared.s.frame = 0;
    chunk->flags = 0;
    chunk->classname = "debris";
    chunk->take_damage = 1;
    chunk->die = G_DebrisDie;
    GI_LinkEntity(chunk);
}

void G_ExplodeAndFree(Edict *self) {
    // Flags and techs are caught before the explosion because the game cannot do without them:
    // they go back into play instead of vanishing.
    if (self->classname && !Zv_stricmp(self->classname, "team_CTF_redflag")) {
        G_ReturnFlag(1);
        return;
    }
    if (self->classname && !Zv_stricmp(self->classname, "team_CTF_blueflag")) {
        G_ReturnFlag(2);
        return;
    }
    if (self->item && (self->item->flags & ITEM_TECH)) {
        CTFRespawnTech(self);
        return;
    }
    if (!G_ExplodeReservedSlot(self, EV_EXPLOSION))
        G_TurnEntityIntoEvent(self, EV_EXPLOSION, 0);
}

// Has no exception for flags or techs, so such an item passed here would be turned into the
// explosion.
void G_ExplodeAndFreeAlt(Edict *self) {
    if (!G_ExplodeReservedSlot(self, EV_EXPLOSION_GROUND))
        G_TurnEntityIntoEvent(self, EV_EXPLOSION_GROUND, 0);
}
