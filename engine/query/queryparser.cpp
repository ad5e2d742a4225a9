// The query parser's stages: tokenizer, keyword recognizer, look-ahead
// ring, keyword matcher, term builder and the parser's own last stage.
#include "engine/query/queryparser.h"

#include <cstdlib>
#include <cstring>

#include "engine/hittable.h"
#include "engine/query/querydatabase.h"
#include "language/languagesystem.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"

namespace {

// Looks at the first letter alone, so "yes", "Y" and "yellow" all count as set; a missing or empty
// string counts as not set.
bool yesSetting(long n) {
    const char* s = vkstring(n);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

// Reads the leading digits and ignores what follows them, so "70%" gives 70; a missing string or
// one that starts with no number gives 0.
int32_t numberSetting(long n) {
    const char* s = vkstring(n);
    return s ? static_cast<int32_t>(std::strtol(s, nullptr, 10)) : 0;
}

// Without a language system each byte counts as one character; with one, multi-byte characters
// count as the language system sees them, which the leading counts of fuzzy and wildcard patterns
// depend on.
int32_t charCount(const QelLanguageSystem* ls, const std::string& s) {
    if (!ls || s.empty()) return static_cast<int32_t>(s.size());
    return static_cast<int32_t>(ls->charCount(s.data(), static_cast<long>(s.size())));
}

QelTokenPtr newToken() { return std::make_unique<QelQueryToken>(); }

bool isWildcard(int32_t kind) {
    return kind == kQkWildOne || kind == kQkWildOptional || kind == kQkWildAny;
}

// Accepts null and answers false, so callers can pass the look-ahead without testing for the end
// of the text.
bool isTermWord(const QelQueryToken* t) {
    return t && (t->kind == kQkWord || t->kind == kQkNumber || t->kind == kQkStopWord);
}

// Tells digits the language refused as a number from ordinary words; an empty text is no number
// here.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A saved result is named by a plain file name of the database folder.
bool plainFileName(const std::string& name) {
    // Two dots are refused anywhere, so "a..b" fails as well as "..". A zero byte is refused
    // because the path is later passed on as a C string, which would end there and name a
    // different file than the one checked.
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// Takes the leading number of the setting, so "64k" means 64 bytes; a missing, zero, negative or
// non-numeric setting falls back to kQelDefaultQueryBytes.
size_t qelQueryLengthLimit() {
    const char* s = vkstring(kQelQueryLengthString);
    char* end = nullptr;
    const long n = s ? std::strtol(s, &end, 10) : 0;
    return n > 0 ? static_cast<size_t>(n) : kQelDefaultQueryBytes;
}

// The limit itself still passes: with 65536, a text of 65536 bytes gives null and one of 65537
// gives the message.
VekMsg* qelCheckQueryLength(size_t length) {
    const size_t limit = qelQueryLengthLimit();
    if (length <= limit) return nullptr;
    return VekErrorArgs(kQelQueryTooManyBytes, {std::to_string(limit).c_str()});
}

// ---- the token ----

QelQueryToken::~QelQueryToken() { setTable(nullptr); }

// The token takes over the caller's reference without adding one, and gives up the reference it
// held before. The destructor uses this with null to release the last one.
void QelQueryToken::setTable(QelHitTable* t) {
    if (table) table->release();
    table = t;
}

// A number set by the tokenizer or parser wins. Otherwise the text is converted here, in its typed
// form if there is one, because the text of a number is padded with zeros. Empty text gives 0;
// text that is no number, or a missing language system, gives -1.
int32_t QelQueryToken::numericArgument(const QelLanguageSystem* ls) const {
    if (argumentSet) return numeric;
    if (text.empty()) return 0;
    long v = 0;
    const std::string& s = typed.empty() ? text : typed;
    if (ls && ls->isNumber(v, s.data(), static_cast<long>(s.size()))) return static_cast<int32_t>(v);
    return -1;
}

// The maximum is capped at 999, which is how the 1000 that buildPattern sets for kQkWildAny, plus
// anything counted after it, ends up as one common value. Fuzzy terms pass their percentage
// through the same field.
void QelQueryToken::addPatternItem(int32_t leading, int32_t minimum, int32_t maximum, const std::string& t) {
    QelPatternItem item;
    item.leading = leading;
    item.minimum = minimum;
    item.maximum = maximum > 999 ? 999 : maximum;
    item.text = t;
    pattern.push_back(std::move(item));
}

// ---- tokenizer ----

QelQueryTokenizer::QelQueryTokenizer(const QelLanguageSystem* ls, const QelFieldNameTable* names,
                                     std::string text, int32_t fieldCode)
    : ls_(ls), names_(names), text_(std::move(text)), fieldCode_(fieldCode) {}

// One scan covers the whole rest of the text, and later calls hand out its pieces one by one. A
// new scan happens only after restartAt. Pieces found before a scanning failure are still handed
// out; the failure then ends the tokens because status_ blocks another scan.
QelTokenPtr QelQueryTokenizer::next(bool* atEdge) {
    if (atEdge) *atEdge = false;
    while (index_ >= pieces_.size() || pieces_[index_].text.empty()) {
        if (index_ < pieces_.size()) {
            ++index_;  // an empty piece
            continue;
        }
        if (status_ || scan_ >= static_cast<int32_t>(text_.size())) return nullptr;
        VekMsg* m = scanQueryText(ls_, text_, scan_, pieces_);
        scan_ = static_cast<int32_t>(text_.size());
        index_ = 0;
        if (m) status_ = m;
        if (pieces_.empty()) return nullptr;
    }
    QelTokenPtr t = newToken();
    t->mode = fieldCode_;
    const QelScannedPiece& p = pieces_[index_];
    t->start = p.start;
    t->end = p.end;

    // Field names are tried before the piece's own flags, and only from fieldNamePosition_ on.
    // After restartAt with the end of a rejected name, this makes the same text come back as
    // ordinary words.
    if (names_ && p.start >= fieldNamePosition_ && names_->isNameText(p.text)) {
        std::vector<const std::string*> texts;
        // A field name may span several pieces, so up to 64 texts from the current piece on are
        // offered; match answers how many of them the name takes.
        for (size_t i = index_; i < pieces_.size() && texts.size() < 64; ++i) texts.push_back(&pieces_[i].text);
        std::vector<bool> fields;
        int32_t n = names_->match(texts, fields);
        if (n > 0) {
            t->kind = kQkFieldName;
            t->baseKind = kQkWord;
            t->fields.assign(fields.size(), false);
            // Entry 0 stays false whatever the match reported; the real entries start at 1.
            for (size_t k = 1; k < fields.size(); ++k) t->fields[k] = fields[k];
            for (int32_t i = 0; i < n; ++i) t->text += pieces_[index_ + static_cast<size_t>(i)].text;
            t->end = pieces_[index_ + static_cast<size_t>(n) - 1].end;
            index_ += static_cast<size_t>(n);
            // Token ends are inclusive, so the last byte of a text of 20 bytes is 19, and a token
            // ending there touches the edge.
            if (atEdge) *atEdge = t->start == 0 || t->end >= static_cast<int32_t>(text_.size()) - 1;
            return t;
        }
    }
    ++index_;
    t->text = p.text;
    if (p.flags & kQelTokenNumber) {
        t->kind = t->baseKind = kQkNumber;
        t->typed = p.text;
        // Numbers are padded to ten digits, so "42" becomes "0000000042" while typed keeps "42".
        // Longer numbers stay as they are. Code that shows, measures or joins the text must prefer
        // typed.
        if (t->text.size() < 10) t->text.insert(0, 10 - t->text.size(), '0');
        // A number takes the exact mode here in place of the tokenizer's field code, also when a
        // nested tokenizer was given a stem marker's mode.
        t->mode = kQkExactMarker;
        long v = 0;
        // When the language system cannot convert the digits, argumentSet stays unset, and the
        // token is still of kind kQkNumber.
        if (ls_ && ls_->isNumber(v, p.text.data(), static_cast<long>(p.text.size()))) {
            t->numeric = static_cast<int32_t>(v);
            t->argumentSet = 1;
        }
    } else if (p.flags & kQelTokenDelimiters) {
        t->kind = t->baseKind = kQkDelimiter;
    } else if ((p.flags & kQelTokenStopWord) && !stopWordsAreWords_) {
        t->kind = t->baseKind = kQkStopWord;
    } else {
        t->kind = t->baseKind = kQkWord;
    }
    if (atEdge) *atEdge = t->start == 0 || t->end >= static_cast<int32_t>(text_.size()) - 1;
    return t;
}

// Both bounds are inclusive and are pulled into the text; a range that is empty after that, such
// as a reference with nothing between its marker and its close, gives an empty string.
std::string QelQueryTokenizer::rawText(int32_t first, int32_t last) const {
    if (first < 0) first = 0;
    if (last >= static_cast<int32_t>(text_.size())) last = static_cast<int32_t>(text_.size()) - 1;
    if (last < first) return {};
    return text_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
}

// The range is inclusive, and last = first - 1 inserts without removing. Positions of tokens read
// earlier refer to the old text, so a caller that gets true has to rescan with restartAt from the
// changed place. On false the text is unchanged, though the attempt has been counted.
bool QelQueryTokenizer::replaceText(int32_t first, int32_t last, const std::string& with, bool protect) {
    const int32_t size = static_cast<int32_t>(text_.size());
    if (first < 0) first = 0;
    if (last >= size) last = size - 1;
    if (first > size) first = size;
    const int32_t removed = last >= first ? last - first + 1 : 0;
    std::string inserted = with;
    // From the 201st substitution on, the replacement is empty: the reference or word is still
    // removed, but nothing new comes in, so texts that substitute into each other run dry.
    if (++substitutions_ > kQelMaxSubstitutions) inserted.clear();
    // The limit is in bytes but meant in characters: with up to 4 bytes per character it is 4000,
    // without a language system 1000.
    const int32_t limit = kQelMaxSubstitutedChars *
                          (ls_ ? static_cast<int32_t>(ls_->maxBytesPerCharacter()) : 1);
    const int32_t delta = static_cast<int32_t>(inserted.size()) - removed;
    // A change inside the last substituted region, or right behind it, counts towards that
    // region's growth. With a region at 4 of length 10, replacing bytes 5..6 by 5 bytes gives a
    // delta of 3 and a length of 13. A change elsewhere starts a new region with its own
    // allowance.
    if (regionStart_ >= 0 && first >= regionStart_ && first <= regionStart_ + regionLength_) {
        if (regionLength_ + delta > limit) return false;
        regionLength_ += delta;
    } else {
        if (static_cast<int32_t>(inserted.size()) > limit) return false;
        regionStart_ = first;
        regionLength_ = static_cast<int32_t>(inserted.size());
    }
    if (regionLength_ < 0) regionLength_ = 0;
    text_.replace(static_cast<size_t>(first), static_cast<size_t>(removed), inserted);
    // Marks the region through its last byte, 13 for a start of 4 and a length of 10, so automatic
    // substitution next considers words from byte 14 on and does not replace its own result again.
    if (protect) protectThrough(regionStart_ + regionLength_ - 1);
    return true;
}

// Drops the scanned pieces, whose positions belong to the text before the change. An end of -1
// allows field names everywhere again. Each call counts towards kQelMaxRestarts, which the parser
// and the term builder check.
void QelQueryTokenizer::restartAt(int32_t start, int32_t end) {
    ++restarts_;
    if (start < 0) start = 0;
    scan_ = start;
    pieces_.clear();
    index_ = 0;
    fieldNamePosition_ = end + 1;
}

// ---- keyword recognizer ----

QelTokenPtr QelKeywordRecognizer::next() {
    // The rest of a split delimiter run comes before anything new from the tokenizer, which keeps
    // the tokens in text order.
    if (pending_) return split();
    bool edge = false;
    QelTokenPtr t = tokenizer_.next(&edge);
    if (!t || t->kind == kQkFieldName) return t;
    // A joining character needs text on both sides, so at the start or end of the query it is
    // treated like any other piece.
    if (!edge)
        for (const QelJoiningCharacter& j : table_.joiningCharacters())
            if (j.text == t->text) {
                t->kind = j.kind;
                t->precedence = j.precedence;
                t->operatorClass = j.operatorClass;
                return t;
            }
    // The whole piece is looked up before a delimiter run is split, so a run that is a keyword
    // word as a whole stays in one token. baseKind keeps what the scan found.
    int32_t id = table_.findWord(t->text);
    if (id >= 0) {
        t->kind = id;
        return t;
    }
    if (t->kind != kQkDelimiter) return t;
    pending_ = std::move(t);
    splitAt_ = 0;
    return split();
}

// Each call cuts one piece off the pending run: a keyword word if one starts at splitAt_,
// otherwise the plain delimiters up to the next keyword word or the end. For a run of 4 bytes with
// a one-byte word at index 2, three calls give bytes 0..1, byte 2 and byte 3.
QelTokenPtr QelKeywordRecognizer::split() {
    const std::string& run = pending_->text;
    size_t at = splitAt_;
    size_t q = at;
    size_t length = 0;
    int32_t id = -1;
    for (; q < run.size(); ++q) {
        id = table_.wordAt(run, q, &length);
        if (id >= 0) break;
    }
    QelTokenPtr t = newToken();
    t->baseKind = kQkDelimiter;
    t->mode = pending_->mode;
    if (id >= 0 && q == at) {
        t->kind = id;
        t->text = run.substr(at, length);
        splitAt_ = at + length;
    } else {
        t->kind = kQkDelimiter;
        t->text = run.substr(at, q - at);
        splitAt_ = q;
    }
    // Positions are counted from the run's place in the query: for a run starting at 10, the piece
    // at index 2 of length 1 gets start 12 and end 12.
    t->start = pending_->start + static_cast<int32_t>(at);
    t->end = pending_->start + static_cast<int32_t>(splitAt_) - 1;
    // run refers to the text inside pending_, so the reset has to stay behind its last use. A
    // pending token therefore has at least one byte left whenever split is called.
    if (splitAt_ >= run.size()) pending_.reset();
    return t;
}

// ---- ring ----

QelQueryToken* QelTokenRing::peek(size_t i) {
    // Reads no further than asked. Once the recognizer has reported the end, it is not asked again
    // until a restart; a place beyond the 21 slots gives null just like the end.
    while (ahead_.size() <= i && !ended_ && ahead_.size() < kSlots) {
        QelTokenPtr t = recognizer_.next();
        if (!t) {
            ended_ = true;
            break;
        }
        ahead_.push_back(std::move(t));
    }
    return i < ahead_.size() ? ahead_[i].get() : nullptr;
}

QelTokenPtr QelTokenRing::take() {
    if (!peek(0)) return nullptr;
    QelTokenPtr t = std::move(ahead_.front());
    ahead_.pop_front();
    return t;
}

// Tokens waiting here and in the recognizer come from the old text and would appear twice or at
// wrong positions if kept. ended_ is cleared because the replaced text may go on where the old one
// had ended.
void QelTokenRing::restartAt(QelQueryTokenizer& tokenizer, int32_t start, int32_t end) {
    ahead_.clear();
    ended_ = false;
    recognizer_.dropPending();
    tokenizer.restartAt(start, end);
}

// ---- keyword matcher ----

QelTokenPtr QelKeywordMatcher::next() {
    // The first table entry whose words all match wins, so a keyword that begins with another,
    // shorter keyword is found only if it stands before it in the table.
    QelTokenPtr t = ring_.take();
    if (!t) return nullptr;
    if (t->kind < kQkWordBase) return quoteRule(std::move(t));
    for (const QelKeywordEntry& e : table_.keywords()) {
        if (e.wordCount == 0 || e.words[0] != t->kind) continue;
        bool all = true;
        for (uint16_t k = 1; k < e.wordCount && all; ++k) {
            // The following words are only looked at; they are taken from the ring after the whole
            // keyword has matched, so a failed attempt loses no token for the next entry.
            QelQueryToken* n = ring_.peek(k - 1);
            all = n && n->kind == e.words[k];
        }
        if (!all) continue;
        t->kind = e.kind;
        t->operatorClass = e.operatorClass;
        t->precedence = e.precedence;
        for (uint16_t k = 1; k < e.wordCount; ++k) {
            QelTokenPtr n = ring_.take();
            t->text += n->text;
            t->end = n->end;
        }
        return quoteRule(std::move(t));
    }
    // The word belongs to some keyword but completes none here, so it goes back to being what the
    // scan found.
    t->revert();
    return quoteRule(std::move(t));
}

// The same quote token opens and closes a phrase: the first keeps kQkPhrase, the second becomes
// kQkClose. In between, every kind above kQkDelimiter is reverted, so operators, wildcards and
// markers inside a phrase lose their meaning.
QelTokenPtr QelKeywordMatcher::quoteRule(QelTokenPtr t) {
    if (t->kind == kQkPhrase) {
        quote_ = !quote_;
        if (!quote_) {
            t->kind = kQkClose;
            t->operatorClass = kQcTerm;
            t->precedence = 99;
        }
        return t;
    }
    if (quote_ && t->kind > kQkDelimiter) {
        // A field name inside a phrase is a word again.
        if (t->kind == kQkFieldName) t->fields.clear();
        t->revert();
    }
    return t;
}

// ---- term builder ----

QelTermBuilder::QelTermBuilder(QelKeywordMatcher& matcher, QelTokenRing& ring, QelQueryTokenizer& tokenizer,
                               const QelQueryDatabase& db, QelTempStore* store)
    : matcher_(matcher), ring_(ring), tokenizer_(tokenizer), db_(db), store_(store),
      autoSubstitute_(yesSetting(227)), history_(yesSetting(38)) {}

QelTokenPtr QelTermBuilder::read() { return matcher_.next(); }

// Clears each stage that may hold something read from the old text, from the look-ahead down to
// the tokenizer. It also resets lookahead_, so callers must not use references into that token
// afterwards.
void QelTermBuilder::restartAt(int32_t start, int32_t end) {
    lookahead_.reset();
    matcher_.resetQuote();
    ring_.restartAt(tokenizer_, start, end);
}

// Works with the current token and one look-ahead. Each pass returns a token, drops one, or
// changes the query text and starts over at the changed place; the restart budget is checked on
// every pass, so substitutions that produce new substitutions come to an end.
QelTokenPtr QelTermBuilder::next() {
    for (;;) {
        if (tokenizer_.restarts() > kQelMaxRestarts) return nullptr;
        QelTokenPtr cur = lookahead_ ? std::move(lookahead_) : read();
        if (!cur) return nullptr;
        // Delimiters are dropped only here, after having been the look-ahead of the token before.
        // So a wildcard or marker separated from a word by delimiters is not joined to that word.
        if (cur->kind == kQkDelimiter) continue;
        lookahead_ = read();

        if (cur->kind == kQkThesaurusMarker) continue;

        // Not done inside a saved-result reference, where the words form a file name, nor for a
        // word with an exact marker behind it, nor in text that is protected because it was
        // substituted already.
        if (autoSubstitute_ && !referenceOpen_ && (!lookahead_ || lookahead_->kind != kQkExactMarker) &&
            cur->start > tokenizer_.protectedEnd() && !cur->text.empty()) {
            std::string with;
            if (db_.thesaurusLookup(cur->text, with) && !with.empty()) {
                int32_t s = cur->start;
                if (tokenizer_.replaceText(cur->start, cur->end, with, true)) {
                    restartAt(s);
                    continue;
                }
                // The replacement was refused for its size. Protecting the word keeps later
                // rescans from trying it again.
                tokenizer_.protectThrough(cur->end);
            }
        }

        if (cur->kind == kQkSavedResult) {
            referenceStart_ = cur->start;
            // The name starts right behind the marker. The tokens up to the close are skipped, and
            // the name is cut from the raw text, because tokens would lose delimiters and change
            // numbers. With the marker at 5..9 and the close at 16, the name is bytes 10..15.
            referenceTextStart_ = cur->end + 1;
            referenceOpen_ = true;
            continue;
        }
        if (referenceOpen_) {
            if (cur->kind != kQkClose) continue;
            referenceOpen_ = false;
            std::string name = tokenizer_.rawText(referenceTextStart_, cur->start - 1);
            // 0 means cur itself was turned into a stored result. On 1 the builder has already
            // been restarted, so the loop simply reads on.
            if (loadSavedResult(name, *cur, referenceStart_, cur->end) == 0) return cur;
            continue;
        }

        if (history_ && lookahead_ && cur->kind == kQkHistory) {
            if (historyReference(*cur) == 0) return cur;
            continue;
        }

        if (lookahead_ && lookahead_->kind == kQkThesaurusMarker) {
            std::string with;
            // The term and its marker are replaced together and left unprotected, so the
            // substituted words may be substituted in turn.
            if (db_.thesaurusLookup(cur->text, with) && !with.empty() &&
                tokenizer_.replaceText(cur->start, lookahead_->end, with, false)) {
                restartAt(cur->start);
                continue;
            }
            // Without a thesaurus entry the term stands as it is and only the marker goes.
            // Rescanning from the marker's place leaves cur valid, since the text before it did
            // not change.
            int32_t m = lookahead_->start;
            if (tokenizer_.replaceText(lookahead_->start, lookahead_->end, std::string(), false)) {
                restartAt(m);
            } else {
                lookahead_.reset();
            }
            return cur;
        }

        if (cur->kind == kQkFuzzy || (isTermWord(cur.get()) && lookahead_ && lookahead_->kind == kQkFuzzy)) {
            // buildFuzzy clears cur when the marker has no word to work on; the marker is then
            // passed over.
            buildFuzzy(cur);
            if (!cur) continue;
            return cur;
        }
        if (isWildcard(cur->kind) ||
            (isTermWord(cur.get()) && lookahead_ && isWildcard(lookahead_->kind))) {
            buildPattern(cur);
            return cur;
        }
        return cur;
    }
}

// Two forms: a marker before a word gives a leading count of 0; a marker after a word gives the
// number of characters before it. For "hou", marker, "se" the text becomes "house" with a leading
// count of 3. The percentage of system string 138 goes into the item's maximum.
void QelTermBuilder::buildFuzzy(QelTokenPtr& cur) {
    const int32_t percent = numberSetting(138);
    if (cur->kind == kQkFuzzy) {
        // isDelimiter is true for null too, so a marker at the end of the text is dropped like one
        // followed by a delimiter.
        if (isDelimiter(lookahead_.get())) {
            cur.reset();
            return;
        }
        while (lookahead_ && (lookahead_->kind == kQkFuzzy || isWildcard(lookahead_->kind))) lookahead_ = read();
        if (isDelimiter(lookahead_.get()) || !isTermWord(lookahead_.get())) {
            cur.reset();
            return;
        }
        cur->text = lookahead_->typed.empty() ? lookahead_->text : lookahead_->typed;
        cur->addPatternItem(0, 0, percent, std::string());
        lookahead_ = read();
    } else {
        cur->kind = kQkFuzzy;
        cur->operatorClass = kQcTerm;
        cur->precedence = 99;
        // The typed form is used before counting; otherwise "42" would count as ten characters.
        if (!cur->typed.empty()) cur->text = cur->typed;
        cur->addPatternItem(charCount(tokenizer_.languageSystem(), cur->text), 0, percent, std::string());
        lookahead_ = read();  // the marker
    }
    // Everything up to the next delimiter belongs to the term; further markers and wildcards in it
    // are left out of the text.
    while (lookahead_ && !isDelimiter(lookahead_.get())) {
        if (lookahead_->kind != kQkFuzzy && !isWildcard(lookahead_->kind))
            cur->text += lookahead_->typed.empty() ? lookahead_->text : lookahead_->typed;
        lookahead_ = read();
    }
}

// Builds one item per gap: characters before the first gap, least and most characters in the gap,
// and the text after it. For "ab", kQkWildOne, kQkWildOptional, "cd" the item is 2, 1, 2, "cd" and
// the token's text "abcd". Later items have a leading count of 0.
void QelTermBuilder::buildPattern(QelTokenPtr& cur) {
    int32_t leading = 0, minimum = 0, maximum = 0;
    bool gap = false;
    auto apply = [&](int32_t kind) {
        if (kind == kQkWildOne) {
            ++minimum;
            ++maximum;
        } else if (kind == kQkWildOptional) {
            ++maximum;
        } else {
            // An unlimited gap keeps the minimum collected so far: kQkWildOne twice and then
            // kQkWildAny gives at least 2 and at most 999 after the cap.
            maximum = 1000;
        }
        gap = true;
    };
    if (isWildcard(cur->kind)) {
        const QelQueryToken* la = lookahead_.get();
        const bool lone = !la || !(isTermWord(la) || isWildcard(la->kind) || la->kind == kQkFuzzy) ||
                          la->kind == kQkDelimiter;
        // Standing alone, kQkWildAny means every document. A parse for per-document hits has no
        // use for that, so there it goes on as an ordinary pattern.
        if (cur->kind == kQkWildAny && lone && !documentHits_) {
            cur->kind = kQkAllDocuments;
            cur->operatorClass = kQcNone;
            cur->text.clear();
            return;
        }
        apply(cur->kind);
        // Whichever wildcard comes first, the token stands for the whole pattern under one kind;
        // its own character must not become part of the term's text.
        cur->kind = kQkWildAny;
        cur->text.clear();
    } else {
        cur->kind = kQkWildAny;
        leading = charCount(tokenizer_.languageSystem(), cur->text);
    }
    while (lookahead_ && !isDelimiter(lookahead_.get())) {
        if (isWildcard(lookahead_->kind)) {
            apply(lookahead_->kind);
        } else if (lookahead_->kind == kQkFuzzy) {
            // dropped inside a pattern
        } else if (isTermWord(lookahead_.get()) && gap) {
            cur->addPatternItem(leading, minimum, maximum, lookahead_->text);
            cur->text += lookahead_->text;
            cur->end = lookahead_->end;
            leading = minimum = maximum = 0;
            gap = false;
        } else {
            // The token stays in lookahead_ and is the next one to be handled.
            break;
        }
        cur->end = lookahead_->end;
        lookahead_ = read();
    }
    // A gap at the end becomes an item with empty text, so "ab" followed by kQkWildAny gives 2, 0,
    // 999 and no text.
    if (gap || cur->pattern.empty()) cur->addPatternItem(leading, minimum, maximum, std::string());
}

// Puts the saved query, in parentheses, in place of the reference. The stored rows are used if
// they fit this database; otherwise the inserted query is rescanned and evaluated afresh. A
// refused or missing name is cut out of the text; if the file cannot be opened or read, reading
// goes on behind the reference.
int QelTermBuilder::loadSavedResult(const std::string& name, QelQueryToken& token, int32_t start, int32_t end) {
    const std::string dir = db_.directory();
    if (!plainFileName(name) || dir.empty()) {
        VekReportWarning(VekError(kQelQueryRefusedPath, name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!tokenizer_.replaceText(start, end, std::string(), false)) lookahead_.reset();
        restartAt(start);
        return 1;
    }
    const std::string path = dir + "/" + name;
    // A nonzero answer is handled as the file not being there.
    if (VekFileExists(path.c_str())) {
        VekReportWarning(VekError(kQelSavedResultMissing, name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!tokenizer_.replaceText(start, end, std::string(), false)) lookahead_.reset();
        restartAt(start);
        return 1;
    }
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(path.c_str(), file)) {
        VekReportWarning(m);
        restartAt(end + 1);
        return 1;
    }
    VekMsg* status = nullptr;
    // From here on the file is left to the table: the later exits release the table and do not
    // delete the file themselves.
    auto* table = new QelHitTable(1000, store_, file, &status);
    if (!table) {
        delete file;
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        restartAt(end + 1);
        return 1;
    }
    if (status) {
        VekReportWarning(status);
        table->release();
        restartAt(end + 1);
        return 1;
    }
    // The parentheses keep the saved query one operand, whatever operators stand around the
    // reference.
    const std::string query = "(" + qelStringOf(table->queryText()) + ")";
    if (!tokenizer_.replaceText(start, end, query, false)) {
        table->release();
        restartAt(end + 1);
        return 1;
    }
    // Stored rows can stand in for the query if they are in document order and come from the
    // database with this creation time. For per-document hits the terms themselves are needed, so
    // the query text is parsed instead.
    if (table->isDocOrdered() && table->creationStamp() == db_.creationTime() && !documentHits_) {
        if (VekMsg* m = table->readRows()) {
            VekReportWarning(m);
            table->release();
            // The saved query is already in the text, so rescanning from its start evaluates it in
            // place of the unreadable rows.
            restartAt(start);
            return 1;
        }
        token.kind = kQkStoredResult;
        token.operatorClass = kQcTerm;
        token.precedence = 99;
        token.setTable(table);
        // The token now spans the inserted query, which must not be parsed as well: with start 5
        // and a query of 12 bytes, the token ends at 16 and reading resumes at 17.
        token.start = start;
        token.end = start + static_cast<int32_t>(query.size()) - 1;
        restartAt(start + static_cast<int32_t>(query.size()));
        return 0;
    }
    table->release();
    restartAt(start);
    return 1;
}

// A positive number names an entry of the history; anything else is tried as the name of a saved
// result. An unknown entry is cut out of the text.
int QelTermBuilder::historyReference(QelQueryToken& token) {
    // This refers to the token in lookahead_, which loadSavedResult and restartAt reset, so the
    // name and both positions are copied before either is called.
    QelQueryToken& number = *lookahead_;
    const int32_t n = number.kind == kQkNumber ? number.numeric : (number.text.empty() ? 0 : -1);
    const int32_t start = token.start, end = number.end;
    if (n < 1) {
        std::string name = number.typed.empty() ? number.text : number.typed;
        return loadSavedResult(name, token, start, end);
    }
    std::string query;
    QelHitTable* table = nullptr;
    if (n < 1 || !db_.historyEntry(n, query, &table)) {
        if (!tokenizer_.replaceText(start, end, std::string(), false)) lookahead_.reset();
        restartAt(start);
        return 1;
    }
    const std::string with = "(" + query + ")";
    if (!tokenizer_.replaceText(start, end, with, false)) {
        if (table) table->release();
        restartAt(end + 1);
        return 1;
    }
    // As with saved results, rows in document order replace the evaluation, and the scan resumes
    // behind the inserted query; otherwise that query is rescanned as part of the text.
    if (!documentHits_ && table && table->isDocOrdered()) {
        token.kind = kQkStoredResult;
        token.operatorClass = kQcTerm;
        token.precedence = 99;
        token.setTable(table);
        restartAt(start + static_cast<int32_t>(with.size()));
        return 0;
    }
    if (table) table->release();
    restartAt(start);
    return 1;
}

// ---- parser ----

QelQueryParser::QelQueryParser(const QelQueryDatabase& db, const std::string& query,
                               const QelQueryOperatorTable& table, QelTempStore* store)
    : db_(db), table_(table), tokenizer_(table.languageSystem(), &table.fieldNames(), query, 0),
      recognizer_(tokenizer_, table), ring_(recognizer_), matcher_(ring_, table),
      builder_(matcher_, ring_, tokenizer_, db, store) {}

// Call this before the first nextToken: tokens already waiting in the look-aheads keep the kinds
// they were given.
void QelQueryParser::setDocumentHitsMode(int mode) {
    documentHits_ = mode;
    builder_.setDocumentHits(mode == 1 || mode == 2);
    tokenizer_.setStopWordsAreWords(mode == 2);
}

QelTokenPtr QelQueryParser::fromBuilder() { return builder_.next(); }

// Reads the token's text again through a separate tokenizer without field names and without the
// keyword stages, so its pieces come out as plain words. The token's mode becomes their field
// code, which is how a stem or exact marker reaches each of them. An empty token simply
// disappears.
void QelQueryParser::retokenize(QelTokenPtr t) {
    if (!t || t->text.empty()) return;
    nested_ = std::make_unique<QelQueryTokenizer>(table_.languageSystem(), nullptr, t->text, t->mode);
    nested_->setStopWordsAreWords(documentHits_ == 2);
}

// Words from a retokenized token are used up before lookahead_, which follows them in the text. A
// failure set in status_ is final: later calls return null at once.
QelTokenPtr QelQueryParser::nextToken(int* wellFormed) {
    if (status_) return nullptr;
    for (;;) {
        if (tokenizer_.restarts() > kQelMaxRestarts) {
            status_ = VekError(kQelQueryTooLong, std::to_string(kQelMaxRestarts).c_str(), nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            return nullptr;
        }
        if (nested_) {
            QelTokenPtr t = nested_->next(nullptr);
            if (t) {
                if (t->kind == kQkDelimiter) continue;
                // A stop word is not stemmed, so the stem mode is taken off it.
                if (t->kind == kQkStopWord && t->mode == kQkStemMarker) t->mode = 0;
                // Both ways out count towards the same limit: 1024 tokens are handed out, and the
                // next one ends the parse with an error.
                if (++handedOut_ > kQelMaxQueryTokens) break;
                return t;
            }
            nested_.reset();
        }
        QelTokenPtr cur = lookahead_ ? std::move(lookahead_) : fromBuilder();
        if (!cur) return nullptr;
        lookahead_ = fromBuilder();

        // A marker that follows a term is consumed with that term below, so one that arrives here
        // as the current token has nothing to apply to.
        if (cur->kind == kQkStemMarker || cur->kind == kQkExactMarker) {
            if (wellFormed) *wellFormed = 0;
            continue;
        }
        if (lookahead_ && (lookahead_->kind == kQkStemMarker || lookahead_->kind == kQkExactMarker)) {
            cur->mode = lookahead_->kind;
            lookahead_.reset();
            retokenize(std::move(cur));
            continue;
        }
        // The forms without a number get their default distance here. The forms with a number are
        // renamed to these same kinds further down, after this test, so their number is not
        // overwritten.
        if (cur->kind == kQkWithin || cur->kind == kQkNear) {
            cur->numeric = 1;
            cur->argumentSet = 1;
        } else if (cur->kind == kQkSame) {
            cur->numeric = 0;
            cur->argumentSet = 1;
        }
        if (cur->kind == kQkRestrict && lookahead_ && lookahead_->kind == kQkFieldName) {
            cur->fields = std::move(lookahead_->fields);
            cur->text += lookahead_->text;
            cur->end = lookahead_->end;
            lookahead_.reset();
        } else if (cur->kind >= kQkAtMost && cur->kind <= kQkEquals && lookahead_ &&
                   lookahead_->kind == kQkFieldName) {
            // Marks the field on the right of a comparison, so that on the next pass it turns back
            // into kQkFieldName instead of being reread as words as a stray field name would be.
            lookahead_->kind = kQkFieldForComparison;
        } else if (cur->kind == kQkFieldForComparison) {
            cur->kind = kQkFieldName;
        } else if (cur->kind == kQkFieldName && lookahead_ && lookahead_->kind >= kQkAtMost &&
                   lookahead_->kind <= kQkEquals) {
            // kept for the comparison after it
        } else if (cur->kind == kQkRestrict) {
            // No field of the database has the name that follows: the
            // restriction's own characters are read as words.
            if (isTermWord(lookahead_.get()))
                qelAddQueryNote(notes_, kQelQueryNotAField, cur->text,
                                lookahead_->typed.empty() ? lookahead_->text : lookahead_->typed);
            else
                qelAddQueryNote(notes_, kQelQueryNoFieldName, cur->text);
            // Only the restriction itself is reread; what follows it stays in lookahead_ and comes
            // after those words.
            retokenize(std::move(cur));
            continue;
        } else if (cur->kind == kQkFieldName) {
            // Not used by a restriction or comparison: its text is read again
            // as words.
            int32_t from = cur->start;
            if (cur->end == cur->start && cur->start > 0 && lookahead_ && lookahead_->kind == kQkRestrict) --from;
            lookahead_.reset();
            builder_.dropLookahead();
            // Passing the end of the name keeps the tokenizer from recognising a field name at or
            // before it. Without that, the same name would come back and be rejected until the
            // restart budget ran out.
            ring_.restartAt(tokenizer_, from, cur->end);
            matcher_.resetQuote();
            continue;
        } else if (cur->kind == kQkWithinN || cur->kind == kQkNearN || cur->kind == kQkSameN ||
                   cur->kind == kQkLikeDocument || cur->kind == kQkAtLeast) {
            if (lookahead_ && lookahead_->kind == kQkNumber) {
                cur->numeric = lookahead_->numeric;
                cur->argumentSet = 1;
                // The number's typed form is joined to the operator's text, so messages and texts
                // show "5" and not the padded digits.
                cur->text += lookahead_->typed.empty() ? lookahead_->text : lookahead_->typed;
                cur->end = lookahead_->end;
                lookahead_.reset();
            } else if (lookahead_ && allDigits(lookahead_->text)) {
                // Digits that are no number of the language: more than 32
                // bits hold. Read as words they would make the operator a
                // word and find nothing, so the query is refused.
                status_ = VekErrorArgs(kQelQueryNumberTooLarge,
                                       {cur->text.c_str(), lookahead_->text.c_str(), "2147483647"});
                return nullptr;
            } else {
                // The operator cannot work without its number, so it is noted and searched as
                // words; the token after it is kept.
                qelAddQueryNote(notes_, kQelQueryNoNumber, cur->text);
                retokenize(std::move(cur));
                continue;
            }
        }
        // The plan builder sees one kind per operator, with its distance in numeric: kQkWithinN
        // with 5 arrives as kQkWithin with 5, and a plain kQkWithin as 1.
        if (cur->kind == kQkWithinN) cur->kind = kQkWithin;
        else if (cur->kind == kQkNearN) cur->kind = kQkNear;
        else if (cur->kind == kQkSameN) cur->kind = kQkSame;
        if (++handedOut_ > kQelMaxQueryTokens) break;
        return cur;
    }
    // Reached only through the two breaks above, when the token limit has been exceeded.
    status_ = VekError(kQelQueryTooLong, std::to_string(kQelMaxQueryTokens).c_str(), nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return nullptr;
}
