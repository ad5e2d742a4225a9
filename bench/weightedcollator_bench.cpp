// Sort keys and key comparisons of the weighted collator (the shipped
// Latin-1 weights) against the standard byte collator, whose key is the
// text itself and whose keys the language system compares byte by byte
// (it gives no comparison function). Words come from the benchmark corpus
// (QEL_BENCH_CORPUS, or ${TMPDIR:-/tmp}/qel-corpus/pydoc, made by the
// corpus script) when it is there, else from a fixed generated list.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/vkstrings.h"
#include "language/std8bit.h"
#include "language/weightedcollator.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"

namespace {

// Compares two collators over one word list, timing key building and key comparison apart.
// corpusWords collects the words, or generates them when the corpus yields none, so the list is
// never empty. The shared fixture, built on first use, turns each word into a text and precomputes
// both kinds of key, so the comparison benchmarks time no key building. The benchmarks cycle
// through these parallel lists by index, and the comparisons pair each key with the next.
std::vector<std::string> corpusWords() {
    std::vector<std::string> words;
    const char* env = std::getenv("QEL_BENCH_CORPUS");
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : std::string(tmp && *tmp ? tmp : "/tmp") + "/qel-corpus/pydoc";
    std::error_code ec;
    // A missing directory sets ec, so the loop body never runs and the generated list takes over.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator() && words.size() < 200000; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string w;
        char c;
        while (in.get(c) && words.size() < 200000) {
            const unsigned char u = static_cast<unsigned char>(c);
            // In the C locale bytes 0x80 to 0xBF end a word, so UTF-8 text is split: the bytes 63
            // 61 66 C3 A9 yield one word, 63 61 66 C3.
            if (std::isalpha(u) || u >= 0xC0) {
                w.push_back(c);
            } else if (!w.empty()) {
                words.push_back(w);
                w.clear();
            }
        }
    }
    if (words.empty()) {
        // The fixed seed gives the same list on every run; lengths go from 3 to 11, as rng() % 9
        // is 0 to 8.
        std::mt19937 rng(7);
        const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xE9\xE8\xE0\xFC\xF6\xDF";
        for (int i = 0; i < 50000; ++i) {
            std::string w(3 + rng() % 9, 'a');
            // sizeof counts the terminating zero, so one is taken off: 52 plain letters and 6 high
            // bytes leave 58 choices.
            for (char& ch : w) ch = letters[rng() % (sizeof letters - 1)];
            words.push_back(w);
        }
    }
    return words;
}

struct Fixture {
    Fixture() : words(corpusWords()), bytes(byteError) {
        // There is no benchmark state to report to here, so a setup failure aborts the program.
        if (keys.loadWeightsFile(std::string(QEL_BENCH_LIBDIR) + "/latin1/general/weights_latin1.txt") != nullptr) std::abort();
        for (const std::string& w : words) {
            // texts, weighted and byteKeys grow together, so one index names the same word in all
            // three.
            texts.emplace_back(reinterpret_cast<const unsigned char*>(w.data()), static_cast<long>(w.size()),
                               QelTextBuffer::kOwnedMaxsize);
            QelBuffer k;
            if (keys.toSortable(texts.back(), k, 0, 2) != nullptr) std::abort();
            weighted.push_back(k);
            QelBuffer b;
            if (bytes.toSortable(texts.back(), b, 0, 2) != nullptr) std::abort();
            byteKeys.push_back(b);
        }
    }
    std::vector<std::string> words;
    std::vector<QelTextBuffer> texts;
    std::vector<QelBuffer> weighted, byteKeys;
    QelWeightedKeys keys;
    // Must stay declared before bytes: members are initialised in declaration order, and the
    // collator's constructor is handed this pointer.
    VekMsg* byteError = nullptr;
    QelCollatorStd8Bit bytes;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SortKeyWeighted(benchmark::State& state) {
    Fixture& f = fixture();
    QelBuffer key;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.keys.toSortable(f.texts[i], key, 0, 2));
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == f.texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortKeyWeighted);

void BM_SortKeyBytes(benchmark::State& state) {
    Fixture& f = fixture();
    QelBuffer key;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.bytes.toSortable(f.texts[i], key, 0, 2));
        if (++i == f.texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortKeyBytes);

void BM_CompareWeighted(benchmark::State& state) {
    Fixture& f = fixture();
    const long strength = state.range(0);
    std::size_t i = 0;
    for (auto _ : state) {
        const QelBuffer& a = f.weighted[i];
        // The last key is paired with the first; with a single word, the key is compared with
        // itself.
        const QelBuffer& b = f.weighted[i + 1 == f.weighted.size() ? 0 : i + 1];
        benchmark::DoNotOptimize(QelWeightedKeys::compareKeys(nullptr, a.data(), static_cast<long>(a.dataSize()),
                                                              b.data(), static_cast<long>(b.dataSize()), strength));
        if (++i == f.weighted.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareWeighted)->Arg(1)->Arg(-1);

void BM_CompareBytes(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t i = 0;
    for (auto _ : state) {
        const QelBuffer& a = f.byteKeys[i];
        const QelBuffer& b = f.byteKeys[i + 1 == f.byteKeys.size() ? 0 : i + 1];
        benchmark::DoNotOptimize(vkMemCmp(a.data(), a.dataSize(), b.data(), b.dataSize()));
        if (++i == f.byteKeys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompareBytes);

}  // namespace
