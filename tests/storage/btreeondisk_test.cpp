// QelBTreeOnDisk: its file, transactions, cursor, copies, and recovery
// after a writer process is killed before or after ready.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "pagestore_workload.h"
#include "storage/btreefile.h"
#include "qel/btreeondisk.h"
#include "support/killed_child.h"

namespace {

using workload::msgText;
using workload::TempDir;

// An object stands for an open file with its transaction and cursor, so it cannot be copied.
// Entries go from tree to tree through copyFrom.
static_assert(!std::is_copy_constructible_v<QelBTreeOnDisk>);
static_assert(!std::is_copy_assignable_v<QelBTreeOnDisk>);

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
std::string text(VekMsg* m) { return m ? VekResultMessage(m, "", " <- ", "").c_str() : ""; }
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Reads the file unformatted, so that two states can be compared byte for byte. A file that cannot
// be opened gives an empty vector.
std::vector<char> bytesOf(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Padding to five digits makes the byte order of the keys equal to the order of the numbers, so
// entry i of a built tree is keyOf(i). Such keys are 6 bytes long, a length that some calls below
// pass directly.
std::string keyOf(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", i);
    return b;
}

// Update on this class stores the entry whether or not the key exists, unlike insert, which
// refuses a present key. The tests use it both to add and to overwrite.
VekMsg* put(QelBTreeOnDisk& t, const std::string& k, const std::string& d) {
    return t.update(k.data(), static_cast<uint16_t>(k.size()), d.data(),
                    static_cast<uint16_t>(d.size()));
}

// The data of a key, or "<absent>".
std::string get(QelBTreeOnDisk& t, const std::string& k) {
    char buf[255];
    uint16_t len = sizeof buf;
    VekMsg* m = t.find(k.data(), static_cast<uint16_t>(k.size()), buf, len);
    // Only the absent key gets the short form. Any other error puts its message into the result,
    // so a failed comparison shows the cause.
    if (m) return code(m) == kQelPageKeyAbsent ? "<absent>" : "<" + msgText(m) + ">";
    return std::string(buf, len);
}

// All entries, read in a read transaction.
std::map<std::string, std::string> contents(QelBTreeOnDisk& t) {
    std::map<std::string, std::string> out;
    // A failure is returned as a map with one telltale entry, which cannot be mistaken for an
    // empty tree.
    if (t.start(0)) return {{"<start failed>", ""}};
    long n = t.number();
    for (long i = 0; i < n; ++i) {
        char k[255], d[255];
        // Both lengths go in as capacities and come back as actual lengths, so they are set anew
        // for each entry. Otherwise a short entry would shrink the buffer offered to the next.
        uint16_t kl = sizeof k, dl = sizeof d;
        if (t.get(i, k, kl, d, dl)) return {{"<get failed>", ""}};
        out[std::string(k, kl)] = std::string(d, dl);
    }
    // A read transaction ends like a writing one, with ready and then commit.
    EXPECT_EQ(t.ready(), nullptr);
    EXPECT_EQ(t.commit(), nullptr);
    return out;
}

// Each test has its own directory. The marker lies beside the tree file under the same name with
// another ending. It exists while a write transaction is open and stays behind when the writer is
// killed.
class BTreeOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.file("tree.pag");
        marker_ = dir_.file("tree.btl");
    }

    // A new tree with entries k00000.. k<n-1> = "v<i>".
    void build(int n) {
        VekMsg* r = nullptr;
        // The tree object ends with this function, so a test that calls build opens the file
        // afresh and sees only what was committed. build(0) leaves an empty tree.
        QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
        ASSERT_EQ(t.create(2048), nullptr);
        ASSERT_EQ(t.start(1), nullptr);
        for (int i = 0; i < n; ++i) ASSERT_EQ(put(t, keyOf(i), "v" + std::to_string(i)), nullptr);
        ASSERT_EQ(t.ready(), nullptr);
        ASSERT_EQ(t.commit(), nullptr);
    }

    TempDir dir_;
    std::string file_, marker_;
    workload::QuietConsole quiet_;
};

TEST_F(BTreeOnDiskTest, CreateMakesACommittedFileWithOneTree) {
    // The bogus non-null value shows that the constructor itself sets the result to null. Starting
    // from null would prove nothing.
    VekMsg* r = reinterpret_cast<VekMsg*>(1);
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(exists(file_));  // the constructor touches no file
    ASSERT_EQ(t.create(2048), nullptr);
    EXPECT_FALSE(exists(marker_));
    EXPECT_EQ(t.number(), 0);
    // The page file holds the tree under its name, with the parameters.
    QelPageManager pm(file_.c_str(), 0, 5);
    ASSERT_EQ(pm.ctError(), nullptr);
    EXPECT_EQ(pm.recoveryState(), 1);
    EXPECT_EQ(pm.blockSize(), 512u);
    long classes = 0;
    pm.sizeClassCount(classes);
    EXPECT_EQ(classes, 15);
    // Opening the tree through the page store, without QelBTreeOnDisk, shows what create really
    // wrote: both length limits are 255, and the node size is the 2048 passed in.
    QelBTreeFile tree(QelBTreeOnDisk::kTreeName, &pm, 0, 0);
    ASSERT_EQ(tree.ctError(), nullptr) << msgText(tree.ctError());
    uint16_t maxKey = 0, maxData = 0, node = 0;
    EXPECT_EQ(tree.maxKeyLength(maxKey), nullptr);
    EXPECT_EQ(tree.maxDataLength(maxData), nullptr);
    EXPECT_EQ(tree.nodeSize(node), nullptr);
    EXPECT_EQ(maxKey, 255);
    EXPECT_EQ(maxData, 255);
    EXPECT_EQ(node, 2048);
}

TEST_F(BTreeOnDiskTest, CreateOverAnExistingFileChangesNothing) {
    build(3);
    std::vector<char> before = bytesOf(file_);
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    EXPECT_EQ(code(t.create(2048)), kQelPsFileExists);
    // Comparing all bytes also catches a create that fails with the right error but has already
    // touched the file.
    EXPECT_EQ(bytesOf(file_), before);
    EXPECT_FALSE(exists(marker_));
}

TEST_F(BTreeOnDiskTest, ChangesLastOnlyOnceCommitted) {
    build(0);
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(t.open(1), nullptr);
    ASSERT_EQ(t.start(1), nullptr);
    // The marker appears with the start of a write transaction, before the first change.
    EXPECT_TRUE(exists(marker_));
    ASSERT_EQ(put(t, "a", "1"), nullptr);
    ASSERT_EQ(put(t, "b", "2"), nullptr);
    // Commit before ready is refused, and the transaction goes on.
    VekMsg* m = t.commit();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), file_ + ": transaction is not ready for committing");
    EXPECT_TRUE(exists(marker_));
    // The refused commit has neither ended the transaction nor lost the two entries, so ready and
    // commit can still follow.
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);
    EXPECT_FALSE(exists(marker_));
    // Aborted changes go.
    ASSERT_EQ(t.start(1), nullptr);
    ASSERT_EQ(put(t, "a", "changed"), nullptr);
    ASSERT_EQ(t.remove("b", 1), nullptr);
    ASSERT_EQ(t.abort(), nullptr);
    EXPECT_FALSE(exists(marker_));
    // One changed and one removed entry: the abort must bring back the old data of "a" as well as
    // the whole of "b".
    EXPECT_EQ(contents(t), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // A reader makes no marker.
    ASSERT_EQ(t.start(0), nullptr);
    EXPECT_FALSE(exists(marker_));
    EXPECT_EQ(get(t, "a"), "1");
    EXPECT_EQ(get(t, "zz"), "<absent>");
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);
    // Insert refuses a present key; remove an absent one.
    ASSERT_EQ(t.start(1), nullptr);
    EXPECT_EQ(code(t.insert("a", 1, "x", 1)), kQelPageKeyExists);
    EXPECT_EQ(code(t.remove("zz", 2)), kQelPageKeyAbsent);
    // The two refusals above leave the transaction usable, so "c" can still be added and committed
    // with it.
    ASSERT_EQ(t.insert("c", 1, "3", 1), nullptr);
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);

    VekMsg* r2 = nullptr;
    // A second object reads the file by itself, so the result cannot come from anything t still
    // holds in memory.
    QelBTreeOnDisk again(r2, file_.c_str(), 64 * 1024);
    ASSERT_EQ(again.open(0), nullptr);
    EXPECT_EQ(contents(again),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(BTreeOnDiskTest, TheCursorDeliversEveryEntryAndThenTheEnd) {
    const int n = 300;
    build(n);
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(t.open(0), nullptr);
    ASSERT_EQ(t.number(), n);
    ASSERT_EQ(t.start(0), nullptr);
    char k[255], d[255];
    uint16_t kl = sizeof k, dl = sizeof d;
    ASSERT_EQ(t.get(0L, k, kl, d, dl), nullptr);  // on the first entry
    int delivered = 0;
    VekMsg* m = nullptr;
    for (int i = 0; i < n; ++i) {
        kl = sizeof k;
        dl = sizeof d;
        // This get delivers the entry under the cursor and then steps on. The positioning call
        // above does not step, so the first pass delivers entry 0 again.
        m = t.get(k, kl, d, dl);
        ASSERT_EQ(std::string(k, kl), keyOf(i));
        ASSERT_EQ(std::string(d, dl), "v" + std::to_string(i));
        ++delivered;
        if (i < n - 1) {
            // Only the last pass may return a message: its entry is valid, but the step behind it
            // finds the end. A caller that drops the data whenever a message comes back would lose
            // the last entry.
            ASSERT_EQ(m, nullptr) << i << ": " << msgText(m);
        }
    }
    EXPECT_EQ(delivered, n);
    EXPECT_EQ(code(m), kQelNodesAtEnd);  // delivered with the last entry
    kl = sizeof k;
    dl = sizeof d;
    // Once the end has been reported, a further call fails and does not start over.
    EXPECT_NE(t.get(k, kl, d, dl), nullptr);
    // The ordinal form.
    kl = sizeof k;
    dl = sizeof d;
    // Access by ordinal counts from 0 and works even though the cursor has run off the end.
    ASSERT_EQ(t.get(137L, k, kl, d, dl), nullptr);
    EXPECT_EQ(std::string(k, kl), keyOf(137));
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);
}

TEST_F(BTreeOnDiskTest, CopyFromGivesTheSourcesEntries) {
    build(50);
    VekMsg* r = nullptr;
    QelBTreeOnDisk source(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(source.open(0), nullptr);
    QelBTreeOnDisk target(r, dir_.file("copy.pag").c_str(), 64 * 1024);
    // The node size differs from the 2048 of the source, so the entries must be carried over one
    // by one and not as blocks.
    ASSERT_EQ(target.create(1024), nullptr);
    ASSERT_EQ(target.start(1), nullptr);
    // This key is in the source as well and must take the source's data. The next one is only in
    // the target and must survive.
    ASSERT_EQ(put(target, keyOf(7), "old"), nullptr);
    ASSERT_EQ(put(target, "only-here", "x"), nullptr);
    ASSERT_EQ(source.start(0), nullptr);
    // The caller opens both transactions, a writing one on the target and a reading one on the
    // source, and also ends both.
    ASSERT_EQ(target.copyFrom(source), nullptr);
    EXPECT_EQ(source.ready(), nullptr);
    EXPECT_EQ(source.commit(), nullptr);
    ASSERT_EQ(target.ready(), nullptr);
    ASSERT_EQ(target.commit(), nullptr);
    std::map<std::string, std::string> want = contents(source);
    // What is expected is the source plus the one entry it lacks, so 51 in all.
    want["only-here"] = "x";
    EXPECT_EQ(contents(target), want);
    // Checks the expectation itself: the shared key has to stand there with the source's value and
    // not with "old".
    EXPECT_EQ(want[keyOf(7)], "v7");
}

TEST_F(BTreeOnDiskTest, ACommitByAnotherWriterIsSeenAtTheNextStart) {
    build(10);
    VekMsg* r = nullptr;
    QelBTreeOnDisk a(r, file_.c_str(), 64 * 1024), b(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(a.open(1), nullptr);
    ASSERT_EQ(b.open(1), nullptr);
    // Makes a read the tree in its first state, so that a later wrong answer would reveal nodes
    // kept across transactions.
    EXPECT_EQ(contents(a).size(), 10u);
    // b changes the file; a, opened before, sees the change.
    ASSERT_EQ(b.start(1), nullptr);
    for (int i = 10; i < 400; ++i) ASSERT_EQ(put(b, keyOf(i), "b"), nullptr);
    ASSERT_EQ(b.remove(keyOf(0).data(), 6), nullptr);
    ASSERT_EQ(b.ready(), nullptr);
    ASSERT_EQ(b.commit(), nullptr);
    ASSERT_EQ(a.start(1), nullptr);
    // Ten entries, 390 added and one removed: 10 + 390 - 1 = 399.
    EXPECT_EQ(a.number(), 399);
    EXPECT_EQ(get(a, keyOf(0)), "<absent>");
    EXPECT_EQ(get(a, keyOf(300)), "b");
    ASSERT_EQ(put(a, "from-a", "1"), nullptr);
    ASSERT_EQ(a.ready(), nullptr);
    ASSERT_EQ(a.commit(), nullptr);
    // The same in the other direction: b must now see the entry that a added, which makes 400.
    auto all = contents(b);
    EXPECT_EQ(all.size(), 400u);
    EXPECT_EQ(all["from-a"], "1");
    EXPECT_EQ(all[keyOf(399)], "b");
}

// ---- writers in other processes ----------------------------------------------

// A child opens the tree, writes keys first..last-1 as "new" and stops
// after the step given, holding its transaction.
void childWrites(const std::string& file, int first, int last, bool ready, killed::Stop& stop) {
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file.c_str(), 64 * 1024);
    // _exit ends the child at once, without destructors or exit handlers, and before it reaches
    // its stop.
    if (t.open(1) || t.start(1)) ::_exit(2);
    for (int i = first; i < last; ++i)
        if (put(t, keyOf(i), "new")) ::_exit(2);
    if (ready && t.ready()) ::_exit(2);
    // The tree object is still alive here, so its destructor has had no chance to end the
    // transaction. The kill finds it open.
    stop.here();
}

TEST_F(BTreeOnDiskTest, AWriterKilledAfterReadyIsRolledForward) {
    build(20);
    killed::killAt([&](killed::Stop& s) { childWrites(file_, 10, 500, true, s); });
    // The marker left behind is what remains of the dead writer's transaction beside the tree
    // file.
    EXPECT_TRUE(exists(marker_));
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(t.open(1), nullptr);
    // Starting a write transaction finishes what the dead writer had made ready, so its changes
    // are there without any further call.
    ASSERT_EQ(t.start(1), nullptr);
    // The child overwrote keys 10 to 19 and added 20 to 499, which with the untouched 0 to 9 makes
    // 500.
    EXPECT_EQ(t.number(), 500);
    EXPECT_EQ(get(t, keyOf(10)), "new");
    EXPECT_EQ(get(t, keyOf(499)), "new");
    EXPECT_EQ(get(t, keyOf(9)), "v9");
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);
    EXPECT_FALSE(exists(marker_));
    EXPECT_EQ(contents(t).size(), 500u);
}

TEST_F(BTreeOnDiskTest, AWriterKilledBeforeReadyIsRolledBack) {
    build(20);
    killed::killAt([&](killed::Stop& s) { childWrites(file_, 10, 500, false, s); });
    EXPECT_TRUE(exists(marker_));
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(t.open(1), nullptr);
    // A reader neither recovers nor sees the lost changes.
    auto seen = contents(t);
    // Without ready the child's work does not count: the reader finds the 20 entries of build with
    // their old values.
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen[keyOf(10)], "v10");
    // The rollback belongs to the start of the next writer. The tree must then be fully usable,
    // which the put and the commit below show.
    ASSERT_EQ(t.start(1), nullptr);
    EXPECT_EQ(t.number(), 20);
    EXPECT_EQ(get(t, keyOf(10)), "v10");
    EXPECT_EQ(get(t, keyOf(300)), "<absent>");
    ASSERT_EQ(put(t, keyOf(300), "after"), nullptr);
    ASSERT_EQ(t.ready(), nullptr);
    ASSERT_EQ(t.commit(), nullptr);
    EXPECT_FALSE(exists(marker_));
    auto all = contents(t);
    // The 20 old entries and the one added after the recovery. None of the other keys the child
    // wrote may turn up.
    EXPECT_EQ(all.size(), 21u);
    EXPECT_EQ(all[keyOf(300)], "after");
}

TEST_F(BTreeOnDiskTest, ALiveWriterElsewhereIsNeitherJoinedNorRolledBack) {
    build(20);
    std::string file = file_;
    // Unlike killAt in the tests above, this child stays alive, holding its transaction, while the
    // test goes on in its own process.
    killed::Child writer([&](killed::Stop& stop) {
        VekMsg* r = nullptr;
        QelBTreeOnDisk t(r, file.c_str(), 64 * 1024);
        if (t.open(1) || t.start(1)) ::_exit(2);
        for (int i = 10; i < 100; ++i)
            if (put(t, keyOf(i), "live")) ::_exit(2);
        stop.here();  // in its transaction until killed
    });
    // Waits until the child has written its entries. Without this the start below could come
    // before the child's own and succeed.
    ASSERT_TRUE(writer.reached());
    VekMsg* r = nullptr;
    QelBTreeOnDisk t(r, file_.c_str(), 64 * 1024);
    ASSERT_EQ(t.open(1), nullptr);
    VekMsg* m = t.start(1);
    // The marker alone does not mean a dead writer. While the other process lives, start must
    // return an error and leave the transaction there untouched.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), "Failed to start Transaction on " + file_ + ", because of 2");
    // Readers see the last commit meanwhile.
    EXPECT_EQ(contents(t).size(), 20u);
    EXPECT_TRUE(exists(marker_));
    // Once the writer has died, its transaction is rolled back.
    ASSERT_EQ(writer.end(), "");
    // The same object that was refused before may try again and now succeeds, so the refusal left
    // it in a usable state.
    m = t.start(1);
    ASSERT_EQ(m, nullptr) << msgText(m);
    // The child had added keys 20 to 99, so 100 entries here would mean that its unfinished work
    // had been kept.
    EXPECT_EQ(t.number(), 20);
    EXPECT_EQ(get(t, keyOf(50)), "<absent>");
    ASSERT_EQ(t.abort(), nullptr);
    EXPECT_FALSE(exists(marker_));
}

}  // namespace
