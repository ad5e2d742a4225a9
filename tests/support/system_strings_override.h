// System strings for a test: the installed texts, with some replaced.
// The first replacement copies the installed strings 0-999 and installs
// itself as the source of every system string; restoreSystemStrings puts
// back what was replaced since the last restore.
#ifndef QEL_TESTS_SYSTEM_STRINGS_OVERRIDE_H
#define QEL_TESTS_SYSTEM_STRINGS_OVERRIDE_H

#include <map>
#include <string>

#include "foundation/systemstrings.h"
#include "qel/system_strings.h"

namespace systemstrings_test {

inline std::map<long, std::string>& strings() {
    static std::map<long, std::string> s;
    return s;
}

inline std::map<long, std::string>& replaced() {
    static std::map<long, std::string> s;
    return s;
}

inline const char* overridden(long n) {
    auto it = strings().find(n);
    return it == strings().end() ? nullptr : it->second.c_str();
}

inline int noAuditing() { return 0; }

}  // namespace systemstrings_test

inline void overrideSystemString(long n, const std::string& value) {
    using namespace systemstrings_test;
    if (strings().empty()) {
        for (long i = 0; i < 1000; ++i)
            if (const char* s = vkstring(i)) strings()[i] = s;
        vkSetSystemStringSource(overridden, noAuditing);
    }
    replaced().emplace(n, strings()[n]);
    strings()[n] = value;
}

// Puts back what overrideSystemString replaced.
inline void restoreSystemStrings() {
    using namespace systemstrings_test;
    for (const auto& [n, value] : replaced()) strings()[n] = value;
    replaced().clear();
}

#endif
