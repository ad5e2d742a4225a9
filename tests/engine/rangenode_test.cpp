// Numeric ranges: the range node over a field's numeric postings, the
// numeric keys, the range term source's bounds and its dictionary walk,
// and the node giving way to the dictionary terms when only matching is
// needed.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/rangenode.h"
#include "engine/termsetnode.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

QelBuffer B(const char* s) { return QelBuffer(s, static_cast<unsigned long>(std::strlen(s))); }
std::string str(const QelBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.dataSize()); }

class RangeNodeTest : public EvalFixture {
protected:
    std::vector<QelHit> run(QelQueryNode* n, const QelHit* target = nullptr) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status, target);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
    static std::string docs(const std::vector<QelHit>& v) {
        std::string s;
        for (const QelHit& h : v) s += std::to_string(h.document) + " ";
        return s;
    }
    // The numeric list of field 3: each document's values ascending.
    QelPostingsNode* values(const std::vector<std::pair<int32_t, std::vector<int32_t>>>& byDocument) {
        std::vector<QelHit> hits;
        for (const auto& [d, vs] : byDocument)
            for (int32_t v : vs) hits.push_back(S(d, 1, 3, v, 1));
        return leaf(store(hits, 1));
    }
};

TEST_F(RangeNodeTest, EachDocumentWithAValueInRangeOnce) {
    auto* n = new QelRangeNode(ctx_.get(), 10, 20,
                               values({{9, {5, 10, 20, 21}}, {8, {5, 21}}, {7, {11, 12, 13}}, {4, {21}}, {2, {20}}}),
                               nullptr);
    int32_t documents = 0;
    VekMsg* status = nullptr;
    QelQueryNode* p = n->prepare(&documents, kQelPrepareScored, &status);
    ASSERT_EQ(p, n);
    std::vector<QelHit> got = run(n);
    EXPECT_EQ(docs(got), "9 7 2 ");
    for (const QelHit& h : got) {
        EXPECT_EQ(h.score, 1);
        EXPECT_EQ(h.field, -1);
        EXPECT_EQ(h.count, 0);
    }
    VekString text;
    n->describe(text);
    EXPECT_EQ(std::string(text.c_str()), "10--20");
    EXPECT_EQ(n->maxScore(), 1);
    // A target past document 9.
    delete n;
    n = new QelRangeNode(ctx_.get(), 10, 20, values({{9, {10}}, {7, {11}}, {2, {20}}}), nullptr);
    QelHit t = S(8, 0, -1, -1, -1);
    EXPECT_EQ(docs(run(n, &t)), "7 2 ");
    delete n;
    // Without numeric postings: nothing; unscored without an alternative:
    // nothing either.
    n = new QelRangeNode(ctx_.get(), 1, 2, nullptr, nullptr);
    EXPECT_TRUE(run(n).empty());
    EXPECT_EQ(n->prepare(&documents, kQelPrepareUnscored, &status), nullptr);
}

TEST_F(RangeNodeTest, NumericKeysAreTenDigits) {
    struct Case {
        const char* number;
        const char* key;
    } cases[] = {{"42", "0000000042"}, {"0", "0000000000"}, {"2147483647", "2147483647"}, {"123456789012", "123456789012"}};
    for (const Case& c : cases) {
        QelBuffer key(64);
        QelTextBuffer text(reinterpret_cast<const unsigned char*>(c.number), static_cast<long>(std::strlen(c.number)), 64);
        ASSERT_EQ(makeNumericKey(text, key, nullptr), nullptr);
        EXPECT_EQ(str(key), c.key) << c.number;
    }
}

TEST_F(RangeNodeTest, TermSourceBounds) {
    struct Case {
        const char* low;
        const char* high;
        int32_t lowIn, highIn;
        const char* key;
        int32_t accepted, cont;
    } cases[] = {
        {"10", "20", 1, 1, "0000000010", 1, 1},
        {"10", "20", 0, 1, "0000000010", 0, 1},  // an exclusive low bound refuses its own key
        {"10", "20", 1, 1, "0000000020", 1, 1},
        {"10", "20", 1, 0, "0000000020", 0, 0},  // ... an exclusive high one stops at it
        {"10", "20", 1, 1, "0000000009", 0, 1},  // below: the walk goes on
        {"10", "20", 1, 1, "0000000021", 0, 0},  // above: it stops
        {"10", "20", 1, 1, "0000000015", 1, 1},
        {"10", "2000000000", 1, 1, "1st", 0, 1},  // a word among the numbers: passed over
        {"10", "20", 1, 1, "apple", 0, 0},        // a word after them: the end
        {"", "20", 1, 1, "0000000001", 1, 1},
        {"10", "", 1, 1, "2147483647", 1, 1},
        {"10", "", 1, 1, "zebra", 0, 0},
        {"b", "d", 1, 1, "c", 1, 1},  // bounds that are no numbers: plain keys
        {"b", "d", 1, 1, "e", 0, 0},
        {"b", "d", 1, 1, "a", 0, 1},
    };
    for (const Case& c : cases) {
        QelNumericRangeTermSource s(B(c.low), B(c.high), c.lowIn, c.highIn, nullptr);
        int32_t score = 0, cont = -1;
        EXPECT_EQ(s.accept(B(c.key), &score, 0, &cont), c.accepted) << c.low << " " << c.high << " " << c.key;
        EXPECT_EQ(cont, c.cont) << c.low << " " << c.high << " " << c.key;
    }
    // The numeric postings keys (four zero bytes and the field) are no
    // numbers and do not end the walk.
    QelNumericRangeTermSource s(B("10"), B("20"), 1, 1, nullptr);
    uint8_t nk[6];
    int32_t len = makeNumericKey(nk, 3);
    int32_t cont = -1;
    EXPECT_EQ(s.accept(QelBuffer(reinterpret_cast<const char*>(nk), static_cast<unsigned long>(len)), nullptr, 0, &cont), 0);
    EXPECT_EQ(cont, 1);

    // Printed forms and start keys.
    struct Text {
        const char* low;
        const char* high;
        int32_t lowIn, highIn;
        const char* printed;
        const char* start;
    } texts[] = {{"10", "20", 1, 1, "10--20", ""},
                 {"10", "20", 0, 0, "10<--<20", ""},
                 {"", "20", 1, 1, "--20", "0"},
                 {"10", "", 1, 1, "10--", ""},
                 {"b", "d", 1, 1, "b--d", "b"}};
    for (const Text& t : texts) {
        QelNumericRangeTermSource r(B(t.low), B(t.high), t.lowIn, t.highIn, nullptr);
        VekString out;
        r.describe(out);
        EXPECT_EQ(std::string(out.c_str()), t.printed);
        QelBuffer start(64);
        r.startKey(start);
        EXPECT_EQ(str(start), t.start) << t.printed;
    }
}

TEST_F(RangeNodeTest, DictionaryTermsAnswerWhenOnlyMatchingCounts) {
    auto dict = std::make_unique<QelPageManager>(dir_.file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
    ASSERT_EQ(dict->start(1), 1);
    auto inv = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, store_.get(), dict.get(), nullptr,
                                                 4096, 4096, 0);
    ASSERT_EQ(inv->ctError(), nullptr);
    ASSERT_EQ(inv->start(1, 0), nullptr);
    struct Term {
        const char* key;
        int32_t document;
    } terms[] = {{"0000000005", 90}, {"0000000010", 80}, {"0000000015", 70}, {"0000000020", 60},
                 {"0000000021", 50}, {"1st", 40},        {"apple", 30}};
    for (const Term& t : terms) {
        Bytes e = store({S(t.document, 1, 3, 1, 1)}, 0);
        ASSERT_EQ(inv->putTermPostings(reinterpret_cast<const uint8_t*>(t.key), static_cast<uint16_t>(std::strlen(t.key)),
                                       e.data(), static_cast<uint16_t>(e.size())),
                  nullptr);
    }
    QelSearchDatabase db;
    db.invertedFile = inv.get();
    ctx_ = std::make_unique<QelSearchContext>(db);
    auto alternative = [&] {
        auto* source = new QelNumericRangeTermSource(B("10"), B("20"), 1, 1, nullptr);
        auto* set = new QelTermSetNode(ctx_.get(), new QelTermSetStream(ctx_.get(), source),
                                       new QelOrListStream(ctx_.get()));
        source->release();
        return set;
    };
    // Unscored: the node gives way to the terms 10, 15 and 20.
    auto* n = new QelRangeNode(ctx_.get(), 10, 20, nullptr, alternative());
    int32_t documents = 0;
    VekMsg* status = nullptr;
    QelQueryNode* p = n->prepare(&documents, kQelPrepareUnscored, &status);
    ASSERT_EQ(refusal(status), "");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(docs(run(p)), "80 70 60 ");
    delete p;
    // (The term set registered the source for highlighting.)
    if (QelTermSourceGroup* g = ctx_->takeTermSourceGroup()) {
        EXPECT_EQ(g->memberCount(), 1);
        g->release();
    }
    // Scored: the node stays and its source goes to the query's terms.
    n = new QelRangeNode(ctx_.get(), 10, 20, nullptr, alternative());
    p = n->prepare(&documents, kQelPrepareScored, &status);
    ASSERT_EQ(refusal(status), "");
    EXPECT_EQ(p, n);
    QelTermSourceGroup* group = ctx_->termSourceGroup();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->memberCount(), 1);
    EXPECT_EQ(group->member(0)->kind(), kQelSourceRange);
    delete p;
    ctx_.reset();
}

}  // namespace
