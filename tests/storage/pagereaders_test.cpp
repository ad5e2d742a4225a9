// Readers and the writer of one page file: a reader reads one committed
// state whole while a writer in another open or process commits, a pinned
// state stays readable, what a held state reaches is not reused (the file
// grows by what is committed meanwhile and stops growing once it is let
// go), and a reader killed while it holds its slot blocks nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/sharedslots.h"
#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"
#include "support/killed_child.h"

namespace {

using namespace workload;

constexpr int kObjects = 12;

uint32_t objectLength(int k) { return 300 + 170 * static_cast<uint32_t>(k); }

// The record of object k: its extent and the generation that wrote it.
std::string recordKey(int k) { return "obj" + std::to_string(k); }

// One write transaction: every object written anew into a new extent (the
// old one released), as a B-tree writes its pages.
std::string commitGeneration(QelPageManager& pm, uint32_t g) {
    if (pm.start(1) != 1) return "start: " + msgText(pm.result());
    for (int k = 0; k < kObjects; ++k) {
        const std::string key = recordKey(k);
        unsigned char d[QelPageExtent::kStoredSize + 4];
        uint16_t dl = sizeof d;
        if (pm.getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), d, dl) == nullptr) {
            QelInteropBuffer b(d, dl);
            QelPageExtent old;
            Get(b, old);
            if (VekMsg* m = pm.release(old)) return "release: " + msgText(m);
        }
        QelPageExtent e;
        if (VekMsg* m = pm.allocate(objectLength(k), e)) return "allocate: " + msgText(m);
        std::vector<unsigned char> bytes;
        objectBytes(k, g, objectLength(k), bytes);
        if (VekMsg* m = pm.write(e, 0, bytes.data(), static_cast<long>(bytes.size()))) return "write: " + msgText(m);
        QelInteropBuffer b(d, sizeof d);
        Put(b, e);
        Put(b, g);
        if (VekMsg* m = pm.putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), d, sizeof d))
            return "record: " + msgText(m);
    }
    if (VekMsg* m = pm.ready()) return "ready: " + msgText(m);
    if (VekMsg* m = pm.commit()) return "commit: " + msgText(m);
    return "";
}

// Inside a read transaction: every object holds what the one generation of
// the state wrote. The generation read, or -1 with what differed.
long readGeneration(QelPageManager& pm, std::string& trouble) {
    long gen = -2;
    for (int k = 0; k < kObjects; ++k) {
        const std::string key = recordKey(k);
        unsigned char d[QelPageExtent::kStoredSize + 4];
        uint16_t dl = sizeof d;
        if (VekMsg* m = pm.getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), d, dl)) {
            trouble = key + ": " + msgText(m);
            return -1;
        }
        QelInteropBuffer b(d, dl);
        QelPageExtent e;
        uint32_t g = 0;
        Get(b, e);
        Get(b, g);
        if (gen == -2) gen = g;
        if (g != gen) {
            trouble = key + " of generation " + std::to_string(g) + " in a state of " + std::to_string(gen);
            return -1;
        }
        std::vector<unsigned char> want, got(objectLength(k));
        objectBytes(k, g, objectLength(k), want);
        if (VekMsg* m = pm.read(e, 0, got.data(), static_cast<long>(got.size()))) {
            trouble = key + " read: " + msgText(m);
            return -1;
        }
        if (got != want) {
            trouble = key + " of generation " + std::to_string(g) + " was overwritten";
            return -1;
        }
    }
    return gen;
}

int64_t usedEnd(QelPageManager& pm) {
    VekFileOffset u;
    pm.usedSize(u);
    return u.asInt64();
}

// Bytes a generation allocates for its objects, in their classes.
int64_t generationBytes(QelPageManager& pm) {
    int64_t sum = 0;
    for (int k = 0; k < kObjects; ++k) {
        long c = 0;
        EXPECT_EQ(pm.blockSizeFor(objectLength(k), c), nullptr);
        sum += c;
    }
    return sum;
}

class PageReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = dir_.file("shared.pag");
        writer_.reset(createStore(name_));
        ASSERT_EQ(writer_->ctError(), nullptr) << msgText(writer_->ctError());
        ASSERT_EQ(commitGeneration(*writer_, 1), "");
    }
    // Commits generations from..to-1 with the writer.
    void commitUpTo(uint32_t from, uint32_t to) {
        for (uint32_t g = from; g < to; ++g) ASSERT_EQ(commitGeneration(*writer_, g), "") << "generation " << g;
    }
    TempDir dir_;
    std::string name_;
    std::unique_ptr<QelPageManager> writer_;
};

// A pinned state is read again, whole, after many commits of another open
// of the file: nothing it reaches was handed out again. Its slot names it
// in the table beside the file while it is held.
TEST_F(PageReadersTest, APinnedStateIsReadWholeAfterManyCommits) {
    QelPageManager reader(name_.c_str(), 0, 5);
    ASSERT_EQ(reader.ctError(), nullptr);
    ASSERT_EQ(reader.start(0), 1);
    const QelStateMark held = reader.pin();
    std::string trouble;
    EXPECT_EQ(readGeneration(reader, trouble), 1) << trouble;
    ASSERT_EQ(reader.commit(), nullptr);
    ASSERT_TRUE(reader.readerTable()->hasFile());
    const int slot = reader.readerTable()->slot();
    ASSERT_GT(slot, 0);

    commitUpTo(2, 40);
    {
        std::unique_ptr<VekSharedSlots> table(VekSharedSlots::open((name_ + QelReaderTable::kSuffix).c_str(), 0600));
        ASSERT_TRUE(table);
        EXPECT_EQ(table->heldElsewhere(slot), 1);
        EXPECT_EQ(table->load(slot), (uint64_t{static_cast<uint32_t>(::getpid())} << 32) | held.sequence);
    }
    ASSERT_EQ(reader.startAt(held), 1);
    EXPECT_EQ(readGeneration(reader, trouble), 1) << trouble;
    ASSERT_EQ(reader.commit(), nullptr);
    // The latest state, read by the same open, then the held one again.
    ASSERT_EQ(reader.start(0), 1);
    EXPECT_EQ(readGeneration(reader, trouble), 39) << trouble;
    ASSERT_EQ(reader.commit(), nullptr);
    ASSERT_EQ(reader.startAt(held), 1);
    EXPECT_EQ(readGeneration(reader, trouble), 1) << trouble;
    ASSERT_EQ(reader.commit(), nullptr);

    reader.unpin(held);
    QuietConsole quiet;
    EXPECT_EQ(reader.startAt(held), 0);  // no pin holds it
    EXPECT_EQ(reader.result()->errorCode(), kQelPsNotPinned);
}

// While a state is held the file grows by no more than the commits
// meanwhile allocate; once it is let go the space it kept is reused and the
// file stops growing.
TEST_F(PageReadersTest, AHeldStateBoundsGrowthAndLettingGoReusesSpace) {
    commitUpTo(2, 6);  // past the first reuse: a steady file
    const int64_t steady = usedEnd(*writer_);
    commitUpTo(6, 26);
    EXPECT_EQ(usedEnd(*writer_), steady) << "without readers a commit reuses what the one before freed";

    QelPageManager reader(name_.c_str(), 0, 5);
    ASSERT_EQ(reader.start(0), 1);
    const QelStateMark held = reader.pin();
    ASSERT_EQ(reader.commit(), nullptr);
    constexpr int kHeldCommits = 30;
    commitUpTo(26, 26 + kHeldCommits);
    const int64_t grown = usedEnd(*writer_) - steady;
    EXPECT_GT(grown, 0);
    // Each commit allocates its objects, a catalogue, a state block and
    // free-list pages; a block of 512 bytes covers the last two.
    const int64_t perCommit = generationBytes(*writer_) + 2048 + 512 * 4;
    EXPECT_LE(grown, kHeldCommits * perCommit) << "grew " << grown;
    std::string trouble;
    ASSERT_EQ(reader.startAt(held), 1);
    EXPECT_EQ(readGeneration(reader, trouble), 25) << trouble;
    ASSERT_EQ(reader.commit(), nullptr);

    reader.unpin(held);
    commitUpTo(26 + kHeldCommits, 26 + kHeldCommits + 3);
    const int64_t released = usedEnd(*writer_);
    commitUpTo(26 + kHeldCommits + 3, 26 + kHeldCommits + 40);
    EXPECT_EQ(usedEnd(*writer_), released) << "space kept for the reader is reused";
    EXPECT_LE(writer_->deferredGroupCount(), 1u);
}

// A reader of another process that dies (SIGKILL) while its slot names an
// old state holds nothing any more: the kernel dropped its lock, and the
// writer reuses the space again.
TEST_F(PageReadersTest, AReaderKilledWhileHoldingAStateBlocksNothing) {
    commitUpTo(2, 6);
    killed::Child child([&](killed::Stop& stop) {
        QelPageManager reader(name_.c_str(), 0, 5);
        if (reader.ctError() || reader.start(0) != 1) ::_exit(4);
        (void)reader.pin();
        vkIgnore(reader.commit());
        stop.here();
    });
    ASSERT_TRUE(child.reached());
    commitUpTo(6, 16);
    const int64_t whileAlive = usedEnd(*writer_);
    commitUpTo(16, 20);
    EXPECT_GT(usedEnd(*writer_), whileAlive) << "the live reader's state is kept";
    ASSERT_EQ(child.end(), "");
    commitUpTo(20, 23);
    const int64_t afterDeath = usedEnd(*writer_);
    commitUpTo(23, 60);
    EXPECT_EQ(usedEnd(*writer_), afterDeath);
}

// Every slot held: a reader without a slot of its own holds the shared
// lock of slot 0 while it reads, and the writer reuses nothing meanwhile.
TEST_F(PageReadersTest, AReaderWithoutASlotKeepsEverythingWhileItReads) {
    const std::string table = name_ + QelReaderTable::kSuffix;
    std::vector<std::unique_ptr<VekSharedSlots>> others;
    for (;;) {
        std::unique_ptr<VekSharedSlots> t(VekSharedSlots::open(table.c_str(), 0600));
        ASSERT_TRUE(t);
        if (t->claim() == 0) break;
        others.push_back(std::move(t));
    }
    commitUpTo(2, 6);
    QelPageManager reader(name_.c_str(), 0, 5);
    ASSERT_EQ(reader.start(0), 1);
    EXPECT_EQ(reader.readerTable()->slot(), 0);
    std::string trouble;
    EXPECT_EQ(readGeneration(reader, trouble), 5) << trouble;
    const int64_t before = usedEnd(*writer_);
    commitUpTo(6, 12);
    EXPECT_EQ(readGeneration(reader, trouble), 5) << trouble;
    EXPECT_GE(usedEnd(*writer_) - before, 5 * generationBytes(*writer_));
    ASSERT_EQ(reader.commit(), nullptr);
    others.clear();
    commitUpTo(12, 15);
    const int64_t after = usedEnd(*writer_);
    commitUpTo(15, 30);
    EXPECT_EQ(usedEnd(*writer_), after);
}

// A writer in another process commits without pause while this process
// reads the latest state again and again, and a state it pinned: every
// read finds one generation whole.
TEST_F(PageReadersTest, ReadsAgainstAWriterInAnotherProcessFindWholeStates) {
    QelPageManager reader(name_.c_str(), 0, 5);
    ASSERT_EQ(reader.start(0), 1);
    const QelStateMark held = reader.pin();
    ASSERT_EQ(reader.commit(), nullptr);
    writer_.reset();  // the child writes

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        QelPageManager w(name_.c_str(), 1, 5);
        if (w.ctError()) ::_exit(4);
        (void)!::write(ready[1], "x", 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        for (uint32_t g = 2; std::chrono::steady_clock::now() < until; ++g)
            if (!commitGeneration(w, g).empty()) ::_exit(5);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    int status = 0;
    long reads = 0, latest = 0;
    std::string trouble;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        ASSERT_EQ(reader.start(0), 1);
        const long g = readGeneration(reader, trouble);
        ASSERT_EQ(reader.commit(), nullptr);
        ASSERT_GE(g, latest) << trouble;
        latest = g;
        ASSERT_EQ(reader.startAt(held), 1);
        ASSERT_EQ(readGeneration(reader, trouble), 1) << trouble;
        ASSERT_EQ(reader.commit(), nullptr);
        ++reads;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_GT(reads, 0);
    EXPECT_GT(latest, 1);
}

}  // namespace
