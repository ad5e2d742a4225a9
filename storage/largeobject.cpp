// QelPersistantLargeObject and its transactions: values of up to 65535
// bytes under byte keys, inline or in extents of the caller's page store.
#include "qel/largeobject.h"

#include <cstring>

#include "storage/btreefile.h"
#include "storage/pagemanager.h"
#include "storage/largeobject_record.h"

using namespace qel_largeobject;

namespace {

constexpr uint16_t kMaxKey = 255;

[[nodiscard]] VekMsg* outOfMemory() { return VekErrorArgs(kVekErrOutOfMemory, {}); }

}  // namespace

// ---- the object ----------------------------------------------------------------

QelPersistantLargeObject::QelPersistantLargeObject(VekMsg*& result, const VekString& name,
                                                   QelPageManager& pm, uint16_t nodeSize,
                                                   long nodeCacheBytes)
    : pm_(&pm), name_(name) {
    tree_ = new QelBTreeFile(name_, pm_, kMaxKey, kMaxKey, nodeSize, nodeSize, nodeCacheBytes,
                             nullptr, nullptr);
    result = tree_ ? tree_->ctError() : outOfMemory();
    // A failed open leaves tree_ null, and that null is the object's "not open" mark:
    // transaction() then answers an error and size() answers 0.
    if (result) {
        delete tree_;
        tree_ = nullptr;
    }
}

QelPersistantLargeObject::QelPersistantLargeObject(VekMsg*& result, const VekString& name,
                                                   QelPageManager& pm, sMODEtag mode,
                                                   long nodeCacheBytes)
    : pm_(&pm), name_(name) {
    tree_ = new QelBTreeFile(name_, pm_, nodeCacheBytes, mode ? 1 : 0, nullptr, nullptr);
    result = tree_ ? tree_->ctError() : outOfMemory();
    if (result) {
        delete tree_;
        tree_ = nullptr;
    }
}

QelPersistantLargeObject::~QelPersistantLargeObject() { delete tree_; }

// The new transaction keeps bare pointers to this object's tree and to the page manager, and its
// destructor may still call the tree, so it has to be deleted before either of them goes. Nothing
// here keeps hold of it; deleting it is the caller's job. When the tree is not open, out is null.
VekMsg* QelPersistantLargeObject::transaction(QelPersistantLargeObjectTransaction*& out) {
    out = nullptr;
    if (!tree_) return VekErrorText("%1 is not open", {name_.c_str()});
    VekMsg* result = nullptr;
    out = new (std::nothrow) QelPersistantLargeObjectTransaction(result, *tree_, *pm_, name_);
    if (!out) return outOfMemory();
    return result;
}

// An answer of 0 can mean an empty tree or one that never opened.
long QelPersistantLargeObject::size() {
    if (!tree_) return 0;
    unsigned long n = 0;
    vkIgnore(tree_->number(n));  // a field of the open tree: it cannot fail
    return static_cast<long>(n);
}

// ---- transactions --------------------------------------------------------------

QelPersistantLargeObjectTransaction::QelPersistantLargeObjectTransaction(VekMsg*& result,
                                                                         QelBTreeFile& tree,
                                                                         QelPageManager& pm,
                                                                         const VekString& name)
    : tree_(&tree), pm_(&pm), name_(name) {
    result = nullptr;
}

// A transaction destroyed between start and a successful commit or abort rolls the tree back here.
// The page manager's transaction is not touched; whoever opened it must end it.
QelPersistantLargeObjectTransaction::~QelPersistantLargeObjectTransaction() {
    if (active_ && !tree_->abort()) active_ = 0;
}

// Values go into extents of the page manager while their records go into the tree, so the page
// manager's transaction must already be open. active_ is set only once the tree has started, which
// keeps the destructor from aborting a start that failed.
VekMsg* QelPersistantLargeObjectTransaction::start(sMODEtag mode, int reload) {
    if (pm_->nestingCount() < 1) return VekErrorText("QelPageManager has no open transaction", {});
    if (VekMsg* m = tree_->start(mode ? 1 : 0, reload)) return m;
    active_ = 1;
    write_ = mode ? 1 : 0;
    return nullptr;
}

VekMsg* QelPersistantLargeObjectTransaction::ready() { return nullptr; }

// When the tree's ready fails, active_ stays set, so the caller can still abort, and otherwise the
// destructor does.
VekMsg* QelPersistantLargeObjectTransaction::commit() {
    if (VekMsg* m = tree_->ready()) return m;
    active_ = 0;
    return nullptr;
}

VekMsg* QelPersistantLargeObjectTransaction::abort() {
    if (VekMsg* m = tree_->abort()) return m;
    active_ = 0;
    return nullptr;
}

long QelPersistantLargeObjectTransaction::size() {
    unsigned long n = 0;
    vkIgnore(tree_->number(n));  // a field of the open tree: it cannot fail
    return static_cast<long>(n);
}

VekMsg* QelPersistantLargeObjectTransaction::damaged() {
    return VekErrorText("%1: a stored value record is damaged", {name_.c_str()});
}

// Stores or replaces a value in an order that keeps the old one readable until the tree accepts
// the new record: read the old record, write the new value to fresh space, switch the record,
// release the old extent. A failure before the switch leaves the old record and its extent as they
// were.
VekMsg* QelPersistantLargeObjectTransaction::put(const void* key, uint16_t keyLength,
                                                 const void* value, unsigned long valueLength) {
    if (valueLength > kMaxValue)
        return VekErrorText(
            "%1: a value of %2 bytes is longer than %3",
            {name_.c_str(), decimal(valueLength).c_str(), decimal(kMaxValue).c_str()});
    // The old record, when the key has one.
    unsigned char old[kReadBack];
    uint16_t oldLength = sizeof old;
    ValueRecord previous;
    bool hadExtent = false;
    VekMsg* m = tree_->find(key, keyLength, old, oldLength);
    if (!m) {
        if (!decode(old, oldLength, previous)) return damaged();
        // Remembered now because the update below replaces the only record of where the old extent
        // lies. An absent key is no failure here: the put becomes an insert and there is nothing
        // to release afterwards.
        hadExtent = previous.kind == 1;
    } else if (m->errorCode() != kQelPageKeyAbsent) {
        return m;
    }
    // The new value first: inline, or in an extent of its own.
    unsigned char record[kMaxRecord];
    std::size_t recordLength;
    QelPageExtent extent;
    uint32_t length = static_cast<uint32_t>(valueLength);
    // The length alone picks the form: 100 bytes go inline and make a record of 102 bytes, exactly
    // kMaxRecord, while 101 bytes get an extent. An empty value is inline too, as a record of 2
    // bytes.
    if (length <= kMaxInline) {
        recordLength = encodeInline(record, value, length);
    } else {
        if ((m = pm_->allocate(length, extent))) return m;
        if ((m = pm_->write(extent, 0, value, length))) {
            // Undo after a failure: the first failure is the answer.
            vkIgnore(pm_->release(extent));
            return m;
        }
        recordLength = encodeExtent(record, length, extent);
    }
    if ((m = tree_->update(key, keyLength, record, static_cast<uint16_t>(recordLength)))) {
        // Undo after a failure: the first failure is the answer.
        if (length > kMaxInline) vkIgnore(pm_->release(extent));
        return m;
    }
    // Only now the old value's extent goes.
    if (hadExtent) return pm_->release(previous.extent);
    return nullptr;
}

// valueLength carries the buffer's room in and the value's length out. With room for 200 bytes and
// a value of 300, nothing is copied, valueLength becomes 300 and the caller can retry with a
// larger buffer. An inline value is copied straight out of record, so that buffer must stay intact
// during the call.
VekMsg* QelPersistantLargeObjectTransaction::readValue(const unsigned char* record,
                                                       uint16_t recordLength, void* value,
                                                       uint16_t& valueLength) {
    ValueRecord r;
    if (!decode(record, recordLength, r)) return damaged();
    if (r.length > valueLength) {
        VekMsg* m = VekErrorArgs(kQelBtSmallBuffer,
                                 {decimal(r.length).c_str(), decimal(valueLength).c_str()});
        // The narrowing loses nothing, since decode refuses lengths above 65535.
        valueLength = static_cast<uint16_t>(r.length);
        return m;
    }
    if (r.kind == 0) {
        if (r.length) std::memcpy(value, r.bytes, r.length);
    } else if (VekMsg* m = pm_->read(r.extent, 0, value, r.length)) {
        return m;
    }
    valueLength = static_cast<uint16_t>(r.length);
    return nullptr;
}

VekMsg* QelPersistantLargeObjectTransaction::find(const void* key, uint16_t keyLength, void* value,
                                                  uint16_t& valueLength) {
    unsigned char record[kReadBack];
    uint16_t recordLength = sizeof record;
    if (VekMsg* m = tree_->find(key, keyLength, record, recordLength)) return m;
    return readValue(record, recordLength, value, valueLength);
}

// The ordinal is that of the tree's current position, which the find just set; reading the value
// in between uses only the page manager. If the value cannot be delivered, even for a short
// buffer, ordinal is not set.
VekMsg* QelPersistantLargeObjectTransaction::find(const void* key, uint16_t keyLength, void* value,
                                                  uint16_t& valueLength, long& ordinal) {
    if (VekMsg* m = find(key, keyLength, value, valueLength)) return m;
    return tree_->ordinal(ordinal);
}

VekMsg* QelPersistantLargeObjectTransaction::getNth(long n, void* key, uint16_t& keyLength,
                                                    void* value, uint16_t& valueLength) {
    unsigned char record[kReadBack];
    uint16_t recordLength = sizeof record;
    if (VekMsg* m = tree_->seek(n, 0)) return m;
    // Reads the entry seek has just positioned on, so no other tree call may come between the two.
    if (VekMsg* m = tree_->current(key, keyLength, record, recordLength)) return m;
    return readValue(record, recordLength, value, valueLength);
}

// The record is read before the key goes because it alone tells which extent to release. An absent
// key gives find's error, and a record that does not decode stops the removal with the tree
// unchanged.
VekMsg* QelPersistantLargeObjectTransaction::remove(const void* key, uint16_t keyLength) {
    unsigned char record[kReadBack];
    uint16_t recordLength = sizeof record;
    if (VekMsg* m = tree_->find(key, keyLength, record, recordLength)) return m;
    ValueRecord r;
    if (!decode(record, recordLength, r)) return damaged();
    // The key goes first: a record must never name a released extent.
    if (VekMsg* m = tree_->remove(key, keyLength)) return m;
    if (r.kind == 1) return pm_->release(r.extent);
    return nullptr;
}
