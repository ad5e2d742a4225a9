// Throughput of the Kt number codes and of the interop buffer's Put and Get.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qel/interopbuffer.h"
#include "qel/ktnumber.h"

namespace {

constexpr std::size_t kCount = 4096;

// Values whose codes are short (below 2^14) or long (near the top of the
// range), in a fixed random order so branches are not all predicted.
std::vector<uint64_t> values(bool large, bool wide) {
    // The fixed seed gives the encoders and decoders the same values on each run.
    std::mt19937_64 rng(12345);
    std::vector<uint64_t> v(kCount);
    for (uint64_t& x : v) {
        uint64_t r = rng();
        if (!wide) r &= 0xFFFFFFFF;
        // Setting the top bit puts large values at 2^31 or 2^63 and above; the mask keeps 14 bits
        // for small ones. For r = 0x12345678 in the narrow case, large gives 0x92345678 and small
        // gives 0x1678.
        x = large ? (r | (wide ? uint64_t{1} << 63 : uint64_t{1} << 31)) : (r & 0x3FFF);
    }
    return v;
}

// Reserves the longest code for each value, writes the codes back to back and trims to the bytes
// used. Nothing separates the codes, so a reader finds the next one only by adding the length it
// was given for the last.
std::vector<unsigned char> encodeAll(const std::vector<uint64_t>& v) {
    std::vector<unsigned char> out(v.size() * QelKtNumber::kMaxKtLength);
    std::size_t at = 0;
    for (uint64_t x : v) at += static_cast<std::size_t>(QelKtNumber::putKt64(out.data() + at, x));
    out.resize(at);
    return out;
}

// The output is sized for the worst case once, and each iteration overwrites it from the start, so
// no allocation is timed.
void BM_KtEncode32(benchmark::State& state) {
    const auto v = values(state.range(0) != 0, false);
    std::vector<unsigned char> out(v.size() * QelKtNumber::kMaxKtLoLength);
    for (auto _ : state) {
        std::size_t at = 0;
        for (uint64_t x : v)
            at += static_cast<std::size_t>(QelKtNumber::putKtLoLong(out.data() + at, static_cast<uint32_t>(x)));
        benchmark::DoNotOptimize(at);
        // Makes the compiler treat the written bytes as observed, so the stores cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_KtEncode32)->ArgName("large")->Arg(0)->Arg(1);

// Values are passed as two 32-bit halves: 2^63 + 5 becomes high 0x80000000 and low 5.
void BM_KtEncode64(benchmark::State& state) {
    const auto v = values(state.range(0) != 0, true);
    std::vector<unsigned char> out(v.size() * QelKtNumber::kMaxKtLength);
    for (auto _ : state) {
        std::size_t at = 0;
        for (uint64_t x : v)
            at += static_cast<std::size_t>(
                QelKtNumber::putKtVeryLong(out.data() + at, static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)));
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
}
BENCHMARK(BM_KtEncode64)->ArgName("large")->Arg(0)->Arg(1);

// The flag only selects the range of the values; narrow and wide input both go through
// getKtVeryLong.
void BM_KtDecode(benchmark::State& state, bool wide) {
    const auto v = values(state.range(0) != 0, wide);
    const auto in = encodeAll(v);
    for (auto _ : state) {
        std::size_t at = 0;
        uint64_t sum = 0;
        while (at < in.size()) {
            uint32_t high, low;
            const int32_t n = QelKtNumber::getKtVeryLong(in.data() + at, in.size() - at, &high, &low);
            // A length of 0 would leave the position unchanged, so stopping here prevents an
            // endless loop.
            if (n == 0) break;
            // The sum serves only to keep the decoded halves in use; high + low may wrap at 32
            // bits without harm.
            sum += high + low;
            at += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * v.size()));
    // Bytes are encoded bytes, so short and long codes give different byte rates for the same item
    // rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
void BM_KtDecode32(benchmark::State& state) { BM_KtDecode(state, false); }
void BM_KtDecode64(benchmark::State& state) { BM_KtDecode(state, true); }
BENCHMARK(BM_KtDecode32)->ArgName("large")->Arg(0)->Arg(1);
BENCHMARK(BM_KtDecode64)->ArgName("large")->Arg(0)->Arg(1);

void BM_PostingNumberDecode(benchmark::State& state) {
    // The same byte string that BM_KtDecode32 reads, so the rates of the two decoders can be
    // compared directly.
    const auto in = encodeAll(values(state.range(0) != 0, false));
    for (auto _ : state) {
        std::size_t at = 0;
        uint64_t sum = 0;
        while (at < in.size()) {
            uint32_t value;
            const int n = decodePostingNumber(in.data() + at, in.size() - at, &value);
            if (n == 0) break;
            sum += value;
            at += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_PostingNumberDecode)->ArgName("large")->Arg(0)->Arg(1);

// A record of the shape the storage layer writes: a 32-bit word, a 16-bit
// word, a byte and a five-byte offset (12 bytes).
void BM_InteropPut(benchmark::State& state) {
    std::vector<unsigned char> mem(kCount * 12);
    for (auto _ : state) {
        // A new buffer object per iteration puts the write position back at the start of the same
        // memory.
        QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
        // The narrowing casts keep low bits only: i = 300 is written as 300 in the 16-bit word and
        // 44 in the byte. The largest offset, 4095 * 4096, still fits 32 bits.
        for (uint32_t i = 0; i < kCount; ++i)
            Put(Put(Put(Put(b, i), static_cast<uint16_t>(i)), static_cast<uint8_t>(i)),
                VekFileOffset(i * 4096u));
        benchmark::DoNotOptimize(b.isOk());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mem.size()));
}
BENCHMARK(BM_InteropPut);

void BM_InteropGet(benchmark::State& state) {
    std::vector<unsigned char> mem(kCount * 12);
    // The records are written once, before timing starts.
    QelInteropBuffer w(mem.data(), static_cast<int64_t>(mem.size()));
    for (uint32_t i = 0; i < kCount; ++i)
        Put(Put(Put(Put(w, i), static_cast<uint16_t>(i)), static_cast<uint8_t>(i)), VekFileOffset(i));
    for (auto _ : state) {
        QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
        uint64_t sum = 0;
        for (std::size_t i = 0; i < kCount; ++i) {
            uint32_t a;
            uint16_t c;
            uint8_t d;
            VekFileOffset o;
            // Fields must be read in the order and with the types used by Put, since the types
            // alone decide how many bytes each step takes.
            Get(Get(Get(Get(b, a), c), d), o);
            sum += a + c + d + o.lowWord();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mem.size()));
}
BENCHMARK(BM_InteropGet);

}  // namespace
