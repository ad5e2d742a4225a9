// Shared set-up of the database tests: the installed settings and language
// components, a message handler that keeps what it is sent, page stores in
// a scratch directory, and the language system of the shipped UTF-8
// definition.
#ifndef QEL_TESTS_LIBRARY_DB_SUPPORT_H
#define QEL_TESTS_LIBRARY_DB_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "language/dictionary.h"
#include "language/langsysio.h"
#include "library/dbschema.h"
#include "qel/errorhandler.h"
#include "schema/fieldtable.h"
#include "storage/pagemanager.h"
#include "support/installation.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace dbtest {

inline bool started() {
    static bool ok = [] {
        if (!useInstalledSettings()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ok;
}

// What the handler's callbacks were sent, by callback.
struct Sent {
    std::vector<std::string> info, warn, internal;
    void clear() { info.clear(); warn.clear(); internal.clear(); }
    static Sent& now() {
        static Sent s;
        return s;
    }
    // Whether any internal message carries "[ERR n]".
    bool hasInternal(long n) const {
        const std::string tag = "[ERR " + std::to_string(n) + "]";
        for (const std::string& s : internal)
            if (s.find(tag) != std::string::npos) return true;
        return false;
    }
    bool infoHas(const std::string& text) const {
        for (const std::string& s : info)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    bool warnHas(const std::string& text) const {
        for (const std::string& s : warn)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
};
inline void onInfo(char* t) { Sent::now().info.push_back(t); }
inline void onWarn(char* t) { Sent::now().warn.push_back(t); }
inline void onInternal(char* t) { Sent::now().internal.push_back(t); }

inline QelErrorHandler& handler() {
    static QelErrorHandler h(onInfo, onWarn, onInternal, QEL_TEST_LIBDIR, nullptr);
    return h;
}

inline std::vector<int32_t> codes(VekMsg* m) {
    std::vector<int32_t> out;
    for (; m; m = m->previous()) out.push_back(m->errorCode());
    return out;
}
inline std::string text(VekMsg* m) { return m ? VekResultMessage(m, "", ": ", "").c_str() : ""; }

// A new page store with the usual size classes; its outcome checked.
inline QelPageManager* newStore(const std::string& name) {
    const uint32_t classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    auto* pm = new QelPageManager(name.c_str(), classes, 8, 64, 0, 512, 5, 0);
    EXPECT_EQ(pm->ctError(), nullptr) << text(pm->ctError());
    return pm;
}

// The named record of a store as bytes ("" when missing).
inline std::string record(QelPageManager* pm, const char* key, uint16_t keyLength) {
    unsigned char data[255];
    uint16_t n = sizeof data;
    if (VekMsg* m = pm->getNamedRecord(key, keyLength, data, n)) {
        vkIgnore(m);
        return "";
    }
    return std::string(reinterpret_cast<char*>(data), n);
}

// The language system the schema's definition names, built from the
// installed data.
inline QelLanguageSystem* languageOf(QelSchema& schema, const std::string& dbDir) {
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = loadLanguageSystem(languageSystemKey(), err, QEL_TEST_LIBDIR, dbDir.c_str(), schema);
    EXPECT_NE(ls, nullptr) << text(err);
    return ls;
}

// Field names of a table, with their attribute letters "NAME[TKHSND]".
inline std::vector<std::string> fieldsOf(const QelSchemaFieldTable* t) {
    std::vector<std::string> out;
    if (!t) return out;
    static const char letters[] = "TKHSND";
    for (long f = 1; f <= t->definedCount; ++f) {
        const QelFieldEntry& e = t->entry(f);
        std::string s(reinterpret_cast<const char*>(e.name.data()), static_cast<size_t>(e.name.length()));
        s += "[";
        for (int a = 0; a < 6; ++a)
            if (t->attribute(a).testBit(f - 1)) s += letters[a];
        out.push_back(s + "]");
    }
    return out;
}

}  // namespace dbtest

#endif
