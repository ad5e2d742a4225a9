// Results and the error context: the ring of recycled result blocks, the
// result kinds and the substitution of "%1".."%9".
#include "qel/vekerror.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "foundation/cboundary.h"
#include "foundation/keptresult.h"
#include "foundation/vekmsgfile.h"

VekErrorContext* pVekErrContext = nullptr;

namespace {

// Every ring block can hold the largest result kind.
constexpr std::size_t kBlockSize =
    std::max({sizeof(VekArgsMsg), sizeof(VekTextMsg), sizeof(VekErrnoMsg), sizeof(VekWin32Msg)});

// Copies of the caller's strings; the list ends at the first null or at the
// first copy that cannot be made.
void copyArguments(char* dst[10], const char* const* args, int nargs) {
    int k = 0;
    for (int i = 0; i < nargs && i < 9 && args && args[i]; ++i) {
        std::size_t n = std::strlen(args[i]);
        char* copy = static_cast<char*>(std::malloc(n + 1));
        if (!copy) break;
        std::memcpy(copy, args[i], n + 1);
        dst[k++] = copy;
    }
    for (; k < 10; ++k) dst[k] = nullptr;
}

// Made on demand when a result is wanted before VekErrorInit, so that a
// result is never null.
VekErrorContext* resolve(VekErrorContext* ctx) {
    if (ctx) return ctx;
    if (!pVekErrContext) pVekErrContext = new VekErrorContext();
    return pVekErrContext;
}

int32_t code32(long code) { return static_cast<int32_t>(code); }

}  // namespace

// ---- VekMsg ----------------------------------------------------------------

VekMsg::VekMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous)
    : code_(code), context_(ctx), previous_(previous), flagsWord_(0) {
    setChoices(Ok);
    setResponse(Ok);
}

VekMsg::VekMsg(const VekMsg& o)
    : code_(o.code_), context_(o.context_), previous_(o.previous_), flagsWord_(o.flagsWord_) {}

VekMsg& VekMsg::operator=(const VekMsg& o) {
    code_ = o.code_;
    context_ = o.context_;
    previous_ = o.previous_;
    flagsWord_ = o.flagsWord_;
    return *this;
}

VekMsg::~VekMsg() = default;

namespace {
int signExtend(uint32_t word, int shift, int bits) {
    uint32_t v = (word >> shift) & ((1u << bits) - 1);
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int>((v ^ sign)) - static_cast<int>(sign);
}
uint32_t replaceBits(uint32_t word, int shift, int bits, int v) {
    uint32_t mask = ((1u << bits) - 1) << shift;
    return (word & ~mask) | ((static_cast<uint32_t>(v) << shift) & mask);
}
}  // namespace

int VekMsg::choices() const { return signExtend(flagsWord_, 0, 8); }
int VekMsg::response() const { return signExtend(flagsWord_, 8, 8); }
int VekMsg::severity() const { return signExtend(flagsWord_, 16, 4); }
int VekMsg::flags() const { return signExtend(flagsWord_, 20, 4); }
int VekMsg::destination() const { return signExtend(flagsWord_, 24, 4); }
void VekMsg::setChoices(int v) { flagsWord_ = replaceBits(flagsWord_, 0, 8, v); }
void VekMsg::setResponse(int v) { flagsWord_ = replaceBits(flagsWord_, 8, 8, v); }
void VekMsg::setSeverity(int v) { flagsWord_ = replaceBits(flagsWord_, 16, 4, v); }
void VekMsg::setFlags(int v) { flagsWord_ = replaceBits(flagsWord_, 20, 4, v); }
void VekMsg::setDestination(int v) { flagsWord_ = replaceBits(flagsWord_, 24, 4, v); }

void* VekMsg::operator new(std::size_t size, VekErrorContext* ctx) {
    (void)size;
    return resolve(ctx)->newResult();
}

// ---- Result kinds ----------------------------------------------------------

VekArgsMsg::VekArgsMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous,
                       const char* const* args, int nargs)
    : VekMsg(code, ctx, previous) {
    copyArguments(args_, args, nargs);
}

VekArgsMsg::VekArgsMsg(int32_t code, VekErrorContext* ctx, VekMsg* previous, char* const owned[10])
    : VekMsg(code, ctx, previous) {
    for (int i = 0; i < 10; ++i) args_[i] = owned[i];
}

VekArgsMsg::~VekArgsMsg() {
    for (int i = 0; i < 10 && args_[i]; ++i) std::free(args_[i]);
}

VekString VekArgsMsg::text() const {
    // The lookup may read a message file and so make results of its own,
    // which can recycle this very block: everything needed is copied first
    // and this object is not touched after the lookup.
    VekErrorContext* ctx = context() ? context() : resolve(nullptr);
    const int32_t code = errorCode();
    std::string copies[9];
    const char* args[10] = {};
    for (int i = 0; i < 9 && args_[i]; ++i) {
        copies[i] = args_[i];
        args[i] = copies[i].c_str();
    }
    VekString raw = ctx->rawMessage(code);
    return vkSubstituteArguments(raw, args);
}

VekTextMsg::VekTextMsg(const char* text, VekErrorContext* ctx, VekMsg* previous,
                       const char* const* args, int nargs)
    : VekArgsMsg(0, ctx, previous, args, nargs), literal_(nullptr) {
    const char* t = text ? text : "";
    std::size_t n = std::strlen(t);
    literal_ = static_cast<char*>(std::malloc(n + 1));
    if (literal_) std::memcpy(literal_, t, n + 1);
}

VekTextMsg::VekTextMsg(char* ownedText, VekErrorContext* ctx, VekMsg* previous, char* const owned[10])
    : VekArgsMsg(0, ctx, previous, owned), literal_(ownedText) {}

VekTextMsg::~VekTextMsg() { std::free(literal_); }

VekString VekTextMsg::text() const { return vkSubstituteArguments(literal(), args_); }

VekErrnoMsg::VekErrnoMsg(int err, VekErrorContext* ctx) : VekMsg(0, ctx, nullptr), errno_(err) {}

VekString VekErrnoMsg::text() const {
    char buf[256];
    // The GNU strerror_r returns the text, which may not be buf.
    const char* s = strerror_r(errno_, buf, sizeof buf);
    return VekString(s ? s : "");
}

VekWin32Msg::VekWin32Msg(unsigned long code, VekErrorContext* ctx)
    : VekMsg(0, ctx, nullptr), code_(code) {}

VekString VekWin32Msg::text() const {
    if (code_ == 0 || code_ > 4095) return VekString("Unable to locate Win32 message text");
    char buf[256];
    const char* s = strerror_r(static_cast<int>(code_), buf, sizeof buf);
    if (!s || !*s) return VekString("Unable to locate Win32 message text");
    return VekString(s);
}

// ---- Substitution and chain texts -------------------------------------------

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The remote schemes, whose names carry user information also without "//".
bool remoteScheme(std::string_view word) {
    static const char* const kRemote[] = {"news", "http", "gopher", "ftp"};
    for (const char* r : kRemote) {
        const std::size_t n = std::strlen(r);
        if (word.size() != n) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) same = (word[i] | 0x20) == r[i];
        if (same) return true;
    }
    return false;
}

// Where the authority of a URL ends: at a path, query or fragment, at white
// space or a quote, or at the end of the text.
std::size_t authorityEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
            static_cast<unsigned char>(c) <= ' ')
            return i;
    }
    return text.size();
}

}  // namespace

std::string vkHideCredentials(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!asciiLetter(text[i]) || (i > 0 && asciiLetter(text[i - 1]))) continue;
        // A scheme word as the file layer takes it: fewer than 24 letters
        // and a colon.
        std::size_t j = i;
        while (j < text.size() && asciiLetter(text[j])) ++j;
        if (j - i >= 24 || j >= text.size() || text[j] != ':') {
            i = j - 1;
            continue;
        }
        std::size_t begin = j + 1;
        const bool slashes = text.compare(begin, 2, "//") == 0;
        if (slashes) {
            begin += 2;
        } else if (!remoteScheme(text.substr(i, j - i))) {
            i = j;
            continue;
        }
        const std::size_t end = authorityEnd(text, begin);
        const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string_view::npos && at >= begin && at < end) {
            out.append(text, copied, begin - copied);
            out += "***";
            copied = at;
        }
        i = end == 0 ? 0 : end - 1;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}

VekString vkSubstituteArguments(const VekString& raw, const char* const* args) {
    std::string text = raw;
    bool argsLeft = args != nullptr;
    for (int n = 1; n <= 9; ++n) {
        char placeholder[3] = {'%', static_cast<char>('0' + n), 0};
        std::size_t at = text.find(placeholder);
        if (at == std::string::npos) break;
        const char* arg = nullptr;
        if (argsLeft) {
            arg = args[n - 1];
            if (!arg) argsLeft = false;
        }
        text.replace(at, 2, arg ? vkHideCredentials(arg) : std::string());
    }
    return VekString(std::move(text));
}

VekString VekResultMessage(VekMsg* msg, const char* prefix, const char* separator,
                           const char* suffix) {
    VekGlobalLockHold hold;
    if (!msg) return VekString();
    std::string out;
    if (prefix) out += prefix;
    out += msg->text();
    for (VekMsg* cause = msg->previous(); cause && cause != msg; cause = cause->previous()) {
        if (separator) out += separator;
        out += cause->text();
    }
    if (suffix) out += suffix;
    return VekString(std::move(out));
}

VekString VekResultString(long n) {
    VekGlobalLockHold hold;
    return resolve(nullptr)->rawMessage(n);
}

const char* VekResultCString(long n) {
    VekGlobalLockHold hold;
    // One text per thread: another thread's call must not change the text a
    // caller is still reading once the lock is given back.
    thread_local VekString held;
    held = VekResultString(n);
    return held.c_str();
}

// ---- Held blocks ------------------------------------------------------------

namespace {

// The number of holds on each held ring block (foundation/keptresult.h).
// Never destroyed: kept results may be let go by exit-time code.
std::unordered_map<const void*, int>& heldBlocks() {
    static auto* held = new std::unordered_map<const void*, int>;
    return *held;
}

// Calls f on the result and on each cause, stopping at a link back to one
// already seen along the walk (at most a ring's worth of links).
template <class F>
void forChain(VekMsg* m, F&& f) {
    for (int n = 0; m && n < VekErrorContext::kRingSize; ++n) {
        f(m);
        VekMsg* next = m->previous();
        if (next == m) break;
        m = next;
    }
}

}  // namespace

void vkHoldResult(VekMsg* m) {
    try {
        forChain(m, [](VekMsg* b) { ++heldBlocks()[b]; });
    } catch (...) {
        // Without room to note the hold the block is simply not held.
    }
}

void vkReleaseResult(VekMsg* m) {
    auto& held = heldBlocks();
    forChain(m, [&](VekMsg* b) {
        auto it = held.find(b);
        if (it != held.end() && --it->second <= 0) held.erase(it);
    });
}

int vkHeldResultBlocks() { return static_cast<int>(heldBlocks().size()); }

// ---- The context --------------------------------------------------------------

VekErrorContext::VekErrorContext() {
    // Every block is allocated up front; a context without its whole ring
    // would hand out null results, which callers would read as success. So
    // a failed allocation makes no context at all: the blocks made so far
    // are given back and the failure goes on to the caller.
    int made = 0;
    try {
        for (; made < kRingSize; ++made) {
            results_[made] = ::operator new(kBlockSize);
            new (results_[made]) VekTextMsg("", this, nullptr, nullptr, 0);
        }
        defaultProcessor_ = new VekDefaultProcessor(this);
    } catch (...) {
        for (int i = 0; i < made; ++i) {
            static_cast<VekMsg*>(results_[i])->~VekMsg();
            ::operator delete(results_[i]);
        }
        throw;
    }
}

VekErrorContext::~VekErrorContext() {
    delete primary_;
    for (int i = 0; i < extraCount_; ++i) delete extra_[i];
    delete defaultProcessor_;
    // Processors still linked (the client's) are unlinked, not deleted.
    while (firstProcessor_) firstProcessor_->deactivate();
    for (int i = 0; i < kRingSize; ++i) {
        heldBlocks().erase(results_[i]);
        static_cast<VekMsg*>(results_[i])->~VekMsg();
        ::operator delete(results_[i]);
    }
    if (pVekErrContext == this) pVekErrContext = nullptr;
}

void* VekErrorContext::newResult() {
    ++lock_;
    if (++ringIndex_ >= kRingSize) ringIndex_ = 0;
    // A held block is skipped; when every block is held the next one is
    // taken anyway.
    const auto& held = heldBlocks();
    for (int tries = 1; !held.empty() && tries < kRingSize && held.count(results_[ringIndex_]); ++tries)
        if (++ringIndex_ >= kRingSize) ringIndex_ = 0;
    void* block = results_[ringIndex_];
    static_cast<VekMsg*>(block)->~VekMsg();
    --lock_;
    return block;
}

VekMsg* VekErrorContext::lastResult() const {
    return ringIndex_ < 0 ? nullptr : static_cast<VekMsg*>(results_[ringIndex_]);
}

int VekErrorContext::removeReference() {
    int n = --references_;
    if (n <= 0) delete this;
    return n;
}

VekErrorContext* VekErrorInit() {
    VekGlobalLockHold hold;
    if (!pVekErrContext) pVekErrContext = new VekErrorContext();
    pVekErrContext->addReference();
    return pVekErrContext;
}

void VekErrorQuit() {
    VekGlobalLockHold hold;
    if (!pVekErrContext) return;
    pVekErrContext->removeReference();
}

VekErrorContext* VekGetErrorContext() {
    VekGlobalLockHold hold;
    return pVekErrContext;
}

void VekErrorRegisterApplication(const char* name, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    resolve(ctx)->setApplicationName(name);
}

// ---- Result-making functions ----------------------------------------------------

namespace {

// The arguments (and the literal) are copied before the next block is
// recycled: they may point into the result that block still holds.
[[nodiscard]] VekMsg* makeNumbered(VekMsg* cause, long code, const char* const* args, int nargs,
                     VekErrorContext* ctx) {
    ctx = resolve(ctx);
    char* owned[10];
    copyArguments(owned, args, nargs);
    return new (ctx->newResult()) VekArgsMsg(code32(code), ctx, cause, owned);
}

[[nodiscard]] VekMsg* makeLiteral(VekMsg* cause, const char* text, const char* const* args, int nargs,
                    VekErrorContext* ctx) {
    ctx = resolve(ctx);
    char* owned[10];
    copyArguments(owned, args, nargs);
    const char* t = text ? text : "";
    std::size_t n = std::strlen(t);
    char* literal = static_cast<char*>(std::malloc(n + 1));
    if (literal) std::memcpy(literal, t, n + 1);
    return new (ctx->newResult()) VekTextMsg(literal, ctx, cause, owned);
}

}  // namespace

VekMsg* VekError(long code, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    return makeNumbered(nullptr, code, nullptr, 0, ctx);
}

VekMsg* VekError(long code, const char* a1, const char* a2, const char* a3, const char* a4,
                 const char* a5, const char* a6, const char* a7, const char* a8, const char* a9,
                 VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    const char* args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return makeNumbered(nullptr, code, args, 9, ctx);
}

VekMsg* VekError(VekMsg* cause, long code, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    return makeNumbered(cause, code, nullptr, 0, ctx);
}

VekMsg* VekError(VekMsg* cause, long code, const char* a1, const char* a2, const char* a3,
                 const char* a4, const char* a5, const char* a6, const char* a7, const char* a8,
                 const char* a9, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    const char* args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return makeNumbered(cause, code, args, 9, ctx);
}

VekMsg* VekError(const char* text, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    return makeLiteral(nullptr, text, nullptr, 0, ctx);
}

VekMsg* VekError(const char* text, const char* a1, const char* a2, const char* a3, const char* a4,
                 const char* a5, const char* a6, const char* a7, const char* a8, const char* a9,
                 VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    const char* args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return makeLiteral(nullptr, text, args, 9, ctx);
}

VekMsg* VekError(VekMsg* cause, const char* text, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    return makeLiteral(cause, text, nullptr, 0, ctx);
}

VekMsg* VekError(VekMsg* cause, const char* text, const char* a1, const char* a2, const char* a3,
                 const char* a4, const char* a5, const char* a6, const char* a7, const char* a8,
                 const char* a9, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    const char* args[9] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return makeLiteral(cause, text, args, 9, ctx);
}

VekMsg* VekErrnoError(int err, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    ctx = resolve(ctx);
    return new (ctx->newResult()) VekErrnoMsg(err, ctx);
}

VekMsg* VekWin32Error(unsigned long code, VekErrorContext* ctx) {
    VekGlobalLockHold hold;
    if (code == 0) code = static_cast<unsigned long>(errno);
    ctx = resolve(ctx);
    return new (ctx->newResult()) VekWin32Msg(code, ctx);
}

VekMsg* VekErrorArgs(long code, std::initializer_list<const char*> args, VekMsg* cause,
                     VekErrorContext* ctx) {
    return makeNumbered(cause, code, args.begin(), static_cast<int>(args.size()), ctx);
}

VekMsg* VekErrorText(const char* text, std::initializer_list<const char*> args, VekMsg* cause,
                     VekErrorContext* ctx) {
    return makeLiteral(cause, text, args.begin(), static_cast<int>(args.size()), ctx);
}
