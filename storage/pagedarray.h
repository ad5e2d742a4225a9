// QelPagedArray: a large array of fixed-size elements of which one page is
// in memory at a time; the other pages live in a temporary store
// (tempstore.h) and are read back when an element on them is needed. Also a
// small stack built on it (pagedStackCreate ... pagedStackPop).
//
// Page p holds the indexes p * elementsPerPage to (p + 1) * elementsPerPage
// - 1. A page that was never stored starts zero-filled, so an element that
// was never put reads as zero bytes. The page directory (one small
// descriptor per page that exists, newest first) is a list core whose
// node-block size is the smaller of system string 119 and
// maximum / elementsPerPage + 1; a string 119 that is not a positive number
// makes the construction fail with 0x40020.
//
// Elements are 1 to 256 bytes long (the partial sort exchanges them through
// a 256-byte working area) and a page holds at least one: other sizes are
// refused at construction with 0x60016 (393238; %1 = element size, %2 =
// elements per page).
//
// The array is reference counted (one reference at construction; release()
// drops one and the last deletes the array with its stored pages). The
// store is not owned and must outlive the array.
//
// Failures of element operations are announced as level-6 messages of the
// message sink (vkMessage); see pagedarray.cpp for the numbers. Store errors
// are reported with VekReportTrouble (reads and writes) or as warnings
// (frees). One thread at a time.
#ifndef QEL_PAGEDARRAY_H
#define QEL_PAGEDARRAY_H

#include <cstddef>
#include <cstdint>

#include "foundation/sortarray.h"
#include "storage/tempstore.h"
#include "qel/vekerror.h"

struct VkList;

enum : int32_t {
    kPagedErrSortPage = 0x60012,  // a page of the sort cannot be loaded (%1 = page)
    kPagedErrSizes = 0x60016,     // element size or page size out of range
};

class QelPagedArray {
public:
    // The largest element.
    static constexpr long kMaxElementSize = kSortArrayMaxElement;

    // An array of elements of elementSize bytes, about maximum of them,
    // elementsPerPage to a page, kept in store. When result already holds an
    // error nothing is done; a failure is left in result, and the caller
    // then releases the object.
    QelPagedArray(long elementSize, long maximum, long elementsPerPage, QelTempStore* store,
                  VekMsg*& result);
    // The first of two construction steps: an empty array without a
    // directory; init() gives it its element size and hint.
    QelPagedArray(long elementsPerPage, QelTempStore* store, VekMsg*& result);
    [[nodiscard]] VekMsg* init(long elementSize, long maximum);

    QelPagedArray(const QelPagedArray&) = delete;
    QelPagedArray& operator=(const QelPagedArray&) = delete;

    // Adds a reference; the new count.
    long reference() { return ++references_; }
    // Drops a reference; the last deletes the array.
    void release();

    // Copies element i to out: 1, or 0 when i is not in 0..count - 1 or its
    // page cannot be loaded.
    int get(void* out, long i);
    // The address of element i in the resident page, valid until another
    // page is made resident; null as for get.
    void* at(long i);
    // Stores element i (any i of 0 or more; the count becomes i + 1 when it
    // was not above i): the address of the stored element, or null.
    void* put(const void* element, long i);
    // Writes a changed resident page back and drops it from memory: 1, or 0
    // (nothing changed) when the write fails.
    int flush();
    // Shortens the array to n elements and frees the stored copies of the
    // pages above the one holding index n. Always 0.
    int truncate(long n);
    // Partial sort: the first `sorted` elements are in their final order;
    // brings the *target smallest (0: all) into order and sets *target to
    // the number now in order.
    [[nodiscard]] VekMsg* sortPrefix(QelSortCompare cmp, void* ctx, long sorted, long* target);

    long count() const { return count_; }
    long maximum() const { return maximum_; }
    long elementsPerPage() const { return elementsPerPage_; }
    long elementSize() const { return elementSize_; }
    // The resident page's number, -1 when none.
    long residentPage() const { return residentPage_; }
    QelTempStore* store() const { return store_; }
    // The number of page descriptors (pages that exist in memory or store).
    long pageCount() const;
    // Whether page p has a copy in the store.
    bool pageStored(long p) const;

    // Objects come from the memory pools; null when no memory is left.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

protected:
    // Frees the stored pages, the directory and the page buffer; a changed
    // resident page is not written.
    virtual ~QelPagedArray();

    // Makes page p resident: 1, or 0.
    int loadPage(long p);
    // Writes the resident page to the store when it changed: 1, or 0.
    int writePage();

private:
    struct Page;

    [[nodiscard]] VekMsg* makeDirectory();
    Page* findPage(long p) const;
    bool setBuffer(long slots);
    void freeBuffer();
    unsigned char* slot(long i) const {
        return pageMemory_ + (i - firstResident_) * elementSize_;
    }
    long elementsOn(long p) const;
    [[nodiscard]] VekMsg* sortStep(QelSortCompare cmp, void* ctx, long& sorted, long target);

    long count_ = 0;
    long maximum_ = 0;
    long elementsPerPage_ = 1;
    long elementSize_ = 0;
    long residentPage_ = -1;
    long firstResident_ = -1;
    long residentSlots_ = 0;
    int8_t dirty_ = 0;
    unsigned char* pageMemory_ = nullptr;
    void* pageBuffer_ = nullptr;
    long bufferSlots_ = 0;  // element slots the page buffer was made for
    long references_ = 1;
    VkList* directory_ = nullptr;
    QelTempStore* store_ = nullptr;
};

// A stack over a paged array; the array keeps its count when elements are
// popped, so pushing again overwrites them.
struct QelPagedStack {
    QelPagedArray* array;
    long depth;
};

// A new empty stack; null (after a trace message) when it cannot be made.
QelPagedStack* pagedStackCreate(long elementSize, long maximum, long elementsPerPage,
                                QelTempStore* store);
// Releases the array and frees the stack: 1.
int pagedStackDestroy(QelPagedStack* stack);
// 1 when the element was stored on top, else 0.
int pagedStackPush(QelPagedStack* stack, const void* element);
// 0 when the stack is empty; else the top element is copied to out, the
// depth drops by one, and the answer is get's.
int pagedStackPop(QelPagedStack* stack, void* out);

#endif
