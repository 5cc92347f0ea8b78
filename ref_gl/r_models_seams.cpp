// Stand-ins for what the alias and skeletal models and the skin files call
// of renderer parts not in the tree yet, grouped by owner: delete each group
// when its owner lands. Each does the least the model code needs of it.

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

// --- planar shadows
// The batch a deform-only draw left filled is emptied.
void R_DrawPlanarShadow(const RenderEntity *) { R_ResetBatch(); }
