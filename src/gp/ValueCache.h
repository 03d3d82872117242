#pragma once

#include <cstddef>
#include <cstdint>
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
// Memory is bounded: once the store is full, new vectors are computed into
// scratch space and not kept; Compact() drops everything no live tree uses.
class ValueCache {
public:
    ValueCache(const SampleSet& samples, std::size_t capacityBytes);
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // Outputs, failures and scores of a whole tree. Updates the vector ids
    // kept in the tree's nodes.
    Scores ScoreTree(TBiTreeNode* root);

    // Evaluates a tree into `values`/`failed` (each one entry per sample).
    void EvaluateAll(TBiTreeNode* root, std::vector<double>& values, std::vector<unsigned char>& failed);

    // Keeps only the vectors that the given trees refer to, when the store is
    // fuller than it should be. Call between generations.
    void MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots);

    std::size_t StoredVectors() const noexcept { return m_count; }
    std::size_t CapacityVectors() const noexcept { return m_capacity; }
    std::size_t PeakBytes() const noexcept { return m_peakBytes; }
    std::size_t Bytes() const noexcept;
    uint64_t ComputedVectors() const noexcept { return m_computed; }
    uint64_t MemoHits() const noexcept { return m_memoHits; }

private:
    struct Ref {
        bool temp = false;
        uint32_t index = 0;
    };
    struct MemoEntry {
        uint64_t k1 = 0;  // 0 marks an empty slot; real keys have bit 63 set
        uint64_t k2 = 0;
        uint32_t vid = 0;
    };

    const double* Values(Ref r) const noexcept;
    const unsigned char* Failed(Ref r) const noexcept;
    bool AnyFailed(Ref r) const noexcept;

    Ref EvaluateNode(TBiTreeNode* node, const Ref* children, int childCount);
    Ref Compute(const DecodedNode& d, const Ref* children, int childCount, bool haveKey, uint64_t k1,
                uint64_t k2);
    uint32_t AcquireTemp();
    void ReleaseTemp(Ref r);
    Ref EvaluateTreeRef(TBiTreeNode* root);

    // Store and tables.
    uint32_t Commit(uint32_t temp, uint64_t hash);
    int64_t FindContent(uint64_t hash, const double* values, const unsigned char* failed) const;
    void InsertContent(uint64_t hash, uint32_t vid);
    int64_t FindMemo(uint64_t k1, uint64_t k2) const;
    void InsertMemo(uint64_t k1, uint64_t k2, uint32_t vid);
    void RehashContent(std::size_t slots);
    void RehashMemo(std::size_t slots);
    void Flush();
    uint64_t HashVector(const double* values, const unsigned char* failed) const noexcept;
    void UpdatePeak() noexcept;

    const SampleSet& m_samples;
    std::size_t m_n;
    std::size_t m_capacity;  // vectors the store may hold
    uint32_t m_stamp;

    std::size_t m_count = 0;
    std::vector<double> m_values;        // m_count * m_n
    std::vector<unsigned char> m_failed;  // m_count * m_n
    std::vector<unsigned char> m_anyFailed;
    std::vector<uint64_t> m_hash;
    std::vector<unsigned char> m_scored;
    std::vector<Scores> m_scores;

    std::vector<int64_t> m_contentSlots;  // vid + 1, 0 for empty
    std::size_t m_contentUsed = 0;
    std::vector<MemoEntry> m_memo;
    std::size_t m_memoUsed = 0;

    // Scratch vectors for results that are not stored.
    std::vector<std::vector<double>> m_tempValues;
    std::vector<std::vector<unsigned char>> m_tempFailed;
    std::vector<unsigned char> m_tempAnyFailed;
    std::vector<uint32_t> m_freeTemps;

    std::size_t m_peakBytes = 0;
    uint64_t m_computed = 0;
    uint64_t m_memoHits = 0;
};

}  // namespace korvane::gp
