// Documents by the text of one field, for the keyed file calls: which
// documents hold a text's words, in order and next to each other, in a
// field. The text is scanned as the indexer scans field text (the
// database's stemming and decompounding, stop words left out) and the
// engine looks the terms up directly in the inverted file
// (engine/fieldphrase.h); no query text is made, so quotes, keywords or
// references in the text are plain characters.
//
// Only what the inverted file holds is seen: words still buffered in the
// transaction's indexer are not. Documents without a location record (
// removed ones whose words stay listed) are passed over.
#ifndef QEL_LIBRARY_FILEKEYS_H
#define QEL_LIBRARY_FILEKEYS_H

#include <string>
#include <vector>

class iDB;
class VekMsg;

// The index terms of the text, in order (their dictionary keys); empty when
// the text has no indexed word.
[[nodiscard]] VekMsg* qelFieldTextTerms(iDB* db, const std::string& text, std::vector<std::string>& terms);

// Up to `most` documents (ascending) whose field `field` holds the terms as
// a phrase.
[[nodiscard]] VekMsg* qelDocumentsWithFieldTerms(iDB* db, long field, const std::vector<std::string>& terms,
                                                 long most, std::vector<long>& documents);

#endif
