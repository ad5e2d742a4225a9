// Hit tables: layouts and their errors, the order bookkeeping, the lazy
// prefix sort with three-way comparisons, reading in blocks, and the saved
// "VEKQ" form byte for byte, read back, and refused when damaged.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "engine/hittable.h"
#include "postings_support.h"
#include "support/installation.h"
#include "support/memfile.h"

namespace {

using postings_test::code;
using postings_test::arg;
using postings_test::hex;

// Describes a table layout for the tests. The braces give, in order, column numbers, sort keys and
// one direction per key, where 1 sorts descending and 0 ascending, then how many columns at the
// end of the list are unstored. In these tests -2 is the score column and -1 the document column.
struct Layout {
    std::vector<int32_t> columns, keys, dirs;
    int32_t unstored = 0;
    // The spec holds pointers into this Layout's vectors, so the Layout must stay alive and its
    // vectors unchanged for as long as the spec is in use. Tests that keep a spec in a variable
    // therefore keep a named Layout beside it.
    QelColumnSpec spec() {
        QelColumnSpec s;
        s.columnCount = static_cast<int32_t>(columns.size());
        s.unstoredCount = unstored;
        s.columns = columns.data();
        s.sortKeyCount = static_cast<int32_t>(keys.size());
        s.sortKeys = keys.data();
        s.directions = dirs.data();
        return s;
    }
};

class HitTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        VekMsg* m = nullptr;
        store_ = QelTempStore::create(m, "");
        ASSERT_NE(store_, nullptr);
    }
    // The tables of a test draw on this store, so each test releases its tables before its body
    // ends.
    void TearDown() override { delete store_; }

    // Without out, a construction message fails the test. With it, the message goes to the caller,
    // and *out is overwritten even when there is none. A table comes back in both cases, and the
    // caller must release it even after a layout error.
    QelHitTable* table(Layout l, int32_t perPage = 64, VekMsg** out = nullptr) {
        VekMsg* m = nullptr;
        auto* t = new QelHitTable(100000, perPage, store_, l.spec(), &m);
        if (out) *out = m;
        else EXPECT_EQ(m, nullptr);
        return t;
    }
    static void fill(QelHitTable* t, const std::vector<std::vector<int32_t>>& rows) {
        t->beginAppend(0);
        for (const auto& r : rows) ASSERT_EQ(t->appendRow(r.data()), 1);
        t->endAppend();
    }
    static std::vector<int32_t> column(QelHitTable* t, int32_t c, int32_t n) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(static_cast<const int32_t*>(t->at(i))[c]);
        return out;
    }
    // True when no row among the first n compares greater than its successor; equal neighbours
    // pass, as do 0 rows and 1 row.
    static bool ordered(QelHitTable* t, int32_t n) {
        for (int32_t i = 1; i < n; ++i) {
            // The earlier row is copied because at(i) may bring in another page, after which the
            // pointer from at(i - 1) could no longer be relied on.
            std::vector<int32_t> a(static_cast<const int32_t*>(t->at(i - 1)),
                                   static_cast<const int32_t*>(t->at(i - 1)) + t->rowSize());
            if (t->compareRowValues(a.data(), static_cast<const int32_t*>(t->at(i))) > 0) return false;
        }
        return true;
    }

    QelTempStore* store_ = nullptr;
};

TEST_F(HitTableTest, LayoutErrors) {
    VekMsg* m = nullptr;
    // The columns are -2 and 5, so the required -1 is absent.
    QelHitTable* t = table({{-2, 5}, {-2}, {1}}, 64, &m);
    EXPECT_EQ(code(m), kQelHitNoDocColumn);
    t->release();
    // Key 7 is not among the columns, and the message carries that number as its argument.
    t = table({{-2, -1}, {7}, {0}}, 64, &m);
    EXPECT_EQ(code(m), kQelHitNoSortColumn);
    EXPECT_EQ(arg(m), "7");
    t->release();
    // -4 without a -4 column sorts by -2; a -3 left unstored cannot be a key.
    t = table({{-2, -1}, {-4}, {1}});
    EXPECT_EQ(t->columns().sortMap()[0], 0);
    t->release();
    // The unstored count of 1 covers the last column, -3, which is also the only sort key.
    Layout third{{-2, -1, -3}, {-3}, {0}, 1};
    t = table(third, 64, &m);
    EXPECT_EQ(code(m), kQelHitNoSortColumn);
    t->release();
}

TEST_F(HitTableTest, PrefixSortTakesStepsOfAHundredAndRecordsWhatItSorted) {
    Layout l{{-2, -1}, {-2, -1}, {1, 0}};
    QelHitTable* t = table(l, 64);
    // The fixed seed gives the same rows on each run. With at most 50 different scores, the first
    // 100 sorted rows must hold at least 50 equal neighbours, so the tie check below is really
    // exercised.
    std::mt19937 rng(1);
    std::vector<std::vector<int32_t>> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({static_cast<int32_t>(rng() % 50), 1000 - i});
    fill(t, rows);
    // A request for row 0 alone already sorts a whole step, rows 0 to 99.
    ASSERT_EQ(t->sortHitTablePrefix(0), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 100);
    EXPECT_TRUE(ordered(t, 100));
    // Equal scores come in ascending document order.
    for (int i = 1; i < 100; ++i) {
        auto* a = static_cast<const int32_t*>(t->at(i - 1));
        int32_t s = a[0], d = a[1];
        auto* b = static_cast<const int32_t*>(t->at(i));
        if (s == b[0]) {
            EXPECT_LT(d, b[1]);
        }
    }
    ASSERT_EQ(t->sortHitTablePrefix(50), nullptr);  // inside the prefix: nothing
    EXPECT_EQ(t->sortedPrefix(), 100);
    // -1 asks for every row.
    ASSERT_EQ(t->sortHitTablePrefix(-1), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 1000);
    EXPECT_TRUE(ordered(t, 1000));
    t->release();

    // 150 rows with a prefix of 100: a request for row 120 sorts all 150.
    t = table(l, 64);
    rows.resize(150);
    fill(t, rows);
    ASSERT_EQ(t->sortHitTablePrefix(0), nullptr);
    // The step of a hundred that holds row 120 would end at 200, so the prefix stops at the row
    // count instead.
    ASSERT_EQ(t->sortHitTablePrefix(120), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 150);
    EXPECT_TRUE(ordered(t, 150));
    t->release();

    // 0 and 1 rows.
    t = table(l);
    // This table has had no rows appended yet; sorting it must succeed and leave the prefix at 0.
    ASSERT_EQ(t->sortHitTablePrefix(0), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 0);
    fill(t, {{1, 1}});
    // Row 5 lies past the end, so the prefix is held to the single row there is.
    ASSERT_EQ(t->sortHitTablePrefix(5), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 1);
    t->release();
}

TEST_F(HitTableTest, ComparisonsNeverOverflow) {
    QelHitTable* t = table({{-1, 3}, {3}, {0}});
    // INT32_MIN - INT32_MAX is -4294967295, which wraps to 1 in 32 bits and would put a after b.
    int32_t a[] = {1, INT32_MIN}, b[] = {2, INT32_MAX};
    EXPECT_LT(t->compareRowValues(a, b), 0);  // a - b would wrap to positive
    EXPECT_GT(t->compareRowValues(b, a), 0);
    fill(t, {{1, INT32_MAX}, {2, -5}, {3, INT32_MIN}, {4, 0}});
    ASSERT_EQ(t->sortHitTablePrefix(-1), nullptr);
    EXPECT_EQ(column(t, 1, 4), (std::vector<int32_t>{INT32_MIN, -5, 0, INT32_MAX}));
    t->release();
}

TEST_F(HitTableTest, SortedAsOrderComesBackWithoutSorting) {
    Layout byDoc{{-2, -1}, {-1}, {1}};
    QelHitTable* t = table(byDoc);
    // The documents are appended as 30, 20, 10, already descending, so the order declared next is
    // true of the rows; its -1 covers all three.
    fill(t, {{5, 30}, {9, 20}, {1, 10}});
    ASSERT_EQ(t->setSortedAs(byDoc.spec(), -1), nullptr);
    EXPECT_EQ(t->sortedPrefix(), 3);
    EXPECT_EQ(t->isDocOrdered(), 1);
    // Only the keys change here, so the column list stays empty and the table keeps its two
    // columns.
    Layout byScore{{}, {-2, -1}, {1, 1}};
    ASSERT_EQ(t->setSortSpec(byScore.spec()), nullptr);
    // New keys void the sorted prefix, but no row has moved yet, so the documents still stand as
    // 30, 20, 10.
    EXPECT_EQ(t->sortedPrefix(), 0);
    EXPECT_EQ(t->isDocOrdered(), 1);  // the sorted-as order still covers every row
    ASSERT_EQ(t->sortHitTablePrefix(-1), nullptr);
    EXPECT_EQ(column(t, 0, 3), (std::vector<int32_t>{9, 5, 1}));
    // Sorting by score moved the rows, leaving the documents as 20, 30, 10.
    EXPECT_EQ(t->isDocOrdered(), 0);
    Layout ascending{{}, {-1}, {0}};
    ASSERT_EQ(t->setSortSpec(ascending.spec()), nullptr);
    EXPECT_EQ(t->isDocOrdered(), 0);
    VekMsg* m = nullptr;
    // The copy is a table of its own with its own release; it takes over neither rows nor sorted
    // prefix.
    QelHitTable* copy = t->makeEmptyCopy(&m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->rowCount(), 0);
    EXPECT_EQ(copy->sortedPrefix(), 0);
    copy->release();
    t->release();
}

TEST_F(HitTableTest, RowsComeInBlocksOfAPage) {
    QelHitTable* t = table({{-2, -1}, {-1}, {1}}, 10);
    std::vector<std::vector<int32_t>> rows;
    for (int i = 0; i < 25; ++i) rows.push_back({i, 100 - i});
    fill(t, rows);
    // Puts the position back at row 0, so that nextRows starts with the first block.
    t->beginAppend(0);
    std::vector<int32_t> sizes;
    int32_t n = 0;
    // nextRows returns the first row of a block and sets n to the rows in it, then returns null at
    // the end. The sum checks the first row of each block: 0 + 100, 10 + 90, 20 + 80.
    while (const int32_t* r = t->nextRows(&n)) {
        sizes.push_back(n);
        EXPECT_EQ(r[0] + r[1], 100);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{10, 10, 5}));
    t->release();
}

// ---- the saved form ----

class SavedTableTest : public HitTableTest {
protected:
    // The table takes over the MemFile, while the shared state outlives it and keeps the bytes for
    // the test. A null list saves the table's own stored columns.
    std::shared_ptr<MemFileState> save(QelHitTable* t, const QelColumnSpec* list = nullptr) {
        auto state = std::make_shared<MemFileState>();
        EXPECT_EQ(t->saveHitTable(new MemFile("saved.vkq", state), list), nullptr);
        return state;
    }
    // m is cleared first so that a message from an earlier load is not taken for this one's.
    // Construction reads the header only; the rows come with a later readRows.
    QelHitTable* load(std::shared_ptr<MemFileState> state, VekMsg** m) {
        *m = nullptr;
        return new QelHitTable(64, store_, new MemFile("saved.vkq", state), m);
    }
    static std::shared_ptr<MemFileState> bytes(const std::vector<uint8_t>& b) {
        auto s = std::make_shared<MemFileState>();
        s->bytes = b;
        return s;
    }
};

TEST_F(SavedTableTest, DocumentRunsByteForByteAndBack) {
    // A lone document column selects the run form, in which consecutive descending documents
    // collapse into a start and a count of followers.
    Layout l{{-1}, {-1}, {1}};
    QelHitTable* t = table(l);
    fill(t, {{100}, {99}, {98}, {50}, {49}});
    QelTextBuffer q(16), r(16);
    ASSERT_EQ(r.put(reinterpret_cast<const unsigned char*>("ab"), 2), nullptr);
    // The first buffer stays empty; the "ab" that is written, and read back through queryText,
    // comes from the second.
    t->setHeaderInfo(7, 300, q, r);
    auto state = save(t);
    t->release();
    // Numbers take one byte up to 127. 300 is 0x012C and takes two, 81 2C, the leading bits 10
    // marking the length; negative numbers take F0 and four bytes. The delta 48 is 98 - 50,
    // counted from the last document of the run before.
    EXPECT_EQ(hex(state->bytes.data(), state->bytes.size()),
              "56 45 4B 51 00 00 00 00 02 61 62 01 "  // magic, zeros, text, run form
              "01 01 F0 FF FF FF FF F0 FF FF FF FF 01 "  // current layout: c 1, k 1, -1, -1, 1
              "00 00 "                                   // sorted-as layout: empty
              "00 00 07 81 2C "                          // prefixes, stamps
              "05 00 00 00 00 "                          // the row count's slot
              "64 02 30 01");                            // 100 run 2, delta 48 run 1
    VekMsg* m = nullptr;
    QelHitTable* back = load(state, &m);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(back->savedRowCount(), 5);
    EXPECT_EQ(back->creationStamp(), 7);
    EXPECT_EQ(back->changeStamp(), 300);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->queryText().data()), 2), "ab");
    ASSERT_EQ(back->readRows(), nullptr);
    EXPECT_EQ(column(back, 0, 5), (std::vector<int32_t>{100, 99, 98, 50, 49}));
    back->release();
}

TEST_F(SavedTableTest, FullRowsRunsOutOfOrderAndCountSlots) {
    // Documents out of order in run form: a negative delta of five bytes.
    QelHitTable* t = table({{-1}, {-1}, {1}});
    fill(t, {{10}, {20}});
    auto state = save(t);
    t->release();
    std::vector<uint8_t>& b = state->bytes;
    // 10 with no followers, then the delta 10 - 20 = -10 as F0 FF FF FF F6, again with no
    // followers.
    EXPECT_EQ(hex(std::vector<uint8_t>(b.end() - 8, b.end())), "0A 00 F0 FF FF FF F6 00");
    VekMsg* m = nullptr;
    QelHitTable* back = load(state, &m);
    ASSERT_EQ(m, nullptr);
    ASSERT_EQ(back->readRows(), nullptr);
    EXPECT_EQ(column(back, 0, 2), (std::vector<int32_t>{10, 20}));
    back->release();

    // Full rows; a third unstored column is not saved; 128 rows take two
    // bytes of the slot.
    Layout third{{-2, -1, -3}, {-2, -1}, {1, 1}, 1};
    t = table(third);
    std::vector<std::vector<int32_t>> rows;
    for (int i = 0; i < 128; ++i) rows.push_back({-i, 1000 - i, 77});
    fill(t, rows);
    state = save(t);
    t->release();
    back = load(state, &m);
    ASSERT_EQ(m, nullptr);
    // The unstored column is gone from the loaded layout altogether, not merely marked as
    // unstored.
    EXPECT_EQ(back->columns().columnCount, 2);
    EXPECT_EQ(back->columns().unstoredCount, 0);
    EXPECT_EQ(back->savedRowCount(), 128);
    ASSERT_EQ(back->readRows(), nullptr);
    EXPECT_EQ(back->rowCount(), 128);
    EXPECT_EQ(column(back, 0, 3), (std::vector<int32_t>{0, -1, -2}));
    back->release();

    // An empty table is header and slot only, in either form.
    t = table({{-1}, {-1}, {1}});
    state = save(t);
    t->release();
    EXPECT_EQ(hex(std::vector<uint8_t>(state->bytes.end() - 5, state->bytes.end())), "00 00 00 00 00");
    back = load(state, &m);
    ASSERT_EQ(m, nullptr);
    ASSERT_EQ(back->readRows(), nullptr);
    EXPECT_EQ(back->rowCount(), 0);
    back->release();
}

TEST_F(SavedTableTest, ALongTextAndAColumnList) {
    QelHitTable* t = table({{-2, -1}, {-2}, {1}});
    fill(t, {{5, 9}, {3, 8}});
    // 10240 bytes is the longest text that loads; the damaged files below include one that claims
    // 10241.
    std::string text(10240, 'q');
    QelTextBuffer q(16), r(16);
    ASSERT_EQ(r.put(reinterpret_cast<const unsigned char*>(text.data()), 10240), nullptr);
    t->setHeaderInfo(1, 2, q, r);
    // Saves the document column alone, so it becomes column 0 of the loaded table.
    Layout only{{-1}, {}, {}};
    QelColumnSpec list = only.spec();
    auto state = save(t, &list);
    t->release();
    VekMsg* m = nullptr;
    QelHitTable* back = load(state, &m);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(back->queryText().length(), 10240);
    EXPECT_EQ(back->columns().columnCount, 1);
    ASSERT_EQ(back->readRows(), nullptr);
    EXPECT_EQ(column(back, 0, 2), (std::vector<int32_t>{9, 8}));
    back->release();

    // A list naming a column the table lacks.
    t = table({{-2, -1}, {-2}, {1}});
    Layout missing{{-1, 4}, {}, {}};
    list = missing.spec();
    auto s2 = std::make_shared<MemFileState>();
    EXPECT_EQ(code(t->saveHitTable(new MemFile("x", s2), &list)), kQelHitNoColumn);
    // The file is destroyed even when saving fails, so the caller must not delete it in either
    // case.
    EXPECT_TRUE(s2->destroyed);
    t->release();
}

TEST_F(SavedTableTest, DamagedFilesAreRefusedBeforeRowsAreMade) {
    QelHitTable* t = table({{-2, -1}, {-2}, {1}});
    fill(t, {{5, 9}, {3, 8}, {2, 7}});
    auto good = save(t);
    t->release();
    const std::vector<uint8_t> g = good->bytes;
    VekMsg* m = nullptr;
    // Returns the code of the message from construction alone, without readRows, which shows that
    // the header was enough to refuse the file. The failed table is still released.
    auto refuse = [&](std::vector<uint8_t> b) {
        QelHitTable* x = load(bytes(b), &m);
        x->release();
        return code(m);
    };
    std::vector<uint8_t> b = g;
    b[0] = 'X';
    EXPECT_EQ(refuse(b), kQelHitBadMagic);
    b = g;
    // The four bytes after the magic must be zero.
    b[7] = 1;
    EXPECT_EQ(refuse(b), kQelHitBadVersion);
    EXPECT_EQ(refuse({'V', 'E', 'K'}), kQelHitBadMagic);
    // Cut anywhere in the header or the rows.
    for (size_t n = 8; n < g.size(); ++n) {
        std::vector<uint8_t> cut(g.begin(), g.begin() + static_cast<long>(n));
        QelHitTable* x = load(bytes(cut), &m);
        // A cut may show while the header is read or only with the rows; readRows is tried only if
        // construction reported nothing.
        if (!m) m = x->readRows();
        EXPECT_NE(m, nullptr) << n;
        x->release();
    }
    // A row count the file cannot hold.
    b = g;
    // The file ends with three rows of two one-byte values, 6 bytes, and the five-byte count slot
    // stands just before them.
    size_t slot = b.size() - 6 - 5;
    // F0 10 00 00 00 is 0x10000000, about 268 million rows, against 6 bytes of row data.
    b[slot] = 0xF0, b[slot + 1] = 0x10, b[slot + 2] = 0, b[slot + 3] = 0, b[slot + 4] = 0;
    EXPECT_EQ(refuse(b), kQelHitDamaged);
    // A document run whose length does not fit a signed count (0x80000000):
    // refused when read instead of counted down past the smallest int.
    QelHitTable* runs = table({{-1}, {-1}, {1}});
    fill(runs, {{100}, {99}});
    auto r = save(runs);
    runs->release();
    std::vector<uint8_t> neg = r->bytes;
    neg.resize(neg.size() - 1);  // keep document 100, drop its run length
    neg.insert(neg.end(), {0xF0, 0x80, 0x00, 0x00, 0x00});
    QelHitTable* x = load(bytes(neg), &m);
    // The header and its row count of 2 are intact, so loading succeeds and only readRows meets
    // the bad run length.
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(code(x->readRows()), kQelHitDamaged);
    x->release();
    // A text longer than the buffer.
    std::vector<uint8_t> longText = {'V', 'E', 'K', 'Q', 0, 0, 0, 0, 0xA8, 0x01};
    EXPECT_EQ(refuse(longText), kQelHitDamaged);
    // Too many sort keys or columns.
    std::vector<uint8_t> keys = {'V', 'E', 'K', 'Q', 0, 0, 0, 0, 0, 0, 1, 10};
    keys.resize(200, 0);
    EXPECT_EQ(refuse(keys), kQelHitDamaged);
}

}  // namespace
