// Document headers of the four kinds through the C calls: the node path in
// a hierarchy, the title view, the container key and a record of a header
// file, each line NUL-terminated within the caller's capacity; a database
// without a provider; the provider made from the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env_support.h"
#include "library/docheader.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "storage/diskarray.h"

using envtest::heirLine;

namespace {

// A title view over fixed lines: (field, text) pairs; counts its releases.
class FakeTitle : public QelTextLinesMixin {
public:
    // The counter belongs to the caller and is written in the destructor, so it must outlive the
    // view.
    FakeTitle(std::vector<std::pair<long, std::string>> lines, int* released)
        : lines_(std::move(lines)), released_(released) {}
    ~FakeTitle() override { ++*released_; }
    QelViewableMixin* asProtocol(const char*, const char*) override { return nullptr; }
    const char* getProtocolPolicyPairs() override { return "QEL_TEXT_LINES_PROTOCOL/QEL_TITLE_POL"; }
    // The cast comes before the change to void*, so the caller gets the address of the very base
    // class it will cast back to.
    void* protocolInterface(const char* p) override {
        return std::strcmp(p, kQelTextLinesProtocol) == 0 ? static_cast<QelTextLinesMixin*>(this) : nullptr;
    }
    void* dbhandle() override { return nullptr; }
    long docid() override { return 0; }
    // Rewinds to the first line; this is what lets one view serve a second seek to the same
    // document.
    int reset() override {
        at_ = 0;
        return 1;
    }
    int allFields() override { return 1; }
    // Copies as much of the line as the buffer takes and moves on, so the rest of a long line is
    // lost. The answer is the line's field number, or 0 after the last line; a line stored with
    // field 0 therefore looks like the end.
    long readLine(QelTextBuffer& out) override {
        if (at_ >= lines_.size()) return 0;
        const std::string& t = lines_[at_].second;
        const long n = std::min<long>(static_cast<long>(t.size()), out.size());
        std::memcpy(out.data(), t.data(), static_cast<size_t>(n));
        out.length(n);
        return lines_[at_++].first;
    }
    long seekLine(long, long) override { return -1; }
    long tellLine() override { return static_cast<long>(at_); }
    int seekField(long) override { return 0; }
    long nextField() override { return 0; }
    long numFieldLines(long) override { return 0; }
    long numLines() override { return static_cast<long>(lines_.size()); }
    long textLength(long) override { return 0; }
    long textLength() override { return 0; }
    long tellField() override { return 0; }
    long tellByte() override { return 0; }
    int hardCr() override { return 1; }
    long width() override { return 256; }
    int setWidth(long) override { return 1; }
    int showLabels(int) override { return 1; }

private:
    std::vector<std::pair<long, std::string>> lines_;
    size_t at_ = 0;
    int* released_;
};

// The records the header kinds read: container keys and title views by
// document number.
class FakeRecords : public QelDbRecordAccess {
public:
    std::map<long, std::string> keys;
    std::map<long, std::vector<std::pair<long, std::string>>> titles;
    // One entry for each view asked for, failed requests included, so its size shows whether a
    // view was used again.
    std::vector<std::string> asked;
    int released = 0;
    QelViewableMixin* openRecordView(long document, const char* protocol, const char* policy) override {
        asked.push_back(std::string(protocol) + " " + policy);
        auto it = titles.find(document);
        return it == titles.end() ? nullptr : new FakeTitle(it->second, &released);
    }
    // The keys are reset first, so nothing from an earlier use of the object stays beside the new
    // container key.
    int getRecordKeys(long document, QelRecordKeys& k) override {
        auto it = keys.find(document);
        if (it == keys.end()) return 0;
        k.reset();
        return k.setCntnr(it->second.data(), static_cast<long>(it->second.size()));
    }
};

class DocHeaderTest : public envtest::EnvTest {
protected:
    void SetUp() override {
        envtest::EnvTest::SetUp();
        db->setRecordAccess(&records);
    }
    void TearDown() override {
        // The provider goes first, while the records are still there: a title view it holds counts
        // its release in them.
        db->setHeaderProvider(nullptr);
        db->setRecordAccess(nullptr);
        envtest::EnvTest::TearDown();
    }
    // The provider is handed to the database and not deleted here, unlike those a test keeps to
    // itself. A failed assertion leaves this function, not the test that called it.
    void use(long kind, const char* file = "") {
        QelDocHeader* p = makeDocHeader(db->errHandler(), db, kind, file);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->created());
        db->setHeaderProvider(p);
    }
    // Every line of the document's header, with the capacity.
    std::vector<std::string> lines(long document, long capacity = 200) {
        std::vector<std::string> out;
        // A failed seek gives this text, so an empty result means that the seek went well but the
        // header had no line.
        if (sSeekToDocHdrDB(db, document) != 1) return {"<no seek>"};
        std::vector<char> buf(static_cast<size_t>(capacity) + 8, 'X');
        // The bound of 20 stops a header that never ends. A negative answer ends the loop; 0 would
        // still count as a line.
        for (int i = 0; i < 20; ++i) {
            long r = sGetDocHdrLineDB(db, 0, buf.data(), capacity);
            if (r < 0) break;
            const char* end = static_cast<const char*>(std::memchr(buf.data(), 0, static_cast<size_t>(capacity)));
            EXPECT_NE(end, nullptr) << "a line without its NUL within the capacity";
            if (!end) break;
            EXPECT_EQ(buf[static_cast<size_t>(capacity)], 'X') << "written past the capacity";
            out.emplace_back(buf.data());
        }
        return out;
    }
    FakeRecords records;
};

// For a string of spaces the search gives npos, and npos + 1 wraps to 0, so the result is empty.
std::string trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

}  // namespace

TEST_F(DocHeaderTest, ContainerKeyKindGivesOneLineCutToTheCapacity) {
    records.keys[5] = "docs/report.txt";
    records.keys[6] = std::string(240, 'k');  // a key that fills its whole area
    use(2);
    EXPECT_EQ(lines(5), std::vector<std::string>{"docs/report.txt"});
    // Five bytes less the NUL leave four: docs.
    EXPECT_EQ(lines(5, 5), std::vector<std::string>{"docs"});
    // There is room for the NUL alone; the call still gives a line, an empty one.
    EXPECT_EQ(lines(5, 1), std::vector<std::string>{""});
    // A key of 240 bytes has no NUL in its area, so its end has to come from the length. With a
    // capacity of 240 the last letter gives way to the NUL.
    EXPECT_EQ(lines(6, 500), std::vector<std::string>{std::string(240, 'k')});
    EXPECT_EQ(lines(6, 240), std::vector<std::string>{std::string(239, 'k')});
    // Keys that cannot be read: no line, message 98.
    sent().clear();
    EXPECT_TRUE(lines(7).empty());
    EXPECT_TRUE(sent().internalHas(98));
    // This kind can follow a reopen and answers 1; the hierarchy and file kinds answer 0.
    EXPECT_EQ(db->headerProvider()->reopen(), 1);
}

TEST_F(DocHeaderTest, HierarchyKindShowsTheNodePathFromItsStartingLevel) {
    // Levels 1..6, the document 40 in the childless level-6 node.
    std::string src;
    // Each level lies inside the one above: level l runs from 30 + l to 50 - l, so level 6 covers
    // 36 to 44 and holds document 40.
    for (int l = 1; l <= 6; ++l) src += heirLine(l, "Level " + std::to_string(l), 30 + l, 50 - l);
    src += heirLine(1, "Short", 60, 61) + heirLine(2, "Leaf", 60, 60);
    ASSERT_EQ(build("h.hir", src), 8);
    use(0, "h.hir");
    EXPECT_EQ(db->headerProvider()->reopen(), 0);

    std::vector<std::string> got = lines(40);
    ASSERT_EQ(got.size(), 3u);  // find gives 7: levels 4, 5 and 6
    EXPECT_EQ(trimmed(got[0]), "Level 4");
    EXPECT_EQ(trimmed(got[2]), "Level 6");
    got = lines(60);  // a node of its own at level 2: from level 1
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(trimmed(got[0]), "Short");
    EXPECT_EQ(trimmed(got[1]), "Leaf");
    // The capacity holds for each line by itself: three letters and the NUL.
    EXPECT_EQ(lines(60, 4), (std::vector<std::string>{"Sho", "Lea"}));
    EXPECT_EQ(sSeekToDocHdrDB(db, 99), 0);  // no node holds it
    char buf[8];
    // The failed seek leaves no header, so lines of document 60 cannot be read on.
    EXPECT_EQ(sGetDocHdrLineDB(db, 0, buf, sizeof buf), -1);

    // Missing hierarchy, and a name outside the folder: no provider.
    sent().clear();
    QelDocHeader* missing = makeDocHeader(db->errHandler(), db, 0, "none.hir");
    ASSERT_NE(missing, nullptr);
    // A missing file still gives an object, marked as not created, which the caller must delete. A
    // name that leads out of the folder gives null instead, so both have to be checked.
    EXPECT_FALSE(missing->created());
    delete missing;
    EXPECT_TRUE(envtest::Sent::has(sent().warn, "Header file"));
    EXPECT_EQ(makeDocHeader(db->errHandler(), db, 0, "../h.hir"), nullptr);
}

TEST_F(DocHeaderTest, TitleKindReadsTheTitleViewFromItsFirstLine) {
    // The third line has field 0, which ends the header after two lines.
    records.titles[3] = {{4, "A title"}, {4, "that goes on"}, {0, ""}};
    use(1);
    EXPECT_EQ(lines(3), (std::vector<std::string>{"A title", "that goes on"}));
    ASSERT_EQ(records.asked.size(), 1u);
    EXPECT_EQ(records.asked[0], "QEL_TEXT_LINES_PROTOCOL QEL_ASCII_POL/QEL_TITLE_POL");
    // The same document again: the view rewinds, it is not made anew.
    EXPECT_EQ(lines(3), (std::vector<std::string>{"A title", "that goes on"}));
    EXPECT_EQ(records.asked.size(), 1u);
    char buf[64];
    ASSERT_EQ(sSeekToDocHdrDB(db, 3), 1);
    // The 4 comes from the pair above and not from the capacity, which happens to be the same.
    EXPECT_EQ(sGetDocHdrLineDB(db, 0, buf, 4), 4);  // the field number
    EXPECT_STREQ(buf, "A t");
    // Close ends the header and releases the view.
    EXPECT_EQ(sCloseDocHdrDB(db), 1);
    // One release for all the seeks above, as they shared one view.
    EXPECT_EQ(records.released, 1);
    EXPECT_EQ(sGetDocHdrLineDB(db, 0, buf, sizeof buf), -1);
    // A document without a title view.
    sent().clear();
    // Here the seek itself fails, while the container key kind seeks well and then has no line.
    EXPECT_EQ(sSeekToDocHdrDB(db, 8), 0);
    EXPECT_TRUE(sent().internalHas(99));
}

TEST_F(DocHeaderTest, FileKindGivesTheRecordNumberedLikeTheDocument) {
    std::string bytes(QelDiskArray::kBanner);
    // The banner is filled up to 60 bytes and the three numbers take 10 bytes each with their line
    // ends, so the records start at 60 + 30 = 90. The numbers say just that: start 90, record
    // length 10, 3 records.
    bytes.resize(60, '\0');
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%9d\n%9d\n%9d\n", 90, 10, 3);
    bytes += numbers;
    bytes += "first.....second....third.....";
    dir.put("hdr.dat", bytes);
    use(3, "hdr.dat");
    EXPECT_EQ(db->headerProvider()->reopen(), 0);
    // Records count from 1, so document 2 is at 90 + 10 = 100 and gives its full ten bytes, filler
    // included.
    EXPECT_EQ(lines(2), std::vector<std::string>{"second...."});
    EXPECT_EQ(lines(3, 6), std::vector<std::string>{"third"});  // cut to the capacity
    // Numbers outside 1 to 3 seek well but give no line.
    EXPECT_TRUE(lines(4).empty());
    EXPECT_TRUE(lines(0).empty());

    sent().clear();
    QelDocHeader* missing = makeDocHeader(db->errHandler(), db, 3, "none.dat");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->created());
    delete missing;
    EXPECT_TRUE(envtest::Sent::has(sent().warn, "Header file"));
    // A file without the banner ends as a missing one does, not created, but with message 94.
    dir.put("junk.dat", "not an array");
    missing = makeDocHeader(db->errHandler(), db, 3, "junk.dat");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->created());
    delete missing;
    EXPECT_TRUE(sent().internalHas(94));
}

TEST_F(DocHeaderTest, WithoutAProviderEveryCallAnswersZero) {
    char buf[16];
    sent().clear();
    // Without a provider the line call answers 0, where a provider that has no line answers -1.
    EXPECT_EQ(sSeekToDocHdrDB(db, 1), 0);
    EXPECT_EQ(sGetDocHdrLineDB(db, 0, buf, sizeof buf), 0);
    EXPECT_EQ(sCloseDocHdrDB(db), 0);
    EXPECT_TRUE(envtest::Sent::has(sent().warn, "Database db has no document header"));
    // An unknown kind makes none.
    EXPECT_EQ(makeDocHeader(db->errHandler(), db, 4, ""), nullptr);
    EXPECT_TRUE(sent().internalHas(90));
}

TEST_F(DocHeaderTest, TheProviderIsMadeFromTheHeaderSetting) {
    dir.put("db.def", "TITLE [TDS]\nheader = keys\n");
    VekMsg* m = db->makeHeaderProvider();
    // A null message means success; otherwise its error code is shown.
    ASSERT_EQ(m, nullptr) << m->errorCode();
    ASSERT_NE(dynamic_cast<QelKeysDocHeader*>(db->headerProvider()), nullptr);
    records.keys[2] = "two.txt";
    EXPECT_EQ(lines(2), std::vector<std::string>{"two.txt"});

    // A hierarchy outside the folder makes none; the old provider stays.
    dir.put("db.def", "TITLE [TDS]\nheader = hierarchy ../x.hir\n");
    m = db->makeHeaderProvider();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kDbNoHeaderProvider);
    // The cast shows that the container key provider made above is still in place after the
    // failure.
    EXPECT_NE(dynamic_cast<QelKeysDocHeader*>(db->headerProvider()), nullptr);
}

TEST_F(DocHeaderTest, ReinitialisationReportsAProviderThatCannotFollow) {
    ASSERT_EQ(build("h.hir", heirLine(1, "Top", 1, 9)), 1);
    use(0, "h.hir");
    sent().clear();
    // The database is reinitialised and answers 1 although the hierarchy provider cannot reopen;
    // message 9001 is the one sign of it.
    EXPECT_EQ(db->reinitialize(), 1);
    EXPECT_TRUE(sent().internalHas(9001));
    EXPECT_NE(db->headerProvider(), nullptr);  // kept
    use(2);
    sent().clear();
    // The container key kind reopens, so the same call passes without the message.
    EXPECT_EQ(db->reinitialize(), 1);
    EXPECT_FALSE(sent().internalHas(9001));
}
