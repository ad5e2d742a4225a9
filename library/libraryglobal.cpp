// The library-wide object and the exported case tables.
#include "library/libraryglobal.h"

#include "foundation/messagedir.h"
#include "storage/tempstore.h"

namespace {
QelLibraryGlobal* gInstance = nullptr;
}

QelLibraryGlobal::QelLibraryGlobal(const char* libraryDir, const char* secondDir)
    : libraryDir_(libraryDir), secondDir_(secondDir) {
    if (!gInstance) {
        gInstance = this;
        vkSetMessageLibraryDir(libraryDir_.c_str());
    }
}

QelLibraryGlobal::~QelLibraryGlobal() {
    delete tempStore_;
    tempStore_ = nullptr;
    if (gInstance == this) {
        gInstance = nullptr;
        vkSetMessageLibraryDir(nullptr);
    }
}

int QelLibraryGlobal::adoptTempStore(QelTempStore* store) {
    if (tempStore_ || !store) return 0;
    tempStore_ = store;
    return 1;
}

QelTempStore* libraryTempStore() { return gInstance ? gInstance->tempStore() : nullptr; }

QelLibraryGlobal* QelLibraryGlobal::instance() { return gInstance; }

const char* getQELSystemDir() {
    if (!gInstance || gInstance->libraryDir()[0] == '\0') return nullptr;
    return gInstance->libraryDir();
}
