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

#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelTempStore;

// Routes the reports that reach it to the callbacks given to the library
// start that made the library-wide object: a report for the user (choices 1)
// goes to the internal-error callback when its destination is trouble, to
// the information callback when it is for the user and carries flags, else
// to the warning callback. A null callback is replaced by a default (written
// back to the caller's variable) that turns the text into a report again, so
// it goes on down the chain.
class QelErrorProcessor : public VekErrorProcessor {
public:
    QelErrorProcessor(QelMessageCallback& internal, QelMessageCallback& warning, QelMessageCallback& info);
    QelErrorProcessor(const QelErrorProcessor&) = default;
    QelErrorProcessor& operator=(const QelErrorProcessor&) = default;
    ~QelErrorProcessor() override = default;
    // Null when a client callback took the text, else the message.
    [[nodiscard]] VekMsg* process(VekMsg* msg) override;

    static void defaultInternalMsg(char* text);
    static void defaultWarnMsg(char* text);
    static void defaultInfoMsg(char* text);

private:
    QelMessageCallback internal_;
    QelMessageCallback warning_;
    QelMessageCallback info_;
};

class QelLibraryGlobal {
public:
    // Null directories are taken as empty. The first object made becomes the
    // process's object (instance()); a later one, while the first lives, is
    // an ordinary object that instance() does not answer.
    QelLibraryGlobal(const char* libraryDir, const char* secondDir);
    // The library start's form: the second directory is the temporary
    // directory given to the start, and an error processor with the three
    // callbacks (null ones replaced by the defaults, written back) links
    // itself at the head of the report chain.
    QelLibraryGlobal(QelMessageCallback& internal, QelMessageCallback& warning, QelMessageCallback& info,
                     const char* libraryDir, const char* tempDir);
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
    // Makes the shared store once (a file store on the name, a memory store
    // for an empty name): null, or why it could not be made. Later calls keep
    // the store and answer null.
    [[nodiscard]] VekMsg* makeTempStore(const VekString& fileName);

    // The library's private directory for temporary files: made with mode
    // 0700 under the temporary directory on first use ("qel-<pid>-XXXXXX",
    // by exclusive creation; under $TMPDIR or /tmp when the start was given
    // an empty text), removed with the object when empty. Null when it
    // cannot be made (reported once).
    const char* privateTempDir();

    // Live environments (the reference count) and environments that went
    // through the first-environment registrations.
    int references = 0;
    int startedEnvironments = 0;

private:
    VekString libraryDir_;
    VekString secondDir_;
    QelTempStore* tempStore_ = nullptr;
    QelErrorProcessor* processor_ = nullptr;
    bool privateTried_ = false;
};

// The temporary directory given to the library start, as the library uses
// it: its private directory (see privateTempDir). Null without a library-wide
// object or when no private directory can be made. Every scratch file of
// the library is made there, never in a shared directory.
const char* tempFileDirectory();

// Removes the private directories of processes that are gone (under dir and
// under $TMPDIR or /tmp: owned by this user, named "qel-<pid>-*" with no
// live process <pid>) with the files left in them
// (vkSweepScratchDirectories). Directories of live processes are never
// touched. The number of files removed.
long sweepDeadTempDirs(const char* dir);

// The process's shared temporary store: null before the library-wide object
// exists or before it holds a store.
QelTempStore* libraryTempStore();

// The two case tables are declared by the C interface (qel25m.h) and kept
// in the foundation (foundation/casetables.cpp).
#include "qel25m.h"

#endif
