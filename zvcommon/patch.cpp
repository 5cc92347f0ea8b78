// Curved patches: quadratic Bezier tessellation and the facet brushes the
// collision model builds from the tessellated grid.

#include "zvcommon/patch.h"

#include <algorithm>
#include <cstring>

#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

namespace {

// The depth the curve needs, but never more than depthleft: the test splits
// both halves, so every level doubles its work.
int FlatnessTest_r(float maxflat, const float *p0, const float *p1, const float *p2, int depthleft) {
    // Measures how far the middle control point lies from the line through the end points.
    // Coincident ends give no direction to measure against, and the curve counts as flat.
    vec3_t t;
    VectorSubtract(p2, p0, t);
    if (VectorNormalize(t) == 0.0f)
        return 0;

    vec3_t v;
    // Taking away the part of v along the chord leaves the perpendicular offset. For ends (0,0,0)
    // and (16,0,0) with middle (8,16,0), d is 8 and the offset is 16.
    VectorSubtract(p1, p0, v);
    const float d = DotProduct(v, t);
    v[0] -= d * t[0];
    v[1] -= d * t[1];
    v[2] -= d * t[2];
    // Written so that a NaN length ends the descent too.
    if (!(VectorLength(v) > maxflat) || depthleft <= 0)
        return 0;

    // Splits the curve at its midpoint: p0, q1, m and m, q2, p2 are the control points of the two
    // halves. In the example above q1 is (4,8,0) and m is (8,8,0), so each half is only about 2.8
    // off its chord, and a maxflat of 4 gives depth 1.
    vec3_t q1, q2, m;
    for (int i = 0; i < 3; i++) {
        q1[i] = (p0[i] + p1[i]) * 0.5f;
        q2[i] = (p1[i] + p2[i]) * 0.5f;
    }
    for (int i = 0; i < 3; i++)
        m[i] = (q1[i] + q2[i]) * 0.5f;

    const int a = FlatnessTest_r(maxflat, p0, q1, m, depthleft - 1);
    const int b = FlatnessTest_r(maxflat, m, q2, p2, depthleft - 1);
    return 1 + std::max(a, b);
}

// Takes the largest depth over every 3x3 sub-patch, levels[0] along the rows and levels[1] down
// the columns. One depth per direction serves the whole patch, so neighbouring sub-patches are
// divided alike along their shared edge.
void GetFlatness(float maxflat, const vec4_t *points, const int size[2], int levels[2], int maxdepth) {
    levels[0] = levels[1] = 0;
    const int w = size[0];
    // Sub-patches share their border control points, hence the step of 2: a width of 5 gives
    // sub-patches at columns 0 and 2.
    for (int y = 0; y + 2 < size[1]; y += 2) {
        for (int x = 0; x + 2 < w; x += 2) {
            const vec4_t *base = points + y * w + x;
            for (int r = 0; r < 3; r++) {
                const vec4_t *row = base + r * w;
                levels[0] = std::max(levels[0], FlatnessTest_r(maxflat, row[0], row[1], row[2], maxdepth));
            }
            for (int c = 0; c < 3; c++) {
                const int f = FlatnessTest_r(maxflat, base[c], base[c + w], base[c + 2 * w], maxdepth);
                levels[1] = std::max(levels[1], f);
            }
        }
    }
}

bool AddFacetPlane(FacetBuild *facet, const vec3_t normal, float dist) {
    // A full array leaves the facet unchanged and returns false, so numplanes never passes
    // MAX_FACET_SIDES.
    if (facet->numplanes >= MAX_FACET_SIDES)
        return false;
    Plane *p = &facet->planes[facet->numplanes++];
    VectorCopy(normal, p->normal);
    p->dist = dist;
    return true;
}

bool FacetHasPlane(const FacetBuild *facet, const vec3_t normal, float dist) {
    for (int i = 0; i < facet->numplanes; i++) {
        if (ComparePlanes(facet->planes[i].normal, facet->planes[i].dist, normal, dist))
            return true;
    }
    return false;
}

}  // namespace

int Patch_FlatnessTest(float maxflat, const vec4_t p0, const vec4_t p1, const vec4_t p2) {
    return FlatnessTest_r(maxflat, p0, p1, p2, PATCH_MAX_FLATNESS_DEPTH);
}

void Patch_GetFlatness(float maxflat, const vec4_t *points, const int size[2], int levels[2]) {
    GetFlatness(maxflat, points, size, levels, PATCH_MAX_FLATNESS_DEPTH);
}

void Patch_EvaluateQuadratic(float t, const vec4_t p0, const vec4_t p1, const vec4_t p2, vec4_t out) {
    // The weights are (1-t)^2, 2t(1-t) and t^2, which add up to 1. At t = 0.5 they are 0.25, 0.5
    // and 0.25. All four components are blended, not just the position.
    const float qt = t * t;
    const float c0 = 1.0f - 2.0f * t + qt;
    const float c1 = 2.0f * t - 2.0f * qt;
    const float c2 = qt;
    for (int i = 0; i < 4; i++)
        out[i] = c0 * p0[i] + c1 * p1[i] + c2 * p2[i];
}

// Writes a row-major grid of (size[0] / 2) * steps[0] + 1 by (size[1] / 2) * steps[1] + 1 points,
// which out must have room for. Both steps must be above zero. A 5x3 patch with steps 4 and 2
// gives 9 by 3 points.
void Patch_Evaluate(const vec4_t *points, const int size[2], const int steps[2], vec4_t *out) {
    const int w = size[0];
    const int num_s = size[0] / 2;
    const int num_t = size[1] / 2;
    const int pitch = num_s * steps[0] + 1;
    const float step_s = 1.0f / static_cast<float>(steps[0]);
    const float step_t = 1.0f / static_cast<float>(steps[1]);

    for (int y = 0; y < num_t; y++) {
        // Only the last sub-patch in each direction writes its closing row or column; elsewhere
        // that line is the first one of the next sub-patch, so no point is written twice.
        const int rows = steps[1] + (y == num_t - 1 ? 1 : 0);
        for (int x = 0; x < num_s; x++) {
            const int cols = steps[0] + (x == num_s - 1 ? 1 : 0);
            const vec4_t *cp = points + 2 * (y * w + x);
            vec4_t *dst = out + (y * steps[1]) * pitch + x * steps[0];
            float t = 0.0f;
            for (int v = 0; v < rows; v++, t += step_t) {
                // Evaluating the three columns at t gives the control points of one curve across
                // the sub-patch, which the inner loop then follows in s.
                vec4_t col[3];
                for (int c = 0; c < 3; c++)
                    Patch_EvaluateQuadratic(t, cp[c], cp[c + w], cp[c + 2 * w], col[c]);
                float s = 0.0f;
                for (int u = 0; u < cols; u++, s += step_s)
                    Patch_EvaluateQuadratic(s, col[0], col[1], col[2], dst[v * pitch + u]);
            }
        }
    }
}

// Turns one triangle into planes facing outwards: its bounding box, its own plane and slanted
// bevels along the edges. The result overwrites the facet from the previous call, so callers must
// copy what they keep. A return of 0 means there is no usable facet.
int CM_CreateFacetBrush(FacetBuild *facet, const vec3_t p0, const vec3_t p1, const vec3_t p2) {
    facet->numplanes = 0;

    const vec3_t tri[3] = {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {p2[0], p2[1], p2[2]}};
    Plane mainplane{};
    PlaneFromPoints(tri, &mainplane);
    if (ComparePlanes(mainplane.normal, mainplane.dist, vec3_origin, 0.0f))
        return 0;   // degenerate triangle
    SnapPlane(mainplane.normal, &mainplane.dist);

    vec3_t mins, maxs;
    ClearBounds(mins, maxs);
    for (const auto &p : tri)
        AddPointToBounds(p, mins, maxs);

    // Axial bevels, -1 then +1 along each axis.
    for (int axis = 0; axis < 3; axis++) {
        for (int dir = -1; dir <= 1; dir += 2) {
            vec3_t normal = {0.0f, 0.0f, 0.0f};
            normal[axis] = static_cast<float>(dir);
            // The lower side uses a negated normal, so its distance is negated as well. For x from
            // -8 to 24 the planes are +x at 24 and -x at 8.
            const float dist = dir == 1 ? maxs[axis] : -mins[axis];
            // If the triangle lies flat against one side of its box, that side equals the main
            // plane added below and would appear twice.
            if (!ComparePlanes(mainplane.normal, mainplane.dist, normal, dist))
                AddFacetPlane(facet, normal, dist);
        }
    }

    AddFacetPlane(facet, mainplane.normal, mainplane.dist);

    // Edge bevels keep boxes from catching on the facet's edges.
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const int k = (i + 2) % 3;
        vec3_t edge;
        VectorSubtract(tri[i], tri[j], edge);
        // Edges shorter than half a unit get no bevels.
        if (VectorNormalize(edge) < 0.5f)
            continue;
        SnapVector(edge);
        bool axial = false;
        for (int c = 0; c < 3; c++) {
            if (edge[c] == 1.0f || edge[c] == -1.0f)
                axial = true;
        }
        if (axial)
            continue;   // the axial bevels cover it

        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                vec3_t axisvec = {0.0f, 0.0f, 0.0f};
                axisvec[axis] = static_cast<float>(dir);
                vec3_t normal;
                CrossProduct(edge, axisvec, normal);
                // Both inputs are unit vectors, so the length is the sine of the angle between
                // them. Below 0.5, that is within 30 degrees of the axis, the pair is skipped.
                if (VectorNormalize(normal) < 0.5f)
                    continue;
                // The normal is perpendicular to the edge, so the plane runs along it, and the
                // third point alone decides whether the triangle lies behind.
                const float dist = DotProduct(tri[i], normal);
                if (FacetHasPlane(facet, normal, dist))
                    continue;
                if (DotProduct(tri[k], normal) - dist > 0.1f)
                    continue;   // the third point must not be in front
                AddFacetPlane(facet, normal, dist);
            }
        }
    }

    // Runs last so that the edge bevels are snapped as the main plane was, and each plane is
    // categorized from its final normal.
    for (int i = 0; i < facet->numplanes; i++) {
        Plane *p = &facet->planes[i];
        SnapPlane(p->normal, &p->dist);
        CategorizePlane(p);
    }
    return facet->numplanes;
}

// Picks the subdivision for each direction and the number of grid points it gives. Three levels on
// a size of 5 give 2 * 8 + 1 = 17 points.
void CM_PatchGrid(const vec4_t *points, const int size[2], int levels[2], int gridsize[2]) {
    GetFlatness(CM_PATCH_FLATNESS, points, size, levels, CM_MAX_PATCH_LEVEL);
    for (int i = 0; i < 2; i++) {
        levels[i] = std::clamp(levels[i], 0, CM_MAX_PATCH_LEVEL);
        gridsize[i] = (size[i] / 2) * (1 << levels[i]) + 1;
        // Each level dropped halves the steps, so 17 points become 9. At level 0 the grid may
        // still be too large; CM_CreatePatch tests for that and rejects the patch.
        while (levels[i] > 0 && gridsize[i] > CM_MAX_PATCH_GRID) {
            levels[i]--;
            gridsize[i] = (size[i] / 2) * (1 << levels[i]) + 1;
        }
    }
}

// Builds the collision facets in two passes over the same tessellated grid, first to count and
// then to fill. On every early return the patch has no facets and cleared bounds.
void CM_CreatePatch(CPatch *patch, const ShaderRef *shader, const vec4_t *points, const int size[2], MemPool *pool) {
    std::memset(patch, 0, sizeof *patch);
    ClearBounds(patch->mins, patch->maxs);
    // Sub-patches share borders, so a valid size is odd and at least 3 in both directions.
    if (size[0] < 3 || size[1] < 3 || !(size[0] & 1) || !(size[1] & 1))
        return;

    int levels[2];
    int grid[2];
    CM_PatchGrid(points, size, levels, grid);
    if (grid[0] <= 1 || grid[1] <= 1 || grid[0] > CM_MAX_PATCH_GRID || grid[1] > CM_MAX_PATCH_GRID)
        return;
    const int steps[2] = {1 << levels[0], 1 << levels[1]};

    // Scratch memory from the temporary pool; both ways out below this point must free it.
    auto *tess = static_cast<vec4_t *>(Mem_TempMalloc(static_cast<int>(sizeof(vec4_t)) * grid[0] * grid[1]));
    Patch_Evaluate(points, size, steps, tess);

    // First pass: count the facets and their planes, and take the bounds;
    // the second fills one exact block in the map's pool.
    FacetBuild facet;
    int numfacets = 0;
    int numplanes = 0;
    for (int v = 0; v + 1 < grid[1]; v++) {
        for (int u = 0; u + 1 < grid[0]; u++) {
            const float *a = tess[v * grid[0] + u];
            const float *b = tess[(v + 1) * grid[0] + u];
            const float *c = tess[v * grid[0] + u + 1];
            const float *d = tess[(v + 1) * grid[0] + u + 1];
            AddPointToBounds(a, patch->mins, patch->maxs);
            AddPointToBounds(b, patch->mins, patch->maxs);
            AddPointToBounds(c, patch->mins, patch->maxs);
            AddPointToBounds(d, patch->mins, patch->maxs);
            // Each cell is cut along the diagonal from b to c, and both triangles run the same way
            // round so that they face the same side. The two calls share one FacetBuild, as only
            // the counts matter in this pass.
            for (int n : {CM_CreateFacetBrush(&facet, a, b, c), CM_CreateFacetBrush(&facet, c, b, d)}) {
                if (n > 0) {
                    numfacets++;
                    numplanes += n;
                }
            }
        }
    }

    // Every triangle was degenerate. The bounds have already grown from the grid points, so they
    // are cleared again.
    if (numfacets == 0) {
        ClearBounds(patch->mins, patch->maxs);
        Mem_Free(tess);
        return;
    }

    // The facets' planes live in their sides.
    const std::size_t bytes = sizeof(Brush) * static_cast<std::size_t>(numfacets) +
                              sizeof(BrushSide) * static_cast<std::size_t>(numplanes);
    // One block holds all brushes followed by all sides, and lives as long as the pool or until it
    // is freed as a whole. It arrives zeroed, so brush and side fields not set below are zero.
    auto *block = static_cast<byte *>(Mem_Alloc(pool, static_cast<int>(bytes)));
    auto *brushes = reinterpret_cast<Brush *>(block);
    auto *sides = reinterpret_cast<BrushSide *>(block + sizeof(Brush) * static_cast<std::size_t>(numfacets));

    int f = 0;
    int s = 0;
    // Repeats the calls of the counting pass in the same order, so the totals agree; the limits on
    // f and s keep the writes inside the block.
    auto keep = [&](const float *p0, const float *p1, const float *p2) {
        const int n = CM_CreateFacetBrush(&facet, p0, p1, p2);
        if (n <= 0 || f >= numfacets || s + n > numplanes)
            return;
        Brush *br = &brushes[f++];
        br->contents = shader->contents;
        br->numsides = n;
        br->sides = &sides[s];
        for (int i = 0; i < n; i++, s++) {
            // The plane is copied because the next triangle overwrites facet. The side then points
            // to its own copy, so this block must not be moved without resetting those pointers.
            sides[s].cplane = facet.planes[i];
            sides[s].plane = &sides[s].cplane;
            sides[s].surface_flags = shader->surface_flags;
        }
    };
    for (int v = 0; v + 1 < grid[1]; v++) {
        for (int u = 0; u + 1 < grid[0]; u++) {
            const float *a = tess[v * grid[0] + u];
            const float *b = tess[(v + 1) * grid[0] + u];
            const float *c = tess[v * grid[0] + u + 1];
            const float *d = tess[(v + 1) * grid[0] + u + 1];
            keep(a, b, c);
            keep(c, b, d);
        }
    }
    Mem_Free(tess);

    patch->contents = shader->contents;
    // Counts the facets actually stored, which is what bounds the valid part of the brushes array.
    patch->numfacets = f;
    patch->facets = brushes;
    // Widens the box by one unit on every side, beyond the exact extent of the grid points.
    for (int i = 0; i < 3; i++) {
        patch->mins[i] -= 1.0f;
        patch->maxs[i] += 1.0f;
    }
}
