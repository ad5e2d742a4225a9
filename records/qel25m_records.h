/* The C records of the record-handler interface: storage keys and the two
 * tables of callbacks with which a client registers a record type of its
 * own. Compiles as C11 and as C++.
 *
 * Integer fields are 32 bits; pointers (callbacks, client data, handles)
 * have the machine's width. Offsets below are those of a 64-bit build.
 */
#ifndef QEL25M_RECORDS_H
#define QEL25M_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
int sRegisterRecHandler(void* env, const sRECHANDLERCLASStag* classTable,
                        const sRECHANDLERRECORDtag* recordTable);

#ifdef __cplusplus
}
#endif

#endif
