// View classes and the view-stack search.
//
// A view class makes views of one protocol and policy over views of another
// protocol. To serve a request (protocol, policy) over a base view, the
// search walks the registered classes depth first from each pair the base
// serves, never using a class twice in one chain and only adding policy
// components the request asks for, and keeps the shortest chain found. The
// chain is cached per base pair list and request; the cache is flushed
// whenever a record or view class is registered or removed, so classes
// registered later are always considered.
#ifndef QEL_RECORDS_VIEWCLASS_H
#define QEL_RECORDS_VIEWCLASS_H

#include <string>
#include <vector>

#include "recordclass.h"

class QelRecordKeys;
class QelViewClass;

// A state of the search, or one step of a chain.
struct ViewPathNode {
    std::string protocol;  // at most 99 bytes
    std::string policy;    // at most 299 bytes; components joined by "/"
    QelViewClass* viewClass = nullptr;

    ViewPathNode() = default;
    // From a pair line (up to its first line feed, split at its first "/").
    explicit ViewPathNode(const char* pairLine);
    ViewPathNode(const char* pairLine, const std::string& newPolicy);
    // From a class: its produced pair, the class set.
    explicit ViewPathNode(QelViewClass* cls);

    // The components of the policy (see viewclass.cpp).
    std::vector<std::string> components() const;
    // This node as a target against another node.
    bool matches(const ViewPathNode& other) const;
    // Appends each component of q not yet among this policy's.
    void addPolicies(const std::string& q);
};

using ViewPath = std::vector<ViewPathNode>;

// Policy components: the parts between "/", a run of separators counting
// as one; a policy beginning with "/" has an empty first component.
std::vector<std::string> qelPolicyComponents(const std::string& policy);
// Every component of q occurs among the components of p.
bool qelPolicyCovers(const std::string& p, const std::string& q);

class QEL_EXPORT QelViewClass : public QelClass {
public:
    // A view of this class over on, taking over one reference to on; the new
    // view has one reference. Null on failure (the reference to on stays
    // with the caller).
    virtual QelViewableMixin* createViewOn(const char* protocol, const char* policy,
                                           QelViewableMixin* on) = 0;
    // The pair this class's views serve (first line is read).
    virtual const char* getProtocolPolicyPairs() = 0;
    // The protocol of the views it stacks on.
    virtual const char* getProtocolOn() = 0;

    QelViewClass* next() const { return next_; }
    QelViewClass* prev() const;
    static QelViewClass* FirstViewClass();

    // The record made from the keys, then the requested view over it; the
    // record's own reference is given back. Null after 4148 or 4149.
    static QelViewableMixin* CreateViewStack(QelErrorHandler* eh, const char* protocol,
                                             const char* policy, QelRecordKeys& keys, void* db,
                                             long docid);
    // The view of the requested pair over base (base keeps its references;
    // the caller gets one to the result), or null.
    static QelViewableMixin* CreateViewOn(QelErrorHandler* eh, const char* protocol, const char* policy,
                                          QelViewableMixin* base);
    static QelViewClass* FindViewClass(QelErrorHandler* eh, const char* name);
    static int Startup(QelErrorHandler* eh, void* db);
    static int Shutdown(QelErrorHandler* eh, void* db);
    // Deletes every view class, then empties the cache.
    static void Destruct(QelErrorHandler* eh);
    // Empties the view-path cache; 1.
    static int FlushPathCache();
    // Entries in the cache, and searches run (not answered from the cache),
    // for tests and benchmarks.
    static long CacheEntries();
    static long SearchCount();

    // The search steps.
    static std::vector<ViewPath> FindAllPaths(QelErrorHandler* eh, const ViewPathNode& target,
                                              const char* basePairs);
    static const ViewPath* ShortestPath(const std::vector<ViewPath>& paths);
    static const ViewPath* FindInCache(const ViewPathNode& target, const char* basePairs);
    static int AddToCache(QelErrorHandler* eh, const ViewPath& path, const ViewPathNode& target,
                          const char* basePairs);
    static QelViewableMixin* BuildStack(QelErrorHandler* eh, QelViewableMixin* base, const ViewPath& path);

protected:
    explicit QelViewClass(QelErrorHandler* eh);
    ~QelViewClass() override;

private:
    static QelViewClass*& First();
    static void FindPath(const ViewPathNode& current, const ViewPathNode& target, ViewPath& path,
                         std::vector<ViewPath>& paths);
    QelViewClass* next_ = nullptr;
};

#endif
