// Client language components: canonizers, word scanners and stemmers whose
// work a client's C callbacks do (sRegisterNewComponent,
// sUnRegisterComponent and the tables in qel25m.h).
//
// The component keeps the client's registration block and calls its release
// when it is destroyed. Each instance (QelUserCanonizer, QelUserScanner,
// QelUserStemmer) gets a table of its own from the block's table maker and
// holds a QelLssBase over it, which serves the locale, the widths, define,
// storage and fork, and turns client statuses into results. Callbacks see
// texts through text handles that lend them the bytes of the text being
// worked on (exchanged in and out, so the sText* calls change that text).
#ifndef QEL_LANGUAGE_CLIENTCOMPONENTS_H
#define QEL_LANGUAGE_CLIENTCOMPONENTS_H

#include "language/lssbase.h"

// Forwarding of the QelLssBase part every client instance shares.
#define QEL_CLIENT_INSTANCE_PART                                                               \
public:                                                                                        \
    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); } \
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {            \
        return base_.testCompatibility(other);                                                 \
    }                                                                                          \
    [[nodiscard]] VekMsg* locale(VekString& a, VekString& b, VekString& c) const override {    \
        return base_.locale(a, b, c);                                                          \
    }                                                                                          \
    unsigned short minBytesPerCharacter() const override { return base_.minBytesPerCharacter(); } \
    unsigned short maxBytesPerCharacter() const override { return base_.maxBytesPerCharacter(); } \
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer& out, int level) const override {            \
        return base_.debugDump(out, level);                                                    \
    }                                                                                          \
    [[nodiscard]] VekMsg* forkInitialize() override { return base_.forkInitialize(); }         \
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path, \
                                        QelSchemaElt& entry) override {                        \
        return base_.createFromDef(owner, path, entry);                                        \
    }                                                                                          \
    long storageSize() const override { return base_.storageSize(); }                          \
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override { return base_.storeOn(out); } \
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path, \
                                      QelInteropBuffer& in) override {                         \
        return base_.restoreFrom(owner, path, in);                                             \
    }                                                                                          \
    QelLssBase& base() { return base_; }                                                       \
                                                                                               \
private:                                                                                       \
    QelLssBase base_;

class QelUserCanonizer : public QelCanonizer {
    QEL_CLIENT_INSTANCE_PART
public:
    QelUserCanonizer(VekMsg*& err, QelClientTable* table);
    const char* className() const override { return "QelUserCanonizer"; }
    int isPostCanonize() const override;
    int isPreCanonize() const override { return !isPostCanonize(); }
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& text) const override;
    [[nodiscard]] VekMsg* canonize(const QelToken& in, QelToken& out) const override;
};

class QelUserScanner : public QelWordScanner {
    QEL_CLIENT_INSTANCE_PART
public:
    QelUserScanner(VekMsg*& err, QelClientTable* table);
    const char* className() const override { return "QelUserScanner"; }
    // After success the text's cursor is the end of the last word reported
    // (left where it was when none was).
    [[nodiscard]] VekMsg* scanWords(QelTextBuffer& text, QelWordOffsetList& words,
                                    int atEnd) const override;
};

class QelUserStemmer : public QelStemmer {
    QEL_CLIENT_INSTANCE_PART
public:
    QelUserStemmer(VekMsg*& err, QelClientTable* table);
    const char* className() const override { return "QelUserStemmer"; }
    long minStemmableLength() const override;
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;
};

#undef QEL_CLIENT_INSTANCE_PART

#endif
