// The root classes of the library's objects.
//
// QelObject is the root of the engine classes that report through the
// message sink: it carries the sink (a QelErrorHandler, which may be null),
// a created flag that a failing constructor clears, and a class name.
//
// QelRoot is the root of the storage classes: it carries the error context
// their results are made in and the result of a failed construction step.
//
// Both allocate their objects, and those of every derived class, from the
// memory pools. Their operator new answers null when no memory is left (a
// new-expression then runs no constructor and yields null), so creators test
// the pointer as they test created() or ctError().
#ifndef QEL_QELOBJECT_H
#define QEL_QELOBJECT_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

class QelErrorHandler;
class VekErrorContext;
class VekMsg;

class QEL_EXPORT QelObject {
public:
    virtual ~QelObject();

    // 1 from construction on; 0 after a derived constructor failed.
    int created() const { return created_; }

    // Each derived class answers its own name; some callers compare it.
    virtual const char* className() const;
    static const char* CLASSNAME();

    QelErrorHandler* errHandler() const { return errHandler_; }
    // Replaces the handler; the old one.
    QelErrorHandler* errHandler(QelErrorHandler* handler);

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

protected:
    explicit QelObject(QelErrorHandler* handler);
    QelObject(const QelObject& other) = default;
    QelObject& operator=(const QelObject& other) = default;

    // Sets the flag (a failing derived constructor passes 0); the value set.
    int created(int flag) { return created_ = flag; }

private:
    int32_t created_;
    QelErrorHandler* errHandler_;
};

class QEL_EXPORT QelRoot {
public:
    // Replaces the context; the old one.
    VekErrorContext* VekSetErrorContext(VekErrorContext* ctx);
    // The object's context, or the process's context (pVekErrContext) when
    // the object has none.
    VekErrorContext* VekGetErrorContext() const;

    // The result of the failed construction step; null when construction
    // succeeded.
    [[nodiscard]] VekMsg* ctError() const { return lastError_; }

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

protected:
    QelRoot() : lastError_(nullptr), context_(nullptr) {}
    explicit QelRoot(VekErrorContext* ctx) : lastError_(nullptr), context_(ctx) {}
    QelRoot(const QelRoot& other) = default;
    QelRoot& operator=(const QelRoot& other) = default;
    virtual ~QelRoot();

    void ctError(VekMsg* error) { lastError_ = error; }

private:
    VekMsg* lastError_;
    VekErrorContext* context_;
};

#endif
