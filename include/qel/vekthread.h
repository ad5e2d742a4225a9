// The thread interface of the library, in a build without threads.
//
// The library runs in its caller's thread: spawn() runs execute() at once
// and returns when it is done, join() has nothing to wait for, and the
// global lock takes no lock. A derived thread class (the parallel search)
// puts its work in execute().
#ifndef QEL_VEKTHREAD_H
#define QEL_VEKTHREAD_H

#include "qel25m.h"

#include <cstdint>

#include "qel/vekstring.h"

class VekMsg;

// What spawn() and join() answer. Only success is answered in this build; the
// library interface maps the failure codes 1 to 14 to messages of its own.
enum VekThreadStatus : int32_t {
    VekThreadSuccess = 0,
    VekThreadFirstFailure = 1,
    VekThreadLastFailure = 14,
};

class QEL_EXPORT VekThread {
public:
    // All make the null thread and leave their argument unchanged.
    VekThread() = default;
    explicit VekThread(VekThreadStatus& status);
    explicit VekThread(VekMsg*& result);
    VekThread(const VekThread& other) = default;
    VekThread& operator=(const VekThread& other) = default;
    virtual ~VekThread();

    virtual const char* className() const;      // "VekThread"
    virtual const char* threadPackage() const;  // "Single Threaded (NO threads)"
    virtual int isNull() const;
    virtual int isTheExecuting() const;
    virtual int isEqual(const VekThread& other) const;
    // Runs execute() in the caller's thread; success once it has returned.
    virtual VekThreadStatus spawn();
    virtual VekThreadStatus join();
    virtual void execute();
    virtual void representTheExecuting();
    virtual void representNull();
    virtual void debugDump(VekString& out) const;
    virtual void debugDump() const;

protected:
    explicit VekThread(long& identity);
    int isEqual(const long& identity) const;

private:
    int32_t identity_ = 0;  // 0 the null thread, 1 the executing one
};

// A scoped lock with no state: there is nothing to exclude.
class VekThreadGlobalLock {
public:
    VekThreadGlobalLock() = default;
    VekThreadGlobalLock(const VekThreadGlobalLock&) = default;
    VekThreadGlobalLock& operator=(const VekThreadGlobalLock&) = default;
    ~VekThreadGlobalLock() = default;
};

#endif
