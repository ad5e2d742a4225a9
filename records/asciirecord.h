// QelAsciiRecord: a plain text file, or a stretch of one, as a record. Its
// text turns byte 0 and unflagged upper-half bytes into blanks; its raw
// bytes come unchanged.
#ifndef QEL_RECORDS_ASCIIRECORD_H
#define QEL_RECORDS_ASCIIRECORD_H

#include "records/recordkeys.h"
#include "records/views.h"

class VekAbsBinaryFile;

class QelAsciiRecord : public QelAbstractRCAReader {
public:
    static constexpr const char* kPairs =
        "QEL_RECORD_PROTOCOL/QEL_ASCII_POL\nQEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL\n"
        "QEL_BLOB_PROTOCOL/QEL_RAWDATA_POL";

    // Opens the file; created() is 0 when it cannot be opened (after 4291 or
    // 4185).
    QelAsciiRecord(QelErrorHandler* eh, void* db, long docid, const QelRecordKeys& keys);
    ~QelAsciiRecord() override;

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override;
    const char* getProtocolPolicyPairs() override { return kPairs; }
    void* protocolInterface(const char* protocol) override;
    int storageKeys(QelRecordKeys& keys) override;
    long readText(QelTextBuffer& buf, long& field, long& offset) override;
    long textLength(long) override { return textLength(); }
    long textLength() override;
    int hardCr() override { return 0; }
    long readRaw(QelTextBuffer& buf, long offset) override;
    long rawSize() override;

    int open();
    int isOpen() const { return file_ != nullptr; }
    int close();
    // Reads of the file made so far, for tests.
    long fileReads() const { return reads_; }

private:
    char fileName_[QelRecordKeys::kContainerSize + 1];
    VekAbsBinaryFile* file_ = nullptr;
    long start_ = 0;
    long length_ = 0;
    long reads_ = 0;
};

#endif
