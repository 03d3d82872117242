/*
 * Converts stored values between text and numbers. ValueText renders each alternative as the text
 * a view shows, and ValueNumber yields a number, parsing text through ParseNumber.
 */
#include "storage/Value.h"

#include "common/Number.h"
#include "common/Text.h"

namespace korvane::storage {

std::optional<double> ParseNumber(std::string_view text) noexcept {
    return ParseDecimal(TrimBlanks(text));
}

std::string FormatNumber(double value) {
    return FormatShortest(value);
}

std::string ValueText(const Value& v) {
    if (const auto* text = std::get_if<std::string>(&v)) return *text;
    if (const auto* number = std::get_if<double>(&v)) return FormatNumber(*number);
    if (const auto* integer = std::get_if<std::int64_t>(&v)) return std::to_string(*integer);
    // Both the empty value and an UnloadedBlob reach this line and show as empty text.
    return {};
}

std::optional<double> ValueNumber(const Value& v) noexcept {
    if (const auto* number = std::get_if<double>(&v)) return *number;
    if (const auto* integer = std::get_if<std::int64_t>(&v)) return static_cast<double>(*integer);
    if (const auto* text = std::get_if<std::string>(&v)) return ParseNumber(*text);
    // Empty values and unloaded blobs have no number.
    return std::nullopt;
}

}  // namespace korvane::storage
