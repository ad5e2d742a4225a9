// The URL dispatch: classification of names, the I/O handler table and the
// exported file functions that hand each name to its kind.
#include <cstring>

#include "foundation/files/filekinds.h"
#include "foundation/cboundary.h"
#include "foundation/files/filemessages.h"
#include "foundation/files/iohandlers.h"

namespace {

// Turns a file name into a scheme code, an optional handler and the remaining name, then passes
// the operation to that handler or to the matching function of the kind record for the code.
// Registered handlers sit in one process-wide table that classification searches, so a handler
// must be registered before a name can reach it. The exported remove, exists, rename, create and
// open functions hold the global lock from classification to the end of the call, while the table
// functions take no lock themselves. The table keeps plain pointers and frees nothing, so a
// handler must outlive its registration.
VekIoHandlerEntry ioHandlerTable[kIoHandlerTableSize] = {};

// Position = scheme code.
const char* const kSchemeNames[kSchemeHandler + 1] = {
    "file", "termio", "news", "http", "gopher", "ftp", "vkmem", "vkshm",
};

// A run of this many letters or more before ':' is not a scheme word.
constexpr std::size_t kMaxSchemeWord = 24;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// word is a slice of a longer name with no terminator of its own, so the lengths must agree before
// the bytes are compared: for "FTP:x" n is 3, and the slice matches "ftp".
bool equalsIgnoringCase(const char* word, std::size_t n, const char* name) {
    if (std::strlen(name) != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (asciiLower(word[i]) != asciiLower(name[i])) return false;
    return true;
}

// rest points into the caller's name and is valid only as long as that name is. handler can be
// null even when code is kSchemeHandler, so it is tested before use.
struct Classified {
    int code = 0;
    const char* rest = "";
    VekIoHandler* handler = nullptr;
};

Classified classify(const char* name) {
    Classified c;
    if (!name) name = "";
    long prefix = 0;
    c.code = vkUrlScheme(name, &prefix, &c.handler);
    c.rest = name + prefix;
    return c;
}

[[nodiscard]] VekMsg* noHandler() { return VekError(kVekErrNoIoHandler, nullptr); }

[[nodiscard]] VekMsg* missingKind(const char* name) { return VekErrorArgs(kVekErrNoFileForName, {name ? name : ""}); }

}  // namespace

// ---- Handler table ------------------------------------------------------------------------

VekIoHandler* findIoHandler(const VekString& scheme, const VekString& extension) {
    for (const VekIoHandlerEntry& e : ioHandlerTable) {
        if (e.kind != 1 || !e.handler) continue;
        // A scheme, when given, decides alone; the extension counts only when the scheme is empty,
        // and with both empty nothing matches. The first match in table order wins.
        if (!scheme.empty()) {
            if (e.handler->scheme() == scheme) return e.handler;
        } else if (!extension.empty()) {
            if (e.handler->extension() == extension) return e.handler;
        }
    }
    return nullptr;
}

// Takes the first free slot and returns 0 for null or a full table. Duplicates are not looked for,
// so a handler registered twice fills two slots.
int vkRegisterIoHandler(VekIoHandler* handler) {
    if (!handler) return 0;
    for (VekIoHandlerEntry& e : ioHandlerTable) {
        if (e.kind == 1 && e.handler) continue;
        e.kind = 1;
        e.handler = handler;
        return 1;
    }
    return 0;
}

int vkUnregisterIoHandler(VekIoHandler* handler) {
    int found = 0;
    for (VekIoHandlerEntry& e : ioHandlerTable) {
        // The loop goes on after a match, so a handler that was registered more than once leaves
        // no slot behind.
        if (e.handler == handler && handler) {
            e.kind = 0;
            e.handler = nullptr;
            found = 1;
        }
    }
    return found;
}

// ---- Classification -----------------------------------------------------------------------

int vkUrlScheme(const char* name, long* prefixLength, VekIoHandler** handler) {
    if (!name) name = "";
    long prefix = 0;
    int code = kSchemeFile;
    VekIoHandler* found = nullptr;

    std::size_t run = 0;
    while (isAsciiLetter(name[run])) ++run;
    if (run < kMaxSchemeWord && name[run] == ':') {
        // URL form: the word names a handler or one of the table's schemes.
        bool known = false;
        found = findIoHandler(VekString(std::string(name, run)), VekString());
        if (found) {
            code = kSchemeHandler;
            known = true;
        } else {
            // The range includes kSchemeHandler itself, so a name can get the handler code from
            // this table although no handler was found. The dispatching functions answer that case
            // with noHandler().
            for (int i = 0; i <= kSchemeHandler; ++i) {
                if (equalsIgnoringCase(name, run, kSchemeNames[i])) {
                    code = i;
                    known = true;
                    break;
                }
            }
        }
        if (known) prefix = static_cast<long>(run) + 1;
    } else {
        // Not in URL form: a handler may serve the name's extension.
        std::size_t len = std::strlen(name);
        // Walks back to the last '.' or '/'. For "dir/a.zip" i stops at 6 and the extension is
        // "zip"; "dir.d/a" stops at the slash and has none. The test below also rules out a name
        // that ends in its dot and one whose only dot is its first character.
        std::size_t i = len;
        while (i > 0 && name[i - 1] != '.' && name[i - 1] != '/') --i;
        // i is one past the stop character, or 0 when there was none.
        if (i > 1 && name[i - 1] == '.' && i < len) {
            found = findIoHandler(VekString(), VekString(name + i));
            if (found) code = kSchemeHandler;
        }
    }
    if (prefixLength) *prefixLength = prefix;
    // Written only when a handler was found, so a caller must set its pointer to null beforehand,
    // as Classified does.
    if (handler && found) *handler = found;
    return code;
}

// ---- Dispatching functions ----------------------------------------------------------------

VekMsg* VekFileRemove(const char* name) {
    VekGlobalLockHold hold;
    Classified c = classify(name);
    if (c.code == kSchemeHandler) return c.handler ? c.handler->remove(c.rest) : noHandler();
    const VekFileKind* kind = vkFileKind(c.code);
    // A kind record may leave an operation null; the result then carries the full name as the
    // caller gave it, not the part after the prefix.
    if (!kind || !kind->remove) return missingKind(name);
    return kind->remove(c.rest);
}

VekMsg* VekFileExists(const char* name) {
    VekGlobalLockHold hold;
    Classified c = classify(name);
    if (c.code == kSchemeHandler) return c.handler ? c.handler->exists(c.rest) : noHandler();
    const VekFileKind* kind = vkFileKind(c.code);
    if (!kind || !kind->exists) return missingKind(name);
    return kind->exists(c.rest);
}

VekMsg* VekFileRename(const char* from, const char* to) {
    VekGlobalLockHold hold;
    Classified a = classify(from);
    Classified b = classify(to);
    // Codes are compared, not spellings: "file:a" and "b" are both files and can be renamed, while
    // "file:a" and "ftp:b" are refused before either kind is called.
    if (a.code != b.code) return VekError(kVekErrRenameAcrossKinds, nullptr);
    if (a.code == kSchemeHandler)
        return b.handler ? b.handler->rename(a.rest, b.rest) : noHandler();
    const VekFileKind* kind = vkFileKind(a.code);
    if (!kind || !kind->rename) return missingKind(from);
    return kind->rename(a.rest, b.rest);
}

VekMsg* VekBinaryFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB) {
    VekGlobalLockHold hold;
    file = nullptr;
    Classified c = classify(name);
    VekMsg* result;
    if (c.code == kSchemeHandler) {
        if (!c.handler) return noHandler();
        result = c.handler->create(c.rest, file, sizeKB);
    } else {
        const VekFileKind* kind = vkFileKind(c.code);
        if (!kind || !kind->create) return missingKind(name);
        result = kind->create(c.rest, file, sizeKB);
    }
    // The callee writes straight into the caller's pointer, so an object left there by a failed
    // create is deleted and the pointer cleared. On any failure the caller gets null and has
    // nothing to free.
    if (result) {
        delete file;
        file = nullptr;
        return result;
    }
    if (!file) return missingKind(name);
    return nullptr;
}

// Shared body of the four open functions, which hold the global lock around it; it takes none
// itself. The new object stays in made until success is certain, so file is null on every failure.
// A callee that reports success but makes no object counts as a missing kind.
VekMsg* vkBinaryFileOpen(const char* name, VekAbsBinaryFile*& file, int write, const char* extra) {
    file = nullptr;
    Classified c = classify(name);
    VekAbsBinaryFile* made = nullptr;
    VekMsg* result;
    if (c.code == kSchemeHandler) {
        if (!c.handler) return noHandler();
        result = c.handler->open(c.rest, made, write);
    } else {
        const VekFileKind* kind = vkFileKind(c.code);
        if (!kind || !kind->open) return missingKind(name);
        // Only the http kind receives extra; for other kinds it is dropped without a result, and
        // handlers are not given it.
        result = kind->open(c.rest, made, write, c.code == kSchemeHttp ? extra : nullptr);
    }
    if (result) {
        delete made;
        return result;
    }
    if (!made) return missingKind(name);
    file = made;
    return nullptr;
}

VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file) {
    VekGlobalLockHold hold;
    return vkBinaryFileOpen(name, file, 0, nullptr);
}

VekMsg* VekBinaryFileOpenRead(const char* name, VekAbsBinaryFile*& file, const char* extra) {
    VekGlobalLockHold hold;
    return vkBinaryFileOpen(name, file, 0, extra);
}

VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file) {
    VekGlobalLockHold hold;
    return vkBinaryFileOpen(name, file, 1, nullptr);
}

VekMsg* VekBinaryFileOpenReadWrite(const char* name, VekAbsBinaryFile*& file, const char* extra) {
    VekGlobalLockHold hold;
    return vkBinaryFileOpen(name, file, 1, extra);
}
