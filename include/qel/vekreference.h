// VekReference: the intrusive reference count under every shared
// representation (schema values, schemas, text files, search results, ...).
//
// An object starts with no holder: its creator adds the first reference and
// every holder removes its own; the removal that takes the count from 1 to 0
// deletes the object through its virtual destructor. Removing a reference
// that was never added is a caller error. Counts are plain integers: the
// library runs in one thread.
#ifndef QEL_VEKREFERENCE_H
#define QEL_VEKREFERENCE_H

#include "qel25m.h"

#include <cstdint>

class QEL_EXPORT VekReference {
public:
    // Adds a holder; the new count.
    uint32_t addReference() { return ++references_; }
    // Drops a holder; deletes the object when it was the last one. The new
    // count (0 when the object is gone).
    uint32_t removeReference();
    uint32_t references() const { return references_; }
    // Deletes the object when it has no holder; 1 when it was deleted. An
    // object that still has holders is left alone.
    int destroyIfNoReferences();

protected:
    VekReference() = default;
    // Copies both words, the count included: a derived class that copies a
    // shared object sets the count of the copy itself.
    VekReference(const VekReference& other) = default;
    VekReference& operator=(const VekReference& other) = default;
    virtual ~VekReference();

private:
    uint32_t references_ = 0;
    int32_t reserved_ = 0;  // never changed here
};

#endif
