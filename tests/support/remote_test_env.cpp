#include "support/remote_test_env.h"

#include <cstdlib>

#include "foundation/files/remote/documentcache.h"
#include "foundation/files/remote/newsio.h"
#include "foundation/files/remote/urlcache.h"
#include "foundation/files/remote/veksocket.h"

namespace {
long gNow = 1000000;
const char* const kVariables[] = {"VEK_NSAGENT_NAME",        "VEK_NSFROM_NAME",
                                  "VEK_URL_CACHE_SIZE",      "VEK_GET_HTTP_STATUSLINE",
                                  "VEK_NO_STRIP_HTTP_HEADER", "VEK_REMOTE_SEND_LOGIN",
                                  "VEK_REMOTE_MAX_SIZE",     "NNTPSERVER"};

void reset() {
    for (const char* v : kVariables) unsetenv(v);
    VekUrlCache::TEST_reset();
    VekDocumentCache::TEST_reset();
    vkCloseNewsConnection();
    gNow = 1000000;
    VekUrlCache::setClock(&RemoteTestEnv::now);
    vkSetTcpResolver(nullptr);
    vkSetTcpDefaultTimeout(60);
}
}  // namespace

RemoteTestEnv::RemoteTestEnv() { reset(); }

RemoteTestEnv::~RemoteTestEnv() {
    reset();
    VekUrlCache::setClock(nullptr);
}

void RemoteTestEnv::setNow(long seconds) { gNow = seconds; }

long RemoteTestEnv::now() { return gNow; }

std::string chainText(VekMsg* msg) { return VekResultMessage(msg, "", " | ", ""); }

bool chainHasCode(VekMsg* msg, long code) {
    for (VekMsg* m = msg; m; m = m->previous()) {
        if (m->errorCode() == code) return true;
        if (m->previous() == msg) break;
    }
    return false;
}
