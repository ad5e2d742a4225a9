// QelBTreeOnDisk: one B-tree in a page file of its own, with transactions
// bracketed by the ".btl" marker.
#include "qel/btreeondisk.h"

#include <algorithm>
#include <new>

#include "storage/btreefile.h"
#include "storage/btreeondisk_params.h"
#include "storage/lockfile.h"
#include "storage/pagemanager.h"

using namespace qel_ownfile;

namespace {

// Room for one key or data part in copyFrom.
constexpr uint16_t kCopyBuffer = 1020;

[[nodiscard]] VekMsg* outOfMemory() { return VekErrorArgs(kVekErrOutOfMemory, {}); }

}  // namespace

// If the marker cannot be allocated, result carries the failure but the object still exists.
// create and open test marker_ again, so a caller that goes on regardless gets the same failure
// back.
QelBTreeOnDisk::QelBTreeOnDisk(VekMsg*& result, const char* fileName, long nodeCacheBytes)
    : marker_(new (std::nothrow) QelTransactionMarker(kMarkerExtension)),
      nodeCacheBytes_(nodeCacheBytes),
      name_(fileName ? fileName : "") {
    result = marker_ ? nullptr : outOfMemory();
}

QelBTreeOnDisk::~QelBTreeOnDisk() {
    // closeObjects drops the marker's handle through marker_, so it has to run before the marker
    // is deleted.
    closeObjects();
    delete marker_;
}

// The tree goes before the page manager because its destructor still writes through it. The marker
// is dropped, not finished, so after a write transaction that did not end it stays on disk for the
// next write start to find.
void QelBTreeOnDisk::closeObjects() {
    delete tree_;  // writes its dirty nodes
    tree_ = nullptr;
    delete pm_;
    pm_ = nullptr;
    if (marker_) marker_->drop();
    open_ = 0;
}

VekMsg* QelBTreeOnDisk::notOpen() { return VekErrorText("%1 is not open", {name_.c_str()}); }

void QelBTreeOnDisk::noteCommittedState() {
    if (!pm_ || !pm_->header()) return;
    seenState_ = pm_->header()->current.offset.asInt64();
    seenTime_ = pm_->header()->commitTime;
    seenSequence_ = pm_->header()->commitSequence();
}

// All three values must match for the state to count as unchanged; a missing header counts as
// changed, which makes start reload the tree. pm_ must be set.
bool QelBTreeOnDisk::committedStateChanged() const {
    return !pm_->header() || pm_->header()->current.offset.asInt64() != seenState_ ||
           pm_->header()->commitTime != seenTime_ || pm_->header()->commitSequence() != seenSequence_;
}

int QelBTreeOnDisk::isLiveTrans(const char* markerPath) {
    return QelTransactionMarker::isLiveTrans(markerPath);
}

// ---- life ------------------------------------------------------------------

VekMsg* QelBTreeOnDisk::create(long nodeSize) {
    if (!marker_) return outOfMemory();  // the constructor's result said so
    closeObjects();
    pm_ = new QelPageManager(name_.c_str(), kClasses, kClassCount, kEntriesPerPage, kInitialKB,
                             kBlockSize, kGrowthKB, kExactSizes);
    if (!pm_) return outOfMemory();
    if (VekMsg* m = pm_->ctError()) {
        delete pm_;
        pm_ = nullptr;
        return m;
    }
    noteCommittedState();
    // tree_ is still null here, so start takes the marker and begins the page store's transaction,
    // then returns before it compares states. The tree is built inside that transaction.
    if (VekMsg* m = start(1)) return m;
    // Clamping first keeps the cast from wrapping: 70000 becomes 65535, where a bare cast would
    // give 4464, and a negative size becomes 0.
    uint16_t size = static_cast<uint16_t>(std::clamp(nodeSize, 0L, 65535L));
    tree_ = new QelBTreeFile(kTreeName, pm_, kMaxLength, kMaxLength, size, size, nodeCacheBytes_,
                             nullptr, nullptr);
    VekMsg* failure = tree_ ? tree_->ctError() : outOfMemory();
    if (failure) {
        // With tree_ null again, abort rolls back the page store alone. If abort fails too, its
        // message is returned in place of the tree's.
        delete tree_;
        tree_ = nullptr;
        if (VekMsg* m = abort()) return m;
        return failure;
    }
    VekMsg* m = nullptr;
    if (tree_->inTransaction()) m = tree_->ready();
    if (!m && pm_->nestingCount() > 0) m = pm_->ready();
    if (!m) m = commit();
    if (m) return m;
    open_ = 1;
    return nullptr;
}

VekMsg* QelBTreeOnDisk::open(int mode) {
    if (!marker_) return outOfMemory();  // the constructor's result said so
    closeObjects();
    int writable = mode ? 1 : 0;
    pm_ = new QelPageManager(name_.c_str(), writable, kGrowthKB);
    if (!pm_) return outOfMemory();
    if (VekMsg* m = pm_->ctError()) {
        delete pm_;
        pm_ = nullptr;
        return m;
    }
    tree_ = new QelBTreeFile(kTreeName, pm_, nodeCacheBytes_, writable, nullptr, nullptr);
    VekMsg* failure = tree_ ? tree_->ctError() : outOfMemory();
    if (failure) {
        closeObjects();
        return failure;
    }
    noteCommittedState();
    // open_ stays 0 after a read-only open. The entry methods below test tree_ instead, so they
    // work in either mode.
    open_ = writable;
    return nullptr;
}

// ---- transactions ------------------------------------------------------------

VekMsg* QelBTreeOnDisk::start(int write) {
    if (!pm_) return notOpen();
    bool recovered = false;
    if (VekMsg* m = marker_->start(pm_, name_, write, recovered)) return m;
    if (!tree_) return nullptr;
    // The tree reloads what it holds when the committed file is no longer
    // the one it last saw: another writer committed, or a recovery rolled
    // a transaction back or forward.
    int reload = recovered || committedStateChanged() ? 1 : 0;
    VekMsg* m = tree_->start(write ? 1 : 0, reload);
    if (m) {
        // The page store's transaction is ended before the marker is removed, so the marker covers
        // it to the end.
        vkIgnore(pm_->abort());  // clean-up after a failure: the first failure is the answer
        vkIgnore(marker_->finish());  // clean-up after a failure: the first failure is the answer
        return m;
    }
    // The tree now agrees with this state, so the next start reloads it only after a recovery or a
    // further change of the committed file.
    noteCommittedState();
    return nullptr;
}

VekMsg* QelBTreeOnDisk::ready() {
    if (!pm_) return notOpen();
    // The tree is readied before the page store it writes through. commit refuses while the tree
    // is still in its transaction, so this step has to come first.
    if (tree_ && tree_->inTransaction()) {
        if (VekMsg* m = tree_->ready()) return m;
    }
    if (pm_->nestingCount() > 0) return pm_->ready();
    return nullptr;
}

VekMsg* QelBTreeOnDisk::commit() {
    if (!pm_) return notOpen();
    if (tree_ && tree_->inTransaction())
        return VekErrorText("%1: transaction is not ready for committing", {name_.c_str()});
    if (pm_->nestingCount() > 0) {
        // A failed commit returns with the marker still held, because the transaction has not
        // ended; finish runs once the page store has committed.
        if (VekMsg* m = pm_->commit()) return m;
    }
    noteCommittedState();
    return marker_->finish();
}

VekMsg* QelBTreeOnDisk::abort() {
    if (!pm_) return notOpen();
    // Here the page store goes first and the tree follows, the reverse of ready. With no
    // page-store transaction open, the tree is left alone and just the marker is finished.
    if (pm_->nestingCount() > 0) {
        if (VekMsg* m = pm_->abort()) return m;
        if (tree_ && tree_->inTransaction()) {
            if (VekMsg* m = tree_->abort()) return m;
        }
    }
    noteCommittedState();
    return marker_->finish();
}

VekMsg* QelBTreeOnDisk::recover(int byAbort) {
    if (!pm_) return nullptr;
    return byAbort ? pm_->recoverByAbort() : pm_->recoverByCommit();
}

// ---- entries -----------------------------------------------------------------

long QelBTreeOnDisk::number() {
    // Without a tree the count is 0 and no failure is reported, so copyFrom with a source that is
    // not open copies nothing and succeeds.
    if (!tree_) return 0;
    unsigned long n = 0;
    vkIgnore(tree_->number(n));  // a field of the open tree: it cannot fail
    return static_cast<long>(n);
}

VekMsg* QelBTreeOnDisk::reset() { return nullptr; }

VekMsg* QelBTreeOnDisk::find(const void* key, uint16_t keyLength, void* data,
                             uint16_t& dataLength) {
    if (!tree_) return notOpen();
    return tree_->find(key, keyLength, data, dataLength);
}

VekMsg* QelBTreeOnDisk::get(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (!tree_) return notOpen();
    if (VekMsg* m = tree_->current(key, keyLength, data, dataLength)) return m;
    // Steps to the following entry after the current one has been copied out. A failure of this
    // step is returned even though key and data are already filled.
    return tree_->seek(1, 1);
}

VekMsg* QelBTreeOnDisk::get(long n, void* key, uint16_t& keyLength, void* data,
                            uint16_t& dataLength) {
    if (!tree_) return notOpen();
    if (VekMsg* m = tree_->seek(n, 0)) return m;
    return tree_->current(key, keyLength, data, dataLength);
}

VekMsg* QelBTreeOnDisk::update(const void* key, uint16_t keyLength, const void* data,
                               uint16_t dataLength) {
    if (!tree_) return notOpen();
    return tree_->update(key, keyLength, data, dataLength);
}

VekMsg* QelBTreeOnDisk::remove(const void* key, uint16_t keyLength) {
    if (!tree_) return notOpen();
    return tree_->remove(key, keyLength);
}

VekMsg* QelBTreeOnDisk::insert(const void* key, uint16_t keyLength, const void* data,
                               uint16_t dataLength) {
    if (!tree_) return notOpen();
    return tree_->insert(key, keyLength, data, dataLength);
}

VekMsg* QelBTreeOnDisk::copyFrom(QelBTreeOnDisk& source) {
    unsigned char key[kCopyBuffer], data[kCopyBuffer];
    VekMsg* m = nullptr;
    long count = source.number();
    for (long n = 0; n < count && !m; ++n) {
        // get takes both lengths by reference and may change them, so they are set back to the
        // full buffer size for each entry.
        uint16_t keyLength = kCopyBuffer, dataLength = kCopyBuffer;
        m = source.get(n, key, keyLength, data, dataLength);
        // No transaction is started here. The loop ends at the first failure, and entries copied
        // before it are not taken back.
        if (!m) m = update(key, keyLength, data, dataLength);
    }
    return m;
}
