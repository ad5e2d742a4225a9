/*
 * Finds documents by phrase without parsing a query. Each term is looked up in the dictionary and
 * its postings are wrapped in a term node; two or more nodes go under one proximity node. The
 * resulting tree is tied to the field, rewritten and capped by the hit limit. Hits are then pulled
 * in batches, and their document numbers pass through the caller's filter into the result.
 * Ownership moves along that path, from the node list to the phrase node to the plan, so an early
 * return must free just what its stage still holds.
 */
#include "engine/fieldphrase.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/hit.h"
#include "engine/invertedfile.h"
#include "engine/proximitynode.h"
#include "engine/queryexecution.h"
#include "engine/searchcontext.h"
#include "engine/termnode.h"
#include "qel/textbuffer.h"

VekMsg* qelFieldPhraseDocuments(const QelSearchDatabase& database, long field, const std::vector<std::string>& terms,
                                long most, const std::function<bool(long)>& keep, std::vector<long>& documents) {
    documents.clear();
    QelInvertedFile* inv = database.invertedFile;
    if (!inv || terms.empty() || field < 1 || most < 1) return nullptr;
    std::unique_ptr<QelSearchContext> ctx(QelSearchContext::make(database));
    if (!ctx) return VekError(0x40020, nullptr);
    ctx->beginQuery();
    // One term node per term, over its stored postings; a term the
    // dictionary lacks matches nothing.
    std::vector<QelQueryNode*> nodes;
    auto dropNodes = [&]() {
        for (QelQueryNode* n : nodes) delete n;
        nodes.clear();
    };
    for (const std::string& term : terms) {
        QelTextBuffer text(reinterpret_cast<const unsigned char*>(term.data()), static_cast<long>(term.size()),
                           static_cast<long>(term.size()));
        int32_t hits = 0;
        VekMsg* m = inv->findTerm(text, &hits);
        if (m) {
            dropNodes();
            if (m->errorCode() == kQelDictNotFound || QelInvertedFile::isEndStatus(m)) {
                vkIgnore(m);  // not in the dictionary: no document has the phrase
                return nullptr;
            }
            return m;
        }
        VekMsg* st = nullptr;
        QelQueryNode* leaf = inv->currentPostings(ctx.get(), &st);
        auto* postings = dynamic_cast<QelPostingsNode*>(leaf);
        if (st || !postings) {
            delete leaf;
            dropNodes();
            return st;
        }
        text.atPos(0);
        auto* node = new (std::nothrow) QelTermNode(ctx.get(), postings, text, 0, 0, 0);
        if (!node) {
            // No term node owns the postings yet, so dropNodes() would miss them and their
            // reference is dropped here.
            postings->dropRef();
            dropNodes();
            return VekError(0x40020, nullptr);
        }
        nodes.push_back(node);
    }
    QelQueryNode* root = nodes[0];
    if (nodes.size() > 1) {
        auto* phrase = new (std::nothrow) QelProximityNode(ctx.get(), QelProximityNode::kWithin);
        if (!phrase) {
            dropNodes();
            return VekError(0x40020, nullptr);
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            QelQueryNode* n = nodes[i];
            // The slot is emptied because the node is handed to addOperand(); the failure path
            // below deletes just the operands not yet passed, from i + 1 on.
            nodes[i] = nullptr;
            if (VekMsg* m = phrase->addOperand(n, i == 0 ? 0 : 1)) {
                for (size_t j = i + 1; j < nodes.size(); ++j) delete nodes[j];
                nodes.clear();
                delete phrase;
                return m;
            }
        }
        nodes.clear();
        root = phrase;
    }
    nodes.clear();
    // The set must reach the asked field even when that lies above the context's field count: with
    // 5 fields and field 8 it is made for 8.
    auto* fields = new (std::nothrow) QelFieldSet(std::max<int32_t>(ctx->fieldCount(), static_cast<int32_t>(field)));
    if (!fields || !fields->valid()) {
        if (fields) fields->release();
        delete root;
        return VekError(0x40020, nullptr);
    }
    fields->set(static_cast<int32_t>(field));
    root->attach(fields);
    fields->release();
    VekMsg* st = nullptr;
    root = rewriteQueryTree(root, &st);
    if (root && !st) root = applyHitLimit(root, kQelMaxHitLimit, &st);
    // From here the plan frees the tree on every way out, the error return below included.
    std::unique_ptr<QelQueryNode> plan(root);
    if (st) return st;
    if (!plan) return nullptr;
    long last = 0;
    while (static_cast<long>(documents.size()) < most) {
        int32_t count = 0;
        const QelHit* hits = plan->nextHits(&st, &count, nullptr);
        if (st) return st;
        if (!hits || count <= 0) break;
        for (int32_t i = 0; i < count && static_cast<long>(documents.size()) < most; ++i) {
            const long d = hits[i].document;
            // This relies on the hits of one document being adjacent: hits in 4, 4, 7 ask keep
            // about 4 and 7 once.
            if (d == last) continue;
            last = d;
            if (keep(d)) documents.push_back(d);
        }
    }
    // The cap was applied in hit order, before sorting: with `most` 2 and acceptable hits in 9, 4,
    // 2 the result is 4, 9.
    std::sort(documents.begin(), documents.end());
    return nullptr;
}
