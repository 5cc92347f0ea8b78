// Scene polygons on a recording GL: queued in order as negative mesh
// numbers, refused outside the fan's limits before anything reads them,
// batched as fans, merged up to the batch's limit and drawn at the origin.

#include <GL/gl.h>

#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/recording_gl.h"

namespace {

// A polygon's arrays: a fan of n corners around (x0, 0, 0).
struct PolyData {
    std::vector<float> xyz, st;
    std::vector<byte> colours;
    ScenePoly poly{};
    PolyData(int n, Shader *shader, float x0 = 0) {
        for (int i = 0; i < n; i++) {
            xyz.insert(xyz.end(), {x0 + static_cast<float>(i), static_cast<float>(i * i), -static_cast<float>(i)});
            st.insert(st.end(), {0.5f * static_cast<float>(i), 1.0f});
            colours.insert(colours.end(), {static_cast<byte>(i), 2, 3, 4});
        }
        poly = ScenePoly{n, reinterpret_cast<vec3_t *>(xyz.data()), reinterpret_cast<vec2_t *>(st.data()),
                         reinterpret_cast<byte_vec4_t *>(colours.data()), shader};
    }
};

class PolyTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        Images({"gfx/decal"});
        glrec::Install(true);
        R_InitBackend();
        Scripts({{"s.shader", "wall { { map $whiteimage\nrgbgen vertex } }\n"}});
        R_InitPolys();
        ClearMeshList();
        r_refdef = RefDef{};
        R_ResetBatch();
        glrec::Clear();
    }

    void TearDown() override {
        r_refdef = RefDef{};
        r_worldmodel = nullptr;
        ShaderTest::TearDown();
    }

    static void ClearMeshList() {
        currentMeshList = &r_mainMeshList;
        r_mainMeshList.numOpaque = r_mainMeshList.numTranslucent = 0;
    }

    void Polys(std::vector<ScenePoly> &polys) {
        r_refdef.numPolys = static_cast<int>(polys.size());
        r_refdef.polys = polys.data();
    }

    static MeshListEntry Entry(int meshNumber, Shader *shader) {
        MeshListEntry e{};
        e.meshNumber = meshNumber;
        e.shader = shader;
        e.entity = &polyEntity;
        return e;
    }
};

}  // namespace

TEST_F(PolyTest, ThePolyEntityStandsAtTheOriginUnturned) {
    EXPECT_EQ(polyEntity.type, RT_POLY);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(polyEntity.origin[i], 0.0f);
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(polyEntity.axis[i][j], i == j ? 1.0f : 0.0f);
    }
}

TEST_F(PolyTest, PolygonsAreQueuedInOrderAndThoseOutsideTheFanAreRefused) {
    Shader *decal = R_RegisterPic("gfx/decal");
    Shader *wall = R_RegisterShader("wall");
    PolyData three(3, decal), four(4, wall, 2.5f), most(MAX_POLY_VERTS, decal);
    // Counts that would run past the arrays they come with: a read of any
    // of their vertices is a fault the sanitizer sees.
    vec3_t one[1] = {{0, 0, 0}};
    const ScenePoly tooMany{MAX_POLY_VERTS + 1, one, nullptr, nullptr, decal};
    const ScenePoly two{2, one, nullptr, nullptr, decal};
    const ScenePoly none{0, nullptr, nullptr, nullptr, decal};
    const ScenePoly negative{-5, one, nullptr, nullptr, decal};
    const ScenePoly noVerts{4, nullptr, nullptr, nullptr, decal};
    const ScenePoly noShader{3, one, nullptr, nullptr, nullptr};
    std::vector<ScenePoly> polys = {three.poly, two, four.poly, tooMany, most.poly, none, negative, noVerts, noShader};
    Polys(polys);

    // A world whose one fog fills x <= 2.
    Plane side{{1, 0, 0}, 2, 0, 0};   // axial in x
    Plane *sides[] = {&side};
    Fog fog{nullptr, &side, 1, sides};
    BrushModel brush{};
    brush.numFogs = 1;
    brush.fogs = &fog;
    Model world{};
    world.type = MOD_BRUSH;
    world.brushModel = &brush;
    r_worldmodel = &world;

    currentEntity = nullptr;
    R_AddPolysToList();
    EXPECT_EQ(currentEntity, &polyEntity);
    // Each one's fog is the one holding its first corner, as a point: the
    // wall's starts half a unit outside.
    EXPECT_EQ(currentMeshList->translucent[0].fog, &fog);
    EXPECT_EQ(currentMeshList->opaque[0].fog, nullptr);
    // The picture's shader sorts as translucent, the wall's as opaque.
    ASSERT_EQ(currentMeshList->numTranslucent, 2);
    ASSERT_EQ(currentMeshList->numOpaque, 1);
    EXPECT_EQ(currentMeshList->translucent[0].meshNumber, -1);
    EXPECT_EQ(currentMeshList->translucent[1].meshNumber, -5);
    EXPECT_EQ(currentMeshList->opaque[0].meshNumber, -3);
    EXPECT_EQ(currentMeshList->opaque[0].shader, wall);
    EXPECT_EQ(currentMeshList->opaque[0].entity, &polyEntity);

    // A count without an array queues nothing.
    ClearMeshList();
    r_refdef.polys = nullptr;
    R_AddPolysToList();
    EXPECT_EQ(currentMeshList->numOpaque + currentMeshList->numTranslucent, 0);
    Polys(polys);

    // Entries naming the refused ones push nothing.
    for (int meshNumber : {-2, -4, -6, -7, -8}) {
        const MeshListEntry entry = Entry(meshNumber, decal);
        R_PushPoly(&entry);
        EXPECT_EQ(r_batch.numVerts, 0) << meshNumber;
        EXPECT_TRUE(R_PolyOverflows(&entry)) << meshNumber;
    }
}

TEST_F(PolyTest, APolygonIsAFanInTheBatch) {
    Shader *wall = R_RegisterShader("wall");
    PolyData quad(4, wall), tri(3, wall, 10);
    std::vector<ScenePoly> polys = {quad.poly, tri.poly};
    Polys(polys);

    const MeshListEntry first = Entry(-1, wall), second = Entry(-2, wall);
    R_PushPoly(&first);
    EXPECT_EQ(r_batch.numVerts, 4);
    EXPECT_EQ(r_batch.numIndexes, 6);
    EXPECT_FALSE(R_PolyOverflows(&second));
    R_PushPoly(&second);
    ASSERT_EQ(r_batch.numVerts, 7);
    ASSERT_EQ(r_batch.numIndexes, 9);
    const std::vector<int> indexes(r_batch.indexes, r_batch.indexes + 9);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r_batch.xyz[4 + i][0], 10.0f + static_cast<float>(i));
        EXPECT_EQ(r_batch.xyz[4 + i][1], static_cast<float>(i * i));
        EXPECT_EQ(r_batch.xyz[4 + i][2], -static_cast<float>(i));
        EXPECT_EQ(r_batch.colors[4 + i][0], i);
        EXPECT_EQ(r_batch.st[4 + i][0], 0.5f * static_cast<float>(i));
    }

    // Drawn at the poly entity's place, the two as one batch.
    R_DrawPolys();
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_EQ(recgl::Count("glLoadMatrixf"), 1);
    EXPECT_EQ(glrec::From("glDrawElements"), (std::vector<std::string>{"glDrawElements(GL_TRIANGLES, 9, GL_UNSIGNED_INT)",
                                                                      "glDisableClientState(GL_TEXTURE_COORD_ARRAY)",
                                                                      "glDisableClientState(GL_COLOR_ARRAY)",
                                                                      "glUnlockArraysEXT()"}));
}

TEST_F(PolyTest, PolygonsMergeUpToTheBatchLimit) {
    Shader *wall = R_RegisterShader("wall");
    PolyData big(4000, wall), fits(96, wall), over(97, wall);
    std::vector<ScenePoly> polys = {big.poly, fits.poly, over.poly};
    Polys(polys);
    const MeshListEntry a = Entry(-1, wall), b = Entry(-2, wall), c = Entry(-3, wall);
    R_PushPoly(&a);
    EXPECT_FALSE(R_PolyOverflows(&b));
    EXPECT_TRUE(R_PolyOverflows(&c));
    // An entry of another kind, or past the refdef's polygons, never merges.
    for (int meshNumber : {1, 0, -4, -1000000}) {
        const MeshListEntry other = Entry(meshNumber, wall);
        EXPECT_TRUE(R_PolyOverflows(&other)) << meshNumber;
    }
    R_PushPoly(&b);
    EXPECT_EQ(r_batch.numVerts, MAX_ARRAY_VERTS);
    EXPECT_EQ(r_batch.numIndexes, 3 * 4000 - 6 + 3 * 96 - 6);
}
