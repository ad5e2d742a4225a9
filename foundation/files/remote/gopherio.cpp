// The gopher file.
#include "foundation/files/remote/gopherio.h"

#include <cstring>

#include "foundation/files/remote/documentcache.h"

namespace {

// Fetches a gopher item in one exchange, either from the gopher document cache or by sending the
// selector over a new connection and collecting the answer in memory. The constructor does the
// work through open() and hands back an error in its result argument. cacheShare_ records whether
// the document is shared with the cache, and the destructor then releases it under key_, so the
// two must stay in step.
constexpr long kGopherTimeout = 30;

// A text item ends with a line holding only ".": the answer is ".\r\n" or
// ends with a line end and ".\r\n". (A line that merely ends with a dot
// does not end the item.)
bool endsWithTerminator(const char* p, std::size_t n) {
    if (n < 3 || std::memcmp(p + n - 3, ".\r\n", 3) != 0) return false;
    // A bare three-byte answer is accepted first, so p[n - 4] is read only when that byte exists.
    // "a\r\n.\r\n" ends the item, "a.\r\n" does not.
    return n == 3 || p[n - 4] == '\n';
}

}  // namespace

VekGopherIO::VekGopherIO(VekMsg*& result, const char* url, int write) {
    result = open(url ? url : "", write);
}

VekGopherIO::~VekGopherIO() {
    if (cacheShare_) {
        if (VekDocumentCache* cache = VekDocumentCache::gopher(false)) cache->release(key_);
    }
}

VekString VekGopherIO::name() { return "Gopher://" + host_ + ":" + port_ + "/" + selector_; }

VekMsg* VekGopherIO::open(const char* urlText, int write) {
    if (write) return VekError(kVekErrRemoteReadOnly, nullptr);
    VekDocumentCache* cache = VekDocumentCache::gopher();
    const VekString url(urlText);
    key_ = VekCacheKey{vkRedactUserInfo(url), VekString()};
    VekRemoteDocument* cached = nullptr;
    if (cache && cache->lookup(key_, cached)) {
        hold(cached);
        cacheShare_ = true;
        return nullptr;
    }
    if (url.compare(0, 2, "//") != 0) return VekError(kVekErrRemoteBadUrl, nullptr);

    std::string_view text(url);
    text.remove_prefix(2);
    // The first colon or slash decides the split. "//h:7070/1/a" gives host h, port 7070 and
    // selector "1/a"; in "//h/x:1" the slash comes first, so the colon stays in the selector and
    // the default port holds.
    std::size_t stop = text.find_first_of(":/");
    if (stop == std::string_view::npos || stop == 0) {
        host_.assign(text);
    } else {
        host_.assign(text.substr(0, stop));
        std::string_view after = text.substr(stop + 1);
        if (text[stop] == ':') {
            std::size_t slash = after.find('/');
            if (slash == std::string_view::npos || slash == 0) {
                port_.assign(after);
            } else {
                port_.assign(after.substr(0, slash));
                selector_.assign(after.substr(slash + 1));
            }
        } else {
            selector_.assign(after);
        }
    }
    const VekString shown = "gopher:" + key_.shown;
    if (!vkProtocolTextSafe(selector_)) return vkUnsafeProtocolText("selector", shown);
    if (!vkProtocolTextSafe(host_) || !vkProtocolTextSafe(port_)) return vkUnsafeProtocolText("host", shown);

    VekSocket* stream = nullptr;
    if (VekMsg* r = openTcpConnection(host_.c_str(), port_.c_str(), stream, 0)) {
        delete stream;
        return r;
    }
    stream->setTimeout(kGopherTimeout);
    VekString line = selector_ + "\r\n";
    long put = 0;
    if (VekMsg* r = stream->write(line.data(), static_cast<long>(line.size()), put)) {
        delete stream;
        return r;
    }
    VekDownload answer;
    VekMsg* failure = nullptr;
    while (stream->good()) {
        VekMsg* r = answer.readFrom(stream, shown.c_str());
        if (r) {
            if (r->errorCode() != kVekErrEndOfFile) failure = r;
            break;
        }
        // Tested on everything received so far, so a terminator split over two reads is still seen
        // and the loop need not wait for the server to close.
        if (endsWithTerminator(answer.bytes(), answer.length())) break;
    }
    delete stream;
    if (failure) return failure;

    // An answer without bytes becomes an empty string, so that p[0] can be read.
    const char* p = answer.bytes() ? answer.bytes() : "";
    if (p[0] == '3' || vkStartsWithNoCase(std::string_view(p, answer.length()), "0Server error:")) {
        return VekErrorText("Server returned %1\n", {p});
    }
    VekRemoteDocument* doc = answer.release();
    if (!doc) return VekError(kVekErrOutOfMemory, nullptr);
    doc->addReference();
    hold(doc);
    // The share is marked only when the cache took the document; otherwise the destructor has
    // nothing to release there.
    if (cache && cache->store(key_, doc)) cacheShare_ = true;
    return nullptr;
}

VekMsg* VekGopherFileRemove(const char*) { return VekError(kVekErrRemoteNoRemove, nullptr); }

VekMsg* VekGopherFileCreate(const char*, VekAbsBinaryFile*&, long) {
    return VekError(kVekErrRemoteNoCreate, nullptr);
}

VekMsg* VekGopherFileRename(const char*, const char*) { return VekError(kVekErrRemoteNoRename, nullptr); }

// Reports success for every name without contacting a server.
VekMsg* VekGopherFileExists(const char*) { return nullptr; }
