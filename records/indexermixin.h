// QelIndexerMixin: the indexer's interface as the views that feed it see
// it. The index-contents view (indexview.h) hands it a record's field
// texts; the buffered indexer of the engine implements it.
#ifndef QEL_RECORDS_INDEXERMIXIN_H
#define QEL_RECORDS_INDEXERMIXIN_H

#include <cstdint>

#include "qel/textbuffer.h"
#include "qel/vekerror.h"

// The exported interface of an indexer.
class QelIndexerMixin {
public:
    QelIndexerMixin(const QelIndexerMixin&) {}
    QelIndexerMixin& operator=(const QelIndexerMixin&) { return *this; }
    virtual ~QelIndexerMixin() = default;

    long recordsProcessed() { return recordsAdded() + recordsRemoved(); }

    virtual long wordsAdded() = 0;
    virtual long wordsRemoved() = 0;
    virtual long recordsAdded() = 0;
    virtual long recordsRemoved() = 0;
    // Takes words from the text's cursor on and adds one posting each;
    // leaves the cursor after what it took (with atEnd 0 a word touching the
    // end of the text is left for the next piece). The number of words, or
    // -1 (the failure was reported as a warning).
    virtual long addText(uint32_t document, uint16_t field, int remove, int atEnd,
                         QelTextBuffer& text) = 0;
    [[nodiscard]] virtual VekMsg* addNumber(long value, uint32_t document, uint16_t field,
                                            int remove) = 0;
    [[nodiscard]] virtual VekMsg* recordAdded(long wordCount, uint32_t document) = 0;
    [[nodiscard]] virtual VekMsg* recordRemoved(uint32_t document) = 0;
    // Brings everything buffered into the inverted file.
    [[nodiscard]] virtual VekMsg* process() = 0;
    [[nodiscard]] virtual VekMsg* beginRecord(long expectedSize) = 0;
    [[nodiscard]] virtual VekMsg* endRecord() = 0;

protected:
    QelIndexerMixin() = default;
};

#endif
