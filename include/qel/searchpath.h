// VekSearchPath: an ordered list of directories in which relative file
// names are looked up.
//
// Each entry is a VekFilename made from one directory's text, so an entry's
// fullname() gives the text back.
#ifndef QEL_SEARCHPATH_H
#define QEL_SEARCHPATH_H

#include "qel25m.h"

#include <vector>

#include "qel/filename.h"
#include "qel/vekstring.h"

class QEL_EXPORT VekSearchPath {
public:
    // Room for four entries, none in use.
    VekSearchPath() : VekSearchPath(4u) {}
    // Room for that many entries, none in use.
    explicit VekSearchPath(unsigned capacity);
    // One entry made from the text.
    explicit VekSearchPath(const VekString& directory);
    VekSearchPath(const VekSearchPath& other);
    // The path becomes one entry made from the text.
    VekSearchPath& operator=(const VekString& directory);
    // The path becomes copies of the other's entries (itself: unchanged).
    VekSearchPath& operator=(const VekSearchPath& other);
    // Appends an entry made from the whole text (one directory).
    VekSearchPath& operator+=(const VekString& directory);
    // Appends copies of the other's entries.
    VekSearchPath& operator+=(const VekSearchPath& other);

    // The full name under which the file exists, or "" (also for "").
    VekString resolve(const VekString& name) const;
    // A name with a name part and a relative path is looked for under each
    // entry in order (the entry's text prepended to its path); any other
    // name (no name part, or an absolute path) is tested as it stands.
    // Entries that name no existing directory are passed over.
    VekString resolve(const VekFilename& name) const;

    // The entries' texts in order, joined with the separator.
    VekString path(char separator) const;
    VekString path(const VekString& separator) const;

    unsigned entries() const { return static_cast<unsigned>(entries_.size()); }
    // The entry at i; an index not below entries() throws std::out_of_range.
    const VekFilename& operator[](unsigned i) const { return entries_.at(i); }

private:
    std::vector<VekFilename> entries_;
};

#endif
