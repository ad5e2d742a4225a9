// QelPlanNodeFactory: the query nodes the plan builder makes through a
// seam, because the node kinds are built apart from the plan builder: the
// exclusion operators and the node of all documents, the node over a stored
// hit table, the expanded terms (fuzzy, pattern and stem term sets) and the
// range nodes of field comparisons.
//
// The base makes the real nodes; a test may install a factory of its own
// in their place. Every operation returns a new node (the caller owns it),
// or null with the failure in *status. The expanded terms need the
// database's language system to read and match dictionary terms; without
// one they answer 0x5e702 (the operator is not available).
#ifndef QEL_ENGINE_PLANNODES_H
#define QEL_ENGINE_PLANNODES_H

#include <cstdint>
#include <string>
#include <vector>

#include "qel/qelbuffer.h"
#include "qel/vekerror.h"

class QelQueryNode;
class QelSearchContext;
class QelHitTable;
class QelPostingsNode;
struct QelPatternItem;
class QelLanguageSystem;

class QelPlanNodeFactory {
public:
    virtual ~QelPlanNodeFactory() = default;

    // "not": a binary node (operands added in order, the second removed from
    // the first); asPrefixOperator makes it unary.
    virtual QelQueryNode* notNode(QelSearchContext* ctx, const std::string& typed, VekMsg** status);
    virtual QelQueryNode* notSameNode(QelSearchContext* ctx, const std::string& typed, VekMsg** status);
    // The node of every document.
    virtual QelQueryNode* allDocumentsNode(QelSearchContext* ctx, const std::string& typed, VekMsg** status);
    // A node over a stored hit table (takes a reference of its own).
    virtual QelQueryNode* storedResultNode(QelSearchContext* ctx, QelHitTable* table, VekMsg** status);
    // The terms similar to text: percent similarity, exactLeading
    // characters matched exactly; joined by "or" (by "stem_or" with method
    // flag 2).
    virtual QelQueryNode* fuzzyTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, const std::string& text,
                                       int32_t percent, int32_t exactLeading, VekMsg** status);
    // The terms of a wildcard pattern: the words of text with the gaps of
    // the items.
    virtual QelQueryNode* patternTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, const std::string& text,
                                         const std::vector<QelPatternItem>& items, VekMsg** status);
    // The dictionary terms with the stem of text, joined by "stem_or".
    virtual QelQueryNode* stemTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, const std::string& text,
                                      VekMsg** status);
    // The terms whose keys lie between the two keys (an empty key: open),
    // joined by an "or" of fixed score 1 that is not weighted. The keys are
    // the language system's (ls; null: the texts' bytes); bounds that are
    // numbers are compared as the dictionary's numeric keys.
    virtual QelQueryNode* textRangeTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, const QelBuffer& low,
                                           const QelBuffer& high, bool lowInclusive, bool highInclusive,
                                           VekMsg** status);
    // "++": the characteristic terms of the best documents of the operand
    // the plan builder adds next, at most n of them, joined by "or". Needs
    // the context's document seam (documentwords.h).
    virtual QelQueryNode* documentTermSet(QelSearchContext* ctx, const QelLanguageSystem* ls, int32_t n,
                                          const std::string& typed, VekMsg** status);
    // "like n": the documents sharing the discriminating words of document,
    // at most maximumTerms of its words, joined by "or". Needs the seam too.
    virtual QelQueryNode* similarDocumentSet(QelSearchContext* ctx, int32_t document, int32_t maximumTerms,
                                             const std::string& typed, VekMsg** status);
    // The documents whose value in a numeric postings list lies in
    // low..high; takes over postings and textRange (either may be null).
    virtual QelQueryNode* rangeNode(QelSearchContext* ctx, int32_t low, int32_t high, QelPostingsNode* postings,
                                    QelQueryNode* textRange, VekMsg** status);

protected:
    static QelQueryNode* notAvailable(const std::string& what, VekMsg** status);
};

// The factory the plan builder uses: the installed one, else the base.
QelPlanNodeFactory& qelPlanNodes();
// Installs a factory (null: the base again); the caller keeps it alive.
void qelSetPlanNodes(QelPlanNodeFactory* factory);

#endif
