// The definition collector: typed setting rules collected into one schema
// value.
#include "schema/schemadbdef.h"

#include <new>

#include "qel25m.h"
#include "qel/schemasys.h"
#include "qel/vekerror.h"
#include "foundation/vkstrings.h"
#include "schema/patternmatch.h"
#include "schema/ruletokens.h"

namespace {

// Schema keys of the collector.
constexpr long kKeyFieldPattern = 360491;
constexpr long kKeyEntryPattern = 360506;
constexpr long kKeyLanguagePattern = 360839;
constexpr long kKeyFields = 360601;
constexpr long kKeyGroups = 360626;
constexpr long kKeyPartitions = 360748;
constexpr long kKeyPartitionIndex = 360614;
constexpr long kKeyPartitionLocations = 360793;
constexpr long kKeyThesaurus = 360807;
constexpr long kKeyHeader = 360646;
// For four settings the word that marks the rule differs from the key its value is stored under:
// the Entry constant is matched in parseEntry and the one after it goes into the schema. Changing
// one of a pair leaves the other half as it was.
constexpr long kKeyStemmingEntry = 360788;
constexpr long kKeyStemIndex = 360655;
constexpr long kKeyHideLabelsEntry = 360640;
constexpr long kKeyHideLabels = 360641;
constexpr long kKeyLanguage = 360813;
constexpr long kKeyLocale = 360669;
constexpr long kKeyCharset = 360574;
constexpr long kKeyVariant = 360805;
constexpr long kKeyLanguageSystem = 360670;
constexpr long kKeyPostingsEntry = 360662;
constexpr long kKeyPostType = 360663;
constexpr long kKeyIndexParamEntry = 360657;
constexpr long kKeyIndexParam = 360658;
constexpr long kKeyIdentity = 360618;
constexpr long kKeyPostMax = 360754;
constexpr long kKeyNamedEntry = 360857;

// Attribute letters and their property keys, in the order of the
// collector's property keys.
constexpr char kAttributeLetters[6] = {'D', 'H', 'K', 'N', 'S', 'T'};
constexpr long kAttributeKeys[6] = {360616, 360651, 360667, 360709, 360778, 360812};

// Header kinds: the keyword key of each code 0 to 3.
constexpr long kHeaderKeywords[4] = {360642, 360629, 360593, 360631};
// Postings levels: the keyword key of each level 0 to 3.
constexpr long kPostingsKeywords[4] = {360638, 360786, 360630, 360811};

// Last argument of putAssocU. The rule methods pass kNewKey, and finish passes kReplace when it
// moves the gathered values across.
constexpr int32_t kNewKey = 1;
constexpr int32_t kReplace = 0;

// A null VekMsg* means success throughout, so each result must be tested before the value that
// came with it is used.
[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

int sameWord(const std::string& a, const VekString& b) {
    // Ignores case, so keywords may be written either way. Both texts are read as C strings, so
    // the comparison ends at the first zero byte.
    return vkStrICmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                     reinterpret_cast<const unsigned char*>(b.c_str())) == 0;
}

// Upper case of an attribute letter: ASCII letters, and the foreign
// lower-case letters of the library's tables.
unsigned char upperLetter(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // The upper-case table starts at byte 128, hence the subtraction. The range test has to come
    // before it, because a smaller byte would give a negative index.
    if (c >= 128 && _lcforeign[c]) return _fren_toupper[c - 128];
    return c;
}

// The parser's value of a rule's text; a failure comes wrapped in the
// rule's own result with the key, the line and the text.
QelSchemaElt parseWrapped(QelSchemaElt (*parse)(const VekString&, VekMsg*&), int32_t wrapper,
                          const VekString& key, const VekString& value, long line, VekMsg*& result) {
    // The caller passes result as null and must look at it before the returned element. After a
    // failure the parser's own message becomes the cause inside the wrapper, so both the rule and
    // the detail are reported.
    QelSchemaElt v = parse(value, result);
    if (result) result = VekErrorArgs(wrapper, {key.c_str(), decimal(line).c_str(), value.c_str()}, result);
    return v;
}

// Returns null when memory runs out. The constructor has no way to report that, so the methods
// test the pattern pointers before each search.
QelPattern* compilePattern(long key) {
    QelPattern* p = new (std::nothrow) QelPattern();
    if (p) p->compile(schemaKey(key));
    return p;
}

}  // namespace

QelSchemaDbDefCollector::QelSchemaDbDefCollector()
    : fieldPattern_(compilePattern(kKeyFieldPattern)),
      entryPattern_(compilePattern(kKeyEntryPattern)),
      languagePattern_(compilePattern(kKeyLanguagePattern)),
      one_(int32_t{1}) {
    // The property keys are made once here and indexed by the position of the letter in
    // kAttributeLetters, so the two tables must keep the same order.
    for (int i = 0; i < 6; ++i) propertyKeys_[i] = schemaKeyElt(kAttributeKeys[i]);
}

QelSchemaDbDefCollector::~QelSchemaDbDefCollector() {
    delete fieldPattern_;
    delete entryPattern_;
    delete languagePattern_;
}

int QelSchemaDbDefCollector::isKey(const VekString& word, long key) const {
    return sameWord(word, schemaKey(key));
}

// Puts one finished value straight into target_. A nil element is taken as failed allocation, so
// callers must return a parse error before they get here or it would be reported as lack of
// memory.
VekMsg* QelSchemaDbDefCollector::store(const VekString& key, const QelSchemaElt& value, long flags) {
    QelSchemaElt k{key};
    if (k.isNil() || value.isNil()) return outOfMemory();
    return target_.putAssocU(k, value, static_cast<int32_t>(flags), kNewKey);
}

// ---- Field rules and entries ---------------------------------------------------------------

VekMsg* QelSchemaDbDefCollector::putField(const VekString& rule, long line, int& isField) {
    // Three outcomes: null with isField 0 means the rule looks like an entry and is left for
    // parseEntry; an error with isField 0 means it fits neither form; isField 1 means it is a
    // field rule, whether or not it is then accepted.
    isField = 0;
    if (!fieldPattern_ || !fieldPattern_->search(rule)) {
        if (entryPattern_ && entryPattern_->search(rule)) return nullptr;
        return VekErrorArgs(kDefErrNotRule, {decimal(line).c_str(), rule.c_str()});
    }
    isField = 1;

    QelRuleTokenizer words(rule);
    const std::string name = words.next(kRuleBlanks);
    const std::string attributes = words.next(kRuleBlanks);
    // Drops the first and last character of the second word, the marks around the letters: a word
    // of four characters such as (TK) leaves TK. A missing word, or one with nothing between its
    // marks, leaves no letters and the field gets no attributes.
    const std::string letters =
        attributes.size() >= 3 ? attributes.substr(1, attributes.size() - 2) : std::string();

    // The braces matter: with round brackets this line would declare a function instead of a
    // variable.
    QelSchemaElt field{VekString(name)};
    if (field.isNil()) return outOfMemory();
    bool s = false;
    bool n = false;
    for (char c : letters) {
        const unsigned char u = upperLetter(static_cast<unsigned char>(c));
        int which = -1;
        // Finds the index shared by kAttributeLetters and propertyKeys_. A lower-case k becomes K,
        // is found at index 2, and so sets propertyKeys_[2].
        for (int i = 0; i < 6; ++i)
            if (kAttributeLetters[i] == u) which = i;
        if (which < 0) {
            // The message shows the letter as it was written, not its upper-case form.
            const char letter[2] = {c, 0};
            return VekErrorArgs(kDefErrAttribute,
                                {letter, name.c_str(), decimal(line).c_str(), rule.c_str()});
        }
        if (u == 'S') s = true;
        if (u == 'N') n = true;
        if (VekMsg* r = field.putProp(propertyKeys_[which], one_)) return r;
    }
    // S and N exclude each other. Testing after the loop catches both orders, SN and NS, and the
    // field has not yet been added to fields_, so a refused rule leaves the list unchanged.
    if (s && n) return VekErrorArgs(kDefErrSAndN, {name.c_str(), decimal(line).c_str(), rule.c_str()});

    // The list is made on the first accepted field. Until then it stays nil, which finish reads as
    // no fields at all.
    if (fields_.isNil()) {
        fields_ = QelSchemaElt::Create(QelSchEltBracket);
        if (fields_.isNil()) return outOfMemory();
    }
    return fields_.insert(field, 0);
}

// Recognises one "key = value" rule and hands the value to the method for its key. tolerant is set
// before that method runs, so it is valid on failure too; readDefinitionFile then turns the error
// into a warning. Entries that leave it 0 stop the reading when it is strict or accepts no fields.
VekMsg* QelSchemaDbDefCollector::parseEntry(const VekString& rule, long line, int& isEntry,
                                            int& tolerant) {
    isEntry = 0;
    tolerant = 0;
    QelRuleTokenizer words(rule);
    const VekString key(words.next(kRuleKeySeparators));
    // The value starts after the first equals sign, so later ones belong to it: "a = b=c" gives
    // the value b=c. A rule that begins with the sign has no key and is not an entry.
    const std::size_t eq = rule.find('=');
    if (key.empty() || eq == std::string::npos || eq < 1) return nullptr;
    isEntry = 1;
    const VekString value = VekString(rule.substr(eq + 1)).strip(VekString::both, kRuleBlanks);

    if (isKey(key, kKeyGroups)) {
        tolerant = 1;
        return addFieldList(schemaKey(kKeyGroups), value, 4, line);
    }
    if (isKey(key, kKeyPartitions)) return putPartition(value, line);
    if (isKey(key, kKeyThesaurus)) {
        tolerant = 1;
        return addAssoc(schemaKey(kKeyThesaurus), value, 4, line);
    }
    if (isKey(key, kKeyHeader)) {
        tolerant = 1;
        return putHitList(value, line);
    }
    if (isKey(key, kKeyStemmingEntry)) return putBoolean(schemaKey(kKeyStemIndex), value, 0, line);
    if (isKey(key, kKeyHideLabelsEntry)) {
        tolerant = 1;
        return putBoolean(schemaKey(kKeyHideLabels), value, 4, line);
    }
    if (isKey(key, kKeyLanguage)) return putLanguage(value, line);
    if (isKey(key, kKeyPostingsEntry)) return putIndexSize(value, line);
    // These three entries set one part of the language each and end up in language_, beside the
    // parts that putLanguage takes from a combined value.
    for (long k : {kKeyLocale, kKeyCharset, kKeyVariant}) {
        if (!isKey(key, k)) continue;
        // An empty value is an error here, whereas putLanguage accepts one and stores nothing.
        if (value.empty()) return VekErrorArgs(kDefErrEmptyString, {decimal(line).c_str(), value.c_str()});
        return storeLanguage(k, value);
    }
    // The last argument is the smallest number accepted: 0 is refused for this key but allowed for
    // kKeyPostMax below.
    if (isKey(key, kKeyIndexParamEntry))
        return putNumber(schemaKey(kKeyIndexParam), value, 0, line, 1);
    if (isKey(key, kKeyIdentity)) return putBoolean(schemaKey(kKeyIdentity), value, 0, line);
    if (isKey(key, kKeyPostMax)) return putNumber(schemaKey(kKeyPostMax), value, 0, line, 0);
    // The first letter of this library string switches the named entry on. With any other letter
    // the rule falls through to the unknown-key error.
    const char* named = vkstring(11);
    if ((named[0] == 'Y' || named[0] == 'y') && isKey(key, kKeyNamedEntry)) {
        tolerant = 1;
        // The rule's second word names the key.
        const VekString ownKey(words.next(kRuleKeySeparators));
        if (ownKey.empty())
            return VekErrorArgs(kDefErrValue, {key.c_str(), decimal(line).c_str(), value.c_str()});
        return putString(ownKey, value, 4, line);
    }
    // An unknown key still counts as an entry, so the caller only warns, even in strict reading,
    // and does not leave its field section.
    tolerant = 1;
    return VekErrorArgs(kDefErrUnknownKey, {key.c_str(), value.c_str(), decimal(line).c_str()});
}

// ---- Typed rules ---------------------------------------------------------------------------

VekMsg* QelSchemaDbDefCollector::putString(const VekString& key, const VekString& value, long flags,
                                           long line) {
    if (value.empty()) return VekErrorArgs(kDefErrEmptyString, {decimal(line).c_str(), value.c_str()});
    return store(key, QelSchemaElt(value), flags);
}

VekMsg* QelSchemaDbDefCollector::putBoolean(const VekString& key, const VekString& value, long flags,
                                            long line) {
    VekMsg* r = nullptr;
    const QelSchemaElt v = parseWrapped(parseRuleBoolean, kDefErrBoolean, key, value, line, r);
    return r ? r : store(key, v, flags);
}

VekMsg* QelSchemaDbDefCollector::putNumber(const VekString& key, const VekString& value, long flags,
                                           long line, long minimum) {
    VekMsg* r = nullptr;
    const QelSchemaElt v = parseWrapped(parseRuleNumber, kDefErrNumber, key, value, line, r);
    if (r) return r;
    // Checked on the parsed number, and the bound itself is allowed: with a minimum of 1, the text
    // 0 fails and 1 passes.
    if (v.number() < minimum)
        return VekErrorArgs(kDefErrMinimum, {key.c_str(), decimal(minimum).c_str(),
                                             decimal(line).c_str(), value.c_str()});
    return store(key, v, flags);
}

VekMsg* QelSchemaDbDefCollector::putNumList(const VekString& key, const VekString& value, long flags,
                                            long line) {
    VekMsg* r = nullptr;
    const QelSchemaElt v = parseWrapped(parseRuleNumList, kDefErrNumber, key, value, line, r);
    return r ? r : store(key, v, flags);
}

VekMsg* QelSchemaDbDefCollector::addAssoc(const VekString& key, const VekString& value, long flags,
                                          long line) {
    VekMsg* r = nullptr;
    const QelSchemaElt pair = parseWrapped(parseRuleAssoc, kDefErrValue, key, value, line, r);
    return r ? r : addToAssoc(key, pair, flags);
}

// Differs from addAssoc only in the parser used. Both yield a pair of name and content, which
// addToAssoc files under the key.
VekMsg* QelSchemaDbDefCollector::addFieldList(const VekString& key, const VekString& value,
                                              long flags, long line) {
    VekMsg* r = nullptr;
    const QelSchemaElt pair = parseWrapped(parseRuleFieldList, kDefErrValue, key, value, line, r);
    return r ? r : addToAssoc(key, pair, flags);
}

// Gathers the pairs of repeated rules under one key: the first rule creates the association and
// later ones add to it.
VekMsg* QelSchemaDbDefCollector::addToAssoc(const VekString& key, const QelSchemaElt& pair,
                                            long flags) {
    QelSchemaElt k{key};
    if (k.isNil()) return outOfMemory();
    QelSchemaElt assoc = target_.getAssocValue(k);
    if (assoc.isNil()) {
        assoc = QelSchemaElt::Create(QelSchEltAssoc);
        if (assoc.isNil()) return outOfMemory();
        // The flags take effect only when the association is created. If it exists already, the
        // flags of a later call are ignored, so the first caller decides them.
        if (VekMsg* r = target_.putAssocU(k, assoc, static_cast<int32_t>(flags), kNewKey)) return r;
    }
    // The pair is added after the association went into target_, so it reaches the schema only
    // while assoc still refers to the stored value.
    return assoc.putAssocU(pair, kNewKey);
}

VekMsg* QelSchemaDbDefCollector::putFieldList(const VekString& value, long line) {
    VekMsg* r = addFieldList(schemaKey(kKeyGroups), value, 12, line);
    // The error from addFieldList is already wrapped once. This adds a second layer that names the
    // rule as a field group.
    if (r) return VekErrorArgs(kDefErrFieldGroups, {decimal(line).c_str(), value.c_str()}, r);
    return nullptr;
}

// Accepts a kind keyword, then a name for kinds 0 and 3 only, then nothing more. The stored list
// is the code alone for kinds 1 and 2, and the code followed by the name for the others.
VekMsg* QelSchemaDbDefCollector::putHitList(const VekString& value, long line) {
    QelRuleTokenizer words(value);
    const std::string keyword = words.next(kRuleKeySeparators);
    if (keyword.empty()) return VekErrorArgs(kDefErrHitNoKind, {decimal(line).c_str(), value.c_str()});
    int code = -1;
    // The position in kHeaderKeywords is the code that gets stored, so reordering that table would
    // change the meaning of schemas already written.
    for (int c = 0; c < 4 && code < 0; ++c)
        if (sameWord(keyword, schemaKey(kHeaderKeywords[c]))) code = c;
    if (code < 0)
        return VekErrorArgs(kDefErrHitKind, {keyword.c_str(), decimal(line).c_str(), value.c_str()});

    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    if (list.isNil()) return outOfMemory();
    if (VekMsg* r = list.insert(QelSchemaElt(int32_t{code}), 0)) return r;
    if (code == 0 || code == 3) {
        const std::string name = unquoteWord(words.next(kRuleBlanks));
        if (name.empty())
            return VekErrorArgs(kDefErrHitNoName, {keyword.c_str(), decimal(line).c_str(), value.c_str()});
        if (VekMsg* r = list.insert(QelSchemaElt(VekString(name)), 0)) return r;
    }
    // Any word left over is an error. For kinds 1 and 2 this also refuses a name, since none was
    // read for them.
    if (!words.next(kRuleBlanks).empty())
        return VekErrorArgs(kDefErrHitExtra, {keyword.c_str(), decimal(line).c_str(), value.c_str()});
    // Storing comes last, so a rule that fails any check above leaves target_ untouched.
    return store(schemaKey(kKeyHeader), list, 12);
}

// Reads a name and then one or more kind words. The partition is a text element whose properties 1
// and 2 record the kinds, so a rule with both words sets both.
VekMsg* QelSchemaDbDefCollector::putPartition(const VekString& value, long line) {
    QelRuleTokenizer words(value);
    const std::string name = unquoteWord(words.next(kRuleKeySeparators));
    if (name.empty())
        return VekErrorArgs(kDefErrPartitionName,
                            {schemaKey(kKeyPartitions).c_str(), decimal(line).c_str(), value.c_str()});
    QelSchemaElt partition{VekString(name)};
    if (partition.isNil()) return outOfMemory();
    bool kinds = false;
    // An empty word marks the end of the value, which is why it ends the loop and is not taken for
    // an unknown kind.
    for (std::string w = words.next(kRuleKeySeparators); !w.empty(); w = words.next(kRuleKeySeparators)) {
        int32_t property = 0;
        if (sameWord(w, schemaKey(kKeyPartitionIndex))) {
            property = 1;
        } else if (sameWord(w, schemaKey(kKeyPartitionLocations))) {
            property = 2;
        } else {
            // One unknown word rejects the whole rule. The kinds already set are lost with the
            // local element, as it joins partitions_ only at the end.
            return VekErrorArgs(kDefErrPartitionKind, {w.c_str(), decimal(line).c_str()});
        }
        if (VekMsg* r = partition.putProp(QelSchemaElt(property), one_)) return r;
        kinds = true;
    }
    // A name with no kind after it is refused, so each partition in the list has at least one
    // property.
    if (!kinds)
        return VekErrorArgs(kDefErrValue,
                            {schemaKey(kKeyPartitions).c_str(), decimal(line).c_str(), value.c_str()});
    if (partitions_.isNil()) {
        partitions_ = QelSchemaElt::Create(QelSchEltList);
        if (partitions_.isNil()) return outOfMemory();
    }
    return partitions_.insert(partition, 0);
}

VekMsg* QelSchemaDbDefCollector::putIndexSize(const VekString& value, long line) {
    for (int32_t level = 0; level < 4; ++level) {
        // The whole value is compared, not its first word, so trailing text makes it fail. The
        // loop index is what gets stored: matching the third keyword stores level 2.
        if (sameWord(value, schemaKey(kPostingsKeywords[level])))
            return store(schemaKey(kKeyPostType), QelSchemaElt(level), 8);
    }
    return VekErrorArgs(kDefErrPostings, {value.c_str(), decimal(line).c_str()});
}

// Gathers the language parts in language_, not in target_. They reach the schema only when finish
// runs.
VekMsg* QelSchemaDbDefCollector::storeLanguage(long key, const VekString& value) {
    if (language_.isNil()) {
        language_ = QelSchemaElt::Create(QelSchEltAssoc);
        if (language_.isNil()) return outOfMemory();
    }
    QelSchemaElt k = schemaKeyElt(key);
    QelSchemaElt v{value};
    if (k.isNil() || v.isNil()) return outOfMemory();
    return language_.putAssocU(k, v, 8, kNewKey);
}

VekMsg* QelSchemaDbDefCollector::putLanguage(const VekString& value, long line) {
    QelRuleTokenizer words(value);
    VekString token[4];
    int count = 0;
    // Reads a fourth word only to detect excess: a count of 4 means four or more. Slots that are
    // not filled stay empty, and the code below relies on that for absent parts.
    while (count < 4) {
        token[count] = words.next(kRuleBlanks);
        if (token[count].empty()) break;
        ++count;
    }
    // A blank value counts as success without storing anything.
    if (count == 0) return nullptr;

    // Values by key, in the order they are stored.
    VekString locale, variant, charset, name;
    // The pattern decides how the words are read. If it matches, they are a name and an optional
    // charset. If not, a single word is still the name, but two or three are locale, charset and
    // variant, with no name.
    if (languagePattern_ && languagePattern_->search(value)) {
        if (count > 2) return VekErrorArgs(kDefErrLanguage, {decimal(line).c_str(), value.c_str()});
        name = token[0];
        charset = token[1];
    } else {
        if (count == 4) return VekErrorArgs(kDefErrLanguage, {decimal(line).c_str(), value.c_str()});
        if (count == 1) {
            name = token[0];
        } else {
            locale = token[0];
            charset = token[1];
            variant = token[2];
        }
    }
    // The table holds references to the local strings above, so it sees the values just assigned
    // and must not outlive this call.
    const struct {
        long key;
        const VekString& text;
    } parts[] = {{kKeyLocale, locale}, {kKeyVariant, variant}, {kKeyCharset, charset}, {kKeyLanguage, name}};
    for (const auto& p : parts) {
        // Absent parts get no key. A locale and charset without a variant therefore store two
        // entries, not three.
        if (p.text.empty()) continue;
        if (VekMsg* r = storeLanguage(p.key, p.text)) return r;
    }
    return nullptr;
}

VekMsg* QelSchemaDbDefCollector::putOperator(const VekString& key, const VekString& value, long line) {
    (void)key;
    (void)value;
    (void)line;
    return nullptr;
}

// Moves the fields, partitions and language parts gathered so far into target_. It must follow the
// last rule, since values collected in these three members are not in the schema before it runs;
// the other settings were stored directly.
VekMsg* QelSchemaDbDefCollector::finish() {
    const struct {
        long key;
        const QelSchemaElt& value;
    } parts[] = {{kKeyFields, fields_}, {kKeyPartitions, partitions_}, {kKeyLanguageSystem, language_}};
    for (const auto& p : parts) {
        // A nil part means no rule supplied it, so its key is left out of the schema instead of
        // being stored empty.
        if (p.value.isNil()) continue;
        QelSchemaElt k = schemaKeyElt(p.key);
        if (k.isNil()) return outOfMemory();
        if (VekMsg* r = target_.putAssocU(k, p.value, 8, kReplace)) return r;
    }
    return nullptr;
}
