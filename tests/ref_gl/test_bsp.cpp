// The renderer's map loader over written maps: the records it builds
// (meshes into the shared arrays, converted colours, lightmaps, fogs,
// leaves, submodels, the light grid's frame) and every check of the file,
// each a drop error that leaves no world behind.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cvar.h"

namespace {

using bspw::Vec3;

// The room is 256 by 192 by 128 units with its floor at z 0. The x and y half sizes differ, so a
// bounds check that mixed up those two axes would fail.
constexpr Vec3 kMins{-128, -96, 0};
constexpr Vec3 kMaxs{128, 96, 128};

// SetUp builds a good room afresh for each test, split over m and d. A test changes either part
// and then hands both to rmap::LoadWorld, so a change made after that call has no effect on the
// loaded world.
class MapLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // StartRenderer answers with an error text, empty on success. A fatal failure here makes
        // gtest skip the test body, so no test loads a map without a renderer.
        ASSERT_EQ(rmap::StartRenderer(), "");
        m = bspw::MakeDrawnRoomMap(&d, kMins, kMaxs);
    }
    bspw::Map m;
    bspw::Drawing d;
};

TEST_F(MapLoad, RoomBecomesTheWorldWithMeshesIntoTheSharedArrays) {
    // Drops the GL calls recorded during setup, so the texture counts below cover this load alone.
    recgl::Clear();
    rmap::LoadWorld(m, d);
    ASSERT_EQ(r_worldmodel, &mod_known[0]);
    ASSERT_EQ(r_worldbrushmodel, r_worldmodel->brushModel);
    EXPECT_EQ(r_worldmodel->type, MOD_BRUSH);
    const BrushModel *bm = r_worldbrushmodel;
    ASSERT_EQ(bm->numSurfaces, 6);
    EXPECT_EQ(bm->numVertexes, 24);
    EXPECT_EQ(bm->numSubmodels, 1);
    for (int i = 0; i < 6; i++) {
        const Surface *s = &bm->surfaces[i];
        ASSERT_NE(s->mesh, nullptr);
        EXPECT_EQ(s->mesh->numVertexes, 4);
        EXPECT_EQ(s->mesh->numIndexes, 6);
        // Each face owns four vertexes and six elements in file order, so face 5 starts at vertex
        // 20 and element 30. The corrupt map table below counts on this layout.
        EXPECT_EQ(s->mesh->xyzArray, bm->xyzArray + 4 * i) << "planar meshes point into the map's arrays";
        EXPECT_EQ(s->mesh->indexes, bm->elems + 6 * i);
        // Every face names a lightmap of its own, numbered like the face. The lightmap tests use
        // this to tell by face number which lightmaps survived a load.
        EXPECT_EQ(s->lightmapNum, i);
        EXPECT_EQ(s->shaderRef, &bm->shaderRefs[0]);
    }
    // A planar face's origin is its normal; its bounds are its vertexes'.
    const Surface *floor = &bm->surfaces[4];
    // The 1 is the z of the upward normal (0, 0, 1), not a position: the floor itself lies at z 0,
    // as its maxs show. Code that takes the origin of a planar face for a point would go wrong.
    EXPECT_EQ(floor->origin[2], 1.0f);
    EXPECT_EQ(floor->mins[0], kMins.x);
    EXPECT_EQ(floor->maxs[1], kMaxs.y);
    EXPECT_EQ(floor->maxs[2], kMins.z);
    // The world's bounds are submodel 0's, one unit wider than the file's.
    EXPECT_EQ(r_worldmodel->mins[0], m.models[0].mins[0] - 1.0f);
    EXPECT_EQ(r_worldmodel->maxs[2], m.models[0].maxs[2] + 1.0f);
    // Six lightmaps became textures 1024..1029; their bytes are gone.
    EXPECT_EQ(bm->numLightmaps, 6);
    EXPECT_EQ(bm->lightmapData, nullptr);
    EXPECT_EQ(recgl::Count("glTexImage2D"), 6);
    const std::vector<std::string> binds = recgl::Lines("glBindTexture");
    // The exact count matters too: a load that bound any texture besides the six lightmaps would
    // fail here.
    ASSERT_EQ(binds.size(), 6u);
    EXPECT_EQ(binds[0], "glBindTexture(0xde1, 1024)");
    EXPECT_EQ(binds[5], "glBindTexture(0xde1, 1029)");
    EXPECT_EQ(frameCount, 1);
}

TEST_F(MapLoad, VersionFortySevenLoadsAsFortySix) {
    // Only the number changes. The lumps stay those of a version 46 map, so both versions must go
    // through the same reading code.
    m.version = bspw::kVersion47;
    rmap::LoadWorld(m, d);
    ASSERT_NE(r_worldbrushmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel->numSurfaces, 6);
}

// With a scale of 2/255 the bytes 200, 100, 50 become 400/255, 200/255 and 100/255. The largest is
// over 1, so all three are divided by it, giving 1, 0.5 and 0.25, stored cut off as 255, 127 and
// 63. Clamping each channel alone would give 255, 200, 100 and shift the hue. Alpha is copied
// unscaled.
TEST_F(MapLoad, VertexColoursAreScaledKeepingTheirHue) {
    bspw::Drawing dd;
    bspw::Map map = bspw::MakeDrawnRoomMap(&dd, kMins, kMaxs);
    const std::uint8_t colour[4] = {200, 100, 50, 77};
    for (auto &v : map.vertexes)
        std::memcpy(v.drawing + 28, colour, 4);
    // Colours are converted while the map loads, so the scale has to be in place before LoadWorld.
    r_mapColorScale = 2.0f / 255.0f;
    rmap::LoadWorld(map, dd);
    const byte *c = r_worldbrushmodel->colorsArray[0];
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2], c[3]}), (std::vector<int>{255, 127, 63, 77}));

    Cvar_ForceSet("r_fullbright", "1");
    // The same map is already loaded. flushmap makes the second load read it again, now with
    // r_fullbright on; without that the old colours could stay.
    Cvar_ForceSet("flushmap", "1");
    rmap::LoadWorld(map, dd);
    // Put back right after the load, ahead of the checks, so the setting does not carry over into
    // later loads.
    Cvar_ForceSet("r_fullbright", "0");
    // Fullbright replaces the three colours with white but still keeps the alpha of the file.
    c = r_worldbrushmodel->colorsArray[5];
    EXPECT_EQ((std::vector<int>{c[0], c[1], c[2], c[3]}), (std::vector<int>{255, 255, 255, 77}));
}

// One lightmap is 128 * 128 * 3 = 49152 bytes. The count is the lump length divided by that, so 3
// * 49152 + 100 bytes give 3 lightmaps, numbered 0 to 2.
TEST_F(MapLoad, LightmapsCountWholeOnesAndVertexLightDropsThem) {
    // A remainder past the last whole lightmap is ignored.
    d.lightmaps.resize(3 * 49152 + 100);
    rmap::LoadWorld(m, d);
    EXPECT_EQ(r_worldbrushmodel->numLightmaps, 3);
    // Faces naming a lightmap past the last have none.
    EXPECT_EQ(r_worldbrushmodel->surfaces[2].lightmapNum, 2);
    // Face 3 names lightmap 3, the first one missing. That is no error: the face is kept and
    // marked -1, for no lightmap.
    EXPECT_EQ(r_worldbrushmodel->surfaces[3].lightmapNum, -1);

    Cvar_ForceSet("r_vertexlight", "1");
    Cvar_ForceSet("flushmap", "1");
    // Without this the uploads of the first load would still be counted, and the check for no
    // glTexImage2D call could not hold.
    recgl::Clear();
    rmap::LoadWorld(m, d);
    Cvar_ForceSet("r_vertexlight", "0");
    EXPECT_EQ(r_worldbrushmodel->numLightmaps, 0);
    EXPECT_EQ(recgl::Count("glTexImage2D"), 0);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(r_worldbrushmodel->surfaces[i].lightmapNum, -1);
}

TEST_F(MapLoad, ANegativeLightmapNumberIsNone) {
    // Bytes 8 to 11 hold the lightmap number as a little-endian integer, so fd ff ff ff reads as
    // -3. The loader turns it into -1, the same value it gives a face whose lightmap is missing.
    m.faces[1].drawing[8] = 0xfd;   // lightmap -3
    m.faces[1].drawing[9] = m.faces[1].drawing[10] = m.faces[1].drawing[11] = 0xff;
    rmap::LoadWorld(m, d);
    EXPECT_EQ(r_worldbrushmodel->surfaces[1].lightmapNum, -1);
}

TEST_F(MapLoad, FogsAttachOnlyWithAVisibleSide) {
    // Fog 0 has no visible side, fog 1 is the first wall brush seen from +X.
    bspw::AddFog(d, "textures/fog/none", 0, -1);
    // The last two arguments are the brush and its visible side. A side of -1, as for fog 0, means
    // there is none.
    bspw::AddFog(d, "textures/fog/wall", 0, 0);
    // Faces 0 to 3 cover the cases in turn: a fog without a visible side, a usable fog, number 2
    // just past the two fogs, and -1 for none. Only face 1 ends up with a fog, and the number out
    // of range is quietly dropped instead of refused.
    auto setFog = [&](int face, std::int32_t fog) { m.faces[static_cast<std::size_t>(face)].fog = fog; };
    setFog(0, 0);
    setFog(1, 1);
    setFog(2, 2);
    setFog(3, -1);
    rmap::LoadWorld(m, d);
    const BrushModel *bm = r_worldbrushmodel;
    ASSERT_EQ(bm->numFogs, 2);
    // The unusable fog keeps its slot as an empty record. Leaving it out would shift fog 1 to
    // index 0 and break the numbers the faces hold.
    EXPECT_EQ(bm->fogs[0].shader, nullptr);
    EXPECT_EQ(bm->fogs[0].numPlanes, 0);
    const Fog *fog = &bm->fogs[1];
    ASSERT_NE(fog->shader, nullptr);
    EXPECT_STREQ(fog->shader->name, "textures/fog/wall");
    ASSERT_EQ(fog->numPlanes, 6);
    // Comparing pointers shows that a fog shares the planes of its brush instead of copying them,
    // so it is valid no longer than the brush model.
    EXPECT_EQ(fog->visiblePlane, bm->brushes[0].firstSide[0].plane);
    EXPECT_EQ(fog->planes[5], bm->brushes[0].firstSide[5].plane);
    EXPECT_EQ(bm->surfaces[0].fog, nullptr);
    EXPECT_EQ(bm->surfaces[1].fog, fog);
    EXPECT_EQ(bm->surfaces[2].fog, nullptr);
    EXPECT_EQ(bm->surfaces[3].fog, nullptr);
}

TEST_F(MapLoad, LeafSurfaceListsAreClampedAndEmptyLeavesListNone) {
    // Leaf 0 keeps its list, leaf 1 runs past the end, leaf 2 is a point,
    // leaf 3 is inverted, leaf 4 starts past the end.
    m.leafs.clear();
    m.leaffaces = {0, 1, 2, 3, 4, 5};
    // The box is given as mins then maxs, three integers of four bytes each, hence the two copies
    // of 12 bytes.
    auto leaf = [&](std::int32_t first, std::int32_t n, std::array<std::int32_t, 6> box) {
        bspw::LeafRow l{};
        l.cluster = 0;
        l.first_leafface = first;
        l.num_leaffaces = n;
        std::memcpy(l.mins, box.data(), 12);
        std::memcpy(l.maxs, box.data() + 3, 12);
        bspw::AddLeaf(m, l);
    };
    leaf(0, 2, {0, 0, 0, 8, 8, 8});
    leaf(4, 9, {0, 0, 0, 8, 8, 8});
    leaf(0, 6, {5, 5, 5, 5, 5, 5});
    leaf(0, 6, {0, 9, 0, 8, 8, 8});
    leaf(7, 1, {0, 0, 0, 8, 8, 8});
    m.nodes.clear();
    // A negative child c names leaf -1 - c, so -1 is leaf 0 and -5 is leaf 4. With the line after
    // these calls, node 0 leads to leaf 0 and node 1, node 1 to leaf 2 and node 2, and node 2 to
    // leaves 3 and 4.
    bspw::AddNode(m, {0, {-1, -2}, {}, {}});
    bspw::AddNode(m, {0, {-3, 2}, {}, {}});
    bspw::AddNode(m, {0, {-4, -5}, {}, {}});
    m.nodes[0].children[1] = 1;
    rmap::LoadWorld(m, d);
    const BrushModel *bm = r_worldbrushmodel;
    ASSERT_EQ(bm->numLeafs, 5);
    EXPECT_EQ(bm->leafs[0].numMarkSurfaces, 2);
    EXPECT_EQ(bm->leafs[0].firstMarkSurface[1], &bm->surfaces[1]);
    // The list starts at 4 and asks for 9 of only 6 entries, so it is cut to 6 - 4 = 2.
    EXPECT_EQ(bm->leafs[1].numMarkSurfaces, 2);
    EXPECT_EQ(bm->leafs[1].firstMarkSurface[0], &bm->surfaces[4]);
    EXPECT_EQ(bm->leafs[2].numMarkSurfaces, 0);
    EXPECT_EQ(bm->leafs[3].numMarkSurfaces, 0);
    EXPECT_EQ(bm->leafs[4].numMarkSurfaces, 0);
}

TEST_F(MapLoad, NegativeClustersAreNoneAndAreasCountFromOne) {
    m.leafs[0].cluster = -7;
    m.leafs[0].area = 3;
    rmap::LoadWorld(m, d);
    EXPECT_EQ(r_worldbrushmodel->leafs[0].cluster, -1);
    // The loaded area is one more than the one in the file, so the file's -1, the lowest it
    // accepts, becomes 0.
    EXPECT_EQ(r_worldbrushmodel->leafs[0].area, 4);
}

// gridsize value ("" for none), world mins and maxs as the loader sees
// them, then the frame it sets up.
struct GridCase {
    const char *gridsize;
    Vec3 size;
    Vec3 gridMins;
    // Grid points along x, y and z, then x times y, the step from one layer to the next: 31 * 31 =
    // 961.
    int bounds[4];
};

// The first grid point is the world's min rounded up to a multiple of the grid size, and the last
// is its max rounded down. For x with size 64, -1000 becomes -960 and 1000 becomes 960, which
// gives 1920 / 64 + 1 = 31 points. For z with size 128, -100 becomes 0 and 300 becomes 256, which
// gives 3.
TEST_F(MapLoad, LightGridFrameFollowsGridsizeAndTheWorldBounds) {
    // A size below 1 rejects the whole value, not just its own axis: "0.5 64 64" ends with 128 for
    // z, the default, and not the 64 it asked for.
    const GridCase cases[] = {
        {"", {64, 64, 128}, {-960, -960, 0}, {31, 31, 3, 961}},
        {"0 0 0", {64, 64, 128}, {-960, -960, 0}, {31, 31, 3, 961}},
        {"32 32 64", {32, 32, 64}, {-992, -992, -64}, {63, 63, 6, 3969}},
        {"0.5 64 64", {64, 64, 128}, {-960, -960, 0}, {31, 31, 3, 961}},
    };
    for (const GridCase &c : cases) {
        bspw::Map map = m;
        map.entities.clear();
        if (c.gridsize[0])
            bspw::AddEntity(map, {{"classname", "worldspawn"}, {"gridsize", c.gridsize}});
        else
            bspw::AddEntity(map, {{"classname", "worldspawn"}});
        // The world from (-1000, -1000, -100) to (1000, 1000, 300).
        const float mins[3] = {-999, -999, -99}, maxs[3] = {999, 999, 299};
        // The file's bounds lie one unit inside the world named above, because the loader widens
        // them by one on each side.
        std::memcpy(map.models[0].mins, mins, 12);
        std::memcpy(map.models[0].maxs, maxs, 12);
        Cvar_ForceSet("flushmap", "1");
        rmap::LoadWorld(map, d);
        SCOPED_TRACE(c.gridsize);
        const Model *w = r_worldmodel;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->gridSize[0], c.size.x);
        EXPECT_EQ(w->gridSize[1], c.size.y);
        EXPECT_EQ(w->gridSize[2], c.size.z);
        EXPECT_EQ(w->gridMins[0], c.gridMins.x);
        EXPECT_EQ(w->gridMins[1], c.gridMins.y);
        EXPECT_EQ(w->gridMins[2], c.gridMins.z);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(w->gridBounds[i], c.bounds[i]) << i;
    }
}

TEST_F(MapLoad, InlineModelsCopyTheWorldWithTheirOwnSurfacesAndBounds) {
    // A door: one more face in model 1.
    m.models.clear();
    // Setting both starts back to 0 lets the first CloseModel take the whole room again as model
    // 0. The quad is added after that, so the second call puts it alone in model 1, as face 6.
    m.open_first_brush = 0;
    m.open_first_face = 0;
    bspw::CloseModel(m);
    bspw::AddQuad(m, d, 0, {-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}, {0, 0, 1});
    bspw::CloseModel(m);
    rmap::LoadWorld(m, d);
    ASSERT_EQ(r_worldbrushmodel->numSubmodels, 2);
    // A name of "*" and a number refers to a submodel of the loaded world, so the world has to be
    // registered first.
    Model *door = R_RegisterModel("*1");
    ASSERT_EQ(door, &mod_inline[1]);
    EXPECT_EQ(door->type, MOD_BRUSH);
    EXPECT_EQ(door->brushModel, r_worldbrushmodel);
    EXPECT_EQ(door->numModelSurfaces, 1);
    EXPECT_EQ(door->firstModelSurface, &r_worldbrushmodel->surfaces[6]);
    // The flat quad spans -8 to 8 at z 0. Widened by one unit it reaches from -9 to 9, and up to 1
    // in z.
    EXPECT_EQ(door->mins[0], -9.0f);
    EXPECT_EQ(door->maxs[1], 9.0f);
    EXPECT_EQ(door->maxs[2], 1.0f);
    EXPECT_EQ(r_worldmodel->numModelSurfaces, 6);
    EXPECT_EQ(r_worldmodel->firstModelSurface, r_worldbrushmodel->surfaces);
}

TEST_F(MapLoad, BadVisibilityDataDrawsWithoutVisibility) {
    // Rows of 0 bytes for 20 clusters do not hold a bit per cluster.
    bspw::InitVis(m, 20, 1);
    m.vis->rowsize = 0;
    // Cluster 19 is the last of the 20, so the leaf passes the cluster check and the row size is
    // the only thing wrong. A row for 20 clusters needs 3 bytes.
    m.leafs[0].cluster = 19;
    rmap::LoadWorld(m, d);
    ASSERT_NE(r_worldbrushmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel->vis, nullptr);
    EXPECT_EQ(Mod_ClusterPVS(19, r_worldbrushmodel), mod_novis);
}

// ---- corrupt maps

struct Corrupt {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work on
    // their arguments alone.
    void (*damage)(bspw::Map &m, bspw::Drawing &d);
    const char *error;   // the start of the drop error
};

// Writes a directory entry by hand, so that the offset and length can disagree with the data the
// map really holds.
void SetLumpEntry(bspw::Map &m, int lump, std::int32_t offset, std::int32_t length) {
    m.dir[static_cast<std::size_t>(lump)] = bspw::LumpEntry{offset, length};
}

// Each row spoils one thing in the good room, often just past the limit. Face 5 with 5 vertexes
// ends at 20 + 5 = 25 of 24, and with 7 elements at 30 + 7 = 37 of 36. Element 8 belongs to face
// 1, where only 0 to 3 are valid. In the wrapping row the 32-bit sum of offset and length comes
// out as -32, which a simple check of the end against the file size would let through.
const Corrupt kCorrupt[] = {
    {"a file shorter than its header", [](bspw::Map &m, bspw::Drawing &) { m.truncate_to = 100; },
     "Mod_LoadBrushModel: maps/test.bsp is too short for a map"},
    {"version 45", [](bspw::Map &m, bspw::Drawing &) { m.version = 45; },
     "Mod_LoadBrushModel: maps/test.bsp has wrong version number (45 should be 46 or 47)"},
    {"a lump past the end", [](bspw::Map &m, bspw::Drawing &) { SetLumpEntry(m, bspw::LUMP_FACES, 1 << 20, 104); },
     "Mod_LoadBrushModel: maps/test.bsp has a bad lump 13"},
    {"a negative lump length",
     [](bspw::Map &m, bspw::Drawing &) { SetLumpEntry(m, bspw::LUMP_LIGHTGRID, 144, -8); },
     "Mod_LoadBrushModel: maps/test.bsp has a bad lump 15"},
    {"an offset and length that wrap",
     [](bspw::Map &m, bspw::Drawing &) { SetLumpEntry(m, bspw::LUMP_FOGS, 0x7ffffff0, 0x7ffffff0); },
     "Mod_LoadBrushModel: maps/test.bsp has a bad lump 12"},
    {"a partial plane", [](bspw::Map &m, bspw::Drawing &) { m.lump_bytes[bspw::LUMP_PLANES] = std::vector<std::uint8_t>(17); },
     "MOD_LoadBmodel: funny lump size in maps/test.bsp"},
    {"no elements", [](bspw::Map &m, bspw::Drawing &d) { d.elements.clear(); },
     "MOD_LoadBmodel: bad surfedges count in maps/test.bsp: 0"},
    {"a face's shader out of range", [](bspw::Map &m, bspw::Drawing &) { m.faces[2].shader = 1; },
     "MOD_LoadBmodel: bad shader number"},
    {"a negative face shader", [](bspw::Map &m, bspw::Drawing &) { m.faces[2].shader = -1; },
     "MOD_LoadBmodel: bad shader number"},
    {"a face's vertexes past the array", [](bspw::Map &m, bspw::Drawing &) { m.faces[5].num_vertexes = 5; },
     "Mod_LoadFaces: bad vertex range 20 + 5 in face 5"},
    {"a face with a negative first vertex", [](bspw::Map &m, bspw::Drawing &) { m.faces[0].first_vertex = -4; },
     "Mod_LoadFaces: bad vertex range -4 + 4 in face 0"},
    {"a face's elements past the array",
     [](bspw::Map &m, bspw::Drawing &) { m.faces[5].drawing[4] = 7; },
     "Mod_LoadFaces: bad element range 30 + 7 in face 5"},
    {"an element past its face's vertexes", [](bspw::Map &m, bspw::Drawing &d) { d.elements[8] = 4; },
     "Mod_LoadFaces: bad element 4 in face 1"},
    {"a negative element", [](bspw::Map &m, bspw::Drawing &d) { d.elements[0] = -1; },
     "Mod_LoadFaces: bad element -1 in face 0"},
    {"a leaf surface out of range", [](bspw::Map &m, bspw::Drawing &) { m.leaffaces[0] = 6; },
     "Mod_ParseMarksurfaces: bad surface number"},
    {"a leaf cluster past the visibility rows",
     [](bspw::Map &m, bspw::Drawing &) {
         // With a single cluster only number 0 is valid, so cluster 1 is the first to be refused.
         bspw::InitVis(m, 1);
         m.leafs[0].cluster = 1;
     },
     "MOD_LoadBmodel: leaf cluster > numclusters"},
    {"a leaf area beyond the area bits", [](bspw::Map &m, bspw::Drawing &) { m.leafs[0].area = 255; },
     "Mod_LoadLeafs: bad area 255 in leaf 0"},
    {"a leaf area below -1", [](bspw::Map &m, bspw::Drawing &) { m.leafs[0].area = -2; },
     "Mod_LoadLeafs: bad area -2 in leaf 0"},
    {"the largest leaf area", [](bspw::Map &m, bspw::Drawing &) { m.leafs[0].area = 0x7fffffff; },
     "Mod_LoadLeafs: bad area 2147483647 in leaf 0"},
    {"a node's plane out of range", [](bspw::Map &m, bspw::Drawing &) { m.nodes[0].plane = 9999; },
     "Mod_LoadNodes: bad plane number 9999 in 0"},
    {"a node child past the nodes", [](bspw::Map &m, bspw::Drawing &) { m.nodes[0].children[0] = 999; },
     "Mod_LoadNodes: bad child 999 in node 0"},
    {"a node child past the leaves", [](bspw::Map &m, bspw::Drawing &) { m.nodes[0].children[1] = -999; },
     "Mod_LoadNodes: bad child -999 in node 0"},
    {"a node that is its own child", [](bspw::Map &m, bspw::Drawing &) { m.nodes[1].children[0] = 1; },
     "Mod_LoadNodes: node 1 is reached twice"},
    {"a node pointing back at the root", [](bspw::Map &m, bspw::Drawing &) { m.nodes[1].children[0] = 0; },
     "Mod_LoadNodes: node 0 is reached twice"},
    {"a brush side's plane out of range", [](bspw::Map &m, bspw::Drawing &) { m.brushsides[3].plane = -1; },
     "Mod_LoadBrushSides: bad plane number -1 in 3"},
    {"a brush's sides past the array", [](bspw::Map &m, bspw::Drawing &) { m.brushes[5].num_sides = 7; },
     "Mod_LoadBrushes: bad side range 30 + 7 in brush 5"},
    {"a fog's brush out of range", [](bspw::Map &m, bspw::Drawing &d) { bspw::AddFog(d, "fog", 6, 0); },
     "Mod_LoadFogs: bad brush number 6 in fog 0"},
    {"a fog's visible side past its brush", [](bspw::Map &m, bspw::Drawing &d) { bspw::AddFog(d, "fog", 0, 6); },
     "Mod_LoadFogs: bad visible side 6 in fog 0"},
    {"256 fogs",
     [](bspw::Map &m, bspw::Drawing &d) {
         // Each of these fogs is valid by itself, so the count alone, one over the limit, has to
         // cause the error.
         for (int i = 0; i < 256; i++)
             bspw::AddFog(d, "fog", 0, -1);
     },
     "Mod_LoadFogs: maps/test.bsp has too many fogs (256 > 255)"},
    {"a submodel's surfaces past the array", [](bspw::Map &m, bspw::Drawing &) { m.models[0].num_faces = 7; },
     "Mod_LoadSubmodels: bad surface range 0 + 7 in model 0"},
    {"no submodels", [](bspw::Map &m, bspw::Drawing &) { m.models.clear(); },
     "Mod_LoadSubmodels: maps/test.bsp has no models"},
    {"1025 submodels",
     [](bspw::Map &m, bspw::Drawing &) {
         // Copies of a valid model, up to one over the limit, so no other submodel check can fail
         // first.
         while (m.models.size() < 1025)
             m.models.push_back(m.models[0]);
     },
     "Mod_LoadSubmodels: maps/test.bsp has too many models (1025 > 1024)"},
    {"171 lightmaps", [](bspw::Map &m, bspw::Drawing &d) { d.lightmaps.resize(171 * 49152); },
     "R_BuildLightmaps() - too many lightmaps"},
};

TEST_F(MapLoad, EveryCorruptMapIsADropErrorThatLeavesNoWorld) {
    for (const Corrupt &c : kCorrupt) {
        SCOPED_TRACE(c.what);
        bspw::Drawing dd;
        // Built anew for every row, so the damage of one case cannot hide or cause the error of
        // the next.
        bspw::Map map = bspw::MakeDrawnRoomMap(&dd, kMins, kMaxs);
        c.damage(map, dd);
        const std::string error = rmap::DropError([&] { rmap::LoadWorld(map, dd); });
        // Only the start is compared, as the table leaves out whatever may follow it. substr copes
        // with an error shorter than expected, including the empty text of a load that did not
        // fail.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
        EXPECT_EQ(r_worldmodel, nullptr);
        EXPECT_EQ(r_worldbrushmodel, nullptr);
        // An error can strike halfway through a load, so the model slot must be given back as
        // well: no name that a later load could match, and no memory pool left behind.
        EXPECT_EQ(mod_known[0].name[0], 0);
        EXPECT_EQ(mod_known[0].mempool, nullptr);
    }
    // The registry is fit for the next map.
    rmap::LoadWorld(m, d);
    ASSERT_NE(r_worldbrushmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel->numSurfaces, 6);
}

TEST_F(MapLoad, AHundredAndSeventyLightmapsLoad) {
    // The largest count accepted. Together with the 171 lightmaps refused in the table, it fixes
    // the limit from both sides.
    d.lightmaps.resize(170 * 49152);
    rmap::LoadWorld(m, d);
    ASSERT_NE(r_worldbrushmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel->numLightmaps, 170);
}

TEST_F(MapLoad, ACycleOffTheRootIsRefused) {
    // Nodes 1 and 2 are each other's child, reached from no root.
    m.nodes.clear();
    bspw::AddNode(m, {0, {-1, -1}, {}, {}});
    // Each of the two nodes is named as a child just once, so the check for nodes reached twice
    // does not catch them. It takes a separate check to notice that they hang from no root.
    bspw::AddNode(m, {0, {2, -1}, {}, {}});
    bspw::AddNode(m, {0, {1, -1}, {}, {}});
    EXPECT_EQ(rmap::DropError([&] { rmap::LoadWorld(m, d); }), "Mod_LoadNodes: node tree has a cycle");
    EXPECT_EQ(r_worldmodel, nullptr);
}

TEST_F(MapLoad, APathDeeperThanTheWalksMayGoIsRefused) {
    m.nodes.clear();
    // Each node leads to the next and the last one to leaf 0 on both sides. The tree is well
    // formed, without a cycle or a node reached twice, so its depth of 1100 is the only reason to
    // refuse it.
    for (int i = 0; i < 1100; i++)
        bspw::AddNode(m, {0, {i + 1 < 1100 ? i + 1 : -1, -1}, {}, {}});
    EXPECT_EQ(rmap::DropError([&] { rmap::LoadWorld(m, d); }), "Mod_LoadNodes: node tree too deep");
}

}  // namespace
