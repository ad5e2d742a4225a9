// The record-class registry and the choice of a class for a record.
#include "records/recordclass.h"

#include <new>

#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "records/recordkeys.h"
#include "records/recordmessages.h"
#include "records/viewclass.h"

// Links the record classes into a list threaded through the objects themselves: construction puts
// a class at the head, destruction unlinks it. The lookups, key sizing, startup and shutdown walk
// that list from the head. Scoring can complete a set of keys, while making an instance goes by
// class name alone, so the class key must be filled in by then.
QelRecordClass*& QelRecordClass::First() {
    // Created on first use, so a class registered during another unit's static initialisation
    // still finds a valid head.
    static QelRecordClass* first = nullptr;
    return first;
}

QelRecordClass::QelRecordClass(QelErrorHandler* eh) : QelClass(eh) {
    next_ = First();
    First() = this;
    QelViewClass::FlushPathCache();
}

QelRecordClass::~QelRecordClass() {
    // The head has no predecessor to relink; for the others prev() searches the list.
    if (First() == this) {
        First() = next_;
    } else if (QelRecordClass* p = prev()) {
        p->next_ = next_;
    }
    QelViewClass::FlushPathCache();
}

QelRecordClass* QelRecordClass::prev() const {
    for (QelRecordClass* c = First(); c; c = c->next_)
        if (c->next_ == this) return c;
    return nullptr;
}

QelRecordClass* QelRecordClass::FirstRecordClass(QelErrorHandler*) { return First(); }

QelRecordClass* QelRecordClass::FindRecordClass(QelErrorHandler*, const char* name) {
    for (QelRecordClass* c = First(); c; c = c->next_)
        if (c->hasName(name)) return c;
    return nullptr;
}

QelRecordClass* QelRecordClass::FindRecordClass(QelErrorHandler* eh, void* db, QelRecordKeys& keys) {
    QelRecordKeys* best = new QelRecordKeys(eh);
    QelRecordKeys* trial = new QelRecordKeys(eh);
    if (!best || !trial) {
        if (eh) {
            eh->warning("%s", vkstring(245));
            eh->internal(kQelMsgClassNoKeys);
        }
        delete best;
        delete trial;
        return nullptr;
    }
    long bestScore = 0;
    QelRecordClass* bestClass = nullptr;
    for (QelRecordClass* c = First(); c; c = c->next_) {
        *trial = keys;
        // Each class scores a fresh copy, so keys filled in by one never reach the next.
        long score = c->canInstantiate(db, *trial, 0);
        // Strictly greater keeps the first of equal scores: 3, 5, 5 from the head on picks the
        // second class.
        if (score > 0 && score > bestScore) {
            *best = *trial;
            bestScore = score;
            bestClass = c;
        }
    }
    if (bestScore > 0) keys = *best;
    delete best;
    delete trial;
    return bestClass;
}

QelViewableMixin* QelRecordClass::MakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db,
                                               long docid, QelEncrypter* enc) {
    QelRecordClass* c = FindRecordClass(eh, keys.classKey);
    return c ? c->makeInstance(keys, db, docid, enc) : nullptr;
}

// Each length is maximised on its own, so the result can mix classes: 10/40/8 and 4/60/12 give
// 10/60/12. An empty registry gives zeros and still returns 1.
int QelRecordClass::MaxKeySizes(QelErrorHandler* eh, void* db, QelRecordKeys& keys) {
    QelRecordKeys* work = new QelRecordKeys(eh);
    if (!work) {
        if (eh) eh->internal(kQelMsgClassKeySizes);
        return 0;
    }
    keys.appLength = keys.containerLength = keys.recordLength = 0;
    for (QelRecordClass* c = First(); c; c = c->next_) {
        c->keySizes(db, *work);
        if (work->appLength > keys.appLength) keys.appLength = work->appLength;
        if (work->containerLength > keys.containerLength) keys.containerLength = work->containerLength;
        if (work->recordLength > keys.recordLength) keys.recordLength = work->recordLength;
    }
    delete work;
    return 1;
}

int QelRecordClass::Startup(QelErrorHandler* eh, void* db) {
    for (QelRecordClass* c = First(); c; c = c->next_) {
        if (!c->startup(db)) {
            if (eh) eh->internal(kQelMsgClassNotStarted);
            return 0;
        }
    }
    return 1;
}

int QelRecordClass::Shutdown(QelErrorHandler* eh, void* db) {
    int ok = 1;
    // Goes on after a failure, so that each class gets its shutdown call.
    for (QelRecordClass* c = First(); c; c = c->next_) {
        if (!c->shutdown(db)) {
            if (eh) eh->internal(kQelMsgClassNotShutDown);
            ok = 0;
        }
    }
    return ok;
}

// Each delete advances the head through the destructor, which is what ends the loop.
void QelRecordClass::Destruct(QelErrorHandler*) {
    while (QelRecordClass* c = First()) delete c;
}
