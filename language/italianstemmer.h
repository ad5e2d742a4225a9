// Italian stemming: a fixed cascade of ending rules over an upper-case,
// accent-folded form of the word. The form comes from a 256-byte character
// map (entry b is the byte that b becomes): the built-in accent-folding map,
// the built-in plain upper-case map, or one loaded from a byte-map file. The
// map is stored with the language system as a 4-byte big-endian length
// (always 256) and the 256 bytes.
#ifndef QEL_LANGUAGE_ITALIANSTEMMER_H
#define QEL_LANGUAGE_ITALIANSTEMMER_H

#include "qel/interopbuffer.h"
#include "qel/textbuffer.h"

class VekMsg;

class QelItalianStemmer {
public:
    static constexpr long kMapSize = 256;
    static constexpr long kStoredSize = 4 + kMapSize;

    QelItalianStemmer() = default;
    QelItalianStemmer(const QelItalianStemmer&) = delete;
    QelItalianStemmer& operator=(const QelItalianStemmer&) = delete;
    ~QelItalianStemmer();

    // The built-in maps. Accent folding: the identity with 160 and 133 set
    // to 'a', 130 and 138 to 'e', 161 and 141 to 'i', 162 and 149 to 'o', 163
    // and 151 to 'u'; then every entry 'a'..'z' becomes upper case and every
    // entry that is a foreign lower-case letter its upper-case form. Plain:
    // 'a'..'z' and the foreign lower-case letters in upper case, every other
    // byte itself.
    static void accentFoldingMap(unsigned char map[kMapSize]);
    static void plainMap(unsigned char map[kMapSize]);

    // Takes a copy of the 256 bytes as the map (0x40020 when out of memory).
    [[nodiscard]] VekMsg* setMap(const unsigned char* map);
    // The map, null before one was set.
    const unsigned char* map() const { return map_; }

    long storageSize() const { return kStoredSize; }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const;
    // A length other than 256, or fewer bytes than the length: 344154
    // ("QelItalianStemmer", the length found, 256); nothing is restored.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& in);

    static constexpr long minStemmableLength() { return 3; }
    // The cascade, in place; the cursor ends at 0. The word's bytes up to the
    // first NUL are replaced by their map entries even when no ending goes.
    // A stemmer without a map leaves the word alone. Out of memory: 0x40020,
    // the word untouched. A word of up to 255 bytes is stemmed where it
    // lies; longer ones in a work buffer.
    [[nodiscard]] VekMsg* stem(QelTextBuffer& word);

private:
    unsigned char* map_ = nullptr;
    bool nulInMap_ = false;  // a byte other than NUL maps to NUL
    QelTextBuffer work_;
};

#endif
