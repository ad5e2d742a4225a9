// The postings list writer: the form it chooses at the inline limits, every
// list read back through the leaves at every postings type, whole sub-lists
// appended or put in front giving the bytes of hit-by-hit writing, the
// replay, and a page-store failure that keeps the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/postingswriter.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;
using postings_test::Bytes;

// n hits in hit order for the postings type: documents descending, then
// fields and positions ascending; what the type keeps only.
std::vector<QelHit> makeHits(int32_t postType, int32_t n, uint32_t seed = 1) {
    std::vector<QelHit> out;
    // The start is high enough for the longest list used here: 3000 hits have 429 wide gaps of at
    // most 40000, about 17 million in all, so document numbers stay positive.
    int32_t doc = 200000000, field = 1, pos = 0;
    // The numbers come from a fixed recurrence, so a seed gives the same hits on every run and a
    // failure can be repeated.
    uint32_t r = seed;
    for (int32_t i = 0; i < n; i++) {
        r = r * 1103515245u + 12345u;
        uint32_t step = (r >> 16) % 10;
        // Steps 0 to 2 open a new document, 3 and 4 a new field, and the rest move the position
        // on. Type 3 takes a new document for each hit, and type 2 turns position steps into field
        // steps, because hits differing only in what the type drops would be duplicates.
        if (postType == 3 || step < 3) {
            // Every seventh hit may jump by up to 40000 documents, the others by 1 to 9, so that
            // short and long distances are both encoded.
            doc -= 1 + static_cast<int32_t>((r >> 8) % (i % 7 == 0 ? 40000 : 9));
            field = 1 + static_cast<int32_t>((r >> 4) % 3);
            pos = static_cast<int32_t>((r >> 3) % 50);
        } else if (postType == 2 || step < 5) {
            field += 1 + static_cast<int32_t>(r % 4);
            pos = static_cast<int32_t>((r >> 3) % 50);
        } else {
            pos += 1 + static_cast<int32_t>((r >> 5) % (i % 5 == 0 ? 3000 : 20));
        }
        // Keeps the field within 1 to 255. Field 254 plus a step of 4 would be 258, so the hit
        // moves to field 1 of the next lower document, which still follows in hit order.
        if (field > 255) {
            doc -= 1;
            field = 1;
        }
        // What the type does not keep gets a fixed value: field 1 for type 3, position 0 from type
        // 2 on, and count 1 except for type 0, whose counts run from 1 to 6.
        QelHit h = S(doc, 1, postType == 3 ? 1 : field, postType >= 2 ? 0 : pos,
                     postType == 0 ? 1 + static_cast<int32_t>((r >> 7) % 6) : 1);
        out.push_back(h);
    }
    return out;
}

// Compares as much as the type keeps: type 0 has document, field, position and count, and each
// higher type loses the last of these. The sizes are asserted first because the loop indexes both
// vectors.
void expectSameHits(const std::vector<QelHit>& got, const std::vector<QelHit>& want, int32_t postType) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].document, want[i].document) << i;
        if (postType <= 2) {
            EXPECT_EQ(got[i].field, want[i].field) << i;
        }
        if (postType <= 1) {
            EXPECT_EQ(got[i].position, want[i].position) << i;
        }
        if (postType == 0) {
            EXPECT_EQ(got[i].count, want[i].count) << i;
        }
    }
}

// The helpers form a round trip: writeAll turns hits into entries and puts longer lists into
// store_, while header and readBack decode those entries again. The threshold given for reading
// has to be the one used for writing, as it is an argument of the decoder too.
class PostingsWriterTest : public EvalFixture {
protected:
    // Writes the hits through a writer, flushing whenever it is full; the
    // entries produced, in order.
    std::vector<Bytes> writeAll(const std::vector<QelHit>& hits, int32_t postType, int32_t threshold,
                                int32_t inlineLimit, int32_t capacity) {
        // The writer works in memory supplied by its caller, so the buffer is declared first and
        // outlives it. bufferBytes gives the size to allocate for a capacity and block size.
        std::vector<uint8_t> buffer(static_cast<size_t>(QelPostingsWriter::bufferBytes(capacity, 512)));
        VekMsg* st = nullptr;
        QelPostingsWriter w(ctx_.get(), threshold, inlineLimit, buffer.data(), capacity, 512, postType, &st);
        EXPECT_EQ(st, nullptr);
        std::vector<Bytes> out;
        auto flush = [&] {
            Bytes e(QelPostingsWriter::kMaxEntryBytes);
            long n = 0;
            EXPECT_EQ(refusal(w.flushList(store_.get(), e.data(), &n)), "");
            // The entry is written into a buffer of the largest possible size, then cut to the
            // length reported.
            e.resize(static_cast<size_t>(n));
            out.push_back(e);
            // A successful flush leaves the writer empty, which is what lets the same object start
            // the next list.
            EXPECT_TRUE(w.isTrivial());
        };
        for (const QelHit& h : hits) {
            // A result of 1 says the writer is full and the hit was not taken. It is offered again
            // after the flush and becomes the first hit of the next list; without the second call
            // it would be lost.
            if (w.addHit(h) == 1) {
                flush();
                EXPECT_EQ(w.addHit(h), 0);
            }
        }
        // Writes the last, partly filled list. An empty writer is skipped, so no hits give no
        // entries.
        if (!w.isTrivial()) flush();
        return out;
    }
    // Decodes one entry and drains its leaf. A longer list is fetched from store_, so the store
    // must still hold what the flush wrote. The leaf is owned and deleted here.
    std::vector<QelHit> readBack(const Bytes& entry, int32_t threshold) {
        QelPostingsHeader h;
        h.makeNode = true;
        VekMsg* m = decodeHitList(ctx_.get(), entry.data(), entry.size(), threshold, store_.get(), h);
        EXPECT_EQ(refusal(m), "");
        if (!h.leaf) return {};
        VekMsg* st = nullptr;
        std::vector<QelHit> got = drain(h.leaf, &st);
        EXPECT_EQ(refusal(st), "");
        delete h.leaf;
        return got;
    }
    QelListHeader header(const Bytes& entry, int32_t threshold) {
        QelListHeader hd;
        EXPECT_EQ(refusal(decodeListHeader(entry.data(), entry.size(), threshold, &hd)), "");
        return hd;
    }
};

TEST_F(PostingsWriterTest, EveryListReadsBackAtEveryPostingsType) {
    // A form of -1 means that the form is not checked: with 3000 hits flushed at 700 bytes, the
    // last list may be of any length.
    struct Case { int32_t hits; int32_t capacity; int32_t form; };
    // capacity large: one list; small: the writer fills and is flushed often.
    const Case cases[] = {{1, 100000, kQelFormInline}, {2, 100000, kQelFormInline},
                          {12, 100000, kQelFormInline}, {800, 100000, kQelFormBlock},
                          {3000, 700, -1}};
    for (int32_t postType = 0; postType <= 3; postType++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "postType " << postType << " hits " << c.hits);
            std::vector<QelHit> hits = makeHits(postType, c.hits, static_cast<uint32_t>(c.hits));
            std::vector<Bytes> lists = writeAll(hits, postType, 0, 200, c.capacity);
            std::vector<QelHit> got;
            // Each flush ends one list and the next begins with the following hit, so the parts
            // joined in order must give the whole input.
            for (const Bytes& e : lists) {
                QelListHeader hd = header(e, 0);
                if (c.form >= 0) {
                    EXPECT_EQ(hd.form, c.form);
                }
                EXPECT_EQ(hd.level, decodeLevelFor(postType));
                // The header has to account for the entire entry; a smaller number would mean that
                // the writer left bytes the reader does not know.
                EXPECT_EQ(hd.consumed, static_cast<int32_t>(e.size()));
                if (hd.form == kQelFormBlock) {
                    // Start and length of the block bound the encoded hits between the first and
                    // the last, and these cannot exceed what the writer had room for.
                    EXPECT_LE(hd.blockLength - hd.blockStart, c.capacity);
                }
                std::vector<QelHit> part = readBack(e, 0);
                got.insert(got.end(), part.begin(), part.end());
            }
            // Makes sure that the small capacity really caused repeated flushes, so that the case
            // tests splitting.
            if (c.capacity < 1000) {
                EXPECT_GT(lists.size(), 3u);
            }
            expectSameHits(got, hits, postType);
        }
    }
}

// Walks up to each limit and one step past it. With a threshold the number of hits decides; with
// threshold 0 the byte length of the middle does.
TEST_F(PostingsWriterTest, FormChosenAtTheLimits) {
    std::vector<QelHit> hits = makeHits(1, 40);
    // Threshold form: T hits inline, T + 1 out of line with B >= 1.
    for (int32_t t : {1, 4, 9}) {
        std::vector<QelHit> some(hits.begin(), hits.begin() + t);
        Bytes in = writeAll(some, 1, t, 0, 10000).at(0);
        EXPECT_EQ(header(in, t).form, kQelFormInline) << t;
        // Index t is the hit after the first t, so the list now has t + 1 hits, one more than the
        // threshold allows inline.
        some.push_back(hits[static_cast<size_t>(t)]);
        Bytes out = writeAll(some, 1, t, 0, 10000).at(0);
        QelListHeader hd = header(out, t);
        EXPECT_EQ(hd.form, kQelFormBlock) << t;
        EXPECT_GE(hd.blockStart, 1);
        expectSameHits(readBack(out, t), some, 1);
    }
    // Threshold 0: a middle of exactly the inline limit stays inline.
    std::vector<QelHit> some(hits.begin(), hits.begin() + 12);
    // The first and last hits are stored apart from the middle, and the end index is exclusive:
    // for 12 hits this measures indices 1 to 10. A limit of exactly that length keeps the list
    // inline, and one byte less sends it to a block.
    int32_t middle = static_cast<int32_t>(entries(some, 1, some.size() - 1).size());
    EXPECT_EQ(header(writeAll(some, 1, 0, middle, 10000).at(0), 0).form, kQelFormInline);
    Bytes block = writeAll(some, 1, 0, middle - 1, 10000).at(0);
    EXPECT_EQ(header(block, 0).form, kQelFormBlock);
    // The block holds just the middle, since its length less its start equals the bytes measured
    // above.
    EXPECT_EQ(header(block, 0).blockLength - header(block, 0).blockStart, middle);
    // One hit: type byte, count 1, the first hit.
    Bytes one = writeAll({hits[0]}, 1, 0, -5, 10000).at(0);
    uint8_t first[kQelMaxFirstHitLength];
    int32_t fn = encodeFirstHit(first, kQelLevelFull, hits[0]);
    Bytes want = {static_cast<uint8_t>(3 * postingsClassFor(1)), 1};
    want.insert(want.end(), first, first + fn);
    EXPECT_EQ(one, want);
    // A limit that would overrun the 256 hit bytes of an inline list is not obeyed.
    std::vector<QelHit> many = makeHits(1, 200);
    Bytes big = writeAll(many, 1, 0, 100000, 100000).at(0);
    EXPECT_EQ(header(big, 0).form, kQelFormBlock);
    expectSameHits(readBack(big, 0), many, 1);
}

// A writer filled hit by hit and one filled by whole sub-lists hold the same bytes.
TEST_F(PostingsWriterTest, WholeSubListsGiveTheBytesOfHitByHitWriting) {
    for (int32_t postType = 0; postType <= 3; postType++) {
        // The sub-list bytes made by entries() must be encoded at the level of the postings type
        // that the writers use.
        level_ = decodeLevelFor(postType);
        std::vector<QelHit> hits = makeHits(postType, 60, 7);
        // Sub-lists of 1, 2 and many hits.
        const size_t cuts[] = {0, 20, 21, 23, 45, 60};
        std::vector<uint8_t> b1(5000), b2(5000), b3(5000);
        VekMsg* st = nullptr;
        QelPostingsWriter ref(ctx_.get(), 0, 100, b1.data(), 4000, 512, postType, &st);
        QelPostingsWriter app(ctx_.get(), 0, 100, b2.data(), 4000, 512, postType, &st);
        QelPostingsWriter ins(ctx_.get(), 0, 100, b3.data(), 4000, 512, postType, &st);
        for (const QelHit& h : hits) ASSERT_EQ(ref.addHit(h), 0);
        // Hands over one run as its first hit, its last hit and the encoded bytes between them.
        // For the run from 0 to 20 the middle is hits 1 to 18. The room is asked for first, and a
        // result of 1 means the run was taken.
        auto part = [&](size_t i, QelPostingsWriter& w, bool front) {
            size_t a = cuts[i], z = cuts[i + 1];
            Bytes mid = z - a > 2 ? entries(hits, a + 1, z - 1) : Bytes();
            int32_t len = static_cast<int32_t>(mid.size());
            int32_t n = static_cast<int32_t>(z - a);
            if (front) {
                EXPECT_TRUE(w.fitsFront(len, hits[a], hits[z - 1], n));
                return w.insertRun(len, mid.data(), hits[a], hits[z - 1], n);
            }
            EXPECT_TRUE(w.fitsRun(len, hits[a], hits[z - 1], n));
            return w.appendRun(len, mid.data(), hits[a], hits[z - 1], n);
        };
        for (size_t i = 0; i + 1 < std::size(cuts); i++) ASSERT_EQ(part(i, app, false), 1) << i;
        // Runs put in front have to come last run first, here i from 4 down to 0, to end in the
        // same order as the appended ones.
        for (size_t i = std::size(cuts) - 1; i-- > 0;) ASSERT_EQ(part(i, ins, true), 1) << i;
        for (QelPostingsWriter* w : {&app, &ins}) {
            SCOPED_TRACE(postType);
            ASSERT_EQ(w->writtenLength(), ref.writtenLength());
            // Equal bytes show that the joints were encoded again: a hit that opened a run must be
            // written relative to the hit now before it, just as addHit does.
            EXPECT_EQ(std::memcmp(w->bufferStart(), ref.bufferStart(), static_cast<size_t>(ref.writtenLength())), 0);
            EXPECT_EQ(w->middleLength(), ref.middleLength());
            EXPECT_EQ(w->hitCount(), 60);
            EXPECT_EQ(w->lastHit().document, hits.back().document);
            EXPECT_EQ(w->firstHit().document, hits.front().document);
        }
        // The replay hands out the same hits, one per call.
        std::vector<QelHit> replay;
        int32_t count = 0;
        // A null hit ends the replay. It runs on the writer filled from the front, so it also
        // shows that those joints can be read.
        for (const QelHit* h = ins.nextHits(&st, &count, nullptr); h; h = ins.nextHits(&st, &count, nullptr)) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(h->score, 1);
            replay.push_back(*h);
        }
        expectSameHits(replay, hits, postType);
    }
}

TEST_F(PostingsWriterTest, InsertIntoOneHitWriterAndRoomLimits) {
    std::vector<QelHit> hits = makeHits(1, 30);
    std::vector<uint8_t> buf(2000);
    VekMsg* st = nullptr;
    QelPostingsWriter w(ctx_.get(), 0, 50, buf.data(), 1000, 512, 1, &st);
    ASSERT_EQ(w.addHit(hits[29]), 0);
    // The writer already holds hit 29. The inserted run has hit 0 as its first, hit 28 as its last
    // and hits 1 to 27 as its middle, 29 hits in all.
    Bytes mid = entries(hits, 1, 28);
    ASSERT_EQ(w.insertRun(static_cast<int32_t>(mid.size()), mid.data(), hits[0], hits[28], 29), 1);
    // In a writer with one hit, that hit is both first and last. Putting a run in front must
    // replace the first and leave the last alone.
    EXPECT_EQ(w.lastHit().document, hits[29].document);
    Bytes e(QelPostingsWriter::kMaxEntryBytes);
    long n = 0;
    ASSERT_EQ(refusal(w.flushList(store_.get(), e.data(), &n)), "");
    e.resize(static_cast<size_t>(n));
    expectSameHits(readBack(e, 0), hits, 1);

    // No room: addHit, appendRun and insertRun refuse and change nothing.
    QelPostingsWriter small(ctx_.get(), 0, 10, buf.data(), 12, 512, 1, &st);
    size_t added = 0;
    while (added < hits.size() && small.addHit(hits[added]) == 0) added++;
    // Proves that the loop stopped because a hit was refused, not because the hits ran out.
    ASSERT_LT(added, hits.size());
    EXPECT_LE(small.middleLength(), 12);
    int32_t before = small.writtenLength();
    // The refused hit is passed as the first of the run, so the encoded middle begins one after
    // it.
    Bytes rest = entries(hits, added + 1, hits.size() - 1);
    EXPECT_FALSE(small.fitsRun(static_cast<int32_t>(rest.size()), hits[added], hits.back(),
                               static_cast<int32_t>(hits.size() - added)));
    EXPECT_EQ(small.appendRun(static_cast<int32_t>(rest.size()), rest.data(), hits[added], hits.back(),
                              static_cast<int32_t>(hits.size() - added)), 0);
    // Length and hit count as before show that a refused run leaves nothing half written, so a
    // caller may flush and offer it again.
    EXPECT_EQ(small.writtenLength(), before);
    EXPECT_EQ(small.hitCount(), static_cast<int32_t>(added));
}

TEST_F(PostingsWriterTest, PageStoreFailureKeepsTheWriter) {
    std::vector<QelHit> hits = makeHits(1, 100);
    std::vector<uint8_t> buf(5000);
    VekMsg* st = nullptr;
    // An inline limit of 10 bytes forces 100 hits out to a block, so the flush has to ask the
    // store for space.
    QelPostingsWriter w(ctx_.get(), 0, 10, buf.data(), 4000, 512, 1, &st);
    for (const QelHit& h : hits) ASSERT_EQ(w.addHit(h), 0);
    ASSERT_EQ(refusal(store_->abort()), "");  // no write transaction: allocation fails
    Bytes e(QelPostingsWriter::kMaxEntryBytes);
    long n = 77;
    VekMsg* m = w.flushList(store_.get(), e.data(), &n);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPostingsWriteFailed);
    // The writer's own error is put on top of the store's, which stays reachable through
    // previous().
    EXPECT_NE(m->previous(), nullptr);
    EXPECT_EQ(w.hitCount(), 100);
    // With a write transaction running again, the same writer is flushed without adding any hit.
    // All 100 must be read back, so the failed attempt consumed nothing.
    ASSERT_EQ(store_->start(1), 1);
    ASSERT_EQ(refusal(w.flushList(store_.get(), e.data(), &n)), "");
    e.resize(static_cast<size_t>(n));
    expectSameHits(readBack(e, 0), hits, 1);
}

}  // namespace
