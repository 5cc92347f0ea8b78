// Entity events, finding and firing targets, direction helpers, mover
// set-up, clearing a spawn box, and prints and sounds to clients.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/g_local.h"

namespace {

// Nesting of G_FireTargets without a delay in between; an A -> B -> A
// chain would otherwise recurse until the stack runs out.
int fire_depth;

// Holds one level of fire_depth for as long as a G_FireTargets call runs. The destructor gives the
// level back on whichever return the call takes, so the counter cannot drift.
struct FireDepthGuard {
    FireDepthGuard() { fire_depth++; }
    ~FireDepthGuard() { fire_depth--; }
    // A copy would decrement once more than it incremented, so copying is ruled out.
    FireDepthGuard(const FireDepthGuard &) = delete;
    FireDepthGuard &operator=(const FireDepthGuard &) = delete;
};

// Formats a client print: cut to fit (a player's text must never end the
// level) and with its double quotes made single, so it survives the quoted
// command it travels in.
void G_FormatClientText(char (&text)[MAX_STRING_CHARS], const char *fmt, va_list ap) ZV_PRINTF(2, 0);
void G_FormatClientText(char (&text)[MAX_STRING_CHARS], const char *fmt, va_list ap) {
    // A negative result means a formatting failure, and the buffer is then emptied so the loop
    // below has a terminated string to walk. Text that is merely too long is cut and terminated by
    // vsnprintf itself.
    if (std::vsnprintf(text, sizeof text, fmt, ap) < 0)
        text[0] = '\0';
    for (char *c = text; *c; c++)
        if (*c == '"')
            *c = '\'';
}

// The client test must come before G_ClientOf, whose result is dereferenced at once. A message
// passes when its level is at or above the one the client chose.
bool G_ReceivesPrint(const Edict *ent, int print_level) {
    return ent->shared.inuse && ent->shared.client && print_level >= G_ClientOf(ent)->lasting.message_level;
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

void G_AddEntityEvent(Edict *ent, int event, int parm, int high_priority) {
    // Entity 0 is the world and event 0 means no event, so both are dropped here along with unused
    // entities.
    if (!ent || ent == game.edicts || !ent->shared.inuse || !event)
        return;
    EntityState &s = ent->shared.s;
    int slot;
    if (high_priority) {
        // High-priority events alternate and may overwrite the older one.
        slot = ent->event_count & 1;
        ent->event_priority[slot] = high_priority;
        // Advancing the count makes the next high-priority event take the other slot: count 4
        // writes slot 0, count 5 writes slot 1. A third one before the slots are read out replaces
        // the first.
        ent->event_count++;
    } else {
        // With both slots free, the event goes to the one the next high-priority event will not
        // take, so the two can coexist. At count 5 that is slot 0. The count stays put, so a
        // second low event here replaces the first.
        if (!ent->event_priority[0] && !ent->event_priority[1])
            slot = (ent->event_count + 1) & 1;
        else if (!ent->event_priority[0])
            slot = 0;
        else if (!ent->event_priority[1])
            slot = 1;
        else
            return;   // both slots hold events that matter more
        ent->event_priority[slot] = 0;
    }
    s.events[slot] = event;
    s.event_params[slot] = parm;
}

Edict *G_SpawnEventEntity(int event, int parm, const vec3_t point) {
    Edict *ent = ED_Alloc();
    ent->shared.s.type = ET_EVENT;
    ent->free_after_event = 1;
    // Origin and event are filled in before the link, so the entity is complete by the time it is
    // linked.
    VectorCopy(point, ent->shared.s.origin);
    G_AddEntityEvent(ent, event, parm, 1);
    GI_LinkEntity(ent);
    return ent;
}

void G_TurnEntityIntoEvent(Edict *ent, int event, int parm) {
    ent->shared.s.type = ET_EVENT;
    ent->free_after_event = 1;
    // Solidity is dropped before the relink, so the entity is linked again as something that no
    // longer blocks.
    ent->shared.solid = SOLID_NOT;
    G_AddEntityEvent(ent, event, parm, 1);
    GI_LinkEntity(ent);
}

// ---------------------------------------------------------------------------
// Finding and targeting

Edict *G_FindByFieldString(Edict *from, EdictStringField field, const char *text) {
    if (!text)
        return nullptr;
    // The search resumes after from, so passing back the last result walks all matches until null
    // comes back; null starts at entity 0. Only the number of from is used, which lets a caller
    // free it before asking for the next.
    for (int i = from ? G_EntityNumber(from) + 1 : 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse)
            continue;
        const char *value = ent->*field;
        if (value && Zv_stricmp(value, text) == 0)
            return ent;
    }
    return nullptr;
}

Edict *G_FindInRadius(Edict *from, const vec3_t point, float radius) {
    for (int i = from ? G_EntityNumber(from) + 1 : 0; i < game.num_edicts; i++) {
        Edict *ent = &game.edicts[i];
        if (!ent->shared.inuse || !ent->shared.solid)
            continue;
        // Distance is measured to the middle of the bounding box, not to the origin. With an
        // origin at z 0, mins -24 and maxs 32, the centre lies at z 4.
        vec3_t centre;
        for (int k = 0; k < 3; k++)
            centre[k] = ent->shared.s.origin[k] + (ent->shared.mins[k] + ent->shared.maxs[k]) * 0.5f;
        if (Distance(centre, point) <= radius)
            return ent;
    }
    return nullptr;
}

Edict *G_PickTarget(const char *targetname) {
    if (!targetname) {
        G_Print("G_PickTarget called with NULL targetname\n");
        return nullptr;
    }
    Edict *choice[MAX_PICK_TARGETS];
    int count = 0;
    // Collects at most MAX_PICK_TARGETS matches in entity order; matches beyond that are not
    // candidates.
    for (Edict *ent = nullptr; count < MAX_PICK_TARGETS;) {
        ent = G_FindByFieldString(ent, &Edict::targetname, targetname);
        if (!ent)
            break;
        choice[count++] = ent;
    }
    // This return also keeps the modulo below from dividing by zero.
    if (!count) {
        G_Print("G_PickTarget: target %s not found\n", targetname);
        return nullptr;
    }
    return choice[G_Rand() % count];
}

// Runs when the relay made by G_FireTargets comes due. The relay was not given the delay, so this
// second call fires instead of making another relay, which is then freed.
void Think_Delay(Edict *ent) {
    G_FireTargets(ent, ent->activator);
    G_FreeEntity(ent);
}

void G_FireTargets(Edict *ent, Edict *activator) {
    if (fire_depth >= MAX_FIRE_DEPTH) {
        G_DPrint("G_FireTargets: targets of %s nested deeper than %i, not fired\n",
                 ent->classname ? ent->classname : "(null)", MAX_FIRE_DEPTH);
        return;
    }
    // Taken only after the depth test, so a refused call leaves the counter as it was.
    const FireDepthGuard guard;

    // A delayed firing only leaves a relay behind and returns. The relay fires from its own think
    // later, so a loop with a delay in it does not build up depth.
    if (ent->delay != 0.0f) {
        Edict *relay = ED_Alloc();
        relay->classname = "DelayedUse";
        relay->next_think = level.time + ent->delay;
        relay->think = Think_Delay;
        relay->activator = activator;
        if (!activator)
            G_Print("Think_Delay with no activator\n");
        relay->message = ent->message;
        relay->target = ent->target;
        relay->killtarget = ent->killtarget;
        return;
    }

    if (ent->message && activator && !(activator->shared.svflags & SVF_MONSTER)) {
        // The message goes through "%s" because a percent sign in it would otherwise be read as a
        // format.
        G_CenterPrintMsg(activator, "%s", ent->message);
        const int sound = ent->noise_sound ? ent->noise_sound : GI_SoundIndex("sound/misc/talk1.wav");
        G_EntitySound(activator, CHAN_AUTO, sound, 1.0f, ATTN_IDLE);
    }

    if (ent->killtarget) {
        // The search goes on from an entity that was just freed, which works because
        // G_FindByFieldString needs only its number.
        for (Edict *t = nullptr; (t = G_FindByFieldString(t, &Edict::targetname, ent->killtarget));) {
            G_FreeEntity(t);
            // The entity may carry the killed name itself. Once it is freed its fields must not be
            // read again, so the firing ends here.
            if (!ent->shared.inuse) {
                G_Print("entity was removed while using killtargets\n");
                return;
            }
        }
    }

    if (ent->target) {
        for (Edict *t = nullptr; (t = G_FindByFieldString(t, &Edict::targetname, ent->target));) {
            // Using itself could recurse straight back into this function, so it is only reported.
            if (t == ent) {
                G_Print("WARNING: Entity used itself.\n");
            } else if (t->use) {
                // The target sees this entity as its user, while the original activator is handed
                // on unchanged through the whole chain.
                t->use(t, ent, activator);
            }
            // A use function can free the entity that is firing, so this is tested after each
            // target before ent->target is read again.
            if (!ent->shared.inuse) {
                G_Print("entity was removed while using targets\n");
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Directions

void G_AnglesToMoveDir(vec3_t angles, vec3_t movedir) {
    // Two exact yaw values stand for vertical movement, which yaw alone cannot express: (0, -1, 0)
    // gives straight up and (0, -2, 0) straight down.
    if (angles[0] == 0.0f && angles[1] == -1.0f && angles[2] == 0.0f)
        VectorSet(movedir, 0.0f, 0.0f, 1.0f);
    else if (angles[0] == 0.0f && angles[1] == -2.0f && angles[2] == 0.0f)
        VectorSet(movedir, 0.0f, 0.0f, -1.0f);
    else
        AngleVectors(angles, movedir, nullptr, nullptr);
    // The caller's angles are consumed, since the direction now lives in movedir. A second call on
    // the same array would see zero angles.
    VectorClear(angles);
}

float G_DirToYaw(const vec3_t vec) {
    // Handled apart from the general case, and straight along negative y gives -90, not 270. Other
    // negative angles are wrapped below: (1, -1) is -45 and comes back as 315.
    if (vec[0] == 0.0f) {
        if (vec[1] > 0.0f)
            return 90.0f;
        if (vec[1] < 0.0f)
            return -90.0f;
        return 0.0f;
    }
    float yaw = RAD2DEG(std::atan2(vec[1], vec[0]));
    if (yaw < 0.0f)
        yaw += 360.0f;
    return yaw;
}

void G_ProjectOffset(const vec3_t point, const vec3_t offset, const vec3_t forward, const vec3_t right, vec3_t out) {
    for (int i = 0; i < 3; i++)
        out[i] = point[i] + forward[i] * offset[0] + right[i] * offset[1];
    // The third offset is added along world z, not along a tilted up vector. From the origin, with
    // forward (1, 0, 0) and right (0, -1, 0), the offset (10, 4, 8) gives (10, -4, 8).
    out[2] += offset[2];
}

char *G_StringCopy(const char *text) {
    const std::size_t len = std::strlen(text);
    // One byte more than the length, for the terminator. The copy belongs to level_pool and lives
    // as long as that pool's memory; text must not be null.
    char *copy = static_cast<char *>(G_Alloc(level_pool, static_cast<int>(len + 1)));
    std::memcpy(copy, text, len + 1);
    return copy;
}

// ---------------------------------------------------------------------------
// Contacts and movers

void G_TouchTriggerEntities(Edict *ent) {
    if ((ent->shared.client || (ent->shared.svflags & SVF_MONSTER)) && ent->health <= 0)
        return;
    // On the stack: a touch may move the entity and touch again.
    Edict *touch[MAX_TOUCH_LIST];
    const int num = GI_BoxEdicts(ent->shared.absmin, ent->shared.absmax, touch, MAX_TOUCH_LIST, AREA_TRIGGERS);
    for (int i = 0; i < num; i++) {
        Edict *hit = touch[i];
        // An earlier touch in this loop may have freed a later entry of the list, so each is
        // tested again just before its call.
        if (!hit->shared.inuse || !hit->touch)
            continue;
        hit->touch(hit, ent, nullptr, 0);
    }
}

void G_InitMover(Edict *ent) {
    ent->shared.solid = SOLID_BSP;
    ent->movetype = MOVETYPE_PUSH;
    GI_SetModel(ent, ent->model);
    if (ent->model2)
        ent->shared.s.model_index2 = GI_ModelIndex(ent->model2);

    // Without a light value or a colour, the packed light is left alone.
    if (ent->light == 0.0f && VectorCompare(ent->color, vec3_origin))
        return;
    int intensity = ent->light != 0.0f ? Zv_TruncToInt(ent->light) : 100;
    // Brightness is stored in quarter steps to fit a byte: 300 becomes 75, the default 100 becomes
    // 25, and 2000 becomes 500 and is held at 255.
    intensity /= 4;
    if (intensity > 255)
        intensity = 255;
    if (intensity < 0)
        intensity = 0;
    std::uint32_t packed = 0;
    // Red lands in the lowest byte, then green, then blue, with intensity on top. Colour (1, 0,
    // 128) with light 300 packs to 0x4B8000FF. Truncation comes first, so 0.5 counts as 0.
    for (int i = 0; i < 3; i++) {
        // 1 means full; anything else is already a byte value.
        int c = Zv_TruncToInt(ent->color[i]);
        if (c <= 1)
            c *= 255;
        if (c < 0)
            c = 0;
        if (c > 255)
            c = 255;
        packed |= static_cast<std::uint32_t>(c) << (8 * i);
    }
    packed |= static_cast<std::uint32_t>(intensity) << 24;
    ent->shared.s.light = static_cast<std::int32_t>(packed);
}

bool G_TelefragBox(Edict *ent) {
    // Each trace starts and ends on the same spot and reports one blocker, so the box is traced
    // again after each kill until it is clear.
    for (;;) {
        // The entity itself is skipped: it stands where the box is cleared.
        TraceResult tr;
        GI_Trace(&tr, ent->shared.s.origin, ent->shared.mins, ent->shared.maxs, ent->shared.s.origin, ent,
                 MASK_PLAYERSOLID);
        if (tr.fraction == 1.0f)
            return true;
        if (tr.ent < 0 || tr.ent >= game.num_edicts)
            return false;
        Edict *hit = &game.edicts[tr.ent];
        vec3_t dir = {0.0f, 0.0f, 0.0f};
        G_TakeDamage(hit, ent, ent, dir, ent->shared.s.origin, vec3_origin, 100000, 0, DFLAG_UNSTOPPABLE,
                     MOD_TELEFRAG);
        // A blocker that is still solid after the damage would be found again for ever, so the box
        // is reported as not cleared.
        if (hit->shared.solid)
            return false;
    }
}

// Returns 0 or 1 from the first letter of the skin name, and 2 for another letter, an empty name
// or an entity without a client.
int G_ClientGender(const Edict *ent) {
    if (!ent->shared.client)
        return 2;
    const char *skin = Info_ValueForKey(G_ClientOf(ent)->lasting.userinfo, "skin");
    if (skin[0] == 'm' || skin[0] == 'M')
        return 0;
    if (skin[0] == 'f' || skin[0] == 'F')
        return 1;
    return 2;
}

// ---------------------------------------------------------------------------
// Prints and sounds

void G_PrintMsg(Edict *ent, int print_level, const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    G_FormatClientText(text, fmt, ap);
    va_end(ap);

    // The extra 32 bytes hold the command word, the level and the quotes around a text of full
    // length.
    char command[MAX_STRING_CHARS + 32];
    Com_sprintf(command, sizeof command, "pr %i \"%s\"", print_level, text);
    if (ent) {
        if (G_ReceivesPrint(ent, print_level))
            GI_ServerCmd(ent, command);
        return;
    }
    // Clients occupy entities 1 to maxclients, entity 0 being the world.
    for (int i = 1; i <= game.maxclients; i++)
        if (G_ReceivesPrint(&game.edicts[i], print_level))
            GI_ServerCmd(&game.edicts[i], command);
    if (G_CvarOn(dedicated))
        G_Print("%s", text);
}

void G_CenterPrintMsg(Edict *ent, const char *fmt, ...) {
    // Without an entity the engine would send it to everybody.
    if (!ent)
        return;
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    G_FormatClientText(text, fmt, ap);
    va_end(ap);

    char command[MAX_STRING_CHARS + 32];
    Com_sprintf(command, sizeof command, "cp \"%s\"", text);
    GI_ServerCmd(ent, command);
}

void G_Obituary(Edict *victim, Edict *attacker, int means) {
    if (!victim || !attacker)
        return;
    // Enough for the longest case: the word and its space, three integers of up to 11 characters,
    // two spaces and the terminator make 41 bytes.
    char command[64];
    Com_sprintf(command, sizeof command, "obry %i %i %i", G_EntityNumber(victim), G_EntityNumber(attacker), means);
    GI_ServerCmd(victim, command);
}

void G_EntitySound(Edict *ent, int channel, int soundindex, float volume, float attenuation) {
    if (!ent)
        return;
    GI_Sound(nullptr, ent, channel, soundindex, volume, attenuation);
}

void G_SoundAt(const float *point, Edict *ent, int channel, int soundindex, float volume, float attenuation) {
    if (!point && !ent)
        return;
    // The engine numbers every sound by an entity: a sound at a bare point
    // comes from the world.
    GI_Sound(point, ent ? ent : game.edicts, channel, soundindex, volume, attenuation);
}

void G_WorldSound(int channel, int soundindex) {
    // The flags share the integer with the channel number, so they are added with OR and leave the
    // channel readable.
    GI_Sound(vec3_origin, game.edicts, channel | CHAN_NO_PHS_ADD | CHAN_RELIABLE, soundindex, 1.0f, ATTN_NONE);
}
