// Stand-ins for what the renderer's start-up and model registry will
// define (see r_image_startup_seam.h); the tests fill them.

#include "ref_gl/r_image_startup_seam.h"

GLConfig glConfig;
GLenum texture0Enum = 0x84C0, texture1Enum = 0x84C1;
std::int32_t vidWidth, vidHeight;
std::int32_t stereoEnabled;
int r_registrationSequence;

Cvar *r_picmip;
Cvar *r_skymip;
Cvar *r_texturebits;
Cvar *r_nobind;
Cvar *r_texturemode;
Cvar *r_screenshot_jpeg;
Cvar *r_screenshot_jpeg_quality;
Cvar *gl_ext_texture_filter_anisotropic;
Cvar *gl_swapinterval;
