#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gp/GpParams.h"
#include "gp/Memo.h"
#include "gp/Operators.h"
#include "gp/SplitWorker.h"
#include "gp/TreeNode.h"
#include "gp/VectorStore.h"

namespace korvane::gp {

// Evaluates trees over a whole sample set at once and remembers the output
// vector of every subtree it has seen.
//
// Output vectors are interned by content in a VectorStore: two subtrees whose
// outputs agree on every sample (values and failures) share one vector id. The
// operation memo maps a MemoKey (an operator with its operand vector ids, or a
// leaf) to the id of its result, so a subtree is computed only when that
// combination was never seen; a hit is exact, because the key holds the full
// operands, not a hash of them. Each node remembers its vector id, stamped
// with the cache's current stamp, so an unchanged subtree costs nothing at all.
//
// A batch of trees is scored in two phases. (A cache without a helper thread
// commits each tree right after its phase one instead; the results are the
// same, the store only learns sooner.) Phase one evaluates the trees in
// parallel against the store, which stays read-only meanwhile; each thread
// computes what is missing into its own scratch vectors and notes, as Pending
// work, what the store and the memo should learn. Phase two, the commit, does
// that tree by tree in batch order, so that the store does not depend on which
// thread computed what. The commit runs on the helper thread while the caller
// goes on with the scores (and changes the trees), so it never touches a tree:
// the nodes of new vectors learn their ids through the memo the next time they
// are evaluated. Every call that needs the store waits for the commit first.
//
// Memory is bounded: the store holds at most a fixed number of vectors. A
// batch may keep for the commit only as many new vectors as there is room
// left; beyond that, vectors are computed, used and dropped. MaybeCompact()
// drops the stored vectors that no live tree uses.
//
// Invariants, checked with KORVANE_INVARIANT in debug and sanitized builds
// (the costly ones when the store is compacted and when the cache goes away):
//   - a node stamped with the current stamp names a stored vector (its output);
//   - every memo entry names stored vectors, and the operation it describes,
//     recomputed, gives the vector it maps to;
//   - no vector is stored twice, and each is indexed under its content's hash;
//   - the vectors a batch holds for the commit never outnumber the room the
//     store had left, and the operands of a held vector are stored or held;
//   - a scratch vector is read only while in use or held for the commit.
class ValueCache {
public:
    // `threads` above 1 lets a second thread score half of every batch and
    // commit it while the caller goes on.
    ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads = 1);
    ~ValueCache();
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // Scores of every tree of `trees` into `scores` (same length); updates the
    // vector ids kept in their nodes. The trees may share subtrees.
    void ScoreTrees(std::span<TBiTreeNode* const> trees, std::span<Scores> scores);
    Scores ScoreTree(TBiTreeNode* root);

    // Evaluates a tree into `values`/`failed` (one entry per sample).
    void EvaluateAll(TBiTreeNode* root, std::vector<double>& values, std::vector<unsigned char>& failed);

    // Keeps only the vectors that the given trees refer to, when the store is
    // fuller than it should be. Call between batches.
    void MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots);

    // Vectors in the store now.
    std::size_t StoredVectors();
    // Most memory the cache has held.
    std::size_t PeakBytes();

    // Waits until the store has taken in everything scored so far.
    void Settle();

private:
    struct Worker;

    // An output vector of phase one: a stored vector, or one of the worker's
    // scratch vectors.
    struct VectorRef {
        uint32_t index = 0;  // vector id, or scratch index
        bool scratch = false;

        static VectorRef Stored(uint32_t vid) noexcept { return {vid, false}; }
        static VectorRef Scratch(uint32_t slot) noexcept { return {slot, true}; }
    };

    // What one tree of a batch leaves for the commit.
    struct TreeWork {
        Worker* worker = nullptr;
        uint32_t pendingBegin = 0;  // its range of worker->pending
        uint32_t pendingEnd = 0;
        Scores scores;
        // The vector whose scores these are, when the store should remember
        // them: the root's stored vector or its scratch vector held for the commit.
        std::optional<VectorRef> scoresFor;
    };

    // Phase one, on any thread: evaluation against the store, which stays
    // read-only; what is missing is computed into the worker's scratch.
    static void ScoreItem(void* self, std::size_t item, int worker);
    void ScoreBatchTree(Worker& w, std::size_t i);
    VectorRef EvaluateTree(Worker& w, TBiTreeNode* root);
    VectorRef EvaluateNode(Worker& w, TBiTreeNode* node, std::span<const VectorRef> kids);
    std::optional<VectorRef> Recall(const DecodedNode& d, const std::optional<MemoKey>& key) const;
    VectorRef ComputeNew(Worker& w, const DecodedNode& d, std::span<const VectorRef> kids,
                         const std::optional<MemoKey>& key);
    void ComputeInto(Worker& w, uint32_t slot, const DecodedNode& d, std::span<const VectorRef> kids) const;
    const double* Values(const Worker& w, VectorRef r) const noexcept;
    const unsigned char* Failed(const Worker& w, VectorRef r) const noexcept;
    VectorFacts Facts(const Worker& w, VectorRef r) const noexcept;

    // Phase two, on the helper while the caller goes on (or on the caller
    // without one): new vectors join the store in the order of the trees, so
    // the store does not depend on who computed what. Trees are not touched.
    static void CommitItem(void* self, std::size_t item, int worker);
    void CommitBatch();
    void CommitTree(const TreeWork& work);
    // Closes a batch whose trees are all committed: every scratch vector is free again.
    void EndBatch();
    void Remember(const MemoKey& key, uint32_t vid);
    // Starts phase one: waits for the last commit and shares the room left among `workers`.
    void BeginBatch(std::size_t workers);

    // Compaction.
    bool NeedsCompaction() const noexcept;
    std::size_t MarkLive(const std::vector<TBiTreeNode*>& liveRoots);
    void RenameMemo(const std::vector<std::optional<uint32_t>>& newId);
    void RenameLiveNodes(const std::vector<std::optional<uint32_t>>& newId);
    void Flush();
    // A new stamp: every id kept in a node so far is forgotten.
    void NewStamp();

    std::size_t Bytes() const noexcept;
    // Aborts unless the store, the memo and the workers are consistent; only
    // in builds that check invariants, between batches.
    void CheckInvariants() const;

    const SampleSet& m_samples;
    std::size_t m_n;
    uint32_t m_stamp = 0;

    VectorStore m_store;
    MemoTable m_memo;
    // Ids of the input variables' vectors, once stored under the current stamp.
    std::array<std::optional<uint32_t>, kInputVarCount> m_varVid{};

    // The batch being scored.
    std::span<TBiTreeNode* const> m_batch;
    std::span<Scores> m_batchScores;
    std::vector<TreeWork> m_treeWork;
    std::vector<std::unique_ptr<Worker>> m_workers;  // [0] is the calling thread
    std::unique_ptr<SplitWorker> m_helper;           // null when single-threaded
    std::optional<uint32_t> m_openCommit;            // ticket of a commit that may still run on the helper
    std::size_t m_peakBytes = 0;

    // Compaction's working space.
    std::vector<unsigned char> m_live;      // per stored vector: a live tree names it
    std::vector<TBiTreeNode*> m_liveNodes;  // the nodes that name a stored vector
    std::vector<TBiTreeNode*> m_walk;
};

}  // namespace korvane::gp
