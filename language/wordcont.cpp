// The word-continuation tree: definition conversion and the greedy walk.
#include "language/wordcont.h"

#include <cstring>
#include <new>

#include "language/charclass.h"
#include "language/charclasstree.h"
#include "language/langdata_errors.h"
#include "qel/interopbuffer.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "qel/stringtransducer.h"
#include "qel/vekerror.h"

namespace {

// Builds a byte-to-class map and a tree of class rules from a definition, and uses both to cut
// text into units. A raw definition is first converted so that it lists one class name for each of
// the 256 byte values; a restored one is taken as already converted. The build also keeps the
// definition's binary form, which serves for storing and for copying the object. The search turns
// each byte into its class and follows the tree as far as the rules allow, so nothing can be found
// before a build has succeeded.
[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// A byte value of a mapping pair: an integer as it is, a text through the
// transducer (0x.., O.., decimal, or a single character's code).
long pairValue(const QelSchemaElt& v) {
    if (v.isa(QelSchEltInteger)) return v.number();
    VekString s = v.string();
    return QelStringTransducer(s).asInteger();
}

// Converts the definition's association in place (see the header).
[[nodiscard]] VekMsg* convertDefinition(QelSchemaElt& def) {
    QelSchemaElt assoc = def.nth(2);
    const QelSchemaElt classes = assoc.getAssoc(schemaKeyElt(kLangKeyClasses));
    const QelSchemaElt rules = assoc.getAssoc(schemaKeyElt(kLangKeyRules));
    const QelSchemaElt chars = assoc.getAssoc(schemaKeyElt(kLangKeyChars));
    // Each error takes the previous one as its cause, so a definition lacking several lists
    // reports them together.
    VekMsg* missing = nullptr;
    if (classes.isNil()) missing = VekError(kLangErrNoClassList, nullptr);
    if (rules.isNil()) missing = VekError(missing, kLangErrNoRuleList, nullptr);
    if (chars.isNil()) missing = VekError(missing, kLangErrNoCharList, nullptr);
    if (missing) return missing;

    VekMsg* r = nullptr;
    QelCharClassNames names(r, 16);
    if (r) return r;
    if ((r = names.load(classes.nth(2)))) return r;
    const QelSchemaElt dictionary = names.nameDictionary();

    // Every byte starts with the default class, so the definition only has to name the bytes that
    // differ.
    const QelSchemaElt defaultName(names.name(kCharClassDefault));
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    for (int b = 0; b < 256; ++b)
        if ((r = list.insert(defaultName))) return r;
    QelSchemaEltIterator it(chars.nth(2));
    for (QelSchemaElt pair = it.next(); !pair.isNil(); pair = it.next()) {
        const long value = pairValue(pair.nth(1));
        if (value < 0 || value > 255)
            return VekErrorArgs(kLangErrMapValueTooBig, {QelWordContTree::className(), decimal(value).c_str(),
                                                         pair.printOnText().c_str(), "256", "100"});
        // List positions count from 1, so byte 65 is element 66. When a byte appears twice, the
        // later pair wins.
        if ((r = list.replaceNth(static_cast<int32_t>(value + 1), pair.nth(2)))) return r;
    }

    QelSchemaElt converted = QelSchemaElt::Create(QelSchEltAssoc);
    if ((r = converted.putAssoc(schemaKeyElt(kLangKeyHead), def.nth(1)))) return r;
    if ((r = converted.putAssoc(schemaKeyElt(kLangKeyClasses), dictionary))) return r;
    if ((r = converted.putAssoc(schemaKeyElt(kLangKeyRules), rules.nth(2)))) return r;
    if ((r = converted.putAssoc(schemaKeyElt(kLangKeyChars), list))) return r;
    // This mark tells build that the work is done; without it a converted definition handed in
    // again would be converted twice.
    if ((r = converted.putProp(schemaKeyElt(kLangKeyConverted), QelSchemaElt(int32_t{1})))) return r;
    return def.replaceNth(2, converted);
}

}  // namespace

QelWordContTree::QelWordContTree() : stored_(0, QelTextBuffer::kOwnedMaxsize) {}

QelWordContTree::~QelWordContTree() { clear(); }

QelWordContTree::QelWordContTree(const QelWordContTree& other) : stored_(0, QelTextBuffer::kOwnedMaxsize) {
    *this = other;
}

// Copies by restoring from the other object's stored form, which gives this object its own map and
// tree. An assignment cannot return an error, so a failed restore just leaves this object empty.
// The check for self-assignment comes first because clear would wipe the source.
QelWordContTree& QelWordContTree::operator=(const QelWordContTree& other) {
    if (this == &other) return *this;
    clear();
    if (other.stored_.length() == 0) return *this;
    QelTextBuffer copy(other.stored_);
    QelInteropBuffer b(copy.data(), copy.length());
    (void)restoreFrom(b);
    return *this;
}

// Sets the pointers to null, so it can run again at any time: before a build, after a failed one
// and in the destructor.
void QelWordContTree::clear() {
    delete tree_;
    tree_ = nullptr;
    delete[] map_;
    map_ = nullptr;
    stored_.clear();
}

VekMsg* QelWordContTree::createFromDef(const QelSchemaElt& definition) {
    if (definition.isNil()) return outOfMemory();
    // The conversion changes the definition in place, so it works on a deep copy and the caller's
    // element stays as it was.
    return build(definition.deepCopy(), 1);
}

VekMsg* QelWordContTree::restoreFrom(QelInteropBuffer& b) {
    QelSchemaElt def;
    if (VekMsg* r = def.restoreFrom(b)) return r;
    if (def.isNil()) return outOfMemory();
    return build(def, 0);
}

// All or nothing: the old state is dropped at the start, and any error on the way clears what was
// built so far. The steps run in order, each only while r is null.
VekMsg* QelWordContTree::build(QelSchemaElt def, int convert) {
    clear();
    VekMsg* r = nullptr;
    const QelSchemaElt body = def.nth(2);
    if (convert && !body.isNil() && body.getProp(schemaKeyElt(kLangKeyConverted)).isNil())
        r = convertDefinition(def);

    QelSchemaElt dictionary, rules;
    if (r == nullptr) {
        const QelSchemaElt assoc = def.nth(2);
        if (assoc.isNil()) r = VekError(kLangErrNoDefinitionBody, nullptr);
        else if ((dictionary = assoc.getAssocValue(schemaKeyElt(kLangKeyClasses))).isNil())
            r = VekError(kLangErrNoClassList, nullptr);
        else if ((rules = assoc.getAssocValue(schemaKeyElt(kLangKeyRules))).isNil())
            r = VekError(kLangErrNoRuleList, nullptr);
        else {
            const QelSchemaElt chars = assoc.getAssocValue(schemaKeyElt(kLangKeyChars));
            // A missing list counts as 0 elements, so it always ends in the count error below,
            // with the missing-list error as its cause.
            VekMsg* before = nullptr;
            if (chars.isNil()) before = VekError(kLangErrNoCharList, nullptr);
            else if (!chars.isa(QelSchEltList)) r = VekError(kLangErrCharListNotList, nullptr);
            const int32_t count = chars.isNil() ? 0 : chars.elements();
            if (r == nullptr && count != 256)
                r = VekErrorArgs(kLangErrCharListCount, {decimal(static_cast<long>(count)).c_str()}, before);
            if (r == nullptr) {
                // The array starts out unset. The loop either fills all 256 entries or sets r, and
                // then the map is deleted at the end.
                map_ = new (std::nothrow) unsigned char[256];
                if (map_ == nullptr) r = outOfMemory();
            }
            for (int b = 0; r == nullptr && b < 256; ++b) {
                const QelSchemaElt name = chars.nth(b + 1);
                if (name.isNil()) {
                    r = VekErrorArgs(kLangErrCharListNil, {decimal(b).c_str()});
                    break;
                }
                const QelSchemaElt pair = dictionary.getAssoc(name);
                if (pair.isNil()) {
                    r = VekErrorArgs(kLangErrCharListUnknownClass, {name.string().c_str()});
                    break;
                }
                // The dictionary pairs a class name with its code. The range check comes before
                // the cast, which would otherwise turn 256 into 0.
                const int32_t code = pair.nth(2).number();
                if (code < 0 || code > 255) {
                    r = VekErrorArgs(kLangErrCharListCode, {decimal(static_cast<long>(code)).c_str()});
                    break;
                }
                map_[b] = static_cast<unsigned char>(code);
            }
        }
    }
    if (r == nullptr) {
        tree_ = new (std::nothrow) QelCharClassTree();
        if (tree_ == nullptr) r = outOfMemory();
    }
    if (r == nullptr) {
        QelSchemaEltIterator it(rules);
        for (QelSchemaElt rule = it.next(); r == nullptr && !rule.isNil(); rule = it.next())
            r = tree_->putRule(rule, dictionary);
        // Runs once, after the last rule is in the tree, and not at all when a rule was refused.
        if (r == nullptr) (void)tree_->processRules();
    }
    if (r == nullptr) {
        // Stores the definition in its converted form, so restoring needs no conversion. The
        // buffer gets the computed size first, then its length is set to the bytes really written.
        const uint32_t size = def.storageSize();
        if ((r = stored_.resize(static_cast<long>(size))) == nullptr) {
            QelInteropBuffer b(stored_.data(), size);
            r = def.storeTo(b);
            if (r == nullptr && !b.isOk()) r = outOfMemory();
            if (r == nullptr) {
                stored_.length(b.pos());
                stored_.atPos(0);
            }
        }
    }
    if (r != nullptr) clear();
    return r;
}

// Writes the bytes kept by build. An object that is not built writes nothing and still reports
// success.
VekMsg* QelWordContTree::storeOn(QelInteropBuffer& b) const {
    if (stored_.length() > 0) Put(b, stored_.data(), static_cast<std::size_t>(stored_.length()));
    return nullptr;
}

// Finds the next unit in t from from up to, but not including, to; the caller must have checked
// that the map and tree exist. An empty span means no unit: it lies at to when the text is used
// up, at a byte of class 3, or, when atEnd is 0, at the start of a unit that more text could still
// change.
void QelWordContTree::findOne(const unsigned char* t, long from, long to, long& start, long& end,
                              int atEnd) const {
    start = end = from;
    for (;;) {
        // A beginning: the first byte whose class starts a rule.
        const QelCharClassNode* node = nullptr;
        // The end of the longest complete rule so far; -1 means that none has been completed yet.
        long lastEnd = -1;
        for (;;) {
            if (start >= to) {
                start = end = to;
                return;
            }
            const unsigned char c = map_[t[start++]];
            // Class 3 stops the search in front of its byte, while class 2 and classes that start
            // no rule are skipped.
            if (c == 3) {
                start = end = start - 1;
                return;
            }
            if (c == 2) continue;
            node = tree_->shallowFind(c);
            if (node == nullptr) continue;
            --start;
            if (node->hasRuleTerminator()) lastEnd = start + 1;
            break;
        }
        const long begin = start;
        end = start + 1;
        if (end == to) {
            // More text may lengthen the unit, so the span is left empty at its start and the
            // caller can try again from there.
            if (!atEnd) {
                end = start;
                return;
            }
            if (lastEnd < 0) start = end = to;
            return;
        }

        // The class that may now repeat without moving in the tree, or -1. It is set when a step
        // takes the same class as the byte before: with a rule of classes 5 5, a run of four bytes
        // of class 5 stays on the second node and is one unit.
        int repeat = -1;
        bool failed = false;
        for (;;) {
            const unsigned char previous = map_[t[end - 1]];
            const unsigned char c = map_[t[end++]];
            if (end == to) {
                if (!atEnd) {
                    end = start;
                    return;
                }
                // The last byte gets its own lookup, as no further byte will come to end the unit.
                // If it completes no rule, the unit falls back to the last complete one.
                const QelCharClassNode* next =
                    (c == 2 || c == 3) ? nullptr
                                       : (repeat >= 0 && c == repeat ? node : node->shallowFind(c));
                if (next && next->hasRuleTerminator()) end = to;
                else if (lastEnd >= 0) end = lastEnd;
                else failed = true;
                break;
            }
            if (repeat >= 0 && c == repeat) {
                if (node->hasRuleTerminator()) lastEnd = end;
                continue;
            }
            const QelCharClassNode* next = c == 2 ? nullptr : node->shallowFind(c);
            if (next != nullptr) {
                node = next;
                if (node->hasRuleTerminator()) lastEnd = end;
                repeat = c == previous ? c : -1;
                continue;
            }
            // A class 3 byte that no rule accepts leaves the unit open unless this is the end of
            // the text.
            if (c == 3 && !atEnd) {
                end = start;
                return;
            }
            // The unit ends before this byte: here when the node ends a rule,
            // else at the last complete rule.
            if (node->hasRuleTerminator()) end = end - 1;
            else if (lastEnd >= 0) end = lastEnd;
            else failed = true;
            break;
        }
        // Example: with rules 5 and 5 6 7, the classes 5 6 8 followed by more text break off at 8.
        // The node for 6 ends no rule, so the unit falls back to the first byte alone. Without the
        // rule 5 nothing is complete, and the search starts again one byte after begin.
        if (!failed) return;
        start = begin + 1;
        end = start;
        if (start >= to) {
            start = end = to;
            return;
        }
    }
}

// Moves the cursor to the end of the span, so repeated calls walk through the text. At an empty
// span caused by class 3 the cursor stays on that byte, and a caller that loops must step over it
// itself.
VekMsg* QelWordContTree::findWord(QelTextBuffer& text, long& start, long& end, int atEnd) const {
    const long cursor = text.atPos();
    if (cursor >= text.length() || !isBuilt()) {
        start = end = cursor;
        return nullptr;
    }
    findOne(text.data(), cursor, text.length(), start, end, atEnd);
    text.atPos(end);
    return nullptr;
}

// Appends to words and keeps what is already there. It stops at the first empty span, so a class 3
// byte ends the list even when more text follows.
VekMsg* QelWordContTree::findWords(QelTextBuffer& text, std::vector<QelWordSpan>& words, int atEnd) const {
    if (!isBuilt()) return nullptr;
    long pos = text.atPos();
    long last = -1;
    while (pos < text.length()) {
        long s = 0, e = 0;
        findOne(text.data(), pos, text.length(), s, e, atEnd);
        if (e <= s) break;
        try {
            // Room is made for 50 more spans at a time. If memory runs out, the spans found so far
            // remain but the cursor has not moved.
            if (words.size() == words.capacity()) words.reserve(words.size() + 50);
            words.push_back({s, e});
        } catch (const std::bad_alloc&) {
            return outOfMemory();
        }
        last = e;
        pos = e;
    }
    // The cursor goes to the end of the last unit, not past skipped bytes, so an unfinished tail
    // is seen again by the next call. Without a unit it stays where it was.
    if (last >= 0) text.atPos(last);
    return nullptr;
}
