// The term-set node, the array node over its tables and the empty-term
// node: batches materialised into tables behind array nodes, groups of 40,
// the empty set, expansion; the array node's two forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "engine/andnode.h"
#include "engine/arraynode.h"
#include "engine/hittable.h"
#include "engine/listfilestream.h"
#include "engine/planstate.h"
#include "engine/termnode.h"
#include "engine/termsetnode.h"
#include "engine/termsource.h"
#include "evalcore_support.h"
#include "foundation/systemstrings.h"
#include "qel/system_strings.h"
#include "storage/tempstore.h"
#include "support/system_strings_override.h"

namespace {

using namespace evalcore_test;

// Hands out the leaves of terms t00, t01, ...: term i has one hit in each
// of the documents listed for it.
class ListProducer : public QelTermProducer {
public:
    ListProducer(QelSearchContext* owner, std::function<QelPostingsNode*(int)> leaf, int terms,
                 QelTermSource* source = nullptr)
        : QelTermProducer(owner), leaf_(std::move(leaf)), terms_(terms), source_(source) {}
    ~ListProducer() override {
        if (source_) source_->release();
    }
    QelQueryNode* nextTerm(QelBuffer& key, int32_t* info, VekMsg**) override {
        if (at_ >= terms_) return nullptr;
        char name[16];
        std::snprintf(name, sizeof name, "t%02d", at_);
        key.clear();
        key.append(name, 3);
        if (info) *info = 1;
        return leaf_(at_++);
    }
    void describe(VekString& text) const override { text += "t*"; }
    int32_t kind() const override { return 90; }
    QelTermSource* termSource() const override { return source_; }

private:
    std::function<QelPostingsNode*(int)> leaf_;
    int terms_;
    int at_ = 0;
    QelTermSource* source_;
};

// Tables of the plain six-column layout.
struct BatchRows {
    int32_t columns[6] = {kQelColDocument, kQelColScore, -5, -6, -7, 0};
    int32_t keys[1] = {kQelColDocument};
    int32_t dirs[1] = {1};
    QelHitTable* table(QelTempStore* store, const std::vector<std::vector<int32_t>>& rows) {
        QelColumnSpec spec;
        spec.columnCount = 6;
        spec.columns = columns;
        spec.sortKeyCount = 1;
        spec.sortKeys = keys;
        spec.directions = dirs;
        VekMsg* m = nullptr;
        auto* t = new QelHitTable(100, 2, store, spec, &m);
        EXPECT_EQ(m, nullptr);
        t->beginAppend(0);
        for (const auto& r : rows) EXPECT_EQ(t->appendRow(r.data()), 1);
        t->endAppend();
        return t;
    }
};

class TermSetNodeTest : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        VekMsg* m = nullptr;
        temp_ = QelTempStore::create(m, "");
        ASSERT_NE(temp_, nullptr);
        QelSearchDatabase db;
        db.tempStore = temp_;
        ctx_ = std::make_unique<QelSearchContext>(db);
        ctx_->setRankingMethod(4);
        overrideSystemString(221, "10");
        overrideSystemString(269, "MIN=4 MAX=4");  // several pages per table
    }
    void TearDown() override {
        ctx_.reset();
        delete temp_;
    }
    // Term i in documents 100 - i and 50 (every term), positions 1 and 2.
    QelPostingsNode* termLeaf(int i) {
        return leaf(store({S(100 - i, 1, 1, 1, 1), S(100 - i, 1, 1, 2, 1), S(50, 1, 1, i, 1)}, 0));
    }
    QelTermSetNode* termSet(int terms, QelQueryNode* container = nullptr, QelTermSource* source = nullptr) {
        return new QelTermSetNode(ctx_.get(),
                                  new ListProducer(ctx_.get(), [this](int i) { return termLeaf(i); }, terms, source),
                                  container ? container : new QelOrListStream(ctx_.get()));
    }
    std::vector<QelHit> run(QelQueryNode* n) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
    static std::string text(const QelQueryNode* n) {
        VekString t;
        if (n) n->describe(t);
        return std::string(t.c_str());
    }
    QelTempStore* temp_ = nullptr;
};

TEST_F(TermSetNodeTest, BatchesAreMaterialisedAndTheRestStaysLive) {
    for (int32_t mode : {kQelPrepareScored, kQelPrepareUnscored}) {
        int32_t documents = 0;
        VekMsg* status = nullptr;
        QelQueryNode* n = termSet(25)->prepare(&documents, mode, &status);
        ASSERT_EQ(refusal(status), "");
        auto* list = dynamic_cast<QelOrListStream*>(n);
        ASSERT_NE(list, nullptr) << mode;
        // Scored: one array node (the first 20 terms, through two batches)
        // and the last 5 terms live beside it. Unscored: each batch has a
        // table of its own (fewer than four are not merged yet).
        const int32_t arrays = mode == kQelPrepareScored ? 1 : 2;
        ASSERT_EQ(list->childCount(), arrays + 5);
        for (int32_t i = 0; i < arrays; ++i) {
            auto* array = dynamic_cast<QelArrayNode*>(list->child(i).node());
            ASSERT_NE(array, nullptr);
            EXPECT_TRUE(array->plainForm());
        }
        for (int32_t i = arrays; i < arrays + 5; ++i) EXPECT_EQ(list->child(i).node()->kind(), kQelKindTerm);
        auto rows = [&](int32_t i) { return dynamic_cast<QelArrayNode*>(list->child(i).node())->rowCount(); };

        std::vector<QelHit> got = run(n);
        std::set<int32_t> docs;
        for (const QelHit& h : got) docs.insert(h.document);
        EXPECT_EQ(docs.size(), 26u);  // 100 to 76, and 50
        for (size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(hitPrecedes(got[i], got[i - 1])) << i;
        if (mode == kQelPrepareScored) {
            // Scored: one hit per document, document 50 from every term.
            EXPECT_EQ(got.size(), 26u);
            EXPECT_EQ(rows(0), 21);  // 100 to 81, and 50
        } else {
            // Every position: 2 per term in its own document, 25 in 50.
            EXPECT_EQ(got.size(), 75u);
            EXPECT_EQ(rows(0), 30);
            EXPECT_EQ(rows(1), 30);
        }
        delete n;
    }
}

TEST_F(TermSetNodeTest, UnscoredBatchTablesMergeFourAtATime) {
    // Batches of 10: the tables of the first four batches are merged into
    // one; the 9 terms after them stay live. Every position comes out once,
    // in hit order.
    int32_t documents = 0;
    VekMsg* status = nullptr;
    QelQueryNode* n = termSet(49)->prepare(&documents, kQelPrepareUnscored, &status);
    ASSERT_EQ(refusal(status), "");
    auto* list = dynamic_cast<QelOrListStream*>(n);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 1 + 9);
    auto* array = dynamic_cast<QelArrayNode*>(list->child(0).node());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->rowCount(), 4 * 30);
    std::vector<QelHit> got = run(n);
    ASSERT_EQ(got.size(), 49u * 3);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_TRUE(hitPrecedes(got[i - 1], got[i])) << i;
    // Document 50 holds position i of every term i.
    int32_t inFifty = 0;
    for (const QelHit& h : got) {
        if (h.document != 50) continue;
        EXPECT_EQ(h.position, inFifty);
        ++inFifty;
    }
    EXPECT_EQ(inFifty, 49);
    delete n;
}

TEST_F(TermSetNodeTest, GroupsHoldFortyTerms) {
    // A container other than "or" takes "stem_or" groups of bare leaves,
    // 40 to a group.
    overrideSystemString(221, "100");
    int32_t documents = 0;
    VekMsg* status = nullptr;
    QelQueryNode* n = termSet(45, new QelAndNode(ctx_.get()))->prepare(&documents, kQelPrepareScored, &status);
    ASSERT_EQ(refusal(status), "");
    auto* list = dynamic_cast<QelAndNode*>(n);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(list->child(i).node()->kind(), kQelKindStemOr);
    EXPECT_EQ(dynamic_cast<QelListFileStream*>(list->child(0).node())->childCount(), 40);
    EXPECT_EQ(dynamic_cast<QelListFileStream*>(list->child(1).node())->childCount(), 5);
    EXPECT_EQ(run(n).size(), 1u);  // only document 50 is in both groups
    delete n;
    // One group alone is the group.
    n = termSet(3, new QelAndNode(ctx_.get()))->prepare(&documents, kQelPrepareScored, &status);
    ASSERT_EQ(refusal(status), "");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind(), kQelKindStemOr);
    delete n;
    overrideSystemString(221, "10");
}

long interruptAlways() { return 1; }

TEST_F(TermSetNodeTest, AnInterruptedBatchEndsTheEvaluation) {
    QelSearchDatabase db;
    db.tempStore = temp_;
    db.interrupt = interruptAlways;
    ctx_ = std::make_unique<QelSearchContext>(db);
    int32_t documents = 0;
    VekMsg* status = nullptr;
    // Fewer terms than a batch are never interrupted; a full batch is.
    QelQueryNode* n = termSet(5)->prepare(&documents, kQelPrepareScored, &status);
    EXPECT_EQ(refusal(status), "");
    EXPECT_NE(n, nullptr);
    delete n;
    n = termSet(25)->prepare(&documents, kQelPrepareScored, &status);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(status ? status->errorCode() : 0, kQelInterrupted);
}

TEST_F(TermSetNodeTest, NoTermsAtAllIsAnEmptyTerm) {
    int32_t documents = 0;
    VekMsg* status = nullptr;
    QelQueryNode* n = termSet(0)->prepare(&documents, kQelPrepareScored, &status);
    ASSERT_EQ(refusal(status), "");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(text(n), "t*[0]");
    EXPECT_EQ(documents, 1);
    EXPECT_TRUE(run(n).empty());
    delete n;
    // Described as the producer's text.
    QelTermSetNode* t = termSet(1);
    EXPECT_EQ(text(t), "(t*)");
    delete t;
}

TEST_F(TermSetNodeTest, ExpandMakesABufferedStreamOverTheSourceOrTheTerms) {
    QelPlanState plan;
    VekMsg* status = nullptr;
    // Without a source: a word list of the producer's keys.
    QelQueryNode* n = termSet(3)->expand(&plan, &status);
    ASSERT_EQ(refusal(status), "");
    auto* stream = dynamic_cast<QelBufferedStream*>(n);
    ASSERT_NE(stream, nullptr);
    auto* words = dynamic_cast<QelWordListTermSource*>(stream->source());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->wordCount(), 3);
    delete n;
    // With a source: that source, and no term taken from the producer.
    auto* source = new QelWordListTermSource(nullptr, nullptr);
    int made = 0;
    auto* set = new QelTermSetNode(ctx_.get(),
                                   new ListProducer(ctx_.get(), [&](int i) { ++made; return termLeaf(i); }, 3, source),
                                   new QelOrListStream(ctx_.get()));
    int32_t k = 1;
    EXPECT_EQ(set->nthTermSource(&k), source);
    n = set->expand(&plan, &status);
    ASSERT_EQ(refusal(status), "");
    stream = dynamic_cast<QelBufferedStream*>(n);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->source(), source);
    EXPECT_EQ(made, 0);
    delete n;
}

TEST_F(TermSetNodeTest, ArrayNodeForms) {
    // Plain rows, with a target.
    BatchRows rows;
    QelHitTable* t = rows.table(temp_, {{9, 5, 1, 2, 1, 0}, {9, 5, 1, 7, 1, 0}, {4, 3, 2, 1, 1, 0}});
    ASSERT_NE(t, nullptr);
    auto* a = new QelArrayNode(ctx_.get(), t, 0);
    t->release();
    EXPECT_TRUE(a->plainForm());
    EXPECT_EQ(text(a), "(array[3])");
    EXPECT_EQ(a->maxScore(), ctx_->arrayNodeCount());
    std::vector<QelHit> got = run(a);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].position, 7);
    a->rewind();
    QelHit target = S(9, 0, 1, 5, 1);
    VekMsg* status = nullptr;
    got = drain(a, &status, &target);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].position, 7);
    delete a;

    // An empty table yields nothing; a null one too.
    t = rows.table(temp_, {});
    a = new QelArrayNode(ctx_.get(), t, 7);
    t->release();
    EXPECT_EQ(text(a), "(array[0])");
    EXPECT_EQ(a->maxScore(), 7);
    EXPECT_TRUE(run(a).empty());
    delete a;

    // A search result: one document-level hit per row; a target inside
    // document 12 that names a field skips its row.
    int32_t columns[2] = {kQelColScore, kQelColDocument};
    int32_t keys[1] = {kQelColDocument};
    int32_t dirs[1] = {1};
    QelColumnSpec spec;
    spec.columnCount = 2;
    spec.columns = columns;
    spec.sortKeyCount = 1;
    spec.sortKeys = keys;
    spec.directions = dirs;
    VekMsg* m = nullptr;
    t = new QelHitTable(100, 10, temp_, spec, &m);
    ASSERT_EQ(m, nullptr);
    t->beginAppend(0);
    for (int32_t d : {15, 12, 8}) {
        int32_t row[2] = {d * 10, d};
        ASSERT_EQ(t->appendRow(row), 1);
    }
    t->endAppend();
    a = new QelArrayNode(ctx_.get(), t, 0);
    t->release();
    EXPECT_FALSE(a->plainForm());
    got = run(a);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].document, 12);
    EXPECT_EQ(got[1].score, 120);
    EXPECT_EQ(got[1].field, -1);
    EXPECT_EQ(got[1].count, 1);
    a->rewind();
    target = S(12, 0, 1, 0, 1);
    got = drain(a, &status, &target);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].document, 8);
    delete a;
}

}  // namespace
