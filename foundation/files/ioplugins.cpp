// Placeholder until the file layer loads plug-ins: nothing to load.
#include "foundation/files/ioplugins.h"

int loadIoPlugins(const char* dir) {
    (void)dir;
    return 1;
}
