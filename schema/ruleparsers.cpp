// The value parsers of the setting rules: Y/N flags, numbers, number lists,
// name = value associations and field groups.
#include "schema/schemadbdef.h"

#include "qel/vekerror.h"
#include "schema/ruletokens.h"

namespace {

[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// A parser's failure: the result set, the value nil.
QelSchemaElt failed(VekMsg*& result, VekMsg* r) {
    result = r;
    return QelSchemaElt();
}

// A string value of the text converted to an integer: "-" and digits give
// their number; any other text the empty integer 0.
QelSchemaElt numberOf(const std::string& text, VekMsg*& result) {
    QelSchemaElt v{VekString(text)};
    if (v.isNil()) return failed(result, outOfMemory());
    if (VekMsg* r = v.become(QelSchEltInteger)) return failed(result, r);
    return v;
}

// The first word of an association or a field group (separators blank,
// tab, LF, CR, comma), without its double quotes; empty: 360862.
std::string firstName(QelRuleTokenizer& words, const VekString& text, VekMsg*& result) {
    std::string first = unquoteWord(words.next(kRuleListSeparators));
    if (first.empty()) result = VekErrorArgs(kDefErrNoName, {text.c_str()});
    return first;
}

// The pair name = value of strings or values; no memory: 0x40020.
QelSchemaElt pairOf(const std::string& name, const QelSchemaElt& value, VekMsg*& result) {
    QelSchemaElt pair{QelSchemaElt(VekString(name)), value};
    if (pair.isNil()) result = outOfMemory();
    return pair;
}

}  // namespace

QelSchemaElt parseRuleBoolean(const VekString& text, VekMsg*& result) {
    result = nullptr;
    if (text == "Y" || text == "y") return QelSchemaElt(int32_t{1});
    if (text == "N" || text == "n") return QelSchemaElt(int32_t{0});
    return failed(result, VekErrorArgs(kDefErrNotYN, {text.c_str()}));
}

QelSchemaElt parseRuleNumber(const VekString& text, VekMsg*& result) {
    result = nullptr;
    return numberOf(text, result);
}

QelSchemaElt parseRuleNumList(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    if (list.isNil()) return failed(result, outOfMemory());
    for (std::string w = words.next(kRuleListSeparators); !w.empty();
         w = words.next(kRuleListSeparators)) {
        QelSchemaElt n = numberOf(w, result);
        if (result) return QelSchemaElt();
        if (VekMsg* r = list.insert(n, 0)) return failed(result, r);
    }
    if (list.elements() == 0) return failed(result, VekErrorArgs(kDefErrNoNumber, {text.c_str()}));
    return list;
}

QelSchemaElt parseRuleAssoc(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    const std::string first = firstName(words, text, result);
    if (result) return QelSchemaElt();
    const std::string second = unquoteWord(words.next(kRuleListSeparators));
    if (second.empty()) return failed(result, VekErrorArgs(kDefErrNoSecond, {text.c_str()}));
    if (!words.next(kRuleBlanks).empty()) return failed(result, VekErrorArgs(kDefErrThird, {text.c_str()}));
    return pairOf(first, QelSchemaElt(VekString(second)), result);
}

QelSchemaElt parseRuleFieldList(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    const std::string first = firstName(words, text, result);
    if (result) return QelSchemaElt();
    QelSchemaElt members = QelSchemaElt::Create(QelSchEltList);
    if (members.isNil()) return failed(result, outOfMemory());
    for (std::string w = words.next(kRuleGroupSeparators); !w.empty();
         w = words.next(kRuleGroupSeparators)) {
        if (VekMsg* r = members.insert(QelSchemaElt(VekString(unquoteWord(w))), 0)) return failed(result, r);
    }
    if (members.elements() == 0) return failed(result, VekErrorArgs(kDefErrNoSecond, {text.c_str()}));
    return pairOf(first, members, result);
}
