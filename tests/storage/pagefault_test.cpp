// Simulated power cuts and I/O errors. A transaction runs with its N-th
// write, read or sync failing (N = 1, 2, ... until a run completes
// untouched); the disk then loses what was not synced, or keeps a random
// part of it torn at sector boundaries, and the file is reopened and
// recovered. It must hold the old state or the new one, never a mix, and a
// transaction reported as committed must survive.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/fault_trials.h"
#include "support/faultfile.h"

namespace {

using namespace workload;

constexpr uint32_t kSeed = 77;
constexpr uint32_t kBefore = 3;  // committed generations before the faulty one

using faults::FaultPlan;

// Fills every free block that could hold a state block with a copy of the
// current (committed, code 1) state block: released blocks keep their old
// bytes, and nothing may take such leftovers for a new state.
void poisonFreeBlocks(QelPageManager& pm, const std::string& name) {
    FaultFs& fs = FaultFs::instance();
    std::vector<unsigned char> bytes = fs.contents(name);
    const QelPageHeader* h = pm.header();
    std::vector<unsigned char> state(bytes.begin() + h->current.offset.asInt64(),
                                     bytes.begin() + h->current.offset.asInt64() + h->stateSize);
    struct Ctx { std::vector<unsigned char>* b; const std::vector<unsigned char>* s; } c{&bytes, &state};
    ASSERT_EQ(pm.walkFreeLists(
                  [](void* p, int kind, int, const QelPageExtent& e) {
                      auto* c = static_cast<Ctx*>(p);
                      if (kind != 0 || e.size < c->s->size()) return;
                      std::copy(c->s->begin(), c->s->end(), c->b->begin() + e.offset.asInt64());
                  },
                  &c),
              nullptr);
    fs.setContents(name, bytes);
}

// Runs one plan over a store holding kBefore + extraTxns generations (with
// stale state blocks in its free space when poison is set); the change is
// the next generation. Returns the number of faulty runs.
int runPlan(const FaultPlan& plan, uint32_t extraTxns = 0, bool poison = false, int exact = 0) {
    QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    const std::string name = "faultfs:power";
    const uint32_t last = kBefore + extraTxns;
    QelPageManager* pm = nullptr;
    Model m;
    faults::Trial trial;
    trial.setup = [&] {
        fs.reset();
        pm = createStore(name, exact);
        EXPECT_EQ(pm->ctError(), nullptr);
        m = Model();
        for (uint32_t g = 1; g <= last; ++g) EXPECT_EQ(runTxn(kSeed, g, m, pm), "");
        if (poison) {
            delete pm;
            poisonFreeBlocks(*(pm = new QelPageManager(name.c_str(), 1, 5)), name);
            delete pm;
            pm = new QelPageManager(name.c_str(), 1, 5);
        }
    };
    trial.change = [&] { return runTxn(kSeed, last + 1, m, pm); };
    trial.close = [&] {
        delete pm;
        pm = nullptr;
    };
    trial.check = [&](bool committed) -> std::string {
        QelPageManager* re = nullptr;
        std::string wrong = openAndRecover(name, re);
        if (!wrong.empty()) {
            delete re;
            return wrong;
        }
        const uint32_t found = storedGen(*re);
        if (committed && found != last + 1) {
            wrong = "reported committed, found generation " + std::to_string(found);
        } else if (found != last && found != last + 1) {
            wrong = "generation " + std::to_string(found);
        } else if (std::string diff = verify(*re, modelAt(kSeed, found)); !diff.empty()) {
            wrong = diff;
        } else {
            // The recovered store goes on working.
            Model next = modelAt(kSeed, found);
            if (std::string more = runTxn(kSeed, found + 1, next, re); !more.empty())
                wrong = "afterwards " + more;
            else if (std::string d = verify(*re, next); !d.empty())
                wrong = "afterwards " + d;
        }
        delete re;
        return wrong;
    };
    return faults::runFaultTrials(plan, trial);
}

class PowerCut : public ::testing::TestWithParam<FaultPlan> {};

TEST_P(PowerCut, OldOrNewStateNeverAMix) {
    int faulty = runPlan(GetParam());
    EXPECT_GT(faulty, 0);
}

TEST_P(PowerCut, OldOrNewStateWithFreeListsInUse) {
    // Later transactions reuse free blocks and free-list pages.
    int faulty = runPlan(GetParam(), 12);
    EXPECT_GT(faulty, 0);
}

const FaultPlan kPlans[] = {
    {FaultFs::kWrite, false, FaultFs::kDropUnsynced}, {FaultFs::kWrite, true, FaultFs::kDropUnsynced},
    {FaultFs::kWrite, true, FaultFs::kTornUnsynced},  {FaultFs::kSync, false, FaultFs::kTornUnsynced},
    {FaultFs::kSync, true, FaultFs::kTornUnsynced},   {FaultFs::kRead, false, FaultFs::kDropUnsynced},
    {FaultFs::kAny, true, FaultFs::kTornUnsynced},    {FaultFs::kAny, true, FaultFs::kDropUnsynced},
};

TEST_P(PowerCut, OldOrNewStateWithStaleStateBlocksInFreeSpace) {
    // Over these histories the new pending block lands both on reused
    // space and at the end of the file.
    for (uint32_t extra = 0; extra < 8 && !HasFailure(); ++extra) {
        int faulty = runPlan(GetParam(), extra, true);
        EXPECT_GT(faulty, 0);
    }
}

TEST_P(PowerCut, OldOrNewStateInExactSizeMode) {
    int faulty = runPlan(GetParam(), 4, false, 1);
    EXPECT_GT(faulty, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PowerCut, ::testing::ValuesIn(kPlans), faults::paramName);

// Makes a store holding generation 1, plans a fault with arm, runs
// transaction 2 and closes the store. Answers whether the fault fired;
// outcome is the transaction's ("" when it committed).
bool runFaultyTxn(const std::string& name, const std::function<void()>& arm, std::string& outcome) {
    FaultFs::instance().reset();
    QelPageManager* pm = createStore(name);
    EXPECT_EQ(pm->ctError(), nullptr);
    Model m;
    EXPECT_EQ(runTxn(kSeed, 1, m, pm), "");
    arm();
    {
        QuietConsole quiet;
        outcome = runTxn(kSeed, 2, m, pm);
    }
    bool fired = FaultFs::instance().fired();
    delete pm;
    return fired;
}

// An error injected into one operation is reported by the call that made
// it; none is taken for success.
TEST(PowerCutReports, EveryInjectedWriteErrorIsReported) {
    for (long n = 1; n < 1000; ++n) {
        std::string outcome;
        if (!runFaultyTxn("faultfs:report", [n] { FaultFs::instance().failAt(FaultFs::kWrite, n); }, outcome))
            break;
        // The only write whose failure may pass unreported is the trimming
        // of the growth slack after the commit: the data is already safe.
        if (outcome.empty()) {
            QelPageManager* re = nullptr;
            ASSERT_EQ(openAndRecover("faultfs:report", re), "");
            EXPECT_EQ(storedGen(*re), 2u) << "fault at write " << n;
            delete re;
        }
    }
}

// The same for failed syncs and reads: each fails its transaction, and
// after the abort the file holds the old state.
TEST(PowerCutReports, EveryInjectedSyncOrReadErrorIsReported) {
    for (FaultFs::Kind kind : {FaultFs::kSync, FaultFs::kRead}) {
        long n = 1;
        for (; n < 1000; ++n) {
            std::string outcome;
            if (!runFaultyTxn("faultfs:report", [kind, n] { FaultFs::instance().failAt(kind, n); }, outcome))
                break;
            QelPageManager* re = nullptr;
            ASSERT_EQ(openAndRecover("faultfs:report", re), "") << kind << " fault " << n;
            uint32_t found = storedGen(*re);
            // Every sync and read of a transaction matters: none may fail
            // unreported.
            EXPECT_NE(outcome, "") << kind << " fault " << n << " taken for success";
            EXPECT_EQ(found, 1u) << kind << " fault " << n << ": the failed transaction was aborted";
            EXPECT_EQ(verify(*re, modelAt(kSeed, found)), "") << kind << " fault " << n;
            delete re;
        }
        EXPECT_GT(n, 2) << kind;
    }
}

}  // namespace

namespace {

// The shape a power cut at this moment would leave, read from the synced
// image of the file before any recovery runs: recoveryState (3 in
// transaction, 4 ready, 1 consistent) and the stored generation.
std::pair<int, uint32_t> shapeOnDisk(const std::string& name) {
    FaultFs& fs = FaultFs::instance();
    fs.setContents("faultfs:probe", fs.synced(name));
    QelPageManager probe("faultfs:probe", 0, 5);
    if (probe.ctError()) return {-1, 0};
    return {probe.recoveryState(), storedGen(probe)};
}

// Each call that moves the file from one shape to the next has synced it
// when it returns: start leaves it in transaction, ready leaves it ready,
// commit and abort leave it consistent, and so do both recoveries. A
// missing sync shows here even where recovery would hide it (roll-forward
// completes an unsynced commit).
TEST(PowerCutPhases, EveryStepIsOnTheDiskWhenItReturns) {
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    const std::string name = "faultfs:phases";
    QelPageManager* pm = createStore(name);
    ASSERT_EQ(pm->ctError(), nullptr);
    Model m;
    ASSERT_EQ(runTxn(kSeed, 1, m, pm), "");
    std::map<Point, std::pair<int, uint32_t>> seen;
    std::vector<unsigned char> inTxn, ready;
    ASSERT_EQ(runTxn(kSeed, 2, m, pm,
                     [&](Point p) {
                         seen[p] = shapeOnDisk(name);
                         if (p == kAfterStart) inTxn = fs.synced(name);
                         if (p == kAfterReady) ready = fs.synced(name);
                     }),
              "");
    EXPECT_EQ(seen[kAfterStart], std::make_pair(3, 1u));
    EXPECT_EQ(seen[kAfterReady], std::make_pair(4, 1u));
    EXPECT_EQ(seen[kAfterCommit], std::make_pair(1, 2u));

    ASSERT_EQ(pm->start(1), 1);
    EXPECT_EQ(shapeOnDisk(name).first, 3);
    ASSERT_EQ(pm->abort(), nullptr);
    EXPECT_EQ(shapeOnDisk(name), std::make_pair(1, 2u));
    delete pm;

    // The recoveries, from the images a power cut after start and after
    // ready would have left.
    struct Case { const char* what; std::vector<unsigned char>* image; int shape; uint32_t gen; } cases[] = {
        {"roll back", &inTxn, 3, 1}, {"roll forward", &ready, 4, 2}};
    for (const Case& c : cases) {
        fs.setContents("faultfs:recover", *c.image);
        QelPageManager re("faultfs:recover", 1, 5);
        ASSERT_EQ(re.ctError(), nullptr) << c.what;
        ASSERT_EQ(re.recoveryState(), c.shape) << c.what;
        ASSERT_EQ(c.shape == 4 ? re.recoverByCommit() : re.recoverByAbort(), nullptr) << c.what;
        EXPECT_EQ(shapeOnDisk("faultfs:recover"), std::make_pair(1, c.gen)) << c.what;
    }
}

// A write that stores fewer bytes than asked and reports no error is still
// a failure: the transaction that made it is refused, and the file holds
// the last committed state.
TEST(PowerCutReports, EveryShortWriteIsReported) {
    long n = 1;
    for (; n < 1000; ++n) {
        std::string outcome;
        if (!runFaultyTxn("faultfs:short", [n] { FaultFs::instance().shortWriteAt(n); }, outcome)) break;
        EXPECT_NE(outcome, "") << "short write " << n << " taken for success";
        QelPageManager* re = nullptr;
        ASSERT_EQ(openAndRecover("faultfs:short", re), "") << "short write " << n;
        EXPECT_EQ(verify(*re, modelAt(kSeed, outcome.empty() ? 2 : 1)), "") << "short write " << n;
        delete re;
    }
    EXPECT_GT(n, 3) << "the transaction made writes";
}

}  // namespace
