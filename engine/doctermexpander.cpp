// The document-term expander, its holder and the expansion candidates of a
// query.
#include "engine/doctermexpander.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/documentwords.h"
#include "engine/invertedfile.h"
#include "engine/query/operatortable.h"
#include "engine/query/planbuilder.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/queryexecution.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "language/languagesystem.h"
#include "records/recordkeys.h"

namespace {

// Finds index terms that characterise a document, or the best documents of a query, and hands them
// out heaviest first. The first nextTerm runs collect, which counts words in an open-addressed
// table, keeps those the inverted file knows within the limits, weighs and sorts them; later calls
// walk that kept list and read postings one term at a time. Limits and the query or document must
// therefore be set before the first nextTerm. queryExpansionCandidates plans a query, wraps it in
// an expander and drains it into a list of texts and weights.
constexpr int32_t kTableFactor = 20;
constexpr int32_t kPollKept = 64;
// The cap keeps the unranked weight within 32 bits: 65535 * 32768 + 1 is 2147450881, just below
// INT32_MAX, even when the divisor is 1.
constexpr uint32_t kMaxCountedOccurrences = 65535;

// The slot hash: the bytes, as signed values, times 1, 2, 4, ... (the factor
// starting again at 1 once it overflows to 0), as a 32-bit unsigned sum.
uint32_t wordHash(const unsigned char* text, uint32_t length) {
    // For the bytes of "ab" the sum is 97 * 1 + 98 * 2 = 293. The factor reaches 0 after 32
    // doublings, so the 33rd byte counts with factor 1 again.
    uint32_t hash = 0, factor = 1;
    for (uint32_t i = 0; i < length; ++i) {
        hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i]))) * factor;
        factor <<= 1;
        if (factor == 0) factor = 1;
    }
    return hash;
}

}  // namespace

// left_ is one more than the terms wanted because nextTerm decrements it before testing: n = 3
// gives 4, so three calls may return a term and the fourth ends the list. A negative n yields
// none.
QelDocTermExpander::QelDocTermExpander(QelSearchContext* owner, const QelLanguageSystem* ls, int32_t n)
    : QelTermProducer(owner), ls_(ls), left_(n < 0 ? 0 : n + 1) {
    if (owner) {
        termLimit_ = owner->leafSetting(0);
        minLength_ = owner->leafSetting(1);
        minCount_ = owner->leafSetting(2);
        minDocs_ = owner->leafSetting(3);
        maxDocs_ = owner->frequentTermThreshold();
    }
    // An installation that leaves the term limit unset sizes the table for
    // the terms wanted.
    if (termLimit_ <= 0) termLimit_ = n > 0 ? n : 1;
    // Twenty slots for each term of the limit, so a limit of 100 gives 2000; a product that would
    // overflow is held at INT32_MAX.
    tableSize_ = termLimit_ > INT32_MAX / kTableFactor ? INT32_MAX : termLimit_ * kTableFactor;
}

QelDocTermExpander::~QelDocTermExpander() { delete query_; }

void QelDocTermExpander::setLimits(int32_t termLimit, int32_t minLength, int32_t minCount, int32_t minDocs,
                                   int32_t maxDocs, int32_t ranking) {
    termLimit_ = termLimit > 0 ? termLimit : 1;
    minLength_ = minLength;
    minCount_ = minCount;
    minDocs_ = minDocs;
    maxDocs_ = maxDocs;
    ranking_ = ranking;
    tableSize_ = termLimit_ > INT32_MAX / kTableFactor ? INT32_MAX : termLimit_ * kTableFactor;
}

VekMsg* QelDocTermExpander::setDocument(const QelRecordKeys& keys) {
    keys_.reset(new QelRecordKeys(keys));
    return keys_ ? nullptr : VekError(kQelNoMemory, nullptr);
}

VekMsg* QelDocTermExpander::addOperand(QelQueryNode* operand, int32_t) {
    delete query_;
    query_ = operand;
    return nullptr;
}

QelFieldSet* QelDocTermExpander::attach(QelFieldSet* fields) {
    if (query_) query_->attach(fields);
    return fields;
}

void QelDocTermExpander::describe(VekString& text) const {
    if (query_) query_->describe(text);
    text += "!";
}

void QelDocTermExpander::clearTable() {
    // Clearing alone would keep the capacity, and the table can be large, so the vector is also
    // asked to give its memory back.
    slots_.clear();
    slots_.shrink_to_fit();
    texts_.clear();
    texts_.shrink_to_fit();
    kept_.clear();
    next_ = 0;
}

QelQueryNode* QelDocTermExpander::nextTerm(QelBuffer& key, int32_t* weight, VekMsg** status) {
    if (status) *status = nullptr;
    key.clear();
    if (!query_ && !keys_) return nullptr;
    if (--left_ <= 0) {
        // Held at 0 so that further calls after the end keep ending here instead of counting down
        // without bound.
        left_ = 0;
        clearTable();
        return nullptr;
    }
    if (first_) {
        // Cleared before collecting, so a failed collection is not tried again; later calls find
        // nothing kept and end.
        first_ = 0;
        if (VekMsg* m = collect()) {
            clearTable();
            if (status) *status = m;
            return nullptr;
        }
    }
    QelInvertedFile* inv = owner_ ? owner_->invertedFile() : nullptr;
    while (inv && next_ < kept_.size()) {
        const Kept& e = kept_[next_++];
        // The postings are read when the term is handed out: most words
        // kept are never asked for. A lookup that fails drops the word.
        VekMsg* m = inv->findKey(reinterpret_cast<const uint8_t*>(e.key.data()), static_cast<uint16_t>(e.key.size()),
                                 nullptr);
        if (m) continue;
        VekMsg* pm = nullptr;
        // Reads the postings of the key findKey has just located, so no other lookup may come
        // between the two calls.
        QelQueryNode* postings = inv->currentPostings(owner_, &pm);
        if (pm || !postings) {
            qelDropProducedNode(postings);
            continue;
        }
        if (!key.append(e.key)) {
            // The caller gets null on this path and could not free the node.
            qelDropProducedNode(postings);
            if (status) *status = VekError(kQelNoMemory, nullptr);
            return nullptr;
        }
        if (weight) *weight = e.weight;
        return postings;
    }
    clearTable();
    return nullptr;
}

VekMsg* QelDocTermExpander::collect() {
    slots_.assign(static_cast<size_t>(tableSize_), Slot());
    texts_.clear();
    kept_.clear();
    next_ = 0;
    // Stays 0 for a single document; for a query it becomes the number of hits seen and enters the
    // divisor of the unranked weight.
    int32_t total = 0;
    bool stop = false;
    // A query takes precedence when a document is set as well.
    if (query_) {
        if (VekMsg* m = readQuery(&total, &stop)) return m;
    } else {
        QelDocumentWords* source = owner_ ? owner_->documentWords() : nullptr;
        if (!source) return VekError(0x5e702, "expand", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
        VekMsg* m = nullptr;
        std::unique_ptr<QelHitTokenIterator> words(source->openRecord(*keys_, kQelExpandWordsMode, &m));
        if (m) return m;
        if (words)
            if (VekMsg* cm = countWords(*words)) return cm;
    }
    if (!stop) keepIndexedWords(total, &stop);
    // An interrupt ends the expansion without terms and without an error.
    if (stop) {
        clearTable();
        return nullptr;
    }
    // Each kept entry has its own copy of text and key, so the counting table can go before any
    // term is handed out.
    slots_.clear();
    slots_.shrink_to_fit();
    texts_.clear();
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
        // Equal weights fall back to the text, which is unique in the table, so the order does not
        // depend on hash positions.
        if (a.weight != b.weight) return a.weight > b.weight;
        return a.text < b.text;  // bytewise, a prefix first
    });
    return nullptr;
}

VekMsg* QelDocTermExpander::readQuery(int32_t* total, bool* stop) {
    VekMsg* m = nullptr;
    QelQueryNode* node = query_;
    // The rewriting and prepare steps may delete the node or return another, so the member must
    // not point at it meanwhile. The outcome is stored back before the error test, which leaves
    // the destructor to free it on failure too.
    query_ = nullptr;
    node = rewriteQueryTree(node, &m);
    if (node && !m) {
        int32_t documents = 0;
        node = node->prepare(&documents, kQelPrepareScored, &m);
        if (node) node->setMaxScoreLimit(node->maxScore());
    }
    if (node && !m) node = rewriteQueryTree(node, &m);
    query_ = node;
    if (m || !node) return m;
    QelHit top[kQelExpandedDocuments];
    // Goes in as the room in top and comes back as the number of hits to read, while seen receives
    // the total.
    int32_t n = kQelExpandedDocuments, seen = 0;
    if (VekMsg* tm = node->collectTopHits(top, &n, &seen)) return tm;
    *total = seen;
    QelDocumentWords* source = owner_ ? owner_->documentWords() : nullptr;
    for (int32_t i = 0; i < n && source; ++i) {
        VekMsg* om = nullptr;
        std::unique_ptr<QelHitTokenIterator> words(source->openDocument(top[i].document, kQelExpandWordsMode, &om));
        // A document found but not readable (its record gone) adds no words.
        if (om) VekReportWarning(om);
        if (words)
            if (VekMsg* cm = countWords(*words)) return cm;
        // Polled after each document. owner_ cannot be null here, since source came from it.
        if (owner_->checkInterrupt()) {
            *stop = true;
            return nullptr;
        }
    }
    return nullptr;
}

VekMsg* QelDocTermExpander::countWords(QelHitTokenIterator& words) {
    for (;;) {
        const QelHit* hit = nullptr;
        const QelHitDetail* detail = nullptr;
        if (VekMsg* m = words.next(token_, &hit, &detail)) return m;
        if (!hit) return nullptr;
        const long length = token_.length();
        const long chars = ls_ ? ls_->charCount(token_.data(), length) : length;
        // The limit itself is excluded: a minimum of 3 counts words of 4 or more. Length is
        // measured in characters when a language system is present, otherwise in bytes.
        if (chars > minLength_ && length > 0) count(token_.data(), static_cast<uint32_t>(length));
    }
}

void QelDocTermExpander::count(const unsigned char* text, uint32_t length) {
    const uint32_t size = static_cast<uint32_t>(slots_.size());
    // Slot 0 is never used, so a table of one slot has no room for a word.
    if (size < 2) return;
    uint32_t at = wordHash(text, length) % size;
    if (at == 0) at = 1;
    // Linear probing over slots 1 .. size - 1, each once; a full table
    // drops the word.
    for (uint32_t probes = 1; probes < size; ++probes) {
        Slot& s = slots_[at];
        // Words are never removed, so a free slot on the probe path proves that the word is not in
        // the table yet.
        if (s.count == 0) {
            // An offset rather than a pointer, because appending may move the pool.
            s.offset = static_cast<uint32_t>(texts_.size());
            s.length = length;
            texts_.append(reinterpret_cast<const char*>(text), length);
            s.count = 1;
            return;
        }
        if (s.length == length && std::memcmp(texts_.data() + s.offset, text, length) == 0) {
            ++s.count;
            return;
        }
        if (++at == size) at = 1;
    }
}

void QelDocTermExpander::keepIndexedWords(int32_t total, bool* stop) {
    QelInvertedFile* inv = owner_ ? owner_->invertedFile() : nullptr;
    if (!inv) return;
    int32_t weights[kQelMaxWeightIndex + 1] = {};
    // Starts at 1 so that the reference passed to scaledScore is positive even if the weight table
    // holds nothing above 0.
    int64_t largest = 1;
    if (ranking_) {
        const int32_t k = owner_->weightProcedure()(1, weights, &owner_->rankingParameters());
        for (int32_t i = 1; i <= k && i <= kQelMaxWeightIndex; ++i)
            if (weights[i] > largest) largest = weights[i];
    }
    QelTextBuffer text(64);
    for (size_t i = 1; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.count == 0 || static_cast<int64_t>(s.count) < minCount_) continue;
        text.clear();
        if (text.put(texts_.data() + s.offset, static_cast<long>(s.length))) continue;
        int32_t documents = 0;
        if (inv->findTerm(text, &documents)) continue;  // not indexed, or not readable: dropped
        // Both bounds are inclusive: with limits 2 and 1000, words in 2 or in 1000 documents stay.
        if (documents < minDocs_ || documents > maxDocs_) continue;
        Kept k;
        const uint32_t c = s.count < kMaxCountedOccurrences ? s.count : kMaxCountedOccurrences;
        if (ranking_) {
            int32_t table[kQelMaxWeightIndex + 1] = {};
            int32_t filled = owner_->weightProcedure()(documents, table, &owner_->rankingParameters());
            // Bounds the index to the entries that were filled: a word counted 7 times with 5
            // entries filled takes table[5].
            if (filled > kQelMaxWeightIndex) filled = kQelMaxWeightIndex;
            if (filled < 0) filled = 0;
            const int32_t index = static_cast<int32_t>(c) < filled ? static_cast<int32_t>(c) : filled;
            k.weight = scaledScore(table[index], 1000, largest);
        } else {
            // A dictionary count of 0 (a list whose header cannot be read)
            // must not divide by zero.
            int64_t divisor = static_cast<int64_t>(documents) + total;
            if (divisor < 1) divisor = 1;
            // Words frequent in the source but rare in the index weigh most. Three occurrences, 90
            // documents and a total of 10 give 3 * 32768 / 100 = 983, plus 1 makes 984; the added
            // 1 keeps the weight above 0.
            k.weight = static_cast<int32_t>(static_cast<int64_t>(c) * 32768 / divisor + 1);
        }
        k.text.assign(texts_.data() + s.offset, s.length);
        // Copied now because the next findTerm moves the current key. nextTerm looks the word up
        // again by these bytes.
        k.key.assign(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength());
        kept_.push_back(std::move(k));
        if (kept_.size() % kPollKept == 0 && owner_->checkInterrupt()) {
            *stop = true;
            return;
        }
    }
}

QelObjectHolder* makeDocTermProducerHolder(QelSearchContext* context, const QelLanguageSystem* ls,
                                           QelObjectHolder* plan, int32_t n) {
    // Taken out of its holder before the holder is deleted. Without a plan the expander has no
    // query, and its nextTerm yields nothing.
    QelQueryNode* node = plan ? dynamic_cast<QelQueryNode*>(plan->release()) : nullptr;
    delete plan;
    auto* expander = new (std::nothrow) QelDocTermExpander(context, ls, n);
    if (!expander) {
        // Until addOperand the node belongs to this function; afterwards deleting the expander
        // frees it as well.
        delete node;
        return nullptr;
    }
    vkIgnore(expander->addOperand(node, 1));  // keeping the node cannot fail
    auto* holder = new (std::nothrow) QelObjectHolder(expander);
    if (!holder) delete expander;
    return holder;
}

std::unique_ptr<QelExpansionList> queryExpansionCandidates(QelQueryDriver& driver, const char* query,
                                                           int32_t* count, VekMsg** status) {
    VekMsg* local = nullptr;
    if (!status) status = &local;
    *status = nullptr;
    int32_t wanted = count ? *count : 0;
    // A missing, zero, negative or too large count asks for the maximum.
    if (wanted < 1 || wanted > kQelMaxExpansionTerms) wanted = kQelMaxExpansionTerms;
    if (count) *count = 0;
    QelSearchContext* ctx = driver.searchContext();
    QelQueryOperatorTable* table = driver.operatorTable();
    std::unique_ptr<QelExpansionList> list(new (std::nothrow) QelExpansionList);
    // Running out of memory is a failure, not a list without terms.
    if (!ctx || !table || !list) {
        *status = VekError(kQelNoMemory, nullptr);
        return nullptr;
    }
    list->entries.reserve(static_cast<size_t>(wanted));
    ctx->clearInterrupt();
    ctx->setHitBudget(ctx->hitLimit());
    const int32_t trace = ctx->setTraceRewrites(0);
    std::string rewritten;
    // Planned without the search's own preparation: the expander prepares
    // the query itself.
    QelObjectHolder* plan =
        buildSearchPlan(query ? query : "", &rewritten, ctx, driver.database(), *table, nullptr, status, 0);
    // Restored before the plan is tested, so the early return leaves the caller's trace setting
    // intact.
    ctx->setTraceRewrites(trace);
    if (!plan) return nullptr;
    std::unique_ptr<QelObjectHolder> holder(
        makeDocTermProducerHolder(ctx, driver.database().languageSystem(), plan, wanted));
    if (!holder) {
        *status = VekError(kQelNoMemory, nullptr);
        return nullptr;
    }
    auto* expander = static_cast<QelDocTermExpander*>(holder->object());
    QelTermKeys* keys = ctx->invertedFile() ? ctx->invertedFile()->languageSystem() : ctx->languageSystem();
    static const QelTermKeys bytewise;
    QelBuffer key(1024);
    for (;;) {
        int32_t weight = 0;
        QelQueryNode* postings = expander->nextTerm(key, &weight, status);
        // Noted before the postings are dropped; only the key and the weight are wanted here.
        const bool more = postings != nullptr;
        qelDropProducedNode(postings);
        if (*status || !more) break;
        QelExpansionEntry e;
        if ((*status = (keys ? keys : &bytewise)->fromSortable(key, e.text)) != nullptr) break;
        if (e.text.length() == 0) break;
        e.weight = weight;
        list->entries.push_back(std::move(e));
    }
    // The term sources this query gathered in the context are no search's:
    // the next search's term matcher must not take them.
    delete takeContextTermSources(ctx);
    // Tested only after the term sources are removed, so that a failure in the loop drops them
    // too. The partial list is then discarded and *count stays 0.
    if (*status) return nullptr;
    if (count) *count = static_cast<int32_t>(list->entries.size());
    return list;
}
