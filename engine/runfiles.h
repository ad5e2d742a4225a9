// The indexer's spill store: sorted runs written to an ordered list of
// scratch files and read back as one continuous byte stream.
//
// Files are made one after another in the temporary directory, each up to a
// size limit (a single write is never split, so a file whose first write is
// larger than the limit holds just that write). Reading starts at the first
// file; each file is removed as soon as it has been read to its end, and the
// destructor removes every file not yet read. The store does not go back to
// writing once reading has begun.
//
// Run files are scratch files: they are never synced, and each name is taken
// by exclusive creation (makeTempPath), the process id followed by
// "idXXXXXX".
#ifndef QEL_ENGINE_RUNFILES_H
#define QEL_ENGINE_RUNFILES_H

#include <cstdint>

#include "qel/vekerror.h"

class VekAbsBinaryFile;

enum : int32_t {
    kQelRunRemoveFailed = 0x5000A,  // (index) reported as trouble, reading goes on
    kQelRunNoMemory = 0x5000B,      // (new capacity)
    kQelRunCreateFailed = 0x5000C,  // (name)
    kQelRunReadFailed = 0x5000D,
    kQelRunWriteFailed = 0x5000E,
    kQelRunNoName = 0x5000F,        // (index)
};

// The directory run files and record-length sets go to when none is given:
// the one set here (benchmarks give theirs), else the process's private
// scratch directory (foundation/files/scratchdir.h: under the temporary
// directory given to the library's start, or under $TMPDIR or /tmp), null
// when that cannot be made.
void qelSetTempFileDirectory(const char* directory);
const char* qelTempFileDirectory();

class QelTempRunList {
public:
    // An empty list with room for one entry; files go to the directory
    // (null: qelTempFileDirectory() at the time of each file's creation).
    // A failure to allocate is kept and answered by status() and by every
    // write and read.
    explicit QelTempRunList(int32_t maxFileBytes, const char* directory = nullptr);
    ~QelTempRunList();
    QelTempRunList(const QelTempRunList&) = delete;
    QelTempRunList& operator=(const QelTempRunList&) = delete;

    [[nodiscard]] VekMsg* status() const;

    // Appends to the file being written, starting a new one when there is
    // none or when the current one holds data and this write would take it
    // past the limit. Failures: 0x5000E wrapping the cause.
    [[nodiscard]] VekMsg* write(const void* data, int32_t length);
    // Closes the file being written.
    void endWriting();
    // Reads up to length bytes, across file boundaries; *got is short only at
    // the end of the last file, and 0 after it. Failures: 0x5000D.
    [[nodiscard]] VekMsg* read(void* buffer, int32_t length, long* got);
    // Removes the file read (a failed removal is reported as trouble, 0x5000A
    // with its index) and opens the next one.
    [[nodiscard]] VekMsg* nextReadFile();
    // Starts a new file. Failures: 0x5000B (capacity), 0x5000F (no name),
    // 0x5000C (name).
    [[nodiscard]] VekMsg* newWriteFile();

    int32_t fileCount() const { return count_; }
    // The name of run file i (null once it has been read and removed).
    const char* fileName(int32_t i) const;

private:
    struct Entry {
        VekAbsBinaryFile* file;
        char* name;
    };
    void closeFile(int32_t i);
    void removeFile(int32_t i);

    Entry* entries_ = nullptr;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    int32_t maximum_;
    int32_t readIndex_ = 0;
    int32_t offset_ = 0;
    int32_t writing_ = 1;
    char* directory_ = nullptr;
    bool noMemory_ = false;
};

#endif
