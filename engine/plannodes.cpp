// The base plan-node factory: every node kind it stands for is not
// available until a factory that makes them is installed.
#include "engine/plannodes.h"

#include "engine/hittable.h"
#include "engine/postingsnodes.h"

namespace {
QelPlanNodeFactory baseFactory;
QelPlanNodeFactory* installed = nullptr;
}  // namespace

QelPlanNodeFactory& qelPlanNodes() { return installed ? *installed : baseFactory; }

void qelSetPlanNodes(QelPlanNodeFactory* factory) { installed = factory; }

QelQueryNode* QelPlanNodeFactory::notAvailable(const std::string& what, VekMsg** status) {
    if (status)
        *status = VekError(0x5e702, what.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    return nullptr;
}

QelQueryNode* QelPlanNodeFactory::notNode(QelSearchContext*, const std::string& typed, VekMsg** status) {
    return notAvailable(typed, status);
}

QelQueryNode* QelPlanNodeFactory::notSameNode(QelSearchContext*, const std::string& typed, VekMsg** status) {
    return notAvailable(typed, status);
}

QelQueryNode* QelPlanNodeFactory::allDocumentsNode(QelSearchContext*, const std::string& typed, VekMsg** status) {
    return notAvailable(typed, status);
}

QelQueryNode* QelPlanNodeFactory::storedResultNode(QelSearchContext*, QelHitTable*, VekMsg** status) {
    return notAvailable("#", status);
}

QelQueryNode* QelPlanNodeFactory::fuzzyTermSet(QelSearchContext*, const std::string& text, int32_t, int32_t,
                                               VekMsg** status) {
    return notAvailable("~" + text, status);
}

QelQueryNode* QelPlanNodeFactory::patternTermSet(QelSearchContext*, const std::string& text,
                                                 const std::vector<QelPatternItem>&, VekMsg** status) {
    return notAvailable(text + "*", status);
}

QelQueryNode* QelPlanNodeFactory::stemTermSet(QelSearchContext*, const std::string& text, VekMsg** status) {
    return notAvailable(text + "+", status);
}

QelQueryNode* QelPlanNodeFactory::textRangeTermSet(QelSearchContext*, const QelBuffer&, const QelBuffer&, bool,
                                                   bool, VekMsg** status) {
    return notAvailable("<=", status);
}

QelQueryNode* QelPlanNodeFactory::rangeNode(QelSearchContext*, int32_t, int32_t, QelPostingsNode* postings,
                                            QelQueryNode* textRange, VekMsg** status) {
    if (postings) postings->dropRef();
    delete textRange;
    return notAvailable("<=", status);
}
