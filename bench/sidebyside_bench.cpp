// This library beside SQLite FTS5 and Xapian (when their development files
// were found at configure time), in one run per corpus: the benchmark corpus
// (/tmp/qel-corpus/pydoc, ../shared/bench/corpus.sh) and the
// many-small-documents corpus (/tmp/qel-corpus/pydoc-small,
// ../shared/bench/corpus-small.sh), each in a child process of its own.
//
// Indexing: each engine indexes the first quarter, the first half and the
// whole of the corpus (files in name order, one document per file), each in
// a child process of its own so that its peak resident size is its own:
// MB/s, peak RSS, index bytes per text byte, and how time and size grow.
//
// Queries: 30 queries made from frequent words of the corpus, five of each
// kind: a term, an "and" of two, an "or" of three, a phrase of two, two
// words within five of each other in either order, and a prefix. Each runs
// warm (once before timing) on each engine's index of the whole corpus, in
// two forms: the ten best documents by the engine's own relevance ranking,
// and the exact number of matching documents. This library is searched
// through its C interface with its defaults, as a client runs: a database
// made with sCreateDB and sAddRecordDB, opened for reading with sOpenDB, then
// sSearchDB and the ten best rows through sGetResultsNDB (top ten), or the
// count sSearchDB answers without ranking (count). The summary gives the
// median per kind and over all queries, and this library's ratios to the
// peers. A query that fails on any engine fails the run.
//
// Few hits: on a corpus of more than 2,000 files, terms whose every document
// is among the first 1,000 are searched on the whole corpus's database and
// on a database of its first 1,000 documents; the ratio of the two shows
// whether a search costs what its hits cost or what the database holds.
//
// Environment: QEL_BENCH_CORPUS (one corpus directory instead of the two),
// QEL_BENCH_QUERY_TIME (the shortest time per query benchmark in seconds,
// 0.2 by default), QEL_BENCH_INDEXES (a directory whose indexes are kept and
// used again by later runs: indexing is then measured only by the run that
// makes them), QEL_BENCH_KEEP (keep the scratch indexes), QEL_BENCH_DUMP (a
// file for each query's counts and ten best documents with their scores on
// this library), QEL_BENCH_EXPECT (a dump of an earlier run: any difference
// fails the run) and QEL_BENCH_REPEAT (how often the dump runs the query set,
// a fixed amount of work for counting instructions). The summary ends with
// each query's number of matching documents per engine (their word scanners
// and stemming differ a little). Run it pinned to one core (taskset -c N)
// for one-core figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "qel25m.h"

namespace {

using qelbench::corpus;
using qelbench::Outcome;

// ---- the query set ----

enum Kind { kTerm, kAnd2, kOr3, kPhrase, kNear, kPrefix, kKinds };
const char* const kKindNames[kKinds] = {"term", "and2", "or3", "phrase", "near5", "prefix"};

struct Query {
    Kind kind;
    std::vector<std::string> words;  // a prefix: its letters
};

// Words too common to say anything, and the query language's own keywords.
const std::set<std::string>& skipped() {
    static const std::set<std::string> s = {
        "the",   "and",   "for",   "that",  "with",  "this",  "from",  "are",   "not",   "can",   "will",
        "you",   "has",   "have",  "which", "its",   "was",   "but",   "all",   "any",   "may",   "also",
        "when",  "use",   "used",  "these", "then",  "than",  "there", "their", "such",  "into",  "one",
        "more",  "other", "only",  "see",   "each",  "some",  "would", "should", "what", "been",  "were",
        "they",  "them",  "how",   "does",  "your",  "two",   "new",   "first", "same",  "most",  "must",
        "like",  "well",  "both",  "very",  "just",  "where", "here",  "near",  "adj",   "within", "not",
        "none",  "true",  "false", "note",  "versionadded", "versionchanged", "code", "class", "func",
        "meth",  "attr",  "data",  "ref",   "mod",   "term",  "exc",   "const", "envvar", "option", "index",
        "seealso", "literal", "deprecated", "rst", "http", "https", "www", "org", "html", "txt"};
    return s;
}

// Words of letters only, lowercased; a run of word bytes with anything
// else in it (digits, underscores) breaks the chain of neighbours.
void scanWords(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(ch) && ch != '_') {
            ++i;
            continue;
        }
        size_t j = i;
        bool letters = true;
        while (j < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[j]);
            if (!std::isalnum(c) && c != '_') break;
            if (!std::isalpha(c)) letters = false;
            ++j;
        }
        std::string w = letters ? text.substr(i, j - i) : std::string();
        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(w);  // empty: not a plain word
        i = j;
    }
}

// Files of the smaller database of the few-hits measurement.
constexpr size_t kFirstFiles = 1000;

struct QuerySet {
    std::vector<Query> queries;
    // Words found in 2 to 20 files, all among the first kFirstFiles (only
    // on a corpus of more than twice as many files), most files first.
    std::vector<std::string> rare;
};

QuerySet makeQueries() {
    std::unordered_map<std::string, int> df;
    std::unordered_map<std::string, size_t> lastFile;
    std::unordered_map<std::string, int> pairs;
    std::vector<std::string> words;
    const std::vector<std::string>& names = corpus().names;
    for (size_t f = 0; f < names.size(); ++f) {
        scanWords(qelbench::readFile(names[f]), words);
        std::set<std::string> seen;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.size() < 3 || skipped().count(w)) continue;
            seen.insert(w);
            if (i + 1 < words.size()) {
                const std::string& v = words[i + 1];
                if (v.size() >= 3 && !skipped().count(v) && v != w) ++pairs[w + " " + v];
            }
        }
        for (const std::string& w : seen) {
            ++df[w];
            lastFile[w] = f;
        }
    }
    std::vector<std::pair<int, std::string>> byDf;
    for (auto& e : df)
        if (e.first.size() >= 4) byDf.push_back({-e.second, e.first});
    std::sort(byDf.begin(), byDf.end());
    std::vector<std::pair<int, std::string>> byCount;
    for (auto& e : pairs) byCount.push_back({-e.second, e.first});
    std::sort(byCount.begin(), byCount.end());
    auto word = [&](size_t i) { return i < byDf.size() ? byDf[i].second : std::string("python"); };
    auto pair = [&](size_t i) {
        std::string p = i < byCount.size() ? byCount[i].second : std::string("return value");
        size_t sp = p.find(' ');
        return std::vector<std::string>{p.substr(0, sp), p.substr(sp + 1)};
    };
    QuerySet set;
    std::vector<Query>& q = set.queries;
    for (size_t i = 0; i < 5; ++i) q.push_back({kTerm, {word(i)}});
    for (size_t i = 0; i < 5; ++i) q.push_back({kAnd2, {word(5 + i), word(10 + i)}});
    for (size_t i = 0; i < 5; ++i) q.push_back({kOr3, {word(15 + i), word(20 + i), word(25 + i)}});
    for (size_t i = 0; i < 5; ++i) q.push_back({kPhrase, pair(i)});
    for (size_t i = 0; i < 5; ++i) q.push_back({kNear, pair(5 + i)});
    // Prefixes: the first four letters of frequent words of six or more,
    // each prefix once.
    std::set<std::string> prefixes;
    for (size_t i = 0; i < byDf.size() && prefixes.size() < 5; ++i) {
        const std::string& w = byDf[i].second;
        if (w.size() < 6 || !prefixes.insert(w.substr(0, 4)).second) continue;
        q.push_back({kPrefix, {w.substr(0, 4)}});
    }
    if (names.size() > 2 * kFirstFiles)
        for (const auto& e : byDf) {
            const int n = -e.first;
            if (n > 20 || n < 2 || e.second.size() < 5 || lastFile[e.second] >= kFirstFiles) continue;
            set.rare.push_back(e.second);
            if (set.rare.size() >= 40) break;
        }
    return set;
}

// The query set, worked out in a child process: reading the corpus and
// counting its words would otherwise leave the pages of this process
// resident, and every indexing child would inherit them into its peak
// resident size. One query a line: the kind's number, then the words; a
// rare word: "R", then the word.
QuerySet makeQueriesInChild() {
    QuerySet out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        const QuerySet set = makeQueries();
        for (const Query& q : set.queries) {
            text += std::to_string(static_cast<int>(q.kind));
            for (const std::string& w : q.words) text += " " + w;
            text += "\n";
        }
        for (const std::string& w : set.rare) text += "R " + w + "\n";
        for (size_t at = 0; at < text.size();) {
            ssize_t w = write(fds[1], text.data() + at, text.size() - at);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string head, w;
        std::vector<std::string> parts;
        in >> head;
        while (in >> w) parts.push_back(w);
        if (parts.empty()) continue;
        if (head == "R") {
            out.rare.push_back(parts[0]);
            continue;
        }
        int kind = std::atoi(head.c_str());
        if (kind < 0 || kind >= kKinds) continue;
        out.queries.push_back({static_cast<Kind>(kind), parts});
    }
    return out;
}

std::string describe(const Query& q) {
    std::string s;
    for (const std::string& w : q.words) s += (s.empty() ? "" : " ") + w;
    return std::string(kKindNames[q.kind]) + ": " + s;
}

// ---- results ----

enum Engine { kQel, kFts5, kXapian, kEngines };
const char* const kEngineNames[kEngines] = {"qel", "fts5", "xapian"};
enum Part { kQuarter, kHalf, kWhole, kParts };
const char* const kPartNames[kParts] = {"quarter", "half", "whole"};
// The databases of this library's searches: the whole corpus, its first
// kFirstFiles files.
enum Base { kWholeBase, kFirstBase, kBases };
const char* const kBaseNames[kBases] = {"whole", "first"};
constexpr int kRareSlots = 3;

struct Results {
    Outcome indexing[kEngines][kParts];
    bool indexed[kEngines][kParts] = {};
    // Seconds per run of query i, top ten (0) and count (1): elapsed, and
    // the thread's CPU time (steadier on a loaded machine).
    std::map<int, double> latency[kEngines][2];
    std::map<int, double> cpu[kEngines][2];
    std::map<int, long> hits[kEngines];
    // Few hits: CPU seconds per run of rare word i on each database.
    std::map<int, double> rareCpu[kBases][2];
    std::vector<std::string> failures;
};
Results& results() {
    static Results r;
    return r;
}
// What the running benchmark measures, for its failure.
std::string& running() {
    static std::string r;
    return r;
}
void fail(benchmark::State& state, const std::string& why) {
    results().failures.push_back(running() + ": " + why);
    state.SkipWithError(why.c_str());
}

// The directory of this corpus's indexes, and whether they were made by an
// earlier run (QEL_BENCH_INDEXES).
std::string& root() {
    static std::string r;
    return r;
}
bool& reused() {
    static bool r = false;
    return r;
}
std::string indexDir(Engine e, Part p) { return root() + "/" + kEngineNames[e] + "-" + kPartNames[p]; }

size_t filesOf(Part p) {
    const size_t n = corpus().names.size();
    return p == kQuarter ? n / 4 : p == kHalf ? n / 2 : n;
}

// ---- this library, through its C interface ----

std::string& lastMessage() {
    static std::string m;
    return m;
}
void keepMessage(char* text) {
    if (text) lastMessage() = text;
}
void ignoreMessage(char*) {}

QelEnvironment* qelEnvironment() {
    static QelEnvironment* env = [] {
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = keepMessage;
        r.warnMsg = keepMessage;
        r.infoMsg = ignoreMessage;
        return sInit(QEL_BENCH_LIBDIR, nullptr, root().c_str(), &r);
    }();
    return env;
}

std::string qelText(const Query& q) {
    const auto& w = q.words;
    switch (q.kind) {
        case kTerm: return w[0];
        case kAnd2: return w[0] + " and " + w[1];
        case kOr3: return w[0] + " or " + w[1] + " or " + w[2];
        case kPhrase: return "\"" + w[0] + " " + w[1] + "\"";
        case kNear: return w[0] + " near/5 " + w[1];
        default: return w[0] + "*";
    }
}

// A database of the first n files (documents 1, 2, ... in name order), made
// with sCreateDB and sAddRecordDB in one update when it is not there yet,
// then opened for reading with sOpenDB and the defaults.
class QelDatabase {
public:
    bool open(const std::string& name, size_t files) {
        QelEnvironment* env = qelEnvironment();
        if (!env) return false;
        const std::string dir = root() + "/qel-db-" + name;
        const std::string path = dir + "/" + name;
        if (!std::filesystem::exists(dir + "/made") && !make(env, name, dir, path, files)) return false;
        if (sFindDBL(env, name.c_str(), nullptr) != 1 && sAddDBL(env, name.c_str(), path.c_str(), nullptr) != 1)
            return false;
        sDBSTATUStag st{};
        if (sOpenDB(env, name.c_str(), nullptr, 0, &st) != 1) return false;
        db_ = st.db;
        return true;
    }
    ~QelDatabase() {
        if (db_) (void)sCloseDB(db_);
    }

    // The ten best rows (document, score) and the number of hits; -1 on a
    // failure.
    long topTen(const std::string& q, std::vector<std::pair<int32_t, int32_t>>* rows = nullptr) {
        const long n = sSearchDB(db_, q.c_str(), 1);
        if (n < 0) return -1;
        for (long i = 0; i < 10 && i < n; ++i) {
            int32_t row[2] = {0, 0};  // score, document
            if (!sGetResultsNDB(db_, row, 2)) return -1;
            if (rows) rows->push_back({row[1], row[0]});
            benchmark::DoNotOptimize(row);
        }
        return n;
    }
    // The number of hits, without ranking.
    long count(const std::string& q) { return sSearchDB(db_, q.c_str(), 0); }

private:
    static bool make(QelEnvironment* env, const std::string& name, const std::string& dir, const std::string& path,
                     size_t files) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        sDBSTATUStag st{};
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s", path.c_str());
        if (sCreateDB(env, nullptr, &st) != 1) return false;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) return false;
        const qelbench::Corpus& c = corpus();
        for (size_t i = 0; i < files && i < c.names.size(); ++i) {
            sSTORAGEKEYtag k{};
            const std::string& file = c.names[i];
            if (file.size() >= sizeof k.containerKey) return false;
            std::memcpy(k.containerKey, file.data(), file.size());
            k.containerLength = static_cast<int32_t>(file.size());
            if (sAddRecordDB(t, &k) < 0) return false;
        }
        sTRANSSTATtag stats;
        if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return false;
        if (sCloseDB(st.db) != 1) return false;
        std::ofstream(dir + "/made") << files << "\n";
        return true;
    }

    iDB* db_ = nullptr;
};

QelDatabase* qelDatabase(Base b) {
    static std::unique_ptr<QelDatabase> d[kBases];
    static bool tried[kBases] = {};
    if (!tried[b]) {
        tried[b] = true;
        d[b] = std::make_unique<QelDatabase>();
        const size_t files = b == kWholeBase ? corpus().names.size() : kFirstFiles;
        if (!d[b]->open(kBaseNames[b], files)) {
            std::fprintf(stderr, "this library's database \"%s\" could not be made or opened: %s\n", kBaseNames[b],
                         lastMessage().c_str());
            d[b].reset();
        }
    }
    return d[b].get();
}

// The rare words of the few-hits measurement: the first kRareSlots
// candidates with as many hits on the first files' database as on the whole
// corpus's (stemming may join a word to others in later files).
std::vector<std::string>& rareCandidates() {
    static std::vector<std::string> v;
    return v;
}
const std::vector<std::string>& rareWords() {
    static const std::vector<std::string> chosen = [] {
        std::vector<std::string> out;
        QelDatabase* whole = qelDatabase(kWholeBase);
        QelDatabase* first = qelDatabase(kFirstBase);
        if (!whole || !first) return out;
        for (const std::string& w : rareCandidates()) {
            const long n = whole->count(w);
            if (n > 0 && n == first->count(w)) out.push_back(w);
            if (out.size() >= kRareSlots) break;
        }
        return out;
    }();
    return chosen;
}

// ---- SQLite FTS5 ----

#ifdef QEL_BENCH_SQLITE
std::string fts5Text(const Query& q) {
    auto quoted = [](const std::string& w) { return "\"" + w + "\""; };
    const auto& w = q.words;
    switch (q.kind) {
        case kTerm: return quoted(w[0]);
        case kAnd2: return quoted(w[0]) + " AND " + quoted(w[1]);
        case kOr3: return quoted(w[0]) + " OR " + quoted(w[1]) + " OR " + quoted(w[2]);
        case kPhrase: return "\"" + w[0] + " " + w[1] + "\"";
        case kNear: return "NEAR(" + quoted(w[0]) + " " + quoted(w[1]) + ", 4)";  // at most 4 words between
        default: return w[0] + "*";
    }
}

class Fts5Searcher {
public:
    bool open(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
        return sqlite3_prepare_v2(db_, "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT 10", -1, &top_,
                                  nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db_, "SELECT count(*) FROM t WHERE t MATCH ?1", -1, &count_, nullptr) == SQLITE_OK;
    }
    ~Fts5Searcher() {
        sqlite3_finalize(top_);
        sqlite3_finalize(count_);
        if (db_) sqlite3_close(db_);
    }
    long topTen(const std::string& q) {
        sqlite3_bind_text(top_, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        long n = 0;
        int rc;
        while ((rc = sqlite3_step(top_)) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(top_, 0));
            ++n;
        }
        sqlite3_reset(top_);
        return rc == SQLITE_DONE ? n : -1;
    }
    long count(const std::string& q) {
        sqlite3_bind_text(count_, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
        long n = sqlite3_step(count_) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(count_, 0)) : -1;
        sqlite3_reset(count_);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* top_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
};

Fts5Searcher* fts5Searcher() {
    static std::unique_ptr<Fts5Searcher> s = [] {
        auto f = std::make_unique<Fts5Searcher>();
        if (!results().indexed[kFts5][kWhole] || !f->open(indexDir(kFts5, kWhole) + "/fts.db")) f.reset();
        return f;
    }();
    return s.get();
}
#endif

// ---- Xapian ----

#ifdef QEL_BENCH_XAPIAN
Xapian::Query xapianQuery(const Query& q) {
    const auto& w = q.words;
    switch (q.kind) {
        case kTerm: return Xapian::Query(w[0]);
        case kAnd2: return Xapian::Query(Xapian::Query::OP_AND, Xapian::Query(w[0]), Xapian::Query(w[1]));
        case kOr3: {
            std::vector<Xapian::Query> v{Xapian::Query(w[0]), Xapian::Query(w[1]), Xapian::Query(w[2])};
            return Xapian::Query(Xapian::Query::OP_OR, v.begin(), v.end());
        }
        case kPhrase: {
            std::vector<Xapian::Query> v{Xapian::Query(w[0]), Xapian::Query(w[1])};
            return Xapian::Query(Xapian::Query::OP_PHRASE, v.begin(), v.end(), 2);
        }
        case kNear: {
            // Both within a window of six positions: at most four between.
            std::vector<Xapian::Query> v{Xapian::Query(w[0]), Xapian::Query(w[1])};
            return Xapian::Query(Xapian::Query::OP_NEAR, v.begin(), v.end(), 6);
        }
        default: return Xapian::Query(Xapian::Query::OP_WILDCARD, w[0]);
    }
}

class XapianSearcher {
public:
    bool open(const std::string& dir) {
        try {
            db_ = Xapian::Database(dir);
            documents_ = db_.get_doccount();
            return documents_ > 0;
        } catch (const Xapian::Error&) {
            return false;
        }
    }
    long topTen(const Query& query) {
        try {
            Xapian::Enquire e(db_);
            e.set_query(xapianQuery(query));
            Xapian::MSet m = e.get_mset(0, 10);
            long n = 0;
            for (auto it = m.begin(); it != m.end(); ++it, ++n) benchmark::DoNotOptimize(*it);
            return n;
        } catch (const Xapian::Error&) {
            return -1;
        }
    }
    // Every document is checked, so the count is exact; no ranking.
    long count(const Query& query) {
        try {
            Xapian::Enquire e(db_);
            e.set_query(xapianQuery(query));
            e.set_weighting_scheme(Xapian::BoolWeight());
            Xapian::MSet m = e.get_mset(0, 0, documents_);
            if (m.get_matches_lower_bound() != m.get_matches_upper_bound()) return -1;
            return static_cast<long>(m.get_matches_estimated());
        } catch (const Xapian::Error&) {
            return -1;
        }
    }

private:
    Xapian::Database db_;
    Xapian::doccount documents_ = 0;
};

XapianSearcher* xapianSearcher() {
    static std::unique_ptr<XapianSearcher> s = [] {
        auto x = std::make_unique<XapianSearcher>();
        if (!results().indexed[kXapian][kWhole] || !x->open(indexDir(kXapian, kWhole))) x.reset();
        return x;
    }();
    return s.get();
}
#endif

// ---- the benchmarks ----

void BM_Index(benchmark::State& state, Engine engine, Part part) {
    const qelbench::Corpus& c = corpus();
    const std::string dir = indexDir(engine, part);
    const size_t files = filesOf(part);
    running() = std::string("indexing ") + kEngineNames[engine] + " " + kPartNames[part];
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        Outcome o;
        if (engine == kQel) o = qelbench::inChild([&] { return qelbench::indexWithQel(dir, files); });
#ifdef QEL_BENCH_SQLITE
        if (engine == kFts5) o = qelbench::inChild([&] { return qelbench::indexWithFts5(dir + "/fts.db", files); });
#endif
#ifdef QEL_BENCH_XAPIAN
        if (engine == kXapian) o = qelbench::inChild([&] { return qelbench::indexWithXapian(dir, files); });
#endif
        if (!o.ok) return fail(state, "the engine failed");
        state.SetIterationTime(o.seconds);
        results().indexing[engine][part] = o;
        results().indexed[engine][part] = true;
        const double bytes = static_cast<double>(c.bytesOf(files));
        state.counters["MB/s"] = bytes / 1e6 / o.seconds;
        state.counters["peakRSS_MB"] = o.peakKb / 1024.0;
        state.counters["index/text"] = static_cast<double>(o.indexBytes) / bytes;
        state.counters["files"] = static_cast<double>(files);
    }
    // Only the peers' indexes of the whole corpus are searched; this
    // library searches a database made through its C interface.
    if (part != kWhole || engine == kQel) std::filesystem::remove_all(dir);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs one query form: once before timing, then as often as the benchmark
// wants; the mean of the timed runs goes to *elapsed and *cpu. A failed
// run, or a timed run whose answer differs from the first, fails the
// benchmark (and the run): -1.
template <typename Fn>
long timeQuery(benchmark::State& state, Fn fn, double* elapsed, double* cpu) {
    const long first = fn();
    if (first < 0) {
        fail(state, "the query failed" + (lastMessage().empty() ? std::string() : ": " + lastMessage()));
        return -1;
    }
    long n = first;
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    for (auto _ : state) {
        n = fn();
        if (n != first) break;
        benchmark::DoNotOptimize(n);
    }
    const double c1 = threadCpuSeconds();
    auto t1 = std::chrono::steady_clock::now();
    if (n != first) {
        fail(state, "the query answered " + std::to_string(n) + ", its first run " + std::to_string(first));
        return -1;
    }
    if (state.iterations() > 0) {
        const double runs = static_cast<double>(state.iterations());
        *elapsed = std::chrono::duration<double>(t1 - t0).count() / runs;
        *cpu = (c1 - c0) / runs;
    }
    return first;
}

void BM_Query(benchmark::State& state, Engine engine, int index, Query query, int form) {
    Results& r = results();
    double elapsed = 0, cpu = 0;
    long n = -1;
    running() = std::string(form == 0 ? "top-10 " : "count ") + kEngineNames[engine] + " " + describe(query);
    if (engine == kQel) {
        QelDatabase* d = qelDatabase(kWholeBase);
        if (!d) return fail(state, "no database of this library");
        const std::string text = qelText(query);
        state.SetLabel(text);
        if (form == 0)
            n = timeQuery(state, [&] { return d->topTen(text); }, &elapsed, &cpu);
        else
            n = timeQuery(state, [&] { return d->count(text); }, &elapsed, &cpu);
    }
#ifdef QEL_BENCH_SQLITE
    if (engine == kFts5) {
        Fts5Searcher* s = fts5Searcher();
        if (!s) return fail(state, "no FTS5 index");
        const std::string text = fts5Text(query);
        state.SetLabel(text);
        if (form == 0)
            n = timeQuery(state, [&] { return s->topTen(text); }, &elapsed, &cpu);
        else
            n = timeQuery(state, [&] { return s->count(text); }, &elapsed, &cpu);
    }
#endif
#ifdef QEL_BENCH_XAPIAN
    if (engine == kXapian) {
        XapianSearcher* s = xapianSearcher();
        if (!s) return fail(state, "no Xapian index");
        state.SetLabel(describe(query));
        if (form == 0)
            n = timeQuery(state, [&] { return s->topTen(query); }, &elapsed, &cpu);
        else
            n = timeQuery(state, [&] { return s->count(query); }, &elapsed, &cpu);
    }
#endif
    if (n < 0) return;
    r.latency[engine][form][index] = elapsed;
    r.cpu[engine][form][index] = cpu;
    if (form == 1) r.hits[engine][index] = n;
    state.counters[form == 0 ? "rows" : "count"] = static_cast<double>(n);
}

// A rare word on one of this library's databases.
void BM_Rare(benchmark::State& state, Base base, int slot, int form) {
    running() = std::string(form == 0 ? "top-10 " : "count ") + "rare word " + std::to_string(slot) + " on " +
                kBaseNames[base];
    const std::vector<std::string>& words = rareWords();
    if (static_cast<size_t>(slot) >= words.size()) {
        if (slot == 0) fail(state, "no rare word with the same hits on both databases");
        else state.SkipWithError("fewer rare words");
        return;
    }
    QelDatabase* d = qelDatabase(base);
    if (!d) return fail(state, "no database of this library");
    const std::string& w = words[static_cast<size_t>(slot)];
    state.SetLabel(w);
    double elapsed = 0, cpu = 0;
    long n = form == 0 ? timeQuery(state, [&] { return d->topTen(w); }, &elapsed, &cpu)
                       : timeQuery(state, [&] { return d->count(w); }, &elapsed, &cpu);
    if (n < 0) return;
    results().rareCpu[base][form][slot] = cpu;
    state.counters["hits"] = static_cast<double>(n);
}

bool engineBuilt(Engine e) {
#ifndef QEL_BENCH_SQLITE
    if (e == kFts5) return false;
#endif
#ifndef QEL_BENCH_XAPIAN
    if (e == kXapian) return false;
#endif
    (void)e;
    return true;
}

// ---- the summary ----

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string cell(double v, const char* format) {
    if (v <= 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

void summary(const std::vector<Query>& queries) {
    const Results& r = results();
    const qelbench::Corpus& c = corpus();
    double load[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = 0;
        std::fclose(f);
    }
    std::printf("\n==== side by side: %s, %zu files, %.2f MB of text; load average %.2f %.2f %.2f ====\n",
                std::getenv("QEL_BENCH_CORPUS_SHOWN"), c.names.size(), c.bytes / 1e6, load[0], load[1], load[2]);
    std::printf("%-24s %10s %10s %10s %10s %10s\n", "indexing", "qel", "fts5", "xapian", "qel/fts5", "qel/xapian");
    auto row = [&](const char* name, auto value, const char* format) {
        double v[kEngines];
        for (int e = 0; e < kEngines; ++e) v[e] = value(static_cast<Engine>(e));
        std::printf("%-24s %10s %10s %10s %10s %10s\n", name, cell(v[0], format).c_str(),
                    cell(v[1], format).c_str(), cell(v[2], format).c_str(),
                    cell(v[1] > 0 ? v[0] / v[1] : 0, "%.2f").c_str(), cell(v[2] > 0 ? v[0] / v[2] : 0, "%.2f").c_str());
    };
    auto whole = [&](Engine e) -> const Outcome* {
        return r.indexed[e][kWhole] && r.indexing[e][kWhole].ok ? &r.indexing[e][kWhole] : nullptr;
    };
    if (reused()) {
        std::printf("(indexes of an earlier run: indexing not measured)\n");
    } else {
        row("MB/s (whole)", [&](Engine e) { auto o = whole(e); return o ? c.bytes / 1e6 / o->seconds : 0.0; },
            "%.2f");
        row("MB/s of CPU time", [&](Engine e) { auto o = whole(e); return o ? c.bytes / 1e6 / o->cpuSeconds : 0.0; },
            "%.2f");
        row("peak RSS MB (whole)", [&](Engine e) { auto o = whole(e); return o ? o->peakKb / 1024.0 : 0.0; },
            "%.1f");
        row("index/text (whole)",
            [&](Engine e) { auto o = whole(e); return o ? static_cast<double>(o->indexBytes) / c.bytes : 0.0; },
            "%.3f");
        for (int p = 0; p < kParts; ++p) {
            std::string t = std::string(kPartNames[p]) + " seconds";
            row(t.c_str(), [&](Engine e) { return r.indexed[e][p] ? r.indexing[e][p].seconds : 0.0; }, "%.3f");
            t = std::string(kPartNames[p]) + " index MB";
            row(t.c_str(), [&](Engine e) { return r.indexed[e][p] ? r.indexing[e][p].indexBytes / 1e6 : 0.0; },
                "%.2f");
        }
    }
    // Medians per kind (and over all queries, kind kKinds) of the per-query
    // times, elapsed and CPU (the goals).
    double med[kKinds + 1][2][kEngines] = {};
    for (int source = 0; source < 2; ++source) {
        std::printf("%-24s %10s %10s %10s %10s %10s\n",
                    source == 0 ? "queries (median, us)" : "queries (median CPU us)", "qel", "fts5", "xapian",
                    "qel/fts5", "qel/xapian");
        for (int k = 0; k <= kKinds; ++k)
            for (int form = 0; form < 2; ++form) {
                for (int e = 0; e < kEngines; ++e) {
                    const std::map<int, double>& times = source == 0 ? r.latency[e][form] : r.cpu[e][form];
                    std::vector<double> v;
                    for (size_t i = 0; i < queries.size(); ++i) {
                        if (k < kKinds && queries[i].kind != k) continue;
                        auto it = times.find(static_cast<int>(i));
                        if (it != times.end()) v.push_back(it->second * 1e6);
                    }
                    med[k][form][e] = median(v);
                }
                std::string t = std::string(k < kKinds ? kKindNames[k] : "all") + (form == 0 ? " top-10" : " count");
                row(t.c_str(), [&](Engine e) { return med[k][form][e]; }, "%.1f");
            }
    }
    // The goals, on one core (CPU time; elapsed time above).
    auto yes = [](bool b) { return b ? "met" : "NOT met"; };
    const Outcome *q = whole(kQel), *f = whole(kFts5);
    if (q && f)
        std::printf("goal indexing >= 1.5 x FTS5 MB/s: %.2f x (elapsed %.2f x), %s\n", f->cpuSeconds / q->cpuSeconds,
                    f->seconds / q->seconds, yes(f->cpuSeconds / q->cpuSeconds >= 1.5));
    if (q)
        std::printf("goal index <= 0.30 x text: %.3f, %s\n", static_cast<double>(q->indexBytes) / c.bytes,
                    yes(static_cast<double>(q->indexBytes) / c.bytes <= 0.30));
    for (int k = 0; k <= kKinds; ++k) {
        const char* name = k < kKinds ? kKindNames[k] : "all";
        if (med[k][0][kXapian] > 0 && med[k][0][kQel] > 0)
            std::printf("goal %-6s top-10 below Xapian's: %.2f x, %s\n", name, med[k][0][kQel] / med[k][0][kXapian],
                        yes(med[k][0][kQel] < med[k][0][kXapian]));
        if (med[k][1][kFts5] > 0 && med[k][1][kQel] > 0)
            std::printf("goal %-6s count below FTS5's:    %.2f x, %s\n", name, med[k][1][kQel] / med[k][1][kFts5],
                        yes(med[k][1][kQel] < med[k][1][kFts5]));
    }
    // Few hits: the whole corpus's database against its first files'.
    const std::vector<std::string>& rare = c.names.size() > 2 * kFirstFiles ? rareWords() : std::vector<std::string>();
    if (!rare.empty()) {
        std::printf("%-24s %9s %12s %12s %9s %12s %12s %9s\n", "few hits (CPU us)", "hits", "top-10 whole",
                    "first 1000", "ratio", "count whole", "first 1000", "ratio");
        double worst = 0;
        for (size_t i = 0; i < rare.size(); ++i) {
            double v[kBases][2] = {};
            for (int b = 0; b < kBases; ++b)
                for (int form = 0; form < 2; ++form) {
                    auto it = r.rareCpu[b][form].find(static_cast<int>(i));
                    v[b][form] = it == r.rareCpu[b][form].end() ? 0 : it->second * 1e6;
                }
            const double ratio0 = v[1][0] > 0 ? v[0][0] / v[1][0] : 0, ratio1 = v[1][1] > 0 ? v[0][1] / v[1][1] : 0;
            worst = std::max({worst, ratio0, ratio1});
            QelDatabase* d = qelDatabase(kWholeBase);
            std::printf("%-24s %9ld %12s %12s %9s %12s %12s %9s\n", rare[i].c_str(), d ? d->count(rare[i]) : -1L,
                        cell(v[0][0], "%.1f").c_str(), cell(v[1][0], "%.1f").c_str(), cell(ratio0, "%.2f").c_str(),
                        cell(v[0][1], "%.1f").c_str(), cell(v[1][1], "%.1f").c_str(), cell(ratio1, "%.2f").c_str());
        }
        std::printf("goal few hits within 2 x of the first %zu files' database: %.2f x, %s\n", kFirstFiles, worst,
                    yes(worst > 0 && worst <= 2));
    }
    std::printf("%-44s %9s %9s %9s %10s %10s %10s %10s\n", "query (matching documents; CPU us)", "qel", "fts5",
                "xapian", "qel top10", "xap top10", "qel count", "fts count");
    for (size_t i = 0; i < queries.size(); ++i) {
        auto hits = [&](Engine e) {
            auto it = r.hits[e].find(static_cast<int>(i));
            return it == r.hits[e].end() ? std::string("-") : std::to_string(it->second);
        };
        auto us = [&](Engine e, int form) {
            auto it = r.cpu[e][form].find(static_cast<int>(i));
            return cell(it == r.cpu[e][form].end() ? 0 : it->second * 1e6, "%.1f");
        };
        std::printf("%-44s %9s %9s %9s %10s %10s %10s %10s\n", describe(queries[i]).c_str(), hits(kQel).c_str(),
                    hits(kFts5).c_str(), hits(kXapian).c_str(), us(kQel, 0).c_str(), us(kXapian, 0).c_str(),
                    us(kQel, 1).c_str(), us(kFts5, 1).c_str());
    }
    for (const std::string& why : r.failures) std::printf("FAILED %s\n", why.c_str());
}

// Each query's counts (ranked and not) and ten best documents with their
// scores on this library, appended to the dump under the corpus's name, to
// compare runs of two builds; QEL_BENCH_REPEAT=n runs the set n times over
// first (a fixed amount of work, for counting instructions). False when a
// query fails.
bool dumpResults(const std::string& file, const std::string& corpusName, const std::vector<Query>& queries) {
    QelDatabase* d = qelDatabase(kWholeBase);
    if (!d) return false;
    const char* repeat = std::getenv("QEL_BENCH_REPEAT");
    for (int k = 1; repeat && k < std::atoi(repeat); ++k)
        for (const Query& q : queries) {
            benchmark::DoNotOptimize(d->topTen(qelText(q)));
            benchmark::DoNotOptimize(d->count(qelText(q)));
        }
    FILE* f = std::fopen(file.c_str(), "a");
    if (!f) return false;
    bool ok = true;
    auto line = [&](const std::string& label, QelDatabase* db, const std::string& text) {
        std::vector<std::pair<int32_t, int32_t>> top;
        const long n = db->topTen(text, &top);
        const long plain = db->count(text);
        if (n < 0 || plain < 0) ok = false;
        std::fprintf(f, "%s\t%s\t%ld\t%ld\t", label.c_str(), text.c_str(), n, plain);
        for (const auto& [doc, score] : top) std::fprintf(f, " %d:%d", doc, score);
        std::fprintf(f, "\n");
    };
    for (const Query& q : queries) line(corpusName, d, qelText(q));
    if (corpus().names.size() > 2 * kFirstFiles)
        for (int b = 0; b < kBases; ++b)
            if (QelDatabase* db = qelDatabase(static_cast<Base>(b)))
                for (const std::string& w : rareWords()) line(corpusName + " " + kBaseNames[b], db, w);
    std::fclose(f);
    return ok;
}

// Everything for one corpus, in the child process that runs it: 0 when
// every step succeeded.
int runCorpus(const std::string& dir, const std::string& dump) {
    qelbench::useCorpus(dir);
    const std::string name = std::filesystem::path(dir).filename().string();
    setenv("QEL_BENCH_CORPUS_SHOWN", dir.c_str(), 1);
    if (corpus().names.empty()) {
        std::fprintf(stderr, "no corpus in %s: run /work/shared/bench/corpus.sh (and corpus-small.sh)\n", dir.c_str());
        return 1;
    }
    const char* kept = std::getenv("QEL_BENCH_INDEXES");
    if (kept && *kept) {
        root() = std::string(kept) + "/" + name;
        std::filesystem::create_directories(root());
        reused() = std::filesystem::exists(root() + "/ready");
    } else {
        root() = qelbench::scratch("qel-sidebyside");
    }
    if (root().empty()) return 1;
    const QuerySet set = makeQueriesInChild();
    const std::vector<Query>& queries = set.queries;
    rareCandidates() = set.rare;
    if (queries.size() != 30) {
        std::fprintf(stderr, "the query set could not be made\n");
        return 1;
    }
    if (reused()) {
        for (int e = 0; e < kEngines; ++e) results().indexed[e][kWhole] = true;
    } else {
        for (int e = 0; e < kEngines; ++e) {
            if (!engineBuilt(static_cast<Engine>(e))) continue;
            for (int p = 0; p < kParts; ++p) {
                std::string n = std::string("index/") + kEngineNames[e] + "/" + kPartNames[p];
                benchmark::RegisterBenchmark(n.c_str(), BM_Index, static_cast<Engine>(e), static_cast<Part>(p))
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    const char* env = std::getenv("QEL_BENCH_QUERY_TIME");
    const double minTime = env && std::atof(env) > 0 ? std::atof(env) : 0.2;
    for (int form = 0; form < 2; ++form)
        for (int e = 0; e < kEngines; ++e) {
            if (!engineBuilt(static_cast<Engine>(e))) continue;
            for (size_t i = 0; i < queries.size(); ++i) {
                std::string n = std::string(form == 0 ? "top10/" : "count/") + kEngineNames[e] + "/" +
                                kKindNames[queries[i].kind] + "/" + std::to_string(i % 5);
                benchmark::RegisterBenchmark(n.c_str(), BM_Query, static_cast<Engine>(e), static_cast<int>(i),
                                             queries[i], form)
                    ->MinTime(minTime)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    if (corpus().names.size() > 2 * kFirstFiles)
        for (int form = 0; form < 2; ++form)
            for (int b = 0; b < kBases; ++b)
                for (int slot = 0; slot < kRareSlots; ++slot) {
                    std::string n = std::string(form == 0 ? "rare-top10/" : "rare-count/") + kBaseNames[b] + "/" +
                                    std::to_string(slot);
                    benchmark::RegisterBenchmark(n.c_str(), BM_Rare, static_cast<Base>(b), slot, form)
                        ->MinTime(minTime)
                        ->Unit(benchmark::kMicrosecond);
                }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary(queries);
    bool ok = results().failures.empty();
    if (!dump.empty() && !dumpResults(dump, name, queries)) {
        std::printf("FAILED the dump of this library's results\n");
        ok = false;
    }
    if (ok && kept && *kept && !reused()) std::ofstream(root() + "/ready") << "1\n";
    if (!(kept && *kept)) {
        if (!std::getenv("QEL_BENCH_KEEP"))
            std::filesystem::remove_all(root());
        else
            std::printf("indexes kept in %s\n", root().c_str());
    }
    std::fflush(nullptr);
    return ok ? 0 : 1;
}

// The lines of a file.
std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> corpora;
    if (const char* one = std::getenv("QEL_BENCH_CORPUS"); one && *one)
        corpora.push_back(one);
    else
        corpora = {"/tmp/qel-corpus/pydoc", "/tmp/qel-corpus/pydoc-small"};
    const char* expect = std::getenv("QEL_BENCH_EXPECT");
    std::string dump = std::getenv("QEL_BENCH_DUMP") ? std::getenv("QEL_BENCH_DUMP") : "";
    const bool scratchDump = dump.empty() && expect && *expect;
    if (scratchDump) dump = "/tmp/qel-sidebyside-dump." + std::to_string(static_cast<long>(getpid()));
    if (!dump.empty()) std::ofstream(dump, std::ios::trunc).flush();
    int failed = 0;
    for (const std::string& dir : corpora) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) _exit(runCorpus(dir, dump));
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("FAILED the run over %s\n", dir.c_str());
            ++failed;
        }
    }
    if (expect && *expect) {
        const std::vector<std::string> want = linesOf(expect), got = linesOf(dump);
        long differences = 0;
        for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
            const std::string a = i < want.size() ? want[i] : "(none)", b = i < got.size() ? got[i] : "(none)";
            if (a == b) continue;
            if (++differences <= 20) std::printf("DIFFERENT from %s:\n  expected %s\n  got      %s\n", expect, a.c_str(), b.c_str());
        }
        std::printf("results %s the expected ones (%zu lines)\n", differences ? "DIFFER from" : "are identical to",
                    want.size());
        if (differences) ++failed;
        if (scratchDump) std::filesystem::remove(dump);
    }
    return failed ? 1 : 0;
}
