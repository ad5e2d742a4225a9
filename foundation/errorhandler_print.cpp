// The formatting and routing of one message, sMessage and vkMessage.
#include <cstdio>
#include <string>

#include "foundation/cboundary.h"
#include "foundation/errorhandler_msgfile.h"
#include "foundation/errorhandler_state.h"
#include "foundation/messagedir.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"

namespace qel_sink {
namespace {

// The most characters a message may have after its tag.
constexpr int kMaxFormatted = 2000;
// One slot for each of "%1" to "%9"; strings past the ninth are dropped.
constexpr int kMaxArgs = 9;

int (*gAuditingProbe)() = nullptr;

bool knownLevel(long level) { return level >= 1 && level <= 7; }

// A missing warning callback falls back to the internal one, while a missing info callback drops
// the text. Levels 3 and 4 are delivered twice: first to internal, then to warning or its
// fallback, so without a warning callback internal gets the same text both times.
void deliver(QelMessageCallback internal, QelMessageCallback info, QelMessageCallback warning,
             long level, char* text) {
    switch (level) {
    case 1:
        if (info) info(text);
        break;
    case 2:
        if (warning)
            warning(text);
        else if (internal)
            internal(text);
        break;
    case 3:
    case 4:
        if (internal) internal(text);
        if (warning)
            warning(text);
        else if (internal)
            internal(text);
        break;
    default:  // 5, 6, 7
        if (internal) internal(text);
        break;
    }
}

// Replaces a message that is too long: the text is dropped whole, not cut. The notice sits in a
// local array because the callbacks take a writable char pointer.
void overflowed(QelMessageCallback internal, QelMessageCallback warning) {
    char text[] = "sMessage: vsprintf overflowed internal buffer, could be a problem!\n";
    if (internal)
        internal(text);
    else if (warning)
        warning(text);
}

void unknownLevel(QelMessageCallback internal, long level) {
    char text[64];
    // The longest long has 20 characters, so the text needs at most 39 + 20 + 2 characters and the
    // NUL, 62 of the 64 bytes.
    std::snprintf(text, sizeof text, "QelErrorHandler: unknown message type <%ld>\n", level);
    if (internal) internal(text);
}

// Where "err_msgs.qel" is read: the library directory joined with the name
// the first handler stored.
VekString messageFilePath(const char* stored) { return joinedPath(vkMessageLibraryDir(), stored); }

// Never destroyed: messages may still be printed by exit-time code.
std::string& libraryDir() {
    static std::string* dir = new std::string;
    return *dir;
}

}  // namespace

int apiCallAuditing() { return gAuditingProbe ? gAuditingProbe() : vkApiCallAuditing(); }

void setAuditingProbeForTest(int (*probe)()) { gAuditingProbe = probe; }

}  // namespace qel_sink

// Null and "" both store an empty string, which vkMessageLibraryDir reports as null; joinedPath
// then leaves the message file name alone.
void vkSetMessageLibraryDir(const char* dir) { qel_sink::libraryDir() = dir ? dir : ""; }

// The pointer leads into the kept string, so a later vkSetMessageLibraryDir can invalidate it.
const char* vkMessageLibraryDir() {
    const std::string& dir = qel_sink::libraryDir();
    return dir.empty() ? nullptr : dir.c_str();
}

void QelErrorHandler::ProcessAndPrint(QelMessageCallback internal, QelMessageCallback info,
                                      QelMessageCallback warning, long level, const char* format,
                                      va_list args) {
    if (!qel_sink::knownLevel(level)) {
        qel_sink::unknownLevel(internal, level);
        return;
    }
    // Tested before any formatting, so level 7 costs little while auditing is off.
    if (level == 7 && !qel_sink::apiCallAuditing()) return;
    if (!format) return;
    char text[qel_sink::kMaxFormatted + 1];
    va_list copy;
    // vsnprintf consumes the copy; the caller's list stays as it was, and the caller still ends
    // it.
    va_copy(copy, args);
    int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (n < 0) return;
    // vsnprintf returns the full length even when it had to cut the text: 2000 characters just fit
    // the 2001 bytes, while 2001 are refused.
    if (n > qel_sink::kMaxFormatted) {
        qel_sink::overflowed(internal, warning);
        return;
    }
    // The format is the library's, its arguments may be names or URLs.
    std::string shown = vkHideCredentials(std::string_view(text, static_cast<size_t>(n)));
    // The string dies when this function returns, so a callback that keeps the text must copy it.
    qel_sink::deliver(internal, info, warning, level, shown.data());
}

void QelErrorHandler::ProcessAndPrint(QelMessageCallback internal, QelMessageCallback info,
                                      QelMessageCallback warning, long level, long n,
                                      const char* const* args, int nargs) {
    if (!qel_sink::knownLevel(level)) {
        qel_sink::unknownLevel(internal, level);
        return;
    }
    if (level == 7 && !qel_sink::apiCallAuditing()) return;

    // The spare slot keeps the list null-terminated even with nine arguments. Copying ends at the
    // first null, so {"a", nullptr, "c"} passes on "a" alone.
    const char* list[qel_sink::kMaxArgs + 1] = {};
    for (int i = 0; i < nargs && i < qel_sink::kMaxArgs && args[i]; ++i) list[i] = args[i];

    char tag[32];
    // Number 41 gives "[ERR 0041] "; longer numbers are not cut, and even a 20-character one fits
    // the 32 bytes.
    std::snprintf(tag, sizeof tag, "[ERR %04ld] ", n);
    VekString raw;
    bool found = qel_sink::lookupMessage(qel_sink::messageFilePath(gSysFile()), n, &raw);

    // The text is never a format: the arguments replace "%1".."%9" and
    // every other character stands as it is.
    std::string prefix = level == 7 ? "[QELLOG] " : tag;
    // A text that was found brings its own line end. Otherwise the line carries just the number:
    // "[ERR 0041] " and a line feed, or at level 7 "[QELLOG] [ERR 0041] " and a line feed, since
    // the prefix there does not hold the tag.
    std::string body;
    if (found)
        body = vkSubstituteArguments(raw, list);
    else
        body = level == 7 ? std::string(tag) + "\n" : std::string("\n");
    // The limit counts the body alone; the prefix comes on top.
    if (body.size() > static_cast<std::size_t>(qel_sink::kMaxFormatted)) {
        qel_sink::overflowed(internal, warning);
        return;
    }
    std::string out = prefix + body;
    qel_sink::deliver(internal, info, warning, level, out.data());
}

namespace {

QelMessageCallback sharedWriter() {
    // The cast picks the overload that takes a text, not the one that returns the callback. Text
    // sent there reaches the shared internal callback, or the log when there is none.
    return static_cast<void (*)(char*)>(&QelErrorHandler::InternalMessage);
}

}  // namespace

void vkMessage(long level, long n, std::initializer_list<const char*> args) {
    if (level == 7) return;
    QelErrorHandler::ProcessAndPrint(sharedWriter(), QelErrorHandler::InfoMessage(),
                                     QelErrorHandler::WarnMessage(), level, n, args.begin(),
                                     static_cast<int>(args.size()));
}

extern "C" void sMessage(long level, ...) {
    // Returning before va_start leaves no list to end.
    if (level == 7) return;
    va_list ap;
    va_start(ap, level);
    // The wrapper swallows whatever the body throws, so va_end below is reached on every path.
    vkCBoundaryVoid([&] {
        if (level == 6) {
            // Level 6 has its own argument layout: an int, then C strings. With fewer than nine
            // strings the caller must close them with a null pointer, or va_arg reads past the
            // arguments; after nine, reading stops by itself.
            int n = va_arg(ap, int);
            const char* args[qel_sink::kMaxArgs];
            int count = 0;
            while (count < qel_sink::kMaxArgs) {
                const char* a = va_arg(ap, const char*);
                if (!a) break;
                args[count++] = a;
            }
            QelErrorHandler::ProcessAndPrint(sharedWriter(), QelErrorHandler::InfoMessage(),
                                             QelErrorHandler::WarnMessage(), 6, n, args, count);
        } else if (level >= 1 && level <= 5) {
            const char* format = va_arg(ap, const char*);
            QelErrorHandler::ProcessAndPrint(sharedWriter(), QelErrorHandler::InfoMessage(),
                                             QelErrorHandler::WarnMessage(), level, format, ap);
        } else {
            qel_sink::unknownLevel(sharedWriter(), level);
        }
    });
    va_end(ap);
}
