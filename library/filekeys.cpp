// Documents by the text of one field (filekeys.h): the text becomes index
// terms as the indexer makes them, and the engine finds the documents that
// hold them as a phrase in the field.
#include "library/filekeys.h"

#include <algorithm>
#include <cstdint>

#include "engine/fieldphrase.h"
#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "qel/schema.h"
#include "qel/textbuffer.h"
#include "records/recordkeys.h"

namespace {

// Gives the scanner's stem argument as 0 or 1. A missing setting gives 0, and a numeric one counts
// by being nonzero, so 2 gives 1. Only a value that is not numeric is asked for its truth.
int stemIndexOf(iDB* db) {
    QelSchemaElt settings;
    if (VekMsg* m = db->readSettings(settings)) {
        vkIgnore(m);  // no settings: the index has no stems either
        return 0;
    }
    QelSchemaElt v = settings.getAssocValue(schemaKeyElt(kDbKeyStemIndex));
    int32_t n = 0;
    if (v.isNil()) return 0;
    if (v.numericValue(n)) return n != 0;
    return v.isTrue() ? 1 : 0;
}

}  // namespace

// Success with no terms is also the answer when the database, its language system or its inverted
// file is missing. After an error, terms may hold those of earlier rounds, so use them only when
// null is returned.
VekMsg* qelFieldTextTerms(iDB* db, const std::string& text, std::vector<std::string>& terms) {
    terms.clear();
    QelLanguageSystem* ls = db ? db->languageSystem() : nullptr;
    QelInvertedFile* inv = db ? db->invertedFile() : nullptr;
    if (!ls || !inv || text.empty()) return nullptr;
    VekMsg* m = nullptr;
    QelTokenList tokens(m, 125);
    if (m) return m;
    QelTextBuffer buffer(reinterpret_cast<const unsigned char*>(text.data()), static_cast<long>(text.size()),
                         static_cast<long>(text.size()));
    buffer.atPos(0);
    const bool zeroFill = (inv->fieldFlags() & QelInvertedFile::kNumbersNotPadded) == 0;
    QelTextBuffer zero, number;
    ls->fromCChar(zero, '0');
    const int decompound = ls->hasDecompounder() ? 1 : 0;
    const int stem = stemIndexOf(db);
    // One scan may stop short of the end, so each round goes on from the position the last one
    // left.
    while (buffer.atPos() < buffer.length()) {
        const long before = buffer.atPos();
        if ((m = ls->scanTokens(buffer, tokens, decompound, stem, 0, 0, 1))) return m;
        const long n = tokens.length();
        for (long i = 0; i < n; ++i) {
            QelToken& t = tokens[i];
            if (!t.isWord()) continue;
            const QelTextBuffer* word = &t.text();
            // Numbers must have the form the index gives them or the lookup misses: with zero
            // fill, 42 becomes 0000000042.
            if (t.isNumber() && zeroFill) {
                number.clear();
                if ((m = number.put(t.data(), t.length()))) return m;
                if ((m = number.justify(10, zero, QelJustifyRight, 0))) return m;
                word = &number;
            }
            // The bytes are copied now because number and tokens are reused.
            terms.emplace_back(reinterpret_cast<const char*>(word->data()), static_cast<size_t>(word->length()));
        }
        // A scan that finds nothing or does not advance would otherwise repeat forever.
        if (n == 0 || buffer.atPos() == before) break;
    }
    return nullptr;
}

// An empty term list matches no documents, not all of them. Fields count from 1.
VekMsg* qelDocumentsWithFieldTerms(iDB* db, long field, const std::vector<std::string>& terms, long most,
                                   std::vector<long>& documents) {
    documents.clear();
    QelInvertedFile* inv = db ? db->invertedFile() : nullptr;
    if (!inv || terms.empty() || field < 1 || most < 1) return nullptr;
    QelSearchDatabase sd;
    sd.handle = db;
    sd.invertedFile = inv;
    sd.languageSystem = inv->languageSystem();
    sd.fieldTable = db->fieldTable();
    // Capped before narrowing: a count of 3000000000 becomes 2147483647 instead of wrapping.
    sd.documentCount = static_cast<int32_t>(std::min<long>(db->documentCount(), INT32_MAX));
    // Scratch for the callback, which needs only the lookup's result.
    QelRecordKeys keys(nullptr);
    // A removed document whose words stay listed has no location.
    return qelFieldPhraseDocuments(sd, field, terms, most, [&](long d) { return db->getRecordKeys(d, keys); },
                                   documents);
}
