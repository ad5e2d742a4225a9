// QelEncrypter: a byte transform a database applies to data it keeps
// protected; QelDbEncrypter: the database's own.
//
// The database transform is obfuscation, not encryption: a fixed,
// self-inverse substitution of single bytes that anyone with the library
// can undo. It keeps text from being read at a glance, nothing more; what
// protects such files is their mode, so files written through it are
// created readable and writable by their owner alone (0600).
#ifndef QEL_RECORDS_ENCRYPTER_H
#define QEL_RECORDS_ENCRYPTER_H

#include "qel/qelobject.h"

class VekAbsBinaryFile;

class QEL_EXPORT QelEncrypter : public QelObject {
public:
    explicit QelEncrypter(QelErrorHandler* eh) : QelObject(eh) {}
    QelEncrypter(QelErrorHandler* eh, void* db, long docid) : QelObject(eh) {
        (void)db;
        (void)docid;
    }
    ~QelEncrypter() override = default;

    // The unit of the transform: callers round what they hand over up to a
    // multiple of it (at least 1).
    virtual long blockSize() = 0;
    // Transform count bytes in place; nonzero on success.
    virtual int encrypt(unsigned char* bytes, long count) = 0;
    virtual int decrypt(unsigned char* bytes, long count) = 0;
};

class QEL_EXPORT QelDbEncrypter : public QelEncrypter {
public:
    explicit QelDbEncrypter(QelErrorHandler* eh) : QelEncrypter(eh) {}

    // Single bytes: 1, so that rounding to it is a no-op.
    long blockSize() override { return 1; }
    // The same substitution both ways; nothing for a count below 1; 1.
    int encrypt(unsigned char* bytes, long count) override { return obfuscate(bytes, count); }
    int decrypt(unsigned char* bytes, long count) override { return obfuscate(bytes, count); }

    static int obfuscate(unsigned char* bytes, long count);
    // Creates a new local file for obfuscated data with mode 0600 (an
    // existing name is refused, as every create is). Names in URL form are
    // refused with 0x40001.
    [[nodiscard]] static VekMsg* createProtectedFile(const char* name, VekAbsBinaryFile*& file);
};

#endif
