// Helpers of the language-data tests: result chains, arguments and small
// schema values built from strings.
#ifndef QEL_TESTS_LANGUAGE_LANGDATA_SUPPORT_H
#define QEL_TESTS_LANGUAGE_LANGDATA_SUPPORT_H

#include <initializer_list>
#include <string>
#include <vector>

#include "qel/schemaelt.h"
#include "schema/schemaeltrep.h"
#include "qel/vekerror.h"

// The codes of a result and its causes, newest first; empty for null.
inline std::vector<long> resultChain(VekMsg* r) {
    std::vector<long> out;
    for (int i = 0; r != nullptr && i < 16; r = r->previous(), ++i) out.push_back(r->errorCode());
    return out;
}

inline std::string resultArg(VekMsg* r, int i) {
    auto* a = dynamic_cast<VekArgsMsg*>(r);
    return a && a->argument(i) ? a->argument(i) : "";
}

// A list of strings.
inline QelSchemaElt stringList(std::initializer_list<const char*> items) {
    QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
    for (const char* s : items) (void)l.insert(QelSchemaElt(s));
    return l;
}

inline QelSchemaElt listOf(std::initializer_list<QelSchemaElt> items) {
    QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
    for (const QelSchemaElt& e : items) (void)l.insert(e);
    return l;
}

#endif
