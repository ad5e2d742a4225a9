// Shared set-up of the language tests: the installed texts, the built-in
// components registered as at library start, and language definitions read
// from the generated library directory.
#ifndef QEL_TESTS_LANGUAGE_SUPPORT_H
#define QEL_TESTS_LANGUAGE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "support/installation.h"

namespace langtest {

// The installed settings and the built-in components (once per process).
inline bool started() {
    static bool ok = [] {
        if (!useInstalledSettings()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ok;
}

inline QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()),
                         static_cast<long>(s.size()), QelTextBuffer::kOwnedMaxsize);
}

inline std::string str(const QelToken& t) {
    return std::string(static_cast<const char*>(t), static_cast<std::size_t>(t.length()));
}

// Parses one schema value of text.
inline QelSchemaElt parse(const std::string& text) {
    QelSchemaElt e;
    int32_t pos = 0;
    EXPECT_EQ(e.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos), nullptr) << text;
    return e;
}

// The definition pair of a "keyword = value" definition file.
inline QelSchemaElt readDefinitionFile(const std::string& name) {
    QelDefinitionFile f(name);
    EXPECT_EQ(f.open(), nullptr) << name;
    QelTextBuffer all;
    EXPECT_EQ(f.load(all, '#', '\\'), nullptr);
    (void)f.close();
    std::string text(reinterpret_cast<const char*>(all.data()), static_cast<std::size_t>(all.length()));
    return parse("(" + text + ")").nth(1);
}

// The search path of a shipped definition: <libdir>/<charset>/general.
inline VekSearchPath shippedPath(const std::string& charset) {
    return VekSearchPath(VekString(std::string(QEL_TEST_LIBDIR) + "/" + charset + "/general"));
}

// A frame made from a definition; null with the failure in err.
inline QelLanguageSystemFrame* makeFrame(QelSchemaElt definition, const VekSearchPath& path,
                                         VekMsg*& err) {
    err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    if (!err) err = f->createFromDef(path, definition);
    if (err) {
        f->removeReference();
        return nullptr;
    }
    return f;
}

inline QelLanguageSystemFrame* shippedFrame(const std::string& charset) {
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(
        readDefinitionFile(std::string(QEL_TEST_LIBDIR) + "/" + charset + "/general/langsys.def"),
        shippedPath(charset), err);
    EXPECT_EQ(err, nullptr) << (err ? err->text() : "");
    return f;
}

}  // namespace langtest

#endif
