// 2D drawing on the real driver, headless: pictures whole, stretched from a
// part, mirrored and tinted, a character of the console font, and raw
// cinematic frames defined, updated and resampled, read back as pixels.
// With CORVAN_SHOT_DIR set, each test leaves its frame there as a PPM.

#include <GL/gl.h>

#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/draw_shot.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/gl_headless.h"
#include "tests/support/image_gl.h"

namespace {

constexpr int kSize = 64;
constexpr int kPicFlags = IMAGE_NOMIPMAP | IMAGE_NOPICMIP;
constexpr float kWhite[4] = {1, 1, 1, 1};
const std::vector<int> kBackground = {32, 32, 32};

class Draw2DHeadlessTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        Images({"gfx/pic", "gfx/white", "gfx/ui/conchars"});
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, kSize, kSize, &error)) << error;
        // The recording GL's images have no textures here: a fresh registry.
        R_ShutdownImageRegistry();
        r_numImages = 0;
        StartImagesOnGL(kSize, kSize);
        R_InitBuiltinImages();
        // One texture unit, no compiled arrays: the plainest driver.
        zvglActiveTextureARB = nullptr;
        zvglClientActiveTextureARB = nullptr;
        zvglLockArraysEXT = nullptr;
        zvglUnlockArraysEXT = nullptr;
        Scripts({{"s.shader", "unrelated { }\n"}});
        R_InitBackend();
        Draw_Init2D();
        r_overbrightInverse = 0.5f;
        maxTextureSize = 2048;

        // What the 2D set-up leaves: window pixels with y down, no depth
        // test, no culling, white.
        zvglViewport(0, 0, kSize, kSize);
        zvglMatrixMode(GL_PROJECTION);
        zvglLoadIdentity();
        zvglOrtho(0, kSize, kSize, 0, -99999, 99999);
        zvglMatrixMode(GL_MODELVIEW);
        zvglLoadIdentity();
        zvglDisable(GL_DEPTH_TEST);
        zvglDisable(GL_CULL_FACE);
        zvglEnable(GL_TEXTURE_2D);
        zvglColor4f(1, 1, 1, 1);
        in2D = 1;
        zvglClearColor(32 / 255.0f, 32 / 255.0f, 32 / 255.0f, 1);
        zvglClear(GL_COLOR_BUFFER_BIT);
    }

    void TearDown() override {
        in2D = 0;
        r_overbrightInverse = 1.0f;
        if (gl.context) {
            drawshot::Save(kSize, kSize);
            R_ShutdownImageRegistry();
            glheadless::Close(&gl);
        }
        ShaderTest::TearDown();
    }

    // Texels (RGBA rows from t = 0) under the texture number the registry
    // gave the picture.
    static void Texture(const char *picture, int width, int height, const std::vector<byte> &texels) {
        R_RegisterPic(picture);
        const Image *image = rtest::FindImage(picture, kPicFlags);
        ASSERT_NE(image, nullptr) << picture;
        GL_BindTexture(image->texnum);
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    // Screen pixel (x, y), y counted down from the top.
    static std::vector<int> Pixel(int x, int y) {
        const std::vector<std::uint8_t> p = glheadless::ReadPixels(x, kSize - 1 - y, 1, 1, GL_RGBA);
        return {p[0], p[1], p[2]};
    }

    static void ExpectPixel(int x, int y, const std::vector<int> &rgb) {
        const std::vector<int> got = Pixel(x, y);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], rgb[c], 2) << "pixel " << x << "," << y << " channel " << c;
    }

    glheadless::Context gl;
};

}  // namespace

TEST_F(Draw2DHeadlessTest, PicturesWholeStretchedMirroredAndTinted) {
    // Red, green / blue, white.
    Texture("gfx/pic", 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    Texture("gfx/white", 1, 1, {255, 255, 255, 255});
    Shader *pic = R_RegisterPic("gfx/pic");
    Shader *white = R_RegisterPic("gfx/white");

    Draw_ScaledPic(0, 0, 16, 16, 0, 0, 1, 1, kWhite, pic);
    // The top right texel alone, stretched over 16 x 32.
    Draw_ScaledPic(16, 0, 16, 32, 0.5f, 0, 1, 0.5f, kWhite, pic);
    // Right to left.
    Draw_ScaledPic(32, 0, 16, 16, 1, 0, 0, 1, kWhite, pic);
    // Half-transparent red over the background.
    const float halfRed[4] = {1, 0, 0, 0.5f};
    Draw_ScaledPic(48, 0, 16, 16, 0, 0, 1, 1, halfRed, white);
    // No width: nothing to see.
    Draw_ScaledPic(48, 32, 0, 16, 0, 0, 1, 1, kWhite, white);
    zvglFinish();
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ExpectPixel(4, 4, {255, 0, 0});
    ExpectPixel(12, 4, {0, 255, 0});
    ExpectPixel(4, 12, {0, 0, 255});
    ExpectPixel(12, 12, {255, 255, 255});
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{17, 1}, {30, 1}, {17, 30}, {30, 30}, {24, 16}})
        ExpectPixel(x, y, {0, 255, 0});
    ExpectPixel(24, 40, kBackground);
    ExpectPixel(36, 4, {0, 255, 0});
    ExpectPixel(44, 4, {255, 0, 0});
    ExpectPixel(36, 12, {255, 255, 255});
    ExpectPixel(56, 8, {144, 16, 16});
    ExpectPixel(48, 40, kBackground);
    ExpectPixel(56, 56, kBackground);
}

TEST_F(Draw2DHeadlessTest, ACharacterOfTheConsoleFontAtHalfIntensity) {
    // A 16 x 16 grid of 8 x 8 cells; 'A' (row 4, column 1) is solid on its
    // left half and clear on its right.
    std::vector<byte> font(128 * 128 * 4, 0);
    for (int y = 32; y < 40; y++)
        for (int x = 8; x < 12; x++)
            for (int k = 0; k < 4; k++)
                font[(static_cast<std::size_t>(y) * 128 + x) * 4 + k] = 255;
    Texture("gfx/ui/conchars", 128, 128, font);

    const int ch = 'A';
    const float s = static_cast<float>(ch & 15) / 16.0f;
    const float t = static_cast<float>(ch >> 4) / 16.0f;
    Draw_ScaledPic(8, 40, 16, 16, s, t, s + 1.0f / 16, t + 1.0f / 16, kWhite, R_RegisterPic("gfx/ui/conchars"));
    zvglFinish();

    // White text under overbright bits 1 comes out at half intensity, so the
    // hardware gamma brings it back to white.
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{8, 40}, {15, 40}, {8, 55}, {15, 55}})
        ExpectPixel(x, y, {128, 128, 128});
    for (const auto &[x, y] : std::vector<std::pair<int, int>>{{16, 40}, {23, 55}, {7, 48}, {12, 39}, {12, 56}})
        ExpectPixel(x, y, kBackground);
}

TEST_F(Draw2DHeadlessTest, RawFramesAreDefinedUpdatedAndResampled) {
    zvglDisable(GL_BLEND);
    zvglColor4f(1, 1, 1, 1);
    auto frame = [](int cols, int rows, byte r, byte g, byte b) {
        std::vector<byte> pixels;
        for (int i = 0; i < cols * rows; i++)
            pixels.insert(pixels.end(), {r, g, b, 255});
        return pixels;
    };

    const std::vector<byte> red = frame(2, 2, 255, 0, 0);
    Draw_RawFrame(0, 0, kSize, kSize, 2, 2, 1, red.data());
    zvglFinish();
    ExpectPixel(32, 32, {255, 0, 0});
    ExpectPixel(1, 1, {255, 0, 0});

    const std::vector<byte> blue = frame(2, 2, 0, 0, 255);
    Draw_RawFrame(0, 0, kSize, kSize, 2, 2, 2, blue.data());
    zvglFinish();
    ExpectPixel(32, 32, {0, 0, 255});
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Half the screen, from a frame that has to be resampled.
    const std::vector<byte> green = frame(3, 3, 0, 255, 0);
    Draw_RawFrame(0, 0, kSize / 2, kSize, 3, 3, 1, green.data());
    zvglFinish();
    ExpectPixel(16, 32, {0, 255, 0});
    ExpectPixel(48, 32, {0, 0, 255});
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
