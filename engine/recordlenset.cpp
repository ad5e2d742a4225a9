/*
 * Keeps word counts by document number in one of three interchangeable stores: a sorted array in
 * memory, a sorted array in a scratch file, or a keyed list in a scratch file. makeRecordLenSet
 * picks the class by name and hands it out as the base type, whose owner deletes it. Both sorted
 * kinds find a place by binary search and shift later elements to insert, so documents arriving in
 * ascending order are cheap. The scratch kinds report a failed construction through a message
 * argument, and the factory then deletes the half-built object, so their destructors accept null
 * members.
 */
#include "engine/recordlenset.h"

#include <cstring>
#include <new>
#include <string>

#include "engine/runfiles.h"
#include "foundation/files/localfile.h"
#include "foundation/mempool.h"
#include "qel/filehelpers.h"
#include "qel/persistentlist.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"
#include "storage/pagedarray.h"
#include "storage/tempstore.h"

namespace {

constexpr int32_t kNoMemory = 262176;

// Both values are narrowed from long to 32 bits. The paged kind stores this struct as an element,
// so its size is also the element size there.
struct LengthPair {
    int32_t document;
    int32_t length;
};

// A scratch file name of our own in the private temporary directory (the
// file is created empty); null when none can be made.
char* scratchName() {
    const char* directory = qelTempFileDirectory();
    // The caller owns the string and frees it with myfree.
    return directory ? makeTempPath(directory, "idXXXXXX") : nullptr;
}

// pairs_ is kept in ascending order with one entry per document; find depends on both. Nothing is
// allocated until the first set.
class InMemoryLenSet : public QelRecordLenSetBase {
public:
    explicit InMemoryLenSet(long capacity) : capacity_(capacity < 16 ? 16 : capacity) {}
    ~InMemoryLenSet() override { myfree(pairs_); }

    VekMsg* set(long document, long length) override {
        long i = find(document);
        if (i < count_ && pairs_[i].document == document) {
            pairs_[i].length = static_cast<int32_t>(length);
            return nullptr;
        }
        if (count_ == allocated_) {
            // With a capacity of 1000 the array grows to 1000, 2000, then 4000 elements; a
            // capacity below 16 starts at 16.
            long grown = allocated_ ? allocated_ * 2 : capacity_;
            auto* p = static_cast<LengthPair*>(myrealloc(pairs_, sizeof(LengthPair) * grown));
            // pairs_ and allocated_ are changed only after success, so on failure they still
            // describe the same block.
            if (!p) return VekErrorArgs(kQelLenSetFull, {});
            pairs_ = p;
            allocated_ = grown;
        }
        // Makes a gap for the new pair: inserting 5 into 3, 7 gives i = 1 and moves 7 to index 2.
        // The ranges overlap, hence memmove.
        std::memmove(pairs_ + i + 1, pairs_ + i, sizeof(LengthPair) * (count_ - i));
        pairs_[i] = {static_cast<int32_t>(document), static_cast<int32_t>(length)};
        ++count_;
        return nullptr;
    }
    int get(long document, long* length) override {
        long i = find(document);
        if (i >= count_ || pairs_[i].document != document) return 0;
        if (length) *length = pairs_[i].length;
        return 1;
    }

private:
    // The first index whose document is not below the given one. Documents
    // added in one transaction mostly ascend, so the end is tried first.
    long find(long document) const {
        // Also answers for the empty set, where there is no last element to look at.
        if (count_ == 0 || pairs_[count_ - 1].document < document) return count_;
        // Looking for 7 in 3, 7, 9: index 1 is not below, so hi = 1; index 0 is below, so lo = 1,
        // which is the answer.
        long lo = 0, hi = count_;
        while (lo < hi) {
            long mid = (lo + hi) / 2;
            if (pairs_[mid].document < document) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    long capacity_;
    long allocated_ = 0;
    long count_ = 0;
    LengthPair* pairs_ = nullptr;
};

// Holds the same sorted order as the in-memory kind, but each element is read and written through
// the paged array, where an access can fail.
class PagedLenSet : public QelRecordLenSetBase {
public:
    PagedLenSet(long capacity, VekMsg*& result) {
        char* name = scratchName();
        if (!name) {
            result = VekErrorArgs(kQelLenSetNoTempName, {});
            return;
        }
        name_ = name;
        myfree(name);
        // The store makes its own file: the name must be free.
        vkIgnore(VekFileRemove(name_.c_str()));
        store_ = QelTempStore::create(result, VekString(name_.c_str()));
        if (!store_) return;
        // A capacity of 1000 gives 250 elements a page; below 4 the division gives 0 and is raised
        // to 1.
        long perPage = capacity / 4 < 1 ? 1 : capacity / 4;
        array_ = new QelPagedArray(sizeof(LengthPair), capacity, perPage, store_, result);
        if (!array_ && !result) result = VekErrorArgs(kNoMemory, {});
    }
    ~PagedLenSet() override {
        // The array works on the store, so it is released before the store is deleted, and the
        // file is removed after both.
        if (array_) array_->release();
        delete store_;
        if (!name_.empty()) vkIgnore(VekFileRemove(name_.c_str()));
    }

    VekMsg* set(long document, long length) override {
        long i = 0;
        LengthPair e{};
        if (!find(document, &i, &e)) return failed(document);
        LengthPair fresh{static_cast<int32_t>(document), static_cast<int32_t>(length)};
        // The index is compared with the count first, because at the end of the array e does not
        // hold the element at i.
        if (i < array_->count() && e.document == document) {
            if (!array_->put(&fresh, i)) return failed(document);
            return nullptr;
        }
        // Runs from the last element down, so that each one is copied before its place is
        // overwritten. A document above all others has i equal to the count, and the loop does
        // nothing.
        for (long j = array_->count() - 1; j >= i; --j) {
            if (!array_->get(&e, j) || !array_->put(&e, j + 1)) return failed(document);
        }
        if (!array_->put(&fresh, i)) return failed(document);
        return nullptr;
    }
    int get(long document, long* length) override {
        long i = 0;
        LengthPair e{};
        // An element that cannot be read gives 0 as well, so the caller cannot tell it from an
        // absent document.
        if (!find(document, &i, &e) || i >= array_->count() || e.document != document) return 0;
        if (length) *length = e.length;
        return 1;
    }

private:
    [[nodiscard]] VekMsg* failed(long document) {
        return VekErrorArgs(kQelLenSetUpdate, {decimal(document).c_str()});
    }
    // Binary search: *at = the first index whose document is not below the
    // given one, *e = that element. False when an element cannot be read.
    bool find(long document, long* at, LengthPair* e) {
        long lo = 0, hi = array_->count();
        while (lo < hi) {
            long mid = (lo + hi) / 2;
            if (!array_->get(e, mid)) return false;
            if (e->document < document) lo = mid + 1;
            else hi = mid;
        }
        *at = lo;
        // The loop may end with another element in *e: looking for 5 in 3, 7 reads 7 and then 3,
        // but the answer is index 1, so 7 is read again.
        if (lo < array_->count() && !array_->get(e, lo)) return false;
        return true;
    }

    std::string name_;
    QelTempStore* store_ = nullptr;
    QelPagedArray* array_ = nullptr;
};

// Leaves ordering and lookup to the persistent list; this class only turns document numbers into
// keys and looks after the files.
class ListLenSet : public QelRecordLenSetBase {
public:
    ListLenSet(long capacity, VekMsg*& result) {
        char* name = scratchName();
        if (!name) {
            result = VekErrorArgs(kQelLenSetNoTempName, {});
            return;
        }
        name_ = name;
        myfree(name);
        vkIgnore(VekFileRemove(name_.c_str()));
        VekOwnerOnlyFiles ownerOnly;  // the document lengths are this process's scratch
        list_ = new (std::nothrow) QelPersistantList(result, VekString(name_.c_str()), 16384,
                                                     recordLenSetCachedNodes(capacity), sMODE_CREATE);
        if (!list_ && !result) result = VekErrorArgs(kNoMemory, {});
    }
    ~ListLenSet() override {
        // The list is deleted before its page file and the marker file beside it are removed.
        delete list_;
        if (!name_.empty()) {
            vkIgnore(VekFileRemove(name_.c_str()));
            vkIgnore(VekFileRemove((name_ + QelPersistantList::kMarkerExtension).c_str()));
        }
    }

    VekMsg* set(long document, long length) override {
        uint8_t key[4];
        encode(document, key);
        int32_t n = static_cast<int32_t>(length);
        return list_->update(key, 4, &n, 4);
    }
    int get(long document, long* length) override {
        uint8_t key[4];
        encode(document, key);
        int32_t n = 0;
        uint16_t got = 4;
        VekMsg* m = list_->find(key, 4, &n, got);
        // Every message from the lookup is discarded and taken as not found.
        if (m) {
            vkIgnore(m);
            return 0;
        }
        if (length) *length = n;
        return 1;
    }

private:
    // The high byte comes first, so comparing keys byte by byte gives the order of the unsigned
    // numbers: 258 becomes 00 00 01 02.
    static void encode(long document, uint8_t* key) {
        auto d = static_cast<uint32_t>(document);
        key[0] = static_cast<uint8_t>(d >> 24);
        key[1] = static_cast<uint8_t>(d >> 16);
        key[2] = static_cast<uint8_t>(d >> 8);
        key[3] = static_cast<uint8_t>(d);
    }
    std::string name_;
    QelPersistantList* list_ = nullptr;
};

}  // namespace

long recordLenSetCachedNodes(long capacity) {
    // Eight bytes are one entry, a 4-byte key and 4 bytes of data, and 16384 is the page size
    // ListLenSet uses. A capacity of 100000 gives 48 nodes; 1000 gives 0 and is raised to 3.
    long n = capacity * 8 / 16384;
    return n < 4 ? 3 : n;
}

VekMsg* makeRecordLenSet(QelRecordLenSetBase** out, long capacity, const char* kind) {
    *out = nullptr;
    std::string name = kind ? kind : vkstring(44);
    VekMsg* result = nullptr;
    QelRecordLenSetBase* set = nullptr;
    if (name == "QelRecordLenSet") {
        set = new (std::nothrow) InMemoryLenSet(capacity);
    } else if (name == "QelRecordLenSetDynarray") {
        set = new (std::nothrow) PagedLenSet(capacity, result);
    } else if (name == "QelRecordLenSetPersList") {
        set = new (std::nothrow) ListLenSet(capacity, result);
    } else {
        return VekErrorArgs(kQelLenSetUnknownKind, {name.c_str()});
    }
    if (!set) return VekErrorArgs(kNoMemory, {});
    // The object exists but its constructor reported a failure; deleting it also removes the
    // scratch files it had named.
    if (result) {
        delete set;
        return result;
    }
    *out = set;
    return nullptr;
}
