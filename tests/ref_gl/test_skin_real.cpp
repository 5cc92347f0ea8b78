// Every .skin file of Debian's OpenArena packs registers through the file
// system with the packs mounted, each pair with its shader, and the meshes
// of every player model find their shaders in the model's default skins.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/support/openarena.h"

namespace {

// Both tests walk the packs of kOpenArenaDataPacks with a name filter and a callback, gather what
// matches in a sorted container, and only then load it. The first gathers names alone, since
// R_RegisterSkinFile reads the files itself; the second also keeps the bytes of the player models
// and hands them to the model loader. The fixture links the packs before the base set-up, starts
// the skin registry after it, and takes both down in reverse order.
std::string Lower(std::string s) {
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char above 127 can give.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so the tail must be passed in lower case. The size test comes first because
// the subtraction would wrap around for a name shorter than the tail.
bool EndsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

class SkinReal : public ModelTest {
protected:
    void SetUp() override {
        LinkOpenArenaPacks();
        ModelTest::SetUp();
        R_InitSkinFiles();
    }
    void TearDown() override {
        R_ShutdownSkinFiles();
        ModelTest::TearDown();
    }
};

TEST_F(SkinReal, EverySkinFileOfThePacksRegisters) {
    // A set, so a name found in several packs is registered and counted once.
    std::set<std::string> names;
    for (const char *pack : kOpenArenaDataPacks)
        ASSERT_TRUE(ForEachPackEntry(
            std::string(kOpenArenaDir) + "/" + pack, [](const std::string &n) { return EndsWith(n, ".skin"); },
            [&](const std::string &n, const std::vector<unsigned char> &) { names.insert(n); }));
    ASSERT_GT(names.size(), 250u);
    int pairs = 0, withoutPairs = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const SkinFile *s = R_RegisterSkinFile(name.c_str());
        ASSERT_NE(s, nullptr);
        // Compared without regard to case, but over the full length: a name stored cut short would
        // fail here.
        EXPECT_EQ(Zv_stricmp(s->name, name.c_str()), 0);
        for (int i = 0; i < s->numPairs; i++) {
            ASSERT_NE(s->pairs[i].shader, nullptr);
            EXPECT_NE(s->pairs[i].shader->name[0], '\0');
        }
        pairs += s->numPairs;
        withoutPairs += s->numPairs == 0;
    }
    std::printf("%zu skin files, %d pairs, %d without pairs\n", names.size(), pairs, withoutPairs);
    EXPECT_GT(pairs, static_cast<int>(names.size()));
}

TEST_F(SkinReal, PlayerModelsFindTheirMeshesInTheirDefaultSkins) {
    // models/players/<name>/<part>.md3 with <part>_default.skin beside it.
    std::map<std::string, std::vector<unsigned char>> parts;
    for (const char *pack : kOpenArenaDataPacks)
        ASSERT_TRUE(ForEachPackEntry(
            std::string(kOpenArenaDir) + "/" + pack,
            [](const std::string &n) {
                // rfind from position 0 can match only at the start, so this is a prefix test.
                // Unlike the endings, it heeds case.
                return n.rfind("models/players/", 0) == 0 &&
                       (EndsWith(n, "/head.md3") || EndsWith(n, "/upper.md3") || EndsWith(n, "/lower.md3"));
            },
            [&](const std::string &n, const std::vector<unsigned char> &bytes) { parts[n] = bytes; }));
    ASSERT_GE(parts.size(), 45u);
    int meshes = 0, found = 0;
    std::vector<std::string> missing, noSkin;
    for (const auto &[name, bytes] : parts) {
        SCOPED_TRACE(name);
        // Dropping the four characters of ".md3" turns models/players/x/head.md3 into
        // models/players/x/head_default.skin.
        const std::string skinName = name.substr(0, name.size() - 4) + "_default.skin";
        const SkinFile *skin = R_RegisterSkinFile(skinName.c_str());
        // A part without a default skin is listed in the output but fails nothing, and its meshes
        // are not counted.
        if (!skin) {
            noSkin.push_back(skinName);
            continue;
        }
        Model *m = Load(Mod_LoadAliasModelIDP3, bytes, nullptr, name);
        ASSERT_EQ(m->type, MOD_ALIAS);
        for (int i = 0; i < m->aliasModel->numMeshes; i++) {
            const AliasMesh &mesh = m->aliasModel->meshes[i];
            // A mesh without triangles draws nothing, so it may lack a shader.
            if (mesh.numTris == 0)
                continue;
            meshes++;
            if (R_FindShaderForSkinFile(skin, mesh.name))
                found++;
            else
                missing.push_back(name + ": " + mesh.name);
        }
        // Freed in each round; the entries in missing are string copies and outlive the pool.
        Mem_FreePool(&m->mempool);
    }
    std::printf("%d meshes, %d found in their default skin\n", meshes, found);
    for (const std::string &m : noSkin)
        std::printf("  no default skin: %s\n", m.c_str());
    for (const std::string &m : missing)
        std::printf("  not in its skin: %s\n", m.c_str());
    // The floor keeps the equality below from passing with nothing counted.
    EXPECT_GT(meshes, 45);
    EXPECT_EQ(found, meshes);
}

}  // namespace
