// QelCharView: addresses the text of a QelTextBuffer by character instead of
// by byte, whatever the encoding of the language system behind it.
//
// The addressing is chosen once from the language system: one byte per
// character (width 1), two bytes (width 2), or, for any other language
// system, a table of every character's byte offset filled by its
// charOffsets. Everything that interprets bytes (canonizing, sort keys,
// numbers, C strings, offsets) is the language system's.
//
// Ranges: [s, s + n) in characters; a count of 0 means the one character at
// s, a negative count up to the end. Character indexes are the caller's to
// keep in range. The view does not own the buffer.
#ifndef QEL_LANGUAGE_CHARVIEW_H
#define QEL_LANGUAGE_CHARVIEW_H

#include <memory>

#include "language/languagesystem.h"

class QelCharView {
public:
    QelCharView(VekMsg*& result, const QelLanguageSystem* ls, QelTextBuffer* buffer);
    QelCharView(const QelCharView&) = delete;
    QelCharView& operator=(const QelCharView&) = delete;
    ~QelCharView();

    // Looks at the buffer (null detaches): position 0, the buffer's cursor 0,
    // the offset table refilled for the variable addressing.
    [[nodiscard]] VekMsg* attach(QelTextBuffer* buffer);
    QelTextBuffer* buffer() const { return buffer_; }
    const QelLanguageSystem* languageSystem() const { return ls_; }
    unsigned short width() const { return width_; }
    long position() const { return position_; }
    void position(long p) { position_ = p; }

    long length() const;
    long byteLength() const { return buffer_ ? buffer_->length() : 0; }
    long byteOffset(long i) const;
    // The table addressing: the number of characters that start below the
    // byte offset.
    long charIndex(long byteOffset) const;
    void charBytes(long i, long& byteOffset, long& byteCount) const;
    int sameChar(long i, const QelCharView& other, long j) const;
    int isEqual(long count, long start, const QelCharView& other, long otherStart) const;
    long compare(VekMsg*& result, long count, long start, const QelCharView& other,
                 long otherStart) const;
    [[nodiscard]] VekMsg* toSortable(QelBuffer& key, long start, long count, long limit,
                                     long other) const;
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& out) const;
    [[nodiscard]] VekMsg* toCString(VekString& out, long start, long count) const;
    [[nodiscard]] VekMsg* fromCString(const VekString& s);
    int isNumber(long& value) const;
    int isDigitString(VekMsg*& result, int skipLeadingZeros, long& firstSignificant) const;
    [[nodiscard]] VekMsg* resize(long n);
    [[nodiscard]] VekMsg* getCharacters(long start, QelTextBuffer& out, long count) const;

    // Searches from the position; found: the index, the position on it.
    long findChar(VekMsg*& result, const QelTextBuffer& ch);
    long findFirstOf(VekMsg*& result, const QelTextBuffer& set);
    long findFirstNotOf(VekMsg*& result, const QelTextBuffer& set);
    long find(VekMsg*& result, const QelTextBuffer& pattern);

    [[nodiscard]] VekMsg* replace(const QelTextBuffer& with, long start, long count);
    [[nodiscard]] VekMsg* remove(long start, long count);
    // Mode 1 leading, 2 trailing, 3 both; null delimiters: blank, tab, LF,
    // VT, CR, FF.
    [[nodiscard]] VekMsg* strip(int mode, const QelTextBuffer* delimiters);

    // Deleted with the view (nothing here sets it).
    void own(std::unique_ptr<struct QelCharViewOwned> object);

private:
    bool table() const { return width_ != 1 && width_ != 2; }
    // Byte range of [s, s + n) (n 0: one character, n < 0: to the end).
    void range(long s, long n, long& from, long& to) const;
    // Whether the character at byte offset `at` (byteCount bytes) occurs in
    // the set (read the way this view reads text).
    bool inSet(long at, long byteCount, const QelTextBuffer& set, const QelCharOffsets* setTable) const;
    long findIn(VekMsg*& result, const QelTextBuffer& set, bool wanted);

    const QelLanguageSystem* ls_;
    QelTextBuffer* buffer_ = nullptr;
    unsigned short width_;
    QelCharOffsets* offsets_ = nullptr;
    long position_ = 0;
    std::unique_ptr<QelCharViewOwned> owned_;
};

// Base of an object a view may own.
struct QelCharViewOwned {
    virtual ~QelCharViewOwned() = default;
};

#endif
