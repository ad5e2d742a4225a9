// Term keys without a collator.
#include "engine/termkeys.h"

#include "language/languagesystem.h"

// A null function stands for bytewise order, and the context is nulled too so that the caller
// never holds a stale pointer.
QelKeyCompareFn QelTermKeys::keyCompareFunction(void*& context) const {
    context = nullptr;
    return nullptr;
}

VekMsg* QelTermKeys::toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                long) const {
    // The limit counts bytes, and 0 or less means no limit: "house" with maxLength 3 gives "hou",
    // with -1 the whole text.
    long n = text.length();
    if (maxLength > 0 && n > maxLength) n = maxLength;
    key.clear();
    if (n > 0 && !key.append(reinterpret_cast<const char*>(text.data()), static_cast<unsigned long>(n)))
        return VekError(kVekErrOutOfMemory, nullptr);
    return nullptr;
}

VekMsg* QelTermKeys::fromSortable(const QelBuffer& key, QelTextBuffer& out) const {
    out.clear();
    return out.put(key.data(), static_cast<long>(key.dataSize()));
}

long QelTermKeys::toCString(VekString& out, const void* text, long n) const {
    out.assign(static_cast<const char*>(text), n > 0 ? static_cast<size_t>(n) : 0);
    return static_cast<long>(out.size());
}

int QelTermKeys::isNumber(long& value, const void* s, long n) const {
    const auto* p = static_cast<const unsigned char*>(s);
    // Eighteen digits stay below 10^18, which fits a 64-bit long, so the loop needs no overflow
    // test. A sign or blank makes the result 0, and value is written only on success: "007" sets
    // it to 7.
    if (!p || n <= 0 || n > 18) return 0;
    long v = 0;
    for (long i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return 0;
        v = v * 10 + (p[i] - '0');
    }
    value = v;
    return 1;
}

// ---- a language system as term keys ----

QelKeyCompareFn QelLanguageKeys::keyCompareFunction(void*& context) const {
    // Nulled first, so the context is defined even without a language system.
    context = nullptr;
    return ls_ ? ls_->keyCompareFunction(context) : nullptr;
}

VekMsg* QelLanguageKeys::toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                    long level) const {
    // Without a language system the adapter behaves as the base class does, here and in the
    // conversions below. A key should be read back through the same kind of adapter that made it.
    if (!ls_) return QelTermKeys::toSortable(text, key, maxLength, level);
    return ls_->toSortable(text, key, maxLength, level);
}

VekMsg* QelLanguageKeys::fromSortable(const QelBuffer& key, QelTextBuffer& out) const {
    if (!ls_) return QelTermKeys::fromSortable(key, out);
    return ls_->fromSortable(key, out);
}

long QelLanguageKeys::toCString(VekString& out, const void* text, long n) const {
    if (!ls_) return QelTermKeys::toCString(out, text, n);
    return ls_->toCString(out, text, n);
}

int QelLanguageKeys::isNumber(long& value, const void* s, long n) const {
    if (!ls_) return QelTermKeys::isNumber(value, s, n);
    return ls_->isNumber(value, s, n);
}
