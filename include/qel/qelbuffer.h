// QelBuffer: the library's plain growable byte string (sort keys, dictionary
// keys, bytes values, key ranges).
//
// Invariant: data size <= capacity; the buffer always owns its block.
//
// Three fields: the capacity (32-bit), the block, and the data size (32-bit)
// in use from offset 0. There is no cursor. The growth rules are part of the
// interface, since upper layers grow embedded buffers through reallocate:
// whole pieces grow the block exactly to what they need, single bytes by 16,
// read by 1024 and readLine by 40; callers that build large keys pre-size
// with size(n).
//
// Keys are ordered bytewise (bytes as unsigned values), a proper prefix
// first, unless a language system supplies its own collation.
//
// When the heap cannot supply a block the growth is reported (0x40020 as a
// warning) and the buffer keeps its block and data; the member then answers
// as documented for a failure (0, a short count, an unchanged capacity). A
// buffer whose first block could not be had has capacity 0 and answers
// isCreated() 0.
#ifndef QEL_QELBUFFER_H
#define QEL_QELBUFFER_H

#include "qel25m.h"

#include <cstdint>
#include <cstdio>
#include <string>

class QEL_EXPORT QelBuffer {
public:
    enum QelBufferStripType : int { leading = 1, trailing = 2, both = 3 };
    static constexpr uint32_t kDefaultCapacity = 1024;

    // Capacity max(n, 1024), empty.
    QelBuffer() : QelBuffer(kDefaultCapacity) {}
    explicit QelBuffer(unsigned long n);
    // Capacity max(n, 1024), the first n bytes set to fill; still empty.
    QelBuffer(unsigned long n, char fill);
    // Capacity n (32 when n is 0), holding a copy of the n bytes.
    QelBuffer(const char* bytes, unsigned long n);
    // Capacity the string's length (32 when empty), holding its characters
    // without the terminator.
    explicit QelBuffer(const std::string& s);
    // The other's capacity, holding a copy of its data.
    QelBuffer(const QelBuffer& other);
    ~QelBuffer();

    // The data size becomes 0, then the other's data is copied in (growing
    // exactly to its data size when smaller; the capacity never shrinks).
    // Assigning a buffer to itself changes nothing.
    QelBuffer& operator=(const QelBuffer& other);

    unsigned long size() const { return capacity_; }
    unsigned long dataSize() const { return dataSize_; }
    operator const unsigned char*() const { return data_; }
    operator const char*() const { return reinterpret_cast<const char*>(data_); }
    // The block, for callers that fill it directly and then set the size.
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    // Unchecked.
    unsigned char operator[](unsigned long i) const { return data_[i]; }
    unsigned char& operator[](unsigned long i) { return data_[i]; }
    unsigned long freeSpace() const { return capacity_ - dataSize_; }
    int isCreated() const { return data_ != nullptr; }
    void clear() { dataSize_ = 0; }

    // The capacity becomes exactly n (the first min(capacity, n) bytes
    // kept; a data size above n is cut to n); nothing when n is the
    // capacity. Returns 1, or 0 when the block could not be had.
    int reallocate(unsigned long n);
    // Reallocates to exactly n when the data size is not above n; returns the
    // capacity (callers compare it with n to detect a failure).
    unsigned long size(unsigned long n);
    // Sets the data size, first reallocating to exactly n when n exceeds the
    // capacity (a failure leaves the data size unchanged). Bytes between the
    // old and new data size are whatever the block held. Returns the data
    // size.
    unsigned long dataSize(unsigned long n);

    // Appends n bytes: 1, or 0 for a null pointer, n = 0 or a failed growth.
    int append(const char* bytes, unsigned long n);
    // Appends the characters and the terminating NUL.
    int append(const std::string& s);
    // Appends the other's data (which may be this buffer's own).
    int append(const QelBuffer& other);
    QelBuffer& operator+=(const QelBuffer& other) { append(other); return *this; }
    // A full block grows by 16 bytes.
    int append(char c) { return append(static_cast<unsigned char>(c)); }
    int append(unsigned char c);

    // The string becomes the data bytes; returns its length.
    unsigned long copyTo(std::string& s) const;
    // Copies min(n, data size) bytes; returns the count (0 for a null
    // destination).
    unsigned long copyTo(char* dst, unsigned long n) const;

    // Below 0, 0 or above 0: the byte difference at the first differing
    // byte, else the difference of the data sizes.
    long compareTo(const QelBuffer& other) const;
    bool operator==(const QelBuffer& o) const {
        return dataSize_ == o.dataSize_ && compareTo(o) == 0;
    }
    bool operator!=(const QelBuffer& o) const { return !(*this == o); }
    bool operator<(const QelBuffer& o) const { return compareTo(o) < 0; }
    bool operator<=(const QelBuffer& o) const { return compareTo(o) <= 0; }
    bool operator>(const QelBuffer& o) const { return compareTo(o) > 0; }
    bool operator>=(const QelBuffer& o) const { return compareTo(o) >= 0; }

    // d > 0 opens a gap of d bytes at the start (the gap keeps its old
    // bytes) and returns d, or 0 when the block could not grow; d < 0 removes
    // min(|d|, data size) bytes from the start and returns that count.
    long shiftData(long d);
    // Removes bytes of the set (null: blank, tab, line feed, vertical tab,
    // form feed, carriage return) from the end (types 2, 3) and the start
    // (types 1, 3); returns the count removed.
    long strip(QelBufferStripType type, const char* set = nullptr);

    // Streams opened by the caller. read holds up to n bytes (n < 0: the
    // current capacity), growing a full block by 1024; readLine reads up to
    // and including a line feed, growing by 40. Both start from data size 0
    // and return the new data size (0 for a null stream or one at its end).
    long read(FILE* f, long n = -1);
    long readLine(FILE* f);
    // Writes the data, stopping at the first byte refused, then flushes;
    // returns the count written (0 for a null stream).
    long write(FILE* f) const;

private:
    // Makes the first block; failure leaves capacity 0 and no block.
    void create(unsigned long n);
    // Grows so that n bytes fit, to exactly n.
    bool ensure(uint64_t n);

    uint32_t capacity_ = 0;
    unsigned char* data_ = nullptr;
    uint32_t dataSize_ = 0;
};

#endif
