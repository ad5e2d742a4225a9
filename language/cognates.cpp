// Cognates of a word in a word list.
#include "language/cognates.h"

#include <new>

#include "foundation/vkstrings.h"
#include "language/languagesystem.h"

// Finds the entries of a sorted word list whose stem agrees with that of a given word, and walks
// them in either direction. The generator creates a QelCognateIterator, which stems the word, uses
// two seeks to bound a range of positions, and then tests the entries in that range one by one as
// it moves. Each test rebuilds an entry's text from its sort key, stems it if needed and compares
// keys. The list is reached through a handle that pairs a position with a counted reference to the
// source, so copies share the source but move independently.
QelTokenGeneratorIterator::~QelTokenGeneratorIterator() = default;
QelWordSource::~QelWordSource() = default;

// ---- QelWordOccurrenceIterator ----------------------------------------------

QelWordOccurrenceIterator::QelWordOccurrenceIterator(QelWordSource* source, long position)
    : position_(static_cast<int32_t>(position)), source_(source) {
    if (source_) source_->addReference();
}

QelWordOccurrenceIterator::QelWordOccurrenceIterator(const QelWordOccurrenceIterator& other)
    : position_(other.position_), source_(other.source_) {
    if (source_) source_->addReference();
}

QelWordOccurrenceIterator& QelWordOccurrenceIterator::operator=(
    const QelWordOccurrenceIterator& other) {
    // The new source gains its holder before the old one is released. In a self-assignment by the
    // last holder, the reverse order would destroy the source still being assigned.
    if (other.source_) other.source_->addReference();
    if (source_) source_->removeReference();
    source_ = other.source_;
    position_ = other.position_;
    return *this;
}

QelWordOccurrenceIterator::~QelWordOccurrenceIterator() {
    if (source_) source_->removeReference();
}

long QelWordOccurrenceIterator::count() const { return source_ ? source_->count() : 0; }

QelWordOccurrenceIterator& QelWordOccurrenceIterator::operator+=(long n) {
    long p = position_ + n, c = count();
    // The count itself is a valid position, one past the last entry. With 10 entries, position 8
    // plus 5 gives 10, and 8 minus 20 gives 0.
    position_ = static_cast<int32_t>(p < 0 ? 0 : (p > c ? c : p));
    return *this;
}

VekMsg* QelWordOccurrenceIterator::seek(const QelBuffer& key) {
    if (!source_) return nullptr;
    long p = 0;
    VekMsg* m = source_->seek(key, p);
    // A key that is not found still yields a usable position, so it is stored as for a hit; other
    // errors leave the handle where it was.
    if (m && m->errorCode() != 0x56027) return m;
    position_ = static_cast<int32_t>(p);
    return nullptr;
}

VekMsg* QelWordOccurrenceIterator::key(QelBuffer& out) const {
    out.clear();
    if (!source_) return nullptr;
    return source_->key(position_, out);
}

// ---- QelCognateIterator -----------------------------------------------------

namespace {

[[nodiscard]] VekMsg* noCognate() { return VekError(348233, nullptr); }

// cur_ is a position in the word list, while index_ counts cognates from 0 and is -1 when there is
// none. The range is first_ up to but not including last_. words_ is a copy of the caller's
// handle, so the seeks here do not move the caller's position.
class QelCognateIterator : public QelTokenGeneratorIterator {
public:
    QelCognateIterator(VekMsg*& err, const QelToken& word, int stemmed,
                       QelWordOccurrenceIterator& words)
        : ls_(word.owner()), words_(words), stemmed_(stemmed), word_(word) {
        err = build();
    }

    // This is the number of entries in the range, not of cognates: with 10 entries and 3 matches
    // it returns 10, while position() runs from 0 to 2.
    long count() const override { return last_ - first_; }
    long position() const override { return index_; }
    VekMsg* token(QelToken& out) override {
        // The index must be tested too, because a search without a match leaves the last rejected
        // entry in current_.
        if (index_ < 0 || !current_.isValid()) return noCognate();
        out = current_;
        return nullptr;
    }
    // Moves one cognate at a time and keeps the steps that succeeded. With 3 cognates and index 1,
    // move(5) reaches index 2 and then returns 348233.
    VekMsg* move(long n) override {
        long target = index_ + n;
        while (index_ < target) {
            if (VekMsg* m = step(+1)) return m;
            ++index_;
        }
        while (index_ > target) {
            if (VekMsg* m = step(-1)) return m;
            --index_;
        }
        return nullptr;
    }
    VekMsg* toFirst() override {
        // One before the range, so that step(+1) tests first_ itself.
        cur_ = first_ - 1;
        index_ = -1;
        VekMsg* m = step(+1);
        if (!m) index_ = 0;
        return m;
    }
    VekMsg* toLast() override {
        cur_ = last_;
        VekMsg* m = step(-1);
        if (m) return m;
        // The index of the last cognate: count the matches before it.
        long at = cur_, n = 0;
        // With matches at 10, 12 and 14, at is 14 and the loop counts two, so the index becomes 2.
        // Each test overwrites current_, hence the repeated one after the loop.
        for (long p = first_; p < at; ++p) {
            bool match = false;
            if (VekMsg* e = matches(p, match)) return e;
            if (match) ++n;
        }
        cur_ = at;
        bool match = false;
        if (VekMsg* e = matches(cur_, match)) return e;  // current_ is the last cognate again
        index_ = n;
        return nullptr;
    }

private:
    [[nodiscard]] VekMsg* keyOf(const QelToken& t, QelBuffer& key) const {
        return ls_->toSortable(t.text(), key, -1, -1);
    }

    VekMsg* build() {
        if (!ls_) return noCognate();
        if (!word_.isStemmed() && ls_->hasStemmer())
            if (VekMsg* m = ls_->stem(word_, word_)) return m;
        // The word's own key first: every comparison needs it.
        if (VekMsg* m = keyOf(word_, wordKey_)) return m;
        // The range: from the key of the stem shortened by one byte (entries
        // that are prefixes of the stem) to the key of the stem followed by
        // 0xFF (the last entry that begins with it).
        QelToken probe(word_);
        QelBuffer key(1024);
        if (probe.length() > 1) {
            if (VekMsg* m = probe.length(probe.length() - 1)) return m;
        }
        if (VekMsg* m = keyOf(probe, key)) return m;
        if (VekMsg* m = words_.seek(key)) return m;
        first_ = words_.position();
        probe = word_;
        if (VekMsg* m = probe.makePrivate()) return m;
        VekMsg* e = nullptr;
        if (!probe.toEnd(e)) return e;
        if (VekMsg* m = probe.appendChar(0xFF)) return m;
        if (VekMsg* m = keyOf(probe, key)) return m;
        if (VekMsg* m = words_.seek(key)) return m;
        last_ = words_.position();
        if (last_ < first_) last_ = first_;
        VekMsg* m = toFirst();
        // A word without cognates still gets an iterator; it has index -1, and token() reports
        // 348233.
        if (m && m->errorCode() == 348233) m = nullptr;
        return m;
    }

    // Whether the entry at p is a cognate; current_ holds the entry.
    [[nodiscard]] VekMsg* matches(long p, bool& match) {
        match = false;
        // A temporary handle on the same source reads the entry, leaving words_ where it is.
        QelWordOccurrenceIterator at(words_.source(), p);
        if (VekMsg* m = at.key(entryKey_)) return m;
        if (VekMsg* m = current_.clear()) return m;
        if (VekMsg* m = ls_->fromSortable(entryKey_, stemmed_, current_)) return m;
        if (VekMsg* m = current_.isStemmed(stemmed_ ? 1 : 0)) return m;
        // Stemming works on a copy, so that current_ keeps the entry as listed for token() to hand
        // out.
        QelToken stem(current_);
        if (!stem.isStemmed() && ls_->hasStemmer())
            if (VekMsg* m = ls_->stem(stem, stem)) return m;
        QelBuffer key(1024);
        if (VekMsg* m = keyOf(stem, key)) return m;
        // Only the shorter length is compared, so a key that is a prefix of the other agrees: keys
        // of 4 and 6 bytes match when their first 4 bytes are equal.
        unsigned long n = key.dataSize() < wordKey_.dataSize() ? key.dataSize() : wordKey_.dataSize();
        match = vkMemCmp(key.data(), wordKey_.data(), n) == 0;
        return nullptr;
    }

    // Moves cur_ to the next (dir +1) or previous (-1) cognate in the range.
    [[nodiscard]] VekMsg* step(int dir) {
        for (long p = cur_ + dir; p >= first_ && p < last_; p += dir) {
            bool match = false;
            if (VekMsg* m = matches(p, match)) return m;
            if (match) {
                cur_ = p;
                return nullptr;
            }
        }
        // Nothing further: the current cognate stays what it was.
        if (cur_ >= first_ && cur_ < last_) {
            bool match = false;
            (void)matches(cur_, match);
        }
        return noCognate();
    }

    const QelLanguageSystem* ls_;
    QelWordOccurrenceIterator words_;
    int stemmed_;
    QelToken word_;
    QelBuffer wordKey_{1024};
    long first_ = 0, last_ = 0, index_ = -1, cur_ = -1;
    QelToken current_;
    QelBuffer entryKey_{1024};
};

}  // namespace

VekMsg* QelCognateGenerator8::cognates(const QelToken& word, int stemmed,
                                       QelWordOccurrenceIterator& words,
                                       QelTokenGeneratorIterator*& out) const {
    out = nullptr;
    VekMsg* err = nullptr;
    QelCognateIterator* it = new (std::nothrow) QelCognateIterator(err, word, stemmed, words);
    if (!it) return VekError(kVekErrOutOfMemory, nullptr);
    // A constructor cannot return a failure, so it arrives through err; the half-built iterator is
    // deleted and out stays null.
    if (err) {
        delete it;
        return err;
    }
    out = it;
    return nullptr;
}
