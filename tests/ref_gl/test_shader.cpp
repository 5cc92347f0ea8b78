// Shader scripts: the keyword families against the parsed record, the
// script cache and which definition wins, names, limits, registration and
// the end of registration, video passes, and errors while loading.

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/ref_gl/video_calls.h"
#include "tests/support/roq_writer.h"
#include "zvcommon/mem.h"

namespace {

// The sky code's dome geometry blocks alive, and the cloud height a sky's
// dome was built at (its zenith).
int LiveDomes() {
    // Walks the whole zone chain and counts blocks whose recorded source file contains r_sky.cpp.
    // The substring match lets the recorded name carry a directory in front. Since the count
    // covers the whole zone, tests that load several skies compare it before and after a step.
    int n = 0;
    for (const MemHeader *h = zoneMemPool->chain; h; h = h->next)
        n += std::strstr(h->filename, "r_sky.cpp") != nullptr;
    return n;
}

// Reads one vertex of the dome mesh that the tests hold against the height written in skyparms. It
// follows skyParms without a check, so the shader passed in must come from a script with a
// skyparms line.
float DomeHeight(const Shader *s) {
    return s->skyParms->meshes[4].xyzArray[40][2];
}

// One row of the table: the test puts the body between the braces of a shader named "test", parses
// it and hands the result to check. A new keyword case needs only a new row.
struct ScriptCase {
    const char *what;
    const char *body;   // inside "test { ... }"
    // An ASSERT inside one of these functions returns from that function alone, so a failed case
    // ends early and the loop goes on to the next row.
    std::function<void(const Shader &)> check;
};

// Short form for the many checks on the first pass. It does not look at numpasses, so a case may
// use it only when its body contains a pass block.
const ShaderPass &P0(const Shader &s) { return s.passes[0]; }

// Every case is one shader "test" whose script is the body in braces.
const ScriptCase kScriptCases[] = {
    // cull
    {"cull with no word culls front", "cull\n{ map a }", [](const Shader &s) {
         // Masking with both cull bits tells "front only" apart from "front and back", and keeps
         // unrelated flags out of the comparison. The cases below write the same mask as 0x60.
         EXPECT_EQ(s.flags & (SHADER_CULL_FRONT | SHADER_CULL_BACK), SHADER_CULL_FRONT);
     }},
    {"cull twosided", "cull twosided\n{ map a }",
     [](const Shader &s) { EXPECT_EQ(s.flags & (SHADER_CULL_FRONT | SHADER_CULL_BACK), 0u); }},
    {"cull none", "cull none\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, 0u); }},
    {"cull disable", "CULL DISABLE\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, 0u); }},
    {"cull back", "cull back\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_BACK); }},
    {"cull backsided", "cull backsided\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_BACK); }},
    {"cull backside", "cull backside\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_BACK); }},
    {"cull with another word culls front", "cull sideways\n",
     [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_FRONT); }},
    {"no cull keyword culls front", "{ map a }", [](const Shader &s) { EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_FRONT); }},

    // sort
    {"sort 20 gives 16", "sort 20\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 16u); }},
    {"negative sort leaves the finish rules to choose", "sort -3\n{ map a }",
     [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_OPAQUE); }},
    {"sort nearest", "sort nearest\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 16u); }},
    {"sort 5", "sort 5\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 5u); }},
    {"sort 7x reads its leading number", "sort 7x\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 7u); }},
    {"sort named", "sort banner\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_BANNER); }},
    {"sort underwater", "sort Underwater\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 8u); }},
    {"sort additive", "sort additive\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 9u); }},
    {"sort portal", "sort portal\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, 1u); }},
    {"portal", "portal\n{ map a }", [](const Shader &s) { EXPECT_EQ(s.sort, SHADER_SORT_PORTAL); }},

    // flags
    {"nomipmaps", "nomipmaps\n", [](const Shader &s) {
         // One keyword must set two flags: an image without mipmaps is also exempt from picmip.
         EXPECT_EQ(s.flags & (SHADER_NOMIPMAPS | SHADER_NOPICMIP), SHADER_NOMIPMAPS | SHADER_NOPICMIP);
     }},
    {"nopicmip", "nopicmip\n", [](const Shader &s) { EXPECT_EQ(s.flags & 0x18u, SHADER_NOPICMIP); }},
    {"polygonoffset sorts as a decal", "polygonoffset\n{ map a\nblendfunc filter }", [](const Shader &s) {
         // The pass blends with filter and the script has no sort line, so the decal sort below
         // has to come from the polygonoffset flag when the shader is finished.
         EXPECT_TRUE(s.flags & SHADER_POLYGONOFFSET);
         EXPECT_EQ(s.sort, SHADER_SORT_DECAL);
     }},
    {"entitymergable", "entitymergable\n", [](const Shader &s) { EXPECT_TRUE(s.flags & SHADER_ENTITY_MERGABLE); }},

    // deforms
    {"deform wave", "deformVertexes wave 100 sin 1 2 3 4\n", [](const Shader &s) {
         // ASSERT rather than EXPECT, because the lines after it read deforms[0], which means
         // nothing if the deform was not added.
         ASSERT_EQ(s.numdeforms, 1);
         EXPECT_EQ(s.deforms[0].type, DEFORMV_WAVE);
         // The spread is stored as its reciprocal: 100 in the script becomes 1 / 100 = 0.01. The
         // four numbers after the function name go to func.args[0] to [3] unchanged, here 1, 2, 3
         // and 4.
         EXPECT_FLOAT_EQ(s.deforms[0].args[0], 0.01f);
         EXPECT_EQ(s.deforms[0].func.type, SHADER_FUNC_SIN);
         EXPECT_EQ(s.deforms[0].func.args[0], 1.0f);
         EXPECT_EQ(s.deforms[0].func.args[3], 4.0f);
     }},
    {"deform wave with spread 0 stores 0", "deformvertexes wave 0 triangle 0 1 0 1\n", [](const Shader &s) {
         ASSERT_EQ(s.numdeforms, 1);
         // A spread of 0 has no reciprocal, so 0 is stored in its place and no infinity reaches
         // the deform. The function after it is still parsed.
         EXPECT_EQ(s.deforms[0].args[0], 0.0f);
         EXPECT_EQ(s.deforms[0].func.type, SHADER_FUNC_TRIANGLE);
     }},
    {"deform wave with an unknown function keeps 0", "deformvertexes wave 10 wobble 0 1 0 1\n",
     [](const Shader &s) { EXPECT_EQ(s.deforms[0].func.type, 0); }},
    {"deform normal", "deformvertexes normal 0.5 2\n", [](const Shader &s) {
         EXPECT_EQ(s.deforms[0].type, DEFORMV_NORMAL);
         EXPECT_EQ(s.deforms[0].args[0], 0.5f);
         EXPECT_EQ(s.deforms[0].args[1], 2.0f);
     }},
    {"deform bulge", "deformvertexes bulge 3 4 5\n", [](const Shader &s) {
         EXPECT_EQ(s.deforms[0].type, DEFORMV_BULGE);
         EXPECT_EQ(s.deforms[0].args[2], 5.0f);
         // Bulge marks the whole shader as well as adding a deform. The case with nine deforms
         // relies on this flag to see whether a dropped bulge left a trace.
         EXPECT_TRUE(s.flags & SHADER_DEFORMV_BULGE);
     }},
    {"deform move with a bracketed vector", "deformvertexes move ( 0 0 1 ) square 0 5 0.5 1\n",
     [](const Shader &s) {
         // The brackets stand as words of their own here. They are skipped, the vector fills
         // args[0] to [2], and the function with its four numbers is read after the closing
         // bracket.
         EXPECT_EQ(s.deforms[0].type, DEFORMV_MOVE);
         EXPECT_EQ(s.deforms[0].args[2], 1.0f);
         EXPECT_EQ(s.deforms[0].func.type, SHADER_FUNC_SQUARE);
         EXPECT_EQ(s.deforms[0].func.args[1], 5.0f);
         EXPECT_EQ(s.deforms[0].func.args[2], 0.5f);
     }},
    {"deform move with a touching bracket", "deformvertexes move (1 2 3) sawtooth 0 1 0 1\n",
     [](const Shader &s) {
         // With "(1" and "3)" written without spaces, the first and last numbers must still come
         // out as 1 and 3, and the function name after the bracket must still be found.
         EXPECT_EQ(s.deforms[0].args[0], 1.0f);
         EXPECT_EQ(s.deforms[0].args[1], 2.0f);
         EXPECT_EQ(s.deforms[0].args[2], 3.0f);
         EXPECT_EQ(s.deforms[0].func.type, SHADER_FUNC_SAWTOOTH);
     }},
    {"autosprite", "deformvertexes autosprite\n", [](const Shader &s) {
         EXPECT_EQ(s.deforms[0].type, DEFORMV_AUTOSPRITE);
         // Both autosprite forms set this same shader flag; the deform type is what tells them
         // apart.
         EXPECT_TRUE(s.flags & SHADER_AUTOSPRITE);
     }},
    {"autosprite2", "deformvertexes autoSprite2\n", [](const Shader &s) {
         EXPECT_EQ(s.deforms[0].type, DEFORMV_AUTOSPRITE2);
         EXPECT_TRUE(s.flags & SHADER_AUTOSPRITE);
     }},
    {"projection shadow", "deformvertexes projectionShadow\n",
     [](const Shader &s) { EXPECT_EQ(s.deforms[0].type, DEFORMV_PROJECTION_SHADOW); }},
    {"autoparticle", "deformvertexes autoparticle\n",
     [](const Shader &s) { EXPECT_EQ(s.deforms[0].type, DEFORMV_AUTOPARTICLE); }},
    {"unknown deform adds nothing", "deformvertexes text0\n", [](const Shader &s) { EXPECT_EQ(s.numdeforms, 0); }},
    {"a ninth deform is dropped", "deformvertexes normal 1 1\ndeformvertexes normal 1 1\ndeformvertexes normal 1 1\n"
                                  "deformvertexes normal 1 1\ndeformvertexes normal 1 1\ndeformvertexes normal 1 1\n"
                                  "deformvertexes normal 1 1\ndeformvertexes normal 1 1\ndeformvertexes bulge 1 1 1\n"
                                  "nopicmip\n",
     [](const Shader &s) {
         // Eight deforms fit. The ninth is a bulge so that it can be told from the others: the
         // count stays at 8, its shader flag stays clear, and nopicmip on the next line is still
         // read as a keyword.
         EXPECT_EQ(s.numdeforms, 8);
         EXPECT_FALSE(s.flags & SHADER_DEFORMV_BULGE);
         EXPECT_TRUE(s.flags & SHADER_NOPICMIP);
     }},

    // fog parameters: the colour is scaled by 1 / 2^r_overbrightbits (1 here)
    {"fogparms", "fogparms ( 0.5 0.25 1 ) 200\n", [](const Shader &s) {
         // The values agree with halving, multiplying by 255 and rounding: 0.5 gives 63.75 and so
         // 64, 0.25 gives 31.875 and so 32, and 1 gives 127.5 and so 128. The fourth byte is 255,
         // and the distance is kept as its reciprocal, 1 / 200.
         EXPECT_EQ(s.fog_color[0], 64);
         EXPECT_EQ(s.fog_color[1], 32);
         EXPECT_EQ(s.fog_color[2], 128);
         EXPECT_EQ(s.fog_color[3], 255);
         EXPECT_FLOAT_EQ(s.fog_dist, 1.0f / 200.0f);
     }},
    {"fogparms brighter than one are normalised", "fogparms ( 4 2 0 ) 0\n", [](const Shader &s) {
         // Halving comes first: 4 2 0 becomes 2 1 0, which is still above one, so it is divided by
         // its largest part to 1 0.5 0 and stored as 255, 128, 0. Normalising before halving would
         // give 128 for the first part instead.
         EXPECT_EQ(s.fog_color[0], 255);
         EXPECT_EQ(s.fog_color[1], 128);
         EXPECT_EQ(s.fog_color[2], 0);
         // A distance of 0 cannot be inverted, so 128 takes its place. The next case shows the
         // same for a negative distance.
         EXPECT_FLOAT_EQ(s.fog_dist, 1.0f / 128.0f);
     }},
    {"fogparms without brackets", "fogparms 1 1 1 -5\n", [](const Shader &s) {
         EXPECT_EQ(s.fog_color[0], 128);
         EXPECT_FLOAT_EQ(s.fog_dist, 1.0f / 128.0f);
     }},

    // rgbgen
    {"rgbgen identitylighting", "{ map a\nrgbgen identityLighting }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_IDENTITY_LIGHTING); }},
    {"rgbgen identity", "{ map a\nrgbgen identity }", [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_IDENTITY); }},
    {"rgbgen wave", "{ map a\nrgbgen wave inversesawtooth 0.5 0.5 0 2 }", [](const Shader &s) {
         // A plain wave is stored like a colorwave whose colour is white, so rgbConst must be
         // filled with ones even though the script gives no colour.
         EXPECT_EQ(P0(s).rgbgen, RGB_GEN_WAVE);
         EXPECT_EQ(P0(s).rgbConst[0], 1.0f);
         EXPECT_EQ(P0(s).rgbConst[2], 1.0f);
         EXPECT_EQ(P0(s).rgbWave.type, SHADER_FUNC_INVERSESAWTOOTH);
         EXPECT_EQ(P0(s).rgbWave.args[3], 2.0f);
     }},
    {"rgbgen colorwave", "{ map a\nrgbgen colorwave ( 1 0.5 0 ) noise 0 1 0 1 }", [](const Shader &s) {
         // Colorwave has no generator value of its own: it shares RGB_GEN_WAVE with the plain wave
         // and differs in the colour kept in rgbConst.
         EXPECT_EQ(P0(s).rgbgen, RGB_GEN_WAVE);
         EXPECT_EQ(P0(s).rgbConst[1], 0.5f);
         EXPECT_EQ(P0(s).rgbWave.type, SHADER_FUNC_NOISE);
     }},
    {"rgbgen entity", "{ map a\nrgbgen entity }", [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_ENTITY); }},
    {"rgbgen oneMinusEntity", "{ map a\nrgbgen oneMinusEntity }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_ONE_MINUS_ENTITY); }},
    {"rgbgen vertex", "{ map a\nrgbgen vertex }", [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_VERTEX); }},
    {"rgbgen oneMinusVertex", "{ map a\nrgbgen oneminusvertex }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_ONE_MINUS_VERTEX); }},
    {"rgbgen lightingDiffuse", "{ map a\nrgbgen lightingDiffuse }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_LIGHTING_DIFFUSE); }},
    {"rgbgen exactvertex", "{ map a\nrgbgen exactVertex }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_EXACT_VERTEX); }},
    {"rgbgen const", "{ map a\nrgbgen const ( 0.1 0.2 0.3 ) }", [](const Shader &s) {
         EXPECT_EQ(P0(s).rgbgen, RGB_GEN_CONST);
         // Unlike the fog colour, a constant colour is stored as written, without the overbright
         // scale. Exact comparison works because the parsed value must be the same float as the
         // literal.
         EXPECT_EQ(P0(s).rgbConst[0], 0.1f);
         EXPECT_EQ(P0(s).rgbConst[2], 0.3f);
     }},
    {"rgbgen constant", "{ map a\nrgbgen constant 1 1 0 }", [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_CONST); }},
    {"rgbgen with another word leaves it unset", "{ map a\nrgbgen glow }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_IDENTITY); }},

    // blendfunc and depth writing
    {"blendfunc blend", "{ map a\nblendfunc blend }", [](const Shader &s) {
         // The short names expand to a pair of GL factors: blend is source alpha over its
         // complement, filter is destination colour with zero, and add is one with one. The GL
         // names are plain integer constants, so they are cast to match the unsigned fields.
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_SRC_ALPHA));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_ONE_MINUS_SRC_ALPHA));
         EXPECT_TRUE(P0(s).flags & SHADER_PASS_BLEND);
     }},
    {"blendfunc filter", "{ map a\nblendFunc filter }", [](const Shader &s) {
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_DST_COLOR));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_ZERO));
     }},
    {"blendfunc add", "{ map a\nblendfunc add }", [](const Shader &s) {
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_ONE));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_ONE));
     }},
    {"blendfunc with two factors", "{ map a\nblendfunc GL_ONE_MINUS_DST_COLOR gl_dst_alpha }", [](const Shader &s) {
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_ONE_MINUS_DST_COLOR));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_DST_ALPHA));
     }},
    {"blendfunc factors of every name", "{ map a\nblendfunc gl_src_color gl_one_minus_src_color }",
     [](const Shader &s) {
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_SRC_COLOR));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_ONE_MINUS_SRC_COLOR));
     }},
    {"an unknown factor is one", "{ map a\nblendfunc gl_bogus gl_one_minus_dst_alpha }", [](const Shader &s) {
         // An unknown word still takes the place of the first factor, becoming GL_ONE, so the word
         // after it is read as the second factor and not as a keyword.
         EXPECT_EQ(P0(s).blendsrc, static_cast<unsigned>(GL_ONE));
         EXPECT_EQ(P0(s).blenddst, static_cast<unsigned>(GL_ONE_MINUS_DST_ALPHA));
     }},
    {"one, zero writes depth without depthwrite", "{ map a\nblendfunc gl_one gl_zero }", [](const Shader &s) {
         // Source one and destination zero simply replace what is on screen, so such a pass counts
         // as solid and writes depth. The flag has to show on the pass and also on the shader as a
         // whole.
         EXPECT_TRUE(P0(s).flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_TRUE(s.flags & SHADER_DEPTHWRITE);
     }},
    {"depthwrite", "{ map a\nblendfunc add\ndepthwrite }", [](const Shader &s) {
         // An additive pass would not be expected to write depth, so both flags here come from the
         // explicit keyword.
         EXPECT_TRUE(P0(s).flags & SHADER_PASS_DEPTHWRITE);
         EXPECT_TRUE(s.flags & SHADER_DEPTHWRITE);
     }},
    {"depthfunc equal", "{ map a\ndepthfunc equal }",
     [](const Shader &s) { EXPECT_EQ(P0(s).depthfunc, static_cast<unsigned>(GL_EQUAL)); }},
    {"depthfunc gequal", "{ map a\ndepthfunc GEqual }",
     [](const Shader &s) { EXPECT_EQ(P0(s).depthfunc, static_cast<unsigned>(GL_GEQUAL)); }},
    {"depthfunc of another word stays lequal", "{ map a\ndepthfunc always }",
     [](const Shader &s) { EXPECT_EQ(P0(s).depthfunc, static_cast<unsigned>(GL_LEQUAL)); }},

    // alphafunc
    {"alphafunc gt0", "{ map a\nalphafunc GT0 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphafunc, ALPHA_FUNC_GT0);
         EXPECT_TRUE(P0(s).flags & SHADER_PASS_ALPHAFUNC);
     }},
    {"alphafunc lt128", "{ map a\nalphafunc lt128 }", [](const Shader &s) { EXPECT_EQ(P0(s).alphafunc, ALPHA_FUNC_LT128); }},
    {"alphafunc ge128 sorts as a decal", "{ map a\nalphafunc ge128 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphafunc, ALPHA_FUNC_GE128);
         // No blending and no sort line: the alpha test alone moves the shader from opaque to the
         // decal sort.
         EXPECT_EQ(s.sort, SHADER_SORT_DECAL);
     }},
    {"alphafunc of another word sets nothing", "{ map a\nalphafunc ge64 }",
     [](const Shader &s) { EXPECT_FALSE(P0(s).flags & SHADER_PASS_ALPHAFUNC); }},

    // tcmod
    {"tcmod rotate", "{ map a\ntcmod rotate 90 }", [](const Shader &s) {
         ASSERT_EQ(P0(s).numtcmods, 1);
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_ROTATE);
         // Degrees are stored as turns with the sign reversed: 90 becomes -90 / 360 = -0.25. A
         // rotation of 0 would do nothing, and the next case shows that it takes up no tcmod slot.
         EXPECT_EQ(P0(s).tcmods[0].args[0], -0.25f);
     }},
    {"tcmod rotate 0 adds nothing", "{ map a\ntcmod rotate 0 }", [](const Shader &s) { EXPECT_EQ(P0(s).numtcmods, 0); }},
    {"tcmod scale", "{ map a\ntcmod scale 2 3 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_SCALE);
         EXPECT_EQ(P0(s).tcmods[0].args[1], 3.0f);
     }},
    {"tcmod scroll", "{ map a\ntcMod scroll 0.5 -1 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_SCROLL);
         EXPECT_EQ(P0(s).tcmods[0].args[0], 0.5f);
         EXPECT_EQ(P0(s).tcmods[0].args[1], -1.0f);
     }},
    {"tcmod stretch", "{ map a\ntcmod stretch sin 1 0.5 0.25 2 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_STRETCH);
         // args[0] holds the number of the wave function as a float, here that of sin. The four
         // numbers from the script, 1 0.5 0.25 2, follow in args[1] to [4], one place later than
         // in a wave record.
         EXPECT_EQ(P0(s).tcmods[0].args[0], 1.0f);
         EXPECT_EQ(P0(s).tcmods[0].args[1], 1.0f);
         EXPECT_EQ(P0(s).tcmods[0].args[2], 0.5f);
         EXPECT_EQ(P0(s).tcmods[0].args[3], 0.25f);
         EXPECT_EQ(P0(s).tcmods[0].args[4], 2.0f);
     }},
    {"tcmod transform", "{ map a\ntcmod transform 1 2 3 4 5 6 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_TRANSFORM);
         for (int i = 0; i < 6; i++)
             EXPECT_EQ(P0(s).tcmods[0].args[i], static_cast<float>(i + 1));
     }},
    {"tcmod turb", "{ map a\ntcmod turb 0 0.25 0.5 1 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).tcmods[0].type, TC_MOD_TURB);
         EXPECT_EQ(P0(s).tcmods[0].args[3], 1.0f);
     }},
    {"unknown tcmod adds nothing", "{ map a\ntcmod entityTranslate }", [](const Shader &s) { EXPECT_EQ(P0(s).numtcmods, 0); }},
    {"a ninth tcmod is dropped", "{ map a\ntcmod scale 1 1\ntcmod scale 1 1\ntcmod scale 1 1\ntcmod scale 1 1\n"
                                 "tcmod scale 1 1\ntcmod scale 1 1\ntcmod scale 1 1\ntcmod scale 1 1\ntcmod scroll 1 1\n"
                                 "detail }",
     [](const Shader &s) {
         // The ninth modifier is a scroll among scales, so slot 7 still being a scale shows that
         // the last slot was not overwritten. The detail flag shows that parsing went on after the
         // dropped line.
         EXPECT_EQ(P0(s).numtcmods, 8);
         EXPECT_EQ(P0(s).tcmods[7].type, TC_MOD_SCALE);
         EXPECT_TRUE(P0(s).flags & SHADER_PASS_DETAIL);
     }},

    // tcgen, and map resetting it
    {"tcgen environment", "{ map a\ntcgen environment }", [](const Shader &s) { EXPECT_EQ(P0(s).tcgen, TC_GEN_ENVIRONMENT); }},
    {"tcgen vector", "{ map a\ntcGen vector ( 0.5 0 0 1 ) ( 0 0.25 0 2 ) }", [](const Shader &s) {
         // Each bracketed group holds four numbers. They are stored in order, the first group in
         // tcgenVec[0] and the second in tcgenVec[1].
         EXPECT_EQ(P0(s).tcgen, TC_GEN_VECTOR);
         EXPECT_EQ(P0(s).tcgenVec[0][0], 0.5f);
         EXPECT_EQ(P0(s).tcgenVec[0][3], 1.0f);
         EXPECT_EQ(P0(s).tcgenVec[1][1], 0.25f);
         EXPECT_EQ(P0(s).tcgenVec[1][3], 2.0f);
     }},
    {"tcgen lightmap", "{ map a\ntcgen lightmap }", [](const Shader &s) { EXPECT_EQ(P0(s).tcgen, TC_GEN_LIGHTMAP); }},
    {"map after tcgen resets it", "{ tcgen environment\nmap a }", [](const Shader &s) { EXPECT_EQ(P0(s).tcgen, TC_GEN_BASE); }},

    // alphagen
    {"alphagen portal without range", "{ map a\nalphagen portal }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_PORTAL);
         // Without a number the range is 256. It is kept as a reciprocal, and its sign is dropped
         // first: the next case turns -512 into 1 / 512. The portal generator is also noted on the
         // shader.
         EXPECT_EQ(P0(s).alphaArgs[0], 1.0f / 256.0f);
         EXPECT_TRUE(s.flags & SHADER_AGEN_PORTAL);
     }},
    {"alphagen portal takes the absolute range", "{ map a\nalphagen portal -512 }",
     [](const Shader &s) { EXPECT_EQ(P0(s).alphaArgs[0], 1.0f / 512.0f); }},
    {"alphagen const", "{ map a\nalphagen const -0.5 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_CONST);
         // The constant loses its sign, so -0.5 is stored as 0.5.
         EXPECT_EQ(P0(s).alphaArgs[0], 0.5f);
     }},
    {"alphagen dot with maximum 0 becomes 1", "{ map a\nalphagen dot 0.2 0 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_DOT);
         EXPECT_EQ(P0(s).alphaArgs[0], 0.2f);
         // A maximum of 0 is replaced by 1, while the minimum of 0.2 stays as written. The
         // oneMinusDot case below shows that the limits also lose their sign, -0.9 becoming 0.9.
         EXPECT_EQ(P0(s).alphaArgs[1], 1.0f);
     }},
    {"alphagen oneMinusDot", "{ map a\nalphagen oneMinusDot -0.1 -0.9 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_ONE_MINUS_DOT);
         EXPECT_EQ(P0(s).alphaArgs[1], 0.9f);
     }},
    {"alphagen wave", "{ map a\nalphagen wave sin 0.5 0.5 0 1 }", [](const Shader &s) {
         EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_WAVE);
         EXPECT_EQ(P0(s).alphaWave.type, SHADER_FUNC_SIN);
     }},
    {"alphagen lightingSpecular", "{ map a\nalphagen lightingSpecular }",
     [](const Shader &s) { EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_SPECULAR); }},
    {"alphagen vertex", "{ map a\nalphagen vertex }", [](const Shader &s) { EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_VERTEX); }},
    {"alphagen entity", "{ map a\nalphagen entity }", [](const Shader &s) { EXPECT_EQ(P0(s).alphagen, ALPHA_GEN_ENTITY); }},

    // comments, quotes, blocks
    {"comments of both kinds", "// cull none\n/* nopicmip\n polygonoffset */ nomipmaps // nopicmip\n",
     [](const Shader &s) {
         // The cull line sits in a line comment, so the default of culling front stays. The block
         // comment spans two lines, and nomipmaps right after its end must still be seen. The
         // nopicmip flag is not tested, since nomipmaps sets it anyway.
         EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_FRONT);
         EXPECT_FALSE(s.flags & SHADER_POLYGONOFFSET);
         EXPECT_TRUE(s.flags & SHADER_NOMIPMAPS);
     }},
    {"a quoted argument is one word", "{ map \"a\" \n rgbgen \"vertex\" }",
     [](const Shader &s) { EXPECT_EQ(P0(s).rgbgen, RGB_GEN_VERTEX); }},
    {"an unknown keyword drops the rest of its line", "surfaceparm nodraw cull twosided\nnopicmip\n",
     [](const Shader &s) {
         // "cull twosided" stands on the line of the unknown keyword and is dropped with it, so
         // the cull default holds. The next line is read normally, which is how scripts with
         // keywords unknown to the parser still load.
         EXPECT_EQ(s.flags & 0x60u, SHADER_CULL_FRONT);
         EXPECT_TRUE(s.flags & SHADER_NOPICMIP);
     }},
    {"words left on a line after the arguments are keywords", "nopicmip polygonoffset\n",
     [](const Shader &s) { EXPECT_TRUE(s.flags & SHADER_POLYGONOFFSET); }},
    {"an unknown pass keyword drops the rest of its line", "{ map a\nanimSpeed 4 blendfunc add\n}",
     [](const Shader &s) { EXPECT_FALSE(P0(s).flags & SHADER_PASS_BLEND); }},
    {"an empty pass", "{ }", [](const Shader &s) {
         // A pass with nothing in it still counts and gets its defaults: no image, depth test
         // lequal, and a merged count of 1, which is the pass itself.
         ASSERT_EQ(s.numpasses, 1);
         EXPECT_EQ(P0(s).animFrames[0], nullptr);
         EXPECT_EQ(P0(s).texEnv, 0u);
         EXPECT_EQ(P0(s).depthfunc, static_cast<unsigned>(GL_LEQUAL));
         EXPECT_EQ(P0(s).numMergedPasses, 1);
     }},
    {"no passes sorts additive with no features", "nopicmip\n", [](const Shader &s) {
         EXPECT_EQ(s.numpasses, 0);
         // With no pass to judge by and no sort line, the finish rules settle on additive. Several
         // tests below use bodies without passes and expect this same sort.
         EXPECT_EQ(s.sort, SHADER_SORT_ADDITIVE);
         EXPECT_EQ(s.features, 0u);
     }},
    {"detail", "{ map a\ndetail }", [](const Shader &s) { EXPECT_TRUE(P0(s).flags & SHADER_PASS_DETAIL); }},
};

}  // namespace

// Runs the table above. A failure inside check carries the text of its case through SCOPED_TRACE;
// without that, the rows could not be told apart, since each shader has the same name.
TEST_F(ShaderTest, EveryKeywordFamilyParsesIntoItsFields) {
    Images({"a"});
    for (const ScriptCase &c : kScriptCases) {
        SCOPED_TRACE(c.what);
        // The newline before the closing brace matters: a body that ends in a comment or an
        // unknown keyword would otherwise take the brace with it as the rest of its line.
        const Shader *s = Parse(std::string("test\n{\n") + c.body + "\n}\n");
        // This ASSERT stands in the test itself, so a null shader ends the whole run and not just
        // one case.
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name, "test");
        c.check(*s);
    }
}

// Compares image pointers with what the registry holds for a name and a set of flags. That makes
// both the choice of image and the flags passed on by the shader visible in one check.
TEST_F(ShaderTest, MapKeywordsFindImagesWithTheShadersFlags) {
    Images({"textures/a", "textures/b", "textures/c"});
    Scripts({{"maps.shader",
              "plain { { map textures/a.tga } }\n"
              "clamped { nomipmaps\n { clampmap textures/a } }\n"
              "picmip { nopicmip\n { map textures/b } }\n"
              "late { { map textures/c }\n nomipmaps }\n"
              "sky { skyparms - 0 -\n { map textures/a } }\n"
              "lm { { map $lightmap } }\n"
              "white { { map $whiteimage } { map *white } { map $particleimage } { map *particle } }\n"
              "missing { { map textures/nothing } }\n"
              "escape { { map ../../etc/passwd } { map c:/autoexec.bat } { map /textures/a } }\n"}});

    const Shader *s = R_Shader_Load("plain", 0, 0);
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("textures/a.tga", 0));
    EXPECT_EQ(s->passes[0].tcgen, TC_GEN_BASE);
    s = R_Shader_Load("clamped", 0, 0);
    // The three flags come from two places: clampmap gives the clamp flag, and nomipmaps ahead of
    // the pass gives the other two.
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("textures/a", IMAGE_CLAMP | IMAGE_NOMIPMAP | IMAGE_NOPICMIP));
    s = R_Shader_Load("picmip", 0, 0);
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("textures/b", IMAGE_NOPICMIP));
    // Flags count only when they come before the pass.
    s = R_Shader_Load("late", 0, 0);
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("textures/c", 0));
    s = R_Shader_Load("sky", 0, 0);
    // The skyparms line comes before the pass, so the shader already counts as a sky when its map
    // is loaded and the image gets the sky flag.
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("textures/a", IMAGE_SKY));

    s = R_Shader_Load("lm", 0, 0);
    // $lightmap names no file. The pass is only marked, its texture coordinates switch to the
    // lightmap set, and the frame pointer stays null, so code that walks the frames must expect
    // null there.
    EXPECT_TRUE(s->passes[0].flags & SHADER_PASS_LIGHTMAP);
    EXPECT_EQ(s->passes[0].tcgen, TC_GEN_LIGHTMAP);
    EXPECT_EQ(s->passes[0].animFrames[0], nullptr);

    s = R_Shader_Load("white", 0, 0);
    // Two spellings of each built-in image, with $ and with *, must give the same texture. The
    // count is asserted first because four passes are indexed below.
    ASSERT_EQ(s->numpasses, 4);
    EXPECT_EQ(s->passes[0].animFrames[0], r_whitetexture);
    EXPECT_EQ(s->passes[1].animFrames[0], r_whitetexture);
    EXPECT_EQ(s->passes[2].animFrames[0], r_particletexture);
    EXPECT_EQ(s->passes[3].animFrames[0], r_particletexture);

    // Cleared so that the message looked for below can only come from the load that follows.
    fake::ConsoleText().clear();
    s = R_Shader_Load("missing", 0, 0);
    EXPECT_EQ(s->passes[0].animFrames[0], r_notexture);
    EXPECT_NE(Console().find("Shader missing has a stage with no image: textures/nothing."), std::string::npos);

    // Names that would leave the search path never reach the registry; one
    // leading slash is the registry's to drop. The registry tries JPEG
    // first, so every name it is asked for shows in one message.
    fake::ConsoleText().clear();
    s = R_Shader_Load("escape", 0, 0);
    EXPECT_EQ(s->passes[0].animFrames[0], r_notexture);
    EXPECT_EQ(s->passes[1].animFrames[0], r_notexture);
    ASSERT_NE(s->passes[2].animFrames[0], nullptr);
    EXPECT_EQ(s->passes[2].animFrames[0], rtest::FindImage("/textures/a", 0));
    const std::string asked = Console();
    // Three maps were named, but just one may reach the registry. The first message must be for
    // textures/a.jpg, and the search starting one character later must find no second one.
    const std::size_t first = asked.find("Bad jpeg file ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(asked.find("Bad jpeg file textures/a.jpg"), first);
    EXPECT_EQ(asked.find("Bad jpeg file ", first + 1), std::string::npos) << asked;
}

// Covers the frame limit, the whole-number rate, and a missing image in the middle of a sequence.
TEST_F(ShaderTest, AnimatedMapsCutTheRateAndKeepSixteenFrames) {
    Images({"anim/a", "anim/b"});
    std::string many;
    // Eighteen names are two more than a pass can hold, so the parser has to read and drop the
    // last two.
    for (int i = 0; i < 18; i++)
        many += " anim/a";
    Scripts({{"anim.shader", "two { { animmap 7.9 anim/a anim/b } }\n"
                             "many { { animMap 2" + many + "\nblendfunc add } }\n"
                             "gap { { animclampmap 10 anim/a anim/none anim/b } }\n"}});

    const Shader *s = R_Shader_Load("two", 0, 0);
    EXPECT_TRUE(s->passes[0].flags & SHADER_PASS_ANIMMAP);
    // The rate is cut to a whole number and not rounded: 7.9 gives 7.
    EXPECT_EQ(s->passes[0].animFrequency, 7.0f);
    EXPECT_EQ(s->passes[0].animNumFrames, 2);
    EXPECT_EQ(s->passes[0].animFrames[1], rtest::FindImage("anim/b", 0));

    s = R_Shader_Load("many", 0, 0);
    // The two extra names are used up with their line. Were they left over, they would be taken as
    // unknown keywords.
    EXPECT_EQ(s->passes[0].animNumFrames, 16);
    EXPECT_TRUE(s->passes[0].flags & SHADER_PASS_BLEND);   // the next line is read as keywords

    fake::ConsoleText().clear();
    s = R_Shader_Load("gap", 0, 0);
    EXPECT_EQ(s->passes[0].animNumFrames, 3);
    EXPECT_EQ(s->passes[0].animFrames[0], rtest::FindImage("anim/a", IMAGE_CLAMP));
    // A missing frame keeps its place with the no-texture image, so the count stays at 3 and the
    // frames after it do not move up in time.
    EXPECT_EQ(s->passes[0].animFrames[1], r_notexture);
    EXPECT_NE(Console().find("Shader gap has an animmap with no image: anim/none."), std::string::npos);
}

// Covers the box names, the cloud height and the ownership of the sky record. The order matters,
// as dome counts build up from one load to the next.
TEST_F(ShaderTest, SkyParmsLoadBoxesOfSixFaces) {
    for (const char *side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
        Images({std::string("env/far_") + side});
        // The far set has all six faces, while the part set lacks "up". One missing face is enough
        // to test the rule for incomplete boxes.
        if (std::strcmp(side, "up") != 0)
            Images({std::string("env/part_") + side});
    }
    Scripts({{"sky.shader", "none { skyparms - 0 -\n { map $whiteimage\ndepthwrite } }\n"
                            "far { skyparms env/far 256 env/far }\n"
                            "partial { skyparms env/part - env/nothing }\n"
                            "short { skyparms env/far }\n"
                            "twice { skyparms env/far 100 -\nskyparms - 200 - }\n"}});

    const Shader *s = R_Shader_Load("none", 0, 0);
    EXPECT_TRUE(s->flags & SHADER_SKY);
    EXPECT_EQ(s->sort, SHADER_SORT_SKY);
    ASSERT_NE(s->skyParms, nullptr);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s->skyParms->farboxShaders[i], nullptr);
        EXPECT_EQ(s->skyParms->nearboxShaders[i], nullptr);
    }
    // One sky has been loaded so far, so one dome must be alive. This also ties the counter to one
    // block per sky, which the check on the second skyparms depends on.
    EXPECT_EQ(LiveDomes(), 1);
    // A height of 0 falls back to 512. The "partial" sky below gets the same from a dash.
    EXPECT_FLOAT_EQ(DomeHeight(s), 512.0f);
    // A sky never writes depth, whatever its passes say.
    EXPECT_FALSE(s->flags & SHADER_DEPTHWRITE);
    EXPECT_FALSE(s->passes[0].flags & SHADER_PASS_DEPTHWRITE);

    // A value that differs from the starting one, so that the stamps on the faces can be
    // recognised below.
    r_registrationSequence = 5;
    s = R_Shader_Load("far", 0, 0);
    EXPECT_FLOAT_EQ(DomeHeight(s), 256.0f);
    // The order of the face slots. Whatever reads farboxShaders and nearboxShaders by index
    // depends on it, so a change here shows as faces in the wrong place.
    static const char *const order[] = {"env/far_rt", "env/far_bk", "env/far_lf", "env/far_ft", "env/far_up", "env/far_dn"};
    for (int i = 0; i < 6; i++) {
        const Shader *face = s->skyParms->farboxShaders[i];
        ASSERT_NE(face, nullptr);
        EXPECT_STREQ(face->name, order[i]);
        // Loading the sky stamps its faces with the current registration, although R_Shader_Load
        // does not stamp the shader it returns.
        EXPECT_EQ(face->registrationSequence, 5);
        EXPECT_EQ(face->sort, SHADER_SORT_SKY);
        EXPECT_EQ(face->passes[0].animFrames[0], rtest::FindImage(order[i], IMAGE_CLAMP | IMAGE_NOMIPMAP));
        // Both boxes name env/far, so the near box must share the shaders already made for the far
        // box. Loading a face by name gives that same pointer.
        EXPECT_EQ(s->skyParms->nearboxShaders[i], R_Shader_Load(order[i], 0, 0));
    }

    // A far box missing a face is dropped; a near box keeps the no-texture image.
    s = R_Shader_Load("partial", 0, 0);
    // The two boxes treat a missing image differently. The far box has five good faces but loses
    // all six, while the near box has none and still gets six shaders.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s->skyParms->farboxShaders[i], nullptr);
        ASSERT_NE(s->skyParms->nearboxShaders[i], nullptr);
        EXPECT_EQ(s->skyParms->nearboxShaders[i]->passes[0].animFrames[0], r_notexture);
    }
    EXPECT_FLOAT_EQ(DomeHeight(s), 512.0f);

    // A line that ends early names no near box.
    s = R_Shader_Load("short", 0, 0);
    EXPECT_NE(s->skyParms->farboxShaders[0], nullptr);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(s->skyParms->nearboxShaders[i], nullptr);

    // A second skyparms frees the first record.
    const int domes = LiveDomes();
    s = R_Shader_Load("twice", 0, 0);
    EXPECT_EQ(LiveDomes(), domes + 1);
    // The second line replaces the first as a whole: its height of 200 wins over 100, and its dash
    // removes the far box that the first line had set.
    EXPECT_FLOAT_EQ(DomeHeight(s), 200.0f);
    EXPECT_EQ(s->skyParms->farboxShaders[0], nullptr);
}

// Follows a video pass from parsing through starting, advancing and uploading to the restart at
// the end of registration. The recorded calls show the exact order in which the decoder is driven.
TEST_F(ShaderTest, VideoMapsOwnADecoderAndRunEveryFrame) {
    // The pack holds just the intro video, so "missing" and "two" parse normally but fail when
    // they are started.
    StartWithPacks({{"pak0.pk3", {zipw::Stored("video/intro.RoQ", roqw::GreyVideo(16, 16, 4))}}});
    Images({"a"});
    Scripts({{"video.shader", "tv { { videomap intro.roq } { map a\nblendfunc add } }\n"
                              "broken { { videomap missing } }\n"
                              "sneaky { { videomap c:/autoexec } }\n"
                              "again { { videomap one\nvideomap two } }\n"}});

    Shader *tv = R_RegisterShader("tv");
    ASSERT_NE(tv->passes[0].cin, nullptr);
    // The name in the script loses its extension and gets the video/ folder and .RoQ instead, so
    // "intro.roq" becomes "video/intro.RoQ".
    EXPECT_STREQ(tv->passes[0].cin->name, "video/intro.RoQ");
    // A frame count of -1 marks a video that has not started. Parsing only sets up the decoder;
    // the first R_RunCinematicShaders starts it.
    EXPECT_EQ(tv->passes[0].cin->frame_count, -1);
    EXPECT_TRUE(tv->passes[0].flags & SHADER_PASS_VIDEOMAP);
    EXPECT_TRUE(tv->flags & SHADER_VIDEOMAP);
    // A video pass is never folded with the next.
    EXPECT_EQ(tv->passes[0].numMergedPasses, 1);

    Shader *broken = R_RegisterShader("broken");
    const Shader *sneaky = R_RegisterShader("sneaky");
    // A name with a drive prefix is refused while parsing, so the pass gets neither a decoder nor
    // the video flag, and the run below makes no call for it.
    EXPECT_EQ(sneaky->passes[0].cin, nullptr);
    EXPECT_FALSE(sneaky->passes[0].flags & SHADER_PASS_VIDEOMAP);
    const Shader *again = R_RegisterShader("again");
    // A second videomap in one pass replaces the first, so the pass ends up with a single decoder.
    EXPECT_STREQ(again->passes[0].cin->name, "video/two.RoQ");

    // Loading may already have closed videos, so the record is emptied to hold just the calls of
    // the two runs.
    videocalls::Calls().clear();
    R_RunCinematicShaders();
    R_RunCinematicShaders();
    // The first run goes through the shaders in table order. A good video is closed, started and
    // advanced; a failed one is closed, started and closed again. The last entry is the whole
    // second run: the intro only advances, and the failed videos are not tried again.
    const std::vector<std::string> expected = {
        "close video/intro.RoQ", "start video/intro.RoQ", "advance video/intro.RoQ",
        "close video/missing.RoQ", "start video/missing.RoQ", "close video/missing.RoQ",
        "close video/two.RoQ", "start video/two.RoQ", "close video/two.RoQ",
        "advance video/intro.RoQ"};
    EXPECT_EQ(videocalls::Calls(), expected);
    // A file that does not start drops the video for good.
    EXPECT_EQ(broken->passes[0].cin, nullptr);
    EXPECT_FALSE(broken->passes[0].flags & SHADER_PASS_VIDEOMAP);

    R_UploadCinematicShader(tv);
    // The upload puts the decoded frame in animFrames[0] under the name of the video, so later
    // code can treat it like any other image.
    Image *frame = tv->passes[0].animFrames[0];
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ(frame->name, "video/intro.RoQ");

    // An end of registration that keeps the shader restarts its video and
    // keeps the frame's image.
    r_registrationSequence++;
    // Stamping the shader by hand is what keeps it through the next call. The frame's image is not
    // stamped here, so its new number below has to come from R_FreeUnusedShaders.
    tv->registrationSequence = r_registrationSequence;
    R_FreeUnusedShaders();
    EXPECT_EQ(tv->passes[0].cin->frame_count, -1);
    EXPECT_EQ(frame->registrationSequence, r_registrationSequence);
}

// Sets up the same names in several places to fix the order of reading: within a file, between
// files of a pack, and between packs and loose files.
TEST_F(ShaderTest, TheFirstDefinitionReadWins) {
    // Packs list their scripts by name, then loose files follow.
    StartWithPacks({{"pak0.pk3",
                     {zipw::Stored("scripts/b.shader", "dup { nopicmip }\nonly_b { polygonoffset }\n"),
                      zipw::Stored("scripts/a.shader", "dup { cull none }\ndup { nomipmaps }\n")}}});
    Scripts({{"c.shader", "dup { portal }\nonly_b { portal }\nloose { cull back }\n"}});

    const ShaderCacheEntry *entry = R_FindShaderCacheEntry("DUP");
    ASSERT_NE(entry, nullptr);
    // The lookup ignores case, and the entry keeps the file name without its folder. The pack
    // stores b.shader first, so finding a.shader shows that the scripts are sorted by name.
    EXPECT_STREQ(entry->filename, "a.shader");
    const Shader *dup = R_Shader_Load("dup", 0, 0);
    // The mask 0x78 joins the 0x60 and 0x18 used in the table above, so it would show culling as
    // well as either mipmap flag from the losing definitions.
    EXPECT_EQ(dup->flags & 0x78u, 0u);   // cull none only: neither later definition
    // The loose file defines dup as a portal, which would change the sort. Additive is the result
    // for a body without passes.
    EXPECT_EQ(dup->sort, SHADER_SORT_ADDITIVE);
    EXPECT_TRUE(R_Shader_Load("only_b", 0, 0)->flags & SHADER_POLYGONOFFSET);
    EXPECT_TRUE(R_Shader_Load("loose", 0, 0)->flags & SHADER_CULL_BACK);
    EXPECT_STREQ(R_FindShaderCacheEntry("loose")->filename, "c.shader");
}

// The cache stores where each body starts and skips to its end. The names that are missing are as
// important as those found, since a wrong skip would turn words from a body into shaders.
TEST_F(ShaderTest, TheCacheSkipsBodiesAndBrokenBlocks) {
    Scripts({{"cache.shader",
              "first\n{\n  { map a { nested } }\n}\n"
              // No opening brace: the word after the name is taken as one,
              // and the block runs until the braces balance.
              "bare nopicmip }\n"
              "swallowed { polygonoffset } }\n"
              "// a comment between shaders\n"
              "third { cull none }\n"
              "last { { map b }\n"}});   // the text ends inside the block
    for (const char *name : {"first", "bare", "third", "last"})
        EXPECT_NE(R_FindShaderCacheEntry(name), nullptr) << name;
    // "nested" and "nopicmip" are words inside blocks. "swallowed" is taken into the block of
    // "bare", which runs on past its own line; that "third" is found shows that the skip ended in
    // the right place.
    for (const char *name : {"nopicmip", "nested", "swallowed"})
        EXPECT_EQ(R_FindShaderCacheEntry(name), nullptr) << name;
    // Loading "third" also checks that the stored position points at its own body after the broken
    // blocks before it.
    EXPECT_EQ(R_Shader_Load("third", 0, 0)->flags & 0x60u, 0u);

    // A body that does not open with a brace is the lightmapped default,
    // whatever type was asked for.
    const Shader *bare = R_Shader_Load("bare", SHADER_2D, 0);
    ASSERT_EQ(bare->numpasses, 2);
    EXPECT_TRUE(bare->passes[0].flags & SHADER_PASS_LIGHTMAP);
    EXPECT_EQ(bare->sort, SHADER_SORT_OPAQUE);

    // An unfinished block keeps what it read.
    const Shader *last = R_Shader_Load("last", 0, 0);
    EXPECT_EQ(last->numpasses, 1);
}

// A name is shortened before it is looked up, so different requests may lead to the same shader.
// The tests compare pointers to prove that no second copy was made.
TEST_F(ShaderTest, NamesAreCutAtTheirDotAndAt63Characters) {
    const std::string long_name(70, 'x');
    Scripts({{"names.shader", "textures/Foo { cull none }\n" + long_name + " { polygonoffset }\n"}});

    Shader *first = R_Shader_Load("textures/foo.tga", 0, 0);
    // The stored name follows the request, without its extension, while the script spells it
    // "Foo". The script body was still found, as the cull check shows.
    EXPECT_STREQ(first->name, "textures/foo");
    EXPECT_EQ(first->flags & 0x60u, 0u);
    // The type is not part of the key: a shader that is already loaded is returned whatever type
    // is asked for, and the same holds for R_RegisterPic.
    EXPECT_EQ(R_Shader_Load("TEXTURES/FOO", SHADER_2D, 0), first);
    EXPECT_EQ(R_RegisterPic("textures/foo.jpg"), first);

    Shader *cut = R_Shader_Load(long_name.c_str(), 0, 0);
    EXPECT_EQ(std::strlen(cut->name), 63u);
    EXPECT_TRUE(cut->flags & SHADER_POLYGONOFFSET);
    // The request has 72 characters and the first one had 70, but both are equal in their first
    // 63, so they give the same shader.
    EXPECT_EQ(R_Shader_Load((long_name + "yy").c_str(), 0, 0), cut);

    // An empty name gets a name of its own, so its slot never looks free.
    Shader *empty = R_Shader_Load("", SHADER_2D, 0);
    EXPECT_NE(empty->name[0], '\0');
    EXPECT_EQ(R_Shader_Load(nullptr, SHADER_2D, 0), empty);
    EXPECT_NE(R_Shader_Load("other", 0, 0), empty);
}

// The ninth pass has to be read to its closing brace, or the keywords after it would be misread,
// but nothing in it may take effect.
TEST_F(ShaderTest, ANinthPassIsParsedAndDropped) {
    Images({"a"});
    std::string text = "nine {\n";
    for (int i = 0; i < 8; i++)
        text += " { map a\nblendfunc add }\n";
    // The dropped pass is filled with keywords that also act outside a pass: a video owns a
    // decoder, and depth writing sets a flag on the shader. Each would leave a visible mark if it
    // got through.
    text += " { videomap late\ndepthwrite\nblendfunc gl_one gl_zero }\n nopicmip\n}\n";
    Scripts({{"nine.shader", text}});
    const Shader *s = R_Shader_Load("nine", 0, 0);
    EXPECT_EQ(s->numpasses, 8);
    // Nothing of the dropped pass reached the shader, and it keeps reading
    // what follows.
    EXPECT_FALSE(s->flags & (SHADER_DEPTHWRITE | SHADER_VIDEOMAP));
    EXPECT_TRUE(s->flags & SHADER_NOPICMIP);
    // Guards against the dropped pass being parsed into one of the eight kept slots, where its
    // decoder would then belong to the wrong pass.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(s->passes[i].cin, nullptr);
    EXPECT_EQ(s->sort, SHADER_SORT_ADDITIVE);
}

// The third argument of R_Shader_Load asks for the built-in default of the given type, even when a
// script has the name. For a model that means diffuse lighting and front culling, although the
// script says "cull none".
TEST_F(ShaderTest, ForceDefaultIgnoresTheScript) {
    Images({"scripted"});
    Scripts({{"s.shader", "scripted { cull none\n { map a } }\n"}});
    const Shader *s = R_Shader_Load("scripted", SHADER_MD3, 1);
    EXPECT_EQ(s->passes[0].rgbgen, RGB_GEN_LIGHTING_DIFFUSE);
    EXPECT_TRUE(s->flags & SHADER_CULL_FRONT);
}

TEST_F(ShaderTest, NoScriptsAtAllIsADropError) {
    StartWithPacks({});
    // The shader code is shut down first so that R_InitShaders starts from nothing. The scripts
    // folder must be gone before that call, since the cache is built there.
    R_ShutdownShaders();
    std::filesystem::remove_all(testutil::EnterTempGameDir() + "/basecrv/scripts");
    fake::ConsoleText().clear();
    EXPECT_THROW(R_InitShaders(), ComAbortFrame);
    EXPECT_NE(Console().find("Could not find any shaders!"), std::string::npos);
}

// Registration works by stamps: each register call writes the current number, and
// R_FreeUnusedShaders releases the shaders with an older one. The test runs two registrations and
// checks shaders, images, sky data and videos.
TEST_F(ShaderTest, RegistrationStampsAndTheEndFreesTheRest) {
    Images({"img/a", "img/b", "img/c", "pics/kept", "pics/stale"});
    Scripts({{"reg.shader", "anim { { animmap 5 img/a img/b } { map $lightmap } { map img/c } }\n"
                            "sky { skyparms - 0 - }\n"
                            "video { { videomap v } }\n"}});
    r_registrationSequence = 2;
    Shader *anim = R_RegisterShader("anim");
    Shader *kept = R_RegisterPic("pics/kept");
    Shader *sky = R_Shader_Load("sky", 0, 0);
    Shader *video = R_Shader_Load("video", 0, 0);
    Shader *stale = R_RegisterSkin("pics/stale");
    EXPECT_EQ(sky->registrationSequence, 0);   // R_Shader_Load alone stamps nothing
    EXPECT_EQ(anim->registrationSequence, 2);
    EXPECT_EQ(stale->registrationSequence, 2);

    // The next registration touches anim and kept only.
    r_registrationSequence = 3;
    EXPECT_EQ(R_RegisterShader("anim"), anim);
    EXPECT_EQ(R_RegisterPic("pics/kept"), kept);
    // Both the dome count and the call record are taken just before the freeing call, so the
    // checks below see its effect alone.
    const int domesBefore = LiveDomes();
    videocalls::Calls().clear();
    R_FreeUnusedShaders();

    EXPECT_STREQ(anim->name, "anim");
    EXPECT_STREQ(kept->name, "pics/kept");
    // Keeping a shader must also renew its images, or they would look unused. The lightmap pass in
    // the middle has no image and must not stop the walk before img/c, and both frames of the
    // animation count.
    for (const char *name : {"img/a", "img/b", "img/c"})
        EXPECT_EQ(rtest::FindImage(name, 0)->registrationSequence, 3) << name;
    EXPECT_EQ(rtest::FindImage("pics/kept", IMAGE_NOMIPMAP | IMAGE_NOPICMIP)->registrationSequence, 3);
    // The image of the freed shader keeps its old number, so it still reads as unused.
    EXPECT_EQ(rtest::FindImage("pics/stale", 0)->registrationSequence, 2);

    // Freed slots are empty; their sky and video went with them.
    EXPECT_EQ(sky->name[0], '\0');
    EXPECT_EQ(video->name[0], '\0');
    EXPECT_EQ(stale->name[0], '\0');
    EXPECT_EQ(LiveDomes(), domesBefore - 1);
    // Exactly one close: the video belongs to its pass and is released once, when the shader is
    // freed.
    EXPECT_EQ(videocalls::Calls(), std::vector<std::string>{"close video/v.RoQ"});

    // Asked for again, a freed shader is built anew from the cache.
    Shader *again = R_RegisterShader("sky");
    EXPECT_TRUE(again->flags & SHADER_SKY);
}

// Fills the table to the last slot, checks the error, and then checks that lookups and reuse still
// work. It counts on starting with an empty table, so that pic0 sits in slot 0 and pic5 in slot 5.
TEST_F(ShaderTest, TheShaderLimitIsADropErrorThatLeavesTheTableWhole) {
    Scripts({{"one.shader", "one { nopicmip }\n"}});
    char name[32];
    for (int i = 0; i < MAX_SHADERS; i++) {
        std::snprintf(name, sizeof name, "pic%d", i);
        R_Shader_Load(name, SHADER_2D, 0);
    }
    fake::ConsoleText().clear();
    EXPECT_THROW(R_Shader_Load("one more", SHADER_2D, 0), ComAbortFrame);
    EXPECT_NE(Console().find("R_Shader_Load: Shader limit exceeded."), std::string::npos);
    // Known names are still found, and a freed slot takes the next one.
    EXPECT_STREQ(R_Shader_Load("PIC17", 0, 0)->name, "pic17");
    r_registrationSequence = 9;
    // Only pic5 gets the new number, so the call below frees all the others.
    R_RegisterPic("pic5");
    R_FreeUnusedShaders();
    Shader *next = R_Shader_Load("one more", SHADER_2D, 0);
    // The first free slot is used, which is now slot 0. The shader that was kept has not moved,
    // since callers hold pointers into the table.
    EXPECT_EQ(next, &r_shaders[0]);
    EXPECT_EQ(R_Shader_Load("pic5", 0, 0), &r_shaders[5]);
}

TEST_F(ShaderTest, AnErrorWhileLoadingLeavesNoHalfBuiltShader) {
    // The sky faces need slots the table no longer has: the drop error
    // unwinds through the half-parsed shader.
    Scripts({{"err.shader", "bad { { videomap v }\n skyparms env/x 0 - }\n"}});
    char name[32];
    // Leaves one slot, which "bad" takes itself. Its skyparms line then asks for face shaders
    // while "bad" is still being parsed, and there is no room for them.
    for (int i = 0; i < MAX_SHADERS - 1; i++) {
        std::snprintf(name, sizeof name, "fill%d", i);
        R_Shader_Load(name, SHADER_2D, 0);
    }
    videocalls::Calls().clear();
    EXPECT_THROW(R_Shader_Load("bad", 0, 0), ComAbortFrame);
    // The slot must read as free again after the error. A name left in it would make later
    // requests find a shader that was never finished.
    EXPECT_EQ(r_shaders[MAX_SHADERS - 1].name[0], '\0');
    EXPECT_EQ(LiveDomes(), 0);
    // The decoder was created before the error, so it has to be closed during the unwinding, and
    // just once.
    EXPECT_EQ(videocalls::Calls(), std::vector<std::string>{"close video/v.RoQ"});
    // The slot serves again.
    EXPECT_EQ(R_Shader_Load("good", SHADER_2D, 0), &r_shaders[MAX_SHADERS - 1]);
}
