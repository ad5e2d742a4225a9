// What the field table needs of a database's language to compare field
// names character by character, and a character-indexed view of a name.
//
// QelNameCharacters is the seam between the field table and the language
// system: the language system provides it for its own encoding; the
// one-byte implementation (qelOneByteCharacters) serves every language
// whose characters are single bytes, and is what a field table uses when it
// is given none.
#ifndef QEL_NAMECHARS_H
#define QEL_NAMECHARS_H

#include <cstdint>
#include <vector>

#include "qel/textbuffer.h"

class VekMsg;

class QelNameCharacters {
public:
    virtual ~QelNameCharacters() = default;

    // The fewest and the most bytes one character takes. Both 1: a one-byte
    // language, whose names are compared byte by byte.
    virtual uint16_t minBytesPerCharacter() const = 0;
    virtual uint16_t maxBytesPerCharacter() const = 0;
    // Appends the language's encoding of the one-byte character c to the
    // buffer; non-zero on success, 0 on failure.
    virtual long fromCChar(QelTextBuffer& out, unsigned char c) = 0;
    // For a language whose characters differ in width: the byte offsets at
    // which the characters of the text's [0, length) start, in order
    // (the vector is emptied first). Null, or the failure.
    [[nodiscard]] virtual VekMsg* characterOffsets(const QelTextBuffer& text, std::vector<long>& offsets) = 0;
    // 1 when the two characters (their bytes) are the same character.
    virtual int sameCharacter(const unsigned char* a, long na, const unsigned char* b, long nb) = 0;
};

// The one-byte language: every byte is a character; characters are equal
// when their bytes are.
QelNameCharacters& qelOneByteCharacters();

// A character-indexed view of a text in a language. The width is the bytes
// per character when the language's minimum and maximum agree, else 0; for
// width 0 the view keeps the offsets at which the characters start.
class QelNameCharView {
public:
    // Sets the result to the failure of building the offsets, null otherwise.
    QelNameCharView(VekMsg*& result, QelNameCharacters* language, const QelTextBuffer* text);

    // The number of characters: the length for width 1, half of it for
    // width 2, else the count of offsets.
    long count() const;
    // The byte offset and length of character i (0 <= i < count()).
    void charBytes(long i, long& offset, long& length) const;
    // 1 when character i of this view equals character j of the other.
    int sameChar(long i, const QelNameCharView& other, long j) const;
    // 1 when character i has exactly the bytes of the text.
    int charIs(long i, const QelTextBuffer& bytes) const;
    // Frees the offsets.
    void clearOffsets();

    QelNameCharacters* language() const { return language_; }
    uint16_t width() const { return width_; }

private:
    QelNameCharacters* language_;
    const QelTextBuffer* text_;
    uint16_t width_;
    std::vector<long> offsets_;
};

#endif
