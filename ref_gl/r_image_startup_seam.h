// What the image code reads of the renderer's start-up (the GL
// configuration, texture units, window size, cvars) and of the model
// registry (the registration sequence), under their own names, until the
// renderer's shared header is there. Stand-in definitions: r_image_seams.cpp.
#pragma once

#include <GL/gl.h>

#include <cstdint>

struct Cvar;

struct GLConfig {
    std::uint32_t rendererClass;
    const char *rendererString;
    const char *vendorString;
    const char *versionString;
    const char *extensionsString;
    std::int32_t allowCDS;
    std::int32_t textureEnvAdd;
    std::int32_t textureEnvCombine;
    std::int32_t NVTextureEnvCombine4;
    std::int32_t sgisGenerateMipmap;
    std::int32_t textureCompression;
    std::int32_t bgra;
    std::int32_t textureEdgeClamp;
    std::int32_t textureFilterAnisotropic;
    float maxTextureFilterAnisotropy;
};
extern GLConfig glConfig;

extern GLenum texture0Enum, texture1Enum;
extern std::int32_t vidWidth, vidHeight;
extern std::int32_t stereoEnabled;
extern int r_registrationSequence;

extern Cvar *r_picmip;
extern Cvar *r_skymip;
extern Cvar *r_texturebits;
extern Cvar *r_nobind;
extern Cvar *r_texturemode;
extern Cvar *r_screenshot_jpeg;
extern Cvar *r_screenshot_jpeg_quality;
extern Cvar *gl_ext_texture_filter_anisotropic;
extern Cvar *gl_swapinterval;
