// The scene interface and the view: a refdef is copied, the view's axes,
// frustum, projection and GL state are set up, the world, polygons and
// entities are queued into the mesh lists, sorted and drawn, then the debug
// passes and the view blend; afterwards GL is left in 2D mode. The helpers
// the model and world code share live here too: frustum culling, the fog of
// a sphere, entity matrices, tags and the sprite and flare quads.

#include <GL/gl.h>

#include <cmath>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

// Overwritten by each R_RenderView call. The copy is shallow: its entities pointer still names the
// caller's array, so a change made to an entity while queuing shows there too.
RefDef r_refdef;
vec3_t viewOrigin;
vec3_t viewForward;
vec3_t viewRight;
vec3_t viewUp;
Plane frustum[4];
std::int32_t frameCount;
// Both clusters start at -1 and are moved on by R_SetupViewFrame, which leaves them alone for
// mirror views and for views without a world.
std::int32_t viewCluster = -1;
std::int32_t oldViewCluster = -1;
mat4_t worldviewMatrix;
mat4_t projectionMatrix;
mat4_t entityMatrix;
Plane clipPlane;
std::int32_t mirrorView;
std::int32_t portalView;
// Stands in for the view origin when a portal view looks up its leaf, so visibility can be taken
// from another point than the eye.
vec3_t pvsOrigin;
float depthMin;
float depthMax = 1.0f;
RenderEntity *currentEntity;
Model *currentModel;
RenderEntity worldEntity;
RenderEntity polyEntity;
RenderEntity *nullEntities[MAX_NULL_ENTITIES];
std::int32_t numNullEntities;
std::int32_t in2D;
vec4_t viewBlend;
// Holds only pointers to the arrays below, which every sprite and flare overwrites in turn.
Mesh r_spriteMesh;

namespace {

constexpr float VIEW_NEAR = 4.0f;
constexpr float VIEW_FAR = 65536.0f;
constexpr double ORTHO_DEPTH = 99999.0;
constexpr float NULL_AXIS_LENGTH = 15.0f;

vec4_t spriteXyz[4];
// Paired by index with the corners PushSprite and R_PushFlare write, so the corner order there and
// the two triangles in spriteIndexes must change together.
vec2_t spriteSt[4] = {{0.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
byte_vec4_t spriteColors[4];
std::int32_t spriteIndexes[6] = {0, 1, 2, 0, 2, 3};

// The limits glFrustum takes for a projection of this field of view,
// shifted for the stereo eye.
void PerspectiveLimits(double fovY, double aspect, double zNear, double *xMin, double *xMax, double *yMin,
                       double *yMax) {
    *yMax = zNear * std::tan(fovY * M_PI / 360.0);
    *yMin = -*yMax;
    *xMin = *yMin * aspect;
    *xMax = *yMax * aspect;
    // Both side limits move by the same amount, so the width stays and the frustum turns lopsided.
    // With no camera separation the shift is 0 and the view is symmetric.
    const double shift = 2.0 * glState.cameraSeparation / zNear;
    *xMin -= shift;
    *xMax -= shift;
}

// The matrix glFrustum multiplies by, in column order.
void FrustumMatrix(double l, double r, double b, double t, double n, double f, mat4_t out) {
    // Example: a 90 degree field, aspect 1 and near 4 give limits of -4 and 4, so elements 0 and 5
    // are 8 / 8 = 1 and elements 8 and 9 are 0.
    for (int i = 0; i < 16; i++)
        out[i] = 0.0f;
    out[0] = static_cast<float>(2.0 * n / (r - l));
    out[5] = static_cast<float>(2.0 * n / (t - b));
    // Non-zero only when the left and right limits differ in size, which is how the stereo shift
    // reaches the matrix.
    out[8] = static_cast<float>((r + l) / (r - l));
    out[9] = static_cast<float>((t + b) / (t - b));
    out[10] = static_cast<float>(-(f + n) / (f - n));
    // Puts minus the eye-space z into w, so the divide by w shrinks things with distance.
    out[11] = -1.0f;
    out[14] = static_cast<float>(-2.0 * f * n / (f - n));
}

// Tests the origin alone, so a sprite centred just behind the eye is dropped even if its edge
// reaches in front. It needs viewForward from R_SetupViewFrame.
bool BehindEye(const RenderEntity *e) {
    vec3_t v;
    VectorSubtract(e->origin, r_refdef.viewOrigin, v);
    return DotProduct(v, viewForward) < 0.0f;
}

// The sprite model's frames, or null when it has none to draw.
const SpriteModel *DrawableSprite(const Model *model) {
    if (!model || !model->spriteModel || model->spriteModel->numFrames <= 0 || !model->spriteModel->frames)
        return nullptr;
    return model->spriteModel;
}

// frame mod count, never negative.
int SpriteFrameIndex(int frame, int count) {
    // The remainder takes the sign of frame: -1 with 4 frames gives -1, moved up to 3. The count
    // must not be 0, which DrawableSprite makes sure of for its callers.
    const int f = frame % count;
    return f < 0 ? f + count : f;
}

}  // namespace

// Has to run before R_SetupFrustum and before anything is queued, as both read the origin and axes
// set here. A portal view keeps the axes already in the globals, so its caller must have filled
// them in.
void R_SetupViewFrame() {
    frameCount++;
    VectorCopy(r_refdef.viewOrigin, viewOrigin);
    if (!portalView)
        AngleVectors(r_refdef.viewAngles, viewForward, viewRight, viewUp);

    if (!(r_refdef.flags & RDF_NOWORLDMODEL) && !mirrorView) {
        const Leaf *leaf;
        if (portalView) {
            // A portal looks from an unrelated place, so the cluster of the view before it is not
            // carried over as the old one.
            oldViewCluster = -1;
            leaf = Mod_PointInLeaf(pvsOrigin, r_worldbrushmodel);
        } else {
            oldViewCluster = viewCluster;
            leaf = Mod_PointInLeaf(viewOrigin, r_worldbrushmodel);
        }
        viewCluster = leaf->cluster;
    }
    for (int i = 0; i < 4; i++)
        viewBlend[i] = r_refdef.blend[i];
}

// Each side plane's normal is the forward vector turned towards the inside by 90 degrees less half
// the field. With fovX at 90 the turn is 45 degrees; with 60 it is 60. There is no near or far
// plane, so distance alone never culls.
void R_SetupFrustum() {
    const float x = 90.0f - r_refdef.fovX * 0.5f;
    const float y = 90.0f - r_refdef.fovY * 0.5f;
    RotatePointAroundVector(frustum[0].normal, viewUp, viewForward, -x);
    RotatePointAroundVector(frustum[1].normal, viewUp, viewForward, x);
    RotatePointAroundVector(frustum[2].normal, viewRight, viewForward, y);
    RotatePointAroundVector(frustum[3].normal, viewRight, viewForward, -y);
    for (Plane &p : frustum) {
        p.type = PLANE_NON_AXIAL;
        // All four planes pass through the eye, so the distance is the origin measured along the
        // normal.
        p.dist = DotProduct(viewOrigin, p.normal);
        // One bit for each negative part of the normal; R_CullBox uses them to choose a box
        // corner.
        p.signbits = static_cast<std::uint16_t>(SignbitsForPlane(&p));
    }
}

namespace {

// Relies on the scissor SetupViewGL has just enabled: glClear ignores the viewport but obeys the
// scissor.
void ClearView() {
    GLbitfield mask = GL_DEPTH_BUFFER_BIT;
    if (r_clear->value != 0.0f)
        mask |= GL_COLOR_BUFFER_BIT;
    if (glState.haveStencil && r_shadows->value != 0.0f) {
        zvglClearStencil(128);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    zvglClear(mask);
    // These two mirror the range given to GL, so they must be reset together with it.
    depthMin = 0.0f;
    depthMax = 1.0f;
    zvglDepthRange(0.0, 1.0);
}

void SetupViewGL() {
    // A portal view keeps the viewport, scissor, projection and depth contents it finds, and loads
    // only its own world-view matrix. A mirror view goes through the whole block, clear included.
    if (!portalView) {
        const int x = r_refdef.x;
        // GL counts rows from the bottom, the refdef from the top: in a window 600 high, a view at
        // y 100 with height 200 starts at 300.
        const int y = glState.vidHeight - r_refdef.y - r_refdef.height;
        zvglViewport(x, y, r_refdef.width, r_refdef.height);
        // The scissor keeps the clear inside the view's rectangle, which
        // may be a part of the window (a model in a menu).
        zvglScissor(x, y, r_refdef.width, r_refdef.height);
        zvglEnable(GL_SCISSOR_TEST);
        ClearView();

        // Computed here rather than read back from GL, which would wait on
        // the driver.
        const float aspect = r_refdef.height ? static_cast<float>(r_refdef.width) / r_refdef.height : 1.0f;
        double xMin, xMax, yMin, yMax;
        PerspectiveLimits(r_refdef.fovY, aspect, VIEW_NEAR, &xMin, &xMax, &yMin, &yMax);
        FrustumMatrix(xMin, xMax, yMin, yMax, VIEW_NEAR, VIEW_FAR, projectionMatrix);
        // These four elements are the first column, where only element 0 is non-zero, so the
        // picture flips left to right. The flip also reverses the winding of every triangle as
        // seen on the screen.
        if (mirrorView) {
            for (int i = 0; i < 4; i++)
                projectionMatrix[i] = -projectionMatrix[i];
        }
        zvglMatrixMode(GL_PROJECTION);
        zvglLoadMatrixf(projectionMatrix);
        zvglMatrixMode(GL_MODELVIEW);
    }

    // The transforms apply to a point from the last call to the first: move the eye to the origin,
    // undo yaw, pitch and roll, then change axes. The first two rotations turn the world's x
    // forward and z up into GL's -z forward and y up. Reordering the calls breaks the view.
    Matrix4_Identity(worldviewMatrix);
    Matrix4_Rotate(worldviewMatrix, -90.0f, 1.0f, 0.0f, 0.0f);
    Matrix4_Rotate(worldviewMatrix, 90.0f, 0.0f, 0.0f, 1.0f);
    Matrix4_Rotate(worldviewMatrix, -r_refdef.viewAngles[ROLL], 1.0f, 0.0f, 0.0f);
    Matrix4_Rotate(worldviewMatrix, -r_refdef.viewAngles[PITCH], 0.0f, 1.0f, 0.0f);
    Matrix4_Rotate(worldviewMatrix, -r_refdef.viewAngles[YAW], 0.0f, 0.0f, 1.0f);
    Matrix4_Translate(worldviewMatrix, -r_refdef.viewOrigin[0], -r_refdef.viewOrigin[1], -r_refdef.viewOrigin[2]);
    zvglLoadMatrixf(worldviewMatrix);

    if (mirrorView || portalView) {
        // Given in world space: the world-view matrix is loaded already.
        const GLdouble plane[4] = {clipPlane.normal[0], clipPlane.normal[1], clipPlane.normal[2], -clipPlane.dist};
        // GL keeps points where the plane equation gives 0 or more and adds the fourth number,
        // hence the negated distance: what lies on the side the normal points to stays.
        zvglClipPlane(GL_CLIP_PLANE0, plane);
        zvglEnable(GL_CLIP_PLANE0);
    }
    zvglEnable(GL_DEPTH_TEST);
    zvglDepthMask(GL_TRUE);
}

void AddSpriteModelToList(RenderEntity *e) {
    const SpriteModel *sprite = DrawableSprite(e->model);
    if (!sprite || BehindEye(e))
        return;
    // The wrapped number is written back to the entity: frame 7 of a 4-frame sprite becomes 3.
    e->frame = SpriteFrameIndex(e->frame, sprite->numFrames);
    const SpriteFrame *frame = &sprite->frames[e->frame];
    Shader *shader = e->customShader ? e->customShader : frame->shader;
    R_AddMeshToList(R_FogForSphere(e->origin, frame->radius), shader, -1);
}

void AddSpriteEntityToList(RenderEntity *e) {
    if (!e->customShader || BehindEye(e))
        return;
    R_AddMeshToList(R_FogForSphere(e->origin, e->radius), e->customShader, -1);
}

void AddEntitiesToList() {
    // Reset ahead of the early return, or DrawNullModels would draw pointers left from the view
    // before.
    numNullEntities = 0;
    if (r_drawentities->value == 0.0f || r_refdef.numEntities <= 0 || !r_refdef.entities)
        return;

    for (int i = 0; i < r_refdef.numEntities; i++) {
        RenderEntity *e = &r_refdef.entities[i];
        currentEntity = e;
        // The weapon belongs to the eye's own view and would float in the mirror. The test is for
        // mirrors only; portal views still queue it.
        if (mirrorView && (e->flags & RF_WEAPONMODEL))
            continue;
        switch (e->type) {
        case RT_MODEL:
            currentModel = e->model;
            if (!currentModel) {
                // Beyond the list they are not drawn: the axes are a debug aid.
                if (numNullEntities < MAX_NULL_ENTITIES)
                    nullEntities[numNullEntities++] = e;
                break;
            }
            switch (currentModel->type) {
            case MOD_BRUSH:
                R_AddBrushModelToList(e);
                break;
            case MOD_SPRITE:
                AddSpriteModelToList(e);
                break;
            case MOD_ALIAS:
                R_QueueAliasModel(e);
                break;
            case MOD_SKELETAL:
                R_QueueSkeletalModel(e);
                break;
            default:
                Com_Error(ERR_DROP, "%s: bad modeltype", currentModel->name);
            }
            break;
        case RT_SPRITE:
            // A radius of 0 would give a quad without area.
            if (e->radius != 0.0f)
                AddSpriteEntityToList(e);
            break;
        // Accepted but not drawn; without this case it would end in the error below.
        case RT_PORTALCAMERA:
            break;
        default:
            Com_Error(ERR_DROP, "%s: bad entitytype", "R_AddEntitiesToList");
        }
    }
}

void DrawNullModels() {
    if (!numNullEntities)
        return;
    GL_EnableSecondUnit(false);
    zvglDepthFunc(GL_LEQUAL);
    zvglDisable(GL_TEXTURE_2D);
    zvglDisable(GL_ALPHA_TEST);
    zvglEnable(GL_BLEND);
    zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < numNullEntities; i++) {
        RenderEntity *e = nullEntities[i];
        currentEntity = e;
        // In a mirror the weapon is left out and the viewer's own model shown; in other views,
        // portals included, the viewer's model is left out.
        if (mirrorView ? (e->flags & RF_WEAPONMODEL) : (e->flags & RF_VIEWERMODEL))
            continue;
        vec3_t end;
        // The lines are tested against the scene's depth but leave none of their own, so they hide
        // nothing drawn after them.
        zvglDepthMask(GL_FALSE);
        zvglBegin(GL_LINES);
        zvglColor4f(1.0f, 0.0f, 0.0f, 0.5f);
        zvglVertex3fv(e->origin);
        VectorMA(e->origin, NULL_AXIS_LENGTH, e->axis[0], end);
        zvglVertex3fv(end);
        zvglColor4f(0.0f, 1.0f, 0.0f, 0.5f);
        zvglVertex3fv(e->origin);
        // The green line runs against axis[1], while the red and blue lines run along their axes.
        VectorMA(e->origin, -NULL_AXIS_LENGTH, e->axis[1], end);
        zvglVertex3fv(end);
        zvglColor4f(0.0f, 0.0f, 1.0f, 0.5f);
        zvglVertex3fv(e->origin);
        VectorMA(e->origin, NULL_AXIS_LENGTH, e->axis[2], end);
        zvglVertex3fv(end);
        zvglEnd();
        zvglDepthMask(GL_TRUE);
    }
    zvglDisable(GL_BLEND);
    zvglEnable(GL_TEXTURE_2D);
}

// Projection and model-view for drawing over the whole view in 0..1.
void SetupFullViewOrtho() {
    // Neither matrix is saved, so later drawing must load its own, as R_Set2DMode does after the
    // view blend. The y axis runs downwards, and model-view is left as the current mode.
    zvglMatrixMode(GL_PROJECTION);
    zvglLoadIdentity();
    zvglOrtho(0.0, 1.0, 1.0, 0.0, -ORTHO_DEPTH, ORTHO_DEPTH);
    zvglMatrixMode(GL_MODELVIEW);
    zvglLoadIdentity();
}

// One triangle that covers the unit square.
void DrawCoveringTriangle() {
    // The long edge is the line x + y = 5, while the far corner of the square, (1, 1), adds up to
    // only 2, so the whole square lies inside.
    zvglVertex2f(-5.0f, -5.0f);
    zvglVertex2f(10.0f, -5.0f);
    zvglVertex2f(-5.0f, 10.0f);
}

// An alpha under 0.01 would not show, so the full-screen fill is skipped. The depth test stays off
// afterwards, which suits the 2D mode that follows; the colour goes back to white so that later
// drawing is not tinted.
void DrawViewBlend() {
    if (r_polyblend->value == 0.0f || viewBlend[3] < 0.01f)
        return;
    zvglEnable(GL_BLEND);
    zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    zvglDisable(GL_DEPTH_TEST);
    zvglDisable(GL_TEXTURE_2D);
    SetupFullViewOrtho();
    zvglColor4fv(viewBlend);
    zvglBegin(GL_TRIANGLES);
    DrawCoveringTriangle();
    zvglEnd();
    zvglDisable(GL_BLEND);
    zvglEnable(GL_TEXTURE_2D);
    zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// The shared quad with its corners at -b*R + d*U, -b*R + c*U, -a*R + c*U,
// -a*R + d*U (R, U the view's axes turned by rotation about its forward
// axis), handed to the batch.
void PushSprite(const MeshListEntry *entry, float rotation, float a, float b, float c, float d) {
    const RenderEntity *e = entry->entity;
    const Shader *shader = entry->shader;
    vec3_t right, up;
    if (rotation != 0.0f) {
        RotatePointAroundVector(right, viewForward, viewRight, rotation);
        CrossProduct(viewForward, right, up);
    } else {
        VectorCopy(viewRight, right);
        VectorCopy(viewUp, up);
    }
    const float extents[4][2] = {{-b, d}, {-b, c}, {-a, c}, {-a, d}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            spriteXyz[i][k] = extents[i][0] * right[k] + extents[i][1] * up[k];
        spriteXyz[i][3] = 0.0f;
    }
    // Done while the corners are still relative to the entity, so the sprite grows about its
    // origin and not about the world's.
    if (e->scale != 1.0f) {
        for (vec4_t &v : spriteXyz)
            VectorScale(v, e->scale, v);
    }
    if (shader->features & MF_COLORS) {
        for (byte_vec4_t &colour : spriteColors) {
            for (int k = 0; k < 4; k++)
                colour[k] = e->colour[k];
        }
    }
    unsigned features = shader->features | MF_NOCULL;
    if (r_shownormals->value != 0.0f)
        features |= MF_NORMALS;

    // A shader that cannot be merged gets a matrix of its own and is drawn at once. Translation is
    // enough, since the corners already lie along the view's axes.
    if (!(shader->flags & SHADER_ENTITY_MERGABLE)) {
        R_TranslateForEntity(e);
        R_BatchMesh(&r_spriteMesh, features | MF_NONBATCHED);
        R_DrawMeshEntry(entry, 0);
        return;
    }
    // Merged with the sprites around it: in world space.
    for (vec4_t &v : spriteXyz)
        VectorAdd(v, e->origin, v);
    R_BatchMesh(&r_spriteMesh, features);
}

}  // namespace

// Needed once before the first sprite or flare is pushed. Later quads only change the arrays'
// contents, so the mesh need not be set up again.
void R_InitSpriteMesh() {
    r_spriteMesh = {};
    r_spriteMesh.numVertexes = 4;
    r_spriteMesh.xyzArray = spriteXyz;
    r_spriteMesh.stArray = spriteSt;
    r_spriteMesh.colorsArray = spriteColors;
    r_spriteMesh.numIndexes = 6;
    r_spriteMesh.indexes = spriteIndexes;
}

// With r_norefresh set, no view is drawn, yet 2D mode is still entered, so callers can go on
// drawing in pixels either way.
void R_RenderScene(const RefDef *refdef) {
    in2D = 0;
    if (r_norefresh->value == 0.0f) {
        R_BackendBeginFrame();
        if (gl_finish->value != 0.0f)
            zvglFinish();
        mirrorView = portalView = 0;
        r_speedsCounters.worldPolys = 0;
        r_speedsCounters.worldLeafs = 0;
        // The list is emptied here and not in R_RenderView, so code that renders a further view
        // into a list of its own has to empty that list first.
        r_mainMeshList.numOpaque = 0;
        r_mainMeshList.numTranslucent = 0;
        r_mainMeshList.skyDrawn = 0;
        R_RenderView(refdef, &r_mainMeshList);
        DrawViewBlend();
        R_BackendPrintSpeeds();
    }
    R_Set2DMode();
}

// Replaces the refdef, current list, axes, frustum and matrices and restores none of them. A
// caller that draws a mirror or portal in the middle of another view must save and put back what
// that view still needs.
void R_RenderView(const RefDef *refdef, MeshList *list) {
    r_refdef = *refdef;
    currentMeshList = list;
    if ((!r_worldmodel || !r_worldmodel->brushModel) && !(r_refdef.flags & RDF_NOWORLDMODEL))
        Com_Error(ERR_DROP, "R_RenderView: NULL worldmodel");

    // The order matters: the frustum is built from the axes and origin of the first call, and the
    // queuing further down culls against that frustum.
    R_SetupViewFrame();
    R_SetupFrustum();
    SetupViewGL();

    // With r_fastsky a mirror or portal shows just the sky. The early return has to switch off the
    // clip plane itself, or it would go on cutting the outer view.
    if ((mirrorView || portalView) && r_fastsky->value != 0.0f) {
        R_DrawSky(nullptr);
        zvglDisable(GL_CLIP_PLANE0);
        return;
    }

    // A view without a world (a model in a menu) has no leaves to mark.
    if (!(r_refdef.flags & RDF_NOWORLDMODEL) && r_worldbrushmodel)
        R_MarkLeaves();
    R_DrawWorld();
    R_AddPolysToList();
    AddEntitiesToList();
    // Sorting waits until world, polygons and entities are all queued, so that they take their
    // places in one common order.
    R_SortMeshList();
    R_DrawMeshList(0);
    R_DrawOutlinePass();
    DrawNullModels();
    R_DrawLightGlows();

    if (mirrorView || portalView)
        zvglDisable(GL_CLIP_PLANE0);
}

// Multiplies the current GL matrix, so the caller picks the matrix mode and loads a starting
// matrix first. It takes its own near and far distances and leaves projectionMatrix alone.
void R_Perspective(double fovY, double aspect, double zNear, double zFar) {
    double xMin, xMax, yMin, yMax;
    PerspectiveLimits(fovY, aspect, zNear, &xMin, &xMax, &yMin, &yMax);
    zvglFrustum(xMin, xMax, yMin, yMax, zNear, zFar);
}

// Bit i of clipFlags asks for a test against frustum[i]; a caller clears the bits of planes the
// box is known to be inside. True means wholly outside one plane. False is no proof of being
// visible: a box beyond a corner of the view may pass all four tests.
bool R_CullBox(const vec3_t mins, const vec3_t maxs, int clipFlags) {
    if (r_nocull->value != 0.0f)
        return false;
    for (int i = 0; i < 4; i++) {
        if (!(clipFlags & (1 << i)))
            continue;
        const Plane *p = &frustum[i];
        vec3_t corner;
        // Picks the corner that reaches furthest along the normal: for (0.7, -0.7, 0) that is maxs
        // x, mins y and maxs z. If even this one is behind the plane, the whole box is.
        for (int k = 0; k < 3; k++)
            corner[k] = (p->signbits & (1 << k)) ? mins[k] : maxs[k];
        if (DotProduct(p->normal, corner) < p->dist)
            return true;
    }
    return false;
}

bool R_CullSphere(const vec3_t centre, float radius, int clipFlags) {
    if (r_nocull->value != 0.0f)
        return false;
    for (int i = 0; i < 4; i++) {
        // A sphere that just touches the plane from outside is culled, while R_CullBox keeps a box
        // that just touches.
        if ((clipFlags & (1 << i)) && DotProduct(centre, frustum[i].normal) - frustum[i].dist <= -radius)
            return true;
    }
    return false;
}

// Returns the first fog, in array order, that the sphere reaches into, or null. Where fogs
// overlap, their order therefore decides.
Fog *R_FogForSphere(const vec3_t centre, float radius) {
    if (!r_worldmodel || (r_refdef.flags & RDF_NOWORLDMODEL) || !r_worldmodel->brushModel)
        return nullptr;
    BrushModel *bm = r_worldmodel->brushModel;
    if (!bm->numFogs || !bm->fogs)
        return nullptr;
    for (int i = 0; i < bm->numFogs; i++) {
        Fog *fog = &bm->fogs[i];
        if (!fog->visiblePlane)
            continue;
        bool inside = true;
        for (int j = 0; j < fog->numPlanes && inside; j++) {
            const Plane *p = fog->planes[j];
            // For types 0 to 2 the normal lies along that axis, so the coordinate itself is the
            // distance and the dot product is saved.
            const float d = p->type < 3 ? centre[p->type] : DotProduct(centre, p->normal);
            // The planes face outwards. A centre 10 in front of a plane still counts with radius
            // 16, but not with radius 8.
            inside = d - p->dist <= radius;
        }
        if (inside)
            return fog;
    }
    return nullptr;
}

// The scale goes into the matrix for brush models only; other types get a plain rotation and move.
// The axes become the matrix's columns, and the result stays in entityMatrix as well as in GL.
void R_RotateForEntity(const RenderEntity *e) {
    mat4_t m;
    const float scale = (e->scale != 1.0f && e->model && e->model->type == MOD_BRUSH) ? e->scale : 1.0f;
    for (int c = 0; c < 3; c++) {
        for (int k = 0; k < 3; k++)
            m[4 * c + k] = e->axis[c][k] * scale;
        m[4 * c + 3] = 0.0f;
    }
    m[12] = e->origin[0];
    m[13] = e->origin[1];
    m[14] = e->origin[2];
    m[15] = 1.0f;
    // World-view comes first: points go from model to world and then to the eye.
    Matrix4_MultiplyAffine(worldviewMatrix, m, entityMatrix);
    zvglLoadMatrixf(entityMatrix);
}

void R_TranslateForEntity(const RenderEntity *e) {
    mat4_t m;
    Matrix4_Identity(m);
    m[12] = e->origin[0];
    m[13] = e->origin[1];
    m[14] = e->origin[2];
    Matrix4_MultiplyAffine(worldviewMatrix, m, entityMatrix);
    zvglLoadMatrixf(entityMatrix);
}

int R_LerpTag(Orientation *out, Model *model, int oldFrame, int frame, float lerp, const char *tagName) {
    if (!out)
        return 0;
    // Set before the other checks, so a null model or name, or a model type without tags, gives 0
    // together with a zero origin and identity axes. Only a null out is left without a result.
    VectorClear(out->origin);
    Matrix_Identity(out->axis);
    if (!tagName || !model)
        return 0;
    if (model->type == MOD_ALIAS && model->aliasModel)
        return R_AliasModelLerpTag(out, model->aliasModel, oldFrame, frame, lerp, tagName);
    if (model->type == MOD_SKELETAL && model->skeletalModel)
        return R_SkeletalModelLerpAttachment(out, model->skeletalModel, oldFrame, frame, lerp, tagName);
    return 0;
}

void R_PushSpriteEntity(const MeshListEntry *entry) {
    const RenderEntity *e = entry->entity;
    // A square centred on the entity: radius 16 reaches from -16 to 16 both ways.
    PushSprite(entry, e->rotation, -e->radius, e->radius, e->radius, -e->radius);
}

void R_PushSpriteModel(const MeshListEntry *entry) {
    const RenderEntity *e = entry->entity;
    const SpriteModel *sprite = DrawableSprite(e->model);
    if (!sprite)
        return;
    const SpriteFrame *frame = &sprite->frames[SpriteFrameIndex(e->frame, sprite->numFrames)];
    const float w = static_cast<float>(frame->width);
    const float h = static_cast<float>(frame->height);
    const float ox = static_cast<float>(frame->originX);
    const float oy = static_cast<float>(frame->originY);
    // The quad spans -ox to w - ox across and -oy to h - oy up, so the frame's origin lands on the
    // entity: a 64 by 64 frame with origin (32, 32) is centred on it.
    PushSprite(entry, e->rotation, ox, ox - w, h - oy, -oy);
}

void R_PushFlare(const MeshListEntry *entry) {
    // Mesh number 1 stands for surface 0, so numbers below 1 name no surface. The surface is
    // looked up in currentModel, not in the entry, so the caller must have set currentModel to the
    // entry's model.
    if (!currentModel || !currentModel->brushModel || entry->meshNumber < 1 ||
        entry->meshNumber > currentModel->brushModel->numSurfaces)
        return;
    const Surface *surf = &currentModel->brushModel->surfaces[entry->meshNumber - 1];
    const float s = r_flaresize->value;
    // The flare size is half the side of the quad, as each corner lies one full size from the
    // centre along both axes.
    const float sign[4][2] = {{-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};   // up, right
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++)
            spriteXyz[i][k] = surf->origin[k] + sign[i][0] * s * viewUp[k] + sign[i][1] * s * viewRight[k];
        spriteXyz[i][3] = 0.0f;
    }
    const float fade = 1.0f / r_flarefade->value;
    byte rgb[3];
    // Here dlightBits is read as a packed colour, red in the lowest byte. A byte of 200 with a
    // fade setting of 8 gives 25.
    for (int k = 0; k < 3; k++) {
        // Held to a byte: a fade below 1 (or 0) would run past it.
        const float c = static_cast<float>((surf->dlightBits >> (8 * k)) & 0xFF) * fade;
        // With a fade of 0, a non-zero byte becomes infinity and is held to 255; a zero byte
        // becomes not-a-number, fails both comparisons and ends as 0.
        rgb[k] = c >= 255.0f ? 255 : c > 0.0f ? static_cast<byte>(c) : 0;
    }
    for (byte_vec4_t &colour : spriteColors) {
        colour[0] = rgb[0];
        colour[1] = rgb[1];
        colour[2] = rgb[2];
        colour[3] = 255;
    }
    R_BatchMesh(&r_spriteMesh, entry->shader->features | MF_NOCULL);
}

namespace {

// The factor the brightness passes multiply the screen by.
float BrightnessFactor() {
    // The exponent is held where the result is clamped anyway.
    float bits = std::floor(r_overbrightbits->value);
    // Also keeps the cast to int below in range. A value that is not a number fails both
    // comparisons and becomes -8.
    bits = bits > 8.0f ? 8.0f : bits >= -8.0f ? bits : -8.0f;
    if (r_ignorehwgamma->value != 0.0f) {
        // One overbright bit and gamma 1 give 1 + 1.3 - 1 = 1.3; no bits give 0.8, which
        // R_BrightenScreen leaves undrawn. The negated comparison also turns a value that is not a
        // number into 0.1.
        const float f = std::ldexp(1.0f, static_cast<int>(bits)) * 0.5f + 1.3f - vid_gamma->value;
        return !(f >= 0.1f) ? 0.1f : f > 5.0f ? 5.0f : f;
    }
    // A gamma ramp was asked for but the display has none (no hardware
    // gamma under Wayland or with no display): the lighting is still
    // darkened by the overbright bits the ramp would have given back. Give
    // them back here, with the ramp's gamma as it lifts a middle grey.
    const float gamma = vid_gamma->value > 0.0f ? vid_gamma->value : 1.0f;
    // A ramp lifts 0.5 to 0.5^(1/gamma), which is 2^(1 - 1/gamma) times as bright. Gamma 2 gives
    // about 1.41, and one overbright bit doubles that to 2.83. Negative bits count as 0 here.
    const float f = std::ldexp(1.0f, static_cast<int>(bits > 0.0f ? bits : 0.0f)) * std::exp2(1.0f - 1.0f / gamma);
    return !(f >= 1.0f) ? 1.0f : f > 16.0f ? 16.0f : f;
}

}  // namespace

// Works on the finished picture, so it has to come after all drawing it should brighten. It can
// only brighten: factors under 1.01 return early. It leaves the 0..1 matrices loaded and the depth
// test off.
void R_BrightenScreen() {
    if (glState.hwGamma)
        return;
    float f = BrightnessFactor();
    if (f < 1.01f)
        return;
    zvglEnable(GL_BLEND);
    // Each pass gives screen * colour + screen, so white doubles the picture and a grey of 0.41
    // multiplies it by 1.41.
    zvglBlendFunc(GL_DST_COLOR, GL_ONE);
    zvglDisable(GL_DEPTH_TEST);
    zvglDisable(GL_TEXTURE_2D);
    SetupFullViewOrtho();
    zvglBegin(GL_TRIANGLES);
    // One pass can at most double, so larger factors are split. For 2.83 the first pass is white
    // and f halves to 1.41; the second draws 0.41 and f falls to 0.71, which ends the loop.
    while (f >= 1.01f) {
        if (f >= 2.0f)
            zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        else
            zvglColor4f(f - 1.0f, f - 1.0f, f - 1.0f, 1.0f);
        DrawCoveringTriangle();
        f *= 0.5f;
    }
    zvglEnd();
    zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    zvglDisable(GL_BLEND);
    zvglEnable(GL_TEXTURE_2D);
    zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// One unit is one pixel, with the origin at the top left. The scissor must go off, or 2D drawing
// would be cut to the last view's rectangle. R_RenderScene clears in2D again when the next scene
// starts.
void R_Set2DMode() {
    zvglViewport(0, 0, glState.vidWidth, glState.vidHeight);
    zvglDisable(GL_SCISSOR_TEST);
    zvglMatrixMode(GL_PROJECTION);
    zvglLoadIdentity();
    zvglOrtho(0.0, glState.vidWidth, glState.vidHeight, 0.0, -ORTHO_DEPTH, ORTHO_DEPTH);
    zvglMatrixMode(GL_MODELVIEW);
    zvglLoadIdentity();
    zvglDisable(GL_DEPTH_TEST);
    zvglDisable(GL_CULL_FACE);
    zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    in2D = 1;
}
