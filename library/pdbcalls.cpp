// The C calls of persisted search results (sDb*, sSr*, sHli*): result and
// iterator handles, checked against registries of the live ones.
//
// A result handle is a cell the client holds: the representation and one
// reference of it. Each sSr* call holds a reference of its own while it
// runs, so that a representation let go meanwhile outlives the call.
#include <new>
#include <set>

#include "engine/hittable.h"
#include "foundation/cboundary.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/environment.h"
#include "library/pdbresult.h"
#include "library/searchresults.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "qel25m.h"

// Checks the pointers a client passes against two process-wide sets before using them, then
// forwards the call to the result representation or iterator behind them. A result enters its set
// through giveHandle after being created or restored, and leaves it through freeHandle; iterators
// are registered in sSrCreateIter and leave through freeIterator. Calls on a result go through
// HeldResult, which tests the handle and keeps the representation alive until the call returns. An
// iterator holds its own reference of the hit table, so it stays usable after its result is freed.
struct QelSearchResultHandle {
    QelSearchResultRep* rep;
};

namespace {

// Keyed by address, so a lookup compares pointers and never reads what they point to. The
// function-local static is built on first use, independent of the order in which other statics are
// set up.
std::set<const QelSearchResultHandle*>& liveResults() {
    static std::set<const QelSearchResultHandle*> live;
    return live;
}

// An iterator has no cell around it: the pointer the client holds is the object itself.
std::set<const QelHitListIterator*>& liveIterators() {
    static std::set<const QelHitListIterator*> live;
    return live;
}

// A result's number: its code, else the first code among its causes, else
// (a system error or a text of its own, without a number) the boundary's.
long numberOf(VekMsg* m) {
    // No message means success, which lets a caller pass a status straight through answer() and
    // return 0.
    if (!m) return 0;
    int depth = 0;  // causes live in the context's ring: a walk is bounded by its size
    // The outermost message comes first, so its own code wins over those of its causes: codes 0,
    // 0, 1724 give 1724.
    for (VekMsg* c = m; c && depth < 125; c = c->previous(), ++depth)
        if (c->errorCode() != 0) return c->errorCode();
    return kVekErrBoundary;
}

// The failure reported through the warning callback and answered by its
// number.
long answer(VekMsg* m) {
    if (m) VekReportWarning(m);
    return numberOf(m);
}

long missing(const char* call, const char* what) {
    return answer(VekErrorArgs(kQelPdbMissingArgument, {call, what}));
}

// The single open-or-closed database the handle is; null after the
// warning for an environment or anything else.
iDB* singleDatabase(iDB* handle, const char* call, long* refused) {
    // Only the refusal path writes *refused, so callers test the returned pointer and read the
    // number when it is null.
    QelDatabaseArgument arg = qelDatabaseArgument(handle);
    if (arg.db) return arg.db;
    *refused = answer(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {call}));
    return nullptr;
}

// A reference of a live handle's representation for the length of a call.
class HeldResult {
public:
    // Membership is tested before h->rep is read, so a null or already freed pointer is refused
    // without being dereferenced. After a refusal rep_ stays null, and the caller must test the
    // object before using ->.
    HeldResult(QelSearchResultHandle* h, const char* call) {
        if (h && liveResults().count(h)) {
            rep_ = h->rep;
            rep_->addReference();
        } else {
            refused_ = answer(VekErrorArgs(kQelSearchBadHandle, {call}));
        }
    }
    // A copy would drop the one reference twice, once in each destructor.
    HeldResult(const HeldResult&) = delete;
    HeldResult& operator=(const HeldResult&) = delete;
    ~HeldResult() {
        if (rep_) rep_->removeReference();
    }
    QelSearchResultRep* operator->() const { return rep_; }
    explicit operator bool() const { return rep_ != nullptr; }
    long refused() const { return refused_; }

private:
    QelSearchResultRep* rep_ = nullptr;
    long refused_ = 0;
};

// Unlike HeldResult this takes no reference: the iterator must not be freed while the call that
// looked it up is still using it.
QelHitListIterator* liveIterator(QelHitListIterator* it, const char* call, long* refused) {
    if (it && liveIterators().count(it)) return it;
    *refused = answer(VekErrorArgs(kQelPdbBadIterator, {call}));
    return nullptr;
}

// A cell for the representation, holding one reference: null when memory
// ran out (the representation is then let go).
QelSearchResultHandle* giveHandle(QelSearchResultRep* rep) {
    // Taken before the allocation, so that removeReference on either failure path lets go of a new
    // representation nobody else holds.
    rep->addReference();
    auto* h = new (std::nothrow) QelSearchResultHandle{rep};
    if (!h) {
        rep->removeReference();
        return nullptr;
    }
    // The insertion allocates and may throw. An unregistered cell would be refused by sSrFree, so
    // cell and reference are both undone before the exception goes on.
    try {
        liveResults().insert(h);
    } catch (...) {
        delete h;
        rep->removeReference();
        throw;
    }
    return h;
}

// The representation is read out before the cell is deleted, and its reference is dropped last. If
// a running call still holds one, the representation lives until that call ends.
void freeHandle(QelSearchResultHandle* h) {
    liveResults().erase(h);
    QelSearchResultRep* rep = h->rep;
    delete h;
    rep->removeReference();
}

void freeIterator(QelHitListIterator* it) {
    liveIterators().erase(it);
    delete it;
}

// The stored database pointer may have outlived its database, so it is looked up before
// environment() is called on it; one that is not found belongs to no environment.
bool ofEnvironment(const iDB* db, const QelEnvironment* env) {
    const iDB* live = QelEnvironment::liveDatabase(db);
    return live && live->environment() == env;
}

}  // namespace

void qelReleasePersistedResults(const QelEnvironment* env) {
    // The loop steps past an element before freeIterator erases it, because erasing from a set
    // invalidates the iterator at that element. The loop over results does the same.
    for (auto it = liveIterators().begin(); it != liveIterators().end();) {
        QelHitListIterator* i = const_cast<QelHitListIterator*>(*it++);
        if (ofEnvironment(i->database(), env)) freeIterator(i);
    }
    for (auto it = liveResults().begin(); it != liveResults().end();) {
        auto* h = const_cast<QelSearchResultHandle*>(*it++);
        if (ofEnvironment(h->rep->database(), env)) freeHandle(h);
    }
}

extern "C" long sDbLatestTimeStamp(iDB* db, long* stamp) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        // Cleared before the handle is checked, so every failure leaves 0 there. A null stamp is
        // allowed.
        if (stamp) *stamp = 0;
        long refused = 0;
        iDB* d = singleDatabase(db, "sDbLatestTimeStamp", &refused);
        if (!d) return refused;
        unsigned long value = 0;
        if (d->latestTimeStamp(&value) != 1) return 1;
        if (stamp) *stamp = static_cast<long>(value);
        return 0;
    });
}

extern "C" long sDbCreateSearchResult(iDB* db, const char* query, long rankFlag, QelSearchResultHandle** out) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        if (!out) return missing("sDbCreateSearchResult", "handle pointer");
        *out = nullptr;
        long refused = 0;
        iDB* d = singleDatabase(db, "sDbCreateSearchResult", &refused);
        if (!d) return refused;
        // The latest committed state (or the caller's transaction's). The
        // hits are document numbers of that state; the result holds no
        // state of its own, as a saved one read again cannot.
        QelDbRead read(d, QelDbRead::kLatest);
        // The read was entered above and stays in scope until the return, so it covers the whole
        // evaluation. This refusal goes through the database's error handler and answers a plain
        // 1, not a message number.
        if (!d->isOpen() || !read.entered()) {
            d->errHandler()->internal(kQelMsgSearchNoTransaction, {d->path()});
            return 1;
        }
        QelPdbSearchResultRep* rep = nullptr;
        if (VekMsg* m = QelPdbSearchResultRep::create(d, query, rankFlag != 0 ? 1 : 0, &rep)) return answer(m);
        QelSearchResultHandle* h = giveHandle(rep);
        // giveHandle has already let the representation go, so only the message is left to give;
        // *out is still null.
        if (!h) return answer(VekError(QEL_ERR_OUT_OF_MEMORY, nullptr));
        *out = h;
        return 0;
    });
}

extern "C" QelSearchResultHandle* sDbRestoreSearchResult(iDB* db, const char* fileName, VekMsg** status) {
    return vkCBoundaryValue(static_cast<QelSearchResultHandle*>(nullptr), [&]() -> QelSearchResultHandle* {
        if (status) *status = nullptr;
        // A failure goes to one place only: to the caller's status when there is one, else to the
        // warning callback. This is why singleDatabase, which always reports, is not used here.
        auto fail = [&](VekMsg* m) -> QelSearchResultHandle* {
            if (status)
                *status = m;
            else
                VekReportWarning(m);
            return nullptr;
        };
        QelDatabaseArgument arg = qelDatabaseArgument(db);
        if (!arg.db) return fail(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {"sDbRestoreSearchResult"}));
        QelPdbSearchResultRep* rep = nullptr;
        if (VekMsg* m = QelPdbSearchResultRep::restore(arg.db, fileName, &rep)) return fail(m);
        QelSearchResultHandle* h = giveHandle(rep);
        return h ? h : fail(VekError(QEL_ERR_OUT_OF_MEMORY, nullptr));
    });
}

extern "C" long sSrFree(QelSearchResultHandle* result) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        // Freeing null is a successful no-op, while an unregistered pointer is refused.
        if (!result) return 0;
        if (!liveResults().count(result)) return answer(VekErrorArgs(kQelSearchBadHandle, {"sSrFree"}));
        freeHandle(result);
        return 0;
    });
}

extern "C" long sSrNum(QelSearchResultHandle* result, long* count) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        HeldResult r(result, "sSrNum");
        if (!r) return r.refused();
        if (count) *count = r->hitCount();
        return 0;
    });
}

extern "C" long sSrSave(QelSearchResultHandle* result, const char* fileName) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        HeldResult r(result, "sSrSave");
        if (!r) return r.refused();
        return answer(r->save(fileName));
    });
}

extern "C" long sSrModTime(QelSearchResultHandle* result) {
    // The return value carries the time, so a refused handle can only answer 0; its number reaches
    // the client through the warning alone.
    return vkCBoundaryValue(0L, [&]() -> long {
        HeldResult r(result, "sSrModTime");
        return r ? static_cast<long>(r->modificationTime()) : 0;
    });
}

extern "C" long sSrCreateTime(QelSearchResultHandle* result) {
    // This is not when the search ran: a new result is stamped with the creation time of the
    // database's inverted file store, which a restore compares to recognise the database.
    return vkCBoundaryValue(0L, [&]() -> long {
        HeldResult r(result, "sSrCreateTime");
        return r ? static_cast<long>(r->creationTime()) : 0;
    });
}

extern "C" int sSrText(QelSearchResultHandle* result, QelTextHandle* text) {
    // Answers 1 for success and 0 for failure, the reverse of the calls that return a message
    // number.
    return vkCBoundaryValue(0, [&]() -> int {
        HeldResult r(result, "sSrText");
        if (!r) return 0;
        QelTextBuffer query;
        r->text(query);
        if (VekMsg* m = sTextPutBuffer(text, query.data(), query.length())) {
            VekReportWarning(m);
            return 0;
        }
        return 1;
    });
}

extern "C" long sSrCreateIter(QelSearchResultHandle* result, QelHitListIterator** out) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        if (!out) return missing("sSrCreateIter", "iterator pointer");
        *out = nullptr;
        HeldResult r(result, "sSrCreateIter");
        if (!r) return r.refused();
        QelHitListIterator* it = nullptr;
        if (VekMsg* m = r->createIterator(&it)) return answer(m);
        // Registered before it is handed out; if that throws, the client has no pointer yet, so
        // the iterator is deleted here.
        try {
            liveIterators().insert(it);
        } catch (...) {
            delete it;
            throw;
        }
        *out = it;
        return 0;
    });
}

extern "C" long sHliGetItem(QelHitListIterator* iterator, sHLIITEMtag* item) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        long refused = 0;
        QelHitListIterator* it = liveIterator(iterator, "sHliGetItem", &refused);
        if (!it) return refused;
        if (!item) return missing("sHliGetItem", "item");
        // Tested here although item() tests it too: its message would be reported as a warning,
        // whereas reaching the end is the normal close of a reading loop.
        if (it->atEnd()) return kQelPdbEnd;
        if (VekMsg* m = it->item(item)) return answer(m);
        // Advances only after a successful read, so a failed item can be asked for again. With 3
        // hits, three calls return 0 and the fourth kQelPdbEnd.
        it->next();
        return 0;
    });
}

extern "C" long sHliSeekItem(QelHitListIterator* iterator, long origin, long offset) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        long refused = 0;
        QelHitListIterator* it = liveIterator(iterator, "sHliSeekItem", &refused);
        if (!it) return refused;
        // Any origin other than 0 or 2 counts from the current position. move() then clamps to 0
        // through the hit count: with 10 hits, origin 2 and offset -3 give position 7, while
        // origin 0 and offset 25 give 10, the end. The clamping is not reported.
        if (origin == 0)
            it->rewind();
        else if (origin == 2)
            it->toEnd();
        it->move(offset);
        return 0;
    });
}

extern "C" long sHliTellItem(QelHitListIterator* iterator, long* position) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        long refused = 0;
        QelHitListIterator* it = liveIterator(iterator, "sHliTellItem", &refused);
        if (!it) return refused;
        // Counted from 0; a position equal to the hit count means the end.
        if (position) *position = it->position();
        return 0;
    });
}

extern "C" long sHliNum(QelHitListIterator* iterator, long* count) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        long refused = 0;
        QelHitListIterator* it = liveIterator(iterator, "sHliNum", &refused);
        if (!it) return refused;
        // All hits of the table, not those left after the current position.
        if (count) *count = it->count();
        return 0;
    });
}

extern "C" long sHliFree(QelHitListIterator* iterator) {
    return vkCBoundaryValue(static_cast<long>(kVekErrBoundary), [&]() -> long {
        // Tested first because liveIterator would refuse a null pointer with a warning.
        if (!iterator) return 0;
        long refused = 0;
        QelHitListIterator* it = liveIterator(iterator, "sHliFree", &refused);
        if (!it) return refused;
        freeIterator(it);
        return 0;
    });
}
