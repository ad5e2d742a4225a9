// QelPercentFilterProducer: the term producer (kind 44) behind "like n", the
// documents that share the discriminating words of document n. It reads
// document n's words (documentwords.h) and hands out, one by one, the
// postings of those found in the dictionary in at least the floor and in
// fewer than the ceiling of documents; a word read several times is handed
// out each time.
//
//   ceiling  document count x schema value 360691 / 100, at least 1
//   floor    schema value 360701, at least 2
#ifndef QEL_ENGINE_PERCENTFILTER_H
#define QEL_ENGINE_PERCENTFILTER_H

#include <cstdint>
#include <memory>

#include "engine/termproducer.h"
#include "qel/textbuffer.h"

class QelHitTokenIterator;

class QelPercentFilterProducer : public QelTermProducer {
public:
    // At most maximumTerms terms of the document; the thresholds from the
    // settings and the context's document count.
    QelPercentFilterProducer(QelSearchContext* owner, int32_t document, int32_t maximumTerms);
    ~QelPercentFilterProducer() override;

    // The next qualifying word's key and postings, or null at the end. The
    // first call opens the document: a number that names no document (or
    // a database without the document seam) fails in *status.
    QelQueryNode* nextTerm(QelBuffer& key, int32_t* more, VekMsg** status) override;
    // "D_" and the document number.
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelProducerPercentFilter; }

    int32_t ceiling() const { return ceiling_; }
    int32_t floor() const { return floor_; }

private:
    std::unique_ptr<QelHitTokenIterator> words_;
    bool opened_ = false;
    int32_t ceiling_ = 1;
    int32_t floor_ = 2;
    int32_t left_;
    int32_t document_;
    QelTextBuffer token_{64};
};

#endif
