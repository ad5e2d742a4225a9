// Helpers for the query-evaluation tests: a page store in a write
// transaction in a scratch directory, a search context over it, stored
// postings lists of each form written to real extents, and a node that hands
// out given hits in blocks.
#ifndef QEL_TESTS_ENGINE_EVALCORE_SUPPORT_H
#define QEL_TESTS_ENGINE_EVALCORE_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "postings_support.h"
#include "storage/pagemanager.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace evalcore_test {

using namespace postings_test;

// Each value doubles the one before, except the last, which is four times 131072. The length 15 is
// passed to the page managers as a separate argument, so a table that grows or shrinks has to
// change there too.
inline const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                      4096, 8192, 16384, 32768, 65536, 131072, 524288};

// A node that hands out fixed hits, at most `block` per call, honouring
// targets with hitPrecedes.
class FixedNode : public QelQueryNode {
public:
    // The hits must already be in hit order, because nextHits() only steps forward from the front.
    // A block of 0 would look like the end at the first call.
    FixedNode(QelSearchContext* ctx, std::vector<QelHit> hits, int32_t block = 2)
        : QelQueryNode(ctx), hits_(std::move(hits)), block_(block) {}
    // The incoming *count is not read as a wanted size; it is only overwritten. The returned
    // pointer leads into hits_ itself, so it stays valid while the node lives. With documents 9,
    // 8, 6, 2 and a block of 2, a target in document 6 skips two hits and hands out 6 and 2. A
    // target behind the current place skips nothing.
    const QelHit* nextHits(VekMsg**, int32_t* count, const QelHit* target) override {
        while (target && at_ < hits_.size() && hitPrecedes(hits_[at_], *target)) ++at_;
        size_t n = 0;
        while (at_ + n < hits_.size() && n < static_cast<size_t>(block_)) ++n;
        if (count) *count = static_cast<int32_t>(n);
        // At the end there is no element to point to, so the answer is null with a count of 0.
        const QelHit* b = n ? &hits_[at_] : nullptr;
        at_ += n;
        // Counts the call that finds the end as well, and rewind() does not reset it, so a test
        // can bound the total number of calls.
        ++calls;
        return b;
    }
    void rewind() override { at_ = 0; }
    int calls = 0;

private:
    std::vector<QelHit> hits_;
    size_t at_ = 0;
    int32_t block_;
};

// The score comes second, before the field. In document-level hits a count of -1 - n carries n
// occurrences: -3 means two.
inline QelHit S(int32_t document, int32_t score, int32_t field = 1, int32_t position = 0,
                int32_t count = 0) {
    QelHit h;
    h.document = document;
    h.score = score;
    h.field = field;
    h.position = position;
    h.count = count;
    return h;
}

class EvalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        store_ = std::make_unique<QelPageManager>(dir_.file("post").c_str(), kClasses, 15, 20, 0, 512,
                                                  5, 0);
        ASSERT_EQ(store_->result(), nullptr);
        // The fixture never ends this transaction, so place() can allocate and write at any time
        // during a test.
        ASSERT_EQ(store_->start(1), 1);
        // This context has an empty database. A test that needs documents replaces ctx_, and must
        // do so before it builds nodes, since they are handed the raw pointer.
        ctx_ = std::make_unique<QelSearchContext>(QelSearchDatabase());
    }

    // A stored list of the hits: the entry bytes; out-of-line parts in real
    // extents. form: 0 inline, 1 block, 2 page of sub-lists of `part` hits.
    Bytes store(const std::vector<QelHit>& hits, int form, int32_t postType = 1, size_t part = 40,
                uint32_t slack = 7) {
        // entries(), inlineList() and blockList() encode with these two members, so they are set
        // before any branch. The list needs at least one hit in each form, as the first one is
        // read without a check.
        level_ = decodeLevelFor(postType);
        postType_ = postType;
        if (form == 0) return inlineList(hits);
        if (form == 1) return blockList(hits, slack);
        Bytes subs;
        int32_t k = 0;
        // With 100 hits and a part of 40 the sub-lists hold 40, 40 and 20 hits and k ends at 3. A
        // part of 0 would never advance.
        for (size_t at = 0; at < hits.size(); at += part, ++k) {
            size_t end = at + part < hits.size() ? at + part : hits.size();
            std::vector<QelHit> p(hits.begin() + static_cast<long>(at), hits.begin() + static_cast<long>(end));
            // Even sub-lists become blocks and odd ones stay inline, so one page mixes both forms.
            // One or two hits leave nothing between first and last to put in a block, so they stay
            // inline.
            Bytes one = (p.size() > 2 && k % 2 == 0) ? blockList(p, slack) : inlineList(p);
            subs.insert(subs.end(), one.begin(), one.end());
        }
        uint8_t head[10];
        // After the loop k is the number of sub-lists, which the head records together with their
        // total byte length.
        int32_t hn = writePageExtentHead(head, static_cast<int32_t>(subs.size()), k);
        Bytes content(head, head + hn);
        content.insert(content.end(), subs.begin(), subs.end());
        QelPageExtent e = place(content, 1);
        Bytes out(kQelMaxListHeaderLength);
        // The entry describes the whole list: the total over all sub-lists, and the very first and
        // last hit.
        int32_t n = writePageListEntry(out.data(), static_cast<int32_t>(hits.size()), hits.front(),
                                       hits.back(), e, 0, postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }

    QelPostingsNode* leaf(const Bytes& entry) {
        QelPostingsHeader h;
        // Has to be set before decoding, which then leaves the node in h.leaf.
        h.makeNode = true;
        VekMsg* m = decodeHitList(ctx_.get(), entry.data(), entry.size(), 0, store_.get(), h);
        EXPECT_EQ(refusal(m), "");
        return h.leaf;
    }

    // Encodes the hits from `from` up to but not including `to`, each relative to its predecessor;
    // `from` must therefore be at least 1.
    Bytes entries(const std::vector<QelHit>& hits, size_t from, size_t to) const {
        Bytes out;
        uint8_t tmp[kQelMaxEntryLength];
        for (size_t i = from; i < to; ++i) {
            int32_t n = encodeEntry(tmp, level_, hits[i - 1], hits[i]);
            out.insert(out.end(), tmp, tmp + n);
        }
        return out;
    }
    Bytes inlineList(const std::vector<QelHit>& hits) const {
        uint8_t tmp[kQelMaxFirstHitLength];
        // The encoder runs while the arguments are evaluated, so tmp is filled before the vector
        // copies from it.
        Bytes data(tmp, tmp + encodeFirstHit(tmp, level_, hits[0]));
        Bytes rest = entries(hits, 1, hits.size());
        data.insert(data.end(), rest.begin(), rest.end());
        Bytes out(data.size() + kQelMaxListHeaderLength);
        int32_t n = writeInlineList(out.data(), static_cast<int32_t>(hits.size()), data.data(),
                                    static_cast<int32_t>(data.size()), 0, postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    Bytes blockList(const std::vector<QelHit>& hits, uint32_t slack) {
        // The first and last hits travel in the list entry, so the extent gets only those between:
        // three of five.
        Bytes middle = entries(hits, 1, hits.size() - 1);
        Bytes x(slack, 0xEE);
        x.insert(x.end(), middle.begin(), middle.end());
        QelPageExtent e = place(x, 0);
        Bytes out(kQelMaxListHeaderLength);
        // The length given is that of the middle entries without the slack, so a reader that
        // counted the filler in would decode garbage.
        int32_t n = writeBlockListEntry(out.data(), static_cast<int32_t>(hits.size()), hits.front(),
                                        hits.back(), static_cast<int32_t>(middle.size()), e, 0,
                                        postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // The extent may be larger than asked: a block's bytes end at its end
    // (filler before them), a chain starts at its start.
    QelPageExtent place(const Bytes& content, int atStart) {
        QelPageExtent e;
        EXPECT_EQ(store_->allocate(static_cast<long>(content.size()), e), nullptr);
        Bytes full(e.size - content.size(), 0xEE);
        // For 20 bytes in an extent of 32, the 12 filler bytes go behind a chain or in front of a
        // block.
        if (atStart)
            full.insert(full.begin(), content.begin(), content.end());
        else
            full.insert(full.end(), content.begin(), content.end());
        EXPECT_EQ(store_->write(e, 0, full.data(), static_cast<long>(full.size())), nullptr);
        return e;
    }

    // Every hit of a node through a cursor.
    static std::vector<QelHit> drain(QelQueryNode* node, VekMsg** status, const QelHit* target = nullptr) {
        // The hits are copied out because the cursor only lends pointers. The node is left at its
        // end, so a test that runs it again from the start calls rewind() first.
        std::vector<QelHit> out;
        QelHitCursor c(node);
        for (const QelHit* h = c.seek(status, target); h; h = c.next(status)) out.push_back(*h);
        return out;
    }

    // Members are destroyed in reverse order: the context goes first, then the store, and the
    // directory that holds its file last.
    ScratchDir dir_;
    std::unique_ptr<QelPageManager> store_;
    std::unique_ptr<QelSearchContext> ctx_;
    int32_t level_ = 1;
    int32_t postType_ = 1;
};

}  // namespace evalcore_test

#endif
