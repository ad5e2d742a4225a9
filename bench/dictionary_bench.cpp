// Walking the whole dictionary of the benchmark corpus's index, in one run:
//
//   walk/calls        sSeekDictDB to the start, then sGetDictDB to the end,
//                     as a client runs them (each call in a read
//                     transaction of its own: its start reads and decodes
//                     the page store's header and state and the name
//                     files' headers, which costs some fifty entries)
//   walk/in-read      the same inside one read transaction of the client's
//                     (sStartTransDB mode 0), so that the calls start none
//   walk/environment  the same calls over the environment handle (the
//                     virtual database of this one member)
//   scan/btree        a plain scan of the same dictionary B-tree: the first
//                     entry, then next() to the end, each key and data copied
//
// The index is a database made through the C interface (sCreateDB, then
// sAddFileDB for every file of the corpus in name order in one update
// transaction). Every step checks its count of terms against sNumDictDB
// and the B-tree's own count; a step that fails fails the run. Times are
// the thread's CPU time (the machine is shared: elapsed time counts other
// processes too), elapsed time shown beside; the summary gives the median
// time per term of each and the ratios of the walks to the scan. Environment: QEL_BENCH_CORPUS (the corpus directory),
// QEL_BENCH_WALKS (walks per step, 15 by default). Run it pinned to one
// core (taskset -c N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/invertedfile.h"
#include "library/database.h"
#include "qel25m.h"
#include "storage/btreefile.h"

namespace {

using qelbench::corpus;

struct Index {
    std::string dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
    long terms = 0;
};

void onMessage(char* text) {
    if (std::getenv("QEL_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", text);
}

// The corpus indexed into a new database, committed and open for reading.
const Index& index() {
    static Index ix = [] {
        Index i;
        i.dir = qelbench::scratch("qel-dict-bench");
        if (i.dir.empty()) return i;
        sENVtag r{};
        r.version = QEL_INTERFACE_VERSION;
        r.internalMsg = onMessage;
        r.warnMsg = onMessage;
        r.infoMsg = onMessage;
        i.env = sInit(QEL_BENCH_LIBDIR, nullptr, i.dir.c_str(), &r);
        if (!i.env) return i;
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "corpus");
        std::snprintf(st.path, sizeof st.path, "%s/corpus", i.dir.c_str());
        if (sCreateDB(i.env, nullptr, &st) != 1) return i;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) return i;
        for (const std::string& name : corpus().names)
            if (sAddFileDB(t, name.c_str()) != 1) {
                std::fprintf(stderr, "cannot index %s\n", name.c_str());
                sAbortTransDB(t);
                return i;
            }
        sTRANSSTATtag stats;
        if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return i;
        // Opened again for reading, as a searching client has it.
        if (sCloseDB(st.db) != 1 || sOpenDB(i.env, "corpus", nullptr, 0, &st) != 1) return i;
        i.db = st.db;
        i.terms = sNumDictDB(i.db);
        return i;
    }();
    return ix;
}

// Median seconds per term of each step, for the summary.
std::map<std::string, double>& medians() {
    static std::map<std::string, double> m;
    return m;
}
std::map<std::string, double>& elapsedMedians() {
    static std::map<std::string, double> m;
    return m;
}
bool failed = false;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int walks() {
    const char* e = std::getenv("QEL_BENCH_WALKS");
    return e && std::atoi(e) > 0 ? std::atoi(e) : 15;
}

enum Step { kScan, kCalls, kInRead, kEnvironment, kScanAgain };
const char* const kStepNames[] = {"scan/btree", "walk/calls", "walk/in-read", "walk/environment",
                                  "scan/btree-again"};

// One walk through the C calls: the number of terms.
long walkCalls(iDB* handle) {
    if (sSeekDictDB(handle, 0, 0) != 1) return -1;
    sDICTENTRYtag e;
    long n = 0, sum = 0;
    while (sGetDictDB(handle, &e)) {
        ++n;
        sum += e.count;
    }
    benchmark::DoNotOptimize(sum);
    return n;
}

// One plain scan of the dictionary B-tree: the number of entries.
long scanBTree(QelBTreeFile* tree) {
    unsigned char key[256], data[256];
    uint16_t kl = sizeof key, dl = sizeof data;
    if (tree->seek(0, 0)) return -1;
    VekMsg* m = tree->current(key, kl, data, dl);
    long n = 0, sum = 0;
    while (!m) {
        ++n;
        sum += kl + dl + data[0];
        kl = sizeof key, dl = sizeof data;
        m = tree->next(key, kl, data, dl);
    }
    benchmark::DoNotOptimize(sum);
    return n;
}

void BM_Dictionary(benchmark::State& state, Step step) {
    const Index& ix = index();
    if (!ix.db || ix.terms <= 0) {
        failed = true;
        state.SkipWithError("the corpus index could not be made");
        return;
    }
    iDB* db = ix.db;
    QelBTreeFile* tree = db->invertedFile() ? db->invertedFile()->dictionary() : nullptr;
    unsigned long treeCount = 0;
    if (!tree || tree->number(treeCount) || static_cast<long>(treeCount) != ix.terms) {
        failed = true;
        state.SkipWithError("the dictionary B-tree does not hold sNumDictDB's terms");
        return;
    }
    std::vector<double> perTerm, elapsedPerTerm;
    for (auto _ : state) {
        sTRANSACTIONtag* read = nullptr;
        long code = 0;
        const bool scan = step == kScan || step == kScanAgain;
        if (step == kInRead || scan) read = sStartTransDB(ix.db, 0, &code);
        if ((step == kInRead || scan) && !read) {
            failed = true;
            state.SkipWithError("no read transaction");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadCpuSeconds();
        long n = scan ? scanBTree(tree)
                      : walkCalls(step == kEnvironment ? reinterpret_cast<iDB*>(ix.env) : ix.db);
        const double c1 = threadCpuSeconds();
        const auto t1 = std::chrono::steady_clock::now();
        if (read) {
            sTRANSSTATtag stats;
            if (sReadyCommitTransDB(read) <= 0 || sCommitTransDB(read, &stats) <= 0) n = -1;
        }
        if (n != ix.terms) {
            failed = true;
            state.SkipWithError(("walked " + std::to_string(n) + " terms, not " + std::to_string(ix.terms)).c_str());
            return;
        }
        state.SetIterationTime(c1 - c0);
        perTerm.push_back((c1 - c0) / static_cast<double>(n));
        elapsedPerTerm.push_back(std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(n));
    }
    std::sort(perTerm.begin(), perTerm.end());
    std::sort(elapsedPerTerm.begin(), elapsedPerTerm.end());
    const double median = perTerm[perTerm.size() / 2];
    medians()[kStepNames[step]] = median;
    elapsedMedians()[kStepNames[step]] = elapsedPerTerm[elapsedPerTerm.size() / 2];
    state.counters["terms"] = static_cast<double>(ix.terms);
    state.counters["terms/s"] = 1.0 / median;
}

void summary() {
    const auto& m = medians();
    auto at = [&](const char* k) {
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    };
    std::printf("\ndictionary of %ld terms, %zu documents (median per term: CPU time, elapsed)\n", index().terms,
                corpus().names.size());
    // The scan ran first and last; the walks are compared with the mean.
    const double scan = (at("scan/btree") + at("scan/btree-again")) / 2;
    for (const char* k : kStepNames) {
        const double v = at(k);
        if (v <= 0) continue;
        std::printf("  %-18s %8.1f ns/term %12.0f terms/s (elapsed %8.1f ns)", k, v * 1e9, 1.0 / v,
                    elapsedMedians()[k] * 1e9);
        if (scan > 0 && std::strncmp(k, "walk/", 5) == 0) std::printf("   %.2f x the B-tree scan", v / scan);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (corpus().names.empty()) {
        std::fprintf(stderr, "no corpus: run /work/shared/bench/corpus.sh or set QEL_BENCH_CORPUS\n");
        return 1;
    }
    for (Step s : {kScan, kCalls, kInRead, kEnvironment, kScanAgain})
        benchmark::RegisterBenchmark(kStepNames[s], BM_Dictionary, s)
            ->Iterations(walks())
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    const Index& ix = index();
    if (ix.db) sCloseDB(ix.db);
    if (ix.env) sQuit(ix.env);
    if (!ix.dir.empty()) std::filesystem::remove_all(ix.dir);
    return failed ? 1 : 0;
}
