#include "gp/VectorStore.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "gp/Mix.h"

namespace korvane::gp {

VectorStore::VectorStore(std::size_t samples, std::size_t capacity)
    : m_n(samples), m_capacity(capacity), m_values(capacity * samples), m_failed(capacity * samples) {
    KORVANE_INVARIANT(capacity < std::numeric_limits<uint32_t>::max(), "ids and index slots fit 32 bits");
    RebuildIndex(kInitialSlots);
}

uint64_t VectorStore::Hash(const double* values, const unsigned char* failed) const noexcept {
    // Four independent lanes keep the multiplier busy; failure flags are
    // hashed eight at a time.
    constexpr uint64_t kValueFactor = 0x9E3779B97F4A7C15ull;
    constexpr uint64_t kFailedFactor = 0xC2B2AE3D27D4EB4Full;
    uint64_t h[4] = {0x243F6A8885A308D3ull ^ m_n, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                     0x082EFA98EC4E6C89ull};
    std::size_t i = 0;
    for (; i + 4 <= m_n; i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            h[k] = (h[k] ^ std::bit_cast<uint64_t>(values[i + k])) * kValueFactor;
    for (; i < m_n; ++i) h[0] = (h[0] ^ std::bit_cast<uint64_t>(values[i])) * kValueFactor;
    for (i = 0; i + 8 <= m_n; i += 8) {
        uint64_t word;
        std::memcpy(&word, failed + i, 8);
        h[i / 8 % 4] = (h[i / 8 % 4] ^ word) * kFailedFactor;
    }
    for (; i < m_n; ++i) h[1] = (h[1] ^ failed[i]) * kFailedFactor;
    return Mix64(h[0] ^ Mix64(h[1] ^ Mix64(h[2] ^ Mix64(h[3]))));
}

uint32_t VectorStore::Append(const double* values, const unsigned char* failed, VectorFacts facts,
                             uint64_t hash) {
    KORVANE_INVARIANT(m_count < m_capacity, "a vector is stored only where there is room");
    KORVANE_INVARIANT(hash == Hash(values, failed), "a vector is stored under the hash of its content");
    KORVANE_INVARIANT(!Find(hash, values, failed), "no vector is stored twice");
    KORVANE_INVARIANT(facts.anyFailed == (std::find(failed, failed + m_n, 1) != failed + m_n),
                      "a vector's failure fact fits its samples");
    KORVANE_INVARIANT(facts.uniform == IsUniform(values, failed, m_n),
                      "a vector's uniformity fact fits its samples");
    const auto vid = static_cast<uint32_t>(m_count++);
    m_highWater = std::max(m_highWater, m_count);
    std::memcpy(MutableValues(vid), values, m_n * sizeof(double));
    std::memcpy(MutableFailed(vid), failed, m_n);
    m_hash.push_back(hash);
    m_facts.push_back(facts);
    m_scores.emplace_back();
    if (m_count * kSlotsPerEntry > m_index.size())
        RebuildIndex(m_index.size() * 2);
    else
        PlaceInIndex(hash, vid);
    return vid;
}

void VectorStore::PlaceInIndex(uint64_t hash, uint32_t vid) noexcept {
    const std::size_t mask = m_index.size() - 1;
    std::size_t i = hash & mask;
    while (m_index[i] != kEmptySlot) i = (i + 1) & mask;
    m_index[i] = vid + 1;
}

void VectorStore::RebuildIndex(std::size_t slots) {
    KORVANE_INVARIANT(std::has_single_bit(slots), "probing masks the hash with the index's size");
    m_index.assign(slots, kEmptySlot);
    for (std::size_t vid = 0; vid < m_count; ++vid) PlaceInIndex(m_hash[vid], static_cast<uint32_t>(vid));
}

std::vector<std::optional<uint32_t>> VectorStore::Compact(const std::vector<unsigned char>& keep) {
    KORVANE_INVARIANT(keep.size() == m_count, "one flag per stored vector");
    std::vector<std::optional<uint32_t>> newId(m_count);
    uint32_t next = 0;
    for (uint32_t vid = 0; vid < m_count; ++vid) {
        if (!keep[vid]) continue;
        newId[vid] = next;
        if (next != vid) {
            std::memcpy(MutableValues(next), Values(vid), m_n * sizeof(double));
            std::memcpy(MutableFailed(next), Failed(vid), m_n);
            m_hash[next] = m_hash[vid];
            m_facts[next] = m_facts[vid];
            m_scores[next] = m_scores[vid];
        }
        ++next;
    }
    m_count = next;
    m_hash.resize(m_count);
    m_facts.resize(m_count);
    m_scores.resize(m_count);
    RebuildIndex(m_index.size());
    return newId;
}

void VectorStore::Clear() {
    m_count = 0;
    m_hash.clear();
    m_facts.clear();
    m_scores.clear();
    RebuildIndex(kInitialSlots);
}

std::size_t VectorStore::Bytes() const noexcept {
    return m_highWater * m_n * (sizeof(double) + 1) + m_hash.capacity() * sizeof(uint64_t) +
           m_facts.capacity() * sizeof(VectorFacts) + m_scores.capacity() * sizeof(std::optional<Scores>) +
           m_index.capacity() * sizeof(uint32_t);
}

void VectorStore::CheckInvariants() const {
    KORVANE_INVARIANT(m_count <= m_capacity && m_count <= m_highWater, "the store stays within its room");
    KORVANE_INVARIANT(m_hash.size() == m_count && m_facts.size() == m_count && m_scores.size() == m_count,
                      "hash, facts and scores for every stored vector");
    KORVANE_INVARIANT(m_count * kSlotsPerEntry <= m_index.size(), "the index is at most half full");
    std::size_t indexed = 0;
    for (uint32_t slot : m_index) indexed += slot != kEmptySlot ? 1 : 0;
    KORVANE_INVARIANT(indexed == m_count, "the index holds every stored vector once");
    for (uint32_t vid = 0; vid < m_count; ++vid) {
        const double* values = Values(vid);
        const unsigned char* failed = Failed(vid);
        KORVANE_INVARIANT(m_hash[vid] == Hash(values, failed),
                          "a vector is stored under the hash of its content");
        KORVANE_INVARIANT(Find(m_hash[vid], values, failed) == vid,
                          "the index finds each vector, stored once");
        KORVANE_INVARIANT(m_facts[vid].anyFailed == (std::find(failed, failed + m_n, 1) != failed + m_n),
                          "a vector's failure fact fits its samples");
        KORVANE_INVARIANT(m_facts[vid].uniform == IsUniform(values, failed, m_n),
                          "a vector's uniformity fact fits its samples");
    }
}

}  // namespace korvane::gp
