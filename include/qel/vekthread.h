// The thread interface of the library and its global lock.
//
// The library runs no threads of its own: spawn() runs execute() at once in
// the caller's thread and returns when it is done, and join() has nothing to
// wait for. A derived thread class (the parallel search) puts its work in
// execute().
//
// Threads of a client: any thread may call the library, and its calls are
// serialized. One recursive mutex per process, the global lock, is held by
// every exported C function and exported free function for its whole run,
// the client's callbacks included, so a second thread waits until the
// first one's call has returned. A callback may call the library again (the
// lock is recursive) but must not wait for another thread that calls it.
// The objects of the exported classes belong to their caller as any C++
// object does; a C++ program that uses them from several threads while
// others call the library holds a VekThreadGlobalLock around that use.
// Processes share a database as the lock file and reader rules say.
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

// The global lock, held from construction to destruction. The mutex is
// recursive: a thread that holds it already (a callback of a library call,
// a copy of a lock) takes it again at once. A copy holds the lock once more;
// assignment changes nothing (both sides hold it already).
class QEL_EXPORT VekThreadGlobalLock {
public:
    VekThreadGlobalLock();
    VekThreadGlobalLock(const VekThreadGlobalLock& other);
    VekThreadGlobalLock& operator=(const VekThreadGlobalLock& other);
    ~VekThreadGlobalLock();
};

#endif
