// Reports: the processor walk, the console processor's prompts and answers,
// progress messages and the fatal exit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "qel/vekerror.h"
#include "support/console_capture.h"

namespace {

// Each test gets its own context from VekErrorInit and passes it explicitly when it makes messages
// and processors. A report offers a message to the context's processors, newest first, and then to
// the console one, so the tests compare a shared log, the captured streams and the message's own
// flags. Recorders and captures are locals of the test body, so they are destroyed before TearDown
// quits the context they use.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }
    VekErrorContext* ctx = nullptr;
};

// Records what reaches it; consumes or passes on as told.
class Recorder : public VekErrorProcessor {
public:
    // Constructing on a context is enough to join its walk; the tests make no other call. The log
    // is borrowed and must outlive the recorder; sharing one log between recorders is what exposes
    // their order.
    Recorder(VekErrorContext* ctx, std::vector<std::string>* log, std::string name, bool consume)
        : VekErrorProcessor(ctx), log_(log), name_(std::move(name)), consume_(consume) {}
    VekMsg* process(VekMsg* m) override {
        log_->push_back(name_ + ":" + m->text());
        // Null ends the walk here; returning the message hands it to the next older processor.
        return consume_ ? nullptr : m;
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
    bool consume_;
};

TEST_F(ReportTest, WalkGoesFromTheNewestProcessorToTheConsole) {
    ConsoleCapture console;
    std::vector<std::string> log;
    Recorder older(ctx, &log, "older", false);
    Recorder newer(ctx, &log, "newer", false);
    VekMsg* m = VekError("hello", ctx);
    VekReportWarning(m);
    // Neither recorder consumes the message, so the console prints it as well.
    EXPECT_EQ(log, (std::vector<std::string>{"newer:hello", "older:hello"}));
    EXPECT_EQ(console.err(), "% hello\n");
    EXPECT_TRUE(m->flags() & VekMsg::Reported);
    EXPECT_EQ(m->severity(), 1);
}

TEST_F(ReportTest, AConsumingProcessorEndsTheWalk) {
    ConsoleCapture console;
    std::vector<std::string> log;
    Recorder older(ctx, &log, "older", false);
    Recorder newer(ctx, &log, "newer", true);
    VekReportInfo(VekError("x", ctx));
    EXPECT_EQ(log, (std::vector<std::string>{"newer:x"}));
    EXPECT_EQ(console.err(), "");
}

TEST_F(ReportTest, ReportedAndIgnoredResultsShowNothing) {
    ConsoleCapture console;
    VekMsg* m = VekError("once", ctx);
    VekReportWarning(m);
    // The first report set the Reported flag, so this one adds no second line.
    VekReportWarning(m);
    EXPECT_EQ(console.err(), "% once\n");
    VekMsg* ignored = VekError("ignored", ctx);
    VekReportIgnore(ignored);
    EXPECT_TRUE(ignored->flags() & VekMsg::Reported);
    EXPECT_EQ(console.err(), "% once\n");
    VekReportWarning(nullptr);  // a null result is a no-op
    // A null question gives 0, not the default passed in.
    EXPECT_EQ(VekReportYesNo(nullptr, VekMsg::No), 0);
}

TEST_F(ReportTest, DeactivatingAMiddleProcessorKeepsTheOthersLinked) {
    ConsoleCapture console;
    std::vector<std::string> log;
    Recorder a(ctx, &log, "a", false);
    // Made on the heap so that it can be deleted while its neighbours a and c are still linked.
    auto* b = new Recorder(ctx, &log, "b", false);
    Recorder c(ctx, &log, "c", false);
    b->deactivate();
    EXPECT_FALSE(b->isActive());
    VekReportNote(VekError("n", ctx));
    EXPECT_EQ(log, (std::vector<std::string>{"c:n", "a:n"}));
    delete b;
    EXPECT_EQ(ctx->firstProcessor(), &c);
}

// The response picks the word in parentheses: 28 is 4 + 8 + 16, so response 8 gives (Retry), while
// 1 matches none and leaves the prompt without a default. With 97, Cancel is marked by response 2.
// Choices 0, 1 and 5 have no prompt.
TEST(ConsolePrompts, TableOfChoicesAndDefaults) {
    struct Case {
        int choices, response;
        const char* prompt;
    } cases[] = {
        {0, 1, ""},
        {3, 1, "[(Ok), Cancel]"},
        {3, 2, "[Ok, (Cancel)]"},
        {3, 8, "[Ok, Cancel]: "},
        {10, 8, "[(Retry), Cancel]: "},
        {10, 2, "[Retry, (Cancel)]: "},
        {10, 1, "[Retry, Cancel]: "},
        {28, 4, "[(Abort), Retry, Ignore]: "},
        {28, 8, "[Abort, (Retry), Ignore]: "},
        {28, 16, "[Abort, Retry, (Ignore)]: "},
        {28, 1, "[Abort, Retry, Ignore]: "},
        {96, 32, "[(Yes), No]: "},
        {96, 64, "[Yes, (No)]: "},
        {96, 1, "[Yes, No]: "},
        {97, 32, "[(Yes), No, Cancel]: "},
        {97, 64, "[Yes, (No), Cancel]: "},
        {97, 2, "[Yes, No, (Cancel)]: "},
        {97, 1, "[Yes, No, Cancel]: "},
        {1, 1, ""},
        {5, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(VekDefaultProcessor::prompt(c.choices, c.response), c.prompt)
            << c.choices << "/" << c.response;
}

TEST_F(ReportTest, QuestionsReadTheAnswerFromStandardInput) {
    struct Case {
        const char* input;
        int expected;
    } cases[] = {
        {"\n", VekMsg::No},          // empty line: the default
        {"Yes please\n", VekMsg::Yes},
        {"y\n", VekMsg::Yes},
        {"cancel\n", VekMsg::Cancel},  // c is Cancel even when not offered
        {"q\n", VekMsg::No},         // unknown letter keeps the default
        {"", VekMsg::No},            // end of input keeps the default
    };
    for (const Case& c : cases) {
        // A fresh capture for each case supplies its input and starts with empty output, so the
        // exact comparisons below see one question only.
        ConsoleCapture console(c.input);
        VekMsg* m = VekError("Continue?", ctx);
        // The first letter decides, in either case: "Yes please" and "y" both give Yes.
        EXPECT_EQ(VekReportYesNo(m, VekMsg::No), c.expected) << c.input;
        EXPECT_EQ(console.out(), "[Yes, (No)]: ");
        EXPECT_EQ(console.err(), "% Continue?\n");
        EXPECT_EQ(m->choices(), 96);
        EXPECT_EQ(m->severity(), 2);
    }
    ConsoleCapture console("r\n");
    EXPECT_EQ(VekReportAbortRetryIgnore(VekError("disk", ctx), VekMsg::Abort), VekMsg::Retry);
    EXPECT_EQ(console.out(), "[(Abort), Retry, Ignore]: ");
}

TEST_F(ReportTest, OkCancelPromptHasNoColon) {
    ConsoleCapture console("\n");
    EXPECT_EQ(VekReportOkCancel(VekError("q", ctx), VekMsg::Ok), VekMsg::Ok);
    EXPECT_EQ(console.out(), "[(Ok), Cancel]");
}

TEST_F(ReportTest, ProgressShowsPhaseLinesAndEnd) {
    ConsoleCapture console;
    {
        // The inner block destroys the reporter before the output is compared, so whatever it
        // writes on ending is included.
        VekProgressReporter progress(VekError("Indexing", ctx), ctx);
        progress.report(50);
        // A repeated percentage prints nothing: the five calls give just two progress lines, 50
        // and 100.
        progress.report(50);
        progress.report(50);
        progress.report(100);
        progress.report(100);
    }
    // 0x40023's text comes from the message files; without them it is the
    // fallback text with the percentage as its first argument.
    const std::string line = VekResultMessage(VekErrorArgs(kVekMsgProgress, {"50"}, nullptr, ctx), "", " - ", "\r");
    const std::string line100 = VekResultMessage(VekErrorArgs(kVekMsgProgress, {"100"}, nullptr, ctx), "", " - ", "\r");
    EXPECT_EQ(console.err(), "% Indexing...\n" + line + line100 + "\n");
}

TEST_F(ReportTest, ProgressDetailBecomesTheCause) {
    ConsoleCapture console;
    VekProgressReporter progress(VekError("Phase", ctx), ctx);
    // The extra number and argument are formatted as a message and joined after the percentage
    // with " - ".
    progress.report(10, 0x40011, "f");
    std::string err = console.err();
    EXPECT_NE(err.find(" - Cannot read from file f\r"), std::string::npos) << err;
}

TEST(FatalReport, EndsTheProcessWithCode999) {
    // A fatal report ends its process, so it runs in a child and the parent inspects the exit
    // status.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        VekErrorInit();
        ConsoleCapture console;
        VekReportFatal(VekError("fatal", pVekErrContext));
        // Reached only if the report returns; status 0 then fails the check below, and the child
        // doesn't run on into the remaining tests.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status keeps only the low 8 bits: 999 is 3 * 256 + 231, so the parent sees 231.
    EXPECT_EQ(WEXITSTATUS(status), 999 & 255);
    VekReportFatal(nullptr);  // returns without ending the process
}

TEST(LibraryHooks, StartAndStopManageTheContext) {
    // A writable array, because the argument list holds plain char pointers.
    char arg[] = "IODIR=/nonexistent/prod/io";
    char* args[] = {arg};
    EXPECT_EQ(errorLibraryStart(args, 1), 1);
    ASSERT_NE(pVekErrContext, nullptr);
    EXPECT_EQ(errorLibraryStop(), 1);
    EXPECT_EQ(pVekErrContext, nullptr);
}

}  // namespace
