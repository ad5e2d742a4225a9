// QelPageManager::read and write: every object byte moves through these,
// checked against its extent and passed to the block cache.
#include "storage/pagemanager.h"

// The checks both directions make before any I/O: an extent outside the
// header area, and a range outside the extent. proceed is set when the
// transfer is to be made (a length below 1 moves nothing and succeeds).
VekMsg* QelPageManager::checkTransfer(const QelPageExtent& extent, long start, long length, bool& proceed) {
    proceed = false;
    if (!header_ || extent.offset < VekFileOffset(header_->headerAreaSize))
        return VekErrorArgs(kQelPsInHeaderArea, {extent.text().c_str()});
    if (length < 1) return nullptr;
    // The same arguments for a read's range error as for a write's, so one
    // text serves both.
    if (start < 0 || start + length > static_cast<long>(extent.size))
        return VekErrorArgs(kQelPsRange, {decimal(length).c_str(), extent.text().c_str(), decimal(start).c_str(),
                                         cname()});
    proceed = true;
    return nullptr;
}

VekMsg* QelPageManager::read(const QelPageExtent& extent, long start, void* buffer, long length) {
    bool proceed = false;
    if (VekMsg* m = checkTransfer(extent, start, length, proceed); m || !proceed) return keep(m);
    long done = 0;
    VekMsg* m = cache_->read(extent, start, buffer, length, done);
    if (m || done != length)
        return keep(VekErrorArgs(kQelPsReadFailed, {decimal(length).c_str(), decimal(done).c_str(),
                                                    extent.text().c_str(), cname()}, m));
    return keep(nullptr);
}

VekMsg* QelPageManager::write(const QelPageExtent& extent, long start, const void* buffer,
                              long length) {
    bool proceed = false;
    if (VekMsg* m = checkTransfer(extent, start, length, proceed); m || !proceed) return keep(m);
    long done = 0;
    VekMsg* m = cache_->write(extent, start, buffer, length, done);
    // A write that delivers fewer bytes than asked is a failure even when
    // the file reports none.
    if (m || done != length)
        return keep(VekErrorArgs(kQelPsWriteFailed, {decimal(length).c_str(), decimal(done).c_str(),
                                                     extent.text().c_str(), cname()}, m));
    return keep(nullptr);
}
