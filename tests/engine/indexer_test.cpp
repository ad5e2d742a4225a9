// The buffered indexer: its buffer size from the memory budget, the early
// flush rule, postings written into the inverted file (entry bytes, the
// universal list, the total), cancelling additions and removals, spilled
// runs and their merges giving the same index as one buffer, and a failure
// that leaves only an abort.
#include <gtest/gtest.h>

#include <random>

#include "indexer_support.h"

namespace {

using namespace indexer_test;

// Bytes become lower-case pairs with a blank between them, so "\x00\xc1" reads "00 c1". Going
// through unsigned char keeps a byte from 0x80 up from giving a negative index into d.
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

// The rows fit the greatest s for which 32 * s * s + 1280 * s stays within the budget, held at
// 599. For s = 1 that is 1312 bytes, so 1311 gives 0; four times the full budget still gives 599.
TEST(IndexerSizing, BufferSizeFollowsTheBudget) {
    const long full = 32L * 599 * 599 + 1280L * 599;
    struct Case {
        long budget, s;
    } cases[] = {
        {full, 599},
        {full - 1, 598},
        {full * 4, 599},
        {32L * 32 * 32 + 1280L * 32, 32},
        {32L * 32 * 32 + 1280L * 32 - 1, 31},
        {1312, 1},
        {1311, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(indexerBufferSize(c.budget), c.s) << c.budget;
}

// The first row just fits the need. The rows after it lower one kind of room by one, or raise the
// record count, to show that a single shortage is enough for a flush. In the last two rows terms
// and pool are ample, so the free postings alone decide.
TEST(IndexerSizing, EarlyFlushRule) {
    QelIndexerSettings st;
    st.avgRecSize = 0;  // unset: 10000
    // words = (10000 + 10000) / 8 = 2500, newTerms = 62, pool 62 * 8 = 496.
    struct Case {
        QelIndexerRoom room;
        long expected;
        bool flush;
    } cases[] = {
        {{2500, 62, 496, 0}, 0, false},
        {{2499, 62, 496, 0}, 0, true},
        {{2500, 61, 496, 0}, 0, true},
        {{2500, 62, 495, 0}, 0, true},
        {{2500, 62, 496, 32764}, 0, true},
        {{2500, 62, 496, 32763}, 0, false},
        // An expected size of 100 000: (100000 + 100000) / 8 = 25000 words.
        {{24999, 1000, 100000, 0}, 100000, true},
        {{25000, 1000, 100000, 0}, 100000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(indexerNeedsFlush(st, c.room, c.expected), c.flush)
            << c.room.freePostings << " " << c.room.freeTerms << " " << c.room.freePoolBytes << " "
            << c.room.records;
}

// With s = 32 the buffer holds 32 * 32 = 1024 postings, while the block setting asks for 131072 /
// 4 = 32768. The factory then returns null and gives the reason through its message argument.
TEST(IndexerSizing, NoBuffersWhenTheMergeBlockDoesNotFit) {
    IndexFiles f;
    f.create();
    QelIndexerSettings st = smallSettings(32);
    st.blockSetting = 131072;  // a block / 4 above 32 * 32 postings
    VekMsg* m = nullptr;
    QelBufferedIndexer* ix = makeBufferedIndexer(f.database(), 0, st, &m);
    EXPECT_EQ(ix, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelIndexerNoMemory);
}

class IndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works without the
        // frame or on files that were not created.
        ASSERT_NE(utf8Frame(), nullptr);
        f_.create();
    }
    IndexFiles f_;
};

// Follows three small documents from text to stored bytes. Lists come back with the highest
// document first and, within a document, by rising position.
TEST_F(IndexerTest, ThreeRecordsGiveHandComputedPostings) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_TRUE(ix);
    EXPECT_EQ(addDocument(*ix, 1, "alpha beta gamma"), 3);
    EXPECT_EQ(addDocument(*ix, 2, "gamma delta"), 2);
    EXPECT_EQ(addDocument(*ix, 3, "beta\n\nbeta epsilon"), 3);
    EXPECT_EQ(ix->wordsAdded(), 8);
    EXPECT_EQ(ix->recordsProcessed(), 3);
    // An empty string from codes() means that process() returned no message. The checks below read
    // the files after reopen(), so they see what was stored and not what the indexer held.
    ASSERT_EQ(codes(ix->process()), "");
    EXPECT_EQ(f_.runFilesLeft(), 0);
    f_.reopen();

    // "beta": document 3 at positions 0 (paragraph 1) and 1 (paragraph 2),
    // document 1 at position 1. Inline full list: type 0, count 3; first
    // hit 03 01 01 00; same document and field, count changed by 1 with
    // position delta 1: 0xC1 01; new document (delta 2), same field, count
    // 1 again: 0x42 01 01.
    EXPECT_EQ(hex(f_.termEntry("beta")), "00 03 03 01 01 00 c1 01 42 01 01");
    // A Hit reads document, field, position, count, and at this level the count is the paragraph
    // number. The second "beta" of document 3 stands after a blank line, hence position 1 and
    // count 2.
    EXPECT_EQ(f_.termHits("beta"), (std::vector<Hit>{{3, 1, 0, 1}, {3, 1, 1, 2}, {1, 1, 1, 1}}));
    EXPECT_EQ(f_.termHits("gamma"), (std::vector<Hit>{{2, 1, 0, 1}, {1, 1, 2, 1}}));
    EXPECT_EQ(f_.termHits("zeta"), (std::vector<Hit>{}));

    // The universal list: each document's word count as its position.
    EXPECT_EQ(f_.fieldHits(0), (std::vector<Hit>{{3, 1, 3, 1}, {2, 1, 2, 1}, {1, 1, 3, 1}}));
    // 3 + 2 + 3 words. The three universal postings are not part of the total, and the universal
    // list is not among the five dictionary entries.
    EXPECT_EQ(f_.inv()->totalPostings(), 8);
    EXPECT_EQ(f_.dictionaryEntries().size(), 5u);
}

TEST_F(IndexerTest, NumbersGoToTheNumericListAndAsZeroFilledWords) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_TRUE(ix);
    // The fourth argument is 0 for an addition and 1 for a removal; the last one is the field,
    // here 2.
    addDocument(*ix, 4, "page 42 of 7", 0, 2);
    addDocument(*ix, 5, "page 42", 0, 2);
    // Value 9 for document 5 in field 300, handed over directly and not found in a text.
    ASSERT_EQ(codes(ix->addNumber(9, 5, 300, 0)), "");
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    // Numeric postings carry the value as the position.
    EXPECT_EQ(f_.fieldHits(2), (std::vector<Hit>{{5, 2, 42, 1}, {4, 2, 7, 1}, {4, 2, 42, 1}}));
    EXPECT_EQ(f_.fieldHits(300), (std::vector<Hit>{{5, 300, 9, 1}}));
    // The word form is filled with zeros to ten digits and keeps its place in the text, position 1
    // in both documents.
    EXPECT_EQ(f_.termHits("0000000042"), (std::vector<Hit>{{5, 2, 1, 1}, {4, 2, 1, 1}}));
}

// The removal repeats the text, field and document of the addition, so its postings meet the same
// keys and positions and cancel. The terms "stay" and "gone" must then leave no dictionary entry,
// not even an empty one.
TEST_F(IndexerTest, AnAdditionAndItsRemovalInOneBufferLeaveNothing) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_TRUE(ix);
    QelTextBuffer a = textOf("stay gone");
    ASSERT_EQ(ix->addText(6, 1, 0, 1, a), 2);
    QelTextBuffer b = textOf("stay gone");
    ASSERT_EQ(ix->addText(6, 1, 1, 1, b), 2);
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    EXPECT_TRUE(f_.dictionaryEntries().empty());
}

// A flush now: the next record is said to be larger than any buffer.
void flushNow(QelBufferedIndexer& ix) {
    // The early flush rule is applied when a record begins, so an enormous expected size empties
    // the buffer before anything of the record arrives. A failed ASSERT leaves this helper but
    // does not stop the calling test.
    ASSERT_EQ(ix.beginRecord(1L << 40), nullptr);
    ASSERT_EQ(ix.endRecord(), nullptr);
}

TEST_F(IndexerTest, RemovedAndReaddedDocumentKeepsOldThenNewCount) {
    {
        // The inner scope destroys the first indexer before the files are reopened for the second
        // update.
        auto ix = f_.indexer(smallSettings());
        addDocument(*ix, 7, "one two three");
        addDocument(*ix, 9, "nine");
        ASSERT_EQ(codes(ix->process()), "");
    }
    f_.reopen();
    ASSERT_EQ(f_.inv()->totalPostings(), 4);
    // A new transaction: document 7's old count comes from the stored
    // universal list; document 8 is added and re-indexed within it, so its
    // old count comes from the record-length set.
    auto ix = f_.indexer(smallSettings());
    // The removal hands over the old text, so that its postings match the stored ones, and comes
    // before the new text of the same document.
    addDocument(*ix, 7, "one two three", 1);
    addDocument(*ix, 7, "one two three four five");
    addDocument(*ix, 8, "a b c d");
    // The flush puts the first addition of document 8 into a run, so its removal below lies in a
    // later buffer and the two meet when the runs are merged.
    flushNow(*ix);
    EXPECT_EQ(ix->flushes(), 1);
    addDocument(*ix, 8, "a b c d", 1);
    addDocument(*ix, 8, "a b c d e f");
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    EXPECT_EQ(f_.fieldHits(0), (std::vector<Hit>{{9, 1, 1, 1}, {8, 1, 6, 1}, {7, 1, 5, 1}}));
    // The 3 old words of document 7 go, its 5 new ones and the final 6 of document 8 come: 12. The
    // first 4 words of document 8 were added and taken back within the update and do not count.
    EXPECT_EQ(f_.inv()->totalPostings(), 4 - 3 + 5 + 6);
    // "two" has the same position in the old and the new text, so taking it away and adding it
    // again must end with exactly one hit.
    EXPECT_EQ(f_.termHits("two"), (std::vector<Hit>{{7, 1, 1, 1}}));
    EXPECT_EQ(f_.termHits("five"), (std::vector<Hit>{{7, 1, 4, 1}}));
    EXPECT_EQ(f_.termHits("f"), (std::vector<Hit>{{8, 1, 5, 1}}));
    EXPECT_EQ(f_.inv()->removalsRecorded(), 2);
}

TEST_F(IndexerTest, AnAddedThenRemovedDocumentLeavesNoUniversalPosting) {
    // The first two events of a buffer, for one document: the removal
    // follows the addition even though its position (1) is below the
    // addition's word count.
    auto ix = f_.indexer(smallSettings());
    addDocument(*ix, 3, "kept words here");
    flushNow(*ix);
    // Five words for document 4, with no text behind them. The flush above makes this the first
    // event of its buffer.
    ASSERT_EQ(codes(ix->recordAdded(5, 4)), "");
    ASSERT_EQ(codes(ix->recordRemoved(4)), "");
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    EXPECT_EQ(f_.fieldHits(0), (std::vector<Hit>{{3, 1, 3, 1}}));
    EXPECT_EQ(f_.inv()->totalPostings(), 3);
}

// Mode 0 keeps field, position and paragraph. Mode 1 sets the count to 1. Mode 2 also sets the
// position to 0, so the two hits of document 2 become one. Mode 3 writes the field as 1 too, which
// turns field 3 of document 1 into 1.
TEST_F(IndexerTest, LevelsKeepWhatTheyAskFor) {
    struct Case {
        long mode;
        std::vector<Hit> hits;
    } cases[] = {
        {0, {{2, 1, 0, 1}, {2, 1, 2, 2}, {1, 3, 1, 1}}},
        {1, {{2, 1, 0, 1}, {2, 1, 2, 1}, {1, 3, 1, 1}}},
        {2, {{2, 1, 0, 1}, {1, 3, 0, 1}}},
        {3, {{2, 1, 0, 1}, {1, 1, 0, 1}}},
    };
    for (const Case& c : cases) {
        // A fresh set of files per mode, since the same two documents are added again.
        IndexFiles f;
        f.create();
        auto ix = f.indexer(smallSettings(), c.mode);
        ASSERT_TRUE(ix);
        addDocument(*ix, 1, "x word", 0, 3);
        addDocument(*ix, 2, "word x\n\nword", 0, 1);
        ASSERT_EQ(codes(ix->process()), "");
        f.reopen();
        EXPECT_EQ(f.termHits("word"), c.hits) << "mode " << c.mode;
    }
}

// A pseudo-random workload over a small vocabulary: additions, removals
// and re-additions across many documents.
void workload(QelBufferedIndexer& ix, unsigned seed) {
    // The standard fixes the sequence of mt19937 for a given seed, so two calls with the same seed
    // give the same documents. The comparison of one buffer with spilled runs rests on this.
    std::mt19937 rng(seed);
    const char* words[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay",
                           "koi", "lark", "mole", "newt", "owl", "pig", "quail", "rat", "seal", "toad"};
    std::vector<std::string> texts(400);
    for (uint32_t d = 1; d < texts.size(); ++d) {
        std::string t;
        int n = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) {
            t += words[rng() % 20];
            t += (rng() % 9 == 0) ? "\n\n" : " ";
            if (rng() % 7 == 0) t += std::to_string(rng() % 50) + " ";
        }
        texts[d] = t;
        addDocument(ix, d, t);
    }
    // Every seventh document from 5 on is removed with the text it was added with. Odd ones then
    // get the text of the document before: 5 comes back with texts[4], while 12 stays removed.
    for (uint32_t d = 5; d < texts.size(); d += 7) {
        addDocument(ix, d, texts[d], 1);
        if (d % 2) addDocument(ix, d, texts[d - 1]);
    }
}

TEST_F(IndexerTest, SpilledRunsGiveTheSameIndexAsOneBuffer) {
    auto one = f_.indexer(smallSettings());
    ASSERT_TRUE(one);
    workload(*one, 11);
    ASSERT_EQ(codes(one->process()), "");
    // The reference must come from a single buffer; had it spilled, the comparison would set
    // merges against merges.
    EXPECT_EQ(one->spilledRuns(), 0);
    f_.reopen();
    const auto expected = f_.dictionaryEntries();
    const std::string universal = f_.fieldEntry(0);
    const int32_t total = f_.inv()->totalPostings();
    ASSERT_GT(expected.size(), 20u);

    struct Case {
        // The buffer size, then the number of runs merged in a tier and in the final merge. The
        // last row gives widths too small to merge with, and the index must still come out the
        // same.
        long s, tier, final;
    } cases[] = {{32, 2, 2}, {32, 4, 5}, {40, 3, 16}, {32, 1, 0}};
    for (const Case& c : cases) {
        IndexFiles f;
        f.create();
        QelIndexerSettings st = smallSettings(c.s);
        st.tierWidth = c.tier;
        st.finalWidth = c.final;
        // With no size given, an average of 50 makes the early flush rule ask for (50 + 50) / 8 =
        // 12 words. The unset average asks for 2500, more than the 1024 postings a buffer of s =
        // 32 holds.
        st.avgRecSize = 50;
        st.avgTermSize = 2;
        auto ix = f.indexer(st);
        ASSERT_TRUE(ix);
        workload(*ix, 11);
        // Checked before process(), so these flushes came from the workload itself and the case
        // really merges runs.
        EXPECT_GT(ix->flushes(), 3) << c.s;
        ASSERT_EQ(codes(ix->process()), "");
        EXPECT_EQ(f.runFilesLeft(), 0);
        f.reopen();
        const auto got = f.dictionaryEntries();
        // Equal sizes, together with each expected key being found below, mean that the two sets
        // of keys are the same.
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [key, data] : expected) {
            auto it = got.find(key);
            ASSERT_NE(it, got.end()) << hex(key);
            // The entries are compared as stored bytes, so a list with the same hits in another
            // stored form would fail too.
            EXPECT_EQ(hex(it->second), hex(data)) << "key " << hex(key) << " s " << c.s << " tier " << c.tier;
        }
        EXPECT_EQ(hex(f.fieldEntry(0)), hex(universal));
        EXPECT_EQ(f.inv()->totalPostings(), total);
    }
}

TEST_F(IndexerTest, TiersMergeRunsOfEqualGeneration) {
    QelIndexerSettings st = smallSettings(32);
    st.tierWidth = 4;
    auto ix = f_.indexer(st);
    ASSERT_TRUE(ix);
    // Each document fills one buffer of 32 * 32 postings exactly; "N" keeps
    // the record from failing when the buffer fills inside it.
    std::string text;
    for (int i = 0; i < 1024; ++i) text += "w" + std::to_string(i % 50) + " ";
    for (uint32_t d = 1; d <= 16; ++d) {
        QelTextBuffer t = textOf(text);
        ASSERT_EQ(ix->addText(d, 1, 0, 1, t), 1024);
        // Four runs of generation 1 have become one of generation 2. After 16 documents four of
        // those have become one of generation 3.
        if (d == 4) {
            EXPECT_EQ(ix->runCount(), 1);
            EXPECT_EQ(ix->runGeneration(0), 2);
        }
    }
    EXPECT_EQ(ix->flushes(), 16);
    ASSERT_EQ(ix->runCount(), 1);
    EXPECT_EQ(ix->runGeneration(0), 3);
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    // "w7" stands at i = 7, 57, ... 1007, which is 21 times in each of the 16 documents.
    EXPECT_EQ(f_.termHits("w7").size(), 16u * 21);
}

TEST_F(IndexerTest, ARecordLargerThanTheBufferFailsWhenUpdatesAreAtomic) {
    auto ix = f_.indexer(smallSettings(32));
    ASSERT_TRUE(ix);
    std::string text;
    for (int i = 0; i < 1100; ++i) text += "v ";
    QelTextBuffer t = textOf(text);
    ASSERT_EQ(ix->beginRecord(static_cast<long>(text.size())), nullptr);
    // 1100 words do not fit into 1024 postings. An atomic record may not be split over two
    // buffers, so the call fails, and process() must then refuse as well.
    EXPECT_EQ(ix->addText(1, 1, 0, 1, t), -1);
    EXPECT_TRUE(ix->failed());
    VekMsg* m = ix->process();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelIndexerFailed);

    QelIndexerSettings st = smallSettings(32);
    st.atomicUpdate = false;
    auto split = f_.indexer(st);
    QelTextBuffer u = textOf(text);
    ASSERT_EQ(split->beginRecord(static_cast<long>(text.size())), nullptr);
    EXPECT_EQ(split->addText(1, 1, 0, 1, u), 1100);
    // Without atomic updates the buffer is flushed after 1024 words and the remaining 76 start the
    // next one.
    EXPECT_EQ(split->flushes(), 1);
}

// An interrupt callback that asks for a stop at its first poll.
long answersYes() { return 1; }

TEST_F(IndexerTest, AnInterruptedAddLeavesOnlyAnAbort) {
    auto ix = f_.indexer(smallSettings(), 0, answersYes);
    ASSERT_TRUE(ix);
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "many ";
    QelTextBuffer t = textOf(text);
    EXPECT_EQ(ix->addText(1, 1, 0, 1, t), -1);
    EXPECT_TRUE(ix->failed());
    // After the failure, adding a record and processing both give the failure code back, and no
    // run file may stay behind.
    VekMsg* added = ix->recordAdded(1024, 1);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->errorCode(), kQelIndexerFailed);
    VekMsg* m = ix->process();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelIndexerFailed);
    EXPECT_EQ(f_.runFilesLeft(), 0);
}

TEST_F(IndexerTest, ParagraphsPastTheCountRangeStayAdditions) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_TRUE(ix);
    std::string text;
    for (int i = 0; i < 33000; ++i) text += "w\n\n";
    QelTextBuffer t = textOf(text);
    ASSERT_EQ(ix->addText(2, 1, 0, 1, t), 33000);
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    std::vector<Hit> hits = f_.termHits("w");
    ASSERT_EQ(hits.size(), 33000u);
    // Index 32766 is word 32767, the last whose paragraph number fits. The later words keep the
    // count 32767 while their positions run on to 32999.
    EXPECT_EQ(hits[32766].count, 32767);
    EXPECT_EQ(hits.back().count, 32767);
    EXPECT_EQ(hits.back().position, 32999);
}

// A buffer numbers its universal events below the field limit and is
// flushed before it reaches it; the next buffer numbers its own from 1,
// so one update takes any number of records.
TEST_F(IndexerTest, MoreRecordsThanABufferNumbersEventsForGoInOneUpdate) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_TRUE(ix);
    constexpr uint32_t kRecords = 33000;
    for (uint32_t d = 1; d <= kRecords; ++d) {
        addDocument(*ix, d, d % 2 ? "odd word" : "word");
        // Failures inside addDocument do not end this test, so the loop stops itself at the first
        // bad record and does not report thousands.
        if (::testing::Test::HasFailure()) FAIL() << "record " << d;
    }
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    const std::vector<Hit> universal = f_.fieldHits(0);
    ASSERT_EQ(universal.size(), kRecords);
    for (uint32_t d : {kRecords, 32767u, 32766u, 32765u, 1u}) {
        // The list runs from the highest document down without gaps, so document d stands at
        // kRecords - d: 33000 at index 0 and 1 at index 32999.
        const Hit& h = universal[kRecords - d];
        EXPECT_EQ(h, (Hit{static_cast<int32_t>(d), 1, d % 2 ? 2 : 1, 1})) << d;
    }
    EXPECT_EQ(f_.termHits("odd").size(), kRecords / 2);
}

// An update without records succeeds and writes neither a term nor a universal list.
TEST_F(IndexerTest, NothingAddedProcessesToNothing) {
    auto ix = f_.indexer(smallSettings());
    ASSERT_EQ(codes(ix->process()), "");
    f_.reopen();
    EXPECT_TRUE(f_.dictionaryEntries().empty());
    EXPECT_EQ(f_.fieldEntry(0), "");
}

}  // namespace
