// The read path of a database (library/dbread.h): read transactions of one
// committed state of every store, the states results hold, and QelDbRead.
#include "library/dbread.h"

#include <chrono>
#include <thread>

#include "engine/historyresult.h"
#include "library/database.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/vekerror.h"

// ---- QelDbState ------------------------------------------------------------------------------

QelDbState::QelDbState(iDB* db, std::vector<QelStateMark> marks)
    : db_(db), generation_(db->openGeneration()), alive_(db->aliveToken()), marks_(std::move(marks)) {}

bool QelDbState::current() const {
    return !alive_.expired() && db_->openGeneration() == generation_ && db_->storeCount() == static_cast<int>(marks_.size());
}

QelDbState::~QelDbState() {
    if (!current()) return;
    for (size_t i = 0; i < marks_.size(); ++i) db_->store(static_cast<int>(i))->unpin(marks_[i]);
}

// ---- The database's side -----------------------------------------------------------------------

int iDB::startStoresAt(const QelDbState* at) {
    if (stores_.empty()) return kStartFailed;
    auto endStarted = [this](size_t n) {
        for (size_t i = 0; i < n; ++i) vkIgnore(stores_[i]->commit());  // ending a read cannot fail
    };
    if (at && at->current()) {
        for (size_t i = 0; i < stores_.size(); ++i) {
            if (stores_[i]->startAt(at->marks()[i]) != 1) {
                endStarted(i);
                errHandler()->internal(kQelMsgDbReadNotStarted, {name()});
                return kStartFailed;
            }
        }
        return kStarted;
    }
    // The latest committed state. The stores commit one after the other,
    // the main one last: when the main store's header still names the state
    // entered and no ready state waits there, no other store moved on
    // meanwhile.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    std::chrono::microseconds pause(200);
    for (;;) {
        for (size_t i = 0; i < stores_.size(); ++i) {
            if (stores_[i]->start(0) != 1) {
                endStarted(i);
                errHandler()->internal(kQelMsgDbReadNotStarted, {name()});
                return kStartFailed;
            }
        }
        if (stores_.size() == 1) return kStarted;
        uint32_t sequence = 0;
        const int underWay = mainStore()->commitUnderWay(sequence);
        if (underWay == 0 && sequence == mainStore()->loadedMark().sequence) return kStarted;
        endStarted(stores_.size());
        if (underWay < 0) {
            errHandler()->internal(kQelMsgDbReadNotStarted, {name()});
            return kStartFailed;
        }
        if (Clock::now() > deadline) {
            VekReportWarning(VekErrorArgs(kDbReadBusy, {name()}));
            return kStartBusy;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

int iDB::beginRead(const QelDbState* state) {
    if (state_ == kClosed || !mainStore()) return kStartFailed;
    if (inTransaction()) {
        errHandler()->internal(kQelMsgDbTransactionOpen, {name()});
        return kStartFailed;
    }
    // The stores first: when they hold the state the file objects read
    // last, those have nothing to read again and are left as they are (a
    // read call then costs the stores' start and end only).
    const int code = startStoresAt(state);
    if (code != kStarted) return code;
    lightRead_ = loaded_.size() == stores_.size();
    for (size_t i = 0; lightRead_ && i < stores_.size(); ++i) lightRead_ = stores_[i]->loadedMark() == loaded_[i];
    if (lightRead_) return kStarted;
    return startFileObjects(0);
}

void iDB::endRead() {
    if (lightRead_) {
        lightRead_ = false;
        for (QelPageManager* pm : stores_)
            if (pm->nestingCount() > 0) vkIgnore(pm->commit());  // ending a read cannot fail
        return;
    }
    // A read transaction changes nothing: its end cannot lose work.
    if (!prepareCommit() || commitTransaction() <= 0) vkIgnore(nullptr);
}

QelDbStatePtr iDB::holdReadState() {
    QelPageManager* main = mainStore();
    if (!main || main->nestingCount() < 1 || main->transactionKind() != 0) return nullptr;
    std::vector<QelStateMark> marks;
    marks.reserve(stores_.size());
    for (QelPageManager* pm : stores_) marks.push_back(pm->pin());
    return QelDbStatePtr(new QelDbState(this, std::move(marks)));
}

QelDbStatePtr qelResultState(const QelHistoryResult* result) {
    return result ? std::static_pointer_cast<QelDbState>(result->heldState()) : nullptr;
}

// ---- QelDbRead --------------------------------------------------------------------------------

namespace {

// The state a call reads: the current result's, while it holds one of this
// open.
const QelDbState* callState(iDB* db) {
    QelHistoryResult* r = db->currentResult();
    if (!r || !r->heldState()) return nullptr;
    auto* s = static_cast<const QelDbState*>(r->heldState().get());
    return s->current() ? s : nullptr;
}

}  // namespace

QelDbRead::QelDbRead(iDB* db, Which which) : db_(db) {
    // A closed database has nothing to read: the call finds no files.
    entered_ = true;
    if (!db_ || !db_->isOpen()) return;
    entered_ = false;
    enter(which == kCallState && !db_->inTransaction() ? callState(db_) : nullptr);
}

QelDbRead::QelDbRead(iDB* db, const QelDbStatePtr& state) : db_(db) {
    entered_ = true;
    if (!db_ || !db_->isOpen()) return;
    entered_ = false;
    const QelDbState* s = state && state->current() ? state.get() : nullptr;
    if (!s && !db_->inTransaction()) s = callState(db_);
    enter(s);
}

void QelDbRead::enter(const QelDbState* state) {
    // Inside an update, or another read: what that reads.
    if (db_->inTransaction()) {
        entered_ = true;
        return;
    }
    own_ = entered_ = db_->beginRead(state) == iDB::kStarted;
}

QelDbRead::~QelDbRead() {
    if (own_) db_->endRead();
}

QelDbStatePtr QelDbRead::hold() { return entered_ && db_ && db_->isOpen() ? db_->holdReadState() : nullptr; }
