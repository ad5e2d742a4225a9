// QelOrdrdListFile: stepping through the records by position.
#include "storage/orderedlist.h"

#include "storage/btreefile.h"
#include "qel/vekstring.h"
#include "storage/recordformat.h"

// Moves by B-tree entries, not by adding delta to n, so unused numbers are skipped: with records
// 3, 7 and 9, delta 1 from 3 gives 7 and delta 2 gives 9.
int QelOrdrdListFile::stepFrom(long n, long delta, long& result) {
    if (transactionMode() == 1 && !flush()) {
        internal(2428, {fileName()});
        return 0;
    }
    // Reading record n puts the B-tree's cursor on it.
    uint16_t length = 0;
    if (!read(n, recordBuffer(), length)) {
        internal(2429, {decimal(n).c_str(), fileName()});
        return 0;
    }
    QelBTreeFile* bt = btree();
    if (delta != 0) {
        // Running past the last entry is how a forward walk ends, so that condition alone returns
        // 0 unreported.
        if (VekMsg* m = bt->seek(delta, 1)) {
            if (!qelrecord::carries(m, kQelNodesAtEnd)) trouble(m);
            return 0;
        }
    }
    unsigned char key[qelrecord::kMaxRecord + 1];
    unsigned char data[qelrecord::kMaxRecord + 1];
    uint16_t keyLength = qelrecord::kMaxRecord, dataLength = qelrecord::kMaxRecord;
    VekMsg* m = bt->current(key, keyLength, data, dataLength);
    // The key under the cursor holds the record number; -1 sends a failed read down the same path
    // as a key that decodes negative.
    long reached = m ? -1 : qelrecord::decodeKey(key, keyLength);
    if (reached < 0) {
        trouble(m);
        internal(2430, {decimal(delta).c_str(), decimal(n).c_str(), fileName()});
        return 0;
    }
    result = reached;
    return 1;
}
