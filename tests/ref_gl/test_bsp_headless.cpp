// Every map of the real pack drawn headless from each of its spawn spots
// through the world code and the back end, with the game data's shaders:
// no GL error, and the map in every pixel: its surfaces (its brush entities
// at rest among them) or, plain green, its sky's (the sky is the view
// code's). Images are not read yet: every
// picture is white, so vertex-lit maps come out white.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/gl_headless.h"
#include "tests/support/openarena.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr float kEyeHeight = 26.0f;

class RealMapPictures : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(true), "");
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, kWidth, kHeight, &error)) << error;
        R_InitBackend();
        zvglEnable(GL_TEXTURE_2D);
        const byte white[4] = {255, 255, 255, 255};
        for (const Image *image : {r_notexture, r_dlighttexture}) {
            zvglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image->texnum));
            zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
            zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
        // The default overbright bits: map bits 2 less screen bits 1.
        r_mapColorScale = 2.0f / 255.0f;
    }
    void TearDown() override {
        if (gl.context)
            glheadless::Close(&gl);
    }
    glheadless::Context gl;
};

TEST_P(RealMapPictures, EverySpawnSpotShowsTheMap) {
    std::vector<unsigned char> bsp;
    ASSERT_TRUE(OpenArenaMapFile(GetParam(), &bsp));
    const std::string entities = BspEntities(bsp);
    const std::vector<rmap::Spot> spots = rmap::SpawnSpots(entities.c_str());
    ASSERT_FALSE(spots.empty());
    ASSERT_EQ(rmap::DropError([&] { R_RegisterWorldModel((std::string("maps/") + GetParam() + ".bsp").c_str()); }), "");

    std::size_t inside = 0;
    for (std::size_t i = 0; i < spots.size(); i++) {
        SCOPED_TRACE("spawn spot " + std::to_string(i));
        rmap::View v;
        for (int k = 0; k < 3; k++)
            v.origin[k] = spots[i].origin[k];
        v.origin[2] += kEyeHeight;
        v.angles[1] = spots[i].yaw;
        v.fov = CalcFov(90.0f, 640.0f, 480.0f);
        v.submodels = true;
        const std::vector<std::uint8_t> picture = rmap::DrawPicture(v, kWidth, kHeight);
        EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Some maps keep spots of game types they lost the rooms of, out in
        // the void (ctf_inyard's bases): no cluster, or one that sees nothing.
        bool seesWorld = false;
        for (int k = 0; k < r_mainMeshList.numOpaque; k++)
            seesWorld |= r_mainMeshList.opaque[k].entity == &worldEntity;
        if (viewCluster == -1 || !seesWorld)
            continue;
        inside++;
        int clear = 0;
        for (int p = 0; p < kWidth * kHeight; p++) {
            const std::uint8_t *c = &picture[4 * static_cast<std::size_t>(p)];
            clear += c[0] == 0 && c[1] == 0 && c[2] == 255;
        }
        EXPECT_LE(clear, kWidth * kHeight / 100) << "the map is sealed: the view sees surfaces or sky";
    }
    EXPECT_GE(inside, (spots.size() + 1) / 2) << "most spots lie inside the map";
}

INSTANTIATE_TEST_SUITE_P(EveryMap, RealMapPictures, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
