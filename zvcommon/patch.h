// Curved patches: tessellation of quadratic Bezier control grids (shared
// with the renderer, which passes its own flatness tolerance) and the facet
// brushes that let traces collide with them.
#pragma once

#include "game/zv_math.h"
#include "game/zv_types.h"

struct CPatch;
struct MemPool;
struct ShaderRef;

// Tolerance of the collision tessellation, in units.
constexpr float CM_PATCH_FLATNESS = 15.0f;
// A flatness depth never exceeds this (each level doubles the work of the
// test); ordinary patches stay far below it.
constexpr int PATCH_MAX_FLATNESS_DEPTH = 10;

// Subdivision depth one quadratic curve p0, p1, p2 needs so that its middle
// point stays within maxflat of the chord; xyz only.
int Patch_FlatnessTest(float maxflat, const vec4_t p0, const vec4_t p1, const vec4_t p2);
// Levels (s along a row, t down the columns) over every 3x3 control patch of
// a size[0] x size[1] grid of control points in rows; size odd, 3 or more.
void Patch_GetFlatness(float maxflat, const vec4_t *points, const int size[2], int levels[2]);
void Patch_EvaluateQuadratic(float t, const vec4_t p0, const vec4_t p1, const vec4_t p2, vec4_t out);
// Writes ((size[0] / 2) * steps[0] + 1) x ((size[1] / 2) * steps[1] + 1)
// points in rows; neighbouring control patches share their edge points.
void Patch_Evaluate(const vec4_t *points, const int size[2], const int steps[2], vec4_t *out);

// Room for one facet brush: 6 axial bevels, the triangle's plane and up to
// 18 edge bevels.
constexpr int MAX_FACET_SIDES = 25;
struct FacetBuild {
    int numplanes;
    Plane planes[MAX_FACET_SIDES];
};

// Planes of the facet of triangle p0, p1, p2 in side order; returns their
// number, 0 for a degenerate triangle.
int CM_CreateFacetBrush(FacetBuild *facet, const vec3_t p0, const vec3_t p1, const vec3_t p2);

// Largest tessellation level and grid the collision patches use; finer
// levels are lowered until the grid fits.
constexpr int CM_MAX_PATCH_LEVEL = 6;
constexpr int CM_MAX_PATCH_GRID = 129;

// Levels and grid size (points per direction) of the collision
// tessellation; size must be odd, 3 or more.
void CM_PatchGrid(const vec4_t *points, const int size[2], int levels[2], int gridsize[2]);

// Builds the collision patch of one face from size[0] x size[1] control
// points; the facets, their sides and planes go into pool. An empty patch
// (no facet) never collides.
void CM_CreatePatch(CPatch *patch, const ShaderRef *shader, const vec4_t *points, const int size[2], MemPool *pool);
