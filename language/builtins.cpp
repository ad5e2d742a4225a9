// The built-in language components and the start and stop of the language
// system at library start and stop.
#include <new>

#include "language/decompounder.h"
#include "foundation/cboundary.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "language/langdata_components.h"
#include "language/std8bit.h"
#include "language/stemmers.h"
#include "language/stopwords.h"

namespace {

// The interface version the built-in set is made for: 25.0.
constexpr unsigned long kInterfaceVersion = 0x19000000;

// The top byte must be 25 and the next byte 0; the low 16 bits are not looked at. So 0x19001234
// matches, since 0x19 is 25, while 0x19010000 does not.
int versionMatches(unsigned long v) { return (v >> 24) == 0x19 && ((v >> 16) & 0xFF) == 0; }

// The dictionary reference the library holds from start to stop.
QelComponentDictionary* held = nullptr;

// A null component, as a failed nothrow new gives, becomes an out-of-memory error here, so callers
// can pass the result of new unchecked. A component the dictionary refuses is deleted here, so
// callers must not touch the pointer after the call, whatever the result.
[[nodiscard]] VekMsg* add(QelComponentDictionary* d, QelComponent* c) {
    if (!c) return VekError(kVekErrOutOfMemory, nullptr);
    VekMsg* m = d->registerComponent(c);
    if (m) delete c;
    return m;
}

// Wraps the cause in a warning and reports it. The constant 0 result lets a caller report and
// return failure in one statement.
int failed(VekMsg* cause, const char* what, const char* source) {
    VekReportWarning(VekErrorArgs(344372, {what, source}, cause));
    return 0;
}

}  // namespace

int registerStd8LssComponents() {
    if (!versionMatches(kInterfaceVersion))
        return failed(VekErrorArgs(344371, {"25", "0"}), "Standard 8 Bit LSS component", "lssstd8");
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    // The dictionary can be null without err being set, so a general error stands in as the cause.
    if (!d) return failed(err ? err : VekError(344370, nullptr), "Standard 8 Bit LSS component",
                          "lssstd8");
    // The order is the search order: with an empty subprotocol the first
    // component of a protocol wins, so each standard piece stands before the
    // other pieces of its protocol.
    QelComponent* stemmers[4];
    // The helper arrays are not checked here; a null entry in them is caught by add() when its
    // turn comes.
    qelMakeStemmerComponents(stemmers);
    QelComponent* data[3];  // one-to-many canonizer, word continuation, weighted collator
    qelMakeLangDataComponents(data);
    QelComponent* set[] = {
        new (std::nothrow) QelCanonizerStd8BitComponent(344184, 344185, "1", "1"),
        data[0],
        new (std::nothrow) QelWordScanStd8BitComponent(344199, 344200),
        data[1],
        stemmers[0],
        stemmers[1],
        stemmers[2],
        stemmers[3],
        new (std::nothrow) QelGermanDecompoundComponent,
        new (std::nothrow) QelCogGenStd8BitComponent(344186, 344187),
        new (std::nothrow) QelCollatorStd8BitComponent(344182, 344183),
        data[2],
        new (std::nothrow) QelParaScanStd8BitComponent(344188, 344189),
        new (std::nothrow) QelStringOpsStd8BitComponent(344197, 344198),
    };
    VekMsg* m = nullptr;
    // The loop runs to the end even after an error, because each component must be either handed
    // over or deleted. If the third one fails, the first two stay registered, add() deletes the
    // third and the rest are deleted unregistered.
    for (QelComponent*& c : set) {
        if (!m) {
            m = add(d, c);
        } else {
            delete c;
        }
        c = nullptr;
    }
    if (m) return failed(m, "Standard 8 Bit LSS component", "lssstd8");
    return 1;
}

// Every path returns 1: a failure here is reported as a warning and does not stop the start. The
// first failure skips the registrations after it.
int registerMainLssComponents() {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    if (!d) {
        failed(err ? err : VekError(344370, nullptr), "main LSS component", "lsstatic");
        return 1;
    }
    if (VekMsg* m = add(d, new (std::nothrow) QelLanguageSystemFrameComponent)) {
        failed(m, "main LSS component", "lsstatic");
        return 1;
    }
    if (VekMsg* m = add(d, new (std::nothrow) QelStopWordMultiByteComponent)) {
        failed(m, "main LSS component", "lsstatic");
        return 1;
    }
    // The result can be dropped because the callee has already reported its own failure.
    registerStd8LssComponents();
    return 1;
}

int startLanguageComponents(const char* libraryDirectory) {
    VekGlobalLockHold hold;
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    if (!d) {
        VekReportWarning(err ? err : VekError(344370, nullptr));
        return 1;
    }
    // The reference is taken just once however often start runs, because stop gives back just one.
    if (!held) {
        held = d;
        held->addReference();
    }
    registerMainLssComponents();
    if (libraryDirectory && *libraryDirectory) {
        VekString dir = libraryDirectory;
        // back() needs a non-empty string, which the test above ensures. Both "/opt/x" and
        // "/opt/x/" lead to "/opt/x/prod/lss".
        if (dir.back() != '/') dir += '/';
        dir += "prod/lss";
        VekFilename where;
        where.setPath(dir.c_str());
        where.setName("");
        where.setExtension("");
        if (VekMsg* m = d->loadComponentLibraries(where, 0)) VekReportWarning(m);
    }
    return 1;
}

void stopLanguageComponents() {
    VekGlobalLockHold hold;
    QelComponentDictionary* d = held;
    // Cleared before the release, so a second stop finds null and does nothing, and a later start
    // takes a new reference.
    held = nullptr;
    if (d) d->removeReference();
}
