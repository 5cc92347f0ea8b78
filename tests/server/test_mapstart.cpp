// Map start with the stub module on writer-made maps: the level strings, the
// client-count rules of a new game, the order of a level's start, and the
// reload of a level visited before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

// Runs map commands through the server harness and checks what they leave behind: the globals sv
// and svs, config strings, cvars and the lines the stub module prints. A test starts the server
// first, writes its maps, then loads them by console command or by SV_Map. Printed output piles up
// until svh::TakeOutput clears it, and StubLines and CountStub read that same pile, so tests drain
// it just before the step they examine. The Revisit tests build on the same fixture with a
// single-player game and two maps to go back and forth between.
int CountStub(const std::string &prefix) { return peer::Count(svh::StubLines(), prefix); }

class MapStart : public ::testing::Test {
protected:
    // Startup output is dropped here, so that what a test reads later comes from its own commands.
    void Start(const std::vector<std::string> &args = {}) {
        svh::StartServer(args);
        svh::TakeOutput();
    }
};

TEST_F(MapStart, LevelStringsChooseMapSpawnPointNextServerAndKind) {
    Start();
    for (const char *map : {"a", "x.bsp"})
        peer::WriteMap(map);
    svh::Exec("map a");
    ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
    struct Case {
        const char *level;
        ServerStateKind state;
        const char *name;
        const char *spawnpoint;
        const char *nextserver;
    };
    // The cuts go from the outside in. "a$start+b" splits at '+' into "a$start" and "b"; b goes
    // quoted into nextserver, and the '$' then splits the rest into map a and spawn point start.
    // With "a+b$c" the '$' lies behind the '+', so "$c" travels on with the next level and a gets
    // no spawn point. Without a '+', nextserver must end up empty, whatever the row before it left
    // there.
    const Case cases[] = {
        {"a$start+b", SS_GAME, "a", "start", "gamemap \"b\""},
        {"a+b$c", SS_GAME, "a", "", "gamemap \"b$c\""},       // '+' is cut first
        {"*a$deep", SS_GAME, "a", "deep", ""},
        {"x.bsp", SS_GAME, "x.bsp", "", ""},                   // other extensions stay in the name
        {"intro.roq", SS_CINEMATIC, "intro.roq", "", ""},
        {"INTRO.RoQ+a", SS_CINEMATIC, "INTRO.RoQ", "", "gamemap \"a\""},
        {"end.dmt", SS_DEMO, "end.dmt", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        svh::TakeOutput();
        svh::Exec(std::string("gamemap \"") + c.level + "\"");   // quoted: "$" expands cvars otherwise
        EXPECT_EQ(sv.state, c.state) << svh::Output();
        EXPECT_STREQ(sv.name, c.name);
        EXPECT_STREQ(Cvar_VariableString("nextserver"), c.nextserver);
        // The module is expected to spawn entities for cinematics and demos too. An empty spawn
        // point still leaves the blank after the name, so "SpawnEntities a " ends in a space.
        std::string spawned;
        for (const auto &l : svh::StubLines())
            if (l.rfind("SpawnEntities ", 0) == 0)
                spawned = l;
        EXPECT_EQ(spawned, std::string("SpawnEntities ") + c.name + " " + c.spawnpoint);
        EXPECT_STREQ(Cvar_VariableString("mapname"), c.name);
    }

    // Names that could break out of a command line or a path start nothing.
    svh::Exec("gamemap a");
    // A marker value: a name refused only after its '+' part had been stored would show up as a
    // changed nextserver.
    Cvar_Set("nextserver", "kept");
    const int spawncount = svs.spawncount;
    // 55 letters make a path of 5 + 55 + 4 = 64 characters, which leaves no room for the
    // terminator in 64 bytes; the 54 letters tried further down make 63 and fit.
    const std::string too_long(64, 'm'), too_long_for_its_path(55, 'm');
    for (const std::string &bad :
         {std::string("a\"b"), std::string("a;b"), std::string("a b"), std::string("a\\b"), std::string("a:b"),
          std::string("../a"), std::string("a/../b"), std::string("/a"), std::string("*/a"), std::string("a\nb"),
          std::string("a\rb"), std::string("a\tb"), std::string(""), std::string("$a"), std::string("+a"),
          std::string("*"), std::string("*$a"), too_long, too_long_for_its_path}) {
        SCOPED_TRACE(bad);
        svh::TakeOutput();
        // Called directly, because the console would split or reinterpret names that hold quotes,
        // semicolons or line breaks before the map code saw them.
        SV_Map(false, bad.c_str(), false, false);
        EXPECT_NE(svh::Output().find("Bad map name"), std::string::npos) << svh::Output();
        EXPECT_TRUE(svh::StubLines().empty());
        EXPECT_EQ(svs.spawncount, spawncount);
        EXPECT_STREQ(sv.name, "a");
        EXPECT_STREQ(Cvar_VariableString("nextserver"), "kept");
    }
    // The longest name whose "maps/<name>.bsp" fits its config string.
    const std::string longest(54, 'm');
    peer::WriteMap(longest);
    svh::Exec("gamemap " + longest);
    EXPECT_STREQ(sv.name, longest.c_str());
    EXPECT_EQ(std::string(sv.configstrings[CS_MODELS + 1]), "maps/" + longest + ".bsp");
}

TEST_F(MapStart, NewGameClientCountFollowsTheGameMode) {
    struct Case {
        const char *dedicated;
        const char *deathmatch;
        const char *maxclients;
        const char *deathmatch_after;
        int clients;
        int sockets;
    };
    // In a deathmatch, 0 and 1 clients both become 8, 300 is cut to 256, and 16 or 3 stay as
    // asked. Without one the 4 asked for shrinks to 1. The last row also shows that a dedicated
    // server turns a deathmatch value of 2 into 1.
    const Case cases[] = {
        {"0", "0", "4", "0", 1, 0},      // single player: one slot, no sockets
        {"0", "1", "1", "1", 8, 1},
        {"0", "1", "0", "1", 8, 1},
        {"0", "1", "16", "1", 16, 1},
        {"0", "1", "300", "1", 256, 1},
        {"1", "0", "1", "1", 8, 1},      // a dedicated server always runs a deathmatch
        {"1", "2", "3", "1", 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dedicated) + " " + c.deathmatch + " " + c.maxclients);
        // Each row runs in a child process, so cvars and server state of one row cannot leak into
        // the next. The child can report only through its exit code, where each check has its own
        // bit: 2 means the game did not start, and 12 would be 4 + 8, a wrong deathmatch value
        // together with a wrong client count or missing cvar flags.
        EXPECT_EXIT(
            {
                svh::StartServer({"+set", "dedicated", c.dedicated, "+set", "deathmatch", c.deathmatch, "+set",
                                  "sv_maxclients", c.maxclients});
                if (!svh::StartGame())
                    std::_Exit(2);
                const Cvar *dm = Cvar_FindVar("deathmatch");
                const Cvar *mc = Cvar_FindVar("sv_maxclients");
                const bool flags = (mc->flags & (CVAR_SERVERINFO | CVAR_LATCH)) == (CVAR_SERVERINFO | CVAR_LATCH);
                int bad = 0;
                if (std::string(dm->string) != c.deathmatch_after)
                    bad |= 4;
                if (SV_MaxClients() != c.clients || !flags)
                    bad |= 8;
                if (fake::net_config != c.sockets)
                    bad |= 16;
                // Every slot owns the entity after the world, numbered.
                for (int i = 0; i < c.clients; i++)
                    if (svs.clients[i].edict != EDICT_NUM(i + 1) || svs.clients[i].edict->s.number != i + 1)
                        bad |= 32;
                if (svs.num_client_entities != c.clients * UPDATE_BACKUP * 64 || svs.last_heartbeat != -99999)
                    bad |= 64;
                std::_Exit(bad);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(MapStart, ALevelStartsInItsOrderAndTellsTheClientsOnlyWhenDone) {
    Start({"+set", "sv_maxclients", "4"});
    peer::WriteMap("arena", {{0, 0, 64}, {100, 0, 64}, {-100, 50, 32}});
    svh::Exec("map arena");
    ASSERT_EQ(sv.state, SS_GAME) << svh::Output();

    peer::Peer p;
    ServerClient *cl = nullptr;
    ASSERT_EQ(p.Connect("\\name\\w"), std::vector<std::string>{"client_connect"});
    cl = p.Slot();
    ASSERT_NE(cl, nullptr);
    // State, lastframe and later realtime get values a fresh level must overwrite; with their
    // defaults the checks below would pass even if nothing were reset. The reliable queue is
    // emptied for the same reason: what is found in it at the end was put there by the map change.
    cl->state = CLIENT_SPAWNED;
    cl->lastframe = 12;
    peer::TakeReliable(cl);
    const int spawncount = svs.spawncount;
    svs.realtime = 5000;

    svh::TakeOutput();
    svh::Exec("gamemap arena");
    const std::string out = svh::Output();
    // The module: spawning, then two settling frames, and nothing else.
    EXPECT_EQ(svh::StubLines(),
              (std::vector<std::string>{"WriteLevel " + std::string(FS_Gamedir()) + "/save/current/arena.sav",
                                        "SpawnEntities arena ", "RunFrame 1", "RunFrame 2"}));
    // The two banner lines must enclose the module's work: the opening one before the entities
    // spawn, the closing one after the second settling frame.
    EXPECT_LT(out.find("------- Server Initialization -------\n"), out.find("stub: SpawnEntities"));
    EXPECT_GT(out.find("-------------------------------------\n"), out.find("stub: RunFrame 2"));

    EXPECT_EQ(svs.spawncount, spawncount + 1);
    EXPECT_EQ(svs.realtime, 0);
    EXPECT_EQ(sv.time, 1000);
    EXPECT_EQ(sv.framenum, 0);
    EXPECT_EQ(cl->state, CLIENT_CONNECTED);
    EXPECT_EQ(cl->lastframe, -1);

    unsigned checksum = 0;
    CMod_LoadBrushModel("maps/arena.bsp", false, &checksum);
    // The checksum is unsigned but its config string holds it as a signed number, so 0xffffffff
    // would read "-1". Comparing without the cast would fail for values with the top bit set.
    EXPECT_STREQ(sv.configstrings[CS_MAPCHECKSUM], std::to_string(static_cast<int>(checksum)).c_str());
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 1], "maps/arena.bsp");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 2], "models/stub.md2");

    // Baselines of what is visible, numbered, with the origin as the old origin.
    int baselines = 0;
    for (int e = 0; e < MAX_EDICTS; e++) {
        const EntityState &b = sv.baselines[e];
        // An entity without model, sound and effects gets no baseline, and its slot must still be
        // zero, number included. The three origins given to WriteMap account for the three
        // baselines counted below.
        if (!b.model_index && !b.sound && !b.effects) {
            EXPECT_EQ(b.number, 0) << e;
            continue;
        }
        baselines++;
        EXPECT_EQ(b.number, e);
        EXPECT_EQ(b.model_index, 2);
        const SharedEdict *ent = EDICT_NUM(e);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(b.origin[i], ent->s.origin[i]);
            EXPECT_EQ(b.origin2[i], ent->s.origin[i]);
        }
    }
    EXPECT_EQ(baselines, 3);

    const Cvar *mapname = Cvar_FindVar("mapname");
    ASSERT_NE(mapname, nullptr);
    EXPECT_STREQ(mapname->string, "arena");
    EXPECT_EQ(mapname->flags & (CVAR_SERVERINFO | CVAR_NOSET), CVAR_SERVERINFO | CVAR_NOSET);

    // The model index the module took while loading was stored, not sent:
    // the client learns everything through its signon after "reconnect".
    EXPECT_EQ(peer::TakeReliable(cl), std::vector<std::string>{"stringcmd reconnect\n"});
}

TEST_F(MapStart, IndexesCompareNamesAsStored) {
    Start();
    peer::WriteMap("arena");
    svh::Exec("map arena");
    ASSERT_EQ(sv.state, SS_GAME);
    const int quoted = SV_SoundIndex("say \"hi\".wav");
    // Double quotes are stored as apostrophes. A lookup that compared the name as passed in would
    // miss its own stored copy and use up a new slot on each call.
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS + quoted], "say 'hi'.wav");
    EXPECT_EQ(SV_SoundIndex("say \"hi\".wav"), quoted);
    EXPECT_EQ(SV_SoundIndex("say 'hi'.wav"), quoted);
    const std::string cut(63, 'i');
    // The name has 63 + 4 = 67 characters and is stored as its first 63, so the shortened name has
    // to find the same slot.
    const int image = SV_ImageIndex((cut + "tail").c_str());
    EXPECT_EQ(SV_ImageIndex(cut.c_str()), image);
    // Index 0 stands for no entry: an unknown name gives it when creating is off, a null name even
    // when creating is on.
    EXPECT_EQ(SV_FindIndex("never", CS_MODELS, MAX_MODELS, false), 0);
    EXPECT_EQ(SV_FindIndex(nullptr, CS_MODELS, MAX_MODELS, true), 0);
}

// Brush entities use their inline model's number as model index, so model
// lookups never hand out a number an inline model has.
TEST_F(MapStart, InlineModelsKeepTheirModelIndexes) {
    Start();
    bspw::Map m = bspw::MakeRoomMap({-512, -512, 0}, {512, 512, 256});
    const int sh = bspw::AddShader(m, "textures/box", 0, bspw::kContentsSolid);
    for (int i = 0; i < 3; i++) {
        const float x = 100.0f * static_cast<float>(i);
        bspw::AddBoxBrush(m, {x, 0, 0}, {x + 32, 32, 32}, sh);
        // Closing the model after each box makes every box an inline model of its own.
        bspw::CloseModel(m);
    }
    bspw::MakeLoadable(m);
    ASSERT_TRUE(bspw::WriteFile(m, "basecrv/maps/brushes.bsp"));
    svh::Exec("map brushes");
    ASSERT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 1], "maps/brushes.bsp");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 2], "*2");
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 3], "*3");
    // Slot 1 belongs to the map file, and slots 2 and 3 to the inline models of those numbers, so
    // 4 is the first index a named model can take.
    EXPECT_EQ(SV_ModelIndex("models/items/box.md2"), 4);
}

// ---------------------------------------------------------------------------
// Levels visited before

class Revisit : public MapStart {
protected:
    void SetUp() override {
        // Both cvars are needed for single play, since a dedicated server would force deathmatch
        // on.
        Start({"+set", "dedicated", "0", "+set", "deathmatch", "0"});
        peer::WriteMap("a");
        peer::WriteMap("b");
    }
};

TEST_F(Revisit, ASinglePlayerLevelComesBackAndCatchesUpAHundredFrames) {
    svh::Exec("map a");
    ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
    ASSERT_EQ(SV_MaxClients(), 1);
    svh::Exec("sv configstring 5 left-here");
    svh::Exec("gamemap b");
    // Level b must not inherit the string set in a; only then does finding it again after the
    // return prove that it was restored.
    EXPECT_STREQ(sv.configstrings[5], "");
    svh::TakeOutput();
    svh::Exec("gamemap a");
    const std::string dir = std::string(FS_Gamedir()) + "/save/current/";
    const auto lines = svh::StubLines();
    // Stops the test before the fixed positions up to lines[4] are read from a shorter list.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "WriteLevel " + dir + "b.sav");
    EXPECT_EQ(lines[1], "SpawnEntities a ");
    EXPECT_EQ(lines[4], "ReadLevel " + dir + "a.sav stub level 2");
    // Two settling frames come before ReadLevel and a hundred catch-up frames after it.
    EXPECT_EQ(CountStub("RunFrame"), 102);
    EXPECT_EQ(lines.back(), "WriteGame " + dir + "game.ssv 1");   // the autosave
    EXPECT_STREQ(sv.configstrings[5], "left-here");
    EXPECT_EQ(sv.state, SS_GAME);
}

TEST_F(Revisit, NoReloadWhenAskedNotToOrAfterAFreshStart) {
    svh::Exec("map a");
    svh::Exec("gamemap b");
    // Level a was saved when b was entered, so a reload would be possible here and only the cvar
    // holds it back.
    Cvar_Set("sv_noreload", "1");
    svh::TakeOutput();
    svh::Exec("gamemap a");
    EXPECT_EQ(CountStub("ReadLevel"), 0);
    EXPECT_EQ(CountStub("RunFrame"), 2);

    // A star starts the level fresh: the saved levels are gone.
    Cvar_Set("sv_noreload", "0");
    svh::Exec("gamemap b");
    svh::TakeOutput();
    svh::Exec("gamemap *a");
    // The level being left is not saved either, unlike with a plain gamemap.
    EXPECT_EQ(CountStub("WriteLevel"), 0);
    EXPECT_EQ(CountStub("ReadLevel"), 0);
    EXPECT_EQ(CountStub("RunFrame"), 2);
    svh::TakeOutput();
    svh::Exec("gamemap b");
    // b had been saved when the test last went to a by plain gamemap; it now starts anew because
    // the star removed that save as well.
    EXPECT_EQ(CountStub("ReadLevel"), 0);
}

}  // namespace
