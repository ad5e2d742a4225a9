// Failure atomicity on a faulty disk: a change runs with its N-th operation
// of a kind failing, for N = 1, 2, ... until a run is left untouched. After
// every run the disk has a power cut (it loses what was not synced, or keeps
// a torn part of it), and the file, reopened and recovered, must hold the old
// content or the new one, the new one when the change reported success.
//
// A test gives the steps of one run over files of the fault file kind
// (support/faultfile.h); the runner does the counting, the faults and the
// power cuts.
#ifndef QEL_TESTS_SUPPORT_FAULT_TRIALS_H
#define QEL_TESTS_SUPPORT_FAULT_TRIALS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/faultfile.h"

namespace faults {

// What fails, whether the disk stays gone after the first failure, and what
// the power cut does to unsynced writes.
struct FaultPlan {
    FaultFs::Kind kind;
    bool sticky;
    FaultFs::CrashMode crash;
};

// "WriteOneErrorDropped", "AnyDiskGoneTorn", ...: fit for a test name.
inline std::string planName(const FaultPlan& p) {
    static const char* const kinds[] = {"Write", "Read", "Sync", "Any"};
    return std::string(kinds[p.kind]) + (p.sticky ? "DiskGone" : "OneError") +
           (p.crash == FaultFs::kTornUnsynced ? "Torn" : "Dropped");
}

// The same for INSTANTIATE_TEST_SUITE_P.
inline std::string paramName(const ::testing::TestParamInfo<FaultPlan>& info) {
    return planName(info.param);
}

// The steps of one run.
struct Trial {
    // A fresh disk (FaultFs::reset) holding the committed old content; what
    // it opens stays open for change. Never faulty.
    std::function<void()> setup;
    // The change under test: "" when it reported success, else why not.
    std::function<std::string()> change;
    // Deletes what setup and change left open; called after the power cut,
    // so their last writes go to a dead disk.
    std::function<void()> close;
    // Reopens and recovers the file and checks it: the new content when
    // committed is true, else the old or the new one; and that the
    // recovered file goes on working. "" or what is wrong.
    std::function<std::string(bool committed)> check;
};

// Runs the trial under the plan; returns the number of runs in which the
// fault fired. What goes wrong is added to the running test as a failure.
inline int runFaultTrials(const FaultPlan& plan, const Trial& trial) {
    FaultFs& fs = FaultFs::instance();
    int faulty = 0;
    for (long n = 1; n < 100000; ++n) {
        trial.setup();
        if (::testing::Test::HasFailure()) return faulty;
        fs.failAt(plan.kind, n, plan.sticky);
        const std::string outcome = trial.change();
        const bool fired = fs.fired();
        fs.failAt(plan.kind, 0);
        fs.crash(static_cast<uint32_t>(n * 7919 + plan.kind), plan.crash);
        trial.close();
        if (!fired) {
            if (!outcome.empty())
                ADD_FAILURE() << planName(plan) << ": the run without a fault failed: " << outcome;
            else if (std::string r = trial.check(true); !r.empty())
                ADD_FAILURE() << planName(plan) << ", no fault: " << r;
            return faulty;
        }
        ++faulty;
        if (std::string r = trial.check(outcome.empty()); !r.empty()) {
            ADD_FAILURE() << planName(plan) << ", fault at " << n << " ("
                          << (outcome.empty() ? "reported committed" : outcome) << "): " << r;
            return faulty;
        }
        if (::testing::Test::HasFailure()) return faulty;
    }
    ADD_FAILURE() << planName(plan) << ": no run completed untouched";
    return faulty;
}

}  // namespace faults

#endif
