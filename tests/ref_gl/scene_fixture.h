// What the scene, mesh-list and sky tests share: the renderer's parts
// started over shader scripts and image files of the test, on the recording
// GL or on the real driver with no display, and the hand-built world of
// tests/ref_gl/scene_world.h.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/scene_world.h"
#include "tests/support/gl_headless.h"

namespace scenetest {

class SceneTest : public ::testing::Test {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;

protected:
    // Scripts go to scripts/scene.shader, files to the game folder, and the
    // named packs of the real game data beside them; the renderer parts
    // start on the recording GL or, headless, on the real driver with a
    // window of that size.
    void Start(const std::string &script, bool headless, int width = 64, int height = 48, const Files &files = {},
               const std::vector<std::string> &realPacks = {});
    void TearDown() override;

    Shader *Load(const char *name);
    // A view of the whole window from origin with those angles, 90 by 90
    // degrees unless given.
    RefDef View(Vec3 origin, Vec3 angles, float fovX = 90.0f, float fovY = 90.0f) const;
    static void SetCvar(const char *name, const char *value);
    // RGBA of the window's pixel (x, y), counted from the bottom left.
    static std::vector<int> Pixel(int x, int y);

    int width = 0, height = 0;
    bool started = false;
    bool headlessGL = false;
    glheadless::Context gl;
};

}  // namespace scenetest
