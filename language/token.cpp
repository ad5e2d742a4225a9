// Tokens, token lists and word-offset lists.
#include "language/token.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "language/languagesystem.h"
#include "foundation/vkstrings.h"

namespace {

// Stores scanned words as reference-counted tokens, and gathers them and their offsets in growable
// arrays. A setter first calls makePrivate, which goes through copyOnWrite when the representation
// is shared, and only then writes through rep_; the assignment operator checks the count itself.
// Questions about what the bytes mean, such as character length, stems or sort keys, go to the
// owning language system, with a neutral answer when there is no owner. setSlow, appendSlotSlow
// and pushSlow finish the cases that the header's inline fast paths turn away. A null VekMsg*
// means success, and growth allocates the new block before it gives up the old one.
[[nodiscard]] VekMsg* noMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// Clears the fields as QelToken::clear does, keeping the storage.
void clearRep(QelTokenRep* r, bool keepOwner) {
    r->characterPos = 0;
    r->flags = 0;
    r->text.clear();
    r->sourceLength = 0;
    r->sourceStart = 0;
    if (!keepOwner) r->owner = nullptr;
}

// The text becomes n bytes at p, cursor 0, keeping the storage.
VekMsg* setText(QelTextBuffer& t, const void* p, long n) {
    // A negative count is taken as 0, so the result is an empty text rather than a huge size_t in
    // the copy below.
    if (n < 0) n = 0;
    // Grows only when the capacity is too small; a shorter text reuses the block it finds.
    if (t.size() < n)
        if (VekMsg* m = t.resize(n)) return m;
    // memmove rather than memcpy, since p may point into this same buffer, for example when a
    // token is cut down to a part of its own text. Such a part never exceeds the capacity, so the
    // resize above cannot pull the bytes away first.
    if (n) std::memmove(t.data(), p, static_cast<std::size_t>(n));
    t.length(n);
    t.atPos(0);
    return nullptr;
}

}  // namespace

// ---- QelToken ---------------------------------------------------------------

QelToken::QelToken() : rep_(new QelTokenRep) {}

QelToken::QelToken(long n) : rep_(new QelTokenRep) {
    if (n != 0) (void)rep_->text.resize(n);
}

QelToken::QelToken(QelTokenRep* rep) : rep_(rep) { ++rep_->references; }

QelToken::QelToken(const QelToken& other) : rep_(other.rep_) { ++rep_->references; }

QelToken::~QelToken() { release(rep_); }

// Drops one holder and destroys the representation with the last one. With a count of 2 the call
// only lowers it to 1 and the other handle goes on unchanged; null is accepted and does nothing.
void QelToken::release(QelTokenRep* r) {
    if (!r) return;
    if (--r->references > 0) return;
    r->references = -1;
    clearRep(r, false);
    delete r;  // the text buffer frees an owned block
}

// Works in two ways. A handle whose representation is shared lets go of it and joins the other's.
// A handle that is the sole holder copies the bytes into its own buffer instead, which keeps that
// storage for reuse, so the two tokens stay separate afterwards.
QelToken& QelToken::operator=(const QelToken& other) {
    // Covers self-assignment as well as two handles that already share; neither needs a copy or a
    // change of count.
    if (rep_ == other.rep_) return *this;
    if (rep_->references != 1) {
        QelTokenRep* old = rep_;
        rep_ = other.rep_;
        ++rep_->references;
        release(old);
        return *this;
    }
    const QelTokenRep& o = *other.rep_;
    rep_->owner = o.owner;
    if (setText(rep_->text, o.text.data(), o.text.length())) {
        // No room for the bytes: share instead of leaving a half copy.
        QelTokenRep* old = rep_;
        rep_ = other.rep_;
        ++rep_->references;
        release(old);
        return *this;
    }
    // The span, flags and position follow only once the bytes are in; on the sharing path above
    // they come along with the other representation.
    rep_->sourceLength = o.sourceLength;
    rep_->sourceStart = o.sourceStart;
    rep_->flags = o.flags;
    rep_->characterPos = o.characterPos;
    return *this;
}

// Builds a complete copy before rep_ changes, so a failed allocation leaves the token and its
// sharers as they were. Usually reached through makePrivate, which skips the call when the count
// is below 2.
VekMsg* QelToken::copyOnWrite() {
    if (rep_->references < 2) return nullptr;
    QelTokenRep* fresh = new (std::nothrow) QelTokenRep;
    if (!fresh) return noMemory();
    const QelTokenRep& o = *rep_;
    fresh->owner = o.owner;
    if (o.text.length() > 0) {
        if (fresh->text.resize(o.text.length())) {
            delete fresh;
            return noMemory();
        }
        std::memcpy(fresh->text.data(), o.text.data(), static_cast<std::size_t>(o.text.length()));
        fresh->text.length(o.text.length());
    }
    // Carries the size limit over as well; isValid treats a positive maxsize as the upper bound on
    // size. A source without a block passes on its positive limit, or else kOwnedMaxsize; a source
    // with a block passes on a limit of 1 or more and otherwise leaves the new buffer's default.
    if (o.text.data() == nullptr) fresh->text.maxsize(o.text.maxsize() > 0 ? o.text.maxsize()
                                                                          : QelTextBuffer::kOwnedMaxsize);
    else if (o.text.maxsize() >= 1) fresh->text.maxsize(o.text.maxsize());
    fresh->sourceLength = o.sourceLength;
    fresh->sourceStart = o.sourceStart;
    fresh->flags = o.flags;
    fresh->characterPos = o.characterPos;
    fresh->references = 1;
    QelTokenRep* old = rep_;
    rep_ = fresh;
    // The count was at least 2, so this only lowers it and never frees the representation the
    // other handles still use.
    release(old);
    return nullptr;
}

// Changes one bit and leaves the rest, without checking that the combination is consistent;
// isAttributesConsistent is a separate call. Turning on the stop-word bit (4) on a word (1) gives
// 5, which that check rejects.
VekMsg* QelToken::setFlag(uint8_t bit, int on) {
    if (VekMsg* m = makePrivate()) return m;
    if (on) rep_->flags |= bit;
    else rep_->flags &= static_cast<uint8_t>(~bit);
    return nullptr;
}

VekMsg* QelToken::setFlags(int flags) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->flags = static_cast<uint8_t>(flags);
    return nullptr;
}

// out is emptied first, so an empty token yields an empty text and a failed resize does not leave
// the previous contents behind. Its cursor ends at 0.
VekMsg* QelToken::string(QelTextBuffer& out) const {
    out.clear();
    long n = rep_->text.length();
    if (n == 0) return nullptr;
    if (out.size() < n)
        if (VekMsg* m = out.resize(n)) return m;
    std::memcpy(out.data(), rep_->text.data(), static_cast<std::size_t>(n));
    out.length(n);
    out.atPos(0);
    return nullptr;
}

// Copies the smaller of n and the text length and returns that number, with no terminating NUL. A
// 5-byte token copied with n = 3 writes 3 bytes and returns 3; an n of 0 or less writes nothing.
long QelToken::copyTo(unsigned char* dst, long n) const {
    long c = rep_->text.length() < n ? rep_->text.length() : n;
    if (c <= 0) return 0;
    std::memcpy(dst, rep_->text.data(), static_cast<std::size_t>(c));
    return c;
}

// Here too n and the result count bytes, not 16-bit units.
long QelToken::copyTo(unsigned short* dst, long n) const {
    return copyTo(reinterpret_cast<unsigned char*>(dst), n);
}

// Checks the bits pairwise; the canonized bit (32) is not looked at. Flags 17 (word and number)
// and 65 (word and stemmed) pass, 16 (number without word) fails, and 81 (word, number and
// stemmed) fails because a number may not be stemmed. Flags 0 pass.
int QelToken::isAttributesConsistent(int f) {
    bool word = f & kQelTokenWord, stop = f & kQelTokenStopWord, delim = f & kQelTokenDelimiters;
    bool number = f & kQelTokenNumber, stemmed = f & kQelTokenStemmed;
    if (word && (stop || delim)) return 0;
    if (stop && (word || delim || number || stemmed)) return 0;
    if (number && !word) return 0;
    if (stemmed && (!word || number)) return 0;
    return 1;
}

int QelToken::isAttributesConsistent() const { return isAttributesConsistent(rep_->flags); }

// Checks the count and owner first, then the buffer's own bounds, 0 <= cursor <= length <= size,
// and last the flags. A token without an owner is therefore invalid, even one freshly constructed
// or just emptied by clear.
int QelToken::isValid() const {
    if (!rep_ || rep_->references <= 0 || !rep_->owner) return 0;
    const QelTextBuffer& t = rep_->text;
    if (t.size() < 0) return 0;
    if (t.size() > 0 && !t.data()) return 0;
    // Only a positive maxsize acts as a limit; 0 or a negative value is not compared with the
    // size.
    if (t.maxsize() > 0 && t.maxsize() < t.size()) return 0;
    if (t.atPos() < 0 || t.atPos() > t.length() || t.length() > t.size()) return 0;
    return isAttributesConsistent();
}

// Equality looks at the bytes alone. Owner, flags and source span do not count, so the same word
// found at two places in a text compares equal; QelTokenList::index relies on this.
int QelToken::operator==(const QelToken& other) const {
    long n = rep_->text.length();
    if (n != other.rep_->text.length()) return 0;
    return n == 0 || std::memcmp(rep_->text.data(), other.rep_->text.data(),
                                 static_cast<std::size_t>(n)) == 0;
}

VekMsg* QelToken::sourceStart(long s) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->sourceStart = static_cast<int32_t>(s);
    return nullptr;
}

VekMsg* QelToken::sourceLength(long n) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->sourceLength = static_cast<int32_t>(n);
    return nullptr;
}

VekMsg* QelToken::clear() {
    if (VekMsg* m = makePrivate()) return m;
    clearRep(rep_, false);
    return nullptr;
}

VekMsg* QelToken::clearWord() {
    if (VekMsg* m = makePrivate()) return m;
    clearRep(rep_, true);
    return nullptr;
}

// Setting the owner it already has changes nothing and keeps the text. A different owner empties
// the token first, since the bytes and flags were meaningful only to the former language system.
VekMsg* QelToken::owner(const QelLanguageSystem* ls) {
    if (rep_->owner == ls) return nullptr;
    if (VekMsg* m = makePrivate()) return m;
    clearRep(rep_, true);
    rep_->owner = ls;
    return nullptr;
}

VekMsg* QelToken::resize(long n) {
    if (VekMsg* m = makePrivate()) return m;
    return rep_->text.resize(n);
}

VekMsg* QelToken::length(long n) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->text.length(n);
    return nullptr;
}

VekMsg* QelToken::swapBuffers(QelTextBuffer& other) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->text.swapBuffers(other);
    return nullptr;
}

// Grows the buffer by a single byte when it is full, then writes with put, which works at the
// text's cursor.
VekMsg* QelToken::appendChar(unsigned char c) {
    if (VekMsg* m = makePrivate()) return m;
    QelTextBuffer& t = rep_->text;
    if (t.size() < t.length() + 1)
        if (VekMsg* m = t.resize(t.length() + 1)) return m;
    return t.put(c);
}

// Out-of-range bounds are pulled in rather than refused. For a 10-byte buffer, start 4 and end -1
// copy bytes 4 to 9, while start 12 and end 20 become 10 and 10 and give an empty text.
VekMsg* QelToken::copyFrom(const QelTextBuffer& b, long start, long end) {
    if (end < 0) end = b.length();
    if (start < 0) start = 0;
    if (end > b.length()) end = b.length();
    if (start > end) start = end;
    if (VekMsg* m = makePrivate()) return m;
    return setText(rep_->text, b.data() + start, end - start);
}

VekMsg* QelToken::copyFrom(const void* p, long n) {
    if (VekMsg* m = makePrivate()) return m;
    return setText(rep_->text, p, n);
}

VekMsg* QelToken::copyFrom(const QelToken& other) {
    if (rep_ == other.rep_) return nullptr;
    if (VekMsg* m = makePrivate()) return m;
    const QelTokenRep& o = *other.rep_;
    // The bytes go first because only they can fail: on an error the owner, span and flags still
    // hold their former values.
    if (VekMsg* m = setText(rep_->text, o.text.data(), o.text.length())) return m;
    rep_->owner = o.owner;
    rep_->sourceLength = o.sourceLength;
    rep_->sourceStart = o.sourceStart;
    rep_->flags = o.flags;
    rep_->characterPos = o.characterPos;
    return nullptr;
}

// Unlike copyFrom, this starts from a cleared token and leaves the character position at 0. With
// withText 0 it takes over the owner, span and flags but leaves the text empty.
VekMsg* QelToken::deepCopy(const QelToken& other, int withText) {
    if (rep_ == other.rep_) return nullptr;
    if (VekMsg* m = makePrivate()) return m;
    clearRep(rep_, false);
    const QelTokenRep& o = *other.rep_;
    rep_->owner = o.owner;
    rep_->sourceLength = o.sourceLength;
    rep_->sourceStart = o.sourceStart;
    rep_->flags = o.flags;
    if (withText) return setText(rep_->text, o.text.data(), o.text.length());
    return nullptr;
}

// Takes the refills the inline set passes on: a shared token, too little capacity, or more than 16
// bytes. The buffer grows before any field is written, so a failed resize leaves the former owner,
// span and flags in place.
VekMsg* QelToken::setSlow(const QelLanguageSystem* ls, const unsigned char* bytes, long n,
                          long start, long sourceLength, int flags) {
    if (VekMsg* m = makePrivate()) return m;
    QelTokenRep& r = *rep_;
    QelTextBuffer& t = r.text;
    if (t.size() < n)
        if (VekMsg* m = t.resize(n)) return m;
    unsigned char* dst = t.data();
    if (n <= 16) {
        // Most words are short: a plain loop beats a call to the library.
        for (long i = 0; i < n; ++i) dst[i] = bytes[i];
    } else {
        std::memcpy(dst, bytes, static_cast<std::size_t>(n));
    }
    t.length(n);
    t.atPos(0);
    r.owner = ls;
    r.sourceStart = static_cast<int32_t>(start);
    r.sourceLength = static_cast<int32_t>(sourceLength);
    r.flags = static_cast<uint8_t>(flags);
    r.characterPos = 0;
    return nullptr;
}

VekMsg* QelToken::fill(unsigned short width, const QelTextBuffer& pad) {
    if (VekMsg* m = makePrivate()) return m;
    VekMsg* m = rep_->text.justify(width, pad, QelJustifyRight, 0);
    rep_->text.atPos(0);
    return m;
}

// width counts characters, while justify is given bytes, so the width is multiplied by the byte
// length of the owner's zero character. A width of 5 with a two-byte zero asks for 10 bytes; with
// a one-byte zero it asks for 5.
VekMsg* QelToken::zeroFillNumber(unsigned short width) {
    if (VekMsg* m = makePrivate()) return m;
    QelTextBuffer zero;
    if (rep_->owner) rep_->owner->fromCChar(zero, '0');
    if (zero.length() < 1) return noMemory();
    VekMsg* m = rep_->text.justify(static_cast<long>(width) * zero.length(), zero, QelJustifyRight, 0);
    rep_->text.atPos(0);
    return m;
}

// The text is emptied before the owner converts s into it, so a token without an owner ends up
// empty.
VekMsg* QelToken::fromCString(const unsigned char* s, long n) {
    if (VekMsg* m = makePrivate()) return m;
    rep_->text.clear();
    if (rep_->owner) (void)rep_->owner->fromCString(rep_->text, s, n);
    return nullptr;
}

VekMsg* QelToken::fromCString(const QelTextBuffer& s) { return fromCString(s.data(), -1); }

VekMsg* QelToken::fromCString(const VekString& s) {
    return fromCString(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
}

// Returns 1 on success. Moving the cursor counts as a change, because the cursor lives in the
// shared buffer: without makePrivate it would move for the other holders too.
int QelToken::toFirst(VekMsg*& err) {
    if ((err = makePrivate())) return 0;
    rep_->text.atPos(0);
    return 1;
}

int QelToken::toEnd(VekMsg*& err) {
    if ((err = makePrivate())) return 0;
    rep_->text.atPos(rep_->text.length());
    return 1;
}

// ---- Forwarded to the owner -------------------------------------------------

long QelToken::charCount() const {
    return rep_->owner ? rep_->owner->charCount(rep_->text.data(), rep_->text.length()) : 0;
}

// value starts at 0, so a token without an owner yields 0, just as the number zero does.
long QelToken::numericValue() const {
    long value = 0;
    if (rep_->owner) rep_->owner->isNumber(value, rep_->text.data(), rep_->text.length());
    return value;
}

VekMsg* QelToken::locale(VekString& language, VekString& country, VekString& variant) const {
    if (!rep_->owner) return nullptr;
    return rep_->owner->locale(language, country, variant);
}

// Without an owner both widths are 1, in line with oneByte, which steps such a token byte by byte.
unsigned short QelToken::minBytesPerCharacter() const {
    return rep_->owner ? rep_->owner->minBytesPerCharacter() : 1;
}

unsigned short QelToken::maxBytesPerCharacter() const {
    return rep_->owner ? rep_->owner->maxBytesPerCharacter() : 1;
}

// Without an owner dst is left untouched and the call still reports success, so a caller should
// set it beforehand.
VekMsg* QelToken::toCString(unsigned char* dst, long n) const {
    if (rep_->owner) rep_->owner->toCString(dst, n, rep_->text.data(), rep_->text.length());
    return nullptr;
}

VekMsg* QelToken::toCString(VekString& out) const {
    if (rep_->owner) rep_->owner->toCString(out, rep_->text.data(), rep_->text.length());
    return nullptr;
}

VekMsg* QelToken::toCString(QelTextBuffer& out) const {
    if (rep_->owner) rep_->owner->toCString(out, rep_->text.data(), rep_->text.length());
    return nullptr;
}

// The assignment may leave out sharing this token's representation, so out is made private before
// the owner rewrites the text in place; otherwise this const token would change with it. Without
// an owner out is a plain copy.
VekMsg* QelToken::canonize(QelToken& out) const {
    out = *this;
    if (VekMsg* m = out.makePrivate()) return m;
    if (!out.rep_->owner) return nullptr;
    return out.rep_->owner->canonize(out.rep_->text);
}

// When the language has no stemmer the token counts as its own stem, so callers get a usable
// result in either case.
VekMsg* QelToken::stem(QelToken& out) const {
    if (!rep_->owner || !rep_->owner->hasStemmer()) {
        out = *this;
        return nullptr;
    }
    return rep_->owner->stem(*this, out);
}

// A token already flagged as stemmed is refused before the owner is asked, so a stem is not
// stemmed again.
int QelToken::isStemmable() const {
    if (isStemmed() || !rep_->owner) return 0;
    return rep_->owner->isStemmable(*this);
}

VekMsg* QelToken::decompound(QelTokenList& parts) const {
    if (!rep_->owner) return nullptr;
    return rep_->owner->decompound(*this, parts);
}

// out is set to null first, so a caller can tell that no iterator was made when the token has no
// owner.
VekMsg* QelToken::cognates(QelWordOccurrenceIterator& words, int n,
                           QelTokenGeneratorIterator*& out) const {
    out = nullptr;
    if (!rep_->owner) return nullptr;
    return rep_->owner->cognates(*this, n, words, out);
}

VekMsg* QelToken::toSortable(QelBuffer& key, long limit, long other) const {
    key.clear();
    if (!rep_->owner) return nullptr;
    return rep_->owner->toSortable(rep_->text, key, limit, other);
}

long QelToken::compareTo(VekMsg*& result, const QelToken& other, long n) const {
    return compareTo(result, other.rep_->text, n);
}

// Compares sort keys made by this token's owner, not the raw bytes. The sign gives the order:
// negative when this token sorts first, 0 when equal. 1 is also returned when there is no owner or
// a key fails, and only in the latter case is result set, so look at result before trusting the
// number.
long QelToken::compareTo(VekMsg*& result, const QelTextBuffer& text, long n) const {
    result = nullptr;
    const QelLanguageSystem* ls = rep_->owner;
    if (!ls) return 1;
    QelBuffer otherKey(1024), ownKey(1024);
    if ((result = ls->toSortable(text, otherKey, n, -1))) return 1;
    if ((result = ls->toSortable(rep_->text, ownKey, n, -1))) return 1;
    // An empty key is settled by size alone: an own key of 0 bytes against one of 6 gives -6, and
    // two empty keys give 0.
    if (ownKey.dataSize() == 0 || otherKey.dataSize() == 0)
        return static_cast<long>(ownKey.dataSize()) - static_cast<long>(otherKey.dataSize());
    void* context = nullptr;
    QelStrengthCompareFn fn = ls->strengthCompareFunction(context);
    // The language's own strength comparison takes precedence when it supplies one, and it
    // receives n as well; the plain byte comparison of the keys is the fallback.
    if (fn) return fn(context, ownKey.data(), static_cast<long>(ownKey.dataSize()), otherKey.data(),
                      static_cast<long>(otherKey.dataSize()), n);
    return vkMemCmp(ownKey.data(), ownKey.dataSize(), otherKey.data(), otherKey.dataSize());
}

// ---- Character stepping -----------------------------------------------------

bool QelToken::oneByte() const {
    return !rep_->owner ||
           (rep_->owner->minBytesPerCharacter() == 1 && rep_->owner->maxBytesPerCharacter() == 1);
}

int QelToken::atCharacterPos(VekMsg*& err, long n) {
    if ((err = makePrivate())) return 0;
    QelTokenRep& r = *rep_;
    if (oneByte()) {
        r.characterPos = static_cast<int32_t>(n);
        r.text.atPos(n);
        return r.characterPos == n;
    }
    // Character lengths can only be measured forwards, so a target behind the current position
    // restarts from the beginning. Going from character 5 to 2 resets to 0 and steps twice.
    if (r.characterPos > n) {
        r.characterPos = 0;
        r.text.atPos(0);
    }
    while (r.characterPos < n && r.text.atPos() < r.text.length()) {
        long left = r.text.length() - r.text.atPos();
        long len = r.owner->charByteLength(r.text.data() + r.text.atPos(), left);
        // A length of 0 or less would keep the loop in place forever, so stepping stops there and
        // the call returns 0.
        if (len <= 0) break;
        r.text.atPos(r.text.atPos() + len);
        ++r.characterPos;
    }
    // Returns 0 when the text ended before character n; the position then stays at the last
    // character reached. A failed makePrivate also returns 0, but with err set.
    return r.characterPos == n;
}

int QelToken::nextCharacter(VekMsg*& err, long n) {
    if ((err = makePrivate())) return 0;
    if (n < 1) return 0;
    QelTokenRep& r = *rep_;
    if (oneByte()) {
        if (r.text.atPos() >= r.text.length()) return 0;
        r.characterPos = static_cast<int32_t>(r.characterPos + n);
        r.text.atPos(r.characterPos);
        return 1;
    }
    // One step is enough for success: asking for 3 characters with 2 left moves over both and
    // returns 1. Only a call that moves nothing returns 0.
    int stepped = 0;
    for (long k = 0; k < n && r.text.atPos() < r.text.length(); ++k) {
        long left = r.text.length() - r.text.atPos();
        long len = r.owner->charByteLength(r.text.data() + r.text.atPos(), left);
        if (len <= 0) break;
        r.text.atPos(r.text.atPos() + len);
        ++r.characterPos;
        stepped = 1;
    }
    return stepped;
}

VekMsg* QelToken::getCharacters(QelTextBuffer& out, long n) {
    if (VekMsg* m = makePrivate()) return m;
    QelTokenRep& r = *rep_;
    long from = r.text.atPos();
    long bytes = 0;
    if (oneByte()) {
        bytes = n;
    } else {
        // Measures n whole characters from the cursor to turn the count into bytes, so a
        // multi-byte character is never split. Three characters of 1, 2 and 3 bytes make 6 bytes.
        long at = from;
        for (long k = 0; k < n && at < r.text.length(); ++k) {
            long len = r.owner->charByteLength(r.text.data() + at, r.text.length() - at);
            if (len <= 0) break;
            at += len;
        }
        bytes = at - from;
    }
    // In the one-byte case n was taken unchecked, so it is cut here to what remains: with 4 bytes
    // left and n = 10, 4 are copied. Nothing left, or a negative n, is a success without output.
    if (bytes > r.text.length() - from) bytes = r.text.length() - from;
    if (bytes < 1) return nullptr;
    if (VekMsg* m = out.put(r.text.data() + from, bytes)) return m;
    if (oneByte()) r.characterPos = static_cast<int32_t>(r.characterPos + bytes);
    return nullptr;
}

VekMsg* QelToken::putCharacters(QelTextBuffer& src, long n) {
    if (VekMsg* m = makePrivate()) return m;
    QelTokenRep& r = *rep_;
    long from = src.atPos();
    long bytes = 0;
    if (oneByte()) {
        bytes = n;
    } else {
        // The source's characters are measured with this token's owner, so src must hold text in
        // the same encoding.
        long at = from;
        for (long k = 0; k < n && at < src.length(); ++k) {
            long len = r.owner->charByteLength(src.data() + at, src.length() - at);
            if (len <= 0) break;
            at += len;
        }
        bytes = at - from;
    }
    long avail = src.length() - from;
    long copy = bytes > avail ? avail : bytes;
    if (copy > 0)
        if (VekMsg* m = r.text.put(src.data() + from, copy)) return m;
    if (oneByte()) {
        src.atPos(from + n);
        r.characterPos = static_cast<int32_t>(r.characterPos + n);
    }
    return nullptr;
}

// ---- QelTokenList -----------------------------------------------------------

QelTokenList::QelTokenList(VekMsg*& result, long slots) { result = resize(slots); }

// An allocation failure cannot be reported from here; length_ then stays 0, so a caller that needs
// to know compares the lengths. Each new handle is the sole holder of its representation, so the
// assignment copies the bytes and the two lists do not share them.
QelTokenList::QelTokenList(const QelTokenList& other) {
    if (resize(other.length_)) return;
    for (long i = 0; i < other.length_; ++i) {
        if (!slots_[i] && newAt(i)) return;
        *slots_[i] = *other.slots_[i];
    }
    length_ = other.length_;
}

QelTokenList& QelTokenList::operator=(const QelTokenList& other) {
    if (this == &other) return *this;
    // Grows only when needed; handles already in the slots are assigned to, so their buffers can
    // be reused.
    if (size_ < other.length_ && resize(other.length_)) return *this;
    for (long i = 0; i < other.length_; ++i) {
        if (!slots_[i] && newAt(i)) return *this;
        *slots_[i] = *other.slots_[i];
    }
    length_ = other.length_;
    return *this;
}

QelTokenList::~QelTokenList() {
    // Runs to size_, not length_, because slots beyond the length may still hold handles kept for
    // reuse.
    for (long i = 0; i < size_; ++i) delete slots_[i];
    delete[] slots_;
    slots_ = nullptr;
    length_ = size_ = 0;
}

VekMsg* QelTokenList::newAt(long i) {
    slots_[i] = new (std::nothrow) QelToken;
    return slots_[i] ? nullptr : noMemory();
}

QelToken& QelTokenList::operator[](long i) {
    if (!slots_[i]) (void)newAt(i);
    return *slots_[i];
}

// Linear search by text; returns the first match or -1. Empty slots are skipped.
long QelTokenList::index(const QelToken& t) const {
    for (long i = 0; i < length_; ++i)
        if (slots_[i] && *slots_[i] == t) return i;
    return -1;
}

// Moves handle pointers, not tokens, so a reference to a token that stays in the list remains
// valid. Shrinking deletes the handles in the slots cut off.
VekMsg* QelTokenList::resize(long n) {
    if (n == size_) return nullptr;
    if (n < 0) n = 0;
    // The trailing parentheses set the new slots to null, which marks them as empty; appendSlot,
    // newAt's callers and the destructor depend on that.
    QelToken** fresh = n ? new (std::nothrow) QelToken*[static_cast<std::size_t>(n)]() : nullptr;
    if (n && !fresh) return noMemory();
    long keep = size_ < n ? size_ : n;
    for (long i = 0; i < keep; ++i) fresh[i] = slots_[i];
    for (long i = n; i < size_; ++i) delete slots_[i];
    delete[] slots_;
    slots_ = fresh;
    size_ = static_cast<int32_t>(n);
    return nullptr;
}

QelToken* QelTokenList::appendSlotSlow(VekMsg*& err, long grow) {
    // At least `grow` slots more, and at least double: a list filled one
    // token at a time must not copy its slots again every few tokens.
    if (length_ >= size_) {
        // With 40 slots full and grow 25, more becomes 40 and the array goes to 80; an empty list
        // with grow 0 starts at 25.
        long more = grow > 0 ? grow : 25;
        if (more < size_) more = size_;
        if ((err = resize(size_ + more))) return nullptr;
    }
    // The handle is made before the length rises, so a failure leaves no counted slot without a
    // token.
    if (!slots_[length_] && (err = newAt(length_))) return nullptr;
    err = nullptr;
    return slots_[length_++];
}

// The new handle shares t's representation, so no text is copied. It is built before the old spare
// handle in the slot is deleted, and since resize moves only pointers, t may itself be a token of
// this list.
VekMsg* QelTokenList::append(const QelToken& t) {
    if (length_ >= size_)
        if (VekMsg* m = resize(size_ + 25)) return m;
    QelToken* h = new (std::nothrow) QelToken(t);
    if (!h) return noMemory();
    delete slots_[length_];
    slots_[length_++] = h;
    return nullptr;
}

VekMsg* QelTokenList::append(const QelTokenList& other) {
    // Reserves room for both lists plus 5 spare slots, so the single appends below need not grow
    // the array: lengths 20 and 10 ask for 35.
    long need = static_cast<long>(length_) + other.length_ + 5;
    if (size_ < need)
        if (VekMsg* m = resize(need)) return m;
    VekMsg* last = nullptr;
    // The count is fixed before the loop, because length_ rises with each append when a list is
    // appended to itself.
    long n = other.length_;
    for (long k = 0; k < n; ++k) last = append(*other.slots_[k]);
    return last;
}

// Opens a gap of n slots at i and raises the length by n. Handles are swapped, not copied, so the
// spare ones from beyond the end land in the gap for reuse; callers must fill it, as it may hold
// old tokens or null. With A B C, i = 1 and n = 2, the slots become A, spare, spare, B, C.
VekMsg* QelTokenList::shiftUp(long i, long n) {
    if (size_ < length_ + n)
        if (VekMsg* m = resize(length_ + n + 25)) return m;
    // Goes from the back; from the front, a handle just moved up by a small n would be picked up
    // and moved again.
    for (long k = length_ - 1; k >= i; --k) {
        QelToken* t = slots_[k];
        slots_[k] = slots_[k + n];
        slots_[k + n] = t;
    }
    length_ = static_cast<int32_t>(length_ + n);
    return nullptr;
}

// After the shift the gap is overwritten with the other list's tokens, a handle being made where a
// slot is still empty. An empty list leaves this one as it is.
VekMsg* QelTokenList::insert(long i, const QelTokenList& other) {
    long n = other.length_;
    if (VekMsg* m = shiftUp(i, n)) return m;
    for (long k = 0; k < n; ++k) {
        if (!slots_[i + k])
            if (VekMsg* m = newAt(i + k)) return m;
        *slots_[i + k] = *other.slots_[k];
    }
    return nullptr;
}

VekMsg* QelTokenList::replace(long i, const QelTokenList& other) {
    long n = other.length_;
    // Replacing with an empty list leaves the token at i in place; it does not remove it.
    if (n == 0) return nullptr;
    if (n > 1)
        if (VekMsg* m = shiftUp(i + 1, n - 1)) return m;
    for (long k = 0; k < n; ++k) {
        QelToken*& slot = slots_[i + k];
        const QelToken* src = other.slots_[k];
        if (!slot) {
            if (src) {
                slot = new (std::nothrow) QelToken(*src);
                if (!slot) return noMemory();
            } else if (VekMsg* m = newAt(i + k)) {
                return m;
            }
        } else if (!src) {
            // An empty source slot stands for an empty token, so the reused handle is cleared;
            // otherwise its former text would show up in the list.
            vkIgnore(slot->clear());
        } else {
            *slot = *src;
        }
    }
    return nullptr;
}

// The removed handle is not deleted but parked in the slot just past the new end, where the next
// appendSlot finds it. Removing index 0 of A B C leaves B C with length 2 and A as the spare.
VekMsg* QelTokenList::remove(long i) {
    QelToken* t = slots_[i];
    for (long k = i; k + 1 < length_; ++k) slots_[k] = slots_[k + 1];
    --length_;
    slots_[length_] = t;
    return nullptr;
}

// ---- QelWordOffsetList ------------------------------------------------------

QelWordOffsetList::QelWordOffsetList(const QelWordOffsetList& other) { *this = other; }

QelWordOffsetList& QelWordOffsetList::operator=(const QelWordOffsetList& other) {
    if (this == &other) return *this;
    QelWordOffsets* fresh =
        other.capacity_ ? new (std::nothrow) QelWordOffsets[static_cast<std::size_t>(other.capacity_)]
                        : nullptr;
    // Returns before anything is released, so on a failed allocation this list keeps its own
    // pairs.
    if (other.capacity_ && !fresh) return *this;
    for (long i = 0; i < other.capacity_; ++i) fresh[i] = other.pairs_[i];
    delete[] pairs_;
    pairs_ = fresh;
    capacity_ = other.capacity_;
    length_ = other.length_;
    return *this;
}

QelWordOffsetList::~QelWordOffsetList() { delete[] pairs_; }

// Only ever enlarges; a request within the capacity does nothing. The former pairs are copied
// before their block is freed, so a failure loses none.
VekMsg* QelWordOffsetList::resizeUp(long n) {
    if (capacity_ >= n) return nullptr;
    QelWordOffsets* fresh = new (std::nothrow) QelWordOffsets[static_cast<std::size_t>(n)];
    if (!fresh) return noMemory();
    for (long i = 0; i < capacity_; ++i) fresh[i] = pairs_[i];
    delete[] pairs_;
    pairs_ = fresh;
    capacity_ = static_cast<int32_t>(n);
    return nullptr;
}

VekMsg* QelWordOffsetList::pushSlow(long start, long end) {
    // push sends a negative end here even when there is room, so it is refused before any growth
    // and the list stays unchanged. The start is not checked.
    if (end < 0) return VekErrorArgs(344380, {decimal(end).c_str()});
    // At least 50 pairs more, and at least double, so that a long text's
    // words are not copied again every 50 words.
    if (length_ >= capacity_)
        if (VekMsg* m = resizeUp(static_cast<long>(capacity_) + (capacity_ > 50 ? capacity_ : 50)))
            return m;
    pairs_[length_].start = static_cast<int32_t>(start);
    pairs_[length_].end = static_cast<int32_t>(end);
    ++length_;
    return nullptr;
}

void QelWordOffsetList::get(long i, QelWordOffsets& w) const {
    // The bound is the capacity, not the length. An index between the two is accepted and yields
    // whatever pair is stored there: 0 and 0 if never written, or an older pair after clear.
    // Callers that want only current words must compare with length().
    if (i < 0 || i >= capacity_) throw std::out_of_range("QelWordOffsetList index");
    w = pairs_[i];
}

void QelWordOffsetList::get(long i, long& start, long& end) const {
    QelWordOffsets w;
    get(i, w);
    start = w.start;
    end = w.end;
}
