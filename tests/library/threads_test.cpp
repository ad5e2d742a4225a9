// Calls from several threads: the global lock serializes them, so threads
// with environments of their own and threads sharing one database get the
// answers a single thread gets. The CI runs this program under
// ThreadSanitizer too (-DQEL_TSAN=ON), where any unserialized access to
// shared state is a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cboundary.h"
#include "qel/vekerror.h"
#include "qel/vekthread.h"
#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {

struct Query {
    const char* text;
    long hits;
};
// Answers on the bundled sample (examples/expected.txt).
const Query kQueries[] = {
    {"cat", 10}, {"engine", 4}, {"cat and dog", 1}, {"rain or snow", 3}, {"\"big cats\"", 1}, {"zebra", 0},
};

// The callbacks run under the lock, so these plain counters need no
// synchronisation of their own: ThreadSanitizer would report them if two
// callbacks ever ran at once.
long gMessages = 0;
bool gCallbackUnlocked = false;
void onMessage(char*) {
    ++gMessages;
    if (!vkGlobalLockHeld()) gCallbackUnlocked = true;
    (void)sResultCauseCode(nullptr);  // a call from a callback takes the lock again
}

std::vector<std::string> sampleFiles() {
    std::string dir = std::string(QEL_TEST_SOURCE_DIR) + "/examples/sample";
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

QelEnvironment* start(const std::string& dir) {
    sENVtag r{};
    r.version = static_cast<int32_t>(QEL_INTERFACE_VERSION);
    r.internalMsg = onMessage;
    r.warnMsg = onMessage;
    return sInit(QEL_TEST_LIBDIR, nullptr, dir.c_str(), &r);
}

// Makes the database "db" in dir and indexes the sample into it: the
// handle, or null.
iDB* makeSampleDatabase(QelEnvironment* env, const std::string& dir) {
    sDBSTATUStag st{};
    std::snprintf(st.name, sizeof st.name, "db");
    std::snprintf(st.path, sizeof st.path, "%s/db", dir.c_str());
    if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
    long code = 0;
    sTRANSACTIONtag* trans = sStartTransDB(st.db, 1, &code);
    if (!trans) return nullptr;
    for (const std::string& f : sampleFiles())
        if (sAddFileDB(trans, f.c_str()) != 1) {
            (void)sAbortTransDB(trans);
            return nullptr;
        }
    sTRANSSTATtag stats{};
    if (sProcessTransDB(trans) < 1 || sReadyCommitTransDB(trans) < 1 || sCommitTransDB(trans, &stats) < 1) {
        (void)sAbortTransDB(trans);
        return nullptr;
    }
    return st.db;
}

// Searches on the handle, cycling through the queries: how many answers
// were wrong.
long searchMany(iDB* db, int times, int first) {
    long wrong = 0;
    const int n = static_cast<int>(sizeof kQueries / sizeof kQueries[0]);
    for (int i = 0; i < times; ++i) {
        const Query& q = kQueries[(first + i) % n];
        if (sSearchDB(db, q.text, 1) != q.hits) ++wrong;
    }
    return wrong;
}

// A thread's search result of its own on a shared handle: the count and
// every hit's document must be those of the query.
long searchOwnResults(iDB* db, int times, int first) {
    long wrong = 0;
    const int n = static_cast<int>(sizeof kQueries / sizeof kQueries[0]);
    for (int i = 0; i < times; ++i) {
        const Query& q = kQueries[(first + i) % n];
        QelHistoryResult* r = sCreateSearchResultDB(db, q.text, 1);
        if (!r) {
            ++wrong;
            continue;
        }
        if (sNumSearchResultDB(r) != q.hits) ++wrong;
        sSEARCHHITtag hits[16]{};
        long got = sGetNSearchResultDB(r, 0, hits, 16);
        if (got != q.hits) ++wrong;
        for (long h = 0; h < got && h < 16; ++h)
            if (hits[h].db != db || hits[h].document < 1 || hits[h].document > 36) ++wrong;
        if (sFreeSearchResultDB(r) != 1) ++wrong;
    }
    return wrong;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        gMessages = 0;
        gCallbackUnlocked = false;
    }
};

// Two threads, each with its own environment and its own database, index
// the sample and search 300 times; 50 rounds.
TEST_F(Threads, TwoEnvironmentsEachWithItsOwnDatabase) {
    ASSERT_EQ(sampleFiles().size(), 36u);
    for (int round = 0; round < 50; ++round) {
        ScratchDir dir;
        long failures[2] = {0, 0};
        auto run = [&](int t) {
            std::string own = dir.file(t == 0 ? "a" : "b");
            ::mkdir(own.c_str(), 0700);
            QelEnvironment* env = start(own);
            if (!env) {
                failures[t] = 1000;
                return;
            }
            iDB* db = makeSampleDatabase(env, own);
            if (!db) failures[t] = 1000;
            else failures[t] = searchMany(db, 300, t) + (sCloseDB(db) == 1 ? 0 : 1);
            sQuit(env);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        ASSERT_EQ(failures[0], 0) << "round " << round;
        ASSERT_EQ(failures[1], 0) << "round " << round;
    }
    EXPECT_FALSE(gCallbackUnlocked);
}

// Four threads over one database of one environment: two search on the
// shared handle, two keep search results of their own; two more make
// results and read message texts through the exported C++ functions
// meanwhile. 50 rounds.
TEST_F(Threads, FourThreadsOverOneDatabase) {
    ScratchDir dir;
    QelEnvironment* env = start(dir.path());
    ASSERT_NE(env, nullptr);
    iDB* db = makeSampleDatabase(env, dir.path());
    ASSERT_NE(db, nullptr);
    for (int round = 0; round < 50; ++round) {
        std::atomic<long> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                wrong += t < 2 ? searchMany(db, 12, t) : searchOwnResults(db, 6, t);
            });
        for (long code : {0x40064L, 0x40014L})
            threads.emplace_back([&, code] {
                for (int i = 0; i < 20; ++i) {
                    vkIgnore(VekError(code, nullptr));  // only made: results are the process's
                    // The text stays the caller's while the other thread asks
                    // for another one.
                    const char* text = VekResultCString(code);
                    if (!text || !*text || VekResultString(code) != text) ++wrong;
                }
            });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
    }
    EXPECT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sQuit(env), 1);
    EXPECT_FALSE(gCallbackUnlocked);
}

// While one thread holds the lock (the exported scoped lock, as a C++
// client would take it), another thread's call waits; it runs once the lock
// is given back.
TEST_F(Threads, ACallWaitsWhileAnotherThreadHoldsTheLock) {
    ScratchDir dir;
    QelEnvironment* env = start(dir.path());
    ASSERT_NE(env, nullptr);
    std::atomic<bool> done{false};
    std::thread caller;
    {
        VekThreadGlobalLock lock;
        caller = std::thread([&] {
            (void)sNumDBL(env);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done.load());
        VekThreadGlobalLock again(lock);  // recursive: taken again at once
    }
    caller.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(vkGlobalLockHeld());
    EXPECT_EQ(sQuit(env), 1);
}

// The client's callbacks run while the calling thread holds the lock, and
// a callback may call the library again.
TEST_F(Threads, CallbacksRunUnderTheLock) {
    ScratchDir dir;
    QelEnvironment* env = start(dir.path());
    ASSERT_NE(env, nullptr);
    gMessages = 0;
    sENVtag bad{};
    ASSERT_EQ(sGetStatEnv(env, &bad), 1);
    bad.defaultOp = 9;  // refused with a message to the internal callback
    EXPECT_EQ(sModEnv(env, &bad), 0);
    EXPECT_GT(gMessages, 0);
    EXPECT_FALSE(gCallbackUnlocked);
    EXPECT_FALSE(vkGlobalLockHeld());
    EXPECT_EQ(sQuit(env), 1);
}

}  // namespace
