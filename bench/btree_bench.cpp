// B-tree file: sequential and random inserts, point finds and ordered
// scans over one million keys of 16 and 64 bytes (8 data bytes each),
// committed in batches of 10,000, with SQLite's B-tree (a WITHOUT ROWID
// table keyed by the same bytes, same page size, same cache budget, same
// batches, default durability) measured in the same run as a reference
// point when SQLite is available.
//
// Both stores live in files of a temporary directory; both sync at every
// commit. Finds and scans run over a tree built from the same keys in key
// order, inside one read transaction. Each benchmark runs its workload
// once (items per second is the figure to read).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/btreefile.h"
#include "storage/pagemanager.h"

#ifdef QEL_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr long kKeys = 1000000;
constexpr long kBatch = 10000;
constexpr int kPageSize = 8192;
constexpr long kCacheBytes = 8L << 20;
constexpr int kDataLength = 8;

const uint32_t kClasses[15] = {16,    32,    64,    128,    256,     512,     1024,   2048,
                               4096,  8192,  16384, 32768,  524288,  1048576, 8388608};

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Key i of a set: sequential keys are the big-endian counter at the end of
// zero bytes; random keys are pseudo-random bytes throughout.
void makeKey(uint64_t i, int length, bool random, unsigned char* out) {
    if (!random) {
        std::memset(out, 0, static_cast<size_t>(length));
        for (int b = 0; b < 8; ++b) out[length - 1 - b] = static_cast<unsigned char>(i >> (8 * b));
        return;
    }
    for (int b = 0; b < length; b += 8) {
        uint64_t v = mix(i * 131 + static_cast<uint64_t>(b));
        for (int j = 0; j < 8 && b + j < length; ++j) out[b + j] = static_cast<unsigned char>(v >> (8 * j));
    }
}

std::vector<std::string> keySet(int length, bool random) {
    std::vector<std::string> keys(kKeys);
    unsigned char k[64];
    for (long i = 0; i < kKeys; ++i) {
        makeKey(static_cast<uint64_t>(i), length, random, k);
        keys[i].assign(reinterpret_cast<char*>(k), static_cast<size_t>(length));
    }
    return keys;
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

// ---- the B-tree file -------------------------------------------------------------------------

class QelTree {
public:
    QelTree() {
        pm_ = new QelPageManager(dir_.file("bench.pag").c_str(), kClasses, 15, 20, 0, 512, 1024, 0);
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
    const QelBTreeFile::Counters& counters() const { return bt_->counters(); }

    // Inserts the keys in the given order, committing every kBatch.
    bool load(const std::vector<std::string>& keys, const std::vector<long>& order) {
        unsigned char d[kDataLength];
        long inBatch = 0;
        if (!begin(1)) return false;
        for (long i : order) {
            dataFor(i, d);
            if (bt_->insert(keys[i].data(), static_cast<uint16_t>(keys[i].size()), d, kDataLength)) return false;
            if (++inBatch == kBatch) {
                if (!commit() || !begin(1)) return false;
                inBatch = 0;
            }
        }
        return commit();
    }

private:
    TempDir dir_;
    QelPageManager* pm_ = nullptr;
    QelBTreeFile* bt_ = nullptr;
    bool ok_ = false;
};

std::vector<long> orderOf(const std::vector<std::string>& keys, bool sorted) {
    std::vector<long> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<long>(i);
    if (sorted) std::sort(order.begin(), order.end(), [&](long a, long b) { return keys[a] < keys[b]; });
    return order;
}

void BM_QelInsert(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const bool random = state.range(1) != 0;
    std::vector<std::string> keys = keySet(length, random);
    std::vector<long> order = orderOf(keys, false);
    for (auto _ : state) {
        state.PauseTiming();
        auto* t = new QelTree();
        state.ResumeTiming();
        if (!t->ok() || !t->load(keys, order)) state.SkipWithError("insert failed");
        state.PauseTiming();
        state.counters["page_splits"] = static_cast<double>(t->counters().pageSplits);
        state.counters["page_writes"] = static_cast<double>(t->counters().pageWrites);
        delete t;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.SetLabel(random ? "random" : "sequential");
}

void BM_QelFind(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    std::vector<std::string> keys = keySet(length, true);
    QelTree t;
    if (!t.ok() || !t.load(keys, orderOf(keys, true))) {
        state.SkipWithError("build failed");
        return;
    }
    unsigned char d[kDataLength];
    for (auto _ : state) {
        if (!t.begin(0)) state.SkipWithError("read transaction");
        for (long n = 0; n < kKeys; ++n) {
            const std::string& k = keys[static_cast<size_t>(mix(static_cast<uint64_t>(n)) % kKeys)];
            uint16_t dl = sizeof d;
            if (t.bt().find(k.data(), static_cast<uint16_t>(k.size()), d, dl)) {
                state.SkipWithError("find failed");
                break;
            }
        }
        t.commit();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_QelScan(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    std::vector<std::string> keys = keySet(length, true);
    QelTree t;
    if (!t.ok() || !t.load(keys, orderOf(keys, true))) {
        state.SkipWithError("build failed");
        return;
    }
    unsigned char k[64], d[kDataLength];
    for (auto _ : state) {
        if (!t.begin(0)) state.SkipWithError("read transaction");
        long seen = 0;
        uint16_t kl = sizeof k, dl = sizeof d;
        VekMsg* m = t.bt().seek(0, 0);
        if (!m) m = t.bt().current(k, kl, d, dl);
        while (!m) {
            ++seen;
            kl = sizeof k;
            dl = sizeof d;
            m = t.bt().next(k, kl, d, dl);
        }
        if (seen != kKeys) state.SkipWithError("scan incomplete");
        t.commit();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_QelInsert)->Args({16, 0})->Args({64, 0})->Args({16, 1})->Args({64, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QelFind)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QelScan)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    bool load(const std::vector<std::string>& keys, const std::vector<long>& order) {
        unsigned char d[kDataLength];
        long inBatch = 0;
        if (!exec("BEGIN")) return false;
        for (long i : order) {
            dataFor(i, d);
            sqlite3_bind_blob(insert_, 1, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 2, d, kDataLength, SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE) return false;
            sqlite3_reset(insert_);
            if (++inBatch == kBatch) {
                if (!exec("COMMIT") || !exec("BEGIN")) return false;
                inBatch = 0;
            }
        }
        return exec("COMMIT");
    }
    bool find(const std::string& k) {
        sqlite3_bind_blob(find_, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
        bool found = sqlite3_step(find_) == SQLITE_ROW && sqlite3_column_bytes(find_, 0) == kDataLength;
        sqlite3_reset(find_);
        return found;
    }
    long scan() {
        long seen = 0;
        while (sqlite3_step(scan_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(scan_, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(scan_, 1));
            ++seen;
        }
        sqlite3_reset(scan_);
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

void BM_SqliteInsert(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const bool random = state.range(1) != 0;
    std::vector<std::string> keys = keySet(length, random);
    std::vector<long> order = orderOf(keys, false);
    for (auto _ : state) {
        state.PauseTiming();
        auto* t = new SqliteTree();
        state.ResumeTiming();
        if (!t->ok() || !t->load(keys, order)) state.SkipWithError("insert failed");
        state.PauseTiming();
        delete t;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.SetLabel(random ? "random" : "sequential");
}

void BM_SqliteFind(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    std::vector<std::string> keys = keySet(length, true);
    SqliteTree t;
    if (!t.ok() || !t.load(keys, orderOf(keys, true))) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        t.exec("BEGIN");
        for (long n = 0; n < kKeys; ++n) {
            if (!t.find(keys[static_cast<size_t>(mix(static_cast<uint64_t>(n)) % kKeys)])) {
                state.SkipWithError("find failed");
                break;
            }
        }
        t.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_SqliteScan(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    std::vector<std::string> keys = keySet(length, true);
    SqliteTree t;
    if (!t.ok() || !t.load(keys, orderOf(keys, true))) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        t.exec("BEGIN");
        if (t.scan() != kKeys) state.SkipWithError("scan incomplete");
        t.exec("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_SqliteInsert)->Args({16, 0})->Args({64, 0})->Args({16, 1})->Args({64, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteFind)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteScan)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
