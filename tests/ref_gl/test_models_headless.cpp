// A player of the real packs drawn on the real driver with no display: legs,
// torso and head, each part at the tag of the part below it, halfway
// between two frames, with a machine gun at the torso's weapon tag. Drawn
// once in the models' own skins, and once through a skin file of plain
// colours (and a plain green gun) that shows which mesh lands where.

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/ref_gl.h"
#include "tests/ref_gl/scene_fixture.h"
#include "tests/support/gl_headless.h"
#include "unix/zvgl.h"

using scenetest::Entity;
using scenetest::SceneTest;
using scenetest::SetEntities;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr float kEyeX = 64.0f;   // the eye looks down -x at the player, who faces +x

constexpr const char *kScripts =
    "test/red { { map $whiteimage rgbgen const ( 1 0 0 ) } }\n"
    "test/blue { { map $whiteimage rgbgen const ( 0 0 1 ) } }\n"
    "test/green { { map $whiteimage rgbgen const ( 0 1 0 ) } }\n";

using Pixels = std::vector<std::uint8_t>;

struct Point {
    int x, y;   // window pixel, rows counted from the bottom
};

class PlayerView : public SceneTest {
protected:
    void SetUp() override {
        Start(kScripts, true, kWidth, kHeight,
              {{"models/players/major/lower_flat.skin", "l_lower,test/blue\n"},
               {"models/players/major/upper_flat.skin", "u_torso,test/red\n"}},
              {"pak0.pk3", "pak2-players.pk3"});
        SetCvar("r_clear", "1");
        zvglClearColor(0, 0, 0, 1);
        lower = R_RegisterModel("models/players/major/lower.md3");
        upper = R_RegisterModel("models/players/major/upper.md3");
        head = R_RegisterModel("models/players/major/head.md3");
        gun = R_RegisterModel("models/weapons2/machinegun/machinegun.md3");
        ASSERT_TRUE(lower && upper && head && gun);
        green = Load("test/green");
    }
    // The parts of the player: legs between frames 0 and 1 at backLerp,
    // the torso between its frames 0 and 1 likewise, the head and the gun
    // on the torso's tags.
    void Pose(float backLerp, const char *skin) {
        legs = Entity(RT_MODEL, {0, 0, 0}, lower);
        torso = Entity(RT_MODEL, {0, 0, 0}, upper);
        face = Entity(RT_MODEL, {0, 0, 0}, head);
        weapon = Entity(RT_MODEL, {0, 0, 0}, gun, green);
        for (RenderEntity *e : {&legs, &torso}) {
            e->oldFrame = 0;
            e->frame = 1;
            e->backLerp = backLerp;
        }
        const std::string base = "models/players/major/";
        legs.skinFile = R_RegisterSkinFile((base + "lower_" + skin + ".skin").c_str());
        torso.skinFile = R_RegisterSkinFile((base + "upper_" + skin + ".skin").c_str());
        face.skinFile = R_RegisterSkinFile((base + "head_default.skin").c_str());
        ASSERT_TRUE(legs.skinFile && torso.skinFile && face.skinFile);
        Attach(legs, "tag_torso", &torso);
        Attach(torso, "tag_head", &face);
        Attach(torso, "tag_weapon", &weapon);
    }

    // child at the parent's tag, interpolated as the parent is.
    static void Attach(const RenderEntity &parent, const char *tag, RenderEntity *child) {
        Orientation o;
        ASSERT_EQ(R_LerpTag(&o, parent.model, parent.oldFrame, parent.frame, 1.0f - parent.backLerp, tag), 1) << tag;
        VectorCopy(parent.origin, child->origin);
        for (int i = 0; i < 3; i++)
            VectorMA(child->origin, o.origin[i], parent.axis[i], child->origin);
        Matrix_Multiply(o.axis, parent.axis, child->axis);
    }

    Pixels Draw(std::vector<RenderEntity> ents) {
        RefDef rd = View({kEyeX, 0, 0}, {0, 180, 0}, 90.0f, 2.0f * std::atan(0.75f) * 180.0f / 3.14159265f);
        rd.flags |= RDF_NOWORLDMODEL;
        SetEntities(&rd, ents.data(), static_cast<int>(ents.size()));
        // With no map there is no light grid: a white light beside the eye.
        DynamicLight light{{kEyeX, -16, 16}, {1, 1, 1}, 400};
        rd.dynamicLights = &light;
        rd.numDynamicLights = 1;
        R_RenderScene(&rd);
        EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return glheadless::ReadPixels(0, 0, kWidth, kHeight);
    }

    // Where a world point shows: the eye at (kEyeX, 0, 0) looking down -x,
    // +y to the right, 90 degrees across.
    static Point Project(const vec3_t p) {
        const float depth = kEyeX - p[0];
        return {static_cast<int>(std::lround(kWidth / 2.0f + p[1] / depth * (kWidth / 2.0f))),
                static_cast<int>(std::lround(kHeight / 2.0f + p[2] / depth * (kWidth / 2.0f)))};
    }
    // A point in the entity's own space, in the world.
    static Point ProjectLocal(const RenderEntity &e, float x, float y, float z) {
        vec3_t p;
        VectorCopy(e.origin, p);
        VectorMA(p, x, e.axis[0], p);
        VectorMA(p, y, e.axis[1], p);
        VectorMA(p, z, e.axis[2], p);
        return Project(p);
    }

    static std::vector<int> At(const Pixels &img, Point p) {
        const std::size_t i = (static_cast<std::size_t>(p.y) * kWidth + static_cast<std::size_t>(p.x)) * 4;
        return {img[i], img[i + 1], img[i + 2]};
    }
    // True when a pixel of that colour lies within radius pixels of p.
    static bool Near(const Pixels &img, Point p, std::vector<int> colour, int radius) {
        for (int y = std::max(0, p.y - radius); y <= std::min(kHeight - 1, p.y + radius); y++)
            for (int x = std::max(0, p.x - radius); x <= std::min(kWidth - 1, p.x + radius); x++)
                if (At(img, {x, y}) == colour)
                    return true;
        return false;
    }
    // The rows from the bottom spanned by pixels of that colour.
    static std::pair<int, int> Rows(const Pixels &img, std::vector<int> colour) {
        int lo = kHeight, hi = -1;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
                if (At(img, {x, y}) == colour) {
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                }
        return {lo, hi};
    }

    // The window as a PPM (top row first) when CORVAN_SHOTS names a folder.
    static void Keep(const Pixels &img, const char *name) {
        const char *dir = std::getenv("CORVAN_SHOTS");
        if (!dir)
            return;
        const std::string path = std::string(dir) + "/" + name + ".ppm";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (int y = kHeight - 1; y >= 0; y--)
            for (int x = 0; x < kWidth; x++)
                std::fwrite(&img[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4], 1, 3, f);
        std::fclose(f);
    }

    Model *lower = nullptr, *upper = nullptr, *head = nullptr, *gun = nullptr;
    Shader *green = nullptr;
    RenderEntity legs{}, torso{}, face{}, weapon{};
};

const std::vector<int> kBlack = {0, 0, 0};
const std::vector<int> kRed = {255, 0, 0};
const std::vector<int> kBlue = {0, 0, 255};
const std::vector<int> kGreen = {0, 255, 0};

}  // namespace

TEST_F(PlayerView, ThePlayerShowsInItsSkinsWithTheGunInItsHand) {
    Pose(0.5f, "default");
    weapon.customShader = nullptr;   // the gun in its own skins too
    const Pixels img = Draw({legs, torso, face, weapon});
    Keep(img, "player_default");
    // Textured: the torso and the head are drawn, in many colours.
    const Point chest = ProjectLocal(torso, 0, 0, 6);
    const Point chin = ProjectLocal(face, 0, 0, 4);
    EXPECT_NE(At(img, chest), kBlack);
    EXPECT_NE(At(img, chin), kBlack);
    std::set<std::vector<int>> colours;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            colours.insert(At(img, {x, y}));
    EXPECT_GT(colours.size(), 50u);
    // The gun at its place in the hand, beside the torso.
    EXPECT_NE(At(img, ProjectLocal(weapon, 4, 0, 1)), kBlack);
}

TEST_F(PlayerView, EachMeshTakesTheShaderItsSkinFileNamesAtItsTag) {
    Pose(0.5f, "flat");
    const Pixels img = Draw({legs, torso, face, weapon});
    Keep(img, "player_flat");
    EXPECT_EQ(At(img, ProjectLocal(torso, 0, 0, 6)), kRed);
    EXPECT_EQ(At(img, ProjectLocal(legs, 0, -8, -10)), kBlue);   // the right thigh
    EXPECT_NE(At(img, ProjectLocal(face, 0, 0, 4)), kBlack);
    EXPECT_TRUE(Near(img, ProjectLocal(weapon, 4, 0, 1), kGreen, 2));
}

TEST_F(PlayerView, LegsAndGunAreDrawnBetweenTheirTwoFrames) {
    // The top of the legs and the gun at the two frames and halfway.
    std::pair<int, int> legRows[3];
    Point gunAt[3];
    const float lerps[3] = {1.0f, 0.0f, 0.5f};   // frame 0, frame 1, halfway
    for (int i = 0; i < 3; i++) {
        Pose(lerps[i], "flat");
        const Pixels legsOnly = Draw({legs});
        legRows[i] = Rows(legsOnly, kBlue);
        const Pixels gunOnly = Draw({weapon});
        gunAt[i] = ProjectLocal(weapon, 4, 0, 1);
        EXPECT_TRUE(Near(gunOnly, gunAt[i], kGreen, 2)) << lerps[i];
    }
    ASSERT_NE(legRows[0].second, legRows[1].second);
    EXPECT_GE(legRows[2].second, std::min(legRows[0].second, legRows[1].second));
    EXPECT_LE(legRows[2].second, std::max(legRows[0].second, legRows[1].second));
    EXPECT_NE(legRows[2].second, legRows[0].second);
    EXPECT_NE(legRows[2].second, legRows[1].second);
    // The gun moves with the torso's tag: halfway lands between.
    EXPECT_GT(std::abs(gunAt[0].x - gunAt[1].x) + std::abs(gunAt[0].y - gunAt[1].y), 6);
    EXPECT_NEAR(gunAt[2].x, (gunAt[0].x + gunAt[1].x) / 2.0, 2.0);
    EXPECT_NEAR(gunAt[2].y, (gunAt[0].y + gunAt[1].y) / 2.0, 2.0);
}
