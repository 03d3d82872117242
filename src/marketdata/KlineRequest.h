#pragma once

#include <string>
#include <string_view>

#include "common/ServiceDefaults.h"

namespace korvane::marketdata {

// Path of the daily K-line request, relative to the service's base address.
inline constexpr std::string_view kKlinePath = "/stock/flash_hq/kline_data.php";

// Percent-encodes a query value as UTF-8 bytes: letters, digits and "-._~" stay, every other byte becomes
// "%XX". A value can then never add a parameter or change the path, whatever the user typed.
std::string PercentEncode(std::string_view value);

// base + path + "?symbol=..&end_date=..&begin_date=..", each value percent-encoded. One trailing '/' of
// the base is dropped so that "http://host/" and "http://host" give the same address.
std::string BuildKlineUrl(std::string_view base, std::string_view code, std::string_view endDate,
                          std::string_view beginDate);

}  // namespace korvane::marketdata
