// The administration reports over the benchmark corpus's index, beside a
// plain walk of the same dictionary with every postings list decoded, in
// one run:
//
//   walk         every dictionary entry read and its list decoded hit by hit
//                through a hit cursor, in one read transaction: the least a
//                verification must do
//   verify       sVerifyDB with every hit checked (flags 0x48)
//   verifykeys   sVerifyDB of the dictionary's keys only (flags 0x04)
//   stuff        sStuffDB: the statistics report
//
// The database is made with sCreateDB and filled with sAddRecordDB, one
// document per corpus file in name order (as a client indexes it; the
// corpus and its order are the side-by-side benchmark's). Each step checks
// its answer against the first run and fails loudly. The summary gives MB
// of index (the database's files) per second and each report's time as a
// ratio to the walk's. Environment: QEL_BENCH_CORPUS. Run it pinned
// (taskset -c N).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench_support.h"
#include "corpus_database.h"
#include "median_reporter.h"
#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "library/database.h"
#include "library/dbread.h"
#include "qel/system_strings.h"
#include "qel25m.h"

namespace {

using qelbench::corpus;

struct Fixture {
    std::string dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
    long indexBytes = 0;
    bool ready = false;
};

long gLines = 0;
void countLine(char*) { ++gLines; }
void ignoreMessage(char*) {}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const qelbench::Corpus& c = corpus();
        if (c.names.empty()) return x;
        x.dir = qelbench::scratch("qel-admin-bench");
        if (x.dir.empty()) return x;
        const qelbench::CorpusDatabase made = qelbench::makeCorpusDatabase(x.dir, ignoreMessage, countLine);
        x.env = made.env;
        x.db = made.db;
        if (!x.db) return x;
        x.indexBytes = qelbench::treeBytes(x.dir + "/corpus" + vkstring(25));
        x.ready = x.indexBytes > 0;
        return x;
    }();
    return f;
}

// A step's answer must be the first run's: a change means the measured
// work changed.
bool sameAsFirst(benchmark::State& state, const char* step, long answer) {
    static std::map<std::string, long> first;
    auto it = first.emplace(step, answer).first;
    if (it->second == answer) return true;
    char why[160];
    std::snprintf(why, sizeof why, "%s answered %ld, the first run %ld", step, answer, it->second);
    state.SkipWithError(why);
    return false;
}

void indexRate(benchmark::State& state) {
    state.counters["index MB/s"] = benchmark::Counter(
        static_cast<double>(fixture().indexBytes) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}

// Every entry's list decoded: the hits read (-1 after a failure).
long walkEveryList(iDB* db) {
    QelDbRead reading(db);
    if (!reading.entered()) return -1;
    QelInvertedFile* inv = db->invertedFile();
    QelSearchContext* ctx = db->searchContext();
    long hits = 0;
    for (VekMsg* m = inv->moveTo(0, 0); !m; m = inv->moveTo(1, 1)) {
        VekMsg* status = nullptr;
        QelPostingsNode* leaf = readTermPostings(ctx, inv->currentData(), inv->currentDataLength(), nullptr, &status);
        if (status) return -1;
        if (!leaf) continue;
        QelHitCursor cursor(leaf);
        for (const QelHit* h = cursor.seek(&status, nullptr); h; h = cursor.next(&status)) {
            benchmark::DoNotOptimize(h->position);
            ++hits;
        }
        leaf->dropRef();
        if (status) return -1;
    }
    return hits;
}

void BM_Walk(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    for (auto _ : state) {
        const long hits = walkEveryList(f.db);
        if (hits <= 0 || !sameAsFirst(state, "walk", hits)) return state.SkipWithError("the walk failed");
    }
    indexRate(state);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void verify(benchmark::State& state, long flags) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    for (auto _ : state) {
        const long r = sVerifyDB(f.db, flags, nullptr, 0, 1);
        if (r != 0) return state.SkipWithError("the index did not verify clean");
    }
    indexRate(state);
}
void BM_Verify(benchmark::State& state) { verify(state, 0x48); }
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
void BM_VerifyKeys(benchmark::State& state) { verify(state, 0x04); }
BENCHMARK(BM_VerifyKeys)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Stuff(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    for (auto _ : state) {
        gLines = 0;
        if (sStuffDB(f.db) != 1 || !sameAsFirst(state, "stuff", gLines)) return state.SkipWithError("no report");
    }
    indexRate(state);
}
BENCHMARK(BM_Stuff)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (corpus().names.empty()) {
        std::fprintf(stderr, "no corpus: run /work/shared/bench/corpus.sh or set QEL_BENCH_CORPUS\n");
        return 1;
    }
    if (!fixture().ready) {
        std::fprintf(stderr, "the benchmark database could not be made\n");
        return 1;
    }
    qelbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Fixture& f = fixture();
    const double mb = static_cast<double>(f.indexBytes) / 1e6;
    std::printf("\n==== %zu files, index %.1f MB; medians ====\n", corpus().names.size(), mb);
    const double walk = reporter.medians["BM_Walk"];
    for (const char* step : {"BM_Walk", "BM_Verify", "BM_VerifyKeys", "BM_Stuff"}) {
        const double ms = reporter.medians[step];
        if (ms <= 0) continue;
        std::printf("%-14s %9.1f ms  %8.1f MB/s  %6.2f x the walk\n", step + 3, ms, mb / (ms / 1000), walk > 0 ? ms / walk : 0);
    }
    sCloseDB(f.db);
    sQuit(f.env);
    if (!std::getenv("QEL_BENCH_KEEP")) std::filesystem::remove_all(f.dir);
    return reporter.failed ? 1 : 0;
}
