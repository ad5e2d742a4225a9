// QelErrorHandler: the handlers, their shared state and the error log.
#include "qel/errorhandler.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/errorhandler_state.h"
#include "qel/filehelpers.h"
#include "qel/filename.h"
#include "foundation/mempool.h"
#include "qel/vekfile.h"

namespace qel_sink {
namespace {

SharedState* gShared = nullptr;
bool gFailNextAllocation = false;

constexpr const char* kMessageFileName = "err_msgs.qel";
constexpr const char* kLogTemplate = "qelogXXXXXX";
constexpr const char* kLogSuffix = ".txt";
// The unique part of a log name is made without its suffix, so an old
// "qelog<unique>.txt" (a kept log of an earlier process with the same id)
// can stand where the first name would go; the next names are tried then.
constexpr int kLogNameTries = 100;

}  // namespace

VekString joinedPath(const char* dir, const char* name) {
    if (!dir || !*dir || name[0] == '/') return VekString(name);
    std::vector<char> buffer(std::strlen(dir) + std::strlen(name) + 2);
    std::memcpy(buffer.data(), dir, std::strlen(dir) + 1);
    joinPath(buffer.data(), name);
    return VekString(buffer.data());
}

namespace {

// Creates a new, empty log file in logDir; false when none can be made. An
// existing file is never opened or replaced: the log is created
// exclusively. makeTempPath takes each unique stem by creating it; the
// stems are held until the log exists, so that every try gets a new one,
// and then removed.
bool createLog(SharedState* s, const char* logDir) {
    std::vector<VekString> stems;
    VekAbsBinaryFile* file = nullptr;
    VekString name;
    for (int k = 0; k < kLogNameTries && !file; ++k) {
        char* unique = makeTempPath(logDir, kLogTemplate);
        if (!unique) break;
        stems.emplace_back(unique);
        myfree(unique);
        name = stems.back() + kLogSuffix;
        if (VekBinaryFileCreate(name.c_str(), file, 0)) {
            file = nullptr;
            if (VekFileExists(name.c_str()) != nullptr) break;  // not a taken name
        }
    }
    // Best effort: a file left behind is harmless.
    for (const VekString& stem : stems) vkIgnore(VekFileRemove(stem.c_str()));
    if (!file && stems.empty()) {
        // No unique part could be made: the template itself names the log.
        name = joinedPath(logDir, (VekString(kLogTemplate) + kLogSuffix).c_str());
        if (VekBinaryFileCreate(name.c_str(), file, 0)) file = nullptr;
    }
    if (!file) return false;
    file->setDurable(false);
    s->log = file;
    s->logEnd = 0;
    s->logName = name;
    return true;
}

void closeLog(SharedState* s) {
    delete s->log;
    s->log = nullptr;
}

}  // namespace

SharedState* shared() { return gShared; }

void failNextStateAllocationForTest() { gFailNextAllocation = true; }

}  // namespace qel_sink

using qel_sink::gShared;

QelErrorHandler::QelErrorHandler(QelMessageCallback info, QelMessageCallback warn,
                                 QelMessageCallback internal, const char* dir, const char* logDir)
    : info_(info), warn_(warn), internal_(internal) {
    if (!gShared) {
        if (qel_sink::gFailNextAllocation) {
            qel_sink::gFailNextAllocation = false;
        } else {
            gShared = new (std::nothrow) qel_sink::SharedState;
        }
        if (!gShared) {
            created_ = 0;
            if (internal_) {
                char text[] = "Resource dictionary too small\n";
                internal_(text);
            }
            return;
        }
        gShared->sysFile = qel_sink::joinedPath(dir, qel_sink::kMessageFileName);
        gShared->info = info_;
        gShared->warn = warn_;
        gShared->internal = internal_;
    } else {
        if (gShared->info != info_) gShared->info = nullptr;
        if (gShared->warn != warn_) gShared->warn = nullptr;
        // Internal messages can no longer go to one client: from here on they
        // go to the log. One log serves the process; a later handler with yet
        // another callback keeps it.
        if (gShared->internal != internal_ && gShared->logName.empty()) {
            gShared->internal = nullptr;
            if (!qel_sink::createLog(gShared, logDir)) this->internal(41, {logDir ? logDir : "."});
        } else if (gShared->internal != internal_) {
            gShared->internal = nullptr;
        }
    }
    ++gShared->count;
    created(1);
}

QelErrorHandler::~QelErrorHandler() {
    if (!created_ || !gShared) return;
    qel_sink::SharedState* s = gShared;
    bool hasLog = !s->logName.empty();
    if (s->count > 1) {
        if (hasLog && binaryFileSize(s->logName.c_str()) > 0)
            information("***** See <%s> for error log *****\n", s->logName.c_str());
        --s->count;
        return;
    }
    qel_sink::closeLog(s);
    if (hasLog) {
        if (binaryFileSize(s->logName.c_str()) > 0)
            information("***** See <%s> for error log *****\n", s->logName.c_str());
        else
            // Best effort: a file left behind is harmless.
            vkIgnore(VekFileRemove(s->logName.c_str()));
    }
    gShared = nullptr;
    delete s;
}

void QelErrorHandler::print(long level, const char* format, va_list args) {
    ProcessAndPrint(internal_, info_, warn_, level, format, args);
}

void QelErrorHandler::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(2, format, args);
    va_end(args);
}

void QelErrorHandler::information(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(1, format, args);
    va_end(args);
}

void QelErrorHandler::severe(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(3, format, args);
    va_end(args);
}

void QelErrorHandler::internal(long n, std::initializer_list<const char*> args) {
    ProcessAndPrint(internal_, info_, warn_, 6, n, args.begin(), static_cast<int>(args.size()));
}

void QelErrorHandler::log(long n, std::initializer_list<const char*> args) {
    internal(1);
    ProcessAndPrint(internal_, info_, warn_, 7, n, args.begin(), static_cast<int>(args.size()));
}

QelMessageCallback QelErrorHandler::infoMessage(QelMessageCallback cb) {
    QelMessageCallback old = info_;
    info_ = cb;
    if (gShared && gShared->count == 1) gShared->info = cb;
    return old;
}

QelMessageCallback QelErrorHandler::warnMessage(QelMessageCallback cb) {
    QelMessageCallback old = warn_;
    warn_ = cb;
    if (gShared && gShared->count == 1) gShared->warn = cb;
    return old;
}

QelMessageCallback QelErrorHandler::internalMessage(QelMessageCallback cb) {
    QelMessageCallback old = internal_;
    internal_ = cb;
    if (gShared && gShared->count == 1) gShared->internal = cb;
    return old;
}

QelMessageCallback QelErrorHandler::InfoMessage() { return gShared ? gShared->info : nullptr; }

QelMessageCallback QelErrorHandler::WarnMessage() { return gShared ? gShared->warn : nullptr; }

QelMessageCallback QelErrorHandler::InternalMessage() {
    return gShared ? gShared->internal : nullptr;
}

void QelErrorHandler::InternalMessage(char* text) {
    if (!gShared || !text) return;
    if (gShared->internal) {
        gShared->internal(text);
        return;
    }
    if (!gShared->log) return;
    // Written straight to the file, so each line is there at once. A failed
    // write has nowhere to be reported: the log is where reports go.
    std::size_t n = std::strlen(text);
    long count = 0;
    vkIgnore(gShared->log->write(VekFileOffset::fromInt64(gShared->logEnd), text, n, count));
    if (count > 0) gShared->logEnd += count;
}

const char* QelErrorHandler::LogName() { return gShared ? gShared->logName.c_str() : ""; }

const char* QelErrorHandler::gSysFile() { return gShared ? gShared->sysFile.c_str() : ""; }
