// Container names of records.
#include "records/containers.h"

#include <cstring>
#include <vector>

#include "qel/filename.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

// Decides whether a record's container name may be opened and turns it into a full file name. The
// check looks at the URL scheme and, for a remote one, at the installation's switch; resolving
// joins the name to the database's path. One measured name is kept per thread, between the file
// call and the record classes.
int qelRemoteContainersEnabled() {
    const char* s = vkstring(266);
    return s[0] == 'Y' || s[0] == 'y';
}

VekMsg* qelCheckContainer(const char* name) {
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    switch (vkUrlScheme(name ? name : "", &prefix, &handler)) {
    case kSchemeNews:
    case kSchemeHttp:
    case kSchemeGopher:
    case kSchemeFtp:
        if (!qelRemoteContainersEnabled()) return VekErrorArgs(kQelRemoteContainer, {name});
        return nullptr;
    default:
        return nullptr;
    }
}

int qelResolveContainer(void* db, const char* name, std::string& resolved) {
    QelRecordDatabase* d = qelRecordDatabase(db);
    if (!d || !name || !*name) return 0;
    const char* base = d->recordDbPath();
    if (!base) base = "";
    std::vector<char> out(std::strlen(base) + std::strlen(name) + 2);
    if (!vkAbsolFilNam(base, name, out.data())) return 0;
    resolved = out.data();
    return 1;
}

namespace {
thread_local std::string gMeasured;
}  // namespace

void qelSetMeasuredContainer(const std::string& resolved) { gMeasured = resolved; }

// Without the empty test, an empty name would match while nothing is measured.
bool qelIsMeasuredContainer(const std::string& resolved) { return !gMeasured.empty() && gMeasured == resolved; }
