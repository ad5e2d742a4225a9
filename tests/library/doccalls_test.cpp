// Document access through the C calls, over a new database whose documents
// are plain-text files of its folder, opened through the record and view
// classes: reading a document back line by line within the caller's
// capacity, the line position, finding a line on canonized text, copying
// the raw bytes, containers and storage keys, and what every
// line call answers without a current document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env_support.h"
#include "qel/vekerror.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"
#include "storage/namefile.h"
#include "support/trouble_recorder.h"

namespace {

// Documents by number: the file (of the database's folder) each one is.
class FileRecords : public QelDbRecordAccess {
public:
    explicit FileRecords(iDB* db) : db_(db) {}
    // A document number without an entry here has no record: openRecordView then answers null and
    // getRecordKeys 0, which is how the tests get a document that cannot be opened.
    std::map<long, std::string> files;
    std::vector<std::pair<long, std::string>> stored;  // setRecordKeys: document, record key
    // The answer setRecordKeys gives, set by a test: 1 for stored, 0 for not stored, -1 for stored
    // wrongly.
    int storeAnswer = 1;

    // Makes the record first and then asks the view class for a view on it. The reference from
    // make is given up here whether or not a view came out, so a failed view does not leave the
    // record behind.
    QelViewableMixin* openRecordView(long document, const char* protocol, const char* policy) override {
        QelViewableMixin* record = make(document);
        if (!record) return nullptr;
        QelViewableMixin* v = QelViewClass::CreateViewOn(db_->errHandler(), protocol, policy, record);
        record->unlink();
        return v;
    }
    // The keys come from the record itself and not from the files map, so they carry the class key
    // as well as the container key.
    int getRecordKeys(long document, QelRecordKeys& keys) override {
        QelViewableMixin* record = make(document);
        if (!record) return 0;
        const int ok = qelRecordOf(record)->storageKeys(keys);
        record->unlink();
        return ok;
    }
    // Notes the record key by its length, since it need not end in a NUL. The files map stays as
    // it is, so a later getRecordKeys does not show the change.
    int setRecordKeys(long document, const QelRecordKeys& keys) override {
        stored.emplace_back(document, std::string(keys.recordKey, static_cast<size_t>(keys.recordLength)));
        return storeAnswer;
    }

private:
    // Gives a record the caller must unlink, or null for an unknown number or a file no record
    // class is found for. The class lookup has to succeed before the instance is made from the
    // same keys. The container length is that of the name without its NUL.
    QelViewableMixin* make(long document) {
        auto it = files.find(document);
        if (it == files.end()) return nullptr;
        QelRecordKeys keys(db_->errHandler());
        keys.setCntnr(it->second.c_str(), static_cast<long>(it->second.size()));
        if (!QelRecordClass::FindRecordClass(db_->errHandler(), db_, keys)) return nullptr;
        return QelRecordClass::MakeInstance(db_->errHandler(), keys, db_, document, nullptr);
    }
    iDB* db_;
};

// The code is narrowed to the element type of the recorded list, so both sides are compared as
// 32-bit values.
long countOf(const std::vector<int32_t>& codes, long code) {
    return static_cast<long>(std::count(codes.begin(), codes.end(), static_cast<int32_t>(code)));
}

// Reads in binary mode and appends by count, so NULs and line ends survive. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string fileBytes(const std::string& name) {
    std::string out;
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

const char kText[] =
    "The quick brown fox\n"
    "jumps over the lazy dog.\n"
    "A cat sat on the mat\n"
    "and the dog did not mind.\n";

// Gives each test a fresh environment with one database, docs, in a scratch folder, and document 7
// as the one known document. Tests add further files and numbers themselves.
class DocCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        envtest::Sent::now().clear();
        env = envtest::startEnvironment(dir.path());
        ASSERT_NE(env, nullptr);
        sDBSTATUStag st{};
        std::snprintf(st.name, sizeof st.name, "docs");
        std::snprintf(st.path, sizeof st.path, "%s", dir.file("docs").c_str());
        ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
        db = st.db;
        // The fixture keeps this object and deletes it itself; the database is handed the bare
        // pointer and has to let go of it first.
        records = new FileRecords(db);
        db->setRecordAccess(records);
        dir.put("a.txt", kText);
        records->files[7] = "a.txt";
    }
    // The current document is closed while the record access is still set, then the access is
    // taken away, and the object is deleted after the environment has ended. The checks on db and
    // env cover a SetUp that stopped early. A test may have closed the database already; its
    // handle is still used here.
    void TearDown() override {
        if (db) {
            (void)sCloseDocDB(db);
            db->setRecordAccess(nullptr);
        }
        if (env) sQuit(env);
        delete records;
    }
    // Reads one piece of the current document and checks the buffer on the way. Eight spare bytes
    // follow the stated capacity, and the first of them must still be X afterwards. A negative
    // answer becomes the text <end>, which no test document contains; the field number goes out
    // through the pointer.
    std::string line(long capacity = 256, long* field = nullptr) {
        std::vector<char> buf(static_cast<size_t>(capacity) + 8, 'X');
        const long f = sGetDocLineDB(db, 0, buf.data(), capacity);
        if (field) *field = f;
        EXPECT_EQ(buf[static_cast<size_t>(capacity)], 'X') << "written past the capacity";
        // This runs before the end is looked at, so a read past the last line must leave a NUL
        // within the capacity too.
        const void* nul = std::memchr(buf.data(), 0, static_cast<size_t>(capacity));
        EXPECT_NE(nul, nullptr) << "no NUL within the capacity";
        if (f < 0) return "<end>";
        return nul ? std::string(buf.data()) : std::string();
    }
    // Joins the pieces from the current line to the end, whatever their size. The bound of 1000
    // reads keeps a position that never moves on from hanging the test.
    std::string all(long capacity = 256) {
        std::string out;
        for (int i = 0; i < 1000; ++i) {
            std::string l = line(capacity);
            if (l == "<end>") break;
            out += l;
        }
        return out;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
    FileRecords* records = nullptr;
};

TEST_F(DocCallsTest, SeekThenReadReproducesTheFileAndFillsTheRecord) {
    sDOCtag doc;
    // The fill is not zero, so a field the call leaves alone cannot pass for one that was set to
    // 0.
    std::memset(&doc, 0x5a, sizeof doc);
    ASSERT_EQ(sSeekToDocDB(db, 7, &doc), 1);
    EXPECT_EQ(doc.docid, 7);
    EXPECT_EQ(doc.db, db);
    EXPECT_EQ(doc.reserved, 0);
    // 92 bytes: the size of the array less its closing NUL.
    EXPECT_EQ(doc.textLength, static_cast<int32_t>(sizeof kText - 1));
    EXPECT_STREQ(doc.classKey, "QelAsciiRecord");
    EXPECT_STREQ(doc.containerKey, "a.txt");
    EXPECT_EQ(doc.containerKey[239], 0) << "the key area is cleared";
    EXPECT_EQ(doc.containerId, 0) << "no container name file entry yet";
    EXPECT_EQ(sTellCurDocid(db), 7);
    EXPECT_EQ(sNumDocLineDB(db, 0), 4);

    long field = 0;
    EXPECT_EQ(line(256, &field), "The quick brown fox\n");
    // The answer of a read is a field number, from 1 up for text, and not a byte count.
    EXPECT_GE(field, 1);
    // Lines count from 0 and the position is the next line to read, so it is 1 after the first
    // line.
    EXPECT_EQ(sTellDocLineDB(db, 0), 1);
    // The first line takes 20 bytes, so the rest of the text starts at offset 20.
    EXPECT_EQ(all(), std::string(kText).substr(20));
    EXPECT_EQ(line(), "<end>");

    // Read again from the start in pieces smaller than a line: each piece
    // at most capacity - 1 bytes, together the whole text.
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    EXPECT_EQ(all(8), kText);
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    // Of the eight bytes one goes to the NUL, which leaves the first seven of the line.
    EXPECT_EQ(line(8), "The qui");
}

// The last two arguments of the seek are origin and offset. Origin 0 counts from the first line, 1
// from the current line and 2 backwards from the end.
TEST_F(DocCallsTest, LinePositionCalls) {
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    // Origin 2 and offset 0: after the last line.
    EXPECT_EQ(sSeekToDocLineDB(db, 0, 2, 0), 1);
    EXPECT_EQ(line(), "<end>");
    // A target before the first line is the first line.
    EXPECT_EQ(sSeekToDocLineDB(db, 0, 1, -100), 1);
    // The position was 4, after the last line, and 4 - 100 = -96 is brought up to 0; the call
    // still answers 1.
    EXPECT_EQ(sTellDocLineDB(db, 0), 0);
    EXPECT_EQ(sSeekToDocLineDB(db, 0, 0, 2), 1);
    EXPECT_EQ(line(), "A cat sat on the mat\n");
    EXPECT_EQ(sSeekToDocLineDB(db, 0, 2, 1), 1);
    EXPECT_EQ(line(), "and the dog did not mind.\n");
    EXPECT_EQ(sSeekToDocLineDB(db, 0, 7, 0), 0) << "an unknown origin";
    EXPECT_GE(sTellDocByteDB(db, 0), 0);
    EXPECT_GE(sTellDocFieldDB(db, 0), 1);

    // A field the document lacks: 0, and the line stays.
    ASSERT_EQ(sSeekToDocLineDB(db, 0, 0, 1), 1);
    EXPECT_EQ(sSeekToDocFieldDB(db, 0, 9), 0);
    EXPECT_EQ(sTellDocLineDB(db, 0), 1);
    EXPECT_EQ(line(), "jumps over the lazy dog.\n");
}

TEST_F(DocCallsTest, FindLineComparesCanonizedTextAndLeavesTheLineToBeRead) {
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    struct Case {
        const char* pattern;
        long from;
        const char* found;  // null: not found
    } const cases[] = {
        {"CAT", 0, "A cat sat on the mat\n"},
        {"the QUICK", 0, "The quick brown fox\n"},   // at the line's start
        {"MAT", 0, "A cat sat on the mat\n"},        // at its end
        {"J", 0, "jumps over the lazy dog.\n"},      // one byte
        {"dog", 2, "and the dog did not mind.\n"},   // from the current line on
        {"dog.", 2, nullptr},
        {"zebra", 0, nullptr},
        {"mind.\n", 0, "and the dog did not mind.\n"},
    };
    for (const Case& c : cases) {
        // Each case sets its own starting line, since the one before has moved the position,
        // either by its hit or by the read after it.
        ASSERT_EQ(sSeekToDocLineDB(db, 0, 0, c.from), 1);
        const long field = sFindDocLineDB(db, 0, c.pattern);
        if (c.found) {
            EXPECT_GE(field, 1) << c.pattern;
            // A hit makes the found line the current one, and the read gives it from its first
            // byte, not from where the pattern stands.
            EXPECT_EQ(line(), c.found) << c.pattern;
        } else {
            EXPECT_EQ(field, -1) << c.pattern;
            EXPECT_EQ(sTellDocLineDB(db, 0), c.from) << "the position is where it was: " << c.pattern;
        }
    }
}

// A pattern of 1 to 255 bytes is searched for. Refusal and a plain miss both answer -1, so the
// recorded message is what tells them apart.
TEST_F(DocCallsTest, FindLineRefusesEmptyAndOverLongPatterns) {
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    TroubleRecorder seen(VekGetErrorContext());
    const std::string longest(255, 'q'), tooLong(256, 'q');
    EXPECT_EQ(sFindDocLineDB(db, 0, ""), -1);
    EXPECT_EQ(sFindDocLineDB(db, 0, nullptr), -1);
    EXPECT_EQ(sFindDocLineDB(db, 0, tooLong.c_str()), -1);
    EXPECT_EQ(countOf(seen.codes, QEL_ERR_FIND_PATTERN), 3);
    // The three refusals are dropped from the record so that the count below belongs to the
    // 255-byte pattern alone.
    seen.codes.clear();
    EXPECT_EQ(sFindDocLineDB(db, 0, longest.c_str()), -1) << "searched, not found";
    EXPECT_EQ(countOf(seen.codes, QEL_ERR_FIND_PATTERN), 0);
    EXPECT_EQ(sTellDocLineDB(db, 0), 0);
}

TEST_F(DocCallsTest, LineCallsWithoutACurrentDocumentFailWithAMessage) {
    TroubleRecorder seen(VekGetErrorContext());
    // The text must survive to the end of the test: without a current document the read does not
    // touch the buffer, not even to put a NUL at its start.
    char buf[64] = "unchanged";
    // Calls that give a number answer -1, and the two seeks within the document answer 0. The nine
    // of them before sTellCurDocid account for the nine messages counted below; 0 from
    // sTellCurDocid is its plain answer when no document has a number.
    auto failures = [&]() {
        EXPECT_EQ(sGetDocLineDB(db, 0, buf, sizeof buf), -1);
        EXPECT_EQ(sTellDocFieldDB(db, 0), -1);
        EXPECT_EQ(sTellDocLineDB(db, 0), -1);
        EXPECT_EQ(sTellDocByteDB(db, 0), -1);
        EXPECT_EQ(sSeekToDocLineDB(db, 0, 0, 0), 0);
        EXPECT_EQ(sSeekToDocFieldDB(db, 0, 1), 0);
        EXPECT_EQ(sNumDocLineDB(db, 0), -1);
        EXPECT_EQ(sFindDocLineDB(db, 0, "cat"), -1);
        EXPECT_EQ(sJmpDocDB(db, 7), -1);
        EXPECT_EQ(sTellCurDocid(db), 0);
    };
    failures();
    EXPECT_EQ(countOf(seen.codes, QEL_ERR_NO_CURRENT_DOC), 9);
    // After sCloseDocDB, after a failed open, and after the close.
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    EXPECT_EQ(sCloseDocDB(db), 1);
    // The same answers again, to show that no line position or number is left over from the closed
    // document.
    failures();
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    envtest::Sent::now().clear();
    // Document 8 has no entry in files. The failed open must also drop document 7, which was
    // current until then, so a caller cannot go on reading the old text by mistake.
    EXPECT_EQ(sSeekToDocDB(db, 8, nullptr), 0);
    EXPECT_TRUE(envtest::Sent::now().internalHas(2510));
    failures();
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    ASSERT_EQ(sCloseDB(db), 1);
    // The handle still answers after its database was closed, with the same failures.
    failures();
    EXPECT_STREQ(buf, "unchanged");
}

TEST_F(DocCallsTest, BufferTooSmallForALineIsRefused) {
    ASSERT_EQ(sSeekToDocDB(db, 7, nullptr), 1);
    // The call is told of three of the four bytes, so the last one shows a write past the
    // capacity.
    char buf[4] = {'X', 'X', 'X', 'X'};
    // Three bytes are refused and four are accepted, as the read at the end of this test shows.
    // The refusal still puts a NUL at the start and leaves the line unread.
    EXPECT_EQ(sGetDocLineDB(db, 0, buf, 3), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[3], 'X');
    EXPECT_EQ(sGetDocLineDB(db, 0, nullptr, 64), -1);
    EXPECT_EQ(sTellDocLineDB(db, 0), 0) << "nothing was read";
    EXPECT_EQ(line(4), "The");
}

TEST_F(DocCallsTest, WriteDocCopiesTheRawBytesUnchanged) {
    std::string raw;
    // Each line holds a NUL and a byte above 127, so copying it as a C string would cut it and a
    // conversion would change it. The lines take 9, 10 or 11 bytes by the digits of i: 10 * 9 + 90
    // * 10 + 200 * 11 = 3190 bytes.
    for (int i = 0; i < 300; ++i) raw += std::string("line ") + std::to_string(i) + '\0' + "\xe9\n";
    dir.put("raw.bin", raw);
    dir.put("empty.txt", "");
    records->files[2] = "raw.bin";
    records->files[3] = "empty.txt";
    struct Case {
        long document;
        std::string expected;
    } const cases[] = {{2, raw}, {3, ""}, {7, kText}};
    for (const Case& c : cases) {
        const std::string out = dir.file("out.bin");
        FILE* f = std::fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(sWriteDoc(db, c.document, f), 1);
        // The stream has to be closed before the file is read back, or bytes still in its buffer
        // would be missing.
        std::fclose(f);
        EXPECT_EQ(fileBytes(dir.file("out.bin")), c.expected) << c.document;
    }
    envtest::Sent::now().clear();
    FILE* f = std::fopen(dir.file("out.bin").c_str(), "wb");
    // The document is not in files, so there is nothing to copy; the call answers 0 and leaves the
    // stream for the caller to close.
    EXPECT_EQ(sWriteDoc(db, 99, f), 0);
    EXPECT_TRUE(envtest::Sent::now().internalHas(2513));
    std::fclose(f);
    // A stream that takes nothing.
    f = std::fopen(dir.file("out.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The stream is open for reading, so the write fails. Both failures answer 0, and the message
    // number tells them apart: 2513 for the document, 2514 for the stream.
    EXPECT_EQ(sWriteDoc(db, 7, f), 0);
    EXPECT_TRUE(envtest::Sent::now().internalHas(2514));
    std::fclose(f);
}

TEST_F(DocCallsTest, ContainerNames) {
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    QelContnrListFile* names = db->nameFile(2);
    ASSERT_NE(names, nullptr);
    // The length 6 takes in the NUL after the five letters, so the name has to be looked up with 6
    // as well. The last argument is the reference count the entry starts with.
    const long id = names->addName("a.txt", 6, 3);
    ASSERT_GT(id, 0);

    sCNTNRtag c;
    std::memset(&c, 'X', sizeof c);
    ASSERT_EQ(sFindCntnrNameDB(db, "a.txt", 6, &c), 1);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.refCount, 3);
    EXPECT_EQ(std::string(c.name, 6), std::string("a.txt", 6));
    EXPECT_EQ(sFindCntnrNameDB(db, "b.txt", 6, &c), 0);
    // The literal has six bytes, so the length must be turned down before the name is read.
    EXPECT_EQ(sFindCntnrNameDB(db, "a.txt", 241, &c), 0) << "longer than a container key";

    std::memset(&c, 'X', sizeof c);
    ASSERT_EQ(sFindCntnrDB(db, id, &c), 1);
    EXPECT_STREQ(c.name, "a.txt");
    EXPECT_EQ(c.refCount, 3);
    std::memset(&c, 'X', sizeof c);
    EXPECT_EQ(sFindCntnrDB(db, id + 5, &c), 0);
    EXPECT_EQ(c.id, id + 5) << "the id is written before the name is asked for";
    // Four bytes of the X fill read as one number: the count was overwritten although no entry was
    // found.
    EXPECT_NE(c.refCount, 0x58585858);
    EXPECT_EQ(sNumCntnrDB(db), 1);

    // A name that fills the whole area has no NUL, and nothing is written
    // past it.
    const std::string full(240, 'k');
    const long fullId = names->addName(full.data(), 240, 1);
    ASSERT_GT(fullId, 0);
    std::memset(&c, 'X', sizeof c);
    ASSERT_EQ(sFindCntnrDB(db, fullId, &c), 1);
    EXPECT_EQ(std::string(c.name, 240), full);
    EXPECT_EQ(c.refCount, 1);
    ASSERT_EQ(sFindCntnrNameDB(db, full.data(), 240, &c), 1);
    EXPECT_EQ(c.id, fullId);

    sCNTNRNAMEtag name{};
    std::snprintf(name.name, sizeof name.name, "renamed.txt");
    EXPECT_EQ(sUpdCntnrDB(t, id, name), 1);
    // The new name is looked up by its 11 letters without a NUL, and it is still the same entry
    // under the same id.
    EXPECT_EQ(sFindCntnrNameDB(db, "renamed.txt", 11, &c), 1);
    EXPECT_EQ(c.id, id);
    std::memset(name.name, 'n', sizeof name.name);  // no NUL within the block
    envtest::Sent::now().clear();
    // Without a NUL the end of the new name is unknown. The call is refused with code 1001, but
    // state 0 means the transaction can go on.
    EXPECT_EQ(sUpdCntnrDB(t, id, name), 0);
    EXPECT_TRUE(envtest::Sent::now().internalHas(199));
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(sUpdCntnrDB(nullptr, id, name), 0);
    // A failed transaction is not made usable again.
    std::snprintf(name.name, sizeof name.name, "again.txt");
    // State 2 marks the transaction as failed. An update that would otherwise be good must be
    // refused and must not set the state back.
    t->state = 2;
    EXPECT_EQ(sUpdCntnrDB(t, id, name), 0);
    EXPECT_EQ(t->state, 2);
    EXPECT_EQ(sFindCntnrNameDB(db, "again.txt", 10, &c), 0);
    // A failed transaction can still be aborted, and has to be, as it is still open.
    EXPECT_GT(sAbortTransDB(t), 0);
}

TEST_F(DocCallsTest, ContainerCountOverTheEnvironmentSkipsClosedDatabases) {
    sDBSTATUStag st{};
    std::snprintf(st.name, sizeof st.name, "other");
    std::snprintf(st.path, sizeof st.path, "%s", dir.file("other").c_str());
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    // Both databases get two names of their own, so the total is 4 with both open and 2 after one
    // is closed.
    for (iDB* d : {db, st.db}) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(d, 1, &code);
        ASSERT_NE(t, nullptr);
        ASSERT_GT(d->nameFile(2)->addName("x", 2, 1), 0);
        ASSERT_GT(d->nameFile(2)->addName("y", 2, 1), 0);
        // The three steps go in this order, each checked, so that the names are committed before
        // they are counted.
        ASSERT_GT(sProcessTransDB(t), 0);
        ASSERT_GT(sReadyCommitTransDB(t), 0);
        ASSERT_GT(sCommitTransDB(t, nullptr), 0);
    }
    // The environment is passed in place of a database; the call then adds up the counts of its
    // open databases.
    iDB* all = reinterpret_cast<iDB*>(env);
    EXPECT_EQ(sNumCntnrDB(all), 4);
    ASSERT_EQ(sCloseDB(st.db), 1);
    EXPECT_EQ(sNumCntnrDB(all), 2);
    EXPECT_EQ(sNumCntnrDB(st.db), 0);
}

TEST_F(DocCallsTest, StorageKeysOfADocument) {
    sSTORAGEKEYtag k;
    std::memset(&k, 'X', sizeof k);
    ASSERT_EQ(sGetDocKeysDB(db, 7, &k), 1);
    // Here the length leaves out the NUL, as make sets it from the size of the string.
    EXPECT_EQ(k.containerLength, 5);
    EXPECT_STREQ(k.containerKey, "a.txt");
    EXPECT_EQ(k.containerKey[239], 0);
    EXPECT_EQ(k.classLength, 14);
    EXPECT_EQ(k.recordLength, 8);
    EXPECT_EQ(sGetDocKeysDB(db, 8, &k), 0);

    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    sSTORAGEKEYtag change{};
    std::memcpy(change.recordKey, "R1", 2);
    change.recordLength = 2;
    std::memcpy(change.containerKey, "ignored", 7);
    change.containerLength = 7;
    EXPECT_EQ(sUpdDocKeysDB(t, 7, change), 1);
    ASSERT_EQ(records->stored.size(), 1u);
    // The two bytes arrive by their length; the area behind them is not part of the key.
    EXPECT_EQ(records->stored[0], std::make_pair(7L, std::string("R1")));

    // The answer column is what the record access will say. In the first two rows it would say
    // stored, so their failure, code 1002, has another cause. Code 1001 means the store itself did
    // not succeed, and of those two answers -1 alone puts the transaction into state 2.
    struct Case {
        long document;
        int answer;
        int32_t recordLength;
        int32_t code, state;
    } const cases[] = {
        {8, 1, 2, 1002, 0},    // the document's keys cannot be read
        {7, 1, 233, 1002, 0},  // a record key longer than its area
        {7, 0, 2, 1001, 0},    // not stored
        {7, -1, 2, 1001, 2},   // stored wrongly: the transaction fails
    };
    for (const Case& c : cases) {
        // Code and state are set back each time, or a row would see what the one before left
        // there.
        t->code = 1000;
        t->state = 0;
        records->storeAnswer = c.answer;
        change.recordLength = c.recordLength;
        EXPECT_EQ(sUpdDocKeysDB(t, c.document, change), 0);
        EXPECT_EQ(t->code, c.code);
        EXPECT_EQ(t->state, c.state);
    }
    EXPECT_GT(sAbortTransDB(t), 0);
}

TEST_F(DocCallsTest, SeekByStorageKeys) {
    // The class key stays empty, so the record class has to be found from the container key.
    sSTORAGEKEYtag k{};
    std::memcpy(k.containerKey, "a.txt", 5);
    k.containerLength = 5;
    sDOCtag doc;
    std::memset(&doc, 'X', sizeof doc);
    ASSERT_EQ(sSeekToWithStorageKeysDocDB(db, &k, &doc), 1);
    EXPECT_EQ(doc.docid, 0);
    EXPECT_STREQ(doc.containerKey, "a.txt");
    EXPECT_EQ(doc.containerId, 0);
    EXPECT_EQ(line(), "The quick brown fox\n");
    // The document was opened by keys and has no number, so 0 here does not mean that nothing is
    // open: the line above was just read from it.
    EXPECT_EQ(sTellCurDocid(db), 0);

    k.containerLength = 241;
    EXPECT_EQ(sSeekToWithStorageKeysDocDB(db, &k, &doc), 0);
    EXPECT_EQ(sTellDocLineDB(db, 0), -1) << "a failed open leaves no document";
    EXPECT_EQ(sSeekToWithStorageKeysDocDB(db, nullptr, &doc), 0);
}

}  // namespace

namespace {

// A document added through the record calls and read back through the
// database's own record access: the location file, the name files and
// the record classes.
TEST_F(DocCallsTest, DocumentOfTheIndexReadBackThroughTheLocationFile) {
    // With the test's own access taken away, the database reads documents through its own files.
    db->setRecordAccess(nullptr);
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    sSTORAGEKEYtag k{};
    // snprintf returns 5, the length without the NUL, which is what the key length should be.
    k.containerLength = std::snprintf(k.containerKey, sizeof k.containerKey, "a.txt");
    ASSERT_EQ(sAddRecordDB(t, &k), 1);
    ASSERT_GT(sProcessTransDB(t), 0);
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    ASSERT_GT(sCommitTransDB(t, nullptr), 0);

    sDOCtag doc;
    std::memset(&doc, 'X', sizeof doc);
    ASSERT_EQ(sSeekToDocDB(db, 1, &doc), 1);
    EXPECT_EQ(doc.docid, 1);
    EXPECT_STREQ(doc.containerKey, "a.txt");
    // Adding the record also entered its container in the name file; with the test's own record
    // access this id was 0.
    EXPECT_GT(doc.containerId, 0);
    EXPECT_EQ(all(), kText);
    // Reading everything left the position at the end, and a search runs from the current line on,
    // so it has to go back first.
    ASSERT_EQ(sSeekToDocLineDB(db, 0, 0, 0), 1);
    EXPECT_GE(sFindDocLineDB(db, 0, "CAT"), 1);
    EXPECT_EQ(line(), "A cat sat on the mat\n");

    sCNTNRtag c;
    ASSERT_EQ(sFindCntnrDB(db, doc.containerId, &c), 1);
    EXPECT_STREQ(c.name, "a.txt");
    // One document uses the container, hence a count of 1.
    EXPECT_EQ(c.refCount, 1);
    EXPECT_EQ(sNumCntnrDB(db), 1);
    sSTORAGEKEYtag keys;
    ASSERT_EQ(sGetDocKeysDB(db, 1, &keys), 1);
    EXPECT_STREQ(keys.containerKey, "a.txt");
    EXPECT_STREQ(keys.classKey, doc.classKey);

    EXPECT_EQ(sSeekToDocDB(db, 2, &doc), 0) << "no such document";
    EXPECT_EQ(sTellCurDocid(db), 0);

    // The record key and the container's name changed in the database's
    // own files: read back the way the record calls read them.
    t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    // Starts from the keys just read, so the record key is the one thing that differs.
    sSTORAGEKEYtag change = keys;
    change.recordLength = 3;
    std::memcpy(change.recordKey, "R42", 3);
    EXPECT_EQ(sUpdDocKeysDB(t, 1, change), 1);
    EXPECT_EQ(sUpdDocKeysDB(t, 2, change), 0) << "no such document";
    EXPECT_EQ(t->code, 1002);
    // The refused update left 1002 in the transaction; it is put back to 1000 before the work goes
    // on to the commit.
    t->code = 1000;
    sCNTNRNAMEtag name{};
    std::snprintf(name.name, sizeof name.name, "b.txt");
    EXPECT_EQ(sUpdCntnrDB(t, doc.containerId, name), 1);
    ASSERT_GT(sProcessTransDB(t), 0);
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    ASSERT_GT(sCommitTransDB(t, nullptr), 0);
    ASSERT_EQ(sGetDocKeysDB(db, 1, &keys), 1);
    EXPECT_EQ(std::string(keys.recordKey, static_cast<size_t>(keys.recordLength)), "R42");
    EXPECT_EQ(keys.containerLength, 5);
    // The new name shows in the document's keys although the update above still passed a.txt: the
    // container key is read through the name file entry. The folder has no file b.txt, so the keys
    // are read without opening the text.
    EXPECT_STREQ(keys.containerKey, "b.txt");
    EXPECT_STREQ(keys.classKey, doc.classKey);
    ASSERT_EQ(sFindCntnrNameDB(db, "b.txt", 5, &c), 1);
    EXPECT_EQ(c.id, doc.containerId);
    EXPECT_EQ(sFindCntnrNameDB(db, "a.txt", 5, &c), 0);
    // Outside an update transaction nothing is written.
    sTRANSACTIONtag* read = sStartTransDB(db, 0, &code);
    // The checks are skipped if no read transaction is given. One that was given stays open after
    // the refusal and is aborted.
    if (read) {
        EXPECT_EQ(sUpdDocKeysDB(read, 1, keys), 0);
        EXPECT_GT(sAbortTransDB(read), 0);
    }
}

}  // namespace
