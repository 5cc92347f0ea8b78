// Shader scripts: the cache over a script file, then every shader it
// defines loaded (parsed and finished) as each kind, evaluated over a small
// batch (deforms, colours, texture coordinates) and drawn on a recording GL,
// then freed again. Checks that
// every count stays within its array, the passes a group folds stay inside
// the shader, and a finished shader has a sort.
//
// Input: the text of one script file.

#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ref_gl/r_shader.h"
#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"

namespace {

void CheckShader(const Shader *s) {
    FUZZ_CHECK(s->name[0] != '\0');
    FUZZ_CHECK(std::char_traits<char>::length(s->name) < SHADER_NAME_CHARS);
    FUZZ_CHECK(s->numpasses >= 0 && s->numpasses <= MAX_SHADER_PASSES);
    FUZZ_CHECK(s->numdeforms >= 0 && s->numdeforms <= MAX_SHADER_DEFORMS);
    FUZZ_CHECK(s->sort >= 1 && s->sort <= SHADER_SORT_NEAREST);
    for (int i = 0; i < s->numpasses; i++) {
        const ShaderPass *p = &s->passes[i];
        FUZZ_CHECK(p->numtcmods >= 0 && p->numtcmods <= MAX_SHADER_TCMODS);
        FUZZ_CHECK(p->animNumFrames >= 0 && p->animNumFrames <= MAX_SHADER_ANIM_FRAMES);
        FUZZ_CHECK(p->numMergedPasses == 1 || p->numMergedPasses == 2);
        FUZZ_CHECK(i + p->numMergedPasses <= s->numpasses);
        FUZZ_CHECK(p->renderer != nullptr);
    }
}

// A quad with normals, coordinates and colours, as a caller batches it.
void FillBatch() {
    static vec4_t xyz[4] = {{0, 0, 0, 1}, {64, 0, 0, 1}, {64, 64, 8, 1}, {0, 64, 8, 1}};
    static vec3_t normals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0.6f, 0.8f}};
    static vec2_t st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static byte_vec4_t colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {9, 9, 9, 9}};
    static std::int32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    Mesh mesh{4, xyz, normals, st, st, colours, 6, indexes};
    R_ResetBatch();
    R_BatchMesh(&mesh, MF_NORMALS | MF_STCOORDS | MF_LMCOORDS | MF_COLORS);
}

void Evaluate(const Shader *s) {
    FillBatch();
    r_backend.shader = s;
    r_backend.shaderTime = 1.25f;
    r_backend.patchWidth = 2;
    r_backend.patchHeight = 2;
    r_backend.lightmapNum = 3;
    try {
        if (s->numdeforms)
            R_ApplyDeforms();
        for (int i = 0; i < s->numpasses; i++) {
            R_GenerateColors(&s->passes[i]);
            FUZZ_CHECK(r_batch.numColors == 1 || r_batch.numColors == r_batch.numVerts);
            R_ApplyTexcoordMods(&s->passes[i], 0);
        }
    } catch (const ComAbortFrame &) {
        // an unknown wave function is a drop error when drawn
    }
    // The whole draw on the recording GL, with the shader as its own fog
    // volume: a fog pass or fog in the colours.
    static Plane plane{{0, 0, 1}, 4, 2, 0};
    static Plane *planes[1] = {&plane};
    Fog fog{const_cast<Shader *>(s), &plane, 1, planes};
    MeshListEntry entry{};
    entry.shader = const_cast<Shader *>(s);
    entry.fog = s->fog_dist != 0.0f ? &fog : nullptr;
    entry.dlightBits = 1;
    FillBatch();
    try {
        R_DrawMeshEntry(&entry, 0);
    } catch (const ComAbortFrame &) {
    }
    FUZZ_CHECK(r_batch.numVerts == 0 && !r_batch.arraysLocked);
    glrec::Clear();
}

void LoadAll() {
    for (int b = 0; b < SHADER_CACHE_HASH_SIZE; b++) {
        for (const ShaderCacheEntry *e = R_ShaderCacheBucket(b); e; e = e->hash_next) {
            for (int type = 0; type < 2; type++) {
                try {
                    const Shader *s = R_Shader_Load(e->name, type ? SHADER_2D : SHADER_BSP, 0);
                    CheckShader(s);
                    Evaluate(s);
                } catch (const ComAbortFrame &) {
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool started = false;
    if (!started) {
        Fuzz_StartEngine();
        rtest::Start();
        glrec::Install(true);
        R_InitBackend();
        rtest::WriteImages({"textures/a", "textures/b", "env/sky_rt", "env/sky_bk", "env/sky_lf",
                                     "env/sky_ft", "env/sky_up", "env/sky_dn"});
        started = true;
    }
    Fuzz_ClearRecords();
    const std::string path = testutil::EnterTempGameDir() + "/basecrv/scripts/fuzz.shader";
    testutil::WriteFile(path, std::string(reinterpret_cast<const char *>(data), size));

    try {
        R_InitShaders();
    } catch (const ComAbortFrame &) {
    }
    LoadAll();
    // One registration sequence later every shader is stale and freed, and
    // so are their images, as at the end of a registration.
    r_registrationSequence++;
    R_FreeUnusedShaders();
    for (const Shader &s : r_shaders)
        FUZZ_CHECK(s.name[0] == '\0');
    R_FreeUntouchedImages();
    R_ShutdownShaders();
    return 0;
}
