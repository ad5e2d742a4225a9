// Running a plan into a result table: one row per document, batches of
// rows, the row limit, the interrupt, the hit-limit ceiling, field and
// length columns, and the universal list.
#include <gtest/gtest.h>

#include "engine/hittable.h"
#include "engine/query/planbuilder.h"
#include "engine/queryexecution.h"
#include "engine/termnode.h"
#include "query_support.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace {

using namespace querytest;

int interruptCalls = 0;
int interruptAt = 1;
long interruptCallback() { return ++interruptCalls >= interruptAt ? 1 : 0; }

// A failure's text, "" for none.
std::string refusal(VekMsg* m) { return m ? std::string(m->text().c_str()) : std::string(); }

class QueryExecutionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startSettings(QEL_TEST_LIBDIR));
        index_ = std::make_unique<QueryIndex>(dir_.path(), QEL_TEST_LIBDIR,
                                              std::vector<std::string>{"TITLE", "BODY", "YEAR"}, "the\n");
        ASSERT_TRUE(index_->ready()) << index_->error_text();
        index_->setNumericField(3);
        index_->leaveOutOfUniversalList(300);
        std::vector<Document> docs;
        // Documents 1 to 250 hold "word"; every third one "word word".
        for (int32_t d = 1; d <= 250; ++d)
            docs.push_back({d, {{1, d % 3 == 0 ? "word word" : "word"}, {2, "body text here"},
                                {3, std::to_string(1900 + d)}}});
        docs.push_back({300, {{1, "word"}}});
        ASSERT_EQ(index_->index(docs), nullptr);
    }
    QelObjectHolder* plan(const std::string& query) {
        QelQueryDriver& d = index_->driver();
        VekMsg* status = nullptr;
        QelObjectHolder* h = buildSearchPlan(query, nullptr, d.searchContext(), index_->database(),
                                             *d.operatorTable(), nullptr, &status, -1);
        EXPECT_EQ(status, nullptr);
        return h;
    }
    // Runs the query with the columns; the rows' values.
    std::vector<std::vector<int32_t>> run(const std::string& query, std::vector<int32_t> columns,
                                          bool* partial = nullptr) {
        std::unique_ptr<QelObjectHolder> h(plan(query));
        EXPECT_TRUE(h);
        QelColumnSpec spec;
        spec.columnCount = static_cast<int32_t>(columns.size());
        spec.columns = columns.data();
        VekMsg* status = nullptr;
        QelHitTable* t = runQueryToResult(h->node(), spec, &status, partial);
        EXPECT_EQ(status, nullptr) << (status ? status->text().c_str() : "");
        std::vector<std::vector<int32_t>> rows;
        if (!t) return rows;
        for (int32_t i = 0; i < t->rowCount(); ++i) {
            const auto* r = static_cast<const int32_t*>(t->at(i));
            rows.emplace_back(r, r + columns.size());
        }
        t->release();
        return rows;
    }
    QelSearchContext* context() { return index_->driver().searchContext(); }

    ScratchDir dir_;
    std::unique_ptr<QueryIndex> index_;
};

TEST_F(QueryExecutionTest, OneRowPerDocumentInDocumentOrder) {
    context()->setUniversalListFlag(false);
    auto rows = run("word", {-2, -1});
    ASSERT_EQ(rows.size(), 251u);
    EXPECT_EQ(rows.front()[1], 300);
    EXPECT_EQ(rows.back()[1], 1);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1][1], rows[i][1]);
}

TEST_F(QueryExecutionTest, FieldAndLengthColumns) {
    // YEAR has a numeric list; BODY has none and holds 0; -3 is the length.
    auto rows = run("word", {-2, -1, 3, 2, -3, -4});
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        EXPECT_EQ(r[2], 1900 + r[1]) << r[1];
        EXPECT_EQ(r[3], 0);
        EXPECT_EQ(r[4], (r[1] % 3 == 0 ? 2 : 1) + 3 + 1) << r[1];
        EXPECT_EQ(r[5], 0);
    }
}

TEST_F(QueryExecutionTest, TheUniversalListDropsDocumentsAbsentFromIt) {
    context()->setUniversalListFlag(false);
    EXPECT_EQ(run("word", {-2, -1}).size(), 251u);
    context()->setUniversalListFlag(true);
    auto rows = run("word", {-2, -1});
    ASSERT_EQ(rows.size(), 250u);
    EXPECT_EQ(rows.front()[1], 250);
}

// A search in a read transaction looks its hits up in a table of the
// universal list kept for the committed state; in a write transaction it
// walks the list. Both give the same rows, and a new committed state with
// another list is read again.
TEST_F(QueryExecutionTest, AReadTransactionFindsTheRowsTheWalkFinds) {
    context()->setUniversalListFlag(true);
    const std::vector<std::string> queries = {"word",          "text",          "word or text", "\"body text\"",
                                              "word and here", "wor*",          "nothing"};
    const std::vector<int32_t> columns = {-2, -1, -3};
    std::vector<std::vector<std::vector<int32_t>>> walked;
    for (const std::string& q : queries) walked.push_back(run(q, columns));
    ASSERT_EQ(walked[0].size(), 250u);
    ASSERT_EQ(refusal(index_->commitAndStart(0)), "");
    for (int pass = 0; pass < 2; ++pass)  // the table made, then kept
        for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(run(queries[i], columns), walked[i]) << queries[i];

    // The list of "word" as the universal list: every document of it, doc
    // 300 too, its first position (0) as its length.
    ASSERT_EQ(refusal(index_->commitAndStart(1)), "");
    QelInvertedFile* inv = index_->invertedFile();
    ASSERT_EQ(refusal(inv->findKey(reinterpret_cast<const uint8_t*>("word"), 4, nullptr)), "");
    const std::vector<uint8_t> entry(inv->currentData(), inv->currentData() + inv->currentDataLength());
    ASSERT_EQ(refusal(inv->putFieldPostings(0, entry.data(), static_cast<uint16_t>(entry.size()))), "");
    ASSERT_EQ(refusal(index_->commitAndStart(0)), "");
    auto rows = run("word", columns);
    ASSERT_EQ(rows.size(), 251u);
    EXPECT_EQ(rows.front()[1], 300);
    for (const auto& r : rows) EXPECT_EQ(r[2], 0) << r[1];
}

TEST_F(QueryExecutionTest, TheRowLimitHoldsInsideTheFirstBatch) {
    context()->setMaximumRows(1);
    EXPECT_EQ(run("word", {-2, -1}).size(), 1u);
    context()->setMaximumRows(150);
    EXPECT_EQ(run("word", {-2, -1}).size(), 150u);
}

TEST_F(QueryExecutionTest, AnInterruptKeepsTheRowsOfTheBatchesDone) {
    // The leaves poll while they read, the run after each batch of 100
    // rows: an interrupt at any poll keeps whole batches, and one keeps
    // exactly the first batch.
    interruptCalls = 0;
    interruptAt = 1000000;
    index_->makeDriver(interruptCallback);
    EXPECT_EQ(run("word", {-2, -1}).size(), 250u);
    const int polls = interruptCalls;
    ASSERT_GE(polls, 2);
    size_t before = 0;
    int firstBatchAt = 0;
    for (int at = 1; at <= polls; ++at) {
        interruptCalls = 0;
        interruptAt = at;
        index_->makeDriver(interruptCallback);
        bool partial = false;
        auto rows = run("word", {-2, -1}, &partial);
        EXPECT_TRUE(partial) << at;
        EXPECT_EQ(rows.size() % 100, 0u) << at;
        EXPECT_GE(rows.size(), before) << at;
        before = rows.size();
        if (rows.size() == 100 && !firstBatchAt) firstBatchAt = at;
    }
    ASSERT_GT(firstBatchAt, 0);
    // Through the driver: the partial result is a success that says so.
    interruptCalls = 0;
    interruptAt = firstBatchAt;
    index_->makeDriver(interruptCallback);
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    QelHitTable* t = index_->driver().runQuery("word", cols.spec);
    rec.deactivate();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 100);
    EXPECT_TRUE(index_->driver().lastRunPartial());
    EXPECT_EQ(rec.codes, std::vector<int32_t>{0x5e705});
    // The next search clears the interrupt first.
    interruptAt = 1000;
    t = index_->driver().runQuery("word", cols.spec);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 250);
    EXPECT_FALSE(index_->driver().lastRunPartial());
}

TEST_F(QueryExecutionTest, TheMinimumScoreTakesRowsScoredAtLeastIt) {
    auto all = run("word", {-2, -1});
    ASSERT_FALSE(all.empty());
    int32_t high = 0;
    for (const auto& r : all) high = std::max(high, r[0]);
    size_t atHigh = 0;
    for (const auto& r : all) atHigh += r[0] == high ? 1 : 0;
    context()->setMinimumScore(high);
    EXPECT_EQ(run("word", {-2, -1}).size(), atHigh);
    context()->setMinimumScore(high + 1);
    EXPECT_EQ(run("word", {-2, -1}).size(), 0u);
}

TEST_F(QueryExecutionTest, HitLimitsAreCappedAtTheCeiling) {
    std::unique_ptr<QelObjectHolder> h(plan("word"));
    ASSERT_TRUE(h);
    QelQueryNode* root = static_cast<QelQueryNode*>(h->release());
    VekMsg* status = nullptr;
    root = applyHitLimit(root, 2000000000, &status);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(context()->hitLimit(), kQelMaxHitLimit);
    delete root;
}

TEST_F(QueryExecutionTest, ARootWithoutHitsGivesAnEmptyTable) {
    QelTermNode node(context(), nullptr, qelTextOf("absent"), 0, 0, 1);
    int32_t cols[2] = {-2, -1};
    QelColumnSpec spec;
    spec.columnCount = 2;
    spec.columns = cols;
    VekMsg* status = nullptr;
    QelHitTable* t = runQueryToResult(&node, spec, &status);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(t->rowCount(), 0);
    t->release();
}

}  // namespace
