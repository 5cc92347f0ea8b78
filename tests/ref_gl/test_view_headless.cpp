// A view on the real driver with no display: a wall drawn where the view
// looks at it and only inside the view's rectangle, a sprite drawn over it
// facing the eye, and the view blend over the whole view.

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

constexpr const char *kScripts =
    "test/red { cull none { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/glow { cull none sort additive { map $whiteimage blendfunc add rgbgen vertex } }\n";

class ViewPixels : public SceneTest {
protected:
    void SetUp() override {
        Start(kScripts, true, 64, 48);
        red = Load("test/red");
        glow = Load("test/glow");
        SetCvar("r_clear", "1");
        zvglClearColor(0, 0, 0, 1);
    }
    Shader *red = nullptr, *glow = nullptr;
};

}  // namespace

TEST_F(ViewPixels, AWallShowsInsideTheViewRectangleAndASpriteOverIt) {
    TestWorld map;
    map.AddFacing(red, {100, 0, 0}, {-1, 0, 0}, 150);   // wider than the view at 100
    map.Install();
    // A view of the right half of the window, rows 8 to 39 from the top.
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    rd.x = 32;
    rd.y = 8;
    rd.width = 32;
    rd.height = 32;
    // Clear the whole window first: the view clears only its own part.
    zvglViewport(0, 0, 64, 48);
    zvglClear(GL_COLOR_BUFFER_BIT);
    R_RenderScene(&rd);
    ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(Pixel(48, 24), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(33, 9), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(16, 24), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(48, 2), (std::vector<int>{0, 0, 0, 255}));   // below the view (GL rows count up)
    EXPECT_EQ(Pixel(48, 45), (std::vector<int>{0, 0, 0, 255}));

    // A green sprite of radius 5 at 50 in front of the wall adds to it.
    RenderEntity sprite = Entity(RT_SPRITE, {50, 0, 0}, nullptr, glow);
    sprite.radius = 5;
    sprite.colour[0] = 0;
    sprite.colour[2] = 0;
    rd = View({0, 0, 0}, {0, 0, 0});
    SetEntities(&rd, &sprite, 1);
    R_RenderScene(&rd);
    ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(Pixel(32, 24), (std::vector<int>{255, 255, 0, 255}));
    EXPECT_EQ(Pixel(5, 5), (std::vector<int>{255, 0, 0, 255}));
    // The sprite spans 5 / 50 of the half width: about 3 pixels.
    EXPECT_EQ(Pixel(37, 24), (std::vector<int>{255, 0, 0, 255}));

    // A blue view blend at half strength over all of it.
    rd.blend[2] = 1;
    rd.blend[3] = 0.5f;
    R_RenderScene(&rd);
    const std::vector<int> p = Pixel(5, 5);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 128, 1);
}
