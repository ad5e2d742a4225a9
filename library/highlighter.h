// The highlighter: the words of one record, read line by line from its
// text-lines view, as the token iterator of a per-document query plan.
//
// Mode word (the highlight calls pass it; the per-document hit table passes
// 0):
//   low four bits  fields read: 0 indexed fields (attribute N clear), 1 every
//                  field, 2 fields with attribute D; any other value none
//   0x40           stop words are delivered, not skipped
//   0x80           every selected field is line-numbered (fields with
//                  attribute D always are)
//   0x100..0x800   view policy: ASCII with the expand, index, display or
//                  title policy, the lowest bit set winning; none: ASCII
//
// Each word is delivered with its hit (document 1, score 1, field, word
// number in the field, paragraph number) and its detail record (line number
// or -1, offset of the word in its field, source start and length in its
// line). The offset in the field is a running sum of the scanned pieces'
// lengths; pieces that share a source start (a word and its parts) count
// once. Stop words take the word number of the word before them. Numbers
// are right-justified to ten characters with the language's '0' as the
// index keeps them. Every 101 lines the environment's interrupt callback is
// asked; a non-zero answer ends the document with 0x40026.
#ifndef QEL_LIBRARY_HIGHLIGHTER_H
#define QEL_LIBRARY_HIGHLIGHTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/planstate.h"
#include "engine/queryhitstate.h"
#include "language/token.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class iDB;
class QelLanguageSystem;
class QelRecordKeys;
class QelTextLinesMixin;

enum : int32_t {
    kQelHighlightNoView = 364579,       // %1 the document or the record's keys
    kQelHighlightNoTextLines = 364580,  // the view serves no text lines
    kQelHighlighterDbClosed = 0x5F300,  // %1 the call: the handle's database was closed
};

enum : long {
    kQelHighlightFieldsMask = 0xF,
    kQelHighlightIndexedFields = 0,
    kQelHighlightEveryField = 1,
    kQelHighlightDisplayedFields = 2,
    kQelHighlightStopWords = 0x40,
    kQelHighlightNumberLines = 0x80,
    kQelHighlightExpandPolicy = 0x100,
    kQelHighlightIndexPolicy = 0x200,
    kQelHighlightDisplayPolicy = 0x400,
    kQelHighlightTitlePolicy = 0x800,
};

// The view policy the mode names.
const char* qelHighlightPolicy(long mode);

class QelHighlighter : public QelHitTokenIterator {
public:
    // Over the text-lines part of a view; the caller's reference on the view
    // passes to the highlighter, which releases it when it goes. *error is
    // null, or 0x40020 when memory runs out.
    QelHighlighter(iDB* db, QelTextLinesMixin* lines, long mode, VekMsg*& error);
    ~QelHighlighter() override;
    QelHighlighter(const QelHighlighter&) = delete;
    QelHighlighter& operator=(const QelHighlighter&) = delete;

    [[nodiscard]] VekMsg* next(QelTextBuffer& token, const QelHit** hit, const QelHitDetail** detail) override;

private:
    bool selected(long field) const;
    bool numbered(long field) const;
    [[nodiscard]] VekMsg* readNextLine(bool* ended);
    [[nodiscard]] VekMsg* scanLine();

    iDB* db_;
    int32_t offset_ = 0;
    long postType_ = 0;
    uint32_t paragraphState_ = 0;
    QelTextBuffer line_{256};
    QelHit hit_;
    QelHitDetail detail_;
    QelTextLinesMixin* lines_;
    std::vector<unsigned char> fields_;
    long mode_;
    QelLanguageSystem* ls_;
    int stem_ = 0;
    int decompound_ = 0;
    QelTokenList* tokens_ = nullptr;
    long nextToken_ = 0;
    long tokenCount_ = 0;
    int32_t lineCounter_ = -1;
    int skipStopWords_ = 1;
    long lastStart_ = -1;
    int32_t countdown_ = 100;
    long (*interrupt_)() = nullptr;
    bool zeroFill_ = true;
    QelTextBuffer zero_;
    QelTextBuffer number_;
};

// A new highlighter over document's text-lines view, or null with *error
// set (364579 no view, 364580 no text lines).
QelHighlighter* openHighlighter(iDB* db, long document, long mode, VekMsg** error);
// The same over the record the keys name (its class must be known to the
// database).
QelHighlighter* openFileHighlighter(iDB* db, QelRecordKeys& keys, long mode, VekMsg** error);

// The query planned for the hits inside one document on the database's
// search context: a new state (its root null when the query gives no plan),
// or null with *error set when the context cannot be had. A failure of the
// plan itself is left in *planError (may be null) with the root empty.
QelQueryHitState* qelPlanDocumentHits(iDB* db, const std::string& query, bool keepStopWords, VekMsg** error,
                                      VekMsg** planError);

// A closing database lets go of what the highlighter handles made on it
// hold (plans over its search context, views of its records); those
// handles then answer only sFreeHighlighter.
void qelReleaseHighlighters(const iDB* db);

#endif
