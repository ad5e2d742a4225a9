// Character-class names and the byte-to-class map.
#include "language/charclass.h"

#include <cstring>
#include <new>

#include "language/langdata_errors.h"
#include "qel/deffile.h"
#include "qel/interopbuffer.h"
#include "qel/stringtransducer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

namespace {

// Keeps a list of class names, where a name's position is its code, and a 256-entry table that
// gives each byte a class code. The names start with four built-in ones at codes 0 to 3, and
// further names come from a definition file, a schema list or a stored form, all through insert().
// The mapper's rules refer to classes by name and are resolved with code(), so the names must be
// loaded before the mapper's load() runs. In a definition file the end class name closes the name
// list, and a negative number closes the byte map.
constexpr unsigned long kGrowth = 64;

// The rule a definition-file read left in the buffer: from its cursor to the
// first NUL or the end.
VekString ruleText(const QelTextBuffer& rule) {
    const unsigned char* p = rule.data();
    long from = rule.atPos(), to = from;
    while (p && to < rule.length() && p[to] != 0) ++to;
    return p ? VekString(reinterpret_cast<const char*>(p) + from, static_cast<unsigned>(to - from))
             : VekString();
}

bool isRuleDelimiter(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Splits at blanks, tabs and newlines.
std::vector<VekString> splitTokens(const VekString& s) {
    std::vector<VekString> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isRuleDelimiter(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !isRuleDelimiter(s[j])) ++j;
        // The token is empty only when trailing delimiters ran to the end of the string, so "65
        // letter " gives just "65" and "letter".
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

VekString charClassBuiltinName(unsigned code) {
    // The position in this array is the class code, so the order must stay in step with the
    // built-in codes. Codes from 4 up have no built-in name and give an empty string.
    static const long kMessages[4] = {kLangClassNameAny, kLangClassNameEnd, kLangClassNameDefault,
                                      kLangClassNameEndOfText};
    return code < 4 ? VekResultString(kMessages[code]) : VekString();
}

// ---- QelCharClassNames -------------------------------------------------------

QelCharClassNames::QelCharClassNames(VekMsg*& result, unsigned long capacity) : names_(capacity) {
    result = nullptr;
    for (unsigned c = 0; c < 4 && result == nullptr; ++c) result = insert(c, charClassBuiltinName(c));
}

QelCharClassNames& QelCharClassNames::operator=(const QelCharClassNames& other) {
    if (this == &other) return *this;
    // The copy is made before clear(), so running out of memory at this point leaves the target as
    // it was.
    std::vector<VekString> copy(other.names_.begin(), other.names_.begin() + other.entries_);
    clear();
    for (unsigned long i = 0; i < copy.size(); ++i) {
        if (i < names_.size()) names_[i] = copy[i];
        else names_.push_back(copy[i]);
    }
    entries_ = copy.size();
    return *this;
}

// Codes that were skipped hold empty names, so searching for an empty name can return such a gap.
// Otherwise -1 means not found.
long QelCharClassNames::code(const VekString& name) const {
    for (unsigned long i = 0; i < entries_; ++i)
        if (names_[i] == name) return static_cast<long>(i);
    return -1;
}

// The slots are emptied but kept, so later inserts can reuse them without allocating.
void QelCharClassNames::clear() {
    for (unsigned long i = 0; i < entries_; ++i) names_[i].clear();
    entries_ = 0;
}

// Keeps the pairing one to one: a name has one code and a code has one name. Inserting a name that
// is already held is an error even when the code is the same.
VekMsg* QelCharClassNames::insert(unsigned long code, const VekString& name) {
    const long held = this->code(name);
    if (held >= 0)
        return VekErrorArgs(kLangErrNameAtOtherCode, {className(), name.c_str(), decimal(code).c_str(),
                                                      decimal(held).c_str()});
    if (code >= entries_) {
        try {
            // Grows by at least kGrowth beyond the codes in use. With 4 slots all in use, code 4
            // gives 68 slots, while code 100 gives 101.
            if (code >= names_.size()) names_.resize(code + 1 > entries_ + kGrowth ? code + 1 : entries_ + kGrowth);
        } catch (const std::bad_alloc&) {
            return VekError(kVekErrOutOfMemory, nullptr);
        }
        // Raised only after the resize worked, so a failed allocation leaves the count unchanged.
        // With 4 entries, code 10 makes the count 11 and leaves codes 4 to 9 empty.
        entries_ = code + 1;
    }
    // An empty name marks a free code, which is how a gap left by an earlier insert can still be
    // filled.
    if (names_[code].empty()) {
        names_[code] = name;
        return nullptr;
    }
    return VekErrorArgs(kLangErrCodeTaken, {className(), decimal(code).c_str(), name.c_str(),
                                            names_[code].c_str()});
}

VekMsg* QelCharClassNames::load(QelDefinitionFile& file) {
    // The end name is taken from this object when it has one, and from the built-in messages
    // otherwise, for instance after clear().
    const VekString end = entries_ > kCharClassEnd ? names_[kCharClassEnd] : charClassBuiltinName(1);
    // Numbering starts at the same code on each call, so a second file loaded over names from a
    // first one runs into codes already taken.
    unsigned long next = kCharClassFirstUser;
    QelTextBuffer rule;
    while (!file.atEnd()) {
        long lines = 0;
        if (VekMsg* r = file.getRule(rule, lines, '#', '\\', 0)) return r;
        const VekString name = ruleText(rule);
        if (name.empty()) continue;
        if (name == end) return nullptr;
        // Tested before insert() so that a repeated name gets its own error instead of the one
        // about codes.
        if (isContained(name)) return VekErrorArgs(kLangErrDuplicateClassName, {className(), name.c_str()});
        if (VekMsg* r = insert(next++, name)) return r;
    }
    return nullptr;
}

VekMsg* QelCharClassNames::load(const QelSchemaElt& list) {
    QelSchemaEltIterator it(list);
    for (QelSchemaElt e = it.next(); !e.isNil(); e = it.next()) {
        const VekString name = e.string();
        if (isContained(name)) return VekErrorArgs(kLangErrDuplicateClassName, {className(), name.c_str()});
        // Appends after the last code in use; entries_ is read afresh each time and grows with
        // each insert. Unlike the file form, this can therefore add to names loaded earlier.
        if (VekMsg* r = insert(entries_, name)) return r;
    }
    return nullptr;
}

QelSchemaElt QelCharClassNames::nameDictionary() const {
    if (entries_ == 0) return QelSchemaElt();
    QelSchemaElt d = QelSchemaElt::Create(QelSchEltAssoc);
    for (unsigned long i = 0; i < entries_; ++i)
        vkIgnore(d.putAssoc(QelSchemaElt(names_[i]), QelSchemaElt(static_cast<int32_t>(i))));
    return d;
}

QelSchemaElt QelCharClassNames::codeDictionary() const {
    if (entries_ == 0) return QelSchemaElt();
    QelSchemaElt d = QelSchemaElt::Create(QelSchEltAssoc);
    for (unsigned long i = 0; i < entries_; ++i)
        vkIgnore(d.putAssoc(QelSchemaElt(static_cast<int32_t>(i)), QelSchemaElt(names_[i])));
    return d;
}

std::size_t QelCharClassNames::storageSize() const {
    // The 4 bytes are the count that storeOn() writes first; the two methods must change together.
    std::size_t n = 4;
    for (unsigned long i = 0; i < entries_; ++i) n += StoredSizeOf(names_[i]);
    return n;
}

VekMsg* QelCharClassNames::storeOn(QelInteropBuffer& b) const {
    Put(b, static_cast<uint32_t>(entries_));
    // Codes are not written, because restoreFrom() gets them back from the order. Gaps must
    // therefore be written too, as empty names.
    for (unsigned long i = 0; i < entries_; ++i) Put(b, names_[i]);
    return nullptr;
}

// Inserts from code 0 without clearing first, so the target must be empty; names already there
// would collide. An error part way keeps the names restored before it.
VekMsg* QelCharClassNames::restoreFrom(QelInteropBuffer& b) {
    uint32_t n = 0;
    Get(b, n);
    if (!b.isOk()) return VekError(kLangErrStoredFormShort, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        // The count comes from the buffer, so each round checks that data is left, and a count
        // larger than the data ends in an error.
        if (!b.fits(1)) return VekError(kLangErrStoredFormShort, nullptr);
        VekString name;
        Get(b, name);
        if (!b.isOk()) return VekError(kLangErrStoredFormShort, nullptr);
        if (VekMsg* r = insert(i, name)) return r;
    }
    return nullptr;
}

void QelCharClassNames::debugDump(QelTextBuffer& out, int) const {
    for (unsigned long i = 0; i < entries_; ++i) {
        out << decimal(i) << '\t' << names_[i];
        out << static_cast<unsigned char>(10);
    }
}

// ---- QelCharClassMapper ------------------------------------------------------

QelCharClassMapper::QelCharClassMapper(VekMsg*& result) {
    result = nullptr;
    table_ = new (std::nothrow) unsigned char[256];
    if (table_ == nullptr) {
        result = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    std::memset(table_, kCharClassDefault, 256);
    // Byte 0 gets its own class, so a terminating NUL is told apart from ordinary bytes that no
    // rule mentions.
    table_[0] = kCharClassEndOfText;
}

QelCharClassMapper::~QelCharClassMapper() { delete[] table_; }

QelCharClassMapper& QelCharClassMapper::operator=(const QelCharClassMapper& other) {
    if (this == &other) return *this;
    // Copying from a mapper without a table, such as after releaseMap(), drops this one's table as
    // well.
    if (other.table_ == nullptr) {
        delete[] table_;
        table_ = nullptr;
        return *this;
    }
    if (table_ == nullptr) table_ = new (std::nothrow) unsigned char[256];
    if (table_ != nullptr) std::memcpy(table_, other.table_, 256);
    return *this;
}

// The caller takes over the 256 bytes and must free them with delete[]. Rules put afterwards are
// still checked but stored nowhere.
const unsigned char* QelCharClassMapper::releaseMap() {
    const unsigned char* t = table_;
    table_ = nullptr;
    return t;
}

// Rules take effect one by one, so an error leaves the entries set by earlier rules in place.
VekMsg* QelCharClassMapper::load(QelDefinitionFile& file, const QelCharClassNames& names) {
    QelTextBuffer rule;
    while (!file.atEnd()) {
        long lines = 0;
        if (VekMsg* r = file.getRule(rule, lines, '#', '\\', 0)) return r;
        const VekString text = ruleText(rule);
        if (text.empty()) continue;
        int end = 0;
        if (VekMsg* r = putRule(text, names, end)) return r;
        if (end) return nullptr;
    }
    return nullptr;
}

VekMsg* QelCharClassMapper::putRule(const VekString& rule, const QelCharClassNames& names, int& end) {
    std::vector<VekString> tokens = splitTokens(rule);
    if (tokens.empty()) return nullptr;
    const int32_t value = QelStringTransducer(tokens[0]).asInteger();
    // Tested before the token count, so "-1" alone is a complete end rule. The end flag is set
    // only here; the caller must start it at 0.
    if (value < 0) {
        end = 1;
        return nullptr;
    }
    if (tokens.size() < 2)
        return VekErrorArgs(kLangErrMapRuleNoClass, {className(), decimal(value).c_str(), rule.c_str()});
    if (value >= 256)
        return VekErrorArgs(kLangErrMapValueTooBig,
                            {className(), decimal(value).c_str(), rule.c_str(), "256", "100"});
    // With a class "letter" at code 5, the rule "65 letter" sets entry 65 to 5. Tokens after the
    // second are ignored.
    const long code = names.code(tokens[1]);
    if (code < 0) return VekErrorArgs(kLangErrUnknownClass, {className(), tokens[1].c_str(), rule.c_str()});
    if (table_ != nullptr) table_[value] = static_cast<unsigned char>(code & 0xFF);
    return nullptr;
}
