// The scanning pipeline over the benchmark corpus (/tmp/qel-corpus/pydoc, or
// the directory in QEL_BENCH_CORPUS): tokens/s and MB/s of the shipped UTF-8
// and Latin-1 language definitions, beside a plain split-on-non-letters loop
// over the same bytes as the ceiling. Each file is scanned whole, as a text
// that ends at the end of the buffer, into one token list reused for every
// file (as the indexer does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schemasys.h"

namespace {

// The corpus's files, read whole once.
const std::vector<std::string>& corpus() {
    static std::vector<std::string> files = [] {
        std::vector<std::string> out;
        for (const std::string& name : qelbench::corpus().names) out.push_back(qelbench::readFile(name));
        return out;
    }();
    return files;
}

long corpusBytes() {
    long n = 0;
    for (const std::string& f : corpus()) n += static_cast<long>(f.size());
    return n;
}

bool settingsLoaded() {
    static bool ok = [] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(QEL_BENCH_LIBDIR, "qel") != nullptr) return false;
        auto* sys = new QelSchema_Sys(QEL_BENCH_LIBDIR, "defaults.qel");
        sys->addReference();
        if (sys->load()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ok;
}

QelLanguageSystemFrame* shippedFrame(const char* charset) {
    if (!settingsLoaded()) return nullptr;
    std::string dir = std::string(QEL_BENCH_LIBDIR) + "/" + charset + "/general";
    QelDefinitionFile file(VekString(dir + "/langsys.def"));
    if (file.open()) return nullptr;
    QelTextBuffer all;
    if (file.load(all, '#', '\\')) return nullptr;
    (void)file.close();
    std::string text = "(" + std::string(reinterpret_cast<const char*>(all.data()),
                                         static_cast<std::size_t>(all.length())) + ")";
    QelSchemaElt def;
    int32_t pos = 0;
    if (def.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos)) return nullptr;
    QelSchemaElt pair = def.nth(1);
    VekMsg* err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    if (err || f->createFromDef(VekSearchPath(VekString(dir)), pair)) {
        f->removeReference();
        return nullptr;
    }
    return f;
}

void report(benchmark::State& state, long tokens) {
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * corpusBytes());
}

void scanWith(benchmark::State& state, const char* charset) {
    QelLanguageSystemFrame* f = shippedFrame(charset);
    if (!f) {
        state.SkipWithError("the shipped language definition cannot be built");
        return;
    }
    if (corpus().empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    VekMsg* m = nullptr;
    QelTokenList out(m, 0);
    QelTextBuffer text;
    long tokens = 0;
    for (auto _ : state) {
        for (const std::string& file : corpus()) {
            // The indexer scans its own copy of the text (pre-canonizing
            // changes it in place).
            if (text.copyFrom(reinterpret_cast<const unsigned char*>(file.data()),
                              static_cast<long>(file.size()))) {
                state.SkipWithError("copy failed");
                return;
            }
            if (f->scanTokens(text, out, 0, 0, 0, 0, 1)) {
                state.SkipWithError("scan failed");
                return;
            }
            tokens += out.length();
        }
        benchmark::DoNotOptimize(out.length());
    }
    report(state, tokens);
    f->removeReference();
}

void BM_ScanTokensUtf8(benchmark::State& state) { scanWith(state, "utf8"); }
void BM_ScanTokensLatin1(benchmark::State& state) { scanWith(state, "latin1"); }

// The ceiling: copy the text as the pipeline's caller does, then split it
// at every byte that is not an ASCII letter, a digit or a byte 0x80-0xFF,
// and record each word's offsets in a reused array.
void BM_PlainSplitCeiling(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    bool word[256] = {};
    for (int b = 0; b < 256; ++b)
        word[b] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
    std::vector<std::pair<long, long>> offsets;
    offsets.reserve(1 << 16);
    std::string text;
    long tokens = 0;
    for (auto _ : state) {
        for (const std::string& file : corpus()) {
            text.assign(file);
            offsets.clear();
            const unsigned char* d = reinterpret_cast<const unsigned char*>(text.data());
            const long n = static_cast<long>(text.size());
            long i = 0;
            while (i < n) {
                while (i < n && !word[d[i]]) ++i;
                if (i >= n) break;
                long s = i;
                while (i < n && word[d[i]]) ++i;
                offsets.emplace_back(s, i);
            }
            tokens += static_cast<long>(offsets.size());
        }
        benchmark::DoNotOptimize(offsets.data());
    }
    report(state, tokens);
}

BENCHMARK(BM_PlainSplitCeiling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTokensUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTokensLatin1)->Unit(benchmark::kMillisecond);

}  // namespace
