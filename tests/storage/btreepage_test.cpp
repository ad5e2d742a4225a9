// The slotted page: order, room, removal, put, replaceAt, split, disk image.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/btreepage.h"

namespace {

using Page = QelMultiByteBTreePageIterated;

int code(VekMsg* m) { return m ? m->errorCode() : 0; }

VekMsg* ins(Page& p, const std::string& k, const std::string& d, long* pos = nullptr) {
    long at = -1;
    VekMsg* m = p.insert(k.data(), long(k.size()), d.data(), long(d.size()), at);
    if (pos) *pos = at;
    return m;
}

std::string keyAt(const Page& p, long i) {
    unsigned char k[256], d[256];
    uint16_t kl = 0, dl = 0;
    EXPECT_EQ(p.entryAt(i, k, kl, d, dl), nullptr);
    return std::string(reinterpret_cast<char*>(k), kl);
}

std::string dataOf(const Page& p, const std::string& k) {
    unsigned char d[256];
    uint16_t dl = 0;
    long pos;
    VekMsg* m = p.find(k.data(), long(k.size()), d, dl, pos);
    return m ? "<absent>" : std::string(reinterpret_cast<char*>(d), dl);
}

int zeroCompare(void*, const void*, long, const void*, long) { return 0; }

TEST(BTreePage, DiskImageOfTheWorkedExample) {
    VekMsg* r = nullptr;
    Page p(r, 32);
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(ins(p, "c", ""), nullptr);
    ASSERT_EQ(ins(p, "ab", "X"), nullptr);
    EXPECT_EQ(p.used(), 4u);
    EXPECT_EQ(p.freeSpace(), 16u);
    p.toDiskImage();
    const unsigned char want[32] = {'c', 'a', 'b', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0,   0,   0,   0,   1, 0, 0, 0, 2, 1, 0, 1, 0, 2, 0, 0};
    EXPECT_EQ(std::memcmp(p.data(), want, 32), 0);
    ASSERT_EQ(p.fromDiskImage(), nullptr);
    EXPECT_EQ(p.count(), 2);
    EXPECT_EQ(dataOf(p, "ab"), "X");
    EXPECT_EQ(dataOf(p, "c"), "");
}

TEST(BTreePage, OrderShorterKeyFirstAlsoUnderACallback) {
    for (QelKeyCompare cmp : {QelKeyCompare(nullptr), QelKeyCompare(zeroCompare)}) {
        VekMsg* r = nullptr;
        Page p(r, 128, cmp, nullptr);
        long pos;
        ASSERT_EQ(ins(p, "abc", "1", &pos), nullptr);
        EXPECT_EQ(pos, 0);
        ASSERT_EQ(ins(p, "ab", "2", &pos), nullptr);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(p.count(), 2);
        EXPECT_EQ(keyAt(p, 0), "ab");
        EXPECT_EQ(keyAt(p, 1), "abc");
        EXPECT_EQ(code(ins(p, "ab", "")), kQelPageKeyExists);
    }
    VekMsg* r = nullptr;
    Page p(r, 128);
    long pos;
    ASSERT_EQ(ins(p, "b", ""), nullptr);
    ASSERT_EQ(ins(p, "z", "", &pos), nullptr);
    EXPECT_EQ(pos, 1);  // after every other key
    ASSERT_EQ(ins(p, "\xff", "", &pos), nullptr);  // bytes compare unsigned
    EXPECT_EQ(pos, 2);
}

TEST(BTreePage, RoomRuleIsExact) {
    // used + key + data + 4(n+1) + 4 <= B
    VekMsg* r = nullptr;
    Page p(r, 64);
    ASSERT_EQ(ins(p, "k1", std::string(10, 'a')), nullptr);  // used 12, n 1
    // 12 + 2 + d + 8 + 4 <= 64  ->  d <= 38
    EXPECT_EQ(code(ins(p, "k2", std::string(39, 'b'))), kQelPageNoRoom);
    EXPECT_EQ(p.count(), 1);
    EXPECT_EQ(ins(p, "k2", std::string(38, 'b')), nullptr);
    EXPECT_EQ(p.freeSpace(), 0u);
}

TEST(BTreePage, LengthsOverTheFieldWidthsAreRefused) {
    VekMsg* r = nullptr;
    Page p(r, 4096);
    long pos;
    std::string k256(256, 'k'), d256(256, 'd');
    EXPECT_EQ(code(p.insert(k256.data(), 256, "", 0, pos)), kQelPageTooLong);
    EXPECT_EQ(code(p.insert("k", 1, d256.data(), 256, pos)), kQelPageTooLong);
    EXPECT_EQ(code(p.put("k", 1, d256.data(), 256, pos)), kQelPageTooLong);
    EXPECT_EQ(p.count(), 0);
    EXPECT_EQ(p.insert(k256.data(), 255, d256.data(), 255, pos), nullptr);
}

TEST(BTreePage, RemoveKeepsTheEntryAreaPacked) {
    VekMsg* r = nullptr;
    Page p(r, 256);
    for (const char* k : {"m", "c", "x", "a"}) ASSERT_EQ(ins(p, k, std::string("data-") + k), nullptr);
    long pos;
    ASSERT_EQ(p.remove("c", 1, pos), nullptr);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(p.usedBytes(), p.used());
    EXPECT_EQ(p.used(), 3u * 7);
    EXPECT_EQ(dataOf(p, "m"), "data-m");
    EXPECT_EQ(dataOf(p, "x"), "data-x");
    EXPECT_EQ(dataOf(p, "a"), "data-a");
    EXPECT_EQ(code(p.remove("c", 1, pos)), kQelPageKeyAbsent);
    // Removing the only entry zeroes the block.
    VekMsg* r2 = nullptr;
    Page q(r2, 64);
    ASSERT_EQ(ins(q, "only", "one"), nullptr);
    ASSERT_EQ(q.remove("only", 4, pos), nullptr);
    EXPECT_EQ(q.count(), 0);
    EXPECT_EQ(q.used(), 0u);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q.data()[i], 0) << i;
}

TEST(BTreePage, PutReplacesInPlaceOrMovesToTheEnd) {
    VekMsg* r = nullptr;
    Page p(r, 256);
    long pos;
    ASSERT_EQ(ins(p, "a", "12345"), nullptr);
    ASSERT_EQ(ins(p, "b", "xyz"), nullptr);
    ASSERT_EQ(p.put("a", 1, "ab", 2, pos), nullptr);  // shorter, not the last stored
    EXPECT_EQ(dataOf(p, "a"), "ab");
    EXPECT_EQ(dataOf(p, "b"), "xyz");
    EXPECT_EQ(p.usedBytes(), p.used());
    EXPECT_EQ(p.used(), 7u);
    // The entry of a now is the highest: it grows in place.
    ASSERT_EQ(p.put("a", 1, "abcdefgh", 8, pos), nullptr);
    EXPECT_EQ(p.used(), 13u);
    ASSERT_EQ(p.put("b", 1, "XYZ", 3, pos), nullptr);  // same length
    EXPECT_EQ(dataOf(p, "b"), "XYZ");
    ASSERT_EQ(p.put("c", 1, "new", 3, pos), nullptr);  // absent key inserts
    EXPECT_EQ(pos, 2);
    // Growth that does not fit changes nothing.
    std::string big(250, 'q');
    EXPECT_EQ(code(p.put("b", 1, big.data(), 250, pos)), kQelPageNoRoom);
    EXPECT_EQ(dataOf(p, "b"), "XYZ");
}

TEST(BTreePage, ReplaceAtByIndex) {
    VekMsg* r = nullptr;
    Page p(r, 256);
    for (const char* k : {"b", "d", "f"}) ASSERT_EQ(ins(p, k, "v"), nullptr);
    long pos;
    ASSERT_EQ(p.replaceAt(1, "e", 1, "w", 1, pos), nullptr);  // same sizes: in place
    EXPECT_EQ(keyAt(p, 1), "e");
    ASSERT_EQ(p.replaceAt(0, "g", 1, "long data", 9, pos), nullptr);  // moved by key
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(keyAt(p, 0), "e");
    EXPECT_EQ(keyAt(p, 2), "g");
    EXPECT_EQ(dataOf(p, "g"), "long data");
    EXPECT_EQ(code(p.replaceAt(0, "f", 1, "other", 5, pos)), kQelPageKeyExists);
    EXPECT_EQ(p.count(), 3);
    EXPECT_EQ(code(p.replaceAt(3, "z", 1, "", 0, pos)), kQelPageBadIndex);
    unsigned char d[256];
    uint16_t dl;
    EXPECT_EQ(code(p.dataAt(-1, d, dl)), kQelPageBadIndex);
    EXPECT_EQ(code(p.dataAt(p.count(), d, dl)), kQelPageBadIndex);
}

TEST(BTreePage, SplitPlacesTheNewEntryByPosition) {
    struct Case { long position; int left; int right; std::string firstRight; };
    for (const Case& c : {Case{1, 3, 3, "c"}, Case{2, 2, 4, "bb"}, Case{5, 2, 4, "c"}}) {
        VekMsg* r = nullptr;
        Page p(r, 256), left(r, 256), right(r, 256);
        for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_EQ(ins(p, k, "1"), nullptr);
        std::string nk = c.position == 1 ? "ab" : c.position == 2 ? "bb" : "f";
        ASSERT_EQ(p.split(left, right, nk.data(), long(nk.size()), "n", 1, c.position), nullptr);
        EXPECT_EQ(left.count(), c.left) << c.position;
        EXPECT_EQ(right.count(), c.right) << c.position;
        EXPECT_EQ(keyAt(right, 0), c.firstRight) << c.position;
        EXPECT_EQ(p.count(), 5);
        EXPECT_TRUE(left.dirty() && right.dirty());
    }
}

TEST(BTreePage, ResizeAndBlockSizes) {
    VekMsg* r = nullptr;
    Page p(r, 30);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(VekResultMessage(r, nullptr, nullptr, nullptr).c_str(), "blockSize 30 is multiple of 4");
    EXPECT_FALSE(p.hasStorage());
    Page q(r, 64);
    ASSERT_EQ(r, nullptr);
    for (const char* k : {"k1", "k2", "k3"}) ASSERT_EQ(ins(q, k, "0123456789"), nullptr);
    EXPECT_EQ(code(q.resize(48)), kQelPageNoRoom);  // 36 + 12 + 4 > 48
    EXPECT_EQ(q.blockSize(), 64u);
    ASSERT_EQ(q.resize(52), nullptr);
    EXPECT_EQ(q.blockSize(), 52u);
    EXPECT_EQ(dataOf(q, "k2"), "0123456789");
    EXPECT_NE(q.resize(50), nullptr);
    EXPECT_EQ(code(q.freeBlock()), kQelPageDirty);
    q.setDirty(0);
    EXPECT_EQ(q.freeBlock(), nullptr);
    EXPECT_FALSE(q.hasStorage());
}

// The worked example's image ("c" at 0, "ab" + "X" at 1; slot 0 at 24-27,
// slot 1 at 20-23, the count at 28-29) with one byte changed.
// A trusted image has only its bounds checked: a slot outside the block is
// still refused, so that no read strays beyond it.
TEST(BTreePage, CorruptDiskImagesAreRefused) {
    struct Case { const char* what; int at; unsigned char value; bool bounds; };
    const Case cases[] = {
        {"count too large for the block", 28, 0x40, true},
        {"slot offset past the entries", 26, 0x20, true},
        {"entry running into the slots", 27, 18, true},   // ab at 18..20, the slots start at 20
        {"overlapping entries", 27, 0x00, false},         // ab moves onto c
        {"overlap with the keys in order", 20, 2, false}, // c's key becomes "ca", over ab's first byte
        {"gap between entries", 27, 0x02, false},         // ab at 2..4, byte 1 covered by none
        {"entry beyond the end of the others", 23, 0x04, false},  // c at 4, nothing at 0
        {"keys out of order", 0, 'A', false},             // "c" becomes "A", which sorts before "ab"
    };
    for (bool trusted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(trusted ? "trusted" : "checked");
            VekMsg* r = nullptr;
            Page p(r, 32);
            ins(p, "c", "");
            ins(p, "ab", "X");
            p.toDiskImage();
            p.data()[c.at] = c.value;
            const bool refused = !trusted || c.bounds;
            EXPECT_EQ(code(p.fromDiskImage(trusted)), refused ? kQelPageBadImage : 0) << c.what;
            if (refused) EXPECT_EQ(p.count(), 0) << c.what;
            else EXPECT_EQ(p.count(), 2) << c.what;
        }
    }
}

// A sound image reads back the same trusted or checked: entries, count and
// the end of the entries.
TEST(BTreePage, ATrustedImageReadsBackAsAChecked) {
    for (bool trusted : {false, true}) {
        VekMsg* r = nullptr;
        Page p(r, 64);
        for (const char* k : {"m", "c", "", "ab"}) ASSERT_EQ(ins(p, k, k[0] ? "XY" : ""), nullptr);
        const uint32_t used = p.used();
        p.toDiskImage();
        ASSERT_EQ(p.fromDiskImage(trusted), nullptr);
        EXPECT_EQ(p.count(), 4);
        EXPECT_EQ(p.used(), used);
        EXPECT_EQ(p.dirty(), 0);
        for (const char* k : {"m", "c", "ab"}) EXPECT_EQ(dataOf(p, k), "XY");
        EXPECT_EQ(dataOf(p, ""), "");
    }
}

// Inserting at a position a search gave skips the search; a position
// outside 0..count is refused with nothing changed.
TEST(BTreePage, InsertAtAKnownPosition) {
    VekMsg* r = nullptr;
    Page p(r, 64);
    ASSERT_EQ(ins(p, "b", "1"), nullptr);
    ASSERT_EQ(ins(p, "d", "2"), nullptr);
    long pos = 0;
    ASSERT_EQ(p.search("c", 1, pos), 0);
    ASSERT_EQ(p.insertAt(pos, "c", 1, "3", 1), nullptr);
    for (long bad : {-1L, 4L}) EXPECT_EQ(code(p.insertAt(bad, "e", 1, "4", 1)), kQelPageBadIndex);
    EXPECT_EQ(code(p.insertAt(3, "e", 1, "0123456789012345678901234567890123456789", 40)), kQelPageNoRoom);
    EXPECT_EQ(p.count(), 3);
    uint16_t kl = 0;
    for (long i = 0; i < 3; ++i) {
        const unsigned char* k = p.keyAt(i, kl);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(k), kl), std::string(1, char('b' + i)));
    }
    EXPECT_EQ(dataOf(p, "c"), "3");
}

// An entry without bytes (the empty key, no data) reads nothing: any offset
// up to the lowest slot is taken, and kept as 0 from then on; one beyond it
// is refused like any other slot that does not fit.
TEST(BTreePage, AnEmptyEntryOnlyHasToLieInTheBlock) {
    struct Case { unsigned char offset; bool sound; };
    // Entries: "c" at 0, "ab"+"X" at 1..3; three slots, so entries end by 16.
    const Case cases[] = {{0, true}, {2, true}, {4, true}, {16, true}, {17, false}, {200, false}};
    for (const Case& c : cases) {
        VekMsg* r = nullptr;
        Page p(r, 32);
        ins(p, "c", "");
        ins(p, "ab", "X");
        ins(p, "", "");
        p.toDiskImage();
        ASSERT_EQ(p.data()[24], 0);  // slot 0 (bytes 24-27): the empty key
        p.data()[27] = c.offset;
        VekMsg* m = p.fromDiskImage();
        EXPECT_EQ(code(m), c.sound ? 0 : kQelPageBadImage) << int(c.offset);
        if (!c.sound) continue;
        EXPECT_EQ(p.count(), 3);
        EXPECT_EQ(p.used(), 4u);
        EXPECT_EQ(p.data()[27], 0) << int(c.offset);
        EXPECT_EQ(dataOf(p, ""), "");
        EXPECT_EQ(dataOf(p, "ab"), "X");
        EXPECT_EQ(dataOf(p, "c"), "");
    }
}

// A page of more entries than the decoder keeps on its stack: the image
// round-trips, and one slot moved onto its neighbour's bytes is refused.
TEST(BTreePage, ManyEntriesRoundTripAndAreStillChecked) {
    VekMsg* r = nullptr;
    Page p(r, 8192);
    std::map<std::string, std::string> model;
    for (int i = 0; p.freeSpace() >= 3 + 1 + 4; ++i) {
        std::string k = {char('a' + i / 676), char('a' + i / 26 % 26), char('a' + i % 26)};
        std::string d(1, char(i));
        ASSERT_EQ(ins(p, k, d), nullptr);
        model[k] = d;
    }
    ASSERT_GT(p.count(), 1000);
    std::vector<unsigned char> image(p.data(), p.data() + 8192);
    p.toDiskImage();
    std::vector<unsigned char> disk(p.data(), p.data() + 8192);
    ASSERT_EQ(p.fromDiskImage(), nullptr);
    ASSERT_EQ(p.count(), model.size());
    EXPECT_EQ(p.used(), 4u * model.size());
    for (const auto& [k, d] : model) ASSERT_EQ(dataOf(p, k), d);
    EXPECT_EQ(std::memcmp(p.data(), image.data(), 8192), 0);
    // Slot 700 takes the offset of slot 701's entry.
    disk[8192 - 8 - 4 * 700 + 2] = disk[8192 - 8 - 4 * 701 + 2];
    disk[8192 - 8 - 4 * 700 + 3] = disk[8192 - 8 - 4 * 701 + 3];
    std::memcpy(p.data(), disk.data(), 8192);
    EXPECT_EQ(code(p.fromDiskImage()), kQelPageBadImage);
    EXPECT_EQ(p.count(), 0);
}

TEST(BTreePage, RandomOperationsAgreeWithAMap) {
    std::mt19937 rng(7);
    VekMsg* r = nullptr;
    Page p(r, 4096);
    std::map<std::string, std::string> model;
    for (int step = 0; step < 20000; ++step) {
        std::string k(rng() % 6, 'a');
        for (char& ch : k) ch = char('a' + rng() % 4);
        std::string d(rng() % 40, char('0' + rng() % 10));
        long pos;
        int op = rng() % 3;
        if (op == 0) {
            VekMsg* m = p.put(k.data(), long(k.size()), d.data(), long(d.size()), pos);
            if (!m) model[k] = d;
            else ASSERT_EQ(code(m), kQelPageNoRoom);
        } else if (op == 1) {
            VekMsg* m = p.remove(k.data(), long(k.size()), pos);
            ASSERT_EQ(m == nullptr, model.erase(k) == 1);
        } else {
            ASSERT_EQ(dataOf(p, k), model.count(k) ? model[k] : "<absent>");
        }
        ASSERT_EQ(p.count(), model.size());
        ASSERT_EQ(p.usedBytes(), p.used());
    }
    long i = 0;
    for (const auto& [k, d] : model) EXPECT_EQ(keyAt(p, i++), k);
    p.toDiskImage();
    ASSERT_EQ(p.fromDiskImage(), nullptr);
    for (const auto& [k, d] : model) EXPECT_EQ(dataOf(p, k), d);
}

}  // namespace
