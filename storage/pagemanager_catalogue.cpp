// QelPageManager catalogue: named records of at most 255 key and 255 data
// bytes, held in memory in one slotted page without a compare callback and
// written whole into a new extent at every ready in which it changed.
#include <cstring>
#include <new>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"

namespace {

constexpr uint32_t kStep = 1024;
constexpr uint32_t kLargestPage = 65532;  // the largest multiple of 4 a page can have

}  // namespace

// The next size of the catalogue page: one step more, rounded up to its
// size class (not in exact-size mode) and to a multiple of 4.
static uint32_t grownSize(QelPageManager* pm, uint32_t size) {
    uint32_t want = size + kStep;
    long s = 0;
    if (!pm->exactSizes() && !pm->blockSizeFor(want, s)) want = static_cast<uint32_t>(s);
    want = (want + 3) / 4 * 4;
    return want > kLargestPage ? kLargestPage : want;
}

VekMsg* QelPageManager::putNamedRecord(const void* key, uint16_t keyLength, const void* data,
                                       uint16_t dataLength) {
    if (keyLength > kMaxNamedLength || dataLength > kMaxNamedLength)
        return keep(VekErrorArgs(kQelPageTooLong,
                                 {decimal(keyLength > kMaxNamedLength ? keyLength : dataLength).c_str(),
                                  decimal(kMaxNamedLength).c_str()}));
    // After ready the catalogue is written: a change now would be lost.
    if (state_ && state_->code == 4 && nesting_ > 0)
        return keep(VekErrorArgs(kQelPsNoTransaction, {"putNamedRecord", cname()}));
    // A catalogue on disk that was never loaded is loaded first: a new
    // empty page would replace every stored record at the next ready.
    if (!catalogue_ && state_ && state_->catalogueCount) {
        if (VekMsg* m = loadCatalogue()) return keep(m);
    }
    if (!catalogue_) {
        VekMsg* r = nullptr;
        catalogue_ = new (std::nothrow) QelMultiByteBTreePageIterated(r, kStep);
        if (!catalogue_) return keep(VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelMultiByteBTreePageIterated)).c_str()}));
        if (r) {
            delete catalogue_;
            catalogue_ = nullptr;
            return keep(r);
        }
    }
    long pos = 0;
    VekMsg* m = catalogue_->put(key, keyLength, data, dataLength, pos);
    if (m && m->errorCode() == kQelPageNoRoom && catalogue_->blockSize() < kLargestPage) {
        m = catalogue_->resize(static_cast<uint16_t>(grownSize(this, catalogue_->blockSize())));
        if (!m) m = catalogue_->put(key, keyLength, data, dataLength, pos);
    }
    if (m) return keep(m);
    state_->catalogueCount = catalogue_->count();
    return keep(nullptr);
}

VekMsg* QelPageManager::getNamedRecord(const void* key, uint16_t keyLength, void* data,
                                       uint16_t& dataLength) {
    uint16_t capacity = dataLength;
    if (!catalogue_) {
        VekMsg* m = loadCatalogue();
        if (!catalogue_) return keep(m ? m : VekErrorArgs(kQelPsNoCatalogue, {cname()}));
    }
    unsigned char buffer[kMaxNamedLength];
    uint16_t length = 0;
    long pos = 0;
    if (VekMsg* m = catalogue_->find(key, keyLength, buffer, length, pos)) return keep(m);
    dataLength = length;
    if (length > capacity)
        return keep(VekErrorArgs(kQelPageNoRoom, {}));
    if (length) std::memcpy(data, buffer, length);
    return keep(nullptr);
}

VekMsg* QelPageManager::loadCatalogue() {
    if (!state_) return keep(VekErrorArgs(kQelPsNoCatalogue, {cname()}));
    // A catalogue that cannot be read again does not stay: it is stale once
    // the committed state changed, and a lookup reads it again when needed.
    auto fail = [this](VekMsg* m) {
        delete catalogue_;
        catalogue_ = nullptr;
        return keep(m);
    };
    if (state_->catalogueCount == 0) {
        if (catalogue_) catalogue_->clear();
        return keep(VekErrorArgs(kQelPsNoCatalogue, {cname()}));
    }
    const QelPageExtent ext = state_->catalogue;
    unsigned char head[4];
    if (ext.none() || ext.size < 4) return fail(VekErrorArgs(kQelPsBadCatalogue, {cname()}));
    if (VekMsg* m = read(ext, 0, head, 4)) return fail(m);
    uint32_t total = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    if (total < 4 || total > ext.size || total - 4 < 8ull * state_->catalogueCount)
        return fail(VekErrorArgs(kQelPsBadCatalogue, {cname()}));
    unsigned char* bytes = static_cast<unsigned char*>(myalloc(total));
    if (!bytes) return fail(VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(total)).c_str()}));
    VekMsg* m = read(ext, 0, bytes, total);
    if (!m && !catalogue_) {
        uint32_t size = total + kStep;
        long s = 0;
        if (!header_->exactSizes && !blockSizeFor(size, s)) size = static_cast<uint32_t>(s);
        size = (size + 3) / 4 * 4;
        if (size > kLargestPage) size = kLargestPage;
        VekMsg* r = nullptr;
        catalogue_ = new (std::nothrow) QelMultiByteBTreePageIterated(r, static_cast<int>(size));
        if (!catalogue_) m = VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(size)).c_str()});
        else if (r) m = r;
    }
    if (!m) {
        catalogue_->clear();
        QelInteropBuffer b(bytes + 4, total - 4);
        for (uint32_t i = 0; !m && i < state_->catalogueCount; ++i) {
            uint32_t kl = 0, dl = 0;
            Get(b, kl);
            Get(b, dl);
            if (!b.isOk() || kl > kMaxNamedLength || dl > kMaxNamedLength || !b.fits(kl + dl)) {
                m = VekErrorArgs(kQelPsBadCatalogue, {cname()});
                break;
            }
            const unsigned char* k = b.claim(kl + dl);
            if (!k && kl + dl) {
                m = VekErrorArgs(kQelPsBadCatalogue, {cname()});
                break;
            }
            long pos = 0;
            m = catalogue_->insert(k, kl, k ? k + kl : nullptr, dl, pos);
            while (m && m->errorCode() == kQelPageNoRoom && catalogue_->blockSize() < kLargestPage) {
                m = catalogue_->resize(static_cast<uint16_t>(grownSize(this, catalogue_->blockSize())));
                if (!m) m = catalogue_->insert(k, kl, k ? k + kl : nullptr, dl, pos);
            }
            if (m && m->errorCode() == kQelPageKeyExists) m = VekErrorArgs(kQelPsBadCatalogue, {cname()});
        }
    }
    myfree(bytes);
    // No partial catalogue stays behind either: saved at a later ready it
    // would replace the stored one.
    if (m) return fail(m);
    catalogue_->setDirty(0);
    return keep(nullptr);
}

VekMsg* QelPageManager::reloadCatalogue() {
    if (!catalogue_ && !state_->catalogueCount) return nullptr;
    VekMsg* m = loadCatalogue();
    // No names stored: the catalogue is empty now, which is no failure.
    if (m && m->errorCode() == kQelPsNoCatalogue && state_->catalogueCount == 0) return keep(nullptr);
    return m;
}

VekMsg* QelPageManager::saveCatalogue() {
    if (!catalogue_ || !catalogue_->dirty()) return nullptr;
    uint64_t total = 4;
    for (long i = 0; i < catalogue_->count(); ++i) {
        unsigned char k[256], d[256];
        uint16_t kl = 0, dl = 0;
        vkIgnore(catalogue_->entryAt(i, k, kl, d, dl));  // i is below the count: it cannot fail
        total += 8 + kl + dl;
    }
    unsigned char* bytes = static_cast<unsigned char*>(myalloc(static_cast<std::size_t>(total)));
    if (!bytes) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long long>(total)).c_str()});
    QelInteropBuffer b(bytes, static_cast<int64_t>(total));
    Put(b, static_cast<uint32_t>(total));
    for (long i = 0; i < catalogue_->count(); ++i) {
        unsigned char k[256], d[256];
        uint16_t kl = 0, dl = 0;
        vkIgnore(catalogue_->entryAt(i, k, kl, d, dl));  // i is below the count: it cannot fail
        Put(b, uint32_t{kl});
        Put(b, uint32_t{dl});
        Put(b, k, kl);
        Put(b, d, dl);
    }
    QelPageExtent ext;
    VekMsg* m = b.isOk() ? nullptr : VekErrorArgs(kQelPsBadCatalogue, {cname()});
    if (!m) m = allocate(static_cast<long>(total), ext);
    if (!m) m = write(ext, 0, bytes, static_cast<long>(total));
    myfree(bytes);
    if (m) return m;
    if (!state_->catalogue.none()) {
        QelPageExtent old = state_->catalogue;
        if ((m = release(old))) return m;
    }
    state_->catalogue = ext;
    state_->catalogueCount = catalogue_->count();
    catalogue_->setDirty(0);
    return nullptr;
}
