// The library-wide object, its error processor and its private directory for
// temporary files.
#include "library/libraryglobal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "foundation/messagedir.h"
#include "storage/tempstore.h"

namespace {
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
    if (!cb || cb == defaultInternalMsg || cb == defaultWarnMsg || cb == defaultInfoMsg) return msg;
    VekString text = VekResultMessage(msg, "% ", "\n- ", "\n");
    std::string copy(text.c_str(), text.size());
    cb(copy.data());
    return nullptr;
}

void QelErrorProcessor::defaultInternalMsg(char* text) { VekReportTrouble(VekErrorArgs(0x50001, {text})); }
void QelErrorProcessor::defaultWarnMsg(char* text) { VekReportWarning(VekErrorArgs(0x50001, {text})); }
void QelErrorProcessor::defaultInfoMsg(char* text) { VekReportInfo(VekErrorArgs(0x50001, {text})); }

QelLibraryGlobal::QelLibraryGlobal(const char* libraryDir, const char* secondDir)
    : libraryDir_(libraryDir), secondDir_(secondDir) {
    if (!gInstance) {
        gInstance = this;
        vkSetMessageLibraryDir(libraryDir_.c_str());
    }
}

QelLibraryGlobal::QelLibraryGlobal(QelMessageCallback& internal, QelMessageCallback& warning,
                                   QelMessageCallback& info, const char* libraryDir, const char* tempDir)
    : QelLibraryGlobal(libraryDir, tempDir) {
    processor_ = new QelErrorProcessor(internal, warning, info);
}

QelLibraryGlobal::~QelLibraryGlobal() {
    delete tempStore_;
    tempStore_ = nullptr;
    if (!privateDir_.empty()) ::rmdir(privateDir_.c_str());  // only when empty
    if (gInstance == this) {
        gInstance = nullptr;
        vkSetMessageLibraryDir(nullptr);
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
    if (!store) return result ? result : VekError(kVekErrOutOfMemory, nullptr);
    tempStore_ = store;
    return nullptr;
}

const char* QelLibraryGlobal::privateTempDir() {
    if (!privateDir_.empty()) return privateDir_.c_str();
    if (privateTried_ || secondDir_.empty()) return nullptr;
    privateTried_ = true;
    std::string templ = secondDir_.c_str();
    if (templ.back() != '/') templ += '/';
    templ += "qel-" + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    // mkdtemp makes the directory exclusively with mode 0700.
    if (!::mkdtemp(templ.data())) {
        VekReportWarning(VekErrorArgs(0x50051, {secondDir_.c_str()}, VekErrnoError(errno, nullptr)));
        return nullptr;
    }
    privateDir_ = templ.c_str();
    return privateDir_.c_str();
}

QelTempStore* libraryTempStore() { return gInstance ? gInstance->tempStore() : nullptr; }

QelLibraryGlobal* QelLibraryGlobal::instance() { return gInstance; }

const char* getQELSystemDir() {
    if (!gInstance || gInstance->libraryDir()[0] == '\0') return nullptr;
    return gInstance->libraryDir();
}

const char* tempFileDirectory() {
    if (!gInstance || gInstance->secondDir()[0] == '\0') return nullptr;
    return gInstance->privateTempDir();
}

namespace {
// The process id of a name "qel-<pid>-...", or 0.
long privateDirOwner(const char* name) {
    if (std::strncmp(name, "qel-", 4) != 0) return 0;
    char* end = nullptr;
    long pid = std::strtol(name + 4, &end, 10);
    if (pid <= 0 || end == name + 4 || *end != '-') return 0;
    return pid;
}

bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }
}  // namespace

long sweepDeadTempDirs(const char* dir) {
    if (!dir || !*dir) return 0;
    DIR* d = ::opendir(dir);
    if (!d) return 0;
    long removed = 0;
    std::string base = dir;
    if (base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        long pid = privateDirOwner(e->d_name);
        if (!pid || pid == static_cast<long>(::getpid()) || !processGone(pid)) continue;
        std::string sub = base + e->d_name;
        struct stat st;
        if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        DIR* inner = ::opendir(sub.c_str());
        if (!inner) continue;
        std::string run = std::to_string(pid) + "id";
        std::string spool = std::to_string(pid) + "qsrt";
        while (dirent* f = ::readdir(inner)) {
            const char* n = f->d_name;
            if (std::strncmp(n, run.c_str(), run.size()) != 0 && std::strncmp(n, spool.c_str(), spool.size()) != 0)
                continue;
            std::string file = sub + "/" + n;
            if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0) ++removed;
        }
        ::closedir(inner);
        ::rmdir(sub.c_str());  // only when nothing else is left
    }
    ::closedir(d);
    return removed;
}
