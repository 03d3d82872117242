#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "TestTrees.h"
#include "gp/Evaluate.h"

namespace korvane::gp {
namespace {

using testing::Bin;
using testing::Leaf;
using testing::Un;

TEST(Tree, ArityOfEveryName) {
    for (const char* name : {"+", "-", "*", "/", "max2", "min2", "avg2"}) EXPECT_EQ(ArityOf(name), 2) << name;
    for (const char* name :
         {"sqrt", "exp", "ln", "pow2", "pow3", "3rt", "sin", "cos", "atan", "exp10", "log10", "compt"})
        EXPECT_EQ(ArityOf(name), 1) << name;
    for (const char* name : {"x1", "x9", "ci", "0.5", "", "SQRT", "Max2", "+ "})
        EXPECT_EQ(ArityOf(name), 0) << name;
    // Every entry of the function list is a function; every terminal a leaf.
    for (auto f : lfun) EXPECT_GT(ArityOf(f), 0) << f;
    for (auto t : terminals) EXPECT_EQ(ArityOf(t), 0) << t;
    EXPECT_EQ(std::count(lfun.begin(), lfun.end(), "+"), 4);
    EXPECT_EQ(std::count(lfun.begin(), lfun.end(), "-"), 4);
    EXPECT_EQ(std::count(lfun.begin(), lfun.end(), "*"), 4);
}

TEST(Tree, DepthAndListing) {
    EXPECT_EQ(TreeDepth(nullptr), 0);
    EXPECT_EQ(TreeDepth(Leaf("x1").get()), 1);
    EXPECT_EQ(TreeDepth(Un("sqrt", Leaf("x1")).get()), 2);
    const TreePtr t = Bin("+", Leaf("x1"), Un("sqrt", Leaf("x2")));
    EXPECT_EQ(TreeDepth(t.get()), 3);

    std::vector<TBiTreeNode*> list;
    ListNodes(t.get(), list);
    std::vector<std::string> names;
    for (auto* n : list) names.push_back(n->Data);
    EXPECT_EQ(names, (std::vector<std::string>{"+", "x1", "sqrt", "x2"}));
    EXPECT_EQ(CountNodes(t.get()), 4u);
    EXPECT_EQ(ToInfix(t.get()), "(x1 + sqrt(x2))");
    EXPECT_EQ(ToInfix(Bin("max2", Leaf("x1"), Leaf("-2")).get()), "max2(x1, -2)");
}

TEST(Tree, CopyIsDeepAndIndependent) {
    TreePtr t = Bin("*", Bin("+", Leaf("x1"), Leaf("0.5")), Un("sqrt", Leaf("x9")));
    t->lChild->level = 7;
    TreePtr c = CopyTree(t.get());
    EXPECT_TRUE(SameTree(t.get(), c.get()));
    std::vector<TBiTreeNode*> a, b;
    ListNodes(t.get(), a);
    ListNodes(c.get(), b);
    std::set<TBiTreeNode*> all(a.begin(), a.end());
    for (auto* n : b) EXPECT_FALSE(all.count(n)) << "copy shares a node";
    c->lChild->Data = "-";
    EXPECT_EQ(t->lChild->Data, "+");
    EXPECT_FALSE(SameTree(t.get(), c.get()));
    EXPECT_EQ(CopyTree(nullptr), nullptr);
}

// Holders of one shared tree let go in turn; the others keep the tree whole
// (a node released too early shows under the address sanitizer, one never
// released under its leak check).
TEST(Tree, ASharedTreeStaysWholeUntilItsLastHolderLetsGo) {
    TreePtr first = Bin("*", Bin("+", Leaf("x1"), Leaf("0.5")), Un("sqrt", Leaf("x9")));
    const TreePtr expected = CopyTree(first.get());
    TreePtr second = ShareTree(first.get());
    TreePtr third = ShareTree(second.get());
    EXPECT_EQ(first.get(), third.get());
    EXPECT_EQ(first->extraHolders, 2u);
    first.reset();
    EXPECT_TRUE(SameTree(second.get(), expected.get()));
    second.reset();
    EXPECT_TRUE(SameTree(third.get(), expected.get()));
    EXPECT_EQ(third->extraHolders, 0u);
    EXPECT_EQ(ShareTree(nullptr), nullptr);
}

// Before a node of a shared tree changes, the nodes from the root down to it
// are copied; everything else stays shared, and the other holder keeps its tree.
TEST(Tree, ChangingASharedTreeCopiesOnlyThePathToTheChange) {
    TreePtr a = Bin("*", Bin("+", Leaf("x1"), Leaf("0.5")), Un("sqrt", Leaf("x9")));
    const TreePtr expected = CopyTree(a.get());
    TreePtr b = ShareTree(a.get());
    TBiTreeNode* root = UnshareNode(b.get());
    (void)b.release();
    b.reset(root);
    root->lChild = UnshareNode(root->lChild);
    root->lChild->Data = "-";

    EXPECT_TRUE(SameTree(a.get(), expected.get())) << ToInfix(a.get());
    EXPECT_EQ(ToInfix(b.get()), "((x1 - 0.5) * sqrt(x9))");
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->lChild, b->lChild);
    EXPECT_EQ(a->rChild, b->rChild);
    EXPECT_EQ(a->lChild->lChild, b->lChild->lChild);
    EXPECT_EQ(a->rChild->extraHolders, 1u);
    EXPECT_EQ(a->lChild->lChild->extraHolders, 1u);
    EXPECT_EQ(a->extraHolders + a->lChild->extraHolders + b->extraHolders + b->lChild->extraHolders, 0u);

    // Releasing the changed tree releases its own nodes and lets go of the rest.
    b.reset();
    EXPECT_TRUE(SameTree(a.get(), expected.get()));
    EXPECT_EQ(a->rChild->extraHolders, 0u);
    EXPECT_EQ(a->lChild->lChild->extraHolders, 0u);
    EXPECT_EQ(a->lChild->rChild->extraHolders, 0u);
}

TEST(Tree, AnExclusiveTreeSharesNoNodeWithAnyOther) {
    TreePtr a = Bin("*", Bin("+", Leaf("x1"), Leaf("0.5")), Un("sqrt", Leaf("x9")));
    TreePtr b = ShareTree(a.get());
    TreePtr c = Bin("-", ShareTree(a->lChild), Leaf("x2"));  // a's left subtree hangs in c too
    auto nodesOf = [](const TreePtr& t) {
        std::vector<TBiTreeNode*> list;
        ListNodes(t.get(), list);
        return list;
    };
    auto holders = [&](const TreePtr& t) {
        unsigned sum = 0;
        for (TBiTreeNode* n : nodesOf(t)) sum += n->extraHolders;
        return sum;
    };

    MakeTreeExclusive(b);
    EXPECT_TRUE(SameTree(a.get(), b.get()));
    EXPECT_EQ(holders(b), 0u);
    std::set<TBiTreeNode*> others;
    for (const TreePtr* t : {&a, &c})
        for (TBiTreeNode* n : nodesOf(*t)) others.insert(n);
    for (TBiTreeNode* n : nodesOf(b)) EXPECT_FALSE(others.count(n)) << n->Data;
    EXPECT_EQ(a->lChild, c->lChild) << "only the tree made exclusive changes";

    MakeTreeExclusive(c);
    EXPECT_EQ(ToInfix(c.get()), "((x1 + 0.5) - x2)");
    EXPECT_NE(a->lChild, c->lChild);
    EXPECT_EQ(holders(a) + holders(c), 0u);
    TreePtr none;
    MakeTreeExclusive(none);
    EXPECT_EQ(none, nullptr);
}

TEST(Tree, DeepChainsNeedNoRecursion) {
    // A million-node chain is far deeper than any call stack could recurse.
    constexpr int kDepth = 1'000'000;
    TreePtr chain = Leaf("0.25");
    for (int i = 0; i < kDepth; ++i) chain = Un("compt", std::move(chain));
    EXPECT_EQ(TreeDepth(chain.get()), kDepth + 1);
    EXPECT_EQ(CountNodes(chain.get()), static_cast<std::size_t>(kDepth + 1));
    TreePtr copy = CopyTree(chain.get());
    EXPECT_TRUE(SameTree(chain.get(), copy.get()));
    // An even number of 1 - v steps gives the leaf back.
    EXPECT_EQ(EvaluateTree(copy.get(), InputVars{}), 0.25);
    EXPECT_FALSE(ToInfix(copy.get()).empty());

    // Releasing a chain whose lower half another holder shares stops there.
    TBiTreeNode* middle = chain.get();
    for (int i = 0; i < kDepth / 2; ++i) middle = middle->rChild;
    TreePtr lower = ShareTree(middle);
    chain.reset();
    EXPECT_EQ(CountNodes(lower.get()), static_cast<std::size_t>(kDepth / 2 + 1));
    EXPECT_EQ(lower->extraHolders, 0u);
}

}  // namespace
}  // namespace korvane::gp
