#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text) noexcept;

// Number of characters of UTF-8 text (bytes that do not continue a sequence).
std::size_t Utf8Length(std::string_view text) noexcept;

// Outside text made fit to quote in a message: every byte that is not part of well-formed UTF-8, and
// every control character, is written as \xNN, and text longer than `maxChars` characters is cut at
// a character boundary and ends with "…".
std::string QuoteForMessage(std::string_view text, std::size_t maxChars = 40);

}  // namespace korvane
