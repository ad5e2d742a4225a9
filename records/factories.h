// Record and view classes made of plain functions, the registration of the
// built-in readers and views at library start, the reader libraries and the
// teardown at library stop.
#ifndef QEL_RECORDS_FACTORIES_H
#define QEL_RECORDS_FACTORIES_H

#include "recordclass.h"
#include "viewclass.h"

class QelRecordKeys;

using QelClassStartFn = int (*)(QelErrorHandler*, void* db);
using QelMakeInstanceFn = QelViewableMixin* (*)(QelErrorHandler*, const QelRecordKeys&, void* db, long docid,
                                                QelEncrypter*);
using QelKeySizesFn = int (*)(QelErrorHandler*, void* db, QelRecordKeys&);
using QelCanInstantiateFn = long (*)(QelErrorHandler*, void* db, QelRecordKeys&, long mode);
using QelPairsFn = const char* (*)();
using QelCreateViewFn = QelViewableMixin* (*)(QelErrorHandler*, const char* protocol, const char* policy,
                                              QelViewableMixin* on);

class QEL_EXPORT QelGenericRecordFactory : public QelRecordClass {
public:
    // Registers the class (head of the registry). A name longer than 99
    // characters, or a missing required function, leaves created() 0.
    QelGenericRecordFactory(QelErrorHandler* eh, const char* name, QelClassStartFn startup,
                            QelClassStartFn shutdown, QelMakeInstanceFn makeInstance, QelKeySizesFn keySizes,
                            QelCanInstantiateFn canInstantiate);

    int hasName(const char* name) override;
    int startup(void* db) override;
    int shutdown(void* db) override;
    QelViewableMixin* makeInstance(const QelRecordKeys& keys, void* db, long docid, QelEncrypter* enc) override;
    int keySizes(void* db, QelRecordKeys& keys) override;
    long canInstantiate(void* db, QelRecordKeys& keys, long mode) override;

private:
    char name_[100];
    QelClassStartFn startup_;
    QelClassStartFn shutdown_;
    QelMakeInstanceFn makeInstance_;
    QelKeySizesFn keySizes_;
    QelCanInstantiateFn canInstantiate_;
};

class QEL_EXPORT QelGenericViewFactory : public QelViewClass {
public:
    // Registers the class (head of the registry). A name longer than 239
    // characters, or a missing required function, leaves created() 0.
    QelGenericViewFactory(QelErrorHandler* eh, const char* name, QelPairsFn getProtocolPolicyPairs,
                          QelPairsFn getProtocolOn, QelCreateViewFn createViewOn, QelClassStartFn startup,
                          QelClassStartFn shutdown);

    int hasName(const char* name) override;
    int startup(void* db) override;
    int shutdown(void* db) override;
    QelViewableMixin* createViewOn(const char* protocol, const char* policy, QelViewableMixin* on) override;
    const char* getProtocolPolicyPairs() override;
    const char* getProtocolOn() override;

private:
    char name_[240];
    QelClassStartFn startup_;
    QelClassStartFn shutdown_;
    QelPairsFn pairs_;
    QelPairsFn on_;
    QelCreateViewFn create_;
};

// Registers the built-in readers named by system string 32, the built-in
// view classes and the reader libraries of the environment's library
// directory ("prod/rca"); always 1. env: a QelRecordEnvironment, passed to the
// libraries' entries.
int startRecordReaders(void* env);
// The reader-library part of the start, from the directory given: every
// ".so" whose directory and file only their owner (or root) can change, in
// name order; anything else is passed over with a warning.
int loadReaderLibraries(void* env, const char* dir);
// Calls each loaded library's "VekLibQuit" with env, then forgets them; 1.
int quitReaderLibraries(void* env);
// The view classes (and the path cache), then the record classes; 1.
int destructRecordAndViewClasses(void* env);
// Loaded reader libraries, for tests.
long qelReaderLibraryCount();

#endif
