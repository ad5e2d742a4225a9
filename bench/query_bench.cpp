// The query language over an index of the benchmark corpus
// (/tmp/qel-corpus/pydoc, or the directory in QEL_BENCH_CORPUS; each file
// one document of one field, at most 4000 files): parsing and planning per
// query, and evaluation into a result table of a term, an "and" of two, an
// "or" of three, a phrase and a prefix. The index is built once, in memory order, by
// the query tests' helper (not by the indexer). Besides, a wildcard that
// stands for 200,000 terms, alone and inside proximity and paragraph
// operators, over a small index made for it.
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
#include "engine/searchcontext.h"
#include "storage/tempstore.h"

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

// 40 documents of 5000 distinct words each, 200,000 in all, every one "a"
// and four letters: a wildcard "a*" stands for every term of the index, as
// inside proximity and paragraph operators it must yield every position.
struct Wildcards {
    std::string dir;
    std::unique_ptr<querytest::QueryIndex> index;
    // A driver whose result tables page into a store, as a database's do.
    std::unique_ptr<QelTempStore> store;
    std::unique_ptr<QelQueryDriver> driver;
};

Wildcards& wildcards() {
    static Wildcards w = [] {
        Wildcards w;
        if (!querytest::startSettings(QEL_BENCH_LIBDIR)) return w;
        char dir[] = "/tmp/qelwildbenchXXXXXX";
        if (!mkdtemp(dir)) return w;
        w.dir = dir;
        w.index = std::make_unique<querytest::QueryIndex>(w.dir, QEL_BENCH_LIBDIR, std::vector<std::string>{"BODY"}, "");
        if (!w.index->ready()) {
            w.index.reset();
            return w;
        }
        // 200,000 of the 26^4 words, each once, in a fixed scattered order
        // (104729 is prime to 26^4).
        std::vector<std::string> words;
        for (uint32_t i = 0; i < 200000; ++i) {
            uint32_t v = static_cast<uint32_t>((static_cast<uint64_t>(i) * 104729) % 456976);
            std::string word = "a";
            for (int k = 0; k < 4; ++k, v /= 26) word += static_cast<char>('a' + v % 26);
            words.push_back(word);
        }
        std::vector<querytest::Document> docs;
        for (int32_t d = 0; d < 40; ++d) {
            std::string text;
            for (int32_t i = 0; i < 5000; ++i) text += words[static_cast<size_t>(d * 5000 + i)] + (i % 12 == 11 ? "\n" : " ");
            docs.push_back({d + 1, {{1, std::move(text)}}});
        }
        if (w.index->index(docs)) {
            w.index.reset();
            return w;
        }
        VekMsg* m = nullptr;
        w.store.reset(QelTempStore::create(m, ""));
        if (!w.store) {
            w.index.reset();
            return w;
        }
        QelSearchDatabase sd;
        sd.invertedFile = w.index->invertedFile();
        sd.fieldCount = 1;
        sd.documentCount = 40;
        sd.tempStore = w.store.get();
        w.driver = std::make_unique<QelQueryDriver>(w.index->database(), sd);
        if (QelSearchContext* c = w.driver->searchContext()) vkIgnore(c->applySearchOptions(nullptr, 0));
        return w;
    }();
    return w;
}

// Rows expected of every wildcard query: all 40 documents.
void wildcard(benchmark::State& state, const char* query) {
    Wildcards& w = wildcards();
    if (!w.index) {
        state.SkipWithError("no wildcard index");
        return;
    }
    QelQueryDriver& d = *w.driver;
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    for (auto _ : state) {
        VekMsg* status = nullptr;
        QelHitTable* t = d.evaluateQuery(query, cols.spec, &status);
        if (status || !t || t->rowCount() != 40) {
            state.SkipWithError(status ? status->text().c_str() : "not every document found");
            if (t) t->release();
            return;
        }
        t->release();
    }
    state.SetLabel(query);
}

BENCHMARK_CAPTURE(wildcard, alone, "a*")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(wildcard, near, "a* near/5 a*")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(wildcard, near3, "a* near/5 a* near/5 a*")->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(wildcard, same, "a* same a*")->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_CAPTURE(parseAndPlan, term, "function")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(parseAndPlan, mixed, "(return or yield) and value near/3 \"default argument\" @ body")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, term, "function")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, and2, "return and value")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, or3, "list or dict or tuple")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, phrase, "\"return value\"")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(evaluate, prefix, "func*")->Unit(benchmark::kMicrosecond);

}  // namespace
