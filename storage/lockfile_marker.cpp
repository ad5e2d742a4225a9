// The write-transaction marker of an object that owns a page file.
#include <cerrno>

#include "qel/filename.h"
#include "storage/lockfile.h"
#include "storage/pagemanager.h"
#include "qel/vekfile.h"

VekString QelTransactionMarker::pathFor(const VekString& fileName) const {
    VekFilename f(fileName.c_str());
    f.setExtension(extension_);
    return f.fullname();
}

int QelTransactionMarker::isLiveTrans(const char* path) {
    if (VekFileExists(path)) return 0;
    int h = openLockFile(path, 0);
    if (h == kQelNoLockFile) return 1;
    int held = testFileLock(h, 1);
    closeLockFile(h);
    return held;
}

VekMsg* QelTransactionMarker::start(QelPageManager* pm, const VekString& fileName, int write,
                                    bool& recovered) {
    recovered = false;
    const char* name = fileName.c_str();
    if (write) {
        int r = pm->recoveryState();
        VekString path = pathFor(fileName);
        if (r == 2)
            return VekErrorText("Failed to start Transaction on %1, because of %2", {name, "2"});
        int live = isLiveTrans(path.c_str());
        if (live && r != 1)
            return VekErrorText("Failed to strat transaction on %1, because of %2", {name, "3"});
        if (!live && r != 1) {
            VekMsg* m = r == 4 ? pm->recoverByCommit() : pm->recoverByAbort();
            if (m)
                return VekErrorText("Failed to recover from failed transaction on %1", {name}, m);
            recovered = true;
        }
        int h = openLockFile(path.c_str(), 1);
        if (h == kQelNoLockFile) return VekErrnoError(errno, nullptr);
        // A writer that holds the marker is live: its lock refuses ours.
        if (!acquireFileLock(h, 1)) {
            int err = errno;
            closeLockFile(h);
            return VekErrnoError(err, nullptr);
        }
        handle_ = h;
        path_ = path;
    }
    int answer = pm->start(write ? 1 : 0);
    if (answer != 1) {
        VekMsg* m = VekErrorText("Failed to start transaction on %1, because %2",
                                 {name, decimal(answer).c_str()});
        // No transaction began: the marker is ours and goes again.
        if (write) vkIgnore(finish());  // clean-up after a failure: the first failure is the answer
        return m;
    }
    return nullptr;
}

VekMsg* QelTransactionMarker::finish() {
    if (!held()) return nullptr;
    // Removed while still locked, so the name never shows an unlocked
    // marker of a live writer.
    VekMsg* m = VekFileRemove(path_.c_str());
    closeLockFile(handle_);
    handle_ = kQelNoLockFile;
    return m;
}

QelTransactionMarker::~QelTransactionMarker() { drop(); }

void QelTransactionMarker::drop() {
    if (!held()) return;
    closeLockFile(handle_);
    handle_ = kQelNoLockFile;
}
