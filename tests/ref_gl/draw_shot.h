// Leaves a headless test's frame for a person to look at: with
// CORVAN_SHOT_DIR set, the window goes into <dir>/<test name>.ppm.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/gl_headless.h"

namespace drawshot {

inline void Save(int width, int height) {
    const char *dir = std::getenv("CORVAN_SHOT_DIR");
    if (!dir)
        return;
    const std::string name =
        std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ppm";
    const std::vector<std::uint8_t> rgb = glheadless::ReadPixels(0, 0, width, height, GL_RGB);
    if (std::FILE *f = std::fopen(name.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", width, height);
        for (int row = height - 1; row >= 0; row--)
            std::fwrite(rgb.data() + static_cast<std::size_t>(row) * width * 3, 1, static_cast<std::size_t>(width) * 3,
                        f);
        std::fclose(f);
    }
}

}  // namespace drawshot
