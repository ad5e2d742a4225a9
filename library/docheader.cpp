// Document-header providers (see docheader.h).
#include "library/docheader.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "language/languagesystem.h"
#include "library/database.h"
#include "library/heirfile.h"
#include "library/heirhandle.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "storage/diskarray.h"

namespace {

// The client is warned with system string n and one argument.
void warnString(QelErrorHandler* handler, long n, const char* arg) {
    // Without a handler the warning is dropped, so callers need not test for one first.
    if (!handler) return;
    // The braces fill only the first of the ten slots and leave the rest null. The array is a
    // temporary that lasts until the end of this statement, long enough for the substitution to
    // read it.
    VekString text = vkSubstituteArguments(VekString(vkstring(n, nullptr)), std::array<const char*, 10>{arg}.data());
    // The finished text goes through "%s" because it may contain a file name, and a percent sign
    // in it must not be read as a format.
    handler->warning("%s", text.c_str());
}

// A message from VekFileExists means the file was not found, null means it was. The message is
// discarded because the constructors give their own warning.
bool fileExists(const char* name) {
    if (!name || !*name) return false;
    if (VekMsg* m = VekFileExists(name)) {
        vkIgnore(m);
        return false;
    }
    return true;
}

}  // namespace

// ---- Kind 0: the node path in a hierarchy ----------------------------------------------------

QelHeirDocHeader::QelHeirDocHeader(QelErrorHandler* handler, iDB* db, const char* file) : QelDocHeader(handler, db) {
    // On either failure handle_ stays null, so seek answers 0 and getLine -1 even if the object is
    // used despite created(0).
    if (!fileExists(file)) {
        warnString(handler, 98, file ? file : "");
        created(0);
        return;
    }
    handle_ = qelOpenHeirHandle(db, file, file, false);
    if (!handle_) {
        if (handler) handler->internal(kQelMsgHeaderHierarchyNotOpened, {file});
        created(0);
    }
}

QelHeirDocHeader::~QelHeirDocHeader() { (void)qelCloseHeirHandle(handle_); }

// Clearing nextLevel_ first makes a failed seek end the previous header: getLine treats level 0 as
// the end.
int QelHeirDocHeader::seek(long document) {
    nextLevel_ = 0;
    if (!handle_) return 0;
    // The later fetch calls pass only a level, not a document, so they depend on this find having
    // been made for the document.
    const int32_t level = handle_->file->find(document);
    if (level == 0) return 0;
    // The path starts at most three levels above the one found. A document at level 6 starts at 3,
    // one at level 4 or higher up starts at 1.
    nextLevel_ = static_cast<int16_t>(level < 4 ? 1 : level - 3);
    document_ = static_cast<int32_t>(document);
    return 1;
}

long QelHeirDocHeader::getLine(char* buffer, long capacity) {
    if (nextLevel_ == 0 || !handle_) return -1;
    if (!buffer || capacity < 1) return -1;
    if (nextLevel_ > QelHeirHandle::kLevelCount) {
        nextLevel_ = 0;
        return -1;
    }
    char text[QelHeirFile::kTextBytes + 1];
    long start = 0, end = 0;
    if (!handle_->file->fetch(nextLevel_, text, &start, &end)) {
        nextLevel_ = 0;
        return -1;
    }
    // The terminator goes into the spare last byte, so strncpy cannot run past text when a level's
    // text fills all kTextBytes.
    text[QelHeirFile::kTextBytes] = '\0';
    // strncpy zero-fills the rest of the buffer but adds no NUL when the text is too long, hence
    // the next line. With capacity 10, a 12-character text is cut to 9.
    std::strncpy(buffer, text, static_cast<size_t>(capacity));
    buffer[capacity - 1] = '\0';
    ++nextLevel_;
    return 0;
}

// ---- Kind 1: the title view ------------------------------------------------------------------

QelTitleDocHeader::QelTitleDocHeader(QelErrorHandler* handler, iDB* db) : QelDocHeader(handler, db) {}

QelTitleDocHeader::~QelTitleDocHeader() { release(); }

// lines_ is obtained from view_, so the two are cleared together and only the view is unlinked.
void QelTitleDocHeader::release() {
    if (view_) view_->unlink();
    view_ = nullptr;
    lines_ = nullptr;
}

// A new document replaces the open view, the same one only rewinds it, and 0 releases it and
// succeeds, after which getLine answers -1.
int QelTitleDocHeader::seek(long document) {
    if (view_ && document != document_) release();
    if (!view_ && document != 0) {
        view_ = db_ ? db_->openRecordView(document, kQelTextLinesProtocol, "QEL_ASCII_POL/QEL_TITLE_POL") : nullptr;
        lines_ = qelTextLinesOf(view_);
        // Testing lines_ rather than view_ also catches a view that opened without offering text
        // lines. It is released, so the next seek opens afresh.
        if (!lines_) {
            if (errHandler()) errHandler()->internal(kQelMsgHeaderTitleNotOpened, {std::to_string(document).c_str()});
            release();
            return 0;
        }
    } else if (view_) {
        lines_->reset();
    }
    document_ = static_cast<int32_t>(document);
    return 1;
}

long QelTitleDocHeader::getLine(char* buffer, long capacity) {
    if (!lines_ || !buffer || capacity < 1) return -1;
    // The line goes straight into the caller's buffer, one byte kept for
    // the terminator.
    QelTextBuffer line;
    line.iterate(reinterpret_cast<unsigned char*>(buffer), 0, capacity - 1);
    const long field = lines_->readLine(line);
    long n = line.length();
    // A length outside the buffer is taken as an empty line, which keeps the write of the NUL
    // within bounds.
    if (n < 0 || n > capacity - 1) n = 0;
    buffer[n] = '\0';
    if (const QelLanguageSystem* ls = db_ ? db_->languageSystem() : nullptr) {
        // This runs only if a byte is left beyond the NUL just written: with capacity 80, a line
        // of 78 qualifies and one of 79 does not. The result can be ignored because the line is
        // already terminated.
        if (n < capacity - 1) vkIgnore(ls->nullTerminate(line));
    }
    // Field numbers start above 0 here, so this kind never answers 0 for a line.
    return field > 0 ? field : -1;
}

// ---- Kind 2: the container key ---------------------------------------------------------------

int QelKeysDocHeader::seek(long document) {
    // Nothing is looked up yet. A document whose keys cannot be read still gets 1 here and fails
    // in getLine.
    done_ = false;
    document_ = static_cast<int32_t>(document);
    return 1;
}

long QelKeysDocHeader::getLine(char* buffer, long capacity) {
    if (done_ || !buffer || capacity < 1) return -1;
    QelRecordKeys keys(errHandler());
    // done_ stays false on failure, so another getLine repeats the lookup and the report.
    if (!db_ || !db_->getRecordKeys(document_, keys)) {
        if (errHandler()) errHandler()->internal(kQelMsgHeaderKeysUnreadable, {std::to_string(document_).c_str()});
        return -1;
    }
    // The key area is zero-padded after the key; at most capacity - 1 of
    // its bytes are copied, then a NUL.
    const size_t n = static_cast<size_t>(capacity - 1 < QelRecordKeys::kContainerSize ? capacity - 1
                                                                                        : QelRecordKeys::kContainerSize);
    // Any padding copied with the key ends the caller's string early. With capacity 1 nothing is
    // copied, and the call still answers 0 with an empty line.
    std::memcpy(buffer, keys.containerKey, n);
    buffer[n] = '\0';
    done_ = true;
    return 0;
}

// ---- Kind 3: a record of a header file -------------------------------------------------------

QelFileDocHeader::QelFileDocHeader(QelErrorHandler* handler, iDB* db, const char* file) : QelDocHeader(handler, db) {
    if (!fileExists(file)) {
        warnString(handler, 98, file ? file : "");
        created(0);
        return;
    }
    file_ = new QelDiskArray(db ? db->errHandler() : handler, file);
    // The order matters: open is tried only on an array that was created. A failed one is deleted
    // here, so a non-null file_ elsewhere means an open file, which the destructor relies on to
    // close it.
    if (!file_ || !file_->created() || !file_->open(0)) {
        if (handler) handler->internal(kQelMsgHeaderFileUnreadable, {file});
        delete file_;
        file_ = nullptr;
        created(0);
    }
}

QelFileDocHeader::~QelFileDocHeader() {
    if (file_) {
        file_->close();
        delete file_;
    }
}

int QelFileDocHeader::seek(long document) {
    done_ = false;
    document_ = static_cast<int32_t>(document);
    return 1;
}

long QelFileDocHeader::getLine(char* buffer, long capacity) {
    if (done_ || !file_ || !buffer || capacity < 1) return -1;
    // Records count from 1, so document 0 or one beyond the last record has no header and ends
    // quietly without a message.
    if (document_ < 1 || document_ > file_->count()) return -1;
    std::vector<char> record(static_cast<size_t>(file_->recordLength()) + 1, 0);
    uint16_t length = 0;
    if (!file_->read(document_, record.data(), length)) return -1;
    // A record longer than the caller's buffer is cut to capacity - 1 bytes.
    const size_t n = length < capacity - 1 ? length : static_cast<size_t>(capacity - 1);
    // With capacity 81, a 200-byte record gives 80 bytes and a NUL, while a 30-byte record is
    // copied whole.
    std::memcpy(buffer, record.data(), n);
    buffer[n] = '\0';
    done_ = true;
    return 0;
}

// ---- The maker -------------------------------------------------------------------------------

QelDocHeader* makeDocHeader(QelErrorHandler* handler, iDB* db, long kind, const char* file) {
    std::string resolved;
    // Without a database the name is used as given. If file is null as well, resolved stays empty
    // and the constructor's existence check turns it down.
    if ((kind == 0 || kind == 3) && db) {
        VekString inFolder;
        if (!db->folderFileName(file, inFolder)) return nullptr;
        resolved = inFolder.c_str();
    } else if (file) {
        resolved = file;
    }
    // Kinds 0 and 3 return an object even when their file could not be opened, so a non-null
    // result alone does not mean success.
    switch (kind) {
    case 0: return new QelHeirDocHeader(handler, db, resolved.c_str());
    case 1: return new QelTitleDocHeader(handler, db);
    case 2: return new QelKeysDocHeader(handler, db);
    case 3: return new QelFileDocHeader(handler, db, resolved.c_str());
    default:
        if (handler) handler->internal(kQelMsgHeaderUnknownKind, {std::to_string(kind).c_str()});
        return nullptr;
    }
}
