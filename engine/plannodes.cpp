// The plan-node factory: the exclusion operators, the node of all
// documents, the node over a stored hit table, the expanded terms and the
// range nodes, made from what the plan builder has of a query's leaf.
#include "engine/plannodes.h"

#include <new>

#include "engine/arraynode.h"
#include "engine/doctermexpander.h"
#include "engine/documentwords.h"
#include "engine/exclusion.h"
#include "engine/fuzzy.h"
#include "engine/hittable.h"
#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/percentfilter.h"
#include "engine/postingsnodes.h"
#include "engine/query/querytoken.h"
#include "engine/query/scantext.h"
#include "engine/rangenode.h"
#include "engine/searchcontext.h"
#include "engine/stemsource.h"
#include "engine/termpattern.h"
#include "engine/termproducer.h"
#include "engine/termsetnode.h"
#include "language/languagesystem.h"

namespace {
QelPlanNodeFactory baseFactory;
QelPlanNodeFactory* installed = nullptr;

[[nodiscard]] VekMsg* noMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

QelQueryNode* failed(VekMsg* m, VekMsg** status) {
    if (status && !*status) *status = m;
    return nullptr;
}

// A term-set node over the dictionary terms a source accepts, received by
// the container; takes the container and one reference of the source.
QelQueryNode* termSetOver(QelSearchContext* ctx, QelTermSource* source, QelListFileStream* container,
                          VekMsg** status) {
    if (!source || !container) {
        if (source) source->release();
        delete container;
        return failed(noMemory(), status);
    }
    auto* stream = new (std::nothrow) QelTermSetStream(ctx, source);
    source->release();  // the stream keeps its own reference
    if (!stream) {
        delete container;
        return failed(noMemory(), status);
    }
    auto* node = new (std::nothrow) QelTermSetNode(ctx, stream, container);
    if (!node) {
        delete stream;
        delete container;
        return failed(noMemory(), status);
    }
    return node;
}

// The keys the dictionary is ordered by: the inverted file's, else the
// context's (null: bytewise).
QelTermKeys* dictionaryKeys(QelSearchContext* ctx) {
    if (!ctx) return nullptr;
    if (QelInvertedFile* inv = ctx->invertedFile())
        if (inv->languageSystem()) return inv->languageSystem();
    return ctx->languageSystem();
}

}  // namespace

QelPlanNodeFactory& qelPlanNodes() { return installed ? *installed : baseFactory; }

void qelSetPlanNodes(QelPlanNodeFactory* factory) { installed = factory; }

QelQueryNode* QelPlanNodeFactory::notAvailable(const std::string& what, VekMsg** status) {
    if (status)
        *status = VekError(0x5e702, what.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    return nullptr;
}

QelQueryNode* QelPlanNodeFactory::notNode(QelSearchContext* ctx, const std::string&, VekMsg** status) {
    QelQueryNode* n = new (std::nothrow) QelNotStream(ctx);
    return n ? n : failed(noMemory(), status);
}

QelQueryNode* QelPlanNodeFactory::notSameNode(QelSearchContext* ctx, const std::string&, VekMsg** status) {
    QelQueryNode* n = new (std::nothrow) QelNotSameStream(ctx);
    return n ? n : failed(noMemory(), status);
}

QelQueryNode* QelPlanNodeFactory::allDocumentsNode(QelSearchContext* ctx, const std::string&, VekMsg** status) {
    VekMsg* m = nullptr;
    QelQueryNode* n = new (std::nothrow) QelTermStream(ctx, &m);
    if (!n) return failed(noMemory(), status);
    // Without a readable universal list the node walks the document
    // locations; a list that is there but cannot be read is worth a warning.
    if (m && m->errorCode() != kQelDictNotFound && !QelInvertedFile::isEndStatus(m)) VekReportWarning(m);
    return n;
}

QelQueryNode* QelPlanNodeFactory::storedResultNode(QelSearchContext* ctx, QelHitTable* table, VekMsg** status) {
    QelQueryNode* n = new (std::nothrow) QelArrayNode(ctx, table, 0);
    return n ? n : failed(noMemory(), status);
}

QelQueryNode* QelPlanNodeFactory::fuzzyTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls,
                                               const std::string& text, int32_t percent, int32_t exactLeading,
                                               VekMsg** status) {
    if (!ls) return notAvailable("~" + text, status);
    auto* matcher = new (std::nothrow) QelFuzzyMatcher(qelTextOf(text), percent, exactLeading, ls);
    if (matcher && !matcher->ok()) {
        matcher->release();
        return failed(VekError(kQelFuzzyNoMatcher, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
                      status);
    }
    QelListFileStream* container = nullptr;
    if (ctx && ctx->methodFlag(2))
        container = new (std::nothrow) QelStemOrStream(ctx);
    else
        container = new (std::nothrow) QelOrListStream(ctx);
    return termSetOver(ctx, matcher, container, status);
}

QelQueryNode* QelPlanNodeFactory::patternTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls,
                                                 const std::string& text, const std::vector<QelPatternItem>& items,
                                                 VekMsg** status) {
    if (!ls) return notAvailable(text + "*", status);
    // The text is the prefix (the first item's leading characters) and the
    // items' literals after it.
    VekMsg* m = nullptr;
    QelTermPattern pattern(&m, ls, qelTextOf(text), items.empty() ? -1 : items[0].leading);
    for (const QelPatternItem& item : items) {
        if (m) break;
        m = pattern.addItem(item.minimum, item.maximum, qelTextOf(item.text));
    }
    if (m) return failed(m, status);
    auto* source = new (std::nothrow) QelPatternTermSource(&m, pattern);
    if (m) {
        if (source) source->release();
        return failed(m, status);
    }
    return termSetOver(ctx, source, new (std::nothrow) QelOrListStream(ctx), status);
}

QelQueryNode* QelPlanNodeFactory::stemTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls,
                                              const std::string& text, VekMsg** status) {
    if (!ls) return notAvailable(text + "+", status);
    VekMsg* m = nullptr;
    auto* source = new (std::nothrow) QelStemTermSource(ls, qelTextOf(text), &m);
    // A word the language system cannot stem is its own stem.
    if (m) VekReportWarning(m);
    return termSetOver(ctx, source, new (std::nothrow) QelStemOrStream(ctx), status);
}

QelQueryNode* QelPlanNodeFactory::textRangeTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls,
                                                   const QelBuffer& low, const QelBuffer& high, bool lowInclusive,
                                                   bool highInclusive, VekMsg** status) {
    // The range source reads bounds that are numbers from their text (it
    // makes their numeric keys itself) and compares any other bounds as
    // keys: the texts go to it when both given bounds are numbers.
    QelTermKeys* keys = dictionaryKeys(ctx);
    QelBuffer lowBound(low), highBound(high);
    if (ls) {
        QelBuffer lowText(256), highText(256);
        bool numbers = true;
        auto asText = [&](const QelBuffer& key, QelBuffer& out) {
            if (key.dataSize() == 0) {
                out.clear();
                return;
            }
            QelTextBuffer t(64);
            long value = 0;
            if (ls->fromSortable(key, t) || !ls->isNumber(value, t.data(), t.length())) {
                numbers = false;
                return;
            }
            out.clear();
            if (!out.append(reinterpret_cast<const char*>(t.data()), static_cast<unsigned long>(t.length())))
                numbers = false;
        };
        asText(low, lowText);
        if (numbers) asText(high, highText);
        if (numbers) {
            lowBound = lowText;
            highBound = highText;
        }
    }
    auto* source = new (std::nothrow)
        QelNumericRangeTermSource(lowBound, highBound, lowInclusive ? 1 : 0, highInclusive ? 1 : 0, keys);
    auto* container = new (std::nothrow) QelOrListStream(ctx);
    if (container) {
        container->setFixedScore(1);
        container->setWeighted(false);
    }
    return termSetOver(ctx, source, container, status);
}

namespace {

// A term-set node over a producer, its terms joined by a new "or"; takes
// the producer.
QelQueryNode* producerTermSet(QelSearchContext* ctx, QelTermProducer* producer, VekMsg** status) {
    auto* container = new (std::nothrow) QelOrListStream(ctx);
    auto* node = producer && container ? new (std::nothrow) QelTermSetNode(ctx, producer, container) : nullptr;
    if (!node) {
        delete producer;
        delete container;
        return failed(noMemory(), status);
    }
    return node;
}

}  // namespace

QelQueryNode* QelPlanNodeFactory::documentTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, int32_t n,
                                                  const std::string& typed, VekMsg** status) {
    if (!ctx || !ctx->documentWords()) return notAvailable(typed, status);
    return producerTermSet(ctx, new (std::nothrow) QelDocTermExpander(ctx, ls, n), status);
}

QelQueryNode* QelPlanNodeFactory::similarDocumentSet(QelSearchContext* ctx, int32_t document, int32_t maximumTerms,
                                                     const std::string& typed, VekMsg** status) {
    if (!ctx || !ctx->documentWords()) return notAvailable(typed, status);
    return producerTermSet(ctx, new (std::nothrow) QelPercentFilterProducer(ctx, document, maximumTerms), status);
}

QelQueryNode* QelPlanNodeFactory::rangeNode(QelSearchContext* ctx, int32_t low, int32_t high,
                                            QelPostingsNode* postings, QelQueryNode* textRange, VekMsg** status) {
    QelQueryNode* n = new (std::nothrow) QelRangeNode(ctx, low, high, postings, textRange);
    if (!n) {
        if (postings) postings->dropRef();
        delete textRange;
        return failed(noMemory(), status);
    }
    return n;
}
