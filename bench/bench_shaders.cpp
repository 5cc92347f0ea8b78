// Shaders: registering every shader of Debian's OpenArena packs and 1,000
// shaders of 10 packed scripts, cold (the script cache built first) and
// warm (the cache in place, every shader freed before), their images on
// the recording GL already in the image registry (bench_images times a
// map's images); and one
// 4,096-vertex batch evaluated through three passes with a wave deform,
// rgbGen wave and tcMod turb.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "ref_gl/r_shader.h"
#include "ref_gl/r_shader_local.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/recording_gl.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

// Used only if every pack in kPacks is found here; one missing pack makes the two real-pack
// benchmarks report an error, while the others still run.
constexpr const char *kBaseOA = "/usr/share/games/openarena/baseoa";
constexpr const char *kPacks[] = {"pak0.pk3",     "pak1-maps.pk3", "pak2-players-mature.pk3", "pak2-players.pk3",
                                  "pak4-textures.pk3", "pak5-TA.pk3", "pak6-misc.pk3",          "pak6-patch085.pk3"};

// Writable because mkdtemp fills in the X characters in place, and global because the exit handler
// still needs the path.
char bench_root[64] = "/tmp/corvan-bench-shaders-XXXXXX";

struct Setup {
    std::vector<std::string> real;    // every shader the real scripts define
    std::vector<std::string> packed;  // the 1,000 of the bench pack
    bool have_real = true;
};

// A typical world shader: lightmap, texture, an animated glow.
std::string PackedShader(int script, int i) {
    char text[512];
    // The name gives script and shader number, i % 7 picks one of seven wall images and 1 + i % 3
    // the last number of the glow's wave. Script 3 with i = 10 gives textures/bench03/s010, wall3
    // and 2.
    std::snprintf(text, sizeof text,
                  "textures/bench%02d/s%03d\n{\n\tqer_editorimage textures/bench/x.tga\n\tsurfaceparm nomarks\n"
                  "\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n"
                  "\t{\n\t\tmap textures/bench/wall%d.tga\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n\t}\n"
                  "\t{\n\t\tmap textures/bench/glow.tga\n\t\tblendfunc add\n\t\trgbGen wave sin 0.5 0.5 0 %d\n"
                  "\t\ttcMod scroll 0.1 0\n\t}\n}\n\n",
                  script, i, i % 7, 1 + i % 3);
    return text;
}

// Built once, on the first call. The packs are linked and the bench pack is written before the
// core starts on the folder, and the images are written before the shaders that name them are
// registered. R_InitShaders must come before the walk over the cache, which is where the real
// shaders' names are found.
const Setup &Engine() {
    static Setup setup = [] {
        Setup s;
        if (!mkdtemp(bench_root))
            std::abort();
        const std::string base = std::string(bench_root) + "/basecrv";
        std::filesystem::create_directories(base);
        for (const char *pack : kPacks) {
            const std::string from = std::string(kBaseOA) + "/" + pack;
            // The packs that do exist are still linked, but a partial set clears have_real, so a
            // figure for fewer shaders is never reported as the full one.
            if (!std::filesystem::exists(from))
                s.have_real = false;
            else
                std::filesystem::create_symlink(from, base + "/" + pack);
        }
        std::vector<zipw::Entry> scripts;
        for (int f = 0; f < 10; f++) {
            std::string text;
            for (int i = 0; i < 100; i++) {
                text += PackedShader(f, i);
                char name[64];
                // Has to repeat the name format of PackedShader, since these strings are what gets
                // registered later.
                std::snprintf(name, sizeof name, "textures/bench%02d/s%03d", f, i);
                s.packed.emplace_back(name);
            }
            scripts.push_back(zipw::Deflated("scripts/bench" + std::to_string(f) + ".shader", text));
        }
        zipw::Write(base + "/zz-bench.pk3", scripts);

        BenchCore_Start(bench_root);
        rtest::Start();
        rtest::SetCapabilities(true, true, false, true);
        rtest::WriteImages({"textures/bench/glow", "textures/bench/wall0", "textures/bench/wall3"});
        R_InitShaders();
        // Walks each hash chain and keeps the names outside the bench pack; 14 is the length of
        // "textures/bench". The names are copied into strings, so the list does not depend on the
        // cache entries, which the cold runs tear down with R_ShutdownShaders.
        for (int b = 0; b < SHADER_CACHE_HASH_SIZE; b++)
            for (const ShaderCacheEntry *e = R_ShaderCacheBucket(b); e; e = e->hash_next)
                if (std::strncmp(e->name, "textures/bench", 14) != 0)
                    s.real.emplace_back(e->name);
        // Their images load once, here.
        for (const std::vector<std::string> *names : {&s.real, &s.packed})
            for (const std::string &name : *names)
                R_RegisterShader(name.c_str());
        // remove_all deletes the symbolic links themselves and does not follow them, so the
        // installed packs stay untouched.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_root, ec);
        });
        return s;
    }();
    return setup;
}

// Frees every shader, as an end of registration that touched none.
void FreeAll() {
    // The first step leaves all shaders registered so far with an older number, which marks them
    // as unused for the call below. The second opens a new sequence for the registrations that
    // follow: from 7 it goes to 8, frees, then goes to 9.
    r_registrationSequence++;
    R_FreeUnusedShaders();
    r_registrationSequence++;
}

// The result goes through DoNotOptimize so that the compiler has to treat each returned shader as
// used.
void RegisterAll(const std::vector<std::string> &names) {
    for (const std::string &name : names)
        benchmark::DoNotOptimize(R_RegisterShader(name.c_str()));
}

// Freeing comes first in both cases, so that each name has to be built again and is not simply
// found registered. Cold also drops the script cache, untimed, and rebuilds it inside the timed
// part. Both paths end with the cache in place, which is what a warm run expects whatever ran
// before it.
void Register(benchmark::State &state, const std::vector<std::string> &names, bool cold) {
    for (auto _ : state) {
        state.PauseTiming();
        FreeAll();
        if (cold)
            R_ShutdownShaders();
        state.ResumeTiming();
        if (cold)
            R_InitShaders();
        RegisterAll(names);
    }
    state.counters["shaders"] = static_cast<double>(names.size());
    // Items are shaders, so 5 iterations over 1,000 names count as 5,000 and the rate is shaders
    // per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

void BM_RegisterRealPacksCold(benchmark::State &state) {
    // The first use of Engine also does the whole setup, here before the timing loop is entered.
    // After SkipWithError the function must return without running the loop's work.
    if (!Engine().have_real)
        return state.SkipWithError("the OpenArena packs are missing");
    Register(state, Engine().real, true);
}
BENCHMARK(BM_RegisterRealPacksCold)->Unit(benchmark::kMillisecond);

void BM_RegisterRealPacksWarm(benchmark::State &state) {
    if (!Engine().have_real)
        return state.SkipWithError("the OpenArena packs are missing");
    Register(state, Engine().real, false);
}
BENCHMARK(BM_RegisterRealPacksWarm)->Unit(benchmark::kMillisecond);

// Engine() is evaluated as an argument, so the setup is over before Register starts its loop. No
// check for the real packs is needed, as the bench pack is always written.
void BM_Register1000PackedCold(benchmark::State &state) { Register(state, Engine().packed, true); }
BENCHMARK(BM_Register1000PackedCold)->Unit(benchmark::kMillisecond);

void BM_Register1000PackedWarm(benchmark::State &state) { Register(state, Engine().packed, false); }
BENCHMARK(BM_Register1000PackedWarm)->Unit(benchmark::kMillisecond);

// A 64 x 64 grid: 4,096 vertices, 23,814 elements.
struct Grid {
    std::vector<float> xyz, normals, st;
    std::vector<byte> colours;
    std::vector<std::int32_t> elems;
    // Holds bare pointers into the vectors above. They must not grow once it is filled in, and a
    // copied Grid would still point at the first one's data.
    Mesh mesh{};
    Grid() {
        constexpr int n = 64;
        for (int y = 0; y < n; y++) {
            for (int x = 0; x < n; x++) {
                xyz.insert(xyz.end(), {x * 8.0f, y * 8.0f, 0.0f, 1.0f});
                normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
                st.insert(st.end(), {x / 8.0f, y / 8.0f});
                colours.insert(colours.end(), {255, 255, 255, 255});
            }
        }
        for (int y = 0; y + 1 < n; y++) {
            for (int x = 0; x + 1 < n; x++) {
                const int v = y * n + x;
                // Two triangles per cell with the same winding, sharing the edge from v + 1 to v +
                // n. The first cell gives 0, 64, 1 and 1, 64, 65. The loops stop one short of n
                // because the last row and column start no cell.
                elems.insert(elems.end(), {v, v + n, v + 1, v + 1, v + n, v + n + 1});
            }
        }
        // The casts rely on the vectors being tightly packed: four floats per position, three per
        // normal, two per coordinate pair. The one st array serves as both coordinate sets.
        mesh = Mesh{n * n,
                    reinterpret_cast<vec4_t *>(xyz.data()),
                    reinterpret_cast<vec3_t *>(normals.data()),
                    reinterpret_cast<vec2_t *>(st.data()),
                    reinterpret_cast<vec2_t *>(st.data()),
                    reinterpret_cast<byte_vec4_t *>(colours.data()),
                    static_cast<std::int32_t>(elems.size()),
                    elems.data()};
    }
};

// A shader of three passes, each with rgbGen wave and tcMod turb, over a
// wave deform.
Shader ThreePassShader() {
    Shader s{};
    std::snprintf(s.name, sizeof s.name, "bench/three");
    s.numdeforms = 1;
    s.deforms[0].type = DEFORMV_WAVE;
    s.deforms[0].args[0] = 1.0f / 100.0f;
    s.deforms[0].func = {SHADER_FUNC_SIN, {0, 2, 0, 0.5f}};
    s.numpasses = 3;
    for (int i = 0; i < 3; i++) {
        ShaderPass &p = s.passes[i];
        // Defaults first, then the fields this pass sets for itself; the other way round the
        // defaults could overwrite them.
        Shader_InitPass(&p);
        p.rgbgen = RGB_GEN_WAVE;
        VectorSet(p.rgbConst, 1, 1, 1);
        // The last argument is 1, 2 and 3 for the three passes, so each pass has a wave of its own
        // to evaluate.
        p.rgbWave = {SHADER_FUNC_SIN, {0.5f, 0.5f, 0, 1.0f + i}};
        p.alphagen = ALPHA_GEN_IDENTITY;
        p.numtcmods = 1;
        p.tcmods[0] = {TC_MOD_TURB, {0, 0.25f, 0, 1}};
        // Read when the shader is built, so the renderer must already have made its white texture.
        // This is why both users call Engine() before their static shader is initialised.
        p.animFrames[0] = r_whitetexture;
        p.flags = SHADER_PASS_CONSTCOLOR;
    }
    s.sort = SHADER_SORT_OPAQUE;
    s.features = MF_NORMALS | MF_STCOORDS;
    return s;
}

void BM_EvaluateBatchThreePasses(benchmark::State &state) {
    Engine();
    static Grid grid;
    static Shader shader = ThreePassShader();
    // The evaluation functions below find the shader through the back end's state. It is static,
    // so the pointer left there stays valid after the benchmark returns.
    r_backend.shader = &shader;
    float t = 0.0f;
    for (auto _ : state) {
        // Nothing is drawn here to empty the batch, so it is reset by hand; otherwise the grid
        // would be added again on top of the previous iteration's vertices.
        R_ResetBatch();
        R_BatchMesh(&grid.mesh, MF_NORMALS | MF_STCOORDS);
        r_backend.shaderTime = t;
        // Time moves on by 16 ms per iteration, so the waves and the turbulence are worked out for
        // a new moment each time.
        t += 0.016f;
        // The deform belongs to the shader and runs once per batch, while colours and coordinates
        // are made again for each pass. Each pass writes to unit 0, so the last one's coordinates
        // are what remains.
        R_ApplyDeforms();
        for (int i = 0; i < shader.numpasses; i++) {
            R_GenerateColors(&shader.passes[i]);
            R_ApplyTexcoordMods(&shader.passes[i], 0);
        }
        // Index 4095 is the last vertex of the 64 x 64 grid.
        benchmark::DoNotOptimize(r_batch.unitCoords[0][4095][0]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_EvaluateBatchThreePasses)->Unit(benchmark::kMicrosecond);

// The same batch drawn whole by the back end on a recording GL that only
// counts its calls: evaluation, GL state, three draws.
void BM_DrawBatchThreePasses(benchmark::State &state) {
    Engine();
    static Grid grid;
    static Shader shader = ThreePassShader();
    // The recording GL is installed before R_InitBackend, so the back end starts on it.
    glrec::Install(true, 0);
    R_InitBackend();
    MeshListEntry entry{};
    entry.shader = &shader;
    // Back to zero, so that each run of the benchmark steps through the same times.
    r_refdef.time = 0.0f;
    for (auto _ : state) {
        R_BatchMesh(&grid.mesh, MF_NORMALS | MF_STCOORDS);
        r_refdef.time += 0.016f;
        R_DrawMeshEntry(&entry, 0);
    }
    state.counters["gl_calls_per_batch"] =
        static_cast<double>(recgl::TotalCalls()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_DrawBatchThreePasses)->Unit(benchmark::kMicrosecond);

// Sorting the mesh lists' 16,384 entries belongs to the mesh lists, which
// this program does not have yet.

}  // namespace
