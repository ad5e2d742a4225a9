// Sparse sets of bit numbers.
//
// QelVirtualBitStrings keeps only the fixed-size chunks of bits
// (QelBitString) that hold at least one set bit, in a list sorted by their
// first bit number, and remembers the chunk found or made last, so that
// consecutive operations on one chunk need no walk. Bit b of a chunk (b = the
// bit number less the chunk's first bit) is bit b mod 8 (value 1 << (b mod
// 8)) of byte b / 8. Bit numbers are 0 or more; a negative one is covered by
// no chunk.
//
// Failures are reported through the error handler's internal messages (the
// shared sink when the handler is null) and leave the set unchanged: 3139
// (the chunk list not made; %1 its node-block size), 3140 (no chunk for a
// bit; %1 the bit), 3142 (the bit is set already; %1 the bit), 3143 (the bit
// to clear is not set; %1 the bit).
#ifndef QEL_BITSTRINGS_H
#define QEL_BITSTRINGS_H

#include "qel/qelobject.h"

struct VkList;

// One chunk: bytes x 8 bits from firstBit on.
class QelBitString : public QelObject {
public:
    // A zeroed chunk; created() is 0 when the bytes cannot be had or bytes
    // is not above 0.
    QelBitString(QelErrorHandler* handler, long bytes, long firstBit);
    ~QelBitString() override;
    QelBitString(const QelBitString&) = delete;
    QelBitString& operator=(const QelBitString&) = delete;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelBitString"; }

    // Set and clear a bit of the chunk; the set count follows the bits, so
    // setting a set bit or clearing a clear one changes nothing. 1, or 0 for
    // a bit outside the chunk.
    int setBit(long bit);
    int clearBit(long bit);
    // 1 when the bit lies in the chunk and is set.
    int isSet(long bit) const;

    long setCount() const { return setCount_; }
    long bitCount() const { return bitCount_; }
    long firstBit() const { return firstBit_; }
    const unsigned char* bits() const { return bits_; }

private:
    long setCount_ = 0;
    long bitCount_ = 0;
    unsigned char* bits_ = nullptr;
    long firstBit_;
};

class QelVirtualBitStrings : public QelObject {
public:
    // An empty set of chunks of chunkBytes bytes; the list's node-block size
    // is max(5, expectedBits / (chunkBytes x 8)). When the list cannot be
    // made (or chunkBytes is not above 0): message 3139, created() 0.
    QelVirtualBitStrings(QelErrorHandler* handler, long expectedBits, long chunkBytes);
    // Deletes every chunk and the list.
    ~QelVirtualBitStrings() override;
    QelVirtualBitStrings(const QelVirtualBitStrings&) = delete;
    QelVirtualBitStrings& operator=(const QelVirtualBitStrings&) = delete;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelVirtualBitStrings"; }

    // Makes the chunk covering the bit current: 1, or 0 when there is none
    // (the current chunk is then unchanged).
    int findChunk(long bit);
    // Sets the bit, making its chunk when needed: 1; 0 after message 3140
    // (no chunk could be made) or 3142 (the bit is set already).
    int setBit(long bit);
    // Clears the bit; a chunk left without set bits is deleted. Message 3143
    // when the bit is not set (in no chunk, or clear in its chunk), which
    // changes nothing. Always 1.
    int clearBit(long bit);
    // 1 when the bit is set.
    int isSet(long bit);

    // The chunk found or made last; null when there is none.
    QelBitString* current() const { return current_; }
    long chunkBytes() const { return chunkBytes_; }
    // The number of chunks held.
    long chunks() const;

private:
    long base(long bit) const;
    void report(long n, long value);

    VkList* list_ = nullptr;
    long chunkBytes_;
    QelBitString* current_ = nullptr;
};

#endif
