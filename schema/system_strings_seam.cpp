// Until a system schema is loaded every system string is empty and API-call
// auditing is off. The system schema replaces this file.
#include "qel/system_strings.h"

namespace {
char gEmpty[1] = {0};
}

extern "C" char* vkstring(long n, const char* key) {
    (void)n;
    (void)key;
    gEmpty[0] = 0;
    return gEmpty;
}

int vkApiCallAuditing() { return 0; }
