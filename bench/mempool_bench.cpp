// The pool layer against malloc: one block taken and given back at a time,
// and a batch of blocks held together then freed (which makes and reuses
// pages of the fixed-size pools).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "foundation/mempool.h"

namespace {

// Each iteration holds a single block, which goes back before the next request, so the loop times
// one steady myalloc and myfree pair. The pools are set up before the loop and shut down after it,
// which keeps both out of the measured time.
void BM_MyallocFree(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    initMemPools();
    for (auto _ : state) {
        void* p = myalloc(n);
        benchmark::DoNotOptimize(p);
        myfree(p);
    }
    quitMemPools(nullptr, 1);
}

void BM_MallocFree(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(n);
        // Without this the compiler may drop a malloc and free pair whose pointer is never used,
        // and the loop would time nothing.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

constexpr int kBatch = 1000;

void BM_MyallocBatch(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(kBatch);
    initMemPools();
    for (auto _ : state) {
        // Taken by reference so that the pointers land in the vector; the second loop frees them
        // in the order they were made.
        for (void*& p : blocks) p = myalloc(n);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) myfree(p);
    }
    // Counts blocks, not batches: 10 iterations report 10000 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
    quitMemPools(nullptr, 1);
}

void BM_MallocBatch(benchmark::State& state) {
    std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (void*& p : blocks) p = std::malloc(n);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_MyallocFree)->Arg(8)->Arg(24)->Arg(48)->Arg(100)->Arg(200)->Arg(1000);
BENCHMARK(BM_MallocFree)->Arg(8)->Arg(24)->Arg(48)->Arg(100)->Arg(200)->Arg(1000);
BENCHMARK(BM_MyallocBatch)->Arg(24)->Arg(100)->Arg(200);
BENCHMARK(BM_MallocBatch)->Arg(24)->Arg(100)->Arg(200);
