// Read calls of the C interface as a client makes them, each reading one
// committed state: a search (the latest state, held by its result), a
// document's keys with and without a current result, and opening a hit's
// document with its first line. Only the C interface is used, so the same
// source measures another build of the library too.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "qel25m.h"

namespace {

// Three benchmarks share one temporary database, built on first use from 300 small generated text
// files, along with whatever search result is current on it. Each benchmark therefore sets up the
// result it needs before its timed loop instead of relying on what ran earlier. If the build
// fails, the database pointer stays null and the benchmarks report an error instead of timing.
constexpr int kDocuments = 300;

void quiet(char*) {}

class Database {
public:
    // Any early return leaves db_ null, because it is assigned only after the commit has
    // succeeded. By then dir_ and env_ may already be set, so the destructor tests each on its
    // own.
    Database() {
        std::string temp = (std::filesystem::temp_directory_path() / "qelbench-XXXXXX").string();
        if (!::mkdtemp(temp.data())) return;
        dir_ = temp;
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = quiet;
        r.warnMsg = quiet;
        r.infoMsg = quiet;
        env_ = sInit(QEL_BENCH_LIBDIR, nullptr, dir_.c_str(), &r);
        if (!env_) return;
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "bench");
        std::snprintf(st.path, sizeof st.path, "%s/bench", dir_.c_str());
        if (sCreateDB(env_, nullptr, &st) != 1) return;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) return;
        const char* words[] = {"river", "stone", "light", "paper", "north", "glass", "field", "music"};
        for (int i = 1; i <= kDocuments; ++i) {
            const std::string name = "d" + std::to_string(i) + ".txt";
            std::ofstream f(dir_ + "/" + name);
            f << "document " << i << " common words\n";
            for (int l = 0; l < 20; ++l)
                f << words[(i + l) % 8] << ' ' << words[(i * 3 + l) % 8] << " line " << l << "\n";
            // Closing flushes the text to disk before the record naming the file is added.
            f.close();
            sSTORAGEKEYtag k;
            std::memset(&k, 0, sizeof k);
            std::memcpy(k.containerKey, name.data(), name.size());
            k.containerLength = static_cast<int32_t>(name.size());
            // The benchmarks step through document numbers 1 to kDocuments, so the numbers given
            // out must match the loop counter.
            if (sAddRecordDB(t, &k) != i) return;
        }
        sTRANSSTATtag s;
        if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &s) <= 0) return;
        db_ = st.db;
    }
    // The environment is shut down before its directory is deleted.
    ~Database() {
        if (env_) sQuit(env_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    iDB* db() const { return db_; }

private:
    std::string dir_;
    QelEnvironment* env_ = nullptr;
    iDB* db_ = nullptr;
};

Database& database() {
    static Database d;
    return d;
}

void BM_Search(benchmark::State& state) {
    iDB* db = database().db();
    if (!db) return state.SkipWithError("cannot make the database");
    const char* queries[] = {"common", "river and stone", "light or paper or north", "\"river light\""};
    const char* q = queries[state.range(0)];
    // This untimed search gives the count that each timed one must repeat.
    const long want = sSearchDB(db, q, 1);
    if (want <= 0) return state.SkipWithError("no hits");
    for (auto _ : state)
        if (sSearchDB(db, q, 1) != want) return state.SkipWithError("another count");
}
BENCHMARK(BM_Search)->DenseRange(0, 3)->ArgNames({"query"})->Unit(benchmark::kMicrosecond);

void BM_DocumentKeys(benchmark::State& state) {
    iDB* db = database().db();
    if (!db) return state.SkipWithError("cannot make the database");
    // Argument 1 leaves a current result of all 300 documents, since each contains "common";
    // argument 0 clears it.
    if (state.range(0) ? sSearchDB(db, "common", 0) != kDocuments : sClearSearchDB(db) != 1)
        return state.SkipWithError("search failed");
    sSTORAGEKEYtag keys;
    long doc = 0;
    for (auto _ : state) {
        // Cycles through the valid numbers: 0 gives 1, 299 gives 300, and 300 wraps to 1.
        doc = doc % kDocuments + 1;
        if (sGetDocKeysDB(db, doc, &keys) != 1) return state.SkipWithError("no keys");
    }
}
BENCHMARK(BM_DocumentKeys)->Arg(0)->Arg(1)->ArgNames({"currentResult"})->Unit(benchmark::kMicrosecond);

void BM_OpenHitAndFirstLine(benchmark::State& state) {
    iDB* db = database().db();
    // All documents must match, so that every number the loop seeks is a hit.
    if (!db || sSearchDB(db, "common", 0) != kDocuments) return state.SkipWithError("search failed");
    sDOCtag rec;
    char line[256];
    long doc = 0;
    for (auto _ : state) {
        doc = doc % kDocuments + 1;
        if (sSeekToDocDB(db, doc, &rec) != 1 || sGetDocLineDB(db, 0, line, sizeof line) < 0)
            return state.SkipWithError("the document did not open");
    }
}
BENCHMARK(BM_OpenHitAndFirstLine)->Unit(benchmark::kMicrosecond);

}  // namespace
