// VekMemoryIO: a file over a block of memory, either the client's own
// registered memory or a block the file allocated and owns.
//
// Invariant: data..data+length lies inside a registered block for as long
// as the file uses it; an owned block is registered (as the library's) from
// its allocation until the file frees it.
#ifndef QEL_FOUNDATION_FILES_MEMORYFILE_H
#define QEL_FOUNDATION_FILES_MEMORYFILE_H

#include <cstddef>
#include <cstdint>

#include "foundation/files/memoryblocks.h"
#include "qel/vekfile.h"

class VekMemoryIO : public VekAbsBinaryFile {
public:
    enum Mode { ReadOnly = 0, ReadWrite = 1, Created = 2 };

    // Makes the file for the rest of a name (after "vkmem:"); file is null
    // unless the result is null.
    [[nodiscard]] static VekMsg* make(const char* rest, int mode, VekAbsBinaryFile*& file);
    ~VekMemoryIO() override;
    VekMemoryIO(const VekMemoryIO&) = delete;
    VekMemoryIO& operator=(const VekMemoryIO&) = delete;

    [[nodiscard]] VekMsg* getLength(VekFileOffset& length) override;
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    [[nodiscard]] VekMsg* modificationTime(long& seconds) override;
    VekString name() override;
    [[nodiscard]] VekMsg* flush() override { return nullptr; }
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override;
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;

private:
    VekMemoryIO(const char* rest, char* data, std::size_t length, bool owned, int mode);
    // The bytes available at an offset (0 outside the block), and whether
    // the block may still be used.
    std::size_t available(const VekFileOffset& at, unsigned long n, std::size_t& offset) const;
    bool reachable() const;

    std::size_t length_;
    char* data_;
    VekString name_;  // the text after the scheme
    bool owned_;
    int mode_;
};

// Whether [address, address + length) lies inside one registered block.
bool vkMemoryReachable(uintptr_t address, std::size_t length);

#endif
