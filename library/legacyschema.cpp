// The legacy stored schema "DB Schema File 1.1": its codec and its record
// in the page store.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "library/dbschema.h"
#include "qel/interopbuffer.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/schemasys.h"

namespace {

// read and write both pass this length with kEntryName and must agree on it, since the terminator
// is part of the key.
constexpr uint16_t kRecordKeyLength = 19;  // "DB Schema File 1.1" and its NUL

// Flag bits of a stored field and the property each stands for; bit 4 is
// set when the field is indexed, i.e. when N is clear.
constexpr long kPropD = 360616, kPropT = 360812, kPropH = 360651, kPropS = 360778, kPropN = 360709,
               kPropK = 360667;
struct FlagBit {
    int bit;
    long property;
};
// The bit positions are part of the stored form: renumbering one would change how existing objects
// read. Position 4 is absent because both directions handle its inverted sense apart. A field with
// D and S but not N is stored as 1 + 8 + 16 = 25, one with only N as 0.
constexpr FlagBit kFlagBits[] = {{0, kPropD}, {1, kPropT}, {2, kPropH}, {3, kPropS}, {5, kPropK}};
constexpr int kIndexedBit = 4;

// Posting-type keywords in the order the reader tries them, with their types.
struct PostType {
    long key;
    int32_t type;
};
constexpr PostType kPostTypes[] = {{360786, 1}, {360638, 0}, {360630, 2}, {360811, 3}};

[[nodiscard]] VekMsg* damaged() { return VekError(kDbSchemaLegacyObject, nullptr); }

// A text of the object: u32 n, then n bytes; at most limit bytes when limit
// is positive.
[[nodiscard]] VekMsg* getText(QelInteropBuffer& b, std::string& out, long limit) {
    uint32_t n = 0;
    Get(b, n);
    if (!b.isOk()) return damaged();
    // The limit is tested first, so an overlong length is reported as a long text even when the
    // object is also cut short. The fits test must precede claim: n comes from the stored bytes
    // and may exceed what is left.
    if (limit > 0 && n > static_cast<uint32_t>(limit))
        return VekErrorArgs(kDbSchemaLegacyLongText, {decimal(limit).c_str()});
    if (!b.fits(n)) return damaged();
    out.assign(reinterpret_cast<const char*>(b.claim(n)), n);
    return nullptr;
}

std::string beforeNul(const std::string& s) {
    std::size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// Callers append the terminator themselves and it counts in the length: the name "title" goes out
// as length 6 and six bytes.
void putText(QelInteropBuffer& b, const std::string& s) {
    Put(b, static_cast<uint32_t>(s.size()));
    Put(b, s.data(), s.size());
}

std::string textOf(const QelSchemaElt& e) {
    QelTextBuffer t;
    if (!e.textValue(t)) return std::string();
    return beforeNul(std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length())));
}

}  // namespace

// Takes the items in exactly the order encode puts them. The tree is built in local elements and
// given to out only at the end, so a failure leaves the caller's element as it was. Bytes after
// the last item are not looked at, which lets the zero-filled tail of encode's block pass.
VekMsg* QelLegacySchemaFile::decode(const unsigned char* bytes, long n, QelSchemaElt& out) {
    QelInteropBuffer b(const_cast<unsigned char*>(bytes), n);
    uint32_t kind = 0, form = 0;
    Get(b, kind);
    if (!b.isOk()) return damaged();
    if (kind != 1) return VekErrorArgs(kDbSchemaLegacyKind, {decimal(static_cast<unsigned long>(kind)).c_str(), "1"});
    Get(b, form);
    if (!b.isOk()) return damaged();
    std::string version, words;
    if (VekMsg* m = getText(b, version, kTextLimit)) return m;
    const std::string expected = std::string(kVersionText) + '\0';
    // The stored length must count the terminator, so the right text without its NUL is refused.
    // Letter case does not matter.
    if (version.size() != expected.size() || ::strncasecmp(version.data(), expected.data(), expected.size()) != 0)
        return VekErrorArgs(kDbSchemaLegacyVersion, {kVersionText, beforeNul(version).c_str()});
    if (VekMsg* m = getText(b, words, kTextLimit)) return m;

    QelSchemaElt root = QelSchemaElt::Create(QelSchEltAssoc);
    QelSchemaElt language = QelSchemaElt::Create(QelSchEltAssoc);
    QelSchemaElt fields = QelSchemaElt::Create(QelSchEltBracket);
    if (root.isNil() || language.isNil() || fields.isNil()) return VekError(kVekErrOutOfMemory, nullptr);
    {
        // At most two words are taken, parted by runs of spaces; later ones are ignored. "english
        // latin1" gives the name "english" and the charset "latin1". When no space follows a word,
        // find answers npos and substr clamps the length to the rest. A blank text still stores an
        // empty name, but no charset.
        const std::string text = beforeNul(words);
        std::size_t start = text.find_first_not_of(' ');
        std::size_t end = start == std::string::npos ? start : text.find(' ', start);
        std::string first = start == std::string::npos ? "" : text.substr(start, end - start);
        std::string second;
        if (end != std::string::npos) {
            std::size_t s2 = text.find_first_not_of(' ', end);
            if (s2 != std::string::npos) second = text.substr(s2, text.find(' ', s2) - s2);
        }
        if (VekMsg* m = language.putAssoc(schemaKeyElt(kDbKeyLanguageName), QelSchemaElt(VekString(first)), 0))
            return m;
        if (!second.empty())
            if (VekMsg* m = language.putAssoc(schemaKeyElt(kDbKeyCharset), QelSchemaElt(VekString(second)), 0))
                return m;
    }

    uint32_t count = 0;
    Get(b, count);
    if (!b.isOk()) return damaged();
    // Every field takes at least five bytes: a count beyond what is left is
    // refused before anything is made for it.
    if (count > static_cast<uint32_t>(b.size() - b.pos()) / 5) return damaged();
    // encode asks only whether a property is there, so one shared value serves for all the flags.
    const QelSchemaElt one(int32_t{1});
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t flags = 0;
        Get(b, flags);
        std::string name;
        if (!b.isOk()) return damaged();
        if (VekMsg* m = getText(b, name, 0)) return m;
        QelSchemaElt field{VekString(beforeNul(name))};
        if (field.isNil()) return VekError(kVekErrOutOfMemory, nullptr);
        for (const FlagBit& f : kFlagBits)
            if (flags & (1u << f.bit))
                if (VekMsg* m = field.putProp(schemaKeyElt(f.property), one)) return m;
        if (!(flags & (1u << kIndexedBit)))
            if (VekMsg* m = field.putProp(schemaKeyElt(kPropN), one)) return m;
        if (VekMsg* m = fields.insert(field, 0)) return m;
    }
    uint8_t stemIndex = 0, identity = 0;
    Get(b, stemIndex);
    Get(b, identity);
    if (!b.isOk()) return damaged();
    std::string identityValue;
    int32_t postType = 1;
    // A non-zero form holds both the identity value and the keyword, whatever the identity flag
    // says. Form 0 has no keyword, so the type stays 1, and it holds an identity value only when
    // the flag is non-zero.
    if (form != 0) {
        if (VekMsg* m = getText(b, identityValue, 0)) return m;
        std::string keyword;
        if (VekMsg* m = getText(b, keyword, kTextLimit)) return m;
        keyword = beforeNul(keyword);
        int32_t found = -1;
        for (const PostType& p : kPostTypes)
            if (found < 0 && ::strcasecmp(keyword.c_str(), schemaKey(p.key).c_str()) == 0) found = p.type;
        if (found < 0) return VekErrorArgs(kDbSchemaLegacyPostType, {keyword.c_str()});
        postType = found;
    } else if (identity) {
        if (VekMsg* m = getText(b, identityValue, 0)) return m;
    }

    const int32_t persistent = kQelSchEltPersistentBit;
    // Each later step runs only while m is null, so the first failure is the one returned.
    VekMsg* m = root.putAssoc(schemaKeyElt(kDbKeyLanguage), language, persistent);
    if (!m) m = root.putAssoc(schemaKeyElt(kDbKeyFields), fields, persistent);
    if (!m) m = root.putAssoc(schemaKeyElt(kDbKeyStemIndex), QelSchemaElt(int32_t{stemIndex}), persistent);
    if (!m) m = root.putAssoc(schemaKeyElt(kDbKeyIdentity), QelSchemaElt(int32_t{identity}), persistent);
    if (!m && !identityValue.empty())
        m = root.putAssoc(schemaKeyElt(kDbKeyIdentityValue),
                          QelSchemaElt::Bytes(identityValue.data(), identityValue.size()), persistent);
    if (!m) m = root.putAssoc(schemaKeyElt(kDbKeyPostType), QelSchemaElt(postType), persistent);
    if (m) return m;
    out = root;
    return nullptr;
}

VekMsg* QelLegacySchemaFile::encode(const QelSchemaElt& element, std::vector<unsigned char>& out) {
    const QelSchemaElt fields = element.getAssocValue(schemaKeyElt(kDbKeyFields));
    const long count = fields.elements();
    // The size follows from the field count alone: 3 fields give 30 * 3 + 1204 = 1294 bytes. It
    // stays so when the content is shorter, and write stores the whole block, zeros included. The
    // room is shared, so a long name may use what short ones leave.
    const std::size_t blockSize = static_cast<std::size_t>(30 * count + 1204);
    try {
        out.assign(blockSize, 0);
    } catch (const std::bad_alloc&) {
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    QelInteropBuffer b(out.data(), static_cast<int64_t>(out.size()));
    // First the kind that decode insists on, then a non-zero form, which obliges this method to
    // put both the identity value and the keyword below.
    Put(b, uint32_t{1});
    Put(b, uint32_t{1});
    putText(b, std::string(kVersionText) + '\0');
    const QelSchemaElt language = element.getAssocValue(schemaKeyElt(kDbKeyLanguage));
    // The space is put even without a charset: "english" alone becomes "english " and a NUL, in
    // which decode finds no second word.
    putText(b, textOf(language.getAssocValue(schemaKeyElt(kDbKeyLanguageName))) + " " +
                   textOf(language.getAssocValue(schemaKeyElt(kDbKeyCharset))) + '\0');
    Put(b, static_cast<uint32_t>(count));
    QelSchemaEltIterator it(fields);
    for (QelSchemaElt f = it.next(); !f.isNil(); f = it.next()) {
        uint8_t flags = 0;
        for (const FlagBit& fb : kFlagBits)
            if (!f.getProp(schemaKeyElt(fb.property)).isNil()) flags = static_cast<uint8_t>(flags | (1u << fb.bit));
        if (f.getProp(schemaKeyElt(kPropN)).isNil()) flags = static_cast<uint8_t>(flags | (1u << kIndexedBit));
        Put(b, flags);
        putText(b, textOf(f) + '\0');
    }
    int32_t stemIndex = 0, identity = 0, postType = 0;
    element.getAssocValue(schemaKeyElt(kDbKeyStemIndex)).numericValue(stemIndex);
    element.getAssocValue(schemaKeyElt(kDbKeyIdentity)).numericValue(identity);
    element.getAssocValue(schemaKeyElt(kDbKeyPostType)).numericValue(postType);
    Put(b, static_cast<uint8_t>(stemIndex != 0));
    Put(b, static_cast<uint8_t>(identity != 0));
    QelBuffer value;
    element.getAssocValue(schemaKeyElt(kDbKeyIdentityValue)).bytesValue(value);
    // The length goes out even for an empty value: without it decode would take the keyword's
    // length for the value's and misread the rest.
    Put(b, static_cast<uint32_t>(value.dataSize()));
    Put(b, value.data(), value.dataSize());
    std::string keyword;
    for (const PostType& p : kPostTypes)
        if (p.type == postType) keyword = schemaKey(p.key).c_str();
    putText(b, keyword + '\0');
    // The content must fit its block: a schema whose texts are too long for
    // the legacy form is refused rather than written past its block.
    if (!b.isOk()) return VekErrorArgs(kDbSchemaLegacyTooBig, {decimal(static_cast<unsigned long>(blockSize)).c_str()});
    return nullptr;
}

// Follows the named record to the object and takes over its place in locator_ and length_ only
// after decoding succeeds. A failed read leaves both unchanged, so it cannot make a later write
// release the wrong extent.
VekMsg* QelLegacySchemaFile::read(QelSchemaElt& out) {
    unsigned char record[QelPageManager::kMaxNamedLength];
    uint16_t length = sizeof record;
    if (VekMsg* m = pages_->getNamedRecord(kEntryName, kRecordKeyLength, record, length))
        return VekError(m, kDbSchemaLegacyRecord, nullptr);
    if (length != kRecordSize)
        return VekError(VekErrorArgs(kDbSchemaBadLocator, {"record"}), kDbSchemaLegacyRecord, nullptr);
    QelInteropBuffer b(record, length);
    QelPageExtent extent;
    uint32_t objectLength = 0;
    // The order is the one write uses. The object may be shorter than its extent but must end
    // within the file: 1294 bytes at offset 8192 need a file of at least 9486. These tests come
    // before the resize, so the stored length is checked before memory is taken for it.
    Get(b, extent.offset);
    Get(b, extent.size);
    Get(b, objectLength);
    if (!b.isOk() || objectLength == 0 || objectLength > extent.size ||
        pages_->fileLength() < VekFileOffset::fromInt64(extent.offset.asInt64() + objectLength))
        return VekError(VekErrorArgs(kDbSchemaBadLocator, {"length"}), kDbSchemaLegacyObject, nullptr);
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(objectLength);
    } catch (const std::bad_alloc&) {
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    if (VekMsg* m = pages_->read(extent, 0, bytes.data(), static_cast<long>(objectLength)))
        return VekError(m, kDbSchemaLegacyObject, nullptr);
    if (VekMsg* m = decode(bytes.data(), static_cast<long>(objectLength), out)) return m;
    locator_ = extent;
    length_ = objectLength;
    return nullptr;
}

// The new object is allocated and written first, then the named record is switched to it, and only
// then is the old extent released. Until the switch the record still names the old object, so an
// earlier failure leaves the previous schema in place. Releasing sooner could leave the record
// naming freed space.
VekMsg* QelLegacySchemaFile::write(const QelSchemaElt& element) {
    std::vector<unsigned char> bytes;
    if (VekMsg* m = encode(element, bytes)) return m;
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    QelPageExtent extent;
    if (VekMsg* m = pages_->allocate(size, extent, "", 0)) return m;
    if (VekMsg* m = pages_->write(extent, 0, bytes.data(), size)) {
        vkIgnore(pages_->release(extent, "", 0));  // the failure is the answer
        return m;
    }
    unsigned char record[kRecordSize];
    QelInteropBuffer r(record, kRecordSize);
    Put(r, extent.offset);
    Put(r, extent.size);
    Put(r, size);
    if (!r.isOk()) return VekErrorArgs(kDbSchemaBadLocator, {"record"});
    if (VekMsg* m = pages_->putNamedRecord(kEntryName, kRecordKeyLength, record, kRecordSize)) {
        vkIgnore(pages_->release(extent, "", 0));  // the old object stays in place
        return m;
    }
    // The record already names the new object, so failing to free the old extent is only a warning
    // and the write still succeeds.
    if (!locator_.none() && locator_.size > 0) {
        QelPageExtent old = locator_;
        if (VekMsg* m = pages_->release(old, "", 0)) VekReportWarning(m);
    }
    locator_ = extent;
    length_ = size;
    (void)owner_;  // the owner's language plays no part in the legacy form
    return nullptr;
}
