// Every .md3 model of Debian's OpenArena packs (weapons, items, map objects
// and the player models) loads as an alias model whose data holds together.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/support/openarena.h"

namespace {

bool EndsWith(const std::string &s, const char *tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i])
            return false;
    return true;
}

bool Finite(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

class AliasReal : public ModelTest {};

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
                tagged += a->numTags > 0;
                players += name.rfind("models/players/", 0) == 0;
                // One pool at a time: the packs hold hundreds of models.
                Mem_FreePool(&m->mempool);
            });
        ASSERT_TRUE(read) << path;
    }
    std::printf("%d models (%d of players), %d meshes, %d with tags\n", models, players, meshes, tagged);
    EXPECT_GT(models, 250);
    EXPECT_GT(players, 60);
}

}  // namespace
