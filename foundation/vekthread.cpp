// VekThread: the thread stub.
#include "qel/vekthread.h"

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
