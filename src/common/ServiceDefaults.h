#pragma once

#include <string_view>

namespace korvane {

// The two local services that ship with Korvane, and where the application looks for them unless its
// settings (KlineBase, ServiceBase) say otherwise. Both listen on loopback only by default.
inline constexpr int kDefaultKlinePort = 18930;
inline constexpr std::string_view kDefaultKlineBase = "http://127.0.0.1:18930";
inline constexpr int kDefaultCloudPort = 18931;
inline constexpr std::string_view kDefaultServiceBase = "http://127.0.0.1:18931";

}  // namespace korvane
