#include "gp/ValueCache.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <variant>

#include "common/Invariant.h"
#include "gp/Kernels.h"

namespace korvane::gp {

namespace {

// Sizes and thresholds of the cache.

// Memory a stored vector takes besides its samples (facts, index and memo
// slots), roughly; the capacity is the bound divided by the whole.
constexpr std::size_t kBookkeepingBytesPerVector = 64;
// The store holds at least this many vectors, however small the bound.
constexpr std::size_t kMinCapacity = 256;
// Compaction starts once the store is this full, in percent of its capacity...
constexpr std::size_t kCompactAtFillPercent = 75;
// ...or once the memo holds this many names per vector the store can hold:
// names pile up without new vectors when results keep turning out equal to
// stored ones.
constexpr std::size_t kCompactAtNamesPerVector = 4;
// When the live trees alone use more than this share of the capacity, in
// percent, the store starts over empty rather than compacting again and again.
constexpr std::size_t kFlushAtLivePercent = 50;
// Samples carry this many input variables; x10 .. x30 read 0.
constexpr std::size_t kSampleInputs = std::tuple_size_v<decltype(Sample::x)>;

std::size_t CapacityFor(std::size_t samples, std::size_t bytes) {
    const std::size_t perVector = samples * (sizeof(double) + 1) + kBookkeepingBytesPerVector;
    return std::max(kMinCapacity, bytes / perVector);
}

// Stamps tell a node whether its vector id belongs to the cache's present ids.
// They are unique across caches, since a tree may meet more than one; 0 means
// "never".
std::atomic<uint32_t> g_nextStamp{1};

uint32_t NextStamp() noexcept {
    uint32_t s = g_nextStamp.fetch_add(1, std::memory_order_relaxed);
    if (s == 0) s = g_nextStamp.fetch_add(1, std::memory_order_relaxed);
    return s;
}

// A node's cache tag names a stored vector under a stamp. Trees scored at the
// same time may share subtrees, so phase one reads and writes tags whole.
constexpr uint64_t MakeTag(uint32_t vid, uint32_t stamp) noexcept {
    return (uint64_t{stamp} << 32) | vid;
}
constexpr uint32_t TagVid(uint64_t tag) noexcept {
    return static_cast<uint32_t>(tag);
}
constexpr uint32_t TagStamp(uint64_t tag) noexcept {
    return static_cast<uint32_t>(tag >> 32);
}
uint64_t LoadTag(TBiTreeNode& node) noexcept {
    return std::atomic_ref<uint64_t>(node.cacheTag).load(std::memory_order_relaxed);
}
void StoreTag(TBiTreeNode& node, uint64_t tag) noexcept {
    std::atomic_ref<uint64_t>(node.cacheTag).store(tag, std::memory_order_relaxed);
}

// Decodes a node that has `kidCount` operands at hand. A node whose operands
// do not match its operand count cannot be computed: it is malformed.
DecodedNode DecodeWithOperands(const TBiTreeNode& node, std::size_t kidCount) noexcept {
    DecodedNode d = DecodeNode(node.Data_par, node.Data);
    if ((IsBinary(d.op) && kidCount != 2) || (IsUnary(d.op) && kidCount != 1)) d.op = Op::Malformed;
    return d;
}

}  // namespace

// A thread's working space for one batch.
struct ValueCache::Worker {
    // Scratch vectors: a vector computed in phase one lives in one while it is
    // in use; one that is new to the store may be held for the commit, within
    // the worker's share of the room the store has left.
    enum class State : uint8_t { Free, InUse, Held };
    std::vector<std::unique_ptr<double[]>> values;
    std::vector<std::unique_ptr<unsigned char[]>> failed;
    std::vector<VectorFacts> facts;
    std::vector<State> state;
    std::vector<uint32_t> free;
    std::size_t heldCount = 0;
    std::size_t budget = 0;  // scratch vectors it may hold for the commit

    // What the commit does for one node of phase one. The commit never looks
    // at trees, which the caller is already changing by then.
    //
    // A new name for a vector already stored.
    struct NewName {
        MemoKey key;
        uint32_t vid;
    };
    // A held scratch vector for the store, named by `key`.
    struct NewVector {
        uint32_t slot;
        uint64_t hash;
        MemoKey key;
    };
    // A held scratch vector for the store, computed from operands of which
    // some are held scratch vectors of the same tree as well. Those are stored
    // before it (operands come before their node), and it is named with their
    // ids.
    struct NewVectorOfNew {
        uint32_t slot;
        uint64_t hash;
        Op op;
        std::array<VectorRef, 2> operands;  // [1] only for a binary operator
    };
    using Pending = std::variant<NewName, NewVector, NewVectorOfNew>;
    std::vector<Pending> pending;
    // Per scratch vector, its id once the commit has stored it. Read only for
    // held vectors the commit has stored before (checked in builds that check
    // invariants, where the entries are reset to kNotCommitted between batches).
    std::vector<uint32_t> committedVid;
    static constexpr uint32_t kNotCommitted = UINT32_MAX;

    // The tree walk.
    struct Frame {
        TBiTreeNode* node;
        int kids;  // -1 until the children have been pushed
    };
    std::vector<Frame> frames;
    std::vector<VectorRef> results;

    uint32_t Acquire(std::size_t n) {
        if (!free.empty()) {
            const uint32_t slot = free.back();
            free.pop_back();
            KORVANE_INVARIANT(state[slot] == State::Free, "a scratch vector on the free list is free");
            state[slot] = State::InUse;
            return slot;
        }
        values.push_back(std::make_unique_for_overwrite<double[]>(n));
        failed.push_back(std::make_unique_for_overwrite<unsigned char[]>(n));
        facts.emplace_back();
        state.push_back(State::InUse);
        return static_cast<uint32_t>(values.size() - 1);
    }
    // A vector's user is done with it: a scratch vector that is not held for
    // the commit can be used again.
    void Release(VectorRef r) {
        if (!r.scratch || state[r.index] == State::Held) return;
        KORVANE_INVARIANT(state[r.index] == State::InUse, "a scratch vector is released once");
        state[r.index] = State::Free;
        free.push_back(r.index);
    }
    bool CanHold() const noexcept { return heldCount < budget; }
    bool Held(uint32_t slot) const noexcept { return state[slot] == State::Held; }
    void Hold(uint32_t slot) {
        KORVANE_INVARIANT(CanHold() && state[slot] == State::InUse, "held within the budget, once");
        state[slot] = State::Held;
        ++heldCount;
    }
    // The id a vector of this worker's batch has in the store after the commit.
    uint32_t CommittedId(VectorRef r) const {
        if (!r.scratch) return r.index;
        KORVANE_INVARIANT(committedVid[r.index] != kNotCommitted, "operands are stored before their node");
        return committedVid[r.index];
    }
    // After the commit every scratch vector is free again.
    void Reset() {
        free.clear();
        for (uint32_t slot = 0; slot < values.size(); ++slot) {
            state[slot] = State::Free;
            free.push_back(slot);
        }
        heldCount = 0;
        pending.clear();
        if constexpr (kCheckInvariants) committedVid.assign(values.size(), kNotCommitted);
    }
    std::size_t Bytes(std::size_t n) const noexcept { return values.size() * n * (sizeof(double) + 1); }
};

ValueCache::ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads)
    : m_samples(samples),
      m_n(samples.size()),
      m_stamp(NextStamp()),
      m_store(samples.size(), CapacityFor(samples.size(), capacityBytes)) {
    m_workers.push_back(std::make_unique<Worker>());
    if (threads > 1) {
        m_workers.push_back(std::make_unique<Worker>());
        m_helper = std::make_unique<SplitWorker>();
    }
}

ValueCache::~ValueCache() {
    Settle();
    if constexpr (kCheckInvariants) CheckInvariants();
}

std::size_t ValueCache::Bytes() const noexcept {
    std::size_t scratch = 0;
    for (const auto& w : m_workers) scratch += w->Bytes(m_n);
    return m_store.Bytes() + m_memo.Bytes() + scratch;
}

const double* ValueCache::Values(const Worker& w, VectorRef r) const noexcept {
    KORVANE_INVARIANT(r.scratch ? w.state[r.index] != Worker::State::Free : r.index < m_store.Count(),
                      "a vector is read while it exists");
    return r.scratch ? w.values[r.index].get() : m_store.Values(r.index);
}

const unsigned char* ValueCache::Failed(const Worker& w, VectorRef r) const noexcept {
    return r.scratch ? w.failed[r.index].get() : m_store.Failed(r.index);
}

VectorFacts ValueCache::Facts(const Worker& w, VectorRef r) const noexcept {
    return r.scratch ? w.facts[r.index] : m_store.Facts(r.index);
}

// ---------------------------------------------------------------------------
// Phase one: evaluation

void ValueCache::ComputeInto(Worker& w, uint32_t slot, const DecodedNode& d,
                             std::span<const VectorRef> kids) const {
    double* out = w.values[slot].get();
    unsigned char* fo = w.failed[slot].get();
    const std::size_t n = m_n;
    VectorFacts facts;
    if (d.op == Op::Var) {
        const auto var = static_cast<std::size_t>(d.var);
        if (var < kSampleInputs)
            for (std::size_t i = 0; i < n; ++i) out[i] = m_samples[i].x[var];
        else
            std::fill(out, out + n, 0.0);
        std::fill(fo, fo + n, 0);
        facts.uniform = IsUniform(out, fo, n);
    } else if (d.op == Op::Const) {
        std::fill(out, out + n, d.value);
        std::fill(fo, fo + n, 0);
        facts.uniform = true;
    } else if (kids.empty()) {
        // A bad leaf or a malformed node fails everywhere.
        std::fill(out, out + n, 0.0);
        std::fill(fo, fo + n, 1);
        facts = {true, true};
    } else {
        KORVANE_INVARIANT(kids.size() == (IsBinary(d.op) ? 2u : 1u), "an operator has its operands");
        // The only operand of a unary node is the second of a binary one.
        const VectorRef r = kids.back();
        const Operand right{Values(w, r), Failed(w, r)};
        const Operand left = kids.size() == 2 ? Operand{Values(w, kids[0]), Failed(w, kids[0])} : Operand{};
        bool anyIn = false;
        bool uniformIn = true;
        for (const VectorRef& kid : kids) {
            anyIn = anyIn || Facts(w, kid).anyFailed;
            uniformIn = uniformIn && Facts(w, kid).uniform;
        }
        if (uniformIn) {
            // Every sample sees the same operands (a subtree of constants):
            // one evaluation serves them all.
            facts.anyFailed = RunKernel(d.op, left, right, anyIn, out, fo, 1);
            std::fill(out + 1, out + n, out[0]);
            std::fill(fo + 1, fo + n, fo[0]);
            facts.uniform = true;
        } else {
            facts.anyFailed = RunKernel(d.op, left, right, anyIn, out, fo, n);
            facts.uniform = IsUniform(out, fo, n);
        }
    }
    w.facts[slot] = facts;
}

std::optional<ValueCache::VectorRef> ValueCache::Recall(const DecodedNode& d,
                                                        const std::optional<MemoKey>& key) const {
    if (d.op == Op::Var) {
        if (const auto vid = m_varVid[static_cast<std::size_t>(d.var)]) return VectorRef::Stored(*vid);
    }
    if (!key) return std::nullopt;
    if (const auto vid = m_memo.Find(*key)) return VectorRef::Stored(*vid);
    return std::nullopt;
}

ValueCache::VectorRef ValueCache::ComputeNew(Worker& w, const DecodedNode& d, std::span<const VectorRef> kids,
                                             const std::optional<MemoKey>& key) {
    const uint32_t slot = w.Acquire(m_n);
    ComputeInto(w, slot, d, kids);
    const double* values = w.values[slot].get();
    const unsigned char* failed = w.failed[slot].get();
    const uint64_t hash = m_store.Hash(values, failed);
    if (const auto same = m_store.Find(hash, values, failed)) {
        // Stored before under another name: use it, and remember the name.
        w.Release(VectorRef::Scratch(slot));
        if (key) w.pending.emplace_back(Worker::NewName{*key, *same});
        return VectorRef::Stored(*same);
    }
    if (w.CanHold()) {
        w.Hold(slot);
        if (key) {
            w.pending.emplace_back(Worker::NewVector{slot, hash, *key});
        } else {
            // Operands that are new as well: the room only shrinks during a
            // batch, so they were held too and the commit can name this vector.
            Worker::NewVectorOfNew e{slot, hash, d.op, {}};
            for (std::size_t i = 0; i < kids.size(); ++i) {
                KORVANE_INVARIANT(!kids[i].scratch || w.Held(kids[i].index),
                                  "the operands of a held vector are held or stored");
                e.operands[i] = kids[i];
            }
            w.pending.emplace_back(e);
        }
    }
    return VectorRef::Scratch(slot);
}

ValueCache::VectorRef ValueCache::EvaluateNode(Worker& w, TBiTreeNode* node,
                                               std::span<const VectorRef> kids) {
    const DecodedNode d = DecodeWithOperands(*node, kids.size());
    // The memo key, as long as every operand is stored.
    std::optional<MemoKey> key;
    if (kids.empty())
        key = MemoKey::Leaf(d);
    else if (std::none_of(kids.begin(), kids.end(), [](VectorRef k) { return k.scratch; }))
        key = MemoKey::Operator(d.op, kids[0].index, kids.back().index);

    std::optional<VectorRef> result = Recall(d, key);
    if (!result) result = ComputeNew(w, d, kids, key);
    for (const VectorRef& kid : kids) w.Release(kid);
    // Two threads may get here for one shared node; both find the same id.
    if (!result->scratch) StoreTag(*node, MakeTag(result->index, m_stamp));
    return *result;
}

ValueCache::VectorRef ValueCache::EvaluateTree(Worker& w, TBiTreeNode* root) {
    // Post-order without recursion: a frame's children are pushed on its
    // first visit, and their results are waiting on `results` at its second.
    auto& frames = w.frames;
    auto& results = w.results;
    frames.clear();
    results.clear();
    frames.push_back({root, -1});
    while (!frames.empty()) {
        Worker::Frame& f = frames.back();
        TBiTreeNode* node = f.node;
        if (f.kids < 0) {
            if (const uint64_t tag = LoadTag(*node); TagStamp(tag) == m_stamp) {
                KORVANE_INVARIANT(TagVid(tag) < m_store.Count(), "a node stamped now names a stored vector");
                results.push_back(VectorRef::Stored(TagVid(tag)));
                frames.pop_back();
                continue;
            }
            if (node->Data_par == 2 && node->lChild && node->rChild) {
                f.kids = 2;
                frames.push_back({node->rChild, -1});
                frames.push_back({node->lChild, -1});
                continue;
            }
            if (node->Data_par == 1 && node->rChild) {
                f.kids = 1;
                frames.push_back({node->rChild, -1});
                continue;
            }
            f.kids = 0;
        }
        const auto kidCount = static_cast<std::size_t>(f.kids);
        VectorRef kids[2];
        for (std::size_t i = kidCount; i-- > 0;) {
            kids[i] = results.back();
            results.pop_back();
        }
        frames.pop_back();
        results.push_back(EvaluateNode(w, node, std::span<const VectorRef>(kids, kidCount)));
    }
    KORVANE_INVARIANT(results.size() == 1, "a tree has one output");
    return results.back();
}

void ValueCache::ScoreBatchTree(Worker& w, std::size_t i) {
    TreeWork& work = m_treeWork[i];
    work.worker = &w;
    work.pendingBegin = static_cast<uint32_t>(w.pending.size());
    const VectorRef root = EvaluateTree(w, m_batch[i]);
    if (!root.scratch && m_store.ScoresOf(root.index)) {
        work.scores = *m_store.ScoresOf(root.index);
    } else {
        work.scores = ScoreOutputs(Values(w, root), Failed(w, root), m_samples);
        // A scratch root that is not held is dropped now and never stored.
        if (!root.scratch || w.Held(root.index)) work.scoresFor = root;
    }
    m_batchScores[i] = work.scores;
    w.Release(root);
    work.pendingEnd = static_cast<uint32_t>(w.pending.size());
}

void ValueCache::ScoreItem(void* self, std::size_t item, int worker) {
    auto* cache = static_cast<ValueCache*>(self);
    cache->ScoreBatchTree(*cache->m_workers[static_cast<std::size_t>(worker)], item);
}

// ---------------------------------------------------------------------------
// Phase two: the commit

void ValueCache::Remember(const MemoKey& key, uint32_t vid) {
    KORVANE_INVARIANT(vid < m_store.Count(), "a name names a stored vector");
    m_memo.Insert(key, vid);
    if (key.Operation() == Op::Var) m_varVid[static_cast<std::size_t>(key.VariableIndex())] = vid;
}

void ValueCache::CommitTree(const TreeWork& work) {
    Worker& w = *work.worker;
    // Stores a held scratch vector, unless an earlier tree of the batch
    // brought the same one; the held vectors never outnumber the room left.
    auto store = [&](uint32_t slot, uint64_t hash) {
        const double* values = w.values[slot].get();
        const unsigned char* failed = w.failed[slot].get();
        const auto same = m_store.Find(hash, values, failed);
        const uint32_t vid = same ? *same : m_store.Append(values, failed, w.facts[slot], hash);
        w.committedVid[slot] = vid;
        return vid;
    };
    for (uint32_t p = work.pendingBegin; p < work.pendingEnd; ++p) {
        const Worker::Pending& e = w.pending[p];
        if (const auto* name = std::get_if<Worker::NewName>(&e)) {
            Remember(name->key, name->vid);
        } else if (const auto* vector = std::get_if<Worker::NewVector>(&e)) {
            Remember(vector->key, store(vector->slot, vector->hash));
        } else {
            const auto& late = std::get<Worker::NewVectorOfNew>(e);
            const uint32_t vid = store(late.slot, late.hash);
            const uint32_t first = w.CommittedId(late.operands[0]);
            const uint32_t second = IsBinary(late.op) ? w.CommittedId(late.operands[1]) : 0;
            Remember(MemoKey::Operator(late.op, first, second), vid);
        }
    }
    if (work.scoresFor) m_store.SetScores(w.CommittedId(*work.scoresFor), work.scores);
}

void ValueCache::CommitBatch() {
    for (auto& w : m_workers) w->committedVid.resize(w->values.size(), Worker::kNotCommitted);
    for (const TreeWork& work : m_treeWork) CommitTree(work);
    EndBatch();
}

void ValueCache::EndBatch() {
    m_peakBytes = std::max(m_peakBytes, Bytes());
    for (auto& w : m_workers) w->Reset();
}

void ValueCache::CommitItem(void* self, std::size_t, int) {
    static_cast<ValueCache*>(self)->CommitBatch();
}

void ValueCache::Settle() {
    if (!m_openCommit) return;
    m_helper->Finish(*m_openCommit);
    m_openCommit.reset();
}

void ValueCache::BeginBatch(std::size_t workers) {
    Settle();
    const std::size_t room = m_store.Capacity() - m_store.Count();
    for (std::size_t k = 0; k < workers; ++k) {
        Worker& w = *m_workers[k];
        KORVANE_INVARIANT(w.heldCount == 0 && w.pending.empty(),
                          "a batch starts with every scratch vector free");
        w.budget = room / workers;
    }
}

void ValueCache::ScoreTrees(std::span<TBiTreeNode* const> trees, std::span<Scores> scores) {
    if (trees.empty()) return;
    const bool parallel = m_helper && trees.size() > 1;
    BeginBatch(parallel ? m_workers.size() : 1);
    m_batch = trees;
    m_batchScores = scores;
    m_treeWork.assign(trees.size(), TreeWork{});
    if (parallel) {
        m_helper->Run(&ValueCache::ScoreItem, this, trees.size());
    } else if (!m_helper) {
        // Alone, the cache commits each tree as soon as it is scored: what
        // the tree looked up and computed is still close to the processor, and
        // the later trees of the batch find its vectors. (With a helper the
        // commit waits for the batch, so that the store stays as it is while
        // both threads read it.)
        Worker& w = *m_workers[0];
        for (std::size_t i = 0; i < trees.size(); ++i) {
            ScoreBatchTree(w, i);
            w.committedVid.resize(w.values.size(), Worker::kNotCommitted);
            CommitTree(m_treeWork[i]);
        }
    } else {
        for (std::size_t i = 0; i < trees.size(); ++i) ScoreBatchTree(*m_workers[0], i);
    }
    m_batch = {};
    m_batchScores = {};

    // The scores are final; the store takes in the new vectors while the
    // caller gets on with the next generation.
    if (m_helper)
        m_openCommit = m_helper->Post(&ValueCache::CommitItem, this, 1);
    else
        EndBatch();
}

Scores ValueCache::ScoreTree(TBiTreeNode* root) {
    Scores s;
    ScoreTrees(std::span<TBiTreeNode* const>(&root, 1), std::span<Scores>(&s, 1));
    return s;
}

void ValueCache::EvaluateAll(TBiTreeNode* root, std::vector<double>& values,
                             std::vector<unsigned char>& failed) {
    BeginBatch(1);
    Worker& w = *m_workers[0];
    m_treeWork.assign(1, TreeWork{});
    m_treeWork[0].worker = &w;
    const VectorRef r = EvaluateTree(w, root);
    values.assign(Values(w, r), Values(w, r) + m_n);
    failed.assign(Failed(w, r), Failed(w, r) + m_n);
    w.Release(r);
    m_treeWork[0].pendingEnd = static_cast<uint32_t>(w.pending.size());
    CommitBatch();
}

std::size_t ValueCache::StoredVectors() {
    Settle();
    return m_store.Count();
}

std::size_t ValueCache::PeakBytes() {
    Settle();
    return m_peakBytes;
}

// ---------------------------------------------------------------------------
// Compaction

void ValueCache::NewStamp() {
    m_stamp = NextStamp();
    m_varVid.fill(std::nullopt);
}

void ValueCache::Flush() {
    NewStamp();
    m_store.Clear();
    m_memo.Clear();
}

bool ValueCache::NeedsCompaction() const noexcept {
    const std::size_t capacity = m_store.Capacity();
    return m_store.Count() * 100 >= capacity * kCompactAtFillPercent ||
           m_memo.Size() >= capacity * kCompactAtNamesPerVector;
}

std::size_t ValueCache::MarkLive(const std::vector<TBiTreeNode*>& liveRoots) {
    m_live.assign(m_store.Count(), 0);
    m_liveNodes.clear();
    std::size_t live = 0;
    for (TBiTreeNode* root : liveRoots) {
        if (root) m_walk.push_back(root);
        while (!m_walk.empty()) {
            TBiTreeNode* node = m_walk.back();
            m_walk.pop_back();
            if (TagStamp(node->cacheTag) == m_stamp) {
                const uint32_t vid = TagVid(node->cacheTag);
                KORVANE_INVARIANT(vid < m_store.Count(), "a node stamped now names a stored vector");
                m_liveNodes.push_back(node);
                if (!m_live[vid]) {
                    m_live[vid] = 1;
                    ++live;
                }
            }
            if (node->lChild) m_walk.push_back(node->lChild);
            if (node->rChild) m_walk.push_back(node->rChild);
        }
    }
    return live;
}

void ValueCache::RenameMemo(const std::vector<std::optional<uint32_t>>& newId) {
    // Keep the entries whose operands and result all survived, under their new ids.
    m_memo.Rebuild([&](MemoKey& key, uint32_t& vid) {
        KORVANE_INVARIANT(vid < newId.size(), "memo entries name stored vectors");
        if (!newId[vid]) return false;
        vid = *newId[vid];
        const int operands = key.OperandCount();
        if (operands == 0) return true;
        std::array<uint32_t, 2> ids{};
        for (int i = 0; i < operands; ++i) {
            const uint32_t old = key.Operand(i);
            KORVANE_INVARIANT(old < newId.size(), "memo entries name stored vectors");
            if (!newId[old]) return false;
            ids[static_cast<std::size_t>(i)] = *newId[old];
        }
        key = MemoKey::Operator(key.Operation(), ids[0], ids[1]);
        return true;
    });
}

void ValueCache::RenameLiveNodes(const std::vector<std::optional<uint32_t>>& newId) {
    // Under a fresh stamp, so that any other tree still carrying old ids is
    // simply recomputed.
    const uint32_t oldStamp = m_stamp;
    NewStamp();
    for (TBiTreeNode* node : m_liveNodes) {
        // A node listed twice (shared, or named by two live trees) is renamed once.
        if (TagStamp(node->cacheTag) != oldStamp) continue;
        const auto renamed = newId[TagVid(node->cacheTag)];
        KORVANE_INVARIANT(renamed.has_value(), "the vectors of live nodes survive");
        node->cacheTag = MakeTag(*renamed, m_stamp);
    }
}

void ValueCache::MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots) {
    Settle();
    if (!NeedsCompaction()) return;
    if constexpr (kCheckInvariants) CheckInvariants();
    const std::size_t live = MarkLive(liveRoots);
    if (live * 100 > m_store.Capacity() * kFlushAtLivePercent) {
        Flush();
        return;
    }
    const std::vector<std::optional<uint32_t>> newId = m_store.Compact(m_live);
    RenameMemo(newId);
    RenameLiveNodes(newId);
    if constexpr (kCheckInvariants) CheckInvariants();
}

// ---------------------------------------------------------------------------
// Invariants

void ValueCache::CheckInvariants() const {
    KORVANE_INVARIANT(!m_openCommit, "checked between batches");
    m_store.CheckInvariants();
    const std::size_t count = m_store.Count();
    for (const auto& vid : m_varVid) KORVANE_INVARIANT(!vid || *vid < count, "variables name stored vectors");

    // Every name is exact: its operation, recomputed from its operands, gives
    // the vector it names.
    Worker& w = *m_workers[0];
    KORVANE_INVARIANT(w.heldCount == 0 && w.pending.empty(), "no batch is open");
    const uint32_t slot = w.Acquire(m_n);
    m_memo.ForEach([&](const MemoKey& key, uint32_t vid) {
        KORVANE_INVARIANT(vid < count, "memo entries name stored vectors");
        DecodedNode d;
        d.op = key.Operation();
        if (d.op == Op::Var) d.var = key.VariableIndex();
        if (d.op == Op::Const) d.value = key.ConstantValue();
        std::array<VectorRef, 2> kids{};
        for (int i = 0; i < key.OperandCount(); ++i) {
            KORVANE_INVARIANT(key.Operand(i) < count, "memo entries name stored vectors");
            kids[static_cast<std::size_t>(i)] = VectorRef::Stored(key.Operand(i));
        }
        ComputeInto(w, slot, d,
                    std::span<const VectorRef>(kids.data(), static_cast<std::size_t>(key.OperandCount())));
        KORVANE_INVARIANT(std::memcmp(w.values[slot].get(), m_store.Values(vid), m_n * sizeof(double)) == 0 &&
                              std::memcmp(w.failed[slot].get(), m_store.Failed(vid), m_n) == 0,
                          "a memo entry names the vector its operation gives");
    });
    w.Release(VectorRef::Scratch(slot));
}

}  // namespace korvane::gp
