// Helpers shared by the remote files: the numbered results they give, the
// checks on texts that go into protocol lines, names shown without
// credentials, Base64, and the local identity sent to servers.
//
// Invariant: no text taken from a name reaches a protocol line when it
// holds a carriage return, a line feed or a NUL, and no password or user
// name reaches a message, a log or a cache key.
#ifndef QEL_FOUNDATION_FILES_REMOTE_REMOTEUTIL_H
#define QEL_FOUNDATION_FILES_REMOTE_REMOTEUTIL_H

#include <string_view>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

// Numbered results of the remote files (texts from the message files).
enum : int32_t {
    kVekErrRemoteNoSetLength = 45,   // setLength not possible on this file
    kVekErrRemoteNoModTime = 46,     // modificationTime not possible
    kVekErrRemoteNoWrite = 47,       // write not possible
    kVekErrRemoteReadOnly = 96,      // the kind cannot be opened for writing
    kVekErrRemoteBadUrl = 97,        // the name does not begin with "//"
    kVekErrRemoteNoRemove = 101,     // remove not supported by the kind
    kVekErrRemoteNoCreate = 102,     // create not supported by the kind
    kVekErrRemoteNoRename = 103,     // rename not supported by the kind
};

// Whether text may go into a protocol line: no CR, LF or NUL.
bool vkProtocolTextSafe(std::string_view text);
// The refusal of an unsafe text: "Invalid character in the %1 of %2"
// (what, the name shown without credentials, its control characters
// escaped as \r, \n or \xHH).
[[nodiscard]] VekMsg* vkUnsafeProtocolText(const char* what, const VekString& shownName);

// A name shown without its user information: the text of url from index
// begin to index at (the "@" that ends the user information) is replaced
// by "***". With at = npos, the user information is searched in the usual
// place: the last "@" before the first "/" after a leading "//".
VekString vkRedactUserInfo(const VekString& url, std::size_t at = std::string::npos);

// Standard Base64 (RFC 2045 alphabet, "=" padding).
VekString vkBase64Encode(std::string_view bytes);

// The identity "login@host" of this process, sent to servers only when
// the environment variable VEK_REMOTE_SEND_LOGIN starts with "Y" or "y":
// then used as the default FTP password and the HTTP From line. Empty
// when not asked for.
VekString vkRemoteLoginIdentity();

// Whether an environment variable is set (to any value, empty included).
bool vkEnvSet(const char* name);

// Case-insensitive comparison of the ASCII letters of the first
// prefix.size() bytes of text with prefix.
bool vkStartsWithNoCase(std::string_view text, std::string_view prefix);
std::size_t vkFindNoCase(std::string_view text, std::string_view what, std::size_t from = 0);

// Leading decimal number of text (after blanks), as the C runtime's atol.
long vkLeadingNumber(std::string_view text);

#endif
