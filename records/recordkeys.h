// QelRecordKeys: the four storage keys that name a record (which class reads
// it, its application, its container and its place in the container), and
// their exchange with the C record sSTORAGEKEYtag of the handler interface.
//
// Invariant: the bytes of a key beyond its length are zero, so a text key
// shorter than its field is also a zero-terminated string. A length of 0
// means that the key is not given.
#ifndef QEL_RECORDS_RECORDKEYS_H
#define QEL_RECORDS_RECORDKEYS_H

#include <cstdint>

#include "qel/qelobject.h"
#include "qel25m.h"

class QEL_EXPORT QelRecordKeys : public QelObject {
public:
    static constexpr long kClassSize = 100;
    static constexpr long kAppSize = 100;
    static constexpr long kContainerSize = 240;
    static constexpr long kRecordSize = 232;

    explicit QelRecordKeys(QelErrorHandler* eh);
    QelRecordKeys(const QelRecordKeys& other);
    QelRecordKeys& operator=(const QelRecordKeys& other);
    ~QelRecordKeys() override = default;

    // Zero-fills the four keys and sets their lengths to 0.
    void reset();
    // Zero-fill the key's field, copy n bytes into it and keep n as its
    // length: 1. A negative n, one above the field's size, or a null source
    // with n above 0 is refused (0) and the key is left as it was.
    int setClass(const char* bytes, long n);
    int setApp(const char* bytes, long n);
    int setCntnr(const char* bytes, long n);
    int setRec(const char* bytes, long n);

    // From a client's record: the lengths are checked first; any negative or
    // above its field's size refuses the whole record (0, the keys
    // unchanged). Else the keys are reset and each key takes as many bytes
    // as its length says: 1.
    int set(const sSTORAGEKEYtag& k);
    // Copies the whole fields (with their zero fill) and the lengths.
    sSTORAGEKEYtag& get(sSTORAGEKEYtag& k) const;

    char classKey[kClassSize];
    char appKey[kAppSize];
    char containerKey[kContainerSize];
    char recordKey[kRecordSize];
    int32_t classLength = 0;
    int32_t appLength = 0;
    int32_t containerLength = 0;
    int32_t recordLength = 0;
};

// The 8-byte record key of the built-in readers: start and length, each a
// big-endian 32-bit number.
void qelPutRecordRange(char* key, uint32_t start, uint32_t length);
void qelGetRecordRange(const char* key, long keyLength, uint32_t& start, uint32_t& length);

#endif
