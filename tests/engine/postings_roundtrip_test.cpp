// Random hit lists at every postings type go through every stored form and
// come back unchanged; damaged lists (cut short, or with any byte changed)
// are refused or read within their bytes, never past them.
#include <gtest/gtest.h>

#include "postings_support.h"

namespace {

using namespace postings_test;

struct Encoded {
    Bytes entry;
    Extents extents;
    std::vector<QelHit> expected;
    int32_t threshold;
};

// One list of n random hits in the form (0 inline, 1 block, 2 page).
Encoded encode(std::mt19937& rng, int32_t postType, int32_t threshold, int form, int n) {
    Encoded e;
    e.threshold = threshold;
    std::vector<QelHit> hits = randomHits(rng, postType, n);
    ListBuilder b(e.extents, threshold, postType);
    const uint32_t slack = rng() % 3 == 0 ? 0 : rng() % 40;
    if (form == kQelFormInline || hits.size() < 3) {
        form = kQelFormInline;
        if (!b.fitsInline(hits) || (threshold && static_cast<int32_t>(hits.size()) > threshold))
            hits.resize(threshold ? static_cast<size_t>(threshold) : 2);
        e.entry = b.inlineList(hits);
    } else if (form == kQelFormBlock) {
        e.entry = b.blockList(hits, slack);
    } else {
        std::vector<size_t> sizes;
        size_t left = hits.size();
        while (left) {
            size_t k = 1 + rng() % (left < 60 ? left : 60);
            sizes.push_back(k);
            left -= k;
        }
        e.entry = b.pageList(hits, sizes, slack);
    }
    e.expected = atLevel(hits, threshold, postType);
    return e;
}

TEST(PostingsRoundTrip, EveryTypeAndFormReadsBackItsHits) {
    std::mt19937 rng(20261227);
    int lists = 0;
    for (int32_t postType = 0; postType <= 3; ++postType) {
        for (int form = 0; form < 3; ++form) {
            for (int trial = 0; trial < 60; ++trial) {
                const int n = form == 0 ? 1 + static_cast<int>(rng() % 30)
                                        : 3 + static_cast<int>(rng() % 400);
                Encoded e = encode(rng, postType, 0, form, n);
                ASSERT_FALSE(e.entry.empty());
                SCOPED_TRACE("postType " + std::to_string(postType) + " form " + std::to_string(form) +
                             " entry " + hex(e.entry));
                std::vector<QelHit> back;
                VekMsg* m = decodeWholeList(e.entry.data(), e.entry.size(), 0, e.extents, back);
                ASSERT_EQ(refusal(m), "");
                ASSERT_EQ(text(back), text(e.expected));
                ASSERT_EQ(postingsHitCount(e.entry.data(), e.entry.size(), 0),
                          static_cast<int32_t>(e.expected.size()));
                ++lists;
            }
        }
    }
    EXPECT_EQ(lists, 720);
}

TEST(PostingsRoundTrip, ThresholdFormReadsBackItsHits) {
    std::mt19937 rng(7);
    for (int32_t threshold : {1, 4, 9}) {
        for (int form = 0; form < 3; ++form) {
            for (int trial = 0; trial < 60; ++trial) {
                int n = form == 0 ? 1 + static_cast<int>(rng() % static_cast<uint32_t>(threshold))
                                  : threshold + 1 + static_cast<int>(rng() % 300);
                Encoded e = encode(rng, 1, threshold, form, n);
                std::vector<QelHit> back;
                VekMsg* m = decodeWholeList(e.entry.data(), e.entry.size(), threshold, e.extents, back);
                ASSERT_EQ(refusal(m), "") << hex(e.entry);
                ASSERT_EQ(text(back), text(e.expected));
            }
        }
    }
}

// Reads a damaged list. A result or hits are both fine; what matters is
// that nothing is read past the bytes (the sanitizer build sees that) and
// that what is read is as many hits as the list claims.
void readDamaged(const Bytes& entry, const Extents& extents, int32_t threshold) {
    std::vector<QelHit> back;
    // Exact-size copies, so a read past them is caught.
    std::vector<uint8_t> copy(entry);
    VekMsg* m = decodeWholeList(copy.data(), copy.size(), threshold, extents, back);
    if (!m) {
        int32_t count = postingsHitCount(copy.data(), copy.size(), threshold);
        EXPECT_EQ(static_cast<int32_t>(back.size()), count);
    }
}

TEST(PostingsRoundTrip, DamagedListsAreRefusedOrReadWithinTheirBytes) {
    std::mt19937 rng(99);
    int refused = 0, read = 0;
    for (int32_t postType = 0; postType <= 3; ++postType) {
        for (int form = 0; form < 3; ++form) {
            for (int32_t threshold : {0, 3}) {
                if (threshold && postType != 1) continue;
                Encoded e = encode(rng, postType, threshold, form, form == 0 ? 3 : 40);
                // Every cut of the entry.
                for (size_t cut = 0; cut < e.entry.size(); ++cut) {
                    Bytes part(e.entry.begin(), e.entry.begin() + static_cast<long>(cut));
                    std::vector<QelHit> back;
                    VekMsg* m = decodeWholeList(part.data(), part.size(), threshold, e.extents, back);
                    (m ? refused : read)++;
                    readDamaged(part, e.extents, threshold);
                }
                // Every byte of the entry changed, several ways.
                for (size_t i = 0; i < e.entry.size(); ++i) {
                    for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                        Bytes bad = e.entry;
                        bad[i] ^= mask;
                        readDamaged(bad, e.extents, threshold);
                    }
                }
                // Every byte of every extent changed, and extents cut short.
                for (auto& [offset, bytes] : e.extents) {
                    for (size_t i = 0; i < bytes.size(); ++i) {
                        for (uint8_t mask : {0x01, 0x40, 0xFF}) {
                            Extents x = e.extents;
                            x[offset][i] ^= mask;
                            readDamaged(e.entry, x, threshold);
                        }
                    }
                    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
                        Extents x = e.extents;
                        x[offset].resize(cut);
                        readDamaged(e.entry, x, threshold);
                    }
                }
            }
        }
    }
    // Every cut short of the whole entry is refused: no prefix of a list is
    // itself a list of the count it announces.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(read, 0);
}

}  // namespace
