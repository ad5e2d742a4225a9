// Indexing as a client does it, beside SQLite FTS5, in one run: a new
// database made through the C interface with its defaults (sCreateDB with a
// zeroed status), every file of a corpus added by sAddFileDB in name order
// in one update transaction, processed and committed. Two corpora: the
// benchmark corpus (QEL_BENCH_CORPUS, /tmp/qel-corpus/pydoc) and the
// many-small-documents one (QEL_BENCH_SMALL_CORPUS,
// /tmp/qel-corpus/pydoc-small); a missing one is left out.
//
// Each engine runs in a child process of its own (its peak resident size is
// its own). Besides the defaults this library also runs with the indexer's
// tier width (system string 296) set to each value of QEL_BENCH_TIERS
// (comma-separated, "16" by default; "" for none), so that a default can be
// judged in the same run. Figures are of processor time: MB/s, the time and
// the index bytes per document, the index size to the text and the peak
// resident size; the summary gives the medians of the repetitions
// (QEL_BENCH_REPEAT, 3 by default) and the ratios to FTS5. Run it pinned to
// one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/systemstrings.h"
#include "qel/system_strings.h"
#include "qel25m.h"

namespace {

struct Named {
    const char* name;
    qelbench::Corpus files;
};

std::vector<Named>& corpora() {
    static std::vector<Named> all = [] {
        std::vector<Named> out;
        auto add = [&](const char* name, const char* env, const char* fallback) {
            const char* e = std::getenv(env);
            qelbench::Corpus c = qelbench::loadCorpus(e && *e ? e : fallback);
            if (!c.names.empty()) out.push_back({name, std::move(c)});
        };
        add("benchmark", "QEL_BENCH_CORPUS", "/tmp/qel-corpus/pydoc");
        add("small-docs", "QEL_BENCH_SMALL_CORPUS", "/tmp/qel-corpus/pydoc-small");
        return out;
    }();
    return all;
}

// The system strings as installed, with the tier width replaced.
std::map<long, std::string>& strings() {
    static std::map<long, std::string> s;
    return s;
}
const char* overridden(long n) {
    auto it = strings().find(n);
    return it == strings().end() ? nullptr : it->second.c_str();
}
int noAuditing() { return 0; }
void setTierWidth(long width) {
    for (long n = 0; n < 2000; ++n)
        if (const char* s = vkstring(n); s && *s) strings()[n] = s;
    strings()[296] = std::to_string(width);
    vkSetSystemStringSource(&overridden, &noAuditing);
}

void quiet(char* text) {
    if (std::getenv("QEL_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", text);
}

// This library over the corpus through the C interface; tier 0: as
// installed.
qelbench::Outcome indexWithCapi(const qelbench::Corpus& c, const std::string& dir, long tier) {
    qelbench::Outcome o;
    const std::string tmp = dir + "/tmp", db = dir + "/db";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(db);
    const double c0 = qelbench::processCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    sENVtag r{};
    r.version = QEL_INTERFACE_VERSION;
    r.internalMsg = quiet;
    r.warnMsg = quiet;
    r.infoMsg = quiet;
    QelEnvironment* env = sInit(QEL_BENCH_LIBDIR, nullptr, tmp.c_str(), &r);
    if (!env) return o;
    if (tier > 0) setTierWidth(tier);
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    std::snprintf(st.name, sizeof st.name, "corpus");
    std::snprintf(st.path, sizeof st.path, "%s/corpus", db.c_str());
    if (sCreateDB(env, nullptr, &st) != 1) return o;
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
    if (!t) return o;
    for (const std::string& name : c.names)
        if (sAddFileDB(t, name.c_str()) != 1) {
            std::fprintf(stderr, "cannot index %s\n", name.c_str());
            return o;
        }
    sTRANSSTATtag stats;
    if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return o;
    if (sCloseDB(st.db) != 1) return o;
    o.cpuSeconds = qelbench::processCpuSeconds() - c0;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.indexBytes = qelbench::treeBytes(db);
    o.ok = 1;
    return o;
}


struct Engine {
    std::string name;
    long tier;  // this library: 0 as installed, else the tier width; -1: FTS5
};

std::vector<Engine> engines() {
    std::vector<Engine> out{{"qel", 0}};
    const char* env = std::getenv("QEL_BENCH_TIERS");
    std::string tiers = env ? env : "16";
    for (size_t at = 0; at < tiers.size();) {
        size_t comma = tiers.find(',', at);
        if (comma == std::string::npos) comma = tiers.size();
        const long w = std::strtol(tiers.substr(at, comma - at).c_str(), nullptr, 10);
        if (w >= 2) out.push_back({"qel-tier" + std::to_string(w), w});
        at = comma + 1;
    }
#ifdef QEL_BENCH_SQLITE
    out.push_back({"fts5", -1});
#endif
    return out;
}

// Every repetition's outcome per corpus and engine.
std::map<std::string, std::map<std::string, std::vector<qelbench::Outcome>>>& results() {
    static std::map<std::string, std::map<std::string, std::vector<qelbench::Outcome>>> r;
    return r;
}

void BM_IndexCorpus(benchmark::State& state, size_t corpus, Engine engine) {
    const Named& c = corpora()[corpus];
    for (auto _ : state) {
        const std::string dir = qelbench::scratch("qel-capi-index-bench");
        qelbench::Outcome o;
        if (engine.tier >= 0) o = qelbench::inChild([&] { return indexWithCapi(c.files, dir, engine.tier); });
#ifdef QEL_BENCH_SQLITE
        else o = qelbench::inChild([&] {
            return qelbench::indexWithFts5(dir + "/fts.db", c.files.names.size(), nullptr, c.files);
        });
#endif
        std::filesystem::remove_all(dir);
        if (!o.ok) {
            state.SkipWithError("the engine failed");
            return;
        }
        state.SetIterationTime(o.cpuSeconds);
        results()[c.name][engine.name].push_back(o);
        const double bytes = static_cast<double>(c.files.bytes), docs = static_cast<double>(c.files.names.size());
        state.counters["MB/s"] = bytes / 1e6 / o.cpuSeconds;
        state.counters["us/doc"] = o.cpuSeconds * 1e6 / docs;
        state.counters["B/doc"] = static_cast<double>(o.indexBytes) / docs;
        state.counters["index/text"] = static_cast<double>(o.indexBytes) / bytes;
        state.counters["peakRSS_MB"] = o.peakKb / 1024.0;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printSummary() {
    std::printf("\n%-11s %-10s %8s %9s %8s %10s %8s %10s\n", "corpus", "engine", "MB/s", "us/doc", "B/doc",
                "index/text", "peak MB", "MB/s/fts5");
    for (const Named& c : corpora()) {
        auto& byEngine = results()[c.name];
        auto rate = [&](const std::string& e) {
            std::vector<double> v;
            for (const auto& o : byEngine[e]) v.push_back(static_cast<double>(c.files.bytes) / 1e6 / o.cpuSeconds);
            return median(v);
        };
        const double fts = byEngine.count("fts5") ? rate("fts5") : 0;
        for (const Engine& e : engines()) {
            const auto& runs = byEngine[e.name];
            if (runs.empty()) continue;
            std::vector<double> cpu, peak;
            for (const auto& o : runs) {
                cpu.push_back(o.cpuSeconds);
                peak.push_back(o.peakKb / 1024.0);
            }
            const double docs = static_cast<double>(c.files.names.size());
            const double bytes = static_cast<double>(runs.back().indexBytes);
            std::printf("%-11s %-10s %8.2f %9.1f %8.0f %10.3f %8.1f %10.2f\n", c.name, e.name.c_str(), rate(e.name),
                        median(cpu) * 1e6 / docs, bytes / docs, bytes / static_cast<double>(c.files.bytes),
                        median(peak), fts > 0 ? rate(e.name) / fts : 0.0);
        }
        std::printf("%-11s %zu files, %.1f MB\n", c.name, c.files.names.size(), c.files.bytes / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (corpora().empty()) {
        std::fprintf(stderr, "no corpus: run /work/shared/bench/corpus.sh or corpus-small.sh\n");
        return 1;
    }
    const char* rep = std::getenv("QEL_BENCH_REPEAT");
    const int repeat = rep && std::atoi(rep) > 0 ? std::atoi(rep) : 3;
    // Repetitions go round the engines, so that a slow spell of the shared
    // machine falls on all of them alike.
    for (int r = 0; r < repeat; ++r)
        for (size_t i = 0; i < corpora().size(); ++i)
            for (const Engine& e : engines())
                benchmark::RegisterBenchmark(("index/" + std::string(corpora()[i].name) + "/" + e.name).c_str(),
                                             BM_IndexCorpus, i, e)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    for (const Named& c : corpora())
        for (const Engine& e : engines())
            if (results()[c.name][e.name].size() != static_cast<size_t>(repeat)) return 1;
    return 0;
}
