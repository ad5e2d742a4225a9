// Set-up shared by the benchmarks that index the benchmark corpus
// (/tmp/qel-corpus/pydoc, or the directory in QEL_BENCH_CORPUS; one
// document per file): the corpus's files in name order, running an engine
// in a child process (so that its peak resident size is its own), and this
// library's indexing of the first n files into a directory (ASCII records
// through the index-contents view, the shipped UTF-8 language system or
// another, full positional postings), committed and left there for
// searching.
#ifndef QEL_BENCH_BENCH_SUPPORT_H
#define QEL_BENCH_BENCH_SUPPORT_H

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/languagekeys.h"
#include "engine/runfiles.h"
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

namespace qelbench {

inline long treeBytes(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return static_cast<long>(std::filesystem::file_size(path, ec));
    long n = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
        if (e.is_regular_file(ec)) n += static_cast<long>(e.file_size(ec));
    return n;
}

inline std::string scratch(const char* stem = "qel-index-bench") {
    std::string tmpl = std::string("/tmp/") + stem + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;  // the process's CPU time over the same span
    long indexBytes = 0;
    long peakKb = 0;
    int ok = 0;
};

// The CPU time of this process so far, in seconds.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs fn in a child; its elapsed time and index size come back through a
// pipe, its peak RSS from wait4.
template <typename Fn>
Outcome inChild(Fn fn) {
    Outcome o;
    int fds[2];
    if (pipe(fds) != 0) return o;
    std::fflush(nullptr);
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

// The message file, the system schema and the language components (once
// per process).
inline bool startLibrary() {
    static const bool ready = [] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(QEL_BENCH_LIBDIR, "qel") != nullptr) return false;
        auto* sys = new QelSchema_Sys(QEL_BENCH_LIBDIR, "defaults.qel");
        sys->addReference();
        if (sys->load()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ready;
}

// A shipped UTF-8 language system (one reference for the caller), or null:
// the general one, or the one of a variant ("english"); a stemmer entry
// ("stemmer = (porter)") is added when the definition names no stemmer.
inline QelLanguageSystemFrame* utf8Frame(const char* variant = nullptr, const char* stemmer = nullptr) {
    if (!startLibrary()) return nullptr;
    const std::string general = std::string(QEL_BENCH_LIBDIR) + "/utf8/general";
    const std::string dir = variant && *variant ? general + "/" + variant : general;
    QelDefinitionFile file(VekString(dir + "/langsys.def"));
    if (file.open()) return nullptr;
    QelTextBuffer all;
    if (file.load(all, '#', '\\')) return nullptr;
    (void)file.close();
    std::string body(reinterpret_cast<const char*>(all.data()), static_cast<size_t>(all.length()));
    if (stemmer && body.find("stemmer") == std::string::npos) {
        const size_t close = body.rfind(')');
        if (close == std::string::npos) return nullptr;
        body.insert(close, std::string(" ") + stemmer + " ");
    }
    std::string text = "(" + body + ")";
    QelSchemaElt def;
    int32_t pos = 0;
    if (def.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos)) return nullptr;
    VekMsg* err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    QelSchemaElt pair = def.nth(1);
    // A variant's data files are found in its folder, then in the general
    // one.
    VekSearchPath path{VekString(dir)};
    if (dir != general) path += VekString(general);
    if (err || f->createFromDef(path, pair)) return nullptr;
    return f;
}

// The page-store files of an index in dir.
inline std::string postingsStoreOf(const std::string& dir) { return dir + "/post"; }
inline std::string dictionaryStoreOf(const std::string& dir) { return dir + "/dict"; }

// Indexes the first `files` files of the corpus (documents 1, 2, ...) into
// a new index in dir (which must exist) and commits it. exact: extents of
// exactly their size instead of power-of-two classes. The time covers
// making the stores to the commit; the index size is both stores'. frame:
// the language system (null: the shipped UTF-8 one).
inline Outcome indexWithQel(const std::string& dir, size_t files, int exact = 0,
                            QelLanguageSystemFrame* frame = nullptr) {
    Outcome o;
    QelLanguageSystemFrame* ls = frame ? frame : utf8Frame();
    if (!ls) return o;
    qelSetTempFileDirectory(dir.c_str());
    static const uint32_t classes[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                         4096, 8192, 16384, 32768, 65536, 131072, 524288};
    VekMsg* m = nullptr;
    QelPlainRecordDatabase db(m, "bench", dir + "/bench", {{"body", ""}});
    if (m) return o;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    const std::string post = postingsStoreOf(dir), dict = dictionaryStoreOf(dir);
    auto* postings = new QelPageManager(post.c_str(), classes, 15, 20, 0, 512, 5, exact);
    auto* dictionary = new QelPageManager(dict.c_str(), classes, 15, 20, 0, 512, 5, exact);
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
    const Corpus& c = corpus();
    long docid = 0;
    for (size_t i = 0; i < files && i < c.names.size(); ++i) {
        const std::string& name = c.names[i];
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
    o.cpuSeconds = processCpuSeconds() - c0;
    o.indexBytes = treeBytes(post) + treeBytes(dict);
    if (std::getenv("QEL_BENCH_VERBOSE"))
        std::fprintf(stderr, "postings store %ld bytes, dictionary store %ld bytes\n", treeBytes(post),
                     treeBytes(dict));
    o.ok = 1;
    return o;
}

#ifdef QEL_BENCH_SQLITE
// SQLite FTS5 over the first `files` files: a contentless table (the text
// is not kept, as in this library's index), one transaction. tokenize: the
// table's tokenizer ("porter unicode61"), null for FTS5's default.
inline Outcome indexWithFts5(const std::string& file, size_t files, const char* tokenize = nullptr) {
    Outcome o;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return o;
    std::string create = "CREATE VIRTUAL TABLE t USING fts5(body, content=''";
    if (tokenize) create += std::string(", tokenize='") + tokenize + "'";
    create += ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) ||
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr))
        return o;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &st, nullptr)) return o;
    const Corpus& c = corpus();
    long id = 0;
    for (size_t i = 0; i < files && i < c.names.size(); ++i) {
        std::string text = readFile(c.names[i]);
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
    o.cpuSeconds = processCpuSeconds() - c0;
    o.indexBytes = treeBytes(file);
    o.ok = 1;
    return o;
}
#endif

#ifdef QEL_BENCH_XAPIAN
// Xapian over the first `files` files (positions kept; no stemming, or only
// the stems of a stemmer's language, "english"), one transaction, into the
// database directory dir.
inline Outcome indexWithXapian(const std::string& dir, size_t files, const char* stemmer = nullptr) {
    Outcome o;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpuSeconds();
    try {
        Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OVERWRITE);
        Xapian::TermGenerator gen;
        if (stemmer) {
            gen.set_stemmer(Xapian::Stem(stemmer));
            gen.set_stemming_strategy(Xapian::TermGenerator::STEM_ALL);
        }
        db.begin_transaction();
        const Corpus& c = corpus();
        for (size_t i = 0; i < files && i < c.names.size(); ++i) {
            std::string text = readFile(c.names[i]);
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
    o.cpuSeconds = processCpuSeconds() - c0;
    o.indexBytes = treeBytes(dir);
    o.ok = 1;
    return o;
}
#endif

}  // namespace qelbench

#endif
