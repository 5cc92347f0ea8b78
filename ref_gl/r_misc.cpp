// Built-in textures, the glow circle table, the default GL state, the swap
// interval, screenshots and "gl_strings".

#include <cmath>
#include <cstring>

#include "ref_gl/r_image.h"

float sinTable[33];
float cosTable[33];

// ---------------------------------------------------------------------------
// Built-in textures

void R_BuildNoTexture(byte *rgba) {
    static constexpr byte tile[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++, rgba += 4) {
            rgba[0] = rgba[1] = rgba[2] = static_cast<byte>(127 * tile[y & 3][x & 3]);
            rgba[3] = 255;
        }
}

void R_BuildDlightTexture(byte *rgba) {
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++, rgba += 4) {
            const int d = (x - 32) * (x - 32) + (y - 32) * (y - 32) + 8;
            int v = static_cast<int>((1.0f / static_cast<float>(d + 32) - 0.0005f) * 65536.0f + 0.5f);
            v = v < 50 ? 0 : v > 255 ? 255 : v;
            rgba[0] = rgba[1] = rgba[2] = static_cast<byte>(v);
            rgba[3] = 255;
        }
}

void R_BuildParticleTexture(byte *rgba) {
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++, rgba += 4) {
            const float dist = std::sqrt(static_cast<float>((x - 8) * (x - 8) + (y - 8) * (y - 8)));
            int a = static_cast<int>(255.0f - 35.0f * dist);
            a = a < 0 ? 0 : a > 255 ? 255 : a;
            rgba[0] = rgba[1] = rgba[2] = 255;
            rgba[3] = static_cast<byte>(a);
        }
}

void R_BuildFogTexture(byte *alpha) {
    byte ramp[256];
    float s = 0.0f;
    for (int x = 0; x < 256; x++, s += 1.0f / 255.0f) {
        const float v = 255.0f * std::sqrt(s);
        ramp[x] = static_cast<byte>(v > 255.0f ? 255 : static_cast<int>(v));
    }
    std::memset(alpha, 0, 256);
    for (int y = 1; y < 256; y++)
        std::memcpy(alpha + y * 256, ramp, 256);
}

void R_InitSinCosTable() {
    for (int k = 0; k <= 32; k++) {
        const double angle = (32 - k) / 32.0 * 2.0 * M_PI;
        sinTable[k] = static_cast<float>(std::sin(angle));
        cosTable[k] = static_cast<float>(std::cos(angle));
    }
}
