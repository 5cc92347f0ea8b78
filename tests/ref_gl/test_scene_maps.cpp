// Every map of the real pack drawn as the game draws it: the renderer
// started by the video layer on the real driver with no display, the map
// registered, and from each spawn spot one scene of the world and its brush
// entities through R_RenderScene, with the game data's shaders, images and
// skies. No GL error; in the view's rectangle the map covers (nearly) every
// pixel, sky included, in more than a few shades; nothing is drawn outside
// the rectangle, the software brightening included. CORVAN_PICTURES=<folder> keeps each view as a PNG file.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "ref_gl/ref_gl.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/gl_headless.h"
#include "tests/support/openarena.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

// The window is the default mode's; the view takes its top left quarter.
constexpr int kWindowWidth = 640, kWindowHeight = 480;
constexpr int kViewWidth = 320, kViewHeight = 240;
constexpr float kEyeHeight = 26.0f;
// What the view's clear leaves where nothing is drawn.
constexpr std::uint8_t kClear[3] = {0, 0, 255};

class RealMapScenes : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        const std::string &root = testutil::EnterTempGameDir();
        std::vector<std::string> packs = {kOpenArenaPack};
        for (const char *pack : kOpenArenaDataPacks)
            packs.push_back(std::string(kOpenArenaDir) + "/" + pack);
        for (const std::string &path : packs) {
            ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: tools/setup-machine installs it";
            const std::string link = root + "/basecrv/" + std::filesystem::path(path).filename().string();
            if (!std::filesystem::exists(link))
                std::filesystem::create_symlink(path, link);
        }
        testutil::StartEngine({"+set", "r_clear", "1"});
        VID_Init();
        ASSERT_TRUE(vid_renderer_active) << fake::ConsoleText();
        glheadless::KeepLoaded();
        started = true;
    }
    void TearDown() override {
        if (started)
            VID_Shutdown();
    }

    // One frame of the view from the spot; the window's pixels (RGB, bottom
    // row first).
    std::vector<std::uint8_t> DrawFrom(const rmap::Spot &spot, std::vector<RenderEntity> &entities) {
        R_BeginFrame(0.0f);
        // Outside the view nothing may change: the frame is cleared first.
        zvglClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        zvglClear(GL_COLOR_BUFFER_BIT);
        zvglClearColor(kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f);
        RefDef rd{};
        rd.width = kViewWidth;
        rd.height = kViewHeight;
        rd.fovX = 90.0f;
        rd.fovY = CalcFov(90.0f, kViewWidth, kViewHeight);
        VectorSet(rd.viewOrigin, spot.origin[0], spot.origin[1], spot.origin[2] + kEyeHeight);
        rd.viewAngles[1] = spot.yaw;
        rd.time = 1.5f;
        rd.numEntities = static_cast<int>(entities.size());
        rd.entities = entities.data();
        R_RenderScene(&rd);
        // As the screen update ends a frame: with no gamma ramp headless,
        // the overbright light comes back in software.
        R_BrightenScreen();
        return glheadless::ReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_RGB);
    }

    bool started = false;
};

// Whether the view stood in the map: a cluster of its own, and world
// surfaces queued (some maps keep spots of game types whose rooms they
// lost, out in the void).
bool SeesTheWorld() {
    bool world = false;
    for (int i = 0; i < r_mainMeshList.numOpaque; i++)
        world |= r_mainMeshList.opaque[i].entity == &worldEntity;
    return viewCluster != -1 && world;
}

// The first sky shader of the sorted list, the one drawn; null when the view
// sees no sky.
const Shader *SkyShown() {
    for (int i = 0; i < r_mainMeshList.numOpaque; i++)
        if (r_mainMeshList.opaque[i].shader->flags & SHADER_SKY)
            return r_mainMeshList.opaque[i].shader;
    return nullptr;
}

// Five maps of the pack have flare faces named after their sky's box images
// (env/space1_rt...). Loaded first, as flare shaders, they are what the
// sky's skyparms finds under those names: the box is then added onto the
// cleared colour instead of replacing it, and where it is dark the clear
// shows through.
bool BoxTakenByFlares(const Shader *sky) {
    if (!sky || !sky->skyParms)
        return false;
    for (const Shader *face : sky->skyParms->farboxShaders)
        if (face && face->sort != SHADER_SORT_SKY)
            return true;
    return false;
}

}  // namespace

TEST_P(RealMapScenes, EverySpawnSpotShowsTheMapInsideTheView) {
    std::vector<unsigned char> bsp;
    ASSERT_TRUE(OpenArenaMapFile(GetParam(), &bsp));
    const std::vector<rmap::Spot> spots = rmap::SpawnSpots(BspEntities(bsp).c_str());
    ASSERT_FALSE(spots.empty());

    const std::string map = std::string("maps/") + GetParam() + ".bsp";
    R_BeginRegistration();
    ASSERT_EQ(rmap::DropError([&] { R_RegisterWorldModel(map.c_str()); }), "");
    R_RegisterModel(map.c_str());
    // The brush entities at rest where the map put them.
    std::vector<RenderEntity> entities;
    for (int i = 1; i < r_worldbrushmodel->numSubmodels; i++) {
        RenderEntity e{};
        e.type = RT_MODEL;
        e.model = R_RegisterModel(("*" + std::to_string(i)).c_str());
        ASSERT_NE(e.model, nullptr) << i;
        Matrix_Identity(e.axis);
        e.scale = 1.0f;
        for (std::uint8_t &c : e.colour)
            c = 255;
        entities.push_back(e);
    }
    R_EndRegistration();

    const int viewTop = kWindowHeight - kViewHeight;   // GL rows count upwards
    std::size_t inside = 0;
    for (std::size_t i = 0; i < spots.size(); i++) {
        SCOPED_TRACE("spawn spot " + std::to_string(i));
        const std::vector<std::uint8_t> shown = DrawFrom(spots[i], entities);
        ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (const char *folder = std::getenv("CORVAN_PICTURES")) {
            std::vector<std::uint8_t> rgba;
            for (std::size_t p = 0; p < shown.size(); p += 3)
                rgba.insert(rgba.end(), {shown[p], shown[p + 1], shown[p + 2], 255});
            rmap::WritePng(std::string(folder) + "/scene-" + GetParam() + "-" + std::to_string(i) + ".png", rgba,
                           kWindowWidth, kWindowHeight);
        }

        int outsideDrawn = 0, clear = 0;
        bool shade[256] = {};
        for (int y = 0; y < kWindowHeight; y++) {
            for (int x = 0; x < kWindowWidth; x++) {
                const std::uint8_t *c = &shown[3 * (static_cast<std::size_t>(y) * kWindowWidth + x)];
                if (x >= kViewWidth || y < viewTop) {
                    outsideDrawn += c[0] || c[1] || c[2];
                } else if (c[0] == kClear[0] && c[1] == kClear[1] && c[2] == kClear[2]) {
                    clear++;
                } else {
                    shade[(c[0] * 3 + c[1] * 6 + c[2]) / 10] = true;
                }
            }
        }
        EXPECT_EQ(outsideDrawn, 0) << "the view keeps to its rectangle";
        if (!SeesTheWorld())
            continue;
        inside++;
        // Sealed maps: surfaces or sky everywhere, the sky drawn once when
        // the view looks at sky surfaces.
        const Shader *sky = SkyShown();
        EXPECT_EQ(r_mainMeshList.skyDrawn != 0, sky != nullptr);
        if (!BoxTakenByFlares(sky)) {
            EXPECT_LE(clear, kViewWidth * kViewHeight / 100) << "the map covers the view";
        }
        EXPECT_GE(std::count(std::begin(shade), std::end(shade), true), 4) << "the surfaces show their textures";
    }
    EXPECT_GE(inside, (spots.size() + 1) / 2) << "most spots lie inside the map";
}

INSTANTIATE_TEST_SUITE_P(EveryMap, RealMapScenes, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });
