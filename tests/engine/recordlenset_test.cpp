// Record-length sets: the three kinds answer alike, the kind is chosen by
// its exact class name, the in-memory set grows past its first capacity,
// and the persistent list caches nodes by capacity.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/recordlenset.h"
#include "engine/runfiles.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace {

const char* kKinds[] = {"QelRecordLenSet", "QelRecordLenSetDynarray", "QelRecordLenSetPersList"};

long filesIn(const std::string& dir) {
    long n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

class RecordLenSetTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        qelSetTempFileDirectory(dir_.path().c_str());
    }
    void TearDown() override { qelSetTempFileDirectory(nullptr); }
    ScratchDir dir_;
};

TEST_P(RecordLenSetTest, SetGetAndReplace) {
    QelRecordLenSetBase* raw = nullptr;
    ASSERT_EQ(makeRecordLenSet(&raw, 1000, GetParam()), nullptr);
    std::unique_ptr<QelRecordLenSetBase> set(raw);
    long n = -1;
    EXPECT_EQ(set->get(5, &n), 0);
    // Out of order, so that inserts land before, between and after.
    for (long d : {50L, 10L, 30L, 70L, 20L, 60L, 40L}) ASSERT_EQ(set->set(d, d * 3), nullptr);
    for (long d : {10L, 20L, 30L, 40L, 50L, 60L, 70L}) {
        ASSERT_EQ(set->get(d, &n), 1) << d;
        EXPECT_EQ(n, d * 3);
    }
    EXPECT_EQ(set->get(5, &n), 0);   // below every document
    EXPECT_EQ(set->get(35, &n), 0);  // between two
    EXPECT_EQ(set->get(80, &n), 0);  // above every one
    ASSERT_EQ(set->set(30, 0), nullptr);
    ASSERT_EQ(set->get(30, &n), 1);
    EXPECT_EQ(n, 0);
    // More documents than the capacity: none of the kinds stops there.
    for (long d = 100; d < 1200; ++d) ASSERT_EQ(set->set(d, d), nullptr) << d;
    ASSERT_EQ(set->get(1199, &n), 1);
    EXPECT_EQ(n, 1199);
    ASSERT_EQ(set->get(100, &n), 1);
    EXPECT_EQ(n, 100);
    set.reset();
    EXPECT_EQ(filesIn(dir_.path()), 0) << "scratch files are removed with the set";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLenSetTest, ::testing::ValuesIn(kKinds));

TEST(RecordLenSetKinds, TheNameIsComparedExactly) {
    ASSERT_TRUE(useInstalledSettings());
    for (const char* name : {"qelrecordlenset", "QelRecordLenSetX", ""}) {
        QelRecordLenSetBase* set = nullptr;
        VekMsg* m = makeRecordLenSet(&set, 1000, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->errorCode(), kQelLenSetUnknownKind);
        EXPECT_EQ(set, nullptr);
    }
    // The installed setting names the persistent list.
    QelRecordLenSetBase* set = nullptr;
    ASSERT_EQ(makeRecordLenSet(&set, 1000), nullptr);
    delete set;
}

TEST(RecordLenSetKinds, ScratchFilesArePrivate) {
    ASSERT_TRUE(useInstalledSettings());
    // Without a directory of their own, the file-backed kinds make their
    // files in the process's private directory, readable by their owner
    // alone.
    const char* privateDir = qelTempFileDirectory();
    ASSERT_NE(privateDir, nullptr);
    struct stat st;
    ASSERT_EQ(::stat(privateDir, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* kind : {"QelRecordLenSetDynarray", "QelRecordLenSetPersList"}) {
        QelRecordLenSetBase* raw = nullptr;
        ASSERT_EQ(makeRecordLenSet(&raw, 1000, kind), nullptr) << kind;
        std::unique_ptr<QelRecordLenSetBase> set(raw);
        for (long d = 1; d < 3000; ++d) ASSERT_EQ(set->set(d, d), nullptr);
        long n = filesIn(privateDir);
        EXPECT_GE(n, 1) << kind;
        for (auto& e : std::filesystem::directory_iterator(privateDir)) {
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << e.path();
            EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
        }
    }
    // A link planted in a shared folder under the name the keyed list's
    // marker would take: the set's files stay in that folder, and nothing
    // is made where the link points.
    ScratchDir shared, elsewhere;
    qelSetTempFileDirectory(shared.path().c_str());
    std::string reversed;
    for (unsigned long pid = static_cast<unsigned long>(::getpid()), i = 0; i < 5; ++i, pid /= 10)
        reversed += static_cast<char>('0' + pid % 10);
    const std::string guess = shared.file("ida" + reversed);
    ASSERT_EQ(::symlink(elsewhere.file("made-there").c_str(), (guess + ".nlk").c_str()), 0);
    QelRecordLenSetBase* raw = nullptr;
    VekMsg* m = makeRecordLenSet(&raw, 1000, "QelRecordLenSetPersList");
    std::unique_ptr<QelRecordLenSetBase> set(raw);
    if (!m) {
        for (long d = 1; d < 100; ++d) EXPECT_EQ(set->set(d, d), nullptr);
    }
    set.reset();
    qelSetTempFileDirectory(nullptr);
    EXPECT_FALSE(ScratchDir::present(elsewhere.file("made-there")));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(RecordLenSetKinds, CachedNodesFollowTheCapacity) {
    EXPECT_EQ(recordLenSetCachedNodes(16384), 8);
    EXPECT_EQ(recordLenSetCachedNodes(1000), 3);
    EXPECT_EQ(recordLenSetCachedNodes(8192), 4);
    EXPECT_EQ(recordLenSetCachedNodes(6000), 3);
}

}  // namespace
