#pragma once

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvane {

// The one grammar of decimal numbers in text, for every reader of numbers:
//   [sign] digits [ "." [digits] ] [exponent]   or   [sign] "." digits [exponent]
//   sign = "+" | "-" (one at most), exponent = ("e" | "E") [sign] digits.
// No blanks (callers trim where blanks are allowed), no "inf", "nan" or hexadecimal forms, and the
// decimal separator is always '.', whatever the user's locale. A value too small for a double reads
// as 0 with its sign (or the subnormal it rounds to); a value too large is no number.
std::optional<double> ParseDecimal(std::string_view text) noexcept;

// A whole number in plain decimal: an optional '-' and digits, nothing else (no '+', no blanks),
// within the range of T. Nothing otherwise.
template <typename T>
std::optional<T> ParseInteger(std::string_view text) noexcept {
    static_assert(std::is_integral_v<T>);
    if (text.empty()) return std::nullopt;
    std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    if constexpr (std::is_unsigned_v<T>) {
        if (text.front() == '-') return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// `value` with exactly `decimals` digits after the point ("0.000000000000" for 12), rounded to
// nearest; independent of the locale, unlike printf.
std::string FormatFixed(double value, int decimals);

// `value` with at most `decimals` digits after the point and no trailing zeros ("0.##" for 2):
// 65 -> "65", 62.5 -> "62.5", 1.23456 -> "1.23".
std::string FormatUpToDecimals(double value, int decimals);

// The shortest text that reads back as the same double ("80", "0.8", "1e-07").
std::string FormatShortest(double value);

}  // namespace korvane
