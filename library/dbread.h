// The read path of a database: every C call that reads a database's page
// stores reads one committed state of all of them, whole, through a
// QelDbRead held for the length of the call.
//
//   QelDbRead read(db);                    // the state the call reads
//   if (!read.entered()) return failure;   // reported
//   ... read the inverted file, the location and name files, records ...
//                                          // left when read goes
//
// Which state: a QelDbRead(db) reads the state the current search result's
// hits came from while there is a current result that holds one, so that a
// document, its keys, its lines' highlights and the hits all come from the
// same state; otherwise, and with kLatest (a search), the latest committed
// state. QelDbRead(db, state) reads a state held elsewhere: the current
// document's and the reference view's (held while they are open, so their
// line calls read where the document came from), a result handle's.
// Inside an update transaction, or inside another QelDbRead of the same
// database, a QelDbRead reads what that transaction reads and changes
// nothing.
//
// Cost: the stores' start and end (reading the main store's header for the
// latest state, nothing for a held state that is the one loaded); the file
// objects start and end only when the state is not the one they read last.
//
// Holding a state: hold() pins the state read, for all stores, until the
// last copy of the returned pointer goes; a search result keeps one while
// it is current or a client holds a handle of it. No writer, in any
// process, reuses what a held state reaches (storage/readertable.h): the
// files grow by what is committed meanwhile, and stop growing once the
// state is let go. A state held across a close of the database reads
// nothing more (the next read after a new open reads the latest state).
//
// A database of several stores is entered store by store in table order;
// when a commit was under way meanwhile (the main store's header names a
// ready pending state, or its sequence moved), the stores are left and
// entered again, and after about two seconds of that the read fails with
// 0x5EA03 ("busy, try again"). A database of one store is entered at once.
#ifndef QEL_LIBRARY_DBREAD_H
#define QEL_LIBRARY_DBREAD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/pagemanager.h"

class iDB;

// Result numbers of the read path.
enum : int32_t {
    kDbReadBusy = 0x5EA03,  // %1 the database name: a commit kept the stores from one state
};

// One committed state of every store of a database, pinned while it lives.
class QelDbState {
public:
    QelDbState(const QelDbState&) = delete;
    QelDbState& operator=(const QelDbState&) = delete;
    // Unpins the state in every store (when the stores are still the ones
    // it was read from).
    ~QelDbState();
    const std::vector<QelStateMark>& marks() const { return marks_; }
    // Whether the database is still open on the stores this state is of.
    bool current() const;

private:
    friend class iDB;
    QelDbState(iDB* db, std::vector<QelStateMark> marks);
    iDB* db_;
    uint64_t generation_;
    std::weak_ptr<char> alive_;
    std::vector<QelStateMark> marks_;
};
using QelDbStatePtr = std::shared_ptr<QelDbState>;

// The state a search result holds (null for none).
class QelHistoryResult;
QelDbStatePtr qelResultState(const QelHistoryResult* result);

class QelDbRead {
public:
    enum Which { kCallState, kLatest };
    explicit QelDbRead(iDB* db, Which which = kCallState);
    // A held state; null or one of an earlier open: as kCallState.
    QelDbRead(iDB* db, const QelDbStatePtr& state);
    ~QelDbRead();
    QelDbRead(const QelDbRead&) = delete;
    QelDbRead& operator=(const QelDbRead&) = delete;

    // Whether the state was entered (also for a closed database, which has
    // nothing to read); a failure was reported.
    bool entered() const { return entered_; }
    // The state read, held for as long as the pointer lives; null inside
    // an update transaction (its state is not committed) and when not
    // entered.
    QelDbStatePtr hold();

private:
    void enter(const QelDbState* state);
    iDB* db_;
    bool entered_ = false;
    bool own_ = false;  // this object started the read transaction
};

#endif
