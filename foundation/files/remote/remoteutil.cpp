// Protocol-text checks, redaction, Base64 and the local identity.
#include "foundation/files/remote/remoteutil.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

// Provides stateless helpers for building and reading protocol text: refusing bytes that would end
// a line early, hiding credentials in names, Base64 and case-blind searching. A caller tests a
// name part with the first function and, when it fails, returns the message of the second, which
// takes the name already redacted.
bool vkProtocolTextSafe(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

VekMsg* vkUnsafeProtocolText(const char* what, const VekString& shownName) {
    // The refused bytes are shown escaped, so that the message cannot break
    // a log line either.
    VekString shown;
    for (char c : shownName) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (u < 0x20 || u == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 15];
        } else {
            shown += c;
        }
    }
    return VekErrorText("Invalid character in the %1 of %2", {what, shown.c_str()});
}

VekString vkRedactUserInfo(const VekString& url, std::size_t at) {
    std::size_t begin = url.compare(0, 2, "//") == 0 ? 2 : 0;
    if (at == std::string::npos) {
        std::size_t slash = url.find('/', begin);
        std::size_t authorityEnd = slash == std::string::npos ? url.size() : slash;
        // An empty authority would make the subtraction wrap, hence the test for 0.
        std::size_t found = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (found == std::string::npos || found < begin || found >= authorityEnd) return url;
        at = found;
    }
    if (at < begin || at >= url.size()) return url;
    VekString shown(url.substr(0, begin));
    shown += "***";
    shown.append(url, at, std::string::npos);
    return shown;
}

VekString vkBase64Encode(std::string_view bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    VekString out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from being sign-extended over the other bits.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest) {
        // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=".
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

VekString vkRemoteLoginIdentity() {
    // Sending the login is opt-in: without a leading Y or y the result is empty.
    const char* ask = std::getenv("VEK_REMOTE_SEND_LOGIN");
    if (!ask || (*ask != 'Y' && *ask != 'y')) return VekString();
    VekString login;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> work(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, work.data(), work.size(), &found) == 0 && found &&
        found->pw_name) {
        // pw_name points into work, so the name is copied.
        login = found->pw_name;
    }
    if (login.size() > 512) login.resize(512);
    char host[513];
    if (gethostname(host, sizeof host) != 0) host[0] = 0;
    // A host name cut to fit may arrive without its NUL.
    host[sizeof host - 1] = 0;
    VekString identity = login + "@" + host;
    // The identity is meant for a protocol line, so one holding a line break is dropped whole.
    if (!vkProtocolTextSafe(identity)) return VekString();
    return identity;
}

bool vkEnvSet(const char* name) { return std::getenv(name) != nullptr; }

bool vkStartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::size_t vkFindNoCase(std::string_view text, std::string_view what, std::size_t from) {
    if (what.empty()) return from <= text.size() ? from : std::string::npos;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        if (vkStartsWithNoCase(text.substr(i), what)) return i;
    }
    return std::string::npos;
}

// Reads a status code such as 211 from "211 5 1 5 grp"; text without digits gives 0.
long vkLeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Digits beyond the ninth significant one are skipped, so the value stays at or below
        // 999999999 and cannot overflow a 32-bit long.
        if (v < 100000000L) v = v * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -v : v;
}
