// The real headless context the drawing tests use: the system driver
// behind every zvgl pointer, a clear to a known colour read back pixel by
// pixel, and the pointers gone again when it closes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/gl_headless.h"
#include "unix/zvgl.h"

namespace {

TEST(GLHeadless, ContextClearsToAColourAndReadsItBack) {
    glheadless::Context gl;
    std::string error;
    // 67 wide: rows of RGB bytes are no multiple of 4.
    ASSERT_TRUE(glheadless::Open(&gl, 67, 33, &error)) << error;
    zvglClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    zvglClear(GL_COLOR_BUFFER_BIT);
    // A red rectangle from (10, 5), 7 by 3.
    zvglEnable(GL_SCISSOR_TEST);
    zvglScissor(10, 5, 7, 3);
    zvglClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    zvglClear(GL_COLOR_BUFFER_BIT);
    zvglDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const std::vector<std::uint8_t> rgb = glheadless::ReadPixels(0, 0, 67, 33, GL_RGB);
    ASSERT_EQ(rgb.size(), 67u * 33u * 3u);
    auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(y) * 67 + static_cast<std::size_t>(x)) * 3;
        return std::vector<int>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    const std::vector<int> blue{64, 128, 191}, red{255, 0, 0};
    EXPECT_EQ(at(0, 0), blue);
    EXPECT_EQ(at(66, 32), blue);
    EXPECT_EQ(at(10, 5), red);
    EXPECT_EQ(at(16, 7), red);
    EXPECT_EQ(at(9, 5), blue);
    EXPECT_EQ(at(17, 7), blue);
    EXPECT_EQ(at(10, 8), blue);
    EXPECT_EQ(at(10, 4), blue);

    const std::vector<std::uint8_t> rgba = glheadless::ReadPixels(10, 5, 1, 1);
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_TRUE(zvwglSwapBuffers(gl.window));
    glheadless::Close(&gl);
    EXPECT_EQ(zvglClear, nullptr);
    EXPECT_EQ(zvwglSwapBuffers, nullptr);
}

}  // namespace
