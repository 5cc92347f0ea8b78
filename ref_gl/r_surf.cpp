// The loaded map turned into draw requests: leaf marking by the view
// cluster's visibility row, the walk of the visible leaves into the mesh
// lists with frustum and face-plane culling, brush-model entities; and what
// the map needs at load: curved patches tessellated into meshes, autosprite
// texture coordinates and the lightmap textures.

#include <algorithm>
#include <cstring>

#include "game/zv_shared.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/bsp_file.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/patch.h"

// The lightmaps' first texture number, the same for every map.
int r_lightmapTextureBase = TEXNUM_LIGHTMAPS;
// Goes up each time R_MarkLeaves rebuilds its list; a leaf whose visFrame equals it is in the
// current one.
std::int32_t r_visFrameCount;

namespace {

// The batch's limits: a mesh beyond them is never drawn.
constexpr int MAX_SURFACE_VERTS = 4096;
// Six indexes for each of 4096 vertices. A patch grid within the vertex limit has fewer cells than
// vertices, so it stays below this as well.
constexpr int MAX_SURFACE_INDEXES = 24576;
// Also the size of the static patch arrays, so the checks in Mod_CreatePatchMesh are what keep its
// writes inside them.
constexpr int MAX_PATCH_VERTS = 4096;
constexpr int LIGHTMAP_TEXELS = BSP_LIGHTMAP_SIZE * BSP_LIGHTMAP_SIZE;

// Linked through nextVisible and kept from frame to frame while the view cluster stays the same.
Leaf *r_visibleLeafs;          // the list R_MarkLeaves builds, highest leaf first
vec3_t modelOrg;               // the view origin in the space of the model being walked
// World-space bounds of the brush entity being added: set by R_AddBrushModelToList, then read when
// its surfaces are tested against the dynamic lights.
vec3_t brushEntityMins, brushEntityMaxs;

// Control grid values and their tessellation, four floats each.
vec4_t patchControl[5][MAX_PATCH_VERTS];
// Scratch for one evaluated attribute at a time; each must be copied into the mesh before the next
// evaluation overwrites it.
vec4_t patchEvaluated[MAX_PATCH_VERTS];
byte lightmapRGBA[LIGHTMAP_TEXELS * 4];

bool R_MeshIsDrawable(const Mesh *mesh) {
    return mesh->numVertexes >= 1 && mesh->numVertexes <= MAX_SURFACE_VERTS && mesh->numIndexes >= 1 &&
           mesh->numIndexes <= MAX_SURFACE_INDEXES;
}

// Distance of the model-space view origin from the face's plane through its
// first vertex; an axial normal needs one coordinate only.
float R_FacePlaneDistance(const Surface *surf) {
    // For a planar face, origin holds the plane's normal. Exactly +1 takes the short path; an axis
    // of -1 goes through the full dot product.
    const float *n = surf->origin;
    const float *v = surf->mesh->xyzArray[0];
    for (int j = 0; j < 3; j++) {
        if (n[j] == 1.0f)
            return modelOrg[j] - v[j];
    }
    vec3_t d;
    VectorSubtract(modelOrg, v, d);
    return DotProduct(d, n);
}

// Tells whether the view origin is on the side from which the face is not drawn. Shaders with
// neither cull flag are visible from both sides and are kept.
bool R_FacePlaneCulled(const Surface *surf) {
    if (surf->faceType != FACE_PLANAR || r_faceplanecull->value == 0.0f)
        return false;
    // A zero normal describes no plane, so there is nothing to test against.
    if (surf->origin[0] == 0.0f && surf->origin[1] == 0.0f && surf->origin[2] == 0.0f)
        return false;
    const unsigned flags = surf->shaderRef->shader->flags;
    if (!(flags & (SHADER_CULL_FRONT | SHADER_CULL_BACK)))
        return false;
    // Faces seen nearly edge-on, within 0.01 of their plane, are culled under either flag: a
    // distance of 0.005 fails both tests below.
    const float d = R_FacePlaneDistance(surf);
    if ((flags & SHADER_CULL_FRONT) || mirrorView)
        return !(d > 0.01f);
    return !(d < -0.01f);
}

// Stamps the surface before the tests, so one that is rejected or listed in several leaves is
// handled once a frame. Callers check the stamp first.
void R_QueueSurface(Surface *surf, int clipFlags) {
    surf->visFrame = frameCount;
    Shader *shader = surf->shaderRef->shader;
    // A 1-based index into the brush model's surface array. currentModel must be the model that
    // owns the surface, or the pointer difference means nothing.
    const int meshNumber = static_cast<int>(surf - currentModel->brushModel->surfaces) + 1;
    // Flares skip the mesh checks and culling below; the cvar alone decides whether they are
    // queued.
    if (surf->faceType == FACE_FLARE) {
        if (r_flares->value != 0.0f)
            R_AddMeshToList(surf->fog, shader, meshNumber);
        return;
    }
    if (!surf->mesh || !R_MeshIsDrawable(surf->mesh))
        return;
    if (r_nocull->value == 0.0f) {
        if (R_FacePlaneCulled(surf))
            return;
        // Bits still set in clipFlags are the frustum planes that need testing. Zero means the
        // caller has settled the matter and the box test is skipped.
        if (clipFlags && R_CullBox(surf->mins, surf->maxs, clipFlags))
            return;
    }
    if (!R_AddMeshToList(surf->fog, shader, meshNumber))
        return;
    // The sky shader is queued like others, but its shape is also recorded so that R_DrawSky knows
    // which parts to cover. The fast sky draws every side and needs no record.
    if ((shader->flags & SHADER_SKY) && r_fastsky->value == 0.0f)
        R_AddSkySurface(surf);
    r_speedsCounters.worldPolys++;
}

void R_QueueVisibleLeafSurfaces() {
    for (Leaf *leaf = r_visibleLeafs; leaf; leaf = leaf->nextVisible) {
        // Tested on each walk, not while marking, because the marked list is reused as long as the
        // view stays in one cluster.
        if (!R_LeafInAreas(leaf))
            continue;
        int clipFlags = CLIP_ALL_PLANES;
        if (r_nocull->value == 0.0f) {
            bool outside = false;
            // Each plane the leaf lies wholly in front of loses its bit, sparing its surfaces that
            // test. A leaf in front of planes 0 and 2 leaves only 1 and 3 of these four to check;
            // one behind a single plane is skipped.
            for (int i = 0; i < 4; i++) {
                const int side = BoxOnPlaneSide(leaf->mins, leaf->maxs, &frustum[i]);
                if (side == 1)
                    clipFlags &= ~(1 << i);
                else if (side == 2) {
                    outside = true;
                    break;
                }
            }
            if (outside)
                continue;
        }
        for (int i = 0; i < leaf->numMarkSurfaces; i++) {
            Surface *surf = leaf->firstMarkSurface[i];
            // Neighbouring leaves can list the same surface; the stamp keeps it from being queued
            // twice.
            if (surf->visFrame != frameCount)
                R_QueueSurface(surf, clipFlags);
        }
        r_speedsCounters.worldLeafs++;
    }
}

// Marks the lights that reach the model, then queues its surfaces. Marking comes first so that the
// light bits are in place when the surfaces are queued.
void R_QueueBrushModelSurfaces(RenderEntity *e) {
    Model *model = e->model;
    if (r_dynamiclight->value == 1.0f && r_refdef.numDynamicLights > 0 && r_vertexlight->value == 0.0f) {
        for (int i = 0; i < r_refdef.numDynamicLights; i++) {
            const DynamicLight *light = &r_refdef.dynamicLights[i];
            if (!BoundsAndSphereIntersect(brushEntityMins, brushEntityMaxs, light->origin, light->intensity))
                continue;
            // The remainder keeps the shift within 32 bits, where a larger one would be undefined.
            // Light 33 therefore shares bit 1 with light 1.
            const std::uint32_t bit = 1u << (i % 32);
            for (int j = 0; j < model->numModelSurfaces; j++) {
                Surface *surf = &model->firstModelSurface[j];
                if (surf->mesh && surf->faceType != FACE_FLARE)
                    R_SurfMarkLight(light, bit, surf);
            }
        }
    }
    for (int j = 0; j < model->numModelSurfaces; j++) {
        Surface *surf = &model->firstModelSurface[j];
        // Passes no clip planes: the entity as a whole has already been tested against the
        // frustum. Face-plane culling still applies, using modelOrg.
        if (surf->visFrame != frameCount)
            R_QueueSurface(surf, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------- per view

void R_MarkLeaves() {
    BrushModel *bm = r_worldbrushmodel;
    if (!bm)
        return;
    const bool novis = r_novis->value != 0.0f;
    // The previous list still holds while the cluster is unchanged. Cluster -1 and r_novis rebuild
    // it on every call.
    if (viewCluster == oldViewCluster && !novis && viewCluster != -1)
        return;
    // Returns before oldViewCluster is updated, so once the lock is lifted a cluster change made
    // meanwhile is still noticed.
    if (r_lockpvs->value != 0.0f)
        return;

    r_visibleLeafs = nullptr;
    r_visFrameCount++;
    oldViewCluster = viewCluster;

    if (!novis && viewCluster != -1 && bm->vis) {
        const byte *row = Mod_ClusterPVS(viewCluster, bm);
        for (int i = 0; i < bm->numLeafs; i++) {
            Leaf *leaf = &bm->leafs[i];
            const int cluster = leaf->cluster;
            // The row has one bit per cluster: cluster 19 is bit 3 of byte 2. The -1 test must
            // come first, as it would otherwise index before the row.
            if (cluster == -1 || !leaf->numMarkSurfaces || !(row[cluster >> 3] & (1 << (cluster & 7))))
                continue;
            leaf->visFrame = r_visFrameCount;
            leaf->nextVisible = r_visibleLeafs;
            r_visibleLeafs = leaf;
        }
        return;
    }
    // Without a usable row every leaf that has surfaces is listed, those with cluster -1 included.
    for (int i = 0; i < bm->numLeafs; i++) {
        Leaf *leaf = &bm->leafs[i];
        if (!leaf->numMarkSurfaces)
            continue;
        leaf->visFrame = r_visFrameCount;
        leaf->nextVisible = r_visibleLeafs;
        r_visibleLeafs = leaf;
    }
}

// Queues the world for the current view from the list R_MarkLeaves left. The order matters:
// currentModel is needed to number the surfaces, and the sky rectangles must be empty before the
// walk starts growing them.
void R_DrawWorld() {
    if (r_drawworld->value == 0.0f || !r_worldmodel || !r_worldbrushmodel || (r_refdef.flags & RDF_NOWORLDMODEL))
        return;
    // The world model is neither moved nor turned, so its space is world space and the view origin
    // serves unchanged.
    VectorCopy(viewOrigin, modelOrg);
    std::memset(&worldEntity, 0, sizeof worldEntity);
    worldEntity.model = r_worldmodel;
    Matrix_Identity(worldEntity.axis);
    worldEntity.scale = 1.0f;
    currentEntity = &worldEntity;
    currentModel = r_worldmodel;

    R_ClearSkyBounds();
    R_MarkLights();
    R_QueueVisibleLeafSurfaces();
}

// Culls the whole entity, moves the view origin into the model's space and queues the surfaces. It
// leaves currentModel alone, so the caller must already have set it to this entity's model.
void R_AddBrushModelToList(RenderEntity *e) {
    const Model *model = e->model;
    if (!model->numModelSurfaces || !model->brushModel)
        return;
    const bool rotated = !Matrix_Compare(e->axis, axis_identity);
    if (!rotated) {
        VectorAdd(e->origin, model->mins, brushEntityMins);
        VectorAdd(e->origin, model->maxs, brushEntityMaxs);
        if (R_CullBox(brushEntityMins, brushEntityMaxs, CLIP_ALL_PLANES))
            return;
    } else {
        // A box of the model's radius holds it at every rotation. The tighter sphere does the
        // culling; the box remains for the light test.
        for (int i = 0; i < 3; i++) {
            brushEntityMins[i] = e->origin[i] - model->radius;
            brushEntityMaxs[i] = e->origin[i] + model->radius;
        }
        if (R_CullSphere(e->origin, model->radius, CLIP_ALL_PLANES))
            return;
    }

    VectorSubtract(viewOrigin, e->origin, modelOrg);
    // Translation is taken off before the axes are applied, since the rotation is about the
    // entity's origin. The copy keeps the input apart from the output.
    if (rotated) {
        vec3_t temp;
        VectorCopy(modelOrg, temp);
        Matrix_TransformVector(e->axis, temp, modelOrg);
    }
    R_QueueBrushModelSurfaces(e);
}

// ---------------------------------------------------------------- at map load

void Mod_CreatePatchMesh(Model *model, const BspFace *face, Surface *surf) {
    const int width = face->patchWidth;
    const int height = face->patchHeight;
    if (!width || !height)
        return;
    // An odd grid of 3 or more points a side that lies within the face's
    // vertexes; anything else is not drawn.
    if (width < 3 || height < 3 || !(width & 1) || !(height & 1))
        return;
    // Multiplied in 64 bits so that large sizes from the map cannot overflow before the
    // comparison.
    const long long controls = static_cast<long long>(width) * height;
    if (face->numVerts > MAX_PATCH_VERTS || controls > face->numVerts)
        return;

    const BrushModel *bm = model->brushModel;
    const int first = face->firstVert;
    // Each attribute is widened to four floats, unused ones zero, so that one evaluator serves
    // them all.
    for (int i = 0; i < face->numVerts; i++) {
        const int v = first + i;
        for (int j = 0; j < 4; j++) {
            patchControl[0][i][j] = j < 3 ? bm->xyzArray[v][j] : 0.0f;
            patchControl[1][i][j] = j < 3 ? bm->normalsArray[v][j] : 0.0f;
            patchControl[2][i][j] = bm->colorsArray[v][j] * (1.0f / 255.0f);
            patchControl[3][i][j] = j < 2 ? bm->stArray[v][j] : 0.0f;
            patchControl[4][i][j] = j < 2 ? bm->lmstArray[v][j] : 0.0f;
        }
    }

    float level = r_subdivisions->value;
    // Written as a negation so that a NaN also falls back to 1.
    if (!(level >= 1.0f))
        level = 1.0f;
    const int size[2] = {width, height};
    int exponent[2];
    Patch_GetFlatness(level, patchControl[0], size, exponent);
    const int steps[2] = {1 << exponent[0], 1 << exponent[1]};
    // Each pair of control spans is one curve, and neighbours share an end. Width 5 with exponent
    // 2 gives 2 * 4 + 1 = 9 vertices; height 3 with exponent 1 gives 3. That makes 27 vertices and
    // 8 * 2 * 6 = 96 indexes.
    const long long sizeU = static_cast<long long>(width / 2) * steps[0] + 1;
    const long long sizeV = static_cast<long long>(height / 2) * steps[1] + 1;
    // A patch too fine for the arrays returns before anything is allocated, leaving the surface's
    // mesh untouched.
    if (sizeU * sizeV > MAX_PATCH_VERTS)
        return;

    const int numVerts = static_cast<int>(sizeU * sizeV);
    const int numIndexes = static_cast<int>((sizeU - 1) * (sizeV - 1) * 6);
    MemPool *pool = model->mempool;
    // The mesh and its arrays come from the model's pool, so they belong to the model rather than
    // to the surface.
    auto *mesh = static_cast<Mesh *>(Mem_Alloc(pool, sizeof(Mesh)));
    mesh->numVertexes = numVerts;
    mesh->xyzArray = static_cast<vec4_t *>(Mem_Alloc(pool, numVerts * static_cast<int>(sizeof(vec4_t))));
    mesh->normalsArray = static_cast<vec3_t *>(Mem_Alloc(pool, numVerts * static_cast<int>(sizeof(vec3_t))));
    mesh->stArray = static_cast<vec2_t *>(Mem_Alloc(pool, numVerts * static_cast<int>(sizeof(vec2_t))));
    mesh->lmstArray = static_cast<vec2_t *>(Mem_Alloc(pool, numVerts * static_cast<int>(sizeof(vec2_t))));
    mesh->colorsArray = static_cast<byte_vec4_t *>(Mem_Alloc(pool, numVerts * static_cast<int>(sizeof(byte_vec4_t))));

    // Positions already have four floats and go straight into the mesh; the other attributes pass
    // through patchEvaluated to be narrowed or normalized.
    Patch_Evaluate(patchControl[0], size, steps, mesh->xyzArray);
    Patch_Evaluate(patchControl[2], size, steps, patchEvaluated);
    for (int i = 0; i < numVerts; i++) {
        vec3_t colour;
        ColorNormalize(patchEvaluated[i], colour);
        for (int j = 0; j < 3; j++)
            mesh->colorsArray[i][j] = static_cast<byte>(Zv_TruncToInt(colour[j] * 255.0f));
        // Alpha is scaled directly, as ColorNormalize yields just the three colour components.
        mesh->colorsArray[i][3] = static_cast<byte>(Zv_TruncToInt(patchEvaluated[i][3] * 255.0f));
    }
    Patch_Evaluate(patchControl[1], size, steps, patchEvaluated);
    // Blending unit normals shortens them, so each is brought back to length 1.
    for (int i = 0; i < numVerts; i++)
        VectorNormalize2(patchEvaluated[i], mesh->normalsArray[i]);
    Patch_Evaluate(patchControl[4], size, steps, patchEvaluated);
    for (int i = 0; i < numVerts; i++) {
        mesh->lmstArray[i][0] = patchEvaluated[i][0];
        mesh->lmstArray[i][1] = patchEvaluated[i][1];
    }
    Patch_Evaluate(patchControl[3], size, steps, patchEvaluated);
    for (int i = 0; i < numVerts; i++) {
        mesh->stArray[i][0] = patchEvaluated[i][0];
        mesh->stArray[i][1] = patchEvaluated[i][1];
    }

    mesh->numIndexes = numIndexes;
    mesh->indexes = static_cast<std::int32_t *>(Mem_Alloc(pool, numIndexes * static_cast<int>(sizeof(std::int32_t))));
    const int u = static_cast<int>(sizeU);
    std::int32_t *out = mesh->indexes;
    for (int v = 0; v < sizeV - 1; v++) {
        for (int x = 0; x < u - 1; x++) {
            // The far row starts u vertices later. With u = 9 the first cell gives 0, 9, 1 and 1,
            // 9, 10.
            const int i = v * u + x;
            *out++ = i;
            *out++ = i + u;
            *out++ = i + 1;
            *out++ = i + 1;
            *out++ = i + u;
            *out++ = i + u + 1;
        }
    }
    surf->mesh = mesh;
    // From here on these are the tessellated sizes, not those of the control grid.
    surf->patchWidth = u;
    surf->patchHeight = static_cast<int>(sizeV);
}

// Gives each quad of an autosprite surface the full 0..1 texture square, replacing the coordinates
// from the map.
void Mod_FixupSurfaceTexcoords(Surface *surf) {
    if (surf->faceType != FACE_PLANAR && surf->faceType != FACE_SOUP)
        return;
    Mesh *mesh = surf->mesh;
    if (!mesh || mesh->numIndexes < 6 || !surf->shaderRef || !mesh->stArray)
        return;
    const Shader *shader = surf->shaderRef->shader;
    if (!shader || !(shader->flags & SHADER_AUTOSPRITE))
        return;
    // The shader flag alone is not enough; one of the deforms must be of exactly this type.
    bool autosprite = false;
    for (int i = 0; i < shader->numdeforms; i++)
        autosprite |= shader->deforms[i].type == DEFORMV_AUTOSPRITE;
    if (!autosprite)
        return;
    static const float corners[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    // A quad's six indexes run a, b, c, c, b, d, so places 0, 1, 2 and 5 name its four corners
    // once each. Indexes beyond the last full six are left alone.
    static const int slots[4] = {0, 1, 2, 5};
    for (int i = 0; i + 6 <= mesh->numIndexes; i += 6) {
        for (int k = 0; k < 4; k++) {
            vec2_t &st = mesh->stArray[mesh->indexes[i + slots[k]]];
            st[0] = corners[k][0];
            st[1] = corners[k][1];
        }
    }
}

// Uploads each lightmap as its own texture, then frees the map's copy, so it works once per loaded
// model.
void R_BuildLightmaps(BrushModel *bmodel) {
    if (bmodel->numLightmaps > MAX_LIGHTMAPS)
        Com_Error(ERR_DROP, "R_BuildLightmaps() - too many lightmaps");
    // Surfaces loaded with visFrame 0 count as not yet queued.
    frameCount = 1;
    if (r_vertexlight->value != 0.0f)
        return;
    for (int i = 0; i < bmodel->numLightmaps; i++) {
        // The source has three bytes a texel and the scratch four. The cast makes the offset a
        // size_t before it is multiplied.
        R_BuildLightmap(bmodel->lightmapData + static_cast<std::size_t>(i) * LIGHTMAP_TEXELS * 3, lightmapRGBA);
        GL_BindTexture(r_lightmapTextureBase + i);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, BSP_LIGHTMAP_SIZE, BSP_LIGHTMAP_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       lightmapRGBA);
    }
    // The pointer is cleared so that later code cannot use or free the released data.
    if (bmodel->lightmapData) {
        Mem_Free(bmodel->lightmapData);
        bmodel->lightmapData = nullptr;
    }
}
