// The system-string lookups over the strings the schema layer registered.
#include "foundation/systemstrings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/cboundary.h"
#include "qel/system_strings.h"

namespace {

const char* (*gString)(long) = nullptr;
int (*gAuditing)() = nullptr;

// The shared empty string of every missing system string. Callers receive
// it as char*, so it is reset before it is handed out.
char gEmpty[1] = {0};
char* emptyString() {
    gEmpty[0] = 0;
    return gEmpty;
}

bool isWhiteSpace(char c) { return c != 0 && std::strchr(" \t\n\v\f\r", c) != nullptr; }

}  // namespace

void vkSetSystemStringSource(const char* (*string)(long n), int (*auditing)()) {
    gString = string;
    gAuditing = auditing;
}

extern "C" char* vkstring(long n, const char* key) {
    return vkCBoundaryValue<char*>(emptyString(), [&]() -> char* {
        const char* found = gString ? gString(n) : nullptr;
        char* s = found ? const_cast<char*>(found) : emptyString();
        if (!key) return s;
        const std::size_t length = std::strlen(key);
        for (char* p = std::strstr(s, key); p; p = std::strstr(p + length + (p[length] ? 1 : 0), key)) {
            if (p[length] == '=' && (p == s || isWhiteSpace(p[-1]))) return p + length + 1;
            if (p[length] == 0) break;
        }
        return emptyString();
    });
}

long vkstringPositive(long n) {
    const char* s = vkstring(n);
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < 1) return 0;
    return v;
}

int vkApiCallAuditing() { return gAuditing ? gAuditing() : 0; }
