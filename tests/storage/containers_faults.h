// A failure-atomicity runner for the structures kept in a page store.
//
// A test gives three steps over a store on the fault file kind:
//   setup(pm)    makes and fills the structure and commits (never faulty);
//   change(pm)   one write transaction of the structure, readied and
//                committed; "" when every step succeeded;
//   snapshot(pm) the structure's content read back, as text.
// The old and the new content are made without faults first; then the fault
// runner (support/fault_trials.h) runs change under the plan, and after each
// faulty run the recovered content must be one of the two, the new one when
// change reported success; a recovered store must take the change again.
#ifndef QEL_TESTS_STORAGE_CONTAINERS_FAULTS_H
#define QEL_TESTS_STORAGE_CONTAINERS_FAULTS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "containers_fixture.h"
#include "pagestore_workload.h"
#include "support/fault_trials.h"
#include "support/faultfile.h"

namespace containers {

using FaultPlan = faults::FaultPlan;

inline const FaultPlan kFaultPlans[] = {
    {FaultFs::kWrite, false, FaultFs::kDropUnsynced},
    {FaultFs::kWrite, true, FaultFs::kTornUnsynced},
    {FaultFs::kSync, false, FaultFs::kTornUnsynced},
    {FaultFs::kRead, false, FaultFs::kDropUnsynced},
    {FaultFs::kAny, true, FaultFs::kDropUnsynced},
};

inline std::string faultPlanName(const ::testing::TestParamInfo<FaultPlan>& info) {
    return faults::paramName(info);
}

using StoreStep = std::function<std::string(QelPageManager*)>;

// Readies and commits the store: "" or what failed.
inline std::string commitStore(QelPageManager* pm) {
    if (VekMsg* m = pm->ready()) return "store ready: " + workload::msgText(m);
    if (VekMsg* m = pm->commit()) return "commit: " + workload::msgText(m);
    return "";
}

// The steps of a change, of which the first that fails is kept.
class Steps {
public:
    // ok, remembering what when it is the first failure.
    bool operator()(bool ok, const char* what) {
        if (!ok && failed_.empty()) failed_ = what;
        return ok;
    }
    bool fine() const { return failed_.empty(); }
    // Commits the store when every step went well, else aborts it: "" or
    // what failed.
    std::string end(QelPageManager* pm) {
        if (failed_.empty()) failed_ = commitStore(pm);
        if (!failed_.empty()) vkIgnore(pm->abort());  // clean-up after the failure being answered
        return failed_;
    }

private:
    std::string failed_;
};

// Returns the number of faulty runs.
inline int runFaultPlan(const FaultPlan& plan, const StoreStep& setup, const StoreStep& change,
                        const StoreStep& snapshot) {
    workload::QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    const std::string name = "faultfs:containers";
    QelPageManager* pm = nullptr;
    auto reopened = [&]() {
        delete pm;
        pm = nullptr;
        std::string r = workload::openAndRecover(name, pm);
        EXPECT_EQ(r, "");
        return r.empty();
    };
    auto fresh = [&]() {
        fs.reset();
        pm = workload::createStore(name);
        EXPECT_EQ(pm->ctError(), nullptr);
        EXPECT_EQ(setup(pm), "");
        reopened();
    };
    // The two contents, without faults.
    fresh();
    if (!pm) return 0;
    const std::string before = snapshot(pm);
    EXPECT_EQ(change(pm), "");
    if (!reopened()) return 0;
    const std::string after = snapshot(pm);
    delete pm;
    pm = nullptr;
    EXPECT_NE(before, after);

    faults::Trial trial;
    trial.setup = fresh;
    trial.change = [&] { return change(pm); };
    trial.close = [&] {
        delete pm;
        pm = nullptr;
    };
    trial.check = [&](bool committed) -> std::string {
        if (!reopened()) return "the store cannot be recovered";
        std::string found = snapshot(pm);
        std::string wrong;
        if (committed && found != after) wrong = "reported committed, found\n" + found;
        else if (found != before && found != after) wrong = "neither old nor new:\n" + found;
        else if (found == before) {
            std::string again = change(pm);
            if (!again.empty()) wrong = "afterwards " + again;
            else if (snapshot(pm) != after) wrong = "afterwards not the new content";
        }
        delete pm;
        pm = nullptr;
        return wrong;
    };
    return faults::runFaultTrials(plan, trial);
}

}  // namespace containers

#endif
