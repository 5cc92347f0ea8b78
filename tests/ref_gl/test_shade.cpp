// Shader evaluation over a small batch at fixed times: every deform, colour
// and alpha generator, in-colour fog, texture-coordinate generator and
// modifier, and the image a pass shows. The expected values are worked out
// by hand from the period tables (a quarter turn of the sine table is
// exactly 1, half a turn of the triangle table 0, ...).

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/zv_math.h"
#include "ref_gl/r_backend.h"
#include "tests/ref_gl/shader_fixture.h"

namespace {

// The fast reciprocal square root is good to about 0.2 %.
constexpr float kFast = 3e-3f;

class ShadeTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        Quad();
        shader = Shader{};
        r_backend = BackendState{};
        r_backend.shader = &shader;
        r_backend.lightmapNum = -1;
        currentEntity = nullptr;
        currentModel = nullptr;
        r_worldmodel = nullptr;
        in2D = 0;
        VectorClear(viewOrigin);
        VectorSet(viewForward, 1, 0, 0);
        Matrix4_Identity(worldviewMatrix);
        Matrix4_Identity(entityMatrix);
    }

    // The unit square in the xy plane, facing +z: 0 (0,0) 1 (1,0) 2 (1,1) 3 (0,1).
    void Quad(std::vector<std::int32_t> elems = {0, 1, 2, 0, 2, 3}) {
        static vec4_t xyz[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
        static vec3_t normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        static vec2_t st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        static vec2_t lmst[4] = {{0.5f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.75f}, {0.5f, 0.75f}};
        static byte_vec4_t colours[4] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {0, 0, 0, 0}, {255, 255, 255, 255}};
        indexes = std::move(elems);
        Mesh mesh{4, xyz, normals, st, lmst, colours, static_cast<std::int32_t>(indexes.size()), indexes.data()};
        R_ResetBatch();
        R_BatchMesh(&mesh, MF_NORMALS | MF_STCOORDS | MF_LMCOORDS | MF_COLORS);
    }

    void Deform(int type, std::initializer_list<float> args, WaveFunc func = {}) {
        shader.numdeforms = 1;
        shader.deforms[0] = ShaderDeform{};
        shader.deforms[0].type = type;
        int i = 0;
        for (float a : args)
            shader.deforms[0].args[i++] = a;
        shader.deforms[0].func = func;
        R_ApplyDeforms();
    }

    static void ExpectVertex(int i, float x, float y, float z, float tolerance = 0.0f) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        if (tolerance == 0.0f) {
            EXPECT_EQ(r_batch.xyz[i][0], x);
            EXPECT_EQ(r_batch.xyz[i][1], y);
            EXPECT_EQ(r_batch.xyz[i][2], z);
        } else {
            EXPECT_NEAR(r_batch.xyz[i][0], x, tolerance);
            EXPECT_NEAR(r_batch.xyz[i][1], y, tolerance);
            EXPECT_NEAR(r_batch.xyz[i][2], z, tolerance);
        }
    }

    static std::vector<int> Colour(int i) {
        return {r_batch.outColors[i][0], r_batch.outColors[i][1], r_batch.outColors[i][2], r_batch.outColors[i][3]};
    }

    Shader shader;
    std::vector<std::int32_t> indexes;
};

WaveFunc Wave(int func, float base, float amp, float phase, float freq) { return {func, {base, amp, phase, freq}}; }

}  // namespace

TEST_F(ShadeTest, ThePeriodTablesHaveTheirShapes) {
    const struct {
        int func;
        float x, value;
    } points[] = {
        {SHADER_FUNC_SIN, 0.0f, 0.0f},       {SHADER_FUNC_SIN, 0.25f, 1.0f},
        {SHADER_FUNC_SIN, 0.75f, -1.0f},     {SHADER_FUNC_SIN, -0.25f, -1.0f},
        {SHADER_FUNC_SIN, 1.25f, 1.0f},      {SHADER_FUNC_TRIANGLE, 0.0f, 0.0f},
        {SHADER_FUNC_TRIANGLE, 0.25f, 1.0f}, {SHADER_FUNC_TRIANGLE, 0.5f, 0.0f},
        {SHADER_FUNC_TRIANGLE, 0.75f, -1.0f}, {SHADER_FUNC_TRIANGLE, 0.125f, 0.5f},
        {SHADER_FUNC_SQUARE, 0.0f, 1.0f},    {SHADER_FUNC_SQUARE, 0.4990234375f, 1.0f},
        {SHADER_FUNC_SQUARE, 0.5f, -1.0f},   {SHADER_FUNC_SQUARE, 0.999f, -1.0f},
        {SHADER_FUNC_SAWTOOTH, 0.25f, 0.25f}, {SHADER_FUNC_SAWTOOTH, 3.5f, 0.5f},
        {SHADER_FUNC_INVERSESAWTOOTH, 0.25f, 0.75f}, {SHADER_FUNC_INVERSESAWTOOTH, 0.0f, 1.0f},
        // The whole part of x * 1024 is taken toward zero, then its low bits.
        {SHADER_FUNC_SAWTOOTH, -0.0001f, 0.0f}, {SHADER_FUNC_SAWTOOTH, -0.25f, 0.75f},
    };
    for (const auto &p : points) {
        SCOPED_TRACE(std::to_string(p.func) + " at " + std::to_string(p.x));
        EXPECT_EQ(R_TableAt(R_TableForFunc(p.func), p.x), p.value);
    }
    EXPECT_EQ(R_WaveSin(0.25f), 1.0f);
    // Beyond the int range and for non-finite values the index stays inside the table.
    for (const float x : {3e9f, -3e9f, 1e30f, INFINITY, -INFINITY, NAN}) {
        const int i = R_FuncTableIndex(x);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, FUNCTABLE_SIZE);
    }
    EXPECT_EQ(R_FuncTableIndex(3e9f), static_cast<int>(std::fmod(3e9f * 1024.0f, 1024.0f)));
    for (const int func : {0, 7, -1}) {
        SCOPED_TRACE(func);
        fake::ConsoleText().clear();
        EXPECT_THROW(R_TableForFunc(func), ComAbortFrame);
        EXPECT_NE(Console().find("R_TableForFunc: unknown function"), std::string::npos);
    }
}

TEST_F(ShadeTest, TheNoiseTableIsOneWithOneDipAfterThePeriodWraps) {
    for (const float v : r_noisetable)
        EXPECT_EQ(v, 0.0f);
    std::srand(11);
    R_UpdateNoiseTable(1000);   // 1000 mod 300 = 100
    R_UpdateNoiseTable(1150);   // 250: no wrap yet
    for (const float v : r_noisetable)
        EXPECT_EQ(v, 0.0f);
    R_UpdateNoiseTable(1210);   // 10: the clock crossed 1200
    int first = -1, last = -1;
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        if (r_noisetable[i] != 1.0f) {
            if (first < 0)
                first = i;
            last = i;
        }
        EXPECT_GE(r_noisetable[i], -1.0f);
        EXPECT_LE(r_noisetable[i], 1.0f);
    }
    ASSERT_GE(first, 0);
    EXPECT_LT(first, 256 + 2);
    EXPECT_LE(last - first, 512);
    // The dip is a cosine: it starts at 1 and reaches -1 half way.
    EXPECT_LT(*std::min_element(r_noisetable + first, r_noisetable + last + 1), -0.9f);
}

TEST_F(ShadeTest, TheIdentityLightingByteFollowsTheOverbrightBits) {
    const struct {
        const char *bits, *ignore;
        int byte;
    } rows[] = {{"1", "0", 127}, {"2", "0", 63}, {"0", "0", 255}, {"-1", "0", 255}, {"2", "1", 255}, {"1.9", "0", 127}};
    for (const auto &r : rows) {
        Cvar_Set("r_overbrightbits", r.bits);
        Cvar_Set("r_ignorehwgamma", r.ignore);
        R_InitBackendTables();
        EXPECT_EQ(r_identityLighting, r.byte) << r.bits << " " << r.ignore;
    }
}

TEST_F(ShadeTest, ColoursClampToBytes) {
    const struct {
        float x;
        int byte;
    } rows[] = {
        {0.0f, 0},   {0.5f, 128}, {0.25f, 64}, {200.0f / 255.0f, 201}, {1.0f, 255}, {2.0f, 255}, {300.0f, 255},
        {1.0f / 512.0f, 0},   // 0.5 of a step rounds to even
        {3.0f / 512.0f, 2},
        // Negative colours are black; the bit trick alone gave 255 for all
        // but the tiniest (-1/1024 and above already gave 0).
        {-0.1f, 0}, {-1.0f / 1024.0f, 0}, {-0.0f, 0}, {-1.0f, 0}, {-40000.0f, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(R_ClampFloatToByte(r.x), r.byte) << r.x;
}

TEST_F(ShadeTest, LatitudeLongitudeBytesDecodeToUnitNormals) {
    const byte up[2] = {0, 0};
    vec3_t n;
    R_DecodeLatLongNormal(up, n);
    EXPECT_EQ(n[0], 0.0f);
    EXPECT_EQ(n[1], 0.0f);
    EXPECT_EQ(n[2], 1.0f);
    for (int a = 0; a < 256; a += 17) {
        for (int b = 0; b < 256; b += 31) {
            const byte ll[2] = {static_cast<byte>(a), static_cast<byte>(b)};
            R_DecodeLatLongNormal(ll, n);
            EXPECT_NEAR(VectorLength(n), 1.0f, 1e-5f) << a << " " << b;
        }
    }
}

TEST_F(ShadeTest, WaveDeformsAlongNormals) {
    // x = (x + y + z) / 4 + 0.25 + 0.5 T: at T = 0.5 the vertices sit at 0.5,
    // 0.75, 1.0 and 0.75 of the sine's turn.
    r_backend.shaderTime = 0.5f;
    Deform(DEFORMV_WAVE, {0.25f}, Wave(SHADER_FUNC_SIN, 1, 2, 0.25f, 0.5f));
    ExpectVertex(0, 0, 0, 1);
    ExpectVertex(1, 1, 0, -1);
    ExpectVertex(2, 1, 1, 1);
    ExpectVertex(3, 0, 1, -1);
    // A spread of 0 moves every vertex the same way.
    Quad();
    Deform(DEFORMV_WAVE, {0.0f}, Wave(SHADER_FUNC_SQUARE, 0.5f, 1, 0.5f, 0));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r_batch.xyz[i][2], -0.5f);
    // An unknown function is a drop error when drawn.
    Quad();
    EXPECT_THROW(Deform(DEFORMV_WAVE, {1.0f}, Wave(0, 0, 1, 0, 1)), ComAbortFrame);
}

TEST_F(ShadeTest, NormalDeformsTurnNormals) {
    static vec3_t normal = {0.6f, 0.8f, 0.5f};
    for (int i = 0; i < 4; i++)
        VectorCopy(normal, r_batch.normals[i]);
    // u = T * 2 * 0.5 = 0.25 at T = 0.25: x scales by sin(1/4) 0.5, y by sin(1/2) 0.5.
    r_backend.shaderTime = 0.25f;
    Deform(DEFORMV_NORMAL, {0.5f, 2.0f});
    const float len = std::sqrt(0.3f * 0.3f + 0.5f * 0.5f);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(r_batch.normals[i][0], 0.3f / len, kFast);
        EXPECT_NEAR(r_batch.normals[i][1], 0.0f, 1e-6f);
        EXPECT_NEAR(r_batch.normals[i][2], 0.5f / len, kFast);
    }
    ExpectVertex(2, 1, 1, 0);   // positions stay
}

TEST_F(ShadeTest, BulgeMovesEachPatchRowByOneValue) {
    // Rows of 2: row i moves by sin(i * 1 / 2 + T / (2 * 4)) * 3; at T = 2 row
    // 0 is at a quarter turn, row 1 half a period later.
    r_backend.patchWidth = 2;
    r_backend.patchHeight = 2;
    r_backend.shaderTime = 2.0f;
    Deform(DEFORMV_BULGE, {1.0f, 3.0f, 4.0f});
    ExpectVertex(0, 0, 0, 3);
    ExpectVertex(1, 1, 0, 3);
    ExpectVertex(2, 1, 1, -3);
    ExpectVertex(3, 0, 1, -3);
    // A mesh that is no patch stays as it is.
    Quad();
    r_backend.patchWidth = r_backend.patchHeight = 0;
    Deform(DEFORMV_BULGE, {1.0f, 3.0f, 4.0f});
    ExpectVertex(0, 0, 0, 0);
    // A grid larger than the batch stops at its last vertex.
    r_backend.patchWidth = 3;
    r_backend.patchHeight = 3;
    Deform(DEFORMV_BULGE, {1.0f, 3.0f, 4.0f});
    EXPECT_EQ(r_batch.xyz[4][2], 0.0f);
}

TEST_F(ShadeTest, MoveShiftsEveryVertex) {
    // d = 1 + 2 * sawtooth(0.25) = 1.5 at T = 1; z moves by 2 * d.
    r_backend.shaderTime = 1.0f;
    Deform(DEFORMV_MOVE, {0, 0, 2}, Wave(SHADER_FUNC_SAWTOOTH, 1, 2, 0, 0.25f));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r_batch.xyz[i][2], 3.0f);
    ExpectVertex(1, 1, 0, 3);
}

TEST_F(ShadeTest, AutospriteTurnsQuadsToTheViewer) {
    // With the identity view the quad already faces the viewer: it turns over
    // about its centre, across the diagonal through vertices 1 and 3.
    Deform(DEFORMV_AUTOSPRITE, {});
    ExpectVertex(0, 1, 1, 0, kFast);
    ExpectVertex(1, 1, 0, 0, kFast);
    ExpectVertex(2, 0, 0, 0, kFast);
    ExpectVertex(3, 0, 1, 0, kFast);

    // A view looking along +x (eye z is world -x): the quad stands in the yz plane.
    Quad();
    const mat4_t lookX = {0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    Matrix4_Copy(lookX, worldviewMatrix);
    Deform(DEFORMV_AUTOSPRITE, {});
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(r_batch.xyz[i][0], 0.5f, kFast) << i;
        EXPECT_NEAR(std::fabs(r_batch.xyz[i][1] - 0.5f), 0.5f, kFast) << i;
        EXPECT_NEAR(std::fabs(r_batch.xyz[i][2]), 0.5f, kFast) << i;
    }

    // An entity with a model uses its own matrix.
    Quad();
    static int model;
    RenderEntity ent{};
    ent.model = reinterpret_cast<Model *>(&model);
    currentEntity = &ent;
    Matrix4_Identity(worldviewMatrix);
    Matrix4_Copy(lookX, entityMatrix);
    Deform(DEFORMV_AUTOSPRITE, {});
    EXPECT_NEAR(r_batch.xyz[0][0], 0.5f, kFast);
}

TEST_F(ShadeTest, AutospriteNeedsSixElementsAndFindsTheFourthCorner) {
    Quad({0, 1, 2});
    Deform(DEFORMV_AUTOSPRITE, {});
    Deform(DEFORMV_AUTOSPRITE2, {});
    Deform(DEFORMV_AUTOPARTICLE, {});
    ExpectVertex(0, 0, 0, 0);
    ExpectVertex(1, 1, 0, 0);

    // The second triangle repeats the first's corners: element 3's vertex
    // is the fourth corner, so the centre is (0 + 1 + 1 + 1, 0 + 0 + 1 + 1) / 4.
    Quad({0, 1, 2, 2, 1, 0});
    Deform(DEFORMV_AUTOSPRITE, {});
    ExpectVertex(3, 0, 1, 0);   // not a corner: untouched
    // (x, y) - centre -> (-(y - 0.5), -(x - 0.75)) as above.
    ExpectVertex(0, 1.25f, 1.25f, 0, kFast);
    ExpectVertex(2, 0.25f, 0.25f, 0, kFast);

    // Elements outside the batch are passed over.
    Quad({0, 1, 2, 0, 2, 9});
    Deform(DEFORMV_AUTOSPRITE, {});
    ExpectVertex(0, 0, 0, 0);
}

TEST_F(ShadeTest, Autosprite2TurnsAboutTheLongAxis) {
    // A 4 x 1 strip along x; the viewer at its side, along +y.
    static vec4_t xyz[4] = {{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 1, 0, 1}, {0, 1, 0, 1}};
    static std::int32_t elems[6] = {0, 1, 2, 0, 2, 3};
    Mesh strip{4, xyz, nullptr, nullptr, nullptr, nullptr, 6, elems};
    R_ResetBatch();
    R_BatchMesh(&strip, 0);
    VectorSet(viewOrigin, 2, 10, 0);
    Deform(DEFORMV_AUTOSPRITE2, {});
    ExpectVertex(0, 0, 0.5f, -0.5f, kFast);
    ExpectVertex(1, 4, 0.5f, -0.5f, kFast);
    ExpectVertex(2, 4, 0.5f, 0.5f, kFast);
    ExpectVertex(3, 0, 0.5f, 0.5f, kFast);

    // An entity's viewer is turned into its frame: the strip still turns
    // about its long axis, to face the viewer at the entity's far side.
    R_ResetBatch();
    R_BatchMesh(&strip, 0);
    static int model;
    RenderEntity ent{};
    ent.model = reinterpret_cast<Model *>(&model);
    VectorSet(ent.axis[0], -1, 0, 0);
    VectorSet(ent.axis[1], 0, -1, 0);
    VectorSet(ent.axis[2], 0, 0, 1);
    VectorSet(ent.origin, 0, 0, 0);
    VectorSet(viewOrigin, -2, 9.5f, 0);   // (4, -9, 0) from the centre in the entity's frame
    currentEntity = &ent;
    Deform(DEFORMV_AUTOSPRITE2, {});
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(r_batch.xyz[i][1], 0.5f, kFast) << i;
}

TEST_F(ShadeTest, AutoparticleGrowsWithDistance) {
    VectorSet(viewForward, 0, 0, 1);
    VectorSet(viewOrigin, 0, 0, -100);   // 100 units in front: 1.5 + 0.6
    Deform(DEFORMV_AUTOPARTICLE, {});
    vec3_t c = {0.5f, 0.5f, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(Distance(r_batch.xyz[i], c), 2.1f * 0.70710678f, 0.01f) << i;
    Quad();
    VectorSet(viewOrigin, 0, 0, -10);   // nearer than 20: 1.5
    Deform(DEFORMV_AUTOPARTICLE, {});
    EXPECT_NEAR(Distance(r_batch.xyz[0], c), 1.5f * 0.70710678f, 0.01f);
    // A projection shadow deform changes nothing.
    Quad();
    Deform(DEFORMV_PROJECTION_SHADOW, {});
    ExpectVertex(2, 1, 1, 0);
}

namespace {

ShaderPass ColourPass(int rgbgen, int alphagen, bool constant = false) {
    ShaderPass p{};
    p.rgbgen = rgbgen;
    p.alphagen = alphagen;
    p.flags = constant ? SHADER_PASS_CONSTCOLOR : 0;
    p.texEnv = GL_MODULATE;
    return p;
}

}  // namespace

TEST_F(ShadeTest, ColourGeneratorsFillOneColourOrOnePerVertex) {
    Model model{};
    model.type = MOD_ALIAS;
    RenderEntity ent{};
    ent.model = &model;
    const byte entColour[4] = {10, 20, 30, 40};
    std::memcpy(ent.colour, entColour, 4);
    r_backend.shaderTime = 0.25f;
    using C = std::vector<int>;
    const struct {
        const char *what;
        ShaderPass pass;
        bool entity;
        int count;
        C first, last;
    } rows[] = {
        {"identity, constant", ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, true), false, 1, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {"identity per vertex", ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY), false, 4, {255, 255, 255, 255}, {255, 255, 255, 255}},
        {"identitylighting", ColourPass(RGB_GEN_IDENTITY_LIGHTING, ALPHA_GEN_UNKNOWN, true), false, 1, {127, 127, 127, 127}, {127, 127, 127, 127}},
        {"vertex", ColourPass(RGB_GEN_VERTEX, ALPHA_GEN_UNKNOWN), false, 4, {10, 20, 30, 40}, {255, 255, 255, 255}},
        {"exactvertex with identity alpha", ColourPass(RGB_GEN_EXACT_VERTEX, ALPHA_GEN_IDENTITY), false, 4, {10, 20, 30, 255}, {255, 255, 255, 255}},
        {"oneMinusVertex with vertex alpha", ColourPass(RGB_GEN_ONE_MINUS_VERTEX, ALPHA_GEN_VERTEX), false, 4, {245, 235, 225, 40}, {0, 0, 0, 255}},
        {"entity", ColourPass(RGB_GEN_ENTITY, ALPHA_GEN_UNKNOWN, true), true, 1, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"oneMinusEntity, entity alpha", ColourPass(RGB_GEN_ONE_MINUS_ENTITY, ALPHA_GEN_ENTITY, true), true, 1, {245, 235, 225, 40}, {245, 235, 225, 40}},
        {"entity without an entity is white", ColourPass(RGB_GEN_ENTITY, ALPHA_GEN_ENTITY, true), false, 1, {255, 255, 255, 255}, {255, 255, 255, 255}},
        // No world to light it: the model's colours start black.
        {"lightingDiffuse", ColourPass(RGB_GEN_LIGHTING_DIFFUSE, ALPHA_GEN_IDENTITY), true, 4, {0, 0, 0, 255}, {0, 0, 0, 255}},
        {"lightingDiffuse without an entity is white", ColourPass(RGB_GEN_LIGHTING_DIFFUSE, ALPHA_GEN_IDENTITY), false, 4, {255, 255, 255, 255}, {255, 255, 255, 255}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        currentEntity = row.entity ? &ent : nullptr;
        std::memset(r_batch.outColors, 0, sizeof r_batch.outColors);
        R_GenerateColors(&row.pass);
        EXPECT_EQ(r_batch.numColors, row.count);
        EXPECT_EQ(Colour(0), row.first);
        EXPECT_EQ(Colour(row.count - 1), row.last);
    }
    // 2D drawing has no entity, whatever was current.
    currentEntity = &ent;
    in2D = 1;
    const ShaderPass entity = ColourPass(RGB_GEN_ENTITY, ALPHA_GEN_ENTITY, true);
    R_GenerateColors(&entity);
    EXPECT_EQ(Colour(0), (C{255, 255, 255, 255}));
}

TEST_F(ShadeTest, ConstantAndWaveColours) {
    ShaderPass c = ColourPass(RGB_GEN_CONST, ALPHA_GEN_CONST, true);
    VectorSet(c.rgbConst, 0.5f, 0.25f, 1.0f);
    c.alphaArgs[0] = 0.25f;
    R_GenerateColors(&c);
    EXPECT_EQ(Colour(0), (std::vector<int>{128, 64, 255, 64}));

    // d = 0.5 + 0.5 sin(1/4) = 1 at T = 0.25; channel = clamp(d * colour).
    ShaderPass w = ColourPass(RGB_GEN_WAVE, ALPHA_GEN_WAVE, true);
    VectorSet(w.rgbConst, 1.0f, 0.5f, -1.0f);
    w.rgbWave = Wave(SHADER_FUNC_SIN, 0.5f, 0.5f, 0, 1);
    w.alphaWave = Wave(SHADER_FUNC_TRIANGLE, 0, 1, 0, 1);
    r_backend.shaderTime = 0.25f;
    R_GenerateColors(&w);
    EXPECT_EQ(Colour(0), (std::vector<int>{255, 128, 0, 255}));
    // Triangle at 1/8: 0.5.
    r_backend.shaderTime = 0.125f;
    R_GenerateColors(&w);
    EXPECT_EQ(r_batch.outColors[0][3], 128);
    // Below zero the wave is black.
    w.rgbWave = Wave(SHADER_FUNC_SIN, -1, 0.5f, 0, 1);
    R_GenerateColors(&w);
    EXPECT_EQ(Colour(0)[0], 0);
}

TEST_F(ShadeTest, AlphaFromPortalSpecularAndDot) {
    RenderEntity ent{};
    Matrix_Identity(ent.axis);
    currentEntity = &ent;

    // Portal: distance from the first vertex, times 1/256, clamped.
    ShaderPass portal = ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_PORTAL);
    portal.alphaArgs[0] = 1.0f / 256.0f;
    VectorSet(viewOrigin, 128, 0, 0);
    R_GenerateColors(&portal);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r_batch.outColors[i][3], 128) << i;
    VectorSet(ent.origin, -400, 0, 0);
    R_GenerateColors(&portal);
    EXPECT_EQ(r_batch.outColors[3][3], 255);
    VectorClear(ent.origin);

    // Specular: c = (d . n) / |d|, alpha c^5. Above vertex 0, c = 1 (but for
    // the fast reciprocal square root's 0.2 %); from vertex 1 the eye is 45
    // degrees off the normal: 0.7071^5 = 0.1768.
    static vec4_t xyz[2] = {{0, 0, 0, 1}, {10, 0, 0, 1}};
    static vec3_t normals[2] = {{0, 0, 1}, {0, 0, 1}};
    static std::int32_t elems[3] = {0, 1, 0};
    Mesh two{2, xyz, normals, nullptr, nullptr, nullptr, 3, elems};
    R_ResetBatch();
    R_BatchMesh(&two, MF_NORMALS);
    VectorSet(viewOrigin, 0, 0, 10);
    const ShaderPass specular = ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_SPECULAR);
    R_GenerateColors(&specular);
    EXPECT_NEAR(r_batch.outColors[0][3], 255, 2);
    EXPECT_NEAR(r_batch.outColors[1][3], 45, 1);
    // The eye is turned into a rotated entity's frame.
    VectorSet(ent.axis[0], 0, 0, 1);
    VectorSet(ent.axis[1], 0, 1, 0);
    VectorSet(ent.axis[2], -1, 0, 0);   // its z is world -x
    VectorSet(viewOrigin, -10, 0, 0);
    R_GenerateColors(&specular);
    EXPECT_NEAR(r_batch.outColors[0][3], 255, 2);
    Matrix_Identity(ent.axis);

    // Dot: |forward . n| clamped to 0.2 .. 0.8; oneMinusDot 1 - that.
    Quad();
    VectorSet(r_batch.normals[1], 0, 0.6f, 0.8f);
    VectorSet(r_batch.normals[2], 0, 1, 0);
    VectorSet(viewForward, 0, 0, -1);
    ShaderPass dot = ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_DOT);
    dot.alphaArgs[0] = 0.2f;
    dot.alphaArgs[1] = 0.8f;
    R_GenerateColors(&dot);
    EXPECT_EQ(r_batch.outColors[0][3], 205);   // 1 -> 0.8
    EXPECT_EQ(r_batch.outColors[1][3], 205);   // 0.8
    EXPECT_EQ(r_batch.outColors[2][3], 51);    // 0 -> 0.2
    dot.alphagen = ALPHA_GEN_ONE_MINUS_DOT;
    R_GenerateColors(&dot);
    EXPECT_EQ(r_batch.outColors[0][3], 51);
    EXPECT_EQ(r_batch.outColors[2][3], 205);
    // A minimum above the maximum gives the minimum everywhere.
    dot.alphagen = ALPHA_GEN_DOT;
    dot.alphaArgs[1] = 0.1f;
    R_GenerateColors(&dot);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(r_batch.outColors[i][3], 51) << i;
}

TEST_F(ShadeTest, InColourFogFadesByDepthInTheVolume) {
    // The volume lies below z = 0; density 1/100; the viewer looks straight down.
    Shader fogShader{};
    fogShader.fog_dist = 0.01f;
    Plane plane{{0, 0, 1}, 0, 2, 0};
    Fog fog{&fogShader, &plane, 0, nullptr};
    r_backend.colorFog = &fog;
    VectorSet(viewForward, 0, 0, -1);
    static vec4_t xyz[3] = {{0, 0, -50, 1}, {0, 0, 10, 1}, {0, 0, -60, 1}};
    static std::int32_t elems[3] = {0, 1, 2};
    Mesh mesh{3, xyz, nullptr, nullptr, nullptr, nullptr, 3, elems};
    R_ResetBatch();
    R_BatchMesh(&mesh, 0);

    // Viewer 50 above: the vertex 50 below is half way to full fog:
    // (100 * 0.01) * -50 / (-50 - 50) = 0.5; the one above the surface is clear.
    VectorSet(viewOrigin, 0, 0, 50);
    ShaderPass pass = ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, true);
    R_GenerateColors(&pass);
    EXPECT_EQ(r_batch.numColors, 3);   // one colour per vertex, constant or not
    EXPECT_EQ(Colour(0), (std::vector<int>{255, 255, 255, 128}));
    EXPECT_EQ(Colour(1), (std::vector<int>{255, 255, 255, 255}));

    // Additive passes fade their colour instead of their alpha.
    pass.texEnv = GL_ADD;
    R_GenerateColors(&pass);
    EXPECT_EQ(Colour(0), (std::vector<int>{128, 128, 128, 255}));
    pass.texEnv = GL_MODULATE;
    pass.blendsrc = GL_ZERO;
    pass.blenddst = GL_ONE_MINUS_SRC_COLOR;
    R_GenerateColors(&pass);
    EXPECT_EQ(Colour(0), (std::vector<int>{128, 128, 128, 255}));

    // From inside the volume the fog grows with the distance alone:
    // vertex 2 is 50 units away.
    pass = ColourPass(RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY);
    VectorSet(viewOrigin, 0, 0, -10);
    R_GenerateColors(&pass);
    EXPECT_EQ(r_batch.outColors[2][3], 128);
}

TEST_F(ShadeTest, TextureCoordinatesFromGeneratorsAndModifiers) {
    // Without modifiers the base and lightmap coordinates are used in place.
    ShaderPass pass{};
    R_ApplyTexcoordMods(&pass, 0);
    EXPECT_EQ(r_backend.unitCoordPointer[0], r_batch.stPointer);
    pass.tcgen = TC_GEN_LIGHTMAP;
    R_ApplyTexcoordMods(&pass, 1);
    EXPECT_EQ(r_backend.unitCoordPointer[1], r_batch.lmstPointer);

    // Vector: s = (0.5, 0, 0) . v + 1, t = (0, 0.25, 0) . v + 2.
    pass.tcgen = TC_GEN_VECTOR;
    const float planes[2][4] = {{0.5f, 0, 0, 1}, {0, 0.25f, 0, 2}};
    std::memcpy(pass.tcgenVec, planes, sizeof planes);
    R_ApplyTexcoordMods(&pass, 0);
    EXPECT_EQ(r_backend.unitCoordPointer[0], r_batch.unitCoords[0]);
    EXPECT_EQ(r_batch.unitCoords[0][2][0], 1.5f);
    EXPECT_EQ(r_batch.unitCoords[0][2][1], 2.25f);

    struct ModCase {
        const char *what;
        std::vector<TcMod> mods;
        float t;
        float s1, t1;   // vertex 1 starts at (1, 0)
        float s2, t2;   // vertex 2 at (1, 1)
    };
    const ModCase cases[] = {
        {"scale", {{TC_MOD_SCALE, {2, 3}}}, 0, 2, 0, 2, 3},
        {"scroll by (0.5, 0) at T 0.5", {{TC_MOD_SCROLL, {0.5f, 0}}}, 0.5f, 1.25f, 0, 1.25f, 1},
        {"scroll by a whole period at T 2", {{TC_MOD_SCROLL, {0.5f, 0}}}, 2.0f, 1, 0, 1, 1},
        {"scroll backwards", {{TC_MOD_SCROLL, {-0.25f, 0}}}, 1.0f, 1.75f, 0, 1.75f, 1},
        // rotate 90 degrees per second, at T 1: a quarter turn about the centre.
        {"rotate", {{TC_MOD_ROTATE, {-0.25f}}}, 1.0f, 0, 0, 1, 0},
        {"transform", {{TC_MOD_TRANSFORM, {1, 2, 3, 4, 5, 6}}}, 0, 6, 10, 9, 12},
        // turb 0 0.25 0 1 at T 0: s + sin(s / 4) / 4.
        {"turb", {{TC_MOD_TURB, {0, 0.25f, 0, 1}}}, 0, 1.25f, 0, 1.25f, 1.25f},
        // stretch sin 1 0.5 0 1 at T 0.25: the wave is 1.5, the scale 2/3 about the centre.
        {"stretch", {{TC_MOD_STRETCH, {1, 1, 0.5f, 0, 1}}}, 0.25f, 1.0f / 1.5f + 0.5f - 0.5f / 1.5f,
         0.5f - 0.5f / 1.5f, 1.0f / 1.5f + 0.5f - 0.5f / 1.5f, 1.0f / 1.5f + 0.5f - 0.5f / 1.5f},
        {"stretch by a wave of 0 changes nothing", {{TC_MOD_STRETCH, {1, 0, 1, 0, 1}}}, 0, 1, 0, 1, 1},
        {"modifiers apply in order", {{TC_MOD_SCALE, {2, 2}}, {TC_MOD_SCROLL, {0.5f, 0.5f}}}, 0.5f, 2.25f, 0.25f, 2.25f, 2.25f},
    };
    for (const ModCase &c : cases) {
        SCOPED_TRACE(c.what);
        ShaderPass p{};
        p.numtcmods = static_cast<int>(c.mods.size());
        for (std::size_t i = 0; i < c.mods.size(); i++)
            p.tcmods[i] = c.mods[i];
        r_backend.shaderTime = c.t;
        R_ApplyTexcoordMods(&p, 1);
        EXPECT_EQ(r_backend.unitCoordPointer[1], r_batch.unitCoords[1]);
        EXPECT_FLOAT_EQ(r_batch.unitCoords[1][1][0], c.s1);
        EXPECT_FLOAT_EQ(r_batch.unitCoords[1][1][1], c.t1);
        EXPECT_FLOAT_EQ(r_batch.unitCoords[1][2][0], c.s2);
        EXPECT_FLOAT_EQ(r_batch.unitCoords[1][2][1], c.t2);
        // The batch's own coordinates are never changed.
        EXPECT_EQ(r_batch.st[1][0], 1.0f);
    }
    // A stretch with an unknown function is a drop error.
    ShaderPass bad{};
    bad.numtcmods = 1;
    bad.tcmods[0] = {TC_MOD_STRETCH, {9, 1, 1, 0, 1}};
    EXPECT_THROW(R_ApplyTexcoordMods(&bad, 0), ComAbortFrame);
}

TEST_F(ShadeTest, EnvironmentCoordinatesReflectTheView) {
    ShaderPass pass{};
    pass.tcgen = TC_GEN_ENVIRONMENT;
    // No current model: nothing is computed.
    r_batch.unitCoords[0][0][0] = 42.0f;
    R_ApplyTexcoordMods(&pass, 0);
    EXPECT_EQ(r_batch.unitCoords[0][0][0], 42.0f);

    // The world: vertex 1 seen straight along its normal reflects back:
    // r = (-1, 0, 0), s = -0.5, t = 0.5.
    static int world;
    r_worldmodel = currentModel = reinterpret_cast<Model *>(&world);
    VectorSet(r_batch.normals[1], -1, 0, 0);
    R_ApplyTexcoordMods(&pass, 0);
    EXPECT_EQ(r_batch.unitCoords[0][1][0], -0.5f);
    EXPECT_EQ(r_batch.unitCoords[0][1][1], 0.5f);
    // Vertex 3 seen along y over a +z normal: r = (0, 1, 0), s = -(0.5 + 0.5).
    EXPECT_NEAR(r_batch.unitCoords[0][3][0], -1.0f, kFast);
    EXPECT_NEAR(r_batch.unitCoords[0][3][1], 0.5f, kFast);

    // Another model: the position is offset by the entity, the normal turned by its axes.
    static int other;
    currentModel = reinterpret_cast<Model *>(&other);
    RenderEntity ent{};
    VectorSet(ent.origin, 0, -1, 0);   // vertex 3 at (0, 0, 0): the eye sits on it
    VectorSet(ent.axis[0], 0, 0, 1);
    VectorSet(ent.axis[1], 0, 1, 0);
    VectorSet(ent.axis[2], -1, 0, 0);
    currentEntity = &ent;
    VectorSet(viewOrigin, -2, 0, 0);
    // Vertex 0 at (0, -1, 0) from (-2, 0, 0); its normal +z turns to world -x.
    R_ApplyTexcoordMods(&pass, 0);
    const float d[3] = {2 / std::sqrt(5.0f), -1 / std::sqrt(5.0f), 0};
    // r = d - 2 (n . d) n with n = (-1, 0, 0): (-d.x, d.y, 0); s = -(0.5 + r.y / 2).
    EXPECT_NEAR(r_batch.unitCoords[0][0][0], -(0.5f + d[1] * 0.5f), kFast);
    EXPECT_NEAR(r_batch.unitCoords[0][0][1], 0.5f, kFast);
}

TEST_F(ShadeTest, APassShowsItsFrameLightmapOrImage) {
    Image frames[3] = {};
    for (int i = 0; i < 3; i++)
        frames[i].texnum = 2000 + i;
    ShaderPass anim{};
    anim.flags = SHADER_PASS_ANIMMAP;
    anim.animNumFrames = 3;
    anim.animFrequency = 2;
    for (int i = 0; i < 3; i++)
        anim.animFrames[i] = &frames[i];
    const struct {
        float fps, t;
        int frame;
    } rows[] = {{2, 1.6f, 0}, {2, 2.0f, 1}, {2, 0.0f, 0}, {-2, 1.6f, 0}, {-2, 1.0f, 1}, {-2, 0.5f, 2}, {1, 1e9f, 1}};
    for (const auto &r : rows) {
        anim.animFrequency = r.fps;
        r_backend.shaderTime = r.t;
        EXPECT_EQ(R_PassImage(&anim), 2000 + r.frame) << r.fps << " fps at " << r.t;
    }
    r_backend.shaderTime = NAN;
    EXPECT_EQ(R_PassImage(&anim), 2000);
    // An animation whose frames all failed to parse shows the no-texture image.
    anim.animNumFrames = 0;
    EXPECT_EQ(R_PassImage(&anim), r_notexture->texnum);

    ShaderPass lightmap{};
    lightmap.flags = SHADER_PASS_LIGHTMAP;
    r_backend.lightmapNum = 5;
    EXPECT_EQ(R_PassImage(&lightmap), 1029);
    r_backend.lightmapNum = -1;
    EXPECT_EQ(R_PassImage(&lightmap), r_notexture->texnum);

    ShaderPass plain{};
    EXPECT_EQ(R_PassImage(&plain), r_notexture->texnum);
    plain.animFrames[0] = &frames[2];
    R_ApplyTexcoordMods(&plain, 1);
    EXPECT_EQ(r_backend.unitTexnum[1], 2002);
}
