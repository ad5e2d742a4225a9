// QelTextBuffer: the library's growable byte buffer with a read/write position.
//
// Invariant (isConsistent): size >= 0; a null block goes with size 0; when
// maxsize > 0, size <= maxsize; 0 <= position <= length <= size.
//
// Five 32-bit fields: the block, its size (capacity), the length in use from
// offset 0, the position at which put writes and get reads, and maxsize, the
// ownership mark. maxsize above 0 (0x7FFFFFFF by default) means the buffer
// owns its block and frees it; 0 or below (-1 after iterate) means the block
// is the caller's. maxsize is never enforced as a limit.
//
// Growth rule (part of the interface: upper layers grow buffers through
// resize): resize(n) makes the size n rounded up to a multiple of 16, and the
// writers request only length + count. A buffer filled by small appends thus
// grows 16 bytes at a time; a caller that appends in a loop pre-sizes with
// resize or resizeUp. Owned blocks grow in place where the heap allows it.
//
// Blocks come from the platform heap (malloc/free): a block given to
// setBuffer(data, n) must come from malloc, and a block taken out with
// releaseBuffer is freed with free.
//
// Operations that can fail return a VekMsg* (null on success); the only
// failure is an exhausted heap during growth (0x40020), after which the
// buffer keeps its block, length and position. The operator<< forms drop the
// result. Readers, scanners and the fast accessors report nothing; the
// fast and operator>> forms are unchecked and the caller keeps them in range.
#ifndef QEL_TEXTBUFFER_H
#define QEL_TEXTBUFFER_H

#include "qel25m.h"

#include <cstdint>

#include "qel/vekstring.h"

class VekMsg;

enum QelTextBufferStripType : int { QelStripLeading = 1, QelStripTrailing = 2, QelStripBoth = 3 };

// Only right justification is supported; the other kinds are refused with
// 0x40021.
enum QelTextBufferJustifyType : int {
    QelJustifyLeft = 0,
    QelJustifyCenter = 1,
    QelJustifyRight = 2,
    QelJustifyFull = 3
};

class QEL_EXPORT QelTextBuffer {
public:
    static constexpr int32_t kOwnedMaxsize = 0x7FFFFFFF;

    // An empty buffer; a non-zero size allocates through resize.
    QelTextBuffer() = default;
    explicit QelTextBuffer(long size, long maxsize = kOwnedMaxsize);
    // A copy of n bytes (length n, position 0); stays empty when the block
    // cannot be had. The maxsize has no default, so that QelTextBuffer(0, m)
    // stays the sized constructor.
    QelTextBuffer(const unsigned char* bytes, long n, long maxsize);
    // A copy of the other's bytes [0, length) in a block of its own,
    // position 0; the copy always owns its block.
    QelTextBuffer(const QelTextBuffer& other);
    // Takes over the other's block and fields; the other is left empty.
    QelTextBuffer(QelTextBuffer&& other) noexcept;
    ~QelTextBuffer();

    // Frees an owned block and leaves the buffer empty (maxsize kept), so
    // that a later destructor or killMemory frees nothing twice.
    void killMemory();
    // Exchanges all five fields; returns 1.
    int swapBuffers(QelTextBuffer& other);
    // Frees an owned block, then points the buffer at caller memory without
    // owning it: length and size n (or as given), position 0, maxsize -1.
    void iterate(unsigned char* data, long n);
    void iterate(unsigned char* data, long length, long size);
    // Adopt fields without freeing the block held before (the caller
    // releases it first). setBuffer(data, n) takes ownership of a malloc'd
    // block (maxsize n); the five-field form sets them in the order data,
    // position, length, size, maxsize; setBuffer(other) shares the other's
    // block, and the caller detaches one of the two before either dies.
    void setBuffer(unsigned char* data, long n);
    void setBuffer(unsigned char* data, long position, long length, long size, long maxsize);
    void setBuffer(QelTextBuffer& other);
    // Clear all five fields without freeing; the forms with arguments hand
    // the block (and fields) out first. releaseBuffer(other) moves the fields
    // into other, whose old block is not freed.
    void releaseBuffer();
    void releaseBuffer(unsigned char*& data);
    void releaseBuffer(void*& data);
    void releaseBuffer(unsigned char*& data, long& position, long& length, long& size,
                       long& maxsize);
    void releaseBuffer(QelTextBuffer& other);

    int isConsistent() const;
    int isMemoryOwner() const { return data_ == nullptr || maxsize_ > 0; }

    // Field reads and writes. The length and position setters keep their
    // value inside the block ([0, size]) and return what they set: a client's
    // cursor or length reaches them unchecked through the C interface. A
    // position above the length is allowed (a caller may set the position
    // before the length); writers then raise the length to it.
    operator const char*() const { return reinterpret_cast<const char*>(data_); }
    operator const unsigned char*() const { return data_; }
    operator const unsigned short*() const { return reinterpret_cast<const unsigned short*>(data_); }
    // The block, for callers that fill it directly and then set the length.
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    long length() const { return length_; }
    long length(long n) { length_ = inBlock(n); return length_; }
    long size() const { return size_; }
    long atPos() const { return position_; }
    long atPos(long p) { position_ = inBlock(p); return position_; }
    long maxsize() const { return maxsize_; }
    long maxsize(long m) { maxsize_ = static_cast<int32_t>(m); return maxsize_; }
    long freeSpace() const { return static_cast<long>(size_) - length_; }
    int atFirst() const { return position_ < 1; }
    int atEnd() const { return length_ <= position_; }
    int toFirst() { position_ = 0; return 1; }
    int toEnd() { position_ = length_; return 1; }
    void clear() { length_ = 0; position_ = 0; }
    // Blank, tab, line feed, vertical tab, carriage return, form feed.
    static const char* defaultDelims();

    // Growth (see the growth rule above); length and position are not
    // touched, except that shrinking below the length cuts the length to
    // the new size and the position to the length.
    [[nodiscard]] VekMsg* resize(long n);
    // resize(n) only when size < n.
    [[nodiscard]] VekMsg* resizeUp(long n);

    // Writing at the position: grows to length + count when the size is
    // smaller, writes (overwriting inside the text, appending at its end),
    // advances the position and raises the length to it. A failed growth
    // writes nothing and changes nothing. The source may lie in this
    // buffer's own block.
    [[nodiscard]] VekMsg* put(const void* bytes, long n);
    [[nodiscard]] VekMsg* put(unsigned char c) {
        if (length_ >= size_ || position_ > length_) return putGrowing(c);
        data_[position_++] = c;
        if (position_ > length_) length_ = position_;
        return nullptr;
    }
    [[nodiscard]] VekMsg* put(char c) { return put(static_cast<unsigned char>(c)); }
    // A 16-bit unit in host order.
    [[nodiscard]] VekMsg* put(unsigned short u);
    // The characters before the NUL; a null pointer writes nothing.
    [[nodiscard]] VekMsg* put(const unsigned char* s);
    [[nodiscard]] VekMsg* put(const char* s);
    [[nodiscard]] VekMsg* put(const VekString& s);
    // The other's bytes [0, length).
    [[nodiscard]] VekMsg* put(const QelTextBuffer& other);
    QelTextBuffer& operator<<(unsigned char c) { (void)put(c); return *this; }
    QelTextBuffer& operator<<(char c) { (void)put(c); return *this; }
    QelTextBuffer& operator<<(unsigned short u) { (void)put(u); return *this; }
    QelTextBuffer& operator<<(const unsigned char* s) { (void)put(s); return *this; }
    QelTextBuffer& operator<<(const char* s) { (void)put(s); return *this; }
    QelTextBuffer& operator<<(const VekString& s) { (void)put(s); return *this; }
    QelTextBuffer& operator<<(const QelTextBuffer& b) { (void)put(b); return *this; }

    // Reading at the position: 1 and the value when it lies before the
    // length (advancing), else 0. The block form copies
    // got = min(length - position, n) bytes and leaves got alone at the end.
    int get(unsigned char& c);
    int get(char& c);
    int get(unsigned short& u);
    int get(unsigned char* dst, long n, long& got);
    int get(char* dst, long n, long& got);
    // Unchecked reads at the position, advancing.
    QelTextBuffer& operator>>(char& c);
    QelTextBuffer& operator>>(unsigned char& c);
    QelTextBuffer& operator>>(unsigned short& u);
    // The string takes the unread count as its length (padded with blanks
    // where it was shorter); the bytes from the position are copied over its
    // characters up to the end or a NUL byte, which stays unread.
    QelTextBuffer& operator>>(VekString& s);
    // Unchecked access at an absolute offset; the position is not used.
    int fastGet(long offset, unsigned char& c) const { c = data_[offset]; return 1; }
    int fastGet(long offset, unsigned short& u) const;
    unsigned char operator[](long offset) const { return data_[offset]; }
    unsigned char& operator[](long offset) { return data_[offset]; }
    void fastPut(long offset, unsigned char c) { data_[offset] = c; }
    void fastPut(long offset, unsigned short u);

    // Whole-buffer copies; the position ends at 0 and maxsize is kept. The
    // source may lie in this buffer's own block.
    [[nodiscard]] VekMsg* copyFrom(const unsigned char* src, long from, long to);
    [[nodiscard]] VekMsg* copyFrom(const unsigned char* src, long n);
    [[nodiscard]] VekMsg* copyFrom(const QelTextBuffer& other);
    // The other's bytes [start, end), clamped to its length.
    [[nodiscard]] VekMsg* copyFrom(const QelTextBuffer& other, long start, long end);
    [[nodiscard]] VekMsg* operator=(const QelTextBuffer& other);
    [[nodiscard]] VekMsg* copyTo(QelTextBuffer& other) const;
    // Copies min(length, n) bytes; the position is unchanged. Returns null.
    [[nodiscard]] VekMsg* copyTo(unsigned char* dst, long n) const;
    // A new owning buffer with the bytes [start, start + n), clamped to the
    // length; n < 1 gives an empty buffer.
    QelTextBuffer substring(long start, long n) const;
    bool operator==(const QelTextBuffer& other) const;
    bool operator!=(const QelTextBuffer& other) const { return !(*this == other); }

    // Scanning from the position. Delimiter sets are NUL-terminated; a NUL
    // byte in the text is a member of every set. Quote and escape characters
    // compare as byte values 0-255; an escape byte makes a scan step over the
    // byte after it (the escape is looked at before anything else).
    //
    // Advances over the default delimiters; returns the count skipped.
    long skipWhiteSpace(char quote = 0, char escape = 0);
    // With a set, advances over its members; with a null set, advances to
    // the next byte equal to quote and stops on it. Returns the count passed.
    long skipSpace(const char* set, char quote = 0, char escape = 0);
    // Skip the default delimiters, then consume c (or the bytes of s) when
    // it comes next: 1, else 0.
    int match(char c);
    int match(const VekString& s);
    // The next token: skips members of the set (null: the default set); a
    // token that starts with the quote character runs to the closing quote
    // (consumed; without one there is no token and the position is left at
    // the end), else to the first member of the set (left unread) or the
    // end. Escape bytes stay in the token, the quotes do not. Returns the
    // token's length; no token gives the empty string and 0.
    long getToken(VekString& token, const char* set, char quote, char escape);
    // The first byte equal to c from the position: its offset with the
    // position on it, or -1 with the position at the length.
    long findChar(unsigned char c, unsigned char escape);
    long find(unsigned char c);
    long find(char c) { return find(static_cast<unsigned char>(c)); }
    // 16-bit units from the position rounded down to an even offset (an odd
    // last byte is not looked at): found, the position moves there and the
    // byte offset is returned; not found, -1 and the position is unchanged.
    long find(unsigned short u);
    // The first offset at or after the position where n bytes equal the
    // pattern: the offset with the position on it, or -1 with the position
    // where the scan stopped (the first offset with fewer than n bytes
    // left). n < 1 gives -1.
    long find(const unsigned char* pattern, long n);
    // The pattern is the other's unread part, its first n bytes (n < 0: all
    // of it). An empty pattern, or fewer bytes left here, gives -1 with the
    // position kept.
    long find(const QelTextBuffer& pattern, long n = -1);

    // Removes members of the set (null: the default set) from the end
    // (types 2, 3) and the start (types 1, 3); the position is clamped.
    // Returns the count removed.
    long strip(QelTextBufferStripType type, const char* set = nullptr);
    // distance > 0 opens a gap of that many bytes at the offset (growing to
    // length + distance; the gap keeps its old bytes; the position stays).
    // distance < 0 removes the first |distance| bytes of [0, offset), the
    // length dropping only when the offset is the length. Returns
    // |distance|, or 0 when the growth failed and nothing changed.
    long shiftData(long offset, long distance);
    // Replaces the bytes [pos, pos + n) by the replacement's bytes [0,
    // length), moving the tail; the position is clamped to the new length.
    [[nodiscard]] VekMsg* replace(long pos, long n, const QelTextBuffer& with);
    // Removes the bytes [pos, pos + n); the position is clamped.
    [[nodiscard]] VekMsg* remove(long pos, long n);
    // n copies of the byte (or 16-bit unit) at the position, which does not
    // move; the length becomes at least the end of the written bytes.
    [[nodiscard]] VekMsg* fillCharacters(long n, unsigned char c);
    [[nodiscard]] VekMsg* fillCharacters(long n, unsigned short u);
    // Right justification (type 2) to width with copies of pad in front; the
    // position ends after the last whole pad copy. When the pad's length does
    // not divide the missing count the rest of the gap takes the pad's first
    // bytes. With trim non-zero a text longer than width loses up to
    // length - width bytes of leading whole pad copies. Other types, and an
    // empty pad where padding is due, give 0x40021.
    [[nodiscard]] VekMsg* justify(long width, const QelTextBuffer& pad,
                                  QelTextBufferJustifyType type, int trim);

    // A 16-bit Pearson hash of the bytes [0, length): 0 when empty.
    long hash() const;

private:
    int32_t inBlock(long v) const { return v < 0 ? 0 : (v > size_ ? size_ : static_cast<int32_t>(v)); }
    // put(unsigned char) when the block is full.
    [[nodiscard]] VekMsg* putGrowing(unsigned char c);
    // Writes n bytes at the position (the common path of every put).
    [[nodiscard]] VekMsg* write(const unsigned char* src, long n);
    // Grows to at least n bytes, keeping src usable when it points into the
    // block; src is updated when the block moves.
    [[nodiscard]] VekMsg* growFor(int64_t n, const unsigned char*& src);
    void ownFreeBlock();
    // Keeps length and position inside a block that shrank.
    void clamp();

    [[nodiscard]] VekMsg* rightJustify(long width, const QelTextBuffer& pad, int trim);
    [[nodiscard]] VekMsg* leftJustify(long width, const QelTextBuffer& pad, int trim);
    [[nodiscard]] VekMsg* centerJustify(long width, const QelTextBuffer& pad, int trim);
    [[nodiscard]] VekMsg* fullJustify(long width, const QelTextBuffer& pad, int trim);

    unsigned char* data_ = nullptr;
    int32_t size_ = 0;
    int32_t length_ = 0;
    int32_t position_ = 0;
    int32_t maxsize_ = kOwnedMaxsize;
};

#endif
