// The collation weights table: compiling, lookups and the stored form.
#include "language/charweights.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "language/langdata_errors.h"
#include "qel/interopbuffer.h"
#include "qel/vekerror.h"

namespace {

[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Tokens are cut at blanks alone and quotes carry no meaning here, so a quoted token cannot
// contain a blank. Runs of blanks yield no empty tokens, and a line of blanks gives an empty list,
// which compile skips.
std::vector<std::string> splitTokens(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !isBlank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// False when nothing is left to test from the given index, so a prefix without digits is not taken
// for a number. The bytes go to the test as unsigned char because isdigit and isxdigit are
// undefined for negative values.
bool allOf(const std::string& s, std::size_t from, int (*test)(int)) {
    if (from >= s.size()) return false;
    for (std::size_t i = from; i < s.size(); ++i)
        if (!test(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

int isOctalDigit(int c) { return c >= '0' && c <= '7'; }

// The value of digits in a base, held at a bound past 255 so that long
// digit strings cannot overflow.
long digitsValue(const std::string& s, std::size_t from, int base) {
    long v = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        const int d = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        v = v * base + d;
        // Holding v here on each round keeps the next step small: 0xFFFFFF * 16 + 15 is 268435455,
        // which fits a 32-bit long. The held value is still above 255, so parseToken refuses it.
        if (v > 0xFFFFFF) v = 0xFFFFFF;
    }
    return v;
}

// The bytes a token stands for.
[[nodiscard]] VekMsg* parseToken(const std::string& t, std::string& bytes) {
    // The forms are tried in this order, and the number forms win over plain text: 12 is the
    // single byte 12, while '12' in quotes is the two digit characters. O17 is byte 15, but Oe
    // fails the octal test and falls through to its own two bytes.
    long value = -1;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && allOf(t, 2, isxdigit)) {
        value = digitsValue(t, 2, 16);
    } else if (t.size() > 1 && (t[0] == 'O' || t[0] == 'o') && allOf(t, 1, isOctalDigit)) {
        value = digitsValue(t, 1, 8);
    } else if (allOf(t, 0, isdigit)) {
        value = digitsValue(t, 0, 10);
    } else if (t.size() >= 3 && (t[0] == '\'' || t[0] == '"') && t.back() == t[0]) {
        bytes = t.substr(1, t.size() - 2);
        return nullptr;
    } else {
        bytes = t;
        return nullptr;
    }
    // Only the three number forms get this far. 255 is accepted and 256 refused; a number that ran
    // into the bound of digitsValue is reported as 16777215, not as written.
    if (value > 255) return VekErrorArgs(kLangErrWeightOutOfRange, {decimal(value).c_str()});
    bytes.assign(1, static_cast<char>(value));
    return nullptr;
}

// Primary weights first, then secondary; a shorter string before a longer
// one it begins.
bool weightsLess(const QelCharWeightsEntry* a, const QelCharWeightsEntry* b) {
    // std::string compares its bytes as unsigned, so weights from 128 up sort after the lower
    // ones. That agrees with the bucket numbers of byWeights_, which also come from unsigned
    // bytes.
    if (a->primary != b->primary) return a->primary < b->primary;
    return a->secondary < b->secondary;
}

// Compares as unsigned bytes: where char is signed, a stored 0xE0 would read as -32 and not equal
// the buffer's 224. An empty s matches at any position up to the end of t.
bool startsWithAt(const QelTextBuffer& t, long pos, const std::string& s) {
    if (t.length() - pos < static_cast<long>(s.size())) return false;
    return std::equal(s.begin(), s.end(), t.data() + pos,
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace

QelCharWeightsTable::QelCharWeightsTable(VekMsg*& result) { result = nullptr; }

QelCharWeightsTable::~QelCharWeightsTable() = default;

// Both indexes hold plain pointers to elements that entries_ owns, so they are emptied together
// with it. Pointers handed out earlier, such as those in an iterator's order, are no longer valid
// afterwards.
void QelCharWeightsTable::clear() {
    for (auto& b : byText_) b.clear();
    for (auto& b : byWeights_) b.clear();
    entries_.clear();
}

// Files the element under its first key byte only; byWeights_ and the reversible flag are not
// brought up to date until rebuildWeightIndex runs. Null means memory ran out. Repeated keys are
// not refused: both elements stay, and a text lookup finds the earlier one.
QelCharWeightsEntry* QelCharWeightsTable::addEntry(std::string key, std::string primary, std::string secondary) {
    try {
        auto e = std::make_unique<QelCharWeightsEntry>();
        e->key = std::move(key);
        e->primary = std::move(primary);
        e->secondary = std::move(secondary);
        QelCharWeightsEntry* raw = e.get();
        if (!raw->key.empty()) byText_[static_cast<unsigned char>(raw->key[0])].push_back(raw);
        entries_.push_back(std::move(e));
        return raw;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

VekMsg* QelCharWeightsTable::load(const QelTextBuffer& definition) {
    clear();
    VekMsg* r = compile(definition);
    // Runs even when compile failed, so that the elements made before the error can also be found
    // by their weights. The error is only wrapped and returned afterwards.
    rebuildWeightIndex();
    if (r) return VekErrorArgs(kLangErrWeightsCompile, {className()}, r);
    return nullptr;
}

// Works in two passes: the weight lines are turned into elements at once, while the expansions are
// set aside until all of those exist. An expansion may therefore name elements from lines below
// it, but another expansion only if that one comes earlier.
VekMsg* QelCharWeightsTable::compile(const QelTextBuffer& definition) {
    // Lines end at newlines not preceded by a backslash.
    std::vector<std::string> lines;
    std::string line;
    const unsigned char* p = definition.data();
    for (long i = 0; i < definition.length(); ++i) {
        const char c = static_cast<char>(p[i]);
        if (c == '\n' && !(i > 0 && p[i - 1] == '\\')) {
            lines.push_back(line);
            line.clear();
        } else if (c == '\n') {
            // The last character of the line is the backslash itself, so it becomes a blank and
            // the newline is dropped. An "a" with a backslash at the line end and "A" on the next
            // line thus give the two tokens a and A of one rule.
            line.back() = ' ';  // an escaped line end joins the lines
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);

    std::vector<std::vector<std::string>> expansions;
    unsigned weightLines = 0;
    for (const std::string& l : lines) {
        std::vector<std::string> tokens = splitTokens(l);
        if (tokens.empty()) continue;
        // Only a separate "=" token with something on both sides makes an expansion. A line that
        // begins or ends with "=" is a weight line, which is how the equals sign can be given
        // weights of its own.
        auto eq = std::find(tokens.begin(), tokens.end(), "=");
        if (eq != tokens.end() && eq != tokens.begin() && eq + 1 != tokens.end()) {
            expansions.push_back(std::move(tokens));
            continue;
        }
        // Tested before the line takes its weight, so the last one accepted gets 11 + 243 = 254.
        // Empty lines and expansions do not count towards the limit.
        if (weightLines >= kMaxWeightLines) return VekErrorArgs(kLangErrTooManyWeightLines, {className()});
        const unsigned w = kFirstWeight + weightLines++;
        unsigned char secondary = kFirstWeight;
        for (const std::string& t : tokens) {
            std::string key;
            if (VekMsg* e = parseToken(t, key)) {
                std::string shown = l;
                return VekErrorArgs(kLangErrWeightLine, {className(), decimal(w + 1).c_str(), shown.c_str()}, e);
            }
            std::string sec = secondary != 0 ? std::string(1, static_cast<char>(secondary)) : std::string();
            ++secondary;
            if (!addEntry(std::move(key), std::string(1, static_cast<char>(w)), std::move(sec)))
                return outOfMemory();
        }
    }

    for (const std::vector<std::string>& tokens : expansions) {
        std::string shown;
        for (const std::string& t : tokens) shown += (shown.empty() ? "" : " ") + t;
        auto eq = std::find(tokens.begin(), tokens.end(), "=");
        if (eq == tokens.begin()) return VekErrorArgs(kLangErrExpansionNoSequence, {className(), shown.c_str()});
        if (eq + 1 == tokens.end()) return VekErrorArgs(kLangErrExpansionForm, {className(), shown.c_str()});
        // The bytes of all tokens before "=" are strung together into one key, so "a e = a e"
        // defines the same key as "ae = a e".
        std::string sequence;
        for (auto it = tokens.begin(); it != eq; ++it) {
            std::string bytes;
            if (VekMsg* e = parseToken(*it, bytes)) return e;
            sequence += bytes;
        }
        // Each secondary weight has to stand at the index of the primary weight it belongs to.
        // With the lines "a A" and "e E", the rule "ae = A e" collects primary 11 12 and secondary
        // 12 11.
        std::string primary, secondary;
        for (auto it = eq + 1; it != tokens.end(); ++it) {
            std::string bytes;
            if (VekMsg* e = parseToken(*it, bytes)) return e;
            QelTextBuffer probe(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<long>(bytes.size()), QelTextBuffer::kOwnedMaxsize);
            const QelCharWeightsEntry* el = elementForText(probe);
            // Each token on the right must be exactly one element. If only a and e are defined,
            // the token ae matches a and leaves the cursor at 1 of 2, which is refused like an
            // unknown token.
            if (el == nullptr || probe.atPos() != probe.length())
                return VekErrorArgs(kLangErrExpansionUndefined, {className(), it->c_str()});
            if (!el->secondary.empty()) {
                // Fills with zeros for earlier elements that had no secondary weights, before this
                // element's own are added. It has to come before primary grows, since the old
                // length of primary is where this element starts.
                secondary.resize(primary.size(), '\0');
                secondary += el->secondary;
            }
            primary += el->primary;
        }
        if (!secondary.empty() && secondary.size() < primary.size()) secondary.resize(primary.size(), '\0');
        // A secondary string of nothing but filler is stored as none, the form the lookups test
        // with empty().
        if (std::all_of(secondary.begin(), secondary.end(), [](char c) { return c == 0; })) secondary.clear();
        if (!addEntry(std::move(sequence), std::move(primary), std::move(secondary))) return outOfMemory();
    }
    return nullptr;
}

// Must follow each change to the elements, since lookups by weight and weightOrder read only what
// is built here. Elements without primary weights are left out.
void QelCharWeightsTable::rebuildWeightIndex() {
    for (auto& b : byWeights_) b.clear();
    for (auto& bucket : byText_)
        for (QelCharWeightsEntry* e : bucket)
            if (!e->primary.empty()) byWeights_[static_cast<unsigned char>(e->primary[0])].push_back(e);
    // The stable sort keeps elements of equal weights in text index order, by first key byte and
    // then by definition. After "b = a" both have the same weights, a comes first, and so only a
    // is reversible.
    for (auto& b : byWeights_) std::stable_sort(b.begin(), b.end(), weightsLess);
    // Starts only when all the weight buckets are sorted, because elementForWeights takes the
    // earlier element on a tie. An expansion such as "ae = a e" comes out as not reversible: the
    // lookup prefers the shortest primary weights and finds a.
    for (auto& bucket : byText_) {
        for (QelCharWeightsEntry* e : bucket) {
            QelTextBuffer p(reinterpret_cast<const unsigned char*>(e->primary.data()),
                            static_cast<long>(e->primary.size()), QelTextBuffer::kOwnedMaxsize);
            QelTextBuffer s(reinterpret_cast<const unsigned char*>(e->secondary.data()),
                            static_cast<long>(e->secondary.size()), QelTextBuffer::kOwnedMaxsize);
            e->reversible = elementForWeights(p, s) == e ? 1 : 0;
        }
    }
}

// When nothing matches, the result is null and the cursor stays where it was, so the caller has to
// move on by itself, as appendWeights does.
const QelCharWeightsEntry* QelCharWeightsTable::elementForText(QelTextBuffer& text, int prefixes) const {
    const long pos = text.atPos();
    const long left = text.length() - pos;
    if (left <= 0) return nullptr;
    const std::vector<QelCharWeightsEntry*>& bucket = byText_[text.data()[pos]];
    const QelCharWeightsEntry* best = nullptr;
    std::size_t bestLength = 0;
    for (const QelCharWeightsEntry* e : bucket) {
        std::size_t n = e->key.size();
        if (n > static_cast<std::size_t>(left)) {
            if (!prefixes) continue;
            // Cuts the comparison to the bytes left, so with prefixes the text "c" matches the key
            // "ch" with length 1. A key "c" ties with it, and the one defined first is returned.
            n = static_cast<std::size_t>(left);
        }
        if (!std::equal(e->key.begin(), e->key.begin() + static_cast<std::ptrdiff_t>(n), text.data() + pos,
                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
            continue;
        if (best == nullptr || n > bestLength) {
            best = e;
            bestLength = n;
        }
    }
    // A key matched only by its beginning is longer than the rest of the text; the smaller of the
    // two keeps the cursor from passing the end.
    if (best) text.atPos(pos + std::min<long>(static_cast<long>(best->key.size()), left));
    return best;
}

const QelCharWeightsEntry* QelCharWeightsTable::elementForWeights(QelTextBuffer& primary,
                                                                 QelTextBuffer& secondary) const {
    const long pp = primary.atPos();
    if (primary.length() - pp <= 0) return nullptr;
    const long sp = secondary.atPos();
    // With secondary weights left, an element must match them or have none of its own. Once they
    // are used up, only elements without secondary weights qualify.
    const bool secondaryLeft = secondary.length() - sp > 0;
    const QelCharWeightsEntry* best = nullptr;
    for (const QelCharWeightsEntry* e : byWeights_[primary.data()[pp]]) {
        if (!startsWithAt(primary, pp, e->primary)) continue;
        if (secondaryLeft) {
            if (!e->secondary.empty() && !startsWithAt(secondary, sp, e->secondary)) continue;
        } else if (!e->secondary.empty()) {
            continue;
        }
        if (best == nullptr || e->primary.size() < best->primary.size()) best = e;
    }
    if (best) {
        primary.atPos(pp + static_cast<long>(best->primary.size()));
        if (secondary.length() > 0) secondary.atPos(sp + static_cast<long>(best->secondary.size()));
    }
    return best;
}

VekMsg* QelCharWeightsTable::appendWeights(QelTextBuffer& text, QelTextBuffer& primary, QelTextBuffer& secondary,
                                           int& reversible) const {
    const QelCharWeightsEntry* e = elementForText(text);
    // Steps over one byte at a time until an element begins. If the text ends first, nothing is
    // appended and the call still succeeds, with reversible cleared if bytes were skipped.
    while (e == nullptr && !text.atEnd()) {
        reversible = 0;
        text.atPos(text.atPos() + 1);
        e = elementForText(text);
    }
    if (e == nullptr) return nullptr;
    // Only ever clears the flag, so a caller going through a whole text sets it to 1 beforehand
    // and finds it still 1 only if each element found was reversible and no byte was skipped.
    reversible &= e->reversible;
    // The length before this element's weights are added is the index where they start; the
    // secondary weights are lined up with it below.
    const long before = primary.length();
    primary.atPos(before);
    if (VekMsg* r = primary.put(e->primary.data(), static_cast<long>(e->primary.size()))) return r;
    secondary.atPos(secondary.length());
    if (!e->secondary.empty()) {
        // The element's secondary weights start where its primary weights
        // do (for a one-byte primary: one less than the primary length).
        if (secondary.length() == 0 && before > 0)
            if (VekMsg* r = secondary.fillCharacters(before, static_cast<unsigned char>(0))) return r;
        // The fill may have lengthened the buffer, so the cursor is set to its end again before
        // the weights are put.
        secondary.atPos(secondary.length());
        if (VekMsg* r = secondary.put(e->secondary.data(), static_cast<long>(e->secondary.size()))) return r;
    } else if (secondary.length() > 0 && secondary.length() < primary.length()) {
        // An element without secondary weights gets zeros in their place: with primary at length 2
        // and secondary at 1, one zero is added. While no secondary weight has appeared, the
        // buffer stays empty and the zeros are made up for at the first one.
        if (VekMsg* r = secondary.fillCharacters(primary.length() - secondary.length(), static_cast<unsigned char>(0)))
            return r;
    }
    return nullptr;
}

// Joining the buckets from 0 to 255 gives the complete order, since the bucket number is the first
// primary byte and each bucket is sorted. Elements without primary weights are missing, so the
// list can be shorter than entryCount().
std::vector<const QelCharWeightsEntry*> QelCharWeightsTable::weightOrder() const {
    std::vector<const QelCharWeightsEntry*> out;
    for (const auto& b : byWeights_) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Has to follow the same branches as storeOn. An empty table takes 4 + 1024 = 1028 bytes, and an
// element with one byte each of key, primary and secondary adds 15.
std::size_t QelCharWeightsTable::storageSize() const {
    std::size_t n = 4 + 256 * 4;
    for (const auto& bucket : byText_)
        for (const QelCharWeightsEntry* e : bucket) {
            n += 4 + e->key.size();
            if (e->key.empty()) continue;
            n += 4 + e->primary.size();
            if (e->primary.empty()) continue;
            n += 4 + e->secondary.size();
        }
    return n;
}

// Writes the text index bucket by bucket in definition order, which restoreFrom keeps, so ties
// between equal keys are settled the same way afterwards. After a zero length the remaining fields
// of an entry are left out, and the reader must stop at the same points.
VekMsg* QelCharWeightsTable::storeOn(QelInteropBuffer& b) const {
    Put(b, uint32_t{256});
    for (const auto& bucket : byText_) {
        Put(b, static_cast<uint32_t>(bucket.size()));
        for (const QelCharWeightsEntry* e : bucket) {
            Put(b, static_cast<uint32_t>(e->key.size()));
            if (e->key.empty()) continue;
            Put(b, e->key.data(), e->key.size());
            Put(b, static_cast<uint32_t>(e->primary.size()));
            if (e->primary.empty()) continue;
            Put(b, e->primary.data(), e->primary.size());
            Put(b, static_cast<uint32_t>(e->secondary.size()));
            if (!e->secondary.empty()) Put(b, e->secondary.data(), e->secondary.size());
        }
    }
    return nullptr;
}

VekMsg* QelCharWeightsTable::restoreFrom(QelInteropBuffer& b) {
    clear();
    auto readBytes = [&b](std::string& s) {
        uint32_t n = 0;
        Get(b, n);
        // The length is checked against the buffer before the string is resized, so a damaged
        // length does not lead to a huge allocation.
        if (!b.isOk() || !b.fits(n)) return false;
        s.resize(n);
        if (n > 0) Get(b, s.data(), n);
        return b.isOk() != 0;
    };
    uint32_t buckets = 0;
    Get(b, buckets);
    if (!b.isOk()) return VekError(kLangErrStoredFormShort, nullptr);
    for (int bucket = 0; bucket < 256; ++bucket) {
        uint32_t n = 0;
        Get(b, n);
        if (!b.isOk()) {
            clear();
            return VekError(kLangErrStoredFormShort, nullptr);
        }
        for (uint32_t i = 0; i < n; ++i) {
            std::string key, primary, secondary;
            bool ok = readBytes(key);
            if (ok && !key.empty()) ok = readBytes(primary);
            if (ok && !key.empty() && !primary.empty()) ok = readBytes(secondary);
            // A key must begin with the byte of its bucket, because addEntry files by the key and
            // would otherwise put it elsewhere. Unlike load, a failure here leaves the table empty
            // and not partly filled.
            if (!ok || (!key.empty() && static_cast<unsigned char>(key[0]) != bucket)) {
                clear();
                return VekError(kLangErrStoredFormShort, nullptr);
            }
            if (!addEntry(std::move(key), std::move(primary), std::move(secondary))) {
                clear();
                return outOfMemory();
            }
        }
    }
    rebuildWeightIndex();
    return nullptr;
}

// ---- QelCharWeightsIterator --------------------------------------------------

QelCharWeightsIterator::QelCharWeightsIterator(VekMsg*& err, const QelCharWeightsTable& table)
    : QelCollatorIterator(err), table_(table), order_(table.weightOrder()) {
    // order_ is taken once, at construction, and points to elements the table owns. The table must
    // outlive the iterator and must not be loaded or restored while it is in use.
    err = nullptr;
}

long QelCharWeightsIterator::levels(long n) {
    levels_ = n == 1 ? 1 : 2;
    // A change to level 1 in the middle of a group moves back to its first element. The end
    // position is left alone, as groupStart would read past the list there.
    if (levels_ == 1 && position_ < length()) position_ = groupStart(position_);
    return levels_;
}

// Needs p below length(). Reading primary[0] is allowed because the weight index holds only
// elements with at least one primary weight.
long QelCharWeightsIterator::groupStart(long p) const {
    const char first = order_[static_cast<std::size_t>(p)]->primary[0];
    while (p > 0 && order_[static_cast<std::size_t>(p - 1)]->primary[0] == first) --p;
    return p;
}

// With the lines "a A" and "e E" the order is a A e E: from 0, one group on is 2, two are 4, the
// end, and three give -1. Backwards, looking at p - 1 finds the group before, so one step back
// from 4 is 2.
long QelCharWeightsIterator::moveGroups(long from, long n) const {
    long p = from;
    for (; n > 0; --n) {
        if (p >= length()) return -1;
        const char first = order_[static_cast<std::size_t>(p)]->primary[0];
        while (p < length() && order_[static_cast<std::size_t>(p)]->primary[0] == first) ++p;
    }
    for (; n < 0; ++n) {
        if (p <= 0) return -1;
        p = groupStart(p - 1);
    }
    return p;
}

int QelCharWeightsIterator::find(const QelTextBuffer& text) {
    if (text.length() - text.atPos() <= 0) {
        toFirst();
        return 1;
    }
    // The search runs on a buffer of its own, so the caller's cursor does not move.
    QelTextBuffer probe(text.data() + text.atPos(), text.length() - text.atPos(), QelTextBuffer::kOwnedMaxsize);
    const QelCharWeightsEntry* e = table_.elementForText(probe, 1);
    if (e == nullptr || probe.atPos() < probe.length()) {
        toEnd();
        return 0;
    }
    for (std::size_t i = 0; i < order_.size(); ++i) {
        // Compares pointers, not weights, since several elements can have the same weights.
        if (order_[i] == e) {
            position_ = levels_ == 1 ? groupStart(static_cast<long>(i)) : static_cast<long>(i);
            return 1;
        }
    }
    toEnd();  // an element without weights is not in the order
    return 0;
}

VekMsg* QelCharWeightsIterator::fetch(QelTextBuffer& out) const {
    out.clear();
    if (atEnd()) return nullptr;
    const std::string& key = order_[static_cast<std::size_t>(position_)]->key;
    VekMsg* m = out.put(key.data(), static_cast<long>(key.size()));
    // The cursor goes back to 0 so that a reader of out starts at the first byte of the key.
    out.atPos(0);
    return m;
}

// Moves on only after a successful fetch. At the end the step is refused and its result ignored,
// so further calls keep giving an empty text.
VekMsg* QelCharWeightsIterator::get(QelTextBuffer& out) {
    if (VekMsg* m = fetch(out)) return m;
    (void)(*this += 1);
    return nullptr;
}

// A move happens in full or not at all: if it would leave the range, the result is 0 and the
// position is unchanged. Landing exactly on length() is allowed and means the end.
int QelCharWeightsIterator::operator+=(long n) {
    if (n == 0) return 1;
    long p;
    if (levels_ == 1) {
        p = moveGroups(position_, n);
    } else {
        p = position_ + n;
        if (p < 0 || p > length()) p = -1;
    }
    if (p < 0) return 0;
    position_ = p;
    return 1;
}

int QelCharWeightsIterator::operator-=(long n) { return *this += -n; }

// At level 2 a position outside 0 to length() is refused with 0 and the iterator stays where it
// is.
int QelCharWeightsIterator::atPos(long p) {
    if (p == position_) return 1;
    return p > position_ ? (*this += p - position_) : (*this -= position_ - p);
}
