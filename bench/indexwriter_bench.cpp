// Writing postings: the list writer filling lists hit by hit and flushing
// them to a page store (bytes per second count the entry and extent bytes
// written), a k-way merge of k sorted runs of one term (encoded run records,
// decoded with the run reader) into the writer (items per second are hits),
// and the run files written and read back (bytes per second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "engine/postings.h"
#include "engine/postingswriter.h"
#include "engine/runfiles.h"
#include "engine/searchcontext.h"
#include "foundation/systemstrings.h"
#include "storage/pagemanager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers one string number and gives null for every other, so the benchmark needs no string
// resources; Store installs it as the source of system strings.
const char* strings(long n) { return n == 119 ? "100" : nullptr; }

// Store passes this table with its length written out as 15, so the two must change together. The
// sizes rise in powers of two, with 262144 left out.
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                               4096, 8192, 16384, 32768, 65536, 131072, 524288};
constexpr int kHits = 200000;
// Used both to size the writer's buffer and as the capacity given to the writer; the two uses must
// agree.
constexpr int32_t kCapacity = 65519;

// Builds n hits already in the order the writer and the merge take them: documents descend, and
// positions rise strictly within a document. The fixed seed and plain remainders give the same
// list on every run, so timings stay comparable.
std::vector<QelHit> makeHits(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<QelHit> hits;
    int32_t document = 100000000, field = 1, position = 0;
    while (static_cast<int>(hits.size()) < n) {
        uint32_t r = rng() % 100;
        // About one hit in five opens a new document, so a document holds about five hits on
        // average. Each opening lowers the number by 1 to 8; even 200000 openings would take off
        // at most 1600000, leaving the number far above zero.
        if (hits.empty() || r < 20) {
            document -= 1 + static_cast<int32_t>(rng() % 8);
            field = 1 + static_cast<int32_t>(rng() % 3);
            position = static_cast<int32_t>(rng() % 30);
        } else {
            position += 1 + static_cast<int32_t>(rng() % 12);
        }
        QelHit h;
        h.document = document;
        h.field = field;
        h.count = 1;
        h.position = position;
        h.score = 1;
        hits.push_back(h);
    }
    return hits;
}

// A page store in its own temporary directory plus the search context the writers need.
// Construction ends with a transaction open, so a benchmark can flush lists at once.
struct Store {
    std::string dir;
    std::unique_ptr<QelPageManager> pm;
    std::unique_ptr<QelSearchContext> ctx;
    Store() {
        // Installed before the page manager and the context are built, so that any string they
        // look up while starting comes from strings().
        vkSetSystemStringSource(strings, nullptr);
        char tmpl[] = "/tmp/qelwriterbench.XXXXXX";
        dir = mkdtemp(tmpl);
        pm = std::make_unique<QelPageManager>((dir + "/post").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        (void)pm->start(1);
        ctx = std::make_unique<QelSearchContext>(QelSearchDatabase());
    }
    // The order matters: the open transaction is aborted while the manager still exists, and the
    // directory goes only after the manager that works in it is destroyed.
    ~Store() {
        ctx.reset();
        if (pm) vkIgnore(pm->abort());
        pm.reset();
        std::filesystem::remove_all(dir);
    }
};

// Writes the hits (any source giving them in hit order) into lists; the
// bytes written.
template <class Next>
size_t writeLists(Store& s, QelPostingsWriter& w, Next next) {
    // Totals what each flush puts out: the middle bytes plus the n bytes of the entry.
    size_t bytes = 0;
    uint8_t entry[QelPostingsWriter::kMaxEntryBytes];
    auto flush = [&] {
        long n = 0;
        // Read before flushList, while the finished list is still in the writer.
        bytes += static_cast<size_t>(w.middleLength());
        if (VekMsg* m = w.flushList(s.pm.get(), entry, &n)) vkIgnore(m);
        bytes += static_cast<size_t>(n);
    };
    QelHit h;
    while (next(&h)) {
        // A result of 1 means the hit was not taken; the list is flushed and the same hit offered
        // again, so it opens the next list instead of being lost.
        if (w.addHit(h) == 1) {
            flush();
            (void)w.addHit(h);
        }
    }
    // Writes out the last, partly filled list. A writer holding nothing is skipped, so an empty
    // source flushes no list.
    if (!w.isTrivial()) flush();
    return bytes;
}

void BM_WriterAddHits(benchmark::State& state) {
    static const std::vector<QelHit> hits = makeHits(kHits, 7);
    Store s;
    // Allocated once and lent to a fresh writer in each iteration, so allocation stays out of the
    // timing. It must outlive those writers.
    Bytes buffer(static_cast<size_t>(QelPostingsWriter::bufferBytes(kCapacity, 4096)));
    size_t bytes = 0;
    for (auto _ : state) {
        VekMsg* st = nullptr;
        QelPostingsWriter w(s.ctx.get(), 0, 200, buffer.data(), kCapacity, 4096, 1, &st);
        size_t at = 0;
        bytes += writeLists(s, w, [&](QelHit* h) {
            if (at >= hits.size()) return false;
            *h = hits[at++];
            return true;
        });
        state.PauseTiming();
        (void)s.pm->abort();  // drop the extents so the file does not grow without end
        (void)s.pm->start(1);
        state.ResumeTiming();
    }
    // The byte total has already been summed over the iterations, whereas the item count below is
    // per iteration and has to be multiplied.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHits);
}
BENCHMARK(BM_WriterAddHits)->Unit(benchmark::kMillisecond);

// k runs of one term, the hits dealt out in turn; each an encoded run record.
std::vector<Bytes> makeRuns(int k) {
    static const std::vector<QelHit> hits = makeHits(kHits, 11);
    std::vector<Bytes> runs(static_cast<size_t>(k));
    // One writer per run, kept from begin through every add to end, because the calls for the
    // different runs are interleaved.
    std::vector<QelRunTermWriter> writers(static_cast<size_t>(k));
    const uint8_t key[] = {'t', 'e', 'r', 'm'};
    uint8_t tmp[QelRunTermWriter::kMaxAddLength + 300];
    for (int i = 0; i < k; i++) {
        int32_t n = writers[static_cast<size_t>(i)].begin(tmp, key, 4, 1);
        runs[static_cast<size_t>(i)].assign(tmp, tmp + n);
    }
    for (size_t i = 0; i < hits.size(); i++) {
        // Dealing in turn keeps each run sorted, since it is a subsequence of sorted hits. With k
        // = 8, run 0 gets hits 0, 8, 16 and so on, 25000 in all; neighbouring hits always lie in
        // different runs, so the merge switches run at every hit.
        size_t r = i % static_cast<size_t>(k);
        int32_t n = writers[r].add(tmp, hits[i], false);
        runs[r].insert(runs[r].end(), tmp, tmp + n);
    }
    for (int i = 0; i < k; i++) {
        int32_t n = writers[static_cast<size_t>(i)].end(tmp);
        runs[static_cast<size_t>(i)].insert(runs[static_cast<size_t>(i)].end(), tmp, tmp + n);
    }
    return runs;
}

void BM_MergeRuns(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const std::vector<Bytes> runs = makeRuns(k);
    Store s;
    Bytes buffer(static_cast<size_t>(QelPostingsWriter::bufferBytes(kCapacity, 4096)));
    for (auto _ : state) {
        struct Head {
            QelHit hit;
            int run;
        };
        // The arguments are swapped because priority_queue keeps its greatest element on top; this
        // way the top is the hit that precedes all the others.
        auto later = [](const Head& a, const Head& b) { return hitPrecedes(b.hit, a.hit); };
        std::priority_queue<Head, std::vector<Head>, decltype(later)> heap(later);
        std::vector<QelRunTermReader> readers(static_cast<size_t>(k));
        std::vector<size_t> at(static_cast<size_t>(k), 0);
        // Decodes the next hit of run r, moves that run's offset past the bytes used and pushes
        // the hit. At the end of the run nothing is pushed, so the run drops out of the merge. The
        // heap thus holds at most one head per run.
        auto pull = [&](int r) {
            const Bytes& b = runs[static_cast<size_t>(r)];
            QelHit h;
            int32_t used = 0;
            bool done = false;
            if (readers[static_cast<size_t>(r)].next(b.data() + at[static_cast<size_t>(r)],
                                                    b.size() - at[static_cast<size_t>(r)], &h, &used,
                                                    &done) == nullptr && !done) {
                at[static_cast<size_t>(r)] += static_cast<size_t>(used);
                heap.push({h, r});
            }
        };
        // Reads each run's opening bytes first, since its hits start only after them, then primes
        // the heap with its first hit. The merge is correct only once every run that has hits is
        // represented there.
        for (int r = 0; r < k; r++) {
            int32_t used = 0;
            bool end = false;
            vkIgnore(readers[static_cast<size_t>(r)].begin(runs[static_cast<size_t>(r)].data(),
                                                          runs[static_cast<size_t>(r)].size(), 1, &used, &end));
            at[static_cast<size_t>(r)] = static_cast<size_t>(used);
            pull(r);
        }
        VekMsg* st = nullptr;
        QelPostingsWriter w(s.ctx.get(), 0, 200, buffer.data(), kCapacity, 4096, 1, &st);
        // Feeds the writer the merged order. The head is copied before pop removes it, and its own
        // run is then refilled, so the next call again compares the heads of all unfinished runs.
        // An empty heap means all runs are drained.
        benchmark::DoNotOptimize(writeLists(s, w, [&](QelHit* h) {
            if (heap.empty()) return false;
            Head top = heap.top();
            heap.pop();
            *h = top.hit;
            pull(top.run);
            return true;
        }));
        state.PauseTiming();
        (void)s.pm->abort();
        (void)s.pm->start(1);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHits);
}
// The same 200000 hits are merged for each k, so the rates differ by the number of runs and not by
// the amount of data.
BENCHMARK(BM_MergeRuns)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_RunFilesWriteRead(benchmark::State& state) {
    char tmpl[] = "/tmp/qelrunbench.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    Bytes chunk(65536);
    for (size_t i = 0; i < chunk.size(); i++) chunk[i] = static_cast<uint8_t>(i * 31);
    const int kChunks = 256;  // 16 MB through files of 4 MB
    for (auto _ : state) {
        // A new list in each iteration, so every pass writes and reads its own data. The chunk
        // serves as both the source of the writes and the target of the reads.
        QelTempRunList runs(4 << 20, dir.c_str());
        for (int i = 0; i < kChunks; i++) vkIgnore(runs.write(chunk.data(), 65536));
        long got = 0;
        // Reads until a call delivers no bytes, which marks the end of the data across all the
        // files.
        do {
            vkIgnore(runs.read(chunk.data(), 65536, &got));
        } while (got > 0);
    }
    // The factor 2 counts each byte once written and once read: 256 chunks of 65536 bytes make
    // 16777216 each way, 33554432 per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunks * 65536 * 2);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RunFilesWriteRead)->Unit(benchmark::kMillisecond);

}  // namespace
