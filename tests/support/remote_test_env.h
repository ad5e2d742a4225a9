// RemoteTestEnv: puts the process-wide state of the remote files back to
// the start for one test: the URL and document caches, the news server
// connection, the cache clock, the resolver, the default time-out, and the
// environment variables the remote files read.
#ifndef QEL_TESTS_SUPPORT_REMOTE_TEST_ENV_H
#define QEL_TESTS_SUPPORT_REMOTE_TEST_ENV_H

#include <string>

#include "qel/vekerror.h"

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

// The whole chain of a result as one text ("" for null).
std::string chainText(VekMsg* msg);
// Whether some result in the chain has this number.
bool chainHasCode(VekMsg* msg, long code);

#endif
