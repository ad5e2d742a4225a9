// FaultFs: the simulated disk of the storage tests.
#include "support/faultfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "foundation/files/iohandlers.h"

namespace {

[[nodiscard]] VekMsg* ioError() { return VekErrnoError(EIO, nullptr); }

// Names as the handler sees them: without the scheme word.
std::string key(const std::string& name) {
    // The test-facing calls accept both forms: "faultfs:a" and "a" give the key "a".
    const std::string prefix = "faultfs:";
    return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

// One open handle on a Node. Handles to the same file share the Node, so they see each other's
// writes at once, synced or not. The epoch taken at opening ties the handle to one life of the
// disk: after a reset or crash its reads, writes and syncs return EIO, though the shared pointer
// still keeps the Node alive.
class FaultFile : public VekAbsBinaryFile {
public:
    FaultFile(FaultFs& fs, std::shared_ptr<FaultFs::Node> node, std::string name, bool writable)
        : fs_(fs), node_(std::move(node)), name_(std::move(name)), writable_(writable),
          epoch_(fs.epoch()) {}

    VekMsg* getLength(VekFileOffset& length) override {
        if (dead()) return ioError();
        length = VekFileOffset::fromInt64(static_cast<int64_t>(node_->current.size()));
        return nullptr;
    }
    VekMsg* setLength(const VekFileOffset& length) override {
        // Order matters: a dead or read-only handle fails before shouldFail runs, so such calls
        // don't use up the operation count.
        if (dead() || !writable_ || fs_.shouldFail(FaultFs::kWrite)) return ioError();
        uint64_t n = static_cast<uint64_t>(length.asInt64());
        node_->current.resize(n, 0);
        node_->pending.push_back({true, n, {}});
        return nullptr;
    }
    VekMsg* modificationTime(long& seconds) override {
        seconds = 0;
        return dead() ? ioError() : nullptr;
    }
    VekString name() override { return name_; }
    VekMsg* flush() override {
        if (dead() || fs_.shouldFail(FaultFs::kSync)) return ioError();
        // A sync makes the whole current image durable; when it fails, the pending list stays and
        // those changes remain exposed to a crash.
        node_->durable = node_->current;
        node_->pending.clear();
        return nullptr;
    }
    VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override {
        count = 0;
        if (dead() || fs_.shouldFail(FaultFs::kRead)) return ioError();
        uint64_t off = static_cast<uint64_t>(at.asInt64());
        const auto& c = node_->current;
        // Reading 50 bytes at offset 80 of a 100-byte file copies 20, sets count to 20 and still
        // returns the end-of-file error.
        uint64_t avail = off < c.size() ? c.size() - off : 0;
        uint64_t k = n < avail ? n : avail;
        if (k) std::memcpy(buffer, c.data() + off, k);
        count = static_cast<long>(k);
        if (k < n) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
        return nullptr;
    }
    VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override {
        count = 0;
        if (dead() || !writable_ || fs_.shouldFail(FaultFs::kWrite)) return ioError();
        // A short write cuts n here and returns no error, so the caller learns of it through count
        // alone.
        n = fs_.writeLength(n);
        uint64_t off = static_cast<uint64_t>(at.asInt64());
        auto& c = node_->current;
        if (c.size() < off + n) c.resize(off + n, 0);
        std::memcpy(c.data() + off, buffer, n);
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        node_->pending.push_back({false, off, std::vector<unsigned char>(p, p + n)});
        count = static_cast<long>(n);
        return nullptr;
    }

private:
    bool dead() const { return epoch_ != fs_.epoch(); }

    FaultFs& fs_;
    std::shared_ptr<FaultFs::Node> node_;
    std::string name_;
    bool writable_;
    uint64_t epoch_;
};

}  // namespace

FaultFs& FaultFs::instance() {
    static FaultFs* fs = [] {
        auto* f = new FaultFs();
        vkRegisterIoHandler(f);
        return f;
    }();
    return *fs;
}

void FaultFs::reset() {
    files_.clear();
    for (long& c : counts_) c = 0;
    failAt_ = 0;
    sticky_ = fired_ = false;
    dataWrites_ = shortAt_ = 0;
    ++epoch_;
}

void FaultFs::failAt(Kind kind, long n, bool sticky) {
    failKind_ = kind;
    // n counts from now: with 12 operations of the kind done, n = 3 fails the 15th. Zero disarms
    // the fault but clears fired_ too, so read fired() before.
    failAt_ = n > 0 ? counts_[kind] + n : 0;
    sticky_ = sticky;
    fired_ = false;
}

void FaultFs::shortWriteAt(long n) {
    shortAt_ = n > 0 ? dataWrites_ + n : 0;
    fired_ = false;
}

unsigned long FaultFs::writeLength(unsigned long n) {
    ++dataWrites_;
    if (shortAt_ == 0 || dataWrites_ != shortAt_) return n;
    fired_ = true;
    return n / 2;
}

bool FaultFs::shouldFail(Kind kind) {
    // Counted even with no fault armed, which keeps failAt's relative numbering right.
    ++counts_[kind];
    ++counts_[kAny];
    // Once a sticky fault has fired, operations of the other kinds fail as well, as on a disk that
    // is gone.
    if (fired_ && sticky_) return true;
    if (failAt_ == 0 || fired_) return false;
    if ((failKind_ == kAny || failKind_ == kind) && counts_[failKind_] == failAt_) {
        fired_ = true;
        return true;
    }
    return false;
}

// Starts from the durable image and, in torn mode, replays a random selection of the unsynced
// changes on it. The seed drives the order and the selection, so a failing run can be repeated.
void FaultFs::crash(uint32_t seed, CrashMode mode) {
    std::mt19937 rng(seed);
    for (auto& [name, node] : files_) {
        std::vector<unsigned char> image = node->durable;
        if (mode == kTornUnsynced) {
            std::vector<Node::Op> ops = node->pending;
            // Unsynced changes may land out of order, so an older write can end up over a newer
            // one.
            std::shuffle(ops.begin(), ops.end(), rng);
            for (const Node::Op& op : ops) {
                int fate = static_cast<int>(rng() % 3);  // 0 dropped, 1 whole, 2 in part
                if (fate == 0) continue;
                // A length change isn't split: fates 1 and 2 both apply it whole.
                if (op.setLength) {
                    image.resize(op.offset, 0);
                    continue;
                }
                uint64_t end = op.offset + op.bytes.size();
                // With 512-byte sectors, for example, 1000 bytes at offset 300 split into 300-511,
                // 512-1023 and 1024-1299; fate 2 keeps or drops each piece by itself.
                for (uint64_t s = op.offset / kSector * kSector; s < end; s += kSector) {
                    if (fate == 2 && rng() % 2) continue;
                    uint64_t from = s < op.offset ? op.offset : s;
                    uint64_t to = s + kSector < end ? s + kSector : end;
                    if (image.size() < to) image.resize(to, 0);
                    std::memcpy(image.data() + from, op.bytes.data() + (from - op.offset), to - from);
                }
            }
        }
        node->current = image;
        node->durable = image;
        node->pending.clear();
    }
    // Handles open at the crash are dead from here on; the file must be opened again.
    ++epoch_;
    failAt_ = 0;
    shortAt_ = 0;
    fired_ = false;
    sticky_ = false;
}

bool FaultFs::exists(const std::string& name) const { return files_.count(key(name)) != 0; }

std::vector<unsigned char> FaultFs::contents(const std::string& name) const {
    auto it = files_.find(key(name));
    return it == files_.end() ? std::vector<unsigned char>() : it->second->current;
}

std::vector<unsigned char> FaultFs::synced(const std::string& name) const {
    auto it = files_.find(key(name));
    return it == files_.end() ? std::vector<unsigned char>() : it->second->durable;
}

void FaultFs::setContents(const std::string& name, const std::vector<unsigned char>& bytes) {
    // An existing Node is changed in place, so open handles see the new bytes, which count as
    // synced.
    auto& n = files_[key(name)];
    if (!n) n = std::make_shared<Node>();
    n->current = n->durable = bytes;
    n->pending.clear();
}

VekMsg* FaultFs::create(const char* name, VekAbsBinaryFile*& file, long sizeKB) {
    file = nullptr;
    if (files_.count(name)) return VekErrorArgs(kVekErrFileExists, {name});
    auto node = std::make_shared<Node>();
    // sizeKB 4 gives 4096 zero bytes; a negative size gives an empty file.
    node->current.assign(static_cast<std::size_t>(sizeKB > 0 ? sizeKB : 0) * 1024, 0);
    node->durable = node->current;  // the new file's directory entry and size are durable
    files_[name] = node;
    file = new FaultFile(*this, node, name, true);
    return nullptr;
}

VekMsg* FaultFs::open(const char* name, VekAbsBinaryFile*& file, int write) {
    file = nullptr;
    auto it = files_.find(name);
    if (it == files_.end()) return VekErrorArgs(0x40008, {name});
    file = new FaultFile(*this, it->second, name, write != 0);
    return nullptr;
}

VekMsg* FaultFs::rename(const char* from, const char* to) {
    auto it = files_.find(from);
    if (it == files_.end()) return VekErrorArgs(0x40008, {from});
    // Replaces a file already stored under the new name. The renaming takes effect at once and
    // isn't among the pending changes, so a crash keeps it.
    files_[to] = it->second;
    files_.erase(from);
    return nullptr;
}

VekMsg* FaultFs::remove(const char* name) {
    // Drops the directory entry; a handle still open holds the Node and goes on working until the
    // epoch changes.
    return files_.erase(name) ? nullptr : VekErrorArgs(0x40008, {name});
}

VekMsg* FaultFs::exists(const char* name) {
    return files_.count(name) ? nullptr : VekErrorArgs(0x40008, {name});
}
