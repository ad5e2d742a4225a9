/*
 * Keeps a numbered list of search results beside a companion file for their query texts, and moves
 * both to and from a history file. Saving writes a header, a count and then the entries in list
 * order; restoring checks these in the same order and appends behind the entries already present.
 * The list owns one reference per entry, which releaseEntry gives up whenever nodes are dropped.
 * Adding, saving, restoring and moving all need the companion file and fail early without it. The
 * process id recorded with that file decides who may remove it.
 */
#include "library/searchhistory.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qel/errorhandler.h"
#include "foundation/files/localfile.h"
#include "qel/filehelpers.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

namespace {

const char kMagic[] = "QEL_HIST";

// Shifting makes the byte order independent of the machine: 258 is stored as 0, 0, 1, 2.
void putBig32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The text of system string n with the arguments, to the handler as a
// warning.
void warnString(QelErrorHandler* h, long n, const char* a1 = nullptr) {
    if (!h) return;
    // Only the first of the ten argument slots is filled; the other nine are null.
    VekString text = vkSubstituteArguments(VekString(vkstring(n, nullptr)), std::array<const char*, 10>{a1}.data());
    // The text goes through "%s" so that a percent sign in it, perhaps from a file name, is not
    // taken as a format.
    h->warning("%s", text.c_str());
}

}  // namespace

// Failures are signalled through created(0), so a caller has to test created() before using the
// history. Without a name the list is still built, but companion_ stays null and the operations
// that need it refuse.
QelSearchHistory::QelSearchHistory(QelErrorHandler* handler, const char* companionName) : QelObject(handler) {
    if (companionName) {
        // The name must leave room for its terminator: at most 239 characters fit in the 240 bytes
        // of name_.
        if (std::strlen(companionName) >= kQelHistoryNameSize) {
            if (handler) handler->internal(kQelMsgHistoryFileNotMade, {vkstring(66, nullptr)});
            created(0);
            return;
        }
        std::strcpy(name_, companionName);
        VekOwnerOnlyFiles ownerOnly;  // the query texts are for this process alone
        if (VekMsg* m = VekBinaryFileCreate(name_, companion_, 0)) {
            VekReportTrouble(m);
            companion_ = nullptr;
            if (handler) handler->internal(kQelMsgHistoryFileNotMade, {vkstring(66, nullptr)});
            created(0);
            return;
        }
        // The texts are this process's scratch: they are removed at the end.
        companion_->setDurable(false);
        // Recorded only once the file exists, so a failed creation leaves owner_ at 0 and nothing
        // to remove.
        owner_ = static_cast<long>(::getpid());
    }
    // The block size comes from a system string. Text without a leading number parses as 0 and is
    // refused below.
    long block = std::strtol(vkstring(124, nullptr), nullptr, 10);
    if (block <= 0) {
        if (handler) handler->internal(kQelMsgHistoryBlockSize);
        created(0);
        return;
    }
    list_ = new QelLinkedList(handler, block);
    if (!list_ || !list_->created()) {
        if (handler) handler->internal(kQelMsgHistoryBlockSize);
        created(0);
    }
}

QelSearchHistory::~QelSearchHistory() {
    if (companion_) {
        delete companion_;
        companion_ = nullptr;
        // After a fork the file is the parent's, which still uses it.
        if (owner_ == static_cast<long>(::getpid())) vkIgnore(VekFileRemove(name_));
    }
    if (list_) {
        // The nodes hold references to the entries, so these are given up before the list itself
        // is deleted.
        list_->freeNodes(releaseEntry);
        delete list_;
    }
}

void QelSearchHistory::releaseEntry(void* data) {
    if (data) static_cast<QelHistoryResult*>(data)->release();
}

int QelSearchHistory::failWithoutFile() {
    VekReportWarning(VekError(kQelHistoryNoFile, nullptr));
    return 0;
}

QelHistoryResult* QelSearchHistory::entry(long n) {
    // Numbers below 1 never reach the list; they end in the same message as a number it has no
    // entry for.
    void* e = (list_ && n >= 1) ? list_->at(n) : nullptr;  // the list counts from 1
    if (!e) {
        std::string s = std::to_string(n);
        if (errHandler()) errHandler()->internal(kQelMsgHistoryNoEntry, {s.c_str()});
        return nullptr;
    }
    return static_cast<QelHistoryResult*>(e);
}

// On success the list takes over the caller's reference. On null the reference remains the
// caller's, which is why restore releases the result itself after a failed append.
QelHistoryResult* QelSearchHistory::append(QelHistoryResult* result) {
    if (!companion_) {
        failWithoutFile();
        return nullptr;
    }
    if (!result || !list_ || !list_->append(result)) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryListFull);
        return nullptr;
    }
    return result;
}

long QelSearchHistory::count() { return list_ ? list_->size() : 0; }

int QelSearchHistory::clear() {
    if (list_) list_->freeNodes(releaseEntry);
    if (companion_) {
        if (VekMsg* m = companion_->setLength(VekFileOffset())) VekReportWarning(m);
    }
    return 1;
}

int QelSearchHistory::save(FILE* out) {
    if (!companion_) return failWithoutFile();
    unsigned char header[kQelHistoryHeaderSize] = {};
    // Writes "QEL_HIST 4" and a newline, 11 bytes; the array was zeroed first, so the rest of the
    // 64 stays zero.
    std::snprintf(reinterpret_cast<char*>(header), sizeof header, "%s %ld\n", kMagic,
                  static_cast<long>(kQelHistoryVersion));
    if (std::fwrite(header, 1, sizeof header, out) != sizeof header) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryHeaderWrite);
        return 0;
    }
    long n = count();
    unsigned char c[4];
    putBig32(c, static_cast<uint32_t>(n));
    if (std::fwrite(c, 1, 4, out) != 4) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryCountWrite);
        return 0;
    }
    for (long i = 1; i <= n; ++i) {
        QelHistoryResult* e = entry(i);
        if (!e) return 0;
        int ok = e->writeHistoryRecord(out);
        // Done before the result is tested, so an entry whose record failed has its pages released
        // too.
        e->releasePages();
        if (!ok) return 0;
    }
    return 1;
}

// Undoes a partly finished restore. Entries go from the end, so the numbers of those still to be
// kept do not shift: with keep 3 and 5 entries, number 5 goes first, then 4.
void QelSearchHistory::rollBack(long keep, const VekFileOffset& length) {
    while (count() > keep) list_->deleteAt(count(), releaseEntry);
    if (VekMsg* m = companion_->setLength(length)) VekReportWarning(m);
}

int QelSearchHistory::restore(FILE* in) {
    if (!companion_) return failWithoutFile();
    // The extra zero byte ends the header as a string, so strtol cannot run past it even when all
    // 64 bytes are digits.
    unsigned char header[kQelHistoryHeaderSize + 1] = {};
    if (std::fread(header, 1, kQelHistoryHeaderSize, in) != kQelHistoryHeaderSize ||
        std::memcmp(header, kMagic, 8) != 0) {
        warnString(errHandler(), 70);
        return 0;
    }
    // The version follows the magic and one separator byte.
    char* end = nullptr;
    // The magic fills offsets 0 to 7 and the separator offset 8, so the number starts at 9. The
    // end pointer tells a missing number from a parsed one.
    long version = std::strtol(reinterpret_cast<const char*>(header) + 9, &end, 10);
    if (end == reinterpret_cast<const char*>(header) + 9 || version != kQelHistoryVersion) {
        warnString(errHandler(), 71);
        return 0;
    }
    unsigned char c[4];
    if (std::fread(c, 1, 4, in) != 4) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryCountRead);
        return 0;
    }
    // Reverses putBig32; each byte is widened before the shift so that the top byte does not go
    // through a signed int.
    uint32_t announced = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | uint32_t{c[3]};
    // The entry count and the file length together are the point rollBack returns to, so both are
    // taken before anything is added.
    long before = count();
    VekFileOffset length;
    if (VekMsg* m = companion_->getLength(length)) {
        VekReportTrouble(m);
        return 0;
    }
    for (uint32_t i = 0; i < announced; ++i) {
        auto* r = new QelHistoryResult(errHandler(), companion_);
        if (!r || !r->created()) {
            if (r) r->release();
            if (errHandler()) errHandler()->internal(kQelMsgHistoryRestoreResult);
            rollBack(before, length);
            return 0;
        }
        // This is the reference that append hands to the list.
        r->addRef();
        if (!r->readHistoryRecord(in)) {
            // A file cut short is damaged: nothing of it is taken.
            r->release();
            // The index equals the number of entries read in full: failing on the third of 5
            // reports 2 and 5.
            std::string had = std::to_string(i), want = std::to_string(announced);
            VekReportTrouble(VekError(kQelHistoryTruncated, had.c_str(), want.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
            rollBack(before, length);
            return 0;
        }
        if (!append(r)) {
            if (errHandler()) errHandler()->internal(kQelMsgHistoryRestoreAppend);
            r->release();
            rollBack(before, length);
            return 0;
        }
        r->releasePages();
    }
    return 1;
}

int QelSearchHistory::saveToFile(const char* fileName) {
    if (!companion_) return failWithoutFile();
    FILE* f = fileName ? std::fopen(fileName, "wb") : nullptr;
    if (!f) {
        warnString(errHandler(), 275, fileName ? fileName : "");
        return 0;
    }
    int ok = save(f);
    // Buffered data may reach the disk only at the close, so a failed close turns a successful
    // save into a failure.
    if (std::fclose(f) != 0) {
        if (errHandler()) errHandler()->internal(kQelMsgHistorySaveClose, {fileName});
        ok = 0;
    }
    return ok;
}

int QelSearchHistory::restoreFromFile(const char* fileName) {
    if (!companion_) return failWithoutFile();
    FILE* f = fileName ? std::fopen(fileName, "rb") : nullptr;
    if (!f) {
        warnString(errHandler(), 66, fileName ? fileName : "");
        return 0;
    }
    int ok = restore(f);
    if (std::fclose(f) != 0) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryRestoreClose, {fileName});
        ok = 0;
    }
    return ok;
}

// The new file is filled and flushed before the old one is touched, so an error up to that point
// only has to discard the new file.
int QelSearchHistory::moveFile(const char* newName) {
    if (!companion_) return failWithoutFile();
    if (!newName || std::strlen(newName) >= kQelHistoryNameSize) {
        if (errHandler()) errHandler()->internal(kQelMsgHistoryMoveCopy, {name_, newName ? newName : ""});
        return 0;
    }
    // Copy the texts into the new file, then continue there; on any failure
    // the history keeps its current file.
    VekAbsBinaryFile* target = nullptr;
    VekOwnerOnlyFiles ownerOnly;  // the query texts are for this process alone
    if (VekMsg* m = VekBinaryFileCreate(newName, target, 0)) {
        VekReportTrouble(m);
        if (errHandler()) errHandler()->internal(kQelMsgHistoryMoveOpen, {newName});
        return 0;
    }
    target->setDurable(false);
    VekFileOffset length;
    VekMsg* m = companion_->getLength(length);
    int64_t total = m ? 0 : length.asInt64();
    std::array<unsigned char, 8192> buf{};
    for (int64_t at = 0; !m && at < total;) {
        // The last piece is shortened to what remains: 20000 bytes are copied as 8192, 8192 and
        // 3616.
        long n = static_cast<long>(std::min<int64_t>(static_cast<int64_t>(buf.size()), total - at));
        long count = 0;
        m = companion_->read(VekFileOffset::fromInt64(at), buf.data(), static_cast<unsigned long>(n), count);
        if (!m) m = target->write(VekFileOffset::fromInt64(at), buf.data(), static_cast<unsigned long>(n), count);
        at += n;
    }
    if (!m) m = target->flush();
    if (m) {
        VekReportTrouble(m);
        if (errHandler()) errHandler()->internal(kQelMsgHistoryMoveCopy, {name_, newName});
        delete target;
        vkIgnore(VekFileRemove(newName));
        return 0;
    }
    delete companion_;
    // Compare owner_ before it is overwritten below. The new file belongs to the current process,
    // even when that is a forked child that had to leave the old one in place.
    if (owner_ == static_cast<long>(::getpid())) vkIgnore(VekFileRemove(name_));
    owner_ = static_cast<long>(::getpid());
    companion_ = target;
    std::strcpy(name_, newName);
    // The entries read their texts from the companion file they were given.
    Opaque cursor{};
    for (void* e = list_->first(cursor); e; e = list_->next(cursor))
        static_cast<QelHistoryResult*>(e)->setCompanionFile(target);
    return 1;
}

long QelSearchHistory::copyText(long n, char* out, size_t size) {
    if (!out || size == 0) return -1;
    // Set before the lookup, so the caller gets an empty string even when -1 is returned.
    out[0] = '\0';
    QelHistoryResult* e = entry(n);
    if (!e) return -1;
    QelTextBuffer text;
    if (e->getText(text) < 0) {
        std::string s = std::to_string(n);
        if (errHandler()) errHandler()->internal(kQelMsgHistoryTextUnreadable, {s.c_str()});
        return -1;
    }
    size_t len = static_cast<size_t>(text.length());
    // One byte is kept for the terminator: a 9-byte text with size 5 copies 4 bytes and returns 4.
    // A result of size - 1 may therefore mean the text was cut.
    if (len > size - 1) len = size - 1;
    if (len) std::memcpy(out, text.data(), len);
    out[len] = '\0';
    return static_cast<long>(len);
}
