// Client language components and their registration.
#include "language/clientcomponents.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/cboundary.h"
#include "language/dictionary.h"
#include "language/texthandle.h"
#include "schema/schemaeltrep.h"

namespace {

// Turns a client's block of C callbacks into a language component and runs those callbacks for the
// instances it makes. sRegisterNewComponent checks the block, reads its spec text, picks a
// component by protocol and hands it to the component dictionary; sUnRegisterComponent finds it
// again by an equal spec. makeInstance asks the block for a table per instance, and the instance's
// constructor refuses a table without its main callback. The block stays the client's until
// registration succeeds, while a table passes to the instance built over it.
QelComponentSpec specOf(const QelLssBase& b) {
    QelComponentSpec s;
    s.name = b.name();
    s.info = b.info();
    s.vendorName = b.vendorName();
    s.protocol = b.protocol();
    s.subProtocol = b.subProtocol();
    s.majorVersion = b.majorVersion();
    s.minorVersion = b.minorVersion();
    return s;
}

// Runs a client callback over the bytes of text: they are lent to a text
// handle for the call and taken back after it.
template <class F>
int32_t withText(QelTextBuffer& text, bool& lent, F&& call) {
    // Zero is also what a successful callback returns, so the caller has to test lent before it
    // looks at the status.
    QelStackTextHandle handle;
    lent = handle.live();
    if (!lent) return 0;
    handle.buffer().swapBuffers(text);
    int32_t status = call(handle.handle());
    // The second exchange runs whatever the status is; without it the caller's text would keep the
    // handle's buffer and the callback's edits would go with the handle.
    handle.buffer().swapBuffers(text);
    return status;
}

// A component that has not been registered gives its block back without
// releasing it.
struct QelBlockOwner {
    // Not a template, so dropUnregistered can reach disown through dynamic_cast without knowing
    // which Base and Instance the component was built from.
    virtual void disown() = 0;
    virtual ~QelBlockOwner() = default;
};

void dropUnregistered(QelComponent* c) {
    // disown has to come before delete: the destructor calls the block's release whenever block_
    // is still set.
    if (auto* owner = dynamic_cast<QelBlockOwner*>(c)) owner->disown();
    delete c;
}

// The component of each kind: the registration block and instances over
// the tables its maker gives.
template <class Base, class Instance>
class QelUserComponent : public Base, public QelBlockOwner {
public:
    void disown() override { block_ = nullptr; }
    QelUserComponent(const QelComponentSpec& spec, sCOMPONENTtag* block) : Base(spec), block_(block) {}
    ~QelUserComponent() override {
        if (block_ && block_->release) block_->release(block_);
    }
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    // Gives a new instance, or null with err set. An err already set on entry ends the call before
    // a table is asked for, so nothing has to be undone.
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        if (err) return nullptr;
        QelClientTable* table = block_->makeTable();
        if (!table) {
            err = VekError(kVekErrOutOfMemory, nullptr);
            return nullptr;
        }
        // From here the instance owns the table: destroying it calls the
        // table's release.
        auto* made = new (std::nothrow) Instance(err, table);
        if (!made) {
            if (table->release) table->release(table);
            err = VekError(kVekErrOutOfMemory, nullptr);
            return nullptr;
        }
        // The constructor reports through err, for example when the table lacks its main callback;
        // deleting the instance then releases the table.
        if (err) {
            delete made;
            return nullptr;
        }
        return made;
    }

private:
    sCOMPONENTtag* block_;
};

// Reads a spec from text, which must hold a QelSchEltAssoc with a protocol and a sub-protocol. A
// step runs if m is still null, so the first failure decides the message: an empty protocol gives
// 356374, placed under 356371 and then under 356372, which carries the text.
[[nodiscard]] VekMsg* readClientSpec(const char* text, QelComponentSpec& spec) {
    QelSchemaElt value;
    int32_t pos = 0;
    VekMsg* m = value.readFrom(text, static_cast<int32_t>(std::strlen(text)), pos);
    if (!m && !value.isa(QelSchEltAssoc)) m = VekError(356373, nullptr);
    if (!m) m = readComponentSpec(spec, value);
    if (!m && spec.protocol.empty()) m = VekError(356374, nullptr);
    if (!m && spec.subProtocol.empty()) m = VekErrorArgs(356375, {spec.protocol.c_str()});
    if (m) return VekErrorArgs(356372, {text}, VekError(m, 356371, nullptr));
    return nullptr;
}

// Checks what registering and unregistering both need; the spec text is also quoted in their later
// messages.
[[nodiscard]] VekMsg* checkBlock(const sCOMPONENTtag* block) {
    if (!block) return VekError(356363, nullptr);
    if (!block->specText) return VekError(356364, nullptr);
    if (!*block->specText) return VekError(356365, nullptr);
    return nullptr;
}

// Picks the component type by the spec's protocol. Three protocols can be served by client
// callbacks; seven more are known but refused with 356362, and a name outside both groups gets
// 356366. out stays null on failure.
[[nodiscard]] VekMsg* makeComponent(sCOMPONENTtag* block, const QelComponentSpec& spec, QelComponent*& out) {
    out = nullptr;
    const VekString& p = spec.protocol;
    if (qelSameText(p, VekResultString(kQelProtoWordScanner)))
        out = new (std::nothrow) QelUserComponent<QelWordScannerComponent, QelUserScanner>(spec, block);
    else if (qelSameText(p, VekResultString(kQelProtoCanonizer)))
        out = new (std::nothrow) QelUserComponent<QelCanonizerComponent, QelUserCanonizer>(spec, block);
    else if (qelSameText(p, VekResultString(kQelProtoStemmer)))
        out = new (std::nothrow) QelUserComponent<QelStemmerComponent, QelUserStemmer>(spec, block);
    else {
        for (long other : {kQelProtoDecompounder, kQelProtoCognates, kQelProtoCollator, kQelProtoLanguageSystem,
                           kQelProtoStopWords, kQelProtoStringOps, kQelProtoParagraphs})
            if (qelSameText(p, VekResultString(other))) return VekErrorArgs(356362, {p.c_str()});
        return VekErrorArgs(356366, {p.c_str()});
    }
    return out ? nullptr : VekError(kVekErrOutOfMemory, nullptr);
}

}  // namespace

// ---- Canonizer ------------------------------------------------------------------

QelUserCanonizer::QelUserCanonizer(VekMsg*& err, QelClientTable* table)
    : QelCanonizer(err), base_(err, table) {
    if (err) return;
    spec_ = specOf(base_);
    if (!table->kind17.canonize) err = VekErrorArgs(344364, {table->specText});
}

// A missing callback counts as no, which makes this a pre-canonizer, since isPreCanonize is the
// negation of this answer. A nonzero answer becomes 1.
int QelUserCanonizer::isPostCanonize() const {
    QelClientTable* t = base_.table();
    return t->kind18.canonizeAfterScanning && t->kind18.canonizeAfterScanning(t) ? 1 : 0;
}

VekMsg* QelUserCanonizer::canonize(QelTextBuffer& text) const {
    QelClientTable* t = base_.table();
    bool lent = false;
    int32_t status = withText(text, lent, [&](QelTextHandle* h) { return t->kind17.canonize(t, h); });
    if (!lent) return VekError(kVekErrOutOfMemory, nullptr);
    return status ? base_.clientResult(status) : nullptr;
}

// in and out may be the same token. makePrivate comes before mutableText so the edits land in
// out's own bytes, and the cursor goes to 0 before the callback sees them.
VekMsg* QelUserCanonizer::canonize(const QelToken& in, QelToken& out) const {
    if (&in != &out) out = in;
    if (VekMsg* m = out.makePrivate()) return m;
    out.mutableText().atPos(0);
    return canonize(out.mutableText());
}

// ---- Word scanner ---------------------------------------------------------------

QelUserScanner::QelUserScanner(VekMsg*& err, QelClientTable* table) : QelWordScanner(err), base_(err, table) {
    if (err) return;
    spec_ = specOf(base_);
    if (!table->kind17.scan) err = VekErrorArgs(344365, {table->specText});
}

VekMsg* QelUserScanner::scanWords(QelTextBuffer& text, QelWordOffsetList& words, int atEnd) const {
    QelClientTable* t = base_.table();
    QelWordOffsetHandle offsets{nullptr, &words, nullptr};
    offsets.self = offsets.self2 = &offsets;
    bool lent = false;
    int32_t status =
        withText(text, lent, [&](QelTextHandle* h) { return t->kind17.scan(t, h, &offsets, atEnd); });
    if (!lent) return VekError(kVekErrOutOfMemory, nullptr);
    if (status) return base_.clientResult(status);
    if (words.length() > 0) {
        long start = 0, end = 0;
        // With words reported at 0 to 4 and 5 to 9, the last one's end puts the cursor at 9.
        words.get(words.length() - 1, start, end);
        text.atPos(end);
    }
    return nullptr;
}

// ---- Stemmer --------------------------------------------------------------------

QelUserStemmer::QelUserStemmer(VekMsg*& err, QelClientTable* table) : QelStemmer(err), base_(err, table) {
    if (err) return;
    spec_ = specOf(base_);
    if (!table->kind18.stem) err = VekErrorArgs(344362, {table->specText});
}

long QelUserStemmer::minStemmableLength() const {
    QelClientTable* t = base_.table();
    return t->kind17.minStemmableLength ? t->kind17.minStemmableLength(t) : 0;
}

// Unlike the canonizer, which lends its bytes, this copies the token into a fresh text, lets the
// callback rewrite that, and copies the result back into out.
VekMsg* QelUserStemmer::stem(const QelToken& in, QelToken& out) const {
    if (&in == &out) {
        if (VekMsg* m = out.makePrivate()) return m;
    } else {
        out = in;
        // The assignment returns no error, so a copy that fell short for lack of memory shows as a
        // differing length.
        if (out.length() != in.length()) return VekError(kVekErrOutOfMemory, nullptr);
    }
    if (out.isStemmed()) return nullptr;
    QelClientTable* t = base_.table();
    // A text of the instance's language system (the holder's), which holds
    // a reference on it for the call.
    QelLssHolder none{nullptr, nullptr, nullptr};
    none.self = none.self2 = &none;
    QelLssHolder* holder = base_.holder() ? base_.holder() : &none;
    QelTextHandle* text = sTextNewLangSys(holder, out.length() + 1);
    if (!text) return VekError(kVekErrOutOfMemory, nullptr);
    std::unique_ptr<QelTextHandle, long (*)(QelTextHandle*)> owned(text, sTextDelete);
    if (VekMsg* m = sTextPutBuffer(text, out.data(), out.length())) return m;
    sTextSeek(text, 0, 0);
    int32_t status = t->kind18.stem(t, text);
    if (status) {
        // A failed call leaves out empty; the result of emptying it gives way to the client's
        // error.
        vkIgnore(out.length(0));
        return base_.clientResult(status);
    }
    QelTextBuffer* b = vkTextBuffer(text);
    return out.copyFrom(b->data(), b->length());
}

// ---- Registration ------------------------------------------------------------------

extern "C" VekMsg* sRegisterNewComponent(sCOMPONENTtag* block) {
    return vkCBoundary("sRegisterNewComponent", [&]() -> VekMsg* {
        if (VekMsg* m = checkBlock(block)) return m;
        if (!block->makeTable) return VekErrorArgs(356369, {block->specText});
        if (!block->release) return VekErrorArgs(356370, {block->specText});
        auto wrap = [&](VekMsg* m) { return VekErrorArgs(356368, {block->specText}, m); };
        QelComponentSpec spec;
        if (VekMsg* m = readClientSpec(block->specText, spec)) return wrap(m);
        QelComponent* c = nullptr;
        if (VekMsg* m = makeComponent(block, spec, c)) return wrap(m);
        VekMsg* err = nullptr;
        QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
        if (!d) {
            // The block stays the client's: a component never registered
            // does not release it.
            dropUnregistered(c);
            // 0x5700f is 356367, in the same run of numbers as the messages above; it serves when
            // err is null.
            return wrap(err ? err : VekError(0x5700f, nullptr));
        }
        if (VekMsg* m = d->registerComponent(c)) {
            dropUnregistered(c);
            return wrap(m);
        }
        return nullptr;
    });
}

extern "C" VekMsg* sUnRegisterComponent(sCOMPONENTtag* block) {
    return vkCBoundary("sUnRegisterComponent", [&]() -> VekMsg* {
        if (VekMsg* m = checkBlock(block)) return m;
        auto wrap = [&](VekMsg* m) { return VekErrorArgs(356368, {block->specText}, m); };
        // Components are matched by what the spec text says, not by the block's address, so
        // another block with an equal spec also works here.
        QelComponentSpec spec;
        if (VekMsg* m = readClientSpec(block->specText, spec)) return wrap(m);
        VekMsg* err = nullptr;
        QelComponentDictionary* d = vkExistingComponentDictionary();
        if (!d) return wrap(VekError(0x5700f, nullptr));
        QelComponentIterator* it = nullptr;
        if (VekMsg* m = d->findComponents(spec, it)) return wrap(m);
        std::unique_ptr<QelComponentIterator> holder(it);
        QelComponent* c = nullptr;
        while (it->next(c, err)) {
            // This test decides what is removed, whatever findComponents offers, and the loop goes
            // on after a removal, so several equal components can go in one call.
            if (!(*c == spec)) continue;
            if (VekMsg* m = d->removeComponent(c)) return wrap(m);
        }
        // next returns false both at the end and on failure, and err tells them apart. Finding no
        // match is success.
        return err ? wrap(err) : nullptr;
    });
}
