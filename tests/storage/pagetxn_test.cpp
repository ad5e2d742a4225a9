// Transactions and the catalogue within one process: calling order,
// refusals, catalogue growth, readers seeing new commits, writers excluding
// each other.
#include <gtest/gtest.h>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/faultfile.h"

namespace {

using namespace workload;

int code(VekMsg* m) { return m ? m->errorCode() : 0; }

std::string get(QelPageManager& pm, const std::string& k, int* err = nullptr) {
    std::string name = key(k);
    unsigned char b[255];
    uint16_t len = sizeof b;
    VekMsg* m = pm.getNamedRecord(name.data(), static_cast<uint16_t>(name.size()), b, len);
    if (err) *err = code(m);
    return m ? "<" + std::to_string(m->errorCode()) + ">" : std::string(reinterpret_cast<char*>(b), len);
}

VekMsg* put(QelPageManager& pm, const std::string& k, const std::string& d) {
    std::string name = key(k);
    return pm.putNamedRecord(name.data(), static_cast<uint16_t>(name.size()), d.data(),
                             static_cast<uint16_t>(d.size()));
}

class PageTxnTest : public ::testing::Test {
protected:
    void SetUp() override {
        FaultFs::instance().reset();
        pm_ = createStore("faultfs:txn");
        ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
    }
    void TearDown() override { delete pm_; }
    void commitAll(QelPageManager& pm) {
        ASSERT_EQ(pm.ready(), nullptr) << msgText(pm.result());
        ASSERT_EQ(pm.commit(), nullptr) << msgText(pm.result());
    }
    QelPageManager* pm_ = nullptr;
};

TEST_F(PageTxnTest, CallingOrder) {
    EXPECT_EQ(pm_->recoveryState(), 1);
    EXPECT_EQ(pm_->start(1), 1);
    EXPECT_EQ(pm_->recoveryState(), 2);
    long before = FaultFs::instance().count(FaultFs::kAny);
    EXPECT_EQ(pm_->start(1), 2);  // already open: the file is not touched
    EXPECT_EQ(pm_->start(0), 2);
    EXPECT_EQ(FaultFs::instance().count(FaultFs::kAny), before);
    VekMsg* m = pm_->commit();
    ASSERT_EQ(code(m), kQelPsCommitNotReady);
    EXPECT_STREQ(dynamic_cast<VekArgsMsg*>(m)->argument(0), "2");
    EXPECT_EQ(pm_->nestingCount(), 1);  // still open: the caller aborts
    ASSERT_EQ(pm_->abort(), nullptr);
    EXPECT_EQ(pm_->nestingCount(), 0);
    EXPECT_EQ(pm_->transactionKind(), 3);
    EXPECT_EQ(pm_->start(0), 1);
    EXPECT_EQ(pm_->transactionKind(), 0);
    EXPECT_EQ(pm_->ready(), nullptr);  // nothing for a reader
    EXPECT_EQ(pm_->commit(), nullptr);
    EXPECT_EQ(pm_->nestingCount(), 0);
    EXPECT_EQ(code(pm_->ready()), kQelPsNoTransaction);
}

// The page manager's kept result reads as itself after more ordinary
// results than the ring holds.
TEST_F(PageTxnTest, TheKeptResultOutlivesTheRing) {
    ASSERT_EQ(pm_->start(1), 1);
    VekMsg* m = pm_->commit();
    ASSERT_EQ(code(m), kQelPsCommitNotReady);
    ASSERT_EQ(pm_->result(), m);
    const VekString text = m->text();
    for (int i = 0; i < 2 * VekErrorContext::kRingSize; ++i) ASSERT_NE(VekError(0x40010, nullptr), m);
    ASSERT_EQ(pm_->result(), m);
    EXPECT_EQ(code(pm_->result()), kQelPsCommitNotReady);
    EXPECT_EQ(pm_->result()->text(), text);
    ASSERT_EQ(pm_->abort(), nullptr);
}

TEST_F(PageTxnTest, NamedRecords) {
    int err = 0;
    get(*pm_, "absent", &err);
    EXPECT_EQ(err, kQelPsNoCatalogue);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "alpha", "one"), nullptr);
    ASSERT_EQ(put(*pm_, "beta", std::string(255, 'b')), nullptr);
    ASSERT_EQ(put(*pm_, "alpha", "uno"), nullptr);  // replaced
    std::string k256(256, 'k');
    EXPECT_EQ(code(pm_->putNamedRecord(k256.data(), 256, "x", 1)), kQelPageTooLong);
    std::string d256(256, 'd');
    EXPECT_EQ(code(pm_->putNamedRecord("k", 2, d256.data(), 256)), kQelPageTooLong);
    commitAll(*pm_);
    delete pm_;
    pm_ = new QelPageManager("faultfs:txn", 1, 5);
    EXPECT_EQ(get(*pm_, "alpha"), "uno");
    EXPECT_EQ(get(*pm_, "beta"), std::string(255, 'b'));
    get(*pm_, "gamma", &err);
    EXPECT_EQ(err, kQelPageKeyAbsent);
    // A buffer smaller than the record copies nothing and tells the length.
    std::string name = key("beta");
    unsigned char small[10];
    uint16_t len = sizeof small;
    EXPECT_EQ(code(pm_->getNamedRecord(name.data(), static_cast<uint16_t>(name.size()), small, len)),
              kQelPageNoRoom);
    EXPECT_EQ(len, 255);
}

TEST_F(PageTxnTest, PutBeforeAnyLookupKeepsTheStoredRecords) {
    ASSERT_EQ(pm_->start(1), 1);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(put(*pm_, "k" + std::to_string(i), "v"), nullptr);
    commitAll(*pm_);
    delete pm_;
    pm_ = new QelPageManager("faultfs:txn", 1, 5);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "new", "n"), nullptr);  // the catalogue was never loaded
    commitAll(*pm_);
    delete pm_;
    pm_ = new QelPageManager("faultfs:txn", 1, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get(*pm_, "k" + std::to_string(i)), "v");
    EXPECT_EQ(get(*pm_, "new"), "n");
}

TEST_F(PageTxnTest, AbortRestoresTheCatalogue) {
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "kept", "1"), nullptr);
    commitAll(*pm_);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "kept", "2"), nullptr);
    ASSERT_EQ(put(*pm_, "dropped", "3"), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    // Between ready and commit nothing more may change.
    QelPageExtent e;
    EXPECT_EQ(code(pm_->allocate(16, e)), kQelPsNoTransaction);
    EXPECT_EQ(code(put(*pm_, "late", "4")), kQelPsNoTransaction);
    EXPECT_EQ(code(pm_->ready()), kQelPsNoTransaction);
    ASSERT_EQ(pm_->abort(), nullptr);  // abort after ready is allowed
    EXPECT_EQ(get(*pm_, "kept"), "1");
    int err = 0;
    get(*pm_, "dropped", &err);
    EXPECT_EQ(err, kQelPageKeyAbsent);
    EXPECT_EQ(pm_->recoveryState(), 1);
    EXPECT_TRUE(pm_->header()->pending.none());
}

// A commit whose header write reached the file but whose sync failed has
// not committed: the abort that follows puts the old header back rather
// than keeping what it finds on the file.
TEST_F(PageTxnTest, AbortAfterAFailedCommitRollsBack) {
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "kept", "1"), nullptr);
    commitAll(*pm_);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "kept", "2"), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    FaultFs::instance().failAt(FaultFs::kSync, 1);
    EXPECT_EQ(code(pm_->commit()), kQelPsBeginFailed);
    ASSERT_EQ(pm_->abort(), nullptr);
    EXPECT_EQ(get(*pm_, "kept"), "1");
    EXPECT_EQ(pm_->recoveryState(), 1);
    QelPageManager again("faultfs:txn", 0, 5);
    EXPECT_EQ(get(again, "kept"), "1");
}

// Rolling forward gives the header the commit time of the state it makes
// current (ready writes the new time only into the state block), however
// far apart the two commits were.
TEST_F(PageTxnTest, RollForwardTakesTheCommitTimeOfTheNewState) {
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "k", "1"), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    const uint32_t longAgo = 12345;
    const_cast<QelPageHeader*>(pm_->header())->commitTime = longAgo;
    ASSERT_EQ(pm_->commit(), nullptr);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "k", "2"), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    // A power cut now leaves the file ready.
    FaultFs::instance().setContents("faultfs:ready", FaultFs::instance().synced("faultfs:txn"));
    QelPageManager re("faultfs:ready", 1, 5);
    ASSERT_EQ(re.ctError(), nullptr);
    ASSERT_EQ(re.header()->commitTime, longAgo);
    ASSERT_EQ(re.recoveryState(), 4);
    ASSERT_EQ(re.recoverByCommit(), nullptr) << msgText(re.result());
    EXPECT_NE(re.header()->commitTime, longAgo);
    EXPECT_EQ(re.header()->commitTime, re.state()->commitTime);
    QelPageManager again("faultfs:ready", 0, 5);
    EXPECT_EQ(again.header()->commitTime, again.state()->commitTime) << "and so on the file";
    EXPECT_EQ(get(again, "k"), "2");
    ASSERT_EQ(pm_->abort(), nullptr);
}

TEST_F(PageTxnTest, CatalogueGrownPastItsPageMovesToANewExtent) {
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "first", "x"), nullptr);
    commitAll(*pm_);
    QelPageExtent small = pm_->state()->catalogue;
    EXPECT_LT(small.size, 1024u);
    ASSERT_EQ(pm_->start(1), 1);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(put(*pm_, "record" + std::to_string(i), std::string(60, 'r')), nullptr);
    EXPECT_GT(pm_->cataloguePage()->blockSize(), 1024u);
    commitAll(*pm_);
    QelPageExtent big = pm_->state()->catalogue;
    EXPECT_NE(big.offset, small.offset);
    EXPECT_GE(big.size, 4u + 41 * 8 + 40 * (9 + 60) + 6 + 1);
    // The old extent is free after commit.
    bool freed = false;
    struct Ctx { QelPageExtent want; bool* found; } c{small, &freed};
    ASSERT_EQ(pm_->walkFreeLists(
                  [](void* p, int kind, int, const QelPageExtent& e) {
                      auto* c = static_cast<Ctx*>(p);
                      if (kind == 0 && e.offset == c->want.offset) *c->found = true;
                  },
                  &c),
              nullptr);
    EXPECT_TRUE(freed);
    delete pm_;
    pm_ = new QelPageManager("faultfs:txn", 0, 5);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(get(*pm_, "record" + std::to_string(i)), std::string(60, 'r'));
}

TEST_F(PageTxnTest, AReaderSeesAnotherWritersCommit) {
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "v", "old"), nullptr);
    commitAll(*pm_);
    QelPageManager reader("faultfs:txn", 0, 5);
    ASSERT_EQ(reader.start(0), 1);
    EXPECT_EQ(get(reader, "v"), "old");
    EXPECT_EQ(reader.commit(), nullptr);
    // Two commits within one second: the reader notices by the state block.
    for (const char* v : {"new", "newer"}) {
        ASSERT_EQ(pm_->start(1), 1);
        ASSERT_EQ(put(*pm_, "v", v), nullptr);
        commitAll(*pm_);
        ASSERT_EQ(reader.start(0), 1);
        EXPECT_EQ(get(reader, "v"), v);
        EXPECT_EQ(reader.commit(), nullptr);
    }
}

// The state a reader's transaction loads: every commit gives another one,
// even two within one second; reading, an aborted write and an open write
// transaction do not.
TEST_F(PageTxnTest, EveryCommitGivesTheReaderAnotherState) {
    QelPageManager reader("faultfs:txn", 0, 5);
    auto readMark = [&] {
        EXPECT_EQ(reader.start(0), 1);
        const QelStateMark m = reader.loadedMark();
        EXPECT_EQ(reader.commit(), nullptr);
        return m;
    };
    const QelStateMark first = readMark();
    EXPECT_TRUE(first.known());
    EXPECT_EQ(readMark(), first);
    ASSERT_EQ(pm_->start(1), 1);
    ASSERT_EQ(put(*pm_, "v", "dropped"), nullptr);
    EXPECT_EQ(readMark(), first);
    ASSERT_EQ(pm_->abort(), nullptr);
    EXPECT_EQ(readMark(), first);
    QelStateMark previous = first;
    for (const char* v : {"one", "two"}) {
        ASSERT_EQ(pm_->start(1), 1);
        ASSERT_EQ(put(*pm_, "v", v), nullptr);
        commitAll(*pm_);
        const QelStateMark now = readMark();
        EXPECT_NE(now, previous) << v;
        EXPECT_EQ(now.sequence, previous.sequence + 1) << v;
        EXPECT_EQ(now, pm_->loadedMark()) << v;
        previous = now;
    }
}

// After another writer's commit a reader reads the catalogue again; when
// that read fails the transaction does not begin on the stale catalogue,
// and the next one finds the names as committed.
TEST_F(PageTxnTest, AReaderWhoseCatalogueCannotBeReadAgainDoesNotStart) {
    QelPageManager reader("faultfs:txn", 0, 5);
    auto writeValue = [&](const char* v) {
        ASSERT_EQ(pm_->start(1), 1);
        ASSERT_EQ(put(*pm_, "v", v), nullptr);
        commitAll(*pm_);
    };
    writeValue("old");
    ASSERT_EQ(reader.start(0), 1);
    EXPECT_EQ(get(reader, "v"), "old");
    EXPECT_EQ(reader.commit(), nullptr);

    // How many reads a start with a reload takes: the catalogue's come last.
    writeValue("new");
    long before = FaultFs::instance().count(FaultFs::kRead);
    ASSERT_EQ(reader.start(0), 1);
    const long reads = FaultFs::instance().count(FaultFs::kRead) - before;
    EXPECT_EQ(get(reader, "v"), "new");
    EXPECT_EQ(reader.commit(), nullptr);

    writeValue("newer");
    FaultFs::instance().failAt(FaultFs::kRead, reads);
    {
        workload::QuietConsole quiet;  // the failure is reported as trouble
        EXPECT_EQ(reader.start(0), 0);
    }
    EXPECT_TRUE(FaultFs::instance().fired());
    ASSERT_NE(reader.result(), nullptr);
    EXPECT_EQ(reader.result()->errorCode(), kQelPsUnreadable);
    EXPECT_EQ(reader.stateCode(), 1) << "no transaction is open";

    ASSERT_EQ(reader.start(0), 1);
    EXPECT_EQ(get(reader, "v"), "newer");
    EXPECT_EQ(reader.commit(), nullptr);
}

TEST_F(PageTxnTest, WritesNeedReadWriteMode) {
    ASSERT_EQ(pm_->start(1), 1);
    commitAll(*pm_);
    QelPageManager ro("faultfs:txn", 0, 5);
    {
        QuietConsole quiet;
        EXPECT_EQ(ro.start(1), 0);
    }
    EXPECT_EQ(ro.nestingCount(), 0);
}

// Real files: a second writer is refused as busy while the first holds its
// transaction, and recovery is refused too; afterwards it may write.
TEST(PageTxnLocking, SecondWriterIsBusy) {
    TempDir dir;
    std::string name = dir.file("busy.pag");
    QelPageManager* a = createStore(name);
    ASSERT_EQ(a->ctError(), nullptr);
    QelPageManager b(name.c_str(), 1, 5);
    ASSERT_EQ(b.ctError(), nullptr);
    ASSERT_EQ(a->start(1), 1);
    {
        QuietConsole quiet;
        EXPECT_EQ(b.start(1), 0);
    }
    EXPECT_EQ(code(b.result()), kQelPsBusy);
    EXPECT_EQ(b.recoveryState(), 2);  // a live transaction, not one to roll back
    EXPECT_EQ(code(b.recoverByAbort()), kQelPsBusy);
    EXPECT_EQ(code(b.recoverByCommit()), kQelPsBusy);
    EXPECT_EQ(b.start(0), 1);  // readers are not excluded
    EXPECT_EQ(b.commit(), nullptr);
    ASSERT_EQ(put(*a, "owner", "a"), nullptr);
    ASSERT_EQ(a->ready(), nullptr);
    ASSERT_EQ(a->commit(), nullptr);
    ASSERT_EQ(b.start(1), 1);
    EXPECT_EQ(get(b, "owner"), "a");
    ASSERT_EQ(put(b, "owner", "b"), nullptr);
    ASSERT_EQ(b.ready(), nullptr);
    ASSERT_EQ(b.commit(), nullptr);
    delete a;
    QelPageManager c(name.c_str(), 0, 5);
    EXPECT_EQ(get(c, "owner"), "b");
}

}  // namespace
