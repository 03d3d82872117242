#pragma once

// Exact sums and products of two pairs of doubles on the vector unit, shared by the fast paths and
// the kernels. Only where the processor has SSE2.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace korvane::gp::paired {

inline __m128d AllBits(uint64_t bits) noexcept {
    return _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(bits)));
}

// a + b = sum + error exactly (Knuth's two-sum).
inline void TwoSum(__m128d a, __m128d b, __m128d& sum, __m128d& error) noexcept {
    sum = _mm_add_pd(a, b);
    const __m128d bb = _mm_sub_pd(sum, a);
    error = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(sum, bb)), _mm_sub_pd(b, bb));
}

// Dekker's product: a b = p + e exactly, from the halves of a and b (Veltkamp's split), where
// nothing overflows or underflows: |a| and |b| up to 2^995 (the split scales them by 2^27 + 1) and
// the sum of their binary exponents from -970 on.
inline void ExactProduct(__m128d a, __m128d b, __m128d& p, __m128d& e) noexcept {
    const __m128d split = _mm_set1_pd(134217729.0);
    const __m128d ac = _mm_mul_pd(a, split);
    const __m128d a1 = _mm_sub_pd(ac, _mm_sub_pd(ac, a));
    const __m128d a2 = _mm_sub_pd(a, a1);
    const __m128d bc = _mm_mul_pd(b, split);
    const __m128d b1 = _mm_sub_pd(bc, _mm_sub_pd(bc, b));
    const __m128d b2 = _mm_sub_pd(b, b1);
    p = _mm_mul_pd(a, b);
    e = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(a1, b1), p), _mm_mul_pd(a1, b2)), _mm_mul_pd(a2, b1)),
        _mm_mul_pd(a2, b2));
}

}  // namespace korvane::gp::paired

#endif
