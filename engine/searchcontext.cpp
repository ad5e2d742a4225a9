// The search context: settings, ranking parameters, the shared hit budget,
// the interrupt poll and the query's term-source group; and the field set.
#include "engine/searchcontext.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/invertedfile.h"
#include "engine/termsource.h"
#include "qel/schemasys.h"
#include "schema/fieldtable.h"

namespace {

// Multiplied in 64 bits: 50,000,000 documents at 50 percent pass through 2,500,000,000, too large
// for 32 bits, before the division gives 25,000,000. The result is rounded toward zero, so 250
// documents at 1 percent give 2.
int32_t frequentThreshold(int32_t documents, int32_t percent) {
    return static_cast<int32_t>(static_cast<int64_t>(documents) * percent / 100);
}

}  // namespace

int32_t qelSettingNumber(long key) {
    int32_t v = 0;
    if (!vkGlobalValue(key).numericValue(v)) return 0;
    return v;
}

// ---- field sets ----

QelFieldSet::QelFieldSet(int32_t fieldCount) {
    if (fieldCount < 0) fieldCount = 0;
    // A failed widen leaves the capacity at -1, the mark of an invalid set. Setting it to 0 makes
    // this an empty set for which valid() is still true.
    if (!widen(fieldCount + 1)) capacity_ = 0;
}

QelFieldSet::QelFieldSet(const QelSearchDatabase& database, bool initialise) {
    const QelSchemaFieldTable* table = database.fieldTable;
    int32_t fields = database.fieldCount;
    if (fields <= 0 && table) fields = static_cast<int32_t>(table->totalCount);
    if (fields < 0) fields = 0;
    if (!widen(fields + 1)) {
        capacity_ = 0;
        VekReportWarning(VekError(kQelNoMemory, nullptr));
        return;
    }
    if (!initialise || !table || !table->attributes) return;
    const QelBitVector& t = table->attribute(QelSchemaFieldTable::kAttrT);
    // Fields count from 1 and the table's entries from 0, so field i is decided by bit i - 1. The
    // loop also ends at the vector's own length, which may be less than the field count.
    for (int32_t i = 1; i <= fields && i - 1 < t.count; ++i)
        if (t.testBit(i - 1)) set(i);
}

QelFieldSet::~QelFieldSet() { std::free(bytes_); }

void QelFieldSet::release() {
    if (--references_ <= 0) delete this;
}

// Setting a field past the end widens the set, while clearing one there does nothing, as test()
// already answers false for it. Field 11 is bit 3 of byte 1.
void QelFieldSet::set(int32_t field, bool on) {
    if (field < 0) return;
    if (field >= bits_ && (!on || !widen(field + 1))) return;
    if (on)
        bytes_[field >> 3] = static_cast<uint8_t>(bytes_[field >> 3] | (1u << (field & 7)));
    else
        bytes_[field >> 3] = static_cast<uint8_t>(bytes_[field >> 3] & ~(1u << (field & 7)));
}

void QelFieldSet::invalidate() {
    std::free(bytes_);
    bytes_ = nullptr;
    bits_ = 0;
    capacity_ = -1;
}

// Capacity is counted in bits and kept to whole bytes: n = 13 gives 16 bits, or 2 bytes. An
// invalidated set can be widened again, because its null pointer makes realloc allocate afresh and
// the capacity of -1 is treated as 0 when the new bytes are cleared.
bool QelFieldSet::widen(int32_t n) {
    if (n <= bits_) return true;
    int32_t cap = (n + 7) / 8 * 8;
    if (cap > capacity_) {
        auto* b = static_cast<uint8_t*>(std::realloc(bytes_, static_cast<size_t>(cap / 8)));
        // On failure realloc leaves the old block allocated, and invalidate() frees it.
        if (!b) {
            invalidate();
            return false;
        }
        std::memset(b + (capacity_ > 0 ? capacity_ / 8 : 0), 0,
                    static_cast<size_t>(cap / 8 - (capacity_ > 0 ? capacity_ / 8 : 0)));
        bytes_ = b;
        capacity_ = cap;
    }
    // Bits between the old count and the new one are clear.
    for (int32_t i = bits_; i < n && i < capacity_; ++i)
        bytes_[i >> 3] = static_cast<uint8_t>(bytes_[i >> 3] & ~(1u << (i & 7)));
    bits_ = n;
    return true;
}

void QelFieldSet::intersect(const QelFieldSet& other) {
    for (int32_t i = 0; i < bits_; ++i)
        if (!other.test(i)) set(i, false);
}

void QelFieldSet::unite(const QelFieldSet& other) {
    for (int32_t i = 0; i < other.bits_; ++i)
        if (other.test(i)) set(i, true);
}

// ---- the context ----

QelSearchContext* QelSearchContext::make(const QelSearchDatabase& database) {
    return new (std::nothrow) QelSearchContext(database);
}

bool QelSearchContext::universalListFlag() const {
    if (universal_ != 0) return true;
    const QelInvertedFile* inv = db_.invertedFile;
    return inv && inv->removalsRecorded() == 1 && inv->fieldFlags() != 0;
}

// Takes the settings that hold from one search to the next. Values that can change between
// searches are read again by applySearchOptions and beginQuery.
QelSearchContext::QelSearchContext(const QelSearchDatabase& database)
    : db_(database), weight_(database.weightProcedure), row_(database.rowProcedure) {
    if (db_.fieldCount <= 0 && db_.fieldTable)
        db_.fieldCount = static_cast<int32_t>(db_.fieldTable->totalCount);
    if (!weight_) weight_ = rankWeightsByMethod;
    if (!row_) row_ = normaliseRowScores;
    ranking_[1] = db_.invertedFile ? db_.invertedFile->totalPostings() : 0;
    ranking_[2] = 1;
    int32_t scale = systemNumber(114);
    // A scale of 0 or less becomes the largest 32-bit number in word 3, while word 10 keeps the
    // setting as read; arrayNodeCount() turns such a value into 1.
    ranking_[3] = scale > 0 ? scale : 2147483647;
    ranking_[5] = systemNumber(82);
    int32_t k = systemNumber(83);
    ranking_[6] = k > kQelMaxWeightIndex ? kQelMaxWeightIndex : k;
    ranking_[7] = systemNumber(110);
    ranking_[8] = systemNumber(112);
    ranking_[9] = systemNumber(113);
    ranking_[10] = scale;
    ranking_[11] = 2;
    ranking_.database = db_.handle;
    // Fills ranking word 4, which the assignments above leave out, together with the method flags.
    setRankingMethod(systemNumber(80));
    universal_ = systemYes(84) ? 1 : 0;
    int32_t reverse = systemNumber(118);
    // Kept at zero or below whichever sign the setting has: 5 and -5 both give -5.
    reverseDistance_ = reverse > 0 ? -reverse : reverse;
    boost_ = systemNumber(116);
    trace_ = systemYes(86) ? 1 : 0;
    leaf_[0] = qelSettingNumber(360687);
    leaf_[1] = 3;
    leaf_[2] = qelSettingNumber(360699);
    leaf_[3] = qelSettingNumber(360700);
    frequentPercent_ = qelSettingNumber(360691);
    frequent_ = frequentThreshold(db_.documentCount, frequentPercent_);
    int32_t block = systemNumber(85, "default");
    defaultBlock_ = block < 10 ? 10 : block;
    history_ = systemYes(38) ? 1 : 0;
}

QelSearchContext::~QelSearchContext() {
    if (group_) group_->release();
    delete progress_;
}

bool isHitListFull(const QelSearchProgress* p) {
    return p && p->timeLimit != 0 && p->elapsedSeconds >= p->timeLimit;
}

// The settings are read first and the options laid over them, so -1 in an option word means the
// setting stands. The time limit has no option word and comes from its setting alone.
VekMsg* QelSearchContext::applySearchOptions(const int32_t* options, int32_t defaultOperator) {
    defaultOperator_ = defaultOperator;
    int32_t limit = systemNumber(220);
    universal_ = systemYes(84) ? 1 : 0;
    defaultBlock_ = systemNumber(85, "default");
    int32_t rows = systemNumber(196);
    int32_t minimum = systemNumber(195);
    int32_t seconds = systemNumber(197);
    if (options) {
        if (options[1] != -1) defaultOperator_ = options[1];
        if (options[2] != -1) limit = options[2];
        if (options[6] != -1) universal_ = options[6] != 0 ? 1 : 0;
        if (options[4] != -1) rows = options[4];
        if (options[3] != -1) minimum = options[3];
    }
    // Only the limit changes here; the remaining budget keeps its old value until setHitBudget
    // sets both.
    hitLimit_ = limit;
    // The record of the previous run is deleted on every call, so a pointer taken from progress()
    // before it must not be used afterwards.
    delete progress_;
    progress_ = nullptr;
    VekMsg* m = nullptr;
    if (minimum > 0 || rows > 0 || seconds >= 1) {
        progress_ = new (std::nothrow) QelSearchProgress();
        if (progress_) {
            progress_->database = db_.handle;
            progress_->documentCount = db_.documentCount;
            progress_->minimumScore = minimum;
            progress_->maximumRows = rows;
            progress_->timeLimit = seconds;
        } else {
            m = VekError(kQelNoMemory, nullptr);
        }
    }
    maximumRows_ = rows > 0 ? rows : 2147483647;
    minimumScore_ = minimum > 0 ? minimum : 0;
    return m;
}

void QelSearchContext::setRankingMethod(int32_t method) {
    ranking_[4] = method;
    static const int32_t table[5][4] = {
        {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    // A method outside 1 to 4 uses the last row, which leaves all four flags off. Method 3 uses
    // row 2, which sets flags 1 and 2.
    int row = method >= 1 && method <= 4 ? method - 1 : 4;
    for (int i = 0; i < 4; ++i) flags_[i] = table[row][i];
}

// The threshold comes from the stored document count, so setDocumentCount has to be called before
// this for a new count to take effect.
void QelSearchContext::beginQuery() {
    ranking_[1] = db_.invertedFile ? db_.invertedFile->totalPostings() : 0;
    frequent_ = frequentThreshold(db_.documentCount, frequentPercent_);
    queryText_ = VekString();
}

// With 8000 hits left, 4 streams get blocks of 2000. For 16 streams the share would be 500 and is
// raised to 1024, so the blocks together may exceed what is left.
int32_t QelSearchContext::blockSize() const {
    if (hitLimit_ <= 0) return 1000000;
    int32_t n = streams_ > 0 ? remaining_ / streams_ : remaining_;
    return n < 1024 ? 1024 : n;
}

void QelSearchContext::consumeBudget(int32_t streams, int32_t hits) {
    if (hitLimit_ <= 0) return;
    streams_ = streams_ - streams > 0 ? streams_ - streams : 0;
    // Computed wide: hits may be any 32-bit count.
    int64_t left = static_cast<int64_t>(remaining_) - hits;
    remaining_ = left > 0 ? static_cast<int32_t>(left) : 0;
}

// The first non-zero answer is returned as the callback gave it, for example 7; later calls return
// 1 until the mark is cleared.
int32_t QelSearchContext::checkInterrupt() {
    if (!db_.interrupt) return 0;
    if (interrupted_) return 1;
    long answer = db_.interrupt();
    interrupted_ = answer != 0 ? 1 : 0;
    return static_cast<int32_t>(answer != 0 ? answer : 0);
}

// The context owns the group until it is taken, and its destructor releases one still here. After
// a failed allocation the next call tries again.
QelTermSourceGroup* QelSearchContext::termSourceGroup() {
    if (!group_) group_ = new (std::nothrow) QelTermSourceGroup(db_.languageSystem);
    return group_;
}

QelTermSourceGroup* QelSearchContext::takeTermSourceGroup() {
    QelTermSourceGroup* g = group_;
    group_ = nullptr;
    return g;
}

// Makes the group when the query has none yet, so null means that the context is null or that
// memory ran out.
QelObjectHolder* takeContextTermSources(QelSearchContext* context) {
    if (!context) return nullptr;
    QelTermSourceGroup* g = context->termSourceGroup();
    if (!g) return nullptr;
    auto* holder = new (std::nothrow) QelObjectHolder(g);
    // The context lets go of the group only once the holder exists. Were it given up earlier, a
    // failed allocation would leave the group without an owner.
    if (holder) (void)context->takeTermSourceGroup();
    return holder;
}
