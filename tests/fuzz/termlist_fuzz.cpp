// Fuzz target: the reader of a document's stored term list. Any bytes must
// be read or refused with a result; a list read must give back a list that
// reads the same after it is written again (terms ascending, none repeated).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/termlists.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    QelDocumentTerms list;
    if (VekMsg* m = decodeTermList(data, size, 1, list)) {
        FUZZ_CHECK(m->errorCode() == kQelTermListDamaged);
        FUZZ_CHECK(list.terms.empty() && list.numericFields.empty());
        return 0;
    }
    for (size_t i = 0; i < list.terms.size(); ++i) {
        FUZZ_CHECK(!list.terms[i].empty() && list.terms[i].size() <= 255);
        FUZZ_CHECK(i == 0 || list.terms[i - 1] < list.terms[i]);
    }
    std::string again;
    encodeTermList(list, again);
    QelDocumentTerms back;
    FUZZ_CHECK(decodeTermList(reinterpret_cast<const uint8_t*>(again.data()), again.size(), 1, back) == nullptr);
    FUZZ_CHECK(back.wordCount == list.wordCount && back.numericFields == list.numericFields &&
               back.terms == list.terms);
    return 0;
}
