#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::marketdata {

// The K-line service takes dates as eight digits "yyyymmdd"; stored dates are "yyyy-mm-dd".

// "2013-01-05" -> "20130105"; nothing for text that is not a valid "yyyy-mm-dd" date.
std::optional<std::string> RequestDateFromIso(std::string_view isoDate);

// "20130105" -> "2013-01-05"; nothing for text that is not a valid "yyyymmdd" date.
std::optional<std::string> IsoFromRequestDate(std::string_view requestDate);

// True for eight digits that name a real calendar date.
bool IsRequestDate(std::string_view text) noexcept;

// The calendar date as "yyyymmdd".
std::string RequestDate(std::chrono::year_month_day date);

// Where "now" comes from; tests pass a fixed instant.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Today's local date in request form. The local time zone decides the day, as the user's calendar does.
std::string TodayRequestDate(const Clock& clock = std::chrono::system_clock::now);

// The chart label of a stored date: "2013-01-05" -> "13-01-05". Text that is not ten characters long is
// returned unchanged rather than cut at a wrong place.
std::string ChartLabel(std::string_view isoDate);

}  // namespace korvane::marketdata
