/*
 * Evolves a population of expression trees against the samples by genetic programming. Run
 * validates the parameters, then grows and scores an initial population. Each generation it runs
 * Select, Crossover and Mutate, rescores, finds the best and worst, keeps the best so far and
 * copies it over the worst, until the generation count, a stop request or a perfect fit ends the
 * run. Copies share nodes through holder counts, and a node is copied only when an operator is
 * about to change it. m_changed marks the individuals the cached scorer must rescore.
 */
#include "gp/GpRun.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/Invariant.h"
#include "gp/ValueCache.h"

namespace korvane::gp {

namespace {

constexpr int kFunctionCount = static_cast<int>(lfun.size());       // 28
constexpr int kTerminalCount = static_cast<int>(terminals.size());  // 10

// Operand counts of the creation lists' entries, in list order (terminals
// take none).
const std::array<int, kFunctionCount>& FunctionArities() {
    // Built once, on first use, from ArityOf over the function list.
    static const std::array<int, kFunctionCount> arities = [] {
        std::array<int, kFunctionCount> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = ArityOf(lfun[i]);
        return a;
    }();
    return arities;
}

// A missing child counts as size 0 and height 0, so a leaf has size 1 and height 1.
int32_t SizeOf(const TBiTreeNode* n) noexcept {
    return n ? n->size : 0;
}
int32_t HeightOf(const TBiTreeNode* n) noexcept {
    return n ? n->height : 0;
}

}  // namespace

GpRun::GpRun(GpParams params, SampleSet samples, GpRunOptions options)
    : m_params(params), m_samples(std::move(samples)), m_options(std::move(options)) {}

GpRun::~GpRun() = default;

double GpRun::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

const Individual& GpRun::BestSoFar() const noexcept {
    KORVANE_INVARIANT(!m_running, "the best individual is read while the engine runs");
    return m_best;
}

const std::vector<Individual>& GpRun::Population() const noexcept {
    KORVANE_INVARIANT(!m_running, "the population is read while the engine runs");
    return m_population;
}

std::vector<double> GpRun::BestOutputs() {
    KORVANE_INVARIANT(!m_running, "the best outputs are read while the engine runs");
    return EvaluateBest();
}

// 0 when no cache exists: before a run, or after a run without the fast path.
std::size_t GpRun::CachePeakBytes() const noexcept {
    return m_cache ? m_cache->PeakBytes() : 0;
}

TreePtr GpRun::GrowTree(int depth) {
    // Which list to draw from depends on the depth: the root is always a
    // function, the creation depth always a terminal, anything between either.
    // (Deeper than the creation depth only a caller can ask for; it gets a
    // terminal too, so growth always ends.)
    std::string_view entry;
    int arity = 0;
    // Since depth createDepth always yields a terminal, a tree grown from 0 is at most createDepth
    // + 1 high: with createDepth 10, height 11.
    if (depth <= 0) {
        const uint32_t pick = m_rng.Below(kFunctionCount);
        entry = lfun[pick];
        arity = FunctionArities()[pick];
    } else if (depth >= m_params.createDepth) {
        entry = terminals[m_rng.Below(kTerminalCount)];
    } else {
        // One draw covers the functions followed by the terminals; a pick of kFunctionCount or
        // more maps to a terminal.
        const uint32_t pick = m_rng.Below(kFunctionCount + kTerminalCount);
        if (pick < kFunctionCount) {
            entry = lfun[pick];
            arity = FunctionArities()[pick];
        } else {
            entry = terminals[pick - kFunctionCount];
        }
    }

    TreePtr node;
    if (entry == kConstantMarker) {
        // The constant marker becomes a number scaled from Uniform() over a span of 20 starting at
        // -10, stored as text by FormatConstant.
        const double r = -10.0 + m_rng.Uniform() * 20.0;
        node = MakeNode(0, FormatConstant(r), depth);
    } else {
        node = MakeNode(arity, std::string(entry), depth);
        if (arity == 2) {
            node->lChild = GrowTree(depth + 1).release();
            node->rChild = GrowTree(depth + 1).release();
        } else if (arity == 1) {
            node->rChild = GrowTree(depth + 1).release();
        }
    }
    // The children are grown first, so size and height are filled in bottom-up.
    node->size = 1 + SizeOf(node->lChild) + SizeOf(node->rChild);
    node->height = 1 + std::max(HeightOf(node->lChild), HeightOf(node->rChild));
    return node;
}

void GpRun::ScorePopulation() {
    const std::size_t n = m_samples.size();
    // Counted for every individual, whether rescored or not, so the figure is the work a full walk
    // of every tree would take.
    for (const Individual& ind : m_population) m_nodeEvaluations += static_cast<uint64_t>(ind.tree->size) * n;
    if (m_cache) {
        // Only trees an operator touched need scoring: the same tree on the
        // same samples has the same scores.
        m_batchTrees.clear();
        m_batchIndex.clear();
        for (std::size_t i = 0; i < m_population.size(); ++i) {
            // Unchanged individuals keep their scores; Select and Elitism leave copies unflagged
            // because they carry their scores along.
            if (!m_changed[i]) continue;
            m_batchTrees.push_back(m_population[i].tree.get());
            m_batchIndex.push_back(i);
        }
        m_batchScores.resize(m_batchTrees.size());
        m_cache->ScoreTrees(m_batchTrees, m_batchScores);
        for (std::size_t k = 0; k < m_batchIndex.size(); ++k)
            m_population[m_batchIndex[k]].scores = m_batchScores[k];
        std::fill(m_changed.begin(), m_changed.end(), 0);
        return;
    }
    // Without the cache every tree is walked on every sample.
    InputVars vars{};
    for (Individual& ind : m_population) {
        m_outputs.assign(n, 0.0);
        m_failed.assign(n, 0);
        for (std::size_t s = 0; s < n; ++s) {
            std::copy(m_samples[s].x.begin(), m_samples[s].x.end(), vars.begin());
            // An optional walker replaces TryEvaluateTree; a failing sample is scored with output
            // 0.
            const bool ok = m_options.walker ? m_options.walker(ind.tree.get(), vars, m_outputs[s])
                                             : TryEvaluateTree(ind.tree.get(), vars, m_outputs[s]);
            if (!ok) {
                m_outputs[s] = 0.0;
                m_failed[s] = 1;
            }
        }
        ind.scores = ScoreOutputs(m_outputs.data(), m_failed.data(), m_samples);
    }
    // The flags are cleared here too, although this path has scored every individual.
    std::fill(m_changed.begin(), m_changed.end(), 0);
}

void GpRun::FindBestWorst() {
    m_bestIndex = 0;
    m_worstIndex = 0;
    // The strict comparisons keep the earliest of equal fitnesses, and a new best is not tested as
    // worst in the same step.
    for (int i = 0; i < static_cast<int>(m_population.size()); ++i) {
        const double f = m_population[static_cast<std::size_t>(i)].scores.fitness;
        if (f > m_population[static_cast<std::size_t>(m_bestIndex)].scores.fitness)
            m_bestIndex = i;
        else if (f < m_population[static_cast<std::size_t>(m_worstIndex)].scores.fitness)
            m_worstIndex = i;
    }
}

// The copies that the best so far, elitism and selection take are shared
// trees: a node is copied only when crossover or mutation is about to change
// it (OwnNodeAtPreorder), which leaves every tree exactly as deep copies would.

void GpRun::UpdateBestSoFar(bool initial) {
    const Individual& best = m_population[static_cast<std::size_t>(m_bestIndex)];
    // The first call takes the generation's best without comparison; later calls take only a
    // strictly higher fitness.
    if (initial || best.scores.fitness > m_best.scores.fitness) {
        m_best.tree = ShareTree(best.tree.get());
        m_best.scores = best.scores;
    }
}

void GpRun::Elitism() {
    Individual& worst = m_population[static_cast<std::size_t>(m_worstIndex)];
    // Done after scoring, so the copy of the best so far takes part in the next Select; it brings
    // its scores with it and stays unflagged.
    worst.tree = ShareTree(m_best.tree.get());
    worst.scores = m_best.scores;
    m_changed[static_cast<std::size_t>(m_worstIndex)] = 0;
}

void GpRun::Select() {
    const auto popSize = static_cast<uint32_t>(m_population.size());
    std::vector<uint32_t> winner(popSize);
    std::vector<uint32_t> uses(popSize, 0);
    for (uint32_t slot = 0; slot < popSize; ++slot) {
        const uint32_t a = m_rng.Below(popSize);
        const uint32_t b = m_rng.Below(popSize);
        // A binary tournament with replacement; a tie goes to the first draw.
        winner[slot] = m_population[a].scores.fitness >= m_population[b].scores.fitness ? a : b;
        ++uses[winner[slot]];
    }
    // Each slot gets a copy of its winner, shared until an operator changes
    // it; the last slot to take a given individual takes its tree itself,
    // which is the same as copying it and releasing the old population.
    for (uint32_t i = 0; i < popSize; ++i)
        if (uses[i] == 0) m_population[i].tree.reset();
    std::vector<Individual> next(popSize);
    for (uint32_t slot = 0; slot < popSize; ++slot) {
        Individual& from = m_population[winner[slot]];
        next[slot].scores = from.scores;
        // uses counts down per slot, so a winner's last slot moves its tree and its earlier slots
        // share it.
        if (--uses[winner[slot]] == 0)
            next[slot].tree = std::move(from.tree);
        else
            next[slot].tree = ShareTree(from.tree.get());
    }
    m_population = std::move(next);
    // Every slot carries its winner's scores, so nothing needs rescoring yet.
    std::fill(m_changed.begin(), m_changed.end(), 0);
}

TBiTreeNode* GpRun::OwnNodeAtPreorder(TreePtr& root, int32_t index, std::vector<TBiTreeNode*>& path) {
    // Shared nodes on the way down are copied, so that the node found and its
    // ancestors belong to this tree alone and may be changed.
    path.clear();
    if (root->extraHolders > 0) {
        TBiTreeNode* copy = UnshareNode(root.get());
        (void)root.release();  // the shared root kept its other holders
        root.reset(copy);
    }
    TBiTreeNode* node = root.get();
    // Preorder index: 0 is the current node. Past it, indices below the left subtree's size go
    // left, and the rest go right minus that size. Example: index 4 over a left subtree of size 3
    // goes right with index 0, which is the right child itself. A one-operand node has only
    // rChild, the default link.
    while (index > 0) {
        path.push_back(node);
        --index;
        TBiTreeNode** link = &node->rChild;
        if (node->lChild) {
            if (index < node->lChild->size)
                link = &node->lChild;
            else
                index -= node->lChild->size;
        }
        // Each link is unshared before stepping down, so every node on path and the node returned
        // belong to this tree alone.
        if ((*link)->extraHolders > 0) *link = UnshareNode(*link);
        node = *link;
    }
    return node;
}

void GpRun::Refresh(std::vector<TBiTreeNode*>& path) noexcept {
    // Deepest ancestor first, so each one uses its children's updated size and height; cacheTag is
    // cleared on every ancestor, because its subtree has changed.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        TBiTreeNode* n = *it;
        n->size = 1 + SizeOf(n->lChild) + SizeOf(n->rChild);
        n->height = 1 + std::max(HeightOf(n->lChild), HeightOf(n->rChild));
        n->cacheTag = 0;
    }
}

void GpRun::EnforceDepth(int individual) {
    Individual& ind = m_population[static_cast<std::size_t>(individual)];
    // A tree over maxDepth is replaced by a newly grown one rather than pruned, and is marked for
    // rescoring.
    if (ind.tree->height > m_params.maxDepth) {
        ind.tree = GrowTree(0);
        m_changed[static_cast<std::size_t>(individual)] = 1;
    }
}

void GpRun::Crossover() {
    const auto popSize = static_cast<uint32_t>(m_population.size());
    std::vector<uint32_t> perm(popSize);
    std::iota(perm.begin(), perm.end(), 0u);
    // A Fisher–Yates shuffle: position i swaps with one from i to the end.
    for (uint32_t i = 0; i < popSize; ++i) std::swap(perm[i], perm[i + m_rng.Below(popSize - i)]);

    // Consecutive pairs of the shuffled order; with an odd population the last individual is left
    // out.
    for (uint32_t j = 0; j + 1 < popSize; j += 2) {
        if (!(m_rng.Uniform() < m_params.pc)) continue;
        TreePtr& treeA = m_population[perm[j]].tree;
        TreePtr& treeB = m_population[perm[j + 1]].tree;
        // Any node, the root included, can be the crossing point.
        const auto ia = static_cast<int32_t>(m_rng.Below(static_cast<uint32_t>(treeA->size)));
        const auto ib = static_cast<int32_t>(m_rng.Below(static_cast<uint32_t>(treeB->size)));
        TBiTreeNode* a = OwnNodeAtPreorder(treeA, ia, m_pathA);
        TBiTreeNode* b = OwnNodeAtPreorder(treeB, ib, m_pathB);
        // Exchange everything but the level: the subtrees change places (the
        // children keep their holders' counts, each held from one node as before).
        std::swap(a->Data, b->Data);
        std::swap(a->Data_par, b->Data_par);
        std::swap(a->lChild, b->lChild);
        std::swap(a->rChild, b->rChild);
        std::swap(a->size, b->size);
        std::swap(a->height, b->height);
        std::swap(a->cacheTag, b->cacheTag);
        // Both ancestor paths are refreshed, since each subtree's size and height moved into the
        // other tree.
        Refresh(m_pathA);
        Refresh(m_pathB);
        m_changed[perm[j]] = 1;
        m_changed[perm[j + 1]] = 1;
        EnforceDepth(static_cast<int>(perm[j]));
        EnforceDepth(static_cast<int>(perm[j + 1]));
    }
}

void GpRun::Mutate() {
    for (std::size_t i = 0; i < m_population.size(); ++i) {
        if (!(m_rng.Uniform() < m_params.pm)) continue;
        TreePtr& root = m_population[i].tree;
        const auto index = static_cast<int32_t>(m_rng.Below(static_cast<uint32_t>(root->size)));
        TBiTreeNode* a = OwnNodeAtPreorder(root, index, m_pathA);
        // GrowTree(0) always starts with a function, so the node becomes a function with fresh
        // children. It is grown from depth 0 whatever the node's level, so the tree may pass
        // maxDepth, which EnforceDepth below handles.
        TreePtr fresh = GrowTree(0);
        // The node keeps its level and takes the new root's content and children.
        a->Data = std::move(fresh->Data);
        a->Data_par = fresh->Data_par;
        FreeTree(a->lChild);
        FreeTree(a->rChild);
        // The children are taken out of fresh, so resetting it cannot release them.
        a->lChild = std::exchange(fresh->lChild, nullptr);
        a->rChild = std::exchange(fresh->rChild, nullptr);
        a->size = fresh->size;
        a->height = fresh->height;
        a->cacheTag = 0;
        fresh.reset();
        Refresh(m_pathA);
        m_changed[i] = 1;
        EnforceDepth(static_cast<int>(i));
    }
}

void GpRun::Run(std::stop_token stop, const Progress& progress) {
    if (std::string why = m_params.Validate(); !why.empty()) throw std::invalid_argument(why);
    if (m_samples.size() < 2 || m_samples.size() > static_cast<std::size_t>(kMaxSamples))
        throw std::invalid_argument("一次演化需要 2 到 " + std::to_string(kMaxSamples) + " 个训练样本");

    // Sets m_running for the rest of Run and clears it on every exit, exceptions included.
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(m_running);

    // The seed option if one is given, else the system clock's count.
    m_seed = m_options.seed
                 ? *m_options.seed
                 : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    m_rng.Seed(m_seed);
    m_start = std::chrono::steady_clock::now();
    m_generation = 0;
    m_nodeEvaluations = 0;
    m_best = Individual{};
    m_population.clear();
    m_cache.reset();
    if (m_options.fastPath) {
        // A positive threads option is taken as given; otherwise 2 when the hardware reports more
        // than one thread, else 1.
        const int threads = m_options.threads > 0                     ? m_options.threads
                            : std::thread::hardware_concurrency() > 1 ? 2
                                                                      : 1;
        m_cache = std::make_unique<ValueCache>(m_samples, m_options.cacheBytes, threads);
    }

    const auto popSize = static_cast<std::size_t>(m_params.popSize);
    m_population.resize(popSize);
    for (auto& ind : m_population) ind.tree = GrowTree(0);
    // All are flagged, so the cached scorer scores the whole first population.
    m_changed.assign(popSize, 1);
    ScorePopulation();
    FindBestWorst();
    UpdateBestSoFar(true);

    std::vector<TBiTreeNode*> live;
    const int every = m_options.reportEvery;
    // A stop request is checked only between generations, so the current generation always
    // completes.
    while (m_generation < m_params.generations && !stop.stop_requested()) {
        ++m_generation;
        Select();
        Crossover();
        Mutate();
        if (m_cache) {
            live.clear();
            for (auto& ind : m_population) live.push_back(ind.tree.get());
            // The best so far is added, so its tree is among the live ones handed to compaction.
            live.push_back(m_best.tree.get());
            m_cache->MaybeCompact(live);
        }
        ScorePopulation();
        FindBestWorst();
        UpdateBestSoFar(false);
        Elitism();
        // Progress comes every reportEvery generations, and once more after the loop, which
        // repeats the last report when the final generation is a multiple of it. The perfect-fit
        // test that follows needs price accuracy 999.99, that is ln sqrt(mse + 1) <= 1e-5, a mean
        // squared error of about 2e-5.
        if (progress && every > 0 && m_generation % every == 0) progress(Snapshot());
        // A perfect fit ends the run.
        if (m_best.scores.trendAccuracy == 100.0 && m_best.scores.priceAccuracy >= 999.99) break;
    }
    if (progress) progress(Snapshot());
    // What the run hands out owns its nodes, as if every copy had been deep.
    for (Individual& ind : m_population) MakeTreeExclusive(ind.tree);
    MakeTreeExclusive(m_best.tree);
}

// Called by progress during a run, so it calls EvaluateBest directly rather than BestOutputs,
// whose invariant forbids reads while running.
RunSnapshot GpRun::Snapshot() {
    RunSnapshot snapshot;
    snapshot.generation = m_generation;
    snapshot.seconds = Seconds();
    snapshot.best = m_best.scores;
    snapshot.bestTree = FlattenTree(m_best.tree.get());
    snapshot.bestFormula = ToInfix(m_best.tree.get());
    snapshot.bestOutputs = EvaluateBest();
    snapshot.fitness.reserve(m_population.size());
    for (const Individual& ind : m_population) snapshot.fitness.push_back(ind.scores.fitness);
    snapshot.nodeEvaluations = m_nodeEvaluations;
    return snapshot;
}

std::vector<double> GpRun::EvaluateBest() {
    std::vector<double> out(m_samples.size(), 0.0);
    // Before any run there is no best tree, and every output is 0.
    if (!m_best.tree) return out;
    if (m_cache) {
        // The best tree's subtrees are in the cache: far cheaper than a walk.
        std::vector<unsigned char> failed;
        m_cache->EvaluateAll(m_best.tree.get(), out, failed);
        for (std::size_t s = 0; s < out.size(); ++s)
            if (failed[s]) out[s] = 0.0;
        return out;
    }
    InputVars vars{};
    for (std::size_t s = 0; s < m_samples.size(); ++s) {
        // Only x1 .. x9 are copied; the other inputs keep the 0 from vars' initialization.
        std::copy(m_samples[s].x.begin(), m_samples[s].x.end(), vars.begin());
        if (!TryEvaluateTree(m_best.tree.get(), vars, out[s])) out[s] = 0.0;
    }
    return out;
}

}  // namespace korvane::gp
