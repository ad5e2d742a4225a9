// The pool layer over malloc.
//
// Every block handed out is preceded by a 16-byte header:
//
//   owner (8 bytes)  the page of a fixed-size block; the pool of a
//                    variable or default block
//   size  (4 bytes)  the bytes asked for
//   tag   (4 bytes)  live or free (high half), the kind of pool (low byte),
//                    whether the block is a counted buffer (bit 8)
//
// so that myfree finds the pool of any block at once, and detects a block
// freed twice, while payloads stay 16-byte aligned.
//
// A fixed-size pool takes pages of blocksPerPage blocks from malloc; each
// block is a header and a payload of the block size rounded up to 16 bytes.
// Free blocks form a last-in first-out list linked through their payloads.
// A page goes back to malloc only when none of its blocks is in use and the
// pools are shrunk (the "gc" heap command) or released. Variable and default
// pool blocks are single malloc chunks, given back when freed.
//
// In an AddressSanitizer build the payload of a free block and the slack
// behind the bytes asked for are poisoned, so that uses after free and
// overruns inside a page are caught as they would be with malloc.
#include "foundation/mempool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/mempool_stats.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_POOL_ASAN 1
#endif
#endif
#ifdef QEL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#define QEL_POOL_TRIM 1
#endif

namespace {

constexpr int kMaxPools = 20;
constexpr std::size_t kAlign = 16;
constexpr std::size_t kHeaderSize = 16;
// The header keeps the size in 32 bits.
constexpr std::size_t kMaxRequest = UINT32_MAX - 4 * kHeaderSize;
constexpr long kMaxBlockSize = 65535;  // a pool entry keeps it in 16 bits
const char kDefaultSizes[] = "32 64 128 256";
const char kSeparators[] = " \t\n\r,";

// malloc's blocks must be aligned at least as the headers need.
static_assert(alignof(std::max_align_t) >= kAlign);

enum Kind : uint32_t { kFixed = 1, kVariable = 2, kDefault = 3 };
constexpr uint32_t kLive = 0xB10C0000u;
constexpr uint32_t kFree = 0xF4EE0000u;
constexpr uint32_t kStateMask = 0xFFFF0000u;
constexpr uint32_t kKindMask = 0xFFu;
constexpr uint32_t kBufferFlag = 0x100u;
constexpr uint32_t kPageMagic = 0x9A6E9A6Eu;

// Codes of the heap error callback; out of memory is not reported.
enum HeapError : int { kHeapOutOfMemory = 2, kHeapBadPointer = 3, kHeapDoubleFree = 4 };

struct Header {
    void* owner;
    uint32_t size;
    uint32_t tag;
};
static_assert(sizeof(Header) == kHeaderSize);

struct Pool;

struct Page {
    Pool* pool;
    Page* next;
    Page* prev;
    uint32_t used;  // blocks of this page in use
    uint32_t magic;
};
static_assert(sizeof(Page) % kAlign == 0);

struct Pool {
    Kind kind;
    // Fixed-size pools.
    uint32_t blockSize = 0;
    uint32_t blocksPerPage = 0;
    std::size_t stride = 0;     // header + payload
    std::size_t pageBytes = 0;
    void* freeList = nullptr;   // payload of the first free block
    Page* pages = nullptr;
    // Every pool.
    long inUse = 0;             // blocks
    std::size_t bytesInUse = 0; // bytes asked for (variable and default pools)
    std::size_t bytesHeld = 0;  // bytes taken from malloc
    std::size_t limit = 0;      // cap on bytesHeld; 0: none
};

struct Entry {
    uint8_t disabled;  // set: the entry is skipped
    Pool* pool;        // null: the entry is empty
    uint16_t blockSize;
    uint16_t blocksPerPage;
};

struct Table {
    int configured;
    int startCount;
    int poolCount;
    Entry entries[kMaxPools];
    Pool* variable;
    long liveBuffers;
};

// The default pool lives as long as the process: buffers made before the
// layer runs come from it and may be freed at any time.
constinit Pool gDefaultPool{.kind = kDefault};
constinit Table gTableStorage{};
Table* gTable = nullptr;  // null while the layer is not running

// ---- AddressSanitizer hooks ----------------------------------------------------------

inline void poison(const void* p, std::size_t n) {
#ifdef QEL_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

inline void unpoison(const void* p, std::size_t n) {
#ifdef QEL_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// ---- Blocks ----------------------------------------------------------------------------

inline Header* headerOf(void* payload) {
    return reinterpret_cast<Header*>(static_cast<char*>(payload) - kHeaderSize);
}

inline void* payloadOf(void* block) { return static_cast<char*>(block) + kHeaderSize; }

// The free-list link sits in the first bytes of a free payload, which is
// otherwise poisoned.
inline void* loadLink(void* payload) {
    void* next;
    unpoison(payload, sizeof next);
    std::memcpy(&next, payload, sizeof next);
    poison(payload, sizeof next);
    return next;
}

inline void storeLink(void* payload, void* next) {
    unpoison(payload, sizeof next);
    std::memcpy(payload, &next, sizeof next);
    poison(payload, sizeof next);
}

// Makes the first n bytes of a fixed-size payload usable and the rest not.
inline void exposeBytes(const Pool* pool, void* payload, std::size_t n) {
    poison(payload, pool->stride - kHeaderSize);
    unpoison(payload, n);
}

inline Pool* poolOf(const Header* h) {
    if ((h->tag & kKindMask) == kFixed) return static_cast<Page*>(h->owner)->pool;
    return static_cast<Pool*>(h->owner);
}

int heapError(int code, const Pool* pool) {
    if (code == kHeapOutOfMemory) return 0;
    VekReportWarning(VekErrorText("Smartheap returned <%1> errorCode in <%2> Pool.\n",
                                  {decimal(code).c_str(),
                                   decimal(static_cast<unsigned long>(
                                               reinterpret_cast<uintptr_t>(pool)))
                                       .c_str()}));
    return 0;  // no retry
}

unsigned blocksPerPageFor(long size) {
    if (size < 65) return 400;
    if (size < 257) return 200;
    if (size <= 1024) return 20;
    return 10;
}

Pool* newFixedPool(long size) {
    Pool* pool = new (std::nothrow) Pool{.kind = kFixed};
    if (!pool) return nullptr;
    pool->blockSize = static_cast<uint32_t>(size);
    pool->blocksPerPage = blocksPerPageFor(size);
    pool->stride = kHeaderSize + (static_cast<std::size_t>(size) + kAlign - 1) / kAlign * kAlign;
    pool->pageBytes = sizeof(Page) + pool->blocksPerPage * pool->stride;
    return pool;
}

void freePage(Pool* pool, Page* page) {
    if (page->prev) page->prev->next = page->next;
    else pool->pages = page->next;
    if (page->next) page->next->prev = page->prev;
    pool->bytesHeld -= pool->pageBytes;
    unpoison(page, pool->pageBytes);
    std::free(page);
}

void deleteFixedPool(Pool* pool) {
    while (pool->pages) freePage(pool, pool->pages);
    delete pool;
}

bool addPage(Pool* pool) {
    void* mem = std::malloc(pool->pageBytes);
    if (!mem) {
        heapError(kHeapOutOfMemory, pool);
        return false;
    }
    Page* page = static_cast<Page*>(mem);
    *page = Page{pool, pool->pages, nullptr, 0, kPageMagic};
    if (pool->pages) pool->pages->prev = page;
    pool->pages = page;
    pool->bytesHeld += pool->pageBytes;

    // Thread the blocks so that the first one in the page is handed out first.
    char* first = static_cast<char*>(mem) + sizeof(Page);
    for (std::size_t i = pool->blocksPerPage; i-- > 0;) {
        char* block = first + i * pool->stride;
        *reinterpret_cast<Header*>(block) = Header{page, 0, kFree | kFixed};
        void* payload = payloadOf(block);
        poison(payload, pool->stride - kHeaderSize);
        storeLink(payload, pool->freeList);
        pool->freeList = payload;
    }
    return true;
}

void* allocFixed(Pool* pool, std::size_t n, uint32_t flags) {
    if (!pool->freeList && !addPage(pool)) return nullptr;
    void* payload = pool->freeList;
    pool->freeList = loadLink(payload);
    Header* h = headerOf(payload);
    static_cast<Page*>(h->owner)->used++;
    pool->inUse++;
    h->size = static_cast<uint32_t>(n);
    h->tag = kLive | kFixed | flags;
    unpoison(payload, n);
    return payload;
}

void freeFixed(Header* h) {
    Page* page = static_cast<Page*>(h->owner);
    Pool* pool = page->pool;
    void* payload = payloadOf(h);
    h->size = 0;
    h->tag = kFree | kFixed;
    page->used--;
    pool->inUse--;
    poison(payload, pool->stride - kHeaderSize);
    storeLink(payload, pool->freeList);
    pool->freeList = payload;
}

// Gives back the pages of a fixed-size pool that hold no block in use.
std::size_t shrinkFixed(Pool* pool) {
    bool anyEmpty = false;
    for (Page* p = pool->pages; p && !anyEmpty; p = p->next) anyEmpty = p->used == 0;
    if (!anyEmpty) return 0;

    // Keep on the free list, in order, only the blocks of pages that stay.
    void* head = nullptr;
    void* tail = nullptr;
    for (void* b = pool->freeList; b;) {
        void* next = loadLink(b);
        if (static_cast<Page*>(headerOf(b)->owner)->used != 0) {
            if (tail) storeLink(tail, b);
            else head = b;
            tail = b;
        }
        b = next;
    }
    if (tail) storeLink(tail, nullptr);
    pool->freeList = head;

    std::size_t given = 0;
    for (Page* p = pool->pages; p;) {
        Page* next = p->next;
        if (p->used == 0) {
            given += pool->pageBytes;
            freePage(pool, p);
        }
        p = next;
    }
    return given;
}

void* allocChunk(Pool* pool, std::size_t n, bool zero, uint32_t flags) {
    std::size_t total = kHeaderSize + n;
    if (n > kMaxRequest || (pool->limit && pool->bytesHeld + total > pool->limit)) {
        heapError(kHeapOutOfMemory, pool);
        return nullptr;
    }
    void* mem = zero ? std::calloc(1, total) : std::malloc(total);
    if (!mem) {
        heapError(kHeapOutOfMemory, pool);
        return nullptr;
    }
    *static_cast<Header*>(mem) = Header{pool, static_cast<uint32_t>(n), kLive | pool->kind | flags};
    pool->inUse++;
    pool->bytesInUse += n;
    pool->bytesHeld += total;
    return payloadOf(mem);
}

void freeChunk(Header* h) {
    Pool* pool = static_cast<Pool*>(h->owner);
    pool->inUse--;
    pool->bytesInUse -= h->size;
    pool->bytesHeld -= kHeaderSize + h->size;
    h->tag = kFree | pool->kind;
    std::free(h);
}

// Grows or shrinks a chunk within its pool; null (the chunk unchanged) on failure.
void* reallocChunk(Header* h, std::size_t n) {
    Pool* pool = static_cast<Pool*>(h->owner);
    std::size_t oldSize = h->size;
    std::size_t total = kHeaderSize + n;
    if (n > kMaxRequest ||
        (pool->limit && n > oldSize && pool->bytesHeld - oldSize + n > pool->limit)) {
        heapError(kHeapOutOfMemory, pool);
        return nullptr;
    }
    void* mem = std::realloc(h, total);
    if (!mem) {
        heapError(kHeapOutOfMemory, pool);
        return nullptr;
    }
    static_cast<Header*>(mem)->size = static_cast<uint32_t>(n);
    pool->bytesInUse = pool->bytesInUse - oldSize + n;
    pool->bytesHeld = pool->bytesHeld - oldSize + n;
    return payloadOf(mem);
}

// The header of a live block of the layer; otherwise null, with the heap
// error reported.
Header* liveHeader(void* p) {
    if (reinterpret_cast<uintptr_t>(p) % kAlign != 0) {
        heapError(kHeapBadPointer, nullptr);
        return nullptr;
    }
    Header* h = headerOf(p);
    uint32_t kind = h->tag & kKindMask;
    bool knownKind = kind == kFixed || kind == kVariable || kind == kDefault;
    if ((h->tag & kStateMask) == kFree && knownKind) {
        heapError(kHeapDoubleFree, poolOf(h));
        return nullptr;
    }
    bool ours = (h->tag & kStateMask) == kLive && knownKind && h->owner &&
                (kind == kFixed ? static_cast<Page*>(h->owner)->magic == kPageMagic
                                : static_cast<Pool*>(h->owner)->kind == kind);
    if (!ours) {
        heapError(kHeapBadPointer, nullptr);
        return nullptr;
    }
    return h;
}

void freeBlock(Header* h) {
    if ((h->tag & kKindMask) == kFixed) freeFixed(h);
    else freeChunk(h);
}

// ---- The table -------------------------------------------------------------------------

// The decimal value of a size word; -1 when it is not a usable block size.
long parseSize(const char* s, const char* end) {
    long v = 0;
    if (s == end) return -1;
    for (; s < end; ++s) {
        if (*s < '0' || *s > '9') return -1;
        v = v * 10 + (*s - '0');
        if (v > kMaxBlockSize) return -1;
    }
    return v > 0 ? v : -1;
}

// A positive decimal number at the start of text, or 0.
std::size_t parseKilobytes(const char* text) {
    if (!text) return 0;
    std::size_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        std::size_t digit = static_cast<std::size_t>(*text - '0');
        if (v > (SIZE_MAX / 1024 - digit) / 10) return SIZE_MAX / 1024;
        v = v * 10 + digit;
    }
    return v;
}

int configure(Table* t, const char* list) {
    const char* s = list ? list : "";
    while (t->poolCount < kMaxPools) {
        s += std::strspn(s, kSeparators);
        if (!*s) break;
        const char* end = s + std::strcspn(s, kSeparators);
        long size = parseSize(s, end);
        s = end;
        if (size < 0) continue;  // not a block size a pool entry can hold

        int i = 0;
        while (i < t->poolCount && t->entries[i].blockSize < size) ++i;
        if (i < t->poolCount && t->entries[i].blockSize == size) continue;
        Pool* pool = newFixedPool(size);
        if (!pool) break;
        std::memmove(&t->entries[i + 1], &t->entries[i],
                     static_cast<std::size_t>(t->poolCount - i) * sizeof(Entry));
        t->entries[i] = Entry{0, pool, static_cast<uint16_t>(size),
                              static_cast<uint16_t>(pool->blocksPerPage)};
        t->poolCount++;
    }
    if (t->variable) {
        std::size_t kb = parseKilobytes(vkstring(7, "default"));
        if (kb) t->variable->limit = kb * 1024;
    }
    if (!t->variable) t->variable = new (std::nothrow) Pool{.kind = kVariable};
    t->configured = 1;
    return t->poolCount > 0 && t->variable ? 1 : 0;
}

bool startLayer() {
    if (gTable) return true;
    gTableStorage = Table{};
    gTable = &gTableStorage;
    configure(gTable, kDefaultSizes);
    return true;
}

long liveBlocks(const Table* t) {
    long n = t->variable ? t->variable->inUse : 0;
    for (int i = 0; i < t->poolCount; ++i) n += t->entries[i].pool->inUse;
    return n;
}

void releaseAll(Table* t) {
    for (int i = 0; i < t->poolCount; ++i) deleteFixedPool(t->entries[i].pool);
    delete t->variable;
    gTableStorage = Table{};
    gTable = nullptr;
}

// A block of n bytes from the pool the size rule chooses.
void* allocate(std::size_t n, bool zero, uint32_t flags) {
    Table* t = gTable;
    for (int i = 0; i < t->poolCount; ++i) {
        const Entry& e = t->entries[i];
        if (e.blockSize > n && e.pool && !e.disabled) {
            void* p = allocFixed(e.pool, n, flags);
            if (p && zero) std::memset(p, 0, n);
            return p;
        }
    }
    return allocChunk(t->variable ? t->variable : &gDefaultPool, n, zero, flags);
}

void fillLine(MemPoolLine* line, const Pool* pool) {
    if (!pool) return;
    line->count = pool->inUse;
    line->inUse = static_cast<long>(pool->bytesInUse);
    line->poolSize = static_cast<long>(pool->bytesHeld);
}

}  // namespace

// ---- Starting, configuring, stopping -----------------------------------------------------

int initMemPools() {
    if (!startLayer()) return 0;
    gTable->startCount++;
    return 1;
}

int configureMemPools(const char* sizeList) {
    if (!gTable) return 0;
    return configure(gTable, sizeList);
}

void quitMemPools(void*, int release) {
    Table* t = gTable;
    if (!t) return;
    t->startCount--;
    if (t->startCount > 0 || !release) return;
    // Blocks still held keep their pools: give back only the empty pages.
    if (liveBlocks(t) > 0) {
        shrinkMemPools();
        return;
    }
    releaseAll(t);
}

int memPoolsRunning() { return gTable != nullptr; }

// ---- Blocks ------------------------------------------------------------------------------

void* myalloc(std::size_t n) {
    if (!startLayer()) return nullptr;
    return allocate(n, false, 0);
}

void* mycalloc(std::size_t a, std::size_t b) {
    if (b != 0 && a > SIZE_MAX / b) return nullptr;
    if (!startLayer()) return nullptr;
    return allocate(a * b, true, 0);
}

void* myrealloc(void* p, std::size_t n) {
    if (!p) return myalloc(n);
    if (!startLayer()) return nullptr;
    Header* h = liveHeader(p);
    if (!h) return nullptr;
    if ((h->tag & kKindMask) != kFixed) return reallocChunk(h, n);

    Pool* pool = static_cast<Page*>(h->owner)->pool;
    if (n < pool->blockSize) {
        exposeBytes(pool, p, n);
        h->size = static_cast<uint32_t>(n);
        return p;
    }
    void* q = allocate(n, false, h->tag & kBufferFlag);
    if (!q) return nullptr;
    std::memcpy(q, p, h->size < n ? h->size : n);
    freeFixed(h);
    return q;
}

int myfree(void* p) {
    if (!p) return 1;
    Header* h = liveHeader(p);
    if (!h) return 0;
    freeBlock(h);
    return 1;
}

void* myallocList(std::size_t n, long) { return myalloc(n); }
int myfreeList(void* p) { return myfree(p); }
void* myallocIndexer(std::size_t n) { return myalloc(n); }
int myfreeIndexer(void* p) { return myfree(p); }

// ---- Buffers -----------------------------------------------------------------------------

void* myallocBuffer(std::size_t n, long) {
    if (!gTable) return allocChunk(&gDefaultPool, n, false, 0);
    void* p = allocate(n, false, kBufferFlag);
    if (p) gTable->liveBuffers++;
    return p;
}

void* mylockBuffer(void* h) { return h; }

void myunlockBuffer(void*) {}

int myfreeBuffer(void* handle) {
    if (!handle) return 1;
    Header* h = liveHeader(handle);
    if (!h) return 0;
    // Only buffers counted when they were made are counted out.
    if (gTable && (h->tag & kBufferFlag)) gTable->liveBuffers--;
    freeBlock(h);
    return 1;
}

// ---- Shrinking and statistics --------------------------------------------------------------

long shrinkMemPools() {
    Table* t = gTable;
    if (!t) return 0;
    std::size_t given = 0;
    for (int i = 0; i < t->poolCount && t->entries[i].pool; ++i)
        given += shrinkFixed(t->entries[i].pool);
    // Variable and default blocks went back to malloc when they were freed;
    // let malloc hand its free memory back to the system as well.
#ifdef QEL_POOL_TRIM
    malloc_trim(0);
#endif
    return static_cast<long>(given);
}

int memPoolSnapshot(MemPoolSnapshot* out) {
    const Table* t = gTable;
    if (!t || !out) return 0;
    *out = MemPoolSnapshot{};
    for (int i = 0; i < t->poolCount && t->entries[i].pool; ++i) {
        const Pool* pool = t->entries[i].pool;
        MemPoolLine& line = out->fixed[out->fixedCount++];
        line.size = pool->blockSize;
        line.count = pool->inUse;
        line.inUse = line.size * line.count;
        line.poolSize = static_cast<long>(pool->bytesHeld);
    }
    fillLine(&out->variable, t->variable);
    fillLine(&out->defaultPool, &gDefaultPool);
    out->liveBuffers = t->liveBuffers;
    return 1;
}

int memPoolSetVariableLimit(std::size_t bytes) {
    if (!gTable || !gTable->variable) return 0;
    gTable->variable->limit = bytes;
    return 1;
}
