// Every map of the real map pack loads as the renderer's world, and what
// the loader built holds together: meshes inside the batch's limits with
// elements inside their vertexes, leaves listing real surfaces, a node tree
// that ends in leaves, lightmaps uploaded, inline models inside the map.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"

namespace {

class RealMapLoad : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { ASSERT_EQ(rmap::StartRenderer(true), ""); }
};

// Uploads made while one of the map's lightmap numbers was bound (the map's
// images are uploaded as its shaders load, in between).
int LightmapUploads(int numLightmaps) {
    std::int64_t bound = 0;
    int uploads = 0;
    for (const recgl::Call &c : recgl::Calls()) {
        if (!std::strcmp(c.name, "glBindTexture"))
            bound = c.args[1].i;
        else if (!std::strcmp(c.name, "glTexImage2D"))
            uploads += bound >= TEXNUM_LIGHTMAPS && bound < TEXNUM_LIGHTMAPS + numLightmaps;
    }
    return uploads;
}

int Depth(Node *node) {
    if (!node->plane)
        return 0;
    return 1 + std::max(Depth(node->children[0]), Depth(node->children[1]));
}

TEST_P(RealMapLoad, LoadsAsTheWorld) {
    const std::string name = std::string("maps/") + GetParam() + ".bsp";
    recgl::Clear();
    const std::string error = rmap::DropError([&] { R_RegisterWorldModel(name.c_str()); });
    ASSERT_EQ(error, "");
    ASSERT_NE(r_worldbrushmodel, nullptr);
    const BrushModel *bm = r_worldbrushmodel;
    EXPECT_GT(bm->numSurfaces, 0);
    EXPECT_GT(bm->numLeafs, 0);
    EXPECT_GT(bm->numNodes, 0);
    ASSERT_EQ(recgl::Calls().size(), recgl::TotalCalls()) << "the log kept every call";
    EXPECT_EQ(LightmapUploads(bm->numLightmaps), bm->numLightmaps);

    int drawable = 0;
    for (int i = 0; i < bm->numSurfaces; i++) {
        const Surface *s = &bm->surfaces[i];
        ASSERT_NE(s->shaderRef, nullptr);
        ASSERT_NE(s->shaderRef->shader, nullptr);
        EXPECT_LT(s->lightmapNum, bm->numLightmaps);
        EXPECT_GE(s->lightmapNum, -1);
        if (!s->mesh)
            continue;
        if (s->faceType == FACE_PATCH) {
            EXPECT_EQ(s->patchWidth * s->patchHeight, s->mesh->numVertexes);
            EXPECT_LE(s->mesh->numVertexes, 4096);
        }
        if (s->mesh->numVertexes >= 1 && s->mesh->numIndexes >= 1)
            drawable++;
        for (int j = 0; j < s->mesh->numIndexes; j++) {
            const int e = s->mesh->indexes[j];
            ASSERT_TRUE(e >= 0 && (e < s->mesh->numVertexes || s->faceType == FACE_FLARE))
                << "surface " << i << " element " << j;
        }
    }
    EXPECT_GT(drawable, bm->numSurfaces / 2);
    // The game data's scripts give the map's shaders.
    int scripted = 0;
    for (int i = 0; i < bm->numShaderRefs; i++)
        scripted += R_FindShaderCacheEntry(bm->shaderRefs[i].name) != nullptr;
    EXPECT_GT(scripted, 0);
    for (int i = 0; i < bm->numLeafs; i++) {
        const Leaf *leaf = &bm->leafs[i];
        for (int j = 0; j < leaf->numMarkSurfaces; j++) {
            const Surface *s = leaf->firstMarkSurface[j];
            ASSERT_TRUE(s >= bm->surfaces && s < bm->surfaces + bm->numSurfaces);
        }
        EXPECT_GE(leaf->cluster, -1);
        EXPECT_LT(leaf->area, 256);
    }
    EXPECT_LE(Depth(bm->nodes), 1024);
    EXPECT_LE(r_worldmodel->mins[0], r_worldmodel->maxs[0]);
    EXPECT_GT(r_worldmodel->gridBounds[3], 0);
    // A map's grid (oa_ctf2 has none) has a cell for every point of the frame.
    if (bm->numLightGridElems) {
        EXPECT_EQ(static_cast<long long>(bm->numLightGridElems),
                  static_cast<long long>(r_worldmodel->gridBounds[3]) * r_worldmodel->gridBounds[2]);
    }
    // The leaf of a point inside the world is a leaf of the map.
    vec3_t centre;
    for (int k = 0; k < 3; k++)
        centre[k] = 0.5f * (r_worldmodel->mins[k] + r_worldmodel->maxs[k]);
    const Leaf *leaf = Mod_PointInLeaf(centre, r_worldbrushmodel);
    EXPECT_TRUE(leaf >= bm->leafs && leaf < bm->leafs + bm->numLeafs);
}

INSTANTIATE_TEST_SUITE_P(EveryMap, RealMapLoad, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
