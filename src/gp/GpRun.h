#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "gp/Evaluate.h"
#include "gp/GpParams.h"
#include "gp/ModelPersistence.h"
#include "gp/Random.h"
#include "gp/TreeNode.h"

namespace korvane::gp {

class ValueCache;

struct Individual {
    TreePtr tree;
    Scores scores;
};

// Evaluates one tree on one sample; false means the evaluation failed.
using TreeWalker = std::function<bool(const TBiTreeNode*, const InputVars&, double&)>;

struct GpRunOptions {
    // The seed of the run; without one the generator is seeded from the clock.
    std::optional<uint64_t> seed{};
    // Score with the vector cache (the normal case). Without it every tree is
    // walked on every sample in every generation by `walker` (TryEvaluateTree
    // when unset); the two give identical runs and exist to check each other.
    bool fastPath = true;
    TreeWalker walker{};
    // Bound of the subtree output cache. A store that fits the processor's
    // caches better beats a bigger one that compacts less often.
    std::size_t cacheBytes = std::size_t{16} << 20;
    // Threads that compute subtree outputs: 1, or 0 for two when the machine
    // has more than one core.
    int threads = 0;
    // The progress report comes every this many generations (and once after
    // the loop); 0 reports only at the end.
    int reportEvery = 10;
};

// What a progress report hands out: copies, so that a report can cross to
// another thread while the run goes on. It holds all a window shows of the
// running engine, which must not be read while it runs.
struct RunSnapshot {
    int generation = 0;
    double seconds = 0.0;             // since the run started
    Scores best;                      // the best individual found so far
    FlatTree bestTree;                // its tree, as a model is stored
    std::string bestFormula;          // its tree in infix notation
    std::vector<double> bestOutputs;  // its output on every sample, 0 where it fails
    std::vector<double> fitness;      // every individual's fitness, in index order
    uint64_t nodeEvaluations = 0;     // see GpRun::NodeEvaluations
};

// One genetic-programming run: random trees, tournament selection, subtree
// crossover and mutation, elitism, until the generation limit, a perfect fit
// or a stop request.
class GpRun {
public:
    // Called on the run's thread every `reportEvery` generations and once
    // after the loop. The engine is running then: what the report needs is in
    // the snapshot, not in the accessors below.
    using Progress = std::function<void(const RunSnapshot&)>;

    GpRun(GpParams params, SampleSet samples, GpRunOptions options = {});
    ~GpRun();
    GpRun(const GpRun&) = delete;
    GpRun& operator=(const GpRun&) = delete;

    // Runs until the generation limit, a perfect fit or a stop request on
    // `stop`, which is checked after every generation; a stop requested before
    // the call leaves the initial population's best. Throws
    // std::invalid_argument for bad parameters or fewer than two (or more
    // than 5000) samples. A later call starts afresh.
    void Run(std::stop_token stop = {}, const Progress& progress = {});

    // A new random tree whose root is created at `depth` (0 for a whole tree).
    TreePtr GrowTree(int depth);

    // The best individual of the run and the population it ended with. Only
    // after Run has returned (never from a progress report, never from another
    // thread while it runs): the engine changes both in every generation.
    // Checked in debug builds.
    const Individual& BestSoFar() const noexcept;
    const std::vector<Individual>& Population() const noexcept;
    // Outputs of the best tree on every sample (0 where it fails). Only after
    // Run has returned, like BestSoFar; it reads and fills the subtree cache.
    std::vector<double> BestOutputs();

    int Generation() const noexcept { return m_generation; }
    // Where the best and the worst individual of the last generation stand.
    int BestIndex() const noexcept { return m_bestIndex; }
    int WorstIndex() const noexcept { return m_worstIndex; }
    const GpParams& Params() const noexcept { return m_params; }
    const SampleSet& Samples() const noexcept { return m_samples; }
    uint64_t Seed() const noexcept { return m_seed; }
    // Wall time since the run started.
    double Seconds() const;
    // Nodes of every scored individual times the number of samples, summed
    // over all generations so far, whether computed or taken from the cache.
    uint64_t NodeEvaluations() const noexcept { return m_nodeEvaluations; }
    // Largest memory the subtree cache held during the run.
    std::size_t CachePeakBytes() const noexcept;

private:
    // Scores the trees changed since they were last scored (all of them without the cache).
    void ScorePopulation();
    RunSnapshot Snapshot();
    std::vector<double> EvaluateBest();
    void FindBestWorst();
    void UpdateBestSoFar(bool initial);
    void Elitism();
    void Select();
    void Crossover();
    void Mutate();
    // The node at pre-order position `index` of the tree held by `root`, with
    // its ancestors in `path` (root first), all unshared first.
    TBiTreeNode* OwnNodeAtPreorder(TreePtr& root, int32_t index, std::vector<TBiTreeNode*>& path);
    static void Refresh(std::vector<TBiTreeNode*>& path) noexcept;
    void EnforceDepth(int individual);

    GpParams m_params;
    SampleSet m_samples;
    GpRunOptions m_options;
    GpRandom m_rng;
    uint64_t m_seed = 0;
    std::chrono::steady_clock::time_point m_start{};

    std::vector<Individual> m_population;
    std::vector<unsigned char> m_changed;  // tree touched by an operator since it was scored
    Individual m_best;
    int m_bestIndex = 0;
    int m_worstIndex = 0;
    int m_generation = 0;
    uint64_t m_nodeEvaluations = 0;
    bool m_running = false;  // inside Run

    std::unique_ptr<ValueCache> m_cache;
    std::vector<TBiTreeNode*> m_batchTrees;  // trees to score and where they stand
    std::vector<std::size_t> m_batchIndex;
    std::vector<Scores> m_batchScores;
    std::vector<TBiTreeNode*> m_pathA;
    std::vector<TBiTreeNode*> m_pathB;
    std::vector<double> m_outputs;
    std::vector<unsigned char> m_failed;
};

}  // namespace korvane::gp
