// A started engine over a temporary game folder with the shader registry on
// the real image registry (over the recording GL): scripts, images and
// videos are written as loose files or packs, then the shader registry is
// (re)started over them.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "client/cin.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

class ShaderTest : public ::testing::Test {
protected:
    using Files = std::vector<std::pair<std::string, std::string>>;

    // Packs must exist before the file system mounts them.
    void StartWithPacks(const std::vector<std::pair<std::string, std::vector<zipw::Entry>>> &packs) {
        const std::string &dir = testutil::EnterTempGameDir();
        for (const auto &[name, entries] : packs)
            zipw::Write(dir + "/basecrv/" + name, entries);
        testutil::StartEngine({"+set", "developer", "1"});
        rtest::Start();
        started = true;
    }

    void SetUp() override {}

    void TearDown() override {
        if (started)
            R_ShutdownShaders();
    }

    // Loose script files under scripts/, replacing the ones written before;
    // the registry restarts over them.
    void Scripts(const Files &files) {
        if (!started)
            StartWithPacks({});
        R_ShutdownShaders();
        const std::string dir = testutil::EnterTempGameDir() + "/basecrv/scripts/";
        for (const std::string &old : written)
            std::remove((dir + old).c_str());
        written.clear();
        for (const auto &[name, text] : files) {
            testutil::WriteFile(dir + name, text);
            written.push_back(name);
        }
        R_InitShaders();
    }

    // Opaque white images found by these names (the engine started first).
    void Images(std::initializer_list<std::string> names) {
        if (!started)
            StartWithPacks({});
        rtest::WriteImages(names);
    }

    // One script file holding text; the shader of that name, loaded.
    const Shader *Parse(const std::string &text, const char *name = "test", int type = SHADER_BSP) {
        Scripts({{"test.shader", text}});
        return R_Shader_Load(name, type, 0);
    }

    static std::string Console() { return fake::ConsoleText(); }

    bool started = false;
    std::vector<std::string> written;
};
