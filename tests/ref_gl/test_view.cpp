// The view on the recording GL: viewport, clear, projection and world-view
// matrix of a view and the 2D mode after it; entity matrices; frustum
// culling and fog volumes at their edges; the sprites' queuing rules, frames
// and quads; null models, the view blend and the brightness passes; and the
// drop errors of a view.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/zv_shared.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/scene_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cvar.h"

using fake::DropError;
using scenetest::Entity;
using scenetest::SceneTest;
using scenetest::SetEntities;
using scenetest::TestWorld;
using scenetest::Vec3;

namespace {

// Each test fills in engine globals, cvars and hand-built entities or maps, runs R_RenderScene or
// calls one inner renderer function directly, then compares the recorded GL calls or the
// renderer's own globals with numbers worked out by hand. The recording and the globals are shared
// state: Render empties the recording before it draws, while tests that call an inner function
// empty it themselves when they read calls back. Inner functions also depend on view axes, planes
// or matrices that a render would normally set, so those tests either render once first or write
// the globals directly. Several tests put the globals they change back at the end.
constexpr const char *kScripts =
    "test/wall { cull none { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/sprite { cull none sort additive { map $whiteimage blendfunc add rgbgen vertex } }\n"
    "test/particle { cull none sort additive entitymergable { map $whiteimage blendfunc add rgbgen vertex } }\n";

// Adds to the scene fixture three loaded shaders and helpers that render, pick out recorded calls
// and push points through recorded matrices.
class ViewTest : public SceneTest {
protected:
    // The window is 64 x 48, and the expected viewport and glOrtho strings depend on that size.
    // The shaders are loaded after Start because it is given the script text that defines them.
    void SetUp() override {
        Start(kScripts, false, 64, 48);
        wall = Load("test/wall");
        sprite = Load("test/sprite");
        particle = Load("test/particle");
    }

    // The recording is cleared first, so counts and line lists read afterwards belong to this one
    // view.
    void Render(const RefDef &rd) {
        recgl::Clear();
        R_RenderScene(&rd);
    }

    // The flag lets a view be drawn with no map installed. Without it, and without a world, the
    // renderer drops with an error, as the last test checks.
    RefDef NoWorld(Vec3 origin = {0, 0, 0}, Vec3 angles = {0, 0, 0}) const {
        RefDef rd = View(origin, angles);
        rd.flags = RDF_NOWORLDMODEL;
        return rd;
    }

    // The calls of one name as they were recorded.
    static std::vector<recgl::Call> Named(const char *name) {
        // The calls are copied out, so the result stays valid after a later recgl::Clear.
        std::vector<recgl::Call> out;
        for (const recgl::Call &c : recgl::Calls())
            if (std::string(c.name) == name)
                out.push_back(c);
        return out;
    }

    // p through a column-order matrix.
    static Vec3 Apply(const double *m, Vec3 p) {
        // The bottom row is ignored and there is no divide by w, so this suits world-view and
        // entity matrices but not a projection. Elements 12 to 14 are the translation.
        return {static_cast<float>(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]),
                static_cast<float>(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]),
                static_cast<float>(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14])};
    }

    // The sprite and particle shaders sort as additive, which is why the tests look for their
    // entries in numTranslucent. They differ in that particle is also entitymergable.
    Shader *wall = nullptr, *sprite = nullptr, *particle = nullptr;
};

// The tolerance of 0.001 absorbs float rounding in rotated axes and multiplied matrices.
void ExpectNear(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-3f);
    EXPECT_NEAR(got.y, want.y, 1e-3f);
    EXPECT_NEAR(got.z, want.z, 1e-3f);
}

}  // namespace

TEST_F(ViewTest, AViewSetsViewportClearProjectionAndEyeMatrixThenLeavesGLIn2D) {
    // The view's rectangle is smaller than the window and off its corner, so a viewport that
    // ignored x or y, or forgot to flip y, would give different numbers.
    RefDef rd = NoWorld({10, 20, 30}, {0, 90, 0});
    rd.x = 8;
    rd.y = 4;
    rd.width = 32;
    rd.height = 24;
    Render(rd);
    const std::vector<std::string> lines = recgl::Lines();
    ASSERT_GE(lines.size(), 6u);
    // y counts up from the bottom in GL: 48 - 4 - 24.
    EXPECT_EQ(lines[0], "glViewport(8, 20, 32, 24)");
    EXPECT_EQ(lines[1], "glScissor(8, 20, 32, 24)");
    // The clear stays inside the view's rectangle.
    EXPECT_EQ(lines[2], "glEnable(0xc11)");
    // 0x100 is the depth bit alone; colour is left as it was.
    EXPECT_EQ(lines[3], "glClear(0x100)");
    EXPECT_EQ(lines[4], "glDepthRange(0, 1)");
    EXPECT_EQ(lines[5], "glMatrixMode(0x1701)");

    const std::vector<recgl::Call> loads = Named("glLoadMatrixf");
    ASSERT_GE(loads.size(), 2u);
    // 90 degrees up and down at 4:3, near 4, far 65536.
    const double *p = loads[0].values;
    // At the near plane of 4 the y limits are -4 and 4 and the x limits -16/3 and 16/3. So p[0] is
    // 2 * 4 / (32 / 3) = 0.75 and p[5] is 2 * 4 / 8 = 1.
    EXPECT_FLOAT_EQ(static_cast<float>(p[0]), 0.75f);
    EXPECT_FLOAT_EQ(static_cast<float>(p[5]), 1.0f);
    // The depth terms are -(far + near) / (far - near) here and -2 * far * near / (far - near) in
    // p[14].
    EXPECT_FLOAT_EQ(static_cast<float>(p[10]), -65540.0f / 65532.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(p[11]), -1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(p[14]), -2.0f * 65536.0f * 4.0f / 65532.0f);
    // Zero means the left and right limits are symmetric, which holds while the stereo separation
    // is zero.
    EXPECT_EQ(p[8], 0.0);
    // The renderer's own copy of the projection must equal what GL was given.
    for (int k = 0; k < 16; k++)
        EXPECT_FLOAT_EQ(projectionMatrix[k], static_cast<float>(p[k])) << k;

    // Looking along +y from (10, 20, 30): forward is -z of the eye, right
    // (+x in the world) is +x, up is +y.
    const double *wv = loads[1].values;
    ExpectNear(Apply(wv, {10, 25, 30}), {0, 0, -5});
    ExpectNear(Apply(wv, {13, 20, 30}), {3, 0, 0});
    ExpectNear(Apply(wv, {10, 20, 32}), {0, 2, 0});

    // 2D mode last: the whole window, y down, no depth test or culling.
    const std::vector<std::string> ortho = recgl::Lines("glOrtho");
    ASSERT_FALSE(ortho.empty());
    EXPECT_EQ(ortho.back(), "glOrtho(0, 64, 48, 0, -99999, 99999)");
    // The search runs backwards to find the last full-window viewport. The iterator is reversed,
    // so window - 1 is the call recorded just after it, which turns the scissor test off.
    const auto window = std::find(lines.rbegin(), lines.rend(), "glViewport(0, 0, 64, 48)");
    ASSERT_NE(window, lines.rend());
    EXPECT_EQ(*(window - 1), "glDisable(0xc11)") << "2D draws over the whole window";
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    // 0xb71 is the depth test and 0xb44 face culling. White is set last so that 2D drawing is not
    // tinted by the last colour of the view.
    EXPECT_EQ(tail, (std::vector<std::string>{"glLoadIdentity()", "glDisable(0xb71)", "glDisable(0xb44)",
                                              "glColor4f(1, 1, 1, 1)"}));
    EXPECT_EQ(in2D, 1);
}

TEST_F(ViewTest, NoRefreshDrawsNothingButStillSets2D) {
    SetCvar("r_norefresh", "1");
    // Zeroed so that the 1 checked at the end must come from this call.
    in2D = 0;
    Render(NoWorld());
    EXPECT_EQ(recgl::Count("glClear"), 0);
    EXPECT_EQ(recgl::Count("glScissor"), 0);
    EXPECT_EQ(recgl::Lines("glOrtho"), std::vector<std::string>{"glOrtho(0, 64, 48, 0, -99999, 99999)"});
    EXPECT_EQ(in2D, 1);
}

TEST_F(ViewTest, TheClearTakesColourAndStencilWhenAsked) {
    // The mask is a sum of GL bits: 0x100 depth, 0x400 stencil and 0x4000 colour. Colour follows
    // r_clear, while stencil needs both a stencil buffer and a non-zero r_shadows, so the fourth
    // row, with shadows at 0, falls back to depth alone.
    const struct {
        const char *clear;
        int stencil;
        const char *shadows;
        const char *mask;
        bool stencilCleared;
    } cases[] = {
        {"0", 0, "1", "glClear(0x100)", false},
        {"1", 0, "1", "glClear(0x4100)", false},
        {"0", 1, "1", "glClear(0x500)", true},
        {"0", 1, "0", "glClear(0x100)", false},
        {"1", 1, "2", "glClear(0x4500)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        SetCvar("r_clear", c.clear);
        SetCvar("r_shadows", c.shadows);
        glState.haveStencil = c.stencil;
        Render(NoWorld());
        EXPECT_EQ(recgl::Lines("glClear"), std::vector<std::string>{c.mask});
        // The stencil clear value is set just when the stencil bit is in the mask.
        EXPECT_EQ(recgl::Lines("glClearStencil"), c.stencilCleared ? std::vector<std::string>{"glClearStencil(128)"}
                                                                   : std::vector<std::string>{});
    }
    glState.haveStencil = 0;
}

TEST_F(ViewTest, TheStereoEyeShiftsTheFrustum) {
    glState.cameraSeparation = 2.0f;
    Render(NoWorld());
    // The x limits -16/3 and 16/3 (90 degrees at 4:3) both move by
    // -2 * 2 / 4.
    const std::vector<recgl::Call> loads = Named("glLoadMatrixf");
    ASSERT_FALSE(loads.empty());
    // The limits become -16/3 - 1 and 16/3 - 1. Element 8 is their sum over their width, -2 / (32
    // / 3) = -0.1875.
    EXPECT_FLOAT_EQ(static_cast<float>(loads[0].values[8]), -2.0f / (32.0f / 3.0f));

    recgl::Clear();
    // A square 90 degree view at near 4 has limits of -4 and 4 on both axes. The shift of -1 turns
    // the x pair into -5 and 3 and leaves y alone.
    R_Perspective(90.0, 1.0, 4.0, 100.0);
    EXPECT_EQ(recgl::Lines(), std::vector<std::string>{"glFrustum(-5, 3, -4, 4, 4, 100)"});
    // Put back because a non-zero separation would skew later projections.
    glState.cameraSeparation = 0.0f;
}

TEST_F(ViewTest, EntityMatricesPutTheModelInTheViewAndScaleOnlyBrushModels) {
    TestWorld map;
    Model *sub = map.BeginSubmodel();
    map.AddFacing(wall, {0, 0, 0}, {-1, 0, 0}, 4);
    map.Install();
    Model alias{};
    alias.type = MOD_ALIAS;
    Render(View({0, 0, 0}, {0, 0, 0}));   // sets the world-view matrix
    mat4_t saved;
    // Saved because the render at the end of the test sets worldviewMatrix again, and widened to
    // double below because Apply takes doubles.
    Matrix4_Copy(worldviewMatrix, saved);
    double wv[16];
    for (int k = 0; k < 16; k++)
        wv[k] = saved[k];

    // The turned axes send (1, 2, 0) to 1 * (0, 1, 0) + 2 * (-1, 0, 0) = (-2, 1, 0), and adding
    // the origin gives (98, 1, 5). A scale of 2 doubles the offset to (-4, 2, 0), giving (96, 2,
    // 5) for the brush model; the alias model's matrix ignores the scale.
    const struct {
        Model *model;
        float scale;
        Vec3 expect;   // where the model's (1, 2, 0) lands in the world
    } cases[] = {
        {sub, 1.0f, {98, 1, 5}},
        {sub, 2.0f, {96, 2, 5}},
        {&alias, 2.0f, {98, 1, 5}},
    };
    for (const auto &c : cases) {
        // Turned 90 degrees about z, at (100, 0, 5).
        RenderEntity e = Entity(RT_MODEL, {100, 0, 5}, c.model);
        VectorSet(e.axis[0], 0, 1, 0);
        VectorSet(e.axis[1], -1, 0, 0);
        e.scale = c.scale;
        recgl::Clear();
        R_RotateForEntity(&e);
        const std::vector<recgl::Call> loads = Named("glLoadMatrixf");
        ASSERT_EQ(loads.size(), 1u);
        // The loaded matrix already includes the world-view transform, so both sides are compared
        // in eye space.
        ExpectNear(Apply(loads[0].values, {1, 2, 0}), Apply(wv, c.expect));
        for (int k = 0; k < 16; k++)
            EXPECT_FLOAT_EQ(entityMatrix[k], static_cast<float>(loads[0].values[k]));
    }
    RenderEntity e = Entity(RT_MODEL, {100, 0, 5}, sub);
    VectorSet(e.axis[0], 0, 1, 0);
    recgl::Clear();
    // Translation ignores the entity's axes: although axis[0] is turned, the point lands at (1, 2,
    // 0) + (100, 0, 5).
    R_TranslateForEntity(&e);
    ExpectNear(Apply(Named("glLoadMatrixf")[0].values, {1, 2, 0}), Apply(wv, {101, 2, 5}));

    // A rotated brush entity in a view is drawn with its own matrix.
    RenderEntity door = Entity(RT_MODEL, {100, 0, 5}, sub);
    VectorSet(door.axis[0], 0, 1, 0);
    VectorSet(door.axis[1], -1, 0, 0);
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, &door, 1);
    Render(rd);
    const Vec3 want = Apply(wv, {98, 1, 5});
    bool found = false;
    // A view loads several matrices, and their order is not what is tested, so one that puts the
    // model point in the right place is enough.
    for (const recgl::Call &c : Named("glLoadMatrixf")) {
        const Vec3 got = Apply(c.values, {1, 2, 0});
        found = found || (std::fabs(got.x - want.x) < 1e-3f && std::fabs(got.y - want.y) < 1e-3f &&
                          std::fabs(got.z - want.z) < 1e-3f);
    }
    EXPECT_TRUE(found);
}

TEST_F(ViewTest, CullingAtTheEdgesOfAPlane) {
    SetCvar("r_nocull", "0");
    // Every plane is first made one that no box or sphere here can be behind, so that planes 2 and
    // 3 alone decide the results.
    for (Plane &p : frustum) {
        VectorSet(p.normal, 0, 0, 1);
        p.dist = -1e9f;
        p.signbits = 0;
    }
    // Plane 2 keeps x >= 10. Plane 3, set next, keeps -x >= -100, which is x <= 100, so what is
    // visible is a slab between them.
    VectorSet(frustum[2].normal, 1, 0, 0);
    frustum[2].dist = 10.0f;
    frustum[3] = Plane{};
    VectorSet(frustum[3].normal, -1, 0, 0);
    frustum[3].dist = -100.0f;
    // The sign bits record which normal components are negative; bit 0 stands for x. They choose
    // the box corner to test, so they must agree with the normal.
    frustum[3].signbits = 1;

    // Bit n of the flags selects plane n: 15 takes all four, 11 leaves out plane 2 and 8 is plane
    // 3 alone. A box is culled when its corner furthest along the normal is strictly behind the
    // plane, so 9.99 is out and 10 is in.
    const struct {
        Vec3 mins, maxs;
        int flags;
        bool culled;
    } boxes[] = {
        {{0, 0, 0}, {10, 1, 1}, 15, false},      // touching plane 2 exactly
        {{0, 0, 0}, {9.99f, 1, 1}, 15, true},
        {{0, 0, 0}, {9.99f, 1, 1}, 11, false},   // plane 2 not selected
        {{100, 0, 0}, {120, 1, 1}, 15, false},   // touching plane 3 (the min corner counts)
        {{100.01f, 0, 0}, {120, 1, 1}, 8, true},
    };
    for (const auto &b : boxes) {
        vec3_t mins = {b.mins.x, b.mins.y, b.mins.z}, maxs = {b.maxs.x, b.maxs.y, b.maxs.z};
        EXPECT_EQ(R_CullBox(mins, maxs, b.flags), b.culled) << b.maxs.x << " " << b.flags;
    }
    // Unlike a box, a sphere that just touches the plane is culled. At x = 5 the distance to plane
    // 2 is 5 - 10 = -5, so radius 5 is out and 5.01 is in. At x = 104.9 the distance to plane 3 is
    // -4.9, which radius 5 reaches over.
    const struct {
        float x, radius;
        int flags;
        bool culled;
    } spheres[] = {
        {5, 5, 15, true},   // exactly -radius from plane 2
        {5, 5.01f, 15, false},
        {5, 5, 0, false},
        {105, 5, 8, true},
        {104.9f, 5, 8, false},
    };
    for (const auto &s : spheres) {
        vec3_t c = {s.x, 0, 0};
        EXPECT_EQ(R_CullSphere(c, s.radius, s.flags), s.culled) << s.x << " " << s.radius;
    }
    // Both shapes lie wholly behind plane 2, so the cvar alone keeps them.
    SetCvar("r_nocull", "1");
    vec3_t mins = {0, 0, 0}, maxs = {1, 1, 1}, c = {5, 0, 0};
    EXPECT_FALSE(R_CullBox(mins, maxs, 15));
    EXPECT_FALSE(R_CullSphere(c, 1, 15));
}

TEST_F(ViewTest, AFogHoldsASphereUpToItsRadiusOutsideEveryPlane) {
    TestWorld map;
    // A fog box 0..100 on x, its top at 40 a plane taken as non-axial.
    Plane planes[3] = {};
    // The normals point out of the fog, so a positive distance is outside. With three planes the
    // volume is open along y and downwards.
    VectorSet(planes[0].normal, 1, 0, 0);
    planes[0].dist = 100;
    planes[0].type = 0;
    VectorSet(planes[1].normal, -1, 0, 0);
    planes[1].dist = 0;
    planes[1].type = 3;
    VectorSet(planes[2].normal, 0, 0, 1);
    planes[2].dist = 40;
    planes[2].type = 3;
    Plane *list[3] = {&planes[0], &planes[1], &planes[2]};
    Fog fogs[2] = {};
    fogs[0].numPlanes = 3;   // no visible side: never found
    fogs[0].planes = list;
    // Copied before visiblePlane is set, so both fogs have the same planes. A search that ignored
    // the missing visible side would return fogs[0] instead.
    fogs[1] = fogs[0];
    fogs[1].visiblePlane = &planes[2];
    map.brush.numFogs = 2;
    map.brush.fogs = fogs;
    map.Install();
    // Leaves r_refdef describing a view with a world, which the lookups below need.
    Render(View({0, 0, 0}, {0, 0, 0}));

    // The centre passes a plane when its distance is at most the radius: 105 - 100 = 5 passes with
    // radius 5, and 44.5 - 40 = 4.5 fails with radius 4.
    const struct {
        Vec3 centre;
        float radius;
        bool inside;
    } cases[] = {
        {{50, 0, 0}, 0, true},
        {{105, 0, 0}, 5, true},    // 5 past the x plane, radius 5
        {{105.1f, 0, 0}, 5, false},
        {{-3, 0, 0}, 3, true},
        {{50, 0, 44}, 4, true},
        {{50, 0, 44.5f}, 4, false},
    };
    for (const auto &c : cases) {
        vec3_t v = {c.centre.x, c.centre.y, c.centre.z};
        EXPECT_EQ(R_FogForSphere(v, c.radius), c.inside ? &fogs[1] : nullptr) << c.centre.x << " " << c.centre.z;
    }
    // This centre was found in the fog above, so the flag alone makes the answer null.
    r_refdef.flags = RDF_NOWORLDMODEL;
    vec3_t v = {50, 0, 0};
    EXPECT_EQ(R_FogForSphere(v, 0), nullptr);
}

TEST_F(ViewTest, LerpTagWithoutOutputOrTag) {
    // With no orientation to fill, the call must return 0 without writing through the null
    // pointer.
    EXPECT_EQ(R_LerpTag(nullptr, nullptr, 0, 0, 0.0f, "tag_head"), 0);
    Orientation o;
    // Filled with values that are not the identity, so the zeros and ones checked below must have
    // been written by the call.
    VectorSet(o.origin, 1, 2, 3);
    for (auto &row : o.axis)
        VectorSet(row, 7, 7, 7);
    Model spriteModel{};
    spriteModel.type = MOD_SPRITE;
    for (Model *m : {&spriteModel, static_cast<Model *>(nullptr)}) {
        EXPECT_EQ(R_LerpTag(&o, m, 0, 1, 0.5f, m ? "tag_head" : nullptr), 0);
        EXPECT_EQ(o.origin[0], 0.0f);
        EXPECT_EQ(o.origin[2], 0.0f);
        EXPECT_EQ(o.axis[0][0], 1.0f);
        EXPECT_EQ(o.axis[0][1], 0.0f);
        EXPECT_EQ(o.axis[2][2], 1.0f);
    }
}

TEST_F(ViewTest, SpritesAreQueuedInFrontOfTheEyeWithARadiusAndAShader) {
    // Depth is measured along the view's forward axis, +x here. A depth of exactly 0 is queued and
    // -0.01 is not, and a sprite with no radius or no shader is skipped at any depth.
    const struct {
        Vec3 origin;
        float radius;
        bool shader;
        bool queued;
    } cases[] = {
        {{50, 0, 0}, 8, true, true},
        {{0, 50, 0}, 8, true, true},     // in the eye's plane
        {{-0.01f, 50, 0}, 8, true, false},
        {{50, 0, 0}, 0, true, false},
        {{50, 0, 0}, 8, false, false},
    };
    for (const auto &c : cases) {
        RenderEntity e = Entity(RT_SPRITE, c.origin, nullptr, c.shader ? sprite : nullptr);
        e.radius = c.radius;
        RefDef rd = NoWorld();
        SetEntities(&rd, &e, 1);
        Render(rd);
        EXPECT_EQ(r_mainMeshList.numTranslucent, c.queued ? 1 : 0) << c.origin.x << " " << c.origin.y;
        // One flush shows that the queued sprite was also drawn.
        EXPECT_EQ(r_speedsCounters.flushes, c.queued ? 1 : 0);
    }
}

TEST_F(ViewTest, SpriteModelFramesWrapAndAreWrittenBack) {
    SpriteFrame frames[3] = {};
    for (SpriteFrame &f : frames) {
        f.width = f.height = 8;
        f.originX = f.originY = 4;
        f.shader = sprite;
        f.radius = 32;
    }
    SpriteModel data{3, frames};
    Model model{};
    model.type = MOD_SPRITE;
    model.spriteModel = &data;
    // The wrap is a true modulo by 3, never negative: -7 + 9 = 2. The last case is the smallest
    // int, whose negation would overflow; it is one less than a multiple of 3 plus 2, so it wraps
    // to 1. It is written as a subtraction because 2147483648 does not fit an int.
    const int cases[][2] = {{7, 1}, {2, 2}, {3, 0}, {-1, 2}, {-7, 2}, {-2147483647 - 1, 1}};
    for (const auto &c : cases) {
        // A new entity is made for each case because the render changes its frame.
        RenderEntity e = Entity(RT_MODEL, {50, 0, 0}, &model);
        e.frame = c[0];
        RefDef rd = NoWorld();
        SetEntities(&rd, &e, 1);
        Render(rd);
        // The wrapped number is read from the caller's own entity, so the list in the view refers
        // to it and does not hold a copy.
        EXPECT_EQ(e.frame, c[1]) << c[0];
        EXPECT_EQ(r_mainMeshList.numTranslucent, 1);
    }
    // No frames: skipped.
    data.numFrames = 0;
    RenderEntity e = Entity(RT_MODEL, {50, 0, 0}, &model);
    e.frame = 5;
    RefDef rd = NoWorld();
    SetEntities(&rd, &e, 1);
    Render(rd);
    EXPECT_EQ(r_mainMeshList.numTranslucent, 0);
    EXPECT_EQ(e.frame, 5);
}

TEST_F(ViewTest, SpriteQuadsFollowTheViewAxesTurnedByTheirRotation) {
    // Looking along +x: right is -y, up is +z.
    VectorSet(viewForward, 1, 0, 0);
    VectorSet(viewRight, 0, -1, 0);
    VectorSet(viewUp, 0, 0, 1);
    in2D = 0;
    // Runs one push function into an empty batch and returns the corners it added. Resetting
    // before and after keeps the quads of different calls apart.
    auto corners = [](const RenderEntity &e, void (*push)(const MeshListEntry *), Shader *shader) {
        MeshListEntry entry{};
        entry.entity = const_cast<RenderEntity *>(&e);
        entry.shader = shader;
        R_ResetBatch();
        push(&entry);
        std::vector<Vec3> out;
        for (int i = 0; i < r_batch.numVerts; i++)
            out.push_back({r_batch.xyz[i][0], r_batch.xyz[i][1], r_batch.xyz[i][2]});
        R_ResetBatch();
        return out;
    };
    RenderEntity e = Entity(RT_SPRITE, {50, 0, 0}, nullptr, particle);
    e.radius = 2;
    // (-r, -r), (-r, r), (r, r), (r, -r) along (right, up), in the world.
    std::vector<Vec3> got = corners(e, R_PushSpriteEntity, particle);
    ASSERT_EQ(got.size(), 4u);
    // The first corner is -2 along right and -2 along up. Right is -y, so that is y + 2 and z - 2,
    // giving (50, 2, -2).
    const Vec3 plain[4] = {{50, 2, -2}, {50, 2, 2}, {50, -2, 2}, {50, -2, -2}};
    for (int i = 0; i < 4; i++)
        ExpectNear(got[static_cast<std::size_t>(i)], plain[i]);

    // Turned 90 degrees about forward: right turns to -z, and up is then
    // forward x right, +y; half the size.
    e.rotation = 90;
    e.scale = 0.5f;
    got = corners(e, R_PushSpriteEntity, particle);
    // Radius 2 at scale 0.5 gives 1. The first corner goes -1 along the new right (z + 1) and -1
    // along the new up (y - 1).
    const Vec3 turned[4] = {{50, -1, 1}, {50, 1, 1}, {50, 1, -1}, {50, -1, -1}};
    for (int i = 0; i < 4; i++)
        ExpectNear(got[static_cast<std::size_t>(i)], turned[i]);

    // A sprite model's frame: w 4, h 6, origin (1, 2).
    SpriteFrame frame{};
    frame.width = 4;
    frame.height = 6;
    frame.originX = 1;
    frame.originY = 2;
    SpriteModel data{1, &frame};
    Model model{};
    model.type = MOD_SPRITE;
    model.spriteModel = &data;
    RenderEntity m = Entity(RT_MODEL, {50, 0, 0}, &model);
    got = corners(m, R_PushSpriteModel, particle);
    // (w - ox, -oy), (w - ox, h - oy), (-ox, h - oy), (-ox, -oy).
    const Vec3 framed[4] = {{50, -3, -2}, {50, -3, 4}, {50, 1, 4}, {50, 1, -2}};
    for (int i = 0; i < 4; i++)
        ExpectNear(got[static_cast<std::size_t>(i)], framed[i]);
}

TEST_F(ViewTest, AFlareIsAQuadAtItsSurfaceInItsFadedColour) {
    TestWorld map;
    const int n = map.AddFacing(particle, {100, 0, 0}, {-1, 0, 0}, 4);
    Surface *flare = map.SurfaceNumber(n);
    flare->faceType = FACE_FLARE;
    VectorSet(flare->origin, 100, 10, 20);
    // Red is in the lowest byte, so the batch colours are read in the order 16, 64, 255.
    flare->dlightBits = 0x00FF4010;   // red 0x10, green 0x40, blue 0xff
    map.Install();
    VectorSet(viewForward, 1, 0, 0);
    VectorSet(viewRight, 0, -1, 0);
    VectorSet(viewUp, 0, 0, 1);
    // R_PushFlare is called outside a render, so the current model is set by hand to the world
    // that owns surface n.
    currentModel = r_worldmodel;
    SetCvar("r_flaresize", "3");
    MeshListEntry entry{};
    entry.entity = &worldEntity;
    entry.shader = particle;
    entry.meshNumber = n;
    R_ResetBatch();
    R_PushFlare(&entry);
    ASSERT_EQ(r_batch.numVerts, 4);
    // r_flaresize is the distance from the centre to each side: 10 and 20, less or plus 3. The
    // corners start at the lower y, the opposite side from where a sprite entity's quad starts.
    const Vec3 want[4] = {{100, 7, 17}, {100, 7, 23}, {100, 13, 23}, {100, 13, 17}};
    for (int i = 0; i < 4; i++)
        ExpectNear({r_batch.xyz[i][0], r_batch.xyz[i][1], r_batch.xyz[i][2]}, want[i]);
    // Divided by r_flarefade 7.
    EXPECT_EQ(r_batch.colors[0][0], 2);
    EXPECT_EQ(r_batch.colors[0][1], 9);
    EXPECT_EQ(r_batch.colors[3][2], 36);
    EXPECT_EQ(r_batch.colors[3][3], 255);

    // A fade below one is held to a byte.
    SetCvar("r_flarefade", "0");
    R_ResetBatch();
    R_PushFlare(&entry);
    EXPECT_EQ(r_batch.colors[0][0], 255);
    EXPECT_EQ(r_batch.colors[0][2], 255);
    R_ResetBatch();
}

TEST_F(ViewTest, NullModelsAreThreeAxesAndOnly1024OfThemAView) {
    std::vector<RenderEntity> ents;
    ents.push_back(Entity(RT_MODEL, {50, 0, 0}));
    RenderEntity viewer = Entity(RT_MODEL, {50, 0, 0});
    viewer.flags = RF_VIEWERMODEL;   // shown only in mirrors and portals
    ents.push_back(viewer);
    RefDef rd = NoWorld();
    SetEntities(&rd, ents.data(), static_cast<int>(ents.size()));
    Render(rd);
    // Two entities but one glBegin, because the viewer's model is left out of a direct view.
    EXPECT_EQ(recgl::Count("glBegin"), 1);
    // Three lines of length 15 from the origin, one for each axis; the second runs towards -y.
    EXPECT_EQ(recgl::Lines("glVertex3fv"),
              (std::vector<std::string>{"glVertex3fv([50, 0, 0])", "glVertex3fv([65, 0, 0])", "glVertex3fv([50, 0, 0])",
                                        "glVertex3fv([50, -15, 0])", "glVertex3fv([50, 0, 0])",
                                        "glVertex3fv([50, 0, 15])"}));
    const std::vector<std::string> colours = recgl::Lines("glColor4f");
    ASSERT_GE(colours.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(colours.begin(), colours.begin() + 3),
              (std::vector<std::string>{"glColor4f(1, 0, 0, 0.5)", "glColor4f(0, 1, 0, 0.5)",
                                        "glColor4f(0, 0, 1, 0.5)"}));

    // Six more than the limit, so the extra ones must be left out. The vector may have moved its
    // storage, so the view is given the new pointer next.
    ents.assign(MAX_NULL_ENTITIES + 6, Entity(RT_MODEL, {50, 0, 0}));
    SetEntities(&rd, ents.data(), static_cast<int>(ents.size()));
    Render(rd);
    EXPECT_EQ(recgl::Count("glBegin"), MAX_NULL_ENTITIES);
}

TEST_F(ViewTest, WeaponEntitiesAreLeftOutOfMirrorViewsOnly) {
    RenderEntity e = Entity(RT_SPRITE, {50, 0, 0}, nullptr, sprite);
    e.radius = 4;
    e.flags = RF_WEAPONMODEL;
    RefDef rd = NoWorld();
    SetEntities(&rd, &e, 1);
    // Each row is mirrorView, portalView and the number of sprites queued. A plain portal view
    // still keeps the weapon.
    for (const auto &[mirror, portal, queued] : {std::tuple{1, 0, 0}, std::tuple{0, 1, 1}, std::tuple{0, 0, 1}}) {
        mirrorView = mirror;
        portalView = portal;
        // R_RenderView is called directly with its own list, so the counts are emptied by hand to
        // keep the cases apart.
        r_portalMeshList.numOpaque = r_portalMeshList.numTranslucent = 0;
        R_RenderView(&rd, &r_portalMeshList);
        EXPECT_EQ(r_portalMeshList.numTranslucent, queued) << mirror << portal;
    }
    // These globals outlive the test, so they are put back to a normal main view.
    mirrorView = portalView = 0;
    currentMeshList = &r_mainMeshList;
}

TEST_F(ViewTest, TheViewBlendCoversTheViewWhenItShows) {
    // An alpha of 0.01 is the lowest that still draws, and r_polyblend 0 turns the blend off
    // whatever the alpha.
    const struct {
        float alpha;
        const char *polyblend;
        bool drawn;
    } cases[] = {{0.5f, "1", true}, {0.01f, "1", true}, {0.009f, "1", false}, {0.5f, "0", false}};
    for (const auto &c : cases) {
        RefDef rd = NoWorld();
        rd.blend[0] = 1;
        rd.blend[1] = 0.5f;
        rd.blend[3] = c.alpha;
        SetCvar("r_polyblend", c.polyblend);
        Render(rd);
        const std::vector<std::string> colours = recgl::Lines("glColor4fv");
        EXPECT_EQ(colours.size(), c.drawn ? 1u : 0u) << c.alpha;
        if (c.drawn) {
            // The first glOrtho is the blend's own 0 to 1 space; the window's 2D projection comes
            // after it.
            EXPECT_EQ(recgl::Lines("glOrtho").front(), "glOrtho(0, 1, 1, 0, -99999, 99999)");
            // One triangle covers the view: its long edge is the line x + y = 5, and the unit
            // square's furthest corner sums to just 2.
            EXPECT_EQ(recgl::Lines("glVertex2f"),
                      (std::vector<std::string>{"glVertex2f(-5, -5)", "glVertex2f(10, -5)", "glVertex2f(-5, 10)"}));
        }
    }
}

TEST_F(ViewTest, BrightnessPassesHalveUntilTheFactorIsReached) {
    // A pass with colour c multiplies the picture by 1 + c. White passes halve the remaining
    // factor, and a last pass adds what is left above 1: 7.3 held to 5 goes 5, 2.5, 1.25, then
    // 0.25. With no ramp, 1 bit and gamma 2, the factor is 2 * 1.414214, so one white pass leaves
    // 0.414214. A factor of 1 or less draws nothing.
    const struct {
        const char *ignore;
        int hwGamma;
        const char *bits;
        const char *gamma;
        std::vector<std::string> passes;
    } cases[] = {
        // Gamma ramp ignored: 2^bits / 2 + 1.3 - gamma, held to 0.1 .. 5.
        {"1", 0, "1", "1", {"glColor4f(0.3, 0.3, 0.3, 1)"}},
        {"1", 0, "1", "0.5", {"glColor4f(0.8, 0.8, 0.8, 1)"}},
        {"1", 0, "1", "-5", {"glColor4f(1, 1, 1, 1)", "glColor4f(1, 1, 1, 1)", "glColor4f(0.25, 0.25, 0.25, 1)"}},
        {"1", 0, "0", "1", {}},     // 0.8: darker is not done
        {"1", 0, "1e30", "1", {"glColor4f(1, 1, 1, 1)", "glColor4f(1, 1, 1, 1)", "glColor4f(0.25, 0.25, 0.25, 1)"}},
        // The display's ramp does it.
        {"1", 1, "1", "1", {}},
        {"0", 1, "1", "1", {}},
        // A ramp asked for that the display lacks: 2^bits, and the ramp's
        // gamma at a middle grey, 2^(1 - 1 / gamma).
        {"0", 0, "1", "1", {"glColor4f(1, 1, 1, 1)"}},
        {"0", 0, "2", "1", {"glColor4f(1, 1, 1, 1)", "glColor4f(1, 1, 1, 1)"}},
        {"0", 0, "1", "2", {"glColor4f(1, 1, 1, 1)", "glColor4f(0.414214, 0.414214, 0.414214, 1)"}},
        {"0", 0, "0", "1", {}},
        {"0", 0, "-3", "0", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.bits) + " " + c.gamma);
        SetCvar("r_ignorehwgamma", c.ignore);
        SetCvar("r_overbrightbits", c.bits);
        SetCvar("vid_gamma", c.gamma);
        glState.hwGamma = c.hwGamma;
        recgl::Clear();
        R_BrightenScreen();
        std::vector<std::string> colours = recgl::Lines("glColor4f");
        // The closing white is removed so that just the passes are compared; when nothing is drawn
        // there is no closing colour either.
        if (!colours.empty())
            colours.pop_back();   // white again afterwards
        EXPECT_EQ(colours, c.passes);
        // Each pass is a single triangle.
        EXPECT_EQ(recgl::Count("glVertex2f"), 3 * static_cast<int>(c.passes.size()));
    }
    glState.hwGamma = 0;
}

TEST_F(ViewTest, AViewWithoutItsWorldOrWithABadEntityIsDropped) {
    // No map has been installed and the view does not carry the no-world flag, so it is stopped
    // before drawing.
    EXPECT_EQ(DropError([&] { Render(View({0, 0, 0}, {0, 0, 0})); }), "R_RenderView: NULL worldmodel");

    RenderEntity e = Entity(5, {50, 0, 0});
    RefDef rd = NoWorld();
    SetEntities(&rd, &e, 1);
    EXPECT_EQ(DropError([&] { Render(rd); }), "R_AddEntitiesToList: bad entitytype");
    // The view points at e, so assigning to it in place changes what the next render sees.
    e = Entity(RT_POLY, {50, 0, 0});
    EXPECT_EQ(DropError([&] { Render(rd); }), "R_AddEntitiesToList: bad entitytype");

    // The model's type is left at zero, which the entity walk does not accept; the message carries
    // the model's name to identify it.
    Model bad{};
    Zv_strncpyz(bad.name, "models/broken.md3", sizeof bad.name);
    e = Entity(RT_MODEL, {50, 0, 0}, &bad);
    EXPECT_EQ(DropError([&] { Render(rd); }), "models/broken.md3: bad modeltype");

    // Portal cameras are only looked up: nothing is queued for them.
    e = Entity(RT_PORTALCAMERA, {50, 0, 0});
    EXPECT_EQ(DropError([&] { Render(rd); }), "");
    EXPECT_EQ(r_mainMeshList.numOpaque + r_mainMeshList.numTranslucent, 0);
}
