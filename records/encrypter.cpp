// The database's byte obfuscation.
#include "records/encrypter.h"

#include "foundation/files/localfile.h"
#include "qel/vekfile.h"

namespace {

// XOR with a fixed byte: each byte is transformed by itself, and doing it
// twice gives the byte back. Every installation uses the same byte, since
// files written with it are read with it.
constexpr unsigned char kMask = 0x5A;

}  // namespace

int QelDbEncrypter::obfuscate(unsigned char* bytes, long count) {
    if (!bytes || count < 1) return 1;
    for (long i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(bytes[i] ^ kMask);
    return 1;
}

VekMsg* QelDbEncrypter::createProtectedFile(const char* name, VekAbsBinaryFile*& file) {
    file = nullptr;
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    if (!name || vkUrlScheme(name, &prefix, &handler) != kSchemeFile || prefix != 0)
        return VekErrorArgs(0x40001, {name ? name : ""});
    return vkLocalCreateMode(name, file, 0, 0600);
}
