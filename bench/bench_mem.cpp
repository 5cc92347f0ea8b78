// Pool allocation against the bare system allocator, and emptying a pool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "zvcommon/mem.h"

namespace {

// Times single allocate-and-free pairs from a pool and from malloc, then the bulk release of a
// filled pool. The pool is made on the first call, after Memory_Init, and then shared; each
// benchmark gives back what it took, so their order does not matter.
MemPool *BenchPool() {
    static MemPool *pool = [] {
        Memory_Init();
        return Mem_AllocPool(nullptr, "Bench", 0);
    }();
    return pool;
}

void BM_MemAllocFree(benchmark::State &state) {
    MemPool *pool = BenchPool();
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        void *p = Mem_Alloc(pool, size);
        benchmark::DoNotOptimize(p);
        Mem_Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemAllocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);

void BM_MallocFree(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        // Without this the compiler may drop the unused malloc and free pair altogether.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);

// Mem_Alloc always zeroes and Mem_Free fills with 0xBF; this is the system
// allocator doing the same work.
void BM_MallocFillFree(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        std::memset(p, 0, size);
        // Keeps the zero fill, which the second fill would otherwise turn into a dead store.
        benchmark::DoNotOptimize(p);
        std::memset(p, 0xBF, size);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFillFree)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);

void BM_MemEmptyPool(benchmark::State &state) {
    MemPool *pool = BenchPool();
    const int blocks = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Refilling the pool is left out of the time. Sizes run from 16 to 268 bytes in steps of 4
        // and then repeat: block 65 gets 16 + 1 * 4 = 20.
        state.PauseTiming();
        for (int i = 0; i < blocks; ++i)
            Mem_Alloc(pool, 16 + (i & 63) * 4);
        state.ResumeTiming();
        Mem_EmptyPool(pool);
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_MemEmptyPool)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
