// Term expansion, summaries and the "like n" search over the benchmark
// corpus, through the C interface as a client runs them, beside Xapian's
// nearest counterparts in the same run (when its development files were
// found at configure time):
//
//   expand     sExpandDocDB: the 100 best terms of the corpus's largest
//              document; Xapian: the expand set (get_eset, 100 terms) of
//              that document as the only relevant one
//   summarize  sSummarizeDocDB: its five heaviest sentences; Xapian: a
//              500-byte snippet of its text for the query of its 30 best
//              expand terms
//   like       sSearchDB "like n" and the ten best hits; Xapian: the ten
//              best documents for the query of its 30 best expand terms
//
// The database is made with sCreateDB and filled with sAddRecordDB (one
// document per corpus file, in name order); Xapian indexes the same files in
// the same order (positions, no stemming). Every step checks its answer
// against the first run and fails loudly. The summary prints the medians and
// this library's ratios to Xapian. Environment: QEL_BENCH_CORPUS, and
// QEL_BENCH_KEEP to keep the indexes. Run it pinned (taskset -c N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "corpus_database.h"
#include "median_reporter.h"
#include "qel25m.h"

namespace {

using qelbench::corpus;

struct Fixture {
    std::string dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
    long document = 0;  // the largest
    sSTORAGEKEYtag keys{};
    long maxDocs = 0;   // the frequent-term threshold of "like n"
    bool ready = false;
#ifdef QEL_BENCH_XAPIAN
    Xapian::Database xapian;
    std::string text;  // the largest document's
#endif
};

void ignoreMessage(char*) {}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        const qelbench::Corpus& c = corpus();
        if (c.names.empty()) return x;
        x.dir = qelbench::scratch("qel-expansion-bench");
        if (x.dir.empty()) return x;
        const qelbench::CorpusDatabase made = qelbench::makeCorpusDatabase(x.dir, ignoreMessage, ignoreMessage);
        x.env = made.env;
        x.db = made.db;
        if (!x.db) return x;
        const size_t largest =
            static_cast<size_t>(std::max_element(c.sizes.begin(), c.sizes.end()) - c.sizes.begin());
        x.document = static_cast<long>(largest + 1);
        if (sGetDocKeysDB(x.db, x.document, &x.keys) != 1) return x;
        x.maxDocs = static_cast<long>(c.names.size()) / 10;
#ifdef QEL_BENCH_XAPIAN
        const std::string xdir = x.dir + "/xapian";
        if (!qelbench::indexWithXapian(xdir, c.names.size()).ok) return x;
        try {
            x.xapian = Xapian::Database(xdir);
        } catch (const Xapian::Error&) {
            return x;
        }
        x.text = qelbench::readFile(c.names[largest]);
#endif
        x.ready = true;
        return x;
    }();
    return f;
}

// A step's answer must be the first run's: a change means the measured
// work changed.
bool sameAsFirst(benchmark::State& state, const char* step, long answer) {
    static std::map<std::string, long> first;
    auto it = first.emplace(step, answer).first;
    if (answer > 0 && it->second == answer) return true;
    char why[160];
    std::snprintf(why, sizeof why, "%s answered %ld, the first run %ld", step, answer, it->second);
    state.SkipWithError(why);
    return false;
}

void BM_QelExpandDocument(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    std::vector<sDICTENTRYtag> terms(100);
    long total = 0;
    for (auto _ : state) {
        long n = 100;
        if (sExpandDocDB(f.db, &f.keys, 2, f.maxDocs, 1, terms.data(), &n) != 1 || !sameAsFirst(state, "expand", n))
            return;
        total += n;
        benchmark::DoNotOptimize(terms.data());
    }
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QelExpandDocument)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_QelSummarize(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    sSUMMARYtag items[5];
    std::vector<char> text(8192);
    for (auto _ : state) {
        long count = 5;
        if (sSummarizeDocDB(f.db, &f.keys, 2, f.maxDocs, 1, items, &count, text.data(),
                            static_cast<long>(text.size())) != 1 ||
            !sameAsFirst(state, "summarize", count))
            return;
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_QelSummarize)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_QelLike(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    const std::string query = "like " + std::to_string(f.document);
    int32_t row[4];
    for (auto _ : state) {
        const long hits = sSearchDB(f.db, query.c_str(), 1);
        if (!sameAsFirst(state, "like", hits)) return;
        long read = 0;
        while (read < 10 && sGetResultsNDB(f.db, row, 4)) ++read;
        if (read < std::min(hits, 10L)) return state.SkipWithError("fewer hits read than found");
    }
}
BENCHMARK(BM_QelLike)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

#ifdef QEL_BENCH_XAPIAN
Xapian::ESet xapianExpand(Fixture& f, int n) {
    Xapian::Enquire e(f.xapian);
    Xapian::RSet r;
    r.add_document(static_cast<Xapian::docid>(f.document));
    return e.get_eset(n, r);
}

Xapian::Query xapianLike(Fixture& f) {
    Xapian::ESet terms = xapianExpand(f, 30);
    return Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
}

void BM_XapianExpandDocument(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    long total = 0;
    for (auto _ : state) {
        Xapian::ESet s = xapianExpand(f, 100);
        if (!sameAsFirst(state, "xapian expand", static_cast<long>(s.size()))) return;
        total += static_cast<long>(s.size());
    }
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XapianExpandDocument)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_XapianSummarize(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    for (auto _ : state) {
        Xapian::Enquire e(f.xapian);
        e.set_query(xapianLike(f));
        Xapian::MSet m = e.get_mset(0, 1);
        const std::string snippet = m.snippet(f.text, 500);
        if (!sameAsFirst(state, "xapian snippet", snippet.empty() ? 0 : 1)) return;
        benchmark::DoNotOptimize(snippet.data());
    }
}
BENCHMARK(BM_XapianSummarize)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_XapianLike(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) return state.SkipWithError("no database");
    for (auto _ : state) {
        Xapian::Enquire e(f.xapian);
        e.set_query(xapianLike(f));
        Xapian::MSet m = e.get_mset(0, 10);
        if (!sameAsFirst(state, "xapian like", static_cast<long>(m.size()))) return;
    }
}
BENCHMARK(BM_XapianLike)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#endif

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
    std::printf("\n==== %zu files; largest document %ld (%ld bytes); medians in ms ====\n", corpus().names.size(),
                f.document, corpus().sizes[static_cast<size_t>(f.document - 1)]);
    const char* const steps[3][3] = {{"expand", "BM_QelExpandDocument", "BM_XapianExpandDocument"},
                                     {"summarize", "BM_QelSummarize", "BM_XapianSummarize"},
                                     {"like", "BM_QelLike", "BM_XapianLike"}};
    std::printf("%-12s %10s %10s %12s\n", "step", "qel", "xapian", "qel/xapian");
    for (const auto& s : steps) {
        const double q = reporter.medians.count(s[1]) ? reporter.medians[s[1]] : 0;
        const double x = reporter.medians.count(s[2]) ? reporter.medians[s[2]] : 0;
        std::printf("%-12s %10.3f %10s %12s\n", s[0], q, x > 0 ? std::to_string(x).c_str() : "-",
                    x > 0 ? std::to_string(q / x).c_str() : "-");
    }
    if (fixture().env) sQuit(fixture().env);
    if (!std::getenv("QEL_BENCH_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(f.dir, ec);
    }
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
