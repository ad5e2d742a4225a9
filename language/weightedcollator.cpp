// Sort keys of the weighted collator: making, comparing and reading back.
#include "language/weightedcollator.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "language/langdata_errors.h"
#include "qel/deffile.h"
#include "qel/interopbuffer.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "qel/vekerror.h"
#include "foundation/vkstrings.h"

namespace {

// Turns 8-bit text into sort keys built from a weights table, compares such keys and turns them
// back into text. Without a table a key carries only the text itself. Making a key ends by writing
// three length bytes, and both comparing and reading back start from those bytes to find the
// parts. Making and reading back share scratch buffers held in the object, although both are
// const, so one object can do one conversion at a time.
constexpr long kMaxPart = 255;

// Needs n of at least 4: the separator and the three length bytes leave n - 4 bytes for the parts.
// With n = 10 and a last byte of 200, p becomes 6 and s becomes 0.
void readLengths(const unsigned char* k, long n, long& p, long& s) {
    p = k[n - 1];
    s = k[n - 2];
    // A key cut short or damaged never makes the parts reach past its end.
    if (p > n - 4) p = n - 4;
    if (s > n - 4 - p) s = n - 4 - p;
}

}  // namespace

QelWeightedKeys::QelWeightedKeys()
    : primary_(0, QelTextBuffer::kOwnedMaxsize), secondary_(0, QelTextBuffer::kOwnedMaxsize),
      view_(0, QelTextBuffer::kOwnedMaxsize) {}

QelWeightedKeys::~QelWeightedKeys() { delete table_; }

// The old table goes first, so after a failure the former weights are no longer in use. The
// table's constructor reports trouble through its argument, hence the check of r before the table
// is kept.
VekMsg* QelWeightedKeys::loadWeights(const QelTextBuffer& definition) {
    delete table_;
    table_ = nullptr;
    VekMsg* r = nullptr;
    QelCharWeightsTable* t = new (std::nothrow) QelCharWeightsTable(r);
    if (t == nullptr) return VekError(kVekErrOutOfMemory, nullptr);
    if (r) {
        delete t;
        return r;
    }
    table_ = t;
    return table_->load(definition);
}

// Gathers the whole file into one text before compiling, so a file that cannot be opened or read
// leaves the current table as it was.
VekMsg* QelWeightedKeys::loadWeightsFile(const VekString& fileName) {
    QelDefinitionFile file(fileName);
    if (VekMsg* r = file.open()) return r;
    QelTextBuffer text(0, QelTextBuffer::kOwnedMaxsize), rule;
    long ruleNumber = 0, line = 1;
    VekMsg* result = nullptr;
    while (!file.atEnd()) {
        long lines = 0;
        ++ruleNumber;
        if (VekMsg* r = file.getRule(rule, lines, '#', '\\', 0)) {
            const VekString shown(reinterpret_cast<const char*>(rule.data()), static_cast<unsigned>(rule.length()));
            result = VekErrorArgs(kLangErrRuleInFile, {decimal(ruleNumber).c_str(), decimal(line + lines).c_str(),
                                                       fileName.c_str(), shown.c_str()}, r);
            break;
        }
        // Keeps line at the first line of the next rule: after a first rule of 3 lines it is 4.
        // The error above adds the lines read so far to it.
        line += lines;
        if (rule.length() <= rule.atPos()) continue;
        // The cursor goes to the end so that the rule is appended; the newline then keeps it apart
        // from the next one.
        text.atPos(text.length());
        if ((result = text.put(rule.data() + rule.atPos(), rule.length() - rule.atPos()))) break;
        if ((result = text.put(static_cast<unsigned char>('\n')))) break;
    }
    vkIgnore(file.close());
    if (result) return result;
    text.atPos(0);
    return loadWeights(text);
}

void QelWeightedKeys::setOptions(const QelSchemaElt& options) {
    options_ = options;
    const VekString value = options.getAssocValue(schemaKeyElt(kLangKeyCompare)).string();
    const VekString keyword = schemaKey(kLangKeyCompareWeighted);
    // An empty keyword never matches; otherwise options without a value would switch the full
    // comparison on.
    fullCompare_ = !keyword.empty() && strcasecmp(value.c_str(), keyword.c_str()) == 0 ? 1 : 0;
}

VekMsg* QelWeightedKeys::toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength, long level) const {
    key.clear();
    if (text.length() <= 0) return nullptr;
    const long used = text.length() < kKeyTextLimit ? text.length() : kKeyTextLimit;
    view_.clear();
    primary_.clear();
    secondary_.clear();
    VekMsg* r = view_.put(text.data(), used);
    view_.atPos(0);
    int reversible = 1;
    if (r == nullptr && table_ != nullptr) {
        while (r == nullptr && !view_.atEnd()) r = table_->appendWeights(view_, primary_, secondary_, reversible);
    } else if (table_ == nullptr) {
        reversible = 0;
    }
    // A text that no element covers keeps its text in the key, so that two
    // such texts never share a key.
    if (primary_.length() == 0 && used > 0) reversible = 0;
    // Each part's length must fit in one byte of the key. The text part needs no check, since it
    // has at most 83 bytes.
    if (r == nullptr && (primary_.length() > kMaxPart || secondary_.length() > kMaxPart)) {
        const VekString shown(reinterpret_cast<const char*>(view_.data()), static_cast<unsigned>(used));
        r = VekErrorArgs(kLangErrSortKeyTooLong, {className(), decimal(used).c_str(), "255", shown.c_str()});
    } else if (r != nullptr) {
        const VekString shown(reinterpret_cast<const char*>(view_.data()), static_cast<unsigned>(used));
        r = VekErrorArgs(kLangErrSortKeyTooLong, {className(), decimal(used).c_str(), "255", shown.c_str()}, r);
    }
    if (r != nullptr) {
        // This single byte is shorter than a real key, so compareKeys ranks it by length alone.
        key.append(static_cast<unsigned char>(0));
        return r;
    }

    long p = primary_.length(), s = secondary_.length(), t = reversible ? 0 : used;
    // Example: a limit of 20 with p = s = 10 and no text gives room 16 and share 8, so the key has
    // 8 + 1 + 8 + 3 = 20 bytes. With a limit of 4 or less every part is empty and the key has 4
    // bytes.
    if (maxLength > 0 && p + 1 + s + t + 3 > maxLength) {
        // The parts share the room left after the separator and the length
        // bytes equally, each cut to that share.
        const long room = maxLength - 4 > 0 ? maxLength - 4 : 0;
        const long share = room / (t > 0 ? 3 : 2);
        if (p > share) p = share;
        if (s > share) s = share;
        if (t > share) t = share;
    }
    const unsigned long total = static_cast<unsigned long>(p + 1 + s + t + 3);
    if (key.dataSize(total) != total) return VekError(kVekErrOutOfMemory, nullptr);
    unsigned char* k = key.data();
    if (p > 0) std::memcpy(k, primary_.data(), static_cast<std::size_t>(p));
    // In a bytewise comparison this 0 puts a key before one whose primary part goes on with a
    // higher weight.
    k[p] = 0;
    // The secondary part keeps its length at level 1, so it stays aligned with the primary part
    // when the key is read back.
    if (level == 1 && s > 0) std::memset(k + p + 1, kNeutralSecondary, static_cast<std::size_t>(s));
    else if (s > 0) std::memcpy(k + p + 1, secondary_.data(), static_cast<std::size_t>(s));
    if (t > 0) std::memcpy(k + p + 1 + s, view_.data(), static_cast<std::size_t>(t));
    // For the text "ab" without a table the key is 0, 'a', 'b', 2, 0, 0: six bytes, with t = 2 and
    // both weight parts empty.
    k[total - 3] = static_cast<unsigned char>(t);
    k[total - 2] = static_cast<unsigned char>(s);
    k[total - 1] = static_cast<unsigned char>(p);
    return nullptr;
}

long QelWeightedKeys::compareKeys(void*, const void* a, long na, const void* b, long nb, long strength) {
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    // Keeps readLengths away from keys too short for it. The empty key ranks before a 6-byte key,
    // as 0 - 6 is negative.
    if (na < 4 || nb < 4) return na - nb;
    const unsigned char* ka = static_cast<const unsigned char*>(a);
    const unsigned char* kb = static_cast<const unsigned char*>(b);
    long pa, sa, pb, sb;
    readLengths(ka, na, pa, sa);
    readLengths(kb, nb, pb, sb);
    if (long c = vkMemCmp(ka, static_cast<unsigned long>(pa), kb, static_cast<unsigned long>(pb))) return c;
    if (strength != 2 && strength != -1) return 0;
    return vkMemCmp(ka + pa + 1, static_cast<unsigned long>(sa), kb + pb + 1, static_cast<unsigned long>(sb));
}

// Fixes the strength at -1 so that the comparison fits the five-argument function type.
long QelWeightedKeys::compareFull(void* context, const void* a, long na, const void* b, long nb) {
    return compareKeys(context, a, na, b, nb, -1);
}

QelKeyCompareFunction QelWeightedKeys::keyCompareFunction(void*& context) const {
    if (!fullCompare_) {
        context = nullptr;
        return nullptr;
    }
    // The cast only meets the function type; compareKeys ignores its context and changes nothing
    // through it.
    context = const_cast<QelWeightedKeys*>(this);
    return &compareFull;
}

QelStrengthCompareFunction QelWeightedKeys::strengthCompareFunction(void*& context) const {
    context = const_cast<QelWeightedKeys*>(this);
    return &compareKeys;
}

// A stored text wins over the weights; only with t = 0 are the elements looked up in the table. A
// key under 4 bytes, or one without text when no table is loaded, gives an empty text and no
// error.
VekMsg* QelWeightedKeys::fromSortable(const QelBuffer& key, QelTextBuffer& text) const {
    text.clear();
    const long n = static_cast<long>(key.dataSize());
    if (n < 4) return nullptr;
    const unsigned char* k = key.data();
    long p, s;
    readLengths(k, n, p, s);
    long t = k[n - 3];
    if (t > n - 3 - (p + 1 + s)) t = n - 3 - (p + 1 + s) < 0 ? 0 : n - 3 - (p + 1 + s);
    if (t > 0) {
        VekMsg* r = text.put(k + p + 1 + s, t);
        text.atPos(0);
        return r;
    }
    if (table_ == nullptr) return nullptr;
    primary_.clear();
    secondary_.clear();
    if (VekMsg* r = primary_.put(k, p)) return r;
    if (VekMsg* r = secondary_.put(k + p + 1, s)) return r;
    primary_.atPos(0);
    secondary_.atPos(0);
    while (!primary_.atEnd()) {
        const long at = primary_.atPos();
        const QelCharWeightsEntry* e = table_->elementForWeights(primary_, secondary_);
        // Weights that match no element, such as those cut off by a length limit, end the walk,
        // and the text found so far is kept as the result.
        if (e == nullptr) break;
        if (VekMsg* r = text.put(e->key.data(), static_cast<long>(e->key.size()))) {
            text.atPos(0);
            return r;
        }
        // The next position counts from the saved one, so it does not depend on where the lookup
        // left the cursors. Both parts move by the primary size because they are aligned; the
        // secondary cursor stops at its end if that part is shorter.
        const long next = at + static_cast<long>(e->primary.size());
        primary_.atPos(next);
        secondary_.atPos(next < secondary_.length() ? next : secondary_.length());
    }
    text.atPos(0);
    return nullptr;
}

std::size_t QelWeightedKeys::storageSize() const {
    return options_.storageSize() + (table_ ? table_->storageSize() : 0);
}

VekMsg* QelWeightedKeys::storeOn(QelInteropBuffer& b) const {
    if (VekMsg* r = options_.storeTo(b)) return r;
    return table_ ? table_->storeOn(b) : nullptr;
}

// The options are read before the old table is deleted, so a failure there changes nothing. If the
// table fails, the object has no table and keeps its old options.
VekMsg* QelWeightedKeys::restoreFrom(QelInteropBuffer& b, int withOptions) {
    QelSchemaElt options;
    if (withOptions)
        if (VekMsg* r = options.restoreFrom(b)) return r;
    delete table_;
    table_ = nullptr;
    VekMsg* r = nullptr;
    QelCharWeightsTable* t = new (std::nothrow) QelCharWeightsTable(r);
    if (t == nullptr) return VekError(kVekErrOutOfMemory, nullptr);
    if (r == nullptr) r = t->restoreFrom(b);
    if (r != nullptr) {
        delete t;
        return r;
    }
    table_ = t;
    // Going through setOptions also derives the full-compare flag again, which is not stored by
    // itself.
    setOptions(options);
    return nullptr;
}
