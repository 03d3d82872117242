#pragma once

#include <cstddef>
#include <string_view>

namespace korvane {

// The requests of the cloud report service, relative to its base address (the ServiceBase setting),
// as the application sends them and korvane-cloud answers them.
inline constexpr std::string_view kReportPath = "/WSForecastReport.asp";
inline constexpr std::string_view kForecastUploadPath = "/WSSysLogForecastSave.asp";
inline constexpr std::string_view kTestUploadPath = "/WSSysLogTestSave.asp";
inline constexpr std::string_view kRegisterPath = "/WSRegister.asp";
inline constexpr std::string_view kLoginPath = "/WSLogin.asp";

// The selector value that asks for no restriction.
inline constexpr std::string_view kAllValues = "全部";

// Account names and passwords (characters), and the form of a KorvaneID: kMinKorvaneIdChars ..
// kMaxKorvaneIdChars of [0-9A-Za-z_-].
inline constexpr std::size_t kMaxUserIdChars = 50;
inline constexpr std::size_t kMinPasswordChars = 8;
inline constexpr std::size_t kMaxPasswordChars = 200;
inline constexpr std::size_t kMinKorvaneIdChars = 16;
inline constexpr std::size_t kMaxKorvaneIdChars = 64;

}  // namespace korvane
