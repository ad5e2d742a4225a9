// The file interface: every byte the library reads or writes goes through a
// VekAbsBinaryFile, chosen from the file name by the URL dispatch.
//
// A plain path is a local file; "scheme:rest" selects the terminal
// ("termio"), a client-registered memory block ("vkmem"), a remote resource
// ("http", "ftp", "news", "gopher") or a registered I/O handler. Every
// operation returning VekMsg* returns null on success.
#ifndef QEL_VEKFILE_H
#define QEL_VEKFILE_H

#include "qel/fileoffset.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class VekAbsBinaryFile {
public:
    VekAbsBinaryFile() = default;
    VekAbsBinaryFile(const VekAbsBinaryFile&) {}
    VekAbsBinaryFile& operator=(const VekAbsBinaryFile&) { return *this; }
    // Closes the file and releases what it holds.
    virtual ~VekAbsBinaryFile() = default;

    virtual VekMsg* getLength(VekFileOffset& length) = 0;
    virtual VekMsg* setLength(const VekFileOffset& length) = 0;
    // Time of the last write, in seconds of calendar time.
    virtual VekMsg* modificationTime(long& seconds) = 0;
    virtual VekString name() = 0;
    // Pushes written bytes to the medium: for a durable file this returns
    // only once they are on the disk.
    virtual VekMsg* flush() = 0;
    // Reads n bytes at the offset; fewer is an error (0x40010 with the
    // file's name), with count still set to what was read.
    virtual VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) = 0;
    // Writes n bytes at the offset; fewer is an error.
    virtual VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                          long& count) = 0;
    // Scratch files (temporary stores, run and spool files) need no
    // durability: a file told so may make flush() cheap. Files are durable
    // unless told otherwise.
    virtual void setDurable(bool durable) { (void)durable; }
    // Advisory lock on the whole file, between processes and between open
    // files of one process, never waiting: kVekLockNone releases,
    // kVekLockShared and kVekLockExclusive take it or fail at once (busy, or
    // the file kind cannot lock). Files that have no locks answer success.
    enum LockMode { kVekLockNone = 0, kVekLockShared = 1, kVekLockExclusive = 2 };
    virtual VekMsg* lock(int mode) { (void)mode; return nullptr; }
};

// A handler serving names of one scheme word or one file-name extension.
class VekIoHandler {
public:
    virtual ~VekIoHandler() = default;
    virtual VekString scheme() = 0;
    virtual VekString extension() = 0;
    virtual VekMsg* create(const char* name, VekAbsBinaryFile*& file, long sizeKB) = 0;
    virtual VekMsg* open(const char* name, VekAbsBinaryFile*& file, int write) = 0;
    virtual VekMsg* rename(const char* from, const char* to) = 0;
    virtual VekMsg* remove(const char* name) = 0;
    virtual VekMsg* exists(const char* name) = 0;
};

// Scheme codes, in table order.
enum VekUrlSchemeCode {
    kSchemeFile = 0,
    kSchemeTermio = 1,
    kSchemeNews = 2,
    kSchemeHttp = 3,
    kSchemeGopher = 4,
    kSchemeFtp = 5,
    kSchemeVkmem = 6,
    kSchemeHandler = 7,  // "vkshm", and every name a registered handler serves
};

// Classifies a name: the scheme code, the length of its "scheme:" prefix
// and the handler serving it (the caller sets *handler to null first).
int vkUrlScheme(const char* name, long* prefixLength, VekIoHandler** handler);
VekIoHandler* findIoHandler(const VekString& scheme, const VekString& extension);

VekMsg* VekFileRemove(const char* name);
// Null when the file exists.
VekMsg* VekFileExists(const char* name);
VekMsg* VekFileRename(const char* from, const char* to);
// Creates a new file (an existing one is an error), pre-sized to sizeKB KB.
VekMsg* VekBinaryFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file);
VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file, const char* extra);
VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file);
VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file, const char* extra);
VekMsg* vkBinaryFileOpen(const char* name, VekAbsBinaryFile*& file, int write, const char* extra);

#endif
