// Term expansion and summaries over real databases indexed in a scratch
// directory: the ranked terms of one document within their limits, the
// expansion list of a term (its weights, bounds and cursor, and the merge
// over the environment), the "++" and "like n" operators of a search, and
// the sentences a summary selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "search_support.h"
#include "support/trouble_recorder.h"

namespace {

using searchtest::SearchTest;

static_assert(sizeof(sSUMMARYtag) == 12, "summary item");

struct Term {
    std::string text;
    int32_t weight;
    bool operator==(const Term& o) const { return text == o.text && weight == o.weight; }
};

void PrintTo(const Term& t, std::ostream* os) { *os << t.text << ":" << t.weight; }

std::vector<std::string> texts(const std::vector<Term>& terms) {
    std::vector<std::string> out;
    for (const Term& t : terms) out.push_back(t.text);
    return out;
}

std::string recordText(const sDICTENTRYtag& r) {
    const void* zero = std::memchr(r.term, 0, sizeof r.term);
    return std::string(r.term, zero ? static_cast<size_t>(static_cast<const char*>(zero) - r.term) : sizeof r.term);
}

// Hit counts (the dictionary's document counts): zebra 3, lion 3, tiger 2,
// qq 2, q 2, dog 3, cat 3, common 6.
const std::vector<std::string> kAnimals = {
    "zebra zebra zebra lion lion tiger common q qq\n",
    "common lion dog\n",
    "common tiger dog q qq\n",
    "common dog cat\n",
    "common cat\n",
    "common cat\n",
};

// Forty documents, so that the frequent-term threshold (10 percent) is 4:
// lion 3, zebra 3, tiger 2, dog 2, common 39, manyterms and its thousand
// words 1.
std::vector<std::string> fortyDocuments(const std::vector<std::string>& first) {
    std::vector<std::string> docs = first;
    for (int i = static_cast<int>(docs.size()) + 1; i <= 40; ++i)
        docs.push_back("common pad" + std::to_string(i) + "\n");
    return docs;
}

std::string thousandWords() {
    std::string t = "manyterms";
    char w[16];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(w, sizeof w, " w%04d", i);
        t += w;
    }
    return t + "\n";
}

class ExpansionTest : public SearchTest {
protected:
    sSTORAGEKEYtag keysOf(iDB* db, long document) {
        sSTORAGEKEYtag k{};
        EXPECT_EQ(sGetDocKeysDB(db, document, &k), 1) << document;
        return k;
    }
    // sExpandDocDB into n records followed by a guard record that must stay
    // untouched; *answer and *written get what the call gave.
    std::vector<Term> expandDoc(iDB* db, long document, long a, long b, long c, long n, int* answer = nullptr,
                                long* written = nullptr) {
        sSTORAGEKEYtag k = keysOf(db, document);
        std::vector<sDICTENTRYtag> out(static_cast<size_t>(n + 1));
        std::memset(out.data(), 0xA5, out.size() * sizeof out[0]);
        long got = n;
        const int r = sExpandDocDB(db, &k, a, b, c, out.data(), &got);
        if (answer) *answer = r;
        if (written) *written = got;
        const sDICTENTRYtag& guard = out[static_cast<size_t>(n)];
        for (size_t i = 0; i < sizeof guard; ++i)
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(&guard)[i], 0xA5) << "guard byte " << i;
        std::vector<Term> terms;
        for (long i = 0; i < got && i < n; ++i)
            terms.push_back({recordText(out[static_cast<size_t>(i)]), out[static_cast<size_t>(i)].count});
        return terms;
    }
    // What sGetExpListDB gives from the cursor to the end.
    std::vector<Term> readList(iDB* db) {
        std::vector<Term> out;
        sDICTENTRYtag r{};
        while (sGetExpListDB(db, &r) == 1) out.push_back({recordText(r), r.count});
        return out;
    }
    std::vector<int32_t> documents(iDB* db, const char* query) {
        std::vector<int32_t> out;
        if (sSearchDB(db, query, 1) < 0) return {-1};
        for (const Row& r : readAll(db)) out.push_back(r.document);
        return out;
    }
};

TEST_F(ExpansionTest, DocumentTermsComeBestFirstWithinTheLimits) {
    iDB* db = createWith("d", kAnimals);
    ASSERT_NE(db, nullptr);
    // Document 1's words of two characters or more ("q" has one) that are
    // counted at least c times and held by a to b documents.
    struct Case {
        long a, b, c, n;
        std::vector<std::string> want;
    } const cases[] = {
        {1, 4, 1, 10, {"zebra", "lion", "qq", "tiger"}},
        {1, 4, 1, 2, {"zebra", "lion"}},  // at most n
        {1, 4, 2, 10, {"zebra", "lion"}},  // counted at least twice
        {3, 4, 1, 10, {"zebra", "lion"}},  // in at least 3 documents
        {1, 2, 1, 10, {"qq", "tiger"}},    // in at most 2
        {1, 1, 1, 10, {}},                 // every word too frequent
        {1, 100, 1, 10, {"zebra", "lion", "qq", "tiger", "common"}},
    };
    for (const Case& c : cases) {
        int answer = 0;
        long written = -1;
        const std::vector<Term> got = expandDoc(db, 1, c.a, c.b, c.c, c.n, &answer, &written);
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(written, static_cast<long>(c.want.size()));
        EXPECT_EQ(texts(got), c.want) << c.a << " " << c.b << " " << c.c << " " << c.n;
    }
    // Weights: more occurrences weigh more at the same document count
    // (zebra 3, lion 2), a rarer word more than a frequent one; equal
    // words tie and come in byte order.
    const std::vector<Term> all = expandDoc(db, 1, 1, 4, 1, 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_GT(all[0].weight, all[1].weight);
    EXPECT_GT(all[1].weight, all[2].weight);
    EXPECT_EQ(all[2].weight, all[3].weight);
    EXPECT_GT(all[3].weight, 0);

    int answer = 0;
    long written = -1;
    EXPECT_TRUE(expandDoc(db, 1, 1, 4, 1, 0, &answer, &written).empty()) << "no room";
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(written, 0);
}

TEST_F(ExpansionTest, DocumentTermsRefuseWhatIsNoDocumentWithAMessage) {
    iDB* db = createWith("d", kAnimals);
    ASSERT_NE(db, nullptr);
    sSTORAGEKEYtag k = keysOf(db, 2);
    sDICTENTRYtag out[4];
    long n = 4;
    sent().clear();
    EXPECT_EQ(sExpandDocDB(nullptr, &k, 1, 4, 1, out, &n), 0);
    EXPECT_EQ(sExpandDocDB(virtualDb(), &k, 1, 4, 1, out, &n), 0);
    EXPECT_TRUE(sent().internalHas(2739));

    TroubleRecorder seen(VekGetErrorContext());
    n = 4;
    EXPECT_EQ(sExpandDocDB(db, nullptr, 1, 4, 1, out, &n), 0);
    EXPECT_EQ(sExpandDocDB(db, &k, 1, 4, 1, nullptr, &n), 0);
    EXPECT_EQ(sExpandDocDB(db, &k, 1, 4, 1, out, nullptr), 0);
    EXPECT_EQ(std::count(seen.codes.begin(), seen.codes.end(), QEL_ERR_EXPAND_ARGUMENT), 3);
    sSTORAGEKEYtag bad = k;
    bad.containerLength = 241;
    EXPECT_EQ(sExpandDocDB(db, &bad, 1, 4, 1, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::count(seen.codes.begin(), seen.codes.end(), QEL_ERR_EXPAND_KEYS), 1);
    // Keys of a file that is not there name no record.
    seen.codes.clear();
    sSTORAGEKEYtag missing = k;
    std::memcpy(missing.containerKey, "nowhere.txt", 12);
    missing.containerLength = 11;
    n = 4;
    EXPECT_EQ(sExpandDocDB(db, &missing, 1, 4, 1, out, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(seen.codes.empty());

    ASSERT_EQ(sCloseDB(db), 1);
    n = 4;
    sent().clear();
    EXPECT_EQ(sExpandDocDB(db, &k, 1, 4, 1, out, &n), 0) << "a closed database";
    EXPECT_TRUE(sent().internalHas(1814));
}

TEST_F(ExpansionTest, AnExpansionListWeighsTheTermsOfTheBestDocuments) {
    iDB* db = createWith("e", fortyDocuments({"zebra zebra zebra lion lion tiger common\n", "common lion dog\n",
                                               "common tiger dog\n"}));
    ASSERT_NE(db, nullptr);
    sent().clear();
    EXPECT_EQ(sSeekExpListDB(db, 0, 0), 0);
    EXPECT_TRUE(sent().internalHas(1527)) << "no list to position in";
    // "lion" finds documents 1 and 2 (2 hits seen). Their words of four
    // characters or more held by at most 4 documents, weighing
    // count x 32768 / (documents + hits seen) + 1: lion 3 x 32768 / 5 + 1,
    // zebra the same, tiger 1 x 32768 / 4 + 1; "dog" is too short and
    // "common" too frequent.
    const std::vector<Term> want = {{"lion", 19661}, {"zebra", 19661}, {"tiger", 8193}};
    EXPECT_EQ(sExpandDB(db, "lion", 10), 3);
    EXPECT_EQ(sNumExpListDB(db), 3);
    EXPECT_EQ(readList(db), want);
    sDICTENTRYtag r{};
    EXPECT_EQ(sGetExpListDB(db, &r), 0) << "at the end";

    // The cursor: origin 2 offset 0 is the last entry.
    EXPECT_EQ(sSeekExpListDB(db, 2, 0), 1);
    EXPECT_EQ(readList(db), std::vector<Term>{want[2]});
    EXPECT_EQ(sSeekExpListDB(db, 0, 1), 1);
    EXPECT_EQ(sSeekExpListDB(db, 1, 1), 1);
    EXPECT_EQ(readList(db), std::vector<Term>{want[2]});
    EXPECT_EQ(sSeekExpListDB(db, 0, 7), 0) << "beyond the end: clamped there";
    EXPECT_EQ(sGetExpListDB(db, &r), 0);
    EXPECT_EQ(sSeekExpListDB(db, 0, -3), 1) << "before the first: clamped to the first entry";
    EXPECT_EQ(readList(db), want);
    sent().clear();
    EXPECT_EQ(sSeekExpListDB(db, 7, 0), 0);
    EXPECT_TRUE(sent().internalHas(1528));
    EXPECT_EQ(sGetExpListDB(db, nullptr), 0);

    EXPECT_EQ(sExpandDB(db, "lion", 2), 2);
    EXPECT_EQ(readList(db), (std::vector<Term>{want[0], want[1]}));

    // A term that finds nothing gives an empty list.
    EXPECT_EQ(sExpandDB(db, "unicorn", 10), 0);
    EXPECT_EQ(sNumExpListDB(db), 0);
    EXPECT_EQ(sGetExpListDB(db, &r), 0);
    EXPECT_EQ(sSeekExpListDB(db, 0, 0), 0);

    // The list goes with the close.
    EXPECT_EQ(sExpandDB(db, "lion", 10), 3);
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sNumExpListDB(db), 0);
    EXPECT_EQ(sGetExpListDB(db, &r), 0);
    sent().clear();
    EXPECT_EQ(sExpandDB(db, "lion", 10), -1) << "a closed database";
    EXPECT_TRUE(sent().internalHas(1814));
    EXPECT_EQ(sExpandDB(nullptr, "lion", 10), -1);
    EXPECT_EQ(sNumExpListDB(nullptr), -1);
    EXPECT_EQ(sSeekExpListDB(nullptr, 0, 0), 0);
    EXPECT_EQ(sGetExpListDB(nullptr, &r), 0);
}

TEST_F(ExpansionTest, AMaximumOutsideOneTo911Means911) {
    iDB* db = createWith("e", fortyDocuments({thousandWords()}));
    ASSERT_NE(db, nullptr);
    // The document holds 1001 words that qualify.
    struct Case {
        long maximum, want;
    } const cases[] = {{0, 911}, {-5, 911}, {5000, 911}, {912, 911}, {911, 911}, {10, 10}, {1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(sExpandDB(db, "manyterms", c.maximum), c.want) << c.maximum;
        EXPECT_EQ(sNumExpListDB(db), c.want);
    }
    // Equal weights come in byte order.
    EXPECT_EQ(sExpandDB(db, "manyterms", 3), 3);
    EXPECT_EQ(texts(readList(db)), (std::vector<std::string>{"manyterms", "w0000", "w0001"}));
}

TEST_F(ExpansionTest, OverTheEnvironmentTheListsMergeByDescendingWeight) {
    iDB* a = createWith("a", fortyDocuments({"zebra zebra zebra lion lion tiger common\n", "common lion dog\n",
                                              "common tiger dog\n"}));
    iDB* b = createWith("b", fortyDocuments({"lion lion puma\n", "lion cougar\n", "puma\n"}));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // a: lion 19661, zebra 19661, tiger 8193; b: lion 19661, cougar 10923,
    // puma 8193. Equal weights: the earlier database first.
    const std::vector<Term> merged = {{"lion", 19661},  {"zebra", 19661}, {"lion", 19661},
                                      {"cougar", 10923}, {"tiger", 8193}, {"puma", 8193}};
    EXPECT_EQ(sExpandDB(virtualDb(), "lion", 10), 6);
    EXPECT_EQ(sNumExpListDB(virtualDb()), 6);
    EXPECT_EQ(sNumExpListDB(a), 3);
    EXPECT_EQ(readList(virtualDb()), merged);

    EXPECT_EQ(sSeekExpListDB(virtualDb(), 0, 3), 1);
    sDICTENTRYtag r{};
    ASSERT_EQ(sGetExpListDB(virtualDb(), &r), 1);
    EXPECT_EQ(recordText(r), "cougar");
    EXPECT_EQ(sSeekExpListDB(virtualDb(), 0, 99), 0) << "beyond the end moves nothing";
    ASSERT_EQ(sGetExpListDB(virtualDb(), &r), 1);
    EXPECT_EQ(recordText(r), "tiger");
    EXPECT_EQ(sSeekExpListDB(virtualDb(), 2, 0), 1);
    EXPECT_EQ(readList(virtualDb()), std::vector<Term>{merged[5]});

    // A closed member takes no part.
    ASSERT_EQ(sCloseDB(b), 1);
    EXPECT_EQ(sNumExpListDB(virtualDb()), 3);
    EXPECT_EQ(sExpandDB(virtualDb(), "lion", 10), 3);
    EXPECT_EQ(texts(readList(virtualDb())), (std::vector<std::string>{"lion", "zebra", "tiger"}));
}

TEST_F(ExpansionTest, DocumentTermsOfFoundDocumentsWidenASearch) {
    iDB* db = createWith("e", fortyDocuments({"zebra zebra zebra lion lion tiger common\n", "common lion dog\n",
                                               "common tiger dog\n"}));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(documents(db, "lion"), (std::vector<int32_t>{1, 2}));
    // The best documents of "lion" are characterised by lion, zebra and
    // tiger: document 3 shares tiger.
    std::vector<int32_t> found = documents(db, "lion ++");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int32_t>{1, 2, 3}));
    // An operand that finds nothing leaves nothing to widen.
    EXPECT_EQ(sSearchDB(db, "unicorn ++", 1), 0);
}

TEST_F(ExpansionTest, LikeRanksTheDocumentItselfFirst) {
    iDB* db = createWith("e", fortyDocuments({"zebra zebra zebra lion lion tiger common\n", "common lion dog\n",
                                               "common tiger dog\n"}));
    ASSERT_NE(db, nullptr);
    // Words held by 2 or 3 documents (the ceiling is 4) are shared: every
    // document of the three shares one with each other.
    for (int32_t n : {1, 2, 3}) {
        const std::string query = "like " + std::to_string(n);
        const std::vector<int32_t> found = documents(db, query.c_str());
        ASSERT_FALSE(found.empty()) << query;
        EXPECT_EQ(found[0], n) << query;
        std::vector<int32_t> sorted = found;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 3})) << query;
    }
    // A document of words no other holds is like no document: not even
    // itself (a word of one document is passed over).
    EXPECT_EQ(sSearchDB(db, "like 7", 1), 0);

    // A number that is no document is refused with a numbered message.
    TroubleRecorder seen(VekGetErrorContext());
    EXPECT_EQ(sSearchDB(db, "like 999", 1), -1);
    EXPECT_NE(std::find(seen.codes.begin(), seen.codes.end(), 364579), seen.codes.end());
}

class SummaryTest : public ExpansionTest {
protected:
    struct Sentence {
        std::string text;
        int32_t weight;
        bool operator==(const Sentence& o) const { return text == o.text && weight == o.weight; }
    };
    // sSummarizeDocDB with count items and capacity bytes followed by
    // guard bytes that must stay untouched.
    std::vector<Sentence> summarize(iDB* db, long document, long a, long b, long c, long count, long capacity,
                                    int* answer = nullptr, std::vector<sSUMMARYtag>* raw = nullptr) {
        sSTORAGEKEYtag k = keysOf(db, document);
        std::vector<sSUMMARYtag> items(static_cast<size_t>(count + 1), sSUMMARYtag{-7, -7, -7});
        std::string text(static_cast<size_t>(capacity + 16), '\xEE');
        long n = count;
        const int r = sSummarizeDocDB(db, &k, a, b, c, items.data(), &n, text.data(), capacity);
        if (answer) *answer = r;
        for (size_t i = static_cast<size_t>(capacity); i < text.size(); ++i)
            EXPECT_EQ(text[i], '\xEE') << "guard byte " << i - static_cast<size_t>(capacity);
        EXPECT_EQ(items[static_cast<size_t>(count)].weight, -7) << "guard item";
        std::vector<Sentence> out;
        for (long i = 0; i < n; ++i) {
            const sSUMMARYtag& it = items[static_cast<size_t>(i)];
            out.push_back({text.substr(static_cast<size_t>(it.offset), static_cast<size_t>(it.length)), it.weight});
        }
        if (raw) raw->assign(items.begin(), items.begin() + n);
        return out;
    }
};

// Sentences: S1 (alpha 2, beta 1), S2 across the first two lines (alpha),
// S3 with an initial and a full stop before a lower-case word (beta), S4
// weighing nothing, then S5, the last of the field (alpha, beta). Only alpha
// (4 times) and beta (3 times) are counted twice or more.
const char kSentences[] =
    "Alpha alpha beta rank first in every respect. Cats sat on\n"
    "mats with alpha. Next J. Smith saw beta. then left. Gamma delta. Omega alpha beta.\n";

TEST_F(SummaryTest, TheHeaviestSentencesComeFirstWithinTheBuffer) {
    iDB* db = createWith("s", {kSentences, "other words here\n"});
    ASSERT_NE(db, nullptr);
    // The document's ranked terms, counted twice or more.
    const std::vector<Term> terms = expandDoc(db, 1, 1, 100, 2, 100);
    ASSERT_EQ(texts(terms).size(), 2u);
    int32_t alpha = 0, beta = 0;
    for (const Term& t : terms) (t.text == "alpha" ? alpha : beta) = t.weight;
    ASSERT_GT(alpha, 0);
    ASSERT_GT(beta, 0);
    ASSERT_NE(alpha, beta);
    // A sentence that weighs nothing goes with the next one.
    std::vector<Sentence> want = {
        {"Alpha alpha beta rank first in every respect.", 2 * alpha + beta},
        {"Cats sat on\nmats with alpha.", alpha},
        {"Next J. Smith saw beta. then left.", beta},
        {"Gamma delta. Omega alpha beta.", alpha + beta},
    };
    std::stable_sort(want.begin(), want.end(),
                     [](const Sentence& x, const Sentence& y) { return x.weight > y.weight; });

    int answer = 0;
    EXPECT_EQ(summarize(db, 1, 1, 100, 2, 10, 1000, &answer), want) << "all of them";
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(summarize(db, 1, 1, 100, 2, 2, 1000), (std::vector<Sentence>{want[0], want[1]})) << "the two heaviest";
    EXPECT_TRUE(summarize(db, 1, 1, 100, 2, 0, 1000, &answer).empty());
    EXPECT_EQ(answer, 1);

    // Laid out one after another; a sentence that does not fit what is
    // left gets offset and length 0, and smaller ones after it still go in.
    std::vector<sSUMMARYtag> items;
    const long room = static_cast<long>(want[1].text.size() + 2);
    ASSERT_LT(room, static_cast<long>(want[0].text.size()));
    const std::vector<Sentence> got = summarize(db, 1, 1, 100, 2, 10, room, &answer, &items);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].weight, want[0].weight);
    EXPECT_EQ(items[0].offset, 0);
    EXPECT_EQ(items[0].length, 0);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(items[1].offset, 0);
    for (size_t i = 2; i < 4; ++i) {
        if (want[i].text.size() + want[1].text.size() <= static_cast<size_t>(room)) {
            EXPECT_EQ(got[i], want[i]);
        } else {
            EXPECT_EQ(items[i].length, 0);
        }
    }
    EXPECT_TRUE(summarize(db, 1, 1, 100, 2, 10, 0, &answer, &items).size() == 4u) << "no room at all";
    for (const sSUMMARYtag& it : items) EXPECT_EQ(it.length, 0);
}

TEST_F(SummaryTest, ADocumentWithoutRankedTermsGivesNoSentence) {
    iDB* db = createWith("s", {kSentences, "other words here\n"});
    ASSERT_NE(db, nullptr);
    int answer = 0;
    EXPECT_TRUE(summarize(db, 1, 1, 100, 50, 5, 1000, &answer).empty()) << "no word is counted 50 times";
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(summarize(db, 2, 1, 100, 1, 5, 1000, &answer).empty()) << "a text without a full stop";
    EXPECT_EQ(answer, 1);
}

TEST_F(SummaryTest, BadArgumentsFailWithAMessage) {
    iDB* db = createWith("s", {kSentences});
    ASSERT_NE(db, nullptr);
    sSTORAGEKEYtag k = keysOf(db, 1);
    sSUMMARYtag items[2];
    char text[64];
    long n = 2;
    sent().clear();
    EXPECT_EQ(sSummarizeDocDB(nullptr, &k, 1, 100, 1, items, &n, text, sizeof text), 0);
    EXPECT_EQ(sSummarizeDocDB(virtualDb(), &k, 1, 100, 1, items, &n, text, sizeof text), 0);
    EXPECT_TRUE(sent().internalHas(2739));
    TroubleRecorder seen(VekGetErrorContext());
    EXPECT_EQ(sSummarizeDocDB(db, nullptr, 1, 100, 1, items, &n, text, sizeof text), 0);
    EXPECT_EQ(sSummarizeDocDB(db, &k, 1, 100, 1, nullptr, &n, text, sizeof text), 0);
    EXPECT_EQ(sSummarizeDocDB(db, &k, 1, 100, 1, items, nullptr, text, sizeof text), 0);
    EXPECT_EQ(sSummarizeDocDB(db, &k, 1, 100, 1, items, &n, nullptr, sizeof text), 0);
    EXPECT_EQ(std::count(seen.codes.begin(), seen.codes.end(), QEL_ERR_EXPAND_ARGUMENT), 4);
    sSTORAGEKEYtag bad = k;
    bad.recordLength = -1;
    EXPECT_EQ(sSummarizeDocDB(db, &bad, 1, 100, 1, items, &n, text, sizeof text), 0);
    EXPECT_EQ(std::count(seen.codes.begin(), seen.codes.end(), QEL_ERR_EXPAND_KEYS), 1);
    sSTORAGEKEYtag missing = k;
    std::memcpy(missing.containerKey, "nowhere.txt", 12);
    missing.containerLength = 11;
    EXPECT_EQ(sSummarizeDocDB(db, &missing, 1, 100, 1, items, &n, text, sizeof text), 0) << "no such record";
    ASSERT_EQ(sCloseDB(db), 1);
    sent().clear();
    EXPECT_EQ(sSummarizeDocDB(db, &k, 1, 100, 1, items, &n, text, sizeof text), 0) << "a closed database";
    EXPECT_TRUE(sent().internalHas(1814));
}

}  // namespace
