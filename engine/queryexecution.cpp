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

int32_t positiveOr(long n, int32_t fallback) {
    long v = vkstringPositive(n);
    return v > 0 && v < 2147483647L ? static_cast<int32_t>(v) : fallback;
}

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
    ~FieldColumn() {
        if (cursor.node) static_cast<QelPostingsNode*>(cursor.node)->dropRef();
    }
};

QelPostingsNode* fieldList(QelSearchContext* ctx, uint16_t field, VekMsg** status) {
    QelInvertedFile* inv = ctx->invertedFile();
    if (!inv) return nullptr;
    const uint8_t* bytes = inv->findFieldPostings(field, status);
    if (!bytes || *status) return nullptr;
    return readTermPostings(ctx, bytes, inv->currentDataLength(), nullptr, status);
}

}  // namespace

QelQueryNode* rewriteQueryTree(QelQueryNode* root, VekMsg** status) {
    if (!root) return nullptr;
    traceTree(root);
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
    if (ctx) ctx->setHitBudget(n);
    int32_t documents = 0;
    QelQueryNode* r = root->prepare(&documents, kQelPrepareScored, status);
    if (!r) return nullptr;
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
    ctx->setRowsTaken(0);
    const int32_t batch = positiveOr(192, 100);
    QelSearchProgress* progress = ctx->progress();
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
    const int32_t highest = h->document;
    const int32_t interval = positiveOr(289, 1000000000);

    const int32_t ncol = columns.columnCount;
    int32_t scoreColumn = -1;
    bool lengthColumn = false;
    std::vector<FieldColumn> fields(static_cast<size_t>(ncol > 0 ? ncol : 0));
    for (int32_t c = 0; c < ncol; ++c) {
        const int32_t id = columns.columns[c];
        fields[static_cast<size_t>(c)].column = c;
        if (id == kQelColScore && scoreColumn < 0) scoreColumn = c;
        if (id == kQelColLength) lengthColumn = true;
        if (id >= 0 && id <= 65535) {
            VekMsg* st = nullptr;
            QelPostingsNode* leaf = fieldList(ctx, static_cast<uint16_t>(id), &st);
            if (st) {
                if (leaf) leaf->dropRef();
                *status = st;
                table->release();
                return nullptr;
            }
            if (leaf) {
                FieldColumn& f = fields[static_cast<size_t>(c)];
                f.cursor.reset(leaf);
                f.hit = f.cursor.seek(status, nullptr);
                if (*status) {
                    table->release();
                    return nullptr;
                }
            }
        }
    }
    QelPostingsNode* universal = nullptr;
    QelHitCursor universalCursor;
    struct UniversalGuard {
        QelPostingsNode*& p;
        ~UniversalGuard() {
            if (p) p->dropRef();
        }
    } guard{universal};
    // Each hit's document is checked against the universal list: looked up
    // in the list's table where one serves, else found by walking the list
    // along with the hits.
    const QelUniversalTable* universalTable = nullptr;
    const bool needUniversal = ctx->universalListFlag() || lengthColumn;
    if (needUniversal) {
        VekMsg* st = nullptr;
        QelInvertedFile* inv = ctx->invertedFile();
        const uint8_t* entry = inv ? inv->findFieldPostings(0, &st) : nullptr;
        if (entry && !st) {
            const uint16_t length = inv->currentDataLength();
            universal = readTermPostings(ctx, entry, length, nullptr, &st);
            if (universal && !st) universalTable = inv->universalTable(ctx, entry, length);
        }
        if (st) {
            *status = st;
            table->release();
            return nullptr;
        }
        if (!universal) return table;
        universalCursor.reset(universal);
    }

    table->beginAppend(0);
    std::vector<int32_t> rows;
    try {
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
        ctx->rowProcedure()(rows.data(), filled, &ctx->rankingParameters());
        for (int32_t r = 0; r < filled && taken < maximumRows; ++r) {
            const int32_t* row = rows.data() + static_cast<size_t>(r) * static_cast<size_t>(ncol);
            if (scoreColumn >= 0 && row[scoreColumn] < ctx->minimumScore()) continue;
            if (!table->appendRow(row)) {
                pending = VekError(0x40020, nullptr);
                break;
            }
            ++taken;
        }
        ctx->setRowsTaken(taken);
        filled = 0;
    };

    const QelHit* universalHit = nullptr;
    int32_t previous = -1;
    bool havePrevious = false;
    for (; h && !stop; h = cursor.next(status)) {
        if (havePrevious && h->document == previous) continue;
        previous = h->document;
        havePrevious = true;
        QelHit target;
        target.document = h->document;
        target.field = 1;
        target.position = 0;
        int32_t documentLength = 0;
        if (universalTable) {
            if (!universalTable->find(h->document, &documentLength)) continue;
        } else if (universal) {
            // The cursor's seek never hands out its current hit again: it
            // moves only when that hit lies before the target.
            if (!universalHit || hitPrecedes(*universalHit, target)) universalHit = universalCursor.seek(status, &target);
            if (*status) break;
            if (!universalHit || universalHit->document != h->document) continue;
            documentLength = universalHit->position;
        }
        int32_t* row = rows.data() + static_cast<size_t>(filled) * static_cast<size_t>(ncol);
        for (int32_t c = 0; c < ncol; ++c) {
            const int32_t id = columns.columns[c];
            int32_t v = 0;
            if (id == kQelColDocument) v = h->document;
            else if (id == kQelColScore) v = h->score;
            else if (id == kQelColLength) v = documentLength;
            else if (id >= 0) {
                FieldColumn& f = fields[static_cast<size_t>(c)];
                if (f.cursor.node) {
                    if (f.hit && f.hit->document > h->document) {
                        f.hit = f.cursor.seek(status, &target);
                        if (*status) break;
                    }
                    if (f.hit && f.hit->document == h->document) v = f.hit->position;
                }
            }
            row[c] = v;
        }
        if (*status) break;
        if (++filled < batch) continue;
        processBatch();
        if (pending) break;
        if (progress) {
            progress->documentsPassed = ctx->database().documentCount - h->document + 1;
            progress->rowsTaken = table->rowCount();
            if (progress->timeLimit > 0) {
                progress->elapsedSeconds = static_cast<int32_t>(std::time(nullptr) - started);
                if (isHitListFull(progress)) stop = true;
            }
        }
        sinceMessage += batch;
        if (sinceMessage >= interval) {
            sinceMessage = 0;
            const char* format = vkstring(40);
            if (format && *format)
                VekReportInfo(VekError(format, std::to_string(table->rowCount()).c_str(), "",
                                       std::to_string(h->document).c_str(), std::to_string(highest).c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        }
        if (taken >= maximumRows) stop = true;
        if (!stop && ctx->checkInterrupt() != 0) {
            pending = VekError(0x40026, nullptr);
            break;
        }
    }
    if (*status && !pending) pending = *status;
    if (!pending) processBatch();
    table->endAppend();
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
