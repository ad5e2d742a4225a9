// MemFile: an in-memory VekAbsBinaryFile for tests, a growable byte vector
// with a name that implements every slot.
//
// The bytes and the switches live in a MemFileState shared with the test, so
// the test can look at the contents, the calls made and inject failures even
// after the code under test has deleted the file object. Reads and writes
// follow the file interface's contract: a short read sets the count and
// answers 0x40010 with the name; a write past the end extends the file with
// zero bytes in any gap.
#ifndef QEL_TESTS_SUPPORT_MEMFILE_H
#define QEL_TESTS_SUPPORT_MEMFILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/vekfile.h"

struct MemFileState {
    // One read or write that reached the file: what the window logic asked.
    struct Call {
        char kind;        // 'r' or 'w'
        int64_t offset;
        int64_t count;    // bytes asked for
        bool operator==(const Call& o) const {
            return kind == o.kind && offset == o.offset && count == o.count;
        }
    };

    std::vector<unsigned char> bytes;
    std::vector<Call> calls;
    int flushes = 0;
    bool destroyed = false;  // set by the file object's destructor
    long modified = 0;       // seconds; raised by every write and setLength

    // Failure switches: each makes its operation fail with a numbered
    // result (0x40011 for reads, 0x40012 for writes and flushes, 0x40005 for
    // setLength, 0x40011 for getLength) and do nothing.
    bool failRead = false;
    bool failWrite = false;
    bool failFlush = false;
    bool failGetLength = false;
    bool failSetLength = false;
    // A write fails once this many bytes would lie past it (0: no limit):
    // a small "disk full" that writes the bytes that fit and reports the rest.
    int64_t capacity = 0;

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
    void setText(const std::string& s) { bytes.assign(s.begin(), s.end()); }
    int readCalls() const;
    int writeCalls() const;
};

class MemFile : public VekAbsBinaryFile {
public:
    explicit MemFile(std::string name, std::shared_ptr<MemFileState> state = nullptr);
    // A file holding the text.
    MemFile(std::string name, const std::string& text);
    ~MemFile() override;

    [[nodiscard]] VekMsg* getLength(VekFileOffset& length) override;
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    [[nodiscard]] VekMsg* modificationTime(long& seconds) override;
    VekString name() override { return VekString(name_); }
    [[nodiscard]] VekMsg* flush() override;
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override;
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;

    const std::shared_ptr<MemFileState>& state() const { return state_; }

private:
    std::string name_;
    std::shared_ptr<MemFileState> state_;
};

#endif
