// The sky: which sides of the cube a sky polygon covers and how far, the
// dome's geometry, the grid cells drawn for a side's bounds, the draw of
// one sky per list, the plain sky of r_fastsky, and on the real driver the
// six faces of a sky box (written ones, and the real game's), and a cloud
// layer where the map's sky surfaces are.

#include <GL/gl.h>

#include <cmath>

#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/scene_fixture.h"
#include "tests/support/image_writer.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "zvcommon/mem.h"

using scenetest::SceneTest;
using scenetest::TestWorld;
using scenetest::Vec3;

namespace {

// One triangle as a sky surface.
struct SkyTriangle {
    float xyz[3][4];
    std::int32_t indexes[3] = {0, 1, 2};
    Mesh mesh{};
    Surface surf{};
    SkyTriangle(Vec3 a, Vec3 b, Vec3 c) {
        const Vec3 v[3] = {a, b, c};
        for (int i = 0; i < 3; i++) {
            xyz[i][0] = v[i].x;
            xyz[i][1] = v[i].y;
            xyz[i][2] = v[i].z;
            xyz[i][3] = 0;
        }
        mesh.numVertexes = 3;
        mesh.xyzArray = reinterpret_cast<vec4_t *>(xyz);
        mesh.numIndexes = 3;
        mesh.indexes = indexes;
        surf.mesh = &mesh;
    }
};

// Sides whose bounds are not empty.
std::vector<int> Covered() {
    std::vector<int> out;
    for (int side = 0; side < 6; side++) {
        const SkyBounds &b = currentMeshList->skyBounds[side];
        if (b.sMin < b.sMax && b.tMin < b.tMax)
            out.push_back(side);
    }
    return out;
}

}  // namespace

TEST(SkyBounds, ATriangleCoversTheSideItFacesAsFarAsItReaches) {
    currentMeshList = &r_mainMeshList;
    VectorSet(viewOrigin, 0, 0, 0);
    const struct {
        Vec3 a, b, c;
        int side;
        SkyBounds bounds;
    } cases[] = {
        // Straight ahead along +x: s = -y / x, t = z / x.
        {{100, -10, -10}, {100, 10, -10}, {100, 0, 10}, 0, {-0.1f, -0.1f, 0.1f, 0.1f}},
        {{-100, -10, -10}, {-100, 10, -10}, {-100, 0, 10}, 1, {-0.1f, -0.1f, 0.1f, 0.1f}},
        {{-20, 100, 0}, {20, 100, 0}, {0, 100, 30}, 2, {-0.2f, 0.0f, 0.2f, 0.3f}},
        {{-20, -100, 0}, {20, -100, 0}, {0, -100, 30}, 3, {-0.2f, 0.0f, 0.2f, 0.3f}},
        // Up: s = -y / z, t = -x / z; down: s = -y / -z, t = x / -z.
        {{0, 0, 100}, {10, 0, 100}, {0, 20, 100}, 4, {-0.2f, -0.1f, 0.0f, 0.0f}},
        {{0, 0, -100}, {10, 0, -100}, {0, 20, -100}, 5, {-0.2f, 0.0f, 0.0f, 0.1f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.side);
        R_ClearSkyBounds();
        SkyTriangle t(c.a, c.b, c.c);
        R_AddSkySurface(&t.surf);
        EXPECT_EQ(Covered(), std::vector<int>{c.side});
        const SkyBounds &b = currentMeshList->skyBounds[c.side];
        EXPECT_NEAR(b.sMin, c.bounds.sMin, 1e-5f);
        EXPECT_NEAR(b.tMin, c.bounds.tMin, 1e-5f);
        EXPECT_NEAR(b.sMax, c.bounds.sMax, 1e-5f);
        EXPECT_NEAR(b.tMax, c.bounds.tMax, 1e-5f);
    }

    // Relative to the eye: the same triangle seen from beyond it is behind.
    VectorSet(viewOrigin, 200, 0, 0);
    R_ClearSkyBounds();
    SkyTriangle behind({100, -10, -10}, {100, 10, -10}, {100, 0, 10});
    R_AddSkySurface(&behind.surf);
    EXPECT_EQ(Covered(), std::vector<int>{1});
    VectorSet(viewOrigin, 0, 0, 0);

    // A sliver in the plane x = y, at height 0: the sum (1, 1, 0) ties x and
    // y, the tie goes to z, and there every depth is 0: nothing is covered.
    R_ClearSkyBounds();
    SkyTriangle tie({0.5f, 0.5f, 0}, {0.25f, 0.25f, 0}, {0.25f, 0.25f, 0});
    R_AddSkySurface(&tie.surf);
    EXPECT_EQ(Covered(), std::vector<int>{});

    // A big triangle ahead is cut along the cube's edges.
    R_ClearSkyBounds();
    SkyTriangle big({100, -300, -300}, {100, 300, -300}, {100, 0, 300});
    R_AddSkySurface(&big.surf);
    EXPECT_EQ(Covered(), (std::vector<int>{0, 2, 3, 4, 5}));
    const SkyBounds &front = currentMeshList->skyBounds[0];
    EXPECT_NEAR(front.sMin, -1.0f, 1e-4f);
    EXPECT_NEAR(front.sMax, 1.0f, 1e-4f);
    EXPECT_NEAR(front.tMin, -1.0f, 1e-4f);
    EXPECT_NEAR(front.tMax, 1.0f, 1e-4f);
}

TEST(SkyDome, SidesAreCubeFacesAtTheCloudHeightWithCloudAndBoxCoordinates) {
    testutil::InitCore();
    auto *sky = static_cast<SkyParms *>(Mem_ZoneMalloc(sizeof(SkyParms)));
    R_CreateSkydome(sky, 512);
    const struct {
        int side;
        Vec3 first, last, normal;
    } cases[] = {
        {0, {512, 512, -512}, {512, -512, 512}, {1, 0, 0}},
        {1, {-512, -512, -512}, {-512, 512, 512}, {-1, 0, 0}},
        {2, {-512, 512, -512}, {512, 512, 512}, {0, 1, 0}},
        {3, {512, -512, -512}, {-512, -512, 512}, {0, -1, 0}},
        {4, {512, 512, 512}, {-512, -512, 512}, {0, 0, 1}},
        {5, {-512, 512, -512}, {512, -512, -512}, {0, 0, -1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.side);
        const Mesh &m = sky->meshes[c.side];
        ASSERT_EQ(m.numVertexes, 81);
        EXPECT_NEAR(m.xyzArray[0][0], c.first.x, 1e-3f);
        EXPECT_NEAR(m.xyzArray[0][1], c.first.y, 1e-3f);
        EXPECT_NEAR(m.xyzArray[0][2], c.first.z, 1e-3f);
        EXPECT_NEAR(m.xyzArray[80][0], c.last.x, 1e-3f);
        EXPECT_NEAR(m.xyzArray[80][1], c.last.y, 1e-3f);
        EXPECT_NEAR(m.xyzArray[80][2], c.last.z, 1e-3f);
        // Away from the eye.
        EXPECT_NEAR(m.normalsArray[40][0], c.normal.x, 1e-6f);
        EXPECT_NEAR(m.normalsArray[40][1], c.normal.y, 1e-6f);
        EXPECT_NEAR(m.normalsArray[40][2], c.normal.z, 1e-6f);
        // Row 2, column 3.
        EXPECT_FLOAT_EQ(sky->boxCoords[c.side][2 * 9 + 3][0], 3.0f / 8.0f);
        EXPECT_FLOAT_EQ(sky->boxCoords[c.side][2 * 9 + 3][1], 1.0f - 2.0f / 8.0f);
    }
    // Straight up the cloud layer is centred; at the horizon of the +x side
    // it reaches s = (1 - h / 8) / 2 with h = sqrt(19).
    EXPECT_FLOAT_EQ(sky->skyCoords[4][40][0], 0.5f);
    EXPECT_FLOAT_EQ(sky->skyCoords[4][40][1], 0.5f);
    EXPECT_NEAR(sky->skyCoords[0][4 * 9 + 4][0], (1.0f - std::sqrt(19.0f) / 8.0f) / 2.0f, 1e-5f);
    EXPECT_NEAR(sky->skyCoords[0][4 * 9 + 4][1], 0.5f, 1e-6f);
    R_FreeSkydome(sky);
}

namespace {

constexpr const char *kSkyScripts =
    "test/cloudsa { skyparms - 512 - { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/cloudsb { skyparms - 512 - { map $whiteimage rgbgen const ( 0 0 1 ) } }\n"
    "test/box { skyparms env/box - - }\n"
    "test/noparms { surfaceparm sky { map $whiteimage } }\n";

std::string SolidTga(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    imgw::Rgba img;
    img.width = img.height = 8;
    for (int i = 0; i < 64; i++)
        img.pixels.insert(img.pixels.end(), {r, g, b, 255});
    imgw::TgaOptions opt;
    opt.bits = 24;
    return imgw::Tga(img, opt);
}

// The box faces as rt, bk, lf, ft, up, dn: distinct colours.
const std::uint8_t kFaceColours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                         {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

SceneTest::Files BoxFiles() {
    static const char *suffix[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    SceneTest::Files files;
    for (int i = 0; i < 6; i++)
        files.emplace_back(std::string("env/box_") + suffix[i] + ".tga",
                           SolidTga(kFaceColours[i][0], kFaceColours[i][1], kFaceColours[i][2]));
    return files;
}

// A cube of sky quads around the origin, facing in.
void SkyCube(TestWorld *map, Shader *sky) {
    const float d = 1000;
    map->AddFacing(sky, {d, 0, 0}, {-1, 0, 0}, d);
    map->AddFacing(sky, {-d, 0, 0}, {1, 0, 0}, d);
    map->AddFacing(sky, {0, d, 0}, {0, -1, 0}, d);
    map->AddFacing(sky, {0, -d, 0}, {0, 1, 0}, d);
    map->AddFacing(sky, {0, 0, d}, {0, 0, -1}, d);
    map->AddFacing(sky, {0, 0, -d}, {0, 0, 1}, d);
}

// The written sky shaders and box faces, on the recording GL or headless.
class SkyDraw : public SceneTest {
protected:
    void SetUp() override { Start(kSkyScripts, Headless(), 64, 48, BoxFiles()); }
    virtual bool Headless() const { return false; }
};

}  // namespace

TEST_F(SkyDraw, GridCellsFollowTheBoundsAndEmptySidesDrawNothing) {
    Shader *clouds = Load("test/cloudsa");
    ASSERT_NE(clouds->skyParms, nullptr);
    currentMeshList = &r_mainMeshList;
    Matrix4_Identity(worldviewMatrix);
    worldviewMatrix[12] = 5;   // a translation the sky must not take
    const struct {
        SkyBounds bounds;
        int indexes;
    } cases[] = {
        {{-1, -1, 1, 1}, 384},
        {{-0.1f, -0.1f, 0.1f, 0.1f}, 2 * 2 * 6},   // columns and rows 3 and 4
        {{0.5f, -1, 0.5f, 1}, 0},                   // sMin = sMax: empty
        {{-3, -3, 3, 3}, 384},                      // held to the grid
    };
    for (const auto &c : cases) {
        R_ClearSkyBounds();
        currentMeshList->skyBounds[0] = c.bounds;
        recgl::Clear();
        R_DrawSky(clouds);
        EXPECT_EQ(clouds->skyParms->meshes[0].numIndexes, c.indexes) << c.bounds.sMin;
        EXPECT_EQ(recgl::Count("glDrawElements"), c.indexes ? 1 : 0);
        const std::vector<std::string> lines = recgl::Lines();
        ASSERT_GE(lines.size(), 3u);
        // Centred on the eye and behind everything, then back.
        EXPECT_EQ(lines[0].substr(0, 15), "glLoadMatrixf([");
        EXPECT_EQ(lines[0].find("5,"), std::string::npos);
        EXPECT_EQ(lines[1], "glDepthRange(1, 1)");
        EXPECT_EQ(lines.back(), "glDepthRange(0, 1)");
        EXPECT_NE(lines[lines.size() - 2].find("5, 0, 0, 1])"), std::string::npos);
    }
}

TEST_F(SkyDraw, OnlyTheFirstSkyOfAListIsDrawnOnce) {
    Shader *a = Load("test/cloudsa");
    Shader *b = Load("test/cloudsb");
    TestWorld map;
    map.AddFacing(b, {1000, 0, 0}, {-1, 0, 0}, 1000);
    map.AddFacing(a, {1000, 0, 100}, {-1, 0, 0}, 10);
    map.AddFacing(b, {1000, 0, -100}, {-1, 0, 0}, 10);
    map.Install();
    recgl::Clear();
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    R_RenderScene(&rd);
    // test/cloudsa has the lower slot: its red clouds, once.
    EXPECT_EQ(recgl::Lines("glColor4ubv"), std::vector<std::string>{"glColor4ubv([255, 0, 0, 255])"});
    EXPECT_EQ(recgl::Count("glDrawElements"), 1);
    EXPECT_EQ(r_mainMeshList.skyDrawn, 1);
}

TEST_F(SkyDraw, FastSkyIsABlackBoxEvenWithoutSkyParameters) {
    SetCvar("r_fastsky", "1");
    Shader *plain = Load("test/noparms");
    EXPECT_EQ(plain->skyParms, nullptr);
    Matrix4_Identity(worldviewMatrix);
    for (Shader *s : {plain, static_cast<Shader *>(nullptr)}) {
        recgl::Clear();
        R_DrawSky(s);
        EXPECT_EQ(recgl::Lines("glBegin"), std::vector<std::string>{"glBegin(0x7)"});
        EXPECT_EQ(recgl::Lines("glColor3f"), std::vector<std::string>{"glColor3f(0, 0, 0)"});
        const std::vector<std::string> verts = recgl::Lines("glVertex3fv");
        ASSERT_EQ(verts.size(), 24u);
        EXPECT_EQ(verts[0], "glVertex3fv([4600, 4600, -4600])");
        EXPECT_EQ(recgl::Lines("glTexCoord2f")[0], "glTexCoord2f(0.00195312, 0.998047)");
    }
    // Without r_fastsky a shader without parameters draws nothing at all.
    SetCvar("r_fastsky", "0");
    recgl::Clear();
    R_DrawSky(plain);
    EXPECT_EQ(recgl::TotalCalls(), 0u);
}

TEST_F(SkyDraw, InMirrorAndPortalViewsTheClipPlaneIsOffWhileTheSkyDraws) {
    Shader *clouds = Load("test/cloudsa");
    currentMeshList = &r_mainMeshList;
    R_ClearSkyBounds();
    currentMeshList->skyBounds[4] = {-1, -1, 1, 1};
    for (int *flag : {&mirrorView, &portalView}) {
        *flag = 1;
        recgl::Clear();
        R_DrawSky(clouds);
        *flag = 0;
        const std::vector<std::string> lines = recgl::Lines();
        std::vector<std::string> clip;
        for (const std::string &l : lines)
            if (l.find("(0x3000)") != std::string::npos)   // GL_CLIP_PLANE0
                clip.push_back(l);
        EXPECT_EQ(clip, (std::vector<std::string>{"glDisable(0x3000)", "glEnable(0x3000)"}));
    }
}

// ---------------------------------------------------------------------------
// On the real driver

namespace {

class SkyPixels : public SkyDraw {
protected:
    bool Headless() const override { return true; }
};

}  // namespace

TEST_F(SkyPixels, ASkyBoxShowsEachOfItsSixFacesWhereTheViewLooks) {
    Shader *box = Load("test/box");
    ASSERT_NE(box->skyParms, nullptr);
    ASSERT_NE(box->skyParms->farboxShaders[0], nullptr);
    TestWorld map;
    SkyCube(&map, box);
    map.Install();
    // Looking along +x shows rt, +y bk, -x lf, -y ft, up and down.
    const struct {
        Vec3 angles;
        int face;
    } cases[] = {{{0, 0, 0}, 0}, {{0, 90, 0}, 1}, {{0, 180, 0}, 2}, {{0, 270, 0}, 3}, {{-90, 0, 0}, 4},
                 {{90, 0, 0}, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.face);
        RefDef rd = View({0, 0, 0}, c.angles, 60, 45);
        R_RenderScene(&rd);
        ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<int> want = {kFaceColours[c.face][0], kFaceColours[c.face][1], kFaceColours[c.face][2],
                                       255};
        for (const auto &[x, y] : {std::pair{32, 24}, std::pair{2, 2}, std::pair{61, 45}})
            EXPECT_EQ(Pixel(x, y), want) << x << "," << y;
    }
}

TEST_F(SceneTest, ARealSkyBoxShowsEachFaceOfItsImagesWhereTheViewLooks) {
    Start("", true, 128, 128, {}, {"pak0.pk3", "pak4-textures.pk3"});
    // The island map's sky: six JPEG faces env/sky1/sky001_*.
    Shader *sky = Load("textures/nki_shaders/tropicalsky");
    ASSERT_NE(sky->skyParms, nullptr);
    ASSERT_NE(sky->skyParms->farboxShaders[0], nullptr);
    TestWorld map;
    SkyCube(&map, sky);
    map.Install();

    static const char *suffix[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    auto mean = [](const std::uint8_t *p, int count, int stride) {
        double sum[3] = {0, 0, 0};
        for (int i = 0; i < count; i++)
            for (int k = 0; k < 3; k++)
                sum[k] += p[i * stride + k];
        return std::vector<double>{sum[0] / count, sum[1] / count, sum[2] / count};
    };
    std::vector<std::vector<double>> faces;
    for (const char *s : suffix) {
        byte *pixels = nullptr;
        int w = 0, h = 0, bits = 0;
        ASSERT_TRUE(R_LoadImagePixels((std::string("env/sky1/sky001_") + s).c_str(), &pixels, &w, &h, &bits)) << s;
        faces.push_back(mean(pixels, w * h, 4));
        Mem_Free(pixels);
    }
    // A view of 90 by 90 degrees straight at a face shows that face whole:
    // the view's mean colour is the image's, whatever way up it is drawn.
    const struct {
        Vec3 angles;
        int face;
    } cases[] = {{{0, 0, 0}, 0}, {{0, 90, 0}, 1}, {{0, 180, 0}, 2}, {{0, 270, 0}, 3}, {{-90, 0, 0}, 4},
                 {{90, 0, 0}, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(suffix[c.face]);
        RefDef rd = View({0, 0, 0}, c.angles);
        R_RenderScene(&rd);
        ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const std::vector<std::uint8_t> shown = glheadless::ReadPixels(0, 0, 128, 128, GL_RGB);
        const std::vector<double> got = mean(shown.data(), 128 * 128, 3);
        // The side faces differ by a few levels only: the nearest of the
        // six must be the face looked at.
        int nearest = -1;
        double best = 1e9;
        for (int f = 0; f < 6; f++) {
            double d = 0;
            for (int k = 0; k < 3; k++)
                d += std::fabs(got[static_cast<std::size_t>(k)] - faces[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)]);
            if (d < best) {
                best = d;
                nearest = f;
            }
        }
        EXPECT_EQ(nearest, c.face);
        EXPECT_LT(best, 3.0);
    }
}

TEST_F(SkyPixels, TheCloudLayerCoversTheSkyAndFastSkyIsBlack) {
    Shader *clouds = Load("test/cloudsb");
    TestWorld map;
    SkyCube(&map, clouds);
    map.Install();
    for (const char *fast : {"0", "1"}) {
        SetCvar("r_fastsky", fast);
        for (const Vec3 angles : {Vec3{0, 45, 0}, Vec3{-60, 200, 0}, Vec3{80, 300, 10}}) {
            RefDef rd = View({0, 0, 0}, angles);
            R_RenderScene(&rd);
            ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
            const std::vector<int> want = fast[0] == '0' ? std::vector<int>{0, 0, 255, 255}
                                                         : std::vector<int>{0, 0, 0, 255};
            for (const auto &[x, y] : {std::pair{32, 24}, std::pair{0, 0}, std::pair{63, 47}, std::pair{10, 40}})
                EXPECT_EQ(Pixel(x, y), want) << fast << " " << angles.x << "," << angles.y << " at " << x << "," << y;
        }
    }
}

TEST_F(SkyPixels, FastSkyShowsFromTheFirstFrame) {
    // A fresh context still has the default depth test (less): the sky, at
    // the far end of the range, must pass where the clear left it.
    Shader *clouds = Load("test/cloudsb");
    TestWorld map;
    SkyCube(&map, clouds);
    map.Install();
    SetCvar("r_fastsky", "1");
    SetCvar("r_clear", "1");
    zvglClearColor(1, 1, 1, 1);
    RefDef rd = View({0, 0, 0}, {0, 0, 0});
    R_RenderScene(&rd);
    ASSERT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(Pixel(32, 24), (std::vector<int>{0, 0, 0, 255}));
}
