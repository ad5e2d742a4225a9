// Results, the error context and reports.
//
// Every member operation that can fail returns a VekMsg*; a null pointer
// means success. A caller forwards a result, wraps it as the cause of a new
// one, or reports it; it never frees it. Results live in a ring of 125
// blocks owned by the process's VekErrorContext: every result-making call
// recycles the next block, so a result must be read or reported before 124
// newer ones have been made.
//
// A report stamps a result's flags word with a destination, a severity and
// report flags and walks the chain of report processors of its context, the
// most recently activated first, ending at the console processor.
#ifndef QEL_VEKERROR_H
#define QEL_VEKERROR_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "qel/vekstring.h"

class VekErrorContext;
class VekErrorProcessor;
class VekMessageFile;

class QEL_EXPORT VekMsg {
public:
    enum Response : int8_t { Ok = 1, Cancel = 2, Abort = 4, Retry = 8, Ignore = 16, Yes = 32, No = 64 };
    enum ReportSeverity : int8_t { SevStatus = 0, SevWarning = 1, SevQuestion = 2, SevStop = 3 };
    // Report flags: Reported is the mark a finished walk leaves.
    enum ReportFlags : int8_t { FlagNone = 0, Reported = 1, FlagStatus = 2, FlagInfo = 4 };
    enum ReportDestination : int8_t { DestNone = 0, DestUser = 1, DestTrouble = 2, DestFatal = 3 };

    virtual ~VekMsg();
    // The text with "%1".."%9" replaced by the arguments.
    virtual VekString text() const = 0;

    int32_t errorCode() const { return code_; }
    VekErrorContext* context() const { return context_; }
    [[nodiscard]] VekMsg* previous() const { return previous_; }

    // The five fields of the flags word; getters sign-extend, setters
    // replace only their own bits.
    int choices() const;
    int response() const;
    int severity() const;
    int flags() const;
    int destination() const;
    void setChoices(int v);
    void setResponse(int v);
    void setSeverity(int v);
    void setFlags(int v);
    void setDestination(int v);
    uint32_t flagsWord() const { return flagsWord_; }

    // Blocks belong to the context's ring: placement into a recycled block,
    // and a delete that frees nothing.
    static void* operator new(std::size_t size, VekErrorContext* ctx);
    static void* operator new(std::size_t size, void* block) { (void)size; return block; }
    static void operator delete(void*) {}
    static void operator delete(void*, VekErrorContext*) {}
    static void operator delete(void*, void*) {}

protected:
    VekMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous);
    VekMsg(const VekMsg& other);
    VekMsg& operator=(const VekMsg& other);

private:
    int32_t code_;
    VekErrorContext* context_;
    VekMsg* previous_;
    uint32_t flagsWord_;
};

// A numbered result: its text comes from the message files.
class QEL_EXPORT VekArgsMsg : public VekMsg {
public:
    VekArgsMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous,
               const char* const* args, int nargs);
    // Takes over argument copies already made (ten slots, null-terminated).
    VekArgsMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous, char* const owned[10]);
    ~VekArgsMsg() override;
    VekString text() const override;
    // The argument copies; the list ends at the first null.
    const char* argument(int i) const { return (i >= 0 && i < 9) ? args_[i] : nullptr; }

protected:
    char* args_[10];
};

// A literal-text result.
class QEL_EXPORT VekTextMsg : public VekArgsMsg {
public:
    VekTextMsg(const char* text, VekErrorContext* ctx, VekMsg* previous,
               const char* const* args, int nargs);
    // Takes over a literal copy and argument copies already made.
    VekTextMsg(char* ownedText, VekErrorContext* ctx, VekMsg* previous, char* const owned[10]);
    ~VekTextMsg() override;
    VekString text() const override;
    const char* literal() const { return literal_ ? literal_ : ""; }

private:
    char* literal_;
};

// A C runtime errno value; its text is the runtime's message for it.
class QEL_EXPORT VekErrnoMsg : public VekMsg {
public:
    VekErrnoMsg(int err, VekErrorContext* ctx);
    VekString text() const override;
    int errnoValue() const { return errno_; }

private:
    int errno_;
};

// A platform error code. On this platform the codes are errno values too;
// the text is the system's text, or "Unable to locate Win32 message text".
class QEL_EXPORT VekWin32Msg : public VekMsg {
public:
    VekWin32Msg(unsigned long code, VekErrorContext* ctx);
    VekString text() const override;
    unsigned long systemCode() const { return code_; }

private:
    unsigned long code_;
};

// The per-process error context: the ring of results, the message files and
// the head of the report-processor chain.
class QEL_EXPORT VekErrorContext {
public:
    static constexpr int kRingSize = 125;
    static constexpr int kMaxExtraFiles = 10;

    VekErrorContext();
    VekErrorContext(const VekErrorContext&) = delete;
    VekErrorContext& operator=(const VekErrorContext&) = delete;
    ~VekErrorContext();

    [[nodiscard]] VekMsg* lastResult() const;
    const VekString& applicationName() const { return applicationName_; }
    void setApplicationName(const char* name) { applicationName_ = name ? name : ""; }
    int addReference() { return ++references_; }
    int removeReference();
    int references() const { return references_; }
    VekErrorProcessor* firstProcessor() const { return firstProcessor_; }

    // The raw text of message n: primary file, then the extra files, then
    // the built-in table (with its fallback text).
    VekString rawMessage(long n);
    [[nodiscard]] VekMsg* openVkx(const char* dir, const char* name);
    [[nodiscard]] VekMsg* closeVkx(const char* dir, const char* name);

    // The next ring block, with the old result in it destroyed.
    void* newResult();

private:
    friend class VekErrorProcessor;
    friend class VekDefaultProcessor;

    void* results_[kRingSize];
    int ringIndex_ = -1;
    VekString applicationName_;
    VekMessageFile* primary_ = nullptr;
    int extraCount_ = 0;
    int references_ = 0;
    VekMessageFile* extra_[kMaxExtraFiles] = {};
    VekErrorProcessor* defaultProcessor_ = nullptr;
    VekErrorProcessor* firstProcessor_ = nullptr;
    int lock_ = 0;
};

// The process's context; null before VekErrorInit and after the last
// VekErrorQuit.
#include "qel25m.h"  // pVekErrContext

QEL_EXPORT VekErrorContext* VekErrorInit();
QEL_EXPORT void VekErrorQuit();
QEL_EXPORT VekErrorContext* VekGetErrorContext();
QEL_EXPORT void VekErrorRegisterApplication(const char* name, VekErrorContext* ctx);

// Result-making functions. The context argument may be null: it then means
// the process's context (made on demand). A result is never null.
[[nodiscard]] QEL_EXPORT VekMsg* VekError(long code, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(long code, const char* a1, const char* a2, const char* a3, const char* a4,
                 const char* a5, const char* a6, const char* a7, const char* a8, const char* a9,
                 VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(VekMsg* cause, long code, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(VekMsg* cause, long code, const char* a1, const char* a2, const char* a3,
                 const char* a4, const char* a5, const char* a6, const char* a7, const char* a8,
                 const char* a9, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(const char* text, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(const char* text, const char* a1, const char* a2, const char* a3, const char* a4,
                 const char* a5, const char* a6, const char* a7, const char* a8, const char* a9,
                 VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(VekMsg* cause, const char* text, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekError(VekMsg* cause, const char* text, const char* a1, const char* a2, const char* a3,
                 const char* a4, const char* a5, const char* a6, const char* a7, const char* a8,
                 const char* a9, VekErrorContext* ctx);
[[nodiscard]] QEL_EXPORT VekMsg* VekErrnoError(int err, VekErrorContext* ctx);
// code 0 means the calling thread's last error (errno) at the time of the call.
[[nodiscard]] QEL_EXPORT VekMsg* VekWin32Error(unsigned long code, VekErrorContext* ctx);

// Shorter forms for the library's own call sites: up to nine arguments in a
// list (ending at the first null), an optional cause, the process context.
[[nodiscard]] VekMsg* VekErrorArgs(long code, std::initializer_list<const char*> args,
                     VekMsg* cause = nullptr, VekErrorContext* ctx = nullptr);
[[nodiscard]] VekMsg* VekErrorText(const char* text, std::initializer_list<const char*> args,
                     VekMsg* cause = nullptr, VekErrorContext* ctx = nullptr);

// Drops a result on purpose. Every function returning a result is
// [[nodiscard]]; a call site with nothing to do about a failure (a
// best-effort clean-up, a probe whose failure leaves a sound default) says
// so with this and a comment why.
inline void vkIgnore(VekMsg* result) { (void)result; }

// Text functions.
QEL_EXPORT VekString VekResultString(long n);
// The text of VekResultString, valid until the calling thread's next call.
QEL_EXPORT const char* VekResultCString(long n);
// prefix + text + (separator + cause text)* + suffix; null pieces are left
// out, a null msg gives "". The walk stops at a link back to msg.
QEL_EXPORT VekString VekResultMessage(VekMsg* msg, const char* prefix, const char* separator,
                           const char* suffix);

// Substitutes "%1".."%9" in turn, first occurrences only, into raw. Every
// argument goes in through vkHideCredentials.
VekString vkSubstituteArguments(const VekString& raw, const char* const* args);

// The text with the user information of every URL in it shown as "***":
// in "scheme://user:password@host/..." (and in "scheme:user@host..." for
// the remote schemes news, http, gopher and ftp) the part before the last
// "@" of the authority. Every message that shows a name or URL goes
// through this, so a password given in a URL never reaches a callback, a
// log or the console.
std::string vkHideCredentials(std::string_view text);

// ---- Report processors -----------------------------------------------------

class QEL_EXPORT VekErrorProcessor {
public:
    explicit VekErrorProcessor(VekErrorContext* ctx);
    VekErrorProcessor();
    VekErrorProcessor(const VekErrorProcessor& other);
    VekErrorProcessor& operator=(const VekErrorProcessor& other);
    virtual ~VekErrorProcessor();

    // Delivers a result: null when consumed, else the result to pass on.
    [[nodiscard]] virtual VekMsg* process(VekMsg* msg) = 0;

    void activate(VekErrorContext* ctx);
    void deactivate();
    int isActive() const { return context_ != nullptr; }
    VekErrorContext* context() const { return context_; }
    VekErrorProcessor* previous() const { return previous_; }
    VekErrorProcessor* next() const { return next_; }

private:
    VekErrorContext* context_ = nullptr;
    VekErrorProcessor* previous_ = nullptr;
    VekErrorProcessor* next_ = nullptr;
};

// The console processor at the end of every chain: writes the text to the
// standard error stream and asks questions on standard output / input.
class QEL_EXPORT VekDefaultProcessor : public VekErrorProcessor {
public:
    explicit VekDefaultProcessor(VekErrorContext* ctx);
    VekDefaultProcessor(const VekDefaultProcessor& other) = default;
    VekDefaultProcessor& operator=(const VekDefaultProcessor& other) = default;
    ~VekDefaultProcessor() override = default;
    [[nodiscard]] VekMsg* process(VekMsg* msg) override;

    // The prompt for a choice set and default answer ("" when none).
    static const char* prompt(int choices, int response);
};

// The console streams the default processor uses; tests point them at
// files. Null restores stdin, stdout and stderr.
void vkSetConsoleStreams(FILE* in, FILE* out, FILE* err);

// Report calls. A null result is a no-op (returning 0 where a value is due).
[[nodiscard]] QEL_EXPORT VekMsg* VekReport(VekMsg* msg, VekMsg::ReportDestination dest, VekMsg::ReportSeverity sev,
                  VekMsg::ReportFlags flags);
QEL_EXPORT void VekReportStatus(VekMsg* msg);
QEL_EXPORT void VekReportInfo(VekMsg* msg);
QEL_EXPORT void VekReportNote(VekMsg* msg);
QEL_EXPORT void VekReportWarning(VekMsg* msg);
QEL_EXPORT void VekReportStop(VekMsg* msg);
QEL_EXPORT void VekReportTrouble(VekMsg* msg);
QEL_EXPORT void VekReportIgnore(VekMsg* msg);
QEL_EXPORT int VekReportOkCancel(VekMsg* msg, VekMsg::Response def);
QEL_EXPORT int VekReportRetryCancel(VekMsg* msg, VekMsg::Response def);
QEL_EXPORT int VekReportAbortRetryIgnore(VekMsg* msg, VekMsg::Response def);
QEL_EXPORT int VekReportYesNo(VekMsg* msg, VekMsg::Response def);
QEL_EXPORT int VekReportYesNoCancel(VekMsg* msg, VekMsg::Response def);
// Reports and ends the process with exit code 999 (seen by a parent as 231).
// A null result returns without ending the process.
QEL_EXPORT void VekReportFatal(VekMsg* msg);

// Progress messages: 0x40022 new phase, 0x40023 percentage, 0x40024 end.
class QEL_EXPORT VekProgressReporter {
public:
    VekProgressReporter(VekMsg* phase, VekErrorContext* ctx);
    ~VekProgressReporter();
    void newPhase(VekMsg* phase);
    void report(int32_t percent);
    void report(int32_t percent, long code, const char* a1 = nullptr, const char* a2 = nullptr,
                const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr,
                const char* a6 = nullptr, const char* a7 = nullptr, const char* a8 = nullptr,
                const char* a9 = nullptr);

private:
    bool due(int32_t percent);
    int32_t lastPercent_ = -1;
    long lastTime_ = 0;
    VekErrorContext* context_;
};

// Start and stop hooks of the foundation layer.
int errorLibraryStart(char** args, long count);
int errorLibraryStop();

// Result numbers of the foundation layer used across the library.
enum : int32_t {
    kVekErrFileExists = 0x40001,
    kVekErrEndOfFile = 0x40010,
    kVekErrCannotRead = 0x40011,
    kVekErrCannotWrite = 0x40012,
    kVekErrCannotOpenInput = 0x40016,
    kVekErrOutOfMemory = 0x40020,
    kVekErrBadJustify = 0x40021,
    kVekMsgNewPhase = 0x40022,
    kVekMsgProgress = 0x40023,
    kVekMsgEndProgress = 0x40024,
    kVekMsgPhaseDone = 0x40025,
    kVekErrInvalidFile = 0x40027,
};

#endif
