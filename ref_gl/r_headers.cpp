// The renderer's shared headers compiled together, so that a clash between
// them shows in the renderer's own build.

#include "game/zv_scene.h"
#include "ref_gl/r_local.h"
#include "ref_gl/ref_gl.h"
