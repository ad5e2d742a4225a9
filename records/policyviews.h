// Text-lines views that pass on only the lines of the fields their policy
// selects: display and expand (attribute D), hypertext (H, non-blank lines
// within a scan limit), indexable (fields without N) and summary (T, within
// three limits). Field attributes are read from the database's field table.
#ifndef QEL_RECORDS_POLICYVIEWS_H
#define QEL_RECORDS_POLICYVIEWS_H

#include <vector>

#include "records/linecheckpoints.h"
#include "records/views.h"

class QelDisplayLinesView : public QelObject, public virtual QelViewableMixin, public QelTextLinesMixin {
public:
    static constexpr const char* kPairs = "QEL_TEXT_LINES_PROTOCOL/QEL_DISP_POL";

    // Stands on base (one reference taken over when the factory hands the
    // view out); created() 0 when base serves no text lines or the start
    // failed.
    QelDisplayLinesView(QelErrorHandler* eh, QelViewableMixin* base);
    ~QelDisplayLinesView() override;
    // The factory's failure path: the reference to base stays with the
    // caller.
    void releaseBase() { base_ = nullptr; }

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override;
    const char* getProtocolPolicyPairs() override { return pairs(); }
    void* protocolInterface(const char* protocol) override;
    void* dbhandle() override;
    long docid() override;

    int reset() override;
    int allFields() override {
        pass_ = 1;
        return 1;
    }
    long readLine(QelTextBuffer& out) override;
    long seekLine(long origin, long offset) override;
    long tellLine() override { return pass_ ? source_->tellLine() : line_; }
    int seekField(long field) override;
    long nextField() override;
    long numFieldLines(long field) override { return isFieldSelected(field) ? source_->numFieldLines(field) : 0; }
    long numLines() override { return pass_ || total_ == -1 ? source_->numLines() : total_; }
    long textLength(long hint) override { return source_->textLength(hint); }
    long textLength() override { return source_->textLength(); }
    long tellField() override { return pass_ ? source_->tellField() : field_; }
    long tellByte() override { return source_->tellByte(); }
    int hardCr() override { return source_->hardCr(); }
    long width() override { return source_->width(); }
    int setWidth(long n) override { return source_->setWidth(n) ? reset() : 1; }
    int showLabels(int show) override { return source_->showLabels(show); }

    int passing() const { return pass_; }

protected:
    virtual const char* pairs() const { return kPairs; }
    virtual void selectFields();
    virtual int rewindSource();
    virtual int isFieldSelected(long field);
    virtual int fieldQualifies(long field);
    // Strips white space from the line's start: true when text is left.
    int stripLeadingBlanks(QelTextBuffer& line);
    long readSelected(QelTextBuffer& out);

    QelViewableMixin* base_ = nullptr;
    QelTextLinesMixin* source_ = nullptr;
    std::vector<unsigned char> flags_;
    int flagsMade_ = 0;
    long total_ = -1;
    int pass_ = 0;
    long line_ = 0;
    long field_ = 0;
    long scanned_ = 0;
    long perField_ = 0;
    long setting1_ = 0, setting2_ = 0, setting3_ = 0;

private:
    void initialCheckpoint();
    void insertCheckpoint(long line, long field, long fieldStart, long sourceLine);
    const QelLineCheckpoint* newestAtOrBefore(long target) const;
    void useCheckpoint(const QelLineCheckpoint& c);

    std::vector<QelLineCheckpoint> checkpoints_;  // the newest last
};

class QelExpandLinesView : public QelDisplayLinesView {
public:
    using QelDisplayLinesView::QelDisplayLinesView;
};

class QelHypertextLinesView : public QelDisplayLinesView {
public:
    static constexpr const char* kPairs = "QEL_TEXT_LINES_PROTOCOL/QEL_HYPER_POL";
    QelHypertextLinesView(QelErrorHandler* eh, QelViewableMixin* base);
    long readLine(QelTextBuffer& out) override;

protected:
    const char* pairs() const override { return kPairs; }
    int fieldQualifies(long field) override;
    // Never passes the source's lines on: even when every field holds
    // references, blank lines are left out and the scan limit holds, so
    // positions and field steps count this view's own lines.
    void selectFields() override;
};

class QelIndexableLinesView : public QelDisplayLinesView {
public:
    static constexpr const char* kPairs = "QEL_TEXT_LINES_PROTOCOL/QEL_INDEX_POL";
    QelIndexableLinesView(QelErrorHandler* eh, QelViewableMixin* base);

protected:
    const char* pairs() const override { return kPairs; }
    int fieldQualifies(long field) override;
};

class QelSummaryLinesView : public QelDisplayLinesView {
public:
    static constexpr const char* kPairs = "QEL_TEXT_LINES_PROTOCOL/QEL_TITLE_POL";
    QelSummaryLinesView(QelErrorHandler* eh, QelViewableMixin* base);
    long readLine(QelTextBuffer& out) override;

protected:
    const char* pairs() const override { return kPairs; }
    int fieldQualifies(long field) override;
};

#endif
