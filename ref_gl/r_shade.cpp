// Shader evaluation for the batch being drawn: vertex deforms, colour and
// alpha generators with in-colour fog, texture images and coordinates. All
// periodic values come from the back end's tables; nothing here draws.

#include <GL/gl.h>

#include <cmath>

#include "game/zv_math.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

#if defined(__FAST_MATH__)
#error "shader evaluation needs IEEE single precision: build without fast-math"
#endif

namespace {

// False without an entity. An entity whose model is null still counts as a model once a world is
// loaded, because the test only asks whether the model differs from r_worldmodel.
bool EntityIsModel() { return currentEntity && currentEntity->model != r_worldmodel; }

// Row k of the rotation part of a column-major GL matrix.
void MatrixRows(const mat4_t m, mat3_t rows) {
    for (int k = 0; k < 3; k++)
        VectorSet(rows[k], m[k], m[k + 4], m[k + 8]);
}

// out = a^T * b
void TransposeMultiply(const mat3_t a, const mat3_t b, mat3_t out) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[0][i] * b[0][j] + a[1][i] * b[1][j] + a[2][i] * b[2][j];
}

// v in the entity's frame: each axis dotted with it.
void ToEntityFrame(const float axis[3][3], const vec3_t v, vec3_t out) {
    out[0] = DotProduct(v, axis[0]);
    out[1] = DotProduct(v, axis[1]);
    out[2] = DotProduct(v, axis[2]);
}

// The corners of one quad of six elements; false when an element lies
// outside the batch.
bool QuadCorners(const std::int32_t *elems, int numVerts, int corner[4]) {
    // All six elements are checked before any is used as an index into the batch, so the callers
    // can skip a bad quad with nothing of it changed.
    for (int i = 0; i < 6; i++)
        if (elems[i] < 0 || elems[i] >= numVerts)
            return false;
    corner[0] = elems[0];
    corner[1] = elems[1];
    corner[2] = elems[2];
    corner[3] = elems[3];
    // The fourth corner is the element of the second triangle that shares no position with the
    // first. Positions are compared, not indexes, so a corner stored twice under two indexes is
    // still recognised. Elements 0 1 2, 0 2 3 give corner 3 at once from k = 5; 0 1 2, 3 2 1 reach
    // it at k = 3. If every position repeats, elems[3] stays as the fourth.
    for (int k = 5; k >= 3; k--) {
        const float *p = r_batch.xyz[elems[k]];
        if (!VectorCompare(p, r_batch.xyz[corner[0]]) && !VectorCompare(p, r_batch.xyz[corner[1]]) &&
            !VectorCompare(p, r_batch.xyz[corner[2]])) {
            corner[3] = elems[k];
            break;
        }
    }
    return true;
}

// Each corner becomes c + scale * M (corner - c).
void TurnQuad(const int corner[4], const mat3_t m, float scale, const vec3_t centre) {
    // All four results are worked out before any is written back. In a degenerate quad the fourth
    // corner can be the same vertex as one of the first three, and writing in place would turn
    // that vertex twice.
    vec3_t moved[4];
    for (int k = 0; k < 4; k++) {
        vec3_t d, r;
        VectorSubtract(r_batch.xyz[corner[k]], centre, d);
        Matrix_TransformVector(m, d, r);
        VectorMA(centre, scale, r, moved[k]);
    }
    for (int k = 0; k < 4; k++)
        VectorCopy(moved[k], r_batch.xyz[corner[k]]);
}

// The plain average of the four corners. Both sprite deforms turn the quad about this point, so it
// keeps its place.
void QuadCentre(const int corner[4], vec3_t centre) {
    VectorAdd(r_batch.xyz[corner[0]], r_batch.xyz[corner[1]], centre);
    VectorAdd(centre, r_batch.xyz[corner[2]], centre);
    VectorAdd(centre, r_batch.xyz[corner[3]], centre);
    VectorScale(centre, 0.25f, centre);
}

// Turns every quad to face the viewer; autoparticle also grows with distance.
void Deform_Autosprite(bool particle) {
    const int numIndexes = r_batch.numIndexes;
    if (numIndexes < 6)
        return;
    mat3_t rot;
    // The rows are the matrix's axes written in the space the vertices are in. A model's vertices
    // are in its own space and need entityMatrix; everything else uses the view matrix of the
    // world.
    MatrixRows(EntityIsModel() ? entityMatrix : worldviewMatrix, rot);
    for (int q = 0; q + 6 <= numIndexes; q += 6) {
        int corner[4];
        if (!QuadCorners(r_batch.indexPointer + q, r_batch.numVerts, corner))
            continue;
        vec3_t e0, e1, n;
        // Two edges that meet at corner 1 give the quad's normal. Only the first triangle is
        // looked at, so the quad is taken to be flat.
        VectorSubtract(r_batch.xyz[corner[0]], r_batch.xyz[corner[1]], e0);
        VectorSubtract(r_batch.xyz[corner[2]], r_batch.xyz[corner[1]], e1);
        CrossProduct(e0, e1, n);
        VectorNormalizeFast(n);
        mat3_t axes, m;
        MakeNormalVectors(n, axes[1], axes[0]);   // rows u, r, n
        VectorCopy(n, axes[2]);
        // Multiplying by axes expresses an offset from the centre in the quad's own frame; the
        // transpose of rot then lays those coordinates along the rows of rot. The quad's normal
        // thus ends up along the third row, which in GL eye space is the axis pointing back at the
        // viewer.
        TransposeMultiply(rot, axes, m);
        float scale = 1.0f;
        if (particle) {
            vec3_t toCorner;
            VectorSubtract(r_batch.xyz[corner[0]], viewOrigin, toCorner);
            // Depth along the view direction, not straight-line distance, taken from corner 0
            // before the quad is turned. At depth 10 the scale is 1.5; at depth 100 it is 1.5 +
            // 0.6 = 2.1.
            const float dist = DotProduct(toCorner, viewForward);
            scale = dist < 20.0f ? 1.5f : 1.5f + dist * 0.006f;
        }
        vec3_t centre;
        QuadCentre(corner, centre);
        TurnQuad(corner, m, scale, centre);
    }
}

// Turns every quad about its long axis to face the viewer.
void Deform_Autosprite2() {
    // Fewer than six elements cannot hold a quad. In the loop below, elements left over after the
    // last full six are ignored.
    const int numIndexes = r_batch.numIndexes;
    if (numIndexes < 6)
        return;
    for (int q = 0; q + 6 <= numIndexes; q += 6) {
        int corner[4];
        if (!QuadCorners(r_batch.indexPointer + q, r_batch.numVerts, corner))
            continue;
        const float *q0 = r_batch.xyz[corner[0]], *q1 = r_batch.xyz[corner[1]], *q2 = r_batch.xyz[corner[2]];
        vec3_t e[3];
        VectorSubtract(q1, q0, e[0]);
        VectorSubtract(q2, q0, e[1]);
        VectorSubtract(q2, q1, e[2]);
        // Squared lengths are enough for comparing, so no roots are taken.
        const float l0 = DotProduct(e[0], e[0]), l1 = DotProduct(e[1], e[1]), l2 = DotProduct(e[2], e[2]);
        // The longest edge is the diagonal; of equally long ones the later
        // edge is taken, in the order e2, e1, e0.
        const float *axis, *shortEdge;
        // With the diagonal set aside, the longer of the other two edges is the axis. Corners
        // (0,0,0), (2,0,0), (0,0,10) give squared lengths 4, 100 and 104: e2 is the diagonal, e1
        // the axis and e0 the short edge.
        if (l2 >= l1 && l2 >= l0) {
            axis = l1 > l0 ? e[1] : e[0];
            shortEdge = l1 > l0 ? e[0] : e[1];
        } else if (l1 >= l0) {
            axis = l2 > l0 ? e[2] : e[0];
            shortEdge = l2 > l0 ? e[0] : e[2];
        } else {
            axis = l2 > l1 ? e[2] : e[1];
            shortEdge = l2 > l1 ? e[1] : e[2];
        }
        vec3_t a;
        VectorNormalize2(axis, a);
        mat3_t basis;
        VectorCopy(a, basis[1]);
        // Edges that are not exactly perpendicular cannot both be rows of a rotation, so the other
        // two rows are then made from the axis alone. An axis along z swaps which of the two rows
        // receives which vector.
        if (DotProduct(axis, shortEdge) != 0.0f) {
            if (a[0] == 0.0f && a[1] == 0.0f)
                MakeNormalVectors(a, basis[2], basis[0]);
            else
                MakeNormalVectors(a, basis[0], basis[2]);
        } else {
            // With a right angle the short edge itself serves as the first row, and the cross
            // product completes a right-handed frame.
            VectorNormalize2(shortEdge, basis[0]);
            CrossProduct(basis[0], a, basis[2]);
        }

        vec3_t centre;
        QuadCentre(corner, centre);
        vec3_t eye;
        // The direction to the viewer has to be in the same frame as the vertices, so for a model
        // it is taken into the entity's axes.
        if (EntityIsModel()) {
            vec3_t world, d;
            VectorAdd(centre, currentEntity->origin, world);
            VectorSubtract(viewOrigin, world, d);
            ToEntityFrame(currentEntity->axis, d, eye);
        } else {
            VectorSubtract(viewOrigin, centre, eye);
        }
        mat3_t view, m;
        // Removing the part of the eye direction that lies along the axis leaves the facing
        // direction perpendicular to it. The quad can therefore only spin about its axis and never
        // tilts towards the viewer.
        VectorMA(eye, -DotProduct(a, eye), a, view[2]);
        VectorNormalizeFast(view[2]);
        CrossProduct(a, view[2], view[0]);
        VectorCopy(a, view[1]);
        // The axis is row 1 of both frames, so m maps it onto itself and the quad keeps its length
        // and direction along it.
        TransposeMultiply(view, basis, m);
        TurnQuad(corner, m, 1.0f, centre);
    }
}

// Pushes the vertices of a patch along their normals, with one displacement for each row of the
// grid. It relies on the batch holding the patch's vertices row by row from index 0.
void Deform_Bulge(const ShaderDeform *deform, float t) {
    const int w = r_backend.patchWidth, h = r_backend.patchHeight;
    // Both sizes are divisors below, so a batch without patch dimensions is left alone.
    if (w <= 0 || h <= 0)
        return;
    const float rowStep = t / (static_cast<float>(w) * deform->args[2]);
    // v runs on across the rows and is also held to numVerts, so dimensions larger than the batch
    // cannot lead past its end. With args[0] = 1 and four rows the phases at time zero are 0,
    // 0.25, 0.5 and 0.75.
    for (int i = 0, v = 0; i < h; i++) {
        const float d =
            R_WaveSin(static_cast<float>(i) * deform->args[0] / static_cast<float>(h) + rowStep) * deform->args[1];
        for (int j = 0; j < w && v < r_batch.numVerts; j++, v++)
            VectorMA(r_batch.xyz[v], d, r_batch.normals[v], r_batch.xyz[v]);
    }
}

// ------------------------------------------------------------ colours

const RenderEntity *ColourEntity() { return in2D ? nullptr : currentEntity; }

// With three channels the alpha byte keeps what it held, which leaves it to GenerateAlpha; with
// four it is overwritten as well.
void FillConstant(byte_vec4_t *out, int count, const byte c[4], int channels) {
    for (int i = 0; i < count; i++)
        for (int k = 0; k < channels; k++)
            out[i][k] = c[k];
}

// Waves and products can leave the range 0 to 1, so the value is held to it before the conversion
// to a byte.
byte ClampedByte(float x) {
    if (x < 0.0f)
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    return R_ClampFloatToByte(x);
}

// Several cases write all four channels, alpha included, so this has to run before GenerateAlpha
// or it would undo that result. Where no entity applies, the entity cases fall back to white, or
// to black for the inverted one.
void GenerateRGB(const ShaderPass *pass, byte_vec4_t *out, int count) {
    const RenderEntity *ent = ColourEntity();
    switch (pass->rgbgen) {
    case RGB_GEN_IDENTITY: {
        const byte white[4] = {255, 255, 255, 255};
        FillConstant(out, count, white, 4);
        break;
    }
    case RGB_GEN_IDENTITY_LIGHTING: {
        const byte c[4] = {r_identityLighting, r_identityLighting, r_identityLighting, r_identityLighting};
        FillConstant(out, count, c, 4);
        break;
    }
    case RGB_GEN_CONST: {
        const byte c[4] = {R_ClampFloatToByte(pass->rgbConst[0]), R_ClampFloatToByte(pass->rgbConst[1]),
                           R_ClampFloatToByte(pass->rgbConst[2]), 0};
        FillConstant(out, count, c, 3);
        break;
    }
    case RGB_GEN_WAVE: {
        // One wave value scales the three constants together. A wave of 1.5 on a constant of 0.8
        // gives 1.2, which is held at full intensity; a negative wave gives black.
        const float d = R_WaveValue(&pass->rgbWave, r_backend.shaderTime);
        const byte c[4] = {ClampedByte(d * pass->rgbConst[0]), ClampedByte(d * pass->rgbConst[1]),
                           ClampedByte(d * pass->rgbConst[2]), 0};
        FillConstant(out, count, c, 3);
        break;
    }
    case RGB_GEN_ENTITY: {
        const byte white[4] = {255, 255, 255, 255};
        FillConstant(out, count, ent ? ent->colour : white, 4);
        break;
    }
    case RGB_GEN_ONE_MINUS_ENTITY: {
        const byte c[4] = {static_cast<byte>(ent ? 255 - ent->colour[0] : 0),
                           static_cast<byte>(ent ? 255 - ent->colour[1] : 0),
                           static_cast<byte>(ent ? 255 - ent->colour[2] : 0), 0};
        FillConstant(out, count, c, 3);
        break;
    }
    case RGB_GEN_VERTEX:
    case RGB_GEN_EXACT_VERTEX:
        for (int i = 0; i < count; i++)
            for (int k = 0; k < 4; k++)
                out[i][k] = r_batch.colors[i][k];
        break;
    case RGB_GEN_ONE_MINUS_VERTEX:
        for (int i = 0; i < count; i++)
            for (int k = 0; k < 3; k++)
                out[i][k] = static_cast<byte>(255 - r_batch.colors[i][k]);
        break;
    case RGB_GEN_LIGHTING_DIFFUSE:
        if (ent) {
            R_LightForEntity(currentEntity, &out[0][0]);
        } else {
            const byte white[4] = {255, 255, 255, 255};
            FillConstant(out, count, white, 4);
        }
        break;
    default:
        break;
    }
}

// f = the view direction in the entity's frame, unless its axes are the identity.
void EntityFrameVector(const RenderEntity *ent, const vec3_t v, vec3_t out) {
    if (ent && !Matrix_Compare(ent->axis, axis_identity))
        ToEntityFrame(ent->axis, v, out);
    else
        VectorCopy(v, out);
}

// Writes only the fourth byte of each colour. An alphagen not listed here leaves the alpha that
// GenerateRGB or an earlier use of the buffer put there.
void GenerateAlpha(const ShaderPass *pass, byte_vec4_t *out, int count) {
    const RenderEntity *ent = ColourEntity();
    switch (pass->alphagen) {
    case ALPHA_GEN_IDENTITY:
        for (int i = 0; i < count; i++)
            out[i][3] = 255;
        break;
    case ALPHA_GEN_CONST: {
        const byte a = R_ClampFloatToByte(pass->alphaArgs[0]);
        for (int i = 0; i < count; i++)
            out[i][3] = a;
        break;
    }
    case ALPHA_GEN_WAVE: {
        const byte a = ClampedByte(R_WaveValue(&pass->alphaWave, r_backend.shaderTime));
        for (int i = 0; i < count; i++)
            out[i][3] = a;
        break;
    }
    case ALPHA_GEN_PORTAL: {
        // One alpha serves the whole batch, from the distance between the viewer and its first
        // vertex. The argument acts as the inverse of the distance at which the pass is fully
        // opaque: with 1/256, a distance of 128 gives 0.5.
        vec3_t p, d;
        VectorCopy(r_batch.xyz[0], p);
        if (ent)
            VectorAdd(p, ent->origin, p);
        VectorSubtract(viewOrigin, p, d);
        const byte a = ClampedByte(VectorLength(d) * pass->alphaArgs[0]);
        for (int i = 0; i < count; i++)
            out[i][3] = a;
        break;
    }
    case ALPHA_GEN_VERTEX:
        for (int i = 0; i < count; i++)
            out[i][3] = r_batch.colors[i][3];
        break;
    case ALPHA_GEN_ENTITY: {
        const byte a = ent ? ent->colour[3] : 255;
        for (int i = 0; i < count; i++)
            out[i][3] = a;
        break;
    }
    case ALPHA_GEN_SPECULAR: {
        vec3_t toEye, eye;
        // The eye is moved into the entity's frame once, so that the loop can use the batch's
        // positions and normals as they are.
        VectorSubtract(viewOrigin, ent ? ent->origin : vec3_origin, toEye);
        EntityFrameVector(ent, toEye, eye);
        for (int i = 0; i < count; i++) {
            vec3_t d;
            VectorSubtract(eye, r_batch.xyz[i], d);
            // The cosine of the angle between the normal and the direction to the eye, provided
            // the normal has unit length. The fifth power narrows the highlight: 0.8 falls to
            // about 0.33. Being odd, it keeps the sign, so surfaces facing away are clamped to
            // zero.
            const float c = DotProduct(d, r_batch.normals[i]) * Zv_RSqrt(DotProduct(d, d));
            out[i][3] = ClampedByte(c * c * c * c * c);
        }
        break;
    }
    case ALPHA_GEN_DOT:
    case ALPHA_GEN_ONE_MINUS_DOT: {
        vec3_t f;
        EntityFrameVector(ent, viewForward, f);
        const float lo = pass->alphaArgs[0], hi = pass->alphaArgs[1];
        for (int i = 0; i < count; i++) {
            // The sign is dropped, so both sides of a surface count alike. With limits 0.2 and
            // 0.7, a dot product of -0.9 becomes 0.9 and is held at 0.7; the one-minus form gives
            // 0.1 and is raised to 0.2.
            float x = std::fabs(DotProduct(f, r_batch.normals[i]));
            if (pass->alphagen == ALPHA_GEN_ONE_MINUS_DOT)
                x = 1.0f - x;
            // An empty or reversed range yields the lower limit for every vertex.
            if (hi > lo)
                x = x < lo ? lo : (x > hi ? hi : x);
            else
                x = lo;
            out[i][3] = R_ClampFloatToByte(x);
        }
        break;
    }
    default:
        break;
    }
}

// Distance of a point to a plane minus the plane's distance (axial planes
// read the coordinate).
float PlaneDiff(const Plane *plane, const vec3_t p) {
    const float d = plane->type < PLANE_NON_AXIAL ? p[plane->type] : DotProduct(p, plane->normal);
    return d - plane->dist;
}

// Fades the generated colours by the share of fog in front of each vertex. It multiplies what is
// already in the buffer, so it must follow both generators and run once per pass.
void ApplyColorFog(const ShaderPass *pass, byte_vec4_t *out, int count) {
    const Fog *fog = r_backend.colorFog;
    if (!fog->shader || !fog->visiblePlane)
        return;
    const Plane *plane = fog->visiblePlane;
    // The sign tells where the viewer is: negative means on the fog's side of its visible plane.
    const float vd = PlaneDiff(plane, viewOrigin);
    vec3_t base;
    // Sky vertices get no entity origin. With the viewer above the plane they are shifted against
    // its normal by the viewer's height over it; otherwise they are used as they are.
    if (r_backend.shader->flags & SHADER_SKY) {
        if (vd > 0.0f)
            VectorScale(plane->normal, -vd, base);
        else
            VectorClear(base);
    } else {
        VectorCopy(currentEntity ? currentEntity->origin : vec3_origin, base);
    }
    vec3_t g;
    // Scaling the view direction beforehand makes each dot product with g the depth times
    // fog_dist, which is the fog fraction before clamping.
    VectorScale(viewForward, fog->shader->fog_dist, g);
    // In these modes the pass acts through its colour, and black leaves what is behind it
    // unchanged, so RGB has to fade. Every other pass fades through alpha.
    const bool colourChannels =
        pass->texEnv == GL_ADD || (pass->blendsrc == GL_ZERO && pass->blenddst == GL_ONE_MINUS_SRC_COLOR);
    for (int i = 0; i < count; i++) {
        vec3_t p, e;
        VectorAdd(base, r_batch.xyz[i], p);
        VectorSubtract(p, viewOrigin, e);
        float f;
        // From inside the fog the whole depth counts.
        if (vd < 0.0f) {
            f = DotProduct(e, g);
        } else {
            const float pd = PlaneDiff(plane, p);
            // From outside, only the part of the ray behind the plane counts. With vd = 100 and pd
            // = -50 that share is -50 / -150, a third; an unclamped fraction of 1.5 becomes 0.5.
            // The divisor cannot be zero, since pd is negative and vd is not.
            f = pd < 0.0f ? DotProduct(e, g) * pd / (pd - vd) : 0.0f;
        }
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        // The factor also takes the stored byte back to the range 0 to 1 that R_ClampFloatToByte
        // is given: 200 at f = 0.25 becomes about 0.59.
        const float k = (1.0f - f) / 255.0f;
        if (colourChannels) {
            for (int c = 0; c < 3; c++)
                out[i][c] = R_ClampFloatToByte(static_cast<float>(out[i][c]) * k);
        } else {
            out[i][3] = R_ClampFloatToByte(static_cast<float>(out[i][3]) * k);
        }
    }
}

// ------------------------------------------------------------ texture coordinates

void Texgen_Environment(vec2_t *out) {
    // Without a current model the coordinates keep whatever the unit's array held.
    if (!currentModel)
        return;
    const bool world = currentModel == r_worldmodel || !currentEntity;
    for (int i = 0; i < r_batch.numVerts; i++) {
        vec3_t d, n;
        if (world) {
            VectorSubtract(r_batch.xyz[i], viewOrigin, d);
            VectorCopy(r_batch.normals[i], n);
        } else {
            VectorAdd(r_batch.xyz[i], currentEntity->origin, d);
            VectorSubtract(d, viewOrigin, d);
            const float *in = r_batch.normals[i];
            // Turns the normal from the entity's frame into the world's, where the direction from
            // the viewer already is. This is the reverse of ToEntityFrame.
            for (int k = 0; k < 3; k++)
                n[k] = currentEntity->axis[0][k] * in[0] + currentEntity->axis[1][k] * in[1] +
                       currentEntity->axis[2][k] * in[2];
        }
        VectorNormalize(d);
        vec3_t r;
        // Mirrors the viewing direction about the surface normal.
        VectorMA(d, -2.0f * DotProduct(n, d), n, r);
        // For a reflection of unit length k is 0.5, so s lies between -1 and 0 and t between 0 and
        // 1. A reflection of (0, 1, 0) gives s = -1, t = 0.5.
        const float k = Zv_RSqrt(4.0f * DotProduct(r, r));
        out[i][0] = -(0.5f + r[1] * k);
        out[i][1] = 0.5f + r[2] * k;
    }
}

// Changes the coordinates in place, so st must be the unit's own array and not one the batch
// shares between passes.
void ApplyTcMod(const TcMod *mod, vec2_t *st, int count, float t) {
    const float *a = mod->args;
    switch (mod->type) {
    case TC_MOD_SCALE:
        for (int i = 0; i < count; i++) {
            st[i][0] *= a[0];
            st[i][1] *= a[1];
        }
        break;
    case TC_MOD_SCROLL: {
        const float ss = t * a[0], ts = t * a[1];
        // Only the fraction of the scroll is added, so the offset stays below one however long the
        // shader has run. 3.7 becomes 0.7, and -3.7 becomes 0.3 because floor rounds down.
        const float ds = ss - std::floor(ss), dt = ts - std::floor(ts);
        for (int i = 0; i < count; i++) {
            st[i][0] += ds;
            st[i][1] += dt;
        }
        break;
    }
    case TC_MOD_ROTATE: {
        // The wave's period is 1, so a quarter added to the phase turns sine into cosine and a[0]
        // counts turns per unit of time. A quarter turn about the texture's centre takes (1, 0.5)
        // to (0.5, 1).
        const float cs = R_WaveSin(t * a[0] + 0.25f), sn = R_WaveSin(t * a[0]);
        for (int i = 0; i < count; i++) {
            const float s = st[i][0] - 0.5f, u = st[i][1] - 0.5f;
            st[i][0] = s * cs - u * sn + 0.5f;
            st[i][1] = u * cs + s * sn + 0.5f;
        }
        break;
    }
    case TC_MOD_TRANSFORM:
        for (int i = 0; i < count; i++) {
            // Both old values are kept, since each new coordinate needs the two of them.
            const float s = st[i][0], u = st[i][1];
            st[i][0] = s * a[0] + u * a[2] + a[4];
            st[i][1] = s * a[3] + u * a[1] + a[5];
        }
        break;
    case TC_MOD_TURB: {
        const float p = t * a[3] + a[2];
        for (int i = 0; i < count; i++) {
            st[i][0] += R_WaveSin(st[i][0] * a[1] + p) * a[1];
            st[i][1] += R_WaveSin(st[i][1] * a[1] + p) * a[1];
        }
        break;
    }
    case TC_MOD_STRETCH: {
        // The wave is packed into the modifier's floats: its function type first, then its four
        // arguments.
        const WaveFunc wave{static_cast<std::int32_t>(a[0]), {a[1], a[2], a[3], a[4]}};
        const float v = R_WaveValue(&wave, t);
        // Dividing by the wave makes the image grow as the value grows. A value of zero would
        // divide by zero, so it leaves the coordinates unscaled. With v = 2, the range 0 to 1
        // shrinks to 0.25 to 0.75 about the centre.
        const float k = v != 0.0f ? 1.0f / v : 1.0f;
        for (int i = 0; i < count; i++) {
            st[i][0] = st[i][0] * k + 0.5f - 0.5f * k;
            st[i][1] = st[i][1] * k + 0.5f - 0.5f * k;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

// The four arguments are, in order, base, amplitude, phase and frequency.
float R_WaveValue(const WaveFunc *wave, float t) {
    const float *table = R_TableForFunc(wave->type);
    return wave->args[0] + wave->args[1] * R_TableAt(table, wave->args[2] + t * wave->args[3]);
}

// Overwrites the batch's positions and normals, each deform working on the result of the one
// before it, so their order matters and a second call would deform the batch again. Generators
// that read positions or normals see the deformed values only if they run afterwards.
void R_ApplyDeforms() {
    const Shader *shader = r_backend.shader;
    const float t = r_backend.shaderTime;
    for (int k = 0; k < shader->numdeforms; k++) {
        const ShaderDeform *deform = &shader->deforms[k];
        switch (deform->type) {
        case DEFORMV_WAVE: {
            const float *table = R_TableForFunc(deform->func.type);
            const float *w = deform->func.args;
            for (int i = 0; i < r_batch.numVerts; i++) {
                const float *v = r_batch.xyz[i];
                // The sum of the coordinates shifts the phase, so the wave travels across the
                // surface. With args[0] = 0.01 the vertex (10, 20, 30) runs 0.6 of a period ahead
                // of one at the origin.
                const float x = (v[0] + v[1] + v[2]) * deform->args[0] + w[2] + t * w[3];
                const float d = w[0] + w[1] * R_TableAt(table, x);
                VectorMA(r_batch.xyz[i], d, r_batch.normals[i], r_batch.xyz[i]);
            }
            break;
        }
        case DEFORMV_NORMAL:
            for (int i = 0; i < r_batch.numVerts; i++) {
                float *n = r_batch.normals[i];
                // n[2] is read before normalising changes it. Only normals are altered here, which
                // shows in lighting-like effects and not in the shape.
                const float u = t * deform->args[1] * n[2];
                n[0] *= R_WaveSin(u) * deform->args[0];
                n[1] *= R_WaveSin(u + 0.25f) * deform->args[0];
                VectorNormalizeFast(n);
            }
            break;
        case DEFORMV_BULGE:
            Deform_Bulge(deform, t);
            break;
        case DEFORMV_MOVE: {
            // The whole batch shares one displacement, so it moves along the vector in args
            // without changing shape.
            const float d = R_WaveValue(&deform->func, t);
            for (int i = 0; i < r_batch.numVerts; i++)
                VectorMA(r_batch.xyz[i], d, deform->args, r_batch.xyz[i]);
            break;
        }
        case DEFORMV_AUTOSPRITE:
            Deform_Autosprite(false);
            break;
        case DEFORMV_AUTOSPRITE2:
            Deform_Autosprite2();
            break;
        case DEFORMV_AUTOPARTICLE:
            Deform_Autosprite(true);
            break;
        default:
            break;
        }
    }
}

void R_GenerateColors(const ShaderPass *pass) {
    // One colour is enough for a constant pass, but fog varies from vertex to vertex and forces a
    // full set.
    const int count = ((pass->flags & SHADER_PASS_CONSTCOLOR) && !r_backend.colorFog) ? 1 : r_batch.numVerts;
    r_batch.numColors = count;
    GenerateRGB(pass, r_batch.outColors, count);
    GenerateAlpha(pass, r_batch.outColors, count);
    if (r_backend.colorFog)
        ApplyColorFog(pass, r_batch.outColors, count);
}

int R_PassImage(const ShaderPass *pass) {
    if (pass->flags & SHADER_PASS_ANIMMAP) {
        // A pass whose frames all failed to parse has none to show.
        if (pass->animNumFrames <= 0)
            return r_notexture->texnum;
        const float frames = r_backend.shaderTime * pass->animFrequency;
        // Taking the remainder first keeps the value within int range, and a time that is not
        // finite, which could not be converted, shows frame 0. With three frames, 10.4 leaves 1.4
        // and selects frame 1.
        int frame = std::isfinite(frames)
                        ? static_cast<int>(std::fmod(frames, static_cast<float>(pass->animNumFrames)))
                        : 0;
        // fmod keeps the sign of a negative time: -1.4 truncates to -1 and wraps to frame 2 of
        // three.
        if (frame < 0)
            frame += pass->animNumFrames;
        const Image *image = pass->animFrames[frame];
        return image ? image->texnum : r_notexture->texnum;
    }
    // A lightmap pass on a surface with no lightmap falls through to its first image.
    if ((pass->flags & SHADER_PASS_LIGHTMAP) && r_backend.lightmapNum >= 0)
        return r_lightmapTextureBase + r_backend.lightmapNum;
    return pass->animFrames[0] ? pass->animFrames[0]->texnum : r_notexture->texnum;
}

void R_GenerateTexcoords(const ShaderPass *pass, int unit) {
    vec2_t *out = r_batch.unitCoords[unit];
    const int n = r_batch.numVerts;
    switch (pass->tcgen) {
    case TC_GEN_BASE:
        for (int i = 0; i < n; i++) {
            out[i][0] = r_batch.stPointer[i][0];
            out[i][1] = r_batch.stPointer[i][1];
        }
        break;
    case TC_GEN_LIGHTMAP:
        for (int i = 0; i < n; i++) {
            out[i][0] = r_batch.lmstPointer[i][0];
            out[i][1] = r_batch.lmstPointer[i][1];
        }
        break;
    case TC_GEN_ENVIRONMENT:
        Texgen_Environment(out);
        break;
    case TC_GEN_VECTOR: {
        // Each coordinate is a dot product with the position plus the offset in the fourth
        // element.
        const float *sv = pass->tcgenVec[0], *tv = pass->tcgenVec[1];
        for (int i = 0; i < n; i++) {
            const float *v = r_batch.xyz[i];
            out[i][0] = DotProduct(sv, v) + sv[3];
            out[i][1] = DotProduct(tv, v) + tv[3];
        }
        break;
    }
    default:
        break;
    }
    r_backend.unitCoordPointer[unit] = out;
}

// Sets both the texture and the coordinate array the unit will use. A pass without modifiers can
// point straight at the batch's own coordinates and saves a copy.
void R_ApplyTexcoordMods(const ShaderPass *pass, int unit) {
    r_backend.unitTexnum[unit] = R_PassImage(pass);
    if (!pass->numtcmods) {
        if (pass->tcgen == TC_GEN_BASE) {
            r_backend.unitCoordPointer[unit] = r_batch.stPointer;
            return;
        }
        if (pass->tcgen == TC_GEN_LIGHTMAP) {
            r_backend.unitCoordPointer[unit] = r_batch.lmstPointer;
            return;
        }
    }
    // Modifiers work in place, so they get a copy; the batch's own arrays have to stay intact for
    // the passes that follow.
    R_GenerateTexcoords(pass, unit);
    // Modifiers apply in the order they are stored: scaling 1 by 2 and then scrolling by 0.5 gives
    // 2.5, while the reverse gives 3.
    for (int k = 0; k < pass->numtcmods; k++)
        ApplyTcMod(&pass->tcmods[k], r_batch.unitCoords[unit], r_batch.numVerts, r_backend.shaderTime);
}
