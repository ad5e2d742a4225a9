// VekString's own operations and the decimal texts.
#include "qel/vekstring.h"

#include <cstdint>
#include <cstring>

namespace {
const char* const kDefaultStripSet = " \t\n\r";
}

VekString VekString::strip(stripType type, char c) const {
    char set[2] = {c, 0};
    if (c == 0) {
        // A NUL character: strip runs of NUL bytes.
        std::size_t b = 0, e = size();
        if (type & leading)
            while (b < e && (*this)[b] == 0) ++b;
        if (type & trailing)
            while (e > b && (*this)[e - 1] == 0) --e;
        return VekString(substr(b, e - b));
    }
    return strip(type, set);
}

VekString VekString::strip(stripType type, const char* set) const {
    if (!set) set = kDefaultStripSet;
    std::size_t b = 0, e = size();
    if (type & leading)
        while (b < e && (*this)[b] != 0 && std::strchr(set, (*this)[b])) ++b;
    if (type & trailing)
        while (e > b && (*this)[e - 1] != 0 && std::strchr(set, (*this)[e - 1])) --e;
    return VekString(substr(b, e - b));
}

VekString VekString::hex(unsigned long v, int prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, prefix ? "0x%lX" : "%lX", v);
    return VekString(buf);
}

VekString VekString::hex(long v, int prefix) {
    // A negative value of the 32-bit range shows its 32-bit two's complement
    // (hex(-1) is FFFFFFFF), as the stored values behind it are 32-bit. Values
    // beyond that range (64-bit offsets and counts) keep all their digits
    // instead of being cut to their low 32 bits.
    if (v >= INT32_MIN && v < 0) return hex(static_cast<unsigned long>(static_cast<uint32_t>(v)), prefix);
    return hex(static_cast<unsigned long>(v), prefix);
}

VekString VekString::hex(const void* p, int prefix) {
    return hex(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)), prefix);
}

FILE* VekString::fileReadLine(FILE* f) {
    if (!f) return f;
    std::size_t stored = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (stored >= size()) resize(size() + 16);
        (*this)[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    resize(stored);
    return f;
}

VekString decimal(unsigned long v) { return VekString(std::to_string(v)); }
VekString decimal(unsigned v) { return VekString(std::to_string(v)); }
VekString decimal(long v) { return VekString(std::to_string(v)); }
VekString decimal(int v) { return VekString(std::to_string(v)); }
VekString decimal(unsigned long long v) { return VekString(std::to_string(v)); }
VekString decimal(long long v) { return VekString(std::to_string(v)); }
