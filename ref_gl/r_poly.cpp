// Scene polygons and decal fragments. The client-game module's polygons
// are queued like surfaces and drawn as triangle fans from static arrays;
// its decals are cut from the world's faces inside an oriented box by
// walking the BSP tree and clipping each facing triangle to the box.

#include <cmath>
#include <cstdint>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"

namespace {

// ------------------------------------------------------------ scene polygons

vec4_t polyXyz[MAX_POLY_VERTS];
vec2_t polySt[MAX_POLY_VERTS];
byte_vec4_t polyColours[MAX_POLY_VERTS];
// One fan for every polygon: (0, i + 1, i + 2).
std::int32_t polyIndexes[3 * (MAX_POLY_VERTS - 2)];
Mesh polyMesh;
MeshListEntry polyMeshEntry;

// A fan needs three corners and the arrays hold MAX_POLY_VERTS; anything
// else is refused before its vertices are read.
bool PolyDrawable(const ScenePoly *poly) {
    return poly->numVerts >= 3 && poly->numVerts <= MAX_POLY_VERTS && poly->verts;
}

// The refdef polygon an entry names, or null when it names none (an entry
// of another kind can follow a polygon with the same key and shader).
const ScenePoly *EntryPoly(const MeshListEntry *entry) {
    if (!entry || entry->meshNumber >= 0 || !r_refdef.polys)
        return nullptr;
    const std::int64_t index = -static_cast<std::int64_t>(entry->meshNumber) - 1;
    if (index >= r_refdef.numPolys)
        return nullptr;
    const ScenePoly *poly = &r_refdef.polys[index];
    return PolyDrawable(poly) ? poly : nullptr;
}

// ------------------------------------------------------------ decal fragments

// A polygon may grow by one vertex per plane crossed; more than this is a
// broken input, not a decal.
constexpr int MAX_FRAGMENT_VERTS = 126;
constexpr int NUM_FRAGMENT_PLANES = 6;
constexpr float ON_EPSILON = 0.1f;

struct FragmentState {
    int numVerts;
    int maxVerts;
    vec3_t *verts;
    int numFragments;
    int maxFragments;
    ClippedFragment *fragments;
    Plane planes[NUM_FRAGMENT_PLANES];
};

FragmentState frag;
std::int32_t fragmentCount;   // stamped on the surfaces a query has seen

bool FragmentLimitReached() { return frag.numVerts >= frag.maxVerts || frag.numFragments >= frag.maxFragments; }

float PlaneDistance(const Plane *plane, const float *point) {
    const float d = plane->type < PLANE_NON_AXIAL ? point[plane->type] : DotProduct(point, plane->normal);
    return d - plane->dist;
}

// Clips the polygon to the box's planes from stage on; what is left after
// the sixth becomes the fragment's vertices.
void R_ClipPoly(int count, const vec3_t *vertices, int stage, ClippedFragment *fragment) {
    enum Side : std::uint8_t { FRONT, BACK, ON };
    // Each plane may at most double a polygon; the first vertex is repeated
    // after the last.
    vec3_t buffers[2][2 * MAX_FRAGMENT_VERTS + 1];
    float dists[MAX_FRAGMENT_VERTS + 1];
    Side sides[MAX_FRAGMENT_VERTS + 1];
    const vec3_t *in = vertices;
    int which = 0;

    for (;; stage++) {
        if (count > MAX_FRAGMENT_VERTS)
            Com_Error(ERR_DROP, "R_ClipPoly: MAX_FRAGMENT_VERTS");
        if (stage == NUM_FRAGMENT_PLANES) {
            if (count < 3)
                return;
            fragment->firstVert = frag.numVerts;
            fragment->numVerts = count;
            int copy = frag.maxVerts - frag.numVerts;
            if (copy > count)
                copy = count;
            for (int i = 0; i < copy; i++)
                VectorCopy(in[i], frag.verts[frag.numVerts + i]);
            frag.numVerts += copy;
            return;
        }

        const Plane *plane = &frag.planes[stage];
        bool kept = false;
        for (int i = 0; i < count; i++) {
            const float d = PlaneDistance(plane, in[i]);
            dists[i] = d;
            sides[i] = d > ON_EPSILON ? FRONT : d < -ON_EPSILON ? BACK : ON;
            kept = kept || sides[i] != BACK;
        }
        if (!kept)
            return;
        dists[count] = dists[0];
        sides[count] = sides[0];

        vec3_t *out = buffers[which];
        int n = 0;
        for (int i = 0; i < count; i++) {
            const float *a = in[i];
            if (sides[i] != BACK)
                VectorCopy(a, out[n++]);
            if (sides[i] == ON || sides[i + 1] == ON || sides[i] == sides[i + 1])
                continue;
            const float *b = in[i + 1 == count ? 0 : i + 1];
            const float f = dists[i] / (dists[i] - dists[i + 1]);
            for (int k = 0; k < 3; k++)
                out[n][k] = a[k] + (b[k] - a[k]) * f;
            n++;
        }
        in = out;
        count = n;
        which ^= 1;
    }
}

// One triangle of a surface: a fragment when anything of it is in the box.
void FragmentTriangle(const vec4_t *xyz, const std::int32_t *tri) {
    ClippedFragment *fragment = &frag.fragments[frag.numFragments];
    fragment->numVerts = 0;
    vec3_t corners[3];
    for (int k = 0; k < 3; k++)
        VectorCopy(xyz[tri[k]], corners[k]);
    R_ClipPoly(3, corners, 0, fragment);
    if (fragment->numVerts)
        frag.numFragments++;
}

void R_PlanarSurfaceFragments(const Surface *surf, const vec3_t normal) {
    const Mesh *mesh = surf->mesh;
    if (!mesh || DotProduct(normal, surf->origin) < 0.5f)
        return;
    for (int i = 0; i + 3 <= mesh->numIndexes && !FragmentLimitReached(); i += 3)
        FragmentTriangle(mesh->xyzArray, mesh->indexes + i);
}

// A patch bends: each triangle faces its own way.
void R_PatchSurfaceFragments(const Surface *surf, const vec3_t normal) {
    const Mesh *mesh = surf->mesh;
    if (!mesh)
        return;
    for (int i = 0; i + 3 <= mesh->numIndexes && !FragmentLimitReached(); i += 3) {
        const std::int32_t *tri = mesh->indexes + i;
        const float *a = mesh->xyzArray[tri[0]];
        const float *b = mesh->xyzArray[tri[1]];
        const float *c = mesh->xyzArray[tri[2]];
        vec3_t ab, cb, n;
        VectorSubtract(a, b, ab);
        VectorSubtract(c, b, cb);
        CrossProduct(ab, cb, n);
        if (DotProduct(n, normal) < VectorLength(n) * 0.5f)
            continue;
        FragmentTriangle(mesh->xyzArray, tri);
    }
}

constexpr std::int32_t SURF_NOFRAGMENTS = 0x10 | 0x20;   // no impact, no marks
constexpr std::int32_t CONTENTS_SOLID = 1;

void FragmentLeaf(const Leaf *leaf, const vec3_t normal) {
    for (int i = 0; i < leaf->numMarkSurfaces && !FragmentLimitReached(); i++) {
        Surface *surf = leaf->firstMarkSurface[i];
        if (surf->fragmentFrame == fragmentCount)
            continue;
        surf->fragmentFrame = fragmentCount;
        const rbsp::ShaderRef *ref = surf->shaderRef;
        if (!ref || (ref->flags & SURF_NOFRAGMENTS))
            continue;
        if (surf->faceType == FACE_PLANAR) {
            if (ref->contents & CONTENTS_SOLID)
                R_PlanarSurfaceFragments(surf, normal);
        } else if (surf->faceType == FACE_PATCH) {
            R_PatchSurfaceFragments(surf, normal);
        }
    }
}

void R_FragmentNode(Node *node, const vec3_t origin, float radius, const vec3_t normal) {
    while (!FragmentLimitReached()) {
        if (!node->plane) {
            FragmentLeaf(R_NodeAsLeaf(node), normal);
            return;
        }
        const float d = PlaneDistance(node->plane, origin);
        if (d > radius) {
            node = node->children[0];
        } else if (d < -radius) {
            node = node->children[1];
        } else {
            R_FragmentNode(node->children[0], origin, radius, normal);
            node = node->children[1];
        }
    }
}

}  // namespace

// ------------------------------------------------------------ scene polygons

void R_InitPolys() {
    for (int i = 0; i < MAX_POLY_VERTS - 2; i++) {
        polyIndexes[3 * i] = 0;
        polyIndexes[3 * i + 1] = i + 1;
        polyIndexes[3 * i + 2] = i + 2;
    }
    polyMesh = Mesh{0, polyXyz, nullptr, polySt, nullptr, polyColours, 0, polyIndexes};

    polyEntity = RenderEntity{};
    polyEntity.type = RT_POLY;
    Matrix_Identity(polyEntity.axis);
    polyEntity.scale = 1.0f;

    polyMeshEntry = MeshListEntry{};
    polyMeshEntry.entity = &polyEntity;
}

void R_AddPolysToList() {
    currentEntity = &polyEntity;
    if (!r_refdef.polys)
        return;
    for (int i = 0; i < r_refdef.numPolys; i++) {
        const ScenePoly *poly = &r_refdef.polys[i];
        if (!PolyDrawable(poly))
            continue;
        R_AddMeshToList(R_FogForSphere(poly->verts[0], 0.0f), poly->shader, -(i + 1));
    }
}

void R_PushPoly(const MeshListEntry *entry) {
    const ScenePoly *poly = EntryPoly(entry);
    if (!poly)
        return;
    const int n = poly->numVerts;
    for (int i = 0; i < n; i++) {
        VectorCopy(poly->verts[i], polyXyz[i]);
        polyXyz[i][3] = 1.0f;
    }
    // A missing array stays missing: the back end then skips it.
    if (poly->st)
        for (int i = 0; i < n; i++) {
            polySt[i][0] = poly->st[i][0];
            polySt[i][1] = poly->st[i][1];
        }
    if (poly->colours)
        for (int i = 0; i < n; i++)
            for (int k = 0; k < 4; k++)
                polyColours[i][k] = poly->colours[i][k];
    polyMesh.numVertexes = n;
    polyMesh.stArray = poly->st ? polySt : nullptr;
    polyMesh.colorsArray = poly->colours ? polyColours : nullptr;
    polyMesh.numIndexes = 3 * n - 6;

    polyMeshEntry.fog = entry->fog;
    polyMeshEntry.shader = entry->shader;
    R_BatchMesh(&polyMesh, entry->shader ? entry->shader->features : 0);
}

int R_PolyOverflows(const MeshListEntry *entry) {
    const ScenePoly *poly = EntryPoly(entry);
    // Not a polygon of this view: draw what is batched before it.
    if (!poly)
        return 1;
    return r_batch.numVerts + poly->numVerts > MAX_ARRAY_VERTS;
}

void R_DrawPolys() {
    if (!polyMeshEntry.shader) {
        R_ResetBatch();
        return;
    }
    R_TranslateForEntity(&polyEntity);
    R_DrawMeshEntry(&polyMeshEntry, 0);
}

// ------------------------------------------------------------ decal fragments

int R_GetClippedFragments(const vec3_t origin, float radius, const vec3_t axis[3], int maxVerts, vec3_t *verts,
                          int maxFragments, ClippedFragment *fragments) {
    fragmentCount++;
    frag.numVerts = 0;
    frag.maxVerts = maxVerts;
    frag.verts = verts;
    frag.numFragments = 0;
    frag.maxFragments = maxFragments;
    frag.fragments = fragments;

    for (int i = 0; i < 3; i++) {
        const float d = DotProduct(origin, axis[i]);
        Plane *front = &frag.planes[2 * i];
        Plane *back = &frag.planes[2 * i + 1];
        VectorCopy(axis[i], front->normal);
        front->dist = d - radius;
        VectorNegate(axis[i], back->normal);
        back->dist = -d - radius;
        front->type = static_cast<std::int16_t>(PlaneTypeForNormal(front->normal));
        back->type = static_cast<std::int16_t>(PlaneTypeForNormal(back->normal));
    }

    // No map loaded: nothing to cut.
    const BrushModel *world = r_worldmodel ? r_worldmodel->brushModel : nullptr;
    if (world && world->nodes && world->numNodes > 0)
        R_FragmentNode(world->nodes, origin, radius, axis[0]);

    if (FragmentLimitReached()) {
        frag.numVerts = 0;
        frag.numFragments = 0;
        return 0;
    }
    return frag.numFragments;
}
