// 2D drawing against a recording GL: the quad a picture becomes (corners,
// coordinates, colour bytes of fonts and of other pictures), drawn at once
// and in call order; video pictures; and the raw cinematic frame's texture
// sizes, resampling, definition and updates.

#include <GL/gl.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/ref_gl/video_calls.h"
#include "tests/support/roq_writer.h"
#include "tests/support/recording_gl.h"

namespace {

constexpr float kWhite[4] = {1, 1, 1, 1};

class DrawTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({{"pak0.pk3", {zipw::Stored("video/intro.RoQ", roqw::GreyVideo(16, 16, 4))}}});
        Images({"gfx/pic", "gfx/ui/conchars", "gfx/other"});
        glrec::Install(false);
        R_InitBackend();
        Scripts({{"s.shader", "tv { { videomap intro.roq } }\n"}});
        Draw_Init2D();
        in2D = 1;
        r_overbrightInverse = 0.5f;
        maxTextureSize = 2048;
        r_speedsCounters = BackendSpeeds{};
        glrec::Clear();
    }

    void TearDown() override {
        in2D = 0;
        r_overbrightInverse = 1.0f;
        ShaderTest::TearDown();
    }

    static std::vector<int> Colour(int vertex) {
        const byte *c = r_batch.colors[vertex];
        return {c[0], c[1], c[2], c[3]};
    }
};

}  // namespace

TEST_F(DrawTest, APictureIsOneQuadDrawnAtOnce) {
    Shader *pic = R_RegisterPic("gfx/pic");
    Draw_ScaledPic(10, 20, 30, 40, 0.25f, 0.5f, 0.75f, 1.0f, kWhite, pic);

    // Drawn before the call returns, the batch empty again.
    EXPECT_EQ(r_speedsCounters.flushes, 1);
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_GT(recgl::Count("glArrayElement"), 0);
    // The quad as it was batched: corners clockwise on screen from the top
    // left, each with its texture coordinates, z and w zero.
    const float expected[4][4] = {{10, 20, 0.25f, 0.5f}, {40, 20, 0.75f, 0.5f}, {40, 60, 0.75f, 1.0f},
                                  {10, 60, 0.25f, 1.0f}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r_batch.xyz[i][0], expected[i][0]) << i;
        EXPECT_EQ(r_batch.xyz[i][1], expected[i][1]) << i;
        EXPECT_EQ(r_batch.xyz[i][2], 0.0f);
        EXPECT_EQ(r_batch.xyz[i][3], 0.0f);
    }
    // Coordinates are taken in place from the quad: the batch points at them.
    const vec2_t *st = r_backend.unitCoordPointer[0];
    ASSERT_NE(st, nullptr);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(st[i][0], expected[i][2]) << i;
        EXPECT_EQ(st[i][1], expected[i][3]) << i;
    }

    // Every call draws by itself, in order.
    Draw_ScaledPic(0, 0, 8, 8, 0, 0, 1, 1, kWhite, pic);
    Draw_ScaledPic(8, 0, 8, 8, 0, 0, 1, 1, kWhite, pic);
    EXPECT_EQ(r_speedsCounters.flushes, 3);
    EXPECT_EQ(r_batch.xyz[0][0], 8.0f);
}

TEST_F(DrawTest, MirroredFlatAndFarQuads) {
    Shader *pic = R_RegisterPic("gfx/pic");
    struct Case {
        int x, y, w, h;
        float s1, s2;
        float left, right, top, bottom;
    };
    const Case cases[] = {
        {0, 0, 16, 16, 1, 0, 0, 16, 0, 16},   // s1 > s2: right-to-left
        {5, 5, 0, 10, 0, 1, 5, 5, 5, 15},     // no width: both sides at x
        {-8, -8, 4, 4, 0, 1, -8, -4, -8, -4},
        // Sides past the int range are still exact sums, never an overflow.
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 1, static_cast<float>(INT_MAX), 2.0f * static_cast<float>(INT_MAX),
         static_cast<float>(INT_MAX), 2.0f * static_cast<float>(INT_MAX)},
    };
    for (const Case &c : cases) {
        Draw_ScaledPic(c.x, c.y, c.w, c.h, c.s1, 0, c.s2, 1, kWhite, pic);
        EXPECT_EQ(r_batch.xyz[0][0], c.left) << c.x;
        EXPECT_EQ(r_batch.xyz[1][0], c.right) << c.x;
        EXPECT_EQ(r_batch.xyz[0][1], c.top) << c.x;
        EXPECT_EQ(r_batch.xyz[2][1], c.bottom) << c.x;
        const vec2_t *st = r_backend.unitCoordPointer[0];
        EXPECT_EQ(st[0][0], c.s1);
        EXPECT_EQ(st[1][0], c.s2);
    }
}

TEST_F(DrawTest, FontsAreDimmedByTheOverbrightFactorAndOtherPicturesAreNot) {
    struct Case {
        const char *picture;
        float inverse;
        float colour[4];
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"gfx/ui/conchars", 0.5f, {1, 1, 1, 1}, {128, 128, 128, 255}},
        {"gfx/ui/font1", 0.5f, {1, 1, 1, 1}, {128, 128, 128, 255}},
        {"menu/art/font1_prop_glo", 0.25f, {1, 1, 1, 1}, {64, 64, 64, 255}},
        {"MENU/art/font2_prop", 0.5f, {1, 0.5f, 0, 0.5f}, {128, 64, 0, 128}},
        {"gfx/ui/conchars", 1.0f, {1, 0.5f, 0.25f, 0.25f}, {255, 128, 64, 64}},
        {"gfx/pic", 0.5f, {1, 1, 1, 1}, {255, 255, 255, 255}},
        {"gfx/pic", 0.5f, {200.0f / 255, 0, 0.5f, 0}, {201, 0, 128, 0}},
    };
    for (const Case &c : cases) {
        r_overbrightInverse = c.inverse;
        Draw_ScaledPic(0, 0, 4, 4, 0, 0, 1, 1, c.colour, R_RegisterPic(c.picture));
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(Colour(v), c.bytes) << c.picture << " vertex " << v;
    }
}

TEST_F(DrawTest, AFontRegisteredAgainInAnotherSlotIsStillAFont) {
    Shader *conchars = R_RegisterPic("gfx/ui/conchars");
    // An end of registration that nobody kept the fonts for frees them; the
    // next picture takes the lowest free slot, which was a font's.
    r_registrationSequence++;
    R_FreeUnusedShaders();
    Shader *other = R_RegisterPic("gfx/other");
    Draw_ScaledPic(0, 0, 4, 4, 0, 0, 1, 1, kWhite, other);
    EXPECT_EQ(Colour(0), (std::vector<int>{255, 255, 255, 255}));

    Shader *again = R_RegisterPic("gfx/ui/conchars");
    EXPECT_NE(again, conchars);
    Draw_ScaledPic(0, 0, 4, 4, 0, 0, 1, 1, kWhite, again);
    EXPECT_EQ(Colour(0), (std::vector<int>{128, 128, 128, 255}));
    Draw_ScaledPic(0, 0, 4, 4, 0, 0, 1, 1, kWhite, other);
    EXPECT_EQ(Colour(0), (std::vector<int>{255, 255, 255, 255}));
}

TEST_F(DrawTest, ANullShaderDrawsNothing) {
    Draw_ScaledPic(0, 0, 64, 64, 0, 0, 1, 1, kWhite, nullptr);
    EXPECT_EQ(recgl::TotalCalls(), 0u);
    EXPECT_EQ(r_speedsCounters.flushes, 0);
    EXPECT_EQ(r_batch.numVerts, 0);
}

TEST_F(DrawTest, AVideoPictureUploadsItsFrameBeforeItIsDrawn) {
    Shader *tv = R_RegisterPic("tv");
    ASSERT_TRUE(tv->flags & SHADER_VIDEOMAP);
    R_RunCinematicShaders();
    videocalls::Calls().clear();
    Draw_ScaledPic(0, 0, 32, 32, 0, 0, 1, 1, kWhite, tv);
    EXPECT_EQ(videocalls::Calls(), (std::vector<std::string>{"upload video/intro.RoQ"}));
    ASSERT_NE(tv->passes[0].animFrames[0], nullptr);
    EXPECT_STREQ(tv->passes[0].animFrames[0]->name, "video/intro.RoQ");
    EXPECT_EQ(r_speedsCounters.flushes, 1);
}

namespace {

const recgl::Call *FindCall(const char *name) {
    for (const recgl::Call &c : recgl::Calls())
        if (!std::strcmp(c.name, name))
            return &c;
    return nullptr;
}

}  // namespace

TEST_F(DrawTest, RawFramesGetAPowerOfTwoTextureWithinTheLimits) {
    struct Case {
        int cols, rows, maxTexture;
        int width, height;
    };
    const Case cases[] = {
        {256, 256, 2048, 256, 256}, {320, 240, 2048, 512, 256}, {320, 240, 256, 256, 256},
        {640, 480, 2048, 512, 256}, {512, 256, 2048, 512, 256}, {1, 1, 2048, 1, 1},
        {3, 5, 2048, 4, 8},         {2, 2, 1, 1, 1},
    };
    for (const Case &c : cases) {
        maxTextureSize = c.maxTexture;
        std::vector<byte> pixels(static_cast<std::size_t>(c.cols) * c.rows * 4, 200);
        glrec::Clear();
        Draw_RawFrame(0, 0, 640, 480, c.cols, c.rows, 1, pixels.data());
        const recgl::Call *upload = FindCall("glTexImage2D");
        ASSERT_NE(upload, nullptr) << c.cols << "x" << c.rows;
        EXPECT_EQ(upload->args[2].i, GL_RGB);
        EXPECT_EQ(upload->args[3].i, c.width) << c.cols << "x" << c.rows;
        EXPECT_EQ(upload->args[4].i, c.height) << c.cols << "x" << c.rows;
        EXPECT_EQ(upload->args[6].i, GL_RGBA);
        // A frame of the texture's size goes up as it is, any other resampled.
        const bool asIs = c.width == c.cols && c.height == c.rows;
        EXPECT_EQ(upload->args[8].p == pixels.data(), asIs) << c.cols << "x" << c.rows;
    }
}

TEST_F(DrawTest, FrameOneDefinesTheRawTextureAndLaterFramesUpdateIt) {
    std::vector<byte> pixels(256 * 256 * 4, 7);
    Draw_RawFrame(0, 0, 640, 480, 256, 256, 1, pixels.data());
    const std::vector<std::string> defined = glrec::From("bind 0");
    // GL texture 0: RGB inside from RGBA pixels, linear filters; one
    // GL_QUADS (7) with its coordinates inset by 1/1024.
    const std::vector<std::string> expected = {
        "bind 0",
        "glTexImage2D(GL_TEXTURE_2D, 0, 6407, 256, 256, 0, 0x1908, GL_UNSIGNED_BYTE)",
        "glTexParameterf(GL_TEXTURE_2D, 0x2801, 9729)",
        "glTexParameterf(GL_TEXTURE_2D, 0x2800, 9729)",
        "glBegin(0x7)",
        "glTexCoord2f(0.000976562, 0.000976562)",
        "glVertex2f(0, 0)",
        "glTexCoord2f(0.999023, 0.000976562)",
        "glVertex2f(640, 0)",
        "glTexCoord2f(0.999023, 0.999023)",
        "glVertex2f(640, 480)",
        "glTexCoord2f(0.000976562, 0.999023)",
        "glVertex2f(0, 480)",
        "glEnd()",
    };
    EXPECT_EQ(defined, expected);

    for (int frame : {2, 3, 47}) {
        glrec::Clear();
        Draw_RawFrame(0, 0, 640, 480, 256, 256, frame, pixels.data());
        EXPECT_EQ(recgl::Count("glTexImage2D"), 0) << frame;
        EXPECT_EQ(recgl::Count("glTexParameterf"), 0) << frame;
        EXPECT_EQ(glrec::From("glTexSubImage2D").front(), "glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 256, 0x1908, GL_UNSIGNED_BYTE)");
    }

    // A video of another size that does not start again at frame 1 gets a
    // texture of its size rather than a failed update.
    glrec::Clear();
    std::vector<byte> small(64 * 64 * 4, 9);
    Draw_RawFrame(0, 0, 640, 480, 64, 64, 5, small.data());
    EXPECT_EQ(recgl::Count("glTexSubImage2D"), 0);
    EXPECT_EQ(glrec::From("glTexImage2D").front(), "glTexImage2D(GL_TEXTURE_2D, 0, 6407, 64, 64, 0, 0x1908, GL_UNSIGNED_BYTE)");
}

TEST_F(DrawTest, ARawFrameWithoutPixelsDrawsNothing) {
    std::vector<byte> pixels(16, 1);
    Draw_RawFrame(0, 0, 64, 64, 0, 2, 1, pixels.data());
    Draw_RawFrame(0, 0, 64, 64, 2, -1, 1, pixels.data());
    Draw_RawFrame(0, 0, 64, 64, 2, 2, 1, nullptr);
    EXPECT_EQ(recgl::TotalCalls(), 0u);
}
