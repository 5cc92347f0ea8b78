// Spawning a level from the map's entity string: the key table, parsing one
// block, the game-mode and skill filter, the item and spawn tables, team
// chains and the world entity.

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "game/g_local.h"

// Turns a map's entity text into live entities. ED_LoadFromFile wipes the old level, then works
// block by block: it takes a slot, ED_ParseEntity fills the slot and spawn_temp through
// entity_fields, ED_Inhibited may send the slot back, and ED_CallSpawn hands the rest to an item
// or to a row of spawn_table. spawn_temp is shared and holds the values of one block only, so the
// filter and the spawn functions have to read it before the next block is parsed. The first block
// becomes the world in slot 0, and team chains are linked once every block has been handled.
int gib4_model_index;

// The type has to match the member's real type: ED_SetKey writes through a cast pointer at this
// offset, and nothing checks that the two agree.
#define ENT_FIELD(key, member, type) {key, offsetof(Edict, member), type, 0}
// The flag tells ED_SetKey to count the offset from spawn_temp instead of from the entity.
#define TEMP_FIELD(key, member, type) {key, offsetof(SpawnTemp, member), type, FFL_SPAWNTEMP}

// ED_SetKey searches from the top without regard to case and stops at the first match; the row
// with a null name ends the search. "angles" and "angle" write the same member, so when a block
// has both, the later one in the map text wins.
const FieldDesc entity_fields[] = {
    ENT_FIELD("classname", classname, FIELD_LEVEL_STRING),
    ENT_FIELD("model", model, FIELD_LEVEL_STRING),
    ENT_FIELD("model2", model2, FIELD_LEVEL_STRING),
    ENT_FIELD("target", target, FIELD_LEVEL_STRING),
    ENT_FIELD("targetname", targetname, FIELD_LEVEL_STRING),
    ENT_FIELD("pathtarget", pathtarget, FIELD_LEVEL_STRING),
    ENT_FIELD("deathtarget", deathtarget, FIELD_LEVEL_STRING),
    ENT_FIELD("killtarget", killtarget, FIELD_LEVEL_STRING),
    ENT_FIELD("combattarget", combattarget, FIELD_LEVEL_STRING),
    ENT_FIELD("message", message, FIELD_LEVEL_STRING),
    ENT_FIELD("team", team, FIELD_LEVEL_STRING),
    ENT_FIELD("sounds", sounds, FIELD_LEVEL_STRING),
    ENT_FIELD("map", map, FIELD_LEVEL_STRING),
    ENT_FIELD("spawnflags", spawnflags, FIELD_INT),
    ENT_FIELD("style", style, FIELD_INT),
    ENT_FIELD("count", count, FIELD_INT),
    ENT_FIELD("health", health, FIELD_INT),
    ENT_FIELD("dmg", dmg, FIELD_INT),
    ENT_FIELD("mass", mass, FIELD_INT),
    ENT_FIELD("speed", speed, FIELD_FLOAT),
    ENT_FIELD("accel", accel, FIELD_FLOAT),
    ENT_FIELD("decel", decel, FIELD_FLOAT),
    ENT_FIELD("wait", wait, FIELD_FLOAT),
    ENT_FIELD("delay", delay, FIELD_FLOAT),
    ENT_FIELD("random", random, FIELD_FLOAT),
    ENT_FIELD("light", light, FIELD_FLOAT),
    ENT_FIELD("volume", volume, FIELD_FLOAT),
    ENT_FIELD("attenuation", attenuation, FIELD_FLOAT),
    ENT_FIELD("origin", shared.s.origin, FIELD_VECTOR),
    ENT_FIELD("move_origin", move_origin, FIELD_VECTOR),
    ENT_FIELD("move_angles", move_angles, FIELD_VECTOR),
    ENT_FIELD("color", color, FIELD_VECTOR),
    ENT_FIELD("angles", shared.s.angles, FIELD_VECTOR),
    ENT_FIELD("angle", shared.s.angles, FIELD_YAW),

    TEMP_FIELD("lip", lip, FIELD_INT),
    TEMP_FIELD("distance", distance, FIELD_INT),
    TEMP_FIELD("height", height, FIELD_INT),
    TEMP_FIELD("notsingle", notsingle, FIELD_INT),
    TEMP_FIELD("notteam", notteam, FIELD_INT),
    TEMP_FIELD("notfree", notfree, FIELD_INT),
    TEMP_FIELD("radius", radius, FIELD_FLOAT),
    TEMP_FIELD("roll", roll, FIELD_FLOAT),
    TEMP_FIELD("phase", phase, FIELD_FLOAT),
    TEMP_FIELD("pausetime", pausetime, FIELD_FLOAT),
    TEMP_FIELD("skyrotate", skyrotate, FIELD_FLOAT),
    TEMP_FIELD("minyaw", minyaw, FIELD_FLOAT),
    TEMP_FIELD("maxyaw", maxyaw, FIELD_FLOAT),
    TEMP_FIELD("minpitch", minpitch, FIELD_FLOAT),
    TEMP_FIELD("maxpitch", maxpitch, FIELD_FLOAT),
    TEMP_FIELD("noise", noise, FIELD_LEVEL_STRING),
    TEMP_FIELD("item", item, FIELD_LEVEL_STRING),
    TEMP_FIELD("gravity", gravity, FIELD_LEVEL_STRING),
    TEMP_FIELD("music", music, FIELD_LEVEL_STRING),
    TEMP_FIELD("sky", sky, FIELD_LEVEL_STRING),
    TEMP_FIELD("nextmap", nextmap, FIELD_LEVEL_STRING),
    TEMP_FIELD("skyaxis", skyaxis, FIELD_VECTOR),

    {nullptr, 0, FIELD_INT, 0},
};

#undef ENT_FIELD
#undef TEMP_FIELD

// ED_CallSpawn reads this only after item_table, so a row whose classname is also an item's would
// not be reached. The null row ends the walk and has to stay last.
const SpawnRow spawn_table[] = {
    {"worldspawn", Spawn_worldspawn},

    {"info_player_start", Spawn_info_player_start},
    {"info_player_deathmatch", Spawn_info_player_deathmatch},
    {"info_player_coop", Spawn_info_player_coop},
    {"info_player_intermission", Spawn_info_player_intermission},

    {"team_CTF_redspawn", Spawn_team_CTF_redspawn},
    {"team_CTF_bluespawn", Spawn_team_CTF_bluespawn},
    {"team_CTF_redplayer", Spawn_team_CTF_redplayer},
    {"team_CTF_blueplayer", Spawn_team_CTF_blueplayer},

    {"func_plat", Spawn_func_plat},
    {"func_button", Spawn_func_button},
    {"func_door", Spawn_func_door},
    {"func_door_secret", Spawn_func_door_secret},
    {"func_door_rotating", Spawn_func_door_rotating},
    {"func_rotating", Spawn_func_rotating},
    {"func_train", Spawn_func_train},
    {"func_water", Spawn_func_water},
    {"func_conveyor", Spawn_func_conveyor},
    {"func_timer", Spawn_func_timer},
    {"func_killbox", Spawn_func_killbox},
    {"func_bobbing", Spawn_func_bobbing},
    {"func_pendulum", Spawn_func_pendulum},
    {"trigger_elevator", Spawn_trigger_elevator},

    {"trigger_always", Spawn_trigger_always},
    {"trigger_once", Spawn_trigger_once},
    {"trigger_multiple", Spawn_trigger_multiple},
    {"trigger_relay", Spawn_trigger_relay},
    {"trigger_push", Spawn_trigger_push},
    {"trigger_hurt", Spawn_trigger_hurt},
    {"trigger_counter", Spawn_trigger_counter},
    {"trigger_gravity", Spawn_trigger_gravity},
    {"trigger_monsterjump", Spawn_trigger_monsterjump},
    {"trigger_teleport", Spawn_trigger_teleport},
    {"info_teleport_destination", Spawn_info_teleport_destination},

    {"target_temp_entity", Spawn_target_temp_entity},
    {"target_speaker", Spawn_target_speaker},
    {"target_explosion", Spawn_target_explosion},
    {"target_changelevel", Spawn_target_changelevel},
    {"target_secret", Spawn_target_secret},
    {"target_goal", Spawn_target_goal},
    {"target_splash", Spawn_target_splash},
    {"target_spawner", Spawn_target_spawner},
    {"target_blaster", Spawn_target_blaster},
    {"target_crosslevel_trigger", Spawn_target_crosslevel_trigger},
    {"target_crosslevel_target", Spawn_target_crosslevel_target},
    {"target_laser", Spawn_target_laser},
    {"target_help", Spawn_target_help},
    {"target_earthquake", Spawn_target_earthquake},
    {"target_location", Spawn_target_location},
    {"target_position", Spawn_target_position},
    {"target_print", Spawn_target_print},

    {"func_clock", Spawn_func_clock},
    {"func_wall", Spawn_func_wall},
    {"func_object", Spawn_func_object},
    {"func_explosive", Spawn_func_explosive},
    {"func_static", Spawn_func_static},
    {"viewthing", Spawn_viewthing},
    {"light", Spawn_light},
    {"info_null", Spawn_info_null},
    {"func_group", Spawn_info_null},
    {"info_notnull", Spawn_info_notnull},
    {"info_camp", Spawn_info_camp},
    {"path_corner", Spawn_path_corner},
    {"point_combat", Spawn_point_combat},
    {"misc_explobox", Spawn_misc_explobox},
    {"misc_teleporter_dest", Spawn_misc_teleporter_dest},
    {"misc_model", Spawn_misc_model},
    {"misc_portal_surface", Spawn_misc_portal_surface},
    {"misc_portal_camera", Spawn_misc_portal_camera},
    {"target_character", Spawn_target_character},
    {"target_string", Spawn_target_string},

    {"light_mine1", Spawn_light_mine1},
    {"light_mine2", Spawn_light_mine2},
    {"misc_banner", Spawn_misc_banner},
    {"misc_satellite_dish", Spawn_misc_satellite_dish},
    {"misc_gib_arm", Spawn_misc_gib_arm},
    {"misc_gib_leg", Spawn_misc_gib_leg},
    {"misc_gib_head", Spawn_misc_gib_head},
    {"misc_deadsoldier", Spawn_misc_deadsoldier},
    {"misc_viper", Spawn_misc_viper},
    {"misc_viper_bomb", Spawn_misc_viper_bomb},
    {"misc_bigviper", Spawn_misc_bigviper},
    {"misc_kelvar_ship", Spawn_misc_kelvar_ship},
    {"misc_blackhole", Spawn_misc_blackhole},
    {"misc_eastertank", Spawn_misc_eastertank},
    {"misc_easterchick", Spawn_misc_easterchick},
    {"misc_easterchick2", Spawn_misc_easterchick2},

    {nullptr, nullptr},
};
// The closing null row is not counted.
const int num_spawn_rows = static_cast<int>(sizeof spawn_table / sizeof spawn_table[0]) - 1;

namespace {

// A fixed set of characters rather than isspace, whose answer depends on the locale and which must
// not be given a negative char.
bool ED_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The leading number of a text as atof reads it, blind to the locale; *end
// is past it, or null when there is none. What a float cannot hold is cut
// to its range, and infinities and NaN count as 0, so no map can place an
// entity nowhere.
float ED_ParseFloatPrefix(const char *s, const char **end) {
    // std::from_chars does not skip leading blanks, so they go here; this also lets ED_ParseVector
    // continue at the blank after the previous number.
    while (ED_IsBlank(*s))
        s++;
    // The sign is taken off by hand because std::from_chars accepts a minus but no plus. From here
    // on v is not negative, and the sign returns at the very end.
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    *end = nullptr;
    // Without this test "--5" would read as a number, since std::from_chars would take the second
    // minus itself. It counts as no number, with *end left null.
    if (*s == '+' || *s == '-')
        return 0.0f;
    double v = 0.0;
    const char *last = s + std::strlen(s);
    // The general format takes both "0.5" and "5e-1" but no hexadecimal: "0x10" reads as 0 and
    // stops at the x.
    const auto result = std::from_chars(s, last, v, std::chars_format::general);
    // Nothing matched, as with an empty text or a word; *end stays null, which ends the loop in
    // ED_ParseVector.
    if (result.ptr == s)
        return 0.0f;
    *end = result.ptr;
    // On this error std::from_chars leaves v alone but still moves ptr past the number, so the
    // size has to be judged from the text. "1e-999" has a minus after its e and becomes 0; "1e999"
    // becomes DBL_MAX, which passes the finite test below and is then cut to FLT_MAX.
    if (result.ec == std::errc::result_out_of_range) {
        // Too small reads as 0, too large as the largest float.
        const char *e = s;
        while (e < result.ptr && *e != 'e' && *e != 'E')
            e++;
        v = (e < result.ptr && e[1] == '-') ? 0.0 : DBL_MAX;
    } else if (result.ec != std::errc()) {
        return 0.0f;
    }
    // std::from_chars accepts "inf" and "nan" as numbers. *end is already past the word, so in a
    // vector "inf 5 6" gives 0 5 6 rather than stopping.
    if (!std::isfinite(v))
        return 0.0f;
    // Converting a double beyond the float range is undefined, so it is cut first. One bound is
    // enough as v has no sign yet: "-1e39" ends as -FLT_MAX.
    if (v > FLT_MAX)
        v = FLT_MAX;
    return static_cast<float>(negative ? -v : v);
}

// Text after the number is ignored and a text without one gives 0: "12abc" is 12, "abc" is 0.
float ED_ParseFloat(const char *s) {
    const char *end;
    return ED_ParseFloatPrefix(s, &end);
}

// "%f %f %f": the numbers there are, the rest left at 0.
void ED_ParseVector(const char *s, vec3_t out) {
    VectorClear(out);
    // Each call moves s past the number it read, or sets it to null when there was none, which
    // ends the loop. "10 20" gives 10 20 0, and "10 x 30" gives 10 0 0, as nothing after the x is
    // read.
    for (int i = 0; i < 3 && s; i++)
        out[i] = ED_ParseFloatPrefix(s, &s);
}

// printf's "%f" and "%g" without the locale's decimal point.
void ED_FormatFloat(char *out, std::size_t size, double v, std::chars_format format) {
    // One byte is held back for the terminator, which std::to_chars does not write. A number that
    // does not fit leaves an empty text. With six digits of precision, 2 in fixed format is
    // "2.000000" and 0.5 in general format is "0.5".
    const auto result = std::to_chars(out, out + size - 1, v, format, 6);
    *(result.ec == std::errc() ? result.ptr : out) = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

char *ED_CopyString(const char *text) {
    // The source length is always room enough: a backslash pair becomes one or two characters, and
    // nothing grows.
    const std::size_t len = std::strlen(text);
    // The copy lives in the level pool, so it is valid until ED_LoadFromFile empties that pool for
    // the next level. A pointer to it must not be kept beyond that.
    char *copy = static_cast<char *>(G_Alloc(level_pool, static_cast<int>(len + 1)));
    char *out = copy;
    for (std::size_t i = 0; i < len; i++) {
        // A backslash followed by n becomes a line break, wherever it stands; before other
        // characters it becomes a slash, so models\box turns into models/box.
        if (text[i] != '\\') {
            *out++ = text[i];
            continue;
        }
        // A backslash at the very end has no partner; reading on would copy the terminator as if
        // it were text.
        if (i + 1 == len) {
            *out++ = '/';
        } else if (text[i + 1] == 'n') {
            *out++ = '\n';
            i++;
        } else {
            // Map tools write paths with backslashes.
            *out++ = '/';
            *out++ = text[++i];
        }
    }
    *out = '\0';
    return copy;
}

// Finds the key's row and writes the converted value straight into the entity or spawn_temp. A key
// given twice is simply written twice, so the last value stands; an unknown key is reported and
// dropped.
void ED_SetKey(const char *key, const char *value, Edict *ent) {
    for (const FieldDesc *f = entity_fields; f->name; f++) {
        if (Zv_stricmp(f->name, key) != 0)
            continue;
        auto *base = (f->flags & FFL_SPAWNTEMP) ? reinterpret_cast<unsigned char *>(&spawn_temp)
                                                 : reinterpret_cast<unsigned char *>(ent);
        unsigned char *field = base + f->offset;
        switch (f->type) {
        case FIELD_INT:
            *reinterpret_cast<std::int32_t *>(field) = Zv_ParseInt(value);
            break;
        case FIELD_FLOAT:
            *reinterpret_cast<float *>(field) = ED_ParseFloat(value);
            break;
        case FIELD_LEVEL_STRING:
            *reinterpret_cast<const char **>(field) = ED_CopyString(value);
            break;
        case FIELD_VECTOR:
            ED_ParseVector(value, reinterpret_cast<float *>(field));
            break;
        // A single number stands for the whole direction: "angle" "90" gives 0 90 0, wiping any
        // pitch and roll that an earlier "angles" had set.
        case FIELD_YAW: {
            float *angles = reinterpret_cast<float *>(field);
            angles[0] = 0.0f;
            angles[1] = ED_ParseFloat(value);
            angles[2] = 0.0f;
            break;
        }
        default:
            break;
        }
        return;
    }
    G_DPrint("%s is not a field\n", key);
}

// Expects the opening brace to have been read already, and returns the place just after the
// closing one, where the caller looks for the next block.
const char *ED_ParseEntity(const char *data, Edict *ent) {
    // Keys a block leaves out must read as 0 or null, not as what the block before it had.
    std::memset(&spawn_temp, 0, sizeof spawn_temp);
    bool init = false;
    char keyname[MAX_ENT_KEY_CHARS];
    for (;;) {
        const char *token = COM_Parse(&data, true);
        // The text may end between blocks but not inside one; here a null data means the closing
        // brace never came.
        if (!data)
            G_Error("ED_ParseEntity: EOF without closing brace");
        if (std::strcmp(token, "}") == 0)
            break;
        // The key is copied out before COM_Parse is called again for the value, so it does not
        // depend on the first token outliving that call.
        Zv_strncpyz(keyname, token, sizeof keyname);

        token = COM_Parse(&data, true);
        if (!data)
            G_Error("ED_ParseEntity: EOF without closing brace");
        if (std::strcmp(token, "}") == 0)
            G_Error("ED_ParseEntity: closing brace without data");

        // Set before the underscore test, so a block holding nothing but tool keys still counts as
        // filled and keeps its slot.
        init = true;
        // Keys of the map tools.
        if (keyname[0] == '_')
            continue;
        ED_SetKey(keyname, token, ent);
    }
    // An empty block gives its slot back: zeroing also clears the inuse mark that ED_Alloc set.
    // That bypasses G_FreeEntity, so the slot index has to be told, or it would not list the slot
    // until it was next made again. ED_CallSpawn then meets a null classname and returns.
    if (!init) {
        std::memset(ent, 0, sizeof *ent);
        G_EntitySlotsChanged();
    }
    return data;
}

// ---------------------------------------------------------------------------
// Spawning

void ED_CallSpawn(Edict *ent) {
    // An empty block ends up here, its record having been zeroed by ED_ParseEntity.
    if (!ent->classname) {
        G_DPrint("ED_CallSpawn: NULL classname\n");
        return;
    }
    for (int i = 0; i < game.num_items; i++) {
        Item *item = &item_table[i];
        // Entries of item_table without a classname cannot be placed by a map and are passed over.
        if (item->classname && Zv_stricmp(item->classname, ent->classname) == 0) {
            G_SpawnItem(ent, item);
            return;
        }
    }
    for (const SpawnRow *row = spawn_table; row->classname; row++) {
        if (Zv_stricmp(row->classname, ent->classname) == 0) {
            row->spawn(ent);
            return;
        }
    }
    // Not an error for the level: the entity just keeps the values its keys gave it. A block
    // without a classname key arrives here as "noclass", the name G_InitEntitySlot set.
    G_DPrint("%s doesn't have a spawn function\n", ent->classname);
}

// The entity with the lowest slot of a team becomes its master and the others follow in slot order
// through team_chain. If slots 5, 9 and 12 share a team, 5 leads to 9 and 9 to 12, all three have
// 5 as team_master, and the count is 1 team with 3 entities. A team of one is its own master.
void G_LinkTeamChains() {
    int chains = 0;
    int members = 0;
    for (int i = 1; i < game.num_edicts; i++) {
        Edict *master = &game.edicts[i];
        // Members already chained carry FL_TEAMSLAVE, which keeps them from starting a second
        // chain for the same team.
        if (!master->shared.inuse || !master->team || (master->flags & FL_TEAMSLAVE))
            continue;
        master->team_master = master;
        chains++;
        members++;
        Edict *last = master;
        // Starting behind the master is enough: any earlier slot with this team name would have
        // become the master itself.
        for (int j = i + 1; j < game.num_edicts; j++) {
            Edict *e = &game.edicts[j];
            if (!e->shared.inuse || !e->team || (e->flags & FL_TEAMSLAVE))
                continue;
            if (std::strcmp(master->team, e->team) != 0)
                continue;
            members++;
            last->team_chain = e;
            last = e;
            e->team_master = master;
            e->flags |= FL_TEAMSLAVE;
        }
    }
    G_DPrint("%i teams with %i entities\n", chains, members);
}

namespace {

// Whether the game mode or skill keeps this map entity out.
bool ED_Inhibited(const Edict *ent, int skill_level) {
    // The team modes look at notteam alone, free-for-all at the spawnflag and notfree. The answer
    // rests on spawn_temp, so it is only right for the block parsed last.
    if (G_CvarOn(deathmatch)) {
        if (G_CvarOn(ctf) || (G_CvarInt(dmflags) & (DF_SKINTEAMS | DF_MODELTEAMS)))
            return spawn_temp.notteam != 0;
        return (ent->spawnflags & SPAWNFLAG_NOT_DEATHMATCH) || spawn_temp.notfree;
    }
    // Skill 3 has no flag of its own and shares that of skill 2. notsingle and notfree keep the
    // entity out at every skill.
    return (skill_level == 0 && (ent->spawnflags & SPAWNFLAG_NOT_EASY)) ||
           (skill_level == 1 && (ent->spawnflags & SPAWNFLAG_NOT_MEDIUM)) ||
           (skill_level >= 2 && (ent->spawnflags & SPAWNFLAG_NOT_HARD)) || spawn_temp.notsingle ||
           spawn_temp.notfree;
}

}  // namespace

// Null for any of the three texts is read as an empty one. The order of the steps matters: save,
// empty the pool, clear the records that pointed into it, set up the slots, and only then parse.
void ED_LoadFromFile(const char *mapname, const char *entities, const char *spawnpoint) {
    const float skill_value = skill->value;
    int skill_level = Zv_TruncToInt(std::floor(skill_value));
    if (skill_level < 0)
        skill_level = 0;
    if (skill_level > 3)
        skill_level = 3;
    // The cvar is written back only when rounding or clamping changed it: 1.7 becomes 1 and is
    // stored as "1.000000", 5 becomes 3, while a plain 2 is left alone.
    if (static_cast<float>(skill_level) != skill_value) {
        char text[32];
        ED_FormatFloat(text, sizeof text, skill_level, std::chars_format::fixed);
        GI_CvarForceSet("skill", text);
    }

    // Has to come before the entity array is zeroed below, since the players' records there are
    // wiped with the rest.
    G_SaveClientHealth();

    // Frees every string ED_CopyString made for the old level. The pointers to them in level and
    // the entities are stale until the two memsets below clear them.
    GI_MemEmptyPool(level_pool, __FILE__, __LINE__);
    // The level pool held the players' open menus.
    for (int i = 0; i < game.maxclients; i++)
        game.clients[i].menu = nullptr;
    // This also puts level time back to 0, so slots freed while the map loads count as freed
    // before time 2 and can be used again at once.
    std::memset(&level, 0, sizeof level);
    // All slots up to maxentities, not only those in use: ED_Alloc sets just a few members of a
    // new slot and relies on the rest being 0.
    std::memset(game.edicts, 0, static_cast<std::size_t>(game.maxentities) * sizeof(Edict));

    Zv_strncpyz(level.mapname, mapname ? mapname : "", sizeof level.mapname);
    Zv_strncpyz(game.spawn_spot, spawnpoint ? spawnpoint : "", sizeof game.spawn_spot);

    // Map start cleared the engine's view of the array; the level begins
    // with the world and the player slots only.
    game.num_edicts = game.maxclients + 1;
    GI_LocateEntities(game.edicts, static_cast<int>(sizeof(Edict)), game.num_edicts, game.maxentities);
    // The slots were cleared without G_FreeEntity, so what the index knew of them no longer holds.
    G_EntitySlotsChanged();

    // The memset above also wiped these links. Client i owns slot i + 1, as slot 0 is the world.
    for (int i = 0; i < game.maxclients; i++)
        game.edicts[i + 1].shared.client = &game.clients[i].shared;

    int inhibited = 0;
    Edict *ent = nullptr;
    const char *data = entities ? entities : "";
    for (;;) {
        // Running out of text is the normal end here, between two blocks.
        const char *token = COM_Parse(&data, true);
        if (!data)
            break;
        if (std::strcmp(token, "{") != 0)
            G_Error("ED_LoadFromFile: found %.256s when expecting {", token);

        // ent is null only before the first block, which therefore takes slot 0 without ED_Alloc;
        // every later block asks for a slot.
        ent = ent ? ED_Alloc() : game.edicts;
        data = ED_ParseEntity(data, ent);

        // The world is never filtered out, whatever its keys say, and keeps its spawnflags as
        // written.
        if (ent != game.edicts) {
            if (ED_Inhibited(ent, skill_level)) {
                // Level time is 0 here, so a slot beyond the corpse slots is ready again at once
                // and the next block can take it.
                G_FreeEntity(ent);
                inhibited++;
                continue;
            }
            // The filter bits have done their work and are removed, so spawn functions see only
            // the flags that are their own.
            ent->spawnflags &= ~(SPAWNFLAG_NOT_EASY | SPAWNFLAG_NOT_MEDIUM | SPAWNFLAG_NOT_HARD |
                                 SPAWNFLAG_NOT_DEATHMATCH);
        }
        ED_CallSpawn(ent);
    }

    G_DPrint("%i entities inhibited\n", inhibited);
    // Waits for the end of the loop because a team's members may stand anywhere in the map text;
    // those filtered out are no longer in use and join no chain.
    G_LinkTeamChains();
    G_TrailInit();
    G_Match_Reset();
    CTFLevelInit();
}

// ---------------------------------------------------------------------------
// The world

namespace {

// Precached for every level: what players and their surroundings may sound
// or look like at any moment.
constexpr const char *world_sounds[] = {
    "sound/player/lava1.wav", "sound/player/lava2.wav", "sound/misc/pc_up.wav", "sound/misc/talk1.wav",
    "sound/misc/udeath.wav",
    // Per player model.
    "*death1.wav", "*death2.wav", "*death3.wav", "*death4.wav", "*fall1.wav", "*fall2.wav", "*gurp1.wav",
    "*gurp2.wav", "*pain25_1.wav", "*pain25_2.wav", "*pain50_1.wav", "*pain50_2.wav", "*pain75_1.wav",
    "*pain75_2.wav", "*pain100_1.wav", "*pain100_2.wav", "*taunt.wav",
};

// Per player model.
constexpr const char *world_view_models[] = {
    "#gunblade/v_gunblade.md3",     "#shockwave/v_shockwave.md3", "#riotgun/v_riotgun.md3",
    "#glauncher/v_glauncher.md3",   "#rlauncher/v_rlauncher.md3", "#plasmagun/v_plasmagun.md3",
    "#electrobolt/v_electrobolt.md3", "#lasergun/v_lasergun.md3",
};

// Names with a star are per player model, as in world_sounds.
constexpr const char *world_late_sounds[] = {
    "*gasp.ogg",
    "*drown.ogg",
    "sounds/world/water_in.ogg",
    "sounds/world/water_out.ogg",
    "sounds/world/lava_in.ogg",
    "sounds/world/lava_out.ogg",
    "sounds/world/underwater.ogg",
    "sound/player/u_breath1.wav",
    "sound/player/u_breath2.wav",
    "sound/world/land.wav",
    "sound/misc/h2ohit1.wav",
    "sound/items/damage.wav",
    "sound/items/protect.wav",
    "sound/items/protect4.wav",
    "sound/weapons/noammo.wav",
};

}  // namespace

// Runs for the first block, before any other entity exists, and so sets up what the later spawn
// functions may count on: the corpse slots, the level's names, the config strings and gravity.
void Spawn_worldspawn(Edict *ent) {
    ent->movetype = MOVETYPE_PUSH;
    ent->shared.solid = SOLID_BSP;
    // Slot 0 does not come from ED_Alloc, so nothing else has marked it in use.
    ent->shared.inuse = 1;
    ent->shared.s.model_index = 1;   // the map's own model
    VectorClear(ent->shared.s.origin);
    VectorClear(ent->shared.s.angles);

    // Belongs before any other entity takes a slot: G_FreeEntity treats the BODY_QUEUE_SIZE slots
    // right after the players' as corpse slots and never clears them.
    G_InitBodyQueue();
    G_PublishItemNames();

    // Copied into level because spawn_temp is cleared when the next block is parsed. Without the
    // key the name stays empty, level having been zeroed.
    if (spawn_temp.nextmap)
        Zv_strncpyz(level.nextmap, spawn_temp.nextmap, sizeof level.nextmap);

    // A missing or empty message falls back to the map's file name, so the title shown is not
    // blank just because the key is.
    const char *title = ent->message && ent->message[0] ? ent->message : level.mapname;
    GI_ConfigString(CS_NAME, title);
    Zv_strncpyz(level.level_name, title, sizeof level.level_name);

    if (spawn_temp.music)
        GI_ConfigString(CS_MUSIC, spawn_temp.music);
    GI_ConfigString(CS_MAPNAME, level.mapname);

    char text[64];
    Com_sprintf(text, sizeof text, "%i", game.maxclients);
    GI_ConfigString(CS_MAXCLIENTS, text);
    ED_FormatFloat(text, sizeof text, sv_airaccelerate->value, std::chars_format::general);
    GI_ConfigString(CS_AIRACCEL, text);

    // ctf counts only while deathmatch is on; with deathmatch off the type is "single" even if ctf
    // is set.
    if (!G_CvarOn(deathmatch)) {
        GI_ConfigString(CS_GAMETYPE, "single");
    } else if (G_CvarOn(ctf)) {
        GI_ConfigString(CS_GAMETYPE, "ctf");
        CTFPrecacheHudPics();
    } else {
        GI_ConfigString(CS_GAMETYPE, "dm");
    }

    GI_ImageIndex("pics/i_help");
    GI_ImageIndex("pics/help");

    // Set on every map, with or without the key, so that one map's gravity does not carry over to
    // the next.
    GI_CvarSet("sv_gravity", spawn_temp.gravity ? spawn_temp.gravity : "800");

    // Kept for lava.
    GI_SoundIndex("sound/player/fry.wav");
    PrecacheItem(G_FindItem("Riotgun"));
    for (const char *name : world_sounds)
        GI_SoundIndex(name);
    for (const char *name : world_view_models)
        GI_ModelIndex(name);
    for (const char *name : world_late_sounds)
        GI_SoundIndex(name);
    // Both numbers in the path are the same, as in models/objects/gibs/gib4/gib4.md3. The index of
    // the fourth is kept in gib4_model_index, which is renewed with every world spawn.
    for (int i = 1; i <= 6; i++) {
        char name[MAX_QPATH];
        Com_sprintf(name, sizeof name, "models/objects/gibs/gib%d/gib%d.md3", i, i);
        const int index = GI_ModelIndex(name);
        if (i == 4)
            gib4_model_index = index;
    }
}
