// Marker files of write transactions, and the fields of access-list lines.
//
// Marker files (".lck" of a database, ".nlk" of a persistent list, ".btl"
// of an on-disk B-tree) carry no data. A writer creates its marker when a
// write transaction starts and holds an exclusive advisory lock on it until
// the transaction ends, then removes it. So a marker that exists and is
// locked belongs to a live writer ("busy"); one that exists and nobody
// holds was left by a writer that died, and the page store's state decides
// whether its transaction is rolled back or forward. Each open of a marker
// is its own lock holder (open-file-description locks): two objects of one
// process exclude each other as two processes do, and a lock goes with its
// handle, or with its process when that dies.
//
// An access-list line (a line of a database's ".aut" file) holds fields
// separated by runs of blanks and tabs: fields 1 to 3 name a user entry
// (identity, kind, name), field 4 is its access mode, one of the six mode
// keywords of the installation (system strings 251 to 256). Only the first
// 255 characters of a line are looked at. Fields and keywords compare
// ignoring the case of ASCII letters.
#ifndef QEL_STORAGE_LOCKFILE_H
#define QEL_STORAGE_LOCKFILE_H

#include <cstddef>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelPageManager;

// ---- Lock-file primitives --------------------------------------------------

// The handle that stands for none (every valid handle is 0 or more).
constexpr int kQelNoLockFile = -1;

// Opens the marker at path. create non-zero: opens it for writing, making it
// empty (permission 0600) when missing; 0: opens an existing one read-only.
// The handle, or kQelNoLockFile with errno telling why.
int openLockFile(const char* path, int create);
// Closes a handle (dropping its lock): 1; 0 for kQelNoLockFile or any other
// negative value, closing nothing.
int closeLockFile(int handle);
// Whether another holder has a lock on the marker that conflicts with one of
// the kind asked for (exclusive non-zero: any lock conflicts; 0: only an
// exclusive one): 1 held, 0 free. A handle that cannot be tested answers 1,
// so an uncertain marker is taken for a live one and never recovered.
int testFileLock(int handle, int exclusive);
// Takes the lock without waiting (exclusive non-zero: exclusive, which needs
// a handle opened for writing; 0: shared): 1 taken; 0 when another holder
// has it (errno EAGAIN) or on error (errno set).
int acquireFileLock(int handle, int exclusive);
// Gives the lock up: 0; -1 on error (errno set). The second argument is the
// kind taken and does not matter.
int releaseFileLock(int handle, int exclusive);
// 1 when path still names the marker the handle is open on: a lock taken on
// a marker that its writer removed in the meantime guards nothing, and its
// taker must start again.
int lockFileIsCurrent(int handle, const char* path);

// ---- The marker of one object's write transaction --------------------------

// Objects that own a page file (QelBTreeOnDisk with ".btl", QelPersistantList
// with ".nlk") start their page-store transactions through one of these.
//
// A write start looks at the page file's recovery state and at the marker:
// a file another writer holds (state 2) is refused with "Failed to start
// Transaction on %1, because of %2" (%2 "2"); a live marker (locked by a
// live writer, or unreadable) over a file that is not clean is refused
// with "Failed to strat transaction on %1, because of %2" (%2 "3"); a file
// left in a transaction or readied by a writer that died is recovered
// first, forward when it had readied, else back ("Failed to recover from
// failed transaction on %1" when that fails). Then the marker is made and
// locked (a failure is the runtime's error text; a live writer's lock
// refuses it), and the page store's transaction starts ("Failed to start
// transaction on %1, because %2", %2 the store's answer). The lock is held
// until the transaction ends; the page store holds its own lock on the
// page file over the same time, so a live writer is never recovered over.
class QelTransactionMarker {
public:
    // extension: the marker's, with its dot; kept as a pointer.
    explicit QelTransactionMarker(const char* extension) : extension_(extension) {}
    QelTransactionMarker(const QelTransactionMarker&) = delete;
    QelTransactionMarker& operator=(const QelTransactionMarker&) = delete;
    // Closes a held handle and leaves the marker on disk: the transaction
    // did not end, and the next write start recovers it.
    ~QelTransactionMarker();

    // The marker of a page file: its name with the extension replaced.
    VekString pathFor(const VekString& fileName) const;

    // Starts the page store's transaction (write non-zero: a write
    // transaction, taking the marker). recovered tells whether an
    // interrupted transaction was recovered first.
    [[nodiscard]] VekMsg* start(QelPageManager* pm, const VekString& fileName, int write, bool& recovered);
    // Removes the marker, then closes its handle: the removal's result.
    // Nothing when no marker is held.
    [[nodiscard]] VekMsg* finish();
    // Closes a held handle, leaving the marker on disk.
    void drop();

    bool held() const { return handle_ != kQelNoLockFile; }

    // 1 when the marker exists and either cannot be opened for reading or
    // its lock is held; a handle opened for the test is closed again.
    static int isLiveTrans(const char* path);

private:
    const char* extension_;
    int handle_ = kQelNoLockFile;
    VekString path_;
};

// ---- Access-list line fields -----------------------------------------------

// The six mode keywords, in the order of system strings 251 to 256. An
// empty keyword matches nothing.
struct QelAccessModes {
    const char* all;         // 251: admits every request
    const char* read;        // 252: read; admitted by read and update
    const char* update;      // 253: update; admitted by update
    const char* readField;   // 254: a field's read right
    const char* writeField;  // 255: a field's write right
    const char* none;        // 256: admits nothing
};

// The installation's keywords: system strings 251 to 256 (all "" while no
// system schema is loaded, and then no mode is granted).
QelAccessModes autInstalledModes();

// 1 when the lines name the same user entry: field 1 of a must be present
// and equal field 1 of b; a field 2 of a must equal field 2 of b (which must
// have one); a field 3 of a must equal field 3 of b (which must have one). A
// probe a with fewer fields matches every line that agrees on the fields it
// has (so "bob FIELD" matches every field entry of bob); a probe without any
// field matches nothing. Otherwise 0.
int autSameIdentity(const char* a, const char* b);

// 1 when the mode in field 4 of line admits the requested mode, else 0: the
// "all" mode admits everything, "none" nothing, "update" admits "read" and
// "update", and each other mode itself alone. A line without field 4 gives
// internal message 1312 (level 6) and 0.
int autModeGranted(const char* requested, const char* line);
int autModeGranted(const char* requested, const char* line, const QelAccessModes& modes);

// Copies field 3 of line with its NUL into out, which holds size bytes: 1.
// A line with fewer than three fields gives internal message 1312 and 0; a
// field that does not fit gives 0. On 0, out holds "" (when size > 0).
int autThirdField(const char* line, char* out, std::size_t size);

#endif
