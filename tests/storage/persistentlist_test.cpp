// QelPersistantList: one transaction for the object's life, close() that
// tells the outcome, and recovery after a writer process is killed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <type_traits>

#include "pagestore_workload.h"
#include "storage/btreefile.h"
#include "storage/pagemanager.h"
#include "storage/persistentlist.h"
#include "support/console_capture.h"
#include "support/killed_child.h"

namespace {

using workload::msgText;
using workload::TempDir;

// Ending the object's life ends its transaction, so a copy would be a second object ending the
// same one. Neither form of copying may compile.
static_assert(!std::is_copy_constructible_v<QelPersistantList>);
static_assert(!std::is_copy_assignable_v<QelPersistantList>);

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
// Joins a message and the ones behind it with " <- "; a null message, which means success, gives
// the empty string.
std::string text(VekMsg* m) { return m ? VekResultMessage(m, "", " <- ", "").c_str() : ""; }
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// The 4-byte big-endian key of a document number, as the index builder
// keys its record lengths.
std::string docKey(uint32_t n) {
    // The casts keep the low eight bits of each shift. 1234 is 0x04D2 and becomes 00 00 04 D2, so
    // comparing keys byte by byte orders them as numbers, which the cursor checks below rely on.
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

VekMsg* put(QelPersistantList& l, const std::string& k, const std::string& d) {
    return l.update(k.data(), static_cast<uint16_t>(k.size()), d.data(),
                    static_cast<uint16_t>(d.size()));
}

// Folds the outcome into one string a test can compare: the data, "<absent>" for a missing key, or
// the message text in angle brackets for another failure.
std::string get(QelPersistantList& l, const std::string& k) {
    char buf[255];
    // The length goes in as the room in the buffer and comes back as the length of the data, which
    // is taken by that length and not up to a NUL.
    uint16_t len = sizeof buf;
    VekMsg* m = l.find(k.data(), static_cast<uint16_t>(k.size()), buf, len);
    if (m) return code(m) == kQelPageKeyAbsent ? "<absent>" : "<" + msgText(m) + ">";
    return std::string(buf, len);
}

class PersistentListTest : public ::testing::Test {
protected:
    // The marker's name is the list's file name with the extension replaced by "nlk". The tests
    // look for it under that name and sometimes unlink it themselves.
    void SetUp() override {
        file_ = dir_.file("lengths.tmp");
        marker_ = dir_.file("lengths.nlk");
    }
    TempDir dir_;
    std::string file_, marker_;
    workload::QuietConsole quiet_;
};

TEST_F(PersistentListTest, AnUntouchedNewListLeavesACommittedEmptyFile) {
    {
        VekMsg* r = nullptr;
        // Nothing is put into the list; the end of the block runs the destructor, which has to
        // commit the empty tree and remove the marker.
        QelPersistantList list(r, file_.c_str(), 16384, 3, sMODE_CREATE);
        ASSERT_EQ(r, nullptr) << msgText(r);
        EXPECT_TRUE(exists(marker_));
        EXPECT_EQ(list.mode(), sMODE_CREATE);
    }
    EXPECT_FALSE(exists(marker_));
    QelPageManager pm(file_.c_str(), 0, 5);
    ASSERT_EQ(pm.ctError(), nullptr);
    EXPECT_EQ(pm.recoveryState(), 1);
    // Opened directly through the page manager, without the list class, so the checks see what the
    // file holds. The sizes are given as 0, and the 16384 found below was stored at creation.
    QelBTreeFile tree(QelPersistantList::kTreeName, &pm, 0, 0);
    ASSERT_EQ(tree.ctError(), nullptr) << msgText(tree.ctError());
    // Starts at 99 so that the 0 expected below must have been written by the call.
    unsigned long n = 99;
    EXPECT_EQ(tree.number(n), nullptr);
    EXPECT_EQ(n, 0u);
    uint16_t node = 0;
    EXPECT_EQ(tree.nodeSize(node), nullptr);
    EXPECT_EQ(node, 16384);
}

TEST_F(PersistentListTest, EntriesLastFromOneLifeToTheNext) {
    VekMsg* r = nullptr;
    {
        QelPersistantList list(r, file_.c_str(), 4096, 4, sMODE_CREATE);
        ASSERT_EQ(r, nullptr);
        // The value is three times the document number, so key 1234 must later read "3702".
        for (uint32_t d = 1; d <= 2000; ++d)
            ASSERT_EQ(put(list, docKey(d), std::to_string(d * 3)), nullptr);
        EXPECT_EQ(list.number(), 2000);
        ASSERT_EQ(list.close(), nullptr);
        EXPECT_EQ(list.close(), nullptr);  // closed already: nothing happens
        // After close() the object stays usable but empty: it counts no entries, and an update is
        // refused with a message.
        EXPECT_EQ(list.number(), 0);
        EXPECT_NE(put(list, docKey(1), "x"), nullptr);
    }
    {
        QelPersistantList list(r, file_.c_str(), 4096, 4, sMODE_UPDATE);
        ASSERT_EQ(r, nullptr) << msgText(r);
        EXPECT_EQ(list.number(), 2000);
        EXPECT_EQ(get(list, docKey(1234)), "3702");
        // The update replaces an entry, the removal takes one away and the insert adds one, so the
        // next life again counts 2000 - 1 + 1 = 2000. Unlike update, insert refuses a key that is
        // present and leaves its data as it was.
        ASSERT_EQ(put(list, docKey(1234), "changed"), nullptr);
        ASSERT_EQ(list.remove(docKey(7).data(), 4), nullptr);
        ASSERT_EQ(list.insert(docKey(5000).data(), 4, "new", 3), nullptr);
        EXPECT_EQ(code(list.insert(docKey(5000).data(), 4, "again", 5)), kQelPageKeyExists);
    }  // the destructor commits
    QelPersistantList list(r, file_.c_str(), 4096, 4, sMODE_READ);
    ASSERT_EQ(r, nullptr) << msgText(r);
    EXPECT_FALSE(exists(marker_));  // a reader takes no marker
    EXPECT_EQ(list.number(), 2000);
    EXPECT_EQ(get(list, docKey(1234)), "changed");
    EXPECT_EQ(get(list, docKey(7)), "<absent>");
    EXPECT_EQ(get(list, docKey(5000)), "new");
    // The cursor and ordinal forms walk the keys in order.
    char k[255], d[255];
    uint16_t kl = sizeof k, dl = sizeof d;
    // Ordinals start at 0. This read does not move the cursor: the first cursor read after it
    // still gives document 1, and the second gives document 2.
    ASSERT_EQ(list.get(0L, k, kl, d, dl), nullptr);
    EXPECT_EQ(std::string(k, kl), docKey(1));
    // Both lengths were overwritten with the sizes of the entry just read, so they are set back to
    // the full room before the next call.
    kl = sizeof k;
    dl = sizeof d;
    ASSERT_EQ(list.get(k, kl, d, dl), nullptr);
    EXPECT_EQ(std::string(k, kl), docKey(1));
    kl = sizeof k;
    dl = sizeof d;
    ASSERT_EQ(list.get(k, kl, d, dl), nullptr);
    EXPECT_EQ(std::string(k, kl), docKey(2));
    ASSERT_EQ(list.close(), nullptr);
}

TEST_F(PersistentListTest, CreatingOverAFileOrOpeningNoneFails) {
    VekMsg* r = nullptr;
    { QelPersistantList list(r, file_.c_str(), 4096, 4, sMODE_CREATE); }
    // A failed constructor tells its failure through r and still leaves an object: it counts 0
    // entries, refuses updates, and has nothing to end when closed.
    QelPersistantList again(r, file_.c_str(), 4096, 4, sMODE_CREATE);
    EXPECT_EQ(code(r), kQelPsFileExists);
    EXPECT_EQ(again.number(), 0);
    EXPECT_NE(put(again, "k", "v"), nullptr);
    EXPECT_EQ(again.close(), nullptr);
    QelPersistantList none(r, dir_.file("none.tmp").c_str(), 4096, 4, sMODE_UPDATE);
    EXPECT_NE(r, nullptr);
    EXPECT_FALSE(exists(dir_.file("none.nlk")));
}

TEST_F(PersistentListTest, ASecondWriterIsRefusedWhileTheFirstLives) {
    VekMsg* r = nullptr;
    QelPersistantList first(r, file_.c_str(), 4096, 4, sMODE_CREATE);
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(put(first, "a", "1"), nullptr);
    // The refusal holds within one process too, because the first list's transaction stays open
    // until its close().
    QelPersistantList second(r, file_.c_str(), 4096, 4, sMODE_UPDATE);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r), "Failed to start Transaction on " + file_ + ", because of 2");
    EXPECT_EQ(second.close(), nullptr);
    EXPECT_TRUE(exists(marker_));  // the first writer's marker is left alone
    ASSERT_EQ(first.close(), nullptr);
    EXPECT_FALSE(exists(marker_));
}

TEST_F(PersistentListTest, CloseTellsAFailureAndTheDestructorReportsIt) {
    VekMsg* r = nullptr;
    {
        QelPersistantList list(r, file_.c_str(), 4096, 4, sMODE_CREATE);
        ASSERT_EQ(put(list, "a", "1"), nullptr);
        // Unlinking the marker behind the list's back makes the last part of close() fail while
        // the data is already committed. The reopening below shows that: "a" still reads "1".
        ASSERT_EQ(::unlink(marker_.c_str()), 0);  // its removal will fail
        VekMsg* m = list.close();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->errorCode(), 0x40009);  // the marker cannot be removed
    }
    // Allocated on the heap so that the destructor can be run by hand while the console is being
    // captured. A destructor cannot return a message, so the console is where its failure shows.
    auto* list = new QelPersistantList(r, file_.c_str(), 4096, 4, sMODE_UPDATE);
    ASSERT_EQ(r, nullptr) << msgText(r);
    EXPECT_EQ(get(*list, "a"), "1");  // the commit itself went through
    ASSERT_EQ(::unlink(marker_.c_str()), 0);
    ConsoleCapture console;
    delete list;  // closes, and reports the failure as trouble
    EXPECT_NE(console.err().find(marker_), std::string::npos) << console.err();
}

// ---- writers in other processes ----------------------------------------------

void childWrites(const std::string& file, bool ready, killed::Stop& stop) {
    VekMsg* r = nullptr;
    // Never deleted: the destructor would commit, and the killed writer has to leave its
    // transaction open.
    QelPersistantList* list = new QelPersistantList(r, file.c_str(), 4096, 4, sMODE_UPDATE);
    // The child leaves by _exit so that it does not run the exit handlers and static destructors
    // inherited from the test process.
    if (r) ::_exit(2);
    // Keys 100 to 899 are 800 entries: 100 to 200 replace the parent's old ones, and the other 699
    // are new.
    for (uint32_t d = 100; d < 900; ++d)
        if (put(*list, docKey(d), "new")) ::_exit(2);
    if (ready && list->ready()) ::_exit(2);
    stop.here();
}

TEST_F(PersistentListTest, AWriterKilledBeforeOrAfterReadyIsRecovered) {
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "after ready" : "before ready");
        TempDir dir;
        std::string file = dir.file("list.tmp"), marker = dir.file("list.nlk");
        VekMsg* r = nullptr;
        {
            QelPersistantList list(r, file.c_str(), 4096, 4, sMODE_CREATE);
            for (uint32_t d = 1; d <= 200; ++d) ASSERT_EQ(put(list, docKey(d), "old"), nullptr);
        }
        // The child gets through its updates, and through ready() in the second round, before it
        // stops; its marker is left behind.
        killed::killAt([&](killed::Stop& s) { childWrites(file, ready, s); });
        EXPECT_TRUE(exists(marker));
        {
            // A reader leaves the interrupted transaction alone.
            QelPersistantList reader(r, file.c_str(), 4096, 4, sMODE_READ);
            ASSERT_EQ(r, nullptr) << msgText(r);
            EXPECT_EQ(reader.number(), 200);
        }
        // Opening for update does the recovery, before the constructor returns. Without ready()
        // the child's work is rolled back; after ready() it is completed, although the child never
        // committed.
        QelPersistantList list(r, file.c_str(), 4096, 4, sMODE_UPDATE);
        ASSERT_EQ(r, nullptr) << msgText(r);
        if (ready) {
            // 200 old entries plus the 699 new keys from 201 to 899.
            EXPECT_EQ(list.number(), 899);
            EXPECT_EQ(get(list, docKey(150)), "new");
        } else {
            EXPECT_EQ(list.number(), 200);
            EXPECT_EQ(get(list, docKey(150)), "old");
            EXPECT_EQ(get(list, docKey(500)), "<absent>");
        }
        // Document 50 lies below the child's range, so it reads "old" whichever way the recovery
        // went.
        EXPECT_EQ(get(list, docKey(50)), "old");
        ASSERT_EQ(list.close(), nullptr);
        EXPECT_FALSE(exists(marker));
    }
}

}  // namespace
