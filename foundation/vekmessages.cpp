// The built-in message table and the context's message files: the lookup
// of raw texts and the opening and closing of ".vkx" files. The ".vkx"
// reader itself lives in vekmsgfile.cpp.
#include "foundation/vekmsgfile.h"

#include <new>

namespace {

struct BuiltinText {
    int32_t number;
    const char* text;
};

// Searched in order; the list ends with number 0.
const BuiltinText kBuiltin[] = {
    {0x40020, "Insufficent memory"},
    {0x4000e, "vek_assert failed: file %1 line %2"},
    {0x4000f, "vek_assure failed: file %1 line %2"},
    {0x40010, "Unexpected end-of-file in file %1"},
    {0x40027, "Invalid file %1"},
    {0x40011, "Cannot read from file %1"},
    {0x40012, "Cannot write to file %1"},
    {0x40013, "Cannot remove file %1"},
    {0x40014, "Cannot rename file %1 to %2"},
    {0x40016, "Cannot open file %1 for input"},
    {0x40015, "Cannot open file %1 for output"},
    {0, nullptr},
};

}  // namespace

const char* vkBuiltinMessage(long n) {
    for (const BuiltinText* b = kBuiltin; b->number != 0; ++b)
        if (b->number == n) return b->text;
    return "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9";
}

namespace {

// dir "/" name ".vkx"; no directory means the current one.
VekString vkxFullName(const char* dir, const char* name) {
    VekString full;
    if (dir && *dir) {
        full = dir;
        if (full.back() != '/') full += '/';
    }
    full += name ? name : "";
    full += ".vkx";
    return full;
}

}  // namespace

// The primary file, then each extra file (opened for the lookup and closed
// again), then the built-in table. An empty text counts as not found.
VekString VekErrorContext::rawMessage(long n) {
    ++lock_;
    VekString text;
    uint32_t length = 0;
    if (primary_) {
        const char* t = primary_->lookup(n, &length);
        text.assign(t, length);
    }
    for (int i = 0; i < extraCount_ && text.empty(); ++i) {
        // Quietly: a result made here would recycle a ring block that the
        // caller (a result asking for its own text) may still be reading.
        if (!extra_[i]->openQuietly()) continue;
        const char* t = extra_[i]->lookup(n, &length);
        text.assign(t, length);
        extra_[i]->close();
    }
    if (text.empty()) text = vkBuiltinMessage(n);
    --lock_;
    return text;
}

// The first file opened becomes the primary file and stays open; later ones
// (up to ten) are kept closed as extra files. Opening the primary file's
// name again does nothing. A failure leaves the context as it was.
VekMsg* VekErrorContext::openVkx(const char* dir, const char* name) {
    const VekString full = vkxFullName(dir, name);
    if (primary_ && primary_->name() == full) return nullptr;

    VekMessageFile* file = new (std::nothrow) VekMessageFile(full.c_str(), false);
    if (!file) return VekError(kVekErrOutOfMemory, this);
    if (!primary_) {
        VekMsg* result = file->open(this);
        if (result) {
            delete file;
            return result;
        }
        primary_ = file;
        return nullptr;
    }
    if (extraCount_ < kMaxExtraFiles) {
        extra_[extraCount_++] = file;
        return nullptr;
    }
    delete file;
    return VekErrorText("Too many open vkx files %1", {decimal(extraCount_).c_str()}, nullptr, this);
}

// Closes the primary file when it has this name; extra files stay.
VekMsg* VekErrorContext::closeVkx(const char* dir, const char* name) {
    if (primary_ && primary_->name() == vkxFullName(dir, name)) {
        delete primary_;
        primary_ = nullptr;
    }
    return nullptr;
}
