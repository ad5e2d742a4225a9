// The view-class registry, the view-stack search and its cache.
#include "records/viewclass.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <new>

#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "records/recordmessages.h"
#include "records/views.h"

namespace {

// Keeps a linked list of view classes and finds the chain of them that leads from a base view to a
// requested protocol and policy. CreateViewOn first asks the base itself, then the cache, and only
// then searches: FindPath follows the classes depth first, ShortestPath picks a chain and
// BuildStack creates its views from the bottom up. Cached chains hold plain class pointers, so
// adding or removing a class empties the cache. CreateViewStack does the same from record keys,
// making the record first.
std::string cut(const char* text, size_t n, size_t max) { return std::string(text, std::min(n, max)); }

// Reads only the first line of the text and splits at its first slash, so "P/A/B" gives protocol
// "P" and policy "A/B". Without a slash the policy is empty, and such a node matches nothing.
// Parts that are too long are cut to their maximum, null counts as empty.
void splitPair(const char* line, std::string& protocol, std::string& policy) {
    if (!line) line = "";
    size_t end = std::strcspn(line, "\n");
    const char* slash = static_cast<const char*>(std::memchr(line, '/', end));
    if (!slash) {
        protocol = cut(line, end, kQelProtocolMax);
        policy.clear();
    } else {
        protocol = cut(line, static_cast<size_t>(slash - line), kQelProtocolMax);
        policy = cut(slash + 1, end - static_cast<size_t>(slash - line) - 1, kQelPolicyMax);
    }
}

std::string producedPolicy(QelViewClass* c) {
    std::string protocol, policy;
    splitPair(c->getProtocolPolicyPairs(), protocol, policy);
    return policy;
}

// An entry answers for a base by its whole pairs text, not by the object, so different bases
// offering the same pairs share a chain.
struct CacheEntry {
    std::string pairs;
    ViewPath path;
    ViewPathNode target;
};

std::list<CacheEntry>& cache() {
    // Created on first use, because the constructor of a view class flushes the cache and may run
    // before the statics of this file are set up.
    static std::list<CacheEntry> entries;
    return entries;
}

long gSearches = 0;

void outOfMemory() { VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {""})); }

}  // namespace

// ---- Nodes ----------------------------------------------------------------

ViewPathNode::ViewPathNode(const char* pairLine) { splitPair(pairLine, protocol, policy); }

// Takes the protocol from the pair line but replaces its policy; FindPath uses this to carry the
// policies gathered so far over to the next protocol.
ViewPathNode::ViewPathNode(const char* pairLine, const std::string& newPolicy) {
    splitPair(pairLine, protocol, policy);
    policy = newPolicy.substr(0, kQelPolicyMax);
}

ViewPathNode::ViewPathNode(QelViewClass* cls) : viewClass(cls) {
    splitPair(cls->getProtocolPolicyPairs(), protocol, policy);
}

// Empty parts after the first are dropped, so "A//B/" gives "A" and "B". The first part is kept
// even when empty, since matches gives it a special role.
std::vector<std::string> qelPolicyComponents(const std::string& policy) {
    std::vector<std::string> parts;
    if (policy.empty()) return parts;
    size_t slash = policy.find('/');
    parts.push_back(policy.substr(0, slash));
    while (slash != std::string::npos) {
        size_t from = slash + 1;
        slash = policy.find('/', from);
        std::string part = policy.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// True when each component of q occurs in p, in whatever order; an empty q is covered by
// everything.
bool qelPolicyCovers(const std::string& p, const std::string& q) {
    std::vector<std::string> have = qelPolicyComponents(p);
    for (const std::string& c : qelPolicyComponents(q))
        if (std::find(have.begin(), have.end(), c) == have.end()) return false;
    return true;
}

std::vector<std::string> ViewPathNode::components() const { return qelPolicyComponents(policy); }

// The first component must be equal and the rest may come in another order: "A/B/C" matches
// "A/C/B" but not "B/A/C". An empty policy on either side never matches.
bool ViewPathNode::matches(const ViewPathNode& other) const {
    if (protocol != other.protocol) return false;
    std::vector<std::string> a = components(), b = other.components();
    if (a.empty() || b.empty() || a.size() != b.size() || a[0] != b[0]) return false;
    for (const std::string& c : b)
        if (std::find(a.begin(), a.end(), c) == a.end()) return false;
    return true;
}

// Appends only components not yet present, keeping the order: "A/B" with "B/C" added becomes
// "A/B/C". The first component therefore stays in place.
void ViewPathNode::addPolicies(const std::string& q) {
    std::vector<std::string> have = components();
    for (const std::string& c : qelPolicyComponents(q)) {
        if (std::find(have.begin(), have.end(), c) != have.end()) continue;
        policy += "/" + c;
        have.push_back(c);
    }
    if (policy.size() > static_cast<size_t>(kQelPolicyMax)) policy.resize(kQelPolicyMax);
}

// ---- Registry -------------------------------------------------------------

QelViewClass*& QelViewClass::First() {
    static QelViewClass* first = nullptr;
    return first;
}

QelViewClass::QelViewClass(QelErrorHandler* eh) : QelClass(eh) {
    // New classes go to the front, so searches try the newest first. The flush is needed because
    // the new class may open a shorter chain than a cached one.
    next_ = First();
    First() = this;
    FlushPathCache();
}

QelViewClass::~QelViewClass() {
    if (First() == this) {
        First() = next_;
    } else if (QelViewClass* p = prev()) {
        p->next_ = next_;
    }
    // Cached chains name classes: none may outlive this one.
    FlushPathCache();
}

QelViewClass* QelViewClass::prev() const {
    for (QelViewClass* c = First(); c; c = c->next_)
        if (c->next_ == this) return c;
    return nullptr;
}

QelViewClass* QelViewClass::FirstViewClass() { return First(); }

QelViewClass* QelViewClass::FindViewClass(QelErrorHandler*, const char* name) {
    for (QelViewClass* c = First(); c; c = c->next_)
        if (c->hasName(name)) return c;
    return nullptr;
}

int QelViewClass::Startup(QelErrorHandler*, void* db) {
    // A class's result is ignored, so one that fails does not keep the others from starting.
    for (QelViewClass* c = First(); c; c = c->next_) (void)c->startup(db);
    return 1;
}

int QelViewClass::Shutdown(QelErrorHandler*, void* db) {
    for (QelViewClass* c = First(); c; c = c->next_) (void)c->shutdown(db);
    return 1;
}

// Ends because each destructor takes its class off the head of the list.
void QelViewClass::Destruct(QelErrorHandler*) {
    while (QelViewClass* c = First()) delete c;
    FlushPathCache();
}

int QelViewClass::FlushPathCache() {
    cache().clear();
    return 1;
}

long QelViewClass::CacheEntries() { return static_cast<long>(cache().size()); }
long QelViewClass::SearchCount() { return gSearches; }

// ---- Search ---------------------------------------------------------------

void QelViewClass::FindPath(const ViewPathNode& current, const ViewPathNode& target, ViewPath& path,
                            std::vector<ViewPath>& paths) {
    // A path ends at its first match and is not extended further. When the start already matches,
    // the empty path is recorded.
    if (target.matches(current)) {
        paths.push_back(path);
        return;
    }
    for (QelViewClass* c = First(); c; c = c->next_) {
        const char* on = c->getProtocolOn();
        if (!on || current.protocol != on) continue;
        // A class may appear once in a path; this ends the recursion even when classes lead back
        // to an earlier protocol.
        bool used = std::any_of(path.begin(), path.end(),
                                [c](const ViewPathNode& n) { return n.viewClass == c; });
        if (used) continue;
        std::string produced = producedPolicy(c);
        // Policies are only ever added along a path, so a class bringing one the target lacks
        // could not lead to a match.
        if (!qelPolicyCovers(target.policy, produced)) continue;
        // Each branch extends its own copy, leaving path unchanged for the next class in the loop.
        ViewPath copy = path;
        copy.emplace_back(c);
        // The protocol changes to that of the class while the policies add up: from "T/A", a class
        // producing "L/W" leads to "L/A/W".
        ViewPathNode nextState(c->getProtocolPolicyPairs(), current.policy);
        nextState.addPolicies(produced);
        FindPath(nextState, target, copy, paths);
    }
}

std::vector<ViewPath> QelViewClass::FindAllPaths(QelErrorHandler*, const ViewPathNode& target,
                                                 const char* basePairs) {
    std::vector<ViewPath> paths;
    std::string pairs = basePairs ? basePairs : "";
    size_t from = 0;
    // Each line of the base's pairs is a starting point of its own, and the paths from all of them
    // go into one list.
    while (from <= pairs.size()) {
        size_t end = pairs.find('\n', from);
        std::string line = pairs.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty()) {
            ViewPathNode start(line.c_str());
            ViewPath path;
            FindPath(start, target, path, paths);
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return paths;
}

// The result points into paths, so it is valid only as long as that vector is; it is null when
// there are no paths.
const ViewPath* QelViewClass::ShortestPath(const std::vector<ViewPath>& paths) {
    // Paths found later stand earlier in the list: among equally short
    // ones, the one found last wins.
    const ViewPath* best = nullptr;
    size_t bestSize = 2147483647;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->size() < bestSize) {
            best = &*it;
            bestSize = it->size();
        }
    }
    return best;
}

const ViewPath* QelViewClass::FindInCache(const ViewPathNode& target, const char* basePairs) {
    const char* pairs = basePairs ? basePairs : "";
    // Targets are compared with matches, not as text, so a request for "A/C/B" finds a chain
    // stored for "A/B/C".
    for (const CacheEntry& e : cache())
        if (e.pairs == pairs && e.target.matches(target)) return &e.path;
    return nullptr;
}

int QelViewClass::AddToCache(QelErrorHandler*, const ViewPath& path, const ViewPathNode& target,
                             const char* basePairs) {
    try {
        cache().push_front(CacheEntry{basePairs ? basePairs : "", path, target});
        return 1;
    } catch (const std::bad_alloc&) {
        outOfMemory();
        return 0;
    }
}

QelViewableMixin* QelViewClass::BuildStack(QelErrorHandler* eh, QelViewableMixin* base, const ViewPath& path) {
    // This reference is handed up the chain: each new view is expected to take over the one on the
    // view below, as the transducer does. An empty path thus returns the base with one more
    // reference.
    base->link();
    QelViewableMixin* current = base;
    for (const ViewPathNode& node : path) {
        QelViewableMixin* v = node.viewClass->createViewOn(node.protocol.c_str(), node.policy.c_str(), current);
        if (!v) {
            if (eh) eh->internal(kQelMsgViewNotMade, {node.protocol.c_str(), node.policy.c_str()});
            // The failed view has not taken over the reference, so releasing the topmost finished
            // view is what lets go of the chain.
            current->unlink();
            return nullptr;
        }
        current = v;
    }
    return current;
}

QelViewableMixin* QelViewClass::CreateViewOn(QelErrorHandler* eh, const char* protocol, const char* policy,
                                             QelViewableMixin* base) {
    if (!base) return nullptr;
    if (QelViewableMixin* self = base->asProtocol(protocol, policy)) return self;
    try {
        ViewPathNode target(protocol, policy ? policy : "");
        const char* pairs = base->getProtocolPolicyPairs();
        if (const ViewPath* cached = FindInCache(target, pairs)) {
            // Registering a class flushes the cache and destroys the entry that cached points
            // into, so the copy must exist before building starts.
            ViewPath path = *cached;  // building may register classes
            QelViewableMixin* v = BuildStack(eh, base, path);
            if (!v && eh) eh->internal(kQelMsgViewChainNotCached);
            return v;
        }
        ++gSearches;
        std::vector<ViewPath> paths = FindAllPaths(eh, target, pairs);
        const ViewPath* shortest = ShortestPath(paths);
        if (!shortest) {
            if (eh) eh->internal(kQelMsgNoViewChain);
            return nullptr;
        }
        ViewPath path = *shortest;
        QelViewableMixin* v = BuildStack(eh, base, path);
        if (!v && eh) eh->internal(kQelMsgNoViewChain);
        // Stored after building, since a class registered during the build would flush an entry
        // made earlier. A failure to store costs only a new search next time.
        AddToCache(eh, path, target, base->getProtocolPolicyPairs());
        return v;
    } catch (const std::bad_alloc&) {
        outOfMemory();
        return nullptr;
    }
}

QelViewableMixin* QelViewClass::CreateViewStack(QelErrorHandler* eh, const char* protocol, const char* policy,
                                                QelRecordKeys& keys, void* db, long docid) {
    QelViewableMixin* record = QelRecordClass::MakeInstance(eh, keys, db, docid, nullptr);
    if (!record) {
        if (eh) eh->internal(kQelMsgNoRecordClass);
        return nullptr;
    }
    QelViewableMixin* v = CreateViewOn(eh, protocol, policy, record);
    if (!v && eh) eh->internal(kQelMsgNoViewOfKind);
    // Drops the reference from making the record, whether or not a view came about; a finished
    // stack keeps the record through the reference BuildStack took.
    record->unlink();
    return v;
}
