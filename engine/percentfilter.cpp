// The similar-document filter's producer.
#include "engine/percentfilter.h"

#include <string>

#include "engine/documentwords.h"
#include "engine/invertedfile.h"
#include "engine/searchcontext.h"

// Turns one document's words into a stream of dictionary postings, keeping those whose document
// count lies within bounds fixed at construction. The first nextTerm call opens the word iterator,
// which keeps its place between calls; each call then reads on until a word qualifies. The budget
// is stored one too high because nextTerm decrements before testing: a maximum of 3 gives 4, so
// three calls can yield a term and the fourth ends.
QelPercentFilterProducer::QelPercentFilterProducer(QelSearchContext* owner, int32_t document, int32_t maximumTerms)
    : QelTermProducer(owner), left_(maximumTerms < 0 ? 0 : maximumTerms + 1), document_(document) {
    const int64_t documents = owner ? owner->database().documentCount : 0;
    // Multiplied in 64 bits before dividing: 250 documents at a setting of 10 give 25, so a word
    // in 24 documents can pass and one in 25 cannot.
    const int64_t ceiling = documents * qelSettingNumber(360691) / 100;
    ceiling_ = ceiling < 1 ? 1 : ceiling > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ceiling);
    const int32_t floor = qelSettingNumber(360701);
    floor_ = floor < 2 ? 2 : floor;
}

QelPercentFilterProducer::~QelPercentFilterProducer() = default;

void QelPercentFilterProducer::describe(VekString& text) const { text += ("D_" + std::to_string(document_)).c_str(); }

QelQueryNode* QelPercentFilterProducer::nextTerm(QelBuffer& key, int32_t* more, VekMsg** status) {
    VekMsg* local = nullptr;
    if (!status) status = &local;
    *status = nullptr;
    if (more) *more = 1;
    key.clear();
    if (--left_ <= 0) {
        // Held at zero so that repeated calls after the end cannot count down further.
        left_ = 0;
        return nullptr;
    }
    QelInvertedFile* inv = owner_ ? owner_->invertedFile() : nullptr;
    if (!opened_) {
        // Set before the attempt, so a failed open is not retried; later calls find no iterator
        // and return null without an error.
        opened_ = true;
        QelDocumentWords* source = owner_ ? owner_->documentWords() : nullptr;
        if (!source) {
            VekString what;
            describe(what);
            *status = VekError(0x5e702, what.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
            return nullptr;
        }
        words_.reset(source->openDocument(document_, kQelExpandWordsMode, status));
        if (*status) {
            words_.reset();
            return nullptr;
        }
    }
    if (!words_ || !inv) return nullptr;
    for (;;) {
        const QelHit* hit = nullptr;
        const QelHitDetail* detail = nullptr;
        if ((*status = words_->next(token_, &hit, &detail)) != nullptr || !hit) {
            words_.reset();
            return nullptr;
        }
        int32_t documents = 0;
        if (inv->findTerm(token_, &documents)) continue;  // not in the dictionary
        // With a ceiling at or below the floor, as in very small collections, no word passes.
        if (documents >= ceiling_ || documents < floor_) continue;
        // Key and postings are both read from the entry findTerm has just located, so no other
        // lookup may come between.
        if (!key.append(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength())) {
            *status = VekError(kQelNoMemory, nullptr);
            return nullptr;
        }
        QelQueryNode* postings = inv->currentPostings(owner_, status);
        if (*status) {
            qelDropProducedNode(postings);
            return nullptr;
        }
        if (postings) return postings;
    }
}
