#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gp/Kernels.h"
#include "gp/Random.h"

namespace korvane::gp {
namespace {

#ifdef KORVANE_SANITIZED
constexpr int kRandomPairs = 3000;
#else
constexpr int kRandomPairs = 60000;
#endif

struct Pair {
    double l;
    double r;
};

// Pairs whose exact sum lies within a 64-bit unit of a midpoint between two
// doubles, on either side of it or on it: the extended sum, rounded to
// double, then falls on the other side from the sum rounded once. Around
// ordinary values, below powers of two (where the spacing halves), at the top
// of the range (where the rounding overflows) and among subnormal numbers;
// with the operands in both orders and both signs, so that sums, differences,
// means and complements all meet them.
std::vector<Pair> MidpointPairs() {
    std::vector<Pair> pairs;
    auto around = [&](double d, double halfSpacing) {
        for (double nudge : {0.0, 0x1p-11, -0x1p-11, 0x1p-12, -0x1p-12, 0x1p-27, -0x1p-27, 0x1p-40, -0x1p-40})
            for (double sign : {1.0, -1.0}) {
                const double r = sign * halfSpacing * (1 + nudge);
                pairs.push_back({d, r});
                pairs.push_back({r, d});
                pairs.push_back({-d, -r});
                pairs.push_back({d, -r});
            }
    };
    around(1.0, 0x1p-53);  // above 1
    around(1.0, 0x1p-54);  // below 1, where the spacing halves
    around(1.5, 0x1p-53);
    around(1.0000000000000002, 0x1p-53);  // an odd significand
    around(3.0, 0x1p-52);
    around(1234.5678, 0x1p-43);
    around(0x1p-1000, 0x1p-1053);
    around(0x1p-1021, 0x1p-1074);
    around(DBL_MAX, 0x1p970);  // rounding up overflows
    around(0x1.ffffffffffffep1023, 0x1p970);
    for (double tiny : {0x1p-1074, 0x1p-1073, 0x1p-1022, 0x1.8p-1022, 0x0.fffffffffffffp-1022})
        for (double other : {0x1p-1074, -0x1p-1074, 0x1p-1022, -0x1p-1022, 0.0, -0.0})
            pairs.push_back({tiny, other});
    for (double z : {0.0, -0.0}) {
        pairs.push_back({z, 0.0});
        pairs.push_back({z, -0.0});
        pairs.push_back({1.0, z});
    }
    pairs.push_back({5.5, -5.5});
    pairs.push_back({DBL_MAX, DBL_MAX});
    pairs.push_back({-DBL_MAX, -DBL_MAX});
    pairs.push_back({DBL_MAX, -DBL_MAX});
    return pairs;
}

// Pairs whose exact product lies within a 64-bit unit of a midpoint between
// two doubles: found among products of 53-bit significands, then scaled to
// ordinary magnitudes, to the edges of the range the paired product keeps to
// (operands up to 2^995, products from 2^-960 on) and beyond them, with both
// signs.
std::vector<Pair> MidpointProducts() {
    __extension__ typedef unsigned __int128 u128;
    GpRandom rng(5);
    std::vector<Pair> pairs;
    int found = 0;
    while (found < 24) {
        const uint64_t a = (uint64_t{1} << 52) | (rng.Next() >> 12);
        const uint64_t b = (uint64_t{1} << 52) | (rng.Next() >> 12);
        const u128 p = static_cast<u128>(a) * b;
        const int dropped = (p >> 105) ? 53 : 52;  // bits below the double's 53
        const u128 rest = p & ((u128{1} << dropped) - 1);
        const u128 half = u128{1} << (dropped - 1);
        const u128 distance = rest > half ? rest - half : half - rest;
        if (distance > (u128{1} << (dropped - 11))) continue;  // farther than a 64-bit unit
        ++found;
        const double l = std::ldexp(static_cast<double>(a), -52);
        const double r = std::ldexp(static_cast<double>(b), -52);
        for (auto [el, er] : {std::pair{0, 0},
                              {10, -3},
                              {995, 0},
                              {-480, -480},
                              {-481, -481},
                              {996, -20},
                              {1000, 23},
                              {-1000, -50}}) {
            pairs.push_back({std::ldexp(l, el), std::ldexp(r, er)});
            pairs.push_back({-std::ldexp(r, er), std::ldexp(l, el)});
        }
    }
    // Just above the midpoint between two subnormal numbers, and just below one next to 2^-1022,
    // where the rest of Dekker's product is too small for a double: in extended precision the
    // product is rounded onto the midpoint first, and the tie goes the other way.
    for (double sign : {1.0, -1.0}) {
        pairs.push_back({sign * 0x1.0000000000001p-512, 0x1.0000000000001p-512});
        pairs.push_back({sign * 0x1.3094c6242b4b8p-511, 0x1.adba18b5f0378p-511});
    }
    return pairs;
}

// Random pairs: mostly magnitudes that evolved trees meet, some far apart,
// some cancelling each other, some close to one another's spacing.
std::vector<Pair> RandomPairs(int count) {
    GpRandom rng(11);
    auto value = [&](int lowExponent, int exponents) {
        const double x =
            std::ldexp(1.0 + rng.Uniform(), lowExponent + static_cast<int>(rng.Below(exponents)));
        return rng.Below(2) ? -x : x;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < count; ++i) {
        const double l = value(-30, 80);
        switch (rng.Below(4)) {
            case 0:
                pairs.push_back({l, value(-30, 80)});
                break;
            case 1:
                pairs.push_back({l, value(-1074, 2098)});
                break;
            case 2:
                pairs.push_back({l, -l * (1 + std::ldexp(rng.Uniform(), -static_cast<int>(rng.Below(53))))});
                break;
            default:
                pairs.push_back(
                    {l, l * std::ldexp(1.0 + rng.Uniform(), -52 - static_cast<int>(rng.Below(14)))});
                break;
        }
    }
    return pairs;
}

uint64_t Bits(double d) {
    return std::bit_cast<uint64_t>(d);
}

// Every kernel gives every sample exactly what the operator gives it alone,
// and fails a sample exactly where the operator or an operand fails.
TEST(Kernels, EverySampleGetsWhatTheOperatorGivesIt) {
    std::vector<Pair> pairs = MidpointPairs();
    const std::vector<Pair> products = MidpointProducts();
    pairs.insert(pairs.end(), products.begin(), products.end());
    const std::vector<Pair> random = RandomPairs(kRandomPairs);
    pairs.insert(pairs.end(), random.begin(), random.end());
    const std::size_t n = pairs.size();
    std::vector<double> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) {
        l[i] = pairs[i].l;
        r[i] = pairs[i].r;
    }
    std::vector<unsigned char> lFailed(n, 0), rFailed(n, 0);
    for (std::size_t i = 0; i < n; i += 7) lFailed[i] = 1;
    for (std::size_t i = 3; i < n; i += 11) rFailed[i] = 1;
    const std::vector<unsigned char> none(n, 0);

    for (int o = static_cast<int>(Op::Add); o <= static_cast<int>(Op::UnknownBinary); ++o) {
        const auto op = static_cast<Op>(o);
        if (!IsBinary(op) && !IsUnary(op)) continue;
        for (bool anyIn : {false, true}) {
            const Operand left{l.data(), anyIn ? lFailed.data() : none.data()};
            const Operand right{r.data(), anyIn ? rFailed.data() : none.data()};
            std::vector<double> out(n, 12345.0);
            std::vector<unsigned char> fo(n, 7);
            // An odd count leaves a last sample without a partner.
            const bool anyFailed = RunKernel(op, left, right, anyIn, out.data(), fo.data(), n);
            bool expectedAny = false;
            for (std::size_t i = 0; i < n; ++i) {
                const bool inputFailed = anyIn && (right.failed[i] || (IsBinary(op) && left.failed[i]));
                double expected = 0.0;
                const bool ok = !inputFailed && ApplyOp(op, IsBinary(op) ? l[i] : 0.0, r[i], expected);
                expectedAny = expectedAny || !ok;
                ASSERT_EQ(fo[i], ok ? 0 : 1)
                    << "op " << o << " sample " << i << std::hexfloat << " " << l[i] << " " << r[i];
                ASSERT_EQ(Bits(out[i]), Bits(ok ? expected : 0.0))
                    << "op " << o << " sample " << i << std::hexfloat << " " << l[i] << " " << r[i] << ": "
                    << out[i] << " for " << expected;
            }
            EXPECT_EQ(anyFailed, expectedAny) << "op " << o;
        }
    }
}

// The pairs above do meet the cases where the vector unit's sum and the
// extended sum part: without them the test would prove little.
TEST(Kernels, MidpointPairsIncludeSumsThatRoundTwiceDifferently) {
    int differing = 0;
    for (const Pair& p : MidpointPairs()) {
        double extended = 0.0;
        if (Apply<Op::Add>(p.l, p.r, extended) && Bits(extended) != Bits(p.l + p.r)) ++differing;
    }
    EXPECT_GE(differing, 8);
}

// The kernels decide four samples at a time, and a doubtful neighbour sends
// all four to the operator: each hard product alone fills a block here.
TEST(Kernels, EachHardProductInABlockOfItsOwn) {
    for (const Pair& p : MidpointProducts()) {
        const std::vector<double> l(4, p.l), r(4, p.r);
        const std::vector<unsigned char> none(4, 0);
        std::vector<double> out(4, 12345.0);
        std::vector<unsigned char> fo(4, 7);
        RunKernel(Op::Mul, {l.data(), none.data()}, {r.data(), none.data()}, false, out.data(), fo.data(), 4);
        double expected = 0.0;
        const bool ok = Apply<Op::Mul>(p.l, p.r, expected);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(fo[i], ok ? 0 : 1) << std::hexfloat << p.l << " " << p.r;
            ASSERT_EQ(Bits(out[i]), Bits(ok ? expected : 0.0)) << std::hexfloat << p.l << " " << p.r;
        }
    }
}

TEST(Kernels, MidpointProductsIncludeProductsThatRoundTwiceDifferently) {
    int differing = 0;
    for (const Pair& p : MidpointProducts()) {
        double extended = 0.0;
        if (Apply<Op::Mul>(p.l, p.r, extended) && Bits(extended) != Bits(p.l * p.r)) ++differing;
    }
    EXPECT_GE(differing, 8);
}

}  // namespace
}  // namespace korvane::gp
