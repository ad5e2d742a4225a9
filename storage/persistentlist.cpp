// QelPersistantList: a keyed list whose life is one page-store transaction.
#include "storage/persistentlist.h"

#include "storage/btreefile.h"
#include "storage/pagemanager.h"
#include "storage/btreeondisk_params.h"

using namespace qel_ownfile;

namespace {

// Runs a keyed list as a single page-store transaction. The constructor builds the page manager,
// starts its transaction through the marker, then builds and starts the B-tree on top; the entry
// calls go straight to that tree, and close() readies, commits and deletes both objects. A null
// pm_ or tree_ is the closed state, which the calls test before they touch either one.
[[nodiscard]] VekMsg* outOfMemory() { return VekErrorArgs(kVekErrOutOfMemory, {}); }

}  // namespace

QelPersistantList::QelPersistantList(VekMsg*& result, const VekString& fileName, uint16_t nodeSize,
                                     long nodesToCache, int mode)
    : mode_(mode), name_(fileName) {
    result = nullptr;
    if (mode == sMODE_CREATE)
        pm_ = new QelPageManager(name_.c_str(), kClasses, kClassCount, kEntriesPerPage, kInitialKB,
                                 kBlockSize, kGrowthKB, kExactSizes);
    else
        pm_ = new QelPageManager(name_.c_str(), mode ? 1 : 0, kGrowthKB);
    if (!pm_) {
        result = outOfMemory();
        return;
    }
    if (VekMsg* m = pm_->ctError()) {
        delete pm_;
        pm_ = nullptr;
        result = m;
        return;
    }
    // Modes 1 and 2 both become 1, so creating a list also runs as a write transaction.
    int write = mode ? 1 : 0;
    if ((result = start(write))) {
        delete pm_;
        pm_ = nullptr;
        return;
    }
    // The tree takes its cache size in bytes, not nodes: 2048-byte nodes with 100 cached give
    // 204800.
    long cacheBytes = static_cast<long>(nodeSize) * nodesToCache;
    if (mode == sMODE_CREATE)
        tree_ = new QelBTreeFile(kTreeName, pm_, kMaxLength, kMaxLength, nodeSize, nodeSize,
                                 cacheBytes, nullptr, nullptr);
    else
        tree_ = new QelBTreeFile(kTreeName, pm_, cacheBytes, write, nullptr, nullptr);
    VekMsg* failure = tree_ ? tree_->ctError() : outOfMemory();
    if (failure) {
        delete tree_;
        tree_ = nullptr;
        // The store's transaction is ended before the marker goes, the same order as in close().
        vkIgnore(pm_->abort());  // clean-up after a failure: the first failure is the answer
        vkIgnore(marker_.finish());  // clean-up after a failure: the first failure is the answer
        delete pm_;
        pm_ = nullptr;
        result = failure;
        return;
    }
    // A failure here leaves pm_ and tree_ set, unlike the earlier ones, so the destructor's
    // close() still has a transaction to end.
    result = tree_->start(write, 0);
}

QelPersistantList::~QelPersistantList() {
    if (VekMsg* m = close()) VekReportTrouble(m);
}

// The tree goes first because its state has to be in the page store before the store itself is
// readied. With no transaction open it returns null, which close() takes as success.
VekMsg* QelPersistantList::ready() {
    if (!pm_) return notOpen();
    if (tree_ && tree_->inTransaction()) {
        if (VekMsg* m = tree_->ready()) return m;
    }
    // A readied write transaction is not readied twice.
    if (pm_->nestingCount() > 0 && !(pm_->transactionKind() == 1 && pm_->stateCode() == 4))
        return pm_->ready();
    return nullptr;
}

VekMsg* QelPersistantList::close() {
    if (!pm_) return nullptr;
    VekMsg* m = ready();
    // Skipped when ready() failed, so a half-readied state is never committed.
    if (!m && pm_->nestingCount() > 0) m = pm_->commit();
    if (!m) {
        m = marker_.finish();
    } else {
        // The transaction did not end: the file keeps it, and the marker
        // stays for the next write start to recover.
        marker_.drop();
    }
    // Reached on failure too: the object is closed either way, and a second close() returns null
    // rather than the same failure.
    delete tree_;
    tree_ = nullptr;
    delete pm_;
    pm_ = nullptr;
    return m;
}

VekMsg* QelPersistantList::notOpen() { return VekErrorText("%1 is not open", {name_.c_str()}); }

VekMsg* QelPersistantList::start(int write) {
    if (!pm_) return notOpen();
    // Filled in by the marker but not passed on, so callers are not told of a recovery.
    bool recovered = false;
    return marker_.start(pm_, name_, write, recovered);
}

long QelPersistantList::number() {
    if (!tree_) return 0;
    unsigned long n = 0;
    vkIgnore(tree_->number(n));  // a field of the open tree: it cannot fail
    return static_cast<long>(n);
}

VekMsg* QelPersistantList::reset() { return nullptr; }

VekMsg* QelPersistantList::find(const void* key, uint16_t keyLength, void* data,
                                uint16_t& dataLength) {
    if (!tree_) return notOpen();
    return tree_->find(key, keyLength, data, dataLength);
}

VekMsg* QelPersistantList::get(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (!tree_) return notOpen();
    if (VekMsg* m = tree_->current(key, keyLength, data, dataLength)) return m;
    // Steps one entry on from the current one, so repeated calls walk the list. If the step fails,
    // its failure is returned although the buffers are already filled.
    return tree_->seek(1, 1);
}

VekMsg* QelPersistantList::get(long n, void* key, uint16_t& keyLength, void* data,
                               uint16_t& dataLength) {
    if (!tree_) return notOpen();
    // Positions absolutely, where the other get() moves relatively, and does not step on after
    // reading.
    if (VekMsg* m = tree_->seek(n, 0)) return m;
    return tree_->current(key, keyLength, data, dataLength);
}

VekMsg* QelPersistantList::update(const void* key, uint16_t keyLength, const void* data,
                                  uint16_t dataLength) {
    if (!tree_) return notOpen();
    return tree_->update(key, keyLength, data, dataLength);
}

VekMsg* QelPersistantList::remove(const void* key, uint16_t keyLength) {
    if (!tree_) return notOpen();
    return tree_->remove(key, keyLength);
}

VekMsg* QelPersistantList::insert(const void* key, uint16_t keyLength, const void* data,
                                  uint16_t dataLength) {
    if (!tree_) return notOpen();
    return tree_->insert(key, keyLength, data, dataLength);
}
