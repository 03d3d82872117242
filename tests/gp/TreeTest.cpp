#include <gtest/gtest.h>

#include <set>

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
}

}  // namespace
}  // namespace korvane::gp
