// The database's byte obfuscation.
#include "records/encrypter.h"

#include "foundation/files/localfile.h"
#include "qel/vekfile.h"

namespace {

// Printable ASCII (0x20-0x7E) and the upper half (0x80-0xFF) are each
// reversed in place; control bytes stay, so line ends and NUL bytes survive
// and a transformed line is still one line. Doing it twice gives the byte
// back. Every installation uses the same table, since files written with it
// are read with it.
unsigned char substitute(unsigned char b) {
    if (b >= 0x20 && b <= 0x7E) return static_cast<unsigned char>(0x9E - b);
    if (b >= 0x80) return static_cast<unsigned char>(0x17F - b);
    return b;
}

}  // namespace

int QelDbEncrypter::obfuscate(unsigned char* bytes, long count) {
    if (!bytes || count < 1) return 1;
    for (long i = 0; i < count; ++i) bytes[i] = substitute(bytes[i]);
    return 1;
}

VekMsg* QelDbEncrypter::createProtectedFile(const char* name, VekAbsBinaryFile*& file) {
    file = nullptr;
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    if (!name || vkUrlScheme(name, &prefix, &handler) != kSchemeFile || prefix != 0)
        return VekErrorArgs(kVekErrFileExists, {name ? name : ""});
    return vkLocalCreateMode(name, file, 0, 0600);
}
