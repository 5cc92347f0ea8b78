// The mesh lists: which array an entry goes to and when it is refused, the
// sort key, the order of both sorts over a table and over whole lists of
// every pattern, and on the recording GL the draw order, the batches that
// runs of one shader become, and the nested views of mirrors and portals.

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/scene_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/recording_gl.h"
#include "unix/zvgl.h"

using scenetest::Entity;
using scenetest::SceneTest;
using scenetest::SetEntities;
using scenetest::TestWorld;

namespace {

// Shaders picked straight from the registry's table: their slots order them.
Shader *Slot(int slot, unsigned sort, unsigned flags = 0) {
    Shader *s = &r_shaders[slot];
    *s = Shader{};
    std::snprintf(s->name, sizeof s->name, "slot%d", slot);
    s->sort = sort;
    s->flags = flags;
    return s;
}

// An empty main list as the current one, for the world entity.
void EmptyList() {
    r_mainMeshList.numOpaque = r_mainMeshList.numTranslucent = r_mainMeshList.skyDrawn = 0;
    currentMeshList = &r_mainMeshList;
    currentEntity = &worldEntity;
    currentModel = nullptr;
    mirrorView = portalView = 0;
    r_refdef = RefDef{};
}

// The order both sorts must give: sort value, slot, signed key, light bits.
std::tuple<unsigned, int, int, unsigned> Order(const MeshListEntry &e) {
    return {e.shader->sort, static_cast<int>(e.shader - r_shaders), e.sortKey, e.dlightBits};
}

MeshListEntry Made(Shader *shader, int key, unsigned bits, int tag) {
    MeshListEntry e{};
    e.shader = shader;
    e.sortKey = key;
    e.dlightBits = bits;
    e.meshNumber = tag;
    e.entity = &worldEntity;
    return e;
}

}  // namespace

TEST(MeshList, EntriesGoByTheirShadersSortAndFullArraysDropTheRest) {
    EmptyList();
    const struct {
        unsigned sort;
        bool opaque;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {6, false}, {16, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sort);
        EmptyList();
        Shader *s = Slot(1, c.sort);
        MeshListEntry *e = R_AddMeshToList(nullptr, s, -1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e == &r_mainMeshList.opaque[0], c.opaque);
        EXPECT_EQ(e == &r_mainMeshList.translucent[0], !c.opaque);
        EXPECT_EQ(e->shader, s);
        EXPECT_EQ(e->entity, &worldEntity);
        EXPECT_EQ(e->meshNumber, -1);
    }

    EmptyList();
    EXPECT_EQ(R_AddMeshToList(nullptr, nullptr, -1), nullptr);
    EXPECT_EQ(r_mainMeshList.numOpaque + r_mainMeshList.numTranslucent, 0);

    // Portals do not nest.
    Shader *portal = Slot(2, SHADER_SORT_PORTAL);
    mirrorView = 1;
    EXPECT_EQ(R_AddMeshToList(nullptr, portal, -1), nullptr);
    mirrorView = 0;
    portalView = 1;
    EXPECT_EQ(R_AddMeshToList(nullptr, portal, -1), nullptr);
    portalView = 0;
    EXPECT_NE(R_AddMeshToList(nullptr, portal, -1), nullptr);

    EmptyList();
    Shader *opaque = Slot(3, SHADER_SORT_OPAQUE);
    Shader *additive = Slot(4, SHADER_SORT_ADDITIVE);
    for (int i = 0; i < MAX_MESH_LIST_OPAQUE; i++)
        ASSERT_NE(R_AddMeshToList(nullptr, opaque, -1), nullptr) << i;
    EXPECT_EQ(R_AddMeshToList(nullptr, opaque, -1), nullptr);
    for (int i = 0; i < MAX_MESH_LIST_TRANSLUCENT; i++)
        ASSERT_NE(R_AddMeshToList(nullptr, additive, -1), nullptr) << i;
    EXPECT_EQ(R_AddMeshToList(nullptr, additive, -1), nullptr);
    EXPECT_EQ(r_mainMeshList.numOpaque, MAX_MESH_LIST_OPAQUE);
    EXPECT_EQ(r_mainMeshList.numTranslucent, MAX_MESH_LIST_TRANSLUCENT);
}

TEST(MeshList, TheKeyPacksEntityLightmapAndFogAndTakesOnlyThisViewsLights) {
    TestWorld map;
    Shader *s = Slot(5, SHADER_SORT_OPAQUE);
    const int plain = map.AddFacing(s, {100, 0, 0}, {-1, 0, 0}, 8);
    const int lit = map.AddFacing(s, {100, 20, 0}, {-1, 0, 0}, 8, 5);
    Fog fogs[3] = {};
    map.brush.numFogs = 3;
    map.brush.fogs = fogs;
    map.Install();
    RenderEntity ents[3] = {Entity(RT_MODEL, {0, 0, 0}), Entity(RT_MODEL, {0, 0, 0}), Entity(RT_MODEL, {0, 0, 0})};

    EmptyList();
    r_refdef.numEntities = 3;
    r_refdef.entities = ents;
    currentModel = r_worldmodel;
    frameCount = 7;
    map.SurfaceNumber(lit)->dlightBits = 0x81;
    map.SurfaceNumber(lit)->dlightFrame = 7;
    map.SurfaceNumber(plain)->dlightBits = 0x4;
    map.SurfaceNumber(plain)->dlightFrame = 6;   // an earlier view's

    const struct {
        RenderEntity *entity;
        Fog *fog;
        int mesh;
        int key;
        unsigned bits;
    } cases[] = {
        {&worldEntity, nullptr, plain, 0, 0},
        {&worldEntity, &fogs[1], plain, 2, 0},
        {&worldEntity, nullptr, lit, 6 << 8, 0x81},
        {&worldEntity, &fogs[2], lit, (6 << 8) | 3, 0x81},
        {&ents[2], nullptr, plain, 3 << 16, 0},
        {&ents[0], &fogs[0], lit, (1 << 16) | (6 << 8) | 1, 0x81},
        {&ents[1], nullptr, -1, 2 << 16, 0},   // not a surface: no lightmap, no lights
        {&polyEntity, &fogs[0], -3, 1, 0},
    };
    for (const auto &c : cases) {
        currentEntity = c.entity;
        const MeshListEntry *e = R_AddMeshToList(c.fog, s, c.mesh);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->sortKey, c.key) << c.mesh;
        EXPECT_EQ(e->dlightBits, c.bits) << c.mesh;
        EXPECT_EQ(e->fog, c.fog);
    }
}

TEST(MeshList, SortOrdersBySortSlotKeyAndLightsAndKeepsTranslucentsInTheirOrder) {
    EmptyList();
    Shader *portal = Slot(40, SHADER_SORT_PORTAL);
    Shader *sky = Slot(41, SHADER_SORT_SKY);
    Shader *low = Slot(10, SHADER_SORT_OPAQUE);
    Shader *high = Slot(42, SHADER_SORT_OPAQUE);
    Shader *banner = Slot(43, SHADER_SORT_BANNER);
    Shader *additive = Slot(11, SHADER_SORT_ADDITIVE);

    // Each entry's rank in the expected order; equal ranks may come in any
    // order among themselves (the opaque sort is not stable).
    const struct {
        Shader *shader;
        int key;
        unsigned bits;
        int rank;
    } opaque[] = {
        {high, 1 << 16, 0, 7}, {low, 0, 0x80000000u, 5}, {sky, 0, 0, 1}, {high, 0, 0, 6},
        {low, 0, 1, 4},        {portal, 3, 0, 0},         {low, -65536, 0, 2}, {low, 0, 0, 3},
        {high, 0, 0, 6},       {low, 0, 1, 4},            {high, 2 << 16, 0, 8}, {low, 0, 0, 3},
    };
    for (std::size_t i = 0; i < std::size(opaque); i++)
        r_mainMeshList.opaque[i] = Made(opaque[i].shader, opaque[i].key, opaque[i].bits, opaque[i].rank);
    r_mainMeshList.numOpaque = static_cast<int>(std::size(opaque));

    // Translucents: by sort, slot and key, equal ones in the order added.
    const struct {
        Shader *shader;
        int key;
        int tag;
    } translucent[] = {{additive, 0, 4}, {banner, 0, 1}, {additive, 0, 5}, {banner, 1, 3},
                       {banner, 0, 2},   {additive, 0, 6}, {additive, 1 << 16, 7}};
    for (std::size_t i = 0; i < std::size(translucent); i++)
        r_mainMeshList.translucent[i] = Made(translucent[i].shader, translucent[i].key, 0, translucent[i].tag);
    r_mainMeshList.numTranslucent = static_cast<int>(std::size(translucent));

    R_SortMeshList();
    std::vector<int> ranks, tags;
    for (int i = 0; i < r_mainMeshList.numOpaque; i++)
        ranks.push_back(r_mainMeshList.opaque[i].meshNumber);
    EXPECT_EQ(ranks, (std::vector<int>{0, 1, 2, 3, 3, 4, 4, 5, 6, 6, 7, 8}));
    for (int i = 0; i < r_mainMeshList.numTranslucent; i++)
        tags.push_back(r_mainMeshList.translucent[i].meshNumber);
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

TEST(MeshList, WholeListsOfEveryPatternComeOutSorted) {
    // Few shaders and keys, so runs of equal entries are long.
    Shader *shaders[4] = {Slot(60, 3), Slot(61, 3), Slot(62, 2), Slot(63, 1)};
    std::mt19937 rng(23);
    auto build = [&](MeshListEntry *list, int n, const char *pattern) {
        const std::string p = pattern;
        for (int i = 0; i < n; i++) {
            int v;
            if (p == "random")
                v = static_cast<int>(rng() % 64);
            else if (p == "sorted")
                v = i * 64 / n;
            else if (p == "reversed")
                v = 63 - i * 64 / n;
            else if (p == "equal")
                v = 17;
            else if (p == "organ")
                v = (i < n / 2 ? i : n - 1 - i) * 128 / n;
            else if (p == "sawtooth")
                v = i % 5;
            else
                v = (i % 2) ? 63 : i * 64 / n;   // alternating
            list[i] = Made(shaders[v % 4], v / 4 - 8, static_cast<unsigned>(v % 3), i);
        }
    };
    for (const char *pattern : {"random", "sorted", "reversed", "equal", "organ", "sawtooth", "alternating"}) {
        SCOPED_TRACE(pattern);
        EmptyList();
        build(r_mainMeshList.opaque, MAX_MESH_LIST_OPAQUE, pattern);
        r_mainMeshList.numOpaque = MAX_MESH_LIST_OPAQUE;
        build(r_mainMeshList.translucent, MAX_MESH_LIST_TRANSLUCENT, pattern);
        r_mainMeshList.numTranslucent = MAX_MESH_LIST_TRANSLUCENT;
        R_SortMeshList();

        std::vector<bool> seen(MAX_MESH_LIST_OPAQUE);
        for (int i = 0; i < MAX_MESH_LIST_OPAQUE; i++) {
            const MeshListEntry &e = r_mainMeshList.opaque[i];
            ASSERT_FALSE(seen[static_cast<std::size_t>(e.meshNumber)]);
            seen[static_cast<std::size_t>(e.meshNumber)] = true;
            if (i) {
                ASSERT_LE(Order(r_mainMeshList.opaque[i - 1]), Order(e)) << i;
            }
        }
        for (int i = 1; i < MAX_MESH_LIST_TRANSLUCENT; i++) {
            const MeshListEntry &a = r_mainMeshList.translucent[i - 1];
            const MeshListEntry &b = r_mainMeshList.translucent[i];
            ASSERT_LE(Order(a), Order(b)) << i;
            if (Order(a) == Order(b)) {
                ASSERT_LT(a.meshNumber, b.meshNumber) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing, on the recording GL

namespace {

constexpr const char *kScripts =
    "test/b { cull none { map $whiteimage rgbgen const ( 0 0 1 ) } }\n"
    "test/a { cull none { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/banner { cull none sort banner { map $whiteimage rgbgen const ( 0 1 0 ) blendfunc add } }\n"
    "test/additive { cull none sort additive { map $whiteimage rgbgen const ( 1 1 0 ) blendfunc add } }\n"
    "test/bulge { cull none deformvertexes bulge 1 1 1 { map $whiteimage rgbgen const ( 1 0 1 ) } }\n"
    "test/mirror { portal cull none { map $whiteimage rgbgen vertex blendfunc gl_zero gl_one } }\n"
    "test/portal { portal cull none { map $whiteimage rgbgen vertex blendfunc gl_zero gl_one alphagen portal 256 } }\n"
    "test/badwave { cull none { map $whiteimage rgbgen wave nosuchwave 0 1 0 1 } }\n";

class MeshListDraw : public SceneTest {
protected:
    void SetUp() override {
        Start(kScripts, false, 64, 48);
        b = Load("test/b");
        a = Load("test/a");
        banner = Load("test/banner");
        additive = Load("test/additive");
        bulge = Load("test/bulge");
        mirror = Load("test/mirror");
        portal = Load("test/portal");
    }

    // The constant colours of the batches drawn, in order.
    static std::vector<std::string> Colours() { return recgl::Lines("glColor4ubv"); }

    void Render(const RefDef &rd) {
        recgl::Clear();
        R_RenderScene(&rd);
    }

    Shader *a = nullptr, *b = nullptr, *banner = nullptr, *additive = nullptr, *bulge = nullptr;
    Shader *mirror = nullptr, *portal = nullptr;
};

const std::string kRed = "glColor4ubv([255, 0, 0, 255])";
const std::string kBlue = "glColor4ubv([0, 0, 255, 255])";
const std::string kGreen = "glColor4ubv([0, 255, 0, 255])";
const std::string kYellow = "glColor4ubv([255, 255, 0, 255])";

}  // namespace

TEST_F(MeshListDraw, OpaqueBySlotThenTranslucentsBySort) {
    TestWorld map;
    map.AddFacing(additive, {100, 0, 0}, {-1, 0, 0}, 8);
    map.AddFacing(a, {100, 20, 0}, {-1, 0, 0}, 8);
    map.AddFacing(banner, {100, -20, 0}, {-1, 0, 0}, 8);
    map.AddFacing(b, {100, 0, 20}, {-1, 0, 0}, 8);
    map.Install();
    Render(View({0, 0, 0}, {0, 0, 0}));
    // test/b was registered first, so its slot comes first.
    EXPECT_EQ(Colours(), (std::vector<std::string>{kBlue, kRed, kGreen, kYellow}));
}

TEST_F(MeshListDraw, RunsOfOneShaderEntityLightmapAndFogAreOneBatch) {
    TestWorld map;
    map.AddFacing(a, {100, 0, 0}, {-1, 0, 0}, 8);
    map.AddFacing(a, {100, 20, 0}, {-1, 0, 0}, 8);
    map.AddFacing(a, {100, -20, 0}, {-1, 0, 0}, 8, 2);   // another lightmap
    Model *sub = map.BeginSubmodel();
    map.AddFacing(a, {100, 0, 20}, {-1, 0, 0}, 8);       // the same shader on an entity
    map.Install();
    RenderEntity door = Entity(RT_MODEL, {0, 0, 0}, sub);
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, &door, 1);
    Render(rd);
    EXPECT_EQ(r_speedsCounters.flushes, 3);
    EXPECT_EQ(r_speedsCounters.verts, 16);
    EXPECT_EQ(recgl::Count("glDrawElements") + recgl::Count("glBegin"), 3);
}

TEST_F(MeshListDraw, ALightMarksABrushEntityWithItsNumberModulo32) {
    TestWorld map;
    Model *sub = map.BeginSubmodel();
    map.AddFacing(a, {0, 0, 0}, {-1, 0, 0}, 8);
    map.Install();
    RenderEntity door = Entity(RT_MODEL, {100, 0, 0}, sub);
    // Of 34 lights only the last reaches the door: its bit is 33 mod 32.
    std::vector<DynamicLight> lights(34);
    for (std::size_t i = 0; i < lights.size(); i++) {
        VectorSet(lights[i].origin, -5000.0f, 0, 0);
        VectorSet(lights[i].colour, 1, 1, 1);
        lights[i].intensity = 50;
    }
    VectorSet(lights[33].origin, 90, 0, 0);
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, &door, 1);
    rd.numDynamicLights = static_cast<int>(lights.size());
    rd.dynamicLights = lights.data();
    Render(rd);
    ASSERT_EQ(r_mainMeshList.numOpaque, 1);
    EXPECT_EQ(r_mainMeshList.opaque[0].dlightBits, 0x2u);
    // The next view's frame count makes the marks stale.
    lights[33].intensity = 1;
    Render(rd);
    EXPECT_EQ(r_mainMeshList.opaque[0].dlightBits, 0u);
}

TEST_F(MeshListDraw, ABulgingShaderDrawsEachSurfaceAlone) {
    TestWorld map;
    for (int i = 0; i < 3; i++)
        map.AddFacing(bulge, {100, 20.0f * i, 0}, {-1, 0, 0}, 8);
    map.Install();
    Render(View({0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(r_speedsCounters.flushes, 3);
}

namespace {

// A mirror or portal quad in front of the eye (at x = 100, facing it) and
// what may stand near it.
struct PortalScene {
    TestWorld map;
    std::vector<RenderEntity> ents;
    explicit PortalScene(Shader *surface, Shader *wall) {
        map.AddFacing(surface, {100, 0, 0}, {-1, 0, 0}, 32);
        map.AddFacing(wall, {-100, 0, 0}, {1, 0, 0}, 32);
        map.Install();
    }
};

int Count(const char *name) {
    return recgl::Count(name);
}

}  // namespace

TEST_F(MeshListDraw, AMirrorDrawsTheReflectedViewOnceWithItsPlaneAndMirroredProjection) {
    PortalScene scene(mirror, a);
    scene.ents.push_back(Entity(RT_PORTALCAMERA, {100, 0, -40}));   // origin == oldOrigin: a mirror
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, scene.ents.data(), 1);
    Render(rd);

    ASSERT_EQ(Count("glClipPlane"), 1);
    // The plane faces the eye through the mirror: x <= 100 is kept.
    const recgl::Call *clip = nullptr;
    std::vector<const recgl::Call *> projections;
    bool projection = false;
    for (const recgl::Call &c : recgl::Calls()) {
        const std::string name = c.name;
        if (name == "glClipPlane")
            clip = &c;
        if (name == "glMatrixMode")
            projection = c.args[0].i == GL_PROJECTION;
        if (name == "glLoadMatrixf" && projection)
            projections.push_back(&c);
    }
    ASSERT_NE(clip, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(clip->values[0]), -1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(clip->values[3]), 100.0f);
    // Main view, mirror view (x column negated), main view again.
    ASSERT_EQ(projections.size(), 3u);
    EXPECT_FLOAT_EQ(static_cast<float>(projections[1]->values[0]), -static_cast<float>(projections[0]->values[0]));
    EXPECT_FLOAT_EQ(static_cast<float>(projections[1]->values[5]), static_cast<float>(projections[0]->values[5]));
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(projections[2]->values[k], projections[0]->values[k]) << k;
    EXPECT_EQ(recgl::Lines("glFrontFace"),
              (std::vector<std::string>{"glFrontFace(0x900)", "glFrontFace(0x901)"}));   // GL_CW, then GL_CCW
    // The nested view's own clear, and the one after it that lets the main
    // view draw over it.
    EXPECT_EQ(recgl::Lines("glClear").size(), 3u);
    // The wall behind the eye shows in the mirror only.
    EXPECT_EQ(Colours(), (std::vector<std::string>{kRed}));
    EXPECT_FALSE(mirrorView);
    EXPECT_FALSE(portalView);
    EXPECT_EQ(currentMeshList, &r_mainMeshList);
    EXPECT_FLOAT_EQ(viewForward[0], 1.0f);
}

TEST_F(MeshListDraw, NoMirrorViewFromBehindWithoutACameraOrInTheOutlinePass) {
    const struct {
        scenetest::Vec3 eye, angles, camera;
        int views;
    } cases[] = {
        {{150, 0, 0}, {0, 180, 0}, {100, 0, 0}, 0},   // behind the mirror's plane
        {{0, 0, 0}, {0, 0, 0}, {35, 0, 0}, 0},        // the only camera 65 units off the plane
        {{0, 0, 0}, {0, 0, 0}, {36, 0, 0}, 1},        // 64 units off it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.camera.x);
        PortalScene scene(mirror, a);
        scene.ents.push_back(Entity(RT_PORTALCAMERA, c.camera));
        RefDef rd = View(c.eye, c.angles);
        SetEntities(&rd, scene.ents.data(), 1);
        Render(rd);
        EXPECT_EQ(Count("glClipPlane"), c.views);
        if (c.views) {
            // The outline pass draws the list again, but not the mirror.
            SetCvar("r_showtris", "1");
            Render(rd);
            EXPECT_EQ(Count("glClipPlane"), 1);
            SetCvar("r_showtris", "0");
        }
    }
}

TEST_F(MeshListDraw, ADropErrorInAMirrorViewLeavesNeitherTurnedFacesNorAClipPlane) {
    // The wall behind the eye, seen only in the mirror, has a wave of no
    // known function: drawing it is a drop error.
    Shader *bad = Load("test/badwave");
    PortalScene scene(mirror, bad);
    scene.ents.push_back(Entity(RT_PORTALCAMERA, {100, 0, 0}));
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, scene.ents.data(), 1);
    EXPECT_EQ(fake::DropError([&] { Render(rd); }), "R_TableForFunc: unknown function");
    EXPECT_EQ(recgl::Lines("glFrontFace").back(), "glFrontFace(0x901)");   // GL_CCW
    std::string clip;
    for (const std::string &line : recgl::Lines())
        if (line.find("(0x3000)") != std::string::npos)
            clip = line;
    EXPECT_EQ(clip, "glDisable(0x3000)");
    EXPECT_FALSE(mirrorView);
}

TEST_F(MeshListDraw, WithFastSkyAMirrorShowsOnlyThePlainSkyAndKeepsItsDepth) {
    SetCvar("r_fastsky", "1");
    PortalScene scene(mirror, a);
    scene.ents.push_back(Entity(RT_PORTALCAMERA, {100, 0, 0}));
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, scene.ents.data(), 1);
    Render(rd);
    EXPECT_EQ(Count("glClipPlane"), 1);
    EXPECT_EQ(Colours(), std::vector<std::string>{});   // no wall drawn
    EXPECT_EQ(recgl::Lines("glBegin"), std::vector<std::string>{"glBegin(0x7)"});   // the black box, GL_QUADS
    // Only the two views' own clears: none after the nested view.
    EXPECT_EQ(recgl::Lines("glClear").size(), 2u);
}

TEST_F(MeshListDraw, APortalIsDrawnThroughOnlyWithinItsRange) {
    PortalScene scene(portal, a);
    RenderEntity camera = Entity(RT_PORTALCAMERA, {100, 0, 0});
    VectorSet(camera.oldOrigin, 0, 1000, 0);
    const vec3_t ahead = {1, 0, 0};
    camera.skinNumber = DirToByte(ahead);
    scene.ents.push_back(camera);
    // The portal's first corner is (100, 32, -32): 254 units from x = -150,
    // 259 from x = -155, past its range of 256.
    for (const auto &[eye, drawn] : {std::pair{-150.0f, true}, std::pair{-155.0f, false}, std::pair{-100.0f, true}}) {
        SCOPED_TRACE(eye);
        RefDef rd = View({eye, 0, 0}, {0, 0, 0});
        SetEntities(&rd, scene.ents.data(), 1);
        Render(rd);
        EXPECT_EQ(Count("glClipPlane"), drawn ? 1 : 0);
        // After a portal view the main view's leaves are marked afresh.
        EXPECT_EQ(viewCluster, drawn ? -1 : 0);
    }
}
