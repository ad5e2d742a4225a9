// Documents whose field holds a list of terms as a phrase, found without a
// query text: each term is looked up in the inverted file and becomes a term
// node over its stored postings, several terms a within-1 chain in their
// order, the whole restricted to the field. Quotes, keywords or references
// in a term are plain characters, as the terms never pass the parser.
//
// The keyed file calls find the document of a key this way; the database
// layer turns the key text into terms and judges each document found.
#ifndef QEL_ENGINE_FIELDPHRASE_H
#define QEL_ENGINE_FIELDPHRASE_H

#include <functional>
#include <string>
#include <vector>

#include "qel/vekerror.h"

struct QelSearchDatabase;

// Up to `most` documents (ascending) whose field `field` holds the terms
// (dictionary keys) next to each other in order. keep is asked once for
// each document the plan yields, in hit order; a document it refuses is
// neither listed nor counted. A term the dictionary lacks matches nothing.
// Empty terms, a field below 1 or `most` below 1 find nothing.
[[nodiscard]] VekMsg* qelFieldPhraseDocuments(const QelSearchDatabase& database, long field,
                                              const std::vector<std::string>& terms, long most,
                                              const std::function<bool(long)>& keep, std::vector<long>& documents);

#endif
