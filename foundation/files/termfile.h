// VekTermIO: the process's standard streams as a file ("termio:stdin",
// "termio:stdout", any other word: standard error).
//
// Invariant: only descriptors 0, 1 and 2 are used, never opened or closed.
// Reads and writes are retried on EINTR and on partial transfers, so a
// short count means the end of the input.
#ifndef QEL_FOUNDATION_FILES_TERMFILE_H
#define QEL_FOUNDATION_FILES_TERMFILE_H

#include "qel/vekfile.h"

class VekTermIO : public VekAbsBinaryFile {
public:
    // rest: the text after "termio:", a leading "//" dropped.
    explicit VekTermIO(const char* rest);
    VekTermIO(const VekTermIO&) = delete;
    VekTermIO& operator=(const VekTermIO&) = delete;

    // Streams are taken as unbounded: 0x7FFFFFFF.
    [[nodiscard]] VekMsg* getLength(VekFileOffset& length) override;
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    [[nodiscard]] VekMsg* modificationTime(long& seconds) override;
    VekString name() override { return name_; }
    [[nodiscard]] VekMsg* flush() override { return nullptr; }
    // Only "stdin" (any letter case) reads.
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override;
    // "stdin" cannot be written; "stdout" (any case) is descriptor 1, every
    // other name descriptor 2.
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;

private:
    VekString name_;
};

#endif
