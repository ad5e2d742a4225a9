// Without the installation's system strings (string 122 is "" until a
// system schema is loaded) no file store can be made: its entry list has no
// node-block size.
#include <gtest/gtest.h>

#include <string>

#include "qel/system_strings.h"
#include "storage/tempstore.h"
#include "support/scratch_dir.h"

namespace {

TEST(TempStoreUnconfigured, WithoutSetting122NoFileStoreIsMade) {
    ASSERT_STREQ(vkstring(122), "");
    ScratchDir dir;
    std::string name = dir.file("scratch.tmp");
    VekMsg* r = nullptr;
    EXPECT_EQ(QelTempStore::create(r, name), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrOutOfMemory);
    EXPECT_FALSE(ScratchDir::present(name));  // the list comes before the file
}

}  // namespace
