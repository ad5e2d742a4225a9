/*
 * Implements the file operations on a byte vector in a state object shared with the test. Each
 * operation looks at its failure switch before touching the bytes, and reads and writes are logged
 * before that, so failed attempts appear in the call list too. Changes to the contents raise a
 * counter that serves as the modification time.
 */
#include "support/memfile.h"

#include <algorithm>
#include <cstring>

int MemFileState::readCalls() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const Call& c) { return c.kind == 'r'; }));
}

int MemFileState::writeCalls() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [](const Call& c) { return c.kind == 'w'; }));
}

// A null state is replaced by a fresh one, so the other methods can use state_ unchecked.
MemFile::MemFile(std::string name, std::shared_ptr<MemFileState> state)
    : name_(std::move(name)), state_(state ? std::move(state) : std::make_shared<MemFileState>()) {}

MemFile::MemFile(std::string name, const std::string& text) : MemFile(std::move(name)) {
    state_->setText(text);
}

// The flag outlives this object because the test may hold the shared state.
MemFile::~MemFile() { state_->destroyed = true; }

VekMsg* MemFile::getLength(VekFileOffset& length) {
    if (state_->failGetLength) return VekErrorArgs(kVekErrCannotRead, {name_.c_str()});
    length = VekFileOffset::fromInt64(static_cast<int64_t>(state_->bytes.size()));
    return nullptr;
}

VekMsg* MemFile::setLength(const VekFileOffset& length) {
    if (state_->failSetLength) return VekErrorArgs(0x40005, {name_.c_str()});
    int64_t n = length.asInt64();
    if (n < 0) return VekErrorArgs(0x40005, {name_.c_str()});
    // Growing fills the new bytes with zeros; shrinking drops the tail.
    state_->bytes.resize(static_cast<std::size_t>(n), 0);
    ++state_->modified;
    return nullptr;
}

VekMsg* MemFile::modificationTime(long& seconds) {
    seconds = state_->modified;
    return nullptr;
}

VekMsg* MemFile::flush() {
    if (state_->failFlush) return VekErrorArgs(kVekErrCannotWrite, {name_.c_str()});
    ++state_->flushes;
    return nullptr;
}

VekMsg* MemFile::read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) {
    count = 0;
    int64_t o = at.asInt64();
    state_->calls.push_back({'r', o, static_cast<int64_t>(n)});
    if (state_->failRead || o < 0) return VekErrorArgs(kVekErrCannotRead, {name_.c_str()});
    int64_t size = static_cast<int64_t>(state_->bytes.size());
    // With 10 bytes stored, reading 8 at offset 6 gives min(8, 4) = 4, a count of 4 and the
    // end-of-file result. At offset 12 the inner maximum turns -2 into 0, so nothing is copied.
    int64_t got = std::min<int64_t>(static_cast<int64_t>(n), std::max<int64_t>(size - o, 0));
    if (got > 0) std::memcpy(buffer, state_->bytes.data() + o, static_cast<std::size_t>(got));
    count = static_cast<long>(got);
    if (got < static_cast<int64_t>(n)) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    return nullptr;
}

VekMsg* MemFile::write(const VekFileOffset& at, const void* buffer, unsigned long n,
                       long& count) {
    count = 0;
    int64_t o = at.asInt64();
    state_->calls.push_back({'w', o, static_cast<int64_t>(n)});
    if (state_->failWrite || o < 0) return VekErrorArgs(kVekErrCannotWrite, {name_.c_str()});
    int64_t want = static_cast<int64_t>(n);
    // With a capacity of 10, writing 6 bytes at offset 7 stores min(6, 3) = 3, sets the count to 3
    // and returns the cannot-write result.
    if (state_->capacity > 0) want = std::min(want, std::max<int64_t>(state_->capacity - o, 0));
    // A write that stores nothing neither extends the file nor raises the modification counter.
    if (want > 0) {
        // The resize also zero-fills a gap between the old end and the write offset.
        if (static_cast<int64_t>(state_->bytes.size()) < o + want)
            state_->bytes.resize(static_cast<std::size_t>(o + want), 0);
        std::memcpy(state_->bytes.data() + o, buffer, static_cast<std::size_t>(want));
        ++state_->modified;
    }
    count = static_cast<long>(want);
    if (want < static_cast<int64_t>(n)) return VekErrorArgs(kVekErrCannotWrite, {name_.c_str()});
    return nullptr;
}
