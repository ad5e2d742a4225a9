// The standard 8-bit components.
#include "language/std8bit.h"

#include <cstring>
#include <new>

#include "language/bytemap.h"
#include "language/defaultcollator.h"
#include "qel/deffile.h"
#include "qel/stringtransducer.h"

// ---- Shared ------------------------------------------------------------------

template <class Kind>
QelStd8Piece<Kind>::QelStd8Piece(VekMsg*& err, long name, long info, const char* major,
                                 const char* minor, bool emptyLocale)
    : Kind(err), emptyLocale_(emptyLocale) {
    // spec_ belongs to the template-dependent base Kind, so it has to be reached through this->;
    // the plain name would not be looked up there.
    this->spec_.name = VekResultString(name);
    this->spec_.info = VekResultString(info);
    this->spec_.subProtocol = VekResultString(kQelSubStd8Bit);
    this->spec_.majorVersion = major;
    this->spec_.minorVersion = minor;
}

template <class Kind>
VekMsg* QelStd8Piece<Kind>::locale(VekString& language, VekString& country,
                                   VekString& variant) const {
    // All three outputs are overwritten, so nothing the caller passed in survives. Only the
    // variant depends on the piece: empty when emptyLocale_ is set, otherwise text 344119.
    language.clear();
    country.clear();
    variant = emptyLocale_ ? VekString() : VekResultString(344119);
    return nullptr;
}

template <class Kind>
VekMsg* QelStd8Piece<Kind>::restoreSpec(QelInteropBuffer& in) {
    // The spec is read into a local first, so a buffer that runs out leaves the current identity
    // as it was. The result of restoreFrom is dropped because the buffer's own state decides
    // success.
    QelComponentSpec stored;
    vkIgnore(stored.restoreFrom(in));
    if (!in.isOk()) return VekError(344110, nullptr);
    this->spec_ = stored;
    return nullptr;
}

// The member bodies above are visible only in this source file, so each Kind that other sources
// link against needs its instantiation here. A new standard piece over another Kind must add a
// line.
template class QelStd8Piece<QelCollator>;
template class QelStd8Piece<QelCanonizer>;
template class QelStd8Piece<QelCognateGenerator>;
template class QelStd8Piece<QelParagraphScan>;
template class QelStd8Piece<QelStringOps>;
template class QelStd8Piece<QelWordScanner>;

VekMsg* qelResolveLanguageFile(const VekSearchPath& path, const VekString& name, VekString& full) {
    // An empty result means not found, and full is then left empty as well. The error lists the
    // search directories separated by line feeds.
    full = path.resolve(name);
    if (!full.empty()) return nullptr;
    return VekErrorArgs(344107, {name.c_str(), path.path('\n').c_str()});
}

namespace {

// The text of the first element of a list, "" when absent.
VekString firstString(const QelSchemaElt& options) {
    // An absent element leaves the text empty, and the callers differ on that: the canonizer
    // reports 344111, while the word scanner keeps its default table.
    VekString s;
    QelSchemaElt first = options.nth(1);
    if (!first.isNil()) first.stringValue(s);
    return s;
}

}  // namespace

// ---- Collator ----------------------------------------------------------------

QelCollatorStd8Bit::QelCollatorStd8Bit(VekMsg*& err) : QelStd8Piece(err, 344182, 344183) {}

VekMsg* QelCollatorStd8Bit::createFromDef(const QelLanguageSystem& owner, const VekSearchPath&,
                                          QelSchemaElt&) {
    // Only the address is kept, so the language system must outlive this collator.
    // collatorIterator is what uses it; the definition entry is not read.
    owner_ = &owner;
    return nullptr;
}

VekMsg* QelCollatorStd8Bit::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&,
                                        QelInteropBuffer& in) {
    owner_ = &owner;
    return restoreSpec(in);
}

VekMsg* QelCollatorStd8Bit::toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                       long) const {
    key.clear();
    unsigned long n = static_cast<unsigned long>(text.length());
    // A maxLength below 1 means no limit. A text of 10 bytes gives a 10-byte key with maxLength 0
    // and a 4-byte key with maxLength 4.
    if (maxLength >= 1 && n > static_cast<unsigned long>(maxLength))
        n = static_cast<unsigned long>(maxLength);
    // The buffer is asked to grow only when it is too small, and the size it then reports tells
    // whether that worked. The data size is set last, once the bytes are in place.
    if (key.size() < n && key.size(n) < n) return VekError(kVekErrOutOfMemory, nullptr);
    if (n) std::memcpy(key.data(), text.data(), n);
    key.dataSize(n);
    return nullptr;
}

VekMsg* QelCollatorStd8Bit::toSortable(const QelToken& word, QelBuffer& key, long maxLength,
                                       long level) const {
    return toSortable(word.text(), key, maxLength, level);
}

QelKeyCompareFn QelCollatorStd8Bit::keyCompareFunction(void*& context) const {
    // There is no special comparison to offer, so both the function and its context are null;
    // strengthCompareFunction answers the same way.
    context = nullptr;
    return nullptr;
}

QelStrengthCompareFn QelCollatorStd8Bit::strengthCompareFunction(void*& context) const {
    context = nullptr;
    return nullptr;
}

VekMsg* QelCollatorStd8Bit::fromSortable(const QelBuffer& key, QelTextBuffer& out) const {
    out.clear();
    // The key bytes are the text itself, so they are copied straight back. A key that toSortable
    // cut at maxLength gives back only that prefix.
    if (key.dataSize() == 0) return nullptr;
    return out.put(key.data(), static_cast<long>(key.dataSize()));
}

VekMsg* QelCollatorStd8Bit::fromSortable(const QelBuffer& key, QelToken& out) const {
    if (VekMsg* m = out.clearWord()) return m;
    return fromSortable(key, out.mutableText());
}

QelCollatorIterator* QelCollatorStd8Bit::collatorIterator(VekMsg*& err) const {
    // A null return is not by itself an error: without an owner the iterator is null and err stays
    // null. Callers have to look at both.
    err = nullptr;
    if (!owner_) return nullptr;
    QelDefaultCollatorIterator* it = new (std::nothrow) QelDefaultCollatorIterator(err, *owner_);
    if (!it) {
        err = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    // The constructor reports failure through err, so a half-built iterator is deleted here and is
    // not handed out. On success the caller receives the new object.
    if (err) {
        delete it;
        return nullptr;
    }
    return it;
}

// ---- Canonizer ---------------------------------------------------------------

QelCanonizer_Std8Bit::QelCanonizer_Std8Bit(VekMsg*& err)
    : QelStd8Piece(err, 344184, 344185, "1", "1") {
    // Until a map file or a stored map replaces it, each byte maps to itself and canonizing
    // changes nothing.
    for (int b = 0; b < 256; ++b) map_[b] = static_cast<unsigned char>(b);
}

VekMsg* QelCanonizer_Std8Bit::createFromDef(const QelLanguageSystem&, const VekSearchPath& path,
                                            QelSchemaElt& entry) {
    // The keyword is looked for before the file name is taken from the same entry. With neither
    // keyword present the flag keeps its value, which is 1 in a new object.
    if (extractPreCanonize(entry)) preCanonize_ = 1;
    else if (extractPostCanonize(entry)) preCanonize_ = 0;
    VekString name = firstString(extractStemmerSpecific(entry));
    if (name.empty()) return VekError(344111, nullptr);
    VekString full;
    if (VekMsg* m = qelResolveLanguageFile(path, name, full)) return m;
    VekMsg* err = nullptr;
    // The file is loaded into a separate map and copied over only after it loaded, so a missing or
    // bad file leaves map_ as it was.
    QelByteMap loaded(err);
    if (err) return err;
    if (VekMsg* m = loaded.load(full)) return m;
    std::memcpy(map_, loaded.map(), 256);
    return nullptr;
}

VekMsg* QelCanonizer_Std8Bit::storeOn(QelInteropBuffer& out) const {
    // The order is spec, 256 map bytes, then the 4-byte flag, and restoreFrom reads in that order.
    // The 260 in storageSize is 256 + 4 and must change along with it.
    vkIgnore(spec_.storeOn(out));
    Put(out, map_, 256);
    Put(out, preCanonize_);
    return nullptr;
}

VekMsg* QelCanonizer_Std8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                                          QelInteropBuffer& in) {
    if (VekMsg* m = restoreSpec(in)) return m;
    if (!in.fits(256)) return VekError(344110, nullptr);
    Get(in, map_, 256);
    // The version tested is the one restoreSpec has just read from the buffer, not the 1.1 set by
    // the constructor. A 1.0 record ends after the map, so reading a flag would consume bytes of
    // whatever follows.
    if (spec_.majorVersion == "1" && spec_.minorVersion == "0") {
        preCanonize_ = 1;  // written before the flag was stored
        return nullptr;
    }
    int32_t flag = 1;
    // Reading into a local keeps preCanonize_ unchanged when the buffer runs out at this point.
    Get(in, flag);
    if (!in.isOk()) return VekError(344110, nullptr);
    preCanonize_ = flag;
    return nullptr;
}

VekMsg* QelCanonizer_Std8Bit::canonize(QelTextBuffer& text) const {
    unsigned char* d = text.data();
    // Mapping starts at the cursor, so bytes before it stay as they are. One byte replaces one
    // byte, so the length does not change, and the cursor is not moved.
    for (long i = text.atPos(), n = text.length(); i < n; ++i) d[i] = map_[d[i]];
    return nullptr;
}

VekMsg* QelCanonizer_Std8Bit::canonize(const QelToken& in, QelToken& out) const {
    out = in;
    // The word is made private before its bytes are overwritten, so the mapping is done on out's
    // own text. The cursor then goes to 0 because the buffer form maps only from the cursor
    // onward.
    if (VekMsg* m = out.makePrivate()) return m;
    QelTextBuffer& t = out.mutableText();
    t.atPos(0);
    return canonize(t);
}

// ---- Cognate generator, paragraph scanner, string operations ---------------

QelCogGenStd8Bit::QelCogGenStd8Bit(VekMsg*& err) : QelStd8Piece(err, 344186, 344187) {}

VekMsg* QelCogGenStd8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                                      QelInteropBuffer& in) {
    return restoreSpec(in);
}

long QelParagraphScanner8::paragraphBreaks(const QelTextBuffer& text, long start, long end,
                                           long& resumeAt, int& pending) {
    // State 0 is inside text, 1 is after a single LF, and 2 is inside a run already counted. For
    // "a\n\n\nb" the second LF counts the break, the third adds nothing, and 'b' sets resumeAt to
    // 4, giving 1 break and pending 0.
    int state = 0;
    long breaks = 0;
    const unsigned char* d = text.data();
    for (long i = start; i < end; ++i) {
        bool lf = d[i] == '\n';
        if (state == 0) {
            if (lf) state = 1;
        } else if (state == 1) {
            if (lf) {
                ++breaks;
                state = 2;
            } else {
                // A single LF counts no break but still moves resumeAt to the byte after it. If no
                // LF is followed by another byte, resumeAt is never written, so the caller must
                // give it a value first.
                resumeAt = i;
                state = 0;
            }
        } else if (!lf) {
            resumeAt = i;
            state = 0;
        }
    }
    // The range ended in a run of LF, even of one: "a\n" gives 0 breaks and pending 1, "a\n\n"
    // gives 1 break and pending 1.
    pending = state != 0;
    return breaks;
}

VekMsg* QelParagraphScanner8::paragraphBreak(QelTextBuffer& out) {
    out.clear();
    if (VekMsg* m = out.put(static_cast<unsigned char>('\n'))) return m;
    return out.put(static_cast<unsigned char>('\n'));
}

QelParaScanStd8Bit::QelParaScanStd8Bit(VekMsg*& err) : QelStd8Piece(err, 344188, 344189) {}

VekMsg* QelParaScanStd8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                                        QelInteropBuffer& in) {
    // storageSize() is measured on the identity held before reading; restoreSpec then checks the
    // buffer again after the stored one is read.
    if (!in.fits(static_cast<std::size_t>(storageSize()))) return VekError(344110, nullptr);
    return restoreSpec(in);
}

QelStringOpsStd8Bit::QelStringOpsStd8Bit(VekMsg*& err) : QelStd8Piece(err, 344197, 344198) {}

VekMsg* QelStringOpsStd8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                                         QelInteropBuffer& in) {
    if (!in.fits(static_cast<std::size_t>(storageSize()))) return VekError(344110, nullptr);
    return restoreSpec(in);
}

// ---- Word scanner ------------------------------------------------------------

void QelWordScanStd8Bit::defaultTable(unsigned char t[256]) {
    // Bytes not set below separate words. Apostrophe and hyphen are among them, so "don't" scans
    // as "don" and "t".
    std::memset(t, 0, 256);
    for (int b = '0'; b <= '9'; ++b) t[b] = 1;
    for (int b = 'A'; b <= 'Z'; ++b) t[b] = 1;
    for (int b = 'a'; b <= 'z'; ++b) t[b] = 1;
    t[160] = 1;
    for (int b = 192; b <= 255; ++b) t[b] = 1;
}

QelWordScanStd8Bit::QelWordScanStd8Bit(VekMsg*& err)
    : QelStd8Piece(err, 344199, 344200, "1", "0", true) {
    defaultTable(table_);
}

VekMsg* QelWordScanStd8Bit::createFromDef(const QelLanguageSystem&, const VekSearchPath& path,
                                          QelSchemaElt& entry) {
    VekString name = firstString(extractComponentSpecific(entry));
    if (name.empty()) return nullptr;
    VekString full;
    if (VekMsg* m = qelResolveLanguageFile(path, name, full)) return m;
    // The file replaces the default table and does not add to it: digits and letters count as word
    // bytes only if the file lists them.
    std::memset(table_, 0, sizeof table_);
    QelDefinitionFile file(full);
    if (VekMsg* m = file.open()) return m;
    QelTextBuffer rule;
    long ruleNumber = 0, linesRead = 0;
    VekMsg* result = nullptr;
    for (;;) {
        long lines = 0;
        if ((result = file.getRule(rule, lines, '#', '\\', 0))) break;
        // An empty rule is either the end of the file or something to skip, and it does not count
        // in the rule number used in messages.
        if (rule.length() == 0) {
            if (file.atEnd()) break;
            continue;
        }
        ++ruleNumber;
        VekString token, rest;
        // Tokens are taken from the cursor on, so it is set to the start of the rule first.
        rule.atPos(0);
        rule.getToken(token, nullptr, '"', '\\');
        VekMsg* m = nullptr;
        if (token.empty()) {
            m = VekError(344113, nullptr);
        } else if (rule.getToken(rest, nullptr, '"', '\\') > 0) {
            m = VekError(344114, nullptr);
        } else {
            QelStringTransducer t(token);
            long v = t.asInteger();
            // The value is used as an index, so the range is checked before the store. 65 marks
            // 'A' as a word byte; 300 gives 344112 with the limits 0 and 255.
            if (v < 0 || v > 255) m = VekErrorArgs(344112, {decimal(v).c_str(), "0", "255"});
            else table_[v] = 1;
        }
        // The specific error becomes the cause inside 344115, which adds the rule number, line,
        // file and rule text. The first bad rule ends the reading.
        if (m) {
            VekString text(reinterpret_cast<const char*>(rule.data()),
                           static_cast<unsigned>(rule.length()));
            result = VekErrorArgs(344115, {decimal(ruleNumber).c_str(),
                                           decimal(linesRead + 1).c_str(), full.c_str(),
                                           text.c_str()},
                                  m);
            break;
        }
        linesRead += lines;
        if (file.atEnd()) break;
    }
    // Every way out of the loop passes here, so the file is closed after errors too. The close
    // result is dropped so that it cannot replace the rule error being returned.
    vkIgnore(file.close());
    return result;
}

VekMsg* QelWordScanStd8Bit::storeOn(QelInteropBuffer& out) const {
    // restoreFrom relies on this order, and storageSize adds 256 for the table. Only the table
    // bytes follow the spec; tableSize_ is not written.
    vkIgnore(spec_.storeOn(out));
    Put(out, table_, 256);
    return nullptr;
}

VekMsg* QelWordScanStd8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                                        QelInteropBuffer& in) {
    if (VekMsg* m = restoreSpec(in)) return m;
    if (!in.fits(256)) return VekError(344110, nullptr);
    Get(in, table_, 256);
    return nullptr;
}

VekMsg* QelWordScanStd8Bit::scanWords(QelTextBuffer& text, QelWordOffsetList& words,
                                      int atEnd) const {
    const unsigned char* const d = text.data();
    // A local copy of the table: stores into the word list cannot alias it.
    bool table[256];
    for (int b = 0; b < 256; ++b) table[b] = table_[b] != 0;
    // Scanning starts at the cursor, and the offsets pushed count from the start of the buffer,
    // with end one past the last byte of the word.
    long p = text.atPos();
    const long n = text.length();
    while (p < n) {
        long start = p;
        while (start < n && !table[d[start]]) ++start;
        long end = start;
        if (start < n) {
            end = start + 1;
            while (end < n && table[d[end]]) ++end;
            // With "ab cd" and atEnd 0, (0,2) is pushed, but "cd" touches the end, so end falls
            // back to 3 and the cursor stops on 'c'. A later call with more text can then see the
            // whole word. With atEnd set, (3,5) is pushed too.
            if (end == n && !atEnd) end = start;  // the word may go on
        }
        // The position moves before the test for a finished word, so separators already passed are
        // not scanned again: trailing blanks leave the cursor at the end of the text.
        p = end;
        if (end <= start) break;
        if (VekMsg* m = words.push(start, end)) {
            text.atPos(p);
            return m;
        }
    }
    text.atPos(p);
    return nullptr;
}
