// QelPageManager transactions: start, ready, commit, abort, recovery and
// truncation.
//
// Order of the writes on disk, each step synced before the next begins:
//   start   the copy of the committed state (code 2) in a new extent; then
//           the header naming it as pending.
//   ready   every object, the catalogue, the free lists; then the complete
//           new state block (code 1) over the pending copy.
//   commit  the header naming the new block as current, no pending block.
// Nothing the committed state references is overwritten before commit, so
// a crash leaves the old state (pending code 2: roll back) or the complete
// new one (pending code 1: roll forward).
#include <cstring>
#include <ctime>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"

namespace {
uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }
}  // namespace

VekMsg* QelPageManager::flushFile() { return file_->flush(); }

VekMsg* QelPageManager::lockForWrite() {
    if (locked_) return nullptr;
    if (VekMsg* m = file_->lock(VekAbsBinaryFile::kVekLockExclusive))
        return VekErrorArgs(kQelPsBusy, {cname()}, m);
    locked_ = true;
    return nullptr;
}

void QelPageManager::unlockWrite() {
    if (!locked_) return;
    // Unlocking fails only on a descriptor that is gone, and its lock with it.
    vkIgnore(file_->lock(VekAbsBinaryFile::kVekLockNone));
    locked_ = false;
}

void QelPageManager::endTransaction() {
    nesting_ = 0;
    kind_ = 3;
    unlockWrite();
}

int QelPageManager::start(int write) {
    if (nesting_ > 0) return 2;
    if (!file_ || !header_ || !state_) {
        noteResult(VekErrorArgs(kQelPsUnreadable, {cname()}));
        return 0;
    }
    if (!write) return startRead();
    if (mode_ != 1) {
        VekMsg* m = keep(VekErrorArgs(kQelPsBeginFailed, {cname()}));
        VekReportTrouble(m);
        return 0;
    }
    if (VekMsg* m = lockForWrite()) {
        noteResult(m);
        VekReportTrouble(m);
        return 0;
    }
    const QelStateMark noted = loadedMark();
    const uint32_t notedTime = state_->commitTime;
    kind_ = 1;
    VekMsg* m = readFileLength();
    if (!m) m = readHeaderAndState();
    if (m) {
        m = keep(VekErrorArgs(kQelPsUnreadable, {cname()}, m));
        VekReportTrouble(m);
        endTransaction();
        return 0;
    }
    // Another writer committed, or a pinned state was read last: what was
    // cached or loaded is another state's.
    if (!(loadedMark() == noted) || state_->commitTime != notedTime) {
        cache_->drop();
        if (VekMsg* c = reloadCatalogue()) {
            m = keep(VekErrorArgs(kQelPsUnreadable, {cname()}, c));
            VekReportTrouble(m);
            endTransaction();
            return 0;
        }
    }
    int r = recoveryState();
    if (r != 1) {
        endTransaction();
        return r;
    }
    nesting_ = 1;
    committedHeader_ = *header_;
    state_->code = 2;
    usedEnd_ = state_->usedEnd;
    committedUsedEnd_ = state_->usedEnd;
    cache_->drop();
    if (!header_->exactSizes) {
        if ((m = loadFreeLists())) {
            noteResult(m);
            VekReportTrouble(m);
            state_->code = 1;
            endTransaction();
            return 0;
        }
    }
    if ((m = beginOnDisk())) {
        m = keep(VekErrorArgs(kQelPsBeginFailed, {cname()}, m));
        VekReportTrouble(m);
        cache_->drop();
        header_->pending = QelPageExtent();
        state_->code = 1;
        endTransaction();
        return 0;
    }
    if ((m = flushFile())) {
        noteResult(m);
        VekReportTrouble(m);
        endTransaction();
        return 0;
    }
    noteResult(nullptr);
    return 1;
}

// A read transaction of the latest committed state: named in the reader
// table (a bound first, then the sequence the header gives) before the
// state block is read, so that no writer reuses what it reaches.
int QelPageManager::startRead() {
    constexpr int kAttempts = 1000;
    readers_->beginRead(seenSequence_);
    QelPageHeader h;
    VekMsg* m = nullptr;
    bool stable = false;
    for (int attempt = 0; attempt < kAttempts && !m && !stable; ++attempt) {
        if ((m = readHeaderInto(h))) break;
        const uint32_t sequence = h.commitSequence();
        const bool bounded = !qelSequenceBefore(sequence, seenSequence_);
        readers_->reading(sequence);
        if (bounded) {
            stable = true;
            break;
        }
        // Older than the bound (a file made anew under the same name): the
        // sequence named now must be the one read.
        QelPageHeader again;
        if ((m = readHeaderInto(again))) break;
        stable = again.commitSequence() == sequence && again.current == h.current;
        if (stable) seenSequence_ = sequence;
    }
    if (!m && !stable) m = VekErrorArgs(kQelPsReadersBusy, {cname()});
    if (!m) m = loadState(h);
    if (m) {
        readers_->endRead();
        m = keep(VekErrorArgs(kQelPsUnreadable, {cname()}, m));
        VekReportTrouble(m);
        return 0;
    }
    state_->code = 2;
    nesting_ = 1;
    kind_ = 0;
    noteResult(nullptr);
    return 1;
}

VekMsg* QelPageManager::loadState(const QelPageHeader& h) {
    if (state_->storedSize() != h.stateSize) return outOfRange("state-block size", decimal(h.stateSize));
    const QelStateMark target{h.commitSequence(), h.current};
    if (!(loadedMark() == target) || state_->code == 3) {
        QelPageState s(nullptr, static_cast<int>(state_->classCount));
        if (VekMsg* m = readStateAt(h.current, s)) return m;
        if (VekMsg* m = checkState(h, s, &h.current)) return m;
        state_->copyFrom(s);
        *header_ = h;
        cache_->drop();
        if (VekMsg* m = reloadCatalogue()) return m;
        if (VekMsg* m = readFileLength()) return m;
        usedEnd_ = committedUsedEnd_ = state_->usedEnd;
    } else {
        *header_ = h;
    }
    if (qelSequenceBefore(seenSequence_, h.commitSequence())) seenSequence_ = h.commitSequence();
    return nullptr;
}

int QelPageManager::startAt(const QelStateMark& target) {
    if (nesting_ > 0) return 2;
    if (!file_ || !header_ || !state_) {
        noteResult(VekErrorArgs(kQelPsUnreadable, {cname()}));
        return 0;
    }
    if (!target.known() || !readers_->pinned(target.sequence)) {
        VekMsg* m = keep(VekErrorArgs(kQelPsNotPinned, {decimal(static_cast<unsigned long>(target.sequence)).c_str(), cname()}));
        VekReportTrouble(m);
        return 0;
    }
    if (!(loadedMark() == target)) {
        // The pin keeps the state whole: its block is read from where the
        // header named it when it was current.
        QelPageHeader h = *header_;
        h.current = target.block;
        h.pending = QelPageExtent();
        h.setCommitSequence(target.sequence);
        QelPageState s(nullptr, static_cast<int>(state_->classCount));
        VekMsg* m = readStateAt(target.block, s);
        if (!m) m = checkState(h, s, &target.block);
        if (!m) {
            h.commitTime = s.commitTime;
            state_->copyFrom(s);
            *header_ = h;
            cache_->drop();
            m = reloadCatalogue();
        }
        if (!m) m = readFileLength();
        if (m) {
            m = keep(VekErrorArgs(kQelPsUnreadable, {cname()}, m));
            VekReportTrouble(m);
            return 0;
        }
        usedEnd_ = committedUsedEnd_ = state_->usedEnd;
    }
    readers_->reading(target.sequence);
    state_->code = 2;
    nesting_ = 1;
    kind_ = 0;
    noteResult(nullptr);
    return 1;
}

QelStateMark QelPageManager::pin() {
    QelStateMark mark = loadedMark();
    if (mark.known()) readers_->pin(mark.sequence);
    return mark;
}

void QelPageManager::pin(const QelStateMark& state) {
    if (state.known()) readers_->pin(state.sequence);
}

void QelPageManager::unpin(const QelStateMark& state) {
    if (state.known()) (void)readers_->unpin(state.sequence);
}

// Writes the copy of the committed state with code 2 into a new extent and
// names it in the header as the pending block.
VekMsg* QelPageManager::beginOnDisk() {
    uint32_t size = header_->stateSize;
    if (VekMsg* m = growIoBuffer(size)) return m;
    if (VekMsg* m = read(header_->current, 0, io_, size)) return m;
    QelPageExtent pending;
    if (VekMsg* m = allocate(size, pending))
        return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long>(size)).c_str(), cname()}, m);
    QelPageState copy(nullptr, static_cast<int>(state_->classCount));
    if (copy.ctError()) return copy.ctError();
    interop_->reset(io_, size);
    interop_->clearOk();
    copy.decode(*interop_);
    if (!interop_->isOk()) return VekErrorArgs(kQelPsShortRecord, {cname()});
    copy.code = state_->code;
    std::memset(io_, 0, ioSize_);
    interop_->reset(io_, size);
    copy.encode(*interop_);
    long done = 0;
    VekMsg* m = file_->write(pending.offset, io_, size, done);
    if (m || done != static_cast<long>(size)) return VekErrorArgs(kQelPsHeaderWrite, {cname()}, m);
    // The copy must be on the disk before the header names it.
    if ((m = flushFile())) return m;
    header_->pending = pending;
    if ((m = writeHeader())) return m;
    return flushFile();
}

VekMsg* QelPageManager::ready() {
    if (nesting_ > 0 && kind_ == 0) return keep(nullptr);
    if (nesting_ == 0 || kind_ != 1) return keep(VekErrorArgs(kQelPsNoTransaction, {"ready", cname()}));
    if (state_->code == 4) return keep(VekErrorArgs(kQelPsNoTransaction, {"ready", cname()}));
    if (VekMsg* m = saveCatalogue()) return keep(m);
    if (!header_->exactSizes) {
        QelPageExtent old = header_->current;
        // The committed block becomes reusable after commit.
        if (VekMsg* m = release(old)) return keep(m);
        if (VekMsg* m = saveFreeLists()) return keep(m);
    }
    if (VekMsg* m = cache_->flush()) return keep(m);
    // Every object of the new state must be on the disk before the state
    // block that makes it reachable.
    if (VekMsg* m = flushFile()) return keep(m);

    state_->code = 4;
    uint32_t size = header_->stateSize;
    uint32_t now = nowSeconds();
    state_->commitTime = now;
    state_->usedEnd = usedEnd_;
    QelPageState scratch(nullptr, static_cast<int>(state_->classCount));
    VekMsg* m = scratch.ctError();
    if (!m) {
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, size);
        interop_->clearOk();
        state_->encode(*interop_);
        interop_->reset(io_, size);
        scratch.decode(*interop_);
        scratch.code = 1;
        header_->commitTime = now;
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, size);
        interop_->clearOk();
        scratch.encode(*interop_);
        if (!interop_->isOk()) m = VekErrorArgs(kQelPsShortRecord, {cname()});
    }
    if (!m) {
        long done = 0;
        m = file_->write(header_->pending.offset, io_, size, done);
        if (m || done != static_cast<long>(size)) m = VekErrorArgs(kQelPsHeaderWrite, {cname()}, m);
    }
    if (!m) m = flushFile();
    if (m) {
        state_->code = 2;
        return keep(VekErrorArgs(kQelPsReadyFailed, {cname()}, m));
    }
    return keep(nullptr);
}

// The header names the pending block as current; synced.
VekMsg* QelPageManager::switchHeader() {
    QelPageExtent oldCurrent = header_->current, oldPending = header_->pending;
    const uint32_t oldSequence = header_->commitSequence();
    header_->current = header_->pending;
    header_->pending = QelPageExtent();
    header_->setCommitSequence(oldSequence + 1);
    VekMsg* m = writeHeader();
    if (!m) m = flushFile();
    if (m) {
        header_->current = oldCurrent;
        header_->pending = oldPending;
        header_->setCommitSequence(oldSequence);
    }
    return m;
}

VekMsg* QelPageManager::commit() {
    if (nesting_ > 0 && kind_ == 0) {
        --nesting_;
        kind_ = 3;
        state_->code = 1;
        readers_->endRead();
        return keep(nullptr);
    }
    if (nesting_ == 0 || state_->code != 4)
        return keep(VekErrorArgs(kQelPsCommitNotReady, {decimal(stateCode()).c_str(), cname()}));
    state_->code = 1;
    if (VekMsg* m = switchHeader()) {
        // The file is still in shape ready; commit may be tried again, or
        // the transaction aborted.
        state_->code = 4;
        return keep(VekErrorArgs(kQelPsBeginFailed, {cname()}, m));
    }
    nesting_ = 0;
    kind_ = 3;
    usedEnd_ = state_->usedEnd;
    committedUsedEnd_ = usedEnd_;
    // The growth step's slack goes, before another writer may grow the file.
    if (usedEnd_ != header_->initialSize && usedEnd_ >= header_->initialSize && usedEnd_ != fileLength_)
        vkIgnore(file_->setLength(usedEnd_));  // slack left is only unused space
    // The commit stands; a length not read again is read at the next start.
    vkIgnore(readFileLength());
    unlockWrite();
    return keep(nullptr);
}

VekMsg* QelPageManager::clearPending(const QelPageHeader* committed) {
    QelPageHeader h;
    if (committed) h = *committed;
    else if (VekMsg* m = readHeaderInto(h)) return m;
    *header_ = h;
    header_->pending = QelPageExtent();
    if (VekMsg* m = writeHeader()) return m;
    return flushFile();
}

VekMsg* QelPageManager::truncateToCommitted(bool) {
    VekFileOffset end = state_->usedEnd;
    usedEnd_ = end;
    committedUsedEnd_ = end;
    if (end != header_->initialSize && end >= header_->initialSize && end != fileLength_) {
        if (VekMsg* m = file_->setLength(end))
            return VekErrorArgs(kQelPsTruncateFailed, {fileOffsetToDecimal(end).c_str(), cname()}, m);
    }
    return readFileLength();
}

VekMsg* QelPageManager::abort() {
    if (nesting_ > 0 && kind_ == 0) {
        --nesting_;
        kind_ = 3;
        state_->code = 1;
        readers_->endRead();
        return keep(nullptr);
    }
    if (nesting_ == 0) return keep(nullptr);
    cache_->drop();
    VekMsg* result = nullptr;
    // Not the header on the disk: a commit whose header write failed may
    // have left part of it there, naming the new state as current.
    if (VekMsg* m = clearPending(&committedHeader_)) result = VekErrorArgs(kQelPsAbortFailed, {cname()}, m);
    if (!result) {
        if (VekMsg* m = readHeaderAndState()) result = VekErrorArgs(kQelPsUnreadable, {cname()}, m);
    }
    if (!result) {
        // A catalogue that cannot be read again is dropped and read, or its
        // failure answered, when a name is next looked up.
        vkIgnore(reloadCatalogue());
        result = truncateToCommitted(true);
    }
    nesting_ = 0;
    kind_ = 3;
    if (state_->code != 1 && !result) state_->code = 1;
    unlockWrite();
    return keep(result);
}

// Reads the state block at an extent straight from the file and decodes it.
VekMsg* QelPageManager::readStateAt(const QelPageExtent& at, QelPageState& s) {
    if (VekMsg* m = s.ctError()) return m;
    const uint32_t size = s.storedSize();
    if (VekMsg* m = growIoBuffer(size)) return m;
    std::memset(io_, 0, size);
    long done = 0;
    VekMsg* m = file_->read(at.offset, io_, size, done);
    if (m || done != static_cast<long>(size)) return VekErrorArgs(kQelPsHeaderRead, {cname()}, m);
    interop_->reset(io_, size);
    interop_->clearOk();
    s.decode(*interop_);
    if (!interop_->isOk()) return VekErrorArgs(kQelPsShortRecord, {cname()});
    return nullptr;
}

int QelPageManager::recoveryState() {
    if (nesting_ != 0) return 2;
    if (!file_ || !header_ || !state_) return 0;
    // A live writer elsewhere holds the lock: its transaction is open.
    if (!locked_) {
        if (file_->lock(VekAbsBinaryFile::kVekLockShared)) return 2;
        // The probe's lock goes; as in unlockWrite, that cannot fail.
        vkIgnore(file_->lock(VekAbsBinaryFile::kVekLockNone));
    }
    QelPageHeader h;
    if (readHeaderInto(h)) return 0;
    if (h.stateSize != header_->stateSize) return 0;
    QelPageExtent which = h.pending.none() ? h.current : h.pending;
    QelPageState s(nullptr, static_cast<int>(state_->classCount));
    if (readStateAt(which, s)) return 0;
    // The state recovery would go on from must be sound.
    if (VekMsg* m = checkState(h, s, s.code == 1 ? &which : nullptr)) {
        noteResult(m);
        return 0;
    }
    if (s.code == 1) return h.pending.none() ? 1 : 4;
    if (s.code == 2) return 3;
    // Only codes 1 and 2 are ever written: anything else is unreadable.
    return 0;
}

VekMsg* QelPageManager::recoverByAbort() {
    if (nesting_ != 0) return keep(VekErrorArgs(kQelPsRecoverFailed, {cname()}));
    if (VekMsg* m = lockForWrite()) return keep(m);
    cache_->drop();
    VekMsg* result = nullptr;
    VekMsg* m = clearPending();
    if (!m) m = readHeaderAndState();
    if (m) {
        result = VekErrorArgs(kQelPsRecoverFailed, {cname()}, m);
    } else {
        // As in abort: a catalogue not read again is read when next used.
        vkIgnore(reloadCatalogue());
        result = truncateToCommitted(true);
    }
    unlockWrite();
    return keep(result);
}

VekMsg* QelPageManager::recoverByCommit() {
    if (nesting_ != 0) return keep(VekErrorArgs(kQelPsNotReady, {cname()}));
    if (VekMsg* m = lockForWrite()) return keep(m);
    VekMsg* result = nullptr;
    if (recoveryState() != 4) {
        result = VekErrorArgs(kQelPsNotReady, {cname()});
    } else {
        cache_->drop();
        VekMsg* m = readHeaderAndState();
        if (!m) {
            // The header takes the commit time of the state it makes
            // current: ready wrote that time only into the state block.
            QelPageHeader h;
            QelPageState ready(nullptr, static_cast<int>(state_->classCount));
            m = readHeaderInto(h);
            if (!m) m = readStateAt(h.pending, ready);
            if (!m) {
                h.commitTime = ready.commitTime;
                *header_ = h;
                m = switchHeader();
            }
        }
        if (!m) m = readHeaderAndState();
        if (!m) {
            usedEnd_ = committedUsedEnd_ = state_->usedEnd;
            m = readFileLength();
            // As in abort: a catalogue not read again is read when next used.
            if (!m) vkIgnore(reloadCatalogue());
        }
        if (m) result = VekErrorArgs(kQelPsAbortFailed, {cname()}, m);
    }
    unlockWrite();
    return keep(result);
}

VekMsg* QelPageManager::truncate(VekFileOffset& length) {
    if (nesting_ != 0) return keep(VekErrorArgs(kQelPsTruncateInTxn, {cname()}));
    // Cutting into the committed state would lose committed objects.
    if (length < state_->usedEnd || length.sign() < 0)
        return keep(VekErrorArgs(kQelPsSetLength, {fileOffsetToDecimal(length).c_str(), cname()}));
    if (VekMsg* m = lockForWrite()) return keep(m);
    VekMsg* m = file_->setLength(length);
    if (m) m = VekErrorArgs(kQelPsSetLength, {fileOffsetToDecimal(length).c_str(), cname()}, m);
    else {
        fileLength_ = length;
        if (usedEnd_ > length) usedEnd_ = length;
    }
    unlockWrite();
    return keep(m);
}
