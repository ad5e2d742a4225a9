// The built-in message table and the context's message lookup. The ".vkx"
// reader itself lives in vekmsgfile.cpp.
#include "foundation/vekmsgfile.h"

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

// Until the message-file reader lands, only the built-in table answers.
VekString VekErrorContext::rawMessage(long n) {
    ++lock_;
    VekString text = vkBuiltinMessage(n);
    --lock_;
    return text;
}

VekMsg* VekErrorContext::openVkx(const char*, const char*) { return nullptr; }
VekMsg* VekErrorContext::closeVkx(const char*, const char*) { return nullptr; }

VekMessageFile::VekMessageFile(const char* fullName, bool builtinFallback)
    : builtinFallback_(builtinFallback), name_(fullName) {}
VekMessageFile::~VekMessageFile() { close(); }
VekMsg* VekMessageFile::open() { return nullptr; }
void VekMessageFile::close() { closed_ = true; }
const char* VekMessageFile::lookup(long n, uint32_t* length) {
    const char* t = builtinFallback_ ? vkBuiltinMessage(n) : "";
    if (length) *length = static_cast<uint32_t>(VekString(t).size());
    return t;
}
