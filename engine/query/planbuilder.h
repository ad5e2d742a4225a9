// The plan builder: the tokens of one query into a tree of query nodes.
//
// Brackets make groups; every token becomes a plan node; a precedence pass
// inside each group binds operators to their operands from the tightest
// level (22) down to 7, inserting the group's operator between operands that
// stand side by side (at precedence 12 for "and", 16 for proximity, 8 for
// "or"). Each plan node then makes its query node: token leaves and field
// comparisons when the pass asks for them, since the group's stemming mode
// and a comparison's operands are known only then.
#ifndef QEL_ENGINE_QUERY_PLANBUILDER_H
#define QEL_ENGINE_QUERY_PLANBUILDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/querytoken.h"
#include "qel/vekerror.h"

class QelQueryNode;
class QelObjectHolder;
class QelSearchContext;
class QelQueryParser;
class QelQueryDatabase;
class QelQueryOperatorTable;
class QelFieldSet;
class QelPlanState;

// Stemming modes of a group.
enum : int32_t {
    kQelStemInherit = 0,
    kQelStemYes = 8,
    kQelStemNo = 16,
};

// What one plan build works with.
struct QelPlanBuild {
    QelSearchContext* context = nullptr;
    const QelQueryDatabase* database = nullptr;
    int32_t argument = 0;  // 0 for a search; 1 or 2 for per-document hits
    int* wellFormed = nullptr;
    VekMsg* status = nullptr;  // the first failure; the build stops there
    int32_t depth = 0;
    int32_t nodes = 0;
    QelQueryNotes notes;  // parts left out or read as words
};

class QelPlanNode {
public:
    explicit QelPlanNode(QelTokenPtr token) : token_(std::move(token)) {}
    virtual ~QelPlanNode() = default;

    virtual int32_t precedence() const;
    virtual int32_t operatorClass() const;
    // The node's query node (the caller owns it), or null.
    virtual QelQueryNode* makeQueryNode(QelPlanBuild& b, int32_t stemming);
    virtual bool isLeaf() const { return false; }
    virtual bool isOperator() const { return false; }

    QelQueryToken* token() const { return token_.get(); }
    bool built() const { return built_; }
    void setBuilt() { built_ = true; }

protected:
    QelTokenPtr token_;
    bool built_ = false;
};

using QelPlanNodePtr = std::unique_ptr<QelPlanNode>;

// A word, number, stop word or field name.
class QelPlanTokenNode : public QelPlanNode {
public:
    using QelPlanNode::QelPlanNode;
    int32_t precedence() const override { return 0; }
    int32_t operatorClass() const override { return 0; }
    QelQueryNode* makeQueryNode(QelPlanBuild& b, int32_t stemming) override;
    bool isLeaf() const override { return true; }
};

// A token with the query node made for it, or (no token) a node the
// precedence pass built.
class QelPlanStreamNode : public QelPlanNode {
public:
    QelPlanStreamNode(QelTokenPtr token, QelQueryNode* node) : QelPlanNode(std::move(token)), node_(node) {}
    ~QelPlanStreamNode() override;
    int32_t precedence() const override;
    int32_t operatorClass() const override;
    QelQueryNode* makeQueryNode(QelPlanBuild& b, int32_t stemming) override;
    QelQueryNode* node() const { return node_; }

private:
    QelQueryNode* node_;
};

// A field comparison.
class QelPlanGroupNode : public QelPlanNode {
public:
    explicit QelPlanGroupNode(QelTokenPtr token) : QelPlanNode(std::move(token)) {}
    int32_t precedence() const override;
    int32_t operatorClass() const override;
    QelQueryNode* makeQueryNode(QelPlanBuild& b, int32_t stemming) override;
    bool isLeaf() const override { return true; }
    void setLeft(QelPlanNode& operand) { setOperand(operand, true); }
    void setRight(QelPlanNode& operand) { setOperand(operand, false); }

private:
    void setOperand(QelPlanNode& operand, bool left);
    void setBound(bool low, const std::string& text, bool inclusive);
    // The query of a field that differs from the value, and of a field in
    // the range; null on a failure in b.status.
    QelQueryNode* differsQuery(QelPlanBuild& b, QelFieldSet* fields);
    QelQueryNode* rangeQuery(QelPlanBuild& b, QelFieldSet* fields);

    std::string low_, high_;
    std::string shown_;  // the first value as typed (for the client)
    bool lowInclusive_ = true, highInclusive_ = true;
};

// A group.
class QelPlanOperatorNode : public QelPlanNode {
public:
    QelPlanOperatorNode(int32_t kind, int32_t stemming) : QelPlanNode(nullptr), kind_(kind), stemming_(stemming) {}
    int32_t precedence() const override { return 0; }
    int32_t operatorClass() const override { return 0; }
    bool isOperator() const override { return true; }

    // Reads the group's tokens up to its close (or the end).
    void parseGroup(QelPlanBuild& b, QelQueryParser& parser);
    // The precedence pass: this node when it falls back (the caller joins
    // the children with the group's operator), else a new plan node.
    QelPlanNode* build(QelPlanBuild& b);

    int32_t kind() const { return kind_; }
    int32_t stemming() const { return stemming_; }
    std::vector<QelPlanNodePtr>& children() { return children_; }

private:
    void bindAt(QelPlanBuild& b, int32_t level);
    // The steps of bindAt for the child at i, each leaving i at the next
    // child to look at; false when binding stops on a failure in b.status.
    // Joins the child and the next under the group's own operator.
    bool bindPair(QelPlanBuild& b, size_t i, int32_t weight);
    // A postfix operator (or a field restriction) over the child before it.
    void bindPostfix(QelPlanBuild& b, size_t& i);
    // A prefix operator over the child after it.
    bool bindPrefix(QelPlanBuild& b, size_t& i);
    // An infix operator between the children either side of it.
    bool bindInfix(QelPlanBuild& b, size_t& i);
    // A comparison takes the leaves either side of it as its operands.
    void bindComparison(size_t& i);
    // Removes the operators that found no operands (with a note each).
    void dropLoneOperators(QelPlanBuild& b);
    QelQueryNode* take(QelPlanBuild& b, size_t i);

    int32_t kind_;
    int32_t stemming_;
    std::vector<QelPlanNodePtr> children_;
};

// The plan node of one token, or null (the token is dropped); a failure
// goes to b.status.
QelPlanNodePtr makePlanNode(QelTokenPtr token, QelPlanBuild& b);
// True when the token opens a group; its kind and stemming mode.
bool openGroupKind(const QelQueryToken& token, int32_t* kind, int32_t* stemming, int32_t enclosingKind,
                   int32_t enclosingStemming);
// The query node of a group's operator kind.
QelQueryNode* makeOperatorNode(int32_t kind, QelSearchContext* context);

// The root query node before rewriting, or null.
QelQueryNode* buildPlan(QelPlanBuild& b, QelQueryParser& parser);

// Plans a search: the root node in a holder, or null when the query gives
// no plan (nothing to search, or a failure in *status). A negative hit limit
// means the context's limit; 0 no rewrite and no limit. rewritten receives
// the query text after its substitutions. What the query left out or read
// as words (an operator without operands or without its number, a field
// name that names no field) is reported as warnings when the plan is made,
// so the client learns why a part of its query had no effect.
QelObjectHolder* buildSearchPlan(const std::string& query, std::string* rewritten, QelSearchContext* context,
                                 const QelQueryDatabase& database, const QelQueryOperatorTable& table,
                                 int* wellFormed, VekMsg** status, int32_t hitLimit);

// Plans a query for the hits inside one document (highlighting): the
// parse in per-document mode (2 with keepStopWords: stop words are searched
// like words, else 1), a budget of 2000000 hits, and the tree expanded into
// its per-document form over plan, which the caller keeps and feeds with
// the document's words. The root (the caller's), or null: no plan, or a
// failure in *status. The search of the query has told the client what it
// left out; this build says nothing of it again.
QelQueryNode* buildDocHitsPlan(const std::string& query, QelSearchContext* context, const QelQueryDatabase& database,
                               const QelQueryOperatorTable& table, int* wellFormed, bool keepStopWords,
                               QelPlanState* plan, VekMsg** status);

#endif
