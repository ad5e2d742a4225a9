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
 * Threads
 *   Any thread may call any function. Calls are serialized within the
 *   process: every function holds the library's global lock (a recursive
 *   mutex) for its whole run, the client's callbacks included, so a call
 *   from a second thread waits until the first thread's call has returned.
 *   A callback may call the library again; it must not wait for another
 *   thread that is calling the library. Handles belong to the process: a
 *   database handle has one current search result and one current
 *   document, which every thread using the handle shares. Results count
 *   across threads: a result lives until the process has made 125 newer
 *   ones. Processes share a database as its lock file and reader rules
 *   say.
 *
 * Records
 *   The C records the interface hands out are described where they appear;
 *   their integer fields are 32-bit (int32_t) and their pointers native
 *   width: sSTORAGEKEYtag and the two record-handler tables (below).
 *
 * Exported data
 *   pVekErrContext, _lcforeign, _fren_toupper (below).
 *
 * Processes and readers
 *   A database has one writer at a time, across processes (a second update
 *   transaction is refused as busy, start code 2), and any number of
 *   readers in any number of processes while it writes. Every call that
 *   reads a database reads one committed state of it whole:
 *   - a search (sSearchDB, sSearchWithContextDB, sCreateSearchResultDB,
 *     sDbCreateSearchResult) and the administration reports (sStuffDB,
 *     sCompareIndexDB, sVerifyDB, sDumpDB, sDumpIndexDB) the latest
 *     committed state;
 *   - the other calls that read a database (sSeekToDocDB, sGetDocKeysDB,
 *     the container calls, the document-list calls, document headers,
 *     highlights and the hits inside a document, dictionary browsing,
 *     expansion lists, summaries, sGetStatDB) the state the current search
 *     result's hits came from while there is a current result, until the
 *     next search or sClearSearchDB; else the latest committed state; the
 *     field sort reads each result's documents in that result's state, and
 *     the line calls read the open document where it was opened;
 *   - inside a transaction of the handle, what that transaction reads.
 *   A result handle holds its state while the client holds it: made
 *   current again with sSetSearchResultDB, its hits open as they were.
 *   The open document (sSeekToDocDB) and reference view (sSeekDocRefLstDB)
 *   hold the state they were opened in until another one is opened or
 *   sCloseDocDB / sCloseDocRefDB closes them: their line calls read there.
 *   A fuzzy word list (sFindFuzzyWordsDB) holds the state it was made in
 *   until sCloseFuzzyListDB: the terms it finds later are of that state.
 *   A persisted result (sDbCreateSearchResult) holds no state: its items
 *   name documents of the state it was made in, as a saved one does.
 *   What a held state costs: no writer, in any process, reuses the space
 *   the state reaches, so the database's files grow by what is committed
 *   while it is held, and stop growing once it is let go (its handles
 *   freed, it no longer current, no document open from it, no fuzzy list
 *   open on it). Free result handles, close documents and fuzzy lists once
 *   they are read.
 *   Readers take a slot of the small ".rdr" file beside each page store
 *   (made with the store's permissions); a process that cannot write it
 *   still reads whole states, but while it reads no writer reuses space.
 *   A reader's process that ends in any way, killed included, holds
 *   nothing any more. A read of a database of several page stores that
 *   keeps meeting a commit under way fails after about two seconds with
 *   QEL_ERR_DB_BUSY_COMMITTING: try again.
 */
#ifndef QEL25M_H
#define QEL25M_H

#include <stddef.h>
#include <stdio.h>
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
struct QelTokenHandle;
struct QelTokenListHandle;
struct QelWordOffsetHandle;
struct QelLssHolder;
struct QelHeirHandle;
extern "C" {
#else
typedef struct VekMsg VekMsg;
typedef struct VekErrorContext VekErrorContext;
typedef struct iDB iDB;
typedef struct QelTextHandle QelTextHandle;
typedef struct QelTextBuffer QelTextBuffer;
typedef struct QelTokenHandle QelTokenHandle;
typedef struct QelTokenListHandle QelTokenListHandle;
typedef struct QelWordOffsetHandle QelWordOffsetHandle;
typedef struct QelLssHolder QelLssHolder;
typedef struct QelHeirHandle QelHeirHandle;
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
#define QEL_ERR_NO_LANGUAGE_SYSTEM 0x5701aL /* a text without a language system */
#define QEL_ERR_TOKEN_INDEX 0x5701bL       /* a token index outside the list; %1 index, %2 length */
#define QEL_ERR_TEXT_LENGTH 0x5701cL       /* a length outside the text's capacity */
#define QEL_ERR_CONVERTED_LENGTH 0x5701dL  /* a conversion changed the length */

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
/* A new text bound to the language system of a client component's holder
 * (the block {own address, language system, own address} handed to its
 * define and restore callbacks); null for anything else. */
QEL_EXPORT QelTextHandle* sTextNewLangSys(void* owner, long size);
/* Writes the bytes of s (its length by the text's language system, up to the
 * NUL without one) at the cursor, growing the buffer to cursor + count; the
 * cursor advances and the length rises to it. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextPutZString(QelTextHandle* text, const char* s);
/* The same with n bytes; a negative n measures p as sTextPutZString does. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextPutBuffer(QelTextHandle* text, const void* p, long n);
/* Writes a NUL after the contents and counts it in the length; the cursor
 * stays where it was. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextNullTerminate(QelTextHandle* text);
/* The address of the text's bytes (null for a handle that is not live). */
QEL_EXPORT void* sTextGetMemPtr(QelTextHandle* text);
/* Sets the length after the client wrote into the memory: the handle, or
 * null (a warning 0x5701c reported, nothing changed) for a length below 0
 * or above the capacity. */
QEL_EXPORT QelTextHandle* sTextNewLength(QelTextHandle* text, long n);
/* Makes the capacity n (rounded up to a multiple of 16); length and cursor
 * are kept within it. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextResize(QelTextHandle* text, long n);
/* Copies the contents and a NUL into dst: at most dstSize bytes, the last of
 * them always a NUL, so a text that does not fit is cut to dstSize - 1
 * bytes. *outLength becomes the length with the NUL (the room the whole text
 * needs). The text itself is left as it was. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextContentsAsZString(QelTextHandle* text, char* dst, long dstSize,
                                                        long* outLength);
/* Conversions between a text and a schema string through the text's
 * language system (nothing is done without one): QEL_ERR_OUT_OF_MEMORY when
 * the conversion fails, 0x5701d when the converted text has another length. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextToSchemaString(QelTextHandle* text, QelTextHandle* other);
QEL_EXPORT QEL_NODISCARD VekMsg* sTextFromSchemaString(QelTextHandle* text, QelTextHandle* other);
QEL_EXPORT QEL_NODISCARD VekMsg* sTextFromSchemaZString(QelTextHandle* text, const char* s);
/* Capacity, length and cursor; -1 for a handle that is not live. */
QEL_EXPORT long sTextSize(QelTextHandle* text);
QEL_EXPORT long sTextLength(QelTextHandle* text);
QEL_EXPORT long sTextTell(QelTextHandle* text);
/* Length and cursor 0; the handle (null when not live). */
QEL_EXPORT QelTextHandle* sTextClear(QelTextHandle* text);
/* origin 0: the cursor becomes offset; 1: it moves forward by the magnitude
 * of offset; 2: it becomes the length minus the magnitude of offset; any
 * other origin: 0. The cursor is then kept within 0 and the length. */
QEL_EXPORT void sTextSeek(QelTextHandle* text, int origin, long offset);
/* Removes the bytes before the cursor and leaves the cursor at the new end:
 * 0 (QEL_ERR_NOT_LIVE for a handle that is not live). */
QEL_EXPORT long sTextDelBeginOfBuff(QelTextHandle* text);
/* Canonizes the contents in place through the text's language system;
 * 0x5701a for a text without one. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextCanonize(QelTextHandle* text);
/* Scans the text from its cursor into the token list. Option bits: 1
 * decompound, 2 stem, 4 delimiter tokens, 8 keep stop words, 16 the text
 * ends here. 0x5701a for a text without a language system. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTextScanTokens(QelTextHandle* text, QelTokenListHandle* list, long options);

/* ---- Tokens and token lists ------------------------------------------------ */
/*
 * Handles checked as texts are: a handle that is not live is refused
 * (QEL_ERR_NOT_LIVE for results, -1 for lengths and positions, 0 for flags).
 */

/* A new empty token (no language system); null when memory runs out. */
QEL_EXPORT QelTokenHandle* sTokenNew(void);
/* Empties and frees the token: 0 (a null handle is accepted). */
QEL_EXPORT long sTokenDelete(QelTokenHandle* token);
/* The token's bytes into the text (its length and cursor 0 first; the cursor
 * stays 0). */
QEL_EXPORT QEL_NODISCARD VekMsg* sTokenGetText(QelTokenHandle* token, QelTextHandle* text);
QEL_EXPORT long sTokenLength(QelTokenHandle* token);
/* 1 or 0: the word, stop-word, delimiters and stemmed flags. */
QEL_EXPORT int sTokenIsIndexTerm(QelTokenHandle* token);
QEL_EXPORT int sTokenIsStopword(QelTokenHandle* token);
QEL_EXPORT int sTokenIsDelimiters(QelTokenHandle* token);
QEL_EXPORT int sTokenIsStemmed(QelTokenHandle* token);
/* The number flag; when set and value is not null, *value becomes the
 * token's number. */
QEL_EXPORT int sTokenIsNumber(QelTokenHandle* token, long* value);
/* Stems the token in place when its language system has a stemmer. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTokenStem(QelTokenHandle* token);
/* Where the token's text starts in the scanned text, and its length there. */
QEL_EXPORT long sTokenSourcePosition(QelTokenHandle* token);
QEL_EXPORT long sTokenSourceLength(QelTokenHandle* token);

/* A new empty list with room for max(slots, 100) tokens; null when memory
 * runs out. */
QEL_EXPORT QelTokenListHandle* sTokenListNew(long slots);
/* Frees the list and its tokens: 0 (a null handle is accepted). */
QEL_EXPORT long sTokenListDelete(QelTokenListHandle* list);
QEL_EXPORT long sTokenListLength(QelTokenListHandle* list);
/* Token i of the list into token, or its bytes into text; an index outside
 * 0 .. length - 1 is refused with 0x5701b. */
QEL_EXPORT QEL_NODISCARD VekMsg* sTokenListGetToken(QelTokenListHandle* list, long i, QelTokenHandle* token);
QEL_EXPORT QEL_NODISCARD VekMsg* sTokenListGetText(QelTokenListHandle* list, long i, QelTextHandle* text);

/* A client word scanner reports one word: byte offsets into the text it was
 * given, end exclusive. 344379 for a handle whose header is not its own,
 * 344380 for an end below 0 (nothing is added). */
QEL_EXPORT QEL_NODISCARD VekMsg* sScanWordOffsetsPush(QelWordOffsetHandle* handle, long start, long end);

/* ---- Client language components ------------------------------------------- */
/*
 * A client adds a canonizer, a word scanner or a stemmer whose work its own
 * callbacks do. Every instance of such a component gets a client table from
 * the registration block's table maker; every callback takes the table
 * first; a status is 0 for success (another status is turned into a result
 * through the table's error text and release status callbacks).
 *
 * Layout (native width: every member is a pointer, 8 bytes here; the word
 * numbers of the original 32-bit layout are the member order 0 to 18):
 *   0, 1   unused
 *   2      component spec of the instance, schema text (required)
 *   3      release(table), when the instance goes (required)
 *   4-6    language, country, variant (null answers: "")
 *   7, 8   minimum and maximum bytes per character (required; min <= max)
 *   9      define(table, holder, path text, directory count, definition entry)
 *   10-12  storage size, store(table, destination, n), restore(table,
 *          holder, path text, directory count, source, n): all or none;
 *          store is never called with less room than the size answered
 *   13     fork(table)
 *   14     required, never called
 *   15     error text(table, status, text) (0 when it wrote the text)
 *   16     release status(table, status)
 *   17     canonizer: canonize(table, text); word scanner: scan(table, text,
 *          word offsets, at end), reporting words with sScanWordOffsetsPush;
 *          stemmer: minimum stemmable length(table)
 *   18     canonizer: canonizes after scanning(table) (non-zero: yes);
 *          stemmer: stem(table, text)
 * The holder is {own address, language system, own address}: sTextNewLangSys
 * makes texts of that language system from it. Path texts list the
 * directories one a line.
 */
typedef struct QelClientTable QelClientTable;
struct QelClientTable {
    void* unused0;
    void* unused1;
    const char* specText;
    void (*release)(QelClientTable*);
    const char* (*language)(QelClientTable*);
    const char* (*country)(QelClientTable*);
    const char* (*variant)(QelClientTable*);
    uint16_t (*minBytesPerCharacter)(QelClientTable*);
    uint16_t (*maxBytesPerCharacter)(QelClientTable*);
    int32_t (*define)(QelClientTable*, QelLssHolder*, const char*, long, const void*);
    long (*storageSize)(QelClientTable*);
    int32_t (*store)(QelClientTable*, void*, long);
    int32_t (*restore)(QelClientTable*, QelLssHolder*, const char*, long, const void*, long);
    int32_t (*fork)(QelClientTable*);
    void (*required14)(void);
    int32_t (*errorText)(QelClientTable*, int32_t, QelTextHandle*);
    void (*releaseStatus)(QelClientTable*, int32_t);
    union {
        int32_t (*canonize)(QelClientTable*, QelTextHandle*);
        int32_t (*scan)(QelClientTable*, QelTextHandle*, QelWordOffsetHandle*, int);
        long (*minStemmableLength)(QelClientTable*);
    } kind17;
    union {
        int32_t (*canonizeAfterScanning)(QelClientTable*);
        int32_t (*stem)(QelClientTable*, QelTextHandle*);
    } kind18;
};

/* The registration block (the client's memory, alive until the component
 * is removed): the component spec in schema text, e.g.
 * "(protocol = canonizer subprotocol = mine componentname = Mine)"; the
 * table maker (a new table per instance, or null); the release, called with
 * the block once the component is destroyed. */
typedef struct sCOMPONENTtag sCOMPONENTtag;
struct sCOMPONENTtag {
    const char* specText;
    QelClientTable* (*makeTable)(void);
    void (*release)(sCOMPONENTtag*);
};

/* Registers a client canonizer, word scanner or stemmer. 356363 no block,
 * 356364 / 356365 no or an empty component spec, 356369 no table maker,
 * 356370 no release; otherwise failures are wrapped in 356368: an
 * unreadable component spec 356372 (over 356371: 356373 not an
 * association, 356374 no protocol, 356375 no subprotocol), 356362 a kind
 * clients cannot give, 356366 an unknown protocol. */
QEL_EXPORT QEL_NODISCARD VekMsg* sRegisterNewComponent(sCOMPONENTtag* block);
/* Removes every registered component equal to the block's component spec
 * (each release is called); none: the dictionary's 0x55023 wrapped in
 * 356368. */
QEL_EXPORT QEL_NODISCARD VekMsg* sUnRegisterComponent(sCOMPONENTtag* block);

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

/* ---- Library start and stop, environments -------------------------------- */

/* The interface version of this library: major 25 (0x19) in the top byte,
 * 0 in the next; sInit accepts any version with those two bytes. */
#define QEL_INTERFACE_VERSION 0x19000000L

/* Messages of the library start and the environment. */
#define QEL_ERR_TEMP_DIR_NULL 0x50004L     /* sInit without a temporary directory */
#define QEL_ERR_HANDLER_NOT_MADE 0x50006L  /* the message sink could not be made */
#define QEL_ERR_ENV_NOT_MADE 0x50007L      /* the environment could not be set up */
#define QEL_ERR_ENV_SETUP 0x50009L         /* environment set-up failed; the cause tells why */
#define QEL_ERR_ENV_NOT_LIVE 0x50050L      /* a handle that is no live environment */
#define QEL_ERR_TEMP_PRIVATE 0x50051L      /* the private temporary directory cannot be made; %1 */
#define QEL_ERR_RESOURCE_TAG 0x50052L      /* a resource tag other than 0; %1 the tag */
#define QEL_ERR_DBL_LINE_LONG 0x50053L     /* a database-list line over 255 characters; %1 the name */
#define QEL_ERR_DBL_STATUS 0x50054L        /* a status record asked before databases can be opened */
#define QEL_WARN_DBL_OPEN 327747L          /* sDelDBL on an open database; %1 the name */

/* The configuration record of sInit, sModEnv and sGetStatEnv. Layout on this
 * platform (LP64, no padding inside): offset 0 version (int32_t), 4 padding,
 * 8 internalMsg, 16 warnMsg, 24 infoMsg, 32 interrupt, 40 errHandler
 * (pointers), 48 defaultOp, 52 autoStem, 56 numDatabases (int32_t), 60
 * padding; 64 bytes. Words 0 to 4 are given by the client; sInit fills words
 * 5 to 8 on success only; sGetStatEnv fills all nine. */
typedef struct sENVtag {
    int32_t version;                 /* word 0: interface version */
    void (*internalMsg)(char*);      /* word 1: internal-error callback, may be null */
    void (*warnMsg)(char*);          /* word 2: warning callback, may be null */
    void (*infoMsg)(char*);          /* word 3: information callback, may be null */
    long (*interrupt)(void);         /* word 4: nonzero stops long operations; may be null */
    void* errHandler;                /* word 5 (out): the environment's message sink */
    int32_t defaultOp;               /* word 6: default operator 0 to 4 */
    int32_t autoStem;                /* word 7: automatic stemming 0 or 1 */
    int32_t numDatabases;            /* word 8 (out): databases in the list */
} sENVtag;

/* The environment handle sInit returns. */
#ifdef __cplusplus
class QelEnvironment;
#else
typedef struct QelEnvironment QelEnvironment;
#endif

/* The library's version banner is at most this many bytes, its NUL
 * included; sGetVersion writes it whole, so its buffer must hold that. */
#define QEL_VERSION_BANNER_MAX 64

/* A new environment, or null (a null record, a version of another major:
 * then word 1, when not null, receives "Versions don't match, QEL library out
 * of date.\n"; or a failed start, reported as a warning). libDir holds
 * "defaults.qel" and the message files; dblFile names the database list (null
 * or "": none); tempDir is where the library makes its private directory
 * (mode 0700) for temporary files. */
QEL_EXPORT QelEnvironment* sInit(const char* libDir, const char* dblFile, const char* tempDir,
                                 sENVtag* record);
/* Closes the environment's databases and deletes it: 1, always. A null
 * handle only ends the start of the memory pools; a handle that is not live
 * (already quit, foreign) is reported (QEL_ERR_ENV_NOT_LIVE) and changes
 * nothing. */
QEL_EXPORT int sQuit(QelEnvironment* env);
/* 1 when the top byte of the version is 0x19 and the next is 0, else 0. */
QEL_EXPORT int sValidateVersion(long version);
/* Writes the banner (at most QEL_VERSION_BANNER_MAX bytes with its NUL): 1;
 * 0 for a null buffer. The handle may be null. */
QEL_EXPORT int sGetVersion(void* handle, char* buffer);
/* The same into a buffer of size bytes, cut to fit and terminated: the
 * banner's length without its NUL; 0 for a null buffer or a size of 0. */
QEL_EXPORT long sGetVersionN(void* handle, char* buffer, size_t size);
/* Sets the default operator (word 6, 0 to 4), automatic stemming (word 7, 0
 * or 1), the interrupt callback and the three callbacks of the environment:
 * 1, or 0 with nothing changed (internal message 1332 or 1333). */
QEL_EXPORT int sModEnv(QelEnvironment* env, sENVtag* record);
/* Fills all nine words (word 0 is QEL_INTERFACE_VERSION): 1; 0 for a handle
 * that is not live or a null record. */
QEL_EXPORT int sGetStatEnv(QelEnvironment* env, sENVtag* record);
/* Gives the process-specific files new names (after the process id
 * changed): 1, or 0 (internal message 4522). */
QEL_EXPORT int sReinitEnv(QelEnvironment* env);
/* The library directory given to sInit; null before the start or when it is
 * empty. */
QEL_EXPORT const char* getQELSystemDir(void);

/* Client resource slots, one per tag; this library has room for tag 0. */
typedef enum __sResourcesTag { sResourceClient = 0 } __sResourcesTag;
QEL_EXPORT extern intptr_t vkResourceArray[1];
/* Store, clear and read the slot: 1, 1, the value. A tag other than 0 is
 * refused (QEL_ERR_RESOURCE_TAG): 0, 0 and 0. */
QEL_EXPORT int addResource(__sResourcesTag tag, intptr_t value);
QEL_EXPORT int delResource(__sResourcesTag tag);
QEL_EXPORT intptr_t getResource(__sResourcesTag tag);

/* ---- Search history ---------------------------------------------------------- */

/* Size of the text of a history record, its terminating NUL included. */
#define QEL_HISTORY_TEXT_SIZE 2048
#define QEL_ERR_HISTORY_NOT_KEPT 0x50042L  /* the history keeps no query texts */

/* One entry of the environment's search history. */
typedef struct sHISTORYtag {
    int32_t kind;                        /* 1 for a search */
    int32_t number;                      /* 1-based entry number */
    char text[QEL_HISTORY_TEXT_SIZE];    /* the query text, cut to fit, NUL-terminated */
    int32_t keep;                        /* 1 when the entry keeps its hits */
    int32_t hits;                        /* the entry's hit count */
    iDB* database;                       /* the entry's database, or null */
} sHISTORYtag;

/* The number of entries. */
QEL_EXPORT long sNumHistory(QelEnvironment* env);
/* Moves the history position (origin 0 start, 1 current, 2 end): 1 when it
 * now designates an entry, else 0 (a refused move: message 1167). */
QEL_EXPORT int sSeekHistory(QelEnvironment* env, long origin, long offset);
/* The history position: 0-based, position p designates entry p + 1. */
QEL_EXPORT long sTellHistory(QelEnvironment* env);
/* Fills the record from the entry at the position and moves on: 1, or 0 at
 * the end or when the entry's text cannot be read. */
QEL_EXPORT int sGetHistory(QelEnvironment* env, sHISTORYtag* record);
/* Writes the history to a new file / adds the entries of a saved file after
 * the present ones: 1, or 0. A file that is foreign, of another version,
 * damaged or cut short adds nothing. */
QEL_EXPORT int sSaveHistory(QelEnvironment* env, const char* fileName);
QEL_EXPORT int sRestoreHistory(QelEnvironment* env, const char* fileName);
/* Removes every entry and their texts: 1. */
QEL_EXPORT int sClearHistory(QelEnvironment* env);
/* Drops the hits of entry number (1-based), keeping its text and hit count:
 * 1, or 0 (no such entry: message 1792). */
QEL_EXPORT int sFreeHitsHistory(QelEnvironment* env, long number);

/* ---- Database list --------------------------------------------------------- */

/* The status record of a database (sOpenDB, sCreateDB, sGetStatDB, sGetDBL,
 * sFindDBL). Layout on this platform (LP64, no padding inside but at the
 * end): offset 0 db (pointer), 8 errHandler (pointer), 16 name[100], 116
 * path[240], then int32_t fields: 356 reserved (0), 360 numDocuments, 364
 * constant (255), 368 stemIndex, 372 autoStem, 376 accessList, 380 isOpen,
 * 384 hideLabels, 388 exactSize; 392 locale1[30], 422 locale2[30], 452
 * locale3[30]; 2 bytes padding; 488 bytes. Every text is NUL-terminated
 * within its field; the library reads at most the field's size of a text,
 * and a locale text of more than 29 bytes is cut to 29. */
typedef struct sDBSTATUStag {
    iDB* db;                /* the database handle */
    void* errHandler;       /* the database's message sink (opaque) */
    char name[100];         /* the database name */
    char path[240];         /* directory and file-name stem of its files */
    int32_t reserved;       /* 0 */
    int32_t numDocuments;   /* documents (the last count seen when closed) */
    int32_t constant;       /* 255 */
    int32_t stemIndex;      /* the index holds stemmed words (read by sCreateDB) */
    int32_t autoStem;       /* query terms stemmed by default (sModDB) */
    int32_t accessList;     /* the database has an access list */
    int32_t isOpen;         /* 1 unless the handle is closed */
    int32_t hideLabels;     /* labels hidden (read by sCreateDB and sModDB) */
    int32_t exactSize;      /* exact-size page stores (read by sCreateDB) */
    char locale1[30];       /* the language system's locale strings; an */
    char locale2[30];       /* empty one is left out at sCreateDB */
    char locale3[30];
} sDBSTATUStag;

/* The cursor over the environment's list: origin 0 start, 1 current, 2 end.
 * 1 when the new position lies inside the list, else 0. */
QEL_EXPORT int sSeekDBL(QelEnvironment* env, long offset, long origin);
/* The member at the cursor: its name (cut to 99 bytes), its path (cut to 239)
 * and 1 in *open when it is open; the cursor moves on. 1, or 0 at the end. */
QEL_EXPORT int sGetNameDBL(QelEnvironment* env, char name[100], char path[240], long* open);
/* Finds a member by name ignoring case, fills the status record when one is
 * given (as sGetStatDB) and puts the cursor behind it: 1, or 0. */
QEL_EXPORT int sFindDBL(QelEnvironment* env, const char* name, sDBSTATUStag* status);
/* The member at the cursor into the status record (as sGetStatDB); the cursor
 * moves on. 1, or 0 at the end. */
QEL_EXPORT int sGetDBL(QelEnvironment* env, sDBSTATUStag* status);
/* The cursor, or -1 for an empty list; the number of members. */
QEL_EXPORT long sTellDBL(QelEnvironment* env);
QEL_EXPORT long sNumDBL(QelEnvironment* env);
/* Takes a closed member out of the list (found ignoring case): 1, or 0
 * (none, or open: warning 327747). Its handle stays valid until sQuit. */
QEL_EXPORT int sDelDBL(QelEnvironment* env, const char* name);
/* Registers a database without opening it; path null: the name; defFile
 * null: none. 1, or 0 (a name already listed, ignoring case). */
QEL_EXPORT int sAddDBL(QelEnvironment* env, const char* name, const char* path, const char* defFile);
/* Appends a database handle of this environment (one taken out before): 1
 * or 0. Takes the member of the handle's name out of the list (its handle
 * stays valid until sQuit): 1, or 0. */
QEL_EXPORT int sAddDBHandleDBL(QelEnvironment* env, iDB* db);
QEL_EXPORT int sDelDBHandleDBL(QelEnvironment* env, iDB* db);
/* Writes the list file: 1, or 0 (message 2827; a member whose line would be
 * over 255 characters is refused with QEL_ERR_DBL_LINE_LONG and the file is
 * left as it was). Quote characters inside a quoted text are doubled, so
 * every name and path reads back. */
QEL_EXPORT int sWriteDBL(QelEnvironment* env);

/* ---- Databases ------------------------------------------------------------- */

/* Messages of the database calls. */
#define QEL_ERR_DB_NOT_LIVE 0x5EA01L       /* a handle that is no live database; %1 the call */
#define QEL_ERR_TRANS_NOT_LIVE 0x5EA02L    /* a handle that is no live transaction; %1 the call */
#define QEL_ERR_DB_BUSY_COMMITTING 0x5EA03L /* a read met a commit under way too long: try again; %1 the database */

/* Opens a listed database (name found ignoring case): mode 0 for reading, 1
 * for update; identity is what its access list must admit (null when it has
 * none). Fills the status record: 1, or 0. A null name and identity put the
 * environment (the virtual database over all) into status->db and answer 1. */
QEL_EXPORT int sOpenDB(QelEnvironment* env, const char* name, const char* identity, long mode,
                       sDBSTATUStag* status);
/* Creates the database that status names (name, path, stemIndex, hideLabels,
 * exactSize, locale1..3), lists it and leaves it open for update after its
 * first commit: 1 with the record filled, or 0 with nothing left behind (a
 * name already listed, ignoring case, is refused). */
QEL_EXPORT int sCreateDB(QelEnvironment* env, const char* identity, sDBSTATUStag* status);
/* Fills the status record: 1, or 0 (the settings unreadable: the fields of
 * the handle are written, the flags and locale texts not). */
QEL_EXPORT int sGetStatDB(iDB* db, sDBSTATUStag* status);
/* Takes autoStem (0 or 1) and hideLabels from the record into the
 * database's settings, stored at the next commit of an update: 1 or 0. */
QEL_EXPORT int sModDB(iDB* db, sDBSTATUStag* status);
/* Closes the database: 1, or 0 (inside a transaction). The environment
 * handle (the virtual database) answers 1. */
QEL_EXPORT int sCloseDB(iDB* db);
/* Deletes the files of a closed listed database: 1, or 0 (open: warning
 * 327747). The database stays listed. */
QEL_EXPORT int sDelIndexDB(QelEnvironment* env, const char* name);

/* A transaction, made by sStartTransDB and freed by a successful
 * sCommitTransDB or by sAbortTransDB. Layout: offset 0 db (pointer), 8 code,
 * 12 state, 16 phase (int32_t); 24 bytes.
 *   code   1000 no failure, 1001 after a failure (1002, 1003: record calls)
 *   state  0 usable, 2 failed: only sAbortTransDB and sStatTransDB remain
 *   phase  0 started, 1 buffered postings written, 2 ready for commit */
typedef struct sTRANSACTIONtag {
    iDB* db;
    int32_t code;
    int32_t state;
    int32_t phase;
} sTRANSACTIONtag;

/* Transaction statistics: six int32_t words, 24 bytes: offset 0 code and 4
 * state (sStatTransDB only), 8 words indexed for added records, 12 words
 * processed for removed records, 16 records added, 20 records removed. */
typedef struct sTRANSSTATtag {
    int32_t code;
    int32_t state;
    int32_t wordsAdded;
    int32_t wordsRemoved;
    int32_t recordsAdded;
    int32_t recordsRemoved;
} sTRANSSTATtag;

/* Starts a transaction: mode 1 update, 0 read. The new handle, or null with
 * *startCode 0 failed, 2 a store of the database is busy (another writer), 3
 * an interrupted update needs sRecoverAbortDB or sRecoverCommitDB. */
QEL_EXPORT sTRANSACTIONtag* sStartTransDB(iDB* db, long mode, long* startCode);
/* Writes buffered postings (and, with system string 46 "Y", readies the
 * commit): positive, or 0 (the handle fails: code 1001, state 2). */
QEL_EXPORT long sProcessTransDB(sTRANSACTIONtag* trans);
/* Readies every file for commit: positive, or 0 (the handle fails). */
QEL_EXPORT long sReadyCommitTransDB(sTRANSACTIONtag* trans);
/* Commits a readied transaction (phase 2) and frees the handle: positive.
 * 0 before phase 2 (nothing changes) or when the commit fails (the handle
 * fails and must be aborted). stats may be null; else words 2 to 5 are filled. */
QEL_EXPORT long sCommitTransDB(sTRANSACTIONtag* trans, sTRANSSTATtag* stats);
/* Aborts and frees the handle (also when the abort fails): positive, or 0. */
QEL_EXPORT long sAbortTransDB(sTRANSACTIONtag* trans);
/* Fills all six words (stats may be null): 1. */
QEL_EXPORT long sStatTransDB(sTRANSACTIONtag* trans, sTRANSSTATtag* stats);
/* Recovers an interrupted update by rolling back, or forward: 1 or 0. */
QEL_EXPORT long sRecoverAbortDB(iDB* db);
QEL_EXPORT long sRecoverCommitDB(iDB* db);

/* Words as the database's language system sees them. The scanning calls
 * take the next word (sScanWordDB: canonized, stop words kept) or index
 * term (sScanTermDB: stop words left out, stemmed and decompounded as the
 * index is) of text from *position, write each word followed by the
 * language's terminator into out (never more than outSize bytes), and set
 * *outLength and *position: 1. 0 at the end of the text, or when out is too
 * small (then *outLength is minus the bytes needed and *position stays). */
QEL_EXPORT int sScanWordDB(iDB* db, const char* text, long textLength, long* position, char* out,
                           long outSize, long* outLength);
QEL_EXPORT int sScanTermDB(iDB* db, const char* text, long textLength, long* position, char* out,
                           long outSize, long* outLength);
/* 1 when the length bytes of word are a stop word of the database, else 0. */
QEL_EXPORT int sStopWordDB(iDB* db, const char* word, long length);
/* Canonizes the *length bytes of word (a buffer of size bytes) in place:
 * 0 with *length the new length; 1 on failure, with *length minus the
 * length needed when it does not fit in size (word unchanged). */
QEL_EXPORT int sCanonizeWordDB(iDB* db, char* word, long size, long* length);

/* ---- Hierarchies ------------------------------------------------------------ */
/*
 * A hierarchy is a tree of labelled nodes over the documents of a database,
 * like a table of contents: each node has a text and a range of document
 * numbers. It is kept in a file of its own; a database whose path followed
 * by ".hir" names an existing file opens that one with the database and
 * keeps it. File names given to these calls are files of the database's
 * folder: a name that is absolute or has a ".." part is refused (warning
 * QEL_WARN_FILE_OUTSIDE_FOLDER). Levels count from 1 (the top). The
 * database argument is a database handle; the environment is refused.
 */
#define QEL_WARN_FILE_OUTSIDE_FOLDER 0x5e900L /* %1 the file, %2 the database */

/* Filled by sOpenHeirDB: the handle, its name, the number of nodes. */
typedef struct sHEIRtag {
    QelHeirHandle* handle;
    char name[100];
    int32_t nodeCount;
} sHEIRtag;

/* Filled by sFindHeirListMDB and sStatHeirMDB: the name and the format's
 * constants (7 levels shown by a header, 3 fields, text size 147). */
typedef struct sHEIRSTATtag {
    char name[100];
    int16_t levelCount;
    int16_t fieldCount;
    int32_t textSize;
} sHEIRSTATtag;

/* Builds a hierarchy file from a source text (one node per line: the level
 * as one digit, then the text in its columns: Text 0-131, first document
 * 132-138, last document 139-145, continuation mark 146). The number of
 * nodes written, or -1 (internal messages 2865, 2866, 2867). */
QEL_EXPORT long sCreateHeirDB(iDB* db, const char* source, const char* heirName);
/* Opens a hierarchy for reading and fills the record: 1, or 0. A null name,
 * or the name of the database's own hierarchy, gives that one (0 when the
 * database has none). */
QEL_EXPORT int sOpenHeirDB(iDB* db, const char* name, sHEIRtag* record);
/* Closes a handle of sOpenHeirDB: 1, or 0 (a handle that is not live; 1148
 * when the file fails to close). The database's own hierarchy stays open. */
QEL_EXPORT int sCloseHeirDB(QelHeirHandle* handle);
/* The current node of the level: its text (131 bytes and a NUL; text holds
 * 132 bytes or is null) and its document range. 1, or 0 when the level has
 * no current node. sGetSibHeirDB then moves the level to the next sibling. */
QEL_EXPORT int sFetchSibHeirDB(QelHeirHandle* handle, long level, char* text, long* start, long* end);
QEL_EXPORT int sGetSibHeirDB(QelHeirHandle* handle, long level, char* text, long* start, long* end);
/* origin 0: the count-th sibling from the first child of the current node
 * of the level above (the first top node for level 1); origin 1 with count
 * 1: the next sibling. 1 when positioned, else 0 (the level and the deeper
 * ones then have no current node). */
QEL_EXPORT int sSeekSibHeirDB(QelHeirHandle* handle, long level, long origin, long count);
/* The current node of the level; 0 for none and for a level outside the
 * tree. */
QEL_EXPORT long sTellAbsHeirDB(QelHeirHandle* handle, long level);
/* Finds the node path holding the document and makes it current: the level
 * of a node whose range is the document alone, or one below the deepest
 * node holding it; 0 when no node holds it. */
QEL_EXPORT long sFindHeirDB(QelHeirHandle* handle, long document);
/* Makes the node and its ancestors current: the node's level, 0 on failure. */
QEL_EXPORT long sSetCurrentHeirDB(QelHeirHandle* handle, long node);
/* Fill the descriptor: 1 (0 for a null record or a handle not live). */
QEL_EXPORT int sFindHeirListMDB(iDB* db, const char* name, sHEIRSTATtag* stat);
QEL_EXPORT int sStatHeirMDB(QelHeirHandle* handle, sHEIRSTATtag* stat);

/* ---- Search domains ----------------------------------------------------------- */
/*
 * The ranges of document numbers every search on an open database is
 * restricted to, taken from hierarchy nodes. An empty domain restricts
 * nothing. 0 (or -1) for a database that is not open or not live.
 */
/* A domain that admits no document: 1. */
QEL_EXPORT int sSetDomainNullDB(iDB* db);
/* No restriction: 1. */
QEL_EXPORT int sSetDomainAllDB(iDB* db);
/* Adds the range of the current node of the level: the node's number, or
 * -1 (no current node, no memory; the domain unchanged). */
QEL_EXPORT long sAddCurToDomainDB(iDB* db, QelHeirHandle* handle, long level);
/* Removes every entry of the node: 1. */
QEL_EXPORT int sDelFromDomainDB(iDB* db, long clientValue, long node);
/* Keeps a copy of the domain, and brings it back (the copy stays): 1, or 0
 * when the copy could not be made. */
QEL_EXPORT int sSaveDomainDB(iDB* db);
QEL_EXPORT int sRestoreDomainDB(iDB* db);

/* ---- Document headers -------------------------------------------------------- */
/*
 * The header of a document, line by line, by the database's header setting
 * (kind 0 the node path in a hierarchy, 1 the title, 2 the container key, 3
 * a record of a header file). Every line is NUL-terminated within the
 * capacity. A database without a header provider answers 0 to each call
 * (messages 139 and 140 to the warning callback).
 */
/* Starts the header of the document: 1, or 0. */
QEL_EXPORT int sSeekToDocHdrDB(iDB* db, long document);
/* The next line: 0 or more for a line (the title kind: its field number), -1
 * at the end. */
QEL_EXPORT long sGetDocHdrLineDB(iDB* db, long clientValue, char* buffer, long capacity);
/* Ends the current header: 1. */
QEL_EXPORT int sCloseDocHdrDB(iDB* db);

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

/* ---- Search, hits and search results ------------------------------------- */
/*
 * A search runs a query text on one database, or, when the environment
 * handle is passed as the database (sOpenDB with a null name gives it), on
 * every open database of the environment's list. Each database searched
 * then holds the new result as its current result, which the hit calls
 * read: on the environment handle they read the databases' hits merged into
 * one sequence in sort order (on equal sort values the earlier database of
 * the list first). Searches on a database that has no transaction open run
 * in a read transaction of their own, which sees the last committed state
 * whole, even while another process commits.
 *
 * Results are reference-counted. The current-result slot of a database, the
 * search history (one per entry) and the client hold references; a client
 * holds one for every handle sCreateSearchResultDB or sGetSearchResultDB
 * gives it, until it gives each back with sFreeSearchResultDB. A handle
 * given back as often as it was given is no longer live and is refused.
 */

/* Results of the search calls. */
#define QEL_ERR_SEARCH_FAILED 0x50045L        /* a database's search failed; %1 its name */
#define QEL_ERR_SEARCH_NOTHING_QUEUED 0x50044L /* a queued search found no open database */
#define QEL_ERR_SEARCH_BAD_HANDLE 0x5F000L    /* a search-result handle that is not live; %1 the call */
#define QEL_ERR_SEARCH_FOREIGN_RESULT 0x5F001L /* a result of another database; %1 call, %2 database */
#define QEL_ERR_SEARCH_NO_RESULT 0x5F002L     /* the database has no current result; %1 call, %2 database */
#define QEL_ERR_SORT_STATE_SMALL 0x5F003L     /* the arrays of a sort state were too small */

#ifdef __cplusplus
class QelHistoryResult;
#else
typedef struct QelHistoryResult QelHistoryResult;
#endif

/* Search options of sSearchWithContextDB: seven int32_t words, 28 bytes
 * (offsets 0, 4, ... 24). -1 in any word keeps its default; a null record
 * is all -1.
 *   defaultOperator  -1, 0 and, 1 or, 2 w/, 3 near/, 4 same/ (default: the
 *                    database's)
 *   hitLimit         -1 or >= 1: most hits the run may produce (system string 220)
 *   minimumScore     >= -1: rows scoring below it are left out; 0 takes all (195)
 *   maximumRows      -1 or >= 1: the result stops after this many rows (196)
 *   rankByScore      -1, 0, 1: 1 rows by score then document, both descending;
 *                    0 by document descending (default 1)
 *   universalList    -1, 0, 1: only documents of the universal list (84)
 *   extraColumn      -1, 0, 1: a third, unstored column -3 (126) */
typedef struct sSEARCHCONTEXTtag {
    int32_t defaultOperator;
    int32_t hitLimit;
    int32_t minimumScore;
    int32_t maximumRows;
    int32_t rankByScore;
    int32_t universalList;
    int32_t extraColumn;
} sSEARCHCONTEXTtag;

/* How a search over the environment handle goes: offset 0 workers, 4
 * continueOnError, 8 failed (pointer), 16 capacity; 24 bytes. A null record
 * means workers -1, continueOnError 1 and no failed array.
 *   workers          -1 or 0 the members one after the other in list order;
 *                    1 or more through a queue, the largest member first
 *   continueOnError  -1 or 1 a failing member does not stop the search; 0 it does
 *   failed           null, or capacity slots that receive the members that
 *                    failed or were not searched, then a null when room is left */
typedef struct sMULTIDBtag {
    int32_t workers;
    int32_t continueOnError;
    iDB** failed;
    int32_t capacity;
} sMULTIDBtag;

/* One hit of sGetNSearchResultDB: offset 0 db (pointer), 8 score, 12
 * document (int32_t); 16 bytes. */
typedef struct sSEARCHHITtag {
    iDB* db;
    int32_t score;
    int32_t document;
} sSEARCHHITtag;

/* A result's layout and order (sResortSearchDB reads sortKeyCount,
 * sortKeys and directions; sGetSortStateDB fills it): offset 0
 * columnCount, 4 unstoredCount, 8 columns, 16 sortKeyCount, 24 sortKeys,
 * 32 directions; 40 bytes. Counts are int32_t, the arrays the caller's
 * int32_t arrays. Column ids: a field number, -1 document, -2 score, -3 an
 * unstored column; directions 0 ascending, 1 descending. At most 9 keys. */
typedef struct sSORTSPECtag {
    int32_t columnCount;   /* in: capacity of columns; out: the table's count */
    int32_t unstoredCount; /* not touched */
    int32_t* columns;
    int32_t sortKeyCount;  /* in: capacity of sortKeys and directions; out: the count */
    int32_t* sortKeys;
    int32_t* directions;
} sSORTSPECtag;

/* One compact hit of sDwnLdHitsDB: offset 0 document, 4 the value 1
 * (int32_t), 8 score (int16_t: the low half of the row's score), 2 bytes
 * written as 0; 12 bytes. */
typedef struct sDWNLDHITtag {
    int32_t document;
    int32_t one;
    int16_t score;
    int16_t unused;
} sDWNLDHITtag;

/* The two ranking procedures of a database (its weight and row
 * procedures). The weight procedure fills table[1..k] from a term's
 * document frequency and returns k (at most 99); the row procedure rewrites
 * word 0 (the score) of rowCount rows of parameters[11] words each. The
 * parameter block: twelve int32_t words then the database (pointer). */
typedef int32_t (*sWEIGHTPROC)(int32_t documentFrequency, int32_t* table, const void* parameters);
typedef void (*sROWPROC)(int32_t* rows, int32_t rowCount, const void* parameters);

/* Runs the query: the number of hits (the sum over the databases searched),
 * or -1 (a null or empty query, or a failed search: warning
 * QEL_ERR_SEARCH_FAILED; an empty query leaves no current result). */
QEL_EXPORT long sSearchDB(iDB* db, const char* query, long rankByScore);
/* As sSearchDB with options (null: defaults) and, for the environment
 * handle, how the members are searched (null: defaults). A value outside
 * the records' ranges gives -1 at once. Over the environment handle the
 * result is the sum when every member succeeded, or when one did and
 * continueOnError is not 0; else -1. No members: 0. */
QEL_EXPORT long sSearchWithContextDB(iDB* db, const char* query, const sSEARCHCONTEXTtag* options,
                                     const sMULTIDBtag* multi);
/* Drops the current result (of every open member for the environment): 1. */
QEL_EXPORT int sClearSearchDB(iDB* db);
/* Saves the current result to the file (relative names in the database's
 * folder; the environment handle: each open member to the same name in its
 * own folder); an earlier file is replaced only once the new one is whole:
 * 1 when every database saved, else 0 (no current result: 0). */
QEL_EXPORT int sSaveSearchDB(iDB* db, const char* fileName);
/* Makes a saved result the current one (a relative name is looked for in
 * the database's folder, then the library's): its row count (the sum over
 * the open members), 0 when no result could be made of it, -1 on failure. */
QEL_EXPORT long sRestoreSearchDB(iDB* db, const char* fileName);
/* Runs the query into a new result that is not made current (the
 * database's current result is dropped): a handle holding one reference
 * for the caller, or null (also for the environment handle). */
QEL_EXPORT QelHistoryResult* sCreateSearchResultDB(iDB* db, const char* query, long rankByScore);
/* The database of a live handle; null otherwise. */
QEL_EXPORT iDB* sSearchResult2DBHandle(QelHistoryResult* result);
/* Makes a live handle of the database's results its current result (null:
 * none); the database takes a reference of its own, the caller keeps
 * hers. 1; 0 for a handle that is not live or of another database. A null
 * db: nothing, 1. */
QEL_EXPORT int sSetSearchResultDB(iDB* db, QelHistoryResult* result);
/* Stores the current result in *result (null when there is none or db is
 * null): 1. A handle stored holds a reference for the caller, to be given
 * back with sFreeSearchResultDB. */
QEL_EXPORT int sGetSearchResultDB(iDB* db, QelHistoryResult** result);
/* The row count of a live handle; -1 for a null handle or one without hits. */
QEL_EXPORT long sNumSearchResultDB(QelHistoryResult* result);
/* Fills up to n items from rows first, first + 1, ... (0-based) in sort
 * order: the number filled. */
QEL_EXPORT long sGetNSearchResultDB(QelHistoryResult* result, long first, sSEARCHHITtag* items, long n);
/* Gives one reference of a handle back: 1 (null: nothing, 1); 0 for a
 * handle that is not live. */
QEL_EXPORT int sFreeSearchResultDB(QelHistoryResult* result);

/* The hits of the current result. A row is the table's stored columns as
 * int32_t words: after a search score and document (sGetSortStateDB tells
 * the layout). The cursor is the 0-based index of the next row to read. */
/* The number of rows (the merged count for the environment); 0 without a result. */
QEL_EXPORT long sGetNumHitsDB(iDB* db);
/* Moves the cursor (origin 0 start, 1 cursor, 2 end: count - offset - 1):
 * 1 when it now designates a hit, else 0 (a refused move: message 1155). */
QEL_EXPORT int sSeekToHitNumDB(iDB* db, long origin, long offset);
/* The cursor; -1 without a result or rows, or at the end (the environment:
 * the merged position). */
QEL_EXPORT long sTellHitDB(iDB* db);
/* Copies the next row into row and advances: the database holding the row,
 * or null at the end. row must hold as many words as the table has stored
 * columns; sGetResultsNDB copies at most capacity words of it. */
QEL_EXPORT iDB* sGetResultsDB(iDB* db, int32_t* row);
QEL_EXPORT iDB* sGetResultsNDB(iDB* db, int32_t* row, long capacity);
/* As sGetResultsDB, storing only the row's document (0 at the end). */
QEL_EXPORT iDB* sGetHitDocidDB(iDB* db, long* document);
/* The scores of the first n hits (sBarAtDB on the environment: from the
 * merged position on) into values: their number. The cursor stays. */
QEL_EXPORT long sBarDB(iDB* db, long* values, long n);
QEL_EXPORT long sBarAtDB(iDB* db, long* values, long n);
/* Exchanges rows a and b (1-based): 1, or 0 (message 1948; the environment
 * handle: message 1810). */
QEL_EXPORT int sSwapHitsDB(iDB* db, long a, long b);
/* Installs new sort keys (the environment: on the first open member's
 * result): 1, or 0 when the table refuses them. */
QEL_EXPORT int sResortSearchDB(iDB* db, const sSORTSPECtag* spec);
/* Fills the layout: 1, or 0 when an array was too small (what fits is
 * copied, the counts are the table's). */
QEL_EXPORT int sGetSortStateDB(iDB* db, sSORTSPECtag* spec);
/* Sorts the rows up to row (0-based) into order (the environment: each open
 * member's result): 1, or 0 when a table could not be sorted that far (the
 * reason is reported). */
QEL_EXPORT int sSortSearchDB(iDB* db, long row);
/* Keeps only the first n rows in sort order: 1. */
QEL_EXPORT int sTruncateSearchDB(iDB* db, long n);
/* Installs the client's ranking procedures for the database's next
 * searches (null: the built-in one; the environment: its first open
 * member). They hold until the database closes. 1. */
QEL_EXPORT int sSetScoreProcDB(iDB* db, sWEIGHTPROC weight, sROWPROC row);
/* Copies up to n rows of the current result in stored order, unsorted: the
 * number of items filled (0 without a result). */
QEL_EXPORT long sDwnLdHitsDB(iDB* db, sDWNLDHITtag* items, long n);
/* Lets the current result keep its hits in the search history when it
 * stops being current: 1, or 0 (no current result, or searches go to no
 * history). */
QEL_EXPORT int sSaveAsHitsDB(iDB* db);
/* Adds an entry to the history from the record's kind, text and database
 * (which must be live): the new entry's number, or 0. */
QEL_EXPORT long sAddHistory(QelEnvironment* env, const sHISTORYtag* record);
/* Replaces kind, text and database of entry record->number: 1, or 0 (no
 * such entry: messages 1792 and 1798). */
QEL_EXPORT int sUpdHistory(QelEnvironment* env, const sHISTORYtag* record);

/* ---- Sorting hits by field texts ------------------------------------------ */
/*
 * Reorders hits by the texts of named fields of their documents: the
 * current results of a database, or of every open member of the
 * environment handle (one order across them all), or the results of a set
 * of search-result handles. fields is a list of field names (separated by
 * blanks, commas, tabs or line ends; names that are no field are reported
 * and passed over); directions holds n flags, one for each name in its
 * order: 1 descending, anything else ascending; n is 1 to 37 and at least
 * the number of fields the list names.
 *
 * The first 220 bytes of a field's sort key count: its lines' texts without
 * the blanks around them and their line ends, canonized and turned into
 * sort keys by the language system of the first database, one after
 * another. A document without the
 * field comes after those that have it, in either direction; the next field
 * decides between equal keys, then the database and the document number.
 * Afterwards each table holds its own documents in that order with scores
 * descending from the number of hits of the call down to 1 across all the
 * tables, is sorted by pseudo-field -4 descending (a name of the score
 * column), so sorting it by score again keeps the order, and its cursor is
 * at 0. The records are sorted on disk through a scratch file in the
 * library's temporary directory, removed on every way out; the environment's
 * interrupt callback can stop the sort, and on any failure the hits stay
 * as they were.
 *
 * Both answer the number of hits that had key data (a field present with
 * text); 0 when there were no hits (system string 268 as a warning) or no
 * hit had key data (nothing is reordered); -1 on failure: an empty list
 * (system string 285), an interrupt, a document that cannot be read
 * (message 1709), a scratch-file failure (messages 4309 to 4316, 1710 to
 * 1713), or QEL_ERR_SORT_FIELDS, QEL_ERR_SORT_NAMES and, for the handles,
 * QEL_ERR_SEARCH_BAD_HANDLE, QEL_ERR_SORT_SAME_RESULT and
 * QEL_ERR_SORT_RESULT_CLOSED. The sort is not re-entrant: one runs at a time
 * per process.
 */
#define QEL_ERR_SORT_FIELDS 0x5F900L        /* n outside 1 to 37, or no directions; %1 call, %2 n */
#define QEL_ERR_SORT_NAMES 0x5F901L         /* more names than n; %1 call, %2 names, %3 n */
#define QEL_ERR_SORT_SAME_RESULT 0x5F902L   /* a handle given twice; %1 call */
#define QEL_ERR_SORT_RESULT_CLOSED 0x5F903L /* a handle's database is not open; %1 call, %2 database */

QEL_EXPORT long sSortHitsByFieldsDB(iDB* db, const char* fields, const long* directions, long n);
/* The same over count live handles (of open databases, each given once). */
QEL_EXPORT long sSortSearchResultByFieldsDB(QelHistoryResult** results, long count, const char* fields,
                                            const long* directions, long n);

/* ---- Persisted search results ------------------------------------------------ */
/*
 * Search results that live on their own, apart from a database's current
 * result and its history (neither is touched by these calls): made by a
 * query, saved to a file, opened again (in this or another process) and
 * read through iterators. A result handle holds one reference of its
 * result until sSrFree; an iterator holds the result's hits itself, so it
 * stays usable after the last handle of its result is freed. Handles of
 * both kinds are checked against registries of live handles: a freed,
 * foreign or made-up one is refused (QEL_ERR_SEARCH_BAD_HANDLE,
 * QEL_ERR_PDB_BAD_ITERATOR) and never followed. sQuit frees the handles of
 * its databases still held.
 *
 * Answers: 0 for success, else the number of the message that tells why
 * (it was reported through the warning callback; a system error without a
 * number of its own answers QEL_ERR_INTERNAL), or a status number
 * (QEL_PDB_END, and 1 of sDbCreateSearchResult), which is not reported.
 *
 * The file is a saved hit table, the form sSaveSearchDB writes, whose
 * header carries the query text, the creation time of the database's index
 * store (which tells the database apart: a file from another database is
 * refused) and the database's commit stamp when the query ran. A save
 * writes a new file beside the target and renames it over it, so a failed
 * save leaves an earlier file as it was.
 */
#define QEL_PDB_END 348233L                /* sHliGetItem: no item left (a status, not reported) */
#define QEL_ERR_PDB_NO_TABLE 348223L       /* the query gave no hits table; %1 the query */
#define QEL_ERR_PDB_NO_HITS 348229L        /* sSrCreateIter on a result without hits */
#define QEL_ERR_PDB_NO_ITERATOR 348230L    /* the iterator could not be made */
#define QEL_ERR_PDB_ITEM_UNREAD 348231L    /* an item could not be read (the cause: 348232, position) */
#define QEL_ERR_PDB_BAD_ITERATOR 0x5FA00L  /* an iterator handle that is not live; %1 the call */
#define QEL_ERR_PDB_OTHER_DATABASE 0x5FA01L /* a result file of another database; %1 file, %2 database */
#define QEL_ERR_PDB_MISSING 0x5FA02L       /* a null pointer for an argument or answer; %1 call, %2 which */
#define QEL_ERR_PDB_NOT_OPEN 0x5FA03L      /* the database is not open; %1 the call, %2 the database */

#ifdef __cplusplus
struct QelSearchResultHandle;
class QelHitListIterator;
#else
typedef struct QelSearchResultHandle QelSearchResultHandle;
typedef struct QelHitListIterator QelHitListIterator;
#endif

/* One item of a hit list: offset 0 db (pointer), 8 document, 12 score
 * (int32_t); 16 bytes. */
typedef struct sHLIITEMtag {
    iDB* db;
    int32_t document;
    int32_t score;
} sHLIITEMtag;

/* The database's commit stamp now into *stamp (may be null): 0; 1 (stamp
 * 0) when the database has no open page store. */
QEL_EXPORT long sDbLatestTimeStamp(iDB* db, long* stamp);
/* Runs the query on the open database (in its latest committed state, or
 * in the transaction open on the handle) into a new result: 0 and the handle in *out; 1 when
 * no read transaction could be started (internal message 1814); else the
 * message's number (QEL_ERR_PDB_NO_TABLE for a query that gives no
 * hits table, an empty one among them). rankFlag nonzero: items by score
 * then document, both descending; 0: by document descending. */
QEL_EXPORT QEL_NODISCARD long sDbCreateSearchResult(iDB* db, const char* query, long rankFlag,
                                                    QelSearchResultHandle** out);
/* Opens a saved result (a relative name is looked for in the database's
 * folder, then the library's): a new handle, or null with the message in
 * *status (reported instead when status is null), nothing made: a file not
 * found (364544), a database not open (QEL_ERR_PDB_NOT_OPEN), not a
 * saved hit table (0x6000a, 0x6000b), damaged or cut short (0x6000c), or of
 * another database (QEL_ERR_PDB_OTHER_DATABASE). Its items come in the
 * order of the result that was saved. */
QEL_EXPORT QelSearchResultHandle* sDbRestoreSearchResult(iDB* db, const char* fileName, VekMsg** status);
/* Frees the handle and gives its reference back (null: nothing): 0. */
QEL_EXPORT long sSrFree(QelSearchResultHandle* result);
/* The number of hits into *count: 0. */
QEL_EXPORT long sSrNum(QelSearchResultHandle* result, long* count);
/* Saves the result to the file (a relative name in the database's folder):
 * 0, or the message's number; an earlier file stays as it was on failure. */
QEL_EXPORT QEL_NODISCARD long sSrSave(QelSearchResultHandle* result, const char* fileName);
/* The commit stamp of the database when the query ran, and the creation
 * time of its index store (seconds since 1970); 0 without hits and for a
 * handle that is not live. */
QEL_EXPORT long sSrModTime(QelSearchResultHandle* result);
QEL_EXPORT long sSrCreateTime(QelSearchResultHandle* result);
/* Puts the query text into the text handle: 1, else 0. */
QEL_EXPORT int sSrText(QelSearchResultHandle* result, QelTextHandle* text);
/* A new iterator at the first item into *out: 0, or the message's number. */
QEL_EXPORT QEL_NODISCARD long sSrCreateIter(QelSearchResultHandle* result, QelHitListIterator** out);
/* The item at the iterator's position, then the position advances: 0;
 * QEL_PDB_END at the end (the item untouched). */
QEL_EXPORT QEL_NODISCARD long sHliGetItem(QelHitListIterator* iterator, sHLIITEMtag* item);
/* Moves to the origin's position (0 the first item, 2 the end, any other
 * the current position) plus offset, held between 0 and the count: 0. */
QEL_EXPORT long sHliSeekItem(QelHitListIterator* iterator, long origin, long offset);
/* The position (0-based; the count at the end) into *position: 0. */
QEL_EXPORT long sHliTellItem(QelHitListIterator* iterator, long* position);
/* The number of items into *count: 0. */
QEL_EXPORT long sHliNum(QelHitListIterator* iterator, long* count);
/* Frees the iterator (null: nothing): 0. */
QEL_EXPORT long sHliFree(QelHitListIterator* iterator);

/* ---- Document access -------------------------------------------------------- */
/*
 * One document of a database at a time is the database's current document:
 * sSeekToDocDB (or sSeekToWithStorageKeysDocDB) opens it for display and
 * reads it line by line from its first line; a new open, sCloseDocDB and
 * sCloseDB release it. The line calls (sGetDocLineDB to sJmpDocDB) need a
 * current document: without one they answer their failure value after the
 * warning QEL_ERR_NO_CURRENT_DOC. Line numbers count from 0; a line is the
 * bytes up to and including its line feed. The clientValue argument of the
 * line calls is only carried by the call traces.
 */
#define QEL_ERR_NO_CURRENT_DOC 0x5F101L   /* %1 the call, %2 the database */
#define QEL_ERR_FIND_PATTERN 0x5F102L     /* %1 the pattern's length in bytes */
#define QEL_ERR_DOC_BUFFER 0x5F103L       /* %1 the call, %2 the capacity */
#define QEL_ERR_CNTNR_NAME 0x5F104L       /* %1 the call, %2 the name's length */

/* The current document, filled by the two open calls. Layout (704 bytes):
 * offset 0 docid (int32_t; 0 when opened by storage keys), 4 classKey[100],
 * 104 appKey[100], 204 containerKey[240] (the file name of a file record),
 * 444 containerId (int32_t; its number in the container name file, 0 when
 * the name is not there), 448 recordKey[232], 680 textLength (int32_t; the
 * document text's length in bytes, -1 when unknown), 4 bytes padding, 688
 * db (pointer), 696 reserved (int32_t, 0), 4 bytes padding. The key areas
 * are zero-padded. */
typedef struct sDOCtag {
    int32_t docid;
    char classKey[100];
    char appKey[100];
    char containerKey[240];
    int32_t containerId;
    char recordKey[232];
    int32_t textLength;
    iDB* db;
    int32_t reserved;
} sDOCtag;

/* A container (a name of the container name file). Layout (248 bytes):
 * offset 0 id (int32_t), 4 name[240], 244 refCount (int32_t: the number of
 * documents of the container). */
typedef struct sCNTNRtag {
    int32_t id;
    char name[240];
    int32_t refCount;
} sCNTNRtag;

/* A container's new name for sUpdCntnrDB, passed by value: the text up to
 * its first NUL, which must come within the 240 bytes. */
typedef struct sCNTNRNAMEtag {
    char name[240];
} sCNTNRNAMEtag;

/* Makes the document current and fills the record when one is given: 1, or
 * 0 (no such document, internal messages 2510 and 2511; none is current
 * then). When the keys cannot be read (4278) the key areas are left as they
 * were and the answer is still 1. */
QEL_EXPORT int sSeekToDocDB(iDB* db, long document, sDOCtag* record);
/* The same for the record that storage keys name (its docid 0): 1, or 0
 * (warning of system string 142 when no record class reads the keys). */
QEL_EXPORT int sSeekToWithStorageKeysDocDB(iDB* db, sSTORAGEKEYtag* keys, sDOCtag* record);
/* The next line into buffer, NUL-terminated within capacity (at least 4):
 * at most capacity - 1 bytes of it; the rest of a longer line comes with
 * the next calls. The line's field number, -1 at the end or on failure. */
QEL_EXPORT long sGetDocLineDB(iDB* db, long clientValue, char* buffer, long capacity);
/* The document number of the current document, 0 when there is none. */
QEL_EXPORT long sTellCurDocid(iDB* db);
/* The field of the current line (-1 when below 1); the number of the next
 * line to be read; the byte offset of the current position. */
QEL_EXPORT long sTellDocFieldDB(iDB* db, long clientValue);
QEL_EXPORT long sTellDocLineDB(iDB* db, long clientValue);
QEL_EXPORT long sTellDocByteDB(iDB* db, long clientValue);
/* Moves to a line: origin 0 offset from the first line, 1 from the current
 * one, 2 offset back from the end (2 with 0: after the last line); a target
 * before the first line is the first line. 1, or 0. */
QEL_EXPORT int sSeekToDocLineDB(iDB* db, long clientValue, long origin, long offset);
/* Moves to the first line of the field: 1, or 0 when the document lacks it
 * (the position stays). */
QEL_EXPORT int sSeekToDocFieldDB(iDB* db, long clientValue, long field);
/* The number of lines of the current document. */
QEL_EXPORT long sNumDocLineDB(iDB* db, long clientValue);
/* Copies the document's raw bytes unchanged to the stream: 1, or 0
 * (2513: the document cannot be read; 2514: the stream took fewer bytes). */
QEL_EXPORT int sWriteDoc(iDB* db, long document, FILE* stream);
/* From the current position, the first line that holds the pattern, the
 * comparison made on text canonized as the database canonizes words (so
 * letter case is ignored where the canonizer folds it). The next
 * sGetDocLineDB then reads that line. Its field number, or -1 when no line
 * holds it (the position then stays) and for a pattern of 0 or more than
 * 255 bytes (QEL_ERR_FIND_PATTERN). */
QEL_EXPORT long sFindDocLineDB(iDB* db, long clientValue, const char* pattern);
/* Moves to the next line after the current one that holds a hit of the
 * current search result in the document: the hit's field, 0 when there is
 * none, -1 on error. */
QEL_EXPORT long sJmpDocDB(iDB* db, long document);
/* The container of the name (length bytes, at most 240): 1 with the record
 * filled (the name copied as given, no NUL added), or 0 when absent. */
QEL_EXPORT int sFindCntnrNameDB(iDB* db, const char* name, long length, sCNTNRtag* record);
/* The container of the id: the id and its count are written first; 1 with
 * the name (NUL-terminated when shorter than 240 bytes), 0 when the id has
 * no name. */
QEL_EXPORT int sFindCntnrDB(iDB* db, long id, sCNTNRtag* record);
/* The number of containers; for the environment handle the sum over its
 * open databases. */
QEL_EXPORT long sNumCntnrDB(iDB* db);
/* Renames a container inside an update transaction: 1, or 0 (message 199;
 * the transaction is marked failed: code 1001). */
QEL_EXPORT int sUpdCntnrDB(sTRANSACTIONtag* trans, long id, sCNTNRNAMEtag name);
/* The document's storage keys: 1, or 0. */
QEL_EXPORT int sGetDocKeysDB(iDB* db, long document, sSTORAGEKEYtag* keys);
/* Replaces the record key of the document by the one of keys inside an
 * update transaction: positive, or 0 (code 1002 when the document's keys
 * cannot be read, 1001 when they cannot be stored). */
QEL_EXPORT long sUpdDocKeysDB(sTRANSACTIONtag* trans, long document, sSTORAGEKEYtag keys);
/* Releases the current document: 1. */
QEL_EXPORT int sCloseDocDB(iDB* db);

/* ---- Record maintenance -------------------------------------------------- */

/* These calls change a database one record at a time inside an update
 * transaction (sStartTransDB with mode 1); sCommitTransDB makes the change
 * durable. A record is named by its storage keys (sSTORAGEKEYtag above); a
 * key length outside its field refuses the call. A call on a transaction
 * whose state is not 0 returns 0 and changes nothing. On failure the
 * transaction's code becomes 1001 (1002: no memory for the keys) and its
 * state 2 when the index may be inconsistent (only sAbortTransDB is left),
 * else 0 (the transaction goes on). */

/* Adds the record the keys name as a new document: its number, or 0. The
 * record class completes the keys; a zero byte is written into the caller's
 * container key at its length when below 240 and into its application key
 * when below 100. */
QEL_EXPORT long sAddRecordDB(sTRANSACTIONtag* trans, sSTORAGEKEYtag* keys);
/* As sAddRecordDB under the given document number (0: a new one); a number
 * that is in use is refused. */
QEL_EXPORT long sAddRecordAtDB(sTRANSACTIONtag* trans, sSTORAGEKEYtag* keys, long document);
/* Re-indexes a document from the record the keys name, under the same
 * number: 1 or more, or 0. The caller's keys are not changed. */
QEL_EXPORT long sUpdRecordDB(sTRANSACTIONtag* trans, long document, const sSTORAGEKEYtag* keys);
/* Deletes a document: its words, its registration and its keys: 1, or 0.
 * When its record can no longer be read the document is still removed and
 * searches no longer find it. */
QEL_EXPORT long sDelRecordDB(sTRANSACTIONtag* trans, long document);
/* Adds (or removes) the words of length bytes of text as if they stood in
 * the named field of the document: 1, or 0 (an unknown field leaves the
 * transaction usable). */
QEL_EXPORT long sAddFieldContentDB(sTRANSACTIONtag* trans, long document, const char* field,
                                   const char* text, long length);
QEL_EXPORT long sDelFieldContentDB(sTRANSACTIONtag* trans, long document, const char* field,
                                   const char* text, long length);
/* Nonzero when the document is locked in this transaction (with per-document
 * locks, system string 43 "Y", a document is changed once per transaction). */
QEL_EXPORT long sIsDocidLockedDB(sTRANSACTIONtag* trans, long document);
/* The lowest document whose four keys equal the given ones (lengths and
 * bytes), 0 when none. */
QEL_EXPORT long sStorageKeyToDocidDB(iDB* db, const sSTORAGEKEYtag* keys);

/* ---- File maintenance ------------------------------------------------------ */
/*
 * A file of many records (a plain text file, a tagged-text file) is indexed
 * as the records that follow one another in it. Each record is named by the
 * storage keys (sSTORAGEKEYtag): container key the file name exactly as
 * given, followed by its zero (the length counts the zero); record key 8
 * bytes, the record's start offset then its length, each a big-endian
 * unsigned 32-bit number; class and application keys as the record class
 * that reads the file fills them. The name is made absolute against the
 * database directory only to test, measure and copy the file; a file is
 * removed under the same name text under which it was added.
 *
 * Every call takes an update transaction whose state is 0 (else internal
 * message 161 and 0, the code unchanged). On failure the call answers 0 and
 * sets the transaction's code (1001 failed, 1002 no memory, 1003 a file is
 * missing) and state: 0 when nothing of the call reached the index, 2 when
 * part of it may have (the transaction must then be aborted, so a file is
 * indexed whole or not at all).
 */

/* Messages of the file calls. */
#define QEL_ERR_FILE_NAME 0x5ED00L        /* a file name empty or over 239 bytes; %1 the name */
#define QEL_ERR_FILE_TOO_LARGE 0x5ED01L   /* a file of 4 GiB or more; %1 the name */
#define QEL_ERR_FILE_NOT_INDEXED 0x5ED02L /* sDelFileDB: no document of the file; %1 the name */
#define QEL_ERR_FILE_KIND 0x5ED03L        /* the terminal, a device or a pipe: no file to index; %1 the name */

/* Indexes every record of the file: the first under number document and
 * the next ones after it (document 0: each under a new number). 1, or 0. */
QEL_EXPORT long sAddFileAtDB(sTRANSACTIONtag* trans, const char* file, long document);
/* sAddFileAtDB with document 0. */
QEL_EXPORT long sAddFileDB(sTRANSACTIONtag* trans, const char* file);
/* Appends the whole source file to the target file and indexes the records
 * of the appended part (numbered as by sAddFileAtDB). 1, or 0; when the
 * indexing fails the target is cut back to its old size. */
QEL_EXPORT long sAddIntoFileAtDB(sTRANSACTIONtag* trans, const char* target, const char* source,
                                 long document);
QEL_EXPORT long sAddIntoFileDB(sTRANSACTIONtag* trans, const char* target, const char* source);
/* Removes every document whose container key is the file name (exact bytes,
 * case kept): 1 when there was one, else 0 (QEL_ERR_FILE_NOT_INDEXED). */
QEL_EXPORT long sDelFileDB(sTRANSACTIONtag* trans, const char* file);
/* Gives the document new content under its number: the whole file, or with
 * append set, the file appended to the document's own file (the document
 * then refers to the appended bytes). 1 or more, or 0. */
QEL_EXPORT long sUpdRecordFromDB(sTRANSACTIONtag* trans, long document, const char* file, long append);
/* Indexes a tagged-text file by its key field (the last field with the key
 * attribute; its first 256 bytes are the key): a record whose key words
 * stand, as a phrase, in the key field of one document replaces that
 * document (same number); a key no document has is added under a new
 * number; a key two documents have stops the call.
 * Keys given earlier in the same transaction count, so a key repeated in a
 * file makes one document. The key is matched as plain words: quotes,
 * keywords and references in it have no meaning. 1, or 0. */
QEL_EXPORT long sAddFileByKeyDB(sTRANSACTIONtag* trans, const char* file);
/* Appends the source to the target and indexes the appended records by key
 * as sAddFileByKeyDB; on failure the target is cut back. 1, or 0. */
QEL_EXPORT long sAddFileIntoByKeyDB(sTRANSACTIONtag* trans, const char* target, const char* source);
/* The number of documents of a database, or of every member of a virtual
 * database (the environment) summed; 0 for a handle that is neither. */
QEL_EXPORT long sNumDLDB(iDB* db);

/* ---- Index merge and index copies ------------------------------------------- */
/*
 * sMergeDB copies the indexes of count source databases into the database
 * of trans, an update transaction in its first phase (else internal message
 * 161): every source's names, location records, dictionary terms with their
 * postings, and universal and numeric postings lists. Each source term is
 * scanned again with the target's language settings and lands under the
 * target's keys. Fields go to the target's fields of the same names (one the
 * target lacks or does not index is left out); when their order differs the
 * merge is refused (364588) before anything is written. With system string
 * 37 "Y" each source's documents are numbered after those already in the
 * target; otherwise they keep their numbers. Sources that are not in a
 * transaction get a read transaction for the merge. 1, or 0 after the
 * failure was reported; a merge that failed after writing fails trans (code
 * 1001, state 2: only sAbortTransDB is left). A source that is the target or
 * is given twice is refused (QEL_ERR_MERGE_SOURCE_IS_TARGET).
 */
#define QEL_ERR_MERGE_SOURCE_IS_TARGET 0x5EF00L /* %1 the database */
#define QEL_ERR_MERGE_SOURCE_NOT_LIVE 0x5EF01L  /* %1 the position in the array */
#define QEL_ERR_MERGE_NO_UPDATE 0x5EF02L        /* %1 the target database */
QEL_EXPORT int sMergeDB(sTRANSACTIONtag* trans, iDB** sources, long count);

/* The index copies: the database of trans (its transaction handle, read or
 * update) is copied into a new database whose name and path are newPath.
 * The new database has the source's stem-index, labels and locale settings;
 * its page stores are exact-size as the source's (sCopyIndexDB), exact-size
 * (sArchiveCopyIndexDB) or in size classes (sUnArchiveCopyIndexDB). It is
 * left closed and not listed (sAddDBL lists it). 1, or 0 with every file of
 * the copy removed; the source is unchanged, but trans gets code 1001 (state
 * 2 when the merge itself failed, else 0). A newPath whose database file
 * exists is refused. */
QEL_EXPORT int sCopyIndexDB(sTRANSACTIONtag* trans, const char* newPath);
QEL_EXPORT int sArchiveCopyIndexDB(sTRANSACTIONtag* trans, const char* newPath);
QEL_EXPORT int sUnArchiveCopyIndexDB(sTRANSACTIONtag* trans, const char* newPath);
/* ---- Fields and the thesaurus ------------------------------------------- */
/*
 * A database's records are divided into named fields, numbered from 1 in the
 * order of its definitions. Each field carries six yes/no attributes, the
 * letters of the definitions: T title lines, K key field, H hypertext
 * references, S marked for searching, N not indexed, D displayed.
 *
 * The calls that take a database handle also take the environment handle (the
 * virtual database over all databases): sNumFldDB, sSeekFldDB, sGetFldDB and
 * sFindFldDB then use the open member with the most fields (the first of
 * them), sModFldDB changes every open member. sAddFldDB takes one database.
 * Changes of fields need a database opened for update; they are written
 * into the database at the commit of an update transaction and undone by
 * its abort. A database's definition file sets D, T and S of the fields it
 * defines again at every open.
 */

/* Messages of the field and thesaurus calls. */
#define QEL_WARN_FLD_ORIGIN 327718L       /* sSeekFldDB: origin not 0, 1 or 2; %1 the origin */
#define QEL_WARN_FLD_NUMBER 327719L       /* sModFldDB: no such field; %1 the number */
#define QEL_ERR_FLD_NAME_LONG 0x5001fL    /* a field list's name is too long; %1 name, %2 "30" */
#define QEL_ERR_FLD_UNKNOWN 0x50020L      /* a field list names no field; %1 the name */
#define QEL_ERR_THES_NOT_FOUND 327703L    /* the thesaurus file is found nowhere; %1 the name */
#define QEL_ERR_THES_NOT_OPENED 327704L   /* the thesaurus cannot be opened; %1 the name */

/* A field. Layout (host byte order, 64 bytes): offset 0 number, 4 name[32],
 * then int32_t words 36 displayed (D), 40 searchMarked (S), 44 title (T), 48
 * indexed (1 when N is clear), 52 hypertext (H), 56 key (K); 60 end (set to 0
 * by the calls that fill the record); 3 bytes padding. The name is the
 * field's name as the database keeps it (canonized), at most 30 bytes and
 * always NUL-terminated; the calls that read a name read at most the 32
 * bytes of the field. Every attribute word reads as set when it is not 0. */
typedef struct sFIELDtag {
    int32_t number;         /* the field number, from 1 */
    char name[32];          /* the field name */
    int32_t displayed;      /* D */
    int32_t searchMarked;   /* S */
    int32_t title;          /* T */
    int32_t indexed;        /* 1 when the field is indexed (N clear) */
    int32_t hypertext;      /* H */
    int32_t key;            /* K */
    char end;               /* 0 */
} sFIELDtag;

/* The number of fields of the database; 0 (no database, or a virtual one
 * without an open member that has fields). */
QEL_EXPORT long sNumFldDB(iDB* db);
/* Moves the field cursor, a position p meaning that sGetFldDB hands out field
 * p + 1: origin 0 to n, 1 to the cursor + n, 2 to count - n - 1. 1 when the
 * new position is a field; else 0, the cursor at 0 (before the first field)
 * or at the count (past the last). Another origin: warning 327718, 0, the
 * cursor stays. */
QEL_EXPORT int sSeekFldDB(iDB* db, long origin, long n);
/* Fills the record with the field at the cursor and moves on: 1, or 0 at the
 * end. */
QEL_EXPORT int sGetFldDB(iDB* db, sFIELDtag* field);
/* Finds a field by name (canonized as the database keeps names, then
 * compared exactly), fills the record and puts the cursor on it, so that
 * the next sGetFldDB hands it out again: 1, or 0. */
QEL_EXPORT int sFindFldDB(iDB* db, const char* name, sFIELDtag* field);
/* Takes displayed, title and (for an indexed field) searchMarked from the
 * record into the field record->number: 1, or 0 (no such field: warning
 * 327719; a database opened for reading). */
QEL_EXPORT int sModFldDB(iDB* db, sFIELDtag* field);
/* Adds a field after the defined ones. The name must be a letter followed by
 * letters, digits, "_" and "/", at most 29 bytes, and not a field or group
 * of the database. The attributes come from the record (indexed 0 sets N).
 * 1 with the record's number and name set to the new field's, or 0 with a
 * warning and nothing changed. */
QEL_EXPORT int sAddFldDB(iDB* db, sFIELDtag* field);

/* Opens the thesaurus file name for the database (a name without a folder
 * is looked for in the database's folder, then in the library directory),
 * closing the one open before: 1, or 0 after the warning 327704 (the
 * database then has no thesaurus). A null db answers 1. */
QEL_EXPORT int sOpenThesaurusDB(iDB* db, const char* name);
/* Closes the database's thesaurus (a null db: nothing): 1. */
QEL_EXPORT int sCloseThesaurusDB(iDB* db);
/* The thesaurus the settings of an open database name, into a 340-byte
 * buffer: bytes 0-99 its name, 100-339 its file name, each cut to fit and
 * NUL-terminated within its part. 1, or 0 (a closed database, or none named;
 * the buffer is then untouched). */
QEL_EXPORT int sGetThesNameDB(iDB* db, char* buffer);

/* ---- Dictionary browsing -----------------------------------------------------
 *
 * The terms of a database's index in dictionary order, each with its hit
 * count (the number of postings of the term). The cursor is the database's
 * dictionary cursor, which searches and other term calls move as well: a
 * client that interleaves them with browsing seeks again. Each call reads
 * the state "Processes and readers" (at the top) gives, entered for the
 * call when the handle has no transaction open; entering costs more than
 * reading an entry, so a client that
 * walks a whole dictionary holds a read transaction of its own around the
 * walk (sStartTransDB with mode 0).
 *
 * Over the environment handle (the virtual database) the dictionaries of
 * the open members form one list, ordered by the stored key bytes (the
 * shorter key first on a common prefix), equal keys in member order; a term
 * that several members hold is listed once for each, with that member's
 * count. Its position is the sum of the members' positions, a member at its
 * end counting with its entry count.
 *
 * Dictionary entry record (84 bytes, native byte order):
 *   0   char[80]  the term's text in the database's character set, ended by
 *                 its terminator (a zero byte for one-byte text); a longer
 *                 term is cut at a character boundary so that the
 *                 terminator always fits
 *   80  int32_t   the term's hit count
 */
typedef struct sDICTENTRYtag {
    char term[80];
    int32_t count;
} sDICTENTRYtag;

/* The number of entries (over the environment, the sum over the open
 * members); 0 for a handle that is neither. */
QEL_EXPORT long sNumDictDB(iDB* db);
/* Moves the cursor: 1 when it stands on an entry or at the end afterwards,
 * else 0. One database: origin 0 to entry offset (from 0), 1 offset entries
 * from the current one, 2 offset entries back from the end (1 the last
 * entry, 0 the end itself); a move before the first entry or beyond the end
 * answers 0; another origin answers 0 after internal message 1708. Over
 * the environment: origin 2 is the entry offset places before the last
 * (0 the last); a target before the first entry or beyond the end puts
 * every member at its start or end and answers 1, an empty list answers 1;
 * a relative move from a position outside the list (message 1720) or
 * another origin (message 1721) answers 0. */
QEL_EXPORT int sSeekDictDB(iDB* db, long origin, long offset);
/* The position of the entry the next sGetDictDB returns, from 0; -1 at the
 * end and for an empty dictionary. */
QEL_EXPORT long sTellDictDB(iDB* db);
/* Finds the term of a word: the word is scanned as the index scans text
 * (stemmed when the database indexes stems; a number is looked up as the
 * index keeps it) and its first word looked up. The database that holds it
 * (over the environment the last open member that does), its hit count in
 * entry->count (entry may be null; the text is not written), and the cursor
 * after it, so that the next sGetDictDB returns the entry that follows
 * (over the environment: the next member's copy of the term, when another
 * holds it). Null when the term is absent or the word has no word in it;
 * the cursor then stands on the entry that would follow it. */
QEL_EXPORT iDB* sFindDictDB(iDB* db, const char* word, sDICTENTRYtag* entry);
/* Fills entry with the entry at the cursor and moves the cursor on: the
 * database the entry comes from (over the environment, the member), null
 * at the end (or for a null entry). */
QEL_EXPORT iDB* sGetDictDB(iDB* db, sDICTENTRYtag* entry);

/* ---- Administration: statistics, comparison, verification, dumps ---------
 *
 * Reports on one database's index for an administrator. None of them
 * changes anything: each reads the latest committed state of the index
 * (or, inside a transaction of the handle, what that reads) and moves the
 * database's
 * dictionary cursor, which it leaves where its walk ended. The reports go to
 * the information callback of sInit, one call per line (level-1 messages
 * of sMessage); without that callback nothing is printed. The verification
 * reports to the database's error handler instead. Each takes a single
 * database; the environment handle is refused (message 2739).
 *
 * sStuffDB prints how the index and the files use their space: the
 * dictionary's entries, postings and list forms, histograms of value and
 * key sizes, of extent sizes and of postings counts, the fill of the
 * dictionary, name and location B-trees, the universal and numeric lists,
 * the free lists of each page store, and the space of each store: used,
 * free, free-list pages, accounted for, its used size and what is left
 * unaccounted (the stores' own headers, state and catalogue). Numbers are
 * right-aligned in 16 columns with ',' between groups of three digits. 1,
 * or 0 when the database cannot be read.
 *
 * sCompareIndexDB compares two indexes and prints each difference: "<" for
 * what the first has and the second lacks (or has first in hit order), ">"
 * the other way round; lists, terms and hits (document, field, count,
 * position); then "N differences found." or "No differences found.".
 * Different locale strings are reported as a warning (364604) and the
 * comparison goes on. Option 2 skips the term-by-term walk: every term of
 * both dictionaries is then listed. 0 when the comparison ran to its end
 * (whatever it found), 1 when it stopped on a failure.
 *
 * sVerifyDB checks the index. Flags: 0x01 information (start term not
 * found, entries to check, progress every 100 entries unless system string
 * 294 is "Y", counts at the end); 0x04 walk the dictionary checking key
 * order and empty entries; 0x08 or 0x20 also check every hit (order,
 * duplicates, document and field in range); 0x10 also open each hit's
 * document; 0x40 no error limit (else it stops after 30 errors); 0x80 the
 * warnings 1296 and 1298 are counted but not sent. start (null: the first
 * term) names the term to start at, step checks every step-th entry,
 * maximum (below 1: all) limits the entries checked. Damage is reported as
 * internal messages 1295 (key order), 1296 (no hits), 1298 (a duplicate
 * hit), 1299 (hit order), 1300 (document out of range), 1301 (field out of
 * range), 1302 (a document that does not open), 1303 (the dictionary
 * cannot be read) and the warning "Error on word <term>" (postings that
 * cannot be read). 0 clean, 1 warnings only, 2 errors, -2 interrupted by
 * the interrupt callback.
 *
 * sDumpDB prints every term with its hit count, then the universal and the
 * numeric lists; level 1 adds each list's documents, 2 its documents and
 * fields, 3 every hit (document, field, count, position); level 4 prints
 * instead the sub-lists of each list kept in pages. 1, or 0 when the
 * database cannot be read.
 *
 * sDumpIndexDB with "-word " followed by a term prints that term's hit
 * count and every hit; the term is looked up as it is written (not
 * canonized). 1 when a term was printed; 0 for a term that is not in the
 * dictionary (a warning) and for any other specification. */
QEL_EXPORT int sStuffDB(iDB* db);
QEL_EXPORT int sCompareIndexDB(iDB* first, iDB* second, long options);
QEL_EXPORT long sVerifyDB(iDB* db, long flags, const char* start, long maximum, long step);
QEL_EXPORT int sDumpDB(iDB* db, long level);
QEL_EXPORT int sDumpIndexDB(iDB* db, const char* specification);

/* ---- Fuzzy word lists ----------------------------------------------------------
 *
 * The terms of a database's dictionary that resemble a word: each term is
 * scored by the single characters, pairs and triples it shares with the
 * word, and kept when its score reaches the percentage of system string 138
 * of the word's own score. The characters before the fuzzy marker (system
 * string 217, "~") must begin every term exactly: "ab~cdef" finds terms
 * beginning with "ab" like "abcdef", and scans only that part of the
 * dictionary. Without a marker the whole dictionary is scanned.
 *
 * A list handle stays valid until sCloseFuzzyListDB; a handle that is not
 * live (null, closed, never made) is refused with QEL_ERR_FUZZY_NOT_LIVE,
 * and a list whose database has been closed since answers only
 * sCloseFuzzyListDB (QEL_ERR_FUZZY_DB_CLOSED): the other calls give their
 * failure values. Terms are found lazily: a list made with a step finds
 * that many more whenever the reader reaches the end of those found, in
 * the committed state the list was made in, which the list holds until it
 * is closed (what that costs: "Processes and readers", at the top).
 *
 * Fuzzy word record (84 bytes, native byte order):
 *   0   char[80]  the term's text, ended by its terminator (cut at a
 *                 character boundary as in sDICTENTRYtag)
 *   80  int32_t   its similarity in percent (score * 100 / the word's score)
 */
#define QEL_ERR_FUZZY_NOT_LIVE 0x5FD00L  /* a handle that is no live fuzzy word list; %1 the call */
#define QEL_ERR_FUZZY_DB_CLOSED 0x5FD01L /* the list's database has been closed; %1 the call */

#ifdef __cplusplus
class QelFuzzyWordList;
#else
typedef struct QelFuzzyWordList QelFuzzyWordList;
#endif

typedef struct sFUZZYWORDtag {
    char term[80];
    int32_t similarity;
} sFUZZYWORDtag;

/* A new list of the terms like the first word of word (with its marker and
 * the word after it, when the marker follows the first word), found step at
 * a time (0: all at once) up to maximum (0: no maximum); its first terms
 * are found here. Over the environment the list of the first open member.
 * Null for a word without a word in it, a closed database, a step or
 * maximum beyond 32 bits, or a failure (reported). */
QEL_EXPORT QelFuzzyWordList* sFindFuzzyWordsDB(iDB* db, const char* word, long step, long maximum);
/* The number of terms found so far in *count (0 on failure); the answer is
 * 1 when the list is complete (no further term can be found), 0 when more
 * may be, -1 for a handle the list calls refuse. */
QEL_EXPORT int sNumFuzzyListDB(QelFuzzyWordList* list, long* count);
/* Moves the list's position to a term: origin 0 to offset, 1 offset from
 * the position, 2 from the end (-1 the last term, -2 the one before; an
 * offset of 0 or more is the end, outside the terms); terms are found first
 * as far as the target needs. The new position, or -1 with the position
 * unchanged (a target outside the terms: message 1123; another origin:
 * 1721; a handle that is refused). */
QEL_EXPORT long sSeekFuzzyListDB(QelFuzzyWordList* list, long origin, long offset);
/* Fills record with the term at the position and moves on: 1, or 0 at the
 * end (after finding more when the list is not complete), for a null
 * record or a handle that is refused. */
QEL_EXPORT int sGetFuzzyListDB(QelFuzzyWordList* list, sFUZZYWORDtag* record);
/* Frees the list: 1 (also for null), 0 for a handle that is not live. */
QEL_EXPORT int sCloseFuzzyListDB(QelFuzzyWordList* list);

/* ---- Highlighting and the hits inside a document ----------------------------
 *
 * The words a query matched inside one document, for a client that marks
 * them. The query is evaluated again against the document's own words.
 *
 * Highlight record (16 bytes, native byte order):
 *   0  u32  field number of the word
 *   4  i32  line number: the 0-based count of the lines read so far from
 *           line-numbered fields, -1 when the word's field is not numbered
 *   8  u32  offset of the word from the start of its field's text
 *   12 u16  offset of the word inside its line
 *   14 u16  length of the word in the text
 *
 * Document hit record (8 bytes): the field number (i32), the word number
 * inside the field (u16, from 1), then 2 bytes that are not written.
 *
 * Mode word of the highlight calls: the low four bits choose the fields read
 * (0 indexed fields, 1 every field, 2 fields with attribute D, other values
 * none); 0x40 stop words are highlighted too; 0x80 every field read is
 * line-numbered (fields with attribute D always are); 0x100, 0x200, 0x400,
 * 0x800 read the record with the expand, index, display or title policy.
 * Low bits 0 add the index policy, 2 the display policy; sGetFileHighlights
 * always numbers lines. */
typedef struct sHIGHLIGHTERtag sHIGHLIGHTERtag;

typedef struct sHIGHLIGHTtag {
    uint32_t field;
    int32_t line;
    uint32_t offset;
    uint16_t lineOffset;
    uint16_t length;
} sHIGHLIGHTtag;

typedef struct sDOCHITtag {
    int32_t field;
    uint16_t word;
    char reserved[2];
} sDOCHITtag;

/* Plans the query for highlighting; stopWords non-zero: stop words of the
 * query are searched and highlighted. A handle, or null (a warning) when
 * the database cannot search. A query that gives no plan makes a handle
 * that finds no hit. */
QEL_EXPORT sHIGHLIGHTERtag* sCreateHighlighterDB(iDB* db, const char* query, long stopWords);
/* Writes up to max highlight records of the document into out, starting
 * with its hit number first (from 0): their number; 0 when first is at or
 * beyond the last hit; -1 for a handle that is not live or a document that
 * cannot be opened (reported). Asking for the same document again from a
 * hit at or after the count already handed out goes on with the
 * evaluation; anything else starts it anew. */
QEL_EXPORT long sGetDocHighlights(sHIGHLIGHTERtag* h, long docid, long mode, sHIGHLIGHTtag* out, long first,
                                  long max);
/* The same for the record the storage keys name (its record class must be
 * known to the database); -1 for a handle that is not live or a record
 * that cannot be opened (not reported). */
QEL_EXPORT long sGetFileHighlights(sHIGHLIGHTERtag* h, sSTORAGEKEYtag* keys, long mode, sHIGHLIGHTtag* out,
                                   long first, long max);
/* Frees the handle: 1, or 0 for a handle that is not live. */
QEL_EXPORT int sFreeHighlighter(sHIGHLIGHTERtag* h);
/* Walks a field of a document in windows of window bytes, stopping at each
 * hit of the current search's query: 2 when a hit of the field lies in the
 * rest of the window (*position its offset, *length its length), else 1
 * (*position moved to the window's end, *consumed = window). A call after a
 * stop first steps over the hit. The fourth argument is not used. */
QEL_EXPORT int sLocateDocHitsDB(iDB* db, long docid, long field, long unused, long window, uint32_t* position,
                                uint32_t* length, uint32_t* consumed);
/* 1 when a word of the text matches a term of the database's last query,
 * its span in *start (first byte) and *end (after the last); else 0, the
 * span 0 (an empty text, no result or no query: both left as they were). */
QEL_EXPORT int sHighLightDB(iDB* db, const char* text, long* start, long* end);
/* The number of hits of the current search's query inside the document; 0
 * when none; -1 without a current result (internal message 1046). */
QEL_EXPORT long sNumDocHitsDB(iDB* db, long docid);
/* Fills items with the hits first to min(first + count, hits) - 1 of the
 * document: their number; 0 when that range is empty; -1 without a current
 * result (internal message 1047). */
QEL_EXPORT long sGetDocHitsDB(iDB* db, long docid, sDOCHITtag* items, long first, long count);

/* ---- Saved search results over the environment --------------------------- */
/* sSaveSearchDB and sRestoreSearchDB over the environment handle give each
 * open database the file name in its own folder. When two of them share a
 * folder they would share the file: the call then saves (restores) nothing
 * and answers 0 (-1) after this warning. */
#define QEL_ERR_SEARCH_SHARED_FILE 0x5F600L /* %1 call, %2 and %3 the databases, %4 the file */

/* ---- Document lists and document references ---------------------------------- */
/*
 * The document list walks the document numbers of one database (not the
 * environment) in ascending order, apart from any search. Its cursor is 0
 * (not positioned, before the first document), -1 (past the last) or a
 * document number; it is 0 after every open, and adding or deleting
 * documents does not move it. A cursor on a number that has no document
 * (set by sSetDLDB, or deleted since) steps to the nearest document in the
 * step's direction. Each call answers 1, or 0 when it cannot (a null
 * handle or out pointer included).
 *
 * sSeekDLDB: origin 0 the document offset places after the first (when
 * there is none the cursor is past the end and the call answers 0); origin
 * 1 offset places from the cursor (on failure
 * the cursor becomes the first document for a negative offset, else the
 * last, and the call answers 0); origin 2 the document |offset| places
 * before the last (0 and answer 0 when there is none); other origins 0.
 * sFetchDLDB the number at the cursor (an unpositioned cursor moves to the
 * first document); sGetDLDB the same, then the cursor steps forward (past
 * the last: -1). sSetDLDB puts the cursor on any number from the first to
 * the last document. sPrevDLDB and sNextDLDB move the cursor one document
 * back or forward and give the number reached; at either end 0, the cursor
 * unchanged.
 */
QEL_EXPORT int sSeekDLDB(iDB* db, long origin, long offset);
QEL_EXPORT int sFetchDLDB(iDB* db, long* document);
QEL_EXPORT int sGetDLDB(iDB* db, long* document);
QEL_EXPORT int sSetDLDB(iDB* db, long document);
QEL_EXPORT int sPrevDLDB(iDB* db, long* document);
QEL_EXPORT int sNextDLDB(iDB* db, long* document);

/*
 * The references of a document (links, citations): the lines of its fields
 * with the hypertext attribute (H), blank lines left out, within the first
 * lines of the document that system string 257 allows. sSeekDocRefLstDB
 * opens them as the database's reference view, apart from the current
 * document, and positions it as sSeekToDocLineDB does (origin 0 from the
 * first reference, 1 from the current one, 2 back from the end): 1, or 0
 * (internal message 2501 when the document's references cannot be read;
 * no reference view then). The view stays until the next sSeekDocRefLstDB,
 * sCloseDocRefDB or sCloseDB.
 *
 * sGetRawRefDB reads the next reference into buffer: at most capacity - 1
 * bytes and a zero byte (a reference longer than the buffer, or than 255
 * bytes for a smaller buffer, goes on in the next read; a buffer below 256
 * bytes gets each read cut to its capacity); its type (field number), or -1
 * at the end, without
 * a reference view (warning QEL_ERR_NO_REF_VIEW) or for a null buffer or a
 * capacity below 1 (warning QEL_ERR_REF_BUFFER; nothing written).
 * sGetDocRefTypesDB writes at most n reference types, in the order they
 * occur (a type that comes again after another is listed again), and leaves
 * the reading position where it was: their number; 0 without a reference
 * view, for a null array or for n below 1. sCloseDocRefDB releases the view:
 * 1 (0 for a handle that is no database). The clientValue arguments are not
 * used.
 */
#define QEL_ERR_NO_REF_VIEW 0x5F700L /* %1 the call, %2 the database */
#define QEL_ERR_REF_BUFFER 0x5F701L  /* %1 the call, %2 the capacity */
QEL_EXPORT int sSeekDocRefLstDB(iDB* db, long document, long origin, long offset);
QEL_EXPORT long sGetRawRefDB(iDB* db, long clientValue, char* buffer, long capacity);
QEL_EXPORT long sGetDocRefTypesDB(iDB* db, long clientValue, long* types, long n);
QEL_EXPORT int sCloseDocRefDB(iDB* db);

/* ---- Options ---------------------------------------------------------------
 *
 * sSetOptDB takes one text "name:value" (at most 255 characters; the value
 * starts right after the first colon). The names may be abbreviated, in
 * either case: "AUTOSTEM" with a decimal number stores the number as the
 * database's automatic stemming; the words of system strings 14, 13 and 143
 * (display, search, title) set attribute D, S or T, and the same words after
 * the prefix of system string 271 clear it, on every field (value "ALL") or
 * on the fields a list of names gives (names that are no field are warned of
 * and passed over; S changes only on indexed fields). The changes are kept by
 * the commit of an update transaction and undone by its abort. 1 on success;
 * 0 after a warning (no colon: system string 48; the messages below) or a
 * numbered message (1724 unknown name, 1725 field cursor, 1726 field not
 * changed, 1727 field not read). Over the environment handle the option goes
 * to every open database: 1 when one of them took it. */
#define QEL_WARN_OPT_TEXT 0x5F800L   /* no option text; %1 the call */
#define QEL_WARN_OPT_LONG 0x5F801L   /* option text too long; %1 the call, %2 the limit */
#define QEL_WARN_OPT_NUMBER 0x5F802L /* number beyond 32 bits; %1 the value, %2 the name */
QEL_EXPORT int sSetOptDB(iDB* db, const char* option);

/* ---- Term expansion lists and summaries -----------------------------------
 *
 * Term expansion suggests the terms that characterise the documents a query
 * term finds: sExpandDB runs the term as a query, reads the words of its ten
 * best documents and keeps, best first, those that the index holds in
 * neither too few nor too many documents (at most maximum of them; a maximum
 * below 1 or above 911 means 911). The list is the database's until the
 * next sExpandDB or sCloseDB; sNumExpListDB, sSeekExpListDB and
 * sGetExpListDB page through it. Entries come by weight, highest first,
 * equal weights in the byte order of their texts. sExpandDB runs in a read
 * transaction of its own when the database has none open. Over the
 * environment handle (the virtual database) each open member gets its own
 * list; the counts add up and the reads merge the members' lists by
 * descending weight (equal weights: the earlier member first).
 *
 * sExpandDB: the number of terms in the new list (summed over the members),
 * 0 when the term finds nothing, -1 on failure (1529; a member's failure is
 * 1526 and adds nothing; 1814 when no read transaction can start).
 * sNumExpListDB: the number of entries; -1 for a handle that is no database.
 * sSeekExpListDB: origin 0 from the first entry, 1 from the current one, 2
 * back from the last (offset 0 is the last entry): 1 when the cursor stands
 * on an entry afterwards, 0 otherwise (a move beyond either end stops there;
 * 1527 without a list, 1528 for a refused move; over the virtual database a
 * move beyond either end moves nothing). sGetExpListDB: 1 with the next
 * entry, 0 at the end or without a list.
 *
 * sExpandDocDB ranks the words of the document the keys name (its fields
 * marked for display) and writes at most *n of them, best first, into
 * terms: the words counted at least c times (words of one character are not
 * counted) that the index holds in a to b documents, weighted by the
 * database's weight procedure. *n gets the number written (0 for *n 0). 1,
 * or 0 after the failure was reported; a single database only (a virtual
 * database or a handle that is no database: message 2739).
 *
 * The terms are sDICTENTRYtag records (see the dictionary calls) whose count
 * is the weight.
 *
 * sSummarizeDocDB makes an extract of the document the keys name: its
 * ranked terms (sExpandDocDB with a, b and c, at most 100), its text split
 * into sentences, each sentence weighed by the ranked terms among its words,
 * and the heaviest *count sentences, heaviest first, copied one after
 * another into text (no separator, no terminating zero). A sentence ends at
 * a byte of system string 277 followed by blanks (the bytes 0 to 32 and
 * those of system string 278) and a byte of system string 279, or only by
 * blanks to the end of its field; a terminator right after a byte of 279
 * (an initial) ends none. Sentences that weigh nothing are joined to the
 * next one that does. items[i] tells where sentence i lies in text; one that
 * does not fit into what is left of capacity gets offset 0 and length 0,
 * and the smaller ones after it are still copied. *count is lowered to the
 * number of sentences given. 1 when the document could be read (also with
 * no weighted sentence: *count 0), 0 otherwise.
 *
 * Summary item (12 bytes):
 *   0  int32_t  the sentence's weight
 *   4  int32_t  its offset in text
 *   8  int32_t  its length in bytes
 */
#define QEL_ERR_EXPAND_ARGUMENT 0x5FE00L /* %1 the call: a pointer it needs is null */
#define QEL_ERR_EXPAND_KEYS 0x5FE01L     /* %1 the call: a storage key's length lies outside its field */
typedef struct sSUMMARYtag {
    int32_t weight;
    int32_t offset;
    int32_t length;
} sSUMMARYtag;
QEL_EXPORT long sExpandDB(iDB* db, const char* term, long maximum);
QEL_EXPORT long sNumExpListDB(iDB* db);
QEL_EXPORT int sSeekExpListDB(iDB* db, long origin, long offset);
QEL_EXPORT int sGetExpListDB(iDB* db, sDICTENTRYtag* entry);
QEL_EXPORT int sExpandDocDB(iDB* db, const sSTORAGEKEYtag* keys, long a, long b, long c, sDICTENTRYtag* terms,
                            long* n);
QEL_EXPORT int sSummarizeDocDB(iDB* db, const sSTORAGEKEYtag* keys, long a, long b, long c, sSUMMARYtag* items,
                               long* count, char* text, long capacity);

#ifdef __cplusplus
}
#endif

#endif
