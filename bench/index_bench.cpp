// Indexing the benchmark corpus (/tmp/qel-corpus/pydoc, or the directory in
// QEL_BENCH_CORPUS; one document per file) from files to a committed index:
// this library (ASCII records through the index-contents view, the shipped
// UTF-8 language system, full positional postings), and in the same run
// SQLite FTS5 (content='', one transaction) and Xapian (positions kept),
// when their development files were found at configure time.
//
// Each engine runs once in a child process, so that its peak resident size
// is its own. Reported per engine: MB/s, documents/s, peak RSS and index
// bytes per text byte; the last line gives this library's ratios to the
// peers.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/languagekeys.h"
#include "engine/runfiles.h"
#include "engine/searchcontext.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schemasys.h"
#include "records/builtins.h"
#include "records/indexview.h"
#include "records/recorddatabase.h"
#include "records/recordkeys.h"
#include "storage/pagemanager.h"

#ifdef QEL_BENCH_SQLITE
#include <sqlite3.h>
#endif
#ifdef QEL_BENCH_XAPIAN
#include <xapian.h>
#endif

namespace {

struct Corpus {
    std::vector<std::string> names;
    long bytes = 0;
};

const Corpus& corpus() {
    static Corpus c = [] {
        Corpus out;
        const char* env = std::getenv("QEL_BENCH_CORPUS");
        std::vector<std::string> dirs{env && *env ? env : "/tmp/qel-corpus/pydoc"};
        while (!dirs.empty()) {
            std::string dir = dirs.back();
            dirs.pop_back();
            DIR* d = opendir(dir.c_str());
            if (!d) continue;
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::string full = dir + "/" + e->d_name;
                struct stat st;
                if (stat(full.c_str(), &st) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    dirs.push_back(full);
                    continue;
                }
                out.names.push_back(full);
                out.bytes += st.st_size;
            }
            closedir(d);
        }
        std::sort(out.names.begin(), out.names.end());
        return out;
    }();
    return c;
}

std::string readFile(const std::string& name) {
    std::string bytes;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

long treeBytes(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return static_cast<long>(std::filesystem::file_size(path, ec));
    long n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        if (e.is_regular_file(ec)) n += static_cast<long>(e.file_size(ec));
    return n;
}

struct Outcome {
    double seconds = 0;
    long indexBytes = 0;
    long peakKb = 0;
    int ok = 0;
};

std::map<std::string, Outcome>& outcomes() {
    static std::map<std::string, Outcome> m;
    return m;
}

// Runs fn in a child; its elapsed time and index size come back through a
// pipe, its peak RSS from wait4.
template <typename Fn>
Outcome inChild(Fn fn) {
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) return o;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Outcome r = fn();
        ssize_t w = write(fds[1], &r, sizeof r);
        (void)w;
        _exit(0);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], &o, sizeof o);
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    if (got != static_cast<ssize_t>(sizeof o)) o.ok = 0;
    o.peakKb = ru.ru_maxrss;
    return o;
}

std::string scratch() {
    char tmpl[] = "/tmp/qel-index-bench.XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

void report(benchmark::State& state, const std::string& name, const Outcome& o) {
    if (!o.ok) {
        state.SkipWithError("the engine failed");
        return;
    }
    state.SetIterationTime(o.seconds);
    const Corpus& c = corpus();
    state.counters["MB/s"] = c.bytes / 1e6 / o.seconds;
    state.counters["docs/s"] = static_cast<double>(c.names.size()) / o.seconds;
    state.counters["peakRSS_MB"] = o.peakKb / 1024.0;
    state.counters["index/text"] = static_cast<double>(o.indexBytes) / static_cast<double>(c.bytes);
    outcomes()[name] = o;
}

// ---- this library ----

QelLanguageSystemFrame* utf8Frame() {
    VekErrorContext* ctx = VekGetErrorContext();
    if (!ctx) ctx = VekErrorInit();
    if (ctx->openVkx(QEL_BENCH_LIBDIR, "qel") != nullptr) return nullptr;
    auto* sys = new QelSchema_Sys(QEL_BENCH_LIBDIR, "defaults.qel");
    sys->addReference();
    if (sys->load()) return nullptr;
    startLanguageComponents(nullptr);
    std::string dir = std::string(QEL_BENCH_LIBDIR) + "/utf8/general";
    QelDefinitionFile file(VekString(dir + "/langsys.def"));
    if (file.open()) return nullptr;
    QelTextBuffer all;
    if (file.load(all, '#', '\\')) return nullptr;
    (void)file.close();
    std::string text = "(" + std::string(reinterpret_cast<const char*>(all.data()),
                                         static_cast<size_t>(all.length())) + ")";
    QelSchemaElt def;
    int32_t pos = 0;
    if (def.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos)) return nullptr;
    VekMsg* err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    QelSchemaElt pair = def.nth(1);
    if (err || f->createFromDef(VekSearchPath(VekString(dir)), pair)) return nullptr;
    return f;
}

// Extents of exactly their size instead of power-of-two classes
// (QEL_BENCH_EXACT=1).
const int kExact = std::getenv("QEL_BENCH_EXACT") ? 1 : 0;

Outcome indexWithQel() {
    Outcome o;
    QelLanguageSystemFrame* ls = utf8Frame();
    if (!ls) return o;
    std::string dir = scratch();
    qelSetTempFileDirectory(dir.c_str());
    static const uint32_t classes[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                         4096, 8192, 16384, 32768, 65536, 131072, 524288};
    VekMsg* m = nullptr;
    QelPlainRecordDatabase db(m, "bench", dir + "/bench", {{"body", ""}});
    if (m) return o;
    auto t0 = std::chrono::steady_clock::now();
    auto* postings = new QelPageManager((dir + "/post").c_str(), classes, 15, 20, 0, 512, 5, kExact);
    auto* dictionary = new QelPageManager((dir + "/dict").c_str(), classes, 15, 20, 0, 512, 5, kExact);
    if (postings->result() || dictionary->result() || postings->start(1) != 1 || dictionary->start(1) != 1)
        return o;
    QelLanguageTermKeys keys(ls);
    auto* inv = new QelInvertedFile(QelInvertedFile::kDefaultName, postings, dictionary, &keys, 4096, 4096, 0);
    if (inv->ctError() || inv->start(1, 0)) return o;
    QelIndexerDatabase idb;
    idb.invertedFile = inv;
    idb.languageSystem = ls;
    idb.fieldCount = 1;
    QelBufferedIndexer* ix = makeBufferedIndexer(idb, 0, QelIndexerSettings::fromSystemStrings(), &m);
    if (!ix) return o;
    long docid = 0;
    for (const std::string& name : corpus().names) {
        QelRecordKeys k(nullptr);
        k.setCntnr(name.c_str(), static_cast<long>(name.size()));
        QelViewableMixin* record = asciiMakeInstance(nullptr, k, &db, ++docid, nullptr);
        if (!record) return o;
        auto* view = new QelIndexFieldsView(nullptr, record);
        if (!view->created()) return o;
        long before = ix->wordsAdded();
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || ix->beginRecord(static_cast<long>(st.st_size))) return o;
        if (view->indexContents(docid, ix, 0) < 1) return o;
        view->unlink();
        if (ix->recordAdded(ix->wordsAdded() - before, static_cast<uint32_t>(docid))) return o;
        if (ix->endRecord()) return o;
    }
    auto tp = std::chrono::steady_clock::now();
    if ((m = ix->process())) {
        std::fprintf(stderr, "process: %d\n", static_cast<int>(m->errorCode()));
        return o;
    }
    if (std::getenv("QEL_BENCH_VERBOSE"))
        std::fprintf(stderr, "indexing %.0f ms, final merge %.0f ms, %ld flushes\n",
                     std::chrono::duration<double, std::milli>(tp - t0).count(),
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tp).count(),
                     ix->flushes());
    delete ix;
    if (inv->commit() || dictionary->ready() || dictionary->commit() || postings->ready() || postings->commit())
        return o;
    delete inv;
    delete postings;
    delete dictionary;
    auto t1 = std::chrono::steady_clock::now();
    o.seconds = std::chrono::duration<double>(t1 - t0).count();
    o.indexBytes = treeBytes(dir + "/post") + treeBytes(dir + "/dict");
    if (std::getenv("QEL_BENCH_VERBOSE"))
        std::fprintf(stderr, "postings store %ld bytes, dictionary store %ld bytes\n", treeBytes(dir + "/post"),
                     treeBytes(dir + "/dict"));
    o.ok = 1;
    std::filesystem::remove_all(dir);
    return o;
}

void BM_IndexQel(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "qel", inChild(indexWithQel));
}
BENCHMARK(BM_IndexQel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- SQLite FTS5 ----

#ifdef QEL_BENCH_SQLITE
Outcome indexWithFts5() {
    Outcome o;
    std::string dir = scratch();
    std::string file = dir + "/fts.db";
    auto t0 = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return o;
    if (sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body, content='')", nullptr, nullptr, nullptr) ||
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr))
        return o;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &st, nullptr)) return o;
    long id = 0;
    for (const std::string& name : corpus().names) {
        std::string text = readFile(name);
        sqlite3_bind_int64(st, 1, ++id);
        sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) return o;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr)) return o;
    sqlite3_close(db);
    auto t1 = std::chrono::steady_clock::now();
    o.seconds = std::chrono::duration<double>(t1 - t0).count();
    o.indexBytes = treeBytes(file);
    o.ok = 1;
    std::filesystem::remove_all(dir);
    return o;
}

void BM_IndexSqliteFts5(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "fts5", inChild(indexWithFts5));
}
BENCHMARK(BM_IndexSqliteFts5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// ---- Xapian ----

#ifdef QEL_BENCH_XAPIAN
Outcome indexWithXapian() {
    Outcome o;
    std::string dir = scratch() + "/xapian";
    auto t0 = std::chrono::steady_clock::now();
    try {
        Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator gen;
        db.begin_transaction();
        for (const std::string& name : corpus().names) {
            std::string text = readFile(name);
            Xapian::Document doc;
            gen.set_document(doc);
            gen.index_text(text);
            db.add_document(doc);
        }
        db.commit_transaction();
        db.close();
    } catch (const Xapian::Error&) {
        return o;
    }
    auto t1 = std::chrono::steady_clock::now();
    o.seconds = std::chrono::duration<double>(t1 - t0).count();
    o.indexBytes = treeBytes(dir);
    o.ok = 1;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
    return o;
}

void BM_IndexXapian(benchmark::State& state) {
    if (corpus().names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    for (auto _ : state) report(state, "xapian", inChild(indexWithXapian));
}
BENCHMARK(BM_IndexXapian)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

// ---- ratios ----

void BM_IndexRatios(benchmark::State& state) {
    for (auto _ : state) {
    }
    auto& m = outcomes();
    auto it = m.find("qel");
    if (it == m.end()) {
        state.SkipWithError("this library's run is missing");
        return;
    }
    const Outcome& q = it->second;
    for (const char* peer : {"fts5", "xapian"}) {
        auto p = m.find(peer);
        if (p == m.end()) continue;
        std::string n = peer;
        state.counters["speed_vs_" + n] = p->second.seconds / q.seconds;
        state.counters["size_vs_" + n] = static_cast<double>(q.indexBytes) / p->second.indexBytes;
        state.counters["rss_vs_" + n] = static_cast<double>(q.peakKb) / p->second.peakKb;
    }
}
BENCHMARK(BM_IndexRatios)->Iterations(1);

}  // namespace
