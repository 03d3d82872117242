#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvane::services {

// The decoded query (or form) fields of a request; a name may come more than once.
using QueryParams = std::multimap<std::string, std::string>;

// The single value of a field; nothing, with the reason in `why`, when it is missing or repeated.
std::optional<std::string> SingleValue(const QueryParams& params, const std::string& name, std::string& why);

// A mistake on a service's command line: reported with the usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A port option: 0 .. 65535 (0 picks a free port). Throws UsageError.
int ParsePort(const std::string& text);

}  // namespace korvane::services
