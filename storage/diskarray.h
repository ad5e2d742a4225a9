// QelDiskArray: a plain file of fixed-length records numbered from 1, behind
// a short text header, read and written in place.
//
// File format:
//   offset  size  content
//   0       60    the banner "QelDiskArray Class Version 1.00/June, 1991"
//                 (42 characters), then NUL bytes
//   60      10    data offset: decimal, right-aligned in 9 characters, LF
//   70      10    record length, the same form
//   80      10    record count, the same form
//   D       ...   record n (n >= 1) at D + (n - 1) * record length
// The three numbers are written as printf("%9ld\n%9ld\n%9ld\n") writes them,
// so none may pass 999999999. A new array's data offset is 90; the offset
// read from the header is the one used. On reading, a header whose numbers
// do not fit (a data offset below 90, which would put records over the
// header, a record length outside 0..65535, a negative count, or no number
// in a field) is refused like an unreadable one.
//
// The file is a durable data file: add and write flush it after every
// record, and flushing it syncs to the disk.
//
// The array is a QelFixedWidthContainerFile (recordcontainer.h) without a
// page store, so code written against that interface reads it like any other
// container. Its name, record length and lock-mark operations are the base's;
// it never makes lock marks, so isLocked answers 0 and lock and unlock fail
// with the base's 3148 and 3149.
//
// The operations keep the record-container convention: 1 for success and 0
// for failure (start answers 2), a failure being reported with
// VekReportTrouble (the file layer's result, when there is one) and then a
// numbered internal message of the object's error handler (the shared sink
// when it has none):
//   145 the banner is wrong or cannot be read (%1 = the 60 bytes read, as
//       text; %2 = file name; %3 = the expected banner)
//   146 the header numbers cannot be read or do not fit (%1 = file name)
//   147 the header cannot be written (%1 = file name)
//   148 a record number outside 1..999999999 (%1 = number, %2 = file name)
//   149 the file cannot be opened (%1 = file name)
//   150 the header cannot be written when closing (%1 = file name)
//   3123 copyTo is not supported
//   3125 record %1 cannot be read (and %2 = file name)
//   3126 record %1 cannot be written (and %2 = file name)
//   3128 remove is not supported
//   3136 the header numbers do not fit in 30 characters (%1 = file name)
#ifndef QEL_DISKARRAY_H
#define QEL_DISKARRAY_H

#include <cstdint>

#include "storage/recordcontainer.h"

class QelErrorHandler;
class VekAbsBinaryFile;
class VekMsg;

class QelDiskArray : public QelFixedWidthContainerFile {
public:
    static constexpr const char* kBanner = "QelDiskArray Class Version 1.00/June, 1991";
    static constexpr long kBannerLength = 42;
    static constexpr long kBannerBlock = 60;
    static constexpr long kHeaderNumbers = 30;
    static constexpr long kDefaultDataOffset = 90;
    static constexpr long kMaxRecordNumber = 999999999;

    // Checks the named file's header (the file is opened for reading and
    // closed again) and leaves the array closed with its record length,
    // count and data offset known. created() is 0 when the file cannot be
    // opened (149) or its header is wrong (145, 146).
    QelDiskArray(QelErrorHandler* handler, const char* name);
    // Writes the header when open for reading and writing, and closes.
    ~QelDiskArray() override;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelDiskArray"; }

    // ---- The record-container interface -----------------------------------------------------
    // Mode 0 opens for reading, any other for reading and writing; the
    // header is read again. 0 when already open or on failure.
    int open(int mode) override;
    int isOpen() const override;
    // Not supported: 3123, 0.
    int copyTo(QelRecordContainerFile& other) override;
    // Writes the header when open for reading and writing (on failure 150
    // and 0, the file left open), then closes: 1.
    int close() override;
    long count() override { return recordCount_; }
    // Notes the transaction mode; with reload the header is read again
    // (failure: 0). Answers 2.
    int start(int mode, int reload) override;
    int abort() override;
    // In a write transaction (mode 1) writes the header (failure: 0).
    int ready() override;
    int inTransaction() const override { return transactionMode_ != 3; }
    // Copies the name with its NUL when it fits in size bytes: 1, else 0.
    int copyFileName(char* buffer, unsigned size) const override;
    // Reads record n into record (which has room for recordLength() bytes);
    // length becomes the record length. 0 when n is above the count, with
    // no message; 0 with 148 for n below 1.
    int read(long n, void* record, uint16_t& length) override;
    // Writes recordLength() bytes of record as record n and flushes; the
    // count rises to n when n is above it. The length argument is not used.
    int add(long n, const void* record, uint16_t length) override;
    // Not supported: 3128, 0.
    int remove(long n) override;
    // The same as add.
    int write(long n, const void* record, uint16_t length) override;

    // ---- Own operations ---------------------------------------------------------------------
    void reset();
    int readHeader();
    int writeHeader();
    long dataOffset() const { return dataOffset_; }
    // 3 closed, 0 read-only, 1 read and write.
    int openMode() const { return openMode_; }
    int transactionMode() const { return transactionMode_; }

private:
    // Opens the file: null, or the file layer's result.
    [[nodiscard]] VekMsg* openFile(int mode);
    void closeFile();
    // 1 when n is a record number the header can hold (else 148).
    bool numberOk(long n) const;
    int putRecord(long n, const void* record);

    VekAbsBinaryFile* file_ = nullptr;
    int openMode_ = 3;
    int transactionMode_ = 3;
    long recordCount_ = 0;
    long dataOffset_ = kDefaultDataOffset;
};

#endif
