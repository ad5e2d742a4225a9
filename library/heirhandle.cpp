// Hierarchy handles (see heirhandle.h).
#include "library/heirhandle.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "library/database.h"
#include "library/heirfile.h"
#include "qel/errorhandler.h"

namespace {

// Opens a hierarchy file for cached reading, wraps it in a handle and keeps a set of the client's
// open handles, so that a pointer can be tested without being followed. Opening fills in the
// handle before it enters the set; closing takes it out before the file and the memory go. One
// mutex guards the set, which holds bare addresses and owns nothing.
std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::set<const void*>& registry() {
    static std::set<const void*> live;
    return live;
}

void report(iDB* db, long n, std::initializer_list<const char*> args) {
    if (db && db->errHandler()) db->errHandler()->internal(n, args);
}

}  // namespace

QelHeirHandle* qelOpenHeirHandle(iDB* db, const char* file, const char* shownName, bool forClient) {
    auto* handle = new (std::nothrow) QelHeirHandle{};
    if (!handle) {
        report(db, 1147, {});
        return nullptr;
    }
    QelHeirFile* f = file ? QelHeirFile::open(file, QelHeirFile::kReadCached) : nullptr;
    if (!f) {
        report(db, 1146, {shownName ? shownName : "", db ? db->name() : ""});
        delete handle;
        return nullptr;
    }
    // Room is kept for the NUL set below, so a name of 120 bytes is cut to its first 99.
    std::strncpy(handle->name, shownName ? shownName : "", QelHeirHandle::kNameSize - 1);
    handle->name[QelHeirHandle::kNameSize - 1] = '\0';
    handle->db = db;
    handle->file = f;
    handle->textSize = QelHeirHandle::kTextSize;
    if (!forClient) return handle;
    try {
        std::lock_guard<std::mutex> g(registryLock());
        registry().insert(handle);
    } catch (...) {
        (void)QelHeirFile::close(f);
        delete handle;
        report(db, 1147, {});
        return nullptr;
    }
    return handle;
}

bool qelCloseHeirHandle(QelHeirHandle* handle) {
    if (!handle) return true;
    {
        std::lock_guard<std::mutex> g(registryLock());
        // Erasing is harmless for a provider's own handle, which was never inserted.
        registry().erase(handle);
    }
    bool ok = QelHeirFile::close(handle->file);
    delete handle;
    return ok;
}

bool qelHeirHandleLive(const void* handle) {
    if (!handle) return false;
    std::lock_guard<std::mutex> g(registryLock());
    return registry().count(handle) != 0;
}
