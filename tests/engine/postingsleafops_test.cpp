// The leaves' merge and report operations: new hits put in front of a stored
// block in place (whole or in part), the middle bytes a merge copies, the
// dictionary statistics, the chain dump, loading a term's list for a merge,
// and the page leaf reading its chain in guarded pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/dictionarystats.h"
#include "engine/postingswriter.h"
#include "evalcore_support.h"
#include "qel/errorhandler.h"

namespace {

using namespace evalcore_test;

// Hits of documents from top down, a few per document, at any level.
std::vector<QelHit> run(int32_t top, int n, int32_t postType, int32_t step = 3) {
    std::vector<QelHit> hits;
    const int per = postType == 3 ? 1 : 3;  // a document-level list has one hit a document
    for (int i = 0; i < n; ++i) {
        int32_t doc = top - (i / per) * step;
        hits.push_back(H(doc, 1 + i % per, 1, 10 * (i % per) + 2));
    }
    return atLevel(hits, 0, postType);
}

std::vector<QelHit> concat(std::vector<QelHit> a, const std::vector<QelHit>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LeafOpsTest : public EvalFixture {
protected:
    // A block list whose middle entries end the extent with exactly `room`
    // bytes in front of them (B = room). The extent record given to the
    // entry is cut to that length; the store's block may be larger.
    Bytes blockWithRoom(const std::vector<QelHit>& hits, int32_t room, int32_t postType,
                        int32_t threshold = 0) {
        level_ = threshold ? kQelLevelFull : decodeLevelFor(postType);
        postType_ = postType;
        Bytes middle = entries(hits, 1, hits.size() - 1);
        Bytes x(static_cast<size_t>(room), 0xEE);
        x.insert(x.end(), middle.begin(), middle.end());
        QelPageExtent e;
        EXPECT_EQ(store_->allocate(static_cast<long>(x.size()), e), nullptr);
        e.size = static_cast<uint32_t>(x.size());
        EXPECT_EQ(store_->write(e, 0, x.data(), static_cast<long>(x.size())), nullptr);
        Bytes out(kQelMaxListHeaderLength);
        int32_t n = writeBlockListEntry(out.data(), static_cast<int32_t>(hits.size()), hits.front(),
                                        hits.back(), static_cast<int32_t>(middle.size()), e, threshold,
                                        postType);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // A complete encoded list (first hit and entries) at the fixture level.
    Bytes encoded(const std::vector<QelHit>& hits) const {
        uint8_t tmp[kQelMaxFirstHitLength];
        Bytes data(tmp, tmp + encodeFirstHit(tmp, level_, hits[0]));
        Bytes rest = entries(hits, 1, hits.size());
        data.insert(data.end(), rest.begin(), rest.end());
        return data;
    }
    QelPostingsNode* leafAt(const Bytes& entry, int32_t threshold) {
        QelPostingsHeader h;
        h.makeNode = true;
        VekMsg* m = decodeHitList(ctx_.get(), entry.data(), entry.size(), threshold, store_.get(), h);
        EXPECT_EQ(refusal(m), "");
        return h.leaf;
    }
    std::vector<QelHit> hitsOf(const Bytes& entry, int32_t threshold = 0) {
        QelPostingsNode* node = leafAt(entry, threshold);
        if (!node) return {};
        VekMsg* status = nullptr;
        std::vector<QelHit> got = drain(node, &status);
        EXPECT_EQ(refusal(status), "");
        node->dropRef();
        return got;
    }
    Bytes extentBytes(const Bytes& entry, int32_t threshold = 0) {
        QelListHeader h;
        EXPECT_EQ(decodeListHeader(entry.data(), entry.size(), threshold, &h), nullptr);
        Bytes x(static_cast<size_t>(h.blockLength));
        QelPageExtent e;
        e.offset = h.extentOffset;
        e.size = static_cast<uint32_t>(h.blockLength);
        EXPECT_EQ(store_->read(e, 0, x.data(), h.blockLength), nullptr);
        return x;
    }
};

TEST_F(LeafOpsTest, PrependAllPutsTheNewHitsInFrontOfTheBlockInPlace) {
    struct Case {
        int32_t postType;
        int32_t threshold;
        int newHits;
    } cases[] = {{1, 0, 1}, {1, 0, 6}, {0, 0, 9}, {2, 0, 7}, {3, 0, 5}, {1, 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.postType) + " threshold " + std::to_string(c.threshold) +
                     " new " + std::to_string(c.newHits));
        std::vector<QelHit> old = run(500, 12, c.threshold ? 1 : c.postType);
        std::vector<QelHit> fresh = run(900, c.newHits, c.threshold ? 1 : c.postType, 5);
        Bytes entry = blockWithRoom(old, 200, c.postType, c.threshold);
        Bytes before = extentBytes(entry, c.threshold);
        QelListHeader oldHeader;
        ASSERT_EQ(decodeListHeader(entry.data(), entry.size(), c.threshold, &oldHeader), nullptr);

        Bytes news = encoded(fresh);
        QelPostingsNode* node = leafAt(entry, c.threshold);
        Bytes out(kQelMaxListHeaderLength);
        int32_t outLength = -1;
        VekMsg* status = nullptr;
        ASSERT_EQ(node->prependAll(static_cast<int32_t>(news.size()), news.data(), fresh.back(),
                                   c.newHits, out.data(), &outLength, c.threshold, &status),
                  1);
        EXPECT_EQ(refusal(status), "");
        out.resize(static_cast<size_t>(outLength));

        // The rewritten entry reads back as new + old, and so does the leaf.
        std::vector<QelHit> all = concat(fresh, old);
        EXPECT_EQ(text(hitsOf(out, c.threshold)), text(all));
        EXPECT_EQ(text(drain(node, &status)), text(all));
        node->dropRef();

        // Only [B', B) of the extent changed: the new entries after the
        // new first hit, then the old first hit as an entry against the
        // last new hit; the old middle bytes are left as they were.
        QelListHeader h;
        ASSERT_EQ(decodeListHeader(out.data(), out.size(), c.threshold, &h), nullptr);
        Bytes link(kQelMaxEntryLength);
        link.resize(static_cast<size_t>(encodeEntry(link.data(), level_, fresh.back(), old.front())));
        Bytes want(news.begin() + (news.size() - entries(fresh, 1, fresh.size()).size()), news.end());
        want.insert(want.end(), link.begin(), link.end());
        Bytes after = extentBytes(out, c.threshold);
        EXPECT_EQ(h.blockStart, 200 - static_cast<int32_t>(want.size()));
        EXPECT_EQ(h.blockLength, oldHeader.blockLength);
        EXPECT_EQ(h.extentOffset, oldHeader.extentOffset);
        EXPECT_EQ(hex(Bytes(after.begin() + h.blockStart, after.begin() + 200)), hex(want));
        EXPECT_EQ(hex(Bytes(after.begin() + 200, after.end())), hex(Bytes(before.begin() + 200, before.end())));
        EXPECT_EQ(hex(Bytes(after.begin(), after.begin() + h.blockStart)),
                  hex(Bytes(before.begin(), before.begin() + h.blockStart)));
    }
}

TEST_F(LeafOpsTest, PrependAllNeedsRoomShorterThanTheFreeSpace) {
    std::vector<QelHit> old = run(500, 10, 1);
    std::vector<QelHit> fresh = run(900, 4, 1, 5);
    level_ = 1;
    Bytes news = encoded(fresh);
    uint8_t link[kQelMaxEntryLength];
    const int32_t need = static_cast<int32_t>(entries(fresh, 1, fresh.size()).size()) +
                         encodeEntry(link, 1, fresh.back(), old.front());
    for (int32_t room : {need, need + 1}) {
        Bytes entry = blockWithRoom(old, room, 1);
        Bytes before = extentBytes(entry);
        QelPostingsNode* node = leafAt(entry, 0);
        Bytes out(kQelMaxListHeaderLength);
        int32_t outLength = -1;
        VekMsg* status = nullptr;
        int32_t done = node->prependAll(static_cast<int32_t>(news.size()), news.data(), fresh.back(), 4,
                                        out.data(), &outLength, 0, &status);
        EXPECT_EQ(status, nullptr);
        if (room == need) {
            // Exactly B bytes would leave B = 0: refused, nothing written.
            EXPECT_EQ(done, 0);
            EXPECT_EQ(outLength, 0);
            EXPECT_EQ(hex(extentBytes(entry)), hex(before));
            EXPECT_EQ(text(drain(node, &status)), text(old));
        } else {
            EXPECT_EQ(done, 1);
            out.resize(static_cast<size_t>(outLength));
            QelListHeader h;
            ASSERT_EQ(decodeListHeader(out.data(), out.size(), 0, &h), nullptr);
            EXPECT_EQ(h.blockStart, 1);
            EXPECT_EQ(text(hitsOf(out)), text(concat(fresh, old)));
        }
        node->dropRef();
    }

    // New hits that do not all come before the stored ones are refused.
    Bytes entry = blockWithRoom(old, 300, 1);
    QelPostingsNode* node = leafAt(entry, 0);
    std::vector<QelHit> late = run(300, 3, 1);
    Bytes lateBytes = encoded(late);
    Bytes out(kQelMaxListHeaderLength);
    int32_t outLength = -1;
    VekMsg* status = nullptr;
    EXPECT_EQ(node->prependAll(static_cast<int32_t>(lateBytes.size()), lateBytes.data(), late.back(), 3,
                               out.data(), &outLength, 0, &status),
              0);
    EXPECT_EQ(code(status), kQelPostingsSubListOrder);
    node->dropRef();

    // Inline and page leaves never prepend.
    for (int form : {0, 2}) {
        Bytes other = store(old, form, 1, 4);
        QelPostingsNode* leafOther = leafAt(other, 0);
        status = nullptr;
        EXPECT_EQ(leafOther->prependAll(static_cast<int32_t>(news.size()), news.data(), fresh.back(), 4,
                                        out.data(), &outLength, 0, &status),
                  0);
        int32_t length = static_cast<int32_t>(news.size()), count = 4, lastLength = -1;
        QelHit last = fresh.back();
        EXPECT_EQ(leafOther->prependPart(&length, news.data(), &last, &count, out.data(), &outLength,
                                         &lastLength, 0),
                  nullptr);
        EXPECT_EQ(outLength, 0);
        EXPECT_EQ(count, 4);
        leafOther->dropRef();
    }
}

TEST_F(LeafOpsTest, PrependPartTakesTheLongestTailThatFitsAndCutsTheRest) {
    for (int32_t postType : {1, 2, 3}) {
        for (int32_t room : {2, 9, 20, 45}) {
            SCOPED_TRACE("type " + std::to_string(postType) + " room " + std::to_string(room));
            std::vector<QelHit> old = run(500, 8, postType);
            std::vector<QelHit> fresh = run(2000, 30, postType, 17);
            Bytes entry = blockWithRoom(old, room, postType);

            // The new hits as a writer holds them; what does not fit stays
            // in the writer through restart.
            std::vector<uint8_t> area(QelPostingsWriter::bufferBytes(4096, 512));
            VekMsg* status = nullptr;
            QelPostingsWriter w(ctx_.get(), 0, 200, area.data(), 4096, 512, postType, &status);
            ASSERT_EQ(status, nullptr);
            for (const QelHit& h : fresh) ASSERT_EQ(w.addHit(h), 0);
            int32_t length = w.writtenLength(), count = w.hitCount(), lastLength = -1;
            QelHit last = w.lastHit();

            QelPostingsNode* node = leafAt(entry, 0);
            Bytes out(kQelMaxListHeaderLength);
            int32_t outLength = -1;
            ASSERT_EQ(node->prependPart(&length, w.bufferStart(), &last, &count, out.data(), &outLength,
                                        &lastLength, 0),
                      nullptr);
            node->dropRef();
            if (room == 2) {
                // The link entry alone fills two bytes or more here: no
                // entry fits, nothing changes.
                EXPECT_EQ(outLength, 0);
                EXPECT_EQ(count, 30);
                EXPECT_EQ(length, w.writtenLength());
                continue;
            }
            ASSERT_GT(outLength, 0);
            out.resize(static_cast<size_t>(outLength));
            ASSERT_GE(count, 1);
            ASSERT_LT(count, 30);
            const size_t cut = static_cast<size_t>(count);
            // The stored list now holds the tail of the new hits, then the old.
            std::vector<QelHit> tail(fresh.begin() + static_cast<long>(cut), fresh.end());
            EXPECT_EQ(text(hitsOf(out)), text(concat(tail, old)));
            EXPECT_EQ(text(last), text(fresh[cut - 1]));
            QelListHeader h;
            ASSERT_EQ(decodeListHeader(out.data(), out.size(), 0, &h), nullptr);
            EXPECT_GE(h.blockStart, 1);
            // Longest: taking the cut list's last hit too would need the
            // entry from it to the tail's first hit in front of B' as well.
            // (Nothing to check when only the first hit was left behind.)
            uint8_t e[kQelMaxEntryLength];
            if (cut > 1) {
                EXPECT_LE(h.blockStart, encodeEntry(e, level_, fresh[cut - 1], fresh[cut]));
            }

            // The writer carries on with the part that did not fit.
            w.restart(length, count, last, lastLength);
            std::vector<QelHit> rest(fresh.begin(), fresh.begin() + static_cast<long>(cut));
            EXPECT_EQ(text(drain(&w, &status)), text(rest));
            Bytes flushed(QelPostingsWriter::kMaxEntryBytes);
            long flushedLength = 0;
            ASSERT_EQ(w.flushList(store_.get(), flushed.data(), &flushedLength), nullptr);
            flushed.resize(static_cast<size_t>(flushedLength));
            EXPECT_EQ(text(hitsOf(flushed)), text(rest));
        }
    }
}

TEST_F(LeafOpsTest, PrependPartLeavesABlockWithoutRoomAlone) {
    std::vector<QelHit> old = run(500, 8, 1);
    std::vector<QelHit> fresh = run(900, 5, 1, 5);
    level_ = 1;
    Bytes news = encoded(fresh);
    for (int32_t room : {0, 1}) {
        Bytes entry = blockWithRoom(old, room, 1);
        Bytes before = extentBytes(entry);
        QelPostingsNode* node = leafAt(entry, 0);
        int32_t length = static_cast<int32_t>(news.size()), count = 5, lastLength = -1, outLength = -1;
        QelHit last = fresh.back();
        Bytes out(kQelMaxListHeaderLength);
        EXPECT_EQ(node->prependPart(&length, news.data(), &last, &count, out.data(), &outLength,
                                    &lastLength, 0),
                  nullptr);
        EXPECT_EQ(outLength, 0);
        EXPECT_EQ(length, static_cast<int32_t>(news.size()));
        EXPECT_EQ(count, 5);
        EXPECT_EQ(hex(extentBytes(entry)), hex(before));
        node->dropRef();
    }
    // A single new hit has no entry to move.
    Bytes entry = blockWithRoom(old, 100, 1);
    QelPostingsNode* node = leafAt(entry, 0);
    Bytes one = encoded({fresh[0]});
    int32_t length = static_cast<int32_t>(one.size()), count = 1, lastLength = -1, outLength = -1;
    QelHit last = fresh[0];
    Bytes out(kQelMaxListHeaderLength);
    EXPECT_EQ(node->prependPart(&length, one.data(), &last, &count, out.data(), &outLength, &lastLength, 0),
              nullptr);
    EXPECT_EQ(outLength, 0);
    EXPECT_EQ(count, 1);
    node->dropRef();
}

TEST_F(LeafOpsTest, MiddleBytesAreTheStoredMiddleEntries) {
    std::mt19937 rng(17);
    for (int form : {0, 1, 2}) {
        for (int n : {2, 3, 25}) {
            SCOPED_TRACE("form " + std::to_string(form) + " n " + std::to_string(n));
            std::vector<QelHit> hits = atLevel(randomHits(rng, 1, n), 0, 1);
            Bytes entry = store(hits, form, 1, 10);
            QelPostingsNode* node = leafAt(entry, 0);
            int32_t length = -1;
            const uint8_t* start = nullptr;
            ASSERT_EQ(node->middleBytes(&length, &start), nullptr);
            Bytes want = form == 2 ? Bytes() : entries(hits, 1, hits.size() - 1);
            EXPECT_EQ(length, static_cast<int32_t>(want.size()));
            EXPECT_EQ(length, node->middleLength());
            EXPECT_EQ(hex(start ? Bytes(start, start + length) : Bytes()), hex(want));
            node->dropRef();
        }
    }
}

TEST_F(LeafOpsTest, StatisticsCountEachFormAndEverySubList) {
    std::mt19937 rng(23);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 1, 200), 0, 1);
    QelDictionaryStats stats;

    Bytes small = store(std::vector<QelHit>(hits.begin(), hits.begin() + 5), 0);
    QelPostingsNode* node = leafAt(small, 0);
    ASSERT_EQ(node->addStatistics(stats), nullptr);
    node->dropRef();
    EXPECT_EQ(stats.smalls, 1);
    EXPECT_EQ(stats.postings, 5);
    EXPECT_EQ(stats.currentEntryIsSmall, 1);

    Bytes block = store(hits, 1);
    QelListHeader b;
    ASSERT_EQ(decodeListHeader(block.data(), block.size(), 0, &b), nullptr);
    node = leafAt(block, 0);
    stats.currentEntryIsSmall = 0;
    ASSERT_EQ(node->addStatistics(stats), nullptr);
    node->dropRef();
    EXPECT_EQ(stats.mediums, 1);
    EXPECT_EQ(stats.postings, 205);
    EXPECT_EQ(stats.pageWasteTotal, b.blockStart);
    EXPECT_EQ(stats.pageUsedTotal, b.blockLength - b.blockStart);
    EXPECT_EQ(stats.pageAllocTotal, b.blockLength);
    EXPECT_EQ(stats.pageSizes[0], b.blockLength);
    EXPECT_EQ(stats.pageCounts[0], 1);
    EXPECT_EQ(stats.currentEntryIsSmall, 0);

    // A chain of 7 sub-lists of 30 hits (block, inline, block, ...; the last
    // one of 20): the page counts itself and lets each sub-list count.
    QelDictionaryStats chain;
    Bytes page = store(hits, 2, 1, 30);
    QelListHeader p;
    ASSERT_EQ(decodeListHeader(page.data(), page.size(), 0, &p), nullptr);
    Bytes x = extentBytes(page);
    QelSubListWalker walker;
    ASSERT_EQ(walker.start(p, x.data(), x.size(), 0), nullptr);
    int64_t waste = p.blockLength - walker.subListsStart() - walker.subListBytes();
    int64_t alloc = p.blockLength;
    int smalls = 0, mediums = 0;
    for (;;) {
        QelListHeader sub;
        bool done = false;
        ASSERT_EQ(walker.next(&sub, nullptr, &done), nullptr);
        if (done) break;
        if (sub.form == kQelFormBlock) {
            ++mediums;
            waste += sub.blockStart;
            alloc += sub.blockLength;
        } else {
            ++smalls;
        }
    }
    node = leafAt(page, 0);
    ASSERT_EQ(node->addStatistics(chain), nullptr);
    node->dropRef();
    EXPECT_EQ(chain.larges, 1);
    EXPECT_EQ(chain.largeChildren, 7);
    EXPECT_EQ(chain.largesByChildCount[7], 1);
    EXPECT_EQ(chain.mediums, mediums);
    EXPECT_EQ(chain.smalls, smalls);
    EXPECT_EQ(mediums + smalls, 7);
    EXPECT_EQ(chain.postings, 200);  // the sub-lists' hits, counted once
    EXPECT_EQ(chain.pageWasteTotal, waste);
    EXPECT_EQ(chain.pageAllocTotal, alloc);
    EXPECT_EQ(chain.pageUsedTotal, alloc - waste);
    EXPECT_EQ(chain.currentEntryIsSmall, 0);  // even though inline sub-lists set it
}

TEST(DictionaryStats, TheSizeTableKeepsAHundredDistinctLengths) {
    QelDictionaryStats s;
    for (int32_t i = 1; i <= 120; ++i) s.addExtent(i * 10, 1);
    s.addExtent(10, 4);
    EXPECT_EQ(s.pageSizes[0], 10);
    EXPECT_EQ(s.pageCounts[0], 2);
    EXPECT_EQ(s.pageWaste[0], 5);
    EXPECT_EQ(s.pageSizes[99], 1000);
    EXPECT_EQ(s.pageAllocTotal, 10 * (120 * 121 / 2) + 10);  // every length is summed
}

std::vector<std::string> gLines;
void collect(char* text) { gLines.emplace_back(text); }

TEST_F(LeafOpsTest, DumpChainPrintsTheListAndEachSubList) {
    std::vector<QelHit> hits = {H(90, 1, 1, 4), H(90, 2, 1, 1), H(80, 1, 1, 7), H(70, 3, 1, 2),
                                H(60, 1, 1, 9), H(50, 2, 1, 5), H(40, 1, 1, 3)};
    Bytes page = store(hits, 2, 1, 4);  // a block of 4, then an inline list of 3
    QelListHeader p;
    ASSERT_EQ(decodeListHeader(page.data(), page.size(), 0, &p), nullptr);
    Bytes x = extentBytes(page);
    QelSubListWalker walker;
    ASSERT_EQ(walker.start(p, x.data(), x.size(), 0), nullptr);
    QelListHeader first;
    bool done = false;
    ASSERT_EQ(walker.next(&first, nullptr, &done), nullptr);
    ASSERT_EQ(first.form, kQelFormBlock);

    gLines.clear();
    QelErrorHandler handler(collect, nullptr, nullptr);
    QelPostingsNode* node = leafAt(page, 0);
    ASSERT_EQ(node->dumpChain("word"), nullptr);
    node->dropRef();
    ASSERT_EQ(gLines.size(), 3u);
    const int used = walker.subListsStart() + walker.subListBytes();
    EXPECT_EQ(gLines[0], "word (7)\t" + std::to_string(p.blockLength) + "\t" + std::to_string(used) + "\t2\n");
    char line[200];
    std::snprintf(line, sizeof line, "\t%6d%6d%6d\t(90,1,4)\t(70,3,2)\n", 4, first.blockLength,
                  first.blockStart);
    EXPECT_EQ(gLines[1], line);
    EXPECT_EQ(gLines[2], "\t     3     0     0\t(60,1,9)\t(40,1,3)\n");

    // The reader dumps through its leaf.
    gLines.clear();
    QelPostingsReader reader;
    EXPECT_EQ(reader.dump("none"), nullptr);
    EXPECT_TRUE(gLines.empty());
    reader.attach(leafAt(page, 0));
    ASSERT_EQ(reader.dump("again"), nullptr);
    ASSERT_EQ(gLines.size(), 3u);
    EXPECT_EQ(gLines[0].rfind("again (7)\t", 0), 0u);

    // Other forms print nothing.
    gLines.clear();
    node = leafAt(store(hits, 1), 0);
    ASSERT_EQ(node->dumpChain("word"), nullptr);
    node->dropRef();
    EXPECT_TRUE(gLines.empty());
}

TEST_F(LeafOpsTest, LoadTermPostingsPreparesAListForAMerge) {
    std::mt19937 rng(31);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 1, 120), 0, 1);
    std::vector<uint8_t> buffer(65520);
    int32_t header = -1, data = -1, subs = -1;

    // No list: no sub-list.
    ASSERT_EQ(loadTermPostings(ctx_.get(), nullptr, 0, 0, store_.get(), buffer.data(), 65520, &header,
                               &data, &subs),
              nullptr);
    EXPECT_EQ(header, 10);
    EXPECT_EQ(data, 0);
    EXPECT_EQ(subs, 0);

    // Inline and block lists are copied whole to offset 10.
    for (int form : {0, 1}) {
        Bytes entry = store(form == 0 ? std::vector<QelHit>(hits.begin(), hits.begin() + 9) : hits, form);
        entry.push_back(0x77);  // bytes after the list are not part of it
        ASSERT_EQ(loadTermPostings(ctx_.get(), entry.data(), entry.size(), 0, store_.get(), buffer.data(),
                                   65520, &header, &data, &subs),
                  nullptr);
        EXPECT_EQ(header, 10);
        EXPECT_EQ(data, static_cast<int32_t>(entry.size() - 1));
        EXPECT_EQ(subs, 1);
        EXPECT_EQ(hex(Bytes(buffer.begin() + 10, buffer.begin() + 10 + data)),
                  hex(Bytes(entry.begin(), entry.end() - 1)));
    }

    // A page list: its extent at offset 8, the sub-lists after its head,
    // and the extent given back to the store.
    Bytes page = store(hits, 2, 1, 25);
    QelListHeader p;
    ASSERT_EQ(decodeListHeader(page.data(), page.size(), 0, &p), nullptr);
    Bytes x = extentBytes(page);
    ASSERT_EQ(loadTermPostings(ctx_.get(), page.data(), page.size(), 0, store_.get(), buffer.data(), 65520,
                               &header, &data, &subs),
              nullptr);
    uint32_t subBytes = 0;
    int32_t headLength = decodeEntryNumber(x.data(), x.size(), &subBytes);
    headLength += decodeEntryNumber(x.data() + headLength, x.size(), nullptr);
    EXPECT_EQ(header, 8 + headLength);
    EXPECT_EQ(data, static_cast<int32_t>(subBytes));
    EXPECT_EQ(subs, 5);
    EXPECT_EQ(hex(Bytes(buffer.begin() + 8, buffer.begin() + 8 + p.blockLength)), hex(x));
    // Given back: the next extent of that size is the same one.
    QelPageExtent again;
    ASSERT_EQ(store_->allocate(p.blockLength, again), nullptr);
    EXPECT_EQ(again.offset, p.extentOffset);

    // A buffer too small, and a damaged chain: refused, the extent kept.
    Bytes page2 = store(hits, 2, 1, 25);
    QelListHeader p2;
    ASSERT_EQ(decodeListHeader(page2.data(), page2.size(), 0, &p2), nullptr);
    EXPECT_EQ(code(loadTermPostings(ctx_.get(), page2.data(), page2.size(), 0, store_.get(), buffer.data(),
                                    p2.blockLength + 7, &header, &data, &subs)),
              kQelPostingsChainOverflow);
    Bytes bad(kQelMaxListHeaderLength);
    QelPageExtent e;
    e.offset = p2.extentOffset;
    e.size = static_cast<uint32_t>(p2.blockLength);
    bad.resize(static_cast<size_t>(writePageListEntry(bad.data(), p2.count + 1, hits.front(), hits.back(),
                                                      e, 0, 1)));
    EXPECT_EQ(code(loadTermPostings(ctx_.get(), bad.data(), bad.size(), 0, store_.get(), buffer.data(),
                                    65520, &header, &data, &subs)),
              kQelPostingsSubListCount);
    QelPageExtent other;
    ASSERT_EQ(store_->allocate(p2.blockLength, other), nullptr);
    EXPECT_NE(other.offset, p2.extentOffset);
    EXPECT_EQ(text(hitsOf(page2)), text(hits));
}

// ---- the page leaf's guarded chain reading ----

class ChainReadingTest : public LeafOpsTest {
protected:
    // A page list of inline sub-lists only, each filled close to the 256
    // bytes an inline list may hold, so that sub-lists straddle every chunk
    // boundary of a small chain buffer.
    Bytes inlineChain(const std::vector<QelHit>& hits, int32_t* subLists) {
        level_ = 1;
        postType_ = 1;
        Bytes subs;
        int32_t k = 0;
        size_t at = 0;
        while (at < hits.size()) {
            size_t end = at + 1;
            uint8_t tmp[kQelMaxFirstHitLength];
            int32_t bytes = encodeFirstHit(tmp, 1, hits[at]);
            while (end < hits.size()) {
                uint8_t e[kQelMaxEntryLength];
                int32_t n = encodeEntry(e, 1, hits[end - 1], hits[end]);
                if (bytes + n > kQelMaxInlineHitBytes) break;
                bytes += n;
                ++end;
            }
            Bytes one = inlineList(std::vector<QelHit>(hits.begin() + static_cast<long>(at),
                                                       hits.begin() + static_cast<long>(end)));
            subs.insert(subs.end(), one.begin(), one.end());
            ++k;
            at = end;
        }
        uint8_t head[10];
        int32_t hn = writePageExtentHead(head, static_cast<int32_t>(subs.size()), k);
        Bytes content(head, head + hn);
        content.insert(content.end(), subs.begin(), subs.end());
        QelPageExtent e = place(content, 1);
        Bytes out(kQelMaxListHeaderLength);
        out.resize(static_cast<size_t>(writePageListEntry(out.data(), static_cast<int32_t>(hits.size()),
                                                          hits.front(), hits.back(), e, 0, 1)));
        *subLists = k;
        return out;
    }
    // Hits with wide gaps: about 8 bytes an entry.
    static std::vector<QelHit> wide(int n) {
        std::vector<QelHit> hits;
        int32_t doc = 50000000;
        for (int i = 0; i < n; ++i) {
            doc -= 3000 + (i * 7919) % 5000;
            hits.push_back(H(doc, 1 + i % 40, 1 + i % 3, 20000 + (i * 104729) % 90000));
        }
        return hits;
    }
};

TEST_F(ChainReadingTest, APageListSpanningManyChunksYieldsEveryHitAndReadsEachByteOnce) {
    int32_t k = 0;
    std::vector<QelHit> hits = wide(6000);
    Bytes page = inlineChain(hits, &k);
    QelListHeader p;
    ASSERT_EQ(decodeListHeader(page.data(), page.size(), 0, &p), nullptr);
    ASSERT_GT(p.blockLength, 40 * 1024);  // some forty chunks or more
    ASSERT_GT(k, 150);

    // A budget spread over many streams: chunks of 1024 bytes.
    ctx_->setHitBudget(20000000);
    ctx_->setStreamCount(20000);
    ASSERT_EQ(ctx_->blockSize(), 1024);
    QelPostingsNode* node = leafAt(page, 0);
    VekMsg* status = nullptr;
    EXPECT_EQ(text(drain(node, &status)), text(hits));
    EXPECT_EQ(refusal(status), "");
    node->dropRef();
    // Only inline sub-lists: the chain's bytes are all that was read, each
    // once, and none of the free room after them.
    Bytes x = extentBytes(page);
    QelSubListWalker walker;
    ASSERT_EQ(walker.start(p, x.data(), x.size(), 0), nullptr);
    EXPECT_LT(walker.subListsEnd(), p.blockLength);
    EXPECT_EQ(ctx_->remainingBudget(), 20000000 - walker.subListsEnd());

    // Seeks that land in later chunks.
    for (size_t pick : {size_t(1), size_t(777), size_t(3001), hits.size() - 1}) {
        node = leafAt(page, 0);
        std::vector<QelHit> got = drain(node, &status, &hits[pick]);
        EXPECT_EQ(refusal(status), "");
        EXPECT_EQ(got.size(), hits.size() - pick) << pick;
        if (!got.empty()) {
            EXPECT_EQ(text(got.front()), text(hits[pick])) << pick;
        }
        node->dropRef();
    }
}

TEST_F(ChainReadingTest, MixedSubListsAcrossChunksAndTheChecksAtTheEnd) {
    std::mt19937 rng(41);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 0, 9000), 0, 0);
    // Sub-lists of 11 hits: blocks and inline lists alternate.
    Bytes page = store(hits, 2, 0, 11);
    ctx_->setHitBudget(1);
    ctx_->setStreamCount(1);
    QelPostingsNode* node = leafAt(page, 0);
    VekMsg* status = nullptr;
    ctx_->setDefaultBlockSize(50);
    EXPECT_EQ(text(drain(node, &status)), text(hits));
    EXPECT_EQ(refusal(status), "");
    node->dropRef();

    // The entry's last hit differs from the chain's: found after the last
    // sub-list, however many chunks came before.
    QelListHeader p;
    ASSERT_EQ(decodeListHeader(page.data(), page.size(), 0, &p), nullptr);
    QelHit wrongLast = hits.back();
    wrongLast.position += 1;
    QelPageExtent e;
    e.offset = p.extentOffset;
    e.size = static_cast<uint32_t>(p.blockLength);
    Bytes bad(kQelMaxListHeaderLength);
    bad.resize(static_cast<size_t>(writePageListEntry(bad.data(), p.count, hits.front(), wrongLast, e, 0, 0)));
    node = leafAt(bad, 0);
    status = nullptr;
    std::vector<QelHit> got = drain(node, &status);
    EXPECT_EQ(code(status), kQelPostingsSubListLast);
    EXPECT_EQ(got.size(), hits.size());
    node->dropRef();
}

}  // namespace
