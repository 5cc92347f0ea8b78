// One game frame of entity physics on the recording engine stand-in: 1,000
// entities, 20 brush movers going to and fro with riders on them, 16 players
// in the game, and the rest resting, falling, bouncing or thinking. The
// stand-in's traces (a walk over every linked entity) are part of what is
// measured; its call records are emptied outside the timed frame.

#include <benchmark/benchmark.h>

#include <string>

#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {

constexpr int kPlayers = 16;
constexpr int kPushers = 20;
constexpr int kRidersPerPusher = 2;
constexpr int kEntities = 1000;

GameExport *bench_export;

// Movers turn back every second.
void Bench_Reverse(Edict *ent) {
    VectorNegate(ent->velocity, ent->velocity);
    ent->next_think = level.time + 1.0f;
}

// Thinkers come back every half second.
void Bench_Rethink(Edict *ent) { ent->next_think = level.time + 0.5f; }

Edict *Bench_Box(int movetype, float x, float y, float z, float half) {
    Edict *ent = ED_Alloc();
    ent->movetype = movetype;
    ent->shared.solid = SOLID_BBOX;
    ent->shared.clipmask = MASK_MONSTERSOLID;
    VectorSet(ent->shared.mins, -half, -half, -half);
    VectorSet(ent->shared.maxs, half, half, half);
    VectorSet(ent->shared.s.origin, x, y, z);
    GI_LinkEntity(ent);
    return ent;
}

void Bench_BuildLevel() {
    if (bench_export)
        return;
    bench_export = fgi::StartModule({{"sv_maxclients", std::to_string(kPlayers)}, {"maxentities", "1024"}, {"deathmatch", "1"}});

    fgi::State().world.push_back(fgi::WorldBox{{-4096, -4096, -64}, {4096, 4096, 0}, 1});

    std::string map = "{ \"classname\" \"worldspawn\" }\n";
    for (int i = 0; i < kPlayers; i++)
        map += "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"" + std::to_string(-3000 + 200 * i) +
               " 3000 24\" }\n";
    bench_export->SpawnEntities("bench", map.c_str(), "");

    for (int i = 0; i < kPlayers; i++) {
        char userinfo[MAX_INFO_STRING];
        Com_sprintf(userinfo, sizeof userinfo, "\\name\\bot%d\\ip\\10.0.0.%d:27901", i, i + 1);
        SharedEdict *ent = &game.edicts[i + 1].shared;
        bench_export->ClientConnect(ent, userinfo);
        bench_export->ClientBegin(ent);
    }

    // Movers with their riders, along a row.
    for (int i = 0; i < kPushers; i++) {
        Edict *mover = ED_Alloc();
        mover->movetype = MOVETYPE_PUSH;
        mover->shared.solid = SOLID_BSP;
        VectorSet(mover->shared.mins, -48, -48, -8);
        VectorSet(mover->shared.maxs, 48, 48, 8);
        VectorSet(mover->shared.s.origin, -3000.0f + 300.0f * static_cast<float>(i), -3000, 100);
        VectorSet(mover->velocity, 100, 0, 0);
        if (i % 4 == 0)
            VectorSet(mover->angular_velocity, 0, 45, 0);
        mover->think = Bench_Reverse;
        mover->next_think = 1.0f;
        GI_LinkEntity(mover);
        for (int r = 0; r < kRidersPerPusher; r++) {
            Edict *rider = Bench_Box(MOVETYPE_STEP, mover->shared.s.origin[0] - 20.0f + 40.0f * r,
                                     mover->shared.s.origin[1], 124.0f, 16);
            rider->ground_entity = mover;
            rider->ground_linkcount = mover->shared.linkcount;
            rider->health = 50;
        }
    }

    // The rest: resting items, falling and bouncing debris, thinkers.
    for (int i = 0; game.num_edicts < kEntities; i++) {
        const float x = -3500.0f + static_cast<float>((i * 53) % 7000);
        const float y = -2500.0f + static_cast<float>((i * 97) % 5000);
        switch (i % 4) {
        case 0: {
            Edict *item = Bench_Box(MOVETYPE_TOSS, x, y, 8, 8);
            item->ground_entity = game.edicts;
            break;
        }
        case 1: {
            Edict *gib = Bench_Box(MOVETYPE_BOUNCE, x, y, 200.0f + static_cast<float>(i % 300), 4);
            VectorSet(gib->velocity, 50, -30, 200);
            break;
        }
        case 2: {
            Edict *thinker = ED_Alloc();
            thinker->think = Bench_Rethink;
            thinker->next_think = 0.1f * static_cast<float>(i % 5 + 1);
            break;
        }
        default:
            Bench_Box(MOVETYPE_STEP, x, y, 16, 16)->health = 20;
            break;
        }
    }
    fgi::ClearRecords();
}

void BM_RunFrame(benchmark::State &state) {
    Bench_BuildLevel();
    for (auto _ : state) {
        G_RunFrame();
        state.PauseTiming();
        fgi::ClearRecords();
        state.ResumeTiming();
    }
    state.counters["entities"] = game.num_edicts;
}
BENCHMARK(BM_RunFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
