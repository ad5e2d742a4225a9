// The message sink: the delivery table, numbered texts of "err_msgs.qel"
// (never formats), the bounded formatting, the error log and the sResult
// calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errorhandler_msgfile.h"
#include "foundation/errorhandler_state.h"
#include "library/libraryglobal.h"
#include "qel/errorhandler.h"
#include "language/texthandle.h"
#include "support/console_capture.h"
#include "support/scratch_dir.h"

namespace {

// What reached the callbacks, in order, as "channel:text".
std::vector<std::string> gEvents;

// Each callback tags its text with the channel it stands for, so one vector shows which callback
// ran and in what order. The text is copied into the vector, so it can still be compared after the
// callback has returned.
void onInfo(char* t) { gEvents.push_back(std::string("info:") + t); }
void onWarn(char* t) { gEvents.push_back(std::string("warn:") + t); }
void onInternal(char* t) { gEvents.push_back(std::string("internal:") + t); }
// Has its own address, so a handler built with it counts as having another internal callback than
// one built with onInternal. That difference is what starts the error log in the tests further
// down.
void onOtherInternal(char* t) { gEvents.push_back(std::string("other:") + t); }

// Given to the sink as its auditing probe; the nonzero result turns delivery of level 7 on.
int auditingOn() { return 1; }

// Binary mode keeps "\r\n" and lone "\r" exactly as the test wrote them, and trunc makes each call
// replace the whole file.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A directory that cannot be opened gives an empty list, the same as an empty directory. The order
// is that of readdir, which is unspecified, so callers compare a single name or just the count.
// Names that start with a dot are skipped, which drops "." and ".." too.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Calls the printf-format router with variadic arguments.
void route(QelMessageCallback internal, QelMessageCallback info, QelMessageCallback warning,
           long level, const char* format, ...) {
    // ProcessAndPrint takes a va_list, not an ellipsis, so the list is opened and closed here
    // around the one call.
    va_list args;
    va_start(args, format);
    QelErrorHandler::ProcessAndPrint(internal, info, warning, level, format, args);
    va_end(args);
}

// Gives each test two scratch directories, one for the message file and one for logs, and a
// library object that points to both. Handlers are left to the tests: each makes its own, and all
// of them must be gone when the test body ends.
class SinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The vector outlives a single test, so events of an earlier one have to be dropped first.
        // A failed assertion below skips the test body but not TearDown, where global is then
        // still null and deleting it does nothing.
        gEvents.clear();
        ASSERT_FALSE(libScratch.path().empty());
        ASSERT_FALSE(logScratch.path().empty());
        global = new QelLibraryGlobal(libDir.c_str(), logDir.c_str());
        // One line for each number: the number, a blank, the text. Entry 77 mixes printf
        // conversions with the placeholder %1 on purpose, and 41 is left out so that tests can ask
        // for a missing number.
        writeMessages("1 API call\n"
                      "77 Bad %s %n %d %1\n"
                      "1937 List locked\n"
                      "3142 Bit %1 is set already\n");
    }
    void TearDown() override {
        // The probe and the remembered message file are process-wide, so they would carry over
        // into the next test if they were not reset here.
        qel_sink::setAuditingProbeForTest(nullptr);
        qel_sink::forgetMessageFile();
        delete global;
        // Handlers that are locals of the test body are destroyed before TearDown runs, so shared
        // state that still exists here means a handler was leaked.
        EXPECT_EQ(qel_sink::shared(), nullptr) << "a test left a handler alive";
    }
    void writeMessages(const std::string& text) { writeFile(libDir + "/err_msgs.qel", text); }

    ScratchDir libScratch;
    ScratchDir logScratch;
    // Members are initialised in declaration order, so the two paths must stay below the scratch
    // directories they are read from.
    const std::string libDir = libScratch.path();
    const std::string logDir = logScratch.path();
    QelLibraryGlobal* global = nullptr;
};

// ---- The delivery table --------------------------------------------------------------------

struct DeliveryCase {
    // The flags say which callbacks are passed; a false one becomes a null pointer. The expected
    // events are in order of delivery.
    long level;
    bool info, warn, internal;
    std::vector<std::string> expected;
};

// The rows show the fallbacks: level 2 goes to the warning callback, or to the internal one if
// there is no warning callback. Levels 3 and 4 send to the internal callback first and then to the
// warning one, so without a warning callback the internal one gets the text twice. Levels 5 and 6
// use the internal callback alone, and an unknown level is reported there with its number.
TEST_F(SinkTest, EachLevelReachesTheCallbacksOfItsRow) {
    const std::vector<DeliveryCase> cases = {
        {1, true, true, true, {"info:m"}},
        {1, false, true, true, {}},
        {2, true, true, true, {"warn:m"}},
        {2, true, false, true, {"internal:m"}},
        {2, true, false, false, {}},
        {3, true, true, true, {"internal:m", "warn:m"}},
        {3, true, false, true, {"internal:m", "internal:m"}},
        {3, true, true, false, {"warn:m"}},
        {4, false, false, true, {"internal:m", "internal:m"}},
        {4, false, true, true, {"internal:m", "warn:m"}},
        {5, true, true, true, {"internal:m"}},
        {5, true, true, false, {}},
        {6, true, true, true, {"internal:m"}},
        {7, true, true, true, {}},  // auditing is off
        {0, true, true, true, {"internal:QelErrorHandler: unknown message type <0>\n"}},
        {9, true, true, true, {"internal:QelErrorHandler: unknown message type <9>\n"}},
    };
    for (const DeliveryCase& c : cases) {
        gEvents.clear();
        // The router takes the internal callback first, while DeliveryCase lists it last.
        route(c.internal ? onInternal : nullptr, c.info ? onInfo : nullptr,
              c.warn ? onWarn : nullptr, c.level, "%s", "m");
        EXPECT_EQ(gEvents, c.expected) << "level " << c.level << " info " << c.info << " warn "
                                       << c.warn << " internal " << c.internal;
    }
}

TEST_F(SinkTest, HandlerMembersUseTheirOwnLevels) {
    // The constructor takes information, warning, internal, which is another order than that of
    // route().
    QelErrorHandler h(onInfo, onWarn, onInternal);
    h.information("i%d", 1);
    h.warning("w%s", "2");
    h.severe("s%c", '3');
    EXPECT_EQ(gEvents, (std::vector<std::string>{"info:i1", "warn:w2", "internal:s3", "warn:s3"}));
}

TEST_F(SinkTest, SMessageLevelTwoFallsBackToTheInternalPathOrNothing) {
    {
        // sMessage has no handler argument; it uses the callbacks that the living handler shares.
        // With no warning callback, level 2 goes to the internal one.
        QelErrorHandler h(onInfo, nullptr, onInternal);
        sMessage(2, "careful %d\n", 5);
        EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:careful 5\n"}));
    }
    gEvents.clear();
    {
        // The first handler ended with its block, so this one does not meet shared callbacks that
        // differ from its own. Without an internal callback there is nowhere left for levels 2 and
        // 5 to go.
        QelErrorHandler h(onInfo, nullptr, nullptr);
        sMessage(2, "careful\n");
        sMessage(5, "five\n");
        EXPECT_TRUE(gEvents.empty());
    }
}

// ---- Numbered messages ---------------------------------------------------------------------

TEST_F(SinkTest, ANumberTheFileLacksDeliversItsTagAlone) {
    // 41 is not in the fixture's file. The tag pads the number to four digits and is still
    // followed by its blank and the line end, so the result is "[ERR 0041] \n".
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // A null char pointer ends the argument list. The cast matters because a bare 0 in a variadic
    // call would be passed as an int.
    sMessage(6, 41, static_cast<const char*>(nullptr));
    h.internal(41);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 0041] \n", "internal:[ERR 0041] \n"}));
}

TEST_F(SinkTest, NumberedTextsTakeStringArgumentsPositionally) {
    // The lines end in "\r\n", "\r" and "\n" in turn, and each of these must end a line, or the
    // text of 42 would run on into the next one. When a number occurs twice the first line wins.
    writeMessages("41 Cannot make %2 in %1\r\n"
                  "42\t \tTabs and blanks after the number are skipped\r"
                  "no number on this line\n"
                  "41 A later line for 41 is not used\n");
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // "dir" is %1 and "log" is %2, so "%2 in %1" becomes "log in dir". The later call gives one
    // argument only: %2 then becomes empty, and two blanks remain in "make  in here".
    sMessage(6, 41, "dir", "log", static_cast<const char*>(nullptr));
    vkMessage(6, 42);
    h.internal(41, {"here"});
    EXPECT_EQ(gEvents, (std::vector<std::string>{
                           "internal:[ERR 0041] Cannot make log in dir\n",
                           "internal:[ERR 0042] Tabs and blanks after the number are skipped\n",
                           "internal:[ERR 0041] Cannot make  in here\n",
                       }));
}

TEST_F(SinkTest, PrintfConversionsInAMessageFileAreDeliveredAsTheyStand) {
    // "%s" and "%n" would read and write through missing arguments if the
    // text were used as a format.
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // Only %1 is replaced, here by "x"; the conversions around it stay as plain characters.
    sMessage(6, 77, "x", static_cast<const char*>(nullptr));
    // The argument contains conversions as well. It is inserted as it stands and not read again as
    // a format.
    h.internal(77, {"%s%n"});
    vkMessage(6, 77);
    EXPECT_EQ(gEvents, (std::vector<std::string>{
                           "internal:[ERR 0077] Bad %s %n %d x\n",
                           "internal:[ERR 0077] Bad %s %n %d %s%n\n",
                           "internal:[ERR 0077] Bad %s %n %d \n",
                       }));
}

TEST_F(SinkTest, SMessageReadsAtMostNineArguments) {
    // The placeholders touch each other, so a lost or swapped argument would show at once in the
    // row of digits.
    writeMessages("5 %1%2%3%4%5%6%7%8%9\n");
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // No null after the ninth: the tenth is never read.
    sMessage(6, 5, "1", "2", "3", "4", "5", "6", "7", "8", "9");
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 0005] 123456789\n"}));
}

TEST_F(SinkTest, AChangedMessageFileIsReadAgain) {
    // The one handler lives through all three lookups, so the new text has to be noticed without
    // making a handler again.
    QelErrorHandler h(onInfo, onWarn, onInternal);
    vkMessage(6, 1937);
    writeMessages("1937 The list is locked now\n");
    vkMessage(6, 1937);
    // Once the file is gone no remembered text may be used: the last event is the tag alone.
    std::remove((libDir + "/err_msgs.qel").c_str());
    vkMessage(6, 1937);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 1937] List locked\n",
                                                 "internal:[ERR 1937] The list is locked now\n",
                                                 "internal:[ERR 1937] \n"}));
}

TEST_F(SinkTest, WithoutALibraryDirectoryTheTextsAreNotFound) {
    // The pointer is cleared after the early delete, so that TearDown does not delete the object a
    // second time.
    delete global;
    global = nullptr;
    EXPECT_EQ(getQELSystemDir(), nullptr);
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // 1937 is in the fixture's file, which still exists on disk; without a library object there is
    // no directory to look for it in.
    vkMessage(6, 1937);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 1937] \n"}));
}

TEST_F(SinkTest, LevelSevenIsDeliveredOnlyWhileAuditingAndNeverThroughSMessage) {
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // With auditing off, log() still delivers text 1, "API call", but not the text for the number
    // it was given.
    h.log(1937);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 0001] API call\n"}));

    gEvents.clear();
    qel_sink::setAuditingProbeForTest(auditingOn);
    h.log(1937);
    // 99 is not in the file, so the [QELLOG] line carries the bare tag [ERR 0099] in place of a
    // text.
    h.log(99);
    // Neither this call nor the vkMessage after it adds an event, although the probe says auditing
    // is on. The four events all come from the two log() calls, two each.
    sMessage(7, 1937, static_cast<const char*>(nullptr));
    vkMessage(7, 1937);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:[ERR 0001] API call\n",
                                                 "internal:[QELLOG] List locked\n",
                                                 "internal:[ERR 0001] API call\n",
                                                 "internal:[QELLOG] [ERR 0099] \n"}));
}

// ---- Bounded formatting --------------------------------------------------------------------

TEST_F(SinkTest, AMessageOverTwoThousandCharactersSendsTheNoticeInstead) {
    const std::string notice = "sMessage: vsprintf overflowed internal buffer, could be a problem!\n";
    // The two lengths stand on either side of the bound: 2000 characters pass whole, 2001 are
    // replaced by the notice.
    std::string exact(2000, 'x');
    std::string over(2001, 'y');
    route(onInternal, onInfo, onWarn, 1, "%s", exact.c_str());
    route(onInternal, onInfo, onWarn, 1, "%s", over.c_str());
    // The notice goes to the internal callback whatever the level of the message was; without one,
    // as here, it goes to the warning callback.
    route(nullptr, onInfo, onWarn, 1, "%s", over.c_str());
    // Fatal on purpose, because the checks below index the vector and would read past its end if
    // an event were missing.
    ASSERT_EQ(gEvents.size(), 3u);
    EXPECT_EQ(gEvents[0], "info:" + exact);
    EXPECT_EQ(gEvents[1], "internal:" + notice);
    EXPECT_EQ(gEvents[2], "warn:" + notice);

    // A numbered text grown past the bound by its arguments.
    gEvents.clear();
    QelErrorHandler h(onInfo, onWarn, onInternal);
    // The stored text is short; the 2001 characters put in for %1 take it over the bound.
    h.internal(3142, {over.c_str()});
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:" + notice}));
}

// ---- Shared state and the error log --------------------------------------------------------

TEST_F(SinkTest, ASecondHandlerWithTheSameCallbacksChangesNothingShared) {
    QelErrorHandler a(onInfo, onWarn, onInternal);
    // A log directory alone starts no log. The internal callback is the same as that of the first
    // handler, so the log name stays empty and no file appears.
    QelErrorHandler b(onInfo, onWarn, onInternal, nullptr, logDir.c_str());
    EXPECT_EQ(QelErrorHandler::InfoMessage(), onInfo);
    EXPECT_EQ(QelErrorHandler::WarnMessage(), onWarn);
    EXPECT_EQ(QelErrorHandler::InternalMessage(), onInternal);
    EXPECT_STREQ(QelErrorHandler::LogName(), "");
    EXPECT_TRUE(filesIn(logDir).empty());
}

TEST_F(SinkTest, DifferentInformationOrWarningCallbacksClearTheSharedOnes) {
    QelErrorHandler a(onInfo, onWarn, onInternal);
    // Both the information callback (null against onInfo) and the warning callback (onInfo against
    // onWarn) differ, so both shared ones become null. The internal callback matches and is kept.
    QelErrorHandler b(nullptr, onInfo, onInternal);
    EXPECT_EQ(QelErrorHandler::InfoMessage(), nullptr);
    EXPECT_EQ(QelErrorHandler::WarnMessage(), nullptr);
    EXPECT_EQ(QelErrorHandler::InternalMessage(), onInternal);
}

TEST_F(SinkTest, ReplacingACallbackReachesTheSharedOneOnlyForALoneHandler) {
    QelErrorHandler a(onInfo, onWarn, onInternal);
    // The call returns the callback it replaces. This handler is the only one alive, so the shared
    // callback changes with it.
    EXPECT_EQ(a.infoMessage(onWarn), onInfo);
    EXPECT_EQ(QelErrorHandler::InfoMessage(), onWarn);
    {
        // Takes onWarn as its information callback because that is the shared one by now; any
        // other would clear the shared callback on construction and spoil the check below.
        QelErrorHandler b(onWarn, onWarn, onInternal);
        // The handler's own callback is replaced and the old one returned, but with two handlers
        // alive the shared one keeps its value.
        EXPECT_EQ(a.warnMessage(onInfo), onWarn);
        EXPECT_EQ(QelErrorHandler::WarnMessage(), onWarn);
    }
}

TEST_F(SinkTest, AnotherInternalCallbackStartsTheLogInTheSecondDirectory) {
    // Both handlers are on the heap so that the test can pick the order of deletion and look at
    // the events after each one.
    auto* a = new QelErrorHandler(onInfo, onWarn, onInternal);
    auto* b = new QelErrorHandler(onInfo, onWarn, onOtherInternal, nullptr, global->secondDir());
    ASSERT_TRUE(b->created());
    std::string name = QelErrorHandler::LogName();
    ASSERT_EQ(name.rfind(logDir + "/qelog", 0), 0u) << name;
    // The X's count only for their length: the name has six characters of its own between "qelog"
    // and ".txt".
    ASSERT_EQ(name.size(), logDir.size() + std::string("/qelogXXXXXX.txt").size());
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    // The log alone: nothing else of the name's making is left behind.
    EXPECT_EQ(filesIn(logDir), (std::vector<std::string>{name.substr(logDir.size() + 1)}));
    // The two handlers disagree on the internal callback, so none is shared any more and the log
    // takes its place.
    EXPECT_EQ(QelErrorHandler::InternalMessage(), nullptr);

    // sMessage's internal messages go to the log, each at once.
    sMessage(6, 1937, static_cast<const char*>(nullptr));
    EXPECT_EQ(ScratchDir::contents(name), "[ERR 1937] List locked\n");
    // Level 3: the log, then the shared warning callback (both handlers
    // have the same one).
    sMessage(3, "severe %d\n", 3);
    EXPECT_EQ(ScratchDir::contents(name), "[ERR 1937] List locked\nsevere 3\n");
    // A handler's own internal() still uses its own callback.
    b->internal(41);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"warn:severe 3\n", "other:[ERR 0041] \n"}));

    gEvents.clear();
    // Each handler announces a non-empty log through its information callback when it is deleted,
    // not just the last one, so the same line arrives twice.
    const std::string announce = "info:***** See <" + name + "> for error log *****\n";
    delete b;
    EXPECT_EQ(gEvents, (std::vector<std::string>{announce}));
    delete a;
    EXPECT_EQ(gEvents, (std::vector<std::string>{announce, announce}));
    EXPECT_TRUE(ScratchDir::present(name));  // a non-empty log stays
}

TEST_F(SinkTest, AnEmptyLogIsRemovedByTheLastHandler) {
    // Three handlers with three different internal callbacks; the third one joins the log that the
    // second started and makes no file of its own.
    auto* a = new QelErrorHandler(onInfo, onWarn, onInternal);
    auto* b = new QelErrorHandler(onInfo, onWarn, onOtherInternal, nullptr, logDir.c_str());
    auto* c = new QelErrorHandler(onInfo, onWarn, onWarn, nullptr, logDir.c_str());
    std::string name = QelErrorHandler::LogName();
    EXPECT_EQ(filesIn(logDir).size(), 1u);  // one log for the process
    // The handler that started the log is deleted last. While it lives the file has to stay, even
    // with the other two gone.
    delete a;
    delete c;
    EXPECT_TRUE(ScratchDir::present(name));
    delete b;
    EXPECT_FALSE(ScratchDir::present(name));
    // An empty log is removed without being announced.
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(SinkTest, AnExistingFileIsNeverReplacedByTheLog) {
    // The name the log would take first.
    std::string first;
    {
        // Starts a log just to learn its name. Nothing is written to it, so the file is removed
        // when both handlers end with the block, and the name is free again.
        QelErrorHandler a(onInfo, onWarn, onInternal);
        QelErrorHandler b(onInfo, onWarn, onOtherInternal, nullptr, logDir.c_str());
        first = QelErrorHandler::LogName();
    }
    ASSERT_FALSE(ScratchDir::present(first));
    // Takes that name with a file that has contents, so the next log has to choose another one and
    // leave this file as it is.
    writeFile(first, "an older log\n");

    QelErrorHandler a(onInfo, onWarn, onInternal);
    QelErrorHandler b(onInfo, onWarn, onOtherInternal, nullptr, logDir.c_str());
    std::string name = QelErrorHandler::LogName();
    EXPECT_NE(name, first);
    EXPECT_EQ(name.rfind(logDir + "/qelog", 0), 0u);
    sMessage(6, 1937, static_cast<const char*>(nullptr));
    EXPECT_EQ(ScratchDir::contents(first), "an older log\n");
    EXPECT_EQ(ScratchDir::contents(name), "[ERR 1937] List locked\n");
    EXPECT_EQ(filesIn(logDir).size(), 2u);  // the old log and the new one
}

TEST_F(SinkTest, ALogThatCannotBeMadeIsReportedAsMessage41) {
    // No directory of this path exists below the log directory, so the file cannot be made.
    std::string missing = logDir + "/no/such/dir";
    QelErrorHandler a(onInfo, onWarn, onInternal);
    QelErrorHandler b(onInfo, onWarn, onOtherInternal, nullptr, missing.c_str());
    // Failing to make the log does not fail the handler, which still counts as created and reports
    // through its own internal callback. 41 is not in the message file, so only the tag arrives.
    EXPECT_TRUE(b.created());
    EXPECT_EQ(gEvents, (std::vector<std::string>{"other:[ERR 0041] \n"}));
    // Internal messages of sMessage are then dropped.
    gEvents.clear();
    sMessage(6, 1937, static_cast<const char*>(nullptr));
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(SinkTest, WithoutSharedStateTheHandlerIsNotCreated) {
    // Arms the failure for one allocation only, which is why the second handler below succeeds.
    qel_sink::failNextStateAllocationForTest();
    {
        QelErrorHandler h(onInfo, onWarn, onInternal);
        EXPECT_EQ(h.created(), 0);
        EXPECT_EQ(qel_sink::shared(), nullptr);
    }
    // The text arrives through the handler's own callback, as there is no shared state to use. The
    // check comes after the block, so it also shows that destroying such a handler delivers
    // nothing more.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"internal:Resource dictionary too small\n"}));
    // The next handler is made as usual.
    QelErrorHandler h(onInfo, onWarn, onInternal);
    EXPECT_EQ(h.created(), 1);
}

TEST_F(SinkTest, WithoutAHandlerSMessageDropsEverything) {
    // The callbacks sMessage uses come with a handler. With none alive, both the format and the
    // numbered form deliver nothing.
    sMessage(1, "x");
    sMessage(6, 1937, static_cast<const char*>(nullptr));
    EXPECT_TRUE(gEvents.empty());
}

// ---- The sResult calls ---------------------------------------------------------------------

class ResultCallTest : public ::testing::Test {
protected:
    // The error calls are set up before the first message is made and shut down after the last,
    // for each test anew.
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }
};

TEST_F(ResultCallTest, CauseCodeIsTheInnermostCause) {
    // Builds the chain outer, middle, inner, each message being given its cause as the last
    // argument. The code of outer, 0x40016, is passed over in favour of the innermost, 0x40011. A
    // message without a cause is its own innermost one, and null gives 0.
    VekMsg* inner = VekErrorArgs(0x40011, {"f"});
    VekMsg* middle = VekErrorText("middle", {}, inner);
    VekMsg* outer = VekErrorArgs(0x40016, {"f"}, middle);
    EXPECT_EQ(sResultCauseCode(outer), 0x40011);
    EXPECT_EQ(sResultCauseCode(inner), 0x40011);
    EXPECT_EQ(sResultCauseCode(nullptr), 0);
}

TEST_F(ResultCallTest, ResultStringFillsOrEmptiesTheTextHandle) {
    QelTextHandle* text = sTextNew(nullptr, 4);
    ASSERT_NE(text, nullptr);
    VekMsg* outer = VekErrorText("outer %1", {"x"}, VekErrorText("cause", {}));
    // Null is the result for success. The outer message is written after "% " and its cause on a
    // line of its own after "- ".
    EXPECT_EQ(sResultString(outer, text), nullptr);
    QelTextBuffer* b = vkTextBuffer(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data()), b->length()),
              "% outer x\n- cause\n");
    EXPECT_EQ(b->atPos(), 0);

    // Moves the position off the start, so that the check for 0 below shows the call has reset it.
    b->atPos(3);
    EXPECT_EQ(sResultString(nullptr, text), nullptr);
    EXPECT_EQ(b->length(), 0);
    EXPECT_EQ(b->atPos(), 0);
    // Without a handle there is nowhere to write, and the call returns an error of its own.
    EXPECT_NE(sResultString(outer, nullptr), nullptr);
    sTextDelete(text);
}

TEST_F(ResultCallTest, UserDefinedTextsAreReportedAsTheyStand) {
    // Lives to the end of the test, so the output of all four calls is collected and compared as
    // one text. The two null calls add nothing, not even an empty line.
    ConsoleCapture console;
    sResultReportUserDefined("100%s sure");
    sResultReportUserDefined(nullptr);
    sResultReportWarning(VekErrorText("plain", {}));
    sResultReportWarning(nullptr);
    EXPECT_EQ(console.err(), "% 100%s sure\n% plain\n");
}

}  // namespace
