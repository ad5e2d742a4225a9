// Record-length sets: the indexer's map from document number to word count,
// kept while an update transaction runs so that a removed document's
// universal posting can carry the count it was added with, also for
// documents added earlier in the same transaction.
//
// Three kinds, chosen by the class name in system string 44 (compared
// exactly):
//   "QelRecordLenSet"          a sorted array in memory, grown on demand
//                              (the capacity is its first size, not a
//                              limit: an indexing transaction never fails
//                              because it indexed many documents);
//   "QelRecordLenSetDynarray"  a sorted paged array over a scratch file
//                              (pages of capacity / 4 elements);
//   "QelRecordLenSetPersList"  a keyed list in a scratch page file (key:
//                              the document as 4 bytes big-endian; data:
//                              the length as 4 native bytes).
// Scratch files are made by exclusive creation in the temporary directory
// and removed with the set.
#ifndef QEL_ENGINE_RECORDLENSET_H
#define QEL_ENGINE_RECORDLENSET_H

#include <cstdint>

#include "qel/vekerror.h"

enum : int32_t {
    kQelLenSetFull = 364597,       // the in-memory set cannot grow
    kQelLenSetNoTempName = 364606, // no scratch file name could be made
    kQelLenSetUpdate = 364607,     // (document) a paged-array element access failed
    kQelLenSetUnknownKind = 364608, // (name) system string 44 names no kind
};

class QelRecordLenSetBase {
public:
    virtual ~QelRecordLenSetBase() = default;
    // Inserts or replaces the document's length.
    [[nodiscard]] virtual VekMsg* set(long document, long length) = 0;
    // 1 and the length when the document is present, else 0.
    virtual int get(long document, long* length) = 0;
};

// Makes the kind named by `kind` (null: system string 44) with the given
// capacity (the indexer passes system string 74, at least 1000). An unknown
// name: 364608; no memory: 262176; a failed construction: its failure, with
// *out null.
[[nodiscard]] VekMsg* makeRecordLenSet(QelRecordLenSetBase** out, long capacity,
                                       const char* kind = nullptr);

// Nodes the persistent-list kind caches for a capacity.
long recordLenSetCachedNodes(long capacity);

#endif
