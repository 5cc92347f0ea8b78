// Module entry, start, the game frame, the level exit and the choice of the
// next map, on the recording engine stand-in.

#include <algorithm>
#include <cstring>

#include "tests/game/rulemod_fixture.h"

namespace {

using Fn = void (*)();
// The table's members have different signatures, so each is cast to one plain function pointer
// type that fits in an array. The results are only compared for equality; calling a function
// through the wrong pointer type is undefined behaviour.
template <typename F>
Fn AsFn(F f) {
    return reinterpret_cast<Fn>(f);
}

TEST_F(Rulemod, ExportSlotsFollowTheirOrderAndTheImportTableIsCopied) {
    GameImport table = fgi::Import();
    GameExport *ex = GetGameAPI(&table);
    // The engine's table is its own: wiping it must not reach the module.
    table = GameImport{};

    // Both arrays pair up by index, so a new entry point must go into the same position in each.
    // The failure message prints that index.
    const Fn slots[16] = {AsFn(ex->GetAPIVersion), AsFn(ex->Init),          AsFn(ex->Shutdown),
                          AsFn(ex->SpawnEntities), AsFn(ex->WriteGame),     AsFn(ex->ReadGame),
                          AsFn(ex->WriteLevel),    AsFn(ex->ReadLevel),     AsFn(ex->ClientConnect),
                          AsFn(ex->ClientBegin),   AsFn(ex->ClientUserinfoChanged), AsFn(ex->ClientDisconnect),
                          AsFn(ex->ClientCommand), AsFn(ex->ClientThink),   AsFn(ex->RunFrame),
                          AsFn(ex->ServerCommand)};
    const Fn expected[16] = {AsFn(G_GetAPIVersion),    AsFn(G_Init),           AsFn(G_Shutdown),
                             AsFn(ED_LoadFromFile),    AsFn(WriteGame),        AsFn(ReadGame),
                             AsFn(WriteLevel),         AsFn(ReadLevel),        AsFn(G_OnClientConnect),
                             AsFn(G_OnClientBegin),    AsFn(G_OnClientUserinfo), AsFn(G_OnClientDisconnect),
                             AsFn(G_OnClientCommand),  AsFn(G_OnClientThink),  AsFn(G_RunFrame),
                             AsFn(G_ServerCommand)};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(slots[i], expected[i]) << "slot " << i;

    // From here the calls run after the import table was wiped, so any text that reaches the
    // engine must have gone through the module's own copy.
    EXPECT_EQ(ex->GetAPIVersion(), 1);
    ex->Init(99);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test: the banner must be the first text printed, and whatever follows it is free.
    EXPECT_EQ(Engine().printed.rfind("==== G_Init ====\n", 0), 0u) << Engine().printed;
    ex->Shutdown();
    EXPECT_TRUE(Printed("==== G_Shutdown ====\n"));
    EXPECT_TRUE(Engine().pools.empty());
}

TEST_F(Rulemod, InitRegistersTheCvarsInOrderWithTheirDefaultsAndFlags) {
    Start();
    struct Row {
        const char *name;
        const char *value;
        int flags;
    };
    // The rows stand in registration order, because the loop below only searches forwards.
    // Swapping two rows without swapping the registrations fails the test.
    const Row rows[] = {
        {"sv_rollspeed", "200", 0},       {"sv_rollangle", "2", 0},      {"sv_maxvelocity", "2000", 0},
        {"sv_gravity", "800", 0},         {"sv_airaccelerate", "0", 20}, {"developer", "0", 0},
        {"dedicated", "0", 8},            {"sv_cheats", "0", 20},        {"gamename", "corvan", 20},
        {"gamedate", "Feb 13 2005", 20},  {"sv_maxclients", "4", 20},    {"deathmatch", "1", 16},
        {"skill", "1", 16},               {"maxentities", "1024", 16},   {"dmflags", "16", 4},
        {"fraglimit", "0", 4},            {"timelimit", "0", 4},         {"capturelimit", "0", 4},
        {"instantweap", "0", 4},          {"password", "", 2},           {"filterban", "1", 0},
        {"g_select_empty", "0", 1},       {"run_pitch", "0", 0},         {"run_roll", "0", 0},
        {"bob_up", "0", 0},               {"bob_pitch", "0", 0},         {"bob_roll", "0", 0},
        {"flood_msgs", "4", 0},           {"flood_persecond", "4", 0},   {"flood_waitdelay", "10", 0},
        {"sv_maplist", "", 0},            {"dev_pm_stopspeed", "100", 0}, {"dev_wj_angle", "75.0", 0},
        {"dev_wj_cooldown", "700", 0},
    };
    std::vector<std::string> order;
    // The call log holds one text line for each engine call. Nine characters is the length of the
    // prefix with its trailing space, so only the cvar name is kept.
    for (const auto &line : Engine().calls)
        if (line.rfind("Cvar_Get ", 0) == 0)
            order.push_back(line.substr(9));
    std::size_t at = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Cvar *var = fgi::FindCvar(row.name);
        ASSERT_NE(var, nullptr);
        EXPECT_STREQ(var->string, row.value);
        EXPECT_EQ(var->flags, row.flags);
        // The search resumes at the previous match rather than at the beginning, so other cvars
        // may be registered in between, but a name found only earlier counts as out of order.
        const auto it = std::find(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(), row.name);
        ASSERT_NE(it, order.end()) << "registered out of order";
        at = static_cast<std::size_t>(it - order.begin());
    }
    // The capture-the-flag and match cvars come after the module's own.
    const auto ctf_at = std::find(order.begin(), order.end(), "ctf");
    ASSERT_NE(ctf_at, order.end());
    // Here the index still points at the last row of the table. The first registration of ctf is
    // the one compared, so even the earliest one has to come later.
    EXPECT_GT(ctf_at - order.begin(), static_cast<std::ptrdiff_t>(at));
    EXPECT_NE(fgi::FindCvar("vote_percent"), nullptr);
    EXPECT_EQ(game.num_items, 41);
}

TEST_F(Rulemod, InitWithoutDeathmatchForcesCtfOffBeforeTheGameRules) {
    struct Case {
        const char *deathmatch;
        const char *ctf_after;
    };
    for (const Case c : {Case{"0", "0"}, Case{"1", "1"}}) {
        SCOPED_TRACE(c.deathmatch);
        // Each case needs a freshly started module, so the fixture is taken down by hand inside
        // the loop. The first pass does this before Start has run in this test, so the teardown
        // has to cope with that.
        TearDown();
        Start({{"deathmatch", c.deathmatch}, {"ctf", "1"}});
        EXPECT_STREQ(fgi::FindCvar("ctf")->string, c.ctf_after);
        if (c.deathmatch[0] == '0') {
            // Between maxentities and dmflags.
            const auto &calls = Engine().calls;
            const auto force = std::find(calls.begin(), calls.end(), "Cvar_ForceSet ctf 0");
            ASSERT_NE(force, calls.end());
            // A failed search over this range returns its end, which is the forced set itself.
            // Being different from it therefore means that maxentities was registered earlier.
            EXPECT_NE(std::find(calls.begin(), force, "Cvar_Get maxentities"), force);
            EXPECT_NE(std::find(force, calls.end(), "Cvar_Get dmflags"), calls.end());
        }
    }
}

TEST_F(Rulemod, InitAnnouncesTheEntityArrayWithClampedSizes) {
    struct Case {
        const char *maxclients;
        const char *maxentities;
        int clients;
        int entities;
    };
    // The lower bound on entities is the clamped client count plus nine: one for the world and
    // eight corpse slots. With 8 clients that gives 17, with 256 it gives 265, and a client count
    // of 0 is first raised to 1, giving 10. The upper bound is 1024.
    const Case cases[] = {
        {"4", "1024", 4, 1024},
        {"8", "10", 8, 17},       // the world, every player and the corpse slots fit
        {"1", "5000", 1, 1024},   // never past what the wire numbers
        {"256", "100", 256, 265},
        {"0", "0", 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.maxclients) + " " + c.maxentities);
        TearDown();
        Start({{"sv_maxclients", c.maxclients}, {"maxentities", c.maxentities}});
        EXPECT_EQ(game.maxclients, c.clients);
        EXPECT_EQ(game.maxentities, c.entities);
        ASSERT_EQ(Engine().locates.size(), 1u);
        const fgi::LocateCall &l = Engine().locates[0];
        EXPECT_EQ(l.base, static_cast<void *>(game.edicts));
        EXPECT_EQ(l.edict_size, static_cast<int>(sizeof(Edict)));
        // Slot 0 is the world and the client slots follow it directly, so these are counted as in
        // use from the start, before any client connects. The maximum covers the whole array.
        EXPECT_EQ(l.num_edicts, c.clients + 1);
        EXPECT_EQ(l.max_edicts, c.entities);
        EXPECT_EQ(game.num_edicts, c.clients + 1);
    }
}

// ---------------------------------------------------------------------------
// The frame

std::vector<std::string> &Order() {
    // The list outlives a single test because it is static, so a test that reads it has to clear
    // it first.
    static std::vector<std::string> order;
    return order;
}

// The callback sets no new think time, so an entity appears once for each time it was scheduled.
void RecordThink(Edict *self) { Order().push_back(std::string("think ") + self->classname); }

TEST_F(Rulemod, FrameRetiresEventCarriersFirstAndKeepsPlayersOutOfPhysics) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }");
    Order().clear();

    Edict *carrier = ED_Alloc();
    carrier->classname = "carrier";
    carrier->free_after_event = 1;    // its event went out: the engine cleared it
    carrier->think = RecordThink;
    // The first frame ends at level time 0.1, so a think time of 0.05 is due in it. Every entity
    // here gets the same time, which leaves the frame's own rules as the only reason for one not
    // to run.
    carrier->next_think = 0.05f;
    Edict *pending = ED_Alloc();
    pending->classname = "pending";
    pending->free_after_event = 1;
    // A non-zero event holds back the release, even though the entity is already marked to be
    // freed after its event.
    pending->shared.s.events[0] = 7;  // not sent yet
    pending->think = RecordThink;
    pending->next_think = 0.05f;
    Edict *plain = ED_Alloc();
    plain->classname = "plain";
    plain->think = RecordThink;
    plain->next_think = 0.05f;
    // Leftover event bookkeeping on a live entity has to be reset by the frame. The second
    // priority slot is used so that clearing just the first would be noticed.
    plain->event_count = 3;
    plain->event_priority[1] = 1;

    // A player slot in use with a think due: players move only by commands.
    Edict *player = Ent(1);
    G_InitEntitySlot(player);
    player->classname = "player";
    player->think = RecordThink;
    player->next_think = 0.05f;
    // Once started, the module keeps its own player count.
    fgi::SetCvar("sv_maxclients", "0");

    // If the frame took the player count from the cvar, now 0, slot 1 would be handled as an
    // ordinary entity and "think player" would turn up in the list.
    G_RunFrame();
    EXPECT_EQ(level.framenum, 1);
    EXPECT_FLOAT_EQ(level.time, 0.1f);
    EXPECT_FALSE(carrier->shared.inuse);
    // Freeing does not give the memory back: the slot stays readable in the entity array under
    // this class name, which is why the old pointer can still be examined.
    EXPECT_STREQ(carrier->classname, "freed");
    EXPECT_TRUE(pending->shared.inuse);
    EXPECT_EQ(plain->event_count, 0);
    EXPECT_EQ(plain->event_priority[1], 0);
    // Neither the freed carrier nor the one waiting for its event ran.
    EXPECT_EQ(Order(), std::vector<std::string>{"think plain"});

    // Clearing the event by hand plays the part of the engine having sent it. The next frame must
    // then free the entity before its overdue think gets a chance to run.
    pending->shared.s.events[0] = 0;
    G_RunFrame();
    EXPECT_FALSE(pending->shared.inuse);
    EXPECT_EQ(Order(), std::vector<std::string>{"think plain"});
}

TEST_F(Rulemod, FrameKeepsOrigin2AndTheDamageBitInStep) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }");
    Edict *moving = ED_Alloc();
    VectorSet(moving->shared.s.origin, 1, 2, 3);
    Edict *hearable = ED_Alloc();
    // For an entity with this flag, origin2 carries a value of its own, so the frame must not
    // overwrite it. Other entities get a copy of origin, as the first one shows.
    hearable->shared.svflags = SVF_HEARABLE;
    VectorSet(hearable->shared.s.origin, 4, 5, 6);
    VectorSet(hearable->shared.s.origin2, 7, 8, 9);
    Edict *target = ED_Alloc();
    target->take_damage = 1;
    target->shared.s.type = 2;
    Edict *immune = ED_Alloc();
    // This one starts with the bit set although it takes no damage, so the frame has to clear the
    // bit as well as set it. The base type 2 must survive both ways.
    immune->shared.s.type = 2 | ET_TAKEDAMAGE_BIT;

    G_RunFrame();
    EXPECT_EQ(moving->shared.s.origin2[2], 3.0f);
    EXPECT_EQ(hearable->shared.s.origin2[0], 7.0f);
    EXPECT_EQ(target->shared.s.type, 2 | ET_TAKEDAMAGE_BIT);
    EXPECT_EQ(immune->shared.s.type, 2);
    // Changing the field between frames shows that the bit is worked out again each frame and not
    // just once at spawn.
    target->take_damage = 0;
    G_RunFrame();
    EXPECT_EQ(target->shared.s.type, 2);
}

TEST_F(Rulemod, FrameDropsAGroundEntityThatMoved) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }");
    Edict *floor = ED_Alloc();
    Edict *rider = ED_Alloc();
    rider->ground_entity = floor;
    // The rider remembers the floor's link count from the moment it landed. While the two agree,
    // the floor is taken not to have moved.
    rider->ground_linkcount = floor->shared.linkcount;
    G_RunFrame();
    EXPECT_EQ(rider->ground_entity, floor);
    // Raising the count stands for the floor being linked again at a new place. The stored number
    // is now one behind, so the frame drops the ground pointer.
    floor->shared.linkcount++;
    G_RunFrame();
    EXPECT_EQ(rider->ground_entity, nullptr);
}

// ---------------------------------------------------------------------------
// Level exit and the next map

struct MapChoice {
    // This becomes the suffix of the generated test name, so it must be unique and hold only
    // characters that googletest accepts there.
    const char *name;
    int dmflags;
    const char *forcemap;
    const char *maplist;
    const char *current;
    const char *nextmap;
    const char *changelevel;   // map of a target_changelevel on the level, or null
    const char *expected;
};

// The rows pin an order of precedence: the same-map flag, the forced map, the map list, nextmap, a
// changelevel entity, and last the current map. In "c a c" with c current, the first match counts
// and gives a; taking the last one would wrap round to c.
const MapChoice kMapChoices[] = {
    {"SameMapWinsOverTheList", 0x20, "x", "a b c", "b", "n", nullptr, "b"},
    {"ElectionOverridesTheList", 0, "x", "a b c", "b", "n", nullptr, "x"},
    {"LastOfTheListWrapsToTheFirst", 0, "", "a b c", "c", "", nullptr, "a"},
    {"MiddleOfTheListTakesTheNext", 0, "", "a b c", "b", "n", nullptr, "c"},
    {"ListSeparatorsAndCase", 0, "", "a,B\r\nc", "b", "", nullptr, "c"},
    {"RepeatedCurrentTakesTheNext", 0, "", "c a c", "c", "", nullptr, "a"},
    {"OnlyItselfInTheList", 0, "", "c", "c", "", nullptr, "c"},
    {"NotInTheListFallsToNextmap", 0, "", "a b c", "z", "n", "q", "n"},
    {"NotInTheListFallsToChangelevel", 0, "", "a b c", "z", "", "q", "q"},
    {"NothingStaysOnTheMap", 0, "", "", "z", "", nullptr, "z"},
    {"NextmapWithoutAList", 0, "", "", "z", "dm7", "q", "dm7"},
};

class RulemodMapChoice : public Rulemod, public ::testing::WithParamInterface<MapChoice> {};

TEST_P(RulemodMapChoice, ExitAppendsTheGamemapCommand) {
    const MapChoice &c = GetParam();
    Start({{"dmflags", std::to_string(c.dmflags)}, {"sv_maplist", c.maplist}});
    Spawn("{ \"classname\" \"worldspawn\" }", c.current);
    Zv_strncpyz(level.forcemap, c.forcemap, sizeof level.forcemap);
    Zv_strncpyz(level.nextmap, c.nextmap, sizeof level.nextmap);
    if (c.changelevel) {
        Edict *ent = ED_Alloc();
        ent->classname = "target_changelevel";
        ent->map = G_StringCopy(c.changelevel);
    }
    // The count is taken after the setup's own allocations, so the later comparison sees just what
    // ending the level leaves behind.
    const std::size_t blocks = Engine().blocks.size();

    G_EndDeathmatchLevel();
    EXPECT_EQ(level.intermission_time, level.time);
    EXPECT_EQ(Engine().blocks.size(), blocks + 0) << "the list copy was not released";
    // Ending the level only picks the map and starts the intermission. The command is written by
    // the first frame that finds this flag set, so the test sets it directly instead of waiting
    // for players.
    level.exit_intermission = 1;
    G_RunFrame();
    EXPECT_EQ(Engine().command_text, std::string("gamemap \"") + c.expected + "\"\n");
    // The exit state is wiped once it has been acted on; otherwise the following frame would leave
    // the level again.
    EXPECT_EQ(level.exit_map, nullptr);
    EXPECT_EQ(level.exit_intermission, 0);
    EXPECT_EQ(level.intermission_time, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Choices, RulemodMapChoice, ::testing::ValuesIn(kMapChoices),
                         [](const ::testing::TestParamInfo<MapChoice> &p) { return std::string(p.param.name); });

TEST_F(Rulemod, ExitRefusesMapNamesThatCouldCarryCommands) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }", "here");
    // One character over the limit: 64 are refused here, while 63 are accepted further down.
    const std::string too_long(64, 'm');
    // The name ends up between quotes in a console command line, where a quote would close the
    // argument and a newline would end the command. The other entries mark the edges of the
    // accepted form: a second leading star, a second dollar sign, a dollar sign with nothing on
    // one side, and two dots in a row.
    const char *refused[] = {"a;quit",  "a b",  "../etc/x", "a\"b", "a\nb", "",   "**a", "a$b$c",
                             "$spot",   "a$",   "a+b",      "a\\b", "m\x01", "a..b", too_long.c_str()};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        Engine().printed.clear();
        // The level keeps just the pointer, so the string has to stay alive until the frame has
        // run.
        level.exit_map = name;
        level.exit_intermission = 1;
        G_RunFrame();
        EXPECT_EQ(Engine().command_text, "");
        EXPECT_TRUE(Printed("WARNING: refused to change to map")) << Engine().printed;
        EXPECT_TRUE(Printed("staying on here"));
        // A refused name is dropped too, so it is not tried again on later frames.
        EXPECT_EQ(level.exit_map, nullptr);
    }
    // An exit with no map chosen at all must also pass without writing a command.
    level.exit_map = nullptr;
    level.exit_intermission = 1;
    G_RunFrame();
    EXPECT_EQ(Engine().command_text, "");

    const std::string longest(63, 'm');
    // The accepted counterparts: one leading star, a slash with single dots and dashes, one dollar
    // sign with text on both sides, and a name of the greatest length.
    for (const char *name : {"*oa_dm1", "maps2/x.y-z_1", "dm$spot_2", longest.c_str()}) {
        SCOPED_TRACE(name);
        // Commands are appended to this text, so the previous name's command has to go before an
        // exact comparison.
        Engine().command_text.clear();
        level.exit_map = name;
        level.exit_intermission = 1;
        G_RunFrame();
        EXPECT_EQ(Engine().command_text, std::string("gamemap \"") + name + "\"\n");
    }
}

TEST_F(Rulemod, ExitLowersPlayersToTheirLastingMaximumHealth) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }");
    Edict *healthy = Ent(1);
    G_InitEntitySlot(healthy);
    // Above the maximum of 100, so the exit cuts it to 100. The second player's 40 stays as it is,
    // because the exit lowers health but never refills it.
    healthy->health = 150;
    G_ClientOf(healthy)->lasting.max_health = 100;
    Edict *hurt = Ent(2);
    G_InitEntitySlot(hurt);
    hurt->health = 40;
    G_ClientOf(hurt)->lasting.max_health = 100;
    level.exit_map = "next";
    level.exit_intermission = 1;
    G_RunFrame();
    EXPECT_EQ(Engine().command_text, "gamemap \"next\"\n");
    EXPECT_EQ(healthy->health, 100);
    EXPECT_EQ(hurt->health, 40);
}

TEST_F(Rulemod, ChangelevelEntityCopiesTheNameItIsGiven) {
    Start();
    Spawn("{ \"classname\" \"worldspawn\" }");
    Zv_strncpyz(level.nextmap, "oa_dm2", sizeof level.nextmap);
    // The name may be level.nextmap itself.
    Edict *ent = G_MakeChangelevelEntity(level.nextmap);
    EXPECT_STREQ(ent->classname, "target_changelevel");
    // The entity points at the level's buffer and owns no copy. A second call rewrites that
    // buffer, so the map of an entity made earlier changes with it.
    EXPECT_EQ(ent->map, level.nextmap);
    EXPECT_STREQ(level.nextmap, "oa_dm2");
    const std::string long_name(100, 'q');
    G_MakeChangelevelEntity(long_name.c_str());
    // The buffer holds 63 characters and the terminator; a longer name is cut there without an
    // error.
    EXPECT_EQ(std::string(level.nextmap), std::string(63, 'q'));
}

// ---------------------------------------------------------------------------
// Prints and the generator

TEST_F(Rulemod, PrintsCutLongTextInsteadOfEndingTheLevel) {
    Start();
    const std::string text(3000, 'p');
    // An empty result means that no engine error was raised while the lambda ran.
    EXPECT_EQ(ErrorOf([&] { G_Print("%s", text.c_str()); }), "");
    // Of the 3000 characters, 1023 arrive, which leaves one byte of a 1024-byte buffer for the
    // terminator.
    EXPECT_EQ(Engine().printed, "==== G_Init ====\n" + std::string(1023, 'p'));
    // An error text that is too long is not cut: a fixed message takes its place, though the call
    // still ends in an error.
    EXPECT_EQ(ErrorOf([&] { G_Error("%s", text.c_str()); }), "G_Error: Buffer overflow");
    EXPECT_EQ(ErrorOf([] { G_Error("broke %i", 3); }), "broke 3");
    EXPECT_EQ(ErrorOf([] { Zv_SharedError("shared %s", "fault"); }), "shared fault");
    Engine().printed.clear();
    Zv_SharedPrint("from %s\n", "zv");
    EXPECT_EQ(Engine().printed, "from zv\n");
}

TEST_F(Rulemod, GeneratorIsSeededByInitAndStaysInFifteenBits) {
    Start();
    std::vector<int> first;
    for (int i = 0; i < 64; i++) {
        const int r = G_Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        first.push_back(r);
    }
    G_Shutdown();
    // The 64 draws have moved the generator on, so getting the same values again requires Init to
    // set its state afresh.
    G_Init(12345);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(G_Rand(), first[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 1000; i++) {
        const float f = G_random();
        const float c = G_crandom();
        // Both ends are allowed, so a caller that scales the value to n entries must be ready for
        // a result of exactly n.
        ASSERT_TRUE(f >= 0.0f && f <= 1.0f);
        ASSERT_TRUE(c >= -1.0f && c <= 1.0f);
    }
}

}  // namespace
