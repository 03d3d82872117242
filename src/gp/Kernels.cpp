#include "gp/Kernels.h"

#include <cfloat>
#include <cstring>

#include "common/Invariant.h"
#include "gp/PairedArithmetic.h"

namespace korvane::gp {

namespace {

template <Op op>
bool BinaryKernel(Operand l, Operand r, bool anyIn, double* out, unsigned char* fo,
                  std::size_t count) noexcept {
    unsigned char any = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double v;
        const bool ok = !(anyIn && (l.failed[i] | r.failed[i])) && Apply<op>(l.values[i], r.values[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any |= fo[i];
    }
    return any != 0;
}

template <Op op>
bool UnaryKernel(Operand x, bool anyIn, double* out, unsigned char* fo, std::size_t count) noexcept {
    unsigned char any = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double v;
        const bool ok = !(anyIn && x.failed[i]) && Apply<op>(0.0, x.values[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any |= fo[i];
    }
    return any != 0;
}

#if defined(__SSE2__)

// The operators with a paired form below.
template <Op op>
constexpr bool kPaired = op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Avg2 ||
                         op == Op::Max2 || op == Op::Min2 || op == Op::Compt;

using paired::AllBits;

// The sums a + b of two pairs, rounded once to double, and the lanes where
// the operators' result, the sum in extended precision rounded to double,
// might differ from that, or where it is not finite.
//
// With d the sum rounded to double and e = a + b - d exactly (Knuth's
// two-sum), the extended sum rounded to double differs from d only where
// rounding to 64 bits lands the sum exactly on the midpoint between d and its
// neighbour on the side of e, and the tie then goes to the neighbour. With u
// the spacing of doubles above |d|, the midpoint lies u/2 from d, and the sum
// is rounded onto it only from within half a 64-bit unit there (u 2^-12):
// when |e| >= u (1/2 - 2^-12). A slightly lower bound, u (1/2 - 2^-12 -
// 2^-18), compared with > keeps exact sums (e = 0, also where d is 0 or
// subnormal and the bound 0) out. (Below a power of two the spacing halves,
// but a power of two is even, and a tie never leaves it.) Below 2^-1010 the
// bound itself is rounded, but there u 2^-12 is finer than 2^-1074, of which
// e is a multiple: only a sum on the midpoint itself comes that close, and it
// needs no rounding to 64 bits. A sum beyond the double range makes e not a
// number, which the comparison (not less or equal) counts as doubtful.
struct PairedSum {
    __m128d sum;
    __m128d doubt;
};
// The lanes where d + e (d a double, e the exact rest) might round to
// another double through 64 bits, as above.
__m128d DoubtfulRounding(__m128d d, __m128d e) noexcept {
    const __m128d p = _mm_and_pd(d, AllBits(0x7FF0000000000000ull));  // 2^exponent of |d|
    const __m128d absE = _mm_and_pd(e, AllBits(0x7FFFFFFFFFFFFFFFull));
    return _mm_cmpnle_pd(absE, _mm_mul_pd(p, _mm_set1_pd(0x1p-53 - 0x1p-64 - 0x1p-70)));
}

PairedSum SumOfPairs(__m128d a, __m128d b) noexcept {
    __m128d d, e;
    paired::TwoSum(a, b, d, e);
    return {d, DoubtfulRounding(d, e)};
}

// The products a b of two pairs, rounded once to double, and the lanes where
// the operator's result, the product in extended precision rounded to
// double, might differ. With e = a b - d exactly (Dekker's product) the rule
// of the sums holds. Dekker's product is exact only with operands up to
// 2^995 and a product from 2^-960 on (the exponents' sum is then -961 or
// more, the product's rest a normal number): other lanes, among them every
// zero, infinite or not-a-number product, are doubtful too.
PairedSum ProductOfPairs(__m128d a, __m128d b) noexcept {
    __m128d d, e;
    paired::ExactProduct(a, b, d, e);
    const __m128d absMask = AllBits(0x7FFFFFFFFFFFFFFFull);
    const __m128d large = _mm_set1_pd(0x1p995);
    const __m128d outside = _mm_or_pd(
        _mm_or_pd(_mm_cmpnle_pd(_mm_and_pd(a, absMask), large), _mm_cmpnle_pd(_mm_and_pd(b, absMask), large)),
        _mm_or_pd(_mm_cmpnge_pd(_mm_and_pd(d, absMask), _mm_set1_pd(0x1p-960)),
                  _mm_cmpnle_pd(_mm_and_pd(d, absMask), _mm_set1_pd(DBL_MAX))));
    return {d, _mm_or_pd(outside, DoubtfulRounding(d, e))};
}

// Operator `op` on two pairs of operands: the results, and the lanes the
// operator itself must decide.
template <Op op>
PairedSum PairOf(__m128d l, __m128d r) noexcept {
    if constexpr (op == Op::Add) {
        return SumOfPairs(l, r);
    } else if constexpr (op == Op::Sub) {
        return SumOfPairs(l, _mm_xor_pd(r, AllBits(0x8000000000000000ull)));
    } else if constexpr (op == Op::Mul) {
        return ProductOfPairs(l, r);
    } else if constexpr (op == Op::Compt) {
        return SumOfPairs(_mm_set1_pd(1.0), _mm_xor_pd(r, AllBits(0x8000000000000000ull)));
    } else if constexpr (op == Op::Avg2) {
        // Halving commutes with rounding while the half is a normal number.
        // A sum below 2^-1021, whose half is not, is exact (both operands are
        // multiples of 2^-1074), and its half is then rounded once either way.
        // A sum beyond the double range is not finite and doubtful.
        const PairedSum s = SumOfPairs(l, r);
        return {_mm_mul_pd(s.sum, _mm_set1_pd(0.5)), s.doubt};
    } else if constexpr (op == Op::Max2) {
        return {_mm_max_pd(l, r), _mm_setzero_pd()};  // l > r ? l : r, as maxpd defines it
    } else {
        static_assert(op == Op::Min2);
        return {_mm_min_pd(l, r), _mm_setzero_pd()};  // l < r ? l : r
    }
}

// The kernel of a paired operator where no operand sample failed. `l` is
// null for a unary operator.
template <Op op>
bool PairedKernel(const double* l, const double* r, double* out, unsigned char* fo,
                  std::size_t count) noexcept {
    unsigned char any = 0;
    auto single = [&](std::size_t i) {
        double v;
        const bool ok = Apply<op>(l ? l[i] : 0.0, r[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any |= fo[i];
    };
    auto left = [&](std::size_t i) { return l ? _mm_loadu_pd(l + i) : _mm_setzero_pd(); };
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const PairedSum v = PairOf<op>(left(i), _mm_loadu_pd(r + i));
        const PairedSum w = PairOf<op>(left(i + 2), _mm_loadu_pd(r + i + 2));
        _mm_storeu_pd(out + i, v.sum);
        _mm_storeu_pd(out + i + 2, w.sum);
        std::memset(fo + i, 0, 4);
        if (_mm_movemask_pd(_mm_or_pd(v.doubt, w.doubt)) != 0)
            for (std::size_t k = i; k < i + 4; ++k) single(k);
    }
    for (; i < count; ++i) single(i);
    return any != 0;
}

#endif

// Sine and cosine where no operand sample failed: two samples at a time
// through SineCosinePairToDouble, the samples it declines through the operator.
template <Op op>
bool SineCosineKernel(const double* r, double* out, unsigned char* fo, std::size_t count) noexcept {
    static_assert(op == Op::Sin || op == Op::Cos);
    auto single = [&](std::size_t i) {
        double v;
        const bool ok = Apply<op>(0.0, r[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        return !ok;
    };
    bool any = false;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const unsigned answered = SineCosinePairToDouble(r + i, op == Op::Cos, out + i);
        fo[i] = 0;
        fo[i + 1] = 0;
        if (!(answered & 1)) any |= single(i);
        if (!(answered & 2)) any |= single(i + 1);
    }
    for (; i < count; ++i) any |= single(i);
    return any;
}

// Arctangent, cube root, squares and cubes where no operand sample failed:
// the fast path over the whole block (RoundedMath.h), then the operator for
// the samples it declined (the operator also tells the failures: a power
// that overflows). The logarithms stay with the single calls, which turn
// away arguments not above 0, often half of them, before anything else.
template <Op op>
bool BlockFastPathKernel(const double* r, double* out, unsigned char* fo, std::size_t count) noexcept {
    if constexpr (op == Op::Atan)
        ArctangentBlock(r, out, fo, count);
    else if constexpr (op == Op::Cbrt)
        CubeRootBlock(r, out, fo, count);
    else if constexpr (op == Op::Pow2 || op == Op::Pow3)
        PowerBlock(r, op == Op::Pow2 ? 2 : 3, out, fo, count);
    else
        static_assert(op == Op::Atan, "no block fast path for this operator");
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!fo[i]) continue;
        double v;
        const bool ok = Apply<op>(0.0, r[i], v);
        out[i] = ok ? v : 0.0;
        fo[i] = ok ? 0 : 1;
        any = any || !ok;
    }
    return any;
}

template <Op op>
constexpr bool kBlockFastPath = op == Op::Atan || op == Op::Cbrt || op == Op::Pow2 || op == Op::Pow3;

#if !defined(__SSE2__)

template <Op op>
constexpr bool kPaired = false;

template <Op op>
bool PairedKernel(const double*, const double*, double*, unsigned char*, std::size_t) noexcept {
    return false;
}

#endif

}  // namespace

bool RunKernel(Op op, Operand l, Operand r, bool anyIn, double* out, unsigned char* fo,
               std::size_t count) noexcept {
    switch (op) {
#define KORVANE_BINARY(OP)                                                               \
    case Op::OP:                                                                         \
        if constexpr (kPaired<Op::OP>)                                                   \
            if (!anyIn) return PairedKernel<Op::OP>(l.values, r.values, out, fo, count); \
        return BinaryKernel<Op::OP>(l, r, anyIn, out, fo, count);
        KORVANE_BINARY(Add)
        KORVANE_BINARY(Sub)
        KORVANE_BINARY(Mul)
        KORVANE_BINARY(Div)
        KORVANE_BINARY(Max2)
        KORVANE_BINARY(Min2)
        KORVANE_BINARY(Avg2)
        KORVANE_BINARY(UnknownBinary)
#undef KORVANE_BINARY
#define KORVANE_UNARY(OP)                                                               \
    case Op::OP:                                                                        \
        if constexpr (kPaired<Op::OP>)                                                  \
            if (!anyIn) return PairedKernel<Op::OP>(nullptr, r.values, out, fo, count); \
        if constexpr (Op::OP == Op::Sin || Op::OP == Op::Cos)                           \
            if (!anyIn) return SineCosineKernel<Op::OP>(r.values, out, fo, count);      \
        if constexpr (kBlockFastPath<Op::OP>)                                           \
            if (!anyIn) return BlockFastPathKernel<Op::OP>(r.values, out, fo, count);   \
        return UnaryKernel<Op::OP>(r, anyIn, out, fo, count);
        KORVANE_UNARY(Sqrt)
        KORVANE_UNARY(Exp)
        KORVANE_UNARY(Ln)
        KORVANE_UNARY(Pow2)
        KORVANE_UNARY(Pow3)
        KORVANE_UNARY(Cbrt)
        KORVANE_UNARY(Sin)
        KORVANE_UNARY(Cos)
        KORVANE_UNARY(Atan)
        KORVANE_UNARY(Exp10)
        KORVANE_UNARY(Log10)
        KORVANE_UNARY(Compt)
        KORVANE_UNARY(UnknownUnary)
#undef KORVANE_UNARY
        default:
            KORVANE_INVARIANT(false, "kernels exist for operators only");
            return false;
    }
}

}  // namespace korvane::gp
