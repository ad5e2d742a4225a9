// Document headers: the short text a client shows with a hit, read line by
// line. Each open database owns one provider, made from its header setting
// (a kind and a file name):
//   0 QelHeirDocHeader   the texts of the document's node path in a hierarchy
//   1 QelTitleDocHeader  the lines of the document's title view
//   2 QelKeysDocHeader   one line: the document's container key
//   3 QelFileDocHeader   one line: the record of a header file numbered like
//                        the document
// seek(d) starts the header of document d (seek(0) ends the current one);
// getLine then yields its lines until it answers -1. Every line is
// NUL-terminated within the caller's capacity, whatever the kind.
#ifndef QEL_LIBRARY_DOCHEADER_H
#define QEL_LIBRARY_DOCHEADER_H

#include <cstdint>

#include "qel/qelobject.h"

class iDB;
class QelDiskArray;
class QelTextLinesMixin;
class QelViewableMixin;
struct QelHeirHandle;

class QelDocHeader : public QelObject {
public:
    ~QelDocHeader() override = default;
    // 0 or more when a line was written (the title kind answers the line's
    // field number), -1 at the end or on failure.
    virtual long getLine(char* buffer, long capacity) = 0;
    // 1 on success, 0 on failure.
    virtual int seek(long document) = 0;
    // Whether the provider stays usable when the environment is
    // re-initialised (the process changed): 1 yes, 0 no.
    virtual int reopen() { return 1; }
    virtual long currentDocument() const { return document_; }
    iDB* database() const { return db_; }

protected:
    QelDocHeader(QelErrorHandler* handler, iDB* db) : QelObject(handler), db_(db) {}
    int32_t document_ = 0;
    iDB* db_;
};

class QelHeirDocHeader : public QelDocHeader {
public:
    // file: the hierarchy file, already resolved.
    QelHeirDocHeader(QelErrorHandler* handler, iDB* db, const char* file);
    ~QelHeirDocHeader() override;
    long getLine(char* buffer, long capacity) override;
    int seek(long document) override;
    int reopen() override { return 0; }

private:
    QelHeirHandle* handle_ = nullptr;
    int16_t nextLevel_ = 0;
};

class QelTitleDocHeader : public QelDocHeader {
public:
    QelTitleDocHeader(QelErrorHandler* handler, iDB* db);
    ~QelTitleDocHeader() override;
    long getLine(char* buffer, long capacity) override;
    int seek(long document) override;

private:
    void release();
    QelViewableMixin* view_ = nullptr;
    QelTextLinesMixin* lines_ = nullptr;
};

class QelKeysDocHeader : public QelDocHeader {
public:
    QelKeysDocHeader(QelErrorHandler* handler, iDB* db) : QelDocHeader(handler, db) {}
    long getLine(char* buffer, long capacity) override;
    int seek(long document) override;

private:
    bool done_ = false;
};

class QelFileDocHeader : public QelDocHeader {
public:
    // file: the header file, already resolved.
    QelFileDocHeader(QelErrorHandler* handler, iDB* db, const char* file);
    ~QelFileDocHeader() override;
    long getLine(char* buffer, long capacity) override;
    int seek(long document) override;
    int reopen() override { return 0; }

private:
    QelDiskArray* file_ = nullptr;
    bool done_ = false;
};

// A new provider of the kind, or null: an unknown kind reports message 90
// with the kind. file is resolved inside the database's folder (kinds 0 and
// 3); a name that leaves it makes no provider. The caller treats a provider
// whose created() is 0 like null.
QelDocHeader* makeDocHeader(QelErrorHandler* handler, iDB* db, long kind, const char* file);

#endif
