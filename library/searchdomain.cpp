// Search domains (see searchdomain.h).
#include "library/searchdomain.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/hittable.h"
#include "qel/vekerror.h"

namespace {

constexpr long kNoMemory = 0x40020;

void warnNoMemory() { VekReportWarning(VekError(kNoMemory, nullptr)); }

}  // namespace

bool QelSearchDomain::setNull() {
    // An empty list would mean no restriction, so the old entries have to be replaced by one that
    // matches no document.
    clear();
    return add(-1, 0, 0);
}

bool QelSearchDomain::add(int32_t node, int32_t first, int32_t last) {
    try {
        // A failed push_back leaves the list as it was. The range is stored unchecked: first 10
        // with last 5 matches nothing.
        current_.push_back({node, first, last});
    } catch (const std::bad_alloc&) {
        warnNoMemory();
        return false;
    }
    return true;
}

void QelSearchDomain::remove(int32_t node) {
    // Removing the last remaining entry empties the list, which lifts the restriction.
    current_.erase(std::remove_if(current_.begin(), current_.end(),
                                  [node](const QelDomainEntry& e) { return e.node == node; }),
                   current_.end());
}

bool QelSearchDomain::copy(const std::vector<QelDomainEntry>& from,
                           std::vector<QelDomainEntry>& to) {
    to.clear();
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        to.clear();
        warnNoMemory();
        return false;
    }
    return true;
}

bool QelSearchDomain::save() { return copy(current_, saved_); }

// With nothing saved before, this empties the current list and so lifts the restriction.
bool QelSearchDomain::restore() { return copy(saved_, current_); }

// Ranges are inclusive and may overlap. An empty list gives false here, so restrictHits tests for
// that case first.
bool QelSearchDomain::admits(int32_t d) const {
    for (const QelDomainEntry& e : current_)
        if (e.first <= d && d <= e.last) return true;
    return false;
}

// Takes over the caller's reference to the table: each path returns it or releases it. Null stands
// for both no hits and failure; only failure is reported.
QelHitTable* QelSearchDomain::restrictHits(QelHitTable* table) const {
    if (!table || current_.empty()) return table;
    VekMsg* m = nullptr;
    QelHitTable* kept = table->makeEmptyCopy(&m);
    if (!kept || m) {
        VekReportTrouble(m ? m : VekError(kNoMemory, nullptr));
        if (kept) kept->release();
        table->release();
        return nullptr;
    }
    const int32_t docAt = table->columns().positionOf(-1);
    const int32_t width = table->rowSize();
    const long rows = table->count();
    std::vector<int32_t> row;
    try {
        row.resize(static_cast<size_t>(width > 0 ? width : 0));
    } catch (const std::bad_alloc&) {
        row.clear();  // every row then fails below
    }
    kept->beginAppend(0);
    for (long i = 0; i < rows; ++i) {
        // Each row is copied out first: the table's page may leave memory
        // while the new table stores its own.
        const auto* at = static_cast<const int32_t*>(table->at(i));
        // After a failed resize the row is empty, so its size differs from a positive width and
        // the first row ends the work.
        bool ok = at && docAt >= 0 && row.size() == static_cast<size_t>(width);
        if (ok) {
            std::copy(at, at + width, row.begin());
            // Skipping a row is no failure; the kept rows stay in table order.
            if (!admits(row[static_cast<size_t>(docAt)])) continue;
            ok = kept->appendRow(row.data()) != 0;
        }
        if (!ok) {
            warnNoMemory();
            kept->endAppend();
            kept->release();
            table->release();
            return nullptr;
        }
    }
    kept->endAppend();
    table->release();
    if (kept->count() == 0) {
        kept->release();
        return nullptr;
    }
    return kept;
}
