// The policy views: which lines each passes on, their limits, pass-through,
// field seeks and checkpoints, and that selecting fields reads the field
// table rather than moving a cursor.
#include "records/policyviews.h"

#include "records/builtins.h"
#include "records/stddoc.h"
#include "records/transducer.h"
#include "records_support.h"

namespace {

using rectest::countOf;
using rectest::str;
using Lines = std::vector<std::pair<long, std::string>>;

// Fields: A (title), B (title), C (title, hypertext), D (not indexed, not shown).
class PolicyViewTest : public rectest::RecordsTest {
protected:
    std::vector<QelPlainRecordDatabase::Field> fields() const override {
        return {{"A", "TD"}, {"B", "TD"}, {"C", "THD"}, {"D", "N"}};
    }
    // The record of the text, and a view of the given factory over it.
    QelViewableMixin* view(const std::string& text, QelViewableMixin* (*create)(QelErrorHandler*, const char*,
                                                                               const char*, QelViewableMixin*)) {
        dir.put("r.txt", text);
        QelRecordKeys k = keysFor("r.txt");
        k.setClass("QelStddoc", 9);
        QelViewableMixin* rec = stddocMakeInstance(eh, k, db, 1, nullptr);
        if (!rec) return nullptr;
        QelViewableMixin* v = create(eh, "", "", rec);
        if (!v) rec->unlink();
        return v;
    }
    static std::string fiveLines(const char* tag, const char* word) {
        std::string s = std::string("-") + tag + "-\n";
        for (int i = 1; i <= 5; ++i) s += std::string("  ") + word + std::to_string(i) + "\n";
        return s;
    }
};

TEST_F(PolicyViewTest, SummaryKeepsToItsThreeLimits) {
    // Limits 50, 3, 2 (system strings 238, 239, 240): the first two non-blank
    // lines of the first title field, then the first of the second.
    ASSERT_EQ(vkstringPositive(238), 50);
    ASSERT_EQ(vkstringPositive(239), 3);
    ASSERT_EQ(vkstringPositive(240), 2);
    QelViewableMixin* v = view(fiveLines("A", "a") + fiveLines("B", "b") + fiveLines("C", "c") + "-END-\n",
                               summaryCreate);
    ASSERT_NE(v, nullptr);
    Lines got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Lines::value_type(1, "a1\n")));
    EXPECT_EQ(got[1], (Lines::value_type(1, "a2\n")));
    EXPECT_EQ(got[2], (Lines::value_type(2, "b1\n")));
    v->unlink();
}

TEST_F(PolicyViewTest, DisplayAndIndexableSelectTheirFields) {
    std::string text = "-A- a\n-D- d\n-B- b\n-END-\n";
    QelViewableMixin* v = view(text, displayCreate);
    ASSERT_NE(v, nullptr);
    QelTextLinesMixin* t = qelTextLinesOf(v);
    Lines got = lines(t);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, 2);
    EXPECT_EQ(t->numLines(), 2);
    EXPECT_EQ(t->seekField(4), 0);
    EXPECT_EQ(countOf(4426), 1);
    EXPECT_EQ(t->seekField(2), 1);
    QelTextBuffer b(256);
    EXPECT_EQ(t->readLine(b), 2);
    EXPECT_EQ(t->seekField(2), 1);  // the second time from its field-start checkpoint
    EXPECT_EQ(t->tellLine(), 1);
    EXPECT_EQ(t->seekField(0), 0);
    t->allFields();
    t->seekLine(0, 0);
    EXPECT_EQ(lines(t).size(), 3u);
    v->unlink();

    v = view(text, indexableCreate);
    ASSERT_NE(v, nullptr);
    got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 2u);  // D carries N
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[1].first, 2);
    v->unlink();
}

TEST_F(PolicyViewTest, HypertextSkipsBlankLinesStripsAndStopsAtItsScanLimit) {
    ASSERT_EQ(vkstringPositive(257), 100);
    std::string text = "-A- a\n-C-\n   \n   ref one\n\tref two\n";
    for (int i = 0; i < 200; ++i) text += "more " + std::to_string(i) + "\n";
    text += "-END-\n";
    QelViewableMixin* v = view(text, hypertextCreate);
    ASSERT_NE(v, nullptr);
    Lines got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 97u);  // 100 lines scanned: A, the tag line and a blank line passed over
    EXPECT_EQ(got[0], (Lines::value_type(3, "ref one\n")));
    EXPECT_EQ(got[1], (Lines::value_type(3, "ref two\n")));
    EXPECT_EQ(got.back().second, "more 94\n");
    v->unlink();
}

TEST_F(PolicyViewTest, SeeksStopAtTheRealEndAndComeBack) {
    std::string text = "-A-\n";
    for (int i = 0; i < 120; ++i) text += "a" + std::to_string(i) + "\n";
    text += "-D-\n";
    for (int i = 0; i < 30; ++i) text += "d\n";
    text += "-END-\n";
    QelViewableMixin* v = view(text, displayCreate);
    ASSERT_NE(v, nullptr);
    QelTextLinesMixin* t = qelTextLinesOf(v);
    // Before the end is known the count is the source's, unselected lines too.
    EXPECT_EQ(t->numLines(), 152);
    EXPECT_EQ(t->seekLine(2, 0), 121);
    QelTextBuffer b(256);
    EXPECT_EQ(t->readLine(b), 0);
    EXPECT_EQ(t->numLines(), 121);
    EXPECT_EQ(t->seekLine(0, 100), 100);
    ASSERT_EQ(t->readLine(b), 1);
    EXPECT_EQ(str(b), "a99\n");
    EXPECT_EQ(t->seekLine(0, 3), 3);
    ASSERT_EQ(t->readLine(b), 1);
    EXPECT_EQ(str(b), "a2\n");
    EXPECT_EQ(t->seekLine(7, 0), -1);
    v->unlink();
}

class NoFieldsTest : public rectest::RecordsTest {};

TEST_F(NoFieldsTest, WithoutFieldsFilteringViewsPassEverythingTheOthersNothing) {
    dir.put("p.txt", "one\ntwo\n");
    QelRecordKeys k = keysFor("p.txt");
    QelViewableMixin* rec = QelRecordClass::MakeInstance(eh, k, db, 1, nullptr);
    ASSERT_EQ(rec, nullptr);  // no class key yet
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    for (auto create : {displayCreate, expandCreate, indexableCreate, hypertextCreate, summaryCreate}) {
        rec = QelRecordClass::MakeInstance(eh, k, db, 1, nullptr);
        ASSERT_NE(rec, nullptr);
        QelViewableMixin* t = transducerCreate(eh, "", "", rec);
        ASSERT_NE(t, nullptr);
        QelViewableMixin* v = create(eh, "", "", t);
        ASSERT_NE(v, nullptr);
        size_t n = lines(qelTextLinesOf(v)).size();
        bool filters = create == hypertextCreate || create == summaryCreate;
        EXPECT_EQ(n, filters ? 0u : 2u);
        v->unlink();
    }
}

// A view whose source has no database passes no line on.
TEST_F(NoFieldsTest, ASourceWithoutADatabaseSelectsNothing) {
    dir.put("p.txt", "one\n");
    QelRecordKeys k = keysFor("p.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    struct NoDb : QelTextLinesTransducer {
        using QelTextLinesTransducer::QelTextLinesTransducer;
        void* dbhandle() override { return nullptr; }
    };
    QelViewableMixin* rec = QelRecordClass::MakeInstance(eh, k, db, 1, nullptr);
    NoDb* t = new NoDb(eh, rec);
    QelViewableMixin* v = displayCreate(eh, "", "", t);
    ASSERT_NE(v, nullptr);
    EXPECT_GE(countOf(4439), 1);
    EXPECT_EQ(lines(qelTextLinesOf(v)).size(), 0u);
    v->unlink();
}

}  // namespace
