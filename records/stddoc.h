// QelStddoc: a record of a tagged-text file. A record starts at its offset
// and runs to its separator line ("-" name "-", the name being system
// string 29) or the end of the file; a line starting with "-" field "-"
// starts that field's text. The record serves its text as numbered lines
// and as pieces for readers, and its bytes raw. Files are shared by all
// records through a process-wide pool.
#ifndef QEL_RECORDS_STDDOC_H
#define QEL_RECORDS_STDDOC_H

#include <string>
#include <vector>

#include "qel/textbuffer.h"
#include "records/recordkeys.h"
#include "records/views.h"

class QelEncrypter;
class QelTextFilePool;
class VekTextFile;
struct QelStddocDbEntry;

struct QelStddocLineMark {
    long field;
    long line;      // the line counter of the line (from 1)
    long position;  // file offset of its first byte
    long offset;    // its offset inside its field's text
};

class QelStddoc : public QelObject,
                  public virtual QelViewableMixin,
                  public QelRecordMixin,
                  public QelVekRecordMixin,
                  public QelBlobMixin,
                  public QelTextLinesMixin {
public:
    static constexpr const char* kPairs =
        "QEL_RECORD_PROTOCOL/QEL_ASCII_POL\nQEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL\n"
        "QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL\nQEL_BLOB_PROTOCOL/QEL_RAWDATA_POL";

    QelStddoc(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid, QelEncrypter* enc);
    ~QelStddoc() override;

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override;
    const char* getProtocolPolicyPairs() override { return kPairs; }
    void* protocolInterface(const char* protocol) override;
    void* dbhandle() override { return db_; }
    long docid() override { return docid_; }

    int storageKeys(QelRecordKeys& keys) override;
    int remove() override;
    int isEncrypted() override { return enc_ != nullptr; }
    int encrypt(QelEncrypter*) override { return 1; }
    int decrypt(QelEncrypter*) override { return 1; }

    long readText(QelTextBuffer& buf, long& field, long& offset) override;
    long textLength(long) override { return -1; }
    long textLength() override { return length_; }
    int hardCr() override { return 1; }
    long width() override { return 256; }

    long readRaw(QelTextBuffer& buf, long offset) override;
    long rawSize() override;

    int reset() override { return 1; }
    int allFields() override { return 1; }
    long readLine(QelTextBuffer& out) override;
    long seekLine(long origin, long offset) override;
    long tellLine() override { return lineCounter_ - 1; }
    int seekField(long field) override;
    long nextField() override { return -1; }
    long numFieldLines(long) override { return -1; }
    long numLines() override;
    long tellField() override { return field_; }
    long tellByte() override { return position_ - start_; }
    int setWidth(long) override { return 1; }
    int showLabels(int n) override {
        showLabels_ = n;
        return 1;
    }

    long policyVariant() const { return variant_; }
    long marks() const { return static_cast<long>(marks_.size()); }

private:
    struct State {
        long position, lineCounter, field, fieldOffset;
        int ended;
    };
    State state() const { return {position_, lineCounter_, field_, fieldOffset_, ended_}; }
    void setState(const State& s);
    int openRecordFile();
    // One line at the offset into dst (at most size - 1 bytes, NUL-ended):
    // the bytes, or -1 at the end of the file, -2 on another failure
    // (reported), -3 when it cannot be decrypted.
    long fileLine(long at, char* dst, long size, long& next);
    long classify(const char* line, long n, long& tagLength) const;
    void addMark(const QelStddocLineMark& m);
    long readChunk(QelTextBuffer& buf, long& field, long& offset);
    long readFieldText(QelTextBuffer& buf, long& field, long& offset);
    int seekFile(long at);

    QelStddocDbEntry* entry_ = nullptr;
    VekTextFile* file_ = nullptr;
    void* db_;
    long docid_;
    long position_ = 0;
    long lineCounter_ = 1;
    long field_ = 1;
    long fieldOffset_ = 0;
    long total_ = -1;
    int ended_ = 0;
    int showLabels_ = 0;
    QelTextBuffer lineBuffer_;
    State saved_{0, 1, 1, 0, 0};
    char container_[QelRecordKeys::kContainerSize + 1];
    char separator_[20];
    long separatorLength_ = 0;
    long variant_ = 0;
    QelEncrypter* enc_;
    long start_ = 0;
    long length_ = -1;
    std::string pending_;
    long pendingTag_ = 0;
    long pendingField_ = 0;
    std::vector<QelStddocLineMark> marks_;
    QelStddocLineMark first_{1, 1, 0, 0};
    int counted_ = 0;  // the open count of the entry includes this record
};

// The open-file cache, for tests: 1 when it exists, and the number of
// database entries in it.
int qelStddocCacheExists();
long qelStddocCacheEntries();

#endif
