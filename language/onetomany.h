// QelCanonizerOneByteToMany: replaces every byte of an 8-bit text by one to
// four bytes from a 256-row table (a ligature or sharp s into two letters,
// case folding byte for byte).
//
// Row b is 4 cells; its output is cell 0, always, then cells 1-3 up to the
// first 0. A new table is the identity.
//
// Rule file: one rule per line, the byte to change and then up to four
// bytes it becomes (cells 0, 1, 2, 3; cells not given keep their contents);
// each value is 0x.., O.. (octal), decimal or a single character, tokens may
// be double-quoted; '#' starts a comment, a trailing '\' continues the line.
//
// Stored form (big-endian, 1032 bytes): row count 256 (32-bit), row size 4
// (32-bit), the 1024 cells row by row.
#ifndef QEL_LANGUAGE_ONETOMANY_H
#define QEL_LANGUAGE_ONETOMANY_H

#include <cstddef>

#include "qel/textbuffer.h"

class QelInteropBuffer;
class VekMsg;
class VekString;

class QelCanonizerOneByteToMany {
public:
    static constexpr std::size_t kRowCount = 256;
    static constexpr std::size_t kRowSize = 4;
    static constexpr std::size_t kTableSize = kRowCount * kRowSize;
    static constexpr std::size_t kStoredSize = 8 + kTableSize;

    // Nothing is made when result already holds an error; else the identity
    // table, or 0x40020 in result.
    explicit QelCanonizerOneByteToMany(VekMsg*& result);
    ~QelCanonizerOneByteToMany();
    QelCanonizerOneByteToMany(const QelCanonizerOneByteToMany& other);
    QelCanonizerOneByteToMany& operator=(const QelCanonizerOneByteToMany& other);

    static const char* className() { return "QelCanonizerOneByteToMany"; }

    // Applies the rules of a file. A failing rule is reported as 0x54033
    // (rule number, line, file, rule text) wrapping 0x54031 (no byte),
    // 0x54030 (a value outside 0-255) or 0x54032 (more than four bytes);
    // rows changed before it stay.
    [[nodiscard]] VekMsg* load(const VekString& fileName);
    // Replaces the bytes from the cursor on by their rows' output; the bytes
    // before it stay. The cursor keeps its offset (or the new length when
    // that is smaller). Unchanged when memory runs out.
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& text) const;

    std::size_t storageSize() const { return kStoredSize; }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // 0x54034 for a row count other than 256, 0x54035 for a row size other
    // than 4, 0x5402E when fewer than 1024 bytes follow.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

    const unsigned char* row(unsigned char b) const { return table_ + b * kRowSize; }
    unsigned char& cell(unsigned char b, long i) { return table_[b * kRowSize + static_cast<std::size_t>(i)]; }

private:
    unsigned char* table_ = nullptr;
    mutable QelTextBuffer scratch_;
};

#endif
