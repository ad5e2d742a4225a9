// The query language over an index of the benchmark corpus
// (/tmp/qel-corpus/pydoc, or the directory in QEL_BENCH_CORPUS; each file
// one document of one field, at most 4000 files): parsing and planning per
// query, and evaluation into a result table of a term, an "and" of two, an
// "or" of three, a phrase and a prefix. The index is built once, in memory order, by
// the query tests' helper (not by the indexer).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/engine/query_support.h"
#include "corpus_files.h"
#include "engine/query/planbuilder.h"
#include "engine/queryexecution.h"

namespace {

// The first 4000 of the corpus's files, read whole.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> out;
    for (const std::string& name : qelbench::corpus().names) {
        if (out.size() >= 4000) break;
        out.push_back(querytest::readFile(name));
    }
    return out;
}

struct Corpus {
    std::string dir;
    std::unique_ptr<querytest::QueryIndex> index;
    size_t documents = 0;
};

Corpus& corpus() {
    static Corpus c = [] {
        Corpus c;
        if (!querytest::startSettings(QEL_BENCH_LIBDIR)) return c;
        char dir[] = "/tmp/qelquerybenchXXXXXX";
        if (!mkdtemp(dir)) return c;
        c.dir = dir;
        c.index = std::make_unique<querytest::QueryIndex>(c.dir, QEL_BENCH_LIBDIR, std::vector<std::string>{"BODY"}, "");
        if (!c.index->ready()) {
            c.index.reset();
            return c;
        }
        std::vector<std::string> files = corpusFiles();
        std::vector<querytest::Document> docs;
        int32_t n = 0;
        for (std::string& f : files) docs.push_back({++n, {{1, std::move(f)}}});
        c.documents = docs.size();
        if (c.index->index(docs)) c.index.reset();
        return c;
    }();
    return c;
}

void parseAndPlan(benchmark::State& state, const char* query) {
    Corpus& c = corpus();
    if (!c.index) {
        state.SkipWithError("no corpus index");
        return;
    }
    QelQueryDriver& d = c.index->driver();
    for (auto _ : state) {
        VekMsg* status = nullptr;
        std::unique_ptr<QelObjectHolder> h(buildSearchPlan(query, nullptr, d.searchContext(), c.index->database(),
                                                           *d.operatorTable(), nullptr, &status, -1));
        benchmark::DoNotOptimize(h.get());
    }
    state.SetLabel(query);
}

void evaluate(benchmark::State& state, const char* query) {
    Corpus& c = corpus();
    if (!c.index) {
        state.SkipWithError("no corpus index");
        return;
    }
    QelQueryDriver& d = c.index->driver();
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    int32_t rows = 0;
    for (auto _ : state) {
        VekMsg* status = nullptr;
        QelHitTable* t = d.evaluateQuery(query, cols.spec, &status);
        if (status) {
            state.SkipWithError(status->text().c_str());
            return;
        }
        rows = t ? t->rowCount() : 0;
        if (t) t->release();
    }
    state.counters["rows"] = rows;
    state.counters["documents"] = static_cast<double>(c.documents);
    state.SetLabel(query);
}

BENCHMARK_CAPTURE(parseAndPlan, term, "function")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseAndPlan, mixed, "(return or yield) and value near/3 \"default argument\" @ body")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, term, "function")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, and2, "return and value")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, or3, "list or dict or tuple")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, phrase, "\"return value\"")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, prefix, "func*")->Unit(benchmark::kMicrosecond);

}  // namespace
