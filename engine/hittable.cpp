// Hit tables: layouts, order bookkeeping, the lazy sort, appending and
// reading rows, and the saved form.
#include "engine/hittable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/ranking.h"
#include "qel/fileoffset.h"
#include "qel/ktnumber.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"

namespace {

constexpr int32_t kNoMemory = 0x40020;
// The file layer reports the end of a file with this number; refill takes it as a short read, not
// as a failure.
constexpr int32_t kEndOfFile = 0x40010;

[[nodiscard]] VekMsg* noMemory() { return VekError(kNoMemory, nullptr); }

// A size of zero or less gives null without touching ok. Since ok is only ever cleared here,
// several calls can share one flag and be checked once at the end.
int32_t* newArray(int32_t n, bool* ok) {
    if (n <= 0) return nullptr;
    auto* p = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!p) *ok = false;
    return p;
}

bool isEnd(VekMsg* m) { return m && m->errorCode() == kEndOfFile; }

// The comparison of two rows under a layout: each key three-way in its own
// direction, so no spread of values can overflow.
int32_t compareUnder(const QelHitColumns& l, const int32_t* a, const int32_t* b) {
    // A key whose map entry is negative has no stored column and is passed over, so the keys after
    // it decide.
    const int32_t* map = l.sortMap();
    for (int32_t i = 0; i < l.sortKeyCount && i < kQelMaxSortKeys; ++i) {
        int32_t c = map ? map[i] : -1;
        if (c < 0) continue;
        int32_t x = a[c], y = b[c];
        if (x == y) continue;
        int32_t r = x < y ? -1 : 1;
        // A nonzero direction turns the answer round, which makes the key descending: for values 7
        // and 9, r is -1 and the result 1, so the row with 9 comes first.
        return l.directions[i] ? -r : r;
    }
    return 0;
}

}  // namespace

// ---- layouts ----

void QelHitColumns::clear() {
    std::free(columns);
    std::free(sortKeys);
    std::free(directions);
    std::free(map_);
    columns = sortKeys = directions = map_ = nullptr;
    columnCount = unstoredCount = sortKeyCount = 0;
    for (int32_t& p : position_) p = -1;
}

// The old arrays go first, so a failure leaves an empty layout and never a half-built one. The new
// arrays are zeroed and the unstored count is 0; negative counts are answered with the no-memory
// message.
VekMsg* QelHitColumns::allocate(int32_t n, int32_t k) {
    clear();
    if (n < 0 || k < 0) return noMemory();
    bool ok = true;
    columns = newArray(n, &ok);
    sortKeys = newArray(k, &ok);
    directions = newArray(k, &ok);
    map_ = newArray(k, &ok);
    if (!ok) {
        clear();
        return noMemory();
    }
    columnCount = n;
    sortKeyCount = k;
    return nullptr;
}

// The spec must not be this layout itself, because allocate frees the arrays before they would be
// copied. If index fails at the end, the copied columns and keys stay in place.
VekMsg* QelHitColumns::copyFrom(const QelColumnSpec& spec) {
    if (VekMsg* m = allocate(spec.columnCount, spec.sortKeyCount)) return m;
    unstoredCount = spec.unstoredCount;
    if (columnCount) std::memcpy(columns, spec.columns, sizeof(int32_t) * static_cast<size_t>(columnCount));
    if (sortKeyCount) {
        std::memcpy(sortKeys, spec.sortKeys, sizeof(int32_t) * static_cast<size_t>(sortKeyCount));
        std::memcpy(directions, spec.directions, sizeof(int32_t) * static_cast<size_t>(sortKeyCount));
    }
    return index();
}

// Rebuilds the two lookups derived from the columns: where the ids -1 to -4 stand, and which
// stored column each sort key reads. It must run after every change of columns or keys, since the
// row comparison goes by the map alone.
VekMsg* QelHitColumns::index() {
    for (int32_t& p : position_) p = -1;
    for (int32_t i = 0; i < columnCount; ++i)
        if (columns[i] <= -1 && columns[i] >= -4) position_[-columns[i] - 1] = i;
    if (position_[0] < 0) return VekError(kQelHitNoDocColumn, nullptr);
    // Without a column of id -4, a lookup of that id answers with the place of id -2, which may
    // itself be absent (-1).
    if (position_[3] < 0) position_[3] = position_[1];
    const int32_t stored = storedCount();
    for (int32_t k = 0; k < sortKeyCount; ++k) {
        int32_t at = -1;
        // Only stored columns are searched, because an unstored one has no value in the row to
        // compare. Where a column is listed twice, the first place wins.
        for (int32_t i = 0; i < stored && at < 0; ++i)
            if (columns[i] == sortKeys[k]) at = i;
        if (at < 0 && sortKeys[k] == kQelColSortScore && position_[1] >= 0 && position_[1] < stored)
            at = position_[1];
        map_[k] = at;
        if (at < 0)
            return VekErrorArgs(kQelHitNoSortColumn, {decimal(static_cast<long>(sortKeys[k])).c_str()});
    }
    return nullptr;
}

// Replaces the keys and keeps the columns. Larger arrays are all obtained before the old ones are
// freed, so running out of memory leaves the layout as it was; a failure in index comes after the
// keys have changed.
VekMsg* QelHitColumns::setSortKeys(const QelColumnSpec& spec) {
    int32_t k = spec.sortKeyCount < 0 ? 0 : spec.sortKeyCount;
    if (k > sortKeyCount) {
        bool ok = true;
        int32_t* keys = newArray(k, &ok);
        int32_t* dirs = newArray(k, &ok);
        int32_t* map = newArray(k, &ok);
        if (!ok) {
            std::free(keys);
            std::free(dirs);
            std::free(map);
            return noMemory();
        }
        std::free(sortKeys);
        std::free(directions);
        std::free(map_);
        sortKeys = keys;
        directions = dirs;
        map_ = map;
    }
    sortKeyCount = k;
    for (int32_t i = 0; i < k; ++i) {
        sortKeys[i] = spec.sortKeys[i];
        directions[i] = spec.directions[i];
    }
    return index();
}

// Narrows the layout to the listed columns, in the list's order, and drops sort keys whose column
// is gone. A column the layout lacks is refused before anything changes, unless allowMissing is
// set.
VekMsg* QelHitColumns::restrict(const QelColumnSpec& list, int32_t* orderLost, int32_t allowMissing) {
    if (orderLost) *orderLost = 0;
    for (int32_t i = 0; i < list.columnCount; ++i) {
        bool found = false;
        for (int32_t j = 0; j < columnCount && !found; ++j) found = columns[j] == list.columns[i];
        if (!found && !allowMissing)
            return VekErrorArgs(kQelHitNoColumn, {decimal(static_cast<long>(list.columns[i])).c_str()});
    }
    // The smaller count keeps the copy within the array allocated for the old columns.
    int32_t n = columnCount < list.columnCount ? columnCount : list.columnCount;
    for (int32_t i = 0; i < n; ++i) columns[i] = list.columns[i];
    columnCount = n;
    if (unstoredCount > columnCount) unstoredCount = columnCount;
    int32_t kept = 0;
    bool removedBefore = false;
    for (int32_t k = 0; k < sortKeyCount; ++k) {
        bool present = false;
        for (int32_t j = 0; j < columnCount && !present; ++j) present = columns[j] == sortKeys[k];
        if (!present) {
            removedBefore = true;
            continue;
        }
        // Rows sorted by A then B are still in order by A when B is dropped, but not in order by B
        // when A is dropped. So the order is lost only when a removed key stood before a kept one.
        if (removedBefore && orderLost) *orderLost = 1;
        // Moving keys down in place is sound because kept never passes k.
        sortKeys[kept] = sortKeys[k];
        directions[kept] = directions[k];
        ++kept;
    }
    sortKeyCount = kept;
    return index();
}

// Compares keys and directions in sequence and leaves the columns out, since only these decide
// whether a sorted prefix holds for another layout.
bool QelHitColumns::sameOrder(const QelColumnSpec& o) const {
    if (sortKeyCount != o.sortKeyCount) return false;
    for (int32_t i = 0; i < sortKeyCount; ++i)
        if (sortKeys[i] != o.sortKeys[i] || directions[i] != o.directions[i]) return false;
    return true;
}

// ---- the file buffer ----

QelHitFileBuffer::QelHitFileBuffer(VekAbsBinaryFile* file, int mode) : mode_(mode), file_(file) {
    start_ = static_cast<uint8_t*>(std::malloc(kQelHitFileBufferSize));
    if (!start_) return;
    end_ = start_ + kQelHitFileBufferSize;
    cursor_ = mode_ == 0 ? start_ : end_;
    dataEnd_ = mode_ == 0 ? start_ : end_;
}

QelHitFileBuffer::~QelHitFileBuffer() {
    if (mode_ == 0 && start_) vkIgnore(flush());  // the table is going: nothing can take the result
    delete file_;
    std::free(start_);
}

// Moves the unread bytes to the front and fills the rest from the file, so a number that straddles
// two reads comes out whole. Pointers into the buffer are stale afterwards.
VekMsg* QelHitFileBuffer::refill() {
    int32_t keep = unread();
    if (keep > 0) std::memmove(start_, cursor_, static_cast<size_t>(keep));
    if (keep < 0) keep = 0;
    long got = 0;
    VekMsg* m = file_->read(VekFileOffset(position_), start_ + keep,
                            static_cast<unsigned long>(kQelHitFileBufferSize - keep), got);
    if (m && !isEnd(m)) return m;
    // Either the end-of-file message or a short read marks the end, after which need and getBytes
    // stop asking for more.
    if (isEnd(m) || got < kQelHitFileBufferSize - keep) eof_ = true;
    if (got < 0) got = 0;
    position_ += static_cast<int32_t>(got);
    cursor_ = start_;
    dataEnd_ = start_ + keep + got;
    return nullptr;
}

// Writes the pending bytes and empties the buffer. On failure the cursor stays, so the bytes
// remain pending and the destructor would write them again unless discard is called first.
VekMsg* QelHitFileBuffer::flush() {
    if (cursor_ <= start_) return nullptr;
    long done = 0;
    long n = static_cast<long>(cursor_ - start_);
    VekMsg* m = file_->write(VekFileOffset(position_), start_, static_cast<unsigned long>(n), done);
    if (m) return m;
    position_ += static_cast<int32_t>(done);
    cursor_ = start_;
    return nullptr;
}

void QelHitFileBuffer::discard() { cursor_ = mode_ == 0 ? start_ : end_; }

// Flushes when n bytes or fewer are free, so a success leaves more than n. With n = 0 it flushes
// just when the buffer is full.
VekMsg* QelHitFileBuffer::ensure(int32_t n) { return left() <= n ? flush() : nullptr; }

VekMsg* QelHitFileBuffer::seek(int32_t position) {
    if (mode_ == 0) {
        // Pending bytes belong at the old position and must go out before position_ changes.
        if (VekMsg* m = flush()) return m;
        position_ = position;
        cursor_ = start_;
        return nullptr;
    }
    position_ = position;
    cursor_ = dataEnd_ = end_;
    return refill();
}

VekMsg* QelHitFileBuffer::putNumber(uint32_t v) {
    if (VekMsg* m = ensure(QelKtNumber::kMaxKtLoLength)) return m;
    cursor_ += QelKtNumber::putKtLoLong(cursor_, v);
    return nullptr;
}

// Copies in pieces, flushing between them, so the block may be larger than the buffer.
VekMsg* QelHitFileBuffer::putBytes(const void* p, int32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        if (VekMsg* m = ensure(0)) return m;
        int32_t room = left();
        int32_t k = n < room ? n : room;
        std::memcpy(cursor_, b, static_cast<size_t>(k));
        cursor_ += k;
        b += k;
        n -= k;
    }
    return nullptr;
}

// Success does not promise n bytes: near the end of the file fewer may remain. A caller that
// depends on them must check unread() as well.
VekMsg* QelHitFileBuffer::need(int32_t n) {
    if (unread() > n || eof_) return nullptr;
    return refill();
}

// False covers a read failure, the end of the data and a malformed number alike; the message of a
// failed read is not passed on.
bool QelHitFileBuffer::getNumber(uint32_t* v) {
    if (need(QelKtNumber::kMaxKtLoLength)) return false;
    if (unread() < 1) return false;
    // A first byte below 0x80 is the whole number, so the byte 5 gives 5; the decoder is needed
    // only for longer forms.
    if (*cursor_ < 0x80) {
        *v = *cursor_++;
        return true;
    }
    uint32_t high = 0, low = 0;
    int32_t n = QelKtNumber::getKtVeryLong(cursor_, static_cast<size_t>(unread()), &high, &low);
    if (n <= 0) return false;
    cursor_ += n;
    *v = low;
    return true;
}

// Crosses refills as often as needed. When it answers false, the first part of the target may
// already be overwritten.
bool QelHitFileBuffer::getBytes(void* p, int32_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        if (unread() <= 0) {
            if (eof_ || refill() || unread() <= 0) return false;
        }
        int32_t k = n < unread() ? n : unread();
        std::memcpy(b, cursor_, static_cast<size_t>(k));
        cursor_ += k;
        b += k;
        n -= k;
    }
    return true;
}

// ---- the table ----

QelHitTable::QelHitTable(int32_t maximumRows, int32_t rowsPerPage, QelTempStore* store,
                         const QelColumnSpec& spec, VekMsg** status)
    : QelPagedArray(4L * (spec.columnCount - spec.unstoredCount), maximumRows, rowsPerPage, store,
                    *status),
      query_(16), rewritten_(16), maximumRows_(maximumRows), rowsPerPage_(rowsPerPage) {
    // When the paged array could not be set up, its message is kept and the layout is not filled.
    if (*status) return;
    *status = current_.copyFrom(spec);
}

QelHitTable::QelHitTable(int32_t rowsPerPage, QelTempStore* store, VekAbsBinaryFile* file,
                         VekMsg** status)
    : QelPagedArray(rowsPerPage, store, *status), query_(16), rewritten_(16),
      rowsPerPage_(rowsPerPage) {
    // The caller hands the file over in every case. Here no file buffer exists yet to own it, so
    // it is deleted directly; after this point readHeader passes it to the buffer.
    if (*status) {
        delete file;
        return;
    }
    *status = readHeader(file);
}

QelHitTable::~QelHitTable() {
    delete file_;
    std::free(scratch_);
}

VekMsg* QelHitTable::damaged(const char* what) {
    VekString name = file_ && file_->file() ? file_->file()->name() : VekString();
    return VekErrorArgs(kQelHitDamaged, {name.c_str(), what});
}

// Changes the wanted order without moving rows. With 500 rows sorted by document, a switch to
// score saves that order and prefix in sortedAs_ and sets sorted_ to 0; switching back before any
// sort finds the same order and restores 500.
VekMsg* QelHitTable::setSortSpec(const QelColumnSpec& spec) {
    if (sorted_ != 0) {
        if (VekMsg* m = sortedAs_.copyFrom(current_)) return m;
        sortedAsPrefix_ = sorted_;
        sorted_ = 0;
    }
    if (VekMsg* m = current_.setSortKeys(spec)) return m;
    sorted_ = current_.sameOrder(sortedAs_) ? sortedAsPrefix_ : 0;
    return nullptr;
}

// The caller states that the first n rows already stand in this order, and nothing checks it. A
// negative n means the rows present now, so they must be appended before the call.
VekMsg* QelHitTable::setSortedAs(const QelColumnSpec& spec, int32_t n) {
    if (VekMsg* m = sortedAs_.copyFrom(spec)) return m;
    sortedAsPrefix_ = n < 0 ? rowCount() : n;
    if (current_.sameOrder(sortedAs_)) sorted_ = sortedAsPrefix_;
    return nullptr;
}

// Answers 1 only when the whole table, not just a prefix, stands in descending document order.
// Either record may prove it: the current order, or an earlier one whose rows have not been moved
// since.
int32_t QelHitTable::isDocOrdered() const {
    auto byDoc = [](const QelHitColumns& l) {
        return l.sortKeyCount > 0 && l.sortKeys[0] == kQelColDocument && l.directions[0] == 1;
    };
    if (sorted_ == rowCount() && byDoc(current_)) return 1;
    if (sortedAsPrefix_ == rowCount() && byDoc(sortedAs_)) return 1;
    return 0;
}

int32_t QelHitTable::compareRowValues(const int32_t* a, const int32_t* b) const {
    return compareUnder(current_, a, b);
}

// The callback form of the comparison for sortPrefix; ctx must be the layout whose map is used.
int QelHitTable::compareRows(void* ctx, const void* a, const void* b) {
    return compareUnder(*static_cast<const QelHitColumns*>(ctx), static_cast<const int32_t*>(a),
                        static_cast<const int32_t*>(b));
}

// Sorts far enough for the given row index and leaves the remaining rows for later calls. A row
// outside the table, negative ones included, asks for all rows.
VekMsg* QelHitTable::sortHitTablePrefix(int32_t row) {
    const int32_t rows = rowCount();
    // The 64-bit sum keeps the largest 32-bit row index from overflowing.
    int64_t target = static_cast<int64_t>(row) + 1;
    if (target < 1 || target > rows) target = rows;
    if (target <= sorted_) return nullptr;
    // Each sort goes at least 100 rows beyond the sorted prefix, so stepping through rows does not
    // sort at every one. With 1000 rows and none sorted, row 9 sorts 100; row 50 then costs
    // nothing, and row 150 sorts up to 200.
    int64_t step = static_cast<int64_t>(sorted_) + 100;
    if (step > rows) step = rows;
    if (target < step) target = step;
    long wanted = static_cast<long>(target);
    // With system string 41 set a step sorts no more than the first page.
    if (systemNumber(41) != 0 && wanted > elementsPerPage()) wanted = elementsPerPage();
    // The page limit can end the work before the asked row is reached and still report success, so
    // a caller must look at the sorted prefix and not just at the message.
    if (wanted <= sorted_) return nullptr;
    if (VekMsg* m = sortPrefix(compareRows, &current_, sorted_, &wanted)) return m;
    // Only what was sorted counts as sorted.
    sorted_ = static_cast<int32_t>(wanted);
    // The sort has moved rows, so the remembered earlier order no longer holds for any of them.
    sortedAsPrefix_ = 0;
    return nullptr;
}

// Sets the row the next append writes. The same cursor is used by nextRows, so appending and
// reading cannot be interleaved without setting it again.
void QelHitTable::beginAppend(int32_t row) {
    cursorRow_ = row;
    rowCursor_ = nullptr;
    rowsLeft_ = 0;
}

// Answers 0 when the row could not be stored, and the cursor then stays. The sorted prefix is not
// adjusted, so a row written inside it must fit the order there.
int32_t QelHitTable::appendRow(const int32_t* values) {
    void* at = put(values, cursorRow_);
    if (!at) return 0;
    ++cursorRow_;
    rowCursor_ = static_cast<int32_t*>(at) + rowSize();
    long perPage = elementsPerPage();
    // The page is found from the row just written, not from the next one. With 100 rows a page,
    // after row 99 the cursor is 100, first is 0 and no row is left; going by row 100 would count
    // a full new page.
    long first = (cursorRow_ - 1) / perPage * perPage;
    rowsLeft_ = static_cast<int32_t>(first + perPage - cursorRow_);
    return 1;
}

void QelHitTable::endAppend() {
    // A page written by put is marked changed already; nothing is pending.
    rowsLeft_ = 0;
}

// Hands out the next rows that lie side by side in one page and moves the cursor past them. While
// a loaded file is still open, rows come from it one at a time, and the end shows as a null
// pointer although n is 1.
const int32_t* QelHitTable::nextRows(int32_t* n, VekMsg** status) {
    if (file_ && file_->mode() == 1) {
        *n = 1;
        return readRow(status);
    }
    const int32_t rows = rowCount();
    if (cursorRow_ >= rows || cursorRow_ < 0) {
        *n = 0;
        return nullptr;
    }
    auto* p = static_cast<const int32_t*>(at(cursorRow_));
    if (!p) {
        *n = 0;
        return nullptr;
    }
    long perPage = elementsPerPage();
    long first = cursorRow_ / perPage * perPage;
    // With 100 rows a page, 250 rows and the cursor at 130, this is 70 and the caller gets rows
    // 130 to 199; the next call is cut to the last 50.
    long left = first + perPage - cursorRow_;
    if (left > rows - cursorRow_) left = rows - cursorRow_;
    *n = static_cast<int32_t>(left);
    cursorRow_ += static_cast<int32_t>(left);
    rowsLeft_ = 0;
    return p;
}

// The copy shares the limits, the temporary store and the layout with its sort keys. Rows, query
// texts and sorted prefixes are not carried over.
QelHitTable* QelHitTable::makeEmptyCopy(VekMsg** status) const {
    VekMsg* m = nullptr;
    auto* t = new QelHitTable(maximumRows_, rowsPerPage_, store(), current_, &m);
    if (!t) {
        *status = noMemory();
        return nullptr;
    }
    if (m) {
        t->release();
        *status = m;
        return nullptr;
    }
    return t;
}

// Only the rewritten text and the two stamps reach the saved form. After loading, both text
// buffers hold the rewritten text.
void QelHitTable::setHeaderInfo(int32_t creationStamp, int32_t changeStamp, const QelTextBuffer& query,
                                const QelTextBuffer& rewritten) {
    creation_ = creationStamp;
    change_ = changeStamp;
    query_.clear();
    rewritten_.clear();
    if (query.length() > 0) vkIgnore(query_.put(query.data(), query.length()));  // owned buffer: grows
    if (rewritten.length() > 0) vkIgnore(rewritten_.put(rewritten.data(), rewritten.length()));
}

// ---- saving ----

VekMsg* QelHitTable::writeLayout(const QelHitColumns& l) {
    int32_t c = l.storedCount();
    if (VekMsg* m = file_->putNumber(static_cast<uint32_t>(c))) return m;
    if (VekMsg* m = file_->putNumber(static_cast<uint32_t>(l.sortKeyCount))) return m;
    for (int32_t i = 0; i < c; ++i)
        if (VekMsg* m = file_->putNumber(static_cast<uint32_t>(l.columns[i]))) return m;
    for (int32_t i = 0; i < l.sortKeyCount; ++i)
        if (VekMsg* m = file_->putNumber(static_cast<uint32_t>(l.sortKeys[i]))) return m;
    for (int32_t i = 0; i < l.sortKeyCount; ++i)
        if (VekMsg* m = file_->putNumber(static_cast<uint32_t>(l.directions[i]))) return m;
    return nullptr;
}

// The head of the saved form: the mark, the rewritten query's text, the
// row form, the two layouts, the sorted prefixes and the change counts.
VekMsg* QelHitTable::writeSavedHead(const QelHitColumns& layout, const QelHitColumns& sortedAs,
                                    int32_t sortedPrefix, int32_t sortedAsPrefix) {
    static const uint8_t head[8] = {'V', 'E', 'K', 'Q', 0, 0, 0, 0};
    VekMsg* m = file_->putBytes(head, 8);
    int32_t textLength = static_cast<int32_t>(rewritten_.length());
    // The text is cut to the buffer size because readHeader refuses a longer one.
    if (textLength > kQelHitFileBufferSize) textLength = kQelHitFileBufferSize;
    if (!m) m = file_->putNumber(static_cast<uint32_t>(textLength));
    if (!m) m = file_->putBytes(rewritten_.data(), textLength);
    // The form byte is taken from runMode_, which must therefore be settled before the head is
    // written.
    uint8_t form = runMode_ ? 1 : 0;
    if (!m) m = file_->putBytes(&form, 1);
    if (!m) m = writeLayout(layout);
    if (!m) m = writeLayout(sortedAs);
    for (int32_t v : {sortedPrefix, sortedAsPrefix, creation_, change_})
        if (!m) m = file_->putNumber(static_cast<uint32_t>(v));
    return m;
}

// One saved row: its c values, or in run form a step of the descending
// document run (the run's first document, then length and gap pairs).
VekMsg* QelHitTable::writeSavedRow(const int32_t* values, int32_t c) {
    VekMsg* m = nullptr;
    if (!runMode_) {
        for (int32_t i = 0; i < c && !m; ++i) m = file_->putNumber(static_cast<uint32_t>(values[i]));
        return m;
    }
    int32_t d = values[0];
    if (runFirst_) {
        m = file_->putNumber(static_cast<uint32_t>(d));
        runFirst_ = 0;
        runLast_ = d;
        runLength_ = 0;
    } else if (static_cast<uint32_t>(d) == static_cast<uint32_t>(runLast_) - 1u) {
        ++runLength_;
        runLast_ = d;
    } else {
        m = file_->putNumber(static_cast<uint32_t>(runLength_));
        // Unsigned subtraction cannot overflow, and the reader undoes it exactly. A repeated
        // document gives a gap of 0 and an ascending step wraps, so both come back unchanged.
        if (!m) m = file_->putNumber(static_cast<uint32_t>(runLast_) - static_cast<uint32_t>(d));
        runLast_ = d;
        runLength_ = 0;
    }
    return m;
}

// Takes over the file and has closed it on every return. With a column list the table's own layout
// is untouched: a restricted copy is written with no sorted prefix and an empty sorted-as layout.
VekMsg* QelHitTable::saveHitTable(VekAbsBinaryFile* file, const QelColumnSpec* list) {
    // The layouts written: the table's own, or restricted copies.
    QelHitColumns restrictedCurrent, restrictedSortedAs;
    const QelHitColumns* cur = &current_;
    const QelHitColumns* sas = &sortedAs_;
    int32_t sortedPrefix = sorted_, sortedAsPrefix = sortedAsPrefix_;
    int32_t select[kQelMaxStoredColumns] = {};
    if (list) {
        // The layout source is an empty copy of the table (no sort state)
        // narrowed to the list.
        int32_t lost = 0;
        VekMsg* m = restrictedCurrent.copyFrom(current_);
        if (!m) m = restrictedCurrent.restrict(*list, &lost, 0);
        if (m) {
            delete file;
            return m;
        }
        sortedPrefix = sortedAsPrefix = 0;
        cur = &restrictedCurrent;
        sas = &restrictedSortedAs;
        // For each saved column, select holds its place in the table's rows, so the row loop can
        // pick values without searching.
        for (int32_t i = 0; i < cur->storedCount() && i < kQelMaxStoredColumns; ++i) {
            select[i] = -1;
            for (int32_t j = 0; j < current_.storedCount() && select[i] < 0; ++j)
                if (current_.columns[j] == cur->columns[i]) select[i] = j;
            if (select[i] < 0) select[i] = 0;
        }
    }
    // This also closes a loaded file, so its rows must have been brought in by readRows before the
    // save; only rows in the table are written.
    delete file_;
    file_ = new (std::nothrow) QelHitFileBuffer(file, 0);
    if (!file_ || !file_->created()) {
        // Once the buffer object exists it owns the file and deletes it; only when there is no
        // object must the file be deleted here.
        if (!file_) delete file;
        delete file_;
        file_ = nullptr;
        return noMemory();
    }
    const int32_t c = cur->storedCount();
    // The run form needs the document as the only stored column and descending document as the
    // first key. It goes by the layout and not by whether the rows are sorted, since wrapped gaps
    // bring back any sequence.
    runMode_ = c == 1 && cur->columns[0] == kQelColDocument && cur->sortKeyCount > 0 &&
               cur->sortKeys[0] == kQelColDocument && cur->directions[0] == 1;
    VekMsg* m = writeSavedHead(*cur, *sas, sortedPrefix, sortedAsPrefix);
    static const uint8_t slot[5] = {};
    // While bytes are pending, position() is the offset of the buffer's start. Emptying it first
    // makes it the exact offset of the count slot.
    if (!m) m = file_->flush();
    const int32_t slotAt = file_->position();
    // Five zero bytes keep the place of the row count until the rows are written. Until then they
    // read as a count of 0, so a save broken off midway claims no rows.
    if (!m) m = file_->putBytes(slot, 5);
    runFirst_ = 1;
    runLength_ = 0;
    runLast_ = 0;
    const int32_t rows = rowCount();
    int32_t row[kQelMaxStoredColumns];
    for (int32_t r = 0; r < rows && !m; ++r) {
        auto* p = static_cast<const int32_t*>(at(r));
        if (!p) {
            m = VekErrorArgs(kPagedErrSortPage, {decimal(static_cast<long>(r)).c_str()});
            break;
        }
        const int32_t* values = p;
        if (list) {
            for (int32_t i = 0; i < c; ++i) row[i] = p[select[i]];
            values = row;
        }
        m = writeSavedRow(values, c);
    }
    if (!m && runMode_ && rows > 0) m = file_->putNumber(static_cast<uint32_t>(runLength_));
    // The seek writes out the last rows before going back to the slot. A count of 5 then fills one
    // byte, and the other four stay zero as padding.
    if (!m) m = file_->seek(slotAt);
    if (!m) m = file_->putNumber(static_cast<uint32_t>(rows));
    if (!m) m = file_->flush();
    if (!m) m = file_->file()->flush();
    // The file is closed at once: a table kept long after its save holds
    // no descriptor, and the caller may rename or remove the file.
    if (m) file_->discard();
    delete file_;
    file_ = nullptr;
    return m;
}

// ---- loading ----

VekMsg* QelHitTable::readLayout(QelHitColumns& l, const char* which) {
    uint32_t c = 0, k = 0;
    if (!file_->getNumber(&c) || !file_->getNumber(&k)) return damaged("truncated header");
    // A row is one paged-array element; sorting handles nine keys.
    if (c > static_cast<uint32_t>(kQelMaxStoredColumns) || k > static_cast<uint32_t>(kQelMaxSortKeys))
        return damaged(which);
    if (VekMsg* m = l.allocate(static_cast<int32_t>(c), static_cast<int32_t>(k))) return m;
    uint32_t v = 0;
    for (uint32_t i = 0; i < c; ++i) {
        if (!file_->getNumber(&v)) return damaged("truncated header");
        l.columns[i] = static_cast<int32_t>(v);
    }
    for (uint32_t i = 0; i < k; ++i) {
        if (!file_->getNumber(&v)) return damaged("truncated header");
        l.sortKeys[i] = static_cast<int32_t>(v);
    }
    for (uint32_t i = 0; i < k; ++i) {
        if (!file_->getNumber(&v)) return damaged("truncated header");
        l.directions[i] = static_cast<int32_t>(v);
    }
    // An empty sorted-as layout, as a save with a column list writes it, has no document column
    // and makes index report an error; that must not stop the load.
    vkIgnore(l.index());  // a loaded layout is kept as saved; its map is used only when sorting
    return nullptr;
}

// Reads everything up to the first row, checks it and sets up the empty array. The file stays open
// behind file_, and the rows then come through readRow, nextRows or readRows.
VekMsg* QelHitTable::readHeader(VekAbsBinaryFile* file) {
    file_ = new (std::nothrow) QelHitFileBuffer(file, 1);
    if (!file_ || !file_->created()) {
        if (!file_) delete file;
        delete file_;
        file_ = nullptr;
        return noMemory();
    }
    if (VekMsg* m = file_->refill()) return m;
    VekString name = file->name();
    uint8_t head[8];
    if (!file_->getBytes(head, 4) || std::memcmp(head, "VEKQ", 4) != 0)
        return VekErrorArgs(kQelHitBadMagic, {name.c_str()});
    if (!file_->getBytes(head + 4, 4) || head[4] || head[5] || head[6] || head[7])
        return VekErrorArgs(kQelHitBadVersion, {name.c_str()});
    uint32_t length = 0;
    if (!file_->getNumber(&length)) return damaged("truncated header");
    // The length is limited before the text buffer grows, so a damaged file cannot ask for a huge
    // block.
    if (length > static_cast<uint32_t>(kQelHitFileBufferSize)) return damaged("query text too long");
    if (length) {
        query_.clear();
        if (VekMsg* m = query_.resizeUp(static_cast<long>(length))) return m;
        if (!file_->getBytes(query_.data(), static_cast<int32_t>(length))) return damaged("truncated header");
        query_.length(static_cast<long>(length));
        vkIgnore(rewritten_.put(query_.data(), query_.length()));  // owned buffer: grows
    }
    uint8_t form = 0;
    if (!file_->getBytes(&form, 1)) return damaged("truncated header");
    if (form > 1) return damaged("row form");
    runMode_ = form;
    if (VekMsg* m = readLayout(current_, "current layout")) return m;
    if (VekMsg* m = readLayout(sortedAs_, "sorted-as layout")) return m;
    // The four words arrive in the order written: sorted prefix, sorted-as prefix, creation stamp,
    // change stamp. They are kept aside because the prefixes can be checked only once the row
    // count is known.
    uint32_t v[4] = {};
    for (uint32_t& x : v)
        if (!file_->getNumber(&x)) return damaged("truncated header");
    uint8_t slot[5];
    if (VekMsg* m = file_->need(5)) return m;
    if (file_->unread() < 5) return damaged("truncated header");
    // The count is a compact number at the start of its 5-byte slot.
    uint32_t rows = 0;
    if (!file_->getNumber(&rows)) return damaged("truncated header");
    // The number's own length tells how much padding follows: a count of 5 used one byte, so four
    // are skipped to reach the first row.
    int32_t used = QelKtNumber::lenKtLong(rows);
    if (used < 5 && !file_->getBytes(slot, 5 - used)) return damaged("truncated header");
    const int32_t c = current_.columnCount;
    if (runMode_ && (c != 1 || current_.columns[0] != kQelColDocument)) return damaged("row form");
    if (c < 1 && rows > 0) return damaged("current layout");
    // Rows are counted in signed 32-bit words from here on, so a larger count would turn negative.
    if (rows > 0x7FFFFFFFu) return damaged("row count");
    // Every full row takes at least one byte a column, every run two bytes:
    // a count the rest of the file cannot hold is refused before any row
    // is allocated.
    VekFileOffset size;
    if (VekMsg* m = file->getLength(size)) return m;
    // position() is the offset after the buffered data, so taking off the unread bytes gives the
    // first row's offset. In a file of 1000 bytes, all buffered with 940 unread, that is 60 and
    // the rest is 940.
    int64_t rest = size.asInt64() - (file_->position() - file_->unread());
    // For 300 rows of two columns at least 600 bytes must follow. In run form the count sets no
    // such bound, since one document and one length can stand for any number of rows.
    int64_t least = runMode_ ? (rows ? 2 : 0) : static_cast<int64_t>(rows) * c;
    if (rest < least) return damaged("truncated rows");
    sorted_ = static_cast<int32_t>(v[0]);
    sortedAsPrefix_ = static_cast<int32_t>(v[1]);
    creation_ = static_cast<int32_t>(v[2]);
    change_ = static_cast<int32_t>(v[3]);
    // A prefix outside the table is dropped and not refused: 0 merely means that the rows are
    // sorted again when needed.
    if (sorted_ < 0 || sorted_ > static_cast<int32_t>(rows)) sorted_ = 0;
    if (sortedAsPrefix_ < 0 || sortedAsPrefix_ > static_cast<int32_t>(rows)) sortedAsPrefix_ = 0;
    savedRows_ = static_cast<int32_t>(rows);
    if (VekMsg* m = init(4L * (c > 0 ? c : 1), static_cast<long>(rows))) return m;
    runFirst_ = 1;
    rowsRead_ = 0;
    maximumRows_ = savedRows_;
    return nullptr;
}

// The row lies in one scratch array that the next call overwrites. Null means the end or a
// failure, told apart only by status, so the caller must set that to null beforehand.
const int32_t* QelHitTable::readRow(VekMsg** status) {
    if (!file_ || file_->mode() != 1) return nullptr;
    if (++rowsRead_ > savedRows_) {
        // Holding the counter at the row count keeps it from growing when a caller goes on asking
        // after the end.
        rowsRead_ = savedRows_;
        return nullptr;
    }
    const int32_t c = current_.columnCount;
    if (!scratch_) {
        scratch_ = static_cast<int32_t*>(std::calloc(static_cast<size_t>(c > 0 ? c : 1), sizeof(int32_t)));
        if (!scratch_) {
            if (status) *status = noMemory();
            return nullptr;
        }
    }
    // A number takes at most five bytes, so one top-up here serves the whole row.
    if (VekMsg* m = file_->need(5 * c)) {
        if (status) *status = m;
        return nullptr;
    }
    uint32_t v = 0;
    if (!runMode_) {
        for (int32_t i = 0; i < c; ++i) {
            if (!file_->getNumber(&v)) {
                if (status) *status = damaged("truncated rows");
                return nullptr;
            }
            scratch_[i] = static_cast<int32_t>(v);
        }
        return scratch_;
    }
    // The first pair is a document and its run length, later pairs a gap and a length. From 9, 2,
    // 3, 1 the first pair gives 9, then 8 and 7 by counting down; the next gives 7 - 3 = 4, then
    // 3.
    if (runFirst_) {
        uint32_t r = 0;
        if (!file_->getNumber(&v) || !file_->getNumber(&r)) {
            if (status) *status = damaged("truncated rows");
            return nullptr;
        }
        // The length is kept in a signed word that counts down to 0, so a value beyond its range
        // is refused.
        if (r > static_cast<uint32_t>(INT32_MAX)) {
            if (status) *status = damaged("negative run length");
            return nullptr;
        }
        runFirst_ = 0;
        runLast_ = static_cast<int32_t>(v);
        runLength_ = static_cast<int32_t>(r);
    } else if (runLength_ != 0) {
        --runLength_;
        runLast_ = static_cast<int32_t>(static_cast<uint32_t>(runLast_) - 1u);
    } else {
        uint32_t r = 0;
        if (!file_->getNumber(&v) || !file_->getNumber(&r)) {
            if (status) *status = damaged("truncated rows");
            return nullptr;
        }
        if (r > static_cast<uint32_t>(INT32_MAX)) {
            if (status) *status = damaged("negative run length");
            return nullptr;
        }
        // The arithmetic is unsigned to mirror the writer: a wrapped gap leads back to the
        // document it came from.
        runLast_ = static_cast<int32_t>(static_cast<uint32_t>(runLast_) - v);
        runLength_ = static_cast<int32_t>(r);
    }
    scratch_[0] = runLast_;
    return scratch_;
}

// Moves the rows of a loaded file into the table, numbering them from 0, so none may have been
// taken by readRow before. On failure the file stays open and the rows stored so far remain.
VekMsg* QelHitTable::readRows() {
    for (int32_t r = 0;; ++r) {
        VekMsg* m = nullptr;
        const int32_t* row = readRow(&m);
        if (m) return m;
        if (!row) break;
        if (!put(row, r)) return noMemory();
    }
    // The cursor goes back to the first row, so nextRows can start at once.
    cursorRow_ = 0;
    rowCursor_ = nullptr;
    rowsLeft_ = 0;
    // The file's rows are used up.
    delete file_;
    file_ = nullptr;
    return nullptr;
}

// The spec points into out's own arrays, so out must outlive its use, and a plain copy of it would
// still point at the original.
void defaultResultColumns(QelDefaultColumns& out, int32_t sortByScore, const int32_t* searchOptions) {
    bool third = systemYes(126);
    // Entry 7 overrides the system setting unless it is -1; a caller that passes options must
    // supply at least eight words.
    if (searchOptions && searchOptions[7] != -1) third = searchOptions[7] != 0;
    out.columns[0] = kQelColScore;
    out.columns[1] = kQelColDocument;
    out.columns[2] = kQelColLength;
    out.spec.columns = out.columns;
    out.spec.columnCount = third ? 3 : 2;
    // The length column is listed last and marked unstored, so a row still holds just score and
    // document, 8 bytes.
    out.spec.unstoredCount = third ? 1 : 0;
    out.spec.sortKeys = out.keys;
    out.spec.directions = out.directions;
    if (sortByScore) {
        // Both keys run descending, the document breaking ties: score and document pairs 5/3, 5/8
        // and 9/1 come out as 9/1, 5/8, 5/3.
        out.keys[0] = kQelColScore;
        out.keys[1] = kQelColDocument;
        out.directions[0] = out.directions[1] = 1;
        out.spec.sortKeyCount = 2;
    } else {
        out.keys[0] = kQelColDocument;
        out.directions[0] = 1;
        out.spec.sortKeyCount = 1;
    }
}
