// Indexing the benchmark corpus (/tmp/qel-corpus/pydoc, or the directory in
// QEL_BENCH_CORPUS; one document per file) from files to a committed index:
// this library (ASCII records through the index-contents view, the shipped
// UTF-8 language system, full positional postings), and in the same run
// SQLite FTS5 (content='', one transaction) and Xapian (positions kept),
// when their development files were found at configure time.
//
// Each engine runs once in a child process, so that its peak resident size
// is its own. Reported per engine: MB/s, documents/s, peak RSS and index
// bytes per text byte; the last line gives this library's ratios to the
// peers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench_support.h"

namespace {

using qelbench::corpus;
using qelbench::Corpus;
using qelbench::inChild;
using qelbench::Outcome;
using qelbench::readFile;
using qelbench::scratch;
using qelbench::treeBytes;

std::map<std::string, Outcome>& outcomes() {
    static std::map<std::string, Outcome> m;
    return m;
}

void report(benchmark::State& state, const std::string& name, const Outcome& o) {
    if (!o.ok) {
        state.SkipWithError("the engine failed");
        return;
    }
    state.SetIterationTime(o.seconds);
    const Corpus& c = corpus();
    state.counters["MB/s"] = c.bytes / 1e6 / o.seconds;
    state.counters["docs/s"] = static_cast<double>(c.names.size()) / o.seconds;
    state.counters["peakRSS_MB"] = o.peakKb / 1024.0;
    state.counters["index/text"] = static_cast<double>(o.indexBytes) / static_cast<double>(c.bytes);
    outcomes()[name] = o;
}

// ---- this library ----

// Extents of exactly their size instead of power-of-two classes
// (QEL_BENCH_EXACT=1).
const int kExact = std::getenv("QEL_BENCH_EXACT") ? 1 : 0;

Outcome indexWithQel() {
    std::string dir = scratch();
    Outcome o = qelbench::indexWithQel(dir, corpus().names.size(), kExact);
    std::filesystem::remove_all(dir);
    return o;
}

void BM_IndexQel(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "qel", inChild(indexWithQel));
}
BENCHMARK(BM_IndexQel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- SQLite FTS5 ----

#ifdef QEL_BENCH_SQLITE
Outcome indexWithFts5() {
    std::string dir = scratch();
    Outcome o = qelbench::indexWithFts5(dir + "/fts.db", corpus().names.size());
    std::filesystem::remove_all(dir);
    return o;
}

void BM_IndexSqliteFts5(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "fts5", inChild(indexWithFts5));
}
BENCHMARK(BM_IndexSqliteFts5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// ---- Xapian ----

#ifdef QEL_BENCH_XAPIAN
Outcome indexWithXapian() {
    std::string dir = scratch();
    Outcome o = qelbench::indexWithXapian(dir + "/xapian", corpus().names.size());
    std::filesystem::remove_all(dir);
    return o;
}

void BM_IndexXapian(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "xapian", inChild(indexWithXapian));
}
BENCHMARK(BM_IndexXapian)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// ---- ratios ----

void BM_IndexRatios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto& m = outcomes();
    auto it = m.find("qel");
    if (it == m.end()) {
        state.SkipWithError("this library's run is missing");
        return;
    }
    const Outcome& q = it->second;
    for (const char* peer : {"fts5", "xapian"}) {
        auto p = m.find(peer);
        if (p == m.end()) continue;
        std::string n = peer;
        state.counters["speed_vs_" + n] = p->second.seconds / q.seconds;
        state.counters["size_vs_" + n] = static_cast<double>(q.indexBytes) / p->second.indexBytes;
        state.counters["rss_vs_" + n] = static_cast<double>(q.peakKb) / p->second.peakKb;
    }
}
BENCHMARK(BM_IndexRatios)->Iterations(1);

}  // namespace
