// Stand-ins for what the scene, the mesh lists and the sky call of renderer
// parts that are not in the tree yet, grouped by owner: delete each group
// when its owner lands.

#include <GL/gl.h>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

// --- scene polygons and decal fragments: no polygons are queued.
void R_AddPolysToList() {}
void R_PushPoly(const MeshListEntry *) {}
int R_PolyOverflows(const MeshListEntry *) {
    return 0;
}
void R_DrawPolys() {}
