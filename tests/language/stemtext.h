// Helpers for the stemmer tests: text buffers from strings and back.
#ifndef QEL_TESTS_LANGUAGE_STEMTEXT_H
#define QEL_TESTS_LANGUAGE_STEMTEXT_H

#include <string>

#include "qel/textbuffer.h"

inline QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

inline std::string stringOf(const QelTextBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
}

#endif
