// The external merge sort beside GNU sort, and a sort of hits by field
// texts.
//
// external/qel: 10 million 32-byte records (31 random lower-case letters
// and a line feed) in a spool file, sorted in place by Merger with as many
// buffers as an 8 MiB budget holds (blocks and references).
// external/gnusort: the same records, which are fixed-length lines of the
// same bytes, sorted by GNU sort with -S 8M in the C locale, one thread,
// its temporary files in the same directory, into another file.
// Each iteration starts from the unsorted file (copied back untimed); the
// time is the wall clock of the sort alone. Run the program on one core
// (taskset -c N), so that the child sort gets that core too.
//
// fieldsort/100000: sSortHitsByFieldsDB over the 100,000 hits of a search
// on a new database of 100,000 tagged records with random titles, through
// the C interface with the installation's settings (32 buffers), ascending
// and descending in turn.
//
// The summary prints records per second, the merge passes and the ratio to
// GNU sort; any failed step fails the run.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/sortspool.h"
#include "qel25m.h"

namespace {

constexpr long kRecords = 10'000'000;
constexpr long kRecordSize = 32;
constexpr long kBudget = 8L << 20;
constexpr long kHits = 100'000;

bool gFailed = false;
std::string gDir;
long gMergePasses = -1, gRuns = -1, gFieldPasses = -1;
std::vector<double> gQelSeconds, gGnuSeconds, gFieldSeconds;

void fail(benchmark::State& state, const char* why) {
    gFailed = true;
    state.SkipWithError(why);
}

int compareRecords(void*, const void* a, const void* b) { return std::memcmp(a, b, kRecordSize); }

std::string spoolFile() { return gDir + "/records.spool"; }
std::string linesFile() { return gDir + "/records.txt"; }

// The unsorted records, once: the spool and the same bytes as lines.
bool makeRecords() {
    static int made = -1;
    if (made >= 0) return made == 1;
    made = 0;
    std::mt19937_64 rng(20240607);
    QelSortSpool spool(nullptr, nullptr, spoolFile().c_str(), kRecordSize, 2, 1);
    std::ofstream lines(linesFile(), std::ios::binary);
    if (!spool.created() || !spool.open(1) || !lines) return false;
    char r[kRecordSize];
    for (long i = 0; i < kRecords; ++i) {
        for (long j = 0; j < kRecordSize - 1; ++j) r[j] = static_cast<char>('a' + rng() % 26);
        r[kRecordSize - 1] = '\n';
        if (!spool.writeRecord(r)) return false;
        lines.write(r, kRecordSize);
    }
    if (!spool.close() || !lines.good()) return false;
    made = 1;
    return true;
}

// The sorted spool holds every record in order.
bool spoolSorted(const std::string& name) {
    QelSortSpool spool(nullptr, nullptr, name.c_str(), kRecordSize, 2, 1);
    if (!spool.open(0)) return false;
    char prev[kRecordSize] = {}, r[kRecordSize];
    long n = 0;
    while (spool.readRecord(r)) {
        if (n > 0 && std::memcmp(prev, r, kRecordSize) > 0) return false;
        std::memcpy(prev, r, kRecordSize);
        ++n;
    }
    return !spool.failed() && spool.close() && n == kRecords;
}

void BM_ExternalQel(benchmark::State& state) {
    if (!makeRecords()) return fail(state, "the records could not be made");
    const std::string work = gDir + "/work.spool";
    const long k = qelMergeBuffersForBudget(kBudget, kRecordSize);
    bool checked = false;
    for (auto _ : state) {
        std::error_code ec;
        std::filesystem::copy_file(spoolFile(), work, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return fail(state, "copy failed");
        QelMergeStatistics stats;
        long size = kRecordSize;
        const auto start = std::chrono::steady_clock::now();
        const int ok = Merger(work.c_str(), k, kRecordSize, 1, nullptr, &size, compareRecords, &stats);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) return fail(state, "the sort failed");
        if (!checked && !spoolSorted(work)) return fail(state, "the output is not sorted");
        checked = true;
        state.SetIterationTime(seconds);
        gQelSeconds.push_back(seconds);
        gMergePasses = stats.mergePasses;
        gRuns = stats.runs;
    }
    state.counters["buffers"] = static_cast<double>(k);
    state.counters["runs"] = static_cast<double>(gRuns);
    state.counters["merge_passes"] = static_cast<double>(gMergePasses);
    state.SetItemsProcessed(state.iterations() * kRecords);
    std::filesystem::remove(work);
}

// Runs the command line words as a child: its exit status, -1 when it
// could not run.
int run(const std::vector<std::string>& words) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        setenv("LC_ALL", "C", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ExternalGnuSort(benchmark::State& state) {
    if (!makeRecords()) return fail(state, "the records could not be made");
    const std::string out = gDir + "/sorted.txt", temp = gDir + "/gnutmp";
    std::filesystem::create_directories(temp);
    bool checked = false;
    for (auto _ : state) {
        std::filesystem::remove(out);
        const auto start = std::chrono::steady_clock::now();
        const int status = run({"sort", "-S", "8M", "--parallel=1", "-T", temp, "-o", out, linesFile()});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) return fail(state, "GNU sort failed");
        if (!checked) {
            std::error_code ec;
            if (std::filesystem::file_size(out, ec) != static_cast<uintmax_t>(kRecords * kRecordSize))
                return fail(state, "GNU sort's output has the wrong size");
            checked = true;
        }
        state.SetIterationTime(seconds);
        gGnuSeconds.push_back(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    std::filesystem::remove(out);
}

// ---- The field sort ----------------------------------------------------------------------

QelEnvironment* gEnv = nullptr;
iDB* gDb = nullptr;

bool makeDatabase() {
    static int made = -1;
    if (made >= 0) return made == 1;
    made = 0;
    sENVtag r{};
    r.version = 0x19000000;
    const std::string dir = gDir + "/db";
    std::filesystem::create_directories(dir);
    gEnv = sInit(QEL_BENCH_LIBDIR, nullptr, dir.c_str(), &r);
    if (!gEnv) return false;
    {
        std::ofstream def(dir + "/titles.def");
        def << "TITLE [TDS]\nBODY [DS]\n";
        std::ofstream recs(dir + "/titles.txt", std::ios::binary);
        std::mt19937 rng(7);
        for (long i = 0; i < kHits; ++i) {
            std::string title;
            const int words = 2 + static_cast<int>(rng() % 4);
            for (int w = 0; w < words; ++w) {
                if (w) title += ' ';
                const int n = 3 + static_cast<int>(rng() % 7);
                for (int c = 0; c < n; ++c) title += static_cast<char>((w == 0 && c == 0 ? 'A' : 'a') + rng() % 26);
            }
            recs << "-TITLE- " << title << "\n-BODY- every record has this body\n-END-\n";
        }
        if (!def.good() || !recs.good()) return false;
    }
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    std::snprintf(st.name, sizeof st.name, "titles");
    std::snprintf(st.path, sizeof st.path, "%s/titles", dir.c_str());
    if (sCreateDB(gEnv, nullptr, &st) != 1) return false;
    gDb = st.db;
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(gDb, 1, &code);
    if (!t || sAddFileDB(t, "titles.txt") != 1 || sReadyCommitTransDB(t) != 1) return false;
    sTRANSSTATtag stats{};
    if (sCommitTransDB(t, &stats) != 1) return false;
    if (sSearchDB(gDb, "body", 1) != kHits) return false;
    made = 1;
    return true;
}

void BM_FieldSort(benchmark::State& state) {
    if (!makeDatabase()) return fail(state, "the database could not be made");
    long direction = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const long sorted = sSortHitsByFieldsDB(gDb, "title", &direction, 1);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sorted != kHits) return fail(state, "the field sort failed");
        state.SetIterationTime(seconds);
        gFieldSeconds.push_back(seconds);
        gFieldPasses = qelLastMergeStatistics().mergePasses;
        direction = 1 - direction;
    }
    state.counters["merge_passes"] = static_cast<double>(gFieldPasses);
    state.SetItemsProcessed(state.iterations() * kHits);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qel-sort-bench.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::fprintf(stderr, "no scratch directory\n");
        return 1;
    }
    gDir = tmpl;
    const int repetitions = std::getenv("QEL_BENCH_REPEAT") ? std::atoi(std::getenv("QEL_BENCH_REPEAT")) : 3;
    benchmark::RegisterBenchmark("external/qel", BM_ExternalQel)
        ->Iterations(1)->Repetitions(repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("external/gnusort", BM_ExternalGnuSort)
        ->Iterations(1)->Repetitions(repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fieldsort/100000", BM_FieldSort)
        ->Iterations(1)->Repetitions(repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gEnv) sQuit(gEnv);
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);

    const double q = median(gQelSeconds), g = median(gGnuSeconds), f = median(gFieldSeconds);
    if (q > 0)
        std::printf("external sort: %.0f records/s, %ld runs, %ld merge passes\n", kRecords / q, gRuns, gMergePasses);
    if (g > 0) std::printf("GNU sort -S 8M: %.0f records/s\n", kRecords / g);
    if (q > 0 && g > 0) std::printf("time ratio qel / GNU sort: %.2f\n", q / g);
    if (f > 0) std::printf("field sort of %ld hits: %.0f hits/s, %ld merge passes\n", kHits, kHits / f, gFieldPasses);
    return gFailed ? 1 : 0;
}
