// Record-length sets: the three kinds answer alike, the kind is chosen by
// its exact class name, the in-memory set grows past its first capacity,
// and the persistent list caches nodes by capacity.
#include <gtest/gtest.h>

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

TEST(RecordLenSetKinds, CachedNodesFollowTheCapacity) {
    EXPECT_EQ(recordLenSetCachedNodes(16384), 8);
    EXPECT_EQ(recordLenSetCachedNodes(1000), 3);
    EXPECT_EQ(recordLenSetCachedNodes(8192), 4);
    EXPECT_EQ(recordLenSetCachedNodes(6000), 3);
}

}  // namespace
