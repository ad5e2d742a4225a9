// Generic factories, the built-in registration and the reader libraries.
#include "records/factories.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "foundation/files/dynlib.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/indexview.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

namespace {

// Turns plain function pointers into record and view classes, and runs the start and stop of the
// readers. At start the built-in classes are made, then the libraries of a directory are mapped
// and their entry functions called with the environment. Mapped modules stay in one list for the
// whole process, which the quit step walks to call exit functions and unmap. A class or library
// that fails is reported and passed over, so the rest still gets registered.
QelErrorHandler* handlerOf(void* env) {
    QelRecordEnvironment* e = static_cast<QelRecordEnvironment*>(env);
    return e ? e->recordErrorHandler() : nullptr;
}

// Built on first use, so the list exists even if a caller runs before this file's static objects
// are set up. Only modules whose entry function was found and called are in it.
std::vector<void*>& libraries() {
    static std::vector<void*> list;
    return list;
}

// A name that does not fit is refused, not cut, as a shortened name could match another class in
// hasName. With a size of 100, 99 characters and the NUL fit; 100 characters give an empty dst and
// 0.
int copyName(char* dst, size_t size, const char* name) {
    if (!name) name = "";
    size_t n = std::strlen(name);
    if (n >= size) {
        dst[0] = 0;
        return 0;
    }
    std::memcpy(dst, name, n + 1);
    return 1;
}

}  // namespace

// ---- Record factory -------------------------------------------------------

QelGenericRecordFactory::QelGenericRecordFactory(QelErrorHandler* eh, const char* name, QelClassStartFn startup,
                                                 QelClassStartFn shutdown, QelMakeInstanceFn makeInstance,
                                                 QelKeySizesFn keySizes, QelCanInstantiateFn canInstantiate)
    : QelRecordClass(eh), startup_(startup), shutdown_(shutdown), makeInstance_(makeInstance),
      keySizes_(keySizes), canInstantiate_(canInstantiate) {
    // copyName stands first in the test so that name_ is a proper string even when a function is
    // missing. The start and stop functions are optional and not checked.
    if (!copyName(name_, sizeof name_, name) || !makeInstance || !keySizes || !canInstantiate) created(0);
}

int QelGenericRecordFactory::hasName(const char* name) { return name && std::strcmp(name, name_) == 0; }
int QelGenericRecordFactory::startup(void* db) { return startup_ ? startup_(errHandler(), db) : 1; }
int QelGenericRecordFactory::shutdown(void* db) { return shutdown_ ? shutdown_(errHandler(), db) : 1; }

QelViewableMixin* QelGenericRecordFactory::makeInstance(const QelRecordKeys& keys, void* db, long docid,
                                                        QelEncrypter* enc) {
    return makeInstance_ ? makeInstance_(errHandler(), keys, db, docid, enc) : nullptr;
}

int QelGenericRecordFactory::keySizes(void* db, QelRecordKeys& keys) {
    return keySizes_ ? keySizes_(errHandler(), db, keys) : 0;
}

long QelGenericRecordFactory::canInstantiate(void* db, QelRecordKeys& keys, long mode) {
    return canInstantiate_ ? canInstantiate_(errHandler(), db, keys, mode) : 0;
}

// ---- View factory ---------------------------------------------------------

QelGenericViewFactory::QelGenericViewFactory(QelErrorHandler* eh, const char* name, QelPairsFn pairs,
                                             QelPairsFn on, QelCreateViewFn create, QelClassStartFn startup,
                                             QelClassStartFn shutdown)
    : QelViewClass(eh), startup_(startup), shutdown_(shutdown), pairs_(pairs), on_(on), create_(create) {
    if (!copyName(name_, sizeof name_, name) || !pairs || !on || !create) created(0);
}

int QelGenericViewFactory::hasName(const char* name) { return name && std::strcmp(name, name_) == 0; }
int QelGenericViewFactory::startup(void* db) { return startup_ ? startup_(errHandler(), db) : 1; }
int QelGenericViewFactory::shutdown(void* db) { return shutdown_ ? shutdown_(errHandler(), db) : 1; }

QelViewableMixin* QelGenericViewFactory::createViewOn(const char* protocol, const char* policy,
                                                      QelViewableMixin* on) {
    return create_ ? create_(errHandler(), protocol, policy, on) : nullptr;
}

const char* QelGenericViewFactory::getProtocolPolicyPairs() { return pairs_ ? pairs_() : ""; }
const char* QelGenericViewFactory::getProtocolOn() { return on_ ? on_() : ""; }

// ---- Start and stop -------------------------------------------------------

namespace {

// A good class needs nothing more, since its constructor has already entered it in the registry. A
// failed one is deleted and its message number reported if there is a handler.
template <typename T>
void keepOrReport(QelErrorHandler* eh, T* made, long message) {
    if (made && made->created()) return;
    delete made;
    if (eh) eh->internal(message);
}

struct BuiltinView {
    const char* name;
    QelPairsFn pairs;
    QelPairsFn on;
    QelCreateViewFn create;
    long message;
};

}  // namespace

int startRecordReaders(void* env) {
    QelErrorHandler* eh = handlerOf(env);
    const char* readers = vkstring(32);
    // A substring search: the names may stand in any order and with any separator, and a longer
    // word that contains the name also turns the reader on.
    if (std::strstr(readers, "QelAsciiRecord"))
        keepOrReport(eh, new QelGenericRecordFactory(eh, "QelAsciiRecord", asciiStartup, asciiShutdown,
                                                     asciiMakeInstance, asciiKeySizes, asciiCanInstantiate),
                     4264);
    if (std::strstr(readers, "QelStddoc"))
        keepOrReport(eh, new QelGenericRecordFactory(eh, "QelStddoc", stddocStartup, stddocShutdown,
                                                     stddocMakeInstance, stddocKeySizes, stddocCanInstantiate),
                     4266);
    const BuiltinView views[] = {
        {"Qel_TextLines_TextLines_Hypertext", hypertextPairs, textLinesProtocolOn, hypertextCreate, 4279},
        {"Qel_IndxCntnts_VekRcrd_IndxFlds", indexFieldsPairs, vekRecordProtocolOn, indexFieldsCreate, 4267},
        {"Qel_TextLines_TextLines_Indexable", indexablePairs, textLinesProtocolOn, indexableCreate, 4268},
        {"Qel_TextLines_TextLines_Summary", summaryPairs, textLinesProtocolOn, summaryCreate, 4269},
        {"Qel_TextLines_TextLines_Expand", expandPairs, textLinesProtocolOn, expandCreate, 4270},
        {"Qel_TextLines_TextLines_Display", displayPairs, textLinesProtocolOn, displayCreate, 4270},
        {"QEL_TEXTLIN_VEKREC_TRANSDUCER", transducerPairs, vekRecordProtocolOn, transducerCreate, 4271},
    };
    // The views are registered whatever string 32 says. Their start and stop functions are null,
    // which the factory treats as success.
    for (const BuiltinView& v : views)
        keepOrReport(eh, new QelGenericViewFactory(eh, v.name, v.pairs, v.on, v.create, nullptr, nullptr),
                     v.message);
    QelRecordEnvironment* e = static_cast<QelRecordEnvironment*>(env);
    const char* sys = e ? e->recordLibraryDir() : nullptr;
    // An empty directory is passed over too, since it would otherwise give /prod/rca at the root
    // of the file system.
    if (sys && *sys) {
        std::string dir = std::string(sys) + "/prod/rca";
        loadReaderLibraries(env, dir.c_str());
    }
    return 1;
}

int loadReaderLibraries(void* env, const char* dir) {
    if (!dir) return 1;
    // The folder is optional: an installation without reader libraries has
    // none, and that is not worth a warning at every start. One that is
    // there but cannot be listed is.
    struct stat st;
    if (::stat(dir, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return 1;
    DirectoryListing* listing = nullptr;
    std::vector<std::string> names;
    if (VekMsg* m = openDirectoryList(dir, listing)) {
        VekReportWarning(VekErrorArgs(kQelReaderLibrariesNotLoaded, {dir}, m));
        return 1;
    }
    for (const char* e = nextDirectoryEntry(listing, 0); e;
         e = nextDirectoryEntry(listing, static_cast<long>(names.size()) + 1))
        names.push_back(e);
    // Read before the listing is closed, as the error belongs to the listing. If the listing broke
    // off, all its names are given up, so no library is loaded from half a list.
    const int failure = directoryListingError(listing);
    if (VekMsg* m = closeDirectoryList(listing)) VekReportWarning(m);
    if (failure) {
        VekReportWarning(VekErrorArgs(kQelReaderLibrariesNotLoaded, {dir}, VekErrnoError(failure, nullptr)));
        return 1;
    }
    // The directory is checked before its files: where others can write to it, a checked file
    // could be replaced before it is mapped. A refusal here ends the loading of the whole
    // directory.
    if (VekMsg* unsafe = vkCheckPluginPath(dir)) {
        VekReportWarning(VekErrorArgs(kQelReaderLibrariesNotLoaded, {dir}, unsafe));
        return 1;
    }
    // Directories are listed in no fixed order, so sorting keeps the load order the same from
    // start to start. It goes by bytes: r10.so comes before r2.so.
    std::sort(names.begin(), names.end());
    std::string base = dir;
    // back() needs a character, and there is one: stat fails with ENOENT on an empty dir, which
    // has returned above.
    if (base.back() != '/') base += '/';
    for (const std::string& name : names) {
        if (name[0] == '.') continue;
        std::string full = base + name;
        // A library's code runs when it is mapped: look at who can change
        // the file first. Names that are not ".so" are refused by the loader.
        VekMsg* m = nullptr;
        if (full.size() > 3 && full.compare(full.size() - 3, 3, ".so") == 0) m = vkCheckPluginPath(full.c_str());
        void* module = nullptr;
        if (!m) m = loadLibraryFile(full.c_str(), module);
        if (m) {
            VekReportWarning(VekErrorArgs(kQelReaderLibraryNotLoaded, {full.c_str()}, m));
            continue;
        }
        void* entry = nullptr;
        // A null result means the symbol was found. VekLibInit is preferred: a library that has
        // both entries is not asked for registerDLLReader.
        if (!findLibrarySymbol(module, "VekLibInit", entry)) {
            reinterpret_cast<int (*)(void*)>(entry)(env);
            libraries().push_back(module);
            continue;
        }
        VekMsg* missing = findLibrarySymbol(module, "registerDLLReader", entry);
        if (!missing) {
            reinterpret_cast<int (*)(void*, void*)>(entry)(env, module);
            libraries().push_back(module);
            continue;
        }
        // With neither entry the library is unmapped and does not enter the list. The warning
        // carries the failed lookup of the second name as its cause.
        if (VekMsg* m = unloadLibrary(module)) VekReportWarning(m);
        VekReportWarning(VekErrorArgs(kQelReaderLibraryEntry, {"VekLibInit", full.c_str()}, missing));
    }
    return 1;
}

int quitReaderLibraries(void* env) {
    for (void* module : libraries()) {
        void* entry = nullptr;
        // The exit function lies in the library's own code, so it must run before the unmapping. A
        // library without one is just unmapped.
        if (!findLibrarySymbol(module, "VekLibQuit", entry)) reinterpret_cast<int (*)(void*)>(entry)(env);
        if (VekMsg* m = unloadLibrary(module)) VekReportWarning(m);
    }
    // The handles are stale once unloaded; with the list empty, a second call does nothing.
    libraries().clear();
    return 1;
}

int destructRecordAndViewClasses(void* env) {
    QelErrorHandler* eh = handlerOf(env);
    QelViewClass::Destruct(eh);
    QelRecordClass::Destruct(eh);
    return 1;
}

long qelReaderLibraryCount() { return static_cast<long>(libraries().size()); }
