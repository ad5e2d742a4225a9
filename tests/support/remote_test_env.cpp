/*
 * Resets the process-wide state of the remote files around a test and supplies helpers for reading
 * files and result chains. Construction and destruction share one reset routine, which clears
 * caches, connection and environment variables and installs a controllable clock and a
 * loopback-only resolver. The destructor then takes the clock and resolver out again.
 */
#include "support/remote_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "foundation/files/remote/documentcache.h"
#include "foundation/files/remote/newsio.h"
#include "foundation/files/remote/urlcache.h"
#include "foundation/files/remote/veksocket.h"

namespace {
// Static because the cache takes a plain function as its clock; each reset returns it to this
// starting value.
long gNow = 1000000;
const char* const kVariables[] = {"VEK_NSAGENT_NAME",        "VEK_NSFROM_NAME",
                                  "VEK_URL_CACHE_SIZE",      "VEK_GET_HTTP_STATUSLINE",
                                  "VEK_NO_STRIP_HTTP_HEADER", "VEK_REMOTE_SEND_LOGIN",
                                  "VEK_REMOTE_MAX_SIZE",     "NNTPSERVER"};

// The tests' resolver: names of this machine's loopback range resolve,
// every other name has no address, so a URL naming another host can never
// make a test reach outside the machine.
int loopbackOnly(const char* host, in_addr* address) {
    if (std::strcmp(host, "localhost") == 0) {
        address->s_addr = htonl(INADDR_LOOPBACK);
        return 1;
    }
    in_addr dotted{};
    if (inet_pton(AF_INET, host, &dotted) != 1 || (ntohl(dotted.s_addr) >> 24) != 127) return 0;
    *address = dotted;
    return 1;
}

void reset() {
    for (const char* v : kVariables) unsetenv(v);
    VekUrlCache::TEST_reset();
    VekDocumentCache::TEST_reset();
    vkCloseNewsConnection();
    gNow = 1000000;
    VekUrlCache::setClock(&RemoteTestEnv::now);
    vkSetTcpResolver(&loopbackOnly);
    vkSetTcpDefaultTimeout(60);
}
}  // namespace

RemoteTestEnv::RemoteTestEnv() { reset(); }

RemoteTestEnv::~RemoteTestEnv() {
    // This must come first, since reset() itself installs the test clock and resolver that the
    // next two lines remove.
    reset();
    VekUrlCache::setClock(nullptr);
    vkSetTcpResolver(nullptr);
}

void RemoteTestEnv::setNow(long seconds) { gNow = seconds; }

long RemoteTestEnv::now() { return gNow; }

std::string wholeContent(VekAbsBinaryFile& f) {
    VekFileOffset length;
    EXPECT_EQ(f.getLength(length), nullptr) << f.name();
    std::string s(static_cast<std::size_t>(length.asInt64()), '\0');
    long got = 0;
    EXPECT_EQ(f.read(VekFileOffset(0), s.data(), s.size(), got), nullptr) << f.name();
    return s;
}

std::string chainText(VekMsg* msg) { return VekResultMessage(msg, "", " | ", ""); }

bool chainHasCode(VekMsg* msg, long code) {
    for (VekMsg* m = msg; m; m = m->previous()) {
        if (m->errorCode() == code) return true;
        // Ends the walk when the chain leads back to its first result, so a circular chain cannot
        // loop forever.
        if (m->previous() == msg) break;
    }
    return false;
}
