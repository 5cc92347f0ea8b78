// Collision model: map loading and its refusals, traces and point queries,
// turned models, leafs, clusters with PVS and PHS, areas and portals, and
// the real maps of the required corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "tests/support/trace_replay.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/md4.h"
#include "tests/support/openarena.h"

namespace {

using V3 = std::array<float, 3>;
// As mins and maxs this makes a box without size, so the trace is that of a point.
constexpr V3 kZero = {0.0f, 0.0f, 0.0f};
// The shot mask used in TraceCases, 0x2000001, differs from this one by the bit 0x10000 alone, and
// that bit decides whether the player-clip box stops the sweep.
constexpr int kPlayerMask = 0x2010001;

// Copies the three floats into a type that compares by value; comparing the raw arrays would
// compare addresses.
V3 Vec(const float *v) { return {v[0], v[1], v[2]}; }

// ---- helpers ------------------------------------------------------------------

void StartOnce() {
    // The engine starts once per process, because later tests find it initialized. What they still
    // need is an empty console, so that part runs on each call.
    if (!Com_Initialized())
        testutil::StartEngine({});
    fake::ConsoleText().clear();
}

std::string MapPath(const std::string &name) { return "maps/" + name + ".bsp"; }

// Takes the map by value, since MakeLoadable changes it and the caller may save the same map
// again. A failed assertion leaves only this helper; the caller goes on. The file lies below the
// game folder, while the loader is given the name inside it.
void SaveMap(bspw::Map m, const std::string &name) {
    bspw::MakeLoadable(m);
    ASSERT_TRUE(bspw::WriteFile(m, "basecrv/" + MapPath(name)));
}

// A server load of the name already loaded reuses that map without reading the file. A fresh name
// for each fixture forces a real load.
std::string UniqueName() {
    static int n;
    return "fixture" + std::to_string(++n);
}

// The default name is evaluated anew on each call, so two loads in one test read two files. The
// load is a server load; a caller who passes no checksum pointer gets the value put into a local
// and dropped.
CModel *Load(const bspw::Map &m, unsigned *checksum = nullptr, const std::string &name = UniqueName()) {
    SaveMap(m, name);
    unsigned cs = 0;
    return CMod_LoadBrushModel(MapPath(name).c_str(), false, checksum ? checksum : &cs);
}

using fake::DropError;

// A null model means the world, and the default boxes make it a point trace against solid brushes.
TraceResult Trace(V3 start, V3 end, V3 mins = kZero, V3 maxs = kZero, const CModel *model = nullptr,
                  int mask = CONTENTS_SOLID) {
    TraceResult tr;
    CM_BoxTrace(&tr, start.data(), end.data(), mins.data(), maxs.data(), model, mask);
    return tr;
}

void SetCvar(const char *name, const char *value) { Cvar_ForceSet(name, value); }

// A world trace as a replay case, for comparing with the reference.
replay::Case WorldCase(V3 start, V3 end, V3 mins, V3 maxs, int mask) {
    // The fields not named here stay zero. The bytes are copied as they are, so NaN and negative
    // zero reach both traces unchanged.
    replay::Case c{};
    std::memcpy(c.start, start.data(), sizeof c.start);
    std::memcpy(c.end, end.data(), sizeof c.end);
    std::memcpy(c.mins, mins.data(), sizeof c.mins);
    std::memcpy(c.maxs, maxs.data(), sizeof c.maxs);
    c.mask = mask;
    c.model = replay::kWorld;
    return c;
}

// The world answers like the empty map: nothing anywhere.
void ExpectEmptyWorld() {
    EXPECT_EQ(CM_NumInlineModels(), 2);
    EXPECT_EQ(CM_NumLeafs(), 1);
    const V3 p = {10.0f, 20.0f, 30.0f};
    EXPECT_EQ(CM_PointContents(p.data(), nullptr), 0);
    EXPECT_EQ(CM_PointLeafnum(p.data()), 0);
    // The mask -1 has all bits set, so a brush of whatever contents would have stopped this box.
    const TraceResult tr = Trace({-100, 0, 0}, {100, 0, 0}, {-16, -16, -16}, {16, 16, 16}, nullptr, -1);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_FALSE(tr.startsolid);
    int leafs[4];
    // Starts from a value the call cannot leave standing: the -1 expected below has to be written
    // by it.
    int top = 99;
    EXPECT_EQ(CM_BoxLeafnums(V3{-1, -1, -1}.data(), V3{1, 1, 1}.data(), leafs, 4, &top), 1);
    EXPECT_EQ(leafs[0], 0);
    EXPECT_EQ(top, -1);
    // The empty world has a leaf 0 but no node to look through, so even its own row does not make
    // head node 0 visible.
    EXPECT_FALSE(CM_HeadnodeVisible(0, CM_ClusterPVS(0)));
    EXPECT_EQ(CM_ClusterRowSize(), MAX_CM_VISROW);
    EXPECT_TRUE(CM_AreasConnected(0, 0));
}

class CModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartOnce();
        // Replaces the map the previous test left loaded. The variables below are set back as
        // well, because tests change them and the process is shared.
        CMod_LoadBrushModel("", false, nullptr);
        SetCvar("cm_noCurves", "0");
        SetCvar("cm_noAreas", "0");
        SetCvar("flushmap", "0");
    }
};

// ---- loading ----------------------------------------------------------------------

TEST_F(CModelTest, EmptyNameGivesAnEmptyWorldThatAnswersEveryQuery) {
    // Preset to a value other than 0, so the check fails if the load leaves the checksum
    // untouched.
    unsigned checksum = 123;
    const CModel *world = CMod_LoadBrushModel("", false, &checksum);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(checksum, 0u);
    EXPECT_EQ(world, CM_InlineModel(0));
    ExpectEmptyWorld();
    EXPECT_STREQ(CM_EntityString(), "");
}

TEST_F(CModelTest, LoadsTheFixtureMapWithChecksumBoundsAreasAndEntities) {
    bspw::Map m = bspw::MakeTwoAreaMap();
    m.leafs[0].area = -1;   // a leaf in no area
    const std::string name = UniqueName();
    SaveMap(m, name);
    unsigned checksum = 0;
    ASSERT_NE(CMod_LoadBrushModel(MapPath(name).c_str(), true, &checksum), nullptr);

    // The checksum must cover the file as it lies on disk, so the bytes are read back instead of
    // being derived from the map structure.
    const std::string bytes = testutil::ReadFile("basecrv/" + MapPath(name));
    EXPECT_EQ(checksum, Com_BlockChecksum(bytes.data(), bytes.size()));
    EXPECT_TRUE(CM_ClientLoad());
    EXPECT_EQ(CM_NumInlineModels(), 2);
    // Loading adds one to the area numbers of the file: the -1 set above becomes 0, the area that
    // stands for none. That makes three areas for the two of the map.
    EXPECT_EQ(CM_LeafArea(0), 0);
    EXPECT_EQ(CM_LeafArea(1), 2);
    EXPECT_EQ(CM_NumAreas(), 3);
    EXPECT_NE(std::string(CM_EntityString()).find("\"func_door\""), std::string::npos);
    // The text lump of this map carries its own end byte, which the length includes.
    EXPECT_EQ(CM_EntityStringLength(), static_cast<int>(m.entities.size() + 1));

    // The door row spans (-8, -64, 0)..(8, 64, 128); bounds grow by a unit.
    vec3_t mins, maxs;
    CM_InlineModelBounds(CM_InlineModel(1), mins, maxs);
    EXPECT_EQ(Vec(mins), (V3{-9, -65, -1}));
    EXPECT_EQ(Vec(maxs), (V3{9, 65, 129}));
    CM_InlineModelBounds(nullptr, mins, maxs);   // nothing happens

    // Each upper bound is tested with the first number past it: the map has models 0 and 1 and
    // leafs 0 and 1.
    EXPECT_EQ(DropError([] { CM_InlineModel(2); }), "CM_InlineModel: bad number");
    EXPECT_EQ(DropError([] { CM_InlineModel(-1); }), "CM_InlineModel: bad number");
    EXPECT_EQ(DropError([] { CM_LeafCluster(2); }), "CM_LeafCluster: bad number");
    EXPECT_EQ(DropError([] { CM_LeafArea(-1); }), "CM_LeafArea: bad number");
    EXPECT_EQ(DropError([] { CM_LeafContents(5); }), "CM_LeafContents: bad number");
}

TEST_F(CModelTest, Version47LoadsAndAnUnterminatedEntityTextIsTerminated) {
    bspw::Map m = bspw::MakeBoxMap({0, 0, 0}, {64, 64, 64});
    m.version = bspw::kVersion47;
    m.entities = "{ \"classname\" \"worldspawn\" }";
    m.entities_terminated = false;
    Load(m);
    EXPECT_STREQ(CM_EntityString(), "{ \"classname\" \"worldspawn\" }");
    // The end byte added by the loader is not counted, unlike one that was part of the lump.
    EXPECT_EQ(CM_EntityStringLength(), static_cast<int>(m.entities.size()));
}

TEST_F(CModelTest, ServerReloadOfTheSameMapReusesItAndClosesPortals) {
    const std::string name = UniqueName();
    SaveMap(bspw::MakeTwoAreaMap(), name);
    unsigned first = 0;
    CMod_LoadBrushModel(MapPath(name).c_str(), false, &first);
    // The open portal serves as a marker: a server load closes it even when the map itself is
    // reused, and a client load leaves it open.
    CM_SetAreaPortalState(5, 1, 2, true);
    ASSERT_TRUE(CM_AreasConnected(1, 2));

    // Not read again: the file is gone and the load still succeeds.
    std::filesystem::remove("basecrv/" + MapPath(name));
    unsigned second = 0;
    CMod_LoadBrushModel(MapPath(name).c_str(), false, &second);
    // The checksum has to be handed out again even though nothing was read this time.
    EXPECT_EQ(second, first);
    EXPECT_FALSE(CM_AreasConnected(1, 2));

    // A client load of the same map leaves the portals alone.
    CM_SetAreaPortalState(5, 1, 2, true);
    CMod_LoadBrushModel(MapPath(name).c_str(), true, &second);
    EXPECT_TRUE(CM_AreasConnected(1, 2));

    // With flushmap the server reads the map again.
    SetCvar("flushmap", "1");
    EXPECT_EQ(DropError([&] { CMod_LoadBrushModel(MapPath(name).c_str(), false, &second); }),
              "Couldn't load " + MapPath(name));
    // A failed reload does not bring the previous map back; the empty world takes its place.
    ExpectEmptyWorld();
}

TEST_F(CModelTest, CurvedFaceWithoutCollisionFlagMakesNoPatch) {
    bspw::Map m = bspw::MakePatchMap();
    Load(m);
    EXPECT_EQ(CM_NumPatches(), 1);
    // The flag sits on the shader, so the same geometry is loaded a second time with that one
    // difference. Load gives it a new name, otherwise the first version would be reused.
    for (auto &s : m.shaders) {
        if (std::string(s.name) == "textures/curve")
            s.surface_flags = bspw::kSurfNoCurveCollision;
    }
    Load(m);
    EXPECT_EQ(CM_NumPatches(), 0);
    // The sweep passes z = 32, where the patch was, and ends above the floor brush, so nothing is
    // left to stop it.
    EXPECT_EQ(Trace({0, 0, 100}, {0, 0, 10}).fraction, 1.0f);
}

// Every refusal, then the empty world left behind. Also run under the
// sanitizers: none of these may read outside the file.
TEST_F(CModelTest, MalformedMapsAreRefusedWithADropError) {
    using Mut = std::function<void(bspw::Map &)>;
    // One row damages one thing in an otherwise loadable map, so the message tells which check
    // caught it. In the expected text '@' stands for the path of the map file.
    struct Case {
        const char *what;
        Mut mutate;
        std::string error;   // expected text (a prefix when it ends in '*')
        bspw::Map (*base)() = nullptr;
    };
    auto patchmap = [] { return bspw::MakePatchMap(); };
    // Replaces a lump by n zero bytes. 0 empties it; 17, 45 and 103 are sizes that do not divide
    // into whole rows.
    auto bytes = [](int lump, std::size_t n) {
        return [lump, n](bspw::Map &m) { m.lump_bytes[lump] = std::vector<std::uint8_t>(n, 0); };
    };
    // Three splits give three nodes, which the rows about shared and circular nodes need; the
    // default box map is not built for that.
    auto chainmap = [] { return bspw::MakeBoxesMap({{{-300, -8, -8}, {300, 8, 8}}}, {-100, 0, 100}); };
    // Returns a reference into the map, so the rows below edit the face in place. Falling back to
    // the first face keeps the reference valid in a map without patches.
    auto patchface = [](bspw::Map &m) -> bspw::FaceRow & {
        for (auto &f : m.faces)
            if (f.type == bspw::kFacePatch)
                return f;
        return m.faces.at(0);
    };
    const std::vector<Case> cases = {
        {"version 45", [](bspw::Map &m) { m.version = 45; },
         "CMod_LoadBrushModel: @ has wrong version number (45 should be 46 or 47)"},
        {"shorter than a header", [](bspw::Map &m) { m.truncate_to = 100; }, "CMod_LoadBrushModel: @ is too short*"},
        {"last lump cut off", [](bspw::Map &m) { m.truncate_to = bspw::Layout(m).lumps[16].offset + 4; },
         "CMod_LoadBrushModel: @ has a bad lump 16*"},
        {"negative lump length", [](bspw::Map &m) { m.dir[2] = bspw::LumpEntry{bspw::Layout(m).lumps[2].offset, -16}; },
         "CMod_LoadBrushModel: @ has a bad lump 2*"},
        {"negative lump offset", [](bspw::Map &m) { m.dir[3] = bspw::LumpEntry{-36, 36}; },
         "CMod_LoadBrushModel: @ has a bad lump 3*"},
        {"lump past the end",
         [](bspw::Map &m) { m.dir[4] = bspw::LumpEntry{bspw::Layout(m).lumps[4].offset, 1 << 24}; },
         "CMod_LoadBrushModel: @ has a bad lump 4*"},
        {"partial plane row", bytes(2, 17), "MOD_LoadBmodel: funny lump size"},
        {"partial vertex row", bytes(10, 45), "CMOD_LoadVertexes: funny lump size"},
        {"partial face row", bytes(13, 103), "MOD_LoadBmodel: funny lump size"},
        {"no shaders", bytes(1, 0), "Map with no shaders"},
        {"no planes", bytes(2, 0), "Map with no planes"},
        {"no brush sides", bytes(9, 0), "Map with no brushsides"},
        {"no brushes", bytes(8, 0), "Map with no brushes"},
        {"no leaf brushes", bytes(6, 0), "Map with no leafbrushes"},
        {"no vertexes", bytes(10, 0), "Map with no vertexes"},
        {"no faces", bytes(13, 0), "Map with no faces"},
        {"no leaf faces", bytes(5, 0), "Map with no leaffaces"},
        {"no leafs", bytes(4, 0), "Map with no leafs"},
        {"no nodes", bytes(3, 0), "Map has no nodes"},
        {"no models", bytes(7, 0), "Map with no models"},
        {"side plane out of range", [](bspw::Map &m) { m.brushsides[0].plane = 9999; },
         "CMod_LoadBrushSides: bad plane number*"},
        {"side shader out of range", [](bspw::Map &m) { m.brushsides[1].shader = 99; }, "Bad brushside texinfo"},
        {"negative side shader", [](bspw::Map &m) { m.brushsides[1].shader = -1; }, "Bad brushside texinfo"},
        {"brush sides past the lump", [](bspw::Map &m) { m.brushes[0].first_side = 3; },
         "CMod_LoadBrushes: bad side range*"},
        {"negative side count", [](bspw::Map &m) { m.brushes[0].num_sides = -1; }, "CMod_LoadBrushes: bad side range*"},
        {"brush shader out of range", [](bspw::Map &m) { m.brushes[0].shader = 7; },
         "CMod_LoadBrushes: bad shader number*"},
        {"leaf brush out of range", [](bspw::Map &m) { m.leafbrushes[0] = 5; },
         "CMod_LoadLeafBrushes: bad brush number*"},
        {"leaf face out of range", [](bspw::Map &m) { m.leaffaces[0] = 40; }, "CMod_LoadLeafFaces: bad surface number"},
        {"negative leaf face", [](bspw::Map &m) { m.leaffaces[0] = -1; }, "CMod_LoadLeafFaces: bad surface number"},
        {"leaf brushes past the list", [](bspw::Map &m) { m.leafs[1].num_leafbrushes = 50; },
         "CMod_LoadLeafs: bad brush range*"},
        {"leaf faces past the list", [](bspw::Map &m) { m.leafs[0].first_leafface = -3; },
         "CMod_LoadLeafs: bad face range*"},
        {"more than 256 areas", [](bspw::Map &m) { m.leafs[1].area = 255; }, "CMod_LoadLeafs: bad area 255*"},
        {"area below -1", [](bspw::Map &m) { m.leafs[0].area = -2; }, "CMod_LoadLeafs: bad area -2*"},
        {"cluster below -1", [](bspw::Map &m) { m.leafs[0].cluster = -2; }, "CMod_LoadLeafs: bad cluster -2*"},
        {"cluster beyond the visibility rows", [](bspw::Map &m) { m.leafs[1].cluster = 1; },
         "CMod_LoadVisibility: leaf 1 has bad cluster 1"},
        {"node plane out of range", [](bspw::Map &m) { m.nodes[0].plane = 1000; }, "CMod_LoadNodes: bad plane number*"},
        {"node child out of range", [](bspw::Map &m) { m.nodes[0].children[0] = 1; }, "CMod_LoadNodes: bad child 1*"},
        {"leaf child out of range", [](bspw::Map &m) { m.nodes[0].children[1] = -3; }, "CMod_LoadNodes: bad child -3*"},
        {"node pointing at the root", [](bspw::Map &m) { m.nodes[0].children[0] = 0; },
         "CMod_LoadNodes: node 0 is reached twice"},
        {"node reached twice",
         [](bspw::Map &m) {
             // Both children lead to the same node. There is no cycle, but a tree may reach a node
             // only once.
             m.nodes[0].children[0] = 1;
             m.nodes[0].children[1] = 1;
         },
         "CMod_LoadNodes: node 1 is reached twice", chainmap},
        {"cycle away from the root",
         [](bspw::Map &m) {
             // The root leads straight to two leafs, while nodes 1 and 2 point at each other. A
             // walk from the root would not meet them, so the check has to cover the nodes that
             // hang loose as well.
             m.nodes[0].children[0] = -1;
             m.nodes[0].children[1] = -2;
             m.nodes[1].children[0] = 2;
             m.nodes[2].children[0] = 1;
         },
         "CMod_LoadNodes: node tree has a cycle", chainmap},
        {"node chain deeper than the queries descend",
         [](bspw::Map &m) {
             // The plane number is saved before the list is cleared. The new nodes form one chain:
             // child 0 is the next node and the last one ends in leaf 0, so no node is shared and
             // only the depth is wrong.
             const int plane = m.nodes[0].plane;
             m.nodes.clear();
             for (int i = 0; i < 1100; i++)
                 m.nodes.push_back({plane, {i + 1 < 1100 ? i + 1 : -1, -2}, {0, 0, 0}, {0, 0, 0}});
         },
         "CMod_LoadNodes: node tree too deep"},
        {"leafs sharing one long brush list",
         [](bspw::Map &m) {
             // Each range is valid by itself, but 1000 leafs with 5000 entries each add up to five
             // million out of a lump of 5000. What is refused is the total.
             m.leafbrushes.assign(5000, 0);
             for (int i = 0; i < 1000; i++) {
                 bspw::LeafRow leaf = m.leafs[0];
                 leaf.first_leafbrush = 0;
                 leaf.num_leafbrushes = 5000;
                 m.leafs.push_back(leaf);
             }
         },
         "CMod_LoadLeafs: leaf lists too long"},
        {"visibility too costly to hear through",
         [](bspw::Map &m) {
             // Every one of 4200 clusters sees every other (rows of 525
             // bytes, no bits past the clusters).
             bspw::InitVis(m, 4200);
             std::fill(m.vis->rows.begin(), m.vis->rows.end(), 0xff);
         },
         "CM_CalcPHS: visibility too large (4200 clusters)"},
        {"model brushes past the lump", [](bspw::Map &m) { m.models[0].num_brushes = 3; },
         "CMod_LoadSubmodels: bad brush range*"},
        {"model faces past the lump", [](bspw::Map &m) { m.models[0].first_face = 2; },
         "CMod_LoadSubmodels: bad face range*"},
        {"visibility shorter than its header", [](bspw::Map &m) { m.lump_bytes[16] = std::vector<std::uint8_t>(4, 1); },
         "CMod_LoadVisibility: lump too short"},
        {"row too small for the clusters",
         [](bspw::Map &m) {
             // Nine clusters need two bytes a row, and one byte holds eight. The rows have the
             // length the header promises, so the lump size is not what fails.
             m.vis->numclusters = 9;
             m.vis->rowsize = 1;
             m.vis->rows.assign(9, 0);
         },
         "CMod_LoadVisibility: bad header (9 clusters, 1 bytes a row)"},
        {"row larger than 16384 bytes",
         [](bspw::Map &m) {
             // One byte over the limit, with the row data present in full, so the header check has
             // to be the one that refuses it.
             m.vis->rowsize = 16385;
             m.vis->rows.assign(16385, 0);
         },
         "CMod_LoadVisibility: bad header*"},
        {"negative cluster count", [](bspw::Map &m) { m.vis->numclusters = -1; }, "CMod_LoadVisibility: bad header*"},
        {"rows past the lump", [](bspw::Map &m) { m.vis->numclusters = 8; }, "CMod_LoadVisibility: 8 rows of 1 bytes*"},
        {"visible bit beyond the clusters", [](bspw::Map &m) { m.vis->rows[0] |= 0x20; }, "CM_CalcPHS: Bad bit in PVS"},
        {"patch of even width",
         [patchface](bspw::Map &m) {
             patchface(m).patch_width = 4;
         },
         "CMod_LoadFaces: bad patch size 4 x 3*", patchmap},
        {"patch one point wide",
         [patchface](bspw::Map &m) {
             patchface(m).patch_width = 1;
         },
         "CMod_LoadFaces: bad patch size 1 x 3*", patchmap},
        {"patch wider than the grid cap",
         [patchface](bspw::Map &m) {
             patchface(m).patch_width = 131;
         },
         "CMod_LoadFaces: bad patch size 131 x 3*", patchmap},
        {"patch points past the vertexes",
         [patchface](bspw::Map &m) {
             // Leaves four vertexes to the end of the lump, fewer than any patch three points high
             // and at least three wide needs.
             patchface(m).first_vertex = static_cast<int>(m.vertexes.size()) - 4;
         },
         "CMod_LoadFaces: patch vertexes out of range*", patchmap},
    };

    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bspw::Map m = c.base ? c.base() : bspw::MakeBoxMap({0, -32, -32}, {64, 32, 32});
        // Completed before the damage is done, and written without SaveMap, because MakeLoadable
        // might otherwise put right what the row has just broken.
        bspw::MakeLoadable(m);
        // The rows about visibility write through m.vis, so it must exist: one cluster that sees
        // itself.
        if (!m.vis) {
            bspw::InitVis(m, 1);
            bspw::SetVisible(m, 0, 0);
        }
        c.mutate(m);
        const std::string name = "bad" + std::to_string(++n);
        ASSERT_TRUE(bspw::WriteFile(m, "basecrv/" + MapPath(name)));
        std::string want = c.error;
        // Puts the real path in place of the '@' before comparing.
        if (const auto at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, MapPath(name));
        const std::string got = DropError([&] { CMod_LoadBrushModel(MapPath(name).c_str(), false, nullptr); });
        // A trailing '*' compares only the text before it, for messages whose rest is left open.
        // The other rows have to match in full.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got;
        else
            EXPECT_EQ(got, want);
        // Checked after each row: a refusal at a late stage must not leave half of the map behind.
        ExpectEmptyWorld();
    }

    EXPECT_EQ(DropError([] { CMod_LoadBrushModel("maps/missing.bsp", false, nullptr); }),
              "Couldn't load maps/missing.bsp");
    ExpectEmptyWorld();
}

TEST_F(CModelTest, TessellationIsCappedPerPatchAndPerMap) {
    // A wildly bulging patch still loads, with a bounded grid.
    bspw::Map wild = bspw::MakePatchMap(1.0e9f);
    Load(wild);
    EXPECT_EQ(CM_NumPatches(), 1);

    // Many faces sharing one large control grid exceed the map's budget.
    bspw::Map m = bspw::MakeBoxMap({-64, -64, -64}, {64, 64, 64});
    // One grid of 129 x 129 points is below the size cap for a single patch. Seventeen faces share
    // it, so 282,897 points have to be processed although the file stores 16,641 of them.
    const int sh = bspw::AddShader(m, "textures/curve", 0, bspw::kContentsSolid);
    std::vector<bspw::Vec3> pts;
    for (int r = 0; r < 129; r++)
        for (int c = 0; c < 129; c++)
            pts.push_back({static_cast<float>(c), static_cast<float>(r), 0.0f});
    const int face = bspw::AddPatch(m, sh, 129, 129, pts);
    for (int i = 0; i < 16; i++)
        m.faces.push_back(m.faces[face]);
    // 43 is the length of the expected text; what the message adds behind it is not compared.
    EXPECT_EQ(DropError([&] { Load(m); }).substr(0, 43), "CMod_LoadFaces: curved surfaces too complex");
    ExpectEmptyWorld();
}

// ---- traces ---------------------------------------------------------------------------

// Boxes of the trace map: a solid box whose near face lies in x = 100, a
// player-clip box, and a no-drop box, each in its own slab.
bspw::Map TraceMap() {
    // The splits cut x into four slabs: below -200, up to 50, up to 300 and above. The solid box
    // carries the surface flag 0x10, which TraceCases finds again in its result.
    return bspw::MakeBoxesMap(
        {
            {{100, -32, -32}, {164, 32, 32}, bspw::kContentsSolid, 0x10},
            {{-400, -32, -32}, {-300, 32, 32}, bspw::kContentsPlayerClip, 0},
            {{400, -32, -32}, {464, 32, 32}, bspw::kContentsNoDrop, 0},
        },
        {-200, 50, 300});
}

TEST_F(CModelTest, TraceCases) {
    Load(TraceMap());
    const V3 pmins = {-16, -16, -24}, pmaxs = {16, 16, 32};
    struct Case {
        const char *what;
        V3 start, end, mins, maxs;
        int mask;
        // Compared without a tolerance, so a change in the order of the arithmetic shows up here.
        float fraction;   // expected exactly
        bool startsolid, allsolid;
        int contents;
        V3 normal;        // checked when fraction < 1
        float dist;
    };
    // The sweep stops 0.03125 in front of the face at 100, at x = 99.96875 of 200. For the box the
    // front side is 16 ahead, so its start has 84 units to go.
    const float hit100 = 99.96875f / 200.0f;
    const float hitbox = (84.0f - TRACE_EPSILON) / 200.0f;
    // A moving sweep that starts inside reports the solid flags but keeps fraction 1 and contents
    // 0, even when it does not get out. A position test in the same place reports fraction 0 and
    // the contents of the brush.
    const std::vector<Case> cases = {
        {"point onto the face at x = 100", {0, 0, 0}, {200, 0, 0}, kZero, kZero, CONTENTS_SOLID, hit100, false, false,
         CONTENTS_SOLID, {-1, 0, 0}, -100},
        {"box onto the face", {0, 0, 0}, {200, 0, 0}, {-16, -16, -16}, {16, 16, 16}, CONTENTS_SOLID, hitbox, false,
         false, CONTENTS_SOLID, {-1, 0, 0}, -100},
        {"start inside, leaving", {120, 0, 0}, {300, 0, 0}, kZero, kZero, CONTENTS_SOLID, 1.0f, true, false, 0, {}, 0},
        {"box starting inside, leaving", {132, 0, 0}, {300, 0, 0}, {-8, -8, -8}, {8, 8, 8}, CONTENTS_SOLID, 1.0f, true,
         false, 0, {}, 0},
        {"start just inside, leaving by less than the epsilon", {163.99f, 0, 0}, {164.005f, 0, 0}, kZero, kZero,
         CONTENTS_SOLID, 1.0f, true, false, 0, {}, 0},
        {"inside all the way", {110, 0, 0}, {150, 0, 0}, kZero, kZero, CONTENTS_SOLID, 1.0f, true, true, 0, {}, 0},
        {"position test in the brush", {120, 0, 0}, {120, 0, 0}, kZero, kZero, CONTENTS_SOLID, 0.0f, true, true,
         CONTENTS_SOLID, {}, 0},
        {"position test of an overlapping box", {90, 0, 0}, {90, 0, 0}, pmins, pmaxs, kPlayerMask, 0.0f, true, true,
         CONTENTS_SOLID, {}, 0},
        {"position test in the open", {0, 0, 0}, {0, 0, 0}, pmins, pmaxs, kPlayerMask, 1.0f, false, false, 0, {}, 0},
        {"mask sharing no bit", {0, 0, 0}, {200, 0, 0}, kZero, kZero, 0x20, 1.0f, false, false, 0, {}, 0},
        {"player clip stops players", {-200, 0, 0}, {-400, 0, 0}, kZero, kZero, kPlayerMask,
         99.96875f / 200.0f, false, false, bspw::kContentsPlayerClip, {1, 0, 0}, -300},
        {"player clip lets shots through", {-200, 0, 0}, {-400, 0, 0}, kZero, kZero, 0x2000001, 1.0f, false, false, 0,
         {}, 0},
        {"stops short of the hit", {0, 0, 0}, {90, 0, 0}, kZero, kZero, CONTENTS_SOLID, 1.0f, false, false, 0, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TraceResult tr = Trace(c.start, c.end, c.mins, c.maxs, nullptr, c.mask);
        EXPECT_EQ(tr.fraction, c.fraction);
        EXPECT_EQ(tr.startsolid != 0, c.startsolid);
        EXPECT_EQ(tr.allsolid != 0, c.allsolid);
        EXPECT_EQ(tr.contents, c.contents);
        EXPECT_EQ(tr.ent, 0);
        // The end position has three rules. A position test returns the start, a free sweep
        // returns the end exactly as given, and only a hit computes the point from the fraction;
        // computing it for fraction 1 could differ by rounding.
        if (c.start == c.end) {
            EXPECT_EQ(Vec(tr.endpos), c.start);
        } else if (tr.fraction == 1.0f) {
            EXPECT_EQ(Vec(tr.endpos), c.end);
        } else {
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(tr.endpos[i], c.start[i] + tr.fraction * (c.end[i] - c.start[i]));
        }
        // The plane is that of the brush side itself, not moved out by the box: the distance is
        // -100 for the point and for the box alike.
        if (c.fraction < 1.0f && c.start != c.end) {
            EXPECT_EQ(Vec(tr.plane.normal), c.normal);
            EXPECT_EQ(tr.plane.dist, c.dist);
        }
    }

    // The case the arithmetic is pinned to: single precision all the way.
    const TraceResult tr = Trace({0, 0, 0}, {200, 0, 0});
    EXPECT_EQ(tr.fraction, 99.96875f / 200.0f);
    EXPECT_EQ(tr.endpos[0], 99.96875f);
    EXPECT_EQ(tr.surface_flags, 0x10);

    // A null result has to be accepted; the call must simply return.
    CM_BoxTrace(nullptr, V3{0, 0, 0}.data(), V3{1, 0, 0}.data(), kZero.data(), kZero.data(), nullptr, 1);
}

// A sweep that meets two or three faces of a box at the same fraction (onto
// an edge or a corner) takes the first of them in the brush's side order,
// whatever the axis; as the reference does, bit for bit.
TEST_F(CModelTest, SweepsOntoAnEdgeTakeTheFirstOfItsSides) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "sides -Z, +Z, -Y, +Y, -X, +X" : "sides +X, -X, +Y, -Y, +Z, -Z");
        bspw::Map m = bspw::MakeBoxesMap({{{100, -32, -32}, {164, 32, 32}, bspw::kContentsSolid, 0}}, {-200});
        if (reversed) {
            // Swaps the order of the six side rows and leaves their planes alone. The shape stays
            // the same, so a changed normal can come only from the order.
            const bspw::BrushRow &b = m.brushes[0];
            std::reverse(m.brushsides.begin() + b.first_side, m.brushsides.begin() + b.first_side + b.num_sides);
        }
        Load(m);
        struct Sweep {
            const char *what;
            V3 start, end, mins, maxs;
            V3 normal;   // of the side the reference takes
            V3 normal_reversed;
        };
        const V3 box = {8, 8, 8};
        const V3 nbox = {-8, -8, -8};
        // The starts are chosen so that the distances tie. From (50, 82, 0) the sweep has 50 units
        // to x = 100 and 50 to y = 32, both at half its length. The box rows start 8 further out
        // to make up for the box.
        const std::vector<Sweep> sweeps = {
            {"point onto the -x, +y edge", {50, 82, 0}, {150, -18, 0}, kZero, kZero, {-1, 0, 0}, {0, 1, 0}},
            {"point onto the +x, -y edge", {214, -82, 0}, {114, 18, 0}, kZero, kZero, {1, 0, 0}, {0, -1, 0}},
            {"point onto the -x, +z edge", {50, 0, 82}, {150, 0, -18}, kZero, kZero, {-1, 0, 0}, {0, 0, 1}},
            {"point onto the -y, -z edge", {132, -82, -82}, {132, 18, 18}, kZero, kZero, {0, -1, 0}, {0, 0, -1}},
            {"point onto the -x, +y, +z corner", {50, 82, 82}, {150, -18, -18}, kZero, kZero, {-1, 0, 0},
             {0, 0, 1}},
            {"box onto the -x, -y edge", {42, -90, 0}, {142, 10, 0}, nbox, box, {-1, 0, 0}, {0, -1, 0}},
            {"box onto the +x, +y, -z corner", {222, 90, -90}, {122, -10, 10}, nbox, box, {1, 0, 0},
             {0, 0, -1}},
        };
        std::vector<replay::Case> cases;
        for (const Sweep &w : sweeps) {
            SCOPED_TRACE(w.what);
            const TraceResult tr = Trace(w.start, w.end, w.mins, w.maxs);
            ASSERT_LT(tr.fraction, 1.0f);
            // The expected side follows the order of the rows: with the x sides first the x face
            // is reported, and reversed it is z before y before x.
            EXPECT_EQ(Vec(tr.plane.normal), reversed ? w.normal_reversed : w.normal);
            cases.push_back(WorldCase(w.start, w.end, w.mins, w.maxs, CONTENTS_SOLID));
        }
        std::string first;
        // The table fixes the normal only. The replay also compares the remaining fields with
        // those of the reference.
        EXPECT_EQ(replay::CountDifferences(cases, &first), 0) << first;
    }
}

TEST_F(CModelTest, HitPlanesCarryTypeAndSignBits) {
    Load(bspw::MakeRoomMap({-128, -128, 0}, {128, 128, 128}));
    TraceResult tr = Trace({0, 0, 64}, {0, 0, -64});
    ASSERT_LT(tr.fraction, 1.0f);
    EXPECT_EQ(Vec(tr.plane.normal), (V3{0, 0, 1}));
    // Types 0 to 2 mark a normal along the positive axis, where a distance is a single coordinate
    // less dist. A normal of -z does not fit that, so the ceiling gets type 3, and its sign bits
    // have bit 2 set for the negative z.
    EXPECT_EQ(tr.plane.type, 2);
    EXPECT_EQ(tr.plane.signbits, 0);

    tr = Trace({0, 0, 64}, {0, 0, 200});
    ASSERT_LT(tr.fraction, 1.0f);
    EXPECT_EQ(Vec(tr.plane.normal), (V3{0, 0, -1}));
    EXPECT_EQ(tr.plane.type, 3);
    EXPECT_EQ(tr.plane.signbits, 4);
}

TEST_F(CModelTest, BoxModelClipsEntityBoxes) {
    Load(TraceMap());
    const V3 mins = {-16, -16, -24}, maxs = {16, 16, 32};
    // The box becomes a model with contents CONTENTS_BODY and is traced like any other. Its near
    // side is at -16, so a point starting at -100 has 84 units to go.
    const CModel *box = CM_ModelForBBox(mins.data(), maxs.data());
    const TraceResult tr = Trace({-100, 0, 0}, {100, 0, 0}, kZero, kZero, box, CONTENTS_BODY);
    EXPECT_EQ(tr.contents, CONTENTS_BODY);
    EXPECT_EQ(tr.fraction, (84.0f - TRACE_EPSILON) / 200.0f);
    EXPECT_EQ(Vec(tr.plane.normal), (V3{-1, 0, 0}));
    // The box reaches up to z = 32: 30 is inside and 33 outside.
    EXPECT_EQ(CM_PointContents(V3{0, 0, 30}.data(), box), CONTENTS_BODY);
    EXPECT_EQ(CM_PointContents(V3{0, 0, 33}.data(), box), 0);

    // Placed by origin; the box itself is never turned.
    TraceResult moved;
    // The same distances as before, moved by 500. Turned by 45 degrees the box would reach out
    // about 22.6 instead of 16, and the fraction would differ.
    const V3 origin = {500, 0, 0}, angles = {0, 45, 0};
    CM_TransformedBoxTrace(&moved, V3{400, 0, 0}.data(), V3{600, 0, 0}.data(), kZero.data(), kZero.data(), box,
                           CONTENTS_BODY, origin.data(), angles.data());
    EXPECT_EQ(moved.fraction, tr.fraction);
    EXPECT_EQ(moved.endpos[0], 400.0f + moved.fraction * 200.0f);
    EXPECT_EQ(CM_TransformedPointContents(V3{515, 0, 0}.data(), box, origin.data(), angles.data()), CONTENTS_BODY);
}

TEST_F(CModelTest, UntouchedInlineModelTestsNoBrush) {
    Load(bspw::MakeTwoAreaMap());
    const CModel *door = CM_InlineModel(1);
    // The counter shows work that the result does not. A sweep from x = 100 to 200 stays clear of
    // the door around x = 0, so it has to be rejected by the bounds, before a brush is tested.
    const int before = cm_brush_traces;
    TraceResult tr = Trace({100, 0, 64}, {200, 0, 64}, {-16, -16, -16}, {16, 16, 16}, door, -1);
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(cm_brush_traces, before);
    const int traces = cm_traces;
    tr = Trace({100, 0, 64}, {-100, 0, 64}, kZero, kZero, door, -1);
    EXPECT_LT(tr.fraction, 1.0f);
    EXPECT_GT(cm_brush_traces, before);
    // One call counts as one trace, however many brushes it tests.
    EXPECT_EQ(cm_traces, traces + 1);
}

TEST_F(CModelTest, PointContentsOfBrushesAndNoDropLeafs) {
    Load(TraceMap());
    EXPECT_EQ(CM_PointContents(V3{120, 0, 0}.data(), nullptr), CONTENTS_SOLID);
    // A point lying exactly on three faces still counts as inside.
    EXPECT_EQ(CM_PointContents(V3{100, 32, 32}.data(), nullptr), CONTENTS_SOLID);   // on the surface
    EXPECT_EQ(CM_PointContents(V3{0, 0, 0}.data(), nullptr), 0);
    EXPECT_EQ(CM_PointContents(V3{-350, 0, 0}.data(), nullptr), bspw::kContentsPlayerClip);
    // The no-drop leaf marks every point in it, inside a brush or not.
    EXPECT_EQ(CM_PointContents(V3{350, 0, 0}.data(), nullptr), CONTENTS_NODROP);
    EXPECT_EQ(CM_PointContents(V3{420, 0, 0}.data(), nullptr), CONTENTS_NODROP);
    EXPECT_EQ(CM_LeafContents(CM_PointLeafnum(V3{350, 0, 0}.data())), CONTENTS_NODROP);
    // The world model given explicitly is the same as none.
    EXPECT_EQ(CM_PointContents(V3{120, 0, 0}.data(), CM_InlineModel(0)), CONTENTS_SOLID);
}

TEST_F(CModelTest, BoxLeafnumsStopsAtTheCapacity) {
    // Four splits make five slabs with one leaf each, and the box below reaches into all of them.
    Load(bspw::MakeBoxesMap({{{-300, -8, -8}, {300, 8, 8}}}, {-200, -100, 0, 100}));
    ASSERT_EQ(CM_NumLeafs(), 5);
    const V3 mins = {-250, -1, -1}, maxs = {250, 1, 1};
    int list[8];
    int top = 99;
    // A full list ends the collecting, and the return value is the number stored, not the number
    // touched. The first node straddled is still reported, here the root.
    EXPECT_EQ(CM_BoxLeafnums(mins.data(), maxs.data(), list, 2, &top), 2);
    EXPECT_EQ(top, 0);
    // The caller may pass null when the top node is of no interest. The result is sorted because
    // the order follows the walk through the tree.
    EXPECT_EQ(CM_BoxLeafnums(mins.data(), maxs.data(), list, 8, nullptr), 5);
    std::sort(list, list + 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(list[i], i);
    // A box inside one slab straddles nothing.
    EXPECT_EQ(CM_BoxLeafnums(V3{-150, 0, 0}.data(), V3{-140, 1, 1}.data(), list, 8, &top), 1);
    EXPECT_EQ(top, -1);
    EXPECT_EQ(list[0], CM_PointLeafnum(V3{-145, 0, 0}.data()));
}

// A position test reaches at most 1024 leaves, in the order the leaf list
// gives them: a brush in the 1025th is never tested.
TEST_F(CModelTest, PositionTestStopsAtTheLeafLimit) {
    std::vector<float> splits;
    for (int i = 0; i < 1100; i++)
        splits.push_back(2.0f * static_cast<float>(i));
    // The 1100 splits lie at 0, 2, 4 and so on up to 2198. The first brush is in the slab below 0,
    // the second beyond the last split.
    bspw::Map m = bspw::MakeBoxesMap({{{-20, -8, -8}, {-10, 8, 8}}, {{2300, -8, -8}, {2310, 8, 8}}}, splits);
    Load(m);
    ASSERT_EQ(CM_NumLeafs(), 1101);
    // The box starts at -15, inside the first brush, and grows only towards +x, so it overlaps
    // that brush at any width.
    const V3 start = {-15, 0, 0}, mins = {0, -1, -1};
    std::vector<int> list(2048);
    // Box widths that reach 1024 and 1025 leaves, the brush's leaf (the
    // lowest slab, listed last) among them.
    float width[2] = {-1.0f, -1.0f};
    // Widens the box until the leaf count first reaches 1024 and 1025; the index n - 1024 sorts
    // the two widths. The query box is one unit larger all round, so that it covers the leafs the
    // position test will look at.
    for (float w = 0.0f; w < 2400.0f && width[1] < 0.0f; w += 1.0f) {
        const V3 lo = {start[0] + mins[0] - 1.0f, -2, -2}, hi = {start[0] + w + 1.0f, 2, 2};
        const int n = CM_BoxLeafnums(lo.data(), hi.data(), list.data(), 2048, nullptr);
        if ((n == 1024 || n == 1025) && width[n - 1024] < 0.0f) {
            // The brush's leaf must come last in the list, or the limit would cut off some other
            // leaf and the test would prove nothing.
            ASSERT_EQ(list[n - 1], CM_PointLeafnum(start.data()));
            width[n - 1024] = w;
        }
    }
    ASSERT_GE(width[0], 0.0f);
    ASSERT_GE(width[1], 0.0f);
    const TraceResult in = Trace(start, start, mins, {width[0], 1, 1});
    EXPECT_EQ(in.startsolid, 1);
    EXPECT_EQ(in.allsolid, 1);
    EXPECT_EQ(in.fraction, 0.0f);
    // One leaf more, and the box that plainly overlaps the brush is reported as free: the leaf
    // dropped is the one that holds it.
    const TraceResult past = Trace(start, start, mins, {width[1], 1, 1});
    EXPECT_EQ(past.startsolid, 0);
    EXPECT_EQ(past.fraction, 1.0f);
    // The brush at the far end stops nothing that the limit left out.
    EXPECT_EQ(Trace({2305, 0, 0}, {2305, 0, 0}).startsolid, 1);
}

// Sweeps and position tests whose corners are not all finite (infinite or
// NaN coordinates, sums that overflow, signed zeros) give what the
// reference gives, field for field.
TEST_F(CModelTest, TracesPastTheFiniteRangeEqualTheReference) {
    Load(bspw::MakeRoomMap({-128, -128, 0}, {128, 128, 128}));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Adding a box offset to this or taking the difference of two such values can leave the finite
    // range, although the inputs themselves are finite.
    const float big = std::numeric_limits<float>::max();
    const V3 box = {16, 16, 24}, nbox = {-16, -16, -24};
    struct Sweep {
        V3 start, end, mins, maxs;
    };
    const Sweep sweeps[] = {
        {{0, 0, 64}, {inf, 0, 64}, kZero, kZero},
        {{0, 0, 64}, {-inf, 0, 64}, nbox, box},
        {{0, 0, 64}, {0, nan, 64}, kZero, kZero},
        {{nan, 0, 64}, {0, 0, 64}, nbox, box},
        {{0, 0, 64}, {0, 0, 64}, {-inf, -1, -1}, {1, 1, 1}},
        {{0, 0, 64}, {0, 0, -64}, {-1, -1, -1}, {1, inf, 1}},
        {{0, 0, 64}, {0, 0, -64}, {nan, -1, -1}, {1, 1, 1}},
        {{big, 0, 64}, {-big, 0, 64}, nbox, box},
        {{0, big, 64}, {0, big, 64}, nbox, box},
        {{inf, inf, inf}, {inf, inf, inf}, kZero, kZero},
        {{-0.0f, -0.0f, 64}, {-0.0f, -0.0f, -64}, {-0.0f, -0.0f, -0.0f}, kZero},
        {{-0.0f, 0, 64}, {-0.0f, 0, 64}, {-0.0f, -8, -8}, {0, 8, 8}},
        // Beside the +x wall, but its -x side measures 0 * -infinity: the
        // reference passes over that side and finds the box inside.
        {{0, 0, 64}, {0, 0, 64}, {-1, -inf, -8}, {1, 8, 8}},
        {{0, 0, 64}, {0, 0, 80}, {-1, -inf, -8}, {1, 8, 8}},
    };
    // No expected values are written down, because the reference supplies them. Each sweep runs
    // with two masks.
    std::vector<replay::Case> cases;
    for (const Sweep &w : sweeps) {
        for (int mask : {CONTENTS_SOLID, kPlayerMask})
            cases.push_back(WorldCase(w.start, w.end, w.mins, w.maxs, mask));
    }
    std::string first;
    EXPECT_EQ(replay::CountDifferences(cases, &first), 0) << first;
}

TEST_F(CModelTest, NoCurvesIgnoresPatchesInTracesAndContents) {
    Load(bspw::MakePatchMap());
    const V3 onpatch = {10, -20, 32};
    TraceResult tr = Trace({10, -20, 100}, {10, -20, 10});
    // From z = 100 it is 68 units down to the patch at 32, out of a sweep of 90.
    EXPECT_EQ(tr.fraction, (68.0f - TRACE_EPSILON) / 90.0f);
    EXPECT_EQ(Vec(tr.plane.normal), (V3{0, 0, 1}));
    EXPECT_EQ(tr.plane.dist, 32.0f);
    EXPECT_EQ(CM_PointContents(onpatch.data(), nullptr), CONTENTS_SOLID);
    EXPECT_EQ(Trace(onpatch, onpatch).startsolid, 1);

    // The variable is read by the queries, not by the loader: the same loaded map changes its
    // answers at once.
    SetCvar("cm_noCurves", "1");
    EXPECT_EQ(Trace({10, -20, 100}, {10, -20, 10}).fraction, 1.0f);
    EXPECT_EQ(CM_PointContents(onpatch.data(), nullptr), 0);
    EXPECT_EQ(Trace(onpatch, onpatch).startsolid, 0);
    // The floor brush still stops it.
    EXPECT_EQ(Trace({10, -20, 100}, {10, -20, -10}).fraction, (100.0f - TRACE_EPSILON) / 110.0f);
}

TEST_F(CModelTest, CurvedPatchStopsTracesNearItsSurface) {
    const float bulge = 64.0f;
    Load(bspw::MakePatchMap(bulge));
    ASSERT_EQ(CM_NumPatches(), 1);
    // The surface at the centre lies at 32 + bulge / 2; the tessellation
    // follows it within the flatness tolerance.
    const TraceResult tr = Trace({0, 0, 200}, {0, 0, 0});
    ASSERT_LT(tr.fraction, 1.0f);
    // With a bulge of 64 the centre lies at 32 + 32 = 64, and the check accepts 15 units to either
    // side.
    EXPECT_NEAR(tr.endpos[2], 32.0f + bulge / 2.0f, 15.0f);
    EXPECT_GT(tr.plane.normal[2], 0.5f);
    // Off to a side the curve is lower.
    const TraceResult side = Trace({0, -60, 200}, {0, -60, 0});
    ASSERT_LT(side.fraction, 1.0f);
    EXPECT_LT(side.endpos[2], tr.endpos[2]);
    // A box resting on top is clear of the surface.
    const V3 mins = {-15, -15, -24}, maxs = {15, 15, 32};
    const TraceResult fall = Trace({0, 0, 200}, {0, 0, 0}, mins, maxs, nullptr, kPlayerMask);
    // The position test at the stopping point has to be free, otherwise a player who lands on the
    // curve would be stuck in it.
    ASSERT_LT(fall.fraction, 1.0f);
    EXPECT_FALSE(Trace(Vec(fall.endpos),
                       Vec(fall.endpos), mins, maxs, nullptr, kPlayerMask)
                     .startsolid);
}

// ---- turned models ----------------------------------------------------------------------

// World: a far floor. Model 1: the box (100, -32, -32)..(164, 32, 32).
bspw::Map TurnMap() {
    bspw::Map m;
    bspw::AddEntity(m, {{"classname", "worldspawn"}});
    const int sh = bspw::AddShader(m, "textures/solid", 0, bspw::kContentsSolid);
    // The brushes added before a CloseModel belong to the model it closes, so the far floor
    // becomes model 0 and the box model 1. The floor lies far below the sweeps, and they are
    // traced against model 1 alone.
    bspw::AddBoxBrush(m, {-1000, -1000, -2000}, {1000, 1000, -1900}, sh);
    bspw::CloseModel(m);
    bspw::AddBoxBrush(m, {100, -32, -32}, {164, 32, 32}, sh);
    bspw::CloseModel(m);
    bspw::BuildSlabTree(m, 0, {0.0f});
    return m;
}

TEST_F(CModelTest, TurnedModelsReportWorldNormals) {
    Load(TurnMap());
    const CModel *model = CM_InlineModel(1);
    struct Case {
        const char *what;
        V3 angles;
        V3 origin;
    };
    const std::vector<Case> cases = {
        {"yaw", {0, 90, 0}, {0, 0, 0}},
        {"yaw, moved", {0, 30, 0}, {40, -20, 8}},
        {"yaw and pitch", {30, 45, 0}, {0, 0, 0}},
        {"pitch, yaw and roll", {-20, 130, 15}, {5, 5, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The axis matrix turns world vectors into the model's frame. For a rotation the transpose
        // is the inverse, so it turns them back.
        mat3_t axis, inverse;
        AnglesToAxis(c.angles.data(), axis);
        Matrix_Transpose(axis, inverse);
        // In the model's frame the sweep runs (0,0,0) -> (200,0,0) onto the
        // face x = 100; in the world it is turned back and moved.
        vec3_t start, end;
        const V3 lstart = {0, 0, 0}, lend = {200, 0, 0};
        // Turn first and move afterwards. In the other order the origin would be turned along with
        // the points, and the rows with an origin would miss the face.
        Matrix_TransformVector(inverse, lstart.data(), start);
        Matrix_TransformVector(inverse, lend.data(), end);
        VectorAdd(start, c.origin.data(), start);
        VectorAdd(end, c.origin.data(), end);

        TraceResult tr;
        CM_TransformedBoxTrace(&tr, start, end, kZero.data(), kZero.data(), model, CONTENTS_SOLID, c.origin.data(),
                               c.angles.data());
        ASSERT_LT(tr.fraction, 1.0f);
        // A tolerance is needed here, because turning the points there and back rounds. Without a
        // rotation the same fraction is compared exactly.
        EXPECT_NEAR(tr.fraction, 99.96875f / 200.0f, 1e-5f);
        // The world normal turned into the model's frame is the face's normal.
        vec3_t local;
        Matrix_TransformVector(axis, tr.plane.normal, local);
        EXPECT_NEAR(local[0], -1.0f, 1e-5f);
        EXPECT_NEAR(local[1], 0.0f, 1e-5f);
        EXPECT_NEAR(local[2], 0.0f, 1e-5f);
        EXPECT_EQ(tr.plane.dist, -100.0f);   // stays in the model's frame
        // The end point is computed from the world start and end with the fraction, not turned
        // back out of the model's frame, so it matches exactly.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(tr.endpos[i], start[i] + tr.fraction * (end[i] - start[i]));

        // Points turn the same way.
        vec3_t inside;
        // 130 lies between the faces at 100 and 164, so the point is inside the box once it is
        // turned back.
        const V3 linside = {130, 0, 0};
        Matrix_TransformVector(inverse, linside.data(), inside);
        VectorAdd(inside, c.origin.data(), inside);
        EXPECT_EQ(CM_TransformedPointContents(inside, model, c.origin.data(), c.angles.data()), CONTENTS_SOLID);
    }
    // Yaw 90: the face looks down -y in the world.
    TraceResult tr;
    // A yaw of 90 degrees turns the model's +x to the world's +y, so the face at 100 is met on the
    // way along y.
    const V3 yaw90 = {0, 90, 0};
    CM_TransformedBoxTrace(&tr, V3{0, 0, 0}.data(), V3{0, 200, 0}.data(), kZero.data(), kZero.data(), model,
                           CONTENTS_SOLID, kZero.data(), yaw90.data());
    EXPECT_NEAR(tr.plane.normal[0], 0.0f, 1e-6f);
    EXPECT_NEAR(tr.plane.normal[1], -1.0f, 1e-6f);
    CM_TransformedBoxTrace(nullptr, V3{0, 0, 0}.data(), V3{0, 200, 0}.data(), kZero.data(), kZero.data(), model,
                           CONTENTS_SOLID, kZero.data(), yaw90.data());
}

// ---- clusters and visibility ------------------------------------------------------------

std::vector<int> RowBits(const byte *row, int clusters) {
    std::vector<int> out;
    // Cluster c is bit c & 7 of byte c >> 3: cluster 33 is bit 1 of byte 4. Bits past the given
    // number of clusters are not looked at.
    for (int c = 0; c < clusters; c++)
        if (row[c >> 3] & (1 << (c & 7)))
            out.push_back(c);
    return out;
}

TEST_F(CModelTest, HearableSetsOfAThreeClusterChain) {
    Load(bspw::MakeChainVisMap());
    ASSERT_EQ(CM_NumClusters(), 3);
    EXPECT_EQ(CM_ClusterRowSize(), 1);
    // Each cluster of the chain sees itself and its neighbours, so the two ends do not see each
    // other. They do hear each other, because both are visible from the middle one.
    EXPECT_EQ(RowBits(CM_ClusterPVS(0), 3), (std::vector<int>{0, 1}));
    EXPECT_EQ(RowBits(CM_ClusterPVS(2), 3), (std::vector<int>{1, 2}));
    // Heard from 0: everything visible from 0 or from 1. The row is one
    // byte, so all of it is a tail byte.
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(RowBits(CM_ClusterPHS(c), 3), (std::vector<int>{0, 1, 2})) << c;

    EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum(V3{-100, 0, 10}.data())), 0);
    EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum(V3{100, 0, 10}.data())), 2);
    // Head nodes: leaf 2 (cluster 2) is not visible from cluster 0.
    EXPECT_FALSE(CM_HeadnodeVisible(-1 - 2, CM_ClusterPVS(0)));
    // A negative head node stands for a leaf, as -1 minus its number. A node number is visible
    // when something below it is, and numbers out of range give false instead of a drop error.
    EXPECT_TRUE(CM_HeadnodeVisible(-1 - 2, CM_ClusterPVS(1)));
    EXPECT_TRUE(CM_HeadnodeVisible(0, CM_ClusterPVS(0)));
    EXPECT_FALSE(CM_HeadnodeVisible(-1 - 99, CM_ClusterPVS(1)));
    EXPECT_FALSE(CM_HeadnodeVisible(99, CM_ClusterPVS(1)));

    // Cluster -1, a place in no cluster, gets a row with all bits set. Both sets hand out the same
    // row, and it is as long as the largest row allowed.
    const byte *all = CM_ClusterPVS(-1);
    EXPECT_EQ(all, CM_ClusterPHS(-1));
    EXPECT_TRUE(std::all_of(all, all + MAX_CM_VISROW, [](byte b) { return b == 0xff; }));
}

TEST_F(CModelTest, HearableRowsIncludeTheTailBytesOfOddRows) {
    bspw::Map m = bspw::MakeChainVisMap();
    // 35 clusters in rows of 5 bytes: clusters 32..34 live in the tail byte.
    bspw::InitVis(m, 35, 5);
    // Each cluster sees itself, and three more links are added: 32 to 33, 33 to 34 and 0 to 33.
    for (int c = 0; c < 35; c++)
        bspw::SetVisible(m, c, c);
    bspw::SetVisible(m, 32, 33);
    bspw::SetVisible(m, 33, 34);
    bspw::SetVisible(m, 0, 33);
    Load(m);
    // Hearing reaches one step past seeing: 32 sees 33, and 33 sees 34. Cluster 0 gets 34 in the
    // same way but not 32, which sees 33 without being seen by it.
    EXPECT_EQ(RowBits(CM_ClusterPHS(32), 35), (std::vector<int>{32, 33, 34}));
    EXPECT_EQ(RowBits(CM_ClusterPHS(0), 35), (std::vector<int>{0, 33, 34}));
    // Building the hearable rows must not write into the visible ones.
    EXPECT_EQ(RowBits(CM_ClusterPVS(0), 35), (std::vector<int>{0, 33}));
}

TEST_F(CModelTest, MapWithoutVisibilitySeesEverything) {
    bspw::Map m = bspw::MakeBoxMap({0, 0, 0}, {64, 64, 64});
    m.vis.reset();
    m.leafs[1].cluster = 200;   // clusters still index the all-visible row
    Load(m);
    EXPECT_EQ(CM_NumClusters(), 0);
    EXPECT_EQ(CM_ClusterRowSize(), MAX_CM_VISROW);
    EXPECT_EQ(CM_ClusterPVS(0)[0], 0xff);
    // Cluster 200 is bit 0 of byte 25, so the row has to reach that far although the map counts no
    // clusters.
    EXPECT_EQ(CM_ClusterPHS(200)[25], 0xff);
    EXPECT_TRUE(CM_HeadnodeVisible(0, CM_ClusterPVS(0)));
}

// ---- areas and portals -------------------------------------------------------------------

// Three areas along x (file areas 0, 1, 2 become 1, 2, 3).
bspw::Map ThreeAreaMap() {
    bspw::Map m = bspw::MakeChainVisMap();
    for (int i = 0; i < 3; i++)
        m.leafs[i].area = i;
    return m;
}

TEST_F(CModelTest, PortalSequencesConnectAndSeparateAreas) {
    Load(bspw::MakeTwoAreaMap());
    ASSERT_EQ(CM_NumAreas(), 3);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_TRUE(CM_AreasConnected(0, 0));
    // Area 0 stands for no area, and no portal can join it to another; it is connected to itself
    // alone.
    EXPECT_FALSE(CM_AreasConnected(0, 1));
    CM_SetAreaPortalState(5, 1, 2, true);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    // Once registered only the state changes; the areas given are ignored.
    CM_SetAreaPortalState(5, 0, 0, false);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    CM_SetAreaPortalState(5, 0, 0, true);
    EXPECT_TRUE(CM_AreasConnected(1, 2));

    // 1024 is the first portal number out of range, and 3 the first area number out of range in a
    // map with three areas.
    EXPECT_EQ(DropError([] { CM_SetAreaPortalState(1024, 1, 2, true); }), "areaportal >= MAX_CM_AREAPORTALS");
    EXPECT_EQ(DropError([] { CM_AreasConnected(1, 3); }), "CM_AreasConnected: area > numareas");
    EXPECT_EQ(DropError([] { CM_AreasConnected(-1, 1); }), "CM_AreasConnected: area > numareas");

    // Refused registrations stay silent and change nothing.
    CM_SetAreaPortalState(6, 0, 2, true);
    // Portal 6 names area 0, portal 7 an area the map lacks, and the numbers -2 and 0 are not
    // valid portals.
    CM_SetAreaPortalState(7, 1, 3, true);
    CM_SetAreaPortalState(-2, 1, 2, true);
    CM_SetAreaPortalState(0, 1, 2, true);
    // Closing portal 5 is what makes the check count: had -2 or 0 been accepted between areas 1
    // and 2, the two would still be connected.
    CM_SetAreaPortalState(5, 0, 0, false);
    EXPECT_FALSE(CM_AreasConnected(1, 2));

    SetCvar("cm_noAreas", "1");
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    byte bits[32] = {};
    // The size stays what the area count asks for, one byte here, even when the contents are just
    // all ones.
    EXPECT_EQ(CM_WriteAreaBits(bits, 1), 1);
    EXPECT_EQ(bits[0], 0xff);
}

TEST_F(CModelTest, ThreeAreasFloodThroughOpenPortals) {
    Load(ThreeAreaMap());
    ASSERT_EQ(CM_NumAreas(), 4);
    CM_SetAreaPortalState(1, 1, 2, true);
    CM_SetAreaPortalState(2, 2, 3, true);
    // No portal joins 1 and 3 directly; the connection goes through area 2. Closing the first
    // portal cuts off area 1 and leaves 2 and 3 joined.
    EXPECT_TRUE(CM_AreasConnected(1, 3));
    CM_SetAreaPortalState(1, 1, 2, false);
    EXPECT_TRUE(CM_AreasConnected(2, 3));
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_FALSE(CM_AreasConnected(1, 3));

    byte bits[32];
    // The pattern shows whether the call writes more bytes than the size it returns.
    std::fill(std::begin(bits), std::end(bits), 0xAA);
    EXPECT_EQ(CM_WriteAreaBits(bits, 2), 1);
    // Bit n stands for area n, so seen from area 2 the bits 2 and 3 are set.
    EXPECT_EQ(bits[0], (1 << 2) | (1 << 3));
    EXPECT_EQ(bits[1], 0xAA);   // nothing past the size
    EXPECT_EQ(CM_WriteAreaBits(bits, 1), 1);
    EXPECT_EQ(bits[0], 1 << 1);
    EXPECT_EQ(CM_WriteAreaBits(bits, 0), 1);   // in no area: sees every area
    // 0x0E is bits 1 to 3: all real areas, without bit 0.
    EXPECT_EQ(bits[0], 0x0E);

    // Merging must add to the bits already there: area 1 stays, although it is not connected to
    // area 3.
    byte merged[1] = {1 << 1};
    CM_MergeAreaBits(merged, 3);
    EXPECT_EQ(merged[0], (1 << 1) | (1 << 2) | (1 << 3));
}

TEST_F(CModelTest, AreaBitsOfTenAreasTakeTwoBytes) {
    bspw::Map m = bspw::MakeBoxesMap({{{-300, -8, -8}, {300, 8, 8}}}, {-200, -100, 0, 100, 200, 300, 400, 500, 600});
    for (int i = 0; i < 10; i++)
        m.leafs[i].area = i - 1;   // areas 0..9
    Load(m);
    ASSERT_EQ(CM_NumAreas(), 10);
    byte bits[32] = {};
    // Ten bits round up to two bytes. Areas 1 to 7 fill the first except for bit 0, and areas 8
    // and 9 are the two low bits of the second.
    EXPECT_EQ(CM_WriteAreaBits(bits, 0), 2);
    EXPECT_EQ(bits[0], 0xFE);
    EXPECT_EQ(bits[1], 0x03);
}

std::vector<int> ReadInts(std::FILE *f) {
    // Reads from the beginning wherever the writer stopped, and leaves the position at the end, so
    // a caller who wants to use the file again has to rewind it.
    std::rewind(f);
    std::vector<int> out;
    std::int32_t v;
    while (std::fread(&v, 4, 1, f) == 1)
        out.push_back(v);
    return out;
}

TEST_F(CModelTest, PortalStateSavesAndRestores) {
    const std::string name = UniqueName();
    SaveMap(ThreeAreaMap(), name);
    CMod_LoadBrushModel(MapPath(name).c_str(), false, nullptr);
    CM_SetAreaPortalState(3, 1, 2, true);
    CM_SetAreaPortalState(9, 2, 3, false);

    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CM_WritePortalState(f);
    // counter, two portals of 16 bytes, areas, then per area its list.
    const std::vector<int> want = {3, 3, 1, 1, 2, 9, 0, 2, 3, 4, 1, 3, 2, 3, 9, 1, 9};
    // Two portals give a counter of 3, one more than their number. Portal 3 is open between areas
    // 1 and 2, portal 9 closed between 2 and 3. The lists start at area 1: one portal (3), two (3,
    // 9) and one (9); area 0 has none in the file.
    EXPECT_EQ(ReadInts(f), want);

    // A server reload clears the portals; the saved state brings them back.
    CMod_LoadBrushModel(MapPath(name).c_str(), false, nullptr);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    std::rewind(f);
    CM_ReadPortalState(f);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    EXPECT_FALSE(CM_AreasConnected(2, 3));
    // The areas 0, 0 would be refused for a new portal. That the call works shows that restoring
    // brought back the registration, closed portals included.
    CM_SetAreaPortalState(9, 0, 0, true);   // still registered between 2 and 3
    EXPECT_TRUE(CM_AreasConnected(1, 3));

    // A state of another map is not applied.
    Load(bspw::MakeTwoAreaMap());
    // The state was saved with four areas and this map has three, so it cannot belong here.
    std::rewind(f);
    CM_ReadPortalState(f);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    EXPECT_NE(fake::ConsoleText().find("CM_ReadPortalState"), std::string::npos);
    std::fclose(f);

    // Truncated state: not applied either.
    f = std::tmpfile();
    // The counter announces two portals, but the data ends after three of the first one's four
    // numbers.
    const std::int32_t partial[] = {3, 3, 0, 1};
    std::fwrite(partial, sizeof partial, 1, f);
    std::rewind(f);
    CM_ReadPortalState(f);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    std::fclose(f);
}

// A saved state whose area lists name a portal from one side only (or twice)
// would flood an area twice (a drop error): it is refused and not applied.
TEST_F(CModelTest, PortalStateListedFromOneSideIsRefused) {
    Load(ThreeAreaMap());
    struct Case {
        const char *name;
        std::vector<std::int32_t> ints;
    };
    // counter, portals {num, open, area, other}, number of areas, per area its list.
    const Case cases[] = {
        {"one_sided", {2, 3, 1, 1, 2, 4, 1, 3, 0, 0}},
        {"twice_on_one_side", {2, 3, 1, 1, 2, 4, 2, 3, 3, 1, 3, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(c.ints.data(), sizeof(std::int32_t), c.ints.size(), f);
        std::rewind(f);
        fake::ConsoleText().clear();
        // An empty text means that no drop error was raised: the refusal is a console message, and
        // the game goes on.
        EXPECT_EQ(DropError([&] { CM_ReadPortalState(f); }), "");
        EXPECT_NE(fake::ConsoleText().find("CM_ReadPortalState"), std::string::npos);
        EXPECT_FALSE(CM_AreasConnected(1, 2));
        std::fclose(f);
    }
}

TEST_F(CModelTest, PortalFromAnAreaToItselfIsListedOnce) {
    Load(ThreeAreaMap());
    CM_SetAreaPortalState(7, 2, 2, true);
    CM_SetAreaPortalState(8, 1, 2, true);
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CM_WritePortalState(f);
    // Area 2 lists portals 7 and 8, with 7 there once although both of its ends are in that area.
    // Listed twice, the saved state would be of the kind that is refused on reading.
    const std::vector<int> want = {3, 7, 1, 2, 2, 8, 1, 1, 2, 4, 1, 8, 2, 7, 8, 0};
    EXPECT_EQ(ReadInts(f), want);
    std::fclose(f);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    EXPECT_FALSE(CM_AreasConnected(2, 3));
}

// ---- the required corpus -------------------------------------------------------------------

const char *const kCorpus = kOpenArenaPack;


#if defined(__SANITIZE_ADDRESS__)
constexpr int kTraceScale = 2;   // the sanitizers cost several times the time
#else
constexpr int kTraceScale = 1;
#endif

// The pack as a pack file of its own game folder, read through the file
// system like any game data.
void MountCorpus() {
    StartOnce();
    // A missing pack fails the test instead of skipping it, so a run cannot pass without having
    // looked at the maps.
    ASSERT_TRUE(std::filesystem::is_regular_file(kCorpus)) << kCorpus << " is missing (openarena-081-maps)";
    std::error_code ec;
    std::filesystem::create_directories("cmcorpus", ec);
    // The link stays for later tests, so it is made just once. It refers to the pack where it is,
    // without copying it.
    if (!std::filesystem::exists("cmcorpus/pak1-maps.pk3"))
        std::filesystem::create_symlink(kCorpus, "cmcorpus/pak1-maps.pk3", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(FS_SetGamedir("cmcorpus"));
}

struct Sweep {
    V3 start, end, mins, maxs;
    int mask;
};

struct Rng {
    std::uint64_t s;
    std::uint32_t Next() {
        // The state wraps around at 64 bits, and the same seed gives the same sequence. The result
        // is taken from the upper bits, because the low bits of such a generator repeat after
        // short periods.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(s >> 33);
    }
    // 24 bits fit a float exactly, so the result is at least 0 and below 1 without rounding up to
    // 1.
    float Unit() { return static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; }
    float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

// Seeded sweeps of every kind the game makes: shots, player boxes, odd
// boxes, position tests; from open space and from anywhere.
std::vector<Sweep> MakeSweeps(const CModel *model, int count, std::uint64_t seed) {
    // One generator feeds all choices in turn. Adding or removing a single draw changes each sweep
    // after it.
    Rng rng{seed};
    std::vector<Sweep> out;
    const V3 pmins = {-15, -15, -24}, pmaxs = {15, 15, 32};
    for (int i = 0; i < count; i++) {
        Sweep s{};
        // Kinds 0 and 1 are points, 2 to 5 player boxes, 6 a box of random size, and 7 a position
        // test of a point.
        const int kind = static_cast<int>(rng.Next() % 8);
        if (kind >= 2 && kind <= 5) {
            s.mins = pmins;
            s.maxs = pmaxs;
        } else if (kind == 6) {
            for (int j = 0; j < 3; j++) {
                s.mins[j] = -rng.Range(0, 40);
                s.maxs[j] = rng.Range(0, 40);
            }
        }
        // One sweep in four collides with all contents, the others with what stops a player.
        s.mask = (rng.Next() & 3) == 0 ? -1 : kPlayerMask;
        for (int tries = 0; tries < 50; tries++) {
            for (int j = 0; j < 3; j++)
                s.start[j] = rng.Range(model->mins[j] - 32, model->maxs[j] + 32);
            // Odd sweeps take the first point drawn, in solid or not. Even ones draw again until
            // the start is out of solid, at most 50 times, and then keep the last point, since a
            // small model may have no open space.
            if ((i & 1) || !(CM_PointContents(s.start.data(), model) & CONTENTS_SOLID))
                break;
        }
        // The kinds 1, 3 and 5 get a fixed length of 128 and the even ones a random length. Length
        // 0 for kind 7 makes start and end equal, which is what marks a position test below.
        const float length = kind == 7 ? 0.0f : (kind & 1) ? 128.0f : rng.Range(1.0f, 2048.0f);
        V3 dir;
        float len2;
        // Draws points in a cube until one lies within the unit ball, so no direction is favoured.
        // Very short vectors are drawn again too, as they would be divided by almost nothing.
        do {
            for (int j = 0; j < 3; j++)
                dir[j] = rng.Range(-1, 1);
            len2 = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
        } while (len2 < 0.01f || len2 > 1.0f);
        const float k = length / std::sqrt(len2);
        for (int j = 0; j < 3; j++)
            s.end[j] = s.start[j] + dir[j] * k;
        out.push_back(s);
    }
    return out;
}

// One brush against the sweep, by the same arithmetic as the trace,
// without any traversal.
struct BruteHit {
    // A moving sweep that starts inside sets the solid flags but is no hit. A position test in the
    // brush is a hit at 0 without a plane, so plane may be read only after a hit of a moving
    // sweep.
    bool hit = false;
    float enter = 0;
    const Plane *plane = nullptr;
    int surface_flags = 0;
    bool startsolid = false, allsolid = false;
    // The box really passes into the brush within the sweep (the interval
    // without the epsilon and the 1/1024 tolerance is not empty).
    bool penetrates = false;
};

// The result is positive in front of the plane. For types 0 to 2 one coordinate replaces the dot
// product, as the tolerance-free comparison needs the same rounding as the trace.
float Diff(const Plane *p, const vec3_t v) {
    if (p->type < 3)
        return v[p->type] - p->dist;
    return DotProduct(p->normal, v) - p->dist;
}

BruteHit BruteBrush(const Brush *b, const Sweep &s) {
    BruteHit r;
    if (!b->numsides)
        return r;
    // The sweep is inside the brush between enter and leave, both of which the sides can only
    // narrow. An enter still at -1 means that no side was crossed inwards.
    float enter = -1, leave = 1;
    // The same interval without epsilon and in double precision; it tells a real entry from a
    // graze.
    double tenter = -1e30, tleave = 1e30;
    const BrushSide *lead = nullptr;
    bool startout = false, getout = false;
    const bool position = s.start == s.end;
    for (int i = 0; i < b->numsides; i++) {
        const Plane *p = b->sides[i].plane;
        vec3_t a, e;
        for (int j = 0; j < 3; j++) {
            // Takes the corner of the box that meets the plane first. For the normal (-1, 0, 0)
            // that is maxs, so a box of 16 at x = 0 measures from 16 and has 84 units to a face at
            // 100.
            const float o = p->normal[j] < 0 ? s.maxs[j] : s.mins[j];
            a[j] = s.start[j] + o;
            e[j] = s.end[j] + o;
        }
        const float d1 = Diff(p, a), d2 = Diff(p, e);
        if (position) {
            // In front of a single side is outside the brush. A distance of 0 still counts as
            // inside.
            if (d1 > 0)
                return r;
            continue;
        }
        if (d2 > 0)
            getout = true;
        if (d1 > 0)
            startout = true;
        // Starts in front of this side and comes no nearer, so the brush cannot be reached
        // whatever the other sides say.
        if (d1 > 0 && d2 >= d1)
            return r;
        if (d1 <= 0 && d2 <= 0)
            continue;
        const float f = d1 - d2;
        // With distances of 84 and -116, f is 200 and the entry lies at (84 - epsilon) / 200. Only
        // a strictly larger value replaces the entry, so of tied sides the first one stays.
        if (f > 0) {
            const float x = (d1 - TRACE_EPSILON) / f;
            if (x > enter) {
                enter = x;
                lead = &b->sides[i];
            }
            tenter = std::max(tenter, static_cast<double>(d1) / f);
        } else if (f < 0) {
            const float x = (d1 + TRACE_EPSILON) / f;
            if (x < leave)
                leave = x;
            tleave = std::min(tleave, static_cast<double>(d1) / f);
        }
    }
    if (position) {
        r.hit = r.startsolid = r.allsolid = true;
        r.enter = 0;
        return r;
    }
    // Behind all sides at the start means starting inside. It is solid all the way unless the end
    // is in front of some side.
    if (!startout) {
        r.startsolid = true;
        r.allsolid = !getout;
        return r;
    }
    // Demanding enter above -1 also guarantees that lead was set. A start closer to the face than
    // the epsilon gives a negative entry, which counts as 0.
    if (enter - 0.0009765625f <= leave && enter > -1 && enter < 1) {
        r.hit = true;
        r.enter = std::max(enter, 0.0f);
        r.plane = lead->plane;
        r.surface_flags = lead->surface_flags;
        r.penetrates = tenter < tleave && tenter < 1.0;
    }
    return r;
}

// Sweeps where the tree and the brute force differ only by brushes that the
// box grazes: the 1/1024 tolerance is in units of the fraction, so a long
// sweep may "hit" a brush it passes at a fraction of a unit, and the tree
// reaches that brush only when its leaf lies on the way.
int graze_only;

// Compares a trace with every brush of the model clipped one by one.
void ExpectBruteForce(const CModel *model, const Sweep &s, const TraceResult &tr) {
    std::vector<BruteHit> hits;
    hits.reserve(16);
    std::vector<const Brush *> hitbrush;
    // The two values bracket the trace: best_any includes brushes that are merely grazed,
    // best_real only those the box passes into.
    float best_any = 1.0f, best_real = 1.0f;
    bool startsolid = false, allsolid = false;
    for (int i = 0; i < model->numbrushes; i++) {
        const Brush *b = model->brushes[i];
        if (!(b->contents & s.mask))
            continue;
        const BruteHit h = BruteBrush(b, s);
        startsolid |= h.startsolid;
        allsolid |= h.allsolid;
        if (!h.hit)
            continue;
        best_any = std::min(best_any, h.enter);
        if (h.penetrates || s.start == s.end)
            best_real = std::min(best_real, h.enter);
        hits.push_back(h);
        hitbrush.push_back(b);
    }
    // Never further than a brush the box enters, never nearer than any hit.
    ASSERT_LE(tr.fraction, best_real);
    ASSERT_GE(tr.fraction, best_any);
    // Inside the bracket but not at the nearest hit: the difference is due to a grazed brush. This
    // is counted for the report and does not fail.
    if (tr.fraction != best_any)
        graze_only++;
    if (tr.fraction > 0.0f) {
        // A zero fraction stops the walk early, so the solid flags are only
        // comparable when something is left to walk.
        EXPECT_EQ(tr.startsolid != 0, startsolid);
        EXPECT_EQ(tr.allsolid != 0, allsolid);
    }
    if (tr.fraction < 1.0f && s.start != s.end) {
        // The reported plane is that of a brush hit at exactly this fraction
        // (brushes tying on it may each be the one reported).
        bool match = false;
        // Compares the contents, surface flags, normal and distance of each brush hit at that very
        // fraction until one agrees in all of them.
        for (std::size_t i = 0; i < hits.size() && !match; i++) {
            const BruteHit &h = hits[i];
            match = h.enter == tr.fraction && hitbrush[i]->contents == tr.contents &&
                    h.surface_flags == tr.surface_flags && VectorCompare(h.plane->normal, tr.plane.normal) &&
                    h.plane->dist == tr.plane.dist;
        }
        EXPECT_TRUE(match) << "no brush hits with the reported plane at " << tr.fraction;
    }
}

TraceResult SweepTrace(const Sweep &s, const CModel *model) {
    return Trace(s.start, s.end, s.mins, s.maxs, model, s.mask);
}

class CorpusTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        MountCorpus();
        SetCvar("cm_noCurves", "0");
    }
};

TEST_P(CorpusTest, LoadsAndTracesHoldTheInvariants) {
    const std::string path = std::string("maps/") + GetParam() + ".bsp";
    unsigned checksum = 0;
    void *file = nullptr;
    const int length = FS_LoadFile(path.c_str(), &file);
    ASSERT_GT(length, 0) << path << " not found through the file system";
    // Computed from the file as the file system delivers it, independent of the loader's own
    // reading.
    const unsigned want = Com_BlockChecksum(file, static_cast<std::size_t>(length));
    FS_FreeFile(file);
    const CModel *world = CMod_LoadBrushModel(path.c_str(), false, &checksum);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(checksum, want);
    EXPECT_GE(CM_NumInlineModels(), 1);
    EXPECT_GT(CM_NumLeafs(), 1);

    graze_only = 0;
    const int count = 3000 / kTraceScale;
    // The seed comes from the map's path, so each map has its own sweeps and a failure can be
    // repeated by the index printed.
    const std::vector<Sweep> sweeps = MakeSweeps(world, count, std::hash<std::string>{}(path));
    std::vector<TraceResult> curved;
    curved.reserve(sweeps.size());
    int hits = 0;
    for (std::size_t si = 0; si < sweeps.size(); si++) {
        const Sweep &s = sweeps[si];
        const TraceResult tr = SweepTrace(s, nullptr);
        curved.push_back(tr);
        ASSERT_GE(tr.fraction, 0.0f);
        ASSERT_LE(tr.fraction, 1.0f);
        for (int j = 0; j < 3; j++) {
            // The expected end is built with the same float expression as in the trace, which is
            // why exact equality can be asked for.
            const float want_end = tr.fraction == 1.0f ? s.end[j] : s.start[j] + tr.fraction * (s.end[j] - s.start[j]);
            ASSERT_EQ(tr.endpos[j], s.start == s.end ? s.start[j] : want_end);
        }
        // A box that starts free and stops at a hit is still free there. (A
        // hit at fraction 0 ends the walk, so a start in solid may go
        // unflagged; the start's own position test tells.)
        if (tr.fraction < 1.0f && !tr.startsolid && s.start != s.end &&
            !Trace(s.start, s.start, s.mins, s.maxs, nullptr, s.mask).startsolid) {
            hits++;
            const V3 at = Vec(tr.endpos);
            EXPECT_FALSE(Trace(at, at, s.mins, s.maxs, nullptr, s.mask).startsolid)
                << "sweep " << si << " stuck after stopping at " << at[0] << " " << at[1] << " " << at[2];
        }
    }
    // Guards against a run in which hardly a sweep hits anything and the check above has nothing
    // to do: more than 150 of 3000 have to count.
    EXPECT_GT(hits, count / 20);

    // The brute force knows only brushes, so from here on the curves are switched off. That also
    // allows comparing the two runs: taking surfaces away can make a sweep longer, not shorter.
    SetCvar("cm_noCurves", "1");
    const int brute_every = 6;
    for (std::size_t i = 0; i < sweeps.size(); i++) {
        const TraceResult tr = SweepTrace(sweeps[i], nullptr);
        ASSERT_GE(tr.fraction, curved[i].fraction) << "longer with curves, sweep " << i;
        // Clipping against all brushes of a map is slow, so every sixth sweep has to do.
        if (i % brute_every == 0) {
            SCOPED_TRACE("sweep " + std::to_string(i));
            ExpectBruteForce(world, sweeps[i], tr);
        }
    }

    // Inline models: sweeps through their bounds, against their lists.
    for (int m = 1; m < CM_NumInlineModels(); m++) {
        const CModel *model = CM_InlineModel(m);
        for (const Sweep &s : MakeSweeps(model, 40 / kTraceScale + 1, m)) {
            const TraceResult tr = SweepTrace(s, model);
            SCOPED_TRACE("model " + std::to_string(m));
            ExpectBruteForce(model, s, tr);
        }
    }
    SetCvar("cm_noCurves", "0");
    RecordProperty("hits", hits);
    RecordProperty("differ_only_by_grazed_brushes", graze_only);
}

INSTANTIATE_TEST_SUITE_P(OpenArena, CorpusTest, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

// The trace against the reference trace it was made faster from: every
// field bit for bit and the same brush tests, for every kind of case, with
// curves and without. (bench/cm_paths replays a million a map.)
TEST_P(CorpusTest, TracesEqualTheReferenceBitForBit) {
    const std::string path = std::string("maps/") + GetParam() + ".bsp";
    ASSERT_NE(CMod_LoadBrushModel(path.c_str(), false, nullptr), nullptr);
    const int count = 4000 / kTraceScale;
    for (const char *nocurves : {"0", "1"}) {
        SetCvar("cm_noCurves", nocurves);
        for (int kind = 0; kind < replay::kNumKinds; kind++) {
            // The runs without curves use an eighth of the cases. The same seed gives the same
            // cases for a map each time.
            const auto cases = replay::MakeCases(kind, nocurves[0] == '0' ? count : count / 8,
                                                 std::hash<std::string>{}(path));
            std::string first;
            EXPECT_EQ(replay::CountDifferences(cases, &first), 0)
                << replay::KindName(kind) << " (cm_noCurves " << nocurves << "): " << first;
        }
    }
    SetCvar("cm_noCurves", "0");
}

TEST(CorpusListTest, PackHoldsTheFiftyMaps) {
    MountCorpus();
    char names[8192];
    const int n = FS_GetFileList("maps", ".bsp", names, sizeof names);
    std::vector<std::string> found;
    const char *p = names;
    // The names lie one after another in the buffer, each closed by a zero byte, so the step is
    // the length plus one.
    for (int i = 0; i < n; i++, p += std::strlen(p) + 1) {
        // Only the pack's names: maps written by other tests lie on disk.
        if (!std::filesystem::exists(std::string("basecrv/maps/") + p))
            found.emplace_back(p);
    }
    std::vector<std::string> want;
    for (const char *m : kOpenArenaMaps)
        want.push_back(std::string(m) + ".bsp");
    // Both lists are sorted, because the order in which the file system reports names is not part
    // of the check.
    std::sort(found.begin(), found.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);
}

}  // namespace
