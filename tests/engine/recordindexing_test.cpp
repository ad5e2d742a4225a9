// Record indexing over plain files: documents get numbers, their words reach
// the inverted file through the index-contents view, and their names and
// location records are kept in the name and location files, with the names'
// document counts following additions and removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/recordindexing.h"
#include "indexer_support.h"
#include "records/records_support.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "storage/pagemanager.h"

namespace {

using indexer_test::Hit;
using indexer_test::IndexFiles;

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

class RecordIndexingTest : public rectest::RecordsTest {
protected:
    std::vector<QelPlainRecordDatabase::Field> fields() const override { return {{"text", ""}}; }

    void SetUp() override {
        rectest::RecordsTest::SetUp();
        ASSERT_NE(indexer_test::utf8Frame(), nullptr);
        index_.create();
        static const uint32_t classes[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                             4096, 8192, 16384, 32768, 65536, 131072, 524288};
        pm_ = new QelPageManager(names_.file("names").c_str(), classes, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(pm_->result(), nullptr);
        ASSERT_EQ(pm_->start(1), 1);
        locations_ = std::make_unique<QelOrdrdListFile>(eh, pm_, "Location File 2.0", 232, 512, 512, 0);
        ASSERT_EQ(locations_->created(), 1);
        ASSERT_EQ(locations_->start(1, 0), 2);
        const char* fileNames[3] = {"Class Name File 2.0", "Application Name File 2.0", "Container Name File 2.0"};
        const long keyLengths[3] = {100, 100, 240};
        for (int i = 0; i < 3; ++i) {
            nameFiles_[i] = std::make_unique<QelContnrListFile>(eh, pm_, fileNames[i], keyLengths[i], 512, 512, 0, 1);
            ASSERT_EQ(nameFiles_[i]->created(), 1);
        }
        QelRecordIndexFiles& f = files_;
        f.handler = eh;
        f.locations = locations_.get();
        f.classNames = nameFiles_[0].get();
        f.appNames = nameFiles_[1].get();
        f.containerNames = nameFiles_[2].get();
        f.indexerDatabase = index_.database();
        f.settings = indexer_test::smallSettings();
        indexing_ = std::make_unique<QelRecordIndexing>(f);
        rectest::codes().clear();
    }
    void TearDown() override {
        indexing_.reset();
        for (auto& n : nameFiles_) n.reset();
        locations_.reset();
        delete pm_;
        rectest::RecordsTest::TearDown();
    }

    // A plain-file record over a file of the scratch directory.
    QelViewableMixin* record(const std::string& file, const std::string& text, long document = 1) {
        dir.put(file, text);
        QelRecordKeys keys = keysFor(file);
        EXPECT_NE(QelRecordClass::FindRecordClass(eh, db, keys), nullptr);
        QelViewableMixin* r = QelRecordClass::MakeInstance(eh, keys, db, document, nullptr);
        EXPECT_NE(r, nullptr);
        return r;
    }
    long index(const std::string& file, const std::string& text, long document = 0) {
        QelViewableMixin* r = record(file, text, document);
        long got = indexing_->indexRecord(r, document);
        r->unlink();
        return got;
    }
    std::string name(int file, long n) {
        char buf[256];
        long length = sizeof buf;
        if (!nameFiles_[file]->getName(n, buf, length)) return "?";
        return std::string(buf, static_cast<size_t>(length));
    }
    long findName(int file, const std::string& n) {
        return nameFiles_[file]->findNumber(n.data(), static_cast<long>(n.size()));
    }
    std::string location(long document) {
        unsigned char buf[512];
        uint16_t length = 0;
        if (!locations_->read(document, buf, length)) return "";
        return std::string(reinterpret_cast<char*>(buf), length);
    }

    IndexFiles index_;
    ScratchDir names_;
    QelPageManager* pm_ = nullptr;
    std::unique_ptr<QelOrdrdListFile> locations_;
    std::unique_ptr<QelContnrListFile> nameFiles_[3];
    QelRecordIndexFiles files_;
    std::unique_ptr<QelRecordIndexing> indexing_;
};

TEST_F(RecordIndexingTest, ThreeRecordsAreNumberedIndexedAndRegistered) {
    EXPECT_EQ(index("one.txt", "alpha beta gamma"), 1);
    EXPECT_EQ(index("two.txt", "gamma delta"), 2);
    EXPECT_EQ(index("three.txt", "beta\n\nbeta epsilon"), 3);
    EXPECT_EQ(rectest::codes(), std::vector<long>{});
    QelBufferedIndexer* ix = indexing_->indexer();
    EXPECT_EQ(ix->wordsAdded(), 8);
    ASSERT_EQ(indexer_test::codes(ix->process()), "");
    index_.reopen();

    // Inline full list of "beta": document 3 at positions 0 and 1 (its
    // paragraphs 1 and 2), document 1 at position 1.
    EXPECT_EQ(hex(index_.termEntry("beta")), "00 03 03 01 01 00 c1 01 42 01 01");
    // The universal list holds each document's word count.
    EXPECT_EQ(index_.fieldHits(0), (std::vector<Hit>{{3, 1, 3, 1}, {2, 1, 2, 1}, {1, 1, 3, 1}}));
    EXPECT_EQ(index_.inv()->totalPostings(), 8);

    // One class and one application name used by all three; a container
    // name each. Location record of document 2: class 1, application 1,
    // container 2 big-endian, then the 8-byte record key (start 0, length 11).
    long cls = findName(0, "QelAsciiRecord");
    ASSERT_EQ(cls, 1);
    EXPECT_EQ(nameFiles_[0]->getValue(cls), 3);
    EXPECT_EQ(nameFiles_[1]->getValue(1), 3);
    EXPECT_EQ(findName(2, "two.txt"), 2);
    EXPECT_EQ(nameFiles_[2]->getValue(2), 1);
    EXPECT_EQ(hex(location(2)), "01 01 00 00 00 02 00 00 00 00 00 00 00 0b");

    QelRecordKeys keys(eh);
    ASSERT_EQ(indexing_->getRecordKeys(2, keys), 1);
    EXPECT_EQ(std::string(keys.classKey, keys.classLength), "QelAsciiRecord");
    EXPECT_EQ(std::string(keys.appKey, keys.appLength), name(1, 1));
    EXPECT_EQ(std::string(keys.containerKey, keys.containerLength), "two.txt");
    EXPECT_EQ(hex(std::string(keys.recordKey, keys.recordLength)), "00 00 00 00 00 00 00 0b");
    EXPECT_EQ(indexing_->getRecordKeys(4, keys), 0);
}

TEST_F(RecordIndexingTest, ARecordWithNoWordsIsPassedOverAndRegistersNothing) {
    // Nothing of it reached the indexer: 0, not the -1 of a damaged index,
    // and the caller is told it may go on.
    EXPECT_EQ(index("blank.txt", "  \n\n  "), 0);
    EXPECT_TRUE(indexing_->skippedWordless());
    EXPECT_TRUE(std::find(rectest::texts().begin(), rectest::texts().end(),
                          std::string(vkstring(115)) + "\n") != rectest::texts().end());
    EXPECT_EQ(locations_->count(), 0);
    for (auto& n : nameFiles_) EXPECT_EQ(n->count(), 0);
    EXPECT_EQ(indexing_->indexer()->recordsAdded(), 0);
    // The next record still gets number 1.
    EXPECT_EQ(index("one.txt", "alpha"), 1);
    EXPECT_FALSE(indexing_->skippedWordless());
}

TEST_F(RecordIndexingTest, RemovingTheLastDocumentOfANameDropsIt) {
    ASSERT_EQ(index("one.txt", "alpha beta"), 1);
    ASSERT_EQ(index("two.txt", "gamma"), 2);
    long cls = findName(0, "QelAsciiRecord");

    // Removing one of two keeps the shared names with count 1 and drops
    // the removed document's own container name.
    QelViewableMixin* r = record("one.txt", "alpha beta", 1);
    EXPECT_EQ(indexing_->unindexRecord(r, 1), 2);
    r->unlink();
    EXPECT_EQ(nameFiles_[0]->getValue(cls), 1);
    EXPECT_EQ(findName(2, "one.txt"), 0);
    EXPECT_EQ(location(1), "");

    // Without a record the words stay; the registration goes, with the
    // last class name, and the inverted file records that removals were made.
    EXPECT_EQ(indexing_->unindexRecord(nullptr, 2), 1);
    EXPECT_EQ(findName(0, "QelAsciiRecord"), 0);
    for (auto& n : nameFiles_) EXPECT_EQ(n->count(), 0);
    EXPECT_EQ(index_.inv()->removalsRecorded(), 1);
    // A document that is not there is not removed.
    EXPECT_EQ(indexing_->unindexRecord(nullptr, 2), 0);
    EXPECT_EQ(rectest::codes(), std::vector<long>{});

    ASSERT_EQ(indexer_test::codes(indexing_->indexer()->process()), "");
    index_.reopen();
    EXPECT_EQ(index_.termHits("alpha"), std::vector<Hit>{});
    EXPECT_EQ(index_.termHits("gamma"), (std::vector<Hit>{{2, 1, 0, 1}}));
}

// A given number in use is refused before any word is buffered, the highest
// one included; a free one (below or above the highest) is taken.
TEST_F(RecordIndexingTest, AGivenDocumentNumberInUseIsRefusedBeforeIndexing) {
    ASSERT_EQ(index("a.txt", "alpha", 5), 5);
    ASSERT_EQ(index("b.txt", "beta", 2), 2);
    long words = indexing_->indexer()->wordsAdded();
    for (long used : {5L, 2L}) {
        rectest::codes().clear();
        EXPECT_EQ(index("c.txt", "gamma", used), 0) << used;
        EXPECT_EQ(rectest::codes(), std::vector<long>{1910}) << used;
    }
    rectest::codes().clear();
    EXPECT_EQ(index("c.txt", "gamma", -3), 0);
    EXPECT_EQ(rectest::codes(), std::vector<long>{1910});
    EXPECT_EQ(indexing_->indexer()->wordsAdded(), words);
    EXPECT_EQ(findName(2, "c.txt"), 0);
    EXPECT_EQ(index("c.txt", "gamma"), 6);
    EXPECT_EQ(index("d.txt", "delta", 3), 3);
}

// Re-indexing removes the old text's words, adds the new text's and
// registers the document under the new record's keys.
TEST_F(RecordIndexingTest, ReindexingReplacesWordsAndKeys) {
    ASSERT_EQ(index("one.txt", "alpha beta"), 1);
    ASSERT_EQ(indexer_test::codes(indexing_->indexer()->process()), "");
    index_.reopen();
    files_.indexerDatabase = index_.database();
    indexing_ = std::make_unique<QelRecordIndexing>(files_);

    QelViewableMixin* before = record("one.txt", "alpha beta", 1);
    QelViewableMixin* after = record("two.txt", "beta gamma delta", 1);
    EXPECT_EQ(indexing_->reindexRecord(before, after, 1), 1);
    before->unlink();
    after->unlink();
    EXPECT_EQ(rectest::codes(), std::vector<long>{});
    EXPECT_EQ(findName(2, "one.txt"), 0);
    QelRecordKeys keys(eh);
    ASSERT_EQ(indexing_->getRecordKeys(1, keys), 1);
    EXPECT_EQ(std::string(keys.containerKey, keys.containerLength), "two.txt");
    EXPECT_EQ(nameFiles_[0]->getValue(findName(0, "QelAsciiRecord")), 1);

    ASSERT_EQ(indexer_test::codes(indexing_->indexer()->process()), "");
    index_.reopen();
    EXPECT_EQ(index_.termHits("alpha"), std::vector<Hit>{});
    EXPECT_EQ(index_.termHits("beta"), (std::vector<Hit>{{1, 1, 0, 1}}));
    EXPECT_EQ(index_.termHits("delta"), (std::vector<Hit>{{1, 1, 2, 1}}));
    EXPECT_EQ(index_.fieldHits(0), (std::vector<Hit>{{1, 1, 3, 1}}));
    EXPECT_EQ(index_.inv()->totalPostings(), 3);
}

TEST_F(RecordIndexingTest, FailuresAreNumberedAndRegisterNothingFurther) {
    // No record: no view.
    EXPECT_EQ(indexing_->indexRecord(nullptr, 0), 0);
    EXPECT_EQ(rectest::codes(), std::vector<long>{65});
    EXPECT_EQ(locations_->count(), 0);

    // Nothing to unregister.
    rectest::codes().clear();
    EXPECT_EQ(indexing_->removeRecordWords(7), 0);
    EXPECT_EQ(rectest::codes(), std::vector<long>{1924});

    // A name whose document count is already 0 cannot lose one more.
    ASSERT_EQ(index("one.txt", "alpha"), 1);
    ASSERT_EQ(nameFiles_[1]->setValue(1, 0), 1);
    rectest::codes().clear();
    EXPECT_EQ(indexing_->removeRecordWords(1), 0);
    EXPECT_EQ(rectest::codes(), (std::vector<long>{1927, 1925}));

    // Re-indexing without the old record's text, or without a new record.
    QelViewableMixin* r = record("one.txt", "alpha", 1);
    rectest::codes().clear();
    EXPECT_EQ(indexing_->reindexRecord(nullptr, r, 1), 0);
    EXPECT_EQ(indexing_->reindexRecord(r, nullptr, 1), 0);
    EXPECT_EQ(rectest::codes(), (std::vector<long>{70, 70}));
    r->unlink();
}

TEST_F(RecordIndexingTest, ALocationRecordThatDoesNotFitFailsTheRecord) {
    // Six bytes of numbers and the 8-byte record key need 14.
    QelOrdrdListFile narrow(eh, pm_, "Narrow Location File", 13, 512, 512, 0);
    ASSERT_EQ(narrow.created(), 1);
    ASSERT_EQ(narrow.start(1, 0), 2);
    QelRecordIndexFiles f = files_;
    f.locations = &narrow;
    QelRecordIndexing indexing(f);
    QelViewableMixin* r = record("one.txt", "alpha beta");
    EXPECT_EQ(indexing.indexRecord(r, 0), -1);
    r->unlink();
    EXPECT_EQ(rectest::codes(), (std::vector<long>{1921, 1913}));
    EXPECT_EQ(narrow.count(), 0);
}

class RecordIndexingLocksTest : public RecordIndexingTest {
protected:
    void SetUp() override {
        RecordIndexingTest::SetUp();
        files_.settings.perDocumentLocks = true;
        indexing_ = std::make_unique<QelRecordIndexing>(files_);
    }
};

TEST_F(RecordIndexingLocksTest, ADocumentChangesOncePerTransaction) {
    ASSERT_EQ(index("one.txt", "alpha"), 1);
    rectest::texts().clear();
    EXPECT_EQ(indexing_->unindexRecord(nullptr, 1), 0);
    EXPECT_EQ(rectest::codes(), std::vector<long>{2876});
    EXPECT_NE(location(1), "");
    bool warned = false;
    for (const std::string& t : rectest::texts()) warned |= t.find("Document 1 is locked") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(RecordIndexingTest, TheProgressLineIsSilencedByDefault) {
    rectest::texts().clear();
    ASSERT_EQ(index("one.txt", "alpha beta"), 1);
    EXPECT_EQ(rectest::texts(), std::vector<std::string>{});
}

}  // namespace
