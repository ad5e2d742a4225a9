// The postings codec: numbers, entries, stored-list headers, numeric keys
// and indexer run records.
#include "engine/postings.h"

#include <cstring>

#include "qel/ktnumber.h"

namespace {

// Hits are stored as differences from the hit before them, with documents descending and fields
// and positions ascending, and a level decides which of document, field, count and position are
// written. A stored list starts with a header that decodeListHeader reads; depending on its form
// the remaining hits come from decodeInlineHits, decodeBlockMiddle or a QelSubListWalker that
// steps through sub-lists in an extent. The list writers produce the same layouts from the other
// side. Indexer runs use the same entries plus markers for removal and end, written by
// QelRunTermWriter and read back by QelRunTermReader, which must agree on level and previous hit.
[[nodiscard]] VekMsg* malformed(const char* check) { return VekErrorArgs(kQelPostingsMalformed, {check}); }

// Deltas are taken in unsigned arithmetic, where a decrease wraps around instead of overflowing.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }
int32_t s(uint32_t v) { return static_cast<int32_t>(v); }

// A small value for a head: v when 1 <= v < limit, else 0 (the value then
// follows as a number).
uint32_t small(uint32_t v, uint32_t limit) { return (v >= 1 && v < limit) ? v : 0; }

// Appends a number to out at *n.
void put(uint8_t* out, int32_t* n, uint32_t v) { *n += encodeEntryNumber(out + *n, v); }

// Reads a number at p[*n]; false when it runs past avail or is malformed.
bool get(const uint8_t* p, size_t avail, int32_t* n, uint32_t* v) {
    return qelpostings_detail::getNumber<false>(p, avail, n, v);
}

QelHit storedHit() {
    QelHit h;
    h.score = 1;
    return h;
}

// The first hit strictly before the last in list order.
bool ordered(const QelHit& a, const QelHit& b) {
    // Higher document numbers come first, while fields and positions ascend: document 9 precedes
    // document 5. Equal hits are not ordered, so duplicates fail the checks built on this.
    if (a.document != b.document) return a.document > b.document;
    if (a.field != b.field) return a.field < b.field;
    return a.position < b.position;
}

bool sane(const QelHit& h) {
    // Numbers above 0x7FFFFFFF turn negative when cast to int32_t and are caught here as well.
    return h.document >= 0 && h.field >= 1 && h.field <= 255 && h.position >= 0 && h.count >= 1;
}

bool sameHit(const QelHit& a, const QelHit& b) {
    // Score and extra are left out because they are not part of the stored bytes.
    return a.document == b.document && a.field == b.field && a.position == b.position &&
           a.count == b.count;
}

}  // namespace

// Gives the first of three consecutive type bytes; writeHead adds the form to it, and
// decodeListHeader gets the form back as type % 3. An unknown post type gives -1, which makes the
// writers refuse.
int32_t postingsClassFor(int32_t postType) {
    switch (postType) {
    case 0:
    case 1: return 0;
    case 2: return 3;
    case 3: return 6;
    default: return -1;
    }
}

// The 0 for an unknown post type is what the run writer and reader test for before they start a
// term.
int32_t decodeLevelFor(int32_t postType) {
    switch (postType) {
    case 0:
    case 1: return kQelLevelFull;
    case 2: return kQelLevelField;
    case 3: return kQelLevelDocument;
    default: return 0;
    }
}

int32_t levelOfType(int32_t type) {
    if (type < 0 || type > 14) return 0;
    if (type >= 3 && type <= 5) return kQelLevelField;
    if (type >= 6 && type <= 8) return kQelLevelDocument;
    return kQelLevelFull;
}

// ---- numbers ----

int32_t encodeEntryNumber(uint8_t* out, uint32_t v) {
    // A value below 0x80 is its own single byte, which keeps typical small deltas short.
    if (v < 0x80) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    return QelKtNumber::putKtLoLong(out, v);
}

// ---- first hits and entries ----

int32_t encodeFirstHit(uint8_t* out, int32_t level, const QelHit& hit, int32_t marker) {
    // The numbers go out in the order document, field, count, position, and lower levels stop
    // early. The toggle is a 0xFF in front, so a removal can start a term without a separate
    // marker entry.
    int32_t n = 0;
    if (marker == kQelMarkerToggle) out[n++] = 0xFF;
    put(out, &n, u(hit.document));
    if (level == kQelLevelDocument) return n;
    put(out, &n, u(hit.field));
    if (level == kQelLevelField) return n;
    put(out, &n, u(hit.count));
    put(out, &n, u(hit.position));
    return n;
}

int32_t decodeFirstHit(const uint8_t* p, size_t avail, int32_t level, QelHit* out,
                       int32_t* marker) {
    int32_t n = 0;
    int32_t m = 0;
    // At the start of a first hit 0xFF is a toggle at every level, unlike in later entries, where
    // 0xFF is the end marker at field and document level.
    if (avail > 0 && p[0] == 0xFF) {
        m = kQelMarkerToggle;
        n = 1;
    }
    // These defaults stand in for what a level leaves out: a document-level hit comes back with
    // field 1, count 1 and position 0.
    uint32_t document = 0, field = 1, count = 1, position = 0;
    if (!get(p, avail, &n, &document)) return 0;
    if (level != kQelLevelDocument) {
        if (!get(p, avail, &n, &field)) return 0;
        if (level == kQelLevelFull) {
            if (!get(p, avail, &n, &count) || !get(p, avail, &n, &position)) return 0;
        }
    }
    // The output is written only after all numbers were read, so a return of 0 leaves *out and
    // *marker as they were.
    out->document = s(document);
    out->field = s(field);
    out->count = s(count);
    out->position = s(position);
    if (marker) *marker = m;
    return n;
}

int32_t encodePostingEntry(uint8_t* out, const QelHit& prev, const QelHit& hit) {
    // The first byte is the head: its upper three bits tell which of document, field and count
    // changed, its lower five hold a delta or field of 1-31. Zero in the lower bits means that
    // value follows as a number. n starts at 1 to keep room for the head.
    int32_t n = 1;
    const bool sameCount = hit.count == prev.count;
    if (hit.document == prev.document) {
        if (hit.field == prev.field) {
            if (!sameCount) {
                // A count falling from 3 to 1 wraps to 0xFFFFFFFE, which is too large for the head
                // and so follows as a number.
                uint32_t cd = u(hit.count) - u(prev.count);
                uint32_t v = small(cd, 32);
                out[0] = static_cast<uint8_t>(0xC0 | v);
                if (!v) put(out, &n, cd);
                put(out, &n, u(hit.position) - u(prev.position));
            } else {
                uint32_t pd = u(hit.position) - u(prev.position);
                uint32_t v = small(pd, 32);
                // Moving from position 4 to 9 takes the single byte 0xE5; moving from 4 to 40
                // takes 0xE0 followed by 36.
                out[0] = static_cast<uint8_t>(0xE0 | v);
                if (!v) put(out, &n, pd);
            }
        } else {
            uint32_t fd = u(hit.field) - u(prev.field);
            uint32_t v = small(fd, 32);
            out[0] = static_cast<uint8_t>((sameCount ? 0xA0 : 0x80) | v);
            if (!v) put(out, &n, fd);
            if (!sameCount) put(out, &n, u(hit.count));
            // Position is written whole, not as a delta, because positions start over in a new
            // field.
            put(out, &n, u(hit.position));
        }
    } else {
        // Subtracted this way round because documents descend, which makes the delta positive.
        uint32_t dd = u(prev.document) - u(hit.document);
        if (hit.field == prev.field) {
            // Heads 0x56-0x5F are markers: this class carries deltas 1-21 only.
            uint32_t v = small(dd, sameCount ? 32 : 22);
            // With a changed count, a delta of 22 is written as 0x40 followed by 22, since 0x40 |
            // 22 would be 0x56, a marker.
            out[0] = static_cast<uint8_t>((sameCount ? 0x60 : 0x40) | v);
            if (!v) put(out, &n, dd);
        } else {
            uint32_t v = small(u(hit.field), 32);
            // When document and field both change, the head carries the new field itself and the
            // document delta follows as a number.
            out[0] = static_cast<uint8_t>((sameCount ? 0x20 : 0x00) | v);
            if (!v) put(out, &n, u(hit.field));
            put(out, &n, dd);
        }
        if (!sameCount) put(out, &n, u(hit.count));
        put(out, &n, u(hit.position));
    }
    return n;
}

int32_t encodeFieldLevelEntry(uint8_t* out, const QelHit& prev, const QelHit& hit) {
    int32_t n = 1;
    if (hit.document == prev.document) {
        uint32_t fd = u(hit.field) - u(prev.field);
        // The limit of 126 makes 0xFD the highest head here and leaves 0xFE and 0xFF for
        // encodeMarker.
        uint32_t v = small(fd, 126);
        out[0] = static_cast<uint8_t>(0x80 | v);
        if (!v) put(out, &n, fd);
        return n;
    }
    uint32_t dd = u(prev.document) - u(hit.document);
    uint32_t v = small(dd, 64);
    const bool sameField = hit.field == prev.field;
    // From document 12, field 3, the hit at document 10, field 3 is the one byte 0x42; at field 5
    // it is 0x02 followed by 5.
    out[0] = static_cast<uint8_t>((sameField ? 0x40 : 0x00) | v);
    if (!v) put(out, &n, dd);
    if (!sameField) put(out, &n, u(hit.field));
    return n;
}

int32_t encodeDocumentEntry(uint8_t* out, const QelHit& prev, const QelHit& hit) {
    uint32_t dd = u(prev.document) - u(hit.document);
    // A further hit in the same document adds nothing at this level, and a zero byte would read as
    // the toggle marker.
    if (dd == 0) return 0;
    return encodeEntryNumber(out, dd);
}

int32_t encodeEntry(uint8_t* out, int32_t level, const QelHit& prev, const QelHit& hit) {
    switch (level) {
    case kQelLevelField: return encodeFieldLevelEntry(out, prev, hit);
    case kQelLevelDocument: return encodeDocumentEntry(out, prev, hit);
    default: return encodePostingEntry(out, prev, hit);
    }
}

int32_t encodeMarker(uint8_t* out, int32_t level, int32_t marker) {
    // Each level has its own marker bytes, chosen outside the heads or numbers its entries can
    // start with, so the level passed here must be the one the entries use.
    const bool end = marker == kQelMarkerEnd;
    switch (level) {
    case kQelLevelField: out[0] = end ? 0xFF : 0xFE; break;
    case kQelLevelDocument: out[0] = end ? 0xFF : 0x00; break;
    default: out[0] = static_cast<uint8_t>(end ? kQelMarkerEnd : kQelMarkerToggle); break;
    }
    return 1;
}

// ---- stored lists ----

namespace {

// Steps over n entries after prev; *last gets the last hit (prev when n is
// 0). False on a marker, an overrun or a malformed entry.
bool stepEntries(const uint8_t* p, size_t avail, int32_t level, const QelHit& prev, int32_t n,
                 int32_t* consumed, QelHit* last) {
    QelHit h = prev;
    size_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t marker = 0;
        QelHit next = h;
        int32_t k = at < avail ? decodeEntry(p + at, avail - at, level, h, &next, &marker) : 0;
        // Markers belong to indexer runs, so one inside a stored list is treated as damage. The
        // outputs are untouched on failure.
        if (!k || marker) return false;
        at += static_cast<size_t>(k);
        h = next;
    }
    *consumed = static_cast<int32_t>(at);
    *last = h;
    return true;
}

// Reads the out-of-line part after the first hit: the last-hit entry, the
// extent offset, L, and (block form, or any threshold form) B.
bool readOutOfLine(const uint8_t* p, size_t avail, int32_t* n, QelListHeader* h, bool withStart) {
    int32_t marker = 0;
    QelHit last = h->first;
    size_t at = static_cast<size_t>(*n);
    // The last hit is coded as a delta from the first, so the first hit must already be in the
    // header.
    int32_t k = at < avail ? decodeEntry(p + at, avail - at, h->level, h->first, &last, &marker) : 0;
    if (!k || marker) return false;
    *n += k;
    h->last = last;
    h->last.score = 1;
    h->last.extra = 0;
    at = static_cast<size_t>(*n);
    // Here put loads the offset from the bytes and returns how many it used; writeOutOfLine stores
    // it with get.
    k = at < avail ? h->extentOffset.put(p + at, avail - at) : 0;
    if (!k) return false;
    *n += k;
    uint32_t length = 0, start = 0;
    if (!get(p, avail, n, &length)) return false;
    // Without a stored start, blockStart stays 0.
    if (withStart && !get(p, avail, n, &start)) return false;
    h->blockLength = s(length);
    h->blockStart = s(start);
    return true;
}

// The checks of an out-of-line header.
bool validOutOfLine(const QelListHeader& h) {
    // Lengths above 0x7FFFFFFF arrive as negative numbers and fail here.
    if (h.blockStart < 0 || h.blockLength < 0 || h.blockStart > h.blockLength) return false;
    // First must strictly precede last, so an out-of-line list has at least two distinct hits.
    if (!sane(h.first) || !sane(h.last) || !ordered(h.first, h.last)) return false;
    if (h.extentOffset.sign() < 0) return false;
    if (h.count < 2) return false;
    // Each middle hit takes at least one byte.
    if (h.form == kQelFormBlock && h.count - 2 > h.blockLength - h.blockStart) return false;
    // A page extent opens with two numbers, the sub-list bytes and the sub-list count, of at least
    // one byte each.
    if (h.form == kQelFormPage && h.blockLength < 2) return false;
    return true;
}

}  // namespace

VekMsg* decodeListHeader(const uint8_t* bytes, size_t avail, int32_t threshold, QelListHeader* out) {
    QelListHeader h;
    h.first = storedHit();
    int32_t n = 0;
    uint32_t count = 0;
    if (!bytes || avail == 0) return malformed("7");
    // With threshold 0 a type byte leads and fixes level and form: type 7 is document level, form
    // 1. With any other threshold there is no type byte, the level is full and the form follows
    // from the count.
    if (threshold == 0) {
        h.type = bytes[0];
        n = 1;
        if (!get(bytes, avail, &n, &count)) return malformed("7");
        if (s(count) < 1) return malformed("1");
        if (h.type > 14) return malformed("2");
        h.level = levelOfType(h.type);
        h.form = h.type % 3;
    } else {
        if (!get(bytes, avail, &n, &count)) return malformed("7");
        if (s(count) < 1) return malformed("5");
        h.level = kQelLevelFull;
        // Block is provisional: it turns into page further down when the stored start is 0, which
        // writeBlockListEntry refuses to write in this layout.
        h.form = s(count) <= threshold ? kQelFormInline : kQelFormBlock;
    }
    h.count = s(count);
    h.hitsStart = n;
    int32_t marker = 0;
    int32_t k = decodeFirstHit(bytes + n, avail - static_cast<size_t>(n), h.level, &h.first, &marker);
    if (!k) return malformed("7");
    n += k;
    h.first.score = 1;
    h.first.extra = 0;
    h.entriesStart = n;
    if (h.form == kQelFormInline) {
        int32_t used = 0;
        // The entries are decoded just to find the last hit and the header's end. With a count of
        // 1 there are none, and last equals first.
        if (!stepEntries(bytes + n, avail - static_cast<size_t>(n), h.level, h.first, h.count - 1,
                         &used, &h.last))
            return malformed("7");
        n += used;
        h.last.score = 1;
        h.last.extra = 0;
        // The limit covers the hit bytes alone, without the type byte and the count.
        if (n - h.hitsStart > kQelMaxInlineHitBytes) return malformed("8");
    } else if (threshold == 0) {
        const bool block = h.form == kQelFormBlock;
        if (!readOutOfLine(bytes, avail, &n, &h, block)) return malformed("7");
        if (!validOutOfLine(h)) return malformed(block ? "3" : "4");
    } else {
        if (!readOutOfLine(bytes, avail, &n, &h, true)) return malformed("7");
        if (h.blockStart == 0) h.form = kQelFormPage;
        if (!validOutOfLine(h)) return malformed("6");
    }
    // For an inline list consumed includes the hits; for the other forms it ends after the extent
    // fields.
    h.consumed = n;
    *out = h;
    return nullptr;
}

VekMsg* readListSummary(const uint8_t* bytes, size_t avail, int32_t* consumed, int32_t threshold,
                        int32_t* count, QelHit* first, QelHit* last, int32_t* blockLength,
                        int32_t* blockStart) {
    QelListHeader h;
    // The whole header is checked even if few outputs are wanted. Null outputs are skipped, and on
    // failure none is written.
    if (VekMsg* m = decodeListHeader(bytes, avail, threshold, &h)) return m;
    if (consumed) *consumed = h.consumed;
    if (count) *count = h.count;
    if (first) *first = h.first;
    if (last) *last = h.last;
    if (blockLength) *blockLength = h.blockLength;
    if (blockStart) *blockStart = h.blockStart;
    return nullptr;
}

int32_t postingsHitCount(const uint8_t* entry, size_t avail, int32_t threshold) {
    // Skips the type byte when there is one and reads just the count, without checking the rest.
    // An unreadable or non-positive count gives 0.
    int32_t n = threshold == 0 ? 1 : 0;
    uint32_t count = 0;
    if (!entry || avail <= static_cast<size_t>(n) || !get(entry, avail, &n, &count)) return 0;
    return s(count) > 0 ? s(count) : 0;
}

VekMsg* decodeEntries(const uint8_t* p, size_t avail, int32_t level, const QelHit& prev, int32_t n,
                      QelHit* out, int32_t* consumed) {
    // The caller provides room for n hits. On failure the hits decoded before the bad entry are
    // already in out.
    QelHit h = prev;
    size_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t marker = 0;
        QelHit next = h;
        int32_t k = at < avail ? decodeEntry(p + at, avail - at, level, h, &next, &marker) : 0;
        if (!k || marker) return malformed("7");
        at += static_cast<size_t>(k);
        next.score = 1;
        next.extra = 0;
        out[i] = next;
        h = next;
    }
    if (consumed) *consumed = static_cast<int32_t>(at);
    return nullptr;
}

VekMsg* decodeInlineHits(const QelListHeader& header, const uint8_t* bytes, size_t avail,
                         QelHit* out) {
    if (header.form != kQelFormInline || header.count < 1 ||
        static_cast<size_t>(header.entriesStart) > avail)
        return malformed("7");
    // The first hit comes from the header and the entries continue from it, so out needs room for
    // header.count hits.
    out[0] = header.first;
    int32_t used = 0;
    return decodeEntries(bytes + header.entriesStart, avail - static_cast<size_t>(header.entriesStart),
                         header.level, header.first, header.count - 1, out + 1, &used);
}

VekMsg* decodeBlockMiddle(const QelListHeader& header, const uint8_t* extent, size_t avail,
                          QelHit* out) {
    if (header.form != kQelFormBlock || header.count < 2 || header.blockStart < 0 ||
        header.blockStart > header.blockLength || static_cast<size_t>(header.blockLength) > avail)
        return malformed("3");
    // The middle hits fill the extent from blockStart to blockLength. With count 10, start 40 and
    // length 300, eight entries take 260 bytes; the first and last hits are in the header, so out
    // needs count - 2 places.
    const size_t length = static_cast<size_t>(header.blockLength - header.blockStart);
    int32_t used = 0;
    if (VekMsg* m = decodeEntries(extent + header.blockStart, length, header.level, header.first,
                                  header.count - 2, out, &used))
        return m;
    // Leftover bytes mean that count and lengths disagree, so the entries must end exactly at
    // blockLength.
    if (static_cast<size_t>(used) != length) return malformed("3");
    return nullptr;
}

VekMsg* QelSubListWalker::start(const QelListHeader& list, const uint8_t* extent, size_t avail,
                                int32_t threshold) {
    list_ = list;
    threshold_ = threshold;
    index_ = 0;
    hits_ = 0;
    window_ = nullptr;
    if (list.form != kQelFormPage || !extent) return malformed("4");
    const size_t length = static_cast<size_t>(list.blockLength);
    // The window may be shorter than the extent, but it has to contain the two numbers at its
    // head. It is capped at blockLength so that bytes after the list are not read.
    setWindow(extent, 0, avail < length ? avail : length);
    int32_t n = 0;
    uint32_t bytes = 0, count = 0;
    if (!get(extent, windowEnd_, &n, &bytes) || !get(extent, windowEnd_, &n, &count))
        return malformed("4");
    // Each sub-list holds at least one hit, so there cannot be more sub-lists than hits. The byte
    // check keeps end_ within the extent, and n is at most length, so the subtraction cannot wrap.
    if (count < 1 || count > static_cast<uint32_t>(list.count) ||
        bytes > length - static_cast<size_t>(n))
        return malformed("4");
    begin_ = n;
    at_ = n;
    total_ = s(count);
    bytes_ = s(bytes);
    end_ = static_cast<size_t>(n) + bytes;
    return nullptr;
}

VekMsg* QelSubListWalker::next(QelListHeader* sub, int32_t* offset, bool* done) {
    *done = false;
    if (!window_) return malformed("4");
    if (index_ >= total_) {
        // After the last sub-list the totals must agree with the list header: the position is at
        // the end, the last hit matches, and the hit counts add up.
        if (static_cast<size_t>(at_) != end_) return malformed("4");
        if (!sameHit(previousLast_, list_.last)) return VekError(kQelPostingsSubListLast, nullptr);
        if (hits_ != list_.count) return VekError(kQelPostingsSubListCount, nullptr);
        *done = true;
        return nullptr;
    }
    // The window must begin at or before the sub-list; what it holds of
    // the sub-list bytes is what the header may read.
    if (at_ < windowAt_ || static_cast<size_t>(at_) >= end_) return malformed("4");
    // The header may read up to the end of the window or of the sub-lists, whichever comes first.
    const size_t stop = windowEnd_ < end_ ? windowEnd_ : end_;
    if (static_cast<size_t>(at_) >= stop) return malformed("7");
    QelListHeader h;
    if (VekMsg* m = decodeListHeader(bytesAt(at_), stop - static_cast<size_t>(at_), threshold_, &h))
        return m;
    // Sub-lists cannot themselves be split into sub-lists.
    if (h.form == kQelFormPage) return malformed("4");
    // The first sub-list must begin with the list's own first hit, and each later one strictly
    // after the previous sub-list's last hit.
    if (index_ == 0 ? !sameHit(h.first, list_.first) : !ordered(previousLast_, h.first))
        return VekError(kQelPostingsSubListOrder, nullptr);
    // Comparing with what is left, instead of adding first, keeps a huge count from overflowing
    // the sum.
    if (h.count > list_.count - hits_) return VekError(kQelPostingsSubListCount, nullptr);
    if (offset) *offset = at_;
    // The walker advances only after all checks have passed, so a failed call leaves it at the
    // same sub-list.
    at_ += h.consumed;
    hits_ += h.count;
    previousLast_ = h.last;
    ++index_;
    *sub = h;
    return nullptr;
}

// ---- writers ----

namespace {

// Type byte (threshold 0) and count; 0 when refused.
int32_t writeHead(uint8_t* out, int32_t count, int32_t threshold, int32_t postType, int32_t form) {
    int32_t cls = postingsClassFor(postType);
    // Refusal comes before any byte is written; the list writers pass the 0 on to their caller.
    if (cls < 0 || count < 1) return 0;
    int32_t n = 0;
    if (threshold == 0) out[n++] = static_cast<uint8_t>(cls + form);
    put(out, &n, u(count));
    return n;
}

// Without a type byte the reader assumes full level, so the writers must use it too, whatever the
// post type.
int32_t listLevel(int32_t threshold, int32_t postType) {
    return threshold == 0 ? decodeLevelFor(postType) : kQelLevelFull;
}

// First hit, last-hit entry, the extent's offset and length.
void writeOutOfLine(uint8_t* out, int32_t* n, int32_t level, const QelHit& first,
                    const QelHit& last, const QelPageExtent& location) {
    *n += encodeFirstHit(out + *n, level, first);
    *n += encodeEntry(out + *n, level, first, last);
    *n += location.offset.get(out + *n);
    put(out, n, location.size);
}

}  // namespace

int32_t writeInlineList(uint8_t* out, int32_t count, const uint8_t* data, int32_t dataLength,
                        int32_t threshold, int32_t postType) {
    if (dataLength < 0) return 0;
    int32_t n = writeHead(out, count, threshold, postType, kQelFormInline);
    if (!n) return 0;
    // The data must already be encoded: the first hit followed by its entries. It is copied
    // without being checked.
    if (dataLength) std::memcpy(out + n, data, static_cast<size_t>(dataLength));
    return n + dataLength;
}

int32_t writeBlockListEntry(uint8_t* out, int32_t count, const QelHit& first, const QelHit& last,
                            int32_t middleLength, const QelPageExtent& location, int32_t threshold,
                            int32_t postType) {
    // The middle entries sit at the end of the extent: size 300 with 260 middle bytes gives start
    // 40. The 64-bit type keeps a middle longer than the extent negative, so that it is refused.
    const int64_t start = int64_t{location.size} - middleLength;
    // With a nonzero threshold a start of 0 would be read as the page form, so at least 1 is
    // required. Sizes above 0x7FFFFFFF would come back negative in the reader.
    if (count < 2 || middleLength < 0 || start < (threshold != 0 ? 1 : 0) ||
        location.size > 0x7FFFFFFFu)
        return 0;
    int32_t n = writeHead(out, count, threshold, postType, kQelFormBlock);
    if (!n) return 0;
    writeOutOfLine(out, &n, listLevel(threshold, postType), first, last, location);
    put(out, &n, static_cast<uint32_t>(start));
    return n;
}

int32_t writePageListEntry(uint8_t* out, int32_t count, const QelHit& first, const QelHit& last,
                           const QelPageExtent& location, int32_t threshold, int32_t postType) {
    if (count < 2) return 0;
    int32_t n = writeHead(out, count, threshold, postType, kQelFormPage);
    if (!n) return 0;
    writeOutOfLine(out, &n, listLevel(threshold, postType), first, last, location);
    // This zero start is how the reader recognises a page list when there is no type byte; with
    // threshold 0 the type byte says it.
    if (threshold != 0) out[n++] = 0;
    return n;
}

int32_t writePageExtentHead(uint8_t* out, int32_t subListBytes, int32_t subListCount) {
    // These are the two numbers QelSubListWalker::start reads, in the same order; the sub-lists
    // follow directly.
    if (subListBytes < 0 || subListCount < 1) return 0;
    int32_t n = 0;
    put(out, &n, u(subListBytes));
    put(out, &n, u(subListCount));
    return n;
}

// ---- numeric keys ----

bool isNumericKey(const uint8_t* key, size_t length) {
    // A numeric key is four zero bytes followed by a field number of one or two bytes.
    return key && (length == 5 || length == 6) && key[0] == 0 && key[1] == 0 && key[2] == 0 &&
           key[3] == 0;
}

int32_t numericKeyField(const uint8_t* key, size_t length) {
    if (!isNumericKey(key, length)) return -1;
    // The two-byte form has the high byte first: 0x01 0x2C is field 300.
    return length == 5 ? key[4] : (key[4] << 8) | key[5];
}

int32_t makeNumericKey(uint8_t* out, int32_t field) {
    if (field < 0 || field > 0xFFFF) return 0;
    out[0] = out[1] = out[2] = out[3] = 0;
    // Fields up to 255 take the short key, so a field has one key from this function; out needs
    // room for six bytes.
    if (field <= 255) {
        out[4] = static_cast<uint8_t>(field);
        return 5;
    }
    out[4] = static_cast<uint8_t>(field >> 8);
    out[5] = static_cast<uint8_t>(field);
    return 6;
}

// ---- indexer runs ----

int32_t QelRunTermWriter::begin(uint8_t* out, const uint8_t* key, int32_t keyLength,
                                int32_t postType) {
    // The length must fit one byte and must not be 0, because the reader takes a zero length byte
    // as the end of the run.
    if (keyLength < 1 || keyLength > 255 || decodeLevelFor(postType) == 0) return 0;
    // Numeric keys need the full level whatever the post type: the reader turns their count into
    // the score, and the lower levels do not store a count.
    level_ = isNumericKey(key, static_cast<size_t>(keyLength)) ? kQelLevelFull
                                                               : decodeLevelFor(postType);
    started_ = false;
    removing_ = false;
    prev_ = QelHit();
    out[0] = static_cast<uint8_t>(keyLength);
    std::memcpy(out + 1, key, static_cast<size_t>(keyLength));
    return keyLength + 1;
}

int32_t QelRunTermWriter::add(uint8_t* out, const QelHit& hit, bool removal) {
    int32_t n = 0;
    if (!started_) {
        // The first hit is written whole, with the toggle inside it if it is a removal.
        n = encodeFirstHit(out, level_, hit, removal ? kQelMarkerToggle : 0);
        started_ = true;
    } else {
        // A toggle is written only when the state changes: for add, remove, remove, add it comes
        // before the second and the fourth hit.
        if (removal != removing_) n = encodeMarker(out, level_, kQelMarkerToggle);
        n += encodeEntry(out + n, level_, prev_, hit);
    }
    removing_ = removal;
    prev_ = hit;
    return n;
}

// At least one hit must have been added before, since the reader decodes what follows the key as a
// first hit.
int32_t QelRunTermWriter::end(uint8_t* out) { return encodeMarker(out, level_, kQelMarkerEnd); }

VekMsg* QelRunTermReader::begin(const uint8_t* p, size_t avail, int32_t postType,
                                int32_t* consumed, bool* runEnd) {
    *consumed = 0;
    *runEnd = false;
    if (decodeLevelFor(postType) == 0) return malformed("2");
    // Success with *consumed 0 and no run end tells the caller to come back with more bytes.
    if (avail == 0) return nullptr;
    if (p[0] == 0) {
        *runEnd = true;
        *consumed = 1;
        return nullptr;
    }
    const size_t length = p[0];
    // The length byte and the whole key must be there before any member changes, so the call can
    // be repeated.
    if (avail < length + 1) return nullptr;
    std::memcpy(key_, p + 1, length);
    keyLength_ = static_cast<int32_t>(length);
    postType_ = postType;
    // Must decide the level just as the writer's begin does, or the entries are decoded with the
    // wrong layout.
    numeric_ = isNumericKey(key_, length);
    level_ = numeric_ ? kQelLevelFull : decodeLevelFor(postType);
    started_ = false;
    sign_ = 1;
    prev_ = QelHit();
    *consumed = static_cast<int32_t>(length + 1);
    return nullptr;
}

VekMsg* QelRunTermReader::next(const uint8_t* p, size_t avail, QelHit* out, int32_t* consumed,
                               bool* done) {
    *consumed = 0;
    *done = false;
    // Nothing changes until a whole hit (or the end) has been read, so a
    // caller short of bytes can call again at the same place.
    size_t at = 0;
    // The sign is kept in a local while toggles are read, so a call that runs out of bytes after a
    // toggle does not flip it twice when repeated.
    int32_t sign = sign_;
    QelHit h = prev_;
    for (;;) {
        int32_t marker = 0;
        int32_t k = 0;
        if (at < avail) {
            k = started_ ? decodeEntry(p + at, avail - at, level_, prev_, &h, &marker)
                         : decodeFirstHit(p + at, avail - at, level_, &h, &marker);
        }
        if (!k) {
            // No entry needs more bytes than a first hit with its toggle.
            if (at < avail && avail - at >= static_cast<size_t>(kQelMaxFirstHitLength))
                return malformed("7");
            // *consumed is still 0 here, even if toggles were stepped over: the next call has to
            // start at the same place.
            return nullptr;
        }
        at += static_cast<size_t>(k);
        if (!started_) {
            // A first hit brings its toggle along, so the hit is complete and the loop ends.
            if (marker == kQelMarkerToggle) sign = -sign;
            break;
        }
        if (marker == kQelMarkerToggle) {
            sign = -sign;
            // The hit that the toggle applies to is still to come.
            continue;
        }
        if (marker == kQelMarkerEnd) {
            *done = true;
            *consumed = static_cast<int32_t>(at);
            return nullptr;
        }
        if (marker) return malformed("7");
        break;
    }
    started_ = true;
    sign_ = sign;
    // Saved before the output is rewritten below, because the next entry's delta is based on the
    // stored count.
    prev_ = h;
    *out = h;
    out->extra = 0;
    if (numeric_) {
        // For a numeric term the stored count becomes the score: count 7 in a removal gives score
        // -7 and count 1.
        out->score = sign * h.count;
        out->count = 1;
    } else {
        // Other terms keep their count, and the score just tells an addition, 1, from a removal,
        // -1.
        out->score = sign;
    }
    *consumed = static_cast<int32_t>(at);
    return nullptr;
}
