// Helpers for the postings tests: hits written as (document, field, count,
// position), hex forms of byte strings, and the number and argument of a
// result.
#ifndef QEL_TESTS_ENGINE_POSTINGS_SUPPORT_H
#define QEL_TESTS_ENGINE_POSTINGS_SUPPORT_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hit.h"
#include "qel/vekerror.h"

namespace postings_test {

using Bytes = std::vector<uint8_t>;

inline QelHit H(int32_t document, int32_t field, int32_t count, int32_t position) {
    QelHit h;
    h.document = document;
    h.field = field;
    h.count = count;
    h.position = position;
    h.score = 1;
    return h;
}

// "55 02 00" -> bytes.
inline Bytes unhex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

inline std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

inline std::string text(const QelHit& h) {
    return "(" + std::to_string(h.document) + "," + std::to_string(h.field) + "," +
           std::to_string(h.count) + "," + std::to_string(h.position) + ")";
}
inline std::string text(const std::vector<QelHit>& hits) {
    std::string s;
    for (const QelHit& h : hits) s += text(h);
    return s;
}

inline int code(VekMsg* m) { return m ? m->errorCode() : 0; }
inline std::string arg(VekMsg* m, int i = 0) {
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    const char* s = a ? a->argument(i) : nullptr;
    return s ? s : "";
}
// "364565/3" for a malformed result, "" for none.
inline std::string refusal(VekMsg* m) {
    if (!m) return "";
    std::string a = arg(m);
    return std::to_string(m->errorCode()) + (a.empty() ? "" : "/" + a);
}

}  // namespace postings_test

#endif
