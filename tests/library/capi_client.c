/* A C client of the installed library: compiled with gcc -std=c11
 * -pedantic -Werror against the installed qel25m.h and libqel25m.so only
 * (tests/library/capi.sh). Each check function covers one part of the C
 * interface; a later part adds its own function to the table at the end. */
#define _POSIX_C_SOURCE 200809L
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>
#include <stdio.h>
#include <string.h>

#include "qel25m.h"

/* Counts failed checks over the whole run. CHECK only adds to it and main reads it once at the
   end, so one failure never hides the results of the checks that follow. */
static int failures = 0;

/* The do/while (0) makes the macro one statement, so it can be the body of a for or an if without
   braces. The condition is evaluated once, so calls with side effects may stand in it. A failure
   is printed and counted but does not leave the function: code that needs the checked value
   afterwards has to test it again, as the functions below do with a null environment. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

/* The code of a result (0 for success). */
static long code(VekMsg* r) { return r ? sResultCauseCode(r) : 0; }

/* Values through long handles and long out arguments: a negative number
 * comes back whole, positions and lengths are longs, and a long beyond 32
 * bits is refused rather than cut. */
static void checkResources(void) {
    long n = sResNumCreate(-5);
    long got = 123456789012L; /* upper half set: must be overwritten */
    CHECK(n != 0);
    CHECK(sResType(n) == 1 || sResType(n) > 0);
    CHECK(code(sResNumGet(n, &got)) == 0);
    CHECK(got == -5);

    long list = sResContainerCreate(5);
    CHECK(list != 0);
    CHECK(code(sResInsert(list, n, 0)) == 0);
    long s = sResStrCreate("two");
    /* Index 0 appends: the number went in first and the string second, and the string is then
       found at position 2, not 1. Positions in a container therefore count from 1, and 0 is free
       to mean the end. */
    CHECK(code(sResInsert(list, s, 0)) == 0);
    long pos = 99;
    CHECK(code(sResPosition(list, s, &pos)) == 0);
    CHECK(pos == 2);
    CHECK(sResSize(list) == 2);

    char buffer[8];
    /* The length goes in as the room in the buffer, 8, and comes back as the bytes of the value, 3
       for "two", with no NUL counted. */
    long length = (long)sizeof buffer;
    CHECK(code(sResBinGet(s, buffer, &length)) == 0);
    CHECK(length == 3 && memcmp(buffer, "two", 3) == 0);

    /* Preset to a value that is not 0, so the check after the call proves that a refused read
       clears its out argument and does not leave it alone. */
    long out = 7;
    /* The low 32 bits of 1L << 40 are all 0, so an index cut to 32 bits would look like a valid
       small number. Only a range check made on the full long can give this error. */
    CHECK(code(sResGetNth(list, 1L << 40, &out)) == QEL_ERR_VALUE_RANGE);
    CHECK(out == 0);
    /* The cast comes before the addition, so the sum is made in long and does not overflow int.
       The size checked afterwards is still 2: a refused removal takes nothing out. */
    CHECK(code(sResRemove(list, (long)INT_MAX + 1)) == QEL_ERR_VALUE_RANGE);
    CHECK(sResSize(list) == 2);
    /* This call has no result to carry an error, so a number too wide for 32 bits shows only as
       the handle 0. */
    CHECK(sResNumCreate(1L << 33) == 0);

    /* A value that no create call returned. Both calls have to recognise it as not live from the
       value alone, since there is no object behind it to look at. */
    long bogus = 0x1234;
    CHECK(code(sResNumGet(bogus, &got)) == QEL_ERR_NOT_LIVE);
    CHECK(code(sResDelete(&bogus)) == QEL_ERR_NOT_LIVE);

    /* A successful delete also sets the caller's handle to 0. The string and the number are
       deleted while the list still has them as members, and deleting the list last must succeed
       all the same. */
    CHECK(code(sResDelete(&s)) == 0 && s == 0);
    CHECK(code(sResDelete(&n)) == 0);
    CHECK(code(sResDelete(&list)) == 0);
}

/* Text handles: printing a value into a text, a result's text, and the
 * registry that refuses a second delete or a handle of another kind. */
static void checkTexts(void) {
    QelTextHandle* text = sTextNew(NULL, 64);
    CHECK(text != NULL);
    long v = sResNumCreate(42);
    CHECK(code(sResPrint(v, text)) == 0);
    long back = 0;
    /* Either outcome is accepted here, a value read back or back left at 0. The delete on the next
       line has to succeed for both, so deleting a handle of 0 counts as success. */
    CHECK(code(sResScan(&back, text)) == 0 || back == 0);
    CHECK(code(sResDelete(&back)) == 0);

    long bogus = 0x1234;
    /* An error result kept on purpose: it is turned into text twice below, once with a live text
       handle and once with the same handle after its deletion. */
    VekMsg* r = sResNumGet(bogus, &back);
    CHECK(r != NULL);
    /* The call answers with a result of its own, so NULL means that the message was written into
       the text. */
    CHECK(sResultString(r, text) == NULL);

    /* The value is live, but as a resource and not as a text. The refusal must also leave it
       alive, which the delete of v at the end of the function confirms. */
    CHECK(sTextDelete((QelTextHandle*)(void*)v) == QEL_ERR_NOT_LIVE);
    CHECK(sTextDelete(text) == 0);
    CHECK(sTextDelete(text) == QEL_ERR_NOT_LIVE);
    /* The text is already deleted here, so the call must return an error and not write through the
       old pointer. */
    CHECK(sResultString(r, text) != NULL);
    CHECK(sTextDelete(NULL) == 0);
    CHECK(code(sResDelete(&v)) == 0);
}

/* The smaller C calls: byte strings, memory blocks, heap commands, system
 * strings before any schema is loaded. */
static void checkHelpers(void) {
    CHECK(vkStrICmp((const unsigned char*)"abc", (const unsigned char*)"ABC") == 0);
    /* A null operand is accepted and orders before any bytes, so the result is negative. */
    CHECK(vkMemCmp(NULL, "a", 1) < 0);
    static char block[32];
    CHECK(vkRegisterMemoryBlock(block, sizeof block) == 1);
    CHECK(vkUnregisterMemoryBlock(block) == 1);
    /* The second call for the same block answers 0, because the first one already took it off the
       register. */
    CHECK(vkUnregisterMemoryBlock(block) == 0);
    sHeapCommand(NULL, "check");
    /* With no schema loaded, string 0 is an empty string and not a null pointer, so callers can
       read it without a test. This holds only before the library has started, which is why this
       check stands ahead of checkLibraryStart in the table of main. */
    CHECK(vkstring(0, NULL) != NULL && vkstring(0, NULL)[0] == '\0');
    CHECK(_lcforeign[0xE9] == 0 && _fren_toupper[0] == 0);
}

/* The text calls and the token handles: writes at the cursor, a cursor
 * kept within the text, a copy that always ends in a NUL, token indexes
 * checked, a word-offset handle that is not one refused. */
static void checkTextCalls(void) {
    QelTextHandle* text = sTextNew(NULL, 0);
    /* Shorter than the text on purpose, so that the copy below has to be cut. */
    char out[4];
    long length = 0;
    CHECK(text != NULL);
    CHECK(code(sTextPutZString(text, "abcdef")) == 0);
    /* Back to the start, so the next write overwrites instead of appending: "xy" over "abcdef"
       gives "xycdef". The length stays 6 and the cursor ends at 2, just after the bytes written. */
    sTextSeek(text, 0, 0);
    CHECK(code(sTextPutZString(text, "xy")) == 0);
    CHECK(sTextLength(text) == 6 && sTextTell(text) == 2);
    CHECK(memcmp(sTextGetMemPtr(text), "xycdef", 6) == 0);
    /* Origin 2 counts backwards from the end: 6 - 100 is -94, which is held at 0. If the offset
       counted forwards, the cursor would be held at 6 instead. */
    sTextSeek(text, 2, 100);
    CHECK(sTextTell(text) == 0);
    CHECK(code(sTextContentsAsZString(text, out, (long)sizeof out, &length)) == 0);
    /* The length reported is what the whole text needs, 6 bytes and a NUL, and not what was
       copied. The buffer of 4 gets three characters and the NUL, and comparing 4 bytes includes
       that NUL in the check. */
    CHECK(length == 7 && memcmp(out, "xyc", 4) == 0);
    CHECK(sTextLength(text) == 6);
    CHECK(sTextNewLength(text, sTextSize(text) + 1) == NULL);
    /* The text was made with no database, so there is no language system to canonize it with and
       the call must say so. */
    CHECK(code(sTextCanonize(text)) == QEL_ERR_NO_LANGUAGE_SYSTEM);

    QelTokenListHandle* list = sTokenListNew(0);
    QelTokenHandle* token = sTokenNew();
    CHECK(list != NULL && token != NULL);
    CHECK(sTokenListLength(list) == 0);
    /* In an empty list index 0 is already out of range. The next line tries a negative index, so
       both ends of the range are covered. */
    CHECK(code(sTokenListGetToken(list, 0, token)) == QEL_ERR_TOKEN_INDEX);
    CHECK(code(sTokenListGetText(list, -1, text)) == QEL_ERR_TOKEN_INDEX);
    CHECK(sTokenIsNumber(token, NULL) == 0);
    CHECK(sTokenDelete(token) == 0);
    CHECK(sTokenDelete(token) == QEL_ERR_NOT_LIVE);
    CHECK(sTokenListDelete(list) == 0);

    /* Real, zeroed memory of three pointers, so the call can look at the supposed handle without
       leaving valid storage. It must find that this is no word-offset handle and return the error. */
    void* notAHandle[3] = {NULL, NULL, NULL};
    CHECK(code(sScanWordOffsetsPush((QelWordOffsetHandle*)(void*)notAHandle, 0, 1)) == 344379L);
    CHECK(sTextDelete(text) == 0);
}

/* Client components: the registration block and the table are C records
 * of native-width pointers; refused registrations come back as results
 * (the checks that need no library directory's texts). */
static QelClientTable* noTable(void) { return NULL; }
/* Does nothing: it only gives a registration block a release function that is not null. The
   registrations below are all refused, so no check depends on its being called. */
static void noRelease(sCOMPONENTtag* block) { (void)block; }

static void checkClientComponents(void) {
    /* Each of the three blocks has exactly one defect: no table function here, no description in
       the next, no release function in the third. Each error code below can thus be tied to one
       cause. */
    sCOMPONENTtag noMaker = {"(protocol = stemmer subprotocol = mine)", NULL, noRelease};
    sCOMPONENTtag empty = {"", noTable, noRelease};
    sCOMPONENTtag noRel = {"(protocol = stemmer subprotocol = mine)", noTable, NULL};
    QelClientTable table;
    memset(&table, 0, sizeof table);
    /* Nineteen pointers and nothing else, so a C compiler must neither pad the record nor give a
       member another width. A member added to the table changes this number. */
    CHECK(sizeof table == 19 * sizeof(void*));
    CHECK(code(sRegisterNewComponent(NULL)) == 356363L);
    CHECK(code(sRegisterNewComponent(&noMaker)) == 356369L);
    CHECK(code(sRegisterNewComponent(&empty)) == 356365L);
    /* Unregistering checks the description just as registering does, and gives the same code for
       an empty one. */
    CHECK(code(sUnRegisterComponent(&empty)) == 356365L);
    CHECK(code(sRegisterNewComponent(&noRel)) == 356370L);
}

/* The library start and stop, the environment and the database list, with
 * the installed library directory (argv[1]) and a scratch directory. */
static const char* libDir = NULL;
/* Counts the calls of onInternal over the whole run and is never reset. checkLibraryStart expects
   the total to be exactly 1, so no check that reports through this callback may run before it; a
   later check has to compare with a value taken beforehand, as checkAdministration does. */
static int internalCalls = 0;
static void onInternal(char* text) {
    (void)text;
    ++internalCalls;
}

static void checkLibraryStart(void) {
    /* Run without a library directory, the program skips this part and still passes; only the
       checks that need no installed files are made then. The other functions that start the
       library begin in the same way. */
    if (!libDir) return;
    /* An array and not a pointer to a literal, because mkdtemp writes the directory's final name
       over the X characters. */
    char tmp[] = "/tmp/qelcapiXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    char list[64];
    snprintf(list, sizeof list, "%s/dbs.lst", tmp);

    sENVtag r;
    memset(&r, 0, sizeof r);
    /* A version the library must refuse. The start fails with NULL and exactly one message goes to
       the callback, which is why the callback is set before the first call. */
    r.version = 0x18000000;
    r.internalMsg = onInternal;
    CHECK(sInit(libDir, list, tmp, &r) == NULL);
    CHECK(internalCalls == 1);
    /* The same record is used again with the right version. On success sInit also writes into it:
       the error handler and the number of databases are read back below. The list file does not
       exist yet, so that number is 0. */
    r.version = (int32_t)QEL_INTERFACE_VERSION;
    QelEnvironment* env = sInit(libDir, list, tmp, &r);
    CHECK(env != NULL);
    /* The failure is already counted, and everything below needs the environment, so the function
       ends here and leaves its scratch directory behind. */
    if (!env) return;
    CHECK(r.errHandler != NULL && r.numDatabases == 0);
    CHECK(getQELSystemDir() != NULL);

    /* Listing a database does not open it or need its files: this path is made up, and the entry
       reads back later with open equal to 0. */
    CHECK(sAddDBL(env, "one", "/data/one", NULL) == 1);
    /* A quote in the name and a quote and a blank in the path, so that the list file has to quote
       them in a way that reads back unchanged at the end of this function. */
    CHECK(sAddDBL(env, "two\"q", "/data/t\"w o", "x.def") == 1);
    /* Names are compared without regard to case, so "ONE" is a duplicate of "one". It is refused,
       and the count below stays at 2. */
    CHECK(sAddDBL(env, "ONE", NULL, NULL) == 0);
    CHECK(sNumDBL(env) == 2);
    /* The entry found is the second, and the cursor then tells 2, counted from 0: a find leaves
       the cursor behind the entry it found. */
    CHECK(sFindDBL(env, "Two\"Q", NULL) == 1 && sTellDBL(env) == 2);
    CHECK(sSeekDBL(env, 0, 0) == 1);
    char name[100], path[240];
    long open = -1;
    CHECK(sGetNameDBL(env, name, path, &open) == 1);
    CHECK(strcmp(name, "one") == 0 && strcmp(path, "/data/one") == 0 && open == 0);
    /* The list is written while it still has both entries, and the deletion on the next line
       changes only the list in memory. Reading the file back after the restart therefore gives 2
       databases and not 1, so these two lines must keep their order. */
    CHECK(sWriteDBL(env) == 1);
    CHECK(sDelDBL(env, "one") == 1 && sNumDBL(env) == 1);

    sENVtag st;
    memset(&st, 0, sizeof st);
    CHECK(sGetStatEnv(env, &st) == 1);
    CHECK(st.version == (int32_t)QEL_INTERFACE_VERSION && st.numDatabases == 1);
    /* A value out of range makes the whole call fail with 0. The same record is accepted once the
       value is 2, and the read that follows shows both changes in force. */
    st.defaultOp = 5;
    CHECK(sModEnv(env, &st) == 0);
    st.defaultOp = 2;
    st.autoStem = 1;
    CHECK(sModEnv(env, &st) == 1);
    CHECK(sGetStatEnv(env, &st) == 1 && st.defaultOp == 2 && st.autoStem == 1);

    char banner[QEL_VERSION_BANNER_MAX];
    CHECK(sGetVersion(env, banner) == 1 && strlen(banner) < sizeof banner);
    /* Works like snprintf: the result is the length of the full banner, more than 3, while only
       three characters and a NUL fit in the 4 bytes given. No environment is needed for it. */
    CHECK(sGetVersionN(NULL, banner, 4) > 3 && strlen(banner) == 3);
    CHECK(addResource(sResourceClient, 9) == 1 && getResource(sResourceClient) == 9);
    CHECK(delResource(sResourceClient) == 1 && vkResourceArray[0] == 0);
    CHECK(sReinitEnv(env) == 1);
    CHECK(sQuit(env) == 1);
    /* Ending the same environment a second time is answered with 1 as well, not with a failure. */
    CHECK(sQuit(env) == 1);

    /* The written list reads back, quotes and all. */
    env = sInit(libDir, list, tmp, &r);
    CHECK(env != NULL);
    if (!env) return;
    CHECK(sNumDBL(env) == 2);
    /* Entry 1 counted from 0, so the second one, whose name and path have the quotes. */
    CHECK(sSeekDBL(env, 1, 0) == 1);
    CHECK(sGetNameDBL(env, name, path, &open) == 1);
    CHECK(strcmp(name, "two\"q") == 0 && strcmp(path, "/data/t\"w o") == 0);
    CHECK(sQuit(env) == 1);
    /* rmdir removes only an empty directory, so the files written into it have to go first. The
       other checks clean up in the same order. */
    remove(list);
    rmdir(tmp);
}

/* Starts the library with its temporary files in tmp and the internal
 * message callback of these checks; the record is copied by sInit. */
static QelEnvironment* startLibrary(const char* tmp) {
    /* No list file is passed, so the environment starts with no databases listed. libDir goes
       straight to sInit, so callers have to test it for null first. */
    sENVtag r;
    memset(&r, 0, sizeof r);
    r.version = (int32_t)QEL_INTERFACE_VERSION;
    r.internalMsg = onInternal;
    return sInit(libDir, NULL, tmp, &r);
}

/* A database created, closed, opened again and changed in a transaction. */
static void checkDatabase(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapidbXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;

    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "c1");
    snprintf(st.path, sizeof st.path, "%s/c1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    /* The record is both input and output: name and path go in, and the call fills in the handle
       and the state of the new database, which is open already. */
    CHECK(st.db != NULL && st.isOpen == 1 && st.numDocuments == 0 && st.constant == 255);
    CHECK(sCloseDB(st.db) == 1);

    sDBSTATUStag again;
    /* The name is found in another case, and opening again after a close gives back the same
       handle. The record needs no clearing first, as the call fills it in. */
    CHECK(sOpenDB(env, "C1", NULL, 1, &again) == 1 && again.db == st.db);
    long startCode = -1;
    sTRANSACTIONtag* t = sStartTransDB(again.db, 1, &startCode);
    CHECK(t != NULL && startCode == 1);
    if (t) {
        CHECK(t->db == again.db && t->code == 1000 && t->state == 0 && t->phase == 0);
        /* A database cannot be closed while a transaction on it is open. The refusal must not
           disturb the transaction, which is processed and committed just after. */
        CHECK(sCloseDB(again.db) == 0);
        /* The order is process, ready to commit, commit, and each step reports success as a value
           above 0. The handle t is not used after the commit. */
        CHECK(sProcessTransDB(t) > 0);
        CHECK(sReadyCommitTransDB(t) > 0);
        sTRANSSTATtag stats;
        CHECK(sCommitTransDB(t, &stats) > 0 && stats.recordsAdded == 0);
    }
    char word[8] = "Cat";
    long length = 3;
    /* The word is changed in place, with the size of the buffer given apart from the length, which
       goes in and comes out. Here 0 is the success value. */
    CHECK(sCanonizeWordDB(again.db, word, sizeof word, &length) == 0 && length == 3);
    CHECK(sCloseDB(again.db) == 1);
    /* Run after the close and by name. It takes the index files out of tmp, which the rmdir below
       depends on. */
    CHECK(sDelIndexDB(env, "c1") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* Index merge and copy: an empty database merged into another and copied;
 * the copy is left closed and unlisted, and the merge refuses its own
 * target. */
static void checkIndexMerge(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapimgXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag src, dst;
    memset(&src, 0, sizeof src);
    memset(&dst, 0, sizeof dst);
    snprintf(src.name, sizeof src.name, "m1");
    snprintf(src.path, sizeof src.path, "%s/m1", tmp);
    snprintf(dst.name, sizeof dst.name, "m2");
    snprintf(dst.path, sizeof dst.path, "%s/m2", tmp);
    CHECK(sCreateDB(env, NULL, &src) == 1 && sCreateDB(env, NULL, &dst) == 1);
    long startCode = 0;
    sTRANSACTIONtag* t = sStartTransDB(dst.db, 1, &startCode);
    CHECK(t != NULL);
    if (t) {
        iDB* sources[1];
        /* The target as its own source is refused, but the transaction keeps state 0. The same
           transaction can then take the valid merge and commit it. */
        sources[0] = dst.db;
        CHECK(sMergeDB(t, sources, 1) == 0 && t->state == 0);
        sources[0] = src.db;
        CHECK(sMergeDB(t, sources, 1) == 1);
        CHECK(sReadyCommitTransDB(t) > 0 && sCommitTransDB(t, NULL) > 0);
    }
    /* Started with 0 where the changing transactions of this program pass 1. The copy needs no
       more than that, and the transaction is ended with an abort since there is nothing to commit. */
    t = sStartTransDB(src.db, 0, &startCode);
    CHECK(t != NULL);
    if (t) {
        char copy[64];
        snprintf(copy, sizeof copy, "%s/m3", tmp);
        CHECK(sArchiveCopyIndexDB(t, copy) == 1 && t->code == 1000);
        /* The copy did not enter the list: still only the two databases created above. */
        CHECK(sNumDBL(env) == 2);
        CHECK(sAbortTransDB(t) > 0);
        /* sDelIndexDB works by listed name, so the copy has to be listed before its files can be
           deleted. */
        CHECK(sAddDBL(env, "m3", copy, NULL) == 1);
        CHECK(sDelIndexDB(env, "m3") == 1);
    }
    CHECK(sCloseDB(src.db) == 1 && sCloseDB(dst.db) == 1);
    CHECK(sDelIndexDB(env, "m1") == 1 && sDelIndexDB(env, "m2") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* The history of an environment that has run no search. Counting gives 0 and reading fails with 0,
   yet an empty history can be saved, restored and cleared with success. Freeing the hits of entry
   1 fails because there is no such entry. */
static void checkHistory(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapiXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    char file[64];
    snprintf(file, sizeof file, "%s/h.qh", tmp);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sHISTORYtag h;
    memset(&h, 0, sizeof h);
    CHECK(sizeof h.text == QEL_HISTORY_TEXT_SIZE);
    CHECK(sNumHistory(env) == 0 && sTellHistory(env) == 0);
    CHECK(sSeekHistory(env, 0, 0) == 0 && sGetHistory(env, &h) == 0);
    CHECK(sSaveHistory(env, file) == 1);
    CHECK(sRestoreHistory(env, file) == 1 && sNumHistory(env) == 0);
    CHECK(sFreeHitsHistory(env, 1) == 0);
    CHECK(sClearHistory(env) == 1);
    CHECK(sQuit(env) == 1);
    remove(file);
    rmdir(tmp);
}

/* Hierarchy, domain and header calls: the records' layout, the format's
 * descriptor, and handles they refuse (the environment is a virtual
 * database, which these calls do not take; a made-up hierarchy handle). */
static void checkHierarchyCalls(void) {
    /* The handle comes first and the name of 100 bytes follows without a gap, so nodeCount stands
       at 100 plus the size of a pointer. Offsets are checked against the pointer size and not as
       plain numbers. */
    CHECK(offsetof(sHEIRtag, name) == sizeof(void*));
    CHECK(offsetof(sHEIRtag, nodeCount) == sizeof(void*) + 100);
    CHECK(offsetof(sHEIRSTATtag, levelCount) == 100 && offsetof(sHEIRSTATtag, textSize) == 104);
    sHEIRSTATtag stat;
    memset(&stat, 0, sizeof stat);
    /* The descriptor is given even with a null database: the values checked next describe the
       format and are not read from an index. */
    CHECK(sFindHeirListMDB(NULL, "toc.hir", &stat) == 1);
    CHECK(strcmp(stat.name, "toc.hir") == 0 && stat.levelCount == 7 && stat.fieldCount == 3 && stat.textSize == 147);

    /* Zeroed storage, aligned for pointers, that was never handed out by the library. It serves
       first as a hierarchy handle and then as a database, and each call has to refuse it with its
       own failure value: -1 for creating a hierarchy and adding to the domain, 0 for the others. */
    long junk[16] = {0};
    QelHeirHandle* fake = (QelHeirHandle*)junk;
    char text[132];
    long start = 0, end = 0;
    CHECK(sStatHeirMDB(fake, &stat) == 0);
    CHECK(sFetchSibHeirDB(fake, 1, text, &start, &end) == 0);
    CHECK(sGetSibHeirDB(fake, 1, text, &start, &end) == 0);
    CHECK(sSeekSibHeirDB(fake, 1, 0, 0) == 0 && sTellAbsHeirDB(fake, 1) == 0);
    CHECK(sFindHeirDB(fake, 1) == 0 && sSetCurrentHeirDB(fake, 1) == 0 && sCloseHeirDB(fake) == 0);
    iDB* none = (iDB*)junk;
    sHEIRtag rec;
    memset(&rec, 0, sizeof rec);
    CHECK(sCreateHeirDB(none, "a", "b") == -1 && sOpenHeirDB(none, NULL, &rec) == 0 && rec.handle == NULL);
    CHECK(sSetDomainNullDB(none) == 0 && sSetDomainAllDB(none) == 0 && sAddCurToDomainDB(none, fake, 1) == -1);
    CHECK(sDelFromDomainDB(none, 0, 1) == 0 && sSaveDomainDB(none) == 0 && sRestoreDomainDB(none) == 0);
    CHECK(sSeekToDocHdrDB(none, 1) == 0 && sGetDocHdrLineDB(none, 0, text, 8) == 0 && sCloseDocHdrDB(none) == 0);
}

/* Records added and deleted through an update transaction: numbers, the
 * counters of the commit, the document count and a key too long refused. */
static void checkRecords(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapirecXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "rec");
    snprintf(st.path, sizeof st.path, "%s/rec", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    static const char* const texts[3] = {"alpha beta", "beta gamma", "delta"};
    sSTORAGEKEYtag keys[3];
    long startCode = -1;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &startCode);
    CHECK(t != NULL);
    for (int i = 0; t && i < 3; ++i) {
        char path[300];
        snprintf(path, sizeof path, "%s/r%d.txt", tmp, i);
        FILE* f = fopen(path, "w");
        CHECK(f != NULL);
        if (f) {
            fputs(texts[i], f);
            fclose(f);
        }
        memset(&keys[i], 0, sizeof keys[i]);
        /* snprintf returns the length without the NUL, 6 for "r0.txt", which is what the key
           length has to be. The key is the bare file name, while the file itself lies in tmp, the
           directory of the database's path. */
        keys[i].containerLength = snprintf(keys[i].containerKey, sizeof keys[i].containerKey, "r%d.txt", i);
        /* In a new database records are numbered from 1 in the order they are added, so the text
           at index i becomes record i + 1. The deletion further down relies on this. */
        CHECK(sAddRecordDB(t, &keys[i]) == i + 1);
    }
    if (t) {
        sTRANSSTATtag stats;
        CHECK(sProcessTransDB(t) > 0 && sReadyCommitTransDB(t) > 0);
        /* Words are counted by occurrence: 2 + 2 + 1 = 5 for the three texts, although "beta"
           stands in two of them and there are only 4 distinct words. */
        CHECK(sCommitTransDB(t, &stats) > 0 && stats.recordsAdded == 3 && stats.wordsAdded == 5);
    }
    CHECK(sGetStatDB(st.db, &st) == 1 && st.numDocuments == 3);
    t = sStartTransDB(st.db, 1, &startCode);
    CHECK(t != NULL);
    if (t) {
        sTRANSSTATtag stats;
        sSTORAGEKEYtag tooLong = keys[0];
        /* One more than the 240 bytes a container key can have. The add answers 0 and leaves the
           transaction in state 0, so the deletion after it still goes through and commits. */
        tooLong.containerLength = 241;
        CHECK(sAddRecordDB(t, &tooLong) == 0 && t->state == 0);
        CHECK(sDelRecordDB(t, 2) == 1 && sIsDocidLockedDB(t, 2) == 0);
        CHECK(sProcessTransDB(t) > 0 && sReadyCommitTransDB(t) > 0);
        CHECK(sCommitTransDB(t, &stats) > 0 && stats.recordsRemoved == 1);
    }
    CHECK(sGetStatDB(st.db, &st) == 1 && st.numDocuments == 2);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "rec") == 1);
    CHECK(sQuit(env) == 1);
    for (int i = 0; i < 3; ++i) {
        char path[300];
        snprintf(path, sizeof path, "%s/r%d.txt", tmp, i);
        remove(path);
    }
    rmdir(tmp);
}

/* A folder of small text files indexed one file at a time in one
 * transaction, then the document count read back. */
static void checkFileMaintenance(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapifileXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    static const char* const texts[] = {"the first small file\n", "a second one\nover two lines\n",
                                        "and a third\n"};
    char names[3][64];
    for (int i = 0; i < 3; ++i) {
        snprintf(names[i], sizeof names[i], "%s/doc%d.txt", tmp, i + 1);
        FILE* f = fopen(names[i], "w");
        CHECK(f != NULL);
        if (f) {
            fputs(texts[i], f);
            fclose(f);
        }
    }
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "files");
    snprintf(st.path, sizeof st.path, "%s/files", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    long startCode = -1;
    sTRANSACTIONtag* t = st.db ? sStartTransDB(st.db, 1, &startCode) : NULL;
    CHECK(t != NULL);
    if (t) {
        for (int i = 0; i < 3; ++i) CHECK(sAddFileDB(t, names[i]) == 1);
        /* A missing file fails on its own: the code says why, the state stays 0, and the three
           files already added are still committed. The commit counts 3 records, not 4. */
        CHECK(sAddFileDB(t, "missing.txt") == 0 && t->code == 1003 && t->state == 0);
        CHECK(sProcessTransDB(t) > 0);
        CHECK(sReadyCommitTransDB(t) > 0);
        sTRANSSTATtag stats;
        CHECK(sCommitTransDB(t, &stats) > 0 && stats.recordsAdded == 3);
    }
    CHECK(sNumDLDB(st.db) == 3);
    /* The environment passed as a database stands for the databases open in it. With one open,
       both counts are 3. */
    CHECK(sNumDLDB((iDB*)env) == 3);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "files") == 1);
    CHECK(sQuit(env) == 1);
    for (int i = 0; i < 3; ++i) remove(names[i]);
    /* The first name buffer is reused once its own file is gone. The result of remove is not
       looked at, so it does not matter whether the definition file exists. */
    snprintf(names[0], sizeof names[0], "%s/files.def", tmp);
    remove(names[0]);
    rmdir(tmp);
}

/* The field table of a new database: the record's layout, then fields read, added, refused and
   found by name, and last the thesaurus calls with no thesaurus in use. The count is taken first
   and new numbers are checked relative to it, so the check does not depend on how many fields a
   new database has. */
static void checkFields(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapifldXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "f1");
    snprintf(st.path, sizeof st.path, "%s/f1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    CHECK(sizeof(sFIELDtag) == 64 && offsetof(sFIELDtag, end) == 60);
    long before = sNumFldDB(st.db);
    CHECK(before >= 1);
    sFIELDtag f;
    memset(&f, 0, sizeof f);
    /* Positions count from 0 and field numbers from 1, so the field at position 0 has number 1. */
    CHECK(sSeekFldDB(st.db, 0, 0) == 1 && sGetFldDB(st.db, &f) == 1 && f.number == 1);
    CHECK(sSeekFldDB(st.db, 9, 0) == 0);
    memset(&f, 0, sizeof f);
    snprintf(f.name, sizeof f.name, "new_f/x");
    f.indexed = 1;
    /* The add writes the number it gave into the caller's record. Underscore and slash are allowed
       in a name; a name that begins with a digit, tried next, is not. */
    CHECK(sAddFldDB(st.db, &f) == 1 && f.number == before + 1 && sNumFldDB(st.db) == before + 1);
    snprintf(f.name, sizeof f.name, "1bad");
    CHECK(sAddFldDB(st.db, &f) == 0);
    CHECK(sFindFldDB(st.db, "new_f/x", &f) == 1 && f.number == before + 1);
    char names[340];
    CHECK(sOpenThesaurusDB(NULL, "none") == 1);
    CHECK(sGetThesNameDB(st.db, names) == 0);
    /* Closing succeeds although the database has no thesaurus name to give. */
    CHECK(sCloseThesaurusDB(st.db) == 1);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "f1") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* Options: automatic stemming and the field attributes through one text. */
static void checkOptions(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapioptXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "o1");
    snprintf(st.path, sizeof st.path, "%s/o1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    CHECK(sSetOptDB(st.db, "AUTOSTEM:1") == 1);
    sDBSTATUStag now;
    CHECK(sGetStatDB(st.db, &now) == 1 && now.autoStem == 1);
    /* Option names are taken in any case and may be shortened: "auto" reaches the same setting as
       "AUTOSTEM". The value is turned back to 0 so that the change can be seen. */
    CHECK(sSetOptDB(st.db, "auto:0") == 1);
    CHECK(sGetStatDB(st.db, &now) == 1 && now.autoStem == 0);
    sFIELDtag f;
    /* Switches the display attribute off for the fields; the first field is read back as the
       sample. The shortened "display:a" then switches it on again. */
    CHECK(sSetOptDB(st.db, "NODISPLAY:ALL") == 1);
    CHECK(sSeekFldDB(st.db, 0, 0) == 1 && sGetFldDB(st.db, &f) == 1 && f.displayed == 0);
    CHECK(sSetOptDB(st.db, "display:a") == 1);
    CHECK(sSeekFldDB(st.db, 0, 0) == 1 && sGetFldDB(st.db, &f) == 1 && f.displayed == 1);
    /* An option without a colon and value is refused, as are an unknown name and a null text
       below. */
    CHECK(sSetOptDB(st.db, "AUTOSTEM") == 0);
    CHECK(sSetOptDB(st.db, "NOSUCH:ALL") == 0);
    CHECK(sSetOptDB(st.db, NULL) == 0);
    CHECK(sSetOptDB((iDB*)env, "TEXT:ALL") == 1);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "o1") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* Search and hit calls: the records' layout, and a search on an empty
 * database through every family of calls. */
static int32_t oneWeight(int32_t df, int32_t* table, const void* p) {
    (void)df;
    (void)p;
    /* Entry 1 of the table and the return value are 1 whatever df is, so this procedure does not
       let a term's frequency influence its weight. */
    table[1] = 1;
    return 1;
}
static void checkSearch(void) {
    CHECK(sizeof(sSEARCHCONTEXTtag) == 28 && sizeof(sDWNLDHITtag) == 12);
    CHECK(offsetof(sMULTIDBtag, failed) == 8 && offsetof(sMULTIDBtag, capacity) == 16);
    CHECK(offsetof(sSEARCHHITtag, score) == 8 && offsetof(sSEARCHHITtag, document) == 12);
    CHECK(offsetof(sSORTSPECtag, columns) == 8 && offsetof(sSORTSPECtag, sortKeyCount) == 16);
    CHECK(offsetof(sSORTSPECtag, directions) == 32 && sizeof(sSORTSPECtag) == 40);
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapisXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "s1");
    snprintf(st.path, sizeof st.path, "%s/s1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    iDB* db = st.db;
    CHECK(sSetScoreProcDB(db, oneWeight, NULL) == 1);
    CHECK(sSearchDB(db, "cat", 1) == 0);
    CHECK(sGetNumHitsDB(db) == 0 && sTellHitDB(db) == -1);
    /* Preset to 5 to show that reading a hit from an empty result sets the document to 0 as well
       as returning NULL. */
    long doc = 5;
    CHECK(sGetHitDocidDB(db, &doc) == NULL && doc == 0);
    int32_t row[4];
    CHECK(sGetResultsNDB(db, row, 4) == NULL);
    /* The first member is out of range. The search must answer -1, which sets a refused search
       apart from one that ran and found 0 hits. */
    sSEARCHCONTEXTtag bad = {5, -1, -1, -1, -1, -1, -1};
    CHECK(sSearchWithContextDB(db, "cat", &bad, NULL) == -1);
    CHECK(sSearchWithContextDB((iDB*)env, "cat", NULL, NULL) == 0);
    char file[64];
    snprintf(file, sizeof file, "%s/cat.res", tmp);
    CHECK(sSaveSearchDB(db, file) == 1);
    CHECK(sRestoreSearchDB(db, file) == 0);
    QelHistoryResult* res = sCreateSearchResultDB(db, "cat", 1);
    CHECK(res != NULL && sSearchResult2DBHandle(res) == db && sNumSearchResultDB(res) == 0);
    /* The first free ends the handle, and the second must see that it is no longer live and answer
       0. */
    CHECK(sFreeSearchResultDB(res) == 1 && sFreeSearchResultDB(res) == 0);
    /* The number depends on which calls above enter the history, so a search added to or removed
       from this function means counting again. */
    CHECK(sNumHistory(env) == 4);
    CHECK(sClearSearchDB(db) == 1 && sSaveAsHitsDB(db) == 0);
    CHECK(sCloseDB(db) == 1);
    CHECK(sDelIndexDB(env, "s1") == 1);
    CHECK(sQuit(env) == 1);
    remove(file);
    rmdir(tmp);
}

/* Document access: the records' layout, and a database with no current
 * document answering each line call's failure value; made-up handles are
 * refused. */
static void checkDocumentCalls(void) {
    /* The key sizes follow from the offsets: 204 - 4 = 200 bytes for the class key, 444 - 204 =
       240 for the container key and 680 - 448 = 232 for the record key. Changing any of them moves
       all the members behind it. */
    CHECK(offsetof(sDOCtag, classKey) == 4 && offsetof(sDOCtag, containerKey) == 204);
    CHECK(offsetof(sDOCtag, containerId) == 444 && offsetof(sDOCtag, recordKey) == 448);
    CHECK(offsetof(sDOCtag, textLength) == 680 && offsetof(sDOCtag, db) == 688);
    CHECK(offsetof(sDOCtag, reserved) == 696 && sizeof(sDOCtag) == 704);
    CHECK(offsetof(sCNTNRtag, name) == 4 && offsetof(sCNTNRtag, refCount) == 244 && sizeof(sCNTNRtag) == 248);
    CHECK(sizeof(sCNTNRNAMEtag) == 240);
    long junk[16] = {0};
    iDB* none = (iDB*)junk;
    char line[16] = "x";
    sDOCtag doc;
    memset(&doc, 0, sizeof doc);
    /* A handle that is not live gives the failure value of each call: 0 where 0 can stand for
       nothing found or no document, and -1 from the line calls and the jump. */
    CHECK(sSeekToDocDB(none, 1, &doc) == 0 && sTellCurDocid(none) == 0 && sCloseDocDB(none) == 0);
    CHECK(sGetDocLineDB(none, 0, line, sizeof line) == -1 && sFindDocLineDB(none, 0, "cat") == -1);
    CHECK(sNumCntnrDB(none) == 0 && sJmpDocDB(none, 1) == -1 && sWriteDoc(none, 1, stdout) == 0);
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapidocXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "d1");
    snprintf(st.path, sizeof st.path, "%s/d1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    CHECK(sGetDocLineDB(st.db, 0, line, sizeof line) == -1 && sTellDocLineDB(st.db, 0) == -1);
    CHECK(sSeekToDocLineDB(st.db, 0, 0, 0) == 0 && sNumDocLineDB(st.db, 0) == -1);
    /* Closing the document of a live database succeeds with no document open, while the same call
       on the made-up handle above gave 0. */
    CHECK(sNumCntnrDB(st.db) == 0 && sNumCntnrDB((iDB*)env) == 0 && sCloseDocDB(st.db) == 1);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "d1") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* Highlighting: the records' layout, and refusals of handles that are not
 * live and of calls without a current result. */
static void checkHighlights(void) {
    /* The last two members stand at 12 and 14 in a record of 16 bytes, so lineOffset and length
       have two bytes each. */
    CHECK(sizeof(sHIGHLIGHTtag) == 16 && offsetof(sHIGHLIGHTtag, line) == 4);
    CHECK(offsetof(sHIGHLIGHTtag, offset) == 8 && offsetof(sHIGHLIGHTtag, lineOffset) == 12);
    CHECK(offsetof(sHIGHLIGHTtag, length) == 14);
    CHECK(sizeof(sDOCHITtag) == 8 && offsetof(sDOCHITtag, word) == 4);
    long junk[16] = {0};
    sHIGHLIGHTtag out[2];
    sDOCHITtag items[2];
    CHECK(sFreeHighlighter((sHIGHLIGHTERtag*)junk) == 0 && sFreeHighlighter(NULL) == 0);
    CHECK(sGetDocHighlights((sHIGHLIGHTERtag*)junk, 1, 0, out, 0, 2) == -1);
    CHECK(sGetFileHighlights(NULL, NULL, 0, out, 0, 2) == -1);
    CHECK(sCreateHighlighterDB((iDB*)junk, "cat", 0) == NULL);
    CHECK(sNumDocHitsDB((iDB*)junk, 1) == -1 && sGetDocHitsDB((iDB*)junk, 1, items, 0, 2) == -1);
    /* Preset to 7 to show that a refused call leaves both values alone, unlike the calls that
       clear their out arguments on failure. */
    long start = 7, end = 7;
    CHECK(sHighLightDB((iDB*)junk, "cat", &start, &end) == 0 && start == 7 && end == 7);
    uint32_t pos = 0, len = 0, used = 0;
    CHECK(sLocateDocHitsDB((iDB*)junk, 1, 1, 0, 10, &pos, &len, &used) == 1);
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapihlXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "h1");
    snprintf(st.path, sizeof st.path, "%s/h1", tmp);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    CHECK(sNumDocHitsDB(st.db, 1) == -1 && sGetDocHitsDB(st.db, 1, items, 0, 2) == -1);
    /* A highlighter is made from the query alone and needs no hits: the database is empty here.
       Asking it for document 1 then fails with -1. */
    sHIGHLIGHTERtag* h = sCreateHighlighterDB(st.db, "cat", 0);
    CHECK(h != NULL);
    CHECK(sGetDocHighlights(h, 1, 0, out, 0, 2) == -1);  /* no such document */
    CHECK(sFreeHighlighter(h) == 1);
    CHECK(sCloseDB(st.db) == 1);
    CHECK(sDelIndexDB(env, "h1") == 1);
    CHECK(sQuit(env) == 1);
    rmdir(tmp);
}

/* ---- Hits, result handles, history entries and document records ---- */
/* A new database named name in tmp with one document per text, each from
 * the file prefix<i>.txt of tmp, committed; null when any step failed. */
static iDB* textDatabase(QelEnvironment* env, const char* tmp, const char* name, const char* prefix,
                         const char* const* texts, int n) {
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "%s", name);
    snprintf(st.path, sizeof st.path, "%s/%s", tmp, name);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    long startCode = -1;
    /* Without a database no transaction is started, and without a transaction the loop and the
       commit below are passed over, so a failed creation is reported without null handles being
       used. */
    sTRANSACTIONtag* t = st.db ? sStartTransDB(st.db, 1, &startCode) : NULL;
    CHECK(t != NULL);
    for (int i = 0; t && i < n; ++i) {
        char path[300];
        snprintf(path, sizeof path, "%s/%s%d.txt", tmp, prefix, i);
        FILE* f = fopen(path, "w");
        CHECK(f != NULL);
        if (f) {
            fputs(texts[i], f);
            fclose(f);
        }
        sSTORAGEKEYtag keys;
        memset(&keys, 0, sizeof keys);
        keys.containerLength = snprintf(keys.containerKey, sizeof keys.containerKey, "%s%d.txt", prefix, i);
        CHECK(sAddRecordDB(t, &keys) == i + 1);
    }
    if (t) {
        sTRANSSTATtag stats;
        CHECK(sProcessTransDB(t) > 0 && sReadyCommitTransDB(t) > 0 && sCommitTransDB(t, &stats) > 0);
    }
    /* A step that fails after the creation is counted by CHECK, and the handle is returned all the
       same. */
    return st.db;
}

/* Removes the files textDatabase wrote. */
static void removeTexts(const char* tmp, const char* prefix, int n) {
    /* Builds the same names as textDatabase, so prefix and n have to be those given there. */
    for (int i = 0; i < n; ++i) {
        char path[300];
        snprintf(path, sizeof path, "%s/%s%d.txt", tmp, prefix, i);
        remove(path);
    }
}

/* Three documents with "cat" once, twice and three times: the hits read,
 * moved, scored, swapped, re-sorted and cut; a result handle given,
 * installed and given back; history entries added and changed; the
 * current document's fields and bytes, its storage keys and its
 * container. */
static void checkHitsAndDocumentRecords(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapihitXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    static const char* const texts[3] = {"cat one\n", "cat cat two\n", "cat cat cat three\nlast line\n"};
    iDB* db = textDatabase(env, tmp, "h1", "h", texts, 3);

    /* The hits: moved, read to the end, scored. */
    CHECK(sSearchDB(db, "cat", 1) == 3);
    CHECK(sSeekToHitNumDB(db, 2, 0) == 1 && sTellHitDB(db) == 2);
    int32_t row[2] = {0, 0};
    /* Any document from 1 to 3 is accepted, since the order comes from the scores. The cursor
       stood on the last of the three hits, so the next read gives NULL and the position becomes
       -1. */
    CHECK(sGetResultsDB(db, row) == db && row[1] >= 1 && row[1] <= 3);
    CHECK(sGetResultsDB(db, row) == NULL && sTellHitDB(db) == -1);
    long scores[5] = {0};
    /* Five places are offered and three are filled, one for each hit, highest score first. The
       next call offers two places and fills only those. */
    CHECK(sBarDB(db, scores, 5) == 3 && scores[0] >= scores[1] && scores[1] >= scores[2]);
    CHECK(sBarAtDB(db, scores, 2) == 2);
    /* Hits are numbered from 1 here: swapping 1 and 2 works and 0 is refused. sSeekToHitNumDB,
       used above and below, counts from 0. */
    CHECK(sSwapHitsDB(db, 1, 2) == 1 && sSwapHitsDB(db, 0, 1) == 0);

    /* The layout, then by document ascending; sorted and cut to two. */
    int32_t cols[4], keyIds[4], dirs[4];
    /* The two 4s are the room in the arrays on the way in; the call replaces them with the numbers
       of columns and sort keys it filled in. */
    sSORTSPECtag spec = {4, 0, cols, 4, keyIds, dirs};
    CHECK(sGetSortStateDB(db, &spec) == 1 && spec.columnCount >= 2 && spec.sortKeyCount == 2);
    /* The key -1 sorts by document number and direction 0 is ascending, so the first hit read
       after the sort must be document 1. */
    int32_t byDoc[1] = {-1}, up[1] = {0};
    sSORTSPECtag ascending = {0, 0, NULL, 1, byDoc, up};
    CHECK(sResortSearchDB(db, &ascending) == 1 && sSortSearchDB(db, 2) == 1);
    long doc = 0;
    CHECK(sSeekToHitNumDB(db, 0, 0) == 1 && sGetHitDocidDB(db, &doc) == db && doc == 1);
    CHECK(sTruncateSearchDB(db, 2) == 1 && sGetNumHitsDB(db) == 2);
    sDWNLDHITtag compact[4];
    CHECK(sDwnLdHitsDB(db, compact, 4) == 2 && compact[0].one == 1);

    /* A handle of the current result: its rows, installed, given back. */
    QelHistoryResult* res = NULL;
    CHECK(sGetSearchResultDB(db, &res) == 1 && res != NULL);
    sSEARCHHITtag items[4];
    CHECK(sNumSearchResultDB(res) == 2 && sGetNSearchResultDB(res, 0, items, 4) == 2 && items[0].db == db);
    /* Installing the result and then freeing the client's handle leaves the database with its 2
       hits: the current result does not depend on the handle staying alive. */
    CHECK(sSetSearchResultDB(db, res) == 1 && sFreeSearchResultDB(res) == 1 && sGetNumHitsDB(db) == 2);

    /* History entries of the client's own. */
    sHISTORYtag h;
    memset(&h, 0, sizeof h);
    h.kind = 1;
    h.database = db;
    snprintf(h.text, sizeof h.text, "fox");
    const long number = sAddHistory(env, &h);
    /* A new entry goes to the end, so its number equals the count. Numbers start at 1 while the
       seek below takes an offset from 0, hence number - 1. */
    CHECK(number == sNumHistory(env) && number > 0);
    /* The update finds its entry by this number, so it has to be set in the record before the
       changed text is sent. */
    h.number = (int32_t)number;
    snprintf(h.text, sizeof h.text, "wolf");
    CHECK(sUpdHistory(env, &h) == 1);
    CHECK(sSeekHistory(env, 0, number - 1) == 1 && sGetHistory(env, &h) == 1 && strcmp(h.text, "wolf") == 0);

    /* The current document: field and byte position; its keys; opened
     * again by them; its container. */
    sDOCtag d;
    char line[64];
    CHECK(sSeekToDocDB(db, 3, &d) == 1);
    const long field = sGetDocLineDB(db, 0, line, sizeof line);
    CHECK(field >= 1 && sTellDocFieldDB(db, 0) == field && sTellDocByteDB(db, 0) >= 0);
    /* The document has no field 999. The failed seek must not move the position, which stays at 1
       after the one line read. */
    CHECK(sSeekToDocFieldDB(db, 0, 999) == 0 && sTellDocLineDB(db, 0) == 1);
    sSTORAGEKEYtag keys;
    /* Documents count from 1 and the files from 0, so document 3 came from h2.txt. */
    CHECK(sGetDocKeysDB(db, 3, &keys) == 1 && strcmp(keys.containerKey, "h2.txt") == 0);
    /* Opened by its keys, the document has no number in the record: docid is 0. It also starts at
       its first line again, which the next read shows. */
    CHECK(sSeekToWithStorageKeysDocDB(db, &keys, &d) == 1 && d.docid == 0);
    CHECK(sGetDocLineDB(db, 0, line, sizeof line) >= 1 && strcmp(line, "cat cat cat three\n") == 0);
    sCNTNRtag c;
    memset(&c, 0, sizeof c);
    const int named = sFindCntnrNameDB(db, "h2.txt", 6, &c);
    /* Copied now, because the search for container 0x7fff below writes into the same record. */
    const int32_t id = c.id;
    /* Finding the name must agree with whether the database has containers at all; either case is
       accepted. The rename below is made only when the container was found. */
    CHECK(named == (sNumCntnrDB(db) > 0));
    CHECK(sFindCntnrDB(db, 0x7fff, &c) == 0 && c.id == 0x7fff);
    long startCode = -1;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &startCode);
    CHECK(t != NULL);
    if (t) {
        sCNTNRNAMEtag name;
        memset(&name, 0, sizeof name);
        snprintf(name.name, sizeof name.name, "renamed.txt");
        /* The new name can be found inside the transaction that set it, before any commit. Its
           length, 11, is given without the NUL. */
        if (named) CHECK(sUpdCntnrDB(t, id, name) == 1 && sFindCntnrNameDB(db, "renamed.txt", 11, &c) == 1);
        CHECK(sUpdDocKeysDB(t, 3, keys) > 0);
        /* Ends the transaction without a commit, so neither the new name nor the keys are made
           permanent, and the database can be closed. */
        CHECK(sAbortTransDB(t) > 0);
    }
    CHECK(sCloseDocDB(db) == 1 && sTellCurDocid(db) == 0);
    CHECK(sCloseDB(db) == 1);
    CHECK(sDelIndexDB(env, "h1") == 1);
    CHECK(sQuit(env) == 1);
    removeTexts(tmp, "h", 3);
    rmdir(tmp);
}

/* A new database NAME in tmp with the fields of its definition file
 * (NAME.def) and the tagged records of NAME.txt added and committed: the
 * database, or null. */
static iDB* makeTaggedDb(QelEnvironment* env, const char* tmp, const char* name, const char* fields,
                         const char* records) {
    char def[300], file[300];
    snprintf(def, sizeof def, "%s/%s.def", tmp, name);
    snprintf(file, sizeof file, "%s/%s.txt", tmp, name);
    /* The definition file has to be written before sCreateDB, since the new database takes its
       fields from it. */
    FILE* f = fopen(def, "w");
    if (!f) return NULL;
    fputs(fields, f);
    fclose(f);
    f = fopen(file, "w");
    if (!f) return NULL;
    fputs(records, f);
    fclose(f);
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "%s", name);
    snprintf(st.path, sizeof st.path, "%s/%s", tmp, name);
    if (sCreateDB(env, NULL, &st) != 1) return NULL;
    long startCode = -1;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &startCode);
    if (!t) return NULL;
    snprintf(file, sizeof file, "%s.txt", name);
    sTRANSSTATtag stats;
    /* The tests run from left to right and stop at the first failure, so a file that was not added
       is never committed. The abort then ends the transaction, because a database cannot be closed
       while one is open. sProcessTransDB is not called here: the commit works without it. */
    if (sAddFileDB(t, file) != 1 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) {
        sAbortTransDB(t);
        return NULL;
    }
    return st.db;
}
static void removeTaggedFiles(const char* tmp, const char* name) {
    char file[300];
    snprintf(file, sizeof file, "%s/%s.def", tmp, name);
    remove(file);
    snprintf(file, sizeof file, "%s/%s.txt", tmp, name);
    remove(file);
}

/* A database of three tagged-text records walked through the document list,
 * and the references of the first record (its SEE field, field 2). */
static void checkDocListsAndReferences(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapidlXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    iDB* db = makeTaggedDb(env, tmp, "refs", "TITLE [TDS]\nSEE [DH]\n",
                           "-TITLE- first\n-SEE- alpha.html\n-END-\n-TITLE- second\n-END-\n-TITLE- third\n-END-\n");
    CHECK(db != NULL);
    long d = 0, seen = 0, sum = 0;
    /* The numbers are packed into one value that also proves their order: 1, then 12, then 123.
       The limit of 10 ends the loop should the list never report its end. */
    while (sGetDLDB(db, &d) == 1 && seen < 10) {
        ++seen;
        sum = sum * 10 + d;
    }
    CHECK(seen == 3 && sum == 123);
    /* Document 2 is made the current one, so the previous is 1, and going on from there gives 2
       again. */
    CHECK(sSetDLDB(db, 2) == 1 && sPrevDLDB(db, &d) == 1 && d == 1);
    CHECK(sNextDLDB(db, &d) == 1 && d == 2);
    /* Here the offset comes first and the origin second: offset 2 from the start is the third
       document. The document is then the last, so there is no next one, and number 4 cannot be
       set. */
    CHECK(sSeekDLDB(db, 2, 0) == 1 && sFetchDLDB(db, &d) == 1 && d == 3);
    CHECK(sNextDLDB(db, &d) == 0 && sSetDLDB(db, 4) == 0);

    char buf[64];
    long types[4] = {0, 0, 0, 0};
    /* No reference list has been opened yet, so there is nothing to read. */
    CHECK(sGetRawRefDB(db, 0, buf, sizeof buf) == -1);
    CHECK(sSeekDocRefLstDB(db, 1, 0, 0) == 1);
    CHECK(sGetDocRefTypesDB(db, 0, types, 4) == 1 && types[0] == 2);
    /* The result is the number of the field that has the reference, 2 for SEE. Only the ten
       letters of the name are compared, which leaves open what follows them in the buffer. The
       record has one reference, so the next read gives -1. */
    CHECK(sGetRawRefDB(db, 0, buf, sizeof buf) == 2 && strncmp(buf, "alpha.html", 10) == 0);
    CHECK(sGetRawRefDB(db, 0, buf, sizeof buf) == -1);
    /* The second record has no SEE field: its list opens with success but is empty. */
    CHECK(sSeekDocRefLstDB(db, 2, 0, 0) == 1 && sGetRawRefDB(db, 0, buf, sizeof buf) == -1);
    CHECK(sCloseDocRefDB(db) == 1 && sCloseDocRefDB(NULL) == 0);
    CHECK(sGetRawRefDB(db, 0, buf, sizeof buf) == -1);

    CHECK(sCloseDB(db) == 1);
    CHECK(sDelIndexDB(env, "refs") == 1);
    CHECK(sQuit(env) == 1);
    removeTaggedFiles(tmp, "refs");
    rmdir(tmp);
}

/* Sorting hits by field texts: a database of three tagged records ordered
 * by title both ways, a search-result handle sorted on its own, and the
 * refusals of bad arguments. */
static void checkFieldSort(void) {
    long up[1] = {0}, down[1] = {1};
    /* Stands before the test for the library directory because a null list of results is refused
       without any database. */
    CHECK(sSortSearchResultByFieldsDB(NULL, 1, "title", up, 1) == -1);
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapifsXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    iDB* db = makeTaggedDb(env, tmp, "fs", "TITLE [TDS]\nBODY [DS]\n",
                           "-TITLE- pear\n-BODY- fruit\n-END-\n-TITLE- apple\n-BODY- fruit\n-END-\n"
                           "-TITLE- quince\n-BODY- fruit\n-END-\n");
    CHECK(db != NULL);
    CHECK(sSearchDB(db, "fruit", 1) == 3);
    CHECK(sSortHitsByFieldsDB(db, "title", up, 1) == 3);
    long d = 0, order = 0;
    while (sGetHitDocidDB(db, &d) != NULL) order = order * 10 + d;
    /* The titles are pear, apple and quince for documents 1, 2 and 3, so ascending order is apple,
       pear, quince: 2, 1, 3. */
    CHECK(order == 213);
    CHECK(sSortHitsByFieldsDB(db, "title", down, 1) == 3);
    order = 0;
    while (sGetHitDocidDB(db, &d) != NULL) order = order * 10 + d;
    /* Descending order is quince, pear, apple: 3, 1, 2. The first loop had read to the end, so
       getting three hits again also shows that a sort puts the cursor back at the first hit. */
    CHECK(order == 312);
    CHECK(sSortHitsByFieldsDB(db, "", up, 1) == -1 && sSortHitsByFieldsDB(db, "title", NULL, 1) == -1);

    QelHistoryResult* r = sCreateSearchResultDB(db, "fruit", 1);
    CHECK(r != NULL);
    /* The call takes an array of result handles with its count; the address of one handle serves
       as an array of one. */
    CHECK(sSortSearchResultByFieldsDB(&r, 1, "title", down, 1) == 3);
    sSEARCHHITtag items[4];
    CHECK(sGetNSearchResultDB(r, 0, items, 4) == 3);
    /* After the sort the scores show the rank and not the relevance: of 3 hits the first has 3 and
       the last 1. Quince, document 3, leads and apple, document 2, ends the list. */
    CHECK(items[0].document == 3 && items[0].score == 3 && items[2].document == 2 && items[2].score == 1);
    CHECK(sFreeSearchResultDB(r) == 1);
    /* The variable still has the old pointer after the free, so the call has to notice that the
       handle in the array is no longer live. */
    CHECK(sSortSearchResultByFieldsDB(&r, 1, "title", down, 1) == -1);

    CHECK(sCloseDB(db) == 1);
    CHECK(sDelIndexDB(env, "fs") == 1);
    CHECK(sQuit(env) == 1);
    removeTaggedFiles(tmp, "fs");
    rmdir(tmp);
}

/* A small database's dictionary walked, sought and searched; the same
 * through the environment handle, where the second database's copy of a
 * shared term follows the first's; a fuzzy word list of the first. */
static iDB* dictionaryDb(QelEnvironment* env, const char* tmp, const char* name, const char* text) {
    sDBSTATUStag st;
    memset(&st, 0, sizeof st);
    snprintf(st.name, sizeof st.name, "%s", name);
    snprintf(st.path, sizeof st.path, "%s/%s", tmp, name);
    CHECK(sCreateDB(env, NULL, &st) == 1);
    char path[300];
    snprintf(path, sizeof path, "%s/%s.txt", tmp, name);
    FILE* f = fopen(path, "w");
    CHECK(f != NULL);
    if (f) {
        fputs(text, f);
        fclose(f);
    }
    long startCode = -1;
    sTRANSACTIONtag* t = st.db ? sStartTransDB(st.db, 1, &startCode) : NULL;
    CHECK(t != NULL);
    if (t) {
        sSTORAGEKEYtag keys;
        memset(&keys, 0, sizeof keys);
        keys.containerLength = snprintf(keys.containerKey, sizeof keys.containerKey, "%s.txt", name);
        /* The database is new and gets this one record, so its number is 1. */
        CHECK(sAddRecordDB(t, &keys) == 1);
        sTRANSSTATtag stats;
        CHECK(sProcessTransDB(t) > 0 && sReadyCommitTransDB(t) > 0 && sCommitTransDB(t, &stats) > 0);
    }
    return st.db;
}

static void checkDictionary(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapidictXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    iDB* a = dictionaryDb(env, tmp, "da", "cat dog cat\n");
    iDB* b = dictionaryDb(env, tmp, "db", "dog emu\n");
    sDICTENTRYtag e;
    /* Three words but two distinct terms; "cat" is one entry with a count of 2. */
    CHECK(sNumDictDB(a) == 2 && sSeekDictDB(a, 0, 0) == 1 && sTellDictDB(a) == 0);
    CHECK(sGetDictDB(a, &e) == a && strcmp(e.term, "cat") == 0 && e.count == 2);
    CHECK(sGetDictDB(a, &e) == a && strcmp(e.term, "dog") == 0 && e.count == 1);
    CHECK(sGetDictDB(a, &e) == NULL && sTellDictDB(a) == -1);
    /* The origin comes first in this call, and origin 2 counts back from the end: 2 terms less 1
       is position 1. An offset of 5 from the start lies beyond the dictionary and is refused. */
    CHECK(sSeekDictDB(a, 2, 1) == 1 && sTellDictDB(a) == 1 && sSeekDictDB(a, 0, 5) == 0);
    /* The word is folded to the stored "cat". The term is at position 0 and the cursor then tells
       1: it stands behind the term found. */
    CHECK(sFindDictDB(a, "Cat", &e) == a && e.count == 2 && sTellDictDB(a) == 1);
    CHECK(sFindDictDB(a, "cow", &e) == NULL);

    iDB* all = (iDB*)(void*)env;
    /* The environment adds up its databases, 2 + 2 = 4, so the shared "dog" counts twice and is
       read twice, first from a and then from b. */
    CHECK(sNumDictDB(all) == 4 && sSeekDictDB(all, 0, 0) == 1);
    const char* terms[4] = {"cat", "dog", "dog", "emu"};
    iDB* from[4] = {a, a, b, b};
    for (int i = 0; i < 4; ++i) CHECK(sGetDictDB(all, &e) == from[i] && strcmp(e.term, terms[i]) == 0);
    /* Through the environment a seek beyond the end succeeds and leaves the cursor at the end,
       where a single database refused it above. */
    CHECK(sGetDictDB(all, &e) == NULL && sSeekDictDB(all, 0, 9) == 1 && sTellDictDB(all) == -1);
    /* The find answers with the copy of b, and the read after it gives that same "dog" once more.
       On one database the cursor would already stand behind the term. */
    CHECK(sFindDictDB(all, "dog", &e) == b && sGetDictDB(all, &e) == b && strcmp(e.term, "dog") == 0);

    /* A fuzzy word list: found in steps of one, sought, read, closed; a
     * closed handle refused. */
    QelFuzzyWordList* list = sFindFuzzyWordsDB(a, "Cat", 1, 0);
    CHECK(list != NULL);
    long found = -1;
    sFUZZYWORDtag w;
    /* A result of 0 with a count of 1 means that the word found so far is not yet the finished
       list. Once the list has been read to its end, the same call returns 1. */
    CHECK(sNumFuzzyListDB(list, &found) == 0 && found == 1);
    CHECK(sGetFuzzyListDB(list, &w) == 1 && strcmp(w.term, "cat") == 0 && w.similarity == 100);
    CHECK(sGetFuzzyListDB(list, &w) == 0 && sNumFuzzyListDB(list, &found) == 1 && found == 1);
    /* One back from the end of a list of one word is position 0, which is the value returned; one
       forward from the start is refused with -1. */
    CHECK(sSeekFuzzyListDB(list, 2, -1) == 0 && sSeekFuzzyListDB(list, 0, 1) == -1);
    CHECK(sCloseFuzzyListDB(list) == 1 && sCloseFuzzyListDB(list) == 0 && sCloseFuzzyListDB(NULL) == 1);
    CHECK(sGetFuzzyListDB(list, &w) == 0 && sNumFuzzyListDB(list, &found) == -1);

    CHECK(sCloseDB(a) == 1 && sCloseDB(b) == 1);
    CHECK(sDelIndexDB(env, "da") == 1 && sDelIndexDB(env, "db") == 1);
    CHECK(sQuit(env) == 1);
    char path[300];
    snprintf(path, sizeof path, "%s/da.txt", tmp);
    remove(path);
    snprintf(path, sizeof path, "%s/db.txt", tmp);
    remove(path);
    rmdir(tmp);
}

/* Term expansion and summaries over a small database: the ranked terms of
 * one document, an expansion list paged through, a search for the
 * documents like a given one, and an extract of a document. */
static void checkExpansionAndSummaries(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapiexXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    static const char* const texts[3] = {"Zebras graze here. Lions hunt zebras.\n", "Lions sleep.\n",
                                         "Zebras run. Zebras rest.\n"};
    iDB* db = textDatabase(env, tmp, "ex", "x", texts, 3);

    /* Document 1's five words, best first. */
    sSTORAGEKEYtag keys;
    CHECK(sGetDocKeysDB(db, 1, &keys) == 1);
    sDICTENTRYtag terms[8];
    /* Goes in as the room in the array and comes out as the number of terms. Document 1 has the
       five words zebras, graze, here, lions and hunt, with "zebras" counted once though it stands
       there twice. */
    long n = 8;
    CHECK(sExpandDocDB(db, &keys, 1, 10, 1, terms, &n) == 1 && n == 5);
    int zebras = 0;
    /* The second limit keeps the loop inside the array even if the call reports more terms than
       there was room for. */
    for (long i = 0; i < n && i < 8; ++i) {
        if (strcmp(terms[i].term, "zebras") == 0) zebras = 1;
        if (i > 0) CHECK(terms[i - 1].count >= terms[i].count);
    }
    CHECK(zebras);
    /* Room for no terms is a valid request: the call succeeds and gives none. */
    n = 0;
    CHECK(sExpandDocDB(db, &keys, 1, 10, 1, terms, &n) == 1 && n == 0);
    CHECK(sExpandDocDB(NULL, &keys, 1, 10, 1, terms, &n) == 0);

    /* Three documents leave every word too frequent for an expansion list. */
    const long listed = sExpandDB(db, "lions", 10);
    CHECK(listed == 0 && sNumExpListDB(db) == 0);
    sDICTENTRYtag entry;
    CHECK(sGetExpListDB(db, &entry) == 0 && sSeekExpListDB(db, 0, 0) == 0);
    CHECK(sSearchDB(db, "like 1", 1) == 0);

    /* The sentences of document 1 that hold its ranked terms, heaviest
     * first. */
    sSUMMARYtag items[4];
    char extract[128];
    memset(extract, 0, sizeof extract);
    /* Room for 4 on the way in, 2 on the way out: document 1 has two sentences. */
    long count = 4;
    CHECK(sSummarizeDocDB(db, &keys, 1, 10, 1, items, &count, extract, sizeof extract) == 1);
    CHECK(count == 2 && items[0].weight >= items[1].weight && items[0].offset == 0);
    /* The offsets refer to the extract and not to the document: the second sentence starts where
       the first one ends, and both together fit in the buffer. */
    CHECK(items[1].offset == items[0].length && items[0].length + items[1].length <= (int32_t)sizeof extract);
    CHECK(sSummarizeDocDB(db, NULL, 1, 10, 1, items, &count, extract, sizeof extract) == 0);

    CHECK(sCloseDB(db) == 1);
    CHECK(sDelIndexDB(env, "ex") == 1);
    CHECK(sQuit(env) == 1);
    removeTexts(tmp, "x", 3);
    rmdir(tmp);
}

/* The administration reports over two databases indexed from the same
 * texts: the lines reach the information callback one call each; the
 * verification answers through its result. */
static char infoText[16384];
/* Together with infoText this collects what onInfo receives. Neither is cleared by the callback,
   so a check has to reset them before the report it wants to read. */
static int infoLines = 0;
static void onInfo(char* text) {
    /* Each text goes behind those already there, followed by a bar that marks where one call
       ended. The room passed to snprintf shrinks with the length used, so output beyond the buffer
       is cut and the text always ends in a NUL. */
    const size_t used = strlen(infoText);
    snprintf(infoText + used, sizeof infoText - used, "%s|", text);
    ++infoLines;
}

static void checkAdministration(void) {
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapiadXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    sENVtag r;
    memset(&r, 0, sizeof r);
    r.version = (int32_t)QEL_INTERFACE_VERSION;
    r.internalMsg = onInternal;
    r.infoMsg = onInfo;
    QelEnvironment* env = sInit(libDir, NULL, tmp, &r);
    CHECK(env != NULL);
    if (!env) return;
    static const char* const texts[2] = {"cat dog\n", "dog emu\n"};
    iDB* a = textDatabase(env, tmp, "ad", "a", texts, 2);
    iDB* b = textDatabase(env, tmp, "bd", "b", texts, 2);

    CHECK(sVerifyDB(a, 0x18, NULL, 0, 1) == 0);
    CHECK(sVerifyDB(a, 0x08, "dog", 1, 1) == 0);
    infoText[0] = '\0';
    infoLines = 0;
    /* The two databases have the same texts but were indexed from differently named files, so the
       file names do not count as a difference. All is said in one call of the callback. */
    CHECK(sCompareIndexDB(a, b, 0) == 0 && infoLines == 1 && strcmp(infoText, "No differences found.|") == 0);
    infoText[0] = '\0';
    /* The output must begin with the word's line, not merely have it somewhere. "dog" stands in
       both documents, hence the 2. */
    CHECK(sDumpIndexDB(a, "-word dog") == 1 && strstr(infoText, "dog\t(2)\n|") == infoText);
    CHECK(sDumpIndexDB(a, "-upl") == 0);
    infoText[0] = '\0';
    infoLines = 0;
    /* Each term's line is followed by one line for each of its documents, with the higher number
       first: "dog" gives 2 and then 1. */
    CHECK(sDumpDB(a, 1) == 1 && strstr(infoText, "cat\t(1)\n|\t1\n|dog\t(2)\n|\t2\n|\t1\n|") != NULL);
    infoText[0] = '\0';
    CHECK(sStuffDB(a) == 1 && strstr(infoText, "               3 keys\n|") != NULL);
    /* The environment is no single database. */
    const int before = internalCalls;
    CHECK(sStuffDB((iDB*)(void*)env) == 0 && internalCalls > before);

    CHECK(sCloseDB(a) == 1 && sCloseDB(b) == 1);
    CHECK(sDelIndexDB(env, "ad") == 1 && sDelIndexDB(env, "bd") == 1);
    CHECK(sQuit(env) == 1);
    removeTexts(tmp, "a", 2);
    removeTexts(tmp, "b", 2);
    rmdir(tmp);
}

/* Persisted results: the item's layout; a result made, walked, saved,
 * opened again and freed; its iterator outliving it; freed handles
 * refused. */
static void checkPersistedResults(void) {
    CHECK(offsetof(sHLIITEMtag, document) == 8 && offsetof(sHLIITEMtag, score) == 12);
    CHECK(sizeof(sHLIITEMtag) == 16);
    if (!libDir) return;
    char tmp[] = "/tmp/qelcapipXXXXXX";
    CHECK(mkdtemp(tmp) != NULL);
    QelEnvironment* env = startLibrary(tmp);
    CHECK(env != NULL);
    if (!env) return;
    static const char* const texts[3] = {"cat one\n", "cat cat two\n", "a dog\n"};
    iDB* db = textDatabase(env, tmp, "p1", "p", texts, 3);
    /* Kept for later: the result's time must equal it both when the result is made and after it is
       restored from the file. */
    long stamp = -1;
    CHECK(sDbLatestTimeStamp(db, &stamp) == 0);

    QelSearchResultHandle* r = NULL;
    /* Most calls for persisted results return 0 for success, where the older database calls return
       1; sSrText below is an exception and returns 1. */
    CHECK(sDbCreateSearchResult(db, "cat", 0, &r) == 0 && r != NULL);
    long n = 0;
    CHECK(sSrNum(r, &n) == 0 && n == 2);
    CHECK(sSrModTime(r) == stamp && sSrCreateTime(r) > 0);
    QelTextHandle* text = sTextNew(db, 16);
    CHECK(sSrText(r, text) == 1 && sTextLength(text) == 3);
    CHECK(text && memcmp(sTextGetMemPtr(text), "cat", 3) == 0);
    sTextDelete(text);
    QelHitListIterator* it = NULL;
    CHECK(sSrCreateIter(r, &it) == 0 && it != NULL);
    CHECK(sHliNum(it, &n) == 0 && n == 2);
    sHLIITEMtag item;
    /* Document 2 has "cat" twice and document 1 once, so document 2 comes first. After one read
       the position is 1. */
    CHECK(sHliGetItem(it, &item) == 0 && item.db == db && item.document == 2);
    long pos = -1;
    CHECK(sHliTellItem(it, &pos) == 0 && pos == 1);
    /* Here the offset from the end is negative: one before the end of two items is the second,
       document 1. The read after it gives the end code. */
    CHECK(sHliSeekItem(it, 2, -1) == 0 && sHliGetItem(it, &item) == 0 && item.document == 1);
    CHECK(sHliGetItem(it, &item) == QEL_PDB_END);

    char file[64];
    snprintf(file, sizeof file, "%s/cat.res", tmp);
    CHECK(sSrSave(r, file) == 0);
    CHECK(sSrFree(r) == 0 && sSrFree(r) == QEL_ERR_SEARCH_BAD_HANDLE);
    /* The result is already freed, but the iterator can still be moved and read, so it must not
       depend on the result's handle. It has to be freed on its own. */
    CHECK(sHliSeekItem(it, 0, 0) == 0 && sHliGetItem(it, &item) == 0 && item.document == 2);
    CHECK(sHliFree(it) == 0 && sHliFree(it) == QEL_ERR_PDB_BAD_ITERATOR);

    VekMsg* status = NULL;
    r = sDbRestoreSearchResult(db, file, &status);
    CHECK(r != NULL && status == NULL);
    CHECK(sSrNum(r, &n) == 0 && n == 2 && sSrModTime(r) == stamp);
    CHECK(sSrFree(r) == 0);
    /* The handle returned cannot say why it is null, so the reason comes through the status
       argument. */
    CHECK(sDbRestoreSearchResult(db, "missing.res", &status) == NULL && code(status) == 364544L);

    CHECK(sCloseDB(db) == 1);
    /* On a closed database the call fails with 1 and sets the time to 0. */
    CHECK(sDbLatestTimeStamp(db, &stamp) == 1 && stamp == 0);
    CHECK(sDelIndexDB(env, "p1") == 1);
    CHECK(sQuit(env) == 1);
    remove(file);
    removeTexts(tmp, "p", 3);
    rmdir(tmp);
}

int main(int argc, char** argv) {
    if (argc > 1) libDir = argv[1];
    /* The order matters in two places: checkHelpers needs a library that has not been started, and
       checkLibraryStart needs a count of internal messages that is still 0. New checks that start
       the library belong after both. */
    static void (*const checks[])(void) = {checkResources, checkTexts, checkTextCalls,
                                           checkClientComponents, checkHelpers, checkLibraryStart,
                                           checkDatabase, checkHierarchyCalls, checkHistory, checkRecords,
                                           checkFileMaintenance, checkIndexMerge,
                                           checkFields, checkOptions, checkSearch,
                                           checkDocumentCalls, checkHighlights,
                                           checkHitsAndDocumentRecords, checkDocListsAndReferences,
                                           checkDictionary, checkExpansionAndSummaries,
                                           checkFieldSort, checkPersistedResults, checkAdministration};
    for (size_t i = 0; i < sizeof checks / sizeof checks[0]; ++i) checks[i]();
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    puts("C client passed");
    return 0;
}
