#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gp/GpParams.h"
#include "gp/Operators.h"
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
// Scoring a batch of trees runs in two phases: the trees are evaluated in
// parallel against a read-only store, each thread computing what is missing
// into its own scratch vectors; then one thread adds the new vectors to the
// store in a fixed order. Results do not depend on the number of threads.
//
// Memory is bounded: the store holds at most a fixed number of vectors,
// MaybeCompact() drops the ones no live tree uses, and once a batch has used
// its share, further vectors are computed, used and dropped.
class ValueCache {
public:
    ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads = 1);
    ~ValueCache();
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // Scores of every tree; updates the vector ids kept in their nodes. The
    // trees must not share nodes.
    void ScoreTrees(const std::vector<TBiTreeNode*>& trees, std::vector<Scores>& scores);
    Scores ScoreTree(TBiTreeNode* root);

    // Evaluates a tree into `values`/`failed` (one entry per sample).
    void EvaluateAll(TBiTreeNode* root, std::vector<double>& values, std::vector<unsigned char>& failed);

    // Keeps only the vectors that the given trees refer to, when the store is
    // fuller than it should be. Call between batches.
    void MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots);

    std::size_t StoredVectors() const noexcept { return m_count; }
    std::size_t CapacityVectors() const noexcept { return m_capacity; }
    std::size_t PeakBytes() const noexcept { return m_peakBytes; }
    uint64_t ComputedVectors() const noexcept;
    uint64_t MemoHits() const noexcept;

private:
    struct Ref {
        uint32_t index = 0;
        bool temp = false;
    };
    struct MemoEntry {
        uint64_t k1 = 0;  // 0 marks an empty slot; real keys have bit 63 set
        uint64_t k2 = 0;
        uint32_t vid = 0;
    };
    struct Pending;
    struct Worker;

    // Store access.
    double* StoreValues(uint32_t vid) const noexcept;
    unsigned char* StoreFailed(uint32_t vid) const noexcept;
    const double* Values(const Worker& w, Ref r) const noexcept;
    const unsigned char* Failed(const Worker& w, Ref r) const noexcept;
    bool AnyFailed(const Worker& w, Ref r) const noexcept;

    // Phase one: evaluation against the read-only store.
    Ref EvaluateTreeRef(Worker& w, TBiTreeNode* root);
    Ref EvaluateNode(Worker& w, TBiTreeNode* node, const Ref* kids, int kidCount);
    void ComputeInto(Worker& w, uint32_t temp, const DecodedNode& d, const Ref* kids, int kidCount);
    void ScoreBatch(Worker& w);
    void WorkerLoop(Worker& w);

    // Phase two: adding what was computed.
    void CommitAll();
    void Commit(Worker& w);

    int64_t FindContent(uint64_t hash, const double* values, const unsigned char* failed) const;
    void InsertContent(uint64_t hash, uint32_t vid);
    int64_t FindMemo(uint64_t k1, uint64_t k2) const;
    void InsertMemo(uint64_t k1, uint64_t k2, uint32_t vid);
    void RehashContent(std::size_t slots);
    void RehashMemo(std::size_t slots);
    uint32_t AppendToStore(const double* values, const unsigned char* failed, bool anyFailed, uint64_t hash);
    void Flush();
    uint64_t HashVector(const double* values, const unsigned char* failed) const noexcept;
    void UpdatePeak() noexcept;
    std::size_t Bytes() const noexcept;

    const SampleSet& m_samples;
    std::size_t m_n;
    std::size_t m_capacity;  // vectors the store may hold
    uint32_t m_stamp;

    // The store: vectors in fixed blocks that never move.
    static constexpr std::size_t kBlockVectors = 256;
    std::vector<std::unique_ptr<double[]>> m_valueBlocks;
    std::vector<std::unique_ptr<unsigned char[]>> m_failedBlocks;
    std::size_t m_count = 0;
    std::vector<unsigned char> m_anyFailed;
    std::vector<uint64_t> m_hash;
    std::vector<unsigned char> m_scored;
    std::vector<Scores> m_scores;

    std::vector<int64_t> m_contentSlots;  // vid + 1, 0 for empty
    std::size_t m_contentUsed = 0;
    std::vector<MemoEntry> m_memo;
    std::size_t m_memoUsed = 0;

    // The batch being scored and the threads that score it.
    const std::vector<TBiTreeNode*>* m_batch = nullptr;
    std::vector<Scores>* m_batchScores = nullptr;
    std::vector<std::unique_ptr<Worker>> m_workers;  // [0] is the calling thread
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<std::size_t> m_nextTree{0};
    uint64_t m_batchNumber = 0;
    int m_busy = 0;
    bool m_quit = false;

    std::size_t m_peakBytes = 0;
};

}  // namespace korvane::gp
