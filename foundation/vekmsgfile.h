// One ".vkx" message file: a sorted index of message numbers and the texts,
// read lazily page by page.
#ifndef QEL_FOUNDATION_VEKMSGFILE_H
#define QEL_FOUNDATION_VEKMSGFILE_H

#include <cstdint>

#include "qel/vekerror.h"

class VekMessageFile {
public:
    // Closed until open(); with builtinFallback a failed lookup answers the
    // built-in text instead of the empty one.
    VekMessageFile(const char* fullName, bool builtinFallback);
    ~VekMessageFile();
    VekMessageFile(const VekMessageFile&) = delete;
    VekMessageFile& operator=(const VekMessageFile&) = delete;

    VekMsg* open();
    void close();
    bool isClosed() const { return closed_; }
    const VekString& name() const { return name_; }

    // The text of n and its length; an empty text of length 0 when the file
    // does not know n (or the built-in text with the fallback flag).
    const char* lookup(long n, uint32_t* length);

private:
    bool closed_ = true;
    bool builtinFallback_;
    VekString name_;
    void* impl_ = nullptr;  // the open stream, index and pages
};

// The built-in text of n, or the fallback "VEK Error: %1 ... %9".
const char* vkBuiltinMessage(long n);

#endif
