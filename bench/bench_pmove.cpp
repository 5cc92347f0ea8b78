// Player movement: one user command of 16 ms at a time for a group of
// scripted players (running, turning, strafing, jumping, dashing, wall
// jumps), on the synthetic world of the movement tests and on a real map
// through the real collision model. Reported per command: the rate
// (items_per_second), the time at the 50th and 99th percentile, and the
// traces it made (mean, p50, p99); and, as a check of the run, the players
// that moved more than 64 units and those that ended inside a solid.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/cm_bench_util.h"
#include "game/p_move.h"
#include "tests/support/fake_game_import.h"
#include "tests/support/openarena.h"

// p_move.cpp reaches its cvars through the module's import wrapper only
// when they are unbound; here they are always bound.
Cvar *GI_CvarGet(const char *, const char *, int) { return nullptr; }

namespace {

// Drives a group of bots through PlayerMove and measures each call. Each of the two benchmarks
// prepares a world, gives every bot a start position, a yaw and a fixed seed, and hands them to
// RunBots with the trace and contents callbacks that match that world. RunBots feeds each bot's
// state and its next scripted command to PlayerMove, then keeps the resulting state for the
// command after. The callbacks count traces in one shared global, so the code is for a single
// thread. The world has to be in place before RunBots, which binds the move tunables itself and
// unbinds them at the end.
const char *const kPack = kOpenArenaPack;
constexpr int kPlayers = 16;
constexpr int kCommandsPerPlayer = 2048;

// Running total that is never reset; RunBots takes the difference around each PlayerMove call.
int traces;

// Static storage, because move_cvars keeps pointers into this array for the whole run.
Cvar tunables[NUM_MOVE_TUNABLES];
void BindTunables() {
    for (int i = 0; i < NUM_MOVE_TUNABLES; i++) {
        tunables[i].value = move_tunables[i].number;
        move_cvars[i] = &tunables[i];
    }
}

void SyntheticTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    traces++;
    fgi::TraceWorld(out, start, mins, maxs, end, nullptr, cmbench::kPlayerMask);
}
int SyntheticContents(const float *point) { return fgi::PointContentsWorld(point); }

void MapTrace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end) {
    traces++;
    // CM_BoxTrace takes the end point before the box, unlike the callback's own parameter order.
    CM_BoxTrace(out, start, end, mins, maxs, nullptr, cmbench::kPlayerMask);
}
int MapContents(const float *point) { return CM_PointContents(point, nullptr); }

// The synthetic world: a floor, a run of steps, walls with a ladder face
// and a slick strip, a ramp, a water pool and a low ceiling.
void BuildSyntheticWorld() {
    fgi::Engine &engine = fgi::State();
    // The engine state is shared and the benchmark function can be called several times, so
    // without this the brushes would pile up.
    engine.brushes.clear();
    const auto add = [&](float x0, float y0, float z0, float x1, float y1, float z1, int contents, int surface) {
        const vec3_t mins = {x0, y0, z0};
        const vec3_t maxs = {x1, y1, z1};
        engine.brushes.push_back(fgi::BoxBrush(mins, maxs, contents, surface));
    };
    add(-1024, -1024, -64, 1024, 1024, 0, 1, 0);
    // Every step runs on to x = 1024 and the next overlaps it, which leaves treads 40 units deep
    // and rises of 16: the first starts at x = 100 with its top at 16, the last at x = 300 with
    // its top at 96.
    for (int i = 0; i < 6; i++)
        add(100.0f + 40.0f * static_cast<float>(i), -300, 0, 1024, -100, 16.0f * static_cast<float>(i + 1), 1, 0);
    add(-1088, -1024, 0, -1024, 1024, 512, 1, 8);
    add(1024, -1024, 0, 1088, 1024, 512, 1, 0);
    add(-1024, -1088, 0, 1024, -1024, 512, 1, 2);
    add(-1024, 1024, 0, 1024, 1088, 512, 1, 0);
    add(-600, 300, -64, -300, 600, 0, 0x20, 0);
    add(300, 300, 100, 700, 700, 140, 1, 0);
    const vec3_t rmins = {-600, -600, 0};
    const vec3_t rmaxs = {-300, -300, 300};
    fgi::WorldBrush ramp = fgi::BoxBrush(rmins, rmaxs);
    ramp.sides.push_back(fgi::BrushSide{{0.6f, 0, 0.8f}, 0.6f * -600.0f, 0});
    engine.brushes.push_back(ramp);
}

// A bot's movement state together with its script. Copying a bot copies its generator too, so a
// restored copy plays the same commands again.
struct Bot {
    MoveState state;
    cmbench::Rng rng{0};
    float yaw;
    int turn;
};

// Advances the bot's generator and yaw, so it must be called once per command and in order.
// Command 0 draws the first turn rate.
UserCmd NextCommand(Bot &bot, int n) {
    UserCmd cmd{};
    cmd.msec = 16;
    // A new turn rate of -3 to 3 every 40 commands, or 640 ms; at 2 degrees a step the yaw changes
    // by at most 6 degrees per command.
    if (n % 40 == 0)
        bot.turn = static_cast<int>(bot.rng.Next() % 7) - 3;
    bot.yaw += static_cast<float>(bot.turn) * 2.0f;
    // A full circle is 65536 steps, so 90 degrees gives 16384 and 270 degrees gives 49152, which
    // wraps to -16384. The yaw is never reduced to one circle, hence the step through int before
    // narrowing.
    cmd.angles[YAW] = static_cast<std::int16_t>(static_cast<int>(bot.yaw * 65536.0f / 360.0f));
    cmd.angles[PITCH] = static_cast<std::int16_t>(static_cast<int>(bot.rng.Range(-20, 20) * 65536.0f / 360.0f));
    cmd.forwardmove = 320;
    // One draw decides between strafing (12 in 64, half to each side), jumping (3 in 64) and the
    // special button (1 in 64), so a command has at most one of them.
    const std::uint32_t r = bot.rng.Next() % 64;
    if (r < 12)
        cmd.sidemove = static_cast<std::int16_t>(r < 6 ? 320 : -320);
    if (r == 20 || r == 21 || r == 22)
        cmd.upmove = 100;
    if (r == 30)
        cmd.buttons = MOVE_BUTTON_SPECIAL;
    return cmd;
}

// Reorders v, which does not disturb a later percentile of the same samples. With 32768 samples, p
// = 0.99 picks index 32440; the clamp keeps p = 1 inside the vector.
double Percentile(std::vector<double> &v, double p) {
    if (v.empty())
        return 0.0;
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Runs every bot for kCommandsPerPlayer commands per iteration, timing each
// command, and reports the distributions.
void RunBots(benchmark::State &state, std::vector<Bot> bots, MoveTraceFn trace, MovePointContentsFn contents) {
    BindTunables();
    std::vector<double> ns;
    std::vector<double> per_command_traces;
    // Room for all 32768 samples up front, so that no reallocation falls into the measured loop.
    ns.reserve(static_cast<std::size_t>(kPlayers * kCommandsPerPlayer));
    per_command_traces.reserve(ns.capacity());
    const std::vector<Bot> start = bots;
    std::int64_t commands = 0;
    std::int64_t total_traces = 0;
    for (auto _ : state) {
        // Every iteration replays the same commands from the same start. The samples are cleared
        // as well, so the percentiles describe the last iteration, while the trace mean covers all
        // of them.
        bots = start;
        ns.clear();
        per_command_traces.clear();
        for (int n = 0; n < kCommandsPerPlayer; n++) {
            for (Bot &bot : bots) {
                MoveRecord rec{};
                rec.state = bot.state;
                rec.cmd = NextCommand(bot, n);
                rec.trace = trace;
                rec.point_contents = contents;
                const int before = traces;
                const auto t0 = std::chrono::steady_clock::now();
                PlayerMove(&rec);
                const auto t1 = std::chrono::steady_clock::now();
                ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
                per_command_traces.push_back(static_cast<double>(traces - before));
                total_traces += traces - before;
                bot.state = rec.state;
                benchmark::DoNotOptimize(rec.state.origin[0]);
            }
        }
        commands += static_cast<std::int64_t>(kCommandsPerPlayer) * static_cast<std::int64_t>(bots.size());
    }
    // Sanity of the run: how many players got anywhere, and how many ended
    // inside a solid (should be none).
    int moved = 0;
    int in_solid = 0;
    for (std::size_t i = 0; i < bots.size(); i++) {
        float d2 = 0.0f;
        vec3_t p;
        for (int k = 0; k < 3; k++) {
            // Origins are fixed point in sixteenths of a unit: a difference of 1024 is 64 units,
            // which does not yet count as moved.
            const float d = static_cast<float>(bots[i].state.origin[k] - start[i].state.origin[k]) * 0.0625f;
            d2 += d * d;
            p[k] = static_cast<float>(bots[i].state.origin[k]) * 0.0625f;
        }
        moved += d2 > 64.0f * 64.0f;
        TraceResult tr;
        // Start and end are the same point, so this only tests whether the player box is stuck
        // there. It comes after the totals are taken and does not affect them.
        trace(&tr, p, cmbench::kPlayerMins, cmbench::kPlayerMaxs, p);
        in_solid += tr.allsolid != 0;
    }
    state.counters["moved"] = moved;
    state.counters["in_solid"] = in_solid;
    state.SetItemsProcessed(commands);
    state.counters["us_p50"] = Percentile(ns, 0.50) / 1000.0;
    state.counters["us_p99"] = Percentile(ns, 0.99) / 1000.0;
    state.counters["traces_mean"] = static_cast<double>(total_traces) / static_cast<double>(commands ? commands : 1);
    state.counters["traces_p50"] = Percentile(per_command_traces, 0.50);
    state.counters["traces_p99"] = Percentile(per_command_traces, 0.99);
    // Leaves no pointer to the local table behind once the run is over.
    for (Cvar *&var : move_cvars)
        var = nullptr;
}

void BM_PlayerMoveSynthetic(benchmark::State &state) {
    BuildSyntheticWorld();
    std::vector<Bot> bots(kPlayers);
    for (int i = 0; i < kPlayers; i++) {
        bots[static_cast<std::size_t>(i)].rng = cmbench::Rng(static_cast<std::uint64_t>(i) + 1);
        MoveState &s = bots[static_cast<std::size_t>(i)].state;
        s = MoveState{};
        // Sixteen starts from x = -800 to x = 700, scaled to sixteenths of a unit.
        s.origin[0] = (-800 + 100 * i) * 16;
        s.origin[1] = (i % 2 ? 200 : -50) * 16;
        // Already in sixteenths: 24.0625 units.
        s.origin[2] = 385;
        s.gravity = 800;
        bots[static_cast<std::size_t>(i)].yaw = static_cast<float>(i * 23);
    }
    RunBots(state, bots, SyntheticTrace, SyntheticContents);
}
BENCHMARK(BM_PlayerMoveSynthetic)->Unit(benchmark::kMillisecond);

bool mounted;
bool mount_ok;

bool UseMap(const char *map) {
    if (!mounted) {
        // Set before the attempt, so a failed mount is not tried again and later calls return
        // false at once.
        mounted = true;
        static cmbench::Mount m;
        std::string err;
        mount_ok = cmbench::MountMap(std::string(kPack) + ":maps/oa_dm1.bsp", &m, &err);
        std::atexit([] { cmbench::Unmount(m); });
        mount_ok = mount_ok && cmbench::InitCore(m);
        if (!mount_ok)
            std::fprintf(stderr, "bench_pmove: %s\n", err.c_str());
    }
    if (!mount_ok)
        return false;
    Cvar_ForceSet("flushmap", "0");
    // Loaded on every call, since another benchmark may have left a different map in place.
    CMod_LoadBrushModel((std::string("maps/") + map + ".bsp").c_str(), false, nullptr);
    return true;
}

void BM_PlayerMoveRealMap(benchmark::State &state, const char *map) {
    if (!UseMap(map)) {
        state.SkipWithError("the map pack is missing");
        return;
    }
    // A fixed seed, separate from the bots' own, gives the same start points on each call.
    cmbench::Rng rng(7);
    std::vector<Bot> bots(kPlayers);
    for (int i = 0; i < kPlayers; i++) {
        Bot &bot = bots[static_cast<std::size_t>(i)];
        bot.rng = cmbench::Rng(static_cast<std::uint64_t>(i) + 100);
        vec3_t p;
        if (!cmbench::RandomOpenPoint(rng, cmbench::kPlayerMins, cmbench::kPlayerMaxs, p)) {
            state.SkipWithError("no open space found");
            return;
        }
        bot.state = MoveState{};
        for (int k = 0; k < 3; k++)
            bot.state.origin[k] = static_cast<std::int32_t>(p[k] * 16.0f);
        bot.state.gravity = 800;
        bot.yaw = static_cast<float>(i * 23);
    }
    RunBots(state, bots, MapTrace, MapContents);
}
BENCHMARK_CAPTURE(BM_PlayerMoveRealMap, oa_dm1, "oa_dm1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerMoveRealMap, aggressor, "aggressor")->Unit(benchmark::kMillisecond);

}  // namespace
