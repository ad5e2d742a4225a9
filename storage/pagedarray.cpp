// QelPagedArray and the paged stack.
//
// Between calls zero or one page is resident. The resident page's memory
// holds residentSlots_ elements (the page buffer may have room for more);
// dirty_ says it differs from its stored copy (or that it has none yet).
// Every page that exists has one descriptor in the directory; a descriptor
// is "stored" once the store holds a copy of the page.
//
// Trace messages (level 6, vkMessage):
//   1242 get or at: the page of index %1 cannot be loaded
//   1244 put: the page of index %1 cannot be loaded
//   1245 put: the resident page %1 has no descriptor
//   1246 put: no memory to enlarge page %1 to %2 bytes
//   1253 a changed page %1 cannot be written back (flush, truncate)
//   1256 page %2 cannot be loaded: the changed page %1 cannot be written back
//   1258 the stored copy of page %1 is short: %2 bytes expected, %3 read
//   1259 page %1 cannot be made
//   1260 no memory for page %1 of %2 bytes
//   1262 the resident page %1 has no descriptor
//   1265 no memory for the descriptor of page %1
//   1287 pagedStackCreate: no memory for the stack
//   1288 pagedStackCreate: the array cannot be made
//   1939 the descriptor of page %1 cannot be put in the directory
#include "storage/pagedarray.h"

#include <cstring>

#include "qel/errorhandler.h"
#include "qel/linkedlist.h"
#include "foundation/mempool.h"
#include "qel/system_strings.h"

struct QelPagedArray::Page {
    long number;
    long slots;
    int8_t stored;
    QelTempHandle handle;
};

namespace {

void trace(long n, long a) {
    VekString s = decimal(a);
    vkMessage(6, n, {s.c_str()});
}

void trace(long n, long a, long b) {
    VekString s = decimal(a);
    VekString t = decimal(b);
    vkMessage(6, n, {s.c_str(), t.c_str()});
}

void trace(long n, long a, long b, long c) {
    VekString s = decimal(a);
    VekString t = decimal(b);
    VekString u = decimal(c);
    vkMessage(6, n, {s.c_str(), t.c_str(), u.c_str()});
}

[[nodiscard]] VekMsg* sortPageError(long page) {
    VekString p = decimal(page);
    return VekErrorArgs(kPagedErrSortPage, {p.c_str()});
}

[[nodiscard]] VekMsg* sizesError(long elementSize, long elementsPerPage) {
    VekString a = decimal(elementSize);
    VekString b = decimal(elementsPerPage);
    return VekErrorArgs(kPagedErrSizes, {a.c_str(), b.c_str()});
}

}  // namespace

// ---- Construction and lifetime --------------------------------------------------------------

void* QelPagedArray::operator new(std::size_t size) noexcept { return myalloc(size); }

void QelPagedArray::operator delete(void* p) noexcept { myfree(p); }

QelPagedArray::QelPagedArray(long elementSize, long maximum, long elementsPerPage,
                             QelTempStore* store, VekMsg*& result)
    : store_(store) {
    if (result) return;
    if (elementsPerPage < 1) {
        result = sizesError(elementSize, elementsPerPage);
        return;
    }
    elementsPerPage_ = elementsPerPage;
    result = init(elementSize, maximum);
}

QelPagedArray::QelPagedArray(long elementsPerPage, QelTempStore* store, VekMsg*& result)
    : store_(store) {
    if (result) return;
    if (elementsPerPage < 1) {
        result = sizesError(0, elementsPerPage);
        return;
    }
    elementsPerPage_ = elementsPerPage;
}

VekMsg* QelPagedArray::init(long elementSize, long maximum) {
    if (elementSize < 1 || elementSize > kMaxElementSize) return sizesError(elementSize, elementsPerPage_);
    if (directory_) return sizesError(elementSize, elementsPerPage_);  // sized once only
    elementSize_ = elementSize;
    maximum_ = maximum;
    firstResident_ = -elementsPerPage_;
    return makeDirectory();
}

VekMsg* QelPagedArray::makeDirectory() {
    // The node-block size the directory asks of system string 119 (0 when
    // it holds no positive number: no directory is made).
    long blockSize = vkstringPositive(119);
    long hint = maximum_ / elementsPerPage_ + 1;
    if (hint < blockSize) blockSize = hint;
    directory_ = blockSize > 0 ? vkListCreate(blockSize) : nullptr;
    return directory_ ? nullptr : VekError(kVekErrOutOfMemory, nullptr);
}

QelPagedArray::~QelPagedArray() {
    Opaque cursor;
    while (Page* d = static_cast<Page*>(vkListNext(directory_, cursor))) {
        if (d->stored && store_) {
            if (VekMsg* m = store_->free(d->handle)) VekReportWarning(m);
        }
        myfree(d);
    }
    vkListRelease(directory_);
    freeBuffer();
}

void QelPagedArray::release() {
    if (--references_ <= 0) delete this;
}

// ---- Pages ----------------------------------------------------------------------------------

long QelPagedArray::pageCount() const { return vkListSize(directory_); }

bool QelPagedArray::pageStored(long p) const {
    Page* d = findPage(p);
    return d && d->stored;
}

QelPagedArray::Page* QelPagedArray::findPage(long p) const {
    Opaque cursor;
    while (Page* d = static_cast<Page*>(vkListNext(directory_, cursor)))
        if (d->number == p) return d;
    return nullptr;
}

void QelPagedArray::freeBuffer() {
    if (pageBuffer_) {
        myunlockBuffer(pageBuffer_);
        myfreeBuffer(pageBuffer_);
    }
    pageBuffer_ = nullptr;
    pageMemory_ = nullptr;
    bufferSlots_ = 0;
}

// A page buffer for exactly `slots` elements (the old one is freed when its
// size differs); false when it cannot be had, with no buffer kept.
bool QelPagedArray::setBuffer(long slots) {
    if (pageBuffer_ && bufferSlots_ == slots) return true;
    freeBuffer();
    std::size_t bytes = static_cast<std::size_t>(slots) * static_cast<std::size_t>(elementSize_);
    void* h = myallocBuffer(bytes > 0 ? bytes : 1, 0);
    if (!h) return false;
    pageBuffer_ = h;
    pageMemory_ = static_cast<unsigned char*>(mylockBuffer(h));
    bufferSlots_ = slots;
    return true;
}

int QelPagedArray::loadPage(long p) {
    if (p == residentPage_ && residentPage_ >= 0) return 1;
    if (!directory_ || p < 0) return 0;
    if (residentPage_ >= 0 && dirty_ && !writePage()) {
        trace(1256, residentPage_, p);
        return 0;
    }
    // The old page is clean now; its buffer may serve the new one.
    residentPage_ = -1;
    firstResident_ = -elementsPerPage_;
    residentSlots_ = 0;
    dirty_ = 0;

    Page* d = findPage(p);
    if (d && d->stored) {
        if (!setBuffer(d->slots)) {
            VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
            return 0;
        }
        const long want = d->slots * elementSize_;
        long got = 0;
        if (VekMsg* m = store_->get(d->handle, pageMemory_, want, &got)) {
            VekReportTrouble(m);
            return 0;
        }
        if (got < want) {
            trace(1258, p, want, got);
            d->slots = got / elementSize_;
        }
    } else {
        if (!d) {
            d = static_cast<Page*>(myalloc(sizeof(Page)));
            if (!d) {
                trace(1265, p);
                trace(1259, p);
                return 0;
            }
            d->number = p;
            d->slots = 0;
            d->stored = 0;
            d->handle = 0;
            if (!vkListInsertAt(directory_, d, 1)) {
                myfree(d);
                trace(1939, p);
                trace(1259, p);
                return 0;
            }
        }
        if (d->slots < 1) {
            // A small array that holds nothing yet gets a page of the hinted
            // size; it grows to a full page when an element beyond it comes.
            long hinted = maximum_ % elementsPerPage_;
            d->slots = (count_ == 0 && hinted > 0) ? hinted : elementsPerPage_;
        }
        if (!setBuffer(d->slots)) {
            trace(1260, p, d->slots * elementSize_);
            return 0;
        }
        // A page never stored reads as zero bytes, not as an earlier page's.
        std::memset(pageMemory_, 0, static_cast<std::size_t>(d->slots * elementSize_));
    }
    residentPage_ = p;
    firstResident_ = p * elementsPerPage_;
    residentSlots_ = d->slots;
    dirty_ = 0;
    return 1;
}

int QelPagedArray::writePage() {
    if (!dirty_) return 1;
    if (!store_) return 0;
    Page* d = findPage(residentPage_);
    if (!d) {
        trace(1262, residentPage_);
        return 0;
    }
    const long bytes = residentSlots_ * elementSize_;
    VekMsg* m = nullptr;
    if (d->stored) {
        m = store_->update(d->handle, pageMemory_, bytes);
    } else {
        QelTempHandle h = 0;
        m = store_->put(pageMemory_, bytes, &h);
        if (!m) {
            d->handle = h;
            d->stored = 1;
        }
    }
    if (m) {
        VekReportTrouble(m);
        return 0;
    }
    dirty_ = 0;
    return 1;
}

// The elements page p holds: its slots, and on the last page no more than
// the count reaches. Page p must be resident.
long QelPagedArray::elementsOn(long p) const {
    long n = residentSlots_;
    const long last = (count_ - 1) / elementsPerPage_;
    if (p == last) {
        long onLast = count_ - last * elementsPerPage_;
        if (onLast < n) n = onLast;
    }
    return n;
}

// ---- Elements -------------------------------------------------------------------------------

void* QelPagedArray::at(long i) {
    if (i < 0 || i >= count_) return nullptr;
    if (!loadPage(i / elementsPerPage_)) {
        trace(1242, i);
        return nullptr;
    }
    // A page whose stored copy came back short lacks its last elements.
    if (i - firstResident_ >= residentSlots_) return nullptr;
    return slot(i);
}

int QelPagedArray::get(void* out, long i) {
    void* e = at(i);
    if (!e) return 0;
    std::memcpy(out, e, static_cast<std::size_t>(elementSize_));
    return 1;
}

void* QelPagedArray::put(const void* element, long i) {
    if (i < 0 || !directory_) return nullptr;
    if (i >= maximum_) maximum_ = i + 1;
    if (i < firstResident_ || i >= firstResident_ + elementsPerPage_ || residentPage_ < 0) {
        if (!loadPage(i / elementsPerPage_)) {
            trace(1244, i);
            return nullptr;
        }
    }
    if (i - firstResident_ >= residentSlots_) {
        // Enlarge the page to a full one.
        Page* d = findPage(residentPage_);
        if (!d) {
            trace(1245, residentPage_);
            return nullptr;
        }
        const std::size_t oldBytes = static_cast<std::size_t>(residentSlots_ * elementSize_);
        const std::size_t newBytes = static_cast<std::size_t>(elementsPerPage_ * elementSize_);
        void* h = myallocBuffer(newBytes, 0);
        if (!h) {
            trace(1246, residentPage_, static_cast<long>(newBytes));
            return nullptr;
        }
        unsigned char* mem = static_cast<unsigned char*>(mylockBuffer(h));
        std::memcpy(mem, pageMemory_, oldBytes);
        std::memset(mem + oldBytes, 0, newBytes - oldBytes);
        freeBuffer();
        pageBuffer_ = h;
        pageMemory_ = mem;
        bufferSlots_ = elementsPerPage_;
        if (d->stored) {
            // The stored copy is too small now; the page is stored anew.
            if (VekMsg* m = store_->free(d->handle)) VekReportWarning(m);
            d->stored = 0;
            d->handle = 0;
        }
        d->slots = elementsPerPage_;
        residentSlots_ = elementsPerPage_;
    }
    unsigned char* e = slot(i);
    std::memcpy(e, element, static_cast<std::size_t>(elementSize_));
    dirty_ = 1;
    if (i >= count_) count_ = i + 1;
    return e;
}

int QelPagedArray::flush() {
    if (residentPage_ >= 0 && dirty_ && !writePage()) {
        trace(1253, residentPage_);
        return 0;
    }
    freeBuffer();
    residentPage_ = -1;
    firstResident_ = -elementsPerPage_;
    residentSlots_ = 0;
    dirty_ = 0;
    return 1;
}

int QelPagedArray::truncate(long n) {
    if (n < 0 || n >= count_) return 0;
    const long keep = n / elementsPerPage_;  // the last page that stays
    if (residentPage_ > keep) {
        // Every element of this page lies at or beyond n and is dropped with
        // it: there is nothing to write back.
        residentPage_ = -1;
        firstResident_ = -elementsPerPage_;
        residentSlots_ = 0;
        dirty_ = 0;
    }
    Opaque cursor;
    Page* d = static_cast<Page*>(vkListNext(directory_, cursor));
    while (d) {
        Page* next = static_cast<Page*>(vkListNext(directory_, cursor));
        if (d->number > keep) {
            if (d->stored && store_) {
                if (VekMsg* m = store_->free(d->handle)) VekReportWarning(m);
            }
            vkListDeleteBy(directory_, d, nullptr, nullptr);
            myfree(d);
        }
        d = next;
    }
    count_ = n;
    return 0;
}

// ---- Partial sort ---------------------------------------------------------------------------

VekMsg* QelPagedArray::sortPrefix(QelSortCompare cmp, void* ctx, long sorted, long* target) {
    if (count_ < 2) {
        *target = count_;
        return nullptr;
    }
    if (sorted < 0) sorted = 0;
    long t = *target;
    if (t <= 0 || t > count_) t = count_;
    if (t <= sorted) {
        *target = sorted;
        return nullptr;
    }
    *target = t;
    while (sorted < t) {
        if (VekMsg* m = sortStep(cmp, ctx, sorted, t)) return m;
    }
    return nullptr;
}

// Brings the next min(target - sorted, rest of sorted's page) smallest
// elements into order at `sorted` and advances it past them.
VekMsg* QelPagedArray::sortStep(QelSortCompare cmp, void* ctx, long& sorted, long target) {
    const long p = sorted / elementsPerPage_;
    const long last = (count_ - 1) / elementsPerPage_;
    if (!loadPage(p)) return sortPageError(p);
    const long r = elementsOn(p) - (sorted - firstResident_);
    if (r <= 0) return sortPageError(p);  // a short page: nothing to sort on it
    const long want = target - sorted < r ? target - sorted : r;
    const std::size_t size = static_cast<std::size_t>(elementSize_);

    if (p == last) {
        if (sortArray(slot(sorted), r, elementSize_, cmp, ctx, want - 1) < 0)
            return VekError(kVekErrOutOfMemory, nullptr);
        dirty_ = 1;
        sorted += want;
        return nullptr;
    }

    // The block: the rest of this page, in order, of which the first `want`
    // are the smallest seen so far.
    void* h = myallocBuffer(static_cast<std::size_t>(r) * size, 0);
    if (!h) return VekError(kVekErrOutOfMemory, nullptr);
    unsigned char* block = static_cast<unsigned char*>(mylockBuffer(h));
    auto drop = [&]() {
        myunlockBuffer(h);
        myfreeBuffer(h);
    };
    std::memcpy(block, slot(sorted), static_cast<std::size_t>(r) * size);
    if (sortArray(block, r, elementSize_, cmp, ctx, want - 1) < 0) {
        drop();
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    unsigned char* maxSlot = block + (want - 1) * size;
    unsigned char work[kMaxElementSize];

    for (long q = p + 1; q <= last; ++q) {
        if (!loadPage(q)) {
            drop();
            return sortPageError(q);
        }
        const long n = elementsOn(q);
        for (long j = 0; j < n; ++j) {
            unsigned char* e = pageMemory_ + j * size;
            if (cmp(ctx, e, maxSlot) >= 0) continue;
            // e joins the block; the block's maximum takes e's place.
            std::memcpy(work, e, size);
            std::memcpy(e, maxSlot, size);
            dirty_ = 1;
            long lo = 0;
            long hi = want - 1;
            while (lo < hi) {
                long mid = lo + (hi - lo) / 2;
                int c = cmp(ctx, work, block + mid * size);
                if (c == 0) {
                    lo = mid;
                    break;
                }
                if (c < 0)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            std::memmove(block + (lo + 1) * size, block + lo * size,
                         static_cast<std::size_t>(want - 1 - lo) * size);
            std::memcpy(block + lo * size, work, size);
        }
    }

    if (!loadPage(p)) {
        drop();
        return sortPageError(p);
    }
    if (elementsOn(p) - (sorted - firstResident_) < r) {
        drop();
        return sortPageError(p);
    }
    std::memcpy(slot(sorted), block, static_cast<std::size_t>(r) * size);
    dirty_ = 1;
    drop();
    sorted += want;
    return nullptr;
}

// ---- The paged stack ------------------------------------------------------------------------

QelPagedStack* pagedStackCreate(long elementSize, long maximum, long elementsPerPage,
                                QelTempStore* store) {
    QelPagedStack* stack = static_cast<QelPagedStack*>(myalloc(sizeof(QelPagedStack)));
    if (!stack) {
        vkMessage(6, 1287);
        return nullptr;
    }
    VekMsg* result = nullptr;
    QelPagedArray* array = new QelPagedArray(elementSize, maximum, elementsPerPage, store, result);
    if (!array || result) {
        VekReportTrouble(result ? result : VekError(kVekErrOutOfMemory, nullptr));
        vkMessage(6, 1288);
        if (array) array->release();
        myfree(stack);
        return nullptr;
    }
    stack->array = array;
    stack->depth = 0;
    return stack;
}

int pagedStackDestroy(QelPagedStack* stack) {
    if (!stack) return 1;
    if (stack->array) stack->array->release();
    myfree(stack);
    return 1;
}

int pagedStackPush(QelPagedStack* stack, const void* element) {
    if (!stack || !stack->array->put(element, stack->depth)) return 0;
    ++stack->depth;
    return 1;
}

int pagedStackPop(QelPagedStack* stack, void* out) {
    if (!stack || stack->depth == 0) return 0;
    --stack->depth;
    return stack->array->get(out, stack->depth);
}
