// The language-system frame: building, storing, forwarding and scanning.
#include "language/frame.h"

#include <cstring>
#include <new>

#include "language/defaultcollator.h"
#include "language/dictionary.h"
#include "qel/schema.h"
#include "qel/schemasys.h"

namespace {

// Binds up to nine pieces, from string operations to paragraph scan, into one language system and
// runs text through them. createFromDef makes the pieces from a schema definition, restoreFrom
// from a stored form; both go through findAndMakeSubcomponent and make the string operations
// first, because the first piece sets the character widths. Other methods pass a call on to one
// piece, or fall back when it is absent. scanTokens works in two passes: words from the scanner,
// then canonizing, stop words, compounds, numbers and stems. It reuses words_ and work_, so one
// frame can run one scan at a time.
[[nodiscard]] VekMsg* noMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

QelSchemaElt protocolKey(long n) { return QelSchemaElt(VekResultString(n)); }

void release(QelLangSysRTTI* p) {
    if (p) p->removeReference();
}

// How many times a split's last part may be offered to the decompounder
// again: a decompounder that keeps answering with a split that ends in the
// whole word would otherwise never let the scan go on.
constexpr long kMaxResplits = 64;

// The piece as its kind; a piece of another kind (a stored block or a
// component naming a protocol that is not its own) is released and refused.
template <class Kind>
Kind* kindOf(QelLangFrameSubcomponent* piece, VekMsg*& err, long code) {
    // A null piece passes through with err as it was: it stands for an absent optional piece as
    // well as for a failed make, so callers must look at err, not at the result.
    if (!piece) return nullptr;
    if (Kind* k = dynamic_cast<Kind*>(piece)) return k;
    VekString protocol = piece->protocol(), sub = piece->subProtocol();
    piece->removeReference();
    err = code == 0x5404d ? VekError(0x5404d, nullptr)
                          : VekErrorArgs(0x54050, {protocol.c_str(), sub.c_str(), "", ""});
    return nullptr;
}

}  // namespace

QelLanguageSystemFrame::QelLanguageSystemFrame(VekMsg*& err) : QelLanguageSystem(err) {
    spec_ = qelSpecFromTexts(344324, 344325, kQelProtoLanguageSystem, kQelSubFrame, "1", "1");
    // scanTokens uses words_ without testing it, so a frame whose constructor set err must not be
    // used. work_ is made later, at the first scan that splits compounds.
    words_ = new (std::nothrow) QelWordOffsetList;
    if (!words_) err = noMemory();
}

// createFromDef and restoreFrom store pieces into these members as they go, so when one of them
// fails half way the pieces made so far are released here and the failing method needs no clean-up
// for them.
QelLanguageSystemFrame::~QelLanguageSystemFrame() {
    release(ops_);
    release(canonizer_);
    release(scanner_);
    release(stemmer_);
    release(decompounder_);
    release(cognates_);
    release(collator_);
    release(stopWords_);
    release(paragraphs_);
    delete work_;
    delete words_;
}

QelLanguageSystemFrameComponent::QelLanguageSystemFrameComponent()
    : QelLanguageSystemComponent(
          qelSpecFromTexts(344324, 344325, kQelProtoLanguageSystem, kQelSubFrame, "1", "1")) {}

void* QelLanguageSystemFrame::asProtocol(const VekString& protocol, const VekString& subProtocol) {
    if (qelSameText(protocol, spec_.protocol) &&
        (subProtocol.empty() || qelSameText(subProtocol, spec_.subProtocol)))
        return this;
    return baseAsProtocol(protocol, subProtocol);
}

VekMsg* QelLanguageSystemFrame::locale(VekString& a, VekString& b, VekString& c) const {
    a = locale1_;
    b = locale2_;
    c = locale3_;
    return nullptr;
}

// ---- Building -----------------------------------------------------------------

QelLangFrameSubcomponent* QelLanguageSystemFrame::findAndMakeSubcomponent(
    VekMsg*& err, const QelComponentSpec& spec) {
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    if (!d) return nullptr;
    QelComponentIterator* it = nullptr;
    if ((err = d->findComponents(spec, it))) return nullptr;
    QelComponent* component = nullptr;
    // The first match wins, which is the one registered first. The component belongs to the
    // dictionary and so outlives the iterator deleted here.
    int got = it->next(component, err);
    delete it;
    if (err) return nullptr;
    if (!got || !component) {
        err = VekErrorArgs(344139, {spec.protocol.c_str(), spec.subProtocol.c_str()});
        return nullptr;
    }
    VekMsg* made = nullptr;
    QelLangSysRTTI* object = component->makeInstance(made);
    // The cast yields null for a null object as well as for an object of another kind, so one test
    // covers both, and deleting a null object does nothing.
    auto* piece = dynamic_cast<QelLangFrameSubcomponent*>(object);
    if (!piece) {
        delete object;
        err = VekErrorArgs(344138, {component->name().c_str(), spec.protocol.c_str(),
                                    spec.subProtocol.c_str()},
                           made);
        return nullptr;
    }
    // This reference becomes the frame's own; it is dropped by the destructor or by whichever step
    // refuses the piece.
    piece->addReference();
    unsigned short lo = piece->minBytesPerCharacter(), hi = piece->maxBytesPerCharacter();
    // Both widths at zero mean not yet set, so the first piece made fixes them for the frame and
    // later pieces leave them alone. A minimum of 0 or a maximum below the minimum is refused: 1
    // to 2 passes, 2 to 1 does not.
    if (minWidth_ == 0 && maxWidth_ == 0) {
        if (lo == 0 || hi < lo) {
            err = VekErrorArgs(0x54047, {piece->name().c_str(), decimal(static_cast<unsigned>(lo)).c_str(),
                                         decimal(static_cast<unsigned>(hi)).c_str()});
            piece->removeReference();
            return nullptr;
        }
        minWidth_ = lo;
        maxWidth_ = hi;
    }
    VekString a, b, c;
    vkIgnore(piece->locale(a, b, c));
    // A locale already given, by the definition, the stored form or an earlier piece, is kept. The
    // first two texts are taken together from one piece, so a second locale given without a first
    // is replaced by the piece's; the third is filled on its own.
    if (locale1_.empty() && !a.empty()) {
        locale1_ = a;
        locale2_ = b;
    }
    if (locale3_.empty() && !c.empty()) locale3_ = c;
    return piece;
}

QelLangFrameSubcomponent* QelLanguageSystemFrame::makeSubcomponent(VekMsg*& err,
                                                                   const VekSearchPath& path,
                                                                   const QelSchemaElt& definition,
                                                                   const QelSchemaElt& key,
                                                                   long protocol, bool required) {
    err = nullptr;
    // The entry is looked up by key, but the kind of piece by protocol; the canonizer has three
    // keys for one protocol. The first element of the entry's value names the subprotocol, and the
    // whole entry goes on to the piece's createFromDef.
    QelSchemaElt entry = definition.nth(2).getAssoc(key);
    VekString protocolText = VekResultString(protocol);
    if (entry.isNil() || entry.nth(2).isNil()) {
        if (required) err = VekErrorArgs(0x54048, {key.string().c_str(), protocolText.c_str()});
        return nullptr;
    }
    QelSchemaElt sub = entry.nth(2).nth(1);
    if (sub.isNil()) {
        err = VekErrorArgs(344137, {protocolText.c_str()});
        return nullptr;
    }
    QelComponentSpec spec;
    spec.protocol = protocolText;
    sub.stringValue(spec.subProtocol);
    QelLangFrameSubcomponent* piece = findAndMakeSubcomponent(err, spec);
    if (!piece) return nullptr;
    VekMsg* m = piece->createFromDef(*this, path, entry);
    if (!m) m = testCompatibility(*piece);
    if (m) {
        err = VekErrorArgs(0x54050, {piece->protocol().c_str(), piece->subProtocol().c_str(),
                                     piece->majorVersion().c_str(), piece->minorVersion().c_str()},
                           m);
        piece->removeReference();
        return nullptr;
    }
    return piece;
}

VekMsg* QelLanguageSystemFrame::adoptCanonizer(QelLangFrameSubcomponent* piece, int pre,
                                               bool decides) {
    // The plain cast relies on the caller having run kindOf<QelCanonizer> first. The piece is
    // taken over in both outcomes: a second canonizer is refused with 344351 and released here.
    auto* c = static_cast<QelCanonizer*>(piece);
    if (canonizer_) {
        VekMsg* m = VekErrorArgs(344351, {canonizer_->protocol().c_str(),
                                          canonizer_->subProtocol().c_str(),
                                          c->protocol().c_str(), c->subProtocol().c_str()});
        c->removeReference();
        return m;
    }
    canonizer_ = c;
    // With decides set, the canonizer itself says whether it works before scanning; otherwise the
    // key it was defined under has settled it through pre.
    preCanonize_ = decides ? c->isPreCanonize() : pre;
    return nullptr;
}

VekMsg* QelLanguageSystemFrame::createFromDef(const VekSearchPath& path, QelSchemaElt& definition) {
    QelSchemaElt value = definition.nth(2);
    // A locale the definition leaves out ends up empty, which lets findAndMakeSubcomponent take it
    // from a piece.
    auto localeOf = [&](long key, VekString& out) {
        out.clear();
        value.getAssoc(schemaKeyElt(key)).nth(2).stringValue(out);
    };
    localeOf(kQelKeyLocale1, locale1_);
    localeOf(kQelKeyLocale2, locale2_);
    localeOf(kQelKeyLocale3, locale3_);

    VekMsg* err = nullptr;
    auto piece = [&](long protocol, bool required) {
        return makeSubcomponent(err, path, definition, protocolKey(protocol), protocol, required);
    };
    ops_ = kindOf<QelStringOps>(piece(kQelProtoStringOps, true), err, 0x54050);
    if (err) return err;

    // The canonizer: under one of three keys.
    QelLangFrameSubcomponent* c =
        makeSubcomponent(err, path, definition, schemaKeyElt(kQelKeyCanonizeBefore),
                         kQelProtoCanonizer, false);
    if (err) return err;
    if (c) {
        auto* canon = kindOf<QelCanonizer>(c, err, 0x54050);
        if (!canon) return err;
        if (canon->isPostCanonize()) {
            VekMsg* m = VekErrorArgs(344118, {canon->name().c_str(), canon->subProtocol().c_str()});
            canon->removeReference();
            return m;
        }
        if (VekMsg* m = adoptCanonizer(c, 1, false)) return m;
    }
    c = makeSubcomponent(err, path, definition, schemaKeyElt(kQelKeyCanonizeAfter),
                         kQelProtoCanonizer, false);
    if (err) return err;
    if (c && !kindOf<QelCanonizer>(c, err, 0x54050)) return err;
    if (c)
        if (VekMsg* m = adoptCanonizer(c, 0, false)) return m;
    c = makeSubcomponent(err, path, definition, schemaKeyElt(kQelKeyCanonizeEither),
                         kQelProtoCanonizer, false);
    if (err) return err;
    if (c && !kindOf<QelCanonizer>(c, err, 0x54050)) return err;
    if (c)
        if (VekMsg* m = adoptCanonizer(c, 0, true)) return m;
    // The three keys are optional one by one, but one of them must have given a canonizer.
    if (!canonizer_) return VekError(344352, nullptr);

    scanner_ = kindOf<QelWordScanner>(piece(kQelProtoWordScanner, true), err, 0x54050);
    if (err) return err;
    stemmer_ = kindOf<QelStemmer>(piece(kQelProtoStemmer, false), err, 0x54050);
    if (err) return err;
    decompounder_ = kindOf<QelDecompounder>(piece(kQelProtoDecompounder, false), err, 0x54050);
    if (err) return err;
    cognates_ = kindOf<QelCognateGenerator>(piece(kQelProtoCognates, false), err, 0x54050);
    if (err) return err;
    collator_ = kindOf<QelCollator>(piece(kQelProtoCollator, false), err, 0x54050);
    if (err) return err;
    stopWords_ = kindOf<QelStopWordList>(piece(kQelProtoStopWords, false), err, 0x54050);
    if (err) return err;
    paragraphs_ = kindOf<QelParagraphScan>(piece(kQelProtoParagraphs, true), err, 0x54050);
    if (err) return err;

    // The default for the second locale is tied to that for the first: when a first locale was
    // found without a second, the second stays empty rather than being paired with a default that
    // belongs to another locale.
    if (locale1_.empty()) {
        locale1_ = VekResultString(344121);
        if (locale2_.empty()) locale2_ = VekResultString(344122);
    }
    if (locale3_.empty()) locale3_ = VekResultString(344123);
    return nullptr;
}

// ---- The stored form ----------------------------------------------------------

long QelLanguageSystemFrame::storageSize() const {
    // Each of the three locales takes 4 bytes beside its text, hence 12: locales of 2, 2 and 10
    // bytes add 26. A piece takes a 4-byte length and its own block, and an absent one the length
    // alone.
    long n = spec_.storageSize() + 12 + static_cast<long>(locale1_.size() + locale2_.size() +
                                                          locale3_.size());
    const QelLangFrameSubcomponent* pieces[] = {ops_, canonizer_, scanner_, stemmer_, decompounder_,
                                                cognates_, collator_, stopWords_, paragraphs_};
    for (const QelLangFrameSubcomponent* p : pieces) n += 4 + (p ? p->storageSize() : 0);
    return n;
}

VekMsg* QelLanguageSystemFrame::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    Put(out, locale1_);
    Put(out, locale2_);
    Put(out, locale3_);
    // This order is the stored format: restoreFrom reads the blocks in the same order, and
    // storageSize must count the same pieces.
    const QelLangFrameSubcomponent* pieces[] = {ops_, canonizer_, scanner_, stemmer_, decompounder_,
                                                cognates_, collator_, stopWords_, paragraphs_};
    for (const QelLangFrameSubcomponent* p : pieces) {
        if (!p) {
            Put(out, int32_t{0});
            continue;
        }
        long n = p->storageSize();
        Put(out, static_cast<int32_t>(n));
        int32_t start = out.pos();
        if (VekMsg* m = p->storeOn(out)) return m;
        // restoreSubcomponent refuses a block whose length differs from what the piece reads, so a
        // piece that writes more or fewer bytes than storageSize promised fails the store here: 40
        // promised and 38 written marks the buffer failed, and the end reports 344109.
        if (out.isOk() && out.pos() - start != n) out.markFailed();
    }
    if (!out.isOk()) return VekError(344109, nullptr);
    return nullptr;
}

QelLangFrameSubcomponent* QelLanguageSystemFrame::restoreSubcomponent(VekMsg*& err,
                                                                      const VekSearchPath& path,
                                                                      QelInteropBuffer& in,
                                                                      bool required) {
    err = nullptr;
    if (!in.fits(4)) {
        err = VekError(344110, nullptr);
        return nullptr;
    }
    int32_t n = 0;
    Get(in, n);
    if (n < 0) {
        err = VekErrorArgs(0x54052, {decimal(n).c_str()});
        return nullptr;
    }
    // A length of 0 stands for an absent piece, which is an error only where the piece is
    // required.
    if (n == 0) {
        if (required) err = VekError(0x54051, nullptr);
        return nullptr;
    }
    if (!in.fits(static_cast<std::size_t>(n))) {
        err = VekError(344110, nullptr);
        return nullptr;
    }
    // The block alone: a piece can never read into the next one.
    int32_t start = in.pos();
    QelInteropBuffer block(static_cast<unsigned char*>(in.buffer()) + start, n);
    QelComponentSpec spec;
    vkIgnore(spec.restoreFrom(block));
    // The spec is read ahead to find the component, then the position goes back to 0, because the
    // piece reads its whole block, spec included, by itself.
    block.pos(0);
    if (!block.isOk() || spec.protocol.empty() || spec.subProtocol.empty()) {
        err = VekError(0x5404d, nullptr);
        return nullptr;
    }
    QelLangFrameSubcomponent* piece = findAndMakeSubcomponent(err, spec);
    if (!piece) return nullptr;
    err = piece->restoreFrom(*this, path, block);
    if (!err && !block.isOk()) err = VekError(344110, nullptr);
    if (!err) {
        long c = block.pos();
        // The piece must use up its block exactly: a position past the end gives 0x54053, bytes
        // left over give 0x54054.
        if (c != n)
            err = VekErrorArgs(c > n ? 0x54053 : 0x54054,
                               {piece->name().c_str(), decimal(c).c_str(), decimal(n).c_str()});
    }
    if (err) {
        piece->removeReference();
        return nullptr;
    }
    // The block had its own position, so the outer buffer is moved past it here: a length field at
    // 100 puts start at 104, and a block of 40 bytes leaves the position at 144.
    in.pos(start + n);
    return piece;
}

VekMsg* QelLanguageSystemFrame::restoreFrom(const VekSearchPath& path, QelInteropBuffer& in) {
    vkIgnore(spec_.restoreFrom(in));
    auto decimalText = [](const VekString& s) {
        if (s.empty()) return false;
        for (char ch : s)
            if (ch < '0' || ch > '9') return false;
        return true;
    };
    // The versions are judged only after a sound read; a failed one passes these tests by and is
    // reported as 344110 below.
    if (in.isOk() && !decimalText(spec_.majorVersion))
        return VekErrorArgs(344374, {spec_.protocol.c_str(), spec_.subProtocol.c_str(),
                                     spec_.majorVersion.c_str()});
    if (in.isOk() && !decimalText(spec_.minorVersion))
        return VekErrorArgs(344375, {spec_.protocol.c_str(), spec_.subProtocol.c_str(),
                                     spec_.minorVersion.c_str()});
    Get(in, locale1_);
    Get(in, locale2_);
    Get(in, locale3_);
    if (!in.isOk()) return VekError(344110, nullptr);
    bool v10 = spec_.majorVersion == "1" && spec_.minorVersion == "0";

    VekMsg* err = nullptr;
    auto wrap = [](VekMsg* m, long key) {
        return VekErrorArgs(0x5404c, {schemaKey(key).c_str()}, m);
    };
    ops_ = kindOf<QelStringOps>(restoreSubcomponent(err, path, in, true), err, 0x5404d);
    if (err) return wrap(err, 360795);
    // Unlike createFromDef, a stored frame without a canonizer is accepted; its text is then left
    // as it is.
    canonizer_ = kindOf<QelCanonizer>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, kQelKeyCanonizeBefore);
    scanner_ = kindOf<QelWordScanner>(restoreSubcomponent(err, path, in, true), err, 0x5404d);
    if (err) return wrap(err, 360813);
    // Version 1.0 of the stored form has one more block here, for a canonizer as well. At most one
    // of the two blocks may be filled; the filled one becomes the canonizer, whichever it is.
    if (v10) {
        auto* second = kindOf<QelCanonizer>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
        if (err) return wrap(err, kQelKeyCanonizeBefore);
        if (second && canonizer_) {
            VekMsg* m = VekErrorArgs(344351, {canonizer_->protocol().c_str(),
                                              canonizer_->subProtocol().c_str(),
                                              second->protocol().c_str(),
                                              second->subProtocol().c_str()});
            second->removeReference();
            return wrap(m, kQelKeyCanonizeBefore);
        }
        if (second) canonizer_ = second;
    }
    // storeOn writes no field for the time of canonizing, so the canonizer is asked, as with the
    // key that leaves the choice to it.
    preCanonize_ = canonizer_ ? canonizer_->isPreCanonize() : 0;
    stemmer_ = kindOf<QelStemmer>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, 360787);
    decompounder_ = kindOf<QelDecompounder>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, 360603);
    cognates_ = kindOf<QelCognateGenerator>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, 360588);
    collator_ = kindOf<QelCollator>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, 360589);
    stopWords_ = kindOf<QelStopWordList>(restoreSubcomponent(err, path, in, false), err, 0x5404d);
    if (err) return wrap(err, 360790);
    paragraphs_ = kindOf<QelParagraphScan>(restoreSubcomponent(err, path, in, true), err, 0x5404d);
    if (err) return wrap(err, 360747);
    if (!in.isOk()) return VekError(344110, nullptr);
    return nullptr;
}

// ---- Forwarding -----------------------------------------------------------------

long QelLanguageSystemFrame::paragraphBreaks(const QelTextBuffer& text, long start, long end,
                                             long& resumeAt, int& pending) const {
    if (!paragraphs_) return 0;
    return paragraphs_->paragraphBreaks(text, start, end, resumeAt, pending);
}

VekMsg* QelLanguageSystemFrame::paragraphBreak(QelTextBuffer& out) const {
    if (!paragraphs_) return VekError(0x54056, nullptr);
    return paragraphs_->paragraphBreak(out);
}

VekMsg* QelLanguageSystemFrame::fromSortable(const QelBuffer& key, int stemmed,
                                             QelToken& out) const {
    if (VekMsg* m = out.clear()) return m;
    if (VekMsg* m = out.owner(this)) return m;
    if (collator_) {
        if (VekMsg* m = collator_->fromSortable(key, out)) return m;
    } else if (VekMsg* m = out.copyFrom(key.data(), static_cast<long>(key.dataSize()))) {
        return m;
    }
    long value = 0;
    // Whether the key was stemmed is taken from the caller, and the number flag is worked out
    // afresh from the restored text; both old flags are cleared first so that neither lingers.
    int flags = out.flags() & ~(kQelTokenStemmed | kQelTokenNumber);
    flags |= kQelTokenWord;
    if (stemmed) flags |= kQelTokenStemmed;
    if (isNumber(value, out.data(), out.length())) flags |= kQelTokenNumber;
    return out.setFlags(flags);
}

VekMsg* QelLanguageSystemFrame::fromSortable(const QelBuffer& key, QelTextBuffer& out) const {
    if (collator_) return collator_->fromSortable(key, out);
    out.clear();
    QelInteropBuffer in(const_cast<unsigned char*>(key.data()), static_cast<int64_t>(key.dataSize()));
    return textRestoreFrom(in, static_cast<long>(key.dataSize()), out);
}

QelStopWordListIterator* QelLanguageSystemFrame::stopWordIterator(VekMsg*& err) const {
    err = nullptr;
    return stopWords_ ? stopWords_->iterator(err) : nullptr;
}

VekMsg* QelLanguageSystemFrame::canonize(VekString& s) const {
    QelTextBuffer work(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                       QelTextBuffer::kOwnedMaxsize);
    // The constructor returns no result, so a copy shorter than the source is how a failed
    // allocation shows. Working on a copy leaves s unchanged when the canonizer fails.
    if (work.length() != static_cast<long>(s.size())) return noMemory();
    if (VekMsg* m = canonize(work)) return m;
    s.assign(reinterpret_cast<const char*>(work.data()), static_cast<std::size_t>(work.length()));
    return nullptr;
}

VekMsg* QelLanguageSystemFrame::canonize(QelBuffer& b) const {
    QelTextBuffer work(b.data(), static_cast<long>(b.dataSize()), QelTextBuffer::kOwnedMaxsize);
    if (work.length() != static_cast<long>(b.dataSize())) return noMemory();
    if (VekMsg* m = canonize(work)) return m;
    b.clear();
    if (work.length() && !b.append(reinterpret_cast<const char*>(work.data()),
                                   static_cast<unsigned long>(work.length())))
        return noMemory();
    return nullptr;
}

VekMsg* QelLanguageSystemFrame::canonize(QelTextBuffer& text) const {
    return canonizer_ ? canonizer_->canonize(text) : nullptr;
}

VekMsg* QelLanguageSystemFrame::toSortable(const VekString& text, QelBuffer& key, long maxLength,
                                           long level) const {
    QelTextBuffer view;
    view.iterate(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                 static_cast<long>(text.size()));
    VekMsg* m = toSortable(view, key, maxLength, level);
    view.releaseBuffer();
    return m;
}

VekMsg* QelLanguageSystemFrame::toSortable(const QelBuffer& text, QelBuffer& key, long maxLength,
                                           long level) const {
    QelTextBuffer view;
    view.iterate(const_cast<unsigned char*>(text.data()), static_cast<long>(text.dataSize()));
    VekMsg* m = toSortable(view, key, maxLength, level);
    view.releaseBuffer();
    return m;
}

VekMsg* QelLanguageSystemFrame::toSortable(const QelTextBuffer& text, QelBuffer& key,
                                           long maxLength, long level) const {
    if (collator_) return collator_->toSortable(text, key, maxLength, level);
    key.clear();
    // Without a collator the key is the stored form of the text. The buffer is grown first, since
    // the bytes are written straight into it; its data size is set from the end position
    // afterwards.
    long n = textStorageSize(text, maxLength);
    if (key.size() < static_cast<unsigned long>(n) && key.size(static_cast<unsigned long>(n)) <
                                                          static_cast<unsigned long>(n))
        return noMemory();
    QelInteropBuffer out(key.data(), n);
    if (VekMsg* m = textStoreOn(out, text, maxLength)) return m;
    key.dataSize(static_cast<unsigned long>(out.pos()));
    return nullptr;
}

QelKeyCompareFn QelLanguageSystemFrame::keyCompareFunction(void*& context) const {
    context = nullptr;
    return collator_ ? collator_->keyCompareFunction(context) : nullptr;
}

QelStrengthCompareFn QelLanguageSystemFrame::strengthCompareFunction(void*& context) const {
    context = nullptr;
    return collator_ ? collator_->strengthCompareFunction(context) : nullptr;
}

QelCollatorIterator* QelLanguageSystemFrame::collatorIterator(VekMsg*& err) const {
    err = nullptr;
    if (collator_) return collator_->collatorIterator(err);
    QelDefaultCollatorIterator* it = new (std::nothrow) QelDefaultCollatorIterator(err, *this);
    if (!it) {
        err = noMemory();
        return nullptr;
    }
    if (err) {
        delete it;
        return nullptr;
    }
    return it;
}

int QelLanguageSystemFrame::isStemmable(const QelTextBuffer& text) const {
    // The length is asked of the stemmer, so the test for its presence must come first. Text with
    // digits in it is left unstemmed however long it is.
    return stemmer_ && stemmer_->minStemmableLength() <= text.length() &&
           !ops_->containsDigits(text.data(), text.length());
}

VekMsg* QelLanguageSystemFrame::decompound(const QelToken& word, QelTokenList& parts) const {
    if (!decompounder_) {
        parts.clear();
        return nullptr;
    }
    return decompounder_->decompound(word, parts);
}

VekMsg* QelLanguageSystemFrame::stem(const QelToken& in, QelToken& out) const {
    if (!stemmer_) {
        out = in;
        return nullptr;
    }
    if (VekMsg* m = stemmer_->stem(in, out)) return m;
    // The canonizer changes the text in place, so out needs text of its own first. The stem is
    // canonized again because the stemmer may have produced a form that is not canonical.
    if (VekMsg* m = out.makePrivate()) return m;
    return canonize(out.mutableText());
}

VekMsg* QelLanguageSystemFrame::cognates(const QelToken& word, int stemmed,
                                         QelWordOccurrenceIterator& words,
                                         QelTokenGeneratorIterator*& out) const {
    out = nullptr;
    if (!cognates_) return nullptr;
    return cognates_->cognates(word, stemmed, words, out);
}

// ---- The scanning pipeline ------------------------------------------------------

VekMsg* QelLanguageSystemFrame::markStopWords(QelTokenList& out, long first, int keep) {
    // Going backwards keeps the indices still to come valid when a token is removed. A token whose
    // text has become empty counts as a stop word even without a stop-word list.
    for (long i = out.length() - 1; i >= first; --i) {
        QelToken& t = out[i];
        if (t.length() == 0 || (stopWords_ && stopWords_->isStopWord(t))) {
            if (VekMsg* m = t.setFlags((t.flags() | kQelTokenStopWord) & ~kQelTokenWord)) return m;
            if (!keep)
                if (VekMsg* m = out.remove(i)) return m;
        }
    }
    return nullptr;
}

VekMsg* QelLanguageSystemFrame::splitCompounds(QelTokenList& out, long first, int keep) {
    long room = 3 * out.length();
    if (!work_) {
        VekMsg* m = nullptr;
        work_ = new (std::nothrow) QelTokenList(m, room);
        if (!work_) return noMemory();
        if (m) return m;
    } else if (work_->size() < room) {
        if (VekMsg* m = work_->resize(room)) return m;
    }
    if (out.size() < room)
        if (VekMsg* m = out.resize(room)) return m;
    long resplits = 0;
    for (long i = first; i < out.length();) {
        QelToken word(out[i]);
        if (VekMsg* m = decompounder_->decompound(word, *work_)) return m;
        long parts = work_->length();
        // Fewer than two parts means no split: the word stays as it is and the count of repeated
        // offers starts anew.
        if (parts < 2) {
            ++i;
            resplits = 0;
            continue;
        }
        for (long k = parts - 1; k >= 0; --k) {
            QelToken& p = (*work_)[k];
            if (p.length() == 0 || (stopWords_ && stopWords_->isStopWord(p))) {
                if (VekMsg* m = p.setFlags((p.flags() | kQelTokenStopWord) & ~kQelTokenWord))
                    return m;
                if (!keep)
                    if (VekMsg* m = work_->remove(k)) return m;
            }
        }
        long left = work_->length();
        if (left == 0) {
            if (VekMsg* m = out.remove(i)) return m;
            continue;
        }
        // With three parts left for the word at 4, they land at 4, 5 and 6 and the loop goes on at
        // 6; if the part at 6 equals the word, it goes on at 7. Parts dropped as stop words are
        // gone by now, so the last one that remains is compared.
        bool lastIsWhole = (*work_)[left - 1] == word;
        if (VekMsg* m = out.replace(i, *work_)) return m;
        // The last part is offered to the decompounder again, unless it is
        // the word itself or it has been offered too often.
        i += left - 1;
        // The counter counts splits in a row: the 64th still offers the last part again, the 65th
        // moves on.
        if (lastIsWhole || ++resplits > kMaxResplits) {
            ++i;
            resplits = 0;
        }
    }
    return nullptr;
}

VekMsg* QelLanguageSystemFrame::scanTokens(QelTextBuffer& text, QelTokenList& out, int decompound,
                                           int stem, int delimiters, int keepStopWords,
                                           int atEnd) {
    out.clear();
    const long first = 0;
    if (!scanner_ || !ops_) return VekError(0x54051, nullptr);

    // Pass 1: tokens from the word scanner's pairs.
    if (preCanonize_ && canonizer_ && text.atPos() <= 0) {
        // A scan that starts past position 0 goes on with a text begun earlier, which must not be
        // canonized twice. Token positions refer to the caller's text, so the canonizer may change
        // neither its length nor its position.
        long before = text.length();
        VekMsg* m = canonizer_->canonize(text);
        if (text.length() != before)
            return VekErrorArgs(0x54055, {decimal(before).c_str(), decimal(text.length()).c_str()}, m);
        if (text.atPos() > 0) return VekErrorArgs(0x54057, {}, m);
        if (m) return m;
    }
    // Stop words can be recognized in the raw text only when it is canonized already; one found
    // then makes no token at all, and markStopWords is skipped later.
    const bool dropStopWordsRaw = !keepStopWords && preCanonize_ && stopWords_;
    // When nothing of pass 2 but numbers and stems can touch the tokens
    // (canonized before, stop words already dropped, no compounds split),
    // the number flag is set as each word token is made: one walk over the
    // tokens less.
    const bool numbersNow = preCanonize_ && !keepStopWords && !(decompound && decompounder_);
    bool lastWasWord = true;
    while (lastWasWord && text.atPos() < text.length()) {
        // prevEnd is where the last word ended, so the gap up to the next start is the delimiter
        // text: for "ab, cd" with the pairs 0-2 and 4-6 the gap is 2-4.
        long prevEnd = text.atPos();
        words_->clear();
        if (VekMsg* m = scanner_->scanWords(text, *words_, atEnd)) return m;
        // At the end of the text, an empty pair at the text's length stands for no further word:
        // after "ab!" and the word 0-2, the pair 3-3 makes the delimiter token 2-3 when delimiters
        // are asked for, and then ends both loops.
        if (atEnd && words_->length() == 0)
            if (VekMsg* m = words_->push(text.length(), text.length())) return m;
        const QelWordOffsets* pairs = words_->pairs();
        const long count = words_->length();
        const unsigned char* d = text.data();
        for (long k = 0; k < count && lastWasWord; ++k) {
            long start = pairs[k].start, end = pairs[k].end;
            // The position follows the pairs, so the next round or a later call goes on behind the
            // last one handled.
            text.atPos(end);
            lastWasWord = end > start;
            if (start < 0) start = text.length();
            if (delimiters && prevEnd < start) {
                VekMsg* m = nullptr;
                QelToken* t = out.appendSlot(m, 5);
                if (!t) return m;
                if ((m = t->set(this, d + prevEnd, start - prevEnd, prevEnd, start - prevEnd,
                                kQelTokenDelimiters)))
                    return m;
            }
            if (lastWasWord) {
                if (end < 0) end = text.length();
                if (!(dropStopWordsRaw && stopWords_->isStopWord(d + start, end - start))) {
                    VekMsg* m = nullptr;
                    QelToken* t = out.appendSlot(m, 5);
                    if (!t) return m;
                    int flags = kQelTokenWord;
                    long value = 0;
                    if (numbersNow && ops_->isNumber(value, d + start, end - start))
                        flags |= kQelTokenNumber;
                    if ((m = t->set(this, d + start, end - start, start, end - start, flags)))
                        return m;
                }
            }
            prevEnd = end;
        }
        if (count == 0) break;  // nothing more without more text
    }

    // Pass 2: canonizing, stop words, compounds, numbers and stems.
    if (!preCanonize_ && canonizer_) {
        for (long i = first; i < out.length(); ++i) {
            QelToken& t = out[i];
            if (VekMsg* m = canonizer_->canonize(t, t)) return m;
        }
    }
    // The one case left out, canonized text with stop words dropped, was dealt with in pass 1.
    if (keepStopWords || !preCanonize_)
        if (VekMsg* m = markStopWords(out, first, keepStopWords)) return m;
    if (decompound && decompounder_)
        if (VekMsg* m = splitCompounds(out, first, keepStopWords)) return m;
    const bool stemming = stem && stemmer_;
    if (numbersNow && !stemming) return nullptr;
    for (long i = first; i < out.length(); ++i) {
        QelToken& t = out[i];
        if (!t.isWord()) continue;
        if (!numbersNow) {
            long value = 0;
            bool number = ops_->isNumber(value, t.data(), t.length());
            // The flag is cleared as well as set, since canonizing or splitting may have changed
            // the text it was based on.
            int flags = number ? (t.flags() | kQelTokenNumber) : (t.flags() & ~kQelTokenNumber);
            if (flags != t.flags())
                if (VekMsg* m = t.setFlags(flags)) return m;
        }
        // Numbers are not stemmed, so this must follow the number test above; a token stemmed
        // already is not stemmed a second time.
        if (stemming && !t.isStemmed() && !t.isNumber() && isStemmable(t.text()))
            if (VekMsg* m = stemmer_->stem(t, t)) return m;
    }
    return nullptr;
}
