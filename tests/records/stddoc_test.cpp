// Tagged-text records: the example record of the format, line reading with
// tags blanked or shown, seeks and counts, pieces for indexing, field reads,
// the claims of the class, the shared file cache and protected files.
#include "records/stddoc.h"

#include <cstring>

#include "records/builtins.h"
#include "records/encrypter.h"
#include "records/viewclass.h"
#include "records_support.h"

namespace {

using rectest::countOf;
using rectest::str;
using Lines = std::vector<std::pair<long, std::string>>;

// Opens tagged-text records from scratch files and compares what they return with lines, counts
// and offsets worked out by hand. Most tests write a file, open it through StddocTest::record,
// read or seek, and finally unlink the record, which the shared cache needs before it can shut
// down. Reading moves a position that seeks reset, so the order of calls within a test matters.
// Later tests go through the class search and the views instead. This sample has lines of 22, 7,
// 21 and 6 bytes, 56 in all, and many expected values derive from those sizes.
const char kExample[] = "-TITLE- Annual report\n-BODY-\nThe year began well.\n-END-\n";

class StddocTest : public rectest::RecordsTest {
protected:
    // Field numbers follow the order of this table and start at 1, so TITLE is 1 and BODY is 2.
    // Only TITLE carries T, which the title view test relies on.
    std::vector<QelPlainRecordDatabase::Field> fields() const override {
        return {{"TITLE", "DT"}, {"BODY", "D"}};
    }
    // Makes the record directly, without the class search, so the class key is set by hand. The
    // result is null if the record cannot be opened; otherwise the caller must unlink it.
    QelStddoc* record(const std::string& name, uint32_t start = 0, uint32_t length = 0, bool range = false,
                      QelEncrypter* enc = nullptr) {
        QelRecordKeys k = keysFor(name);
        k.setClass("QelStddoc", 9);
        // Without a range the record key stays empty and reading begins at the start of the file.
        // With one, the key is 8 bytes: the start, then the length, where 0 leaves the end to be
        // found by reading.
        if (range) {
            char r[8];
            qelPutRecordRange(r, start, length);
            k.setRec(r, 8);
        }
        return dynamic_cast<QelStddoc*>(stddocMakeInstance(eh, k, db, 5, enc));
    }
};

TEST_F(StddocTest, TheExampleRecordReadsAsTheFormatSays) {
    dir.put("r.txt", kExample);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    QelTextBuffer b(256);
    ASSERT_EQ(r->readLine(b), 1);
    EXPECT_EQ(str(b), "        Annual report\n");  // the tag as seven blanks, then its blank
    // The position counts bytes of the file: 7 for the tag, 1 blank, 13 of text and the line end.
    EXPECT_EQ(r->tellByte(), 22);
    EXPECT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "      \n");
    EXPECT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "The year began well.\n");
    // The separator gives 0, like the end of the record, yet its text is still left in the buffer.
    EXPECT_EQ(r->readLine(b), 0);
    EXPECT_EQ(str(b), "-END-\n");
    EXPECT_EQ(r->readLine(b), 0);
    // The length of 56 includes the separator line, while the line count of 3 leaves it out.
    EXPECT_EQ(r->textLength(), static_cast<long>(std::strlen(kExample)));
    EXPECT_EQ(r->numLines(), 3);
    // The result says that the field was found; it is not a line number. A field the record lacks
    // gives 0.
    EXPECT_EQ(r->seekField(2), 1);
    EXPECT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "      \n");
    EXPECT_EQ(r->seekField(7), 0);
    EXPECT_EQ(r->seekLine(0, 10), -1);
    // Origin 2 with offset 0 lands on the last line, number 2 counting from 0, so one more line
    // can be read.
    EXPECT_EQ(r->seekLine(2, 0), 2);
    EXPECT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "The year began well.\n");
    r->showLabels(1);
    // The new label setting is checked by going back to the first line and reading it again.
    EXPECT_EQ(r->seekLine(0, 0), 0);
    EXPECT_EQ(r->readLine(b), 1);
    EXPECT_EQ(str(b), "-TITLE- Annual report\n");
    QelRecordKeys k(eh);
    ASSERT_EQ(r->storageKeys(k), 1);
    // The lengths handed out count a closing zero: 9 + 1 for the class, 18 + 1 for the application
    // and 5 + 1 for the file name.
    EXPECT_EQ(k.classLength, 10);
    EXPECT_EQ(k.appLength, 19);
    EXPECT_EQ(k.containerLength, 6);
    // Start 0 and length 56, both big-endian. The record was opened without a range, so the length
    // was learnt by reading up to the separator.
    const unsigned char want[8] = {0, 0, 0, 0, 0, 0, 0, 56};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char>(k.recordKey[i]), want[i]) << i;
    r->unlink();
}

TEST_F(StddocTest, PiecesNeverMixFieldsAndBlankEveryTag) {
    dir.put("r.txt", kExample);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    r->showLabels(1);  // has no effect on pieces
    EXPECT_EQ(r->asProtocol("QEL_INDEX_PROTOCOL", "QEL_ASCII_POL/QEL_INDEX_POL"), nullptr);
    EXPECT_EQ(r->policyVariant(), 3);
    QelTextBuffer b(4096);
    long field = 0, offset = 0;
    Lines pieces;
    // Each call moves field and offset on to the next piece, so the caller passes them back
    // unchanged.
    for (long n; (n = r->readText(b, field, offset)) > 0;) pieces.emplace_back(field, str(b));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], (std::pair<long, std::string>(1, "        Annual report\n")));
    // Blanking keeps every byte in place: 7 + 21 + 6 bytes here and 22 in the first piece make up
    // the 56 of the file, so offsets into pieces still match the stored text.
    EXPECT_EQ(pieces[1], (std::pair<long, std::string>(2, "      \nThe year began well.\n      ")));  // the separator all blanks
    EXPECT_EQ(r->readText(b, field, offset), 0);
    r->unlink();
}

TEST_F(StddocTest, FieldTextFromAnOffsetContinuesWhereItStopped) {
    dir.put("r.txt", kExample);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    QelTextBuffer b(16);
    ASSERT_EQ(b.size(), 16);
    long field = 2, offset = 0;
    // Seven bytes of blanked tag line and nine of "The year " fill the buffer of 16.
    ASSERT_EQ(r->readText(b, field, offset), 16);  // the tag line blanked, then what fits of the next
    EXPECT_EQ(str(b), "      \nThe year ");
    EXPECT_EQ(field, 2);
    QelTextBuffer big(256);
    ASSERT_EQ(r->readText(big, field, offset), 12);
    EXPECT_EQ(str(big), "began well.\n");
    // The two reads took 16 + 12 bytes, which is the tag line and the text line, 7 + 21. The
    // separator is not part of this read.
    EXPECT_EQ(offset, 28);
    // Offsets count the tag line too: 7 bytes for it and 3 for "The" put the start at the blank
    // before "year".
    long from = 10;
    field = 2;
    ASSERT_GT(r->readText(big, field, from), 0);
    EXPECT_EQ(str(big), " year began well.\n");
    // A field that is not in the table gives -1, unlike the 0 that marks the end of the text.
    field = 9;
    offset = 0;
    EXPECT_EQ(r->readText(big, field, offset), -1);
    r->unlink();
}

TEST_F(StddocTest, TextBeforeTheFirstTagIsFieldOneAndUnknownTagsAreText) {
    dir.put("r.txt", "intro\n-NOSUCH- x\n--\n-BODY- b\n");  // no separator: ends with the file
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    QelTextBuffer b(256);
    EXPECT_EQ(r->numLines(), 4);
    auto got = lines(r);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, 1);
    // A tag that is not in the field table is neither blanked nor starts a field, so the line
    // stays in field 1 as it was written.
    EXPECT_EQ(got[1], (std::pair<long, std::string>(1, "-NOSUCH- x\n")));
    EXPECT_EQ(got[2].first, 1);
    EXPECT_EQ(got[3], (std::pair<long, std::string>(2, "       b\n")));
    // The lines take 6 + 11 + 3 + 9 bytes.
    EXPECT_EQ(r->textLength(), 29);  // learnt at the end of the file
    EXPECT_EQ(r->numLines(), 4);
    r->unlink();
}

TEST_F(StddocTest, RecordsFollowEachOtherInOneFile) {
    // The lower-case separator must end the record as well, so its name is matched without regard
    // to case.
    std::string second = "-BODY- second\n-end-\n";
    dir.put("r.txt", std::string(kExample) + second);
    QelStddoc* r = record("r.txt", static_cast<uint32_t>(std::strlen(kExample)), 0, true);
    ASSERT_NE(r, nullptr);
    auto got = lines(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<long, std::string>(2, "       second\n")));
    // 14 bytes of text and 6 of separator. The length is counted from the record's own start, not
    // from the start of the file.
    EXPECT_EQ(r->textLength(), static_cast<long>(second.size()));
    QelTextBuffer raw(256);
    // Raw reading gives the stored bytes, with tag and separator unblanked, and offset 0 is the
    // start of the record.
    ASSERT_EQ(r->readRaw(raw, 0), static_cast<long>(second.size()));
    EXPECT_EQ(str(raw), second);
    r->unlink();
}

TEST_F(StddocTest, ManyLinesSeekThroughMarks) {
    std::string text = "-TITLE- t\n-BODY-\n";
    for (int i = 0; i < 600; ++i) text += "body " + std::to_string(i) + "\n";
    text += "-END-\n";
    dir.put("r.txt", text);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->numLines(), 602);
    EXPECT_GE(r->marks(), 5);  // first line, field start, every 128th line
    QelTextBuffer b(256);
    EXPECT_EQ(r->seekLine(0, 500), 500);
    ASSERT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "body 498\n");
    // Origin 1 counts from the current line. The read moved it to 501, and 501 - 400 is 101, which
    // holds "body 99".
    EXPECT_EQ(r->seekLine(1, -400), 101);
    ASSERT_EQ(r->readLine(b), 2);
    EXPECT_EQ(str(b), "body 99\n");
    r->unlink();
}

TEST_F(StddocTest, MarksOfCrLfLinesPointAtTheirLineStarts) {
    std::string text = "-TITLE- t\r\n";
    for (int i = 0; i < 300; ++i) text += "title " + std::to_string(i) + "\r\n";
    text += "-BODY- b\r\nlast\r\n-END-\r\n";
    dir.put("r.txt", text);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    // One tag line, 300 title lines, the BODY line and "last"; the separator is not counted.
    EXPECT_EQ(r->numLines(), 303);
    QelTextBuffer b(256);
    EXPECT_EQ(r->seekField(2), 1);
    ASSERT_EQ(r->readLine(b), 2);
    // The line ends in a single line feed although the file has two bytes there. A mark computed
    // from the shortened lines would drift by one byte per line and land inside some other line.
    EXPECT_EQ(str(b), "       b\n");
    EXPECT_EQ(r->seekLine(0, 200), 200);  // from the mark of line 127
    ASSERT_EQ(r->readLine(b), 1);
    EXPECT_EQ(str(b), "title 199\n");
    r->unlink();
}

TEST_F(StddocTest, ATruncatedFileOrAMissingOneIsAnErrorNotACrash) {
    dir.put("t.txt", "-TITLE- cut off in the midd");
    QelStddoc* r = record("t.txt");
    ASSERT_NE(r, nullptr);
    auto got = lines(r);
    ASSERT_EQ(got.size(), 1u);
    // The last line counts in full even without a line end: 7 for the tag, 1 blank and 19 of text.
    EXPECT_EQ(r->textLength(), 27);
    r->unlink();
    EXPECT_EQ(record("missing.txt"), nullptr);
    // A missing file gives a null record and one message of each number, while an empty file opens
    // and simply has no lines.
    EXPECT_EQ(countOf(2470), 1);
    EXPECT_EQ(countOf(4139), 1);
    dir.put("empty.txt", "");
    r = record("empty.txt");
    ASSERT_NE(r, nullptr);
    QelTextBuffer b(64);
    EXPECT_EQ(r->readLine(b), 0);
    EXPECT_EQ(r->numLines(), 0);
    r->unlink();
}

TEST_F(StddocTest, ClaimsByKeysAndByProbingTheFile) {
    dir.put("r.txt", kExample);
    dir.put("plain.txt", "no separator here\n");
    // A match on the keys alone scores 3, and finding the separator in the file scores 2. A
    // different class name scores 0 even though r.txt would pass the probe.
    struct Case {
        const char* cls;
        const char* app;
        const char* container;
        long level;
        long score;
    } cases[] = {
        {"QelStddoc", "VK Standard Format", "", 3, 3},
        {"QelStddoc", "VK Standard Format", "", 4, 0},
        {"QelStddoc", "", "", 1, 3},
        {"QelStddoc", "", "", 2, 0},
        {"QelAsciiRecord", "", "r.txt", 0, 0},
        {"", "", "r.txt", 0, 2},
        {"", "", "plain.txt", 0, 0},
        {"", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        QelRecordKeys k(eh);
        k.setClass(c.cls, static_cast<long>(std::strlen(c.cls)));
        k.setApp(c.app, static_cast<long>(std::strlen(c.app)));
        k.setCntnr(c.container, static_cast<long>(std::strlen(c.container)));
        EXPECT_EQ(stddocCanInstantiate(eh, db, k, c.level), c.score) << c.cls << "|" << c.app << "|" << c.container;
        if (c.score > 0) {
            // The keys are also an output: a claim fills in the application name, even where it
            // was given empty.
            EXPECT_STREQ(k.appKey, "VK Standard Format");
        }
    }
    // The class search prefers this class (3, or 2 by probing) to plain files (1).
    QelRecordKeys k = keysFor("r.txt");
    QelRecordClass* c = QelRecordClass::FindRecordClass(eh, db, k);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->hasName("QelStddoc"));
    // The search writes the class it found into the keys, which is what later calls use to make
    // the record.
    EXPECT_STREQ(k.classKey, "QelStddoc");
    QelRecordKeys p = keysFor("plain.txt");
    c = QelRecordClass::FindRecordClass(eh, db, p);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->hasName("QelAsciiRecord"));
}

TEST_F(StddocTest, ShutdownWaitsForTheLastRecord) {
    dir.put("r.txt", kExample);
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    // With a record still open the shutdown is refused with one message and the cache stays, so
    // the record can still be used and unlinked. Only then does a second call succeed.
    EXPECT_EQ(stddocShutdown(eh, db), 0);
    EXPECT_EQ(countOf(46), 1);
    EXPECT_TRUE(qelStddocCacheExists());
    r->unlink();
    EXPECT_EQ(stddocShutdown(eh, db), 1);
    EXPECT_FALSE(qelStddocCacheExists());
}

TEST_F(StddocTest, DisplayAndTitleViewsStandOnTheRecordItself) {
    dir.put("r.txt", kExample);
    QelRecordKeys k = keysFor("r.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    QelViewableMixin* v = stack(k, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_TITLE_POL");
    ASSERT_NE(v, nullptr);
    auto got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 1u);
    // Of the two fields only TITLE is a title field, and its text arrives without the eight
    // leading blanks that the record itself gives.
    EXPECT_EQ(got[0], (std::pair<long, std::string>(1, "Annual report\n")));
    v->unlink();
}

TEST_F(StddocTest, ProtectedLinesAreDecodedBeforeTheyAreRead) {
    std::string stored = kExample;
    size_t at = 0;
    // The sample ends with a line feed, so find succeeds on every pass and the loop stops exactly
    // at the end of the string.
    while (at < stored.size()) {  // each line transformed, its line end kept
        size_t end = stored.find('\n', at);
        QelDbEncrypter::obfuscate(reinterpret_cast<unsigned char*>(&stored[at]), static_cast<long>(end - at));
        at = end + 1;
    }
    dir.put("p.txt", stored);
    QelDbEncrypter enc(eh);
    // The encrypter is a local object passed by pointer, and the record is unlinked before it goes
    // out of scope.
    QelStddoc* r = record("p.txt", 0, 0, false, &enc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->isEncrypted(), 1);
    auto got = lines(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (std::pair<long, std::string>(2, "The year began well.\n")));
    r->unlink();
}

// Both strings must be in place before the classes are registered, so they are given through
// settings(), which SetUp reads first. String 29 names the separator; its first 19 characters are
// "A_SEPARATOR_LONGER_", the form used in the test file.
class PrivatePoolTest : public StddocTest {
    std::map<long, std::string> settings() const override { return {{6, ",4"}, {29, "A_SEPARATOR_LONGER_THAN_19"}}; }
};

TEST_F(PrivatePoolTest, PrivatePoolsAndALongSeparatorCutTo19) {
    dir.put("r.txt", "-TITLE- t\n-A_SEPARATOR_LONGER_-\nafter\n");
    QelStddoc* r = record("r.txt");
    ASSERT_NE(r, nullptr);
    auto got = lines(r);
    ASSERT_EQ(got.size(), 1u);  // the cut name ends the record
    r->unlink();
    // The probe compares the whole string, so the cut form is no separator there.
    QelRecordKeys k = keysFor("r.txt");
    EXPECT_EQ(stddocCanInstantiate(eh, db, k, 0), 0);
}

}  // namespace
