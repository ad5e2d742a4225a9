// QelRelativeFile: fixed-maximum records addressed by record number, kept in
// a B-tree file (btreefile.h) of the same name in a page store.
//
// Record n is stored under the 4-byte key n >> 24, n >> 16, n >> 8, n, so
// the B-tree's bytewise order is numeric order; record numbers run from 1 to
// 2147483647. The data part is the record, at most the record length, which
// is the B-tree's maximum data length and at most 255 bytes.
//
// The file keeps three bounds: the lowest and highest record numbers present
// and the high-water number, the highest number given out since the bounds
// were last computed (callers number new records high-water + 1). The
// bounds are -1 (not computed) after open and are computed at the next start
// or on first use; add and remove keep them current, write does not.
//
// Modes. Open mode: 2 created and not yet readied, 1 read/write, 0
// read-only, 3 closed. Transaction mode: 3 none, 0 read, 1 write. A write
// transaction (start(1, ...)) makes the lock marks; ready and abort drop
// them. The transaction steps run inside the page store's transaction of the
// same kind, which the caller starts before and commits after.
//
// Results: 1 success, 0 failure (start: 2 success). A failing B-tree result
// is reported as trouble, then a numbered internal message follows:
//   2401  open cannot open the B-tree (file name)
//   2402  an operation that needs the B-tree on a file that is not open, or
//         a copy into a file of another kind (file name)
//   2404  copyFileName: the buffer has no room for the name and its NUL
//         (file name)
//   2405  add of an existing record (n, file name)
//   2406  no record buffer, or the B-tree cannot be created (record length,
//         file name)
//   2407  a record number outside 1..2147483647 (n, file name)
//   2408  a record longer than the file's maximum (length, maximum, file
//         name)
//   2409  a stored record or key that does not fit the file (n, file name)
//   2411  write failed (n, file name)
//   2412  removeFrom cannot flush or find its starting record (file name)
//   2413  flush failed (file name)
//   2415  remove failed (n, file name)
//   3118  the lock marks of a write transaction cannot be made (file name)
//   4014  refresh cannot reload the B-tree (file name)
#ifndef QEL_RELATIVEFILE_H
#define QEL_RELATIVEFILE_H

#include <cstdint>

#include "storage/recordcontainer.h"

class QelBTreeFile;
class VekMsg;

class QelRelativeFile : public QelFixedWidthContainerFile {
public:
    // Creates the file: a new B-tree with 4-byte keys and data of at most
    // recordLength bytes. Open mode 2, bounds 0. Not created when the record
    // length is 0 or above 255, or the B-tree cannot be made (message 2406).
    QelRelativeFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                    uint16_t recordLength, uint16_t dataPageSize, uint16_t indexNodeSize,
                    long cacheBytes);
    // An existing file, closed until open(mode). Nothing is read.
    QelRelativeFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                    long cacheBytes);
    // Closes the file as close() does.
    ~QelRelativeFile() override;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelRelativeFile"; }

    // ---- QelRecordContainerFile ----
    // Opens the B-tree (mode 1 read/write, 0 read-only); record and key
    // lengths come from its header.
    int open(int mode) override;
    int isOpen() const override;
    // Copies every record into another relative file (whose bounds are
    // computed again afterwards).
    int copyTo(QelRecordContainerFile& other) override;
    // Flushes (unless read-only) and frees the B-tree; 1 when not open.
    int close() override;
    // The number of records.
    long count() override;
    int start(int mode, int reload) override;
    int abort() override;
    int ready() override;
    int inTransaction() const override { return transactionMode_ != 3; }

    // ---- QelFixedWidthContainerFile ----
    int copyFileName(char* buffer, unsigned size) const override;
    // 1 and the record when it exists; 0 without a message when it does not.
    int read(long n, void* record, uint16_t& length) override;
    int add(long n, const void* record, uint16_t length) override;
    int remove(long n) override;
    int write(long n, const void* record, uint16_t length) override;

    // ---- own operations ----
    virtual QelBTreeFile* setBTree(QelBTreeFile* btree);
    virtual QelBTreeFile* btree() const { return btree_; }
    virtual uint16_t keyLength() const { return keyLength_; }
    virtual unsigned char* recordBuffer() const { return recordBuffer_; }
    virtual uint16_t setNodeSize(uint16_t size);
    virtual uint16_t nodeSize() const { return nodeSize_; }
    virtual int setOpenMode(int mode);
    virtual int openMode() const { return openMode_; }
    virtual int setTransactionMode(int mode);
    virtual int transactionMode() const { return transactionMode_; }
    // The bounds; when any is not computed, lowest and highest are computed
    // first and high-water set to highest. -1 when that fails.
    virtual long lowest();
    virtual long highest();
    virtual long highWater();
    virtual uint16_t maxRecordLength() const { return recordLength(); }
    // Removes record n and every record above it.
    virtual int removeFrom(long n);
    // Writes the B-tree's pending changes (nothing in a read transaction).
    virtual int flush();
    // Rereads the B-tree's header, the lengths and the bounds.
    virtual int refresh();

    // The B-tree's fifteen counters, for the statistics report.
    [[nodiscard]] VekMsg* statistics(long (&counters)[15]);

protected:
    // The key of record n into key; message 2407 and false when n has none.
    bool keyOf(long n, unsigned char key[4], bool report);
    // Reports a failing B-tree result as trouble; true when there was one.
    static bool trouble(VekMsg* m);
    // Lowest and highest from the B-tree, high-water := highest; false when
    // the B-tree fails (both are then -1).
    bool computeBounds();

private:
    // The first (fromEnd false) or last entry's record number; 0 when empty,
    // -1 on failure. The B-tree's cursor is put back where it was unless
    // keepCursor is false.
    long boundFromTree(bool fromEnd, bool keepCursor = true);
    bool boundsComputed() const { return lowest_ >= 0 && highest_ >= 0 && highWater_ >= 0; }
    bool makeRecordBuffer();
    void freeRecordBuffer();
    // Frees the B-tree, the buffer and the marks: the file is closed.
    void release();

    uint16_t keyLength_ = 4;
    unsigned char* recordBuffer_ = nullptr;
    int32_t transactionMode_ = 3;
    int32_t openMode_ = 3;
    uint16_t nodeSize_ = 0;
    int32_t lowest_ = -1;
    int32_t highest_ = -1;
    int32_t highWater_ = -1;
    QelBTreeFile* btree_ = nullptr;
    long cacheBytes_ = 0;
};

#endif
