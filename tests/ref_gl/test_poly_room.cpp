// Decal fragments cut from a written map loaded by the renderer's map
// loader: a closed room 256 x 128 x 128 whose six inner faces are quads of
// two triangles split along the diagonal from their first corner. A mark on
// the floor, one in a corner reaching three faces, the limits that discard a
// query, and the shader flags and contents that take no marks.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"

namespace {

constexpr int kMaxVerts = 384;
constexpr int kMaxFragments = 128;

class FragmentRoom : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(), "");
        r_refdef = RefDef{};
    }

    // The room with its shader's flags and contents as given, loaded under a
    // name of its own so that no earlier load is found again.
    static void LoadRoom(int surfaceFlags = 0, int contents = 1) {
        static int loads;
        bspw::Drawing d;
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {0, 0, 0}, {256, 128, 128}, false);
        m.shaders[0].surface_flags = surfaceFlags;
        m.shaders[0].contents = contents;
        rmap::LoadWorld(m, d, "room" + std::to_string(loads++));
        ASSERT_NE(r_worldbrushmodel, nullptr);
        ASSERT_EQ(r_worldbrushmodel->numSurfaces, 6);
    }

    int Query(const vec3_t origin, float radius, const vec3_t axis[3], int maxVerts = kMaxVerts,
              int maxFragments = kMaxFragments) {
        return R_GetClippedFragments(origin, radius, axis, maxVerts, verts, maxFragments, fragments);
    }

    // The fragments whose every vertex lies on the plane coordinate
    // `axis` = value.
    int OnPlane(int count, int axis, float value) const {
        int n = 0;
        for (int f = 0; f < count; f++) {
            bool on = true;
            for (int v = 0; v < fragments[f].numVerts; v++)
                on = on && std::fabs(verts[fragments[f].firstVert + v][axis] - value) < 1e-3f;
            n += on;
        }
        return n;
    }

    // Whether every vertex of the fragments lies in the box (to the clip's
    // tolerance).
    bool InBox(int count, const vec3_t origin, float radius, const vec3_t axis[3]) const {
        for (int f = 0; f < count; f++)
            for (int v = 0; v < fragments[f].numVerts; v++) {
                vec3_t d;
                VectorSubtract(verts[fragments[f].firstVert + v], origin, d);
                for (int i = 0; i < 3; i++)
                    if (std::fabs(DotProduct(d, axis[i])) > radius + 0.11f)
                        return false;
            }
        return true;
    }

    vec3_t verts[kMaxVerts];
    ClippedFragment fragments[kMaxFragments];
};

// A shot's mark in the corner at the room's origin, projected into it.
struct CornerMark {
    vec3_t origin = {8, 8, 8};
    vec3_t axis[3];
    CornerMark() {
        VectorSet(axis[0], 1, 1, 1);
        VectorNormalize(axis[0]);
        MakeNormalVectors(axis[0], axis[1], axis[2]);
    }
};

}  // namespace

TEST_F(FragmentRoom, AMarkOnTheFloorIsCutFromItsTwoTriangles) {
    LoadRoom();
    const vec3_t origin = {128, 64, 0};
    const vec3_t up[3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    // The diagonal y = x / 2 runs through the mark and leaves its square by
    // the sides x = 112 and x = 144: each half is a four-cornered fragment.
    ASSERT_EQ(Query(origin, 16, up), 2);
    for (int f = 0; f < 2; f++) {
        EXPECT_EQ(fragments[f].numVerts, 4) << f;
        EXPECT_EQ(fragments[f].firstVert, 4 * f) << f;
    }
    EXPECT_EQ(OnPlane(2, 2, 0), 2);
    EXPECT_TRUE(InBox(2, origin, 16, up));

    // Looking along a wall's normal from there touches nothing that faces
    // that way; the same mark on the ceiling's side of the room neither.
    const vec3_t east[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(Query(origin, 16, east), 0);
    const vec3_t down[3] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(Query(origin, 16, down), 0);
}

TEST_F(FragmentRoom, AMarkInACornerReachesTheFloorAndBothWalls) {
    LoadRoom();
    const CornerMark mark;
    // The floor's and the -X wall's diagonals start at the corner, so both
    // triangles of each meet there; the -Y wall's runs from the far end, so
    // only one of its triangles reaches it.
    const int count = Query(mark.origin, 16, mark.axis);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(OnPlane(count, 2, 0), 2);
    EXPECT_EQ(OnPlane(count, 0, 0), 2);
    EXPECT_EQ(OnPlane(count, 1, 0), 1);
    EXPECT_TRUE(InBox(count, mark.origin, 16, mark.axis));
    int total = 0;
    for (int f = 0; f < count; f++) {
        EXPECT_GE(fragments[f].numVerts, 3) << f;
        EXPECT_EQ(fragments[f].firstVert, total) << f;
        total += fragments[f].numVerts;
    }

    // Filling either array discards the query; one more slot keeps it.
    EXPECT_EQ(Query(mark.origin, 16, mark.axis, kMaxVerts, 5), 0);
    EXPECT_EQ(Query(mark.origin, 16, mark.axis, kMaxVerts, 6), 5);
    EXPECT_EQ(Query(mark.origin, 16, mark.axis, total, kMaxFragments), 0);
    EXPECT_EQ(Query(mark.origin, 16, mark.axis, total + 1, kMaxFragments), 5);
    EXPECT_EQ(Query(mark.origin, 16, mark.axis, kMaxVerts, 1), 0);
}

TEST_F(FragmentRoom, FacesThatTakeNoMarksGiveNoFragments) {
    struct Case {
        int flags, contents;
        int fragments;
    };
    const Case cases[] = {
        {0, 1, 5},
        {0x10, 1, 0},    // no impact
        {0x20, 1, 0},    // no marks
        {0x40, 1, 5},    // any other flag
        {0, 32, 0},      // not solid
        {0, 1 | 32, 5},
    };
    const CornerMark mark;
    for (const Case &c : cases) {
        LoadRoom(c.flags, c.contents);
        EXPECT_EQ(Query(mark.origin, 16, mark.axis), c.fragments) << c.flags << " " << c.contents;
    }
}
