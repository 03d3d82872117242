#include "gp/RoundedMath.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace korvane::gp {

namespace {

using u64 = uint64_t;
__extension__ typedef unsigned __int128 u128;

// The first 1344 bits of 2/pi after the binary point, most significant first
// (computed with integer arithmetic from Machin's formula). A double needs at
// most bit 969 + 192 of them.
constexpr u64 kTwoOverPi[] = {
    0xA2F9836E4E441529ULL, 0xFC2757D1F534DDC0ULL, 0xDB6295993C439041ULL, 0xFE5163ABDEBBC561ULL,
    0xB7246E3A424DD2E0ULL, 0x06492EEA09D1921CULL, 0xFE1DEB1CB129A73EULL, 0xE88235F52EBB4484ULL,
    0xE99C7026B45F7E41ULL, 0x3991D639835339F4ULL, 0x9C845F8BBDF9283BULL, 0x1FF897FFDE05980FULL,
    0xEF2F118B5A0A6D1FULL, 0x6D367ECF27CB09B7ULL, 0x4F463F669E5FEA2DULL, 0x7527BAC7EBE5F17BULL,
    0x3D0739F78A5292EAULL, 0x6BFB5FB11F8D5D08ULL, 0x56033046FC7B6BABULL, 0xF0CFBC209AF4361DULL,
    0xA9E391615EE61B08ULL,
};

constexpr long double kPiOver2 = 1.570796326794896619231321691639751442L;
// pi/2 as the sum of two extended numbers: 128 bits of it.
constexpr long double kPiOver2Hi = 0xc90fdaa22168c235p-63L;
constexpr long double kPiOver2Lo = -0xece675d1fc8f8cbbp-129L;

// 64 bits of 2/pi starting after bit `s` (bits count from 1 after the point).
u64 TwoOverPiBits(unsigned s) noexcept {
    const unsigned q = s / 64;
    const unsigned r = s % 64;
    return r == 0 ? kTwoOverPi[q] : (kTwoOverPi[q] << r) | (kTwoOverPi[q + 1] >> (64 - r));
}

// 64 bits of the 256-bit number p (p[0] lowest) starting at bit `pos`.
u64 Chunk(const u64* p, unsigned pos) noexcept {
    const unsigned q = pos / 64;
    const unsigned r = pos % 64;
    const u64 low = q < 4 ? p[q] : 0;
    const u64 high = q + 1 < 4 ? p[q + 1] : 0;
    return r == 0 ? low : (low >> r) | (high << (64 - r));
}

// Reduces |x| >= 0.5 to x - k*pi/2 = r * pi/2 with |r| <= 1/2 (Payne and
// Hanek's method with a 192-bit window of 2/pi). Returns false when r is too
// small to be known to 84 bits, which no double but a handful comes close to.
bool Reduce(double x, long double& reduced, unsigned& quadrant) noexcept {
    const u64 bits = std::bit_cast<u64>(x) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);  // |x| = m * 2^e
    const int e = biased - 1075;
    // Bits of 2/pi before s only add multiples of 4 to x * 2/pi.
    const unsigned s = e >= 2 ? static_cast<unsigned>(e - 2) : 0;
    const u64 w[3] = {TwoOverPiBits(s), TwoOverPiBits(s + 64), TwoOverPiBits(s + 128)};
    // p = m * window, 256 bits; x * 2/pi = p * 2^-(s + 192 - e) modulo 4.
    u64 p[4];
    u128 acc = static_cast<u128>(m) * w[2];
    p[0] = static_cast<u64>(acc);
    acc = (acc >> 64) + static_cast<u128>(m) * w[1];
    p[1] = static_cast<u64>(acc);
    acc = (acc >> 64) + static_cast<u128>(m) * w[0];
    p[2] = static_cast<u64>(acc);
    p[3] = static_cast<u64>(acc >> 64);
    const auto point = static_cast<unsigned>(static_cast<int>(s) + 192 - e);  // 190 .. 245
    quadrant = static_cast<unsigned>(Chunk(p, point)) & 3;
    u64 hi = Chunk(p, point - 64);
    u64 lo = Chunk(p, point - 128);
    bool negative = false;
    if (hi >> 63) {
        // Fraction of one half or more: round up to the next quadrant.
        negative = true;
        quadrant = (quadrant + 1) & 3;
        const u128 f = -((static_cast<u128>(hi) << 64) | lo);
        hi = static_cast<u64>(f >> 64);
        lo = static_cast<u64>(f);
    }
    if (hi < (u64{1} << 20)) return false;
    const long double f =
        (static_cast<long double>(hi) + static_cast<long double>(lo) * 0x1p-64L) * 0x1p-64L * kPiOver2;
    reduced = negative ? -f : f;
    return true;
}

// Reduces |x| < 2^29 the same way with pi/2 split in three parts (Cody and
// Waite): the first two have 34 bits, so that k times them is exact. Returns
// false when the reduced argument is too small to trust.
bool ReduceSmall(double x, long double& reduced, unsigned& quadrant) noexcept {
    constexpr long double kTwoOverPiLd = 0xa2f9836e4e44152ap-64L;
    constexpr long double p1 = 0xc90fdaa200000000p-63L;
    constexpr long double p2 = 0x85a308d300000000p-97L;
    constexpr long double p3 = 0x98cc51701b839a25p-132L;
    // Adding and taking away 1.5 * 2^63 rounds to an integer without
    // touching the x87 control word, which would stall the pipeline.
    constexpr long double kRound = 0x1.8p63L;
    const long double k = (x * kTwoOverPiLd + kRound) - kRound;
    const long double r = ((x - k * p1) - k * p2) - k * p3;
    if (!(std::fabs(r) >= 0x1p-40L)) return false;
    reduced = r;
    quadrant = static_cast<unsigned>(static_cast<int64_t>(static_cast<double>(k))) & 3;
    return true;
}

// Taylor series on |r| <= pi/4, summed in Estrin's order (fewer dependent
// steps than Horner's); the first omitted terms are below 2^-67 of the result.
long double SinSeries(long double r) noexcept {
    const long double z = r * r;
    const long double z2 = z * z;
    const long double z4 = z2 * z2;
    const long double q0 = -1.0L / 6 + z * (1.0L / 120);
    const long double q1 = -1.0L / 5040 + z * (1.0L / 362880);
    const long double q2 = -1.0L / 39916800 + z * (1.0L / 6227020800);
    const long double q3 = -1.0L / 1307674368000 + z * (1.0L / 355687428096000);
    const long double c8 = 1.0L / 121645100408832000;  // 1/19!
    const long double p = (q0 + z2 * q1) + z4 * ((q2 + z2 * q3) + z4 * c8);
    return r + r * z * p;
}

long double CosSeries(long double r) noexcept {
    const long double z = r * r;
    const long double z2 = z * z;
    const long double z4 = z2 * z2;
    const long double q0 = 1.0L / 2 - z * (1.0L / 24);
    const long double q1 = 1.0L / 720 - z * (1.0L / 40320);
    const long double q2 = 1.0L / 3628800 - z * (1.0L / 479001600);
    const long double q3 = 1.0L / 87178291200 - z * (1.0L / 20922789888000);
    const long double c8 = 1.0L / 6402373705728000;  // 1/18!
    const long double p = (q0 + z2 * q1) + z4 * ((q2 + z2 * q3) + z4 * c8);
    return 1.0L - z * p;
}

// True when every number within `margin` units of the last place of `a` (a
// long double, whose 64-bit significand has 11 bits more than a double's)
// rounds to the same double, which is then stored in `out`. Only a midpoint
// between two doubles can change the rounding, and those sit where the 11
// extra bits read 0x400: it is enough to look at how far they are from it.
bool RoundsTheSame(long double a, unsigned margin, double& out) noexcept {
    struct {
        u64 significand;
        uint16_t signAndExponent;
    } parts;
    static_assert(sizeof(long double) >= 10);
    std::memcpy(&parts, &a, 10);
    const int exponent = (parts.signAndExponent & 0x7FFF) - 16383;
    // Zero, tiny results and results near the top of the double range: the library's.
    if (exponent < -960 || exponent > 1022) return false;
    const u64 extra = parts.significand & 0x7FF;
    const u64 distance = extra > 0x400 ? extra - 0x400 : 0x400 - extra;
    if (distance <= margin) return false;
    out = static_cast<double>(a);
    return true;
}

// atan(k/32) for k = 0 .. 32 as the sum of two extended numbers (hi holds
// the first 64 bits, lo the next 64), computed with 300-bit arithmetic.
struct ExtendedPair {
    long double hi;
    long double lo;
};
constexpr ExtendedPair kArctangentOf32nds[33] = {
    {0.0L, 0.0L},
    {0xffeaaddd4bb12542p-69L, 0xef3aeedbb518c427p-134L},
    {0xffaaddb967ef4e37p-68L, -0xd361b48fc747cabbp-134L},
    {0xbf70c13017887461p-67L, -0xd953030f660f9313p-132L},
    {0xfeadd4d5617b6e33p-67L, -0xdda19d8305ddc422p-133L},
    {0x9eb77746331362c3p-66L, 0x8ec33a4a06c1fd0bp-131L},
    {0xbdcbda5e72d81134p-66L, 0xf6169f103938e90fp-131L},
    {0xdc86ba9493051023p-66L, -0x9de5a3e34aad0fd8p-134L},
    {0xfadbafc96406eb15p-66L, 0xdb8f3debef442fcbp-131L},
    {0x8c5fad185f8bc131p-65L, -0xd6e2dd3901df59ccp-131L},
    {0x9b13b9b83f5e5e6ap-65L, -0xe9512d9cb6143360p-131L},
    {0xa9856cca8e6a4edbp-65L, -0xcc901108104c2e7ep-130L},
    {0xb7b0ca0f26f78474p-65L, -0xeab9bdba460376fap-130L},
    {0xc59269ca50d92b6ep-65L, -0xbd1722dc15ebae44p-130L},
    {0xd327761e611fe5b6p-65L, 0x84f92bd2003ce26dp-130L},
    {0xe06da64a764f7c68p-65L, -0xe73849a619cd1ff1p-131L},
    {0xed63382b0dda7b45p-65L, 0xdfc88bd978751a07p-130L},
    {0xfa06e85aa0a0be5cp-65L, 0xcda478fabb91d984p-130L},
    {0x832bf4a6d9867e2ap-64L, 0x96d41396c34a2b82p-129L},
    {0x892aecdfde9547b5p-64L, 0x94478fc472b4afb9p-132L},
    {0x8f005d5ef7f59f9bp-64L, 0xb906bc2ccb886e8fp-129L},
    {0x94ac72c9847186f6p-64L, 0xc6279c9fbc5197c8p-131L},
    {0x9a2f80e671bdda20p-64L, 0x844df1c4409fe77ap-129L},
    {0x9f89fdc4f4b7a1edp-64L, -0xe96db3761f1fc40cp-133L},
    {0xa4bc7d1934f70924p-64L, 0xcd43f9522bed64f7p-131L},
    {0xa9c7abdc4830f5c9p-64L, -0xdd2af694830d9814p-129L},
    {0xaeac4c38b4d8c080p-64L, 0xa392f179f2903850p-131L},
    {0xb36b31c91f043691p-64L, 0xb20282e888c5f274p-129L},
    {0xb8053e2bc2319e74p-64L, -0xd3496ab7bd6eef0bp-130L},
    {0xbc7b5deae98af281p-64L, -0xafbb3fe45fc135c0p-130L},
    {0xc0ce85b8ac526641p-64L, -0xec453a7722da0bb6p-129L},
    {0xc4ffaffabf8fbd55p-64L, -0xe69785de86c3fbbdp-129L},
    {0xc90fdaa22168c235p-64L, -0xece675d1fc8f8cbbp-130L},
};

// atan u for |u| <= 1/64 by its Taylor series; the first omitted term,
// u^13/13, is below 2^-75 of the result.
long double ArctangentSeries(long double u) noexcept {
    const long double z = u * u;
    const long double p = -1.0L / 3 + z * (1.0L / 5 + z * (-1.0L / 7 + z * (1.0L / 9 + z * (-1.0L / 11))));
    return u + u * z * p;
}

// 2^k for k in -1022 .. 1023.
double TwoToThe(int k) noexcept {
    return std::bit_cast<double>(static_cast<u64>(k + 1023) << 52);
}

}  // namespace

bool ArctangentToDouble(double x, double& out) noexcept {
    // With t = |x| <= 1 (or its reciprocal s = 1/t), c = k/32 the nearest
    // 32nd and u = (t - c) / (1 + t c), atan t = atan c + atan u with
    // |u| <= 1/64; above 1, atan t = pi/2 - atan s.
    //
    // Error bound, in units of the last place of the extended result: for
    // t <= 1 the difference t - c and the denominator 1 + t c are exact (t
    // and c are multiples of 2^-58 and 2^-5 once k > 0, so t c has at most
    // 58 bits, none below 2^-63), and the quotient adds 1/2 unit of u. Above
    // 1 the reciprocal (s, rounded to double, may pick the 32nd on the wrong
    // side of a midpoint, which leaves |u| a hair above 1/64), the difference
    // s - c, the product s c and the sum 1 + s c add up to 1/2 unit of u
    // each. The series adds 1/2 unit of atan u, which is at most 1/64 and,
    // once k > 0, at most half the result; the table is exact to 2^-128; the
    // two sums that assemble the result add 1/2 unit each. All told below 5
    // units. The library's atanl (the processor's FPATAN) stays within 1. A
    // margin of 32 units leaves room to spare.
    const double t = std::fabs(x);
    if (!(t <= DBL_MAX)) return false;  // not finite
    long double value;
    // The nearest 32nd of v in [0, 1]: k = 0 exactly when v < 1/64. (Adding
    // 1/2 to 32 v would round 1/64 less an ulp up to 1/2.)
    auto nearest32nd = [](double v) { return (static_cast<int>(v * 64) + 1) >> 1; };
    if (t <= 1.0) {
        const int k = nearest32nd(t);
        const long double c = k * (1.0L / 32);
        const long double u = k == 0 ? t : (t - c) / (1.0L + t * c);
        value = kArctangentOf32nds[k].hi + (kArctangentOf32nds[k].lo + ArctangentSeries(u));
    } else {
        const long double s = 1.0L / t;
        const int k = nearest32nd(static_cast<double>(s));
        const long double c = k * (1.0L / 32);
        const long double u = k == 0 ? s : (s - c) / (1.0L + s * c);
        value = (kPiOver2Hi - kArctangentOf32nds[k].hi) +
                ((kPiOver2Lo - kArctangentOf32nds[k].lo) - ArctangentSeries(u));
    }
    return RoundsTheSame(x < 0 ? -value : value, 32, out);
}

bool CubeRootToDouble(double x, double& out) noexcept {
    // The library computes expl(k * logl|x|) with k the double nearest 1/3,
    // which is (1 - 2^-54)/3. So |x|^k = cbrt|x| * e^(-d) with
    // d = 2^-54/3 * ln|x|, at most 1.4e-14: e^(-d) = 1 - d to 2^-92.
    //
    // |x| = a * 2^(3q) with a in [1, 8). A polynomial gives w, a^(-1/3) to
    // 2^-19.8, cut to 21 bits so that w^2 and w^3 are exact in extended
    // precision. With r = 1 - a w^3 (below 2^-18.2), cbrt a = a w^2 (1 - r)^(-2/3)
    // = a w^2 (1 + 2/3 r + 5/9 r^2 + 40/81 r^3), the next term below 2^-73.
    //
    // Error bound, in units of the last place of the extended result: a w^2
    // is rounded once (1/2 unit, up to 1 where the result crosses a power of
    // two), a w^3 once, which leaves r within 2^-64 and the factor within
    // 2/3 unit; the final sum adds 1/2; d, from a logarithm good to 2^-13.7,
    // is within 0.03 units. All told below 3 units.
    //
    // The library's error grows with |ln|x||: its logarithm (within 2 units,
    // relative 2^-62 of ln|x|) times k and the rounding of the product (2^-64
    // of it) move the exponential's argument by up to 5/3 |ln|x|| 2^-64,
    // which the exponential turns into as many units (relative 2^-64) of its
    // result, next to its own 1 unit, that is 2 units of the last place. With
    // |ln|x|| <= (E + 1) ln 2 for the binary exponent E of x, all that with
    // ours stays below 1.16 (|E| + 1) + 7; the margin, 3 (|E| + 1) + 16, is
    // more than twice that. Beyond |E| of about 330 it exceeds the 1024 units
    // the check can tell apart and every call declines.
    const u64 bits = std::bit_cast<u64>(x) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased == 2047) return false;  // zero, subnormal or not finite
    const int e = biased - 1023;
    const double m = std::bit_cast<double>((bits & ((u64{1} << 52) - 1)) | (u64{1023} << 52));  // [1, 2)
    const int q = (e >= 0 ? e : e - 2) / 3;  // e = 3q + rest, rest 0, 1 or 2
    const int rest = e - 3 * q;
    static constexpr double kTwoTo[3] = {1.0, 2.0, 4.0};
    static constexpr double kInverseCubeRootOfTwoTo[3] = {1.0, 0.7937005259840998, 0.6299605249474366};
    const double a = m * kTwoTo[rest];  // exact
    // m^(-1/3) on [1, 2], Chebyshev fit of degree 7 (error 2^-22.5).
    static constexpr double kInverseCubeRoot[] = {
        -0.0062478260538475945, 0.075914457718378819, -0.40219883264137551, 1.2169633521423517,
        -2.3142423787384421,    2.8771694045459224,   -2.4135343538941463,  1.9661760073258019};
    double w = kInverseCubeRoot[0];
    for (std::size_t i = 1; i < std::size(kInverseCubeRoot); ++i) w = w * m + kInverseCubeRoot[i];
    w *= kInverseCubeRootOfTwoTo[rest];
    w = std::bit_cast<double>(std::bit_cast<u64>(w) & ~u64{0xFFFFFFFF});  // 21 significant bits
    const long double w2 = static_cast<long double>(w) * w;
    const long double r = 1.0L - a * (w2 * w);
    const long double root = a * w2;
    const long double factor = r * (2.0L / 3 + r * (5.0L / 9 + r * (40.0L / 81)));
    // ln m on [1, 2], Chebyshev fit of degree 4 (error 2^-13.7).
    static constexpr double kLogarithm[] = {-0.054370933555571856, 0.43393244200663744, -1.440592162132075,
                                            2.7928365156010342, -1.7317264411435371};
    double lnM = kLogarithm[0];
    for (std::size_t i = 1; i < std::size(kLogarithm); ++i) lnM = lnM * m + kLogarithm[i];
    const long double d = (e * 0.69314718055994531 + lnM) * (0x1p-54L / 3);
    // (1 + factor)(1 - d) = 1 + (factor - d (1 + factor)).
    const long double value = (root + root * (factor - d * (1.0L + factor))) * TwoToThe(q);
    const auto margin = static_cast<unsigned>(3 * (std::abs(e) + 1) + 16);
    return RoundsTheSame(value, margin, out);
}

bool PowerToDouble(double base, int k, double& out) noexcept {
    // The library computes e^(k * logl|base|). Its logarithm's error (taken as
    // two units of the last place, relative 2^-62) grows by the exponential
    // into k |ln base| 2^-62, next to 2^-62 of its own; the margin is twice
    // the sum, bounding |ln base| by (|exponent of base| + 1).
    const u64 bits = std::bit_cast<u64>(base) & ~(u64{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0 || biased == 2047) return false;  // zero, subnormal or not finite
    const int exponent = biased >= 1023 ? biased - 1023 : 1023 - biased;
    const long double b = std::fabs(base);
    const long double value = k == 2 ? b * b : b * b * b;
    // In units of the last place (2^-63 to 2^-64 of the value): 2^-61 is 8
    // of them at most.
    const auto margin = static_cast<unsigned>(8 * k * (exponent + 1) + 16);
    return RoundsTheSame(value, margin, out);
}

bool SineCosineToDouble(double x, bool cosine, double& out) noexcept {
    const double ax = std::fabs(x);
    if (!(ax >= 0x1p-30) || ax > 0x1.fffffffffffffp1023) return false;
    long double r = x;
    unsigned quadrant = 0;
    if (ax < 0x1p29) {
        if (ax >= 0.5 && !ReduceSmall(x, r, quadrant)) return false;
    } else {
        if (!Reduce(ax, r, quadrant)) return false;
        if (x < 0) {
            // sin is odd and cos even: reduce |x| and fix the sign afterwards.
            r = -r;
            quadrant = (4 - quadrant) & 3;
        }
    }
    if (cosine) quadrant = (quadrant + 1) & 3;  // cos x = sin(x + pi/2)
    long double value;
    switch (quadrant) {
        case 0:
            value = SinSeries(r);
            break;
        case 1:
            value = CosSeries(r);
            break;
        case 2:
            value = -SinSeries(r);
            break;
        default:
            value = -CosSeries(r);
            break;
    }
    // Both this computation and the library's stay within a few units of
    // the last place; 32 of them is a wide margin.
    return RoundsTheSame(value, 32, out);
}

}  // namespace korvane::gp
