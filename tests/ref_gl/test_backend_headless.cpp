// The back end on the real driver, headless (Mesa's llvmpipe under SDL's
// offscreen video): known quads with known shaders give known pixels, on
// one texture unit and folded onto two, with the images uploaded by the
// image registry; and a shader of the real packs drawn with its picture.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/gl_headless.h"
#include "tests/support/image_gl.h"
#include "tests/support/openarena_images.h"
#include "tests/support/test_util.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

constexpr int kSize = 64;

class HeadlessTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        rtest::WriteImage("textures/red", 255, 0, 0);
        rtest::WriteImage("textures/half", 128, 128, 128);
        OpenWindow(kSize, kSize);
    }

    // A window on the real driver with the image registry, its built-in
    // images and the default state started on it, as the start-up does;
    // drawn in window pixels, y up, cleared to blue.
    void OpenWindow(int width, int height) {
        OpenDriver(width, height);
        zvglViewport(0, 0, width, height);
        zvglMatrixMode(GL_PROJECTION);
        zvglLoadIdentity();
        zvglOrtho(0, width, 0, height, -1, 1);
        zvglMatrixMode(GL_MODELVIEW);
        zvglLoadIdentity();
        zvglDisable(GL_DEPTH_TEST);
        zvglClearColor(0, 0, 1, 1);
        zvglClear(GL_COLOR_BUFFER_BIT);
        R_InitBackend();
    }

    void OpenDriver(int width, int height) {
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, width, height, &error)) << error;
        // What the start-up's extension set-up binds when the driver lists them.
        const char *extensions = reinterpret_cast<const char *>(zvglGetString(GL_EXTENSIONS));
        ASSERT_NE(extensions, nullptr);
        ASSERT_NE(std::strstr(extensions, "GL_ARB_multitexture"), nullptr);
        zvglActiveTextureARB = reinterpret_cast<decltype(zvglActiveTextureARB)>(zvwglGetProcAddress("glActiveTextureARB"));
        zvglClientActiveTextureARB =
            reinterpret_cast<decltype(zvglClientActiveTextureARB)>(zvwglGetProcAddress("glClientActiveTextureARB"));
        if (std::strstr(extensions, "GL_EXT_compiled_vertex_array")) {
            zvglLockArraysEXT = reinterpret_cast<decltype(zvglLockArraysEXT)>(zvwglGetProcAddress("glLockArraysEXT"));
            zvglUnlockArraysEXT =
                reinterpret_cast<decltype(zvglUnlockArraysEXT)>(zvwglGetProcAddress("glUnlockArraysEXT"));
        }
        // The recording GL's images have no textures here: a fresh registry.
        R_ShutdownImageRegistry();
        r_numImages = 0;
        StartImagesOnGL(width, height);
        R_InitBuiltinImages();
    }

    void TearDown() override {
        if (gl.context) {
            R_ShutdownImageRegistry();
            glheadless::Close(&gl);
        }
        ShaderTest::TearDown();
    }

    // The square from (16, 16) to (48, 48), batched and drawn with the shader.
    static void DrawQuad(Shader *shader) {
        static vec4_t xyz[4] = {{16, 16, 0, 1}, {48, 16, 0, 1}, {48, 48, 0, 1}, {16, 48, 0, 1}};
        static vec2_t st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        static byte_vec4_t colours[4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
                                          {255, 255, 255, 255}};
        static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
        Mesh mesh{4, xyz, nullptr, st, st, colours, 6, elems};
        R_ResetBatch();
        R_BatchMesh(&mesh, shader->features);
        MeshListEntry entry{};
        entry.shader = shader;
        R_DrawMeshEntry(&entry, 0);
        zvglFinish();
    }

    // Drawn as 2D drawing draws pictures: no culling, the depth state left alone.
    static void DrawPicture(Shader *shader, Mesh *mesh) {
        in2D = 1;
        R_ResetBatch();
        R_BatchMesh(mesh, shader->features | MF_NOCULL);
        MeshListEntry entry{};
        entry.shader = shader;
        R_DrawMeshEntry(&entry, 0);
        zvglFinish();
        in2D = 0;
    }

    static std::vector<int> Pixel(int x, int y) {
        const std::vector<std::uint8_t> p = glheadless::ReadPixels(x, y, 1, 1, GL_RGBA);
        return {p[0], p[1], p[2]};
    }

    static void ExpectPixel(int x, int y, std::vector<int> rgb) {
        const std::vector<int> got = Pixel(x, y);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[c], rgb[c], 2) << "pixel " << x << "," << y << " channel " << c;
    }

    glheadless::Context gl;
};

}  // namespace

TEST_F(HeadlessTest, ATextureWithAColourAddedOverItOnOneUnit) {
    Scripts({{"s.shader", "known { cull none\n { map textures/red\nrgbgen identity }\n"
                          " { map $whiteimage\nblendfunc add\nrgbgen const ( 0 0.5 0 ) } }\n"}});
    Shader *shader = R_Shader_Load("known", 0, 0);
    ASSERT_EQ(shader->numpasses, 2);
    ASSERT_EQ(shader->passes[0].renderer, R_DrawPassSingle);
    ASSERT_NE(shader->passes[0].animFrames[0], nullptr);
    EXPECT_EQ(shader->passes[0].animFrames[0], rtest::FindImage("textures/red", 0));
    EXPECT_EQ(shader->passes[1].animFrames[0], r_whitetexture);
    DrawQuad(shader);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ExpectPixel(32, 32, {255, 128, 0});
    ExpectPixel(20, 44, {255, 128, 0});
    ExpectPixel(4, 4, {0, 0, 255});     // outside: the clear colour
    ExpectPixel(60, 30, {0, 0, 255});
}

TEST_F(HeadlessTest, TwoPassesFoldedOntoTwoUnitsModulate) {
    rtest::SetCapabilities(true, false, false, true);
    Scripts({{"s.shader", "folded { cull none\n { map textures/red }\n { map textures/half\nblendfunc filter } }\n"}});
    Shader *shader = R_Shader_Load("folded", 0, 0);
    ASSERT_EQ(shader->passes[0].renderer, R_DrawPassMultitexture);
    ASSERT_NE(rtest::FindImage("textures/half", 0), nullptr);
    EXPECT_EQ(shader->passes[1].animFrames[0], rtest::FindImage("textures/half", 0));
    DrawQuad(shader);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ExpectPixel(32, 32, {128, 0, 0});
    ExpectPixel(4, 4, {0, 0, 255});

    // The second unit is off again afterwards: a plain pass draws the red alone.
    Scripts({{"s.shader", "plain { cull none\n { map textures/red\nrgbgen identity } }\n"}});
    Shader *plain = R_Shader_Load("plain", 0, 0);
    DrawQuad(plain);
    ExpectPixel(32, 32, {255, 0, 0});
}

TEST_F(HeadlessTest, AlphaBlendedVertexColoursOfAPicture) {
    // The 2D picture default: texture times vertex colour, blended by its alpha.
    rtest::WriteImages({"gfx/pic"});
    Scripts({{"s.shader", "unrelated { }\n"}});
    Shader *pic = R_RegisterPic("gfx/pic");
    ASSERT_NE(rtest::FindImage("gfx/pic", IMAGE_NOMIPMAP | IMAGE_NOPICMIP), nullptr);
    EXPECT_EQ(pic->passes[0].animFrames[0], rtest::FindImage("gfx/pic", IMAGE_NOMIPMAP | IMAGE_NOPICMIP));
    static vec4_t xyz[4] = {{16, 16, 0, 1}, {48, 16, 0, 1}, {48, 48, 0, 1}, {16, 48, 0, 1}};
    static vec2_t st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static byte_vec4_t half_green[4] = {{0, 255, 0, 128}, {0, 255, 0, 128}, {0, 255, 0, 128}, {0, 255, 0, 128}};
    static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
    Mesh mesh{4, xyz, nullptr, st, nullptr, half_green, 6, elems};
    DrawPicture(pic, &mesh);
    // Green at half alpha over the blue clear colour.
    ExpectPixel(32, 32, {0, 128, 127});
}

namespace {

// Over the real packs instead of written ones.
class RealShaderHeadless : public HeadlessTest {
protected:
    void SetUp() override {
        for (const std::string &pack : OpenArenaImagePacks()) {
            const std::string from = std::string(kOpenArenaDir) + "/" + pack;
            ASSERT_TRUE(std::filesystem::exists(from)) << from << " is missing: install openarena-data";
            std::error_code linked;   // already there when another test of this process linked it
            std::filesystem::create_symlink(from, testutil::EnterTempGameDir() + "/basecrv/" + pack, linked);
        }
        StartWithPacks({});
        R_InitShaders();
    }
};

}  // namespace

// The lag meter's picture as the status display draws it: the packs' script
// names gfx/2d/lag.tga, the registry uploads it, and drawn at its own size
// each window pixel shows its texel; a screenshot holds what was drawn.
TEST_F(RealShaderHeadless, APictureOfThePacksDrawsTexelForTexel) {
    constexpr int kPic = 128;
    OpenWindow(kPic, kPic);
    Shader *pic = R_RegisterPic("lagometer");
    ASSERT_EQ(pic->numpasses, 1);
    const Image *image = pic->passes[0].animFrames[0];
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image, r_notexture);
    EXPECT_STREQ(image->name, "gfx/2d/lag.tga");
    ASSERT_EQ(image->uploadWidth, kPic);
    ASSERT_EQ(image->uploadHeight, kPic);

    // The top row of the window shows the picture's first row.
    static vec4_t xyz[4] = {{0, 0, 0, 1}, {kPic, 0, 0, 1}, {kPic, kPic, 0, 1}, {0, kPic, 0, 1}};
    static vec2_t st[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    static byte_vec4_t white[4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
                                   {255, 255, 255, 255}};
    static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
    Mesh mesh{4, xyz, nullptr, st, nullptr, white, 6, elems};
    DrawPicture(pic, &mesh);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    byte *texels = nullptr;
    int w = 0, h = 0, bits = 0;
    ASSERT_TRUE(R_LoadImagePixels("gfx/2d/lag.tga", &texels, &w, &h, &bits));
    ASSERT_EQ(w, kPic);
    ASSERT_EQ(h, kPic);
    const std::vector<std::uint8_t> drawn = glheadless::ReadPixels(0, 0, kPic, kPic, GL_RGB);
    int wrong = 0;
    for (int y = 0; y < kPic; y++)
        for (int x = 0; x < kPic; x++)
            for (int c = 0; c < 3; c++) {
                const int got = drawn[(static_cast<std::size_t>(y) * kPic + x) * 3 + c];
                const int want = texels[(static_cast<std::size_t>(kPic - 1 - y) * kPic + x) * 4 + c];
                if (std::abs(got - want) > 1 && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << " for " << want;
            }
    EXPECT_EQ(wrong, 0);
    Mem_Free(texels);

    Cvar_Set("r_screenshot_jpeg", "0");
    R_ScreenShot("lagometer", 1);
    const std::string shot = testutil::ReadFile("basecrv/screenshots/lagometer.tga");
    ASSERT_EQ(shot.size(), TGA_SHOT_HEADER + drawn.size());
    // Bottom row first as read, each pixel blue, green, red.
    std::string expected(shot.substr(0, TGA_SHOT_HEADER));
    for (std::size_t i = 0; i < drawn.size(); i += 3)
        expected += {static_cast<char>(drawn[i + 2]), static_cast<char>(drawn[i + 1]), static_cast<char>(drawn[i])};
    EXPECT_TRUE(shot == expected);
}
