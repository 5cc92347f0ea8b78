// The back end on the real driver, headless (Mesa's llvmpipe under SDL's
// offscreen video): known quads with known shaders give known pixels, on
// one texture unit and folded onto two.

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image_seam.h"
#include "ref_gl/r_local.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/gl_headless.h"

namespace {

constexpr int kSize = 64;

class HeadlessTest : public ShaderTest {
protected:
    void SetUp() override {
        shaderfake::KnownImages() = {"textures/red", "textures/half"};
        StartWithPacks({});
        std::string error;
        ASSERT_TRUE(glheadless::Open(&gl, kSize, kSize, &error)) << error;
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
        shaderfake::ResetTextureCaches();

        // Window pixels, y up; depth and culling left to the shader.
        zvglViewport(0, 0, kSize, kSize);
        zvglMatrixMode(GL_PROJECTION);
        zvglLoadIdentity();
        zvglOrtho(0, kSize, 0, kSize, -1, 1);
        zvglMatrixMode(GL_MODELVIEW);
        zvglLoadIdentity();
        zvglDisable(GL_DEPTH_TEST);
        zvglEnable(GL_TEXTURE_2D);
        zvglClearColor(0, 0, 1, 1);
        zvglClear(GL_COLOR_BUFFER_BIT);
        R_InitBackend();
    }

    void TearDown() override {
        if (gl.context)
            glheadless::Close(&gl);
        ShaderTest::TearDown();
    }

    // A texture of one colour under the number the image registry gave.
    static void Texture(const Image *image, byte r, byte g, byte b) {
        ASSERT_NE(image, nullptr);
        const byte texels[2 * 2 * 4] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
        zvglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image->texnum));
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Bound behind the caches' back: they start again.
        shaderfake::ResetTextureCaches();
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
    Texture(shaderfake::FindImage("textures/red", 0), 255, 0, 0);
    Texture(r_whitetexture, 255, 255, 255);
    DrawQuad(shader);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ExpectPixel(32, 32, {255, 128, 0});
    ExpectPixel(20, 44, {255, 128, 0});
    ExpectPixel(4, 4, {0, 0, 255});     // outside: the clear colour
    ExpectPixel(60, 30, {0, 0, 255});
}

TEST_F(HeadlessTest, TwoPassesFoldedOntoTwoUnitsModulate) {
    shaderfake::SetCapabilities(true, false, false, true);
    Scripts({{"s.shader", "folded { cull none\n { map textures/red }\n { map textures/half\nblendfunc filter } }\n"}});
    Shader *shader = R_Shader_Load("folded", 0, 0);
    ASSERT_EQ(shader->passes[0].renderer, R_DrawPassMultitexture);
    Texture(shaderfake::FindImage("textures/red", 0), 255, 0, 0);
    Texture(shaderfake::FindImage("textures/half", 0), 128, 128, 128);
    DrawQuad(shader);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ExpectPixel(32, 32, {128, 0, 0});
    ExpectPixel(4, 4, {0, 0, 255});

    // The second unit is off again afterwards: a plain pass draws the red alone.
    Scripts({{"s.shader", "plain { cull none\n { map textures/red\nrgbgen identity } }\n"}});
    Shader *plain = R_Shader_Load("plain", 0, 0);
    Texture(shaderfake::FindImage("textures/red", 0), 255, 0, 0);
    DrawQuad(plain);
    ExpectPixel(32, 32, {255, 0, 0});
}

TEST_F(HeadlessTest, AlphaBlendedVertexColoursOfAPicture) {
    // The 2D picture default: texture times vertex colour, blended by its alpha.
    shaderfake::KnownImages().insert("gfx/pic");
    Scripts({{"s.shader", "unrelated { }\n"}});
    Shader *pic = R_RegisterPic("gfx/pic");
    Texture(shaderfake::FindImage("gfx/pic", IMAGE_NOMIPMAP | IMAGE_NOPICMIP), 255, 255, 255);
    static vec4_t xyz[4] = {{16, 16, 0, 1}, {48, 16, 0, 1}, {48, 48, 0, 1}, {16, 48, 0, 1}};
    static vec2_t st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static byte_vec4_t half_green[4] = {{0, 255, 0, 128}, {0, 255, 0, 128}, {0, 255, 0, 128}, {0, 255, 0, 128}};
    static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
    Mesh mesh{4, xyz, nullptr, st, nullptr, half_green, 6, elems};
    in2D = 1;   // 2D drawing leaves the depth state alone
    R_ResetBatch();
    R_BatchMesh(&mesh, pic->features | MF_NOCULL);
    MeshListEntry entry{};
    entry.shader = pic;
    R_DrawMeshEntry(&entry, 0);
    zvglFinish();
    in2D = 0;
    // Green at half alpha over the blue clear colour.
    ExpectPixel(32, 32, {0, 128, 127});
}
