// The one-to-many byte table: rules, canonizing and the stored form.
#include "language/onetomany.h"

#include <cstring>
#include <new>

#include "language/langdata_errors.h"
#include "qel/deffile.h"
#include "qel/interopbuffer.h"
#include "qel/stringtransducer.h"
#include "qel/vekerror.h"

namespace {

// Clears all 1024 bytes first, because canonize stops a row at its first 0: with cells 1 to 3
// zero, each byte b yields just itself from offset b * 4.
void fillIdentity(unsigned char* t) {
    std::memset(t, 0, QelCanonizerOneByteToMany::kTableSize);
    for (std::size_t b = 0; b < 256; ++b) t[b * 4] = static_cast<unsigned char>(b);
}

[[nodiscard]] VekMsg* outOfRange(long v) {
    return VekErrorArgs(kLangErrCellOutOfRange, {decimal(v).c_str(), "0", "255"});
}

// Applies one rule to the table.
[[nodiscard]] VekMsg* applyRule(QelTextBuffer& rule, unsigned char* table) {
    VekString token;
    // A zero return alone does not mean the rule is empty; the token must be empty too.
    if (rule.getToken(token, nullptr, '"', '\\') == 0 && token.empty())
        return VekError(kLangErrNoByteInRule, nullptr);
    const int32_t byte = QelStringTransducer(token).asInteger();
    // The value becomes a row index below, so it is checked before any cell is touched.
    if (byte < 0 || byte > 255) return outOfRange(byte);
    VekMsg* error = nullptr;
    for (std::size_t cell = 0; cell < 4; ++cell) {
        // The position is saved so that looking ahead for the end of the rule does not move the
        // point where getToken starts.
        const long before = rule.atPos();
        rule.skipWhiteSpace();
        if (rule.atEnd()) break;
        rule.atPos(before);
        if (rule.getToken(token, nullptr, '"', '\\') == 0 && token.empty()) break;
        const int32_t v = QelStringTransducer(token).asInteger();
        if (v < 0 || v > 255) {
            error = outOfRange(v);
            break;
        }
        // Cells are written as they are read, so values stored before a bad one remain. The rule
        // "223 115 115" sets offsets 892 and 893 to 115 and leaves 894 and 895 alone; shortening a
        // longer row takes an explicit 0.
        table[static_cast<std::size_t>(byte) * 4 + cell] = static_cast<unsigned char>(v);
    }
    rule.skipWhiteSpace();
    if (!rule.atEnd()) return VekError(kLangErrTooManyCells, nullptr);
    return error;
}

}  // namespace

QelCanonizerOneByteToMany::QelCanonizerOneByteToMany(VekMsg*& result)
    : scratch_(0, QelTextBuffer::kOwnedMaxsize) {
    // With an earlier error pending, table_ stays null.
    if (result != nullptr) return;
    table_ = new (std::nothrow) unsigned char[kTableSize];
    if (table_ == nullptr) {
        result = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    fillIdentity(table_);
}

QelCanonizerOneByteToMany::~QelCanonizerOneByteToMany() { delete[] table_; }

// Assignment can do the work because table_ starts as null. The scratch buffer is working space
// and starts empty instead of being copied.
QelCanonizerOneByteToMany::QelCanonizerOneByteToMany(const QelCanonizerOneByteToMany& other)
    : scratch_(0, QelTextBuffer::kOwnedMaxsize) {
    *this = other;
}

QelCanonizerOneByteToMany& QelCanonizerOneByteToMany::operator=(const QelCanonizerOneByteToMany& other) {
    if (this == &other) return *this;
    if (other.table_ == nullptr) {
        delete[] table_;
        table_ = nullptr;
        return *this;
    }
    // An existing block is reused, since all tables have the same size. A null source has already
    // been handled by dropping this table.
    if (table_ == nullptr) table_ = new (std::nothrow) unsigned char[kTableSize];
    if (table_ != nullptr) std::memcpy(table_, other.table_, kTableSize);
    return *this;
}

VekMsg* QelCanonizerOneByteToMany::load(const VekString& fileName) {
    QelDefinitionFile file(fileName);
    if (VekMsg* r = file.open()) return r;
    QelTextBuffer rule;
    long ruleNumber = 0, line = 1;
    VekMsg* result = nullptr;
    while (result == nullptr && !file.atEnd()) {
        long lines = 0;
        if ((result = file.getRule(rule, lines, '#', '\\', 0))) break;
        line += lines;
        // Nothing is left after the cursor, so the entry gets no rule number, though its lines
        // have been counted.
        if (rule.length() <= rule.atPos()) continue;
        ++ruleNumber;
        // The text is copied before applyRule moves the cursor, so that an error can quote the
        // whole rule.
        const VekString text(reinterpret_cast<const char*>(rule.data()) + rule.atPos(),
                             static_cast<unsigned>(rule.length() - rule.atPos()));
        if (VekMsg* r = applyRule(rule, table_))
            result = VekErrorArgs(kLangErrRuleInFile, {decimal(ruleNumber).c_str(), decimal(line).c_str(),
                                                       fileName.c_str(), text.c_str()}, r);
    }
    // The outcome of closing is dropped, so the caller sees the result of reading and applying the
    // rules.
    vkIgnore(file.close());
    return result;
}

// Output is built in scratch_ and copied back at the end, as a row may yield more bytes than it
// consumes. The scratch buffer is shared state despite the const, so calls on one object must not
// overlap.
VekMsg* QelCanonizerOneByteToMany::canonize(QelTextBuffer& text) const {
    const long cursor = text.atPos();
    const long length = text.length();
    scratch_.clear();
    // This is only starting room: the output can reach cursor + 4 * (length - cursor) bytes, so
    // each later put is checked as well.
    if (VekMsg* r = scratch_.resizeUp(length + 5)) return r;
    if (VekMsg* r = scratch_.put(text.data(), cursor)) return r;
    const unsigned char* p = text.data();
    for (long i = cursor; i < length; ++i) {
        const unsigned char* row = table_ + static_cast<std::size_t>(p[i]) * kRowSize;
        unsigned char out[4];
        long n = 1;
        // Cell 0 is copied even when it is 0, so every input byte yields at least one output byte.
        // A row 115, 115, 0, 0 gives two bytes; in 115, 0, 7, 0 the 7 is never reached.
        out[0] = row[0];
        while (n < 4 && row[n] != 0) {
            out[n] = row[n];
            ++n;
        }
        if (VekMsg* r = scratch_.put(out, n)) {
            text.atPos(cursor);
            return r;
        }
    }
    text.clear();
    if (VekMsg* r = text.put(scratch_.data(), scratch_.length())) {
        // The text keeps its block on failure; its bytes were not replaced.
        text.length(length);
        text.atPos(cursor);
        return r;
    }
    scratch_.atPos(0);
    text.atPos(cursor < text.length() ? cursor : text.length());
    return nullptr;
}

VekMsg* QelCanonizerOneByteToMany::storeOn(QelInteropBuffer& b) const {
    // Room for all 1032 bytes is checked before the first write, so no partial form is stored. A
    // shortage is reported through the buffer's failed mark, while the return value stays null.
    if (!b.fits(kStoredSize)) {
        b.markFailed();
        return nullptr;
    }
    Put(b, static_cast<uint32_t>(kRowCount));
    Put(b, static_cast<uint32_t>(kRowSize));
    Put(b, table_, kTableSize);
    return nullptr;
}

// Both header values and the remaining size are checked before the table is touched, so a rejected
// form leaves the current cells as they were.
VekMsg* QelCanonizerOneByteToMany::restoreFrom(QelInteropBuffer& b) {
    uint32_t rows = 0, size = 0;
    Get(b, rows);
    if (!b.isOk()) return VekError(kLangErrStoredFormShort, nullptr);
    if (rows != kRowCount) return VekErrorArgs(kLangErrRowCount, {decimal(rows).c_str(), "256"});
    Get(b, size);
    if (!b.isOk()) return VekError(kLangErrStoredFormShort, nullptr);
    if (size != kRowSize) return VekErrorArgs(kLangErrRowSize, {decimal(size).c_str(), "4"});
    if (!b.fits(kTableSize)) return VekError(kLangErrStoredFormShort, nullptr);
    // An object without a table gets its block here; otherwise the existing one is overwritten.
    if (table_ == nullptr) table_ = new (std::nothrow) unsigned char[kTableSize];
    if (table_ == nullptr) return VekError(kVekErrOutOfMemory, nullptr);
    Get(b, table_, kTableSize);
    return nullptr;
}
