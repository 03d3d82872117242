/*
 * Reads and writes decimal numbers without depending on the locale. ParseDecimal first walks the
 * text against a fixed grammar. While doing so it records where the unsigned mantissa starts and
 * the power of ten of its first significant digit. Only then does it hand the mantissa and
 * exponent to std::from_chars. FormatFixed prints a fixed number of decimals through
 * std::to_chars, FormatUpToDecimals trims that result, and FormatShortest uses to_chars' shortest
 * round-trip form.
 */
#include "common/Number.h"

#include <cmath>
#include <cstdint>

namespace korvane {

namespace {

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) noexcept {
    const std::size_t n = text.size();
    std::size_t i = 0;
    // The sign is noted here and parsing continues after it, because from_chars in general format
    // rejects a leading '+'. The sign is applied to the result at the end.
    const bool negative = i < n && text[i] == '-';
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t mantissaStart = i;

    // The decimal exponent of the first significant digit, to tell underflow from overflow.
    std::int64_t leadExponent = 0;
    bool significant = false;
    std::size_t digits = 0;
    std::int64_t integerDigits = 0;
    while (i < n && IsDigit(text[i])) {
        if (text[i] != '0' && !significant) significant = true;
        if (significant) ++integerDigits;
        ++i, ++digits;
    }
    std::int64_t leadingFractionZeros = 0;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) {
            if (!significant) {
                if (text[i] == '0')
                    ++leadingFractionZeros;
                else
                    significant = true;
            }
            ++i, ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    // This is the power of ten of the first nonzero digit: "123.4" gives 2, and "0.005" gives -3
    // (two zeros after the point). For an all-zero mantissa the value is unused, because
    // significant stays false.
    leadExponent = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);

    std::int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < n && text[i] == '-';
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < n && IsDigit(text[i])) {
            // Beyond any double's range either way; keep counting digits without overflowing.
            if (exponent < 100'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i, ++exponentDigits;
        }
        if (exponentDigits == 0) return std::nullopt;
        if (negativeExponent) exponent = -exponent;
    }
    // Anything left over, such as a second point, a letter, "inf" or a blank, makes the whole text
    // no number.
    if (i != n) return std::nullopt;

    double value = 0.0;
    const char* first = text.data() + mantissaStart;
    const char* last = text.data() + n;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // from_chars reports out of range in both directions, and the lead exponent plus the written
    // exponent tells them apart. "1e-400" gives 0 - 400 < 0 and reads as zero with its sign.
    // "1e400" gives 400 and falls through to nothing below.
    if (ec == std::errc::result_out_of_range && significant && leadExponent + exponent < 0)
        return negative ? -0.0 : 0.0;
    if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::string FormatFixed(double value, int decimals) {
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    std::string text(buffer, end);
    // "-0.000" reads as a negative number that is not there.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

std::string FormatUpToDecimals(double value, int decimals) {
    std::string text = FormatFixed(value, decimals);
    // With 0 decimals there is no point, and stripping zeros would eat digits of the whole part,
    // as in "100".
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

std::string FormatShortest(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

}  // namespace korvane
