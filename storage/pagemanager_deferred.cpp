// QelPageManager deferred groups: what a write transaction frees waits
// until no reader can reach it any more.
//
// A transaction that makes state s + 1 frees extents that state s (and
// older ones) still reach. At ready they become one deferred group tagged
// s + 1: the chains of free-list pages its freed-at-commit lists built,
// listed in the deferred table the new state names. A later write
// transaction, at its start, asks the reader table for the oldest state any
// reader holds; every group whose tag is not after it is read back and its
// blocks (and the pages of its chains) are handed out first in that
// transaction, then merged into the reusable lists at its ready. Without
// readers that is the very next transaction, as before deferral.
//
// Nothing written before is changed: a group's pages stay as they were
// until a later state no longer lists the group, and the pages of the new
// group are new in the transaction. When the table holds kKeptGroups
// groups, the new group takes the newest one in (its last page linked to
// that group's first), so the table stays small while readers hold old
// states; the joined group is reused when the newer tag allows.
#include <cstring>
#include <new>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"

namespace {

constexpr size_t kKeptGroups = 32;

uint32_t meaningfulBytes(uint32_t e) { return 5 * e + 9; }

}  // namespace

void QelFreeList::swapWith(QelFreeList& o) {
    std::swap(label, o.label);
    std::swap(capacity, o.capacity);
    std::swap(changes, o.changes);
    std::swap(count, o.count);
    std::swap(nextPage, o.nextPage);
    std::swap(offsets, o.offsets);
    std::swap(topPage, o.topPage);
    std::swap(bottomPage, o.bottomPage);
    std::swap(pm, o.pm);
    std::swap(pageBuffer, o.pageBuffer);
    std::swap(pageSize, o.pageSize);
    std::swap(total, o.total);
}

// Reads the deferred table of the state loaded at a write start.
VekMsg* QelPageManager::loadDeferred() {
    deferred_.clear();
    const uint32_t groups = state_->deferredGroups;
    if (groups == 0) return nullptr;
    const uint32_t n = state_->classCount;
    const uint64_t bytes = uint64_t{groups} * (4 + 14ull * n);
    std::vector<unsigned char> t;
    try {
        t.resize(static_cast<size_t>(bytes));
        deferred_.resize(groups);
    } catch (const std::bad_alloc&) {
        return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long long>(bytes)).c_str()});
    }
    if (VekMsg* m = read(state_->deferredTable, 0, t.data(), static_cast<long>(bytes)))
        return VekErrorArgs(kQelPsDeferred, {cname()}, m);
    QelInteropBuffer b(t.data(), static_cast<int64_t>(bytes));
    const VekFileOffset floor(header_->headerAreaSize);
    for (DeferredGroup& g : deferred_) {
        Get(b, g.tag);
        g.chains.resize(n);
        for (QelFreeListEntry& c : g.chains) {
            Get(b, c);
            const bool none = c.top == VekFileOffset();
            const bool inside = none || (c.top >= floor && c.top < committedUsedEnd_ && c.bottom >= floor &&
                                         c.bottom < committedUsedEnd_);
            if (!b.isOk() || !inside || none != (c.total == 0) || (none && c.bottom != VekFileOffset()))
                return VekErrorArgs(kQelPsDeferred, {cname()});
        }
    }
    return nullptr;
}

VekMsg* QelPageManager::pushReusable(uint32_t classIndex, const VekFileOffset& o) {
    QelFreeList& x = readyNow_[classIndex];
    if (x.push(o)) return nullptr;
    if (VekMsg* m = x.newPage()) return m;
    return x.push(o) ? nullptr : VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(classIndex)).c_str()});
}

// At a write start: the groups no reader can reach any more go to the
// blocks handed out first.
VekMsg* QelPageManager::reuseDeferred() {
    if (deferred_.empty()) return nullptr;
    uint32_t oldest = 0;
    if (!readers_->oldestHeld(header_->commitSequence(), oldest)) return nullptr;
    const uint32_t n = state_->classCount;
    const uint32_t e = header_->entriesPerPage;
    const uint32_t pc = pageClassIndex();
    std::vector<unsigned char> page(meaningfulBytes(e));
    std::vector<VekFileOffset> offsets(e ? e : 1);
    const VekFileOffset floor(header_->headerAreaSize);
    const int64_t limit = committedUsedEnd_.asInt64() / (header_->freeListPageSize ? header_->freeListPageSize : 1) + 1;
    size_t kept = 0;
    for (size_t gi = 0; gi < deferred_.size(); ++gi) {
        DeferredGroup& g = deferred_[gi];
        if (qelSequenceBefore(oldest, g.tag)) {
            if (kept != gi) deferred_[kept] = std::move(g);
            ++kept;
            continue;
        }
        for (uint32_t c = 0; c < n; ++c) {
            const QelFreeListEntry chain = g.chains[c];
            VekFileOffset at = chain.top;
            uint64_t seen = 0;
            for (int64_t pages = 0; at != VekFileOffset(); ++pages) {
                if (pages > limit) return VekErrorArgs(kQelPsDeferred, {cname()});
                // The page is read into a buffer of its own: handing its
                // blocks on writes other free-list pages.
                if (VekMsg* m = read(QelPageExtent{at, header_->freeListPageSize}, 0, page.data(),
                                     static_cast<long>(page.size())))
                    return VekErrorArgs(kQelPsDeferred, {cname()}, m);
                QelInteropBuffer b(page.data(), static_cast<int64_t>(page.size()));
                uint32_t count = 0;
                VekFileOffset next;
                Get(b, count);
                Get(b, next);
                if (!b.isOk() || count > e || next.sign() < 0) return VekErrorArgs(kQelPsDeferred, {cname()});
                for (uint32_t i = 0; i < count; ++i) Get(b, offsets[i]);
                if (!b.isOk()) return VekErrorArgs(kQelPsDeferred, {cname()});
                for (uint32_t i = 0; i < count; ++i) {
                    if (offsets[i] < floor || offsets[i] >= committedUsedEnd_)
                        return VekErrorArgs(kQelPsDeferred, {cname()});
                    if (VekMsg* m = pushReusable(c, offsets[i])) return m;
                }
                seen += count;
                if (next == VekFileOffset() && at != chain.bottom) return VekErrorArgs(kQelPsDeferred, {cname()});
                // No reader reads free-list pages: the chain's own pages are
                // free as soon as no state lists the group.
                if (VekMsg* m = pushReusable(pc, at)) return m;
                at = next;
            }
            if (seen != chain.total) return VekErrorArgs(kQelPsDeferred, {cname()});
        }
    }
    deferred_.resize(kept);
    return nullptr;
}

// At ready: what this transaction freed becomes the newest group, and the
// blocks still waiting to be handed out join the lists merged into the
// reusable ones. table is the extent of the new deferred table (none when
// no group is left); state_ names it once writeDeferred wrote it.
VekMsg* QelPageManager::deferFreed(QelPageExtent& table) {
    const uint32_t n = state_->classCount;
    const uint32_t tag = committedHeader_.commitSequence() + 1;
    const bool freed = [&] {
        for (uint32_t c = 0; c < n; ++c)
            if (freedAtCommit_[c].total > 0) return true;
        return false;
    }();
    const bool changed = freed || deferred_.size() != state_->deferredGroups;
    DeferredGroup fresh;
    fresh.tag = tag;
    fresh.chains.resize(n);
    bool joined = false;
    if (freed && deferred_.size() >= kKeptGroups) {
        // The newest group is taken into the new one: this transaction's
        // chain of a class, when it has one, goes on into that group's.
        DeferredGroup& newest = deferred_.back();
        for (uint32_t c = 0; c < n; ++c) {
            const QelFreeListEntry& old = newest.chains[c];
            QelFreeList& d = freedAtCommit_[c];
            if (old.total == 0) continue;
            if (d.total == 0) {
                fresh.chains[c] = old;
                continue;
            }
            if (VekMsg* m = d.relink(old.top)) return m;
            d.bottomPage = old.bottom;
            d.total += old.total;
        }
        deferred_.pop_back();
        joined = true;
    }
    QelPageExtent oldTable = state_->deferredTable;
    table = changed || joined ? QelPageExtent() : oldTable;
    if (changed || joined) {
        const uint64_t bytes = (deferred_.size() + 1) * (4 + 14ull * n);
        if (VekMsg* m = allocate(static_cast<long>(bytes), table))
            return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long long>(bytes)).c_str(), cname()}, m);
    }
    bool any = false;
    for (uint32_t c = 0; c < n; ++c) {
        QelFreeList& d = freedAtCommit_[c];
        if (d.total > 0) {
            if (VekMsg* m = d.storePage()) return m;
            fresh.chains[c] = QelFreeListEntry{d.topPage, d.bottomPage == VekFileOffset() ? d.topPage : d.bottomPage,
                                               d.total};
            if (!d.init(this, c, header_->entriesPerPage, header_->freeListPageSize, freeListPage_))
                return VekErrorArgs(kQelPsNoListMemory, {decimal(static_cast<unsigned long>(n)).c_str()});
        }
        if (fresh.chains[c].total > 0) any = true;
        // What waits to be handed out is merged at this ready, with the
        // rest this transaction frees from here on.
        QelFreeList& x = readyNow_[c];
        if (x.total == 0 && x.topPage == VekFileOffset()) continue;
        const VekFileOffset spare = d.topPage;
        d.swapWith(x);
        if (spare != VekFileOffset()) {
            QelPageExtent e{spare, header_->freeListPageSize};
            if (VekMsg* m = release(e)) return m;
        }
    }
    // The list of free-list pages is merged without allocating from the
    // lists: it needs a page of its own, as each had from the start.
    QelFreeList& pages = freedAtCommit_[pageClassIndex()];
    if (pages.topPage == VekFileOffset()) {
        QelPageExtent e;
        if (VekMsg* m = allocate(header_->freeListPageSize, e))
            return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long>(e.size)).c_str(), cname()}, m);
        pages.topPage = e.offset;
    }
    if (changed || joined) {
        if (!oldTable.none())
            if (VekMsg* m = release(oldTable)) return m;
        if (any) deferred_.push_back(std::move(fresh));
        if (deferred_.empty()) {
            if (VekMsg* m = release(table)) return m;
            table = QelPageExtent();
        }
    }
    return nullptr;
}

VekMsg* QelPageManager::writeDeferred(const QelPageExtent& table) {
    state_->deferredGroups = static_cast<uint32_t>(deferred_.size());
    state_->deferredTable = table;
    if (deferred_.empty() || table.none()) return nullptr;
    const uint32_t n = state_->classCount;
    const uint64_t bytes = deferred_.size() * (4 + 14ull * n);
    std::vector<unsigned char> t(static_cast<size_t>(bytes));
    QelInteropBuffer b(t.data(), static_cast<int64_t>(bytes));
    for (const DeferredGroup& g : deferred_) {
        Put(b, g.tag);
        for (const QelFreeListEntry& c : g.chains) Put(b, c);
    }
    if (!b.isOk()) return VekErrorArgs(kQelPsDeferred, {cname()});
    return write(table, 0, t.data(), static_cast<long>(bytes));
}
