// A failure-atomicity runner for the structures kept in a page store.
//
// A test gives three steps over a store on the fault file kind:
//   setup(pm)    makes and fills the structure and commits (never faulty);
//   change(pm)   one write transaction of the structure, readied and
//                committed; "" when every step succeeded;
//   snapshot(pm) the structure's content read back, as text.
// The runner makes the old and the new content without faults, then runs
// change with its N-th operation of a kind failing, for N = 1, 2, ... until a
// run is left untouched. After each faulty run the disk loses what was not
// synced (or keeps a torn part of it), the store is reopened and recovered,
// and the content must be the old or the new one, the new one when change
// reported success; the recovered store must take the change again.
#ifndef QEL_TESTS_STORAGE_CONTAINERS_FAULTS_H
#define QEL_TESTS_STORAGE_CONTAINERS_FAULTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "containers_fixture.h"
#include "pagestore_workload.h"
#include "support/faultfile.h"

namespace containers {

struct FaultPlan {
    FaultFs::Kind kind;
    bool sticky;
    FaultFs::CrashMode crash;
};

inline const FaultPlan kFaultPlans[] = {
    {FaultFs::kWrite, false, FaultFs::kDropUnsynced},
    {FaultFs::kWrite, true, FaultFs::kTornUnsynced},
    {FaultFs::kSync, false, FaultFs::kTornUnsynced},
    {FaultFs::kRead, false, FaultFs::kDropUnsynced},
    {FaultFs::kAny, true, FaultFs::kDropUnsynced},
};

inline std::string faultPlanName(const ::testing::TestParamInfo<FaultPlan>& info) {
    static const char* kinds[] = {"Write", "Read", "Sync", "Any"};
    return std::string(kinds[info.param.kind]) + (info.param.sticky ? "DiskGone" : "OneError") +
           (info.param.crash == FaultFs::kTornUnsynced ? "Torn" : "Dropped");
}

using StoreStep = std::function<std::string(QelPageManager*)>;

// Returns the number of faulty runs.
inline int runFaultPlan(const FaultPlan& plan, const StoreStep& setup, const StoreStep& change,
                        const StoreStep& snapshot) {
    workload::QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    const std::string name = "faultfs:containers";
    auto fresh = [&]() {
        fs.reset();
        QelPageManager* pm = workload::createStore(name);
        EXPECT_EQ(pm->ctError(), nullptr);
        EXPECT_EQ(setup(pm), "");
        return pm;
    };
    auto reopened = [&](QelPageManager*& pm) {
        delete pm;
        pm = nullptr;
        std::string r = workload::openAndRecover(name, pm);
        EXPECT_EQ(r, "");
        return r.empty();
    };
    // The two contents, without faults.
    QelPageManager* pm = fresh();
    if (!reopened(pm)) return 0;
    const std::string before = snapshot(pm);
    EXPECT_EQ(change(pm), "");
    if (!reopened(pm)) return 0;
    const std::string after = snapshot(pm);
    delete pm;
    EXPECT_NE(before, after);

    int faulty = 0;
    for (long n = 1; n < 100000; ++n) {
        pm = fresh();
        if (!reopened(pm)) return faulty;
        fs.failAt(plan.kind, n, plan.sticky);
        std::string outcome = change(pm);
        bool fired = fs.fired();
        fs.failAt(plan.kind, 0);
        fs.crash(static_cast<uint32_t>(n * 7919 + plan.kind), plan.crash);
        delete pm;  // its last writes go to a dead disk
        pm = nullptr;
        if (!fired) {
            EXPECT_EQ(outcome, "");
            return faulty;
        }
        ++faulty;
        std::string r = workload::openAndRecover(name, pm);
        if (!r.empty()) {
            ADD_FAILURE() << "fault at " << n << ": " << r;
            delete pm;
            return faulty;
        }
        std::string found = snapshot(pm);
        if (outcome.empty() && found != after)
            ADD_FAILURE() << "fault at " << n << ": reported committed, found\n" << found;
        else if (found != before && found != after)
            ADD_FAILURE() << "fault at " << n << ": neither old nor new:\n" << found;
        else if (found == before) {
            std::string again = change(pm);
            if (!again.empty()) ADD_FAILURE() << "fault at " << n << ": afterwards " << again;
            else if (snapshot(pm) != after)
                ADD_FAILURE() << "fault at " << n << ": afterwards not the new content";
        }
        delete pm;
        if (::testing::Test::HasFailure()) return faulty;
    }
    ADD_FAILURE() << "no run completed untouched";
    return faulty;
}

}  // namespace containers

#endif
