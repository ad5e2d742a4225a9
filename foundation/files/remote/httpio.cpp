// The HTTP file: one HTTP/1.0 request per open, the response in memory.
#include "foundation/files/remote/httpio.h"

#include <cctype>
#include <cstdlib>
#include <new>

#include "foundation/files/remote/urlcache.h"

namespace {

// Turns a URL and the caller's header lines into one request, sends it, reads the response until
// the stream ends and serves what is left after header stripping. readExtraHeaders() first sets
// the marks that steer the exchange, buildHttpRequest() then checks the URL parts and assembles
// the text, and open() does the transfer and the cache work. Errors travel back as VekMsg
// pointers, out of the constructor through its result argument. cacheShare_ tells the destructor
// whether the URL cache must be given its share back.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view skipBlanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
}

// A CR, LF or NUL written as a percent escape: a server or proxy that
// decodes the path would see a line break.
bool hasEncodedControl(std::string_view s) {
    // The letters of an escape may be in either case, so "%0D" and "%0d" are both caught; "%00"
    // has no letters and needs only a plain search.
    return vkFindNoCase(s, "%0d") != std::string::npos ||
           vkFindNoCase(s, "%0a") != std::string::npos || s.find("%00") != std::string::npos;
}

// Reads the caller's header lines: the marks they set and the lines that
// go into the request.
void readExtraHeaders(const char* extra, VekHttpRequest& r, VekString& kept, bool& agentGiven,
                      bool& fromGiven) {
    if (!extra) return;
    std::string_view all(extra);
    std::size_t i = 0;
    while (i < all.size()) {
        // Runs of CR and LF count as one separator, so "A: 1\r\n\r\nB: 2" gives two lines. An
        // empty line can therefore arise only when the text begins with a line end.
        std::size_t e = all.find_first_of("\r\n", i);
        if (e == std::string::npos) e = all.size();
        std::string_view line = all.substr(i, e - i);
        i = all.find_first_not_of("\r\n", e);
        if (i == std::string::npos) i = all.size();
        // An empty line would end the request's header block early.
        if (line.empty()) continue;

        bool send = true;
        // This line is both noted and sent: the mark lets open() accept a 304 answer later.
        if (vkStartsWithNoCase(line, "If-Modified-Since:")) {
            r.ifModifiedSince = true;
        } else if (vkStartsWithNoCase(line, "Pragma:")) {
            std::string_view p = skipBlanks(line.substr(7));
            if (vkStartsWithNoCase(p, "no-cache")) {
                r.noCache = true;
            } else if (vkStartsWithNoCase(p, "vek-body-only")) {
                r.bodyOnly = true;
                send = false;
            } else if (vkStartsWithNoCase(p, "vek-status-line")) {
                r.keepStatusLine = true;
                send = false;
            } else if (vkStartsWithNoCase(p, "vek-http-request")) {
                std::string_view m = skipBlanks(p.substr(16));
                while (!m.empty() && isBlank(m.back())) m.remove_suffix(1);
                if (!m.empty()) {
                    r.method.assign(m);
                    for (char& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                r.head = r.method == "HEAD";
                send = false;
            } else if (vkStartsWithNoCase(p, "vek-timeout-sec")) {
                r.timeout = vkLeadingNumber(skipBlanks(p.substr(15)));
                if (r.timeout < 0) r.timeout = 0;
                send = false;
            } else {
                send = false;  // other pragmas steer nothing and are not sent
            }
        } else if (vkStartsWithNoCase(line, "User-agent:")) {
            // The caller's line is kept for the request, and the mark stops buildHttpRequest()
            // from adding a second one. From: works the same way.
            agentGiven = true;
        } else if (vkStartsWithNoCase(line, "From:")) {
            fromGiven = true;
        }
        if (send) {
            kept.append(line);
            kept += "\r\n";
        }
    }
}

}  // namespace

// Fills r from the URL and the extra headers. The request text is written only after all the
// checks have passed, so a refused URL leaves r.text untouched.
VekMsg* buildHttpRequest(const VekString& url, const char* extra, VekHttpRequest& r) {
    VekString kept;
    bool agentGiven = false, fromGiven = false;
    readExtraHeaders(extra, r, kept, agentGiven, fromGiven);

    // Authority and path of the text after "//".
    std::string_view rest(url);
    // Removing more characters than the view holds is undefined, so a text shorter than two is
    // emptied instead.
    rest.remove_prefix(rest.size() >= 2 ? 2 : rest.size());
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The last '@' splits, because a password may hold one itself. "//a@b:c@h:81/x" gives user
    // information "a@b:c", host h and port 81.
    std::size_t at = authority.rfind('@');
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
        r.userInfo.assign(authority.substr(0, at));
        hostPort = authority.substr(at + 1);
        std::size_t colon = hostPort.find(':');
        r.host.assign(hostPort.substr(0, colon));
        r.port = colon == std::string_view::npos ? VekString("80") : VekString(hostPort.substr(colon + 1));
        // at counts from behind the "//", so at + 2 is the position of the '@' in url itself.
        r.shownUrl = vkRedactUserInfo(url, at + 2);
    } else {
        std::size_t colon = hostPort.rfind(':');
        r.host.assign(hostPort.substr(0, colon));
        r.port = colon == std::string_view::npos ? VekString("80") : VekString(hostPort.substr(colon + 1));
        r.shownUrl = url;
    }
    if (slash != std::string_view::npos) {
        std::string_view path = rest.substr(slash);
        // A fragment stays with the client: "/a.html#top" asks for "/a.html".
        std::size_t hash = path.rfind('#');
        r.path.assign(path.substr(0, hash));
    }
    if (r.path.empty()) r.path = "/";

    // Messages use this redacted form, which keeps the user information out of them.
    const VekString shown = "http:" + r.shownUrl;
    if (!vkProtocolTextSafe(r.path) || hasEncodedControl(r.path)) return vkUnsafeProtocolText("path", shown);
    if (!vkProtocolTextSafe(r.userInfo)) return vkUnsafeProtocolText("user information", shown);
    if (!vkProtocolTextSafe(r.host) || !vkProtocolTextSafe(r.port)) return vkUnsafeProtocolText("host", shown);

    VekString& t = r.text;
    t = r.method + " " + r.path + " HTTP/1.0\r\n";
    // "a:b" is sent as "YTpi".
    if (!r.userInfo.empty()) t += "Authorization: Basic " + vkBase64Encode(r.userInfo) + "\r\n";
    if (!agentGiven) {
        const char* agent = std::getenv("VEK_NSAGENT_NAME");
        if (!agent) agent = "VEK Remote Access/V1.0";
        // A variable set to an empty text suppresses the header, and a value with unsafe
        // characters is left out without failing the request.
        if (*agent && vkProtocolTextSafe(agent)) t += VekString("User-agent: ") + agent + "\r\n";
    }
    if (!fromGiven) {
        const char* from = std::getenv("VEK_NSFROM_NAME");
        // The login identity is asked for only when the variable is unset; setting it to an empty
        // text sends no From: line.
        VekString sender = from ? VekString(from) : vkRemoteLoginIdentity();
        if (!sender.empty() && vkProtocolTextSafe(sender)) t += "From: " + sender + "\r\n";
    }
    t += kept;
    // Each kept line already ends in CR LF, so this one forms the empty line that ends the header
    // block.
    t += "\r\n";
    return nullptr;
}

// ---- VekHTTPIO ---------------------------------------------------------------

VekHTTPIO::VekHTTPIO(VekMsg*& result, const char* url, int write, const char* extra) {
    result = open(url ? url : "", write, extra);
}

VekHTTPIO::~VekHTTPIO() {
    if (cacheShare_) {
        if (VekUrlCache* cache = VekUrlCache::current()) cache->release(doc_);
    }
}

VekString VekHTTPIO::name() { return "http://" + host_ + ":" + port_ + path_; }

namespace {

// Where the response's header ends: the first position at which LF LF,
// CR CR, LF CR LF CR or CR LF CR LF begins (tried in that order), and the
// length of that sequence; npos when there is none.
std::size_t headerEnd(const char* p, std::size_t n, std::size_t& sequence) {
    static const char* const kEnds[] = {"\n\n", "\r\r", "\n\r\n\r", "\r\n\r\n"};
    // The earliest position wins over the order of the sequences. In "A\r\n\r\nB" the match is at
    // 1 with length 4, so the body begins at 5.
    for (std::size_t i = 0; i < n; ++i) {
        for (const char* e : kEnds) {
            std::size_t k = std::char_traits<char>::length(e);
            if (i + k <= n && std::char_traits<char>::compare(p + i, e, k) == 0) {
                sequence = k;
                return i;
            }
        }
    }
    return std::string::npos;
}

}  // namespace

VekMsg* VekHTTPIO::open(const char* url, int write, const char* extra) {
    if (write) return VekError("VekHTTPIO::VekHTTPIO: no updates", nullptr);
    VekString text(url);
    if (text.compare(0, 2, "//") != 0) {
        return VekErrorText("VekHTTPIO::VekHTTPIO - Invalid url format %1",
                            {("http:" + vkRedactUserInfo(text)).c_str()});
    }
    VekHttpRequest request;
    if (VekMsg* r = buildHttpRequest(text, extra, request)) return r;
    host_ = request.host;
    port_ = request.port;
    path_ = request.path;
    const VekString shown = "http:" + request.shownUrl;
    // The login is a separate part of the key, because the redacted URL alone would be the same
    // for two different logins.
    const VekCacheKey key{request.shownUrl, request.userInfo};

    VekUrlCache* cache = VekUrlCache::process();
    VekRemoteDocument* cached = nullptr;
    // Only If-Modified-Since and no-cache together pass over the cached copy here; either one
    // alone still lets it answer.
    if (cache && !(request.ifModifiedSince && request.noCache) && cache->lookup(key, cached)) {
        hold(cached);
        cacheShare_ = true;
        return nullptr;
    }

    VekSocket* stream = nullptr;
    if (VekMsg* r = openTcpConnection(host_.c_str(), port_.c_str(), stream, 0)) {
        delete stream;
        return VekErrorText(" to %1 %2", {host_.c_str(), port_.c_str()}, r);
    }
    stream->setTimeout(request.timeout);
    long put = 0;
    if (VekMsg* r = stream->write(request.text.data(), static_cast<long>(request.text.size()), put)) {
        delete stream;
        return r;
    }

    VekDownload response;
    VekMsg* failure = nullptr;
    // No Content-Length is consulted: end of file is the normal end of the response, and any other
    // error discards what was read.
    while (stream->good()) {
        VekMsg* r = response.readFrom(stream, shown.c_str());
        if (r) {
            if (r->errorCode() != kVekErrEndOfFile) failure = r;
            break;
        }
    }
    delete stream;
    if (failure) return failure;
    if (response.length() == 0) return VekErrorText("Failed to connect: %1", {shown.c_str()});

    // The status: the number after the first word and the blanks after it.
    const char* p = response.bytes();
    std::size_t n = response.length();
    std::size_t i = 0;
    while (i < n && p[i] && !isBlank(p[i])) ++i;
    while (i < n && p[i] && isBlank(p[i])) ++i;
    if (i >= n || !p[i]) return VekErrorText("Failed to open:%1\n%2", {shown.c_str(), p});
    // In "HTTP/1.0 200 OK" the first scan stops at 8, the second at 9, and the number read is 200.
    long status = vkLeadingNumber(std::string_view(p + i, n - i));

    // A 304 brings no document, so the cached copy is served. If the cache no longer has it,
    // control falls through and 304 is reported as an error below.
    if (status == 304 && request.ifModifiedSince && cache && cache->lookup(key, cached)) {
        hold(cached);
        cacheShare_ = true;
        return nullptr;
    }
    // Redirects are not followed: a 302 fails like a 404, with the status as the code of the inner
    // message.
    if (status < 200 || status > 203) {
        return VekErrorText("Failed to open %1 because server returned following error:\n%2",
                            {shown.c_str(), p}, VekError(status, nullptr));
    }

    // There are three outcomes: the response stays whole, loses its entire header, or loses only
    // the status line. The caller's body-only mark overrides VEK_NO_STRIP_HTTP_HEADER, but not a
    // request to keep the status line.
    bool keepStatus = request.keepStatusLine || vkEnvSet("VEK_GET_HTTP_STATUSLINE");
    if (!keepStatus) {
        if (request.bodyOnly || !vkEnvSet("VEK_NO_STRIP_HTTP_HEADER")) {
            std::size_t sequence = 0;
            std::size_t end = headerEnd(p, n, sequence);
            // Without an end of header, everything counts as header and the document becomes
            // empty.
            response.cutFront(end == std::string::npos ? n : end + sequence);
        } else {
            std::size_t lf = std::string_view(p, n).find('\n');
            response.cutFront(lf == std::string::npos ? n : lf + 1);
        }
    }

    VekRemoteDocument* doc = response.release();
    if (!doc) return VekError(kVekErrOutOfMemory, nullptr);
    doc->addReference();
    hold(doc);
    // The key does not contain the method, so a stored HEAD response would be served to a later
    // GET as if it were the document.
    if (!request.head && cache && cache->store(key, doc)) cacheShare_ = true;
    return nullptr;
}

// ---- Routines of the dispatch ---------------------------------------------------

VekMsg* VekHTTPFileRemove(const char*) { return VekError("VekHTTPFileRemove: not supported", nullptr); }

VekMsg* VekHTTPFileCreate(const char*, VekAbsBinaryFile*&, long) {
    return VekError("VekHTTPFileCreate: not supported", nullptr);
}

VekMsg* VekHTTPFileRename(const char*, const char*) {
    return VekError("VekHTTPFileRename: not supported", nullptr);
}

// Opens the name with a HEAD request and keeps only the constructor's result. A document already
// in the cache gives null without asking the server.
VekMsg* VekHTTPFileExists(const char* name) {
    VekMsg* result = nullptr;
    VekHTTPIO* file = new (std::nothrow) VekHTTPIO(result, name, 0, "pragma: vek-http-request HEAD\r\n");
    if (!file) return VekError(kVekErrOutOfMemory, nullptr);
    delete file;
    return result;
}
