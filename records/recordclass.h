// Record classes: each knows one kind of record. They live in a
// process-wide registry, newest first; the static operations choose a class
// for a set of keys, make record instances and start and stop every class
// for a database. Registering or removing a class flushes the view-path
// cache, so that a cached chain never hides a class registered later.
#ifndef QEL_RECORDS_RECORDCLASS_H
#define QEL_RECORDS_RECORDCLASS_H

#include "qel/qelobject.h"

class QelEncrypter;
class QelRecordKeys;
class QelViewableMixin;

class QEL_EXPORT QelClass : public QelObject {
public:
    ~QelClass() override = default;
    virtual int hasName(const char* name) = 0;
    // Prepare for, and release after, a database; 0 = failure.
    virtual int startup(void* db) = 0;
    virtual int shutdown(void* db) = 0;

protected:
    explicit QelClass(QelErrorHandler* eh) : QelObject(eh) {}
};

class QEL_EXPORT QelRecordClass : public QelClass {
public:
    // The record's first view (one reference, the caller's), or null.
    virtual QelViewableMixin* makeInstance(const QelRecordKeys& keys, void* db, long docid,
                                           QelEncrypter* enc) = 0;
    // The longest keys the class writes, as the keys' four lengths.
    virtual int keySizes(void* db, QelRecordKeys& keys) = 0;
    // A score above 0 when the class reads the record the keys name (higher
    // is a better claim); it then fills in the keys it knows that are not
    // given.
    virtual long canInstantiate(void* db, QelRecordKeys& keys, long mode) = 0;

    QelRecordClass* next() const { return next_; }
    QelRecordClass* prev() const;

    static QelRecordClass* FirstRecordClass(QelErrorHandler* eh);
    static QelRecordClass* FindRecordClass(QelErrorHandler* eh, const char* name);
    // The best-scoring class (ties: the newest); its completed keys replace
    // the caller's. Null when none scores above 0.
    static QelRecordClass* FindRecordClass(QelErrorHandler* eh, void* db, QelRecordKeys& keys);
    static QelViewableMixin* MakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db,
                                          long docid, QelEncrypter* enc);
    static int MaxKeySizes(QelErrorHandler* eh, void* db, QelRecordKeys& keys);
    static int Startup(QelErrorHandler* eh, void* db);
    static int Shutdown(QelErrorHandler* eh, void* db);
    static void Destruct(QelErrorHandler* eh);

protected:
    explicit QelRecordClass(QelErrorHandler* eh);
    ~QelRecordClass() override;

private:
    static QelRecordClass*& First();
    QelRecordClass* next_ = nullptr;
};

#endif
