// The stemming functions of the C interface.
#include "qel25m.h"

#include <cstring>
#include <mutex>

#include "language/cnsmorphology.h"
#include "language/italianstemmer.h"
#include "language/porterenglish.h"
#include "foundation/cboundary.h"
#include "foundation/messagedir.h"
#include "qel/searchpath.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

namespace {

// The stemming hook behind vkOverridableStem: the stem of a NUL-terminated
// word, or null for no change. This library's hook returns its argument.
const char* overridableStemHook(const char* word) { return word; }

// Guards the French morphology, whose analysis context is shared.
std::mutex frenchLock;

// The French morphology of the library directory (the one the library start
// gives the message sink), loaded once per directory; null when none loads
// there. Called under frenchLock.
const QelCNSMorphology* frenchMorphology() {
    static QelCNSMorphology* morphology = nullptr;
    static VekString* loadedFrom = nullptr;
    const char* dir = vkMessageLibraryDir();
    VekString current = dir ? dir : "";
    if (loadedFrom && *loadedFrom == current) return morphology;
    delete morphology;
    morphology = nullptr;
    if (!loadedFrom) loadedFrom = new VekString;
    *loadedFrom = current;
    if (current.empty()) return nullptr;
    auto* m = new QelCNSMorphology;
    VekMsg* r = m->createFromDef(VekSearchPath(current), VekResultString(344227), nullptr);
    if (r || !m->isLoaded()) {
        delete m;
        return nullptr;
    }
    morphology = m;
    return morphology;
}

}  // namespace

extern "C" VekMsg* vkEnglStem(QelTextBuffer* text) {
    return vkCBoundary("vkEnglStem", [&]() -> VekMsg* {
        if (!text || text->length() < 1) return nullptr;
        long len = porterStemUpper(text->data(), text->length());
        if (len > 0) {
            text->length(len);
            text->atPos(0);
        }
        return nullptr;
    });
}

extern "C" VekMsg* vkItalianStem(QelTextBuffer* text) {
    if (!text || text->length() < 1) return nullptr;
    return vkCBoundary("vkItalianStem", [&]() -> VekMsg* {
        thread_local QelItalianStemmer stemmer;
        unsigned char map[QelItalianStemmer::kMapSize];
        QelItalianStemmer::plainMap(map);
        if (VekMsg* m = stemmer.setMap(map)) return m;
        return stemmer.stem(*text);
    });
}

extern "C" VekMsg* vkFrenchStem(QelTextBuffer* text) {
    if (!text || text->length() < 1) return nullptr;
    return vkCBoundary("vkFrenchStem", [&]() -> VekMsg* {
        std::lock_guard<std::mutex> hold(frenchLock);
        const QelCNSMorphology* m = frenchMorphology();
        if (!m) return VekErrorArgs(344270, {"french.cns"});
        return m->stem(*text, *text);
    });
}

extern "C" VekMsg* vkOverridableStem(QelTextBuffer* text) {
    return vkCBoundary("vkOverridableStem", [&]() -> VekMsg* {
        if (!text || text->length() < 1) return nullptr;
        long n = text->length();
        if (VekMsg* m = text->resizeUp(n + 1)) return m;
        text->data()[n] = 0;
        const char* word = reinterpret_cast<const char*>(text->data());
        const char* stem = overridableStemHook(word);
        if (!stem) return nullptr;
        long len = static_cast<long>(std::strlen(stem));
        if (stem == word) {
            text->length(len);
            text->atPos(0);
            return nullptr;
        }
        return text->copyFrom(reinterpret_cast<const unsigned char*>(stem), len);
    });
}
