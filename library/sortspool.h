// The external merge sort of fixed-length records and its spool file.
//
// Spool file: blocks of 8192 bytes; block b (from 1) lies at byte offset
// (b - 1) * 8192. A block holds floor(8188 / R) records of R bytes packed
// from offset 0, zero bytes after them, and at offset 8188 a trailer: the
// 32-bit number (host byte order) of the block that continues the sequence,
// 0 in the last block. A sequence (the whole spool, or one run during the
// sort) starts at its first block and follows the trailers; in its last
// block the data end at the first record that is entirely zero, so a record
// must never be all zero bytes.
//
// QelSortSpool writes records into such a file block by block, sorts it in
// place (Merger) and reads them back in order. Merger forms runs of k blocks
// with an in-memory quicksort (QKeyTabSort), then merges them k at a time
// with a tournament; blocks freed by reading are reused for output in the
// order they were read, so the file never grows and the sorted sequence
// starts at block 1. Memory: k + 1 blocks and k * floor(8188 / R) + 1
// record references.
//
// Comparators answer negative when record a sorts before record b, 0 for
// equal keys (their order out of the sort is not defined), positive
// otherwise. The interrupt callback (may be null) answers nonzero to stop a
// sort; the sort then fails and the file may hold partly sorted data.
//
// One sort at a time per process: a Merger called while another runs (from
// a comparator or an interrupt callback) is refused with message 4333 and
// warning 0x50034. Scratch files: never synced.
#ifndef QEL_LIBRARY_SORTSPOOL_H
#define QEL_LIBRARY_SORTSPOOL_H

#include <cstdint>

#include "qel/qelobject.h"

class QelErrorHandler;
class VekAbsBinaryFile;

using QelSortCompareFn = int (*)(void* argument, const void* a, const void* b);
using QelSortInterruptFn = long (*)();

constexpr long kQelSpoolBlockSize = 8192;
constexpr long kQelSpoolDataSize = 8188;
// The longest spool file name, its terminating zero not counted.
constexpr long kQelSpoolNameMax = 239;

// Numbered messages (err_msgs.qel) of the spool and the sort.
enum : long {
    kQelMsgSortFileSize = 1637,       // (file) empty, or its size unknown
    kQelMsgSortFileOpen = 1638,       // (file)
    kQelMsgSpoolNoBuffer = 4318,      // (bytes)
    kQelMsgSpoolNotOpened = 4319,     // (file)
    kQelMsgSpoolLastBlock = 4320,     // (file)
    kQelMsgSpoolNotClosed = 4321,     // (file)
    kQelMsgSpoolBlockFailed = 4323,   // (file)
    kQelMsgSpoolShortWrite = 4325,    // (file, bytes)
    kQelMsgSpoolNotFlushed = 4326,    // (file)
    kQelMsgSpoolSeek = 4328,          // (file, offset)
    kQelMsgSpoolShortRead = 4329,     // (file, bytes)
    kQelMsgSortBusy = 4333,
    kQelMsgSortDamaged = 4334,        // (file, block)
};

// Results of the sort.
enum : int32_t {
    kQelSortPassesInfo = 0x50033,     // (passes) the estimate, when not quiet
    kQelSortBusyWarning = 0x50034,
    kQelSortRecordSize = 0x50035,     // (record size) not within 1 .. 8188
};

// What one Merger call did.
struct QelMergeStatistics {
    long runs = 0;            // runs formed
    long mergePasses = 0;     // merge passes after the run phase
    long blocksRead = 0;
    long recordsWritten = 0;  // over all passes
    long comparisons = 0;     // counted only with quiet 2
};

// Sorts the count references in place: 1, or 0 when interrupted or when its
// stack of 200 partitions would overflow (not for any array that fits in
// memory: the smaller part is always taken first).
int QKeyTabSort(const unsigned char** references, long count, QelSortInterruptFn interrupt, void* argument,
                QelSortCompareFn compare);

// Sorts the spool file in place with k buffers (below 2: 2) of records of
// recordSize bytes: 1, or 0 after a reported failure. The file is one
// sequence in file order, as QelSortSpool writes it; a block outside the
// file or a trailer that does not name the next block is refused as
// damaged (4334), and after a failure the file holds runs that are no
// longer one sequence. quiet 0 reports the
// pass estimate (info 0x50033) and progress (system string 117 through
// sMessage level 1); 1 is silent; 2 is silent but for the statistics after
// the run phase. stats (may be null) receives what was done, also on
// failure as far as it got.
int Merger(const char* fileName, long k, long recordSize, int quiet, QelSortInterruptFn interrupt,
           void* argument, QelSortCompareFn compare, QelMergeStatistics* stats = nullptr);

// What the last Merger call of the process did (for benchmarks and tests).
const QelMergeStatistics& qelLastMergeStatistics();

// The number of buffers Merger can use within a memory budget in bytes for
// records of that size (its blocks and its references): at least 2.
long qelMergeBuffersForBudget(long bytes, long recordSize);

class QelSortSpool : public QelObject {
public:
    // recordSize above 0 and at most 8188; a name of at most 239 bytes.
    // created() is 0 otherwise.
    QelSortSpool(QelErrorHandler* handler, QelSortInterruptFn interrupt, const char* fileName, long recordSize,
                 long buffers, int quiet);
    ~QelSortSpool() override;
    QelSortSpool(const QelSortSpool&) = delete;
    QelSortSpool& operator=(const QelSortSpool&) = delete;
    const char* className() const override { return "QelSortSpool"; }

    // 1 for writing (the file emptied, or made when missing), 0 for reading:
    // 1, or 0 after message 4318 or 4319.
    int open(int forWriting);
    // Appends one record (recordSize bytes): 1, or 0 (4325 / 4326, then 4323).
    int writeRecord(const void* record);
    // Writing: the last block (trailer 0) is written. Then the file is let
    // go: 1, or 0 (4325 / 4326, then 4320). Nothing open: 1.
    int close();
    // The next record into the buffer: 1; 0 at the end of the data or after
    // a failure (4328, 4329, 4334), which failed() then tells.
    int readRecord(void* record);
    bool failed() const { return failed_; }
    // Merger over the file (closed) with the spool's settings.
    int sort(void* argument, QelSortCompareFn compare, QelMergeStatistics* stats = nullptr);

    const char* fileName() const { return name_; }
    long recordSize() const { return recordSize_; }
    long recordsPerBlock() const { return perBlock_; }

private:
    void tell(long n, const char* a = nullptr, const char* b = nullptr) const;
    int writeBlock(uint32_t trailer);

    QelSortInterruptFn interrupt_;
    char name_[kQelSpoolNameMax + 1] = {};
    long recordSize_;
    long buffers_;
    int quiet_;
    int mode_ = -1;  // -1 closed, 1 writing, 0 reading
    VekAbsBinaryFile* file_ = nullptr;
    unsigned char* block_ = nullptr;
    long perBlock_ = 0;
    long inBlock_ = 0;   // records in (writing) or taken from (reading) the block
    long available_ = 0; // reading: records of the block held
    uint32_t counter_ = 0;  // writing: the next block's number; reading: the block to read
    long blocksRead_ = 0;
    long fileBlocks_ = 0;
    bool last_ = false;
    bool failed_ = false;
};

#endif
