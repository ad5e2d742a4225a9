// The stemmer subcomponents and their components.
#include "language/stemmers.h"

#include <cctype>
#include <new>

#include "language/bytemap.h"
#include "language/std8bit.h"
#include "qel/vekerror.h"

// ---- Shared -------------------------------------------------------------------

QelStemmerPiece::QelStemmerPiece(VekMsg*& err, long name, long info, long subProtocol, long locale1,
                                 long locale2, long locale3)
    : QelStemmer(err), locale_{locale1, locale2, locale3} {
    // These values describe a newly made stemmer; restoreSpec later replaces the whole spec with a
    // stored one.
    spec_.name = VekResultString(name);
    spec_.info = VekResultString(info);
    spec_.subProtocol = VekResultString(subProtocol);
    spec_.majorVersion = "1";
    spec_.minorVersion = "0";
}

// A zero number gives an empty string and skips the message lookup. The German stemmer passes
// 344127, 0, 344120, so its country comes out empty while language and variant are filled.
VekMsg* QelStemmerPiece::locale(VekString& language, VekString& country, VekString& variant) const {
    VekString* out[3] = {&language, &country, &variant};
    for (int i = 0; i < 3; ++i) *out[i] = locale_[i] ? VekResultString(locale_[i]) : VekString();
    return nullptr;
}

// The spec is read into a local and assigned only if the buffer is still good, so a failed read
// leaves the constructor's identity in place. The read's own message is dropped; the buffer's
// state decides.
VekMsg* QelStemmerPiece::restoreSpec(QelInteropBuffer& in) {
    QelComponentSpec stored;
    vkIgnore(stored.restoreFrom(in));
    if (!in.isOk()) return VekError(344110, nullptr);
    spec_ = stored;
    return nullptr;
}

// The stem methods call this first because they then edit the text of out in place. The assignment
// is skipped when the caller passes one token as both arguments.
VekMsg* QelStemmerPiece::privateCopy(const QelToken& in, QelToken& out) {
    if (&out != &in) out = in;
    return out.makePrivate();
}

// Without an owner, before createFromDef or restoreFrom has run, the text stays as it is. The
// message is held while the position is rewound, so the text is back at its first byte after a
// failure too.
VekMsg* QelStemmerPiece::canonizeText(QelTextBuffer& text) const {
    if (!owner_) return nullptr;
    text.atPos(0);
    VekMsg* m = owner_->canonize(text);
    text.atPos(0);
    return m;
}

template <class Instance>
QelStemmerPieceComponent<Instance>::QelStemmerPieceComponent(long name, long info, long subProtocol,
                                                             long extraVendor)
    : QelStemmerComponent(qelSpecFromTexts(name, info, 0, subProtocol, "1", "0")) {
    // A zero number adds nothing. Otherwise the text follows a blank line, in the same form the
    // QelStemCircleNoetics constructor gives its own spec.
    if (extraVendor) spec_.vendorName += "\n\n" + VekResultString(extraVendor);
}

// The constructor template is defined in this source file only, so a new stemmer type needs its
// own line here or its component will not link.
template class QelStemmerPieceComponent<QelStemPorter>;
template class QelStemmerPieceComponent<QelStemItalian>;
template class QelStemmerPieceComponent<QelStemCircleNoetics>;
template class QelStemmerPieceComponent<QelGermanStemmer>;

// The name, info and subprotocol numbers repeat those in the instance constructors and must be
// changed together with them. A slot is null when its allocation fails, while the other slots are
// still filled.
void qelMakeStemmerComponents(QelComponent* out[4]) {
    out[0] = new (std::nothrow) QelStemPorterComponent(344203, 344204, kQelSubPorter);
    out[1] = new (std::nothrow) QelStemItalianComponent(344201, 344202, kQelSubItalian);
    out[2] = new (std::nothrow) QelStemCircleNoeticsComponent(344168, 344169, kQelSubMorphology, 344170);
    out[3] = new (std::nothrow) QelGermanStemmerComponent(344209, 344210, kQelSubGerman);
}

// ---- English ------------------------------------------------------------------

QelStemPorter::QelStemPorter(VekMsg*& err)
    : QelStemmerPiece(err, 344203, 344204, kQelSubPorter, 344124, 344125, 344126), porter_(err) {}

// Needs owner_ set, since the canonizer calls through it; both callers set it first. The lambda
// holds the owner's pointer, not this stemmer.
VekMsg* QelStemPorter::canonizeSuffixes() {
    const QelLanguageSystem* ls = owner_;
    return porter_.initializeSuffixes([ls](QelTextBuffer& b) { return ls->canonize(b); });
}

VekMsg* QelStemPorter::createFromDef(const QelLanguageSystem& owner, const VekSearchPath&, QelSchemaElt&) {
    owner_ = &owner;
    return canonizeSuffixes();
}

// Only the spec is in the buffer. The suffixes are built again with the restoring owner's
// canonizer, which need not be the one in use when the stemmer was stored.
VekMsg* QelStemPorter::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&, QelInteropBuffer& in) {
    owner_ = &owner;
    if (VekMsg* m = restoreSpec(in)) return m;
    return canonizeSuffixes();
}

// With an argument isStemmed sets the flag and may return a message; without one it reads the
// flag. The flag is set only after the rules succeed, so a failed token stays unflagged.
VekMsg* QelStemPorter::stem(const QelToken& in, QelToken& out) const {
    long n = in.length();
    if (VekMsg* m = privateCopy(in, out)) return m;
    if (n < minStemmableLength()) return out.isStemmed(1);
    if (out.isStemmed()) return nullptr;
    if (VekMsg* m = porter_.stem(out.mutableText())) return m;
    return out.isStemmed(1);
}

// ---- German -------------------------------------------------------------------

QelGermanStemmer::QelGermanStemmer(VekMsg*& err)
    : QelStemmerPiece(err, 344209, 344210, kQelSubGerman, 344127, 0, 344120), german_(err) {}

// Two canonizers are handed over, one for text buffers and one for strings. As with the English
// rules, owner_ must be set before this runs.
VekMsg* QelGermanStemmer::canonizeSuffixes() {
    const QelLanguageSystem* ls = owner_;
    return german_.initializeSuffixes([ls](QelTextBuffer& b) { return ls->canonize(b); },
                                      [ls](VekString& s) { return ls->canonize(s); });
}

VekMsg* QelGermanStemmer::createFromDef(const QelLanguageSystem& owner, const VekSearchPath&, QelSchemaElt&) {
    owner_ = &owner;
    return canonizeSuffixes();
}

VekMsg* QelGermanStemmer::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&,
                                      QelInteropBuffer& in) {
    owner_ = &owner;
    if (VekMsg* m = restoreSpec(in)) return m;
    return canonizeSuffixes();
}

// No length test is made here, unlike in the English stemmer: each token not yet flagged goes to
// german_, and is flagged once that succeeds.
VekMsg* QelGermanStemmer::stem(const QelToken& in, QelToken& out) const {
    if (VekMsg* m = privateCopy(in, out)) return m;
    if (out.isStemmed()) return nullptr;
    if (VekMsg* m = german_.stem(out.mutableText())) return m;
    return out.isStemmed(1);
}

// ---- Italian ------------------------------------------------------------------

QelStemItalian::QelStemItalian(VekMsg*& err)
    : QelStemmerPiece(err, 344201, 344202, kQelSubItalian, 344128, 0, 344119) {}

VekMsg* QelStemItalian::createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelSchemaElt& entry) {
    owner_ = &owner;
    VekString name;
    // The entry's first item is its key and its second the option list, whose first item is the
    // subprotocol name. For "stemmer = (italian accents)" this yields "accents".
    QelSchemaElt option = entry.nth(2).nth(2);
    if (!option.isNil()) option.stringValue(name);
    unsigned char map[QelItalianStemmer::kMapSize];
    // The built-in name is tested before the path is searched, so a map file of that same name
    // cannot be chosen.
    if (!name.empty() && qelSameText(name, VekResultString(344155))) {
        QelItalianStemmer::accentFoldingMap(map);
        return italian_.setMap(map);
    }
    if (name.empty()) {
        QelItalianStemmer::plainMap(map);
        return italian_.setMap(map);
    }
    VekString full;
    if (VekMsg* m = qelResolveLanguageFile(path, name, full)) return m;
    // The constructor reports failure through err, which has to be checked before the map is
    // loaded.
    VekMsg* err = nullptr;
    QelByteMap file(err);
    if (err) return err;
    if (VekMsg* m = file.load(full)) return m;
    return italian_.setMap(file.map());
}

// The spec goes first and the map second; restoreFrom reads them in this order, and storageSize
// adds up the same two parts.
VekMsg* QelStemItalian::storeOn(QelInteropBuffer& out) const {
    if (VekMsg* m = spec_.storeOn(out)) return m;
    return italian_.storeOn(out);
}

VekMsg* QelStemItalian::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&,
                                    QelInteropBuffer& in) {
    owner_ = &owner;
    if (VekMsg* m = restoreSpec(in)) return m;
    return italian_.restoreFrom(in);
}

// Canonizing comes last for short and already flagged tokens as well. A 2-byte token is flagged,
// skips the rules and is still canonized. The flag is set before canonizing, so a canonizer
// failure leaves the token flagged.
VekMsg* QelStemItalian::stem(const QelToken& in, QelToken& out) const {
    long n = in.length();
    if (VekMsg* m = privateCopy(in, out)) return m;
    if (n < minStemmableLength()) {
        if (VekMsg* m = out.isStemmed(1)) return m;
    } else if (!out.isStemmed()) {
        if (VekMsg* m = italian_.stem(out.mutableText())) return m;
        if (VekMsg* m = out.isStemmed(1)) return m;
    }
    return canonizeText(out.mutableText());
}

// ---- Morphology ---------------------------------------------------------------

QelStemCircleNoetics::QelStemCircleNoetics(VekMsg*& err)
    : QelStemmerPiece(err, 344168, 344169, kQelSubMorphology, 344124, 344125, 344126) {
    spec_.vendorName += "\n\n" + VekResultString(344170);
}

VekMsg* QelStemCircleNoetics::createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                            QelSchemaElt& entry) {
    owner_ = &owner;
    VekString language;
    QelSchemaElt option = entry.nth(2).nth(2);
    if (!option.isNil()) option.stringValue(language);
    // There is no default language: an entry with no option is an error.
    if (language.empty()) return VekErrorArgs(344245, {entry.nth(1).string().c_str()});
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 give where char is signed.
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return morphology_.createFromDef(path, language, nullptr);
}

VekMsg* QelStemCircleNoetics::storeOn(QelInteropBuffer& out) const {
    if (VekMsg* m = spec_.storeOn(out)) return m;
    return morphology_.storeOn(out);
}

// The image comes from the buffer, so the search path is not used and no image file is needed for
// a restore.
VekMsg* QelStemCircleNoetics::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&,
                                          QelInteropBuffer& in) {
    owner_ = &owner;
    if (VekMsg* m = restoreSpec(in)) return m;
    return morphology_.restoreFrom(in);
}

// Short and already flagged tokens return before canonizing, unlike in the Italian stemmer. For
// the others the flag is set last, so a failure in the morphology or the canonizer leaves the
// token unflagged.
VekMsg* QelStemCircleNoetics::stem(const QelToken& in, QelToken& out) const {
    long n = in.length();
    if (VekMsg* m = privateCopy(in, out)) return m;
    if (n < minStemmableLength()) return out.isStemmed(1);
    if (out.isStemmed()) return nullptr;
    QelTextBuffer& text = out.mutableText();
    // The same buffer is source and target, so the stem replaces the word.
    if (VekMsg* m = morphology_.stem(text, text)) return m;
    if (VekMsg* m = canonizeText(text)) return m;
    return out.isStemmed(1);
}
