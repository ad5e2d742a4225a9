// The file interface: every byte the library reads or writes goes through a
// VekAbsBinaryFile, chosen from the file name by the URL dispatch.
//
// A plain path is a local file; "scheme:rest" selects the terminal
// ("termio"), a client-registered memory block ("vkmem", memoryfile.h), a
// remote resource ("http", "ftp", "news", "gopher") or a registered I/O
// handler. Every operation returning VekMsg* returns null on success; a
// result belongs to the error context and is never freed by its receiver.
//
// Local files (scheme "file" and every name not in URL form):
//   - names are POSIX paths, kept as given: case matters, '/' separates,
//     there are no drive letters;
//   - existence is stat(2): a name is never a pattern ('*' and '?' are plain
//     characters). A directory exists, as a file does; open, create and
//     remove work only on files and fail on a directory;
//   - a create is exclusive (an existing name gives 0x40001) and pre-sizes
//     the new file;
//   - reads and writes are positioned and complete: a read that meets the
//     end of the file returns the bytes there with 0x40010, and a write that
//     cannot put every byte down is an error (0x40004), never a success;
//   - flush() of a durable file returns only once the written bytes are on
//     the disk (fdatasync); files are durable unless told otherwise by
//     setDurable(false).
//
// Result numbers of the dispatch and the local kind:
//   0x40000 open failed (%1 name; the cause is the system error)
//   0x40001 create failed, or the name exists (%1 name)
//   0x40002 temporary file failed (%1 prefix or name)
//   0x40003 read failed (%1 name, %2 offset, %3 count)
//   0x40004 write failed (%1 name, %2 offset, %3 count)
//   0x40005 setLength failed (%1 name, %2 length)
//   0x40006 getLength or modification time failed (%1 name, when known)
//   0x40007 an open gave neither a file nor an error, or the kind of the
//           name is not available in this build (%1 name)
//   0x40008 the file does not exist (%1 name, no cause)
//   0x40009 remove failed (%1 name)
//   0x4000A rename failed (%1 from, %2 to)
//   0x4000B flush failed (%1 name)
//   0x4000C lock refused: another holder, or the lock failed (%1 name)
//   52      a rename between two kinds of names
//   100     scheme code 7 without a handler (every "vkshm" name)
#ifndef QEL_VEKFILE_H
#define QEL_VEKFILE_H

#include "qel25m.h"

#include "qel/fileoffset.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QEL_EXPORT VekAbsBinaryFile {
public:
    VekAbsBinaryFile() = default;
    VekAbsBinaryFile(const VekAbsBinaryFile&) {}
    VekAbsBinaryFile& operator=(const VekAbsBinaryFile&) { return *this; }
    // Closes the file and releases what it holds.
    virtual ~VekAbsBinaryFile() = default;

    [[nodiscard]] virtual VekMsg* getLength(VekFileOffset& length) = 0;
    // Truncates or extends the file to that length.
    [[nodiscard]] virtual VekMsg* setLength(const VekFileOffset& length) = 0;
    // Time of the last write, in seconds of calendar time.
    [[nodiscard]] virtual VekMsg* modificationTime(long& seconds) = 0;
    virtual VekString name() = 0;
    // Pushes written bytes to the medium: for a durable file this returns
    // only once they are on the disk.
    [[nodiscard]] virtual VekMsg* flush() = 0;
    // Reads n bytes at the offset; fewer is an error (0x40010 with the
    // file's name), with count still set to what was read.
    [[nodiscard]] virtual VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) = 0;
    // Writes n bytes at the offset; fewer is an error.
    [[nodiscard]] virtual VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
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
    [[nodiscard]] virtual VekMsg* lock(int mode) { (void)mode; return nullptr; }
};

// A handler serving names of one scheme word or one file-name extension.
class VekIoHandler {
public:
    virtual ~VekIoHandler() = default;
    virtual VekString scheme() = 0;
    virtual VekString extension() = 0;
    [[nodiscard]] virtual VekMsg* create(const char* name, VekAbsBinaryFile*& file, long sizeKB) = 0;
    [[nodiscard]] virtual VekMsg* open(const char* name, VekAbsBinaryFile*& file, int write) = 0;
    [[nodiscard]] virtual VekMsg* rename(const char* from, const char* to) = 0;
    [[nodiscard]] virtual VekMsg* remove(const char* name) = 0;
    [[nodiscard]] virtual VekMsg* exists(const char* name) = 0;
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
//   - A leading run of 0 to 23 ASCII letters followed by ':' is a scheme
//     word: a handler serving that exact word gives 7; else the word,
//     ignoring case, is looked up among "file", "termio", "news", "http",
//     "gopher", "ftp", "vkmem", "vkshm"; either way the prefix is the word
//     and its colon. An unknown word gives 0 with prefix 0 (a local name).
//   - Any other name gives 7 when a handler serves its extension (the text
//     after the last '.' of its last '/'-separated part, that '.' not being
//     the name's first character), else 0; the prefix is 0.
int vkUrlScheme(const char* name, long* prefixLength, VekIoHandler** handler);
// The first registered handler serving the scheme word (exact bytes), or,
// when the word is empty, the extension; null when none.
VekIoHandler* findIoHandler(const VekString& scheme, const VekString& extension);

[[nodiscard]] QEL_EXPORT VekMsg* VekFileRemove(const char* name);
// Null when the file (or, for a local name, the directory) exists; 0x40008
// with the name when it does not.
[[nodiscard]] QEL_EXPORT VekMsg* VekFileExists(const char* name);
// Replaces an existing target. Names of two different kinds give 52.
[[nodiscard]] QEL_EXPORT VekMsg* VekFileRename(const char* from, const char* to);
// Creates a new file (an existing one is an error), pre-sized to sizeKB KB.
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file);
// extra: request headers for the HTTP kind; ignored by the others.
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file, const char* extra);
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file);
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file, const char* extra);
// The common open: file is null unless the result is null. write 1 asks for
// read and write access.
[[nodiscard]] VekMsg* vkBinaryFileOpen(const char* name, VekAbsBinaryFile*& file, int write, const char* extra);

// A new empty scratch file in $TMPDIR (or /tmp) whose name begins with the
// prefix; it has no name left on disk once made, so it disappears when the
// file object is deleted, also when the process ends. Not durable.
[[nodiscard]] QEL_EXPORT VekMsg* VekBinaryFileCreateTemp(const char* prefix, VekAbsBinaryFile*& file);

#endif
