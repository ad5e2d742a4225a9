// The default collator iterator: every character code in code order.
#include "language/defaultcollator.h"

// Walks the character codes of a language system as a plain range of numbers: the position is the
// code itself, so find turns a character into a position and fetch turns a position back into a
// character. The constructor fixes the width, and with it the last code, which bounds the moves.
QelDefaultCollatorIterator::QelDefaultCollatorIterator(VekMsg*& err, const QelLanguageSystem& ls)
    : QelCollatorIterator(err), ls_(&ls) {
    unsigned short lo = ls.minBytesPerCharacter(), hi = ls.maxBytesPerCharacter();
    if (lo != hi || lo < 1 || lo > 2) {
        err = VekErrorArgs(0x5413F, {}, VekErrorArgs(0x54140, {decimal(lo).c_str(), decimal(hi).c_str()}));
        return;
    }
    width_ = lo;
    last_ = lo == 1 ? 255 : 65535;
}

QelDefaultCollatorIterator::~QelDefaultCollatorIterator() = default;

long QelDefaultCollatorIterator::levels(long n) {
    levels_ = n == -1 ? 1 : n;
    return levels_;
}

int QelDefaultCollatorIterator::find(const QelTextBuffer& text) {
    if (text.length() == 0) {
        position_ = 0;
        return 0;
    }
    if (width_ == 2 && text.length() >= 2) {
        unsigned short u = 0;
        text.fastGet(0, u);
        position_ = u;
    } else {
        position_ = text[0];
    }
    return 1;
}

VekMsg* QelDefaultCollatorIterator::fetch(QelTextBuffer& out) const {
    out.clear();
    if (width_ == 2) return out.put(static_cast<unsigned short>(position_));
    return out.put(static_cast<unsigned char>(position_));
}

VekMsg* QelDefaultCollatorIterator::get(QelTextBuffer& out) {
    VekMsg* m = fetch(out);
    *this += 1;
    return m;
}

int QelDefaultCollatorIterator::atPos(long p) {
    position_ = p;
    return 1;
}

int QelDefaultCollatorIterator::operator+=(long n) {
    if (n == 0) return 1;
    if (n < 0) return *this -= -n;
    // Landing on length() itself is allowed and is the end position: with one-byte codes 255 + 1
    // gives 256, while 255 + 2 is refused and leaves the position as it was.
    if (atEnd() || position_ + n > length()) return 0;
    position_ += n;
    return 1;
}

int QelDefaultCollatorIterator::operator-=(long n) {
    if (n == 0) return 1;
    if (n < 0) return *this += -n;
    if (position_ == 0 || position_ - n < 0) return 0;
    position_ -= n;
    return 1;
}
