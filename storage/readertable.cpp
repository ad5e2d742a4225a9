// QelReaderTable over the shared slot file.
#include "storage/readertable.h"

#include <unistd.h>

#include <atomic>

#include "foundation/files/sharedslots.h"
#include "qel/vekfile.h"


QelReaderTable::QelReaderTable(const char* pageFileName) {
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    const char* name = pageFileName ? pageFileName : "";
    if (*name && vkUrlScheme(name, &prefix, &handler) == kSchemeFile && !handler) {
        path_ = std::string(name + prefix) + kSuffix;
        permissions_ = VekSharedSlots::permissionsOf(name + prefix);
    }
}

QelReaderTable::~QelReaderTable() { close(); }

void QelReaderTable::removeBeside(const char* pageFileName) {
    QelReaderTable t(pageFileName);
    if (t.path_.empty()) return;
    VekMsg* m = VekFileExists(t.path_.c_str());
    if (m) {
        vkIgnore(m);  // never made
        return;
    }
    vkIgnore(VekFileRemove(t.path_.c_str()));  // what is left of it holds nothing
}

bool QelReaderTable::open() {
    if (slots_) return true;
    if (path_.empty()) return false;
    slots_ = VekSharedSlots::open(path_.c_str(), permissions_);
    if (!slots_) return false;
    // Taken once per open (a system call each time otherwise); an open
    // made again after fork takes the child's.
    pid_ = static_cast<uint32_t>(::getpid());
    slot_ = slots_->claim();
    sharing_ = false;
    return true;
}

void QelReaderTable::close() {
    // The open's locks, its slot's included, go with it.
    delete slots_;
    slots_ = nullptr;
    slot_ = 0;
    sharing_ = false;
}

void QelReaderTable::reopen() {
    // The parent's open is shared with this process until it is closed
    // here: its slot is the parent's, and is left as it is.
    close();
    publish();
}

// Publishes the oldest sequence this page manager holds (0 for none).
void QelReaderTable::publish() {
    uint32_t oldest = 0;
    bool holding = false;
    if (reading_) {
        oldest = readingSequence_;
        holding = true;
    }
    for (const auto& [sequence, count] : pins_) {
        (void)count;
        if (!holding || qelSequenceBefore(sequence, oldest)) oldest = sequence;
        holding = true;
    }
    if (!holding && !slots_) return;
    if (!open()) return;
    if (slot_ > 0) {
        slots_->store(slot_, holding ? (uint64_t{pid_} << 32) | oldest : 0);
    } else if (holding != sharing_) {
        sharing_ = slots_->shareSlotZero(holding) == 1 ? holding : false;
    }
    // The word is out before the header is read (the writer loads the slots
    // after it wrote the header).
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void QelReaderTable::beginRead(uint32_t bound) {
    reading_ = true;
    readingSequence_ = bound;
    publish();
}

void QelReaderTable::reading(uint32_t sequence) {
    reading_ = true;
    readingSequence_ = sequence;
    publish();
}

void QelReaderTable::endRead() {
    reading_ = false;
    publish();
}

void QelReaderTable::pin(uint32_t sequence) {
    for (auto& p : pins_) {
        if (p.first == sequence) {
            ++p.second;
            return;
        }
    }
    pins_.emplace_back(sequence, 1);
    publish();
}

bool QelReaderTable::unpin(uint32_t sequence) {
    for (auto it = pins_.begin(); it != pins_.end(); ++it) {
        if (it->first != sequence) continue;
        if (--it->second == 0) {
            pins_.erase(it);
            publish();
        }
        return true;
    }
    return false;
}

bool QelReaderTable::pinned(uint32_t sequence) const {
    for (const auto& p : pins_)
        if (p.first == sequence) return true;
    return false;
}

bool QelReaderTable::oldestPin(uint32_t& sequence) const {
    bool any = false;
    for (const auto& [s, count] : pins_) {
        (void)count;
        if (!any || qelSequenceBefore(s, sequence)) sequence = s;
        any = true;
    }
    return any;
}

bool QelReaderTable::oldestHeld(uint32_t committed, uint32_t& oldest) {
    oldest = committed;
    uint32_t own = 0;
    if (oldestPin(own) && qelSequenceBefore(own, oldest)) oldest = own;
    if (path_.empty()) return true;
    // A writer that cannot see the slots cannot tell what readers hold.
    if (!open()) return false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (slots_->heldElsewhere(0) != 0) return false;
    for (int i = 1; i < VekSharedSlots::kSlotCount; ++i) {
        const uint64_t word = slots_->load(i);
        if (word == 0 || i == slot_) continue;
        // A word counts while its slot is locked: its owner is alive. One
        // whose lock cannot be asked about counts too.
        if (slots_->heldElsewhere(i) == 0) continue;
        const uint32_t sequence = static_cast<uint32_t>(word);
        if (qelSequenceBefore(sequence, oldest)) oldest = sequence;
    }
    return true;
}
