// Every map of the real pack drawn headless from each of its spawn spots
// through the world code and the back end, with the game data's shaders and
// images: no GL error, and the map in every pixel: its surfaces (its brush
// entities at rest among them) or, plain green, its sky's (the sky is the
// view code's), in more than a few shades. Four maps are also drawn whole
// at 640x480; CORVAN_PICTURES=<folder> keeps the pictures as PNG files.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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

// The player's eye at a spawn spot, looking along its yaw with the
// vertical field of view of a 90 degree view at 640x480.
rmap::View SpotView(const rmap::Spot &spot) {
    rmap::View v;
    for (int k = 0; k < 3; k++)
        v.origin[k] = spot.origin[k];
    v.origin[2] += kEyeHeight;
    v.angles[1] = spot.yaw;
    v.fov = CalcFov(90.0f, 640.0f, 480.0f);
    v.submodels = true;
    return v;
}

// Some maps keep spots of game types they lost the rooms of, out in the
// void (ctf_inyard's bases): no cluster, or one that sees nothing of the
// world in the view just walked.
bool SeesTheWorld() {
    bool seesWorld = false;
    for (int k = 0; k < r_mainMeshList.numOpaque; k++)
        seesWorld |= r_mainMeshList.opaque[k].entity == &worldEntity;
    return viewCluster != -1 && seesWorld;
}

// The map is sealed, so the view sees surfaces or sky in (nearly) every
// pixel; where it sees surfaces their textures and lightmaps give several
// shades (the darkest ground of the pack, under czest2ctf's night sky, has
// 5), where a failed texture or lightmap would give a flat fill.
void ExpectTheMap(const std::vector<std::uint8_t> &picture, int pixels) {
    int clear = 0, sky = 0;
    bool shade[256] = {};
    for (int p = 0; p < pixels; p++) {
        const std::uint8_t *c = &picture[4 * static_cast<std::size_t>(p)];
        if (c[0] == 0 && c[1] == 0 && c[2] == 255)
            clear++;
        else if (c[0] == 0 && c[1] == 255 && c[2] == 0)
            sky++;
        else
            shade[(c[0] * 3 + c[1] * 6 + c[2]) / 10] = true;
    }
    EXPECT_LE(clear, pixels / 100) << "the map is sealed: the view sees surfaces or sky";
    if (pixels - clear - sky >= pixels / 10) {
        EXPECT_GE(std::count(std::begin(shade), std::end(shade), true), 4) << "the surfaces show their textures";
    }
}

class RealMapPictures : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(true), "");
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, glWidth, glHeight, &error)) << error;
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
    int glWidth = kWidth, glHeight = kHeight;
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
        const std::vector<std::uint8_t> picture =
            rmap::DrawPicture(SpotView(spots[i]), kWidth, kHeight, std::string(GetParam()) + "-" + std::to_string(i));
        EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (!SeesTheWorld())
            continue;
        inside++;
        ExpectTheMap(picture, kWidth * kHeight);
    }
    EXPECT_GE(inside, (spots.size() + 1) / 2) << "most spots lie inside the map";
}

constexpr int kFullWidth = 640, kFullHeight = 480;

class RealMapScreens : public RealMapPictures {
protected:
    void SetUp() override {
        glWidth = kFullWidth;
        glHeight = kFullHeight;
        RealMapPictures::SetUp();
    }
};

TEST_P(RealMapScreens, TheFirstSpotInsideAtFullSize) {
    std::vector<unsigned char> bsp;
    ASSERT_TRUE(OpenArenaMapFile(GetParam(), &bsp));
    const std::vector<rmap::Spot> spots = rmap::SpawnSpots(BspEntities(bsp).c_str());
    ASSERT_EQ(rmap::DropError([&] { R_RegisterWorldModel((std::string("maps/") + GetParam() + ".bsp").c_str()); }), "");
    ASSERT_FALSE(spots.empty());
    for (std::size_t i = 0; i < spots.size(); i++) {
        rmap::View v = SpotView(spots[i]);
        // Only the picture of the first spot inside is kept.
        rmap::DrawWorld(v);
        if (!SeesTheWorld())
            continue;
        const std::vector<std::uint8_t> picture = rmap::DrawPicture(v, kFullWidth, kFullHeight, GetParam());
        EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ExpectTheMap(picture, kFullWidth * kFullHeight);
        return;
    }
    ADD_FAILURE() << "no spawn spot inside the map";
}

constexpr const char *kScreenMaps[] = {"oa_dm1", "aggressor", "kaos", "oa_ctf2"};
INSTANTIATE_TEST_SUITE_P(FourMaps, RealMapScreens, ::testing::ValuesIn(kScreenMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

INSTANTIATE_TEST_SUITE_P(EveryMap, RealMapPictures, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
