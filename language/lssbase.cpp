// Client language components: the callback-table base.
#include "language/lssbase.h"

#include <cstring>
#include <new>

namespace {

// Adapts a client's table of C callbacks to the subcomponent interface of a language system. The
// constructor validates the table and takes the component spec from its text; createFromDef or
// restoreFrom then prepares the holder block and passes it to the client, which reaches the owning
// system through it. A nonzero status from a callback becomes a message through clientResult.
// storageSize, storeOn and restoreFrom share one byte layout and must change together.
VekString callbackText(const void* p) { return VekString::hex(p, 1); }

}  // namespace

// table_ is set even when err already holds a failure, so the destructor still calls release for
// an object whose construction failed.
QelLssBase::QelLssBase(VekMsg*& err, QelClientTable* table) : table_(table) {
    if (err) return;
    if (!table_ || !table_->specText || !*table_->specText) {
        err = VekError(344353, nullptr);
        return;
    }
    const char* spec = table_->specText;
    VekMsg* m = nullptr;
    // Each check hands the earlier message on as m, so a single err carries every problem found.
    if (!table_->minBytesPerCharacter) m = VekErrorArgs(344355, {spec}, m);
    if (!table_->maxBytesPerCharacter) m = VekErrorArgs(344356, {spec}, m);
    if (!table_->required14) m = VekErrorArgs(344358, {spec}, m);
    if (table_->minBytesPerCharacter && table_->maxBytesPerCharacter) {
        unsigned lo = table_->minBytesPerCharacter(table_), hi = table_->maxBytesPerCharacter(table_);
        if (lo > hi) m = VekErrorArgs(344357, {decimal(lo).c_str(), decimal(hi).c_str(), spec}, m);
    }
    // Counts the storage callbacks present; only 0 or 3 passes. storeOn relies on this, as it
    // calls storageSize untested once store is there. A table with store alone counts 1 and gets
    // 344360.
    int storage = (table_->storageSize != nullptr) + (table_->store != nullptr) +
                  (table_->restore != nullptr);
    if (storage != 0 && storage != 3)
        m = VekErrorArgs(344360, {callbackText(reinterpret_cast<const void*>(table_->storageSize)).c_str(),
                                  callbackText(reinterpret_cast<const void*>(table_->store)).c_str(),
                                  callbackText(reinterpret_cast<const void*>(table_->restore)).c_str(),
                                  spec},
                         m);
    if (m) {
        err = m;
        return;
    }
    QelTextBuffer text(reinterpret_cast<const unsigned char*>(spec), static_cast<long>(std::strlen(spec)),
                       QelTextBuffer::kOwnedMaxsize);
    QelComponentSpec read;
    if ((err = readComponentSpec(read, text))) return;
    spec_ = read;
}

QelLssBase::~QelLssBase() {
    // The holder is freed before the client's release runs, so that callback must not use it.
    delete holder_;
    if (table_ && table_->release) table_->release(table_);
    table_ = nullptr;
}

VekMsg* QelLssBase::makeHolder(const QelLanguageSystem& owner) {
    if (!holder_) {
        holder_ = new (std::nothrow) QelLssHolder;
        if (!holder_) return VekError(kVekErrOutOfMemory, nullptr);
    }
    // An existing holder keeps its address and is only pointed at the new owner, so a pointer the
    // client kept stays valid. The owner is borrowed, not deleted with the holder.
    holder_->self = holder_;
    holder_->languageSystem = &owner;
    holder_->self2 = holder_;
    return nullptr;
}

VekMsg* QelLssBase::locale(VekString& a, VekString& b, VekString& c) const {
    auto ask = [&](const char* (*fn)(QelClientTable*), VekString& out) {
        // A missing callback and a null answer both give an empty string.
        const char* s = fn ? fn(table_) : nullptr;
        out = s ? s : "";
    };
    ask(table_->language, a);
    ask(table_->country, b);
    ask(table_->variant, c);
    return nullptr;
}

unsigned short QelLssBase::minBytesPerCharacter() const {
    return table_->minBytesPerCharacter ? table_->minBytesPerCharacter(table_) : 0;
}

unsigned short QelLssBase::maxBytesPerCharacter() const {
    return table_->maxBytesPerCharacter ? table_->maxBytesPerCharacter(table_) : 0;
}

VekMsg* QelLssBase::clientResult(int32_t status) const {
    VekMsg* m = nullptr;
    QelTextHandle* text = sTextNew(nullptr, 256);
    QelTextBuffer* b = text ? vkTextBuffer(text) : nullptr;
    if (table_->errorText && b && table_->errorText(table_, status, text) == 0) {
        VekString said(reinterpret_cast<const char*>(b->data()), static_cast<unsigned>(b->length()));
        m = VekErrorArgs(356376, {spec_.protocol.c_str(), spec_.subProtocol.c_str(), said.c_str()});
    } else {
        m = VekErrorArgs(356377, {}, VekErrorArgs(356376, {spec_.protocol.c_str(),
                                                            spec_.subProtocol.c_str(), ""}));
    }
    if (text) sTextDelete(text);
    // The status is released only now because errorText needed it above.
    if (table_->releaseStatus) table_->releaseStatus(table_, status);
    else m = VekErrorArgs(344361, {table_->specText}, m);
    return m;
}

VekMsg* QelLssBase::forkInitialize() {
    if (!table_->fork) return nullptr;
    int32_t s = table_->fork(table_);
    return s ? clientResult(s) : nullptr;
}

VekMsg* QelLssBase::createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                  QelSchemaElt& entry) {
    if (VekMsg* m = makeHolder(owner)) return m;
    if (!table_->define) return nullptr;
    VekString dirs = path.path('\n');
    // The directories go as one newline-separated string with their count. The string lives only
    // for this call, so the client must copy what it keeps.
    int32_t s = table_->define(table_, holder_, dirs.c_str(), static_cast<long>(path.entries()), &entry);
    return s ? clientResult(s) : nullptr;
}

long QelLssBase::storageSize() const {
    long n = table_->storageSize ? table_->storageSize(table_) : 0;
    // Spec, 4-byte length, then client bytes: a client size of 10 adds 14 to the spec's size. A
    // negative size counts as 0 here, while storeOn marks the buffer failed.
    return spec_.storageSize() + 4 + (n > 0 ? n : 0);
}

VekMsg* QelLssBase::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    if (!table_->store) {
        Put(out, int32_t{0});
        return nullptr;
    }
    long n = table_->storageSize(table_);
    // The length field is a signed 32-bit number, so 2147483647 is the limit. The failure is
    // recorded in out while the result stays null, so callers must check the buffer too.
    if (n < 0 || n > INT32_MAX) {
        out.markFailed();
        return nullptr;
    }
    Put(out, static_cast<int32_t>(n));
    // The client writes into our buffer: only where the bytes fit.
    unsigned char* at = out.claim(static_cast<std::size_t>(n));
    if (!at) return nullptr;
    int32_t s = table_->store(table_, at, n);
    return s ? clientResult(s) : nullptr;
}

VekMsg* QelLssBase::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                QelInteropBuffer& in) {
    QelComponentSpec stored;
    vkIgnore(stored.restoreFrom(in));
    int32_t n = 0;
    Get(in, n);
    // A short record or negative length is rejected before spec_ changes; a later failure leaves
    // the stored spec in place.
    if (!in.isOk() || n < 0) return VekError(344110, nullptr);
    spec_ = stored;
    if (VekMsg* m = makeHolder(owner)) return m;
    if (!table_->restore) return nullptr;
    const unsigned char* at = in.claim(static_cast<std::size_t>(n));
    if (!at) return VekError(344110, nullptr);
    VekString dirs = path.path('\n');
    int32_t s = table_->restore(table_, holder_, dirs.c_str(), static_cast<long>(path.entries()), at, n);
    return s ? clientResult(s) : nullptr;
}
