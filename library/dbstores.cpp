// The database's page stores: the table, the lock file, the transaction
// over every store, and the recovery of an interrupted update.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "library/database.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "storage/lockfile.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "storage/pagemanager.h"

namespace {

// System string 65: the lock file is also tested for a holder that died.
bool lockingOn() {
    const char* s = vkstring(65);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

// Cache, in kilobytes, of every store: system string 15.
int storeCacheKB() { return static_cast<int>(std::strtol(vkstring(15), nullptr, 10)); }

bool exists(const VekString& name) {
    VekMsg* m = VekFileExists(name.c_str());
    vkIgnore(m);  // absence is the answer
    return m == nullptr;
}

VekString systemText(long n, const char* a1, const char* a2 = nullptr) {
    const char* args[10] = {a1, a2, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

void step(const char* what, int index) {
    if (iDB::storeStepHook) iDB::storeStepHook(what, index);
}

}  // namespace

void (*iDB::storeStepHook)(const char*, int) = nullptr;

// ---- Lock file -----------------------------------------------------------------------------

// 1 when the lock file exists and a live process holds its lock (or it
// cannot be opened to tell: taken as held); 0 when it exists and nobody
// holds it; -1 when there is none.
int iDB::lockFileHeldElsewhere() const {
    VekString name = lockFileName();
    if (!exists(name)) return -1;
    int h = openLockFile(name.c_str(), 0);
    if (h == kQelNoLockFile) return exists(name) ? 1 : -1;
    int held = testFileLock(h, 1);
    closeLockFile(h);
    return held;
}

// Creates the lock file (when none is held here) and takes its exclusive
// lock: 1. 0 when it cannot; busy tells that a live process holds it.
int iDB::takeLockFile(int& busy) {
    busy = 0;
    if (lockHandle_ != kQelNoLockFile) return 1;
    VekString name = lockFileName();
    int h = openLockFile(name.c_str(), 1);
    if (h == kQelNoLockFile) return 0;
    if (!acquireFileLock(h, 1)) {
        busy = errno == EAGAIN;
        closeLockFile(h);
        return 0;
    }
    // A writer that ended between our open and our lock removed the file
    // we hold: that lock guards nothing, and the next start tries again.
    if (!lockFileIsCurrent(h, name.c_str())) {
        busy = 1;
        closeLockFile(h);
        return 0;
    }
    lockHandle_ = h;
    return 1;
}

// Gives the lock file up: removed (while still locked, so no other process
// sees an unlocked marker of a live writer) when asked, then closed.
void iDB::dropLockFile(bool remove) {
    if (lockHandle_ == kQelNoLockFile) return;
    if (remove) {
        if (VekMsg* m = VekFileRemove(lockFileName().c_str())) VekReportTrouble(m);
    }
    releaseFileLock(lockHandle_, 1);
    closeLockFile(lockHandle_);
    lockHandle_ = kQelNoLockFile;
}

// ---- The table -----------------------------------------------------------------------------

QelPageManager* iDB::createStore(const char* file, long exact, long count, const long* classes, long blockSize,
                                 long initialKB) {
    if (storeCount() >= kMaxStores || !file) return nullptr;
    const bool first = stores_.empty();
    if (first) {
        VekString lock = lockFileName();
        if (lockFileHeldElsewhere() == 1) {
            errHandler()->internal(kQelMsgDbLockNotMade, {lock.c_str()});
            return nullptr;
        }
        if (exists(lock)) {
            if (VekMsg* m = VekFileRemove(lock.c_str())) {
                vkIgnore(m);  // reported as the message below
                errHandler()->internal(kQelMsgDbLockNotRemoved, {lock.c_str()});
                return nullptr;
            }
        }
        int busy = 0;
        if (!takeLockFile(busy)) {
            if (VekMsg* m = VekFileRemove(lock.c_str())) vkIgnore(m);  // it may never have been made
            errHandler()->internal(kQelMsgDbLockNotMade, {lock.c_str()});
            return nullptr;
        }
    }
    std::vector<uint32_t> sizes;
    for (long i = 0; i < count && classes; ++i) sizes.push_back(static_cast<uint32_t>(classes[i]));
    long perPage = blockSize / 8;
    if (perPage < 22) perPage = 22;
    QelPageManager* pm = new QelPageManager(file, sizes.empty() ? nullptr : sizes.data(), static_cast<int>(sizes.size()),
                       static_cast<int>(perPage), static_cast<int>(initialKB), static_cast<int>(blockSize),
                       storeCacheKB(), static_cast<int>(exact));
    VekMsg* m = pm ? pm->ctError() : VekError(kVekErrOutOfMemory, nullptr);
    if (!m && pm) m = pm->result();
    if (!pm || m) {
        if (m) VekReportTrouble(m);
        if (first) dropLockFile(true);
        delete pm;
        return nullptr;
    }
    stores_.push_back(pm);
    return pm;
}

QelPageManager* iDB::openStore(const char* file, long mode) {
    if (storeCount() >= kMaxStores || !file) return nullptr;
    QelPageManager* pm = new QelPageManager(file, mode == 1 ? 1 : 0, storeCacheKB());
    VekMsg* m = pm ? pm->ctError() : VekError(kVekErrOutOfMemory, nullptr);
    if (!m && pm) m = pm->result();
    if (!pm || m) {
        if (m) VekReportTrouble(m);
        delete pm;
        return nullptr;
    }
    stores_.push_back(pm);
    return pm;
}

int iDB::closeStores() {
    for (QelPageManager* pm : stores_) delete pm;
    stores_.clear();
    locationStore_ = invertedStore_ = nullptr;
    return 1;
}

int iDB::reopenStores() {
    for (QelPageManager* pm : stores_) {
        if (VekMsg* m = pm->reopen()) {
            VekReportTrouble(m);
            errHandler()->internal(kQelMsgDbStoresNotReopened, {name()});
            return 0;
        }
    }
    return 1;
}

// ---- Transactions over every store ---------------------------------------------------------

int iDB::startStores(long mode) {
    if (stores_.empty()) return kStartFailed;
    if (mode == 0) return startStoresAt(nullptr);
    const int s1 = stores_.front()->recoveryState();
    const int sN = stores_.back()->recoveryState();
    if (s1 == 2 || sN == 2) return kStartBusy;
    bool stale = false;
    if (lockHandle_ == kQelNoLockFile) {
        const int held = lockFileHeldElsewhere();
        // A live writer's lock file: busy, and nothing is recovered.
        if (held == 1) return kStartBusy;
        if (held == 0) {
            if (lockingOn()) errHandler()->internal(kQelMsgDbLockLeftOver, {lockFileName().c_str()});
            else stale = true;
        }
    }
    const bool clean = s1 == 1 && sN == 1;
    if (stale && !clean) return kStartNeedsRecovery;
    if (!clean) {
        if (s1 == 4 && (sN == 4 || sN == 1)) {
            if (!recoverStoresByCommit()) {
                errHandler()->internal(kQelMsgDbRecoveryFailed, {name()});
                return kStartFailed;
            }
            errHandler()->information("%s\n", systemText(21, name(), "committed").c_str());
        } else if (s1 == 3 || sN == 3) {
            if (!recoverStoresByAbort()) {
                errHandler()->internal(kQelMsgDbRecoveryFailed, {name()});
                return kStartFailed;
            }
            errHandler()->information("%s\n", systemText(21, name(), "aborted").c_str());
        }
    }
    int busy = 0;
    if (!takeLockFile(busy)) {
        errHandler()->internal(kQelMsgDbLockNotTaken, {lockFileName().c_str()});
        return busy ? kStartBusy : kStartFailed;
    }
    for (size_t i = 0; i < stores_.size(); ++i) {
        if (stores_[i]->start(1) != 1) {
            errHandler()->internal(kQelMsgDbUpdateNotStarted, {name()});
            // The stores already started stay in their transaction for the
            // caller to abort; the lock file goes.
            dropLockFile(true);
            return kStartFailed;
        }
        step("start", static_cast<int>(i));
    }
    return kStarted;
}

int iDB::abortStores() {
    const bool update = inUpdateTransaction();
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
        if ((*it)->nestingCount() < 1) continue;
        if (VekMsg* m = (*it)->abort()) {
            VekReportTrouble(m);
            return 0;
        }
    }
    if (update || lockHandle_ != kQelNoLockFile) dropLockFile(true);
    return 1;
}

int iDB::readyStores() {
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
        if (VekMsg* m = (*it)->ready()) {
            VekReportTrouble(m);
            return 0;
        }
        step("ready", static_cast<int>(stores_.rend() - it - 1));
    }
    return 1;
}

int iDB::commitStores() {
    const bool update = inUpdateTransaction();
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
        if (VekMsg* m = (*it)->commit()) {
            // The lock file stays: the next start finds the interruption.
            VekReportTrouble(m);
            return 0;
        }
        step("commit", static_cast<int>(stores_.rend() - it - 1));
    }
    if (update) dropLockFile(true);
    return 1;
}

int iDB::recoverStores(bool forward) {
    if (stores_.empty()) return 0;
    const int s1 = stores_.front()->recoveryState();
    const int sN = stores_.back()->recoveryState();
    const bool allowed = forward ? s1 == 4 : !(s1 == 4 && sN == 1);
    if (!allowed) {
        errHandler()->warning("%s", systemText(22, name()).c_str());
        return 0;
    }
    VekString lock = lockFileName();
    // A lock file held by a live process belongs to a transaction that is
    // still running: it is never recovered over.
    if (lockHandle_ == kQelNoLockFile && lockFileHeldElsewhere() == 1) {
        errHandler()->internal(kQelMsgDbRecoveryNotLocked, {lock.c_str()});
        return 0;
    }
    if (lockHandle_ == kQelNoLockFile && exists(lock)) {
        if (VekMsg* m = VekFileRemove(lock.c_str())) {
            vkIgnore(m);  // reported as the message below
            errHandler()->internal(forward ? 198 : 197, {lock.c_str()});
            return 0;
        }
    }
    int busy = 0;
    if (!takeLockFile(busy)) {
        errHandler()->internal(kQelMsgDbRecoveryNotLocked, {lock.c_str()});
        return 0;
    }
    for (auto it = stores_.rbegin(); it != stores_.rend(); ++it) {
        QelPageManager* pm = *it;
        if (forward && pm->recoveryState() == 1) continue;
        if (VekMsg* m = forward ? pm->recoverByCommit() : pm->recoverByAbort()) {
            VekReportTrouble(m);
            // The lock file stays on disk for the next try.
            dropLockFile(false);
            return 0;
        }
    }
    dropLockFile(true);
    return 1;
}

int iDB::recoverStoresByAbort() { return recoverStores(false); }
int iDB::recoverStoresByCommit() { return recoverStores(true); }
