// QelHit: the record every evaluation node hands out, and the hit order all
// streams keep.
//
// A hit is five 32-bit words and a pointer-wide extra word:
//
//   document  document number
//   score     leaves hand out 1; operators combine
//   field     field number (1 to 255 in stored lists)
//   position  word position within the field; the value for the numeric
//             postings of a field, the document's length for the universal
//             list
//   count     above 0 or -1: a positional hit (field and position mean
//             something), for word hits the paragraph number from 1;
//             0 or -2 and below: a document-level hit (a scored term node
//             writes -(c + 1) for an occurrence count c)
//   extra     free for the producing node; operators copy it with the hit.
//             Once a tree is expanded for one document it points at the
//             detail record of the leaf that made the hit.
//
// The extra word carries a pointer, so the record is 32 bytes here; code
// that needs the size of a hit uses sizeof(QelHit).
#ifndef QEL_ENGINE_HIT_H
#define QEL_ENGINE_HIT_H

#include <cstdint>

struct QelHit {
    int32_t document = 0;
    int32_t score = 0;
    int32_t field = 0;
    int32_t position = 0;
    int32_t count = 0;
    int32_t spare = 0;
    intptr_t extra = 0;
};

// A hit whose field and position take part in the order.
inline bool isPositionalHit(const QelHit& h) { return h.count > 0 || h.count == -1; }

// The hit order: documents descending; within a document a positional hit
// h comes before t when (field, position) of h is lexicographically smaller.
// A document-level hit is equal in order to every hit of its document. Every
// skip (a cursor's seek, a node's target) uses exactly this test.
inline bool hitPrecedes(const QelHit& h, const QelHit& t) {
    if (h.document != t.document) return h.document > t.document;
    if (!isPositionalHit(h)) return false;
    if (h.field != t.field) return h.field < t.field;
    return h.position < t.position;
}

// The same order as a three-way answer: negative when h comes first,
// positive when t does, 0 when neither (the same document and either a
// document-level h or the same field and position). Compared, never
// subtracted, so no difference of two words can overflow.
inline int compareHitRecords(const QelHit& h, const QelHit& t) {
    if (h.document != t.document) return h.document > t.document ? -1 : 1;
    if (!isPositionalHit(h)) return 0;
    if (h.field != t.field) return h.field < t.field ? -1 : 1;
    if (h.position != t.position) return h.position < t.position ? -1 : 1;
    return 0;
}
// The order of hits in an expanded tree: by the detail records their extra
// words point at, word 0 ascending, then word 2 ascending. A hit without a
// detail record precedes nothing and follows nothing.
inline bool detailPrecedes(const QelHit& h, const QelHit& t) {
    const auto* a = reinterpret_cast<const int32_t*>(h.extra);
    const auto* b = reinterpret_cast<const int32_t*>(t.extra);
    if (!a || !b) return false;
    if (a[0] != b[0]) return a[0] < b[0];
    return a[2] < b[2];
}

#endif
