// The world drawn on the real driver headless (Mesa's llvmpipe under SDL's
// offscreen video): a room seen from inside fills the picture with its
// lightmapped walls, and a dynamic light brightens the wall it reaches.
// The view's GL set-up is the view code's, written out here.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/gl_headless.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 72;

class WorldHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(), "");
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, kWidth, kHeight, &error)) << error;
        glState.vidWidth = kWidth;
        glState.vidHeight = kHeight;
        R_InitBackend();
        // The default state the start-up leaves: texturing on.
        zvglEnable(GL_TEXTURE_2D);
        // White pictures for the shaders' images and the light's spot.
        const byte white[2 * 2 * 4] = {255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 255, 255, 255};
        for (const Image *image : {r_notexture, r_dlighttexture}) {
            zvglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image->texnum));
            zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
            zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        r_mapColorScale = 2.0f / 255.0f;
        bspw::Drawing d;
        rmap::LoadWorld(bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}), d);
        viewCluster = oldViewCluster = -1;
    }
    void TearDown() override {
        if (gl.context)
            glheadless::Close(&gl);
    }

    std::vector<std::uint8_t> Draw(const rmap::View &v) { return rmap::DrawPicture(v, kWidth, kHeight); }
    static int Brightness(const std::vector<std::uint8_t> &rgba, int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
        return rgba[i] + rgba[i + 1] + rgba[i + 2];
    }
    glheadless::Context gl;
};

rmap::View Middle(float yaw) {
    rmap::View v;
    v.origin[2] = 64;
    v.angles[1] = yaw;
    v.fov = 60;   // vertical
    return v;
}

TEST_F(WorldHeadless, ARoomSeenFromInsideFillsThePictureWithItsWalls) {
    const std::vector<std::uint8_t> picture = Draw(Middle(0));
    int clear = 0;
    std::vector<int> colours;
    for (int i = 0; i < kWidth * kHeight; i++) {
        const std::uint8_t *p = &picture[4 * static_cast<std::size_t>(i)];
        clear += p[0] == 0 && p[1] == 0 && p[2] == 255;
        colours.push_back(p[0] << 16 | p[1] << 8 | p[2]);
    }
    EXPECT_EQ(clear, 0) << "no pixel of the clear colour";
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    EXPECT_GE(colours.size(), 3u) << "the end wall, the side walls, floor and ceiling differ";
    // The end wall ahead shows its lightmap's grey 60 at the map scale 2/255.
    const std::uint8_t *centre = &picture[4 * static_cast<std::size_t>(kHeight / 2 * kWidth + kWidth / 2)];
    EXPECT_EQ((std::vector<int>{centre[0], centre[1], centre[2]}), (std::vector<int>{120, 120, 120}));
}

TEST_F(WorldHeadless, ADynamicLightBrightensTheWallItReaches) {
    const rmap::View dark = Middle(0);
    const std::vector<std::uint8_t> before = Draw(dark);
    DynamicLight light = {{120, 0, 64}, {1, 1, 1}, 60};
    rmap::View lit = dark;
    lit.numLights = 1;
    lit.lights = &light;
    const std::vector<std::uint8_t> after = Draw(lit);
    // The end wall 8 units from the light, in the middle of the picture.
    EXPECT_GT(Brightness(after, kWidth / 2, kHeight / 2), Brightness(before, kWidth / 2, kHeight / 2) + 30);
    // The floor near the eye, far from the light, is as it was.
    EXPECT_EQ(Brightness(after, kWidth / 2, 1), Brightness(before, kWidth / 2, 1));
    // Turned round, the wall behind the view is out of the light's reach.
    const std::vector<std::uint8_t> backBefore = Draw(Middle(180));
    rmap::View backLit = Middle(180);
    backLit.numLights = 1;
    backLit.lights = &light;
    const std::vector<std::uint8_t> backAfter = Draw(backLit);
    EXPECT_EQ(Brightness(backAfter, kWidth / 2, kHeight / 2), Brightness(backBefore, kWidth / 2, kHeight / 2));
}

}  // namespace
