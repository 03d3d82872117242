#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::gp {

// One node of an expression tree. Children are owned by their parent; whole
// trees are owned through TreePtr, whose deleter releases the nodes without
// recursion so that arbitrarily deep trees are safe.
//
// A tree owns its nodes exclusively, with one exception inside a GpRun: there
// individuals share the subtrees that no operator has changed since they were
// copied, and a shared node is copied before it is changed (see ShareTree).
// Trees handed out of a run own their nodes exclusively again.
struct TBiTreeNode {
    int32_t Data_par = 0;           // operand count: 0 leaf, 1 unary, 2 binary
    std::string Data;               // function name, variable name or constant text
    int32_t level = 0;              // depth at creation, informational
    TBiTreeNode* lChild = nullptr;  // first operand of a binary node
    TBiTreeNode* rChild = nullptr;  // second operand of a binary node, only operand of a unary one

    // Derived data kept by the evolution engine; never part of a tree's identity.
    // `height` and `size` describe the subtree rooted here and are valid only
    // inside a GpRun, which keeps them current.
    int32_t height = 0;
    int32_t size = 0;
    // The subtree's output vector in the run's value cache: the vector's id in
    // the low half, the cache's stamp in the high half (stamp 0: none). One
    // word, which threads that score trees sharing this subtree read and write
    // whole.
    uint64_t cacheTag = 0;
    // Holders of this node besides the first: parent nodes or tree owners.
    // Nonzero only for subtrees shared inside a GpRun.
    uint32_t extraHolders = 0;

    TBiTreeNode() = default;
    TBiTreeNode(int32_t dataPar, std::string data, int32_t lvl)
        : Data_par(dataPar), Data(std::move(data)), level(lvl) {}
    TBiTreeNode(const TBiTreeNode&) = delete;
    TBiTreeNode& operator=(const TBiTreeNode&) = delete;

    // Nodes come and go by the thousand in every generation; each thread keeps
    // a bounded list of released node blocks to hand out again.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

// Releases the lChild subtree, then the rChild subtree, then the node itself.
// A shared node is not released but loses one holder, and what lies below it
// stays as it is.
void FreeTree(TBiTreeNode* root) noexcept;

struct TreeDeleter {
    void operator()(TBiTreeNode* root) const noexcept { FreeTree(root); }
};
using TreePtr = std::unique_ptr<TBiTreeNode, TreeDeleter>;

// Builds a node that owns the given children (either may be null).
TreePtr MakeNode(int32_t dataPar, std::string data, int32_t level, TreePtr lChild = nullptr,
                 TreePtr rChild = nullptr);

// The weighted function list: "+", "-" and "*" appear four times each.
inline constexpr std::array<std::string_view, 28> lfun = {
    "+",   "+",     "+",     "+",    "-",    "-",    "-",     "-",   "*",    "*",
    "*",   "*",     "/",     "sqrt", "exp",  "ln",   "sin",   "cos", "pow2", "pow3",
    "3rt", "exp10", "log10", "max2", "min2", "avg2", "compt", "atan"};

// The terminal list: the nine inputs, then the constant marker.
inline constexpr std::array<std::string_view, 10> terminals = {"x1", "x2", "x3", "x4", "x5",
                                                               "x6", "x7", "x8", "x9", "ci"};
inline constexpr std::string_view kConstantMarker = "ci";

// 2 for binary function names, 1 for unary ones, 0 for anything else.
int ArityOf(std::string_view name) noexcept;

// 0 for a null tree, else 1 + the larger depth of the two children.
int TreeDepth(const TBiTreeNode* root) noexcept;

// Number of nodes of the tree (0 for null).
std::size_t CountNodes(const TBiTreeNode* root) noexcept;

// Deep copy of every node's fields (including the engine's derived data);
// the copy's nodes are not shared.
TreePtr CopyTree(const TBiTreeNode* root);

// Another holder for the same nodes: the tree becomes shared, and releasing
// either holder leaves the other's tree whole. Whoever changes a node of a
// shared tree must first copy the shared nodes from the root down to it
// (UnshareNode), so that the other holders keep the tree they had.
TreePtr ShareTree(TBiTreeNode* root) noexcept;

// An unshared copy of the shared node `node`, which loses one holder to it;
// the copy's children are the node's own, which gain one holder each.
TBiTreeNode* UnshareNode(TBiTreeNode* node);

// Copies every shared node of the tree held by `root`, so that the tree no
// longer shares a node with any other.
void MakeTreeExclusive(TreePtr& root);

// Appends every node in pre-order: node, lChild subtree, rChild subtree.
void ListNodes(TBiTreeNode* root, std::vector<TBiTreeNode*>& list);
void ListNodes(const TBiTreeNode* root, std::vector<const TBiTreeNode*>& list);

// True when both trees agree in Data_par, Data, level and shape.
bool SameTree(const TBiTreeNode* a, const TBiTreeNode* b) noexcept;

// Readable infix text, e.g. "((x1 + 0.5) * sqrt(x9))".
std::string ToInfix(const TBiTreeNode* root);

}  // namespace korvane::gp
