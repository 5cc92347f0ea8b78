// Planar shadows: the batched mesh of a model, squashed along the light's
// direction onto the ground found below it and drawn in the shadow pass's
// colour. The vertices are moved in place in the batch.

#include <GL/gl.h>

#include <cmath>

#include "client/cl_game.h"
#include "game/game_api.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"

namespace {

constexpr float SHADOW_TRACE_LENGTH = 1024.0f;
// The shadow plane lies this far above the ground, toward its normal.
constexpr float SHADOW_LIFT = 1.0f;
// Below this the light runs along the ground (or the trace gave no plane):
// the projection would throw the vertices to infinity.
constexpr float SHADOW_MIN_DOT = 1e-3f;
constexpr int CONTENTS_SOLID = 1;

}  // namespace

void R_DrawPlanarShadow(const RenderEntity *e) {
    if (e->flags & RF_NOSHADOW) {
        R_ResetBatch();
        return;
    }

    vec3_t d;
    R_LightGridDirection(e->lightingOrigin, d);
    d[0] = -d[0];
    d[1] = -d[1];
    d[2] = -1.0f;
    VectorNormalizeFast(d);

    vec3_t end;
    VectorMA(e->origin, SHADOW_TRACE_LENGTH, d, end);
    // Nothing hit unless the client-game module says otherwise: with no
    // module loaded its trace fills nothing.
    TraceResult tr{};
    tr.fraction = 1.0f;
    CL_GameModule_Trace(&tr, e->origin, vec3_origin, vec3_origin, end, -1, CONTENTS_SOLID);
    if (tr.fraction == 1.0f || tr.startsolid || tr.allsolid) {
        R_ResetBatch();
        return;
    }

    // Into model space.
    vec3_t ld, n, rel;
    Matrix_TransformVector(e->axis, d, ld);
    Matrix_TransformVector(e->axis, tr.plane.normal, n);
    VectorSubtract(tr.endpos, e->origin, rel);
    const float dist = DotProduct(rel, tr.plane.normal) + SHADOW_LIFT;
    const float along = DotProduct(ld, n);
    if (!(std::fabs(along) >= SHADOW_MIN_DOT)) {
        R_ResetBatch();
        return;
    }
    // Moving a point by t * ld lowers it by t above the plane.
    VectorScale(ld, -1.0f / along, ld);

    for (int i = 0; i < r_batch.numVerts; i++) {
        float *p = r_batch.xyz[i];
        const float h = DotProduct(n, p) - dist;
        if (h > 0.0f)
            VectorMA(p, h, ld, p);
    }

    if (r_batch.numIndexes > 0) {
        R_LockVertexArrays(r_batch.numVerts);
        if (r_batch.arraysLocked)
            zvglDrawElements(GL_TRIANGLES, r_batch.numIndexes, GL_UNSIGNED_INT, r_batch.indexPointer);
        else
            R_DrawElementsAsStrips(r_batch.indexPointer, r_batch.numIndexes);
        R_UnlockVertexArrays();
    }
    R_ResetBatch();
}
