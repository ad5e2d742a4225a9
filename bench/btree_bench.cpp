// B-tree file against SQLite's B-tree, measured side by side in one run:
// one million pseudo-random keys (16 bytes, and 64 bytes as a second set)
// with 8 data bytes each, 8 KiB pages and an 8 MB cache budget for both.
//
// Rows, each for both stores:
//   insert random   all keys in one write transaction, in random order
//   find random     every key once in random order, tree loaded randomly
//   find sorted     the same finds, tree loaded in key order
//   scan            every entry in key order, tree loaded in key order
//   insert sorted   all keys in one write transaction, in key order
//
// SQLite holds a WITHOUT ROWID table keyed by the same bytes (BLOB key),
// with the same page size and a cache of the same bytes, default
// durability; both sync at the commit, which is timed with the inserts.
// Each row runs three times, for one store and then at once for the other;
// the tables printed at the end give the median items per second of each
// store and the ratio (this library / SQLite), by the wall clock and by the
// processor time of the thread (steadier on a busy machine). Trees for
// finds and scans are built once per key length and load order, untimed.
// The page store is made with 4096-byte blocks, so that its 8 KiB extents
// lie on the operating system's page boundaries as SQLite's pages do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "storage/btreefile.h"
#include "storage/pagemanager.h"

#ifdef QEL_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr long kKeys = 1000000;
constexpr int kPageSize = 8192;
// The page store's block size: that of the file system, so that the 8 KiB
// extents of the data pages lie on page boundaries of the operating system
// as SQLite's pages do (with 512 they straddle three).
constexpr int kStoreBlockSize = 4096;
constexpr long kCacheBytes = 8L << 20;
constexpr int kDataLength = 8;
constexpr int kRuns = 3;

const uint32_t kClasses[15] = {16,    32,    64,    128,    256,     512,     1024,   2048,
                               4096,  8192,  16384, 32768,  524288,  1048576, 8388608};

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Key i: pseudo-random bytes throughout.
std::vector<std::string> keySet(int length) {
    std::vector<std::string> keys(kKeys);
    unsigned char k[64];
    for (long i = 0; i < kKeys; ++i) {
        for (int b = 0; b < length; b += 8) {
            uint64_t v = mix(static_cast<uint64_t>(i) * 131 + static_cast<uint64_t>(b));
            for (int j = 0; j < 8 && b + j < length; ++j) k[b + j] = static_cast<unsigned char>(v >> (8 * j));
        }
        keys[i].assign(reinterpret_cast<char*>(k), static_cast<size_t>(length));
    }
    return keys;
}

const std::vector<std::string>& keysOf(int length) {
    static std::map<int, std::vector<std::string>> sets;
    auto it = sets.find(length);
    if (it == sets.end()) it = sets.emplace(length, keySet(length)).first;
    return it->second;
}

// The insert orders: the keys as made (random) or sorted.
const std::vector<long>& orderOf(int length, bool sorted) {
    static std::map<std::pair<int, bool>, std::vector<long>> orders;
    auto it = orders.find({length, sorted});
    if (it != orders.end()) return it->second;
    const std::vector<std::string>& keys = keysOf(length);
    std::vector<long> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<long>(i);
    if (sorted) std::sort(order.begin(), order.end(), [&](long a, long b) { return keys[a] < keys[b]; });
    return orders.emplace(std::make_pair(length, sorted), std::move(order)).first->second;
}

// The find order: every key once, shuffled.
const std::vector<long>& findOrder() {
    static std::vector<long> order;
    if (order.empty()) {
        order.resize(kKeys);
        for (long i = 0; i < kKeys; ++i) order[i] = i;
        for (long i = kKeys - 1; i > 0; --i) std::swap(order[i], order[mix(static_cast<uint64_t>(i) + 7) % (i + 1)]);
    }
    return order;
}

void dataFor(long i, unsigned char* d) {
    for (int b = 0; b < kDataLength; ++b) d[b] = static_cast<unsigned char>(static_cast<uint64_t>(i) >> (8 * b));
}

class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "qelbtbench-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data()) ? buf.data() : ".";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* n) const { return path_ + "/" + n; }

private:
    std::string path_;
};

// A start of measuring: wall clock and this thread's processor time (user
// and system). On a busy machine the processor time is the steadier
// figure; both are reported.
struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = threadSeconds();
    static double threadSeconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

// ---- the figures ----------------------------------------------------------------------------

enum Row { kInsertRandom, kFindRandom, kFindSorted, kScan, kInsertSorted, kRows };
const char* const kRowNames[kRows] = {
    "insert 1M in one transaction, random order", "find, tree loaded in random order",
    "find, tree loaded in sorted order", "ordered scan", "insert 1M in one transaction, sorted order"};

// Items per second of every run, per clock (0 wall, 1 processor), store,
// key length and row.
std::map<std::tuple<int, int, int, int>, std::vector<double>> figures;

void record(benchmark::State& state, int store, int length, Row row, const Clock& since) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - since.wall).count();
    const double cpu = Clock::threadSeconds() - since.cpu;
    state.SetIterationTime(wall);
    figures[{0, length, row, store}].push_back(static_cast<double>(kKeys) / wall);
    figures[{1, length, row, store}].push_back(static_cast<double>(kKeys) / cpu);
}

// ---- the B-tree file -------------------------------------------------------------------------

class QelTree {
public:
    QelTree() {
        pm_ = new QelPageManager(dir_.file("bench.pag").c_str(), kClasses, 15, 20, 0, kStoreBlockSize, 1024, 0);
        if (pm_->ctError() || pm_->start(1) != 1) return;
        bt_ = new QelBTreeFile("bench", pm_, 64, kDataLength, kPageSize, kPageSize, kCacheBytes);
        if (bt_->ctError() || bt_->start(1, 0) || !commit()) return;
        ok_ = true;
    }
    ~QelTree() {
        delete bt_;
        delete pm_;
    }
    bool ok() const { return ok_; }
    bool begin(int write) { return pm_->start(write) == 1 && !bt_->start(write, 0); }
    bool commit() { return !bt_->ready() && !pm_->ready() && !pm_->commit(); }
    QelBTreeFile& bt() { return *bt_; }
    // The page traffic so far, as counters of the run.
    void describe(benchmark::State& state) const {
        const QelBTreeFile::Counters& c = bt_->counters();
        state.counters["page_reads"] = static_cast<double>(c.pageReads);
        state.counters["page_hits"] = static_cast<double>(c.pageHits);
        state.counters["page_writes"] = static_cast<double>(c.pageWrites);
        state.counters["page_splits"] = static_cast<double>(c.pageSplits);
    }

    // Inserts the keys in the given order in one transaction.
    bool load(const std::vector<std::string>& keys, const std::vector<long>& order) {
        unsigned char d[kDataLength];
        if (!begin(1)) return false;
        for (long i : order) {
            dataFor(i, d);
            if (bt_->insert(keys[i].data(), static_cast<uint16_t>(keys[i].size()), d, kDataLength)) return false;
        }
        return commit();
    }
    bool findAll(const std::vector<std::string>& keys) {
        unsigned char d[kDataLength];
        if (!begin(0)) return false;
        for (long i : findOrder()) {
            uint16_t dl = sizeof d;
            if (bt_->find(keys[i].data(), static_cast<uint16_t>(keys[i].size()), d, dl) || dl != kDataLength)
                return false;
        }
        return commit();
    }
    long scan() {
        unsigned char k[64], d[kDataLength];
        if (!begin(0)) return -1;
        long seen = 0;
        uint16_t kl = sizeof k, dl = sizeof d;
        VekMsg* m = bt_->seek(0, 0);
        if (!m) m = bt_->current(k, kl, d, dl);
        while (!m) {
            ++seen;
            kl = sizeof k;
            dl = sizeof d;
            m = bt_->next(k, kl, d, dl);
        }
        commit();
        return seen;
    }

private:
    TempDir dir_;
    QelPageManager* pm_ = nullptr;
    QelBTreeFile* bt_ = nullptr;
    bool ok_ = false;
};

// ---- SQLite as the reference -----------------------------------------------------------------

#ifdef QEL_BENCH_SQLITE

class SqliteTree {
public:
    SqliteTree() {
        if (sqlite3_open(dir_.file("bench.db").c_str(), &db_) != SQLITE_OK) return;
        const std::string setup = "PRAGMA page_size=" + std::to_string(kPageSize) +
                                  "; PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024) +
                                  "; CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID;";
        if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
        if (sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?1, ?2)", -1, &insert_, nullptr) != SQLITE_OK) return;
        if (sqlite3_prepare_v2(db_, "SELECT v FROM t WHERE k = ?1", -1, &find_, nullptr) != SQLITE_OK) return;
        if (sqlite3_prepare_v2(db_, "SELECT k, v FROM t ORDER BY k", -1, &scan_, nullptr) != SQLITE_OK) return;
        ok_ = true;
    }
    ~SqliteTree() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(find_);
        sqlite3_finalize(scan_);
        sqlite3_close(db_);
    }
    bool ok() const { return ok_; }
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    void describe(benchmark::State&) const {}
    bool load(const std::vector<std::string>& keys, const std::vector<long>& order) {
        unsigned char d[kDataLength];
        if (!exec("BEGIN")) return false;
        for (long i : order) {
            dataFor(i, d);
            sqlite3_bind_blob(insert_, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 2, d, kDataLength, SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE) return false;
            sqlite3_reset(insert_);
        }
        return exec("COMMIT");
    }
    bool findAll(const std::vector<std::string>& keys) {
        if (!exec("BEGIN")) return false;
        bool ok = true;
        for (long i : findOrder()) {
            sqlite3_bind_blob(find_, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
            ok = sqlite3_step(find_) == SQLITE_ROW && sqlite3_column_bytes(find_, 0) == kDataLength;
            sqlite3_reset(find_);
            if (!ok) break;
        }
        return exec("COMMIT") && ok;
    }
    long scan() {
        if (!exec("BEGIN")) return -1;
        long seen = 0;
        while (sqlite3_step(scan_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(scan_, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(scan_, 1));
            ++seen;
        }
        sqlite3_reset(scan_);
        exec("COMMIT");
        return seen;
    }

private:
    TempDir dir_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* find_ = nullptr;
    sqlite3_stmt* scan_ = nullptr;
    bool ok_ = false;
};

#endif

// ---- the rows, for either store --------------------------------------------------------------

// A tree loaded once per key length and load order, kept for all runs.
template <class Tree>
Tree* loaded(int length, bool sorted) {
    static std::map<std::pair<int, bool>, std::unique_ptr<Tree>> trees;
    auto it = trees.find({length, sorted});
    if (it != trees.end()) return it->second.get();
    auto t = std::make_unique<Tree>();
    if (!t->ok() || !t->load(keysOf(length), orderOf(length, sorted))) return nullptr;
    return trees.emplace(std::make_pair(length, sorted), std::move(t)).first->second.get();
}

template <class Tree>
void insertRow(benchmark::State& state, int store) {
    const int length = static_cast<int>(state.range(0));
    const bool sorted = state.range(1) != 0;
    const std::vector<std::string>& keys = keysOf(length);
    const std::vector<long>& order = orderOf(length, sorted);
    for (auto _ : state) {
        auto t = std::make_unique<Tree>();
        Clock t0;
        if (!t->ok() || !t->load(keys, order)) {
            state.SkipWithError("insert failed");
            break;
        }
        record(state, store, length, sorted ? kInsertSorted : kInsertRandom, t0);
        t->describe(state);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Tree>
void findRow(benchmark::State& state, int store) {
    const int length = static_cast<int>(state.range(0));
    const bool sorted = state.range(1) != 0;
    Tree* t = loaded<Tree>(length, sorted);
    if (!t) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        Clock t0;
        if (!t->findAll(keysOf(length))) {
            state.SkipWithError("find failed");
            break;
        }
        record(state, store, length, sorted ? kFindSorted : kFindRandom, t0);
        t->describe(state);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Tree>
void scanRow(benchmark::State& state, int store) {
    const int length = static_cast<int>(state.range(0));
    Tree* t = loaded<Tree>(length, true);
    if (!t) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        Clock t0;
        if (t->scan() != kKeys) {
            state.SkipWithError("scan incomplete");
            break;
        }
        record(state, store, length, kScan, t0);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_QelInsert(benchmark::State& s) { insertRow<QelTree>(s, 0); }
void BM_QelFind(benchmark::State& s) { findRow<QelTree>(s, 0); }
void BM_QelScan(benchmark::State& s) { scanRow<QelTree>(s, 0); }
#ifdef QEL_BENCH_SQLITE
void BM_SqliteInsert(benchmark::State& s) { insertRow<SqliteTree>(s, 1); }
void BM_SqliteFind(benchmark::State& s) { findRow<SqliteTree>(s, 1); }
void BM_SqliteScan(benchmark::State& s) { scanRow<SqliteTree>(s, 1); }
#define QEL_SQLITE(fn) fn
#else
#define QEL_SQLITE(fn) nullptr
#endif

// Each row for this library, then at once for SQLite, so that the two
// figures of a ratio are taken under the same load of the machine.
// Arguments: key length, then 1 for the sorted order (load order for finds).
void registerRows() {
    using Fn = void (*)(benchmark::State&);
    struct Pair { const char* qelName; Fn qel; const char* sqliteName; Fn sqlite; int sorted; };
    const Pair rows[kRows] = {
        {"BM_QelInsert", BM_QelInsert, "BM_SqliteInsert", QEL_SQLITE(BM_SqliteInsert), 0},
        {"BM_QelFind", BM_QelFind, "BM_SqliteFind", QEL_SQLITE(BM_SqliteFind), 0},
        {"BM_QelFind", BM_QelFind, "BM_SqliteFind", QEL_SQLITE(BM_SqliteFind), 1},
        {"BM_QelScan", BM_QelScan, "BM_SqliteScan", QEL_SQLITE(BM_SqliteScan), -1},
        {"BM_QelInsert", BM_QelInsert, "BM_SqliteInsert", QEL_SQLITE(BM_SqliteInsert), 1},
    };
    for (int length : {16, 64}) {
        for (const Pair& p : rows) {
            for (int store = 0; store < 2; ++store) {
                Fn fn = store ? p.sqlite : p.qel;
                if (!fn) continue;
                auto* b = benchmark::RegisterBenchmark(store ? p.sqliteName : p.qelName, fn);
                if (p.sorted < 0) b->Arg(length);
                else b->Args({length, p.sorted});
                b->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
            }
        }
    }
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string rate(double r) {
    char b[32];
    if (r <= 0) return "-";
    if (r >= 1e6) std::snprintf(b, sizeof b, "%.2fM", r / 1e6);
    else std::snprintf(b, sizeof b, "%.1fk", r / 1e3);
    return b;
}

// The median of the runs of every row, as a table with the ratios, by the
// wall clock and by processor time.
void printTable() {
    for (int clock : {0, 1}) {
        for (int length : {16, 64}) {
            bool any = false;
            for (int row = 0; row < kRows; ++row) any = any || figures.count({clock, length, row, 0});
            if (!any) continue;
            std::printf("\n| items/s, %d-byte keys, %s (median of %d) | this library | SQLite | ratio |\n", length,
                        clock ? "processor time" : "wall clock", kRuns);
            std::printf("|---|---|---|---|\n");
            for (int row = 0; row < kRows; ++row) {
                const double q = median(figures[{clock, length, row, 0}]);
                const double s = median(figures[{clock, length, row, 1}]);
                char ratio[32] = "-";
                if (q > 0 && s > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", q / s);
                std::printf("| %s | %s | %s | %s |\n", kRowNames[row], rate(q).c_str(), rate(s).c_str(), ratio);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerRows();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
