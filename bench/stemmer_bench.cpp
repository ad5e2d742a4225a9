// Stems per second of each stemmer over the words of the benchmark corpus
// (the directory in QEL_CORPUS, else ${TMPDIR:-/tmp}/qel-corpus/pydoc, made
// by the shared corpus script). Words are the runs of ASCII letters of every
// file, in upper case for the upper-case routines and in lower case for the
// canonizing forms. The morphology runs over a small synthetic French image
// (no real language image ships), so its figure is the engine's cost, not a
// language's. A copy of each word into the work buffer is the floor.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "language/cnsmorphology.h"
#include "language/germanstemmer.h"
#include "language/italianstemmer.h"
#include "language/porterenglish.h"
#include "qel/textbuffer.h"
#include "../tests/language/cnsimage.h"

namespace {

// The words of one case packed one after the other (word k is
// text[start[k], start[k + 1])), so that walking them costs little next to
// stemming them.
constexpr size_t kShortWord = 32;

struct Words {
    std::string text;
    std::vector<uint32_t> start{0};
    size_t size() const { return start.size() - 1; }
    bool empty() const { return size() == 0; }
    void add(const std::string& w) {
        text += w;
        start.push_back(static_cast<uint32_t>(text.size()));
    }
};

struct Corpus {
    Words upper;
    Words lower;
    size_t longest = 0;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        std::string dir;
        if (const char* env = std::getenv("QEL_CORPUS")) dir = env;
        else dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qel-corpus/pydoc";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream f(it->path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            std::string w;
            for (size_t i = 0; i <= text.size(); ++i) {
                unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
                if (std::isalpha(c) && c < 128) {
                    w += static_cast<char>(std::tolower(c));
                } else if (!w.empty()) {
                    out.lower.add(w);
                    for (char& ch : w) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                    out.upper.add(w);
                    if (w.size() > out.longest) out.longest = w.size();
                    w.clear();
                }
            }
        }
        // Room to copy kShortWord bytes from the start of every word.
        out.upper.text.append(kShortWord, ' ');
        out.lower.text.append(kShortWord, ' ');
        return out;
    }();
    return c;
}

// Runs stem over every word of the list once per iteration.
template <class F>
void overWords(benchmark::State& state, const Words& words, F stem) {
    if (words.empty()) {
        state.SkipWithError("no corpus: run the shared corpus script or set QEL_CORPUS");
        return;
    }
    // The buffer has room for the longest word and what a stemmer adds, so
    // each word is put in place without a call into the buffer.
    QelTextBuffer b;
    if (b.resizeUp(static_cast<long>(corpus().longest) + kShortWord + 16)) state.SkipWithError("no memory");
    for (auto _ : state) {
        const char* text = words.text.data();
        for (size_t k = 0; k < words.size(); ++k) {
            long n = static_cast<long>(words.start[k + 1] - words.start[k]);
            // A fixed-size copy (the text is padded) for all but long words.
            if (static_cast<size_t>(n) <= kShortWord) std::memcpy(b.data(), text + words.start[k], kShortWord);
            else std::memcpy(b.data(), text + words.start[k], static_cast<size_t>(n));
            b.length(n);
            b.atPos(0);
            stem(b);
            benchmark::DoNotOptimize(b.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}

void BM_CopyOnly(benchmark::State& state) {
    overWords(state, corpus().upper, [](QelTextBuffer&) {});
}

void BM_EnglishUpper(benchmark::State& state) {
    overWords(state, corpus().upper, [](QelTextBuffer& b) {
        long len = porterStemUpper(b.data(), b.length());
        if (len > 0) b.length(len);
    });
}

void BM_EnglishCanonized(benchmark::State& state) {
    VekMsg* err = nullptr;
    QelPorterEnglish p(err);
    auto lowerAll = [](QelTextBuffer& t) -> VekMsg* {
        for (long i = 0; i < t.length(); ++i) t[i] = static_cast<unsigned char>(std::tolower(t[i]));
        return nullptr;
    };
    if (p.initializeSuffixes(lowerAll)) state.SkipWithError("suffixes");
    overWords(state, corpus().lower, [&p](QelTextBuffer& b) { (void)p.stem(b); });
}

void BM_German(benchmark::State& state) {
    VekMsg* err = nullptr;
    QelStemPorterGerman g(err);
    overWords(state, corpus().upper, [&g](QelTextBuffer& b) { (void)g.stem(b); });
}

void BM_Italian(benchmark::State& state) {
    QelItalianStemmer s;
    unsigned char map[256];
    QelItalianStemmer::accentFoldingMap(map);
    if (s.setMap(map)) state.SkipWithError("map");
    overWords(state, corpus().lower, [&s](QelTextBuffer& b) { (void)s.stem(b); });
}

void BM_MorphologySynthetic(benchmark::State& state) {
    QelCNSMorphology m;
    std::string image = frenchTestImage().build();
    if (m.loadImage(reinterpret_cast<const unsigned char*>(image.data()), static_cast<long>(image.size()), "test")) {
        state.SkipWithError("image");
    }
    overWords(state, corpus().lower, [&m](QelTextBuffer& b) { (void)m.stem(b, b); });
}

}  // namespace

BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishUpper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnglishCanonized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_German)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Italian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MorphologySynthetic)->Unit(benchmark::kMillisecond);
