// The game module on the recording engine stand-in: spawning a level from
// a large generated entity string and from the largest entity string of the
// OpenArena map pack, and one game frame over a thousand entities. The
// stand-in's pools and call records are part of what is measured.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "game/g_local.h"
#include "tests/support/fake_game_import.h"
#include "tests/support/openarena.h"

namespace {

constexpr const char *kMapPack = kOpenArenaPack;


void Bench_StartModule() {
    static bool started = false;
    if (started)
        return;
    started = true;
    fgi::StartModule({{"sv_maxclients", "8"}, {"maxentities", "1024"}});
}

// count entities of about 150 bytes each: a third keep their slot (no spawn
// function), the rest are items and placeholders that give theirs back.
std::string Bench_EntityString(int count) {
    static const char *const classes[] = {"info_player_deathmatch", "misc_unknown", "item_armor_shard",
                                          "target_speaker", "misc_unknown", "light"};
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"message\" \"Generated\\nHalls\"\n}\n";
    char block[512];
    for (int i = 1; i < count; i++) {
        std::snprintf(block, sizeof block,
                      "{\n\"classname\" \"%s\"\n\"origin\" \"%d %d %d\"\n\"angle\" \"%d\"\n\"targetname\" \"t%d\"\n"
                      "\"target\" \"t%d\"\n\"spawnflags\" \"%d\"\n\"_color\" \"1 0.5 0.25\"\n}\n",
                      classes[i % 6], (i * 37) % 4096 - 2048, (i * 91) % 4096 - 2048, i % 512, (i * 15) % 360, i,
                      i + 1, (i % 7 == 0) ? 0x100 : 0);
        text += block;
    }
    return text;
}

void BM_LoadGeneratedEntities(benchmark::State &state) {
    Bench_StartModule();
    const std::string text = Bench_EntityString(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ED_LoadFromFile("generated", text.c_str(), "");
        fgi::ClearRecords();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["entities_kept"] = static_cast<double>(game.num_edicts);
}
BENCHMARK(BM_LoadGeneratedEntities)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The largest entity string of the pack, and the name of its map.
std::string Bench_LargestPackEntities(std::string *map) {
    std::string best;
    ForEachOpenArenaMap([&](const std::string &name, const std::vector<unsigned char> &bsp) {
        std::string text = BspEntities(bsp);
        if (text.size() > best.size()) {
            best = std::move(text);
            *map = name;
        }
    });
    return best;
}

void BM_LoadLargestPackMap(benchmark::State &state) {
    Bench_StartModule();
    std::string map;
    const std::string text = Bench_LargestPackEntities(&map);
    if (text.empty()) {
        state.SkipWithError("the OpenArena map pack is missing");
        return;
    }
    state.SetLabel(map);
    for (auto _ : state) {
        ED_LoadFromFile(map.c_str(), text.c_str(), "");
        fgi::ClearRecords();
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadLargestPackMap)->Unit(benchmark::kMillisecond);

void Bench_Rethink(Edict *self) { self->next_think = level.time + FRAMETIME; }

void BM_RunFrame(benchmark::State &state) {
    Bench_StartModule();
    ED_LoadFromFile("frame", "{ \"classname\" \"worldspawn\" }", "");
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; i++) {
        Edict *ent = ED_Alloc();
        ent->classname = "bench";
        VectorSet(ent->shared.s.origin, static_cast<float>(i), 0.0f, 0.0f);
        ent->take_damage = i & 1;
        // Half of them think every frame, as movers and items do.
        if (i & 1) {
            ent->think = Bench_Rethink;
            ent->next_think = FRAMETIME;
        }
    }
    for (auto _ : state) {
        G_RunFrame();
        fgi::ClearRecords();
    }
    state.counters["entities"] = static_cast<double>(game.num_edicts);
}
BENCHMARK(BM_RunFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
