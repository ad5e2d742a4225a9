// QelPersistantLargeObject: a named map of byte keys (up to 255 bytes) to
// values of up to 65535 bytes, kept in a caller's page store.
//
// The map is a B-tree named by the object's name. A value of at most 100
// bytes is stored inline in the B-tree's data part; a longer one in an
// extent of the page file of its exact length (so in that length's size
// class), the data part then recording where (the record format is in
// storage/largeobject_record.h).
//
// All access goes through a QelPersistantLargeObjectTransaction, which
// brackets the B-tree's transaction inside the caller's page-store
// transaction: the caller starts the page manager's transaction, starts the
// large-object transaction, works, commits (or aborts) it, then readies and
// commits the page manager.
//
// The large object owns its B-tree; neither it nor its transactions can be
// copied. A transaction refers to the large object's B-tree and page
// manager and must be deleted before the large object.
#ifndef QEL_LARGEOBJECT_H
#define QEL_LARGEOBJECT_H

#include "qel25m.h"

#include <cstdint>

#include "qel/persistentmodes.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelBTreeFile;
class QelPageManager;
class QelPersistantLargeObjectTransaction;

class QEL_EXPORT QelPersistantLargeObject {
public:
    // The longest value that can be stored (its length is 16-bit).
    static constexpr unsigned long kMaxValueLength = 65535;
    // The longest value stored inline.
    static constexpr unsigned long kMaxInlineLength = 100;

    // Creates the B-tree named name in pm (inside a write transaction of
    // pm), nodes of nodeSize bytes.
    QelPersistantLargeObject(VekMsg*& result, const VekString& name, QelPageManager& pm,
                             uint16_t nodeSize, long nodeCacheBytes);
    // Opens it.
    QelPersistantLargeObject(VekMsg*& result, const VekString& name, QelPageManager& pm,
                             sMODEtag mode, long nodeCacheBytes);
    QelPersistantLargeObject(const QelPersistantLargeObject&) = delete;
    QelPersistantLargeObject& operator=(const QelPersistantLargeObject&) = delete;
    // Deletes the B-tree (which writes its dirty nodes).
    ~QelPersistantLargeObject();

    // A new transaction object (the caller deletes it); out is null and the
    // result 0x40020 when memory fails.
    [[nodiscard]] VekMsg* transaction(QelPersistantLargeObjectTransaction*& out);
    VekString name() const { return name_; }
    // The number of keys.
    long size();
    // 1 when the object has its B-tree.
    int isConsistant() const { return tree_ ? 1 : 0; }

private:
    QelBTreeFile* tree_ = nullptr;
    QelPageManager* pm_;
    VekString name_;
};

class QelPersistantLargeObjectTransaction {
public:
    // name: the large object's, for messages.
    QelPersistantLargeObjectTransaction(VekMsg*& result, QelBTreeFile& tree, QelPageManager& pm,
                                        const VekString& name = VekString());
    QelPersistantLargeObjectTransaction(const QelPersistantLargeObjectTransaction&) = delete;
    QelPersistantLargeObjectTransaction& operator=(const QelPersistantLargeObjectTransaction&) =
        delete;
    // Aborts the B-tree's transaction when still active.
    ~QelPersistantLargeObjectTransaction();

    // Starts the B-tree's transaction (mode non-zero for writing); refused
    // with "QelPageManager has no open transaction" outside a transaction
    // of the page manager.
    [[nodiscard]] VekMsg* start(sMODEtag mode, int reload);
    // Does nothing.
    [[nodiscard]] VekMsg* ready();
    // Readies the B-tree (its dirty pages and nodes reach the page store,
    // which the caller then readies and commits).
    [[nodiscard]] VekMsg* commit();
    [[nodiscard]] VekMsg* abort();

    long size();
    // 1 while the transaction is active.
    int isConsistant() const { return active_; }

    // Stores or replaces the value of a key. The new value is stored before
    // the old one's extent is released, so a failure leaves the old value.
    // Values longer than kMaxValueLength are refused.
    [[nodiscard]] VekMsg* put(const void* key, uint16_t keyLength, const void* value, unsigned long valueLength);
    // Reads the value of a key. valueLength holds the capacity of value on
    // entry and the value's length on return; a value longer than the
    // capacity copies nothing and gives 352274 (needed, capacity) with
    // valueLength set to the length needed. An absent key gives 352295 and
    // leaves valueLength untouched.
    [[nodiscard]] VekMsg* find(const void* key, uint16_t keyLength, void* value, uint16_t& valueLength);
    // The same, with the key's 0-based position in key order.
    [[nodiscard]] VekMsg* find(const void* key, uint16_t keyLength, void* value, uint16_t& valueLength,
                 long& ordinal);
    // Key and value of the n-th key (0-based). keyLength and valueLength
    // are in/out as for find.
    [[nodiscard]] VekMsg* getNth(long n, void* key, uint16_t& keyLength, void* value, uint16_t& valueLength);
    // Removes a key and releases its extent.
    [[nodiscard]] VekMsg* remove(const void* key, uint16_t keyLength);

private:
    [[nodiscard]] VekMsg* readValue(const unsigned char* record, uint16_t recordLength, void* value,
                      uint16_t& valueLength);
    [[nodiscard]] VekMsg* damaged();

    QelBTreeFile* tree_;
    QelPageManager* pm_;
    int write_ = 0;
    int active_ = 0;
    VekString name_;
};

#endif
