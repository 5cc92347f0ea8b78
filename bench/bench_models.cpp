// Models: one 4,096-vertex alias mesh interpolated between two frames and
// drawn with a lit shader under 8 dynamic lights, in the normal and the
// shadow pass; one 4,096-vertex skeletal mesh of 4 influences a vertex on
// 64 bones skinned between two frames and drawn with an unlit shader, so
// that the skinning is what is timed. Both go through the back end onto
// the recording GL with compiled vertex arrays, which only counts the
// calls.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/model_writer.h"
#include "tests/ref_gl/gl_lines.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

// Builds an alias and a skeletal model in memory, passes each through its renderer loader, and
// times the draw functions per vertex. Setup starts the engine once, on first use, and returns a
// shared Bench. Draw points that Bench's one entity at the chosen model, queues it to obtain a
// mesh list entry, and then redraws the same entry in the timed loop. Queueing and loading are
// therefore outside the measurement.
constexpr int kVerts = 4096;
// Has to stay the square root of kVerts (64 * 64 = 4096): the triangles index by kGrid, while the
// vertex loops run to kVerts.
constexpr int kGrid = 64;   // kGrid x kGrid vertices
constexpr int kBones = 64;

// mkdtemp replaces the X's in place, so this must be a writable array, and it names a real
// directory only once Setup has run.
char bench_root[64] = "/tmp/corvan-bench-models-XXXXXX";

void WriteGameFile(const std::string &name, const std::string &bytes) {
    const std::filesystem::path path = std::string(bench_root) + "/basecrv/" + name;
    // An ofstream does not create missing directories, so the parents have to exist first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
void WriteGameFile(const std::string &name, const mdlw::Bytes &bytes) {
    WriteGameFile(name, std::string(bytes.begin(), bytes.end()));
}

// Triangles over a kGrid x kGrid sheet of vertices.
std::vector<std::array<std::int32_t, 3>> GridTriangles() {
    std::vector<std::array<std::int32_t, 3>> tris;
    for (int y = 0; y + 1 < kGrid; y++)
        for (int x = 0; x + 1 < kGrid; x++) {
            // The lower corner of one grid cell, split into two triangles: cell 0 gives (0, 1, 64)
            // and (1, 65, 64). Both loops stop one short of the edge so that v + kGrid + 1 stays
            // inside the sheet, which makes 63 * 63 * 2 = 7938 triangles.
            const int v = y * kGrid + x;
            tris.push_back({v, v + 1, v + kGrid});
            tris.push_back({v + 1, v + kGrid + 1, v + kGrid});
        }
    return tris;
}

mdlw::Md3 Sheet() {
    mdlw::Md3 m;
    m.frames.resize(2);
    m.frames[1].origin[2] = 8;
    mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
    mesh.name = "sheet";
    mesh.skins = {"models/bench/lit"};
    mesh.tris = GridTriangles();
    for (int f = 0; f < 2; f++)
        for (int i = 0; i < kVerts; i++) {
            // MD3 positions are in 1/64 units, so neighbours lie one unit apart. The largest
            // value, 63 * 64 = 4032, fits 16 bits.
            const auto x = static_cast<std::int16_t>((i % kGrid) * 64);
            const auto y = static_cast<std::int16_t>((i / kGrid) * 64);
            // Flat in frame 0, where f is 0; in frame 1 the heights vary from 0 to 12 units, so
            // the two frames really differ.
            const auto z = static_cast<std::int16_t>(f * 64 * ((i * 7) % 13));
            mesh.verts.push_back({{x, y, z}, static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(i % 255)});
        }
    mesh.st.assign(kVerts, {0.5f, 0.5f});
    return m;
}

void SkeletalSheet(mdlw::Skm *model, mdlw::Skp *poses) {
    model->numBones = kBones;
    mdlw::SkmMesh mesh;
    mesh.shader = "models/bench/flat";
    mesh.name = "sheet";
    mesh.tris = GridTriangles();
    mesh.st.assign(kVerts, {0.5f, 0.5f});
    for (int i = 0; i < kVerts; i++) {
        std::vector<mdlw::SkmInfluence> v;
        // Four equal weights of 0.25 add up to 1. The step of 17 spreads them over four different
        // bones: vertex 50 uses bones 50, 3, 20 and 37.
        for (int k = 0; k < 4; k++)
            v.push_back({{static_cast<float>(i % kGrid) * 0.25f, static_cast<float>(i / kGrid) * 0.25f, 1}, 0.25f,
                         {0, 0, 1}, (i + k * 17) % kBones});
        mesh.verts.push_back(v);
    }
    // The influences between them reach all 64 bones, so the mesh lists every one.
    for (int b = 0; b < kBones; b++)
        mesh.refs.push_back(b);
    model->meshes = {mesh};
    // Each bone hangs from the one before it, and bone 0 gets -1 as the root of the chain.
    for (int b = 0; b < kBones; b++)
        poses->bones.push_back({"bone" + std::to_string(b), b - 1, 0});
    for (int f = 0; f < 2; f++) {
        mdlw::SkpFrame frame;
        for (int b = 0; b < kBones; b++) {
            // A small turn about z per bone, more in frame 1.
            const float a = 0.01f * static_cast<float>(b) * static_cast<float>(1 + f);
            // Three rows of four: the turn in the first three columns and the offset in the last,
            // which is 1 along x and f along z. Bone 63 turns 0.63 radians in frame 0 and 1.26 in
            // frame 1.
            frame.poses.push_back({std::cos(a), -std::sin(a), 0, 1, std::sin(a), std::cos(a), 0, 0, 0, 0, 1,
                                   static_cast<float>(f)});
        }
        poses->frames.push_back(frame);
    }
}

struct Bench {
    Model alias{};
    Model skeletal{};
    RenderEntity entity{};
    DynamicLight lights[8];
};

Model LoadInto(const char *name, ModelLoader loader, const mdlw::Bytes &bytes, MemPool *parent) {
    Model m{};
    Zv_strncpyz(m.name, name, sizeof m.name);
    m.mempool = Mem_AllocPool(parent, m.name, 0);
    loader(&m, nullptr, bytes.data(), static_cast<int>(bytes.size()));
    return m;
}

Bench &Setup() {
    // Never freed, because r_refdef keeps a pointer to its lights for the rest of the process.
    static Bench *bench = [] {
        auto *b = new Bench;
        if (!mkdtemp(bench_root))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_root, ec);
        });
        // The script has to be on disk before R_InitShaders runs below, as both models name
        // shaders defined in it.
        WriteGameFile("scripts/bench.shader",
                      std::string("models/bench/lit\n{\n{\nmap $whiteimage\nrgbGen lightingDiffuse\n}\n}\n"
                                  "models/bench/flat\n{\n{\nmap $whiteimage\n}\n}\n"));
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        // Set ahead of FS_InitFilesystem, so that the file system starts on the temporary
        // directory.
        Cvar_Get("fs_basepath", bench_root, 0);
        FS_InitFilesystem();
        rtest::Start();
        r_nocull = Cvar_Get("r_nocull", "0", 0);
        r_lerpmodels = Cvar_Get("r_lerpmodels", "1", 0);
        r_shadows = Cvar_Get("r_shadows", "1", 0);
        r_lodbias = Cvar_Get("r_lodbias", "0", 0);
        r_lodscale = Cvar_Get("r_lodscale", "5.0", 0);
        R_InitShaders();
        glrec::Install(true, 0);
        R_InitBackend();
        R_InitAliasArrays();
        R_InitSkeletalArrays();
        MemPool *models = Mem_AllocPool(nullptr, "Models", 0);

        b->alias = LoadInto("models/bench/sheet.md3", Mod_LoadAliasModelIDP3, mdlw::Write(Sheet()), models);
        Mod_TouchAliasModel(&b->alias);
        mdlw::Skm skm;
        mdlw::Skp skp;
        SkeletalSheet(&skm, &skp);
        // The poses are not handed to LoadInto; they go to disk under the model's own stem, and so
        // must be written before the .skm is loaded.
        WriteGameFile("models/bench/sheet.skp", mdlw::Write(skp));
        b->skeletal = LoadInto("models/bench/sheet.skm", Mod_LoadSkeletalModel, mdlw::Write(skm), models);
        Mod_TouchSkeletalModel(&b->skeletal);

        for (int i = 0; i < 8; i++) {
            DynamicLight &l = b->lights[i];
            // Two rows of four lights, 100 units apart: light 5 stands at (100, 100, 64).
            VectorSet(l.origin, 100.0f * static_cast<float>(i % 4), 100.0f * static_cast<float>(i / 4), 64);
            VectorSet(l.colour, 1, 0.5f, 0.25f);
            l.intensity = 300;
        }
        r_refdef = RefDef{};
        r_refdef.width = 640;
        r_refdef.height = 480;
        r_refdef.fovX = 90;
        r_refdef.numDynamicLights = 8;
        r_refdef.dynamicLights = b->lights;
        RenderEntity &e = b->entity;
        e.type = RT_MODEL;
        e.scale = 1;
        Matrix_Identity(e.axis);
        VectorSet(e.origin, 200, 0, 0);
        VectorSet(e.oldOrigin, 198, 0, 0);
        // Different frames with a backLerp strictly between 0 and 1 keep the interpolation in
        // play: frame 0 weighs 0.4 and frame 1 weighs 0.6.
        e.frame = 1;
        e.oldFrame = 0;
        e.backLerp = 0.4f;
        return b;
    }();
    return *bench;
}

void Draw(benchmark::State &state, Model *model, bool skeletal, int shadowPass) {
    Bench &b = Setup();
    b.entity.model = model;
    currentEntity = &b.entity;
    // Emptied so that the entry found afterwards can only be the one queued here.
    currentMeshList->numOpaque = currentMeshList->numTranslucent = 0;
    (skeletal ? R_QueueSkeletalModel : R_QueueAliasModel)(&b.entity);
    // The loop below draws a single entry, so a culled model or one split into several would make
    // the vertex count wrong.
    if (currentMeshList->numOpaque + currentMeshList->numTranslucent != 1) {
        state.SkipWithError("the model queued no single entry");
        return;
    }
    // Which list the entry lands in depends on its shader, so both are looked at.
    const MeshListEntry entry =
        currentMeshList->numOpaque ? currentMeshList->opaque[0] : currentMeshList->translucent[0];
    for (auto _ : state) {
        (skeletal ? R_DrawSkeletalModel : R_DrawAliasModel)(&entry, shadowPass);
        benchmark::DoNotOptimize(r_modelXyz[kVerts - 1][2]);
    }
    state.SetItemsProcessed(state.iterations() * kVerts);
}

// Setup is evaluated as an argument, before Draw reaches its timed loop, so the engine start is
// not measured.
void BM_AliasInterpolateAndLight4096(benchmark::State &state) { Draw(state, &Setup().alias, false, 0); }
BENCHMARK(BM_AliasInterpolateAndLight4096)->Unit(benchmark::kMicrosecond);

void BM_AliasShadowPass4096(benchmark::State &state) { Draw(state, &Setup().alias, false, 1); }
BENCHMARK(BM_AliasShadowPass4096)->Unit(benchmark::kMicrosecond);

void BM_SkeletalSkin4096x4(benchmark::State &state) { Draw(state, &Setup().skeletal, true, 0); }
BENCHMARK(BM_SkeletalSkin4096x4)->Unit(benchmark::kMicrosecond);

}  // namespace
