// The write-transaction marker of a page file: what it leaves on disk, the
// recovery decision at a write start, and exclusion of live writers, with
// writers in child processes killed at chosen points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "pagestore_workload.h"
#include "storage/lockfile.h"
#include "storage/pagemanager.h"
#include "support/killed_child.h"

namespace {

using workload::msgText;
using workload::TempDir;

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

std::string text(VekMsg* m) { return m ? VekResultMessage(m, "", " <- ", "").c_str() : ""; }

// The record "gen" of a store as text ("" when absent).
std::string generation(QelPageManager& pm) {
    char buf[255];
    uint16_t len = sizeof buf;
    if (pm.getNamedRecord("gen", 4, buf, len)) return "";
    return std::string(buf, len);
}

VekMsg* setGeneration(QelPageManager& pm, const std::string& g) {
    return pm.putNamedRecord("gen", 4, g.data(), static_cast<uint16_t>(g.size()));
}

class MarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.file("tree.pag");
        marker_ = dir_.file("tree.btl");
        QelPageManager* pm = workload::createStore(file_);
        ASSERT_EQ(pm->ctError(), nullptr) << msgText(pm->ctError());
        ASSERT_EQ(pm->start(1), 1);
        ASSERT_EQ(setGeneration(*pm, "1"), nullptr);
        ASSERT_EQ(pm->ready(), nullptr);
        ASSERT_EQ(pm->commit(), nullptr);
        delete pm;
    }

    // A child that commits nothing: it writes generation g and stops
    // before or after ready, holding the marker.
    void killWriter(const std::string& g, bool afterReady) {
        killed::killAt([&](killed::Stop& stop) {
            QelPageManager pm(file_.c_str(), 1, 5);
            QelTransactionMarker marker(".btl");
            bool recovered = false;
            if (pm.ctError() || marker.start(&pm, file_, 1, recovered)) ::_exit(2);
            if (setGeneration(pm, g)) ::_exit(2);
            if (afterReady && pm.ready()) ::_exit(2);
            stop.here();
        });
    }

    // The body of a child that takes the marker's lock and holds it.
    std::function<void(killed::Stop&)> holdMarker() const {
        return [marker = marker_](killed::Stop& stop) {
            int h = openLockFile(marker.c_str(), 1);
            if (h == kQelNoLockFile || acquireFileLock(h, 1) != 1) ::_exit(2);
            stop.here();
        };
    }

    TempDir dir_;
    std::string file_, marker_;
    workload::QuietConsole quiet_;
};

TEST_F(MarkerTest, AWriteTransactionHoldsTheMarkerUntilItEnds) {
    QelPageManager pm(file_.c_str(), 1, 5);
    QelTransactionMarker marker(".btl");
    EXPECT_EQ(marker.pathFor(file_.c_str()), marker_.c_str());
    bool recovered = true;
    ASSERT_EQ(marker.start(&pm, file_.c_str(), 0, recovered), nullptr);
    EXPECT_FALSE(recovered);
    EXPECT_FALSE(exists(marker_));  // a read transaction makes none
    ASSERT_EQ(pm.commit(), nullptr);

    ASSERT_EQ(marker.start(&pm, file_.c_str(), 1, recovered), nullptr) << text(pm.result());
    EXPECT_TRUE(marker.held());
    EXPECT_TRUE(exists(marker_));
    EXPECT_EQ(QelTransactionMarker::isLiveTrans(marker_.c_str()), 1);
    ASSERT_EQ(pm.ready(), nullptr);
    ASSERT_EQ(pm.commit(), nullptr);
    EXPECT_EQ(marker.finish(), nullptr);
    EXPECT_FALSE(marker.held());
    EXPECT_FALSE(exists(marker_));
    EXPECT_EQ(QelTransactionMarker::isLiveTrans(marker_.c_str()), 0);
}

TEST_F(MarkerTest, ASecondWriterIsRefusedAndChangesNothing) {
    QelPageManager first(file_.c_str(), 1, 5), second(file_.c_str(), 1, 5);
    QelTransactionMarker m1(".btl"), m2(".btl");
    bool recovered = false;
    ASSERT_EQ(m1.start(&first, file_.c_str(), 1, recovered), nullptr);
    ASSERT_EQ(setGeneration(first, "2"), nullptr);
    VekMsg* m = m2.start(&second, file_.c_str(), 1, recovered);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), "Failed to start Transaction on " + file_ + ", because of 2");
    EXPECT_FALSE(m2.held());
    EXPECT_TRUE(exists(marker_));  // the first writer's marker stays
    ASSERT_EQ(first.ready(), nullptr);
    ASSERT_EQ(first.commit(), nullptr);
    ASSERT_EQ(m1.finish(), nullptr);
    // A reader meanwhile saw the committed state only and recovered
    // nothing.
    ASSERT_EQ(m2.start(&second, file_.c_str(), 0, recovered), nullptr);
    EXPECT_EQ(generation(second), "2");
    EXPECT_EQ(second.commit(), nullptr);
}

TEST_F(MarkerTest, AWriterKilledBeforeReadyIsRolledBack) {
    killWriter("2", false);
    EXPECT_TRUE(exists(marker_));  // left behind, and nobody holds it
    EXPECT_EQ(QelTransactionMarker::isLiveTrans(marker_.c_str()), 0);
    QelPageManager pm(file_.c_str(), 1, 5);
    ASSERT_EQ(pm.recoveryState(), 3);
    // A reader leaves the interrupted transaction alone.
    QelTransactionMarker marker(".btl");
    bool recovered = true;
    ASSERT_EQ(marker.start(&pm, file_.c_str(), 0, recovered), nullptr);
    EXPECT_FALSE(recovered);
    ASSERT_EQ(pm.commit(), nullptr);
    EXPECT_EQ(pm.recoveryState(), 3);
    // The next writer rolls it back.
    ASSERT_EQ(marker.start(&pm, file_.c_str(), 1, recovered), nullptr) << text(pm.result());
    EXPECT_TRUE(recovered);
    EXPECT_EQ(generation(pm), "1");
    ASSERT_EQ(pm.ready(), nullptr);
    ASSERT_EQ(pm.commit(), nullptr);
    ASSERT_EQ(marker.finish(), nullptr);
    EXPECT_FALSE(exists(marker_));
}

TEST_F(MarkerTest, AWriterKilledAfterReadyIsRolledForward) {
    killWriter("2", true);
    EXPECT_TRUE(exists(marker_));
    QelPageManager pm(file_.c_str(), 1, 5);
    ASSERT_EQ(pm.recoveryState(), 4);
    QelTransactionMarker marker(".btl");
    bool recovered = false;
    ASSERT_EQ(marker.start(&pm, file_.c_str(), 1, recovered), nullptr) << text(pm.result());
    EXPECT_TRUE(recovered);
    EXPECT_EQ(generation(pm), "2");
    ASSERT_EQ(pm.abort(), nullptr);
    ASSERT_EQ(marker.finish(), nullptr);
    EXPECT_EQ(generation(pm), "2");
}

TEST_F(MarkerTest, ALiveMarkerIsNeverRecoveredOver) {
    killWriter("2", false);
    // Another process holds the marker now: the interrupted transaction
    // may be its own, so nobody recovers it.
    killed::Child holder(holdMarker());
    ASSERT_TRUE(holder.reached());
    QelPageManager pm(file_.c_str(), 1, 5);
    QelTransactionMarker m(".btl");
    bool recovered = false;
    VekMsg* r = m.start(&pm, file_.c_str(), 1, recovered);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r), "Failed to strat transaction on " + file_ + ", because of 3");
    EXPECT_EQ(pm.recoveryState(), 3);
    EXPECT_TRUE(exists(marker_));
    // Once the holder is gone, the next writer recovers.
    ASSERT_EQ(holder.end(), "");
    ASSERT_EQ(m.start(&pm, file_.c_str(), 1, recovered), nullptr) << text(pm.result());
    EXPECT_TRUE(recovered);
    EXPECT_EQ(generation(pm), "1");
    EXPECT_EQ(pm.abort(), nullptr);
    EXPECT_EQ(m.finish(), nullptr);
}

TEST_F(MarkerTest, ALiveMarkerOverACleanFileRefusesTheLock) {
    killed::Child holder(holdMarker());
    ASSERT_TRUE(holder.reached());
    QelPageManager pm(file_.c_str(), 1, 5);
    QelTransactionMarker m(".btl");
    bool recovered = false;
    VekMsg* r = m.start(&pm, file_.c_str(), 1, recovered);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r), VekErrnoError(EAGAIN, nullptr)->text());
    EXPECT_FALSE(m.held());
    EXPECT_EQ(pm.nestingCount(), 0);
    EXPECT_TRUE(exists(marker_));  // the holder's marker is left alone
}

TEST_F(MarkerTest, AFailedStoreStartTakesTheMarkerAway) {
    QelPageManager pm(file_.c_str(), 0, 5);  // read-only: no write transaction
    QelTransactionMarker m(".btl");
    bool recovered = false;
    VekMsg* r = m.start(&pm, file_.c_str(), 1, recovered);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r), "Failed to start transaction on " + file_ + ", because 0");
    EXPECT_FALSE(m.held());
    EXPECT_FALSE(exists(marker_));
}

TEST_F(MarkerTest, DroppingAHeldMarkerLeavesItForRecovery) {
    {
        QelPageManager pm(file_.c_str(), 1, 5);
        QelTransactionMarker m(".btl");
        bool recovered = false;
        ASSERT_EQ(m.start(&pm, file_.c_str(), 1, recovered), nullptr);
        ASSERT_EQ(setGeneration(pm, "2"), nullptr);
    }  // neither committed nor aborted
    EXPECT_TRUE(exists(marker_));
    EXPECT_EQ(QelTransactionMarker::isLiveTrans(marker_.c_str()), 0);
    QelPageManager pm(file_.c_str(), 1, 5);
    QelTransactionMarker m(".btl");
    bool recovered = false;
    ASSERT_EQ(m.start(&pm, file_.c_str(), 1, recovered), nullptr);
    EXPECT_TRUE(recovered);
    EXPECT_EQ(generation(pm), "1");
    EXPECT_EQ(pm.abort(), nullptr);
    EXPECT_EQ(m.finish(), nullptr);
}

}  // namespace
