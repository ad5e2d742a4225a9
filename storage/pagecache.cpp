// QelPageCache: whole disk blocks for the extents smaller than one block.
//
// The allocator never lets such an extent cross a block boundary, so a
// small transfer touches exactly one block. Replacement is by use count:
// the victim is the block with the fewest transfers since it was loaded.
#include <cstring>
#include <new>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"

namespace {

constexpr uint32_t kGrowBy = 64;

bool powerOfTwo(uint32_t v) { return (v & (v - 1)) == 0; }

}  // namespace

QelPageCache::QelPageCache(VekMsg*& result, VekAbsBinaryFile* file, uint32_t maxBlocks,
                           uint32_t blockSize)
    : blockSize_(blockSize), maxBlocks_(maxBlocks), file_(file) {
    result = nullptr;
    if (maxBlocks_ && !powerOfTwo(blockSize_)) {
        result = VekErrorArgs(kQelPsBadBlockSize, {decimal(static_cast<unsigned long>(blockSize_)).c_str()});
        maxBlocks_ = 0;
        return;
    }
    if (blockSize_ == 0 || blockSize_ > 65535) maxBlocks_ = 0;  // nothing to cache
    while (blockSize_ && (1u << shift_) < blockSize_) ++shift_;
}

QelPageCache::~QelPageCache() {
    // The last chance to write dirty blocks back; nobody is left to take
    // the result, so a failure goes to the trouble report.
    if (VekMsg* m = flush()) VekReportTrouble(m);
    for (uint32_t i = 0; i < count_; ++i) {
        myfree(blocks_[i]->data);
        myfree(blocks_[i]);
    }
    myfree(blocks_);
}

VekMsg* QelPageCache::writeBlock(QelCacheBlock* b) {
    long done = 0;
    VekMsg* m = file_->write(b->offset, b->data, b->length, done);
    if (!m && done != b->length)
        m = VekErrorArgs(kQelPsWriteFailed, {decimal(long{b->length}).c_str(), decimal(done).c_str(),
                                             fileOffsetToDecimal(b->offset).c_str(),
                                             file_->name().c_str()});
    if (!m) b->dirty = 0;
    return m;
}

void QelPageCache::drop() {
    for (uint32_t i = 0; i < count_; ++i) {
        blocks_[i]->offset = VekFileOffset();
        blocks_[i]->dirty = 0;
        blocks_[i]->uses = 0;
    }
}

VekMsg* QelPageCache::flush() {
    for (uint32_t i = 0; i < count_; ++i) {
        QelCacheBlock* b = blocks_[i];
        VekMsg* m = nullptr;
        if (b->dirty && b->offset != VekFileOffset()) m = writeBlock(b);
        b->offset = VekFileOffset();
        b->dirty = 0;
        b->uses = 0;
        if (m) return m;
    }
    return nullptr;
}

// Finds or loads the block mirroring the aligned offset.
VekMsg* QelPageCache::lookup(const VekFileOffset& aligned, QelCacheBlock*& block) {
    for (uint32_t i = 0; i < count_; ++i) {
        if (blocks_[i]->offset == aligned) {
            ++hits;
            block = blocks_[i];
            return nullptr;
        }
    }
    QelCacheBlock* b = nullptr;
    // A free block first (one forgotten by drop or flush), then a new one
    // while there is room, then the victim with the fewest uses.
    for (uint32_t i = 0; i < count_ && !b; ++i)
        if (blocks_[i]->offset == VekFileOffset()) b = blocks_[i];
    if (!b && count_ < maxBlocks_) {
        if (count_ == capacity_) {
            auto** nb = static_cast<QelCacheBlock**>(
                myrealloc(blocks_, sizeof(QelCacheBlock*) * (capacity_ + kGrowBy)));
            if (!nb) return VekErrorArgs(kQelPsCacheIo, {});
            blocks_ = nb;
            capacity_ += kGrowBy;
        }
        b = static_cast<QelCacheBlock*>(myalloc(sizeof(QelCacheBlock)));
        unsigned char* data = b ? static_cast<unsigned char*>(myalloc(blockSize_)) : nullptr;
        if (!data) {
            if (b) myfree(b);
            return VekErrorArgs(kQelPsCacheIo, {});
        }
        new (b) QelCacheBlock();
        b->data = data;
        b->length = static_cast<uint16_t>(blockSize_);
        blocks_[count_++] = b;
    }
    if (!b) {
        b = blocks_[0];
        for (uint32_t i = 1; i < count_; ++i)
            if (blocks_[i]->uses < b->uses) b = blocks_[i];
        if (b->dirty) {
            if (VekMsg* m = writeBlock(b)) return VekErrorArgs(kQelPsCacheIo, {}, m);
        }
    }
    b->offset = VekFileOffset();
    b->dirty = 0;
    b->uses = 0;
    long done = 0;
    VekMsg* m = file_->read(aligned, b->data, blockSize_, done);
    if (m || done != static_cast<long>(blockSize_)) {
        // A block past the end of the file reads as zeros up to its length
        // only when the file layer says so; anything short is an error.
        return VekErrorArgs(kQelPsCacheIo, {}, m);
    }
    b->offset = aligned;
    block = b;
    return nullptr;
}

// One transfer between the caller's bytes and an extent: straight to the
// file for an extent of a block or more (or with caching off), else through
// the one block that holds the extent. When writing, data is only read.
VekMsg* QelPageCache::transfer(const QelPageExtent& e, long start, void* data, long length, long& done,
                               bool writing) {
    done = 0;
    if (maxBlocks_ == 0 || e.size >= blockSize_) {
        bool small = maxBlocks_ == 0 && e.size < blockSize_;
        ++(writing ? (small ? smallWrites : largeWrites) : (small ? smallReads : largeReads));
        VekFileOffset at = e.offset + VekFileOffset::fromInt64(start);
        unsigned long n = static_cast<unsigned long>(length);
        return writing ? file_->write(at, data, n, done) : file_->read(at, data, n, done);
    }
    ++(writing ? smallWrites : smallReads);
    VekFileOffset aligned = (e.offset >> shift_) << shift_;
    long in = start + static_cast<long>((e.offset - aligned).asInt64());
    QelCacheBlock* b = nullptr;
    if (VekMsg* m = lookup(aligned, b)) return m;
    long n = static_cast<long>(blockSize_) - in;
    if (n > length) n = length;
    if (n < 0) n = 0;
    if (n > 0) {
        if (writing) {
            std::memcpy(b->data + in, data, static_cast<std::size_t>(n));
            b->dirty = 1;
        } else {
            std::memcpy(data, b->data + in, static_cast<std::size_t>(n));
        }
        ++b->uses;
    }
    done = n;
    if (n != length) return VekErrorArgs(kQelPsShortRead, {});
    return nullptr;
}

VekMsg* QelPageCache::read(const QelPageExtent& e, long start, void* buffer, long length,
                           long& done) {
    return transfer(e, start, buffer, length, done, false);
}

VekMsg* QelPageCache::write(const QelPageExtent& e, long start, const void* buffer, long length,
                            long& done) {
    return transfer(e, start, const_cast<void*>(buffer), length, done, true);
}
