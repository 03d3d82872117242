#include "gp/RoundedMath.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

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

}  // namespace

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
