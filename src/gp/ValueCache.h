#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gp/GpParams.h"
#include "gp/LargeBuffer.h"
#include "gp/Operators.h"
#include "gp/SplitWorker.h"
#include "gp/TreeNode.h"

namespace korvane::gp {

// Evaluates trees over a whole sample set at once and remembers the output
// vector of every subtree it has seen.
//
// Output vectors are interned by content: two subtrees whose outputs agree on
// every sample (values and failures) share one vector id. An operation memo
// maps (operator, operand vector ids) or a leaf to the id of its result, so a
// subtree is computed only when that combination was never seen; a hit is
// exact, because the key holds the full operands, not a hash of them. Each node
// remembers its vector id (stamped with the cache's current stamp), so an
// unchanged subtree costs nothing at all.
//
// A batch of trees is scored in two phases: the trees are evaluated in
// parallel against the store, which stays read-only meanwhile, each thread
// computing what is missing into its own scratch vectors; then the new
// vectors join the store, tree by tree in batch order. That second phase runs
// on the helper thread while the caller goes on with the scores (and changes
// the trees), so it never touches a tree: the nodes of new vectors learn their
// ids through the memo the next time they are evaluated. Every call that needs
// the store waits for the second phase first.
//
// Memory is bounded: the store holds at most a fixed number of vectors; once a
// batch has used up the room left, further vectors are computed, used and
// dropped, and MaybeCompact() drops the stored vectors that no live tree uses.
class ValueCache {
public:
    // `threads` above 1 lets a second thread score half of every batch.
    ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads = 1);
    ~ValueCache();
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // Scores of every tree of `trees` into `scores` (same length); updates the
    // vector ids kept in their nodes. The trees must not share nodes.
    void ScoreTrees(std::span<TBiTreeNode* const> trees, std::span<Scores> scores);
    Scores ScoreTree(TBiTreeNode* root);

    // Evaluates a tree into `values`/`failed` (one entry per sample).
    void EvaluateAll(TBiTreeNode* root, std::vector<double>& values, std::vector<unsigned char>& failed);

    // Keeps only the vectors that the given trees refer to, when the store is
    // fuller than it should be. Call between batches.
    void MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots);

    std::size_t PeakBytes();

    // Waits until the store has taken in everything scored so far.
    void Settle();

private:
    struct Worker;
    struct MemoEntry {
        uint64_t k1 = 0;  // 0 marks an empty slot; real keys have bit 63 set
        uint64_t k2 = 0;
        uint32_t vid = 0;
    };
    // Returns a stored vector id, or a scratch index with `local` set.
    struct Ref {
        uint32_t index = 0;
        bool local = false;
    };
    // What one tree of a batch left for the commit.
    struct TreeWork {
        int worker = 0;
        uint32_t pendingBegin = 0;
        uint32_t pendingEnd = 0;
        Ref root;
        bool rootHeld = false;  // the root's scratch vector waits for the commit
        bool scoresToKeep = false;
        Scores scores;
    };

    double* StoreValues(uint32_t vid) const noexcept;
    unsigned char* StoreFailed(uint32_t vid) const noexcept;

    // Phase one, on any thread: evaluation against the store, which stays
    // read-only; what is missing is computed into the worker's scratch.
    static bool ScoreRange(void* self, std::size_t begin, std::size_t end, int worker);
    void ScoreOne(Worker& w, std::size_t i);
    Ref EvaluateTreeRef(Worker& w, TBiTreeNode* root);
    Ref EvaluateNode(Worker& w, TBiTreeNode* node, const Ref* kids, int kidCount);
    void ComputeInto(Worker& w, uint32_t t, const DecodedNode& d, const Ref* kids, int kidCount);
    const double* Values(const Worker& w, Ref r) const noexcept;
    const unsigned char* Failed(const Worker& w, Ref r) const noexcept;

    // Phase two, on the helper while the caller goes on (or on the caller
    // without one): new vectors join the store in the order of the trees, so
    // the store does not depend on who computed what. Trees are not touched.
    static bool CommitAll(void* self, std::size_t begin, std::size_t end, int worker);
    void Commit(std::size_t i);

    int64_t FindContent(uint64_t hash, const double* values, const unsigned char* failed) const;
    void InsertContent(uint64_t hash, uint32_t vid);
    int64_t FindMemo(uint64_t k1, uint64_t k2) const;
    void InsertMemo(uint64_t k1, uint64_t k2, uint32_t vid);
    void RehashContent(std::size_t slots);
    void RehashMemo(std::size_t slots);
    uint32_t AppendToStore(const double* values, const unsigned char* failed, bool anyFailed, bool uniform,
                           uint64_t hash);
    void Flush();
    uint64_t HashVector(const double* values, const unsigned char* failed) const noexcept;
    std::size_t Bytes() const noexcept;

    const SampleSet& m_samples;
    std::size_t m_n;
    std::size_t m_capacity;  // vectors the store may hold
    uint32_t m_stamp;

    // The store: room for every vector the bound allows, reserved at once and
    // touched only as it fills.
    template <class T>
    using LargeVector = std::vector<T, LargeBufferAllocator<T>>;
    LargeArray<double> m_values;
    LargeArray<unsigned char> m_failed;
    std::size_t m_count = 0;
    std::size_t m_highWater = 0;  // most vectors ever stored
    std::vector<unsigned char> m_anyFailed;
    std::vector<unsigned char> m_uniform;  // every sample has the same value and failure
    std::vector<uint64_t> m_hash;
    std::vector<unsigned char> m_scored;
    std::vector<Scores> m_scores;

    LargeVector<int64_t> m_contentSlots;  // vid + 1, 0 for empty
    std::size_t m_contentUsed = 0;
    LargeVector<MemoEntry> m_memo;
    LargeVector<MemoEntry> m_memoSpare;  // the table before the last rehash, kept for the next
    std::size_t m_memoUsed = 0;

    // Vector ids of the input variables, valid while their stamp is current.
    uint32_t m_varVid[kInputVarCount] = {};
    uint32_t m_varStamp[kInputVarCount] = {};

    // The batch being scored.
    std::span<TBiTreeNode* const> m_batch;
    std::span<Scores> m_batchScores;
    std::vector<TreeWork> m_treeWork;
    std::vector<std::unique_ptr<Worker>> m_workers;  // [0] is the calling thread
    std::unique_ptr<SplitWorker> m_helper;           // null when single-threaded
    bool m_commitOpen = false;                       // a commit may still run on the helper
    uint32_t m_commitTicket = 0;
    std::size_t m_peakBytes = 0;
};

}  // namespace korvane::gp
