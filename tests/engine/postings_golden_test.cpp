// The stored bytes of postings lists, both ways: every case is encoded and
// compared byte for byte, then decoded back to the same hits. These bytes
// are the format every reader and writer of the engine shares.
#include <gtest/gtest.h>

#include "engine/postings.h"
#include "postings_support.h"

namespace {

using namespace postings_test;

// ---- entries of the three codes ----

struct EntryCase {
    const char* name;
    int32_t level;
    // The hit just before in the list. An entry stores only what changed from it, so the same hit
    // gets other bytes after another prev.
    QelHit prev;
    QelHit hit;
    // The expected bytes in hex. They serve twice, as the encoder's expected output and as the
    // decoder's input.
    const char* bytes;
};

// In the full code the head's top three bits say same document (80), same field (40) and same
// count (20). The low five bits hold the first value that differs, or 0 when it follows as a
// number. Documents fall, so 30 to 9 is 21, and 40 + 15 hex gives 55. In a new document the field,
// count and position are absolute; within one document the field moves by a step, and so does the
// position while the field stays the same.
const EntryCase kEntries[] = {
    {"full: new document, same field, count differs, dd 21", kQelLevelFull, H(30, 1, 1, 5),
     H(9, 1, 2, 0), "55 02 00"},
    {"full: dd 22 cannot be a head (markers)", kQelLevelFull, H(30, 1, 1, 5), H(8, 1, 2, 0),
     "40 16 02 00"},
    {"full: dd 31 same count still fits the head", kQelLevelFull, H(40, 1, 1, 5), H(9, 1, 1, 0),
     "7F 00"},
    {"full: position step 31", kQelLevelFull, H(5, 1, 1, 0), H(5, 1, 1, 31), "FF"},
    {"full: position step 32", kQelLevelFull, H(5, 1, 1, 0), H(5, 1, 1, 32), "E0 20"},
    {"full: field 1 -> 3, same count, position absolute", kQelLevelFull, H(5, 1, 1, 4),
     H(5, 3, 1, 2), "A2 02"},
    {"full: new document, field and count differ", kQelLevelFull, H(50, 2, 1, 4), H(40, 5, 3, 9),
     "05 0A 03 09"},
    {"full: same field, count up 2, position step 7", kQelLevelFull, H(5, 1, 1, 3), H(5, 1, 3, 10),
     "C2 07"},
    {"full: a count that falls wraps through the 5-byte form", kQelLevelFull, H(5, 1, 3, 3),
     H(5, 1, 2, 4), "C0 F0 FF FF FF FF 01"},
    {"full: field 40 in a new document", kQelLevelFull, H(9, 1, 1, 0), H(8, 40, 1, 0),
     "20 28 01 00"},
    {"field: same document, field step 125", kQelLevelField, H(9, 1, 1, 0), H(9, 126, 1, 0), "FD"},
    {"field: same document, field step 126", kQelLevelField, H(9, 1, 1, 0), H(9, 127, 1, 0),
     "80 7E"},
    {"field: new document, same field, dd 63 / 64", kQelLevelField, H(100, 3, 1, 0),
     H(37, 3, 1, 0), "7F"},
    {"field: new document, same field, dd 64", kQelLevelField, H(100, 3, 1, 0), H(36, 3, 1, 0),
     "40 40"},
    {"field: new document, other field", kQelLevelField, H(100, 3, 1, 0), H(98, 7, 1, 0), "02 07"},
    {"field: new document, other field, dd 64", kQelLevelField, H(100, 3, 1, 0), H(36, 7, 1, 0),
     "00 40 07"},
    {"document: step 127", kQelLevelDocument, H(300, 1, 1, 0), H(173, 1, 1, 0), "7F"},
    {"document: step 128", kQelLevelDocument, H(300, 1, 1, 0), H(172, 1, 1, 0), "80 80"},
};

// Each case runs both ways against the same bytes, so an encoder and a decoder that drift together
// still fail here.
TEST(PostingsGolden, EntriesEncodeAndDecodeToTheirBytes) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.name);
        uint8_t out[kQelMaxEntryLength];
        int32_t n = encodeEntry(out, c.level, c.prev, c.hit);
        // The encoder returns the number of bytes written, and only those are compared.
        EXPECT_EQ(hex(out, static_cast<size_t>(n)), c.bytes);

        Bytes b = unhex(c.bytes);
        QelHit back = c.prev;
        // Starts at -1 so that the check for 0 proves the decoder sets the marker for an ordinary
        // entry too.
        int32_t marker = -1;
        // The return value is the number of bytes used. It must cover the whole entry, or a reader
        // would start the next one in the wrong place.
        EXPECT_EQ(decodeEntry(b.data(), b.size(), c.level, c.prev, &back, &marker),
                  static_cast<int32_t>(b.size()));
        EXPECT_EQ(marker, 0);
        EXPECT_EQ(text(back), text(c.hit));
        // One byte short is refused, never read past.
        if (b.size() > 1) {
            // Too little input gives 0, which no complete entry returns, so a caller can tell the
            // two apart. One-byte entries are left out because cutting them leaves nothing to
            // decode.
            EXPECT_EQ(decodeEntry(b.data(), b.size() - 1, c.level, c.prev, &back, &marker), 0);
        }
    }
}

// A marker takes a byte that no entry of its code can start with. In the field code a step within
// a document stops at 125 (FD), which leaves FE and FF. In the document code a step of 0 never
// occurs, which leaves 00, and FF starts no number.
TEST(PostingsGolden, MarkersOfEachCode) {
    struct Case {
        int32_t level;
        int32_t marker;
        const char* bytes;
    } cases[] = {
        {kQelLevelFull, kQelMarkerToggle, "5E"},     {kQelLevelFull, kQelMarkerEnd, "5F"},
        {kQelLevelField, kQelMarkerToggle, "FE"},    {kQelLevelField, kQelMarkerEnd, "FF"},
        {kQelLevelDocument, kQelMarkerToggle, "00"}, {kQelLevelDocument, kQelMarkerEnd, "FF"},
    };
    for (const Case& c : cases) {
        uint8_t out[1];
        ASSERT_EQ(encodeMarker(out, c.level, c.marker), 1);
        EXPECT_EQ(hex(out, 1), c.bytes);
        // h starts equal to prev, and the marker must leave it so: the next entry is still coded
        // against the last real hit.
        QelHit prev = H(9, 1, 1, 0), h = prev;
        int32_t marker = 0;
        EXPECT_EQ(decodeEntry(out, 1, c.level, prev, &h, &marker), 1);
        EXPECT_EQ(marker, c.marker);
        EXPECT_EQ(text(h), text(prev));
    }
    // Every full head from 86 to 95 reads as the marker of that code.
    for (uint8_t head = 0x56; head <= 0x5F; ++head) {
        // These ten heads are what a changed count with a document step of 22 to 31 would give (40
        // hex + 22 = 56 hex). The encoder therefore writes such steps after a head of 40, as the
        // dd 22 entry case shows.
        QelHit prev = H(9, 1, 1, 0), h = prev;
        int32_t marker = 0;
        EXPECT_EQ(decodePostingEntry(&head, 1, prev, &h, &marker), 1);
        // The head byte itself is reported, so a caller can tell the ten values apart.
        EXPECT_EQ(marker, head);
    }
}

// A first hit has no predecessor, so its values are plain numbers in the order document, field,
// count, position. The field code stops after the field and the document code after the document.
// A toggle in front is FF in the full code, a byte no number starts with.
TEST(PostingsGolden, FirstHits) {
    struct Case {
        int32_t level;
        QelHit hit;
        int32_t marker;
        // Numbers are big-endian and the first byte tells their length: 900 is 384 hex and becomes
        // 83 84, while 300 is 12C hex and becomes 81 2C. A count of -1 needs the five-byte form,
        // F0 and then four bytes.
        const char* bytes;
    } cases[] = {
        {kQelLevelFull, H(5, 1, -1, 0), 0, "05 01 F0 FF FF FF FF 00"},
        {kQelLevelFull, H(900, 1, 1, 0), 0, "83 84 01 01 00"},
        {kQelLevelFull, H(9, 1, 1, 0), kQelMarkerToggle, "FF 09 01 01 00"},
        {kQelLevelField, H(9, 4, 1, 0), 0, "09 04"},
        {kQelLevelDocument, H(300, 1, 1, 0), 0, "81 2C"},
    };
    for (const Case& c : cases) {
        uint8_t out[kQelMaxFirstHitLength];
        int32_t n = encodeFirstHit(out, c.level, c.hit, c.marker);
        EXPECT_EQ(hex(out, static_cast<size_t>(n)), c.bytes);
        QelHit back;
        // Set to a value no case expects, so the decoder has to write the marker even when there
        // is none.
        int32_t marker = -1;
        EXPECT_EQ(decodeFirstHit(out, static_cast<size_t>(n), c.level, &back, &marker), n);
        EXPECT_EQ(marker, c.marker);
        EXPECT_EQ(text(back), text(c.hit));
    }
}

TEST(PostingsGolden, NumbersAboveF0AreNoNumbers) {
    uint32_t v = 0;
    const uint8_t f0[] = {0xF0, 0x12, 0x34, 0x56, 0x78};
    // F0 is followed by four bytes, the highest first, so all 32 bits fit.
    EXPECT_EQ(decodeEntryNumber(f0, 5, &v), 5);
    EXPECT_EQ(v, 0x12345678u);
    // With one of the five bytes missing the result is 0, as for a short entry.
    EXPECT_EQ(decodeEntryNumber(f0, 4, &v), 0);
    for (int b = 0xF1; b <= 0xFF; ++b) {
        // Nine zero bytes follow, more than the longest number needs, so the refusal can only come
        // from the first byte.
        const uint8_t bytes[10] = {static_cast<uint8_t>(b), 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(decodeEntryNumber(bytes, sizeof bytes, &v), 0) << b;
    }
}

// ---- stored lists ----

TEST(PostingsGolden, InlineLists) {
    struct Case {
        const char* name;
        int32_t postType;
        std::vector<QelHit> hits;
        const char* bytes;
    } cases[] = {
        {"postType 0, one hit", 0, {H(5, 1, 1, 0)}, "00 01 05 01 01 00"},
        {"postType 1, one hit", 1, {H(5, 1, 1, 0)}, "00 01 05 01 01 00"},
        {"two hits", 1, {H(5, 1, 1, 0), H(5, 1, 1, 3)}, "00 02 05 01 01 00 E3"},
        {"postType 2", 2, {H(9, 1, 1, 0), H(7, 1, 1, 0)}, "03 02 09 01 42"},
        {"postType 3", 3, {H(300, 1, 1, 0), H(172, 1, 1, 0)}, "06 02 81 2C 80 80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The postings type picks the code: types 0 and 1 share the full code, 2 uses the field
        // code and 3 the document code.
        const int32_t level = decodeLevelFor(c.postType);
        uint8_t data[512];
        // The caller encodes the hits and writeInlineList adds the type and count in front. Each
        // entry must be coded against the hit directly before it, in list order.
        int32_t dl = encodeFirstHit(data, level, c.hits[0]);
        for (size_t i = 1; i < c.hits.size(); ++i)
            dl += encodeEntry(data + dl, level, c.hits[i - 1], c.hits[i]);
        uint8_t out[600];
        int32_t n = writeInlineList(out, static_cast<int32_t>(c.hits.size()), data, dl, 0, c.postType);
        EXPECT_EQ(hex(out, static_cast<size_t>(n)), c.bytes);

        Bytes b = unhex(c.bytes);
        QelListHeader h;
        ASSERT_EQ(decodeListHeader(b.data(), b.size(), 0, &h), nullptr);
        EXPECT_EQ(h.form, kQelFormInline);
        EXPECT_EQ(h.level, level);
        EXPECT_EQ(h.consumed, static_cast<int32_t>(b.size()));
        // An inline list does not store its last hit separately, so reading the header means
        // decoding the entries up to the end.
        EXPECT_EQ(text(h.last), text(c.hits.back()));
        // The output array must be sized from the header's count before decoding, since
        // decodeInlineHits gets no size for it.
        std::vector<QelHit> back(static_cast<size_t>(h.count));
        ASSERT_EQ(decodeInlineHits(h, b.data(), b.size(), back.data()), nullptr);
        EXPECT_EQ(text(back), text(c.hits));
        EXPECT_EQ(back[0].score, 1);
        EXPECT_EQ(postingsHitCount(b.data(), b.size(), 0), h.count);
    }
}

TEST(PostingsGolden, TypeBytesNineToFourteenReadAsFull) {
    // The step of 3 visits 9 and 12, which leave remainder 0 when divided by 3, like the inline
    // types 0, 3 and 6.
    for (int type = 9; type <= 14; type += 3) {
        Bytes b = unhex("00 02 05 01 01 00 E3");
        b[0] = static_cast<uint8_t>(type);
        QelListHeader h;
        ASSERT_EQ(decodeListHeader(b.data(), b.size(), 0, &h), nullptr);
        EXPECT_EQ(h.level, kQelLevelFull);
        EXPECT_EQ(text(h.last), text(H(5, 1, 1, 3)));
    }
    Bytes bad = unhex("0F 01 05 01 01 00");
    QelListHeader h;
    // The digits after the slash name the check that failed, so these two lines tell an unknown
    // type (15) from a count of 0.
    EXPECT_EQ(refusal(decodeListHeader(bad.data(), bad.size(), 0, &h)), "364565/2");
    Bytes none = unhex("00 00 05 01 01 00");
    EXPECT_EQ(refusal(decodeListHeader(none.data(), none.size(), 0, &h)), "364565/1");
}

// The writers report a refusal by returning 0 bytes, so a caller has to test for that before it
// stores anything.
TEST(PostingsGolden, WritersRefusePostingsTypesFourAndFive) {
    uint8_t data[] = {0x05, 0x01, 0x01, 0x00};
    uint8_t out[64];
    QelPageExtent e;
    // The extent is one the page writer accepts with type 1 in PageListAndItsExtent, which leaves
    // the postings type as the reason for the refusal.
    e.offset = VekFileOffset(uint32_t{0x3000});
    e.size = 64;
    for (int32_t t : {4, 5, -1, 6}) {
        EXPECT_EQ(writeInlineList(out, 1, data, 4, 0, t), 0) << t;
        EXPECT_EQ(writeBlockListEntry(out, 3, H(9, 1, 1, 0), H(5, 1, 1, 0), 1, e, 0, t), 0) << t;
        EXPECT_EQ(writePageListEntry(out, 3, H(9, 1, 1, 0), H(5, 1, 1, 0), e, 0, t), 0) << t;
    }
    // Out of line a list has a first and a different last hit.
    EXPECT_EQ(writeBlockListEntry(out, 1, H(9, 1, 1, 0), H(9, 1, 1, 0), 0, e, 0, 1), 0);
    EXPECT_EQ(writePageListEntry(out, 1, H(9, 1, 1, 0), H(9, 1, 1, 0), e, 0, 1), 0);
    // An empty list has no stored form, in line with the reader, which refuses a count of 0.
    EXPECT_EQ(writeInlineList(out, 0, data, 4, 0, 1), 0);
}

TEST(PostingsGolden, BlockList) {
    // Read in order: type 1, count 300, first hit 900, then the last hit coded as an entry against
    // the first (head 60, step 898 as 83 82, position 3). The extent follows: offset 12000 hex,
    // length 2048 and start 548.
    const char* bytes = "01 81 2C 83 84 01 01 00 60 83 82 03 C1 20 00 88 00 82 24";
    QelPageExtent e;
    e.offset = VekFileOffset(uint32_t{0x12000});
    e.size = 2048;
    uint8_t out[kQelMaxListHeaderLength];
    // The 1500 is the length of the middle hits, those between the first and the last. They sit at
    // the end of the block, so the start is 2048 - 1500 = 548.
    int32_t n = writeBlockListEntry(out, 300, H(900, 1, 1, 0), H(2, 1, 1, 3), 1500, e, 0, 1);
    EXPECT_EQ(hex(out, static_cast<size_t>(n)), bytes);

    Bytes b = unhex(bytes);
    QelListHeader h;
    ASSERT_EQ(decodeListHeader(b.data(), b.size(), 0, &h), nullptr);
    EXPECT_EQ(h.form, kQelFormBlock);
    EXPECT_EQ(h.count, 300);
    EXPECT_EQ(text(h.first), text(H(900, 1, 1, 0)));
    EXPECT_EQ(text(h.last), text(H(2, 1, 1, 3)));
    EXPECT_EQ(h.extentOffset, e.offset);
    EXPECT_EQ(h.blockLength, 2048);
    EXPECT_EQ(h.blockStart, 548);
    EXPECT_EQ(h.consumed, static_cast<int32_t>(b.size()));

    // A last hit that does not follow the first is check "3".
    QelPageExtent e2 = e;
    // Documents run from high to low, so 901 cannot come after 900. The writer still encodes it;
    // the order is checked on reading.
    n = writeBlockListEntry(out, 300, H(900, 1, 1, 0), H(901, 1, 1, 3), 1500, e2, 0, 1);
    EXPECT_EQ(refusal(decodeListHeader(out, static_cast<size_t>(n), 0, &h)), "364565/3");
    // So is a B above L, and a field outside 1-255.
    Bytes high = b;
    // Bytes 17 and 18 hold the start. 88 01 is 801 hex, one past the block length of 2048.
    high[17] = 0x88;
    high[18] = 0x01;  // B = 2049
    EXPECT_EQ(refusal(decodeListHeader(high.data(), high.size(), 0, &h)), "364565/3");
    n = writeBlockListEntry(out, 300, H(900, 256, 1, 0), H(2, 256, 1, 3), 1500, e, 0, 1);
    EXPECT_EQ(refusal(decodeListHeader(out, static_cast<size_t>(n), 0, &h)), "364565/3");
    // More middle hits than middle bytes is an impossible count.
    n = writeBlockListEntry(out, 2000, H(900, 1, 1, 0), H(2, 1, 1, 3), 1500, e, 0, 1);
    // 2000 hits leave 1998 for the middle, and an entry takes at least one byte, so 1500 bytes
    // cannot hold them.
    EXPECT_EQ(refusal(decodeListHeader(out, static_cast<size_t>(n), 0, &h)), "364565/3");
}

TEST(PostingsGolden, PageListAndItsExtent) {
    // Type 2, count 3, first hit 9, last hit 64 00 (document step 4, position 0), then offset 3000
    // hex as B0 00 and length 64. Unlike a block entry it has no start.
    const char* entry = "02 03 09 01 01 00 64 00 B0 00 40";
    // The head gives 13 bytes of sub-lists and 2 sub-lists. What follows are complete inline lists
    // of 7 and 6 bytes, each with its own type, count and first hit.
    const char* extent = "0D 02 00 02 09 01 01 00 E3 00 01 05 01 01 00";
    QelPageExtent e;
    e.offset = VekFileOffset(uint32_t{0x3000});
    e.size = 64;
    uint8_t out[kQelMaxListHeaderLength];
    int32_t n = writePageListEntry(out, 3, H(9, 1, 1, 0), H(5, 1, 1, 0), e, 0, 1);
    EXPECT_EQ(hex(out, static_cast<size_t>(n)), entry);
    EXPECT_EQ(writePageExtentHead(out, 13, 2), 2);
    EXPECT_EQ(hex(out, 2), "0D 02");

    Bytes b = unhex(entry);
    QelListHeader h;
    ASSERT_EQ(decodeListHeader(b.data(), b.size(), 0, &h), nullptr);
    EXPECT_EQ(h.form, kQelFormPage);
    EXPECT_EQ(h.blockLength, 64);

    Bytes x = unhex(extent);
    x.resize(64, 0xEE);  // the extent's unused tail
    QelSubListWalker w;
    // The walker needs the entry's header as well as the extent, because the sub-lists are checked
    // against the first hit, last hit and count stored there.
    ASSERT_EQ(w.start(h, x.data(), x.size(), 0), nullptr);
    EXPECT_EQ(w.subListCount(), 2);
    EXPECT_EQ(w.subListBytes(), 13);
    std::vector<QelHit> all;
    for (;;) {
        QelListHeader sub;
        // Set by next() to where the sub-list starts in the extent. The hits have to be decoded
        // from that place, not from the extent's start.
        int32_t at = 0;
        bool done = false;
        ASSERT_EQ(w.next(&sub, &at, &done), nullptr);
        // The end comes as a call of its own after the last sub-list, with sub holding nothing to
        // decode, so done is tested before sub is used.
        if (done) break;
        std::vector<QelHit> hits(static_cast<size_t>(sub.count));
        ASSERT_EQ(decodeInlineHits(sub, x.data() + at, x.size() - static_cast<size_t>(at), hits.data()),
                  nullptr);
        all.insert(all.end(), hits.begin(), hits.end());
    }
    EXPECT_EQ(text(all), text(std::vector<QelHit>{H(9, 1, 1, 0), H(9, 1, 1, 3), H(5, 1, 1, 0)}));
}

TEST(PostingsGolden, PageExtentChecks) {
    // The header all cases share: 3 hits, from document 9 position 0 to document 5 position 0.
    // Each extent breaks one agreement with it or within itself.
    Bytes b = unhex("02 03 09 01 01 00 64 00 B0 00 40");
    QelListHeader h;
    ASSERT_EQ(decodeListHeader(b.data(), b.size(), 0, &h), nullptr);
    // In the overlap case the second sub-list starts at position 2 of document 9, before the first
    // one's end at position 3. In the case with too few hits the list ends in document 9 instead
    // of 5, so the check of the last hit answers (364569) before the sum of the counts (364570).
    struct Case {
        const char* name;
        const char* extent;
        int code;
    } cases[] = {
        {"first sub-list starts elsewhere", "0D 02 00 02 0A 01 01 00 E3 00 01 05 01 01 00", 364567},
        {"second sub-list overlaps the first", "0D 02 00 02 09 01 01 00 E3 00 01 09 01 01 02", 364567},
        {"last sub-list ends elsewhere", "0D 02 00 02 09 01 01 00 E3 00 01 04 01 01 00", 364569},
        {"a sub-list's count disagrees with its bytes", "0D 02 00 01 09 01 01 00 E3 00 01 05 01 01 00",
         364565},
        {"counts do not add up", "0C 02 00 01 09 01 01 00 00 01 05 01 01 00", 364570},
        {"too few hits in all", "07 01 00 02 09 01 01 00 E3", 364569},
        {"sub-list bytes past the extent", "7F 02 00 02 09 01 01 00 E3 00 01 05 01 01 00", 364565},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes x = unhex(c.extent);
        QelSubListWalker w;
        VekMsg* m = w.start(h, x.data(), x.size(), 0);
        // A refusal by start() skips the loop. The limit of 5 is above the number of sub-lists in
        // the cases, so it only stops a walker that never reports its end.
        for (int i = 0; !m && i < 5; ++i) {
            QelListHeader sub;
            int32_t at = 0;
            bool done = false;
            m = w.next(&sub, &at, &done);
            if (done) break;
        }
        EXPECT_EQ(code(m), c.code);
    }
}

TEST(PostingsGolden, ThresholdForm) {
    // One hit: the count and the first hit, no type byte.
    const uint8_t hit[] = {0x05, 0x01, 0x01, 0x00};
    uint8_t out[64];
    // The fifth argument is the threshold T. Above 0 it selects a form without a type byte, so the
    // reader must be given the same T to understand the bytes.
    int32_t n = writeInlineList(out, 1, hit, 4, 4, 1);
    EXPECT_EQ(hex(out, static_cast<size_t>(n)), "01 05 01 01 00");
    QelListHeader h;
    ASSERT_EQ(decodeListHeader(out, static_cast<size_t>(n), 4, &h), nullptr);
    // No type is stored in this form, and -1 says so. The count, compared with T, tells inline
    // from out of line.
    EXPECT_EQ(h.type, -1);
    EXPECT_EQ(h.form, kQelFormInline);
    EXPECT_EQ(postingsHitCount(out, static_cast<size_t>(n), 4), 1);

    // Exactly T hits are inline; T + 1 are out of line (block, B >= 1).
    uint8_t data[64];
    std::vector<QelHit> hits;
    for (int i = 0; i < 5; ++i) hits.push_back(H(9, 1, 1, i));
    int32_t dl = encodeFirstHit(data, kQelLevelFull, hits[0]);
    // Only four of the five hits are encoded, exactly T. The fifth is used below, where the list
    // goes out of line.
    for (int i = 1; i < 4; ++i) dl += encodeEntry(data + dl, kQelLevelFull, hits[i - 1], hits[i]);
    n = writeInlineList(out, 4, data, dl, 4, 1);
    ASSERT_EQ(decodeListHeader(out, static_cast<size_t>(n), 4, &h), nullptr);
    EXPECT_EQ(h.form, kQelFormInline);
    EXPECT_EQ(h.consumed, n);

    QelPageExtent e;
    e.offset = VekFileOffset(uint32_t{0x800});
    e.size = 16;
    // Three middle hits at one byte each, in an extent of 16 bytes, give a start of 16 - 3 = 13.
    n = writeBlockListEntry(out, 5, hits[0], hits[4], 3, e, 4, 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(out[0], 5);  // the count comes first
    ASSERT_EQ(decodeListHeader(out, static_cast<size_t>(n), 4, &h), nullptr);
    EXPECT_EQ(h.form, kQelFormBlock);
    EXPECT_EQ(h.blockStart, 13);
    // The block writer of this form keeps B above 0 (B = 0 is the page form).
    EXPECT_EQ(writeBlockListEntry(out, 5, hits[0], hits[4], 16, e, 4, 1), 0);
    n = writePageListEntry(out, 5, hits[0], hits[4], e, 4, 1);
    // The page form ends with a 0 where the block form has its start, and that is all that
    // separates the two here.
    EXPECT_EQ(out[n - 1], 0);
    ASSERT_EQ(decodeListHeader(out, static_cast<size_t>(n), 4, &h), nullptr);
    EXPECT_EQ(h.form, kQelFormPage);

    Bytes zero = unhex("00 05 01 01 00");
    EXPECT_EQ(refusal(decodeListHeader(zero.data(), zero.size(), 4, &h)), "364565/5");
    // First and last are swapped, so position 4 comes before position 0 in one document. The
    // threshold form has its own check numbers, 5 and 6, for the faults that are 1 and 3 in the
    // other form.
    n = writeBlockListEntry(out, 5, hits[4], hits[0], 3, e, 4, 1);
    EXPECT_EQ(refusal(decodeListHeader(out, static_cast<size_t>(n), 4, &h)), "364565/6");
}

TEST(PostingsGolden, InlineListOverItsCopyLimitIsRefused) {
    // 1 + 20 + 236 hit bytes: one more than the 256 a reader copies.
    std::vector<QelHit> hits{H(1000, 1, 1, 0)};
    uint8_t tmp[kQelMaxEntryLength];
    Bytes data(tmp, tmp + encodeFirstHit(tmp, kQelLevelFull, hits[0]));
    // The first hit takes 5 bytes and each position step of 1 adds one (E1), so the loop stops at
    // exactly 257 bytes and 253 hits.
    while (data.size() < 257) {
        QelHit next = H(1000, 1, 1, hits.back().position + 1);
        int32_t k = encodeEntry(tmp, kQelLevelFull, hits.back(), next);
        data.insert(data.end(), tmp, tmp + k);
        hits.push_back(next);
    }
    uint8_t out[400];
    int32_t n = writeInlineList(out, static_cast<int32_t>(hits.size()), data.data(),
                                static_cast<int32_t>(data.size()), 0, 1);
    QelListHeader h;
    EXPECT_EQ(refusal(decodeListHeader(out, static_cast<size_t>(n), 0, &h)), "364565/8");
    // Dropping the last hit takes away exactly one byte, so count and data still agree and the 256
    // bytes are just accepted.
    n = writeInlineList(out, static_cast<int32_t>(hits.size()) - 1, data.data(),
                        static_cast<int32_t>(data.size()) - 1, 0, 1);
    EXPECT_EQ(decodeListHeader(out, static_cast<size_t>(n), 0, &h), nullptr);
}

TEST(PostingsGolden, StoredListsSkipALeadingToggleAndRefuseMarkers) {
    // The FF is counted in the bytes consumed (8) but is no hit and changes nothing in the first
    // one.
    Bytes lead = unhex("00 02 FF 05 01 01 00 E3");
    QelListHeader h;
    ASSERT_EQ(decodeListHeader(lead.data(), lead.size(), 0, &h), nullptr);
    EXPECT_EQ(text(h.first), text(H(5, 1, 1, 0)));
    EXPECT_EQ(h.consumed, 8);
    // 5E stands where the second hit's entry should be. It switches between additions and removals
    // in an indexer run, but a stored list may not hold it there.
    Bytes marker = unhex("00 02 05 01 01 00 5E");
    EXPECT_EQ(refusal(decodeListHeader(marker.data(), marker.size(), 0, &h)), "364565/7");
}

// ---- indexer runs ----

struct RunHit {
    QelHit hit;
    // Not stored with each hit: the writer puts a toggle marker wherever this value changes, and
    // one in front if the first hit is a removal.
    bool removal;
};

struct RunCase {
    const char* name;
    // A std::string rather than a C string, as keys may contain zero bytes.
    std::string key;
    int32_t postType;
    std::vector<RunHit> hits;
    const char* bytes;
    std::vector<int32_t> scores;  // as read back
};

// Builds a key byte by byte, since a string made from a plain literal would end at the first zero.
std::string k(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// A record is the key's length, the key, the hits and an end marker. In the first case 5E switches
// to removals, 62 02 is document 7 at position 2, and 5F ends the term. Read back, the score is
// the count, negated for a removal, so the numeric case gives 2 and -1.
const RunCase kRuns[] = {
    {"full code, an addition then a removal", "ab", 1,
     {{H(9, 1, 1, 0), false}, {H(7, 1, 1, 2), true}}, "02 61 62 09 01 01 00 5E 62 02 5F", {1, -1}},
    {"a term whose only hit is a removal", "ab", 1, {{H(9, 1, 1, 0), true}},
     "02 61 62 FF 09 01 01 00 5F", {-1}},
    {"universal key, document 9 with 120 words", k({0, 0, 0, 0, 0}), 3,
     {{H(9, 1, 1, 120), false}}, "05 00 00 00 00 00 09 01 01 78 5F", {1}},
    {"postType 2", "ab", 2, {{H(9, 1, 1, 0), false}, {H(7, 1, 1, 0), true}},
     "02 61 62 09 01 FE 42 FF", {1, -1}},
    {"postType 3", "ab", 3, {{H(9, 1, 1, 0), false}, {H(7, 1, 1, 0), true}}, "02 61 62 09 00 02 FF",
     {1, -1}},
    {"numeric key: the count word carries the net additions", k({0, 0, 0, 0, 3}), 1,
     {{H(9, 3, 2, 1990), false}, {H(8, 3, 1, 1990), true}}, "05 00 00 00 00 03 09 03 02 87 C6 5E 41 01 87 C6 5F",
     {2, -1}},
};

TEST(PostingsGolden, RunTermRecordsBothWays) {
    for (const RunCase& c : kRuns) {
        SCOPED_TRACE(c.name);
        uint8_t out[512];
        // The writer remembers the previous hit and whether it was a removal, so the calls must
        // run in the order begin, add for each hit, end.
        QelRunTermWriter w;
        const auto* key = reinterpret_cast<const uint8_t*>(c.key.data());
        int32_t n = w.begin(out, key, static_cast<int32_t>(c.key.size()), c.postType);
        for (const RunHit& h : c.hits) n += w.add(out + n, h.hit, h.removal);
        n += w.end(out + n);
        EXPECT_EQ(hex(out, static_cast<size_t>(n)), c.bytes);
        // Added after the comparison, because the end of the run belongs to the run and not to the
        // term's record.
        n += QelRunTermWriter::endRun(out + n);

        QelRunTermReader r;
        int32_t used = 0, at = 0;
        bool runEnd = false, done = false;
        ASSERT_EQ(r.begin(out, static_cast<size_t>(n), c.postType, &used, &runEnd), nullptr);
        ASSERT_FALSE(runEnd);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.key()), static_cast<size_t>(r.keyLength())),
                  c.key);
        at += used;
        std::vector<int32_t> scores;
        for (;;) {
            QelHit h;
            // The reader keeps the previous hit and the current sign between calls. The caller
            // only moves on by the bytes used.
            ASSERT_EQ(r.next(out + at, static_cast<size_t>(n - at), &h, &used, &done), nullptr);
            ASSERT_GT(used, 0);
            at += used;
            if (done) break;
            scores.push_back(h.score);
            // The score was pushed just above, so size - 1 is the index of the hit just read.
            EXPECT_EQ(h.document, c.hits[scores.size() - 1].hit.document);
        }
        EXPECT_EQ(scores, c.scores);
        // The same reader starts over behind the term's end marker. It finds the end of the run
        // there instead of another key, and the bytes used add up to all that was written.
        ASSERT_EQ(r.begin(out + at, static_cast<size_t>(n - at), c.postType, &used, &runEnd), nullptr);
        EXPECT_TRUE(runEnd);
        EXPECT_EQ(at + used, n);
    }
}

TEST(PostingsGolden, RunReaderShortOfBytesAsksForMore) {
    Bytes b = unhex("02 61 62 09 01 01 00 5E 62 02 5F 00");
    // The key ends at byte 3, so the first cut leaves no bytes at all for next(). The cut at 8
    // falls right behind the toggle, where a reader that changed its sign before asking for more
    // could lose the switch or make it twice.
    for (size_t cut = 3; cut < b.size(); ++cut) {
        SCOPED_TRACE(cut);
        QelRunTermReader r;
        int32_t used = 0;
        bool runEnd = false, done = false;
        ASSERT_EQ(r.begin(b.data(), b.size(), 1, &used, &runEnd), nullptr);
        size_t at = static_cast<size_t>(used);
        std::vector<int32_t> scores;
        // Feed the bytes up to cut first, then the rest.
        size_t have = cut;
        while (!done) {
            QelHit h;
            ASSERT_EQ(r.next(b.data() + at, have - at, &h, &used, &done), nullptr);
            // No bytes used and no error means the input is too short. The reader's state has to
            // be unchanged, because the call is repeated from the same place with more bytes.
            if (used == 0) {
                // Asking for more when everything has been given would loop forever, so that fails
                // the test.
                ASSERT_LT(have, b.size());
                have = b.size();
                continue;
            }
            at += static_cast<size_t>(used);
            if (!done) scores.push_back(h.score);
        }
        // The result must not depend on the cut. The toggle never appears as a step of its own, or
        // there would be a third score.
        EXPECT_EQ(scores, (std::vector<int32_t>{1, -1}));
    }
}

}  // namespace
