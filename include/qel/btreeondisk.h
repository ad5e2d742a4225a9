// QelBTreeOnDisk: a persistent sorted map of byte keys to byte values (each
// at most 255 bytes) in a page file of its own, with transactions.
//
// The page file holds one B-tree named "QelBTreeOnDisk V1.0". Every access
// runs inside a transaction of the object: start(1) ... ready() commit()
// (or abort()) for changes, start(0) ... commit() for reading. A write
// transaction holds the marker file beside the page file (its name with the
// extension ".btl", empty) locked from start to commit or abort and removes
// it at the end; a marker that a writer left behind when it died, with the
// page file's state, makes the next write start roll the interrupted
// transaction back (it had not readied) or forward (it had). A writer that
// is alive is never recovered over: its lock shows it, and a second writer
// is refused.
//
// Page file: size classes 16 to 8388608 (15 of them), 20 entries per
// free-list page, initial size 0, block size 512, growth step 5 KB. B-tree:
// keys and data up to 255 bytes, bytewise key order (a proper prefix
// first).
//
// The object owns its page manager and B-tree and cannot be copied. One
// object belongs to one thread at a time.
#ifndef QEL_BTREEONDISK_H
#define QEL_BTREEONDISK_H

#include "qel25m.h"

#include <cstdint>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelBTreeFile;
class QelPageManager;
class QelTransactionMarker;

class QEL_EXPORT QelBTreeOnDisk {
public:
    static constexpr const char* kTreeName = "QelBTreeOnDisk V1.0";
    static constexpr const char* kMarkerExtension = ".btl";

    // Stores the arguments; touches no file. result is null, or 0x40020
    // when memory runs out (then create and open refuse the same way).
    QelBTreeOnDisk(VekMsg*& result, const char* fileName, long nodeCacheBytes);
    QelBTreeOnDisk(const QelBTreeOnDisk&) = delete;
    QelBTreeOnDisk& operator=(const QelBTreeOnDisk&) = delete;
    // Deletes the B-tree (which writes its dirty nodes) and the page
    // manager. It neither commits nor aborts: a transaction still open is
    // recovered by the next write start.
    virtual ~QelBTreeOnDisk();

    // The entry count (0 when nothing is open).
    virtual long number();
    // Does nothing.
    [[nodiscard]] virtual VekMsg* reset();
    // The data of a key. Each length argument here and in get is in/out:
    // the buffer's capacity on entry, the stored length on return (a longer
    // part is cut to the capacity and gives 352274).
    [[nodiscard]] virtual VekMsg* find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength);
    // The entry under the cursor, then the cursor one entry on. For the last
    // entry the entry is delivered and the end-of-tree result returned.
    [[nodiscard]] virtual VekMsg* get(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    // The n-th entry (0-based); the cursor stays on it.
    [[nodiscard]] virtual VekMsg* get(long n, void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    // Replaces the data of a key, or inserts the key.
    [[nodiscard]] virtual VekMsg* update(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);
    [[nodiscard]] virtual VekMsg* remove(const void* key, uint16_t keyLength);
    // Adds an entry; a present key is refused.
    [[nodiscard]] virtual VekMsg* insert(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);

    // Makes the page file (which must not exist) and an empty B-tree of the
    // node size in one committed write transaction.
    [[nodiscard]] VekMsg* create(long nodeSize);
    // Opens the page file and the B-tree: mode non-zero for writing. No
    // transaction is started.
    [[nodiscard]] VekMsg* open(int mode);

    // Begins a transaction: write non-zero for changes (recovering an
    // interrupted writer's transaction first), 0 for reading.
    [[nodiscard]] VekMsg* start(int write);
    // Readies the B-tree and the page store.
    [[nodiscard]] VekMsg* ready();
    // Refused with "%1: transaction is not ready for committing" until
    // ready() has run; then commits, and after a write transaction removes
    // the marker (its result is returned).
    [[nodiscard]] VekMsg* commit();
    // Undoes the transaction; after a write transaction removes the marker.
    [[nodiscard]] VekMsg* abort();
    // Recovers the page file: rolls back (byAbort non-zero) or forward.
    [[nodiscard]] VekMsg* recover(int byAbort);

    // Copies every entry of source into this tree (update: entries present
    // here take the source's data). The last result.
    [[nodiscard]] VekMsg* copyFrom(QelBTreeOnDisk& source);

    const VekString& fileName() const { return name_; }

protected:
    // 1 when the marker exists and cannot be read or is locked by a live
    // writer.
    int isLiveTrans(const char* markerPath);

private:
    [[nodiscard]] VekMsg* notOpen();
    void closeObjects();
    void noteCommittedState();
    bool committedStateChanged() const;

    QelPageManager* pm_ = nullptr;
    QelBTreeFile* tree_ = nullptr;
    int open_ = 0;
    QelTransactionMarker* marker_;  // owned; null only when it could not be made
    long nodeCacheBytes_;
    VekString name_;
    // The committed state this object last saw, to tell whether another
    // writer (or a recovery) changed the file since.
    int64_t seenState_ = -1;
    uint32_t seenTime_ = 0;
    uint32_t seenSequence_ = 0;
};

#endif
