// Every .md3 model of Debian's OpenArena packs (weapons, items, map objects
// and the player models) loads as an alias model whose data holds together,
// and registers through the model registry with the packs mounted: its
// skins get shaders, and its level-of-detail files come with it.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "ref_gl/r_local.h"
#include "ref_gl/ref_gl.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/support/openarena.h"

namespace {

// Compares without regard to case, but lowers only s, so tail has to be given in lower case:
// "X.MD3" ends with ".md3".
bool EndsWith(const std::string &s, const char *tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    // Without this test s.size() - n would wrap around for a short name and index far outside it.
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i])
            return false;
    return true;
}

bool Finite(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

class AliasReal : public ModelTest {};

// Feeds the pack bytes straight to the loader, without the registry, so a failure here lies in the
// parsing. A failed ASSERT inside the visitor returns from that visitor only, so the scan itself
// is not ended by it.
TEST_F(AliasReal, EveryMd3OfThePacksLoads) {
    int models = 0, players = 0, meshes = 0, tagged = 0;
    for (const char *pack : kOpenArenaDataPacks) {
        const std::string path = std::string(kOpenArenaDir) + "/" + pack;
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: install openarena-data";
        const bool read = ForEachPackEntry(
            path, [](const std::string &name) { return EndsWith(name, ".md3"); },
            [&](const std::string &name, const std::vector<unsigned char> &bytes) {
                SCOPED_TRACE(std::string(pack) + ": " + name);
                Model *m = Load(Mod_LoadAliasModelIDP3, bytes, nullptr, name);
                ASSERT_EQ(m->type, MOD_ALIAS);
                const AliasModel *a = m->aliasModel;
                ASSERT_GE(a->numFrames, 1);
                // Some files carry only tags, so meshes are not required as long as there is a
                // tag.
                EXPECT_TRUE(a->numMeshes > 0 || a->numTags > 0);
                EXPECT_TRUE(Finite(m->mins) && Finite(m->maxs) && std::isfinite(m->radius));
                for (int i = 0; i < a->numMeshes; i++) {
                    const AliasMesh &mesh = a->meshes[i];
                    EXPECT_GE(mesh.numSkins, 1);
                    EXPECT_NE(mesh.name[0], '\0');
                    for (int e = 0; e < mesh.numTris * 3; e++)
                        ASSERT_LT(mesh.elems[e], mesh.numVerts);
                }
                models++;
                meshes += a->numMeshes;
                // The comparison counts as 0 or 1. The next line does the same for names that
                // start with the players directory, rfind with position 0 matching only at the
                // start.
                tagged += a->numTags > 0;
                players += name.rfind("models/players/", 0) == 0;
                // One pool at a time: the packs hold hundreds of models.
                Mem_FreePool(&m->mempool);
            });
        ASSERT_TRUE(read) << path;
    }
    std::printf("%d models (%d of players), %d meshes, %d with tags\n", models, players, meshes, tagged);
    // Lower bounds keep the test from passing when the filter matches next to nothing.
    EXPECT_GT(models, 250);
    EXPECT_GT(players, 60);
}

class AliasRegistry : public ModelTest {
protected:
    // The packs are linked before the base set-up runs, and the registry starts after it. TearDown
    // goes the other way and empties the registry first.
    void SetUp() override {
        LinkOpenArenaPacks();
        ModelTest::SetUp();
        Mod_Init();
    }
    void TearDown() override {
        Mod_FreeAll();
        ModelTest::TearDown();
    }
};

// name with "_<n>" before its extension.
std::string LodName(const std::string &name, int n) {
    // "a/b.md3" with 1 becomes "a/b_1.md3". The name must contain a dot, or the last substr
    // throws.
    const std::size_t dot = name.rfind('.');
    return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

TEST_F(AliasRegistry, EveryMd3RegistersWithItsSkinsAndLevelsOfDetail) {
    // A set, so a name found in several packs is registered once.
    std::set<std::string> names;
    for (const char *pack : kOpenArenaDataPacks)
        ASSERT_TRUE(ForEachPackEntry(
            std::string(kOpenArenaDir) + "/" + pack, [](const std::string &n) { return EndsWith(n, ".md3"); },
            [&](const std::string &n, const std::vector<unsigned char> &) { names.insert(n); }));
    int registered = 0, withLods = 0;
    for (const std::string &name : names) {
        // The registry finds a level of detail through its base model.
        const std::size_t under = name.rfind('_');
        // Skips "x_1.md3" only when "x.md3" exists as well. Without that base it is a model of its
        // own and gets registered like the others.
        if (under != std::string::npos && under + 2 == name.rfind('.') && name[under + 1] >= '1' &&
            name[under + 1] <= '9' && names.count(name.substr(0, under) + ".md3"))
            continue;
        SCOPED_TRACE(name);
        int files = 0;
        // Counts without gaps from _1 upwards: with _1 and _3 present but no _2, the result is 1.
        while (files < MAX_MODEL_LODS && names.count(LodName(name, files + 1)))
            files++;
        Model *m = R_RegisterModel(name.c_str());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->type, MOD_ALIAS);
        // A single level file does not count: levels are expected only from two files on,
        // otherwise numLods is 0.
        EXPECT_EQ(m->numLods, files >= 2 ? files : 0);
        const auto expectSkins = [](const Model *model) {
            for (int i = 0; i < model->aliasModel->numMeshes; i++) {
                const AliasMesh &mesh = model->aliasModel->meshes[i];
                for (int k = 0; k < mesh.numSkins; k++)
                    EXPECT_NE(mesh.skins[k].shader, nullptr) << model->name << ": " << mesh.skins[k].name;
            }
        };
        expectSkins(m);
        // Each level is a model with its own meshes and skins, so its shaders are checked
        // separately from the base model's.
        for (int l = 0; l < m->numLods; l++) {
            ASSERT_EQ(m->lods[l]->type, MOD_ALIAS) << m->lods[l]->name;
            expectSkins(m->lods[l]);
        }
        registered++;
        // Read before Mod_FreeAll below, after which m must no longer be used.
        withLods += m->numLods > 0;
        // The registry holds 512 models.
        if (registered % 100 == 0)
            Mod_FreeAll();
    }
    std::printf("%d models registered, %d with levels of detail\n", registered, withLods);
    EXPECT_GT(registered, 180);
    EXPECT_GT(withLods, 10);
}

}  // namespace
