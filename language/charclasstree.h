// The character-class tree: word-unit rules (sequences of class names, a
// "*" element repeating the class before it) compiled into a graph that a
// scanner walks one character class at a time.
//
// Each rule first becomes a chain of nodes from the root, ended by a node of
// class 1 (the rule terminator). processRules then merges the chains:
// siblings of one class are joined, every rule end points at one shared
// terminator, a class that follows itself becomes a loop, a rule that ends
// in a class that also starts a rule continues into it, and the children of
// every node are sorted (user classes 4-255 ascending, then 2, 3, 0, 1).
//
// Nodes are shared by several parents and the graph has cycles, so every
// pass keeps a count of the passes inside a node and does not enter a node
// that is already on its path. All nodes belong to the tree's pool and are
// destroyed with the tree; a node never destroys its subnodes.
#ifndef QEL_LANGUAGE_CHARCLASSTREE_H
#define QEL_LANGUAGE_CHARCLASSTREE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/schemaelt.h"

class VekMsg;

class QelCharClassNode {
public:
    explicit QelCharClassNode(unsigned char charClass = 1);
    // The copy refers to the same subnode objects (no node is copied).
    QelCharClassNode(const QelCharClassNode& other);
    QelCharClassNode& operator=(const QelCharClassNode& other);

    static const char* className() { return "QelCharClassNode"; }

    unsigned char charClass() const { return class_; }
    std::size_t subnodeCount() const { return subnodes_.size(); }
    unsigned char subnodeKey(std::size_t i) const { return keys_[i]; }
    QelCharClassNode* operator[](std::size_t i) const { return subnodes_[i]; }
    uint32_t recursions() const { return recursions_; }
    int32_t usage() const { return usage_; }
    int isRuleTerminator() const { return class_ == 1; }
    int hasRuleTerminator() const { return hasTerminator_; }

    // The first subnode of the class, or null.
    QelCharClassNode* shallowFind(unsigned char c) const;
    QelCharClassNode* shallowFind(const QelCharClassNode& n) const { return shallowFind(n.class_); }
    // 1 for a node inside a pass or without subnodes, else 1 plus the sizes
    // of the subnodes (a shared node counts once per path).
    unsigned long vagueSize();

protected:
    friend class QelCharClassTree;
    virtual ~QelCharClassNode() = default;

    void insert(QelCharClassNode& n);
    QelCharClassNode* shallowFindReference(const QelCharClassNode& n) const;
    unsigned long concatenateSubnodes(QelCharClassNode& other, int withTerminators);
    void swapAt(std::size_t i, std::size_t j);
    QelCharClassNode* removeAt(std::size_t i);
    void removeAll();

    unsigned long sortChildren();
    void clearUsage();
    unsigned long consolidateSibs();
    unsigned long consolidateRecursiveClasses();
    unsigned long resolveRuleContinuations(QelCharClassNode& root);
    unsigned long removeUnreachables(QelCharClassNode& root);
    unsigned long unifyTerminators(QelCharClassNode& terminator);

private:
    void recomputeTerminator();

    int32_t usage_ = 0;
    QelCharClassNode* nextInPool_ = nullptr;
    unsigned char class_;
    uint32_t recursions_ = 0;
    std::vector<unsigned char> keys_;
    std::vector<QelCharClassNode*> subnodes_;
    int32_t hasTerminator_ = 0;
};

class QelCharClassTree : public QelCharClassNode {
public:
    QelCharClassTree();
    ~QelCharClassTree() override;
    QelCharClassTree(const QelCharClassTree&) = delete;
    QelCharClassTree& operator=(const QelCharClassTree&) = delete;

    static const char* className() { return "QelCharClassTree"; }

    // Adds one rule (a list of class-name strings) as a chain from the root;
    // dictionary maps class names to codes. 0x540D4 for a leading "*",
    // 0x5400F for an unknown name, 0x5409C for a code outside 0-255, 0x54004
    // or 0x40020 when a node cannot be made. The chain built so far stays
    // and is terminated.
    [[nodiscard]] VekMsg* putRule(const QelSchemaElt& rule, const QelSchemaElt& dictionary);
    // Compiles every rule put so far; once. Always null.
    [[nodiscard]] VekMsg* processRules();

    // A new pool node of the class; null when it cannot be allocated.
    QelCharClassNode* newNode(unsigned char c);
    void deleteNodePool();
    unsigned long vagueSize();

private:
    unsigned long resolveRuleContinuations();
    unsigned long removeUnreachables();
    unsigned long consolidateRecursiveClasses();
    unsigned long unifyTerminators();

    QelCharClassNode* pool_ = nullptr;
};

#endif
