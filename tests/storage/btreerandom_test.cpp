// The B-tree file against std::map: 200,000 random inserts, updates and
// removes over small pages and index nodes (many splits, root growth and
// leaf eviction), committed in batches with some batches aborted, checked
// by find, positioned seeks (modes 0, 1, 2), next, previous, ordinal,
// first and last before and after commit and after reopening.
#include <gtest/gtest.h>

#include <random>

#include "btree_support.h"

namespace {

using namespace btree;

// One workload's settings. The sizes and length limits go only to the constructor that creates the
// tree; cache and the callback are passed again at each reopen.
struct Shape {
    const char* name;
    uint16_t maxKey, maxData, pageSize, nodeSize;
    long cache;
    // When true, the tree orders keys by reverseCompare, so runShape must then be instantiated
    // with a map ordered by Reverse, or every scan would differ.
    bool withCompare;
    bool pagesKept = false;  // the budget keeps many data pages in memory
};

// Reverse byte order: the order of every page comes from the callback.
int reverseCompare(void*, const void* a, long al, const void* b, long bl) {
    // Only the common prefix is compared, with the operands swapped: for "a" against "b" memcmp
    // sees ("b", "a") and the result is positive, so "b" sorts first. A key that is a prefix of
    // the other gives 0, which leaves the tie to the caller.
    long n = al < bl ? al : bl;
    int c = n > 0 ? std::memcmp(b, a, static_cast<std::size_t>(n)) : 0;
    return c;
}

struct Reverse {
    bool operator()(const std::string& a, const std::string& b) const {
        int c = reverseCompare(nullptr, a.data(), long(a.size()), b.data(), long(b.size()));
        // The page breaks a callback's tie by putting the shorter key first, and the model has to
        // do the same: "ab" comes before "abc" even in reverse order.
        if (c == 0 && a.size() != b.size()) return a.size() < b.size();
        return c < 0;
    }
};

// Compares positioned reads with the model at random places. It reports a difference as text
// instead of failing itself, so the caller can add the batch number.
template <class M>
class Checker {
public:
    Checker(QelBTreeFile& bt, const M& m, std::mt19937& rng) : bt_(bt), model_(m), rng_(rng) {
        // A map has no access by index, so its entries are copied into a vector. The copy is a
        // snapshot: a Checker must be built anew after the model changes.
        for (const auto& kv : m) rows_.push_back(kv);
    }

    // Positioned reads against the model; "" or the first difference.
    std::string run(int probes) {
        const long n = static_cast<long>(rows_.size());
        // Returning here also keeps the modulo by n below from dividing by zero.
        if (n == 0) return code(bt_.seek(0, 0)) == kQelBtEmpty ? "" : "seek on an empty tree";
        for (int p = 0; p < probes; ++p) {
            long i = static_cast<long>(rng_() % n);
            switch (rng_() % 6) {
            case 0: {  // absolute seek, ordinal, next
                if (VekMsg* m = bt_.seek(i, 0)) return "seek(i, 0): " + msgText(m);
                if (std::string s = expectAt(i, "seek(i, 0)"); !s.empty()) return s;
                if (std::string s = ordinalIs(i); !s.empty()) return s;
                Entry e = nxt(bt_);
                // From the last entry, next has to report the end instead of an entry.
                if (i + 1 < n ? !(e == row(i + 1)) : e.code != kQelNodesAtEnd) return "next after seek";
                break;
            }
            case 1: {  // relative seeks both ways from a found key
                // The find is part of the set-up: it makes entry i the current one, from which the
                // relative seek counts.
                if (get(bt_, rows_[i].first) != rows_[i].second) return "find";
                long step = static_cast<long>(rng_() % 200) - 100;
                VekMsg* m = bt_.seek(step, 1);
                // The step lies in -100..99, so near the ends the target can fall outside 0..n-1.
                // With i = 5 and step = -20, t is -15: the seek reports the front and leaves entry
                // 0 current. Past the end it reports the end and no entry is current.
                long t = i + step;
                if (t >= 0 && t < n) {
                    if (m) return "seek(step, 1): " + msgText(m);
                    if (std::string s = expectAt(t, "seek(step, 1)"); !s.empty()) return s;
                    if (std::string s = ordinalIs(t); !s.empty()) return s;
                } else if (t < 0) {
                    if (code(m) != kQelNodesAtFront) return "seek before the front";
                    if (std::string s = expectAt(0, "front"); !s.empty()) return s;
                } else {
                    if (code(m) != kQelNodesAtEnd) return "seek past the end";
                    if (cur(bt_).code != kQelBtNoEntry) return "current past the end";
                }
                break;
            }
            case 2: {  // from the end
                // Mode 2 counts back from the position after the last entry, so back runs from 1
                // to n. With n = 10 and i = 3, back is 4 and the entry reached is number 6.
                long back = 1 + i;
                if (VekMsg* m = bt_.seek(back, 2)) return "seek(n, 2): " + msgText(m);
                if (std::string s = expectAt(n - back, "seek(n, 2)"); !s.empty()) return s;
                break;
            }
            case 3: {  // first, last, past the end
                if (VekMsg* m = bt_.seek(0, 0)) return msgText(m);
                if (std::string s = expectAt(0, "first"); !s.empty()) return s;
                if (code(bt_.seek(1, 2))) return "seek(1, 2)";
                if (std::string s = expectAt(n - 1, "last"); !s.empty()) return s;
                if (code(bt_.seek(0, 2)) || cur(bt_).code != kQelBtNoEntry) return "seek(0, 2)";
                // Past the end is a real position: one step back from it gives the last entry.
                if (!(prv(bt_) == row(n - 1))) return "previous from past the end";
                break;
            }
            case 4: {  // an absent key between two present ones: find, current, previous
                std::string probe = rows_[i].first;
                // The added byte is below every letter makeKey uses, so the probe is not a stored
                // key. In byte order it comes directly after its row; in reverse order it comes
                // after all longer keys that begin with the row's key, such as "aba" for "ab". The
                // follower is therefore looked up in the model and not taken as i + 1.
                probe.push_back('\x01');
                if (probe.size() > bt_maxKey()) break;
                auto it = model_.upper_bound(probe);
                if (it != model_.end() && it->first == probe) break;
                if (model_.count(probe)) break;
                if (get(bt_, probe) != "<" + std::to_string(kQelPageKeyAbsent) + ">") return "find of an absent key";
                long follower = static_cast<long>(std::distance(model_.begin(), model_.lower_bound(probe)));
                // A failed find leaves the tree at the first key greater than the probe. Reading
                // the current entry does not move it, so the previous call below must give the
                // entry just before the follower.
                Entry c = cur(bt_);
                if (follower < n ? !(c == row(follower)) : c.code != kQelBtNoEntry) return "current after a miss";
                Entry p2 = prv(bt_);
                if (follower == 0 ? p2.code != kQelNodesAtFront : !(p2 == row(follower - 1)))
                    return "previous after a miss";
                break;
            }
            default: {  // a walk of a few entries backward and forward
                if (code(bt_.seek(i, 0))) return "seek";
                long j = i;
                // Steps back at most five times. From i = 2 it reads entries 1 and 0, and the
                // third step must report the front.
                for (int s = 0; s < 5; ++s) {
                    Entry e = prv(bt_);
                    if (j == 0) {
                        if (e.code != kQelNodesAtFront) return "previous at the front";
                        break;
                    }
                    --j;
                    if (!(e == row(j))) return "previous walk";
                }
                break;
            }
            }
        }
        return "";
    }

private:
    Entry row(long i) const { return ok(rows_[i].first, rows_[i].second); }
    // Asks the tree for its limit, so after a reopen this is the value the reopened tree reports.
    size_t bt_maxKey() const {
        uint16_t k = 0;
        EXPECT_EQ(bt_.maxKeyLength(k), nullptr);
        return k;
    }
    std::string expectAt(long i, const char* what) {
        Entry e = cur(bt_);
        if (!(e == row(i))) return std::string(what) + ": entry " + std::to_string(i) + " differs";
        return "";
    }
    std::string ordinalIs(long i) {
        long o = -1;
        if (VekMsg* m = bt_.ordinal(o)) return "ordinal: " + msgText(m);
        if (o != i) return "ordinal " + std::to_string(o) + " instead of " + std::to_string(i);
        return "";
    }

    QelBTreeFile& bt_;
    const M& model_;
    std::mt19937& rng_;
    std::vector<std::pair<std::string, std::string>> rows_;
};

// Compares the whole content in three ways: the count, a scan from first to last, and a find of
// each key. Returns "" or the first difference.
template <class M>
std::string fullCheck(QelBTreeFile& bt, const M& model) {
    unsigned long n = 0;
    EXPECT_EQ(bt.number(n), nullptr);
    if (n != model.size()) return "count " + std::to_string(n) + " instead of " + std::to_string(model.size());
    // A seek in an empty tree is an error, so the scan must not be started.
    if (model.empty()) return "";
    if (VekMsg* m = bt.seek(0, 0)) return "seek(0, 0): " + msgText(m);
    auto it = model.begin();
    Entry e = cur(bt);
    while (e.code == 0) {
        if (it == model.end() || !(e == ok(it->first, it->second))) return "scan differs";
        ++it;
        e = nxt(bt);
    }
    // The scan stops at any non-zero code, so both conditions are needed: the code must be the end
    // and the model must be used up. Otherwise a scan cut short by an error would pass.
    if (e.code != kQelNodesAtEnd || it != model.end()) return "scan ended badly";
    for (const auto& kv : model)
        if (get(bt, kv.first) != kv.second) return "find differs";
    return "";
}

// Plays the same random operations on the tree and on the model M, in transactions of 2500, and
// compares them around each transaction's end.
template <class M>
void runShape(const Shape& s, int totalOps) {
    workload::QuietConsole quiet;
    // The runs share this one instance and the same file name, so each starts by resetting it.
    FaultFs::instance().reset();
    const std::string file = "faultfs:random";
    QelKeyCompare cmp = s.withCompare ? reverseCompare : nullptr;
    QelPageManager* pm = newStore(file);
    ASSERT_EQ(pm->ctError(), nullptr);
    ASSERT_TRUE(begin(*pm));
    QelBTreeFile* bt = new QelBTreeFile("random", pm, s.maxKey, s.maxData, s.pageSize, s.nodeSize, s.cache, cmp);
    ASSERT_EQ(bt->ctError(), nullptr) << msgText(bt->ctError());
    ASSERT_EQ(commit(*pm, *bt), "");

    // The fixed seed makes a run repeatable. The checkers draw from the same generator, so
    // changing a number of probes changes all later operations. The "small" and "kept" shapes have
    // equal limits and thus equal seeds, and differ only in their budget.
    std::mt19937 rng(20240611u + s.maxKey);
    // The committed copy is what the model returns to when a batch is aborted.
    M committed, model;
    const int batch = 2500;
    unsigned long pageSplits = 0, leafSplits = 0, evictions = 0, pageDrops = 0, pageHits = 0, pagesPushed = 0;
    // The counters belong to the tree object, so they must be added up before each delete.
    auto tally = [&] {
        pageDrops += bt->counters().pageDrops;
        pageSplits += bt->counters().pageSplits;
        leafSplits += bt->nodes()->counters().leafSplits;
        evictions += bt->nodes()->counters().evictions;
        pageHits += bt->counters().pageHits;
        pagesPushed += bt->counters().pagesPushed;
    };
    int batchNo = 0;
    size_t largest = 0;
    // Keys from a small alphabet, so that updates and removes often hit.
    auto makeKey = [&]() {
        size_t len = 1 + rng() % s.maxKey;
        // Three keys in four have at most 6 bytes and so repeat often; the rest use the full range
        // up to maxKey. No key is empty.
        if (rng() % 4) len = 1 + rng() % (s.maxKey < 6 ? s.maxKey : 6);
        std::string k(len, 'a');
        for (auto& c : k) c = static_cast<char>('a' + rng() % 5);
        return k;
    };
    auto makeData = [&]() {
        std::string d(rng() % (s.maxData + 1), 'x');
        // Data can hold any byte, zero included, and can be empty.
        for (auto& c : d) c = static_cast<char>(rng());
        return d;
    };
    for (int done = 0; done < totalOps;) {
        ASSERT_TRUE(begin(*pm));
        ASSERT_EQ(bt->start(1, 0), nullptr);
        for (int i = 0; i < batch && done < totalOps; ++i, ++done) {
            std::string k = makeKey();
            int op = static_cast<int>(rng() % 10);
            // About one operation in 40 of such a batch (1/10 times 1/4). A whole run counts as
            // one operation; an op of 0 that misses the second draw goes on as an insert.
            if (batchNo % 3 == 2 && op == 0 && rng() % 4 == 0) {
                // Every third batch removes runs of neighbouring keys, so
                // that pages and leaves empty and go.
                auto it = model.lower_bound(k);
                for (int r = 0; r < 25 && it != model.end(); ++r) {
                    VekMsg* m = rem(*bt, it->first);
                    ASSERT_EQ(m, nullptr) << msgText(m);
                    it = model.erase(it);
                }
                continue;
            }
            bool present = model.count(k) > 0;
            if (op < 4) {
                std::string d = makeData();
                VekMsg* m = ins(*bt, k, d);
                ASSERT_EQ(code(m), present ? kQelPageKeyExists : 0) << msgText(m);
                if (!present) model[k] = d;
            } else if (op < 6) {
                std::string d = makeData();
                // An update of an absent key inserts it, so success is expected either way.
                VekMsg* m = upd(*bt, k, d);
                ASSERT_EQ(m, nullptr) << msgText(m);
                model[k] = d;
            } else if (op < 9) {
                VekMsg* m = rem(*bt, k);
                ASSERT_EQ(code(m), present ? 0 : kQelPageKeyAbsent) << msgText(m);
                model.erase(k);
            } else {
                std::string want = present ? model[k] : "<" + std::to_string(kQelPageKeyAbsent) + ">";
                ASSERT_EQ(get(*bt, k), want);
            }
        }
        ++batchNo;
        largest = std::max(largest, model.size());
        {
            Checker<M> c(*bt, model, rng);
            // Before the commit, reads must already show the batch's own changes.
            ASSERT_EQ(c.run(40), "") << "batch " << batchNo << " before commit";
        }
        // Batches 4, 13, 22 and so on. The continue below also skips the reopen, so batch 40, due
        // for both, is only aborted.
        if (batchNo % 9 == 4) {
            // An aborted batch leaves the committed content.
            ASSERT_EQ(pm->abort(), nullptr);
            ASSERT_EQ(bt->abort(), nullptr) << msgText(bt->result());
            model = committed;
            ASSERT_EQ(fullCheck(*bt, model), "") << "batch " << batchNo << " after abort";
            continue;
        }
        ASSERT_EQ(commit(*pm, *bt), "") << "batch " << batchNo;
        committed = model;
        {
            Checker<M> c(*bt, model, rng);
            ASSERT_EQ(c.run(40), "") << "batch " << batchNo << " after commit";
        }
        if (batchNo % 10 == 0) {
            tally();
            // The tree goes first because it was built on the page manager.
            delete bt;
            delete pm;
            pm = new QelPageManager(file.c_str(), 1, 5);
            ASSERT_EQ(pm->ctError(), nullptr);
            // This constructor gets no sizes or length limits. The callback must be given again,
            // and must be the same one, for the stored order to hold.
            bt = new QelBTreeFile("random", pm, s.cache, 1, cmp);
            ASSERT_EQ(bt->ctError(), nullptr) << msgText(bt->ctError());
            ASSERT_EQ(fullCheck(*bt, model), "") << "batch " << batchNo << " after reopen";
            Checker<M> c(*bt, model, rng);
            ASSERT_EQ(c.run(100), "") << "batch " << batchNo << " after reopen";
        }
    }
    tally();
    ::testing::Test::RecordProperty("largest", static_cast<int>(largest));
    ::testing::Test::RecordProperty("page_splits", static_cast<int>(pageSplits));
    ::testing::Test::RecordProperty("page_drops", static_cast<int>(pageDrops));
    ::testing::Test::RecordProperty("leaf_splits", static_cast<int>(leafSplits));
    ::testing::Test::RecordProperty("evictions", static_cast<int>(evictions));
    // Agreement with the model proves little if the pages never split or went, so the run must
    // show that these paths were taken.
    EXPECT_GT(pageSplits, 0u);
    EXPECT_GT(pageDrops, 0u);
    EXPECT_GT(leafSplits, 0u);
    if (s.pagesKept) {
        // Pages came back from memory, and dirty ones were pushed out.
        EXPECT_GT(pageHits, 0u);
        EXPECT_GT(pagesPushed, 0u);
    } else if (s.cache) {
        EXPECT_GT(evictions, 0u);
    }
    ASSERT_EQ(fullCheck(*bt, model), "");
    delete bt;
    delete pm;
}

TEST(BTreeRandom, AgreesWithStdMapOverSmallPagesAndABudget) {
    // The largest entry has 24 + 40 = 64 bytes, so at most 8 of them could share a 512-byte page
    // and splits come early.
    runShape<Map>({"small", 24, 40, 512, 512, 512 * 4, false}, 200000);
}

TEST(BTreeRandom, AgreesWithStdMapUnderACompareCallback) {
    // With a cache of 0 no evictions are demanded. The 24 batches include reopens after 10 and 20.
    runShape<std::map<std::string, std::string, Reverse>>({"reverse", 12, 16, 512, 256, 0, true}, 60000);
}

// A budget of about forty pages: data pages stay in memory across
// operations and transactions, clean and dirty, are pushed out when it is
// full, dropped by an abort and reach the store at each commit.
TEST(BTreeRandom, AgreesWithStdMapWithPagesKeptInMemory) {
    runShape<Map>({"kept", 24, 40, 512, 512, 512 * 44, false, true}, 200000);
}

TEST(BTreeRandom, AgreesWithStdMapWithLongKeysAndData) {
    // 255 is the longest key and data a page accepts. The 16 batches include one reopen, after
    // batch 10, and two aborts, 4 and 13.
    runShape<Map>({"long", 255, 255, 2048, 1024, 1024 * 6, false}, 40000);
}

}  // namespace
