// Huffman coder throughput, one channel round trip, and packet rates over
// the loopback and over UDP on 127.0.0.1.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "game/zv_state.h"
#include "unix/net_udp.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"

namespace {

using Bytes = std::vector<byte>;

// Brings up memory, cvars, the Huffman coder and the network once per process, then measures
// compression and packet delivery on made-up messages. The address and port cvars are set before
// NET_Config, which is the last step. SnapshotLike and MoveLike call StartOnce themselves, so a
// benchmark given one of them must build its message before it touches a channel or the coder; the
// other benchmarks call it directly. Received packets all land in the shared net_message.
void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    Memory_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_Get("dedicated", "0", CVAR_NOSET);
    Huff_Init();
    NET_Init();
    Netchan_Init();
    Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
    Cvar_FullSet("port", "-1", CVAR_NOSET);
    Cvar_FullSet("ip_clientport", "-1", CVAR_NOSET);
    NET_Config(true);
}

// A frame of entity updates: most entities move a little and turn.
Bytes SnapshotLike() {
    StartOnce();
    // Reused by each call; the caller gets a copy in the returned vector.
    static byte storage[MAX_MSGLEN];
    SizeBuf sb;
    SZ_Init(&sb, storage, sizeof storage);
    // A fixed seed gives the same message on every run, so sizes and rates can be compared.
    std::mt19937 rng(1);
    MSG_WriteByte(&sb, 5);      // a frame opcode with its numbers
    MSG_WriteLong(&sb, 1234);
    MSG_WriteLong(&sb, 1233);
    MSG_WriteByte(&sb, 0);
    // The size is tested before each entity, so the last one may carry the message a little past
    // 1300 bytes.
    for (int n = 1; n <= 200 && sb.cursize < 1300; n++) {
        EntityState from{}, to{};
        from.number = to.number = n;
        for (int k = 0; k < 3; k++)
            from.origin[k] = static_cast<float>(static_cast<int>(rng() % 4000) - 2000);
        from.model_index = to.model_index = 1 + static_cast<int>(rng() % 30);
        std::memcpy(to.origin, from.origin, sizeof to.origin);
        to.origin[0] += static_cast<float>(rng() % 20);
        to.origin[1] += static_cast<float>(rng() % 20);
        to.angles[1] = static_cast<float>(rng() % 360);
        if (n % 8 == 0) {   // now and then a full change
            to.frame = static_cast<int>(rng() % 200);
            to.effects = 0x10;
            to.events[0] = 3;
            to.origin[2] += 8;
        }
        MSG_WriteDeltaEntity(&from, &to, &sb, false, false);
    }
    // Entity numbers start at 1, which leaves zero free to close the list.
    MSG_WriteShort(&sb, 0);
    return Bytes(storage, storage + sb.cursize);
}

// A move message: opcode, check byte, last frame and three user commands.
Bytes MoveLike() {
    StartOnce();
    static byte storage[128];
    SizeBuf sb;
    SZ_Init(&sb, storage, sizeof storage);
    MSG_WriteByte(&sb, 2);
    MSG_WriteByte(&sb, 0x5C);
    MSG_WriteLong(&sb, 1233);
    UserCmd a{}, b{}, c{};
    b.msec = c.msec = 16;
    b.angles[1] = 1200;
    b.forwardmove = 400;
    // Copies everything from b, so c then differs only in one angle and the buttons.
    c = b;
    c.angles[0] = -300;
    c.buttons = 1;
    // Each command is coded against the one before it. The first is coded against zeros and
    // carries all that b sets, the second carries two changes, and the third, c against itself, is
    // the case with no change.
    MSG_WriteDeltaUsercmd(&sb, &a, &b);
    MSG_WriteDeltaUsercmd(&sb, &b, &c);
    MSG_WriteDeltaUsercmd(&sb, &c, &c);
    return Bytes(storage, storage + sb.cursize);
}

void BM_HuffEncode(benchmark::State &state, Bytes (*make)()) {
    const Bytes in = make();
    byte out[MAX_MSGLEN + 1];
    for (auto _ : state) {
        const int n = Huff_CompressPacket(in.data(), static_cast<int>(in.size()), out, MAX_MSGLEN);
        benchmark::DoNotOptimize(n);
        // Only the length is used, so this makes the compiler treat the bytes written to out as
        // needed too.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
    state.counters["in"] = static_cast<double>(in.size());
    // Compressed once more after the timing, to report the coded size next to the input size.
    state.counters["out"] = Huff_CompressPacket(in.data(), static_cast<int>(in.size()), out, MAX_MSGLEN);
}

void BM_HuffDecode(benchmark::State &state, Bytes (*make)()) {
    const Bytes in = make();
    byte enc[MAX_MSGLEN + 1];
    // Encoded once up front, so that the loop times decoding alone.
    const int n = Huff_CompressPacket(in.data(), static_cast<int>(in.size()), enc, MAX_MSGLEN);
    byte out[MAX_MSGLEN];
    for (auto _ : state) {
        const int m = Huff_DecompressPacket(enc, n, out, MAX_MSGLEN);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    // Rate in decoded bytes, the figure the receiving side cares about.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

BENCHMARK_CAPTURE(BM_HuffEncode, snapshot, SnapshotLike);
BENCHMARK_CAPTURE(BM_HuffEncode, move, MoveLike);
BENCHMARK_CAPTURE(BM_HuffDecode, snapshot, SnapshotLike);
BENCHMARK_CAPTURE(BM_HuffDecode, move, MoveLike);

// One packet from one channel to the other through the loopback: transmit,
// fetch, process.
void BM_NetchanRoundTrip(benchmark::State &state, Bytes (*make)(), int from_sock) {
    const Bytes payload = make();
    static NetChan sender, receiver;
    // A zeroed address stands for the loopback.
    const NetAdr loop{};
    // The library may call this function several times with growing iteration counts, and the
    // static channels would otherwise carry their state from one call into the next.
    Netchan_Setup(from_sock, &sender, loop, 1);
    // The exclusive or picks the opposite end, which relies on NS_CLIENT and NS_SERVER being 0 and
    // 1.
    Netchan_Setup(from_sock ^ 1, &receiver, loop, 1);
    NetAdr from;
    std::int64_t accepted = 0;
    for (auto _ : state) {
        Netchan_Transmit(&sender, static_cast<int>(payload.size()), payload.data());
        if (NET_GetPacket(from_sock ^ 1, &from, &net_message) && Netchan_Process(&receiver, &net_message, &net_recv))
            accepted++;
    }
    // A single lost or refused packet fails the run, since the rate would then cover less work
    // than the time does.
    if (accepted != static_cast<std::int64_t>(state.iterations()))
        state.SkipWithError("packets lost on the loopback");
    state.SetItemsProcessed(accepted);
}

BENCHMARK_CAPTURE(BM_NetchanRoundTrip, snapshot_to_client, SnapshotLike, NS_SERVER);
BENCHMARK_CAPTURE(BM_NetchanRoundTrip, move_to_server, MoveLike, NS_CLIENT);

void BM_LoopbackPackets(benchmark::State &state) {
    StartOnce();
    // Parentheses matter here: braces would make a vector of two bytes instead of this many copies
    // of 0x42.
    const Bytes packet(static_cast<std::size_t>(state.range(0)), 0x42);
    const NetAdr loop{};
    NetAdr from;
    for (auto _ : state) {
        // Fetched again in the same pass, so packets do not pile up on the loopback.
        NET_SendPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), loop);
        benchmark::DoNotOptimize(NET_GetPacket(NS_SERVER, &from, &net_message));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LoopbackPackets)->Arg(64)->Arg(1399);

// Bursts of datagrams from the client socket to the server socket on
// 127.0.0.1, each burst read back before the next one.
void BM_UdpPackets(benchmark::State &state) {
    StartOnce();
    NetAdr server;
    // The datagrams are sent to the server socket's own address, so without that socket there is
    // nothing to measure.
    if (!NET_GetLocalAddress(NS_SERVER, &server)) {
        state.SkipWithError("no server socket");
        return;
    }
    const Bytes packet(static_cast<std::size_t>(state.range(0)), 0x42);
    constexpr int kBurst = 32;
    NetAdr from;
    std::int64_t received = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; i++)
            NET_SendPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), server);
        int got = 0;
        // UDP may drop datagrams, so the polling gives up after 100000 tries instead of waiting
        // for ever. One that arrives late is counted in a later burst.
        for (int spins = 0; got < kBurst && spins < 100000; spins++)
            if (NET_GetPacket(NS_SERVER, &from, &net_message))
                got++;
        received += got;
    }
    // Counts what arrived, not what was sent, so losses lower the reported rate.
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_UdpPackets)->Arg(64)->Arg(1399);

}  // namespace
