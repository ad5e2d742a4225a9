// The library-wide object: one per process, made by the library start and
// kept until the library stops. It holds the two directories given at the
// start (the library directory, with "defaults.qel" and the message files,
// and a second directory where the message sink makes its error log) and,
// later, the process's shared temporary store, which it deletes with itself.
//
// The library directory is handed down to the message sink when the object
// becomes the process's one.
#ifndef QEL_LIBRARY_LIBRARYGLOBAL_H
#define QEL_LIBRARY_LIBRARYGLOBAL_H

#include "qel/vekstring.h"

class QelTempStore;

class QelLibraryGlobal {
public:
    // Null directories are taken as empty. The first object made becomes the
    // process's object (instance()); a later one, while the first lives, is
    // an ordinary object that instance() does not answer.
    QelLibraryGlobal(const char* libraryDir, const char* secondDir);
    QelLibraryGlobal(const QelLibraryGlobal&) = delete;
    QelLibraryGlobal& operator=(const QelLibraryGlobal&) = delete;
    // Deletes what the object owns; the process's object leaves the process
    // without one.
    virtual ~QelLibraryGlobal();

    // Each a NUL-terminated text, "" when not given.
    const char* libraryDir() const { return libraryDir_.c_str(); }
    const char* secondDir() const { return secondDir_.c_str(); }

    // The process's object, or null before the library start made one.
    static QelLibraryGlobal* instance();

    // The shared temporary store, null until the first environment set-up
    // hands one over. The object owns it from then on and deletes it with
    // itself (a file store then removes its scratch file).
    QelTempStore* tempStore() const { return tempStore_; }
    // Takes the store over when none is held yet: 1. While one is held the
    // answer is 0 and the caller keeps its store, since paged arrays may
    // still live on the held one.
    int adoptTempStore(QelTempStore* store);

private:
    VekString libraryDir_;
    VekString secondDir_;
    QelTempStore* tempStore_ = nullptr;
};

// The process's shared temporary store: null before the library-wide object
// exists or before it holds a store.
QelTempStore* libraryTempStore();

// The library directory of the process's object; null before the library
// start or when that directory is empty.
const char* getQELSystemDir();

// The two case tables are declared by the C interface (qel25m.h) and kept
// in the foundation (foundation/casetables.cpp).
#include "qel25m.h"

#endif
