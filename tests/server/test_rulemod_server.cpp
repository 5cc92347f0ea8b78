// The real game module in the real server: what the library exports, the
// built-in map, a second map on the same game, and every map of the
// OpenArena map pack spawning without error.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/unzip.h"
#include "tests/support/openarena.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kMapPack = kOpenArenaPack;

// The names the library defines in its dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string &file, bool *ok) {
    std::set<std::string> names;
    FILE *pipe = popen(("nm -D --defined-only '" + file + "' 2>&1").c_str(), "r");
    *ok = pipe != nullptr;
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string value, type, name;
        if (in >> value >> type >> name)
            names.insert(name);
    }
    const int status = pclose(pipe);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return names;
}

TEST(RulemodLibrary, ExportsOnlyItsEntryPoint) {
    bool ok = false;
    const std::set<std::string> names = ExportedSymbols(RULEMOD_SO, &ok);
    ASSERT_TRUE(ok) << "nm failed on " << RULEMOD_SO;
    EXPECT_EQ(names, std::set<std::string>{"GetGameAPI"});
}

// The classes a map spawned, from the module's developer messages: given a
// spawn function that has no behaviour yet, spawned as an item, or with no
// spawn function at all.
struct SpawnReport {
    std::map<std::string, int> stub_spawned;
    std::map<std::string, int> items;
    std::map<std::string, int> no_spawn_function;
    int inhibited = -1;
};

SpawnReport ReadSpawnReport(const std::string &output) {
    SpawnReport r;
    std::istringstream in(output);
    std::string line;
    const std::string freed = " freed, no behaviour yet";
    const std::string none = " doesn't have a spawn function";
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(": ");
        if (line.size() > freed.size() && line.compare(line.size() - freed.size(), freed.size(), freed) == 0 &&
            colon != std::string::npos) {
            const std::string cls = line.substr(colon + 2, line.size() - freed.size() - colon - 2);
            (line.rfind("G_SpawnItem:", 0) == 0 ? r.items : r.stub_spawned)[cls]++;
        } else if (line.size() > none.size() && line.compare(line.size() - none.size(), none.size(), none) == 0) {
            r.no_spawn_function[line.substr(0, line.size() - none.size())]++;
        } else if (line.find(" entities inhibited") != std::string::npos) {
            r.inhibited = std::atoi(line.c_str());
        }
    }
    return r;
}

std::string Describe(const std::map<std::string, int> &counts) {
    std::string text;
    for (const auto &[cls, n] : counts)
        text += " " + cls + "=" + std::to_string(n);
    return text.empty() ? " -" : text;
}

class RulemodServer : public ::testing::Test {
protected:
    // A dedicated server with the module as built, the build's game folder
    // (built-in map) searched through fs_cdpath.
    void StartWithModule(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"+set", "developer", "1", "+set", "fs_cdpath", CORVAN_BINARY_DIR};
        args.insert(args.end(), extra.begin(), extra.end());
        svh::StartServer(args, false);
        svh::InstallModule(RULEMOD_SO);
        svh::TakeOutput();
    }

    static bool Map(const std::string &name) {
        return svh::Catching([&] { svh::Exec("map " + name); });
    }

    // The engine's view of the module's entities is where the module put it.
    static void ExpectClientSlotsLocated() {
        ASSERT_NE(sv.edicts, nullptr);
        const int clients = SV_MaxClients();
        EXPECT_GE(sv.num_edicts, clients + 1);
        for (int i = 0; i < clients; i++) {
            EXPECT_EQ(svs.clients[i].edict, EDICT_NUM(i + 1)) << i;
            EXPECT_NE(EDICT_NUM(i + 1)->client, nullptr) << i;
        }
    }
};

TEST_F(RulemodServer, BuiltInMapSpawnsAndPublishesItsConfigStrings) {
    StartWithModule();
    ASSERT_TRUE(Map("crvdm1")) << svh::Output();
    const std::string out = svh::TakeOutput();
    EXPECT_EQ(out.find("Game Error"), std::string::npos) << out;
    EXPECT_NE(out.find("==== G_Init ===="), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.configstrings[CS_NAME], "Twin Halls");
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], "crvdm1");
    EXPECT_STREQ(sv.configstrings[CS_GAMETYPE], "dm");
    EXPECT_STREQ(sv.configstrings[CS_MAXCLIENTS], Cvar_VariableString("sv_maxclients"));
    EXPECT_STREQ(sv.configstrings[CS_AIRACCEL], "0");
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS + 1], "sound/player/fry.wav");
    // The world, the player slots, the corpse slots and the map's entities
    // that have behaviour.
    EXPECT_GT(sv.num_edicts, SV_MaxClients() + 1 + 8);
    ExpectClientSlotsLocated();
    const SpawnReport r = ReadSpawnReport(out);
    EXPECT_EQ(r.inhibited, 0) << out;
    EXPECT_EQ(r.stub_spawned.count("info_player_deathmatch"), 0u);
    EXPECT_TRUE(r.items.empty()) << Describe(r.items);

    EXPECT_TRUE(svh::Catching([] { svh::Frames(100, 2000); })) << svh::Output();
    EXPECT_EQ(svh::Output().find("Game Error"), std::string::npos) << svh::Output();
    // Its two medium health items have landed and show their model.
    int model = 0;
    for (int i = 1; i < MAX_MODELS; i++)
        if (std::string(sv.configstrings[CS_MODELS + i]) == "models/items/health/medium/medium_health.md3")
            model = i;
    ASSERT_GT(model, 0);
    int shown = 0;
    for (int n = 1; n < sv.num_edicts; n++)
        shown += EDICT_NUM(n)->inuse && EDICT_NUM(n)->s.model_index == model;
    EXPECT_EQ(shown, 2);
}

TEST_F(RulemodServer, SecondMapOfAGameAnnouncesTheEntitiesAgain) {
    StartWithModule();
    ASSERT_TRUE(Map("crvdm1")) << svh::Output();
    const int first = sv.num_edicts;
    svh::Frames(100, 500);
    svh::TakeOutput();
    // Map start clears the engine's entity location; without the module
    // announcing it again the second level would have no entities.
    ASSERT_TRUE(svh::Catching([] { svh::Exec("gamemap crvdm1"); })) << svh::Output();
    EXPECT_EQ(svh::Output().find("==== G_Init ===="), std::string::npos) << "the module was reloaded";
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_GT(sv.num_edicts, SV_MaxClients() + 1 + 8);
    EXPECT_EQ(sv.num_edicts, first);   // the same map spawns the same entities
    ExpectClientSlotsLocated();
    EXPECT_TRUE(svh::Catching([] { svh::Frames(100, 1000); })) << svh::Output();
}

// ---------------------------------------------------------------------------
// The OpenArena map pack

// The pack's maps, through the engine's own pack index.
std::vector<std::string> PackMaps(const char *pack) {
    std::vector<std::string> maps;
    ZipArchive *archive = unzOpenPack(pack);
    if (!archive)
        return maps;
    ZipListItem *items[256];
    const int count = unzListFiles(archive, "maps", ".bsp", items, 256);
    for (int i = 0; i < count; i++) {
        const std::string name = items[i]->name;
        maps.push_back(name.substr(0, name.size() - 4));
        Mem_Free(items[i]->name);
        Mem_Free(items[i]);
    }
    unzClosePack(archive);
    return maps;
}

TEST(RulemodMapPack, HoldsTheFiftyMapsTheSpawnTestsLoad) {
    ASSERT_TRUE(fs::exists(kMapPack)) << kMapPack << " is missing: install openarena-081-maps";
    testutil::InitCore();
    std::vector<std::string> maps = PackMaps(kMapPack);
    std::sort(maps.begin(), maps.end());
    EXPECT_EQ(maps, std::vector<std::string>(std::begin(kOpenArenaMaps), std::end(kOpenArenaMaps)));
}

class PackMap : public RulemodServer, public ::testing::WithParamInterface<const char *> {};

TEST_P(PackMap, LoadsAndSpawnsWithoutError) {
    ASSERT_TRUE(fs::exists(kMapPack)) << kMapPack << " is missing: install openarena-081-maps";
    const std::string &root = testutil::EnterTempGameDir();
    const fs::path link = fs::path(root) / "basecrv" / "pak1-maps.pk3";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(kMapPack, link);
    StartWithModule();

    const std::string name = GetParam();
    ASSERT_TRUE(Map(name)) << svh::Output();
    const std::string out = svh::TakeOutput();
    EXPECT_EQ(out.find("Game Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.name, name.c_str());
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], name.c_str());
    EXPECT_STREQ(sv.configstrings[CS_GAMETYPE], "dm");
    ExpectClientSlotsLocated();

    const SpawnReport r = ReadSpawnReport(out);
    EXPECT_GE(r.inhibited, 0) << out;
    int spawned = 0;
    for (const auto *counts : {&r.stub_spawned, &r.items, &r.no_spawn_function})
        for (const auto &entry : *counts)
            spawned += entry.second;
    EXPECT_GT(spawned, 0) << out;
    std::printf("map %s: inhibited %d\n  spawn function without behaviour yet:%s\n  items:%s\n"
                "  no spawn function:%s\n",
                name.c_str(), r.inhibited, Describe(r.stub_spawned).c_str(), Describe(r.items).c_str(),
                Describe(r.no_spawn_function).c_str());
    RecordProperty("no_spawn_function", Describe(r.no_spawn_function));

    // Entities left without a spawn function stay in the frame.
    EXPECT_TRUE(svh::Catching([] { svh::Frames(100, 1000); })) << svh::Output();
    EXPECT_EQ(svh::Output().find("Game Error"), std::string::npos) << svh::Output();
}

INSTANTIATE_TEST_SUITE_P(OpenArena, PackMap, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
