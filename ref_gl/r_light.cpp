// Lighting beyond the map's lightmaps: dynamic lights marked on the world's
// surfaces and drawn as projected additive passes (or as glows), model
// colours from the map's light grid and the scene's lights, and the
// conversion of a lightmap with the map's overbright scale.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "game/zv_shared.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/cvar.h"

namespace {

// Surface flags of the map's shader entries that take no dynamic light.
constexpr std::int32_t SURF_NODLIGHT_FLAGS = 0x4 | 0x20000;

// R_BuildLightmap reads three bytes and writes four for each of these texels, so its two buffers
// must hold 3 and 4 times this count.
constexpr int LIGHTMAP_TEXELS = BSP_LIGHTMAP_SIZE * BSP_LIGHTMAP_SIZE;

// Scratch index list of R_AddDynamicLights, refilled for each light. It takes at most one entry
// per index of the current batch, so the batch limit bounds it too.
std::int32_t lightElems[MAX_ARRAY_INDEXES];
// Light sums of R_LightForEntity, one per batch vertex. They stay floats so that several lights
// can add up past 1 before the final clamp to bytes.
vec3_t lightColours[MAX_ARRAY_VERTS];

// The tree's depth is bounded by the loader, so the recursion is too.
void R_MarkLightOnNode(const DynamicLight *light, std::uint32_t bit, Node *node) {
    // A node without a plane is a leaf and ends the walk. Only a light whose sphere straddles the
    // plane recurses, into child 0; the loop itself carries on with child 1.
    while (node->plane) {
        const Plane *plane = node->plane;
        // Plane types 0 to 2 are axis-aligned, so the dot product shrinks to one coordinate of the
        // origin.
        const float d = (plane->type < 3 ? light->origin[plane->type] : DotProduct(light->origin, plane->normal)) -
                        plane->dist;
        if (d > light->intensity) {
            node = node->children[0];
        } else if (d < -light->intensity) {
            node = node->children[1];
        } else {
            R_MarkLightOnNode(light, bit, node->children[0]);
            node = node->children[1];
        }
    }
    const Leaf *leaf = R_NodeAsLeaf(node);
    // Only leaves stamped with the current r_visFrameCount are lit, so visibility has to be worked
    // out before the lights are marked.
    if (leaf->visFrame != r_visFrameCount || !R_LeafInAreas(leaf) ||
        !BoundsAndSphereIntersect(leaf->mins, leaf->maxs, light->origin, light->intensity))
        return;
    for (int i = 0; i < leaf->numMarkSurfaces; i++) {
        Surface *surf = leaf->firstMarkSurface[i];
        if (!surf->mesh || surf->faceType == FACE_FLARE)
            continue;
        // A surface listed in several leaves may be reached more than once by one light. That does
        // no harm, since marking only ORs in the same bit.
        if (BoundsAndSphereIntersect(surf->mins, surf->maxs, light->origin, light->intensity))
            R_SurfMarkLight(light, bit, surf);
    }
}

bool R_LightGridUsable() {
    return r_worldmodel && r_worldbrushmodel && !(r_refdef.flags & RDF_NOWORLDMODEL) &&
           r_worldbrushmodel->lightGrid && r_worldbrushmodel->numLightGridElems > 0;
}

// Blends the eight corner directions by their weights. Directions that differ shorten the sum,
// hence the normalising at the end. The indexes in s must come from a successful
// R_LightGridSample, as they are not checked here.
void R_GridDirection(const LightGridSample &s, vec3_t out) {
    VectorClear(out);
    for (int i = 0; i < 8; i++) {
        vec3_t dir;
        R_DecodeLatLongNormal(r_worldbrushmodel->lightGrid[s.index[i]].latLong, dir);
        VectorMA(out, s.weight[i], dir, out);
    }
    VectorNormalizeFast(out);
}

void R_DefaultLightDirection(vec3_t out) {
    VectorSet(out, 0.5f, 0.2f, -1.0f);
    VectorNormalizeFast(out);
}

float R_Clamp01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Turns a world vector into the entity's space: component j is axis row j
// dotted with it.
void R_ToEntitySpace(const RenderEntity *e, const vec3_t v, vec3_t out) {
    for (int j = 0; j < 3; j++)
        out[j] = DotProduct(e->axis[j], v);
}

}  // namespace

// Finds the eight grid samples around a point and their trilinear weights. It returns false, with
// the sample untouched, when there is no grid or a corner falls outside the array; callers then
// need their own fallback.
bool R_LightGridSample(const vec3_t point, LightGridSample *sample) {
    if (!R_LightGridUsable())
        return false;
    const Model *world = r_worldmodel;
    std::int64_t cell[3];
    float frac[3];
    for (int i = 0; i < 3; i++) {
        // Position in cells: with gridMins 0 and gridSize 64, a coordinate of 80 gives 1.25, so
        // cell 1 and fraction 0.25.
        const float u = (point[i] - world->gridMins[i]) / world->gridSize[i];
        // A zero grid size gives an infinity or NaN here, which must not reach the integer
        // conversion.
        if (!std::isfinite(u))
            return false;
        cell[i] = Zv_TruncToInt(u);
        frac[i] = u - std::floor(u);
    }
    // The bounds come from the file: indexes of any cells and bounds are
    // worked out without overflow (128 bits) before they are checked.
    const __int128 b0 = world->gridBounds[0];
    const __int128 b01 = b0 * world->gridBounds[1];
    // X runs fastest, then y, then z. With bounds of 10 by 10, cell (1, 2, 3) is 1 + 20 + 300 =
    // 321, and the four corners are 321, 331, 421 and 431.
    const __int128 base = cell[0] + cell[1] * b0 + cell[2] * b01;
    const __int128 wide[4] = {base, base + b0, base + b01, base + b01 + b0};
    // Each corner is read with its x + 1 neighbour.
    const __int128 last = r_worldbrushmodel->numLightGridElems - 1;
    std::int64_t corners[4];
    for (int i = 0; i < 4; i++) {
        // An index equal to last is refused as well, because its neighbour would lie one past the
        // end of the array.
        if (wide[i] < 0 || wide[i] >= last)
            return false;
        corners[i] = static_cast<std::int64_t>(wide[i]);
    }
    const float fx = frac[0], fy = frac[1], fz = frac[2];
    const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
    // The order must match the index pairs stored below: x varies within a pair, then y, then z.
    // The eight weights sum to 1.
    const float weights[8] = {gx * gy * gz, fx * gy * gz, gx * fy * gz, fx * fy * gz,
                              gx * gy * fz, fx * gy * fz, gx * fy * fz, fx * fy * fz};
    for (int i = 0; i < 4; i++) {
        sample->index[2 * i] = corners[i];
        sample->index[2 * i + 1] = corners[i] + 1;
    }
    std::memcpy(sample->weight, weights, sizeof weights);
    return true;
}

// ---------------------------------------------------------------- surfaces

void R_MarkLights() {
    // Projected lights need r_dynamiclight at exactly 1; the value 2 selects R_DrawLightGlows
    // instead.
    if (r_dynamiclight->value != 1.0f || r_refdef.numDynamicLights <= 0 || r_vertexlight->value != 0.0f)
        return;
    BrushModel *bm = r_worldbrushmodel;
    if (!bm || bm->numNodes < 1)
        return;
    // Bits repeat after 32 lights, so lights 0 and 32 share one. R_AddDynamicLights uses the same
    // modulo and tries both on a surface marked by either.
    for (int i = 0; i < r_refdef.numDynamicLights; i++)
        R_MarkLightOnNode(&r_refdef.dynamicLights[i], 1u << (i % 32), bm->nodes);
}

void R_SurfMarkLight(const DynamicLight *, std::uint32_t bit, Surface *surf) {
    const rbsp::ShaderRef *ref = surf->shaderRef;
    if (!ref || (ref->flags & SURF_NODLIGHT_FLAGS))
        return;
    const Shader *shader = ref->shader;
    if (!shader || (shader->flags & (SHADER_SKY | SHADER_FLARE)) || shader->numpasses <= 0)
        return;
    // Bits are cleared on the first mark of a frame instead of in a pass over all surfaces.
    // dlightBits therefore means something only while dlightFrame equals frameCount.
    if (surf->dlightFrame != frameCount) {
        surf->dlightBits = 0;
        surf->dlightFrame = frameCount;
    }
    surf->dlightBits |= bit;
}

// Draws the current batch again for each marked light, with only the triangles in its reach and
// texture coordinates projected from the light. The coordinates in r_batch.st are overwritten, so
// passes that need the old ones must come first.
void R_AddDynamicLights(std::uint32_t dlightBits) {
    const int savedCount = r_batch.numIndexes;
    std::int32_t *const savedElems = r_batch.indexPointer;
    const RenderEntity *e = currentEntity;
    const bool rotated = e && !Matrix_Compare(e->axis, axis_identity);

    GL_BindTexture(r_dlighttexture->texnum);
    // Only pixels whose depth is already in the buffer pass, so the surface must have been drawn
    // with depth writes before.
    zvglDepthFunc(GL_EQUAL);
    // The result is dst * (1 + src): a pixel of 0.4 under a light value of 0.5 becomes 0.6, and
    // black stays black.
    zvglBlendFunc(GL_DST_COLOR, GL_ONE);

    for (int i = 0; i < r_refdef.numDynamicLights; i++) {
        if (!(dlightBits & (1u << (i % 32))))
            continue;
        const DynamicLight *light = &r_refdef.dynamicLights[i];
        vec3_t origin;
        if (e)
            VectorSubtract(light->origin, e->origin, origin);
        else
            VectorCopy(light->origin, origin);
        // The batch vertices are in the entity's own space, so the light is moved there: first the
        // translation, then the rotation.
        if (rotated) {
            vec3_t temp;
            VectorCopy(origin, temp);
            Matrix_TransformVector(e->axis, temp, origin);
        }

        zvglColor3fv(light->colour);
        R_ResetTexcoordPointers();
        r_backend.unitCoordPointer[0] = r_batch.st;
        int numLit = 0;
        vec3_t basisNormal = {0.0f, 0.0f, 0.0f};
        vec3_t right = {0.0f, 0.0f, 0.0f}, up = {0.0f, 0.0f, 0.0f};
        for (int t = 0; t + 3 <= savedCount; t += 3) {
            const std::int32_t *tri = savedElems + t;
            const float *p0 = r_batch.xyz[tri[0]];
            const float *p1 = r_batch.xyz[tri[1]];
            const float *p2 = r_batch.xyz[tri[2]];
            vec3_t e1, e2, n;
            VectorSubtract(p0, p1, e1);
            VectorSubtract(p2, p1, e2);
            CrossProduct(e1, e2, n);
            // The length of the cross product is twice the triangle's area; slivers have no
            // dependable normal and are skipped.
            if (VectorNormalize(n) <= 0.1f)
                continue;
            vec3_t toLight;
            VectorSubtract(origin, p0, toLight);
            const float d = std::fabs(DotProduct(toLight, n));
            // The distance is absolute, so light from either side of the plane counts. Passing
            // this test also keeps the divisor below positive.
            if (!(d < light->intensity))
                continue;
            // The lit square shrinks as the plane gets farther away. With intensity 200 and d 100
            // the scale is 0.01, so a vertex 50 units along up gets 0.5 + 0.5 = 1, the texture's
            // edge.
            const float scale = 1.0f / (light->intensity - d);
            // Neighbouring triangles with the same normal reuse the axes. The zero start value
            // matches no unit normal, so the first triangle always computes them.
            if (!VectorCompare(n, basisNormal)) {
                MakeNormalVectors(n, right, up);
                VectorCopy(n, basisNormal);
            }
            for (int k = 0; k < 3; k++) {
                vec3_t v;
                VectorSubtract(r_batch.xyz[tri[k]], origin, v);
                r_batch.st[tri[k]][0] = DotProduct(v, up) * scale + 0.5f;
                r_batch.st[tri[k]][1] = DotProduct(v, right) * scale + 0.5f;
                lightElems[numLit++] = tri[k];
            }
        }
        if (numLit) {
            R_BatchElements(lightElems, numLit, MF_NONBATCHED);
            R_DrawBatch();
        }
    }
    // Each light submitted its own index list through the batch; the caller gets its list back.
    r_batch.numIndexes = savedCount;
    r_batch.indexPointer = savedElems;
}

// ---------------------------------------------------------------- glows

void R_DrawLightGlows() {
    if (r_dynamiclight->value != 2.0f || r_refdef.numDynamicLights <= 0 || r_vertexlight->value != 0.0f)
        return;
    const float scale = r_overbrightInverse * 0.2f;
    // Glows add to the picture without writing depth, so they cannot hide one another or what is
    // drawn later.
    zvglDepthMask(GL_FALSE);
    zvglDisable(GL_TEXTURE_2D);
    zvglEnable(GL_BLEND);
    zvglBlendFunc(GL_ONE, GL_ONE);
    for (int i = 0; i < r_refdef.numDynamicLights; i++)
        R_DrawLightGlow(&r_refdef.dynamicLights[i], scale);
    zvglColor3f(1.0f, 1.0f, 1.0f);
    zvglDisable(GL_BLEND);
    zvglEnable(GL_TEXTURE_2D);
    zvglDepthMask(GL_TRUE);
}

// Draws one light as a fan facing the viewer, coloured at the centre and black at the rim; with
// additive blending black adds nothing, so the glow fades out. Nothing is drawn when the eye is
// inside the radius.
void R_DrawLightGlow(const DynamicLight *light, float scale) {
    const float radius = light->intensity * 0.35f;
    vec3_t v;
    VectorSubtract(light->origin, viewOrigin, v);
    const float dist = VectorNormalize(v);
    if (dist < radius)
        return;
    vec3_t right, up;
    MakeNormalVectors(v, right, up);
    vec3_t centre;
    // The centre is pulled towards the eye by the radius, but no closer than 8 units. At distance
    // 75 with radius 70 it would be 5 units away, so the second branch puts it at 8.
    if (dist - radius > 8.0f)
        VectorMA(light->origin, -radius, v, centre);
    else
        VectorMA(light->origin, 8.0f - dist, v, centre);

    zvglBegin(GL_TRIANGLE_FAN);
    zvglColor3f(light->colour[0] * scale, light->colour[1] * scale, light->colour[2] * scale);
    zvglVertex3fv(centre);
    zvglColor3f(0.0f, 0.0f, 0.0f);
    // 33 rim points for 32 segments: the last one repeats the first and closes the circle, so both
    // tables need an entry 32 equal to entry 0.
    for (int k = 0; k <= 32; k++) {
        vec3_t p;
        for (int j = 0; j < 3; j++)
            p[j] = light->origin[j] + radius * (right[j] * cosTable[k] + up[j] * sinTable[k]);
        zvglVertex3fv(p);
    }
    zvglEnd();
}

// ---------------------------------------------------------------- models

void R_LightGridDirection(const vec3_t point, vec3_t direction) {
    LightGridSample s;
    if (!R_LightGridSample(point, &s)) {
        R_DefaultLightDirection(direction);
        return;
    }
    R_GridDirection(s, direction);
}

// Lights each batch vertex from the grid, then adds the dynamic lights, all in the entity's space.
// The batch's positions and normals must be filled in first, and colors needs four bytes per
// vertex.
void R_LightForEntity(RenderEntity *e, byte *colors) {
    const int count = std::clamp(r_batch.numColors, 0, MAX_ARRAY_VERTS);
    if ((e->flags & RF_FULLBRIGHT) || r_fullbright->value != 0.0f || !e->model || e->model->type == MOD_BRUSH) {
        std::memset(colors, 255, static_cast<std::size_t>(count) * 4);
        return;
    }

    LightGridSample s;
    if (!R_LightGridSample(e->lightingOrigin, &s)) {
        // Off the grid the vertices start from black, and dynamic lights can still brighten them.
        for (int i = 0; i < count; i++)
            VectorClear(lightColours[i]);
    } else {
        const LightGridElem *grid = r_worldbrushmodel->lightGrid;
        vec3_t ambient = {0.0f, 0.0f, 0.0f}, directed = {0.0f, 0.0f, 0.0f}, worldDir;
        for (int i = 0; i < 8; i++) {
            const LightGridElem &c = grid[s.index[i]];
            for (int j = 0; j < 3; j++) {
                ambient[j] += s.weight[i] * c.ambient[j];
                directed[j] += s.weight[i] * c.directed[j];
            }
        }
        R_GridDirection(s, worldDir);
        // The clamp lets the two cvars dim the grid light but not boost it.
        VectorScale(ambient, R_Clamp01(r_ambientscale->value) * r_mapColorScale, ambient);
        VectorScale(directed, R_Clamp01(r_directedscale->value) * r_mapColorScale, directed);
        // The minimum applies only when all three channels are dark; an ambient of (0.05, 0.05,
        // 0.3) is left alone.
        if ((e->flags & RF_MINLIGHT) && ambient[0] <= 0.1f && ambient[1] <= 0.1f && ambient[2] <= 0.1f)
            VectorSet(ambient, 0.1f, 0.1f, 0.1f);
        vec3_t dir;
        // Turning the one direction into entity space spares turning every normal into world
        // space.
        R_ToEntitySpace(e, worldDir, dir);
        for (int i = 0; i < count; i++) {
            const float dot = DotProduct(dir, r_batch.normals[i]);
            if (dot > 0.0f)
                VectorMA(ambient, dot, directed, lightColours[i]);
            else
                VectorCopy(ambient, lightColours[i]);
        }
    }

    if (r_dynamiclight->value != 0.0f && r_refdef.numDynamicLights > 0) {
        for (int l = 0; l < r_refdef.numDynamicLights; l++) {
            const DynamicLight *light = &r_refdef.dynamicLights[l];
            // Skips lights whose sphere does not touch the model's scaled bounding sphere.
            if (e->model->radius * e->scale + light->intensity < Distance(light->origin, e->origin))
                continue;
            vec3_t rel, pos;
            VectorSubtract(light->origin, e->origin, rel);
            R_ToEntitySpace(e, rel, pos);
            for (int i = 0; i < count; i++) {
                vec3_t dv;
                VectorSubtract(pos, r_batch.xyz[i], dv);
                const float dot = DotProduct(dv, r_batch.normals[i]);
                // Besides dropping vertices that face away, this rules out a zero distance before
                // the division below.
                if (!(dot > 0.0f))
                    continue;
                const float lengthSquared = DotProduct(dv, dv);
                // The dot product still holds the distance, which the reciprocal root removes,
                // leaving 8 * intensity * cosine / distance squared. Intensity 200 at 40 units
                // straight above gives 1600 / 1600 = 1.
                const float f = 8.0f * light->intensity * dot * Zv_RSqrt(lengthSquared) / lengthSquared;
                VectorMA(lightColours[i], f, light->colour, lightColours[i]);
            }
        }
    }

    for (int i = 0; i < count; i++) {
        // Only the three colour bytes are written; the fourth keeps the caller's value, unlike in
        // the full-bright path, which sets it to 255.
        for (int j = 0; j < 3; j++)
            colors[4 * i + j] = R_ClampFloatToByte(R_Clamp01(lightColours[i][j]));
    }
}

// ---------------------------------------------------------------- lightmaps

void R_BuildLightmap(const byte *rgb, byte *rgba) {
    // A missing lightmap gives plain white, the same as full-bright mode.
    if (!rgb || r_fullbright->value != 0.0f) {
        std::memset(rgba, 255, LIGHTMAP_TEXELS * 4);
        return;
    }
    for (int i = 0; i < LIGHTMAP_TEXELS; i++) {
        const vec3_t c = {rgb[3 * i] * r_mapColorScale, rgb[3 * i + 1] * r_mapColorScale,
                          rgb[3 * i + 2] * r_mapColorScale};
        vec3_t out;
        // Scaling can push channels past 1. The cast below has no clamp of its own and relies on
        // this call for values within 0 to 1.
        ColorNormalize(c, out);
        for (int j = 0; j < 3; j++)
            rgba[4 * i + j] = static_cast<byte>(out[j] * 255.0f);
        rgba[4 * i + 3] = 255;
    }
}
