// A database's page stores under one update: the lock file, busy writers in
// another process, and the recovery after a writer killed at any point,
// which brings every store back to one and the same transaction.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db_support.h"
#include "foundation/systemstrings.h"
#include "library/database.h"
#include "qel/system_strings.h"
#include "support/faultfile.h"
#include "support/killed_child.h"

namespace {

using namespace dbtest;

constexpr int kStores = 3;

// The installed system strings with string 65 (locking) replaced.
std::vector<std::string>& strings() {
    static std::vector<std::string> s;
    return s;
}
const char* overridden(long n) {
    return n >= 0 && n < static_cast<long>(strings().size()) ? strings()[static_cast<size_t>(n)].c_str() : nullptr;
}
int noAuditing() { return 0; }
void setLocking(bool on) {
    if (strings().empty())
        for (long n = 0; n <= 300; ++n) strings().push_back(vkstring(n));
    strings()[65] = on ? "Y" : "N";
    vkSetSystemStringSource(&overridden, &noAuditing);
}

std::string storeFile(const ScratchDir& dir, int i) { return dir.file("db" + std::to_string(i) + ".qdb"); }

// The generation a store holds: its record "n", 0 when none.
uint32_t generationOf(QelPageManager* pm) {
    std::string r = record(pm, "n", 1);
    if (r.size() != 4) return 0;
    uint32_t g = 0;
    for (unsigned char c : r) g = g << 8 | c;
    return g;
}

// Writes generation g into every store of a started update: the record and
// a block of data, so the stores have more than their catalogues to lose.
bool writeGeneration(iDB& db, uint32_t g) {
    unsigned char bytes[4] = {static_cast<unsigned char>(g >> 24), static_cast<unsigned char>(g >> 16),
                              static_cast<unsigned char>(g >> 8), static_cast<unsigned char>(g)};
    std::string data(3000, static_cast<char>('a' + g % 26));
    for (int i = 0; i < db.storeCount(); ++i) {
        QelPageManager* pm = db.store(i);
        QelPageExtent at;
        if (pm->allocate(static_cast<long>(data.size()), at, "", 0)) return false;
        if (pm->write(at, 0, data.data(), static_cast<long>(data.size()))) return false;
        if (pm->putNamedRecord("n", 1, bytes, 4)) return false;
    }
    return true;
}

bool update(iDB& db, uint32_t g) {
    return db.startStores(1) == iDB::kStarted && writeGeneration(db, g) && db.readyStores() && db.commitStores();
}

void openStores(iDB& db, const ScratchDir& dir) {
    for (int i = 0; i < kStores; ++i) ASSERT_NE(db.openStore(storeFile(dir, i).c_str(), 1), nullptr) << i;
}

// The database's generations, one per store.
std::vector<uint32_t> generations(iDB& db) {
    std::vector<uint32_t> out;
    for (int i = 0; i < db.storeCount(); ++i) out.push_back(generationOf(db.store(i)));
    return out;
}

std::vector<uint32_t> all(uint32_t g) { return std::vector<uint32_t>(kStores, g); }

class DbStores : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        setLocking(true);
        Sent::now().clear();
        db_ = new iDB(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        const long classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
        for (int i = 0; i < kStores; ++i)
            ASSERT_NE(db_->createStore(storeFile(dir_, i).c_str(), 0, 8, classes, 512, 0), nullptr) << i;
        // The creation holds the lock file; its first update commits.
        EXPECT_TRUE(ScratchDir::present(lockFile()));
        ASSERT_TRUE(update(*db_, 1));
        EXPECT_FALSE(ScratchDir::present(lockFile()));
        delete db_;
        db_ = nullptr;
    }
    void TearDown() override {
        delete db_;
        iDB::storeStepHook = nullptr;
        setLocking(true);
    }
    std::string lockFile() const { return dir_.file("db.lck"); }
    iDB& fresh() {
        delete db_;
        db_ = new iDB(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        openStores(*db_, dir_);
        return *db_;
    }
    // A child writing generation g, killed where stopAt says: "written"
    // (every store written, nothing readied), or a step of the hook.
    void killDuring(uint32_t g, const std::string& stopAt, int index) {
        killed::killAt([&](killed::Stop& stop) {
            static killed::Stop* s;
            static std::string where;
            static int at;
            s = &stop;
            where = stopAt;
            at = index;
            iDB::storeStepHook = [](const char* step, int i) {
                if (where == step && at == i) s->here();
            };
            iDB child(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
            for (int i = 0; i < kStores; ++i)
                if (!child.openStore(storeFile(dir_, i).c_str(), 1)) _exit(2);
            if (child.startStores(1) != iDB::kStarted || !writeGeneration(child, g)) _exit(4);
            if (stopAt == "written") stop.here();
            if (!child.readyStores() || !child.commitStores()) _exit(5);
            _exit(6);
        });
    }

    ScratchDir dir_;
    iDB* db_ = nullptr;
};

TEST_F(DbStores, AWriterKilledAtAnyStepIsRecoveredToOneTransaction) {
    // Ready and commit run from the last store to the first.
    struct Case {
        const char* step;
        int index;
        uint32_t expected;
        const char* info;  // what the recovery reports, "" for nothing
    } cases[] = {
        {"written", 0, 1, "aborted"},
        {"ready", 2, 1, "aborted"},
        {"ready", 1, 1, "aborted"},
        {"ready", 0, 2, "committed"},
        {"commit", 2, 2, "committed"},
        {"commit", 1, 2, "committed"},
        {"commit", 0, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.index));
        iDB& db = fresh();
        ASSERT_TRUE(update(db, 1));  // every case starts from generation 1
        delete db_;
        db_ = nullptr;
        killDuring(2, c.step, c.index);
        EXPECT_TRUE(ScratchDir::present(lockFile()));

        Sent::now().clear();
        iDB& next = fresh();
        ASSERT_EQ(next.startStores(1), iDB::kStarted);
        EXPECT_TRUE(Sent::now().hasInternal(1293));  // the lock file nobody held
        if (*c.info) EXPECT_TRUE(Sent::now().infoHas(c.info));
        else EXPECT_TRUE(Sent::now().info.empty());
        EXPECT_EQ(generations(next), all(c.expected));
        ASSERT_TRUE(next.abortStores());
        EXPECT_FALSE(ScratchDir::present(lockFile()));
    }
}

TEST_F(DbStores, WritersKilledAtRandomTimesNeverLeaveAMix) {
    std::mt19937 rng(20261227);
    uint32_t last = 1;
    int recovered = 0;
    for (int round = 0; round < 12; ++round) {
        std::fflush(nullptr);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            iDB child(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
            for (int i = 0; i < kStores; ++i)
                if (!child.openStore(storeFile(dir_, i).c_str(), 1)) _exit(2);
            if (child.startStores(1) != iDB::kStarted) _exit(3);
            // Recovered first when the last round left something behind.
            uint32_t g = generationOf(child.mainStore());
            if (!child.abortStores()) _exit(4);
            for (;;)
                if (!update(child, ++g)) _exit(5);
        }
        ::usleep(std::uniform_int_distribution<int>(5000, 150000)(rng));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        iDB& db = fresh();
        Sent::now().clear();
        ASSERT_EQ(db.startStores(1), iDB::kStarted);
        recovered += !Sent::now().info.empty();
        const std::vector<uint32_t> g = generations(db);
        EXPECT_EQ(g, all(g[0])) << "round " << round;
        EXPECT_GE(g[0], last);
        last = g[0];
        ASSERT_TRUE(db.abortStores());
        delete db_;
        db_ = nullptr;
    }
    // The writers got on, and were caught inside their updates.
    EXPECT_GT(last, 2u);
    EXPECT_GT(recovered, 0);
}

// A read of several stores while a writer in another process commits
// without pause: every read finds one generation in all of them (the stores
// commit one after the other; a read that met a commit under way entered
// again).
TEST_F(DbStores, AReaderOfSeveralStoresFindsOneGenerationInAll) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        iDB child(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        for (int i = 0; i < kStores; ++i)
            if (!child.openStore(storeFile(dir_, i).c_str(), 1)) _exit(2);
        for (uint32_t g = 2;; ++g)
            if (!update(child, g)) _exit(5);
    }
    iDB& db = fresh();
    uint32_t last = 0;
    int reads = 0;
    for (; reads < 300 || last < 5; ++reads) {
        ASSERT_EQ(db.startStores(0), iDB::kStarted);
        const std::vector<uint32_t> g = generations(db);
        ASSERT_TRUE(db.commitStores());
        ASSERT_EQ(g, all(g[0])) << "read " << reads;
        ASSERT_GE(g[0], last);
        last = g[0];
        if (reads > 100000) break;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_GT(last, 2u);
}

// A writer that stops between the commits of its stores (the last ones
// committed, the main one readied) leaves no state of all stores: a read
// waits for the commit to end and, after about two seconds, answers busy
// (0x5EA03); the next update finishes the commit and reads go on.
TEST_F(DbStores, AReadMeetingACommitUnderWayAnswersBusy) {
    killDuring(2, "commit", 1);
    iDB& db = fresh();
    {
        TroubleRecorder reported(VekGetErrorContext());
        EXPECT_EQ(db.startStores(0), iDB::kStartBusy);
        EXPECT_EQ(reported.codes, std::vector<int32_t>{0x5EA03});
    }
    EXPECT_EQ(db.mainStore()->nestingCount(), 0);
    ASSERT_EQ(db.startStores(1), iDB::kStarted);  // rolled forward
    ASSERT_TRUE(db.abortStores());
    ASSERT_EQ(db.startStores(0), iDB::kStarted);
    EXPECT_EQ(generations(db), all(2));
    ASSERT_TRUE(db.commitStores());
}

TEST_F(DbStores, ALiveWriterInAnotherProcessMakesTheStartBusy) {
    killed::Child writer([&](killed::Stop& stop) {
        iDB child(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        for (int i = 0; i < kStores; ++i)
            if (!child.openStore(storeFile(dir_, i).c_str(), 1)) _exit(2);
        if (child.startStores(1) != iDB::kStarted || !writeGeneration(child, 7)) _exit(3);
        stop.here();
    });
    ASSERT_TRUE(writer.reached());
    iDB& db = fresh();
    Sent::now().clear();
    EXPECT_EQ(db.startStores(1), iDB::kStartBusy);
    // Neither recovery runs over a live transaction.
    EXPECT_EQ(db.recoverStoresByAbort(), 0);
    EXPECT_EQ(db.recoverStoresByCommit(), 0);
    EXPECT_TRUE(ScratchDir::present(lockFile()));
    EXPECT_TRUE(Sent::now().info.empty());
    // A reader still sees the last commit.
    ASSERT_EQ(db.startStores(0), iDB::kStarted);
    EXPECT_EQ(generations(db), all(1));
    ASSERT_TRUE(db.abortStores());
    EXPECT_TRUE(ScratchDir::present(lockFile()));  // a read leaves it alone

    // Once the writer is gone, its update is rolled back.
    ASSERT_EQ(writer.end(), "");
    ASSERT_EQ(db.startStores(1), iDB::kStarted);
    EXPECT_EQ(generations(db), all(1));
    ASSERT_TRUE(db.abortStores());

    // A new database cannot be made over a lock file a live process holds.
    killed::Child holder([&](killed::Stop& stop) {
        iDB child(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        for (int i = 0; i < kStores; ++i)
            if (!child.openStore(storeFile(dir_, i).c_str(), 1)) _exit(2);
        if (child.startStores(1) != iDB::kStarted) _exit(3);
        stop.here();
    });
    ASSERT_TRUE(holder.reached());
    iDB other(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
    const long classes[] = {512, 1024};
    Sent::now().clear();
    EXPECT_EQ(other.createStore(dir_.file("new.qdb").c_str(), 0, 2, classes, 512, 0), nullptr);
    EXPECT_TRUE(Sent::now().hasInternal(1360));
}

TEST_F(DbStores, WithLockingOffALeftoverLockFileLeavesTheChoiceToTheClient) {
    setLocking(false);
    // Interrupted before its ready: roll back only by the client.
    killDuring(2, "written", 0);
    iDB& db = fresh();
    EXPECT_EQ(db.startStores(1), iDB::kStartNeedsRecovery);
    EXPECT_EQ(db.mainStore()->recoveryState(), 3);  // nothing changed
    Sent::now().clear();
    EXPECT_EQ(db.recoverStoresByCommit(), 0);  // the main store is not readied
    EXPECT_TRUE(Sent::now().warnHas("recovery states"));
    ASSERT_EQ(db.recoverStoresByAbort(), 1);
    EXPECT_FALSE(ScratchDir::present(lockFile()));
    EXPECT_EQ(generations(db), all(1));

    // Interrupted within its commit (main store readied, last committed).
    killDuring(2, "commit", 2);
    iDB& again = fresh();
    EXPECT_EQ(again.startStores(1), iDB::kStartNeedsRecovery);
    Sent::now().clear();
    EXPECT_EQ(again.recoverStoresByAbort(), 0);  // half committed: only forward
    EXPECT_TRUE(Sent::now().warnHas("recovery states"));
    ASSERT_EQ(again.recoverStoresByCommit(), 1);
    EXPECT_FALSE(ScratchDir::present(lockFile()));
    EXPECT_EQ(generations(again), all(2));

    // A leftover lock file over clean stores is taken over.
    std::FILE* f = std::fopen(lockFile().c_str(), "w");
    std::fclose(f);
    ASSERT_EQ(again.startStores(1), iDB::kStarted);
    ASSERT_TRUE(again.abortStores());
    EXPECT_FALSE(ScratchDir::present(lockFile()));
}

TEST_F(DbStores, WithoutALockFileUncleanStoresRollBackByThemselves) {
    setLocking(false);
    killDuring(2, "written", 0);
    ASSERT_EQ(std::remove(lockFile().c_str()), 0);
    iDB& db = fresh();
    Sent::now().clear();
    ASSERT_EQ(db.startStores(1), iDB::kStarted);
    EXPECT_TRUE(Sent::now().infoHas("aborted"));
    EXPECT_EQ(generations(db), all(1));
    ASSERT_TRUE(db.readyStores());
    ASSERT_TRUE(db.commitStores());
    EXPECT_FALSE(ScratchDir::present(lockFile()));
}

TEST(DbStoresPowerCut, ACutAtAnyOperationOfAnUpdateLeavesOneTransaction) {
    ASSERT_TRUE(started());
    setLocking(true);
    ScratchDir dir;
    TroubleRecorder quiet(VekGetErrorContext());  // the failing writes are reported
    FaultFs& fs = FaultFs::instance();
    const long classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    auto name = [](int i) { return "faultfs:/power" + std::to_string(i); };
    // Stores with generation 1 committed, then generation 2 with the disk
    // gone at operation `at` (0: never) and a power cut.
    auto run = [&](long at) {
        fs.reset();
        auto* db = new iDB(&handler(), nullptr, "db", dir.file("db").c_str(), "");
        for (int i = 0; i < kStores; ++i)
            EXPECT_NE(db->createStore(name(i).c_str(), 0, 8, classes, 512, 0), nullptr);
        EXPECT_TRUE(update(*db, 1));
        const long before = fs.count(FaultFs::kAny);
        if (at > 0) fs.failAt(FaultFs::kAny, at, true);
        const bool done = update(*db, 2);
        const long used = fs.count(FaultFs::kAny) - before;
        if (at > 0) fs.crash(static_cast<uint32_t>(at), FaultFs::kTornUnsynced);
        delete db;
        return std::make_pair(done, used);
    };
    const long total = run(0).second;
    ASSERT_GT(total, 10);
    int older = 0, newer = 0;
    for (long at = 1; at <= total; ++at) {
        SCOPED_TRACE(at);
        run(at);
        iDB db(&handler(), nullptr, "db", dir.file("db").c_str(), "");
        for (int i = 0; i < kStores; ++i) ASSERT_NE(db.openStore(name(i).c_str(), 1), nullptr);
        ASSERT_EQ(db.startStores(1), iDB::kStarted);
        const std::vector<uint32_t> g = generations(db);
        EXPECT_TRUE(g == all(1) || g == all(2)) << g[0] << g[1] << g[2];
        older += g == all(1);
        newer += g == all(2);
        ASSERT_TRUE(db.abortStores());
    }
    // Cuts before the main store's commit keep the old transaction, later
    // ones the new.
    EXPECT_GT(older, 0);
    EXPECT_GT(newer, 0);
    fs.reset();
}

}  // namespace
