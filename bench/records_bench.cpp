// Reading records: MB/s of text through the text-lines transducer and the
// indexable lines view, over the benchmark corpus as plain-file records and
// as the same text in tagged-text records (its own lines, the indexable view
// over them, and the pieces indexing reads).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel/errorhandler.h"
#include "qel/schemasys.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/recordclass.h"
#include "records/recorddatabase.h"
#include "records/recordkeys.h"
#include "records/views.h"

namespace {

// On first use, one shared setup turns each usable corpus file into two records: the file itself,
// and a tagged copy appended to a single all.txt whose start and length are remembered. Each
// benchmark iteration walks one of these lists, makes a fresh record object per document, adds
// views where wanted, reads to the end and unlinks it. Throughput is always based on the size of
// the original text, without the added tags, so plain and tagged figures can be compared directly.
constexpr const char* kCorpus = "/tmp/qel-corpus/pydoc";

struct Setup {
    bool ok = false;
    std::string dir;
    std::vector<std::string> files;           // plain-file records, names relative to dir
    std::vector<std::pair<long, long>> docs;  // tagged-text records: start, length
    long bytes = 0;                           // text bytes of the corpus
    QelPlainRecordDatabase* db = nullptr;

    // Stops at the first failure with ok still false; only the last statement can set it, and each
    // benchmark checks it before using db or the lists.
    Setup() {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(QEL_BENCH_LIBDIR, "qel")) return;
        auto* sys = new QelSchema_Sys(QEL_BENCH_LIBDIR, "defaults.qel");
        sys->addReference();
        if (sys->load()) return;
        std::error_code ec;
        // With the error_code argument, a corpus directory that cannot be examined gives false
        // instead of an exception.
        if (!std::filesystem::is_directory(kCorpus, ec)) return;
        char tmpl[] = "/tmp/qelrecbench.XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        std::ofstream tagged(dir + "/all.txt", std::ios::binary);
        // Byte offset in all.txt where the next record begins. It has to grow by exactly the bytes
        // written, since the start and length pairs are how the tagged records are found again.
        long at = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(kCorpus)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            std::string text = s.str();
            // Empty files, and below them those with long paths, are skipped before either list
            // grows, so files and docs describe the same documents in the same order.
            if (text.empty()) continue;
            std::string name = e.path().string();
            if (name.size() >= 200) continue;
            files.push_back(name);
            bytes += static_cast<long>(text.size());
            // A tagged-text record of the same text: a title, then the body.
            std::string rec = "-TITLE- " + e.path().filename().string() + "\n-BODY-\n" + text;
            // Puts the end tag on a line of its own even when the text lacks a final newline. A
            // first file a.txt holding "hi" gives 14 + 7 + 3 + 6 = 30 bytes, so its pair is (0,
            // 30) and the next record starts at 30.
            if (rec.back() != '\n') rec += '\n';
            rec += "-END-\n";
            tagged << rec;
            docs.emplace_back(at, static_cast<long>(rec.size()));
            at += static_cast<long>(rec.size());
        }
        // The buffered tail must reach the disk before any benchmark reads records from all.txt.
        tagged.close();
        VekMsg* r = nullptr;
        db = new QelPlainRecordDatabase(r, "bench", dir + "/bench.qdb",
                                        {{"TITLE", "TD"}, {"BODY", "D"}, {"NOTE", "N"}});
        if (r) return;
        // The startup call runs only when at least one file was accepted, and it needs the
        // database made just above.
        ok = !files.empty() && stddocStartup(nullptr, db) == 1;
    }
};

// Benchmarks call this before their loops, so building the corpus copy is never part of a measured
// time.
Setup& setup() {
    static Setup s;
    return s;
}

// The class length counts characters without the terminator, so it must change together with the
// name.
QelRecordKeys plainKeys(const std::string& name) {
    QelRecordKeys k(nullptr);
    k.setClass("QelAsciiRecord", 14);
    k.setCntnr(name.c_str(), static_cast<long>(name.size()));
    return k;
}

// All tagged records share one container and differ only in the range packed into the eight-byte
// record key. Start and length are narrowed to 32 bits each, so every offset in all.txt has to fit
// in that.
QelRecordKeys taggedKeys(long start, long length) {
    QelRecordKeys k(nullptr);
    k.setClass("QelStddoc", 9);
    k.setCntnr("all.txt", 7);
    char r[8];
    qelPutRecordRange(r, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
    k.setRec(r, 8);
    return k;
}

// Reads until readLine returns zero or less. The summed length gives callers a value to pass to
// DoNotOptimize, which keeps the reads from being dropped as unused work.
long drainLines(QelTextLinesMixin* t, QelTextBuffer& line) {
    long n = 0;
    while (t->readLine(line) > 0) n += line.length();
    return n;
}

void BM_PlainTransducer(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no corpus at /tmp/qel-corpus/pydoc");
    QelTextBuffer line(256);
    for (auto _ : state) {
        for (const std::string& f : s.files) {
            QelViewableMixin* rec = asciiMakeInstance(nullptr, plainKeys(f), s.db, 1, nullptr);
            QelViewableMixin* t = transducerCreate(nullptr, "", "", rec);
            benchmark::DoNotOptimize(drainLines(qelTextLinesOf(t), line));
            // Only the outermost object of the chain is unlinked. A benchmark that adds another
            // layer unlinks that layer instead, as the indexable one does with v.
            t->unlink();
        }
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// Same chain as BM_PlainTransducer with one view on top, so the difference between the two times
// is the cost of that view.
void BM_PlainIndexableView(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no corpus at /tmp/qel-corpus/pydoc");
    QelTextBuffer line(256);
    for (auto _ : state) {
        for (const std::string& f : s.files) {
            QelViewableMixin* rec = asciiMakeInstance(nullptr, plainKeys(f), s.db, 1, nullptr);
            QelViewableMixin* t = transducerCreate(nullptr, "", "", rec);
            QelViewableMixin* v = indexableCreate(nullptr, "", "", t);
            benchmark::DoNotOptimize(drainLines(qelTextLinesOf(v), line));
            v->unlink();
        }
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// The record supplies its own lines here, so no transducer is placed over it.
void BM_TaggedLines(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no corpus at /tmp/qel-corpus/pydoc");
    QelTextBuffer line(256);
    for (auto _ : state) {
        for (const auto& [start, length] : s.docs) {
            QelViewableMixin* rec = stddocMakeInstance(nullptr, taggedKeys(start, length), s.db, 1, nullptr);
            if (!rec) return state.SkipWithError("a tagged-text record cannot be made");
            benchmark::DoNotOptimize(drainLines(qelTextLinesOf(rec), line));
            rec->unlink();
        }
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// The view sits directly on the record, which makes BM_TaggedLines the baseline for its cost.
void BM_TaggedIndexableView(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no corpus at /tmp/qel-corpus/pydoc");
    QelTextBuffer line(256);
    for (auto _ : state) {
        for (const auto& [start, length] : s.docs) {
            QelViewableMixin* rec = stddocMakeInstance(nullptr, taggedKeys(start, length), s.db, 1, nullptr);
            QelViewableMixin* v = indexableCreate(nullptr, "", "", rec);
            benchmark::DoNotOptimize(drainLines(qelTextLinesOf(v), line));
            v->unlink();
        }
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// Reads through the record interface instead of lines. The record is first asked for the indexing
// protocol; the result is discarded and reading goes on through the same record.
void BM_TaggedIndexPieces(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) return state.SkipWithError("no corpus at /tmp/qel-corpus/pydoc");
    QelTextBuffer piece(16384);
    for (auto _ : state) {
        for (const auto& [start, length] : s.docs) {
            QelViewableMixin* rec = stddocMakeInstance(nullptr, taggedKeys(start, length), s.db, 1, nullptr);
            (void)rec->asProtocol("QEL_INDEX_PROTOCOL", "QEL_ASCII_POL/QEL_INDEX_POL");
            QelVekRecordMixin* t = qelVekRecordOf(rec);
            // Declared per document so that each record is read from field 0, offset 0; the same
            // two variables are then passed to every readText call for that record.
            long field = 0, offset = 0, n = 0;
            while (t->readText(piece, field, offset) > 0) n += piece.length();
            benchmark::DoNotOptimize(n);
            rec->unlink();
        }
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// One iteration is a pass over the whole corpus, hence milliseconds.
BENCHMARK(BM_PlainTransducer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainIndexableView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedIndexableView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedIndexPieces)->Unit(benchmark::kMillisecond);

}  // namespace
