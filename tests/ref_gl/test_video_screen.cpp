// The full-screen cinematic's frames as the client's player hands them to
// the raw-frame drawing (frame number 1 first, then every frame in turn), on
// the real driver with no display: the game data's video over a 640 x 480
// screen, and a screenshot in its middle that holds the picture.

#include <GL/gl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cin.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/ref_gl/draw_shot.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/gl_headless.h"
#include "tests/support/image_gl.h"
#include "tests/support/openarena.h"
#include "zvcommon/files.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kMiddleFrame = 62;   // of 124

class VideoScreen : public ShaderTest {
protected:
    void TearDown() override {
        in2D = 0;
        RoQ_Close(&cin);
        if (gl.context) {
            R_ShutdownImageRegistry();
            glheadless::Close(&gl);
        }
        ShaderTest::TearDown();
    }

    glheadless::Context gl;
    CinematicDecoder cin{};
};

TEST_F(VideoScreen, AScreenshotInTheIdLogosMiddleShowsThePicture) {
    const std::string game = testutil::EnterTempGameDir();
    const std::string pack = std::string(kOpenArenaDir) + "/pak6-misc.pk3";
    ASSERT_EQ(access(pack.c_str(), R_OK), 0) << pack << " (the openarena-081-misc package)";
    ASSERT_EQ(symlink(pack.c_str(), (game + "/basecrv/pak6-misc.pk3").c_str()), 0) << pack;
    StartWithPacks({});
    std::string error;
    ASSERT_TRUE(glheadless::Open(&gl, kWidth, kHeight, &error)) << error;
    R_ShutdownImageRegistry();
    r_numImages = 0;
    StartImagesOnGL(kWidth, kHeight);
    Cvar_Set("r_screenshot_jpeg", "0");
    // The screen's 2D mode, texturing without blending, and a clear colour
    // the video never shows.
    R_Set2DMode();
    zvglDisable(GL_BLEND);
    zvglEnable(GL_TEXTURE_2D);
    zvglClearColor(1, 0, 1, 1);

    ASSERT_GT(RoQ_OpenFile(&cin, "video/idlogo.RoQ"), 0);
    RoQ_ReadChunk(&cin);
    ASSERT_TRUE(RoQ_IsSignature(&cin));
    std::vector<byte> frame;
    int number = 0;
    while (const byte *pixels = RoQ_ReadFrame(&cin, false)) {
        number++;
        zvglClear(GL_COLOR_BUFFER_BIT);
        Draw_RawFrame(0, 0, kWidth, kHeight, cin.width, cin.height, number, pixels);
        ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << number;
        if (number == kMiddleFrame) {
            frame.assign(pixels, pixels + static_cast<std::size_t>(cin.width) * cin.height * 4);
            R_ScreenShot("idlogo_middle", 1);
            drawshot::Save(kWidth, kHeight);
        }
    }
    EXPECT_EQ(number, 124);   // to its end
    ASSERT_EQ(cin.width, 512);
    ASSERT_EQ(cin.height, 512);
    ASSERT_EQ(frame.size(), 512u * 512u * 4u);

    // The shot: 18 header bytes, then rows from the bottom, blue green red.
    const std::string shot = testutil::ReadFile(std::string(FS_Gamedir()) + "/screenshots/idlogo_middle.tga");
    ASSERT_EQ(shot.size(), 18u + kWidth * kHeight * 3u);
    auto at = [&](int x, int y, int c) {   // y from the top; c 0 red .. 2 blue
        return static_cast<int>(static_cast<byte>(shot[18 + ((kHeight - 1 - y) * kWidth + x) * 3 + (2 - c)]));
    };
    int cleared = 0, lo = 255, hi = 0;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            cleared += at(x, y, 0) == 255 && at(x, y, 1) == 0 && at(x, y, 2) == 255;
            lo = std::min(lo, at(x, y, 1));
            hi = std::max(hi, at(x, y, 1));
        }
    }
    EXPECT_EQ(cleared, 0);      // the frame covers the whole screen
    EXPECT_GT(hi - lo, 100);    // a picture, not a flat colour

    // Where the frame is smooth around a point, the screen shows the
    // frame's colour at that point.
    auto texel = [&](int x, int y, int c) {
        return static_cast<int>(frame[(static_cast<std::size_t>(std::clamp(y, 0, 511)) * 512 +
                                       static_cast<std::size_t>(std::clamp(x, 0, 511))) * 4 + c]);
    };
    int compared = 0, close = 0;
    for (int gy = 8; gy < kHeight; gy += 16) {
        for (int gx = 8; gx < kWidth; gx += 16) {
            const int fx = gx * 512 / kWidth, fy = gy * 512 / kHeight;
            bool smooth = true;
            for (int d = -6; d <= 6 && smooth; d++)
                for (int c = 0; c < 3; c++)
                    smooth = smooth && std::abs(texel(fx + d, fy, c) - texel(fx, fy, c)) < 8 &&
                             std::abs(texel(fx, fy + d, c) - texel(fx, fy, c)) < 8;
            if (!smooth)
                continue;
            compared++;
            int diff = 0;
            for (int c = 0; c < 3; c++)
                diff = std::max(diff, std::abs(at(gx, gy, c) - texel(fx, fy, c)));
            close += diff <= 12;
        }
    }
    EXPECT_GT(compared, 100);
    EXPECT_GE(close, compared * 95 / 100) << close << " of " << compared;
}

}  // namespace
