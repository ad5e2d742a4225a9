// Text-lines views that filter by field attributes.
#include "records/policyviews.h"

#include <cstring>

#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

namespace {

// Filters the lines of a text source so that a reader sees only the fields a view selects, under
// line numbers of the view's own. selectFields asks the virtual fieldQualifies about each field
// and fills flags_; when none is refused, pass_ lets calls go straight to the source. Otherwise
// readLine skips and counts, and seeking returns to a checkpoint and reads forward, since the
// view's line numbers are known only by counting. Derived views change the test, and some also
// drop blank lines and stop at limits.
bool isBlank(unsigned v) { return v == ' ' || v == '\t' || v == '\n' || v == '\v' || v == '\r' || v == '\f'; }

void outOfMemory() { VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {""})); }

}  // namespace

QelDisplayLinesView::QelDisplayLinesView(QelErrorHandler* eh, QelViewableMixin* base) : QelObject(eh) {
    base_ = base;
    source_ = qelTextLinesOf(base);
    if (!source_) {
        // Cleared so that the destructor does not unlink a base this failed view never took over.
        base_ = nullptr;
        created(0);
        if (eh) eh->internal(kQelMsgLinesViewNoLines);
        return;
    }
    // Construction selects with this class's test; derived views select
    // again with theirs through their reset.
    selectFields();
    rewindSource();
    if (!source_->reset()) created(0);
}

QelDisplayLinesView::~QelDisplayLinesView() {
    if (base_) base_->unlink();
}

QelViewableMixin* QelDisplayLinesView::asProtocol(const char* protocol, const char* policy) {
    return base_ ? base_->asProtocol(protocol, policy) : nullptr;
}

void* QelDisplayLinesView::protocolInterface(const char* protocol) {
    if (protocol && !std::strcmp(protocol, kQelTextLinesProtocol)) return static_cast<QelTextLinesMixin*>(this);
    return nullptr;
}

void* QelDisplayLinesView::dbhandle() { return base_ ? base_->dbhandle() : nullptr; }
long QelDisplayLinesView::docid() { return base_ ? base_->docid() : 0; }

void QelDisplayLinesView::selectFields() {
    line_ = 0;
    total_ = -1;
    void* db = base_->dbhandle();
    if (!db) {
        if (errHandler()) errHandler()->internal(kQelMsgViewNoDatabase);
        return;
    }
    if (!flagsMade_) {
        try {
            flags_.assign(static_cast<size_t>(qelRecordFieldCount(db)), 0);
        } catch (const std::bad_alloc&) {
            outOfMemory();
            return;
        }
        flagsMade_ = 1;
    }
    // The field table is read directly: no cursor of the database moves.
    pass_ = 1;
    for (size_t i = 0; i < flags_.size(); ++i) {
        flags_[i] = fieldQualifies(static_cast<long>(i) + 1) ? 1 : 0;
        if (!flags_[i]) pass_ = 0;
    }
    // Checkpoints hold line numbers counted under the former selection, which mean nothing under
    // the new one.
    checkpoints_.clear();
}

int QelDisplayLinesView::rewindSource() {
    line_ = field_ = scanned_ = perField_ = 0;
    total_ = -1;
    return source_->seekLine(0, 0) >= 0;
}

int QelDisplayLinesView::isFieldSelected(long f) {
    return f >= 1 && f <= static_cast<long>(flags_.size()) && flags_[static_cast<size_t>(f - 1)] == 1;
}

int QelDisplayLinesView::fieldQualifies(long f) { return qelRecordFieldHas(base_->dbhandle(), f, kQelFieldD); }

int QelDisplayLinesView::reset() {
    selectFields();
    rewindSource();
    return source_->reset();
}

int QelDisplayLinesView::stripLeadingBlanks(QelTextBuffer& line) {
    QelRecordDatabase* db = qelRecordDatabase(base_->dbhandle());
    // Two bytes are taken as one character only when the database's characters are all two bytes
    // wide; otherwise single bytes are tested.
    const int width = db && db->minBytesPerCharacter() == db->maxBytesPerCharacter() &&
                              db->minBytesPerCharacter() == 2
                          ? 2
                          : 1;
    unsigned char* p = line.data();
    const long n = line.length();
    long skip = 0;
    if (width == 1) {
        while (skip < n && isBlank(p[skip])) ++skip;
    } else {
        // Goes on only while a whole character is left, so an odd last byte is not read past. In
        // six bytes with two blank characters and a letter, skip ends at 4 and 2 bytes stay.
        while (skip + 1 < n) {
            unsigned short u;
            std::memcpy(&u, p + skip, 2);
            if (!isBlank(u)) break;
            skip += 2;
        }
    }
    if (skip > 0) {
        std::memmove(p, p + skip, static_cast<size_t>(n - skip));
        line.length(n - skip);
        line.atPos(0);
    }
    // A line of nothing but blanks ends up empty and gives 0, which makes the hypertext and
    // summary views drop it.
    return line.length() > 0;
}

void QelDisplayLinesView::insertCheckpoint(long line, long field, long fieldStart, long sourceLine) {
    try {
        checkpoints_.push_back(QelLineCheckpoint{line, field, fieldStart, sourceLine});
    } catch (const std::bad_alloc&) {
        // Dropped: seeking rereads from an older checkpoint.
    }
}

void QelDisplayLinesView::initialCheckpoint() {
    if (checkpoints_.empty()) insertCheckpoint(line_, field_, 0, source_->tellLine());
}

const QelLineCheckpoint* QelDisplayLinesView::newestAtOrBefore(long target) const {
    for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it)
        if (it->line <= target) return &*it;
    return nullptr;
}

void QelDisplayLinesView::useCheckpoint(const QelLineCheckpoint& c) {
    line_ = c.line;
    field_ = c.field;
    // The lines of the source looked at so far are those before the
    // checkpoint: the scan limit of the hypertext and summary views counts
    // from the start of the record, however often the view went back.
    scanned_ = c.extra;
    source_->seekLine(0, c.extra);
}

long QelDisplayLinesView::readSelected(QelTextBuffer& out) {
    out.clear();
    // Noted before reading, since a checkpoint must describe the start of the line about to be
    // read, not the place after it.
    const long line = line_, field = field_, sourceLine = source_->tellLine();
    long r;
    for (;;) {
        r = source_->readLine(out);
        field_ = r;
        if (r <= 0) break;
        if (isFieldSelected(r)) {
            ++line_;
            break;
        }
    }
    if (r < 1 && total_ == -1) total_ = line_;
    if (checkpoints_.empty() || checkpoints_.back().line + kQelCheckpointSpacing < line)
        insertCheckpoint(line, field, 0, sourceLine);
    if (field_ < 0) field_ = 0;
    return r <= 0 ? 0 : field_;
}

long QelDisplayLinesView::readLine(QelTextBuffer& out) {
    if (pass_) return source_->readLine(out);
    return readSelected(out);
}

long QelDisplayLinesView::seekLine(long origin, long offset) {
    if (pass_) return source_->seekLine(origin, offset);
    initialCheckpoint();
    long target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = line_ + offset; break;
    case 2: target = numLines() - offset; break;
    default: return -1;
    }
    if (target < 0) target = 0;
    if (target < line_ || target > line_ + kQelCheckpointSpacing) {
        if (const QelLineCheckpoint* c = newestAtOrBefore(target)) useCheckpoint(*c);
    }
    if (line_ > target && !rewindSource()) return -1;
    QelTextBuffer scratch(256);
    if (scratch.size() < 256) {
        outOfMemory();
        return -1;
    }
    // readLine is virtual, so lines are counted just as the view gives them out. If the text ends
    // early, the line reached is returned.
    while (line_ < target)
        if (readLine(scratch) <= 0) break;
    return line_;
}

int QelDisplayLinesView::seekField(long f) {
    if (!isFieldSelected(f)) {
        if (errHandler()) errHandler()->internal(kQelMsgFieldNotShown);
        return 0;
    }
    if (pass_) return source_->seekField(f);
    initialCheckpoint();
    for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it) {
        if (it->position == 1 && it->field == f) {
            useCheckpoint(*it);
            return 1;
        }
    }
    if (!source_->seekField(f)) return 0;
    // The source knows its own line but not how many selected lines come before it, so the view
    // goes back to a checkpoint and counts forward.
    const long at = source_->tellLine();
    for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it) {
        if (it->extra <= at) {
            useCheckpoint(*it);
            break;
        }
    }
    QelTextBuffer scratch(256);
    if (scratch.size() < 256) {
        outOfMemory();
        return 0;
    }
    while (field_ != f)
        if (readLine(scratch) <= 0) return 0;
    seekLine(1, -1);
    field_ = f;
    insertCheckpoint(line_, f, 1, source_->tellLine());
    return 1;
}

long QelDisplayLinesView::nextField() {
    if (pass_) return source_->nextField();
    initialCheckpoint();
    QelTextBuffer scratch(256);
    if (scratch.size() < 256) {
        outOfMemory();
        return 0;
    }
    const long current = field_;
    long r;
    do {
        r = readLine(scratch);
        if (r <= 0) return r;
    } while (r == current);
    seekLine(1, -1);
    field_ = r;
    // A field's start is recorded once, so repeated walks through the record do not pile up
    // checkpoints.
    for (const QelLineCheckpoint& c : checkpoints_)
        if (c.position == 1 && c.field == r) return r;
    insertCheckpoint(line_, r, 1, source_->tellLine());
    return r;
}

// ---- Hypertext ------------------------------------------------------------

QelHypertextLinesView::QelHypertextLinesView(QelErrorHandler* eh, QelViewableMixin* base)
    : QelDisplayLinesView(eh, base) {
    if (!created()) return;
    setting1_ = vkstringPositive(257);
    (void)reset();
}

int QelHypertextLinesView::fieldQualifies(long f) { return qelRecordFieldHas(base_->dbhandle(), f, kQelFieldH); }

void QelHypertextLinesView::selectFields() {
    QelDisplayLinesView::selectFields();
    // Even with every field selected this view must filter, because it drops blank lines and stops
    // at a limit.
    pass_ = 0;
}

long QelHypertextLinesView::readLine(QelTextBuffer& out) {
    // The limit counts source lines looked at, not lines given out: with a limit of 5 and two of
    // those lines blank or not selected, the view ends after 3.
    while (scanned_ < setting1_) {
        long r = source_->readLine(out);
        if (r <= 0) break;
        ++scanned_;
        field_ = r;
        if (isFieldSelected(r) && stripLeadingBlanks(out)) {
            ++line_;
            return r;
        }
    }
    if (field_ < 0) field_ = 0;
    out.clear();
    return 0;
}

// ---- Indexable ------------------------------------------------------------

QelIndexableLinesView::QelIndexableLinesView(QelErrorHandler* eh, QelViewableMixin* base)
    : QelDisplayLinesView(eh, base) {
    if (created() && !reset()) created(0);
}

int QelIndexableLinesView::fieldQualifies(long f) {
    // The test excludes fields with N, so the range is checked first: lacking N must not by itself
    // let a number outside the record's fields qualify.
    return f >= 1 && f <= qelRecordFieldCount(base_->dbhandle()) &&
           !qelRecordFieldHas(base_->dbhandle(), f, kQelFieldN);
}

// ---- Summary --------------------------------------------------------------

QelSummaryLinesView::QelSummaryLinesView(QelErrorHandler* eh, QelViewableMixin* base)
    : QelDisplayLinesView(eh, base) {
    if (!created()) return;
    setting1_ = vkstringPositive(238);
    setting2_ = vkstringPositive(239);
    setting3_ = vkstringPositive(240);
    if (!reset()) created(0);
}

int QelSummaryLinesView::fieldQualifies(long f) { return qelRecordFieldHas(base_->dbhandle(), f, kQelFieldT); }

long QelSummaryLinesView::readLine(QelTextBuffer& out) {
    out.clear();
    for (;;) {
        // setting1_ limits the source lines looked at, setting2_ the lines given out.
        if (scanned_ >= setting1_ || line_ >= setting2_) return 0;
        long prev = source_->tellField();
        long r = source_->readLine(out);
        if (r <= 0) return r;
        field_ = r;
        ++scanned_;
        // The count per field starts again with a new field. With setting3_ at 2, field 1 holding
        // lines a, b, c and field 2 holding d, the view gives a, b and d; c still counts as
        // scanned.
        if (r != prev) perField_ = 0;
        if (isFieldSelected(r) && stripLeadingBlanks(out) && perField_ < setting3_) {
            ++perField_;
            ++line_;
            return r;
        }
    }
}

// ---- Factory functions ----------------------------------------------------

namespace {

template <typename View>
QelViewableMixin* makeView(QelErrorHandler* eh, QelViewableMixin* on, long message) {
    View* v = new View(eh, on);
    if (v && v->created()) return v;
    if (v) {
        // A view that failed after base_ was set would unlink the base in its destructor, so the
        // base is released before the delete.
        v->releaseBase();
        delete v;
    }
    if (eh) eh->internal(message);
    return nullptr;
}

}  // namespace

const char* displayPairs() { return QelDisplayLinesView::kPairs; }
const char* expandPairs() { return "QEL_TEXT_LINES_PROTOCOL/QEL_EXPAND_POL"; }
const char* hypertextPairs() { return QelHypertextLinesView::kPairs; }
const char* indexablePairs() { return QelIndexableLinesView::kPairs; }
const char* summaryPairs() { return QelSummaryLinesView::kPairs; }

QelViewableMixin* displayCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    return makeView<QelDisplayLinesView>(eh, on, 4444);
}
QelViewableMixin* expandCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    return makeView<QelExpandLinesView>(eh, on, 4444);
}
QelViewableMixin* hypertextCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    return makeView<QelHypertextLinesView>(eh, on, 3000);
}
QelViewableMixin* indexableCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    return makeView<QelIndexableLinesView>(eh, on, 3000);
}
QelViewableMixin* summaryCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    return makeView<QelSummaryLinesView>(eh, on, 3000);
}
