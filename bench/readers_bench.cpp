// Readers and the writer: what a read transaction costs (entering and
// leaving the reader slot, the header read; no sync), with the latest
// state and with a pinned one; what a commit costs with no reader and while
// a reader holds an old state (the deferred groups then pile up to their
// limit). The read calls of the C interface are measured in
// readcalls_bench.cpp.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pagestore_support.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"

namespace {

// The benchmark's store, with one small write transaction at a time.
class Store : public qelbench::PageStore {
public:
    // One small write transaction: an object of 400 bytes written anew in
    // a new extent (the last one released), as a B-tree page is.
    bool commitOne() {
        if (pm().start(1) != 1) return false;
        if (!last_.none() && pm().release(last_)) return false;
        unsigned char data[400] = {7};
        QelPageExtent e;
        if (pm().allocate(sizeof data, e) || pm().write(e, 0, data, sizeof data)) return false;
        unsigned char d[QelPageExtent::kStoredSize];
        QelInteropBuffer b(d, sizeof d);
        Put(b, e);
        if (pm().putNamedRecord("obj", 4, d, sizeof d)) return false;
        if (pm().ready() || pm().commit()) return false;
        last_ = e;
        return true;
    }

private:
    QelPageExtent last_;
};

// A read transaction of the latest state by another open of the file (the
// writer's own has the state loaded): its slot names the sequence read.
void BM_ReadTransactionLatest(benchmark::State& state) {
    Store s;
    if (!s.ok() || !s.commitOne()) return state.SkipWithError("cannot make the store");
    QelPageManager reader(s.name().c_str(), 0, 5);
    if (reader.ctError() || reader.start(0) != 1 || reader.commit()) return state.SkipWithError("cannot read");
    for (auto _ : state) {
        if (reader.start(0) != 1) return state.SkipWithError("start failed");
        if (reader.commit()) return state.SkipWithError("end failed");
    }
    if (!reader.readerTable()->hasFile() || reader.readerTable()->slot() < 1)
        return state.SkipWithError("the reader had no slot");
}
BENCHMARK(BM_ReadTransactionLatest)->Unit(benchmark::kMicrosecond);

// A read transaction of a state the reader pinned earlier (a search
// result's): no header to read while the state is the one loaded.
void BM_ReadTransactionPinned(benchmark::State& state) {
    Store s;
    if (!s.ok() || !s.commitOne()) return state.SkipWithError("cannot make the store");
    QelPageManager reader(s.name().c_str(), 0, 5);
    if (reader.ctError() || reader.start(0) != 1) return state.SkipWithError("cannot read");
    const QelStateMark held = reader.pin();
    if (reader.commit()) return state.SkipWithError("end failed");
    for (auto _ : state) {
        if (reader.startAt(held) != 1) return state.SkipWithError("start failed");
        if (reader.commit()) return state.SkipWithError("end failed");
    }
    reader.unpin(held);
}
BENCHMARK(BM_ReadTransactionPinned)->Unit(benchmark::kMicrosecond);

// Commits with no reader, and while another open holds the first state
// (what every later commit frees waits; past 32 groups the newest group
// takes the next one in).
void BM_Commit(benchmark::State& state) {
    Store s;
    if (!s.ok() || !s.commitOne()) return state.SkipWithError("cannot make the store");
    QelPageManager reader(s.name().c_str(), 0, 5);
    QelStateMark held;
    if (state.range(0)) {
        if (reader.ctError() || reader.start(0) != 1) return state.SkipWithError("cannot read");
        held = reader.pin();
        if (reader.commit()) return state.SkipWithError("end failed");
    }
    for (auto _ : state)
        if (!s.commitOne()) return state.SkipWithError("commit failed");
    VekFileOffset used;
    s.pm().usedSize(used);
    state.counters["groups"] = s.pm().deferredGroupCount();
    state.counters["KiB"] = static_cast<double>(used.asInt64()) / 1024;
    if (state.range(0)) reader.unpin(held);
}
BENCHMARK(BM_Commit)->Arg(0)->Arg(1)->ArgNames({"heldReader"})->Unit(benchmark::kMicrosecond);

}  // namespace
