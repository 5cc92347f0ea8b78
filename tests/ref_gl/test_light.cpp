// Lighting: lightmap conversion, the light grid sampled for models (its
// ambient and directed light at known points, its direction, the flags and
// scales), dynamic lights on models, the marking of world surfaces by
// lights, the projected light passes over the batch, and glows.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cvar.h"

namespace {

using bspw::Vec3;

class Lighting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(), "");
        r_mapColorScale = 2.0f / 255.0f;
        std::memset(&r_refdef, 0, sizeof r_refdef);
    }
    void TearDown() override {
        for (const char *var : {"r_fullbright", "r_vertexlight", "flushmap"})
            Cvar_ForceSet(var, "0");
        Cvar_ForceSet("r_dynamiclight", "1");
        Cvar_ForceSet("r_ambientscale", "0.6");
        Cvar_ForceSet("r_directedscale", "1");
    }
};

// ---- lightmaps

TEST_F(Lighting, LightmapTexelsKeepTheirHueWhenScaledPastOne) {
    std::vector<byte> rgb(128 * 128 * 3, 0);
    const byte texels[][3] = {{200, 100, 50}, {10, 20, 30}, {128, 0, 0}, {127, 127, 127}};
    for (int i = 0; i < 4; i++)
        std::memcpy(&rgb[3 * i], texels[i], 3);
    std::vector<byte> rgba(128 * 128 * 4);
    R_BuildLightmap(rgb.data(), rgba.data());
    auto at = [&](int i) { return std::vector<int>{rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2], rgba[4 * i + 3]}; };
    EXPECT_EQ(at(0), (std::vector<int>{255, 127, 63, 255})) << "divided by its largest component";
    EXPECT_NEAR(at(1)[0], 20, 1);
    EXPECT_NEAR(at(1)[2], 60, 1);
    EXPECT_EQ(at(2)[0], 255) << "bytes above 127 pass 1 with the map scale 2/255";
    EXPECT_NEAR(at(3)[1], 254, 1);
    EXPECT_EQ(at(5), (std::vector<int>{0, 0, 0, 255}));
    // No data, or r_fullbright: white.
    R_BuildLightmap(nullptr, rgba.data());
    EXPECT_EQ(at(9), (std::vector<int>{255, 255, 255, 255}));
    Cvar_ForceSet("r_fullbright", "1");
    R_BuildLightmap(rgb.data(), rgba.data());
    EXPECT_EQ(at(0), (std::vector<int>{255, 255, 255, 255}));
}

// ---- the light grid

// A world from (-1, -1, -1) to (129, 129, 257): with the default cells
// (64, 64, 128) the grid starts at the origin, 3 x 3 x 3 cells. Cell
// (x, y, z) has ambient (50 + 100 x, 50, 50), directed (0, 100, 0) and its
// direction straight up (latitude 0).
class LightGrid : public Lighting {
protected:
    void SetUp() override {
        Lighting::SetUp();
        bspw::Drawing d;
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {0, 0, 0}, {128, 128, 256}, false);
        const float mins[3] = {0, 0, 0}, maxs[3] = {128, 128, 256};
        std::memcpy(m.models[0].mins, mins, 12);
        std::memcpy(m.models[0].maxs, maxs, 12);
        for (int z = 0; z < 3; z++)
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 3; x++)
                    d.grid.push_back({static_cast<std::uint8_t>(50 + 100 * x), 50, 50, 0, 100, 0, 0, 0});
        rmap::LoadWorld(m, d);
        ASSERT_EQ(r_worldmodel->gridBounds[0], 3);
        ASSERT_EQ(r_worldmodel->gridBounds[3], 9);
        model.type = MOD_ALIAS;
        model.radius = 10.0f;
        entity.model = &model;
        Matrix_Identity(entity.axis);
        entity.scale = 1.0f;
        // Two vertexes: one facing up, one facing down.
        std::memset(r_batch.xyz, 0, sizeof r_batch.xyz[0] * 2);
        VectorSet(r_batch.normals[0], 0, 0, 1);
        VectorSet(r_batch.normals[1], 0, 0, -1);
        r_batch.numColors = 2;
    }
    std::vector<int> Light(float x, float y, float z) {
        VectorSet(entity.lightingOrigin, x, y, z);
        VectorSet(entity.origin, x, y, z);
        byte colours[8];
        std::memset(colours, 7, sizeof colours);
        R_LightForEntity(&entity, colours);
        return {colours[0], colours[1], colours[2], colours[3], colours[4], colours[5], colours[6], colours[7]};
    }
    static int Byte(float v) { return R_ClampFloatToByte(v); }
    Model model = {};
    RenderEntity entity = {};
};

TEST_F(LightGrid, ModelsGetTheGridsAmbientAndDirectedLightAtTheirPoint) {
    // A quarter of the way from cell x 0 to x 1: ambient red 75.
    const float scale = 2.0f / 255.0f;
    const float red = 75 * 0.6f * scale, grey = 50 * 0.6f * scale, directed = 100 * scale;
    const std::vector<int> c = Light(16, 0, 0);
    EXPECT_EQ(c[0], Byte(red));
    EXPECT_EQ(c[1], Byte(grey + directed)) << "the up-facing vertex takes the directed light";
    EXPECT_EQ(c[2], Byte(grey));
    EXPECT_EQ(c[3], 7) << "alpha is not written";
    EXPECT_EQ(c[4], Byte(red));
    EXPECT_EQ(c[5], Byte(grey)) << "the down-facing one only the ambient";
    // Halfway between cells 1 and 2 in x, anywhere in y and z.
    const std::vector<int> mid = Light(96, 40, 100);
    EXPECT_EQ(mid[0], Byte(200 * 0.6f * scale));
    // The scales are held to 0..1.
    Cvar_ForceSet("r_ambientscale", "2");
    EXPECT_EQ(Light(16, 0, 0)[4], Byte(75 * scale));
    Cvar_ForceSet("r_ambientscale", "-1");
    EXPECT_EQ(Light(16, 0, 0)[4], 0);
    Cvar_ForceSet("r_directedscale", "0.5");
    EXPECT_EQ(Light(16, 0, 0)[1], Byte(100 * 0.5f * scale));
}

TEST_F(LightGrid, TheDirectionIsTheGridsOrTheFallbackOutsideIt) {
    vec3_t dir;
    const vec3_t inside = {30, 30, 30};
    R_LightGridDirection(inside, dir);
    EXPECT_NEAR(dir[2], 1.0f, 5e-3f) << "normalised the fast way";
    vec3_t fallback = {0.5f, 0.2f, -1.0f};
    VectorNormalizeFast(fallback);
    const vec3_t outside = {30, 30, 5000};
    R_LightGridDirection(outside, dir);
    EXPECT_FLOAT_EQ(dir[0], fallback[0]);
    EXPECT_FLOAT_EQ(dir[2], fallback[2]);
    // Below the grid's origin the index is negative: outside.
    const vec3_t below = {30, 30, -200};
    R_LightGridDirection(below, dir);
    EXPECT_FLOAT_EQ(dir[1], fallback[1]);
    // A scene without the world uses no grid.
    r_refdef.flags = RDF_NOWORLDMODEL;
    R_LightGridDirection(inside, dir);
    EXPECT_FLOAT_EQ(dir[0], fallback[0]);
    EXPECT_EQ(Light(16, 0, 0), (std::vector<int>{0, 0, 0, 7, 0, 0, 0, 7})) << "black without lights";
}

TEST_F(LightGrid, FlagsAndModelKindsThatTakeNoLighting) {
    const std::vector<int> white = {255, 255, 255, 255, 255, 255, 255, 255};
    entity.flags = RF_FULLBRIGHT;
    EXPECT_EQ(Light(16, 0, 0), white);
    entity.flags = 0;
    model.type = MOD_BRUSH;
    EXPECT_EQ(Light(16, 0, 0), white);
    model.type = MOD_ALIAS;
    Cvar_ForceSet("r_fullbright", "1");
    EXPECT_EQ(Light(16, 0, 0), white);
    Cvar_ForceSet("r_fullbright", "0");
    entity.model = nullptr;
    EXPECT_EQ(Light(16, 0, 0), white);
}

TEST_F(LightGrid, MinimumLightRaisesOnlyADimAmbient) {
    Cvar_ForceSet("r_ambientscale", "0.1");
    Cvar_ForceSet("r_directedscale", "0");
    entity.flags = RF_MINLIGHT;
    // Ambient (75, 50, 50) x 0.1 x 2/255: no component above 0.1.
    EXPECT_EQ(Light(16, 0, 0)[4], Byte(0.1f));
    EXPECT_EQ(Light(16, 0, 0)[6], Byte(0.1f));
    // At cell x 1 red is 150 x 0.1 x 2/255 = 0.118: kept as it is.
    const std::vector<int> c = Light(64, 0, 0);
    EXPECT_EQ(c[4], Byte(150 * 0.1f * 2.0f / 255.0f));
    EXPECT_EQ(c[5], Byte(50 * 0.1f * 2.0f / 255.0f));
}

TEST_F(LightGrid, DynamicLightsAddByDistanceAndAngleUnlessTooFar) {
    r_refdef.flags = RDF_NOWORLDMODEL;
    DynamicLight light = {{0, 0, 100}, {1, 0, 0}, 200};
    r_refdef.numDynamicLights = 1;
    r_refdef.dynamicLights = &light;
    // 8 x 200 x 100 / 100^3 = 0.16 on the vertex facing the light.
    std::vector<int> c = Light(0, 0, 0);
    EXPECT_NEAR(c[0], Byte(0.16f), 1);
    EXPECT_EQ(c[4], 0) << "facing away";
    // The light works in the entity's space: turned upside down, the
    // second vertex faces it.
    entity.axis[2][2] = -1.0f;
    entity.axis[1][1] = -1.0f;
    c = Light(0, 0, 0);
    EXPECT_EQ(c[0], 0);
    EXPECT_NEAR(c[4], Byte(0.16f), 1);
    Matrix_Identity(entity.axis);
    // Radius x scale + intensity below the distance: left out.
    light.intensity = 50;
    EXPECT_EQ(Light(0, 0, 0)[0], 0);
    light.intensity = 200;
    Cvar_ForceSet("r_dynamiclight", "0");
    EXPECT_EQ(Light(0, 0, 0)[0], 0);
    Cvar_ForceSet("r_dynamiclight", "2");
    EXPECT_NEAR(Light(0, 0, 0)[0], Byte(0.16f), 1) << "glows still light models";
}

// ---- marking the world's surfaces

// Two rooms either side of a wall 16 thick at x = -8 .. 8, clusters 0 and
// 1 that do not see each other. Faces: 0 the west room's wall face at
// x = -8, 1 the east room's at x = 8, 2 the west room's floor.
class MarkedWorld : public Lighting {
protected:
    void SetUp() override {
        Lighting::SetUp();
        bspw::Drawing d;
        bspw::Map m;
        bspw::AddEntity(m, {{"classname", "worldspawn"}});
        const int sh = bspw::AddShader(m, "textures/marked/wall", 0, bspw::kContentsSolid);
        bspw::AddBoxBrush(m, {-272, -80, -16}, {272, 80, 0}, sh);
        bspw::AddBoxBrush(m, {-272, -80, 128}, {272, 80, 144}, sh);
        bspw::AddBoxBrush(m, {-272, -80, 0}, {272, -64, 128}, sh);
        bspw::AddBoxBrush(m, {-272, 64, 0}, {272, 80, 128}, sh);
        bspw::AddBoxBrush(m, {-272, -64, 0}, {-256, 64, 128}, sh);
        bspw::AddBoxBrush(m, {256, -64, 0}, {272, 64, 128}, sh);
        bspw::AddBoxBrush(m, {-8, -64, 0}, {8, 64, 128}, sh);
        bspw::AddQuad(m, d, sh, {-8, 64, 0}, {-8, -64, 0}, {-8, -64, 128}, {-8, 64, 128}, {-1, 0, 0});
        bspw::AddQuad(m, d, sh, {8, -64, 0}, {8, 64, 0}, {8, 64, 128}, {8, -64, 128}, {1, 0, 0});
        bspw::AddQuad(m, d, sh, {-254, -62, 0}, {-10, -62, 0}, {-10, 62, 0}, {-254, 62, 0}, {0, 0, 1});
        bspw::CloseModel(m);
        bspw::BuildSpaceTree(m, {{{-256, -64, 0}, {-8, 64, 128}, 0, 0}, {{8, -64, 0}, {256, 64, 128}, 1, 0}});
        bspw::InitVis(m, 2);
        bspw::SetVisible(m, 0, 0);
        bspw::SetVisible(m, 1, 1);
        rmap::LoadWorld(m, d);
        viewCluster = oldViewCluster = -1;
    }
    // The dlight bits of each queued surface (0 when not queued).
    std::vector<unsigned> Bits(rmap::View v) {
        v.origin[0] = -200;
        v.origin[2] = 64;
        v.openFrustum = true;
        const std::vector<int> queued = rmap::DrawWorld(v);
        std::vector<unsigned> bits(3, 0);
        for (int i = 0; i < r_mainMeshList.numOpaque; i++) {
            const MeshListEntry &e = r_mainMeshList.opaque[i];
            if (e.meshNumber >= 1 && e.meshNumber <= 3)
                bits[static_cast<std::size_t>(e.meshNumber - 1)] = e.dlightBits | 0x80000000u;
        }
        return bits;
    }
};

TEST_F(MarkedWorld, ALightBrightensTheSurfaceItReachesAndNotOneBehindAWall) {
    // 12 units from the west face, 28 from the east one, 64 above the floor.
    DynamicLight light = {{-20, 0, 64}, {1, 1, 1}, 48};
    rmap::View v;
    v.numLights = 1;
    v.lights = &light;
    const std::vector<unsigned> bits = Bits(v);
    EXPECT_EQ(bits[0], 0x80000001u) << "the west face is lit";
    EXPECT_EQ(bits[2], 0x80000000u) << "the floor is out of reach";
    EXPECT_EQ(bits[1], 0u) << "the east room is not drawn";
    const Surface *east = &r_worldbrushmodel->surfaces[1];
    EXPECT_FALSE(east->dlightFrame == frameCount && east->dlightBits) << "and its face is not lit through the wall";
}

TEST_F(MarkedWorld, LightsThirtyTwoApartShareABitAndOthersMarkNothing) {
    std::vector<DynamicLight> lights(33, DynamicLight{{5000, 0, 0}, {1, 1, 1}, 10});
    lights[0] = {{-20, 0, 64}, {1, 0, 0}, 48};
    lights[32] = {{-20, 0, 64}, {0, 1, 0}, 48};
    rmap::View v;
    v.numLights = 33;
    v.lights = lights.data();
    EXPECT_EQ(Bits(v)[0], 0x80000001u);
    lights[0].intensity = 1;
    EXPECT_EQ(Bits(v)[0], 0x80000001u) << "light 32 alone still sets bit 0";

    // Glows and vertex lighting mark no surface.
    Cvar_ForceSet("r_dynamiclight", "2");
    EXPECT_EQ(Bits(v)[0], 0x80000000u);
    Cvar_ForceSet("r_dynamiclight", "1");
    Cvar_ForceSet("r_vertexlight", "1");
    EXPECT_EQ(Bits(v)[0], 0x80000000u);
}

TEST_F(MarkedWorld, SomeSurfacesNeverTakeALight) {
    Surface *s = &r_worldbrushmodel->surfaces[0];
    rbsp::ShaderRef ref = *s->shaderRef;
    const DynamicLight light = {{0, 0, 0}, {1, 1, 1}, 10};
    struct Case {
        const char *what;
        std::int32_t flags;
        Shader *shader;
        bool marked;
    };
    const Case cases[] = {
        {"an ordinary face", 0, ref.shader, true},
        {"surface flag 0x4", 0x4, ref.shader, false},
        {"surface flag 0x20000", 0x20000, ref.shader, false},
        {"a sky shader", 0, R_Shader_Load("textures/test/sky", SHADER_BSP, 0), false},
        {"a flare shader", 0, R_Shader_Load("flareShader", SHADER_BSP_FLARE, 0), false},
        {"a shader without passes", 0, R_Shader_Load("textures/test/nopass", SHADER_BSP, 0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rbsp::ShaderRef r = ref;
        r.flags = c.flags;
        r.shader = c.shader;
        s->shaderRef = &r;
        frameCount++;
        s->dlightBits = 0x10;   // a stale mask of another frame
        R_SurfMarkLight(&light, 4, s);
        EXPECT_EQ(s->dlightFrame == frameCount && s->dlightBits == 4u, c.marked);
        R_SurfMarkLight(&light, 1, s);
        if (c.marked) {
            EXPECT_EQ(s->dlightBits, 5u) << "bits of one frame add up";
        }
    }
    s->shaderRef = &r_worldbrushmodel->shaderRefs[0];
}

// ---- the light passes over the batch

class LightPass : public Lighting {
protected:
    void SetUp() override {
        Lighting::SetUp();
        R_ResetBatch();
        // A 64 x 64 square on z = 0, two triangles.
        static vec4_t xyz[4] = {{0, 0, 0, 0}, {64, 0, 0, 0}, {64, 64, 0, 0}, {0, 64, 0, 0}};
        static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
        Mesh mesh = {};
        mesh.numVertexes = 4;
        mesh.xyzArray = xyz;
        mesh.numIndexes = 6;
        mesh.indexes = elems;
        R_BatchMesh(&mesh, 0);
        std::memset(&world, 0, sizeof world);
        Matrix_Identity(world.axis);
        world.scale = 1.0f;
        currentEntity = &world;
        r_refdef.numDynamicLights = 2;
        r_refdef.dynamicLights = lights;
        recgl::Clear();
    }
    void TearDown() override {
        R_ResetBatch();
        Lighting::TearDown();
    }
    DynamicLight lights[2] = {{{32, 32, 16}, {1, 0.5f, 0}, 64}, {{32, 32, 16}, {0, 0, 1}, 64}};
    RenderEntity world = {};
};

TEST_F(LightPass, EachLightDrawsItsLitTrianglesWithTheSpotOverItsProjection) {
    const int tris = r_speedsCounters.tris;
    std::int32_t *const elems = r_batch.indexPointer;
    R_AddDynamicLights(1);
    EXPECT_EQ(r_speedsCounters.tris - tris, 2) << "both triangles, one draw";
    EXPECT_EQ(r_batch.numIndexes, 6);
    EXPECT_EQ(r_batch.indexPointer, elems) << "the batch's elements come back";
    const std::vector<std::string> lines = recgl::Lines();
    auto has = [&](const std::string &line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("glBindTexture(0xde1, " + std::to_string(r_dlighttexture->texnum) + ")"));
    EXPECT_TRUE(has("glDepthFunc(0x202)"));
    EXPECT_TRUE(has("glBlendFunc(0x306, 0x1)"));
    EXPECT_TRUE(has("glColor3fv([1, 0.5, 0])"));
    EXPECT_FALSE(has("glColor3fv([0, 0, 1])")) << "light 1's bit is clear";
    // Opposite corners lie evenly about the light's foot at (32, 32).
    const vec2_t *st = r_batch.st;
    EXPECT_NEAR(st[0][0] + st[2][0], 1.0f, 1e-5f);
    EXPECT_NEAR(st[0][1] + st[2][1], 1.0f, 1e-5f);
    EXPECT_NEAR(st[1][0] + st[3][0], 1.0f, 1e-5f);
    // The spot covers intensity - distance = 48 units: a corner 32 x sqrt 2
    // from the middle is that far from 0.5 in (s, t).
    EXPECT_NEAR(std::hypot(st[0][0] - 0.5f, st[0][1] - 0.5f), 32.0f * std::sqrt(2.0f) / 48.0f, 1e-4f);
}

TEST_F(LightPass, ALightAsFarFromThePlaneAsItsRadiusDrawsNothing) {
    lights[0].origin[2] = 64;
    const int tris = r_speedsCounters.tris;
    R_AddDynamicLights(1);
    EXPECT_EQ(r_speedsCounters.tris, tris);
    EXPECT_EQ(r_batch.numIndexes, 6);
    // Nor a degenerate triangle, however close.
    lights[0].origin[2] = 1;
    VectorCopy(r_batch.xyz[0], r_batch.xyz[1]);
    R_AddDynamicLights(1);
    EXPECT_EQ(r_speedsCounters.tris - tris, 1) << "only the second triangle";
}

TEST_F(LightPass, ALightIsPlacedInTheEntitysSpace) {
    R_AddDynamicLights(1);
    std::vector<float> still(&r_batch.st[0][0], &r_batch.st[0][0] + 8);
    world.origin[0] = 100;
    lights[0].origin[0] += 100;
    R_AddDynamicLights(1);
    std::vector<float> moved(&r_batch.st[0][0], &r_batch.st[0][0] + 8);
    for (std::size_t i = 0; i < still.size(); i++)
        EXPECT_NEAR(moved[i], still[i], 1e-4f);
}

// ---- glows

TEST_F(Lighting, GlowsAreFansFacingTheViewerUnlessItIsInside) {
    DynamicLight lights[2] = {{{100, 0, 0}, {1, 0.5f, 0}, 100}, {{10, 0, 0}, {1, 1, 1}, 100}};
    r_refdef.numDynamicLights = 2;
    r_refdef.dynamicLights = lights;
    VectorClear(viewOrigin);
    recgl::Clear();
    R_DrawLightGlows();
    EXPECT_EQ(recgl::Count("glBegin"), 0) << "only with r_dynamiclight 2";
    Cvar_ForceSet("r_dynamiclight", "2");
    R_DrawLightGlows();
    // The second light is 10 away, inside its glow of radius 35.
    EXPECT_EQ(recgl::Count("glBegin"), 1);
    EXPECT_EQ(recgl::Count("glVertex3fv"), 34);
    const float scale = r_overbrightInverse * 0.2f;
    const std::vector<std::string> colours = recgl::Lines("glColor3f");
    ASSERT_GE(colours.size(), 2u);
    char centre[128];
    std::snprintf(centre, sizeof centre, "glColor3f(%g, %g, %g)", 1.0 * scale, 0.5 * scale, 0.0);
    EXPECT_EQ(colours[0], centre);
    EXPECT_EQ(colours[1], "glColor3f(0, 0, 0)");
    EXPECT_EQ(recgl::Lines("glVertex3fv")[0], "glVertex3fv([65, 0, 0])") << "the near side of the glow";
    EXPECT_EQ(colours.back(), "glColor3f(1, 1, 1)");

    // Closer than 8 past the glow's edge: its centre 8 units in front of the eye.
    recgl::Clear();
    lights[0].origin[0] = 40;
    R_DrawLightGlows();
    EXPECT_EQ(recgl::Lines("glVertex3fv")[0], "glVertex3fv([8, 0, 0])");
}

}  // namespace
