// Bit chunks and the sparse set of them.
#include "foundation/bitstrings.h"

#include <climits>
#include <cstring>

#include "qel/errorhandler.h"
#include "qel/linkedlist.h"
#include "foundation/mempool.h"

// ---- QelBitString --------------------------------------------------------------------------

QelBitString::QelBitString(QelErrorHandler* handler, long bytes, long firstBit)
    : QelObject(handler), firstBit_(firstBit) {
    // The upper limit keeps bytes * 8 within a long.
    if (bytes > 0 && bytes <= (LONG_MAX / 8)) {
        bits_ = static_cast<unsigned char*>(myalloc(static_cast<std::size_t>(bytes)));
    }
    // Reached for a refused size as well as a failed allocation. With bits_ null, the bit
    // operations all return 0.
    if (!bits_) {
        created(0);
        return;
    }
    std::memset(bits_, 0, static_cast<std::size_t>(bytes));
    bitCount_ = bytes * 8;
}

QelBitString::~QelBitString() { myfree(bits_); }

int QelBitString::setBit(long bit) {
    long b = bit - firstBit_;
    if (!bits_ || bit < firstBit_ || b >= bitCount_) return 0;
    // In a chunk starting at 64, bit 75 gives b = 11: byte 1, mask 8.
    unsigned char mask = static_cast<unsigned char>(1u << (b % 8));
    // The count moves only when the bit really changes, because QelVirtualBitStrings deletes a
    // chunk once its count reaches 0.
    if (!(bits_[b / 8] & mask)) {
        bits_[b / 8] |= mask;
        ++setCount_;
    }
    return 1;
}

int QelBitString::clearBit(long bit) {
    long b = bit - firstBit_;
    if (!bits_ || bit < firstBit_ || b >= bitCount_) return 0;
    unsigned char mask = static_cast<unsigned char>(1u << (b % 8));
    if (bits_[b / 8] & mask) {
        bits_[b / 8] &= static_cast<unsigned char>(~mask);
        --setCount_;
    }
    return 1;
}

int QelBitString::isSet(long bit) const {
    long b = bit - firstBit_;
    if (!bits_ || bit < firstBit_ || b >= bitCount_) return 0;
    return (bits_[b / 8] >> (b % 8)) & 1;
}

// ---- QelVirtualBitStrings ------------------------------------------------------------------

namespace {

// Gives the ascending order that findChunk needs to end its walk early.
long byFirstBit(void* a, void* b) {
    long fa = static_cast<QelBitString*>(a)->firstBit();
    long fb = static_cast<QelBitString*>(b)->firstBit();
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

// The list holds untyped pointers; the cast makes the chunk's destructor run and free its bytes.
void deleteChunk(void* chunk) { delete static_cast<QelBitString*>(chunk); }

}  // namespace

QelVirtualBitStrings::QelVirtualBitStrings(QelErrorHandler* handler, long expectedBits,
                                           long chunkBytes)
    : QelObject(handler), chunkBytes_(chunkBytes) {
    long blockSize = 0;
    if (chunkBytes > 0 && chunkBytes <= LONG_MAX / 8) {
        // With 16-byte chunks, 1000 expected bits give 1000 / 128 = 7, while 500 give 3, which is
        // raised to 5.
        blockSize = expectedBits / (chunkBytes * 8);
        if (blockSize < 5) blockSize = 5;
        list_ = vkListCreate(blockSize);
    }
    if (!list_) {
        // The reported block size is 0 when chunkBytes itself was refused.
        report(3139, blockSize);
        created(0);
    }
}

QelVirtualBitStrings::~QelVirtualBitStrings() { vkListReleaseAndFree(list_, deleteChunk); }

// Rounds down to the first bit of the covering chunk: with 16-byte chunks, bit 300 gives 256.
// Division truncates towards zero, so callers rule out negative bits first.
long QelVirtualBitStrings::base(long bit) const {
    long width = chunkBytes_ * 8;
    return (bit / width) * width;
}

void QelVirtualBitStrings::report(long n, long value) {
    VekString arg = decimal(value);
    if (QelErrorHandler* h = errHandler())
        h->internal(n, {arg.c_str()});
    else
        vkMessage(6, n, {arg.c_str()});
}

long QelVirtualBitStrings::chunks() const { return vkListSize(list_); }

int QelVirtualBitStrings::findChunk(long bit) {
    if (!list_ || bit < 0) return 0;
    long b = base(bit);
    // Repeated work on one chunk ends here without walking the list.
    if (current_ && current_->firstBit() == b) return 1;
    Opaque cursor;
    while (void* data = vkListNext(list_, cursor)) {
        auto* chunk = static_cast<QelBitString*>(data);
        if (chunk->firstBit() < b) continue;
        // The list is sorted, so a chunk starting beyond b proves that none covers the bit.
        if (chunk->firstBit() > b) return 0;
        current_ = chunk;
        return 1;
    }
    return 0;
}

int QelVirtualBitStrings::setBit(long bit) {
    if (!findChunk(bit)) {
        QelBitString* chunk = nullptr;
        if (list_ && bit >= 0) chunk = new QelBitString(errHandler(), chunkBytes_, base(bit));
        // Insertion is tried last, so on any failure the chunk is not in the list and can be
        // deleted here. A negative bit arrives with a null chunk and gets the same message.
        if (!chunk || !chunk->created() || !vkListInsertBy(list_, chunk, byFirstBit)) {
            delete chunk;
            report(3140, bit);
            return 0;
        }
        current_ = chunk;
    }
    // A new chunk is all zero and cannot fail this test, so no empty chunk is left in the list.
    if (current_->isSet(bit)) {
        report(3142, bit);
        return 0;
    }
    current_->setBit(bit);
    return 1;
}

int QelVirtualBitStrings::clearBit(long bit) {
    // A bit that is not set is left alone: clearing it must not lower the
    // count of a chunk that still holds set bits.
    if (!findChunk(bit) || !current_->isSet(bit)) {
        report(3143, bit);
        return 1;
    }
    current_->clearBit(bit);
    if (current_->setCount() == 0) {
        vkListDeleteBy(list_, current_, nullptr, deleteChunk);
        // The chunk is gone; a stale pointer would be read by the shortcut in findChunk on the
        // next call.
        current_ = nullptr;
    }
    return 1;
}

// A successful lookup also makes the chunk current, which is why this query is not const.
int QelVirtualBitStrings::isSet(long bit) { return findChunk(bit) ? current_->isSet(bit) : 0; }
