// Tokens, token lists and word offsets: the units of scanned text.
//
// A QelToken is a handle over a shared, reference-counted, copy-on-write
// representation (QelTokenRep): the token's bytes, where it came from in the
// scanned text, a flag byte saying what it is and what was done to it, and
// the language system that owns it and interprets its bytes. Copying a
// handle shares the representation; every mutating member first makes it
// private (0x40020 when that copy cannot be made, the token unchanged).
//
// Flag consistency: word excludes stop word and delimiters; stop word
// excludes word, delimiters, number and stemmed; number and stemmed require
// word; stemmed excludes number; canonized goes with anything.
//
// QelTokenList keeps token handles in slots; slots beyond the length keep
// their handles (and the handles' storage) for reuse, so a list cleared and
// refilled allocates only when it needs more or longer tokens.
//
// Counts are plain integers: tokens are used by one thread at a time.
#ifndef QEL_LANGUAGE_TOKEN_H
#define QEL_LANGUAGE_TOKEN_H

#include "qel25m.h"

#include <cstdint>

#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelLanguageSystem;
class QelTokenList;
class QelTokenGeneratorIterator;
class QelWordOccurrenceIterator;

enum QelTokenFlag : uint8_t {
    kQelTokenWord = 1,
    kQelTokenStopWord = 4,
    kQelTokenDelimiters = 8,
    kQelTokenNumber = 16,
    kQelTokenCanonized = 32,
    kQelTokenStemmed = 64,
};

struct QelTokenRep {
    const QelLanguageSystem* owner = nullptr;
    QelTextBuffer text;
    int32_t sourceLength = 0;
    int32_t sourceStart = 0;
    uint8_t flags = 0;
    int32_t characterPos = 0;
    int32_t references = 1;
};

class QEL_EXPORT QelToken {
public:
    static constexpr const char* kClassName = "QelToken";

    // A new representation: no owner, empty text, span 0, flags 0.
    QelToken();
    // The same with a text of capacity n when n is not 0.
    explicit QelToken(long n);
    // Shares the other's representation.
    QelToken(const QelToken& other);
    ~QelToken();
    QelToken& operator=(const QelToken& other);

    // ---- Reading ----
    long size() const { return rep_->text.size(); }
    long length() const { return rep_->text.length(); }
    unsigned char operator[](long i) const { return rep_->text[i]; }
    // Writes in place without copy-on-write: the caller made it private.
    unsigned char& operator[](long i) { return rep_->text[i]; }
    operator const unsigned char*() const { return rep_->text.data(); }
    operator const char*() const { return reinterpret_cast<const char*>(rep_->text.data()); }
    operator const QelTextBuffer*() const { return &rep_->text; }
    operator const QelTextBuffer&() const { return rep_->text; }
    const QelTextBuffer& text() const { return rep_->text; }
    const unsigned char* data() const { return rep_->text.data(); }

    long sourceStart() const { return rep_->sourceStart; }
    long sourceLength() const { return rep_->sourceLength; }
    int flags() const { return rep_->flags; }
    int isWord() const { return (rep_->flags & kQelTokenWord) ? 1 : 0; }
    int isStopword() const { return (rep_->flags & kQelTokenStopWord) ? 1 : 0; }
    int isDelimiters() const { return (rep_->flags & kQelTokenDelimiters) ? 1 : 0; }
    int isNumber() const { return (rep_->flags & kQelTokenNumber) ? 1 : 0; }
    int isCanonized() const { return (rep_->flags & kQelTokenCanonized) ? 1 : 0; }
    int isStemmed() const { return (rep_->flags & kQelTokenStemmed) ? 1 : 0; }
    const QelLanguageSystem* owner() const { return rep_->owner; }
    long atCharacterPos() const { return rep_->characterPos; }
    int atFirst() const { return rep_->text.atPos() < 1; }
    int atEnd() const { return rep_->text.atPos() >= rep_->text.length(); }
    // Number of handles sharing the representation.
    long shareCount() const { return rep_->references; }

    [[nodiscard]] VekMsg* string(QelTextBuffer& out) const;
    long copyTo(unsigned char* dst, long n) const;
    long copyTo(unsigned short* dst, long n) const;

    int isValid() const;
    int isAttributesConsistent() const;
    static int isAttributesConsistent(int flags);
    explicit operator long() const { return isValid(); }
    int operator!() const { return !rep_ || !isValid(); }
    int operator==(const QelToken& other) const;
    int operator!=(const QelToken& other) const { return !(*this == other); }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&) const { return nullptr; }
    [[nodiscard]] VekMsg* debugDump() const { return nullptr; }

    // ---- Writing (copy-on-write) ----
    [[nodiscard]] VekMsg* isWord(int on) { return setFlag(kQelTokenWord, on); }
    [[nodiscard]] VekMsg* isStopword(int on) { return setFlag(kQelTokenStopWord, on); }
    [[nodiscard]] VekMsg* isDelimiters(int on) { return setFlag(kQelTokenDelimiters, on); }
    [[nodiscard]] VekMsg* isNumber(int on) { return setFlag(kQelTokenNumber, on); }
    [[nodiscard]] VekMsg* isCanonized(int on) { return setFlag(kQelTokenCanonized, on); }
    [[nodiscard]] VekMsg* isStemmed(int on) { return setFlag(kQelTokenStemmed, on); }
    // All flags at once (no consistency check).
    [[nodiscard]] VekMsg* setFlags(int flags);
    [[nodiscard]] VekMsg* sourceStart(long s);
    [[nodiscard]] VekMsg* sourceLength(long n);
    // Position, flags, cursor, length and span 0, owner null; storage kept.
    [[nodiscard]] VekMsg* clear();
    // The same, the owner kept.
    [[nodiscard]] VekMsg* clearWord();
    [[nodiscard]] VekMsg* clearFlags() { return setFlags(0); }
    // A new owner empties the token as clearWord does.
    [[nodiscard]] VekMsg* owner(const QelLanguageSystem* ls);
    [[nodiscard]] VekMsg* resize(long n);
    [[nodiscard]] VekMsg* length(long n);
    [[nodiscard]] VekMsg* swapBuffers(QelTextBuffer& other);
    [[nodiscard]] VekMsg* appendChar(unsigned char c);
    // Bytes [start, end) of b (end < 0: b's length); 0 <= start <= end <=
    // length is the caller's.
    [[nodiscard]] VekMsg* copyFrom(const QelTextBuffer& b, long start, long end);
    [[nodiscard]] VekMsg* copyFrom(const void* p, long n);
    [[nodiscard]] VekMsg* copyFrom(const QelToken& other);
    [[nodiscard]] VekMsg* deepCopy(const QelToken& other, int withText);
    [[nodiscard]] VekMsg* fill(unsigned short width, const QelTextBuffer& pad);
    [[nodiscard]] VekMsg* zeroFillNumber(unsigned short width);
    [[nodiscard]] VekMsg* fromCString(const unsigned char* s, long n);
    [[nodiscard]] VekMsg* fromCString(const QelTextBuffer& s);
    [[nodiscard]] VekMsg* fromCString(const VekString& s);
    int toFirst(VekMsg*& err);
    int toEnd(VekMsg*& err);

    // The scanner's refill: makes the token private, then sets owner, bytes,
    // span and flags in one step, keeping the storage (allocates only when
    // the text is longer than the capacity).
    [[nodiscard]] VekMsg* set(const QelLanguageSystem* ls, const unsigned char* bytes, long n,
                              long sourceStart, long sourceLength, int flags) {
        QelTokenRep& r = *rep_;
        if (r.references > 1 || r.text.size() < n || n > 16)
            return setSlow(ls, bytes, n, sourceStart, sourceLength, flags);
        // The scanner's common case: a private token with room for a short
        // word.
        unsigned char* dst = r.text.data();
        for (long i = 0; i < n; ++i) dst[i] = bytes[i];
        r.text.length(n);
        r.text.atPos(0);
        r.owner = ls;
        r.sourceStart = static_cast<int32_t>(sourceStart);
        r.sourceLength = static_cast<int32_t>(sourceLength);
        r.flags = static_cast<uint8_t>(flags);
        r.characterPos = 0;
        return nullptr;
    }
    // The text for in-place work after the token was made private (by
    // makePrivate or any mutating member); the caller keeps the length and
    // cursor consistent.
    QelTextBuffer& mutableText() { return rep_->text; }
    [[nodiscard]] VekMsg* makePrivate() { return rep_->references < 2 ? nullptr : copyOnWrite(); }

    // ---- Forwarded to the owner ----
    long charCount() const;
    long numericValue() const;
    [[nodiscard]] VekMsg* locale(VekString& language, VekString& country, VekString& variant) const;
    unsigned short minBytesPerCharacter() const;
    unsigned short maxBytesPerCharacter() const;
    [[nodiscard]] VekMsg* toCString(unsigned char* dst, long n) const;
    [[nodiscard]] VekMsg* toCString(VekString& out) const;
    [[nodiscard]] VekMsg* toCString(QelTextBuffer& out) const;
    [[nodiscard]] VekMsg* canonize(QelToken& out) const;
    [[nodiscard]] VekMsg* stem(QelToken& out) const;
    int isStemmable() const;
    [[nodiscard]] VekMsg* decompound(QelTokenList& parts) const;
    [[nodiscard]] VekMsg* cognates(QelWordOccurrenceIterator& words, int n,
                                   QelTokenGeneratorIterator*& out) const;
    [[nodiscard]] VekMsg* toSortable(QelBuffer& key, long limit, long other) const;
    long compareTo(VekMsg*& result, const QelToken& other, long n) const;
    long compareTo(VekMsg*& result, const QelTextBuffer& text, long n) const;

    // ---- Character stepping ----
    int atCharacterPos(VekMsg*& err, long n);
    int nextCharacter(VekMsg*& err, long n);
    [[nodiscard]] VekMsg* getCharacters(QelTextBuffer& out, long n);
    [[nodiscard]] VekMsg* putCharacters(QelTextBuffer& src, long n);

protected:
    // Adopts the representation (adds one holder).
    explicit QelToken(QelTokenRep* rep);

private:
    [[nodiscard]] VekMsg* copyOnWrite();
    [[nodiscard]] VekMsg* setSlow(const QelLanguageSystem* ls, const unsigned char* bytes, long n,
                                  long sourceStart, long sourceLength, int flags);
    [[nodiscard]] VekMsg* setFlag(uint8_t bit, int on);
    bool oneByte() const;
    static void release(QelTokenRep* rep);

    QelTokenRep* rep_;
};

class QEL_EXPORT QelTokenList {
public:
    // Empty, with that many slots; the sizing's result in the argument.
    QelTokenList(VekMsg*& result, long slots);
    QelTokenList(const QelTokenList& other);
    QelTokenList& operator=(const QelTokenList& other);
    ~QelTokenList();

    // The token in slot i (an empty slot gets a new empty token first);
    // indexes are the caller's to keep in range.
    QelToken& operator[](long i);
    const QelToken* operator[](long i) const { return slots_[i]; }
    long length() const { return length_; }
    long size() const { return size_; }
    long freeSlots() const { return size_ - length_; }
    long length(long n) { length_ = static_cast<int32_t>(n); return length_; }
    void clear() { length_ = 0; }
    long index(const QelToken& t) const;
    [[nodiscard]] VekMsg* resize(long n);
    [[nodiscard]] VekMsg* append(const QelToken& t);
    [[nodiscard]] VekMsg* append(const QelTokenList& other);
    [[nodiscard]] VekMsg* insert(long i, const QelTokenList& other);
    [[nodiscard]] VekMsg* replace(long i, const QelTokenList& other);
    [[nodiscard]] VekMsg* remove(long i);
    [[nodiscard]] VekMsg* debugDump() const { return nullptr; }

    // The slot at the end for the scanner's refill: the handle in slot
    // [length] (made when the slot is empty; a full array grows by `grow` slots,
    // or by its own size when that is more), the length raised by one. Null
    // with err set when memory runs out.
    QelToken* appendSlot(VekMsg*& err, long grow) {
        if (length_ < size_ && slots_[length_]) {
            err = nullptr;
            return slots_[length_++];
        }
        return appendSlotSlow(err, grow);
    }

private:
    QelToken* appendSlotSlow(VekMsg*& err, long grow);
    [[nodiscard]] VekMsg* newAt(long i);
    [[nodiscard]] VekMsg* shiftUp(long i, long n);

    int32_t length_ = 0;
    int32_t size_ = 0;
    QelToken** slots_ = nullptr;
};

struct QelWordOffsets {
    int32_t start = 0;
    int32_t end = 0;
};

class QEL_EXPORT QelWordOffsetList {
public:
    QelWordOffsetList() = default;
    QelWordOffsetList(const QelWordOffsetList& other);
    QelWordOffsetList& operator=(const QelWordOffsetList& other);
    ~QelWordOffsetList();

    // An end below 0 gives 344380; a full list grows by 50 pairs, or by its
    // own capacity when that is more.
    [[nodiscard]] VekMsg* push(const QelWordOffsets& w) { return push(w.start, w.end); }
    [[nodiscard]] VekMsg* push(long start, long end) {
        if (end < 0 || length_ >= capacity_) return pushSlow(start, end);
        pairs_[length_].start = static_cast<int32_t>(start);
        pairs_[length_].end = static_cast<int32_t>(end);
        ++length_;
        return nullptr;
    }
    // Pair i; an index at or beyond the capacity throws std::out_of_range.
    void get(long i, QelWordOffsets& w) const;
    void get(long i, long& start, long& end) const;
    const QelWordOffsets* pairs() const { return pairs_; }
    long length() const { return length_; }
    long size() const { return capacity_; }
    void clear() { length_ = 0; }

private:
    [[nodiscard]] VekMsg* pushSlow(long start, long end);
    [[nodiscard]] VekMsg* resizeUp(long n);

    int32_t capacity_ = 0;
    QelWordOffsets* pairs_ = nullptr;
    int32_t length_ = 0;
};

#endif
