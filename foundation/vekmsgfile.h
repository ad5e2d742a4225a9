// One ".vkx" message file: a sorted index of message numbers and the texts,
// read lazily page by page.
//
// The format (every integer big-endian, unsigned 32-bit):
//
//   offset  size     field
//   0       4        magic 0x584B56F1
//   4       4        not read
//   8       4        N, index entries including the two sentinels (N >= 2)
//   12      4        P, 4096-byte text pages (P <= 100)
//   16      8 * N    index: message number (signed), offset of its text
//   T       4096 * P text area; T = 16 + 8 * N rounded up to 4096
//
// Entries 0 and N-1 are sentinels and never match; entries 1..N-2 are
// sorted by number. The text of entry i runs from its offset to one byte
// before the offset of entry i+1, where its NUL stands, and lies within
// two consecutive pages.
//
// Open reads and checks the header and the index only; a file whose tables
// do not fit those rules is refused as "Invalid file %1" and never read past.
// A lookup loads the one or two pages its text lies on (one read of 4096 or
// 8192 bytes) and keeps them, so a text costs one read for the file's life.
#ifndef QEL_FOUNDATION_VEKMSGFILE_H
#define QEL_FOUNDATION_VEKMSGFILE_H

#include <cstdint>
#include <memory>

#include "qel/vekerror.h"

class VekAbsBinaryFile;

class VekMessageFile {
public:
    static constexpr uint32_t kMagic = 0x584B56F1;
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kMaxPages = 100;

    // Closed until open(); with builtinFallback a failed lookup answers the
    // built-in text instead of the empty one.
    VekMessageFile(const char* fullName, bool builtinFallback);
    ~VekMessageFile();
    VekMessageFile(const VekMessageFile&) = delete;
    VekMessageFile& operator=(const VekMessageFile&) = delete;

    // Opens the file (through the file layer) and reads the header and the
    // index; the result (made in ctx, null meaning the process's context)
    // tells why it failed. A failed open leaves the file closed. Opening an
    // open file reopens it.
    [[nodiscard]] VekMsg* open(VekErrorContext* ctx = nullptr);
    // The same, answering only whether the file is open: the extra files are
    // opened this way on every lookup that reaches them.
    bool openQuietly();
    void close();
    bool isClosed() const { return closed_; }
    const VekString& name() const { return name_; }

    // The text of n and its length; an empty text of length 0 when the file
    // does not know n (or the built-in text with the fallback flag). The
    // pointer stays valid while the file is open.
    const char* lookup(long n, uint32_t* length);

    // Reads of the text area since construction, and the bytes they asked
    // for (4096 or 8192 each).
    int pageReads() const { return pageReads_; }
    uint64_t pageBytesRead() const { return pageBytesRead_; }

private:
    enum class OpenStatus { Ok, CannotOpen, ShortRead, Invalid, NoMemory };

    OpenStatus openFile(VekMsg** cause);
    bool readAt(uint64_t at, void* buffer, std::size_t n, VekMsg** cause);
    bool checkIndex(uint64_t fileSize) const;
    bool readPages(uint32_t first, uint32_t count);
    const char* notFound(long n, uint32_t* length) const;
    uint32_t number(uint32_t i) const { return index_[2 * i]; }
    uint32_t offset(uint32_t i) const { return index_[2 * i + 1]; }

    bool closed_ = true;
    bool builtinFallback_;
    VekString name_;
    VekAbsBinaryFile* file_ = nullptr;
    std::unique_ptr<uint32_t[]> index_;     // N pairs (number, offset), host order
    std::unique_ptr<const char*[]> texts_;  // N text pointers, null until loaded
    std::unique_ptr<char[]> pages_;         // P pages and a NUL after the last
    bool loaded_[kMaxPages] = {};
    uint32_t count_ = 0;     // N
    uint32_t pageCount_ = 0; // P
    uint64_t textBase_ = 0;  // T
    int pageReads_ = 0;
    uint64_t pageBytesRead_ = 0;
};

// The built-in text of n, or the fallback "VEK Error: %1 ... %9".
const char* vkBuiltinMessage(long n);

#endif
