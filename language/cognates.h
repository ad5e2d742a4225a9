// Cognates: the words of a word list (usually an index's dictionary) that
// share a word's stem.
//
// QelWordOccurrenceIterator is a handle {position, word source}; the word
// source (QelWordSource, reference counted) is provided by whoever makes the
// handle and offers three operations in its own order: seek to a sort key,
// the current entry's sort key, and the number of entries. Moving the handle
// clamps its position to [0, count].
//
// QelCognateGenerator8 makes, for a word, a QelTokenGeneratorIterator that
// walks the word list and hands out the entries whose stemmed sort key agrees
// with the word's own stemmed sort key (keys compared over the shorter
// length). 348233: no further cognate in the direction of a move, or no
// current cognate.
#ifndef QEL_LANGUAGE_COGNATES_H
#define QEL_LANGUAGE_COGNATES_H

#include "qel25m.h"

#include "token.h"
#include "qel/qelbuffer.h"
#include "qel/vekreference.h"

class QEL_EXPORT QelTokenGeneratorIterator {
public:
    virtual ~QelTokenGeneratorIterator();
    virtual long count() const = 0;
    virtual long position() const = 0;
    [[nodiscard]] virtual VekMsg* token(QelToken& out) = 0;
    [[nodiscard]] virtual VekMsg* move(long n) = 0;
    [[nodiscard]] virtual VekMsg* toFirst() = 0;
    [[nodiscard]] virtual VekMsg* toLast() = 0;
};

// The word list behind a QelWordOccurrenceIterator.
class QEL_EXPORT QelWordSource : public VekReference {
public:
    // The position of the first entry at or after the key; "not found"
    // (0x56027) is no error.
    [[nodiscard]] virtual VekMsg* seek(const QelBuffer& key, long& position) = 0;
    // The sort key of the entry at the position.
    [[nodiscard]] virtual VekMsg* key(long position, QelBuffer& out) = 0;
    virtual long count() const = 0;

protected:
    QelWordSource() = default;
    ~QelWordSource() override;
};

class QEL_EXPORT QelWordOccurrenceIterator {
public:
    // Adds a holder to the source (may be null).
    QelWordOccurrenceIterator(QelWordSource* source, long position = 0);
    QelWordOccurrenceIterator(const QelWordOccurrenceIterator& other);
    QelWordOccurrenceIterator& operator=(const QelWordOccurrenceIterator& other);
    // The last holder releases the source.
    ~QelWordOccurrenceIterator();

    long position() const { return position_; }
    QelWordSource* source() const { return source_; }
    long count() const;
    // Adds n to the position, clamped to [0, count].
    QelWordOccurrenceIterator& operator+=(long n);
    QelWordOccurrenceIterator& operator-=(long n) { return *this += -n; }
    [[nodiscard]] VekMsg* seek(const QelBuffer& key);
    [[nodiscard]] VekMsg* key(QelBuffer& out) const;

private:
    int32_t position_ = 0;
    QelWordSource* source_ = nullptr;
};

class QelCognateGenerator8 {
public:
    static constexpr const char* kClassName = "QelCognateGenerator8";
    const char* className() const { return kClassName; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const { return nullptr; }
    // A new iterator over words for word (the caller deletes it); on failure
    // out is null and the failure returned.
    [[nodiscard]] VekMsg* cognates(const QelToken& word, int stemmed,
                                   QelWordOccurrenceIterator& words,
                                   QelTokenGeneratorIterator*& out) const;
};

#endif
