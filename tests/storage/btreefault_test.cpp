// B-tree transactions under simulated disk faults. A transaction of random
// inserts, updates and removes runs with its N-th write, read or sync
// failing (N = 1, 2, ... until a run completes untouched); the disk then
// loses what was not synced, or keeps a torn part of it, and the file is
// reopened and recovered. The B-tree must hold exactly the old or the new
// committed content, never a mix; a transaction reported as committed must
// survive; no extent may be both in use and free; and the recovered tree
// goes on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "btree_support.h"
#include "qel/interopbuffer.h"
#include "support/fault_trials.h"

namespace {

using namespace btree;

constexpr uint32_t kSeed = 41;
constexpr uint32_t kBefore = 4;  // committed generations before the faulty one
const std::string kFile = "faultfs:btfault";
const char* const kTree = "tree";

// Runs generation g on the model, and on the tree when given. "" or the
// first failure (the transaction is then aborted: store first, then tree).
std::string runTxn(uint32_t g, Map& model, QelPageManager* pm, QelBTreeFile* bt) {
    std::mt19937 rng(kSeed * 1000003u + g);
    Map next = model;
    auto fail = [&](const std::string& what, VekMsg* m) {
        std::string s = what + ": " + msgText(m);
        if (pm) {
            vkIgnore(pm->abort());  // clean-up after the failure being answered
            vkIgnore(bt->abort());  // clean-up after the failure being answered
        }
        return s;
    };
    if (pm) {
        int r = pm->start(1);
        if (r != 1) return "start answered " + std::to_string(r);
        if (VekMsg* m = bt->start(1, 1)) return fail("tree start", m);
    }
    const int ops = 150 + static_cast<int>(rng() % 150);
    for (int i = 0; i < ops; ++i) {
        std::string k = key(static_cast<int>(rng() % 1500), 5);
        std::string d(rng() % 60, static_cast<char>('a' + g % 26));
        const bool present = next.count(k) > 0;
        switch (rng() % 4) {
        case 0:
        case 1:
            if (pm) {
                if (VekMsg* m = upd(*bt, k, d)) return fail("update", m);
            }
            next[k] = d;
            break;
        case 2:
            if (pm) {
                VekMsg* m = ins(*bt, k, d);
                if (code(m) != (present ? kQelPageKeyExists : 0)) return fail("insert", m);
            }
            if (!present) next[k] = d;
            break;
        default:
            if (pm) {
                VekMsg* m = rem(*bt, k);
                if (code(m) != (present ? 0 : kQelPageKeyAbsent)) return fail("remove", m);
            }
            next.erase(k);
        }
    }
    const std::string gen = std::to_string(g);
    if (pm) {
        if (VekMsg* m = upd(*bt, "gen", gen)) return fail("update gen", m);
        if (VekMsg* m = bt->ready()) return fail("tree ready", m);
        if (VekMsg* m = pm->ready()) return fail("ready", m);
        if (VekMsg* m = pm->commit()) return fail("commit", m);
    }
    next["gen"] = gen;
    model = next;
    return "";
}

Map modelAt(uint32_t g) {
    Map m;
    for (uint32_t i = 1; i <= g; ++i) runTxn(i, m, nullptr, nullptr);
    return m;
}

// No extent is both in use (pages, index leaves and root, catalogue, state,
// free-list table) and free, and none overlaps another.
std::string extentsApart(QelPageManager& pm) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    auto span = [&](const QelPageExtent& e) {
        if (!e.none()) spans.push_back({e.offset.asInt64(), e.offset.asInt64() + e.size});
    };
    QelBTreeNodes n(VekString(kTree) + QelBTreeNodes::kVersionSuffix, &pm, 0, nullptr, nullptr, 0);
    if (n.ctError()) return "index: " + msgText(n.ctError());
    span(n.rootExtent());
    if (!n.rootExtent().none()) {
        std::vector<RootEntry> root;
        if (std::string r = rootOnDisk(pm, n, root); !r.empty()) return r;
        for (const RootEntry& e : root) span(e.leaf);
        unsigned char d[16];
        uint16_t dl = sizeof d;
        VekMsg* m = n.first(d, dl);
        while (!m) {
            QelInteropBuffer b(d, dl);
            QelPageExtent e;
            Get(b, e);
            span(e);
            dl = sizeof d;
            m = n.next(d, dl);
        }
        if (code(m) != kQelNodesAtEnd) return "index walk: " + msgText(m);
    }
    span(pm.state()->catalogue);
    span(pm.state()->freeListTable);
    span(pm.header()->current);
    if (VekMsg* m = pm.walkFreeLists(
            [](void* p, int, int, const QelPageExtent& e) {
                static_cast<std::vector<std::pair<int64_t, int64_t>>*>(p)->push_back(
                    {e.offset.asInt64(), e.offset.asInt64() + e.size});
            },
            &spans))
        return "free lists: " + msgText(m);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return "extents overlap at " + std::to_string(spans[i].first);
    return "";
}

// Opens the recovered tree and compares it with the model of the
// generation it holds.
std::string check(QelPageManager& pm, uint32_t& found) {
    QelBTreeFile bt(kTree, &pm, 512 * 4, 1);
    if (bt.ctError()) return "open: " + msgText(bt.ctError());
    if (pm.start(0) != 1) return "read transaction";
    if (VekMsg* m = bt.start(0, 1)) return "tree start: " + msgText(m);
    std::string g = get(bt, "gen");
    found = static_cast<uint32_t>(std::atoi(g.c_str()));
    std::string diff = sameAs(bt, modelAt(found));
    EXPECT_EQ(bt.ready(), nullptr);
    EXPECT_EQ(pm.commit(), nullptr);
    if (!diff.empty()) return "generation " + g + ": " + diff;
    return extentsApart(pm);
}

using faults::FaultPlan;

class BTreeFault : public ::testing::TestWithParam<FaultPlan> {};

TEST_P(BTreeFault, OldOrNewContentNeverAMix) {
    workload::QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    QelPageManager* pm = nullptr;
    QelBTreeFile* bt = nullptr;
    Map model;
    faults::Trial trial;
    trial.setup = [&] {
        fs.reset();
        pm = newStore(kFile);
        ASSERT_EQ(pm->ctError(), nullptr);
        ASSERT_TRUE(begin(*pm));
        bt = new QelBTreeFile(kTree, pm, 16, 60, 512, 512, 512 * 4);
        ASSERT_EQ(bt->ctError(), nullptr) << msgText(bt->ctError());
        ASSERT_EQ(commit(*pm, *bt), "");
        model = Map();
        for (uint32_t g = 1; g <= kBefore; ++g) ASSERT_EQ(runTxn(g, model, pm, bt), "") << g;
    };
    trial.change = [&] { return runTxn(kBefore + 1, model, pm, bt); };
    trial.close = [&] {
        delete bt;
        delete pm;
        bt = nullptr;
        pm = nullptr;
    };
    trial.check = [&](bool committed) -> std::string {
        QelPageManager* re = nullptr;
        std::string wrong = workload::openAndRecover(kFile, re);
        uint32_t found = 0;
        if (wrong.empty()) wrong = check(*re, found);
        if (wrong.empty() && committed && found != kBefore + 1)
            wrong = "reported committed, found generation " + std::to_string(found);
        if (wrong.empty() && found != kBefore && found != kBefore + 1)
            wrong = "generation " + std::to_string(found);
        if (wrong.empty()) {
            // The recovered tree goes on working.
            {
                QelBTreeFile bt2(kTree, re, 512 * 4, 1);
                Map next = modelAt(found);
                if (bt2.ctError()) wrong = "afterwards: " + msgText(bt2.ctError());
                else if (std::string r = runTxn(found + 1, next, re, &bt2); !r.empty()) wrong = "afterwards: " + r;
            }
            uint32_t again = 0;
            if (wrong.empty()) wrong = check(*re, again);
            if (wrong.empty() && again != found + 1) wrong = "afterwards: generation " + std::to_string(again);
        }
        delete re;
        return wrong;
    };
    const int faulty = faults::runFaultTrials(GetParam(), trial);
    RecordProperty("faulty_runs", faulty);
    EXPECT_GT(faulty, 0);
}

const FaultPlan kPlans[] = {
    {FaultFs::kWrite, false, FaultFs::kDropUnsynced}, {FaultFs::kWrite, false, FaultFs::kTornUnsynced},
    {FaultFs::kWrite, true, FaultFs::kTornUnsynced},  {FaultFs::kRead, true, FaultFs::kDropUnsynced},
    {FaultFs::kRead, false, FaultFs::kDropUnsynced},  {FaultFs::kSync, false, FaultFs::kTornUnsynced},
    {FaultFs::kAny, true, FaultFs::kTornUnsynced},
};

INSTANTIATE_TEST_SUITE_P(Faults, BTreeFault, ::testing::ValuesIn(kPlans), faults::paramName);

// An error injected into one write is reported by the transaction that
// made it: a transaction that reports success is found whole after a
// reopen without any crash.
TEST(BTreeFaultReports, EveryInjectedWriteErrorIsReported) {
    workload::QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    for (long n = 1; n < 100000; ++n) {
        fs.reset();
        QelPageManager* pm = newStore(kFile);
        ASSERT_TRUE(begin(*pm));
        auto* bt = new QelBTreeFile(kTree, pm, 16, 60, 512, 512, 512 * 4);
        ASSERT_EQ(commit(*pm, *bt), "");
        Map model;
        ASSERT_EQ(runTxn(1, model, pm, bt), "");
        fs.failAt(FaultFs::kWrite, n);
        const std::string outcome = runTxn(2, model, pm, bt);
        const bool fired = fs.fired();
        delete bt;
        delete pm;
        QelPageManager* re = nullptr;
        ASSERT_EQ(workload::openAndRecover(kFile, re), "");
        uint32_t found = 0;
        ASSERT_EQ(check(*re, found), "") << "fault at write " << n;
        if (outcome.empty()) {
            EXPECT_EQ(found, 2u) << "fault at write " << n;
        } else {
            EXPECT_TRUE(found == 1u || found == 2u) << "fault at write " << n;
        }
        delete re;
        if (!fired) break;
    }
}

}  // namespace
