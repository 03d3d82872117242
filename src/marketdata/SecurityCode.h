#pragma once

#include <string_view>

namespace korvane::marketdata {

// True for a security code as stored with entries: "sh" or "sz" followed by six digits (lower case).
// Anything that passes is safe to use as a file name: it has no separators, dots or other specials.
bool IsSecurityCode(std::string_view code) noexcept;

}  // namespace korvane::marketdata
