// World links and entity queries: the packed box, the area tree and where
// entities land in it, clusters and areas of a link, box queries and their
// capacity, traces through entities (pass entity, owners, corpses, turned
// inline models, solid starts), point contents, area portals, and the same
// queries checked against brute force on the real maps of the corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/cm_bench_util.h"
#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "tests/support/openarena.h"

namespace {

using V3 = std::array<float, 3>;
constexpr V3 kZero = {0.0f, 0.0f, 0.0f};
constexpr V3 kPlayerMins = {-16.0f, -16.0f, -24.0f};
constexpr V3 kPlayerMaxs = {16.0f, 16.0f, 32.0f};
// Hits brushes and entity boxes. The corpse bit is missing, so traces with this mask pass through
// corpses.
constexpr int kMaskShot = CONTENTS_SOLID | CONTENTS_BODY;
constexpr const char *kMaxcount = "SV_AreaEdicts: MAXCOUNT\n";

void Set(float *dst, V3 v) { VectorCopy(v.data(), dst); }

// The engine is started once and then shared by the tests of the process. Clearing the console
// each time keeps Occurrences from counting messages an earlier test left there.
void StartOnce() {
    if (!Com_Initialized())
        testutil::StartEngine({});
    fake::ConsoleText().clear();
}

// Counts matches that do not overlap, by continuing behind each one found. The text looked for
// must not be empty, or the search would stop advancing.
int Occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

// The counter lives as long as the process, so no two maps written here share a name and each load
// reads its own file.
std::string UniqueMapPath() {
    static int n;
    return "maps/world" + std::to_string(++n) + ".bsp";
}

// Writes the map into the game folder, loads it and builds the empty tree.
void LoadMapFile(bspw::Map m) {
    // Works on a copy, since the map is completed here before it is written; the caller's map
    // stays as it was.
    bspw::MakeLoadable(m);
    const std::string path = UniqueMapPath();
    ASSERT_TRUE(bspw::WriteFile(m, "basecrv/" + path));
    unsigned checksum = 0;
    CMod_LoadBrushModel(path.c_str(), false, &checksum);
    ASSERT_GT(CM_NumNodes(), 0) << path << " did not load";
    // Has to follow the load, because the tree is laid out over the bounds of the loaded world
    // model.
    SV_ClearWorld();
}

// World: a floor (-1024, -512, -16)..(1024, 512, 0) and a wall from x = 512
// to 528; two leafs split at x = 0. Inline model 1: a door slab
// (-8, -64, 0)..(8, 64, 128) around its own origin.
bspw::Map ArenaMap() {
    bspw::Map m;
    bspw::AddEntity(m, {{"classname", "worldspawn"}});
    const int solid = bspw::AddShader(m, "textures/solid", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {-1024, -512, -16}, {1024, 512, 0}, solid);
    bspw::AddBoxBrush(m, {512, -512, 0}, {528, 512, 256}, solid);
    // Ends model 0, the world. The brush added next therefore belongs to model 1, the door, and is
    // no obstacle until an entity uses that model.
    bspw::CloseModel(m);
    bspw::AddBoxBrush(m, {-8, -64, 0}, {8, 64, 128}, solid);
    bspw::CloseModel(m);
    bspw::BuildSlabTree(m, 0, {0.0f});
    return m;
}

// Leafs side by side along x, leaf i from x = 64 i to 64 (i + 1) (the two
// end leafs open outwards), over one floor brush.
bspw::Map SlabMap(int nleafs, const std::vector<bspw::LeafInfo> &info) {
    bspw::Map m;
    bspw::AddEntity(m, {{"classname", "worldspawn"}});
    const int solid = bspw::AddShader(m, "textures/floor", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {-64, -64, -16}, {64.0f * nleafs + 64, 64, 0}, solid);
    bspw::CloseModel(m);
    std::vector<float> splits;
    // n leafs need n - 1 splits. Four leafs, for example, give splits at 64, 128 and 192.
    for (int i = 1; i < nleafs; i++)
        splits.push_back(64.0f * i);
    bspw::BuildSlabTree(m, 0, splits, info);
    return m;
}

// The module's entity record: the shared head, then fields of its own, so
// the engine has to step by the announced size.
struct GameEdict {
    SharedEdict e;
    std::int32_t game_fields[9];
};
// With equal sizes, code that stepped by the size of the shared head would still find each entity,
// and a wrong stride would go unnoticed.
static_assert(sizeof(GameEdict) > sizeof(SharedEdict));

// The entities live inside the fixture, and the server's globals are pointed at them for the
// length of one test. gtest builds a new fixture object per test, so each starts with zeroed,
// unlinked entities.
class WorldTest : public ::testing::Test {
protected:
    static constexpr int kCount = 64;
    GameEdict ents[kCount] = {};

    void SetUp() override {
        StartOnce();
        // Both cvars outlive a test, and one test below raises developer, so known values are set
        // again each time.
        Cvar_ForceSet("developer", "0");
        Cvar_ForceSet("cm_noAreas", "0");
        sv.state = SS_GAME;
        // The server sees raw bytes and finds entity n at n times edict_size, so the size must be
        // that of the whole GameEdict.
        sv.edicts = reinterpret_cast<byte *>(ents);
        sv.edict_size = static_cast<int>(sizeof(GameEdict));
        sv.num_edicts = kCount;
        sv.max_edicts = kCount;
        for (int i = 0; i < kCount; i++)
            ents[i].e.s.number = i;
    }
    void TearDown() override {
        SV_ClearWorld();   // no list may keep pointing into this fixture
        sv.edicts = nullptr;
        sv.edict_size = sv.num_edicts = sv.max_edicts = 0;
        sv.state = SS_DEAD;
    }

    SharedEdict *Ent(int n) { return &ents[n].e; }

    // A new map: the tree is emptied, and the entities forget their links
    // as the module's do when it spawns a level.
    void LoadMap(bspw::Map m) {
        // Rebuilding the tree empties the lists but leaves the entities' own pointers. If they
        // stayed set, the next link would first try to take the entity out of a list that no
        // longer exists. Other fields, such as linkcount, carry over to the new map.
        for (GameEdict &g : ents)
            g.e.area.prev = g.e.area.next = nullptr;
        LoadMapFile(std::move(m));
    }

    // Fills in the box and solidity before linking, since linking derives the absolute bounds, the
    // packed box and the list from them. Angles, model index, effects and owner are not touched,
    // so they keep what the test set or an earlier placement left.
    SharedEdict *Place(int n, V3 origin, V3 mins, V3 maxs, int solid = SOLID_BBOX) {
        SharedEdict *e = Ent(n);
        e->inuse = 1;
        e->solid = solid;
        Set(e->s.origin, origin);
        Set(e->mins, mins);
        Set(e->maxs, maxs);
        SV_LinkEdict(e);
        return e;
    }
    SharedEdict *Player(int n, V3 origin) { return Place(n, origin, kPlayerMins, kPlayerMaxs); }

    // The arena's door as entity n: inline model 1 at origin, turned by angles.
    SharedEdict *Door(int n, V3 origin, V3 angles, int solid = SOLID_BSP) {
        SharedEdict *e = Ent(n);
        // Model and angles go in before Place, because linking already needs the angles to choose
        // the bounds of a turned model.
        e->s.model_index = 1;
        Set(e->s.angles, angles);
        vec3_t mins, maxs;
        CM_InlineModelBounds(CM_InlineModel(1), mins, maxs);
        return Place(n, origin, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, solid);
    }

    // An entity of SlabMap whose box covers leafs first..last, 8 units in
    // from both ends.
    SharedEdict *Span(int n, int first, int last) {
        // For leaf 0 alone this gives 8 to 56, so half is 24 and the centre 32. The 8 units of
        // margin keep the box inside its leafs even after linking widens it by 1.
        const float lo = 64.0f * first + 8, hi = 64.0f * (last + 1) - 8;
        const float half = (hi - lo) / 2;
        return Place(n, {lo + half, 0, 32}, {-half, -8, -8}, {half, 8, 8});
    }

    std::vector<int> Query(V3 mins, V3 maxs, int areatype, int maxcount = MAX_EDICTS) {
        // One slot more than the limit is allocated and starts as null. If the query stores past
        // maxcount, that last slot changes and the check below fails. A negative limit leaves just
        // this guard slot.
        std::vector<SharedEdict *> list(static_cast<std::size_t>(std::max(maxcount, 0)) + 1, nullptr);
        const int n = SV_AreaEdictsQuery(mins.data(), maxs.data(), list.data(), maxcount, areatype);
        EXPECT_EQ(list.back(), nullptr) << "wrote past maxcount";
        // Turns the pointers into entity numbers but keeps their order, which is the order in
        // which the tree was walked. Some tests depend on it.
        std::vector<int> out;
        for (int i = 0; i < n; i++)
            out.push_back(NUM_FOR_EDICT(list[static_cast<std::size_t>(i)]));
        return out;
    }

    // Without mins and maxs this traces a point. Being static, it uses none of the fixture's
    // entities directly; it sees those linked into the tree.
    static TraceResult Trace(V3 start, V3 end, SharedEdict *pass = nullptr, int mask = kMaskShot,
                             const float *mins = nullptr, const float *maxs = nullptr) {
        TraceResult tr;
        // Fills the result with junk first, so a field SV_Trace does not write cannot pass for a
        // plausible zero.
        std::memset(&tr, 0x5a, sizeof tr);
        SV_Trace(&tr, start.data(), mins, maxs, end.data(), pass, mask);
        return tr;
    }
};

// The node whose list holds the link, or null; *trigger tells which list.
const AreaNode *NodeOf(const SharedEdict *e, bool *trigger = nullptr) {
    // Searches by the address of the entity's own link, in both lists of each node. If the link is
    // in none of them, *trigger keeps the value the caller gave it.
    for (int i = 0; i < sv_numareanodes; i++) {
        const AreaNode *node = &sv_areanodes[i];
        for (int t = 0; t < 2; t++) {
            const AreaLink *head = t ? &node->trigger_edicts : &node->solid_edicts;
            for (const AreaLink *l = head->next; l != head; l = l->next) {
                if (l == &e->area) {
                    if (trigger)
                        *trigger = t != 0;
                    return node;
                }
            }
        }
    }
    return nullptr;
}

// The lists are circular and the head is a marker, not an entity. An empty list's head points to
// itself, which gives 0.
int ListLength(const AreaLink *head) {
    int n = 0;
    for (const AreaLink *l = head->next; l != head; l = l->next)
        n++;
    return n;
}

// ---- packed box -------------------------------------------------------------------

TEST(WorldPackSolid, FieldsAreTruncatedAndClamped) {
    struct Case {
        const char *name;
        int solid;
        V3 mins, maxs;
        int want;
    };
    // Comparisons with NaN are false, so a clamp written the wrong way round would let it through
    // to the integer conversion. The wanted result is the minimum of each field.
    const float nan = std::nanf("");
    // The packed value is x + 32 * down + 1024 * up. For the player box x = 16 / 8 = 2, down = 24
    // / 8 = 3 and up = (32 + 32) / 8 = 8, giving 8290. The first two fields are held to 1..31 and
    // the last to 1..63. An inline model's 31 cannot come from a box, whose other fields are at
    // least 1.
    const Case cases[] = {
        {"player box", SOLID_BBOX, kPlayerMins, kPlayerMaxs, 2 + 3 * 32 + 8 * 1024},
        {"wide box caps x", SOLID_BBOX, kPlayerMins, {300, 16, 32}, 31 + 3 * 32 + 8 * 1024},
        {"floor-level mins z", SOLID_BBOX, {-16, -16, 0}, kPlayerMaxs, 2 + 1 * 32 + 8 * 1024},
        {"truncated, not rounded", SOLID_BBOX, {-15, -15, -23.9f}, {15.9f, 15, 31.9f}, 1 + 2 * 32 + 7 * 1024},
        {"deep and tall caps", SOLID_BBOX, {-8, -8, -1000}, {8, 8, 1000}, 1 + 31 * 32 + 63 * 1024},
        {"below the floor of every field", SOLID_BBOX, {0, 0, 40}, {0, 0, -100}, 1 + 1 * 32 + 1 * 1024},
        {"not a number", SOLID_BBOX, {nan, nan, nan}, {nan, nan, nan}, 1 + 1 * 32 + 1 * 1024},
        {"inline model", SOLID_BSP, kPlayerMins, kPlayerMaxs, 31},
        {"trigger", SOLID_TRIGGER, kPlayerMins, kPlayerMaxs, 0},
        {"not solid", SOLID_NOT, kPlayerMins, kPlayerMaxs, 0},
    };
    for (const Case &c : cases) {
        // Zeroed, so the result can depend only on the three fields set below.
        SharedEdict e{};
        e.solid = c.solid;
        Set(e.mins, c.mins);
        Set(e.maxs, c.maxs);
        EXPECT_EQ(SV_PackSolid(&e), c.want) << c.name;
    }
}

// ---- the area tree --------------------------------------------------------------------

// Walks the tree from the root: every node is reached once, leafs sit at
// depth 4, and each split lies in the middle of its node's box along the
// longer horizontal side (y on a tie).
void CheckTree(const AreaNode *node, int depth, V3 mins, V3 maxs, int *reached) {
    // Checks that the pointer lies in the node array before anything is read through it, so a bad
    // child ends this branch with a failure and not a crash.
    ASSERT_GE(node, sv_areanodes);
    ASSERT_LT(node, sv_areanodes + AREA_NODES);
    (*reached)++;
    if (depth == AREA_DEPTH) {
        EXPECT_EQ(node->axis, -1);
        EXPECT_EQ(node->children[0], nullptr);
        return;
    }
    // The strict comparison sends a tie to y, as the tree is expected to do.
    const int axis = maxs[0] - mins[0] > maxs[1] - mins[1] ? 0 : 1;
    ASSERT_EQ(node->axis, axis) << "depth " << depth;
    EXPECT_FLOAT_EQ(node->dist, 0.5f * (mins[axis] + maxs[axis]));
    // Child 0 covers the part above the split and child 1 the part below. For x from -1000 to 1000
    // the split is at 0, so child 0 gets 0..1000 and child 1 gets -1000..0.
    V3 above_min = mins, below_max = maxs;
    above_min[axis] = below_max[axis] = node->dist;
    CheckTree(node->children[0], depth + 1, above_min, maxs, reached);
    CheckTree(node->children[1], depth + 1, mins, below_max, reached);
}

TEST_F(WorldTest, TreeSplitsTheLongerHorizontalSideAndYOnATie) {
    struct Case {
        V3 mins, maxs;
        int root_axis;
    };
    const Case cases[] = {
        {{-1000, -200, -50}, {1000, 200, 50}, 0},
        {{-100, -900, 0}, {300, 700, 3000}, 1},    // height never counts
        {{-256, -256, -16}, {256, 256, 16}, 1},    // square
    };
    for (const Case &c : cases) {
        LoadMap(bspw::MakeBoxMap({c.mins[0], c.mins[1], c.mins[2]}, {c.maxs[0], c.maxs[1], c.maxs[2]}));
        vec3_t wmins, wmaxs;
        // The bounds are read back from the loaded model and not taken from the case, so the check
        // uses the numbers the tree was built from.
        CM_InlineModelBounds(CM_InlineModel(0), wmins, wmaxs);
        // A full binary tree with its leafs at depth 4 has 1 + 2 + 4 + 8 + 16 = 31 nodes.
        EXPECT_EQ(sv_numareanodes, 31);
        EXPECT_EQ(sv_areanodes[0].axis, c.root_axis);
        int reached = 0;
        CheckTree(&sv_areanodes[0], 0, {wmins[0], wmins[1], wmins[2]}, {wmaxs[0], wmaxs[1], wmaxs[2]}, &reached);
        EXPECT_EQ(reached, 31);
        for (int i = 0; i < sv_numareanodes; i++) {
            EXPECT_EQ(ListLength(&sv_areanodes[i].solid_edicts), 0);
            EXPECT_EQ(ListLength(&sv_areanodes[i].trigger_edicts), 0);
        }
    }
}

// The asserts pin down the splits that the cases depend on: the root divides x at 0 and its first
// child divides y at 0. If the arena changes size, these fail first and show that the origins
// below need new values.
TEST_F(WorldTest, EntitiesLandAtTheDeepestNodeThatHoldsThem) {
    LoadMap(ArenaMap());
    const AreaNode *root = &sv_areanodes[0];
    ASSERT_EQ(root->axis, 0);
    ASSERT_EQ(root->dist, 0.0f);
    ASSERT_EQ(root->children[0]->axis, 1);
    ASSERT_EQ(root->children[0]->dist, 0.0f);

    const V3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    struct Case {
        const char *name;
        V3 origin;
        const AreaNode *want;   // null: some leaf of the tree
    };
    // Linking widens the box by 1. An origin of x = 8.5 gives a lower edge of 8.5 - 8 - 1 = -0.5,
    // across the split. At 9 the edge is exactly 0, which still counts as touching. At 9.5 it is
    // 0.5, so the entity moves down to child 0.
    const Case cases[] = {
        {"straddles the root", {0, 100, 64}, root},
        {"widened by 1 onto the split", {8.5f, 100, 64}, root},
        {"its edge on the split is not above it", {9, 100, 64}, root},
        {"wholly above, straddling the next split", {9.5f, 0, 64}, root->children[0]},
        {"wholly below, straddling the next split", {-100, 0, 64}, root->children[1]},
        {"small and away from every split", {100, 100, 64}, nullptr},
    };
    int n = 1;
    for (const Case &c : cases) {
        SharedEdict *e = Place(n, c.origin, mins, maxs);
        SharedEdict *t = Place(n + 1, c.origin, mins, maxs, SOLID_TRIGGER);
        // Preset to the wrong answer, so the check below passes only if NodeOf really found the
        // link in a solid list.
        bool trigger = true;
        const AreaNode *at = NodeOf(e, &trigger);
        ASSERT_NE(at, nullptr) << c.name;
        EXPECT_FALSE(trigger) << c.name;
        if (c.want)
            EXPECT_EQ(at, c.want) << c.name;
        else
            EXPECT_EQ(at->axis, -1) << c.name;
        // A trigger with the same box must land at the same node, but in that node's other list.
        EXPECT_EQ(NodeOf(t, &trigger), at) << c.name;
        EXPECT_TRUE(trigger) << c.name;
        n += 2;
    }
}

// ---- linking -----------------------------------------------------------------------------

TEST_F(WorldTest, LinkSetsBoundsSizeAndPackedBoxAndCountsLinks) {
    LoadMap(ArenaMap());
    SharedEdict *e = Player(1, {100, 50, 40});
    // The absolute box is the origin plus mins or maxs, widened by 1 on each side: 100 - 16 - 1 =
    // 83.
    EXPECT_EQ(e->absmin[0], 100 - 16 - 1.0f);
    EXPECT_EQ(e->absmin[2], 40 - 24 - 1.0f);
    EXPECT_EQ(e->absmax[1], 50 + 16 + 1.0f);
    EXPECT_EQ(e->absmax[2], 40 + 32 + 1.0f);
    EXPECT_EQ(e->size[0], 32.0f);
    EXPECT_EQ(e->size[2], 56.0f);
    EXPECT_EQ(e->s.solid, 8290);
    EXPECT_EQ(e->linkcount, 1);
    // The first link copies the origin into origin2, so a new entity has no false movement behind
    // it. Later links must leave it alone.
    EXPECT_EQ(e->s.origin2[0], 100.0f);
    EXPECT_EQ(e->num_clusters, 1);
    EXPECT_EQ(e->clusternums[0], 0);

    // Moving keeps origin2 from the first link; the link moves to the new node.
    const AreaNode *before = NodeOf(e);
    Set(e->s.origin, {-300, -50, 40});
    SV_LinkEdict(e);
    EXPECT_EQ(e->linkcount, 2);
    EXPECT_EQ(e->s.origin2[0], 100.0f);
    EXPECT_EQ(e->absmin[0], -300 - 16 - 1.0f);
    EXPECT_NE(NodeOf(e), before);
    // Adds up every list in the tree. A total of 1 shows that relinking took the entity out of its
    // old node before filing it in the new one.
    int filed = 0;
    for (int i = 0; i < sv_numareanodes; i++)
        filed += ListLength(&sv_areanodes[i].solid_edicts);
    EXPECT_EQ(filed, 1) << "relinking left a second copy";
    EXPECT_EQ(Query({-400, -100, 0}, {-200, 0, 100}, AREA_SOLID), std::vector<int>{1});
    EXPECT_TRUE(Query({0, 0, 0}, {200, 100, 100}, AREA_SOLID).empty());

    SV_UnlinkEdict(e);
    // Null pointers are the mark of an entity that is not linked. The second unlink below depends
    // on them to do nothing.
    EXPECT_EQ(e->area.prev, nullptr);
    EXPECT_EQ(e->area.next, nullptr);
    EXPECT_EQ(NodeOf(e), nullptr);
    SV_UnlinkEdict(e);   // not linked: nothing happens
    EXPECT_TRUE(Query({-1000, -500, -100}, {1000, 500, 300}, AREA_SOLID).empty());
    EXPECT_EQ(Trace({-400, -30, 40}, {-200, -30, 40}).ent, 0);
}

TEST_F(WorldTest, TheWorldUnusedAndNotSolidEntitiesAreNotFiled) {
    LoadMap(ArenaMap());
    // Entity 0 is the world itself. Linking it returns before it is counted or filed, although its
    // box and solidity would qualify.
    SharedEdict *world = Player(0, {100, 0, 40});
    EXPECT_EQ(world->linkcount, 0);
    EXPECT_EQ(NodeOf(world), nullptr);

    SharedEdict *e = Player(1, {100, 0, 40});
    ASSERT_NE(NodeOf(e), nullptr);
    e->inuse = 0;   // freed: relinking takes it out
    SV_LinkEdict(e);
    EXPECT_EQ(NodeOf(e), nullptr);
    // The count stays at 1 because linking an unused entity stops after the removal.
    EXPECT_EQ(e->linkcount, 1);

    // Not solid: bounds, clusters and areas for the snapshots, but no list.
    SharedEdict *ghost = Place(2, {100, 0, 40}, kPlayerMins, kPlayerMaxs, SOLID_NOT);
    EXPECT_EQ(ghost->linkcount, 1);
    EXPECT_EQ(ghost->absmin[0], 83.0f);
    EXPECT_EQ(ghost->num_clusters, 1);
    EXPECT_EQ(ghost->s.solid, 0);
    EXPECT_EQ(NodeOf(ghost), nullptr);
    // The line runs through all three boxes, and none of them may stop it.
    EXPECT_EQ(Trace({0, 0, 40}, {200, 0, 40}).ent, 0);
}

TEST_F(WorldTest, TurnedInlineModelsGetACubeOfTheirRadius) {
    LoadMap(ArenaMap());
    vec3_t mins, maxs;
    CM_InlineModelBounds(CM_InlineModel(1), mins, maxs);
    // A turned model can reach as far as its farthest corner in any direction, so its bounds
    // become a cube of that radius around the origin. For a slab with edges at 8, 64 and 128 that
    // is sqrt(8² + 64² + 128²), a little over 143.
    const float r = RadiusFromBounds(mins, maxs);

    SharedEdict *turned = Door(1, {300, 0, 0}, {0, 90, 0});
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(turned->absmin[i], (i == 0 ? 300 : 0) - r - 1) << i;
        EXPECT_FLOAT_EQ(turned->absmax[i], (i == 0 ? 300 : 0) + r + 1) << i;
    }
    EXPECT_EQ(turned->s.solid, SOLID_PACKED_BMODEL);

    // Without angles the model's own box is used, widened by 1 like that of other entities. This
    // keeps a straight door from being filed far larger than it is.
    SharedEdict *straight = Door(2, {300, 0, 0}, {0, 0, 0});
    EXPECT_EQ(straight->absmin[1], mins[1] - 1);
    EXPECT_EQ(straight->absmax[2], maxs[2] + 1);

    // Boxes never turn, whatever their angles.
    Set(Ent(3)->s.angles, {0, 90, 0});
    SharedEdict *box = Place(3, {300, 0, 0}, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]});
    EXPECT_EQ(box->absmin[1], mins[1] - 1);
}

// Two limits are tested at their edges: 16 distinct clusters fit and 17 do not, and 127 leafs fit
// while 128 do not, even when they share one cluster. Beyond either limit the entity stores -1 and
// a head node instead of a list.
TEST_F(WorldTest, ClustersAreDistinctInLeafOrderUpToTheLimits) {
    struct Case {
        const char *name;
        int nleafs;
        int (*cluster)(int leaf);
        int first, last;
        bool too_many;
    };
    // In the case without clusters, leafs 3 to 33 hold 16 odd numbers, so the list is exactly full
    // once the leafs with -1 are left out.
    const Case cases[] = {
        {"sixteen distinct", 16, [](int i) { return 100 + i; }, 0, 15, false},
        {"seventeen distinct", 17, [](int i) { return 100 + i; }, 0, 16, true},
        {"twenty distinct", 20, [](int i) { return i; }, 0, 19, true},
        {"repeats count once", 30, [](int i) { return i % 3; }, 0, 29, false},
        {"leafs without a cluster are skipped", 40, [](int i) { return i % 2 ? i : -1; }, 3, 33, false},
        {"127 leafs", 130, [](int) { return 7; }, 0, 126, false},
        {"128 leafs", 130, [](int) { return 7; }, 0, 127, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bspw::LeafInfo> info;
        for (int i = 0; i < c.nleafs; i++)
            info.push_back({c.cluster(i), 0});
        LoadMap(SlabMap(c.nleafs, info));
        SharedEdict *e = Span(1, c.first, c.last);

        // Larger than the number of leafs an entity may collect while linking, so this call
        // returns the full count and enclosing node even where linking gives up.
        int leafs[256];
        // Starts at a value that is neither a node number nor -1, so an unset result would show.
        int top = -2;
        const int n = CM_BoxLeafnums(e->absmin, e->absmax, leafs, 256, &top);
        // Confirms that Span covers the intended leafs and no neighbour; otherwise the limits
        // would be tested one off.
        ASSERT_EQ(n, c.last - c.first + 1);
        if (c.too_many) {
            EXPECT_EQ(e->num_clusters, -1);
            EXPECT_EQ(e->headnode, top);
            continue;
        }
        // Builds the expected list separately: clusters in the order the leafs are returned,
        // without -1 and without repeats.
        std::vector<int> want;
        for (int i = 0; i < n; i++) {
            const int cl = CM_LeafCluster(leafs[i]);
            if (cl != -1 && std::find(want.begin(), want.end(), cl) == want.end())
                want.push_back(cl);
        }
        ASSERT_EQ(e->num_clusters, static_cast<int>(want.size()));
        EXPECT_EQ(std::vector<int>(e->clusternums, e->clusternums + e->num_clusters), want);
    }
}

// Once the cluster list is given up, visibility rests on the head node alone. It has to be the
// smallest node around the box: the root would also hold the box but would make the entity visible
// from almost everywhere.
TEST_F(WorldTest, TooManyClustersKeepTheNodeThatEnclosesThem) {
    std::vector<bspw::LeafInfo> info;
    for (int i = 0; i < 42; i++)
        info.push_back({i, 0});
    LoadMap(SlabMap(42, info));
    SharedEdict *e = Span(1, 22, 41);   // 20 clusters, all in front of the root split
    int leafs[64];
    int top = -2;
    CM_BoxLeafnums(e->absmin, e->absmax, leafs, 64, &top);
    ASSERT_GT(top, 0) << "the box should lie inside one subtree";
    EXPECT_EQ(e->num_clusters, -1);
    EXPECT_EQ(e->headnode, top);

    // Its visibility is then decided under that node.
    byte row[8] = {};
    // Visibility rows hold one bit per cluster. Cluster 30 is bit 6 of byte 3, and it is one of
    // the entity's clusters, 22 to 41.
    row[30 >> 3] = 1 << (30 & 7);
    EXPECT_TRUE(CM_HeadnodeVisible(e->headnode, row));
    byte other[8] = {};
    // Cluster 5 lies on the other side of the root split, so a row with just this bit must not
    // show the entity.
    other[5 >> 3] = 1 << (5 & 7);
    EXPECT_FALSE(CM_HeadnodeVisible(e->headnode, other));
}

TEST_F(WorldTest, AreasTakeTheFirstTwoAndReportAThirdWhileLoading) {
    // File areas 0, 1, 2 and none: areas 1, 2, 3 and 0.
    LoadMap(SlabMap(4, {{0, 0}, {0, 1}, {0, 2}, {0, -1}}));
    // The report about a third area is a developer message, so it would not be printed with the
    // fixture's setting.
    Cvar_ForceSet("developer", "1");
    struct Case {
        const char *name;
        int first, last;
        int areanum, areanum2;
    };
    // Leafs come in front-first order: higher x first.
    const Case cases[] = {
        {"one area", 0, 0, 1, 0},
        {"two areas", 0, 1, 2, 1},
        {"a leaf without area adds none", 2, 3, 3, 0},
        {"three areas keep the last other", 0, 2, 3, 1},
    };
    for (const Case &c : cases) {
        // Both states must give the same areas; only the message depends on the level still
        // loading.
        for (ServerStateKind state : {SS_GAME, SS_LOADING}) {
            sv.state = state;
            fake::ConsoleText().clear();
            SharedEdict *e = Span(1, c.first, c.last);
            EXPECT_EQ(e->areanum, c.areanum) << c.name;
            EXPECT_EQ(e->areanum2, c.areanum2) << c.name;
            // Only the last case spans three leafs, so the difference of 2 picks out the one
            // entity that touches three areas.
            const bool warn = state == SS_LOADING && c.last - c.first == 2;
            const std::string msg =
                Com_FormatTemp("Object touching 3 areas at %f %f %f\n", e->absmin[0], e->absmin[1], e->absmin[2]);
            EXPECT_EQ(Occurrences(fake::ConsoleText(), msg), warn ? 1 : 0) << c.name << " " << state;
        }
    }
    sv.state = SS_GAME;
}

TEST_F(WorldTest, EntitiesOutsideTheArrayAreNotLinkedAndQueriesWorkWithoutOne) {
    LoadMap(ArenaMap());
    Player(1, {100, 0, 40});
    // The tree is emptied while the array is still known. Otherwise the player would stay filed,
    // and the queries below would meet an entity that no longer belongs to any array.
    SV_ClearWorld();
    sv.edicts = nullptr;
    sv.edict_size = sv.num_edicts = sv.max_edicts = 0;

    // In use, solid and with a proper box, so the one reason to refuse it is that it lies outside
    // the entity array.
    SharedEdict stray{};
    stray.inuse = 1;
    stray.solid = SOLID_BBOX;
    Set(stray.mins, kPlayerMins);
    Set(stray.maxs, kPlayerMaxs);
    SV_LinkEdict(&stray);
    EXPECT_EQ(stray.area.prev, nullptr);
    EXPECT_EQ(stray.linkcount, 0);
    SV_LinkEdict(nullptr);
    SV_UnlinkEdict(nullptr);

    EXPECT_TRUE(Query({-1000, -500, -100}, {1000, 500, 300}, AREA_SOLID).empty());
    // The world is still loaded, so the trace has to stop at the wall at x = 512 and report entity
    // 0, the world.
    const TraceResult tr = Trace({0, 0, 40}, {600, 0, 40});
    EXPECT_EQ(tr.ent, 0);
    EXPECT_LT(tr.fraction, 1.0f);
    const V3 in_floor = {0, 0, -8};
    EXPECT_EQ(SV_PointContents(in_floor.data()), CONTENTS_SOLID);
    // Neither call has a result to check. They must return without using an entity number, which
    // cannot be worked out without the array.
    PF_SetAreaPortalState(&stray, 1);
    PF_SetAreaPortalState(nullptr, 1);
}

// ---- box queries --------------------------------------------------------------------------

TEST_F(WorldTest, QueriesReadSolidOrTriggerListsAndSkipWhatIsNotSolid) {
    LoadMap(ArenaMap());
    const V3 small_min = {-8, -8, -8}, small_max = {8, 8, 8};
    Place(1, {100, 100, 64}, small_min, small_max);
    Place(2, {100, 100, 64}, small_min, small_max, SOLID_TRIGGER);
    Place(3, {100, 100, 64}, small_min, small_max, SOLID_NOT);
    // Its link stays in the solid list after the change, so the query has to test the solid field
    // when it reads the list and not rely on how the entity was filed.
    Place(4, {0, 0, 64}, small_min, small_max)->solid = SOLID_NOT;   // filed, then made not solid
    Place(5, {0, 0, 64}, small_min, small_max, SOLID_BSP);
    Ent(5)->s.model_index = 1;

    const V3 all_min = {-1000, -500, -100}, all_max = {1000, 500, 300};
    // Entity 5 comes first because it straddles x = 0 and is filed at the root, whose list is read
    // before those of its children.
    EXPECT_EQ(Query(all_min, all_max, AREA_SOLID), (std::vector<int>{5, 1}));
    EXPECT_EQ(Query(all_min, all_max, AREA_TRIGGERS), std::vector<int>{2});
    EXPECT_EQ(Query(all_min, all_max, 7), std::vector<int>{2}) << "any other kind reads the triggers";

    // Touching counts; the bounds are the widened ones (91..109).
    EXPECT_EQ(Query({109, 109, 73}, {200, 200, 200}, AREA_SOLID), std::vector<int>{1});
    EXPECT_TRUE(Query({109.01f, 0, 0}, {200, 200, 200}, AREA_SOLID).empty());
    // The box ends at x = -10 and entity 5 starts at 0 - 8 - 1 = -9, so they miss by one unit
    // although the walk does read the root's list.
    EXPECT_TRUE(Query({-500, -500, 0}, {-10, 500, 200}, AREA_SOLID).empty());
}

// A full list ends the reading of the current node, but the walk goes on into the children. Each
// node that still has a matching entity then reports again.
TEST_F(WorldTest, FullListsReportMaxcountAndStillVisitTheOtherNodes) {
    LoadMap(ArenaMap());
    const V3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    const AreaNode *root = &sv_areanodes[0];
    // Root: 1, 2, 3 (straddling x = 0); first child: 4, 5 (x > 0, straddling
    // y = 0); second child: 6 (x < 0).
    for (int n = 1; n <= 3; n++)
        ASSERT_EQ(NodeOf(Place(n, {0, 100.0f * n, 64}, mins, maxs)), root);
    for (int n = 4; n <= 5; n++)
        ASSERT_EQ(NodeOf(Place(n, {100.0f * n, 0, 64}, mins, maxs)), root->children[0]);
    ASSERT_EQ(NodeOf(Place(6, {-400, 0, 64}, mins, maxs)), root->children[1]);

    struct Case {
        int maxcount;
        std::vector<int> want;
        int reports;
    };
    // With room for 4, the root stores 1, 2 and 3 and the first child stores 4. Entity 5 causes
    // one report there and entity 6 a second one in the other child. With room for 2, the root
    // reports as well, which makes three.
    const Case cases[] = {
        {6, {1, 2, 3, 4, 5, 6}, 0},
        {5, {1, 2, 3, 4, 5}, 1},
        {4, {1, 2, 3, 4}, 2},
        {3, {1, 2, 3}, 2},       // full at the root's end: only the children report
        {2, {1, 2}, 3},          // every node with one more reports once
        {0, {}, 3},
        {-3, {}, 3},             // a negative maximum stores nothing
    };
    for (const Case &c : cases) {
        fake::ConsoleText().clear();
        EXPECT_EQ(Query({-1000, -500, -100}, {1000, 500, 300}, AREA_SOLID, c.maxcount), c.want) << c.maxcount;
        EXPECT_EQ(Occurrences(fake::ConsoleText(), kMaxcount), c.reports) << c.maxcount;
    }
}

// ---- traces -------------------------------------------------------------------------------

TEST_F(WorldTest, PassEntityOwnersAndOwnedEntitiesAreSkippedBothWays) {
    // Four boxes stand in a row along x: the player at -200, its rocket at -100, the player's
    // owner at 0 and a stranger at 200. Each trace runs past them in that order, so the number hit
    // shows exactly which boxes were skipped.
    LoadMap(ArenaMap());
    SharedEdict *player = Player(1, {-200, 0, 40});
    SharedEdict *rocket = Place(2, {-100, 0, 40}, {-4, -4, -4}, {4, 4, 4});
    SharedEdict *owner = Place(3, {0, 0, 40}, {-16, -16, -16}, {16, 16, 16});
    SharedEdict *other = Player(4, {200, 0, 40});
    // Ownership is tested in both directions: the trace skips what the pass entity owns and also
    // the entity that owns it. It reaches one step only, so the rocket does not skip the player's
    // owner.
    rocket->owner = player;
    player->owner = owner;

    struct Case {
        const char *name;
        SharedEdict *pass;
        int want;
    };
    const Case cases[] = {
        {"no pass entity: the first in the way", nullptr, 1},
        {"the player: not itself, its rocket or its owner", player, 4},
        {"the rocket: not itself or the one who fired it", rocket, 3},
        {"the owner: not itself or what it owns", owner, 2},
        {"an unrelated entity: only itself", other, 1},
    };
    for (const Case &c : cases) {
        const TraceResult tr = Trace({-300, 0, 40}, {400, 0, 40}, c.pass);
        EXPECT_EQ(tr.ent, c.want) << c.name;
        EXPECT_LT(tr.fraction, 1.0f) << c.name;
        EXPECT_EQ(tr.contents, CONTENTS_BODY) << c.name;
    }
    // Past every entity, the wall at x = 512.
    rocket->owner = nullptr;
    // The stranger now belongs to the player and is skipped, while the rocket has lost its owner
    // and blocks the way again.
    other->owner = player;
    const TraceResult wall = Trace({-300, 0, 40}, {600, 0, 40}, player, kMaskShot, kPlayerMins.data(),
                                   kPlayerMaxs.data());
    EXPECT_EQ(wall.ent, 2);   // the rocket, no longer the player's
    // Starts beyond the rocket, whose box ends at x = -96. What remains in the way is the player's
    // owner and what the player owns, so the trace reaches the wall.
    const TraceResult through = Trace({-50, 0, 40}, {600, 0, 40}, player);
    EXPECT_EQ(through.ent, 0);
    EXPECT_NEAR(through.endpos[0], 512.0f, 0.05f);
}

TEST_F(WorldTest, CorpsesStopOnlyTracesWhoseMaskHasTheCorpseBit) {
    LoadMap(ArenaMap());
    SharedEdict *corpse = Place(1, {100, 0, 16}, {-16, -16, -24}, {16, 16, -8});
    // A second effect bit is set too, so the corpse flag has to be tested as a bit and not by
    // comparing the whole field.
    corpse->s.effects = EF_CORPSE | 0x1;
    struct Case {
        int mask;
        int want;
    };
    // The corpse bit only lets the entity be considered. Its box still has body contents, so a
    // mask with the corpse bit but without the body bit goes through it to the wall.
    const Case cases[] = {
        {kMaskShot, 0},
        {kMaskShot | CONTENTS_CORPSE, 1},
        {CONTENTS_SOLID | CONTENTS_CORPSE, 0},    // the box itself is body contents
    };
    for (const Case &c : cases) {
        // At z = 0.5 the line is just above the floor and still inside the corpse box, which
        // reaches from 16 - 24 = -8 to 16 - 8 = 8.
        const TraceResult tr = Trace({0, 0, 0.5f}, {600, 0, 0.5f}, nullptr, c.mask);
        EXPECT_EQ(tr.ent, c.want) << std::hex << c.mask;
        EXPECT_LT(tr.fraction, 1.0f);
    }
}

TEST_F(WorldTest, AWorldHitAtTheStartSkipsTheEntities) {
    LoadMap(ArenaMap());
    Place(1, {520, 0, 40}, {-16, -16, -16}, {16, 16, 16});   // inside the wall
    Place(2, {200, 0, 40}, {-16, -16, -16}, {16, 16, 16});   // in the open
    Place(3, {520, 0, 40}, {-64, -64, -64}, {64, 64, 64});   // holds the whole sweep below

    // A point inside both the wall and entity 1. The world is traced first and its result stands,
    // so the entity is not reported although it is solid there too.
    const TraceResult in_wall = Trace({520, 0, 40}, {520, 0, 40});
    EXPECT_EQ(in_wall.fraction, 0.0f);
    EXPECT_TRUE(in_wall.allsolid);
    EXPECT_EQ(in_wall.ent, 0);
    EXPECT_EQ(in_wall.contents, CONTENTS_SOLID);

    // Closer to the wall than the epsilon and moving into it: fraction 0 at
    // once, though entity 3 would report the move all in solid.
    const V3 mins = {-16, -16, -16}, maxs = {16, 16, 16};
    // The front of the box is at 495.99 + 16 = 511.99, just 0.01 short of the wall. The trace
    // therefore ends at fraction 0 without starting in solid, which is different from the case
    // above but must skip the entities as well.
    const TraceResult flush = Trace({495.99f, 0, 40}, {530, 0, 40}, nullptr, kMaskShot, mins.data(), maxs.data());
    EXPECT_EQ(flush.fraction, 0.0f);
    EXPECT_FALSE(flush.allsolid);
    EXPECT_EQ(flush.ent, 0);

    // Here the world lets the point through, so the entities are tried, and entity 2 holds it.
    const TraceResult in_open = Trace({200, 0, 40}, {200, 0, 40});
    EXPECT_TRUE(in_open.allsolid);
    EXPECT_EQ(in_open.ent, 2);
    EXPECT_EQ(in_open.contents, CONTENTS_BODY);
}

TEST_F(WorldTest, SolidStartsSetStartsolidAndAllsolidEndsTheSearch) {
    LoadMap(ArenaMap());
    Place(1, {100, 0, 40}, {-16, -16, -16}, {16, 16, 16});
    Place(2, {100, 0, 40}, {-32, -32, -32}, {32, 32, 32});   // same node, later in its list

    // Leaving entity 1 towards the wall: the wall stays the hit, the start is solid.
    const TraceResult leaving = Trace({100, 0, 40}, {600, 0, 40});
    // An entity that the trace starts in and leaves marks the start as solid, but it must not
    // replace the farther hit or shorten the move.
    EXPECT_TRUE(leaving.startsolid);
    EXPECT_FALSE(leaving.allsolid);
    EXPECT_EQ(leaving.ent, 0);
    EXPECT_NEAR(leaving.endpos[0], 512.0f, 0.05f);

    // Inside both: the first all-solid result stands.
    const TraceResult inside = Trace({100, 0, 40}, {101, 0, 40});
    // The move of 1 unit stays inside both boxes. The search stops at the first all-solid answer,
    // so entity 1, earlier in the list, is named and not 2.
    EXPECT_TRUE(inside.allsolid);
    EXPECT_EQ(inside.ent, 1);

    // A nearer entity wins over a farther one whatever the list order.
    Place(3, {300, 0, 40}, {-8, -8, -8}, {8, 8, 8});
    // Linked after entity 3, so it comes later in the list although it is nearer. Its front face
    // is at 250 - 8 = 242.
    Place(4, {250, 0, 40}, {-8, -8, -8}, {8, 8, 8});
    const TraceResult nearer = Trace({150, 0, 40}, {600, 0, 40});
    EXPECT_EQ(nearer.ent, 4);
    EXPECT_NEAR(nearer.endpos[0], 242.0f, 0.05f);
    EXPECT_FALSE(nearer.startsolid);

    // A null result pointer must simply make the call return.
    SV_Trace(nullptr, V3{0, 0, 40}.data(), nullptr, nullptr, V3{1, 0, 40}.data(), nullptr, kMaskShot);
}

TEST_F(WorldTest, InlineModelsTurnWithTheirAnglesAndBoxesDoNot) {
    LoadMap(ArenaMap());
    vec3_t mins, maxs;
    CM_InlineModelBounds(CM_InlineModel(1), mins, maxs);
    // Around x = 300 the straight slab covers 292 to 308, so the line at x = 340 misses it. Turned
    // by 90 degrees it covers 236 to 364 in x and -8 to 8 in y, and the line now crosses it.
    struct Case {
        const char *name;
        int solid;
        V3 angles;
        bool hit;
    };
    // The slab lies along y; turned a quarter about z it lies along x and
    // crosses the line x = 340.
    const Case cases[] = {
        {"inline model, straight", SOLID_BSP, {0, 0, 0}, false},
        {"inline model, turned", SOLID_BSP, {0, 90, 0}, true},
        {"box with the same angles", SOLID_BBOX, {0, 90, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedEdict *e = Door(1, {300, 0, 0}, c.angles, c.solid);
        const TraceResult tr = Trace({340, -200, 64}, {340, 200, 64});
        const V3 inside = {340, 0, 64};
        const int contents = SV_PointContents(inside.data());
        if (c.hit) {
            EXPECT_EQ(tr.ent, 1);
            // From y = -200 the near face at -8 is 192 units away on a path of 400, so the
            // fraction is 0.48.
            EXPECT_NEAR(tr.fraction, (200.0f - 8.0f) / 400.0f, 1e-3f);
            EXPECT_NEAR(tr.endpos[1], -8.0f, 0.05f);
            EXPECT_NEAR(tr.plane.normal[0], 0.0f, 1e-5f);
            // The normal has to be turned back into world space. It faces the start of the trace,
            // along negative y.
            EXPECT_NEAR(tr.plane.normal[1], -1.0f, 1e-5f);
            EXPECT_EQ(contents, CONTENTS_SOLID);
        } else {
            EXPECT_EQ(tr.ent, 0);
            EXPECT_EQ(tr.fraction, 1.0f);
            EXPECT_EQ(contents, 0);
        }
        SV_UnlinkEdict(e);
    }
}

TEST_F(WorldTest, PointContentsOrsTheWorldWithEveryEntityHull) {
    LoadMap(ArenaMap());
    Place(1, {100, 0, 0}, {-16, -16, -16}, {16, 16, 16});   // half in the floor
    Door(2, {-300, 0, 0}, {0, 0, 0});
    Place(3, {200, 0, 40}, {-8, -8, -8}, {8, 8, 8}, SOLID_TRIGGER);
    struct Case {
        V3 p;
        int want;
    };
    // Bounds only pick the candidates; the hull then decides. That is why the point at y = 65.5
    // gives 0 although it lies inside the door's widened box, whose brush ends at 64. At (100, 0,
    // -8) the floor and the entity both apply, and their bits are joined.
    const Case cases[] = {
        {{0, 0, 64}, 0},
        {{0, 0, -8}, CONTENTS_SOLID},
        {{100, 0, 8}, CONTENTS_BODY},
        {{100, 0, -8}, CONTENTS_SOLID | CONTENTS_BODY},
        {{-300, 30, 64}, CONTENTS_SOLID},       // the door's brush
        {{-300, 65.5f, 64}, 0},                 // inside its widened bounds only
        {{200, 0, 40}, 0},                      // triggers have no contents here
    };
    for (const Case &c : cases)
        EXPECT_EQ(SV_PointContents(c.p.data()), c.want) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

// ---- area portals -------------------------------------------------------------------------

TEST_F(WorldTest, ADoorOpensAndClosesThePortalBetweenItsTwoAreas) {
    LoadMap(bspw::MakeTwoAreaMap());
    SharedEdict *door = Ent(7);
    door->s.model_index = 1;
    vec3_t mins, maxs;
    CM_InlineModelBounds(CM_InlineModel(1), mins, maxs);
    Place(7, kZero, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, SOLID_BSP);
    // The door has to touch both areas, because opening a portal needs one on each side. If the
    // map or the link gave it a single area, the checks below would say nothing.
    ASSERT_NE(door->areanum, 0);
    ASSERT_NE(door->areanum2, 0);
    EXPECT_NE(door->areanum, door->areanum2);
    SharedEdict *lamp = Place(8, {100, 0, 64}, {-4, -4, -4}, {4, 4, 4});
    EXPECT_EQ(lamp->areanum2, 0);

    EXPECT_FALSE(CM_AreasConnected(1, 2));
    PF_SetAreaPortalState(lamp, 1);     // one area: nothing to open
    EXPECT_FALSE(CM_AreasConnected(1, 2));
    PF_SetAreaPortalState(door, 1);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    PF_SetAreaPortalState(door, 0);
    EXPECT_FALSE(CM_AreasConnected(1, 2));

    // The portal is the entity's number: a second door is a second portal.
    Ent(9)->s.model_index = 1;
    SharedEdict *door2 = Place(9, kZero, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, SOLID_BSP);
    PF_SetAreaPortalState(door, 1);
    // Closing the second door's portal must not disturb the first. The areas stay connected as
    // long as one open portal joins them, and part when the first door closes as well.
    PF_SetAreaPortalState(door2, 0);
    EXPECT_TRUE(CM_AreasConnected(1, 2));
    PF_SetAreaPortalState(door, 0);
    EXPECT_FALSE(CM_AreasConnected(1, 2));
}

TEST_F(WorldTest, AnInlineModelEntityWithoutAnInlineModelIsFatal) {
    LoadMap(ArenaMap());
    SharedEdict *e = Ent(1);
    e->s.model_index = 2;   // the arena has models 0 and 1
    // Linking accepts the bad index, since an entity without angles does not need its model there.
    // The error comes when the trace asks for the entity's hull.
    Place(1, {100, 0, 40}, {-8, -8, -8}, {8, 8, 8}, SOLID_BSP);
    // Runs in a child process, because the error ends the program. The test process itself never
    // makes the failing call.
    EXPECT_EXIT(Trace({0, 0, 40}, {200, 0, 40}), ::testing::ExitedWithCode(1),
                "Sys_Error: MOVETYPE_PUSH with a non bsp model");
}

// ---- the real maps ----------------------------------------------------------------------

const char *const kCorpus = kOpenArenaPack;
const char *const kRealMaps[] = {"oa_dm1", "q3dm6ish", "ctf_gate1", "oa_bases7"};

#if defined(__SANITIZE_ADDRESS__)
// Divides the number of random cases when the address sanitizer slows the code down: 500 queries
// become 166 and 2000 traces become 666.
constexpr int kScale = 3;
#else
constexpr int kScale = 1;
#endif

// Reuses the entities and globals of WorldTest but loads a real map, named by the test parameter,
// instead of one written by the test.
class WorldRealMap : public WorldTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // A missing map pack fails the test instead of skipping it, so a run cannot pass without
        // having checked the real maps.
        ASSERT_TRUE(std::filesystem::is_regular_file(kCorpus)) << kCorpus << " is missing (openarena-081-maps)";
        std::error_code ec;
        std::filesystem::create_directories("worldcorpus", ec);
        // The link remains in the working folder, so later maps and later runs find it there and
        // do not create it again.
        if (!std::filesystem::exists("worldcorpus/pak1-maps.pk3"))
            std::filesystem::create_symlink(kCorpus, "worldcorpus/pak1-maps.pk3", ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_TRUE(FS_SetGamedir("worldcorpus"));
        Cvar_ForceSet("flushmap", "0");
        const std::string path = std::string("maps/") + GetParam() + ".bsp";
        CMod_LoadBrushModel(path.c_str(), false, nullptr);
        ASSERT_GT(CM_NumLeafs(), 1) << path << " did not load";
        SV_ClearWorld();
    }
};

// What a trace through every entity should give, without the tree.
TraceResult BruteTrace(const cmbench::TraceCase &c, const SharedEdict *const *ents, int count, int mask,
                       std::set<int> *tied) {
    // Takes no pass entity and ignores owners, so it matches only traces called without one. Apart
    // from that it must follow the same rules as SV_Trace, and a change to those rules has to be
    // made here too.
    TraceResult best;
    CM_BoxTrace(&best, c.start, c.end, kPlayerMins.data(), kPlayerMaxs.data(), nullptr, mask);
    best.ent = 0;
    tied->insert(0);
    // The same early end as in SV_Trace: a world hit at fraction 0 leaves the entities untested.
    if (best.fraction == 0.0f)
        return best;
    for (int i = 0; i < count; i++) {
        const SharedEdict *e = ents[i];
        // A null link means the entity is not filed. Triggers are filed, but in lists that traces
        // do not read.
        if (!e->area.prev || e->solid == SOLID_NOT || e->solid == SOLID_TRIGGER)
            continue;
        if ((e->s.effects & EF_CORPSE) && !(mask & CONTENTS_CORPSE))
            continue;
        TraceResult tr;
        // Only inline models pass their angles; a box is traced straight even if its entity is
        // turned.
        CM_TransformedBoxTrace(&tr, c.start, c.end, kPlayerMins.data(), kPlayerMaxs.data(), SV_HullForEntity(e),
                               mask, e->s.origin, e->solid == SOLID_BSP ? e->s.angles : vec3_origin);
        // Only a strictly nearer hit replaces the best one and empties the set of ties. The test
        // after it then adds the new best itself, since its fraction now equals the best.
        if (tr.fraction < best.fraction) {
            tied->clear();
            best = tr;
            best.ent = NUM_FOR_EDICT(e);
        }
        // Several entities can be hit at the same fraction, and the tree meets them in another
        // order than this loop. Any member of this set is therefore a correct answer.
        if (tr.fraction == best.fraction)
            tied->insert(NUM_FOR_EDICT(e));
    }
    return best;
}

TEST_P(WorldRealMap, LinksQueriesAndTracesAgreeWithBruteForce) {
    cmbench::Rng rng(std::hash<std::string>{}(GetParam()));
    std::vector<SharedEdict *> linked;
    // Inline models where the map puts them, some turned about the origin.
    int n = 1;
    // Uses at most 15 inline models, as entities 1 to 15, and leaves the rest of the array for
    // players. Every third model is turned by 30 degrees, so the cube bounds and the turned traces
    // are covered too.
    for (int m = 1; m < CM_NumInlineModels() && n < 16; m++, n++) {
        SharedEdict *e = Ent(n);
        e->s.model_index = m;
        vec3_t mins, maxs;
        CM_InlineModelBounds(CM_InlineModel(m), mins, maxs);
        Set(e->s.angles, {0, m % 3 == 0 ? 30.0f : 0.0f, 0});
        linked.push_back(Place(n, kZero, {mins[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}, SOLID_BSP));
    }
    // Players, triggers and corpses (a trace without the corpse bit passes
    // them) at open points.
    for (; n < kCount - 1; n++) {
        vec3_t at;
        ASSERT_TRUE(cmbench::RandomOpenPoint(rng, kPlayerMins.data(), kPlayerMaxs.data(), at));
        // Every seventh entity is a trigger and every fifth a corpse, so both lists and the corpse
        // rule are used on each map.
        const int solid = n % 7 == 0 ? SOLID_TRIGGER : SOLID_BBOX;
        Ent(n)->s.effects = n % 5 == 0 ? EF_CORPSE : 0;
        SharedEdict *e = Place(n, {at[0], at[1], at[2]}, kPlayerMins, kPlayerMaxs, solid);
        linked.push_back(e);

        // The player's box contains its origin, so the origin's cluster must be among the entity's
        // clusters. If the list was given up, the head node must be visible from that cluster,
        // since a cluster sees itself.
        const int leaf = CM_PointLeafnum(at);
        const int cluster = CM_LeafCluster(leaf);
        ASSERT_NE(e->num_clusters, 0);
        if (e->num_clusters > 0) {
            EXPECT_NE(std::find(e->clusternums, e->clusternums + e->num_clusters, cluster),
                      e->clusternums + e->num_clusters);
        } else {
            EXPECT_TRUE(CM_HeadnodeVisible(e->headnode, CM_ClusterPVS(cluster)));
        }
        if (CM_LeafArea(leaf) != 0) {
            EXPECT_NE(e->areanum, 0);
        }
        ASSERT_NE(NodeOf(e), nullptr);
    }
    // One box over the whole map.
    {
        vec3_t wmins, wmaxs;
        CM_InlineModelBounds(CM_InlineModel(0), wmins, wmaxs);
        // Not solid, so it gets bounds and clusters but is filed in no list and cannot affect the
        // queries and traces below. It covers far more leafs than an entity may list, so the head
        // node has to stand in.
        SharedEdict *all = Place(n, {0, 0, 0}, {wmins[0], wmins[1], wmins[2]}, {wmaxs[0], wmaxs[1], wmaxs[2]},
                                 SOLID_NOT);
        int leafs[MAX_TOTAL_ENT_LEAFS];
        int top = -2;
        CM_BoxLeafnums(all->absmin, all->absmax, leafs, MAX_TOTAL_ENT_LEAFS, &top);
        EXPECT_EQ(all->num_clusters, -1);
        EXPECT_EQ(all->headnode, top);
        EXPECT_EQ(NodeOf(all), nullptr);
    }

    // Box queries: exactly the filed entities whose bounds touch the box.
    for (int q = 0; q < 500 / kScale; q++) {
        V3 mins, maxs;
        vec3_t centre;
        ASSERT_TRUE(cmbench::RandomOpenPoint(rng, vec3_origin, vec3_origin, centre));
        for (int j = 0; j < 3; j++) {
            // Each axis gets its own random size. Every tenth query may reach 2048 units from the
            // centre, which takes in many tree nodes at once; the others stay within 256.
            const float half = rng.Range(0, q % 10 == 0 ? 2048.0f : 256.0f);
            mins[j] = centre[j] - half;
            maxs[j] = centre[j] + half;
        }
        for (int kind : {AREA_SOLID, AREA_TRIGGERS}) {
            std::vector<int> got = Query(mins, maxs, kind);
            std::vector<int> want;
            for (SharedEdict *e : linked) {
                // A solid query expects everything except triggers, and a trigger query only
                // triggers. Corpses count as solid here, because box queries do not look at
                // effects.
                const bool listed = (e->solid == SOLID_TRIGGER) == (kind == AREA_TRIGGERS);
                if (listed && BoundsIntersect(e->absmin, e->absmax, mins.data(), maxs.data()))
                    want.push_back(NUM_FOR_EDICT(e));
            }
            // The tree returns entities in the order of its walk, while the expected list rises by
            // entity number, as linked was filled. Sorting also keeps duplicates, so an entity
            // returned twice would fail.
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, want) << "query " << q << " kind " << kind;
        }
    }

    // Traces: the nearest of the world and every entity.
    std::vector<SharedEdict *> everyone;
    // Includes the box over the whole map, which the brute-force trace skips because it is not
    // filed.
    for (int i = 1; i < kCount; i++)
        everyone.push_back(Ent(i));
    const auto cases = cmbench::MakeTraces(2000 / kScale, 384.0f, rng.Next(), kPlayerMins.data(), kPlayerMaxs.data());
    ASSERT_GT(cases.size(), 100u);
    int entity_hits = 0;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const auto &c = cases[i];
        std::set<int> tied;
        const TraceResult want = BruteTrace(c, everyone.data(), static_cast<int>(everyone.size()), kMaskShot, &tied);
        TraceResult got;
        SV_Trace(&got, c.start, kPlayerMins.data(), kPlayerMaxs.data(), c.end, nullptr, kMaskShot);
        // Once a trace is all in solid, the search may stop at whichever entity came first, so
        // fraction and entity depend on the order. Only the all-solid flag has to agree.
        if (want.allsolid || got.allsolid) {
            EXPECT_TRUE(got.allsolid) << "trace " << i;
            continue;
        }
        // Compared exactly, without a tolerance: both sides run the same collision code on the
        // same numbers, so a difference means that the tree missed or added an entity.
        ASSERT_EQ(got.fraction, want.fraction) << "trace " << i;
        EXPECT_TRUE(tied.count(got.ent)) << "trace " << i << " hit " << got.ent << " want " << want.ent;
        entity_hits += got.ent != 0;
    }
    // Without a single entity hit, the comparisons above would have tested the world alone.
    EXPECT_GT(entity_hits, 0);
    RecordProperty("entity_hits", entity_hits);
}

// Names each instance after its map. gtest accepts only letters, digits and underscores there, so
// a map name added to the list has to keep to them.
INSTANTIATE_TEST_SUITE_P(OpenArena, WorldRealMap, ::testing::ValuesIn(kRealMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
