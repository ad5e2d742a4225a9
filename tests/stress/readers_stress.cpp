// Readers searching while a writer commits, in processes of their own,
// through the C interface as a client would.
//
// One writer process adds five documents and removes three in each update
// transaction, so every commit has its own document total; it notes the
// total in a file before it commits. Reader processes search the word every
// document holds, again and again: each count must be a committed total.
// Each keeps result handles across at least --hold commits and then opens
// every hit's document and reads its first line: the document must open,
// and its line must name the file its keys name (a page of the state the
// hits came from that a later commit overwrote would show here as a
// document that cannot be opened, or the wrong one). One more reader holds
// a result and is killed with SIGKILL halfway; the writer goes on.
//
//   readers_stress [--seconds N] [--readers N] [--hold N] [--dir DIR]
//
// runs for about N seconds (3 by default; longer while a reader has not yet
// checked a held result, up to a limit) and exits 0 when nothing failed.
// ctest runs the short form; run it by hand for minutes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qel25m.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 3;
    int readers = 4;
    long hold = 20;
    std::string dir;
    std::string role;
    int index = 0;
};

const char* kWord = "alpha";
constexpr int kInitial = 60;
constexpr int kAdded = 5, kRemoved = 3;

std::string dbPath(const Options& o) { return o.dir + "/stress"; }
std::string totalsFile(const Options& o) { return o.dir + "/totals"; }
std::string stopFile(const Options& o) { return o.dir + "/stop"; }
std::string progressFile(const Options& o, int i) { return o.dir + "/progress" + std::to_string(i); }

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

void quiet(char*) {}
// Warnings are shown (the library directory of the build has no reader
// plug-ins, which is said once per start and is no failure here).
// A read may be told to try again ("busy committing", a header that kept
// changing) when the writer's commits leave it no gap: that is an answer
// the library documents, not a wrong count, so it is counted apart.
bool gToldToTryAgain = false;

void warned(char* text) {
    if (std::strstr(text, "try again")) gToldToTryAgain = true;
    if (!std::strstr(text, "reader libraries")) std::fprintf(stderr, "[%d] %s\n", static_cast<int>(::getpid()), text);
}

QelEnvironment* start(const Options& o) {
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = quiet;
    r.warnMsg = warned;
    r.infoMsg = quiet;
    return sInit(QEL_TEST_LIBDIR, nullptr, o.dir.c_str(), &r);
}

// The document file n: its first line names it.
std::string documentFile(long n) { return "d" + std::to_string(n) + ".txt"; }

bool writeDocument(const Options& o, long n) {
    std::ofstream f(o.dir + "/" + documentFile(n), std::ios::binary);
    f << "key" << n << ' ' << kWord << " beta\n"
      << "line two of document " << n << " gamma delta " << (n % 7 == 0 ? "seventh" : "other") << "\n";
    return static_cast<bool>(f);
}

sSTORAGEKEYtag keysOf(const std::string& file) {
    sSTORAGEKEYtag k;
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.containerKey, file.data(), file.size());
    k.containerLength = static_cast<int32_t>(file.size());
    return k;
}

std::vector<long> readTotals(const Options& o) {
    std::vector<long> out;
    std::ifstream f(totalsFile(o));
    long v = 0;
    while (f >> v) out.push_back(v);
    return out;
}

void appendTotal(const Options& o, long total) {
    std::ofstream f(totalsFile(o), std::ios::app);
    f << total << '\n';
}

// ---- the writer --------------------------------------------------------------------------------

int runWriter(const Options& o) {
    QelEnvironment* env = start(o);
    if (!env || sAddDBL(env, "stress", dbPath(o).c_str(), nullptr) != 1) return 10;
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    if (sOpenDB(env, "stress", nullptr, 1, &st) != 1) return 11;
    std::deque<long> live;
    for (long d = 1; d <= kInitial; ++d) live.push_back(d);
    long next = kInitial + 1, total = kInitial, commits = 0, failures = 0;
    while (!exists(stopFile(o))) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) {
            ++failures;
            break;
        }
        bool ok = true;
        for (int i = 0; ok && i < kAdded; ++i) {
            const long n = next++;
            if (!writeDocument(o, n)) ok = false;
            sSTORAGEKEYtag k = keysOf(documentFile(n));
            const long doc = ok ? sAddRecordDB(t, &k) : 0;
            if (doc <= 0) ok = false;
            else live.push_back(doc);
        }
        for (int i = 0; ok && i < kRemoved; ++i) {
            if (sDelRecordDB(t, live.front()) <= 0) ok = false;
            live.pop_front();
        }
        // Noted before the commit: a reader that sees the new state finds
        // its total already.
        if (ok) appendTotal(o, total + kAdded - kRemoved);
        sTRANSSTATtag stats;
        if (!ok || sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) {
            sAbortTransDB(t);
            ++failures;
            break;
        }
        total += kAdded - kRemoved;
        ++commits;
    }
    struct stat sst;
    const long long size = ::stat((dbPath(o) + ".qdb").c_str(), &sst) == 0 ? static_cast<long long>(sst.st_size) : -1;
    std::printf("writer: %ld commits, %ld documents, %lld bytes in the main store, %ld failures\n", commits, total,
                size, failures);
    sQuit(env);
    return failures ? 1 : 0;
}

// ---- the readers -------------------------------------------------------------------------------

struct Held {
    QelHistoryResult* result;
    long commitsBefore;  // committed totals noted before its search
    long count;
};

struct ReaderStats {
    long searches = 0, heldChecked = 0, hitsOpened = 0, failures = 0, busy = 0;
};

// A refused search the library said to try again.
bool toldToTryAgain(ReaderStats& s) {
    if (!gToldToTryAgain) return false;
    gToldToTryAgain = false;
    ++s.busy;
    return true;
}

void fail(ReaderStats& s, const std::string& what) {
    ++s.failures;
    if (s.failures <= 20) std::fprintf(stderr, "reader %d: %s\n", static_cast<int>(::getpid()), what.c_str());
}

// Opens every hit of a held result in the state its hits came from.
void checkHeld(iDB* db, const Held& h, ReaderStats& s) {
    if (sSetSearchResultDB(db, h.result) != 1) return fail(s, "the held result cannot be made current");
    std::vector<sSEARCHHITtag> items(static_cast<size_t>(h.count > 0 ? h.count : 1));
    const long n = sGetNSearchResultDB(h.result, 0, items.data(), h.count);
    if (n != h.count) return fail(s, "held result gives " + std::to_string(n) + " of " + std::to_string(h.count));
    for (long i = 0; i < n; ++i) {
        const long doc = items[static_cast<size_t>(i)].document;
        sDOCtag rec;
        std::memset(&rec, 0, sizeof rec);
        if (sSeekToDocDB(db, doc, &rec) != 1) {
            fail(s, "document " + std::to_string(doc) + " of a held result cannot be opened");
            continue;
        }
        char line[512];
        const long got = sGetDocLineDB(db, 0, line, sizeof line);
        sSTORAGEKEYtag keys;
        std::memset(&keys, 0, sizeof keys);
        const int haveKeys = sGetDocKeysDB(db, doc, &keys);
        if (got < 0 || !haveKeys) {
            fail(s, "document " + std::to_string(doc) + ": no first line or keys");
            continue;
        }
        long inLine = -1, inKeys = -2, inRecord = -3;
        std::sscanf(line, "key%ld", &inLine);
        std::sscanf(keys.containerKey, "d%ld.txt", &inKeys);
        std::sscanf(rec.containerKey, "d%ld.txt", &inRecord);
        if (inLine != inKeys || inKeys != inRecord)
            fail(s, "document " + std::to_string(doc) + " opened as " + line + " for keys " + keys.containerKey);
        ++s.hitsOpened;
    }
    sCloseDocDB(db);
    ++s.heldChecked;
}

int runReader(const Options& o, bool victim) {
    QelEnvironment* env = start(o);
    if (!env || sAddDBL(env, "stress", dbPath(o).c_str(), nullptr) != 1) return 10;
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    if (sOpenDB(env, "stress", nullptr, 0, &st) != 1) return 11;
    iDB* db = st.db;
    ReaderStats s;
    std::deque<Held> held;
    constexpr size_t kMostHeld = 6;
    while (!exists(stopFile(o))) {
        const long before = static_cast<long>(readTotals(o).size());
        gToldToTryAgain = false;
        QelHistoryResult* r = sCreateSearchResultDB(db, kWord, 0);
        const long count = r ? sNumSearchResultDB(r) : -1;
        ++s.searches;
        const std::vector<long> totals = readTotals(o);
        const bool refusedBusy = count < 0 && toldToTryAgain(s);
        if (!refusedBusy && (count < 0 || !std::count(totals.begin(), totals.end(), count)))
            fail(s, "a search counted " + std::to_string(count) + ", which no commit made");
        if (r && held.size() < kMostHeld) held.push_back({r, before, count});
        else if (r) sFreeSearchResultDB(r);
        // The current result: its first hits open at once.
        gToldToTryAgain = false;
        const long current = sSearchDB(db, kWord, 0);
        ++s.searches;
        if (current < 0 && toldToTryAgain(s)) continue;
        if (current < 0 || !std::count(totals.begin(), totals.end(), current)) {
            const std::vector<long> now = readTotals(o);
            if (!std::count(now.begin(), now.end(), current))
                fail(s, "a search counted " + std::to_string(current) + ", which no commit made");
        }
        int32_t row[8];
        for (int i = 0; i < 3 && sGetResultsNDB(db, row, 8); ++i) {
            sDOCtag rec;
            if (sSeekToDocDB(db, row[1], &rec) != 1) fail(s, "a hit of the current result cannot be opened");
        }
        if (victim && !held.empty()) {
            // Tells the coordinator it holds a state, then waits for its end.
            std::ofstream(progressFile(o, o.index)) << "1\n";
            for (;;) ::pause();
        }
        const long commits = static_cast<long>(totals.size());
        while (!held.empty() && commits - held.front().commitsBefore >= o.hold) {
            checkHeld(db, held.front(), s);
            sFreeSearchResultDB(held.front().result);
            held.pop_front();
        }
        std::ofstream(progressFile(o, o.index)) << s.heldChecked << '\n';
    }
    for (const Held& h : held) sFreeSearchResultDB(h.result);
    std::printf("reader %d: %ld searches (%ld told to try again), %ld held results checked, %ld hits opened, %ld failures\n",
                o.index, s.searches, s.busy, s.heldChecked, s.hitsOpened, s.failures);
    sQuit(env);
    return s.failures ? 1 : 0;
}

// ---- the coordinator ---------------------------------------------------------------------------

pid_t spawn(const Options& o, const char* self, const std::string& role, int index) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const std::string seconds = std::to_string(o.seconds), hold = std::to_string(o.hold),
                      number = std::to_string(index);
    ::execl(self, self, "--role", role.c_str(), "--dir", o.dir.c_str(), "--index", number.c_str(), "--hold",
            hold.c_str(), "--seconds", seconds.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

long readNumber(const std::string& path) {
    std::ifstream f(path);
    long v = -1;
    f >> v;
    return v;
}

int coordinate(Options o, const char* self) {
    bool own = false;
    if (o.dir.empty()) {
        std::string t = (std::filesystem::temp_directory_path() / "qelstress-XXXXXX").string();
        if (!::mkdtemp(t.data())) return 2;
        o.dir = t;
        own = true;
    }
    {
        QelEnvironment* env = start(o);
        if (!env) return 3;
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "stress");
        std::snprintf(st.path, sizeof st.path, "%s", dbPath(o).c_str());
        if (sCreateDB(env, nullptr, &st) != 1) return 4;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) return 5;
        for (long n = 1; n <= kInitial; ++n) {
            sSTORAGEKEYtag k = keysOf(documentFile(n));
            if (!writeDocument(o, n) || sAddRecordDB(t, &k) != n) return 6;
        }
        sTRANSSTATtag stats;
        if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return 7;
        appendTotal(o, kInitial);
        sQuit(env);
    }
    std::vector<pid_t> readers;
    const pid_t writer = spawn(o, self, "writer", 0);
    for (int i = 1; i <= o.readers; ++i) readers.push_back(spawn(o, self, "reader", i));
    const int victimIndex = o.readers + 1;
    pid_t victim = spawn(o, self, "victim", victimIndex);

    const Clock::time_point begin = Clock::now();
    const auto limit = std::chrono::duration<double>(o.seconds * 10 + 120);
    const auto wanted = std::chrono::duration<double>(o.seconds);
    bool killed = false, done = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long commits = static_cast<long>(readTotals(o).size()) - 1;
        if (!killed && commits >= o.hold / 2 && readNumber(progressFile(o, victimIndex)) != -1) {
            ::kill(victim, SIGKILL);
            killed = true;
        }
        bool everyReaderChecked = true;
        for (int i = 1; i <= o.readers; ++i) everyReaderChecked &= readNumber(progressFile(o, i)) >= 1;
        const auto elapsed = Clock::now() - begin;
        done = (elapsed >= wanted && killed && everyReaderChecked) || elapsed >= limit;
        int status = 0;
        if (::waitpid(writer, &status, WNOHANG) == writer) {
            std::fprintf(stderr, "the writer ended early (%d)\n", status);
            done = true;
        }
    }
    std::ofstream(stopFile(o)) << "stop\n";
    if (!killed) ::kill(victim, SIGKILL);
    int failures = 0;
    auto reap = [&](pid_t pid, const char* what) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed (status %d)\n", what, status);
            ++failures;
        }
    };
    reap(writer, "the writer");
    for (pid_t r : readers) reap(r, "a reader");
    int status = 0;
    ::waitpid(victim, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
        std::fprintf(stderr, "the killed reader was not killed (status %d)\n", status);
        ++failures;
    }
    for (int i = 1; i <= o.readers; ++i)
        if (readNumber(progressFile(o, i)) < 1) {
            std::fprintf(stderr, "reader %d checked no held result\n", i);
            ++failures;
        }
    const long commits = static_cast<long>(readTotals(o).size()) - 1;
    std::printf("%ld commits in %.1f s, %d failures\n", commits,
                std::chrono::duration<double>(Clock::now() - begin).count(), failures);
    if (own) {
        std::error_code ec;
        std::filesystem::remove_all(o.dir, ec);
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--seconds") o.seconds = std::atof(v.c_str());
        else if (a == "--readers") o.readers = std::atoi(v.c_str());
        else if (a == "--hold") o.hold = std::atol(v.c_str());
        else if (a == "--dir") o.dir = v;
        else if (a == "--role") o.role = v;
        else if (a == "--index") o.index = std::atoi(v.c_str());
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--readers N] [--hold N] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    if (o.role == "writer") return runWriter(o);
    if (o.role == "reader") return runReader(o, false);
    if (o.role == "victim") return runReader(o, true);
    return coordinate(o, "/proc/self/exe");
}
