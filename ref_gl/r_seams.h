// What the renderer's start-up calls of parts whose own headers are not in
// the tree yet, grouped by owner: delete each group when its owner lands.
#pragma once

// --- images and textures (ref_gl/r_image.h)
void R_InitImageRegistry();
void R_ShutdownImageRegistry();
void GL_SetTextureFilter(const char *name);
void GL_ListImages_f();
