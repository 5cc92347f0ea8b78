// The back end against a recording GL: batching and its limits, the calls
// of one batch drawn through three passes (on one unit, folded onto two,
// combined), the fog pass, a full batch of 4,096 vertices, the strip
// fallback, outlines, dynamic lights, deform-only draws and the counters.

#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_shader.h"
#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/shader_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Feeds small hand-made meshes to the batcher, draws them, and compares the recorded GL calls, the
// contents of r_batch and the speed counters with exact expectations. A typical test writes a
// shader script, loads the shader, batches a mesh with that shader's features, clears the record
// and then draws one entry, so the record holds only what the draw sent. The batch, the counters,
// the view and the refdef are globals shared by all tests; SetUp puts them back to known values
// before each one. Capabilities have to be set before a shader is loaded, because loading picks
// the pass renderer.
class BackendTest : public ShaderTest {
protected:
    void SetUp() override {
        StartWithPacks({});
        // Registered before the draws, as at a level's load: the shaders
        // find them without an upload, and the caches start empty.
        for (const char *name : {"textures/wall", "textures/glow", "textures/detail"}) {
            // The file has to be there before the registration in this same loop looks for it; a
            // missing image would stop the set-up at the assertion.
            rtest::WriteImage(name, 255, 255, 255);
            ASSERT_NE(R_RegisterImage(name, 0), nullptr) << name;
        }
        // True gives a GL with compiled vertex arrays, so draws appear as lock, glDrawElements and
        // unlock. The strip test installs again with false.
        glrec::Install(true);
        R_InitBackend();
        // Tests compare absolute counts, so nothing counted before the test body may remain.
        r_speedsCounters = BackendSpeeds{};
        glrec::Clear();
        currentEntity = nullptr;
        currentModel = nullptr;
        in2D = 0;
        r_refdef.time = 2.0f;
        VectorClear(viewOrigin);
        // Looking down the negative z axis puts the strips, which lie at z -8, in front of the
        // viewer. The fog distances depend on this direction.
        VectorSet(viewForward, 0, 0, -1);
    }

    // n vertices in a row along x, joined as a fan of triangles.
    struct Strip {
        // Owns the arrays that mesh points into. A copied Strip would carry a mesh that still
        // points at the arrays of the one it was copied from, so tests copy only the Mesh and keep
        // the Strip alive.
        std::vector<float> xyz, st;
        std::vector<byte> colours;
        std::vector<std::int32_t> elems;
        Mesh mesh{};
        explicit Strip(int n) {
            for (int i = 0; i < n; i++) {
                // Four floats a vertex, the fourth being 1, to match vec4_t. The y of 0, 1, 0, 1
                // keeps the row from collapsing into a line, so the triangles have an area.
                xyz.insert(xyz.end(), {static_cast<float>(i), static_cast<float>(i % 2), -8.0f, 1.0f});
                st.insert(st.end(), {static_cast<float>(i), 0.5f});
                // Red carries the vertex number, so a test can tell which vertex a copied colour
                // came from. It wraps past 255, which matters only to the long strips.
                colours.insert(colours.end(), {static_cast<byte>(i), 0, 0, 255});
            }
            // n vertices give n - 2 triangles: 4 give 0 1 2 and 0 2 3, which is 6 elements, and
            // 1024 give 3066.
            for (int i = 1; i + 1 < n; i++)
                elems.insert(elems.end(), {0, i, i + 1});
            // Filled in last, since the inserts above may move the vectors' storage and leave
            // earlier pointers dangling. Texture and lightmap coordinates share one array.
            mesh = Mesh{n, reinterpret_cast<vec4_t *>(xyz.data()), nullptr, reinterpret_cast<vec2_t *>(st.data()),
                        reinterpret_cast<vec2_t *>(st.data()), reinterpret_cast<byte_vec4_t *>(colours.data()),
                        static_cast<std::int32_t>(elems.size()), elems.data()};
        }
    };

    Strip quad{4};

    // Only the members the draw tests vary are set; the rest stay zero. Bit n of dlights picks
    // entry n of the refdef's dynamic lights.
    static MeshListEntry Entry(Shader *shader, Fog *fog = nullptr, unsigned dlights = 0) {
        MeshListEntry e{};
        e.shader = shader;
        e.fog = fog;
        e.dlightBits = dlights;
        return e;
    }

    // The named shader of a script, with a quad batched for it and the
    // record cleared.
    Shader *Batched(const std::string &script, const char *name) {
        // The script must be in place before the load, and the record is cleared last so that it
        // starts with the draw's own calls.
        Scripts({{"s.shader", script}});
        Shader *shader = R_Shader_Load(name, 0, 0);
        R_ResetBatch();
        R_BatchMesh(&quad.mesh, shader->features);
        glrec::Clear();
        return shader;
    }

    // Texture numbers are given out at registration, so the expected line is built from the image
    // found now. The flags have to be the 0 used in SetUp, and the image must already be
    // registered, as the result is dereferenced unchecked.
    static std::string Bind(const char *image) {
        return "bind " + std::to_string(rtest::FindImage(image, 0)->texnum);
    }
};

// Three passes as the maps have them: lightmap, the wall filtered over it,
// a glow added on top.
constexpr const char *kThreePasses =
    "three {\n { map $lightmap }\n { map textures/wall\nblendfunc filter }\n"
    " { map textures/glow\nblendfunc add } }\n";

}  // namespace

TEST_F(BackendTest, BatchingOffsetsElementsAndCopiesWhatTheFeaturesAsk) {
    // The second mesh starts at vertex 4, so its elements 0 1 2 must come out as 4 5 6; the counts
    // are 4 + 3 vertices and 6 + 3 elements.
    Strip a(4), b(3);
    R_ResetBatch();
    R_BatchMesh(&a.mesh, MF_STCOORDS | MF_COLORS);
    R_BatchMesh(&b.mesh, MF_STCOORDS);
    EXPECT_EQ(r_batch.numVerts, 7);
    EXPECT_EQ(r_batch.numIndexes, 9);
    // After the second mesh the colours bit is gone from the features, though the first mesh's
    // colours are still in the array, as the check of colors[3] shows.
    EXPECT_EQ(r_batch.features, MF_STCOORDS);
    const std::int32_t expected[9] = {0, 1, 2, 0, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(r_batch.indexes, expected, sizeof expected), 0);
    // Batch vertex 5 is vertex 1 of the second mesh, so its x is 1; vertex 6 is its vertex 2, with
    // s of 2.
    EXPECT_EQ(r_batch.xyz[5][0], 1.0f);
    EXPECT_EQ(r_batch.st[6][0], 2.0f);
    EXPECT_EQ(r_batch.colors[3][0], 3);
    // The write positions move only for arrays that were asked for: 7 texture coordinates, no
    // lightmap ones.
    EXPECT_EQ(r_batch.stWrite, 7);
    EXPECT_EQ(r_batch.lmstWrite, 0);
    EXPECT_EQ(r_speedsCounters.verts, 7);

    // By pointer: elements and coordinates are the mesh's own.
    R_ResetBatch();
    R_BatchMesh(&a.mesh, MF_NONBATCHED | MF_STCOORDS | MF_LMCOORDS);
    EXPECT_EQ(r_batch.indexPointer, a.mesh.indexes);
    EXPECT_EQ(r_batch.stPointer, a.mesh.stArray);
    EXPECT_EQ(r_batch.lmstPointer, a.mesh.lmstArray);
    EXPECT_EQ(r_batch.numIndexes, 6);
    // The reset must turn the pointers back to the batch's own arrays, or the next copied mesh
    // would be drawn with the elements and coordinates of the previous one.
    R_ResetBatch();
    EXPECT_EQ(r_batch.indexPointer, r_batch.indexes);
    EXPECT_EQ(r_batch.stPointer, r_batch.st);

    // A mesh without elements or positions adds nothing.
    Mesh none = a.mesh;
    none.indexes = nullptr;
    R_BatchMesh(&none, MF_STCOORDS);
    none = a.mesh;
    none.xyzArray = nullptr;
    R_BatchMesh(&none, MF_STCOORDS);
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_EQ(r_batch.numIndexes, 0);
}

TEST_F(BackendTest, AFullBatchOf4096VerticesIsDrawnWholeAndWhatIsPastItIsCut) {
    Scripts({{"s.shader", "plain { { map textures/wall } }\n"}});
    Shader *shader = R_Shader_Load("plain", 0, 0);
    // Four of these make 4 * 1024 = 4096 vertices, exactly the limit, so the fourth has to be
    // taken whole.
    Strip quarter(1024);
    R_ResetBatch();
    for (int i = 0; i < 4; i++)
        R_BatchMesh(&quarter.mesh, shader->features);
    ASSERT_EQ(r_batch.numVerts, MAX_ARRAY_VERTS);
    const int full = r_batch.numIndexes;
    // Each quarter brings 1022 triangles of 3 elements, 12264 in all, the count the draw call
    // further down must show.
    EXPECT_EQ(full, 4 * 1022 * 3);
    // Appended anyway, a mesh that does not fit adds no vertex, and no
    // element that would point past the arrays.
    R_BatchMesh(&quarter.mesh, shader->features);
    EXPECT_EQ(r_batch.numVerts, MAX_ARRAY_VERTS);
    EXPECT_EQ(r_batch.numIndexes, full);
    for (int i = 0; i < r_batch.numIndexes; i++)
        ASSERT_LT(r_batch.indexes[i], MAX_ARRAY_VERTS);
    // Past half of what fits, only the triangles inside the arrays stay.
    R_ResetBatch();
    // 4000 vertices leave room for 96. Of the next fan, the triangles 0, i, i + 1 with i + 1 at
    // most 95 survive, so i runs from 1 to 94 and 94 triangles are added to the first 3998.
    Strip most(4000);
    R_BatchMesh(&most.mesh, 0);
    R_BatchMesh(&quarter.mesh, 0);
    EXPECT_EQ(r_batch.numVerts, MAX_ARRAY_VERTS);
    EXPECT_EQ(r_batch.numIndexes, 3998 * 3 + 94 * 3);
    for (int i = 0; i < r_batch.numIndexes; i++)
        ASSERT_LT(r_batch.indexes[i], MAX_ARRAY_VERTS);
    // Elements are cut to the array too.
    R_ResetBatch();
    // 30 elements more than the array holds, all of them 0, so only the limit on elements is at
    // work and not the one on vertices.
    std::vector<std::int32_t> many(MAX_ARRAY_INDEXES + 30, 0);
    R_BatchElements(many.data(), static_cast<int>(many.size()), 0);
    EXPECT_EQ(r_batch.numIndexes, MAX_ARRAY_INDEXES);

    // The steps above left a cut batch behind, so the full one is built again for the draw.
    R_ResetBatch();
    for (int i = 0; i < 4; i++)
        R_BatchMesh(&quarter.mesh, shader->features);
    glrec::Clear();
    MeshListEntry e = Entry(shader);
    R_DrawMeshEntry(&e, 0);
    const Lines calls = glrec::Calls();
    // The lock has to span every vertex the elements can name, here 0 to 4095.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "glLockArraysEXT(0, 4096)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "glDrawElements(GL_TRIANGLES, 12264, GL_UNSIGNED_INT)"),
              calls.end());
    EXPECT_EQ(calls.back(), "glUnlockArraysEXT()");
    EXPECT_EQ(r_batch.numVerts, 0);
    // 4 * 1022 triangles in one pass. Triangles and flushes are counted by the draw, so the
    // batches above that were reset undrawn add nothing, whereas vertices are counted when they
    // are batched.
    EXPECT_EQ(r_speedsCounters.tris, 4088);
    EXPECT_EQ(r_speedsCounters.flushes, 1);
}

TEST_F(BackendTest, ThreePassesOnOneUnitSetOnlyWhatChanges) {
    Scripts({{"s.shader", kThreePasses}});
    Shader *shader = R_Shader_Load("three", 0, 0);
    ASSERT_EQ(shader->numpasses, 3);
    R_ResetBatch();
    R_BatchMesh(&quad.mesh, shader->features);
    glrec::Clear();
    MeshListEntry e = Entry(shader);
    R_DrawMeshEntry(&e, 0);
    // The part each pass repeats: the constant colour, then the coordinate array switched on for
    // the draw and off again after it.
    const Lines draw = {"glColor4ubv(255, 255, 255, 255)", "glTexCoordPointer(2, GL_FLOAT, 0)",
                        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                        "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)",
                        "glDisableClientState(GL_TEXTURE_COORD_ARRAY)"};
    Lines expected = {
        // cull state and polygon offset
        "glEnable(GL_CULL_FACE)", "glCullFace(GL_FRONT)", "glDisable(GL_POLYGON_OFFSET_FILL)",
        "glLockArraysEXT(0, 4)",
        // the lightmap: no blend, depth written; no lightmap here, so the no-texture image
        "glDisable(GL_BLEND)", "glDisable(GL_ALPHA_TEST)", "glDepthFunc(GL_LEQUAL)", "glDepthMask(GL_TRUE)",
        "env GL_MODULATE", "bind " + std::to_string(r_notexture->texnum)};
    expected.insert(expected.end(), draw.begin(), draw.end());
    // the wall, filtered
    for (const std::string &line : {std::string("glEnable(GL_BLEND)"), std::string("glBlendFunc(GL_DST_COLOR, GL_ZERO)"),
                                    std::string("glDepthMask(GL_FALSE)"), Bind("textures/wall")})
        expected.push_back(line);
    // The glow sends only new blend factors and its image; blending on and depth writes off still
    // hold from the wall, and the alpha test and depth function from the lightmap.
    expected.insert(expected.end(), draw.begin(), draw.end());
    // the glow, added
    expected.push_back("glBlendFunc(GL_ONE, GL_ONE)");
    expected.push_back(Bind("textures/glow"));
    expected.insert(expected.end(), draw.begin(), draw.end());
    expected.push_back("glUnlockArraysEXT()");
    EXPECT_EQ(glrec::Calls(), expected);
    // One flush for each pass, and the quad's 2 triangles counted once per pass: 3 * 2 = 6.
    EXPECT_EQ(r_speedsCounters.flushes, 3);
    EXPECT_EQ(r_speedsCounters.tris, 6);

    // The next entry knows nothing of what the last one left: whatever was
    // set between them, each state is set again (texture state stays with
    // the image code's caches).
    zvglEnable(GL_BLEND);
    // No reset is needed first, because the finished draw emptied the batch.
    R_BatchMesh(&quad.mesh, shader->features);
    glrec::Clear();
    R_DrawMeshEntry(&e, 0);
    const Lines again = glrec::Calls();
    // Guards the iterator range below. The first eight lines are the culling, offset and lock
    // calls, followed by blend, alpha test, depth function and depth mask; the texture lines after
    // them may be left out by the caches.
    ASSERT_GE(again.size(), 8u);
    EXPECT_EQ(Lines(again.begin(), again.begin() + 8), Lines(expected.begin(), expected.begin() + 8));
}

TEST_F(BackendTest, TwoPassesFoldOntoTwoUnits) {
    // Has to come before the load: the shader's first pass gets its multitexture renderer there,
    // as the assertion below confirms.
    rtest::SetCapabilities(true, false, false, true);
    Scripts({{"s.shader", kThreePasses}});
    Shader *shader = R_Shader_Load("three", 0, 0);
    ASSERT_EQ(shader->passes[0].renderer, R_DrawPassMultitexture);
    R_ResetBatch();
    R_BatchMesh(&quad.mesh, shader->features);
    glrec::Clear();
    MeshListEntry e = Entry(shader);
    R_DrawMeshEntry(&e, 0);
    // Unit 1 is switched off before the record returns to unit 0. If its texturing stayed on, the
    // glow, drawn on unit 0 alone, would be multiplied by the wall as well.
    const Lines expected = {
        "glEnable(GL_CULL_FACE)", "glCullFace(GL_FRONT)", "glDisable(GL_POLYGON_OFFSET_FILL)",
        "glLockArraysEXT(0, 4)",
        // the lightmap and the wall on units 0 and 1: blending is on, the
        // lightmap's factors are one and zero
        "glEnable(GL_BLEND)", "glBlendFunc(GL_ONE, GL_ZERO)", "glDisable(GL_ALPHA_TEST)", "glDepthFunc(GL_LEQUAL)",
        "glDepthMask(GL_TRUE)", "env GL_MODULATE", "unit 1", "env GL_MODULATE", "unit 0",
        "bind " + std::to_string(r_notexture->texnum), "glTexCoordPointer(2, GL_FLOAT, 0)",
        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)", "glColor4ubv(255, 255, 255, 255)", "unit 1",
        Bind("textures/wall"), "glEnable(GL_TEXTURE_2D)", "glTexCoordPointer(2, GL_FLOAT, 0)",
        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)", "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)",
        "glDisable(GL_TEXTURE_2D)", "glDisableClientState(GL_TEXTURE_COORD_ARRAY)", "unit 0",
        "glDisableClientState(GL_TEXTURE_COORD_ARRAY)",
        // the glow alone on unit 0
        "glBlendFunc(GL_ONE, GL_ONE)", "glDepthMask(GL_FALSE)", Bind("textures/glow"),
        "glColor4ubv(255, 255, 255, 255)", "glTexCoordPointer(2, GL_FLOAT, 0)",
        "glEnableClientState(GL_TEXTURE_COORD_ARRAY)", "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)",
        "glDisableClientState(GL_TEXTURE_COORD_ARRAY)", "glUnlockArraysEXT()"};
    EXPECT_EQ(glrec::Calls(), expected);
    // Three passes but two draws: the folded pair counts as one flush.
    EXPECT_EQ(r_speedsCounters.flushes, 2);
}

TEST_F(BackendTest, CombineUnitsEvaluateTheBlendInside) {
    // A decal pass over a replacing one, and a pass whose blend has no
    // environment (combine4 evaluates it in the unit).
    rtest::SetCapabilities(true, true, true, true);
    // Built by hand instead of from a script, so that the merging and the environments are fixed
    // by the test and not chosen by the loader.
    Shader s{};
    std::strcpy(s.name, "combine");
    s.numpasses = 2;
    Shader_InitPass(&s.passes[0]);
    Shader_InitPass(&s.passes[1]);
    s.passes[0].texEnv = GL_REPLACE;
    s.passes[0].rgbgen = s.passes[1].rgbgen = RGB_GEN_IDENTITY;
    s.passes[0].alphagen = s.passes[1].alphagen = ALPHA_GEN_IDENTITY;
    s.passes[0].renderer = R_DrawPassCombine;
    // The first pass stands for the group: its renderer is called and draws both passes, so only
    // it gets a renderer and the merged count.
    s.passes[0].numMergedPasses = 2;
    s.passes[1].texEnv = GL_DECAL;
    s.sort = SHADER_SORT_OPAQUE;
    R_ResetBatch();
    R_BatchMesh(&quad.mesh, MF_STCOORDS);
    glrec::Clear();
    MeshListEntry e = Entry(&s);
    R_DrawMeshEntry(&e, 0);
    Lines decal = glrec::From("unit 1");
    // Keeps just the set-up of unit 1. A record shorter than this would be padded with empty
    // strings and fail the comparison.
    decal.resize(14);
    // Interpolate gives source 0 * source 2 + source 1 * (1 - source 2), with the texture's alpha
    // as source 2. A texel of 1 with alpha 0.25 over 0.2 becomes 0.25 + 0.15 = 0.4, just as a
    // decal should.
    EXPECT_EQ(decal, (Lines{"unit 1", "env GL_COMBINE_ARB", "glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_INTERPOLATE_ARB)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS_ARB)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_ARB, GL_ADD)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS_ARB)",
                            "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA)"}));

    // gl_dst_color gl_one: texture * previous + previous * 1.
    s.passes[1].texEnv = 0;
    // With no environment given, the unit has to work from the blend factors. A texel of 0.5 over
    // a previous 0.4 gives 0.5 * 0.4 + 0.4 = 0.6.
    s.passes[1].blendsrc = GL_DST_COLOR;
    s.passes[1].blenddst = GL_ONE;
    R_BatchMesh(&quad.mesh, MF_STCOORDS);
    glrec::Clear();
    R_DrawMeshEntry(&e, 0);
    const Lines combine4 = glrec::From("env GL_COMBINE4_NV");
    // Skips the first seven lines and takes the twelve that set arguments 1 to 3. Combine4 adds
    // two products, and the constant factor 1 is written as one minus zero in argument 3.
    const Lines args(combine4.begin() + 7, combine4.begin() + 19);
    EXPECT_EQ(args, (Lines{"glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS_ARB)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS_ARB)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PREVIOUS_ARB)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_ALPHA, GL_PREVIOUS_ARB)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_ALPHA, GL_SRC_ALPHA)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE3_RGB, GL_ZERO)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND3_RGB, GL_ONE_MINUS_SRC_COLOR)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE3_ALPHA, GL_ZERO)",
                           "glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND3_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"}));
}

TEST_F(BackendTest, TheFogPassBlendsTheVolumeOverAnOpaqueSurface) {
    Scripts({{"s.shader", kThreePasses + std::string("fog { fogparms ( 1 0.5 0 ) 100 }\n")}});
    Shader *shader = R_Shader_Load("three", 0, 0);
    Shader *fogShader = R_Shader_Load("fog", 0, 0);
    // Normal along z at distance 0, so the volume's surface is the plane z = 0 and the strip at z
    // -8 is inside it.
    Plane plane{{0, 0, 1}, 0, 2, 0};
    Plane *planes[1] = {&plane};
    Fog fog{fogShader, &plane, 1, planes};
    // The viewer stands 50 above the volume's surface; the strip lies 8 below it.
    VectorSet(viewOrigin, 0, 0, 50);
    R_ResetBatch();
    R_BatchMesh(&quad.mesh, shader->features);
    glrec::Clear();
    MeshListEntry e = Entry(shader, &fog);
    R_DrawMeshEntry(&e, 0);
    // The three passes stay on unit 0, so the first change to unit 1 marks the start of the fog
    // pass.
    const Lines tail = glrec::From("unit 1");
    // The equal depth test limits the fog to pixels the surface itself has just written. The
    // colour 1, 0.5, 0 of the script arrives at half scale, 128, 64, 0.
    const Lines expected = {
        // blending, no alpha test and no depth writes are already set by the glow
        "unit 1", "glDisable(GL_TEXTURE_2D)", "env GL_MODULATE", "unit 0",
        "bind " + std::to_string(r_fogtexture->texnum), "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
        "glDepthFunc(GL_EQUAL)", "glColor4ubv(128, 64, 0, 255)",
        "glTexCoordPointer(2, GL_FLOAT, 0)", "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
        "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)", "glDisableClientState(GL_TEXTURE_COORD_ARRAY)",
        "glUnlockArraysEXT()"};
    EXPECT_EQ(tail, expected);
    // s = (pd / (pd - vd)) (e . g), t = -pd / 100 + 1.5 / 256 for vertex 1 at (1, 1, -8):
    // pd = -8, vd = 50, e = (1, 1, -58), g = (0, 0, -0.01).
    EXPECT_FLOAT_EQ(r_batch.st[1][0], (-8.0f / -58.0f) * 0.58f);
    // Worked out, s is 8 / 58 * 0.58 = 0.08 and t is 0.08 + 0.00586 = 0.08586. The draw has
    // emptied the batch by now, but that resets counts and leaves the coordinates readable.
    EXPECT_FLOAT_EQ(r_batch.st[1][1], 0.08f + 1.5f / 256.0f);
    // The shader's three passes and the fog pass.
    EXPECT_EQ(r_speedsCounters.flushes, 4);

    // A translucent surface takes the fog into its colours instead.
    Scripts({{"s.shader", "glass { { map textures/glow\nblendfunc blend } }\nfog { fogparms ( 1 0.5 0 ) 100 }\n"}});
    Shader *glass = R_Shader_Load("glass", 0, 0);
    // The scripts were replaced, so the fog's shader is looked up again before the volume is used
    // with the new ones.
    fog.shader = R_Shader_Load("fog", 0, 0);
    R_BatchMesh(&quad.mesh, glass->features);
    glrec::Clear();
    e = Entry(glass, &fog);
    R_DrawMeshEntry(&e, 0);
    // No bind of the fog image means no separate fog pass; the enabled colour array checked below
    // carries the fog instead.
    EXPECT_TRUE(glrec::From("bind " + std::to_string(r_fogtexture->texnum)).empty());
    EXPECT_EQ(r_batch.numColors, 0);   // emptied; one colour per vertex was sent
    EXPECT_FALSE(glrec::From("glEnableClientState(GL_COLOR_ARRAY)").empty());
}

TEST_F(BackendTest, DynamicLightsAreAddedExceptOnFlares) {
    Scripts({{"s.shader", "plain { { map textures/wall } }\n"}});
    Shader *shader = R_Shader_Load("plain", 0, 0);
    // No script defines this name, so the type passed to the load decides what kind of shader
    // results.
    Shader *flare = R_Shader_Load("flare", SHADER_BSP_FLARE, 0);
    // A light 4 units over the quad's plane, within its reach.
    DynamicLight light = {{1, 0, -4}, {1, 0.5f, 0}, 100};
    // Points at a local, which is why both members are cleared at the end: a later test must not
    // read a light that no longer exists.
    r_refdef.dynamicLights = &light;
    r_refdef.numDynamicLights = 1;
    for (Shader *s : {shader, flare}) {
        SCOPED_TRACE(s->name);
        R_ResetBatch();
        R_BatchMesh(&quad.mesh, s->features);
        glrec::Clear();
        // Both shaders get the same light bit, so the difference in the outcome comes from the
        // shader alone.
        MeshListEntry e = Entry(s, nullptr, 0x1);
        R_DrawMeshEntry(&e, 0);
        const Lines pass = glrec::From("bind " + std::to_string(r_dlighttexture->texnum));
        if (s == flare) {
            EXPECT_TRUE(pass.empty());
            continue;
        }
        // These factors add light * surface to the surface already drawn: 0.4 under a light of 0.5
        // becomes 0.6, and a black surface stays black.
        EXPECT_NE(std::find(pass.begin(), pass.end(), "glBlendFunc(GL_DST_COLOR, GL_ONE)"), pass.end());
        EXPECT_NE(std::find(pass.begin(), pass.end(), "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)"), pass.end());
    }
    r_refdef.dynamicLights = nullptr;
    r_refdef.numDynamicLights = 0;
}

TEST_F(BackendTest, WithoutCompiledArraysTrianglesGoAsStrips) {
    glrec::Install(false);
    // Triangle 2 1 3 continues the strip 0 1 2 with one more vertex, and 2 3 4 continues it again;
    // the reversed edge of every second triangle keeps the winding. 7 8 9 shares no edge and opens
    // a new strip.
    const std::int32_t list[] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 7, 8, 9};
    R_DrawElementsAsStrips(list, 12);
    EXPECT_EQ(glrec::Calls(), (Lines{"glBegin(GL_TRIANGLE_STRIP)", "glArrayElement(0)", "glArrayElement(1)",
                                     "glArrayElement(2)", "glArrayElement(3)", "glArrayElement(4)", "glEnd()",
                                     "glBegin(GL_TRIANGLE_STRIP)", "glArrayElement(7)", "glArrayElement(8)",
                                     "glArrayElement(9)", "glEnd()"}));

    Shader *shader = Batched("plain { { map textures/wall } }\n", "plain");
    MeshListEntry e = Entry(shader);
    R_DrawMeshEntry(&e, 0);
    const Lines &calls = glrec::Calls();
    // The quad's second triangle, 0 2 3, does not begin with the edge 2 1 that would continue the
    // strip, so two strips are drawn.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glBegin(GL_TRIANGLE_STRIP)"), 2);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &l) { return l.rfind("glLock", 0) == 0; }), 0);
}

TEST_F(BackendTest, EntriesThatDrawNothing) {
    // Only a detail pass, with detail textures off.
    Cvar_Set("r_detailtextures", "0");
    // Both shaders sit in one script because the second is loaded further down without another
    // call to Scripts.
    Shader *detail = Batched("detail { { map textures/detail\ndetail } }\n"
                             "wavy { deformvertexes move 0 0 1 sin 0 1 0.25 0\n { map textures/wall } }\n",
                             "detail");
    MeshListEntry e = Entry(detail);
    R_DrawMeshEntry(&e, 0);
    EXPECT_TRUE(glrec::From("glDrawElements").empty());
    // The skipped pass still counts as a finished draw: the batch is emptied, so its vertices
    // cannot join the next mesh.
    EXPECT_EQ(r_batch.numVerts, 0);

    // Vertices without elements: culled and deformed, not drawn, kept.
    Shader *wavy = R_Shader_Load("wavy", 0, 0);
    R_ResetBatch();
    // A copy of the Mesh that shares the quad's arrays; only the element count differs, so the
    // vertices are still batched.
    Mesh noElems = quad.mesh;
    noElems.numIndexes = 0;
    R_BatchMesh(&noElems, wavy->features);
    glrec::Clear();
    e = Entry(wavy);
    R_DrawMeshEntry(&e, 0);   // the move deform is at sin(1/4) = 1: up by 1
    EXPECT_TRUE(glrec::From("glLock").empty());
    EXPECT_TRUE(glrec::From("glDraw").empty());
    EXPECT_EQ(r_batch.numVerts, 4);
    // The deform moved the batch's copy from -8 to -7; the quad's own array is untouched.
    EXPECT_EQ(r_batch.xyz[0][2], -7.0f);

    // An empty batch draws nothing at all.
    R_ResetBatch();
    // The entry still names the wavy shader, so an empty record shows that not even the cull state
    // is sent when there is nothing to draw.
    glrec::Clear();
    R_DrawMeshEntry(&e, 0);
    EXPECT_TRUE(glrec::Calls().empty());
}

TEST_F(BackendTest, ADeformOnlyDrawLeavesTheBatchUntilTheNextOneEmptiesIt) {
    Shader *wavy = Batched("wavy { deformvertexes move 0 0 1 sin 0 1 0.25 0\n { map textures/wall } }\n", "wavy");
    MeshListEntry e = Entry(wavy);
    // The last argument, 1, asks for the deform only, where the other tests pass 0 for a full
    // draw.
    R_DrawMeshEntry(&e, 1);
    EXPECT_TRUE(glrec::From("glDraw").empty());
    EXPECT_EQ(r_batch.numVerts, 4);   // for the shadow to squash
    EXPECT_EQ(r_batch.xyz[0][2], -7.0f);

    // No shadow was drawn (r_shadows other than 1): the next mesh starts a
    // fresh batch instead of joining the stale vertices.
    R_BatchMesh(&quad.mesh, wavy->features);
    // 4 and not 8, and the z of -8 below is the undeformed one: batching dropped the deformed
    // vertices first and then copied the mesh.
    EXPECT_EQ(r_batch.numVerts, 4);
    EXPECT_EQ(r_batch.xyz[0][2], -8.0f);
    // Nor does a plain draw right after a deform-only one draw them.
    R_DrawMeshEntry(&e, 1);
    glrec::Clear();
    // The stale vertices are thrown away, not drawn, so the batch ends up empty although no GL
    // draw was made.
    R_DrawMeshEntry(&e, 0);
    EXPECT_TRUE(glrec::From("glDraw").empty());
    EXPECT_EQ(r_batch.numVerts, 0);
}

TEST_F(BackendTest, OutlinesDrawTrianglesAndNormals) {
    Scripts({{"s.shader", kThreePasses}});
    Shader *shader = R_Shader_Load("three", 0, 0);
    R_BeginOutlineMode();
    EXPECT_EQ(glrec::Calls(), (Lines{"unit 1", "glDisable(GL_TEXTURE_2D)", "env GL_MODULATE", "unit 0",
                                     "env GL_MODULATE", "glDisable(GL_TEXTURE_2D)", "glDisable(GL_DEPTH_TEST)",
                                     "glDisable(GL_BLEND)", "glPolygonMode(GL_FRONT_AND_BACK, GL_LINE)",
                                     "glColor4f(1, 1, 1, 1)"}));
    Cvar_Set("r_showtris", "1");
    Cvar_Set("r_shownormals", "1");
    R_ResetBatch();
    // The normals are asked for on top of the shader's features, because the normal lines read
    // them and the passes alone need not have them copied.
    R_BatchMesh(&quad.mesh, shader->features | MF_NORMALS);
    glrec::Clear();
    MeshListEntry e = Entry(shader);
    R_DrawMeshEntry(&e, 0);
    const Lines &calls = glrec::Calls();
    // One draw of the triangles, whatever the passes, then one line per vertex.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "glBegin(GL_LINES)"), 1);
    // Two ends for each of the quad's four normals, all within a single begin and end.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string &l) { return l.rfind("glVertex3fv", 0) == 0; }),
              8);
    EXPECT_EQ(r_batch.numVerts, 0);
    glrec::Clear();
    R_EndOutlineMode();
    EXPECT_EQ(glrec::Calls(),
              (Lines{"glPolygonMode(GL_FRONT_AND_BACK, GL_FILL)", "glEnable(GL_DEPTH_TEST)", "glEnable(GL_TEXTURE_2D)"}));
}

TEST_F(BackendTest, ShaderTimeAndTheCountersOfAFrame) {
    Scripts({{"s.shader", "anim { { animmap 1 textures/wall textures/glow } }\n"}});
    Shader *anim = R_Shader_Load("anim", 0, 0);
    const std::string wall = Bind("textures/wall"), glow = Bind("textures/glow");
    // One frame a second over two images: 1.5 s is frame 1, 0.5 s frame 0, a negative time counts
    // as 0, and 3.2 s is frame 3, which wraps round to 1.
    const struct {
        bool in2D, entity;
        float refdef, entityTime;
        int msec;
        std::string bind;
    } rows[] = {
        {false, false, 1.5f, 0, 0, glow},    // 1.5 s: frame 1
        {false, true, 1.5f, 1.0f, 0, wall},  // 0.5 s after the entity's start
        {false, true, 1.5f, 9.0f, 0, wall},  // before its start: 0
        {true, true, 0, 0, 3200, glow},      // 2D: the clock, 3.2 s
    };
    RenderEntity ent{};
    for (const auto &r : rows) {
        in2D = r.in2D;
        ent.shaderTime = r.entityTime;
        currentEntity = r.entity ? &ent : nullptr;
        r_refdef.time = r.refdef;
        sys_current_time = r.msec;
        R_ResetBatch();
        R_BatchMesh(&quad.mesh, anim->features);
        // Starts each row afresh. Rows two and three both expect the wall to be bound, and a
        // binding remembered from the row before would leave that call out.
        glrec::Install(true);
        MeshListEntry e = Entry(anim);
        R_DrawMeshEntry(&e, 0);
        EXPECT_FALSE(glrec::From(r.bind).empty()) << r.refdef << " " << r.entityTime << " " << r.msec;
    }
    in2D = 0;

    r_speedsCounters.worldPolys = 7;
    r_speedsCounters.worldLeafs = 3;
    Cvar_Set("r_speeds", "1");
    fake::ConsoleText().clear();
    R_BackendPrintSpeeds();
    // The four rows add up: 4 * 4 vertices, 4 * 2 triangles and one flush each. The world counts
    // are the ones set by hand above.
    EXPECT_NE(Console().find("   7 wpoly    3 leafs   16 verts    8 tris    4 flushes"), std::string::npos);
    // With this flag value the counters are not printed, though r_speeds is still on.
    r_refdef.flags = 2;
    fake::ConsoleText().clear();
    R_BackendPrintSpeeds();
    EXPECT_EQ(Console(), "");
    R_BackendBeginFrame();
    EXPECT_EQ(r_speedsCounters.verts, 0);
    EXPECT_EQ(r_speedsCounters.tris, 0);
    EXPECT_EQ(r_speedsCounters.flushes, 0);
}

TEST_F(BackendTest, StartUpSetsTheArraysOnce) {
    // Empties the record of what SetUp caused, so that it holds the calls of one start-up. The
    // vertex stride of 16 bytes steps over the fourth float of each position.
    glrec::Install(true);
    R_InitBackend();
    EXPECT_EQ(glrec::Calls(), (Lines{"glVertexPointer(3, GL_FLOAT, 16)", "glColorPointer(4, GL_UNSIGNED_BYTE, 0)",
                                     "glEnableClientState(GL_VERTEX_ARRAY)"}));
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_FALSE(r_batch.arraysLocked);
    EXPECT_EQ(r_identityLighting, 127);
}

TEST_F(BackendTest, AnErrorWhileDrawingLeavesAnEmptyUnlockedBatch) {
    // The unknown wave name gets through the load and only fails when the pass works out its
    // colours, which is what puts the error in the middle of a draw.
    Shader *bad = Batched("bad { { map textures/wall\nrgbgen wave wobble 0 1 0 1 } }\n", "bad");
    MeshListEntry e = Entry(bad);
    EXPECT_THROW(R_DrawMeshEntry(&e, 0), ComAbortFrame);
    EXPECT_EQ(r_batch.numVerts, 0);
    EXPECT_FALSE(r_batch.arraysLocked);
    // The lock had already been taken when the error was thrown. The unlock must still be sent and
    // the batch emptied, or the next frame would begin with locked arrays and old vertices.
    EXPECT_EQ(glrec::Calls().back(), "glUnlockArraysEXT()");
}
