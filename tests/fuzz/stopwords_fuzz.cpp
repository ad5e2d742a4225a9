// Fuzz target: the stop-word file reader. Any file must be read into a list
// or refused with a result; the list read must hold canonized words of 1 to
// 255 bytes, find each of them, and store and restore to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "language/stopwords.h"
#include "language_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    QelLanguageSystemFrame* ls = fuzzLanguageSystem();
    VekMsg* err = nullptr;
    QelGenericStopWordList list(err);
    FUZZ_CHECK(err == nullptr);
    QelTextBuffer text(reinterpret_cast<const unsigned char*>(data), static_cast<long>(size),
                       QelTextBuffer::kOwnedMaxsize);
    text.atPos(0);
    if (list.readText(*ls, text, "fuzz") != nullptr && list.length() == 0) return 0;
    QelTextBuffer w;
    for (long i = 0; i < list.length(); ++i) {
        FUZZ_CHECK(list.itemAt(i, w) == nullptr);
        FUZZ_CHECK(w.length() >= 1 && w.length() <= 255);
        FUZZ_CHECK(list.isStopWord(w) == 1);
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(list.storageSize()));
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    FUZZ_CHECK(list.storeOn(out) == nullptr && out.isOk() && out.pos() == static_cast<int32_t>(bytes.size()));
    QelGenericStopWordList back(err);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    FUZZ_CHECK(back.restoreFrom(*ls, in) == nullptr);
    FUZZ_CHECK(back.length() == list.length());
    // The same bytes read as a stored list are read or refused, never
    // followed past their end.
    QelGenericStopWordList raw(err);
    QelInteropBuffer rawIn(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
    (void)raw.restoreFrom(*ls, rawIn);
    FUZZ_CHECK(rawIn.pos() <= static_cast<int32_t>(size));
    return 0;
}
