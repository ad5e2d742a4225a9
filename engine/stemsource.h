// QelStemTermSource: the dictionary terms that the language system reduces
// to the same stem as a query word (kind 88). The word is stemmed once; the
// scan covers only the terms that share the stem's leading characters (the
// stem less its last character, which stemmers tend to vary), and a term is
// accepted when its own stem is the word's.
#ifndef QEL_ENGINE_STEMSOURCE_H
#define QEL_ENGINE_STEMSOURCE_H

#include <cstdint>

#include "engine/termkeys.h"
#include "engine/termsource.h"
#include "language/languagesystem.h"

class QelStemTermSource : public QelTermSource {
public:
    // The stem and the scan's prefix of the word; a failure of the language
    // system leaves the word itself as stem and prefix (in *status when
    // given).
    QelStemTermSource(const QelLanguageSystem* ls, const QelTextBuffer& word,
                      VekMsg** status = nullptr);

    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // The key of the prefix.
    void startKey(QelBuffer& key) const override { key = start_; }
    // The stem, then "+".
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelSourceStem; }

    const QelTextBuffer& stem() const { return stem_; }
    const QelTextBuffer& prefix() const { return prefix_; }
    int32_t prefixLength() const { return prefixLength_; }

private:
    // The token's stem when the language system stems it, else its text.
    [[nodiscard]] VekMsg* stemOf(const QelTextBuffer& word, QelTextBuffer& out, bool& stemmed) const;
    [[nodiscard]] VekMsg* setUp(const QelTextBuffer& word);

    QelLanguageKeys adapter_;
    const QelLanguageSystem* ls_;
    QelTextBuffer stem_;
    QelTextBuffer prefix_;
    int32_t prefixLength_ = 0;
    QelBuffer start_;
};

#endif
