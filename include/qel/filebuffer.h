// VekFileBuffer: one write-back window over a binary file, with read-behind.
//
// Invariant: start <= end <= start + size; the window's bytes are the file's
// bytes over [start, end) plus the writes not yet written back (dirty). A
// window whose end is 0 is empty.
//
// Reads inside the window are served from the block. A read outside it writes
// a dirty window back and refills the block from up to read-behind bytes
// before the offset (at most size - n, so the request still fits), so that a
// reader that steps back a little finds its bytes again. Requests of at least
// the window's size bypass it: reads of n >= size and writes of n > size go
// straight to the file.
//
// Write-back: a dirty window is written when the window must move, on flush()
// and on size(). Callers that write call flush() and look at its result; the
// destructor writes a dirty window back as a last resort and reports a failure
// as trouble (VekReportTrouble), since it cannot return it.
//
// The buffer does not own the file. It cannot be copied: two buffers would
// share one block.
#ifndef QEL_FILEBUFFER_H
#define QEL_FILEBUFFER_H

#include "qel25m.h"

#include <cstdint>

#include "qel/fileoffset.h"
#include "qel/vekfile.h"

class QEL_EXPORT VekFileBuffer {
public:
    // An empty, clean window of size bytes. The result is 0x40020 when the
    // block cannot be had (the buffer then serves every request straight
    // from the file). A negative read-behind counts as 0.
    VekFileBuffer(VekMsg*& result, VekAbsBinaryFile* file, long size, long readBehind);
    ~VekFileBuffer();
    VekFileBuffer(const VekFileBuffer&) = delete;
    VekFileBuffer& operator=(const VekFileBuffer&) = delete;

    // n bytes at the offset; count receives the bytes handed out. Fewer than
    // n is the file's short-read result (0x40010 with the file's name).
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* bytes, long n, long& count);
    // n bytes at the offset, into the window where they fit; count is n, or
    // the file's count when the bytes went straight to the file.
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* bytes, long n, long& count);
    // The window's bytes from the offset on, in place: bytes points into the
    // block and count is how many of the file's bytes follow the offset
    // there, valid until the next call on the buffer. A window that does not
    // hold the offset is written back and refilled from it (keeping up to
    // read-behind bytes before it, at most half the block). count is 0 with
    // the file's result at or past its end (0x40010 with the file's name).
    // A window of size 0 still holds one byte here.
    [[nodiscard]] VekMsg* peek(const VekFileOffset& at, const unsigned char*& bytes, long& count);
    // Writes a dirty window back at its start; the window stays dirty when
    // that fails.
    [[nodiscard]] VekMsg* flush();
    // Flushes, then takes a new block when the size differs (the window
    // becomes empty; 0x40020 keeps the old block); the read-behind is set in
    // every case but a failed flush.
    [[nodiscard]] VekMsg* size(long size, long readBehind);
    long size() const { return size_; }
    long readBehind() const { return readBehind_; }

    // Forgets a clean window (after the file changed under it); a dirty one
    // is kept. 1 when the window is now empty.
    int discard();
    // The end of the window when it holds bytes not yet written back, else 0:
    // the file is at least this long once they are.
    VekFileOffset dirtyEnd() const { return dirty_ ? end_ : VekFileOffset(); }
    int isDirty() const { return dirty_; }
    VekFileOffset windowStart() const { return start_; }
    VekFileOffset windowEnd() const { return end_; }

private:
    bool empty() const { return end_.asInt64() == 0; }
    void emptyWindow();
    [[nodiscard]] VekMsg* endOfFile();

    int32_t size_;
    int32_t readBehind_;
    VekFileOffset start_;
    VekFileOffset end_;
    int dirty_ = 0;
    unsigned char* block_ = nullptr;
    VekAbsBinaryFile* file_;
};

#endif
