// The FTP file and the FTP routines of the dispatch.
#include "foundation/files/remote/ftpio.h"

#include <cctype>
#include <new>
#include <string_view>

#include "foundation/files/remote/documentcache.h"

namespace {

// Turns FTP transfers into files. A VekFTPIO opened for reading fetches the whole document during
// open(), or takes it from the shared cache, and needs no connection afterwards; one opened for
// writing keeps its session and data connection and streams until finish(). A session must run
// login() first, which also obtains the port that openData() connects to. Replies arrive in order
// on one control connection, so a command's reply has to be read before the next command goes out.
constexpr long kControlTimeout = 20;
constexpr std::size_t kMaxReplyLine = 8192;
constexpr std::size_t kMaxReplyLines = 1000;

// Replaces every occurrence of what (letters compared ignoring case).
void replaceNoCase(VekString& s, std::string_view what, std::string_view by) {
    std::size_t at = 0;
    while ((at = vkFindNoCase(s, what, at)) != std::string::npos) {
        s.replace(at, what.size(), by);
        at += by.size();
    }
}

// codes holds three-character codes with one character between them, hence the step of 4: "226
// 250" is tried at 0 and at 4. A line shorter than three characters matches nothing.
bool hasCode(const char* codes, std::string_view line) {
    if (line.size() < 3) return false;
    std::string_view list(codes);
    for (std::size_t i = 0; i + 3 <= list.size(); i += 4) {
        if (line.compare(0, 3, list.substr(i, 3)) == 0) return true;
    }
    return false;
}

VekString stripLineEnd(const std::string& line) {
    std::size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return VekString(line.substr(0, n));
}

}  // namespace

// "//me:pw@host:2121/pub/a.txt;type=i" gives user me, password pw, host "host", port 2121, path
// pub/a.txt and type i. The slash that ends the host is not part of path, so a path from the
// server's root is written with a leading %2F.
VekMsg* parseFtpUrl(const VekString& url, VekFtpUrl& u) {
    std::string_view text(url);
    text.remove_prefix(text.size() >= 2 ? 2 : text.size());
    std::size_t base = 2;  // index in url of text[0]
    u.shownUrl = url;

    std::size_t stop = text.find_first_of(":/");
    if (stop != std::string_view::npos && stop > 0 && text[stop] == ':') {
        std::size_t at = text.find('@', stop + 1);
        if (at != std::string_view::npos) {
            u.userInfo.assign(text.substr(0, at));
            u.user.assign(text.substr(0, stop));
            u.password.assign(text.substr(stop + 1, at - stop - 1));
            // The @ at 5 in text is at 7 in url for the example above, hence base. Messages and
            // the cache key use this shown form instead of the full URL.
            u.shownUrl = vkRedactUserInfo(url, base + at);
            text.remove_prefix(at + 1);
            stop = text.find_first_of(":/");
        }
    }
    if (stop == std::string_view::npos || stop == 0) {
        u.host.assign(text);
    } else {
        u.host.assign(text.substr(0, stop));
        std::string_view after = text.substr(stop + 1);
        if (text[stop] == ':') {
            std::size_t slash = after.find('/');
            if (slash == std::string_view::npos || slash == 0) {
                u.port.assign(after);
            } else {
                u.port.assign(after.substr(0, slash));
                u.path.assign(after.substr(slash + 1));
            }
        } else {
            u.path.assign(after);
        }
    }
    if (u.user.empty()) u.user = "anonymous";
    if (u.password.empty()) {
        u.password = vkRemoteLoginIdentity();
        if (u.password.empty()) u.password = "anonymous@";
    }
    std::size_t typeAt = vkFindNoCase(u.path, ";type=");
    if (typeAt != std::string::npos) {
        if (typeAt + 6 < u.path.size()) u.type = u.path[typeAt + 6];
        u.path.resize(typeAt);
    }
    // Decoded only after the suffix is cut off, so a %3B in a file name is not taken for the start
    // of ";type=".
    replaceNoCase(u.path, "%2F", "/");
    replaceNoCase(u.path, "%3B", ";");

    const VekString shown = "ftp:" + u.shownUrl;
    if (!vkProtocolTextSafe(u.user)) return vkUnsafeProtocolText("user", shown);
    if (!vkProtocolTextSafe(u.password)) return vkUnsafeProtocolText("password", shown);
    if (!vkProtocolTextSafe(u.path)) return vkUnsafeProtocolText("path", shown);
    // A command ends at its line end, so one inside the type would split the TYPE command.
    if (u.type == '\r' || u.type == '\n') return vkUnsafeProtocolText("type", shown);
    if (!vkProtocolTextSafe(u.host) || !vkProtocolTextSafe(u.port)) return vkUnsafeProtocolText("host", shown);
    return nullptr;
}

// ---- VekFtpSession -------------------------------------------------------------

VekFtpSession::~VekFtpSession() { delete control_; }

// Only sends the line; the caller reads the answer with reply(). Without a connection, as after a
// failed connect in login(), it gives the end-of-file error.
VekMsg* VekFtpSession::command(const VekString& text) {
    if (!control_) return VekError(kVekErrEndOfFile, nullptr);
    VekString line = text + "\r\n";
    long put = 0;
    return control_->write(line.data(), static_cast<long>(line.size()), put);
}

VekMsg* VekFtpSession::reply(const char* codes, const char* marker, VekString* textOut) {
    std::string first;
    if (VekMsg* r = reader_.readLine(first, kMaxReplyLine)) return r;
    std::string all = first;
    // A multi-line reply: "ddd-" on the first line, up to a line that
    // begins with the same code and a blank.
    if (first.size() >= 4 && first[3] == '-') {
        for (std::size_t count = 0;; ++count) {
            // Bounds the lines after the first at 1000, so a server that never sends the closing
            // line cannot keep the loop going.
            if (count >= kMaxReplyLines) return VekError("Protocol line too long", nullptr);
            std::string line;
            if (VekMsg* r = reader_.readLine(line, kMaxReplyLine)) return r;
            all += line;
            if (line.size() >= 4 && line.compare(0, 3, first, 0, 3) == 0 && line[3] == ' ') break;
        }
    }
    // Handed out before the code is judged, so a caller can quote a refused reply. When reading
    // fails it stays untouched, which is how login() and VekFTPFileExists() tell the two cases
    // apart.
    if (textOut) *textOut = all;
    VekMsg* result = nullptr;
    if (!hasCode(codes, first)) result = VekErrorText("Server returned: %1\n", {all.c_str()});
    if (marker && *marker) {
        std::size_t begin = 0;
        while (begin < all.size()) {
            std::size_t end = all.find('\n', begin);
            if (end == std::string::npos) end = all.size();
            std::string line = stripLineEnd(all.substr(begin, end - begin));
            if (line.find(marker) != std::string::npos) {
                result = VekErrorText("%1", {line.c_str()});
                break;
            }
            begin = end + 1;
        }
    }
    return result;
}

VekMsg* VekFtpSession::login(const VekFtpUrl& url) {
    if (VekMsg* r = openTcpConnection(url.host.c_str(), url.port.c_str(), control_, 0)) {
        delete control_;
        control_ = nullptr;
        return r;
    }
    control_->setTimeout(kControlTimeout);
    reader_.attach(control_);
    // The order is strict: greeting, USER, PASS, then PASV, each sent only after the expected code
    // for the step before. PASV comes last because the port it yields serves this session's data
    // connection.
    if (VekMsg* r = reply("220")) return r;
    if (VekMsg* r = command("USER " + url.user)) return r;
    if (VekMsg* r = reply("331")) return r;
    if (VekMsg* r = command("PASS " + url.password)) return r;
    if (VekMsg* r = reply("230")) return r;
    if (VekMsg* r = command("PASV")) return r;

    VekString text;
    if (VekMsg* r = reply("227", nullptr, &text)) {
        if (text.empty()) return r;  // no whole reply came
        return VekErrorText("%1", {text.c_str()});
    }
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port is p1 x 256
    // + p2; the address is ignored, data goes to the name's host.
    VekString reply227 = stripLineEnd(text);
    std::size_t close = reply227.rfind(')');
    std::string_view numbers(reply227.data(), close == std::string::npos ? reply227.size() : close);
    std::size_t lowComma = numbers.rfind(',');
    // For "(10,0,0,5,195,80)" the last two commas enclose 195 and precede 80, giving 195 * 256 +
    // 80 = 50000. A comma at 0 is excluded because 0 - 1 would wrap and make rfind search the
    // whole text again.
    std::size_t highComma =
        lowComma == std::string_view::npos || lowComma == 0 ? std::string_view::npos : numbers.rfind(',', lowComma - 1);
    if (highComma == std::string_view::npos) return VekErrorText("%1", {reply227.c_str()});
    auto byteAt = [&](std::size_t from, std::size_t to, long& v) {
        std::string_view s = numbers.substr(from, to - from);
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        if (s.empty() || s.size() > 3) return false;
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        }
        v = vkLeadingNumber(s);
        return v >= 0 && v <= 255;
    };
    long high = 0, low = 0;
    if (!byteAt(highComma + 1, lowComma, high) || !byteAt(lowComma + 1, numbers.size(), low) ||
        high * 256 + low == 0) {
        return VekErrorText("%1", {reply227.c_str()});
    }
    dataPort_ = static_cast<uint16_t>(high * 256 + low);
    return nullptr;
}

VekMsg* VekFtpSession::openData(const VekFtpUrl& url, VekSocket*& data) {
    VekMsg* r = openTcpConnection(url.host.c_str(), decimal(static_cast<unsigned>(dataPort_)).c_str(), data, 0);
    if (r) {
        delete data;
        data = nullptr;
    }
    return r;
}

void VekFtpSession::quit() {
    // The reply to QUIT is not waited for, and a connection that is no longer good is left alone.
    if (control_ && control_->good()) (void)command("QUIT ");
}

// ---- VekFTPIO ------------------------------------------------------------------

VekFTPIO::VekFTPIO(VekMsg*& result, const char* url, int write) {
    result = open(url ? url : "", write);
}

VekFTPIO::~VekFTPIO() {
    // A destructor cannot return the outcome of an upload, so a failure to finish it becomes a
    // warning.
    if (VekMsg* r = finish()) VekReportWarning(r);
    if (cacheShare_) {
        if (VekDocumentCache* cache = VekDocumentCache::ftp(false)) cache->release(key_);
    }
    delete data_;
    delete session_;
}

VekString VekFTPIO::name() { return "ftp://" + host_ + ":" + port_ + "/" + path_; }

VekMsg* VekFTPIO::open(const char* urlText, int write) {
    VekDocumentCache* cache = VekDocumentCache::ftp();
    VekString url(urlText);
    if (url.compare(0, 2, "//") != 0) return VekError(kVekErrRemoteBadUrl, nullptr);
    VekFtpUrl u;
    if (VekMsg* r = parseFtpUrl(url, u)) return r;
    host_ = u.host;
    port_ = u.port;
    path_ = u.path;
    // The login is a separate part of the key because the shown URL has it redacted; without it,
    // documents fetched under different logins could be mixed up.
    key_ = VekCacheKey{u.shownUrl, u.userInfo};

    VekRemoteDocument* cached = nullptr;
    if (!write && cache && cache->lookup(key_, cached)) {
        hold(cached);
        cacheShare_ = true;
        return nullptr;
    }

    VekFtpSession* session = new (std::nothrow) VekFtpSession();
    if (!session) return VekError(kVekErrOutOfMemory, nullptr);
    VekSocket* data = nullptr;
    // Frees what open() has made so far; usable until the pointers are handed to members or
    // deleted.
    auto fail = [&](VekMsg* r) {
        delete data;
        delete session;
        return r;
    };
    if (VekMsg* r = session->login(u)) return fail(r);

    VekString command;
    // An empty path lists the login directory, and "pub/" becomes "NLST pub", as does "pub" with
    // type d. Other paths, such as "pub/a.txt", set the transfer type first and then use RETR or
    // STOR.
    if (u.path.empty()) {
        command = "NLST";
    } else if (u.path.back() == '/' || u.type == 'd') {
        VekString dir = u.path;
        if (dir.back() == '/') dir.pop_back();
        command = "NLST " + dir;
    } else {
        if (VekMsg* r = session->command(VekString("TYPE ") + u.type)) return fail(r);
        if (VekMsg* r = session->reply("200")) return fail(r);
        command = (write ? "STOR " : "RETR ") + u.path;
    }
    if (VekMsg* r = session->command(command)) return fail(r);
    // Connecting has to come before the 150 is read, because a server in passive mode may hold
    // that reply back until the client connects.
    if (VekMsg* r = session->openData(u, data)) return fail(r);
    if (VekMsg* r = session->reply("150")) return fail(r);

    if (write) {
        data_ = data;
        session_ = session;
        return nullptr;
    }

    const VekString shown = "ftp:" + u.shownUrl;
    VekDownload download;
    while (data->good()) {
        VekMsg* r = download.readFrom(data, shown.c_str());
        if (r) {
            // Closing the data connection is how the server marks the end of the document, so this
            // error is the normal way out of the loop.
            if (r->errorCode() != kVekErrEndOfFile) return fail(r);
            break;
        }
    }
    delete data;
    // fail() deletes data as well, so it must not find the old pointer here.
    data = nullptr;
    // The server confirms the transfer only once it has sent everything; a
    // transfer it aborted is a failure, not a shorter document.
    if (VekMsg* r = session->reply("226 250")) return fail(r);
    session->quit();
    delete session;

    VekRemoteDocument* doc = download.release();
    if (!doc) return VekError(kVekErrOutOfMemory, nullptr);
    // Counts this file as a user before hold(), just as lookup() does for a cached document.
    doc->addReference();
    hold(doc);
    // When the cache does not take the document, the file keeps it alone and the destructor has no
    // holder to release.
    if (cache && cache->store(key_, doc)) cacheShare_ = true;
    return nullptr;
}

VekMsg* VekFTPIO::setLength(const VekFileOffset& length) {
    if (!session_) return VekError(kVekErrRemoteNoSetLength, nullptr);
    int32_t n = static_cast<int32_t>(length);
    if (VekMsg* r = session_->command("ALLO " + decimal(static_cast<long>(n)))) return r;
    return session_->reply("200 202 250");
}

// The offset is ignored: bytes go out in the order of the calls, so a caller has to write from
// start to end.
VekMsg* VekFTPIO::write(const VekFileOffset&, const void* buffer, unsigned long n, long& count) {
    count = 0;
    if (!data_) return VekError(kVekErrRemoteNoWrite, nullptr);
    return data_->write(buffer, static_cast<long>(n), count);
}

VekMsg* VekFTPIO::finish() {
    // Nothing is left to do for a reading file or on a second call, since session_ is cleared
    // below.
    if (!session_) return nullptr;
    // Closing the data connection ends the upload; the server then says
    // whether it stored the file.
    delete data_;
    data_ = nullptr;
    VekMsg* result = session_->reply("226 250");
    session_->quit();
    delete session_;
    session_ = nullptr;
    return result;
}

// ---- Routines of the dispatch ---------------------------------------------------

namespace {

[[nodiscard]] VekMsg* parseName(const char* name, VekFtpUrl& u) {
    VekString url(name ? name : "");
    if (url.compare(0, 2, "//") != 0) return VekError(kVekErrRemoteBadUrl, nullptr);
    return parseFtpUrl(url, u);
}

}  // namespace

VekMsg* VekFTPFileRemove(const char* name) {
    VekFtpUrl u;
    if (VekMsg* r = parseName(name, u)) return r;
    VekFtpSession session;
    if (VekMsg* r = session.login(u)) return r;
    if (VekMsg* r = session.command("DELE " + u.path)) return r;
    return session.reply("250");
}

VekMsg* VekFTPFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB) {
    VekFtpUrl u;
    if (VekMsg* r = parseName(name, u)) return r;
    {
        // The server must take the size (ALLO goes before the STOR it is
        // for: during a transfer a server need not answer it) and the name.
        VekFtpSession session;
        if (VekMsg* r = session.login(u)) return r;
        if (sizeKB != 0) {
            VekMsg* r = session.command("ALLO " + decimal(static_cast<long>(static_cast<int32_t>(sizeKB * 1024))));
            if (!r) r = session.reply("200 202 250");
            if (r) return r;
        }
        // An empty upload: closing data without sending a byte lets the server create the file,
        // and a refused name shows up in the reply to STOR.
        VekSocket* data = nullptr;
        if (VekMsg* r = session.openData(u, data)) return r;
        VekMsg* r = session.command("STOR " + u.path);
        if (!r) r = session.reply("150");
        delete data;
        if (r) return r;
    }
    VekMsg* result = nullptr;
    // The real upload logs in again to get a data port of its own.
    VekFTPIO* made = new (std::nothrow) VekFTPIO(result, name, 1);
    if (!made) return VekError(kVekErrOutOfMemory, nullptr);
    if (result) {
        delete made;
        file = nullptr;
        return result;
    }
    file = made;
    return nullptr;
}

VekMsg* VekFTPFileRename(const char* from, const char* to) {
    VekFtpUrl u, v;
    if (VekMsg* r = parseName(from, u)) return r;
    if (VekMsg* r = parseName(to, v)) return r;
    // RNFR and RNTO run as a pair in one session, so both names need the same host and port,
    // compared as written. The login is taken from the first name; the one in the second is
    // ignored.
    if (u.host != v.host || u.port != v.port) {
        return VekErrorText("VekFTPFileRename: %1 and %2 are not on the same server",
                            {("ftp:" + u.shownUrl).c_str(), ("ftp:" + v.shownUrl).c_str()});
    }
    VekFtpSession session;
    if (VekMsg* r = session.login(u)) return r;
    if (VekMsg* r = session.command("RNFR " + u.path)) return r;
    if (VekMsg* r = session.reply("350")) return r;
    if (VekMsg* r = session.command("RNTO " + v.path)) return r;
    return session.reply("250");
}

VekMsg* VekFTPFileExists(const char* name) {
    VekFtpUrl u;
    VekMsg* r = parseName(name, u);
    VekFtpSession session;
    if (!r) r = session.login(u);
    if (!r) r = session.command("STAT " + u.path);
    if (!r) {
        // The text decides, not the code alone: a server may answer STAT with 211 even for a
        // missing file, so "not found" counts as a failure, and so does a reply without "211 " in
        // it.
        VekString text;
        VekMsg* read = session.reply("211", nullptr, &text);
        if (text.empty()) {
            r = read;  // no whole reply came
        } else if (text.find("not found") != std::string::npos || text.find("211 ") == std::string::npos) {
            r = VekErrorText("%1", {text.c_str()});
        }
    }
    if (r) VekReportWarning(r);
    return r;
}
