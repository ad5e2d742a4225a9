// QelSearchDomain: the ranges of document numbers every search on a
// database is restricted to, built from hierarchy nodes. An empty current
// list means no restriction; the entry {node -1, 0, 0} admits nothing (no
// document is numbered 0). One saved copy can be kept and brought back.
// The domain belongs to the database handle and stays in force for every
// later search until it is changed.
#ifndef QEL_LIBRARY_SEARCHDOMAIN_H
#define QEL_LIBRARY_SEARCHDOMAIN_H

#include <cstdint>
#include <vector>

class QelHitTable;

struct QelDomainEntry {
    int32_t node;
    int32_t first;
    int32_t last;
};

class QelSearchDomain {
public:
    // Empties the current list: no restriction.
    void clear() { current_.clear(); }
    // Admits nothing.
    bool setNull();
    // Appends an entry; false (warning 0x40020) when there is no memory.
    bool add(int32_t node, int32_t first, int32_t last);
    // Removes every entry of the node, keeping the others in their order.
    void remove(int32_t node);
    // saved := a copy of current, and back; false (warning 0x40020) when
    // the copy cannot be made, which leaves the target empty.
    bool save();
    bool restore();

    const std::vector<QelDomainEntry>& entries() const { return current_; }
    bool admits(int32_t document) const;

    // The table's rows whose document lies in the domain, in their order:
    // the table itself when there is no restriction; a new table (the old
    // one released) when some rows are kept; null when none is, or when the
    // new table cannot be made (the old one is then released too).
    QelHitTable* restrictHits(QelHitTable* table) const;

private:
    bool copy(const std::vector<QelDomainEntry>& from, std::vector<QelDomainEntry>& to);

    std::vector<QelDomainEntry> current_;
    std::vector<QelDomainEntry> saved_;
};

#endif  // QEL_LIBRARY_SEARCHDOMAIN_H
