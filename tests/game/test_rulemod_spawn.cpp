// Spawning from the entity string: parsing and its fatal texts, keys, the
// game-mode and skill filter, the item and spawn tables, team chains, the
// world's config strings and a second map, on the recording engine stand-in.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <set>

#include "tests/game/rulemod_fixture.h"

namespace {

// Tests put this block first because the first block of the text becomes game.edicts, the world.
// It ends in a newline so that further blocks can be appended directly.
const char *kWorld = "{ \"classname\" \"worldspawn\" }\n";

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Keys are written in the order given. Nothing is escaped, so a value must not hold a double
// quote, and a backslash followed by n reaches the parser as two characters.
std::string Block(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text = "{\n";
    for (const auto &[k, v] : keys)
        text += "\"" + k + "\" \"" + v + "\"\n";
    return text + "}\n";
}

// Names go into the set in lower case, so two rows that differ only in letter case collapse into
// one and the size falls short of 87.
TEST_F(Rulemod, EntityTableHasEveryClassOnce) {
    EXPECT_EQ(num_spawn_rows, 87);
    std::set<std::string> names;
    for (int i = 0; i < num_spawn_rows; i++) {
        ASSERT_NE(spawn_table[i].spawn, nullptr) << spawn_table[i].classname;
        names.insert(Lower(spawn_table[i].classname));
    }
    EXPECT_EQ(names.size(), 87u);
    EXPECT_EQ(spawn_table[num_spawn_rows].classname, nullptr);
    // Row 0 and the last row are left out. An item class that also stood in the spawn table would
    // hide that row's spawn function, since items are looked up first.
    for (int i = 1; i < NUM_ITEM_TABLE_ROWS - 1; i++)
        EXPECT_EQ(names.count(Lower(item_table[i].classname)), 0u) << item_table[i].classname;
}

TEST_F(Rulemod, MalformedEntityTextEndsTheLevelWithItsText) {
    struct Case {
        const char *text;
        const char *error;
    };
    // The texts break off at different points: before any brace, after a finished block, after a
    // value, after a key. In the fifth a brace stands where the value should be. In the last the
    // world block is complete and the fault lies in the second block.
    const Case cases[] = {
        {"worldspawn", "ED_LoadFromFile: found worldspawn when expecting {"},
        {"{ \"classname\" \"worldspawn\" } }", "ED_LoadFromFile: found } when expecting {"},
        {"{ \"classname\" \"worldspawn\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
        {"{ \"classname\" \"worldspawn\" } { \"origin\" \"1 2 3\" \"angle\"", "ED_ParseEntity: EOF without closing brace"},
    };
    // One started game serves the whole table, so the later rows also show that a level ended by a
    // fatal error does not keep the next text from being parsed.
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf([&] { Spawn(c.text); }), c.error);
    }
    // A token too long for the message is cut, not a second fault.
    const std::string word(1000, 'w');
    // The cut falls on the token, at 256 of its 1000 characters, so the words after it still
    // appear in the message.
    EXPECT_EQ(ErrorOf([&] { Spawn(word); }), "ED_LoadFromFile: found " + std::string(256, 'w') + " when expecting {");
    // Comments and an empty text are no fault.
    EXPECT_EQ(ErrorOf([&] { Spawn("// only a comment\n"); }), "");
    EXPECT_EQ(ErrorOf([&] { Spawn(""); }), "");
}

TEST_F(Rulemod, BlockWithoutKeysLeavesAZeroedFreeSlot) {
    Start({{"developer", "1"}, {"dmflags", "524288"}});   // no tech placer to take the slot
    Spawn(std::string(kWorld) + "{ }\n");
    Edict *empty = Ent(FirstFree());
    EXPECT_FALSE(empty->shared.inuse);
    EXPECT_EQ(empty->classname, nullptr);
    // A slot handed out by ED_Alloc carries its own index as its number, so a zero here shows that
    // the slot was wiped.
    EXPECT_EQ(empty->shared.s.number, 0);
    EXPECT_TRUE(Printed("ED_CallSpawn: NULL classname\n"));
    // The zeroed slot is taken again at once.
    EXPECT_EQ(ED_Alloc(), empty);
}

TEST_F(Rulemod, KeysAreStoredByTypeWhereTheyBelong) {
    Start({{"developer", "1"}});
    Spawn(std::string(kWorld) + Block({{"classname", "misc_unknown"},
                                      {"ORIGIN", "1.5 -2"},
                                      {"angle", "90"},
                                      {"spawnflags", "12abc"},
                                      {"count", " -3"},
                                      {"health", "99999999999"},
                                      {"dmg", "-99999999999"},
                                      {"speed", "1e999"},
                                      {"accel", "nan"},
                                      {"decel", "inf"},
                                      {"wait", ".5"},
                                      {"delay", "--2"},
                                      {"random", "2.5e-3x"},
                                      {"light", "1e-99"},
                                      {"color", "0.1 0.2 0.3 0.4"},
                                      {"move_angles", "junk 5"},
                                      {"target", "t1"},
                                      {"_color", "ignored"},
                                      {"lip", "8"},
                                      {"noise", "world/hum.wav"},
                                      {"madeup", "x"}}));
    Edict *ent = Ent(FirstFree());
    ASSERT_STREQ(ent->classname, "misc_unknown");
    // The key was written ORIGIN, so key names match in any letter case. The text has two numbers
    // for three components, and the absent third becomes 0.
    EXPECT_EQ(ent->shared.s.origin[0], 1.5f);
    EXPECT_EQ(ent->shared.s.origin[1], -2.0f);
    EXPECT_EQ(ent->shared.s.origin[2], 0.0f);
    EXPECT_EQ(ent->shared.s.angles[0], 0.0f);
    EXPECT_EQ(ent->shared.s.angles[1], 90.0f);
    // Integers are read up to the first character that does not fit, so "12abc" gives 12. Leading
    // blanks are skipped, so " -3" gives -3.
    EXPECT_EQ(ent->spawnflags, 12);
    EXPECT_EQ(ent->count, -3);
    // Integers out of range stick at the nearest limit instead of wrapping, so a huge health stays
    // positive and a huge negative dmg stays negative.
    EXPECT_EQ(ent->health, INT_MAX);
    EXPECT_EQ(ent->dmg, INT_MIN);
    // 1e999 is a number too large for a float and is held at FLT_MAX, while the words nan and inf
    // count as no number and give 0. Either way the field stays finite.
    EXPECT_EQ(ent->speed, FLT_MAX);
    EXPECT_EQ(ent->accel, 0.0f);
    EXPECT_EQ(ent->decel, 0.0f);
    EXPECT_EQ(ent->wait, 0.5f);
    EXPECT_EQ(ent->delay, 0.0f);
    // The exponent is read and the stray x behind it is dropped. An exponent far below the float
    // range, as in 1e-99, gives plain 0.
    EXPECT_FLOAT_EQ(ent->random, 0.0025f);
    EXPECT_EQ(ent->light, 0.0f);
    EXPECT_FLOAT_EQ(ent->color[2], 0.3f);
    // Component 1 is 0 although the text has a 5 there: reading a vector stops at the first part
    // that is not a number.
    EXPECT_EQ(ent->move_angles[0], 0.0f);
    EXPECT_EQ(ent->move_angles[1], 0.0f);
    EXPECT_STREQ(ent->target, "t1");
    // A key with a leading underscore is skipped without a word even with developer on, whereas
    // madeup is reported.
    EXPECT_FALSE(Printed("_color"));
    EXPECT_TRUE(Printed("madeup is not a field\n"));
    // Spawn-only keys stay with the parse of the last block.
    EXPECT_EQ(spawn_temp.lip, 8);
    EXPECT_STREQ(spawn_temp.noise, "world/hum.wav");

    // Without developer an unknown key says nothing.
    fgi::SetCvar("developer", "0");
    Engine().printed.clear();
    Spawn(std::string(kWorld) + Block({{"classname", "misc_unknown"}, {"madeup", "x"}}));
    EXPECT_FALSE(Printed("not a field"));
}

// A backslash before n becomes a newline. Another backslash becomes a slash and the character
// after it passes through as it is, which is why two backslashes come out as a slash and a
// backslash, not as two slashes.
TEST_F(Rulemod, CopiedStringsTurnEscapesIntoNewlinesAndSlashes) {
    Start();
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"two\\nlines", "two\nlines"},
        {"textures\\base\\wall", "textures/base/wall"},
        {"end\\", "end/"},
        {"\\\\", "/\\"},
        {"\\n\\n", "\n\n"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const char *copy = ED_CopyString(c.in);
        EXPECT_STREQ(copy, c.out);
        // An escape turns two characters into one and the rest maps one to one, so the copy does
        // not outgrow its source: the first case shrinks from 10 characters to 9.
        EXPECT_LE(std::strlen(copy), std::strlen(c.in));
    }
}

// ---------------------------------------------------------------------------
// The filter

struct Inhibit {
    const char *name;
    const char *deathmatch;
    const char *ctf;
    const char *dmflags;
    const char *skill;
    // In the rows below, 0x100, 0x200 and 0x400 keep an entity out on easy, medium and hard, and
    // 0x800 keeps it out of deathmatch.
    int spawnflags;
    const char *extra_key;   // notsingle, notteam or notfree set to 1, or null
    bool kept;
};

// Which marks count depends on the mode. Plain deathmatch drops on 0x800 and notfree and ignores
// the skill bits. Team play, through ctf or dmflags 64 or 128, drops on notteam but keeps 0x800.
// Single player drops on the skill bits, notsingle and notfree. For example 0x500 is 0x100 and
// 0x400 together, and skill 1 tests 0x200, so that entity stays.
const Inhibit kInhibits[] = {
    {"DmNotInDeathmatch", "1", "0", "0", "1", 0x800, nullptr, false},
    {"DmNotFree", "1", "0", "0", "1", 0, "notfree", false},
    {"DmNotTeamKept", "1", "0", "0", "1", 0, "notteam", true},
    {"DmSkillFlagsKept", "1", "0", "0", "1", 0x700, nullptr, true},
    {"DmNotSingleKept", "1", "0", "0", "1", 0, "notsingle", true},
    {"CtfKeepsNotInDeathmatch", "1", "1", "0", "1", 0x800, nullptr, true},
    {"CtfNotTeam", "1", "1", "0", "1", 0, "notteam", false},
    {"CtfKeepsNotFree", "1", "1", "0", "1", 0, "notfree", true},
    {"SkinTeamsKeepNotInDeathmatch", "1", "0", "64", "1", 0x800, nullptr, true},
    {"SkinTeamsNotTeam", "1", "0", "64", "1", 0, "notteam", false},
    {"ModelTeamsNotTeam", "1", "0", "128", "1", 0, "notteam", false},
    {"EasyNotEasy", "0", "0", "0", "0", 0x100, nullptr, false},
    {"EasyKeepsNotMedium", "0", "0", "0", "0", 0x200, nullptr, true},
    {"MediumNotMedium", "0", "0", "0", "1", 0x200, nullptr, false},
    {"MediumKeepsNotEasyAndHard", "0", "0", "0", "1", 0x500, nullptr, true},
    {"HardNotHard", "0", "0", "0", "2", 0x400, nullptr, false},
    {"NightmareNotHard", "0", "0", "0", "3", 0x400, nullptr, false},
    {"ClampedSkillNotHard", "0", "0", "0", "7", 0x400, nullptr, false},
    {"SingleNotSingle", "0", "0", "0", "1", 0, "notsingle", false},
    {"SingleNotFree", "0", "0", "0", "1", 0, "notfree", false},
    {"SingleKeepsNotTeamAndNotInDeathmatch", "0", "0", "0", "1", 0x800, "notteam", true},
};

class RulemodInhibit : public Rulemod, public ::testing::WithParamInterface<Inhibit> {};

TEST_P(RulemodInhibit, ModeAndSkillDecideWhoSpawns) {
    const Inhibit &c = GetParam();
    Start({{"deathmatch", c.deathmatch}, {"skill", c.skill}, {"dmflags", c.dmflags}, {"developer", "1"}});
    fgi::SetCvar("ctf", c.ctf);
    // Two ordinary bits, 0x3, are mixed in to tell stripping the filter's bits from clearing the
    // whole field: 0x500 goes in as 0x503 and must come out as 0x3.
    std::vector<std::pair<std::string, std::string>> keys = {{"classname", "misc_unknown"},
                                                             {"spawnflags", std::to_string(c.spawnflags | 0x3)}};
    // A null key must not reach emplace_back, which would build a std::string from it.
    if (c.extra_key)
        keys.emplace_back(c.extra_key, "1");
    Spawn(std::string(kWorld) + Block(keys));
    // The level start may take the freed slot at once (the tech placer, the
    // player trail), so the entity is looked for by its class.
    Edict *ent = nullptr;
    for (int i = FirstFree(); i < game.num_edicts; i++)
        if (Ent(i)->shared.inuse && Ent(i)->classname && std::strcmp(Ent(i)->classname, "misc_unknown") == 0)
            ent = Ent(i);
    EXPECT_EQ(ent != nullptr, c.kept);
    // The counter is checked besides the slot, because an entity missing for some other reason
    // would leave the count at 0.
    EXPECT_TRUE(Printed(std::string(c.kept ? "0" : "1") + " entities inhibited\n")) << Engine().printed;
    if (ent) {
        EXPECT_EQ(ent->spawnflags, 0x3);   // the inhibit bits go, the rest stays
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, RulemodInhibit, ::testing::ValuesIn(kInhibits),
                         [](const ::testing::TestParamInfo<Inhibit> &p) { return std::string(p.param.name); });

// Skill is rounded down and held to 0 through 3, and the cvar is forced only when that changes its
// value: "2.7" becomes 2 and "5" becomes 3. A plain "2" keeps its text and is not rewritten as
// "2.000000".
TEST_F(Rulemod, SkillIsFlooredAndClampedBeforeTheFilter) {
    struct Case {
        const char *skill;
        const char *forced;   // null when the cvar is left alone
    };
    const Case cases[] = {{"2.7", "2.000000"}, {"-1", "0.000000"}, {"5", "3.000000"}, {"2", nullptr}, {"0", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skill);
        // Skill is handed to Start, so each case needs a new game and the one before it is shut
        // down first.
        TearDown();
        Start({{"skill", c.skill}, {"deathmatch", "0"}});
        Engine().calls.clear();
        Spawn(kWorld);
        EXPECT_EQ(fgi::CountCalls("Cvar_ForceSet skill"), c.forced ? 1 : 0);
        EXPECT_STREQ(fgi::FindCvar("skill")->string, c.forced ? c.forced : c.skill);
    }
}

// ---------------------------------------------------------------------------
// Spawn functions

TEST_F(Rulemod, ItemsAreLookedUpBeforeTheSpawnTable) {
    Start({{"developer", "1"}});
    // item_table is shared by the whole program. The real name goes back right after Spawn, ahead
    // of the ASSERT lines, which leave the function on failure and would pass the changed table on
    // to later tests.
    const char *saved = item_table[1].classname;
    item_table[1].classname = "func_wall";   // a class in both tables
    Spawn(std::string(kWorld) + Block({{"classname", "FUNC_WALL"}}) + Block({{"classname", "Weapon_Riotgun"}}) +
          Block({{"classname", "target_speaker"}}) + Block({{"classname", "monster_soldier"}, {"origin", "1 2 3"}}));
    item_table[1].classname = saved;
    // Both became items, in any letter case, and nothing spawned a wall.
    const Edict *wall = G_FindByFieldString(nullptr, &Edict::classname, "FUNC_WALL");
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->item, &item_table[1]);
    EXPECT_EQ(wall->think, droptofloor);
    EXPECT_FALSE(Printed("Spawn_func_wall"));
    const Edict *riotgun = G_FindByFieldString(nullptr, &Edict::classname, "Weapon_Riotgun");
    ASSERT_NE(riotgun, nullptr);
    EXPECT_EQ(riotgun->item, G_FindItem("Riotgun"));
    EXPECT_TRUE(Printed("target_speaker with no noise set at (0 0 0)\n"));
    EXPECT_TRUE(Printed("monster_soldier doesn't have a spawn function\n"));
    // A class without a spawn function keeps its slot and keys.
    Edict *left = G_FindByFieldString(nullptr, &Edict::classname, "monster_soldier");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->shared.s.origin[2], 3.0f);
}

// Names are compared exactly, so "alpha" does not join "Alpha". The first entity of a name is its
// master and points to itself; the chain runs from it through the later slots and ends in null.
TEST_F(Rulemod, TeamChainsJoinExactlyEqualNames) {
    Start({{"developer", "1"}});
    Spawn(std::string(kWorld) + Block({{"classname", "misc_unknown"}, {"team", "Alpha"}}) +
          Block({{"classname", "misc_unknown"}, {"team", "alpha"}}) +
          Block({{"classname", "misc_unknown"}, {"team", "Alpha"}}) + Block({{"classname", "misc_unknown"}}));
    Edict *a1 = Ent(FirstFree());
    Edict *a2 = Ent(FirstFree() + 1);
    Edict *a3 = Ent(FirstFree() + 2);
    Edict *loner = Ent(FirstFree() + 3);
    EXPECT_EQ(a1->team_master, a1);
    EXPECT_EQ(a1->team_chain, a3);
    EXPECT_EQ(a3->team_master, a1);
    EXPECT_EQ(a3->team_chain, nullptr);
    EXPECT_TRUE(a3->flags & FL_TEAMSLAVE);
    EXPECT_FALSE(a1->flags & FL_TEAMSLAVE);
    // A name with a single member still makes a team with its own master. So Alpha with two
    // entities and alpha with one give 2 teams and 3 entities, and the loner without a team key is
    // left out.
    EXPECT_EQ(a2->team_master, a2);
    EXPECT_EQ(a2->team_chain, nullptr);
    EXPECT_FALSE(a2->flags & FL_TEAMSLAVE);
    EXPECT_EQ(loner->team_master, nullptr);
    EXPECT_TRUE(Printed("2 teams with 3 entities\n"));
}

// ---------------------------------------------------------------------------
// The world

TEST_F(Rulemod, WorldspawnPublishesTheLevelAndPrecaches) {
    Start({{"sv_maxclients", "6"}, {"sv_airaccelerate", "1.5"}, {"sv_gravity", "100"}});
    Spawn(Block({{"classname", "worldspawn"},
                 {"message", "Twin\\nHalls of doom"},
                 {"music", "music/fla.ogg"},
                 {"gravity", "650"},
                 {"nextmap", "oa_dm2"},
                 {"sky", "space"}}),
          "oa_dm1");
    Edict *world = game.edicts;
    EXPECT_TRUE(world->shared.inuse);
    EXPECT_EQ(world->shared.solid, SOLID_BSP);
    EXPECT_EQ(world->movetype, MOVETYPE_PUSH);
    EXPECT_EQ(world->shared.s.model_index, 1);
    EXPECT_EQ(Engine().configstrings[CS_NAME], "Twin\nHalls of doom");
    EXPECT_STREQ(level.level_name, "Twin\nHalls of doom");
    EXPECT_EQ(Engine().configstrings[CS_MAPNAME], "oa_dm1");
    EXPECT_EQ(Engine().configstrings[CS_MUSIC], "music/fla.ogg");
    EXPECT_EQ(Engine().configstrings[CS_MAXCLIENTS], "6");
    EXPECT_EQ(Engine().configstrings[CS_AIRACCEL], "1.5");
    EXPECT_EQ(Engine().configstrings[CS_GAMETYPE], "dm");
    EXPECT_STREQ(fgi::FindCvar("sv_gravity")->string, "650");
    EXPECT_STREQ(level.nextmap, "oa_dm2");
    EXPECT_STREQ(level.mapname, "oa_dm1");

    // The precache, in its order.
    EXPECT_EQ(Engine().sound_names.at(0), "sound/player/fry.wav");
    // The Riotgun's pickup sound, then its Shells', then the world's.
    EXPECT_EQ(Engine().sound_names.at(1), "sounds/items/weapon_pickup.ogg");
    // These positions hold because the engine records names in the order of registration. A
    // precache call added ahead of them shifts the expected indexes.
    EXPECT_EQ(Engine().sound_names.at(2), "sounds/items/ammo_pickup.ogg");
    EXPECT_EQ(Engine().sound_names.at(3), "sound/player/lava1.wav");
    EXPECT_EQ(Engine().sound_names.back(), "sound/weapons/noammo.wav");
    EXPECT_NE(std::find(Engine().sound_names.begin(), Engine().sound_names.end(), "*taunt.wav"),
              Engine().sound_names.end());
    EXPECT_EQ(Engine().models.at(0), "models/w_weapons/riotgun/w_riotgun.md3");
    EXPECT_EQ(Engine().models.at(1), "models/v_weapons/riotgun/v_riotgun.md3");
    EXPECT_EQ(Engine().models.at(2), "models/items/ammo/riotgun/am_riotgun.md3");
    EXPECT_EQ(Engine().models.at(3), "#gunblade/v_gunblade.md3");
    EXPECT_EQ(Engine().models.back(), "models/objects/gibs/gib6/gib6.md3");
    EXPECT_EQ(gib4_model_index, GI_ModelIndex("models/objects/gibs/gib4/gib4.md3"));
    EXPECT_EQ(Engine().images, (std::vector<std::string>{"pics/i_help", "pics/help", "gfx/hud/icons/weapon/riot"}));

    // The corpse slots follow the players.
    for (int i = 1; i <= BODY_QUEUE_SIZE; i++)
        EXPECT_STREQ(Ent(6 + i)->classname, "bodyque");
    EXPECT_EQ(level.corpse_queue, 0);
}

// ctf without deathmatch still counts as single player. Without a gravity key the cvar is set to
// 800 although it held 100, and an empty message is treated like a missing one: the map's name
// takes its place.
TEST_F(Rulemod, WorldspawnDefaultsAndGameTypes) {
    struct Case {
        const char *deathmatch;
        const char *ctf;
        const char *type;
    };
    for (const Case c : {Case{"0", "1", "single"}, Case{"1", "0", "dm"}, Case{"1", "1", "ctf"}}) {
        SCOPED_TRACE(c.type);
        TearDown();
        Start({{"deathmatch", c.deathmatch}, {"sv_gravity", "100"}});
        fgi::SetCvar("ctf", c.ctf);
        Spawn(Block({{"classname", "worldspawn"}, {"message", ""}}), "plainmap");
        EXPECT_EQ(Engine().configstrings[CS_GAMETYPE], c.type);
        EXPECT_EQ(Engine().configstrings[CS_NAME], "plainmap");
        EXPECT_EQ(Engine().configstrings[CS_MUSIC], "");
        EXPECT_EQ(Engine().configstrings[CS_AIRACCEL], "0");
        EXPECT_STREQ(fgi::FindCvar("sv_gravity")->string, "800");
        EXPECT_EQ(level.nextmap[0], '\0');
    }
}

TEST_F(Rulemod, EverySpawnStartsANewLevelAndAnnouncesTheArrayAgain) {
    Start({{"sv_maxclients", "3"}, {"developer", "1"}, {"dmflags", "524288"}});   // no tech placer
    Spawn(std::string(kWorld) + Block({{"classname", "misc_unknown"}, {"target", "x"}}), "first");
    Edict *left = Ent(FirstFree());
    ASSERT_TRUE(left->shared.inuse);
    // The frame counter and a client pointer are spoiled by hand, so the checks below prove that
    // they were rebuilt and not just left over.
    level.framenum = 50;
    game.edicts[2].shared.client = nullptr;
    const std::size_t blocks = Engine().blocks.size();
    ASSERT_GT(blocks, 2u);

    Engine().locates.clear();
    // Both names are longer than their buffers: 63 and 511 characters are kept, with one more
    // place for the terminator.
    const std::string long_map(100, 'm');
    const std::string long_spot(600, 's');
    Spawn(kWorld, long_map.c_str(), long_spot.c_str());
    // The engine forgot the array at map start: it hears of it again, from
    // the world and the players up.
    ASSERT_GE(Engine().locates.size(), 2u);
    // The world and three players make 4. The array is announced at that size before the corpse
    // slots are added, and the last announcement includes them.
    EXPECT_EQ(Engine().locates[0].num_edicts, 4);
    EXPECT_EQ(Engine().locates[0].base, static_cast<void *>(game.edicts));
    EXPECT_EQ(Engine().locates.back().num_edicts, 4 + BODY_QUEUE_SIZE);
    EXPECT_EQ(game.num_edicts, 4 + BODY_QUEUE_SIZE);
    EXPECT_FALSE(Ent(FirstFree())->shared.inuse);
    EXPECT_EQ(level.framenum, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(game.edicts[i + 1].shared.client, &game.clients[i].shared);
    EXPECT_EQ(std::string(level.mapname), std::string(63, 'm'));
    EXPECT_EQ(std::string(game.spawn_spot), std::string(511, 's'));
    // The calls are not cleared between the two maps, so 2 means one emptying for each Spawn.
    EXPECT_EQ(fgi::CountCalls("Mem_EmptyPool Level"), 2);
    // The second map lacks the extra entity and its strings, so once the first level's memory is
    // given back fewer blocks remain than before.
    EXPECT_LT(Engine().blocks.size(), blocks);
}

}  // namespace
