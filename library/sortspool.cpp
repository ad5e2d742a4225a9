// The external merge sort and the spool file (see sortspool.h).
#include "library/sortspool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "foundation/mempool.h"
#include "qel/errorhandler.h"
#include "qel/fileoffset.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"

namespace {

constexpr long kBlock = kQelSpoolBlockSize;
constexpr long kData = kQelSpoolDataSize;

uint32_t trailerOf(const unsigned char* block) {
    uint32_t t;
    std::memcpy(&t, block + kData, sizeof t);
    return t;
}

void setTrailer(unsigned char* block, uint32_t t) { std::memcpy(block + kData, &t, sizeof t); }

bool allZero(const unsigned char* p, long n) { return p[0] == 0 && (n == 1 || std::memcmp(p, p + 1, static_cast<size_t>(n - 1)) == 0); }

// The records of a block that hold data: every one of a block that
// continues the sequence, those before the first all-zero record of a last
// block.
long recordsIn(const unsigned char* block, long recordSize, long perBlock) {
    if (trailerOf(block) != 0) return perBlock;
    long n = 0;
    while (n < perBlock && !allZero(block + n * recordSize, recordSize)) ++n;
    return n;
}

VekFileOffset offsetOf(uint32_t block) { return VekFileOffset::fromInt64(static_cast<int64_t>(block - 1) * kBlock); }

// The process-wide flag of the one sort that may run, and what the last
// sort did.
bool gSortBusy = false;
QelMergeStatistics gLastSort;

// Counts the comparisons of a sort when asked to (quiet 2).
struct CountingCompare {
    void* argument;
    QelSortCompareFn compare;
    long* count;
    static int call(void* self, const void* a, const void* b) {
        auto* c = static_cast<CountingCompare*>(self);
        ++*c->count;
        return c->compare(c->argument, a, b);
    }
};

// One Merger call: the file, the buffers and the ring of blocks free for
// output.
class MergeSort {
public:
    MergeSort(const char* name, long k, long recordSize, int quiet, QelSortInterruptFn interrupt, void* argument,
              QelSortCompareFn compare, QelMergeStatistics& stats)
        : name_(name), k_(k), size_(recordSize), perBlock_(kData / recordSize), quiet_(quiet),
          interrupt_(interrupt), argument_(argument), compare_(compare), stats_(stats) {
        if (quiet_ == 2) {
            counting_ = CountingCompare{argument, compare, &stats_.comparisons};
            argument_ = &counting_;
            compare_ = CountingCompare::call;
        }
    }
    ~MergeSort() {
        delete file_;
        myfree(buffers_);
        myfree(out_);
    }
    MergeSort(const MergeSort&) = delete;
    MergeSort& operator=(const MergeSort&) = delete;

    int run();

private:
    struct Run {
        uint32_t first;
    };
    struct Input {
        uint32_t next = 0;  // the block that follows the one held, 0 after the last
        long count = 0;     // records with data in the block held
        long at = 0;        // the next record to take
        bool done = true;
    };

    bool interrupted() const { return interrupt_ && interrupt_() != 0; }
    bool readBlock(uint32_t block, unsigned char* into);
    bool writeBlock(uint32_t block, uint32_t trailer);
    bool putRecord(const unsigned char* record);
    bool endRun();
    bool formRuns();
    bool merge(const std::vector<Run>& inputs);
    bool mergePasses();
    bool advance(long i);
    void progress() const;
    bool damaged(uint32_t block) const;
    // The block buffer of input or run slot i.
    unsigned char* buffer(long i) const { return buffers_ + i * kBlock; }

    const char* name_;
    long k_;
    long size_;
    long perBlock_;
    int quiet_;
    QelSortInterruptFn interrupt_;
    void* argument_;
    QelSortCompareFn compare_;
    CountingCompare counting_{};
    QelMergeStatistics& stats_;

    VekAbsBinaryFile* file_ = nullptr;
    long blocks_ = 0;
    unsigned char* buffers_ = nullptr;
    unsigned char* out_ = nullptr;
    std::vector<const unsigned char*> refs_;
    std::deque<uint32_t> ring_;
    long outCount_ = 0;       // records in the output buffer
    uint32_t outBlock_ = 0;   // the block the output buffer goes to, 0 before its first record
    std::vector<Run> runs_;
    std::vector<Input> inputs_;
    std::vector<long> tree_;  // winner tree over the inputs (leaves from leaves_ on)
    long leaves_ = 1;
    long total_ = 0;          // estimated record writes of the whole sort
};

bool MergeSort::damaged(uint32_t block) const {
    vkMessage(6, kQelMsgSortDamaged, {name_, decimal(static_cast<unsigned long>(block)).c_str()});
    return false;
}

bool MergeSort::readBlock(uint32_t block, unsigned char* into) {
    if (block < 1 || static_cast<long>(block) > blocks_) return damaged(block);
    long got = 0;
    if (VekMsg* m = file_->read(offsetOf(block), into, static_cast<unsigned long>(kBlock), got)) {
        vkIgnore(m);  // the sort's own text says what failed
        sMessage(2, "Merger/GetBlock: fseek to (%ld) or fread %ld failed\n",
                 static_cast<long>(offsetOf(block).asInt64()), kBlock);
        return false;
    }
    ++stats_.blocksRead;
    return true;
}

bool MergeSort::writeBlock(uint32_t block, uint32_t trailer) {
    const long used = outCount_ * size_;
    std::memset(out_ + used, 0, static_cast<size_t>(kData - used));
    setTrailer(out_, trailer);
    long wrote = 0;
    VekMsg* m = file_->write(offsetOf(block), out_, static_cast<unsigned long>(kBlock), wrote);
    if (m || wrote != kBlock) {
        vkIgnore(m);  // the sort's own text says what failed
        sMessage(2, "Merger/PutBlock: fseek to byte (%ld) or fwrite failed\n",
                 static_cast<long>(offsetOf(block).asInt64()));
        return false;
    }
    return true;
}

// Appends a record to the output. A full buffer goes out only when the next
// record comes, so the last block of a run is always the one written by
// endRun with trailer 0.
bool MergeSort::putRecord(const unsigned char* record) {
    if (outCount_ == perBlock_) {
        if (ring_.empty()) return damaged(outBlock_);
        const uint32_t next = ring_.front();
        ring_.pop_front();
        if (!writeBlock(outBlock_, next)) return false;
        outBlock_ = next;
        outCount_ = 0;
    }
    if (outBlock_ == 0) {
        if (ring_.empty()) return damaged(0);
        outBlock_ = ring_.front();
        ring_.pop_front();
    }
    std::memcpy(out_ + outCount_ * size_, record, static_cast<size_t>(size_));
    ++outCount_;
    ++stats_.recordsWritten;
    return true;
}

// Writes the run's last block (an empty run: its first block, all zero)
// and lets the blocks it did not use go.
bool MergeSort::endRun() {
    if (outBlock_ == 0) {
        if (ring_.empty()) return damaged(0);
        outBlock_ = ring_.front();
    }
    const bool ok = writeBlock(outBlock_, 0);
    outBlock_ = 0;
    outCount_ = 0;
    ring_.clear();
    return ok;
}

void MergeSort::progress() const {
    if (quiet_ != 0 || total_ <= 0) return;
    const long percent = std::min<long>(100, static_cast<long>(static_cast<long long>(stats_.recordsWritten) * 100 / total_));
    const VekString number = decimal(percent);
    const std::array<const char*, 10> args{number.c_str()};
    const VekString text = vkSubstituteArguments(VekString(vkstring(117, nullptr)), args.data());
    sMessage(1, "%s", text.c_str());
}

// Runs of k blocks in file order, each sorted in memory and written back
// into the blocks it was read from.
bool MergeSort::formRuns() {
    uint32_t block = 1;
    bool last = false;
    while (!last) {
        long held = 0;
        const uint32_t first = block;
        while (held < k_ && !last) {
            if (interrupted()) return false;
            if (static_cast<long>(block) > blocks_) return damaged(block);
            unsigned char* b = buffer(held);
            if (!readBlock(block, b)) return false;
            ring_.push_back(block);
            const uint32_t t = trailerOf(b);
            if (t == 0)
                last = true;
            else if (t != block + 1)
                return damaged(block);
            ++held;
            ++block;
        }
        refs_.clear();
        for (long i = 0; i < held; ++i) {
            const unsigned char* b = buffer(i);
            const long n = recordsIn(b, size_, perBlock_);
            for (long r = 0; r < n; ++r) refs_.push_back(b + r * size_);
        }
        if (!QKeyTabSort(refs_.data(), static_cast<long>(refs_.size()), interrupt_, argument_, compare_))
            return false;
        for (const unsigned char* r : refs_)
            if (!putRecord(r)) return false;
        if (!endRun()) return false;
        runs_.push_back({first});
        ++stats_.runs;
        progress();
    }
    return true;
}

// Takes input i's next record: the next block of its run is read into its
// buffer when the held one is used up.
bool MergeSort::advance(long i) {
    Input& in = inputs_[static_cast<size_t>(i)];
    if (++in.at < in.count) return true;
    if (in.next == 0) {
        in.done = true;
        return true;
    }
    const uint32_t block = in.next;
    unsigned char* b = buffer(i);
    if (!readBlock(block, b)) return false;
    ring_.push_back(block);
    in.next = trailerOf(b);
    in.count = recordsIn(b, size_, perBlock_);
    in.at = 0;
    in.done = in.count == 0;
    return true;
}

// Merges the runs into one that starts at the first block of the first.
bool MergeSort::merge(const std::vector<Run>& runs) {
    const long n = static_cast<long>(runs.size());
    inputs_.assign(static_cast<size_t>(n), Input{});
    for (long i = 0; i < n; ++i) {
        unsigned char* b = buffer(i);
        if (!readBlock(runs[static_cast<size_t>(i)].first, b)) return false;
        ring_.push_back(runs[static_cast<size_t>(i)].first);
        Input& in = inputs_[static_cast<size_t>(i)];
        in.next = trailerOf(b);
        in.count = recordsIn(b, size_, perBlock_);
        in.at = 0;
        in.done = in.count == 0;
    }
    // The winner tree: leaf leaves_ + i is input i; a node holds the input
    // whose record sorts first below it, -1 when all below are exhausted.
    leaves_ = 1;
    while (leaves_ < n) leaves_ *= 2;
    tree_.assign(static_cast<size_t>(2 * leaves_), -1);
    auto record = [&](long i) {
        const Input& in = inputs_[static_cast<size_t>(i)];
        return buffer(i) + in.at * size_;
    };
    // The earlier input wins a tie.
    auto better = [&](long a, long b) -> long {
        if (a < 0) return b;
        if (b < 0) return a;
        return compare_(argument_, record(b), record(a)) < 0 ? b : a;
    };
    for (long i = 0; i < n; ++i) tree_[static_cast<size_t>(leaves_ + i)] = inputs_[static_cast<size_t>(i)].done ? -1 : i;
    for (long p = leaves_ - 1; p >= 1; --p)
        tree_[static_cast<size_t>(p)] = better(tree_[static_cast<size_t>(2 * p)], tree_[static_cast<size_t>(2 * p + 1)]);
    long sinceReport = 0;
    while (tree_[1] >= 0) {
        if (interrupted()) return false;
        const long w = tree_[1];
        if (!putRecord(record(w))) return false;
        if (!advance(w)) return false;
        long p = leaves_ + w;
        tree_[static_cast<size_t>(p)] = inputs_[static_cast<size_t>(w)].done ? -1 : w;
        for (p /= 2; p >= 1; p /= 2)
            tree_[static_cast<size_t>(p)] = better(tree_[static_cast<size_t>(2 * p)], tree_[static_cast<size_t>(2 * p + 1)]);
        if (++sinceReport == 500) {
            sinceReport = 0;
            progress();
        }
    }
    return endRun();
}

// The merge plan: a first pass merges just enough runs to leave a power of
// k, then full k-way passes until one run is left. Merged runs take the
// place of their first input, so the run holding block 1 stays first.
bool MergeSort::mergePasses() {
    long count = static_cast<long>(runs_.size());
    long power = 1;
    while (power < count) power *= k_;
    const long target = power / k_;
    auto pass = [&](const std::vector<long>& groups) {
        std::vector<Run> next;
        size_t at = 0;
        for (long g : groups) {
            std::vector<Run> inputs(runs_.begin() + static_cast<long>(at), runs_.begin() + static_cast<long>(at) + g);
            if (!merge(inputs)) return false;
            next.push_back(inputs.front());
            at += static_cast<size_t>(g);
        }
        next.insert(next.end(), runs_.begin() + static_cast<long>(at), runs_.end());
        runs_ = next;
        ++stats_.mergePasses;
        return true;
    };
    if (count > target && target > 1) {
        const long merges = (count - target) / (k_ - 1);
        const long rest = (count - target) % (k_ - 1);
        std::vector<long> groups(static_cast<size_t>(merges), k_);
        if (rest != 0) groups.push_back(rest + 1);
        if (!pass(groups)) return false;
    }
    while (runs_.size() > 1) {
        std::vector<long> groups;
        for (size_t left = runs_.size(); left > 0; left -= std::min<size_t>(left, static_cast<size_t>(k_)))
            groups.push_back(static_cast<long>(std::min<size_t>(left, static_cast<size_t>(k_))));
        if (!pass(groups)) return false;
    }
    return true;
}

int MergeSort::run() {
    buffers_ = static_cast<unsigned char*>(myalloc(static_cast<size_t>(k_ * kBlock)));
    out_ = static_cast<unsigned char*>(myalloc(static_cast<size_t>(kBlock)));
    try {
        refs_.reserve(static_cast<size_t>(k_ * perBlock_ + 1));
        inputs_.reserve(static_cast<size_t>(k_));
    } catch (const std::bad_alloc&) {
        myfree(buffers_);
        buffers_ = nullptr;
    }
    if (!buffers_ || !out_) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return 0;
    }
    if (VekMsg* m = VekBinaryFileOpenReadWrite(name_, file_)) {
        vkIgnore(m);  // message 1638 names the file
        file_ = nullptr;
        vkMessage(6, kQelMsgSortFileOpen, {name_});
        return 0;
    }
    file_->setDurable(false);
    VekFileOffset length;
    VekMsg* m = file_->getLength(length);
    vkIgnore(m);  // message 1637 names the file
    blocks_ = m ? 0 : static_cast<long>(std::min<int64_t>(length.asInt64() / kBlock, INT32_MAX));
    if (blocks_ <= 0) {
        vkMessage(6, kQelMsgSortFileSize, {name_});
        return 0;
    }

    // The estimate: one pass to form runs, one more for every division of
    // the block count by k that leaves a quotient.
    long passes = 1;
    for (long b = blocks_ / k_; b > 0; b /= k_) ++passes;
    total_ = blocks_ * passes * perBlock_;
    if (quiet_ == 0) {
        VekReportInfo(VekErrorArgs(kQelSortPassesInfo, {decimal(passes).c_str()}));
        progress();
    }

    if (!formRuns()) return 0;
    if (quiet_ == 2) {
        sMessage(1, "After sort phase, numfiles %d\n", static_cast<int>(stats_.runs));
        sMessage(1, "numread %d written %d comp %d\n", static_cast<int>(stats_.blocksRead),
                 static_cast<int>(stats_.recordsWritten), static_cast<int>(stats_.comparisons));
    }
    if (runs_.size() > 1 && !mergePasses()) return 0;
    delete file_;
    file_ = nullptr;
    if (quiet_ == 0) {
        total_ = stats_.recordsWritten;
        if (total_ > 0) progress();
    }
    return 1;
}

}  // namespace

// ---- QKeyTabSort ------------------------------------------------------------------------------

int QKeyTabSort(const unsigned char** a, long count, QelSortInterruptFn interrupt, void* argument,
                QelSortCompareFn compare) {
    if (count < 2) return 1;
    constexpr int kStack = 200;
    constexpr long kSmall = 13;
    long stack[kStack][2];
    int top = 0;
    long l = 0, r = count - 1;
    auto less = [&](const unsigned char* x, const unsigned char* y) { return compare(argument, x, y) < 0; };
    for (;;) {
        if (interrupt && interrupt()) return 0;
        if (r - l < kSmall) {
            if (top == 0) break;
            --top;
            l = stack[top][0];
            r = stack[top][1];
            continue;
        }
        // The median of the first, middle and last reference is the pivot,
        // the smaller of the other two at l and the larger at r stop the
        // scans.
        const long mid = l + (r - l) / 2;
        std::swap(a[mid], a[l + 1]);
        if (less(a[r], a[l])) std::swap(a[l], a[r]);
        if (less(a[r], a[l + 1])) std::swap(a[l + 1], a[r]);
        if (less(a[l + 1], a[l])) std::swap(a[l], a[l + 1]);
        const unsigned char* pivot = a[l + 1];
        long i = l + 1, j = r;
        for (;;) {
            if (interrupt && interrupt()) return 0;
            do ++i;
            while (less(a[i], pivot));
            do --j;
            while (less(pivot, a[j]));
            if (j < i) break;
            std::swap(a[i], a[j]);
        }
        a[l + 1] = a[j];
        a[j] = pivot;
        if (top >= kStack - 1) {
            sMessage(2, "QKeyTabSort:stack overflow\n");
            return 0;
        }
        // The larger part waits; the smaller one goes on.
        if (r - i + 1 >= j - l) {
            stack[top][0] = i;
            stack[top][1] = r;
            r = j - 1;
        } else {
            stack[top][0] = l;
            stack[top][1] = j - 1;
            l = i;
        }
        ++top;
    }
    // The partitions left unsorted are short: one insertion pass.
    for (long i = 1; i < count; ++i) {
        const unsigned char* v = a[i];
        long j = i - 1;
        while (j >= 0 && less(v, a[j])) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
    return 1;
}

// ---- Merger -------------------------------------------------------------------------------------

int Merger(const char* fileName, long k, long recordSize, int quiet, QelSortInterruptFn interrupt, void* argument,
           QelSortCompareFn compare, QelMergeStatistics* stats) {
    QelMergeStatistics own;
    QelMergeStatistics& s = stats ? *stats : own;
    s = QelMergeStatistics{};
    if (gSortBusy) {
        vkMessage(6, kQelMsgSortBusy);
        VekReportWarning(VekError(kQelSortBusyWarning, nullptr));
        return 0;
    }
    if (recordSize < 1 || recordSize > kData) {
        VekReportWarning(VekErrorArgs(kQelSortRecordSize, {decimal(recordSize).c_str()}));
        return 0;
    }
    if (!fileName || !compare) {
        vkMessage(6, kQelMsgSortFileOpen, {fileName ? fileName : ""});
        return 0;
    }
    // Two buffers at least (a merge needs two inputs); no more than the
    // block numbers of a trailer can reach.
    k = std::clamp<long>(k, 2, INT32_MAX / kBlock);
    gSortBusy = true;
    int ok = 0;
    {
        MergeSort sort(fileName, k, recordSize, quiet, interrupt, argument, compare, s);
        ok = sort.run();
    }
    gSortBusy = false;
    gLastSort = s;
    return ok;
}

const QelMergeStatistics& qelLastMergeStatistics() { return gLastSort; }

long qelMergeBuffersForBudget(long bytes, long recordSize) {
    if (recordSize < 1 || recordSize > kData) return 2;
    const long perBlock = kData / recordSize;
    // k blocks, one output block, k * perBlock + 1 references.
    const long each = kBlock + perBlock * static_cast<long>(sizeof(void*));
    const long k = (bytes - kBlock - static_cast<long>(sizeof(void*))) / each;
    return std::max<long>(2, k);
}

// ---- QelSortSpool -----------------------------------------------------------------------------

QelSortSpool::QelSortSpool(QelErrorHandler* handler, QelSortInterruptFn interrupt, const char* fileName,
                           long recordSize, long buffers, int quiet)
    : QelObject(handler), interrupt_(interrupt), recordSize_(recordSize), buffers_(buffers), quiet_(quiet) {
    const size_t n = fileName ? std::strlen(fileName) : 0;
    if (n == 0 || n > static_cast<size_t>(kQelSpoolNameMax) || recordSize < 1 || recordSize > kData) {
        created(0);
        return;
    }
    std::memcpy(name_, fileName, n);
    perBlock_ = kData / recordSize;
}

QelSortSpool::~QelSortSpool() {
    // A failure of the last write has been reported by close.
    (void)close();
}

void QelSortSpool::tell(long n, const char* a, const char* b) const {
    if (errHandler())
        errHandler()->internal(n, {a, b});
    else
        vkMessage(6, n, {a, b});
}

int QelSortSpool::open(int forWriting) {
    if (!created() || mode_ >= 0) return 0;
    block_ = static_cast<unsigned char*>(myalloc(static_cast<size_t>(kBlock)));
    if (!block_) {
        tell(kQelMsgSpoolNoBuffer, decimal(kBlock).c_str());
        return 0;
    }
    std::memset(block_, 0, static_cast<size_t>(kBlock));
    VekMsg* m = nullptr;
    if (forWriting) {
        // The name may be one the caller took by creating the file.
        VekMsg* missing = VekFileExists(name_);
        if (missing) {
            vkIgnore(missing);
            m = VekBinaryFileCreate(name_, file_, 0);
        } else if (!(m = VekBinaryFileOpenReadWrite(name_, file_))) {
            m = file_->setLength(VekFileOffset::fromInt64(0));
        }
    } else {
        m = VekBinaryFileOpenRead(name_, file_);
    }
    if (m) {
        vkIgnore(m);  // message 4319 names the file
        delete file_;
        file_ = nullptr;
        myfree(block_);
        block_ = nullptr;
        tell(kQelMsgSpoolNotOpened, name_);
        return 0;
    }
    file_->setDurable(false);
    mode_ = forWriting ? 1 : 0;
    inBlock_ = available_ = 0;
    counter_ = forWriting ? 2 : 1;
    last_ = failed_ = false;
    blocksRead_ = 0;
    fileBlocks_ = 0;
    if (!forWriting) {
        VekFileOffset length;
        VekMsg* lm = file_->getLength(length);
        vkIgnore(lm);  // an unknown length reads as no block: message 4328 at the first read
        fileBlocks_ = lm ? 0 : static_cast<long>(std::min<int64_t>(length.asInt64() / kBlock, INT32_MAX));
    }
    return 1;
}

// The block buffer to block (counter - 1) with the trailer; the buffer
// is cleared for the next block.
int QelSortSpool::writeBlock(uint32_t trailer) {
    setTrailer(block_, trailer);
    const VekFileOffset at = offsetOf(counter_ - 1);
    long wrote = 0;
    VekMsg* m = file_->write(at, block_, static_cast<unsigned long>(kBlock), wrote);
    if (m || wrote != kBlock) {
        vkIgnore(m);  // message 4325 names the file
        tell(kQelMsgSpoolShortWrite, name_, decimal(kBlock).c_str());
        return 0;
    }
    if (VekMsg* m = file_->flush()) {
        vkIgnore(m);  // message 4326 names the file
        tell(kQelMsgSpoolNotFlushed, name_);
        return 0;
    }
    std::memset(block_, 0, static_cast<size_t>(kBlock));
    inBlock_ = 0;
    return 1;
}

int QelSortSpool::writeRecord(const void* record) {
    if (mode_ != 1 || !record) return 0;
    if (inBlock_ == perBlock_) {
        if (!writeBlock(counter_)) {
            tell(kQelMsgSpoolBlockFailed, name_);
            return 0;
        }
        ++counter_;
    }
    std::memcpy(block_ + inBlock_ * recordSize_, record, static_cast<size_t>(recordSize_));
    ++inBlock_;
    return 1;
}

int QelSortSpool::close() {
    if (mode_ < 0) return 1;
    int ok = 1;
    if (mode_ == 1 && !writeBlock(0)) {
        tell(kQelMsgSpoolLastBlock, name_);
        ok = 0;
    }
    myfree(block_);
    block_ = nullptr;
    delete file_;
    file_ = nullptr;
    mode_ = -1;
    return ok;
}

int QelSortSpool::readRecord(void* record) {
    if (mode_ != 0 || !record || failed_) return 0;
    if (inBlock_ >= available_) {
        if (last_) return 0;
        // A chain longer than the file has blocks is damaged.
        if (counter_ < 1 || static_cast<long>(counter_) > fileBlocks_ || blocksRead_ >= fileBlocks_) {
            tell(kQelMsgSortDamaged, name_, decimal(static_cast<unsigned long>(counter_)).c_str());
            failed_ = true;
            return 0;
        }
        const VekFileOffset at = offsetOf(counter_);
        long got = 0;
        if (VekMsg* m = file_->read(at, block_, static_cast<unsigned long>(kBlock), got)) {
            vkIgnore(m);  // messages 4328 and 4329 name the file
            if (got < kBlock && got >= 0)
                tell(kQelMsgSpoolShortRead, name_, decimal(kBlock).c_str());
            else
                tell(kQelMsgSpoolSeek, name_, decimal(static_cast<long>(at.asInt64())).c_str());
            failed_ = true;
            return 0;
        }
        ++blocksRead_;
        counter_ = trailerOf(block_);
        last_ = counter_ == 0;
        available_ = recordsIn(block_, recordSize_, perBlock_);
        inBlock_ = 0;
        if (inBlock_ >= available_) return 0;
    }
    std::memcpy(record, block_ + inBlock_ * recordSize_, static_cast<size_t>(recordSize_));
    ++inBlock_;
    return 1;
}

int QelSortSpool::sort(void* argument, QelSortCompareFn compare, QelMergeStatistics* stats) {
    if (!created() || mode_ >= 0) return 0;
    return Merger(name_, buffers_, recordSize_, quiet_, interrupt_, argument, compare, stats);
}
