// QelInteropBuffer: a bounded big-endian cursor over caller memory.
//
// Every stored format of the library is big-endian, whatever the host. The
// buffer writes and reads values at its cursor, most significant byte first,
// and never writes or reads past the size it was given:
//
//   value                        bytes    form
//   8-bit                        1        the byte
//   16-bit (signed or unsigned)  2        big-endian
//   32-bit (signed or unsigned)  4        big-endian
//   raw bytes                    n        as they are
//   VekString                    4 + len  unsigned 32-bit length, then the
//                                         bytes, no terminator
//   VekFileOffset                5        byte 0: bit 7 the sign, bits 0-6
//                                         bits 32-38 of the magnitude;
//                                         bytes 1-4: the low word
//
// The ok flag is sticky: a Put or Get that does not fit clears it, writes or
// reads nothing and leaves the cursor where it was; every later Put or Get is
// then a no-op until clearOk(). So a caller writes or reads a whole record
// and checks isOk() once at the end. A Get that stops leaves its target
// unchanged. The buffer never owns its memory.
//
// The Put and Get functions are free functions that return the buffer, so
// calls chain. Only fixed-width integer types are accepted: a native long (8
// bytes here) or a bool or char is refused at compile time, so nothing is
// ever stored at a width the format does not state.
#ifndef QEL_INTEROPBUFFER_H
#define QEL_INTEROPBUFFER_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

#include "qel/fileoffset.h"
#include "qel/vekstring.h"

class QEL_EXPORT QelInteropBuffer {
public:
    // Cursor 0, ok flag set. A negative size counts as 0; a size above
    // INT32_MAX as INT32_MAX.
    QelInteropBuffer(void* buffer, int64_t size);

    // New memory and size, cursor 0; the ok flag is left as it was.
    QelInteropBuffer& reset(void* buffer, int64_t size);

    // 1 while every operation has fitted and there is memory; else 0.
    int isOk() const { return ok_ && buffer_ ? 1 : 0; }
    // Sets the ok flag back (the failure is forgotten).
    void clearOk() { ok_ = 1; }
    // Clears the ok flag: a value that cannot be stored in its form fails
    // like one that does not fit.
    void markFailed() { ok_ = 0; }

    int32_t size() const { return size_; }
    int32_t pos() const { return cursor_; }
    void* buffer() const { return buffer_; }
    // Moves the cursor to p, kept within 0 and the size; returns it.
    int32_t pos(int64_t p);

    // The bytes of the next n at the cursor, after which the cursor has
    // advanced by n; null (nothing moved) when they do not fit, which clears
    // the ok flag, or when the flag is already clear or there is no memory.
    // Every Put and Get goes through this.
    unsigned char* claim(std::size_t n);
    // Whether n more bytes would fit at the cursor (no flag is changed).
    bool fits(std::size_t n) const {
        return ok_ && buffer_ && n <= static_cast<std::size_t>(size_ - cursor_);
    }

    // Store a host value at dest in big-endian byte order (host order to
    // big-endian and back: applying it to a stored image gives the value).
    static void swapUShort(void* dest, uint16_t src);
    static void swapShort(void* dest, int16_t src);
    static void swapULong(void* dest, uint32_t src);
    static void swapLong(void* dest, int32_t src);

private:
    int32_t cursor_ = 0;
    unsigned char* buffer_ = nullptr;
    int32_t size_ = 0;
    int32_t ok_ = 1;
};

QelInteropBuffer& Put(QelInteropBuffer& b, int32_t v);
QelInteropBuffer& Put(QelInteropBuffer& b, uint32_t v);
QelInteropBuffer& Put(QelInteropBuffer& b, int16_t v);
QelInteropBuffer& Put(QelInteropBuffer& b, uint16_t v);
QelInteropBuffer& Put(QelInteropBuffer& b, uint8_t v);
// Raw bytes, copied as they are.
QelInteropBuffer& Put(QelInteropBuffer& b, const void* bytes, std::size_t n);
// The five-byte form. An offset whose magnitude is 2^39 or more does not fit
// the form: the ok flag is cleared and nothing is written.
QelInteropBuffer& Put(QelInteropBuffer& b, const VekFileOffset& o);
// The stored form of a string: length word and characters, both or neither.
QelInteropBuffer& Put(QelInteropBuffer& b, const VekString& s);

// Widths the formats never use, and texts that are not yet strings.
QelInteropBuffer& Put(QelInteropBuffer&, bool) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, char) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, signed char) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, long) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, unsigned long) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, long long) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, unsigned long long) = delete;
QelInteropBuffer& Put(QelInteropBuffer&, const char*) = delete;

QelInteropBuffer& Get(QelInteropBuffer& b, int32_t& v);
QelInteropBuffer& Get(QelInteropBuffer& b, uint32_t& v);
QelInteropBuffer& Get(QelInteropBuffer& b, int16_t& v);
QelInteropBuffer& Get(QelInteropBuffer& b, uint16_t& v);
QelInteropBuffer& Get(QelInteropBuffer& b, uint8_t& v);
// n raw bytes into out.
QelInteropBuffer& Get(QelInteropBuffer& b, void* out, std::size_t n);
// The five-byte form; a stored negative zero reads as zero.
QelInteropBuffer& Get(QelInteropBuffer& b, VekFileOffset& o);
// The stored form of a string. A length word of 0 gives the empty string; a
// length that runs past the buffer clears the ok flag and leaves the string
// and the cursor unchanged.
QelInteropBuffer& Get(QelInteropBuffer& b, VekString& s);

// The bytes Put writes for a string: 4 + its length.
std::size_t StoredSizeOf(const VekString& s);

#endif
