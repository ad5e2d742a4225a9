// Memory files ("vkmem"): the registry of reachable blocks, VekMemoryIO and
// the routines of the dispatch.
#include "foundation/files/memoryfile.h"
#include "foundation/cboundary.h"

#include <cstring>
#include <map>
#include <new>

#include "foundation/files/filekinds.h"
#include "foundation/files/filemessages.h"
#include "foundation/mempool.h"

namespace {

// Serves files straight from memory, using a process-wide map of blocks filled by client
// registrations and by the blocks these files allocate. Every dispatch routine but rename parses a
// name; make() then either borrows the client's bytes after a registry check, or allocates a
// block, copied or zeroed, that the file owns. A borrowed file asks the registry again at each
// read and write, while an owned one relies on its own allocation. An owned block leaves the map
// before it is freed, so no name can resolve to freed bytes.
constexpr std::size_t kMaxNameText = 1023;

struct Block {
    std::size_t size;
    // Decides who may take the entry out: unregisterOwned() when true, vkUnregisterMemoryBlock()
    // when false.
    bool owned;  // allocated by a memory file of the library
};

// Registered blocks by start address. Blocks never overlap.
std::map<uintptr_t, Block>& registry() {
    static std::map<uintptr_t, Block> blocks;
    return blocks;
}

// The block holding address (an empty block holds only its own start).
const std::pair<const uintptr_t, Block>* blockAt(uintptr_t address) {
    auto& reg = registry();
    // The only candidate is the last block starting at or before address, since blocks are
    // disjoint. With a block at 1000 of size 100, address 1099 gives into 99 and is found; 1100
    // gives 100 and is not.
    auto it = reg.upper_bound(address);
    if (it == reg.begin()) return nullptr;
    --it;
    std::size_t into = address - it->first;
    if (into < it->second.size || (into == 0 && it->second.size == 0)) return &*it;
    return nullptr;
}

// Checking the two neighbours of p is enough while the stored blocks are disjoint. With a block at
// 1000 of size 100, (950, 50) is free because 1000 - 950 is not below 50, and (950, 51) overlaps.
// An equal start counts even for empty blocks, as the map has one entry per address.
bool overlaps(uintptr_t p, std::size_t n) {
    auto& reg = registry();
    auto it = reg.lower_bound(p);
    if (it != reg.end() && (it->first == p || it->first - p < n)) return true;
    if (it != reg.begin()) {
        --it;
        if (p - it->first < it->second.size) return true;
    }
    return false;
}

void registerOwned(const char* p, std::size_t n) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (!overlaps(a, n)) registry()[a] = Block{n, true};
}

void unregisterOwned(const char* p) {
    auto& reg = registry();
    auto it = reg.find(reinterpret_cast<uintptr_t>(p));
    if (it != reg.end() && it->second.owned) reg.erase(it);
}

// The parts of "//address-length[-copy]".
struct MemoryName {
    uint64_t address = 0;
    uint64_t length = 0;
    uint64_t copy = 0;
};

// Decimal digits only; an empty field is 0.
bool parseNumber(const char* b, const char* e, uint64_t& v) {
    v = 0;
    for (const char* p = b; p < e; ++p) {
        if (*p < '0' || *p > '9') return false;
        uint64_t d = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, so v cannot wrap: after 1844674407370955161 a digit 5 still
        // fits and gives UINT64_MAX, while a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    return true;
}

[[nodiscard]] VekMsg* formatError(const char* rest) {
    return VekErrorText("Invalid format %1. Must be vkmem://buffer_addr-length[-copy]", {rest});
}

// Splits at the first two dashes: "//4096-256-1" gives address 4096, length 256 and copy 1, and
// "//-64" gives address 0 with length 64, which is enough for a created file. A third dash lands
// in the copy field and fails there as a non-digit.
[[nodiscard]] VekMsg* parseName(const char* rest, MemoryName& out) {
    const std::size_t len = std::strlen(rest);
    if (len > kMaxNameText || std::strncmp(rest, "//", 2) != 0) return formatError(rest);
    const char* p = rest + 2;
    const char* end = rest + len;
    const char* dash1 = std::strchr(p, '-');
    const char* dash2 = dash1 ? std::strchr(dash1 + 1, '-') : nullptr;
    bool ok = parseNumber(p, dash1 ? dash1 : end, out.address);
    if (ok && dash1) ok = parseNumber(dash1 + 1, dash2 ? dash2 : end, out.length);
    if (ok && dash2) ok = parseNumber(dash2 + 1, end, out.copy);
    if (!ok || out.address > UINTPTR_MAX || out.length > SIZE_MAX) return formatError(rest);
    return nullptr;
}

[[nodiscard]] VekMsg* notRegistered(const char* rest) {
    VekString full = VekString("vkmem:") + rest;
    return VekErrorArgs(kVekErrMemoryNotRegistered, {full.c_str()});
}

}  // namespace

// Compares with the bytes left in the block instead of adding address and length, which could
// wrap. In a block at 1000 of size 100, address 1090 leaves 10, so length 10 passes and 11 fails,
// even if another block follows directly.
bool vkMemoryReachable(uintptr_t address, std::size_t length) {
    const auto* b = blockAt(address);
    if (!b) return false;
    return length <= b->second.size - (address - b->first);
}

extern "C" int vkRegisterMemoryBlock(void* p, std::size_t n) {
    return vkCBoundaryValue(0, [&] {
        auto a = reinterpret_cast<uintptr_t>(p);
        // Refuses null, a range whose end would pass UINTPTR_MAX, and contact with a stored block,
        // including a second registration of the same start.
        if (!p || n > UINTPTR_MAX - a || overlaps(a, n)) return 0;
        registry()[a] = Block{n, false};
        return 1;
    });
}

extern "C" int vkUnregisterMemoryBlock(void* p) {
    return vkCBoundaryValue(0, [&] {
        auto& reg = registry();
        auto it = reg.find(reinterpret_cast<uintptr_t>(p));
        // p must be the exact start of a client block; an address further inside one gives 0.
        if (it == reg.end() || it->second.owned) return 0;
        reg.erase(it);
        return 1;
    });
}

// ---- VekMemoryIO --------------------------------------------------------------------------

VekMemoryIO::VekMemoryIO(const char* rest, char* data, std::size_t length, bool owned, int mode)
    : length_(length), data_(data), name_(rest), owned_(owned), mode_(mode) {}

VekMemoryIO::~VekMemoryIO() {
    if (owned_) {
        unregisterOwned(data_);
        myfree(data_);
    }
}

VekMsg* VekMemoryIO::make(const char* rest, int mode, VekAbsBinaryFile*& file) {
    file = nullptr;
    if (!rest) rest = "";
    MemoryName n;
    if (VekMsg* m = parseName(rest, n)) return m;
    const auto address = static_cast<uintptr_t>(n.address);
    const auto length = static_cast<std::size_t>(n.length);

    // Borrowing needs existing memory, so Created never goes this way; without a copy flag it
    // ignores the address and uses only the length.
    if (mode != Created && n.copy == 0) {
        // Directly on the client's memory.
        if (address == 0) return VekError(kVekErrOutOfMemory, nullptr);
        if (!vkMemoryReachable(address, length)) return notRegistered(rest);
        file = new (std::nothrow)
            VekMemoryIO(rest, reinterpret_cast<char*>(address), length, false, mode);
        return file ? nullptr : VekError(kVekErrOutOfMemory, nullptr);
    }
    // A block of the file's own, copied from the client's when asked.
    if (n.copy != 0 && !vkMemoryReachable(address, length)) return notRegistered(rest);
    // A length of 0 still asks for one byte, so a null block can be read as lack of memory.
    char* block = static_cast<char*>(myalloc(length ? length : 1));
    if (!block) return VekError(kVekErrOutOfMemory, nullptr);
    if (n.copy != 0)
        std::memcpy(block, reinterpret_cast<const char*>(address), length);
    else
        std::memset(block, 0, length);
    VekMemoryIO* f = new (std::nothrow) VekMemoryIO(rest, block, length, true, mode);
    if (!f) {
        myfree(block);
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    registerOwned(block, length);
    file = f;
    return nullptr;
}

bool VekMemoryIO::reachable() const {
    return owned_ || vkMemoryReachable(reinterpret_cast<uintptr_t>(data_), length_);
}

// Clips a request to the end of the block: at offset 90 of 100 bytes, n of 20 gives 10. A negative
// offset, or one at or past the end, gives 0 and leaves offset at 0.
std::size_t VekMemoryIO::available(const VekFileOffset& at, unsigned long n,
                                   std::size_t& offset) const {
    offset = 0;
    const int64_t o = at.asInt64();
    if (o < 0 || static_cast<uint64_t>(o) >= length_) return 0;
    offset = static_cast<std::size_t>(o);
    const std::size_t left = length_ - offset;
    return n < left ? n : left;
}

VekMsg* VekMemoryIO::getLength(VekFileOffset& length) {
    length = VekFileOffset::fromInt64(static_cast<int64_t>(length_));
    return nullptr;
}

VekMsg* VekMemoryIO::setLength(const VekFileOffset& length) {
    if (!owned_ || mode_ == ReadOnly) return VekErrorText("can not change user buffer size", {});
    const int64_t v = length.asInt64();
    if (v < 0) {
        VekString n = name();
        VekString off = fileOffsetToDecimal(length);
        return VekErrorArgs(kVekErrCannotSetLength, {n.c_str(), off.c_str()});
    }
    const auto size = static_cast<std::size_t>(v);
    char* block = static_cast<char*>(myalloc(size ? size : 1));
    if (!block) return VekError(kVekErrOutOfMemory, nullptr);
    // Zeroing first makes a growth from 10 to 16 bytes end in six zero bytes. The old block is
    // given up only after the copy, so a failed allocation leaves the file as it was.
    std::memset(block, 0, size);
    std::memcpy(block, data_, size < length_ ? size : length_);
    unregisterOwned(data_);
    myfree(data_);
    data_ = block;
    length_ = size;
    registerOwned(data_, length_);
    return nullptr;
}

VekMsg* VekMemoryIO::modificationTime(long& seconds) {
    (void)seconds;
    return VekErrorText("Not supported", {});
}

// Built from the current block, so it changes after setLength(). An owned file reports copy flag
// 1, so opening that name gives another copy and not this block.
VekString VekMemoryIO::name() {
    VekString n = "vkmem://";
    n += decimal(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data_)));
    n += "-";
    n += decimal(static_cast<unsigned long>(length_));
    n += "-";
    n += decimal(owned_ ? 1 : 0);
    return n;
}

VekMsg* VekMemoryIO::read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) {
    count = 0;
    if (!reachable()) return notRegistered(name_.c_str());
    std::size_t offset;
    const std::size_t got = available(at, n, offset);
    if (got) std::memcpy(buffer, data_ + offset, got);
    count = static_cast<long>(got);
    // A short read reports both: count holds the bytes copied, and the result is the end-of-file
    // error.
    if (got < n) return VekErrorArgs(kVekErrEndOfFile, {name().c_str()});
    return nullptr;
}

VekMsg* VekMemoryIO::write(const VekFileOffset& at, const void* buffer, unsigned long n,
                           long& count) {
    count = 0;
    if (mode_ == ReadOnly) return VekErrorText("opened for readonly", {});
    if (!reachable()) return notRegistered(name_.c_str());
    std::size_t offset;
    const std::size_t put = available(at, n, offset);
    if (put) std::memcpy(data_ + offset, buffer, put);
    count = static_cast<long>(put);
    if (put < n) return VekErrorArgs(kVekErrEndOfFile, {name().c_str()});
    return nullptr;
}

// ---- The kind -----------------------------------------------------------------------------

namespace {

[[nodiscard]] VekMsg* memoryOpen(const char* rest, VekAbsBinaryFile*& file, int write, const char*) {
    return VekMemoryIO::make(rest, write ? VekMemoryIO::ReadWrite : VekMemoryIO::ReadOnly, file);
}

[[nodiscard]] VekMsg* memoryCreate(const char* rest, VekAbsBinaryFile*& file, long) {
    return VekMemoryIO::make(rest, VekMemoryIO::Created, file);
}

// Frees nothing: the client's blocks are the client's, and a block of the
// library's is freed by the memory file that holds it.
[[nodiscard]] VekMsg* memoryRemove(const char* rest) {
    MemoryName n;
    if (VekMsg* m = parseName(rest, n)) return m;
    // Address 0 succeeds, and the length is parsed but not compared; an address anywhere inside a
    // block stands for the whole block.
    if (n.address == 0) return nullptr;
    const auto* b = blockAt(static_cast<uintptr_t>(n.address));
    if (!b) return notRegistered(rest);
    if (b->second.owned) {
        VekString full = VekString("vkmem:") + rest;
        return VekErrorArgs(kVekErrMemoryFileInUse, {full.c_str()});
    }
    return nullptr;
}

[[nodiscard]] VekMsg* memoryExists(const char* rest) {
    MemoryName n;
    if (VekMsg* m = parseName(rest, n)) return m;
    if (n.address == 0) return VekErrorText("Null pointer", {});
    if (!vkMemoryReachable(static_cast<uintptr_t>(n.address), static_cast<std::size_t>(n.length)))
        return notRegistered(rest);
    return nullptr;
}

[[nodiscard]] VekMsg* memoryRename(const char*, const char*) {
    return VekErrorText("rename on memoryio is not implemented", {});
}

}  // namespace

// Filled by position, so the order must match the fields of VekFileKind.
const VekFileKind vkMemoryFileKind = {
    memoryOpen, memoryCreate, memoryRemove, memoryExists, memoryRename,
};
