// The library-wide object and the exported case tables.
#include "library/libraryglobal.h"

namespace {
QelLibraryGlobal* gInstance = nullptr;
}

extern "C" {
unsigned char _lcforeign[256] = {};
unsigned char _fren_toupper[128] = {};
}

QelLibraryGlobal::QelLibraryGlobal(const char* libraryDir, const char* secondDir)
    : libraryDir_(libraryDir), secondDir_(secondDir) {
    if (!gInstance) gInstance = this;
}

QelLibraryGlobal::~QelLibraryGlobal() {
    if (gInstance == this) gInstance = nullptr;
}

QelLibraryGlobal* QelLibraryGlobal::instance() { return gInstance; }

const char* getQELSystemDir() {
    if (!gInstance || gInstance->libraryDir()[0] == '\0') return nullptr;
    return gInstance->libraryDir();
}
