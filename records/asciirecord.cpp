// Plain text files as records.
#include "records/asciirecord.h"

#include <cstring>
#include <string>

#include "foundation/files/localfile.h"
#include "qel25m.h"
#include "qel/errorhandler.h"
#include "qel/fileoffset.h"
#include "qel/textbuffer.h"
#include "qel/vekfile.h"
#include "records/builtins.h"
#include "records/containers.h"
#include "records/recordmessages.h"

namespace {

// Serves a whole file, or a stretch of one, as text and as raw bytes. asciiCanInstantiate tests
// the keys and fills in missing names, asciiMakeInstance builds the record, and the constructor
// unpacks the range and opens the file. Both read paths address the file at start_ plus the
// caller's offset. They share length_: zero means the end is not known yet, and whichever of
// readText or rawSize finds it stores it for the other.
constexpr char kClassName[] = "QelAsciiRecord";
constexpr char kAppName[] = "ASCII File";

// Opens the resolved container for reading: null, or why not.
[[nodiscard]] VekMsg* openContainer(const std::string& resolved, VekAbsBinaryFile*& file) {
    // Nulled before either way out, so a caller may delete file without looking at the result.
    file = nullptr;
    if (VekMsg* refused = qelCheckContainer(resolved.c_str())) return refused;
    return VekBinaryFileOpenRead(resolved.c_str(), file);
}

}  // namespace

QelAsciiRecord::QelAsciiRecord(QelErrorHandler* eh, void* db, long docid, const QelRecordKeys& keys)
    : QelAbstractRCAReader(eh, db, docid) {
    // The key field may be full without a NUL, so the whole field is copied and the terminator
    // goes into the extra byte.
    std::memcpy(fileName_, keys.containerKey, QelRecordKeys::kContainerSize);
    fileName_[QelRecordKeys::kContainerSize] = 0;
    uint32_t start = 0, length = 0;
    qelGetRecordRange(keys.recordKey, keys.recordLength, start, length);
    start_ = static_cast<long>(start);
    length_ = static_cast<long>(length);
    if (!open()) created(0);
}

QelAsciiRecord::~QelAsciiRecord() { close(); }

int QelAsciiRecord::open() {
    // Makes open repeatable: an earlier file is released before file_ is overwritten.
    close();
    std::string resolved;
    if (!qelResolveContainer(dbhandle(), fileName_, resolved)) {
        if (errHandler()) errHandler()->internal(kQelMsgRecordFileUnresolved);
        return 0;
    }
    if (VekMsg* m = openContainer(resolved, file_)) {
        if (errHandler()) errHandler()->internal(kQelMsgRecordFileNotOpened, {resolved.c_str()});
        VekReportIgnore(m);
        return 0;
    }
    return 1;
}

int QelAsciiRecord::close() {
    delete file_;
    file_ = nullptr;
    return 1;
}

QelViewableMixin* QelAsciiRecord::asProtocol(const char* protocol, const char* policy) {
    if (!protocol || !policy) return nullptr;
    if ((!std::strcmp(protocol, kQelRecordProtocol) && !std::strcmp(policy, kQelRecordPolicy)) ||
        (!std::strcmp(protocol, kQelVekRecordProtocol) && !std::strcmp(policy, kQelAsciiPolicy)) ||
        (!std::strcmp(protocol, kQelBlobProtocol) && !std::strcmp(policy, kQelRawDataPolicy))) {
        link();
        return this;
    }
    return nullptr;
}

// The casts matter: a mixin's address can differ from this, so the caller must cast the pointer
// back to exactly the mixin asked for. Takes no link, unlike asProtocol.
void* QelAsciiRecord::protocolInterface(const char* protocol) {
    if (!protocol) return nullptr;
    if (!std::strcmp(protocol, kQelRecordProtocol)) return static_cast<QelRecordMixin*>(this);
    if (!std::strcmp(protocol, kQelVekRecordProtocol)) return static_cast<QelVekRecordMixin*>(this);
    if (!std::strcmp(protocol, kQelBlobProtocol)) return static_cast<QelBlobMixin*>(this);
    return nullptr;
}

int QelAsciiRecord::storageKeys(QelRecordKeys& keys) {
    keys.reset();
    keys.setClass(kClassName, sizeof kClassName - 1);
    keys.setApp(kAppName, sizeof kAppName - 1);
    keys.setCntnr(fileName_, static_cast<long>(std::strlen(fileName_)));
    char range[8];
    // With an unknown length this reads the text through to its end. A failure, -1, is stored as
    // 0, which again means up to the end of the file.
    long length = textLength();
    qelPutRecordRange(range, static_cast<uint32_t>(start_), static_cast<uint32_t>(length < 0 ? 0 : length));
    keys.setRec(range, 8);
    return 1;
}

long QelAsciiRecord::readText(QelTextBuffer& buf, long& field, long& offset) {
    buf.clear();
    if (!file_) return -1;
    long want = buf.size();
    // With length_ 1000, offset 900 and a buffer of 512, want is 100; at offset 1000 it is 0 and
    // the file is not touched. An unknown length leaves the full buffer size.
    if (length_ > 0) want = std::min(want, length_ - offset);
    if (want <= 0) return 0;
    long got = 0;
    ++reads_;
    VekMsg* m = file_->read(VekFileOffset::fromInt64(static_cast<int64_t>(start_) + offset), buf.data(),
                            static_cast<unsigned long>(want), got);
    // Fails only when nothing arrived and the code is not 0x40010; with that code the call goes on
    // and answers 0.
    if (m && got <= 0 && m->errorCode() != 0x40010) {
        VekReportIgnore(m);
        return -1;
    }
    if (got < 0) got = 0;
    unsigned char* p = buf.data();
    for (long i = 0; i < got; ++i) {
        unsigned char c = p[i];
        // One byte for one, so offsets in the text stay offsets in the file.
        if (c == 0 || (c >= 128 && !_lcforeign[c])) p[i] = ' ';
    }
    buf.length(got);
    offset += got;
    if (field == 0 && got > 0) field = 1;
    // The end of the text: its length is the bytes read from the start.
    if (got < want && length_ <= 0) length_ = offset;
    return got;
}

// Finds an unknown length by reading everything. For 1100 bytes the reads give 512, 512 and 76;
// the short one makes readText set length_ to 1100, and the next call answers 0 and ends the loop.
long QelAsciiRecord::textLength() {
    if (length_ > 0) return length_;
    QelTextBuffer buf(512);
    if (buf.size() < 512) return -1;
    long field = 0, offset = 0, n;
    do {
        n = readText(buf, field, offset);
    } while (n > 0);
    return n < 0 ? -1 : length_;
}

// A known length is returned without asking the file. Otherwise 1000 bytes with start_ 200 give
// 800, which is kept. A start at or past the end gives 0 and leaves length_ alone, so the next
// call measures again.
long QelAsciiRecord::rawSize() {
    if (length_ > 0) return length_;
    // The size of the file that is open (the container as resolved), less
    // the record's start.
    if (!file_) return -1;
    VekFileOffset size;
    if (VekMsg* m = file_->getLength(size)) {
        VekReportIgnore(m);
        return -1;
    }
    int64_t n = size.asInt64() - start_;
    if (n <= 0) return 0;
    length_ = static_cast<long>(n);
    return length_;
}

long QelAsciiRecord::readRaw(QelTextBuffer& buf, long offset) {
    buf.atPos(0);
    long size = rawSize();
    if (size < 0 || !file_) return -1;
    long want = std::min(buf.size(), size - offset);
    if (want <= 0) return 0;
    long got = 0;
    ++reads_;
    VekMsg* m = file_->read(VekFileOffset::fromInt64(static_cast<int64_t>(start_) + offset), buf.data(),
                            static_cast<unsigned long>(want), got);
    if (m && got <= 0 && m->errorCode() != 0x40010) {
        VekReportIgnore(m);
        return -1;
    }
    if (got > 0) buf.length(got);
    return got < 0 ? 0 : got;
}

// ---- Factory functions ----------------------------------------------------

int asciiStartup(QelErrorHandler*, void*) { return 1; }
int asciiShutdown(QelErrorHandler*, void*) { return 1; }

QelViewableMixin* asciiMakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid,
                                    QelEncrypter*) {
    QelAsciiRecord* r = new QelAsciiRecord(eh, db, docid, keys);
    if (!r) return nullptr;
    if (r->created() == 1) return r;
    r->unlink();
    return nullptr;
}

// 14 and 10 are the lengths of the two names without their NUL; 8 holds the range, two four-byte
// numbers.
int asciiKeySizes(QelErrorHandler*, void*, QelRecordKeys& keys) {
    keys.classLength = 14;
    keys.appLength = 10;
    keys.containerLength = 240;
    keys.recordLength = 8;
    return 1;
}

// The first given key that does not fit ends the test with 0, as do keys with no class, app or
// container. The keys are changed only on success.
long asciiCanInstantiate(QelErrorHandler* eh, void* db, QelRecordKeys& keys, long mode) {
    if (mode > 1) return 0;
    long score = 0;
    if (keys.classLength) {
        if (std::strcmp(keys.classKey, kClassName)) return 0;
        score = 1;
    }
    if (keys.appLength) {
        if (std::strcmp(keys.appKey, kAppName)) return 0;
        score = 1;
    }
    if (keys.containerLength) {
        char name[QelRecordKeys::kContainerSize + 1];
        std::memcpy(name, keys.containerKey, QelRecordKeys::kContainerSize);
        name[QelRecordKeys::kContainerSize] = 0;
        std::string resolved;
        if (!qelResolveContainer(db, name, resolved)) {
            if (eh) eh->internal(kQelMsgRecordNameUnresolved);
            return 0;
        }
        // A readable local file would open: it is not opened to find out,
        // nor asked about again when the file call has just measured it.
        long prefix = 0;
        VekIoHandler* handler = nullptr;
        int64_t size = 0;
        const bool local = vkUrlScheme(resolved.c_str(), &prefix, &handler) == kSchemeFile;
        // A file is opened here only when it is not local or neither of the two cheaper tests
        // accepts it.
        if (!(local && qelIsMeasuredContainer(resolved)) &&
            !(local && vkLocalReadablePlainFileSize(resolved.c_str() + prefix, size))) {
            VekAbsBinaryFile* file = nullptr;
            VekMsg* m = openContainer(resolved, file);
            delete file;
            if (m) {
                VekReportIgnore(m);
                return 0;
            }
        }
        score = 1;
    }
    if (!score) return 0;
    if (!keys.classLength) keys.setClass(kClassName, sizeof kClassName - 1);
    if (!keys.appLength) keys.setApp(kAppName, sizeof kAppName - 1);
    return 1;
}
