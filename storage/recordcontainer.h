// The record-container files: files of records addressed by a positive
// record number.
//
// QelRecordContainerFile is the abstract base: the file's name, the page
// store it lives in, and the lock marks of a write transaction, one bit per
// record (bit n - 1 for record n), which tell whether a record was already
// changed in the transaction. QelFixedWidthContainerFile adds a record length
// and the record operations. The relative file (relativefile.h), the ordered
// list file (orderedlist.h) and the name files (namefile.h) derive from them.
//
// Unlike the storage classes that return results, these classes answer 1 for
// success and 0 for failure (start answers 2 for success) and tell the
// reason through numbered internal messages of their QelErrorHandler (the
// shared sink when the handler is null), after reporting any failing result
// of the structure below them as trouble.
//
// Messages of this file:
//   3148  lock without lock marks
//   3149  unlock without lock marks
#ifndef QEL_RECORDCONTAINER_H
#define QEL_RECORDCONTAINER_H

#include <cstdint>
#include <initializer_list>

#include "qel/qelobject.h"

class QelPageManager;
class QelVirtualBitStrings;

class QelRecordContainerFile : public QelObject {
public:
    QelRecordContainerFile(const QelRecordContainerFile&) = delete;
    QelRecordContainerFile& operator=(const QelRecordContainerFile&) = delete;
    // Frees the name and the lock marks.
    ~QelRecordContainerFile() override;

    const char* className() const override = 0;

    // Stores the marks and returns them; the marks held before are not
    // freed (take them with lockMarks() first).
    virtual QelVirtualBitStrings* setLockMarks(QelVirtualBitStrings* marks);
    virtual QelVirtualBitStrings* lockMarks() const { return lockMarks_; }
    virtual QelPageManager* pageManager() const { return pageManager_; }
    // The name given at construction ("" when it could not be copied).
    virtual const char* fileName() const;

    virtual int open(int mode) = 0;
    virtual int isOpen() const = 0;
    virtual int copyTo(QelRecordContainerFile& other) = 0;
    virtual int close() = 0;
    virtual long count() = 0;
    // 2 on success (not 1: callers test for 2), 0 on failure.
    virtual int start(int mode, int reload) = 0;
    virtual int abort() = 0;
    virtual int ready() = 0;
    virtual int inTransaction() const = 0;

    // 1 when record n is marked; 0 when it is not or there are no marks.
    virtual int isLocked(long n);
    // Marks record n: 1; 0 when it is marked already (the bit set's message
    // 3142) or without marks (message 3148).
    virtual int lock(long n);
    // Removes the mark of record n: 1; 0 without marks (message 3149).
    virtual int unlock(long n);

protected:
    // The page store is not owned; the name is copied (no memory: the
    // object is not created).
    QelRecordContainerFile(QelErrorHandler* handler, QelPageManager* pm, const char* name);

    // Message n of the sink with its arguments, through this file's handler.
    void internal(long n, std::initializer_list<const char*> args = {}) const;
    // Deletes the lock marks, if any.
    void dropLockMarks();

private:
    QelPageManager* pageManager_ = nullptr;
    char* fileName_ = nullptr;
    QelVirtualBitStrings* lockMarks_ = nullptr;
};

class QelFixedWidthContainerFile : public QelRecordContainerFile {
public:
    virtual uint16_t setRecordLength(uint16_t length) { return recordLength_ = length; }
    virtual uint16_t recordLength() const { return recordLength_; }
    // The name with its NUL into buffer: 1; 0 when size leaves no room for
    // the NUL.
    virtual int copyFileName(char* buffer, unsigned size) const = 0;
    // Record n into record (at least recordLength() bytes) and its length
    // into length: 1; 0 when there is none.
    virtual int read(long n, void* record, uint16_t& length) = 0;
    // Adds record n, which must not exist.
    virtual int add(long n, const void* record, uint16_t length) = 0;
    virtual int remove(long n) = 0;
    // Replaces record n, or adds it when absent.
    virtual int write(long n, const void* record, uint16_t length) = 0;

protected:
    QelFixedWidthContainerFile(QelErrorHandler* handler, QelPageManager* pm, const char* name)
        : QelRecordContainerFile(handler, pm, name) {}
    QelFixedWidthContainerFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                               uint16_t recordLength)
        : QelRecordContainerFile(handler, pm, name) {
        if (created()) recordLength_ = recordLength;
    }

private:
    uint16_t recordLength_ = 0;
};

#endif
