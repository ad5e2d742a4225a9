// The text-lines transducer over plain-file and client records: how lines
// are cut, the field numbers they carry, seeks, counts and widths.
#include "records/transducer.h"

#include "records/asciirecord.h"
#include "records/builtins.h"
#include "records_support.h"

namespace {

using rectest::countOf;
using rectest::str;

// Each test owns one reference to the view it builds and gives it back with unlink, which also
// lets go of the record beneath.
class TransducerTest : public rectest::RecordsTest {
protected:
    // A transducer over a plain-file record of the text.
    QelTextLinesTransducer* over(const std::string& text) {
        dir.put("t.txt", text);
        QelRecordKeys k = keysFor("t.txt");
        QelViewableMixin* rec = asciiMakeInstance(eh, k, db, 1, nullptr);
        if (!rec) return nullptr;
        QelViewableMixin* v = transducerCreate(eh, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL", rec);
        // When no view could be made, the record still belongs to this method and is released
        // here. On success the view takes over the reference, so callers unlink the view and leave
        // the record alone.
        if (!v) rec->unlink();
        // A null view stays null through the cast, so the caller's one ASSERT_NE covers failures
        // of the record and of the view.
        return dynamic_cast<QelTextLinesTransducer*>(v);
    }
    std::string numbered(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }
};

TEST_F(TransducerTest, LongLinesComeOutInPiecesOfWidthLessOne) {
    // The first line has 599 + 1 = 600 bytes and is cut as 255 + 255 + 90. The last piece is 89
    // letters and the LF.
    std::string text = std::string(599, 'x') + "\n" + "tail";
    QelTextLinesTransducer* t = over(text);
    ASSERT_NE(t, nullptr);
    auto got = lines(t, 1024);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].second.size(), 255u);
    EXPECT_EQ(got[1].second.size(), 255u);
    EXPECT_EQ(got[2].second, std::string(89, 'x') + "\n");
    EXPECT_EQ(got[3].second, "tail");  // the last line without LF
    EXPECT_EQ(got[0].first, 1);
    // Pieces count as lines: the text holds one LF but gives four.
    EXPECT_EQ(t->numLines(), 4);
    t->unlink();
}

TEST_F(TransducerTest, AnEmptyRecordHasNoLines) {
    QelTextLinesTransducer* t = over("");
    ASSERT_NE(t, nullptr);
    QelTextBuffer b(64);
    // readLine answers the field number of the line it read, and field numbers start at 1, so 0 is
    // free to mean that no line is left.
    EXPECT_EQ(t->readLine(b), 0);
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b[0], 0);  // NUL-terminated
    EXPECT_EQ(t->numLines(), 0);
    t->unlink();
}

TEST_F(TransducerTest, SeeksClampAndGoBackThroughCheckpoints) {
    QelTextLinesTransducer* t = over(numbered(200));
    ASSERT_NE(t, nullptr);
    // Before the end is seen, the count is an estimate from system string 63.
    long textLength = t->textLength();
    // The text has 70 + 720 + 900 = 1690 bytes, so a length of 1690 gives an estimate of 23 lines,
    // far from the real 200.
    EXPECT_EQ(t->numLines(), textLength / 71);
    EXPECT_EQ(t->seekLine(0, 1000), 200);
    QelTextBuffer b(256);
    EXPECT_EQ(t->readLine(b), 0);
    EXPECT_EQ(t->numLines(), 200);
    EXPECT_GE(t->checkpointCount(), 4);
    EXPECT_EQ(t->seekLine(0, 120), 120);
    ASSERT_EQ(t->readLine(b), 1);
    EXPECT_EQ(str(b), "line 120\n");
    EXPECT_EQ(t->seekLine(0, 2), 2);
    // Origin 1 counts from the current line: 2 - 5 = -3 is clamped to 0.
    EXPECT_EQ(t->seekLine(1, -5), 0);
    ASSERT_EQ(t->readLine(b), 1);
    EXPECT_EQ(str(b), "line 0\n");
    EXPECT_EQ(t->seekLine(2, 0), 200);
    EXPECT_EQ(t->readLine(b), 0);
    // From the end (origin 2) a positive offset goes backwards: 200 - 3 = 197.
    EXPECT_EQ(t->seekLine(2, 3), 197);
    ASSERT_EQ(t->readLine(b), 1);
    EXPECT_EQ(str(b), "line 197\n");
    EXPECT_EQ(t->tellByte(), 0);
    t->unlink();
}

TEST_F(TransducerTest, FieldsNextFieldAndWidth) {
    QelTextLinesTransducer* t = over("a\nb\n");
    ASSERT_NE(t, nullptr);
    // A refused seek must leave the position where it was.
    EXPECT_EQ(t->seekField(2), 0);  // a plain file has only field 1
    EXPECT_EQ(t->tellLine(), 0);
    EXPECT_EQ(t->seekField(1), 1);
    EXPECT_EQ(t->tellLine(), 0);
    EXPECT_EQ(t->nextField(), -1);
    EXPECT_EQ(countOf(4519), 1);
    // A plain file breaks lines at any width.
    EXPECT_EQ(t->setWidth(2), 1);
    EXPECT_EQ(t->width(), 2);
    auto got = lines(t);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].second, "a");
    t->unlink();
}

TEST_F(TransducerTest, OnlyRecordTextCanBeTransduced) {
    QelTextLinesTransducer* t = over("x\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(transducerCreate(eh, "", "", t), nullptr);  // a text-lines view is no record text
    EXPECT_EQ(countOf(4234), 1);
    EXPECT_EQ(countOf(4233), 1);
    EXPECT_EQ(t->refCount(), 1);
    t->unlink();
}

// A record that reports two fields and fixes its line width.
struct TwoFieldRecord : QelAbstractRCAReader {
    TwoFieldRecord(void* db) : QelAbstractRCAReader(nullptr, db, 4) {}
    QelViewableMixin* asProtocol(const char*, const char*) override { return nullptr; }
    const char* getProtocolPolicyPairs() override { return "QEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL"; }
    void* protocolInterface(const char* p) override {
        // The cast to the mixin must come before the change to void*, because the mixin part may
        // lie at another address than the whole object.
        return std::string(p) == "QEL_VEK_RECORD_PROTOCOL" ? static_cast<QelVekRecordMixin*>(this) : nullptr;
    }
    int storageKeys(QelRecordKeys&) override { return 1; }
    // The offset runs over both fields together, and a call returns the rest of just one of them.
    // The sizes are 14 and 7: offset 14 skips the first field and reads "second\n" as field 2,
    // moving offset to 21. At 21 both fields are used up, so the result is 0 and field and offset
    // stay unchanged.
    long readText(QelTextBuffer& buf, long& field, long& offset) override {
        const std::string parts[2] = {"first\nfirst b\n", "second\n"};
        long at = offset, f = 0;
        while (f < 2 && at >= static_cast<long>(parts[f].size())) at -= static_cast<long>(parts[f++].size());
        buf.clear();
        if (f == 2) return 0;
        std::string rest = parts[f].substr(static_cast<size_t>(at));
        for (char c : rest) (void)buf.put(c);
        buf.atPos(0);
        field = f + 1;
        offset += static_cast<long>(rest.size());
        return static_cast<long>(rest.size());
    }
    long textLength(long) override { return 21; }
    long textLength() override { return 21; }
    long width() override { return 80; }
    long readRaw(QelTextBuffer&, long) override { return 0; }
    long rawSize() override { return 0; }
};

TEST_F(TransducerTest, LinesCarryTheFieldOfTheirText) {
    TwoFieldRecord* rec = new TwoFieldRecord(db);
    QelViewableMixin* v = transducerCreate(eh, "", "", rec);
    ASSERT_NE(v, nullptr);
    QelTextLinesMixin* t = qelTextLinesOf(v);
    auto got = lines(t);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], (std::pair<long, std::string>(1, "first b\n")));
    EXPECT_EQ(got[2], (std::pair<long, std::string>(2, "second\n")));
    // The result is the field's place among the fields counted from 0, or so it appears for field
    // 2, and the view can go back to it after reading to the end.
    EXPECT_EQ(t->seekField(2), 1);
    QelTextBuffer b(64);
    EXPECT_EQ(t->readLine(b), 2);
    EXPECT_EQ(t->width(), 80);
    EXPECT_EQ(t->setWidth(40), 0);  // the record fixes its width
    EXPECT_EQ(v->docid(), 4);
    v->unlink();  // releases the record too
}

}  // namespace
