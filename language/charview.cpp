// The character view.
#include "language/charview.h"

#include <cstring>
#include <new>

#include "foundation/vkstrings.h"

namespace {

[[nodiscard]] VekMsg* noMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// A text over caller bytes, not owned.
struct BorrowedText {
    // Must let go of the bytes before its own destructor runs, which is why the struct's
    // destructor releases the buffer.
    QelTextBuffer text;
    BorrowedText(const unsigned char* p, long n) {
        text.iterate(const_cast<unsigned char*>(p), n);
    }
    ~BorrowedText() { text.releaseBuffer(); }
};

}  // namespace

QelCharView::QelCharView(VekMsg*& result, const QelLanguageSystem* ls, QelTextBuffer* buffer)
    : ls_(ls) {
    unsigned short lo = ls ? ls->minBytesPerCharacter() : 1;
    unsigned short hi = ls ? ls->maxBytesPerCharacter() : 1;
    // Width 0 stands for characters of varying size, located through the offset table: a range of
    // 1 to 3 bytes gives 0, 2 to 2 gives 2. It must be set before attach, which decides by it
    // whether to build the table.
    width_ = lo == hi ? lo : 0;
    result = attach(buffer);
}

// The text buffer and the language system are not deleted here; the view only refers to them.
QelCharView::~QelCharView() { delete offsets_; }

void QelCharView::own(std::unique_ptr<QelCharViewOwned> object) { owned_ = std::move(object); }

// Puts both the view's position and the buffer's cursor at 0 and builds the offsets anew. Methods
// that change the bytes call it afterwards, and those that must keep a cursor save it first and
// set it again.
VekMsg* QelCharView::attach(QelTextBuffer* buffer) {
    buffer_ = buffer;
    position_ = 0;
    // Drops the offsets of the previous text, so an early return below cannot leave them in use.
    if (offsets_) offsets_->count = 0;
    if (!buffer_) return nullptr;
    buffer_->atPos(0);
    if (!table()) return nullptr;
    if (!offsets_) {
        offsets_ = new (std::nothrow) QelCharOffsets;
        if (!offsets_) return noMemory();
    }
    if (buffer_->length() == 0 || !ls_) return nullptr;
    return ls_->charOffsets(buffer_->data(), buffer_->length(), *offsets_);
}

// Counts characters, not bytes. With width 2 an odd last byte is not counted: 5 bytes are 2
// characters.
long QelCharView::length() const {
    if (!buffer_) return 0;
    if (width_ == 1) return buffer_->length();
    if (width_ == 2) return buffer_->length() / 2;
    return offsets_ ? offsets_->count : 0;
}

// For a text of a 1-byte and a 3-byte character the table holds 0 and 1, and index 2, past the
// last character, gives the byte length 4. Fixed widths are not checked against the end.
long QelCharView::byteOffset(long i) const {
    if (width_ == 1) return i;
    if (width_ == 2) return 2 * i;
    if (!offsets_ || i >= offsets_->count) return byteLength();
    return offsets_->offsets[i];
}

// With a table this is the first character that starts at or after b: offsets 0, 1, 4 and b 2 give
// 2. Width 2 rounds down instead, so byte 3 gives 1.
long QelCharView::charIndex(long b) const {
    if (width_ == 1) return b;
    if (width_ == 2) return b / 2;
    long n = 0;
    if (offsets_)
        while (n < offsets_->count && offsets_->offsets[n] < b) ++n;
    return n;
}

// Turns a character range into byte bounds. A negative n means up to the end and 0 is taken as 1,
// so callers that mean "nothing" must return earlier. With 5 two-byte characters, s 3 and n -1
// give bytes 6 to 10.
void QelCharView::range(long s, long n, long& from, long& to) const {
    long len = length();
    if (n < 0) n = len - s;
    if (n == 0) n = 1;
    from = byteOffset(s);
    // A range that reaches the last character ends at the byte length, so an odd trailing byte is
    // included.
    to = s + n >= len ? byteLength() : byteOffset(s + n);
    // A start behind the end yields an empty range, not a negative size.
    if (to < from) to = from;
}

void QelCharView::charBytes(long i, long& offset, long& count) const {
    long to = 0;
    range(i, 1, offset, to);
    count = to - offset;
}

// Only this view's width is consulted, so both views must use the same one.
int QelCharView::sameChar(long i, const QelCharView& other, long j) const {
    if (width_ == 1) return (*buffer_)[i] == (*other.buffer_)[j];
    if (width_ == 2)
        return std::memcmp(buffer_->data() + 2 * i, other.buffer_->data() + 2 * j, 2) == 0;
    return isEqual(1, i, other, j);
}

// With a count of 0 or more, both sides must have that many characters left; a negative count
// compares everything up to the two ends. Different byte sizes settle it before any byte is read.
int QelCharView::isEqual(long count, long start, const QelCharView& other, long otherStart) const {
    if (count >= 0 && (length() - start < count || other.length() - otherStart < count)) return 0;
    long a0, a1, b0, b1;
    range(start, count, a0, a1);
    other.range(otherStart, count, b0, b1);
    if (a1 - a0 != b1 - b0) return 0;
    if (a1 == a0) return 1;
    return std::memcmp(buffer_->data() + a0, other.buffer_->data() + b0,
                       static_cast<std::size_t>(a1 - a0)) == 0;
}

// The key is left empty without a language system or when the range holds no bytes. A view without
// a buffer still asks the language system for the key of an empty text.
VekMsg* QelCharView::toSortable(QelBuffer& key, long start, long count, long limit,
                                long other) const {
    key.clear();
    if (!ls_) return nullptr;
    if (!buffer_) {
        QelTextBuffer empty;
        return ls_->toSortable(empty, key, limit, -1);
    }
    long from, to;
    range(start, count, from, to);
    if (to <= from) return nullptr;
    BorrowedText t(buffer_->data() + from, to - from);
    return ls_->toSortable(t.text, key, limit, other);
}

// Returns 0 on failure as well, so callers must look at result before taking 0 as equal. Otherwise
// the sign gives the order of this view's range against the other.
long QelCharView::compare(VekMsg*& result, long count, long start, const QelCharView& other,
                          long otherStart) const {
    result = nullptr;
    QelBuffer otherKey(1024), ownKey(1024);
    if ((result = other.toSortable(otherKey, otherStart, count, -1, -1))) return 0;
    if ((result = toSortable(ownKey, start, count, -1, -1))) return 0;
    // An empty key sorts first: sizes 0 and 12 give -12, two empty keys give 0.
    if (ownKey.dataSize() == 0 || otherKey.dataSize() == 0)
        return static_cast<long>(ownKey.dataSize()) - static_cast<long>(otherKey.dataSize());
    void* context = nullptr;
    QelStrengthCompareFn fn = ls_ ? ls_->strengthCompareFunction(context) : nullptr;
    if (fn) return fn(context, ownKey.data(), static_cast<long>(ownKey.dataSize()), otherKey.data(),
                      static_cast<long>(otherKey.dataSize()), -1);
    return vkMemCmp(ownKey.data(), ownKey.dataSize(), otherKey.data(), otherKey.dataSize());
}

// out may be the view's own buffer; it is then neither cleared nor copied but converted in place.
VekMsg* QelCharView::canonize(QelTextBuffer& out) const {
    if (&out != buffer_) out.clear();
    if (!buffer_ || buffer_->length() == 0) return nullptr;
    if (&out != buffer_)
        if (VekMsg* m = out.copyFrom(*buffer_)) return m;
    out.atPos(0);
    return ls_ ? ls_->canonize(out) : nullptr;
}

VekMsg* QelCharView::toCString(VekString& out, long start, long count) const {
    out.clear();
    // A length of 0 also covers a missing buffer, so the data access below has one.
    if (length() == 0 || !ls_) return nullptr;
    long from, to;
    range(start, count, from, to);
    if (ls_->toCString(out, buffer_->data() + from, to - from) < 0) return noMemory();
    return nullptr;
}

VekMsg* QelCharView::fromCString(const VekString& s) {
    if (!buffer_ || !ls_) return nullptr;
    if (ls_->fromCString(*buffer_, reinterpret_cast<const unsigned char*>(s.data()),
                         static_cast<long>(s.size())) < 0)
        return noMemory();
    return nullptr;
}

int QelCharView::isNumber(long& value) const {
    value = 0;
    if (!buffer_ || !ls_) return 0;
    return ls_->isNumber(value, buffer_->data(), buffer_->length());
}

// firstSignificant stays -1 unless every character is a digit. With leading zeros skipped, "0070"
// gives 2.
int QelCharView::isDigitString(VekMsg*& result, int skipLeadingZeros, long& firstSignificant) const {
    result = nullptr;
    firstSignificant = -1;
    long n = length();
    if (n == 0) return 0;
    if (table()) {
        QelTextBuffer converted;
        if (!ls_ || ls_->toCString(converted, buffer_->data(), buffer_->length()) < 0) {
            result = noMemory();
            return 0;
        }
        // The converted text ends in its NUL, which is no character here.
        if (converted.length() > 0 && converted[converted.length() - 1] == 0)
            converted.length(converted.length() - 1);
        VekMsg* m = nullptr;
        // A view without a language system has one-byte characters, so the nested call goes to the
        // digit loops below and does not convert again. The index it reports counts characters of
        // the converted text.
        QelCharView one(m, nullptr, &converted);
        one.width_ = 1;
        return one.isDigitString(result, skipLeadingZeros, firstSignificant);
    }
    for (long i = 0; i < n; ++i) {
        unsigned v = width_ == 1 ? (*buffer_)[i]
                                 : *reinterpret_cast<const unsigned short*>(buffer_->data() + 2 * i);
        if (v < '0' || v > '9') return 0;
    }
    long first = 0;
    if (skipLeadingZeros) {
        // Stops before the last character, so a text of zeros keeps one digit: "000" gives 2.
        while (first < n - 1) {
            unsigned v = width_ == 1 ? (*buffer_)[first]
                                     : *reinterpret_cast<const unsigned short*>(buffer_->data() + 2 * first);
            if (v != '0') break;
            ++first;
        }
    }
    firstSignificant = first;
    return 1;
}

// n counts characters. Texts with an offset table get room for 8 bytes per character but are only
// ever shortened here, not extended.
VekMsg* QelCharView::resize(long n) {
    if (!buffer_ || length() == n) return nullptr;
    long per = table() ? 8 : width_;
    if (buffer_->size() < n * per)
        if (VekMsg* m = buffer_->resize(n * per)) return m;
    long oldPosition = position_;
    if (!table()) buffer_->length(n * per);  // fixed widths truncate or extend
    if (VekMsg* m = attach(buffer_)) return m;
    // The cut position comes from the fresh table: characters of 1, 3 and 1 bytes cut to n 2 leave
    // 4 bytes. The second attach then brings the table in line with the shorter text.
    if (table() && n < length()) {
        buffer_->length(byteOffset(n));
        if (VekMsg* m = attach(buffer_)) return m;
    }
    position_ = oldPosition < n ? oldPosition : n;
    long end = byteOffset(n);
    if (buffer_->atPos() > end) buffer_->atPos(end);
    return nullptr;
}

// out is not cleared, and it is left as it was when there is nothing to copy.
VekMsg* QelCharView::getCharacters(long start, QelTextBuffer& out, long count) const {
    long len = length();
    if (count < 0) count = len - start;
    if (position_ >= len || count < 1) return nullptr;
    long from, to;
    range(start, count, from, to);
    if (to <= from) return nullptr;
    return out.put(buffer_->data() + from, to - from);
}

bool QelCharView::inSet(long at, long bytes, const QelTextBuffer& set,
                        const QelCharOffsets* setTable) const {
    const unsigned char* c = buffer_->data() + at;
    if (width_ == 1) return std::memchr(set.data(), c[0], static_cast<std::size_t>(set.length())) != nullptr;
    if (width_ == 2) {
        // Steps by whole characters, so a match cannot straddle two of them.
        for (long k = 0; k + 1 < set.length(); k += 2)
            if (std::memcmp(set.data() + k, c, 2) == 0) return true;
        return false;
    }
    for (int32_t k = 0; setTable && k < setTable->count; ++k) {
        long s0 = setTable->offsets[k];
        long s1 = k + 1 < setTable->count ? setTable->offsets[k + 1] : set.length();
        // Sizes are compared first, so a character does not match one that merely begins with the
        // same bytes.
        if (s1 - s0 == bytes && std::memcmp(set.data() + s0, c, static_cast<std::size_t>(bytes)) == 0)
            return true;
    }
    return false;
}

// Searches from the position. A hit moves both the position and the buffer's cursor to the
// character; a miss leaves both alone. An error also returns -1, so result tells the two apart.
long QelCharView::findIn(VekMsg*& result, const QelTextBuffer& set, bool wanted) {
    result = nullptr;
    long len = length();
    if (!buffer_ || position_ >= len) return -1;
    if (!wanted && set.length() == 0) {  // an empty set matches the character at the position
        buffer_->atPos(byteOffset(position_));
        return position_;
    }
    if (width_ == 2 && byteLength() - byteOffset(position_) < 2) return -1;
    QelCharOffsets setTable;
    // The set's offsets are worked out once, before the loop, because inSet needs them for each
    // character tested.
    if (table() && ls_ && set.length() > 0)
        if ((result = ls_->charOffsets(set.data(), set.length(), setTable))) return -1;
    for (long i = position_; i < len; ++i) {
        long at, bytes;
        charBytes(i, at, bytes);
        if (inSet(at, bytes, set, &setTable) == wanted) {
            position_ = i;
            buffer_->atPos(at);
            return i;
        }
    }
    return -1;
}

long QelCharView::findFirstOf(VekMsg*& result, const QelTextBuffer& set) {
    return findIn(result, set, true);
}

long QelCharView::findFirstNotOf(VekMsg*& result, const QelTextBuffer& set) {
    return findIn(result, set, false);
}

// A search that runs to the end without a hit sets the position to the length, unlike findIn. The
// buffer's cursor stays where it was in either case.
long QelCharView::findChar(VekMsg*& result, const QelTextBuffer& ch) {
    result = nullptr;
    if (!buffer_ || ch.length() == 0) return -1;
    long keep = buffer_->atPos();
    long from = byteOffset(position_);
    if (byteLength() - from < ch.length()) {
        return -1;
    }
    long found = -1;
    for (long i = position_, len = length(); i < len; ++i) {
        long at, bytes;
        charBytes(i, at, bytes);
        long need = width_ == 1 ? 1 : (width_ == 2 ? 2 : ch.length());
        // With an offset table a character must have just the size of ch; comparing fewer bytes
        // could match only the front of a longer character.
        if ((table() && bytes != need) || at + need > byteLength()) continue;
        if (std::memcmp(buffer_->data() + at, ch.data(), static_cast<std::size_t>(need)) == 0) {
            found = i;
            break;
        }
    }
    position_ = found >= 0 ? found : length();
    buffer_->atPos(keep);
    return found;
}

// Compares bytes but starts only at character boundaries, so the pattern cannot match from the
// middle of a character. After a hit the position is the start of the match, and a repeated call
// finds it again unless the caller moves on.
long QelCharView::find(VekMsg*& result, const QelTextBuffer& pattern) {
    result = nullptr;
    long len = length();
    if (!buffer_ || pattern.length() == 0) {
        position_ = len;
        return -1;
    }
    for (long i = position_; i < len; ++i) {
        long at = byteOffset(i);
        if (width_ == 2 && (at & 1)) continue;
        // Later starts leave even fewer bytes, so the search can end.
        if (at + pattern.length() > byteLength()) break;
        if (std::memcmp(buffer_->data() + at, pattern.data(), static_cast<std::size_t>(pattern.length())) == 0) {
            position_ = i;
            buffer_->atPos(at);
            return i;
        }
    }
    position_ = len;
    return -1;
}

VekMsg* QelCharView::replace(const QelTextBuffer& with, long start, long count) {
    if (!buffer_) return nullptr;
    long len = length();
    if (count < 0) count = len - start;
    if (start + count > len)
        if (VekMsg* m = resize(len + count)) return m;
    // A count of 0 replaces nothing; range would otherwise widen it to one character.
    if (count < 1) return nullptr;
    long from, to;
    range(start, count, from, to);
    VekMsg* m = buffer_->replace(from, to - from, with);
    long cursorIndex = width_ == 1 ? buffer_->atPos()
                                   : (width_ == 2 ? buffer_->atPos() / 2 : charIndex(buffer_->atPos()));
    long cursor = buffer_->atPos();
    // Attaches even if the replacement failed, so the view is set up again before m is returned.
    // The cursor saved above is restored because attach rewinds it.
    if (VekMsg* a = attach(buffer_)) return a;
    buffer_->atPos(cursor);
    position_ = cursorIndex;
    return m;
}

VekMsg* QelCharView::remove(long start, long count) {
    QelTextBuffer empty;
    return replace(empty, start, count);
}

// For characters wider than one byte, mode 1 strips the front, 2 the end and 3 both.
VekMsg* QelCharView::strip(int mode, const QelTextBuffer* delimiters) {
    if (!buffer_ || length() == 0) return nullptr;
    static const char kDefault[] = " \t\n\v\r\f";
    if (width_ == 1) {
        std::string set = delimiters ? std::string(reinterpret_cast<const char*>(delimiters->data()),
                                                   static_cast<std::size_t>(delimiters->length()))
                                     : std::string(kDefault);
        int type = (mode == 1 || mode == 3) ? mode : 2;
        buffer_->strip(static_cast<QelTextBufferStripType>(type), set.c_str());
        position_ = buffer_->atPos();
        return nullptr;
    }
    QelTextBuffer converted;
    const QelTextBuffer* set = delimiters;
    if (!set) {
        // The default blanks are converted to the language system's encoding, because inSet
        // compares raw bytes.
        if (!ls_ || ls_->fromCString(converted, reinterpret_cast<const unsigned char*>(kDefault), -1) < 1)
            return noMemory();
        set = &converted;
    }
    if (set->length() == 0 || (mode != 1 && mode != 2 && mode != 3)) return nullptr;
    QelCharOffsets setTable;
    if (table() && ls_)
        if (VekMsg* m = ls_->charOffsets(set->data(), set->length(), setTable)) return m;
    // The end goes first, so a text made only of delimiters is already empty when the front is
    // looked at.
    if (mode == 2 || mode == 3) {
        long i = length();
        while (i > 0) {
            long at, bytes;
            charBytes(i - 1, at, bytes);
            if (!inSet(at, bytes, *set, &setTable)) break;
            --i;
        }
        long end = i == 0 ? 0 : byteOffset(i);
        buffer_->length(end);
        if (buffer_->atPos() > end) buffer_->atPos(end);
        long cursor = buffer_->atPos();
        if (VekMsg* m = attach(buffer_)) return m;
        buffer_->atPos(cursor);
    }
    if ((mode == 1 || mode == 3) && length() > 0) {
        long k = 0, len = length();
        while (k < len) {
            long at, bytes;
            charBytes(k, at, bytes);
            if (!inSet(at, bytes, *set, &setTable)) break;
            ++k;
        }
        if (k > 0) {
            // If every character is a delimiter the whole byte length goes, including an odd last
            // byte that byteOffset would leave out. Three two-byte blanks before other text give
            // 6.
            long bytes = k == len ? byteLength() : byteOffset(k);
            buffer_->shiftData(buffer_->length(), -bytes);
            if (VekMsg* m = attach(buffer_)) return m;
        }
        // Attaching rewound the cursor if anything was cut; otherwise the position follows the
        // cursor the buffer already had.
        position_ = charIndex(buffer_->atPos());
    }
    return nullptr;
}
