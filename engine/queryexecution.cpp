// Query execution: rewriting, the hit budget, and the run into a result
// table.
#include "engine/queryexecution.h"

#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "engine/hittable.h"
#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "engine/searchcontext.h"
#include "qel/system_strings.h"

namespace {

// Runs a prepared query tree and collects one row per matching document into a hit table. A cursor
// pulls hits from the root in descending document order. Field columns and the universal list are
// walked forward in step with it, so everything relies on that shared order. Rows gather in a
// fixed batch buffer, and each full batch goes through the context's row procedure before its rows
// are filtered and appended. Rewriting and the hit limit come first, because they shape the tree
// and fill the ranking parameters in the shared context.
int32_t positiveOr(long n, int32_t fallback) {
    long v = vkstringPositive(n);
    // Zero and 2147483647 itself both give the fallback, so callers can rely on a result of at
    // least 1 when their fallback is positive.
    return v > 0 && v < 2147483647L ? static_cast<int32_t>(v) : fallback;
}

// The description is remembered in the context and reported only when it differs from the last
// one, so the second call after a rewrite is silent if the rewrite changed nothing.
void traceTree(QelQueryNode* root) {
    QelSearchContext* ctx = root ? root->context() : nullptr;
    if (!ctx || !ctx->traceFlag()) return;
    VekString text;
    root->describe(text);
    if (text != ctx->queryText()) {
        VekReportInfo(VekError(364563, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr));
        ctx->queryText() = text;
    }
}

// Fills ranking slots 2, 3 and 11 from the root. A maximum score below 1 goes to the root's limit
// as it is, but is stored in slot 3 as 2147483647.
void setRunRanking(QelSearchContext* ctx, QelQueryNode* root, int32_t columns) {
    QelRankingParameters& r = ctx->rankingParameters();
    r[11] = columns;
    r[2] = root->termCount();
    int32_t m = root->maxScore();
    root->setMaxScoreLimit(m);
    r[3] = m < 1 ? 2147483647 : m;
}

// A field column: a cursor over the field's numeric postings.
struct FieldColumn {
    int32_t column = 0;
    QelHitCursor cursor;
    const QelHit* hit = nullptr;
    // Releases the reference taken by fieldList. Copying a column would drop that reference twice,
    // so the vector of columns is sized once and never grows.
    ~FieldColumn() {
        if (cursor.node) static_cast<QelPostingsNode*>(cursor.node)->dropRef();
    }
};

// Null with a clean status means there is no inverted file or no list for the field; the column
// then shows 0 in every row. A returned node carries a reference the caller must drop.
QelPostingsNode* fieldList(QelSearchContext* ctx, uint16_t field, VekMsg** status) {
    QelInvertedFile* inv = ctx->invertedFile();
    if (!inv) return nullptr;
    const uint8_t* bytes = inv->findFieldPostings(field, status);
    if (!bytes || *status) return nullptr;
    return readTermPostings(ctx, bytes, inv->currentDataLength(), nullptr, status);
}

// An empty result table of the given columns; null on a failure in *status.
QelHitTable* newResultTable(QelSearchContext* ctx, const QelColumnSpec& columns, VekMsg** status) {
    // The floor of 4 keeps the quarter passed first at 1 or more: a page size of 2 gives 1 and 4,
    // a page size of 1000 gives 250 and 1000.
    const int32_t postMax = ctx->resultPageSize() > 4 ? ctx->resultPageSize() : 4;
    auto* table = new QelHitTable(postMax / 4, postMax, ctx->tempStore(), columns, status);
    if (!table) {
        *status = VekError(0x40020, nullptr);
        return nullptr;
    }
    if (*status) {
        table->release();
        return nullptr;
    }
    return table;
}

// Opens a cursor for every field column of the result and finds the score
// and length columns; null, or the failure.
VekMsg* openFieldColumns(QelSearchContext* ctx, const QelColumnSpec& columns, std::vector<FieldColumn>& fields,
                         int32_t* scoreColumn, bool* lengthColumn) {
    for (int32_t c = 0; c < columns.columnCount; ++c) {
        const int32_t id = columns.columns[c];
        fields[static_cast<size_t>(c)].column = c;
        // The first score column wins if the specification repeats it; keepRows filters on that
        // one.
        if (id == kQelColScore && *scoreColumn < 0) *scoreColumn = c;
        if (id == kQelColLength) *lengthColumn = true;
        // Ids from 0 to 65535 are field numbers. Slots of other columns keep an empty cursor, so
        // the vector can be indexed by column number.
        if (id >= 0 && id <= 65535) {
            VekMsg* st = nullptr;
            QelPostingsNode* leaf = fieldList(ctx, static_cast<uint16_t>(id), &st);
            if (st) {
                if (leaf) leaf->dropRef();
                return st;
            }
            if (leaf) {
                FieldColumn& f = fields[static_cast<size_t>(c)];
                // From here the column owns the leaf, so a failing seek can return without
                // dropping it.
                f.cursor.reset(leaf);
                f.hit = f.cursor.seek(&st, nullptr);
                if (st) return st;
            }
        }
    }
    return nullptr;
}

// The universal list that each hit's document is checked against: looked up
// in the list's table where one serves, else found by walking the list along
// with the hits.
struct UniversalList {
    QelPostingsNode* node = nullptr;
    QelHitCursor cursor;
    const QelUniversalTable* table = nullptr;
    UniversalList() = default;
    UniversalList(const UniversalList&) = delete;
    UniversalList& operator=(const UniversalList&) = delete;
    // Drops the node on every way out of the run, including a failure while the table is being
    // looked up.
    ~UniversalList() {
        if (node) node->dropRef();
    }
};

// Reads the universal list into u (left without a node when the index has
// none); null, or the failure.
VekMsg* openUniversalList(QelSearchContext* ctx, UniversalList& u) {
    VekMsg* st = nullptr;
    QelInvertedFile* inv = ctx->invertedFile();
    const uint8_t* entry = inv ? inv->findFieldPostings(0, &st) : nullptr;
    if (entry && !st) {
        // The length belongs to the lookup just made and is kept because both calls below need it.
        const uint16_t length = inv->currentDataLength();
        u.node = readTermPostings(ctx, entry, length, nullptr, &st);
        if (u.node && !st) u.table = inv->universalTable(ctx, entry, length);
    }
    if (st) return st;
    if (u.node) u.cursor.reset(u.node);
    return nullptr;
}

// Fills one result row for the hit's document: the document, score and
// length columns, and each field column's value where the field holds one.
void fillRow(int32_t* row, const QelColumnSpec& columns, const QelHit& h, int32_t documentLength,
             const QelHit& target, std::vector<FieldColumn>& fields, VekMsg** status) {
    for (int32_t c = 0; c < columns.columnCount; ++c) {
        const int32_t id = columns.columns[c];
        int32_t v = 0;
        if (id == kQelColDocument) v = h.document;
        else if (id == kQelColScore) v = h.score;
        else if (id == kQelColLength) v = documentLength;
        else if (id >= 0) {
            FieldColumn& f = fields[static_cast<size_t>(c)];
            if (f.cursor.node) {
                // Moves only while the field's hit lies at a higher document than the row's. With
                // the field at 90 and the row at 80, a seek that lands on 75 leaves this row's
                // value at 0 and keeps the hit for a later row.
                if (f.hit && f.hit->document > h.document) {
                    f.hit = f.cursor.seek(status, &target);
                    if (*status) return;
                }
                if (f.hit && f.hit->document == h.document) v = f.hit->position;
            }
        }
        row[c] = v;
    }
}

// Hands a batch of rows to the row procedure, then keeps in the table those
// whose score passes, until the table holds the most rows asked for; null,
// or the failure.
VekMsg* keepRows(QelSearchContext* ctx, int32_t* rows, int32_t filled, int32_t ncol, int32_t scoreColumn,
                 int32_t maximumRows, QelHitTable* table, int32_t* taken) {
    // The procedure gets the rows writable and runs before the minimum score test, so the test
    // sees the scores it leaves behind.
    ctx->rowProcedure()(rows, filled, &ctx->rankingParameters());
    VekMsg* failure = nullptr;
    for (int32_t r = 0; r < filled && *taken < maximumRows; ++r) {
        const int32_t* row = rows + static_cast<size_t>(r) * static_cast<size_t>(ncol);
        // Rejected rows do not count towards the maximum. Without a score column nothing is
        // rejected.
        if (scoreColumn >= 0 && row[scoreColumn] < ctx->minimumScore()) continue;
        if (!table->appendRow(row)) {
            failure = VekError(0x40020, nullptr);
            break;
        }
        ++*taken;
    }
    ctx->setRowsTaken(*taken);
    return failure;
}

// Brings the caller's progress record up to the document reached; true when
// the time limit says the hit list is full.
bool updateProgress(QelSearchProgress* progress, QelSearchContext* ctx, int32_t rows, int32_t document,
                    std::time_t started) {
    // Documents run downwards: with 1000 documents and document 990 reached, 11 have been passed.
    progress->documentsPassed = ctx->database().documentCount - document + 1;
    progress->rowsTaken = rows;
    if (progress->timeLimit <= 0) return false;
    progress->elapsedSeconds = static_cast<int32_t>(std::time(nullptr) - started);
    return isHitListFull(progress);
}

// Reports the rows found so far, as the informational message every given
// number of documents.
void reportRowsFound(int32_t rows, int32_t document, int32_t highest) {
    const char* format = vkstring(40);
    // An empty format string switches the message off.
    if (format && *format)
        VekReportInfo(VekError(format, std::to_string(rows).c_str(), "", std::to_string(document).c_str(),
                               std::to_string(highest).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr));
}

}  // namespace

QelQueryNode* rewriteQueryTree(QelQueryNode* root, VekMsg** status) {
    if (!root) return nullptr;
    traceTree(root);
    // Fetched before the rewrite, which consumes the old root.
    QelSearchContext* ctx = root->context();
    QelQueryNode* n = root->rewrite(status);
    if (!n) return nullptr;
    traceTree(n);
    if (ctx) ctx->setStreamCount(n->streamCount());
    return n;
}

QelQueryNode* applyHitLimit(QelQueryNode* root, int32_t requested, VekMsg** status) {
    if (!root) return nullptr;
    QelSearchContext* ctx = root->context();
    int32_t n = requested < kQelMaxHitLimit ? requested : kQelMaxHitLimit;
    // Set before prepare, so the budget is already in the context while the tree is being
    // prepared.
    if (ctx) ctx->setHitBudget(n);
    int32_t documents = 0;
    QelQueryNode* r = root->prepare(&documents, kQelPrepareScored, status);
    if (!r) return nullptr;
    // The column count of 2 is provisional; runQueryToResult sets the slot again from the real
    // columns.
    if (ctx) setRunRanking(ctx, r, 2);
    return r;
}

QelHitTable* runQueryToResult(QelQueryNode* root, const QelColumnSpec& columns, VekMsg** status, bool* partial) {
    if (partial) *partial = false;
    VekMsg* local = nullptr;
    if (!status) status = &local;
    *status = nullptr;
    if (!root || !root->context()) return nullptr;
    QelSearchContext* ctx = root->context();
    QelHitTable* table = newResultTable(ctx, columns, status);
    if (!table) return nullptr;
    ctx->setRowsTaken(0);
    const int32_t batch = positiveOr(192, 100);
    QelSearchProgress* progress = ctx->progress();
    // The clock is read only when there is a time limit; otherwise updateProgress returns before
    // using the start time.
    const std::time_t started = progress && progress->timeLimit > 0 ? std::time(nullptr) : 0;

    QelHitCursor cursor(root);
    setRunRanking(ctx, root, columns.columnCount);
    const QelHit* h = cursor.seek(status, nullptr);
    if (*status && (*status)->errorCode() == 0x40026) {
        // Interrupted before the first hit: an empty, partial result.
        *status = nullptr;
        if (partial) *partial = true;
        return table;
    }
    if (*status) {
        table->release();
        return nullptr;
    }
    if (!h) return table;
    // The first hit has the highest document number, which the progress message quotes as its
    // starting point.
    const int32_t highest = h->document;
    const int32_t interval = positiveOr(289, 1000000000);

    const int32_t ncol = columns.columnCount;
    int32_t scoreColumn = -1;
    bool lengthColumn = false;
    std::vector<FieldColumn> fields(static_cast<size_t>(ncol > 0 ? ncol : 0));
    if (VekMsg* m = openFieldColumns(ctx, columns, fields, &scoreColumn, &lengthColumn)) {
        *status = m;
        table->release();
        return nullptr;
    }
    UniversalList universal;
    if (ctx->universalListFlag() || lengthColumn) {
        if (VekMsg* m = openUniversalList(ctx, universal)) {
            *status = m;
            table->release();
            return nullptr;
        }
        // Without a universal list no document could pass the check below, so the result is the
        // empty table.
        if (!universal.node) return table;
    }

    table->beginAppend(0);
    std::vector<int32_t> rows;
    try {
        // One buffer serves every batch: 3 columns and a batch of 100 take 300 cells.
        rows.resize(static_cast<size_t>(ncol) * static_cast<size_t>(batch));
    } catch (...) {
        table->endAppend();
        table->release();
        *status = VekError(0x40020, nullptr);
        return nullptr;
    }
    int32_t filled = 0;
    int32_t taken = 0;
    int32_t sinceMessage = 0;
    const int32_t maximumRows = ctx->maximumRows();
    bool stop = false;
    VekMsg* pending = nullptr;

    auto processBatch = [&]() {
        if (filled == 0) return;
        pending = keepRows(ctx, rows.data(), filled, ncol, scoreColumn, maximumRows, table, &taken);
        filled = 0;
    };

    const QelHit* universalHit = nullptr;
    int32_t previous = -1;
    bool havePrevious = false;
    for (; h && !stop; h = cursor.next(status)) {
        // Only a document's first hit makes a row: documents 9, 9, 7 give two rows. A document
        // missing from the universal list is also remembered, so its further hits skip the lookup.
        if (havePrevious && h->document == previous) continue;
        previous = h->document;
        havePrevious = true;
        QelHit target;
        target.document = h->document;
        target.field = 1;
        target.position = 0;
        int32_t documentLength = 0;
        if (universal.table) {
            if (!universal.table->find(h->document, &documentLength)) continue;
        } else if (universal.node) {
            // The cursor's seek never hands out its current hit again: it
            // moves only when that hit lies before the target.
            if (!universalHit || hitPrecedes(*universalHit, target))
                universalHit = universal.cursor.seek(status, &target);
            if (*status) break;
            if (!universalHit || universalHit->document != h->document) continue;
            documentLength = universalHit->position;
        }
        int32_t* row = rows.data() + static_cast<size_t>(filled) * static_cast<size_t>(ncol);
        fillRow(row, columns, *h, documentLength, target, fields, status);
        if (*status) break;
        // The row counts only from here, so a failure while filling it leaves it out. Progress,
        // time limit, maximum and interrupt are looked at once per full batch, not per row.
        if (++filled < batch) continue;
        processBatch();
        if (pending) break;
        if (progress && updateProgress(progress, ctx, table->rowCount(), h->document, started)) stop = true;
        sinceMessage += batch;
        // Counts rows scored, not rows kept. With an interval of 250 and batches of 100, the
        // message comes after 300 and the count restarts at 0.
        if (sinceMessage >= interval) {
            sinceMessage = 0;
            reportRowsFound(table->rowCount(), h->document, highest);
        }
        if (taken >= maximumRows) stop = true;
        if (!stop && ctx->checkInterrupt() != 0) {
            pending = VekError(0x40026, nullptr);
            break;
        }
    }
    if (*status && !pending) pending = *status;
    // Scores the last, partly filled batch. After a failure or interrupt those rows are dropped,
    // leaving only batches already processed.
    if (!pending) processBatch();
    table->endAppend();
    // An interrupt, whether raised by the cursor or by the check above, turns into success with
    // the partial flag; any other failure discards the table.
    if (pending && pending->errorCode() == 0x40026) {
        if (partial) *partial = true;
        pending = nullptr;
    }
    *status = pending;
    if (pending) {
        table->release();
        return nullptr;
    }
    return table;
}

QelHitTable* QelObjectHolder::runQueryToResult(const QelColumnSpec& columns, VekMsg** status) {
    return ::runQueryToResult(node(), columns, status, nullptr);
}
