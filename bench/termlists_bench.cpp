// What the documents' term lists cost, through the C interface as a client
// runs it (sInit, sCreateDB, sAddRecordDB per corpus file, one update
// transaction), over the benchmark corpus (/tmp/qel-corpus/pydoc, or the
// directory in QEL_BENCH_CORPUS):
//
// Indexing: the whole corpus into a new database with term lists and into
// one made without them (as a library from before them), alternating, each
// run in a child process of its own: seconds (wall and CPU), index bytes
// per text byte, and the lists' own bytes (their stored form, and what the
// files grew by) per text byte. The counters give the medians and the
// ratios with/without.
//
// Updating: 100 documents (every fifth) of a database of the corpus's first
// 500 files get another file's content in one transaction, committed: with
// term lists (the old words come from the lists), the old way (a database
// without lists reads each old record again), and beside them Xapian
// (replace_document) and SQLite FTS5 (an UPDATE of a table that keeps its
// text, which an FTS5 update needs), when their development files were
// found at configure time. Medians, and this library's ratios.
//
// QEL_BENCH_ROUNDS sets how many runs of each there are (3 by default);
// QEL_BENCH_ONLY=lists or =none indexes only that way (for counting
// instructions with perf stat). Run it pinned to one core (taskset -c N)
// for one-core figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/termlists.h"
#include "library/database.h"
#include "qel25m.h"

namespace {

using qelbench::corpus;
using qelbench::inChild;
using Run = qelbench::Outcome;  // partBytes: the stored form of every document's list
using qelbench::processCpuSeconds;
using qelbench::readFile;
using qelbench::scratch;
using qelbench::treeBytes;

constexpr size_t kDatabaseDocuments = 500;
constexpr size_t kUpdated = 100;

int rounds() {
    const char* r = std::getenv("QEL_BENCH_ROUNDS");
    const int n = r ? std::atoi(r) : 3;
    return n < 1 ? 1 : n;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void quiet(char*) {}

// The library started in dir, and a new database "bench" there.
iDB* newDatabase(const std::string& dir, QelEnvironment** env) {
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = quiet;
    r.warnMsg = quiet;
    r.infoMsg = quiet;
    *env = sInit(QEL_BENCH_LIBDIR, nullptr, dir.c_str(), &r);
    if (!*env) return nullptr;
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    std::snprintf(st.name, sizeof st.name, "bench");
    std::snprintf(st.path, sizeof st.path, "%s/bench", dir.c_str());
    return sCreateDB(*env, nullptr, &st) == 1 ? st.db : nullptr;
}

bool commit(sTRANSACTIONtag* t) {
    return sProcessTransDB(t) == 1 && sReadyCommitTransDB(t) == 1 && sCommitTransDB(t, nullptr) == 1;
}

// The n first files of the corpus (again from the first when it has fewer).
const std::string& fileOf(size_t i) { return corpus().names[i % corpus().names.size()]; }

bool addFiles(iDB* db, size_t n) {
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    if (!t) return false;
    for (size_t i = 0; i < n; ++i) {
        sSTORAGEKEYtag k;
        std::memset(&k, 0, sizeof k);
        const std::string& name = fileOf(i);
        std::memcpy(k.containerKey, name.data(), name.size());
        k.containerLength = static_cast<int32_t>(name.size());
        if (sAddRecordDB(t, &k) < 1) {
            sAbortTransDB(t);
            return false;
        }
    }
    return commit(t);
}

long storedListBytes(iDB* db) {
    QelTermListFile* lists = db->termListFile();
    if (!lists) return 0;
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 0, &code);
    if (!t) return -1;
    long bytes = 0, documents = 0, terms = 0, termBytes = 0, numbers = 0;
    QelDocumentTerms list;
    std::string form;
    for (uint32_t d = 0;;) {
        if (lists->next(d, &d, list)) return -1;
        if (d == 0) break;
        encodeTermList(list, form);
        bytes += static_cast<long>(form.size());
        ++documents;
        terms += static_cast<long>(list.terms.size());
        for (const std::string& t : list.terms) {
            termBytes += static_cast<long>(t.size());
            if (!t.empty() && t[0] >= '0' && t[0] <= '9') ++numbers;
        }
    }
    if (std::getenv("QEL_BENCH_VERBOSE"))
        std::fprintf(stderr, "lists of %ld documents: %ld bytes, %ld terms (%ld numbers) of %ld bytes\n", documents,
                     bytes, terms, numbers, termBytes);
    sReadyCommitTransDB(t);
    sCommitTransDB(t, nullptr);
    return bytes;
}

// ---- indexing with and without lists ----

Run indexCorpus(bool lists) {
    Run r;
    const std::string dir = scratch("qel-termlists-bench");
    iDB::makeNoTermLists = !lists;
    QelEnvironment* env = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    iDB* db = newDatabase(dir, &env);
    if (db && addFiles(db, corpus().names.size())) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpuSeconds = processCpuSeconds() - c0;
        r.partBytes = storedListBytes(db);
        sCloseDB(db);
        r.indexBytes = treeBytes(dir);
        r.ok = r.partBytes >= 0;
    }
    if (env) sQuit(env);
    std::filesystem::remove_all(dir);
    return r;
}

void BM_IndexCorpusWithAndWithoutLists(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    std::vector<double> wall[2], cpu[2];
    long size[2] = {0, 0}, listBytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < rounds(); ++i) {
            // Alternating, so that a change of the machine's load falls on both.
            for (int k = 0; k < 2; ++k) {
                const bool lists = (i + k) % 2 == 0;
                const char* only = std::getenv("QEL_BENCH_ONLY");
                if (only && std::string(only) != (lists ? "lists" : "none")) continue;
                const Run r = inChild([lists] { return indexCorpus(lists); });
                if (!r.ok) {
                    state.SkipWithError("indexing failed");
                    return;
                }
                wall[lists].push_back(r.seconds);
                cpu[lists].push_back(r.cpuSeconds);
                size[lists] = r.indexBytes;
                if (lists) listBytes = r.partBytes;
            }
        }
        state.SetIterationTime(median(wall[1]));
    }
    if (wall[0].empty() || wall[1].empty()) return;
    const double text = static_cast<double>(corpus().bytes);
    state.counters["s_lists"] = median(wall[1]);
    state.counters["s_none"] = median(wall[0]);
    state.counters["time_ratio"] = median(wall[1]) / median(wall[0]);
    state.counters["cpu_ratio"] = median(cpu[1]) / median(cpu[0]);
    state.counters["index/text_lists"] = static_cast<double>(size[1]) / text;
    state.counters["index/text_none"] = static_cast<double>(size[0]) / text;
    state.counters["lists/text"] = static_cast<double>(listBytes) / text;
    state.counters["growth/text"] = static_cast<double>(size[1] - size[0]) / text;
}
BENCHMARK(BM_IndexCorpusWithAndWithoutLists)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- updating 100 documents of 500 ----

// Document d (from 1) gets the content of the file of document d + 250.
Run updateQel(bool lists) {
    Run r;
    const std::string dir = scratch("qel-termlists-bench");
    iDB::makeNoTermLists = !lists;
    QelEnvironment* env = nullptr;
    iDB* db = newDatabase(dir, &env);
    if (db && addFiles(db, kDatabaseDocuments)) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        bool ok = t != nullptr;
        for (size_t i = 0; ok && i < kUpdated; ++i) {
            const long d = static_cast<long>(i * (kDatabaseDocuments / kUpdated)) + 1;
            ok = sUpdRecordFromDB(t, d, fileOf(static_cast<size_t>(d - 1) + kDatabaseDocuments / 2).c_str(), 0) >= 1;
        }
        if (ok && commit(t)) {
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            r.cpuSeconds = processCpuSeconds() - c0;
            r.ok = 1;
        } else if (t) {
            sAbortTransDB(t);
        }
        sCloseDB(db);
    }
    if (env) sQuit(env);
    std::filesystem::remove_all(dir);
    return r;
}

#ifdef QEL_BENCH_XAPIAN
Run updateXapian() {
    Run r;
    const std::string dir = scratch("qel-termlists-bench");
    try {
        Xapian::WritableDatabase db(dir + "/x", Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator gen;
        auto document = [&](size_t i) {
            Xapian::Document doc;
            gen.set_document(doc);
            gen.index_text(readFile(fileOf(i)));
            return doc;
        };
        for (size_t i = 0; i < kDatabaseDocuments; ++i) db.add_document(document(i));
        db.commit();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = processCpuSeconds();
        db.begin_transaction();
        for (size_t i = 0; i < kUpdated; ++i) {
            const size_t d = i * (kDatabaseDocuments / kUpdated) + 1;
            db.replace_document(static_cast<Xapian::docid>(d), document(d - 1 + kDatabaseDocuments / 2));
        }
        db.commit_transaction();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpuSeconds = processCpuSeconds() - c0;
        r.ok = 1;
    } catch (const Xapian::Error&) {
    }
    std::filesystem::remove_all(dir);
    return r;
}
#endif

#ifdef QEL_BENCH_SQLITE
Run updateFts5() {
    Run r;
    const std::string dir = scratch("qel-termlists-bench");
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_open((dir + "/fts.db").c_str(), &db) == SQLITE_OK &&
              !sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body)", nullptr, nullptr, nullptr) &&
              !sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) &&
              !sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &st, nullptr);
    for (size_t i = 0; ok && i < kDatabaseDocuments; ++i) {
        const std::string text = readFile(fileOf(i));
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i + 1));
        sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    st = nullptr;
    ok = ok && !sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    ok = ok && !sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) &&
         !sqlite3_prepare_v2(db, "UPDATE t SET body = ? WHERE rowid = ?", -1, &st, nullptr);
    for (size_t i = 0; ok && i < kUpdated; ++i) {
        const size_t d = i * (kDatabaseDocuments / kUpdated) + 1;
        const std::string text = readFile(fileOf(d - 1 + kDatabaseDocuments / 2));
        sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(d));
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && !sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (ok) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cpuSeconds = processCpuSeconds() - c0;
        r.ok = 1;
    }
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    return r;
}
#endif

void BM_Update100Of500(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    enum { kLists, kOldWay, kXapian, kFts5, kEngines };
    std::vector<double> wall[kEngines];
    for (auto _ : state) {
        for (int i = 0; i < rounds(); ++i) {
            for (int e = 0; e < kEngines; ++e) {
                Run r;
                r.ok = -1;
                if (e == kLists || e == kOldWay) {
                    const bool lists = e == kLists;
                    r = inChild([lists] { return updateQel(lists); });
                }
#ifdef QEL_BENCH_XAPIAN
                if (e == kXapian) r = inChild(updateXapian);
#endif
#ifdef QEL_BENCH_SQLITE
                if (e == kFts5) r = inChild(updateFts5);
#endif
                if (r.ok == -1) continue;  // a peer this build does not have
                if (!r.ok) {
                    state.SkipWithError("an update failed");
                    return;
                }
                wall[e].push_back(r.seconds);
            }
        }
        state.SetIterationTime(median(wall[kLists]));
    }
    state.counters["ms_lists"] = median(wall[kLists]) * 1000;
    state.counters["ms_old_way"] = median(wall[kOldWay]) * 1000;
    state.counters["lists/old_way"] = median(wall[kLists]) / median(wall[kOldWay]);
    if (!wall[kXapian].empty()) {
        state.counters["ms_xapian"] = median(wall[kXapian]) * 1000;
        state.counters["lists/xapian"] = median(wall[kLists]) / median(wall[kXapian]);
    }
    if (!wall[kFts5].empty()) {
        state.counters["ms_fts5"] = median(wall[kFts5]) * 1000;
        state.counters["lists/fts5"] = median(wall[kLists]) / median(wall[kFts5]);
    }
}
BENCHMARK(BM_Update100Of500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
