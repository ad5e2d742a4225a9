// Memory files: only registered blocks are reachable; reads and writes stay
// inside the block; copies and created blocks belong to their file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/files/memoryblocks.h"
#include "qel/vekfile.h"

namespace {

using FilePtr = std::unique_ptr<VekAbsBinaryFile>;

// A null message means success, so it maps to 0 and tables of expected codes can use 0 for
// "opens".
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Gives the message's unfilled pattern, with placeholders such as %1 still in it. A null message
// also ends up as "(not a literal)", since dynamic_cast of null is null, so a call that wrongly
// succeeds fails the comparison instead of crashing.
std::string literal(VekMsg* m) {
    auto* t = dynamic_cast<VekTextMsg*>(m);
    return t ? t->literal() : "(not a literal)";
}

// The address goes into the name as a decimal number. The tail carries the optional third part,
// such as "-1" for a copy.
std::string memName(const void* p, std::size_t n, const char* tail = "") {
    return "vkmem://" + std::to_string(reinterpret_cast<uintptr_t>(p)) + "-" + std::to_string(n) +
           tail;
}

// A client block registered for one test.
struct ClientBlock {
    char bytes[10];
    // Ten bytes with no terminator, so tests build strings from them with an explicit length.
    // EXPECT is used because googletest's fatal assertions can't be used in a constructor.
    ClientBlock() {
        std::memcpy(bytes, "0123456789", 10);
        EXPECT_EQ(vkRegisterMemoryBlock(bytes, sizeof bytes), 1);
    }
    // The result is ignored because a test may already have unregistered the block itself.
    ~ClientBlock() { vkUnregisterMemoryBlock(bytes); }
};

// A failed open is only recorded here and the test goes on, so callers must check the returned
// pointer with ASSERT_TRUE before using it.
FilePtr open(const std::string& name, int write = 0) {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = vkBinaryFileOpen(name.c_str(), f, write, nullptr);
    EXPECT_EQ(m, nullptr) << name << ": " << (m ? m->text() : "");
    return FilePtr(f);
}

TEST(MemoryFileTest, ReadsTheClientsBlockInPlace) {
    // Declared before the file and so destroyed after it: the file closes while the block is still
    // registered.
    ClientBlock block;
    FilePtr f = open(memName(block.bytes, 10));
    ASSERT_TRUE(f);
    VekFileOffset len;
    EXPECT_EQ(f->getLength(len), nullptr);
    EXPECT_EQ(len.asInt64(), 10);
    char buf[10];
    long count = 0;
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 10, count), nullptr);
    EXPECT_EQ(std::string(buf, 10), "0123456789");

    // Offset 6 of 10 leaves 4 bytes for a request of 8. The read reports end of file but still
    // delivers those 4 and counts them.
    VekMsg* m = f->read(VekFileOffset(6), buf, 8, count);
    EXPECT_EQ(code(m), kVekErrEndOfFile);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(code(f->read(VekFileOffset(10), buf, 1, count)), kVekErrEndOfFile);
    EXPECT_EQ(count, 0);
    // A negative offset counts as outside the file and must not reach the bytes in front of the
    // block.
    EXPECT_EQ(code(f->read(VekFileOffset(-3), buf, 1, count)), kVekErrEndOfFile);
    EXPECT_EQ(count, 0);

    // Not a copy: the client's changes show.
    block.bytes[0] = 'X';
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 1, count), nullptr);
    EXPECT_EQ(buf[0], 'X');
    // The name comes back with its copy part spelled out, "-0", although it was opened without
    // one.
    EXPECT_EQ(f->name(), memName(block.bytes, 10, "-0"));

    EXPECT_EQ(literal(f->write(VekFileOffset(0), "y", 1, count)), "opened for readonly");
    EXPECT_EQ(literal(f->setLength(VekFileOffset(5))), "can not change user buffer size");
    long seconds;
    EXPECT_EQ(literal(f->modificationTime(seconds)), "Not supported");
    EXPECT_EQ(f->flush(), nullptr);
}

TEST(MemoryFileTest, WritesStayInsideTheBlock) {
    ClientBlock block;
    FilePtr f = open(memName(block.bytes, 10), 1);
    ASSERT_TRUE(f);
    long count = 0;
    EXPECT_EQ(f->write(VekFileOffset(2), "ab", 2, count), nullptr);
    // Only 2 bytes remain from offset 8, so "WX" is stored, "YZ" is dropped and the count is 2.
    VekMsg* m = f->write(VekFileOffset(8), "WXYZ", 4, count);
    EXPECT_EQ(code(m), kVekErrEndOfFile);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(block.bytes, 10), "01ab4567WX");
    // Opening for writing doesn't lift this limit: the client's block keeps its size.
    EXPECT_EQ(literal(f->setLength(VekFileOffset(20))), "can not change user buffer size");
}

TEST(MemoryFileTest, OnlyRegisteredMemoryIsReachable) {
    ClientBlock block;
    char stranger[16] = "not registered";
    uintptr_t addr = reinterpret_cast<uintptr_t>(block.bytes);
    struct Case {
        std::string name;
        int32_t open;
    } cases[] = {
        {memName(block.bytes, 10), 0},
        {memName(block.bytes + 3, 4), 0},          // inside the block
        {memName(block.bytes + 3, 7), 0},          // up to its end
        {memName(block.bytes, 11), 0x40060},        // one byte past it
        {memName(block.bytes + 9, 2), 0x40060},
        {memName(stranger, 4), 0x40060},
        {memName(stranger, 4, "-1"), 0x40060},      // a copy reads memory too
        {"vkmem://" + std::to_string(addr - 1) + "-1", 0x40060},
        {"vkmem://1234-10", 0x40060},
        {"vkmem://0-10", kVekErrOutOfMemory},
    };
    for (const Case& c : cases) {
        // Starts as a non-null junk pointer, so the null check below proves that a failed open
        // clears it. It is never dereferenced: the open either replaces it with a file or sets it
        // to null, and the delete copes with both.
        VekAbsBinaryFile* f = reinterpret_cast<VekAbsBinaryFile*>(&block);
        VekMsg* m = VekBinaryFileOpenRead(c.name.c_str(), f);
        EXPECT_EQ(code(m), c.open) << c.name;
        if (m) {
            EXPECT_EQ(f, nullptr) << c.name;
        }
        delete f;
        // The null address is left out because it fails with a different message, which is checked
        // on its own after the loop.
        if (c.open == 0x40060) {
            EXPECT_EQ(code(VekFileExists(c.name.c_str())), 0x40060) << c.name;
        }
    }
    EXPECT_EQ(VekFileExists(memName(block.bytes, 10).c_str()), nullptr);
    EXPECT_EQ(literal(VekFileExists("vkmem://0-5")), "Null pointer");
    // Nothing is ever freed by a remove: the client's block is the client's.
    EXPECT_EQ(VekFileRemove(memName(block.bytes, 10).c_str()), nullptr);
    EXPECT_EQ(code(VekFileRemove(memName(stranger, 4).c_str())), 0x40060);
    // Removing address 0 succeeds, while asking whether it exists gives an error.
    EXPECT_EQ(VekFileRemove("vkmem://0-5"), nullptr);
}

TEST(MemoryFileTest, AddressesAreSixtyFourBit) {
    auto heap = std::make_unique<char[]>(8);
    std::memcpy(heap.get(), "wide ptr", 8);
    ASSERT_EQ(vkRegisterMemoryBlock(heap.get(), 8), 1);
    FilePtr f = open(memName(heap.get(), 8));
    ASSERT_TRUE(f);
    char buf[8];
    long count;
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 8, count), nullptr);
    EXPECT_EQ(std::string(buf, 8), "wide ptr");
    // The file is closed before its block is unregistered, and the block is freed only after both.
    f.reset();
    EXPECT_EQ(vkUnregisterMemoryBlock(heap.get()), 1);
    // An address cut to 32 bits reaches nothing.
    uintptr_t cut = reinterpret_cast<uintptr_t>(heap.get()) & 0xFFFFFFFFu;
    VekAbsBinaryFile* g = nullptr;
    // The block is already unregistered, so even an address that fits in 32 bits uncut must fail
    // here. Any error will do; the code isn't pinned.
    EXPECT_NE(VekBinaryFileOpenRead(("vkmem://" + std::to_string(cut) + "-8").c_str(), g), nullptr);
    EXPECT_EQ(g, nullptr);
}

TEST(MemoryFileTest, BadNamesGiveTheFormatError) {
    // In turn: no "//", nothing after the scheme, a letter in the address, a copy part that is no
    // number, and an address above the 64-bit maximum of 18446744073709551615.
    const char* names[] = {
        "vkmem:1234-10", "vkmem:", "vkmem://12x-10", "vkmem://1-2-z",
        "vkmem://99999999999999999999-1",
    };
    for (const char* name : names) {
        VekAbsBinaryFile* f = nullptr;
        VekMsg* m = VekBinaryFileOpenRead(name, f);
        EXPECT_EQ(literal(m), "Invalid format %1. Must be vkmem://buffer_addr-length[-copy]")
            << name;
        EXPECT_EQ(f, nullptr);
    }
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileOpenRead("vkmem:1234-10", f);
    // text() fills %1 with what follows "vkmem:", whereas literal() above returns the bare
    // pattern.
    EXPECT_EQ(m->text(), "Invalid format 1234-10. Must be vkmem://buffer_addr-length[-copy]");
    std::string tooLong = "vkmem://1-" + std::string(1100, '1');
    EXPECT_NE(literal(VekBinaryFileOpenRead(tooLong.c_str(), f)).find("Invalid format"),
              std::string::npos);
    // Both names are well formed, so the refusal comes from the rename itself and not from the
    // format check.
    EXPECT_EQ(literal(VekFileRename("vkmem://1-1", "vkmem://2-2")),
              "rename on memoryio is not implemented");
}

TEST(MemoryFileTest, CopiesAreTheFilesOwn) {
    ClientBlock block;
    FilePtr f = open(memName(block.bytes, 10, "-1"));
    ASSERT_TRUE(f);
    block.bytes[0] = 'X';  // the copy does not see it
    char buf[10];
    long count;
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 10, count), nullptr);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    std::string copyName = f->name();
    // The reported name holds the address of the copy, not that of the client's block it was made
    // from.
    EXPECT_NE(copyName, memName(block.bytes, 10, "-1"));
    EXPECT_EQ(copyName.substr(copyName.size() - 5), "-10-1");

    // While the copy lives its block can be named; removing it is refused.
    std::string direct = copyName.substr(0, copyName.size() - 2);
    // Without its last two characters, "-1", the copy's name becomes a plain address and length,
    // which opens the copy's own block in place.
    FilePtr g = open(direct);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->read(VekFileOffset(0), buf, 10, count), nullptr);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    g.reset();
    // Closing the second file didn't end the block: the code is 0x40061, refused, and not 0x40060,
    // unreachable.
    EXPECT_EQ(code(VekFileRemove(direct.c_str())), 0x40061);
    EXPECT_EQ(vkUnregisterMemoryBlock(reinterpret_cast<void*>(std::stoull(direct.substr(8)))), 0);
    // Closing the owning file ends the registration, so the same name becomes unreachable.
    f.reset();
    EXPECT_EQ(code(VekFileExists(direct.c_str())), 0x40060);
}

TEST(MemoryFileTest, CreatedBlocksGrowAndShrink) {
    VekAbsBinaryFile* raw = nullptr;
    // Address 0 asks for a new block of the given length, owned by the file, so unlike a client's
    // block it can be resized.
    ASSERT_EQ(VekBinaryFileCreate("vkmem://0-4", raw, 99), nullptr);
    FilePtr f(raw);
    char buf[8];
    long count;
    // A new block reads as zero bytes.
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 4, count), nullptr);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    EXPECT_EQ(f->write(VekFileOffset(0), "abcd", 4, count), nullptr);
    // Growing must keep the old contents: "abcd" is written before it, "efgh" after it, and the
    // read below expects both.
    EXPECT_EQ(f->setLength(VekFileOffset(8)), nullptr);
    EXPECT_EQ(f->write(VekFileOffset(4), "efgh", 4, count), nullptr);
    EXPECT_EQ(f->read(VekFileOffset(0), buf, 8, count), nullptr);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    EXPECT_EQ(f->setLength(VekFileOffset(3)), nullptr);
    VekFileOffset len;
    EXPECT_EQ(f->getLength(len), nullptr);
    EXPECT_EQ(len.asInt64(), 3);
    EXPECT_EQ(code(f->read(VekFileOffset(0), buf, 8, count)), kVekErrEndOfFile);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The name follows the current length, 3 after the shrink, and the "-1" marks the block as the
    // file's own.
    EXPECT_EQ(f->name().substr(f->name().size() - 4), "-3-1");

    // Ownership of the first file has passed to f, so raw can be reused. It still points to that
    // file here, which shows that a failed create sets it to null.
    ASSERT_EQ(VekBinaryFileCreate("vkmem:bad", raw, 0) != nullptr, true);
    EXPECT_EQ(raw, nullptr);
}

TEST(MemoryFileTest, UnregisteredBlocksAreLeftAlone) {
    auto block = std::make_unique<ClientBlock>();
    FilePtr f = open(memName(block->bytes, 10), 1);
    ASSERT_TRUE(f);
    // Unregistered while the file is open. The registration is checked on each read and write and
    // not just at the open, so the file can't touch memory the client has taken back.
    EXPECT_EQ(vkUnregisterMemoryBlock(block->bytes), 1);
    char buf[4];
    // Preset to 7 so that the 0 below proves the refused read sets the count.
    long count = 7;
    EXPECT_EQ(code(f->read(VekFileOffset(0), buf, 4, count)), 0x40060);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(code(f->write(VekFileOffset(0), "zz", 2, count)), 0x40060);
    EXPECT_EQ(std::string(block->bytes, 2), "01");
}

TEST(MemoryFileTest, RegistrationRefusesOverlaps) {
    char area[32];
    EXPECT_EQ(vkRegisterMemoryBlock(nullptr, 4), 0);
    // Takes bytes 8 to 15 of the area; the calls below probe both of its edges.
    ASSERT_EQ(vkRegisterMemoryBlock(area + 8, 8), 1);
    EXPECT_EQ(vkRegisterMemoryBlock(area + 8, 8), 0);
    // Covers bytes 0 to 8 and so shares byte 8 with the registered block.
    EXPECT_EQ(vkRegisterMemoryBlock(area, 9), 0);
    // Covers bytes 15 to 18 and so shares byte 15, the block's last.
    EXPECT_EQ(vkRegisterMemoryBlock(area + 15, 4), 0);
    EXPECT_EQ(vkRegisterMemoryBlock(area, 8), 1);       // ends where the other starts
    EXPECT_EQ(vkRegisterMemoryBlock(area + 16, 16), 1);  // starts where it ends
    EXPECT_EQ(vkUnregisterMemoryBlock(area + 9), 0);     // only a start counts
    for (int start : {0, 8, 16}) EXPECT_EQ(vkUnregisterMemoryBlock(area + start), 1);
    EXPECT_EQ(vkUnregisterMemoryBlock(area), 0);
}

}  // namespace
