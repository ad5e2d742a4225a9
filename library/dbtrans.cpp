// Transactions of a database: start over every store and file, the two
// phases of commit, abort, and deleting a database's files.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/recordindexing.h"
#include "engine/termlists.h"
#include "language/langsysio.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/librarymessages.h"
#include "library/searchresults.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"

namespace {

VekString systemText(long n, const char* a1, const char* a2 = nullptr, const char* a3 = nullptr) {
    const char* args[10] = {a1, a2, a3, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

bool exists(const VekString& name) {
    VekMsg* m = VekFileExists(name.c_str());
    vkIgnore(m);  // absence is the answer
    return m == nullptr;
}

}  // namespace

int iDB::startFiles(long mode, const QelDbState* at) {
    const int code = mode == 0 ? startStoresAt(at) : startStores(mode);
    if (code != 1) return code;
    return startFileObjects(mode);
}

int iDB::startFileObjects(long mode) {
    // The file objects hold what they read of another state: they read
    // again. (For an update the state read is the committed one it starts
    // from.)
    const std::vector<QelStateMark> marks = storeMarks();
    const int reload = marks != loaded_ ? 1 : 0;
    loaded_ = marks;
    if (QelPageManager* pm = mainStore(); pm && pm->state()) changeStamp_ = pm->state()->commitTime;
    const int m = mode == 0 ? 0 : 1;
    bool ok = true;
    if (inverted_) {
        if (VekMsg* r = inverted_->start(m, reload)) {
            VekReportTrouble(r);
            ok = false;
        }
    }
    if (ok && location_ && !location_->start(m, reload)) ok = false;
    for (int i = 0; ok && i < 3; ++i)
        if (names_[i] && !names_[i]->start(m, reload)) ok = false;
    if (ok && location_ && !startTermLists(m, reload)) ok = false;
    if (!ok) {
        abortTransaction();
        return kStartFailed;
    }
    if (schema_) schema_->start(m);
    return kStarted;
}

bool iDB::startTermLists(int mode, int reload) {
    VekMsg* m = nullptr;
    if (!termLists_ && QelTermListFile::existsIn(mainStore())) {
        // Made meanwhile by another process's update.
        termLists_ = QelTermListFile::open(mainStore(), termListCache_, state_ == kUpdate ? 1 : 0, &m);
        reload = 0;
    } else if (!termLists_ && mode == 1 && !makeNoTermLists) {
        // An update of a database made before term lists were kept: the
        // documents it indexes get theirs.
        termLists_ = QelTermListFile::create(mainStore(), termListSizes_[0], termListSizes_[1], termListCache_, &m);
        termListsMade_ = termLists_ != nullptr;
        reload = 0;
    }
    if (!m && termLists_) m = termLists_->start(mode, reload);
    if (!m) return true;
    VekReportTrouble(m);
    return false;
}

std::vector<QelStateMark> iDB::storeMarks() const {
    std::vector<QelStateMark> marks;
    marks.reserve(stores_.size());
    for (const QelPageManager* pm : stores_) marks.push_back(pm->loadedMark());
    return marks;
}

void iDB::noteLoadedState() {
    loaded_ = storeMarks();
    if (QelPageManager* pm = mainStore(); pm && pm->state()) changeStamp_ = pm->state()->commitTime;
}

int iDB::startTransaction(long mode) {
    QelErrorHandler* eh = errHandler();
    if (mode == 1 && state_ == kReadOnly) {
        eh->internal(kQelMsgSearchNoTransaction, {path()});
        return kStartFailed;
    }
    if (state_ == kClosed || !mainStore()) {
        eh->internal(kQelMsgDbTransactionNotStarted, {path()});
        return kStartFailed;
    }
    if (inTransaction()) {
        eh->internal(kQelMsgDbTransactionOpen, {name()});
        eh->warning("%s", systemText(34, name()).c_str());
        return kStartFailed;
    }
    // File maintenance tells one transaction's keys from another's by this.
    ++updateGeneration_;
    const int code = startFiles(mode == 1 ? 1 : 0);
    if (code != kStarted) {
        eh->internal(kQelMsgDbTransactionNotStarted, {path()});
        return code;
    }
    if (mode == 1 && !makeRecordIndexing()) {
        eh->internal(kQelMsgDbTransactionNotStarted, {path()});
        abortTransaction();
        return kStartFailed;
    }
    return kStarted;
}

// Writes every posting the update's indexer holds into the inverted file.
// The indexer processes once: a second flush finds nothing to write.
int iDB::flushIndexer() {
    QelBufferedIndexer* ix = inUpdateTransaction() ? indexer() : nullptr;
    if (!ix) return 1;
    if (VekMsg* m = ix->process()) {
        VekReportTrouble(m);
        return 0;
    }
    return 1;
}

int iDB::prepareCommit() {
    VekMsg* m = nullptr;
    bool ok = true;
    const bool update = inUpdateTransaction() != 0;
    // An update never commits registrations without their postings: an
    // indexer that failed refuses the commit, and what it still buffers is
    // written before the inverted file is readied.
    if (update && indexer()) {
        if (indexer()->failed()) {
            m = VekErrorArgs(kDbIndexerFailedCommit, {name()});
            ok = false;
        } else if (!flushIndexer()) {
            ok = false;
        }
    }
    if (ok && inverted_ && (inverted_->transactionMode() != 3 || created_)) {
        m = inverted_->commit();
        ok = m == nullptr;
    }
    QelRecordContainerFile* files[4] = {names_[0], names_[1], names_[2], location_};
    for (int i = 0; ok && i < 4; ++i)
        if (files[i] && (files[i]->inTransaction() || created_) && !files[i]->ready()) ok = false;
    if (ok && termLists_) {
        m = termLists_->ready();
        ok = m == nullptr;
    }
    if (ok && update && lsToStore_ && lsPages_) {
        m = lsPages_->store();
        ok = m == nullptr;
    }
    if (ok && schema_) {
        m = schema_->save();
        ok = m == nullptr;
    }
    if (ok && readyStores() <= 0) ok = false;
    if (ok) return 1;
    if (m) VekReportTrouble(m);
    errHandler()->internal(kQelMsgDbCommitNotReady, {path()});
    return 0;
}

int iDB::commitTransaction() {
    const bool update = inUpdateTransaction() != 0;
    const int result = commitStores();
    if (!result) errHandler()->internal(kQelMsgDbStoresNotCommitted, {path()});
    if (update && result) {
        // The file objects hold the state just committed.
        noteLoadedState();
        lsToStore_ = false;
        created_ = false;
    }
    dropRecordIndexing();
    if (schema_) schema_->commit();
    if (result) termListsMade_ = false;
    return result;
}

int iDB::abortTransaction() {
    if (!inTransaction()) {
        errHandler()->internal(kQelMsgDbNoTransactionToAbort, {path()});
        return 1;
    }
    if (inUpdateTransaction()) {
        changeStamp_ = 0;
        // What the file objects held was the aborted update's.
        loaded_.clear();
    }
    int result = abortStores() & 1;
    VekMsg* m = nullptr;
    if (result && inverted_) {
        m = inverted_->abort();
        if (m) result = 0;
    }
    QelRecordContainerFile* files[4] = {location_, names_[0], names_[1], names_[2]};
    for (int i = 0; result && i < 4; ++i)
        if (files[i] && files[i]->inTransaction()) files[i]->abort();
    if (termLists_) {
        // Lists this transaction made go with it.
        VekMsg* a = termLists_->abort();
        if (termListsMade_) {
            vkIgnore(a);  // their B-tree is gone with the transaction
            delete termLists_;
            termLists_ = nullptr;
            termListsMade_ = false;
        } else if (a) {
            VekReportTrouble(a);
            result = 0;
        }
    }
    if (result && schema_) schema_->abort();
    if (m) VekReportTrouble(m);
    if (!result) errHandler()->internal(kQelMsgDbRollbackIncomplete, {path()});
    // What the indexer still buffers goes with it.
    dropRecordIndexing();
    return result;
}

int iDB::transactionCounters(int32_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = 0;
    QelBufferedIndexer* ix = inUpdateTransaction() ? indexer() : nullptr;
    if (!ix) return 1;
    const long counts[4] = {ix->wordsAdded(), ix->wordsRemoved(), ix->recordsAdded(), ix->recordsRemoved()};
    for (int i = 0; i < 4; ++i)
        out[i] = counts[i] > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counts[i]);
    return 1;
}

int iDB::deleteIndexFiles() {
    VekString mainFile = fileName(vkstring(25));
    searchPath();
    if (!mainStore() && !openStore(mainFile.c_str(), 1)) {
        VekReportWarning(VekErrorArgs(kDbNoStore, {mainFile.c_str()}));
        return 0;
    }
    QelSchemaElt settings;
    if (VekMsg* m = readSettings(settings)) {
        VekReportWarning(m);
        return 0;
    }
    std::vector<std::string> files;
    if (VekMsg* m = indexFileNames(settings, files)) {
        VekReportWarning(m);
        return 0;
    }
    releaseFiles();
    closeStores();
    for (const std::string& f : files) {
        if (!exists(VekString(f))) continue;  // never made: nothing to delete
        if (VekMsg* m = VekFileRemove(f.c_str())) {
            VekReportWarning(m);
            return 0;
        }
        QelReaderTable::removeBeside(f.c_str());
    }
    if (exists(mainFile) && ::unlink(mainFile.c_str()) != 0) {
        const int e = errno;
        const std::string num = std::to_string(e);
        errHandler()->warning("%s", systemText(39, mainFile.c_str(), std::strerror(e), num.c_str()).c_str());
        return 0;
    }
    QelReaderTable::removeBeside(mainFile.c_str());
    // The lock file of this database goes with it when no live writer holds it.
    const bool remove = lockFileHeldElsewhere() == 0 || lockHandle_ >= 0;
    reset();
    if (remove && exists(lockFileName())) vkIgnore(VekFileRemove(lockFileName().c_str()));
    return 1;
}
