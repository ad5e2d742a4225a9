// This library beside SQLite FTS5 and Xapian (when their development files
// were found at configure time) over the benchmark corpus, in one run:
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
// and the exact number of matching documents. The summary gives the median
// per kind and this library's ratios to the peers.
//
// Environment: QEL_BENCH_CORPUS (the corpus directory), QEL_BENCH_QUERY_TIME
// (the shortest time per query benchmark in seconds, 0.2 by default),
// QEL_BENCH_KEEP (keep the indexes), QEL_BENCH_DUMP (a file for each
// query's count and ten best documents with their scores on this library) and
// QEL_BENCH_REPEAT (how often the dump runs the query set). The summary ends with each query's
// number of matching documents per engine (their word scanners differ a
// little). Run it pinned to one core (taskset -c N) for one-core figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "qel_searcher.h"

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

std::vector<Query> makeQueries() {
    std::unordered_map<std::string, int> df;
    std::unordered_map<std::string, int> pairs;
    std::vector<std::string> words;
    for (const std::string& name : corpus().names) {
        scanWords(qelbench::readFile(name), words);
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
        for (const std::string& w : seen) ++df[w];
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
    std::vector<Query> q;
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
    return q;
}

// The query set, worked out in a child process: reading the corpus and
// counting its words would otherwise leave the pages of this process
// resident, and every indexing child would inherit them into its peak
// resident size. One query a line: the kind's number, then the words.
std::vector<Query> makeQueriesInChild() {
    std::vector<Query> out;
    int fds[2];
    if (pipe(fds) != 0) return out;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        for (const Query& q : makeQueries()) {
            text += std::to_string(static_cast<int>(q.kind));
            for (const std::string& w : q.words) text += " " + w;
            text += "\n";
        }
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
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> parts;
        for (size_t p = at; p < end;) {
            size_t sp = text.find(' ', p);
            if (sp == std::string::npos || sp > end) sp = end;
            parts.push_back(text.substr(p, sp - p));
            p = sp + 1;
        }
        at = end + 1;
        if (parts.size() < 2) continue;
        int kind = std::atoi(parts[0].c_str());
        if (kind < 0 || kind >= kKinds) continue;
        out.push_back({static_cast<Kind>(kind), std::vector<std::string>(parts.begin() + 1, parts.end())});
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

struct Results {
    Outcome indexing[kEngines][kParts];
    bool indexed[kEngines][kParts] = {};
    // Seconds per run of query i, top ten (0) and count (1): elapsed, and
    // the thread's CPU time (steadier on a loaded machine).
    std::map<int, double> latency[kEngines][2];
    std::map<int, double> cpu[kEngines][2];
    std::map<int, long> hits[kEngines];
};
Results& results() {
    static Results r;
    return r;
}

std::string& root() {
    static std::string r = qelbench::scratch("qel-sidebyside");
    return r;
}
std::string indexDir(Engine e, Part p) { return root() + "/" + kEngineNames[e] + "-" + kPartNames[p]; }

size_t filesOf(Part p) {
    const size_t n = corpus().names.size();
    return p == kQuarter ? n / 4 : p == kHalf ? n / 2 : n;
}

// ---- this library's searching ----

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

using qelbench::QelSearcher;

QelSearcher* qelSearcher() {
    static std::unique_ptr<QelSearcher> s = [] {
        auto q = std::make_unique<QelSearcher>();
        if (!results().indexed[kQel][kWhole] ||
            !q->open(indexDir(kQel, kWhole), static_cast<int32_t>(corpus().names.size())))
            q.reset();
        return q;
    }();
    return s.get();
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
    if (c.names.empty()) {
        state.SkipWithError("no corpus (run the corpus script)");
        return;
    }
    const std::string dir = indexDir(engine, part);
    const size_t files = filesOf(part);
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
        if (!o.ok) {
            state.SkipWithError("the engine failed");
            return;
        }
        state.SetIterationTime(o.seconds);
        results().indexing[engine][part] = o;
        results().indexed[engine][part] = true;
        const double bytes = static_cast<double>(c.bytesOf(files));
        state.counters["MB/s"] = bytes / 1e6 / o.seconds;
        state.counters["peakRSS_MB"] = o.peakKb / 1024.0;
        state.counters["index/text"] = static_cast<double>(o.indexBytes) / bytes;
        state.counters["files"] = static_cast<double>(files);
    }
    // Only the whole corpus's index is searched.
    if (part != kWhole) std::filesystem::remove_all(dir);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs one query form on one engine: once before timing, then as often as
// the benchmark wants; the mean of the timed runs is kept.
template <typename Fn>
void timeQuery(benchmark::State& state, Engine engine, int query, int form, Fn fn) {
    long n = fn();
    if (n < 0) {
        state.SkipWithError("the query failed");
        return;
    }
    auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    for (auto _ : state) {
        n = fn();
        benchmark::DoNotOptimize(n);
    }
    const double c1 = threadCpuSeconds();
    auto t1 = std::chrono::steady_clock::now();
    if (state.iterations() > 0) {
        const double runs = static_cast<double>(state.iterations());
        results().latency[engine][form][query] = std::chrono::duration<double>(t1 - t0).count() / runs;
        results().cpu[engine][form][query] = (c1 - c0) / runs;
    }
    if (form == 1) results().hits[engine][query] = n;
    state.counters[form == 0 ? "rows" : "count"] = static_cast<double>(n);
}

void BM_Query(benchmark::State& state, Engine engine, int index, Query query, int form) {
    if (engine == kQel) {
        QelSearcher* s = qelSearcher();
        if (!s) {
            state.SkipWithError("no index of this library");
            return;
        }
        const std::string text = qelText(query);
        state.SetLabel(text);
        if (form == 0)
            timeQuery(state, engine, index, form, [&] { return s->top(text, 10); });
        else
            timeQuery(state, engine, index, form, [&] { return s->count(text); });
    }
#ifdef QEL_BENCH_SQLITE
    if (engine == kFts5) {
        Fts5Searcher* s = fts5Searcher();
        if (!s) {
            state.SkipWithError("no FTS5 index");
            return;
        }
        const std::string text = fts5Text(query);
        state.SetLabel(text);
        if (form == 0)
            timeQuery(state, engine, index, form, [&] { return s->topTen(text); });
        else
            timeQuery(state, engine, index, form, [&] { return s->count(text); });
    }
#endif
#ifdef QEL_BENCH_XAPIAN
    if (engine == kXapian) {
        XapianSearcher* s = xapianSearcher();
        if (!s) {
            state.SkipWithError("no Xapian index");
            return;
        }
        state.SetLabel(describe(query));
        if (form == 0)
            timeQuery(state, engine, index, form, [&] { return s->topTen(query); });
        else
            timeQuery(state, engine, index, form, [&] { return s->count(query); });
    }
#endif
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
    std::printf("\n==== side by side: %zu files, %.2f MB of text; load average %.2f %.2f %.2f ====\n",
                c.names.size(), c.bytes / 1e6, load[0], load[1], load[2]);
    std::printf("%-24s %10s %10s %10s %10s %10s\n", "indexing", "qel", "fts5", "xapian", "qel/fts5", "qel/xapian");
    auto row = [&](const char* name, auto value, const char* format) {
        double v[kEngines];
        for (int e = 0; e < kEngines; ++e) v[e] = value(static_cast<Engine>(e));
        std::printf("%-24s %10s %10s %10s %10s %10s\n", name, cell(v[0], format).c_str(),
                    cell(v[1], format).c_str(), cell(v[2], format).c_str(),
                    cell(v[1] > 0 ? v[0] / v[1] : 0, "%.2f").c_str(), cell(v[2] > 0 ? v[0] / v[2] : 0, "%.2f").c_str());
    };
    auto whole = [&](Engine e) -> const Outcome* {
        return r.indexed[e][kWhole] ? &r.indexing[e][kWhole] : nullptr;
    };
    row("MB/s (whole)", [&](Engine e) { auto o = whole(e); return o ? c.bytes / 1e6 / o->seconds : 0.0; }, "%.2f");
    row("MB/s of CPU time", [&](Engine e) { auto o = whole(e); return o ? c.bytes / 1e6 / o->cpuSeconds : 0.0; },
        "%.2f");
    row("peak RSS MB (whole)", [&](Engine e) { auto o = whole(e); return o ? o->peakKb / 1024.0 : 0.0; }, "%.1f");
    row("index/text (whole)",
        [&](Engine e) { auto o = whole(e); return o ? static_cast<double>(o->indexBytes) / c.bytes : 0.0; }, "%.3f");
    for (int p = 0; p < kParts; ++p) {
        std::string t = std::string(kPartNames[p]) + " seconds";
        row(t.c_str(), [&](Engine e) { return r.indexed[e][p] ? r.indexing[e][p].seconds : 0.0; }, "%.3f");
        t = std::string(kPartNames[p]) + " index MB";
        row(t.c_str(), [&](Engine e) { return r.indexed[e][p] ? r.indexing[e][p].indexBytes / 1e6 : 0.0; }, "%.2f");
    }
    // Medians per kind of the per-query times, elapsed (the table) and CPU
    // (the goals).
    double med[kKinds][2][kEngines] = {};
    for (int source = 0; source < 2; ++source) {
        std::printf("%-24s %10s %10s %10s %10s %10s\n",
                    source == 0 ? "queries (median, us)" : "queries (median CPU us)", "qel", "fts5", "xapian",
                    "qel/fts5", "qel/xapian");
        for (int k = 0; k < kKinds; ++k)
            for (int form = 0; form < 2; ++form) {
                for (int e = 0; e < kEngines; ++e) {
                    const std::map<int, double>& times = source == 0 ? r.latency[e][form] : r.cpu[e][form];
                    std::vector<double> v;
                    for (size_t i = 0; i < queries.size(); ++i) {
                        if (queries[i].kind != k) continue;
                        auto it = times.find(static_cast<int>(i));
                        if (it != times.end()) v.push_back(it->second * 1e6);
                    }
                    med[k][form][e] = median(v);
                }
                std::string t = std::string(kKindNames[k]) + (form == 0 ? " top-10" : " count");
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
    for (int k = 0; k < kKinds; ++k) {
        if (med[k][0][kXapian] > 0 && med[k][0][kQel] > 0)
            std::printf("goal %-6s top-10 below Xapian's: %.2f x, %s\n", kKindNames[k],
                        med[k][0][kQel] / med[k][0][kXapian], yes(med[k][0][kQel] < med[k][0][kXapian]));
        if (med[k][1][kFts5] > 0 && med[k][1][kQel] > 0)
            std::printf("goal %-6s count below FTS5's:    %.2f x, %s\n", kKindNames[k],
                        med[k][1][kQel] / med[k][1][kFts5], yes(med[k][1][kQel] < med[k][1][kFts5]));
    }
    std::printf("%-44s %9s %9s %9s\n", "query (matching documents)", "qel", "fts5", "xapian");
    for (size_t i = 0; i < queries.size(); ++i) {
        auto hits = [&](Engine e) {
            auto it = r.hits[e].find(static_cast<int>(i));
            return it == r.hits[e].end() ? std::string("-") : std::to_string(it->second);
        };
        std::printf("%-44s %9s %9s %9s\n", describe(queries[i]).c_str(), hits(kQel).c_str(), hits(kFts5).c_str(),
                    hits(kXapian).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (corpus().names.empty()) {
        std::fprintf(stderr, "no corpus: run /work/shared/bench/corpus.sh or set QEL_BENCH_CORPUS\n");
        return 1;
    }
    if (root().empty()) return 1;
    const std::vector<Query> queries = makeQueriesInChild();
    if (queries.size() != 30) {
        std::fprintf(stderr, "the query set could not be made\n");
        return 1;
    }
    for (int e = 0; e < kEngines; ++e) {
        if (!engineBuilt(static_cast<Engine>(e))) continue;
        for (int p = 0; p < kParts; ++p) {
            std::string name = std::string("index/") + kEngineNames[e] + "/" + kPartNames[p];
            benchmark::RegisterBenchmark(name.c_str(), BM_Index, static_cast<Engine>(e), static_cast<Part>(p))
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    const char* env = std::getenv("QEL_BENCH_QUERY_TIME");
    const double minTime = env && std::atof(env) > 0 ? std::atof(env) : 0.2;
    for (int form = 0; form < 2; ++form)
        for (int e = 0; e < kEngines; ++e) {
            if (!engineBuilt(static_cast<Engine>(e))) continue;
            for (size_t i = 0; i < queries.size(); ++i) {
                std::string name = std::string(form == 0 ? "top10/" : "count/") + kEngineNames[e] + "/" +
                                   kKindNames[queries[i].kind] + "/" + std::to_string(i % 5);
                benchmark::RegisterBenchmark(name.c_str(), BM_Query, static_cast<Engine>(e), static_cast<int>(i),
                                             queries[i], form)
                    ->MinTime(minTime)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary(queries);
    // Each query's count and ten best documents on this library, to
    // compare runs of two builds; QEL_BENCH_REPEAT=n runs the set n times
    // over (a fixed amount of work, for counting instructions).
    if (const char* dump = std::getenv("QEL_BENCH_DUMP"); dump && *dump)
        if (QelSearcher* s = qelSearcher())
            if (FILE* f = std::fopen(dump, "w")) {
                const char* r = std::getenv("QEL_BENCH_REPEAT");
                for (int k = 1; r && k < std::atoi(r); ++k)
                    for (const Query& q : queries) {
                        benchmark::DoNotOptimize(s->top(qelText(q), 10));
                        benchmark::DoNotOptimize(s->count(qelText(q)));
                    }
                for (const Query& q : queries) {
                    std::vector<int32_t> top, scores;
                    long n = s->top(qelText(q), 10, &top, &scores);
                    std::fprintf(f, "%s\t%ld\t%ld", qelText(q).c_str(), n, s->count(qelText(q)));
                    for (int32_t d : top) std::fprintf(f, " %d", d);
                    std::fprintf(f, "\t");
                    for (int32_t v : scores) std::fprintf(f, " %d", v);
                    std::fprintf(f, "\n");
                }
                std::fclose(f);
            }
    if (!std::getenv("QEL_BENCH_KEEP"))
        std::filesystem::remove_all(root());
    else
        std::printf("indexes kept in %s\n", root().c_str());
    return 0;
}
