// The world's surfaces each view: leaf marking by the visibility rows, the
// area bits (from the collision model's portals), frustum and face-plane
// culling, flares, brush-model entities; and the patch meshes, autosprite
// coordinates and lightmap textures built at load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"

namespace {

using bspw::Vec3;

bool Has(const std::vector<int> &v, int x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

class WorldView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(), "");
        viewCluster = oldViewCluster = -1;
    }
    void TearDown() override {
        for (const char *var : {"r_novis", "r_lockpvs", "r_nocull", "r_flares", "r_faceplanecull", "flushmap"})
            Cvar_ForceSet(var, "0");
        mirrorView = 0;
    }
    bspw::Drawing d;
};

// Three spaces along x, -384..-128, -128..128 and 128..384 (clusters and
// file areas 0, 1, 2, the chain visibility: 0 and 2 see only 1 besides
// themselves), each with a floor face kept 2 units off its ends so that
// only its own leaf lists it: faces 0, 1, 2.
bspw::Map ChainMap(bspw::Drawing *d, bool vis = true) {
    bspw::Map m;
    bspw::AddEntity(m, {{"classname", "worldspawn"}});
    const int sh = bspw::AddShader(m, "textures/chain/floor", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {-400, -80, -16}, {400, 80, 0}, sh);
    bspw::AddBoxBrush(m, {-400, -80, 128}, {400, 80, 144}, sh);
    bspw::AddBoxBrush(m, {-400, -80, 0}, {400, -64, 128}, sh);
    bspw::AddBoxBrush(m, {-400, 64, 0}, {400, 80, 128}, sh);
    bspw::AddBoxBrush(m, {-400, -64, 0}, {-384, 64, 128}, sh);
    bspw::AddBoxBrush(m, {384, -64, 0}, {400, 64, 128}, sh);
    for (int i = 0; i < 3; i++) {
        const float x0 = -382.0f + 256.0f * i, x1 = x0 + 252.0f;
        bspw::AddQuad(m, *d, sh, {x0, -62, 0}, {x1, -62, 0}, {x1, 62, 0}, {x0, 62, 0}, {0, 0, 1});
    }
    bspw::CloseModel(m);
    bspw::BuildSpaceTree(m, {{{-384, -64, 0}, {-128, 64, 128}, 0, 0},
                             {{-128, -64, 0}, {128, 64, 128}, 1, 1},
                             {{128, -64, 0}, {384, 64, 128}, 2, 2}});
    if (vis)
        bspw::SetChainVis3(m);
    return m;
}

rmap::View At(float x, float y = 0.0f, float z = 64.0f) {
    rmap::View v;
    v.origin[0] = x;
    v.origin[1] = y;
    v.origin[2] = z;
    return v;
}

// Looking down at the floors from high up, so that the frustum keeps them all.
rmap::View Above(float x) {
    rmap::View v = At(x, 0.0f, 120.0f);
    v.angles[0] = 90.0f;
    v.fov = 175.0f;
    return v;
}

TEST_F(WorldView, TheViewClustersRowChoosesTheLeaves) {
    rmap::LoadWorld(ChainMap(&d), d);
    struct Case {
        float x;
        std::vector<int> floors;
    };
    const Case cases[] = {{-256, {0, 1}}, {0, {0, 1, 2}}, {256, {1, 2}}};
    for (const Case &c : cases) {
        const std::vector<int> queued = rmap::DrawWorld(Above(c.x));
        for (int f = 0; f < 3; f++)
            EXPECT_EQ(Has(queued, f), Has(c.floors, f)) << "view at x " << c.x << ", floor " << f;
    }
    // Without visibility every leaf with surfaces is listed.
    Cvar_ForceSet("r_novis", "1");
    const std::vector<int> all = rmap::DrawWorld(Above(-256));
    EXPECT_TRUE(Has(all, 0) && Has(all, 1) && Has(all, 2));
}

TEST_F(WorldView, TheListIsRebuiltOnlyWhenTheAnswerChanges) {
    rmap::LoadWorld(ChainMap(&d), d);
    rmap::DrawWorld(Above(-256));
    const int built = r_visFrameCount;
    rmap::DrawWorld(Above(-200));
    EXPECT_EQ(r_visFrameCount, built) << "same cluster: the list is kept";
    rmap::DrawWorld(Above(0));
    EXPECT_EQ(r_visFrameCount, built + 1);

    // r_lockpvs keeps the list of cluster 1 while the view moves to 2.
    Cvar_ForceSet("r_lockpvs", "1");
    const std::vector<int> locked = rmap::DrawWorld(Above(256));
    EXPECT_TRUE(Has(locked, 0)) << "floor 0 is in cluster 1's row, not in 2's";
    EXPECT_EQ(r_visFrameCount, built + 1);
    Cvar_ForceSet("r_lockpvs", "0");
    EXPECT_FALSE(Has(rmap::DrawWorld(Above(-256)), 2));

    // A view outside every cluster rebuilds every frame and lists all.
    const std::vector<int> outside = rmap::DrawWorld(Above(1000));
    EXPECT_EQ(viewCluster, -1);
    EXPECT_TRUE(Has(outside, 0) && Has(outside, 1) && Has(outside, 2));
    const int before = r_visFrameCount;
    rmap::DrawWorld(Above(1000));
    EXPECT_EQ(r_visFrameCount, before + 1);
}

TEST_F(WorldView, AreaBitsHideTheLeavesOfAreasTheyLeaveOut) {
    rmap::LoadWorld(ChainMap(&d), d);
    // Areas 1 and 2 (file areas 0 and 1) open, 3 closed.
    const std::uint8_t bits[32] = {0x06};
    rmap::View v = Above(0);
    v.areaBits = bits;
    const std::vector<int> queued = rmap::DrawWorld(v);
    EXPECT_TRUE(Has(queued, 0));
    EXPECT_TRUE(Has(queued, 1));
    EXPECT_FALSE(Has(queued, 2)) << "visible by its cluster, but its area is shut";
}

TEST_F(WorldView, AClosedAreaPortalHidesTheNextRoom) {
    // The collision model of the same map gives the area bits: its first
    // and second rooms (areas 1 and 2) joined by portal 1.
    bspw::Map m = ChainMap(&d, false);
    rmap::LoadWorld(m, d, "portal");
    unsigned checksum = 0;
    CMod_LoadBrushModel("maps/portal.bsp", true, &checksum);
    const vec3_t eye = {-256, 0, 64};
    const int area = CM_LeafArea(CM_PointLeafnum(eye));
    ASSERT_EQ(area, 1);
    std::uint8_t bits[32] = {};
    CM_SetAreaPortalState(1, 1, 2, false);
    CM_WriteAreaBits(bits, area);
    rmap::View v = Above(-256);
    v.areaBits = bits;
    EXPECT_FALSE(Has(rmap::DrawWorld(v), 1)) << "the door is shut";
    CM_SetAreaPortalState(1, 1, 2, true);
    CM_WriteAreaBits(bits, area);
    EXPECT_TRUE(Has(rmap::DrawWorld(v), 1)) << "the door is open";
    EXPECT_FALSE(Has(rmap::DrawWorld(v), 2)) << "no portal into the third room";
}

TEST_F(WorldView, AWallBehindTheViewIsCulled) {
    rmap::LoadWorld(bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}), d);
    // In the middle, looking along +x with a field of view of 90 degrees.
    const std::vector<int> queued = rmap::DrawWorld(At(0));
    EXPECT_FALSE(Has(queued, 0)) << "the -x wall is behind";
    for (int face : {1, 2, 3, 4, 5})
        EXPECT_TRUE(Has(queued, face)) << face;
    // Turned round, the other end wall goes.
    rmap::View back = At(0);
    back.angles[1] = 180.0f;
    const std::vector<int> turned = rmap::DrawWorld(back);
    EXPECT_TRUE(Has(turned, 0));
    EXPECT_FALSE(Has(turned, 1));
    Cvar_ForceSet("r_nocull", "1");
    EXPECT_EQ(rmap::DrawWorld(At(0)).size(), 6u);
}

TEST_F(WorldView, EverySurfaceIsQueuedOncePerView) {
    // Faces near the middle of the chain are listed by two leaves.
    bspw::Map m = ChainMap(&d);
    // Floor 0 twice more, in one leaf.
    m.leaffaces.push_back(0);
    m.leaffaces.push_back(0);
    m.leafs.back().first_leafface = static_cast<std::int32_t>(m.leaffaces.size()) - 2;
    m.leafs.back().num_leaffaces = 2;
    rmap::LoadWorld(m, d);
    Cvar_ForceSet("r_novis", "1");
    std::vector<int> queued = rmap::DrawWorld(Above(0));
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(std::adjacent_find(queued.begin(), queued.end()), queued.end());
}

struct PlaneCullCase {
    const char *shader;
    float z;        // the eye's height above the floor's plane
    bool mirror;
    bool queued;
};

TEST_F(WorldView, FacePlaneCullingByTheShadersCullSide) {
    // "textures/test/plain" has no script: a lightmapped default, which
    // culls front faces like every script shader without "cull".
    const PlaneCullCase cases[] = {
        {"textures/test/plain", 0.0f, false, false},   {"textures/test/plain", 0.02f, false, true},
        {"textures/test/plain", -0.02f, false, false}, {"textures/test/backcull", -0.02f, false, true},
        {"textures/test/backcull", 0.0f, false, false}, {"textures/test/backcull", 0.02f, false, false},
        {"textures/test/backcull", 0.02f, true, true},  {"textures/test/backcull", -0.02f, true, false},
        {"textures/test/twosided", 0.0f, false, true},  {"textures/test/twosided", -5.0f, false, true},
    };
    for (const PlaneCullCase &c : cases) {
        SCOPED_TRACE(std::string(c.shader) + " at " + std::to_string(c.z) + (c.mirror ? " in a mirror" : ""));
        bspw::Drawing dd;
        bspw::Map m = bspw::MakeDrawnRoomMap(&dd, {-128, -96, 0}, {128, 96, 128}, false);
        std::strncpy(m.shaders[0].name, c.shader, sizeof m.shaders[0].name - 1);
        Cvar_ForceSet("flushmap", "1");
        rmap::LoadWorld(m, dd);
        Cvar_ForceSet("r_novis", "1");
        rmap::View v = At(0, 0, c.z);
        v.openFrustum = true;
        mirrorView = c.mirror;
        std::vector<int> queued = rmap::DrawWorld(v);
        mirrorView = 0;
        EXPECT_EQ(Has(queued, 4), c.queued);
    }
    // With r_faceplanecull 0 nothing is culled by its plane.
    Cvar_ForceSet("r_faceplanecull", "0");
    bspw::Drawing dd;
    bspw::Map m = bspw::MakeDrawnRoomMap(&dd, {-128, -96, 0}, {128, 96, 128}, false);
    rmap::LoadWorld(m, dd);
    rmap::View v = At(0, 0, -5);
    v.openFrustum = true;
    EXPECT_TRUE(Has(rmap::DrawWorld(v), 4));
}

TEST_F(WorldView, FlaresAreQueuedOnlyWithRFlaresAndNeverCulled) {
    bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}, false);
    bspw::DrawFace flare;
    flare.type = FACE_FLARE;
    flare.lmOrigin = {-100, 0, 64};   // behind the view
    flare.lmVecs[0] = {1.0f, 0.5f, 2.0f};
    const int face = bspw::AddDrawFace(m, d, flare);
    m.leaffaces.push_back(face);
    for (auto &leaf : m.leafs)
        if (leaf.cluster == 0) {
            leaf.first_leafface = static_cast<std::int32_t>(m.leaffaces.size()) - 1;
            leaf.num_leaffaces = 1;
        }
    rmap::LoadWorld(m, d);
    const Surface *s = &r_worldbrushmodel->surfaces[face];
    ASSERT_NE(s->mesh, nullptr);
    EXPECT_EQ(s->mesh->numVertexes, 1);
    EXPECT_EQ(s->mesh->numIndexes, 6);
    EXPECT_EQ(s->dlightBits, 0xff7fffu) << "the colour packed red first, clamped";
    EXPECT_FALSE(Has(rmap::DrawWorld(At(0)), face));
    Cvar_ForceSet("r_flares", "1");
    EXPECT_TRUE(Has(rmap::DrawWorld(At(0)), face));
}

// ---- brush entities

class BrushEntity : public WorldView {
protected:
    void SetUp() override {
        WorldView::SetUp();
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-512, -512, -512}, {512, 512, 512}, false);
        // A door, model 1: a square of 18 on a side, 2 thick in bounds.
        bspw::AddQuad(m, d, 0, {-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}, {0, 0, 1});
        bspw::CloseModel(m);
        rmap::LoadWorld(m, d);
        door = R_RegisterModel("*1");
        ASSERT_NE(door, nullptr);
        // One frustum plane: everything with x < 0 is outside.
        rmap::OpenFrustum();
        VectorSet(frustum[0].normal, 1.0f, 0.0f, 0.0f);
        frustum[0].dist = 0.0f;
        frustum[0].type = PLANE_NON_AXIAL;
        frustum[0].signbits = 0;
        // Above the door's plane, which culls its back.
        VectorSet(viewOrigin, 0, 0, 50);
        std::memset(&r_refdef, 0, sizeof r_refdef);
        frameCount++;
    }
    bool Queued(float x, bool rotated) {
        RenderEntity e = {};
        e.model = door;
        e.origin[0] = x;
        Matrix_Identity(e.axis);
        if (rotated) {
            e.axis[0][1] = 0.001f;
        }
        e.scale = 1.0f;
        currentEntity = &e;
        currentModel = door;
        r_mainMeshList.numOpaque = r_mainMeshList.numTranslucent = 0;
        frameCount++;
        R_AddBrushModelToList(&e);
        return r_mainMeshList.numOpaque + r_mainMeshList.numTranslucent == 1;
    }
    Model *door = nullptr;
};

TEST_F(BrushEntity, AnUnturnedEntityIsCulledByItsBoxATurnedOneByItsSphere) {
    // The box reaches x - 9 .. x + 9; the sphere's radius is sqrt(81 + 81 + 1).
    EXPECT_TRUE(Queued(100, false));
    EXPECT_FALSE(Queued(-10, false));
    EXPECT_TRUE(Queued(-8, false));
    EXPECT_TRUE(Queued(-10, true)) << "the sphere still reaches the plane";
    EXPECT_FALSE(Queued(-13, true));
}

TEST_F(BrushEntity, LightsMarkTheEntitysSurfacesWithTheirOwnBits) {
    DynamicLight lights[34] = {};
    for (DynamicLight &l : lights) {
        VectorSet(l.origin, 0, 0, 5000);
        l.intensity = 10;
    }
    // Lights 1 and 33 reach the door: both own bit 1.
    VectorSet(lights[1].origin, 100, 0, 20);
    lights[1].intensity = 30;
    VectorSet(lights[33].origin, 100, 0, -20);
    lights[33].intensity = 30;
    r_refdef.numDynamicLights = 34;
    r_refdef.dynamicLights = lights;
    ASSERT_TRUE(Queued(100, false));
    EXPECT_EQ(r_mainMeshList.opaque[0].dlightBits, 2u);
    Cvar_ForceSet("r_dynamiclight", "2");
    ASSERT_TRUE(Queued(100, false));
    Cvar_ForceSet("r_dynamiclight", "1");
    EXPECT_EQ(r_mainMeshList.opaque[0].dlightBits, 0u) << "glows mark nothing";
}

// ---- patches

struct PatchMap {
    bspw::Map map;
    bspw::Drawing drawing;
    int face;
};

// A width x height patch of control points over the floor of a room; the
// grid's rows are bent up by rowBend in their middle points, its columns by
// columnBend.
PatchMap MakePatch(int width, int height, float rowBend, float columnBend, int declaredWidth = 0,
                   int declaredHeight = 0, int extraVerts = 0) {
    PatchMap p;
    p.map = bspw::MakeDrawnRoomMap(&p.drawing, {-512, -512, 0}, {512, 512, 256}, false);
    bspw::DrawFace f;
    f.type = bspw::kFacePatch;
    f.patchWidth = declaredWidth ? declaredWidth : width;
    f.patchHeight = declaredHeight ? declaredHeight : height;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            bspw::DrawVertex v;
            v.xyz = {64.0f * x, 64.0f * y, (x % 2 ? rowBend : 0.0f) + (y % 2 ? columnBend : 0.0f)};
            v.st[0] = static_cast<float>(x);
            v.st[1] = static_cast<float>(y);
            v.lm[0] = 0.5f * x;
            v.normal = {x % 2 ? 1.0f : 0.0f, 0, 1};
            v.colour[0] = static_cast<std::uint8_t>(x * 100);
            v.colour[3] = static_cast<std::uint8_t>(y * 100);
            f.verts.push_back(v);
        }
    for (int i = 0; i < extraVerts; i++)
        f.verts.push_back({});
    p.face = bspw::AddDrawFace(p.map, p.drawing, f);
    return p;
}

TEST_F(WorldView, APatchTessellatesByItsFlatness) {
    // Rows bent by 32 need two levels at a tolerance of 4, columns bent by
    // 8 one: 5 x 3 vertexes, 8 quads, 48 elements.
    PatchMap p = MakePatch(3, 3, 32, 8);
    rmap::LoadWorld(p.map, p.drawing);
    const Surface *s = &r_worldbrushmodel->surfaces[p.face];
    ASSERT_NE(s->mesh, nullptr);
    EXPECT_EQ(s->patchWidth, 5);
    EXPECT_EQ(s->patchHeight, 3);
    EXPECT_EQ(s->mesh->numVertexes, 15);
    EXPECT_EQ(s->mesh->numIndexes, 48);
    const Mesh *m = s->mesh;
    // Corners are the control corners; the middle is the surface's middle.
    EXPECT_EQ(m->xyzArray[0][0], 0.0f);
    EXPECT_EQ(m->xyzArray[14][0], 128.0f);
    EXPECT_EQ(m->xyzArray[14][1], 128.0f);
    EXPECT_FLOAT_EQ(m->xyzArray[7][0], 64.0f);
    EXPECT_FLOAT_EQ(m->xyzArray[7][1], 64.0f);
    EXPECT_FLOAT_EQ(m->xyzArray[7][2], 20.0f);
    // The first quad, then the last.
    EXPECT_EQ(std::vector<int>(m->indexes, m->indexes + 6), (std::vector<int>{0, 5, 1, 1, 5, 6}));
    EXPECT_EQ(std::vector<int>(m->indexes + 42, m->indexes + 48), (std::vector<int>{8, 13, 9, 9, 13, 14}));
    for (int i = 0; i < 48; i++)
        ASSERT_LT(m->indexes[i], 15);
    // Interpolated attributes: unit normals, colours from the bytes, coordinates.
    EXPECT_NEAR(VectorLength(m->normalsArray[2]), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m->stArray[14][0], 2.0f);
    EXPECT_FLOAT_EQ(m->stArray[7][1], 1.0f);
    EXPECT_FLOAT_EQ(m->lmstArray[14][0], 1.0f);
    EXPECT_EQ(m->colorsArray[4][0], 200);
    EXPECT_EQ(m->colorsArray[10][3], 200);
    // Bounds cover the tessellated grid, inside the control points' hull.
    EXPECT_EQ(s->mins[2], 0.0f);
    EXPECT_GE(s->maxs[2], 20.0f);
    EXPECT_LE(s->maxs[2], 40.0f);
}

TEST_F(WorldView, PatchesThatWouldNotFitOrAreMisshapenGetNoMesh) {
    struct Case {
        const char *what;
        PatchMap patch;
    };
    const Case cases[] = {
        {"9 x 9 bent to 65 x 65 vertexes", MakePatch(9, 9, 3000, 3000)},
        {"an even width", MakePatch(4, 3, 0, 0)},
        {"a width of 1", MakePatch(1, 3, 0, 0)},
        {"a grid larger than its face's vertexes", MakePatch(3, 3, 0, 0, 5, 3)},
        {"a negative height", MakePatch(3, 3, 0, 0, 3, -3)},
        {"more than 4096 control points", MakePatch(3, 3, 0, 0, 0, 0, 4090)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cvar_ForceSet("flushmap", "1");
        rmap::LoadWorld(c.patch.map, c.patch.drawing);
        ASSERT_NE(r_worldbrushmodel, nullptr);
        EXPECT_EQ(r_worldbrushmodel->surfaces[c.patch.face].mesh, nullptr);
    }
    // A flat one of the same shapes is fine, and a finer tolerance
    // subdivides more.
    PatchMap flat = MakePatch(9, 9, 0, 0);
    rmap::LoadWorld(flat.map, flat.drawing);
    EXPECT_EQ(r_worldbrushmodel->surfaces[flat.face].mesh->numVertexes, 25) << "the sub-patches' corners only";
    PatchMap bent = MakePatch(3, 3, 32, 8);
    Cvar_ForceSet("r_subdivisions", "1");
    rmap::LoadWorld(bent.map, bent.drawing);
    Cvar_ForceSet("r_subdivisions", "4");
    EXPECT_EQ(r_worldbrushmodel->surfaces[bent.face].patchWidth, 9);
    EXPECT_EQ(r_worldbrushmodel->surfaces[bent.face].patchHeight, 5);
}

TEST_F(WorldView, AutospriteQuadsGetTheirCornerCoordinates) {
    bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}, false);
    const int sprite = bspw::AddShader(m, "textures/test/autosprite", 0, 0);
    bspw::DrawFace f;
    f.type = FACE_SOUP;
    f.shader = sprite;
    for (int i = 0; i < 8; i++) {
        bspw::DrawVertex v;
        v.xyz = {static_cast<float>(i), 0, 0};
        v.st[0] = v.st[1] = 7.0f;
        f.verts.push_back(v);
    }
    f.elems = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 0, 1};
    const int face = bspw::AddDrawFace(m, d, f);
    rmap::LoadWorld(m, d);
    const Mesh *mesh = r_worldbrushmodel->surfaces[face].mesh;
    auto st = [&](int v) { return std::vector<float>{mesh->stArray[v][0], mesh->stArray[v][1]}; };
    EXPECT_EQ(st(0), (std::vector<float>{0, 1}));
    EXPECT_EQ(st(1), (std::vector<float>{0, 0}));
    EXPECT_EQ(st(2), (std::vector<float>{1, 1}));
    EXPECT_EQ(st(3), (std::vector<float>{1, 0}));
    EXPECT_EQ(st(7), (std::vector<float>{1, 0}));
    // The room's walls, with another shader, keep theirs.
    EXPECT_EQ(r_worldbrushmodel->surfaces[0].mesh->stArray[2][0], 1.0f);
    EXPECT_EQ(r_worldbrushmodel->surfaces[0].mesh->stArray[0][1], 0.0f);
}

TEST_F(WorldView, LightmapsBecomeClampedLinearTextures) {
    recgl::Clear();
    rmap::LoadWorld(bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}), d);
    const std::vector<std::string> lines = recgl::Lines();
    const auto at = std::find(lines.begin(), lines.end(), "glBindTexture(0xde1, 1024)");
    ASSERT_LE(at + 6, lines.end());
    const std::vector<std::string> first(at, at + 6);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "glBindTexture(0xde1, 1024)",
                         // GL_LINEAR 9729, GL_CLAMP 10496, GL_RGBA 6408
                         "glTexParameteri(0xde1, 0x2801, 9729)",
                         "glTexParameteri(0xde1, 0x2800, 9729)",
                         "glTexParameteri(0xde1, 0x2802, 10496)",
                         "glTexParameteri(0xde1, 0x2803, 10496)",
                         "glTexImage2D(0xde1, 0, 6408, 128, 128, 0, 0x1908, 0x1401, ptr)",
                     }));
}

}  // namespace
