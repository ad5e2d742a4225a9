// How well this library ranks, beside SQLite FTS5 (bm25) and Xapian (BM25),
// in one run: a known-item evaluation over the benchmark corpus. Each query
// is made from one file (bench/ranking_queries.sh): the words of its title,
// or three words drawn from its body (each at least twice in the file and
// in at most 20 files; two sets drawn with different seeds, the second kept
// apart to confirm what the first chose). The words are joined by "or";
// every engine stems English (this library: the english language
// definition, with the Porter stemmer when the definition names none, and
// automatic stemming; FTS5: the porter tokenizer; Xapian: the English
// stemmer, stems only). The rank of the query's file is read from the
// engine's first 100 rows.
//
// Per engine and query set: the mean reciprocal rank (MRR; a file beyond
// the 100th row counts 0), success@1 and success@10 (the share of queries
// whose file is first, or among the first ten), and the number of distinct
// scores among the first ten rows, on average.
//
//   ranking_bench [--brief] [--dump FILE] [SETTINGS ...]
//
// SETTINGS: system strings to try instead of the installed ones, as
// "n=value,n=value" (for instance "112=1,82=200"); each is measured beside
// the installed defaults in the same run. --brief prints one line per
// settings; --dump writes each query's rank per engine and settings.
// Environment: QEL_BENCH_CORPUS (the corpus directory), QEL_BENCH_KEEP
// (keep the indexes and query sets). The run fails (exit status 1) when an
// engine cannot index or a query cannot be run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "foundation/systemstrings.h"
#include "qel/system_strings.h"
#include "qel_searcher.h"

#ifndef QEL_BENCH_SOURCE_DIR
#define QEL_BENCH_SOURCE_DIR "bench"
#endif

namespace {

using qelbench::corpus;

constexpr int32_t kDepth = 100;  // rows read per query
constexpr int kTop = 10;

struct Query {
    int32_t document;  // the file's document number (1 = the first file in name order)
    std::vector<std::string> words;
};

struct QuerySet {
    const char* name;
    const char* file;
    std::vector<Query> queries;
};

// ---- the query sets ----

// Runs the query-set script into dir: true when it succeeded.
bool makeQuerySets(const std::string& corpusDir, const std::string& dir) {
    const std::string script = std::string(QEL_BENCH_SOURCE_DIR) + "/ranking_queries.sh";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execl("/bin/sh", "sh", script.c_str(), corpusDir.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool readQuerySet(const std::string& file, const std::unordered_map<std::string, int32_t>& documents,
                  std::vector<Query>& out) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) continue;
        auto it = documents.find(text.substr(0, tab));
        if (it == documents.end()) continue;
        Query q{it->second, {}};
        for (size_t at = tab + 1; at < text.size();) {
            size_t sp = text.find(' ', at);
            if (sp == std::string::npos) sp = text.size();
            if (sp > at) q.words.push_back(text.substr(at, sp - at));
            at = sp + 1;
        }
        if (!q.words.empty()) out.push_back(std::move(q));
    }
    std::fclose(f);
    return !out.empty();
}

// ---- system strings tried instead of the installed ones ----

std::map<long, std::string>& strings() {
    static std::map<long, std::string> s;
    return s;
}
const char* stringOf(long n) {
    auto it = strings().find(n);
    return it == strings().end() ? nullptr : it->second.c_str();
}
int noAuditing() { return 0; }
std::map<long, std::string>& installed() {
    static std::map<long, std::string> s;
    return s;
}

// Installs the installed strings with the settings' replacements ("" for
// none): false when the settings cannot be read.
bool applySettings(const std::string& settings) {
    if (installed().empty()) {
        for (long i = 0; i < 1000; ++i)
            if (const char* s = vkstring(i)) installed()[i] = s;
        vkSetSystemStringSource(stringOf, noAuditing);
    }
    strings() = installed();
    for (size_t at = 0; at < settings.size();) {
        size_t end = settings.find(',', at);
        if (end == std::string::npos) end = settings.size();
        const std::string item = settings.substr(at, end - at);
        const size_t eq = item.find('=');
        char* rest = nullptr;
        const long n = eq == std::string::npos ? -1 : std::strtol(item.c_str(), &rest, 10);
        if (n < 0 || n > 999 || rest != item.c_str() + eq) return false;
        strings()[n] = item.substr(eq + 1);
        at = end + 1;
    }
    return true;
}

// ---- the engines ----

enum Engine { kQel, kFts5, kXapian };

// The rows of one query: documents in rank order and their scores.
struct Ranked {
    std::vector<int32_t> documents;
    std::vector<double> scores;
};

std::string qelText(const Query& q) {
    std::string s;
    for (const std::string& w : q.words) s += (s.empty() ? "" : " or ") + w;
    return s;
}

#ifdef QEL_BENCH_SQLITE
class Fts5Ranker {
public:
    bool open(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
        const std::string sql =
            "SELECT rowid, rank FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT " + std::to_string(kDepth);
        return sqlite3_prepare_v2(db_, sql.c_str(), -1, &top_, nullptr) == SQLITE_OK;
    }
    ~Fts5Ranker() {
        sqlite3_finalize(top_);
        if (db_) sqlite3_close(db_);
    }
    bool rank(const Query& q, Ranked& out) {
        std::string text;
        for (const std::string& w : q.words) text += (text.empty() ? "\"" : " OR \"") + w + "\"";
        sqlite3_bind_text(top_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(top_)) == SQLITE_ROW) {
            out.documents.push_back(static_cast<int32_t>(sqlite3_column_int64(top_, 0)));
            out.scores.push_back(sqlite3_column_double(top_, 1));
        }
        sqlite3_reset(top_);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* top_ = nullptr;
};
#endif

#ifdef QEL_BENCH_XAPIAN
class XapianRanker {
public:
    bool open(const std::string& dir) {
        try {
            db_ = Xapian::Database(dir);
            return db_.get_doccount() > 0;
        } catch (const Xapian::Error&) {
            return false;
        }
    }
    bool rank(const Query& q, Ranked& out) {
        try {
            std::vector<std::string> terms;
            for (const std::string& w : q.words) terms.push_back(stem_(w));
            Xapian::Enquire e(db_);
            e.set_query(Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end()));
            Xapian::MSet m = e.get_mset(0, kDepth);
            for (auto it = m.begin(); it != m.end(); ++it) {
                out.documents.push_back(static_cast<int32_t>(*it));
                out.scores.push_back(it.get_weight());
            }
            return true;
        } catch (const Xapian::Error&) {
            return false;
        }
    }

private:
    Xapian::Database db_;
    Xapian::Stem stem_{"english"};
};
#endif

// ---- the measures ----

struct Measures {
    int queries = 0;
    double reciprocal = 0;
    int first = 0, topTen = 0;
    long distinct = 0;  // distinct scores among the first ten rows, summed
    void add(const Query& q, const Ranked& r) {
        ++queries;
        for (size_t i = 0; i < r.documents.size(); ++i)
            if (r.documents[i] == q.document) {
                reciprocal += 1.0 / static_cast<double>(i + 1);
                if (i == 0) ++first;
                if (i < kTop) ++topTen;
                break;
            }
        std::set<double> d;
        for (size_t i = 0; i < r.scores.size() && i < kTop; ++i) d.insert(r.scores[i]);
        distinct += static_cast<long>(d.size());
    }
    double mrr() const { return queries ? reciprocal / queries : 0; }
    double share(int n) const { return queries ? static_cast<double>(n) / queries : 0; }
    double distinctMean() const { return queries ? static_cast<double>(distinct) / queries : 0; }
};

struct Column {
    std::string name;  // "qel", "qel 112=100", "fts5", "xapian"
    Engine engine;
    std::string settings;
    std::vector<Measures> sets;  // per query set
    std::vector<std::vector<int32_t>> ranks;  // per set, per query: 1-based, 0 beyond the depth
};

int32_t rankOf(const Query& q, const Ranked& r) {
    for (size_t i = 0; i < r.documents.size(); ++i)
        if (r.documents[i] == q.document) return static_cast<int32_t>(i + 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool brief = false;
    std::string dump;
    std::vector<std::string> tried;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--brief") == 0) {
            brief = true;
        } else if (std::strcmp(argv[a], "--dump") == 0 && a + 1 < argc) {
            dump = argv[++a];
        } else if (argv[a][0] == '-') {
            std::fprintf(stderr, "usage: %s [--brief] [--dump FILE] [SETTINGS ...]\n", argv[0]);
            return 2;
        } else {
            tried.push_back(argv[a]);
        }
    }
    const qelbench::Corpus& c = corpus();
    if (c.names.empty()) {
        std::fprintf(stderr, "no corpus: run /work/shared/bench/corpus.sh or set QEL_BENCH_CORPUS\n");
        return 1;
    }
    const char* env = std::getenv("QEL_BENCH_CORPUS");
    const std::string corpusDir = env && *env ? env : "/tmp/qel-corpus/pydoc";
    const std::string root = qelbench::scratch("qel-ranking");
    if (root.empty()) return 1;
    int failed = 0;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "ranking_bench: %s\n", what);
        failed = 1;
    };

    // The query sets, by the corpus's file names.
    std::unordered_map<std::string, int32_t> documents;
    for (size_t i = 0; i < c.names.size(); ++i) {
        const std::string& n = c.names[i];
        documents[n.size() > corpusDir.size() + 1 ? n.substr(corpusDir.size() + 1) : n] =
            static_cast<int32_t>(i + 1);
    }
    std::vector<QuerySet> sets = {{"titles", "titles.txt", {}},
                                  {"body words", "body-1.txt", {}},
                                  {"body words, held out", "body-2.txt", {}}};
    if (!makeQuerySets(corpusDir, root)) fail("the query sets cannot be made");
    for (QuerySet& s : sets)
        if (!failed && !readQuerySet(root + "/" + s.file, documents, s.queries)) fail("a query set is empty");

    // The indexes, each made in a child process.
    QelLanguageSystemFrame* english = failed ? nullptr : qelbench::utf8Frame("english", "stemmer = (porter)");
    if (!failed && (!english || !english->hasStemmer())) fail("no English language system with a stemmer");
    std::vector<Column> columns;
    if (!failed) {
        std::filesystem::create_directories(root + "/qel");
        if (!qelbench::inChild([&] { return qelbench::indexWithQel(root + "/qel", c.names.size(), 0, english); })
                 .ok)
            fail("this library cannot index the corpus");
        columns.push_back({"qel", kQel, "", {}, {}});
        for (const std::string& t : tried) columns.push_back({"qel " + t, kQel, t, {}, {}});
    }
#ifdef QEL_BENCH_SQLITE
    Fts5Ranker fts5;
    if (!failed) {
        if (!qelbench::inChild([&] {
                 return qelbench::indexWithFts5(root + "/fts.db", c.names.size(), "porter unicode61");
             }).ok ||
            !fts5.open(root + "/fts.db"))
            fail("FTS5 cannot index the corpus");
        columns.push_back({"fts5", kFts5, "", {}, {}});
    }
#endif
#ifdef QEL_BENCH_XAPIAN
    XapianRanker xapian;
    if (!failed) {
        if (!qelbench::inChild([&] { return qelbench::indexWithXapian(root + "/xapian", c.names.size(), "english"); })
                 .ok ||
            !xapian.open(root + "/xapian"))
            fail("Xapian cannot index the corpus");
        columns.push_back({"xapian", kXapian, "", {}, {}});
    }
#endif

    // Every query set on every engine and settings.
    for (Column& col : columns) {
        if (failed) break;
        std::unique_ptr<qelbench::QelSearcher> qel;
        if (col.engine == kQel) {
            if (!applySettings(col.settings)) {
                fail("settings are written n=value,n=value");
                break;
            }
            qel = std::make_unique<qelbench::QelSearcher>();
            if (!qel->open(root + "/qel", static_cast<int32_t>(c.names.size()), english, true)) {
                fail("this library's index cannot be opened");
                break;
            }
        }
        for (const QuerySet& s : sets) {
            Measures m;
            std::vector<int32_t> ranks;
            for (const Query& q : s.queries) {
                Ranked r;
                bool ok = false;
                if (col.engine == kQel) {
                    std::vector<int32_t> scores;
                    ok = qel->top(qelText(q), kDepth, &r.documents, &scores) >= 0;
                    for (int32_t v : scores) r.scores.push_back(v);
                }
#ifdef QEL_BENCH_SQLITE
                if (col.engine == kFts5) ok = fts5.rank(q, r);
#endif
#ifdef QEL_BENCH_XAPIAN
                if (col.engine == kXapian) ok = xapian.rank(q, r);
#endif
                if (!ok) {
                    std::fprintf(stderr, "%s: the query \"%s\" failed\n", col.name.c_str(), qelText(q).c_str());
                    failed = 1;
                }
                m.add(q, r);
                ranks.push_back(rankOf(q, r));
            }
            col.sets.push_back(m);
            col.ranks.push_back(std::move(ranks));
        }
    }
    if (english) english->removeReference();

    if (!failed) {
        std::printf("==== ranking: %zu files; known items, their words joined by or, English stemming, "
                    "%d rows read ====\n",
                    c.names.size(), kDepth);
        if (brief) {
            std::printf("%-40s", "engine / settings  (MRR, distinct@10)");
            for (const QuerySet& s : sets) std::printf(" %22s", s.name);
            std::printf("\n");
            for (const Column& col : columns) {
                std::printf("%-40s", col.name.c_str());
                for (const Measures& m : col.sets) std::printf("        %6.3f %6.2f   ", m.mrr(), m.distinctMean());
                std::printf("\n");
            }
        } else {
            for (size_t i = 0; i < sets.size(); ++i) {
                std::printf("%s (%zu queries)\n", sets[i].name, sets[i].queries.size());
                std::printf("  %-38s %7s %7s %7s %12s\n", "engine", "MRR", "s@1", "s@10", "distinct@10");
                for (const Column& col : columns) {
                    const Measures& m = col.sets[i];
                    std::printf("  %-38s %7.3f %7.3f %7.3f %12.2f\n", col.name.c_str(), m.mrr(), m.share(m.first),
                                m.share(m.topTen), m.distinctMean());
                }
            }
        }
        // The goals, for this library's installed settings: MRR at least
        // each peer's on every set, at least 9 distinct scores in a top 10
        // on average.
        const Column& qel = columns[0];
        for (size_t i = 0; i < sets.size(); ++i) {
            bool met = qel.sets[i].distinctMean() >= 9.0;
            for (const Column& col : columns)
                if (col.engine != kQel && qel.sets[i].mrr() < col.sets[i].mrr()) met = false;
            std::printf("goal %-22s MRR >= the peers', >= 9 distinct scores: %s\n", sets[i].name,
                        met ? "met" : "NOT met");
        }
        if (!dump.empty()) {
            if (FILE* f = std::fopen(dump.c_str(), "w")) {
                for (size_t i = 0; i < sets.size(); ++i)
                    for (size_t k = 0; k < sets[i].queries.size(); ++k) {
                        const Query& q = sets[i].queries[k];
                        const std::string& file = c.names[static_cast<size_t>(q.document - 1)];
                        std::fprintf(f, "%s\t%s\t%s", sets[i].file, file.c_str(), qelText(q).c_str());
                        for (const Column& col : columns) std::fprintf(f, "\t%s=%d", col.name.c_str(), col.ranks[i][k]);
                        std::fprintf(f, "\n");
                    }
                std::fclose(f);
            } else {
                fail("the dump file cannot be written");
            }
        }
    }
    if (!std::getenv("QEL_BENCH_KEEP"))
        std::filesystem::remove_all(root);
    else
        std::printf("indexes and query sets kept in %s\n", root.c_str());
    return failed;
}
