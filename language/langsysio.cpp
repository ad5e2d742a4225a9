// A database's language system: definition, building, stored form.
#include "language/langsysio.h"

#include <memory>
#include <vector>

#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schema.h"
#include "schema/schemaeltrep.h"
#include "qel/schemasys.h"
#include "storage/pagemanager.h"

namespace {

// Turns a database's language definition into a working language system and keeps that system in
// the database's pages. When loading, the schema entry is merged with a locale's definition file,
// written back to the schema, and used to pick a component whose instance then builds itself. When
// restoring, a named record gives the place and length of the stored bytes, and the spec at their
// start picks the component. Both ways end in a language system that carries one reference, which
// its holder gives back with removeReference.
VekString lower(VekString s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An empty dir gives the bare part, so no leading slash makes it an absolute path. "a" and "a/"
// joined with "b" both give "a/b".
VekString join(const VekString& dir, const VekString& part) {
    if (dir.empty()) return part;
    VekString out = dir;
    if (out.back() != '/') out += '/';
    out += part;
    return out;
}

// The string of a key of an association, "" when absent or nil.
VekString stringOf(const QelSchemaElt& assoc, long key) {
    QelSchemaElt v = assoc.getAssocValue(schemaKeyElt(key));
    VekString s;
    if (!v.isNil()) v.stringValue(s);
    return s;
}

// Tells a key that holds an empty string from one that is absent or nil; stringOf gives "" for
// both.
bool present(const QelSchemaElt& assoc, long key) {
    return !assoc.getAssocValue(schemaKeyElt(key)).isNil();
}

// The first component matching the component spec made into an instance:
// the dictionary's 0x55023 when none matches, 344139 when none is
// delivered, 344138 when it makes none.
QelLangSysRTTI* instanceFor(const QelComponentSpec& spec, VekMsg*& err) {
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    if (!d) {
        // The general message is used only when the dictionary gave none of its own.
        if (!err) err = VekError(344370, nullptr);
        return nullptr;
    }
    QelComponentIterator* it = nullptr;
    if ((err = d->findComponents(spec, it))) return nullptr;
    // The holder frees the iterator on every return below. It lives to the end of the function, so
    // it outlasts the use of the component it delivered.
    std::unique_ptr<QelComponentIterator> holder(it);
    QelComponent* c = nullptr;
    if (!it || !it->next(c, err) || !c) {
        err = VekErrorArgs(344139, {spec.protocol.c_str(), spec.subProtocol.c_str()}, err);
        return nullptr;
    }
    VekMsg* made = nullptr;
    QelLangSysRTTI* obj = c->makeInstance(made);
    if (!obj) {
        err = VekErrorArgs(344138, {c->name().c_str(), spec.protocol.c_str(), spec.subProtocol.c_str()},
                           made);
        return nullptr;
    }
    return obj;
}

QelLanguageSystem* asLanguageSystem(QelLangSysRTTI* obj, const QelComponentSpec& spec, VekMsg*& err) {
    auto* ls = dynamic_cast<QelLanguageSystem*>(obj);
    if (!ls) {
        // Another kind of object: refused, and freed only after its name
        // was taken.
        err = VekErrorArgs(344138, {obj->name().c_str(), spec.protocol.c_str(), spec.subProtocol.c_str()});
        // No reference has been taken yet, so raising the count and dropping it again is what
        // frees the object.
        obj->addReference();
        obj->removeReference();
        return nullptr;
    }
    // This is the reference the caller receives; buildLanguageSystem and qelRestoreLanguageSystem
    // give it back when a later step fails.
    ls->addReference();
    return ls;
}

// Reads "<keyword> = <value>" from a language definition file.
VekMsg* readDefinitionFile(const VekString& file, const QelSchemaElt& key, QelSchemaElt& value) {
    QelDefinitionFile f(file);
    if (VekMsg* m = f.open()) return m;
    QelTextBuffer all;
    VekMsg* m = f.load(all, '#', '\\');
    // Closed before the load result is tested, so the file is closed on both outcomes.
    vkIgnore(f.close());
    if (m) return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()}, m);
    const char* text = reinterpret_cast<const char*>(all.data());
    // One position runs through all the steps: the first readFrom leaves it behind the keyword,
    // the blank skipping takes it to the '=', and the second readFrom starts just after that. In
    // "k = v", a keyword ending at 1 puts the '=' at 2 and the value's start at 3.
    int32_t n = static_cast<int32_t>(all.length()), pos = 0;
    QelSchemaElt keyword;
    if ((m = keyword.readFrom(text, n, pos))) return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()}, m);
    if (keyword.isNil() || !keyword.isa(QelSchEltString) || keyword.string() != key.string()) {
        VekString found = keyword.printOnText();
        m = VekErrorArgs(kQelLsOtherKeyword, {file.c_str(), found.c_str(), key.string().c_str()});
        return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()}, m);
    }
    while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    if (pos >= n || text[pos] != '=')
        return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()},
                            VekErrorArgs(kQelLsNoEquals, {file.c_str()}));
    ++pos;
    QelSchemaElt v;
    if ((m = v.readFrom(text, n, pos))) return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()}, m);
    // Assigned only once the value was read whole, so the caller's element is unchanged on
    // failure. Text after the value is not looked at.
    value = v;
    return nullptr;
}

}  // namespace

QelSchemaElt languageSystemKey() { return schemaKeyElt(kQelKeyLanguageSystem); }

VekSearchPath qelDefinitionPath(const VekString& systemDirectory, const VekString& databaseDirectory,
                                const VekString& first, const VekString& second,
                                const VekString& third) {
    VekString l1 = lower(first), l2 = lower(second), l3 = lower(third);
    VekSearchPath path;
    // The database's directory comes first, then the system directories from the most specific to
    // the most general. With "/sys" and the names "EN", "US" and "X" the rest is /sys/x/en/us,
    // /sys/x/en, /sys/x, /sys. An empty name drops only the entry that ends in it.
    path += databaseDirectory;
    if (!l2.empty()) path += join(join(join(systemDirectory, l3), l1), l2);
    if (!l1.empty()) path += join(join(systemDirectory, l3), l1);
    if (!l3.empty()) path += join(systemDirectory, l3);
    path += systemDirectory;
    return path;
}

VekMsg* mergeDefinitions(const QelSchemaElt& key, QelSchemaElt& definition,
                         const VekString& systemDirectory, const VekString& databaseDirectory,
                         VekSearchPath& path) {
    // The work is done on a deep copy, so the caller's definition stays as it was if a step below
    // fails.
    QelSchemaElt own = definition.value().deepCopy();
    if (own.isNil() || !own.isa(QelSchEltAssoc))
        if (VekMsg* m = own.become(QelSchEltAssoc)) return m;
    vkIgnore(own.clearFlags(4));
    VekString name = lower(stringOf(own, kQelKeyLanguageName));
    VekString l1 = lower(stringOf(own, kQelKeyLocale1));
    VekString l3 = lower(stringOf(own, kQelKeyLocale3));
    // A definition by language name reads no file: it gets the subprotocol for named languages,
    // its first two locale parts are set to nil, and only the third part shapes the search path.
    if (present(own, kQelKeyLanguageName)) {
        if (present(own, kQelKeyLocale1))
            return VekErrorArgs(kQelLsLanguageAndLocale, {name.c_str(), l1.c_str()});
        if (VekMsg* m = own.putAssoc(schemaKeyElt(kQelKeySubProtocol),
                                     QelSchemaElt(VekResultString(kQelSubNamedLanguage))))
            return m;
        if (VekMsg* m = own.putAssoc(schemaKeyElt(kQelKeyLocale1), QelSchemaEltNil)) return m;
        if (VekMsg* m = own.putAssoc(schemaKeyElt(kQelKeyLocale2), QelSchemaEltNil)) return m;
        path = qelDefinitionPath(systemDirectory, databaseDirectory, "", "", l3);
        definition = QelSchemaElt(key, own);
        return nullptr;
    }
    VekString l2 = lower(stringOf(own, kQelKeyLocale2));
    // The second locale part is optional; the first and third are required.
    if (!present(own, kQelKeyLocale1) || !present(own, kQelKeyLocale3))
        return VekErrorArgs(kQelLsLocaleMissing, {l1.c_str(), l3.c_str()});
    VekSearchPath p = qelDefinitionPath(systemDirectory, databaseDirectory, l1, l2, l3);
    VekString fileName = VekResultString(327724);
    VekString file = p.resolve(fileName);
    if (file.empty()) return VekErrorArgs(kQelLsFileNotFound, {fileName.c_str()});
    QelSchemaElt value;
    if (VekMsg* m = readDefinitionFile(file, key, value)) return m;
    if (!value.isa(QelSchEltAssoc))
        if (VekMsg* m = value.become(QelSchEltAssoc)) return VekErrorArgs(kQelLsFileUnreadable, {file.c_str()}, m);
    // The file's definition is the base, and only these three keys are carried over from the
    // database's entry; its other keys do not reach the result. A nil part is skipped, so the
    // file's own value for it stays.
    for (long k : {long{kQelKeyLocale1}, long{kQelKeyLocale3}, long{kQelKeyLocale2}}) {
        QelSchemaElt pair = own.getAssoc(schemaKeyElt(k));
        if (pair.isNil() || pair.value().isNil()) continue;
        if (VekMsg* m = value.putAssoc(schemaKeyElt(k), pair.value())) return m;
    }
    path = p;
    definition = QelSchemaElt(key, value);
    return nullptr;
}

QelLanguageSystem* buildLanguageSystem(const QelSchemaElt& definition, const VekSearchPath& path,
                                       VekMsg*& err) {
    err = nullptr;
    QelComponentSpec spec;
    spec.protocol = definition.key().string();
    spec.subProtocol = stringOf(definition.value(), kQelKeySubProtocol);
    // The subprotocol selects the component together with the protocol, so an entry without one is
    // refused before the dictionary is asked.
    if (spec.subProtocol.empty()) {
        err = VekErrorArgs(344137, {spec.protocol.c_str()});
        return nullptr;
    }
    QelLangSysRTTI* obj = instanceFor(spec, err);
    if (!obj) return nullptr;
    QelLanguageSystem* ls = asLanguageSystem(obj, spec, err);
    if (!ls) return nullptr;
    // createFromDef takes a non-const reference, so it gets a local element in place of the
    // caller's const one.
    QelSchemaElt def = definition;
    if ((err = ls->createFromDef(path, def))) {
        ls->removeReference();
        return nullptr;
    }
    return ls;
}

QelLanguageSystem* loadLanguageSystem(const QelSchemaElt& key, VekMsg*& err,
                                      const VekString& systemDirectory,
                                      const VekString& databaseDirectory, QelSchema& databaseSchema) {
    err = nullptr;
    QelSchemaElt definition = databaseSchema.getAssoc(key);
    if (definition.isNil() || definition.value().isNil()) {
        err = VekError(kQelLsNoDefinition, nullptr);
        return nullptr;
    }
    VekSearchPath path;
    if (VekMsg* m = mergeDefinitions(key, definition, systemDirectory, databaseDirectory, path)) {
        err = VekError(m, kQelLsMergeFailed, nullptr);
        return nullptr;
    }
    // The merged definition goes into the schema before the build, so the schema holds it even
    // when the build fails.
    if (VekMsg* m = databaseSchema.putAssoc(definition)) {
        err = VekError(m, kQelLsMergeFailed, nullptr);
        return nullptr;
    }
    VekMsg* m = nullptr;
    QelLanguageSystem* ls = buildLanguageSystem(definition, path, m);
    if (!ls) err = VekError(m, kQelLsBuildFailed, nullptr);
    return ls;
}

QelLanguageSystem* qelRestoreLanguageSystem(const unsigned char* bytes, long n,
                                            const VekSearchPath& path, VekMsg*& err) {
    err = nullptr;
    // The interop buffer takes writable memory while the input is const, hence the copy. A
    // negative n counts as 0 and ends in 344110 if the spec cannot be read from an empty buffer.
    std::vector<unsigned char> copy(bytes, bytes + (n > 0 ? n : 0));
    QelInteropBuffer in(copy.data(), static_cast<int64_t>(copy.size()));
    QelComponentSpec spec;
    // The returned message is dropped because the buffer's own state, tested next, decides whether
    // the spec was complete.
    vkIgnore(spec.restoreFrom(in));
    if (!in.isOk()) {
        err = VekError(344110, nullptr);
        return nullptr;
    }
    // The spec was read only to choose the component. The system's own restoreFrom gets the buffer
    // from its start, spec included.
    in.pos(0);
    QelLangSysRTTI* obj = instanceFor(spec, err);
    if (!obj) return nullptr;
    QelLanguageSystem* ls = asLanguageSystem(obj, spec, err);
    if (!ls) return nullptr;
    if ((err = ls->restoreFrom(path, in))) {
        ls->removeReference();
        return nullptr;
    }
    return ls;
}

// ---- The stored object ----------------------------------------------------------

QelLanguageSystemPageMgrIO::QelLanguageSystemPageMgrIO(QelPageManager* pages, QelLanguageSystem* ls,
                                                       const VekSearchPath& path, VekMsg*& err)
    : pages_(pages), ls_(ls), entry_(kEntryName), path_(path) {
    if (ls_) ls_->addReference();
    err = nullptr;
}

QelLanguageSystemPageMgrIO::~QelLanguageSystemPageMgrIO() {
    if (ls_) ls_->removeReference();
}

void QelLanguageSystemPageMgrIO::encodeLocator(const VekFileOffset& offset, uint32_t length,
                                               unsigned char out[9]) {
    // Nine bytes: the sign in the top bit with 7 high bits of the offset, 4 bytes of its low word,
    // then 4 bytes of length, high byte first. Offset 0x100000200 with length 300 becomes 01 00 00
    // 02 00 00 00 01 2C. The offset's magnitude has 39 bits here.
    out[0] = static_cast<unsigned char>((offset.highWord() & 0x7F) | (offset.sign() < 0 ? 0x80 : 0));
    uint32_t low = offset.lowWord();
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
}

bool QelLanguageSystemPageMgrIO::decodeLocator(const unsigned char* in, long n, VekFileOffset& offset,
                                               uint32_t& length) {
    // A record of another size is refused before any byte is read, with offset and length
    // untouched.
    if (n != kLocatorSize) return false;
    uint32_t low = 0;
    length = 0;
    for (int i = 0; i < 4; ++i) low = (low << 8) | in[1 + i];
    for (int i = 0; i < 4; ++i) length = (length << 8) | in[5 + i];
    // Widened to 64 bits before the shift, since shifting an int by 32 is undefined. A first byte
    // of 0x81 with a zero low word gives -4294967296.
    int64_t magnitude = (static_cast<int64_t>(in[0] & 0x7F) << 32) | low;
    offset = VekFileOffset::fromInt64((in[0] & 0x80) ? -magnitude : magnitude);
    return true;
}

VekMsg* QelLanguageSystemPageMgrIO::store() {
    long n = ls_ ? ls_->storageSize() : 0;
    if (!ls_ || n < 1) return VekError(kQelLsNothingToStore, nullptr);
    // restore refuses lengths above INT32_MAX, so such an object could not be read back.
    if (n > INT32_MAX) return VekError(kVekErrOutOfMemory, nullptr);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<std::size_t>(n)]);
    if (!buffer) return VekError(kVekErrOutOfMemory, nullptr);
    QelInteropBuffer out(buffer.get(), n);
    if (VekMsg* m = ls_->storeOn(out)) return m;
    // storageSize has to match what storeOn writes to the byte; a shorter result would leave unset
    // bytes at the end of the buffer.
    if (!out.isOk() || out.pos() != n) return VekError(344109, nullptr);
    QelPageExtent extent;
    // The new extent is allocated and written before the named record changes, and the old extent
    // is released last. Until putNamedRecord succeeds the record still leads to the earlier
    // object, and a failure gives the new extent back.
    if (VekMsg* m = pages_->allocate(n, extent)) return m;
    if (VekMsg* m = pages_->write(extent, 0, buffer.get(), n)) {
        vkIgnore(pages_->release(extent));
        return m;
    }
    unsigned char record[kLocatorSize];
    encodeLocator(extent.offset, static_cast<uint32_t>(n), record);
    if (VekMsg* m = pages_->putNamedRecord(entry_.data(), static_cast<uint16_t>(entry_.size()), record,
                                           kLocatorSize)) {
        vkIgnore(pages_->release(extent));
        return m;
    }
    if (offset_ > VekFileOffset() && length_ > 0) {
        // The extent is as large as the size class that held the object.
        QelPageExtent old;
        old.offset = offset_;
        long size = 0;
        VekMsg* m = pages_->blockSizeFor(static_cast<long>(length_), size);
        old.size = static_cast<uint32_t>(size);
        if (!m) m = pages_->release(old);
        // Only a warning: the record already leads to the new object, so the store itself has
        // succeeded.
        if (m) VekReportWarning(m);
    }
    offset_ = extent.offset;
    length_ = static_cast<uint32_t>(n);
    return nullptr;
}

VekMsg* QelLanguageSystemPageMgrIO::restore() {
    unsigned char record[255];
    // Passed in as the room available and read back as the record's length. The buffer is larger
    // than a locator, so a record that is too long shows by its length and decodeLocator refuses
    // it.
    uint16_t got = sizeof record;
    if (VekMsg* m = pages_->getNamedRecord(entry_.data(), static_cast<uint16_t>(entry_.size()), record, got))
        return m;
    VekFileOffset offset;
    uint32_t length = 0;
    if (!decodeLocator(record, got, offset, length) || length < 1 || length > INT32_MAX)
        return VekError(344110, nullptr);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[length]);
    if (!buffer) return VekError(kVekErrOutOfMemory, nullptr);
    QelPageExtent extent;
    extent.offset = offset;
    extent.size = length;
    if (VekMsg* m = pages_->read(extent, 0, buffer.get(), static_cast<long>(length))) return m;
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = qelRestoreLanguageSystem(buffer.get(), static_cast<long>(length), path_, err);
    if (!ls) return err;
    // The held system is given up only after the new one is complete, so a failed restore leaves
    // the members as they were. The new one already carries its reference, so none is added.
    if (ls_) ls_->removeReference();
    ls_ = ls;
    // Remembered so that the next store can release this extent once its replacement is recorded.
    offset_ = offset;
    length_ = length;
    return nullptr;
}
