// Fields of access-list lines: identity comparison, mode test and the third
// field.
#include <cstring>

#include "qel/errorhandler.h"
#include "storage/lockfile.h"
#include "qel/system_strings.h"
#include "foundation/vkstrings.h"

namespace {

constexpr std::size_t kLineLimit = 255;  // characters of a line looked at
constexpr int kMaxFields = 4;
constexpr long kMsgMissingField = 1312;

// The first four fields of one line, cut in a private copy.
class LineFields {
public:
    explicit LineFields(const char* line) {
        std::size_t n = 0;
        if (line) {
            while (n < kLineLimit && line[n]) ++n;
            std::memcpy(copy_, line, n);
        }
        copy_[n] = 0;
        long offset = static_cast<long>(std::strspn(copy_, " \t"));
        while (count_ < kMaxFields) {
            char* f = vkStrtok(copy_, " \t", &offset);
            if (!f) break;
            fields_[count_++] = f;
        }
    }
    // Field i (1-based), or null when the line has fewer.
    const char* field(int i) const { return i >= 1 && i <= count_ ? fields_[i - 1] : nullptr; }

private:
    char copy_[kLineLimit + 1];
    const char* fields_[kMaxFields] = {};
    int count_ = 0;
};

bool sameText(const char* a, const char* b) {
    return vkStrICmp(reinterpret_cast<const unsigned char*>(a),
                     reinterpret_cast<const unsigned char*>(b)) == 0;
}

// A field equal to a keyword; an empty or missing keyword matches nothing.
bool isMode(const char* field, const char* keyword) {
    return field && keyword && *keyword && sameText(field, keyword);
}

}  // namespace

QelAccessModes autInstalledModes() {
    return QelAccessModes{vkstring(251), vkstring(252), vkstring(253),
                          vkstring(254), vkstring(255), vkstring(256)};
}

int autSameIdentity(const char* a, const char* b) {
    LineFields probe(a), entry(b);
    // A probe without any field would match every line.
    if (!probe.field(1)) return 0;
    for (int i = 1; i <= 3; ++i) {
        const char* p = probe.field(i);
        if (!p) return 1;  // the fields the probe lacks are not compared
        const char* e = entry.field(i);
        if (!e || !sameText(p, e)) return 0;
    }
    return 1;
}

int autModeGranted(const char* requested, const char* line) {
    return autModeGranted(requested, line, autInstalledModes());
}

int autModeGranted(const char* requested, const char* line, const QelAccessModes& modes) {
    LineFields entry(line);
    const char* mode = entry.field(4);
    if (!mode) {
        vkMessage(6, kMsgMissingField);
        return 0;
    }
    if (isMode(mode, modes.all)) return 1;
    if (isMode(mode, modes.none)) return 0;
    // Update includes read; every other mode admits itself alone, never a
    // mode it does not include.
    if (isMode(requested, modes.read) && (isMode(mode, modes.read) || isMode(mode, modes.update)))
        return 1;
    if (isMode(requested, modes.update) && isMode(mode, modes.update)) return 1;
    if (isMode(requested, modes.readField) && isMode(mode, modes.readField)) return 1;
    if (isMode(requested, modes.writeField) && isMode(mode, modes.writeField)) return 1;
    return 0;
}

int autThirdField(const char* line, char* out, std::size_t size) {
    if (out && size > 0) *out = 0;
    LineFields entry(line);
    const char* third = entry.field(3);
    if (!third) {
        vkMessage(6, kMsgMissingField);
        return 0;
    }
    std::size_t n = std::strlen(third);
    if (!out || n + 1 > size) return 0;
    std::memcpy(out, third, n + 1);
    return 1;
}
