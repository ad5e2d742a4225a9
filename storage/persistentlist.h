// QelPersistantList: a keyed list in a page file of its own whose whole
// life is one transaction (its open modes are in qel/persistentmodes.h).
//
// The constructor opens (or creates) the page file and starts the list's
// transaction, a write transaction unless the mode is 0; close() readies
// and commits it. A write transaction holds the marker beside the page file
// (its name with the extension ".nlk") locked for the object's life and
// removes it at close; the next write start recovers a file whose writer
// died (rolled back, or forward when it had readied), and refuses one whose
// writer is alive. The B-tree is named "QelPersistantList List V1.0"; keys
// and data up to 255 bytes, bytewise key order.
//
// The object owns its page manager and B-tree and cannot be copied.
#ifndef QEL_STORAGE_PERSISTENTLIST_H
#define QEL_STORAGE_PERSISTENTLIST_H

#include <cstdint>

#include "qel/persistentmodes.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"
#include "storage/lockfile.h"

class QelBTreeFile;
class QelPageManager;

class QelPersistantList {
public:
    static constexpr const char* kTreeName = "QelPersistantList List V1.0";
    static constexpr const char* kMarkerExtension = ".nlk";

    // Opens (modes 0 and 1) or creates (mode 2; the file must not exist) the
    // page file and its B-tree, whose nodes are nodeSize bytes, nodesToCache
    // of them kept in memory, and starts the list's transaction. The outcome
    // is in result.
    QelPersistantList(VekMsg*& result, const VekString& fileName, uint16_t nodeSize,
                      long nodesToCache, int mode);
    QelPersistantList(const QelPersistantList&) = delete;
    QelPersistantList& operator=(const QelPersistantList&) = delete;
    // close() when it has not run; a failure is reported as trouble.
    virtual ~QelPersistantList();

    // The entry count (0 when closed).
    virtual long number();
    // Does nothing.
    [[nodiscard]] virtual VekMsg* reset();
    // As QelBTreeOnDisk: each length argument is in/out, the buffer's
    // capacity on entry and the stored length on return.
    [[nodiscard]] virtual VekMsg* find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength);
    [[nodiscard]] virtual VekMsg* get(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    [[nodiscard]] virtual VekMsg* get(long n, void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    [[nodiscard]] virtual VekMsg* update(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);
    [[nodiscard]] virtual VekMsg* remove(const void* key, uint16_t keyLength);
    [[nodiscard]] virtual VekMsg* insert(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);

    // Starts the page store's transaction (write non-zero for writing),
    // with the marker and the recovery of QelBTreeOnDisk::start; the B-tree
    // is not started. The constructor calls it.
    [[nodiscard]] VekMsg* start(int write);
    // The first phase of close(): readies the B-tree and the page store, so
    // that the file holds the complete new state (a writer that dies after
    // it is rolled forward). Optional; close() runs it when it has not run.
    [[nodiscard]] VekMsg* ready();
    // Ends the list's life: readies (when ready() has not run) and commits
    // the transaction, removes the marker after a write transaction, and
    // deletes the B-tree and the page manager. The first failure is
    // returned; the file then keeps its interrupted transaction (and the
    // marker) for the next write start to recover. Later calls do nothing.
    [[nodiscard]] VekMsg* close();

    int mode() const { return mode_; }
    const VekString& fileName() const { return name_; }

private:
    [[nodiscard]] VekMsg* notOpen();

    QelPageManager* pm_ = nullptr;
    QelBTreeFile* tree_ = nullptr;
    int mode_;
    QelTransactionMarker marker_{kMarkerExtension};
    VekString name_;
};

#endif
