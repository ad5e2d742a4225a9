// Checks shared by the schema value fuzz targets: whatever a value came
// from, its binary form must be exact (the size it announces, and the same
// bytes after a store-restore-store), and printing, copying and walking it
// must not fail for want of memory or run off the stack.
#ifndef QEL_TESTS_FUZZ_FUZZ_CHECKS_H
#define QEL_TESTS_FUZZ_FUZZ_CHECKS_H

#include <cstdlib>
#include <string>

#include "qel/interopbuffer.h"
#include "qel/schemaelt.h"
#include "schema/schemaeltrep.h"
#include "qel/vekerror.h"

// A property the code promises was broken: a crash the fuzzer reports.
#define FUZZ_CHECK(cond)       \
    do {                       \
        if (!(cond)) abort();  \
    } while (0)

inline std::string fuzzStore(const QelSchemaElt& v) {
    std::string bytes(v.storageSize(), '\0');
    QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
    FUZZ_CHECK(v.storeTo(b) == nullptr);
    FUZZ_CHECK(b.isOk());
    FUZZ_CHECK(b.pos() == static_cast<int32_t>(bytes.size()));
    return bytes;
}

inline VekMsg* countAll(QelSchemaElt* e, intptr_t counter, intptr_t) {
    ++*reinterpret_cast<long*>(counter);
    (void)e->type();
    return nullptr;
}

inline void checkValue(const QelSchemaElt& v) {
    std::string once = fuzzStore(v);
    QelSchemaElt back;
    std::string copy = once;
    QelInteropBuffer in(copy.data(), static_cast<int64_t>(copy.size()));
    FUZZ_CHECK(back.restoreFrom(in) == nullptr);
    FUZZ_CHECK(in.pos() == static_cast<int32_t>(once.size()));
    FUZZ_CHECK(fuzzStore(back) == once);

    for (int mode = 0; mode < 3; ++mode) {
        VekString text;
        FUZZ_CHECK(v.printOn(text, mode, 0) == nullptr);
        FUZZ_CHECK(back.printOnText(mode) == text);
    }
    QelSchemaElt deep = v.deepCopy();
    FUZZ_CHECK(deep.isNil() == v.isNil());
    FUZZ_CHECK(fuzzStore(deep) == once);
    long n = 0;
    QelSchemaElt walk = v;
    FUZZ_CHECK(walk.apply(countAll, reinterpret_cast<intptr_t>(&n), 0) == nullptr);
    FUZZ_CHECK(n >= 1);
}

#endif
