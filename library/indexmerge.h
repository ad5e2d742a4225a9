// The index merge: the indexes of source databases copied into a target
// database inside the target's update transaction.
//
// Everything of a source comes over: its documents' names (class,
// application and container name files, their document counts added up),
// its location records, every dictionary term with its postings, and its
// universal and numeric postings lists. A source term is turned into text
// with the source's language system and scanned again with the target's,
// so each source term lands under the target's keys for it (one source
// term may give several target keys: it contributes its postings to each).
//
// Documents. With system string 37 "Y" each source's documents follow the
// target's highest document number and those of the sources before it (the
// document offset); otherwise they keep their numbers, and a number the
// target has already is refused (364589). With system string 31 "Y" a
// source whose location file has gaps contributes only the hits of
// documents it still has.
//
// Fields. A source field goes to the target field of the same name; one
// the target lacks, or one the target does not index (N), is left out.
// The target numbers must rise with the source numbers, or the merge is
// refused (364588) before anything is written.
//
// Every posting copied is rewritten the same way: dictionary postings,
// universal and numeric lists, and the universal and numeric postings made
// for a source that keeps none (one universal posting of word count 1 per
// document; a numeric posting for every hit of a term that is a number).
// The last two go through the indexer of the target's transaction, which
// writes them when the transaction is processed (without one, through an
// indexer of the merge's own that writes them before the merge returns).
//
// Progress lines go to the target's handler unless system string 294 is
// "Y"; the environment's interrupt callback is asked every 1000 terms and
// after each list of fields ("User Interrupted").
#ifndef QEL_LIBRARY_INDEXMERGE_H
#define QEL_LIBRARY_INDEXMERGE_H

#include <cstdint>

class iDB;
class VekMsg;
struct sTRANSACTIONtag;

enum : int32_t {
    kMergeWrongPhase = 161,            // internal: %1 the target's name
    kMergeNoMemory = 262176,
    kMergeSourceTransaction = 364586,  // %1 the source's name
    kMergeNameNotAdded = 364587,       // %1 the name file, %2 the source's name number
    kMergeFieldOrder = 364588,         // %1 the source's name, %2 the field
    kMergeLocationNotStored = 364589,  // %1 the source's document, %2 the source's name
    kMergeSourceIsTarget = 0x5EF00,    // %1 the database's name
    kMergeSourceNotLive = 0x5EF01,     // %1 the position in the array
    kMergeNoUpdate = 0x5EF02,          // %1 the target's name
};

// Merges count sources into the target, which must be in an update
// transaction: null, or the first failure (the merge ends there). *wrote
// tells whether anything reached the target's files; what did stays in
// the target's transaction.
[[nodiscard]] VekMsg* qelMergeIndexes(iDB* target, iDB* const* sources, long count, bool* wrote);

// sMergeDB without the handle check: the transaction must be in its first
// phase (else internal message 161). 1, or 0 after the failure was reported
// as trouble; a merge that failed after writing fails the transaction
// (code 1001, state 2: only an abort is left).
int qelMergeInTransaction(sTRANSACTIONtag* transaction, iDB* const* sources, long count);

#endif
