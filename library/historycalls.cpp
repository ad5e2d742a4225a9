// The C calls of the environment's search history.
#include <cstring>
#include <new>
#include <string>

#include "foundation/cboundary.h"
#include "library/environment.h"
#include "library/searchhistory.h"
#include "foundation/sortarray.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel25m.h"

namespace {

// Common entry check of the history calls: a handle that is not live is reported under the call's
// name and gives null, which the callers turn into 0. The environment holds the position counted
// from 0, while entries are numbered from 1, so position p stands before entry p + 1.
QelSearchHistory* historyOf(QelEnvironment* env, const char* call) {
    if (!QelEnvironment::isLive(env)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_ENV_NOT_LIVE, {call}));
        return nullptr;
    }
    return env->searchHistory();
}

}  // namespace

// An empty history and an environment that is not live both give 0; the latter also leaves a
// warning.
long sNumHistory(QelEnvironment* env) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        QelSearchHistory* h = historyOf(env, "sNumHistory");
        return h ? h->count() : 0;
    });
}

int sSeekHistory(QelEnvironment* env, long origin, long offset) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sSeekHistory");
        if (!h) return 0;
        long pos = env->historyPosition();
        // The seek works on a copy of the position, which is stored back afterwards. An answer of
        // -1 is reported, and only answers from 1 up count as success.
        long r = seekCursorIndex(h->count(), &pos, origin, offset);
        if (r == -1) env->errHandler()->internal(kQelMsgHistorySeek);
        env->setHistoryPosition(pos);
        return r >= 1 ? 1 : 0;
    });
}

long sTellHistory(QelEnvironment* env) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        if (!historyOf(env, "sTellHistory")) return 0;
        return env->historyPosition();
    });
}

// Reads the entry at the current position and steps past it, so repeated calls walk the history.
// With three entries and position 2 it gives entry 3 and moves to 3; the next call finds no entry
// there and returns 0 without a report.
int sGetHistory(QelEnvironment* env, sHISTORYtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sGetHistory");
        if (!h || !record) return 0;
        long p = env->historyPosition();
        if (p < 0 || p >= h->count()) return 0;
        QelHistoryResult* e = h->entry(p + 1);
        if (!e) {
            env->errHandler()->warning("%s", vkstring(110, nullptr));
            return 0;
        }
        record->number = static_cast<int32_t>(p + 1);
        // The text is cut to the record and always terminated inside it.
        if (h->copyText(p + 1, record->text, sizeof record->text) < 0) return 0;
        record->keep = e->keepFlag();
        record->hits = e->hitCount();
        record->database = static_cast<iDB*>(e->database());
        record->kind = e->kind();
        // Moved last, so a read that failed leaves the position where it was and can be tried
        // again.
        env->setHistoryPosition(p + 1);
        return 1;
    });
}

int sSaveHistory(QelEnvironment* env, const char* fileName) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sSaveHistory");
        return h ? h->saveToFile(fileName) : 0;
    });
}

int sRestoreHistory(QelEnvironment* env, const char* fileName) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sRestoreHistory");
        return h ? h->restoreFromFile(fileName) : 0;
    });
}

int sClearHistory(QelEnvironment* env) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sClearHistory");
        if (!h) return 0;
        return h->clear();
    });
}

// number counts from 1 and does not touch the current position. The entry itself stays in the
// history; just its hit table is dropped.
int sFreeHitsHistory(QelEnvironment* env, long number) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sFreeHitsHistory");
        if (!h) return 0;
        if (!h->companionFile()) {
            VekReportWarning(VekError(kQelHistoryNoFile, nullptr));
            return 0;
        }
        QelHistoryResult* e = h->entry(number);
        if (!e) return 0;
        return e->dropHitTable();
    });
}

namespace {

// The record's text: up to its first NUL within the record.
QelTextBuffer recordText(const sHISTORYtag* record) {
    // The length is bounded by the record, so a text that fills it without a NUL is taken whole
    // and nothing beyond it is read.
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(record->text),
                         static_cast<long>(strnlen(record->text, sizeof record->text)),
                         QelTextBuffer::kOwnedMaxsize);
}

// The record's database, when it names one that is live.
bool recordDatabase(const sHISTORYtag* record, const char* call) {
    // A null database is refused with the same warning as one that is no longer live.
    if (record->database && QelEnvironment::liveDatabase(record->database)) return true;
    VekReportWarning(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {call}));
    return false;
}

}  // namespace

// Returns the number of entries after the append, or 0 on failure. Only kind, database and text
// are taken from the record; its number, keep and hits are ignored.
long sAddHistory(QelEnvironment* env, const sHISTORYtag* record) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        QelSearchHistory* h = historyOf(env, "sAddHistory");
        if (!h || !record || !recordDatabase(record, "sAddHistory")) return 0;
        if (!h->companionFile()) {
            VekReportWarning(VekError(kQelHistoryNoFile, nullptr));
            return 0;
        }
        auto* r = new QelHistoryResult(env->errHandler(), h->companionFile());
        if (!r) {
            env->errHandler()->internal(kQelMsgHistoryAddResult);
            return 0;
        }
        r->addRef();  // the history's
        r->setKind(record->kind);
        r->setDatabase(record->database);
        // The text is set first and the append is tried only if that worked, so no entry gets into
        // the history without its text.
        if (!r->setText(recordText(record)) || !h->append(r)) {
            // The number the new entry would have had, for the message.
            const std::string n = std::to_string(h->count() + 1);
            env->errHandler()->internal(kQelMsgHistoryAddText, {n.c_str()});
            // Gives back the reference taken for the history, which did not accept the result.
            r->release();
            return 0;
        }
        return h->count();
    });
}

// The entry is found by record->number, not by the current position, so a record filled by
// sGetHistory can be changed and passed back. Keep and hits in the record have no effect.
int sUpdHistory(QelEnvironment* env, const sHISTORYtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelSearchHistory* h = historyOf(env, "sUpdHistory");
        if (!h || !record || !recordDatabase(record, "sUpdHistory")) return 0;
        if (!h->companionFile()) {
            VekReportWarning(VekError(kQelHistoryNoFile, nullptr));
            return 0;
        }
        QelHistoryResult* e = h->entry(record->number);
        if (!e) {
            env->errHandler()->internal(kQelMsgHistoryUpdateEntry);
            return 0;
        }
        // The new text is appended to the companion file; the old copy stays.
        if (!e->setText(recordText(record))) {
            const std::string n = std::to_string(record->number);
            env->errHandler()->internal(kQelMsgHistoryUpdateText, {n.c_str()});
            return 0;
        }
        // Set only after the text was stored, so a failed update does not leave a new kind or
        // database beside the old text.
        e->setKind(record->kind);
        e->setDatabase(record->database);
        return 1;
    });
}
