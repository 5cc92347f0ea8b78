// MD4 throughput: the map checksum folds a whole map file on every load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zvcommon/md4.h"

namespace {

// Hashes pseudo-random buffers that are filled once before the timed loop, so only the digest or
// the checksum is measured. The filler is a linear congruential generator with a fixed seed, so a
// given size gets the same bytes on every run.
std::vector<byte> Data(std::size_t n) {
    std::vector<byte> d(n);
    std::uint32_t x = 12345;
    for (auto &b : d) {
        x = x * 1103515245u + 12345u;
        // Taken from bits 16 to 23, since the low bits of a generator modulo 2^32 repeat with very
        // short periods.
        b = static_cast<byte>(x >> 16);
    }
    return d;
}

void BM_MD4Digest(benchmark::State &state) {
    const std::vector<byte> d = Data(static_cast<std::size_t>(state.range(0)));
    byte digest[16];
    for (auto _ : state) {
        MD4_Digest(digest, d.data(), d.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD4Digest)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(4 << 20);

void BM_BlockChecksum(benchmark::State &state) {
    const std::vector<byte> d = Data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Com_BlockChecksum(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlockChecksum)->Arg(4 << 20);

}  // namespace
