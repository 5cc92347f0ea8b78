// Finishing parsed shaders (texture environments, folding onto two units,
// vertex lighting, default generators, depth writing, sort keys, features)
// and the default shader of every kind.

#include <GL/gl.h>

#include <cstring>
#include <functional>
#include <string>

#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/shader_fixture.h"

namespace {

// Checks how a parsed shader is completed: the environment each pass gets, whether two
// neighbouring passes fold into one draw, and the flags, sort key and features that result. Three
// table tests build ShaderPass values by hand and call Shader_SetTexEnv or Shader_CollapsePasses
// on them. The other two go through R_Shader_Load, first with script text and then with names no
// script defines, which yields the default shaders. The capabilities are shared renderer state, so
// they are set before the passes that depend on them are finished or folded.
struct Caps {
    bool multitexture, combine, combine4, add;
};
// kCombine and kMulti lack add, so the pair GL_ADD, GL_ADD stays apart under them and folds under
// kCombineAdd and kMultiAdd.
constexpr Caps kNone{false, false, false, false};
constexpr Caps kMulti{true, false, false, false};
constexpr Caps kMultiAdd{true, false, false, true};
constexpr Caps kCombine{true, true, false, false};
constexpr Caps kCombineAdd{true, true, false, true};
constexpr Caps kCombine4{true, false, true, false};

// The bools are passed on by position, and the constants above fill them by position too, so
// reordering the fields of Caps would silently change what every row tests.
void Use(const Caps &c) { rtest::SetCapabilities(c.multitexture, c.combine, c.combine4, c.add); }

// Builds a pass with no flags, identity colour and alpha and a common depth function, so two of
// them can differ in texEnv alone. The value-initialisation matters: flags start at 0 and the rows
// add to them with |=.
ShaderPass PassWith(unsigned texEnv) {
    ShaderPass p{};
    p.texEnv = texEnv;
    p.depthfunc = GL_LEQUAL;
    p.rgbgen = RGB_GEN_IDENTITY;
    p.alphagen = ALPHA_GEN_IDENTITY;
    // An unfolded pass counts itself, so 1 with the single renderer is also what a refused pair
    // must still hold afterwards.
    p.numMergedPasses = 1;
    p.renderer = R_DrawPassSingle;
    return p;
}

}  // namespace

// The same pair can change renderer with the capabilities: replace then decal folds into
// R_DrawPassCombine under kCombine but stays single under kMulti, while replace then modulate
// folds under both, each time into a different renderer.
TEST_F(ShaderTest, TheFoldingTableChoosesTheRenderer) {
    StartWithPacks({});
    const ShaderPassRenderer single = R_DrawPassSingle, multi = R_DrawPassMultitexture, combine = R_DrawPassCombine;
    // N is environment 0, which Shader_SetTexEnv leaves on a blend it has no environment for, such
    // as GL_ONE, GL_ONE_MINUS_SRC_ALPHA. In this table such a second pass folds only with
    // combine4.
    constexpr unsigned R = GL_REPLACE, M = GL_MODULATE, A = GL_ADD, D = GL_DECAL, N = 0;
    const struct {
        const char *what;
        Caps caps;
        unsigned a, b;
        ShaderPassRenderer expect;
    } rows[] = {
        {"no multitexture folds nothing", kNone, M, M, single},
        {"combine: replace, modulate", kCombine, R, M, combine},
        {"combine: replace, decal", kCombine, R, D, combine},
        {"combine: replace, add with add", kCombineAdd, R, A, combine},
        {"combine: replace, add without add and no combine4", kCombine, R, A, single},
        {"combine: replace, none without combine4", kCombine, R, N, single},
        {"combine4: replace, none", kCombine4, R, N, combine},
        {"combine4: replace, add without add", kCombine4, R, A, combine},
        {"combine: add, add with add", kCombineAdd, A, A, combine},
        {"combine: add, add without add", kCombine, A, A, single},
        {"combine: modulate, modulate", kCombine, M, M, combine},
        {"combine: modulate, add", kCombineAdd, M, A, single},
        {"combine: decal, modulate", kCombine, D, M, single},
        {"multitexture: replace, modulate", kMulti, R, M, multi},
        {"multitexture: replace, add", kMulti, R, A, multi},
        {"multitexture: replace, decal", kMulti, R, D, single},
        {"multitexture: replace, none", kMulti, R, N, single},
        {"multitexture: modulate, modulate", kMulti, M, M, multi},
        {"multitexture: add, add with add", kMultiAdd, A, A, combine},
        {"multitexture: add, add without add", kMulti, A, A, single},
        {"multitexture: modulate, decal", kMulti, M, D, single},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Set again for each row, since the previous row's capabilities stay in force and the
        // renderer is picked inside Shader_CollapsePasses.
        Use(row.caps);
        ShaderPass a = PassWith(row.a), b = PassWith(row.b);
        Shader_CollapsePasses(&a, &b);
        EXPECT_EQ(a.renderer, row.expect);
        // A fold is recorded on the first pass alone: it takes the shared renderer and a count of
        // 2, while the second keeps its single renderer and a count of 1.
        EXPECT_EQ(a.numMergedPasses, row.expect == single ? 1 : 2);
        EXPECT_EQ(b.renderer, single);
        EXPECT_EQ(b.numMergedPasses, 1);
    }
}

// The pair starts out foldable, modulate twice under kCombine, and each row changes what it needs
// to break or restore a condition. The first and the two other folding rows show that a refusal
// comes from the change and not from the setup.
TEST_F(ShaderTest, PassesThatCannotShareAUnitStayApart) {
    StartWithPacks({});
    Use(kCombine);
    const struct {
        const char *what;
        // Both passes come by reference so that a row can alter either one. A row may also set a
        // cvar, and that value lasts into the rows after it.
        std::function<void(ShaderPass &, ShaderPass &)> change;
        bool folds;
    } rows[] = {
        {"a pair that may fold", [](ShaderPass &, ShaderPass &) {}, true},
        {"a detail pass while detail textures are off",
         [](ShaderPass &a, ShaderPass &) {
             // The detail flag does not prevent a fold by itself. It does so while
             // r_detailtextures is 0, and the next row folds with the flag set and the cvar at 1.
             a.flags |= SHADER_PASS_DETAIL;
             Cvar_Set("r_detailtextures", "0");
         },
         false},
        {"a detail pass while they are on",
         [](ShaderPass &, ShaderPass &b) {
             b.flags |= SHADER_PASS_DETAIL;
             // Has to be set explicitly, because the row above left the cvar at 0.
             Cvar_Set("r_detailtextures", "1");
         },
         true},
        {"a video pass", [](ShaderPass &, ShaderPass &b) { b.flags |= SHADER_PASS_VIDEOMAP; }, false},
        {"first alpha-tested, second not depth-equal",
         [](ShaderPass &a, ShaderPass &) { a.flags |= SHADER_PASS_ALPHAFUNC; }, false},
        {"first alpha-tested, both depth-equal",
         [](ShaderPass &a, ShaderPass &b) {
             // An alpha test on the first pass is accepted once both depth functions are GL_EQUAL.
             // The row before has the flag with both at GL_LEQUAL, and the row after changes the
             // second function alone; neither folds.
             a.flags |= SHADER_PASS_ALPHAFUNC;
             a.depthfunc = b.depthfunc = GL_EQUAL;
         },
         true},
        {"depth functions differ", [](ShaderPass &, ShaderPass &b) { b.depthfunc = GL_EQUAL; }, false},
        {"second alpha-tested", [](ShaderPass &, ShaderPass &b) { b.flags |= SHADER_PASS_ALPHAFUNC; }, false},
        {"second not identity colour", [](ShaderPass &, ShaderPass &b) { b.rgbgen = RGB_GEN_VERTEX; }, false},
        {"second not identity alpha", [](ShaderPass &, ShaderPass &b) { b.alphagen = ALPHA_GEN_CONST; }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ShaderPass a = PassWith(GL_MODULATE), b = PassWith(GL_MODULATE);
        row.change(a, b);
        Shader_CollapsePasses(&a, &b);
        EXPECT_EQ(a.numMergedPasses, row.folds ? 2 : 1);
    }
}

// Shader_SetTexEnv may rewrite the blend factors along with the environment. With multitexture, an
// unblended pass with vertex colours goes in with factors 0, 0 and comes out as GL_MODULATE with
// GL_ONE, GL_ZERO, whereas one with identity generators gets GL_REPLACE and keeps 0, 0.
TEST_F(ShaderTest, TextureEnvironmentsFollowBlendAndGenerators) {
    StartWithPacks({});
    Image image{};
    const struct {
        const char *what;
        // A pass without an image normally gets environment 0. The lightmap flag is the exception,
        // and the sole difference between the first two rows: it turns the result into GL_REPLACE.
        bool multitexture, hasImage, lightmap, blend;
        unsigned src, dst;
        int rgbgen, alphagen;
        // The factors are compared on every row, so where they should stay untouched the row
        // repeats src and dst here.
        unsigned env, outSrc, outDst;
    } rows[] = {
        {"no image, not a lightmap", true, false, false, false, 0, 0, 1, 1, 0, 0, 0},
        {"a lightmap without image", true, false, true, false, 0, 0, 1, 1, GL_REPLACE, 0, 0},
        {"unblended, identity", true, true, false, false, 0, 0, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, GL_REPLACE, 0, 0},
        {"unblended, other generators", true, true, false, false, 0, 0, RGB_GEN_VERTEX, ALPHA_GEN_IDENTITY,
         GL_MODULATE, GL_ONE, GL_ZERO},
        {"unblended without multitexture", false, true, false, false, 0, 0, 1, 1, 0, 0, 0},
        {"zero, src colour", true, true, false, true, GL_ZERO, GL_SRC_COLOR, 0, 0, GL_MODULATE, GL_ZERO, GL_SRC_COLOR},
        {"filter", true, true, false, true, GL_DST_COLOR, GL_ZERO, 0, 0, GL_MODULATE, GL_DST_COLOR, GL_ZERO},
        {"add", false, true, false, true, GL_ONE, GL_ONE, 0, 0, GL_ADD, GL_ONE, GL_ONE},
        {"blend", true, true, false, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, 0, GL_DECAL, GL_SRC_ALPHA,
         GL_ONE_MINUS_SRC_ALPHA},
        {"anything else", true, true, false, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0, 0, 0, GL_ONE,
         GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Add is off throughout, yet GL_ONE, GL_ONE still gets GL_ADD, even without multitexture.
        // The add capability matters later, when the folding table decides whether two such passes
        // can share a draw.
        rtest::SetCapabilities(row.multitexture, false, false, false);
        ShaderPass p{};
        // The image is empty; what the rows vary is whether the pointer is null.
        p.animFrames[0] = row.hasImage ? &image : nullptr;
        p.flags = (row.lightmap ? SHADER_PASS_LIGHTMAP : 0) | (row.blend ? SHADER_PASS_BLEND : 0);
        p.blendsrc = row.src;
        p.blenddst = row.dst;
        p.rgbgen = row.rgbgen;
        p.alphagen = row.alphagen;
        Shader_SetTexEnv(&p);
        EXPECT_EQ(p.texEnv, row.env);
        EXPECT_EQ(p.blendsrc, row.outSrc);
        EXPECT_EQ(p.blenddst, row.outDst);
        // The has-a-blend flag never appears here.
        EXPECT_EQ((p.flags & SHADER_PASS_BLEND) != 0, row.blend);
    }
}

namespace {

// One script body with the capabilities and vertex lighting it is finished under. The label is
// more than a description: the test searches it for flareShader to choose which shader to load. A
// failed ASSERT inside check returns from that check alone, so the following cases still run.
struct FinishCase {
    const char *what;
    Caps caps;
    bool vertexlight;
    const char *body;
    std::function<void(const Shader &)> check;
};

// Each body is the inside of a shader. The test adds the name and outer braces, so the inner brace
// pairs are passes and shader-wide keywords such as skyparms stand before them.
const FinishCase kFinishCases[] = {
    {"lightmap under a filtered texture on two units (multitexture)", kMulti, false,
     "{ map $lightmap }\n{ map textures/a\nblendfunc filter }", [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 2);
         // The first pass ends with identity generators but has GL_MODULATE with GL_ONE, GL_ZERO.
         // Shader_SetTexEnv gives GL_REPLACE to an unblended pass whose generators are already
         // identity, so the environment has to be chosen before unset generators receive their
         // defaults.
         EXPECT_EQ(s.passes[0].texEnv, static_cast<unsigned>(GL_MODULATE));
         EXPECT_EQ(s.passes[1].texEnv, static_cast<unsigned>(GL_MODULATE));
         EXPECT_EQ(s.passes[0].blendsrc, static_cast<unsigned>(GL_ONE));
         EXPECT_EQ(s.passes[0].blenddst, static_cast<unsigned>(GL_ZERO));
         EXPECT_FALSE(s.passes[0].flags & SHADER_PASS_BLEND);
         EXPECT_EQ(s.passes[0].renderer, R_DrawPassMultitexture);
         EXPECT_EQ(s.passes[0].numMergedPasses, 2);
         EXPECT_EQ(s.passes[0].rgbgen, RGB_GEN_IDENTITY);
         EXPECT_EQ(s.passes[1].alphagen, ALPHA_GEN_IDENTITY);
         EXPECT_TRUE(s.passes[0].flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_TRUE(s.flags & SHADER_DEPTHWRITE);
         EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE);
         // The lightmap pass asks for MF_LMCOORDS and the texture pass for MF_STCOORDS. Identity
         // colours need no MF_COLORS, and without deforms the positions stay as they are.
         EXPECT_EQ(s.features, MF_LMCOORDS | MF_STCOORDS | MF_NOVERTEXDEFORM);
     }},
    {"the same pair with combine", kCombine, false, "{ map $lightmap }\n{ map textures/a\nblendfunc filter }",
     [](const Shader &s) { EXPECT_EQ(s.passes[0].renderer, R_DrawPassCombine); }},
    {"the same pair without multitexture", kNone, false, "{ map $lightmap }\n{ map textures/a\nblendfunc filter }",
     [](const Shader &s) {
         // Without multitexture an unblended pass is left at environment 0, and folding is refused
         // whatever the environments are.
         EXPECT_EQ(s.passes[0].texEnv, 0u);
         EXPECT_EQ(s.passes[0].renderer, R_DrawPassSingle);
         EXPECT_EQ(s.passes[0].numMergedPasses, 1);
     }},
    {"three passes: the first two fold, the last stays single", kMulti, false,
     "{ map $lightmap }\n{ map textures/a\nblendfunc filter }\n{ map textures/b\nblendfunc add }",
     [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 3);
         // Modulate over modulate folds under kMulti. Passes 0 and 1 are then one group, so the
         // third has no partner and keeps its own GL_ADD and a count of 1.
         EXPECT_EQ(s.passes[0].numMergedPasses, 2);
         EXPECT_EQ(s.passes[2].texEnv, static_cast<unsigned>(GL_ADD));
         EXPECT_EQ(s.passes[2].numMergedPasses, 1);
         EXPECT_EQ(s.passes[2].renderer, R_DrawPassSingle);
     }},
    {"every pass blends, none replaces: additive, no depth", kMulti, false,
     "{ map textures/a\nblendfunc add }\n{ map textures/b\nblendfunc blend\nrgbgen vertex }", [](const Shader &s) {
         // Neither pass replaces what is in the frame, so the shader is see-through: it sorts as
         // additive and must not write depth, which would hide things drawn behind it later.
         EXPECT_EQ(s.sort, SHADER_SORT_ADDITIVE);
         EXPECT_FALSE(s.flags & SHADER_DEPTHWRITE);
         // An unset colour generator on this blended pass becomes identity lighting. The next case
         // has the same pass under fogparms, where it becomes plain identity.
         EXPECT_EQ(s.passes[0].rgbgen, RGB_GEN_IDENTITY_LIGHTING);
         EXPECT_EQ(s.passes[0].alphagen, ALPHA_GEN_IDENTITY);
         // Unset alpha follows the colour generator: vertex colour brings vertex alpha, while the
         // first pass gets identity alpha.
         EXPECT_EQ(s.passes[1].alphagen, ALPHA_GEN_VERTEX);
         EXPECT_EQ(s.features, MF_STCOORDS | MF_COLORS | MF_NOVERTEXDEFORM);
     }},
    {"with fog parameters an unset colour is identity", kMulti, false,
     "fogparms ( 1 0 0 ) 100\n{ map textures/a\nblendfunc add }",
     [](const Shader &s) { EXPECT_EQ(s.passes[0].rgbgen, RGB_GEN_IDENTITY); }},
    {"an alpha-tested replacing pass sorts as a decal", kMulti, false,
     "{ map textures/a\nblendfunc gl_one gl_zero\nalphafunc ge128 }\n{ map textures/b\nblendfunc add }",
     [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_DECAL); }},
    {"a replacing pass sorts opaque", kMulti, false,
     "{ map textures/a\nblendfunc gl_one gl_zero }\n{ map textures/b\nblendfunc add\nrgbgen exactvertex }",
     [](const Shader &s) {
         // GL_ONE, GL_ZERO is written as a blend but overwrites the frame, so the shader is opaque
         // although both passes have a blendfunc. In the case before, an alpha test on the same
         // factors makes it a decal.
         EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE);
         EXPECT_EQ(s.passes[1].alphagen, ALPHA_GEN_VERTEX);
     }},
    {"one unblended pass writes depth without depthwrite", kNone, false, "{ map textures/a }", [](const Shader &s) {
         // The body never asks for depth writing, so both flags come from finishing, which must
         // set the one on the pass and the one on the shader together.
         EXPECT_TRUE(s.flags & SHADER_DEPTHWRITE);
         EXPECT_TRUE(s.passes[0].flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE);
     }},
    {"unless it is a sky", kNone, false, "skyparms - 0 -\n{ map textures/a }", [](const Shader &s) {
         // The same unblended pass as above, but skyparms makes the shader a sky, which stays out
         // of the depth buffer and has its own sort key.
         EXPECT_FALSE(s.flags & SHADER_DEPTHWRITE);
         EXPECT_FALSE(s.passes[0].flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_EQ(s.sort, SHADER_SORT_SKY);
     }},
    {"an alpha-tested first opaque pass sorts as a decal", kNone, false, "{ map textures/a\nalphafunc gt0 }",
     [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_DECAL); }},
    {"a sort set by the script stays", kNone, false, "sort banner\npolygonoffset\n{ map textures/a\nalphafunc gt0 }",
     [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_BANNER); }},
    {"vertex lighting: lightmap and texture become one vertex-coloured pass", kMulti, true,
     "{ map $lightmap }\n{ map textures/a\nblendfunc filter }", [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 1);
         const ShaderPass &p = s.passes[0];
         // The texture survives although it was the second pass. The lightmap that carried the
         // light is gone, so the colour has to come from the vertices instead.
         EXPECT_EQ(p.animFrames[0], rtest::FindImage("textures/a", 0));
         EXPECT_EQ(p.rgbgen, RGB_GEN_VERTEX);
         EXPECT_EQ(p.alphagen, ALPHA_GEN_IDENTITY);
         // Stays 0 even with multitexture present, unlike an unblended vertex-coloured pass given
         // to Shader_SetTexEnv directly, which gets GL_MODULATE.
         EXPECT_EQ(p.texEnv, 0u);
         // The filter blend has to go with the lightmap: left alone, the texture would multiply
         // whatever was already in the frame.
         EXPECT_FALSE(p.flags & (SHADER_PASS_BLEND | SHADER_PASS_CONSTCOLOR | SHADER_PASS_LIGHTMAP));
         EXPECT_TRUE(p.flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_EQ(p.renderer, R_DrawPassSingle);
         EXPECT_TRUE(s.flags & SHADER_DEPTHWRITE);
         EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE);
         EXPECT_EQ(s.features, MF_STCOORDS | MF_COLORS | MF_NOVERTEXDEFORM);
     }},
    {"vertex lighting keeps a vertex-coloured pass", kMulti, true,
     "{ map $lightmap }\n{ map textures/a\nblendfunc add }\n{ animmap 2 textures/b textures/a\nblendfunc blend\n"
     "rgbgen vertex }",
     [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 1);
         // The vertex-coloured pass wins over the plain textures/a pass before it. Its animation
         // is dropped, leaving the first frame, textures/b, as a still image.
         EXPECT_EQ(s.passes[0].animFrames[0], rtest::FindImage("textures/b", 0));
         EXPECT_FALSE(s.passes[0].flags & (SHADER_PASS_BLEND | SHADER_PASS_ANIMMAP));
         EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE);
     }},
    {"vertex lighting takes the first pass without modifiers", kMulti, true,
     "{ map textures/b\ntcmod scroll 1 0 }\n{ map $lightmap\nblendfunc filter }\n{ map textures/a\nblendfunc add }",
     [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 1);
         // The textures/b pass comes first but has a tcmod, and the next is the lightmap, so the
         // third pass is the first that qualifies.
         EXPECT_EQ(s.passes[0].animFrames[0], rtest::FindImage("textures/a", 0));
         EXPECT_EQ(s.passes[0].numtcmods, 0);
     }},
    {"vertex lighting of a lightmap alone lights white", kMulti, true, "{ map $lightmap }", [](const Shader &s) {
         ASSERT_EQ(s.numpasses, 1);
         // There is no texture pass to keep, so the white image takes its place and the vertex
         // colours show unchanged, with base instead of lightmap coordinates.
         EXPECT_EQ(s.passes[0].animFrames[0], r_whitetexture);
         EXPECT_EQ(s.passes[0].rgbgen, RGB_GEN_VERTEX);
         EXPECT_EQ(s.passes[0].tcgen, TC_GEN_BASE);
     }},
    {"vertex lighting leaves shaders without a lightmap", kMulti, true,
     "{ map textures/a }\n{ map textures/b\nblendfunc add }", [](const Shader &s) { EXPECT_EQ(s.numpasses, 2); }},
    {"flareShader is a flare whatever its script", kNone, false, "{ map textures/a\nblendfunc add }",
     [](const Shader &s) { EXPECT_TRUE(s.flags & SHADER_FLARE); }},
    {"deforms: wave and bulge need normals and move positions", kNone, false,
     "deformvertexes wave 10 sin 0 1 0 1\ndeformvertexes bulge 1 1 1\n{ map textures/a\ntcgen environment }",
     [](const Shader &s) { EXPECT_EQ(s.features, MF_NORMALS); }},
    {"deforms: normal and move keep positions", kNone, false,
     "deformvertexes normal 1 1\ndeformvertexes move 0 0 1 sin 0 1 0 1\n{ map textures/a\nalphagen lightingspecular\n"
     "rgbgen lightingdiffuse }",
     [](const Shader &s) { EXPECT_EQ(s.features, MF_NORMALS | MF_STCOORDS | MF_NOVERTEXDEFORM); }},
    {"deforms: autosprite moves positions, needs nothing", kNone, false,
     "deformvertexes autosprite\n{ map textures/a\ntcgen vector ( 1 0 0 0 ) ( 0 1 0 0 )\nalphagen dot }",
     [](const Shader &s) { EXPECT_EQ(s.features, MF_STCOORDS | MF_NORMALS); }},
    {"colours for oneMinusVertex and vertex alpha", kNone, false,
     "{ map textures/a\nrgbgen oneminusvertex }\n{ map textures/b\nblendfunc add\nalphagen vertex\n"
     "alphafunc gt0 }",
     [](const Shader &s) { EXPECT_EQ(s.features, MF_STCOORDS | MF_COLORS | MF_NOVERTEXDEFORM); }},
};

}  // namespace

TEST_F(ShaderTest, FinishRulesCompleteParsedShaders) {
    Images({"textures/a", "textures/b"});
    for (const FinishCase &c : kFinishCases) {
        SCOPED_TRACE(c.what);
        // The body goes in twice, as test and as flareShader, so that one case can show the name
        // alone sets SHADER_FLARE. The scripts are replaced before each load because all cases
        // share these two names.
        Scripts({{"finish.shader", std::string("test\n{\n") + c.body + "\n}\nflareShader\n{\n" + c.body + "\n}\n"}});
        // The capabilities and the cvar have to be in place before R_Shader_Load, since finishing
        // happens inside that call. Both are set every time, or the last case's values would carry
        // over.
        Use(c.caps);
        Cvar_Set("r_vertexlight", c.vertexlight ? "1" : "0");
        // The script spells the name flareShader and the load asks for flareshader, so the case
        // also relies on script names matching regardless of case.
        const char *name = std::strstr(c.what, "flareShader") ? "flareshader" : "test";
        c.check(*R_Shader_Load(name, 0, 0));
    }
}

namespace {

// Expected contents of one default pass. What all kinds share, GL_LEQUAL and no tcmods, is checked
// in the loop instead of being listed in each row.
struct DefaultPass {
    unsigned flags;
    unsigned src, dst;
    int rgbgen, alphagen, tcgen;
    unsigned texEnv;
    int imageFlags;   // -1: no image
    // Expected merged count, which also decides the expected renderer: 2 means
    // R_DrawPassMultitexture and 1 means R_DrawPassSingle. In a folded pair the first pass has 2
    // and the second 1.
    int group;
};

struct DefaultCase {
    int type;
    bool multitexture;
    bool imageExists;
    std::vector<DefaultPass> passes;
    unsigned flags, features, sort;
    // What a missing image leaves: null, or the no-texture image.
    bool substitutes;
};

}  // namespace

// Each row is loaded with an image that exists and with one that does not. Flags, features, sort
// and passes must be the same both times; just the image pointer may differ.
TEST_F(ShaderTest, EveryKindHasItsDefaultShader) {
    constexpr unsigned CC = SHADER_PASS_CONSTCOLOR, DW = SHADER_PASS_DEPTHWRITE, BL = SHADER_PASS_BLEND;
    const DefaultCase cases[] = {
        {SHADER_BSP, true, true,
         {{SHADER_PASS_LIGHTMAP | DW | CC, 0, 0, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_LIGHTMAP, GL_REPLACE, -1, 2},
          {BL | CC, GL_ZERO, GL_SRC_COLOR, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_MODULATE, 0, 1}},
         SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_STCOORDS | MF_LMCOORDS | MF_NOVERTEXDEFORM, SHADER_SORT_OPAQUE, true},
        {SHADER_BSP, false, true,
         {{SHADER_PASS_LIGHTMAP | DW | CC, 0, 0, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_LIGHTMAP, GL_REPLACE, -1, 1},
          {BL | CC, GL_ZERO, GL_SRC_COLOR, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_MODULATE, 0, 1}},
         SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_STCOORDS | MF_LMCOORDS | MF_NOVERTEXDEFORM, SHADER_SORT_OPAQUE, true},
        {SHADER_BSP_VERTEX, true, true,
         {{DW, 0, 0, RGB_GEN_VERTEX, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_MODULATE, 0, 1}},
         SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_STCOORDS | MF_COLORS | MF_NOVERTEXDEFORM, SHADER_SORT_OPAQUE, true},
        {SHADER_BSP_FLARE, true, true,
         {{BL | CC, GL_ONE, GL_ONE, RGB_GEN_VERTEX, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_MODULATE, 0, 1}},
         SHADER_FLARE, MF_STCOORDS | MF_COLORS, SHADER_SORT_ADDITIVE, true},
        {SHADER_MD3, true, true,
         {{DW, 0, 0, RGB_GEN_LIGHTING_DIFFUSE, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_MODULATE, 0, 1}},
         SHADER_DEPTHWRITE | SHADER_CULL_FRONT, MF_NORMALS | MF_STCOORDS, SHADER_SORT_OPAQUE, true},
        {SHADER_2D, true, true,
         {{BL | CC, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, RGB_GEN_VERTEX, ALPHA_GEN_VERTEX, TC_GEN_BASE, GL_MODULATE,
           IMAGE_NOMIPMAP | IMAGE_NOPICMIP, 1}},
         SHADER_NOMIPMAPS | SHADER_NOPICMIP, MF_STCOORDS | MF_COLORS, SHADER_SORT_ADDITIVE, false},
        {SHADER_FARBOX, true, true,
         {{BL | CC, GL_ONE, GL_ZERO, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_BASE, GL_REPLACE,
           IMAGE_CLAMP | IMAGE_NOMIPMAP, 1}},
         0, MF_STCOORDS, SHADER_SORT_SKY, false},
        {SHADER_NEARBOX, true, true,
         {{BL | CC | SHADER_PASS_ALPHAFUNC, GL_ONE, GL_ZERO, RGB_GEN_IDENTITY, ALPHA_GEN_IDENTITY, TC_GEN_BASE,
           GL_MODULATE, IMAGE_CLAMP | IMAGE_NOMIPMAP, 1}},
         0, MF_STCOORDS, SHADER_SORT_SKY, true},
    };
    Images({"gfx/present"});
    // Defines neither gfx/present nor gfx/absent, so each load falls through to the default of its
    // kind.
    Scripts({{"none.shader", "unrelated { }\n"}});
    for (const DefaultCase &c : cases) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + (exists ? " with image" : " without image") +
                         (c.multitexture ? ", multitexture" : ""));
            // Every row loads the same two names, so the shaders are set up afresh to keep one
            // kind's result from being taken for another's.
            R_ShutdownShaders();
            R_InitShaders();
            // Must come before the load, which folds the passes: the world face's replace and
            // modulate pair merges under kMulti and stays apart under kNone.
            Use(c.multitexture ? kMulti : kNone);
            const char *name = exists ? "gfx/present" : "gfx/absent";
            const Shader *s = R_Shader_Load(name, c.type, 0);
            EXPECT_EQ(s->flags, c.flags);
            EXPECT_EQ(s->features, c.features);
            EXPECT_EQ(s->sort, c.sort);
            EXPECT_EQ(s->numdeforms, 0);
            // Fatal on a mismatch, because the loop below indexes the expected passes by the
            // shader's own pass count.
            ASSERT_EQ(s->numpasses, static_cast<int>(c.passes.size()));
            for (int i = 0; i < s->numpasses; i++) {
                const ShaderPass &p = s->passes[i];
                const DefaultPass &e = c.passes[static_cast<std::size_t>(i)];
                EXPECT_EQ(p.flags, e.flags) << i;
                EXPECT_EQ(p.blendsrc, e.src) << i;
                EXPECT_EQ(p.blenddst, e.dst) << i;
                EXPECT_EQ(p.rgbgen, e.rgbgen) << i;
                EXPECT_EQ(p.alphagen, e.alphagen) << i;
                EXPECT_EQ(p.tcgen, e.tcgen) << i;
                EXPECT_EQ(p.texEnv, e.texEnv) << i;
                EXPECT_EQ(p.depthfunc, static_cast<unsigned>(GL_LEQUAL)) << i;
                EXPECT_EQ(p.numMergedPasses, e.group) << i;
                EXPECT_EQ(p.renderer, e.group == 2 ? R_DrawPassMultitexture : R_DrawPassSingle) << i;
                EXPECT_EQ(p.numtcmods, 0) << i;
                // A lightmap pass expects null in both runs. For the others a found image must be
                // the one loaded with the row's flags; a missing one leaves r_notexture for a
                // model, for example, and null for a 2D picture.
                const Image *expected = e.imageFlags < 0 ? nullptr
                                        : exists         ? rtest::FindImage(name, e.imageFlags)
                                        : c.substitutes  ? r_notexture
                                                         : nullptr;
                // Without this, a failed lookup and an empty pass would both be null and the
                // comparison below would pass.
                if (e.imageFlags >= 0 && exists) {
                    EXPECT_NE(expected, nullptr) << i;
                }
                EXPECT_EQ(p.animFrames[0], expected) << i;
            }
            // The table has no column for the alpha function, and this is the one default with
            // SHADER_PASS_ALPHAFUNC.
            if (c.type == SHADER_NEARBOX) {
                EXPECT_EQ(s->passes[0].alphafunc, ALPHA_FUNC_LT128);
            }
        }
    }
    // Numbers outside 1..6 are the lightmapped world face.
    for (const int type : {7, -1, 100}) {
        // Each type gets its own name (odd7, odd-1, odd100), so no load can return the shader of
        // an earlier one.
        const Shader *s = R_Shader_Load(("odd" + std::to_string(type)).c_str(), type, 0);
        EXPECT_TRUE(s->passes[0].flags & SHADER_PASS_LIGHTMAP) << type;
        EXPECT_EQ(s->numpasses, 2) << type;
    }
    // A missing image names the shader in a developer message, except for
    // a picture (the image code still names the files it tried).
    fake::ConsoleText().clear();
    R_Shader_Load("gfx/gone", SHADER_MD3, 0);
    EXPECT_NE(Console().find("Shader gfx/gone has a stage with no image"), std::string::npos);
    fake::ConsoleText().clear();
    // The console was cleared just before, so the message for gfx/gone cannot be mistaken for one
    // about this picture.
    R_Shader_Load("gfx/gone2d", SHADER_2D, 0);
    EXPECT_EQ(Console().find("Shader gfx/gone2d"), std::string::npos);
    EXPECT_EQ(Console().find("no image"), std::string::npos);
    EXPECT_NE(Console().find("Bad jpeg file gfx/gone2d.jpg"), std::string::npos);
}
