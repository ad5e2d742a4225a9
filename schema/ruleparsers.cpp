// The value parsers of the setting rules: Y/N flags, numbers, number lists,
// name = value associations and field groups.
#include "qel/schemadbdef.h"

#include "qel/vekerror.h"
#include "schema/ruletokens.h"

namespace {

VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// A string value of the text converted to an integer: "-" and digits give
// their number; any other text the empty integer 0.
QelSchemaElt numberOf(const std::string& text, VekMsg*& result) {
    QelSchemaElt v{VekString(text)};
    if (v.isNil()) {
        result = outOfMemory();
        return QelSchemaElt();
    }
    if (VekMsg* r = v.become(QelSchEltInteger)) {
        result = r;
        return QelSchemaElt();
    }
    return v;
}

}  // namespace

QelSchemaElt parseRuleBoolean(const VekString& text, VekMsg*& result) {
    result = nullptr;
    if (text == "Y" || text == "y") return QelSchemaElt(int32_t{1});
    if (text == "N" || text == "n") return QelSchemaElt(int32_t{0});
    result = VekErrorArgs(kDefErrNotYN, {text.c_str()});
    return QelSchemaElt();
}

QelSchemaElt parseRuleNumber(const VekString& text, VekMsg*& result) {
    result = nullptr;
    return numberOf(text, result);
}

QelSchemaElt parseRuleNumList(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    if (list.isNil()) {
        result = outOfMemory();
        return QelSchemaElt();
    }
    for (std::string w = words.next(kRuleListSeparators); !w.empty();
         w = words.next(kRuleListSeparators)) {
        QelSchemaElt n = numberOf(w, result);
        if (result) return QelSchemaElt();
        if (VekMsg* r = list.insert(n, 0)) {
            result = r;
            return QelSchemaElt();
        }
    }
    if (list.elements() == 0) {
        result = VekErrorArgs(kDefErrNoNumber, {text.c_str()});
        return QelSchemaElt();
    }
    return list;
}

QelSchemaElt parseRuleAssoc(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    const std::string first = unquoteWord(words.next(kRuleListSeparators));
    if (first.empty()) {
        result = VekErrorArgs(kDefErrNoName, {text.c_str()});
        return QelSchemaElt();
    }
    const std::string second = unquoteWord(words.next(kRuleListSeparators));
    if (second.empty()) {
        result = VekErrorArgs(kDefErrNoSecond, {text.c_str()});
        return QelSchemaElt();
    }
    if (!words.next(kRuleBlanks).empty()) {
        result = VekErrorArgs(kDefErrThird, {text.c_str()});
        return QelSchemaElt();
    }
    QelSchemaElt pair{QelSchemaElt(VekString(first)), QelSchemaElt(VekString(second))};
    if (pair.isNil()) result = outOfMemory();
    return pair;
}

QelSchemaElt parseRuleFieldList(const VekString& text, VekMsg*& result) {
    result = nullptr;
    QelRuleTokenizer words(text);
    const std::string first = unquoteWord(words.next(kRuleListSeparators));
    if (first.empty()) {
        result = VekErrorArgs(kDefErrNoName, {text.c_str()});
        return QelSchemaElt();
    }
    QelSchemaElt members = QelSchemaElt::Create(QelSchEltList);
    if (members.isNil()) {
        result = outOfMemory();
        return QelSchemaElt();
    }
    for (std::string w = words.next(kRuleGroupSeparators); !w.empty();
         w = words.next(kRuleGroupSeparators)) {
        if (VekMsg* r = members.insert(QelSchemaElt(VekString(unquoteWord(w))), 0)) {
            result = r;
            return QelSchemaElt();
        }
    }
    if (members.elements() == 0) {
        result = VekErrorArgs(kDefErrNoSecond, {text.c_str()});
        return QelSchemaElt();
    }
    QelSchemaElt pair{QelSchemaElt(VekString(first)), members};
    if (pair.isNil()) result = outOfMemory();
    return pair;
}
