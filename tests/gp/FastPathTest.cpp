#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "ReferenceWalker.h"
#include "TestTrees.h"
#include "gp/GpRun.h"
#include "gp/ValueCache.h"

namespace korvane::gp {
namespace {

#ifdef KORVANE_SANITIZED
constexpr int kTrees = 800;
#else
constexpr int kTrees = 3000;
#endif

// Random trees, some with leaves and names that cannot be evaluated, so that
// failures of every kind turn up next to ordinary values.
std::vector<TreePtr> RandomTrees(const SampleSet& samples, int count, uint64_t seed) {
    GpParams params;
    params.createDepth = 8;
    GpRun run(params, samples, GpRunOptions{.seed = seed});
    GpRandom rng(seed);
    static const char* oddLeaves[] = {"abc", "x10", "x30", "1E999", "0", "-0", "1E-320", "1.7E308", "-1E200"};
    std::vector<TreePtr> trees;
    for (int i = 0; i < count; ++i) {
        TreePtr t = run.GrowTree(0);
        std::vector<TBiTreeNode*> nodes;
        ListNodes(t.get(), nodes);
        for (TBiTreeNode* n : nodes) {
            if (rng.Below(40) != 0) continue;
            if (n->Data_par == 0)
                n->Data = oddLeaves[rng.Below(std::size(oddLeaves))];
            else
                n->Data = "unknown";
        }
        trees.push_back(std::move(t));
    }
    return trees;
}

void ExpectSameAsReference(const TBiTreeNode* tree, const SampleSet& samples,
                           const std::vector<double>& values, const std::vector<unsigned char>& failed) {
    InputVars vars{};
    for (std::size_t s = 0; s < samples.size(); ++s) {
        std::copy(samples[s].x.begin(), samples[s].x.end(), vars.begin());
        double expected = 0;
        const bool ok = reference::WalkCaught(tree, vars, expected);
        ASSERT_EQ(!ok, failed[s] != 0) << "sample " << s << " of " << ToInfix(tree);
        if (ok) {
            ASSERT_EQ(std::bit_cast<uint64_t>(expected), std::bit_cast<uint64_t>(values[s]))
                << "sample " << s << " of " << ToInfix(tree) << ": " << expected << " vs " << values[s];
        }
    }
}

TEST(FastPath, MatchesReferenceOnRandomTrees) {
    const SampleSet samples = testing::RealSamples();
    std::vector<TreePtr> trees = RandomTrees(samples, kTrees, 42);
    std::size_t failures = 0;
    // A roomy cache and one so small that most vectors are computed, used and dropped.
    for (std::size_t bytes : {std::size_t{64} << 20, std::size_t{1} << 16}) {
        ValueCache cache(samples, bytes);
        std::vector<double> values;
        std::vector<unsigned char> failed;
        for (const TreePtr& t : trees) {
            cache.EvaluateAll(t.get(), values, failed);
            ExpectSameAsReference(t.get(), samples, values, failed);
            for (unsigned char f : failed) failures += f;
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(failures, 0u) << "the trees should fail on some samples";
}

TEST(FastPath, StoredConstantsBeyondTheDoubleRangeReadLikeTheWalkerReadsThem) {
    // A stored model may hold any constant text: one too small for a double reads as 0, one too
    // large fails, through the cache as through the walkers.
    const SampleSet samples = testing::RealSamples();
    for (const char* constant : {"1E-400", "-1E-400", "1E400", "4.9E-324"}) {
        const TreePtr tree = testing::Bin("+", testing::Leaf("x1"), testing::Leaf(constant));
        ValueCache cache(samples, std::size_t{1} << 20);
        std::vector<double> values;
        std::vector<unsigned char> failed;
        cache.EvaluateAll(tree.get(), values, failed);
        ExpectSameAsReference(tree.get(), samples, values, failed);
        EXPECT_EQ(failed[0] != 0, std::string(constant) == "1E400") << constant;
    }
}

TEST(FastPath, PlainEvaluatorMatchesReference) {
    const SampleSet samples = testing::RealSamples();
    for (const TreePtr& t : RandomTrees(samples, kTrees / 3, 7)) {
        std::vector<double> values(samples.size());
        std::vector<unsigned char> failed(samples.size());
        InputVars vars{};
        for (std::size_t s = 0; s < samples.size(); ++s) {
            std::copy(samples[s].x.begin(), samples[s].x.end(), vars.begin());
            failed[s] = TryEvaluateTree(t.get(), vars, values[s]) ? 0 : 1;
        }
        ExpectSameAsReference(t.get(), samples, values, failed);
        if (HasFatalFailure()) return;
    }
}

TEST(FastPath, ScoresMatchReferenceScores) {
    // Scoring through the store, with a second thread sharing the work, gives
    // each tree the scores of its plain outputs; a second pass takes them from
    // the cache and must agree as well.
    const SampleSet samples = testing::RealSamples();
    std::vector<TreePtr> trees = RandomTrees(samples, 300, 3);
    ValueCache cache(samples, std::size_t{8} << 20, 2);
    InputVars vars{};
    for (const TreePtr& t : trees) {
        const Scores first = cache.ScoreTree(t.get());
        const Scores second = cache.ScoreTree(t.get());
        std::vector<double> out(samples.size());
        std::vector<unsigned char> failed(samples.size());
        for (std::size_t s = 0; s < samples.size(); ++s) {
            std::copy(samples[s].x.begin(), samples[s].x.end(), vars.begin());
            failed[s] = reference::WalkCaught(t.get(), vars, out[s]) ? 0 : 1;
            if (failed[s]) out[s] = 0;
        }
        const Scores expected = ScoreOutputs(out.data(), failed.data(), samples);
        for (const Scores* got : {&first, &second}) {
            EXPECT_EQ(got->fitness, expected.fitness) << ToInfix(t.get());
            EXPECT_EQ(got->trendAccuracy, expected.trendAccuracy);
            EXPECT_EQ(got->priceAccuracy, expected.priceAccuracy);
        }
    }
}

Scores ReferenceScores(const TBiTreeNode* tree, const SampleSet& samples) {
    std::vector<double> out(samples.size());
    std::vector<unsigned char> failed(samples.size());
    InputVars vars{};
    for (std::size_t s = 0; s < samples.size(); ++s) {
        std::copy(samples[s].x.begin(), samples[s].x.end(), vars.begin());
        failed[s] = reference::WalkCaught(tree, vars, out[s]) ? 0 : 1;
        if (failed[s]) out[s] = 0;
    }
    return ScoreOutputs(out.data(), failed.data(), samples);
}

// Trees that consist of vectors no other node has: a variable, then five
// steps that each add or multiply a constant of their own.
std::vector<TreePtr> ChainTrees(int count) {
    std::vector<TreePtr> trees;
    for (int k = 0; k < count; ++k) {
        std::string variable = "x";
        variable += std::to_string(k % 9 + 1);
        TreePtr t = testing::Leaf(variable);
        for (int step = 0; step < 5; ++step) {
            const double c = 1.0 + 0.001 * k + 0.37 * step;
            t = testing::Bin(step % 2 ? "*" : "+", std::move(t), testing::Leaf(FormatConstant(c)));
        }
        trees.push_back(std::move(t));
    }
    return trees;
}

TEST(FastPath, CompactionKeepsEveryTreeExact) {
    // The smallest store, filled by scoring the same trees again and again
    // (their nodes learn the ids of what was stored). Compaction then keeps
    // what the live trees name or, when they name most of the store, empties
    // it. Either way every tree, live or not, must score and evaluate exactly
    // as before: the live ones through their renamed ids.
    const SampleSet samples = testing::RealSamples();
    struct Case {
        const char* why;
        std::vector<TreePtr> trees;
        std::size_t liveTrees;
        bool emptied;
    };
    std::vector<Case> cases;
    {
        // The smallest first: they are stored first and name a small part of the store.
        std::vector<TreePtr> trees = RandomTrees(samples, 60, 11);
        std::sort(trees.begin(), trees.end(), [](const TreePtr& a, const TreePtr& b) {
            return CountNodes(a.get()) < CountNodes(b.get());
        });
        cases.push_back({"random trees, three small ones live: compacted", std::move(trees), 3, false});
    }
    cases.push_back({"chains, three live: compacted", ChainTrees(60), 3, false});
    cases.push_back({"chains, all live: emptied", ChainTrees(60), 60, true});

    for (const Case& c : cases) {
        std::vector<TBiTreeNode*> roots;
        std::vector<Scores> expected;
        for (const TreePtr& t : c.trees) {
            roots.push_back(t.get());
            expected.push_back(ReferenceScores(t.get(), samples));
        }
        for (int threads : {1, 2}) {
            SCOPED_TRACE(std::string(c.why) + ", threads " + std::to_string(threads));
            ValueCache cache(samples, std::size_t{1} << 16, threads);
            std::vector<Scores> scores(roots.size());
            // Until the store takes in no more: with two threads each has half the room.
            for (std::size_t stored = SIZE_MAX; cache.StoredVectors() != stored;) {
                stored = cache.StoredVectors();
                cache.ScoreTrees(roots, scores);
            }
            const std::size_t before = cache.StoredVectors();
            cache.MaybeCompact(std::vector<TBiTreeNode*>(roots.begin(), roots.begin() + c.liveTrees));
            const std::size_t after = cache.StoredVectors();
            if (c.emptied) {
                EXPECT_EQ(after, 0u);
            } else {
                EXPECT_GT(after, 0u);
                EXPECT_LT(after, before);
            }
            // The first pass stores vectors anew, the second reads them.
            for (int pass = 0; pass < 2; ++pass) {
                cache.ScoreTrees(roots, scores);
                for (std::size_t i = 0; i < roots.size(); ++i) {
                    EXPECT_EQ(scores[i].fitness, expected[i].fitness)
                        << "pass " << pass << ": " << ToInfix(roots[i]);
                    EXPECT_EQ(scores[i].trendAccuracy, expected[i].trendAccuracy);
                    EXPECT_EQ(scores[i].priceAccuracy, expected[i].priceAccuracy);
                }
            }
            std::vector<double> values;
            std::vector<unsigned char> failed;
            for (TBiTreeNode* root : roots) {
                cache.EvaluateAll(root, values, failed);
                ExpectSameAsReference(root, samples, values, failed);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::gp
