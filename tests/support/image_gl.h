// What the image tests and benchmarks share: the image cvars as the
// renderer's start-up registers them, and the image code started on a GL
// context the way the start-up does it.
#pragma once

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "zvcommon/cvar.h"

// The cvars with the start-up's defaults and flags.
inline void RegisterImageCvars() {
    r_picmip = Cvar_Get("r_picmip", "0", CVAR_LATCH_VIDEO);
    r_skymip = Cvar_Get("r_skymip", "0", CVAR_LATCH_VIDEO);
    r_texturebits = Cvar_Get("r_texturebits", "0", CVAR_ARCHIVE | CVAR_LATCH_VIDEO);
    r_nobind = Cvar_Get("r_nobind", "0", 0);
    r_texturemode = Cvar_Get("r_texturemode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE);
    r_screenshot_jpeg = Cvar_Get("r_screenshot_jpeg", "1", CVAR_ARCHIVE);
    r_screenshot_jpeg_quality = Cvar_Get("r_screenshot_jpeg_quality", "85", CVAR_ARCHIVE);
    gl_ext_texture_filter_anisotropic =
        Cvar_Get("gl_ext_texture_filter_anisotropic", "0", CVAR_ARCHIVE | CVAR_LATCH_VIDEO);
    gl_swapinterval = Cvar_Get("gl_swapinterval", "0", CVAR_ARCHIVE);
}

// A window of this size on the current context: edge clamp and BGRA reads
// (as the system driver has them), the registry and the default state.
inline void StartImagesOnGL(int width, int height) {
    glConfig = GLConfig{};
    glConfig.textureEdgeClamp = 1;
    glConfig.bgra = 1;
    glState.vidWidth = width;
    glState.vidHeight = height;
    R_InitImageRegistry();
    R_SetDefaultState();
}
