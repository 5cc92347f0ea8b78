// The client's hot paths: one snapshot read into the client's records
// (CL_ParseServerMessage with a frame of 0, 256 or 1000 entities, complete
// or delta-coded against the frame before, a quarter of the entities
// moving), and the move message of one client frame, built alone
// (CL_CreateCmd and the message) and sent (CL_SendCmd through the channel
// over the loopback). Reports microseconds per snapshot and messages per
// second.
//
// A base frame is usable only while fewer than 896 states were stored
// after its first, so a delta frame of 1000 entities is read against an
// unusable base: the work is the same, the frame is marked invalid.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/cl_game.h"
#include "client/client.h"
#include "server/playerstate.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

constexpr int kBigMessage = 64 * 1024;   // frames larger than a packet, for the bench only
byte g_recv[kBigMessage];

void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    char tmpl[] = "/tmp/corvan-client-bench-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0)
        std::abort();
    std::filesystem::create_directories("basecrv");
    // The client needs its two modules: the test fixtures, quiet.
    for (const char *module : {"viewmod.so", "menumod.so"})
        std::filesystem::create_symlink(std::string(CORVAN_FIXTURE_DIR) + "/" + module,
                                        std::string("basecrv/") + module);
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    FS_InitFilesystem();
    Huff_Init();
    NET_Init();
    Netchan_Init();
    // The client's settings and commands, without its window and renderer.
    Cvar_Get("dedicated", "0", CVAR_NOSET);
    Cvar_Get("fixture_log", "0", 0);
    Cvar_Get("fixture_draw", "0", 0);   // no renderer runs here
    // The screen's settings: every parsed message feeds its net graph.
    SCR_Init();
    CL_InitLocal();
    // Kept while the modules may load again.
    static std::string kept = dir;
    std::atexit([] { std::filesystem::remove_all(kept); });
}

// In the game, on a loopback channel, with the baselines of `count` entities.
void EnterGame(int count) {
    StartOnce();
    CL_ClearState();
    Netchan_Setup(NS_CLIENT, &cls.netchan, NetAdr{}, 1);
    cls.state = CA_ACTIVE;
    for (int n = 1; n <= count; n++) {
        EntityState &b = cl_baselines[n];
        b = EntityState{};
        b.number = n;
        b.model_index = 1 + n % 200;
        b.origin[0] = static_cast<float>(n * 8 % 4000 - 2000);
        b.origin[1] = static_cast<float>(n * 13 % 4000 - 2000);
        b.solid = 0x1f1f;
    }
}

struct FrameBytes {
    std::vector<byte> message;
    int serverframe_at;   // offset of the frame number, rewritten per parse
    int deltaframe_at;
};

// A frame message of `count` entities: complete (from the baselines) or
// coded against the same entities one step before, a quarter moving.
FrameBytes MakeFrame(int count, bool delta) {
    static byte data[kBigMessage];
    SizeBuf m;
    SZ_Init(&m, data, sizeof data);
    FrameBytes f;
    MSG_WriteByte(&m, svc_frame);
    f.serverframe_at = m.cursize;
    MSG_WriteLong(&m, 1);
    f.deltaframe_at = m.cursize;
    MSG_WriteLong(&m, delta ? 0 : -1);
    MSG_WriteByte(&m, 0);
    MSG_WriteByte(&m, 4);
    for (int i = 0; i < 4; i++)
        MSG_WriteByte(&m, 0xff);
    PlayerState before{}, after{};
    after.move.origin[0] = 1600;
    after.move.velocity[0] = 320 * 16;
    after.view_angles[1] = 90.0f;
    after.stats[0] = 100;
    SV_WritePlayerState(delta ? &before : nullptr, &after, &m);
    MSG_WriteByte(&m, svc_packetentities);
    for (int n = 1; n <= count; n++) {
        EntityState from = cl_baselines[n];
        EntityState to = from;
        if (!delta || n % 4 == 0) {
            to.origin[0] += 24.0f;
            to.origin[2] += 8.0f;
            to.angles[1] = static_cast<float>(n % 360);
            to.frame = n % 40;
        }
        if (delta && n % 4 != 0)
            continue;   // unchanged: nothing on the wire
        MSG_WriteDeltaEntity(&from, &to, &m, !delta, false);
    }
    MSG_WriteShort(&m, 0);
    f.message.assign(data, data + m.cursize);
    return f;
}

void PutLong(std::vector<byte> &b, int at, int v) {
    for (int i = 0; i < 4; i++)
        b[static_cast<std::size_t>(at + i)] = static_cast<byte>(static_cast<unsigned>(v) >> (8 * i));
}

void ParseOnce(const std::vector<byte> &message) {
    SZ_Init(&net_recv, g_recv, sizeof g_recv);
    const byte header[NETCHAN_HEADER_SERVER] = {};
    SZ_Write(&net_recv, header, sizeof header);
    SZ_Write(&net_recv, message.data(), static_cast<int>(message.size()));
    net_recv.readcount = NETCHAN_HEADER_SERVER;
    CL_ParseServerMessage();
}

// The frame read again and again after a complete frame 1, renumbered each
// time (and its base with it); how many came out valid.
long long ParseFrames(benchmark::State &state, FrameBytes &f, bool delta) {
    int frame = 1;
    long long valid = 0;
    for (auto _ : state) {
        frame++;
        PutLong(f.message, f.serverframe_at, frame);
        if (delta)
            PutLong(f.message, f.deltaframe_at, frame - 1);
        ParseOnce(f.message);
        valid += cl.frame.valid;
        benchmark::DoNotOptimize(cl.frame.num_entities);
    }
    return valid;
}

void BM_ParseSnapshot(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const bool delta = state.range(1) != 0;
    EnterGame(count);
    FrameBytes f = MakeFrame(count, delta);
    // The first base: a complete frame 1.
    FrameBytes full = MakeFrame(count, false);
    ParseOnce(full.message);
    const long long valid = ParseFrames(state, f, delta);
    state.counters["entities"] = cl.frame.num_entities;
    state.counters["bytes"] = static_cast<double>(f.message.size());
    state.counters["valid"] = static_cast<double>(valid) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSnapshot)
    ->ArgNames({"entities", "delta"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMicrosecond);

// The same snapshots delivered to the fixture client-game module as they
// are read: every entity state of the frame crosses by value.
void BM_SnapshotToViewmod(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    const bool delta = state.range(1) != 0;
    EnterGame(count);
    Zv_strncpyz(cl.configstrings[CS_MODELS + 1], "maps/bench.bsp", sizeof cl.configstrings[0]);
    CL_GameModule_Init();
    FrameBytes f = MakeFrame(count, delta);
    ParseOnce(MakeFrame(count, false).message);
    ParseFrames(state, f, delta);
    state.counters["entities"] = cl.frame.num_entities;
    state.SetItemsProcessed(state.iterations());
    CL_GameModule_Shutdown();
}
BENCHMARK(BM_SnapshotToViewmod)
    ->ArgNames({"entities", "delta"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMicrosecond);

// The command of a frame and its move message, without sending.
void BM_MoveMessageBuild(benchmark::State &state) {
    EnterGame(0);
    Cmd_ExecuteString("+forward 30 0");
    Cmd_ExecuteString("+attack 31 0");
    cls.frametime = 0.011f;
    byte data[CL_MOVE_MESSAGE_SIZE];
    int sequence = 10;
    for (auto _ : state) {
        sys_pump_time += 11;
        cl.viewangles[1] += 0.7f;
        cl.cmd = CL_CreateCmd();
        cl.cmds[sequence & CMD_MASK] = cl.cmd;
        SizeBuf msg;
        SZ_Init(&msg, data, sizeof data);
        CL_WriteMoveMessage(&msg, cl.cmds, sequence, sequence - 3);
        benchmark::DoNotOptimize(msg.cursize);
        sequence++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveMessageBuild);

// The whole per-frame send: command, message, channel, Huffman, loopback.
void BM_MoveMessageSend(benchmark::State &state) {
    EnterGame(0);
    cl.frame.valid = 1;
    cl.frame.serverframe = 100;
    cls.frametime = 0.011f;
    for (auto _ : state) {
        sys_pump_time += 11;
        cl.viewangles[1] += 0.7f;
        CL_SendCmd();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveMessageSend);

}  // namespace
