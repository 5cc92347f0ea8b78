/*
 * Starts and stops the renderer around a scene test, with either the recording GL or a headless
 * driver underneath. Start writes the test's files, starts the engine, opens the chosen GL and
 * then starts the renderer's parts; Load, View and Pixel are for use after that. TearDown goes the
 * other way, stopping the parts while their GL is still there, and uses the flags set by Start to
 * know what to undo.
 */
#include "tests/ref_gl/scene_fixture.h"

#include <GL/gl.h>

#include <filesystem>

#include "ref_gl/r_shader.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace scenetest {

// Scripts, files and pack links are put in place before the engine starts, so that they are there
// when it mounts the game folder.
void SceneTest::Start(const std::string &script, bool headless, int w, int h, const Files &files,
                      const std::vector<std::string> &realPacks) {
    const std::string &dir = testutil::EnterTempGameDir();
    testutil::WriteFile(dir + "/basecrv/scripts/scene.shader", script);
    for (const auto &[name, data] : files)
        testutil::WriteFile(dir + "/basecrv/" + name, data);
    for (const std::string &pack : realPacks) {
        const std::string from = std::string(kOpenArenaDir) + "/" + pack;
        ASSERT_TRUE(std::filesystem::exists(from)) << from << " is missing: install openarena-data";
        // The game folder outlives a test in this process.
        const std::string to = dir + "/basecrv/" + pack;
        // create_symlink fails on a path that exists, so a link left by an earlier test is kept.
        if (!std::filesystem::exists(to))
            std::filesystem::create_symlink(from, to);
    }
    testutil::StartEngine({"+set", "developer", "1"});

    width = w;
    height = h;
    headlessGL = headless;
    if (headless) {
        std::string error;
        // A failed assertion returns from here with started still false, so TearDown leaves the
        // renderer and the GL alone.
        ASSERT_TRUE(glheadless::Open(&gl, w, h, &error)) << error;
    } else {
        recgl::Install();
    }
    // Set once a GL is in place and before the parts start, so TearDown also runs if the test
    // fails later.
    started = true;

    StartRendererParts(w, h);
    // Start-up calls are dropped, so the log holds just what the test causes.
    if (!headless)
        recgl::Clear();
}

void SceneTest::TearDown() {
    if (!started)
        return;
    StopRendererParts();
    if (headlessGL)
        glheadless::Close(&gl);
    else
        recgl::Uninstall();
}

Shader *SceneTest::Load(const char *name) {
    Shader *s = R_Shader_Load(name, SHADER_BSP, 0);
    // Stamps the shader with the current registration sequence, marking it as in use for this
    // registration.
    s->registrationSequence = r_registrationSequence;
    return s;
}

// Fields not set here stay zero from the initialiser. The size comes from Start, so a view made
// before it would be 0 by 0.
RefDef SceneTest::View(Vec3 origin, Vec3 angles, float fovX, float fovY) const {
    RefDef rd{};
    rd.width = width;
    rd.height = height;
    rd.fovX = fovX;
    rd.fovY = fovY;
    VectorSet(rd.viewOrigin, origin.x, origin.y, origin.z);
    VectorSet(rd.viewAngles, angles.x, angles.y, angles.z);
    rd.time = 1.0f;
    return rd;
}

void SceneTest::SetCvar(const char *name, const char *value) {
    Cvar_ForceSet(name, value);
}

// Reads one pixel through the headless driver, so the test must have started headless. The bytes
// are widened to int, which makes a failed comparison print numbers.
std::vector<int> SceneTest::Pixel(int x, int y) {
    const std::vector<std::uint8_t> p = glheadless::ReadPixels(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace scenetest
