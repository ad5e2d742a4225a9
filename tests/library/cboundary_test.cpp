// The C boundary: what the inside throws never reaches a C caller. This
// program's allocator can be told to fail every allocation for a while, so
// that the C functions meet std::bad_alloc inside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "qel/vekerror.h"
#include "foundation/texthandle.h"
#include "qel25m.h"

namespace {
bool gFailing = false;

// Every allocation fails while the guard lives.
struct FailingAllocations {
    FailingAllocations() { gFailing = true; }
    ~FailingAllocations() { gFailing = false; }
};
}  // namespace

void* operator new(std::size_t n) {
    if (gFailing) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
// The replaced new takes its blocks from malloc, so free is the matching
// release (the compiler cannot see that through the replacement).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

class CBoundary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(VekErrorInit(), nullptr); }
    void TearDown() override { VekErrorQuit(); }
};

// Each call meets a failing allocation inside and answers with its result
// or its failure value instead of letting std::bad_alloc out.
TEST_F(CBoundary, FailingAllocationsBecomeResults) {
    QelTextHandle* text = sTextNew(nullptr, 16);
    ASSERT_NE(text, nullptr);
    // A message longer than any small-string buffer, so that its text must
    // be allocated.
    const std::string longArg(200, 'x');
    VekMsg* result = VekErrorArgs(0x40011, {longArg.c_str()});
    long value = sResStrCreate("value");
    ASSERT_NE(value, 0);
    {
        FailingAllocations failing;
        VekMsg* r = sResultString(result, text);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->errorCode(), QEL_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(sResStrCreate("another value that needs a block of its own"), 0);
        EXPECT_EQ(sResContainerCreate(5), 0);
        EXPECT_EQ(sTextNew(nullptr, 16), nullptr);
        sMessage(1, "%s", longArg.c_str());
        sResultReportUserDefined(longArg.c_str());
        vkSetDebugging(nullptr);
    }
    EXPECT_EQ(sResultString(result, text), nullptr);
    EXPECT_GT(vkTextBuffer(text)->length(), 200);
    EXPECT_EQ(sResDelete(&value), nullptr);
    EXPECT_EQ(sTextDelete(text), 0);
}

}  // namespace
