#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gp/Operators.h"
#include "gp/Random.h"
#include "gp/RoundedMath.h"

namespace korvane::gp {
namespace {

#ifdef KORVANE_SANITIZED
constexpr int kRandomArguments = 20000;
#else
constexpr int kRandomArguments = 300000;
#endif

uint64_t Bits(double d) {
    return std::bit_cast<uint64_t>(d);
}

// What the plain tree walker computes: the library in extended precision,
// rounded to double.
double LibrarySin(double x) {
    return static_cast<double>(sinl(x));
}
double LibraryCos(double x) {
    return static_cast<double>(cosl(x));
}
double LibraryPower(double b, long double k) {
    return static_cast<double>(expl(k * logl(fabsl(b))));
}
double LibraryArctangent(double x) {
    return static_cast<double>(atanl(x));
}
// The cube root's exponent is the double nearest 1/3, not 1/3 itself.
const long double kCubeRootExponent = static_cast<long double>(1.0 / 3.0);
double LibraryCubeRoot(double x) {
    return LibraryPower(x, kCubeRootExponent);
}

bool IsModerate(double x) {
    return std::fabs(x) >= 0x1p-20 && std::fabs(x) <= 0x1p20;
}

// Checks a fast path against the library on `args`: whenever it answers, the
// same bits; when it declines, `out` untouched. Returns how many moderate
// arguments there were and how many of them it answered.
template <class Fast, class Library>
std::pair<std::size_t, std::size_t> ExpectSameAsLibrary(const char* name, const std::vector<double>& args,
                                                        Fast fast, Library library) {
    std::size_t moderate = 0, moderateAnswered = 0;
    for (double x : args) {
        moderate += IsModerate(x);
        double got = 12345.0;
        if (!fast(x, got)) {
            EXPECT_EQ(got, 12345.0) << name << ": a declined call must leave the output alone";
            continue;
        }
        moderateAnswered += IsModerate(x);
        const double expected = library(x);
        EXPECT_EQ(Bits(got), Bits(expected))
            << name << " " << std::hexfloat << x << ": " << got << " for " << expected;
        if (Bits(got) != Bits(expected)) break;
    }
    return {moderate, moderateAnswered};
}

// Arguments spread over the whole double range, both signs, with more of
// them where evolved trees put theirs (between 2^-20 and 2^40).
std::vector<double> RandomArguments(uint64_t seed, int count) {
    GpRandom rng(seed);
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const int exponent =
            i % 2 ? static_cast<int>(rng.Below(2100)) - 1075 : static_cast<int>(rng.Below(60)) - 20;
        const double x = std::ldexp(1.0 + rng.Uniform(), exponent);
        if (std::isfinite(x)) out.push_back(rng.Below(2) ? -x : x);
    }
    return out;
}

// Arguments where a reduction or a rounding is most easily wrong.
const std::vector<double> kHardTrigArguments = {
    0.0,
    -0.0,
    0x1p-1074,
    1e-300,
    0x1p-30,
    0x1.fffffffffffffp-31,
    1e-5,
    0.4999999999999999,
    0.5,
    -0.5,
    0.7853981633974483,
    1.0,
    1.5707963267948966,
    -1.5707963267948966,
    3.141592653589793,
    4.71238898038469,
    6.283185307179586,
    100.0,
    355.0,
    103993.0,
    1e15,
    1e22,
    -1e22,
    0x1p52,
    0x1p63,
    0x1p64,
    0x1p120,
    1e300,
    DBL_MAX,
    -DBL_MAX,
    // The double closest to a multiple of pi/2.
    6381956970095103.0 * 0x1p797,
    -6381956970095103.0 * 0x1p797,
};

TEST(RoundedMath, SineAndCosineAgreeWithTheLibraryWheneverTheyAnswer) {
    std::vector<double> args = RandomArguments(1, kRandomArguments);
    args.insert(args.end(), kHardTrigArguments.begin(), kHardTrigArguments.end());
    std::size_t handled = 0, answered = 0;
    for (double x : args) {
        for (bool cosine : {false, true}) {
            handled += std::fabs(x) >= 0x1p-30;  // below, the library is fast itself
            double got = 12345.0;
            if (!SineCosineToDouble(x, cosine, got)) {
                EXPECT_EQ(got, 12345.0) << "a declined call must leave the output alone";
                continue;
            }
            ++answered;
            const double expected = cosine ? LibraryCos(x) : LibrarySin(x);
            ASSERT_EQ(Bits(got), Bits(expected)) << (cosine ? "cos " : "sin ") << std::hexfloat << x;
        }
    }
    // Declining everything would be correct but useless.
    EXPECT_GT(answered, handled * 9 / 10);
}

// Arguments whose sine or cosine lies within 2^-9 of a spacing of doubles of
// a midpoint between two of them: an error of 2^-62 in the paired computation
// sends them to the wrong double unless it declines them.
const std::vector<double> kNearMidpointTrigArguments = {
    -0x1.58facc25daa7cp+15, 0x1.8617eec1a52p+15,    0x1.8eea47446da07p+19,  -0x1.433f848b4b8f8p+15,
    -0x1.62c04e3b685c2p+19, -0x1.30ccc983807c7p+12, 0x1.c578c24ef38d8p+18,  0x1.8ff4873cdfb3fp+19,
    -0x1.b2cc91da0c4f6p+17, -0x1.52902a349ec94p+15, -0x1.28423cef7fb2cp+12, 0x1.10f010ba31d97p+19,
    0x1.7012717d4f27ap+18,  0x1.5061257db88e7p+12,  -0x1.f8f2122539ea3p+11, -0x1.ed9749fec235ep+13,
};

// Arguments for the paired sine and cosine: the ends of their range and of
// the reduction by parts of pi/2 (2^29, where the integer reduction takes
// over), near multiples of pi/2 (where the reduction cancels), near odd
// multiples of pi/4 (where the quadrant's rounding may go either way) and
// near the table's midpoints (j + 1/2)/64 past a multiple of pi/2.
std::vector<double> PairedTrigArguments() {
    std::vector<double> args = kHardTrigArguments;
    args.insert(args.end(), kNearMidpointTrigArguments.begin(), kNearMidpointTrigArguments.end());
    for (double x : {0x1p-30, 0x1.fffffffffffffp-31, 0x1p29, 0x1.0000000000001p29, 0x1.fffffffffffffp28})
        for (double sign : {1.0, -1.0}) args.push_back(sign * x);
    const long double halfPi = 1.570796326794896619231321691639751442L;
    for (long k : {1L, 2L, 3L, 4L, 7L, 100L, 710L, 65535L, 666666L, 123456789L, 341782637L})
        for (long double offset : {0.0L, 0x1p-25L, -0x1p-25L, 0x1p-40L, 0.5L * halfPi, -0.5L * halfPi,
                                   3.5L / 64, -20.5L / 64, 50.5L / 64, -50.5L / 64}) {
            const auto x = static_cast<double>(k * halfPi + offset);
            args.push_back(x);
            args.push_back(-x);
            args.push_back(std::nextafter(x, 0.0));
        }
    return args;
}

TEST(RoundedMath, PairedSinesAndCosinesAgreeWithTheLibraryWheneverTheyAnswer) {
    std::vector<double> args = PairedTrigArguments();
    // Magnitudes as evolved trees give them, each class in turn.
    GpRandom rng(12);
    for (int i = 0; i < kRandomArguments; ++i) {
        const int exponent =
            i % 8 ? static_cast<int>(rng.Below(61)) - 31 : static_cast<int>(rng.Below(994)) + 29;
        const double x = std::ldexp(1.0 + rng.Uniform(), exponent);
        args.push_back(rng.Below(2) ? -x : x);
    }
    if (args.size() % 2) args.push_back(1.0);
    std::size_t inRange = 0, answered = 0;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        for (bool cosine : {false, true}) {
            double out[2] = {12345.0, 12345.0};
            const unsigned got = SineCosinePairToDouble(&args[i], cosine, out);
            for (std::size_t lane = 0; lane < 2; ++lane) {
                const double x = args[i + lane];
                const bool within = std::fabs(x) >= 0x1p-30 && std::isfinite(x);
                inRange += within;
                if (!(got >> lane & 1)) {
                    EXPECT_EQ(out[lane], 12345.0) << "a declined lane must be left alone";
                    continue;
                }
                ++answered;
                EXPECT_TRUE(within) << std::hexfloat << x << " is out of the paired range";
                const double expected = cosine ? LibraryCos(x) : LibrarySin(x);
                ASSERT_EQ(Bits(out[lane]), Bits(expected)) << (cosine ? "cos " : "sin ") << std::hexfloat << x
                                                           << ": " << out[lane] << " for " << expected;
            }
        }
    }
    EXPECT_GT(answered, inRange * 95 / 100);
}

TEST(RoundedMath, SquaresAndCubesAgreeWithThePowerRuleWheneverTheyAnswer) {
    std::vector<double> args = RandomArguments(2, kRandomArguments);
    const std::vector<double> hard = {0.0,
                                      -0.0,
                                      0x1p-1074,
                                      0x1p-1022,
                                      1e-160,
                                      1.0,
                                      -1.0,
                                      3.0,
                                      1e154,
                                      1.3407807929942596e154,
                                      -1.3407807929942596e154,
                                      5.643803094122362e102,
                                      1e103,
                                      DBL_MAX};
    args.insert(args.end(), hard.begin(), hard.end());
    for (int k : {2, 3}) {
        std::size_t answered = 0, moderate = 0, moderateAnswered = 0;
        for (double b : args) {
            const bool isModerate = std::fabs(b) >= 0x1p-20 && std::fabs(b) <= 0x1p20;
            moderate += isModerate;
            double got = 12345.0;
            if (!PowerToDouble(b, k, got)) {
                EXPECT_EQ(got, 12345.0);
                continue;
            }
            ++answered;
            moderateAnswered += isModerate;
            ASSERT_EQ(Bits(got), Bits(LibraryPower(b, k))) << "k " << k << " " << std::hexfloat << b;
            EXPECT_TRUE(std::isfinite(got));
        }
        EXPECT_GT(answered, 0u);
        EXPECT_GT(moderateAnswered, moderate * 85 / 100) << "k " << k;
    }
}

// Arguments at the edges of the arctangent's reduction: zero, tiny and
// subnormal values, the ends of the table's intervals (k/32 +- 1/64), 1 and
// its neighbours, where the reciprocal takes over, and values so large that
// the result is pi/2 to the last bit.
const std::vector<double> kHardArctangentArguments = {
    0.0,
    -0.0,
    0x1p-1074,
    -0x1p-1074,
    0x1p-1022,
    0x1.fffffffffffffp-1023,
    1e-300,
    0x1p-960,
    0x1p-30,
    1e-5,
    0.015625,
    0x1.fffffffffffffp-7,
    0x1.0000000000001p-6,
    0.046875,
    0x1.7ffffffffffffp-5,
    0.25,
    0.5,
    0.9921875,
    0x1.fffffffffffffp-1,
    1.0,
    -1.0,
    0x1.0000000000001p+0,
    1.0078125,
    1.5707963267948966,
    2.0,
    21.3,
    64.0,
    0x1.fffffffffffffp+5,
    65.0,
    1e8,
    0x1p53,
    1e16,
    0x1p64,
    1e20,
    1e300,
    DBL_MAX,
    -DBL_MAX,
    -7.25,
};

TEST(RoundedMath, ArctangentAgreesWithTheLibraryWheneverItAnswers) {
    std::vector<double> args = RandomArguments(4, kRandomArguments);
    args.insert(args.end(), kHardArctangentArguments.begin(), kHardArctangentArguments.end());
    const auto [moderate, answered] =
        ExpectSameAsLibrary("atan", args, ArctangentToDouble, LibraryArctangent);
    // Declining everything would be correct but useless.
    EXPECT_GT(answered, moderate * 9 / 10);

    double got = 0;
    ASSERT_TRUE(ArctangentToDouble(1.0, got));
    EXPECT_EQ(got, 0.7853981633974483);
    ASSERT_TRUE(ArctangentToDouble(-1e300, got));
    EXPECT_EQ(got, -1.5707963267948966);
}

// Arguments for the cube root: zero (declined, the power rule answers it),
// subnormals, perfect cubes of both signs (the sign is dropped), powers of two
// on each side of a multiple of three in the exponent, and the largest and
// smallest exponents, where the margin for the library's logarithm grows.
const std::vector<double> kHardCubeRootArguments = {
    0.0,
    -0.0,
    0x1p-1074,
    0x0.fffffffffffffp-1022,
    0x1p-1022,
    -0x1p-1022,
    1e-300,
    1e-9,
    0.125,
    -0.125,
    0x1.fffffffffffffp-1,
    1.0,
    -1.0,
    0x1.0000000000001p+0,
    2.0,
    4.0,
    7.999999999999999,
    8.0,
    -8.0,
    27.0,
    -27.0,
    1000.0,
    3.375,
    0x1p180,
    0x1p300,
    0x1p-300,
    0x1p-330,
    0x1p330,
    1e15,
    12167.0,
    1e300,
    DBL_MAX,
    -DBL_MAX,
};

TEST(RoundedMath, CubeRootAgreesWithThePowerRuleWheneverItAnswers) {
    std::vector<double> args = RandomArguments(5, kRandomArguments);
    args.insert(args.end(), kHardCubeRootArguments.begin(), kHardCubeRootArguments.end());
    const auto [moderate, answered] = ExpectSameAsLibrary("3rt", args, CubeRootToDouble, LibraryCubeRoot);
    EXPECT_GT(answered, moderate * 8 / 10);

    double got = 12345.0;
    EXPECT_FALSE(CubeRootToDouble(0.0, got)) << "zero is the power rule's own case";
    EXPECT_FALSE(CubeRootToDouble(DBL_MAX, got)) << "the library's error is too large to judge up there";
    EXPECT_EQ(got, 12345.0);
    // The exponent falls short of 1/3, so perfect cubes above 1 come out
    // just below their root: 8^k rounds to 2, but (2^180)^k is 2^60 less
    // 21 units of the last place.
    ASSERT_TRUE(CubeRootToDouble(-8.0, got));
    EXPECT_EQ(got, 2.0);
    ASSERT_TRUE(CubeRootToDouble(0x1p180, got));
    EXPECT_EQ(got, 0x1p60 - 21 * 0x1p7);
}

// Arguments for the logarithms: 1 and its neighbours (where the result needs
// full relative precision), powers of two and ten, the ends of the table's
// intervals and of its range, the smallest normal number and subnormal ones
// (declined), and the largest double.
const std::vector<double> kHardLogarithmArguments = {
    1.0,
    0x1.fffffffffffffp-1,
    0x1.0000000000001p+0,
    1.0 + 0x1p-30,
    1.0 - 0x1p-30,
    0x1.6955p-1,
    0x1.6954fffffffffp-1,
    0x1.6955p+0,
    0x1.6954fffffffffp+0,
    0x1.6a09e667f3bcdp+0,  // sqrt 2
    0.5,
    2.0,
    2.718281828459045,
    10.0,
    0.1,
    100.0,
    1000.0,
    1e-300,
    1e300,
    0x1p-1022,
    0x1p-1074,
    0x0.fffffffffffffp-1022,
    DBL_MAX,
};

TEST(RoundedMath, LogarithmsAgreeWithTheLibraryWheneverTheyAnswer) {
    std::vector<double> args;
    for (double x : RandomArguments(8, kRandomArguments)) args.push_back(std::fabs(x));
    GpRandom rng(9);
    for (int i = 0; i < kRandomArguments / 4; ++i)  // just beside 1
        args.push_back(1.0 + std::ldexp(rng.Uniform() - 0.5, -static_cast<int>(rng.Below(52))));
    args.insert(args.end(), kHardLogarithmArguments.begin(), kHardLogarithmArguments.end());
    for (bool base10 : {false, true}) {
        const auto [moderate, answered] = ExpectSameAsLibrary(
            base10 ? "log10" : "ln", args,
            [&](double x, double& out) { return LogarithmToDouble(x, base10, out); },
            [&](double x) { return static_cast<double>(base10 ? log10l(x) : logl(x)); });
        EXPECT_GT(answered, moderate * 9 / 10) << (base10 ? "log10" : "ln");
    }

    double got = 12345.0;
    EXPECT_FALSE(LogarithmToDouble(1.0, false, got)) << "0 is the library's";
    EXPECT_FALSE(LogarithmToDouble(0x1p-1074, true, got)) << "subnormal arguments are the library's";
    EXPECT_EQ(got, 12345.0);
    ASSERT_TRUE(LogarithmToDouble(1000.0, true, got));
    EXPECT_EQ(got, 3.0);
    ASSERT_TRUE(LogarithmToDouble(0x1.0000000000001p+0, false, got));
    // ln(1 + u) = u - u^2/2 + ...: for u = 2^-52 the double just below u.
    EXPECT_EQ(got, 0x1.fffffffffffffp-53) << "next to 1 the logarithm keeps every bit";
}

// Exponents for exp: zero and tiny ones (the result 1 to the last bit), the
// ends of the 64ths of ln 2 that the reduction picks from, and the edges of
// the range the fast path keeps to (results from 2^-960 to 2^1022) and of the
// double range (overflow, the smallest normal results and subnormal ones).
const std::vector<double> kHardExponents = {0.0,
                                            -0.0,
                                            1e-300,
                                            0x1p-70,
                                            -0x1p-70,
                                            -0x1p-53,
                                            -0x1p-54,
                                            1.0,
                                            -1.0,
                                            0.6931471805599453,
                                            0.0054152123481245725,  // ln2/128, a midpoint of the reduction
                                            -0.0054152123481245725,
                                            0.016245637044373718,  // 3 ln2/128
                                            0.5,
                                            2.302585092994046,
                                            20.0,
                                            -20.0,
                                            100.0,
                                            -100.0,
                                            -665.0,
                                            -666.0,
                                            -708.3964185322641,
                                            -745.1,
                                            -746.0,
                                            -746.5,
                                            707.0,
                                            708.5,
                                            709.0,
                                            709.78,
                                            709.79,
                                            710.0};

TEST(RoundedMath, ExponentialAgreesWithTheLibraryWheneverItAnswers) {
    std::vector<double> args = kHardExponents;
    GpRandom rng(6);
    for (int i = 0; i < kRandomArguments; ++i) args.push_back(-746 + 1456 * rng.Uniform());
    for (int i = 0; i < kRandomArguments / 4; ++i) args.push_back(-30 + 60 * rng.Uniform());
    for (double x : RandomArguments(7, kRandomArguments / 4)) args.push_back(x);
    std::size_t moderate = 0, answered = 0;
    for (double t : args) {
        const bool isModerate = std::fabs(t) <= 660;
        moderate += isModerate;
        double got = 12345.0;
        if (!ExponentialToDouble(t, got)) {
            EXPECT_EQ(got, 12345.0) << "a declined call must leave the output alone";
            continue;
        }
        answered += isModerate;
        ASSERT_EQ(Bits(got), Bits(static_cast<double>(expl(t)))) << std::hexfloat << t;
    }
    EXPECT_GT(answered, moderate * 95 / 100);

    double got = 12345.0;
    EXPECT_FALSE(ExponentialToDouble(709.78, got)) << "the top of the range is the library's";
    EXPECT_FALSE(ExponentialToDouble(-745.0, got)) << "subnormal results are the library's";
    EXPECT_EQ(got, 12345.0);
    // Around 1, a power of two, the spacing below is half the spacing above.
    for (double t : {0.0, 0x1p-70, -0x1p-70}) {
        got = 12345.0;
        ASSERT_TRUE(ExponentialToDouble(t, got)) << t;
        EXPECT_EQ(got, 1.0) << t;
    }
    ASSERT_TRUE(ExponentialToDouble(-0x1p-53, got));
    EXPECT_EQ(got, 0x1.fffffffffffffp-1);
    EXPECT_FALSE(ExponentialToDouble(-0x1p-54, got))
        << "e^-2^-54 lies next to 1 - 2^-54, the midpoint below 1";
}

// exp10's exponent x ln 10 is an extended number, which the fast path takes
// as its nearest double and the rest: the rest must count. Near a decimal
// power (x whole) the exponent is off the nearest double by up to half its
// spacing.
TEST(RoundedMath, ExponentialOfAnExtendedExponentAgreesWithTheLibrary) {
    const long double ln10 = logl(10.0L);
    std::vector<double> xs = {0.0, 1.0, -1.0, 2.0, 0.5, 1e-300, 22.0, -22.0, 300.0, -300.0, 307.9, -307.5};
    for (double t : kHardExponents) xs.push_back(t / 2.302585092994046);
    GpRandom rng(11);
    for (int i = 0; i < kRandomArguments; ++i) xs.push_back(-324 + 633 * rng.Uniform());
    for (int i = 0; i < kRandomArguments / 4; ++i) xs.push_back(-4 + 8 * rng.Uniform());
    std::size_t moderate = 0, answered = 0, tailMatters = 0;
    for (double x : xs) {
        const long double t = x * ln10;
        const bool isModerate = std::fabs(t) <= 660;
        moderate += isModerate;
        double got = 12345.0;
        if (!ExponentialOfExtendedToDouble(t, got)) {
            EXPECT_EQ(got, 12345.0) << "a declined call must leave the output alone";
            continue;
        }
        answered += isModerate;
        const double expected = static_cast<double>(expl(t));
        ASSERT_EQ(Bits(got), Bits(expected)) << std::hexfloat << x;
        tailMatters += Bits(expected) != Bits(static_cast<double>(expl(static_cast<double>(t))));
    }
    EXPECT_GT(answered, moderate * 95 / 100);
    EXPECT_GT(tailMatters, 0u) << "the sample should hold exponents whose rest changes the result";
    double got = 12345.0;
    EXPECT_FALSE(ExponentialOfExtendedToDouble(709.79L, got)) << "the top of the range is the library's";
    EXPECT_FALSE(ExponentialOfExtendedToDouble(1e4000L, got)) << "beyond the double range";
    EXPECT_EQ(got, 12345.0);
}

TEST(RoundedMath, OperatorsGiveTheLibraryResultOrTheSameFault) {
    // Through the operator table, declined arguments go to the library: every
    // argument, answered fast or not, ends exactly where the plain walk ends.
    std::vector<double> args = RandomArguments(3, kRandomArguments / 10);
    args.insert(args.end(), kHardTrigArguments.begin(), kHardTrigArguments.end());
    args.insert(args.end(), kHardArctangentArguments.begin(), kHardArctangentArguments.end());
    args.insert(args.end(), kHardCubeRootArguments.begin(), kHardCubeRootArguments.end());
    args.insert(args.end(), kHardLogarithmArguments.begin(), kHardLogarithmArguments.end());
    args.insert(args.end(), kHardExponents.begin(), kHardExponents.end());
    for (double x : args) {
        double got = 0;
        // exp faults where the library's result overflows; far below -746 it is 0.
        const double e = static_cast<double>(expl(x));
        ASSERT_EQ(Apply<Op::Exp>(0, x, got), std::isfinite(e)) << std::hexfloat << x;
        if (std::isfinite(e)) {
            ASSERT_EQ(Bits(got), Bits(e)) << std::hexfloat << x;
        }
        const double e10 = static_cast<double>(expl(x * logl(10.0L)));
        ASSERT_EQ(Apply<Op::Exp10>(0, x, got), std::isfinite(e10)) << std::hexfloat << x;
        if (std::isfinite(e10)) {
            ASSERT_EQ(Bits(got), Bits(e10)) << std::hexfloat << x;
        }
        // The logarithms fault for arguments not above 0.
        ASSERT_EQ(Apply<Op::Ln>(0, x, got), x > 0) << std::hexfloat << x;
        if (x > 0) {
            ASSERT_EQ(Bits(got), Bits(static_cast<double>(logl(x)))) << std::hexfloat << x;
        }
        ASSERT_EQ(Apply<Op::Log10>(0, x, got), x > 0) << std::hexfloat << x;
        if (x > 0) {
            ASSERT_EQ(Bits(got), Bits(static_cast<double>(log10l(x)))) << std::hexfloat << x;
        }
        ASSERT_TRUE(Apply<Op::Atan>(0, x, got));
        ASSERT_EQ(Bits(got), Bits(LibraryArctangent(x))) << std::hexfloat << x;
        ASSERT_TRUE(Apply<Op::Cbrt>(0, x, got)) << "the cube root never fails";
        ASSERT_EQ(Bits(got), Bits(x == 0.0 ? 0.0 : LibraryCubeRoot(x))) << std::hexfloat << x;
        ASSERT_TRUE(Apply<Op::Sin>(0, x, got));
        ASSERT_EQ(Bits(got), Bits(LibrarySin(x))) << std::hexfloat << x;
        ASSERT_TRUE(Apply<Op::Cos>(0, x, got));
        ASSERT_EQ(Bits(got), Bits(LibraryCos(x))) << std::hexfloat << x;
        for (long double k : {2.0L, 3.0L}) {
            const double expected = LibraryPower(x, k);
            const bool ok = k == 2 ? Apply<Op::Pow2>(0, x, got) : Apply<Op::Pow3>(0, x, got);
            const bool expectedOk = x == 0.0 || std::isfinite(expected);
            ASSERT_EQ(ok, expectedOk) << std::hexfloat << x;
            if (ok) {
                ASSERT_EQ(Bits(got), Bits(x == 0.0 ? 0.0 : expected)) << std::hexfloat << x;
            }
        }
    }
}

}  // namespace
}  // namespace korvane::gp
