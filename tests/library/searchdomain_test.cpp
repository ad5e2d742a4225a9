// Search domains: null and all, entries added and removed by node, the
// saved copy, and the filter over a finished hit table.
#include "library/searchdomain.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/hittable.h"
#include "support/installation.h"

namespace {

class SearchDomainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        VekMsg* m = nullptr;
        store_ = QelTempStore::create(m, "");
        ASSERT_NE(store_, nullptr);
    }
    void TearDown() override { delete store_; }

    // A table of (score, document) rows, in the order given.
    QelHitTable* table(const std::vector<int32_t>& docs) {
        int32_t columns[] = {-2, -1};
        int32_t keys[] = {-2};
        int32_t dirs[] = {1};
        QelColumnSpec s;
        s.columnCount = 2;
        s.unstoredCount = 0;
        s.columns = columns;
        s.sortKeyCount = 1;
        s.sortKeys = keys;
        s.directions = dirs;
        VekMsg* m = nullptr;
        auto* t = new QelHitTable(100000, 4, store_, s, &m);
        EXPECT_EQ(m, nullptr);
        t->beginAppend(0);
        for (int32_t d : docs) {
            int32_t row[] = {100 - d, d};
            EXPECT_EQ(t->appendRow(row), 1);
        }
        t->endAppend();
        return t;
    }
    static std::vector<int32_t> docs(QelHitTable* t) {
        std::vector<int32_t> out;
        int32_t at = t->columns().positionOf(-1);
        for (long i = 0; i < t->count(); ++i) out.push_back(static_cast<const int32_t*>(t->at(i))[at]);
        return out;
    }
    static std::vector<int32_t> nodes(const QelSearchDomain& d) {
        std::vector<int32_t> out;
        for (const QelDomainEntry& e : d.entries()) out.push_back(e.node);
        return out;
    }

    QelTempStore* store_ = nullptr;
};

TEST_F(SearchDomainTest, NullAllAndRangesFilterTheHits) {
    QelSearchDomain d;
    QelHitTable* t = table({1, 2, 3});
    EXPECT_EQ(d.restrictHits(t), t);  // no restriction: the same table
    ASSERT_TRUE(d.setNull());
    EXPECT_EQ(d.restrictHits(t), nullptr);  // admits nothing; the table is released
    d.clear();
    // Overlapping ranges admit their union, each row once and in order;
    // rows span several pages of the table.
    ASSERT_TRUE(d.add(7, 3, 6));
    ASSERT_TRUE(d.add(8, 5, 9));
    ASSERT_TRUE(d.add(9, 20, 20));
    QelHitTable* u = d.restrictHits(table({12, 1, 5, 3, 9, 10, 6, 20, 21, 4}));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(docs(u), (std::vector<int32_t>{5, 3, 9, 6, 20, 4}));
    EXPECT_EQ(static_cast<const int32_t*>(u->at(0))[u->columns().positionOf(-2)], 95);
    u->release();
    // Hits all outside the domain: null.
    EXPECT_EQ(d.restrictHits(table({1, 2, 30})), nullptr);
}

TEST_F(SearchDomainTest, RemovingANodeTakesEachOfItsEntries) {
    QelSearchDomain d;
    for (int32_t n : {1, 2, 1, 3, 1}) ASSERT_TRUE(d.add(n, n, n));
    d.remove(1);
    EXPECT_EQ(nodes(d), (std::vector<int32_t>{2, 3}));
    d.remove(2);
    d.remove(3);
    EXPECT_TRUE(d.entries().empty());  // empty again: no restriction
    QelHitTable* t = table({4});
    EXPECT_EQ(d.restrictHits(t), t);
    t->release();
}

TEST_F(SearchDomainTest, TheSavedCopyComesBackEachTime) {
    QelSearchDomain d;
    ASSERT_TRUE(d.add(4, 1, 10));
    ASSERT_TRUE(d.add(5, 11, 20));
    ASSERT_TRUE(d.save());
    d.remove(4);
    ASSERT_TRUE(d.add(6, 30, 40));
    ASSERT_TRUE(d.restore());
    EXPECT_EQ(nodes(d), (std::vector<int32_t>{4, 5}));
    d.clear();
    ASSERT_TRUE(d.restore());
    EXPECT_EQ(nodes(d), (std::vector<int32_t>{4, 5}));
    EXPECT_TRUE(d.admits(15));
    EXPECT_FALSE(d.admits(25));
}

}  // namespace
