// The character-class tree and its compilation passes.
#include "language/charclasstree.h"

#include <new>

#include "language/langdata_errors.h"
#include "qel/vekerror.h"

namespace {

// Marks a node as inside a pass for the pass's lifetime.
class PassGuard {
public:
    // The count is held by reference and falls at whichever return leaves the scope, so a pass
    // with several exits cannot leave a node marked. A node left marked would be skipped by later
    // passes.
    explicit PassGuard(uint32_t& count) : count_(count) { ++count_; }
    ~PassGuard() { --count_; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

private:
    uint32_t& count_;
};

// Order of children: user classes by code, then 2, 3, 0 and 1 last.
unsigned orderKey(unsigned char c) {
    // Built-in classes get keys above 255, the highest code a byte holds, so they sort behind user
    // classes: class 200 keeps key 200, class 2 gets 256 and the terminator 259.
    switch (c) {
        case 2: return 256;
        case 3: return 257;
        case 0: return 258;
        case 1: return 259;
        default: return c;
    }
}

}  // namespace

// ---- QelCharClassNode --------------------------------------------------------

QelCharClassNode::QelCharClassNode(unsigned char charClass)
    : usage_(charClass == 1 ? -1 : 0), class_(charClass) {
    keys_.reserve(64);
    subnodes_.reserve(64);
}

// recursions_ and nextInPool_ are not taken over: the copy starts outside any pass and is not
// linked into the source's pool.
QelCharClassNode::QelCharClassNode(const QelCharClassNode& other)
    : usage_(other.usage_), class_(other.class_), keys_(other.keys_), subnodes_(other.subnodes_),
      hasTerminator_(other.hasTerminator_) {}

QelCharClassNode& QelCharClassNode::operator=(const QelCharClassNode& other) {
    // Without this check removeAll would empty the source as well. The target's pool link and pass
    // count are left alone, since they belong to the object and not to the value assigned.
    if (this == &other) return *this;
    removeAll();
    usage_ = other.usage_;
    class_ = other.class_;
    keys_ = other.keys_;
    subnodes_ = other.subnodes_;
    hasTerminator_ = other.hasTerminator_;
    return *this;
}

QelCharClassNode* QelCharClassNode::shallowFind(unsigned char c) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == c) return subnodes_[i];
    return nullptr;
}

// Compares addresses, not classes, so a different node of the same class does not count as
// present.
QelCharClassNode* QelCharClassNode::shallowFindReference(const QelCharClassNode& n) const {
    for (QelCharClassNode* s : subnodes_)
        if (s == &n) return s;
    return nullptr;
}

// For a node A whose children are A itself and a terminator the result is 3: 1 for A, 1 for the
// loop, which stops at the guard, and 1 for the terminator.
unsigned long QelCharClassNode::vagueSize() {
    if (recursions_ != 0 || subnodes_.empty()) return 1;
    PassGuard guard(recursions_);
    unsigned long n = 1;
    for (QelCharClassNode* s : subnodes_) n += s->vagueSize();
    return n;
}

// keys_ and subnodes_ are parallel, so an entry goes into both or neither. There is no check for
// duplicates here; callers that must avoid them ask shallowFindReference first.
void QelCharClassNode::insert(QelCharClassNode& n) {
    keys_.push_back(n.class_);
    subnodes_.push_back(&n);
    if (n.class_ == 1) hasTerminator_ = 1;
}

// Removing one terminator does not prove that none is left, as a node may hold several before the
// siblings are merged, so the keys are scanned again.
void QelCharClassNode::recomputeTerminator() {
    hasTerminator_ = 0;
    for (unsigned char k : keys_)
        if (k == 1) hasTerminator_ = 1;
}

unsigned long QelCharClassNode::concatenateSubnodes(QelCharClassNode& other, int withTerminators) {
    // Works on a copy of the list, because insert may reallocate subnodes_ and the two nodes can
    // be the same object.
    const std::vector<QelCharClassNode*> theirs = other.subnodes_;
    unsigned long n = 0;
    for (QelCharClassNode* g : theirs) {
        if (!withTerminators && g->class_ == 1) continue;
        if (shallowFindReference(*g)) continue;
        insert(*g);
        ++n;
    }
    return n;
}

void QelCharClassNode::swapAt(std::size_t i, std::size_t j) {
    if (i == j || i >= subnodes_.size() || j >= subnodes_.size()) return;
    std::swap(keys_[i], keys_[j]);
    std::swap(subnodes_[i], subnodes_[j]);
}

// Only the link is dropped. The node stays in the pool and may still be reached through other
// parents.
QelCharClassNode* QelCharClassNode::removeAt(std::size_t i) {
    if (i >= subnodes_.size()) return nullptr;
    QelCharClassNode* n = subnodes_[i];
    subnodes_.erase(subnodes_.begin() + static_cast<std::ptrdiff_t>(i));
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    recomputeTerminator();
    return n;
}

void QelCharClassNode::removeAll() {
    subnodes_.clear();
    keys_.clear();
    hasTerminator_ = 0;
}

// Bubble sort with a strict comparison, so children of equal class keep their order. Keys 1, 5, 2
// become 5, 1, 2 and then 5, 2, 1, which counts as two swaps. The subnodes are sorted after that.
unsigned long QelCharClassNode::sortChildren() {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long swaps = 0;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < keys_.size(); ++i) {
            if (orderKey(keys_[i]) > orderKey(keys_[i + 1])) {
                swapAt(i, i + 1);
                swapped = true;
                ++swaps;
            }
        }
    }
    for (std::size_t i = 0; i < subnodes_.size(); ++i) swaps += subnodes_[i]->sortChildren();
    return swaps;
}

void QelCharClassNode::clearUsage() {
    if (recursions_ != 0) return;
    PassGuard guard(recursions_);
    usage_ = class_ == 1 ? -1 : 0;
    for (std::size_t i = 0; i < subnodes_.size(); ++i) subnodes_[i]->clearUsage();
}

// Merges at this level before descending, so that children brought together here are compared with
// each other one level down. Rules "A B" and "A C" first give two A nodes; the first A takes C
// from the second and then has B and C as children.
unsigned long QelCharClassNode::consolidateSibs() {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long count = 0;
    for (std::size_t i = 0; i < subnodes_.size(); ++i) {
        for (std::size_t j = i + 1; j < subnodes_.size();) {
            if (subnodes_[j]->class_ != subnodes_[i]->class_) {
                ++j;
                continue;
            }
            // The same node can be listed twice, for instance after two "*" elements in a row;
            // then there is nothing to move and only the extra link goes.
            if (subnodes_[j] != subnodes_[i]) subnodes_[i]->concatenateSubnodes(*subnodes_[j], 1);
            // j stays put, since the next sibling has moved into its place. The sizes are read
            // again on each turn because a node that loops to itself can gain children here.
            removeAt(j);
            ++count;
        }
    }
    for (std::size_t i = 0; i < subnodes_.size(); ++i) count += subnodes_[i]->consolidateSibs();
    return count;
}

// Replaces the first terminator child only, so it relies on consolidateSibs having left at most
// one per node. The count is per visit: a shared node reached by two paths adds to it twice.
unsigned long QelCharClassNode::unifyTerminators(QelCharClassNode& terminator) {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long count = 0;
    for (std::size_t i = 0; i < subnodes_.size(); ++i) {
        if (keys_[i] == 1) {
            removeAt(i);
            insert(terminator);
            count = 1;
            // The shared terminator now stands at the end of the list with key 1; going on would
            // meet it and replace it again.
            break;
        }
    }
    for (std::size_t i = 0; i < subnodes_.size(); ++i) count += subnodes_[i]->unifyTerminators(terminator);
    return count;
}

// Pulls the children of a same-class child up into this node and makes the node loop to itself.
// The chain A, A, B becomes one A with the children B and A. Grandchildren of the same class are
// appended and handled by the same loop, so longer runs collapse too.
unsigned long QelCharClassNode::consolidateRecursiveClasses() {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long count = 0;
    bool merged = false;
    for (std::size_t i = 0; i < subnodes_.size();) {
        QelCharClassNode* c = subnodes_[i];
        if (c == this || c->class_ != class_) {
            ++i;
            continue;
        }
        // Read before the insertions, which may set the flag, so a terminator is taken from c only
        // if this node had none.
        const int hadTerminator = hasTerminator_;
        const std::vector<QelCharClassNode*> grand = c->subnodes_;
        for (QelCharClassNode* g : grand) {
            // c's own loop becomes this node's loop, made below.
            if (g == c || shallowFindReference(*g)) continue;
            if (g->class_ == 1 && hadTerminator) continue;
            insert(*g);
        }
        removeAt(i);
        ++count;
        merged = true;
    }
    if (merged && !shallowFindReference(*this)) insert(*this);
    for (std::size_t i = 0; i < subnodes_.size(); ++i) count += subnodes_[i]->consolidateRecursiveClasses();
    return count;
}

// Lets a rule go on where another rule starts with its last class. With "A B" and "B C", the B
// below A ends a rule and the root also has a B, so the inner B gains C beside its terminator and
// A B C can be walked as one unit.
unsigned long QelCharClassNode::resolveRuleContinuations(QelCharClassNode& root) {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long count = 0;
    for (std::size_t i = 0; i < subnodes_.size();) {
        QelCharClassNode* c = subnodes_[i];
        QelCharClassNode* r = (c == this || !c->hasTerminator_) ? nullptr : root.shallowFind(c->class_);
        if (r == nullptr || r == this) {
            ++i;
            continue;
        }
        // The root's node also ends a rule here, so it can stand in for c: it takes c's other
        // children and replaces it. It is appended and met again later in this loop, where the
        // reference check sends it to the other branch and i moves on.
        if (r->hasTerminator_ && !shallowFindReference(*r)) {
            const std::vector<QelCharClassNode*> grand = c->subnodes_;
            for (QelCharClassNode* g : grand)
                if (g->class_ != 1 && !r->shallowFindReference(*g)) r->insert(*g);
            removeAt(i);
            insert(*r);
        } else {
            // The root's node is no full substitute, so c keeps its terminator and only gains the
            // continuations.
            c->concatenateSubnodes(*r, 0);
            ++i;
        }
        ++count;
    }
    for (std::size_t i = 0; i < subnodes_.size(); ++i) count += subnodes_[i]->resolveRuleContinuations(root);
    return count;
}

// shallowFind returns the first child of a class, so a later child with the same key could not be
// reached through it. Such doubles arise when resolveRuleContinuations adds children by address
// and not by class.
unsigned long QelCharClassNode::removeUnreachables(QelCharClassNode& root) {
    if (recursions_ != 0) return 0;
    PassGuard guard(recursions_);
    unsigned long count = 0;
    for (std::size_t i = 0; i < subnodes_.size(); ++i) {
        for (std::size_t j = i + 1; j < subnodes_.size();) {
            if (keys_[j] == keys_[i]) {
                removeAt(j);
                ++count;
            } else {
                ++j;
            }
        }
    }
    for (std::size_t i = 0; i < subnodes_.size(); ++i) count += subnodes_[i]->removeUnreachables(root);
    return count;
}

// ---- QelCharClassTree --------------------------------------------------------

QelCharClassTree::QelCharClassTree() : QelCharClassNode(1) {}

QelCharClassTree::~QelCharClassTree() { deleteNodePool(); }

// The node becomes the head of the pool chain at once, so it is freed with the tree even if it is
// never linked to a parent.
QelCharClassNode* QelCharClassTree::newNode(unsigned char c) {
    QelCharClassNode* n = new (std::nothrow) QelCharClassNode(c);
    if (n == nullptr) return nullptr;
    n->nextInPool_ = pool_;
    pool_ = n;
    return n;
}

// Walks the pool chain and not the graph, so loops and shared nodes are deleted just once. The
// root's links are cleared first, as they would otherwise point to deleted nodes.
void QelCharClassTree::deleteNodePool() {
    removeAll();
    while (pool_ != nullptr) {
        QelCharClassNode* n = pool_;
        pool_ = n->nextInPool_;
        delete n;
    }
}

unsigned long QelCharClassTree::vagueSize() {
    unsigned long n = 0;
    for (std::size_t i = 0; i < subnodeCount(); ++i) n += (*this)[i]->vagueSize();
    return n;
}

// current is the last node of the chain, null while the rule is still at the root. Names A, B hang
// A under the root, B under A and a terminator under B.
VekMsg* QelCharClassTree::putRule(const QelSchemaElt& rule, const QelSchemaElt& dictionary) {
    QelCharClassNode* current = nullptr;
    VekMsg* error = nullptr;
    QelSchemaEltIterator it(rule);
    for (QelSchemaElt e = it.next(); !e.isNil(); e = it.next()) {
        const VekString text = e.string();
        // Only the first character is tested, so any element that begins with "*" acts as a repeat
        // and is not looked up.
        if (!text.empty() && text[0] == '*') {
            if (current == nullptr) {
                error = VekError(kLangErrRepeatFirst, nullptr);
                break;
            }
            current->insert(*current);
            continue;
        }
        const QelSchemaElt pair = dictionary.getAssoc(QelSchemaElt(text));
        if (pair.isNil()) {
            error = VekErrorArgs(kLangErrUnknownClass, {className(), text.c_str(), rule.printOnText().c_str()});
            break;
        }
        const int32_t code = pair.nth(2).number();
        if (code < 0 || code > 255) {
            error = VekErrorArgs(kLangErrCharListCode, {decimal(static_cast<long>(code)).c_str()});
            break;
        }
        if (code == 1) break;
        QelCharClassNode* n = newNode(static_cast<unsigned char>(code));
        if (n == nullptr) {
            error = VekErrorArgs(kLangErrNoRuleNode, {className()});
            break;
        }
        (current ? current : static_cast<QelCharClassNode*>(this))->insert(*n);
        current = n;
    }
    // Reached after errors too, so a partial chain still ends properly. An empty rule puts the
    // terminator directly under the root, where processRules removes it.
    QelCharClassNode* end = newNode(1);
    if (end == nullptr) return error ? error : VekError(kVekErrOutOfMemory, nullptr);
    (current ? current : static_cast<QelCharClassNode*>(this))->insert(*end);
    return error;
}

unsigned long QelCharClassTree::unifyTerminators() {
    QelCharClassNode* terminator = newNode(1);
    if (terminator == nullptr) return 0;
    unsigned long n = 0;
    for (std::size_t i = 0; i < subnodeCount(); ++i) n += (*this)[i]->unifyTerminators(*terminator);
    return n;
}

unsigned long QelCharClassTree::consolidateRecursiveClasses() {
    unsigned long n = 0;
    for (std::size_t i = 0; i < subnodeCount(); ++i) n += (*this)[i]->consolidateRecursiveClasses();
    return n;
}

unsigned long QelCharClassTree::resolveRuleContinuations() {
    unsigned long n = 0;
    for (std::size_t i = 0; i < subnodeCount(); ++i) n += (*this)[i]->resolveRuleContinuations(*this);
    return n;
}

unsigned long QelCharClassTree::removeUnreachables() {
    unsigned long n = 0;
    for (std::size_t i = 0; i < subnodeCount(); ++i) n += (*this)[i]->removeUnreachables(*this);
    return n;
}

VekMsg* QelCharClassTree::processRules() {
    // Runs backwards because removeAt shifts the later entries down.
    for (std::size_t i = subnodeCount(); i-- > 0;)
        if (subnodeKey(i) == 1) removeAt(i);
    // The order matters: continuations look up one node per class at the root, so siblings are
    // merged first; the doubles they create are removed afterwards; sorting comes last because
    // insert appends. consolidateSibs and sortChildren include the root, while the other passes
    // begin at its children.
    consolidateSibs();
    unifyTerminators();
    consolidateRecursiveClasses();
    resolveRuleContinuations();
    removeUnreachables();
    sortChildren();
    return nullptr;
}
