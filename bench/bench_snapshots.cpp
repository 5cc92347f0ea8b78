// One server frame of snapshots: 32 clients in one room with 400 other
// entities in view, a quarter of them moving. Each frame every client gets
// its entities chosen, its frame written as a delta against the frame it
// acknowledged last frame, compressed and sent by its channel over the
// loopback (SV_SendClientMessages). Reports microseconds per frame, heap
// allocations per frame (malloc is interposed and counted only around the
// frame), and bytes per snapshot: raw, with the channel's Huffman coder,
// and with zlib level 9 of the same raw messages.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"

// ---- allocation counter ---------------------------------------------------

extern "C" void *__libc_malloc(std::size_t size);
extern "C" void *__libc_calloc(std::size_t n, std::size_t size);
extern "C" void *__libc_realloc(void *p, std::size_t size);

namespace {
bool g_counting = false;
std::int64_t g_allocations = 0;
}  // namespace

extern "C" void *malloc(std::size_t size) {
    if (g_counting)
        g_allocations++;
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t n, std::size_t size) {
    if (g_counting)
        g_allocations++;
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, std::size_t size) {
    if (g_counting)
        g_allocations++;
    return __libc_realloc(p, size);
}

namespace {

constexpr int kClients = 32;
constexpr int kEntities = 400;
constexpr int kFirstEntity = kClients + 1;
constexpr int kNumEdicts = kFirstEntity + kEntities;
constexpr int kMoversPerFrame = kEntities / 4;

struct BenchEdict {
    SharedEdict e;
    int module_private[8];
};
BenchEdict g_edicts[MAX_EDICTS];
SharedClient g_clients[kClients];

struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 11);
    }
    float Range(int lo, int hi) {
        return static_cast<float>(lo + static_cast<int>(Next() % static_cast<unsigned>(hi - lo)));
    }
};
Rng g_rng;

SharedEdict *Ent(int n) { return &g_edicts[n].e; }

void Place(SharedEdict *e, float x, float y, float z) {
    e->s.origin[0] = x;
    e->s.origin[1] = y;
    e->s.origin[2] = z;
    SV_LinkEdict(e);
}

// A bare core with the server: a temporary game folder holding one room map.
void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;

    char tmpl[] = "/tmp/corvan-snap-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0)
        std::abort();
    std::filesystem::create_directories("basecrv/maps");
    bspw::Map m = bspw::MakeRoomMap({-2048, -2048, 0}, {2048, 2048, 512});
    bspw::MakeLoadable(m);
    if (!bspw::WriteFile(m, "basecrv/maps/room.bsp"))
        std::abort();

    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    FS_InitFilesystem();
    Huff_Init();
    NET_Init();
    Netchan_Init();
    SV_Init();
    Cvar_FullSet("sv_maxclients", "32", CVAR_SERVERINFO | CVAR_LATCH);

    unsigned checksum = 0;
    if (!CMod_LoadBrushModel("maps/room.bsp", false, &checksum))
        std::abort();
    SV_ClearWorld();
    std::filesystem::remove_all(dir);

    sv.state = SS_GAME;
    svs.initialized = 1;
    svs.realtime = 1000;
    svs.clients = static_cast<ServerClient *>(Mem_Alloc(sv_mempool, static_cast<int>(sizeof(ServerClient)) * kClients));
    std::memset(svs.clients, 0, sizeof(ServerClient) * kClients);
    svs.num_client_entities = kClients * UPDATE_BACKUP * 64;
    svs.client_entities = static_cast<EntityState *>(
        Mem_Alloc(sv_mempool, static_cast<int>(sizeof(EntityState)) * svs.num_client_entities));
    SV_LocateEntities(g_edicts, static_cast<int>(sizeof(BenchEdict)), kNumEdicts, MAX_EDICTS);

    NetAdr loopback{};
    loopback.kind = ADR_LOOPBACK;
    for (int i = 0; i < kClients; i++) {
        ServerClient *cl = &svs.clients[i];
        cl->state = CLIENT_SPAWNED;
        Com_sprintf(cl->name, sizeof cl->name, "bot%i", i);
        Netchan_Setup(NS_SERVER, &cl->netchan, loopback, i + 1);
        SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
        cl->datagram.allowoverflow = true;
        cl->rate = 15000;
        cl->lastframe = -1;
        SharedEdict *e = Ent(i + 1);
        e->inuse = 1;
        e->s.number = i + 1;
        e->s.model_index = 255;
        e->s.skin = i;
        e->solid = SOLID_BBOX;
        VectorSet(e->mins, -16, -16, -24);
        VectorSet(e->maxs, 16, 16, 32);
        e->client = &g_clients[i];
        cl->edict = e;
        Place(e, g_rng.Range(-1800, 1800), g_rng.Range(-1800, 1800), 24);
        for (int k = 0; k < 3; k++)
            g_clients[i].ps.move.origin[k] = static_cast<int>(e->s.origin[k] * 16.0f);
        g_clients[i].ps.view_offset[2] = 22.0f;
        g_clients[i].ps.stats[0] = 100;
    }
    for (int n = kFirstEntity; n < kNumEdicts; n++) {
        SharedEdict *e = Ent(n);
        e->inuse = 1;
        e->s.number = n;
        e->s.model_index = 1 + n % 60;
        e->s.frame = n % 20;
        e->s.effects = (n % 5 == 0) ? 0x10 : 0;
        e->s.angles[1] = static_cast<float>((n * 45) % 360);
        e->solid = SOLID_BBOX;
        VectorSet(e->mins, -8, -8, -8);
        VectorSet(e->maxs, 8, 8, 8);
        Place(e, g_rng.Range(-1900, 1900), g_rng.Range(-1900, 1900), g_rng.Range(16, 400));
    }
}

// What the game frame would change: a quarter of the entities and every
// player move, a few fire events; then every client acknowledges the frame
// it was sent last.
void AdvanceGame() {
    sv.framenum++;
    sv.time = static_cast<std::int64_t>(sv.framenum) * 100;
    svs.realtime += 100;
    for (int n = 1; n < kNumEdicts; n++) {
        EntityState &s = Ent(n)->s;
        s.events[0] = s.events[1] = 0;
    }
    for (int i = 0; i < kMoversPerFrame; i++) {
        SharedEdict *e = Ent(kFirstEntity + static_cast<int>(g_rng.Next() % kEntities));
        Place(e, e->s.origin[0] + g_rng.Range(-8, 9), e->s.origin[1] + g_rng.Range(-8, 9), e->s.origin[2]);
        if (i % 10 == 0)
            e->s.events[0] = 5;
    }
    for (int i = 0; i < kClients; i++) {
        SharedEdict *e = Ent(i + 1);
        Place(e, e->s.origin[0] + 4.0f, e->s.origin[1], e->s.origin[2]);
        g_clients[i].ps.move.origin[0] += 64;
        g_clients[i].ps.move.velocity[0] = 640;
        svs.clients[i].lastframe = sv.framenum - 1;
    }
}

void BM_ServerFrame32Clients400Entities(benchmark::State &state) {
    StartOnce();
    for (int i = 0; i < 40; i++) {   // every client holds everything before timing
        AdvanceGame();
        SV_SendClientMessages();
    }
    std::int64_t frames = 0, allocations = 0, entities = 0;
    for (auto _ : state) {
        AdvanceGame();
        g_allocations = 0;
        g_counting = true;
        const auto t0 = std::chrono::steady_clock::now();
        SV_SendClientMessages();
        const auto t1 = std::chrono::steady_clock::now();
        g_counting = false;
        allocations += g_allocations;
        frames++;
        for (int i = 0; i < kClients; i++)
            entities += svs.clients[i].frames[sv.framenum & UPDATE_MASK].num_entities;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
    state.counters["entities_per_snapshot"] = static_cast<double>(entities) / static_cast<double>(frames * kClients);
}
BENCHMARK(BM_ServerFrame32Clients400Entities)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same snapshots written into the room the sending gives them, then
// coded by the channel's Huffman coder and by zlib at level 9.
void BM_SnapshotBytes(benchmark::State &state) {
    StartOnce();
    std::int64_t count = 0, raw = 0, huff = 0, zlib9 = 0;
    for (auto _ : state) {
        AdvanceGame();
        for (int i = 0; i < kClients; i++) {
            ServerClient *cl = &svs.clients[i];
            SV_BuildClientFrame(cl);
            byte buf[MAX_MSGLEN];
            SizeBuf msg;
            SZ_Init(&msg, buf, MAX_COMPRESSED_LEN + 1);
            msg.allowoverflow = true;
            SV_WriteFrame(cl, &msg);

            byte hbuf[MAX_MSGLEN + 1];
            const int h = Huff_CompressPacket(msg.data, msg.cursize, hbuf, MAX_MSGLEN);
            Bytef zbuf[4096];
            uLongf zlen = sizeof zbuf;
            if (compress2(zbuf, &zlen, msg.data, static_cast<uLong>(msg.cursize), 9) != Z_OK)
                state.SkipWithError("compress2 failed");
            count++;
            raw += msg.cursize;
            huff += h < msg.cursize ? h : msg.cursize;   // the channel sends raw when coding gains nothing
            zlib9 += static_cast<std::int64_t>(zlen);
        }
    }
    const double n = static_cast<double>(count);
    state.counters["raw_bytes"] = static_cast<double>(raw) / n;
    state.counters["huffman_bytes"] = static_cast<double>(huff) / n;
    state.counters["zlib9_bytes"] = static_cast<double>(zlib9) / n;
}
BENCHMARK(BM_SnapshotBytes)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
