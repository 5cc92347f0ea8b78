// Collision model on real maps: point traces, player-box traces of 128 and
// 1024 units, position tests and point contents, with the brush tests each
// one costs; and the map load (patches and hearable sets included) against
// reading the file alone. The maps come from the required corpus pack,
// mounted as a game-folder pack and read through the file system.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/cm_bench_util.h"
#include "tests/support/openarena.h"

namespace {

const char *const kPack = kOpenArenaPack;

// Set on the first attempt, even a failed one, so the mount is tried once and mount_ok answers
// every later call.
bool mounted;
bool mount_ok;
// The map the collision model holds now. Use compares against it, so code that loads a map itself
// must update it too.
std::string loaded;

bool Mount() {
    if (!mounted) {
        mounted = true;
        static cmbench::Mount m;
        std::string err;
        mount_ok = cmbench::MountMap(std::string(kPack) + ":maps/oa_dm1.bsp", &m, &err);
        // The handler can name m without a capture because m is static, and being registered after
        // m is constructed it runs before m is destroyed.
        std::atexit([] { cmbench::Unmount(m); });
        mount_ok = mount_ok && cmbench::InitCore(m);
        if (!mount_ok)
            std::fprintf(stderr, "bench_cm: %s\n", err.c_str());
    }
    return mount_ok;
}

std::string MapPath(const char *map) { return std::string("maps/") + map + ".bsp"; }

// Makes the map the current one, loading it only when another was current. On false the state is
// already marked as skipped, and the caller must return without entering its timing loop.
bool Use(benchmark::State &state, const char *map) {
    if (!Mount()) {
        state.SkipWithError("the map pack is missing");
        return false;
    }
    if (loaded != map) {
        Cvar_ForceSet("flushmap", "0");
        CMod_LoadBrushModel(MapPath(map).c_str(), false, nullptr);
        loaded = map;
    }
    return true;
}

// The box kinds' values, 1 and 2, are also passed to MakeTraces as its third argument, so
// renumbering them changes what it is given.
enum Kind { kPoint, kBox128, kBox1024 };

// Traces are built once for a map and kind and kept, since the library may call a benchmark
// several times while it settles the iteration count. MakeTraces is not told the map, so Use must
// have made it current first. References into a std::map stay valid as other entries are added.
const std::vector<cmbench::TraceCase> &Cases(const char *map, Kind kind) {
    static std::map<std::pair<std::string, int>, std::vector<cmbench::TraceCase>> cache;
    auto &v = cache[{map, kind}];
    // An empty result looks like one not yet built, so it is tried again on the next call;
    // RunCases reports it.
    if (v.empty()) {
        static const vec3_t zero = {0.0f, 0.0f, 0.0f};
        if (kind == kPoint)
            v = cmbench::MakeTraces(4096, 1024.0f, 1, zero, zero);
        else
            v = cmbench::MakeTraces(4096, kind == kBox128 ? 128.0f : 1024.0f, kind, cmbench::kPlayerMins,
                                    cmbench::kPlayerMaxs);
    }
    return v;
}

// Times f over the cases in turn, starting again at the first when the iterations outnumber them:
// with 4096 cases, k goes from 4095 back to 0.
template <typename F>
void RunCases(benchmark::State &state, const std::vector<cmbench::TraceCase> &cases, F &&f) {
    if (cases.empty()) {
        state.SkipWithError("no open space found");
        return;
    }
    // The counter is a running total, so only its growth belongs to this run: from 1000 to 9000
    // over 4000 iterations gives 2 brush tests per call.
    const int before = cm_brush_traces;
    std::size_t k = 0;
    for (auto _ : state) {
        f(cases[k]);
        if (++k == cases.size())
            k = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["brush_tests"] =
        benchmark::Counter(static_cast<double>(cm_brush_traces - before) / static_cast<double>(state.iterations()));
}

void BM_PointTrace(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    static const vec3_t zero = {0.0f, 0.0f, 0.0f};
    TraceResult tr;
    RunCases(state, Cases(map, kPoint), [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, zero, zero, nullptr, cmbench::kShotMask);
        benchmark::DoNotOptimize(tr.fraction);
    });
}

void BM_PlayerBox128(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    TraceResult tr;
    RunCases(state, Cases(map, kBox128), [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        benchmark::DoNotOptimize(tr.fraction);
    });
}

void BM_PlayerBox1024(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    TraceResult tr;
    RunCases(state, Cases(map, kBox1024), [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        benchmark::DoNotOptimize(tr.fraction);
    });
}

// Start and end are the same point, so nothing moves and the answer lies in startsolid, not in the
// fraction. The points are the ends of the 128-unit box traces.
void BM_PositionTest(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    TraceResult tr;
    RunCases(state, Cases(map, kBox128), [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.end, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        benchmark::DoNotOptimize(tr.startsolid);
    });
}

void BM_PointContents(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    RunCases(state, Cases(map, kPoint), [&](const cmbench::TraceCase &c) {
        benchmark::DoNotOptimize(CM_PointContents(c.end, nullptr));
    });
}

// The whole load: file read, checksum, lumps, patches, hearable sets.
void BM_LoadMap(benchmark::State &state, const char *map) {
    // Mount rather than Use: the load is what is timed here, so it must not happen beforehand.
    if (!Mount()) {
        state.SkipWithError("the map pack is missing");
        return;
    }
    // Set only around the timed loop, and put back to 0 for the benchmarks that follow.
    Cvar_ForceSet("flushmap", "1");
    const std::string path = MapPath(map);
    for (auto _ : state)
        benchmark::DoNotOptimize(CMod_LoadBrushModel(path.c_str(), false, nullptr));
    Cvar_ForceSet("flushmap", "0");
    // The loop has replaced the current map. If loaded still said oa_dm1 after a load of
    // ctf_compromise, Use would skip the load and oa_dm1's traces would run in the wrong map.
    loaded = map;
    // With no buffer to fill, FS_LoadFile is asked only for the file's length, outside the timed
    // loop.
    state.SetBytesProcessed(state.iterations() * FS_LoadFile(path.c_str(), nullptr));
}

// Reading the same file alone (inflating it from the pack).
void BM_ReadMapFile(benchmark::State &state, const char *map) {
    if (!Mount()) {
        state.SkipWithError("the map pack is missing");
        return;
    }
    const std::string path = MapPath(map);
    int length = 0;
    // The buffer is freed within the loop, so the time covers load and release. The current map is
    // not touched, and loaded stays true.
    for (auto _ : state) {
        void *buf = nullptr;
        length = FS_LoadFile(path.c_str(), &buf);
        benchmark::DoNotOptimize(buf);
        FS_FreeFile(buf);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length));
}

// Three maps: a small deathmatch map, a large one with many patches, and
// one with the most patch faces of the corpus.
#define CM_MAPS(bm, ...)                                                  \
    BENCHMARK_CAPTURE(bm, oa_dm1, "oa_dm1") __VA_ARGS__;                  \
    BENCHMARK_CAPTURE(bm, ctf_compromise, "ctf_compromise") __VA_ARGS__;  \
    BENCHMARK_CAPTURE(bm, oa_spirit3, "oa_spirit3") __VA_ARGS__

// The macro's extra arguments are pasted after each registration: none here, a time unit for the
// load and read benchmarks below.
CM_MAPS(BM_PointTrace);
CM_MAPS(BM_PlayerBox128);
CM_MAPS(BM_PlayerBox1024);
CM_MAPS(BM_PositionTest);
CM_MAPS(BM_PointContents);
CM_MAPS(BM_LoadMap, ->Unit(benchmark::kMillisecond));
CM_MAPS(BM_ReadMapFile, ->Unit(benchmark::kMillisecond));
// This map is only loaded and read, not traced, so it is registered outside CM_MAPS.
BENCHMARK_CAPTURE(BM_LoadMap, ctf_inyard, "ctf_inyard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadMapFile, ctf_inyard, "ctf_inyard")->Unit(benchmark::kMillisecond);

}  // namespace
