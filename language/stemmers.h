// The stemmer subcomponents a language-system frame calls for each token
// when stemming is asked for, and their components:
//
//   instance              rules                subprotocol  stored after the component spec
//   QelStemPorter         QelPorterEnglish     348184       nothing
//   QelStemItalian        QelItalianStemmer    348185       4-byte length 256, the 256-byte map
//   QelStemCircleNoetics  QelCNSMorphology     348183       4-byte length n, the n image bytes
//   QelGermanStemmer      QelStemPorterGerman  348186       nothing
//
// The English and German suffix texts (and the German vowels) are passed
// through the owning language system's canonizer when the stemmer is made
// or restored, so they compare with canonized words. The Italian and
// morphology stemmers canonize each stem afterwards.
//
// Definition entries (protocol "stemmer", then the subprotocol's list):
//   stemmer = (porter)                 stemmer = (german)
//   stemmer = (italian)                the plain upper-case map
//   stemmer = (italian accents)        the built-in accent-folding map (344155)
//   stemmer = (italian "file.map")     a byte-map file on the definition path
//   stemmer = (morphology french)      the image "french.cns" on the path
// Each stems a token once: a token shorter than the stemmer's minimum (3
// bytes; German 4) is only flagged stemmed, and a token already flagged
// stemmed is left as it is.
#ifndef QEL_LANGUAGE_STEMMERS_H
#define QEL_LANGUAGE_STEMMERS_H

#include "language/cnsmorphology.h"
#include "language/germanstemmer.h"
#include "language/italianstemmer.h"
#include "language/porterenglish.h"
#include "language/subcomponents.h"
#include "language/token.h"

// The identity and fixed answers the four stemmers share.
class QelStemmerPiece : public QelStemmer {
public:
    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return baseTestCompatibility(other);
    }
    [[nodiscard]] VekMsg* locale(VekString& language, VekString& country,
                                 VekString& variant) const override;
    unsigned short minBytesPerCharacter() const override { return 1; }
    unsigned short maxBytesPerCharacter() const override { return 1; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    [[nodiscard]] VekMsg* forkInitialize() override { return nullptr; }
    long minStemmableLength() const override { return 3; }
    // The language system that made or restored the stemmer (not owned).
    const QelLanguageSystem* langsys() const { return owner_; }

protected:
    // The identity of the component (name, info, subprotocol as message
    // texts, version 1.0) and the three locale texts (0: empty).
    QelStemmerPiece(VekMsg*& err, long name, long info, long subProtocol, long locale1,
                    long locale2, long locale3);
    // Reads the stored component spec over the identity: 344110 when cut short.
    [[nodiscard]] VekMsg* restoreSpec(QelInteropBuffer& in);
    // out = in, made private.
    [[nodiscard]] static VekMsg* privateCopy(const QelToken& in, QelToken& out);
    // The owner's canonizer over the whole text, from its first byte.
    [[nodiscard]] VekMsg* canonizeText(QelTextBuffer& text) const;

    const QelLanguageSystem* owner_ = nullptr;
    long locale_[3];
};

class QelStemPorter : public QelStemmerPiece {
public:
    explicit QelStemPorter(VekMsg*& err);
    const char* className() const override { return "QelStemPorter"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override { return spec_.storeOn(out); }
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;
    const QelPorterEnglish& rules() const { return porter_; }

private:
    [[nodiscard]] VekMsg* canonizeSuffixes();

    QelPorterEnglish porter_;
};

class QelGermanStemmer : public QelStemmerPiece {
public:
    explicit QelGermanStemmer(VekMsg*& err);
    const char* className() const override { return "QelGermanStemmer"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override { return spec_.storeOn(out); }
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    long minStemmableLength() const override { return QelStemPorterGerman::minStemmableLength(); }
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;

private:
    [[nodiscard]] VekMsg* canonizeSuffixes();

    QelStemPorterGerman german_;
};

class QelStemItalian : public QelStemmerPiece {
public:
    explicit QelStemItalian(VekMsg*& err);
    const char* className() const override { return "QelStemItalian"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize() + italian_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;
    const QelItalianStemmer& rules() const { return italian_; }

private:
    // The cascade changes the stemmer's work buffer only.
    mutable QelItalianStemmer italian_;
};

class QelStemCircleNoetics : public QelStemmerPiece {
public:
    explicit QelStemCircleNoetics(VekMsg*& err);
    const char* className() const override { return "QelStemCircleNoetics"; }
    // The language is the entry's first option, lower-cased: none gives
    // 344245 with the entry's key.
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize() + morphology_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;
    const QelCNSMorphology& morphology() const { return morphology_; }

private:
    QelCNSMorphology morphology_;
};

// The components, in the registration order of the built-in set.
template <class Instance>
class QelStemmerPieceComponent : public QelStemmerComponent {
public:
    QelStemmerPieceComponent(long name, long info, long subProtocol, long extraVendor = 0);
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<Instance>(err, true);
    }
};

using QelStemPorterComponent = QelStemmerPieceComponent<QelStemPorter>;
using QelStemItalianComponent = QelStemmerPieceComponent<QelStemItalian>;
using QelStemCircleNoeticsComponent = QelStemmerPieceComponent<QelStemCircleNoetics>;
using QelGermanStemmerComponent = QelStemmerPieceComponent<QelGermanStemmer>;

// New components of the four stemmers, in that order (null where memory
// ran out).
void qelMakeStemmerComponents(QelComponent* out[4]);

#endif
