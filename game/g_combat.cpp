// Damage: the one dispatcher every blow goes through (friendly fire, skill,
// knockback, god mode and invulnerability, power armor and armor, the
// capture-the-flag exceptions, events, death and pain, the per-frame sums
// the player's view reads), splash damage and its reach test.

#include <cmath>
#include <cstring>

#include "game/g_local.h"

int means_of_death;

namespace {

constexpr int EVENT_BLOOD = 18;
constexpr int EVENT_POWER_SCREEN = 21;
constexpr int EVENT_POWER_SHIELD = 22;
// No impact event is sent for blows to other entities, god mode or armor.
constexpr int EVENT_NONE = 0;

constexpr int SVF_EVENT_CARRIER_ONLY = 0x04;
constexpr int DF_NO_FRIENDLY_FIRE = 0x100;
constexpr int DF_CTF_NO_ARMOR_LOSS = 0x40000;
constexpr int AI_IGNORE_PAIN = 0x800;
constexpr int DEAD = 2;
constexpr int MIN_MASS = 50;
constexpr int MIN_PUSH_MSEC = 50;
constexpr int MAX_PUSH_MSEC = 200;
constexpr int MIN_DEAD_HEALTH = -999;
constexpr float SCREEN_FRONT_DOT = 0.3f;
constexpr float ELECTRO_ABSORB = 0.75f;
constexpr int ELECTRO_SHELL_FRAMES = 10;

const vec3_t zero_vector = {0.0f, 0.0f, 0.0f};

bool G_IsMonster(const Edict *ent) { return (ent->shared.svflags & SVF_MONSTER) != 0; }

// A direction with anything but finite numbers in it pushes nowhere.
void G_SafeNormalize(vec3_t dir) {
    if (!std::isfinite(dir[0]) || !std::isfinite(dir[1]) || !std::isfinite(dir[2])) {
        VectorClear(dir);
        return;
    }
    VectorNormalize(dir);
}

bool G_PushableMovetype(int movetype) {
    return movetype != MOVETYPE_NONE && movetype != MOVETYPE_PUSH && movetype != MOVETYPE_STOP &&
           movetype != MOVETYPE_BOUNCE;
}

bool G_ClassIs(const Edict *ent, const char *name) { return ent->classname && !std::strcmp(ent->classname, name); }

void G_TurnOnAttacker(Edict *targ, Edict *attacker) {
    targ->enemy = attacker;
    if (!(targ->monster.ai_flags & AI_IGNORE_PAIN))
        AI_OnTargetFound(targ);
}

}  // namespace

int G_SameCTFTeam(const Edict *a, const Edict *b) {
    if (!G_CvarOn(ctf) || !a || !b || a == b || !a->shared.client || !b->shared.client)
        return 0;
    return G_ClientOf(a)->level_data.ctf_side == G_ClientOf(b)->level_data.ctf_side;
}

void G_SpawnDamageEvent(int event, const vec3_t point, const vec3_t normal, int damage) {
    if (event == EVENT_NONE || !point)
        return;
    Edict *carrier = G_SpawnEventEntity(event, DirToByte(normal), point);
    carrier->shared.svflags = SVF_EVENT_CARRIER_ONLY;
}

int G_PowerArmorAbsorb(Edict *targ, const vec3_t point, const vec3_t normal, int damage, int dflags) {
    if (!damage || (dflags & DFLAG_IGNORE_ARMOR))
        return 0;
    int type;
    int power;
    GameClient *client = G_ClientOf(targ);
    if (client) {
        type = G_PowerArmorType(targ);
        power = G_PowerArmorCells(targ);
    } else if (G_IsMonster(targ)) {
        type = targ->monster.power_armor_type;
        power = targ->monster.power_armor_power;
    } else {
        return 0;
    }
    if (!type || !power)
        return 0;

    int event;
    if (type == 1) {
        // A screen stops only what comes from in front.
        vec3_t forward, to_point;
        AngleVectors(targ->shared.s.angles, forward, nullptr, nullptr);
        VectorSubtract(point, targ->shared.s.origin, to_point);
        VectorNormalize(to_point);
        if (DotProduct(to_point, forward) <= SCREEN_FRONT_DOT)
            return 0;
        damage /= 3;
        event = EVENT_POWER_SCREEN;
    } else {
        damage = damage * 2 / 3;
        event = EVENT_POWER_SHIELD;
    }
    const int save = power < damage ? power : damage;
    G_SpawnDamageEvent(event, point, normal, save);
    targ->power_armor_time = level.time + 0.2f;
    if (client) {
        const int row = G_ItemIndex(G_FindItem("cells"));
        if (row > 0)
            client->lasting.inventory[row] -= save;
    } else {
        targ->monster.power_armor_power -= save;
    }
    return save;
}

int G_ArmorAbsorb(Edict *targ, const vec3_t point, const vec3_t normal, int damage, int event, int dflags) {
    GameClient *client = G_ClientOf(targ);
    if (!damage || !client || (dflags & DFLAG_IGNORE_ARMOR))
        return 0;
    const int index = G_ArmorIndex(targ);
    const Item *armor = G_ItemByIndex(index);
    if (!armor || !armor->info)
        return 0;
    const ArmorInfo *info = armor->info;
    const float amount = static_cast<float>(damage);
    int save;
    if (dflags & DFLAG_ENERGY)
        save = Zv_TruncToInt(std::ceil(amount * info->energy_protection));
    else if (dflags & DFLAG_ELECTRO)
        save = Zv_TruncToInt(amount * ELECTRO_ABSORB);
    else
        save = Zv_TruncToInt(std::ceil(amount * info->normal_protection));
    std::int32_t &held = client->lasting.inventory[index];
    if (save > held)
        save = held;
    if (save <= 0)
        return 0;
    held -= save;
    G_SpawnDamageEvent(event, point, normal, save);
    return save;
}

void G_MonsterDamageReaction(Edict *targ, Edict *attacker) {
    if (!attacker)
        return;
    const bool by_player = attacker->shared.client != nullptr;
    const bool by_monster = G_IsMonster(attacker);
    if ((!by_player && !by_monster) || attacker == targ || attacker == targ->enemy)
        return;
    if ((targ->monster.ai_flags & AI_GOOD_GUY_FLAG) &&
        (by_player || (attacker->monster.ai_flags & AI_GOOD_GUY_FLAG)))
        return;

    if (by_monster) {
        const bool same_kind = (targ->flags & (FL_FLY | FL_SWIM)) == (attacker->flags & (FL_FLY | FL_SWIM));
        const bool different_class = !targ->classname || !attacker->classname ||
                                     std::strcmp(targ->classname, attacker->classname) != 0;
        const bool fights_back = !G_ClassIs(attacker, "monster_tank") && !G_ClassIs(attacker, "monster_supertank") &&
                                 !G_ClassIs(attacker, "monster_hollux") && !G_ClassIs(attacker, "monster_tarsk");
        if (targ->enemy && targ->enemy->shared.client)
            targ->old_enemy = targ->enemy;
        if (same_kind && different_class && fights_back) {
            G_TurnOnAttacker(targ, attacker);
        } else {
            targ->enemy = attacker->enemy;
            if (targ->enemy)
                AI_OnTargetFound(targ);
        }
        return;
    }

    if (targ->enemy && targ->enemy->shared.client) {
        if (AI_IsVisible(targ, targ->enemy)) {
            targ->old_enemy = attacker;
            return;
        }
        targ->old_enemy = targ->enemy;
    }
    G_TurnOnAttacker(targ, attacker);
}

void G_KillEntity(Edict *targ, Edict *inflictor, Edict *attacker, int damage, const vec3_t point) {
    if (targ->health < MIN_DEAD_HEALTH)
        targ->health = MIN_DEAD_HEALTH;
    targ->enemy = attacker;
    const bool monster = G_IsMonster(targ) && targ->dead_state != DEAD;
    if (monster && !(targ->monster.ai_flags & AI_GOOD_GUY_FLAG)) {
        level.killed_monsters++;
        if (attacker && G_ClassIs(attacker, "monster_medic"))
            targ->shared.owner = &attacker->shared;
    }
    if (monster && targ->movetype != MOVETYPE_PUSH && targ->movetype != MOVETYPE_STOP &&
        targ->movetype != MOVETYPE_NONE) {
        targ->touch = nullptr;
        G_MonsterDeathUse(targ);
    }
    if (targ->die)
        targ->die(targ, inflictor, attacker, damage, point);
}

void G_TakeDamage(Edict *targ, Edict *inflictor, Edict *attacker, vec3_t dir, const vec3_t point,
                  const vec3_t normal, int damage, int knockback, int dflags, int mod) {
    if (!targ || !targ->take_damage)
        return;
    Edict *world = game.edicts;
    if (!inflictor)
        inflictor = world;
    if (!attacker)
        attacker = world;
    vec3_t no_dir = {0.0f, 0.0f, 0.0f};
    if (!dir)
        dir = no_dir;
    if (!normal)
        normal = zero_vector;
    GameClient *client = G_ClientOf(targ);
    const int df = G_CvarInt(dmflags);

    if (targ != attacker && G_CvarOn(deathmatch) && (df & (DF_SKINTEAMS | DF_MODELTEAMS)) &&
        G_SameSkinTeam(targ, attacker)) {
        if (df & DF_NO_FRIENDLY_FIRE)
            damage = 0;
        else
            mod |= MOD_FRIENDLY_FIRE;
    }
    means_of_death = mod;

    if (G_CvarInt(skill) == 0 && !G_CvarOn(deathmatch) && client) {
        damage /= 2;
        if (!damage)
            damage = 1;
    }

    G_SafeNormalize(dir);

    // A blow out of nowhere hurts a monster twice as much.
    if (!(dflags & DFLAG_SPLASH) && G_IsMonster(targ) && attacker->shared.client && !targ->enemy &&
        targ->health > 0)
        damage *= 2;

    damage = CTFStrengthenDamage(attacker, damage);

    if (targ->flags & FL_NO_KNOCKBACK)
        knockback = 0;

    if (!(dflags & DFLAG_NO_PUSH) && knockback && G_PushableMovetype(targ->movetype)) {
        int timer = 2 * knockback;
        if (timer < MIN_PUSH_MSEC)
            timer = MIN_PUSH_MSEC;
        if (timer > MAX_PUSH_MSEC)
            timer = MAX_PUSH_MSEC;
        if (client)
            client->shared.ps.move.knockback_timer = static_cast<std::int16_t>(timer);
        const float mass = static_cast<float>(targ->mass < MIN_MASS ? MIN_MASS : targ->mass);
        const float push = (client && attacker == targ) ? 1500.0f : 1000.0f;
        VectorMA(targ->velocity, push * static_cast<float>(knockback) / mass, dir, targ->velocity);
    }

    int take = damage;
    int save = 0;
    if ((targ->flags & FL_GODMODE) && !(dflags & DFLAG_UNSTOPPABLE)) {
        take = 0;
        save = damage;
        G_SpawnDamageEvent(EVENT_NONE, point, normal, save);
    }
    if (client && static_cast<float>(level.framenum) < client->invincible_until && !(dflags & DFLAG_UNSTOPPABLE)) {
        if (targ->pain_debounce < level.time) {
            G_EntitySound(targ, CHAN_ITEM, GI_SoundIndex("sound/items/protect4.wav"), 1.0f, ATTN_IDLE);
            targ->pain_debounce = level.time + 2.0f;
        }
        take = 0;
        save = damage;
    }

    int psave = 0;
    int asave = 0;
    if (!(G_CvarOn(ctf) && G_SameCTFTeam(targ, attacker) && (df & DF_CTF_NO_ARMOR_LOSS))) {
        psave = G_PowerArmorAbsorb(targ, point, normal, take, dflags);
        take -= psave;
        asave = G_ArmorAbsorb(targ, point, normal, take, EVENT_NONE, dflags);
        take -= asave;
        if ((dflags & DFLAG_ELECTRO) && client) {
            const int armor = G_ArmorIndex(targ);
            if (armor && client->lasting.inventory[armor] > 0)
                client->shell_until = static_cast<float>(level.framenum + ELECTRO_SHELL_FRAMES);
        }
    }
    asave += save;

    take = CTFResistDamage(targ, take);

    // Teammates in capture the flag only spend armor and are pushed.
    if (!(dflags & DFLAG_UNSTOPPABLE) && G_SameCTFTeam(targ, attacker))
        return;

    CTFPlayerHurt(targ, attacker);

    if (take > 0) {
        G_SpawnDamageEvent(G_IsMonster(targ) || client ? EVENT_BLOOD : EVENT_NONE, point, normal, take);
        if (!CTFMatchInSetup())
            targ->health -= take;
        if (targ->health <= 0) {
            if (G_IsMonster(targ) || client)
                targ->flags |= FL_NO_KNOCKBACK;
            G_KillEntity(targ, inflictor, attacker, take, point);
            return;
        }
    }

    if (G_IsMonster(targ)) {
        G_MonsterDamageReaction(targ, attacker);
        if (!(targ->monster.ai_flags & AI_IGNORE_PAIN) && take > 0 && targ->pain) {
            targ->pain(targ, attacker, static_cast<float>(knockback), take);
            if (G_CvarInt(skill) == 3)
                targ->pain_debounce = level.time + 5.0f;
        }
    } else if (client) {
        if (take > 0 && !(targ->flags & FL_GODMODE) && !CTFMatchInSetup() && targ->pain)
            targ->pain(targ, attacker, static_cast<float>(knockback), take);
    } else if (take > 0 && targ->pain) {
        targ->pain(targ, attacker, static_cast<float>(knockback), take);
    }

    if (client) {
        client->hit_power_armor += psave;
        client->hit_armor += asave;
        client->hit_health += take;
        client->hit_knockback += knockback;
        VectorCopy(point, client->hit_from);
    }
}

int G_DamageReaches(Edict *targ, Edict *inflictor) {
    TraceResult tr;
    const float *from = inflictor->shared.s.origin;
    if (targ->movetype == MOVETYPE_PUSH) {
        vec3_t centre;
        VectorAdd(targ->shared.absmin, targ->shared.absmax, centre);
        VectorScale(centre, 0.5f, centre);
        GI_Trace(&tr, from, nullptr, nullptr, centre, inflictor, MASK_SOLID);
        return tr.fraction == 1.0f || tr.ent == G_EntityNumber(targ);
    }
    static const float corners[4][2] = {{15.0f, 15.0f}, {15.0f, -15.0f}, {-15.0f, 15.0f}, {-15.0f, -15.0f}};
    GI_Trace(&tr, from, nullptr, nullptr, targ->shared.s.origin, inflictor, MASK_SOLID);
    if (tr.fraction == 1.0f)
        return 1;
    for (const auto &corner : corners) {
        vec3_t dest;
        VectorCopy(targ->shared.s.origin, dest);
        dest[0] += corner[0];
        dest[1] += corner[1];
        GI_Trace(&tr, from, nullptr, nullptr, dest, inflictor, MASK_SOLID);
        if (tr.fraction == 1.0f)
            return 1;
    }
    return 0;
}

void G_RadiusDamage(Edict *inflictor, Edict *attacker, float damage, Edict *ignore, float radius, int min_damage,
                    int mod) {
    // The blast stays where it went off, whatever its blows do to the inflictor.
    vec3_t centre;
    VectorCopy(inflictor->shared.s.origin, centre);
    const float minimum = static_cast<float>(min_damage);
    for (Edict *ent = nullptr; (ent = G_FindInRadius(ent, centre, radius));) {
        if (ent == ignore || !ent->take_damage)
            continue;
        const float fraction = radius == 0.0f ? 1.0f : 1.0f - Distance(ent->shared.s.origin, centre) / radius;
        float points = minimum + (damage - minimum) * fraction;
        const int knockback = Zv_TruncToInt(points);
        if (ent == attacker)
            points *= 0.5f;
        if (points > 0.0f && G_DamageReaches(ent, inflictor)) {
            vec3_t dir;
            VectorSubtract(ent->shared.s.origin, centre, dir);
            G_TakeDamage(ent, inflictor, attacker, dir, centre, zero_vector, Zv_TruncToInt(points), knockback,
                         DFLAG_SPLASH, mod);
        }
    }
}
