// Views of a record: the reference-counted base every view shares, the five
// protocol mixins, the protocol and policy names, and the base of record
// readers.
//
// Every mixin derives virtually from QelViewableMixin, so an object that
// serves several protocols has one reference count. A new view has one
// reference, its creator's; a view made over another takes over one
// reference to it and gives it back when it is destroyed.
#ifndef QEL_RECORDS_VIEWS_H
#define QEL_RECORDS_VIEWS_H

#include "qel/qelobject.h"

class QelEncrypter;
class QelRecordKeys;
class QelTextBuffer;

// Protocol names.
inline constexpr const char kQelRecordProtocol[] = "QEL_RECORD_PROTOCOL";
inline constexpr const char kQelVekRecordProtocol[] = "QEL_VEK_RECORD_PROTOCOL";
inline constexpr const char kQelTextLinesProtocol[] = "QEL_TEXT_LINES_PROTOCOL";
inline constexpr const char kQelIndexProtocol[] = "QEL_INDEX_PROTOCOL";
inline constexpr const char kQelBlobProtocol[] = "QEL_BLOB_PROTOCOL";
// Policy names.
inline constexpr const char kQelRecordPolicy[] = "QEL_RECORD_POLICY";
inline constexpr const char kQelAsciiPolicy[] = "QEL_ASCII_POL";
inline constexpr const char kQelRawDataPolicy[] = "QEL_RAWDATA_POL";
inline constexpr const char kQelDisplayPolicy[] = "QEL_DISP_POL";
inline constexpr const char kQelExpandPolicy[] = "QEL_EXPAND_POL";
inline constexpr const char kQelHyperPolicy[] = "QEL_HYPER_POL";
inline constexpr const char kQelIndexPolicy[] = "QEL_INDEX_POL";
inline constexpr const char kQelTitlePolicy[] = "QEL_TITLE_POL";
// Limits kept by every name: protocol, policy, one pair line.
inline constexpr long kQelProtocolMax = 99;
inline constexpr long kQelPolicyMax = 299;
inline constexpr long kQelPairMax = 199;

class QEL_EXPORT QelViewableMixin {
public:
    // This view with one reference added when it serves exactly the pair
    // itself; else null and no reference.
    virtual QelViewableMixin* asProtocol(const char* protocol, const char* policy) = 0;
    // The pairs "protocol/policy" the view serves, one per line.
    virtual const char* getProtocolPolicyPairs() = 0;
    // The view's own mixin part for the protocol (exact name), or null; no
    // reference is added.
    virtual void* protocolInterface(const char* protocol) = 0;
    virtual void* dbhandle() = 0;
    virtual long docid() = 0;

    int link() {
        ++refCount_;
        return 1;
    }
    // Destroys the view when the count drops to 0 or below.
    int unlink() {
        if (--refCount_ <= 0) delete this;
        return 1;
    }
    long refCount() const { return refCount_; }

protected:
    QelViewableMixin() = default;
    QelViewableMixin(const QelViewableMixin&) : refCount_(1) {}
    QelViewableMixin& operator=(const QelViewableMixin&) { return *this; }
    virtual ~QelViewableMixin() = default;

private:
    long refCount_ = 1;
};

class QEL_EXPORT QelRecordMixin : public virtual QelViewableMixin {
public:
    // The record's four keys: 1, or 0 (keys then undefined).
    virtual int storageKeys(QelRecordKeys& keys) = 0;
    virtual int remove() = 0;
    virtual int isEncrypted() = 0;
    virtual int encrypt(QelEncrypter* enc) = 0;
    virtual int decrypt(QelEncrypter* enc) = 0;

protected:
    QelRecordMixin() = default;
    ~QelRecordMixin() override = default;
};

class QEL_EXPORT QelVekRecordMixin : public virtual QelViewableMixin {
public:
    // The next piece of text into buf (at most its capacity; cursor 0,
    // length the count); field and offset are the caller's position, both 0
    // before the first call. The count, 0 at the end, negative on failure.
    virtual long readText(QelTextBuffer& buf, long& field, long& offset) = 0;
    virtual long textLength(long hint) = 0;
    virtual long textLength() = 0;
    virtual int hardCr() = 0;
    virtual long width() = 0;

protected:
    QelVekRecordMixin() = default;
    ~QelVekRecordMixin() override = default;
};

class QEL_EXPORT QelTextLinesMixin : public virtual QelViewableMixin {
public:
    virtual int reset() = 0;
    virtual int allFields() = 0;
    // The next line; its field number, 0 at the end, negative on failure.
    virtual long readLine(QelTextBuffer& out) = 0;
    // origin 0 from the first line, 1 from the current one, 2 back from the
    // end; the line reached (from 0) or -1.
    virtual long seekLine(long origin, long offset) = 0;
    virtual long tellLine() = 0;
    virtual int seekField(long field) = 0;
    virtual long nextField() = 0;
    virtual long numFieldLines(long field) = 0;
    virtual long numLines() = 0;
    virtual long textLength(long hint) = 0;
    virtual long textLength() = 0;
    virtual long tellField() = 0;
    virtual long tellByte() = 0;
    virtual int hardCr() = 0;
    virtual long width() = 0;
    virtual int setWidth(long n) = 0;
    virtual int showLabels(int show) = 0;

protected:
    QelTextLinesMixin() = default;
    ~QelTextLinesMixin() override = default;
};

class QEL_EXPORT QelIndexContentsMixin : public virtual QelViewableMixin {
public:
    virtual int indexContents(long document, void* indexer, long mode) = 0;

protected:
    QelIndexContentsMixin() = default;
    ~QelIndexContentsMixin() override = default;
};

class QEL_EXPORT QelBlobMixin : public virtual QelViewableMixin {
public:
    virtual long readRaw(QelTextBuffer& buf, long offset) = 0;
    virtual long rawSize() = 0;

protected:
    QelBlobMixin() = default;
    ~QelBlobMixin() override = default;
};

// The base of record readers: the record, record-text and raw-data
// protocols, with defaults for the optional operations.
class QEL_EXPORT QelAbstractRCAReader : public QelObject,
                             public virtual QelViewableMixin,
                             public QelRecordMixin,
                             public QelVekRecordMixin,
                             public QelBlobMixin {
public:
    void* dbhandle() override { return dbhandle_; }
    long docid() override { return docid_; }
    int remove() override { return 1; }
    int isEncrypted() override { return 0; }
    int encrypt(QelEncrypter*) override { return 1; }
    int decrypt(QelEncrypter*) override { return 1; }
    int hardCr() override { return 1; }
    long width() override { return 256; }

protected:
    QelAbstractRCAReader(QelErrorHandler* eh, void* dbhandle, long docid)
        : QelObject(eh), docid_(docid), dbhandle_(dbhandle) {}
    ~QelAbstractRCAReader() override = default;

private:
    long docid_;
    void* dbhandle_;
};

// The text-lines part of a view (null when it serves none).
inline QelTextLinesMixin* qelTextLinesOf(QelViewableMixin* v) {
    return v ? static_cast<QelTextLinesMixin*>(v->protocolInterface(kQelTextLinesProtocol)) : nullptr;
}
inline QelVekRecordMixin* qelVekRecordOf(QelViewableMixin* v) {
    return v ? static_cast<QelVekRecordMixin*>(v->protocolInterface(kQelVekRecordProtocol)) : nullptr;
}
inline QelBlobMixin* qelBlobOf(QelViewableMixin* v) {
    return v ? static_cast<QelBlobMixin*>(v->protocolInterface(kQelBlobProtocol)) : nullptr;
}
inline QelRecordMixin* qelRecordOf(QelViewableMixin* v) {
    return v ? static_cast<QelRecordMixin*>(v->protocolInterface(kQelRecordProtocol)) : nullptr;
}

#endif
