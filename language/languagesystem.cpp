// The non-virtual part of the language-system interface.
#include "language/languagesystem.h"

#include <cstring>
#include <new>

#include "foundation/vkstrings.h"

// Grows character-offset tables, sets the protocol of language systems and their components, and
// compares sort keys on top of the virtual operations a concrete system supplies. The comparisons
// ask strengthCompareFunction for a function and its context, and fall back to a plain byte
// comparison when it returns null. Empty keys are settled by length, so the function sees only
// non-empty ones. compareText first turns both texts into keys through toSortable, then applies
// the same rules.
VekMsg* QelCharOffsets::push(int32_t offset, int32_t grow) {
    if (count >= capacity) {
        // A new table has capacity 0, so the default step takes it to 32 entries, then 64; a grow
        // of zero or less also steps by 32.
        int32_t n = capacity + (grow > 0 ? grow : 32);
        int32_t* bigger = new (std::nothrow) int32_t[n];
        // Nothing has been changed yet, so a failed push leaves the table as it was.
        if (!bigger) return VekError(kVekErrOutOfMemory, nullptr);
        if (count) std::memcpy(bigger, offsets, sizeof(int32_t) * static_cast<std::size_t>(count));
        delete[] offsets;
        offsets = bigger;
        capacity = n;
    }
    offsets[count++] = offset;
    return nullptr;
}

QelLanguageSystem::QelLanguageSystem(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoLanguageSystem);
    err = nullptr;
}

QelLanguageSystem::~QelLanguageSystem() = default;

QelToken QelLanguageSystem::nullToken() const {
    QelToken t;
    vkIgnore(t.owner(this));
    vkIgnore(t.setFlags(kQelTokenDelimiters));
    return t;
}

long QelLanguageSystem::compare(const QelBuffer& a, const QelBuffer& b, long level) const {
    if (&a == &b) return 0;
    // An empty key sorts first: against a 5-byte key the result is -5, and two empty keys give 0.
    if (a.dataSize() == 0) return -static_cast<long>(b.dataSize());
    if (b.dataSize() == 0) return static_cast<long>(a.dataSize());
    void* context = nullptr;
    QelStrengthCompareFn fn = strengthCompareFunction(context);
    if (a.data() == b.data()) return 0;
    if (fn) return fn(context, a.data(), static_cast<long>(a.dataSize()), b.data(),
                      static_cast<long>(b.dataSize()), level);
    return vkMemCmp(a.data(), a.dataSize(), b.data(), b.dataSize());
}

long QelLanguageSystem::compare(const void* a, long aLength, const void* b, long bLength,
                                long level) const {
    void* context = nullptr;
    QelStrengthCompareFn fn = strengthCompareFunction(context);
    if (a == b) return 0;
    if (aLength == 0 || bLength == 0) return aLength - bLength;
    if (fn) return fn(context, a, aLength, b, bLength, level);
    return vkMemCmp(a, static_cast<unsigned long>(aLength), b, static_cast<unsigned long>(bLength));
}

VekMsg* QelLanguageSystem::compareText(const QelTextBuffer& a, const QelTextBuffer& b, long& result,
                                       long level) const {
    QelBuffer ka(1024), kb(1024);
    if (!ka.isCreated() || !kb.isCreated()) return VekError(kVekErrOutOfMemory, nullptr);
    // Both keys are built with no length limit and level -1; the caller's level takes effect only
    // in the comparison below. A failure here leaves result unwritten.
    if (VekMsg* m = toSortable(a, ka, -1, -1)) return m;
    if (VekMsg* m = toSortable(b, kb, -1, -1)) return m;
    // The same rules as compare on two distinct buffers.
    if (ka.dataSize() == 0) {
        result = -static_cast<long>(kb.dataSize());
    } else if (kb.dataSize() == 0) {
        result = static_cast<long>(ka.dataSize());
    } else {
        void* context = nullptr;
        QelStrengthCompareFn fn = strengthCompareFunction(context);
        result = fn ? fn(context, ka.data(), static_cast<long>(ka.dataSize()), kb.data(),
                         static_cast<long>(kb.dataSize()), level)
                    : vkMemCmp(ka.data(), ka.dataSize(), kb.data(), kb.dataSize());
    }
    return nullptr;
}

QelLanguageSystemComponent::QelLanguageSystemComponent() {
    spec_.protocol = VekResultString(kQelProtoLanguageSystem);
}

QelLanguageSystemComponent::QelLanguageSystemComponent(const QelComponentSpec& spec)
    : QelComponent(spec) {
    // Replaces whatever protocol the given spec carried.
    spec_.protocol = VekResultString(kQelProtoLanguageSystem);
}

int QelLanguageSystemComponent::operator==(const QelComponentSpec& s) const {
    return QelComponent::operator==(s);
}

int QelLanguageSystemComponent::operator==(const QelComponent& c) const {
    return QelComponent::operator==(c);
}

// Leaves err untouched, so a null from here does not by itself report an error.
QelLangSysRTTI* QelLanguageSystemComponent::makeInstance(VekMsg*&) const { return nullptr; }
