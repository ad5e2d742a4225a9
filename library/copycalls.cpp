// The index copies: a database's index merged into a new database of its
// own, plain (the source's exact-size setting), archived (exact-size page
// stores) or un-archived (size classes). The new database is made with the
// source's creation settings (stem index, labels hidden, locale texts),
// committed empty, filled by the index merge in an update transaction and
// committed again; it is left closed and not listed (the client lists it
// with sAddDBL to use it). A copy that fails removes every file it made.
#include <cstring>
#include <string>

#include "foundation/cboundary.h"
#include "library/database.h"
#include "library/environment.h"
#include "library/indexmerge.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel25m.h"

namespace {

VekString systemText(long n, const char* a1, const char* a2) {
    const char* args[10] = {a1, a2, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

void failSource(sTRANSACTIONtag* t, int state) {
    t->code = 1001;
    t->state = state;
}

// mode 0 plain, 1 archive, 2 un-archive.
int copyIndex(sTRANSACTIONtag* t, const char* newPath, int mode) {
    iDB* source = t->db;
    QelErrorHandler* eh = source->errHandler();
    QelEnvironment* env = source->environment();
    iDB* copy = env ? addDatabaseToEnvironment(env, newPath, newPath, "", 0) : nullptr;
    if (!copy) {
        eh->severe("%s", vkstring(245));
        failSource(t, 0);
        return 0;
    }
    copy->setExactSizes(mode == 0 ? source->exactSizes() : mode == 1 ? 1 : 0);
    // Removes what the copy made and the handle; the source's handle fails
    // with the state given.
    auto discard = [&](long message, const char* argument, int state) {
        if (copy->inTransaction()) copy->abortTransaction();
        copy->deleteIndexFiles();
        eh->internal(message, {argument});
        delete copy;
        failSource(t, state);
        return 0;
    };
    QelSchemaElt settings;
    if (VekMsg* m = source->copySettings(settings)) {
        VekReportWarning(m);
        eh->internal(kQelMsgCopyNotCreated, {newPath});
        delete copy;
        failSource(t, 0);
        return 0;
    }
    if (!copy->create(settings, nullptr)) {
        // The creation has removed what it made.
        eh->internal(kQelMsgCopyNotCreated, {newPath});
        delete copy;
        failSource(t, 0);
        return 0;
    }
    if (!copy->prepareCommit() || copy->commitTransaction() < 1) return discard(1441, source->name(), 0);
    if (copy->startTransaction(1) != 1) {
        eh->internal(kQelMsgCopyUpdateNotStarted, {source->path(), newPath});
        copy->deleteIndexFiles();
        delete copy;
        failSource(t, 0);
        return 0;
    }
    sTRANSACTIONtag inner{copy, 1000, 0, 0};
    iDB* sources[1] = {source};
    if (!qelMergeInTransaction(&inner, sources, 1)) return discard(1442, source->name(), 2);
    if (!copy->prepareCommit() || copy->commitTransaction() < 1 || !copy->close())
        return discard(1441, source->name(), 0);
    const std::string store = std::string(source->path()) + vkstring(25);
    eh->warning("%s", systemText(208, newPath, store.c_str()).c_str());
    delete copy;
    return 1;
}

int copyCall(sTRANSACTIONtag* t, const char* newPath, int mode, const char* call) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!qelLiveTransaction(t, call)) return 0;
        if (!newPath || !*newPath) return 0;
        return copyIndex(t, newPath, mode);
    });
}

}  // namespace

extern "C" int sCopyIndexDB(sTRANSACTIONtag* t, const char* newPath) {
    return copyCall(t, newPath, 0, "sCopyIndexDB");
}

extern "C" int sArchiveCopyIndexDB(sTRANSACTIONtag* t, const char* newPath) {
    return copyCall(t, newPath, 1, "sArchiveCopyIndexDB");
}

extern "C" int sUnArchiveCopyIndexDB(sTRANSACTIONtag* t, const char* newPath) {
    return copyCall(t, newPath, 2, "sUnArchiveCopyIndexDB");
}
