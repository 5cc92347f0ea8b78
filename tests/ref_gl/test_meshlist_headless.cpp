// Mirrors and portals on the real driver with no display: what the nested
// view shows appears where the surface is, and nothing else of it leaks
// into the main view.

#include <GL/gl.h>

#include <vector>

#include "ref_gl/r_shader.h"
#include "tests/ref_gl/scene_fixture.h"
#include "unix/zvgl.h"

using scenetest::Entity;
using scenetest::SceneTest;
using scenetest::SetEntities;
using scenetest::TestWorld;

namespace {

// The surfaces keep the colour under them, and their depth hides what lies
// behind them: there only the nested view shows.
constexpr const char *kScripts =
    "test/red { cull none { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/green { cull none { map $whiteimage rgbgen const ( 0 1 0 ) } }\n"
    "test/blue { cull none { map $whiteimage rgbgen const ( 0 0 1 ) } }\n"
    "test/mirror { portal cull none { map $whiteimage rgbgen vertex blendfunc gl_zero gl_one depthwrite } }\n"
    "test/portal { portal cull none { map $whiteimage rgbgen vertex blendfunc gl_zero gl_one depthwrite } }\n";

const std::vector<int> kBlack = {0, 0, 0, 255};
const std::vector<int> kRed = {255, 0, 0, 255};
const std::vector<int> kGreen = {0, 255, 0, 255};
const std::vector<int> kBlue = {0, 0, 255, 255};

class PortalPixels : public SceneTest {
protected:
    void SetUp() override {
        Start(kScripts, true, 64, 48);
        red = Load("test/red");
        green = Load("test/green");
        blue = Load("test/blue");
        mirror = Load("test/mirror");
        portal = Load("test/portal");
        SetCvar("r_clear", "1");
        zvglClearColor(0, 0, 0, 1);
    }

    void Render(std::vector<RenderEntity> &ents) {
        RefDef rd = View({0, 0, 0}, {0, 0, 0});
        SetEntities(&rd, ents.data(), static_cast<int>(ents.size()));
        R_RenderScene(&rd);
        ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    Shader *red = nullptr, *green = nullptr, *blue = nullptr, *mirror = nullptr, *portal = nullptr;
};

}  // namespace

TEST_F(PortalPixels, AMirrorShowsWhatIsBehindTheEye) {
    TestWorld map;
    // The mirror ahead fills the middle of the view, a green wall just
    // behind it the rest; the red wall behind the eye is seen only in the
    // mirror.
    map.AddFacing(mirror, {100, 0, 0}, {-1, 0, 0}, 30);
    map.AddFacing(green, {110, 0, 0}, {-1, 0, 0}, 400);
    map.AddFacing(red, {-100, 0, 0}, {1, 0, 0}, 400);
    map.Install();
    std::vector<RenderEntity> ents;
    Render(ents);
    EXPECT_EQ(Pixel(32, 24), kBlack);   // no camera: no mirror
    EXPECT_EQ(Pixel(1, 1), kGreen);

    ents.push_back(Entity(RT_PORTALCAMERA, {100, 0, 0}));
    Render(ents);
    EXPECT_EQ(Pixel(32, 24), kRed);
    EXPECT_EQ(Pixel(26, 20), kRed);
    // Outside the mirror's quad.
    EXPECT_EQ(Pixel(1, 1), kGreen);
    EXPECT_EQ(Pixel(62, 46), kGreen);
}

TEST_F(PortalPixels, APortalShowsWhatItsCameraSees) {
    TestWorld map;
    map.AddFacing(portal, {100, 0, 0}, {-1, 0, 0}, 30);
    map.AddFacing(green, {110, 0, 0}, {-1, 0, 0}, 400);
    // Far from the eye: in front of the camera, and behind it, where the
    // portal's clip plane must hide it.
    map.AddFacing(blue, {300, 1000, 0}, {-1, 0, 0}, 400);
    map.AddFacing(red, {-50, 1000, 0}, {1, 0, 0}, 400);
    map.Install();
    std::vector<RenderEntity> ents;
    RenderEntity camera = Entity(RT_PORTALCAMERA, {100, 0, 0});
    VectorSet(camera.oldOrigin, 0, 1000, 0);
    const vec3_t ahead = {1, 0, 0}, back = {-1, 0, 0};
    camera.skinNumber = DirToByte(ahead);
    ents.push_back(camera);
    Render(ents);
    EXPECT_EQ(Pixel(32, 24), kBlue);
    EXPECT_EQ(Pixel(27, 28), kBlue);
    EXPECT_EQ(Pixel(1, 1), kGreen);

    // A camera turned to face -x sees the red wall instead.
    ents[0].skinNumber = DirToByte(back);
    Render(ents);
    EXPECT_EQ(Pixel(32, 24), kRed);
}
