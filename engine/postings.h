// The postings codec: the byte format of a term's postings list, shared by
// the dictionary entries and per-field lists of the inverted file, the
// extents of long lists and the indexer's sorted runs. Pure byte functions;
// nothing here touches a file.
//
// Numbers. Every number is an unsigned 32-bit value in the short forms of
// QelKtNumber (ktnumber.h): below 0x80 one byte; 10xxxxxx + 1 byte;
// 110xxxxx + 2; 1110xxxx + 3; 0xF0 + 4 big-endian bytes. Writers use
// putKtLoLong (a count of -1 is F0 FF FF FF FF). Readers refuse a number
// whose first byte is above 0xF0 (a 64-bit form): such a byte is no number of
// this format. Extent offsets are one Kt very-long value (high word = the
// offset's 16-bit high part, VekFileOffset::get / put).
//
// Hits are QelHit records (hit.h). A list stores document, field, count and
// position; a decoded hit gets score 1 and extra 0. Lists are in hit order:
// documents descending, then fields ascending, then positions ascending.
//
// Levels. The postings type (postType 0-3, the database's setting) says what
// a posting keeps; the decode level says how hits are coded:
//
//   postType  keeps                         decode level   type class
//   0         document, field, position,    1 full         0
//             paragraph count
//   1         the same, count always 1      1 full         0
//   2         document and field            2 field        3
//   3         document                      3 document     6
//
// Postings types 4 and 5 are not supported: writers refuse them. Numeric and
// universal lists are always written at postType 1.
//
// First hit: an optional byte 255 (a toggle, see markers), then the numbers
// document, field, count, position (full); document, field (field level);
// document (document level).
//
// Later hits are entries coded against the hit before them; a document is
// stored as the positive delta previous - this, all deltas modulo 2^32.
//
// Full entry: head byte S F C v (bit 7 same document, 6 same field, 5 count
// unchanged, 4-0 a small value; v = 0: the value follows as a number):
//
//   S F  v                                then
//   1 1  C=0 count delta, C=1 pos delta   C=0: position delta
//   1 0  field delta                      C=0: count; position
//   0 1  document delta                   C=0: count; position
//   0 0  field (absolute)                 document delta; C=0: count; position
//
// Small values 1-31 go in the head, except the document delta of the
// "0 1 C=0" class, inline only for 1-21: heads 0x56-0x5F are markers 86-95.
//
// Field-level entry: 254 marker 94, 255 marker 95; 128-253 same document,
// field delta = head & 127 (0: a number follows); else bit 6 set: new
// document, same field, delta = head & 63 (0: a number); bit 6 clear: new
// document, delta = head & 63 (0: a number), then the field. Inline field
// deltas 1-125, document deltas 1-63.
//
// Document-level entry: byte 0 marker 94, 255 marker 95, else the document
// delta as a number (field 1, count 1, position 0 on decoding).
//
// Markers (only in indexer runs): 94 toggles additions and removals, 95 ends
// the term's hits. Before a first hit a toggle is byte 255 in every code. In a
// stored list a leading 255 is skipped and any other marker is malformed.
//
// Stored list with threshold 0 (every file this library creates):
//
//   type    1 byte, 3 x class + form (types 9-14 are read as full lists)
//   count   number, at least 1
//   first   the first hit
//   inline  (form 0) count - 1 entries; first hit and entries at most 256
//           bytes
//   block   (form 1) the last hit as one entry against the first; extent
//           offset; L, the extent's length; B, where the middle entries
//           (hits 2 to count - 1) begin: they fill [B, L) of the extent
//   page    (form 2) the last hit against the first; extent offset; the
//           extent's length. The extent holds the length of the sub-list
//           bytes, the number k of sub-lists, then k lists in the inline or
//           block form, in hit order, whose counts add up to the count.
//
// With a nonzero out-of-line threshold T there is no type byte and hits are
// full: count, first hit, then count - 1 entries when count <= T, else the
// last hit, extent offset, L and B, where B = 0 (one 0 byte) is the page
// form and B > 0 the block form.
//
// Indexer run term record: key length (1-255), key, an optional toggle (255)
// when the first hit is a removal, the first hit, the other hits with a
// toggle before each change of sign, the end marker. A run is a sequence of
// records in dictionary-key order closed by one 0 byte. Numeric and
// universal keys use the full code; their hits read back with score
// sign x count and count 1.
//
// Numeric keys: 5 or 6 bytes, the first four 0, then the field number (one
// byte, or two big-endian bytes above 255). Field 0 (five zero bytes) is the
// universal list.
//
// Every decoder is given the bytes it may read and never reads past them.
// A list that runs past them, a bad type byte, an impossible count or a
// malformed entry is refused with 364565, whose argument names the check:
// "1" count below 1, "2" type above 14, "3" bad block header, "4" bad page
// header, "5" count below 1 without a type byte, "6" bad out-of-line header
// without a type byte, "7" the list runs past its bytes or holds a malformed
// number, entry or marker, "8" an inline list of more than 256 hit bytes.
#ifndef QEL_ENGINE_POSTINGS_H
#define QEL_ENGINE_POSTINGS_H

#include <cstddef>
#include <cstdint>

#include "engine/hit.h"
#include "qel/fileoffset.h"
#include "storage/pagemanager.h"
#include "qel/vekerror.h"

enum : int32_t {
    kQelPostingsMalformed = 364565,   // (which check)
    kQelPostingsSubListOrder = 364567, // a sub-list is not where the list expects it
    kQelPostingsSubListLast = 364569,  // the last sub-list does not end on the list's last hit
    kQelPostingsSubListCount = 364570, // the sub-lists' counts do not add up
};

// Decode levels.
enum : int32_t { kQelLevelFull = 1, kQelLevelField = 2, kQelLevelDocument = 3 };

// Forms (type mod 3).
enum : int32_t { kQelFormInline = 0, kQelFormBlock = 1, kQelFormPage = 2 };

// Marker codes.
enum : int32_t { kQelMarkerToggle = 94, kQelMarkerEnd = 95 };

// Room an encoder may need.
constexpr int32_t kQelMaxNumberLength = 5;
constexpr int32_t kQelMaxEntryLength = 16;     // head + three numbers
constexpr int32_t kQelMaxFirstHitLength = 21;  // 255 + four numbers
constexpr int32_t kQelMaxListHeaderLength = 1 + 5 + 20 + 16 + 7 + 5 + 5 + 1;
constexpr int32_t kQelMaxInlineHitBytes = 256;

// The type class for a postings type (0, 3 or 6), -1 for an unsupported one.
int32_t postingsClassFor(int32_t postType);
// The decode level for a postings type (1-3), 0 for an unsupported one.
int32_t decodeLevelFor(int32_t postType);
// The decode level of a type byte (0-14), 0 above 14.
int32_t levelOfType(int32_t type);

// ---- numbers ----

// Writes v in its shortest form; returns 1 to 5.
int32_t encodeEntryNumber(uint8_t* out, uint32_t v);
// Reads one number; returns its length, or 0 (nothing stored) when it runs
// past avail or its first byte is above 0xF0.
inline int32_t decodeEntryNumber(const uint8_t* p, size_t avail, uint32_t* out);

// ---- first hits and entries ----
//
// Decoders return the bytes consumed, 0 when the entry runs past avail or is
// malformed. A marker sets *marker to its code (the hit is left unchanged),
// else *marker is 0. Decoders set document, field, count and position only.

int32_t encodeFirstHit(uint8_t* out, int32_t level, const QelHit& hit, int32_t marker = 0);
int32_t decodeFirstHit(const uint8_t* p, size_t avail, int32_t level, QelHit* out, int32_t* marker);

int32_t encodePostingEntry(uint8_t* out, const QelHit& prev, const QelHit& hit);
int32_t encodeFieldLevelEntry(uint8_t* out, const QelHit& prev, const QelHit& hit);
// The document delta as a number; 0 (nothing written) when the documents are
// equal, which this code cannot carry.
int32_t encodeDocumentEntry(uint8_t* out, const QelHit& prev, const QelHit& hit);
// The entry of the level.
int32_t encodeEntry(uint8_t* out, int32_t level, const QelHit& prev, const QelHit& hit);
// A marker in the entry code of the level (94 or 95); returns 1.
int32_t encodeMarker(uint8_t* out, int32_t level, int32_t marker);

// The entry decoders are inline (below): every stored hit a search or a
// merge reads passes through one of them.
inline int32_t decodePostingEntry(const uint8_t* p, size_t avail, const QelHit& prev, QelHit* out,
                                  int32_t* marker);
inline int32_t decodeFieldLevelEntry(const uint8_t* p, size_t avail, const QelHit& prev,
                                     QelHit* out, int32_t* marker);
inline int32_t decodeDocumentEntry(const uint8_t* p, size_t avail, const QelHit& prev, QelHit* out,
                                   int32_t* marker);
inline int32_t decodeEntry(const uint8_t* p, size_t avail, int32_t level, const QelHit& prev,
                           QelHit* out, int32_t* marker);

// ---- stored lists ----

// What a list's bytes in an entry say. Offsets are from the list's first
// byte.
struct QelListHeader {
    int32_t type = -1;    // the type byte; -1 in the threshold form
    int32_t level = kQelLevelFull;
    int32_t form = kQelFormInline;
    int32_t count = 0;
    QelHit first;         // score 1, extra 0
    QelHit last;          // the same as first for a one-hit list
    int32_t consumed = 0; // bytes of the list in the entry
    int32_t hitsStart = 0;   // where the first hit begins
    int32_t entriesStart = 0; // inline: where the entry after the first hit begins
    VekFileOffset extentOffset;
    int32_t blockLength = 0; // L: the extent's length (block and page forms)
    int32_t blockStart = 0;  // B: where the middle entries begin (block form)
};

// Decodes the header of the list at bytes (with threshold 0 by its type
// byte, else the threshold form). An inline list is stepped over to its end
// and its last hit. Out-of-line headers are validated: 0 <= B <= L; first
// and last hit with document >= 0, field 1-255, position >= 0, count >= 1;
// the first strictly before the last in list order; the middle hits fit
// their bytes. Failures: 364565.
[[nodiscard]] VekMsg* decodeListHeader(const uint8_t* bytes, size_t avail, int32_t threshold,
                                       QelListHeader* out);

// The same through separate outputs (any may be null).
[[nodiscard]] VekMsg* readListSummary(const uint8_t* bytes, size_t avail, int32_t* consumed,
                                      int32_t threshold, int32_t* count, QelHit* first,
                                      QelHit* last, int32_t* blockLength, int32_t* blockStart);

// The hit count, read from the first bytes only; 0 when it cannot be read.
int32_t postingsHitCount(const uint8_t* entry, size_t avail, int32_t threshold);

// Decodes n entries of the level after prev into out[0..n-1] (score 1,
// extra 0); *consumed gets their bytes. A marker, an overrun or a malformed
// entry is 364565 "7".
[[nodiscard]] VekMsg* decodeEntries(const uint8_t* p, size_t avail, int32_t level,
                                    const QelHit& prev, int32_t n, QelHit* out,
                                    int32_t* consumed);

// Every hit of an inline list (header.count of them) into out.
[[nodiscard]] VekMsg* decodeInlineHits(const QelListHeader& header, const uint8_t* bytes,
                                       size_t avail, QelHit* out);

// The middle hits of a block list (header.count - 2 of them) from the extent
// bytes [B, L); they must fill that range exactly. avail is what the caller
// read of the extent, at least L.
[[nodiscard]] VekMsg* decodeBlockMiddle(const QelListHeader& header, const uint8_t* extent,
                                        size_t avail, QelHit* out);

// Walks the sub-lists of a page-form list in its extent, checking that the
// first begins on the list's first hit and each after the one before
// (364567), that the last ends on the list's last hit (364569) and that the
// counts add up (364570). Sub-lists are inline or block lists.
//
// The walker reads through a window of the extent: the bytes of extent
// offsets [windowAt, windowAt + length). A reader that holds the whole
// extent gives it once to start; one that reads it in pieces moves the
// window (setWindow) so that it begins at or before position() and holds
// the next sub-list whole.
class QelSubListWalker {
public:
    // Reads the extent's head (the sub-list bytes and their number) from
    // the first avail bytes of the extent.
    [[nodiscard]] VekMsg* start(const QelListHeader& list, const uint8_t* extent, size_t avail,
                                int32_t threshold);
    // The next sub-list's header and its extent offset; after the last one
    // (and its checks) *done is set.
    [[nodiscard]] VekMsg* next(QelListHeader* sub, int32_t* offset, bool* done);
    // The window now holds extent bytes [windowAt, windowAt + length).
    void setWindow(const uint8_t* window, int32_t windowAt, size_t length) {
        window_ = window;
        windowAt_ = windowAt;
        windowEnd_ = static_cast<size_t>(windowAt) + length;
    }
    // The bytes of extent offset at, which the window must hold.
    const uint8_t* bytesAt(int32_t at) const { return window_ + (at - windowAt_); }

    int32_t subListCount() const { return total_; }
    int32_t subListBytes() const { return bytes_; }
    // Where the first sub-list begins in the extent.
    int32_t subListsStart() const { return begin_; }
    // Where the next sub-list begins, and where the last one ends.
    int32_t position() const { return at_; }
    int32_t subListsEnd() const { return static_cast<int32_t>(end_); }
    int32_t hitsSoFar() const { return hits_; }

private:
    QelListHeader list_;
    const uint8_t* window_ = nullptr;
    int32_t windowAt_ = 0;
    size_t windowEnd_ = 0;
    size_t end_ = 0;
    int32_t threshold_ = 0;
    int32_t total_ = 0;
    int32_t bytes_ = 0;
    int32_t begin_ = 0;
    int32_t at_ = 0;
    int32_t index_ = 0;
    int32_t hits_ = 0;
    QelHit previousLast_;
};

// Writers return the bytes written, 0 when refused (a postings type other
// than 0-3, a count below 1, or below 2 out of line, an extent that cannot
// hold the middle entries).
// Out needs kQelMaxListHeaderLength bytes plus the data given.

// Type byte (threshold 0), count, then the data (the first hit and the
// entries, already encoded).
int32_t writeInlineList(uint8_t* out, int32_t count, const uint8_t* data, int32_t dataLength,
                        int32_t threshold, int32_t postType);
// Type byte (threshold 0), count, first hit, the last hit against the first,
// the extent's offset, L = location.size and B = L - middleLength (at least 1
// in the threshold form).
int32_t writeBlockListEntry(uint8_t* out, int32_t count, const QelHit& first, const QelHit& last,
                            int32_t middleLength, const QelPageExtent& location,
                            int32_t threshold, int32_t postType);
// Type byte (threshold 0), count, first hit, last-hit entry, the extent's
// offset and length, and a 0 byte in the threshold form.
int32_t writePageListEntry(uint8_t* out, int32_t count, const QelHit& first, const QelHit& last,
                           const QelPageExtent& location, int32_t threshold, int32_t postType);
// The head of a page extent: the sub-list bytes and their number.
int32_t writePageExtentHead(uint8_t* out, int32_t subListBytes, int32_t subListCount);

// ---- numeric keys ----

constexpr int32_t kQelUniversalKeyLength = 5;
// Whether the key is numeric (5 or 6 bytes, the first four 0).
bool isNumericKey(const uint8_t* key, size_t length);
// The field number of a numeric key (0: the universal list), -1 otherwise.
int32_t numericKeyField(const uint8_t* key, size_t length);
// Writes the numeric key of the field (0-65535); returns 5 or 6, 0 when out
// of range.
int32_t makeNumericKey(uint8_t* out, int32_t field);

// ---- indexer runs ----

// Writes one term record of a run.
class QelRunTermWriter {
public:
    // The most bytes add may write.
    static constexpr int32_t kMaxAddLength = 1 + kQelMaxFirstHitLength;

    // Starts a record: key length and key; the level is full for numeric
    // keys, else that of the postings type. Returns 0 for a key of 0 or
    // more than 255 bytes or an unsupported postings type.
    int32_t begin(uint8_t* out, const uint8_t* key, int32_t keyLength, int32_t postType);
    // A hit, with a toggle first when its sign differs from the last one's
    // (a first hit that is a removal gets 255).
    int32_t add(uint8_t* out, const QelHit& hit, bool removal);
    // The end marker.
    int32_t end(uint8_t* out);
    // The byte that closes a run.
    static int32_t endRun(uint8_t* out) {
        out[0] = 0;
        return 1;
    }

    int32_t level() const { return level_; }

private:
    int32_t level_ = kQelLevelFull;
    bool started_ = false;
    bool removing_ = false;
    QelHit prev_;
};

// Reads the term records of a run from a buffer. A call given too few bytes
// for what it reads sets *consumed to 0 and answers null: the caller reads
// more of the run and calls again at the same place.
class QelRunTermReader {
public:
    // Reads the key of the next record. At the 0 byte that closes the run,
    // *runEnd is set and *consumed is 1.
    [[nodiscard]] VekMsg* begin(const uint8_t* p, size_t avail, int32_t postType,
                                int32_t* consumed, bool* runEnd);
    // The next hit (score +1 or -1; for numeric keys sign x count, count 1);
    // at the end marker *done is set.
    [[nodiscard]] VekMsg* next(const uint8_t* p, size_t avail, QelHit* out, int32_t* consumed,
                               bool* done);

    const uint8_t* key() const { return key_; }
    int32_t keyLength() const { return keyLength_; }
    bool numeric() const { return numeric_; }
    int32_t level() const { return level_; }

private:
    uint8_t key_[255] = {};
    int32_t keyLength_ = 0;
    int32_t level_ = kQelLevelFull;
    int32_t postType_ = 1;
    bool numeric_ = false;
    bool started_ = false;
    int32_t sign_ = 1;
    QelHit prev_;
};

// ---- the inline decoders ----

namespace qelpostings_detail {
// Reads a number at p[*n]; false when it runs past avail or is malformed.
// Roomy: the caller knows that avail holds a whole entry, so no check of
// avail is needed.
template <bool Roomy>
[[gnu::always_inline]] inline bool getNumber(const uint8_t* p, size_t avail, int32_t* n, uint32_t* v) {
    if (!Roomy && static_cast<size_t>(*n) >= avail) return false;
    const uint8_t* q = p + *n;
    const uint32_t b = q[0];
    if (b < 0x80) {
        *v = b;
        *n += 1;
        return true;
    }
    int32_t k;
    uint32_t x;
    if (b < 0xC0) {
        k = 2;
        x = b & 0x3Fu;
    } else if (b < 0xE0) {
        k = 3;
        x = b & 0x1Fu;
    } else if (b < 0xF0) {
        k = 4;
        x = b & 0x0Fu;
    } else if (b == 0xF0) {
        k = 5;
        x = 0;
    } else {
        return false;
    }
    if (!Roomy && static_cast<size_t>(*n) + static_cast<size_t>(k) > avail) return false;
    for (int32_t i = 1; i < k; ++i) x = (x << 8) | q[i];
    *v = x;
    *n += k;
    return true;
}

}  // namespace qelpostings_detail

[[gnu::always_inline]] inline int32_t decodeEntryNumber(const uint8_t* p, size_t avail, uint32_t* out) {
    if (!p) return 0;
    int32_t n = 0;
    uint32_t v = 0;
    if (!qelpostings_detail::getNumber<false>(p, avail, &n, &v)) return 0;
    if (out) *out = v;
    return n;
}

namespace qelpostings_detail {

// A full entry against the hit whose document, field, count and position
// are given; they are updated when the answer is above 0 and no marker was
// read. Roomy: avail holds at least kQelMaxEntryLength bytes.
template <bool Roomy>
[[gnu::always_inline]] inline int32_t decodeFullEntry(const uint8_t* p, size_t avail,
                                                      uint32_t* document, uint32_t* field,
                                                      uint32_t* count, uint32_t* position,
                                                      int32_t* marker) {
    if (!Roomy && (!p || avail == 0)) return 0;
    const uint8_t head = p[0];
    if (head > 0xE0) {  // same document, field and count; the position delta inline
        *position += head & 0x1Fu;
        *marker = 0;
        return 1;
    }
    if (head > 0xC0 && head < 0xE0) {  // same document and field; the count delta inline
        int32_t n = 1;
        uint32_t x;
        if (!getNumber<Roomy>(p, avail, &n, &x)) return 0;
        *count += head & 0x1Fu;
        *position += x;
        *marker = 0;
        return n;
    }
    if (head >= 0x56 && head <= 0x5F) {
        *marker = head;
        return 1;
    }
    int32_t n = 1;
    uint32_t v = head & 0x1Fu;
    if (!v && !getNumber<Roomy>(p, avail, &n, &v)) return 0;
    const bool sameDocument = head & 0x80;
    const bool sameField = head & 0x40;
    const bool sameCount = head & 0x20;
    uint32_t d = *document, f = *field, c = *count, pos = *position;
    uint32_t x;
    if (sameDocument && sameField) {
        if (!sameCount) {
            c += v;
            if (!getNumber<Roomy>(p, avail, &n, &x)) return 0;
            pos += x;
        } else {
            pos += v;
        }
    } else {
        if (sameDocument) {
            f += v;
        } else if (sameField) {
            d -= v;
        } else {
            f = v;
            if (!getNumber<Roomy>(p, avail, &n, &x)) return 0;
            d -= x;
        }
        if (!sameCount && !getNumber<Roomy>(p, avail, &n, &c)) return 0;
        if (!getNumber<Roomy>(p, avail, &n, &pos)) return 0;
    }
    *document = d;
    *field = f;
    *count = c;
    *position = pos;
    *marker = 0;
    return n;
}

}  // namespace qelpostings_detail

// A full entry against the hit whose document, field, count and position
// are given; they are updated when the answer is above 0 and no marker was
// read (marker must not be null). Always inline: a reader's loop keeps the
// four numbers in registers.
[[gnu::always_inline]] inline int32_t decodeFullEntry(const uint8_t* p, size_t avail,
                                                      uint32_t* document, uint32_t* field,
                                                      uint32_t* count, uint32_t* position,
                                                      int32_t* marker) {
    return qelpostings_detail::decodeFullEntry<false>(p, avail, document, field, count, position,
                                                      marker);
}

inline int32_t decodePostingEntry(const uint8_t* p, size_t avail, const QelHit& prev, QelHit* out,
                                  int32_t* marker) {
    uint32_t d = static_cast<uint32_t>(prev.document), f = static_cast<uint32_t>(prev.field);
    uint32_t c = static_cast<uint32_t>(prev.count), pos = static_cast<uint32_t>(prev.position);
    int32_t mark = 0;
    const int32_t n = decodeFullEntry(p, avail, &d, &f, &c, &pos, &mark);
    if (n > 0 && marker) *marker = mark;
    if (n > 0 && !mark) {
        out->document = static_cast<int32_t>(d);
        out->field = static_cast<int32_t>(f);
        out->count = static_cast<int32_t>(c);
        out->position = static_cast<int32_t>(pos);
    }
    return n;
}

inline int32_t decodeFieldLevelEntry(const uint8_t* p, size_t avail, const QelHit& prev,
                                     QelHit* out, int32_t* marker) {
    if (!p || avail == 0) return 0;
    const uint8_t head = p[0];
    if (head >= 0xFE) {
        if (marker) *marker = head == 0xFE ? kQelMarkerToggle : kQelMarkerEnd;
        return 1;
    }
    int32_t n = 1;
    uint32_t document = static_cast<uint32_t>(prev.document);
    uint32_t field = static_cast<uint32_t>(prev.field);
    if (head & 0x80) {
        uint32_t fd = head & 0x7Fu;
        if (!fd && !qelpostings_detail::getNumber<false>(p, avail, &n, &fd)) return 0;
        field += fd;
    } else {
        uint32_t dd = head & 0x3Fu;
        if (!dd && !qelpostings_detail::getNumber<false>(p, avail, &n, &dd)) return 0;
        document -= dd;
        if (!(head & 0x40) && !qelpostings_detail::getNumber<false>(p, avail, &n, &field)) return 0;
    }
    out->document = static_cast<int32_t>(document);
    out->field = static_cast<int32_t>(field);
    out->count = 1;
    out->position = 0;
    if (marker) *marker = 0;
    return n;
}

inline int32_t decodeDocumentEntry(const uint8_t* p, size_t avail, const QelHit& prev, QelHit* out,
                                   int32_t* marker) {
    if (!p || avail == 0) return 0;
    if (p[0] == 0x00 || p[0] == 0xFF) {
        if (marker) *marker = p[0] == 0 ? kQelMarkerToggle : kQelMarkerEnd;
        return 1;
    }
    uint32_t dd;
    int32_t n = decodeEntryNumber(p, avail, &dd);
    if (!n) return 0;
    out->document = static_cast<int32_t>(static_cast<uint32_t>(prev.document) - dd);
    out->field = 1;
    out->count = 1;
    out->position = 0;
    if (marker) *marker = 0;
    return n;
}

inline int32_t decodeEntry(const uint8_t* p, size_t avail, int32_t level, const QelHit& prev,
                           QelHit* out, int32_t* marker) {
    switch (level) {
    case kQelLevelField: return decodeFieldLevelEntry(p, avail, prev, out, marker);
    case kQelLevelDocument: return decodeDocumentEntry(p, avail, prev, out, marker);
    default: return decodePostingEntry(p, avail, prev, out, marker);
    }
}

#endif
