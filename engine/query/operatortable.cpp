// The query operator table: keywords from the system strings, word ids,
// joining characters and the field-name table.
#include "engine/query/operatortable.h"

#include <cstring>

#include "engine/query/querydatabase.h"
#include "engine/query/scantext.h"
#include "language/languagesystem.h"
#include "qel/system_strings.h"

namespace {

// Longer texts are cut to this length, both the joining characters and the keyword put together
// from two strings in fill().
constexpr size_t kMaxJoiningCharacters = 43;

// Only the first letter is looked at, in either case; an absent string counts as no.
bool setting(long n) {
    const char* s = vkstring(n);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

// Null, empty and the literal text NULL all mean that the keyword is switched off; addKeyword
// skips a null pointer.
const char* keywordText(long n) {
    const char* s = vkstring(n);
    if (!s || !*s || std::strcmp(s, "NULL") == 0) return nullptr;
    return s;
}

}  // namespace

// Splits text from offset from onwards into pieces whose start and end refer to the whole text. An
// offset outside the text gives no pieces and no error. When the scan itself fails, the tokens it
// did deliver are still in out beside the returned message.
VekMsg* scanQueryText(const QelLanguageSystem* ls, const std::string& text, int32_t from,
                      std::vector<QelScannedPiece>& out, bool delimiters, bool keepStopWords,
                      bool decompound) {
    out.clear();
    if (!ls || from < 0 || static_cast<size_t>(from) >= text.size()) return nullptr;
    // The scan canonizes the text it is given in place: it works on a copy.
    QelTextBuffer copy = qelTextOf(text.substr(static_cast<size_t>(from)));
    VekMsg* made = nullptr;
    QelTokenList tokens(made, 0);
    if (made) return made;
    VekMsg* m = const_cast<QelLanguageSystem*>(ls)->scanTokens(copy, tokens, decompound ? 1 : 0, 0,
                                                               delimiters ? 1 : 0, keepStopWords ? 1 : 0, 1);
    for (long i = 0; i < tokens.length(); ++i) {
        const QelToken& t = tokens[i];
        QelScannedPiece p;
        p.text.assign(static_cast<const char*>(t), static_cast<size_t>(t.length()));
        p.start = from + static_cast<int32_t>(t.sourceStart());
        int32_t span = static_cast<int32_t>(t.sourceLength());
        // The end is inclusive: from 4, source start 2 and length 3 give 6 to 8. A token without a
        // source length uses the length of its own text, and an empty one ends where it starts.
        p.end = p.start + (span > 0 ? span : static_cast<int32_t>(p.text.size())) - 1;
        if (p.end < p.start) p.end = p.start;
        p.flags = t.flags();
        out.push_back(std::move(p));
    }
    return m;
}

std::string qelCanonized(const QelLanguageSystem* ls, const std::string& s) {
    if (!ls || s.empty()) return s;
    QelTextBuffer t = qelTextOf(s);
    // A failed canonization falls back to the text as it came.
    if (ls->canonize(t)) return s;
    return qelStringOf(t);
}

// ---- field names ----

void QelFieldNameTable::setCharacterSets(const std::string& nameCharacters, const std::string& separators) {
    nameCharacters_ = nameCharacters;
    separators_ = separators;
}

// Rebuilds the entries in a fixed order: the fields, the name for all fields, then the groups.
// lookup() stops at the first exact name, so a field wins over a group of the same name.
void QelFieldNameTable::fill(const QelQueryDatabase& db, const QelLanguageSystem* ls) {
    entries_.clear();
    fieldCount_ = db.fieldCount() > 0 ? db.fieldCount() : 0;
    // Field numbers start at 1 and index the bits directly, which leaves bit 0 without a field.
    const size_t bits = static_cast<size_t>(fieldCount_) + 1;
    for (int32_t i = 1; i <= fieldCount_; ++i) {
        QelFieldNameEntry e;
        e.name = qelCanonized(ls, db.fieldName(i));
        e.fields.assign(bits, false);
        e.fields[static_cast<size_t>(i)] = true;
        entries_.push_back(std::move(e));
    }
    QelFieldNameEntry all;
    // Without this keyword the entry keeps an empty name, which lookup() never matches.
    if (const char* a = keywordText(69)) all.name = qelCanonized(ls, a);
    all.fields.assign(bits, true);
    entries_.push_back(std::move(all));
    for (int32_t g = 0; g < db.groupCount(); ++g) {
        QelFieldNameEntry e;
        e.name = qelCanonized(ls, db.groupName(g));
        e.fields.assign(bits, false);
        for (int32_t f : db.groupFields(g))
            if (f >= 1 && f <= fieldCount_) e.fields[static_cast<size_t>(f)] = true;
        entries_.push_back(std::move(e));
    }
}

// Adds the found fields to those already set, so that match() can collect several names. Names are
// stored canonized and compared exactly, so the caller's name must be in that form too.
bool QelFieldNameTable::lookup(const std::string& name, std::vector<bool>& fields) const {
    if (name.empty()) return false;
    auto orInto = [&](const QelFieldNameEntry& e) {
        if (fields.size() < e.fields.size()) fields.resize(e.fields.size(), false);
        for (size_t k = 0; k < e.fields.size(); ++k)
            if (e.fields[k]) fields[k] = true;
    };
    for (const QelFieldNameEntry& e : entries_)
        if (!e.name.empty() && e.name == name) {
            orInto(e);
            return true;
        }
    // Abbreviations need this setting and are tried only after an exact match failed. One may then
    // stand for several entries: "ti" selects both "title" and "time".
    if (!setting(42)) return false;
    bool found = false;
    for (const QelFieldNameEntry& e : entries_)
        if (e.name.size() >= name.size() && e.name.compare(0, name.size(), name) == 0) {
            orInto(e);
            found = true;
        }
    return found;
}

bool QelFieldNameTable::isNameText(const std::string& text) const {
    if (text.empty() || nameCharacters_.empty()) return false;
    // Every character must be a name character, whereas one separator character anywhere is enough
    // for hasSeparator.
    return text.find_first_not_of(nameCharacters_) == std::string::npos;
}

bool QelFieldNameTable::hasSeparator(const std::string& text) const {
    return !separators_.empty() && text.find_first_of(separators_) != std::string::npos;
}

// Reads a list of field names from the front of texts and returns how many texts it took, 0 if
// none. Adjoining name texts are joined first, so a name the scan split up is still found.
int32_t QelFieldNameTable::match(const std::vector<const std::string*>& texts, std::vector<bool>& fields) const {
    fields.assign(static_cast<size_t>(fieldCount_) + 1, false);
    int32_t consumed = 0;
    size_t p = 0;
    for (;;) {
        std::string name;
        size_t q = p;
        while (q < texts.size() && isNameText(*texts[q])) name += *texts[q++];
        if (name.empty() || !lookup(name, fields)) break;
        // Set only after a successful lookup, so separators and an unknown name behind the last
        // good one are not consumed: "title", ",", "foo" with foo unknown gives 1, if the comma is
        // a separator.
        consumed = static_cast<int32_t>(q);
        p = q;
        while (p < texts.size() && hasSeparator(*texts[p])) ++p;
        if (p == q) break;
    }
    if (consumed == 0) fields.assign(static_cast<size_t>(fieldCount_) + 1, false);
    return consumed;
}

// ---- the table ----

QelQueryOperatorTable::QelQueryOperatorTable(const QelQueryDatabase& database, const QelLanguageSystem* ls)
    : db_(database), ls_(ls) {
    // Only the character sets are ready after construction; keywords and field names come with
    // fill().
    fieldNames_.setCharacterSets(VekResultString(364595).c_str(), VekResultString(364596).c_str());
}

std::vector<std::string> QelQueryOperatorTable::keywordWords(const std::string& text) const {
    std::vector<QelScannedPiece> pieces;
    std::vector<std::string> words;
    VekMsg* m = scanQueryText(ls_, text, 0, pieces);
    // A scan failure becomes a warning and an empty list, so addKeyword leaves out that one
    // keyword and the rest of the table is still built.
    if (m) {
        VekReportWarning(m);
        return words;
    }
    for (QelScannedPiece& p : pieces)
        if (!p.text.empty()) words.push_back(std::move(p.text));
    return words;
}

int32_t QelQueryOperatorTable::findWord(const std::string& word) const {
    for (size_t i = 0; i < words_.size(); ++i)
        if (words_[i] == word) return kQkWordBase + static_cast<int32_t>(i);
    return -1;
}

// Ids are the base plus the index in words_. Words are appended at the end, so ids given out
// earlier stay valid, and keywords sharing a word share its id.
int32_t QelQueryOperatorTable::wordId(const std::string& word) {
    int32_t id = findWord(word);
    if (id >= 0) return id;
    words_.push_back(word);
    return kQkWordBase + static_cast<int32_t>(words_.size() - 1);
}

// Takes the first word in order of entry that matches at this place, not the longest: with "w"
// entered before "within", the text "within" gives length 1. The offset must not exceed the text's
// length, or compare throws.
int32_t QelQueryOperatorTable::wordAt(const std::string& text, size_t at, size_t* length) const {
    for (size_t i = 0; i < words_.size(); ++i) {
        const std::string& w = words_[i];
        if (!w.empty() && text.compare(at, w.size(), w) == 0) {
            if (length) *length = w.size();
            return kQkWordBase + static_cast<int32_t>(i);
        }
    }
    return -1;
}

void QelQueryOperatorTable::addKeyword(const char* text, int32_t precedence, int32_t cls, int32_t kind,
                                       bool singleCharacters) {
    if (!text || !*text) return;
    if (singleCharacters) {
        std::string s(text);
        // Each remaining character becomes an operator of its own with the same precedence and
        // kind.
        if (s.size() > kMaxJoiningCharacters) s.resize(kMaxJoiningCharacters);
        for (char c : s) {
            QelJoiningCharacter j;
            j.text = qelCanonized(ls_, std::string(1, c));
            j.precedence = precedence;
            j.operatorClass = cls;
            j.kind = kind;
            joining_.push_back(std::move(j));
        }
        return;
    }
    // The text is canonized as a whole before it is split into words; one that yields no words
    // adds no entry.
    std::vector<std::string> words = keywordWords(qelCanonized(ls_, text));
    if (words.empty()) return;
    QelKeywordEntry e;
    for (const std::string& w : words) {
        // Words beyond the entry's fixed room are left out. Ids are stored in 16 bits, which
        // limits how many distinct words the table can hold.
        if (e.wordCount >= QelKeywordEntry::kMaxWords) break;
        e.words[e.wordCount++] = static_cast<uint16_t>(wordId(w));
    }
    e.precedence = precedence;
    e.operatorClass = cls;
    e.kind = kind;
    keywords_.push_back(e);
}

// Meant to run once per table: keywords and joining characters are appended to what is there,
// while the field names start afresh. Entries follow the order of the rows, so the combined
// keyword comes before the one for 216 alone.
void QelQueryOperatorTable::fill() {
    struct Row {
        long string;
        int32_t precedence, cls, kind;
    };
    static const Row kRows[] = {
        {53, 8, kQcInfix, kQkOr},          {54, 12, kQcInfix, kQkAnd},
        {52, 14, kQcPrefix, kQkAtLeast},   {55, 14, kQcPrefix, kQkNot},
        {232, 14, kQcInfix, kQkNotSame},   {56, 16, kQcInfix, kQkWithin},
        {57, 99, kQcTerm, kQkGroup},       {58, 99, kQcTerm, kQkClose},
        {59, 16, kQcInfix, kQkWithinN},    {235, 16, kQcInfix, kQkNearN},
        {234, 16, kQcInfix, kQkNear},      {237, 16, kQcInfix, kQkSameN},
        {236, 16, kQcInfix, kQkSame},      {134, 16, kQcInfix, kQkWithin},  // joining characters
        {213, 99, kQcComparison, kQkAtMost}, {214, 99, kQcComparison, kQkAtLeastValue},
        {210, 99, kQcComparison, kQkBelow}, {211, 99, kQcComparison, kQkAbove},
        {212, 99, kQcComparison, kQkEquals}, {206, 99, kQcComparison, kQkDiffers},
        {106, 99, kQcPostfix, kQkRestrict}, {107, 99, kQcTerm, kQkWildOne},
        {108, 99, kQcTerm, kQkWildAny},    {205, 99, kQcTerm, kQkWildOptional},
        {109, 99, kQcPostfix, kQkDocTerms}, {241, 99, kQcTerm, kQkStemMarker},
        {243, 99, kQcTerm, kQkExactMarker}, {260, 99, kQcTerm, kQkThesaurusMarker},
        {-1, 99, kQcTerm, kQkSavedResult},  // 216 followed by 57
        {216, 99, kQcTerm, kQkHistory},    {215, 99, kQcTerm, kQkLikeDocument},
        {217, 99, kQcTerm, kQkFuzzy},      {226, 99, kQcTerm, kQkPhrase},
        {218, 99, kQcTerm, kQkOrGroup},    {219, 99, kQcTerm, kQkClose},
        {49, 7, kQcPostfix, kQkRestrict},
    };
    for (const Row& r : kRows) {
        if (r.string == 134) {
            addKeyword(keywordText(134), r.precedence, r.cls, r.kind, true);
        } else if (r.string == -1) {
            const char* a = keywordText(216);
            const char* b = keywordText(57);
            // The combined keyword needs both of its parts; with either switched off it is left
            // out.
            if (!a || !b) continue;
            std::string s = std::string(a) + b;
            if (s.size() > kMaxJoiningCharacters) s.resize(kMaxJoiningCharacters);
            addKeyword(s.c_str(), r.precedence, r.cls, r.kind, false);
        } else {
            addKeyword(keywordText(r.string), r.precedence, r.cls, r.kind, false);
        }
    }
    fieldNames_.fill(db_, ls_);
}
