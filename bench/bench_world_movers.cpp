// The world's movers on the recording engine stand-in: one game frame of the
// OpenArena map with the most movers, with sixteen players standing at its
// spawn spots, and the pusher's own cost with twenty moving brushes among a
// thousand entities. The stand-in's traces walk every linked entity and its
// call records are cleared each iteration: both are part of what is measured.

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
constexpr int kPlayers = 16;


void Bench_StartModule() {
    static bool started = false;
    if (started)
        return;
    started = true;
    fgi::StartModule({{"sv_maxclients", "16"}, {"maxentities", "1024"}, {"deathmatch", "1"}});
}

struct PackMap {
    std::string name;
    std::string entities;
    int movers = 0;
    // Boxes of the inline models, from the map's models lump.
    std::vector<std::pair<std::vector<float>, std::vector<float>>> models;
};

int Bench_CountMovers(const std::string &text) {
    static const char *const classes[] = {"\"func_door\"", "\"func_plat\"", "\"func_train\"",
                                          "\"func_bobbing\"", "\"func_rotating\"", "\"func_pendulum\"",
                                          "\"func_button\"", "\"func_door_rotating\"", "\"func_door_secret\"",
                                          "\"func_water\""};
    int count = 0;
    for (const char *cls : classes)
        for (std::size_t at = text.find(cls); at != std::string::npos; at = text.find(cls, at + 1))
            count++;
    return count;
}

// The pack's map with the most brush movers.
PackMap Bench_MapWithMostMovers() {
    PackMap best;
    ForEachOpenArenaMap([&](const std::string &name, const std::vector<unsigned char> &bsp) {
        std::string text = BspEntities(bsp);
        const int movers = Bench_CountMovers(text);
        if (movers <= best.movers)
            return;
        best = PackMap{};
        best.name = name;
        best.entities = std::move(text);
        best.movers = movers;
        // Models lump: mins, maxs, then four ints, 40 bytes a model.
        std::uint32_t offset, length;
        if (BspLump(bsp, 7, &offset, &length)) {
            for (std::uint32_t at = offset; at + 40 <= offset + length; at += 40) {
                float box[6];
                std::memcpy(box, bsp.data() + at, sizeof box);
                best.models.push_back({{box[0], box[1], box[2]}, {box[3], box[4], box[5]}});
            }
        }
    });
    return best;
}

// Player slot n standing at a spot, as the client code would leave it.
void Bench_PlacePlayer(int slot, const vec3_t spot) {
    Edict *p = &game.edicts[slot + 1];
    G_InitEntitySlot(p);
    p->shared.client = &game.clients[slot].shared;
    p->classname = "player";
    p->health = 100;
    p->take_damage = 1;
    p->movetype = MOVETYPE_WALK;
    p->shared.solid = SOLID_BBOX;
    p->shared.clipmask = MASK_PLAYERSOLID;
    VectorSet(p->shared.mins, -16, -16, -24);
    VectorSet(p->shared.maxs, 16, 16, 32);
    VectorCopy(spot, p->shared.s.origin);
    GI_LinkEntity(p);
}

void BM_RunFrameOnTheMapWithMostMovers(benchmark::State &state) {
    Bench_StartModule();
    const PackMap map = Bench_MapWithMostMovers();
    if (map.entities.empty()) {
        state.SkipWithError("the OpenArena map pack is missing");
        return;
    }
    fgi::State().inline_models.clear();
    for (std::size_t i = 0; i < map.models.size(); i++)
        fgi::State().inline_models[static_cast<int>(i)] = map.models[i];
    ED_LoadFromFile(map.name.c_str(), map.entities.c_str(), "");

    // The players at the deathmatch spots in turn.
    int slot = 0;
    for (Edict *spot = nullptr; slot < kPlayers;) {
        spot = G_FindByFieldString(spot, &Edict::classname, "info_player_deathmatch");
        if (!spot && slot == 0)
            break;
        if (!spot)
            continue;
        vec3_t at;
        VectorCopy(spot->shared.s.origin, at);
        at[2] += static_cast<float>(slot / 4) * 64.0f;   // more players than spots stand on each other's heads
        Bench_PlacePlayer(slot++, at);
    }
    // Nobody walks into their triggers here: every door, plat, button and
    // train is used every 4 s instead, so the frames measured move them.
    std::vector<Edict *> used;
    for (int i = 0; i < game.num_edicts; i++) {
        Edict *e = &game.edicts[i];
        if (e->shared.inuse && e->use && e->classname &&
            (std::strcmp(e->classname, "func_door") == 0 || std::strcmp(e->classname, "func_door_rotating") == 0 ||
             std::strcmp(e->classname, "func_plat") == 0 || std::strcmp(e->classname, "func_button") == 0 ||
             std::strcmp(e->classname, "func_train") == 0))
            used.push_back(e);
    }
    const auto use_all = [&used] {
        for (Edict *e : used)
            if (e->shared.inuse && e->use && !G_IsTeamSlave(e))
                e->use(e, game.edicts + 1, game.edicts + 1);
    };
    for (int i = 0; i < 600; i++) {
        if (i % 40 == 0)
            use_all();
        G_RunFrame();
    }
    fgi::ClearRecords();

    long long frames = 0;
    for (auto _ : state) {
        if (++frames % 40 == 0)
            use_all();
        G_RunFrame();
        fgi::ClearRecords();
    }
    state.counters["used_movers"] = static_cast<double>(used.size());
    state.SetLabel(map.name);
    state.counters["movers"] = map.movers;
    state.counters["players"] = slot;
    state.counters["entities"] = game.num_edicts;
}
BENCHMARK(BM_RunFrameOnTheMapWithMostMovers)->Unit(benchmark::kMicrosecond);

// Back and forth over 2 s: every pusher has a velocity in every frame.
void Bench_Turn(Edict *self) {
    VectorNegate(self->velocity, self->velocity);
    self->next_think = level.time + 2.0f;
}

void BM_PushersAmongEntities(benchmark::State &state) {
    Bench_StartModule();
    ED_LoadFromFile("pushers", "{ \"classname\" \"worldspawn\" }", "");
    const int pushers = static_cast<int>(state.range(0));
    const int total = static_cast<int>(state.range(1));
    std::vector<Edict *> movers;
    // Platforms in a row, each with boxes riding on it.
    for (int i = 0; i < pushers; i++) {
        Edict *m = ED_Alloc();
        m->classname = "bench_pusher";
        m->movetype = MOVETYPE_PUSH;
        m->shared.solid = SOLID_BSP;
        VectorSet(m->shared.mins, -64, -64, -8);
        VectorSet(m->shared.maxs, 64, 64, 0);
        VectorSet(m->shared.s.origin, static_cast<float>(i) * 300.0f, 0.0f, 0.0f);
        VectorSet(m->velocity, 0.0f, 100.0f, 0.0f);
        m->think = Bench_Turn;
        m->next_think = 2.0f;
        GI_LinkEntity(m);
        movers.push_back(m);
    }
    for (int i = 0; game.num_edicts < total && i < 4096; i++) {
        Edict *box = ED_Alloc();
        box->classname = "bench_box";
        box->movetype = MOVETYPE_TOSS;
        box->shared.solid = SOLID_BBOX;
        box->shared.clipmask = MASK_SOLID;
        VectorSet(box->shared.mins, -8, -8, -8);
        VectorSet(box->shared.maxs, 8, 8, 8);
        if (i < pushers * 4) {
            // Four riders on each platform.
            Edict *under = movers[static_cast<std::size_t>(i / 4)];
            VectorSet(box->shared.s.origin, under->shared.s.origin[0] + static_cast<float>(i % 4) * 24.0f - 36.0f,
                      under->shared.s.origin[1], 8.5f);
            box->ground_entity = under;
        } else {
            // The rest about the level, out of the platforms' way.
            VectorSet(box->shared.s.origin, static_cast<float>(i % 40) * 64.0f, 2000.0f + static_cast<float>(i / 40) * 64.0f,
                      8.5f);
            box->ground_entity = game.edicts;
        }
        GI_LinkEntity(box);
        box->ground_linkcount = box->ground_entity->shared.linkcount;
    }

    for (auto _ : state) {
        level.framenum++;
        level.time = static_cast<float>(level.framenum) * FRAMETIME;
        for (Edict *m : movers) {
            level.current_entity = m;
            SV_Physics(m);
        }
        fgi::ClearRecords();
    }
    state.counters["pushers"] = pushers;
    state.counters["entities"] = game.num_edicts;
}
BENCHMARK(BM_PushersAmongEntities)->Args({20, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace
