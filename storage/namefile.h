// QelContnrListFile: a name-list file, which numbers names.
//
// Every name gets a record number; the record keeps the name and a 32-bit
// value beside it (a database counts the documents that use the name
// there). A database keeps three in its page store, "Class Name File 2.0",
// "Application Name File 2.0" and "Container Name File 2.0".
//
// Stored form (all in the page store):
//   - the records, in an ordered list file (orderedlist.h) of the file's
//     name, record n = the value (4 bytes) then the name's bytes (0 to key
//     length, not terminated); the record length is the name length + 4;
//   - a header, the named record <name> " QelContnrListFile Ver 3.0" with
//     its NUL: u32 3, u32 1, u8 flags (bit 0: values are big-endian; bit 1:
//     the file has a value index);
//   - optionally a value index, a B-tree <name> " Value AM 1.0" from the
//     name's bytes to the record number (big-endian u32), so that names are
//     found without reading the records one by one.
//
// Byte order. Files made before flag bit 0 existed store the values
// little-endian. Such a file keeps being read in that order until its first
// write transaction starts; start then rewrites every record big-endian and
// sets the flag, which reaches the page store at ready (inside the same
// page-store transaction, so an abort leaves the old file whole).
//
// Numbering. addName gives highWaterNumber() + 1, so numbers of removed
// records are not given again while the bounds last; the high-water number
// is not stored, so after the file is opened again numbers above the highest
// remaining record are given once more. addName does not look for the name
// first: callers use findNumber before it.
//
// One record is buffered: value and name changes go to the buffer and reach
// the records when another record is read, or at ready, close or
// destruction.
//
// Results: 1 success, 0 failure (start 2; numbers where the operation gives
// one, 0 for none). Failures are numbered internal messages of the file's
// handler; failures of the value index are reported as warnings with the
// B-tree's result:
//   0     a changed buffered record cannot be written
//   2402  open after close, or a copy into a file of another kind (file
//         name)
//   2406  the records cannot be made: key length outside 0..251 (key length
//         + 4, file name)
//   2431  a stored record shorter than its 4-byte value (n, file name)
//   2441  the record buffer cannot be allocated (its size)
//   2442  findNumber with a name longer than the key length
//   2443  getName with a buffer shorter than the key length (offered
//         length, key length)
//   2444  setValue or rename of a record that cannot be read (n)
//   2445  rename with a name longer than the key length (key length)
//   2446  addName with a name longer than the key length (key length)
#ifndef QEL_NAMEFILE_H
#define QEL_NAMEFILE_H

#include <cstdint>

#include "storage/recordcontainer.h"

class QelBTreeFile;
class QelOrdrdListFile;
class VekMsg;

class QelContnrListFile : public QelRecordContainerFile {
public:
    // The header in memory: version words, flags, and whether it is to be
    // written at the next ready.
    struct Header {
        uint32_t major = 3;
        uint32_t minor = 1;
        uint32_t flags = 0;
        uint32_t changed = 0;
    };
    static constexpr uint32_t kBigEndianValues = 1;
    static constexpr uint32_t kHasValueIndex = 2;

    // An existing file; open(mode) follows. Not created when the value
    // index that the header announces cannot be opened.
    QelContnrListFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                      long cacheBytes);
    // A new file for names of at most keyLength bytes (0 to 251; with a
    // value index the B-tree's key limit, 255, holds too), values stored
    // big-endian. The header is written at once.
    QelContnrListFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                      long keyLength, uint16_t dataPageSize, uint16_t indexNodeSize,
                      long cacheBytes, int withValueIndex);
    // Writes a changed buffered record and flushes the value index when
    // open; frees everything.
    ~QelContnrListFile() override;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelContnrListFile"; }

    // ---- QelRecordContainerFile ----
    int open(int mode) override;
    int isOpen() const override;
    // Copies names, values and (where both have one) the value index into
    // another name file.
    int copyTo(QelRecordContainerFile& other) override;
    // Writes a changed buffered record and flushes the value index, then
    // frees the records and the index: the object serves no further open.
    int close() override;
    long count() override;
    int start(int mode, int reload) override;
    int abort() override;
    int ready() override;
    int inTransaction() const override;

    // ---- names ----
    // The number of the name (whole names only), 0 when absent; -1 when a
    // changed buffered record cannot be written first.
    virtual long findNumber(const void* name, long length);
    // Record n's name into buffer; length: in, the buffer's size (at least
    // the key length); out, the name's length.
    virtual int getName(long n, void* buffer, long& length);
    // Record n's value; -1 when the record cannot be read.
    virtual long getValue(long n);
    virtual int removeName(long n);
    virtual int rename(long n, const void* name, long length);
    virtual int setValue(long n, int32_t value);
    // Appends a record; its number, 0 on failure.
    virtual long addName(const void* name, long length, int32_t value);
    virtual long lastNumber();
    virtual long highWaterNumber();
    virtual long keyLength() const { return keyLength_; }

    // The records' statistics (the relative file's).
    [[nodiscard]] VekMsg* statistics(long (&counters)[15]);

    const Header& header() const { return header_; }
    QelOrdrdListFile* dataFile() const { return dataFile_; }
    QelBTreeFile* valueIndex() const { return valueIndex_; }

private:
    bool bigEndian() const { return (header_.flags & kBigEndianValues) != 0; }
    // The header from the page store; the fields stay as they are when it
    // has no header record. False (reported as a warning) when the record
    // cannot be read.
    bool readHeader();
    [[nodiscard]] VekMsg* writeHeader();
    bool makeBuffer(long keyLength);
    void clearBuffer();
    // Record n into the buffer (a changed one written first).
    bool bringIn(long n);
    // Writes the buffered record when changed; message 0 on failure.
    bool writeBuffered();
    // Rewrites every record with big-endian values and sets flag bit 0.
    bool convertToBigEndian();
    // Drops the buffered record after writing it when changed.
    bool settleBuffer();
    int copyRecords(QelContnrListFile& other);

    QelOrdrdListFile* dataFile_ = nullptr;
    long bufferedNumber_ = 0;
    unsigned char* buffer_ = nullptr;  // keyLength + 4 bytes: value slot, then the name
    long bufferSize_ = 0;
    long keyLength_ = 0;
    uint16_t recordLength_ = 0;  // of the buffered record: name length + 4
    long dirty_ = 0;
    int32_t value_ = 0;  // the buffered record's value
    Header header_;
    long indexMode_ = 3;
    QelBTreeFile* valueIndex_ = nullptr;
};

#endif
