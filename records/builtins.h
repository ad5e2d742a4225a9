// The functions of the built-in record readers and view classes, as the
// generic factories take them.
#ifndef QEL_RECORDS_BUILTINS_H
#define QEL_RECORDS_BUILTINS_H

// Lets factory code reach the built-in readers and views through plain functions, without their
// class definitions. The two readers share one set of signatures: start up, shut down, make a
// record from keys, give key sizes, and tell whether keys fit. The views instead offer constant
// texts and create functions that take the object to build on. Forward declarations are enough
// because the types pass only by pointer or reference.
class QelEncrypter;
class QelErrorHandler;
class QelRecordKeys;
class QelViewableMixin;

// Plain files ("QelAsciiRecord").
int asciiStartup(QelErrorHandler* eh, void* db);
int asciiShutdown(QelErrorHandler* eh, void* db);
// Null when the file cannot be resolved or opened. The encrypter is not used for plain files.
QelViewableMixin* asciiMakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid,
                                    QelEncrypter* enc);
int asciiKeySizes(QelErrorHandler* eh, void* db, QelRecordKeys& keys);
// The keys go in and out: on success a missing class or app name is filled in. A mode above 1 is
// refused with 0.
long asciiCanInstantiate(QelErrorHandler* eh, void* db, QelRecordKeys& keys, long mode);

// Tagged text ("QelStddoc").
int stddocStartup(QelErrorHandler* eh, void* db);
int stddocShutdown(QelErrorHandler* eh, void* db);
QelViewableMixin* stddocMakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid,
                                     QelEncrypter* enc);
int stddocKeySizes(QelErrorHandler* eh, void* db, QelRecordKeys& keys);
long stddocCanInstantiate(QelErrorHandler* eh, void* db, QelRecordKeys& keys, long level);

// View classes: what they stack on, what they produce, how they are made.
const char* vekRecordProtocolOn();
const char* textLinesProtocolOn();
const char* transducerPairs();
const char* displayPairs();
const char* expandPairs();
const char* hypertextPairs();
const char* indexablePairs();
const char* summaryPairs();
// A create function receives the wanted protocol and policy along with the object it stacks on.
QelViewableMixin* transducerCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                   QelViewableMixin* on);
QelViewableMixin* displayCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                QelViewableMixin* on);
QelViewableMixin* expandCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                               QelViewableMixin* on);
QelViewableMixin* hypertextCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                  QelViewableMixin* on);
QelViewableMixin* indexableCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                  QelViewableMixin* on);
QelViewableMixin* summaryCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                QelViewableMixin* on);

#endif
