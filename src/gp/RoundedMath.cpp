#include "gp/RoundedMath.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

// True when every number within a relative `margin` of `a` rounds to the
// same double, which is then stored in `out`.
bool RoundsTheSame(long double a, double& out, long double margin = 0x1p-59L) noexcept {
    const double d = static_cast<double>(a);
    const u64 bits = std::bit_cast<u64>(d) & ~(u64{1} << 63);
    const auto biased = static_cast<int>(bits >> 52);
    if (biased <= 60 || biased >= 2047) return false;  // tiny, zero or not finite
    const long double mag = std::fabs(a);
    const long double dm = std::fabs(static_cast<long double>(d));
    // Half the gap to the neighbours of d; below a power of two the gap halves.
    const long double halfUp = std::bit_cast<double>(static_cast<u64>(biased - 53) << 52);
    const long double halfDown = (bits & ((u64{1} << 52) - 1)) == 0 ? halfUp / 2 : halfUp;
    const long double slack = mag * margin;
    if (mag + slack >= dm + halfUp || mag - slack <= dm - halfDown) return false;
    out = d;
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
    const long double margin = static_cast<long double>(k * (exponent + 1)) * 0x1p-61L + 0x1p-60L;
    return RoundsTheSame(value, out, margin);
}

bool SineCosineToDouble(double x, bool cosine, double& out) noexcept {
    const double ax = std::fabs(x);
    if (!(ax >= 0x1p-30) || ax > 0x1.fffffffffffffp1023) return false;
    long double r = x;
    unsigned quadrant = 0;
    if (ax >= 0.5 && !Reduce(ax, r, quadrant)) return false;
    if (ax >= 0.5 && x < 0) {
        // sin is odd and cos even: reduce |x| and fix the sign afterwards.
        r = -r;
        quadrant = (4 - quadrant) & 3;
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
    return RoundsTheSame(value, out);
}

}  // namespace korvane::gp
