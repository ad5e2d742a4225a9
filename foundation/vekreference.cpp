// VekReference.
#include "qel/vekreference.h"

// Counts references down and deletes the object with the last one, so it must live on the heap.
VekReference::~VekReference() = default;

uint32_t VekReference::removeReference() {
    if (references_ == 1) {
        references_ = 0;
        delete this;
        return 0;
    }
    return --references_;
}

int VekReference::destroyIfNoReferences() {
    if (references_ != 0) return 0;
    delete this;
    return 1;
}
