// Scanning query text with a database's language system: every word and
// every run of delimiter characters, canonized, with its byte offsets.
#ifndef QEL_ENGINE_QUERY_SCANTEXT_H
#define QEL_ENGINE_QUERY_SCANTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class QelLanguageSystem;

struct QelScannedPiece {
    std::string text;    // canonized
    int32_t start = 0;   // byte offset of the first byte in the scanned text
    int32_t end = 0;     // offset of the last byte
    int32_t flags = 0;   // the language system's token flags
};

// Scans text (its bytes from `from` on) into pieces whose offsets count from
// the start of text. Decompounding and stemming off, delimiter pieces on,
// stop words kept (flagged). A scanning failure ends the pieces; it is
// returned.
[[nodiscard]] VekMsg* scanQueryText(const QelLanguageSystem* ls, const std::string& text, int32_t from,
                                    std::vector<QelScannedPiece>& out, bool delimiters = true,
                                    bool keepStopWords = true, bool decompound = false);

inline QelTextBuffer qelTextOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}
inline std::string qelStringOf(const QelTextBuffer& t) {
    return std::string(reinterpret_cast<const char*>(t.data()), static_cast<size_t>(t.length()));
}
// The text canonized by the language system (unchanged when it fails).
std::string qelCanonized(const QelLanguageSystem* ls, const std::string& s);

#endif
