// The heap commands of the C interface and the pool statistics report.
#include <cstdio>
#include "foundation/cboundary.h"
#include <cstring>

#include "foundation/mempool_stats.h"
#include "foundation/mempool.h"
#include "qel/vekerror.h"

namespace {

void reportLine(const char* line) { VekReportInfo(VekErrorText(line, {})); }

void reportNamedLine(const char* name, const MemPoolLine& l) {
    // Four columns of 20 and three spaces make 83 characters. A 64-bit number with its sign needs
    // at most 20, so the short names used here leave ample room, and snprintf would cut a longer
    // line rather than overrun.
    char line[128];
    std::snprintf(line, sizeof line, "%-20s %-20ld %-20ld %-20ld", name, l.count, l.inUse,
                  l.poolSize);
    reportLine(line);
}

}  // namespace

void reportPoolStats() {
    MemPoolSnapshot s;
    // Without a snapshot nothing is reported, not even the heading.
    if (!memPoolSnapshot(&s)) return;

    char line[128];
    std::snprintf(line, sizeof line, "%-20s %-20s %-20s %-20s\n", "size", "alloc_count", "inUse",
                  "poolSize");
    reportLine(line);

    MemPoolLine total;
    // Sums the three counters but not the size, which has no meaning for a total. It must run for
    // the variable and default pools too before the Total line is printed.
    auto add = [&total](const MemPoolLine& l) {
        total.count += l.count;
        total.inUse += l.inUse;
        total.poolSize += l.poolSize;
    };
    for (int i = 0; i < s.fixedCount; ++i) {
        const MemPoolLine& l = s.fixed[i];
        std::snprintf(line, sizeof line, "%-20ld %-20ld %-20ld %-20ld", l.size, l.count, l.inUse,
                      l.poolSize);
        reportLine(line);
        add(l);
    }
    reportNamedLine("variable", s.variable);
    add(s.variable);
    reportNamedLine("default", s.defaultPool);
    add(s.defaultPool);
    reportNamedLine("Total", total);

    std::snprintf(line, sizeof line, "myallocBuffer's current number of allocations are: %ld",
                  s.liveBuffers);
    reportLine(line);
}

// The first argument is ignored, which is why the two wrappers below can pass null. Words are
// matched exactly, including case; "gc" writes its byte count to stderr, while "report" goes
// through VekReportInfo.
extern "C" void sHeapCommand(void*, const char* command) {
    vkCBoundaryVoid([&] {
        if (!command) return;
        if (std::strcmp(command, "report") == 0) {
            reportPoolStats();
        } else if (std::strcmp(command, "gc") == 0) {
            std::fprintf(stderr, "Returned %ld bytes to OS\n", shrinkMemPools());
        }
        // "walk" and "check" are accepted and do nothing; any other word
        // does nothing either.
    });
}

extern "C" void sHeapReport() { sHeapCommand(nullptr, "report"); }

extern "C" void sHeapCheck() { sHeapCommand(nullptr, "check"); }
