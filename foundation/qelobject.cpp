// QelObject and QelRoot.
#include "qel/qelobject.h"

#include "foundation/mempool.h"
#include "qel/vekerror.h"

// ---- QelObject -----------------------------------------------------------------------------

QelObject::QelObject(QelErrorHandler* handler) : created_(1), errHandler_(handler) {}

QelObject::~QelObject() { created_ = 0; }

const char* QelObject::className() const { return CLASSNAME(); }

const char* QelObject::CLASSNAME() { return "QelObject"; }

// Hands back the replaced handler, so a caller can install one temporarily and restore the old one
// with a second call.
QelErrorHandler* QelObject::errHandler(QelErrorHandler* handler) {
    QelErrorHandler* old = errHandler_;
    errHandler_ = handler;
    return old;
}

// Because this is noexcept, a null from myalloc makes the new expression yield null without
// running the constructor.
void* QelObject::operator new(std::size_t size) noexcept { return myalloc(size); }

void QelObject::operator delete(void* p) noexcept { myfree(p); }

// ---- QelRoot -------------------------------------------------------------------------------

QelRoot::~QelRoot() = default;

// Returns the stored pointer, null if none was set, and not the fallback VekGetErrorContext would
// give; passing null brings that fallback back.
VekErrorContext* QelRoot::VekSetErrorContext(VekErrorContext* ctx) {
    VekErrorContext* old = context_;
    context_ = ctx;
    return old;
}

VekErrorContext* QelRoot::VekGetErrorContext() const {
    return context_ ? context_ : pVekErrContext;
}

void* QelRoot::operator new(std::size_t size) noexcept { return myalloc(size); }

void QelRoot::operator delete(void* p) noexcept {
    if (p) myfree(p);
}
