// Reports: the processor chain, the console processor, progress messages and
// the foundation layer's start and stop hooks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/files/ioplugins.h"
#include "foundation/cboundary.h"
#include "foundation/files/remote/newsio.h"
#include "qel/vekerror.h"

namespace {

// Passes a message along a context's chain of processors, newest first, and hands back the outcome
// or the user's answer. The reporting forms set destination, severity, default response and
// choices; VekReport then walks the chain, where VekDefaultProcessor prints the text and, for the
// choices it knows, reads a reply. The destination and the Reported flag travel with the message,
// end the walk and prevent a second display. Progress messages take the same path after a time
// throttle.
FILE* gIn = nullptr;
FILE* gOut = nullptr;
FILE* gErr = nullptr;

FILE* consoleIn() { return gIn ? gIn : stdin; }
FILE* consoleOut() { return gOut ? gOut : stdout; }
FILE* consoleErr() { return gErr ? gErr : stderr; }

// Writing by size passes embedded NUL bytes through. The flush matters for prompts and progress
// texts, which end without a newline and could otherwise stay in the buffer.
void writeText(FILE* f, const VekString& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

}  // namespace

// A null argument selects the standard stream again, since the helpers test the pointers at each
// use. The streams are borrowed and must stay open while reports use them.
void vkSetConsoleStreams(FILE* in, FILE* out, FILE* err) {
    gIn = in;
    gOut = out;
    gErr = err;
}

// ---- Processors ----------------------------------------------------------------

VekErrorProcessor::VekErrorProcessor(VekErrorContext* ctx) { activate(ctx); }

VekErrorProcessor::VekErrorProcessor() { activate(pVekErrContext); }

VekErrorProcessor::VekErrorProcessor(const VekErrorProcessor& o)
    : context_(o.context_), previous_(o.previous_), next_(o.next_) {}

VekErrorProcessor& VekErrorProcessor::operator=(const VekErrorProcessor& o) {
    context_ = o.context_;
    previous_ = o.previous_;
    next_ = o.next_;
    return *this;
}

VekErrorProcessor::~VekErrorProcessor() { deactivate(); }

// Makes this processor the head of the chain, so it sees messages before those activated earlier.
// previous_ leads to the older neighbour, next_ to the newer: with A active, activating B gives
// B.previous_ = A, A.next_ = B and firstProcessor_ = B.
void VekErrorProcessor::activate(VekErrorContext* ctx) {
    if (isActive()) deactivate();
    if (!ctx) return;
    context_ = ctx;
    previous_ = ctx->firstProcessor_;
    next_ = nullptr;
    if (previous_) previous_->next_ = this;
    ctx->firstProcessor_ = this;
}

void VekErrorProcessor::deactivate() {
    if (context_) {
        // Without a newer neighbour this may be the head, and the context then falls back to the
        // older processor.
        if (next_)
            next_->previous_ = previous_;
        else if (context_->firstProcessor_ == this)
            context_->firstProcessor_ = previous_;
        if (previous_) previous_->next_ = next_;
    }
    context_ = nullptr;
    previous_ = nullptr;
    next_ = nullptr;
}

VekDefaultProcessor::VekDefaultProcessor(VekErrorContext* ctx) : VekErrorProcessor(ctx) {}

// Parentheses mark the default response. The numbers must match those the question forms pass to
// ask(); another value gives an empty prompt, and process() then reads no input.
const char* VekDefaultProcessor::prompt(int choices, int response) {
    switch (choices) {
    case 0:
        return "";
    case 3:
        if (response == VekMsg::Ok) return "[(Ok), Cancel]";
        if (response == VekMsg::Cancel) return "[Ok, (Cancel)]";
        return "[Ok, Cancel]: ";
    case 10:
        if (response == VekMsg::Retry) return "[(Retry), Cancel]: ";
        if (response == VekMsg::Cancel) return "[Retry, (Cancel)]: ";
        return "[Retry, Cancel]: ";
    case 28:
        if (response == VekMsg::Abort) return "[(Abort), Retry, Ignore]: ";
        if (response == VekMsg::Retry) return "[Abort, (Retry), Ignore]: ";
        if (response == VekMsg::Ignore) return "[Abort, Retry, (Ignore)]: ";
        return "[Abort, Retry, Ignore]: ";
    case 96:
        if (response == VekMsg::Yes) return "[(Yes), No]: ";
        if (response == VekMsg::No) return "[Yes, (No)]: ";
        return "[Yes, No]: ";
    case 97:
        if (response == VekMsg::Yes) return "[(Yes), No, Cancel]: ";
        if (response == VekMsg::No) return "[Yes, (No), Cancel]: ";
        if (response == VekMsg::Cancel) return "[Yes, No, (Cancel)]: ";
        return "[Yes, No, Cancel]: ";
    default:
        return "";
    }
}

VekMsg* VekDefaultProcessor::process(VekMsg* msg) {
    if (!msg) return nullptr;
    if (msg->destination() == VekMsg::DestNone) return msg;
    // VekReport tests the destination before each processor, so clearing it here keeps older
    // processors from showing the message again.
    msg->setDestination(VekMsg::DestNone);
    const char* ask = prompt(msg->choices(), msg->response());

    VekString text;
    switch (msg->errorCode()) {
    case kVekMsgNewPhase:
        text = VekResultMessage(msg->previous(), "% ", "\n- ", "...\n");
        break;
    case kVekMsgProgress:
        // The carriage return puts the cursor back at the start of the line, so the next progress
        // text overwrites this one; the newline of kVekMsgEndProgress moves off it.
        text = VekResultMessage(msg, "", " - ", "\r");
        break;
    case kVekMsgEndProgress:
        text = "\n";
        break;
    case kVekMsgPhaseDone:
        text = VekResultMessage(msg->previous(), "\n% ", "\n- ", "...\n");
        break;
    default:
        text = VekResultMessage(msg, "% ", "\n- ", "\n");
        break;
    }
    writeText(consoleErr(), text);

    if (*ask) {
        writeText(consoleOut(), ask);
        char line[256];
        if (std::fgets(line, sizeof line, consoleIn()) && line[0] != '\n' && line[0] != '\0') {
            // An answer that is none of the seven letters keeps the default.
            switch (std::tolower(static_cast<unsigned char>(line[0]))) {
            case 'a': msg->setResponse(VekMsg::Abort); break;
            case 'c': msg->setResponse(VekMsg::Cancel); break;
            case 'i': msg->setResponse(VekMsg::Ignore); break;
            case 'n': msg->setResponse(VekMsg::No); break;
            case 'o': msg->setResponse(VekMsg::Ok); break;
            case 'r': msg->setResponse(VekMsg::Retry); break;
            case 'y': msg->setResponse(VekMsg::Yes); break;
            default: break;
            }
            // Consume the rest of an over-long line so it is not read as the
            // next answer.
            if (!std::strchr(line, '\n')) {
                int c;
                // fgets stores at most 255 characters: of a 300-character line, the remaining 45
                // and the newline are dropped here.
                while ((c = std::fgetc(consoleIn())) != EOF && c != '\n') {
                }
            }
        }
    }
    return msg;
}

// ---- The report walk ---------------------------------------------------------------

VekMsg* VekReport(VekMsg* msg, VekMsg::ReportDestination dest, VekMsg::ReportSeverity sev,
                  VekMsg::ReportFlags flags) {
    VekGlobalLockHold hold;
    if (!msg) return nullptr;
    msg->setDestination(dest);
    msg->setSeverity(sev);
    // A result already reported keeps its mark, so it is not shown twice.
    msg->setFlags((msg->flags() & VekMsg::Reported) | flags);

    // With neither context there is no processor to call, yet the message is still marked as
    // reported below.
    VekErrorContext* ctx = msg->context() ? msg->context() : pVekErrContext;
    VekMsg* current = msg;
    // The step to previous() comes after process() returns, so the processor must still exist and
    // be linked then. A message it returns goes on to the older ones; null ends the walk and keeps
    // the last message as the result.
    for (VekErrorProcessor* p = ctx ? ctx->firstProcessor() : nullptr; p; p = p->previous()) {
        if ((current->flags() & VekMsg::Reported) || current->destination() == VekMsg::DestNone)
            break;
        VekMsg* next = p->process(current);
        if (!next) break;
        current = next;
    }
    current->setFlags(current->flags() | VekMsg::Reported);
    return current;
}

// The reporting forms without an answer: the report's result is the
// reported message itself, of no further use to the caller.
void VekReportStatus(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestUser, VekMsg::SevStatus, VekMsg::FlagStatus));
}
void VekReportInfo(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestUser, VekMsg::SevStatus, VekMsg::FlagInfo));
}
void VekReportNote(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestUser, VekMsg::SevStatus, VekMsg::FlagNone));
}
void VekReportWarning(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestUser, VekMsg::SevWarning, VekMsg::FlagNone));
}
void VekReportStop(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestUser, VekMsg::SevStop, VekMsg::FlagNone));
}
void VekReportTrouble(VekMsg* m) {
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestTrouble, VekMsg::SevWarning, VekMsg::FlagNone));
}
void VekReportIgnore(VekMsg* m) {
    // With DestNone the walk stops before the first processor, so nothing is shown and the message
    // is only marked as reported.
    VekGlobalLockHold hold;
    vkIgnore(VekReport(m, VekMsg::DestNone, VekMsg::SevStatus, VekMsg::FlagStatus));
}

namespace {
// The default goes in before the report, because the prompt marks it and it stands when no reply
// comes. The response is read from the message VekReport returns, which may not be m. A null
// message yields 0.
int ask(VekMsg* m, VekMsg::Response def, int choices, VekMsg::ReportSeverity sev) {
    if (!m) return 0;
    m->setResponse(def);
    m->setChoices(choices);
    return VekReport(m, VekMsg::DestUser, sev, VekMsg::FlagNone)->response();
}
}  // namespace

int VekReportOkCancel(VekMsg* m, VekMsg::Response d) {
    VekGlobalLockHold hold;
    return ask(m, d, 3, VekMsg::SevWarning);
}
int VekReportRetryCancel(VekMsg* m, VekMsg::Response d) {
    VekGlobalLockHold hold;
    return ask(m, d, 10, VekMsg::SevWarning);
}
int VekReportAbortRetryIgnore(VekMsg* m, VekMsg::Response d) {
    VekGlobalLockHold hold;
    return ask(m, d, 28, VekMsg::SevWarning);
}
int VekReportYesNo(VekMsg* m, VekMsg::Response d) {
    VekGlobalLockHold hold;
    return ask(m, d, 96, VekMsg::SevQuestion);
}
int VekReportYesNoCancel(VekMsg* m, VekMsg::Response d) {
    VekGlobalLockHold hold;
    return ask(m, d, 97, VekMsg::SevQuestion);
}

void VekReportFatal(VekMsg* m) {
    VekGlobalLockHold hold;
    if (!m) return;
    vkIgnore(VekReport(m, VekMsg::DestFatal, VekMsg::SevStop, VekMsg::FlagNone));
    std::fflush(nullptr);
    // On POSIX a waiting parent sees only the low eight bits of the status: 999 & 255 = 231.
    std::exit(999);
}

// ---- Progress ------------------------------------------------------------------------

VekProgressReporter::VekProgressReporter(VekMsg* phase, VekErrorContext* ctx) : context_(ctx) {
    VekReportStatus(VekError(phase, kVekMsgNewPhase, ctx));
}

VekProgressReporter::~VekProgressReporter() { VekReportStatus(VekError(kVekMsgEndProgress, context_)); }

void VekProgressReporter::newPhase(VekMsg* phase) {
    VekReportStatus(VekError(phase, kVekMsgNewPhase, pVekErrContext));
}

// At most one progress report per second, except 100, and none for a
// percentage already reported.
bool VekProgressReporter::due(int32_t percent) {
    if (percent == lastPercent_) return false;
    // Recorded even if the clock test below rejects it: when 42 arrives in the same second as a
    // reported 41 it is dropped, and a repeated 42 is dropped later too.
    lastPercent_ = percent;
    long now = static_cast<long>(std::time(nullptr));
    if (percent != 100 && now == lastTime_) return false;
    lastTime_ = now;
    return true;
}

void VekProgressReporter::report(int32_t percent) {
    if (!due(percent)) return;
    VekReportStatus(VekErrorArgs(kVekMsgProgress, {decimal(percent).c_str()}, nullptr, context_));
}

void VekProgressReporter::report(int32_t percent, long code, const char* a1, const char* a2,
                                 const char* a3, const char* a4, const char* a5, const char* a6,
                                 const char* a7, const char* a8, const char* a9) {
    // Tested before the detail is built, so a throttled call creates no message.
    if (!due(percent)) return;
    VekMsg* detail = VekError(code, a1, a2, a3, a4, a5, a6, a7, a8, a9, context_);
    VekReportStatus(VekErrorArgs(kVekMsgProgress, {decimal(percent).c_str()}, detail, context_));
}

// ---- Library hooks ----------------------------------------------------------------------

int errorLibraryStart(char** args, long count) {
    VekErrorInit();
    bool given = false;
    bool loaded = false;
    for (long i = 0; args && i < count; ++i) {
        const char* a = args[i];
        // The prefix matches in either case, and a + 6 skips its six characters: IODIR=/opt/io
        // passes on /opt/io. Each such argument is tried, not just the first.
        if (a && strncasecmp(a, "iodir=", 6) == 0) {
            given = true;
            if (loadIoPlugins(a + 6)) loaded = true;
        }
    }
    // Without a directory argument, or when none of them reported success, the call is made with
    // null instead.
    if (!given || !loaded) loadIoPlugins(nullptr);
    return 1;
}

int errorLibraryStop() {
    // The one news connection kept between article opens ends with the
    // library.
    vkCloseNewsConnection();
    VekErrorQuit();
    return 1;
}
