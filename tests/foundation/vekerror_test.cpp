// Results: the ring of blocks, the kinds, substitution and chain texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qel/vekerror.h"
#include "foundation/keptresult.h"

// This program's global allocator counts the blocks it holds and can be
// told to fail the n-th allocation from now, so that a context can meet a
// failing block allocation.
namespace {
long gLiveBlocks = 0;
long gFailIn = 0;  // 0: never fail; n: the n-th allocation from now fails
}  // namespace

void* operator new(std::size_t n) {
    if (gFailIn > 0 && --gFailIn == 0) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    ++gLiveBlocks;
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    --gLiveBlocks;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

class ResultTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }
    VekErrorContext* ctx = nullptr;
};

TEST_F(ResultTest, NullMeansSuccessAndResultsAreNeverNull) {
    for (int i = 0; i < 300; ++i) ASSERT_NE(VekError(0x40010, ctx), nullptr);
    EXPECT_EQ(VekError(static_cast<const char*>(nullptr), ctx)->text(), "");
}

// A ring block or the console processor that cannot be allocated makes no
// context (so no result can land in a missing block and read as success),
// and what was allocated before is given back.
TEST(ErrorContext, AFailedBlockAllocationMakesNoContextAndLeaksNothing) {
    ASSERT_EQ(pVekErrContext, nullptr);
    for (long failing : {1L, 60L, 125L, 126L}) {
        SCOPED_TRACE(failing);
        const long live = gLiveBlocks;
        gFailIn = failing;
        EXPECT_THROW(VekErrorInit(), std::bad_alloc);
        gFailIn = 0;
        EXPECT_EQ(pVekErrContext, nullptr);
        EXPECT_EQ(gLiveBlocks, live);
    }
    // With memory to be had, the next start makes the whole ring.
    VekErrorContext* ctx = VekErrorInit();
    ASSERT_NE(ctx, nullptr);
    for (int i = 0; i < 2 * VekErrorContext::kRingSize; ++i) ASSERT_NE(VekError(0x40010, ctx), nullptr);
    VekErrorQuit();
}

TEST_F(ResultTest, TheRingRecyclesItsBlocksAfter125Results) {
    VekMsg* first = VekErrorArgs(0x40011, {"first-argument"}, nullptr, ctx);
    EXPECT_EQ(first->text(), "Cannot read from file first-argument");
    for (int i = 0; i < VekErrorContext::kRingSize - 1; ++i) {
        VekMsg* m = VekError(0x40010, ctx);
        EXPECT_NE(m, first);
    }
    // The 126th result lands in the first one's block; the old argument copy
    // is gone and the new result is what the old pointer now shows.
    VekMsg* again = VekErrorArgs(0x40012, {"second"}, nullptr, ctx);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->errorCode(), 0x40012);
    EXPECT_EQ(first->text(), "Cannot write to file second");
    EXPECT_EQ(ctx->lastResult(), again);
}

// A kept result (an object's last one) and its cause are not recycled while
// kept, however many ordinary results follow; let go, its blocks return to
// the ring.
TEST_F(ResultTest, AKeptResultKeepsItsTextWhileKept) {
    VekMsg* cause = VekErrorArgs(0x40011, {"cause-file"}, nullptr, ctx);
    VekMsg* made = VekErrorArgs(0x40012, {"kept-file"}, cause, ctx);
    {
        VekKeptResult kept;
        kept = made;
        EXPECT_EQ(vkHeldResultBlocks(), 2);
        for (int i = 0; i < 3 * VekErrorContext::kRingSize; ++i) {
            VekMsg* m = VekError(0x40010, ctx);
            ASSERT_NE(m, made);
            ASSERT_NE(m, cause);
        }
        EXPECT_EQ(kept.get(), made);
        EXPECT_EQ(made->errorCode(), 0x40012);
        EXPECT_EQ(made->text(), "Cannot write to file kept-file");
        ASSERT_EQ(made->previous(), cause);
        EXPECT_EQ(cause->text(), "Cannot read from file cause-file");
        // Keeping another result lets the first go.
        kept = VekError(0x40010, ctx);
        EXPECT_EQ(vkHeldResultBlocks(), 1);
    }
    EXPECT_EQ(vkHeldResultBlocks(), 0);
    bool reused = false;
    for (int i = 0; i < VekErrorContext::kRingSize; ++i) reused |= VekError(0x40010, ctx) == made;
    EXPECT_TRUE(reused);
}

// With every block held the ring still makes results (the next block is
// taken anyway) instead of failing.
TEST_F(ResultTest, ARingOfHeldBlocksStillMakesResults) {
    VekKeptResult kept[VekErrorContext::kRingSize];
    for (auto& k : kept) k = VekError(0x40010, ctx);
    EXPECT_EQ(vkHeldResultBlocks(), VekErrorContext::kRingSize);
    VekMsg* m = VekErrorArgs(0x40011, {"x"}, nullptr, ctx);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x40011);
}

TEST_F(ResultTest, ArgumentsAreCopiedBeforeTheirBlockIsRecycled) {
    // An argument that points into the very block about to be recycled.
    VekMsg* old = VekErrorText("literal-old", {"arg-old"}, nullptr, ctx);
    for (int i = 0; i < VekErrorContext::kRingSize - 1; ++i) vkIgnore(VekError(0x40010, ctx));  // fills the ring
    auto* textMsg = static_cast<VekTextMsg*>(old);
    VekMsg* m = VekErrorText(textMsg->literal(), {textMsg->argument(0)}, nullptr, ctx);
    EXPECT_EQ(m, old);
    EXPECT_EQ(m->text(), "literal-old");
    EXPECT_STREQ(static_cast<VekTextMsg*>(m)->argument(0), "arg-old");
}

TEST(Substitution, FollowsTheFirstOccurrenceRules) {
    struct Case {
        const char* raw;
        std::initializer_list<const char*> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%1 %1", {"a"}, "a %1"},                       // first occurrence only
        {"%1 and %3", {"a", "b", "c"}, "a and %3"},      // no %2: the walk stops
        {"<%1|%2|%3>", {"a", nullptr, "c"}, "<a||>"},    // list ends at a null
        {"%1", {"%2"}, ""},                              // the inserted %2 is found, no argument left
        {"%1-%2", {"%2", "x"}, "x-%2"},                  // placeholders inside arguments count
        {"none", {"a"}, "none"},
    };
    for (const Case& c : cases) {
        const char* args[10] = {};
        int i = 0;
        for (const char* a : c.args) args[i++] = a;
        EXPECT_EQ(vkSubstituteArguments(c.raw, args), c.expected) << c.raw;
    }
}

TEST(Substitution, UserInformationOfURLsIsHidden) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"http://bob:hunter2@127.0.0.1:18082/doc.txt", "http://***@127.0.0.1:18082/doc.txt"},
        {"The file ftp://carol:pw2@host/x does not exist", "The file ftp://***@host/x does not exist"},
        {"HTTP://u@h", "HTTP://***@h"},
        {"http://u:p@ss@host/", "http://***@host/"},           // the last "@" of the authority
        {"ftp:carol:pw@host/x", "ftp:***@host/x"},              // remote schemes without "//"
        {"gopher:u:p@h", "gopher:***@h"},
        {"news://u:p@h/g and http://a:b@c", "news://***@h/g and http://***@c"},
        {"smb://u:p@server/share", "smb://***@server/share"},  // any scheme with "//"
        {"mailto:bob@example.org", "mailto:bob@example.org"},   // no authority to hide
        {"C:\\dir\\a@b", "C:\\dir\\a@b"},
        {"http://host/path@x", "http://host/path@x"},           // "@" in the path
        {"file:///tmp/a@b", "file:///tmp/a@b"},
        {"bob@host http://host/", "bob@host http://host/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vkHideCredentials(c.text), c.shown) << c.text;
    // Every argument of a message goes through it; the message's own text
    // stays as it is.
    const char* args[10] = {"ftp://carol:pw2@host/x"};
    EXPECT_EQ(std::string(vkSubstituteArguments("see http://a:b@c for %1", args).c_str()),
              "see http://a:b@c for ftp://***@host/x");
}

TEST_F(ResultTest, UnknownNumberFallsBackToTheArgumentText) {
    VekMsg* m = VekErrorArgs(0x7777777, {"a", "b"}, nullptr, ctx);
    EXPECT_EQ(m->text(), "VEK Error: a b       ");
    VekMsg* n = VekError(0x40011, "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, ctx);
    EXPECT_EQ(n->text(), "Cannot read from file x");
}

TEST_F(ResultTest, ChoicesAndResponseStartAtOkAndFieldsAreIndependent) {
    VekMsg* m = VekError(0x40010, ctx);
    EXPECT_EQ(m->choices(), 1);
    EXPECT_EQ(m->response(), 1);
    m->setChoices(97);
    m->setResponse(64);
    m->setSeverity(3);
    m->setFlags(4);
    m->setDestination(2);
    EXPECT_EQ(m->choices(), 97);
    EXPECT_EQ(m->response(), 64);
    EXPECT_EQ(m->severity(), 3);
    EXPECT_EQ(m->flags(), 4);
    EXPECT_EQ(m->destination(), 2);
    m->setSeverity(-1);  // sign-extended 4-bit field
    EXPECT_EQ(m->severity(), -1);
    EXPECT_EQ(m->flags(), 4);
    EXPECT_EQ(m->flagsWord() & 0xFF, 97u);
}

TEST_F(ResultTest, ResultMessageWalksTheCauseChain) {
    VekMsg* c2 = VekError("cause two", ctx);
    VekMsg* c1 = VekError(c2, "cause one", ctx);
    VekMsg* top = VekError(c1, "top", ctx);
    EXPECT_EQ(VekResultMessage(top, "% ", "\n- ", "\n"), "% top\n- cause one\n- cause two\n");
    EXPECT_EQ(VekResultMessage(top, nullptr, nullptr, nullptr), "topcause onecause two");
    EXPECT_EQ(VekResultMessage(nullptr, "% ", "\n- ", "\n"), "");
}

TEST_F(ResultTest, ResultMessageStopsAtALinkBackToTheFirstResult) {
    // Fill the ring so that the last result's cause is recycled into itself.
    VekMsg* first = VekError("self", ctx);
    for (int i = 0; i < VekErrorContext::kRingSize - 1; ++i) vkIgnore(VekError("filler", ctx));  // fills the ring
    VekMsg* loop = VekError(first, "loop", ctx);  // lands in first's block
    ASSERT_EQ(loop, first);
    EXPECT_EQ(VekResultMessage(loop, "", "|", ""), "loop");
}

TEST_F(ResultTest, ErrnoAndSystemResults) {
    EXPECT_EQ(VekErrnoError(ENOENT, ctx)->text(), std::strerror(ENOENT));
    errno = EACCES;
    VekMsg* w = VekWin32Error(0, ctx);
    EXPECT_EQ(static_cast<VekWin32Msg*>(w)->systemCode(), static_cast<unsigned long>(EACCES));
    EXPECT_EQ(VekWin32Error(123456, ctx)->text(), "Unable to locate Win32 message text");
}

TEST(ErrorContext, InitAndQuitCountReferences) {
    VekErrorContext* a = VekErrorInit();
    VekErrorContext* b = VekErrorInit();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references(), 2);
    VekErrorQuit();
    EXPECT_EQ(pVekErrContext, a);
    VekErrorQuit();
    EXPECT_EQ(pVekErrContext, nullptr);
    VekErrorQuit();  // nothing happens without a context
    EXPECT_EQ(VekGetErrorContext(), nullptr);
}

TEST(ErrorContext, ApplicationNameIsKept) {
    VekErrorContext* ctx = VekErrorInit();
    VekErrorRegisterApplication("client", ctx);
    EXPECT_EQ(ctx->applicationName(), "client");
    VekErrorQuit();
}

TEST(ErrorContext, ResultTextsWithoutMessageFilesComeFromTheBuiltInTable) {
    VekErrorInit();
    EXPECT_EQ(VekResultString(0x40020), "Insufficent memory");
    EXPECT_STREQ(VekResultCString(0x40014), "Cannot rename file %1 to %2");
    VekErrorQuit();
}

}  // namespace
