// Number and bracket parsing over a bound string.
#include "qel/stringtransducer.h"

#include <cstring>
#include <limits>

#include "qel/interopbuffer.h"

namespace {

// Both limits are held in 64 bits so that digitsValue can negate the minimum: 2147483648 does not
// fit in 32.
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

const char kDefaultPairs[] = "\"\"''(){}[]";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above the bases 8, 10 and 16 used here, so allDigits rejects such a character with its
    // one comparison.
    return 99;
}

// True when every character of [p, p + n) is a digit of the base.
bool allDigits(const char* p, std::size_t n, int base) {
    for (std::size_t i = 0; i < n; ++i)
        if (digitValue(p[i]) >= base) return false;
    return true;
}

// The value of n digits of the base, negated when neg, saturated to the
// 32-bit range.
int32_t digitsValue(const char* p, std::size_t n, int base, bool neg) {
    const int64_t limit = neg ? -kMin : kMax;
    int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v * base + digitValue(p[i]);
        // Stopping at the limit keeps v small enough for the next multiplication, however many
        // digits follow. 2147483648 gives 2147483647, while -2147483648 is exact.
        if (v >= limit) {
            v = limit;
            break;
        }
    }
    return static_cast<int32_t>(neg ? -v : v);
}

}  // namespace

int QelStringTransducer::isDecimal(int32_t& value) const {
    const char* p = s_->data();
    std::size_t n = s_->size();
    bool neg = false;
    if (n > 0 && (p[0] == '+' || p[0] == '-')) {
        neg = p[0] == '-';
        ++p;
        --n;
    }
    if (!allDigits(p, n, 10)) return 0;
    value = digitsValue(p, n, 10, neg);
    return 1;
}

// The mark is the letter O, not a leading zero: o17 gives 1 * 8 + 7 = 15, while 017 is left to
// isDecimal and gives 17.
int QelStringTransducer::isOctal(int32_t& value) const {
    const VekString& s = *s_;
    if (s.size() < 2 || (s[0] != 'O' && s[0] != 'o')) return 0;
    if (!allDigits(s.data() + 1, s.size() - 1, 8)) return 0;
    value = digitsValue(s.data() + 1, s.size() - 1, 8, false);
    return 1;
}

int QelStringTransducer::isHexidecimal(int32_t& value) const {
    const VekString& s = *s_;
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return 0;
    if (!allDigits(s.data() + 2, s.size() - 2, 16)) return 0;
    value = digitsValue(s.data() + 2, s.size() - 2, 16, false);
    return 1;
}

// The stripped text is written back to the bound string, so this const method changes it even when
// the answer is 0.
int QelStringTransducer::isNumber(int32_t& value) const {
    *s_ = s_->strip(VekString::both, static_cast<const char*>(nullptr));
    // Without this test isDecimal would take an empty string as 0.
    if (s_->empty()) return 0;
    return isHexidecimal(value) || isOctal(value) || isDecimal(value);
}

int QelStringTransducer::isAsciiOrCharCode(int32_t& value) const {
    *s_ = s_->strip(VekString::both, static_cast<const char*>(nullptr));
    // Numbers go first, so a single 7 gives 7 and not its character code, while A gives 65.
    if (isHexidecimal(value) || isOctal(value) || isDecimal(value)) return 1;
    if (s_->size() == 1) {
        value = static_cast<unsigned char>((*s_)[0]);
        return 1;
    }
    return 0;
}

// A result of 0 stands both for a zero and for text that is neither a number nor a single
// character.
int32_t QelStringTransducer::asInteger() const {
    int32_t value = 0;
    return isAsciiOrCharCode(value) ? value : 0;
}

VekMsg* QelStringTransducer::unbracket(int32_t& count, const char* pairs) {
    count = 0;
    if (!pairs) pairs = kDefaultPairs;
    // A trailing opening character without its closing one is no pair.
    const std::size_t npairs = std::strlen(pairs) / 2;
    VekString& s = *s_;
    // Each removal restarts the search from the first pair, so nested layers come off in whatever
    // order they stand: ([a]) leaves a, with count 4.
    bool removed = true;
    while (removed) {
        removed = false;
        for (std::size_t i = 0; i < npairs && !removed; ++i) {
            // The size test keeps a lone quote from serving as both ends.
            if (s.size() >= 2 && s.front() == pairs[2 * i] && s.back() == pairs[2 * i + 1]) {
                s = VekString(s.substr(1, s.size() - 2));
                count += 2;
                removed = true;
            }
        }
    }
    return nullptr;
}

// Takes off one layer at most, so count is 2 or 0.
VekMsg* QelStringTransducer::unbracket(int32_t& count, char open, char close) {
    VekString& s = *s_;
    if (s.size() >= 2 && s.front() == open && s.back() == close) {
        s = VekString(s.substr(1, s.size() - 2));
        count = 2;
    } else {
        count = 0;
    }
    return nullptr;
}

VekMsg* QelStringTransducer::bracket(char open, char close) {
    VekString& s = *s_;
    s.insert(s.begin(), open);
    s.push_back(close);
    return nullptr;
}

std::size_t QelStringTransducer::storageSize() const {
    return StoredSizeOf(*s_);
}

QelInteropBuffer& QelStringTransducer::put(QelInteropBuffer& b) const {
    return Put(b, *s_);
}

QelInteropBuffer& QelStringTransducer::get(QelInteropBuffer& b) {
    return Get(b, *s_);
}
