// Images on the real driver with no display (Mesa's llvmpipe through the
// offscreen video driver): a texture uploaded and drawn gives its pixels
// on screen, and screenshots of a cleared window hold its colour, for
// window widths that are no multiple of 4.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/support/image_gl.h"
#include "tests/support/gl_headless.h"
#include "tests/support/test_util.h"
#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<byte>;

class ImageDraw : public ::testing::Test {
protected:
    // The engine and the cvars come up before the context, and the images start last because they
    // need a current GL. Old screenshots are removed so that a file read later was written by this
    // test.
    void Open(int width, int height) {
        testutil::StartEngine({});
        RegisterImageCvars();
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, width, height, &error)) << error;
        StartImagesOnGL(width, height);
        fs::remove_all("basecrv/screenshots");
    }
    void TearDown() override {
        // ScreenShotsHoldTheClearedColour also calls this by hand after each width, so it can run
        // with no window open. The registry is shut down first, while the context that owns its
        // textures still exists.
        if (gl.window) {
            R_ShutdownImageRegistry();
            glheadless::Close(&gl);
        }
    }
    glheadless::Context gl;
};

// RGB of one pixel of a bottom-up RGBA read.
Bytes At(const std::vector<std::uint8_t> &rgba, int width, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

TEST_F(ImageDraw, UploadedTextureDrawsItsPixels) {
    Open(317, 203);
    // 2 x 2: top-left red, top-right green, bottom-left blue, bottom-right white.
    const Bytes rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // Nearest filtering keeps the four texels from blending into each other, so the samples below
    // can be compared exactly.
    GL_SetTextureFilter("GL_NEAREST");
    Image *image = Draw_LoadPic("test/quad", rgba.data(), 2, 2, IMAGE_NOMIPMAP | IMAGE_CLAMP, 32);
    ASSERT_NE(image, nullptr);
    zvglViewport(0, 0, gl.width, gl.height);
    zvglMatrixMode(GL_PROJECTION);
    zvglLoadIdentity();
    zvglOrtho(0, 1, 1, 0, -1, 1);   // y down, as 2D drawing has it
    zvglMatrixMode(GL_MODELVIEW);
    zvglLoadIdentity();
    zvglClearColor(0, 0, 0, 1);
    zvglClear(GL_COLOR_BUFFER_BIT);
    GL_BindTexture(image->texnum);
    // GL_REPLACE puts the texel on screen as it is, without multiplying it by the current colour.
    GL_SetTexEnvMode(GL_REPLACE);
    zvglBegin(GL_QUADS);
    zvglTexCoord2f(0, 0);
    zvglVertex2f(0, 0);
    zvglTexCoord2f(1, 0);
    zvglVertex2f(1, 0);
    zvglTexCoord2f(1, 1);
    zvglVertex2f(1, 1);
    zvglTexCoord2f(0, 1);
    zvglVertex2f(0, 1);
    zvglEnd();
    zvglFinish();
    ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto px = glheadless::ReadPixels(0, 0, gl.width, gl.height);
    // The samples lie near the middle of each quarter, away from texel edges: for 317 by 203 they
    // are at x = 79 and 237, y = 50 and 152.
    const int w = gl.width, h = gl.height;
    // The read is bottom row first: the texture's first row is at the top.
    EXPECT_EQ(At(px, w, w / 4, h * 3 / 4), (Bytes{255, 0, 0}));
    EXPECT_EQ(At(px, w, w * 3 / 4, h * 3 / 4), (Bytes{0, 255, 0}));
    EXPECT_EQ(At(px, w, w / 4, h / 4), (Bytes{0, 0, 255}));
    EXPECT_EQ(At(px, w, w * 3 / 4, h / 4), (Bytes{255, 255, 255}));
}

TEST_F(ImageDraw, ScreenShotsHoldTheClearedColour) {
    // Rows of RGB take 1923, 954 and 960 bytes; the first two are no multiple of 4 and would show
    // row padding, the third is the plain case.
    for (int width : {641, 318, 320}) {
        SCOPED_TRACE(width);
        Open(width, 97);
        // These come back as bytes 0.2 * 255 = 51, 0.6 * 255 = 153 and 255, three different
        // values, so swapped channels are noticed.
        zvglClearColor(0.2f, 0.6f, 1.0f, 1.0f);
        zvglClear(GL_COLOR_BUFFER_BIT);
        zvglFinish();
        // The flag chooses the channel order of the read; the file must hold the same colours
        // either way.
        for (int bgra : {1, 0}) {
            glConfig.bgra = bgra;
            Cvar_Set("r_screenshot_jpeg", "0");
            R_ScreenShot("shot", 1);
            const std::string tga = testutil::ReadFile("basecrv/screenshots/shot.tga");
            // An 18-byte header and three bytes a pixel with no padding: 18 + 641 * 97 * 3 =
            // 186549 for the widest.
            ASSERT_EQ(tga.size(), 18u + static_cast<std::size_t>(width) * 97 * 3);
            byte *pixels = nullptr;
            int w = 0, h = 0;
            R_DecodeTGA(reinterpret_cast<const byte *>(tga.data()), tga.size(), "shot.tga", &pixels, &w, &h);
            ASSERT_NE(pixels, nullptr);
            // 97 shares no factor with any of the widths, so the samples move through the columns
            // and touch each one once.
            for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; i += 97)
                ASSERT_EQ(Bytes(pixels + i * 4, pixels + i * 4 + 4), (Bytes{51, 153, 255, 255})) << i;
            Mem_Free(pixels);
        }
        Cvar_Set("r_screenshot_jpeg", "1");
        R_ScreenShot("shot", 1);
        const std::string jpg = testutil::ReadFile("basecrv/screenshots/shot.jpg");
        byte *pixels = nullptr;
        int w = 0, h = 0;
        R_DecodeJPEG(reinterpret_cast<const byte *>(jpg.data()), jpg.size(), "shot.jpg", &pixels, &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, 97);
        // JPEG is lossy, so the ends of the first row and the last pixel are compared within 3
        // instead of exactly.
        for (std::size_t i : {std::size_t{0}, static_cast<std::size_t>(width - 1), static_cast<std::size_t>(w) * h - 1}) {
            EXPECT_NEAR(pixels[i * 4], 51, 3) << i;
            EXPECT_NEAR(pixels[i * 4 + 1], 153, 3) << i;
            EXPECT_NEAR(pixels[i * 4 + 2], 255, 3) << i;
        }
        Mem_Free(pixels);
        // The next width needs a new window, so this one and its images are closed here.
        TearDown();
    }
}

}  // namespace
