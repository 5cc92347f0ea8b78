// Server world queries on real maps: a player box traced through the world
// and 64 linked player entities, against the world trace alone over the
// same sweeps; and relinking an entity at a new place (links per second).
// The maps come from the corpus pack, mounted as a pack of a temporary game
// folder and read through the file system.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cm_bench_util.h"
#include "server/server.h"
#include "tests/support/openarena.h"

namespace {

const char *const kPack = kOpenArenaPack;
constexpr int kEntities = 64;           // linked, numbers 1..64
constexpr int kCases = 4096;
constexpr float kSweep = 256.0f;

// The module's record: the shared head, then its own fields.
struct BenchEdict {
    SharedEdict e;
    std::int32_t game_fields[32];
};
BenchEdict edicts[kEntities + 1];

bool mounted;
bool mount_ok;
std::string loaded;
std::vector<cmbench::TraceCase> cases;     // sweeps through open space
std::vector<cmbench::TraceCase> spots;     // open points (start) for relinking

bool Mount() {
    if (!mounted) {
        mounted = true;
        static cmbench::Mount m;
        std::string err;
        mount_ok = cmbench::MountMap(std::string(kPack) + ":maps/oa_dm1.bsp", &m, &err);
        std::atexit([] { cmbench::Unmount(m); });
        mount_ok = mount_ok && cmbench::InitCore(m);
        if (!mount_ok)
            std::fprintf(stderr, "bench_world: %s\n", err.c_str());
    }
    return mount_ok;
}

void Link(SharedEdict *e, const vec3_t origin) {
    VectorCopy(origin, e->s.origin);
    SV_LinkEdict(e);
}

// Loads the map, builds the empty tree and links the players at open points.
bool Use(benchmark::State &state, const char *map) {
    if (!Mount()) {
        state.SkipWithError("the map pack is missing");
        return false;
    }
    if (loaded == map)
        return true;
    Cvar_ForceSet("flushmap", "0");
    const std::string path = std::string("maps/") + map + ".bsp";
    CMod_LoadBrushModel(path.c_str(), false, nullptr);
    SV_ClearWorld();

    std::memset(edicts, 0, sizeof edicts);
    sv.edicts = reinterpret_cast<byte *>(edicts);
    sv.edict_size = static_cast<int>(sizeof(BenchEdict));
    sv.num_edicts = sv.max_edicts = kEntities + 1;

    spots = cmbench::MakeTraces(kCases, 0.0f, 7, cmbench::kPlayerMins, cmbench::kPlayerMaxs);
    cases = cmbench::MakeTraces(kCases, kSweep, 11, cmbench::kPlayerMins, cmbench::kPlayerMaxs);
    if (static_cast<int>(spots.size()) < kEntities || cases.empty()) {
        state.SkipWithError("no open space found");
        return false;
    }
    for (int i = 1; i <= kEntities; i++) {
        SharedEdict *e = &edicts[i].e;
        e->s.number = i;
        e->inuse = 1;
        e->solid = SOLID_BBOX;
        VectorCopy(cmbench::kPlayerMins, e->mins);
        VectorCopy(cmbench::kPlayerMaxs, e->maxs);
        Link(e, spots[static_cast<std::size_t>(i) * 37 % spots.size()].start);
    }
    loaded = map;
    return true;
}

template <typename F>
void RunCases(benchmark::State &state, F &&f) {
    std::size_t k = 0;
    for (auto _ : state) {
        f(cases[k]);
        if (++k == cases.size())
            k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The engine's trace as the module calls it: world, then the entities.
void BM_SV_Trace(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    TraceResult tr;
    std::int64_t entity_hits = 0;
    RunCases(state, [&](const cmbench::TraceCase &c) {
        SV_Trace(&tr, c.start, cmbench::kPlayerMins, cmbench::kPlayerMaxs, c.end, nullptr, cmbench::kPlayerMask);
        entity_hits += tr.ent != 0;
        benchmark::DoNotOptimize(tr.fraction);
    });
    state.counters["entity_hits"] =
        benchmark::Counter(static_cast<double>(entity_hits) / static_cast<double>(state.iterations()));
}

// The same sweeps through the world alone.
void BM_CM_BoxTrace(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    TraceResult tr;
    RunCases(state, [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        benchmark::DoNotOptimize(tr.fraction);
    });
}

// One player moved to another open point and linked again.
void BM_SV_LinkEdict(benchmark::State &state, const char *map) {
    if (!Use(state, map))
        return;
    std::size_t k = 0;
    int who = 1;
    for (auto _ : state) {
        Link(&edicts[who].e, spots[k].start);
        if (++k == spots.size())
            k = 0;
        if (++who > kEntities)
            who = 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// A small deathmatch map and a large capture-the-flag one.
#define WORLD_MAPS(bm)                             \
    BENCHMARK_CAPTURE(bm, oa_dm1, "oa_dm1");       \
    BENCHMARK_CAPTURE(bm, ctf_gate1, "ctf_gate1")

WORLD_MAPS(BM_SV_Trace);
WORLD_MAPS(BM_CM_BoxTrace);
WORLD_MAPS(BM_SV_LinkEdict);

}  // namespace
