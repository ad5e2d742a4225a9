// Query execution: a planned tree of query nodes into a result table.
//
// rewriteQueryTree lets the tree simplify itself; applyHitLimit caps the hit
// budget (at most 100000000 hits) and prepares the tree for scored
// evaluation; runQueryToResult pulls the root's hits block by block into a
// new hit table, one row per document (from its first hit), scoring each
// batch of rows (system string 192, 100 by default) with the context's row
// procedure, and stops at the maximum rows, the time limit or an interrupt.
// An interrupted run keeps the rows taken so far and succeeds; *partial
// says so.
#ifndef QEL_ENGINE_QUERYEXECUTION_H
#define QEL_ENGINE_QUERYEXECUTION_H

#include <cstdint>

#include "qel/vekerror.h"

class QelQueryNode;
class QelHitTable;
struct QelColumnSpec;

constexpr int32_t kQelMaxHitLimit = 100000000;

// The new root (the old one consumed), or null: it matches nothing, or a
// failure in *status.
QelQueryNode* rewriteQueryTree(QelQueryNode* root, VekMsg** status);
QelQueryNode* applyHitLimit(QelQueryNode* root, int32_t requested, VekMsg** status);
// A new table (one reference for the caller), or null with *status set.
// The root stays the caller's.
QelHitTable* runQueryToResult(QelQueryNode* root, const QelColumnSpec& columns, VekMsg** status,
                              bool* partial = nullptr);

#endif
