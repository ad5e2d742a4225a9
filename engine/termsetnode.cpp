// The term-set node.
#include "engine/termsetnode.h"

#include <new>
#include <vector>

#include "engine/arraynode.h"
#include "engine/hittable.h"
#include "engine/listfilestream.h"
#include "engine/planstate.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "engine/termnode.h"
#include "engine/termsource.h"

namespace {

[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

// Unscored batches are merged this many tables at a time.
constexpr size_t kTierWidth = 4;

// An empty list of the container's kind, for a container that preparation
// consumed.
QelListFileStream* emptyLike(QelSearchContext* context, int32_t kind) {
    if (kind == kQelKindStemOr) return new (std::nothrow) QelStemOrStream(context);
    return new (std::nothrow) QelOrListStream(context);
}

// The six columns of a materialised batch: one per word of a hit.
struct BatchLayout {
    int32_t columns[6] = {kQelColDocument, kQelColScore, -5, -6, -7, 0};
    int32_t keys[1] = {kQelColDocument};
    int32_t directions[1] = {1};
    QelColumnSpec spec;
    BatchLayout() {
        spec.columnCount = 6;
        spec.columns = columns;
        spec.sortKeyCount = 1;
        spec.sortKeys = keys;
        spec.directions = directions;
    }
};


// A table of batch hits behind an array node, and the tier it belongs to:
// 0 for a batch's own, one more for each merge.
struct Tier {
    QelArrayNode* array;
    int32_t level;
};

// A term's postings leaf as an operand of an or-list group: a term node
// scored as the container is. Null when memory runs out (the leaf is then
// dropped).
QelQueryNode* termOperand(QelSearchContext* context, QelPostingsNode* leaf, const QelTextBuffer& text,
                          int32_t registerTerm, const QelListFileStream* container) {
    auto* term = new (std::nothrow) QelTermNode(context, leaf, text, registerTerm, 0, 0);
    if (!term) {
        leaf->dropRef();
        return nullptr;
    }
    term->setWeighted(container->weighted());
    term->setFixedScore(container->fixedScore());
    return term;
}

// A new group for the terms of a batch: an or-list under an or-list
// container, else a stem-or list; weighted and scored as the container is.
QelListFileStream* newGroup(QelSearchContext* context, bool orContainer, const QelListFileStream* container) {
    QelListFileStream* group = orContainer
                                   ? new (std::nothrow) QelOrListStream(context)
                                   : static_cast<QelListFileStream*>(new (std::nothrow) QelStemOrStream(context));
    if (!group) return nullptr;
    group->setWeighted(container->weighted());
    group->setFixedScore(container->fixedScore());
    return group;
}

// An empty table for the hits of a batch, sized for the rows expected; null
// on a failure in *st.
QelHitTable* newBatchTable(QelSearchContext* context, const BatchLayout& layout, int64_t rows, VekMsg** st) {
    int32_t maximum = rows > 2147483647 ? 2147483647 : static_cast<int32_t>(rows);
    if (maximum < 1) maximum = 1;
    int32_t perPage = systemNumber(269, "MAX");
    if (perPage <= 0 && context) perPage = context->blockSize() / static_cast<int32_t>(6 * sizeof(int32_t));
    int32_t least = systemNumber(269, "MIN");
    if (least <= 0) least = 100;
    if (perPage < least) perPage = least;
    if (perPage > maximum) perPage = maximum;
    VekMsg* tm = nullptr;
    auto* table = new QelHitTable(maximum, perPage, context ? context->tempStore() : nullptr, layout.spec, &tm);
    if (!table || tm) {
        if (table) table->release();
        *st = tm ? tm : noMemory();
        return nullptr;
    }
    return table;
}

// Evaluates the list's operands into a table behind an array node (null
// when nothing matched, or on a failure in *st) and leaves the list without
// operands, its bound the array's; rows: the hits expected.
QelArrayNode* materialise(QelSearchContext* context, const BatchLayout& layout, QelListFileStream* list,
                          int64_t rows, VekMsg** st) {
    QelHitTable* table = nullptr;
    {
        QelHitCursor cursor(list);
        for (const QelHit* h = cursor.seek(st, nullptr); h && !*st; h = cursor.next(st)) {
            if (!table) {
                table = newBatchTable(context, layout, rows, st);
                if (!table) return nullptr;
                table->beginAppend(0);
            }
            const int32_t row[6] = {h->document, h->score, h->field, h->position, h->count,
                                    static_cast<int32_t>(h->extra)};
            if (!table->appendRow(row)) {
                // Every hit must be kept: a row not stored is a failure.
                *st = noMemory();
            }
        }
    }
    if (table) table->endAppend();
    if (*st) {
        if (table) table->release();
        return nullptr;
    }
    const int32_t bound = list->maxScore();
    list->setMaxScoreLimit(bound);
    list->clearChildren();
    if (!table) return nullptr;
    auto* array = new (std::nothrow) QelArrayNode(context, table, bound);
    table->release();  // the array node holds its own reference
    if (!array) {
        *st = noMemory();
        return nullptr;
    }
    array->setWeighted(list->weighted());
    return array;
}

// Merges the newest tiers while kTierWidth of them are of one level; the
// merged lists are of the given kind and take the container's weighting and
// fixed score. Null, or the failure (which may also be left in *st).
VekMsg* mergeTiers(QelSearchContext* context, std::vector<Tier>& tiers, int32_t kind,
                   const QelListFileStream* container, int32_t mode, const BatchLayout& layout, VekMsg** st) {
    for (;;) {
        const size_t n = tiers.size();
        if (n < kTierWidth) return nullptr;
        const int32_t level = tiers[n - 1].level;
        for (size_t i = n - kTierWidth; i < n; ++i)
            if (tiers[i].level != level) return nullptr;
        if (context && context->checkInterrupt()) return VekError(kQelInterrupted, nullptr);
        QelListFileStream* merge = emptyLike(context, kind);
        int64_t rows = 0;
        VekMsg* m = merge ? nullptr : noMemory();
        for (size_t i = n - kTierWidth; i < n; ++i) {
            rows += tiers[i].array->rowCount();
            if (m) {
                delete tiers[i].array;
            } else {
                m = merge->addOperand(tiers[i].array, 1);  // a refused operand is deleted
            }
        }
        tiers.resize(n - kTierWidth);
        if (m) {
            delete merge;
            return m;
        }
        merge->setWeighted(container->weighted());
        merge->setFixedScore(container->fixedScore());
        // The merge's own count is not the term set's: each hit was
        // counted when its batch was evaluated.
        int32_t counted = 0;
        QelQueryNode* prepared = merge->prepare(&counted, mode, st);
        if (*st) {
            delete prepared;
            return nullptr;
        }
        auto* list = dynamic_cast<QelListFileStream*>(prepared);
        QelArrayNode* merged = list ? materialise(context, layout, list, rows, st) : nullptr;
        delete prepared;
        if (*st) return nullptr;
        if (merged) tiers.push_back({merged, level + 1});
    }
}

}  // namespace

QelTermSetNode::QelTermSetNode(QelSearchContext* context, QelTermProducer* producer,
                               QelQueryNode* container)
    : QelQueryNode(context), producer_(producer), container_(container) {}

QelTermSetNode::~QelTermSetNode() {
    delete producer_;
    delete container_;
    if (fields_) fields_->release();
}

void QelTermSetNode::attach(QelFieldSet* fields) {
    if (container_) container_->attach(fields);
    if (!fields_ && fields) {
        fields->addRef();
        fields_ = fields;
        if (producer_) (void)producer_->attach(fields);
    }
}

VekMsg* QelTermSetNode::addOperand(QelQueryNode* operand, int32_t weight) {
    if (!producer_) {
        delete operand;
        return nullptr;
    }
    return producer_->addOperand(operand, weight);
}

void QelTermSetNode::describe(VekString& text) const {
    text += "(";
    if (producer_) producer_->describe(text);
    text += ")";
}

QelTermSource* QelTermSetNode::nthTermSource(int32_t* n) {
    if (*n <= 1) return producer_ ? producer_->termSource() : nullptr;
    --*n;
    return nullptr;
}

QelTermProducer* QelTermSetNode::nthTermProducer(int32_t* n) {
    if (*n < 2) return producer_;
    --*n;
    return nullptr;
}

QelQueryNode* QelTermSetNode::expand(QelPlanState* plan, VekMsg** status) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    QelQueryNode* stream = nullptr;
    QelTermSource* source = producer_ ? producer_->termSource() : nullptr;
    if (source) {
        source->addRef();
    } else if (producer_) {
        // The producer's terms as a word list.
        auto* list = new (std::nothrow)
            QelWordListTermSource(context_ ? context_->languageSystem() : nullptr, fields_);
        if (!list) *st = noMemory();
        QelBuffer key(1024);
        while (list && !*st) {
            int32_t info = 0;
            QelQueryNode* node = producer_->nextTerm(key, &info, st);
            if (!node) break;
            qelDropProducedNode(node);
            if (!list->addKey(key)) *st = noMemory();
        }
        if (*st && list) {
            list->release();
            list = nullptr;
        }
        source = list;
    }
    if (source && !*st) {
        stream = new (std::nothrow) QelBufferedStream(context_, source, plan, st);
        if (!stream) {
            source->release();
            *st = noMemory();
        }
    } else if (source) {
        source->release();
    }
    delete this;
    return stream;
}

QelQueryNode* QelTermSetNode::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    QelQueryNode* taken = container_;
    container_ = nullptr;
    auto* list = dynamic_cast<QelListFileStream*>(taken);
    if (!list) {
        // Only lists can receive terms.
        delete taken;
        list = new (std::nothrow) QelOrListStream(context_);
        if (!list) *st = noMemory();
    }
    const int32_t countWord = list ? list->fixedScore() : 0;
    QelQueryNode* result = list && !*st ? evaluate(list, documentCount, mode, st) : nullptr;
    if (*st) {
        delete result;
        result = nullptr;
    } else if (!result) {
        // No term at all.
        VekString text;
        if (producer_) producer_->describe(text);
        auto* empty = new (std::nothrow) QelEmptyTermNode(context_, text);
        if (empty) {
            empty->setFixedScore(countWord);
            result = empty->prepare(documentCount, mode, st);
        } else {
            *st = noMemory();
        }
    }
    delete this;
    return result;
}

QelQueryNode* QelTermSetNode::evaluate(QelListFileStream* container, int32_t* documentCount,
                                       int32_t mode, VekMsg** st) {
    int32_t batch = systemNumber(221);
    if (batch < 10) batch = 10;
    QelTermSource* source = producer_ ? producer_->termSource() : nullptr;
    if (source && context_) {
        QelTermSourceGroup* sources = context_->termSourceGroup();
        if (!sources || !sources->add(source)) {
            *st = noMemory();
            delete container;
            return nullptr;
        }
    }
    const bool orContainer = container->kind() == kQelKindOr;
    const int32_t containerKind = container->kind();
    // Scored, each batch is evaluated together with the table of the ones
    // before it, whose documents it meets again (a table of at most one row
    // per document). Unscored (positions, as proximity operands read them),
    // that table would hold every position found so far and be copied again
    // by every batch; there each batch is kept in a table of its own and
    // tables of one tier are merged kTierWidth at a time, so every hit is
    // copied once per tier.
    const bool tiered = mode != kQelPrepareScored;
    BatchLayout layout;
    QelListFileStream* group = nullptr;
    std::vector<QelQueryNode*> pending;  // the closed groups of the batch being gathered
    std::vector<Tier> tiers;
    int64_t documents = 0;
    int64_t batchHits = 0;  // the hits the terms of the batch being gathered bring
    QelBuffer key(1024);
    QelTextBuffer text(64);
    const QelTermKeys* keys = context_ ? context_->languageSystem() : nullptr;
    static const QelTermKeys bytewise;

    auto fail = [&](VekMsg* m) -> QelQueryNode* {
        if (m && !*st) *st = m;
        delete group;
        for (QelQueryNode* g : pending) delete g;
        for (const Tier& t : tiers) delete t.array;
        delete container;
        return nullptr;
    };
    auto closeGroup = [&]() {
        if (group) pending.push_back(group);
        group = nullptr;
    };
    // Moves the gathered groups into the list.
    auto addPending = [&](QelListFileStream* list) -> VekMsg* {
        VekMsg* m = nullptr;
        size_t i = 0;
        for (; i < pending.size() && !m; ++i) m = list->addOperand(pending[i], 1);
        for (; i < pending.size(); ++i) delete pending[i];
        pending.clear();
        return m;
    };
    bool more = producer_ != nullptr;
    while (more) {
        int32_t taken = 0;
        while (taken < batch) {
            int32_t info = 0;
            VekMsg* m = nullptr;
            QelQueryNode* node = producer_->nextTerm(key, &info, &m);
            if (m) {
                if (node) qelDropProducedNode(node);
                return fail(m);
            }
            if (!node) {
                more = false;
                break;
            }
            if (VekMsg* tm = (keys ? keys : &bytewise)->fromSortable(key, text)) {
                qelDropProducedNode(node);
                return fail(tm);
            }
            auto* leaf = dynamic_cast<QelPostingsNode*>(node);
            if (leaf) {
                documents += leaf->hitCount();
                batchHits += leaf->hitCount();
            }
            QelQueryNode* operand = node;
            if (orContainer && leaf) {
                operand = termOperand(context_, leaf, text, source ? 0 : 1, container);
                if (!operand) return fail(noMemory());
            } else if (leaf) {
                leaf->setTermText(text);
            }
            operand->attach(fields_);
            if (!group) {
                group = newGroup(context_, orContainer, container);
                if (!group) {
                    delete operand;
                    return fail(noMemory());
                }
            }
            if (VekMsg* am = group->addOperand(operand, 1)) return fail(am);
            if (group->childCount() >= kQelTermGroupSize) closeGroup();
            ++taken;
        }
        if (!more) break;

        // A full batch: evaluated now and kept as rows.
        closeGroup();
        if (VekMsg* am = addPending(container)) return fail(am);
        if (context_ && context_->checkInterrupt()) return fail(VekError(kQelInterrupted, nullptr));
        QelQueryNode* prepared = container->prepare(documentCount, mode, st);
        const int64_t hits = tiered ? batchHits : documents;
        batchHits = 0;
        if (*st) {
            delete prepared;
            container = nullptr;
            return fail(nullptr);
        }
        container = dynamic_cast<QelListFileStream*>(prepared);
        if (!container) {
            // Nothing of the batch matched: it left no list behind.
            delete prepared;
            container = emptyLike(context_, containerKind);
            if (!container) return fail(noMemory());
            documents = 0;
            for (const Tier& t : tiers) documents += t.array->rowCount();
            continue;
        }
        if (context_) context_->setStreamCount(container->streamCount());
        QelArrayNode* array = materialise(context_, layout, container, hits, st);
        if (*st) return fail(nullptr);
        if (context_) context_->consumeBudget(0, context_->blockSize());
        documents = 0;
        if (array && tiered) {
            tiers.push_back({array, 0});
            if (VekMsg* mm = mergeTiers(context_, tiers, containerKind, container, mode, layout, st)) return fail(mm);
            if (*st) return fail(nullptr);
        } else if (array) {
            if (VekMsg* am = container->addOperand(array, 1)) return fail(am);
        }
        for (const Tier& t : tiers) documents += t.array->rowCount();
        if (array && !tiered) documents = array->rowCount();
    }

    if (documentCount) *documentCount += documents > 2147483647 ? 2147483647 : static_cast<int32_t>(documents);
    closeGroup();
    // The tables first, then the terms of the last batch that stay live.
    for (size_t i = 0; i < tiers.size(); ++i) {
        if (VekMsg* am = container->addOperand(tiers[i].array, 1)) {
            for (size_t j = i + 1; j < tiers.size(); ++j) delete tiers[j].array;
            tiers.clear();
            return fail(am);
        }
    }
    tiers.clear();
    if (VekMsg* am = addPending(container)) return fail(am);
    QelQueryNode* result = container->rewrite(st);
    container = nullptr;
    if (*st) {
        delete result;
        return nullptr;
    }
    if (!result) return nullptr;
    if (mode == kQelPrepareScored) result->raiseLevel(level_);
    result = result->prepare(documentCount, mode, st);
    if (*st) {
        delete result;
        return nullptr;
    }
    return result;
}
