// 2D drawing: every picture, character and filled rectangle of the engine
// and of the modules is one screen quad drawn at once through the back end
// with its shader; a cinematic's raw frames go straight to a texture of
// their own.

#include <GL/gl.h>

#include <cstdint>

#include "game/zv_shared.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

namespace {

// The font pictures: their colours are scaled down like the lighting, so
// text keeps its brightness under overbright gamma.
constexpr const char *FONT_NAMES[] = {"gfx/ui/conchars", "gfx/ui/font1", "menu/art/font1_prop_glo",
                                      "menu/art/font2_prop"};
constexpr int NUM_FONTS = sizeof FONT_NAMES / sizeof FONT_NAMES[0];
Shader *fontShaders[NUM_FONTS];

vec4_t quadXyz[4];
vec2_t quadSt[4];
byte_vec4_t quadColours[4];
std::int32_t quadIndexes[6] = {0, 1, 2, 0, 2, 3};
Mesh quadMesh = {4, quadXyz, nullptr, quadSt, nullptr, quadColours, 6, quadIndexes};
MeshListEntry quadEntry;

// The raw frame's largest texture, and the buffer a frame of any other size
// is resampled into.
constexpr int RAW_MAX_WIDTH = 512;
constexpr int RAW_MAX_HEIGHT = 256;
byte rawResampled[RAW_MAX_WIDTH * RAW_MAX_HEIGHT * 4];
int rawDefinedWidth;
int rawDefinedHeight;

// A freed font slot may be taken by another picture and a font registered
// again may get another slot, so a pointer alone does not tell.
bool IsFontShader(const Shader *shader) {
    for (int i = 0; i < NUM_FONTS; i++)
        if (shader == fontShaders[i] && !Zv_stricmp(shader->name, FONT_NAMES[i]))
            return true;
    for (int i = 0; i < NUM_FONTS; i++) {
        if (!Zv_stricmp(shader->name, FONT_NAMES[i])) {
            fontShaders[i] = const_cast<Shader *>(shader);
            return true;
        }
    }
    return false;
}

int RawTextureSide(int source, int limit) {
    if (maxTextureSize < limit)
        limit = maxTextureSize;
    int side = 1;
    while (side < source && side < limit)
        side <<= 1;
    return side > limit ? (limit < 1 ? 1 : limit) : side;
}

float ScreenCoord(int a, int b) { return static_cast<float>(static_cast<std::int64_t>(a) + b); }

}  // namespace

void Draw_Init2D() {
    for (int i = 0; i < NUM_FONTS; i++)
        fontShaders[i] = R_RegisterPic(FONT_NAMES[i]);
    quadEntry = MeshListEntry{};
    rawDefinedWidth = rawDefinedHeight = 0;
}

void Draw_ScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                    Shader *shader) {
    if (!shader)
        return;

    const float scale = IsFontShader(shader) ? r_overbrightInverse : 1.0f;
    const byte rgba[4] = {R_ClampFloatToByte(colour[0] * scale), R_ClampFloatToByte(colour[1] * scale),
                          R_ClampFloatToByte(colour[2] * scale), R_ClampFloatToByte(colour[3])};
    for (byte_vec4_t &c : quadColours) {
        c[0] = rgba[0];
        c[1] = rgba[1];
        c[2] = rgba[2];
        c[3] = rgba[3];
    }

    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    const float right = ScreenCoord(x, w);
    const float bottom = ScreenCoord(y, h);
    const float corners[4][4] = {{left, top, s1, t1}, {right, top, s2, t1}, {right, bottom, s2, t2}, {left, bottom, s1, t2}};
    for (int i = 0; i < 4; i++) {
        quadXyz[i][0] = corners[i][0];
        quadXyz[i][1] = corners[i][1];
        quadXyz[i][2] = 0.0f;
        quadXyz[i][3] = 0.0f;
        quadSt[i][0] = corners[i][2];
        quadSt[i][1] = corners[i][3];
    }

    quadEntry.shader = shader;
    if (shader->flags & SHADER_VIDEOMAP)
        R_UploadCinematicShader(shader);
    R_BatchMesh(&quadMesh, shader->features | MF_NONBATCHED);
    R_DrawMeshEntry(&quadEntry, 0);
}

void Draw_RawFrame(int x, int y, int w, int h, int cols, int rows, int frame, const byte *pixels) {
    // Nothing to resample from: a zero side would divide by zero.
    if (cols < 1 || rows < 1 || !pixels)
        return;

    GL_EnableSecondUnit(0);
    GL_BindTexture(0);

    const int width = RawTextureSide(cols, RAW_MAX_WIDTH);
    const int height = RawTextureSide(rows, RAW_MAX_HEIGHT);
    const byte *upload = pixels;
    if (width != cols || height != rows) {
        R_ResampleTexture(pixels, cols, rows, rawResampled, width, height);
        upload = rawResampled;
    }

    // An update of another size than the texture holds would fail in GL and
    // leave the old picture: such a frame defines the texture afresh.
    if (frame == 1 || width != rawDefinedWidth || height != rawDefinedHeight) {
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, upload);
        zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        rawDefinedWidth = width;
        rawDefinedHeight = height;
    } else {
        zvglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, upload);
    }

    constexpr float lo = 1.0f / 1024.0f;
    constexpr float hi = 1023.0f / 1024.0f;
    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    const float right = ScreenCoord(x, w);
    const float bottom = ScreenCoord(y, h);
    zvglBegin(GL_QUADS);
    zvglTexCoord2f(lo, lo);
    zvglVertex2f(left, top);
    zvglTexCoord2f(hi, lo);
    zvglVertex2f(right, top);
    zvglTexCoord2f(hi, hi);
    zvglVertex2f(right, bottom);
    zvglTexCoord2f(lo, hi);
    zvglVertex2f(left, bottom);
    zvglEnd();
}
