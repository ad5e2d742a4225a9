// The write-transaction marker of an object that owns a page file (the
// ".btl" of QelBTreeOnDisk, the ".nlk" of QelPersistantList), and the start
// of such an object's page-store transaction.
//
// A write start looks at the page file's recovery state and at the marker:
// a file that another writer holds (state 2) or whose marker is live (locked
// by a live writer, or unreadable) is refused; a file left in a transaction
// or readied by a writer that died is recovered first (rolled forward when
// readied, else back); then the marker is made and locked, and the page
// store's write transaction starts. The marker lock is held until the
// transaction ends; the page store holds its own lock on the page file over
// the same time, so a live writer is never recovered over.
#ifndef QEL_STORAGE_BTREEONDISK_MARKER_H
#define QEL_STORAGE_BTREEONDISK_MARKER_H

#include "qel/lockfile.h"
#include "qel/pagemanager.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelTransactionMarker {
public:
    // extension: the marker's, with its dot (".btl", ".nlk").
    explicit QelTransactionMarker(const char* extension) : extension_(extension) {}
    QelTransactionMarker(const QelTransactionMarker&) = delete;
    QelTransactionMarker& operator=(const QelTransactionMarker&) = delete;
    // Closes a held handle and leaves the marker on disk: the transaction
    // did not end, and the next write start recovers it.
    ~QelTransactionMarker() { drop(); }

    // The marker of a page file: its name with the extension replaced.
    VekString pathFor(const VekString& fileName) const;

    // Starts the page store's transaction of the object whose page file is
    // fileName (write non-zero: a write transaction, taking the marker).
    // recovered tells whether an interrupted transaction was recovered.
    VekMsg* start(QelPageManager* pm, const VekString& fileName, int write, bool& recovered);

    // Removes the marker and then closes its handle: the result of the
    // removal. Nothing when no marker is held.
    VekMsg* finish();
    // Closes a held handle, leaving the marker on disk.
    void drop();

    bool held() const { return handle_ != kQelNoLockFile; }

    // 1 when the marker exists and either cannot be opened for reading or
    // its lock is held; any handle opened for the test is closed again.
    static int isLiveTrans(const char* path);

private:
    const char* extension_;
    int handle_ = kQelNoLockFile;
    VekString path_;
};

#endif
