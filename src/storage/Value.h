#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::storage {

// A blob that a view knows the size of but has not read: lists show many rows
// and a stored tree can be megabytes, so blobs are read one row at a time.
struct UnloadedBlob {
    std::int64_t size = 0;
};

// One stored value. Text and bytes both live in std::string; monostate is an
// empty value (NULL), which every text comparison treats as "".
using Value = std::variant<std::monostate, std::int64_t, double, std::string, UnloadedBlob>;

inline bool IsEmptyValue(const Value& v) noexcept {
    return std::holds_alternative<std::monostate>(v);
}

// A whole text read as a number of the common decimal grammar (ParseDecimal),
// with blanks around it allowed. Nothing for empty or non-numeric text.
std::optional<double> ParseNumber(std::string_view text) noexcept;

// The shortest text that reads back as the same number ("80", "0.8").
std::string FormatNumber(double value);

// The text a value shows: numbers formatted, empty as "", unloaded blobs as "".
std::string ValueText(const Value& v);

// The number a value holds: numbers as they are, text parsed; nothing when
// empty or not numeric.
std::optional<double> ValueNumber(const Value& v) noexcept;

}  // namespace korvane::storage
