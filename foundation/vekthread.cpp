// VekThread, the thread stub, and the library's global lock.
// Invariant: the global lock is one recursive mutex per process, statically
// initialised, so it can be taken before any constructor of the library has
// run and after every destructor.
#include "qel/vekthread.h"

#include <pthread.h>

#include "foundation/cboundary.h"

namespace {
pthread_mutex_t gGlobalLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// How often the calling thread holds the lock.
thread_local long gHeld = 0;
}  // namespace

void vkGlobalLockAcquire() noexcept {
    // A recursive mutex fails only when its count overflows, which a depth
    // of calls never reaches.
    (void)pthread_mutex_lock(&gGlobalLock);
    ++gHeld;
}

void vkGlobalLockRelease() noexcept {
    --gHeld;
    (void)pthread_mutex_unlock(&gGlobalLock);
}

bool vkGlobalLockHeld() noexcept { return gHeld > 0; }

VekThreadGlobalLock::VekThreadGlobalLock() { vkGlobalLockAcquire(); }

VekThreadGlobalLock::VekThreadGlobalLock(const VekThreadGlobalLock&) { vkGlobalLockAcquire(); }

VekThreadGlobalLock& VekThreadGlobalLock::operator=(const VekThreadGlobalLock&) { return *this; }

VekThreadGlobalLock::~VekThreadGlobalLock() { vkGlobalLockRelease(); }

VekThread::VekThread(VekThreadStatus&) {}

VekThread::VekThread(VekMsg*&) {}

VekThread::VekThread(long& identity) : identity_(static_cast<int32_t>(identity)) {}

VekThread::~VekThread() = default;

const char* VekThread::className() const { return "VekThread"; }

const char* VekThread::threadPackage() const { return "Single Threaded (NO threads)"; }

int VekThread::isNull() const { return identity_ == 0; }

int VekThread::isTheExecuting() const { return !isNull(); }

int VekThread::isEqual(const VekThread& other) const { return identity_ == other.identity_; }

int VekThread::isEqual(const long& identity) const { return identity_ == identity; }

VekThreadStatus VekThread::spawn() {
    execute();
    return VekThreadSuccess;
}

VekThreadStatus VekThread::join() { return VekThreadSuccess; }

void VekThread::execute() {}

void VekThread::representTheExecuting() { identity_ = 1; }

void VekThread::representNull() { identity_ = 0; }

void VekThread::debugDump(VekString&) const {}

void VekThread::debugDump() const {}
