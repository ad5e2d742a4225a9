// The library-wide object, its error processor and its private directory for
// temporary files.
#include "library/libraryglobal.h"
#include "library/librarymessages.h"

#include <cerrno>
#include <string>


#include "foundation/cboundary.h"
#include "foundation/files/scratchdir.h"
#include "foundation/messagedir.h"
#include "storage/tempstore.h"

namespace {
// Set by the constructor of the first object and cleared by that same object's destructor. The
// lookups at the end of the file test it on each call and answer null outside that lifetime.
QelLibraryGlobal* gInstance = nullptr;
}

QelErrorProcessor::QelErrorProcessor(QelMessageCallback& internal, QelMessageCallback& warning,
                                     QelMessageCallback& info)
    : VekErrorProcessor(VekGetErrorContext()) {
    if (!internal) internal = defaultInternalMsg;
    if (!warning) warning = defaultWarnMsg;
    if (!info) info = defaultInfoMsg;
    internal_ = internal;
    warning_ = warning;
    info_ = info;
}

VekMsg* QelErrorProcessor::process(VekMsg* msg) {
    if (!msg || msg->choices() != 1) return msg;
    QelMessageCallback cb = nullptr;
    switch (msg->destination()) {
    case VekMsg::DestTrouble: cb = internal_; break;
    case VekMsg::DestUser: cb = msg->flags() != 0 ? info_ : warning_; break;
    default: break;
    }
    // The defaults turn a text into a new report, so calling one here would start another report
    // while this one is still being handled. The message is handed back instead and goes on down
    // the chain.
    if (!cb || cb == defaultInternalMsg || cb == defaultWarnMsg || cb == defaultInfoMsg) return msg;
    VekString text = VekResultMessage(msg, "% ", "\n- ", "\n");
    // The callback takes a writable char*, so it gets a copy, which lives only until this method
    // returns.
    std::string copy(text.c_str(), text.size());
    cb(copy.data());
    return nullptr;
}

void QelErrorProcessor::defaultInternalMsg(char* text) { VekReportTrouble(VekErrorArgs(kQelLibraryText, {text})); }
void QelErrorProcessor::defaultWarnMsg(char* text) { VekReportWarning(VekErrorArgs(kQelLibraryText, {text})); }
void QelErrorProcessor::defaultInfoMsg(char* text) { VekReportInfo(VekErrorArgs(kQelLibraryText, {text})); }

QelLibraryGlobal::QelLibraryGlobal(const char* libraryDir, const char* secondDir)
    : libraryDir_(libraryDir), secondDir_(secondDir) {
    if (!gInstance) {
        gInstance = this;
        vkSetMessageLibraryDir(libraryDir_.c_str());
        // Scratch files go to a private directory under the temporary one.
        vkSetScratchBase(secondDir_.c_str());
    }
}

QelLibraryGlobal::QelLibraryGlobal(QelMessageCallback& internal, QelMessageCallback& warning,
                                   QelMessageCallback& info, const char* libraryDir, const char* tempDir)
    : QelLibraryGlobal(libraryDir, tempDir) {
    // The delegated constructor has finished by now, so if making the processor throws, the
    // destructor runs and undoes the registration; processor_ is still null then, and deleting
    // null does nothing.
    processor_ = new QelErrorProcessor(internal, warning, info);
}

QelLibraryGlobal::~QelLibraryGlobal() {
    // The store goes first because a file store removes its scratch file, and the scratch
    // directory can be dropped only when empty. The processor goes last, so it is still there for
    // reports raised during the tear-down.
    delete tempStore_;
    tempStore_ = nullptr;
    if (gInstance == this) {
        gInstance = nullptr;
        vkSetMessageLibraryDir(nullptr);
        vkDropScratchDirectory();  // only when empty
        vkSetScratchBase(nullptr);
    }
    delete processor_;
}

int QelLibraryGlobal::adoptTempStore(QelTempStore* store) {
    if (tempStore_ || !store) return 0;
    tempStore_ = store;
    return 1;
}

VekMsg* QelLibraryGlobal::makeTempStore(const VekString& fileName) {
    if (tempStore_) return nullptr;
    VekMsg* result = nullptr;
    QelTempStore* store = QelTempStore::create(result, fileName);
    // A creation that gives neither a store nor a reason is answered as out of memory, since null
    // would mean success.
    if (!store) return result ? result : VekError(kVekErrOutOfMemory, nullptr);
    tempStore_ = store;
    return nullptr;
}

const char* QelLibraryGlobal::privateTempDir() {
    if (const char* dir = vkScratchDirectory()) return dir;
    // The directory is asked for again on each call, so a later one may succeed; the flag only
    // keeps the warning from being repeated.
    if (!privateTried_) {
        privateTried_ = true;
        VekReportWarning(VekErrorArgs(kQelLibraryNoPrivateTemp, {vkScratchBase()}, VekErrnoError(errno, nullptr)));
    }
    return nullptr;
}

QelTempStore* libraryTempStore() { return gInstance ? gInstance->tempStore() : nullptr; }

QelLibraryGlobal* QelLibraryGlobal::instance() { return gInstance; }

const char* getQELSystemDir() {
    return vkCBoundaryValue<const char*>(nullptr, [&]() -> const char* {
        // An empty directory is answered as null here, while libraryDir() gives an empty text.
        if (!gInstance || gInstance->libraryDir()[0] == '\0') return nullptr;
        return gInstance->libraryDir();
    });
}

const char* tempFileDirectory() { return gInstance ? gInstance->privateTempDir() : nullptr; }

long sweepDeadTempDirs(const char* dir) {
    // Scratch files of a process that ran without a temporary directory of
    // its own went under the system's one.
    long removed = dir && *dir ? vkSweepScratchDirectories(dir) : 0;
    // This sweep runs even when dir is null or empty: 3 files removed under dir and 2 here give 5.
    return removed + vkSweepScratchDirectories(nullptr);
}
