// QelTextBuffer: appends of small and large pieces (with the exact 16-byte
// growth, with a pre-sized buffer, and with a heap that keeps the block from
// growing in place), single-byte puts, and the hash.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qel/textbuffer.h"

namespace {

constexpr long kSmallPiece = 8;
constexpr long kLargePiece = 64 * 1024;

const std::string& pieceOf(long n) {
    static std::string small(kSmallPiece, 's');
    static std::string large(kLargePiece, 'L');
    return n == kSmallPiece ? small : large;
}

// Appends pieces until total bytes are held; reserve pre-sizes first.
void appendPieces(benchmark::State& state, long piece, bool reserve) {
    const long total = state.range(0);
    const std::string& p = pieceOf(piece);
    for (auto _ : state) {
        QelTextBuffer b;
        if (reserve && b.resizeUp(total)) state.SkipWithError("resize failed");
        for (long done = 0; done < total; done += piece)
            if (b.put(p.data(), piece)) state.SkipWithError("put failed");
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_AppendSmall(benchmark::State& state) { appendPieces(state, kSmallPiece, false); }
void BM_AppendSmallReserved(benchmark::State& state) { appendPieces(state, kSmallPiece, true); }
void BM_AppendLarge(benchmark::State& state) { appendPieces(state, kLargePiece, false); }
void BM_AppendLargeReserved(benchmark::State& state) { appendPieces(state, kLargePiece, true); }

// Two buffers grown in turn, each growth followed by a small allocation that
// stays alive: the blocks rarely find room to grow in place, so this shows
// the cost of the exact growth rule when the heap has to copy.
void BM_AppendSmallFragmentedHeap(benchmark::State& state) {
    const long total = state.range(0);
    const std::string& p = pieceOf(kSmallPiece);
    for (auto _ : state) {
        QelTextBuffer a, b;
        std::vector<void*> pins;
        for (long done = 0; done < total; done += kSmallPiece) {
            long before = a.size();
            if (a.put(p.data(), kSmallPiece) || b.put(p.data(), kSmallPiece))
                state.SkipWithError("put failed");
            if (a.size() != before) pins.push_back(std::malloc(16));
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        for (void* pin : pins) std::free(pin);
    }
    state.SetBytesProcessed(state.iterations() * total * 2);
}

// Single bytes: without reserving, every 16th put grows the block.
void putBytes(benchmark::State& state, bool reserve) {
    const long total = state.range(0);
    for (auto _ : state) {
        QelTextBuffer b;
        if (reserve && b.resizeUp(total)) state.SkipWithError("resize failed");
        for (long i = 0; i < total; ++i)
            if (b.put(static_cast<unsigned char>(i))) state.SkipWithError("put failed");
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * total);
}

void BM_PutByte(benchmark::State& state) { putBytes(state, false); }
void BM_PutByteReserved(benchmark::State& state) { putBytes(state, true); }

void BM_Hash(benchmark::State& state) {
    const long n = state.range(0);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    for (long i = 0; i < n; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i * 131 + 7);
    QelTextBuffer b(reinterpret_cast<const unsigned char*>(bytes.data()), n, QelTextBuffer::kOwnedMaxsize);
    for (auto _ : state) benchmark::DoNotOptimize(b.hash());
    state.SetBytesProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_AppendSmall)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_AppendSmallReserved)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_AppendSmallFragmentedHeap)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_AppendLarge)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_AppendLargeReserved)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_PutByte)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_PutByteReserved)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Hash)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);
