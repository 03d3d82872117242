#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// FNV-1a, 64 bits: a stable hash of a few bytes (an entry's key) that does not change between builds,
// machines or library versions, as std::hash may.
class Fnv1a64 {
public:
    constexpr Fnv1a64& AddByte(unsigned char byte) noexcept {
        m_hash ^= byte;
        m_hash *= 0x100000001b3ull;
        return *this;
    }
    constexpr Fnv1a64& AddText(std::string_view text) noexcept {
        for (const char c : text) AddByte(static_cast<unsigned char>(c));
        return *this;
    }
    constexpr uint64_t Value() const noexcept { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ull;
};

}  // namespace korvane
