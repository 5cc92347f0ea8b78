// The scene's CPU side: sorting a full opaque list of 16,384 entries (in
// random order, and already sorted as a steady view leaves it) and a full
// translucent list of 8,192; and the front end of one view (world
// queuing, entities, sorting, batching) on the recording GL, which only
// counts the calls, over a hand-built room of 2,048 lightmapped surfaces
// in 64 shaders with 8 brush entities and 64 merged particles.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/scene_world.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

using scenetest::Entity;
using scenetest::SetEntities;
using scenetest::TestWorld;
using scenetest::Vec3;

namespace {

constexpr int kShaders = 64;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Must stay a writable array with static storage: mkdtemp replaces the six X characters in place,
// and the exit handler reads the finished path long after Engine has returned.
char bench_root[64] = "/tmp/corvan-bench-scene-XXXXXX";

struct Setup {
    Shader *walls[kShaders] = {};
    Shader *particle = nullptr;
};

// The static's initialiser runs on the first call only; later calls hand back the same Setup, so
// the shader pointers are shared by all the benchmarks here. The order inside matters: the script
// is on disk before the core is started on the folder, and the recording GL is in place before the
// renderer parts start and the shaders load.
const Setup &Engine() {
    static Setup setup = [] {
        Setup s;
        if (!mkdtemp(bench_root))
            std::abort();
        const std::string scripts = std::string(bench_root) + "/basecrv/scripts";
        std::filesystem::create_directories(scripts);
        std::string text;
        for (int i = 0; i < kShaders; i++) {
            char one[256];
            // Two passes, the lightmap and then a white image multiplied over it. For i = 5 the
            // name is bench/wall05, and the whole text stays well under the 256 bytes of the
            // buffer.
            std::snprintf(one, sizeof one,
                          "bench/wall%02d\n{\n\t{\n\t\tmap $lightmap\n\t}\n\t{\n\t\tmap $whiteimage\n"
                          "\t\tblendfunc filter\n\t}\n}\n",
                          i);
            text += one;
        }
        text += "bench/particle { cull none sort additive entitymergable { map $whiteimage blendfunc add "
                "rgbgen vertex } }\n";
        std::FILE *f = std::fopen((scripts + "/bench.shader").c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);

        BenchCore_Start(bench_root);
        // Counts the calls, keeps none.
        recgl::Install(0);
        scenetest::StartRendererParts(kWidth, kHeight);
        for (int i = 0; i < kShaders; i++) {
            char name[32];
            // The format has to match the one that wrote the script, zero padding included, or the
            // load would ask for a name that the script does not define.
            std::snprintf(name, sizeof name, "bench/wall%02d", i);
            s.walls[i] = R_Shader_Load(name, SHADER_BSP, 0);
        }
        s.particle = R_Shader_Load("bench/particle", SHADER_BSP, 0);
        // The lambda captures nothing, since atexit takes a plain function pointer. The error_code
        // overload keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_root, ec);
        });
        return s;
    }();
    return setup;
}

// Entries as a map view makes them: many surfaces over few shaders,
// lightmaps and entities.
std::vector<MeshListEntry> Entries(int count, bool opaque, std::uint32_t seed) {
    const Setup &s = Engine();
    // A fixed seed makes the same list in every run, so timings compare like with like.
    std::mt19937 rng(seed);
    std::vector<MeshListEntry> out(static_cast<std::size_t>(count));
    for (MeshListEntry &e : out) {
        e.shader = opaque ? s.walls[rng() % kShaders] : s.particle;
        // Entity runs from -1 to 14 and lightmap from 0 to 23. The + 1 in the key makes both
        // non-negative, so that they fill separate bit fields: entity 2 with lightmap 5 gives (3
        // << 16) | (6 << 8) = 0x30600. The lightmap field reaches at most 24 and cannot spill into
        // the entity bits.
        const int entity = static_cast<int>(rng() % 16) - 1;
        const int lightmap = static_cast<int>(rng() % 24);
        e.sortKey = ((entity + 1) << 16) | ((lightmap + 1) << 8);
        // About one entry in eight carries a light, as one of the bits 1, 2, 4 or 8; the rest
        // carry none.
        e.dlightBits = rng() % 8 == 0 ? 1u << (rng() % 4) : 0u;
        e.meshNumber = static_cast<int>(rng() % 4000) + 1;
        e.entity = &worldEntity;
    }
    return out;
}

// Sorting works in place, so the unsorted entries are kept in input and copied back before each
// timed call. For the presorted case the list is sorted once up front and the result becomes the
// input.
void Sort(benchmark::State &state, bool opaque, bool presorted) {
    const int count = opaque ? MAX_MESH_LIST_OPAQUE : MAX_MESH_LIST_TRANSLUCENT;
    std::vector<MeshListEntry> input = Entries(count, opaque, 1);
    // R_SortMeshList takes no argument, so the list it is to work on is chosen through this global
    // before the first call.
    currentMeshList = &r_mainMeshList;
    MeshListEntry *list = opaque ? r_mainMeshList.opaque : r_mainMeshList.translucent;
    if (presorted) {
        std::memcpy(list, input.data(), input.size() * sizeof(MeshListEntry));
        // The other list's count is set to zero, so that entries left there by an earlier
        // benchmark take no part in the timing.
        r_mainMeshList.numOpaque = opaque ? count : 0;
        r_mainMeshList.numTranslucent = opaque ? 0 : count;
        R_SortMeshList();
        std::memcpy(input.data(), list, input.size() * sizeof(MeshListEntry));
    }
    for (auto _ : state) {
        // The refill copies thousands of entries and would otherwise be counted as sorting time.
        state.PauseTiming();
        std::memcpy(list, input.data(), input.size() * sizeof(MeshListEntry));
        r_mainMeshList.numOpaque = opaque ? count : 0;
        r_mainMeshList.numTranslucent = opaque ? 0 : count;
        state.ResumeTiming();
        R_SortMeshList();
        benchmark::DoNotOptimize(list[0].sortKey);
    }
    // Items are list entries, so the reported rate is entries sorted per second.
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_SortOpaque16384(benchmark::State &state) {
    Sort(state, true, false);
}
BENCHMARK(BM_SortOpaque16384)->Unit(benchmark::kMicrosecond);

void BM_SortOpaque16384AlreadySorted(benchmark::State &state) {
    Sort(state, true, true);
}
BENCHMARK(BM_SortOpaque16384AlreadySorted)->Unit(benchmark::kMicrosecond);

void BM_SortTranslucent8192(benchmark::State &state) {
    Sort(state, false, false);
}
BENCHMARK(BM_SortTranslucent8192)->Unit(benchmark::kMicrosecond);

// A room 2048 units across: each of its four walls and its floor and
// ceiling a grid of quads, 2048 in all, the eye in the middle.
struct Room {
    TestWorld map;
    std::vector<RenderEntity> ents;
    Room() {
        const Setup &s = Engine();
        int n = 0;
        const float d = 1024.0f;
        // The normals point into the room, so each face lies on the side opposite to its normal:
        // {-1, 0, 0} belongs to the wall at x = +1024.
        const Vec3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (int wall = 0; wall < 6; wall++) {
            const Vec3 nrm = normals[wall];
            const int cells = wall < 4 ? 19 : 17;   // 4 * 361 + 2 * 289 = 2022
            for (int i = 0; i < cells; i++) {
                for (int j = 0; j < cells; j++) {
                    // Centre of cell i along the face. With 19 cells, i = 0 gives -1024 + 2048 *
                    // 0.5 / 19, about -970, i = 9 gives 0 and i = 18 about +970. The size passed
                    // below, d / cells, is half the step between centres.
                    const float a = -d + (2 * d) * (i + 0.5f) / cells;
                    const float b = -d + (2 * d) * (j + 0.5f) / cells;
                    Vec3 c{};
                    if (nrm.x != 0)
                        c = {-nrm.x * d, a, b};
                    else if (nrm.y != 0)
                        c = {a, -nrm.y * d, b};
                    else
                        c = {a, b, -nrm.z * d};
                    // The running count n changes the shader from one quad to the next, so
                    // neighbours never share one and the sort has to bring equal shaders together.
                    map.AddFacing(s.walls[n % kShaders], c, nrm, d / cells, n % 20);
                    n++;
                }
            }
        }
        // The rest of the 2048 on eight doors.
        std::vector<Model *> doors;
        // Doors 0 and 1 get four quads and the other six get three: 2 * 4 + 6 * 3 = 26, which with
        // the 2022 above makes 2048. The highest shader index used is 7 * 7 + 2 = 51.
        for (int k = 0; k < 8; k++) {
            doors.push_back(map.BeginSubmodel());
            for (int q = 0; q < 3 + (k < 2 ? 1 : 0); q++)
                map.AddFacing(s.walls[(k * 7 + q) % kShaders], {0, 0, 32.0f * q}, {-1, 0, 0}, 16, k);
        }
        // Comes after the last surface and submodel has been added, and before the entities that
        // refer to the doors are made.
        map.Install();
        for (int k = 0; k < 8; k++)
            ents.push_back(Entity(RT_MODEL, {900, -600 + 150.0f * k, 0}, doors[static_cast<std::size_t>(k)]));
        for (int k = 0; k < 64; k++) {
            RenderEntity p = Entity(RT_SPRITE, {500, -300 + 10.0f * k, 20.0f * (k % 8)}, nullptr, s.particle);
            p.radius = 4;
            ents.push_back(p);
        }
    }
};

void BM_ViewFrontEnd(benchmark::State &state) {
    Engine();
    Room room;
    RefDef rd{};
    rd.width = kWidth;
    rd.height = kHeight;
    rd.fovX = 90;
    // Matches 90 degrees across at 640x480: 2 * atan(480 / 640) is 73.74 degrees. Change it
    // together with the size or fovX.
    rd.fovY = 73.74f;
    rd.time = 1;
    SetEntities(&rd, room.ents.data(), static_cast<int>(room.ents.size()));
    float yaw = 0;
    // Drops the calls recorded while the engine and room were set up, so that gl_calls covers the
    // rendered frames alone.
    recgl::Clear();
    std::int64_t entries = 0, batches = 0;
    for (auto _ : state) {
        // Turning slowly, as a player does.
        rd.viewAngles[1] = yaw;
        // Half a degree per frame makes a full turn in 720 iterations, so the averages below
        // depend a little on how many frames a run has.
        yaw += 0.5f;
        R_RenderScene(&rd);
        entries += r_mainMeshList.numOpaque + r_mainMeshList.numTranslucent;
        batches += r_speedsCounters.flushes;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries) / frames;
    state.counters["batches"] = static_cast<double>(batches) / frames;
    state.counters["gl_calls"] = static_cast<double>(recgl::TotalCalls()) / frames;
}
BENCHMARK(BM_ViewFrontEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
