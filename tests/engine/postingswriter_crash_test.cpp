// A term's list rewritten by the postings writer and interrupted by a power
// cut: after recovery the inverted file holds the old list or the new one,
// never a mix.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postingswriter.h"
#include "evalcore_support.h"
#include "support/faultfile.h"
#include "verify_support.h"

namespace {

using namespace evalcore_test;
using postings_test::Bytes;

// Documents fall by one after three hits while the field runs 1, 2, 3 within a document, so the
// hits come out in list order. With top 900, i = 4 gives document 899, field 2, position 28. The
// two lists of the test share no document: 300 hits from 900 end at 801, and 500 hits from 2000
// end at 1834, so a mixed list cannot pass for either one.
std::vector<QelHit> hitsFrom(int32_t top, int32_t n) {
    std::vector<QelHit> out;
    for (int32_t i = 0; i < n; i++) out.push_back(S(top - i / 3, 1, 1 + i % 3, 7 * i, 1));
    return out;
}

// Keeps an inverted file over two page stores whose names send them to the fault file system, so
// that a crash hits both at once. SetUp, commit and reopen each leave a write transaction running,
// which writeTerm relies on.
class WriterCrashTest : public ::testing::Test {
protected:
    // The fault file system is shared by the whole process, so it is reset before the stores are
    // created; files of an earlier test would otherwise still be there.
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        FaultFs::instance().reset();
        ctx_ = std::make_unique<QelSearchContext>(QelSearchDatabase());
        post_ = new QelPageManager("faultfs:post", kClasses, 15, 20, 0, 512, 5, 0);
        dict_ = new QelPageManager("faultfs:dict", kClasses, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(post_->result(), nullptr);
        ASSERT_EQ(dict_->result(), nullptr);
        begin();
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, post_, dict_, nullptr,
                                                 4096, 4096, 0);
        ASSERT_EQ(inv_->ctError(), nullptr);
        ASSERT_EQ(inv_->start(1, 0), nullptr);
    }
    void TearDown() override {
        close();
        FaultFs::instance().reset();
    }
    // The inverted file works on both stores, so it goes before them. The pointers are nulled
    // because close can run twice, in reopen and again in TearDown.
    void close() {
        inv_.reset();
        delete post_;
        delete dict_;
        post_ = dict_ = nullptr;
    }
    void begin() {
        ASSERT_EQ(post_->start(1), 1);
        ASSERT_EQ(dict_->start(1), 1);
    }
    // The inverted file commits first, so that what it still holds reaches the stores before they
    // are made ready and committed. New transactions are then started for the next write.
    void commit() {
        ASSERT_EQ(refusal(inv_->commit()), "");
        for (QelPageManager* pm : {dict_, post_}) {
            ASSERT_EQ(pm->ready(), nullptr);
            ASSERT_EQ(pm->commit(), nullptr);
        }
        begin();
        ASSERT_EQ(inv_->start(1, 0), nullptr);
    }
    // Drops all objects without a commit, as a process that died would, and opens the stores again
    // from what the fault file system kept. The size classes are not passed this time, as the
    // stores exist already.
    void reopen() {
        close();
        post_ = new QelPageManager("faultfs:post", 1, 5);
        dict_ = new QelPageManager("faultfs:dict", 1, 5);
        ASSERT_EQ(post_->result(), nullptr);
        ASSERT_EQ(dict_->result(), nullptr);
        // A transaction cut short is rolled back.
        for (QelPageManager* pm : {post_, dict_}) {
            int r = pm->start(1);
            // A result of 1 means the store had nothing to undo. Anything else is taken as an
            // interrupted transaction: it is aborted, and the second start must then succeed.
            if (r == 1) continue;
            ASSERT_EQ(refusal(pm->recoverByAbort()), "");
            ASSERT_EQ(pm->start(1), 1);
        }
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, post_, dict_, nullptr, 0, 1);
        ASSERT_EQ(inv_->ctError(), nullptr);
        ASSERT_EQ(inv_->start(1, 0), nullptr);
    }
    // The list goes out in two parts: flushList puts the hits into the postings store and returns
    // a short entry, which the inverted file then files under the key. The inline limit of 40
    // bytes is far below what hundreds of hits need, so both stores take part in the crash.
    void writeTerm(const std::vector<QelHit>& hits) {
        std::vector<uint8_t> buf(static_cast<size_t>(QelPostingsWriter::bufferBytes(4000, 512)));
        VekMsg* st = nullptr;
        QelPostingsWriter w(ctx_.get(), 0, 40, buf.data(), 4000, 512, 1, &st);
        // A result of 0 means the hit was taken. The list has to fit one writer, since there is no
        // flush between hits.
        for (const QelHit& h : hits) ASSERT_EQ(w.addHit(h), 0);
        Bytes e(QelPostingsWriter::kMaxEntryBytes);
        long n = 0;
        ASSERT_EQ(refusal(w.flushList(post_, e.data(), &n)), "");
        ASSERT_EQ(refusal(inv_->putTermPostings(kKey, 4, e.data(), static_cast<uint16_t>(n))), "");
    }
    // Follows the stored entry back to its hits: findKey makes the term's entry the current one,
    // and decoding it with makeNode set builds a leaf to read from. The leaf belongs to the caller
    // and is deleted here; no leaf counts as an empty list.
    std::vector<QelHit> readTerm() {
        int32_t count = 0;
        EXPECT_EQ(refusal(inv_->findKey(kKey, 4, &count)), "");
        QelPostingsHeader h;
        h.makeNode = true;
        EXPECT_EQ(refusal(decodeHitList(ctx_.get(), inv_->currentData(), inv_->currentDataLength(), 0,
                                        post_, h)),
                  "");
        if (!h.leaf) return {};
        VekMsg* st = nullptr;
        std::vector<QelHit> got = EvalFixture_drain(h.leaf, &st);
        EXPECT_EQ(refusal(st), "");
        delete h.leaf;
        return got;
    }
    static std::vector<QelHit> EvalFixture_drain(QelQueryNode* node, VekMsg** status) {
        std::vector<QelHit> out;
        QelHitCursor c(node);
        for (const QelHit* h = c.seek(status, nullptr); h; h = c.next(status)) out.push_back(*h);
        return out;
    }
    // Folds document and position into one number so that whole lists compare in a single check:
    // document 900 at position 7 becomes 900007.
    static std::vector<int32_t> docs(const std::vector<QelHit>& hits) {
        std::vector<int32_t> out;
        for (const QelHit& h : hits) out.push_back(h.document * 1000 + h.position);
        return out;
    }

    static constexpr uint8_t kKey[4] = {'t', 'e', 'r', 'm'};
    std::unique_ptr<QelSearchContext> ctx_;
    QelPageManager* post_ = nullptr;
    QelPageManager* dict_ = nullptr;
    std::unique_ptr<QelInvertedFile> inv_;
};

// Odd seeds cut the power while the new list is still uncommitted and must give the old list back;
// even seeds commit first and must give the new one.
TEST_F(WriterCrashTest, PowerCutLeavesTheOldListOrTheNew) {
    const std::vector<QelHit> oldHits = hitsFrom(900, 300);
    const std::vector<QelHit> newHits = hitsFrom(2000, 500);
    writeTerm(oldHits);
    commit();
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        bool committed = seed % 2 == 0;
        writeTerm(newHits);
        if (committed) commit();
        FaultFs::instance().crash(seed, FaultFs::kTornUnsynced);
        reopen();
        // The recovered file is sound, not only readable.
        EXPECT_EQ(verify_test::verifyClean(*inv_, 3, 2000), "");
        std::vector<QelHit> got = readTerm();
        EXPECT_EQ(docs(got), docs(committed ? newHits : oldHits));
        // Back to the old list for the next round.
        writeTerm(oldHits);
        commit();
    }
}

}  // namespace
