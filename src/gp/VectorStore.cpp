/*
 * Stores fixed-length vectors of sample values with per-sample failure flags in room reserved for
 * the full capacity, and finds them by content through an open-addressing index of hashes. Callers
 * hash a vector with Hash() and look it up with Find(); on a miss they pass the same hash and the
 * facts to Append(), which copies the vector into the next id and places that id in the index.
 * Compact() and Clear() renumber or drop ids, so both rebuild the index from the stored hashes.
 */
#include "gp/VectorStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gp/Mix.h"

namespace korvane::gp {

VectorStore::VectorStore(std::size_t samples, std::size_t capacity)
    : m_n(samples), m_capacity(capacity), m_values(capacity * samples), m_failed(capacity * samples) {
    // Slots hold id + 1, so the largest id plus one must still fit in 32 bits.
    KORVANE_INVARIANT(capacity < std::numeric_limits<uint32_t>::max(), "ids and index slots fit 32 bits");
    // The index starts at a power-of-two size so that probing can mask the hash, and it exists
    // while the store is empty, so Find() can probe without a check.
    RebuildIndex(kInitialSlots);
}

namespace {

// Keys of the content hash: two per sample (one per 32-bit half of its value)
// and one per four failure flags, from a fixed seed.
constexpr std::size_t kValueKeys = 2 * static_cast<std::size_t>(kMaxSamples);
// The two extra keys leave room for the key pair that a partial last word of flags reads.
constexpr std::size_t kHashKeys = kValueKeys + static_cast<std::size_t>(kMaxSamples) / 4 + 2;

const uint32_t* HashKeys() noexcept {
    static const std::array<uint32_t, kHashKeys> keys = [] {
        std::array<uint32_t, kHashKeys> k{};
        uint64_t state = 0x243F6A8885A308D3ull;
        for (auto& key : k) {
            state += 0x9E3779B97F4A7C15ull;
            key = static_cast<uint32_t>(Mix64(state) >> 16);
        }
        return k;
    }();
    return keys.data();
}

// One NH term: a pair of 32-bit words, each offset by its key, multiplied.
inline uint64_t NhTerm(uint32_t a, uint32_t b, const uint32_t* key) noexcept {
    // The sums wrap at 32 bits before widening, which matches the vector path's 32-bit adds; a
    // product of two 32-bit values always fits in 64 bits.
    return static_cast<uint64_t>(a + key[0]) * static_cast<uint32_t>(b + key[1]);
}

}  // namespace

uint64_t VectorStore::Hash(const double* values, const unsigned char* failed) const noexcept {
    // NH, the inner hash of UMAC: the sum, modulo 2^64, of the products of
    // pairs of 32-bit words offset by their keys; here the two halves of each
    // value form a pair. Unequal vectors collide with a chance near 2^-32, and
    // a final mix spreads the sum over all bits. The products come two at a
    // time from the processor's 32-bit vector multiply, four values per step.
    const uint32_t* keys = HashKeys();
    const std::size_t n = m_n;
    uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i acc0 = _mm_setzero_si128();
    __m128i acc1 = _mm_setzero_si128();
    // Keys 2i to 2i+7 go with values i to i+3, the same keys the scalar tail would give them.
    for (; i + 4 <= n; i += 4) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 2));
        v0 = _mm_add_epi32(v0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 2 * i)));
        v1 = _mm_add_epi32(v1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 2 * i + 4)));
        // Low halves (even words) times high halves (odd words).
        acc0 = _mm_add_epi64(acc0, _mm_mul_epu32(v0, _mm_srli_epi64(v0, 32)));
        acc1 = _mm_add_epi64(acc1, _mm_mul_epu32(v1, _mm_srli_epi64(v1, 32)));
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(acc0, acc1));
    sum = lanes[0] + lanes[1];
#endif
    // Takes the values the vector loop left, or all of them without SSE2, so both builds compute
    // the same hash.
    for (; i < n; ++i) {
        const auto bits = std::bit_cast<uint64_t>(values[i]);
        sum += NhTerm(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), keys + 2 * i);
    }
    // Failure flags, eight at a time (the last ones zero-padded); most
    // vectors have none, and a quick look for one spares them the products.
    uint64_t anyFailed = 0;
    for (i = 0; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, failed + i, 8);
        anyFailed |= word;
    }
    for (; i < n; ++i) anyFailed |= failed[i];
    // Every vector without a failed sample takes this path, so its hash still depends only on its
    // content even though the flag products are skipped.
    if (!anyFailed) return Mix64(sum ^ Mix64(n));
    uint64_t flags = 0;
    const uint32_t* flagKeys = keys + kValueKeys;
    for (i = 0; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, failed + i, 8);
        // Each eight flags form one pair of words and use two keys, hence the key offset i / 4.
        flags += NhTerm(static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32), flagKeys + i / 4);
    }
    if (i < n) {
        uint64_t word = 0;
        // Packs the remaining flags low byte first; with n = 10, flags 8 and 9 fill the two low
        // bytes and flag keys 2 and 3 are used.
        for (std::size_t j = i; j < n; ++j) word |= uint64_t{failed[j]} << (8 * (j - i));
        flags += NhTerm(static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32), flagKeys + i / 4);
    }
    return Mix64(sum ^ Mix64(flags + n));
}

uint32_t VectorStore::Append(const double* values, const unsigned char* failed, VectorFacts facts,
                             uint64_t hash) {
    KORVANE_INVARIANT(m_count < m_capacity, "a vector is stored only where there is room");
    // Hash and facts come from the caller rather than being computed here; these checks only
    // confirm them.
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
    // The hash must be pushed before a rebuild, which reinserts every id below m_count from
    // m_hash.
    m_hash.push_back(hash);
    m_facts.push_back(facts);
    m_scores.emplace_back();
    // Keeps the index at most half full, so probes stay short and always meet an empty slot; with
    // 1024 slots the 513th vector gives 1026 > 1024, so the index doubles to 2048 and all 513 ids
    // are placed anew.
    if (m_count * kSlotsPerEntry > m_index.size())
        RebuildIndex(m_index.size() * 2);
    else
        PlaceInIndex(hash, vid);
    return vid;
}

// Linear probing from the hash's low bits; the loop ends because the index is never more than half
// full.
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
    // Moves kept vectors down in place; next never exceeds vid, so each vector is read before its
    // old room can be overwritten.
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
    // Slots still hold old ids, so the index is rebuilt at its current size; it does not shrink.
    RebuildIndex(m_index.size());
    return newId;
}

void VectorStore::Clear() {
    // The reserved room and the high-water mark stay, so Bytes() still counts the most vectors
    // ever stored.
    m_count = 0;
    m_hash.clear();
    m_facts.clear();
    m_scores.clear();
    RebuildIndex(kInitialSlots);
}

std::size_t VectorStore::Bytes() const noexcept {
    // Each vector counts eight bytes per value plus one flag byte, at the high-water mark; the
    // other arrays count at their capacity, not their size.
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
