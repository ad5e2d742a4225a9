// QelIndexFieldsView: how a record's text reaches the indexer. Stacked on a
// record's record-text part, it reads the whole text piece by piece and
// hands the text of every indexed field to the indexer's addText with the
// document and field numbers. A word that a piece cuts in two is left
// untaken by the indexer (at end 0) and given again in front of the
// field's next piece; a field's last text goes with at end 1.
//
// Two buffers of 8192 bytes: a piece is read into one and handed over from
// the other; they are exchanged instead of copied whenever no unfinished
// word has to be carried.
#ifndef QEL_RECORDS_INDEXVIEW_H
#define QEL_RECORDS_INDEXVIEW_H

#include "qel/textbuffer.h"
#include "records/views.h"

class QelIndexFieldsView : public QelObject, public virtual QelViewableMixin, public QelIndexContentsMixin {
public:
    static constexpr const char* kPairs = "QEL_INDEX_PROTOCOL/QEL_INDEX_POL";
    static constexpr long kPieceBytes = 8192;

    // Stands on base, taking over one reference to it once made
    // (created() 1). Failures: 4228 the base serves no record text, 4226
    // the record has no database.
    QelIndexFieldsView(QelErrorHandler* eh, QelViewableMixin* base);
    ~QelIndexFieldsView() override;

    const char* className() const { return "QelObject"; }
    int refreshIndexedFlags();
    int isIndexedField(long field) const;

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override;
    const char* getProtocolPolicyPairs() override { return kPairs; }
    void* protocolInterface(const char* protocol) override;
    void* dbhandle() override;
    long docid() override;

    // indexer: a QelIndexerMixin*. 1 when the whole text was handed over,
    // -1 on a failure (what the indexer took before stays taken).
    int indexContents(long document, void* indexer, long mode) override;

private:
    QelViewableMixin* base_ = nullptr;
    QelVekRecordMixin* source_ = nullptr;
    const signed char* flags_ = nullptr;
    long fieldCount_ = 0;
    QelTextBuffer read_;
    QelTextBuffer carry_;
};

const char* indexFieldsPairs();
QelViewableMixin* indexFieldsCreate(QelErrorHandler* eh, const char* protocol, const char* policy,
                                    QelViewableMixin* on);

#endif
