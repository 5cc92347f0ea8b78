// What the shader code and the back end call of the image registry and the
// texture-state caches, under their own names, until the image code's
// header is there.
#pragma once

#include <GL/gl.h>

#include <cstdint>

struct Image {
    char name[64];
    std::int32_t flags;
    std::int32_t width, height;
    std::int32_t uploadWidth, uploadHeight;
    std::int32_t registrationSequence;
    std::int32_t texnum;   // 0: a free slot
};

constexpr int IMAGE_CLAMP = 0x01;
constexpr int IMAGE_NOMIPMAP = 0x02;
constexpr int IMAGE_NOPICMIP = 0x04;
constexpr int IMAGE_ALPHA = 0x08;
constexpr int IMAGE_SIZEONLY = 0x10;
constexpr int IMAGE_SKY = 0x20;

// Found by name and flags, or loaded; null when no file yields pixels.
Image *R_RegisterImage(const char *name, int flags);

// Texture state goes through these caches only.
void GL_SelectTextureUnit(GLenum unit);
void GL_SetTexEnvMode(GLenum mode);
void GL_BindTexture(int texnum);
void GL_BindOnUnit(GLenum unit, int texnum);
void GL_EnableSecondUnit(bool enable);
