// The one grammar of numbers in text, and the locale-free formatting.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "common/Number.h"

namespace korvane {
namespace {

TEST(ParseDecimal, AcceptsOnlyTheDecimalGrammar) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // "1E400" overflows and is refused, while "1E-400" underflows to zero and is accepted;
    // "4.9E-324" is the smallest subnormal double and must not become zero.
    const Case cases[] = {
        {"5", 5},           {"-5", -5},      {"+5", 5},
        {"5.", 5},          {".5", 0.5},     {"0012.50", 12.5},
        {"1.5E-5", 1.5e-5}, {"1e+3", 1000},  {"2E3", 2000},
        {"-0", -0.0},       {"", {}},        {"+-5", {}},
        {"-+5", {}},        {"--5", {}},     {"+", {}},
        {".", {}},          {"1.2.3", {}},   {"1e", {}},
        {"e5", {}},         {"1e+", {}},     {" 5", {}},
        {"5 ", {}},         {"5,0", {}},     {"inf", {}},
        {"-inf", {}},       {"nan", {}},     {"0x10", {}},
        {"1_000", {}},      {"١٢", {}},      {"1E400", {}},
        {"-1E400", {}},     {"1E-400", 0.0}, {"4.9E-324", 4.9e-324},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = ParseDecimal(c.text);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << "'" << c.text << "'";
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << "'" << c.text << "'";
        }
    }
    // Too small for a double: zero that keeps its sign, however the digits are spread.
    for (const char* tiny : {"-1E-400", "-0.000001e-395", "-100e-402"}) {
        const auto got = ParseDecimal(tiny);
        ASSERT_TRUE(got) << tiny;
        EXPECT_EQ(*got, 0.0) << tiny;
        EXPECT_TRUE(std::signbit(*got)) << tiny;
    }
    // 100000e305 is 1e310, above the largest double of about 1.8e308, although its exponent alone
    // would fit.
    EXPECT_FALSE(ParseDecimal("100000e305")) << "large through its digits, not its exponent";
    EXPECT_FALSE(ParseDecimal("1e99999999999999999999")) << "an exponent beyond any counter";
    // A zero mantissa stays zero whatever the exponent, so even an exponent that fits no counter
    // is accepted.
    EXPECT_EQ(ParseDecimal("0e99999999999999999999"), 0.0);
}

TEST(ParseInteger, TakesPlainDecimalIntegersInRange) {
    // Unlike ParseDecimal, the grammar here has no plus sign, no fraction and no exponent.
    EXPECT_EQ(ParseInteger<int>("42"), 42);
    EXPECT_EQ(ParseInteger<int>("-1"), -1);
    EXPECT_EQ(ParseInteger<int>("2147483647"), 2147483647);
    // 2147483648 is one more than the largest int, so it is refused instead of wrapping.
    for (const char* bad : {"", "+1", " 1", "1 ", "1.0", "1e3", "--1", "-", "2147483648", "0x1"})
        EXPECT_EQ(ParseInteger<int>(bad), std::nullopt) << "'" << bad << "'";
    // An unsigned target refuses a minus sign instead of wrapping it to a huge value.
    EXPECT_EQ(ParseInteger<unsigned long>("-3"), std::nullopt);
    // The largest 64-bit unsigned value is still accepted.
    EXPECT_EQ(ParseInteger<unsigned long>("18446744073709551615"), 18446744073709551615ul);
}

TEST(Formatting, IgnoresTheLocaleAndRoundsAsWritten) {
    // A locale with a decimal comma must not change a single character.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // setlocale's result may be overwritten by the next call, so the name is copied before the
    // locale changes.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(FormatFixed(0.871313, 12), "0.871313000000");
    // No decimals means rounding to a whole number: 742.6256 becomes 743.
    EXPECT_EQ(FormatFixed(742.6256, 0), "743");
    // -0.0001 rounds to zero at three places and is written without a sign.
    EXPECT_EQ(FormatFixed(-0.0001, 3), "0.000") << "no minus before a zero";
    // Trailing zeros are dropped, so 65 and 62.5 show no padding, and the value is rounded to at
    // most the given places.
    EXPECT_EQ(FormatUpToDecimals(65, 2), "65");
    EXPECT_EQ(FormatUpToDecimals(62.5, 2), "62.5");
    EXPECT_EQ(FormatUpToDecimals(1.23456, 2), "1.23");
    EXPECT_EQ(FormatUpToDecimals(12.3456, 3), "12.346");
    // A value that rounds to zero is written as "0", without a sign.
    EXPECT_EQ(FormatUpToDecimals(-0.0004, 3), "0");
    // 0.8 is written as written, not as its longer binary expansion.
    EXPECT_EQ(FormatShortest(0.8), "0.8");
    EXPECT_EQ(FormatShortest(80), "80");
    // Restores the saved locale, so later tests run under the same locale as before.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace korvane
