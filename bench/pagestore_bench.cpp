// Page store: the commit rate of small write transactions (each syncs the
// file six times: three at start, two at ready, one at commit) and extent
// allocate / write / read throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pagestore_support.h"
#include "storage/pagemanager.h"

namespace {

using Store = qelbench::PageStore;

void BM_SmallTransactionCommit(benchmark::State& state) {
    Store s;
    if (!s.ok()) {
        state.SkipWithError("cannot create the store");
        return;
    }
    QelPageManager& pm = s.pm();
    unsigned char data[100] = {1, 2, 3};
    uint32_t n = 0;
    for (auto _ : state) {
        if (pm.start(1) != 1) {
            state.SkipWithError("start failed");
            break;
        }
        QelPageExtent e;
        if (pm.allocate(sizeof data, e) || pm.write(e, 0, data, sizeof data)) {
            state.SkipWithError("extent I/O failed");
            break;
        }
        unsigned char rec[9];
        QelInteropBuffer b(rec, sizeof rec);
        Put(b, e);
        char key[16];
        int kl = snprintf(key, sizeof key, "obj%u", n++ % 64) + 1;
        if (pm.putNamedRecord(key, static_cast<uint16_t>(kl), rec, sizeof rec) || pm.ready() ||
            pm.commit()) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallTransactionCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Allocate an extent, write it whole and read it back, inside write
// transactions of 1000 objects (the commit cost shared among them).
void BM_ExtentAllocateWriteRead(benchmark::State& state) {
    Store s;
    if (!s.ok()) {
        state.SkipWithError("cannot create the store");
        return;
    }
    QelPageManager& pm = s.pm();
    const long size = state.range(0);
    std::vector<unsigned char> out(static_cast<size_t>(size), 0x5A), in(static_cast<size_t>(size));
    int inTxn = 0;
    pm.start(1);
    std::vector<QelPageExtent> live;
    for (auto _ : state) {
        QelPageExtent e;
        if (pm.allocate(size, e) || pm.write(e, 0, out.data(), size) || pm.read(e, 0, in.data(), size)) {
            state.SkipWithError("extent I/O failed");
            break;
        }
        live.push_back(e);
        if (++inTxn == 1000) {
            // Keep the file bounded: release what this batch made.
            bool failed = false;
            for (QelPageExtent& x : live) failed = failed || pm.release(x);
            live.clear();
            if (failed || pm.ready() || pm.commit() || pm.start(1) != 1) {
                state.SkipWithError("batch commit failed");
                break;
            }
            inTxn = 0;
        }
    }
    if (pm.ready() || pm.commit()) state.SkipWithError("final commit failed");
    state.SetBytesProcessed(state.iterations() * size * 2);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtentAllocateWriteRead)->Arg(16)->Arg(200)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace
