// The news file and the process's NNTP connection.
#include "foundation/files/remote/newsio.h"

#include <cstdlib>

#include "foundation/files/remote/linereader.h"

namespace {

// Fetches a whole article while the file is being constructed, over one connection that the
// process keeps in gServer. The constructor calls open(), which splits the name, refuses unsafe
// text, gets a connection from connectTo(), sends GROUP when there is a group and then ARTICLE,
// and collects lines into a VekDownload. The result becomes the file's document, and later reads
// use only that. Each reply must be read to its end before the next command goes out, so the paths
// that stop midway drop the connection.
constexpr long kNewsTimeout = 30;
constexpr std::size_t kMaxStatusLine = 8192;
const char* const kDefaultNewsHost = "news";

// The one connection kept between opens; no file owns it.
struct NewsServer {
    VekSocket* socket = nullptr;
    VekLineReader reader;
    VekString host;
    VekString port;

    void drop() {
        delete socket;
        socket = nullptr;
        // Attaching null also clears the reader's kept bytes, so leftovers of the old conversation
        // cannot be taken for replies on a new one.
        reader.attach(nullptr);
        host.clear();
        port.clear();
    }
};

NewsServer gServer;

VekString withoutLineEnd(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return VekString(std::move(s));
}

bool isTerminator(const std::string& line) { return line == ".\r\n" || line == ".\n"; }

// The connection to the host and port: the one kept, while it serves them
// and is good, else a new one that has read the server's greeting.
VekMsg* connectTo(const VekString& host, const VekString& port) {
    if (!(gServer.socket && gServer.host == host && gServer.port == port && gServer.socket->good())) {
        gServer.drop();
        VekSocket* socket = nullptr;
        if (VekMsg* r = openTcpConnection(host.c_str(), port.c_str(), socket, 0)) {
            delete socket;
            return r;
        }
        socket->setTimeout(kNewsTimeout);
        gServer.socket = socket;
        gServer.reader.attach(socket);
        // The greeting has to be taken off the stream here, or it would be read as the reply to
        // the first command.
        std::string greeting;
        VekMsg* r = gServer.reader.readLine(greeting, kMaxStatusLine);
        if (r && r->errorCode() != kVekErrEndOfFile) {
            gServer.drop();
            return r;
        }
        // Host and port are recorded only once the greeting step is over, so a failed attempt
        // leaves nothing that a later open could match.
        gServer.host = host;
        gServer.port = port;
    }
    return nullptr;
}

}  // namespace

// Files already open are unaffected, since their articles are in memory.
void vkCloseNewsConnection() { gServer.drop(); }

// A constructor cannot return the error, so it goes out through result; on failure the object
// exists without a document.
VekNewsIO::VekNewsIO(VekMsg*& result, const char* url, int write) {
    result = open(url ? url : "", write);
}

VekString VekNewsIO::name() {
    VekString n = "news://" + host_ + ":" + port_ + "/";
    if (!group_.empty()) n += group_ + "/";
    return n + article_;
}

// Reads the host, port, group and article from the URL: "//host[:port]/"
// before the article, else the NNTPSERVER host; "group/" before the article
// where it has one.
VekMsg* VekNewsIO::parseUrl(const VekString& url, const VekString& shownUrl) {
    std::string_view articlePart;
    if (url.compare(0, 2, "//") == 0) {
        std::string_view text(url);
        text.remove_prefix(2);
        const VekString shownText = shownUrl.substr(2);
        std::size_t stop = text.find_first_of(":/");
        // A host must be there and be ended by a colon or slash: "//host" and "///42" are both
        // refused.
        if (stop == std::string_view::npos || stop == 0) {
            return VekErrorText(
                "VekNewsIO::VekNewsIO: Invalid URL syntax %1. Must specify [host[:port]]/message_id",
                {shownText.c_str()});
        }
        host_.assign(text.substr(0, stop));
        // "//host:1119/grp/42" stops at the colon, giving port 1119 and the rest "grp/42"; with
        // "//host/grp/42" the port keeps its default.
        std::string_view after = text.substr(stop + 1);
        if (text[stop] == ':') {
            std::size_t slash = after.find('/');
            port_.assign(after.substr(0, slash));
            if (port_.empty()) {
                return VekErrorText(
                    "VekNewsIO::VekNewsIO: Invalid URL syntax %1. Must specify host:port/message_id",
                    {shownText.c_str()});
            }
            articlePart = slash == std::string_view::npos ? std::string_view() : after.substr(slash + 1);
        } else {
            articlePart = after;
        }
    } else {
        const char* server = std::getenv("NNTPSERVER");
        host_ = server && *server ? server : kDefaultNewsHost;
        articlePart = url;
    }
    // Only the first slash divides, so "a/b/c" is group "a" and article "b/c".
    std::size_t slash = articlePart.find('/');
    if (slash == std::string_view::npos) {
        article_.assign(articlePart);
    } else {
        group_.assign(articlePart.substr(0, slash));
        article_.assign(articlePart.substr(slash + 1));
    }
    return nullptr;
}

VekMsg* VekNewsIO::open(const char* urlText, int write) {
    const VekString url(urlText);
    const VekString shownUrl = vkRedactUserInfo(url);
    if (write) {
        return VekErrorText("VekNewsIO::VekNewsIO: no write operation of this %1 file", {shownUrl.c_str()});
    }

    if (VekMsg* r = parseUrl(url, shownUrl)) return r;
    const VekString shown = "news:" + shownUrl;
    // The checks come before connecting, so a refused name causes no traffic.
    if (!vkProtocolTextSafe(group_)) return vkUnsafeProtocolText("group", shown);
    if (!vkProtocolTextSafe(article_)) return vkUnsafeProtocolText("article", shown);
    if (!vkProtocolTextSafe(host_) || !vkProtocolTextSafe(port_)) return vkUnsafeProtocolText("host", shown);

    if (VekMsg* r = connectTo(host_, port_)) return r;
    VekLineReader& reader = gServer.reader;
    VekSocket* socket = gServer.socket;
    // After a failed write the socket is deleted and the local pointer dangles, so callers must
    // return at once.
    auto send = [&](const VekString& line) {
        long put = 0;
        VekMsg* r = socket->write(line.data(), static_cast<long>(line.size()), put);
        if (r) gServer.drop();
        return r;
    };

    VekString command;
    if (!group_.empty()) {
        if (VekMsg* r = send("GROUP " + group_ + "\r\n")) return r;
        std::string reply;
        VekMsg* r = reader.readLine(reply, kMaxStatusLine);
        if (r && r->errorCode() != kVekErrEndOfFile) {
            gServer.drop();
            return r;
        }
        // A refusal is one line and has been read, so the conversation stays in step and the
        // connection is kept.
        if (vkLeadingNumber(reply) != 211) {
            return VekErrorText("%1 %2", {withoutLineEnd(reply).c_str(), group_.c_str()});
        }
        command = "ARTICLE " + article_ + "\r\n";
    } else {
        // Each bracket is added only where missing: "id@host" and "<id@host" both give "ARTICLE
        // <id@host>".
        command = "ARTICLE ";
        if (article_.empty() || article_.front() != '<') command += "<";
        command += article_;
        if (article_.empty() || article_.back() != '>') command += ">";
        command += "\r\n";
    }
    if (VekMsg* r = send(command)) return r;

    std::string status;
    VekMsg* r = reader.readLine(status, kMaxStatusLine);
    if (r && r->errorCode() != kVekErrEndOfFile) {
        gServer.drop();
        return r;
    }
    long code = vkLeadingNumber(status);
    if (status.empty() || code < 220 || code > 223) {
        return VekErrorText("%1 %2", {withoutLineEnd(status).c_str(), article_.c_str()});
    }

    // The article: every line up to the "." line, as sent.
    VekDownload content;
    const std::size_t limit = vkRemoteDownloadLimit();
    while (!r) {
        std::string line;
        r = reader.readLine(line, limit);
        if (r && r->errorCode() != kVekErrEndOfFile) {
            gServer.drop();
            return r;
        }
        // The comparison is with the whole line, so a dot-stuffed "..\r\n" is stored as content
        // and does not end the article.
        if (!r && isTerminator(line)) break;
        if (VekMsg* full = content.append(line.data(), line.size(), shown.c_str())) {
            // The rest of the article is still on its way and would be read as the next reply, so
            // the connection cannot be kept.
            gServer.drop();
            return full;
        }
    }
    VekRemoteDocument* doc = content.release();
    if (!doc) return VekError(kVekErrOutOfMemory, nullptr);
    // The document comes without a holder; the reference taken here is the one hold() takes over
    // and the file's destructor gives back.
    doc->addReference();
    hold(doc);
    return nullptr;
}

// ---- Routines of the dispatch ---------------------------------------------------

VekMsg* VekNewsFileRemove(const char* name) {
    return VekErrorText("VekNewsFileRemove is not supported for %1", {vkRedactUserInfo(name ? name : "").c_str()});
}

VekMsg* VekNewsFileCreate(const char* name, VekAbsBinaryFile*&, long) {
    return VekErrorText("VekNewsFileCreate is not supported for %1", {vkRedactUserInfo(name ? name : "").c_str()});
}

VekMsg* VekNewsFileRename(const char* from, const char* to) {
    return VekErrorText("VekNewsFileRename is not supported for %1 to %2",
                        {vkRedactUserInfo(from ? from : "").c_str(), vkRedactUserInfo(to ? to : "").c_str()});
}

VekMsg* VekNewsFileExists(const char*) { return nullptr; }
