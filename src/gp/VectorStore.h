#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/Invariant.h"
#include "gp/GpParams.h"
#include "gp/LargeBuffer.h"

namespace korvane::gp {

// What the store knows about a vector's samples besides their values.
struct VectorFacts {
    bool anyFailed = false;  // some sample failed
    bool uniform = false;    // every sample has the same value and failure
};

// Whether all `n` samples have the same value (bit for bit) and failure flag.
inline bool IsUniform(const double* values, const unsigned char* failed, std::size_t n) noexcept {
    if (n == 0) return true;
    const uint64_t first = std::bit_cast<uint64_t>(values[0]);
    for (std::size_t i = 1; i < n; ++i)
        if (std::bit_cast<uint64_t>(values[i]) != first || failed[i] != failed[0]) return false;
    return true;
}

// The value cache's store of output vectors, each a value and a failure flag
// per sample, with an index by content: no two stored vectors are equal.
// Vector ids are 0 .. Count()-1 in the order the vectors came in; Compact()
// keeps that order. The room for every vector the capacity allows is reserved
// at once and touched only as it fills.
class VectorStore {
public:
    // `samples` values per vector, at most `capacity` vectors.
    VectorStore(std::size_t samples, std::size_t capacity);

    std::size_t Count() const noexcept { return m_count; }
    std::size_t Capacity() const noexcept { return m_capacity; }
    bool Full() const noexcept { return m_count == m_capacity; }

    const double* Values(uint32_t vid) const noexcept { return m_values.data() + Offset(vid); }
    const unsigned char* Failed(uint32_t vid) const noexcept { return m_failed.data() + Offset(vid); }
    VectorFacts Facts(uint32_t vid) const noexcept { return m_facts[vid]; }
    // The scores of the tree whose output the vector is, once one was scored.
    const std::optional<Scores>& ScoresOf(uint32_t vid) const noexcept { return m_scores[vid]; }
    void SetScores(uint32_t vid, const Scores& scores) noexcept { m_scores[vid] = scores; }

    // Hash of a vector's content, as Find() and Append() expect it.
    uint64_t Hash(const double* values, const unsigned char* failed) const noexcept;

    // The id of the stored vector with this content, if there is one.
    std::optional<uint32_t> Find(uint64_t hash, const double* values,
                                 const unsigned char* failed) const noexcept {
        const std::size_t mask = m_index.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = m_index[i];
            if (slot == kEmptySlot) return std::nullopt;
            const uint32_t vid = slot - 1;
            if (m_hash[vid] == hash && std::memcmp(Values(vid), values, m_n * sizeof(double)) == 0 &&
                std::memcmp(Failed(vid), failed, m_n) == 0)
                return vid;
        }
    }

    // Stores a vector that is not stored yet; returns its id. Needs room.
    uint32_t Append(const double* values, const unsigned char* failed, VectorFacts facts, uint64_t hash);

    // Keeps the vectors whose `keep` flag is set, in their order, and returns
    // the new id of every old one (none for a vector dropped).
    std::vector<std::optional<uint32_t>> Compact(const std::vector<unsigned char>& keep);

    // Drops every vector.
    void Clear();

    // Memory taken: the vectors at the most ever stored, facts and index.
    std::size_t Bytes() const noexcept;

    // Aborts unless every vector's facts and hash fit its content and the
    // index finds every vector under its own id. Takes time in proportion to
    // the store's size; only for builds that check invariants.
    void CheckInvariants() const;

private:
    // Index slots hold a vector's id + 1; 0 marks an empty slot.
    static constexpr uint32_t kEmptySlot = 0;
    static constexpr std::size_t kSlotsPerEntry = 2;
    static constexpr std::size_t kInitialSlots = 1024;

    std::size_t Offset(uint32_t vid) const noexcept { return std::size_t{vid} * m_n; }
    double* MutableValues(uint32_t vid) noexcept { return m_values.data() + Offset(vid); }
    unsigned char* MutableFailed(uint32_t vid) noexcept { return m_failed.data() + Offset(vid); }
    void PlaceInIndex(uint64_t hash, uint32_t vid) noexcept;
    void RebuildIndex(std::size_t slots);

    std::size_t m_n;
    std::size_t m_capacity;
    std::size_t m_count = 0;
    std::size_t m_highWater = 0;  // most vectors ever stored
    LargeArray<double> m_values;
    LargeArray<unsigned char> m_failed;
    // Per stored vector, each in an array of its own: phase one reads hashes
    // and facts at random, and dense arrays of them stay in the processor's caches.
    std::vector<uint64_t> m_hash;
    std::vector<VectorFacts> m_facts;
    std::vector<std::optional<Scores>> m_scores;
    LargeVector<uint32_t> m_index;  // by content hash, at most half full
};

}  // namespace korvane::gp
