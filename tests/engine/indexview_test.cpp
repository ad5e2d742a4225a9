// The index-contents view: pieces of a record handed to the indexer with
// the unfinished word of a piece carried into the next, only indexed fields
// handed over, and a field closed with at end 1 when the text moves on.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "indexer_support.h"
#include "records/indexview.h"
#include "records/recorddatabase.h"

namespace {

using namespace indexer_test;

// A record that hands out fixed pieces, each of one field.
class PieceRecord : public QelObject, public virtual QelViewableMixin, public QelVekRecordMixin {
public:
    PieceRecord(QelRecordDatabase* db, std::vector<std::pair<long, std::string>> pieces)
        : QelObject(nullptr), db_(db), pieces_(std::move(pieces)) {}
    QelViewableMixin* asProtocol(const char*, const char*) override { return nullptr; }
    const char* getProtocolPolicyPairs() override { return "QEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL"; }
    // The cast matters because the class has several bases: the void pointer must point at the
    // QelVekRecordMixin part, not at the start of the object.
    void* protocolInterface(const char* p) override {
        return std::string(p) == kQelVekRecordProtocol ? static_cast<QelVekRecordMixin*>(this) : nullptr;
    }
    void* dbhandle() override { return db_; }
    long docid() override { return 1; }
    // Hands out one piece per call and returns its length in bytes, 0 after the last piece and -1
    // when the buffer does not take the text.
    long readText(QelTextBuffer& buf, long& field, long& offset) override {
        // Field 0 with offset 0 asks for the record from its start, so one record can be read more
        // than once.
        if (field == 0 && offset == 0) next_ = 0;
        if (next_ >= pieces_.size()) return 0;
        const auto& [f, text] = pieces_[next_++];
        buf.clear();
        if (buf.put(text.data(), static_cast<long>(text.size()))) return -1;
        // The cursor goes back to the start so that the reader sees the whole piece.
        buf.atPos(0);
        field = f;
        // The offset adds up over the pieces, whatever their field: 6 after "one tw", 16 after "o
        // three fo".
        offset += static_cast<long>(text.size());
        return static_cast<long>(text.size());
    }
    long textLength(long) override { return 0; }
    long textLength() override { return 0; }
    int hardCr() override { return 0; }
    long width() override { return 0; }

private:
    QelRecordDatabase* db_;
    std::vector<std::pair<long, std::string>> pieces_;
    // Index of the piece that the next readText call hands out.
    size_t next_ = 0;
};

// An indexer that records its calls and, with at end 0, takes the text up
// to its last blank (a word touching the end is left).
class RecordingIndexer : public QelIndexerMixin {
public:
    struct Call {
        long field;
        int atEnd;
        std::string text;  // from the cursor
        bool operator==(const Call& o) const { return field == o.field && atEnd == o.atEnd && text == o.text; }
    };
    std::vector<Call> calls;

    long wordsAdded() override { return 0; }
    long wordsRemoved() override { return 0; }
    long recordsAdded() override { return 0; }
    long recordsRemoved() override { return 0; }
    long addText(uint32_t, uint16_t field, int, int atEnd, QelTextBuffer& text) override {
        // Text before the cursor was taken earlier and is left out of the recorded call.
        std::string s(reinterpret_cast<const char*>(text.data()) + text.atPos(),
                      static_cast<size_t>(text.length() - text.atPos()));
        calls.push_back({field, atEnd, s});
        // At the end the whole rest is taken, otherwise the text up to and including the last
        // blank. From "two three fo" that is 10 bytes, which leaves "fo"; "four" has no blank, so
        // nothing is taken.
        size_t take = atEnd ? s.size() : s.rfind(' ') == std::string::npos ? 0 : s.rfind(' ') + 1;
        // The moved cursor is how the caller learns which part is left over and must come again
        // with the next piece.
        text.atPos(text.atPos() + static_cast<long>(take));
        return 1;
    }
    VekMsg* addNumber(long, uint32_t, uint16_t, int) override { return nullptr; }
    VekMsg* recordAdded(long, uint32_t) override { return nullptr; }
    VekMsg* recordRemoved(uint32_t) override { return nullptr; }
    VekMsg* process() override { return nullptr; }
    VekMsg* beginRecord(long) override { return nullptr; }
    VekMsg* endRecord() override { return nullptr; }
};

class IndexViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        VekMsg* m = nullptr;
        // Three fields, numbered from 1 in the tests. The "N" keeps field "a" out of the index,
        // while the empty settings leave "b" and "c" indexed.
        db_ = std::make_unique<QelPlainRecordDatabase>(
            m, "db", "/tmp/db", std::vector<QelPlainRecordDatabase::Field>{{"a", "N"}, {"b", ""}, {"c", ""}});
        ASSERT_EQ(m, nullptr);
    }
    // The view over the pieces; the view owns the record.
    QelIndexFieldsView* view(std::vector<std::pair<long, std::string>> pieces) {
        auto* record = new PieceRecord(db_.get(), std::move(pieces));
        auto* v = new QelIndexFieldsView(nullptr, record);
        EXPECT_TRUE(v->created());
        return v;
    }
    std::unique_ptr<QelPlainRecordDatabase> db_;
};

// "tw" is left from the first piece and joined with the second to "two three fo"; "fo" and "ur"
// then give "four". No further piece follows, so "four" is handed over once more with at end 1.
TEST_F(IndexViewTest, PiecesCarryTheirUnfinishedWord) {
    QelIndexFieldsView* v = view({{2, "one tw"}, {2, "o three fo"}, {2, "ur"}});
    RecordingIndexer ix;
    EXPECT_EQ(v->indexContents(9, &ix, 0), 1);
    using C = RecordingIndexer::Call;
    EXPECT_EQ(ix.calls, (std::vector<C>{{2, 0, "one tw"}, {2, 0, "two three fo"}, {2, 0, "four"}, {2, 1, "four"}}));
    v->unlink();
}

// Field 1 is not indexed and field 4 lies past the last one, so neither text may reach the
// indexer. "wo" and "rd" belong to different fields and must not be joined to one word.
TEST_F(IndexViewTest, OnlyIndexedFieldsReachTheIndexer) {
    QelIndexFieldsView* v = view({{1, "hidden text"}, {2, "shown wo"}, {3, "rd"}, {4, "past the fields"}});
    EXPECT_EQ(v->isIndexedField(1), 0);
    EXPECT_EQ(v->isIndexedField(2), 1);
    EXPECT_EQ(v->isIndexedField(0), 0);
    EXPECT_EQ(v->isIndexedField(4), 0);
    RecordingIndexer ix;
    EXPECT_EQ(v->indexContents(9, &ix, 1), 1);
    using C = RecordingIndexer::Call;
    // Leaving field 2 closes its unfinished word with at end 1.
    EXPECT_EQ(ix.calls, (std::vector<C>{{2, 0, "shown wo"}, {2, 1, "wo"}, {3, 0, "rd"}, {3, 1, "rd"}}));
    v->unlink();
}

// The first read returns 0, so there is no open field to close, and this still counts as success.
TEST_F(IndexViewTest, AnEmptyRecordCallsNothing) {
    QelIndexFieldsView* v = view({});
    RecordingIndexer ix;
    EXPECT_EQ(v->indexContents(9, &ix, 0), 1);
    EXPECT_TRUE(ix.calls.empty());
    v->unlink();
}

TEST_F(IndexViewTest, AViewNeedsRecordTextAndADatabase) {
    auto* record = new PieceRecord(nullptr, {});
    QelIndexFieldsView v(nullptr, record);
    EXPECT_FALSE(v.created());
    // A view that was not created has not taken over the record, so the test deletes it here.
    delete record;
}

TEST_F(IndexViewTest, AWordCutByThePieceBoundaryIsIndexedOnce) {
    IndexFiles f;
    f.create();
    auto ix = f.indexer(smallSettings());
    ASSERT_TRUE(ix);
    // 8192-byte pieces: "boundary" straddles the first boundary.
    std::string text(8188, ' ');
    // The text keeps its 8188 bytes because five blanks are replaced by five letters. "boundary"
    // therefore starts at 8188 and has four letters on each side of the cut at 8192.
    text.replace(0, 5, "start");
    text += "boundary end";
    std::string first = text.substr(0, 8192), second = text.substr(8192);
    // Checks the setup: if the cut fell between two words, the test would pass without trying the
    // carry.
    ASSERT_EQ(first.substr(8188), "boun");
    QelIndexFieldsView* v = view({{2, first}, {2, second}});
    EXPECT_EQ(v->indexContents(3, ix.get(), 0), 1);
    v->unlink();
    // The words are start, boundary and end. A count of 4 would mean that the two halves were
    // indexed separately.
    EXPECT_EQ(ix->wordsAdded(), 3);
    ASSERT_EQ(codes(ix->recordAdded(3, 3)), "");
    ASSERT_EQ(codes(ix->process()), "");
    f.reopen();
    // Positions run on over the pieces: start is 0, boundary 1 and end 2.
    EXPECT_EQ(f.termHits("boundary"), (std::vector<Hit>{{3, 2, 1, 1}}));
    EXPECT_EQ(f.termHits("boun"), (std::vector<Hit>{}));
    EXPECT_EQ(f.termHits("dary"), (std::vector<Hit>{}));
    EXPECT_EQ(f.termHits("end"), (std::vector<Hit>{{3, 2, 2, 1}}));
}

}  // namespace
