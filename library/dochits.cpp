// The hits of the current search result's query inside one document: the
// query planned for one document and evaluated against the document's
// words, kept per document for the hit, jump and locate calls.
#include <string>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "engine/searchcontext.h"
#include "library/database.h"
#include "library/highlighter.h"
#include "qel/vekerror.h"

namespace {

// The query of a result: the one its table was stamped with, else the text
// the history keeps.
std::string queryOf(QelHistoryResult* r) {
    const QelTextBuffer& q = r->hitTable()->queryText();
    if (q.length() > 0) return std::string(reinterpret_cast<const char*>(q.data()), static_cast<size_t>(q.length()));
    QelTextBuffer text;
    if (r->getText(text) > 0)
        return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.length()));
    return std::string();
}

}  // namespace

void iDB::dropDocumentHits() {
    docHitsDocument_ = 0;
    docHits_.clear();
    docHits_.shrink_to_fit();
}

const int32_t* iDB::documentHits(long document, long& rows) {
    rows = 0;
    if (document != 0 && document == docHitsDocument_) {
        rows = static_cast<long>(docHits_.size() / kQelDocHitWords);
        return rows > 0 ? docHits_.data() : nullptr;
    }
    if (!current_ || !current_->hitTable()) return nullptr;
    VekMsg* m = nullptr;
    QelQueryHitState* state = qelPlanDocumentHits(this, queryOf(current_), false, &m, nullptr);
    if (!state) {
        VekReportWarning(m);
        return nullptr;
    }
    dropDocumentHits();
    docHitsDocument_ = document;
    QelHighlighter* h = state->root() ? openHighlighter(this, document, 0, &m) : nullptr;
    if (m || !state->root()) {
        if (m) VekReportTrouble(m);
        delete state;
        return nullptr;
    }
    state->rewind(h);
    int32_t record[kQelDocHitWords];
    while (state->nextHit(record, &m)) docHits_.insert(docHits_.end(), record, record + kQelDocHitWords);
    // An interruption ends the rows found so far; other failures are told.
    if (m && m->errorCode() != kQelInterrupted) VekReportTrouble(m);
    delete state;
    rows = static_cast<long>(docHits_.size() / kQelDocHitWords);
    return rows > 0 ? docHits_.data() : nullptr;
}
