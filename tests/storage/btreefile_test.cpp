// The B-tree file: its header record and page descriptors on disk, size
// rounding, the cursor (find, seek modes, next, previous, ordinal), pages
// appearing and going, refusals that change nothing, the root capacity
// limit, transactions and the rule that a page read from the store is never
// overwritten in place.
#include <set>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "btree_support.h"
#include "qel/interopbuffer.h"

namespace {

using namespace btree;

const std::string kFile = "faultfs:btree";

struct Descriptor {
    std::string key;  // the page's index key
    QelPageExtent extent;
    uint16_t count = 0;
};

class BTreeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        FaultFs::instance().reset();
        pm_ = newStore(kFile);
        ASSERT_EQ(pm_->ctError(), nullptr);
        ASSERT_TRUE(begin(*pm_));
    }
    void TearDown() override {
        bt_.reset();
        delete pm_;
    }
    void make(uint16_t maxKey, uint16_t maxData, uint16_t pageSize, uint16_t nodeSize, long cache = 0) {
        bt_ = std::make_unique<QelBTreeFile>("bt", pm_, maxKey, maxData, pageSize, nodeSize, cache);
        ASSERT_EQ(bt_->ctError(), nullptr) << msgText(bt_->ctError());
        ASSERT_EQ(bt_->start(1, 0), nullptr);
    }
    std::string header() {
        unsigned char b[64];
        uint16_t len = sizeof b;
        VekMsg* m = pm_->getNamedRecord("bt", 3, b, len);
        return m ? "<" + std::to_string(m->errorCode()) + ">" : hex(b, len);
    }
    // Commits and starts the next write transaction.
    void cycle() {
        ASSERT_EQ(commit(*pm_, *bt_), "");
        ASSERT_TRUE(begin(*pm_));
        ASSERT_EQ(bt_->start(1, 0), nullptr);
    }
    void reopen(int mode = 1) {
        ASSERT_EQ(commit(*pm_, *bt_), "");
        bt_.reset();
        delete pm_;
        pm_ = new QelPageManager(kFile.c_str(), 1, 5);
        ASSERT_EQ(pm_->ctError(), nullptr);
        bt_ = std::make_unique<QelBTreeFile>("bt", pm_, 0, mode);
        ASSERT_EQ(bt_->ctError(), nullptr) << msgText(bt_->ctError());
        ASSERT_TRUE(begin(*pm_, mode));
        ASSERT_EQ(bt_->start(mode, 1), nullptr);
    }
    // The index as committed: every page's key, extent and count, read
    // through a node file of its own.
    std::vector<Descriptor> index() {
        std::vector<Descriptor> out;
        QelBTreeNodes n(VekString("bt") + QelBTreeNodes::kVersionSuffix, pm_, 0, nullptr, nullptr, 0);
        EXPECT_EQ(n.ctError(), nullptr) << msgText(n.ctError());
        unsigned char d[16], k[256];
        uint16_t dl = sizeof d;
        VekMsg* m = n.first(d, dl);
        while (!m) {
            Descriptor e;
            uint16_t kl = sizeof k;
            EXPECT_EQ(n.currentKey(k, kl), nullptr);
            e.key.assign(reinterpret_cast<char*>(k), kl);
            EXPECT_EQ(dl, 11);
            QelInteropBuffer b(d, dl);
            Get(b, e.extent.offset);
            Get(b, e.extent.size);
            Get(b, e.count);
            out.push_back(e);
            dl = sizeof d;
            m = n.next(d, dl);
        }
        EXPECT_EQ(code(m), n.leafCount() ? kQelNodesAtEnd : kQelNodesEmpty);
        return out;
    }
    std::vector<int64_t> freeOffsets() {
        std::vector<int64_t> out;
        VekMsg* walked = pm_->walkFreeLists(
            [](void* c, int kind, int, const QelPageExtent& e) {
                if (kind == 0) static_cast<std::vector<int64_t>*>(c)->push_back(e.offset.asInt64());
            },
            &out);
        EXPECT_EQ(walked, nullptr);
        return out;
    }
    // Fills the tree with keys 0..n-1 in ascending order.
    void fill(int n, const std::string& data = "data") {
        for (int i = 0; i < n; ++i) ASSERT_EQ(ins(*bt_, key(i), data), nullptr) << i;
    }

    QelPageManager* pm_ = nullptr;
    std::unique_ptr<QelBTreeFile> bt_;
};

TEST_F(BTreeFileTest, HeaderRecordAndTheFirstPageOnDisk) {
    make(32, 64, 4000, 4000);
    // Sizes rounded to the allocation class of 4000: 4096.
    EXPECT_EQ(header(), "00000003" "00000000" "00000000" "00000020" "00000040" "00001000");
    uint16_t s = 0;
    EXPECT_EQ(bt_->nodeSize(s), nullptr);
    EXPECT_EQ(s, 4096);
    EXPECT_EQ(bt_->nodes()->leafNodeSize(), 4096u);
    EXPECT_EQ(bt_->nodes()->maxDataLength(), 11);
    ASSERT_EQ(ins(*bt_, "alpha", "one"), nullptr);
    ASSERT_EQ(commit(*pm_, *bt_), "");
    EXPECT_EQ(header(), "00000003" "00000000" "00000001" "00000020" "00000040" "00001000");
    std::vector<Descriptor> idx = index();
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].key, "alpha");
    {
        // The descriptor: five-byte offset, extent size, entry count.
        QelBTreeNodes n(VekString("bt") + QelBTreeNodes::kVersionSuffix, pm_, 0, nullptr, nullptr, 0);
        unsigned char d[16];
        uint16_t dl = sizeof d;
        ASSERT_EQ(n.find("alpha", 5, d, dl), nullptr);
        ASSERT_EQ(dl, 11);
        const uint32_t at = idx[0].extent.offset.lowWord();
        const unsigned char off[5] = {0, static_cast<unsigned char>(at >> 24), static_cast<unsigned char>(at >> 16),
                                      static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at)};
        EXPECT_GT(at, 0u);
        EXPECT_EQ(hex(d, 11), hex(off, 5) + "00001000" + "0001");
    }
    EXPECT_EQ(idx[0].extent.size, 4096u);
    EXPECT_EQ(idx[0].count, 1);
    // The page: entry bytes at 0, slot 0 at B-8 (5, 3, offset 0), count at B-4.
    std::vector<unsigned char> page(4096);
    ASSERT_EQ(pm_->read(idx[0].extent, 0, page.data(), 4096), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(page.data()), 8), "alphaone");
    EXPECT_EQ(hex(page.data() + 4088, 8), "05030000" "00010000");
    ASSERT_TRUE(begin(*pm_));
}

// A B-tree opens only from a header record of exactly 24 bytes and of
// version 3.0 (352271 and 352273).
TEST_F(BTreeFileTest, AHeaderOfAnotherLengthOrVersionIsRefused) {
    make(16, 16, 512, 512);
    cycle();
    EXPECT_EQ(headerVariants(*pm_, std::string("bt", 3), [](QelPageManager& pm) {
                  return code(QelBTreeFile("bt", &pm, 0, 0).ctError());
              }),
              "sound=0 short=352271 long=352271 v1.0=352273 v3.1=352273");
}

TEST_F(BTreeFileTest, SizesRoundToTheAllocationClassAtMost64512) {
    const uint32_t classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
    struct Case {
        uint16_t asked;
        uint32_t page;
    } cases[] = {{4000, 4096}, {4096, 4096}, {100, 512}, {33000, 64512}, {65535, 64512}, {64512, 64512}};
    for (const Case& c : cases) {
        FaultFs::instance().reset();
        QelPageManager pm("faultfs:sizes", classes, 9, 20, 0, 512, 5, 0);
        ASSERT_EQ(pm.ctError(), nullptr);
        ASSERT_TRUE(begin(pm));
        QelBTreeFile bt("sizes", &pm, 16, 16, c.asked, c.asked, 0);
        ASSERT_EQ(bt.ctError(), nullptr) << c.asked;
        uint16_t s = 0;
        EXPECT_EQ(bt.nodeSize(s), nullptr);
        EXPECT_EQ(s, c.page) << c.asked;
        EXPECT_EQ(bt.nodes()->rootNodeSize(), c.page) << c.asked;
        EXPECT_EQ(pm.abort(), nullptr);
    }
}

TEST_F(BTreeFileTest, FindPlacesTheCursorWhereTheKeyIsOrWouldGo) {
    make(16, 16, 512, 512);
    EXPECT_EQ(get(*bt_, "x"), "<352295>");
    EXPECT_EQ(cur(*bt_), fail(kQelBtEmpty));
    for (int i = 0; i < 200; i += 2) ASSERT_EQ(ins(*bt_, key(i, 3), "d" + key(i, 3)), nullptr);
    EXPECT_EQ(get(*bt_, "050"), "d050");
    EXPECT_EQ(cur(*bt_), ok("050", "d050"));
    EXPECT_EQ(get(*bt_, "051"), "<352295>");
    EXPECT_EQ(cur(*bt_), ok("052", "d052"));
    EXPECT_EQ(get(*bt_, "999"), "<352295>");
    EXPECT_EQ(cur(*bt_), fail(kQelBtNoEntry));
    EXPECT_EQ(prv(*bt_), ok("198", "d198"));
    // One key back from a found key and from a missed one.
    EXPECT_EQ(get(*bt_, "100"), "d100");
    EXPECT_EQ(prv(*bt_), ok("098", "d098"));
    EXPECT_EQ(get(*bt_, "0999"), "<352295>");
    EXPECT_EQ(prv(*bt_), ok("098", "d098"));
    EXPECT_EQ(get(*bt_, "000"), "d000");
    EXPECT_EQ(prv(*bt_), fail(kQelNodesAtFront));
    EXPECT_EQ(cur(*bt_), ok("000", "d000"));
    EXPECT_EQ(get(*bt_, ""), "<352295>");
    EXPECT_EQ(prv(*bt_), fail(kQelNodesAtFront));
}

TEST_F(BTreeFileTest, SeekModesNextAndOrdinal) {
    make(16, 16, 512, 512);
    EXPECT_EQ(code(bt_->seek(0, 0)), kQelBtEmpty);
    long o = 0;
    EXPECT_EQ(code(bt_->ordinal(o)), kQelBtEmpty);
    const int n = 300;
    fill(n);
    ASSERT_EQ(bt_->seek(0, 0), nullptr);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(cur(*bt_), ok(key(i), "data"));
        ASSERT_EQ(bt_->ordinal(o), nullptr);
        ASSERT_EQ(o, i);
        Entry e = nxt(*bt_);
        if (i + 1 < n) ASSERT_EQ(e, ok(key(i + 1), "data"));
        else ASSERT_EQ(e, fail(kQelNodesAtEnd));
    }
    EXPECT_EQ(code(bt_->ordinal(o)), kQelBtPastEnd);
    EXPECT_EQ(nxt(*bt_), fail(kQelNodesAtEnd));
    // From the end: 1 is the last entry, 0 past it.
    ASSERT_EQ(bt_->seek(1, 2), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(n - 1), "data"));
    ASSERT_EQ(bt_->seek(0, 2), nullptr);
    EXPECT_EQ(cur(*bt_), fail(kQelBtNoEntry));
    ASSERT_EQ(bt_->seek(n, 2), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(0), "data"));
    EXPECT_EQ(code(bt_->seek(n + 1, 2)), kQelNodesAtFront);
    EXPECT_EQ(cur(*bt_), ok(key(0), "data"));
    // Relative moves across pages, and off either end.
    ASSERT_EQ(bt_->seek(0, 0), nullptr);
    EXPECT_EQ(code(bt_->seek(-1, 1)), kQelNodesAtFront);
    EXPECT_EQ(cur(*bt_), ok(key(0), "data"));
    ASSERT_EQ(bt_->seek(250, 1), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(250), "data"));
    ASSERT_EQ(bt_->seek(-200, 1), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(50), "data"));
    ASSERT_EQ(bt_->seek(249, 1), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(299), "data"));
    EXPECT_EQ(code(bt_->seek(1, 1)), kQelNodesAtEnd);
    EXPECT_EQ(cur(*bt_), fail(kQelBtNoEntry));
    EXPECT_EQ(prv(*bt_), ok(key(299), "data"));
    ASSERT_EQ(bt_->seek(137, 0), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(137), "data"));
    EXPECT_EQ(code(bt_->seek(n, 0)), kQelNodesAtEnd);
    EXPECT_EQ(code(bt_->seek(-1, 0)), kQelBtBadSeek);
    VekMsg* m = bt_->seek(3, 7);
    EXPECT_EQ(code(m), kQelBtBadSeek);
    EXPECT_EQ(arg(m, 0), "3");
    EXPECT_EQ(arg(m, 1), "7");
    // The same after a commit and a reopen.
    reopen();
    EXPECT_EQ(cur(*bt_), ok(key(0), "data"));  // start with reload loads the first page
    ASSERT_EQ(bt_->seek(222, 0), nullptr);
    ASSERT_EQ(bt_->ordinal(o), nullptr);
    EXPECT_EQ(o, 222);
    EXPECT_EQ(sameAs(*bt_, [&] {
                  Map m2;
                  for (int i = 0; i < n; ++i) m2[key(i)] = "data";
                  return m2;
              }()),
              "");
}

TEST_F(BTreeFileTest, AscendingInsertsFillPagesAndNeverSplit) {
    make(16, 40, 512, 512, 4 * 512);
    const int n = 20000;
    fill(n, std::string(30, 'v'));
    EXPECT_EQ(bt_->counters().pageSplits, 0u);
    EXPECT_EQ(bt_->nodes()->counters().leafSplits, 0u);
    reopen();
    for (int i = n; i < n + 5000; ++i) ASSERT_EQ(ins(*bt_, key(i), std::string(30, 'v')), nullptr);
    EXPECT_EQ(bt_->counters().pageSplits, 0u);
    EXPECT_EQ(bt_->nodes()->counters().leafSplits, 0u);
    ASSERT_EQ(commit(*pm_, *bt_), "");
    // Every page but the last is full: (512 - 4) / (6 + 30 + 4) entries.
    const int perPage = (512 - 4) / (6 + 30 + 4);
    std::vector<Descriptor> idx = index();
    ASSERT_EQ(idx.size(), static_cast<size_t>((n + 5000 + perPage - 1) / perPage));
    for (size_t i = 0; i + 1 < idx.size(); ++i) ASSERT_EQ(idx[i].count, perPage) << i;
    long st[15];
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(bt_->statistics(st), nullptr);
    EXPECT_EQ(st[12], n + 5000);                       // entries in the pages
    EXPECT_EQ(st[7], static_cast<long>(idx.size()));   // entries in the leaves
    EXPECT_EQ(st[10], static_cast<long>(idx.size()) * 512);
}

TEST_F(BTreeFileTest, UpdateInsertsAbsentKeysAndReplacesPresentOnes) {
    make(16, 200, 512, 512);
    fill(40, "short");
    unsigned long c = 0;
    ASSERT_EQ(upd(*bt_, "new", "x"), nullptr);
    EXPECT_EQ(bt_->number(c), nullptr);
    EXPECT_EQ(c, 41u);
    ASSERT_EQ(upd(*bt_, key(5), "changed"), nullptr);
    EXPECT_EQ(bt_->number(c), nullptr);
    EXPECT_EQ(c, 41u);
    EXPECT_EQ(get(*bt_, key(5)), "changed");
    // Longer data than the page has room for splits the page.
    const std::string big(200, 'B');
    unsigned long splits = bt_->counters().pageSplits;
    for (int i = 0; i < 40; i += 3) ASSERT_EQ(upd(*bt_, key(i), big), nullptr) << i;
    EXPECT_GT(bt_->counters().pageSplits, splits);
    EXPECT_EQ(bt_->number(c), nullptr);
    EXPECT_EQ(c, 41u);
    Map model;
    for (int i = 0; i < 40; ++i) model[key(i)] = i % 3 == 0 ? big : i == 5 ? "changed" : "short";
    model["new"] = "x";
    EXPECT_EQ(sameAs(*bt_, model), "");
    reopen();
    EXPECT_EQ(sameAs(*bt_, model), "");
}

TEST_F(BTreeFileTest, PagesGoWithTheirLastEntry) {
    make(16, 40, 512, 512);
    const int perPage = (512 - 4) / (6 + 30 + 4);  // 12
    fill(3 * perPage, std::string(30, 'v'));
    cycle();
    std::vector<Descriptor> before = index();
    ASSERT_EQ(before.size(), 3u);
    // Removing a page's last entry lowers its index key.
    ASSERT_EQ(rem(*bt_, key(perPage - 1)), nullptr);
    EXPECT_EQ(cur(*bt_), ok(key(perPage - 2), std::string(30, 'v')));
    cycle();
    std::vector<Descriptor> idx = index();
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx[0].key, key(perPage - 2));
    EXPECT_EQ(idx[0].count, perPage - 1);
    // Removing every entry of the middle page drops it and its extent.
    const QelPageExtent middle = idx[1].extent;
    for (int i = perPage; i < 2 * perPage; ++i) ASSERT_EQ(rem(*bt_, key(i)), nullptr) << i;
    EXPECT_EQ(bt_->counters().pageDrops, 1u);
    EXPECT_EQ(cur(*bt_), ok(key(2 * perPage), std::string(30, 'v')));  // the follower
    ASSERT_EQ(commit(*pm_, *bt_), "");
    idx = index();
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(idx[1].key, key(3 * perPage - 1));
    std::vector<int64_t> free = freeOffsets();
    EXPECT_NE(std::find(free.begin(), free.end(), middle.offset.asInt64()), free.end());
    // The last page going leaves the cursor past the end.
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(bt_->start(1, 0), nullptr);
    for (int i = 2 * perPage; i < 3 * perPage; ++i) ASSERT_EQ(rem(*bt_, key(i)), nullptr) << i;
    EXPECT_EQ(cur(*bt_), fail(kQelBtNoEntry));
    EXPECT_EQ(prv(*bt_), ok(key(perPage - 2), std::string(30, 'v')));
    for (int i = 0; i < perPage - 1; ++i) ASSERT_EQ(rem(*bt_, key(i)), nullptr) << i;
    unsigned long c = 1;
    EXPECT_EQ(bt_->number(c), nullptr);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(code(bt_->seek(0, 0)), kQelBtEmpty);
    reopen();
    EXPECT_EQ(sameAs(*bt_, Map()), "");
    ASSERT_EQ(ins(*bt_, "again", "1"), nullptr);
    EXPECT_EQ(get(*bt_, "again"), "1");
}

TEST_F(BTreeFileTest, RefusalsChangeNothing) {
    make(8, 10, 512, 512);
    fill(30);
    cycle();
    const std::string hdr = header();
    // Lengths over the maxima.
    VekMsg* m = ins(*bt_, "123456789", "d");
    ASSERT_EQ(code(m), kQelBtTooLong);
    EXPECT_EQ(arg(m, 0), "9");
    EXPECT_EQ(arg(m, 1), "8");
    EXPECT_EQ(arg(m, 2), "bt");
    EXPECT_EQ(code(ins(*bt_, "k", "12345678901")), kQelBtTooLong);
    EXPECT_EQ(code(upd(*bt_, key(3), "12345678901")), kQelBtTooLong);
    EXPECT_EQ(code(upd(*bt_, "123456789", "d")), kQelBtTooLong);
    EXPECT_EQ(get(*bt_, "123456789"), "<352264>");
    // Present and absent keys.
    EXPECT_EQ(code(ins(*bt_, key(7), "other")), kQelPageKeyExists);
    EXPECT_EQ(code(rem(*bt_, "nothere")), kQelPageKeyAbsent);
    EXPECT_EQ(get(*bt_, key(7)), "data");
    unsigned long c = 0;
    EXPECT_EQ(bt_->number(c), nullptr);
    EXPECT_EQ(c, 30u);
    // Nothing for the header to write: the catalogue stays as it was.
    ASSERT_EQ(bt_->ready(), nullptr);
    EXPECT_EQ(pm_->cataloguePage()->dirty(), 0);
    ASSERT_EQ(pm_->ready(), nullptr);
    ASSERT_EQ(pm_->commit(), nullptr);
    EXPECT_EQ(header(), hdr);
    // A maximum over 255 is refused at create.
    ASSERT_TRUE(begin(*pm_));
    EXPECT_EQ(code(QelBTreeFile("big", pm_, 256, 10, 512, 512, 0).ctError()), kQelBtTooLong);
    EXPECT_EQ(code(QelBTreeFile("big", pm_, 10, 300, 512, 512, 0).ctError()), kQelBtTooLong);
    ASSERT_EQ(pm_->abort(), nullptr);
    ASSERT_TRUE(begin(*pm_));
}

TEST_F(BTreeFileTest, CopiesTakeTheCallersCapacity) {
    make(16, 20, 512, 512);
    ASSERT_EQ(ins(*bt_, "key", "0123456789"), nullptr);
    unsigned char d[16] = {};
    uint16_t dl = 4;
    VekMsg* m = bt_->find("key", 3, d, dl);
    ASSERT_EQ(code(m), kQelBtSmallBuffer);
    EXPECT_EQ(arg(m, 0), "10");
    EXPECT_EQ(arg(m, 1), "4");
    EXPECT_EQ(dl, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d), 5), std::string("0123") + '\0');
    EXPECT_EQ(cur(*bt_), ok("key", "0123456789"));  // the cursor is on the entry
    unsigned char k[4] = {};
    uint16_t kl = 2;
    dl = 16;
    ASSERT_EQ(code(bt_->current(k, kl, d, dl)), kQelBtSmallBuffer);
    EXPECT_EQ(kl, 3);
    EXPECT_EQ(dl, 10);
    kl = 0;
    dl = 0;
    ASSERT_EQ(bt_->current(nullptr, kl, nullptr, dl), nullptr);
    EXPECT_EQ(kl, 3);
    EXPECT_EQ(dl, 10);
    dl = 0;
    EXPECT_EQ(bt_->find("key", 3, nullptr, dl), nullptr);
    EXPECT_EQ(dl, 10);
}

// With 255-byte keys, one entry per data page and one per index leaf, the
// index root holds about 240 pages; inserts that would need another fail
// with 352292 and leave the tree as it was.
TEST_F(BTreeFileTest, IndexRootCapacityRefusesInsertsAndKeepsTheTree) {
    make(255, 0, 512, 512, 512 * 8);
    std::mt19937 rng(11);
    Map model;
    int refusals = 0;
    for (int i = 0; i < 3000 && refusals < 40; ++i) {
        std::string k(255, 'k');
        for (auto& ch : k) ch = static_cast<char>('a' + rng() % 26);
        unsigned long before = 0;
        EXPECT_EQ(bt_->number(before), nullptr);
        VekMsg* m = ins(*bt_, k, "");
        if (m) {
            ASSERT_TRUE(carries(m, kQelNodesRootFull)) << msgText(m);
            ++refusals;
            unsigned long after = 0;
            EXPECT_EQ(bt_->number(after), nullptr);
            ASSERT_EQ(after, before);
            EXPECT_EQ(get(*bt_, k), "<352295>");
            continue;
        }
        model[k] = "";
    }
    ASSERT_GT(refusals, 0);
    EXPECT_EQ(bt_->nodes()->rootNodeSize(), 64512u);
    EXPECT_GE(model.size(), 200u);
    EXPECT_EQ(sameAs(*bt_, model), "");
    reopen();
    EXPECT_EQ(sameAs(*bt_, model), "");
    // A removal makes room for one more.
    const std::string gone = model.begin()->first;
    ASSERT_EQ(rem(*bt_, gone), nullptr);
    model.erase(gone);
    ASSERT_EQ(ins(*bt_, std::string(255, 'a'), ""), nullptr);
    model[std::string(255, 'a')] = "";
    EXPECT_EQ(sameAs(*bt_, model), "");
}

TEST_F(BTreeFileTest, ChangesNeedAWritableTreeInAWriteTransaction) {
    make(16, 16, 512, 512);
    fill(10);
    ASSERT_EQ(commit(*pm_, *bt_), "");
    VekMsg* m = ins(*bt_, "late", "x");
    ASSERT_EQ(code(m), kQelPsNoTransaction);
    EXPECT_EQ(arg(m, 0), "insert");
    EXPECT_EQ(code(rem(*bt_, key(1))), kQelPsNoTransaction);
    EXPECT_EQ(code(upd(*bt_, key(1), "y")), kQelPsNoTransaction);
    EXPECT_EQ(get(*bt_, key(1)), "data");  // reading needs no transaction
    ASSERT_TRUE(begin(*pm_, 0));
    EXPECT_EQ(code(ins(*bt_, "late", "x")), kQelPsNoTransaction);
    ASSERT_EQ(pm_->commit(), nullptr);
    // Opened read-only: refused even inside a write transaction.
    ASSERT_TRUE(begin(*pm_));
    QelBTreeFile reader("bt", pm_, 0, 0);
    ASSERT_EQ(reader.ctError(), nullptr);
    EXPECT_EQ(code(ins(reader, "late", "x")), kQelPsNoTransaction);
    EXPECT_EQ(get(reader, key(9)), "data");
    // A tree in a read transaction of its own is not changed either.
    ASSERT_EQ(bt_->start(0, 0), nullptr);
    EXPECT_EQ(code(ins(*bt_, "late", "x")), kQelPsNoTransaction);
    ASSERT_EQ(bt_->ready(), nullptr);
    // An absent B-tree cannot be opened.
    QelBTreeFile absent("nothere", pm_, 0, 1);
    EXPECT_EQ(code(absent.ctError()), kQelBtHeaderRead);
    EXPECT_TRUE(carries(absent.ctError(), kQelPageKeyAbsent));
}

TEST_F(BTreeFileTest, ChangesMadeWithoutStartAreWrittenAtReady) {
    bt_ = std::make_unique<QelBTreeFile>("bt", pm_, 16, 16, 512, 512, 0);
    ASSERT_EQ(bt_->ctError(), nullptr);
    fill(100);
    EXPECT_EQ(bt_->inTransaction(), 0);
    reopen();
    Map model;
    for (int i = 0; i < 100; ++i) model[key(i)] = "data";
    EXPECT_EQ(sameAs(*bt_, model), "");
}

TEST_F(BTreeFileTest, AbortGoesBackToTheCommittedTree) {
    make(16, 16, 512, 512, 512 * 3);
    fill(500);
    cycle();
    for (int i = 0; i < 500; i += 2) ASSERT_EQ(rem(*bt_, key(i)), nullptr);
    for (int i = 500; i < 900; ++i) ASSERT_EQ(ins(*bt_, key(i), "more"), nullptr);
    ASSERT_EQ(bt_->flush(), nullptr);  // written into the transaction, then abandoned
    ASSERT_EQ(pm_->abort(), nullptr);
    ASSERT_EQ(bt_->abort(), nullptr);
    EXPECT_EQ(bt_->inTransaction(), 0);
    Map model;
    for (int i = 0; i < 500; ++i) model[key(i)] = "data";
    EXPECT_EQ(sameAs(*bt_, model), "");
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(bt_->start(1, 0), nullptr);
    ASSERT_EQ(ins(*bt_, "after", "abort"), nullptr);
    model["after"] = "abort";
    reopen();
    EXPECT_EQ(sameAs(*bt_, model), "");
}

// Once committed, no byte of a data page, index leaf or index root is
// written again: changes go to new extents until the next commit.
TEST_F(BTreeFileTest, CommittedNodesAndPagesAreNeverOverwritten) {
    make(16, 16, 512, 512, 512 * 3);
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(upd(*bt_, key(static_cast<int>(rng() % 5000)), "v1"), nullptr);
    ASSERT_EQ(commit(*pm_, *bt_), "");
    // The committed extents: pages, index leaves and the index root.
    std::vector<QelPageExtent> live;
    for (const Descriptor& d : index()) live.push_back(d.extent);
    {
        QelBTreeNodes n(VekString("bt") + QelBTreeNodes::kVersionSuffix, pm_, 0, nullptr, nullptr, 0);
        live.push_back(n.rootExtent());
        std::vector<RootEntry> root;
        ASSERT_EQ(rootOnDisk(*pm_, n, root), "");
        for (const RootEntry& e : root) live.push_back(e.leaf);
        ASSERT_GT(root.size(), 2u);
    }
    const std::vector<unsigned char> before = FaultFs::instance().contents(kFile);
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(bt_->start(1, 0), nullptr);
    for (int i = 0; i < 3000; ++i) {
        std::string k = key(static_cast<int>(rng() % 5000));
        if (rng() % 3) ASSERT_EQ(upd(*bt_, k, "v2-" + k), nullptr);
        else rem(*bt_, k);
    }
    ASSERT_EQ(bt_->ready(), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    const std::vector<unsigned char> after = FaultFs::instance().contents(kFile);
    for (const QelPageExtent& e : live) {
        const auto at = static_cast<size_t>(e.offset.asInt64());
        ASSERT_LE(at + e.size, after.size());
        EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + e.size, after.begin() + at))
            << "extent " << e.text() << " was written";
    }
    ASSERT_EQ(pm_->commit(), nullptr);
    ASSERT_TRUE(begin(*pm_));
}

TEST_F(BTreeFileTest, CopyToAndStatistics) {
    make(16, 16, 512, 512);
    std::mt19937 rng(8);
    Map model;
    for (int i = 0; i < 1500; ++i) {
        std::string k = key(static_cast<int>(rng() % 100000));
        ASSERT_EQ(upd(*bt_, k, "s" + k), nullptr);
        model[k] = "s" + k;
    }
    QelBTreeFile target("copy", pm_, 16, 16, 1024, 1024, 0);
    ASSERT_EQ(target.ctError(), nullptr);
    ASSERT_EQ(target.start(1, 0), nullptr);
    ASSERT_EQ(bt_->copyTo(target), nullptr);
    EXPECT_EQ(sameAs(target, model), "");
    EXPECT_EQ(code(bt_->copyTo(target)), kQelPageKeyExists);
    // Statistics sum the pages and the index and keep the cursor.
    ASSERT_EQ(get(*bt_, model.begin()->first), model.begin()->second);
    ASSERT_EQ(bt_->seek(777, 0), nullptr);
    long st[15];
    ASSERT_EQ(bt_->statistics(st), nullptr);
    long o = 0;
    ASSERT_EQ(bt_->ordinal(o), nullptr);
    EXPECT_EQ(o, 777);
    long keyBytes = 0, dataBytes = 0;
    for (const auto& [k, d] : model) {
        keyBytes += long(k.size());
        dataBytes += long(d.size());
    }
    EXPECT_EQ(st[12], long(model.size()));
    EXPECT_EQ(st[13], dataBytes);
    EXPECT_EQ(st[14], keyBytes);
    EXPECT_EQ(st[7], st[10] / 512);  // one index entry per page
    EXPECT_EQ(st[8], st[7] * 11);    // descriptors
    EXPECT_EQ(st[2], long(bt_->nodes()->leafCount()));
}

}  // namespace

namespace {

// A page used again is taken from memory while the budget holds it besides
// the index and the working page; without room, every change of page reads
// the page from the store again.
TEST_F(BTreeFileTest, PagesUsedAgainComeFromMemoryWithinTheBudget) {
    struct Case { long cache; bool fromMemory; };
    const Case cases[] = {{512 * 16, true}, {512 * 3, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache);
        TearDown();
        SetUp();
        make(16, 16, 512, 512, c.cache);
        fill(300);  // about nine pages
        cycle();
        auto readAll = [&] {
            for (int i = 0; i < 300; ++i) ASSERT_EQ(get(*bt_, key(i)), "data") << i;
        };
        readAll();
        const unsigned long reads = bt_->counters().pageReads, hits = bt_->counters().pageHits;
        readAll();
        if (c.fromMemory) {
            EXPECT_EQ(bt_->counters().pageReads, reads);
            EXPECT_GT(bt_->counters().pageHits, hits + 7);
        } else {
            EXPECT_GT(bt_->counters().pageReads, reads + 7);
            EXPECT_EQ(bt_->counters().pageHits, 0u);
        }
    }
}

// A data page damaged on disk gives its numbered result wherever it is
// used, never a crash: a find searches the page as stored and checks the
// slots it meets, a change or a walk checks the whole page first.
TEST_F(BTreeFileTest, ADamagedPageGivesItsNumberedResult) {
    struct Case { const char* what; bool findSees; void (*damage)(std::vector<unsigned char>& page); };
    const Case cases[] = {
        {"last slot's entry running into the slots", true,
         [](std::vector<unsigned char>& p) { p[512 - 8 - 4 * 23 + 2] = 0x01, p[512 - 8 - 4 * 23 + 3] = 0xF0; }},
        {"count other than the index's", true, [](std::vector<unsigned char>& p) { p[512 - 3] = 23; }},
        {"count too large for the block", true, [](std::vector<unsigned char>& p) { p[512 - 4] = 0x40; }},
        {"keys out of order", false, [](std::vector<unsigned char>& p) { p[0] = '9'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        make(16, 16, 512, 512, 512 * 16);
        fill(60);  // two pages: 36 entries, then 24 ("000036" stored first)
        reopen();
        std::vector<Descriptor> idx = index();
        ASSERT_EQ(idx.size(), 2u);
        ASSERT_EQ(idx[1].count, 24);
        std::vector<unsigned char> page(512);
        ASSERT_EQ(pm_->read(idx[1].extent, 0, page.data(), 512), nullptr);
        c.damage(page);
        ASSERT_EQ(pm_->write(idx[1].extent, 0, page.data(), 512), nullptr);
        reopen();
        unsigned char d[16];
        uint16_t dl = sizeof d;
        VekMsg* m = bt_->find(key(40).data(), 6, d, dl);
        if (c.findSees) {
            EXPECT_TRUE(carries(m, kQelPageBadImage)) << msgText(m);
            EXPECT_EQ(code(m), kQelBtLoad);
            dl = sizeof d;
            EXPECT_TRUE(carries(bt_->find(key(40).data(), 6, d, dl), kQelPageBadImage));
        } else {
            EXPECT_TRUE(!m || code(m) == kQelPageKeyAbsent || carries(m, kQelPageBadImage)) << msgText(m);
        }
        // The sound page still answers.
        EXPECT_EQ(get(*bt_, key(3)), "data");
        EXPECT_TRUE(carries(bt_->seek(40, 0), kQelPageBadImage));
        EXPECT_TRUE(carries(ins(*bt_, key(40) + "x", "new"), kQelPageBadImage));
        ASSERT_EQ(pm_->abort(), nullptr);
        ASSERT_EQ(bt_->abort(), nullptr);
        ASSERT_TRUE(begin(*pm_));
    }
}

}  // namespace

// Pages the tree wrote in a write transaction are read back with only their
// bounds checked; once the transaction ends (committed or aborted) they are
// checked in full again, as the file may have been changed since.
TEST_F(BTreeFileTest, APageWrittenInAnEarlierTransactionIsCheckedAgain) {
    for (bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted" : "committed");
        TearDown();
        SetUp();
        make(16, 16, 512, 512, 0);
        fill(60);  // two pages: 36 entries, then 24; both written in this transaction
        if (aborted) {
            cycle();
            // Both pages written again in a transaction that is then aborted.
            ASSERT_EQ(upd(*bt_, key(3), "d2"), nullptr);
            ASSERT_EQ(upd(*bt_, key(40), "d2"), nullptr);
            ASSERT_EQ(upd(*bt_, key(3), "d3"), nullptr);
            ASSERT_EQ(pm_->abort(), nullptr);
            ASSERT_EQ(bt_->abort(), nullptr);
            ASSERT_TRUE(begin(*pm_));
            ASSERT_EQ(bt_->start(1, 0), nullptr);
        } else {
            cycle();
        }
        std::vector<Descriptor> idx = index();
        ASSERT_EQ(idx.size(), 2u);
        std::vector<unsigned char> page(512);
        ASSERT_EQ(pm_->read(idx[1].extent, 0, page.data(), 512), nullptr);
        page[0] = '9';  // keys out of order: only a full check sees it
        ASSERT_EQ(pm_->write(idx[1].extent, 0, page.data(), 512), nullptr);
        // The working page moves to the first page, then back to the damaged one.
        ASSERT_EQ(upd(*bt_, key(3), "d4"), nullptr);
        EXPECT_TRUE(carries(ins(*bt_, key(40) + "x", "new"), kQelPageBadImage));
        ASSERT_EQ(pm_->abort(), nullptr);
        ASSERT_EQ(bt_->abort(), nullptr);
        ASSERT_TRUE(begin(*pm_));
    }
}

namespace {

// The set of checked extents agrees with a model through inserts, erases
// (which move later keys of a probe run back) and growth, with offsets
// that crowd the same slots as page extents do (multiples of a block).
TEST(OffsetSet, AgreesWithAModelThroughInsertsErasesAndGrowth) {
    QelOffsetSet set;
    std::set<int64_t> model;
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        const int64_t k = static_cast<int64_t>(rng() % 3000) * 4096;
        switch (rng() % 3) {
            case 0: set.insert(k), model.insert(k); break;
            case 1: set.erase(k), model.erase(k); break;
            default: ASSERT_EQ(set.contains(k), model.count(k) == 1) << round; break;
        }
        ASSERT_EQ(set.size(), model.size()) << round;
        if (round % 5000 == 4999) {
            for (int64_t j = 0; j < 3000; ++j) ASSERT_EQ(set.contains(j * 4096), model.count(j * 4096) == 1) << j;
        }
    }
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(0));
    set.insert(-1);  // no offset is negative: ignored
    EXPECT_EQ(set.size(), 0u);
}

}  // namespace
