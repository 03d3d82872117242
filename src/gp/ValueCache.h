#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gp/GpParams.h"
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
// Memory is bounded: the store holds at most a fixed number of vectors; when it
// is full, new vectors are computed into scratch space, used and dropped, and
// MaybeCompact() drops the stored vectors that no live tree uses.
class ValueCache {
public:
    // `threads` above 1 lets a second thread take half of every expensive loop.
    ValueCache(const SampleSet& samples, std::size_t capacityBytes, int threads = 1);
    ValueCache(const ValueCache&) = delete;
    ValueCache& operator=(const ValueCache&) = delete;

    // Scores of a whole tree; updates the vector ids kept in its nodes.
    Scores ScoreTree(TBiTreeNode* root);

    // Evaluates a tree into `values`/`failed` (one entry per sample).
    void EvaluateAll(TBiTreeNode* root, std::vector<double>& values, std::vector<unsigned char>& failed);

    // Keeps only the vectors that the given trees refer to, when the store is
    // fuller than it should be. Call between generations.
    void MaybeCompact(const std::vector<TBiTreeNode*>& liveRoots);

    std::size_t PeakBytes() const noexcept { return m_peakBytes; }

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

    double* StoreValues(uint32_t vid) const noexcept;
    unsigned char* StoreFailed(uint32_t vid) const noexcept;
    const double* Values(Ref r) const noexcept;
    const unsigned char* Failed(Ref r) const noexcept;
    bool AnyFailed(Ref r) const noexcept;
    bool Uniform(Ref r) const noexcept;

    Ref EvaluateTreeRef(TBiTreeNode* root);
    Ref EvaluateNode(TBiTreeNode* node, const Ref* kids, int kidCount);
    Ref Compute(const DecodedNode& d, const Ref* kids, int kidCount, bool haveKey, uint64_t k1, uint64_t k2);
    void RunKernel(const DecodedNode& d, const Ref* kids, double* out, unsigned char* failed, bool& any);
    uint32_t AcquireTemp();
    void ReleaseTemp(Ref r);

    int64_t FindContent(uint64_t hash, const double* values, const unsigned char* failed) const;
    void InsertContent(uint64_t hash, uint32_t vid);
    int64_t FindMemo(uint64_t k1, uint64_t k2) const;
    void InsertMemo(uint64_t k1, uint64_t k2, uint32_t vid);
    void RehashContent(std::size_t slots);
    void RehashMemo(std::size_t slots);
    // Makes the vector computed into slot m_count a stored one.
    uint32_t CommitSlot(bool anyFailed, bool uniform, uint64_t hash);
    void Flush();
    uint64_t HashVector(const double* values, const unsigned char* failed) const noexcept;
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
    std::vector<unsigned char> m_uniform;  // every sample has the same value and failure
    std::vector<uint64_t> m_hash;
    std::vector<unsigned char> m_scored;
    std::vector<Scores> m_scores;

    std::vector<int64_t> m_contentSlots;  // vid + 1, 0 for empty
    std::size_t m_contentUsed = 0;
    std::vector<MemoEntry> m_memo;
    std::size_t m_memoUsed = 0;

    // Scratch vectors for results that are not (yet) stored.
    std::vector<std::unique_ptr<double[]>> m_tempValues;
    std::vector<std::unique_ptr<unsigned char[]>> m_tempFailed;
    std::vector<unsigned char> m_tempAny;
    std::vector<unsigned char> m_tempUniform;
    std::vector<uint32_t> m_freeTemps;

    struct Frame {
        TBiTreeNode* node;
        int kids;  // -1 until the children have been pushed
    };
    std::vector<Frame> m_frames;
    std::vector<Ref> m_results;

    // Vector ids of the input variables, valid while their stamp is current.
    uint32_t m_varVid[kInputVarCount] = {};
    uint32_t m_varStamp[kInputVarCount] = {};

    std::unique_ptr<SplitWorker> m_splitter;  // null when single-threaded
    std::size_t m_peakBytes = 0;
};

}  // namespace korvane::gp
