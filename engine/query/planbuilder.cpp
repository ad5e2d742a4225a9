// The plan builder and the plan leaves: token leaves (exact terms, stemmed
// terms, compound parts) and field comparisons.
#include "engine/query/planbuilder.h"

#include <new>

#include "engine/andnode.h"
#include "engine/atleastnode.h"
#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/plannodes.h"
#include "engine/postingsnodes.h"
#include "engine/proximitynode.h"
#include "engine/query/operatortable.h"
#include "engine/query/querydatabase.h"
#include "engine/query/queryparser.h"
#include "engine/queryexecution.h"
#include "engine/searchcontext.h"
#include "engine/termnode.h"
#include "language/languagesystem.h"

namespace {

// Allows four plan nodes per permitted query token, a wider bound than the token limit itself.
// makePlanNode counts against it, yet the error it raises quotes kQelMaxQueryTokens, the limit in
// the client's own terms.
constexpr int32_t kMaxPlanNodes = 4 * kQelMaxQueryTokens;

// Keeps the first failure: once b.status is set, a later message does not replace it, so the root
// cause is what reaches the caller. Most loops here stop on b.status, so a failing step only has
// to record its message and unwind.
bool fail(QelPlanBuild& b, VekMsg* m) {
    if (!b.status) b.status = m;
    return false;
}

[[nodiscard]] VekMsg* limitError(int32_t code, int32_t limit) {
    return VekError(code, std::to_string(limit).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
}

bool isProximity(int32_t kind) { return kind == kQkWithin || kind == kQkNear || kind == kQkSame; }

// The field set of a token's field bits (fields 1..n), or null when it has
// none. One reference for the caller.
QelFieldSet* fieldSetOf(const QelQueryToken& t, QelSearchContext* ctx) {
    // Bit 0 stands for no field and is skipped throughout. A token whose only set bit is 0
    // therefore counts as unrestricted and gets null, which callers read as "search without a
    // field restriction".
    bool any = false;
    for (size_t k = 1; k < t.fields.size(); ++k) any = any || t.fields[k];
    if (!any) return nullptr;
    // The set must hold both the context's fields and the highest bit of the token. With 3 fields
    // in the context and a token vector of 6 bits, n becomes 5, so setting bit 5 below stays in
    // range.
    int32_t n = ctx ? ctx->fieldCount() : 0;
    if (n < static_cast<int32_t>(t.fields.size()) - 1) n = static_cast<int32_t>(t.fields.size()) - 1;
    auto* set = new (std::nothrow) QelFieldSet(n);
    if (!set) return nullptr;
    for (size_t k = 1; k < t.fields.size(); ++k)
        if (t.fields[k]) set->set(static_cast<int32_t>(k));
    return set;
}

// The term node of a text: its postings when the dictionary has it (none
// for a stop word).
QelQueryNode* termNode(QelPlanBuild& b, const std::string& text, bool stopWord) {
    QelSearchContext* ctx = b.context;
    QelPostingsNode* postings = nullptr;
    QelInvertedFile* inv = b.database->invertedFile();
    // A stop word or an empty text skips the dictionary but still gets its term node, without
    // postings. The node keeps its place in the tree, so operators above it find an operand.
    if (!stopWord && inv && !text.empty()) {
        QelTextBuffer t = qelTextOf(text);
        int32_t hits = 0;
        // The inverted file is positional: findTerm moves it to the entry and currentPostings
        // reads the entry it stands on. No other lookup on the same file may come between the two
        // calls.
        VekMsg* m = inv->findTerm(t, &hits);
        if (!m) {
            VekMsg* st = nullptr;
            QelQueryNode* leaf = inv->currentPostings(ctx, &st);
            if (st) {
                delete leaf;
                fail(b, st);
                return nullptr;
            }
            // Only a postings node can back a term node. A leaf of another type is deleted, and
            // the term then behaves as one without postings.
            postings = dynamic_cast<QelPostingsNode*>(leaf);
            if (!postings) delete leaf;
        } else if (m->errorCode() != kQelDictNotFound && !QelInvertedFile::isEndStatus(m) &&
                   m->errorCode() != 0x56027 && m->errorCode() != 0x56004) {
            fail(b, m);
            return nullptr;
        }
    }
    // The term node takes over the postings reference. If the node can't be allocated nobody else
    // holds that reference, so it is dropped by hand before the error is recorded.
    auto* node = new (std::nothrow) QelTermNode(ctx, postings, qelTextOf(text), 1, stopWord ? 1 : 0, b.argument);
    if (!node) {
        if (postings) postings->dropRef();
        fail(b, VekError(0x40020, nullptr));
    }
    return node;
}

// Turns one word into a leaf in one of four shapes: a set of terms sharing the stem, a proximity
// node over the parts of a compound, a lookup of the stemmed word, or a plain term. The choice
// depends on the token's marker, the group's stemming and what the database and the language
// system offer.
QelQueryNode* wordLeaf(QelPlanBuild& b, QelQueryToken& t, int32_t stemming) {
    const QelLanguageSystem* ls = b.database->languageSystem();
    const bool stop = t.kind == kQkStopWord;
    bool stem = false;
    if (ls && ls->hasStemmer() && !stop) {
        // A marker on the word beats everything else and also skips the isStemmable test. Without
        // one, the group's setting decides, and only kQelStemInherit falls back to the database:
        // inherit with autoStem on gives true, kQelStemNo gives false either way.
        if (t.mode == kQkStemMarker) {
            stem = true;
        } else if (t.mode == kQkExactMarker) {
            stem = false;
        } else if (ls->isStemmable(qelTextOf(t.text))) {
            stem = stemming == kQelStemYes || (stemming != kQelStemNo && b.database->autoStem());
        }
    }
    const bool decompound = ls && ls->hasDecompounder() && t.kind != kQkNumber;
    // Without a stem index the dictionary has to be searched for the forms of the stem, which the
    // term set does. If a decompounder is present the decision waits, because the word may first
    // fall into parts that are each stemmed separately.
    if (stem && !b.database->stemIndex()) {
        if (!decompound) {
            QelQueryNode* n = qelPlanNodes().stemTermSet(b.context, ls, t.text, &b.status);
            return n;
        }
    }
    if (decompound && !stop) {
        std::vector<QelScannedPiece> parts;
        if (VekMsg* m = scanQueryText(ls, t.text, 0, parts, false, b.argument == 2, true)) {
            fail(b, m);
            return nullptr;
        }
        // A compound of several parts becomes an ordered proximity node: the first operand has
        // distance 0 and each later one 1, so parts "a" and "b" match only as a followed by b
        // within one word. A single part means the word is no compound, and the code falls through
        // to the plain cases.
        if (parts.size() > 1) {
            auto* prox = new (std::nothrow) QelProximityNode(b.context, QelProximityNode::kWithin);
            if (!prox) {
                fail(b, VekError(0x40020, nullptr));
                return nullptr;
            }
            bool first = true;
            for (const QelScannedPiece& p : parts) {
                // Stop words among the parts are left out, except in mode 2, where
                // buildDocHitsPlan was asked to keep them. The flag first is untouched by a
                // skipped part, so the first operand really added still gets distance 0.
                if ((p.flags & kQelTokenStopWord) && b.argument != 2) continue;
                QelQueryNode* part = nullptr;
                if (stem && !b.database->stemIndex())
                    part = qelPlanNodes().stemTermSet(b.context, ls, p.text, &b.status);
                else
                    part = termNode(b, p.text, false);
                if (!part) {
                    delete prox;
                    return nullptr;
                }
                // An operand counts as handed over once addOperand is called, even if the call
                // fails. That is why the error paths in this code delete the parent node and not
                // the operand as well.
                if (VekMsg* m = prox->addOperand(part, first ? 0 : 1)) {
                    delete prox;
                    fail(b, m);
                    return nullptr;
                }
                first = false;
            }
            return prox;
        }
        if (stem && !b.database->stemIndex()) return qelPlanNodes().stemTermSet(b.context, ls, t.text, &b.status);
    }
    std::string text = t.text;
    // With a stem index the word is reduced to its stem before the lookup, whatever the variable
    // stem says. Numbers and stop words are excluded by the kind test. If copying or stemming
    // fails, the text stays as it was and is looked up in that form.
    if (b.database->stemIndex() && t.kind == kQkWord && ls && ls->hasStemmer()) {
        QelToken in = ls->nullToken();
        QelToken out = ls->nullToken();
        if (!in.copyFrom(text.data(), static_cast<long>(text.size())) && !ls->stem(in, out))
            text.assign(static_cast<const char*>(out), static_cast<size_t>(out.length()));
    }
    return termNode(b, text, stop);
}

// A numeric range over the fields' numeric postings lists: one range node
// per field under an or-list, the first of them also holding the text range
// (taken over). Null on a failure in b.status.
QelQueryNode* numericRangeQuery(QelPlanBuild& b, const QelFieldSet* fields, QelInvertedFile* inv,
                                QelQueryNode* text, int32_t low, int32_t high) {
    auto* orNode = new (std::nothrow) QelOrListStream(b.context);
    if (!orNode) {
        delete text;
        fail(b, VekError(0x40020, nullptr));
        return nullptr;
    }
    // A range is a filter, not a measure of relevance: every hit scores the same 1 and no term
    // weight enters. The equals case in makeQueryNode does likewise.
    orNode->setFixedScore(1);
    orNode->setWeighted(false);
    // firstText tracks who owns the text range. While it is non-null it belongs to this function
    // and each error path deletes it; after the first rangeNode call it belongs to that node and
    // the variable is cleared. Deleting it after that point would free it twice.
    QelQueryNode* firstText = text;
    for (int32_t f = 1; f < fields->bitCount(); ++f) {
        if (!fields->test(f)) continue;
        VekMsg* st = nullptr;
        const uint8_t* bytes = inv->findFieldPostings(static_cast<uint16_t>(f), &st);
        if (!bytes) {
            delete orNode;
            delete firstText;
            if (st) fail(b, st);
            return nullptr;
        }
        QelPostingsNode* leaf = readTermPostings(b.context, bytes, inv->currentDataLength(), nullptr, &st);
        if (st) {
            if (leaf) leaf->dropRef();
            delete orNode;
            delete firstText;
            fail(b, st);
            return nullptr;
        }
        if (!leaf) continue;
        QelQueryNode* range = qelPlanNodes().rangeNode(b.context, low, high, leaf, firstText, &b.status);
        firstText = nullptr;
        // No delete of the text here: the call above has taken it over even when it returns null.
        if (!range) {
            delete orNode;
            return nullptr;
        }
        if (VekMsg* m = orNode->addOperand(range, 1)) {
            delete orNode;
            fail(b, m);
            return nullptr;
        }
    }
    // Does nothing when a range node took the text; it frees the text only if the loop made no
    // range node at all.
    delete firstText;
    return orNode;
}

}  // namespace

// ---- plan nodes ----

int32_t QelPlanNode::precedence() const { return token_ ? token_->precedence : 0; }
// A node without a token reports precedence 0 and class 0, which the binding passes treat as a
// plain operand. Finished subtrees are wrapped in stream nodes with a null token for exactly this
// effect.
int32_t QelPlanNode::operatorClass() const { return token_ ? token_->operatorClass : 0; }
QelQueryNode* QelPlanNode::makeQueryNode(QelPlanBuild&, int32_t) { return nullptr; }

// Field names are also token nodes, so a field name that no comparison has consumed is searched
// like an ordinary word.
QelQueryNode* QelPlanTokenNode::makeQueryNode(QelPlanBuild& b, int32_t stemming) {
    if (!token_) return nullptr;
    return wordLeaf(b, *token_, stemming);
}

// Frees the query node only if makeQueryNode has not handed it out.
QelPlanStreamNode::~QelPlanStreamNode() { delete node_; }
int32_t QelPlanStreamNode::precedence() const { return token_ ? token_->precedence : 0; }
int32_t QelPlanStreamNode::operatorClass() const { return token_ ? token_->operatorClass : 0; }
// Hands the query node to the caller and forgets it, so it works once: a second call returns null.
// The group code relies on this, since it takes each child a single time and then destroys the
// wrapper.
QelQueryNode* QelPlanStreamNode::makeQueryNode(QelPlanBuild&, int32_t) {
    QelQueryNode* n = node_;
    node_ = nullptr;
    return n;
}

int32_t QelPlanGroupNode::precedence() const { return token_->precedence; }
int32_t QelPlanGroupNode::operatorClass() const { return token_->operatorClass; }

void QelPlanGroupNode::setBound(bool low, const std::string& text, bool inclusive) {
    if (low) {
        low_ = text;
        lowInclusive_ = inclusive;
    } else {
        high_ = text;
        highInclusive_ = inclusive;
    }
}

// Absorbs one neighbour of a comparison, which may be a field name, another comparison or a value;
// left tells on which side it stood. Clearing the operator class turns the comparison into a plain
// operand for the passes that follow.
void QelPlanGroupNode::setOperand(QelPlanNode& operand, bool left) {
    token_->operatorClass = 0;
    QelQueryToken* o = operand.token();
    if (!o) return;
    if (o->kind == kQkFieldName) {
        bool any = false;
        for (size_t k = 1; k < token_->fields.size(); ++k) any = any || token_->fields[k];
        // The first field set found is kept. A second field name next to the same comparison does
        // not replace it.
        if (!any) token_->fields = o->fields;
        return;
    }
    // A comparison that is already bound passes on its bounds and fields, which makes chains work.
    // In "1990 <= year <= 2000" the first operator gets low bound 1990 and the field; the second
    // inherits both from its left side and adds 2000 as its high bound. The kind range test relies
    // on kQkAtMost to kQkEquals being numbered without a gap for other node types.
    if (o->kind >= kQkAtMost && o->kind <= kQkEquals) {
        auto& g = static_cast<QelPlanGroupNode&>(operand);
        if (!g.low_.empty()) setBound(true, g.low_, g.lowInclusive_);
        if (!g.high_.empty()) setBound(false, g.high_, g.highInclusive_);
        bool any = false;
        for (size_t k = 1; k < token_->fields.size(); ++k) any = any || token_->fields[k];
        if (!any) token_->fields = o->fields;
        return;
    }
    // field op value (the value on the right) or value op field (on the
    // left): "year <= v" and "v >= year" bound from above, "year >= v" and
    // "v <= year" from below.
    const std::string& v = o->text;
    // Remembers the first value as the user typed it, for the note sent when no field is known.
    // The bounds themselves use the processed text.
    if (shown_.empty()) shown_ = o->typed.empty() ? o->text : o->typed;
    switch (token_->kind) {
    case kQkAtMost: setBound(left, v, true); break;
    case kQkAtLeastValue: setBound(!left, v, true); break;
    case kQkBelow: setBound(left, v, false); break;
    case kQkAbove: setBound(!left, v, false); break;
    default:
        // Equals and differs store the value as both bounds, so the later steps can read it from
        // low_ alone.
        setBound(true, v, true);
        setBound(false, v, true);
        break;
    }
}

// Builds the query for a comparison once its operands have been absorbed. The field set obtained
// here is one reference owned by this method: the nodes get it through attach, and it is released
// at the end on success and failure alike.
QelQueryNode* QelPlanGroupNode::makeQueryNode(QelPlanBuild& b, int32_t stemming) {
    QelFieldSet* fields = fieldSetOf(*token_, b.context);
    if (!fields) {
        // No field name: the value is searched as a word.
        QelQueryToken t;
        t.kind = kQkWord;
        // The low bound is preferred when both exist. With neither there is nothing to search, so
        // the client gets a note and the comparison yields no node, which callers accept as a
        // missing operand and not as an error.
        t.text = !low_.empty() ? low_ : high_;
        if (t.text.empty()) {
            qelAddQueryNote(b.notes, kQelQueryComparisonEmpty, token_->text);
            return nullptr;
        }
        qelAddQueryNote(b.notes, kQelQueryComparisonNoField, token_->text, shown_.empty() ? t.text : shown_);
        return wordLeaf(b, t, stemming);
    }
    QelQueryNode* result = nullptr;
    const int32_t kind = token_->kind;
    if (kind == kQkDiffers) {
        result = differsQuery(b, fields);
    } else if (kind == kQkEquals) {
        std::string v = low_;
        result = termNode(b, v, false);
        if (result) {
            result->attach(fields);
            result->setFixedScore(1);
            result->setWeighted(false);
        }
    } else {
        result = rangeQuery(b, fields);
    }
    fields->release();
    return result;
}

// Expresses "field differs from value" as all documents minus those with the value: the not node
// receives the full set first and the value second, and this order decides which is subtracted
// from which.
QelQueryNode* QelPlanGroupNode::differsQuery(QelPlanBuild& b, QelFieldSet* fields) {
    QelQueryNode* all = qelPlanNodes().allDocumentsNode(b.context, token_->text, &b.status);
    if (!all) return nullptr;
    QelQueryNode* value = termNode(b, low_, false);
    QelQueryNode* n = value ? qelPlanNodes().notNode(b.context, token_->text, &b.status) : nullptr;
    if (!n) {
        delete all;
        delete value;
        return nullptr;
    }
    VekMsg* m = n->addOperand(all, 1);
    if (!m) m = n->addOperand(value, 1);
    else delete value;
    if (m) {
        delete n;
        fail(b, m);
        return nullptr;
    }
    n->attach(fields);
    return n;
}

// Builds the range over dictionary terms first and, where numeric lists exist for every field
// asked for, combines it with ranges over those lists. An absent bound is an empty string and
// leaves that side open.
QelQueryNode* QelPlanGroupNode::rangeQuery(QelPlanBuild& b, QelFieldSet* fields) {
    const QelLanguageSystem* ls = b.database->languageSystem();
    QelInvertedFile* inv = b.database->invertedFile();
    auto number = [&](const std::string& s, long* v) {
        // An open side is no obstacle to a numeric range, so an empty bound passes. The condition
        // below then demands at least one real bound.
        if (s.empty()) return true;
        std::string digits = s;
        return ls && ls->isNumber(*v, digits.data(), static_cast<long>(digits.size())) != 0;
    };
    long lo = 0, hi = 0;
    const bool numeric = inv && (inv->fieldFlags() & QelInvertedFile::kNumericLists) && number(low_, &lo) &&
                         number(high_, &hi) && (!low_.empty() || !high_.empty());
    // The terms are compared by sortable keys, not by the typed text. A failed conversion is
    // ignored and the range goes on with whatever the key buffer holds.
    QelBuffer lowKey(256), highKey(256);
    if (ls) {
        if (!low_.empty()) vkIgnore(ls->toSortable(qelTextOf(low_), lowKey, 255, 0));
        if (!high_.empty()) vkIgnore(ls->toSortable(qelTextOf(high_), highKey, 255, 0));
    }
    QelQueryNode* text =
        qelPlanNodes().textRangeTermSet(b.context, ls, lowKey, highKey, lowInclusive_, highInclusive_, &b.status);
    if (text) text->attach(fields);
    // The range nodes read the fields' numeric postings lists; a field
    // without one (its numbers only in the dictionary) is searched by
    // the terms of the range alone, which cover every field asked for.
    bool lists = numeric;
    for (int32_t f = 1; lists && text && f < fields->bitCount(); ++f) {
        if (!fields->test(f)) continue;
        VekMsg* st = nullptr;
        // Only a list that is absent without an error switches to the text range. On a lookup
        // error the flag stays set, and numericRangeQuery repeats the lookup and reports the
        // failure.
        if (!inv->findFieldPostings(static_cast<uint16_t>(f), &st) && !st) lists = false;
    }
    if (!text || !lists) return text;
    // The numeric range is inclusive at both ends, so an exclusive bound moves by one: "year >
    // 1990" gives 1991 to 2147483647, and "year < 2000" gives 0 to 1999. An open low side starts
    // at 0.
    int32_t low = low_.empty() ? 0 : static_cast<int32_t>(lo) + (lowInclusive_ ? 0 : 1);
    int32_t high = high_.empty() ? 2147483647 : static_cast<int32_t>(hi) - (highInclusive_ ? 0 : 1);
    return numericRangeQuery(b, fields, inv, text, low, high);
}

// ---- operator nodes ----

QelQueryNode* makeOperatorNode(int32_t kind, QelSearchContext* context) {
    switch (kind) {
    case kQkAnd: return new (std::nothrow) QelAndNode(context);
    case kQkStemOr: return new (std::nothrow) QelStemOrStream(context);
    case kQkWithin:
    case kQkNear:
    case kQkSame: return new (std::nothrow) QelProximityNode(context, kind);
    default: return new (std::nothrow) QelOrListStream(context);
    }
}

// Decodes a group token, whose kind is 256 plus bits: the low three choose the operator and the
// next two the stemming, with zero meaning "as the enclosing group". kQkPhrase, 308, is 256 + 48 +
// 4: 4 selects kQkWithin, and of the 48 the mask 24 keeps 16, no stemming. kQkOrGroup, 257,
// selects or and inherits the stemming. For other tokens the outputs are left untouched.
bool openGroupKind(const QelQueryToken& token, int32_t* kind, int32_t* stemming, int32_t enclosingKind,
                   int32_t enclosingStemming) {
    if ((token.kind & ~0xFF) != 256) return false;
    switch (token.kind & 7) {
    case 1: *kind = kQkOr; break;
    case 2: *kind = kQkStemOr; break;
    case 3: *kind = kQkAnd; break;
    case 4: *kind = kQkWithin; break;
    default: *kind = enclosingKind; break;
    }
    switch (token.kind & 24) {
    case 8: *stemming = kQelStemYes; break;
    case 16: *stemming = kQelStemNo; break;
    default: *stemming = enclosingStemming; break;
    }
    return true;
}

// Wraps one token in a plan node. Null with b.status clear means the token has no part in the
// plan, and callers skip it; null with b.status set is a failure. Words and comparisons keep only
// their token and build their query later, when the group's stemming and their neighbours are
// known.
QelPlanNodePtr makePlanNode(QelTokenPtr token, QelPlanBuild& b) {
    QelSearchContext* ctx = b.context;
    if (++b.nodes > kMaxPlanNodes) {
        fail(b, limitError(kQelQueryTooLong, kQelMaxQueryTokens));
        return nullptr;
    }
    QelQueryNode* node = nullptr;
    // A copy, because the token is moved into the plan node at the end.
    const std::string typed = token->text;
    switch (token->kind) {
    case kQkWord:
    case kQkNumber:
    case kQkStopWord:
    case kQkFieldName: return std::make_unique<QelPlanTokenNode>(std::move(token));
    case kQkAtMost:
    case kQkAtLeastValue:
    case kQkDiffers:
    case kQkBelow:
    case kQkAbove:
    case kQkEquals: return std::make_unique<QelPlanGroupNode>(std::move(token));
    case kQkAnd:
    case kQkOr:
    case kQkStemOr:
    case kQkWithin:
    case kQkNear:
    case kQkSame:
        node = makeOperatorNode(token->kind, ctx);
        if (!node) fail(b, VekError(0x40020, nullptr));
        break;
    case kQkAtLeast:
        node = new (std::nothrow) QelAtLeastNode(ctx);
        if (!node) fail(b, VekError(0x40020, nullptr));
        break;
    case kQkNot: node = qelPlanNodes().notNode(ctx, typed, &b.status); break;
    case kQkNotSame: node = qelPlanNodes().notSameNode(ctx, typed, &b.status); break;
    case kQkAllDocuments: node = qelPlanNodes().allDocumentsNode(ctx, "*", &b.status); break;
    case kQkFuzzy: {
        // The fuzzy parameters travel in the first pattern element; without a pattern both are 0.
        int32_t percent = token->pattern.empty() ? 0 : token->pattern[0].maximum;
        int32_t leading = token->pattern.empty() ? 0 : token->pattern[0].leading;
        node = qelPlanNodes().fuzzyTermSet(ctx, b.database->languageSystem(), token->text, percent, leading, &b.status);
        break;
    }
    case kQkWildAny:
        node = qelPlanNodes().patternTermSet(ctx, b.database->languageSystem(), token->text, token->pattern,
                                             &b.status);
        break;
    case kQkStoredResult: node = qelPlanNodes().storedResultNode(ctx, token->table, &b.status); break;
    case kQkDocTerms:
        node = qelPlanNodes().documentTermSet(ctx, b.database->languageSystem(), qelSettingNumber(360688), typed,
                                              &b.status);
        break;
    case kQkLikeDocument:
        node = qelPlanNodes().similarDocumentSet(ctx, token->numeric, qelSettingNumber(360692), typed, &b.status);
        break;
    // A restriction has no query node of its own. Its token carries the fields, and bindPostfix
    // attaches them to the operand in front.
    case kQkRestrict: return std::make_unique<QelPlanStreamNode>(std::move(token), nullptr);
    default: return nullptr;
    }
    if (!node) return nullptr;
    return std::make_unique<QelPlanStreamNode>(std::move(token), node);
}

// Reads tokens up to the closing one and collects them as children, calling itself for nested
// groups. Nothing is bound yet; that is the work of build. The depth counter goes down again only
// on a normal end, which suffices because a failure ends the whole build.
void QelPlanOperatorNode::parseGroup(QelPlanBuild& b, QelQueryParser& parser) {
    if (++b.depth > kQelMaxGroupDepth) {
        fail(b, limitError(kQelQueryTooDeep, kQelMaxGroupDepth));
        return;
    }
    for (;;) {
        if (b.status) return;
        QelTokenPtr t = parser.nextToken(b.wellFormed);
        if (!t) {
            if (parser.status()) fail(b, parser.status());
            // The query ended before the group was closed. The group is still used with what it
            // holds, and the client learns that the query was not well formed.
            if (b.wellFormed) *b.wellFormed = 0;
            break;
        }
        int32_t kind = 0, stemming = 0;
        if (openGroupKind(*t, &kind, &stemming, kind_, stemming_)) {
            auto group = std::make_unique<QelPlanOperatorNode>(kind, stemming);
            QelPlanOperatorNode* g = group.get();
            // The group joins the tree before it is parsed, so the tree owns it if parsing fails
            // halfway.
            children_.push_back(std::move(group));
            g->parseGroup(b, parser);
            continue;
        }
        if (t->kind == kQkClose) break;
        QelPlanNodePtr n = makePlanNode(std::move(t), b);
        if (n) children_.push_back(std::move(n));
    }
    --b.depth;
}

// Converts child i into a query node owned by the caller. It may be null for a child with nothing
// to search, and it empties a stream node, so the child has to be replaced or erased afterwards.
QelQueryNode* QelPlanOperatorNode::take(QelPlanBuild& b, size_t i) {
    return children_[i]->makeQueryNode(b, stemming_);
}

// Joins two neighbouring operands that have no operator between them, using the group's own
// operator. The result replaces both at index i with class 0, so the caller can pair it again: "a
// b c" becomes (a b), then ((a b) c). An operand that yields no node is simply left out.
bool QelPlanOperatorNode::bindPair(QelPlanBuild& b, size_t i, int32_t weight) {
    QelQueryNode* node = makeOperatorNode(kind_, b.context);
    if (!node) {
        fail(b, VekError(0x40020, nullptr));
        return false;
    }
    QelQueryNode* a = take(b, i);
    QelQueryNode* z = b.status ? nullptr : take(b, i + 1);
    if (b.status) {
        delete a;
        delete z;
        delete node;
        return false;
    }
    // In a proximity node the number given with an operand is its distance from the one before, so
    // the first gets 0. In other nodes it is a weight.
    VekMsg* m = a ? node->addOperand(a, isProximity(kind_) ? 0 : weight) : nullptr;
    if (!m && z) m = node->addOperand(z, weight);
    else if (m) delete z;
    if (m) {
        delete node;
        fail(b, m);
        return false;
    }
    auto s = std::make_unique<QelPlanStreamNode>(nullptr, node);
    s->setBuilt();
    children_.erase(children_.begin() + static_cast<long>(i) + 1);
    children_[i] = std::move(s);
    return true;
}

// Applies a postfix operator to the child before it. On return i names the child after the result,
// so a second postfix operator there takes the result as its operand: for x followed by two of
// them, i stays 1 while the list shrinks from three to two to one.
void QelPlanOperatorNode::bindPostfix(QelPlanBuild& b, size_t& i) {
    auto& self = static_cast<QelPlanStreamNode&>(*children_[i]);
    QelQueryToken* t = self.token();
    QelQueryNode* prev = take(b, i - 1);
    QelQueryNode* result = nullptr;
    if (t->kind == kQkRestrict) {
        if (prev) {
            QelFieldSet* f = fieldSetOf(*t, b.context);
            if (f) {
                prev->attach(f);
                f->release();
            }
        }
        result = prev;
    } else {
        result = self.makeQueryNode(b, stemming_);
        if (result && prev) {
            if (VekMsg* m = result->addOperand(prev, 1)) fail(b, m);
        } else {
            delete prev;
        }
    }
    children_.erase(children_.begin() + static_cast<long>(i));
    if (result) {
        auto s = std::make_unique<QelPlanStreamNode>(nullptr, result);
        s->setBuilt();
        children_[i - 1] = std::move(s);
    } else {
        // Nothing came of the operator and its operand, so both leave the list and i steps back to
        // the child that followed them.
        children_.erase(children_.begin() + static_cast<long>(i) - 1);
        --i;
    }
}

// Applies a prefix operator to the child after it and stores the result in the operator's place.
// The operator's argument, where the token has one, becomes the operand's number; otherwise it is
// 1. If the operand yields no node, the operator remains without one.
bool QelPlanOperatorNode::bindPrefix(QelPlanBuild& b, size_t& i) {
    QelPlanNode& c = *children_[i];
    QelQueryToken* t = c.token();
    QelQueryNode* op = c.makeQueryNode(b, stemming_);
    if (op) op = op->asPrefixOperator();
    QelQueryNode* next = b.status ? nullptr : take(b, i + 1);
    if (b.status || !op) {
        delete op;
        delete next;
        if (!b.status) fail(b, VekError(0x40020, nullptr));
        return false;
    }
    if (next) {
        int32_t w = t && t->argumentSet ? t->numeric : 1;
        if (VekMsg* m = op->addOperand(next, w)) {
            delete op;
            fail(b, m);
            return false;
        }
    }
    auto s = std::make_unique<QelPlanStreamNode>(nullptr, op);
    s->setBuilt();
    children_.erase(children_.begin() + static_cast<long>(i) + 1);
    children_[i] = std::move(s);
    ++i;
    return true;
}

// Applies an infix operator to the children on both sides and puts the result in the left one's
// place. Because i then points to the next child, operators of equal precedence group to the left:
// in "a op b op c" the second operator finds (a op b) before it.
bool QelPlanOperatorNode::bindInfix(QelPlanBuild& b, size_t& i) {
    QelPlanNode& c = *children_[i];
    QelQueryToken* t = c.token();
    const int32_t kind = t ? t->kind : 0;
    const int32_t distance = t && t->argumentSet ? t->numeric : 1;
    QelQueryNode* op = c.makeQueryNode(b, stemming_);
    QelQueryNode* a = b.status ? nullptr : take(b, i - 1);
    QelQueryNode* z = b.status ? nullptr : take(b, i + 1);
    if (b.status || !op) {
        delete op;
        delete a;
        delete z;
        if (!b.status) fail(b, VekError(0x40020, nullptr));
        return false;
    }
    const bool strict = kind == kQkAnd || isProximity(kind);
    // The operator and its right operand go in one step: [a, op, b, c] with i at 1 becomes [a, c],
    // and the result later overwrites a. The pointer t is dead from here on, which is why kind and
    // distance were copied first.
    children_.erase(children_.begin() + static_cast<long>(i), children_.begin() + static_cast<long>(i) + 2);
    // And and proximity make no sense with one side missing, so the whole triple is removed,
    // including the side that did yield a node. Other operators go on with the operand they have.
    if ((!a || !z) && strict) {
        delete op;
        delete a;
        delete z;
        children_.erase(children_.begin() + static_cast<long>(i) - 1);
        --i;
        return true;
    }
    VekMsg* m = nullptr;
    if (a) m = op->addOperand(a, isProximity(kind) ? 0 : 1);
    // For "a w/5 b" a is added with 0 and b with 5; a missing argument means distance 1. If adding
    // a failed, b was not handed over and is freed in the next branch.
    if (!m && z) m = op->addOperand(z, isProximity(kind) ? distance : 1);
    else if (m) delete z;
    if (m) {
        delete op;
        children_.erase(children_.begin() + static_cast<long>(i) - 1);
        fail(b, m);
        return false;
    }
    auto s = std::make_unique<QelPlanStreamNode>(nullptr, op);
    s->setBuilt();
    children_[i - 1] = std::move(s);
    return true;
}

// Lets a comparison absorb the leaf on each side, if there is one; groups and other non-leaves are
// left in place. The query itself is built later by makeQueryNode.
void QelPlanOperatorNode::bindComparison(size_t& i) {
    auto& g = static_cast<QelPlanGroupNode&>(*children_[i]);
    QelQueryToken* t = g.token();
    if (i > 0) g.setBuilt();
    bool takeNext = i + 1 < children_.size() && children_[i + 1]->isLeaf();
    bool takePrev = i > 0 && children_[i - 1]->isLeaf();
    if (takePrev) g.setLeft(*children_[i - 1]);
    if (takeNext) g.setRight(*children_[i + 1]);
    // Repeated here because a comparison with no leaf beside it does not reach setOperand, and it
    // too must count as a plain operand from now on.
    t->operatorClass = 0;
    // The right neighbour is erased first: erasing the left one shifts everything after it, and i
    // + 1 would then name a different child.
    if (takeNext) children_.erase(children_.begin() + static_cast<long>(i) + 1);
    if (takePrev) {
        children_.erase(children_.begin() + static_cast<long>(i) - 1);
        --i;
    }
    ++i;
}

// One pass over the children for one precedence level, from left to right. build calls it from 22
// down to 7, so tighter operators have their operands before looser ones look for theirs. Each
// bind method changes the list and adjusts i itself, hence the continue after every call.
void QelPlanOperatorNode::bindAt(QelPlanBuild& b, int32_t level) {
    // The level at which operands without an operator between them are joined. In an and group
    // this is 12: an operator above 12 takes its neighbours before the plain words are paired,
    // while one below 12 gets the joined words as its operand.
    const int32_t groupPrecedence = kind_ == kQkAnd ? 12 : isProximity(kind_) ? 16 : 8;
    const int32_t groupWeight = kind_ == kQkSame ? 0 : 1;
    size_t i = 0;
    while (i < children_.size() && !b.status) {
        QelPlanNode& c = *children_[i];
        int32_t p = c.precedence();
        // Precedences above 22 are treated as 22; the first pass handles them together.
        if (p > 22) p = 22;
        if (p < level) {
            // Both children must be plain operands: class 0 and not an unbuilt group. The index
            // stays put after a pairing so that the result can be joined with the next operand.
            if (level <= groupPrecedence && i + 1 < children_.size() && c.operatorClass() == 0 &&
                children_[i + 1]->operatorClass() == 0 && !children_[i]->isOperator() &&
                !children_[i + 1]->isOperator()) {
                if (!bindPair(b, i, groupWeight)) return;
                continue;
            }
            ++i;
            continue;
        }
        QelQueryToken* t = c.token();
        const int32_t cls = c.operatorClass();
        if (cls == kQcPostfix && t && i > 0) {
            bindPostfix(b, i);
            continue;
        }
        // A prefix operator acts as one only where no left operand can be meant: at the start, or
        // right after another operator. After a plain operand it falls through to the infix case,
        // so "a not b" takes both sides. kQkAtLeast is exempt and binds forward in either
        // position.
        bool prefix = cls == kQcPrefix && i + 1 < children_.size() &&
                      (i == 0 || (t && t->kind == kQkAtLeast) || children_[i - 1]->operatorClass() != 0);
        if (prefix) {
            if (!bindPrefix(b, i)) return;
            continue;
        }
        if ((cls == kQcInfix || cls == kQcPrefix) && i > 0 && i + 1 < children_.size()) {
            if (!bindInfix(b, i)) return;
            continue;
        }
        if (cls == kQcComparison) {
            bindComparison(i);
            continue;
        }
        ++i;
    }
}

void QelPlanOperatorNode::dropLoneOperators(QelPlanBuild& b) {
    // An operator the pass found no operands for would join the group as a
    // node without operands: one that matches nothing ("not") would empty
    // the whole group, so it is left out and the client told.
    for (size_t i = 0; i < children_.size();) {
        const QelPlanNode& c = *children_[i];
        const int32_t cls = c.operatorClass();
        // Nodes marked as built have their operands already. Comparisons and terms are not counted
        // as lone operators, since they can stand alone.
        if (c.built() || (cls != kQcInfix && cls != kQcPrefix && cls != kQcPostfix)) {
            ++i;
            continue;
        }
        qelAddQueryNote(b.notes, kQelQueryNoOperand, c.token() ? c.token()->text : std::string());
        if (b.wellFormed) *b.wellFormed = 0;
        children_.erase(children_.begin() + static_cast<long>(i));
    }
}

// Reduces the group to one node: nested groups first, then the operators by precedence, then
// whatever is left under the group's own operator. Returns a new stream node owned by the caller,
// or this when the group stays a loose list, or null with b.status set. Callers must compare the
// result with the group before deleting it.
QelPlanNode* QelPlanOperatorNode::build(QelPlanBuild& b) {
    for (size_t i = 0; i < children_.size() && !b.status;) {
        if (!children_[i]->isOperator()) {
            ++i;
            continue;
        }
        auto* g = static_cast<QelPlanOperatorNode*>(children_[i].get());
        QelPlanNode* r = g->build(b);
        if (b.status) return nullptr;
        if (r == g) {
            // A group that stayed loose dissolves into its parent. Its children are moved out
            // before the erase, which destroys g. They are inserted in their old order, and i
            // skips them, as they have been through their own build: a loose group of 3 at index 1
            // leaves i at 4.
            std::vector<QelPlanNodePtr> inner = std::move(g->children_);
            children_.erase(children_.begin() + static_cast<long>(i));
            for (size_t k = 0; k < inner.size(); ++k)
                children_.insert(children_.begin() + static_cast<long>(i + k), std::move(inner[k]));
            i += inner.size();
        } else if (r) {
            children_[i].reset(r);
            ++i;
        } else {
            ++i;
        }
    }
    for (int32_t level = 22; level >= 7 && !b.status; --level) bindAt(b, level);
    if (b.status) return nullptr;
    dropLoneOperators(b);
    if (children_.empty()) {
        if (b.wellFormed) *b.wellFormed = 0;
        return this;
    }
    // A single child needs no operator around it. It may have yielded null, in which case the
    // stream node is empty and later counts as a missing operand.
    if (children_.size() == 1) {
        QelQueryNode* n = take(b, 0);
        if (b.status) {
            delete n;
            return nullptr;
        }
        auto* s = new QelPlanStreamNode(nullptr, n);
        s->setBuilt();
        return s;
    }
    for (const QelPlanNodePtr& c : children_)
        if (c->operatorClass() != 0 && !c->built()) {
            if (b.wellFormed) *b.wellFormed = 0;
            return this;
        }
    QelQueryNode* node = makeOperatorNode(kind_, b.context);
    if (!node) {
        fail(b, VekError(0x40020, nullptr));
        return nullptr;
    }
    const int32_t weight = kind_ == kQkSame ? 0 : 1;
    bool first = true;
    for (size_t i = 0; i < children_.size(); ++i) {
        QelQueryNode* n = take(b, i);
        if (b.status) {
            delete n;
            delete node;
            return nullptr;
        }
        // A child without a query node is passed over and first stays set, so the first operand
        // really added gets distance 0 in a proximity group.
        if (!n) continue;
        if (VekMsg* m = node->addOperand(n, isProximity(kind_) && first ? 0 : weight)) {
            delete node;
            fail(b, m);
            return nullptr;
        }
        first = false;
    }
    auto* s = new QelPlanStreamNode(nullptr, node);
    s->setBuilt();
    return s;
}

// Reads the whole query into a root group that lives on the stack, builds it and returns the query
// tree, owned by the caller. The root's operator comes from the context's default, or is and
// without a context.
QelQueryNode* buildPlan(QelPlanBuild& b, QelQueryParser& parser) {
    int32_t kind = kQkAnd;
    switch (b.context ? b.context->defaultOperator() : 0) {
    case 0: kind = kQkAnd; break;
    case 2: kind = kQkWithin; break;
    case 3: kind = kQkNear; break;
    case 4: kind = kQkSame; break;
    default: kind = kQkOr; break;
    }
    const int32_t stemming = b.database->autoStem() ? kQelStemYes : kQelStemNo;
    QelPlanOperatorNode root(kind, stemming);
    for (;;) {
        if (b.status) return nullptr;
        QelTokenPtr t = parser.nextToken(b.wellFormed);
        if (!t) {
            if (parser.status()) fail(b, parser.status());
            break;
        }
        int32_t gk = 0, gs = 0;
        if (openGroupKind(*t, &gk, &gs, kind, stemming)) {
            auto group = std::make_unique<QelPlanOperatorNode>(gk, gs);
            QelPlanOperatorNode* g = group.get();
            root.children().push_back(std::move(group));
            g->parseGroup(b, parser);
            continue;
        }
        if (t->kind == kQkClose) {
            // A closing token with no open group is ignored after marking the query as not well
            // formed.
            if (b.wellFormed) *b.wellFormed = 0;
            continue;
        }
        QelPlanNodePtr n = makePlanNode(std::move(t), b);
        if (n) root.children().push_back(std::move(n));
    }
    if (b.status) return nullptr;
    QelPlanNode* r = root.build(b);
    if (b.status) {
        // The root is a local object, so only a separate result may be deleted.
        if (r != &root) delete r;
        return nullptr;
    }
    QelQueryNode* result = nullptr;
    // The root stayed loose, so its children are joined here under the default operator. Passing
    // kQelStemInherit leads words back to the database's autoStem, the same setting the root's own
    // stemming was taken from.
    if (r == &root) {
        result = makeOperatorNode(kind, b.context);
        if (!result) {
            fail(b, VekError(0x40020, nullptr));
            return nullptr;
        }
        for (size_t i = 0; i < root.children().size(); ++i) {
            QelQueryNode* n = root.children()[i]->makeQueryNode(b, kQelStemInherit);
            if (b.status) {
                delete n;
                delete result;
                return nullptr;
            }
            if (!n) continue;
            if (VekMsg* m = result->addOperand(n, 1)) {
                delete result;
                fail(b, m);
                return nullptr;
            }
        }
    } else if (r) {
        result = r->makeQueryNode(b, kQelStemInherit);
        delete r;
        if (b.status) {
            delete result;
            return nullptr;
        }
    }
    // The parts call for attaching the title fields of the field table to
    // the root here; that would restrict every term without a restriction
    // of its own to the title fields (or to none), so terms without a
    // restriction search every field.
    return result;
}

// Compiles a query for searching: length check, parsing and planning, notes, then the preparation
// under the hit limit. Null with a null status means the query holds nothing to search, which is
// different from a failure. The holder returned takes over the tree, and rewritten is filled only
// on success.
QelObjectHolder* buildSearchPlan(const std::string& query, std::string* rewritten, QelSearchContext* context,
                                 const QelQueryDatabase& database, const QelQueryOperatorTable& table,
                                 int* wellFormed, VekMsg** status, int32_t hitLimit) {
    int localWell = 1;
    if (!wellFormed) wellFormed = &localWell;
    *wellFormed = 1;
    if (status) *status = nullptr;
    if (VekMsg* m = qelCheckQueryLength(query.size())) {
        if (status) *status = m;
        return nullptr;
    }
    if (context) context->beginQuery();
    QelQueryParser parser(database, query, table, context ? context->tempStore() : nullptr);
    QelPlanBuild b;
    b.context = context;
    b.database = &database;
    b.wellFormed = wellFormed;
    QelQueryNode* root = buildPlan(b, parser);
    if (b.status) {
        delete root;
        if (status) *status = b.status;
        return nullptr;
    }
    // The parser's notes come first, then the builder's, and they are reported as warnings only
    // after planning has succeeded; a failed query delivers just its error.
    QelQueryNotes notes = parser.notes();
    for (const QelQueryNote& n : b.notes) qelAddQueryNote(notes, n.code, n.first, n.second);
    for (const QelQueryNote& n : notes)
        VekReportWarning(VekErrorArgs(n.code, {n.first.c_str(), n.second.c_str()}));
    // A negative limit is the context's; a context without one (0) caps
    // the budget at the ceiling rather than skipping the preparation, which
    // only an explicit 0 asks for.
    if (hitLimit < 0) hitLimit = context && context->hitLimit() > 0 ? context->hitLimit() : kQelMaxHitLimit;
    VekMsg* st = nullptr;
    // The tree is rewritten before the limit is applied and again afterwards, because
    // applyHitLimit may return a changed tree. Each step returns the root to use from then on, so
    // the old pointer must not be kept. With a limit of -1 and a context limit of 500, the tree is
    // prepared for 500 hits.
    if (hitLimit != 0 && root) {
        root = rewriteQueryTree(root, &st);
        if (root && !st) root = applyHitLimit(root, hitLimit, &st);
        if (root && !st) root = rewriteQueryTree(root, &st);
    }
    if (st) {
        delete root;
        if (status) *status = st;
        return nullptr;
    }
    if (root && root->isTrivial()) {
        delete root;
        root = nullptr;
    }
    if (!root) return nullptr;
    auto* holder = new (std::nothrow) QelObjectHolder(root);
    if (!holder) {
        delete root;
        if (status) *status = VekError(0x40020, nullptr);
        return nullptr;
    }
    if (rewritten) *rewritten = parser.text();
    return holder;
}

// Compiles a query for finding its hits inside documents. It shares buildPlan with buildSearchPlan
// but returns the bare tree, owned by the caller, and expands it with the given plan state between
// two rewrites.
QelQueryNode* buildDocHitsPlan(const std::string& query, QelSearchContext* context, const QelQueryDatabase& database,
                               const QelQueryOperatorTable& table, int* wellFormed, bool keepStopWords,
                               QelPlanState* plan, VekMsg** status) {
    int localWell = 1;
    if (!wellFormed) wellFormed = &localWell;
    *wellFormed = 1;
    if (status) *status = nullptr;
    if (VekMsg* m = qelCheckQueryLength(query.size())) {
        if (status) *status = m;
        return nullptr;
    }
    // The budget is the smaller of 2000000 and kQelMaxHitLimit, and is set before parsing starts.
    if (context) context->setHitBudget(2000000 < kQelMaxHitLimit ? 2000000 : kQelMaxHitLimit);
    QelQueryParser parser(database, query, table, context ? context->tempStore() : nullptr);
    // The mode goes to both the parser and the builder, and the two have to agree: in mode 2
    // wordLeaf keeps the stop words inside compounds, in mode 1 it drops them.
    const int mode = keepStopWords ? 2 : 1;
    parser.setDocumentHitsMode(mode);
    QelPlanBuild b;
    b.context = context;
    b.database = &database;
    b.wellFormed = wellFormed;
    b.argument = mode;
    QelQueryNode* root = buildPlan(b, parser);
    VekMsg* st = b.status;
    if (root && !st) root = root->rewrite(&st);
    if (root && !st) root = root->expand(plan, &st);
    if (root && !st) root = root->rewrite(&st);
    if (st) {
        delete root;
        if (status) *status = st;
        return nullptr;
    }
    return root;
}
