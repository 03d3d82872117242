/*
 * Accepts exactly eight characters: "sh" or "sz" in lower case, then six ASCII digits, e.g.
 * "sh600000".
 */
#include "marketdata/SecurityCode.h"

namespace korvane::marketdata {

bool IsSecurityCode(std::string_view code) noexcept {
    if (code.size() != 8) return false;
    if (code.substr(0, 2) != "sh" && code.substr(0, 2) != "sz") return false;
    for (char c : code.substr(2))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace korvane::marketdata
