// Crash recovery with real processes: a child inside a transaction is
// killed with SIGKILL, and the next open must find the last committed state
// or the one being committed, never anything else.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/killed_child.h"

namespace {

using namespace workload;

constexpr uint32_t kSeed = 20261227;

// Commits transactions 1..g into a new store.
void build(const std::string& name, uint32_t g) {
    QelPageManager* pm = createStore(name);
    ASSERT_EQ(pm->ctError(), nullptr) << msgText(pm->ctError());
    Model m;
    for (uint32_t i = 1; i <= g; ++i) ASSERT_EQ(runTxn(kSeed, i, m, pm), "");
    delete pm;
}

bool writeAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        ssize_t w = ::write(fd, c, n);
        if (w <= 0) return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The child's body: opens the store and runs transaction g, stopping at
// the point to be killed there.
std::function<void(killed::Stop&)> stopsAt(const std::string& name, uint32_t g, Point point) {
    return [=](killed::Stop& stop) {
        QelPageManager pm(name.c_str(), 1, 5);
        if (pm.ctError()) _exit(2);
        Model m = modelAt(kSeed, g - 1);
        runTxn(kSeed, g, m, &pm, [&](Point p) {
            if (p == point) stop.here();
        });
    };
}

void killAt(const std::string& name, uint32_t g, Point point) { killed::killAt(stopsAt(name, g, point)); }

TEST(PageCrash, KilledAfterStartRollsBack) {
    for (Point point : {kAfterStart, kMidway}) {
        TempDir dir;
        std::string name = dir.file("crash.pag");
        build(name, 3);
        QelPageManager* before = new QelPageManager(name.c_str(), 0, 5);
        VekFileOffset committedEnd = before->state()->usedEnd;
        delete before;
        killAt(name, 4, point);

        QelPageManager pm(name.c_str(), 1, 5);
        ASSERT_EQ(pm.ctError(), nullptr);
        EXPECT_EQ(pm.recoveryState(), 3);
        EXPECT_EQ(pm.start(1), 3);  // a write transaction waits for recovery
        ASSERT_EQ(pm.recoverByAbort(), nullptr) << msgText(pm.result());
        EXPECT_EQ(pm.recoveryState(), 1);
        EXPECT_TRUE(pm.header()->pending.none());
        EXPECT_EQ(pm.fileLength(), committedEnd);  // truncated to the committed end
        EXPECT_EQ(verify(pm, modelAt(kSeed, 3)), "");
        // And the store goes on working.
        Model m = modelAt(kSeed, 3);
        ASSERT_EQ(runTxn(kSeed, 4, m, &pm), "");
        EXPECT_EQ(verify(pm, m), "");
    }
}

TEST(PageCrash, KilledAfterReadyRollsForward) {
    TempDir dir;
    std::string name = dir.file("ready.pag");
    build(name, 3);
    killAt(name, 4, kAfterReady);
    QelPageManager pm(name.c_str(), 1, 5);
    ASSERT_EQ(pm.ctError(), nullptr);
    ASSERT_EQ(pm.recoveryState(), 4);
    ASSERT_EQ(pm.recoverByCommit(), nullptr) << msgText(pm.result());
    EXPECT_EQ(pm.recoveryState(), 1);
    EXPECT_EQ(pm.header()->commitTime, pm.state()->commitTime);
    EXPECT_EQ(verify(pm, modelAt(kSeed, 4)), "");
    VekMsg* m = pm.recoverByCommit();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsNotReady);
    Model next = modelAt(kSeed, 4);
    ASSERT_EQ(runTxn(kSeed, 5, next, &pm), "");
    EXPECT_EQ(verify(pm, next), "");
}

TEST(PageCrash, KilledAfterReadyMayStillRollBack) {
    TempDir dir;
    std::string name = dir.file("back.pag");
    build(name, 2);
    killAt(name, 3, kAfterReady);
    QelPageManager pm(name.c_str(), 1, 5);
    ASSERT_EQ(pm.recoveryState(), 4);
    ASSERT_EQ(pm.recoverByAbort(), nullptr);
    EXPECT_EQ(verify(pm, modelAt(kSeed, 2)), "");
}

// A second process may not write, nor recover, while a writer lives inside
// its transaction; it may read the committed state. Once the writer is
// killed its lock is gone and the interrupted transaction is rolled back.
TEST(PageCrash, ASecondProcessIsBusyWhileTheWriterLives) {
    TempDir dir;
    std::string name = dir.file("busy.pag");
    build(name, 3);
    killed::Child writer(stopsAt(name, 4, kMidway));
    ASSERT_TRUE(writer.reached());
    {
        QelPageManager pm(name.c_str(), 1, 5);
        ASSERT_EQ(pm.ctError(), nullptr);
        {
            QuietConsole quiet;
            EXPECT_EQ(pm.start(1), 0);
        }
        EXPECT_EQ(pm.result() ? pm.result()->errorCode() : 0, kQelPsBusy);
        EXPECT_EQ(pm.recoveryState(), 2) << "a live transaction, not one to roll back";
        VekMsg* m = pm.recoverByAbort();
        EXPECT_EQ(m ? m->errorCode() : 0, kQelPsBusy);
        m = pm.recoverByCommit();
        EXPECT_EQ(m ? m->errorCode() : 0, kQelPsBusy);
        ASSERT_EQ(pm.start(0), 1) << "readers are not excluded";
        EXPECT_EQ(storedGen(pm), 3u) << "and see the committed state";
        EXPECT_EQ(pm.commit(), nullptr);
    }
    ASSERT_EQ(writer.end(), "");
    QelPageManager pm(name.c_str(), 1, 5);
    ASSERT_EQ(pm.ctError(), nullptr);
    EXPECT_EQ(pm.recoveryState(), 3);
    ASSERT_EQ(pm.recoverByAbort(), nullptr) << msgText(pm.result());
    EXPECT_EQ(verify(pm, modelAt(kSeed, 3)), "");
}

// Writers killed at random moments, over and over: each reopen finds the
// last committed generation or the one after it, complete, and nothing
// overlaps.
TEST(PageCrash, RandomKillsNeverLeaveAMix) {
    TempDir dir;
    std::string name = dir.file("random.pag");
    build(name, 1);
    std::mt19937 rng(kSeed);
    uint32_t gen = 1;
    int rolledForward = 0, rolledBack = 0, clean = 0;
    for (int round = 0; round < 40; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            QelPageManager pm(name.c_str(), 1, 5);
            if (pm.ctError()) _exit(2);
            Model m = modelAt(kSeed, gen);
            for (uint32_t g = gen + 1;; ++g) {
                if (runTxn(kSeed, g, m, &pm) != "") _exit(4);
                writeAll(fds[1], &g, sizeof g);
            }
        }
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
        uint32_t committed = gen, g = 0;
        while (read(fds[0], &g, sizeof g) == static_cast<ssize_t>(sizeof g)) committed = g;
        close(fds[0]);

        QelPageManager* pm = nullptr;
        int state = 0;
        {
            QelPageManager probe(name.c_str(), 1, 5);
            ASSERT_EQ(probe.ctError(), nullptr);
            state = probe.recoveryState();
        }
        ASSERT_EQ(openAndRecover(name, pm), "") << "round " << round;
        uint32_t found = storedGen(*pm);
        ASSERT_TRUE(found == committed || found == committed + 1)
            << "round " << round << ": generation " << found << " after commit of " << committed;
        ASSERT_EQ(verify(*pm, modelAt(kSeed, found)), "") << "round " << round;
        delete pm;
        gen = found;
        if (state == 4) ++rolledForward;
        else if (state == 3) ++rolledBack;
        else ++clean;
    }
    // The kills land in every shape over the rounds (reported, not asserted
    // on timing).
    std::printf("rolled back %d, rolled forward %d, consistent %d, generations %u\n", rolledBack,
                rolledForward, clean, gen);
    EXPECT_GT(gen, 1u);
}

}  // namespace
