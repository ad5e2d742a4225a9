// The highlighter, its openers, and the per-document plan of a query.
#include "library/highlighter.h"

#include <new>

#include "engine/invertedfile.h"
#include "engine/query/operatortable.h"
#include "engine/query/planbuilder.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/searchcontext.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "qel/schema.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "schema/fieldtable.h"

namespace {

// Two independent bits per field number, held in fields_: the constructor sets them from the mode
// and the field table, selected() tests this one and numbered() the other. A field can have one
// without the other: in mode 0 a displayed field that is not indexed is counted for line numbers,
// but its words are not read.
constexpr unsigned char kReadField = 1;
constexpr unsigned char kNumberField = 2;
constexpr long kTokenSlots = 100;
constexpr int32_t kPollLines = 100;
constexpr long kNumberWidth = 10;

// Each key is appended with its stored length, so no terminator is relied on. The three slashes
// are there even when a part is empty: class D, container c and record r with no application key
// give "D//c/r".
std::string keyText(const QelRecordKeys& k) {
    std::string s;
    s.append(k.classKey, static_cast<size_t>(k.classLength)).append("/");
    s.append(k.appKey, static_cast<size_t>(k.appLength)).append("/");
    s.append(k.containerKey, static_cast<size_t>(k.containerLength)).append("/");
    s.append(k.recordKey, static_cast<size_t>(k.recordLength));
    return s;
}

// The text-lines part of a new view, passed on to a new highlighter; the
// view is released on every failure.
QelHighlighter* highlighterOver(iDB* db, QelViewableMixin* view, long mode, VekMsg** error) {
    QelTextLinesMixin* lines = qelTextLinesOf(view);
    if (!lines) {
        view->unlink();
        *error = VekError(kQelHighlightNoTextLines, nullptr);
        return nullptr;
    }
    VekMsg* m = nullptr;
    auto* h = new (std::nothrow) QelHighlighter(db, lines, mode, m);
    if (!h) {
        // No highlighter exists yet to own the view, so the reference must be given back by hand
        // here.
        view->unlink();
        *error = VekError(kQelNoMemory, nullptr);
        return nullptr;
    }
    if (m) {
        // By now the highlighter owns the view and its destructor unlinks it. A second unlink here
        // would release the reference twice.
        delete h;
        *error = m;
        return nullptr;
    }
    return h;
}

}  // namespace

const char* qelHighlightPolicy(long mode) {
    if (mode & kQelHighlightExpandPolicy) return "QEL_ASCII_POL/QEL_EXPAND_POL";
    if (mode & kQelHighlightIndexPolicy) return "QEL_ASCII_POL/QEL_INDEX_POL";
    if (mode & kQelHighlightDisplayPolicy) return "QEL_ASCII_POL/QEL_DISP_POL";
    if (mode & kQelHighlightTitlePolicy) return "QEL_ASCII_POL/QEL_TITLE_POL";
    return kQelAsciiPolicy;
}

// A failure is handed out through error while the object still exists and owns the view, so the
// creator must test error and delete the object. The early return leaves fields_ empty, which
// means no field is selected.
QelHighlighter::QelHighlighter(iDB* db, QelTextLinesMixin* lines, long mode, VekMsg*& error)
    : db_(db), lines_(lines), mode_(mode), ls_(db->languageSystem()) {
    error = nullptr;
    if (QelSchema_Db* schema = db->schema()) {
        // Paragraphs are counted in readNextLine() only while postType_ is 0, which is also its
        // value when the database has no schema.
        postType_ = schema->postType();
        stem_ = schema->stemIndex() ? 1 : 0;
    }
    decompound_ = db->hasDecompounder() ? 1 : 0;
    if (QelInvertedFile* inv = db->invertedFile())
        zeroFill_ = (inv->fieldFlags() & QelInvertedFile::kNumbersNotPadded) == 0;
    if (QelEnvironment* env = db->environment()) interrupt_ = env->interruptCallback();
    hit_.document = 1;
    hit_.score = 1;
    // No line is delivered with field -1, so the first selected line is seen as a change of field
    // and starts the word and paragraph numbers afresh.
    hit_.field = -1;
    hit_.position = 0;
    hit_.count = 1;
    VekMsg* m = nullptr;
    tokens_ = new (std::nothrow) QelTokenList(m, kTokenSlots);
    if (!tokens_ || m || line_.size() < 1) {
        error = m ? m : VekError(kQelNoMemory, nullptr);
        return;
    }
    // zero_ stays empty without a language system or when numbers are not padded; next() checks
    // its length before it pads.
    if (ls_ && zeroFill_) ls_->fromCChar(zero_, '0');
    lines_->allFields();

    // Which fields are read and which are line-numbered, as the field
    // records show them (attribute N clear: indexed; attribute D: shown).
    const QelSchemaFieldTable* table = db->fieldTable();
    const long count = table ? table->totalCount : 0;
    // Field numbers start at 1, so there is one slot more than there are fields and slot 0 stays
    // clear.
    fields_.assign(static_cast<size_t>(count + 1), 0);
    // Without attributes the loop below does not run and no field gets a bit, not even in the mode
    // that reads every field. The highlighter then reaches the end of the record without giving a
    // word.
    const long defined = table && table->attributes ? table->definedCount : 0;
    const long which = mode & kQelHighlightFieldsMask;
    for (long f = 1; f <= defined && f <= count; ++f) {
        // Attribute bits are counted from 0 and fields from 1: field 1 is bit 0.
        const bool indexed = !table->attribute(QelSchemaFieldTable::kAttrN).testBit(f - 1);
        const bool displayed = table->attribute(QelSchemaFieldTable::kAttrD).testBit(f - 1) != 0;
        unsigned char& b = fields_[static_cast<size_t>(f)];
        if ((which == kQelHighlightIndexedFields && indexed) || which == kQelHighlightEveryField ||
            (which == kQelHighlightDisplayedFields && displayed))
            b |= kReadField;
        if ((mode & kQelHighlightNumberLines) || displayed) b |= kNumberField;
    }
    if (mode & kQelHighlightStopWords) skipStopWords_ = 0;
}

QelHighlighter::~QelHighlighter() {
    delete tokens_;
    if (lines_) lines_->unlink();
}

// A field number outside the table counts as not selected, so whatever number the view returns
// cannot index past fields_.
bool QelHighlighter::selected(long field) const {
    return field >= 0 && static_cast<size_t>(field) < fields_.size() &&
           (fields_[static_cast<size_t>(field)] & kReadField);
}

bool QelHighlighter::numbered(long field) const {
    return field >= 0 && static_cast<size_t>(field) < fields_.size() &&
           (fields_[static_cast<size_t>(field)] & kNumberField);
}

// Reads on until a line of a selected field is in line_, or sets *ended when the view returns a
// field number of 0 or less. A returned message means an interrupt, and then *ended stays false.
VekMsg* QelHighlighter::readNextLine(bool* ended) {
    *ended = false;
    for (;;) {
        // Source starts are relative to their line. Without this reset, a first word starting
        // where the last one of the previous line did would be taken for a part of it, and its
        // length would be missing from the offset.
        lastStart_ = -1;
        const long field = lines_->readLine(line_);
        // The test looks at the value before the decrement: from 100 it is the 101st line that
        // finds 0. Lines of unselected fields count as well, so a long stretch of skipped text can
        // still be interrupted.
        if (countdown_-- == 0) {
            countdown_ = kPollLines;
            if (interrupt_ && interrupt_() != 0) return VekError(kQelInterrupted, nullptr);
        }
        if (field > 0 && numbered(field)) ++lineCounter_;
        if (field <= 0) {
            *ended = true;
            return nullptr;
        }
        if (!selected(field)) continue;
        if (field != hit_.field) {
            hit_.field = static_cast<int32_t>(field);
            hit_.position = 0;
            hit_.count = 1;
            offset_ = 0;
        }
        if (postType_ == 0) {
            // A one-character line raises the paragraph number only when the selected line before
            // it did not, and the very first line never does. Lengths 40, 1, 30 take the number
            // from 1 to 2.
            if (line_.length() == 1 && paragraphState_) {
                ++hit_.count;
                paragraphState_ = 0;
            } else {
                paragraphState_ = 1;
            }
        }
        return nullptr;
    }
}

// Refills the token list from line_. The window is emptied first, so without a language system
// next() finds no tokens and goes on to the next line.
VekMsg* QelHighlighter::scanLine() {
    nextToken_ = 0;
    tokenCount_ = 0;
    if (!ls_) return nullptr;
    // Delimiters are scanned too: their lengths keep the running offset.
    if (VekMsg* m = ls_->scanTokens(line_, *tokens_, decompound_, stem_, 1, 1, 1)) return m;
    tokenCount_ = tokens_->length();
    // A line without tokens still takes up room in its field; leaving out its length would shift
    // the offsets of the words after it.
    if (tokenCount_ == 0) offset_ += static_cast<int32_t>(line_.length());
    return nullptr;
}

// Gives one word per call. *hit and *detail point at members that the next call overwrites, so a
// caller must copy what it wants to keep. A null return with a null *hit is the end of the record.
VekMsg* QelHighlighter::next(QelTextBuffer& token, const QelHit** hit, const QelHitDetail** detail) {
    *hit = nullptr;
    *detail = nullptr;
    if (!lines_ || !tokens_) return nullptr;
    for (;;) {
        while (nextToken_ < tokenCount_) {
            QelToken& t = (*tokens_)[nextToken_++];
            if (t.sourceStart() != lastStart_) {
                offset_ += static_cast<int32_t>(t.sourceLength());
                lastStart_ = t.sourceStart();
            }
            // Delimiters and skipped stop words are dropped only after their length has gone into
            // offset_, which keeps the offsets of later words right.
            if (t.isDelimiters()) continue;
            if (t.isStopword() && skipStopWords_) continue;
            const QelTextBuffer* text = &t.text();
            // With padding on, the number 42 is delivered as 0000000042.
            if (t.isNumber() && zeroFill_ && zero_.length() > 0) {
                number_.clear();
                if (number_.put(t.data(), t.length()) == nullptr &&
                    number_.justify(kNumberWidth, zero_, QelJustifyRight, 0) == nullptr) {
                    number_.atPos(0);
                    text = &number_;
                }
            }
            // With stop words kept and "the" being one, a field that begins "the cat sat" numbers
            // its words 0, 1 and 2.
            if (!t.isStopword()) ++hit_.position;
            detail_.word[3] = static_cast<int32_t>(t.sourceLength());
            detail_.word[2] = static_cast<int32_t>(t.sourceStart());
            // offset_ already includes this word, so its length is taken off again to get its
            // start. A 4-character word, one delimiter and a 5-character word bring offset_ to 10,
            // and the second word starts at 5.
            detail_.word[1] = offset_ - static_cast<int32_t>(t.sourceLength());
            detail_.word[0] = numbered(hit_.field) ? lineCounter_ : -1;
            token.clear();
            if (VekMsg* m = token.put(text->data(), text->length())) return m;
            token.atPos(0);
            *hit = &hit_;
            *detail = &detail_;
            return nullptr;
        }
        // A long line is scanned in several pieces: go on where the last
        // scan stopped when it moved on.
        const long at = line_.atPos();
        if (tokenCount_ > 0 && at > 0 && at < line_.length()) {
            if (VekMsg* m = scanLine()) return m;
            // If the scan did not move the position, its tokens are dropped and the next line is
            // read. Going on without this check could scan the same place for ever.
            if (line_.atPos() > at) continue;
        }
        bool ended = false;
        if (VekMsg* m = readNextLine(&ended)) return m;
        if (ended) return nullptr;
        if (VekMsg* m = scanLine()) return m;
    }
}

QelHighlighter* openHighlighter(iDB* db, long document, long mode, VekMsg** error) {
    *error = nullptr;
    QelViewableMixin* view = db->openRecordView(document, kQelTextLinesProtocol, qelHighlightPolicy(mode));
    if (!view) {
        *error = VekErrorArgs(kQelHighlightNoView, {std::to_string(document).c_str()});
        return nullptr;
    }
    return highlighterOver(db, view, mode, error);
}

QelHighlighter* openFileHighlighter(iDB* db, QelRecordKeys& keys, long mode, VekMsg** error) {
    *error = nullptr;
    (void)db->findRecordClass(keys);
    QelViewableMixin* view = db->makeRecordView(keys, kQelTextLinesProtocol, qelHighlightPolicy(mode), 1);
    if (!view) {
        *error = VekErrorArgs(kQelHighlightNoView, {keyText(keys).c_str()});
        return nullptr;
    }
    return highlighterOver(db, view, mode, error);
}

// Errors leave by two ways: *error comes with a null result, while a failed plan goes to
// *planError and a state is still returned. Callers must therefore test the state's root as well
// as the pointer.
QelQueryHitState* qelPlanDocumentHits(iDB* db, const std::string& query, bool keepStopWords, VekMsg** error,
                                      VekMsg** planError) {
    *error = nullptr;
    if (planError) *planError = nullptr;
    QelQueryDriver* driver = db->queryDriver();
    QelSearchContext* ctx = db->searchContext();
    const QelQueryDatabase* qdb = db->queryDatabase();
    QelQueryOperatorTable* table = driver ? driver->operatorTable() : nullptr;
    if (!driver || !ctx || !qdb || !table) {
        *error = VekError(kQelNoMemory, nullptr);
        return nullptr;
    }
    // The search context is shared by the database's searches, so an interrupt still noted on it
    // is cleared before planning starts.
    ctx->clearInterrupt();
    auto* state = new (std::nothrow) QelQueryHitState;
    if (!state) {
        *error = VekError(kQelNoMemory, nullptr);
        return nullptr;
    }
    VekMsg* m = nullptr;
    QelQueryNode* root =
        buildDocHitsPlan(query, ctx, *qdb, *table, nullptr, keepStopWords, state->planState(), &m);
    if (m) {
        // A plan that failed part way is thrown away, so the state holds either a complete tree or
        // none.
        delete root;
        root = nullptr;
        if (planError) *planError = m;
    }
    state->setRoot(root);
    return state;
}
