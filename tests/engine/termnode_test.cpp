// The query term node, term sources and the term-set stream over a real
// dictionary, and the per-document streams of an expanded tree.
#include <gtest/gtest.h>

#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/planstate.h"
#include "engine/termnode.h"
#include "engine/termsource.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

// Checks a query term from its postings up to an expanded tree, using postings stored by the
// fixture and a five-word dictionary. Preparing a term node either keeps it, giving one scored hit
// per document, or replaces it by its leaf of raw hits, so callers go on with the node that
// prepare returns. Term sources are tested alone and then through a stream that walks the
// dictionary within their range. The last tests feed the words of one document to an expanded tree
// through a shared plan state, and push hits through a ring that has to grow.
QelTextBuffer T(const char* s) {
    QelTextBuffer t(16);
    EXPECT_EQ(t.put(reinterpret_cast<const unsigned char*>(s), static_cast<long>(std::strlen(s))), nullptr);
    return t;
}

// A key made of the raw bytes, with no language system involved. This fits the tests here, whose
// dictionary and word lists are built without one.
QelBuffer K(const char* s) { return QelBuffer(s, static_cast<unsigned long>(std::strlen(s))); }

class TermNodeTest : public EvalFixture {
protected:
    // Nine occurrences in document 9, two in 7, five in 4.
    std::vector<QelHit> hits() {
        std::vector<QelHit> h;
        for (int i = 0; i < 9; ++i) h.push_back(H(9, 1, 1, i));
        for (int i = 0; i < 2; ++i) h.push_back(H(7, 1, 1, i));
        for (int i = 0; i < 5; ++i) h.push_back(H(4, 2, 1, i));
        return h;
    }
    // A node for "word" over the 16 hits. The level is a minimum number of occurrences per
    // document, and 0 keeps every document.
    QelTermNode* node(int32_t level = 0) {
        auto* n = new QelTermNode(ctx_.get(), leaf(store(hits(), 1)), T("word"), 1, 0, 0);
        n->raiseLevel(level);
        return n;
    }
};

TEST_F(TermNodeTest, OneScoredHitPerDocumentByOccurrences) {
    ctx_->setRankingMethod(1);
    QelTermNode* n = node();
    int32_t docs = 0;
    VekMsg* status = nullptr;
    ASSERT_EQ(n->prepare(&docs, kQelPrepareScored, &status), n);
    EXPECT_EQ(docs, 16);  // the leaf's hit count stands for its documents
    EXPECT_EQ(n->weightCount(), 6);
    std::vector<QelHit> got = drain(n, &status);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].document, 9);
    // Two and five occurrences use entries 2 and 5, but nine is above the six weights there are
    // and is held at the last one.
    EXPECT_EQ(got[0].score, n->weight(6));  // nine occurrences: entry 6
    EXPECT_EQ(got[1].score, n->weight(2));
    EXPECT_EQ(got[2].score, n->weight(5));
    EXPECT_EQ(got[1].count, 0);
    EXPECT_EQ(n->maxScore(), n->weight(6));
    // The word went to the query's term matcher.
    QelTermSourceGroup* g = ctx_->termSourceGroup();
    int32_t score = 0;
    EXPECT_EQ(g->accept(K("word"), &score, 0, nullptr), 1);
    VekString text;
    n->describe(text);
    EXPECT_EQ(text, "word[16]");
    delete n;
}

TEST_F(TermNodeTest, LevelDropsDocumentsWithFewerOccurrences) {
    QelTermNode* n = node(3);
    int32_t docs = 0;
    VekMsg* status = nullptr;
    ASSERT_EQ(n->prepare(&docs, kQelPrepareScored, &status), n);
    std::vector<QelHit> got = drain(n, &status);
    ASSERT_EQ(got.size(), 2u);
    // Without a ranking method the hit carries its occurrences as a negative count one larger:
    // nine give -10 and five give -6. Document 7 has two, below the level of 3, and is dropped.
    EXPECT_EQ(got[0].count, -10);
    EXPECT_EQ(got[1].document, 4);
    EXPECT_EQ(got[1].count, -6);
    delete n;
}

TEST_F(TermNodeTest, UnscoredPreparationHandsOverTheLeaf) {
    QelTermNode* n = node();
    int32_t docs = 0;
    VekMsg* status = nullptr;
    // The returned leaf replaces n, so the test deletes r and does not touch n again.
    QelQueryNode* r = n->prepare(&docs, kQelPrepareUnscored, &status);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(dynamic_cast<QelPostingsNode*>(r), nullptr);
    EXPECT_EQ(drain(r, &status).size(), 16u);
    delete r;
    // Without postings: an empty-term node when scored, nothing unscored.
    auto* empty = new QelTermNode(ctx_.get(), nullptr, T("none"), 0, 0, 0);
    QelQueryNode* e = empty->prepare(&docs, kQelPrepareScored, &status);
    ASSERT_NE(e, nullptr);
    VekString text;
    e->describe(text);
    EXPECT_EQ(text, "none[0]");
    delete e;
    empty = new QelTermNode(ctx_.get(), nullptr, T("none"), 0, 0, 0);
    // Prepare has disposed of the node when it returns null, so there is nothing left to delete.
    EXPECT_EQ(empty->prepare(&docs, kQelPrepareUnscored, &status), nullptr);
}

TEST_F(TermNodeTest, WordListsAndGroups) {
    QelWordListTermSource list(nullptr, nullptr);
    ASSERT_EQ(list.addWord(T("m")), nullptr);
    ASSERT_EQ(list.addWord(T("c")), nullptr);
    ASSERT_EQ(list.addWord(T("x")), nullptr);
    QelBuffer start;
    list.startKey(start);
    // The start key is the lowest word, not the first one added, while the description further
    // down keeps the order of adding.
    EXPECT_EQ(std::string(start, start.dataSize()), "c");
    int32_t score = 0, cont = 9;
    EXPECT_EQ(list.accept(K("m"), &score, 0, &cont), 1);
    // "n" is not in the list but lies below the highest word "x", so the scan must go on. "y" is
    // past it and clears the flag, which is what ends a scan.
    EXPECT_EQ(list.accept(K("n"), &score, 0, &cont), 0);
    EXPECT_EQ(cont, 1);
    EXPECT_EQ(list.accept(K("y"), &score, 0, &cont), 0);
    EXPECT_EQ(cont, 0);
    VekString d;
    list.describe(d);
    EXPECT_EQ(d, "m, c, x");

    // Two field sets keep two lists; an empty group starts at the start.
    QelTermSourceGroup g(nullptr);
    g.startKey(start);
    // The buffer still held "c" from the list above, so a size of 0 shows that startKey empties
    // it.
    EXPECT_EQ(start.dataSize(), 0u);
    EXPECT_EQ(g.accept(K("a"), &score, 0, nullptr), 0);
    auto* f1 = new QelFieldSet(4);
    f1->set(1);
    auto* f2 = new QelFieldSet(4);
    f2->set(2);
    ASSERT_EQ(g.addWord(T("a"), f1), nullptr);
    ASSERT_EQ(g.addWord(T("b"), f2), nullptr);
    ASSERT_EQ(g.addWord(T("c"), f1), nullptr);
    // "a" and "c" came with the same field set and share one member; "b" has its own. That is why
    // "c" is accepted for field 1 and refused for field 2.
    EXPECT_EQ(g.memberCount(), 2);
    EXPECT_EQ(g.accept(K("c"), &score, 1, nullptr), 1);
    EXPECT_EQ(g.accept(K("c"), &score, 2, nullptr), 0);
    EXPECT_EQ(g.accept(K("b"), &score, 2, nullptr), 1);
    f1->release();
    f2->release();
}

class TermSetTest : public TermNodeTest {
protected:
    void SetUp() override {
        TermNodeTest::SetUp();
        dict_ = std::make_unique<QelPageManager>(dir_.file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(dict_->start(1), 1);
        // No language keys are given, so the terms are stored and ordered as plain bytes.
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, store_.get(), dict_.get(),
                                                 nullptr, 4096, 4096, 0);
        ASSERT_EQ(inv_->ctError(), nullptr);
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        int32_t d = 100;
        for (const char* w : {"apple", "apricot", "banana", "cherry", "date"}) {
            Bytes e = store({H(d--, 1, 1, 0)}, 0);
            ASSERT_EQ(inv_->putTermPostings(reinterpret_cast<const uint8_t*>(w),
                                            static_cast<uint16_t>(std::strlen(w)), e.data(),
                                            static_cast<uint16_t>(e.size())),
                      nullptr);
        }
        QelSearchDatabase db;
        db.invertedFile = inv_.get();
        // The fixture's context knew nothing of this inverted file, so it is replaced by one built
        // on the new database.
        ctx_ = std::make_unique<QelSearchContext>(db);
    }
    void TearDown() override {
        // The context is a base class member and would outlive the inverted file it points at, so
        // both are reset here in that order.
        ctx_.reset();
        inv_.reset();
    }
    // The caller keeps its reference to the source and may scan it again. With interleave set, the
    // shared cursor is moved after each term, so the stream has to find its place again from its
    // own key.
    std::vector<std::string> scan(QelTermSource* source, bool interleave = false) {
        QelTermSetStream stream(ctx_.get(), source);
        std::vector<std::string> out;
        QelBuffer key(256);
        for (;;) {
            VekMsg* status = nullptr;
            QelQueryNode* leaf = stream.nextTerm(key, nullptr, &status);
            EXPECT_EQ(refusal(status), "");
            if (!leaf) break;
            out.emplace_back(key, key.dataSize());
            delete leaf;
            if (interleave) {
                // Another caller moves the shared cursor meanwhile.
                int32_t hits = 0;
                EXPECT_EQ(inv_->moveTo(0, 0), nullptr);
                (void)hits;
            }
        }
        return out;
    }
    std::unique_ptr<QelPageManager> dict_;
    std::unique_ptr<QelInvertedFile> inv_;
};

TEST_F(TermSetTest, StreamWalksTheSourcesRangeAndKeepsItsOwnPlace) {
    auto* list = new QelWordListTermSource(nullptr, nullptr);
    ASSERT_EQ(list->addWord(T("banana")), nullptr);
    ASSERT_EQ(list->addWord(T("apricot")), nullptr);
    // The highest word is absent, so the scan ends at "cherry", the first key past it.
    ASSERT_EQ(list->addWord(T("blueberry")), nullptr);  // absent
    EXPECT_EQ(scan(list), (std::vector<std::string>{"apricot", "banana"}));
    EXPECT_EQ(scan(list, true), (std::vector<std::string>{"apricot", "banana"}));
    list->release();
    // Words all absent: nothing, and the scan stops past the highest.
    auto* none = new QelWordListTermSource(nullptr, nullptr);
    ASSERT_EQ(none->addWord(T("aardvark")), nullptr);
    // "aardvark" sorts before all the stored words, so the first key, "apple", is already past the
    // range.
    EXPECT_TRUE(scan(none).empty());
    none->release();
}

// A document's words as hits with detail records.
class Words : public QelHitTokenIterator {
public:
    explicit Words(std::vector<std::string> w) : words_(std::move(w)) {}
    VekMsg* next(QelTextBuffer& token, const QelHit** hit, const QelHitDetail** detail) override {
        // The end is signalled by a null hit, not by an error; the token and the detail are left
        // as they were.
        if (at_ >= words_.size()) {
            *hit = nullptr;
            return nullptr;
        }
        token.clear();
        vkIgnore(token.put(reinterpret_cast<const unsigned char*>(words_[at_].data()),
                           static_cast<long>(words_[at_].size())));
        hit_ = H(1, 1, 1, static_cast<int32_t>(at_));
        // The word's index goes into the detail, so the test can tell which occurrence a hit came
        // from. Both records are members and are overwritten by the next call.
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

TEST_F(TermNodeTest, ExpandedTreeEvaluatesOneDocumentsWords) {
    QelPlanState plan;
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new QelTermNode(ctx_.get(), nullptr, T("b"), 0, 0, 0), 1), nullptr);
    ASSERT_EQ(list->addOperand(new QelTermNode(ctx_.get(), nullptr, T("d"), 0, 0, 0), 1), nullptr);
    VekMsg* status = nullptr;
    QelQueryNode* tree = list->expand(&plan, &status);
    ASSERT_EQ(status, nullptr);
    // Expanding gave each of the two terms a stream registered with the plan. The plan must
    // outlive the tree, whose deletion takes the streams out again.
    EXPECT_EQ(plan.streamCount(), 2);
    plan.rewind(new Words({"a", "b", "c", "d", "b"}));
    std::vector<QelHit> got = drain(tree, &status);
    ASSERT_EQ(status, nullptr);
    ASSERT_EQ(got.size(), 3u);
    std::vector<int32_t> at;
    // One detail record is reused for all the words, so the distinct values 1, 3 and 4 after
    // draining show that each hit kept its own copy. They also show the two streams merged in word
    // order.
    for (const QelHit& h : got) at.push_back(reinterpret_cast<const QelHitDetail*>(h.extra)->word[0]);
    EXPECT_EQ(at, (std::vector<int32_t>{1, 3, 4}));
    // A new document empties every stream.
    tree->rewind();
    plan.rewind(new Words({"d"}));
    EXPECT_EQ(drain(tree, &status).size(), 1u);
    delete tree;
    EXPECT_EQ(plan.streamCount(), 0);
}

TEST_F(TermNodeTest, ARingKeepsEveryHit) {
    QelPostingRing ring;
    ASSERT_TRUE(ring.reserve(20));
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(ring.push(H(1, 1, 1, i)), nullptr);
        // Pops at 0, 7 and so on up to 4998, which is 715 times. The reading end is thus away from
        // the start when the ring outgrows its 20 places, and the order must survive that.
        if (i % 7 == 0) {
            QelHit h;
            ASSERT_TRUE(ring.pop(&h));
        }
    }
    int32_t left = ring.size();
    EXPECT_EQ(left, 5000 - 715);
    QelHit h, prev;
    int32_t n = 0;
    while (ring.pop(&h)) {
        // The first hit has no predecessor to compare with. After it each position must be one
        // higher, so a lost, repeated or misplaced hit would show.
        if (n++) {
            EXPECT_EQ(h.position, prev.position + 1);
        }
        prev = h;
    }
    EXPECT_EQ(n, left);
}

}  // namespace
