// QelTextLinesTransducer: the text of a record-text view as numbered lines.
// A line is the bytes up to and including the next line feed, or width - 1
// bytes when none comes first, or the rest of the text at its end; it
// carries the field number the record reported for its text. Checkpoints
// every 50 lines keep backward seeks short.
#ifndef QEL_RECORDS_TRANSDUCER_H
#define QEL_RECORDS_TRANSDUCER_H

#include <vector>

#include "qel/textbuffer.h"
#include "records/linecheckpoints.h"
#include "records/views.h"

class QelTextLinesTransducer : public QelObject, public virtual QelViewableMixin, public QelTextLinesMixin {
public:
    static constexpr const char* kPairs = "QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL";

    // Stands on base, taking over one reference to it once made
    // (created() 1); a failed construction leaves the reference with the
    // caller.
    QelTextLinesTransducer(QelErrorHandler* eh, QelViewableMixin* base);
    ~QelTextLinesTransducer() override;

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override;
    const char* getProtocolPolicyPairs() override { return kPairs; }
    void* protocolInterface(const char* protocol) override;
    void* dbhandle() override;
    long docid() override;

    int reset() override;
    int allFields() override { return 1; }
    long readLine(QelTextBuffer& out) override;
    long seekLine(long origin, long offset) override;
    long tellLine() override { return line_; }
    int seekField(long field) override;
    long nextField() override;
    long numFieldLines(long) override { return numLines(); }
    long numLines() override;
    long textLength(long hint) override { return source_->textLength(hint); }
    long textLength() override { return source_->textLength(); }
    long tellField() override { return field_; }
    long tellByte() override { return extra_; }
    int hardCr() override { return 1; }
    long width() override { return width_; }
    int setWidth(long n) override;
    int showLabels(int) override { return 1; }

    long checkpointCount() const { return static_cast<long>(checkpoints_.size()); }

private:
    long readBytes(QelTextBuffer& out);
    long readWide(QelTextBuffer& out);
    int refill();
    void restore(const QelLineCheckpoint& c);

    QelViewableMixin* base_ = nullptr;
    QelVekRecordMixin* source_ = nullptr;
    long width_ = 256;
    QelTextBuffer buffer_;
    long sourceOffset_ = 0;
    long line_ = 0;
    long field_ = 0;
    long extra_ = 0;
    long total_ = -1;
    int wide_ = 0;
    int ended_ = 0;  // the record answered the end since the last reset or seek
    std::vector<QelLineCheckpoint> checkpoints_;  // ascending by line; the newest is the last
};

#endif
