// QelPageManager::read and write: every object byte moves through these,
// checked against its extent and passed to the block cache.
#include "qel/pagemanager.h"

VekMsg* QelPageManager::read(const QelPageExtent& extent, long start, void* buffer, long length) {
    if (!header_ || extent.offset < VekFileOffset(header_->headerAreaSize))
        return keep(VekErrorArgs(kQelPsInHeaderArea, {extent.text().c_str()}));
    if (length < 1) return keep(nullptr);
    // The same arguments as a write's range error, so one text serves both.
    if (start < 0 || start + length > static_cast<long>(extent.size))
        return keep(VekErrorArgs(kQelPsRange, {decimal(length).c_str(), extent.text().c_str(),
                                               decimal(start).c_str(), cname()}));
    long done = 0;
    VekMsg* m = cache_->read(extent, start, buffer, length, done);
    if (m || done != length)
        return keep(VekErrorArgs(kQelPsReadFailed, {decimal(length).c_str(), decimal(done).c_str(),
                                                    extent.text().c_str(), cname()}, m));
    return keep(nullptr);
}

VekMsg* QelPageManager::write(const QelPageExtent& extent, long start, const void* buffer,
                              long length) {
    if (!header_ || extent.offset < VekFileOffset(header_->headerAreaSize))
        return keep(VekErrorArgs(kQelPsInHeaderArea, {extent.text().c_str()}));
    if (length < 1) return keep(nullptr);
    if (start < 0 || start + length > static_cast<long>(extent.size))
        return keep(VekErrorArgs(kQelPsRange, {decimal(length).c_str(), extent.text().c_str(),
                                               decimal(start).c_str(), cname()}));
    long done = 0;
    VekMsg* m = cache_->write(extent, start, buffer, length, done);
    // A write that delivers fewer bytes than asked is a failure even when
    // the file reports none.
    if (m || done != length)
        return keep(VekErrorArgs(kQelPsWriteFailed, {decimal(length).c_str(), decimal(done).c_str(),
                                                     extent.text().c_str(), cname()}, m));
    return keep(nullptr);
}
