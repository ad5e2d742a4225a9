// Set-up shared by the language fuzz targets: the generated library
// directory's texts and settings, the built-in language components, and one
// language system built from the shipped UTF-8 definition.
#ifndef QEL_TESTS_FUZZ_LANGUAGE_FUZZ_H
#define QEL_TESTS_FUZZ_LANGUAGE_FUZZ_H

#include <cstdlib>
#include <string>

#include "fuzz_checks.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schemasys.h"

// Builds a language system on the first call and hands the same frame to later callers. Message
// texts and the loaded settings come first, then the language components, and only then is the
// definition read, parsed and turned into the frame.
inline QelLanguageSystemFrame* fuzzLanguageSystem() {
    static QelLanguageSystemFrame* ls = [] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        FUZZ_CHECK(ctx->openVkx(QEL_FUZZ_LIBDIR, "qel") == nullptr);
        auto* sys = new QelSchema_Sys(QEL_FUZZ_LIBDIR, "defaults.qel");
        sys->addReference();
        FUZZ_CHECK(sys->load() == nullptr);
        startLanguageComponents(nullptr);
        std::string dir = std::string(QEL_FUZZ_LIBDIR) + "/utf8/general";
        QelDefinitionFile f(VekString(dir + "/langsys.def"));
        FUZZ_CHECK(f.open() == nullptr);
        QelTextBuffer all;
        FUZZ_CHECK(f.load(all, '#', '\\') == nullptr);
        (void)f.close();
        // The added parentheses make the whole file one list, so a single readFrom takes in all
        // its top-level elements.
        std::string text = "(" + std::string(reinterpret_cast<const char*>(all.data()),
                                              static_cast<std::size_t>(all.length())) + ")";
        QelSchemaElt e;
        int32_t pos = 0;
        FUZZ_CHECK(e.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos) == nullptr);
        QelSchemaElt def = e.nth(1);
        VekMsg* err = nullptr;
        auto* frame = new QelLanguageSystemFrame(err);
        // This reference is not dropped here, so the frame stays alive between inputs; callers
        // borrow the pointer.
        frame->addReference();
        // A constructor error in err stops the check before createFromDef runs.
        FUZZ_CHECK(!err && frame->createFromDef(VekSearchPath(VekString(dir)), def) == nullptr);
        return frame;
    }();
    return ls;
}

#endif
