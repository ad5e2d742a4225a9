// A file kind for storage tests that simulates a disk and its failures.
//
// Files live in memory under names of the scheme "faultfs:" and are opened
// through the ordinary file layer (the handler is registered in the I/O
// handler table), so code under test opens them by name as it opens real
// files. Every file keeps two images: what a reader sees now, and what a
// power cut would leave (the bytes as of the last flush, the "synced"
// image), with the writes and length changes made since then.
//
// Faults:
//   - failAt(kind, n): the n-th operation of the kind from now fails with an
//     I/O error (EIO); with sticky set, every later one of any kind fails
//     too, as a disk that has gone away.
//   - shortWriteAt(n): the n-th data write from now stores only the first
//     half of its bytes and reports success with that count, as a write cut
//     short without an error.
//   - crash(seed, mode): a simulated power cut. Each file keeps its synced
//     image; the writes since the last flush are dropped (kDropUnsynced), or
//     each one is dropped, applied whole or applied in part, whole 512-byte
//     sectors at a time, in a random order (kTornUnsynced). Open files stay
//     valid objects but every operation on them fails afterwards.
//
// Single-threaded, like the library.
#ifndef QEL_TESTS_SUPPORT_FAULTFILE_H
#define QEL_TESTS_SUPPORT_FAULTFILE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/vekfile.h"

class FaultFs : public VekIoHandler {
public:
    enum Kind { kWrite = 0, kRead = 1, kSync = 2, kAny = 3 };
    enum CrashMode { kDropUnsynced = 0, kTornUnsynced = 1 };
    static constexpr int kSector = 512;

    // The one instance, registered for "faultfs" on first use.
    static FaultFs& instance();

    // Forgets every file, fault and counter.
    void reset();

    // Faults. n counts operations of the kind from this call on (1 = the
    // next one); 0 switches the fault off.
    void failAt(Kind kind, long n, bool sticky = false);
    // The n-th write (setLength not counted) from now is cut short.
    void shortWriteAt(long n);
    // Whether the planned fault (failure or short write) has fired.
    bool fired() const { return fired_; }
    // Operations of the kind since the last reset (kAny: all of them).
    long count(Kind kind) const { return counts_[kind]; }

    void crash(uint32_t seed, CrashMode mode);

    // The current and the synced bytes of a file (names with the scheme).
    bool exists(const std::string& name) const;
    std::vector<unsigned char> contents(const std::string& name) const;
    std::vector<unsigned char> synced(const std::string& name) const;
    void setContents(const std::string& name, const std::vector<unsigned char>& bytes);

    // VekIoHandler
    VekString scheme() override { return "faultfs"; }
    VekString extension() override { return ""; }
    [[nodiscard]] VekMsg* create(const char* name, VekAbsBinaryFile*& file, long sizeKB) override;
    [[nodiscard]] VekMsg* open(const char* name, VekAbsBinaryFile*& file, int write) override;
    [[nodiscard]] VekMsg* rename(const char* from, const char* to) override;
    [[nodiscard]] VekMsg* remove(const char* name) override;
    [[nodiscard]] VekMsg* exists(const char* name) override;

    // Used by the files: true when this operation is to fail.
    struct Node;
    bool shouldFail(Kind kind);
    // The bytes a write of n bytes stores: n, or fewer when it is cut short.
    unsigned long writeLength(unsigned long n);
    uint64_t epoch() const { return epoch_; }

private:
    FaultFs() = default;
    std::map<std::string, std::shared_ptr<Node>> files_;
    long counts_[4] = {};
    Kind failKind_ = kWrite;
    long failAt_ = 0;  // absolute operation count of the kind, 0: none
    bool sticky_ = false;
    bool fired_ = false;
    long dataWrites_ = 0;
    long shortAt_ = 0;  // absolute data-write count, 0: none
    uint64_t epoch_ = 1;  // raised by every crash: older open files are dead
};

// One stored write or length change since the last flush.
struct FaultFs::Node {
    std::vector<unsigned char> current;
    std::vector<unsigned char> durable;
    struct Op {
        bool setLength;
        uint64_t offset;  // write offset, or the new length
        std::vector<unsigned char> bytes;
    };
    std::vector<Op> pending;
};

#endif
