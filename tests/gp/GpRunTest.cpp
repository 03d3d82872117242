/*
 * Checks that the GP engine produces the same results every time and keeps its rules, by running
 * GpRun under paired options and comparing what it leaves behind. Each pairing changes one thing
 * and expects an identical run: the fast evaluation path against the reference walker, or one
 * thread against two. Reading the engine is refused while Run is in progress, so most tests re-run
 * the same seed up to a chosen generation and inspect that finished run. Further tests cover
 * elitism, tournament selection, tree growth, stopping, report cadence, size limits, parameter
 * validation and the debug guard against reading during a run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "ReferenceWalker.h"
#include "TestTrees.h"
#include "common/Invariant.h"
#include "gp/GpRun.h"

namespace korvane::gp {
namespace {

#ifdef KORVANE_SANITIZED
// Sanitized builds use fewer generations per run; every test built on Small() scales with this.
constexpr int kGenerations = 25;
#else
constexpr int kGenerations = 80;
#endif

// Default parameters, with only the generation count changed; the default count is kGenerations.
GpParams Small(int generations = kGenerations) {
    GpParams p;
    p.generations = generations;
    return p;
}

// Doubles are compared with exact equality, with no tolerance, so any difference in evaluation
// order or rounding between the two runs fails. NodeEvaluations is compared too, so both runs must
// also count the same amount of evaluation work.
void ExpectSameRun(const GpRun& a, const GpRun& b, const std::string& why) {
    EXPECT_EQ(a.Generation(), b.Generation()) << why;
    EXPECT_TRUE(SameTree(a.BestSoFar().tree.get(), b.BestSoFar().tree.get()))
        << why << "\n"
        << ToInfix(a.BestSoFar().tree.get()) << "\n"
        << ToInfix(b.BestSoFar().tree.get());
    EXPECT_EQ(a.BestSoFar().scores.fitness, b.BestSoFar().scores.fitness) << why;
    EXPECT_EQ(a.BestSoFar().scores.trendAccuracy, b.BestSoFar().scores.trendAccuracy) << why;
    EXPECT_EQ(a.BestSoFar().scores.priceAccuracy, b.BestSoFar().scores.priceAccuracy) << why;
    // The size is asserted first so that the loop below can index both populations.
    ASSERT_EQ(a.Population().size(), b.Population().size()) << why;
    for (std::size_t i = 0; i < a.Population().size(); ++i) {
        EXPECT_EQ(a.Population()[i].scores.fitness, b.Population()[i].scores.fitness) << why << " #" << i;
        EXPECT_TRUE(SameTree(a.Population()[i].tree.get(), b.Population()[i].tree.get())) << why << " #" << i;
    }
    EXPECT_EQ(a.NodeEvaluations(), b.NodeEvaluations()) << why;
}

// Both runs in each case use the same seed and parameters. One evaluates through its cache, sized
// per case, on two threads; the other turns the fast path off and walks each tree with the
// reference walker. Any divergence therefore comes from evaluation alone.
TEST(GpRun, FastPathRunsExactlyLikeThePlainWalker) {
    const SampleSet samples = testing::RealSamples();
    struct Case {
        const char* why;
        GpParams params;
        std::size_t cacheBytes;
        uint64_t seed;
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", Small(), std::size_t{64} << 20, 1});
    cases.push_back({"defaults, another seed", Small(), std::size_t{64} << 20, 2});
    {
        GpParams p = Small();
        p.popSize = 31;  // the last shuffled individual stays unpaired
        p.pc = 1.0;
        p.pm = 0.5;
        cases.push_back({"odd population, heavy operators", p, std::size_t{64} << 20, 3});
    }
    {
        GpParams p = Small();
        p.createDepth = 12;
        p.maxDepth = 6;  // most offspring exceed the limit and are regrown
        cases.push_back({"tight depth limit", p, std::size_t{64} << 20, 4});
    }
    {
        GpParams p = Small();
        p.pc = 0.0;
        cases.push_back({"no crossover", p, std::size_t{64} << 20, 5});
    }
    // A cache this small is compacted or flushed in almost every generation.
    cases.push_back({"tiny cache", Small(), std::size_t{300} << 10, 6});

    for (const Case& c : cases) {
        // Cache size and thread count apply only to the fast run; the slow run sets neither.
        GpRun fast(c.params, samples, GpRunOptions{.seed = c.seed, .cacheBytes = c.cacheBytes, .threads = 2});
        GpRun slow(c.params, samples,
                   GpRunOptions{.seed = c.seed, .fastPath = false, .walker = reference::WalkCaught});
        fast.Run();
        slow.Run();
        ExpectSameRun(fast, slow, c.why);
    }
}

TEST(GpRun, SameSeedSameResult) {
    const SampleSet samples = testing::RealSamples("2020-06-30");
    // These two runs differ only in thread count and must match in every respect ExpectSameRun
    // checks.
    GpRun a(Small(), samples, GpRunOptions{.seed = 99, .threads = 1});
    GpRun b(Small(), samples, GpRunOptions{.seed = 99, .threads = 2});
    a.Run();
    b.Run();
    ExpectSameRun(a, b, "same seed");
    EXPECT_EQ(a.Seed(), 99u);

    // A different seed is expected to reach a different best tree with these parameters and
    // samples.
    GpRun c(Small(), samples, GpRunOptions{.seed = 100});
    c.Run();
    EXPECT_FALSE(SameTree(a.BestSoFar().tree.get(), c.BestSoFar().tree.get()));

    // Without a seed each run takes one from the clock.
    GpRun d(Small(2), samples), e(Small(2), samples);
    d.Run();
    e.Run();
    // A clock-taken seed is still reported by Seed(), so two unseeded runs must report different
    // seeds.
    EXPECT_NE(d.Seed(), e.Seed());
}

TEST(GpRun, ReportsCopyTheEngineAndThePopulationKeepsItsInvariants) {
    const SampleSet samples = testing::RealSamples();
    GpParams params = Small(60);
    params.createDepth = 6;
    params.maxDepth = 9;
    params.pm = 0.3;
    GpRun run(params, samples, GpRunOptions{.seed = 8});
    std::vector<RunSnapshot> snapshots;
    // An empty stop token runs all 60 generations; the callback keeps a copy of each snapshot.
    run.Run({}, [&](const RunSnapshot& snapshot) { snapshots.push_back(snapshot); });
    ASSERT_EQ(snapshots.size(), 7u);  // generations 10, 20, ..., 60, then once after the loop

    // Starting at -1 lets the first snapshot pass the never-worse check below, provided its
    // fitness is at least -1.
    double lastBest = -1;
    for (const RunSnapshot& snapshot : snapshots) {
        // The engine may not be read while it runs; a run of the same seed that ends at the report's
        // generation is the engine as it was at the report.
        GpParams upTo = params;
        upTo.generations = snapshot.generation;
        GpRun r(upTo, samples, GpRunOptions{.seed = 8});
        r.Run();
        const std::string at = "generation " + std::to_string(snapshot.generation);

        // The snapshot is a faithful copy of the engine at the report.
        EXPECT_EQ(snapshot.best.fitness, r.BestSoFar().scores.fitness) << at;
        EXPECT_EQ(snapshot.bestFormula, ToInfix(r.BestSoFar().tree.get())) << at;
        // The snapshot's stored tree must rebuild into the same shape as the engine's best tree.
        EXPECT_TRUE(SameTree(BuildTree(snapshot.bestTree).get(), r.BestSoFar().tree.get())) << at;
        ASSERT_EQ(snapshot.fitness.size(), r.Population().size());
        for (std::size_t i = 0; i < snapshot.fitness.size(); ++i)
            EXPECT_EQ(snapshot.fitness[i], r.Population()[i].scores.fitness) << at << " #" << i;
        ASSERT_EQ(snapshot.bestOutputs.size(), samples.size());
        EXPECT_EQ(r.BestOutputs(), snapshot.bestOutputs) << at;
        InputVars vars{};
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::copy(samples[i].x.begin(), samples[i].x.end(), vars.begin());
            double expected = 0.0;
            // A sample that fails to evaluate counts as output 0, the value the snapshot is
            // expected to hold for it.
            if (!reference::WalkCaught(r.BestSoFar().tree.get(), vars, expected)) expected = 0.0;
            EXPECT_EQ(snapshot.bestOutputs[i], expected) << at << " sample " << i;
        }

        const double best = r.BestSoFar().scores.fitness;
        EXPECT_GE(best, lastBest) << "the best so far never gets worse";
        lastBest = best;
        // Every node collected from the best tree and from each individual must be distinct, so no
        // subtree is shared between trees. A node with arity 2 has both children, one with arity 1
        // has only rChild, and a leaf has neither.
        std::set<const TBiTreeNode*> seen;
        std::vector<const TBiTreeNode*> nodes;
        ListNodes(r.BestSoFar().tree.get(), nodes);
        for (const Individual& ind : r.Population()) ListNodes(ind.tree.get(), nodes);
        for (const TBiTreeNode* n : nodes) {
            EXPECT_TRUE(seen.insert(n).second) << "a node belongs to two trees";
            EXPECT_EQ(n->Data_par, ArityOf(n->Data)) << n->Data;
            EXPECT_EQ(n->Data_par == 2, n->lChild != nullptr);
            EXPECT_EQ(n->Data_par >= 1, n->rChild != nullptr);
            EXPECT_NE(n->Data, "ci");
        }
        // Each individual's cached size and height fields must match a recount. No individual may
        // exceed the depth limit or score above the best so far.
        for (const Individual& ind : r.Population()) {
            EXPECT_LE(TreeDepth(ind.tree.get()), params.maxDepth);
            EXPECT_EQ(static_cast<std::size_t>(ind.tree->size), CountNodes(ind.tree.get()));
            EXPECT_EQ(ind.tree->height, TreeDepth(ind.tree.get()));
            EXPECT_LE(ind.scores.fitness, best);
        }
    }
}

// Elitism puts a copy of the best tree so far in the place of the generation's worst individual, after
// the best so far has taken this generation's best. Checked at the generations that found a better
// tree, where the order matters; a run that ends after g generations shows the population as
// generation g left it.
TEST(GpRun, ElitismReplacesTheWorstIndividualByTheBestSoFar) {
    const SampleSet samples = testing::RealSamples();
    std::vector<int> improved;
    {
        // The first run only finds the generations in which the best so far rose; reporting every
        // generation makes each one visible.
        GpRun run(Small(100), samples, GpRunOptions{.seed = 21, .reportEvery = 1});
        double best = -1.0;
        run.Run({}, [&](const RunSnapshot& snapshot) {
            // Generation 0 is left out, since that population has had no elitism yet.
            if (snapshot.generation > 0 && snapshot.best.fitness > best)
                improved.push_back(snapshot.generation);
            best = snapshot.best.fitness;
        });
    }
    // At least three improvements are needed for the check to cover several generations.
    ASSERT_GE(improved.size(), 3u) << "improved in generations " << ::testing::PrintToString(improved);
    for (int generations : improved) {
        GpRun run(Small(generations), samples, GpRunOptions{.seed = 21});
        run.Run();
        const Individual& best = run.BestSoFar();
        // After a run ends, the slot named by WorstIndex is expected to hold the elite copy.
        const Individual& elite = run.Population()[static_cast<std::size_t>(run.WorstIndex())];
        EXPECT_TRUE(SameTree(elite.tree.get(), best.tree.get()))
            << generations << " generations: " << ToInfix(elite.tree.get()) << "\n"
            << ToInfix(best.tree.get());
        EXPECT_NE(elite.tree.get(), best.tree.get()) << "a copy, not the best tree itself";
        EXPECT_EQ(elite.scores.fitness, best.scores.fitness) << generations;
        EXPECT_EQ(elite.scores.trendAccuracy, best.scores.trendAccuracy) << generations;
        EXPECT_EQ(elite.scores.priceAccuracy, best.scores.priceAccuracy) << generations;
    }
}

// Each slot of the next population takes the fitter of two individuals drawn at random. With crossover
// and mutation off, one generation is that selection alone (and elitism in one slot of a thousand):
// the mean fitness rises by about half a standard deviation. Taking the weaker tree would lower it,
// and taking either one would leave it where it was.
TEST(GpRun, TournamentSelectionPrefersTheFitterTree) {
    const SampleSet samples = testing::RealSamples();
    // Zero generations lets fitnessAfter(0) return the initial population unchanged.
    GpParams params = Small(0);
    params.popSize = 1000;
    params.pc = 0.0;
    params.pm = 0.0;
    auto fitnessAfter = [&](int generations) {
        params.generations = generations;
        GpRun run(params, samples, GpRunOptions{.seed = 12});
        run.Run();
        std::vector<double> fitness;
        for (const Individual& ind : run.Population()) fitness.push_back(ind.scores.fitness);
        return fitness;
    };
    auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    };
    // Both runs use seed 12, so they start from the same initial population, and the second adds
    // exactly one generation of selection.
    const std::vector<double> initial = fitnessAfter(0);
    const std::vector<double> selected = fitnessAfter(1);
    const double before = mean(initial);
    double variance = 0.0;
    for (double x : initial) variance += (x - before) * (x - before);
    // Population standard deviation, dividing by n rather than n - 1.
    const double deviation = std::sqrt(variance / static_cast<double>(initial.size()));
    ASSERT_GT(deviation, 0.0);
    // The 0.3 threshold sits below the expected rise of about 0.5 deviations but well above 0, the
    // rise that random selection would give.
    EXPECT_GT(mean(selected) - before, 0.3 * deviation)
        << "mean fitness " << before << " before the selection, " << mean(selected) << " after";
}

// GrowTree(0) grows from depth 0, so the root is never a leaf and every node at createDepth is a
// leaf. Counting levels from one, a tree is therefore at most createDepth + 1 deep.
TEST(GpRun, GrowTreeFollowsTheCreationRules) {
    const SampleSet samples = testing::RealSamples();
    GpParams params;
    params.createDepth = 4;
    GpRun run(params, samples, GpRunOptions{.seed = 5});
    std::size_t constants = 0;
    for (int i = 0; i < 300; ++i) {
        const TreePtr t = run.GrowTree(0);
        EXPECT_GE(t->Data_par, 1);
        EXPECT_LE(TreeDepth(t.get()), params.createDepth + 1);
        std::vector<std::pair<const TBiTreeNode*, int>> stack{{t.get(), 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            // Each node's level field must equal its distance from the root, as tracked on this
            // explicit stack.
            EXPECT_EQ(n->level, depth);
            if (depth == params.createDepth) {
                EXPECT_EQ(n->Data_par, 0);
            }
            double v = 0;
            // Leaves not starting with 'x' are constants; they must parse and lie in [-10, 10).
            if (n->Data_par == 0 && n->Data[0] != 'x') {
                ++constants;
                ASSERT_TRUE(ParseConstant(n->Data, v)) << n->Data;
                EXPECT_GE(v, -10.0);
                EXPECT_LT(v, 10.0);
            }
            if (n->lChild) stack.emplace_back(n->lChild, depth + 1);
            if (n->rChild) stack.emplace_back(n->rChild, depth + 1);
        }
    }
    // Across 300 trees, at least one constant must have been drawn.
    EXPECT_GT(constants, 0u);
}

TEST(GpRun, StopsAfterTheCurrentGeneration) {
    const SampleSet samples = testing::RealSamples();
    GpRun run(Small(1000), samples, GpRunOptions{.seed = 1});
    std::stop_source stop;
    std::vector<int> reportedAt;
    // The stop is requested inside the generation-20 report. The run checks the token before
    // starting generation 21, so it ends at 20.
    run.Run(stop.get_token(), [&](const RunSnapshot& snapshot) {
        reportedAt.push_back(snapshot.generation);
        if (snapshot.generation == 20) stop.request_stop();
    });
    EXPECT_EQ(run.Generation(), 20);
    // 10 and 20 are the default periodic reports; the final 20 is the report every run sends after
    // its loop.
    EXPECT_EQ(reportedAt, (std::vector<int>{10, 20, 20}));
    EXPECT_NE(run.BestSoFar().tree, nullptr) << "a stopped run still delivers its best tree";
}

TEST(GpRun, StopRequestedBeforeTheRunIsNotLost) {
    const SampleSet samples = testing::RealSamples();
    GpRun run(Small(1000), samples, GpRunOptions{.seed = 1});
    std::stop_source stop;
    stop.request_stop();
    std::vector<int> reportedAt;
    run.Run(stop.get_token(),
            [&](const RunSnapshot& snapshot) { reportedAt.push_back(snapshot.generation); });
    // A token already stopped before Run is called still ends the run before its first generation,
    // yet the initial population is scored and reported.
    EXPECT_EQ(run.Generation(), 0) << "no generation runs after an early stop";
    EXPECT_EQ(reportedAt, (std::vector<int>{0})) << "the final report still comes";
    EXPECT_NE(run.BestSoFar().tree, nullptr) << "the initial population's best is delivered";
}

TEST(GpRun, ReportsAtTheCadenceAskedFor) {
    const SampleSet samples = testing::RealSamples();
    struct Case {
        int every;
        std::vector<int> expected;
    };
    // With every 7, the reports come at 7, 14 and 21, then the final report at 25. With every 25,
    // the periodic and final reports both come at 25, so a duplicate is kept. With 0, only the
    // final report is sent.
    for (const Case& c : {Case{7, {7, 14, 21, 25}}, Case{25, {25, 25}}, Case{0, {25}}}) {
        GpRun run(Small(25), samples, GpRunOptions{.seed = 4, .reportEvery = c.every});
        std::vector<int> reportedAt;
        run.Run({}, [&](const RunSnapshot& snapshot) { reportedAt.push_back(snapshot.generation); });
        EXPECT_EQ(reportedAt, c.expected) << "every " << c.every;
    }
}

// The windows run the engine on a worker thread and stop it from the interface thread; this suite
// also runs under ThreadSanitizer.
TEST(GpRunThreads, StopFromAnotherThreadEndsTheRunAndKeepsItsBest) {
    const SampleSet samples = testing::RealSamples();
    // A million generations means only the stop request can end this run; reporting every
    // generation gives the waiting thread frequent wake-ups.
    GpRun run(Small(1'000'000), samples, GpRunOptions{.seed = 6, .reportEvery = 1});
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<RunSnapshot> snapshots;
    std::jthread worker([&](std::stop_token stop) {
        run.Run(stop, [&](const RunSnapshot& snapshot) {
            std::lock_guard lock(mutex);
            snapshots.push_back(snapshot);
            reported.notify_all();
        });
    });
    {
        std::unique_lock lock(mutex);
        // The callback pushes snapshots under the same mutex, so the count is read without a race.
        reported.wait(lock, [&] { return snapshots.size() >= 3; });
    }
    worker.request_stop();
    worker.join();

    // At least the three awaited snapshots plus the final report sent after the stop.
    ASSERT_GE(snapshots.size(), 4u);
    EXPECT_LT(run.Generation(), 1'000'000);
    const RunSnapshot& last = snapshots.back();
    // The final report must describe the generation at which the run stopped, and its best fitness
    // must equal the engine's.
    EXPECT_EQ(last.generation, run.Generation()) << "the final report describes where the run stopped";
    EXPECT_EQ(last.best.fitness, run.BestSoFar().scores.fitness);
    for (std::size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_GE(snapshots[i].best.fitness, snapshots[i - 1].best.fitness);
}

TEST(GpRun, PerfectFitEndsTheRunEarly) {
    // Every input and target is 0: any tree that yields 0 everywhere is a
    // perfect model, and the first generation finds one.
    SampleSet zeros(20);
    GpRun run(Small(1000), zeros, GpRunOptions{.seed = 3});
    run.Run();
    // Trend accuracy 100 and price accuracy 1000 are the perfect scores; the run stops after its
    // first generation once one is reached.
    EXPECT_EQ(run.BestSoFar().scores.trendAccuracy, 100.0);
    EXPECT_EQ(run.BestSoFar().scores.priceAccuracy, 1000.0);
    EXPECT_EQ(run.Generation(), 1);
}

TEST(GpRun, RunsAtTheLimitsOfPopulationAndSamples) {
    // 5000 individuals on real samples, and 5000 samples (synthetic, rising
    // prices) for a default population: nothing is capped below that.
    const SampleSet real = testing::RealSamples();
    GpParams big = Small(2);
    big.popSize = kMaxPopulation;
    GpRun wide(big, real, GpRunOptions{.seed = 1});
    wide.Run();
    EXPECT_EQ(wide.Population().size(), static_cast<std::size_t>(kMaxPopulation));

    // Prices rise by 0.01 per sample. Each sample's inputs are fixed offsets from its price plus
    // an increasing ninth input, and the target is the price plus 0.11.
    SampleSet many(kMaxSamples);
    for (std::size_t i = 0; i < many.size(); ++i) {
        const double p = 10.0 + 0.01 * static_cast<double>(i);
        many[i].x = {p,        p - 0.01, p - 0.02,
                     p - 0.03, p + 0.1,  p + 0.09,
                     p - 0.1,  p - 0.11, 1000.0 + static_cast<double>(i)};
        many[i].y = p + 0.11;
    }
    GpRun deep(Small(2), many, GpRunOptions{.seed = 2});
    deep.Run();
    EXPECT_EQ(deep.Generation(), 2);
    EXPECT_GT(deep.BestSoFar().scores.fitness, 0.0);
}

TEST(GpRun, RejectsBadParameters) {
    const SampleSet samples = testing::RealSamples();
    // Each case changes one field of a valid one-generation setup on 100 samples. Construction
    // must succeed and only Run must throw.
    auto bad = [&](auto change, std::size_t sampleCount = 100) {
        GpParams p = Small(1);
        change(p);
        GpRun run(p, SampleSet(samples.begin(), samples.begin() + static_cast<long>(sampleCount)));
        EXPECT_THROW(run.Run(), std::invalid_argument);
    };
    bad([](GpParams& p) { p.popSize = 0; });
    // One above the 5000-individual population that the previous test runs successfully.
    bad([](GpParams& p) { p.popSize = 5001; });
    bad([](GpParams& p) { p.pc = 1.01; });
    bad([](GpParams& p) { p.pm = -0.1; });
    bad([](GpParams& p) { p.createDepth = 0; });
    bad([](GpParams& p) { p.maxDepth = 21; });
    bad([](GpParams& p) { p.generations = -1; });
    // Valid parameters, but a single sample, is also rejected.
    bad([](GpParams&) {}, 1);
}

// Between the generations the population and the best so far change hands; a progress report that
// read them would see a half-made generation, and another thread a race. Debug builds refuse.
TEST(GpRunDeathTest, TheEngineIsNotReadWhileItRuns) {
    // Without kCheckInvariants the read guard is not compiled in, so there is nothing to test.
    if constexpr (!kCheckInvariants) GTEST_SKIP() << "only debug and sanitized builds check this";
    // The threadsafe style re-runs the test binary for each death test, which is required when
    // other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SampleSet samples = testing::RealSamples();
    const auto readDuringTheRun = [&](auto read) {
        GpRun run(Small(10), samples, GpRunOptions{.seed = 1, .threads = 1});
        // The read happens inside the report callback, while Run is still on the stack, which is
        // exactly what the guard must catch.
        run.Run({}, [&](const RunSnapshot&) { read(run); });
    };
    EXPECT_DEATH(readDuringTheRun([](GpRun& run) { (void)run.BestSoFar(); }), "while the engine runs");
    EXPECT_DEATH(readDuringTheRun([](GpRun& run) { (void)run.Population(); }), "while the engine runs");
    EXPECT_DEATH(readDuringTheRun([](GpRun& run) { (void)run.BestOutputs(); }), "while the engine runs");
}

}  // namespace
}  // namespace korvane::gp
