// A console reporter that also keeps the median real time of every
// benchmark run with repetitions, for a program's own summary, and whether
// any step failed (so that the program can fail the run).
#ifndef QEL_BENCH_MEDIAN_REPORTER_H
#define QEL_BENCH_MEDIAN_REPORTER_H

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace qelbench {

class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) failed = true;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;  // by function name
    bool failed = false;
};

}  // namespace qelbench

#endif
