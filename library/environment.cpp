// The environment, the library start and stop, and the C calls of the
// library, the environment and the database list.
#include "library/environment.h"
#include "library/librarymessages.h"
#include "library/searchhistory.h"

#include <cstdio>
#include <array>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include <unistd.h>

#include "foundation/cboundary.h"
#include "foundation/mempool.h"
#include "foundation/sortarray.h"
#include "language/dictionary.h"
#include "library/database.h"
#include "library/libraryglobal.h"
#include "library/pdbresult.h"
#include "library/searchresults.h"
#include "qel/errorhandler.h"
#include "qel/filehelpers.h"
#include "qel/schema.h"
#include "schema/schemaeltrep.h"
#include "qel/schemasys.h"
#include "records/factories.h"
#include "storage/tempstore.h"

namespace {
// Starts and stops the library and its environments, and answers the C calls on the environment
// and the database list. startEnvironment brings up the error library, the process-wide
// QelLibraryGlobal and one QelEnvironment; ownerDelete takes them down again for sQuit. A started
// environment is entered in the set kept here, and the C calls that use an environment look its
// handle up there before following it. The list calls share one cursor, the environment's list
// position. A database taken off the list moves to detached_ and lives on until its environment
// shuts down.
std::set<const QelEnvironment*>& liveEnvironments() {
    static std::set<const QelEnvironment*> live;
    return live;
}

// Reports a handle that is not a live environment: 0.
int notLive(const char* call) {
    // Answers 0 so that a call can report and return in one statement; sTellDBL subtracts 1 from
    // it because 0 is a valid position there.
    VekReportWarning(VekErrorArgs(kEnvNotLive, {call}));
    return 0;
}

const char kVersionBanner[] = "QEL 25.00 build 524 (libqel25m)";
// sizeof counts the closing NUL too, so a buffer of the stated maximum takes the whole banner.
// sGetVersion relies on this, as it passes that maximum as the size.
static_assert(sizeof kVersionBanner <= QEL_VERSION_BANNER_MAX, "banner longer than its stated maximum");

// Only the first letter of the setting decides: "Yes" and "y" are true, and a text starting with
// another character, or an empty one, is false.
bool yes(long n) {
    const char* s = vkstring(n, nullptr);
    return s[0] == 'Y' || s[0] == 'y';
}
}  // namespace

// One slot for the whole process, not one per environment. addResource, delResource and
// getResource reach it under the tag sResourceClient and refuse other tags.
intptr_t vkResourceArray[1] = {0};

// ---- The environment --------------------------------------------------------

QelEnvironment::QelEnvironment(QelErrorHandler* handler, InterruptFn interrupt, VekMsg*& result,
                               const char* libraryDir, const char* listFile)
    : QelObject(handler), interrupt_(interrupt) {
    // Cleared first so that the early return below leaves a defined value. The caller has to test
    // both created() and result, since a failure can show in either one.
    result = nullptr;
    if (!created()) return;
    if (listFile) {
        std::strncpy(listFile_, listFile, sizeof listFile_ - 1);
        listFile_[sizeof listFile_ - 1] = '\0';
    }
    QelSchema_Sys* loading = nullptr;
    // The defaults are loaded only while the process has no global schema; later environments
    // build on the one that is there.
    if (!vkGlobalSchema()) {
        loading = new (std::nothrow) QelSchema_Sys(VekString(libraryDir ? libraryDir : ""), VekString("defaults.qel"));
        if (!loading) {
            result = VekError(kVekErrOutOfMemory, nullptr);
        } else {
            // This reference keeps the loaded schema alive until schema_ has been built from the
            // global one. The release at the end of the constructor gives back this reference
            // alone.
            loading->addReference();
            result = loading->load();
        }
    }
    if (!result) {
        schema_ = new (std::nothrow) QelSchema_Env(vkGlobalSchema());
        if (!schema_) result = VekError(kVekErrOutOfMemory, nullptr);
        else schema_->addReference();
    }
    // A failed set-up leaves result null, because setUpEnvironment has sent its own messages.
    // startEnvironment then sees the failure through created() and adds kEnvNotSetUp.
    if (!result && !setUpEnvironment()) created(0);
    if (result) {
        // The first cause is wrapped in the general message and reported here, which is why
        // startEnvironment stays silent when result is set.
        result = VekError(result, kEnvNoSettings, nullptr);
        VekReportTrouble(result);
        created(0);
    }
    if (loading) loading->removeReference();
}

// After a failed set-up this is the second shutdown. It finds setUp_ and schema_ cleared and
// returns at once, so nothing is released twice.
QelEnvironment::~QelEnvironment() { shutDownEnvironment(); }

const char* QelEnvironment::recordLibraryDir() { return getQELSystemDir(); }

// Builds the temporary store, the search history and the database list, in that order, and returns
// 1 when all are there. schema_ must exist already, because makeProcessFileName takes its name
// templates from it. Each failure after setUp_ is set runs shutDownEnvironment, which also gives
// up schema_, so the object cannot be set up again by calling this a second time.
int QelEnvironment::setUpEnvironment() {
    QelLibraryGlobal* global = QelLibraryGlobal::instance();
    if (!global) return 0;
    setUp_ = true;
    fillCharacterMaps();
    VekString storeName;
    if (yes(45)) {
        storeName = makeProcessFileName(this, 0x58161);
        if (storeName.empty()) {
            errHandler()->internal(kQelMsgEnvNoTempStoreName);
            shutDownEnvironment();
            return 0;
        }
        // The name is a new empty file of our private directory; the store
        // makes its scratch file afresh.
        ::unlink(storeName.c_str());
    }
    // The store belongs to the global object and not to this environment. storeName is still empty
    // here when setting 45 is not a yes.
    if (VekMsg* m = global->makeTempStore(storeName)) {
        VekReportTrouble(m);
        errHandler()->internal(kQelMsgEnvNoTempStore);
        shutDownEnvironment();
        return 0;
    }
    {
        // The history keeps its query texts in a file of its own when
        // searches go to the history.
        VekString historyName;
        if (yes(38)) {
            historyName = makeProcessFileName(this, 0x58162);
            if (historyName.empty()) {
                errHandler()->internal(kQelMsgEnvNoHistoryName);
                shutDownEnvironment();
                return 0;
            }
            ::unlink(historyName.c_str());
        }
        history_ = new QelSearchHistory(errHandler(), historyName.empty() ? nullptr : historyName.c_str());
        if (!history_ || !history_->created()) {
            errHandler()->internal(kQelMsgEnvNoHistory);
            shutDownEnvironment();
            return 0;
        }
    }
    list_ = new QelDatabaseList(errHandler(), this, listFile_);
    if (!list_ || !list_->created()) {
        errHandler()->internal(kQelMsgEnvNoDbList);
        shutDownEnvironment();
        return 0;
    }
    // Only a negative answer stops the start; 0 lets it go on.
    if (list_->readListFile() < 0) {
        shutDownEnvironment();
        return 0;
    }
    return 1;
}

// Releases what the environment owns and can be called again without effect. The databases, listed
// and detached, go before the readers and language components stop, and schema_ goes after them,
// because the stop calls are handed this environment while it still has its schema.
int QelEnvironment::shutDownEnvironment() {
    if (!setUp_ && !schema_) return 1;
    delete history_;
    history_ = nullptr;
    historyPosition_ = 0;
    delete list_;
    list_ = nullptr;
    for (iDB* db : detached_) delete db;
    detached_.clear();
    if (QelLibraryGlobal* global = QelLibraryGlobal::instance()) {
        // counted_ is set by markCounted only after a complete start, so an environment that
        // failed half way does not lower the count. With two started environments the first to
        // leave takes the count from 2 to 1 and the components keep running; the second takes it
        // to 0 and stops them.
        if (counted_ && global->startedEnvironments > 0 && --global->startedEnvironments == 0) {
            // Readers and language components stop in the reverse order of
            // their start.
            stopLanguageComponents();
            destructRecordAndViewClasses(this);
            quitReaderLibraries(this);
        }
    }
    if (schema_) schema_->removeReference();
    schema_ = nullptr;
    setUp_ = false;
    counted_ = false;
    listPosition_ = 0;
    interrupt_ = nullptr;
    return 1;
}

// Hands the database to this environment, which deletes it at shutdown. A database already held is
// not entered twice, since a second entry would delete it twice.
void QelEnvironment::keepDetached(iDB* db) {
    if (db && !isDetached(db)) detached_.push_back(db);
}

// Gives up ownership without deleting: after a 1 the caller, or the list it has put the database
// in, is responsible for it.
int QelEnvironment::takeDetached(iDB* db) {
    for (size_t i = 0; i < detached_.size(); ++i)
        if (detached_[i] == db) {
            detached_.erase(detached_.begin() + static_cast<long>(i));
            return 1;
        }
    return 0;
}

int QelEnvironment::isDetached(iDB* db) const {
    for (iDB* d : detached_)
        if (d == db) return 1;
    return 0;
}

// Looks up the address alone and does not read through env, so a null pointer or one to an
// environment already deleted can be asked about.
int QelEnvironment::isLive(const QelEnvironment* env) { return env && liveEnvironments().count(env) != 0; }

// Turns an untyped client pointer into a database by comparing it with the listed and detached
// databases of the live environments. p is not followed, and a pointer that matches none gives
// null.
iDB* QelEnvironment::liveDatabase(const void* p) {
    if (!p) return nullptr;
    for (const QelEnvironment* env : liveEnvironments()) {
        for (iDB* db : env->databaseList()->members())
            if (static_cast<const void*>(db) == p) return db;
        for (iDB* db : env->detached_)
            if (static_cast<const void*>(db) == p) return db;
    }
    return nullptr;
}

// Moves the scratch files to fresh names and reopens what depends on them. The names carry the
// current process number, so a call in a forked child gives the child names of its own. The steps
// are not undone on failure: a 0 can leave the history moved and the store as it was.
int QelEnvironment::reinitEnvironment() {
    QelLibraryGlobal* global = QelLibraryGlobal::instance();
    if (!global) return 0;
    // The history's present state decides here, not setting 38: a history without a companion file
    // has nothing to move.
    if (history_ && history_->companionFile()) {
        VekString historyName = makeProcessFileName(this, 0x58162);
        if (historyName.empty()) {
            errHandler()->internal(kQelMsgEnvNoProcessName);
            return 0;
        }
        ::unlink(historyName.c_str());
        if (!history_->moveFile(historyName.c_str())) {
            errHandler()->internal(kQelMsgEnvHistoryNotMoved);
            return 0;
        }
    }
    VekString storeName;
    if (yes(45)) {
        storeName = makeProcessFileName(this, 0x58161);
        if (storeName.empty()) {
            errHandler()->internal(kQelMsgEnvNoProcessName);
            return 0;
        }
        ::unlink(storeName.c_str());
    }
    if (QelTempStore* store = global->tempStore()) {
        if (VekMsg* m = store->reopen(storeName)) {
            VekReportWarning(m);
            errHandler()->internal(kQelMsgEnvTempStoreNotReopened);
            return 0;
        }
    }
    for (iDB* db : databaseList()->members()) {
        // A closed database is skipped. The first open one that fails ends the loop, with those
        // before it already reinitialised and those after it untouched.
        if (db->state() == iDB::kClosed) continue;
        if (!db->reinitialize()) {
            errHandler()->internal(kQelMsgEnvDbReinitialised);
            return 0;
        }
    }
    if (VekErrorContext* ctx = VekGetErrorContext()) {
        vkIgnore(ctx->closeVkx(global->libraryDir(), "qel"));  // reopened at once
        // A message file that does not reopen gives a warning only; the call still succeeds.
        if (VekMsg* m = ctx->openVkx(global->libraryDir(), "qel")) VekReportWarning(m);
    }
    return 1;
}

// Creates a database and, when add is not 0, puts it in the list, which then owns it. With add 0
// it is in neither the list nor detached_, so the caller has to keep track of it. A name already
// in the list gives a warning and null; a missing path falls back to the name.
iDB* addDatabaseToEnvironment(QelEnvironment* env, const char* name, const char* path, const char* defFile,
                              int add) {
    if (!env || !env->databaseList() || !name) return nullptr;
    QelDatabaseList* list = env->databaseList();
    if (list->find(name)) {
        VekString text = vkSubstituteArguments(VekString(vkstring(132, nullptr)), std::array<const char*, 10>{name}.data());
        // The text contains the client's database name, so it goes through "%s": a percent sign in
        // the name would otherwise be read as a format.
        env->errHandler()->warning("%s", text.c_str());
        return nullptr;
    }
    iDB* db = new iDB(env->errHandler(), env, name, path ? path : name, defFile ? defFile : "");
    if (!db || !db->created()) {
        env->errHandler()->internal(kQelMsgEnvNoDbHandle, {name});
        delete db;
        return nullptr;
    }
    if (add && !list->add(db)) {
        env->errHandler()->internal(kQelMsgEnvDbNotListed, {name});
        delete db;
        return nullptr;
    }
    return db;
}

// Joins the process number and the schema's template for key into a path in the private directory.
// In process 1234 a template "abc.tmp" gives the file name "1234abc.tmp". A missing schema,
// template or directory gives an empty string, which the callers treat as failure.
VekString makeProcessFileName(QelEnvironment* env, long key) {
    if (!env || !env->schema()) return VekString();
    VekString templ;
    QelSchemaElt value = env->schema()->getAssocValue(schemaKeyElt(key));
    if (!value.stringValue(templ) || templ.empty()) return VekString();
    std::string name = std::to_string(static_cast<long>(::getpid())) + templ.c_str();
    // Only in the private directory: never a name of the working directory.
    const char* directory = tempFileDirectory();
    if (!directory) return VekString();
    char* made = makeTempPath(directory, name.c_str());
    if (!made) return VekString();
    VekString result(made);
    // makeTempPath hands over its buffer; result has its own copy by now, so the buffer is freed
    // here.
    myfree(made);
    return result;
}

// Settings 264 and 265 each describe 64 character codes, from 128 and from 192. The first byte of
// a setting is its filler and the bytes after it are the capitals, one per code. For setting 265
// and i = 3 the code is 195: t[4] goes to _fren_toupper[67], as that table starts at code 128, and
// _lcforeign[195] is set. A shorter text leaves the remaining codes as they were. Returns how many
// of the two settings had a text.
int fillCharacterMaps() {
    int filled = 0;
    for (long s : {264L, 265L}) {
        const unsigned char* t = reinterpret_cast<const unsigned char*>(vkstring(s, nullptr));
        if (!*t) continue;
        ++filled;
        for (int i = 0; i < 64 && t[i + 1]; ++i) {
            // A byte equal to the filler means this code has no capital, so both tables keep their
            // entry.
            if (t[i + 1] == t[0]) continue;
            unsigned c = (s == 264 ? 128u : 192u) + static_cast<unsigned>(i);
            _fren_toupper[c - 128] = t[i + 1];
            _lcforeign[c] = 1;
        }
    }
    return filled;
}

// ---- The library start --------------------------------------------------------

namespace {
// Builds one environment and returns null on failure, after undoing its own steps in reverse. The
// handler is made first because the environment needs it, and the environment does not delete it:
// each failure path and ownerDelete do that separately, after the environment is gone.
QelEnvironment* startEnvironment(QelMessageCallback internal, QelMessageCallback warning, QelMessageCallback info,
                                 QelEnvironment::InterruptFn interrupt, const char* libraryDir, const char* tempDir,
                                 const char* listFile) {
    QelLibraryGlobal* global = QelLibraryGlobal::instance();
    QelErrorHandler* handler = new (std::nothrow)
        QelErrorHandler(info, warning, internal, global ? global->libraryDir() : nullptr,
                        global ? global->secondDir() : nullptr);
    if (!handler) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return nullptr;
    }
    if (!handler->created()) {
        VekReportWarning(VekError(kEnvNoMessageHandler, nullptr));
        delete handler;
        return nullptr;
    }
    if (!libraryDir) {
        VekReportWarning(VekError("Invalid QEL directory: NULL", nullptr));
        delete handler;
        return nullptr;
    }
    if (!tempDir) {
        VekReportWarning(VekError(kEnvNoTempDirectory, nullptr));
        delete handler;
        return nullptr;
    }
    // Done only when the process has no global object yet. The error library and its message file
    // must be open before the global object is made, and a failure in between stops the error
    // library again.
    if (!global) {
        std::string iodir = std::string("iodir=") + libraryDir;
        // The slash is added only when missing: "/opt/qel" and "/opt/qel/" both give
        // "iodir=/opt/qel/prod/io".
        if (!iodir.empty() && iodir.back() != '/') iodir += '/';
        iodir += "prod/io";
        char* args[] = {iodir.data()};
        if (!errorLibraryStart(args, 1)) {
            VekReportWarning(VekError("VekLibInitialize failed", nullptr));
            delete handler;
            return nullptr;
        }
        if (VekMsg* m = VekGetErrorContext()->openVkx(libraryDir, "qel")) {
            VekReportWarning(m);
            delete handler;
            errorLibraryStop();
            return nullptr;
        }
        global = new (std::nothrow) QelLibraryGlobal(internal, warning, info, libraryDir, tempDir);
        if (!global) {
            VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
            delete handler;
            errorLibraryStop();
            return nullptr;
        }
        // Leftovers of processes that died: their run and spool files.
        sweepDeadTempDirs(tempDir);
    }
    // references counts the environments that need the global object, including one still being
    // built; startedEnvironments counts those that started fully. The reference is taken before
    // the constructor runs because setUpEnvironment uses the global object.
    ++global->references;
    auto dropGlobal = [&]() {
        if (--global->references == 0) {
            delete global;
            errorLibraryStop();
        }
    };
    VekMsg* result = nullptr;
    QelEnvironment* env = new QelEnvironment(handler, interrupt, result, libraryDir, listFile);
    if (!env) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        delete handler;
        dropGlobal();
        return nullptr;
    }
    if (!env->created() || result) {
        if (!result) VekReportWarning(VekError(kEnvNotSetUp, nullptr));
        delete env;
        delete handler;
        dropGlobal();
        return nullptr;
    }
    liveEnvironments().insert(env);
    // Must come with the increment below: the mark is what lets shutDownEnvironment take this
    // environment off the count again.
    env->markCounted();
    if (++global->startedEnvironments == 1) {
        configureMemPools(vkstring(9, nullptr));
        // Record readers first, then the language components.
        if (!startRecordReaders(env)) global->startedEnvironments = 0;
        startLanguageComponents(libraryDir);
    }
    if (global->startedEnvironments <= 0) {
        // Logged, and shown to the client as a warning too: its readers are
        // missing until a later environment starts them.
        handler->internal(kQelMsgEnvReadersNotStarted);
        VekReportWarning(VekError(kEnvReadersNotStarted, nullptr));
    }
    return env;
}

// The handler and the global object are fetched first, since env cannot be asked after its
// deletion. The environment leaves the live set before it is torn down, and the global object goes
// last because the environment's shutdown still uses it.
void ownerDelete(QelEnvironment* env) {
    QelErrorHandler* handler = env->errHandler();
    QelLibraryGlobal* global = QelLibraryGlobal::instance();
    liveEnvironments().erase(env);
    delete env;
    delete handler;
    if (global && --global->references == 0) {
        delete global;
        errorLibraryStop();
    }
}
}  // namespace

extern "C" {

// Compares the two upper bytes of the 32-bit version and ignores the lower two: 0x19001234 is
// accepted, 0x19010000 is not. The mask drops the sign bits that a wider long may carry.
int sValidateVersion(long version) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        unsigned long v = static_cast<unsigned long>(version) & 0xFFFFFFFFul;
        return ((v >> 24) & 0xFF) == 0x19 && ((v >> 16) & 0xFF) == 0 ? 1 : 0;
    });
}

// Checks the version before using the rest of the record, then starts the memory pools and the
// environment. A failed start closes the pools again, so a null return needs no sQuit. On success
// the record receives the database count, the default operator, the stemming flag and the error
// handler.
QelEnvironment* sInit(const char* libDir, const char* dblFile, const char* tempDir, sENVtag* record) {
    return vkCBoundaryValue<QelEnvironment*>(nullptr, [&]() -> QelEnvironment* {
        if (!record) return nullptr;
        if (!sValidateVersion(record->version)) {
            if (record->internalMsg) {
                char text[] = "Versions don't match, QEL library out of date.\n";
                // No error handler exists yet, so the message goes straight to the client's
                // callback.
                record->internalMsg(text);
            }
            return nullptr;
        }
        if (!initMemPools()) return nullptr;
        QelEnvironment* env = startEnvironment(record->internalMsg, record->warnMsg, record->infoMsg,
                                               record->interrupt, libDir, tempDir, dblFile);
        if (!env) {
            quitMemPools(nullptr, 0);
            return nullptr;
        }
        record->numDatabases = static_cast<int32_t>(env->databaseList()->count());
        record->defaultOp = static_cast<int32_t>(env->schema()->defaultOp());
        record->autoStem = env->schema()->autoStem() ? 1 : 0;
        record->errHandler = env->errHandler();
        return env;
    });
}

// Answers 1 in every case, even for a handle that is not live, which is reported and changes
// nothing. A null env skips the environment and only closes the memory pools.
int sQuit(QelEnvironment* env) {
    return vkCBoundaryValue<int>(1, [&]() -> int {
        if (env && !QelEnvironment::isLive(env)) {
            notLive("sQuit");
            return 1;
        }
        if (env) {
            // Handles a client did not give back go with the environment.
            qelReleaseResultHandles(env);
            qelReleasePersistedResults(env);
            // Runs after the result handles have been released, so no result of this environment
            // outlasts its open databases.
            env->databaseList()->closeAll();
        }
        QelMessageCallback internal = QelErrorHandler::InternalMessage();
        // The callback and setting 24 are read before ownerDelete, which may remove the global
        // object and stop the error library.
        int release = yes(24) ? 1 : 0;
        if (env) ownerDelete(env);
        quitMemPools(reinterpret_cast<void*>(internal), release);
        return 1;
    });
}

// Copies as much of the banner as fits, with a closing NUL, and returns the full length of 31. A
// size of 8 stores "QEL 25." and still returns 31, so a result not below size tells the caller
// that the text was cut.
long sGetVersionN(void*, char* buffer, size_t size) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        if (!buffer || size == 0) return 0;
        size_t n = std::strlen(kVersionBanner);
        size_t copy = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, kVersionBanner, copy);
        buffer[copy] = '\0';
        return static_cast<long>(n);
    });
}

int sGetVersion(void* handle, char* buffer) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!buffer) return 0;
        sGetVersionN(handle, buffer, QEL_VERSION_BANNER_MAX);
        return 1;
    });
}

// Checks both settings before changing either one, then merges them into the environment's schema
// together. The callbacks are replaced only after the merge has worked, so a 0 from these checks
// or the merge leaves them as they were.
int sModEnv(QelEnvironment* env, sENVtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sModEnv");
        if (!record) return 0;
        if (record->defaultOp < 0 || record->defaultOp > 4) {
            env->errHandler()->internal(kQelMsgEnvBadDefaultOp, {std::to_string(record->defaultOp).c_str()});
            return 0;
        }
        if (record->autoStem != 0 && record->autoStem != 1) {
            env->errHandler()->internal(kQelMsgEnvBadAutoStem, {std::to_string(record->autoStem).c_str()});
            return 0;
        }
        QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
        VekMsg* m = assoc.putAssocU(schemaKeyElt(kDbKeyDefaultOp), QelSchemaElt(record->defaultOp), 4, 0);
        if (!m) m = assoc.putAssocU(schemaKeyElt(kDbKeyAutoStem), QelSchemaElt(record->autoStem), 12, 0);
        if (!m) m = env->schema()->merge(assoc);
        if (m) {
            VekReportWarning(m);
            return 0;
        }
        env->setInterruptCallback(record->interrupt);
        env->errHandler()->infoMessage(record->infoMsg);
        env->errHandler()->warnMessage(record->warnMsg);
        env->errHandler()->internalMessage(record->internalMsg);
        return 1;
    });
}

int sGetStatEnv(QelEnvironment* env, sENVtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sGetStatEnv");
        if (!record) return 0;
        record->version = static_cast<int32_t>(QEL_INTERFACE_VERSION);
        // The three message callbacks come from static calls and not from this environment's
        // handler; only the interrupt callback is read from env.
        record->internalMsg = QelErrorHandler::InternalMessage();
        record->warnMsg = QelErrorHandler::WarnMessage();
        record->infoMsg = QelErrorHandler::InfoMessage();
        record->interrupt = env->interruptCallback();
        record->errHandler = env->errHandler();
        int32_t op = 0;
        // A default operator that is missing or not a number is given as 0.
        if (!env->schema()->getAssocValue(schemaKeyElt(kDbKeyDefaultOp)).numericValue(op)) op = 0;
        record->defaultOp = op;
        record->autoStem = env->schema()->autoStem() ? 1 : 0;
        record->numDatabases = static_cast<int32_t>(env->databaseList()->count());
        return 1;
    });
}

int sReinitEnv(QelEnvironment* env) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sReinitEnv");
        if (!env->reinitEnvironment()) {
            env->errHandler()->internal(kQelMsgEnvFilesNotRenamed);
            return 0;
        }
        return 1;
    });
}

int addResource(__sResourcesTag tag, intptr_t value) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (tag != sResourceClient) {
            VekReportWarning(VekErrorArgs(kEnvNoResourceSlot, {std::to_string(static_cast<long>(tag)).c_str()}));
            return 0;
        }
        vkResourceArray[0] = value;
        return 1;
    });
}

int delResource(__sResourcesTag tag) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (tag != sResourceClient) {
            VekReportWarning(VekErrorArgs(kEnvNoResourceSlot, {std::to_string(static_cast<long>(tag)).c_str()}));
            return 0;
        }
        vkResourceArray[0] = 0;
        return 1;
    });
}

// A 0 can mean an empty slot, a stored 0 or a wrong tag; only the wrong tag gives a warning.
intptr_t getResource(__sResourcesTag tag) {
    return vkCBoundaryValue<intptr_t>(0, [&]() -> intptr_t {
        if (tag != sResourceClient) {
            VekReportWarning(VekErrorArgs(kEnvNoResourceSlot, {std::to_string(static_cast<long>(tag)).c_str()}));
            return 0;
        }
        return vkResourceArray[0];
    });
}

// ---- The database list --------------------------------------------------------

int sSeekDBL(QelEnvironment* env, long offset, long origin) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sSeekDBL");
        long pos = env->listPosition();
        long r = seekCursorIndex(env->databaseList()->count(), &pos, origin, offset);
        if (r == -1) env->errHandler()->internal(kQelMsgEnvDbListNoCursor);
        // The position is written back whatever the answer, so the cursor stands where
        // seekCursorIndex left pos even when the seek returns 0.
        env->setListPosition(pos);
        return r >= 1 ? 1 : 0;
    });
}

// Reads the database under the cursor and moves on by one, so repeated calls walk the list until
// the position equals the count and 0 is returned. A null status only steps over the entry.
int sGetDBL(QelEnvironment* env, sDBSTATUStag* status) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sGetDBL");
        QelDatabaseList* list = env->databaseList();
        long pos = env->listPosition();
        if (pos >= list->count() || pos < 0) return 0;
        iDB* db = list->at(pos);
        if (!db) {
            env->errHandler()->internal(kQelMsgEnvDbListNoDatabase);
            return 0;
        }
        if (status) qelFillDbStatus(db, status);
        env->setListPosition(pos + 1);
        return 1;
    });
}

// Walks with the same cursor as sGetDBL: a mix of both calls goes through one sequence, not two.
// Names longer than 99 characters and paths longer than 239 are cut to leave room for the NUL, and
// each output may be null.
int sGetNameDBL(QelEnvironment* env, char name[100], char path[240], long* open) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sGetNameDBL");
        QelDatabaseList* list = env->databaseList();
        long pos = env->listPosition();
        if (pos >= list->count()) return 0;
        iDB* db = list->at(pos);
        if (!db) {
            env->errHandler()->internal(kQelMsgEnvDbListNoEntry);
            return 0;
        }
        if (name) {
            std::strncpy(name, db->name(), 99);
            name[99] = '\0';
        }
        if (path) {
            std::strncpy(path, db->path(), 239);
            path[239] = '\0';
        }
        if (open) *open = db->isOpen() ? 1 : 0;
        env->setListPosition(pos + 1);
        return 1;
    });
}

// Compares without regard to case. A hit leaves the cursor behind the found database: for index 2
// it becomes 3, so the next sGetDBL gives the database that follows. A miss or a null name leaves
// the cursor alone.
int sFindDBL(QelEnvironment* env, const char* name, sDBSTATUStag* status) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sFindDBL");
        const std::vector<iDB*>& members = env->databaseList()->members();
        for (size_t i = 0; name && i < members.size(); ++i)
            if (vkStrICmp(reinterpret_cast<const unsigned char*>(members[i]->name()),
                          reinterpret_cast<const unsigned char*>(name)) == 0) {
                if (status) qelFillDbStatus(members[i], status);
                env->setListPosition(static_cast<long>(i) + 1);
                return 1;
            }
        return 0;
    });
}

// An empty list and a dead handle both give -1; otherwise the answer is the index that the next
// sGetDBL would read.
long sTellDBL(QelEnvironment* env) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        if (!QelEnvironment::isLive(env)) return notLive("sTellDBL") - 1;
        return env->databaseList()->count() == 0 ? -1 : env->listPosition();
    });
}

long sNumDBL(QelEnvironment* env) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        if (!QelEnvironment::isLive(env)) return notLive("sNumDBL");
        return env->databaseList()->count();
    });
}

// Takes a closed database off the list without deleting it; an open one is refused with a warning.
// The handle can come back through sAddDBHandleDBL.
int sDelDBL(QelEnvironment* env, const char* name) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sDelDBL");
        QelDatabaseList* list = env->databaseList();
        iDB* db = list->find(name);
        if (!db) return 0;
        if (db->isOpen()) {
            VekReportWarning(VekErrorArgs(QEL_WARN_DBL_OPEN, {db->name()}));
            return 0;
        }
        // The client may still hold the handle: it stays valid until sQuit.
        iDB* taken = list->remove(db->name());
        env->keepDetached(taken);
        return 1;
    });
}

int sAddDBL(QelEnvironment* env, const char* name, const char* path, const char* defFile) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sAddDBL");
        if (!name || !*name) return 0;
        return addDatabaseToEnvironment(env, name, path ? path : name, defFile ? defFile : "", 1) ? 1 : 0;
    });
}

int sAddDBHandleDBL(QelEnvironment* env, iDB* db) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sAddDBHandleDBL");
        // Only a handle of this environment that is out of the list comes back:
        // any other pointer is not followed.
        if (!db || !env->isDetached(db)) return 0;
        if (env->databaseList()->find(db->name())) return 0;
        // Added to the list first and taken from detached_ afterwards, so a failed add leaves the
        // environment as the owner.
        if (!env->databaseList()->add(db)) return 0;
        env->takeDetached(db);
        return 1;
    });
}

// Does by handle what sDelDBL does by name, but does not ask whether the database is open. db is
// compared with the members first, and its name is read only once it is known to be one of them.
int sDelDBHandleDBL(QelEnvironment* env, iDB* db) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sDelDBHandleDBL");
        if (!db) return 0;
        const std::vector<iDB*>& members = env->databaseList()->members();
        bool member = false;
        for (iDB* m : members) member = member || m == db;
        if (!member) return 0;  // not a handle of this list: not followed
        iDB* taken = env->databaseList()->remove(db->name());
        if (!taken) return 0;
        env->keepDetached(taken);
        return 1;
    });
}

int sWriteDBL(QelEnvironment* env) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return notLive("sWriteDBL");
        if (!env->databaseList()->writeListFile()) {
            env->errHandler()->internal(kQelMsgEnvDbListNotWritten);
            return 0;
        }
        return 1;
    });
}

}  // extern "C"
