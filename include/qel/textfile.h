// VekTextFile: a reference-counted, buffered text reader and writer over any
// binary file (local, memory, terminal or remote), with a position.
//
// Invariant: the file and the buffer are owned and live as long as the text
// file; the known length is at least every position a write reached.
//
// A text file is created holding one reference, its creator's; the holder
// that drops the last one (removeReference) deletes it. Text files are shared
// through references and cannot be copied.
//
// Lines: getLine reads lines ended by LF, CR LF or a lone CR alike and hands
// each line end out as one "\n"; a NUL byte reads as a blank; at the end of
// the file it answers 0x40010 with the file's name, the normal end of a
// reading loop. A file opened for reading treats its end as movable: at the
// end it asks the file's length again before reporting the end.
//
// Writing: bytes go through the buffer's window. A writer calls flush() to
// learn whether they reached the file; the destructor writes a dirty window
// back as a last resort and reports a failure as trouble (VekReportTrouble).
#ifndef QEL_TEXTFILE_H
#define QEL_TEXTFILE_H

#include "qel25m.h"

#include "qel/filebuffer.h"
#include "qel/fileoffset.h"
#include "qel/vekfile.h"
#include "qel/vekreference.h"
#include "qel/vekstring.h"

class QEL_EXPORT VekTextFile : public VekReference {
public:
    // Opens the name through the file dispatch (VekBinaryFileOpenReadWrite
    // when write is non-zero, else VekBinaryFileOpenRead, the extra text
    // reaching the HTTP kind), makes the buffer and reads the length (a
    // failure there leaves it 0). An open failure is left in the result;
    // 0x40020 when the buffer cannot be had.
    VekTextFile(VekMsg*& result, VekString name, long bufferSize, long readBehind,
                const char* extra, int write);
    // Over a file already open (owned from here on, also on failure).
    VekTextFile(VekMsg*& result, VekAbsBinaryFile* file, long bufferSize, long readBehind,
                int write);
    VekTextFile(const VekTextFile&) = delete;
    VekTextFile& operator=(const VekTextFile&) = delete;

    VekString name();

    // origin 0: the offset; 1: the position plus the offset; 2: the file's
    // length (asked again) plus the offset; other origins keep the position.
    // A file opened for reading only is then kept within its length (asked
    // again when the position reaches the known one); a negative position
    // becomes 0. Returns null.
    [[nodiscard]] VekMsg* seek(long origin, VekFileOffset offset);
    // seek(0, offset) unless the position already is the offset.
    [[nodiscard]] VekMsg* seekSet(VekFileOffset offset);
    VekFileOffset tell() const { return position_; }
    // 1 when the position is at or past the known length (not asked again).
    int atEOF() const { return position_ >= length_; }
    int isWritable() const { return write_; }

    // n bytes at the position, which advances by the count read.
    [[nodiscard]] VekMsg* read(void* bytes, long n, long& count);
    // n bytes at the position, which advances by the count written. A file
    // opened for reading only refuses with 0x40012 and the file's name (its
    // bytes could never reach the file).
    [[nodiscard]] VekMsg* write(const char* bytes, long n, long& count);

    // The next line into the buffer of size bytes: at most size - 1 bytes
    // of it, NUL-terminated; count is the bytes stored, the line end
    // included when it fitted. A longer line comes back cut, without line
    // end, and its rest comes with the next call. 0x40010 at the end.
    [[nodiscard]] VekMsg* getLine(char* buffer, unsigned long size, unsigned long& count);
    // Writes the characters of line before its NUL, at most maximum - 1 of
    // them, then "\n" when none of them was a line feed. count is every byte
    // written (the added line end included). The first failing write's
    // result; 0x40012 for a file opened for reading only.
    [[nodiscard]] VekMsg* putLine(const char* line, unsigned long maximum, unsigned long& count);

    // Asks the file's length again (counting bytes of the window not yet
    // written back), keeps it as the known length and hands it out.
    [[nodiscard]] VekMsg* getLength(VekFileOffset& length);
    // For a file opened for writing: writes the window back, sets the file's
    // length, forgets the window and takes the new length as the known one.
    // Otherwise 0x40005 with the file's name.
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length);
    // Writes the window back, then flushes the binary file; the first failure.
    [[nodiscard]] VekMsg* flush();

    [[nodiscard]] VekMsg* bufferSize(long size, long readBehind);
    long bufferSize() const { return buffer_ ? buffer_->size() : 0; }

    VekAbsBinaryFile* binaryFile() const { return file_; }

protected:
    // Writes a dirty window back (a failure is reported as trouble), then
    // deletes the buffer and the binary file. Reached through the last
    // removeReference.
    ~VekTextFile() override;

private:
    void makeBuffer(VekMsg*& result, long bufferSize, long readBehind);
    [[nodiscard]] VekMsg* notWritable(long code);

    VekFileOffset position_;
    VekFileOffset length_;
    int write_;
    VekAbsBinaryFile* file_ = nullptr;
    VekFileBuffer* buffer_ = nullptr;
};

// Opening. Each makes a text file holding one reference for the caller. When
// the text file cannot be made or reports an error, it is dropped, file is
// null and the result is 0x40007 with the name, wrapping the cause (none when
// the allocation failed).
[[nodiscard]] QEL_EXPORT VekMsg* VekTextFileOpenRead(const char* name, VekTextFile*& file, long bufferSize,
                            long readBehind);
[[nodiscard]] QEL_EXPORT VekMsg* VekTextFileOpenRead(const char* name, VekTextFile*& file, const char* extra,
                            long bufferSize, long readBehind);
[[nodiscard]] QEL_EXPORT VekMsg* VekTextFileOpenReadWrite(const char* name, VekTextFile*& file, long bufferSize,
                                 long readBehind);
[[nodiscard]] QEL_EXPORT VekMsg* VekTextFileOpenReadWrite(const char* name, VekTextFile*& file, const char* extra,
                                 long bufferSize, long readBehind);
// Creates the file, or empties an existing one (its length set to 0, the file
// itself kept, as a C runtime fopen "w" does), through the file dispatch;
// opens it for reading and writing, and when sizeKB is not 0 sets its length
// to sizeKB * 1024 bytes. A failure to create or empty the file is 0x40001
// with the name, wrapping the file layer's result; a failing pre-size is
// 0x40007 wrapping the setLength result.
[[nodiscard]] QEL_EXPORT VekMsg* VekTextFileCreate(const char* name, VekTextFile*& file, long bufferSize,
                          long readBehind, long sizeKB);

#endif
