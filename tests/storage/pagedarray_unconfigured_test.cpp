// Without the installation's system strings (string 119 is "" until a
// system schema is loaded) a paged array's page directory cannot be made.
#include <gtest/gtest.h>

#include "storage/pagedarray.h"
#include "qel/system_strings.h"
#include "storage/tempstore.h"

namespace {

int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

TEST(PagedArrayUnconfigured, WithoutSetting119TheDirectoryIsNotMade) {
    ASSERT_STREQ(vkstring(119), "");
    QelMemTempStore store;
    VekMsg* r = nullptr;
    QelPagedArray* a = new QelPagedArray(8, 1000, 100, &store, r);
    EXPECT_EQ(code(r), kVekErrOutOfMemory);
    EXPECT_EQ(a->put("12345678", 0), nullptr);
    a->release();
    r = nullptr;
    a = new QelPagedArray(100, &store, r);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(code(a->init(8, 1000)), kVekErrOutOfMemory);
    a->release();
}

}  // namespace
