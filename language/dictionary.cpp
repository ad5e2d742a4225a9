// The component dictionary and the language plug-ins.
#include "language/dictionary.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "foundation/cboundary.h"
#include "foundation/files/dynlib.h"

namespace {

// Keeps the process's one registry of language components, a list in the order of registration,
// and loads and unloads the plug-in libraries that add to it. A load goes from a directory to its
// sorted files and on to each file's start entry, which calls back into registerComponent; the
// entries added meanwhile are then marked with the library's name, and unloading goes by that
// mark. Searches hand out lists of borrowed pointers, so a component must stay registered while a
// search result is in use. theDictionary is set before plug-ins load, and both access functions
// read it under the global lock.
QelComponentDictionary* theDictionary = nullptr;

[[nodiscard]] VekMsg* noMatch(const VekString& protocol, const VekString& subProtocol) {
    return VekErrorArgs(0x55023, {protocol.c_str(), subProtocol.c_str()});
}

using LibEntry = int (*)(long);

// A name without a file part (or the every-file pattern) names a directory.
bool namesDirectory(const VekFilename& f) {
    VekString n = f.name();
    return n.empty() || (n == "*" && (f.extension().empty() || f.extension() == ".*"));
}

}  // namespace

// ---- Lists and iterators ----------------------------------------------------

VekMsg* QelComponentList::count(long& n) {
    n = static_cast<long>(items_.size());
    return nullptr;
}

VekMsg* QelComponentList::at(long i, QelComponent*& out) {
    if (i < 0 || static_cast<std::size_t>(i) >= items_.size())
        throw std::out_of_range("QelComponentList index");
    out = items_[static_cast<std::size_t>(i)];
    return nullptr;
}

QelComponentIterator::QelComponentIterator(QelComponentList* list) : list_(list) {
    // The list lives on this reference once findComponents has dropped its own.
    list_->addReference();
}

QelComponentIterator::~QelComponentIterator() { list_->removeReference(); }

int QelComponentIterator::next(QelComponent*& out, VekMsg*& err) {
    long n = 0;
    vkIgnore(list_->count(n));
    if (position_ >= n) return 0;
    err = list_->at(position_, out);
    // A failed fetch leaves the position alone, so a further call asks for the same component
    // again.
    if (!err) ++position_;
    return err ? 0 : 1;
}

// ---- The dictionary ---------------------------------------------------------

QelComponentDictionary::QelComponentDictionary() { entries_.reserve(64); }

QelComponentDictionary::~QelComponentDictionary() {
    for (Entry& e : entries_) delete e.component;
    entries_.clear();
    if (theDictionary == this) theDictionary = nullptr;
}

QelComponentDictionary* vkExistingComponentDictionary() {
    VekGlobalLockHold hold;
    return theDictionary;
}

QelComponentDictionary* vkComponentDictionary(const VekSearchPath* path, VekMsg*& err) {
    // The lock covers the loading of plug-ins too, so another thread waits here until the
    // dictionary is filled or torn down.
    VekGlobalLockHold hold;
    err = nullptr;
    if (theDictionary) return theDictionary;
    QelComponentDictionary* d = new (std::nothrow) QelComponentDictionary;
    if (!d) {
        err = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    theDictionary = d;  // plug-ins register through it while they load
    if (path) {
        for (unsigned i = 0; i < path->entries() && !err; ++i) {
            VekFilename dir;
            dir.setPath((*path)[i].fullname().c_str());
            // With name and extension blanked, the path passes namesDirectory and is loaded as a
            // directory.
            dir.setName("");
            dir.setExtension("");
            err = d->loadComponentLibraries(dir, 0);
        }
    }
    if (err) {
        // The destructor also sets theDictionary back to null, so the next call starts afresh
        // instead of answering a dangling pointer.
        delete d;
        return nullptr;
    }
    return d;
}

VekMsg* QelComponentDictionary::findComponents(const QelComponentSpec& spec,
                                               QelComponentIterator*& out, int) {
    out = nullptr;
    QelComponentList* list = new (std::nothrow) QelComponentList;
    if (!list) return VekError(kVekErrOutOfMemory, nullptr);
    list->addReference();
    long found = 0;
    for (const Entry& e : entries_) {
        if (e.component->matches(spec)) {
            list->add(e.component);
            ++found;
        }
    }
    VekMsg* result = nullptr;
    if (!found) {
        result = noMatch(spec.protocol, spec.subProtocol);
    } else {
        out = new (std::nothrow) QelComponentIterator(list);
        if (!out) result = VekError(kVekErrOutOfMemory, nullptr);
    }
    list->removeReference();
    return result;
}

VekMsg* QelComponentDictionary::registerComponent(QelComponent* component, int) {
    // Null counts as a failed allocation, which lets a caller pass on the outcome of a nothrow new
    // untested.
    if (!component) return VekError(kVekErrOutOfMemory, nullptr);
    try {
        entries_.push_back(Entry{VekString(), component});
    } catch (const std::bad_alloc&) {
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    return nullptr;
}

VekMsg* QelComponentDictionary::removeComponent(QelComponent*& component) {
    if (!component) return noMatch("", "");
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (*it->component == *component) {
            // erase destroys the entry, so the pointer is saved first. The caller may pass the
            // registered object itself or an equal one; the pointer comparison keeps the first
            // case from being deleted twice.
            QelComponent* held = it->component;
            entries_.erase(it);
            if (held != component) delete component;
            delete held;
            component = nullptr;
            return nullptr;
        }
    }
    return noMatch(component->protocol(), component->subProtocol());
}

VekMsg* QelComponentDictionary::reserved() { return VekError(0x40021, nullptr); }

VekMsg* QelComponentDictionary::libraryFiles(const VekFilename& where,
                                             std::vector<VekString>& files) {
    VekString dir = where.path();
    DirectoryListing* listing = nullptr;
    if (VekMsg* m = openDirectoryList(dir.c_str(), listing)) return m;
    std::vector<VekString> names;
    for (const char* e = nextDirectoryEntry(listing, 0); e;
         e = nextDirectoryEntry(listing, static_cast<long>(names.size()) + 1))
        names.emplace_back(e);
    (void)closeDirectoryList(listing);
    if (names.empty()) return nullptr;  // no such directory: nothing to load
    // Code is loaded only from a directory nobody else can change.
    if (VekMsg* unsafe = vkCheckPluginPath(dir.empty() ? "." : dir.c_str())) return unsafe;
    // Sorting fixes the load order, and with it which of two plug-ins offering the same protocol
    // and subprotocol is found first.
    std::sort(names.begin(), names.end());
    VekString base = dir;
    if (!base.empty() && base.back() != '/') base += '/';
    for (const VekString& n : names)
        if (!n.empty() && n[0] != '.') files.push_back(base + n);
    return nullptr;
}

VekMsg* QelComponentDictionary::loadComponentLibraries(const VekFilename& where, int flag) {
    if (!namesDirectory(where)) return initComponentLibrary(where.fullname(), flag);
    std::vector<VekString> files;
    if (VekMsg* m = libraryFiles(where, files)) return m;
    // A file that cannot be used is reported and passed over, so that one
    // stray file does not keep the libraries after it from loading.
    for (const VekString& f : files)
        if (VekMsg* m = initComponentLibrary(f, flag)) VekReportWarning(m);
    return nullptr;
}

VekMsg* QelComponentDictionary::initComponentLibrary(const VekString& file, int) {
    if (VekMsg* unsafe = vkCheckPluginPath(file.c_str()))
        return VekErrorArgs(0x60011, {file.c_str()}, unsafe);
    void* module = nullptr;
    if (VekMsg* m = loadLibraryFile(file.c_str(), module))
        return VekErrorArgs(0x60011, {file.c_str()}, m);
    void* address = nullptr;
    if (VekMsg* m = findLibrarySymbol(module, "VekLibInit", address))
        return VekErrorArgs(0x60013, {file.c_str()}, m);
    // registerComponent appends, so the entries from this index on are the ones this library adds:
    // with 12 entries before and 15 after, 12 to 14 are its own.
    std::size_t before = entries_.size();
    int ok = reinterpret_cast<LibEntry>(address)(0);
    if (!ok) {
        // The components are destroyed while the library is still loaded, since their destructors
        // may be code inside it.
        while (entries_.size() > before) {
            delete entries_.back().component;
            entries_.pop_back();
        }
        (void)unloadLibrary(module);
        return VekErrorArgs(0x60009, {"VekLibInit", file.c_str()});
    }
    for (std::size_t i = before; i < entries_.size(); ++i) entries_[i].library = file;
    return nullptr;
}

VekMsg* QelComponentDictionary::quitComponentLibrary(const VekString& file) {
    void* module = nullptr;
    // Entries hold the library's name but no handle, so the file is loaded again to get one.
    if (VekMsg* m = loadLibraryFile(file.c_str(), module)) return m;
    void* address = nullptr;
    if (findLibrarySymbol(module, "VekLibQuit", address))
        return VekErrorArgs(0x6000d, {file.c_str(), "VekLibQuit"});
    // Here 0 means success, the reverse of VekLibInit, where 0 means failure.
    if (reinterpret_cast<LibEntry>(address)(0) != 0)
        return VekErrorArgs(0x6000e, {"VekLibQuit", file.c_str()});
    VekMsg* result = nullptr;
    // A component still registered from this file blocks the unload, as its code would vanish
    // under it. The first one found starts the message with 0x6000f, and each wraps the message so
    // far in 0x60010 with its protocol and subprotocol.
    for (const Entry& e : entries_) {
        if (e.library != file) continue;
        if (!result) result = VekErrorArgs(0x6000f, {file.c_str()});
        result = VekErrorArgs(0x60010, {e.component->protocol().c_str(),
                                        e.component->subProtocol().c_str(), file.c_str()},
                              result);
    }
    if (!result) (void)unloadLibrary(module);
    return result;
}

VekMsg* QelComponentDictionary::unloadComponentLibraries(const VekFilename& where, int) {
    if (!namesDirectory(where)) return quitComponentLibrary(where.fullname());
    std::vector<VekString> files;
    if (VekMsg* m = libraryFiles(where, files)) return m;
    // Unlike loading, unloading stops at the first library that fails; the ones before it stay
    // unloaded.
    for (const VekString& f : files)
        if (VekMsg* m = quitComponentLibrary(f)) return m;
    return nullptr;
}
