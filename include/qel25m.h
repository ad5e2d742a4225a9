/* qel25m.h: the C interface of the QEL library (libqel25m.so).
 *
 * The one header a C client needs. It compiles as C11 and as C++; every
 * function has C linkage and C types, and no exception crosses it: a failure
 * inside becomes a result.
 *
 * Types
 *   long      64 bits on this platform. Handles and counts are long.
 *             Where a value is 32-bit inside the library (integer values,
 *             kinds, lengths, positions), a long outside -2^31 .. 2^31-1 is
 *             refused with QEL_ERR_VALUE_RANGE and nothing is changed.
 *   VekMsg*   a result: null for success, else a result of the process's
 *             error context. A client reads it (sResultString,
 *             sResultCauseCode) or reports it; it never frees it. A result
 *             lives until the context has made 125 newer ones.
 *   handles   opaque. A resource (value) handle is a long; 0 is nil. Text
 *             handles are QelTextHandle pointers from sTextNew. Every
 *             handle a function takes is checked against the registry of
 *             live handles: a freed, foreign or made-up one is refused with
 *             QEL_ERR_NOT_LIVE and never followed.
 *
 * Records
 *   The C records the interface hands out are described where they appear;
 *   their integer fields are 32-bit (int32_t) and their pointers native
 *   width: sSTORAGEKEYtag and the two record-handler tables (below).
 *
 * Exported data
 *   pVekErrContext, _lcforeign, _fren_toupper (below).
 */
#ifndef QEL25M_H
#define QEL25M_H

#include <stddef.h>
#include <stdint.h>

/* What the library exports carries this mark; everything else is hidden. */
#if defined(__GNUC__)
#define QEL_EXPORT __attribute__((visibility("default")))
#else
#define QEL_EXPORT
#endif

/* A result (VekMsg*) is to be looked at: compilers that can say so warn
   when a call drops it. */
#if defined(__GNUC__)
#define QEL_NODISCARD __attribute__((warn_unused_result))
#else
#define QEL_NODISCARD
#endif

#ifdef __cplusplus
class VekMsg;
class VekErrorContext;
class iDB;
class QelTextBuffer;
struct QelTextHandle;
extern "C" {
#else
typedef struct VekMsg VekMsg;
typedef struct VekErrorContext VekErrorContext;
typedef struct iDB iDB;
typedef struct QelTextHandle QelTextHandle;
typedef struct QelTextBuffer QelTextBuffer;
#endif

/* ---- Result numbers ----------------------------------------------------- */

#define QEL_ERR_OUT_OF_MEMORY 0x40020L     /* memory ran out */
#define QEL_ERR_MEMORY_NOT_REGISTERED 0x40060L /* "vkmem" name outside registered blocks */
#define QEL_ERR_MEMORY_FILE_IN_USE 0x40061L    /* block still held by an open memory file */
#define QEL_ERR_VALUE_RANGE 0x40063L       /* a long that does not fit 32 bits; %1 the value */
#define QEL_ERR_INTERNAL 0x40064L          /* an unexpected failure inside; %1 the call */
#define QEL_WARN_RES_NOT_CONTAINER 0x57000L /* sResContainerCreate: kind not 5 or 8 */
#define QEL_ERR_RES_NIL 0x57001L           /* sResGetProp on the nil handle */
#define QEL_ERR_RES_KIND 0x57002L          /* a value of the wrong kind; %1 the kind */
#define QEL_ERR_RES_NO_ELEMENT 0x57003L    /* sResFind / sResPosition without element */
#define QEL_ERR_RES_NO_ITERATOR 0x57004L   /* an iterator call without a live iterator */
#define QEL_ERR_NOT_LIVE 0x57005L          /* a handle that is not live; %1 the handle */

/* ---- Exported data ------------------------------------------------------ */

/* The process's error context; null before the library start. */
QEL_EXPORT extern VekErrorContext* pVekErrContext;
/* Non-zero for the byte values 128 to 255 that are foreign lower-case
 * letters (256 entries), and entry c - 128: the upper-case form of such a
 * letter c (128 entries). All zero until the environment set-up fills them
 * from system strings 264 and 265. */
QEL_EXPORT extern unsigned char _lcforeign[256];
QEL_EXPORT extern unsigned char _fren_toupper[128];

/* ---- Results and messages ----------------------------------------------- */

/* Sends one message through the shared callbacks.
 *   sMessage(1..5, const char* format, ...): a printf format and its
 *   arguments.
 *   sMessage(6, int n, const char* a1, ..., (const char*)0): message n of
 *   "err_msgs.qel" and its string arguments, ended by a null pointer (at
 *   most nine are read).
 *   sMessage(7, ...): dropped. */
QEL_EXPORT void sMessage(long level, ...);
/* Empties the text and copies the result's text into it ("% text\n- cause\n"),
 * cursor 0. Null for a null result and on success; QEL_ERR_NOT_LIVE when text
 * is not a live text handle; QEL_ERR_OUT_OF_MEMORY (text left empty). */
QEL_EXPORT QEL_NODISCARD VekMsg* sResultString(VekMsg* result, QelTextHandle* text);
/* Reports the result as a warning. */
QEL_EXPORT void sResultReportWarning(VekMsg* result);
/* Reports a literal-text result of the text as a warning (nothing for null). */
QEL_EXPORT void sResultReportUserDefined(const char* text);
/* The code of the innermost cause of the result; 0 for a null result. */
QEL_EXPORT long sResultCauseCode(VekMsg* result);

/* ---- Text handles --------------------------------------------------------- */

/* A new text bound to the database's language system (none yet: db may be
 * null), with a buffer of that capacity when size is positive; null when
 * memory runs out or the size cannot be had. */
QEL_EXPORT QelTextHandle* sTextNew(iDB* db, long size);
/* Frees a text: 0. A null handle is accepted (0); a handle that is not a live
 * text (freed already, another kind of handle, made up) is refused with
 * QEL_ERR_NOT_LIVE and not followed. */
QEL_EXPORT long sTextDelete(QelTextHandle* text);

/* ---- Resource interface: schema values through handles ------------------ */
/*
 * A value handle is a long (0 is nil). A function that returns a handle, by
 * result or out argument, gives the client a new reference, which it gives
 * back with sResDelete; handles passed in are borrowed. Out arguments are
 * set to 0 whenever an error is returned; null out pointers are not written.
 * Integer values, kinds, lengths and positions are 32-bit inside: longs
 * outside that range give QEL_ERR_VALUE_RANGE (the create functions report it
 * as a warning and return 0).
 */

QEL_EXPORT long sResNumCreate(long n);
QEL_EXPORT long sResStrCreate(const char* s);
QEL_EXPORT long sResBinCreate(const char* data, long length);
/* Kinds 5 (list) and 8 (association); any other kind: warning
 * QEL_WARN_RES_NOT_CONTAINER and 0. */
QEL_EXPORT long sResContainerCreate(long kind);
QEL_EXPORT long sResCopy(long h);
/* Gives the reference back and sets *h to 0; not live: QEL_ERR_NOT_LIVE and
 * *h left as it was. 0 and a null h are accepted. */
QEL_EXPORT QEL_NODISCARD VekMsg* sResDelete(long* h);
/* The kind (0 for 0), the size, the order of a against b (-1, 0, 1); -1 (or 2
 * for sResCompare) for a handle that is not live. */
QEL_EXPORT long sResType(long h);
QEL_EXPORT long sResSize(long h);
QEL_EXPORT long sResCompare(long a, long b);
QEL_EXPORT QEL_NODISCARD VekMsg* sResGetProp(long h, long key, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResPutProp(long h, long key, long value);
/* The value as a number (strings holding one convert). */
QEL_EXPORT QEL_NODISCARD VekMsg* sResNumGet(long h, long* out);
/* *length is the buffer's size on entry; on return the number of bytes
 * copied (0 and QEL_ERR_RES_KIND when the value has no bytes or they do not
 * fit). */
QEL_EXPORT QEL_NODISCARD VekMsg* sResBinGet(long h, char* buffer, long* length);
QEL_EXPORT QEL_NODISCARD VekMsg* sResPutAssoc(long h, long key, long value);
QEL_EXPORT QEL_NODISCARD VekMsg* sResGetAssoc(long h, long key, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResGetNth(long h, long n, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResFind(long h, long element, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResPosition(long h, long element, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResInsert(long h, long element, long position);
QEL_EXPORT QEL_NODISCARD VekMsg* sResRemove(long h, long n);
QEL_EXPORT QEL_NODISCARD VekMsg* sResReplace(long h, long n, long element);
/* Appends the value's text at the text's cursor; parses one value at the
 * cursor. */
QEL_EXPORT QEL_NODISCARD VekMsg* sResPrint(long h, QelTextHandle* text);
QEL_EXPORT QEL_NODISCARD VekMsg* sResScan(long* out, QelTextHandle* text);
/* Iterators (a long; 0 for none), freed with sResIterDelete. */
QEL_EXPORT long sResIterCreate(long h);
QEL_EXPORT QEL_NODISCARD VekMsg* sResIterGetNext(long it, long* out);
QEL_EXPORT QEL_NODISCARD VekMsg* sResIterReset(long it);
QEL_EXPORT QEL_NODISCARD VekMsg* sResIterDelete(long* it);

/* ---- System strings and debugging options ------------------------------- */

/* System string n of the registered system schema, or with a non-null key
 * the value of its "key=value" item; "" when there is none. The result must
 * not be changed. */
QEL_EXPORT char* vkstring(long n, const char* key);
/* Applies an option string ("name=value ..."; changed in place). */
QEL_EXPORT void vkSetDebugging(char* text);
/* The option's value, or null when unset or equal to value. */
QEL_EXPORT char* vkDebugging(const char* name, const char* value);

/* ---- Heap commands ---------------------------------------------------------- */

/* "report", "gc", "walk", "check"; other words do nothing. */
QEL_EXPORT void sHeapCommand(void* unused, const char* command);
QEL_EXPORT void sHeapReport(void);
QEL_EXPORT void sHeapCheck(void);

/* ---- Memory blocks as files ("vkmem://<address>-<length>[-<copy>]") -------- */

/* 1 when the n bytes at p became reachable; 0 for null p or an overlap. */
QEL_EXPORT int vkRegisterMemoryBlock(void* p, size_t n);
/* 1 when the block at p was registered by the client and is taken out. */
QEL_EXPORT int vkUnregisterMemoryBlock(void* p);

/* ---- Command lines and byte strings ---------------------------------------- */

QEL_EXPORT int qscanargs(int argc, char** argv, const char* format, ...);

QEL_EXPORT unsigned char* vkCopyStr(unsigned char* dst, const unsigned char* src, long n);
QEL_EXPORT unsigned char* vkCatStr(unsigned char* dst, const unsigned char* src, long n);
QEL_EXPORT int vkMemCmp(const void* a, const void* b, unsigned long n);
QEL_EXPORT int vkStrCmp(const unsigned char* a, const unsigned char* b);
QEL_EXPORT int vkStrNCmp(const unsigned char* a, const unsigned char* b, unsigned long n);
QEL_EXPORT int vkStrICmp(const unsigned char* a, const unsigned char* b);
QEL_EXPORT int vkStrNICmp(const unsigned char* a, const unsigned char* b, unsigned long n);
QEL_EXPORT char* vkStrtok(char* text, const char* delimiters, long* offset);

/* ---- Stemming ---------------------------------------------------------------- */
/*
 * Each takes a text buffer of the library (a QelTextBuffer, the buffer of a
 * text handle) and stems it in place; a changed text has its cursor at 0. An
 * empty text, and a null one, is left alone.
 *   vkEnglStem        English suffix stripping of upper-case text; a word of
 *                     more than 255 bytes, or in lower case, stays as it is.
 *   vkItalianStem     the Italian ending cascade over the word in upper case
 *                     ('a'..'z' and the foreign lower-case letters of
 *                     _lcforeign upper-cased).
 *   vkFrenchStem      the French morphology image "french.cns" of the library
 *                     directory, loaded on first use; without one the text
 *                     stays as it is and the result is 344270 (French
 *                     stemming not supported).
 *   vkOverridableStem the replaceable stemming hook; the library's hook
 *                     returns its argument, so the text ends at its first NUL
 *                     byte.
 * Out of memory gives QEL_ERR_OUT_OF_MEMORY and the text unchanged.
 */
#define QEL_ERR_STEM_NOT_SUPPORTED 344270L /* no morphology image; %1 the image file */

QEL_EXPORT QEL_NODISCARD VekMsg* vkEnglStem(QelTextBuffer* text);
QEL_EXPORT QEL_NODISCARD VekMsg* vkItalianStem(QelTextBuffer* text);
QEL_EXPORT QEL_NODISCARD VekMsg* vkFrenchStem(QelTextBuffer* text);
QEL_EXPORT QEL_NODISCARD VekMsg* vkOverridableStem(QelTextBuffer* text);

/* ---- Record handlers ------------------------------------------------------ */

/* Storage keys: 688 bytes, no padding, lengths in the machine's byte order.
 *   offset 0   100  class key
 *   offset 100 100  application key
 *   offset 200 240  container key
 *   offset 440 232  record key
 *   offset 672   4  class key length       (0 .. 100)
 *   offset 676   4  application key length (0 .. 100)
 *   offset 680   4  container key length   (0 .. 240)
 *   offset 684   4  record key length      (0 .. 232)
 * A length outside its range is refused wherever the library takes keys
 * from a client. */
typedef struct sSTORAGEKEYtag {
    char classKey[100];
    char appKey[100];
    char containerKey[240];
    char recordKey[232];
    int32_t classLength;
    int32_t appLength;
    int32_t containerLength;
    int32_t recordLength;
} sSTORAGEKEYtag;

/* The class table of a client record type (copied at registration).
 *   offset   0  clientData      passed first to every class callback and to open
 *   offset   8  name            100 bytes; compared over at most 100 bytes
 *   offset 112  startup         (clientData, db) -> 0 failure; null answers 1
 *   offset 120  shutdown        (clientData, db) -> 0 failure; null answers 1
 *   offset 128  keySizes        (clientData, db, keys) -> nonzero: keys taken
 *                               from the record; null leaves the keys as they are
 *   offset 136  canInstantiate  (clientData, db, keys, mode) -> score;
 *                               above 0 the keys are taken from the record; required
 *   offset 144  cleanup         (clientData) when the class is destroyed; may be null
 * 152 bytes in all. */
typedef struct sRECHANDLERCLASStag {
    void* clientData;
    char name[100];
    char reserved[4];
    int (*startup)(void* clientData, void* db);
    int (*shutdown)(void* clientData, void* db);
    int (*keySizes)(void* clientData, void* db, sSTORAGEKEYtag* keys);
    long (*canInstantiate)(void* clientData, void* db, sSTORAGEKEYtag* keys, long mode);
    void (*cleanup)(void* clientData);
} sRECHANDLERCLASStag;

/* The record table of a client record type (copied at registration).
 *   offset  0  open        (clientData, keys copy, db, document) -> handle; null:
 *                          the record cannot be made; required
 *   offset  8  keys        (handle, keys) -> nonzero: keys taken from the record; required
 *   offset 16  remove      (handle) -> int; null answers 1
 *   offset 24  readText    (handle, storage, capacity, field*, offset*) -> bytes
 *                          written (0 end, negative error; more than the
 *                          capacity is an error); required
 *   offset 32  textLength  (handle, hint) -> length; required
 *   offset 40  readRaw     (handle, storage, capacity, offset) -> bytes
 *                          (as readText); required
 *   offset 48  rawSize     (handle) -> size; required
 *   offset 56  close       (handle) when the record is destroyed; may be null
 *   offset 64  policy      (handle, policy name) before a display, title,
 *                          index or expand view is built; may be null
 * 72 bytes in all. */
typedef struct sRECHANDLERRECORDtag {
    void* (*open)(void* clientData, sSTORAGEKEYtag* keys, void* db, long document);
    int (*keys)(void* handle, sSTORAGEKEYtag* keys);
    int (*remove)(void* handle);
    long (*readText)(void* handle, char* storage, long capacity, long* field, long* offset);
    long (*textLength)(void* handle, long hint);
    long (*readRaw)(void* handle, char* storage, long capacity, long offset);
    long (*rawSize)(void* handle);
    void (*close)(void* handle);
    void (*policy)(void* handle, const char* policy);
} sRECHANDLERRECORDtag;

/* Registers a client record type: 1, or 0 when it cannot be made (a null
 * table, a required callback missing, or no memory). env: the environment
 * returned by sInit, or null. */
QEL_EXPORT int sRegisterRecHandler(void* env, const sRECHANDLERCLASStag* classTable,
                        const sRECHANDLERRECORDtag* recordTable);

#ifdef __cplusplus
}
#endif

#endif
