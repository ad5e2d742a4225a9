// Merging runs into an inverted file: k sorted runs of one term (encoded run
// records, decoded by the run reader) united by an unweighted "or" list that
// yields one hit at a time, merged by QelMergeStream into the term's stored
// list of an inverted file. Items per second are the runs' hits; the stored
// list (half as many hits, interleaved with the new ones) is committed once
// and every iteration's transaction is rolled back.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/mergestream.h"
#include "engine/postings.h"
#include "engine/searchcontext.h"
#include "foundation/systemstrings.h"
#include "storage/pagemanager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lookup function handed to vkSetSystemStringSource by Index: number 119 yields "100", any other
// number a null pointer.
const char* strings(long n) { return n == 119 ? "100" : nullptr; }

// Ascending sizes; the entry count must agree with the 15 passed beside the table to both page
// managers.
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                               4096, 8192, 16384, 32768, 65536, 131072, 524288};
constexpr int kHits = 200000;
// Used twice, to size the work area and to construct the merge stream; the two uses must agree.
constexpr int32_t kCapacity = 4095;
const uint8_t kKey[] = {'t', 'e', 'r', 'm'};

// Produces hits in list order: documents fall, and positions rise within a document, each step
// being at least 1, so no two hits are equal. The fixed seed gives the same list on each run. A
// document drops by at most 8 per hit, so 300000 hits take away at most 2400000 from the starting
// 100000000 and the number stays positive.
std::vector<QelHit> makeHits(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<QelHit> hits;
    int32_t document = 100000000, field = 1, position = 0;
    while (static_cast<int>(hits.size()) < n) {
        uint32_t r = rng() % 100;
        if (hits.empty() || r < 20) {
            document -= 1 + static_cast<int32_t>(rng() % 8);
            field = 1 + static_cast<int32_t>(rng() % 3);
            position = static_cast<int32_t>(rng() % 30);
        } else {
            position += 1 + static_cast<int32_t>(rng() % 12);
        }
        QelHit h;
        h.document = document;
        h.field = field;
        h.count = 1;
        h.position = position;
        h.score = 1;
        hits.push_back(h);
    }
    return hits;
}

// The hits of one encoded run record, in blocks.
class RunNode : public QelQueryNode {
public:
    // begin() consumes the head of the record and reports its length, which leaves at_ on the
    // first hit. Only a reference to the run is kept, so the bytes must outlive the node.
    RunNode(QelSearchContext* ctx, const Bytes& run) : QelQueryNode(ctx), run_(run) {
        int32_t used = 0;
        bool end = false;
        vkIgnore(reader_.begin(run_.data(), run_.size(), 1, &used, &end));
        at_ = static_cast<size_t>(used);
        setWeighted(false);
    }
    // Decodes up to 256 hits into block_ and returns that same array each time, so a caller must
    // finish with one block before asking for the next. The last argument is ignored. At the end
    // of the run the count is 0 and the result null.
    const QelHit* nextHits(VekMsg**, int32_t* count, const QelHit*) override {
        int32_t n = 0;
        while (!done_ && n < kBlock) {
            int32_t used = 0;
            // An error or a step that uses no bytes ends the run, since at_ would otherwise stand
            // still and the loop would not finish.
            if (reader_.next(run_.data() + at_, run_.size() - at_, &block_[n], &used, &done_) || used <= 0)
                done_ = true;
            at_ += static_cast<size_t>(used);
            // The call that reports the end delivers no hit, so its slot is not counted.
            if (!done_) ++n;
        }
        if (count) *count = n;
        return n ? block_ : nullptr;
    }

private:
    static constexpr int32_t kBlock = 256;
    const Bytes& run_;
    QelRunTermReader reader_;
    size_t at_ = 0;
    bool done_ = false;
    QelHit block_[kBlock];
};

// Hits dealt out in turn to k runs.
std::vector<Bytes> makeRuns(const std::vector<QelHit>& hits, int k) {
    std::vector<Bytes> runs(static_cast<size_t>(k));
    std::vector<QelRunTermWriter> writers(static_cast<size_t>(k));
    // Scratch space shared by begin, add and end; each result is copied to its run before the next
    // call overwrites it.
    uint8_t tmp[QelRunTermWriter::kMaxAddLength + 300];
    for (int i = 0; i < k; i++) {
        int32_t n = writers[static_cast<size_t>(i)].begin(tmp, kKey, 4, 1);
        runs[static_cast<size_t>(i)].assign(tmp, tmp + n);
    }
    for (size_t i = 0; i < hits.size(); i++) {
        // Round robin: with k = 8, hits 0, 8 and 16 go to run 0. Each run is a subsequence of the
        // input and so stays in list order.
        size_t r = i % static_cast<size_t>(k);
        int32_t n = writers[r].add(tmp, hits[i], false);
        runs[r].insert(runs[r].end(), tmp, tmp + n);
    }
    // A run is closed only after its last hit has been added.
    for (int i = 0; i < k; i++) {
        int32_t n = writers[static_cast<size_t>(i)].end(tmp);
        runs[static_cast<size_t>(i)].insert(runs[static_cast<size_t>(i)].end(), tmp, tmp + n);
    }
    return runs;
}

// Owns the two page managers, the inverted file over them and the search context. Construction,
// commit and rollBack each finish by starting a transaction, so merge can be called straight after
// any of them.
struct Index {
    std::string dir;
    QelPageManager* post = nullptr;
    QelPageManager* dict = nullptr;
    std::unique_ptr<QelInvertedFile> inv;
    std::unique_ptr<QelSearchContext> ctx;
    Bytes area;

    Index() {
        vkSetSystemStringSource(strings, nullptr);
        char tmpl[] = "/tmp/qelmergebench.XXXXXX";
        dir = mkdtemp(tmpl);
        post = new QelPageManager((dir + "/post").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        dict = new QelPageManager((dir + "/dict").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        (void)post->start(1);
        (void)dict->start(1);
        inv = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, post, dict, nullptr, 4096,
                                                4096, 1 << 20);
        vkIgnore(inv->start(1, 0));
        QelSearchDatabase db;
        db.invertedFile = inv.get();
        ctx = std::make_unique<QelSearchContext>(db);
        area.resize(static_cast<size_t>(QelMergeStream::workAreaBytes(kCapacity, 4096)));
    }
    // Teardown runs from user to used: the context refers to the inverted file, which refers to
    // the page managers, whose files lie in the directory removed last.
    ~Index() {
        ctx.reset();
        vkIgnore(inv->abort());
        inv.reset();
        vkIgnore(post->abort());
        vkIgnore(dict->abort());
        delete post;
        delete dict;
        std::filesystem::remove_all(dir);
    }
    // Merges the runs into the term; false when the merge failed.
    bool merge(const std::vector<Bytes>& runs) {
        auto* orList = new QelOrListStream(ctx.get());
        // The run nodes are owned here while the or list gets plain pointers, so dropOwnedChildren
        // must come before the list is deleted.
        std::vector<std::unique_ptr<RunNode>> nodes;
        for (const Bytes& r : runs) {
            nodes.push_back(std::make_unique<RunNode>(ctx.get(), r));
            vkIgnore(orList->addOperand(nodes.back().get(), 1));
        }
        vkIgnore(orList->limitOutputToOneHit());
        // A copy, because the merge writes to the same inverted file that the current data belongs
        // to. It stays empty when the term is not stored yet, as in the first merge, and the
        // stream is then given a null pointer.
        Bytes old;
        int32_t count = 0;
        if (inv->findKey(kKey, 4, &count) == nullptr)
            old.assign(inv->currentData(), inv->currentData() + inv->currentDataLength());
        QelWorkArea wa{area.data(), static_cast<int32_t>(area.size()), 0};
        VekMsg* st = nullptr;
        {
            // The inner scope destroys the merge stream before the or list it reads from. The
            // constructor reports failure through st, and mergeTerm runs only if that is still
            // null.
            QelMergeStream ms(ctx.get(), kKey, 4, orList, inv.get(), &wa, kCapacity,
                              old.empty() ? nullptr : old.data(), static_cast<int32_t>(old.size()), 200, 1,
                              &st);
            if (!st) st = ms.mergeTerm();
            ms.chain().clear();
        }
        orList->dropOwnedChildren();
        orList->restoreOutputEnd();
        delete orList;
        return st == nullptr;
    }
    // The inverted file commits first, then each page manager goes through ready and commit. The
    // inverted file starts again only when both managers have a new transaction.
    void commit() {
        vkIgnore(inv->commit());
        for (QelPageManager* pm : {dict, post}) {
            vkIgnore(pm->ready());
            vkIgnore(pm->commit());
            (void)pm->start(1);
        }
        vkIgnore(inv->start(1, 0));
    }
    // Discards the merged list, so the next iteration finds the same stored list as the one
    // before.
    void rollBack() {
        vkIgnore(inv->abort());
        for (QelPageManager* pm : {dict, post}) {
            vkIgnore(pm->abort());
            (void)pm->start(1);
        }
        vkIgnore(inv->start(1, 0));
    }
};

void BM_MergeRunsIntoInvertedFile(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    static const std::vector<QelHit> all = makeHits(kHits * 3 / 2, 11);
    std::vector<QelHit> stored, news;
    // Every third hit is stored: 0, 3, 6 go to the stored list and 1, 2, 4, 5 to the new ones,
    // which makes 100000 stored and 200000 new hits.
    for (size_t i = 0; i < all.size(); i++) (i % 3 == 0 ? stored : news).push_back(all[i]);
    const std::vector<Bytes> runs = makeRuns(news, k);
    Index x;
    if (!x.merge(makeRuns(stored, 1))) state.SkipWithError("the stored list was not written");
    x.commit();
    for (auto _ : state) {
        if (!x.merge(runs)) {
            state.SkipWithError("the merge failed");
            break;
        }
        // The rollback must happen between merges but is not part of what is measured.
        state.PauseTiming();
        x.rollBack();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(news.size()));
}
BENCHMARK(BM_MergeRunsIntoInvertedFile)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
