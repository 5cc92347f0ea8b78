// The sky: sky surfaces are never drawn as themselves. Each visible one is
// clipped onto the six sides of a cube around the eye to find which parts
// of those sides it covers; the first sky entry of a mesh list then draws,
// over those parts only, the far box, the cloud layer (the sky shader's own
// passes on a dome) and the near box. With r_fastsky the sky is a black box.

#include <GL/gl.h>

#include <cmath>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

constexpr int SKY_GRID = 8;                       // cells on a side
constexpr int SKY_GRID_ROW = SKY_GRID + 1;        // vertices on a row
constexpr int SKY_SIDE_INDEXES = SKY_GRID * SKY_GRID * 6;
constexpr int SKY_CLOUD_SIDES = SKY_SIDES - 1;    // the down side has no clouds
// ClipSkyPolygon refuses more than 62 vertices, which leaves room for the repeated first entry and
// for the vertex a convex polygon can gain in a split.
constexpr int MAX_CLIP_VERTS = 64;
// An empty rectangle has its minimum above its maximum, so the first point projected onto a side
// replaces both ends.
constexpr float SKY_BOUNDS_EMPTY_MIN = 9999999.0f;
constexpr float SKY_BOUNDS_EMPTY_MAX = -9999999.0f;
// Compared with dot products against normals of length sqrt(2), so a vertex counts as on a plane
// within about 0.07 units of it.
constexpr float CLIP_ON_EPSILON = 0.1f;
constexpr float SIDE_DEPTH_MIN = 0.001f;
constexpr float FAST_SKY_SIZE = 4600.0f;
static_assert(SKY_GRID_VERTS == SKY_GRID_ROW * SKY_GRID_ROW);

// Signed 1-based axis codes: k is +v[k - 1], -k is -v[k - 1].
constexpr int sideToWorld[SKY_SIDES][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The inverse of sideToWorld: codes that read s, t and depth from a world vector. For side 0 that
// table gives x = depth, y = -s, z = t, and this one s = -y, t = z, depth = x; a change to one
// needs the matching change in the other.
constexpr int worldToSide[SKY_SIDES][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Normals of the six planes that pass through the eye and the cube's edges. A piece split by all
// of them belongs to one side, within the epsilon.
constexpr float clipNormals[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// The box image each side shows, in the face order rt, bk, lf, ft, up, dn.
constexpr int sideToBoxImage[SKY_SIDES] = {0, 2, 1, 3, 4, 5};

float texClampMin;
float texClampMax;
// Shared by all domes: R_CreateSkydome points the meshes of each sky here, and R_DrawSky refills
// the arrays before drawing, so the contents belong to the sky drawn last.
std::int32_t sideIndexes[SKY_SIDES][SKY_SIDE_INDEXES];
MeshListEntry skyEntry;
// The sky surface added last; SkyPolygonBounds takes the fog from it.
const Surface *skySurface;
Fog *skyFog;

// Counting axes from 1 lets the first one carry a sign too: code -1 is -v[0]. Code 0 is not valid.
float AxisValue(const float *v, int code) {
    return code > 0 ? v[code - 1] : -v[-code - 1];
}

// Turns side coordinates into eye-relative world axes. On side 0, (s, t, depth) = (-1, -1, 1)
// becomes (1, 1, -1).
void SkyVector(float s, float t, float depth, int side, vec3_t out) {
    const float b[3] = {s, t, depth};
    for (int k = 0; k < 3; k++)
        out[k] = AxisValue(b, sideToWorld[side][k]);
}

// A rectangle without width or height counts as empty too, so a side touched at one point is not
// drawn.
bool BoundsEmpty(const SkyBounds &b) {
    return b.sMin >= b.sMax || b.tMin >= b.tMax;
}

// Grows one side's rectangle by a piece that has passed the six planes. The vertex sum points the
// same way as the average, and its largest component picks the side, so no division by the count
// is needed.
void SkyPolygonBounds(int count, const vec3_t *verts) {
    vec3_t sum = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; i++)
        VectorAdd(sum, verts[i], sum);
    const float ax = std::fabs(sum[0]), ay = std::fabs(sum[1]), az = std::fabs(sum[2]);
    int side;
    if (ax > ay && ax > az)
        side = sum[0] >= 0.0f ? 0 : 1;
    else if (ay > az && ay > ax)
        side = sum[1] >= 0.0f ? 2 : 3;
    else
        side = sum[2] >= 0.0f ? 4 : 5;

    // The first fog found stays in force until R_DrawSky clears it, whatever fog later surfaces
    // have.
    if (!skyFog && skySurface)
        skyFog = skySurface->fog;
    SkyBounds &b = currentMeshList->skyBounds[side];
    const int *codes = worldToSide[side];
    for (int i = 0; i < count; i++) {
        // Dividing by depth projects the vertex onto the side at distance 1. On side 0, (10, -5,
        // 2) has depth 10 and lands at s = 0.5, t = 0.2. A depth near zero would blow the result
        // up and a negative one would mirror it, so such vertices are left out.
        const float d = AxisValue(verts[i], codes[2]);
        if (d < SIDE_DEPTH_MIN)
            continue;
        const float s = AxisValue(verts[i], codes[0]) / d;
        const float t = AxisValue(verts[i], codes[1]) / d;
        // Minimum and maximum are tested separately because the first vertex in an empty rectangle
        // has to set both.
        if (s < b.sMin)
            b.sMin = s;
        if (s > b.sMax)
            b.sMax = s;
        if (t < b.tMin)
            b.tMin = t;
        if (t > b.tMax)
            b.tMax = t;
    }
}

// Splits the polygon by the stage's plane and hands both halves on.
void ClipSkyPolygon(int count, const vec3_t *verts, int stage) {
    if (count > MAX_CLIP_VERTS - 2)
        Com_Error(ERR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    // All six planes are done, so the piece can be added to its side's rectangle.
    if (stage == 6) {
        SkyPolygonBounds(count, verts);
        return;
    }
    enum { FRONT, BACK, ON };
    float dists[MAX_CLIP_VERTS];
    int sides[MAX_CLIP_VERTS];
    bool front = false, back = false;
    for (int i = 0; i < count; i++) {
        // The vertices are relative to the eye and the planes pass through it, so the dot product
        // alone gives the side; no plane distance is subtracted.
        const float d = DotProduct(verts[i], clipNormals[stage]);
        dists[i] = d;
        if (d > CLIP_ON_EPSILON) {
            front = true;
            sides[i] = FRONT;
        } else if (d < -CLIP_ON_EPSILON) {
            back = true;
            sides[i] = BACK;
        } else {
            sides[i] = ON;
        }
    }
    // A polygon that does not cross the plane goes on unsplit, including one lying entirely on it.
    if (!front || !back) {
        ClipSkyPolygon(count, verts, stage + 1);
        return;
    }
    // Repeating the first entry lets the closing edge read i + 1 like the others. The caller's
    // vertices cannot be extended, so b wraps by index instead.
    dists[count] = dists[0];
    sides[count] = sides[0];

    vec3_t frontVerts[MAX_CLIP_VERTS], backVerts[MAX_CLIP_VERTS];
    int numFront = 0, numBack = 0;
    for (int i = 0; i < count; i++) {
        const float *a = verts[i];
        const float *b = verts[i + 1 < count ? i + 1 : 0];
        switch (sides[i]) {
        case FRONT:
            VectorCopy(a, frontVerts[numFront++]);
            break;
        case BACK:
            VectorCopy(a, backVerts[numBack++]);
            break;
        // A vertex on the plane belongs to both halves, which is why an edge ending there adds no
        // crossing point below.
        default:
            VectorCopy(a, frontVerts[numFront++]);
            VectorCopy(a, backVerts[numBack++]);
            break;
        }
        if (sides[i] == ON || sides[i + 1] == ON || sides[i + 1] == sides[i])
            continue;
        // The ends lie on opposite sides, so the divisor is larger than 0.2 in size. Distances 3
        // and -1 give f = 0.75, three quarters of the way from a to b.
        const float f = dists[i] / (dists[i] - dists[i + 1]);
        vec3_t p;
        for (int k = 0; k < 3; k++)
            p[k] = a[k] + f * (b[k] - a[k]);
        VectorCopy(p, frontVerts[numFront++]);
        VectorCopy(p, backVerts[numBack++]);
    }
    ClipSkyPolygon(numFront, frontVerts, stage + 1);
    ClipSkyPolygon(numBack, backVerts, stage + 1);
}

// Fills one side's grid from the corner at s = -1, t = -1: rows advance t and columns advance s.
// With the steps R_CreateSkydome passes, the cross product of row and column step points away from
// the eye, and the whole side shares that normal.
void BuildSkydomeSide(SkyParms *sky, int side, const vec3_t origin, const vec3_t rowStep, const vec3_t colStep,
                      float height) {
    Mesh *mesh = &sky->meshes[side];
    vec3_t normal;
    CrossProduct(rowStep, colStep, normal);
    VectorNormalize(normal);

    vec3_t rowStart;
    VectorCopy(origin, rowStart);
    for (int i = 0; i < SKY_GRID_ROW; i++) {
        vec3_t v;
        VectorCopy(rowStart, v);
        for (int j = 0; j < SKY_GRID_ROW; j++) {
            const int n = i * SKY_GRID_ROW + j;
            // Only the stored position is scaled; v stays on the cube of half-size 1, since its
            // direction is what the cloud coordinates need.
            VectorScale(v, height, mesh->xyzArray[n]);
            mesh->xyzArray[n][3] = 0.0f;
            VectorCopy(normal, mesh->normalsArray[n]);
            if (side < SKY_CLOUD_SIDES) {
                // Where the eye's ray meets a sphere of radius 10 whose
                // centre lies 9 below the eye.
                vec3_t dir;
                VectorNormalize2(v, dir);
                // Solves for the distance h along the unit ray. Straight up, h = 10 - 9 = 1 and
                // both coordinates are 0.5; level with the eye, h = sqrt(19), about 4.36. The
                // value under the root is at least 19, so the root exists in every direction.
                const float h = std::sqrt(81.0f * (dir[2] * dir[2] - 1.0f) + 100.0f) - 9.0f * dir[2];
                sky->skyCoords[side][n][0] = (1.0f - dir[0] * h / 8.0f) * 0.5f;
                sky->skyCoords[side][n][1] = (1.0f - dir[1] * h / 8.0f) * 0.5f;
            }
            // Row 0 is the bottom edge and gets 1 in the second coordinate; row 8 gets 0.
            sky->boxCoords[side][n][0] = static_cast<float>(j) / SKY_GRID;
            sky->boxCoords[side][n][1] = 1.0f - static_cast<float>(i) / SKY_GRID;
            VectorAdd(v, colStep, v);
        }
        VectorAdd(rowStart, rowStep, rowStart);
    }
}

// Fills the side's index array with the cells its rectangle covers.
void BuildSideIndexes(SkyParms *sky, int side) {
    const SkyBounds &b = currentMeshList->skyBounds[side];
    // Maps -1..1 to cells 0..8. A rectangle from s = -0.3 to 0.3 gives 2.8 and 5.2, so sLo is 2,
    // sHi is 6 and cells 2 to 5 are drawn.
    auto cell = [](float v) { return static_cast<int>((v + 1.0f) * 0.5f * SKY_GRID); };
    // An upper bound of 1 gives cell 8 + 1 = 9; without the clamp the indexes would run past the
    // grid's last vertex.
    auto clampGrid = [](int v) { return v < 0 ? 0 : v > SKY_GRID ? SKY_GRID : v; };
    const int sLo = clampGrid(cell(b.sMin)), sHi = clampGrid(cell(b.sMax) + 1);
    const int tLo = clampGrid(cell(b.tMin)), tHi = clampGrid(cell(b.tMax) + 1);
    int n = 0;
    std::int32_t *idx = sideIndexes[side];
    for (int t = tLo; t < tHi; t++) {
        for (int s = sLo; s < sHi; s++) {
            // Two triangles per cell, wound in the same sense as the side's normal. The cell at s
            // = 2, t = 3 has base 29 and yields 29, 38, 30 and 30, 38, 39.
            const int base = t * SKY_GRID_ROW + s;
            idx[n++] = base;
            idx[n++] = base + SKY_GRID_ROW;
            idx[n++] = base + 1;
            idx[n++] = base + 1;
            idx[n++] = base + SKY_GRID_ROW;
            idx[n++] = base + SKY_GRID_ROW + 1;
        }
    }
    sky->meshes[side].numIndexes = n;
}

unsigned SkyFeatures(const Shader *shader) {
    unsigned features = shader->features;
    if (r_shownormals->value != 0.0f)
        features |= MF_NORMALS;
    return features;
}

// Draws one box, far or near, a side at a time because each has its own shader. A missing first
// shader means no box, and its features are used for all six sides.
void DrawSkyBoxFaces(SkyParms *sky, Shader *const *shaders) {
    if (!shaders[0])
        return;
    const unsigned features = SkyFeatures(shaders[0]);
    for (int side = 0; side < SKY_SIDES; side++) {
        Shader *shader = shaders[sideToBoxImage[side]];
        Mesh *mesh = &sky->meshes[side];
        if (!shader || !mesh->numIndexes || BoundsEmpty(currentMeshList->skyBounds[side]))
            continue;
        skyEntry.shader = shader;
        skyEntry.fog = skyFog;
        // The cloud layer shares these meshes and points them at its own coordinates, so this is
        // set again before every batch.
        mesh->stArray = sky->boxCoords[side];
        R_BatchMesh(mesh, features);
        R_DrawMeshEntry(&skyEntry, 0);
    }
}

float ClampTexcoord(float v) {
    return v < texClampMin ? texClampMin : v > texClampMax ? texClampMax : v;
}

void DrawFastSkyVertex(float s, float t, int side) {
    vec3_t v;
    SkyVector(FAST_SKY_SIZE * s, FAST_SKY_SIZE * t, FAST_SKY_SIZE, side, v);
    zvglTexCoord2f(ClampTexcoord((s + 1.0f) * 0.5f), 1.0f - ClampTexcoord((t + 1.0f) * 0.5f));
    zvglVertex3fv(v);
}

// Draws all six sides whole: with r_fastsky on, R_QueueSurface records no sky surfaces, so there
// are no rectangles to go by.
void DrawFastSky() {
    zvglDisable(GL_TEXTURE_2D);
    zvglColor3f(0.0f, 0.0f, 0.0f);
    zvglBegin(GL_QUADS);
    for (int side = 0; side < SKY_SIDES; side++) {
        DrawFastSkyVertex(-1.0f, -1.0f, side);
        DrawFastSkyVertex(-1.0f, 1.0f, side);
        DrawFastSkyVertex(1.0f, 1.0f, side);
        DrawFastSkyVertex(1.0f, -1.0f, side);
    }
    zvglEnd();
    zvglEnable(GL_TEXTURE_2D);
}

}  // namespace

// Has to run before sky is drawn: it ties the reused list entry to the world entity.
void R_InitSky() {
    texClampMin = 1.0f / 512.0f;
    texClampMax = 511.0f / 512.0f;
    skyEntry = {};
    skyEntry.dlightBits = 0;
    skyEntry.entity = &worldEntity;
    skySurface = nullptr;
    skyFog = nullptr;
}

void R_CreateSkydome(SkyParms *sky, float skyheight) {
    // One block per dome: positions, normals, box coordinates for every
    // side, cloud coordinates for all but the down side.
    constexpr int perSide = SKY_GRID_VERTS * static_cast<int>(sizeof(vec4_t) + sizeof(vec3_t) + sizeof(vec2_t));
    // With 4-byte floats and 81 vertices a side this is 6 * 2916 + 5 * 648 = 20736 bytes.
    constexpr int size = SKY_SIDES * perSide + SKY_CLOUD_SIDES * SKY_GRID_VERTS * static_cast<int>(sizeof(vec2_t));
    byte *block = static_cast<byte *>(Mem_ZoneMalloc(size));
    for (int side = 0; side < SKY_SIDES; side++) {
        Mesh *mesh = &sky->meshes[side];
        *mesh = {};
        mesh->numVertexes = SKY_GRID_VERTS;
        mesh->numIndexes = SKY_SIDE_INDEXES;
        mesh->indexes = sideIndexes[side];
        // Side 0's positions start the block, and R_FreeSkydome frees it through that pointer, so
        // they must stay first.
        mesh->xyzArray = reinterpret_cast<vec4_t *>(block);
        block += SKY_GRID_VERTS * sizeof(vec4_t);
        mesh->normalsArray = reinterpret_cast<vec3_t *>(block);
        block += SKY_GRID_VERTS * sizeof(vec3_t);
        sky->boxCoords[side] = reinterpret_cast<vec2_t *>(block);
        block += SKY_GRID_VERTS * sizeof(vec2_t);
        if (side < SKY_CLOUD_SIDES) {
            sky->skyCoords[side] = reinterpret_cast<vec2_t *>(block);
            block += SKY_GRID_VERTS * sizeof(vec2_t);
        }
    }
    for (int side = 0; side < SKY_SIDES; side++) {
        vec3_t origin, rowStep, colStep;
        SkyVector(-1.0f, -1.0f, 1.0f, side, origin);
        // Eight steps of 0.25 cross the side from -1 to 1. The step is tied to SKY_GRID and must
        // change with it.
        SkyVector(0.0f, 0.25f, 0.0f, side, rowStep);
        SkyVector(0.25f, 0.0f, 0.0f, side, colStep);
        BuildSkydomeSide(sky, side, origin, rowStep, colStep, skyheight);
    }
}

// One free releases the arrays of every side, as they share a block. The SkyParms itself goes too,
// so the caller's pointer is dead afterwards.
void R_FreeSkydome(SkyParms *sky) {
    if (sky->meshes[0].xyzArray)
        Mem_Free(sky->meshes[0].xyzArray);
    Mem_Free(sky);
}

// The rectangles live in the mesh list, so this must run for each list before its sky surfaces are
// queued; R_DrawWorld does so.
void R_ClearSkyBounds() {
    for (SkyBounds &b : currentMeshList->skyBounds) {
        b.sMin = b.tMin = SKY_BOUNDS_EMPTY_MIN;
        b.sMax = b.tMax = SKY_BOUNDS_EMPTY_MAX;
    }
}

void R_AddSkySurface(Surface *surf) {
    const Mesh *mesh = surf->mesh;
    if (!mesh || !mesh->xyzArray || !mesh->indexes)
        return;
    skySurface = surf;
    for (int i = 0; i + 2 < mesh->numIndexes; i += 3) {
        vec3_t verts[3];
        bool inRange = true;
        for (int k = 0; k < 3; k++) {
            const int index = mesh->indexes[i + k];
            // One bad index drops its whole triangle; the rest of the surface still counts.
            if (index < 0 || index >= mesh->numVertexes) {
                inRange = false;
                break;
            }
            VectorSubtract(mesh->xyzArray[index], viewOrigin, verts[k]);
        }
        if (inRange)
            ClipSkyPolygon(3, verts, 0);
    }
}

void R_DrawSky(Shader *shader) {
    SkyParms *sky = shader ? shader->skyParms : nullptr;
    const bool fast = r_fastsky->value != 0.0f;
    // The fast sky needs neither a shader nor its sky data. Past this point in the other mode, a
    // non-null sky also means a non-null shader.
    if (!sky && !fast)
        return;

    // Centred on the eye, behind everything.
    mat4_t m;
    // Works on a copy with the translation cleared, because the full matrix is loaded again at the
    // end.
    Matrix4_Copy(worldviewMatrix, m);
    m[12] = m[13] = m[14] = 0.0f;
    zvglLoadMatrixf(m);
    // At the far end of the depth range: it passes only where the cleared
    // depth is, which the first frame's default test (less) would refuse.
    zvglDepthRange(1.0, 1.0);
    zvglDepthFunc(GL_LEQUAL);
    GL_EnableSecondUnit(false);
    zvglDepthMask(GL_FALSE);
    zvglDisable(GL_ALPHA_TEST);
    zvglDisable(GL_BLEND);

    if (fast) {
        DrawFastSky();
    } else {
        // The dome surrounds the eye, so the clip plane of a mirror or portal view could cut it;
        // it is off while the sky is drawn.
        const bool nested = mirrorView || portalView;
        if (nested)
            zvglDisable(GL_CLIP_PLANE0);
        currentEntity = &worldEntity;
        currentModel = r_worldmodel;
        // Must come before the three layers, which share these indexes. A count of 0 makes them
        // skip the side.
        for (int side = 0; side < SKY_SIDES; side++) {
            if (BoundsEmpty(currentMeshList->skyBounds[side]))
                sky->meshes[side].numIndexes = 0;
            else
                BuildSideIndexes(sky, side);
        }

        DrawSkyBoxFaces(sky, sky->farboxShaders);
        if (shader->numpasses) {
            const unsigned features = SkyFeatures(shader);
            bool batched = false;
            // The cloud sides share one shader, so they are batched together and drawn by a single
            // call, unlike the box faces.
            for (int side = 0; side < SKY_CLOUD_SIDES; side++) {
                Mesh *mesh = &sky->meshes[side];
                if (!mesh->numIndexes || BoundsEmpty(currentMeshList->skyBounds[side]))
                    continue;
                mesh->stArray = sky->skyCoords[side];
                R_BatchMesh(mesh, features);
                batched = true;
            }
            if (batched) {
                skyEntry.shader = shader;
                skyEntry.fog = skyFog;
                R_DrawMeshEntry(&skyEntry, 0);
            }
        }
        DrawSkyBoxFaces(sky, sky->nearboxShaders);
        if (nested)
            zvglEnable(GL_CLIP_PLANE0);
    }

    zvglLoadMatrixf(worldviewMatrix);
    zvglDepthRange(0.0, 1.0);
    // Lets the next sky pick up its own fog.
    skyFog = nullptr;
}
