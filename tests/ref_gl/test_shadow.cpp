// Planar shadows: a model's batched vertices squashed along the light of the
// light grid onto the ground a stand-in client-game trace finds, for plain
// and turned entities and sloped ground; the cases that draw nothing (no
// shadow flag, nothing within reach, a grazing or solid start, no module);
// the draw on the recording GL with and without compiled arrays; and on the
// real driver the darkened pixels beneath a model seen from above
// (CORVAN_SHOT_DIR keeps the frames).

#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/cl_game.h"
#include "game/game_api.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "tests/ref_gl/draw_shot.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/gl_headless.h"
#include "tests/support/recording_gl.h"

namespace {

// The stand-in client-game module's trace: ground on one plane, that plane
// hit half way whatever it is, a start in solid, or (no module) nothing
// filled at all.
struct FakeTrace {
    enum Mode { NO_MODULE, GROUND, HALF_WAY, STARTSOLID } mode = NO_MODULE;
    Plane ground{};
    int calls = 0;
    vec3_t start{}, end{}, mins{1, 1, 1}, maxs{1, 1, 1};
    int ignore = 0, mask = 0;
};
FakeTrace fake_trace;

// A world of nothing but a light grid of 3 x 3 x 3 cells of 64 x 64 x 128
// from mins, every cell lit from straight above; outside it the light
// comes from the fixed slanted direction.
struct LightGridWorld {
    Model model{};
    BrushModel brush{};
    LightGridElem cells[27]{};

    explicit LightGridWorld(const vec3_t mins) {
        for (LightGridElem &c : cells)
            c = LightGridElem{{64, 64, 64}, {128, 128, 128}, {0, 0}};
        brush.lightGrid = cells;
        brush.numLightGridElems = 27;
        model.type = MOD_BRUSH;
        model.brushModel = &brush;
        VectorCopy(mins, model.gridMins);
        VectorSet(model.gridSize, 64, 64, 128);
        model.gridBounds[0] = model.gridBounds[1] = model.gridBounds[2] = 3;
        model.gridBounds[3] = 9;
        r_worldmodel = &model;
        r_worldbrushmodel = &brush;
    }
    ~LightGridWorld() {
        r_worldmodel = nullptr;
        r_worldbrushmodel = nullptr;
    }
};

}  // namespace

void CL_GameModule_Trace(TraceResult *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                         const vec3_t end, int ignore, int mask) {
    FakeTrace &t = fake_trace;
    t.calls++;
    VectorCopy(start, t.start);
    VectorCopy(end, t.end);
    VectorCopy(mins, t.mins);
    VectorCopy(maxs, t.maxs);
    t.ignore = ignore;
    t.mask = mask;
    if (t.mode == FakeTrace::NO_MODULE)
        return;
    *out = TraceResult{};
    if (t.mode == FakeTrace::STARTSOLID) {
        // Whatever plane comes with it, a start in solid casts nothing.
        out->startsolid = out->allsolid = 1;
        out->fraction = 0;
        VectorCopy(start, out->endpos);
        out->plane = t.ground;
        return;
    }
    if (t.mode == FakeTrace::HALF_WAY) {
        out->fraction = 0.5f;
        for (int i = 0; i < 3; i++)
            out->endpos[i] = 0.5f * (start[i] + end[i]);
        out->plane = t.ground;
        return;
    }
    const float ds = DotProduct(start, t.ground.normal) - t.ground.dist;
    const float de = DotProduct(end, t.ground.normal) - t.ground.dist;
    if (ds < 0 || de >= 0) {
        out->fraction = 1;
        VectorCopy(end, out->endpos);
        return;
    }
    out->fraction = ds / (ds - de);
    for (int i = 0; i < 3; i++)
        out->endpos[i] = start[i] + out->fraction * (end[i] - start[i]);
    out->plane = t.ground;
}

namespace {

// The light's direction as the shadow takes it: away from the light, always
// downwards.
void ShadowDirection(const RenderEntity &e, vec3_t d) {
    R_LightGridDirection(e.lightingOrigin, d);
    d[0] = -d[0];
    d[1] = -d[1];
    d[2] = -1;
    VectorNormalizeFast(d);
}

Plane GroundPlane(float nx, float ny, float nz, const vec3_t through) {
    Plane p{};
    VectorSet(p.normal, nx, ny, nz);
    VectorNormalize(p.normal);
    p.dist = DotProduct(p.normal, through);
    p.type = PLANE_NON_AXIAL;
    return p;
}

RenderEntity Entity(float x, float y, float z, float yawDegrees = 0) {
    RenderEntity e{};
    e.type = RT_MODEL;
    VectorSet(e.origin, x, y, z);
    VectorCopy(e.origin, e.lightingOrigin);
    const float a = yawDegrees * static_cast<float>(M_PI / 180.0);
    VectorSet(e.axis[0], std::cos(a), std::sin(a), 0);
    VectorSet(e.axis[1], -std::sin(a), std::cos(a), 0);
    VectorSet(e.axis[2], 0, 0, 1);
    e.scale = 1;
    return e;
}

// Model-space points batched as a fan of triangles.
struct ModelMesh {
    std::vector<float> xyz;
    std::vector<std::int32_t> elems;
    Mesh mesh{};
    explicit ModelMesh(const std::vector<std::vector<float>> &points) {
        for (const auto &p : points)
            xyz.insert(xyz.end(), {p[0], p[1], p[2], 0});
        for (int i = 1; i + 1 < static_cast<int>(points.size()); i++)
            elems.insert(elems.end(), {0, i, i + 1});
        mesh = Mesh{static_cast<int>(points.size()), reinterpret_cast<vec4_t *>(xyz.data()), nullptr, nullptr,
                    nullptr, nullptr, static_cast<int>(elems.size()), elems.data()};
    }
    void Batch() const {
        R_ResetBatch();
        R_BatchMesh(&mesh, 0);
    }
};

// A model's world point from its batched model-space point.
void ToWorld(const RenderEntity &e, const float *p, vec3_t w) {
    for (int i = 0; i < 3; i++)
        w[i] = e.origin[i] + p[0] * e.axis[0][i] + p[1] * e.axis[1][i] + p[2] * e.axis[2][i];
}

class ShadowTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        glrec::Install(true);
        R_InitBackend();
        R_ResetBatch();
        fake_trace = FakeTrace{};
        glrec::Clear();
    }
};

}  // namespace

TEST_F(ShadowTest, VerticesAboveTheGroundLandOneUnitAboveItAlongTheLight) {
    RenderEntity e = Entity(0, 0, 100);
    fake_trace.mode = FakeTrace::GROUND;
    fake_trace.ground = GroundPlane(0, 0, 1, vec3_origin);
    // A square at the model's origin, a foot sunk into the floor, one point
    // below the shadow plane and one on it.
    const ModelMesh model({{8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}, {8, -8, 0}, {0, 0, -101}, {1, 0, -99.5f}, {2, 0, -99}});
    model.Batch();
    R_DrawPlanarShadow(&e);

    // One trace straight from the origin, 1024 units along the light, with a
    // point-sized box, ignoring no entity, through solid contents.
    vec3_t d, end;
    ShadowDirection(e, d);
    VectorMA(e.origin, 1024, d, end);
    EXPECT_EQ(fake_trace.calls, 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(fake_trace.start[i], e.origin[i]);
        EXPECT_FLOAT_EQ(fake_trace.end[i], end[i]);
        EXPECT_EQ(fake_trace.mins[i], 0.0f);
        EXPECT_EQ(fake_trace.maxs[i], 0.0f);
    }
    EXPECT_EQ(fake_trace.ignore, -1);
    EXPECT_EQ(fake_trace.mask, 1);

    // Moved by 99 units of height along d scaled to lose one unit per unit.
    const float k = 99.0f / -d[2];
    for (int v = 0; v < 4; v++) {
        const float *p = r_batch.xyz[v];
        const float *was = &model.xyz[static_cast<std::size_t>(v) * 4];
        EXPECT_NEAR(p[2], -99.0f, 1e-4f) << v;
        EXPECT_NEAR(p[0], was[0] + k * d[0], 1e-3f) << v;
        EXPECT_NEAR(p[1], was[1] + k * d[1], 1e-3f) << v;
    }
    for (int v = 4; v < 7; v++)
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(r_batch.xyz[v][i], model.xyz[static_cast<std::size_t>(v) * 4 + i]) << v;

    EXPECT_EQ(glrec::Calls(), (std::vector<std::string>{"glLockArraysEXT(0, 7)",
                                                        "glDrawElements(GL_TRIANGLES, 15, GL_UNSIGNED_INT)",
                                                        "glUnlockArraysEXT()"}));
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_EQ(r_batch.numIndexes, 0);
}

TEST_F(ShadowTest, UnderALightStraightAboveTheShadowLiesDirectlyBeneath) {
    // The grid holds the lighting origin but not the origin, which would
    // get the slanted light.
    const vec3_t gridMins = {0, -64, 260};
    const LightGridWorld world(gridMins);
    RenderEntity e = Entity(40, -30, 64);
    VectorSet(e.lightingOrigin, 40, -30, 300);
    fake_trace.mode = FakeTrace::GROUND;
    fake_trace.ground = GroundPlane(0, 0, 1, vec3_origin);
    const ModelMesh model({{8, 8, 4}, {-8, 8, 4}, {-8, -8, -4}, {8, -8, -4}});
    model.Batch();
    R_DrawPlanarShadow(&e);
    // Straight down from the origin.
    EXPECT_FLOAT_EQ(fake_trace.end[0], 40.0f);
    EXPECT_FLOAT_EQ(fake_trace.end[1], -30.0f);
    for (int v = 0; v < 4; v++) {
        const float *was = &model.xyz[static_cast<std::size_t>(v) * 4];
        EXPECT_FLOAT_EQ(r_batch.xyz[v][0], was[0]) << v;
        EXPECT_FLOAT_EQ(r_batch.xyz[v][1], was[1]) << v;
        EXPECT_FLOAT_EQ(r_batch.xyz[v][2], -63.0f) << v;
    }
}

TEST_F(ShadowTest, TurnedModelsOnSlopedGroundLieOnTheShadowPlane) {
    struct Case {
        float yaw;
        float nx, ny, nz;
    };
    const Case cases[] = {{90, 0, 0, 1}, {30, 0, 0.6f, 0.8f}, {200, -0.3f, 0.2f, 0.9f}, {0, 0.5f, 0, 0.5f}};
    for (const Case &c : cases) {
        RenderEntity e = Entity(10, 20, 60, c.yaw);
        const vec3_t below = {10, 20, 0};
        fake_trace = FakeTrace{};
        fake_trace.mode = FakeTrace::GROUND;
        fake_trace.ground = GroundPlane(c.nx, c.ny, c.nz, below);
        const ModelMesh model({{16, 0, 8}, {0, 16, 8}, {-16, -16, 8}, {4, 4, 30}});
        model.Batch();
        R_DrawPlanarShadow(&e);
        vec3_t d;
        ShadowDirection(e, d);
        for (int v = 0; v < 4; v++) {
            vec3_t w, was, moved;
            ToWorld(e, r_batch.xyz[v], w);
            ToWorld(e, &model.xyz[static_cast<std::size_t>(v) * 4], was);
            // On the plane one unit above the ground, reached along the light.
            EXPECT_NEAR(DotProduct(w, fake_trace.ground.normal) - fake_trace.ground.dist, 1.0f, 1e-3f)
                << "yaw " << c.yaw << " vertex " << v;
            VectorSubtract(w, was, moved);
            vec3_t cross;
            CrossProduct(moved, d, cross);
            EXPECT_NEAR(VectorLength(cross), 0.0f, 1e-2f) << "yaw " << c.yaw << " vertex " << v;
            EXPECT_GT(DotProduct(moved, d), 0.0f) << "yaw " << c.yaw << " vertex " << v;
        }
        EXPECT_EQ(recgl::Count("glDrawElements"), 1) << c.yaw;
        glrec::Clear();
    }
}

TEST_F(ShadowTest, NoShadowIsDrawnWhereThereIsNoGroundToCastItOn) {
    vec3_t d;
    ShadowDirection(Entity(0, 0, 0), d);
    // A ground plane the light runs along within the given dot product.
    auto grazing = [&](float dot) {
        vec3_t side;
        const vec3_t up = {0, 0, 1};
        CrossProduct(d, up, side);
        VectorNormalize(side);
        vec3_t n;
        for (int i = 0; i < 3; i++)
            n[i] = side[i] * std::sqrt(1 - dot * dot) - d[i] * dot;
        const vec3_t through = {0, 0, 50};
        return GroundPlane(n[0], n[1], n[2], through);
    };
    struct Case {
        const char *what;
        int flags;
        FakeTrace::Mode mode;
        Plane ground;
        float z;
        int traces;
    };
    const Case cases[] = {
        {"no shadow flag", RF_NOSHADOW, FakeTrace::GROUND, GroundPlane(0, 0, 1, vec3_origin), 100, 0},
        {"ground beyond reach", 0, FakeTrace::GROUND, GroundPlane(0, 0, 1, vec3_origin), 1100, 1},
        {"no module loaded", 0, FakeTrace::NO_MODULE, Plane{}, 100, 1},
        {"start in solid", 0, FakeTrace::STARTSOLID, GroundPlane(0, 0, 1, vec3_origin), 100, 1},
        {"grazing", 0, FakeTrace::GROUND, grazing(5e-4f), 100, 1},
        {"grazing from below", 0, FakeTrace::GROUND, grazing(-5e-4f), 100, 1},
    };
    for (const Case &c : cases) {
        fake_trace = FakeTrace{};
        fake_trace.mode = c.mode;
        fake_trace.ground = c.ground;
        RenderEntity e = Entity(0, 0, c.z);
        e.flags = c.flags;
        const ModelMesh model({{8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}, {8, -8, 0}});
        model.Batch();
        glrec::Clear();
        R_DrawPlanarShadow(&e);
        EXPECT_EQ(fake_trace.calls, c.traces) << c.what;
        EXPECT_EQ(recgl::TotalCalls(), 0u) << c.what;
        EXPECT_EQ(r_batch.numVerts, 0) << c.what;
        EXPECT_EQ(r_batch.numIndexes, 0) << c.what;
        for (int v = 0; v < 4; v++)
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(r_batch.xyz[v][i], model.xyz[static_cast<std::size_t>(v) * 4 + i]) << c.what;
    }

    // Just steep enough: drawn, and every vertex a finite point.
    fake_trace = FakeTrace{};
    fake_trace.mode = FakeTrace::GROUND;
    fake_trace.ground = grazing(2e-3f);
    RenderEntity e = Entity(0, 0, 100);
    const ModelMesh model({{8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}, {8, -8, 0}});
    model.Batch();
    R_DrawPlanarShadow(&e);
    EXPECT_EQ(recgl::Count("glDrawElements"), 1);
    for (int v = 0; v < 4; v++)
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::isfinite(r_batch.xyz[v][i]));
}

TEST_F(ShadowTest, TheBatchIsEmptyForTheNextModelAfterADeformOnlyDraw) {
    // The model code's order: batch, set the entry up without drawing, then
    // the shadow, which leaves nothing behind either way.
    Scripts({{"s.shader", "skin { { map $whiteimage } }\n"}});
    MeshListEntry entry{};
    entry.shader = R_Shader_Load("skin", SHADER_MD3, 0);
    for (int flags : {0, RF_NOSHADOW}) {
        fake_trace = FakeTrace{};
        fake_trace.mode = FakeTrace::GROUND;
        fake_trace.ground = GroundPlane(0, 0, 1, vec3_origin);
        RenderEntity e = Entity(0, 0, 50);
        e.flags = flags;
        const ModelMesh first({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        first.Batch();
        R_DrawMeshEntry(&entry, 1);
        R_DrawPlanarShadow(&e);
        EXPECT_FALSE(r_batch.heldForDeformOnly) << flags;
        const ModelMesh next({{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {5, 5, 6}});
        R_BatchMesh(&next.mesh, 0);
        EXPECT_EQ(r_batch.numVerts, 4) << flags;
        EXPECT_EQ(r_batch.xyz[0][0], 5.0f) << flags;
        EXPECT_EQ(r_batch.indexes[0], 0) << flags;
        R_ResetBatch();
    }
}

TEST_F(ShadowTest, WithoutCompiledArraysTheShadowIsDrawnAsStrips) {
    glrec::Install(false);
    fake_trace.mode = FakeTrace::GROUND;
    fake_trace.ground = GroundPlane(0, 0, 1, vec3_origin);
    RenderEntity e = Entity(0, 0, 40);
    const ModelMesh model({{8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}, {8, -8, 0}});
    model.Batch();
    R_DrawPlanarShadow(&e);
    EXPECT_EQ(recgl::Count("glDrawElements"), 0);
    EXPECT_EQ(recgl::Count("glBegin"), 2);
    EXPECT_EQ(recgl::Count("glArrayElement"), 6);
    EXPECT_EQ(r_batch.numVerts, 0);
}

namespace {

constexpr int kSize = 64;
constexpr float kHalfView = 128;   // world units from the centre to each edge

class ShadowHeadlessTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, kSize, kSize, &error)) << error;
        zvglLockArraysEXT = nullptr;
        zvglUnlockArraysEXT = nullptr;
        R_InitBackend();
        R_ResetBatch();
        fake_trace = FakeTrace{};
        // Looking straight down on the floor; white ground.
        zvglViewport(0, 0, kSize, kSize);
        zvglMatrixMode(GL_PROJECTION);
        zvglLoadIdentity();
        zvglOrtho(-kHalfView, kHalfView, -kHalfView, kHalfView, -1000, 1000);
        zvglMatrixMode(GL_MODELVIEW);
        zvglClearColor(1, 1, 1, 1);
        zvglClear(GL_COLOR_BUFFER_BIT);
        // The shadow pass's state: untextured black at 0.4 over the frame.
        zvglDisable(GL_TEXTURE_2D);
        zvglDisable(GL_DEPTH_TEST);
        zvglDisable(GL_CULL_FACE);
        zvglEnable(GL_BLEND);
        zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        zvglColor4f(0, 0, 0, 0.4f);
    }

    void TearDown() override {
        if (gl.context) {
            drawshot::Save(kSize, kSize);
            glheadless::Close(&gl);
        }
        ShaderTest::TearDown();
    }

    // A 32-unit square model at the entity, its matrix loaded as the model
    // code loads it, shadowed.
    static void DrawShadowOf(const RenderEntity &e) {
        const mat4_t m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, e.origin[0], e.origin[1], e.origin[2], 1};
        zvglLoadMatrixf(m);
        const ModelMesh model({{16, 16, 0}, {-16, 16, 0}, {-16, -16, 0}, {16, -16, 0}});
        model.Batch();
        R_DrawPlanarShadow(&e);
        zvglFinish();
    }

    // The grey of world point (x, y) on the floor.
    static int Grey(float x, float y) {
        const int px = static_cast<int>((x + kHalfView) * kSize / (2 * kHalfView));
        const int py = static_cast<int>((y + kHalfView) * kSize / (2 * kHalfView));
        return glheadless::ReadPixels(px, py, 1, 1, GL_RGBA)[0];
    }

    glheadless::Context gl;
};

}  // namespace

TEST_F(ShadowHeadlessTest, AShadowDarkensTheFloorBelowAlongTheLight) {
    fake_trace.mode = FakeTrace::GROUND;
    fake_trace.ground = GroundPlane(0, 0, 1, vec3_origin);
    const RenderEntity e = Entity(0, 0, 100);
    DrawShadowOf(e);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    vec3_t d;
    ShadowDirection(e, d);
    const float k = 99.0f / -d[2];
    const float cx = k * d[0], cy = k * d[1];
    // 0.4 black over white, once.
    for (const auto &[x, y] : std::vector<std::pair<float, float>>{{0, 0}, {10, 10}, {-10, 10}, {10, -10}, {-10, -10}})
        EXPECT_NEAR(Grey(cx + x, cy + y), 153, 2) << x << "," << y;
    for (const auto &[x, y] : std::vector<std::pair<float, float>>{{24, 0}, {-24, 0}, {0, 24}, {0, -24}})
        EXPECT_NEAR(Grey(cx + x, cy + y), 255, 2) << x << "," << y;
    // The light falls slanted: the spot straight below the model is not all
    // in the shadow.
    EXPECT_NEAR(Grey(14, 14), 255, 2);
}

TEST_F(ShadowHeadlessTest, AGrazingGroundGetsNoShadow) {
    vec3_t d;
    const RenderEntity e = Entity(0, 0, 100);
    ShadowDirection(e, d);
    // The ground's normal square to the light.
    vec3_t n;
    const vec3_t up = {0, 0, 1};
    CrossProduct(d, up, n);
    fake_trace.mode = FakeTrace::HALF_WAY;
    fake_trace.ground = GroundPlane(n[0], n[1], n[2], vec3_origin);
    DrawShadowOf(e);
    EXPECT_EQ(fake_trace.calls, 1);
    for (int y = 0; y < kSize; y += 8)
        for (int x = 0; x < kSize; x += 8)
            EXPECT_EQ(glheadless::ReadPixels(x, y, 1, 1, GL_RGBA)[0], 255) << x << "," << y;
}
