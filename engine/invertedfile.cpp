// The inverted file: construction, the header record, the dictionary
// cursor, the per-field postings page, writing and transactions.
#include "engine/invertedfile.h"

#include <cstdlib>
#include <cstring>

#include "engine/postings.h"
#include "qel/interopbuffer.h"
#include "qel/system_strings.h"

namespace {

// Bytewise: the common bytes, then the shorter key first.
int bytewise(const void* a, long aLength, const void* b, long bLength) {
    // With "ab" and "abc", n is 2, the common bytes are equal and the shorter key gives -1. When
    // one key is empty, n is 0 and memcmp is skipped, so the lengths alone decide.
    long n = aLength < bLength ? aLength : bLength;
    int c = n > 0 ? std::memcmp(a, b, static_cast<size_t>(n)) : 0;
    if (c) return c < 0 ? -1 : 1;
    return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

// strtol reads a missing or non-numeric string as 0, which selects kUniversalList. The values 2
// and 3 give 7 and 5; every other number, negative ones included, gives 3.
int32_t flagsFromSetting() {
    const char* s = vkstring(291);
    long v = s ? std::strtol(s, nullptr, 10) : 0;
    switch (v) {
    case 0: return QelInvertedFile::kUniversalList;
    case 2: return 7;
    case 3: return 5;
    default: return 3;
    }
}

// The per-field page key of a field.
uint16_t fieldKey(uint16_t field, uint8_t* out) {
    // Field 5 becomes the single byte 05, and field 300 the two bytes 01 2C. The high byte comes
    // first, so two-byte keys keep numeric order when compared bytewise. The caller's buffer needs
    // room for two bytes.
    if (field <= 255) {
        out[0] = static_cast<uint8_t>(field);
        return 1;
    }
    out[0] = static_cast<uint8_t>(field >> 8);
    out[1] = static_cast<uint8_t>(field);
    return 2;
}

// A null message means success and so is not a miss. The end statuses count as a miss because a
// search or step past the last entry finds nothing either.
bool notFound(const VekMsg* m) {
    return m && (m->errorCode() == kQelDictNotFound || QelInvertedFile::isEndStatus(m));
}

}  // namespace

// ---- construction ----

QelInvertedFile::QelInvertedFile(const VekString& name, QelPageManager* postingsStore,
                                 QelPageManager* dictionaryStore, QelTermKeys* keys,
                                 uint16_t nodeSize1, uint16_t nodeSize2, long cacheBytes)
    : name_(name), postings_(postingsStore), dictionaryStore_(dictionaryStore), openMode_(1),
      keys_(keys), conversion_(1024) {
    // Both calls must come before the rest: writeHeader records flags_, and the B-tree takes its
    // comparison function at construction.
    flags_ = flagsFromSetting();
    setUpComparison();
    VekMsg* m = nullptr;
    // Without a collator every key compares bytewise: the B-tree's own order.
    dictionary_ = new QelBTreeFile(name_ + kDictionarySuffix, dictionaryStore, kMaxKey, kMaxKey,
                                   nodeSize1, nodeSize2, cacheBytes,
                                   collator_ ? dictionaryCompare : nullptr, collator_ ? this : nullptr);
    if (!dictionary_) {
        m = VekErrorArgs(kQelInvCreateFailed, {name_.c_str()}, VekError(kQelInvNoDictionary, nullptr));
    } else if (VekMsg* b = dictionary_->ctError()) {
        m = VekErrorArgs(kQelInvCreateFailed, {name_.c_str()},
                         VekError(b, kQelInvNoDictionary, nullptr));
    } else {
        // The header goes into the postings store only once the dictionary has been created
        // without error.
        clearBuffers();
        if (VekMsg* h = writeHeader()) m = VekErrorArgs(kQelInvCreateHeader, {name_.c_str()}, h);
    }
    // No entry has been read yet. This status makes currentKey read the entry under the cursor at
    // its first use.
    cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    ctError(keep(m));
}

QelInvertedFile::QelInvertedFile(const VekString& name, QelPageManager* postingsStore,
                                 QelPageManager* dictionaryStore, QelTermKeys* keys,
                                 long cacheBytes, int mode)
    : name_(name), postings_(postingsStore), dictionaryStore_(dictionaryStore), openMode_(mode),
      keys_(keys), conversion_(1024) {
    VekMsg* m = nullptr;
    // The header comes first because it supplies the flags, the threshold and the extent of the
    // per-field page. If it cannot be read, the dictionary is not opened.
    if (VekMsg* h = readHeader()) {
        m = VekErrorArgs(kQelInvOpenHeader, {name_.c_str()}, h);
    } else {
        setUpComparison();
        dictionary_ = new QelBTreeFile(name_ + kDictionarySuffix, dictionaryStore, cacheBytes,
                                       mode, collator_ ? dictionaryCompare : nullptr,
                                       collator_ ? this : nullptr);
        if (!dictionary_) {
            m = VekErrorArgs(kQelInvOpenFailed, {name_.c_str()}, VekError(kQelInvNoDictionary, nullptr));
        } else if (VekMsg* b = dictionary_->ctError()) {
            m = VekErrorArgs(kQelInvOpenFailed, {name_.c_str()},
                             VekError(b, kQelInvNoDictionary, nullptr));
        } else {
            keyLength_ = 0;
            VekMsg* r = dictionary_->seek(0, 0);
            if (!r) r = readCurrent();
            cursorStatus_ = r;
            // An empty dictionary has no first entry, and that is no reason to fail the opening.
            // The miss stays in cursorStatus_, where currentKey finds it, while other failures
            // make the construction fail.
            if (r && !notFound(r)) m = VekErrorArgs(kQelInvOpenFailed, {name_.c_str()}, r);
        }
    }
    ctError(keep(m));
}

// Just the dictionary is deleted here. The two page stores and the term keys came in as pointers
// and are left to the caller, who must keep them alive as long as this object uses them.
QelInvertedFile::~QelInvertedFile() { delete dictionary_; }

void QelInvertedFile::setUpComparison() {
    collator_ = nullptr;
    collatorContext_ = nullptr;
    if (keys_) collator_ = keys_->keyCompareFunction(collatorContext_);
}

// The B-tree calls this with the context given at its construction, which is this object's
// address. The object must therefore stay where it is for as long as dictionary_ exists.
int QelInvertedFile::dictionaryCompare(void* context, const void* a, long aLength, const void* b,
                                       long bLength) {
    auto* self = static_cast<QelInvertedFile*>(context);
    return self->compareKeys(static_cast<const uint8_t*>(a), static_cast<int32_t>(aLength),
                             static_cast<const uint8_t*>(b), static_cast<int32_t>(bLength));
}

int32_t QelInvertedFile::compareKeys(const uint8_t* a, int32_t lengthA, const uint8_t* b,
                                     int32_t lengthB) const {
    // One numeric key is enough to bypass the collator, since these keys stand for per-field lists
    // and not for words. The order of existing entries depends on this rule, so changing it would
    // make stored keys unfindable.
    if (!collator_ || isNumericKey(a, static_cast<size_t>(lengthA)) ||
        isNumericKey(b, static_cast<size_t>(lengthB)))
        return bytewise(a, lengthA, b, lengthB);
    long c = collator_(collatorContext_, a, lengthA, b, lengthB);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool QelInvertedFile::isEndStatus(const VekMsg* m) {
    if (!m) return false;
    // Opening, findKey and removeTerm treat these codes as "nothing there" through notFound. A
    // code missing from the list counts as a real failure, and a code added to it would hide one.
    switch (m->errorCode()) {
    case 352260:
    case 352261:
    case 352282:
    case 352283:
    case 352284: return true;
    default: return false;
    }
}

// ---- the header record ----

VekString QelInvertedFile::headerKey() const { return name_; }

// The order of the Put calls is the record's layout and must match the Get calls in decode. With
// flags of 0 the short form is written, which leaves out the flags, the per-field page and the
// total. A result of 0 means that the values did not fit.
int32_t QelInvertedFileHeader::encode(uint8_t* out) const {
    const bool present = flags != 0;
    const int32_t size = present ? QelInvertedFile::kLongHeader : QelInvertedFile::kShortHeader;
    QelInteropBuffer b(out, size);
    Put(b, QelInvertedFile::kFormat);
    Put(b, static_cast<int32_t>(present ? 1 : 0));
    Put(b, removals);
    Put(b, threshold);
    if (present) {
        Put(b, flags);
        Put(b, fieldPage.offset);
        Put(b, fieldPage.size);
        Put(b, total);
    }
    return b.isOk() ? size : 0;
}

VekMsg* QelInvertedFileHeader::decode(const uint8_t* record, size_t length, const char* name) {
    QelInteropBuffer b(const_cast<uint8_t*>(record), static_cast<int64_t>(length));
    int32_t format = 0, present = 0, r = 0, t = 0;
    Get(b, format);
    Get(b, present);
    Get(b, r);
    Get(b, t);
    if (!b.isOk()) return VekErrorArgs(kQelInvHeaderRead, {name});
    if (format != QelInvertedFile::kFormat || (present != 0 && present != 1))
        return VekErrorArgs(kQelInvHeaderVersion,
                            {decimal(format).c_str(), decimal(present).c_str(), "2", "0"});
    // Values are gathered in a local header and assigned at the very end, so a failed decode
    // leaves the object as it was. The short form leaves the remaining members at their defaults.
    QelInvertedFileHeader h;
    h.removals = r;
    h.threshold = t;
    if (present == 1) {
        Get(b, h.flags);
        Get(b, h.fieldPage.offset);
        Get(b, h.fieldPage.size);
        Get(b, h.total);
        // The per-field page lies at a place in the file: never a negative one.
        if (!b.isOk() || (record[20] & 0x80)) return VekErrorArgs(kQelInvHeaderRead, {name});
    }
    *this = h;
    return nullptr;
}

VekMsg* QelInvertedFile::writeHeader() {
    QelInvertedFileHeader h;
    h.removals = removals_;
    h.threshold = threshold_;
    h.flags = flags_;
    h.fieldPage = fieldPageExtent_;
    h.total = total_;
    uint8_t record[kLongHeader] = {};
    const int32_t size = h.encode(record);
    if (!size) return VekErrorArgs(kQelInvNoHeaderBuffer, {decimal(kLongHeader).c_str()});
    VekString key = headerKey();
    // The key length counts the terminating zero. readHeader passes the same length, and the two
    // must agree or the record would not be found.
    if (VekMsg* m = postings_->putNamedRecord(key.c_str(), static_cast<uint16_t>(key.size() + 1),
                                              record, static_cast<uint16_t>(size)))
        return VekErrorArgs(kQelInvHeaderWrite, {name_.c_str()}, m);
    return nullptr;
}

VekMsg* QelInvertedFile::readHeader() {
    uint8_t record[255] = {};
    uint16_t length = sizeof record;
    VekString key = headerKey();
    if (VekMsg* m = postings_->getNamedRecord(key.c_str(), static_cast<uint16_t>(key.size() + 1),
                                              record, length))
        return VekErrorArgs(kQelInvHeaderRead, {name_.c_str()}, m);
    QelInvertedFileHeader h;
    if (VekMsg* m = h.decode(record, length, name_.c_str())) return m;
    removals_ = h.removals;
    threshold_ = h.threshold;
    flags_ = h.flags;
    fieldPageExtent_ = h.fieldPage;
    total_ = h.total;
    // A page in memory may belong to the extent recorded before this read. Dropping it makes the
    // next use load the page from the extent just read.
    dropFieldPage();
    return nullptr;
}

// ---- the dictionary cursor ----

void QelInvertedFile::clearBuffers() {
    // Zeroing the lengths is enough to mark the buffers empty; the old bytes stay in key_ and
    // data_.
    keyLength_ = 0;
    dataLength_ = 0;
}

VekMsg* QelInvertedFile::readCurrent() {
    // The lengths go in as the capacities of the buffers and come back as the sizes of the entry
    // read.
    uint16_t kl = kMaxKey, dl = kMaxKey;
    VekMsg* m = dictionary_->current(key_, kl, data_, dl);
    if (m) {
        clearBuffers();
        return m;
    }
    keyLength_ = kl;
    dataLength_ = dl;
    return nullptr;
}

// The count is worked out from the postings in data_, so it means something just while the buffers
// hold an entry.
int32_t QelInvertedFile::hitCountOf() const {
    return postingsHitCount(data_, dataLength_, threshold_);
}

VekMsg* QelInvertedFile::moveTo(int32_t n, int32_t origin) {
    VekMsg* first = dictionary_->seek(n, origin);
    if (!first) first = readCurrent();
    VekMsg* status = first;
    // With this code the move has failed but the cursor may still stand on an entry, so the read
    // is tried once more. The caller still gets the first message, while cursorStatus_ tells
    // whether an entry can be used.
    if (first && first->errorCode() == 352284) status = readCurrent();
    cursorStatus_ = status;
    return keep(first);
}

VekMsg* QelInvertedFile::nextTerm(QelBuffer& key, int32_t* hitCount) {
    uint16_t kl = kMaxKey, dl = kMaxKey;
    VekMsg* m = dictionary_->next(key_, kl, data_, dl);
    // The end of the dictionary arrives here too. Keeping the message in cursorStatus_ makes a
    // later currentKey repeat it instead of handing out the entry before.
    if (m) {
        clearBuffers();
        cursorStatus_ = m;
        return keep(m);
    }
    keyLength_ = kl;
    dataLength_ = dl;
    cursorStatus_ = nullptr;
    key.clear();
    // The cursor has already moved when this copy fails, so calling again gives the following term
    // and not this one.
    if (kl && !key.append(reinterpret_cast<const char*>(key_), kl))
        return keep(VekError(kQelInvNoMemory, nullptr));
    if (hitCount) *hitCount = hitCountOf();
    return keep(nullptr);
}

VekMsg* QelInvertedFile::keyText(const uint8_t* key, uint16_t length, QelTextBuffer& text) {
    // conversion_ is a scratch buffer shared with findTerm, and each call overwrites what the
    // other left there. Without term keys of its own, the file converts with a default
    // QelTermKeys.
    conversion_.clear();
    if (length && !conversion_.append(reinterpret_cast<const char*>(key), length))
        return VekError(kQelInvNoMemory, nullptr);
    if (keys_) return keys_->fromSortable(conversion_, text);
    QelTermKeys plain;
    return plain.fromSortable(conversion_, text);
}

VekMsg* QelInvertedFile::nextTermText(QelTextBuffer& text, int32_t* hitCount) {
    QelBuffer key(256);
    if (VekMsg* m = nextTerm(key, hitCount)) return m;
    return keep(keyText(key_, keyLength_, text));
}

VekMsg* QelInvertedFile::currentKey(QelBuffer& key, int32_t* hitCount) {
    // Writes, aborts and per-field lookups leave this status behind after using or emptying the
    // buffers. The entry is read again here, when it is first needed; other failures are returned
    // as they stand.
    if (cursorStatus_ && cursorStatus_->errorCode() == kQelDictNoCurrent)
        cursorStatus_ = readCurrent();
    if (cursorStatus_) return keep(cursorStatus_);
    key.clear();
    if (keyLength_ && !key.append(reinterpret_cast<const char*>(key_), keyLength_))
        return keep(VekError(kQelInvNoMemory, nullptr));
    if (hitCount) *hitCount = hitCountOf();
    return keep(nullptr);
}

VekMsg* QelInvertedFile::currentTermText(QelTextBuffer& text, int32_t* hitCount) {
    QelBuffer key(256);
    if (VekMsg* m = currentKey(key, hitCount)) return m;
    return keep(keyText(key_, keyLength_, text));
}

VekMsg* QelInvertedFile::findKey(const uint8_t* key, uint16_t length, int32_t* hitCount) {
    // A key longer than the dictionary's is refused by the B-tree.
    if (length != 0 && !cursorStatus_ && length == keyLength_ &&
        std::memcmp(key, key_, length) == 0) {
        if (hitCount) *hitCount = hitCountOf();
        return keep(nullptr);
    }
    uint16_t dl = kMaxKey;
    VekMsg* m = dictionary_->find(key, length, data_, dl);
    // find delivers the postings but not the key, so the key is copied from the caller. The length
    // check keeps the copy within key_.
    if (!m && length <= kMaxKey) {
        std::memcpy(key_, key, length);
        keyLength_ = length;
        dataLength_ = dl;
        cursorStatus_ = nullptr;
        if (hitCount) *hitCount = hitCountOf();
        return keep(nullptr);
    }
    if (notFound(m)) {
        // The cursor stands on the entry after the key sought.
        cursorStatus_ = readCurrent();
        return keep(m);
    }
    // After any other failure the place of the cursor is not relied on. currentKey repeats this
    // message until a later call sets a new status.
    clearBuffers();
    cursorStatus_ = m;
    return keep(m);
}

VekMsg* QelInvertedFile::findKey(const QelBuffer& key, int32_t* hitCount) {
    unsigned long n = key.dataSize();
    // Without the limit the cast would wrap: a key of 65537 bytes would be looked up as its first
    // byte alone. It is passed on as 65535 bytes instead.
    return findKey(key.data(), static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n), hitCount);
}

VekMsg* QelInvertedFile::findTerm(const QelTextBuffer& term, int32_t* hitCount) {
    QelTermKeys plain;
    const QelTermKeys& keys = keys_ ? *keys_ : plain;
    // A term that cannot be converted returns before the dictionary is touched, so the cursor and
    // the current entry stay as they were.
    if (VekMsg* m = keys.toSortable(term, conversion_, kMaxKey, -1)) return keep(m);
    QelBuffer key(conversion_);
    return findKey(key, hitCount);
}

VekMsg* QelInvertedFile::position(int32_t* n) {
    long o = 0;
    VekMsg* m = dictionary_->ordinal(o);
    // The caller's variable is written on success alone and keeps its old value after a failure.
    if (!m && n) *n = static_cast<int32_t>(o);
    return keep(m);
}

VekMsg* QelInvertedFile::entryCount(int32_t* n) {
    unsigned long c = 0;
    VekMsg* m = dictionary_->number(c);
    if (!m && n) *n = static_cast<int32_t>(c);
    return keep(m);
}

VekMsg* QelInvertedFile::treeStatistics(long (&counters)[15]) {
    return keep(dictionary_->statistics(counters));
}

VekString QelInvertedFile::keyToText(const uint8_t* key, uint16_t length) {
    // A negative field means an ordinary term. Field 0 gives "(UPL)" and field 7 gives "(NPL:7)".
    // When a term cannot be converted the result is an empty string, and the message is not passed
    // on.
    int32_t field = numericKeyField(key, length);
    if (field == 0) return "(UPL)";
    if (field > 0) return VekString("(NPL:") + decimal(field) + ")";
    QelTextBuffer text(256);
    VekString out;
    if (keyText(key, length, text)) return out;
    QelTermKeys plain;
    const QelTermKeys& keys = keys_ ? *keys_ : plain;
    keys.toCString(out, text.data(), text.length());
    return out;
}

// ---- the per-field postings page ----

int32_t QelInvertedFile::fieldPageBlockSize() const {
    // A page in memory counts before the recorded extent because it may have grown since it was
    // read. With neither, the answer is the size a new page would get.
    if (fieldPage_.hasStorage()) return static_cast<int32_t>(fieldPage_.blockSize());
    if (!fieldPageExtent_.none()) return static_cast<int32_t>(fieldPageExtent_.size);
    return kNewFieldPage;
}

void QelInvertedFile::dropFieldPage() {
    if (!fieldPage_.hasStorage()) return;
    // Changes not yet written are thrown away with the block. abort depends on this to undo the
    // per-field lists.
    fieldPage_.setDirty(0);
    (void)fieldPage_.freeBlock();
}

VekMsg* QelInvertedFile::loadFieldPage() {
    if (fieldPage_.hasStorage()) return nullptr;
    // Without a recorded extent an empty page is set up in memory. It gets a place in the file
    // when writeFieldPage first writes it.
    if (fieldPageExtent_.none()) return fieldPage_.setBlockSize(kNewFieldPage);
    const uint32_t size = fieldPageExtent_.size;
    // The size comes from the stored header, so it is checked before a block is made from it. A
    // size of 4 is too small, and 10 is refused because it is not a multiple of 4.
    if (size < 8 || size > QelMultiByteBTreePageIterated::kMaxBlock || size % 4 != 0)
        return VekErrorArgs(kQelPageBadImage, {decimal(size).c_str()});
    if (VekMsg* m = fieldPage_.setBlockSize(static_cast<int>(size))) return m;
    if (VekMsg* m = postings_->read(fieldPageExtent_, 0, fieldPage_.data(), static_cast<long>(size))) {
        // The page must not stay after a failed read: the next call would see its storage and take
        // it for loaded.
        dropFieldPage();
        return m;
    }
    if (VekMsg* m = fieldPage_.fromDiskImage()) {
        dropFieldPage();
        return m;
    }
    fieldPage_.setDirty(0);
    return nullptr;
}

VekMsg* QelInvertedFile::writeFieldPage() {
    if (!fieldPage_.hasStorage() || !fieldPage_.dirty()) return nullptr;
    // The page moves to a new extent at each write. The old extent is forgotten as soon as it is
    // released, so that a failed allocation does not leave a reference to space given back.
    if (!fieldPageExtent_.none()) {
        if (VekMsg* m = postings_->release(fieldPageExtent_)) return m;
        fieldPageExtent_ = QelPageExtent();
    }
    QelPageExtent extent;
    if (VekMsg* m = postings_->allocate(static_cast<long>(fieldPage_.blockSize()), extent)) return m;
    // The store may grant a different size from the one asked for. The page is fitted to it before
    // the write, because extent.size bytes are written from its block.
    if (extent.size != fieldPage_.blockSize()) {
        if (extent.size > QelMultiByteBTreePageIterated::kMaxBlock)
            return VekErrorArgs(kQelPageNoRoom, {decimal(extent.size).c_str()});
        if (VekMsg* m = fieldPage_.resize(static_cast<uint16_t>(extent.size))) return m;
    }
    // The conversion happens in place, so the page is unusable in memory until fromDiskImage turns
    // it back. That is done even when the write failed, and the write's message is returned
    // afterwards.
    fieldPage_.toDiskImage();
    VekMsg* w = postings_->write(extent, 0, fieldPage_.data(), static_cast<long>(extent.size));
    VekMsg* back = fieldPage_.fromDiskImage();
    if (w) return w;
    if (back) return back;
    fieldPageExtent_ = extent;
    fieldPage_.setDirty(0);
    return nullptr;
}

// A null result means no list or a failure, and status tells them apart: it stays null when the
// field merely has no list. The pointer returned is data_, so the next call that reads an entry
// overwrites the list.
const uint8_t* QelInvertedFile::findFieldPostings(uint16_t field, VekMsg** status) {
    if (status) *status = nullptr;
    if (flags_ == 0) return nullptr;
    if (VekMsg* m = loadFieldPage()) {
        if (status) *status = keep(m);
        return nullptr;
    }
    uint8_t k[2];
    uint16_t kl = fieldKey(field, k);
    uint16_t dl = kMaxKey;
    long at = 0;
    VekMsg* m = fieldPage_.find(k, kl, data_, dl, at);
    keyLength_ = 0;
    // The buffers no longer hold a dictionary entry, found or not: the
    // next cursor read reads the entry under the cursor again.
    cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    if (m) {
        dataLength_ = 0;
        if (!notFound(m) && status) *status = keep(m);
        return nullptr;
    }
    dataLength_ = dl;
    return data_;
}

// ---- writing ----

VekMsg* QelInvertedFile::putTermPostings(const uint8_t* key, uint16_t length, const uint8_t* data,
                                         uint16_t dataLength) {
    VekMsg* m = dictionary_->update(key, length, data, dataLength);
    // The current buffers may hold the old list of this key: read them
    // again before they are used.
    clearBuffers();
    cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    return keep(m);
}

VekMsg* QelInvertedFile::removeTerm(const uint8_t* key, uint16_t length) {
    VekMsg* m = dictionary_->remove(key, length);
    clearBuffers();
    cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    // Removing a key that is not there counts as success, since the result is the same.
    if (notFound(m)) m = nullptr;
    return keep(m);
}

VekMsg* QelInvertedFile::putFieldPostings(uint16_t field, const uint8_t* data, uint16_t dataLength) {
    if (flags_ == 0) return keep(VekError(kQelInvNoFieldPostings, nullptr));
    if (VekMsg* m = loadFieldPage()) return keep(m);
    uint8_t k[2];
    uint16_t kl = fieldKey(field, k);
    long at = 0;
    // A list read from the page may be the one replaced.
    if (keyLength_ == 0) {
        dataLength_ = 0;
        cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    }
    // Null or empty data removes the field's list, and a list that was never there is no failure.
    if (!data || dataLength == 0) {
        VekMsg* m = fieldPage_.remove(k, kl, at);
        return keep(notFound(m) ? nullptr : m);
    }
    VekMsg* m = fieldPage_.put(k, kl, data, dataLength, at);
    // A full page is doubled once, for example from 4096 to 8192 bytes, and the list is put again.
    // If that is still too little, or the doubled size is above the limit, the caller gets the
    // message.
    if (m && m->errorCode() == kQelPageNoRoom) {
        const uint32_t bigger = fieldPage_.blockSize() * 2;
        if (bigger > QelMultiByteBTreePageIterated::kMaxBlock) return keep(m);
        if (VekMsg* r = fieldPage_.resize(static_cast<uint16_t>(bigger))) return keep(r);
        m = fieldPage_.put(k, kl, data, dataLength, at);
    }
    return keep(m);
}

void QelInvertedFile::addToTotal(int32_t delta) {
    // The sum is taken in 64 bits so that it cannot overflow. A total of 5 with -8 gives 0, and
    // 0x7FFFFFFF with 1 stays there. A sum still negative after a positive delta means the total
    // was negative already, and it becomes the maximum.
    int64_t sum = int64_t{total_} + delta;
    if (sum < 0) sum = delta < 1 ? 0 : 0x7FFFFFFF;
    if (sum > 0x7FFFFFFF) sum = 0x7FFFFFFF;
    total_ = static_cast<int32_t>(sum);
}

// ---- transactions ----

VekMsg* QelInvertedFile::start(int mode, int reload) {
    txnMode_ = mode;
    const int again = aborted_ || reload;
    // After an abort, or on request, the values in memory may differ from the stored ones. The
    // header is read again, which also drops the per-field page, and the dictionary is told to
    // reload as well.
    if (again) {
        clearBuffers();
        cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
        if (VekMsg* m = readHeader()) return keep(m);
    }
    return keep(dictionary_->start(mode, again));
}

VekMsg* QelInvertedFile::abort() {
    // The totals and the page extent in memory may still carry the abandoned changes. This mark
    // makes the next start read the header again, and mode 3 makes a commit before then do no
    // writing.
    aborted_ = 1;
    txnMode_ = 3;
    dropFieldPage();
    clearBuffers();
    cursorStatus_ = VekErrorArgs(kQelDictNoCurrent, {name_.c_str()});
    return keep(dictionary_->abort());
}

VekMsg* QelInvertedFile::commit() {
    // Mode 3 means that no transaction is open, so nothing is written.
    if (txnMode_ == 3) return keep(dictionary_->ready());
    VekMsg* m = nullptr;
    // A read transaction changed nothing: there is nothing to flush (the
    // flush would still walk every cached page of the B-tree).
    if (!aborted_ && txnMode_ != 0) {
        if (VekMsg* f = dictionary_->flush()) m = VekErrorArgs(kQelInvFlushFailed, {name_.c_str()}, f);
    }
    if (!m && txnMode_ == 1 && flags_ != 0) {
        if (VekMsg* f = writeFieldPage()) m = VekErrorArgs(kQelInvFlushFailed, {name_.c_str()}, f);
    }
    // The header comes last because writeFieldPage may have moved the page, and the header must
    // record the new extent. Writing it earlier would leave it pointing at the extent just
    // released.
    if (!m && txnMode_ == 1) m = writeHeader();
    // The mode is left unchanged after a failure, so the transaction still counts as open and can
    // be aborted.
    if (m) return keep(VekErrorArgs(kQelInvCommitFailed, {name_.c_str()}, m));
    aborted_ = 0;
    txnMode_ = 3;
    return keep(dictionary_->ready());
}
