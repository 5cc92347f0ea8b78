// The built-in textures' pixels against the values they are known by, and
// the glow circle table.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"

namespace {

using Bytes = std::vector<byte>;

// One channel of one row of an RGBA image.
Bytes Channel(const Bytes &rgba, int width, int row, int channel) {
    // Pixels are four bytes each and rows have no padding, so in a 64-wide image row 32, pixel 5,
    // channel 0 is byte (32 * 64 + 5) * 4 = 8212.
    Bytes out;
    for (int x = 0; x < width; x++)
        out.push_back(rgba[(static_cast<std::size_t>(row) * width + x) * 4 + channel]);
    return out;
}

TEST(BuiltinImages, NoTextureIsTheCheckerTile) {
    Bytes rgba(8 * 8 * 4);
    R_BuildNoTexture(rgba.data());
    // The pattern repeats every four texels both ways: the row literals hold it twice across, and
    // y % 4 repeats it down.
    const Bytes rows[4] = {{0, 0, 0, 0, 0, 0, 0, 0},
                           {0, 0, 127, 127, 0, 0, 127, 127},
                           {0, 127, 127, 127, 0, 127, 127, 127},
                           {0, 127, 127, 127, 0, 127, 127, 127}};
    for (int y = 0; y < 8; y++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(Channel(rgba, 8, y, c), rows[y % 4]) << "row " << y << " channel " << c;
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(Channel(rgba, 8, y, 3), Bytes(8, 255));
}

TEST(BuiltinImages, DlightFallsOffFromTheCentre) {
    Bytes rgba(64 * 64 * 4);
    R_BuildDlightTexture(rgba.data());
    const Bytes centre = Channel(rgba, 64, 32, 0);
    const Bytes start{0, 0, 0, 0, 0, 52, 59, 66, 74};
    EXPECT_EQ(Bytes(centre.begin(), centre.begin() + 9), start);
    // The full-bright run is 19 to 45, which is 13 texels to either side of the centre at 32;
    // texel 18 pins its edge.
    EXPECT_LT(centre[18], 255);
    for (int x = 19; x <= 45; x++)
        EXPECT_EQ(centre[x], 255) << x;
    // Symmetric about the centre, the same in every colour channel, opaque.
    for (int x = 1; x < 64; x++)
        EXPECT_EQ(centre[x], centre[64 - x]) << x;
    for (int y = 0; y < 64; y++) {
        EXPECT_EQ(Channel(rgba, 64, y, 1), Channel(rgba, 64, y, 0));
        EXPECT_EQ(Channel(rgba, 64, y, 2), Channel(rgba, 64, y, 0));
        EXPECT_EQ(Channel(rgba, 64, y, 3), Bytes(64, 255));
    }
    EXPECT_EQ(Channel(rgba, 64, 0, 0), Bytes(64, 0));
}

TEST(BuiltinImages, ParticleIsAWhiteDot) {
    Bytes rgba(16 * 16 * 4);
    R_BuildParticleTexture(rgba.data());
    // Alpha along the row through the centre peaks at x = 8 and drops 35 a texel: 255 - 7 * 35 =
    // 10 at x = 1. One more step would be below zero, and x = 0 holds 0.
    EXPECT_EQ(Channel(rgba, 16, 8, 3), (Bytes{0, 10, 45, 80, 115, 150, 185, 220, 255, 220, 185, 150, 115, 80, 45, 10}));
    for (int y = 0; y < 16; y++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(Channel(rgba, 16, y, c), Bytes(16, 255));
    EXPECT_EQ(Channel(rgba, 16, 0, 3), Bytes(16, 0));
}

TEST(BuiltinImages, FogIsASquareRootRampBelowAZeroRow) {
    Bytes alpha(256 * 256);
    R_BuildFogTexture(alpha.data());
    EXPECT_EQ(Bytes(alpha.begin(), alpha.begin() + 256), Bytes(256, 0));
    const Bytes row1(alpha.begin() + 256, alpha.begin() + 512);
    // The values are 255 * sqrt(x / 255) cut to whole numbers: x = 1 gives 15.97, so 15, and x = 4
    // gives 31.94, so 31.
    EXPECT_EQ(Bytes(row1.begin(), row1.begin() + 5), (Bytes{0, 15, 22, 27, 31}));
    EXPECT_EQ(Bytes(row1.end() - 4, row1.end()), (Bytes{253, 253, 254, 255}));
    for (int x = 1; x < 256; x++)
        EXPECT_GE(row1[x], row1[x - 1]) << x;
    for (int y = 2; y < 256; y++)
        ASSERT_EQ(Bytes(alpha.begin() + y * 256, alpha.begin() + (y + 1) * 256), row1) << y;
}

// Entry k stands at (32 - k) / 32 of a turn, so entry 8 is at three quarters. There are 33
// entries: the last repeats the first point and closes the circle.
TEST(BuiltinImages, GlowCircleRunsBackwardsFromAFullTurn) {
    R_InitSinCosTable();
    EXPECT_FLOAT_EQ(cosTable[0], 1.0f);
    EXPECT_NEAR(sinTable[0], 0.0f, 1e-6f);
    EXPECT_NEAR(sinTable[8], -1.0f, 1e-6f);   // three quarters of a turn
    EXPECT_NEAR(sinTable[24], 1.0f, 1e-6f);   // one quarter
    EXPECT_NEAR(cosTable[16], -1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(cosTable[32], 1.0f);
    // Entry 32 is at angle zero, where the sine is exact; entry 0 is at a full turn, where
    // rounding leaves a tiny rest, hence the tolerance there.
    EXPECT_FLOAT_EQ(sinTable[32], 0.0f);
    for (int k = 0; k <= 32; k++)
        EXPECT_NEAR(sinTable[k] * sinTable[k] + cosTable[k] * cosTable[k], 1.0f, 1e-6f) << k;
}

}  // namespace
