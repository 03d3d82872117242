#pragma once

#include <cstdint>

namespace korvane::gp {

// xoshiro256** seeded through splitmix64: fast, well distributed and the same
// sequence on every platform for a given seed.
class GpRandom {
public:
    explicit GpRandom(uint64_t seed = 1) { Seed(seed); }

    void Seed(uint64_t seed) noexcept {
        for (auto& word : m_state) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }

    uint64_t Next() noexcept {
        const uint64_t result = Rotl(m_state[1] * 5, 7) * 9;
        const uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = Rotl(m_state[3], 45);
        return result;
    }

    // Integer uniform in [0, n); n must be positive. Unbiased (Lemire's method).
    uint32_t Below(uint32_t n) noexcept {
        uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(Next() >> 32)) * n;
        auto low = static_cast<uint32_t>(m);
        if (low < n) {
            const uint32_t threshold = static_cast<uint32_t>(-n) % n;
            while (low < threshold) {
                m = static_cast<uint64_t>(static_cast<uint32_t>(Next() >> 32)) * n;
                low = static_cast<uint32_t>(m);
            }
        }
        return static_cast<uint32_t>(m >> 32);
    }

    // Real uniform in [0, 1) with 53 random bits.
    double Uniform() noexcept { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

private:
    static uint64_t Rotl(uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
    uint64_t m_state[4]{};
};

}  // namespace korvane::gp
