// Highlighting and the hits inside a document, over real databases indexed
// in a scratch directory: the highlight records of a document and of a
// record named by its keys, windows that go on or start anew, field
// selection and line numbering by mode, stop words, the interrupt callback,
// the per-document hit table and the calls that read it (hit counts and
// items, the hit jump, the window walk), and the word match of a text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "library/highlighter.h"
#include "search_support.h"

namespace {

using searchtest::SearchTest;

static_assert(sizeof(sHIGHLIGHTtag) == 16, "highlight record");
static_assert(offsetof(sHIGHLIGHTtag, line) == 4 && offsetof(sHIGHLIGHTtag, offset) == 8 &&
                  offsetof(sHIGHLIGHTtag, lineOffset) == 12 && offsetof(sHIGHLIGHTtag, length) == 14,
              "highlight record layout");
static_assert(sizeof(sDOCHITtag) == 8 && offsetof(sDOCHITtag, word) == 4, "document hit record");

// Line 0 "The cat sat", line 1 "on the mat with a cat" (from byte 12), line 2
// empty (byte 34), line 3 "and a dog and 42 cats cat" (byte 35).
const char kThreeCats[] = "The cat sat\non the mat with a cat\n\nand a dog and 42 cats cat\n";

struct Mark {
    uint32_t field;
    int32_t line;
    uint32_t offset;
    uint16_t lineOffset, length;
    bool operator==(const Mark& o) const {
        return field == o.field && line == o.line && offset == o.offset && lineOffset == o.lineOffset &&
               length == o.length;
    }
};

void PrintTo(const Mark& m, std::ostream* os) {
    *os << "{" << m.field << "," << m.line << "," << m.offset << "," << m.lineOffset << "," << m.length << "}";
}

std::vector<Mark> marks(const sHIGHLIGHTtag* h, long n) {
    std::vector<Mark> out;
    for (long i = 0; i < n; ++i) out.push_back({h[i].field, h[i].line, h[i].offset, h[i].lineOffset, h[i].length});
    return out;
}

std::string lines(int n, const char* each) {
    std::string t;
    for (int i = 0; i < n; ++i) t += each;
    return t;
}

class HighlightTest : public SearchTest {
protected:
    // Highlights first .. first + max - 1 of a document; the answer in *n.
    std::vector<Mark> doc(sHIGHLIGHTERtag* h, long document, long mode, long first, long max, long* n = nullptr) {
        std::vector<sHIGHLIGHTtag> out(static_cast<size_t>(max > 0 ? max : 1));
        const long got = sGetDocHighlights(h, document, mode, out.data(), first, max);
        if (n) *n = got;
        return marks(out.data(), got);
    }
    std::vector<Mark> file(sHIGHLIGHTERtag* h, sSTORAGEKEYtag* keys, long mode, long first, long max,
                           long* n = nullptr) {
        std::vector<sHIGHLIGHTtag> out(static_cast<size_t>(max > 0 ? max : 1));
        const long got = sGetFileHighlights(h, keys, mode, out.data(), first, max);
        if (n) *n = got;
        return marks(out.data(), got);
    }
    // Sets or clears attribute D of field 1.
    void displayField(iDB* db, bool on) {
        sFIELDtag f{};
        ASSERT_EQ(sSeekFldDB(db, 0, 0), 1);
        ASSERT_EQ(sGetFldDB(db, &f), 1);
        f.displayed = on ? 1 : 0;
        ASSERT_EQ(sModFldDB(db, &f), 1);
    }
    // A database whose language has the English stop words.
    iDB* createEnglish(const char* name, const std::vector<std::string>& texts) {
        sDBSTATUStag st{};
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        std::snprintf(st.locale1, sizeof st.locale1, "general");
        std::snprintf(st.locale2, sizeof st.locale2, "english");
        std::snprintf(st.locale3, sizeof st.locale3, "utf8");
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        EXPECT_EQ(searchtest::indexDocuments(st.db, dir.path(), texts, name), 1);
        return st.db;
    }
    std::string docFile(const char* name, int n) {
        char f[64];
        std::snprintf(f, sizeof f, "%s/%s%03d.txt", dir.path().c_str(), name, n);
        return f;
    }
};

TEST_F(HighlightTest, DocumentHighlightsGiveFieldLineOffsetAndLength) {
    iDB* db = createWith("db", {kThreeCats, "no felines here\n"});
    ASSERT_NE(db, nullptr);
    // The handle needs no search of its own.
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    const std::vector<Mark> want = {{1, 0, 4, 4, 3}, {1, 1, 30, 18, 3}, {1, 3, 57, 22, 3}};
    long n = 0;
    EXPECT_EQ(doc(h, 1, 0, 0, 10, &n), want);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(doc(h, 2, 0, 0, 10, &n), std::vector<Mark>{});
    EXPECT_EQ(n, 0);
    EXPECT_EQ(doc(h, 1, 0, 0, 0, &n).size(), 0u) << "max 0";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sFreeHighlighter(h), 1);

    // Each operator marks the words that make its match.
    struct Case {
        const char* query;
        std::vector<Mark> want;
    } const cases[] = {
        {"dog or mat", {{1, 1, 19, 7, 3}, {1, 3, 41, 6, 3}}},
        {"a adj cat", {{1, 1, 28, 16, 1}, {1, 1, 30, 18, 3}}},
        {"cat and dog", {{1, 0, 4, 4, 3}, {1, 1, 30, 18, 3}, {1, 3, 41, 6, 3}, {1, 3, 57, 22, 3}}},
        {"ca*", {{1, 0, 4, 4, 3}, {1, 1, 30, 18, 3}, {1, 3, 52, 17, 4}, {1, 3, 57, 22, 3}}},
        {"cat not dog", {}},
        {"42", {{1, 3, 49, 14, 2}}},  // numbers compared as the index keeps them
    };
    for (const Case& c : cases) {
        h = sCreateHighlighterDB(db, c.query, 0);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(doc(h, 1, 0, 0, 10), c.want) << c.query;
        EXPECT_EQ(sFreeHighlighter(h), 1);
    }
}

TEST_F(HighlightTest, WindowsGoOnForTheSameDocumentAndStartAnewOtherwise) {
    iDB* db = createWith("db", {lines(25, "a cat\n"), "cat cat cat cat cat\n"});
    ASSERT_NE(db, nullptr);
    sHIGHLIGHTERtag* all = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(all, nullptr);
    const std::vector<Mark> ref = doc(all, 1, 0, 0, 30);
    ASSERT_EQ(ref.size(), 25u);
    EXPECT_EQ(sFreeHighlighter(all), 1);

    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(doc(h, 1, 0, 0, 10), std::vector<Mark>(ref.begin(), ref.begin() + 10));
    // With the document's file gone, only an evaluation that goes on can
    // still give hits.
    ASSERT_EQ(std::remove(docFile("db", 1).c_str()), 0);
    EXPECT_EQ(doc(h, 1, 0, 10, 10), std::vector<Mark>(ref.begin() + 10, ref.begin() + 20));
    sent().clear();
    long n = 0;
    doc(h, 1, 0, 0, 10, &n);
    EXPECT_EQ(n, -1) << "hits 0-9 again open the document anew";
    EXPECT_TRUE(sent().has(sent().internal, "No text view of 1 can be opened")) << "reported as trouble";

    // first at or beyond the last hit: 0, and the count stands.
    struct Step {
        long first, max, answer;
    } const steps[] = {
        {7, 5, 0},   // skips all 5 hits
        {9, 5, 0},   // goes on from 5: nothing left
        {2, 10, 3},  // below the count: starts anew, copies to the end
        {3, 1, 1},   // the copy ran out above: starts anew
        {4, 1, 1},   // goes on
        {5, 1, 0},
    };
    for (const Step& s : steps) {
        doc(h, 2, 0, s.first, s.max, &n);
        EXPECT_EQ(n, s.answer) << s.first << " " << s.max;
    }
    EXPECT_EQ(sFreeHighlighter(h), 1);
}

TEST_F(HighlightTest, ModeChoosesFieldsAndLineNumbers) {
    iDB* db = createWith("db", {kThreeCats});
    ASSERT_NE(db, nullptr);
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    sSTORAGEKEYtag keys{};
    ASSERT_EQ(sGetDocKeysDB(db, 1, &keys), 1);
    const std::vector<Mark> numbered = {{1, 0, 4, 4, 3}, {1, 1, 30, 18, 3}, {1, 3, 57, 22, 3}};
    const std::vector<Mark> unnumbered = {{1, -1, 4, 4, 3}, {1, -1, 30, 18, 3}, {1, -1, 57, 22, 3}};
    const std::vector<Mark> none;
    // The text field has attribute D: every mode but 3 reads it, numbered.
    struct Case {
        long mode;
        const std::vector<Mark>* withD;
        const std::vector<Mark>* withoutD;
    } const cases[] = {
        {0, &numbered, &unnumbered},      // indexed fields
        {1, &numbered, &unnumbered},      // every field, ASCII policy
        {2, &numbered, &none},            // fields with D
        {3, &none, &none},                // no field
        {0x80, &numbered, &numbered},     // every field read is numbered
        {0x401, &numbered, &unnumbered},  // display policy
    };
    for (bool withD : {true, false}) {
        displayField(db, withD);
        for (const Case& c : cases) {
            const std::vector<Mark>& want = withD ? *c.withD : *c.withoutD;
            EXPECT_EQ(doc(h, 1, c.mode, 0, 10), want) << std::hex << c.mode << " D " << withD;
            EXPECT_EQ(doc(h, 1, c.mode, 0, 10), want) << "again " << std::hex << c.mode;
            // A record named by its keys always has its lines numbered.
            const std::vector<Mark>& wantFile = &want == &none ? none : numbered;
            EXPECT_EQ(file(h, &keys, c.mode, 0, 10), wantFile) << std::hex << c.mode << " D " << withD;
        }
    }
    EXPECT_EQ(sFreeHighlighter(h), 1);
}

TEST_F(HighlightTest, FileHighlightsGoOnForTheSameKeys) {
    iDB* db = createWith("db", {lines(12, "cat\n"), "cat\n"});
    ASSERT_NE(db, nullptr);
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    sSTORAGEKEYtag keys{}, other{};
    ASSERT_EQ(sGetDocKeysDB(db, 1, &keys), 1);
    ASSERT_EQ(sGetDocKeysDB(db, 2, &other), 1);
    long n = 0;
    std::vector<Mark> got = file(h, &keys, 0, 0, 5, &n);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(got[4], (Mark{1, 4, 16, 0, 3}));
    ASSERT_EQ(std::remove(docFile("db", 1).c_str()), 0);
    got = file(h, &keys, 0, 5, 5, &n);
    ASSERT_EQ(n, 5) << "the same keys go on";
    EXPECT_EQ(got[0].line, 5);
    EXPECT_EQ(file(h, &keys, 0, 0, 5, &n).size(), 0u);
    EXPECT_EQ(n, -1) << "from 0 again: opened anew, and the file is gone";
    EXPECT_EQ(file(h, &other, 0, 0, 5, &n), (std::vector<Mark>{{1, 0, 0, 0, 3}}));
    // Keys whose record class is unknown.
    sSTORAGEKEYtag bad{};
    std::snprintf(bad.classKey, sizeof bad.classKey, "NoSuchClass");
    bad.classLength = 11;
    EXPECT_EQ(sGetFileHighlights(h, &bad, 0, nullptr, 0, 0), -1);
    bad.classLength = 1000;
    EXPECT_EQ(sGetFileHighlights(h, &bad, 0, nullptr, 0, 0), -1) << "a key length beyond its field";
    EXPECT_EQ(sFreeHighlighter(h), 1);
}

TEST_F(HighlightTest, StopWordsAreMarkedOnlyWhenAsked) {
    iDB* db = createEnglish("en", {"the cat and the dog\n"});
    ASSERT_NE(db, nullptr);
    struct Case {
        const char* query;
        long stopWords;
        std::vector<Mark> want;
    } const cases[] = {
        {"the or cat", 0, {{1, 0, 4, 4, 3}}},
        {"the or cat", 1, {{1, 0, 0, 0, 3}, {1, 0, 4, 4, 3}, {1, 0, 12, 12, 3}}},
        {"the", 0, {}},
        {"the", 1, {{1, 0, 0, 0, 3}, {1, 0, 12, 12, 3}}},
    };
    for (const Case& c : cases) {
        sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, c.query, c.stopWords);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(doc(h, 1, 0, 0, 10), c.want) << c.query << " " << c.stopWords;
        EXPECT_EQ(sFreeHighlighter(h), 1);
    }

    // A delivered stop word takes the word number of the word before it
    // (the second "the" follows the stop word "and").
    VekMsg* m = nullptr;
    QelQueryHitState* state = qelPlanDocumentHits(db, "the or cat or dog", true, &m, nullptr);
    ASSERT_NE(state, nullptr);
    QelHighlighter* reader = openHighlighter(db, 1, kQelHighlightStopWords, &m);
    ASSERT_NE(reader, nullptr) << (m ? m->errorCode() : 0);
    state->rewind(reader);
    int32_t r[kQelDocHitWords];
    std::vector<int32_t> words;
    while (state->nextHit(r, &m)) words.push_back(r[kQelDocHitWordNumber]);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(words, (std::vector<int32_t>{0, 1, 1, 2}));
    delete state;
}

long gInterrupts = 0;
long interruptNow() {
    ++gInterrupts;
    return 1;
}

TEST_F(HighlightTest, TheInterruptCallbackEndsTheHitsQuietly) {
    iDB* db = createWith("db", {lines(150, "cat\n")});
    ASSERT_NE(db, nullptr);
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    env->setInterruptCallback(interruptNow);
    sent().clear();
    long n = 0;
    doc(h, 1, 0, 0, 200, &n);
    // The callback runs at the 101st line read.
    EXPECT_EQ(n, 100);
    EXPECT_EQ(gInterrupts, 1);
    EXPECT_TRUE(sent().warn.empty() && sent().internal.empty());
    env->setInterruptCallback(nullptr);
    doc(h, 1, 0, 0, 200, &n);
    EXPECT_EQ(n, 150);
    EXPECT_EQ(sFreeHighlighter(h), 1);
}

TEST_F(HighlightTest, TheClientsLineStaysWhereItWas) {
    iDB* db = createWith("db", {kThreeCats});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSeekToDocDB(db, 1, nullptr), 1);
    char line[64];
    ASSERT_EQ(sGetDocLineDB(db, 0, line, sizeof line), 1);
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    // The current document's own view is read, in windows.
    EXPECT_EQ(doc(h, 1, 0, 0, 1).size(), 1u);
    EXPECT_EQ(sTellDocLineDB(db, 0), 1);
    EXPECT_EQ(doc(h, 1, 0, 1, 1), (std::vector<Mark>{{1, 1, 30, 18, 3}}));
    EXPECT_EQ(sTellDocLineDB(db, 0), 1);
    ASSERT_EQ(sGetDocLineDB(db, 0, line, sizeof line), 1);
    EXPECT_STREQ(line, "on the mat with a cat\n");
    EXPECT_EQ(doc(h, 1, 0, 2, 5), (std::vector<Mark>{{1, 3, 57, 22, 3}}));
    EXPECT_EQ(sTellDocLineDB(db, 0), 2);
    // The document closed under a running evaluation: the handle keeps
    // what it reads.
    EXPECT_EQ(doc(h, 1, 0, 0, 1).size(), 1u);
    EXPECT_EQ(sCloseDocDB(db), 1);
    EXPECT_EQ(doc(h, 1, 0, 1, 5).size(), 2u);
    EXPECT_EQ(sFreeHighlighter(h), 1);
}

TEST_F(HighlightTest, HandlesAreFollowedOnlyWhileLive) {
    iDB* db = createWith("db", {kThreeCats});
    ASSERT_NE(db, nullptr);
    sHIGHLIGHTtag out[4];
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sFreeHighlighter(h), 1);
    EXPECT_EQ(sFreeHighlighter(h), 0);
    EXPECT_EQ(sGetDocHighlights(h, 1, 0, out, 0, 4), -1);
    EXPECT_EQ(sGetFileHighlights(h, nullptr, 0, out, 0, 4), -1);
    int junk[64] = {};
    auto* fake = reinterpret_cast<sHIGHLIGHTERtag*>(junk);
    EXPECT_EQ(sGetDocHighlights(fake, 1, 0, out, 0, 4), -1);
    EXPECT_EQ(sFreeHighlighter(fake), 0);
    EXPECT_EQ(sFreeHighlighter(nullptr), 0);
    EXPECT_EQ(sCreateHighlighterDB(nullptr, "cat", 0), nullptr);
    // A query without a plan finds nothing; a document that cannot be
    // opened is -1.
    h = sCreateHighlighterDB(db, "", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sGetDocHighlights(h, 1, 0, out, 0, 4), 0);
    EXPECT_EQ(sGetDocHighlights(h, 99, 0, out, 0, 4), -1);
    EXPECT_EQ(sFreeHighlighter(h), 1);
    // A handle in the middle of a document outlives the database's close
    // and the library's end.
    h = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(sSeekToDocDB(db, 1, nullptr), 1);
    EXPECT_EQ(sGetDocHighlights(h, 1, 0, out, 0, 1), 1);
    sHIGHLIGHTERtag* other = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(sGetFileHighlights(other, nullptr, 0, out, 0, 1), -1);
    sSTORAGEKEYtag keys{};
    ASSERT_EQ(sGetDocKeysDB(db, 1, &keys), 1);
    EXPECT_EQ(sGetFileHighlights(other, &keys, 0, out, 0, 1), 1);
    // The close lets go of what the handles hold; they are refused, then
    // freed.
    EXPECT_EQ(sCloseDB(db), 1);
    sent().clear();
    EXPECT_EQ(sGetDocHighlights(h, 1, 0, out, 1, 1), -1);
    EXPECT_TRUE(sent().has(sent().warn, "sGetDocHighlights: the highlighter's database has been closed"));
    sDBSTATUStag st{};
    ASSERT_EQ(sOpenDB(env, "db", nullptr, 0, &st), 1);
    ASSERT_EQ(st.db, db);
    EXPECT_EQ(sGetDocHighlights(h, 1, 0, out, 0, 1), -1) << "not even once the database is open again";
    EXPECT_EQ(sGetFileHighlights(other, &keys, 0, out, 1, 1), -1);
    EXPECT_EQ(sFreeHighlighter(h), 1);
    EXPECT_EQ(sFreeHighlighter(other), 1);
    other = sCreateHighlighterDB(db, "cat", 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(sGetDocHighlights(other, 1, 0, out, 0, 1), 1);
    sQuit(env);
    env = nullptr;
    EXPECT_EQ(sFreeHighlighter(other), 1);
}

TEST_F(HighlightTest, DocumentHitsAreKeptForTheLastDocument) {
    iDB* db = createWith("db", {kThreeCats, "cat\n"});
    ASSERT_NE(db, nullptr);
    long rows = 0;
    EXPECT_EQ(db->documentHits(1, rows), nullptr) << "no result";
    ASSERT_EQ(sSearchDB(db, "cat", 1), 2);
    const int32_t* t = db->documentHits(1, rows);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(rows, 3);
    //                                  field par word foff loff line len
    // The empty line 2 starts paragraph 2.
    const std::vector<int32_t> want = {1, 1, 2, 4, 4, 0, 3,     //
                                       1, 1, 9, 30, 18, 1, 3,   //
                                       1, 2, 16, 57, 22, 3, 3};
    EXPECT_EQ(std::vector<int32_t>(t, t + 21), want);
    // Kept: the same rows without reading the document again.
    ASSERT_EQ(std::remove(docFile("db", 1).c_str()), 0);
    EXPECT_EQ(db->documentHits(1, rows), t);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(sNumDocHitsDB(db, 1), 3);
    // Another document replaces them; back to the first, it is read anew.
    EXPECT_EQ(sNumDocHitsDB(db, 2), 1);
    EXPECT_EQ(sNumDocHitsDB(db, 1), 0);
    // A new search forgets them too.
    ASSERT_EQ(sSearchDB(db, "cat", 1), 2);
    EXPECT_EQ(sNumDocHitsDB(db, 2), 1);
}

TEST_F(HighlightTest, DocumentHitItemsStayWithinTheirRange) {
    iDB* db = createWith("db", {kThreeCats});
    ASSERT_NE(db, nullptr);
    sDOCHITtag items[8];
    sent().clear();
    EXPECT_EQ(sNumDocHitsDB(db, 1), -1);
    EXPECT_TRUE(sent().internalHas(1046));
    EXPECT_EQ(sGetDocHitsDB(db, 1, items, 0, 8), -1);
    EXPECT_TRUE(sent().internalHas(1047));
    ASSERT_EQ(sSearchDB(db, "cat", 1), 1);
    EXPECT_EQ(sNumDocHitsDB(db, 1), 3);
    struct Case {
        long first, count;
        std::vector<uint16_t> words;
    } const cases[] = {
        {0, 8, {2, 9, 16}}, {0, 2, {2, 9}}, {1, 10, {9, 16}}, {2, 1, {16}},
        {3, 1, {}},         {-1, 2, {}},    {0, 0, {}},       {0, -1, {}},
    };
    for (const Case& c : cases) {
        for (sDOCHITtag& d : items) d = sDOCHITtag{-7, 0xEEEE, {'x', 'x'}};
        const long n = sGetDocHitsDB(db, 1, items, c.first, c.count);
        ASSERT_EQ(n, static_cast<long>(c.words.size())) << c.first << " " << c.count;
        for (long i = 0; i < n; ++i) {
            EXPECT_EQ(items[i].field, 1);
            EXPECT_EQ(items[i].word, c.words[static_cast<size_t>(i)]);
            EXPECT_EQ(items[i].reserved[0], 'x') << "not written";
        }
        EXPECT_EQ(items[n].field, -7) << "nothing written beyond the count";
    }
    EXPECT_EQ(sGetDocHitsDB(db, 5, items, 0, 8), 0) << "a document without hits";
}

TEST_F(HighlightTest, JumpStepsThroughTheHitLines) {
    iDB* db = createWith("db", {"a dog\nthe cat\nno\ncat and cat\nend\n", "no felines\n"});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "cat", 1), 1);
    ASSERT_EQ(sSeekToDocDB(db, 1, nullptr), 1);
    EXPECT_EQ(sJmpDocDB(db, 1), 1);
    EXPECT_EQ(sTellDocLineDB(db, 0), 1);
    char line[64];
    ASSERT_EQ(sGetDocLineDB(db, 0, line, sizeof line), 1);
    EXPECT_STREQ(line, "the cat\n");
    EXPECT_EQ(sJmpDocDB(db, 1), 1);
    EXPECT_EQ(sTellDocLineDB(db, 0), 3);
    EXPECT_EQ(sJmpDocDB(db, 1), 0) << "both hits left are on the current line";
    EXPECT_EQ(sTellDocLineDB(db, 0), 3);
    ASSERT_EQ(sSeekToDocLineDB(db, 0, 0, 0), 1);
    EXPECT_EQ(sJmpDocDB(db, 2), 0) << "a document without hits";
    // Fields without line numbers give no line to jump to.
    displayField(db, false);
    ASSERT_EQ(sSearchDB(db, "cat", 1), 1);
    EXPECT_EQ(sJmpDocDB(db, 1), 0);
    EXPECT_EQ(sNumDocHitsDB(db, 1), 3);
}

TEST_F(HighlightTest, LocateWalksAFieldInWindows) {
    // "cat" at offsets 0 and 26 of field 1.
    iDB* db = createWith("db", {"cat sat on the mat with a cat\n"});
    ASSERT_NE(db, nullptr);
    uint32_t pos = 0, len = 0, used = 0;
    EXPECT_EQ(sLocateDocHitsDB(db, 1, 1, 0, 10, &pos, &len, &used), 1) << "no result";
    ASSERT_EQ(sSearchDB(db, "cat", 1), 1);
    struct Step {
        bool newWindow;
        long field;
        int answer;
        uint32_t pos, len, used;
    } const steps[] = {
        {true, 1, 2, 0, 3, 0},     // the hit at the start of the window
        {false, 1, 1, 10, 0, 10},  // past it: nothing more in [3, 9]
        {true, 1, 1, 20, 0, 10},   // nothing in [10, 19]
        {true, 2, 1, 30, 0, 10},   // another field has no hit
        {true, 1, 1, 40, 0, 10},
    };
    for (const Step& s : steps) {
        if (s.newWindow) used = 0;
        EXPECT_EQ(sLocateDocHitsDB(db, 1, s.field, 0, 10, &pos, &len, &used), s.answer);
        EXPECT_EQ(pos, s.pos);
        EXPECT_EQ(len, s.len);
        EXPECT_EQ(used, s.used);
    }
    pos = 20, len = 0, used = 0;
    EXPECT_EQ(sLocateDocHitsDB(db, 1, 1, 0, 10, &pos, &len, &used), 2);
    EXPECT_EQ(pos, 26u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(used, 6u);
}

TEST_F(HighlightTest, HighLightFindsTheFirstMatchingWord) {
    iDB* db = createWith("db", {kThreeCats});
    ASSERT_NE(db, nullptr);
    long s = -5, e = -5;
    EXPECT_EQ(sHighLightDB(db, "a cat", &s, &e), 0) << "no search yet";
    EXPECT_EQ(s, -5);
    ASSERT_EQ(sSearchDB(db, "cat or mat or 42", 1), 1);
    struct Case {
        const char* text;
        int answer;
        long start, end;
    } const cases[] = {
        {"a dog, a Cat!", 1, 9, 12},
        {"MAT and cat", 1, 0, 3},
        {"no match here", 0, 0, 0},
        {"pages 7 and 42", 1, 12, 14},  // a number as the index keeps it
        {"", 0, -5, -5},  // untouched
    };
    for (const Case& c : cases) {
        s = -5, e = -5;
        EXPECT_EQ(sHighLightDB(db, c.text, &s, &e), c.answer) << c.text;
        EXPECT_EQ(s, c.start) << c.text;
        EXPECT_EQ(e, c.end) << c.text;
    }
}

}  // namespace
