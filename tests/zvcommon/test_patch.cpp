// Curved patches: flatness levels, Bezier evaluation of control grids,
// facet brushes of triangles and the collision patches built from them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zvcommon/cmodel.h"
#include "zvcommon/mem.h"
#include "zvcommon/patch.h"

namespace {

void Set4(vec4_t v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = 0.0f;
}

// A width x height control grid over x = column * step, y = row * step,
// z = height(column, row).
std::vector<float> Grid(int width, int height, float step, float (*z)(int, int)) {
    std::vector<float> out;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            out.insert(out.end(), {c * step, r * step, z(c, r), 0.0f});
    return out;
}

const vec4_t *Points(const std::vector<float> &g) { return reinterpret_cast<const vec4_t *>(g.data()); }

float Flat(int, int) { return 0.0f; }
float MiddleRowUp20(int, int r) { return r == 1 ? 20.0f : 0.0f; }
float MiddleColumnUp20(int c, int) { return c == 1 ? 20.0f : 0.0f; }

TEST(PatchTest, QuadraticEndsAndMiddle) {
    vec4_t p0, p1, p2, out;
    Set4(p0, 0, 0, 0);
    Set4(p1, 10, 20, -4);
    Set4(p2, 40, 0, 8);
    p0[3] = 1.0f;
    p2[3] = 3.0f;
    Patch_EvaluateQuadratic(0.0f, p0, p1, p2, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
    Patch_EvaluateQuadratic(1.0f, p0, p1, p2, out);
    EXPECT_EQ(out[0], 40.0f);
    EXPECT_EQ(out[2], 8.0f);
    EXPECT_EQ(out[3], 3.0f);
    Patch_EvaluateQuadratic(0.5f, p0, p1, p2, out);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], (p0[i] + 2.0f * p1[i] + p2[i]) / 4.0f) << i;
}

TEST(PatchTest, FlatnessDepthOfOneCurve) {
    vec4_t a, b, c;
    Set4(a, 0, 0, 0);
    Set4(c, 100, 0, 0);
    Set4(b, 50, 0, 0);
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), 0);
    Set4(b, 30, 10, 0);   // off the chord by 10: within the tolerance
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), 0);
    Set4(b, 50, 20, 0);   // 20 out: one split brings each half to 5
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), 1);
    EXPECT_EQ(Patch_FlatnessTest(4.0f, a, b, c), 2);
    // Ends that coincide need nothing.
    Set4(c, 0, 0, 0);
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), 0);
    // Absurd curves stop at the depth cap, and NaN stops at once.
    Set4(c, 100, 0, 0);
    Set4(b, 50, 1.0e30f, 0);
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), PATCH_MAX_FLATNESS_DEPTH);
    Set4(b, std::numeric_limits<float>::quiet_NaN(), 0, 0);
    EXPECT_EQ(Patch_FlatnessTest(15.0f, a, b, c), 0);
}

TEST(PatchTest, LevelsFollowRowsAndColumns) {
    int levels[2] = {-1, -1};
    const int size[2] = {3, 3};
    Patch_GetFlatness(15.0f, Points(Grid(3, 3, 32, Flat)), size, levels);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[1], 0);
    // The middle row raised bends the columns: the t level.
    Patch_GetFlatness(15.0f, Points(Grid(3, 3, 32, MiddleRowUp20)), size, levels);
    EXPECT_EQ(levels[0], 0);
    EXPECT_GE(levels[1], 1);
    Patch_GetFlatness(15.0f, Points(Grid(3, 3, 32, MiddleColumnUp20)), size, levels);
    EXPECT_GE(levels[0], 1);
    EXPECT_EQ(levels[1], 0);
    // The largest over all control patches: only the second of a 5 x 3 bulges.
    const int wide[2] = {5, 3};
    const std::vector<float> g = Grid(5, 3, 32, [](int c, int) { return c == 3 ? 60.0f : 0.0f; });
    Patch_GetFlatness(15.0f, Points(g), wide, levels);
    EXPECT_EQ(levels[0], Patch_FlatnessTest(15.0f, Points(g)[2], Points(g)[3], Points(g)[4]));
    EXPECT_GE(levels[0], 1);
    EXPECT_EQ(levels[1], 0);
}

TEST(PatchTest, EvaluatedGridSharesEdgesBetweenControlPatches) {
    const std::vector<float> g = Grid(5, 3, 32, [](int c, int r) { return static_cast<float>(c * 7 + r * 3); });
    const vec4_t *cp = Points(g);
    const int size[2] = {5, 3};
    const int steps[2] = {2, 1};   // levels (1, 0): a grid of 5 x 2
    vec4_t out[5 * 2 + 1];
    out[10][0] = 12345.0f;         // guard past the grid
    Patch_Evaluate(cp, size, steps, out);
    EXPECT_EQ(out[10][0], 12345.0f);

    // Row 0 is control row 0: its five points at s = 0, 1/2 of each patch.
    for (int c = 0; c < 5; c += 2)
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(out[c][i], cp[c][i]) << c;
    vec4_t mid;
    Patch_EvaluateQuadratic(0.5f, cp[0], cp[1], cp[2], mid);
    EXPECT_EQ(out[1][2], mid[2]);
    // Row 1 is the last control row (t = 1).
    for (int c = 0; c < 5; c += 2)
        EXPECT_EQ(out[5 + c][2], cp[10 + c][2]) << c;
}

TEST(PatchTest, FlatFloorTriangleGetsFiveBevelsItsPlaneAndTheDiagonal) {
    FacetBuild f;
    const vec3_t a = {0, 0, 0}, b = {0, 64, 0}, c = {64, 0, 0};
    ASSERT_EQ(CM_CreateFacetBrush(&f, a, b, c), 7);
    struct Want {
        float n[3];
        float dist;
        int type;
    };
    const float h = std::sqrt(0.5f);
    const Want want[7] = {
        {{-1, 0, 0}, 0, 3}, {{1, 0, 0}, 64, 0}, {{0, -1, 0}, 0, 3}, {{0, 1, 0}, 64, 1},
        {{0, 0, -1}, 0, 3}, {{0, 0, 1}, 0, 2},  {{h, h, 0}, 64 * h, 3},
    };
    for (int i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(f.planes[i].normal[j], want[i].n[j], 1e-6f);
        EXPECT_NEAR(f.planes[i].dist, want[i].dist, 1e-3f);
        EXPECT_EQ(f.planes[i].type, want[i].type);
    }
    EXPECT_EQ(f.planes[4].signbits, 4);
}

TEST(PatchTest, TiltedTriangleLiesInsideItsFacet) {
    FacetBuild f;
    const vec3_t p[3] = {{10, 20, 30}, {-40, 75, 12}, {33, -8, 90}};
    const int n = CM_CreateFacetBrush(&f, p[0], p[1], p[2]);
    ASSERT_GT(n, 7);
    ASSERT_LE(n, MAX_FACET_SIDES);
    for (int i = 0; i < n; i++)
        for (const auto &v : p)
            EXPECT_LE(DotProduct(f.planes[i].normal, v) - f.planes[i].dist, 0.1f) << i;
    // Three points on a line give no facet.
    const vec3_t q[3] = {{0, 0, 0}, {10, 10, 10}, {20, 20, 20}};
    EXPECT_EQ(CM_CreateFacetBrush(&f, q[0], q[1], q[2]), 0);
}

class PatchBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tempMemPool)
            Memory_Init();
        pool = Mem_AllocPool(nullptr, "patch test", 0);
    }
    void TearDown() override { Mem_FreePool(&pool); }
    MemPool *pool = nullptr;
};

TEST_F(PatchBuildTest, FlatPatchMakesTwoFacetsInWidenedBounds) {
    const ShaderRef shader = {CONTENTS_SOLID, 0x40};
    const int size[2] = {3, 3};
    CPatch patch;
    CM_CreatePatch(&patch, &shader, Points(Grid(3, 3, 32, Flat)), size, pool);
    ASSERT_EQ(patch.numfacets, 2);
    EXPECT_EQ(patch.contents, CONTENTS_SOLID);
    EXPECT_EQ(patch.mins[0], -1.0f);
    EXPECT_EQ(patch.mins[2], -1.0f);
    EXPECT_EQ(patch.maxs[0], 65.0f);
    EXPECT_EQ(patch.maxs[1], 65.0f);
    EXPECT_EQ(patch.maxs[2], 1.0f);
    for (int i = 0; i < 2; i++) {
        const Brush &b = patch.facets[i];
        EXPECT_EQ(b.contents, CONTENTS_SOLID);
        EXPECT_EQ(b.numsides, 7);
        for (int s = 0; s < b.numsides; s++)
            EXPECT_EQ(b.sides[s].surface_flags, 0x40);
    }
}

TEST_F(PatchBuildTest, BulgeRefinesTheGridAndDegeneratePatchesStayEmpty) {
    const ShaderRef shader = {CONTENTS_SOLID, 0};
    const int size[2] = {3, 3};
    CPatch patch;
    CM_CreatePatch(&patch, &shader, Points(Grid(3, 3, 32, MiddleRowUp20)), size, pool);
    int levels[2], grid[2];
    CM_PatchGrid(Points(Grid(3, 3, 32, MiddleRowUp20)), size, levels, grid);
    EXPECT_EQ(grid[0], 2);
    EXPECT_EQ(grid[1], 1 * (1 << levels[1]) + 1);
    EXPECT_EQ(patch.numfacets, 2 * (grid[0] - 1) * (grid[1] - 1));

    // All points in one place: no facet, never collides.
    CM_CreatePatch(&patch, &shader, Points(Grid(3, 3, 0, Flat)), size, pool);
    EXPECT_EQ(patch.numfacets, 0);
    EXPECT_EQ(patch.contents, 0);
    EXPECT_GT(patch.mins[0], patch.maxs[0]);

    // A wild bulge tessellates within the caps.
    CM_PatchGrid(Points(Grid(3, 3, 32, [](int, int r) { return r == 1 ? 1.0e9f : 0.0f; })), size, levels, grid);
    EXPECT_LE(levels[1], CM_MAX_PATCH_LEVEL);
    EXPECT_LE(grid[1], CM_MAX_PATCH_GRID);
}

}  // namespace
