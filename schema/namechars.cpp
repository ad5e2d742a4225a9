// The one-byte language of field names, and the character view over a name.
#include "schema/namechars.h"

#include <cstring>
#include <new>

#include "qel/vekerror.h"

namespace {

// Stateless, so one shared instance can serve all callers. Byte equality is the whole test here:
// 'A' and 'a' are different characters.
class OneByteCharacters final : public QelNameCharacters {
public:
    uint16_t minBytesPerCharacter() const override { return 1; }
    uint16_t maxBytesPerCharacter() const override { return 1; }
    // Inverts the buffer's convention: put yields null on success, while this interface reports
    // success as non-zero.
    long fromCChar(QelTextBuffer& out, unsigned char c) override { return out.put(c) ? 0 : 1; }
    VekMsg* characterOffsets(const QelTextBuffer& text, std::vector<long>& offsets) override {
        try {
            offsets.clear();
            for (long i = 0; i < text.length(); ++i) offsets.push_back(i);
        } catch (const std::bad_alloc&) {
            return VekError(kVekErrOutOfMemory, nullptr);
        }
        return nullptr;
    }
    int sameCharacter(const unsigned char* a, long na, const unsigned char* b, long nb) override {
        // Two empty characters compare equal without their pointers being read.
        return na == nb && (na == 0 || std::memcmp(a, b, static_cast<std::size_t>(na)) == 0);
    }
};

}  // namespace

QelNameCharacters& qelOneByteCharacters() {
    static OneByteCharacters one;
    return one;
}

// Keeps the text pointer, not a copy: the text must outlive the view, and stay unchanged while
// offsets built here are in use.
QelNameCharView::QelNameCharView(VekMsg*& result, QelNameCharacters* language, const QelTextBuffer* text)
    : language_(language ? language : &qelOneByteCharacters()), text_(text), width_(0) {
    result = nullptr;
    const uint16_t lo = language_->minBytesPerCharacter();
    const uint16_t hi = language_->maxBytesPerCharacter();
    // Width 0 is reserved for varying widths, so a language reporting 0 for both limits must take
    // the offsets path too.
    if (lo == hi && lo > 0) {
        width_ = lo;
        return;
    }
    result = language_->characterOffsets(*text_, offsets_);
}

// A fixed width rounds down: 5 bytes at width 2 count as 2 characters, and the last byte belongs
// to none.
long QelNameCharView::count() const {
    if (width_ == 1) return text_->length();
    if (width_ == 2) return text_->length() / 2;
    if (width_ > 2) return text_->length() / width_;
    return static_cast<long>(offsets_.size());
}

void QelNameCharView::charBytes(long i, long& offset, long& length) const {
    if (width_ > 0) {
        offset = i * width_;
        length = width_;
        return;
    }
    offset = offsets_[static_cast<std::size_t>(i)];
    // The last character runs to the end of the text. With offsets 0, 1, 3 in a 6-byte text,
    // character 1 has 2 bytes and character 2 has 3.
    const long next = static_cast<std::size_t>(i + 1) < offsets_.size()
                          ? offsets_[static_cast<std::size_t>(i + 1)]
                          : text_->length();
    length = next - offset;
}

int QelNameCharView::sameChar(long i, const QelNameCharView& other, long j) const {
    long ao = 0, an = 0, bo = 0, bn = 0;
    charBytes(i, ao, an);
    other.charBytes(j, bo, bn);
    const unsigned char* a = text_->data() + ao;
    const unsigned char* b = other.text_->data() + bo;
    if (width_ > 0 && width_ == other.width_)
        return an == bn && std::memcmp(a, b, static_cast<std::size_t>(an)) == 0;
    // This view's language decides for both sides.
    return language_->sameCharacter(a, an, b, bn);
}

// Compares raw bytes without asking the language, so the argument must already be in the text's
// encoding, as fromCChar produces it.
int QelNameCharView::charIs(long i, const QelTextBuffer& bytes) const {
    long o = 0, n = 0;
    charBytes(i, o, n);
    return n == bytes.length() &&
           (n == 0 || std::memcmp(text_->data() + o, bytes.data(), static_cast<std::size_t>(n)) == 0);
}

// Afterwards a view of width 0 counts no characters and charBytes must not be called on it;
// fixed-width views work as before.
void QelNameCharView::clearOffsets() {
    offsets_.clear();
    offsets_.shrink_to_fit();
}
