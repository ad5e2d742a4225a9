// QelDbQueryList: the base of the lists a database hands out over a query
// or a word: the search result (kind 1) and the fuzzy word list (kind 3).
//
// Besides the error handler it carries the database the list belongs to
// (an opaque handle; null once the list no longer belongs to one), the kind
// code, and a cursor word and a flag word, both 0 at construction, whose
// meaning is the subclass's (the search result keeps its hit cursor and
// its keep flag there).
#ifndef QEL_ENGINE_DBQUERYLIST_H
#define QEL_ENGINE_DBQUERYLIST_H

#include <cstdint>

#include "qel/qelobject.h"
#include "qel/textbuffer.h"

class QelDbQueryList : public QelObject {
public:
    // Kind codes.
    static constexpr int32_t kSearchResult = 1;
    static constexpr int32_t kFuzzyWordList = 3;

    QelDbQueryList(QelErrorHandler* handler, void* database, int32_t kind)
        : QelObject(handler), database_(database), kind_(kind) {}
    QelDbQueryList(const QelDbQueryList&) = delete;
    QelDbQueryList& operator=(const QelDbQueryList&) = delete;

    // The list's text (the query, or the word) into out: the subclass says
    // what the answer means.
    virtual int getText(QelTextBuffer& out) = 0;
    // A new text: 1, or 0 when it cannot be taken.
    virtual int setText(const QelTextBuffer& text) = 0;
    // Writes the resident page of what the list holds back to its store.
    virtual int releasePages() = 0;
    // Drops what the list holds.
    virtual int clear() = 0;

    void* database() const { return database_; }
    void setDatabase(void* db) { database_ = db; }
    int32_t kind() const { return kind_; }
    void setKind(int32_t k) { kind_ = k; }

protected:
    int32_t cursorWord_ = 0;
    int32_t flagWord_ = 0;

private:
    void* database_;
    int32_t kind_;
};

#endif
