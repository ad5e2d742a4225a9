// Fuzz target: rule texts for the character-class tree and the collation
// weights compiler. The first byte chooses the compiler.
//
// Class tree: each line is a rule, its words class names (a few known ones,
// "*" repeats, anything else is unknown); whatever is put, compiling must
// end, and every node of the graph must keep its children's keys equal to
// their classes and sorted (user classes, then 2, 3, 0, 1).
//
// Weights: a text that compiles must key every one of its lines (or refuse
// the key as too long), key it again the same after a store and restore,
// and read back from any key without harm; a text that does not compile is
// refused with the compile result.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "language/charclasstree.h"
#include "language/charweights.h"
#include "language/langdata_errors.h"
#include "language/weightedcollator.h"
#include "qel/interopbuffer.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"

namespace {

std::vector<std::string> lines(const uint8_t* data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') out.emplace_back();
        else out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

unsigned orderKey(unsigned char c) { return c >= 4 ? c : c == 2 ? 256 : c == 3 ? 257 : c == 0 ? 258 : 259; }

void checkGraph(const QelCharClassNode* n, std::set<const QelCharClassNode*>& seen) {
    if (!seen.insert(n).second) return;
    for (std::size_t i = 0; i < n->subnodeCount(); ++i) {
        FUZZ_CHECK((*n)[i]->charClass() == n->subnodeKey(i));
        if (i > 0) FUZZ_CHECK(orderKey(n->subnodeKey(i - 1)) <= orderKey(n->subnodeKey(i)));
        checkGraph((*n)[i], seen);
    }
}

void classTree(const uint8_t* data, size_t size) {
    QelSchemaElt dict = QelSchemaElt::Create(QelSchEltAssoc);
    const char* names[] = {"ANY", "END", "NONE", "EOT", "A", "B", "C", "D"};
    for (int32_t c = 0; c < 8; ++c) (void)dict.putAssoc(QelSchemaElt(names[c]), QelSchemaElt(c));
    QelCharClassTree tree;
    for (const std::string& line : lines(data, size)) {
        QelSchemaElt rule = QelSchemaElt::Create(QelSchEltList);
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ') ++j;
            if (j > i) (void)rule.insert(QelSchemaElt(line.substr(i, j - i)));
            i = j;
        }
        (void)tree.putRule(rule, dict);
    }
    FUZZ_CHECK(tree.processRules() == nullptr);
    std::set<const QelCharClassNode*> seen;
    checkGraph(&tree, seen);
    for (const QelCharClassNode* n : seen) FUZZ_CHECK(n->recursions() == 0);
}

QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

void weights(const uint8_t* data, size_t size) {
    const std::string def(reinterpret_cast<const char*>(data), size);
    QelWeightedKeys keys;
    if (VekMsg* r = keys.loadWeights(textOf(def))) {
        FUZZ_CHECK(r->errorCode() == kLangErrWeightsCompile);
        return;
    }
    std::string stored(keys.storageSize(), '\0');
    QelInteropBuffer out(stored.data(), static_cast<int64_t>(stored.size()));
    FUZZ_CHECK(keys.storeOn(out) == nullptr && out.isOk() && out.pos() == static_cast<int32_t>(stored.size()));
    QelWeightedKeys back;
    QelInteropBuffer in(stored.data(), static_cast<int64_t>(stored.size()));
    FUZZ_CHECK(back.restoreFrom(in, 1) == nullptr);

    for (const std::string& line : lines(data, size)) {
        for (long level : {1L, 2L}) {
            QelBuffer k1, k2;
            VekMsg* r1 = keys.toSortable(textOf(line), k1, 0, level);
            VekMsg* r2 = back.toSortable(textOf(line), k2, 0, level);
            FUZZ_CHECK((r1 == nullptr) == (r2 == nullptr));
            if (r1) {
                FUZZ_CHECK(r1->errorCode() == kLangErrSortKeyTooLong);
                continue;
            }
            FUZZ_CHECK(k1 == k2);
            FUZZ_CHECK(line.empty() ? k1.dataSize() == 0 : k1.dataSize() >= 4);
            FUZZ_CHECK(QelWeightedKeys::compareKeys(nullptr, k1.data(), static_cast<long>(k1.dataSize()), k2.data(),
                                                    static_cast<long>(k2.dataSize()), -1) == 0);
            QelTextBuffer text;
            FUZZ_CHECK(keys.fromSortable(k1, text) == nullptr);
            // A key that stores its text gives it back exactly.
            if (k1.dataSize() >= 4 && k1[k1.dataSize() - 3] != 0) {
                const std::string cut = line.substr(0, 83);
                FUZZ_CHECK(std::string(reinterpret_cast<const char*>(text.data()),
                                       static_cast<std::size_t>(text.length())) == cut);
            }
            QelBuffer shortKey;
            FUZZ_CHECK(keys.toSortable(textOf(line), shortKey, 9, level) == nullptr);
            FUZZ_CHECK(line.empty() || shortKey.dataSize() <= 9 || shortKey.dataSize() == 4);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    if (data[0] & 1) classTree(data + 1, size - 1);
    else weights(data + 1, size - 1);
    return 0;
}
