/*
 * Turns what a document's removal needs into a compact byte string and back, and keeps these
 * strings in a B-tree, cut into numbered parts. A write encodes the list and inserts it part by
 * part; a read joins the parts again and decodes them, refusing bytes that do not fit the format
 * exactly. Encoding and merging rely on sorted lists without repeats, so a list has to be
 * normalized first. The reading calls share the tree's one cursor: a find places it and the
 * following step continues from there, so no other tree call may come between.
 */
#include "engine/termlists.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "engine/invertedfile.h"
#include "qel/ktnumber.h"
#include "qel/vekstring.h"
#include "storage/btreefile.h"
#include "storage/btreepage.h"
#include "storage/pagemanager.h"

namespace {

// The decoder refuses any other value, so changing this makes the lists already stored unreadable.
constexpr uint32_t kFormat = 1;
constexpr uint8_t kPackedFlag = 0x80;

void putNumber(std::string& out, uint32_t v) {
    unsigned char b[QelKtNumber::kMaxKtLoLength];
    const int32_t n = QelKtNumber::putKtLoLong(b, v);
    out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
}

// A 32-bit Kt number at bytes[*at]; false when it runs past the end or
// does not fit 32 bits.
bool getNumber(const uint8_t* bytes, size_t length, size_t* at, uint32_t* v) {
    // *at must not be beyond length, since the subtraction is unsigned. On failure neither *at nor
    // *v changes.
    uint32_t high = 0, low = 0;
    const int32_t n = QelKtNumber::getKtVeryLong(bytes + *at, length - *at, &high, &low);
    if (n <= 0 || high != 0) return false;
    *at += static_cast<size_t>(n);
    *v = low;
    return true;
}

// Big-endian bytes make bytewise key order the numeric order of document, then part, which
// readBytes and next depend on. Document 258, part 1 becomes 00 00 01 02 00 01.
void partKey(uint32_t document, uint16_t part, uint8_t* key) {
    key[0] = static_cast<uint8_t>(document >> 24);
    key[1] = static_cast<uint8_t>(document >> 16);
    key[2] = static_cast<uint8_t>(document >> 8);
    key[3] = static_cast<uint8_t>(document);
    key[4] = static_cast<uint8_t>(part >> 8);
    key[5] = static_cast<uint8_t>(part);
}

uint32_t documentOfKey(const uint8_t* key) {
    return (uint32_t{key[0]} << 24) | (uint32_t{key[1]} << 16) | (uint32_t{key[2]} << 8) | key[3];
}

// Not there: an absent key, the ends of the B-tree, or no entry under the
// cursor (past the last).
bool absent(const VekMsg* m) {
    // A null message means success and is not absent. The message stays with the caller, which has
    // to dispose of it.
    return m && (m->errorCode() == kQelDictNotFound || m->errorCode() == kQelDictNoCurrent ||
                 QelInvertedFile::isEndStatus(m));
}

VekMsg* storeFailure(uint32_t document, VekMsg* cause) {
    return VekErrorArgs(kQelTermListStore, {decimal(static_cast<unsigned long>(document)).c_str()}, cause);
}

}  // namespace

// ---- the list ----

void QelDocumentTerms::normalize() {
    // unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    std::sort(numericFields.begin(), numericFields.end());
    numericFields.erase(std::unique(numericFields.begin(), numericFields.end()), numericFields.end());
}

void QelDocumentTerms::add(const QelDocumentTerms& other) {
    // set_union needs both inputs sorted; it keeps the order and takes an entry found in both
    // lists once.
    std::vector<std::string> joined;
    joined.reserve(terms.size() + other.terms.size());
    std::set_union(terms.begin(), terms.end(), other.terms.begin(), other.terms.end(), std::back_inserter(joined));
    terms.swap(joined);
    std::vector<uint16_t> fields;
    std::set_union(numericFields.begin(), numericFields.end(), other.numericFields.begin(),
                   other.numericFields.end(), std::back_inserter(fields));
    numericFields.swap(fields);
}

void QelDocumentTerms::clear() {
    wordCount = 0;
    numericFields.clear();
    terms.clear();
}

namespace {

// A suffix packed five bits a letter: every byte one of 'a' to 'z'.
bool letters(std::string_view t, size_t from) {
    for (size_t i = from; i < t.size(); ++i)
        if (t[i] < 'a' || t[i] > 'z') return false;
    return true;
}

}  // namespace

void encodeTermList(const QelDocumentTerms& list, std::string& out) {
    // The views point into list.terms, which stays unchanged during the call.
    std::vector<std::string_view> terms(list.terms.begin(), list.terms.end());
    encodeTermList(list.wordCount, list.numericFields, terms, out);
}

void encodeTermList(uint32_t wordCount, const std::vector<uint16_t>& numericFields,
                    const std::vector<std::string_view>& terms, std::string& out) {
    out.clear();
    putNumber(out, kFormat);
    putNumber(out, wordCount);
    putNumber(out, static_cast<uint32_t>(numericFields.size()));
    for (uint16_t f : numericFields) putNumber(out, f);
    putNumber(out, static_cast<uint32_t>(terms.size()));
    // The heads of the terms, then the packed letters, then the other
    // suffixes' bytes.
    size_t bytes = 0;
    for (std::string_view t : terms) bytes += t.size();
    // Scratch kept from one list to the next (the library runs in one
    // thread at a time).
    static thread_local std::string packed, others;
    // One byte for each byte of the terms is more than enough, as a packed letter takes only five
    // bits. That lets the loop below store without a bounds test.
    packed.assign(bytes, '\0');
    others.clear();
    out.reserve(out.size() + 3 * terms.size());
    size_t put = 0;
    uint32_t bits = 0;
    int held = 0;
    std::string_view previous;
    for (std::string_view t : terms) {
        size_t p = 0;
        while (p < previous.size() && p < t.size() && previous[p] == t[p]) ++p;
        // Terms ascending without repeats always leave at least one byte of their own here. The
        // short head depends on that, because a zero suffix after a zero prefix would look like
        // the long form.
        const size_t s = t.size() - p;
        const bool pack = letters(t, p);
        const uint8_t flag = pack ? kPackedFlag : 0;
        // After "cart", the term "cat" shares p = 2 bytes and adds s = 1 letter, so its head is
        // 0x80 | 0x20 | 1 = 0xA1.
        if (p <= 7 && s <= 15) {
            out.push_back(static_cast<char>(flag | (p << 4) | s));
        } else {
            // Seven low bits of zero announce the long form, in which p and s follow as numbers.
            out.push_back(static_cast<char>(flag));
            putNumber(out, static_cast<uint32_t>(p));
            putNumber(out, static_cast<uint32_t>(s));
        }
        if (!pack) {
            others.append(t.substr(p, s));
        } else {
            for (size_t i = p; i < t.size(); ++i) {
                // Only the lowest held bits are still to be written; older ones may shift out at
                // the top. For "ca" the bits are 00010 00000: the first eight go out as 0x10 and
                // two stay held.
                bits = (bits << 5) | static_cast<uint32_t>(t[i] - 'a');
                held += 5;
                if (held >= 8) {
                    held -= 8;
                    packed[put++] = static_cast<char>((bits >> held) & 0xFF);
                }
            }
        }
        previous = t;
    }
    // The remaining bits move to the top of a last byte and zeros fill the rest, which the decoder
    // checks.
    if (held > 0) packed[put++] = static_cast<char>((bits << (8 - held)) & 0xFF);
    // Only the bytes really filled are taken, as the scratch string was sized for the worst case.
    out.append(packed, 0, put);
    out += others;
}

VekMsg* decodeTermList(const uint8_t* bytes, size_t length, uint32_t document, QelDocumentTerms& out) {
    out.clear();
    size_t at = 0;
    uint32_t format = 0, fields = 0, count = 0;
    // Each failure empties out again, so the caller never sees part of a list.
    auto damaged = [&]() {
        out.clear();
        return VekErrorArgs(kQelTermListDamaged, {decimal(static_cast<unsigned long>(document)).c_str()});
    };
    if (!bytes || !getNumber(bytes, length, &at, &format) || format != kFormat) return damaged();
    if (!getNumber(bytes, length, &at, &out.wordCount) || !getNumber(bytes, length, &at, &fields)) return damaged();
    // Every number takes a byte at least: a count beyond the bytes is damage.
    if (fields > length - at) return damaged();
    for (uint32_t i = 0; i < fields; ++i) {
        uint32_t f = 0;
        if (!getNumber(bytes, length, &at, &f) || f > 0xFFFF) return damaged();
        // Fields have to ascend strictly, which also rules out repeats.
        if (!out.numericFields.empty() && f <= out.numericFields.back()) return damaged();
        out.numericFields.push_back(static_cast<uint16_t>(f));
    }
    // A head takes a byte and a suffix at least one more bit.
    if (!getNumber(bytes, length, &at, &count) || count > length - at) return damaged();
    struct Head {
        uint32_t p, s;
        bool packed;
    };
    // The heads are all read before any suffix: the packed letters start after the last head, and
    // where the other bytes start follows from the sum of the letter counts.
    std::vector<Head> heads;
    heads.reserve(count);
    size_t letterCount = 0, otherBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (at >= length) return damaged();
        const uint8_t h = bytes[at++];
        Head head{static_cast<uint32_t>((h >> 4) & 7), static_cast<uint32_t>(h & 0x0F), (h & kPackedFlag) != 0};
        if ((h & 0x7F) == 0) {
            if (!getNumber(bytes, length, &at, &head.p) || !getNumber(bytes, length, &at, &head.s)) return damaged();
        }
        // Testing s against 255 first keeps 255 - head.s from wrapping; together the tests hold a
        // term to 255 bytes.
        if (head.s < 1 || head.s > 255 || head.p > 255 - head.s) return damaged();
        (head.packed ? letterCount : otherBytes) += head.s;
        heads.push_back(head);
    }
    // Rounded up to whole bytes: three letters are 15 bits and take two bytes.
    const size_t packedBytes = (letterCount * 5 + 7) / 8;
    // The two suffix areas must fill the rest exactly. The loops below read from them without
    // further bounds tests because of this check.
    if (packedBytes > length - at || otherBytes != length - at - packedBytes) return damaged();
    const uint8_t* packed = bytes + at;
    const uint8_t* others = packed + packedBytes;
    size_t bit = 0;
    auto letter = [&]() {
        uint32_t v = 0;
        // Bits are taken from the high end of each byte down, matching the order in which the
        // encoder put them.
        for (int k = 0; k < 5; ++k, ++bit) v = (v << 1) | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    out.terms.reserve(count);
    std::string previous;
    for (const Head& head : heads) {
        // The first term has an empty predecessor, so its p can only be 0.
        if (head.p > previous.size()) return damaged();
        std::string term(previous, 0, head.p);
        if (head.packed) {
            for (uint32_t k = 0; k < head.s; ++k) {
                const uint32_t v = letter();
                // Five bits reach 31, but only 0 to 25 stand for letters.
                if (v > 25) return damaged();
                term.push_back(static_cast<char>('a' + v));
            }
        } else {
            term.append(reinterpret_cast<const char*>(others), head.s);
            others += head.s;
        }
        // The strict order refuses repeats as well, so a decoded list is already normalized.
        if (!out.terms.empty() && !(previous < term)) return damaged();
        out.terms.push_back(term);
        previous.swap(term);
    }
    // The bits after the last letter are zero.
    for (; bit < packedBytes * 8; ++bit)
        if ((packed[bit / 8] >> (7 - bit % 8)) & 1) return damaged();
    return nullptr;
}

// ---- the file ----

bool QelTermListFile::existsIn(QelPageManager* pm) {
    if (!pm) return false;
    // The name is looked up with its terminating zero, which makes a key of 19 bytes.
    std::string key(kName);
    key.push_back('\0');
    unsigned char data[255];
    uint16_t n = sizeof data;
    VekMsg* m = pm->getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), data, n);
    vkIgnore(m);  // absence is the answer
    return m == nullptr;
}

QelTermListFile* QelTermListFile::wrap(QelBTreeFile* tree, VekMsg** status) {
    // The tree belongs to this call from here on: the new file object takes it over, or it is
    // deleted below. Errors carry document 0, as no single document is concerned.
    VekMsg* m = tree ? tree->ctError() : VekError(kVekErrOutOfMemory, nullptr);
    auto* file = m ? nullptr : new (std::nothrow) QelTermListFile(tree);
    if (!file) {
        delete tree;
        *status = storeFailure(0, m ? m : VekError(kVekErrOutOfMemory, nullptr));
        return nullptr;
    }
    *status = nullptr;
    return file;
}

QelTermListFile* QelTermListFile::create(QelPageManager* pm, uint16_t pageSize, uint16_t nodeSize,
                                         long cacheBytes, VekMsg** status) {
    return wrap(new QelBTreeFile(VekString(kName), pm, kKeyLength, kPartBytes, pageSize, nodeSize, cacheBytes),
                status);
}

QelTermListFile* QelTermListFile::open(QelPageManager* pm, long cacheBytes, int mode, VekMsg** status) {
    return wrap(new QelBTreeFile(VekString(kName), pm, cacheBytes, mode), status);
}

QelTermListFile::~QelTermListFile() { delete tree_; }

VekMsg* QelTermListFile::readBytes(uint32_t document, std::string& bytes) {
    bytes.clear();
    uint8_t key[kKeyLength], found[kKeyLength];
    uint8_t data[kPartBytes];
    partKey(document, 0, key);
    // The length goes in as the buffer's capacity and comes back as the entry's size, so it is set
    // again before each tree call.
    uint16_t dataLength = sizeof data;
    VekMsg* m = tree_->find(key, kKeyLength, data, dataLength);
    // Part 0 is found by key and the others by stepping the cursor. With the keys (7,0), (7,1) and
    // (8,0), reading document 7 joins two parts and stops at (8,0).
    for (uint16_t part = 0; !m; ++part) {
        bytes.append(reinterpret_cast<const char*>(data), dataLength);
        // The highest part number ends the loop before the 16-bit counter could wrap to 0.
        if (part == 0xFFFF) break;
        uint16_t keyLength = sizeof found;
        dataLength = sizeof data;
        m = tree_->next(found, keyLength, data, dataLength);
        if (!m && (keyLength != kKeyLength || documentOfKey(found) != document)) break;
        // The parts of a list follow one another without a gap.
        if (!m && ((found[4] << 8) | found[5]) != part + 1)
            return VekErrorArgs(kQelTermListDamaged, {decimal(static_cast<unsigned long>(document)).c_str()});
    }
    // Running off the end of the tree, or finding no part 0, is a normal end and not an error.
    if (m && !absent(m)) return m;
    vkIgnore(m);
    return nullptr;
}

VekMsg* QelTermListFile::read(uint32_t document, QelDocumentTerms& out, bool* found) {
    out.clear();
    *found = false;
    std::string bytes;
    if (VekMsg* m = readBytes(document, bytes)) return storeFailure(document, m);
    // Even an empty list encodes to four numbers, so no bytes can only mean that no list is
    // stored.
    if (bytes.empty()) return nullptr;
    *found = true;
    return decodeTermList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), document, out);
}

VekMsg* QelTermListFile::removeParts(uint32_t document, bool* found) {
    if (found) *found = false;
    uint8_t key[kKeyLength];
    // Parts are removed from 0 upwards until one is missing, which reaches them all only because a
    // list has no gaps. The counter is wider than 16 bits so that the loop can end after 0xFFFF.
    for (uint32_t part = 0; part <= 0xFFFF; ++part) {
        partKey(document, static_cast<uint16_t>(part), key);
        VekMsg* m = tree_->remove(key, kKeyLength);
        if (absent(m)) {
            vkIgnore(m);
            return nullptr;
        }
        if (m) return m;
        if (found) *found = true;
    }
    return nullptr;
}

VekMsg* QelTermListFile::write(uint32_t document, const QelDocumentTerms& terms, bool replace) {
    std::string bytes;
    encodeTermList(terms, bytes);
    return writeStored(document, bytes, replace);
}

VekMsg* QelTermListFile::writeStored(uint32_t document, const std::string& bytes, bool replace) {
    // Parts are numbered in two bytes.
    if (bytes.size() > size_t{kPartBytes} * 0x10000) {
        // The limit is 255 * 65536 = 16711680 bytes; it is tested before the old list is removed,
        // so a list that is too long leaves the stored one in place.
        const std::string most = std::to_string(size_t{kPartBytes} * 0x10000);
        return storeFailure(document, VekErrorArgs(kQelBtTooLong, {decimal(static_cast<unsigned long>(bytes.size())).c_str(),
                                                                   most.c_str(), kName}));
    }
    // The old parts go first: if the new list were shorter, its predecessor's last parts would
    // remain and be joined to it on reading.
    if (replace)
        if (VekMsg* m = removeParts(document, nullptr)) return storeFailure(document, m);
    uint8_t key[kKeyLength];
    // A string of 600 bytes becomes parts 0, 1 and 2 with 255, 255 and 90 bytes.
    for (size_t at = 0, part = 0; at < bytes.size(); at += kPartBytes, ++part) {
        partKey(document, static_cast<uint16_t>(part), key);
        const size_t n = std::min<size_t>(kPartBytes, bytes.size() - at);
        if (VekMsg* m = tree_->insert(key, kKeyLength, bytes.data() + at, static_cast<uint16_t>(n)))
            return storeFailure(document, m);
    }
    return nullptr;
}

VekMsg* QelTermListFile::remove(uint32_t document, bool* found) {
    if (VekMsg* m = removeParts(document, found)) return storeFailure(document, m);
    return nullptr;
}

VekMsg* QelTermListFile::next(uint32_t after, uint32_t* document, QelDocumentTerms& out) {
    *document = 0;
    out.clear();
    // after + 1 would wrap to 0 here and start again from the first document.
    if (after == UINT32_MAX) return nullptr;
    uint8_t key[kKeyLength], at[kKeyLength];
    partKey(after + 1, 0, key);
    uint8_t data[kPartBytes];
    uint16_t dataLength = sizeof data;
    VekMsg* m = tree_->find(key, kKeyLength, data, dataLength);
    if (absent(m)) {
        vkIgnore(m);
        // No list starts at exactly after + 1, so the entry the search left under the cursor is
        // taken as the next one. If there is none, *document stays 0.
        uint16_t keyLength = sizeof at;
        dataLength = sizeof data;
        m = tree_->current(at, keyLength, data, dataLength);
        if (absent(m) || (!m && keyLength != kKeyLength)) {
            vkIgnore(m);
            return nullptr;
        }
        if (m) return storeFailure(after + 1, m);
        // Now key names an existing entry on both paths, and the document number can be read from
        // it.
        std::memcpy(key, at, kKeyLength);
    } else if (m) {
        return storeFailure(after + 1, m);
    }
    const uint32_t d = documentOfKey(key);
    bool found = false;
    // read searches again from part 0, so a cursor entry that is a later part without its
    // beginning shows up as not found.
    if (VekMsg* r = read(d, out, &found)) return r;
    // Parts of a list without its first part.
    if (!found) return VekErrorArgs(kQelTermListDamaged, {decimal(static_cast<unsigned long>(d)).c_str()});
    *document = d;
    return nullptr;
}

// This call, ready and abort go straight to the tree, and their errors come back without the
// kQelTermListStore wrapping.
VekMsg* QelTermListFile::start(int mode, int reload) { return tree_->start(mode, reload); }

VekMsg* QelTermListFile::ready() { return tree_->ready(); }

VekMsg* QelTermListFile::abort() { return tree_->abort(); }
