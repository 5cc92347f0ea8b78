// Combat in the game module on a real map: the module's sources on the
// recording engine stand-in, whose traces and point contents go to the
// real collision model with oa_dm1 of the OpenArena pack loaded (entity
// boxes from the stand-in). Measured: each weapon's shot, projectiles
// flown until they hit, with the traces it made; a game frame with 16
// players firing the Plasmagun every frame among 1,000 more entities; and
// ED_Alloc with those entities in use, against the walk it replaced.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cm_bench_util.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"
#include "tests/support/openarena.h"
#include "tests/support/slot_reference.h"

// This program holds the module and the engine core at once, and both
// bring the two entries their shared code reports through
// (Zv_SharedPrint, Zv_SharedError): it is linked with multiple definitions
// allowed, and either pair serves.

namespace {

const char *const kPack = kOpenArenaPack;
const char *const kMap = "oa_dm1";
constexpr int kPlayers = 16;
// Entities in use before the frames start; the bolts in flight and their
// impacts come on top, and slots freed less than half a second ago wait:
// about 1,000 slots are used (MAX_EDICTS is 1,024).
constexpr int kFilledEntities = 880;
constexpr int kFlightFrames = 60;   // a projectile that hits nothing in 6 s is let go
constexpr int kDroppedItem = 0x10000 | 0x20000;   // item spawnflags: dropped, dropped at a death

long long traces;
GameImport bench_import;
GameExport *bench_game;
bool bench_ready;
std::string bench_error;

const vec3_t zero_box = {0.0f, 0.0f, 0.0f};

// The world from the collision model, the entities from the stand-in; the
// nearer hit wins.
void BenchTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
                SharedEdict *passent, int contentmask) {
    traces++;
    CM_BoxTrace(out, start, end, mins ? mins : zero_box, maxs ? maxs : zero_box, nullptr, contentmask);
    out->ent = 0;
    if (out->allsolid)
        return;
    TraceResult ents;
    fgi::TraceWorld(&ents, start, mins, maxs, end, passent, contentmask);
    if (ents.fraction < out->fraction)
        *out = ents;
}

int BenchPointContents(const float *point) { return CM_PointContents(point, nullptr) | fgi::PointContentsWorld(point); }

// What the server does after sending a frame: every event slot clears, so
// spent event carriers go at the next frame.
void SendEvents() {
    for (int i = 0; i < game.num_edicts; i++) {
        EntityState &s = game.edicts[i].shared.s;
        s.events[0] = s.events[1] = 0;
    }
}

bool FarFrom(const float *p, const vec3_t *spots, int count, float distance) {
    for (int i = 0; i < count; i++) {
        vec3_t d;
        VectorSubtract(p, spots[i], d);
        if (VectorLength(d) < distance)
            return false;
    }
    return true;
}

bool SpreadPlayers() {
    constexpr float kFromStarts = 80.0f;   // out of the way of those respawned later
    constexpr float kApart = 48.0f;        // two boxes of 30 do not touch
    vec3_t starts[64];
    int start_count = 0;
    for (int i = kPlayers + 1; i < game.num_edicts && start_count < 64; i++) {
        const Edict &e = game.edicts[i];
        if (e.shared.inuse && e.classname && std::strncmp(e.classname, "info_player_", 12) == 0)
            VectorCopy(e.shared.s.origin, starts[start_count++]);
    }
    vec3_t spots[kPlayers];
    int spot_count = 0;
    const vec3_t mins = {-15.0f, -15.0f, -24.0f};
    const vec3_t maxs = {15.0f, 15.0f, 32.0f};
    for (int i = kPlayers + 1; i < game.num_edicts && spot_count < kPlayers; i++) {
        const Edict &e = game.edicts[i];
        // The map's own items only: not the weapons the telefragged dropped.
        if (!e.shared.inuse || !e.item || (e.shared.svflags & SVF_NOCLIENT) || (e.spawnflags & kDroppedItem))
            continue;
        // A player's box reaches 24 below its origin, an item's 15: raised by the difference.
        vec3_t at;
        VectorCopy(e.shared.s.origin, at);
        at[2] += 9.0f;
        TraceResult tr;
        CM_BoxTrace(&tr, at, at, mins, maxs, nullptr, MASK_PLAYERSOLID);
        if (tr.startsolid || tr.allsolid || !FarFrom(at, starts, start_count, kFromStarts) ||
            !FarFrom(at, spots, spot_count, kApart))
            continue;
        VectorCopy(at, spots[spot_count++]);
    }
    if (spot_count < kPlayers) {
        bench_error = "the map has too few open spots for the players";
        return false;
    }
    for (int i = 0; i < kPlayers; i++) {
        Edict *ent = &game.edicts[i + 1];
        if (ent->health <= 0)
            G_RespawnClient(ent);
        GI_UnlinkEntity(ent);
        VectorCopy(spots[i], ent->shared.s.origin);
        GI_LinkEntity(ent);
    }
    for (int i = 0; i < kPlayers; i++)
        if (game.edicts[i + 1].health <= 0) {
            bench_error = "a player stayed dead";
            return false;
        }
    return true;
}

bool StartOnMap() {
    if (bench_ready || !bench_error.empty())
        return bench_ready;
    static cmbench::Mount mount;
    std::string err;
    if (!cmbench::MountMap(std::string(kPack) + ":maps/" + kMap + ".bsp", &mount, &err) || !cmbench::InitCore(mount)) {
        bench_error = "the OpenArena map pack is missing: " + err;
        return false;
    }
    std::atexit([] { cmbench::Unmount(mount); });
    CMod_LoadBrushModel((std::string("maps/") + kMap + ".bsp").c_str(), false, nullptr);

    fgi::Reset();
    fgi::SetCvar("sv_maxclients", std::to_string(kPlayers));
    fgi::SetCvar("maxentities", std::to_string(MAX_EDICTS));
    fgi::SetCvar("deathmatch", "1");
    fgi::SetCvar("dmflags", std::to_string(0x2000));   // infinite ammunition: they fire on
    bench_import = fgi::Import();
    bench_import.Trace = BenchTrace;
    bench_import.PointContents = BenchPointContents;
    bench_game = GetGameAPI(&bench_import);
    bench_game->Init(1);
    bench_game->SpawnEntities(kMap, CM_EntityString(), "");
    for (int i = 0; i < kPlayers; i++) {
        Edict *ent = &game.edicts[i + 1];
        char userinfo[MAX_INFO_STRING];
        Com_sprintf(userinfo, sizeof userinfo, "\\name\\bench%d\\ip\\10.0.0.%d:27901\\skin\\male/grunt", i, i + 1);
        if (!bench_game->ClientConnect(&ent->shared, userinfo)) {
            bench_error = "a player was refused";
            return false;
        }
        bench_game->ClientBegin(&ent->shared);
    }
    // The map has seven starts for sixteen players: those on a start
    // telefrag each other. Each one, brought back, is stood on open floor
    // of its own (an item's spot away from the starts) before the next
    // comes in, so that all sixteen live and fire.
    if (!SpreadPlayers())
        return false;
    for (int i = 0; i < kPlayers; i++)
        game.edicts[i + 1].flags |= FL_GODMODE;
    fgi::ClearRecords();
    bench_ready = true;
    return true;
}

GameClient *ClientOf(int slot) { return &game.clients[slot]; }

int InUse() {
    int n = 0;
    for (int i = 0; i < game.num_edicts; i++)
        n += game.edicts[i].shared.inuse != 0;
    return n;
}

// Entities without behaviour of their own, in use until there are count.
void FillTo(int count, bool thinkers);

void Hold(Edict *player, Item *weapon) {
    GameClient *client = G_ClientOf(player);
    client->lasting.inventory[G_ItemIndex(weapon)] = WEAPON_OWNED + G_WeaponWeakMaximum(weapon->tag);
    if (weapon->ammo)
        client->lasting.inventory[G_ItemIndex(G_FindItem(weapon->ammo))] = 50;
    client->pending_weapon = weapon;
    G_SwitchWeapon(player);
}

// Flies what a shot launched until it has hit (it is then an event, or
// gone) or for kFlightFrames, then frees what is left.
void FlyProjectiles(int first) {
    for (int frame = 0; frame < kFlightFrames; frame++) {
        bool flying = false;
        level.framenum++;
        level.time = static_cast<float>(level.framenum) * FRAMETIME;
        for (int i = first; i < game.num_edicts; i++) {
            Edict *e = &game.edicts[i];
            if (!e->shared.inuse || e->free_after_event || !e->touch)
                continue;
            flying = true;
            SV_Physics(e);
        }
        if (!flying)
            break;
    }
    for (int i = first; i < game.num_edicts; i++)
        if (game.edicts[i].shared.inuse)
            G_FreeEntity(&game.edicts[i]);
}

struct WeaponCase {
    const char *name;
    FireFn fire;
};

const WeaponCase weapons[] = {
    {"Gunblade", G_FireGunblade},           {"Shockwave", G_FireShockwave},
    {"Riotgun", G_FireRiotgun},             {"Grenade Launcher", G_FireGrenadeLauncher},
    {"Rocket Launcher", G_FireRocketLauncher}, {"Plasmagun", G_FirePlasmagun},
    {"Electrobolt", G_FireElectrobolt},
};

// One shot of the weapon in the mode from a player on a start spot, aimed
// around the horizon, with its projectile flown to the end.
void BM_Shot(benchmark::State &state) {
    if (!StartOnMap()) {
        state.SkipWithError(bench_error.c_str());
        return;
    }
    const WeaponCase &w = weapons[state.range(0)];
    const int mode = static_cast<int>(state.range(1));
    Edict *player = &game.edicts[1];
    Hold(player, G_FindItem(w.name));
    GameClient *client = ClientOf(0);
    state.SetLabel(std::string(w.name) + (mode == 2 ? " strong" : " weak"));
    const int first = game.num_edicts;
    long long shots = 0;
    const long long traces_before = traces;
    float yaw = 0.0f;
    double flight_ns = 0.0;
    for (auto _ : state) {
        yaw += 7.0f;
        VectorSet(client->aim_angles, 5.0f, yaw, 0.0f);
        // Plasma's strong pattern skips frames after a press: every shot here is a press.
        client->shared.ps.last_fire_frame = level.framenum;
        w.fire(player, mode);
        shots++;
        const auto t0 = std::chrono::steady_clock::now();
        FlyProjectiles(first);
        fgi::ClearRecords();
        SendEvents();
        flight_ns += static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["traces_per_shot"] = static_cast<double>(traces - traces_before) / static_cast<double>(shots);
    state.counters["flight_us"] = flight_ns / 1000.0 / static_cast<double>(shots);
}
BENCHMARK(BM_Shot)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

void Bench_Rethink(Edict *self) { self->next_think = level.time + FRAMETIME; }

void FillTo(int count, bool thinkers) {
    // A second on: every slot freed before is free to take again.
    level.framenum += 10;
    level.time = static_cast<float>(level.framenum) * FRAMETIME;
    for (int i = 0; InUse() < count; i++) {
        Edict *ent = ED_Alloc();
        ent->classname = "bench";
        if (thinkers && (i & 1)) {
            ent->think = Bench_Rethink;
            ent->next_think = level.time + FRAMETIME;
        }
    }
}

// A game frame: 16 players holding the weak Plasmagun trigger (a bolt each
// every frame) and turning, among about 1,000 entities of which the filler
// half think every frame.
void BM_FrameSixteenPlasmaguns(benchmark::State &state) {
    if (!StartOnMap()) {
        state.SkipWithError(bench_error.c_str());
        return;
    }
    FillTo(kFilledEntities, true);
    Item *plasmagun = G_FindItem("Plasmagun");
    for (int i = 0; i < kPlayers; i++) {
        Edict *player = &game.edicts[i + 1];
        Hold(player, plasmagun);
        ClientOf(i)->buttons = 2;
    }
    long long frames = 0;
    const long long traces_before = traces;
    long long bolts = 0;
    long long in_use = 0;
    long long shots = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPlayers; i++) {
            GameClient *client = ClientOf(i);
            client->aim_angles[YAW] += 3.0f + static_cast<float>(i);
            client->buttons = 2;
            client->previous_buttons = 2;
        }
        G_RunFrame();
        for (int i = 0; i < kPlayers; i++) {
            const EntityState &s = game.edicts[i + 1].shared.s;
            shots += s.events[0] == 47 || s.events[1] == 47;
        }
        SendEvents();
        fgi::ClearRecords();
        frames++;
        if (state.iterations() % 64 == 0) {
            state.PauseTiming();
            bolts = 0;
            in_use = 0;
            for (int i = 0; i < game.num_edicts; i++) {
                const Edict &e = game.edicts[i];
                in_use += e.shared.inuse;
                bolts += e.shared.inuse && e.classname && std::string(e.classname) == "plasma";
            }
            state.ResumeTiming();
        }
    }
    state.counters["traces_per_frame"] = static_cast<double>(traces - traces_before) / static_cast<double>(frames);
    state.counters["shots_per_frame"] = static_cast<double>(shots) / static_cast<double>(frames);
    state.counters["bolts_flying"] = static_cast<double>(bolts);
    state.counters["entities"] = static_cast<double>(game.num_edicts);
    state.counters["in_use"] = static_cast<double>(in_use);
}
BENCHMARK(BM_FrameSixteenPlasmaguns)->Unit(benchmark::kMicrosecond);

// ED_Alloc with 880 entities in use: the free slot it finds is after all of
// them. Argument 0: the walk past every slot in use that it replaced (the
// reference), 1: ED_Alloc with its index of free slots.
void BM_EDAllocAmongAThousand(benchmark::State &state) {
    if (!StartOnMap()) {
        state.SkipWithError(bench_error.c_str());
        return;
    }
    FillTo(kFilledEntities, false);
    // Slots freed at level time 0 are taken again at once. Only the
    // ED_Alloc is timed: freeing goes through the stand-in's records.
    const int framenum = level.framenum;
    const float time = level.time;
    level.framenum = 0;
    level.time = 0.0f;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Edict *ent = state.range(0) ? ED_Alloc() : slotref::Alloc();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ent);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        G_FreeEntity(ent);
        fgi::ClearRecords();
    }
    level.framenum = framenum;
    level.time = time;
    state.counters["in_use"] = static_cast<double>(game.num_edicts);
}
BENCHMARK(BM_EDAllocAmongAThousand)->ArgName("index")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kNanosecond);

}  // namespace
