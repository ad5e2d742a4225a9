// Query evaluation: hits per second through a postings leaf of each stored
// form (inline, block, page of sub-lists), through an "or" of 2 and of 10
// block leaves, and table rows per second through sortHitTablePrefix; "and",
// proximity and "not" over skewed lists.
//
// Lists are written to a page store in a temporary directory and read back
// by leaves made fresh for every pass, as a query would; the hit blocks are
// the leaves' own (one allocation per leaf, none per hit or block).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/andnode.h"
#include "engine/exclusion.h"
#include "engine/hittable.h"
#include "engine/proximitynode.h"
#include "engine/listfilestream.h"
#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "foundation/systemstrings.h"
#include "storage/pagemanager.h"
#include "storage/tempstore.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Store installs this as the system string source. A null answer means the number has no string
// here, so one setting is pinned and the rest are left without a value from this source.
const char* strings(long n) { return n == 119 ? "100" : nullptr; }

// Handed to the page manager together with its length, 15, so a change to the table must change
// that argument too. The values ascend by doubling up to 131072, and the last is four times that.
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                               4096, 8192, 16384, 32768, 65536, 131072, 524288};

// Makes a repeatable list in stored order: documents descend, positions rise within a document.
// About one hit in five opens a new document, 1 to 8 numbers lower, so n hits use up roughly 0.9 n
// document numbers; 200000 hits span about 180000. Nothing stops the count at zero, so top must be
// larger than that span.
std::vector<QelHit> makeHits(int n, int32_t top, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<QelHit> hits;
    int32_t document = top, field = 1, position = 0;
    while (static_cast<int>(hits.size()) < n) {
        uint32_t r = rng() % 100;
        // The first hit takes this branch whatever was drawn, so the list starts 1 to 8 below top
        // and never at top itself.
        if (hits.empty() || r < 20) {
            document -= 1 + static_cast<int32_t>(rng() % 8);
            field = 1 + static_cast<int32_t>(rng() % 3);
            position = static_cast<int32_t>(rng() % 30);
        } else {
            // The step is at least 1, so no two hits of a document share a position: from 7, a
            // draw of 11 gives 19.
            position += 1 + static_cast<int32_t>(rng() % 12);
        }
        QelHit h;
        h.document = document;
        h.field = field;
        h.count = 1;
        h.position = position;
        hits.push_back(h);
    }
    return hits;
}

// Owns the temporary directory, the page manager writing into it and the search context the nodes
// run in. The list builders write any extents and return the encoded entry; leaf() turns such an
// entry back into a node to pull hits from.
struct Store {
    std::string dir;
    std::unique_ptr<QelPageManager> pm;
    std::unique_ptr<QelSearchContext> ctx;

    Store() {
        vkSetSystemStringSource(strings, nullptr);
        char tmpl[] = "/tmp/qelevalbench.XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array and not a
        // string literal.
        dir = mkdtemp(tmpl);
        pm = std::make_unique<QelPageManager>((dir + "/post").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        (void)pm->start(1);
        ctx = std::make_unique<QelSearchContext>(QelSearchDatabase());
    }
    ~Store() {
        // Reset by hand because members are destroyed only after this body ends, which would be
        // after the directory is gone. The context goes first, then the page manager, then its
        // files.
        ctx.reset();
        pm.reset();
        std::filesystem::remove_all(dir);
    }

    // Encodes hits from up to but not including to, each against the hit before it. So from must
    // be at least 1, and the caller has to store hit 0 some other way. An empty range gives no
    // bytes.
    Bytes entries(const std::vector<QelHit>& h, size_t from, size_t to) {
        Bytes out;
        uint8_t t[kQelMaxEntryLength];
        for (size_t i = from; i < to; ++i) {
            int32_t n = encodeEntry(t, 1, h[i - 1], h[i]);
            out.insert(out.end(), t, t + n);
        }
        return out;
    }
    // Writes content into a new extent, filling the rest with zeros. With atStart the content
    // leads and the zeros follow; without it the content ends flush with the extent's end. In a
    // 4096-byte extent, 3000 bytes placed that way begin at offset 1096. The extent must be no
    // smaller than the content, or the unsigned subtraction wraps.
    QelPageExtent place(const Bytes& content, bool atStart) {
        QelPageExtent e;
        (void)pm->allocate(static_cast<long>(content.size()), e);
        Bytes full(e.size - content.size(), 0);
        if (atStart)
            full.insert(full.begin(), content.begin(), content.end());
        else
            full.insert(full.end(), content.begin(), content.end());
        (void)pm->write(e, 0, full.data(), static_cast<long>(full.size()));
        return e;
    }
    // Keeps the whole list in the entry: the first hit in its own form, the others as differences.
    // Needs at least one hit. The buffer is sized for the longest header, then cut to the length
    // the writer returns.
    Bytes inlineList(const std::vector<QelHit>& h) {
        uint8_t t[kQelMaxFirstHitLength];
        Bytes data(t, t + encodeFirstHit(t, 1, h[0]));
        Bytes rest = entries(h, 1, h.size());
        data.insert(data.end(), rest.begin(), rest.end());
        Bytes out(data.size() + kQelMaxListHeaderLength);
        out.resize(static_cast<size_t>(writeInlineList(out.data(), static_cast<int32_t>(h.size()),
                                                       data.data(), static_cast<int32_t>(data.size()), 0, 1)));
        return out;
    }
    // The first and last hits travel in the entry itself, so only those between them go to the
    // extent: 199998 of 200000.
    Bytes blockList(const std::vector<QelHit>& h) {
        Bytes middle = entries(h, 1, h.size() - 1);
        QelPageExtent e = place(middle, false);
        Bytes out(kQelMaxListHeaderLength);
        out.resize(static_cast<size_t>(writeBlockListEntry(out.data(), static_cast<int32_t>(h.size()), h.front(),
                                                           h.back(), static_cast<int32_t>(middle.size()), e, 0, 1)));
        return out;
    }
    // Cuts the list into runs of part hits, encodes each as a list of its own and lays them end to
    // end behind a head giving their total bytes and number. 200000 hits in parts of 5000 make 40
    // sub-lists. part must be above zero, or the loop does not advance.
    Bytes pageList(const std::vector<QelHit>& h, size_t part) {
        Bytes subs;
        int32_t k = 0;
        for (size_t at = 0; at < h.size(); at += part, ++k) {
            std::vector<QelHit> p(h.begin() + static_cast<long>(at),
                                  h.begin() + static_cast<long>(std::min(at + part, h.size())));
            // A short last run may have one or two hits, which leaves nothing between first and
            // last for a block, so it is stored inline. 10001 hits in parts of 5000 end in such a
            // run of one.
            Bytes one = p.size() > 2 ? blockList(p) : inlineList(p);
            subs.insert(subs.end(), one.begin(), one.end());
        }
        uint8_t head[10];
        Bytes content(head, head + writePageExtentHead(head, static_cast<int32_t>(subs.size()), k));
        content.insert(content.end(), subs.begin(), subs.end());
        QelPageExtent e = place(content, true);
        Bytes out(kQelMaxListHeaderLength);
        out.resize(static_cast<size_t>(writePageListEntry(out.data(), static_cast<int32_t>(h.size()), h.front(),
                                                          h.back(), e, 0, 1)));
        return out;
    }
    // The caller gets a new node for each call and either drops its reference after draining or
    // hands it to an operator through addOperand.
    QelPostingsNode* leaf(const Bytes& entry) {
        QelPostingsHeader h;
        h.makeNode = true;
        (void)decodeHitList(ctx.get(), entry.data(), entry.size(), 0, pm.get(), h);
        return h.leaf;
    }
};

// One store serves all benchmarks and lives until exit. Lists are not freed, so its files grow
// with each benchmark's setup.
Store& store() {
    static Store s;
    return s;
}

// Pulls every block of a node; returns the hits seen.
int64_t drain(QelQueryNode* n) {
    VekMsg* status = nullptr;
    int64_t total = 0;
    int32_t count = 0;
    const QelHit* b;
    int64_t sum = 0;
    // count is cleared before each call, and the assignment yields the variable itself, so its
    // address can be passed. A returned block must hold at least one hit, as its last one is read
    // below.
    while ((b = n->nextHits(&status, &(count = 0), nullptr)) != nullptr) {
        total += count;
        sum += b[count - 1].document;
    }
    // Keeps the reads of the blocks from being optimised away as unused.
    benchmark::DoNotOptimize(sum);
    return total;
}

void BM_LeafInline(benchmark::State& state) {
    Store& s = store();
    std::vector<Bytes> lists;
    // The lists are encoded before timing starts; each pass then decodes 1000 entries for 40000
    // hits, so making a leaf weighs heavily in this figure.
    for (uint32_t i = 0; i < 1000; ++i) lists.push_back(s.inlineList(makeHits(40, 1000000, i)));
    int64_t hits = 0;
    for (auto _ : state)
        for (const Bytes& e : lists) {
            QelPostingsNode* n = s.leaf(e);
            hits += drain(n);
            n->dropRef();
        }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_LeafInline);

void BM_LeafBlock(benchmark::State& state) {
    Store& s = store();
    Bytes e = s.blockList(makeHits(200000, 50000000, 1));
    int64_t hits = 0;
    for (auto _ : state) {
        QelPostingsNode* n = s.leaf(e);
        hits += drain(n);
        n->dropRef();
    }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_LeafBlock);

void BM_LeafPage(benchmark::State& state) {
    Store& s = store();
    // As many hits, equally dense, as in BM_LeafBlock, so the difference between the two shows
    // what moving through 40 sub-lists costs.
    Bytes e = s.pageList(makeHits(200000, 50000000, 2), 5000);
    int64_t hits = 0;
    for (auto _ : state) {
        QelPostingsNode* n = s.leaf(e);
        hits += drain(n);
        n->dropRef();
    }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_LeafPage);

void BM_Or(benchmark::State& state) {
    Store& s = store();
    const int k = static_cast<int>(state.range(0));
    std::vector<Bytes> lists;
    // The total stays at 200000 hits whatever k is: two lists of 100000 or ten of 20000. The rates
    // therefore compare the width of the merge, not the amount of input.
    for (int i = 0; i < k; ++i) lists.push_back(s.blockList(makeHits(200000 / k, 50000000, 10u + i)));
    int64_t hits = 0;
    for (auto _ : state) {
        QelOrListStream list(s.ctx.get());
        for (const Bytes& e : lists) (void)list.addOperand(s.leaf(e), 1);
        hits += drain(&list);
    }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_Or)->Arg(2)->Arg(10);

void BM_SortHitTablePrefix(benchmark::State& state) {
    Store& s = store();
    VekMsg* m = nullptr;
    // Static because the library may call this function several times while it settles the
    // iteration count; the tables of all those calls share it.
    static QelTempStore* temp = QelTempStore::create(m, "");
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t target = static_cast<int32_t>(state.range(1));
    // The two stored columns are also the two sort keys, in the same order: the score first, then
    // the row's number.
    int32_t columns[2] = {-2, -1}, keys[2] = {-2, -1}, dirs[2] = {1, 1};
    QelColumnSpec spec;
    spec.columnCount = 2;
    spec.columns = columns;
    spec.sortKeyCount = 2;
    spec.sortKeys = keys;
    spec.directions = dirs;
    std::mt19937 rng(4);
    std::vector<int32_t> scores(static_cast<size_t>(rows));
    for (int32_t& v : scores) v = static_cast<int32_t>(rng() % 100000);
    int64_t sorted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new table for each iteration, since sorting the same one twice would meet rows already
        // in order. Filling and releasing it happen with the clock stopped.
        auto* t = new QelHitTable(rows, 10000, temp, spec, &m);
        t->beginAppend(0);
        for (int32_t i = 0; i < rows; ++i) {
            // The second value runs from rows down to 1 without repeats, so it settles ties.
            // Scores have 100000 possible values, so in a table of 1000000 rows each occurs about
            // ten times.
            int32_t row[2] = {scores[static_cast<size_t>(i)], rows - i};
            (void)t->appendRow(row);
        }
        t->endAppend();
        state.ResumeTiming();
        (void)t->sortHitTablePrefix(target);
        // Counts the whole table even when only a prefix is sorted.
        sorted += rows;
        state.PauseTiming();
        t->release();
        state.ResumeTiming();
    }
    (void)s;
    state.SetItemsProcessed(sorted);
}
// Rows of the table per second: a whole sort (-1) of 100000 rows, and the
// first step (the top 100 rows) of tables of 100000 and 1000000 rows.
BENCHMARK(BM_SortHitTablePrefix)->Args({100000, -1})->Args({100000, 0})->Args({1000000, 0});

}  // namespace

// One hit a document, n documents spread evenly below top.
std::vector<QelHit> spreadHits(int n, int32_t top, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<QelHit> hits;
    const int32_t step = top / (n + 1);
    for (int i = 0; i < n; ++i) {
        QelHit h;
        // The random shift is at most half a step, so documents stay distinct and descending. For
        // n 100 and top 1000000 the step is 9900: the first document lies in 990100 to 995050, the
        // second in 980200 to 985150. n must be below top, or the step becomes zero.
        h.document = top - (i + 1) * step + static_cast<int32_t>(rng() % static_cast<uint32_t>(step / 2 + 1));
        h.field = 1;
        h.count = 1;
        h.position = static_cast<int32_t>(rng() % 50);
        hits.push_back(h);
    }
    return hits;
}

// An "and" of one rare list (range(1) documents) and range(0) - 1 frequent
// ones (200000 hits each, dense): skipping makes the cost follow the rare
// list, so the time grows with range(1), not with the frequent lists.
void BM_And(benchmark::State& state) {
    Store& s = store();
    const int k = static_cast<int>(state.range(0));
    const int rare = static_cast<int>(state.range(1));
    std::vector<Bytes> lists;
    lists.push_back(s.blockList(spreadHits(rare, 1000000, 3)));
    for (int i = 1; i < k; ++i) lists.push_back(s.pageList(makeHits(200000, 1000000, 20u + i), 5000));
    int64_t hits = 0;
    for (auto _ : state) {
        QelAndNode node(s.ctx.get());
        for (const Bytes& e : lists) (void)node.addOperand(s.leaf(e), 1);
        hits += drain(&node);
    }
    // Counts the hits the node returns, not those read from its operands.
    state.SetItemsProcessed(hits);
    state.counters["rare"] = rare;
}
BENCHMARK(BM_And)->Args({2, 100})->Args({2, 1000})->Args({2, 10000})->Args({5, 100})->Args({5, 1000})->Args({5, 10000});

// a w/5 b (and w/5 c): documents per second through the document-level
// window count over dense lists of 100000 hits.
void BM_Proximity(benchmark::State& state) {
    Store& s = store();
    const int k = static_cast<int>(state.range(0));
    std::vector<Bytes> lists;
    // Each list holds about one document number in 4.5, so two lists share some 4400 documents and
    // the window count has real work to do.
    for (int i = 0; i < k; ++i) lists.push_back(s.blockList(makeHits(100000, 100000, 40u + i)));
    int64_t hits = 0;
    for (auto _ : state) {
        QelProximityNode node(s.ctx.get(), QelProximityNode::kWithin);
        for (const Bytes& e : lists) (void)node.addOperand(s.leaf(e), 5);
        hits += drain(&node);
    }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_Proximity)->Arg(2)->Arg(3);

// a not b, unscored: every hit of a frequent list (200000 hits) outside the
// documents of a list of range(0) documents. The right side is sought to
// the left's documents, so its length matters little.
void BM_Not(benchmark::State& state) {
    Store& s = store();
    const int rare = static_cast<int>(state.range(0));
    Bytes left = s.pageList(makeHits(200000, 1000000, 60), 5000);
    Bytes right = s.blockList(spreadHits(rare, 1000000, 61));
    int64_t hits = 0;
    for (auto _ : state) {
        // Order matters: hits come from the first operand, and the second names the documents to
        // leave out. prepare then asks for unscored evaluation before the first block is pulled.
        QelNotStream node(s.ctx.get());
        (void)node.addOperand(s.leaf(left), 1);
        (void)node.addOperand(s.leaf(right), 1);
        int32_t n = 0;
        VekMsg* status = nullptr;
        (void)node.prepare(&n, kQelPrepareUnscored, &status);
        hits += drain(&node);
    }
    state.SetItemsProcessed(hits);
}
BENCHMARK(BM_Not)->Arg(100)->Arg(100000);
