// "not", "notsame", the unary negation and the all-documents term "*":
// which hits survive, scored and unscored; the rewrites that move
// negations around; "*" from the universal list and from the document
// locations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/andnode.h"
#include "engine/exclusion.h"
#include "engine/invertedfile.h"
#include "engine/planstate.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

// A node with given hits whose name makes rewritten trees readable as text. The two flags let a
// test pose it as a term that is absent or one that puts no condition, without any index behind
// it.
struct Named : FixedNode {
    // h is copied to the base rather than moved, because the body still reads it.
    Named(QelSearchContext* c, const char* n, std::vector<QelHit> h = {}, int32_t block = 2)
        : FixedNode(c, h, block), name(n) {
        // Counts the changes of document between neighbours, so hits of one document must be
        // adjacent: 9, 9, 7, 7, 5, 5 gives 3.
        for (size_t i = 0; i < h.size(); ++i)
            if (i == 0 || h[i].document != h[i - 1].document) ++documents;
    }
    // Adds to the caller's count instead of setting it, so the total shows which operands a parent
    // passed its counter to.
    QelQueryNode* prepare(int32_t* documentCount, int32_t, VekMsg**) override {
        if (documentCount) *documentCount += documents;
        return this;
    }
    int32_t documents = 0;
    void describe(VekString& t) const override { t += name; }
    bool matchesNothing() const override { return nothing; }
    bool matchesEverything() const override { return everything; }
    // Only the pointer is kept; the tests pass string literals, which outlive the node.
    const char* name;
    bool nothing = false, everything = false;
};

class ExclusionTest : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        // The tests that replace ctx_ lose this setting and have to make it again where they
        // depend on it.
        ctx_->setRankingMethod(4);
    }
    std::vector<QelHit> run(QelQueryNode* n, const QelHit* target = nullptr) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status, target);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
    // Prints document, field, position and count but no score; scores are compared separately
    // where they matter.
    static std::string hits(const std::vector<QelHit>& v) {
        std::string s;
        for (const QelHit& h : v)
            s += std::to_string(h.document) + "." + std::to_string(h.field) + "." + std::to_string(h.position) +
                 "." + std::to_string(h.count) + " ";
        return s;
    }
    // Prints one number per hit, not per document, so two hits in document 5 give "5 5 ".
    static std::string docs(const std::vector<QelHit>& v) {
        std::string s;
        for (const QelHit& h : v) s += std::to_string(h.document) + " ";
        return s;
    }
    // The first operand added is the left side, so the order of the two calls decides what is
    // excluded from what. The operands go with the node: tests delete only the root.
    template <class Op>
    Op* op(QelQueryNode* l, QelQueryNode* r) {
        auto* n = new Op(ctx_.get());
        EXPECT_EQ(n->addOperand(l, 1), nullptr);
        EXPECT_EQ(n->addOperand(r, 1), nullptr);
        return n;
    }
    Named* named(const char* name, std::vector<QelHit> h = {}) { return new Named(ctx_.get(), name, std::move(h)); }
    QelUnaryNotStream* negation(QelQueryNode* x) {
        auto* n = new QelUnaryNotStream(ctx_.get());
        EXPECT_EQ(n->addOperand(x, 1), nullptr);
        return n;
    }
    // A null node gives an empty text, which lets the rewrite table expect "" where a tree
    // vanishes.
    static std::string text(const QelQueryNode* n) {
        VekString t;
        if (n) n->describe(t);
        return std::string(t.c_str());
    }
    // prepare() may hand back another node than the one given, so callers go on with the result
    // and delete that. A counter passed in should start at 0, since operands add to it.
    QelQueryNode* prepared(QelQueryNode* n, int32_t mode, int32_t* documents = nullptr) {
        int32_t d = 0;
        VekMsg* status = nullptr;
        QelQueryNode* r = n->prepare(documents ? documents : &d, mode, &status);
        EXPECT_EQ(refusal(status), "");
        return r;
    }
};

TEST_F(ExclusionTest, NotKeepsTheLeftDocumentsTheRightLacks) {
    // a in 9, 7, 5 (two hits each), b in 7.
    auto left = [&] {
        // A lambda, because each tree takes its operands with it when deleted and the next tree
        // needs new ones.
        return named("a", {S(9, 1, 1, 2, 1), S(9, 1, 1, 5, 1), S(7, 1, 1, 1, 1), S(7, 1, 2, 3, 1),
                           S(5, 1, 1, 4, 1), S(5, 1, 2, 1, 1)});
    };
    auto right = [&] { return named("b", {S(7, 1, 3, 9, 1)}); };

    // Scored: each surviving document once, field, position and count -1.
    QelQueryNode* n = prepared(op<QelNotStream>(left(), right()), kQelPrepareScored);
    // Document 7 is in both and goes; 9 and 5 had two hits each but appear once.
    EXPECT_EQ(hits(run(n)), "9.-1.-1.-1 5.-1.-1.-1 ");
    delete n;

    // Unscored: every hit of the surviving documents.
    n = prepared(op<QelNotStream>(left(), right()), kQelPrepareUnscored);
    // The same documents survive as in the scored run, but now with their own fields, positions
    // and paragraphs.
    EXPECT_EQ(hits(run(n)), "9.1.2.1 9.1.5.1 5.1.4.1 5.2.1.1 ");
    // A target past document 9 starts at 5.
    n->rewind();
    // Document 6 is not in the list, so the run begins at the next lower one that survives.
    QelHit t = S(6, 0, -1, -1, -1);
    EXPECT_EQ(docs(run(n, &t)), "5 5 ");
    delete n;

    // A right side running ahead and behind; a right side with no hits.
    n = prepared(op<QelNotStream>(named("a", {S(9, 1), S(8, 1), S(6, 1), S(2, 1)}),
                                  named("b", {S(12, 1), S(8, 1), S(7, 1), S(3, 1), S(1, 1)})),
                 kQelPrepareScored);
    // 12 is passed over before 9 is kept, 8 meets 8 and goes, 7 is passed and 3 lies below 6, so 6
    // stays; then 3 is passed and 1 lies below 2, so 2 stays.
    EXPECT_EQ(docs(run(n)), "9 6 2 ");
    delete n;

    // A level: the count word keeps the left's.
    auto* lv = op<QelNotStream>(named("a", {S(9, 1, 1, 0, -3)}), named("b", {S(4, 1)}));
    // The left's count of -3 stands for two occurrences, which just meets level 2.
    lv->raiseLevel(2);
    n = prepared(lv, kQelPrepareScored);
    EXPECT_EQ(hits(run(n)), "9.-1.-1.-3 ");
    delete n;
}

TEST_F(ExclusionTest, NotSameKeepsHitsUnmatchedInTheirFieldAndParagraph) {
    // Document 9: a in field 1 paragraphs 1 and 2, field 2 paragraph 1;
    // b in field 1 paragraph 2. Document 5: a in field 1, b in field 3.
    // Document 3: every hit of a matched.
    auto build = [&] {
        // The last number of each hit is the paragraph. In document 9 the hit at position 8 goes
        // although b stands at 9: field 1 and paragraph 2 agree, and positions play no part.
        return op<QelNotSameStream>(
            named("a", {S(9, 1, 1, 1, 1), S(9, 1, 1, 8, 2), S(9, 1, 2, 1, 1), S(5, 1, 1, 3, 1), S(3, 1, 1, 2, 1)}),
            named("b", {S(9, 1, 1, 9, 2), S(5, 1, 3, 1, 1), S(3, 1, 1, 7, 1)}));
    };
    QelQueryNode* n = prepared(build(), kQelPrepareUnscored);
    // The hit of document 5 stays because b is in field 3 there; document 3 loses its only hit and
    // vanishes.
    EXPECT_EQ(hits(run(n)), "9.1.1.1 9.2.1.1 5.1.3.1 ");
    delete n;

    // Scored: one hit per document, counting its kept hits, scored from the
    // weight table of the left's documents.
    int32_t documents = 0;
    n = prepared(build(), kQelPrepareScored, &documents);
    // Makes sure that prepare() kept the node and did not put another kind in its place.
    auto* ns = dynamic_cast<QelNotSameStream*>(n);
    ASSERT_NE(ns, nullptr);
    std::vector<QelHit> got = run(n);
    EXPECT_EQ(hits(got), "9.-1.-1.-1 5.-1.-1.-1 ");
    ASSERT_EQ(got.size(), 2u);
    // Two hits kept against one, from the weights of the left's 3
    // documents.
    int32_t w[kQelWeightTableSize] = {};
    // The procedure fills the table for 3 documents and returns its last index in use, k. A hit
    // count above k takes the weight at k, hence the clamp for two hits below.
    int32_t k = ctx_->weightProcedure()(3, w, &ctx_->rankingParameters());
    // Both sides occur in three documents, so 3 rather than 6 shows that only the left side is
    // counted.
    EXPECT_EQ(documents, 3);
    EXPECT_EQ(got[0].score, w[2 < k ? 2 : k]);
    EXPECT_EQ(got[1].score, w[1]);
    EXPECT_EQ(n->maxScore(), w[k]);
    delete n;

    // With level 2 only document 9 (two kept hits) stays, counted.
    auto* lv = build();
    lv->raiseLevel(2);
    n = prepared(lv, kQelPrepareScored);
    // Document 9 keeps two hits, written as -1 - 2 = -3. Document 5 keeps one and falls below the
    // level.
    EXPECT_EQ(hits(run(n)), "9.-1.-1.-3 ");
    delete n;
}

TEST_F(ExclusionTest, RewritesMoveNegationsAndDropEmptySides) {
    VekMsg* status = nullptr;
    // build is a function so that each tree is made only when its turn comes, and so that builders
    // with different node types fit one table.
    struct Case {
        const char* what;
        std::function<QelQueryNode*()> build;
        const char* rewritten;
    };
    auto nothing = [&](const char* name) {
        Named* n = named(name);
        n->nothing = true;
        return n;
    };
    auto everything = [&](const char* name) {
        Named* n = named(name);
        n->everything = true;
        return n;
    };
    // Negated operands leave an "and" and wrap what remains, the last one innermost: "not b and c
    // and not d" gives c, then "not d", then "not b". With no positive operand left, "*" takes the
    // left side.
    std::vector<Case> cases = {
        {"b absent: a", [&] { return op<QelNotStream>(named("a"), nothing("b")); }, "a"},
        {"a absent: nothing", [&] { return op<QelNotStream>(nothing("a"), named("b")); }, "a"},
        {"no left operand", [&] { return new QelNotStream(ctx_.get()); }, ""},
        {"a not (NOT x) is a and x",
         [&] { return op<QelNotStream>(named("a"), negation(named("x"))); }, "(a and x)"},
        {"no condition on the left: every document",
         [&] { return op<QelNotStream>(everything("the"), named("b")); }, "(* not b)"},
        {"NOT NOT x is x", [&] { return negation(negation(named("x"))); }, "x"},
        {"NOT of no condition matches nothing", [&] { return negation(everything("the")); }, ""},
        {"NOT of an absent term is every document", [&] { return negation(nothing("zz")); }, "*"},
        {"NOT x stays", [&] { return negation(named("x")); }, "(NOT x)"},
        {"a and not b and c",
         [&] {
             auto* a = new QelAndNode(ctx_.get());
             EXPECT_EQ(a->addOperand(named("a"), 1), nullptr);
             EXPECT_EQ(a->addOperand(negation(named("b")), 1), nullptr);
             EXPECT_EQ(a->addOperand(named("c"), 1), nullptr);
             return a;
         },
         "((a and c) not b)"},
        {"not b and c and not d",
         [&] {
             auto* a = new QelAndNode(ctx_.get());
             EXPECT_EQ(a->addOperand(negation(named("b")), 1), nullptr);
             EXPECT_EQ(a->addOperand(named("c"), 1), nullptr);
             EXPECT_EQ(a->addOperand(negation(named("d")), 1), nullptr);
             return a;
         },
         "((c not d) not b)"},
        {"not b and not d",
         [&] {
             auto* a = new QelAndNode(ctx_.get());
             EXPECT_EQ(a->addOperand(negation(named("b")), 1), nullptr);
             EXPECT_EQ(a->addOperand(negation(named("d")), 1), nullptr);
             return a;
         },
         "((* not d) not b)"},
        {"notsame with an absent right side",
         [&] { return op<QelNotSameStream>(named("a"), nothing("b")); }, "a"},
    };
    for (const Case& c : cases) {
        // rewrite() takes over the tree it is called on, so only its result is used and deleted
        // from here on.
        QelQueryNode* n = c.build()->rewrite(&status);
        EXPECT_EQ(refusal(status), "") << c.what;
        // The text "a" is the same for an ordinary term and an empty one, so this case must also
        // check that the surviving node matches nothing.
        if (std::strcmp(c.what, "a absent: nothing") == 0) {
            EXPECT_TRUE(n && n->matchesNothing()) << c.what;
        }
        EXPECT_EQ(text(n), c.rewritten) << c.what;
        // Where the expected text is empty the result may be null, and deleting null does nothing.
        delete n;
    }

    // The printed forms and the prefix form.
    QelQueryNode* n = op<QelNotSameStream>(named("a"), named("b"));
    EXPECT_EQ(text(n), "(a notsame b)");
    // The old node is given up to the call. Its operands are gone from the result, which is why
    // the text below has nothing after NOT.
    n = n->asPrefixOperator();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind(), kQelKindUnaryNot);
    EXPECT_EQ(text(n), "(NOT )");
    delete n;
}

TEST_F(ExclusionTest, AndNotEvaluatesThroughTheNotNode) {
    // a in 9, 7, 5, 3; b in 7; c in 9, 7, 3: (a and c) not b gives 9 and 3.
    auto* a = new QelAndNode(ctx_.get());
    // The "and" of a and c leaves 9, 7 and 3, as c lacks 5; excluding b then takes 7 away.
    ASSERT_EQ(a->addOperand(named("a", {S(9, 1), S(7, 1), S(5, 1), S(3, 1)}), 1), nullptr);
    ASSERT_EQ(a->addOperand(negation(named("b", {S(7, 1)})), 1), nullptr);
    ASSERT_EQ(a->addOperand(named("c", {S(9, 1), S(7, 1), S(3, 1)}), 1), nullptr);
    VekMsg* status = nullptr;
    QelQueryNode* n = a->rewrite(&status);
    ASSERT_EQ(status, nullptr);
    // The root must have changed from "and" to "not", otherwise the run below would not exercise
    // the exclusion node.
    ASSERT_EQ(n->kind(), kQelKindNot);
    n = prepared(n, kQelPrepareScored);
    EXPECT_EQ(docs(run(n)), "9 3 ");
    delete n;
}

TEST_F(ExclusionTest, NegationAloneIsEveryDocumentWithoutIt) {
    // Only a document count is given, without locations or an inverted file, so "*" has to run
    // through the numbers 6 down to 1.
    QelSearchDatabase db;
    db.documentCount = 6;
    // The context is replaced before the tree is built, and the ranking method is set again on the
    // new one.
    ctx_ = std::make_unique<QelSearchContext>(db);
    ctx_->setRankingMethod(4);
    QelQueryNode* n = negation(named("x", {S(5, 1), S(2, 1)}));
    VekMsg* status = nullptr;
    // The rewrite has to come before the preparation: it gives the negation a left side, "*", from
    // which documents can be excluded.
    n = n->rewrite(&status);
    n = prepared(n, kQelPrepareScored);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(text(n), "(* not x)");
    EXPECT_EQ(docs(run(n)), "6 4 3 1 ");
    delete n;
}

// Document locations with gaps.
class Gaps : public QelDocumentLocations {
public:
    // The order is a precondition: the ends are read as highest and lowest, and the search takes
    // the first smaller number it meets.
    explicit Gaps(std::vector<int32_t> d) : d_(std::move(d)) {}  // highest first
    int32_t highestDocument() const override { return d_.empty() ? 0 : d_.front(); }
    int32_t lowestDocument() const override { return d_.empty() ? 0 : d_.back(); }
    // x need not be a document itself: 30 and 29 both give 12. Below the lowest document the
    // answer is 0, which marks the end.
    int32_t previousDocument(int32_t x) const override {
        for (int32_t v : d_)
            if (v < x) return v;
        return 0;
    }

private:
    std::vector<int32_t> d_;
};

TEST_F(ExclusionTest, AllDocumentsTermFromLocationsAndFromTheUniversalList) {
    // The locations, highest first, with a target.
    Gaps gaps({40, 31, 30, 12, 3});
    QelSearchDatabase db;
    // The database holds a plain pointer, so the locations must live as long as they are used
    // through the context.
    db.locations = &gaps;
    ctx_ = std::make_unique<QelSearchContext>(db);
    QelTermStream all(ctx_.get());
    EXPECT_FALSE(all.hasUniversalList());
    EXPECT_EQ(docs(run(&all)), "40 31 30 12 3 ");
    // The run above left the stream at its end; without this the target would find nothing.
    all.rewind();
    QelHit t = S(29, 0, -1, -1, -1);
    // 29 falls in a gap, so the stream goes on at the next lower document, 12.
    EXPECT_EQ(docs(run(&all, &t)), "12 3 ");
    EXPECT_EQ(text(&all), "*");
    // No documents: nothing.
    Gaps empty({});
    db.locations = &empty;
    ctx_ = std::make_unique<QelSearchContext>(db);
    QelTermStream none(ctx_.get());
    EXPECT_EQ(docs(run(&none)), "");

    // A database with a universal list: one hit per document listed there,
    // field, position and count -1.
    auto dict = std::make_unique<QelPageManager>(dir_.file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
    // The dictionary is a second page manager with its own file, and so needs its own transaction
    // beside that of store_.
    ASSERT_EQ(dict->start(1), 1);
    auto inv = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, store_.get(), dict.get(),
                                                 nullptr, 4096, 4096, 0);
    ASSERT_EQ(inv->ctError(), nullptr);
    ASSERT_EQ(inv->start(1, 0), nullptr);
    std::vector<QelHit> lengths;
    // Gives 100 documents, 300, 297 and so on down to 3. Their positions are real numbers, so the
    // -1 expected later shows that the stream blanks them.
    for (int32_t d = 300; d >= 1; d -= 3) lengths.push_back(S(d, 1, 1, 100 + d, 1));
    // Written as a block, with its extent in store_, the manager that the inverted file is given
    // for postings.
    Bytes u = store(lengths, 1);
    // The list stored under field 0 is the one that the stream takes as the universal list.
    ASSERT_EQ(inv->putFieldPostings(0, u.data(), static_cast<uint16_t>(u.size())), nullptr);
    QelSearchDatabase udb;
    udb.invertedFile = inv.get();
    udb.documentCount = 1000;  // not used: the list decides
    ctx_ = std::make_unique<QelSearchContext>(udb);
    VekMsg* status = nullptr;
    // Made on the heap, unlike the streams above, because the "not" node further down takes it as
    // an operand and is deleted with it.
    auto* universal = new QelTermStream(ctx_.get(), &status);
    ASSERT_EQ(status, nullptr);
    EXPECT_TRUE(universal->hasUniversalList());
    std::vector<QelHit> got = run(universal);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(hits({got.front(), got.back()}), "300.-1.-1.-1 3.-1.-1.-1 ");
    // * not x over it.
    universal->rewind();
    // 297 and 6 are both multiples of 3 and so in the list: 100 - 2 leaves 98, and 294 follows
    // 300.
    QelQueryNode* n = prepared(op<QelNotStream>(universal, named("x", {S(297, 1), S(6, 1)})), kQelPrepareScored);
    got = run(n);
    EXPECT_EQ(got.size(), 98u);
    EXPECT_EQ(docs({got[0], got[1]}), "300 294 ");
    delete n;
    // ctx_ is a member and would outlive the local inverted file and dictionary it was built on,
    // so it is released before they go.
    ctx_.reset();
}

// A document's words as hits with detail records.
class Words : public QelHitTokenIterator {
public:
    explicit Words(std::vector<std::string> w) : words_(std::move(w)) {}
    // A null *hit marks the end; token and detail are then left untouched. The pointers handed out
    // lead to members that the next call overwrites.
    VekMsg* next(QelTextBuffer& token, const QelHit** hit, const QelHitDetail** detail) override {
        if (at_ >= words_.size()) {
            *hit = nullptr;
            return nullptr;
        }
        // Cleared first, so that nothing of the word before stays in the token.
        token.clear();
        vkIgnore(token.put(reinterpret_cast<const unsigned char*>(words_[at_].data()),
                           static_cast<long>(words_[at_].size())));
        // All words lie in document 1, field 1 and paragraph 1; only the position tells them
        // apart, and the detail record carries the same number.
        hit_ = S(1, 1, 1, static_cast<int32_t>(at_), 1);
        detail_.word[0] = static_cast<int32_t>(at_);
        ++at_;
        *hit = &hit_;
        *detail = &detail_;
        return nullptr;
    }

private:
    std::vector<std::string> words_;
    size_t at_ = 0;
    QelHit hit_;
    QelHitDetail detail_;
};

TEST_F(ExclusionTest, ExpandedNegationSeesEveryWordOfTheDocument) {
    QelPlanState plan;
    QelQueryNode* n = negation(new QelTermStream(ctx_.get()));
    // NOT of "*" (the operand not rewritten here) expands to "* not *".
    VekMsg* status = nullptr;
    // The expansion enters its streams in the plan, so it has to precede plan.rewind(), which
    // supplies them with the words.
    n = n->expand(&plan, &status);
    ASSERT_EQ(status, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->kind(), kQelKindNot);
    // One stream for each "*": the added left side and the negated operand.
    EXPECT_EQ(plan.streamCount(), 2);
    // The iterator is handed over to the plan; the test does not delete it.
    plan.rewind(new Words({"a", "b"}));
    // Every word is matched by the right side too: nothing survives.
    EXPECT_EQ(run(n).size(), 0u);
    // Deleted while the plan that knows its streams still exists.
    delete n;
}

}  // namespace
