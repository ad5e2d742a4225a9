// The environment's database list: the database handles it knows, in list
// order, read from the database-list file at the start and written back on
// request. Names are found ignoring the case of ASCII letters.
//
// List file: one database a line, at most 255 characters (a longer line is
// read in pieces of 255); LF, CR LF or a lone CR ends a line. Leading
// characters 1 to 32 are skipped; an empty line or one starting with "#" is a
// comment. Fields: the name, the path (the name when missing) and the name of
// a definition file (empty when missing). A field that starts with the quote
// character (the first character of system string 78) runs to the first quote
// not directly followed by another; a doubled quote stands for one. A quoted
// name ends at the next quote (a line without it is skipped). An unquoted
// field ends at white space, and control characters are dropped from an
// unquoted path or definition name. When a quoted path or definition name is
// followed by an odd number of quotes up to the end of the line, message
// 1417 is logged and that field and the later ones are empty.
#ifndef QEL_LIBRARY_DBLIST_H
#define QEL_LIBRARY_DBLIST_H

#include <string>
#include <vector>

#include "library/database.h"
#include "qel/qelobject.h"

class QelEnvironment;

// One parsed line: 0 for a comment, 1 with the fields, -1 for a line that is
// skipped (a quoted name without its closing quote). unbalanced is set when
// the rest of a line from a quoted field had an odd number of quotes.
struct QelDbListLine {
    std::string name, path, defFile;
    bool hasPath = false;
    bool hasDefFile = false;
    bool unbalanced = false;
    std::string unbalancedRest;
};
int parseDbListLine(const std::string& line, char quote, QelDbListLine& out);
// The written line of a member (without its LF): each text quoted when it
// holds white space or a character that is not printable, quotes inside
// doubled.
std::string formatDbListLine(const char* name, const char* path, const char* defFile, char quote);

class QelDatabaseList : public QelObject {
public:
    QelDatabaseList(QelErrorHandler* handler, QelEnvironment* env, const char* listFile);
    ~QelDatabaseList() override;
    QelDatabaseList(const QelDatabaseList&) = delete;
    QelDatabaseList& operator=(const QelDatabaseList&) = delete;

    const char* className() const override { return "QelDatabaseList"; }
    // Closes every open member in list order, stopping at the first that
    // fails: 1 when all closed.
    int closeAll();
    // Reads the list file, registering every database: the member count, or
    // 1 when there is no file.
    long readListFile();
    // Writes the list file: 1, or 0 (nothing written when a line is too long).
    int writeListFile();
    int add(iDB* db);
    // Takes the first member whose name equals the text byte for byte out of
    // the list; null when none.
    iDB* remove(const char* name);
    iDB* find(const char* name) const;
    long count() const { return static_cast<long>(members_.size()); }
    iDB* at(long i) const { return i >= 0 && i < count() ? members_[static_cast<size_t>(i)] : nullptr; }
    const std::vector<iDB*>& members() const { return members_; }
    const char* listFile() const { return listFile_.c_str(); }

private:
    QelEnvironment* env_;
    std::string listFile_;
    std::vector<iDB*> members_;
};

#endif
