// The mesh lists: every view queues what it draws as small entries, sorts
// them so that runs of one shader and one entity follow each other, and
// draws them in that order, merging compatible neighbours into one batch.
// A mirror or portal surface in the list draws a nested view first.

#include <GL/gl.h>

#include <cstdint>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/cvar.h"

// Gathers, orders and draws the surfaces of a view. R_AddMeshToList files an entry in the opaque
// or translucent half of currentMeshList, taking the entity and model from the current globals;
// R_SortMeshList then orders both halves and R_DrawMeshList walks them, so the calls belong in
// that order. While drawing, an entry may leave its geometry in r_batch for its neighbour to
// finish, which is why the merge tests look one entry ahead. A portal entry renders a second view
// through r_portalMeshList and then puts the outer view's globals back.
MeshList r_mainMeshList;
MeshList r_portalMeshList;
MeshList *currentMeshList = &r_mainMeshList;

namespace {

// How far a portal camera may stand from its surface's plane.
constexpr float PORTAL_CAMERA_RANGE = 64.0f;

// The index in the refdef's entity array, or -1 for an entity that lives elsewhere or when there
// is no array. R_AddMeshToList adds one, so such entities share the value 0 in the sort key.
int EntityNumber(const RenderEntity *e) {
    if (r_refdef.entities && e >= r_refdef.entities && e < r_refdef.entities + r_refdef.numEntities)
        return static_cast<int>(e - r_refdef.entities);
    return -1;
}

// Works like EntityNumber, on the world model's fogs: null or foreign fogs give -1 and so 0 in the
// key.
int FogNumber(const Fog *fog) {
    const BrushModel *bm = r_worldbrushmodel;
    if (fog && bm && bm->fogs && fog >= bm->fogs && fog < bm->fogs + bm->numFogs)
        return static_cast<int>(fog - bm->fogs);
    return -1;
}

// The entry's surface in its entity's brush model, or null.
Surface *EntrySurface(const MeshListEntry *entry) {
    // Mesh numbers count from 1, and 0 means that no surface is meant. Number 1 is surfaces[0],
    // and a number equal to numSurfaces is still valid.
    if (entry->meshNumber < 1 || !entry->entity || !entry->entity->model)
        return nullptr;
    BrushModel *bm = entry->entity->model->brushModel;
    if (!bm || entry->meshNumber > bm->numSurfaces)
        return nullptr;
    return &bm->surfaces[entry->meshNumber - 1];
}

// a before b: by sort value, then shader slot, then sort key (signed),
// then light bits. Pointers into the one shader table order as slots do.
bool EntryBefore(const MeshListEntry &a, const MeshListEntry &b) {
    // Runs of one shader are the common case: no shader is read for them.
    if (a.shader != b.shader) {
        // Both shaders must be non-null here; R_AddMeshToList sees to that by refusing an entry
        // without one.
        if (a.shader->sort != b.shader->sort)
            return a.shader->sort < b.shader->sort;
        return reinterpret_cast<std::uintptr_t>(a.shader) < reinterpret_cast<std::uintptr_t>(b.shader);
    }
    if (a.sortKey != b.sortKey)
        return a.sortKey < b.sortKey;
    // The last key puts surfaces lit by the same lights side by side, because DrawBrushEntry
    // merges only entries whose light bits are equal.
    return a.dlightBits < b.dlightBits;
}

// Quicksort with an explicit stack: the larger part of each split waits on
// the stack while the smaller is sorted first, so the stack never holds more
// ranges than the log of the count and no range is ever left unsorted.
void SortOpaque(MeshListEntry *list, int count) {
    constexpr int STACK_RANGES = 32;   // > log2 of any int count
    int stack[STACK_RANGES][2];
    int depth = 0;
    int lo = 0;
    int hi = count - 1;
    for (;;) {
        if (lo < hi) {
            int i = lo;
            int j = hi;
            const int mid = lo + (hi - lo) / 2;
            // Median of three of the first, middle and last entries.
            MeshListEntry pivot = list[mid];
            if (EntryBefore(list[mid], list[lo])) {
                if (EntryBefore(list[lo], list[hi]))
                    pivot = list[lo];
            } else if (EntryBefore(list[hi], list[mid])) {
                pivot = list[hi];
            }
            while (i < j) {
                // Both scans stop at entries equal to the pivot. The pivot's own value lies in the
                // range at the start, and later the swapped entries stand guard, so neither scan
                // runs past the ends. The first round therefore makes a swap, and both parts come
                // out shorter than the range.
                while (EntryBefore(list[i], pivot))
                    i++;
                while (EntryBefore(pivot, list[j]))
                    j--;
                if (i <= j) {
                    const MeshListEntry t = list[i];
                    list[i] = list[j];
                    list[j] = t;
                    i++;
                    j--;
                }
            }
            // Left part lo..j, right part i..hi.
            const bool left = lo < j;
            const bool right = i < hi;
            if (left && right) {
                // The larger part is pushed and the loop goes on with the smaller. For a split
                // into 900 and 100 entries, the 900 wait, and the stack grows only while the range
                // in hand at least roughly halves.
                if (j - lo > hi - i) {
                    stack[depth][0] = lo;
                    stack[depth][1] = j;
                    lo = i;
                } else {
                    stack[depth][0] = i;
                    stack[depth][1] = hi;
                    hi = j;
                }
                depth++;
                continue;
            }
            if (left) {
                hi = j;
                continue;
            }
            if (right) {
                lo = i;
                continue;
            }
        }
        // The range in hand has fewer than two entries and needs no work, so the next waiting one
        // is taken. An empty stack means the whole list is sorted.
        if (!depth)
            return;
        depth--;
        lo = stack[depth][0];
        hi = stack[depth][1];
    }
}

// Stable: equal entries keep the order in which they were added, as
// straight insertion would leave them, but a bottom-up merge keeps a view
// full of particles from costing the square of their number.
void SortTranslucent(MeshListEntry *list, int count) {
    // Static to keep a large array off the stack. The count must not exceed its size, which
    // R_AddMeshToList ensures by refusing entries beyond the same limit.
    static MeshListEntry scratch[MAX_MESH_LIST_TRANSLUCENT];
    constexpr int RUN = 16;
    for (int start = 0; start < count; start += RUN) {
        const int end = start + RUN < count ? start + RUN : count;
        for (int i = start + 1; i < end; i++) {
            const MeshListEntry t = list[i];
            int j = i;
            // Strict comparison: an entry moves past another only when it truly sorts before it,
            // which keeps equal entries in the order they were added.
            for (; j > start && EntryBefore(t, list[j - 1]); j--)
                list[j] = list[j - 1];
            list[j] = t;
        }
    }
    MeshListEntry *from = list;
    MeshListEntry *to = scratch;
    // With 40 entries the runs are 0-15, 16-31 and 32-39. The first pass joins the first two and
    // copies the third, the second pass joins 0-31 with 32-39, and two passes leave the result
    // back in list.
    for (int width = RUN; width < count; width *= 2) {
        for (int start = 0; start < count; start += 2 * width) {
            const int mid = start + width < count ? start + width : count;
            const int end = start + 2 * width < count ? start + 2 * width : count;
            int a = start, b = mid, o = start;
            // On a tie the left run goes first, as stability demands.
            while (a < mid && b < end)
                to[o++] = EntryBefore(from[b], from[a]) ? from[b++] : from[a++];
            while (a < mid)
                to[o++] = from[a++];
            while (b < end)
                to[o++] = from[b++];
        }
        MeshListEntry *t = from;
        from = to;
        to = t;
    }
    // After an odd number of passes the sorted entries are in scratch. Twenty entries take one
    // pass, for example, and are copied back here.
    if (from != list) {
        for (int i = 0; i < count; i++)
            list[i] = from[i];
    }
}

void DrawPortalSurface(const MeshListEntry *entry);

// Adds one surface to the batch and either leaves the batch open for the next entry or draws it.
// DrawMeshListEntry must have set currentEntity and currentModel, as they choose the matrix.
// Returning early is a promise that the next entry fits and can share the draw, so the tests here
// must be at least as strict as what the batch can mix.
void DrawBrushEntry(const MeshListEntry *entry, const MeshListEntry *next) {
    const Surface *surf = EntrySurface(entry);
    if (!surf)
        return;
    const Shader *shader = entry->shader;
    const bool flare = (shader->flags & SHADER_FLARE) != 0;
    // A portal surface draws its nested view first, which needs an empty
    // batch: portal surfaces are never merged either.
    const bool noMerge = (shader->flags & SHADER_DEFORMV_BULGE) != 0 || shader->sort == SHADER_SORT_PORTAL;
    unsigned features = shader->features;
    if (r_shownormals->value != 0.0f)
        features |= MF_NORMALS;
    if (shader->flags & SHADER_AUTOSPRITE)
        features |= MF_NOCULL;

    if (flare)
        R_PushFlare(entry);
    else if (surf->mesh)
        R_BatchMesh(surf->mesh, noMerge ? features | MF_NONBATCHED : features);

    // The key holds entity, fog and lightmap together, so one comparison covers all three. Entries
    // that differ in any of them would need another matrix, fog or texture in the middle of a
    // batch.
    if (next && next->shader == shader && next->sortKey == entry->sortKey && next->dlightBits == entry->dlightBits &&
        !noMerge && !(next->shader->flags & SHADER_DEFORMV_BULGE)) {
        bool fits;
        if (flare) {
            fits = !R_SpriteOverflows();
        } else {
            // The next surface is looked up before the batch is left open. If it had no mesh, its
            // entry could add nothing and the geometry waiting here might not be drawn as
            // intended.
            const Surface *nextSurf = EntrySurface(next);
            fits = nextSurf && nextSurf->mesh && !R_MeshOverflows(nextSurf->mesh);
        }
        if (fits)
            return;
    }

    if (flare)
        R_TranslateForEntity(currentEntity);
    else if (currentModel == r_worldmodel)
        zvglLoadMatrixf(worldviewMatrix);
    else
        R_RotateForEntity(currentEntity);
    // By now the modelview matrix suits the batch: the world's own for the world model, a
    // translation for flares and the full entity rotation for other brush models.
    R_DrawMeshEntry(entry, 0);
}

// The batch holds quads in world space: drawn as the world's.
void DrawWorldSpaceBatch(const MeshListEntry *entry) {
    currentEntity = &worldEntity;
    currentModel = r_worldmodel;
    zvglLoadMatrixf(worldviewMatrix);
    R_DrawMeshEntry(entry, 0);
}

// Sends an entry to the code for its entity and model type. The globals are set first because the
// callees read them. In the shadow pass only alias and skeletal models do anything; brush
// surfaces, sprites and polys cast none.
void DrawMeshListEntry(const MeshListEntry *entry, const MeshListEntry *next, int shadowPass) {
    currentEntity = entry->entity;
    currentModel = currentEntity->model;
    const Shader *shader = entry->shader;

    switch (currentEntity->type) {
    case RT_MODEL:
        if (!currentModel)
            return;
        switch (currentModel->type) {
        case MOD_BRUSH:
            if (!shadowPass)
                DrawBrushEntry(entry, next);
            return;
        case MOD_SPRITE:
            if (shadowPass)
                return;
            R_PushSpriteModel(entry);
            // A mergeable shader leaves the quad in the batch, in world
            // space: it is drawn here, as sprite models draw at once.
            if (shader->flags & SHADER_ENTITY_MERGABLE)
                DrawWorldSpaceBatch(entry);
            return;
        case MOD_ALIAS:
            R_DrawAliasModel(entry, shadowPass);
            return;
        case MOD_SKELETAL:
            R_DrawSkeletalModel(entry, shadowPass);
            return;
        default:
            return;
        }
    case RT_SPRITE:
        if (shadowPass)
            return;
        // The quad joins the batch before the neighbour is examined, so the overflow test already
        // counts it and asks whether one more would fit.
        R_PushSpriteEntity(entry);
        // Only another sprite entity may join the batch: it holds world
        // space quads.
        if (next && next->shader == shader && next->fog == entry->fog && next->entity &&
            next->entity->type == RT_SPRITE && (shader->flags & SHADER_ENTITY_MERGABLE) && !R_SpriteOverflows())
            return;
        DrawWorldSpaceBatch(entry);
        return;
    case RT_POLY:
        if (shadowPass)
            return;
        // Polys merge under their own overflow test, because their size varies and the next one
        // has to be measured. Leaving the batch open hands the drawing to the next entry.
        R_PushPoly(entry);
        if (next && next->entity == entry->entity && next->sortKey == entry->sortKey && next->shader == shader &&
            (shader->flags & SHADER_ENTITY_MERGABLE) && !R_PolyOverflows(next))
            return;
        zvglLoadMatrixf(worldviewMatrix);
        R_DrawPolys();
        return;
    default:
        return;
    }
}

// The first portal camera of the refdef within range of the plane.
const RenderEntity *FindPortalCamera(const Plane *plane) {
    for (int i = 0; i < r_refdef.numEntities && r_refdef.entities; i++) {
        const RenderEntity *e = &r_refdef.entities[i];
        if (e->type != RT_PORTALCAMERA)
            continue;
        const float d = DotProduct(e->origin, plane->normal) - plane->dist;
        if (d >= -PORTAL_CAMERA_RANGE && d <= PORTAL_CAMERA_RANGE)
            return e;
    }
    return nullptr;
}

// Rows: a frame whose first axis is forward and whose others lie in the
// plane normal to it.
void AxesForNormal(const vec3_t forward, mat3_t axes) {
    VectorCopy(forward, axes[0]);
    // Turning the horizontal part of the vector by a quarter gives a perpendicular one. A vertical
    // forward has no horizontal part and would give zero length, so fixed axes are used for it.
    if (forward[0] != 0.0f || forward[1] != 0.0f) {
        VectorSet(axes[1], forward[1], -forward[0], 0.0f);
        VectorNormalizeFast(axes[1]);
        CrossProduct(axes[0], axes[1], axes[2]);
    } else {
        VectorSet(axes[1], 1.0f, 0.0f, 0.0f);
        VectorSet(axes[2], 0.0f, 1.0f, 0.0f);
    }
}

// Sets up the refdef, axes and clip plane of a portal view; false when it
// is out of range this frame.
bool SetupPortalView(const MeshListEntry *entry, const Mesh *mesh, const RenderEntity *camera, RefDef *refdef) {
    const Shader *shader = entry->shader;
    // The distance is taken from the mesh's first vertex. With a range of 256 the pass holds
    // 1/256, so a viewer 300 units away gets 1.17 and the view is skipped. Nothing has been
    // changed by then.
    if ((shader->flags & SHADER_AGEN_PORTAL) && r_fastsky->value == 0.0f) {
        const float dist = Distance(viewOrigin, mesh->xyzArray[0]);
        for (int i = 0; i < shader->numpasses; i++) {
            const ShaderPass *pass = &shader->passes[i];
            // The pass keeps 1 / range.
            if (pass->alphagen == ALPHA_GEN_PORTAL && dist * pass->alphaArgs[0] > 1.0f)
                return false;
        }
    }

    mat3_t a, b, bt, m;
    vec3_t forward;
    // The first frame looks into the surface, against its normal. It has to be built before
    // ByteToDir overwrites clipPlane.normal with the direction of the exit.
    VectorNegate(clipPlane.normal, forward);
    AxesForNormal(forward, a);
    ByteToDir(camera->skinNumber, clipPlane.normal);
    AxesForNormal(clipPlane.normal, b);
    Matrix_Transpose(b, bt);
    // The product takes a vector into the entrance surface's frame and out again through the
    // exit's frame. The same matrix then serves the view axes and the viewer's offset, which keeps
    // the picture consistent as the viewer moves.
    Matrix_Multiply(bt, a, m);

    mat3_t axes;
    const float *view[3] = {viewForward, viewRight, viewUp};
    // A nonzero frame makes the view sway. The two halves of the transform are applied separately
    // so that the rotation can be slipped in between, about the first axis of the entrance frame.
    // The frame number sets the speed and scale shifts the phase.
    if (camera->frame != 0) {
        for (int k = 0; k < 3; k++)
            Matrix_TransformVector(a, view[k], axes[k]);
        const float angle = 5.0f * R_WaveSin(camera->frame * r_refdef.time * 0.01f + camera->scale);
        Matrix_Rotate(axes, angle, 1.0f, 0.0f, 0.0f);
        for (int k = 0; k < 3; k++)
            Matrix_TransformVector(bt, axes[k], axes[k]);
    } else {
        for (int k = 0; k < 3; k++)
            Matrix_TransformVector(m, view[k], axes[k]);
    }
    Matrix_EulerAngles(axes, refdef->viewAngles);
    VectorCopy(axes[0], viewForward);
    VectorCopy(axes[1], viewRight);
    VectorCopy(axes[2], viewUp);

    vec3_t rel;
    // The viewer's offset from the camera entity is turned and added to the exit point. Someone
    // standing exactly at the camera's origin would look out from oldOrigin itself.
    VectorSubtract(refdef->viewOrigin, camera->origin, rel);
    Matrix_TransformVector(m, rel, rel);
    VectorAdd(rel, camera->oldOrigin, refdef->viewOrigin);

    // The clip plane now passes through the exit point and faces the exit direction, replacing the
    // plane of the surface that was looked into.
    clipPlane.dist = DotProduct(camera->oldOrigin, clipPlane.normal);
    CategorizePlane(&clipPlane);
    portalView = 1;
    // Visibility is judged from the exit point, as the computed eye position lies behind it and
    // may be inside solid matter.
    VectorCopy(camera->oldOrigin, pvsOrigin);
    return true;
}

// Reflects the eye and its axes in clipPlane, which must hold the surface's plane. With the plane
// z = 0 and the eye at z = 10, d is 10 and the new height is 10 - 20 = -10.
void SetupMirrorView(RefDef *refdef) {
    const float *n = clipPlane.normal;
    const float d = DotProduct(viewOrigin, n) - clipPlane.dist;
    VectorMA(viewOrigin, -2.0f * d, n, refdef->viewOrigin);

    mat3_t axes;
    const float *view[3] = {viewForward, viewRight, viewUp};
    for (int k = 0; k < 3; k++) {
        VectorMA(view[k], -2.0f * DotProduct(view[k], n), n, axes[k]);
        VectorNormalize(axes[k]);
    }
    Matrix_EulerAngles(axes, refdef->viewAngles);
    refdef->viewAngles[ROLL] = -refdef->viewAngles[ROLL];
    mirrorView = 1;
}

// Draws the view seen in a mirror or through a portal, then restores what the outer view was
// using. It returns without drawing when the surface has no usable triangle, the viewer is not in
// front of it, or no camera is near. The surface itself is drawn afterwards by R_DrawMeshList.
void DrawPortalSurface(const MeshListEntry *entry) {
    const Surface *surf = EntrySurface(entry);
    if (!surf || !surf->mesh || !surf->mesh->xyzArray || !surf->mesh->indexes || surf->mesh->numIndexes < 3)
        return;
    const Mesh *mesh = surf->mesh;
    // The first triangle defines the plane, so its indexes are checked before they are used to
    // read vertexes.
    for (int k = 0; k < 3; k++) {
        if (mesh->indexes[k] < 0 || mesh->indexes[k] >= mesh->numVertexes)
            return;
    }
    vec3_t points[3];
    for (int k = 0; k < 3; k++)
        VectorCopy(mesh->xyzArray[mesh->indexes[k]], points[k]);
    PlaneFromPoints(points, &clipPlane);
    CategorizePlane(&clipPlane);

    const float d = clipPlane.type < 3 ? viewOrigin[clipPlane.type] - clipPlane.dist
                                       : DotProduct(viewOrigin, clipPlane.normal) - clipPlane.dist;
    if (d <= 0.01f)
        return;
    const RenderEntity *camera = FindPortalCamera(&clipPlane);
    if (!camera)
        return;

    // R_RenderView works on globals, so the refdef, axes, matrices and list are kept aside by
    // value. One spare mesh list is enough, because R_AddMeshToList refuses portal surfaces inside
    // a nested view.
    const RefDef savedRefdef = r_refdef;
    MeshList *savedList = currentMeshList;
    vec3_t savedAxes[3];
    VectorCopy(viewForward, savedAxes[0]);
    VectorCopy(viewRight, savedAxes[1]);
    VectorCopy(viewUp, savedAxes[2]);
    mat4_t savedWorldview, savedProjection;
    Matrix4_Copy(worldviewMatrix, savedWorldview);
    Matrix4_Copy(projectionMatrix, savedProjection);
    r_portalMeshList.numOpaque = 0;
    r_portalMeshList.numTranslucent = 0;
    r_portalMeshList.skyDrawn = 0;

    RefDef refdef = r_refdef;
    bool draw = true;
    // A camera whose two positions coincide marks a mirror; different positions name the entrance
    // and the exit of a portal.
    if (VectorCompare(camera->origin, camera->oldOrigin))
        SetupMirrorView(&refdef);
    else
        draw = SetupPortalView(entry, mesh, camera, &refdef);

    if (draw) {
        zvglDepthMask(GL_TRUE);
        zvglDepthFunc(GL_LEQUAL);
        zvglDisable(GL_POLYGON_OFFSET_FILL);
        zvglDisable(GL_BLEND);
        // A reflection reverses the winding of triangles. Without the switch, culling would remove
        // the faces that should be seen.
        if (mirrorView)
            zvglFrontFace(GL_CW);
        try {
            R_RenderView(&refdef, &r_portalMeshList);
        } catch (...) {
            // A drop error abandons the frame: the next one must not find
            // its faces turned or its view clipped.
            zvglDisable(GL_CLIP_PLANE0);
            if (mirrorView)
                zvglFrontFace(GL_CCW);
            mirrorView = portalView = 0;
            throw;
        }

        zvglMatrixMode(GL_PROJECTION);
        zvglLoadMatrixf(savedProjection);
        zvglMatrixMode(GL_MODELVIEW);
        if (mirrorView)
            zvglFrontFace(GL_CCW);
        zvglLoadMatrixf(savedWorldview);
        zvglDepthMask(GL_TRUE);
        // The nested view's depths mean nothing to the outer view. Clearing them keeps the rest of
        // the outer scene from being hidden by things on the far side.
        if (r_fastsky->value == 0.0f)
            zvglClear(GL_DEPTH_BUFFER_BIT);
    }

    Matrix4_Copy(savedWorldview, worldviewMatrix);
    Matrix4_Copy(savedProjection, projectionMatrix);
    r_refdef = savedRefdef;
    currentMeshList = savedList;
    VectorCopy(r_refdef.viewOrigin, viewOrigin);
    VectorCopy(savedAxes[0], viewForward);
    VectorCopy(savedAxes[1], viewRight);
    VectorCopy(savedAxes[2], viewUp);
    // The visible set was found from the exit point. Setting both clusters to -1 keeps that result
    // from passing for the outer view's own.
    if (portalView) {
        viewCluster = -1;
        oldViewCluster = -1;
    }
    mirrorView = portalView = 0;
}

}  // namespace

// Queues a surface of the current entity and returns its entry, or null when there is no shader,
// the list is full or a portal would nest. Such a surface is dropped without a message. The caller
// must have set currentEntity and currentModel, and sorting moves entries, so the pointer is good
// only until then.
MeshListEntry *R_AddMeshToList(Fog *fog, Shader *shader, int meshNumber) {
    if (!shader)
        return nullptr;
    MeshList *list = currentMeshList;
    MeshListEntry *entry;
    if (shader->sort > MESH_LIST_LAST_OPAQUE_SORT) {
        if (list->numTranslucent >= MAX_MESH_LIST_TRANSLUCENT)
            return nullptr;
        entry = &list->translucent[list->numTranslucent++];
    } else {
        // Portals do not nest.
        if (shader->sort == SHADER_SORT_PORTAL && (mirrorView || portalView))
            return nullptr;
        if (list->numOpaque >= MAX_MESH_LIST_OPAQUE)
            return nullptr;
        entry = &list->opaque[list->numOpaque++];
    }
    // Placed after the limits are checked, so a refused entry does not cost a video upload.
    if (shader->flags & SHADER_VIDEOMAP)
        R_UploadCinematicShader(shader);

    entry->shader = shader;
    entry->entity = currentEntity;
    entry->meshNumber = meshNumber;
    entry->dlightBits = 0;
    entry->fog = fog;
    // Unsigned, so a large entity number cannot overflow the shift.
    std::uint32_t key = static_cast<std::uint32_t>(EntityNumber(currentEntity) + 1) << 16;
    key |= static_cast<std::uint32_t>(FogNumber(fog) + 1);
    if (meshNumber > 0 && currentModel && currentModel->brushModel &&
        meshNumber <= currentModel->brushModel->numSurfaces) {
        const Surface *surf = &currentModel->brushModel->surfaces[meshNumber - 1];
        if (surf->lightmapNum >= 0)
            key |= static_cast<std::uint32_t>(surf->lightmapNum + 1) << 8;
        // Light bits count only if they were marked in this frame; older ones are left over and
        // are treated as none.
        if (surf->dlightBits && surf->dlightFrame == frameCount)
            entry->dlightBits = surf->dlightBits;
    }
    entry->sortKey = static_cast<std::int32_t>(key);
    return entry;
}

void R_SortMeshList() {
    MeshList *list = currentMeshList;
    if (list->numOpaque)
        SortOpaque(list->opaque, list->numOpaque);
    if (list->numTranslucent)
        SortTranslucent(list->translucent, list->numTranslucent);
}

// Draws opaque entries, then shadows, then translucent ones, so that blending finds the solid
// scene complete. The outline pass walks the same list but skips nested views and leaves alone the
// GL state that would disturb its mode during the shadow step.
void R_DrawMeshList(int outlinePass) {
    MeshList *list = currentMeshList;
    currentEntity = &worldEntity;

    for (int i = 0; i < list->numOpaque; i++) {
        const MeshListEntry *entry = &list->opaque[i];
        const MeshListEntry *next = i + 1 < list->numOpaque ? entry + 1 : nullptr;
        if (entry->shader->sort == SHADER_SORT_PORTAL) {
            if (!outlinePass)
                DrawPortalSurface(entry);
            DrawMeshListEntry(entry, next, 0);
        } else if (entry->shader->flags & SHADER_SKY) {
            // One sky is drawn per list however many sky surfaces it holds. The mark is kept in
            // the list, so a second walk, as for outlines, does not repeat it.
            if (!list->skyDrawn) {
                R_DrawSky(entry->shader);
                list->skyDrawn = 1;
            }
        } else {
            DrawMeshListEntry(entry, next, 0);
        }
    }

    if (list->numOpaque && r_shadows->value != 0.0f) {
        // The value 1 selects blended shadows that use the stencil; other nonzero values still run
        // the pass but without this setup.
        const bool stencil = r_shadows->value == 1.0f;
        if (!outlinePass) {
            GL_EnableSecondUnit(false);
            zvglDisable(GL_TEXTURE_2D);
            if (stencil) {
                float alpha = r_shadows_alpha->value;
                // Limits the value to 0 to 1, and a NaN falls through both comparisons to 0.
                alpha = alpha > 1.0f ? 1.0f : alpha >= 0.0f ? alpha : 0.0f;
                zvglDepthFunc(GL_LEQUAL);
                zvglEnable(GL_BLEND);
                zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                zvglColor4f(0.0f, 0.0f, 0.0f, alpha);
                zvglEnable(GL_STENCIL_TEST);
                // Only pixels whose stencil holds 128 are darkened, and drawing raises them to
                // 129. Overlapping triangles of a shadow therefore fail the test the second time
                // and do not darken a pixel twice.
                zvglStencilFunc(GL_EQUAL, 128, 0xFF);
                zvglStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
            }
            zvglDisable(GL_ALPHA_TEST);
            zvglDepthMask(GL_FALSE);
        }
        for (int i = 0; i < list->numOpaque; i++) {
            const MeshListEntry *entry = &list->opaque[i];
            if (entry->entity->flags & (RF_WEAPONMODEL | RF_NOSHADOW))
                continue;
            const MeshListEntry *next = i + 1 < list->numOpaque ? entry + 1 : nullptr;
            DrawMeshListEntry(entry, next, 1);
        }
        if (!outlinePass) {
            if (stencil) {
                zvglDisable(GL_STENCIL_TEST);
                zvglDisable(GL_BLEND);
            }
            zvglEnable(GL_TEXTURE_2D);
            zvglDepthMask(GL_TRUE);
            zvglDepthFunc(GL_LEQUAL);
        }
    }

    for (int i = 0; i < list->numTranslucent; i++) {
        const MeshListEntry *entry = &list->translucent[i];
        const MeshListEntry *next = i + 1 < list->numTranslucent ? entry + 1 : nullptr;
        DrawMeshListEntry(entry, next, 0);
    }

    // Entries leave their own matrix and shader state behind. This returns to the world's matrix
    // and a plain state for whatever is drawn after the list.
    zvglLoadMatrixf(worldviewMatrix);
    GL_EnableSecondUnit(false);
    zvglDisable(GL_POLYGON_OFFSET_FILL);
    zvglDisable(GL_ALPHA_TEST);
    zvglDisable(GL_BLEND);
    zvglDepthFunc(GL_LEQUAL);
    zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    zvglDepthMask(GL_TRUE);
}

// Runs after the normal drawing of a list and relies on that list still being current and sorted.
void R_DrawOutlinePass() {
    if (r_showtris->value == 0.0f && r_shownormals->value == 0.0f)
        return;
    R_BeginOutlineMode();
    R_DrawMeshList(1);
    R_EndOutlineMode();
}

// Tells whether adding the mesh would exceed either limit; filling the arrays exactly is allowed.
// The batch must already hold the entry in hand, or the answer comes one mesh too late.
bool R_MeshOverflows(const Mesh *mesh) {
    return r_batch.numVerts + mesh->numVertexes > MAX_ARRAY_VERTS ||
           r_batch.numIndexes + mesh->numIndexes > MAX_ARRAY_INDEXES;
}

// Uses the shared sprite mesh as the measure of one more quad, which suits flares and sprites
// alike.
bool R_SpriteOverflows() {
    return R_MeshOverflows(&r_spriteMesh);
}
