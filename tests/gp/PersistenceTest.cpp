/*
 * Tests the flat, line-based form of a tree. FlattenTree writes five parallel string lists in
 * pre-order: operand counts, texts, levels, and first and second child indices. ListToText and
 * TextToList turn each list into CRLF-separated text and back, and BuildTree rebuilds a tree from
 * the lists, throwing ModelFormatError for lists that describe no tree. Round trips are checked by
 * structure with SameTree, and by evaluating both trees on real samples to the bit.
 */
#include <gtest/gtest.h>

#include "TestTrees.h"
#include "gp/Evaluate.h"
#include "gp/GpRun.h"
#include "gp/ModelPersistence.h"

namespace korvane::gp {
namespace {

using testing::Bin;
using testing::Leaf;
using testing::Un;

using Lines = std::vector<std::string>;

TEST(Persistence, FlattensInPreOrder) {
    // "*"("+"("x1", 0.5), "sqrt"("x9")), levels as a generated tree has them.
    TreePtr t = Bin("*", Bin("+", Leaf("x1"), Leaf("0.5")), Un("sqrt", Leaf("x9")));
    // Levels are set by hand to each node's depth; the level list copies them.
    t->lChild->level = 1;
    t->lChild->lChild->level = 2;
    t->lChild->rChild->level = 2;
    t->rChild->level = 1;
    t->rChild->rChild->level = 2;
    const FlatTree f = FlattenTree(t.get());
    EXPECT_EQ(f.dataPar, (Lines{"2", "2", "0", "0", "1", "0"}));
    EXPECT_EQ(f.data, (Lines{"*", "+", "x1", "0.5", "sqrt", "x9"}));
    EXPECT_EQ(f.level, (Lines{"0", "1", "2", "2", "1", "2"}));
    // Nodes are numbered in pre-order, and -1 marks no child. The unary sqrt at index 4 keeps its
    // operand in rChild (5), so its lChild is -1.
    EXPECT_EQ(f.lChild, (Lines{"1", "2", "-1", "-1", "-1", "-1"}));
    EXPECT_EQ(f.rChild, (Lines{"4", "3", "-1", "-1", "5", "-1"}));
    // Every entry ends in CRLF, the last one included.
    EXPECT_EQ(ListToText(f.lChild), "1\r\n2\r\n-1\r\n-1\r\n-1\r\n-1\r\n");

    const FlatTree single = FlattenTree(Leaf("x3").get());
    // A single leaf flattens to one node with no children.
    EXPECT_EQ(single.dataPar, Lines{"0"});
    EXPECT_EQ(single.lChild, Lines{"-1"});
    EXPECT_EQ(single.rChild, Lines{"-1"});
}

TEST(Persistence, TextSplitsOnAnyLineBreak) {
    // CRLF, a lone CR and a lone LF each end a line, and a last line with no break is kept.
    EXPECT_EQ(TextToList("1\r\n2\r3\n4"), (Lines{"1", "2", "3", "4"}));
    // An empty line inside the text is kept, but a final line break adds no empty line.
    EXPECT_EQ(TextToList("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(TextToList(""), Lines{});
    EXPECT_EQ(TextToList(ListToText({"x1", "-0.5"})), (Lines{"x1", "-0.5"}));
}

TEST(Persistence, RoundTripKeepsEveryFieldAndEveryOutput) {
    const SampleSet samples = testing::RealSamples();
    GpParams params;
    params.createDepth = 8;
    // A fixed seed makes the 200 grown trees the same on every run.
    GpRun run(params, samples, GpRunOptions{.seed = 11});
    for (int i = 0; i < 200; ++i) {
        const TreePtr t = run.GrowTree(0);
        const FlatTree f = FlattenTree(t.get());
        // Through the blob text and back, as the database stores it.
        const FlatTree stored{TextToList(ListToText(f.dataPar)), TextToList(ListToText(f.data)),
                              TextToList(ListToText(f.level)), TextToList(ListToText(f.lChild)),
                              TextToList(ListToText(f.rChild))};
        const TreePtr back = BuildTree(stored);
        ASSERT_TRUE(SameTree(t.get(), back.get())) << ToInfix(t.get());
        for (const std::string& line : f.data)
            for (char c : line) ASSERT_TRUE(c > 0 && c < 127) << "non-ASCII text";
        InputVars vars{};
        for (const Sample& s : samples) {
            // Each sample's inputs fill the front of vars; the rest stay 0.
            std::copy(s.x.begin(), s.x.end(), vars.begin());
            double a = 0, b = 0;
            const bool okA = TryEvaluateTree(t.get(), vars, a);
            const bool okB = TryEvaluateTree(back.get(), vars, b);
            // Both trees must fail on the same samples, and agree to the bit wherever they
            // succeed.
            ASSERT_EQ(okA, okB);
            if (okA) {
                ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b));
            }
        }
    }
}

TEST(Persistence, DeepChainRoundTrips) {
    TreePtr chain = Leaf("x1");
    // A chain 200,000 nodes deep: flattening, building and comparing must all handle that depth.
    for (int i = 0; i < 200'000; ++i) chain = Un("compt", std::move(chain));
    const TreePtr back = BuildTree(FlattenTree(chain.get()));
    EXPECT_TRUE(SameTree(chain.get(), back.get()));
}

TEST(Persistence, RejectsListsThatAreNoTree) {
    // Base: "+"(x1, x2).
    const FlatTree good{
        {"2", "0", "0"}, {"+", "x1", "x2"}, {"0", "1", "1"}, {"1", "-1", "-1"}, {"2", "-1", "-1"}};
    ASSERT_NO_THROW(BuildTree(good));

    struct Case {
        const char* why;
        FlatTree lists;
        const char* mentions;
    };
    // Copies the valid lists and applies one change, so each case breaks exactly one thing.
    auto with = [&](auto change) {
        FlatTree f = good;
        change(f);
        return f;
    };
    // Each case names a fragment the error text must contain: either a word tied to the cause, or
    // the list that held the bad line (Data1 to Data5 for operand counts, texts, levels, first
    // children and second children).
    const Case cases[] = {
        {"child index past the end", with([](FlatTree& f) { f.rChild[0] = "3"; }), "超出"},
        {"negative child of a binary node", with([](FlatTree& f) { f.lChild[0] = "-1"; }), "超出"},
        {"cycle back to the root", with([](FlatTree& f) { f.rChild[0] = "0"; }), "不止一次"},
        {"two parents share a child", with([](FlatTree& f) { f.rChild[0] = "1"; }), "不止一次"},
        {"operand count out of range", with([](FlatTree& f) { f.dataPar[1] = "3"; }), "操作数"},
        {"non-integer operand count", with([](FlatTree& f) { f.dataPar[2] = "two"; }), "Data1"},
        {"non-integer level", with([](FlatTree& f) { f.level[1] = "1.5"; }), "Data3"},
        {"non-integer child, even unreachable", with([](FlatTree& f) { f.lChild[2] = "x"; }), "Data4"},
        {"empty line", with([](FlatTree& f) { f.rChild[1] = ""; }), "Data5"},
        {"too few operand counts", with([](FlatTree& f) { f.dataPar.pop_back(); }), "Data1"},
        {"too few texts", with([](FlatTree& f) { f.data.pop_back(); }), "Data2"},
        {"too few first children", with([](FlatTree& f) { f.lChild.pop_back(); }), "Data4"},
        {"no nodes at all", FlatTree{}, "为空"},
    };
    for (const Case& c : cases) {
        try {
            BuildTree(c.lists);
            // Reached only if BuildTree returned without throwing.
            ADD_FAILURE() << c.why << ": accepted";
        } catch (const ModelFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.why << ": " << e.what();
        }
    }

    // A unary node's first-child line is ignored; lines past node 0's tree too.
    FlatTree unary{
        {"1", "0", "7"}, {"sqrt", "x1", "junk"}, {"0", "1", "0"}, {"2", "-1", "-1"}, {"1", "-1", "-1"}};
    const TreePtr u = BuildTree(unary);
    EXPECT_EQ(ToInfix(u.get()), "sqrt(x1)");
}

}  // namespace
}  // namespace korvane::gp
