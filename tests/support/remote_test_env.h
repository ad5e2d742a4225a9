// RemoteTestEnv: puts the process-wide state of the remote files back to
// the start for one test: the URL and document caches, the news server
// connection, the cache clock, the default time-out, and the environment
// variables the remote files read. While it lives, host names resolve only
// to the loopback range ("localhost", 127.x.y.z); any other host has no
// address.
#ifndef QEL_TESTS_SUPPORT_REMOTE_TEST_ENV_H
#define QEL_TESTS_SUPPORT_REMOTE_TEST_ENV_H

#include <memory>
#include <string>

#include "qel/vekerror.h"
#include "qel/vekfile.h"

class RemoteTestEnv {
public:
    RemoteTestEnv();
    ~RemoteTestEnv();
    RemoteTestEnv(const RemoteTestEnv&) = delete;
    RemoteTestEnv& operator=(const RemoteTestEnv&) = delete;

    // The URL cache's clock reads this value.
    static void setNow(long seconds);
    static long now();
};

// Makes a remote file of kind File over url (its constructor's arguments
// after the result and the name follow); null when the result is set.
template <class File, class... Rest>
std::unique_ptr<File> openRemote(const std::string& url, VekMsg*& result, Rest... rest) {
    auto f = std::make_unique<File>(result, url.c_str(), rest...);
    if (result) f.reset();
    return f;
}

// Every byte of an open file, read at once from offset 0 (test failures
// when its length or the read fails).
std::string wholeContent(VekAbsBinaryFile& f);

// The whole chain of a result as one text ("" for null).
std::string chainText(VekMsg* msg);
// Whether some result in the chain has this number.
bool chainHasCode(VekMsg* msg, long code);

#endif
