#pragma once

#include <cstdint>

namespace korvane::gp {

// The finalizer of splitmix64: every bit of the input affects every bit of
// the output. The value cache's hash tables build their hashes with it.
constexpr uint64_t Mix64(uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace korvane::gp
